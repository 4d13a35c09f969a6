// The concurrency workload through HAProxy on the shipped configuration, against the same
// instance reached directly in the same run, then with two instances behind it. The instances
// are server processes on one database of the Firebird server: two processes cannot share an
// embedded database file.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bench/ServerProcess.h"
#include "bench/Workloads.h"
#include "tests/support/RpcClient.h"
#include "tests/support/TestDatabase.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// haproxy on the PATH or where Debian puts it (sbin is not on every user's PATH).
std::string FindHaproxy() {
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
  dirs += ":/usr/sbin:/usr/local/sbin:/sbin";
  std::stringstream list(dirs);
  std::string dir;
  while (std::getline(list, dir, ':')) {
    if (dir.empty()) continue;
    std::string path = dir + "/haproxy";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// True once a session through `port` opens and answers a search.
bool SessionAnswers(uint16_t port, int64_t rows) {
  return RunSessions(port, 1, 1, rows).errors == 0;
}

// HAProxy in the foreground on the shipped configuration, its TCP face on a free loopback port
// in front of two instances (the same one twice stands for one instance); killed when it goes.
class Haproxy {
 public:
  Haproxy(const std::string& executable, const std::string& log, int64_t rows, uint16_t tcp_a,
          uint16_t web_a, uint16_t tcp_b, uint16_t web_b)
      : port_(testing_support::FreePort()) {
    const std::map<std::string, std::string> env{
        {"ORVALIS_LISTEN", "127.0.0.1"},
        {"ORVALIS_TCP_PORT", std::to_string(port_)},
        {"ORVALIS_WEB_PORT", std::to_string(testing_support::FreePort())},
        {"ORVALIS_A", "127.0.0.1"},
        {"ORVALIS_B", "127.0.0.1"},
        {"ORVALIS_A_TCP", std::to_string(tcp_a)},
        {"ORVALIS_B_TCP", std::to_string(tcp_b)},
        {"ORVALIS_A_WEB", std::to_string(web_a)},
        {"ORVALIS_B_WEB", std::to_string(web_b)}};
    const std::string config = testing_support::SourceDir() + "/deploy/haproxy/orvalis.cfg";
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("cannot start haproxy");
    if (pid_ == 0) {
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      for (int i = 3; i < 1024; ++i) close(i);
      execl(executable.c_str(), "haproxy", "-db", "-f", config.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Both servers have had their first checks.
    WaitReady(rows, log);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  }
  ~Haproxy() { Stop(); }
  // Until a session passes through. A busy instance's health check can time out, and HAProxy
  // then takes it out for a while: a round must not start while it is out.
  void WaitReady(int64_t rows, const std::string& log) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!SessionAnswers(port_, rows)) {
      if (Clock::now() > deadline) {
        Stop();
        throw std::runtime_error("HAProxy passes no session on; see " + log);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  Haproxy(const Haproxy&) = delete;
  Haproxy& operator=(const Haproxy&) = delete;
  uint16_t Port() const { return port_; }

 private:
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  uint16_t port_;
  pid_t pid_ = -1;
};

}  // namespace

void Balancer(const Setup& s, Report& report) {
  const Options& o = s.options;
  const std::string haproxy = FindHaproxy();
  if (haproxy.empty()) {
    std::printf("\n7. Balancer: skipped, haproxy is not installed (Debian package haproxy)\n");
    return;
  }
  Workload w{"balancer",
             "7. Balancer: the searches of 5. from " + std::to_string(o.sessions) +
                 " sessions, server processes on the Firebird server",
             "searches/s"};
  w.baselines = {"direct"};
  Series& direct = w.Add("direct", "one instance, direct");
  Series& proxied = w.Add("haproxy_one", "one instance, through HAProxy");
  Series& both = w.Add("haproxy_two", "two instances, through HAProxy");
  int errors = 0;
  std::string first_error;
  auto count = [&](const SessionsResult& r) {
    errors += r.errors;
    if (first_error.empty()) first_error = r.first_error;
    return r.throughput;
  };
  try {
    testing_support::TempDir dir;
    const DatabaseFile db = ServerCopy(s.concurrency.path, dir.path + "/balancer.fdb");
    const uint16_t web_a = testing_support::FreePort(), web_b = testing_support::FreePort();
    ServerProcess a(s.server_executable, db, web_a);
    {
      Haproxy proxy(haproxy, dir.path + "/haproxy-one.log", o.concurrency_rows, a.Port(), web_a,
                    a.Port(), web_a);
      // Unmeasured: the first sessions of an instance pay for its caches and the database's.
      count(RunSessions(a.Port(), o.sessions, 1, o.concurrency_rows));
      // Direct and proxied in turns, so that neither always runs on a warmer or busier machine.
      for (int run = 0; run < o.balancer_runs; ++run) {
        const bool direct_first = run % 2 == 0;
        for (int k = 0; k < 2; ++k) {
          const bool through = (k == 0) != direct_first;
          if (through) proxy.WaitReady(o.concurrency_rows, dir.path + "/haproxy-one.log");
          SessionsResult r = RunSessions(through ? proxy.Port() : a.Port(), o.sessions, o.searches,
                                         o.concurrency_rows);
          (through ? proxied : direct).runs.push_back(count(r));
        }
      }
    }
    ServerProcess b(s.server_executable, db, web_b);
    Haproxy proxy(haproxy, dir.path + "/haproxy-two.log", o.concurrency_rows, a.Port(), web_a,
                  b.Port(), web_b);
    for (int run = 0; run < o.balancer_runs; ++run) {
      proxy.WaitReady(o.concurrency_rows, dir.path + "/haproxy-two.log");
      both.runs.push_back(
          count(RunSessions(proxy.Port(), o.sessions, o.searches, o.concurrency_rows)));
    }
  } catch (const std::exception& e) {
    report.AddError(std::string("balancer: ") + e.what());
  }
  w.facts.push_back({"table_rows", std::to_string(o.concurrency_rows)});
  w.facts.push_back({"errors", std::to_string(errors)});
  if (!first_error.empty()) report.AddError("balancer: " + first_error);
  report.PrintWorkload(report.Add(w));
  report.AddTarget(Target{w.key, "balancer: errors == 0", static_cast<double>(errors), 0, false});
  report.AddTarget(Target{w.key, "balancer: one instance through HAProxy >= 0.9x direct",
                          report.Ratio(w.key, "haproxy_one", "direct"), 0.9});
}

}  // namespace bench
