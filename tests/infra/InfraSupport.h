// Helpers of the infrastructure tests: a folder that stands in for the executable's folder, the
// server's two files in it, and a private test host in a network namespace.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/TestDatabase.h"

namespace infra_test {

// The configuration file and the log go here for the life of the object.
class ServerFolder {
 public:
  ServerFolder();
  ~ServerFolder();
  const std::string& Path() const { return dir_.path; }
  std::string File(const std::string& name) const { return dir_.path + "/" + name; }
  std::string ConfigPath() const { return File("ServerConfig.ini"); }
  std::string LogPath() const { return File("ServerLog.log"); }

  // Starts the log with a UTF-8 byte-order mark, so that lines keep their accents exactly.
  void StartUtf8Log() const;
  // Messages of the log's lines, without date and time; fails the test on a malformed line.
  std::vector<std::string> LogMessages() const;

  struct Config {
    std::string database, user, password, protocol, host, port;
  };
  void WriteConfig(const Config& config) const;

 private:
  testing_support::TempDir dir_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);

// Milliseconds that fn took.
double Elapsed(const std::function<void()>& fn);

// A test host behind a veth pair, in a network namespace of its own: a link-local /30 with the
// first address on our side and HostAddress() inside. Removed with the object, also when a test
// fails.
class TestHost {
 public:
  struct Options {
    bool answer_echo = true;
    bool allow_datagram_icmp = false;  // net.ipv4.ping_group_range inside, for root
    // Inside the namespace, traffic for this address is refused with "prohibited".
    bool refuse_beyond = false;
  };
  // Throws Unavailable when the system does not let us make namespaces; std::runtime_error
  // when a later step fails.
  explicit TestHost(Options options);
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  struct Unavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  std::string HostAddress() const { return host_; }
  // An address routed to the test host that it answers with "prohibited" (refuse_beyond).
  std::string RefusedAddress() const { return refused_; }
  // Runs fn on a thread that lives inside the namespace: it sees only the namespace's loopback
  // and its end of the pair. Exceptions thrown by fn come back here.
  void RunInside(const std::function<void()>& fn) const;
  // Makes the host answer echo requests again, or stop answering them.
  void SetAnswering(bool answer) const;

 private:
  std::string name_, outer_, inner_, host_, refused_;
};

}  // namespace infra_test

// Skips the current test when namespaces cannot be made; fails it on any other error.
#define INFRA_TEST_HOST(var, ...)                                           \
  std::unique_ptr<infra_test::TestHost> var;                                \
  try {                                                                     \
    var = std::make_unique<infra_test::TestHost>(__VA_ARGS__);              \
  } catch (const infra_test::TestHost::Unavailable& e) {                    \
    GTEST_SKIP() << "network namespaces cannot be made here: " << e.what(); \
  }
