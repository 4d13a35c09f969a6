#include "model/backup/Backup.Scheduler.h"

#include <sys/stat.h>
#include <time.h>

#include "model/log/Log.h"

namespace backup {

namespace {
BackupResult ConfiguredRun() {
  BackupConfig config = ReadBackupConfig();
  return RunBackup(config, ConfiguredDatabase());
}

void LogLine(const std::string& message) {
  try {
    TModelLog::New()->Params()->MessageLog(message)->End()->SaveLog();
  } catch (const std::exception&) {
    // SaveLog has put the line on standard error.
  }
}
}  // namespace

BackupScheduler::Clock::time_point NextDailyTime(BackupScheduler::Clock::time_point after,
                                                 int minutes) {
  time_t t = BackupScheduler::Clock::to_time_t(after) + 1;
  tm local{};
  localtime_r(&t, &local);
  for (int day = 0; day < 3; ++day) {
    tm candidate = local;
    candidate.tm_mday += day;
    candidate.tm_hour = minutes / 60;
    candidate.tm_min = minutes % 60;
    candidate.tm_sec = 0;
    candidate.tm_isdst = -1;  // the day's own offset, across a change of summer time
    time_t when = mktime(&candidate);
    if (when >= t) return BackupScheduler::Clock::from_time_t(when);
  }
  return BackupScheduler::Clock::from_time_t(t + 24 * 3600);
}

BackupScheduler::BackupScheduler(std::function<BackupResult()> run)
    : run_(run ? std::move(run) : std::function<BackupResult()>(ConfiguredRun)) {}

BackupScheduler::~BackupScheduler() { Stop(); }

void BackupScheduler::Start() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  stop_ = false;
  // Every generation in the folder was proven: after a restart the newest is the last good one,
  // so an alert on its age does not fire just because the server restarted.
  if (!stats_.last_ok) {
    auto generations = Generations(ReadBackupConfig().folder);
    struct stat st {};
    if (!generations.empty() && stat(generations.back().c_str(), &st) == 0) {
      stats_.last_ok = Clock::from_time_t(st.st_mtime);
      stats_.last_bytes = static_cast<uintmax_t>(st.st_size);
    }
  }
  thread_ = std::thread([this] { Loop(); });
}

void BackupScheduler::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  if (pending_) {
    BackupResult refused;
    refused.error = "the server is stopping";
    pending_->set_value(refused);
    pending_.reset();
  }
}

std::variant<std::shared_future<BackupResult>, BackupScheduler::Clock::time_point>
BackupScheduler::RunNow() {
  std::unique_lock lock(mutex_);
  if (running_) return started_;
  if (!pending_) {
    pending_.emplace();
    pending_future_ = pending_->get_future().share();
    if (stop_ || !thread_.joinable()) {
      BackupResult refused;
      refused.error = "the server is not running backups";
      pending_->set_value(refused);
      pending_.reset();
      return pending_future_;
    }
  }
  auto future = pending_future_;
  lock.unlock();
  wake_.notify_all();
  return future;
}

std::optional<BackupScheduler::Clock::time_point> BackupScheduler::NextScheduled() const {
  std::lock_guard lock(mutex_);
  return next_;
}

BackupStats BackupScheduler::Stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

void BackupScheduler::RunOne(std::promise<BackupResult>* promise) {
  BackupResult result;
  try {
    result = run_();
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  {
    // Ended before its answer is given: whoever has the answer and asks again starts a new one
    // instead of being told that this one still runs.
    std::lock_guard lock(mutex_);
    running_ = false;
    if (result.ok) {
      stats_.last_ok = Clock::now();
      stats_.last_bytes = result.bytes;
      stats_.last_seconds = result.seconds;
    } else {
      ++stats_.failures;
    }
  }
  if (promise) promise->set_value(result);
}

void BackupScheduler::Loop() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    BackupConfig config = ReadBackupConfig();
    if (!config.problem.empty() && config.daily_minutes != daily_minutes_)
      LogLine("Erro: Backup: " + config.problem);
    if (config.daily_minutes != daily_minutes_ || !next_ != !config.daily_minutes) {
      daily_minutes_ = config.daily_minutes;
      next_ = daily_minutes_ ? std::optional(NextDailyTime(Clock::now(), *daily_minutes_))
                             : std::nullopt;
    }
    const auto now = Clock::now();
    const bool due = next_ && now >= *next_;
    if (pending_ || due) {
      std::optional<std::promise<BackupResult>> promise;
      promise.swap(pending_);
      if (due) next_ = NextDailyTime(now, *daily_minutes_);
      running_ = true;
      started_ = now;
      lock.unlock();
      RunOne(promise ? &*promise : nullptr);
      lock.lock();
      continue;
    }
    // Wakes for a request, a stop, the scheduled time, or a minute's look at the configuration.
    auto until = now + std::chrono::minutes(1);
    if (next_ && *next_ < until) until = *next_;
    wake_.wait_until(lock, until, [this] { return stop_ || pending_.has_value(); });
  }
}

}  // namespace backup
