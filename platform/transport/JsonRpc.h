// One request line in, its reply out: the JSON-RPC 2.0 rules, apart from sockets and threads.
#pragma once

#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/transport/RpcServer.h"

namespace transport::detail {

// The connection's side of a reply: blocking writes of whole buffers.
class ReplyOutput {
 public:
  virtual ~ReplyOutput() = default;
  // Writes the parts in order; throws SendFailed when the connection is gone.
  virtual void Send(std::initializer_list<std::string_view> parts) = 0;
};

struct SendFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses the line, runs it through the session's handler (obtained by `handler`, which may
// throw) and writes the reply, none for a notification. Returns false when the connection must
// close: a reply was cut off or could not be written. The line is parsed in place: it is
// changed, and the handler's params point into it.
bool ServeLine(std::string& line, const std::function<SessionHandler&()>& handler,
               ReplyOutput& out);

// The whole error reply, LF included; id_json is the id as JSON text ("null", "7", "\"a\"").
std::string ErrorReply(std::string_view id_json, int code, std::string_view message);

}  // namespace transport::detail
