// A client of OrvalisServidor's protocol (JSON-RPC 2.0, one JSON object per line over TCP).
// One Client is one connection and so one server session: the modules it opens on the server
// live until the Client is destroyed. Calls block until the reply has arrived. Not for use by
// two threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

namespace orvalis {

// The server's error reply: code is the JSON-RPC error code (-32700, -32600, -32601, -32602,
// -32000), message its text; what() is the message.
class RpcError : public std::runtime_error {
 public:
  RpcError(int code, std::string message)
      : std::runtime_error(message), code(code), message(std::move(message)) {}
  int code;
  std::string message;
};

// A named parameter value of a read or an execute.
struct Param {
  std::string name;
  std::string json;  // the value as JSON text: "\"admin\"", "1", "null", "1234.50"

  static Param Text(std::string name, std::string_view value);  // a JSON string
  // Sent as written (a number keeps all its digits); std::invalid_argument when it is used
  // and is not JSON.
  static Param Json(std::string name, std::string json);
};

// How a Client speaks TLS. By default it does not.
struct TlsOptions {
  bool enabled = false;
  // PEM file of the certificates that may sign the server's; empty: the system's default store.
  // The server's name (or address) must match the one the Client was given.
  std::string ca_file{};
  bool verify = true;  // false accepts any certificate: no protection against impostors
  // A plain port reads the handshake as the start of a line and never answers it.
  std::chrono::milliseconds handshake_timeout{10000};
};

class Client {
 public:
  // Connects (and completes the TLS handshake) at once; throws
  // std::runtime_error("cannot connect to HOST:PORT: <reason>"), with the certificate check's
  // own reason when the server's certificate is refused, and saying that the port may be plain
  // when the server does not answer the handshake in TLS or not within handshake_timeout.
  Client(const std::string& host, uint16_t port, const TlsOptions& tls = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends "method" with params (an object, or null for none) and returns the reply's "result".
  // Throws RpcError for an error reply and std::runtime_error when the connection fails (after
  // which every call fails) or the reply is not a reply to this request.
  rapidjson::Document Call(std::string_view method, const rapidjson::Value& params);
  // The same with params given as JSON text, sent as written ("null" for none);
  // std::invalid_argument when it is not JSON.
  rapidjson::Document CallJson(std::string_view method, std::string_view params_json);

  // The provider operations: method "<server class>.<operation>".
  std::vector<std::string> GetProviderNames(std::string_view server_class);
  // The result {"RecsOut", "Data", "OwnerData"}; options such as "MetaData", "Reset".
  rapidjson::Document GetRecords(std::string_view server_class, std::string_view provider,
                                 const std::vector<Param>& params = {}, int count = -1,
                                 const std::vector<std::string>& options = {},
                                 std::string_view command_text = {});
  // The result {"ErrorCount", "Errors", "OwnerData"}.
  rapidjson::Document ApplyUpdates(std::string_view server_class, std::string_view provider,
                                   const rapidjson::Value& delta, int max_errors = -1);
  // The same with the delta as JSON text, sent as written.
  rapidjson::Document ApplyUpdatesJson(std::string_view server_class, std::string_view provider,
                                       std::string_view delta_json, int max_errors = -1);
  // The result {"Params", "OwnerData"}.
  rapidjson::Document Execute(std::string_view server_class, std::string_view provider,
                              std::string_view command_text = {},
                              const std::vector<Param>& params = {});
  rapidjson::Document GetParams(std::string_view server_class, std::string_view provider);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvalis
