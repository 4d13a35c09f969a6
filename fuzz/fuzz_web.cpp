// Bytes of any kind sent to the web face on loopback, as a browser or an attacker would send
// them: the face answers with HTTP (or nothing) and goes on serving. The session handler
// echoes its params, so requests that reach the JSON-RPC path run it whole.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/web/WebServer.h"

namespace {

class Echo : public transport::SessionHandler {
 public:
  void Handle(std::string_view method, const rapidjson::Value& params,
              transport::ResultSink& out) override {
    if (method == "fail") throw transport::RpcError{-32602, "no"};
    params.Accept(out.Json());
  }
};

web::WebServer& Face() {
  static std::unique_ptr<web::WebServer> face = [] {
    web::WebOptions o;
    o.port = 0;
    o.max_body = 1 << 16;
    o.header_timeout = std::chrono::seconds(1);
    o.body_timeout = std::chrono::seconds(1);
    o.sessions_per_address = 1 << 20;
    web::WebHooks h;
    h.new_handler = [] { return std::make_unique<Echo>(); };
    // "u"/"p" logs in, so that cookies found in inputs can meet a live session.
    h.login = [](transport::SessionHandler&, const std::string& u,
                 const std::string& p) -> web::LoginResult {
      if (u == "u" && p == "p") return std::string("{}");
      return std::nullopt;
    };
    h.ready = [] { return std::optional<std::string>(); };
    h.openapi = "{}";
    auto f = std::make_unique<web::WebServer>(o, h);
    f->Start();
    return f;
  }();
  return *face;
}

std::string Send(uint16_t port, const uint8_t* data, size_t size) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (rc != 0 && errno == EINTR) {
    // Interrupted by libFuzzer's timer: the connection goes on being made; wait for it.
    pollfd p{fd, POLLOUT, 0};
    for (int i = 0; i < 100 && ::poll(&p, 1, 5000) < 0 && errno == EINTR; ++i) {
    }
    int error = 0;
    socklen_t len = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
    rc = error ? -1 : 0;
    errno = error;
  }
  if (rc != 0) {
    std::perror("connect");
    std::abort();
  }
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);  // the face sees the end at once instead of waiting for more
  std::string got;
  for (int i = 0; i < 10000; ++i) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, 5000);
    if (ready < 0 && errno == EINTR) continue;  // libFuzzer's own timer signal
    if (ready <= 0) break;
    char buffer[4096];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint16_t port = Face().Port();
  std::string answer = Send(port, data, size);
  if (!answer.empty() && answer.rfind("HTTP/1.", 0) != 0) {
    std::fprintf(stderr, "not an HTTP answer: %.200s\n", answer.c_str());
    std::abort();
  }
  static const uint8_t kHealth[] = "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";
  auto t0 = std::chrono::steady_clock::now();
  std::string health = Send(port, kHealth, sizeof kHealth - 1);
  long ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count());
  if (health.rfind("HTTP/1.1 200", 0) != 0) {
    std::fprintf(stderr, "the face stopped serving (%ld ms, errno %d): \"%.200s\"\n", ms, errno,
                 health.c_str());
    std::abort();
  }
  return 0;
}
