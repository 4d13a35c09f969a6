// What the reliability tests share: bounded waiting, direct reads of a test database, the
// Firebird server's stop and restart, and the real executable run in a folder of its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/RpcClient.h"
#include "tests/support/TestDatabase.h"

namespace reliability {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Instrumented builds run several times slower: time limits on answers stretch by this much there
// (and only there).
#if defined(__SANITIZE_THREAD__)
constexpr double kSlowdown = 10;
#elif defined(__SANITIZE_ADDRESS__)
constexpr double kSlowdown = 3;
#else
constexpr double kSlowdown = 1;
#endif

// Polls `done` every `every` until it holds or `limit` has passed; the last answer.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds every = 50ms);

double MillisSince(Clock::time_point start);

// Every row of each table, every column as text, read directly: what "the database holds".
using Contents = std::map<std::string, std::vector<std::string>>;
Contents ReadTables(const testing_support::TestDatabase& db,
                    const std::vector<std::string>& tables);
// The lines of `after` that differ from `before`, for a failure message.
std::string Difference(const Contents& before, const Contents& after);

// User attachments to the database other than the reader's own (MON$ATTACHMENTS).
int Attachments(const testing_support::TestDatabase& db);
// Rows inserted so far by the other user attachments, committed or not (MON$RECORD_STATS).
int64_t InsertsInProgress(const testing_support::TestDatabase& db);
// Statements of other attachments that are running now (MON$STATEMENTS).
int RunningStatements(const testing_support::TestDatabase& db);

// A JSON-RPC request line, LF included; params is JSON text or "".
std::string RequestLine(int id, const std::string& method, const std::string& params = "");
// The error code of a reply line; 0 when it is a result, 1 when it is not a JSON-RPC reply.
int ErrorCode(const std::string& reply);
std::string ErrorMessage(const std::string& reply);

// Stops the Firebird server on request and always starts it again when it goes, also when the
// test fails half-way.
class FirebirdServerOutage {
 public:
  FirebirdServerOutage() = default;
  ~FirebirdServerOutage();
  FirebirdServerOutage(const FirebirdServerOutage&) = delete;
  FirebirdServerOutage& operator=(const FirebirdServerOutage&) = delete;
  void Stop();   // /etc/init.d/firebird3.0 stop
  void Start();  // scripts/start-firebird

 private:
  bool stopped_ = false;
};

using testing_support::FreePort;

// The server program as an operator runs it: a copy of the executable in a temporary folder with
// its configuration; standard output and error go to a file there. Killed when the object goes.
class ServerProcess {
 public:
  struct Options {
    std::string database, user = "SYSDBA", password = "masterkey", host = "127.0.0.1";
    // The soft limit on open files the process starts with; 0 keeps ours.
    uint64_t nofile_soft = 0;
    // Fixed ports (0: a free one for the TCP face, none for the web face) and more options.
    uint16_t port = 0, web_port = 0;
    std::vector<std::string> args = {};
  };
  explicit ServerProcess(Options options);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts the program (on a free port unless one is given) and waits until it answers; false
  // when it does not. Starting again after an end runs it anew in the same folder.
  bool Start();
  pid_t Pid() const { return pid_; }
  uint16_t Port() const { return port_; }
  const std::string& Folder() const { return dir_.path; }
  // Sends the signal and waits for the end; the exit code, -1 when killed by a signal, -2 when
  // it did not end within `limit`.
  int Signal(int signo, std::chrono::milliseconds limit = 60s);
  bool Running();
  // Resident memory (VmRSS) and thread count of the running program.
  int64_t RssKiB() const;
  int Threads() const;
  int OpenFiles() const;        // entries of /proc/PID/fd
  std::string Output() const;   // what it wrote to standard output and error
  std::string LogText() const;  // ServerLog.log

 private:
  testing_support::TempDir dir_;
  Options options_;
  std::string exe_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// One answered request on a new connection: whether the server serves sessions.
bool Answers(uint16_t port, std::chrono::milliseconds limit = 10s);

}  // namespace reliability
