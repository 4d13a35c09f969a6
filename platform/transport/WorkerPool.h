// The request threads: a task runs at once on an idle thread, or on a new one when all are
// busy, so one session's slow request never waits behind another's. Threads beyond the kept
// number end after a while without work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace transport::detail {

class WorkerPool {
 public:
  WorkerPool(size_t kept, std::chrono::milliseconds idle_timeout);
  ~WorkerPool();  // Join()

  // Thread-safe; the task must not throw (what escapes is dropped).
  void Submit(std::function<void()> task);
  // Runs what is queued, then ends and joins every thread. Not from a pool thread.
  void Join();
  size_t ThreadCount() const;

 private:
  void Run();
  void Spawn();  // with mutex_ held

  const size_t kept_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  size_t idle_ = 0;  // threads waiting for a task
  bool joining_ = false;
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread> ended_;  // threads that left on their own, not yet joined
};

}  // namespace transport::detail
