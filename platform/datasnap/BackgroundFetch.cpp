#include "platform/datasnap/BackgroundFetch.h"

#include <algorithm>

namespace datasnap {

namespace {
// Big enough that handing over costs nothing per row, small enough to stay in the caches. Rows
// of a query over wide text columns can be large: the bound holds for them too, with one row
// per batch at the least.
constexpr size_t kBatchBytes = 256 * 1024;
}  // namespace

BackgroundFetch::BackgroundFetch(fb::Query& query, int64_t limit)
    : query_(query),
      limit_(limit),
      row_size_(std::max<size_t>(query.RowSize(), 1)),
      batch_rows_(std::max<size_t>(kBatchBytes / row_size_, 1)) {
  for (Batch& b : batches_) b.rows.resize(batch_rows_ * row_size_);
  thread_ = std::thread([this] { Run(); });
}

BackgroundFetch::~BackgroundFetch() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BackgroundFetch::Run() {
  int64_t fetched = 0;
  for (;;) {
    Batch* batch;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || filled_ - released_ < kBatches; });
      if (stop_) return;
      batch = &batches_[filled_ % kBatches];
    }
    batch->count = 0;
    bool end = false;
    std::exception_ptr error;
    try {
      while (batch->count < batch_rows_) {
        if (limit_ >= 0 && fetched >= limit_) {
          end = true;
          break;
        }
        if (!query_.NextInto(batch->rows.data() + batch->count * row_size_)) {
          end = true;
          break;
        }
        ++batch->count;
        ++fetched;
      }
    } catch (...) {
      error = std::current_exception();
      end = true;
    }
    {
      std::lock_guard lock(mutex_);
      if (batch->count > 0) ++filled_;
      done_ = end;
      error_ = error;
    }
    changed_.notify_all();
    if (end) return;
  }
}

bool BackgroundFetch::Take(const unsigned char*& rows, size_t& count) {
  std::unique_lock lock(mutex_);
  if (holding_) {
    holding_ = false;
    ++released_;
    changed_.notify_all();
  }
  changed_.wait(lock, [&] { return taken_ < filled_ || done_; });
  if (taken_ < filled_) {
    const Batch& batch = batches_[taken_++ % kBatches];
    holding_ = true;
    rows = batch.rows.data();
    count = batch.count;
    return true;
  }
  if (error_) std::rethrow_exception(error_);
  return false;
}

}  // namespace datasnap
