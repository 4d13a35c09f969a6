// A raw TCP client for the transport tests: bytes out, lines in, every wait bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace transport_test {

using namespace std::chrono_literals;

class LineClient {
 public:
  // Connects to host:port (127.0.0.1 or ::1); throws std::runtime_error on failure.
  explicit LineClient(uint16_t port, const std::string& host = "127.0.0.1");
  ~LineClient();
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  // Writes every byte; false when the connection refuses them (closed or reset).
  bool Send(std::string_view bytes);
  // The next line without its LF; nullopt when the server closed first (whatever partial line
  // came is left in Pending()). Throws std::runtime_error after `timeout`.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = 20s);
  // Sends one request line and returns the reply line (throws if none).
  std::string Call(std::string_view line, std::chrono::milliseconds timeout = 20s);
  // True when the server closed the connection (EOF or reset) within `timeout`; input is
  // discarded meanwhile.
  bool ClosedWithin(std::chrono::milliseconds timeout);
  // True when no byte arrives within `quiet`.
  bool Silent(std::chrono::milliseconds quiet);
  void ShutdownWrite();
  void Close();
  const std::string& Pending() const { return pending_; }
  int fd() const { return fd_; }

 private:
  // Reads what arrives within the deadline; 0 on EOF/reset, -1 on timeout.
  long Receive(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string pending_;
};

// Polls `condition` until it holds or `timeout` passes.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s);

// A request line: {"jsonrpc":"2.0","id":<id>,"method":<method>,"params":<params>}
std::string Request(std::string_view id_json, std::string_view method,
                    std::string_view params_json = "{}");

}  // namespace transport_test
