/*
 * Sends a JSON-RPC request on a loopback socket and feeds the reply through rapidjson's SAX
 * reader, with the session itself as the input stream. ReplyHandler counts nesting depth to find
 * the array under the key Rows, counts each array inside it as a row, and digests the values
 * inside those rows. It also takes the message of an error reply. When Peek reaches the end of the
 * buffer, Fill refills it from recv, so only unread bytes are held and the whole reply never is.
 * With first_row_only the handler stops the parse at the end of the first row.
 */
#include "bench/StreamingRead.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <rapidjson/reader.h>

#include "tests/support/RpcClient.h"

namespace bench {
namespace {

// Counts the rows of Data.Rows and digests their values; notes an error reply's message.
struct ReplyHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ReplyHandler> {
  using Clock = std::chrono::steady_clock;
  StreamedReply& reply;
  Clock::time_point start;
  bool first_row_only = false;
  int depth = 0;        // arrays and objects open
  int rows_depth = -1;  // depth at which the Rows array was opened
  bool next_is_rows = false;
  bool next_is_message = false;
  bool in_error = false;

  ReplyHandler(StreamedReply& r, Clock::time_point t0, bool first_only)
      : reply(r), start(t0), first_row_only(first_only) {}

  // rows_depth is the depth outside the Rows array. For {"result":{"Data":{"Rows":[[1,"a"]]}}},
  // the key Rows comes at depth 3, so rows_depth is 3. The row array opens at depth 4 and its
  // values sit at depth 5 = 3 + 2. Values nested deeper inside a row are not digested.
  bool InRow() const { return rows_depth >= 0 && depth == rows_depth + 2; }
  bool Value(const char* s, size_t n) {
    if (InRow()) reply.digest.Text(s, n);
    return true;
  }
  bool Null() {
    if (InRow()) reply.digest.Null();
    return true;
  }
  // Booleans are digested as their JSON text.
  bool Bool(bool b) { return Value(b ? "true" : "false", b ? 4 : 5); }
  bool Int(int i) { return Int64(i); }
  bool Uint(unsigned u) { return Int64(u); }
  bool Int64(int64_t i) {
    if (InRow()) reply.digest.Integer(i);
    return true;
  }
  bool Uint64(uint64_t u) { return Int64(static_cast<int64_t>(u)); }
  // A double is digested as std::to_string's fixed six-decimal text, so 1.5 counts as "1.500000".
  bool Double(double d) {
    std::string s = std::to_string(d);
    return Value(s.data(), s.size());
  }
  // The string right after an "message" key inside an error object becomes reply.error. It still
  // goes on to Value, which digests it only when it lies inside a row.
  bool String(const char* s, rapidjson::SizeType n, bool) {
    if (next_is_message) {
      reply.error.assign(s, n);
      next_is_message = false;
    }
    return Value(s, n);
  }
  bool StartObject() {
    ++depth;
    return true;
  }
  // Every key resets next_is_rows, so Rows marks only an array that is its own value. Once an
  // "error" key is seen, in_error stays set for the rest of the reply.
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    std::string_view k(s, n);
    next_is_rows = k == "Rows";
    if (k == "error") in_error = true;
    next_is_message = in_error && k == "message";
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    --depth;
    return true;
  }
  // The first array after the Rows key sets rows_depth. Any array opened directly inside Rows
  // counts as one row.
  bool StartArray() {
    if (next_is_rows) {
      rows_depth = depth;
      next_is_rows = false;
    } else if (rows_depth >= 0 && depth == rows_depth + 1) {
      ++reply.rows;
    }
    ++depth;
    return true;
  }
  // Closing the Rows array sets rows_depth back to -1, so later arrays are no longer rows. Closing
  // the first row records the time since the call.
  bool EndArray(rapidjson::SizeType) {
    --depth;
    if (depth == rows_depth) rows_depth = -1;
    if (rows_depth >= 0 && depth == rows_depth + 1 && reply.first_row_seconds < 0) {
      reply.first_row_seconds = std::chrono::duration<double>(Clock::now() - start).count();
      return !first_row_only;  // false ends the parse here
    }
    return true;
  }
};

// What rapidjson reads from: the session itself, refilled from the socket.
struct SessionStream {
  using Ch = char;
  StreamingSession& s;
  Ch Peek() const { return s.Peek(); }
  Ch Take() { return s.Take(); }
  size_t Tell() const { return s.Tell(); }
  // The write side of rapidjson's stream concept. The reader only reads, so these do nothing.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }
};

}  // namespace

StreamingSession::StreamingSession(uint16_t port) : fd_(testing_support::ConnectLoopback(port)) {}

StreamingSession::~StreamingSession() {
  if (fd_ >= 0) close(fd_);
}

// Drops the bytes already taken before appending a new chunk, so the buffer holds only unread data
// and pos_ starts again at 0. Both a closed peer (0) and a recv error throw.
void StreamingSession::Fill() {
  buffer_.erase(0, pos_);
  pos_ = 0;
  char chunk[1 << 16];
  ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) throw std::runtime_error("the server closed the connection in a reply");
  buffer_.append(chunk, static_cast<size_t>(n));
}

// Blocks on the socket until at least one more byte arrives when every buffered byte has been
// taken.
char StreamingSession::Peek() {
  if (pos_ == buffer_.size()) Fill();
  return buffer_[pos_];
}

// consumed_ counts every byte taken over the session's life, unlike pos_, which Fill resets. Tell
// reports consumed_.
char StreamingSession::Take() {
  char c = Peek();
  ++pos_;
  ++consumed_;
  return c;
}

StreamedReply StreamingSession::Call(const std::string& method, const std::string& params,
                                     bool first_row_only) {
  const auto t0 = std::chrono::steady_clock::now();
  // Each call gets the next id. Method and params are pasted in as raw text, so params must
  // already be a valid JSON object.
  std::string line = "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(next_id_++) +
                     ",\"method\":\"" + method + "\",\"params\":" + params + "}\n";
  // Loops over partial sends. MSG_NOSIGNAL makes a closed peer give an error instead of SIGPIPE.
  for (size_t sent = 0; sent < line.size();) {
    ssize_t n = send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    sent += static_cast<size_t>(n);
  }
  StreamedReply reply;
  ReplyHandler handler(reply, t0, first_row_only);
  SessionStream stream{*this};
  rapidjson::Reader reader;
  // The iterative parse does not recurse on deep nesting, and encoding is validated. StopWhenDone
  // ends after one JSON value, so the reader does not go on to read the next line.
  auto result =
      reader.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag |
                   rapidjson::kParseStopWhenDoneFlag>(stream, handler);
  // The handler returned false after the first row, so the parser reports an error. That error is
  // expected here, and the rest of the reply stays unread.
  if (first_row_only && reply.first_row_seconds >= 0) return reply;
  if (result.IsError()) throw std::runtime_error("unreadable reply");
  // Consumes the rest of the reply line through its newline, so that the next Call starts at the
  // next reply.
  while (Take() != '\n') {
  }
  return reply;
}

}  // namespace bench
