// A long read's rows fetched on a thread of their own, a batch at a time, while the request
// thread writes the rows fetched before: the engine's fetching and the reply's encoding overlap
// instead of taking turns on one thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/firebird/Query.h"

namespace datasnap {

class BackgroundFetch {
 public:
  // Fetches up to `limit` rows (all when negative) of the open query, which must read no blob.
  // The query is the fetching thread's alone until this object is gone. Throws std::system_error
  // when no thread can be started.
  BackgroundFetch(fb::Query& query, int64_t limit);
  ~BackgroundFetch();  // stops fetching after the batch under way
  BackgroundFetch(const BackgroundFetch&) = delete;
  BackgroundFetch& operator=(const BackgroundFetch&) = delete;

  // The next batch of fetched rows (each RowSize() bytes), valid until the next call; false at
  // the end. An error of fetching is thrown here, after every row fetched before it was taken.
  bool Take(const unsigned char*& rows, size_t& count);
  size_t RowSize() const { return row_size_; }

 private:
  static constexpr size_t kBatches = 4;
  struct Batch {
    std::vector<unsigned char> rows;
    size_t count = 0;
  };
  void Run();

  fb::Query& query_;
  int64_t limit_;
  size_t row_size_, batch_rows_;
  Batch batches_[kBatches];
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t filled_ = 0, taken_ = 0, released_ = 0;  // batches, counted from the first
  bool holding_ = false, done_ = false, stop_ = false;
  std::exception_ptr error_;
  std::thread thread_;
};

}  // namespace datasnap
