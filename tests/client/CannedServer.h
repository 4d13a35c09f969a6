// A transport server whose handler answers from a table of canned results and records every
// request, to see what the client sends and how it shows what comes back.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/transport/RpcServer.h"

namespace client_test {

struct Recorded {
  std::string method;
  std::string params;  // as compact JSON
};

class CannedServer {
 public:
  explicit CannedServer(transport::ServerOptions options = {});  // on a port of its own
  ~CannedServer();

  // The result (JSON text) for a method; "!<code> <message>" makes an error reply instead;
  // "!cut" sends 2 MB of a reply and then closes the connection.
  void Answer(const std::string& method, std::string result);
  std::vector<Recorded> Requests();
  uint16_t Port() const { return server_->Port(); }

  struct State {
    std::mutex mutex;
    std::map<std::string, std::string> answers;
    std::vector<Recorded> requests;
  };

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<transport::RpcServer> server_;
};

}  // namespace client_test
