// A session that reads a reply as it arrives, parsing it on the way with rapidjson's SAX reader
// and keeping nothing but counts: for reads too large to hold (a million rows).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "bench/Direct.h"

namespace bench {

struct StreamedReply {
  int64_t rows = 0;
  Digest digest;      // the values of Data.Rows
  std::string error;  // the error reply's message, empty for a result
  // From the call to the end of the first row of Data.Rows; negative when there was none.
  double first_row_seconds = -1;
};

class StreamingSession {
 public:
  explicit StreamingSession(uint16_t port);  // connects to 127.0.0.1
  ~StreamingSession();
  StreamingSession(const StreamingSession&) = delete;
  StreamingSession& operator=(const StreamingSession&) = delete;

  // Sends one request (params: a JSON object as text) and parses its reply line as it comes.
  // With `first_row_only` the parse stops at the end of the first row: the rest of the reply
  // is left unread and the session is of no further use (close it).
  StreamedReply Call(const std::string& method, const std::string& params,
                     bool first_row_only = false);

  // For rapidjson's stream interface.
  char Peek();
  char Take();
  size_t Tell() const { return consumed_; }

 private:
  void Fill();
  int fd_ = -1;
  int next_id_ = 1;
  std::string buffer_;
  size_t pos_ = 0;
  size_t consumed_ = 0;
};

}  // namespace bench
