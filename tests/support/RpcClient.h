// A plain line-protocol client for end-to-end tests: what any JSON-RPC client would send.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

// A port on 127.0.0.1 that nothing listens on at the moment of asking.
uint16_t FreePort();
// A socket connected to 127.0.0.1:port; throws, naming the port and the reason, when refused.
int ConnectLoopback(uint16_t port);

struct RpcFailure : std::runtime_error {
  RpcFailure(int c, const std::string& m) : std::runtime_error(m), code(c) {}
  int code;
};

class RpcClient {
 public:
  explicit RpcClient(uint16_t port);
  ~RpcClient();
  RpcClient(const RpcClient&) = delete;
  RpcClient& operator=(const RpcClient&) = delete;

  // The whole reply object of one request; params is JSON text ("" for none).
  rapidjson::Document Call(const std::string& method, const std::string& params = "");
  // The result of one request; a JSON-RPC error throws RpcFailure.
  rapidjson::Document Result(const std::string& method, const std::string& params = "");

  void SendRaw(const std::string& bytes);
  // One reply line; "" when the server closed the connection.
  std::string ReadLine(int timeout_ms = 30000);
  void Close();

 private:
  int fd_ = -1;
  int next_id_ = 1;
  std::string buffer_;
};

// Rows of a GetRecords result as text: null as "<null>", numbers and booleans as JSON writes them.
std::vector<std::vector<std::string>> RowsOf(const rapidjson::Value& result);
// One JSON value as compact text.
std::string JsonText(const rapidjson::Value& value);
// A JSON string literal of a text.
std::string Quote(const std::string& text);

}  // namespace testing_support
