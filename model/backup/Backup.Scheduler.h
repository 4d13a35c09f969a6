// The server's backup thread: takes the daily backup at the configured time and the ones asked
// for on demand, one at a time, away from the threads that serve clients. The configuration is
// read again at least once a minute, so a changed Time or Folder counts without a restart.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "model/backup/Backup.h"

namespace backup {

// What /metrics tells of the backups since the server started.
struct BackupStats {
  std::optional<std::chrono::system_clock::time_point> last_ok;  // when the last good one ended
  uintmax_t last_bytes = 0;
  double last_seconds = 0;
  uint64_t failures = 0;
};

class BackupScheduler {
 public:
  using Clock = std::chrono::system_clock;
  // `run` makes one backup; the default reads the configuration and runs RunBackup.
  explicit BackupScheduler(std::function<BackupResult()> run = {});
  ~BackupScheduler();  // Stop()
  BackupScheduler(const BackupScheduler&) = delete;
  BackupScheduler& operator=(const BackupScheduler&) = delete;

  void Start();  // starts the thread; idempotent
  // Ends the thread once a backup that is running has finished; a backup asked for and not yet
  // begun is answered as failed. Idempotent.
  void Stop();

  // Asks for a backup now. Answers its result once written and proven, or, while another one
  // runs, that one's start time.
  std::variant<std::shared_future<BackupResult>, Clock::time_point> RunNow();

  // The next scheduled backup (none when Time is empty).
  std::optional<Clock::time_point> NextScheduled() const;

  BackupStats Stats() const;

 private:
  void Loop();
  void RunOne(std::promise<BackupResult>* promise);

  std::function<BackupResult()> run_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  bool stop_ = false;
  bool running_ = false;
  Clock::time_point started_;
  std::optional<std::promise<BackupResult>> pending_;
  std::shared_future<BackupResult> pending_future_;
  std::optional<int> daily_minutes_;
  std::optional<Clock::time_point> next_;
  BackupStats stats_;
};

// The first moment at or after `after` + 1 s whose local time is `minutes` after midnight.
BackupScheduler::Clock::time_point NextDailyTime(BackupScheduler::Clock::time_point after,
                                                 int minutes);

}  // namespace backup
