/*
 * Test helpers for the server's files and for a private network host. ServerFolder points
 * process::OverrideExecutableDir at a temporary folder while it lives and parses the server log's
 * CR LF lines, stripping date and time. ReadFile, WriteFile and Elapsed are small file and timing
 * tools. TestHost builds a network namespace and a veth pair through `ip` and `sysctl` shell
 * commands, undoing the steps if one fails and again in its destructor. RunInside enters the
 * namespace on a separate thread, so the caller's thread keeps its own network view.
 */
#include "tests/infra/InfraSupport.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <exception>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process/ExecutableDir.h"

namespace infra_test {
namespace {

// `pattern` at the start of `line`, each 'd' standing for a digit.
bool Matches(const std::string& line, std::string_view pattern) {
  // A line shorter than the pattern never matches, which also keeps the indexing below in range.
  if (line.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // The cast keeps bytes above 0x7F, such as parts of UTF-8 accents, from reaching isdigit as
    // negative values.
    bool ok = pattern[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                : line[i] == pattern[i];
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// The destructor passes an empty path to OverrideExecutableDir to end the redirection.
ServerFolder::ServerFolder() { process::OverrideExecutableDir(dir_.path); }

ServerFolder::~ServerFolder() { process::OverrideExecutableDir(""); }

// Truncates the log to just the three-byte UTF-8 mark, so every earlier line is dropped.
void ServerFolder::StartUtf8Log() const { WriteFile(LogPath(), "\xEF\xBB\xBF"); }

std::vector<std::string> ServerFolder::LogMessages() const {
  std::string text = ReadFile(LogPath());
  // Without this, the mark would sit before the first line's date and fail the pattern.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  std::vector<std::string> messages;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    // A trailing piece with no CR LF fails the test, and nothing after it is read.
    if (end == std::string::npos) {
      ADD_FAILURE() << "log line without CR LF: " << text.substr(at);
      break;
    }
    // For example, "03/05/24 14:07:09 Hi" matches the first pattern and gives "Hi" from offset 18.
    // "03/05/24 Hi" fails it, passes the second and gives "Hi" from offset 9. The exclusion on the
    // second keeps a timed line without its trailing blank from passing as a midnight line.
    std::string one = text.substr(at, end - at);
    // Date and time in the C locale's formats, which these tests run in: "03/05/24 14:07:09 "
    // or, at midnight, "03/05/24 ".
    if (Matches(one, "dd/dd/dd dd:dd:dd "))
      messages.push_back(one.substr(18));
    else if (Matches(one, "dd/dd/dd ") && !Matches(one, "dd/dd/dd dd:dd:dd"))
      messages.push_back(one.substr(9));
    else
      ADD_FAILURE() << "malformed log line: " << one;
    // Skips the two bytes of CR LF.
    at = end + 2;
  }
  return messages;
}

// All six fields go under the one CONFIGURACAO section, each on its own LF-ended line in this
// fixed order, with values written as given and no quoting.
void ServerFolder::WriteConfig(const Config& c) const {
  WriteFile(ConfigPath(), "[CONFIGURACAO]\nDataBase=" + c.database + "\nUserName=" + c.user +
                              "\nPassword=" + c.password + "\nProtocol=" + c.protocol +
                              "\nHostName=" + c.host + "\nPort=" + c.port + "\n");
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string, with no error.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  // Binary mode keeps CR LF and byte-order marks byte for byte, and an existing file is truncated
  // first.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  // The stream's state after the write covers a failed open as well as a failed write.
  if (!out) throw std::runtime_error("cannot write " + path);
}

double Elapsed(const std::function<void()>& fn) {
  // The steady clock keeps changes to the wall clock out of the measurement. An exception from fn
  // propagates, and then no time is returned.
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

namespace {

std::string Run(const std::string& command) { return testing_support::Shell(command); }

void RunQuietly(const std::string& command) {
  // Failures are expected to arrive as std::exception, the same type TestHost's constructor
  // catches to throw Unavailable.
  try {
    Run(command);
  } catch (const std::exception&) {
    // Cleaning up: what is already gone needs no removal.
  }
}

}  // namespace

// Names and addresses come from the process id and a per-process serial, so parallel test
// processes and several hosts in one process do not collide. Take pid 123456 and serial 3: the
// namespace is "orvinfra123456_3" and the tag is "23456x3". The base is 169.254.106., since 123456
// % 150 is 6. The first address is 12, so ours is .13, theirs .14 and refused .244. Interface
// names stay at eleven characters at most.
TestHost::TestHost(Options options) {
  // Atomic so that hosts made on several threads at once still get distinct serials.
  static std::atomic<int> serial{0};
  int n = serial++;
  int pid = static_cast<int>(getpid());
  name_ = "orvinfra" + std::to_string(pid) + "_" + std::to_string(n);
  std::string tag = std::to_string(pid % 100000) + "x" + std::to_string(n % 100);
  outer_ = "oi" + tag + "a";
  inner_ = "oi" + tag + "b";
  // A /30 of the link-local range of its own, so that parallel runs do not meet.
  std::string base = "169.254." + std::to_string(100 + pid % 150) + ".";
  int first = (n % 60) * 4;
  std::string ours = base + std::to_string(first + 1);
  std::string theirs = base + std::to_string(first + 2);
  // Beyond every /30 handed out above (the last ends at .239), and never a broadcast address.
  std::string refused = base + std::to_string(241 + n % 13);
  host_ = theirs;
  refused_ = refused;

  try {
    Run("ip netns add " + name_);
  } catch (const std::exception& e) {
    // Only this first step becomes Unavailable, which INFRA_TEST_HOST turns into a skip; failures
    // after it propagate as Run throws them.
    throw Unavailable(e.what());
  }
  std::string in = "ip netns exec " + name_ + " ";
  try {
    // The pair is made on our side and one end is moved into the namespace before each side gets
    // its address.
    Run("ip link add " + outer_ + " type veth peer name " + inner_);
    Run("ip link set " + inner_ + " netns " + name_);
    Run("ip addr add " + ours + "/30 dev " + outer_);
    Run("ip link set " + outer_ + " up");
    Run(in + "ip addr add " + theirs + "/30 dev " + inner_);
    Run(in + "ip link set " + inner_ + " up");
    Run(in + "ip link set lo up");
    // These sysctl settings run inside the namespace, so the machine's own settings are untouched.
    if (!options.answer_echo) Run(in + "sysctl -q -w net.ipv4.icmp_echo_ignore_all=1");
    if (options.allow_datagram_icmp)
      Run(in + "sysctl -q -w net.ipv4.ping_group_range='0 2147483647'");
    if (options.refuse_beyond) {
      // Our side routes the refused address to the test host. The host forwards packets, so this
      // one is routed rather than dropped as not its own, and its prohibit route then rejects it
      // with an ICMP error instead of silence.
      Run("ip route add " + refused + "/32 via " + theirs + " dev " + outer_);
      Run(in + "sysctl -q -w net.ipv4.ip_forward=1");
      Run(in + "ip route add prohibit " + refused + "/32");
    }
  } catch (...) {
    // Undoes whatever part of the setup got done; RunQuietly ignores steps that never happened.
    // The original exception is then rethrown.
    RunQuietly("ip link del " + outer_);
    RunQuietly("ip netns del " + name_);
    throw;
  }
}

TestHost::~TestHost() {
  // Removing our end removes the pair (and the route through it); then the namespace.
  RunQuietly("ip link del " + outer_);
  RunQuietly("ip netns del " + name_);
}

void TestHost::SetAnswering(bool answer) const {
  // Unlike the cleanup, this uses Run, so a failing command throws to the test.
  Run("ip netns exec " + name_ +
      " sysctl -q -w net.ipv4.icmp_echo_ignore_all=" + (answer ? "0" : "1"));
}

void TestHost::RunInside(const std::function<void()>& fn) const {
  std::exception_ptr failure;
  // setns moves only the calling thread, so a fresh thread enters the namespace and is joined
  // before returning. Any exception, including a failure to open or enter the namespace, is caught
  // there and rethrown after the join. It must not escape the thread, where it would terminate the
  // process.
  std::thread inside([&] {
    try {
      // `ip netns add` keeps the namespace's handle under /var/run/netns.
      int fd = open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) throw std::runtime_error("cannot open namespace " + name_);
      int rc = setns(fd, CLONE_NEWNET);
      // The descriptor is no longer needed once setns has run; the thread stays in the namespace.
      close(fd);
      if (rc != 0) throw std::runtime_error("cannot enter namespace " + name_);
      fn();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  inside.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace infra_test
