/*
 * Gives the reliability tests their shared helpers: polling with a deadline, reading whole tables
 * over a direct Firebird connection and comparing two such reads, and counting other attachments
 * and their work through the MON$ monitoring tables. It also builds and parses JSON-RPC lines,
 * stops and restarts the Firebird service, and runs a copied server executable as a child process.
 * The ServerProcess constructor copies the executable and writes its ini file; Start then forks
 * and polls Answers until the child serves. Running, Signal and the /proc readers all go through
 * pid_, which becomes -1 once the child is reaped. FirebirdServerOutage's stopped_ flag makes its
 * destructor restart the service only after a Stop.
 */
#include "tests/reliability/Reliability.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "platform/firebird/Connection.h"
#include "platform/firebird/Query.h"

namespace reliability {

using testing_support::TestDatabase;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds every) {
  // The deadline is fixed once, and done is checked before it, so a condition that already holds
  // returns true even with a zero limit; with limit 100 ms and every 50 ms the checks fall near 0,
  // 50 and 100 ms, and only then does it return false.
  auto end = Clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(every);
  }
}

// Keeps the fraction, so 1.5 ms elapsed gives 1.5 rather than 1.
double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One connection serves every table, and each row is its columns as ValueText joined by " | ".
Contents ReadTables(const TestDatabase& db, const std::vector<std::string>& tables) {
  fb::Connection conn;
  conn.Params() = db.ConnectionParams();
  conn.Open();
  Contents out;
  for (const std::string& table : tables) {
    fb::Query q;
    q.SetConnection(&conn);
    // Ordering by the first column makes two reads of unchanged tables come out equal row for row.
    q.SetText("select * from " + table + " order by 1");
    q.Open();
    // The entry is made before any row is read, so an empty table still appears, with no rows.
    std::vector<std::string>& rows = out[table];
    while (q.Next()) {
      std::string row;
      for (size_t i = 0; i < q.Fields().size(); ++i) {
        if (i) row += " | ";
        row += testing_support::ValueText(q.Get(i));
      }
      rows.push_back(std::move(row));
    }
  }
  return out;
}

// Membership is tested with find, so duplicates are not counted: a row present twice after and
// once before reports nothing. Tables present only in before are not reported. Rows are cut to 200
// characters, and an empty string means no difference.
std::string Difference(const Contents& before, const Contents& after) {
  std::ostringstream s;
  for (const auto& [table, rows] : after) {
    auto it = before.find(table);
    // A table that before lacks is compared against this empty list, so all of its rows show as
    // added.
    const std::vector<std::string> none;
    const std::vector<std::string>& old = it == before.end() ? none : it->second;
    for (const std::string& r : rows)
      if (std::find(old.begin(), old.end(), r) == old.end())
        s << "\n  + " << table << ": " << r.substr(0, 200);
    for (const std::string& r : old)
      if (std::find(rows.begin(), rows.end(), r) == rows.end())
        s << "\n  - " << table << ": " << r.substr(0, 200);
  }
  return s.str();
}

namespace {

// Takes the first output line as an integer; no lines, or "<null>" (a sum over no rows), both give
// 0.
int64_t Number(const TestDatabase& db, const std::string& sql) {
  auto lines = db.Lines(sql);
  return lines.empty() || lines[0] == "<null>" ? 0 : std::stoll(lines[0]);
}

}  // namespace

// mon$system_flag = 0 leaves out system attachments, and current_connection leaves out the
// attachment that runs this query.
int Attachments(const TestDatabase& db) {
  return static_cast<int>(Number(db,
                                 "select count(*) from mon$attachments where mon$system_flag = 0 "
                                 "and mon$attachment_id <> current_connection"));
}

// Each attachment is joined to its record statistics through mon$stat_id, and the inserts are
// summed.
int64_t InsertsInProgress(const TestDatabase& db) {
  return Number(db,
                "select sum(r.mon$record_inserts) from mon$attachments a "
                "join mon$record_stats r on r.mon$stat_id = a.mon$stat_id "
                "where a.mon$system_flag = 0 and a.mon$attachment_id <> current_connection");
}

int RunningStatements(const TestDatabase& db) {
  return static_cast<int>(Number(db,
                                 "select count(*) from mon$statements where mon$state = 1 "
                                 "and mon$attachment_id <> current_connection"));
}

// RequestLine(1, "A.B") gives {"jsonrpc":"2.0","id":1,"method":"A.B"} and an LF; params goes in
// verbatim, so it must already be JSON text.
std::string RequestLine(int id, const std::string& method, const std::string& params) {
  std::string line = "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
                     ",\"method\":" + testing_support::Quote(method);
  if (!params.empty()) line += ",\"params\":" + params;
  return line + "}\n";
}

// A reply with a result gives 0 even if it also has an error member; unparsable text, a
// non-object, or an error without an integer code gives 1.
int ErrorCode(const std::string& reply) {
  rapidjson::Document d;
  d.Parse(reply.c_str(), reply.size());
  if (d.HasParseError() || !d.IsObject()) return 1;
  if (d.HasMember("result")) return 0;
  if (d.HasMember("error") && d["error"].IsObject() && d["error"].HasMember("code") &&
      d["error"]["code"].IsInt())
    return d["error"]["code"].GetInt();
  return 1;
}

// Gives an empty string when there is no error member or its message is not a string.
std::string ErrorMessage(const std::string& reply) {
  rapidjson::Document d;
  d.Parse(reply.c_str(), reply.size());
  if (d.HasParseError() || !d.IsObject() || !d.HasMember("error")) return {};
  const auto& e = d["error"];
  return e.IsObject() && e.HasMember("message") && e["message"].IsString()
             ? e["message"].GetString()
             : "";
}

// Restarts only after a Stop that no Start has followed; a failure is printed rather than thrown,
// since an exception leaving a destructor terminates the program.
FirebirdServerOutage::~FirebirdServerOutage() {
  if (!stopped_) return;
  try {
    Start();
  } catch (const std::exception& e) {
    std::cerr << "could not start the Firebird server again: " << e.what() << std::endl;
  }
}

// The server outlives the test and serves everyone on the machine: it starts with a clean
// environment, as an init system would start it, never with what this process was given (a
// sanitizer's preloaded library or options would go into the server and break its logins).
const char* const kCleanEnvironment = "env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin ";

// The flag is set before the shell call, so if the call throws, the destructor still tries to
// start the service.
void FirebirdServerOutage::Stop() {
  stopped_ = true;
  testing_support::Shell(std::string(kCleanEnvironment) + "/etc/init.d/firebird3.0 stop");
}

// The flag is cleared only after the script returns, so a start that throws leaves it set and the
// destructor tries again.
void FirebirdServerOutage::Start() {
  testing_support::Shell(kCleanEnvironment + testing_support::SourceDir() +
                         "/scripts/start-firebird");
  stopped_ = false;
}

// Each call opens its own client; any exception from connecting, sending or reading counts as not
// answering.
bool Answers(uint16_t port, std::chrono::milliseconds limit) {
  try {
    testing_support::RpcClient c(port);
    c.SendRaw(RequestLine(1, "TProviderLogin.AS_GetProviderNames"));
    return ErrorCode(c.ReadLine(static_cast<int>(limit.count()))) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

// The executable is copied into the temporary folder and ServerConfig.ini is written beside it;
// copy_file throws if the copy already exists.
ServerProcess::ServerProcess(Options options) : options_(std::move(options)) {
  exe_ = dir_.path + "/OrvalisServidor";
  std::filesystem::copy_file(ORVALIS_SERVER_EXE, exe_);
  std::ofstream(dir_.path + "/ServerConfig.ini")
      << "[CONFIGURACAO]\nDataBase=" << options_.database << "\nUserName=" << options_.user
      << "\nPassword=" << options_.password << "\nProtocol=TCPIP\nHostName=" << options_.host
      << "\nPort=3050\n";
}

// Kills and reaps the child so that no zombie remains; this is skipped once Running or Signal has
// already reaped it and set pid_ to -1.
ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// The port is chosen on every start, so a restart without a fixed port can land on a different
// one.
bool ServerProcess::Start() {
  port_ = options_.port ? options_.port : FreePort();
  std::string out = dir_.path + "/out.txt";
  std::vector<std::string> args{exe_, "--port", std::to_string(port_)};
  if (options_.web_port) {
    args.push_back("--web-port");
    args.push_back(std::to_string(options_.web_port));
  }
  args.insert(args.end(), options_.args.begin(), options_.args.end());
  std::vector<char*> argv;
  // argv points into the strings of args, which stay alive in the child until execv.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // Only the soft limit changes; the hard limit read by getrlimit is written back unchanged.
    if (options_.nofile_soft) {
      rlimit l{};
      getrlimit(RLIMIT_NOFILE, &l);
      l.rlim_cur = options_.nofile_soft;
      setrlimit(RLIMIT_NOFILE, &l);
    }
    // O_APPEND makes a restart add to the earlier run's output in the same file.
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    // Nothing of the test's own descriptors goes along.
    for (int i = 3; i < 65536; ++i) close(i);
    execv(exe_.c_str(), argv.data());
    // _exit skips the atexit handlers and the stdio buffers copied from the parent; 127 marks a
    // failed exec.
    _exit(127);
  }
  // The wait stops early if the child has exited, and the trailing Running turns that case into
  // false. One hanging try can last 2 s, so the whole wait may run past 30 s by about that much.
  return WaitUntil([&] { return !Running() || Answers(port_, 2s); }, 30s, 100ms) && Running();
}

// Once the child is reaped, pid_ becomes -1, so later calls and the destructor never signal a
// process id that may have been reused.
bool ServerProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

// Polls every 20 ms. A clean exit 0 after SIGTERM gives 0 and SIGKILL gives -1; -2 means either no
// child or no end in time.
int ServerProcess::Signal(int signo, std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -2;
  kill(pid_, signo);
  int status = 0;
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(20ms);
  }
  return -2;
}

namespace {
// For "VmRSS:\t 12345 kB", stoll skips the blanks and stops at " kB", giving 12345; a missing file
// or field, as after the child is reaped, gives -1.
int64_t StatusField(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + ":", 0) == 0) return std::stoll(line.substr(name.size() + 1));
  return -1;
}

// A missing file gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

int64_t ServerProcess::RssKiB() const { return StatusField(pid_, "VmRSS"); }

int ServerProcess::Threads() const { return static_cast<int>(StatusField(pid_, "Threads")); }

// Counting stops at the first error, so a process that is gone gives 0.
int ServerProcess::OpenFiles() const {
  std::error_code ec;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

std::string ServerProcess::Output() const { return ReadAll(dir_.path + "/out.txt"); }

std::string ServerProcess::LogText() const { return ReadAll(dir_.path + "/ServerLog.log"); }

}  // namespace reliability
