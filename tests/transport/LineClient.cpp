/*
 * A test client over a plain TCP socket. The constructor connects and Send writes bytes. Every
 * read goes through Receive, which waits with poll up to a deadline and appends what arrives to a
 * pending buffer. ReadLine cuts lines from that buffer and leaves the rest for the next call, and
 * ClosedWithin and Silent use the same path to watch for a close or for quiet. Call pairs a framed
 * send with one line read, while WaitUntil and Request are standalone helpers for polling a
 * condition and writing a request line.
 */
#include "tests/transport/LineClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace transport_test {

LineClient::LineClient(uint16_t port, const std::string& host) {
  sockaddr_storage addr{};
  socklen_t len;
  // A colon in the host selects IPv6, anything else IPv4.
  if (host.find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &a->sin_addr);
    len = sizeof *a;
  }
  fd_ = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    // errno is saved before close, which may overwrite it.
    int e = errno;
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("connect to " + host + ": " + std::strerror(e));
  }
  // TCP_NODELAY sends small request lines at once rather than holding them back to coalesce.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

LineClient::~LineClient() { Close(); }

void LineClient::Close() {
  // Setting fd_ to -1 makes a second Close, such as the destructor's after an explicit one, do
  // nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool LineClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
    // Partial sends resume from where they stopped.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

long LineClient::Receive(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // The time left is recomputed on each pass, so retries after EINTR do not stretch the
    // deadline. Less than 1 ms left counts as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return -1;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // EOF and receive errors such as a reset both report 0.
    if (n <= 0) return 0;
    pending_.append(buf, static_cast<size_t>(n));
    return n;
  }
}

std::optional<std::string> LineClient::ReadLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Bytes already searched without finding an LF are not searched again after more data arrives.
  size_t scanned = 0;
  for (;;) {
    size_t lf = pending_.find('\n', scanned);
    if (lf != std::string::npos) {
      // The line is returned without its LF but with any CR, and whatever follows stays pending.
      std::string line = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      return line;
    }
    scanned = pending_.size();
    long n = Receive(deadline);
    if (n == 0) return std::nullopt;
    if (n < 0) throw std::runtime_error("no reply line within the time allowed");
  }
}

std::string LineClient::Call(std::string_view line, std::chrono::milliseconds timeout) {
  std::string framed(line);
  framed += '\n';
  if (!Send(framed)) throw std::runtime_error("send failed");
  auto reply = ReadLine(timeout);
  if (!reply) throw std::runtime_error("connection closed instead of a reply");
  return *reply;
}

bool LineClient::ClosedWithin(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    long n = Receive(deadline);
    // Data that arrives before the close is discarded.
    if (n == 0) return true;
    if (n < 0) return false;
    pending_.clear();
  }
}

bool LineClient::Silent(std::chrono::milliseconds quiet) {
  size_t before = pending_.size();
  long n = Receive(std::chrono::steady_clock::now() + quiet);
  // A close within the window is not silence: Receive returns 0 then, making this false.
  return n < 0 && pending_.size() == before;
}

void LineClient::ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Checks every 5 ms, and a condition that is already true returns at once.
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::string Request(std::string_view id_json, std::string_view method,
                    std::string_view params_json) {
  std::string r = R"({"jsonrpc":"2.0","id":)";
  r += id_json;
  r += R"(,"method":")";
  r += method;
  r += R"(","params":)";
  r += params_json;
  // The id and params are inserted as raw JSON, and the method goes inside quotes unescaped. For
  // example, Request("7", "echo") yields {"jsonrpc":"2.0","id":7,"method":"echo","params":{}}.
  r += '}';
  return r;
}

}  // namespace transport_test
