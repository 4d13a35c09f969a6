#include "platform/transport/WorkerPool.h"

#include <utility>

namespace transport::detail {

WorkerPool::WorkerPool(size_t kept, std::chrono::milliseconds idle_timeout)
    : kept_(kept), idle_timeout_(idle_timeout) {}

WorkerPool::~WorkerPool() { Join(); }

void WorkerPool::Submit(std::function<void()> task) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // A woken thread counts as idle until it takes its task, so compare with the queue.
    if (tasks_.size() > idle_) {
      Spawn();
    } else {
      wake_.notify_one();
    }
    ended.swap(ended_);
  }
  for (auto& t : ended) t.join();
}

void WorkerPool::Spawn() {
  std::thread t([this] { Run(); });
  auto id = t.get_id();
  threads_.emplace(id, std::move(t));
}

void WorkerPool::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (tasks_.empty()) {
      if (joining_) break;
      ++idle_;
      bool woken =
          wake_.wait_for(lock, idle_timeout_, [this] { return !tasks_.empty() || joining_; });
      --idle_;
      if (!woken && threads_.size() > kept_) break;
      continue;
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
    }
    task = nullptr;  // whatever the task holds goes here, off the lock
    lock.lock();
  }
  if (!joining_) {
    auto it = threads_.find(std::this_thread::get_id());
    ended_.push_back(std::move(it->second));
    threads_.erase(it);
  }
}

void WorkerPool::Join() {
  {
    std::lock_guard lock(mutex_);
    joining_ = true;
    wake_.notify_all();
  }
  // A task still running may submit another, which may start a thread: join until none is left.
  for (;;) {
    std::map<std::thread::id, std::thread> threads;
    std::vector<std::thread> ended;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
      ended.swap(ended_);
    }
    if (threads.empty() && ended.empty()) break;
    for (auto& [id, t] : threads) t.join();
    for (auto& t : ended) t.join();
  }
}

size_t WorkerPool::ThreadCount() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

}  // namespace transport::detail
