// The operator's way to ask the running server for a backup from the same machine: a local
// socket beside the executable, readable by its owner only (root for the service). A client
// writes "BACKUP" and a line break; the server answers, once the backup is written and proven,
// with one JSON line: {"File", "Bytes", "Seconds", "Verified": true, "Tables": {name: rows}},
// {"Error": cause} or, while another backup runs, {"Running": "<its start, ISO 8601 local>"}.
#pragma once

#include <atomic>
#include <iosfwd>
#include <string>
#include <thread>

#include "model/backup/Backup.Scheduler.h"

namespace backup {

// "ServidorOrvalis.sock" beside the executable.
std::string ControlSocketPath();

// The JSON line of a result.
std::string ResultJson(const BackupResult& result);
// {"Running": "<its start, ISO 8601 local>"}
std::string RunningJson(BackupScheduler::Clock::time_point started);

class ControlSocket {
 public:
  explicit ControlSocket(BackupScheduler& scheduler) : scheduler_(scheduler) {}
  ~ControlSocket();  // Stop()
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

  // Listens on `path` (a stale socket file there is replaced) on a thread of its own; requests
  // are answered one after another. Throws std::runtime_error when it cannot listen.
  void Start(const std::string& path);
  // Stops listening, leaving a waiting client with a closed connection; removes the file.
  void Stop();

 private:
  void Loop();
  void Serve(int client);

  BackupScheduler& scheduler_;
  std::string path_;
  int listener_ = -1;
  int stop_event_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

// The command-line side: asks the server at `path` for a backup, waits for the answer and
// writes it to `out` for a person. Returns the process exit code: 0 for a proven backup.
int RequestBackup(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace backup
