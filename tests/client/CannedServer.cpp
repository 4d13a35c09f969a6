/*
 * Serves canned replies over the transport RPC server for the client tests. CannedServer owns a
 * State (a table of answers and a log of requests, guarded by one mutex) and shares it with every
 * CannedHandler the server's factory creates, so Answer and Requests see what the handlers write.
 * A handler first records the method and its params as compact JSON, then looks the method up. A
 * missing method raises error -32601. "!cut" writes 2 MiB and then throws. "!<code> <message>"
 * becomes an RpcError. Any other answer is sent as a raw JSON object with its newlines turned into
 * spaces.
 */
#include "tests/client/CannedServer.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace client_test {
namespace {

class CannedHandler final : public transport::SessionHandler {
 public:
  explicit CannedHandler(std::shared_ptr<CannedServer::State> state) : state_(std::move(state)) {}

  void Handle(std::string_view method, const rapidjson::Value& params,
              transport::ResultSink& out) override {
    rapidjson::StringBuffer b;
    rapidjson::Writer<rapidjson::StringBuffer> w(b);
    params.Accept(w);
    std::string answer;
    {
      std::lock_guard lock(state_->mutex);
      state_->requests.push_back({std::string(method), b.GetString()});
      auto it = state_->answers.find(std::string(method));
      if (it == state_->answers.end()) {
        throw transport::RpcError{-32601, "unknown method " + std::string(method)};
      }
      answer = it->second;
    }
    if (answer == "!cut") {
      // 2u << 20 is 2 MiB of text. It is started in the reply and then abandoned by the throw, so
      // the client sees a large reply that never ends.
      std::string big(2u << 20, 'x');
      out.Json().String(big.data(), static_cast<rapidjson::SizeType>(big.size()));
      throw std::runtime_error("cut");
    }
    if (!answer.empty() && answer[0] == '!') {
      // "!-32000 connection lost" splits at the first blank into code -32000 and message
      // "connection lost".
      size_t blank = answer.find(' ');
      throw transport::RpcError{std::stoi(answer.substr(1, blank - 1)), answer.substr(blank + 1)};
    }
    // Canned texts are written over several lines; a reply is one.
    for (char& c : answer) {
      if (c == '\n') c = ' ';
    }
    out.Json().RawValue(answer.data(), answer.size(), rapidjson::kObjectType);
  }

 private:
  std::shared_ptr<CannedServer::State> state_;
};

}  // namespace

CannedServer::CannedServer(transport::ServerOptions options) : state_(std::make_shared<State>()) {
  // The port is forced to 0 whatever the caller passed. Port() then reports the one actually in
  // use.
  options.port = 0;
  server_ = std::make_unique<transport::RpcServer>(
      std::move(options), [state = state_] { return std::make_unique<CannedHandler>(state); });
  server_->Start();
}

CannedServer::~CannedServer() { server_->Stop(); }

void CannedServer::Answer(const std::string& method, std::string result) {
  std::lock_guard lock(state_->mutex);
  state_->answers[method] = std::move(result);
}

std::vector<Recorded> CannedServer::Requests() {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace client_test
