// One request line, one reply line: what is accepted, what is refused and with which code.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/transport/ServerFixture.h"

namespace transport_test {
namespace {

using FramingTest = ServerFixture;

// One line sent on the shared connection, and the exact reply expected for it.
struct Case {
  // Label shown by SCOPED_TRACE when an expectation for this case fails.
  const char* what;
  // The request without its LF: Call appends the LF, so a trailing CR or blanks written here stay
  // inside the line.
  std::string line;
  std::string id;      // the id exactly as the reply must carry it
  std::string result;  // the exact result text, or empty for an error reply
  // Zero means a result reply whose text must equal `result`. Any other value is the error code
  // the reply must carry, and `result` is then left empty.
  int code = 0;
};

// Built once on the first call as a function-local static and returned by reference, so the loop
// below does not copy the strings.
const std::vector<Case>& Cases() {
  // Every case goes over one connection. Numeric ids are expected back as written (1.50, 1e2, the
  // 64-bit maximum), but the escaped string id is expected in a form other than its raw sent text.
  // Refusals where the id is unreadable or of a kind not allowed are answered with null. Array
  // params are bad arguments (-32602), while string or number params make the whole line an
  // invalid request (-32600). 1e400 lies outside the range of a double. The NUL case passes an
  // explicit length of 43 (the 41-byte object, the NUL and the 'x'), because the bare literal
  // would stop at the NUL.
  static const std::vector<Case> cases = {
      // Requests served, ids echoed as sent.
      {"echo with an integer id",
       R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"a":[1,"x",null,true,1.5,{}]}})", "1",
       R"({"a":[1,"x",null,true,1.5,{}]})"},
      {"string id", R"({"jsonrpc":"2.0","id":"req-7","method":"echo","params":{}})", R"("req-7")",
       "{}"},
      {"string id with escapes",
       R"({"jsonrpc":"2.0","id":"a\"b\u00e9\n","method":"echo","params":{}})",
       "\"a\\\"b\xC3\xA9\\n\"", "{}"},
      {"null id is a request, not a notification",
       R"({"jsonrpc":"2.0","id":null,"method":"echo","params":{}})", "null", "{}"},
      {"fractional id kept as written",
       R"({"jsonrpc":"2.0","id":1.50,"method":"echo","params":{}})", "1.50", "{}"},
      {"exponent id kept as written", R"({"jsonrpc":"2.0","id":1e2,"method":"echo","params":{}})",
       "1e2", "{}"},
      {"negative id", R"({"jsonrpc":"2.0","id":-3,"method":"echo","params":{}})", "-3", "{}"},
      {"largest unsigned id",
       R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"echo","params":{}})",
       "18446744073709551615", "{}"},
      {"members in any order", R"({"params":{"k":2},"method":"echo","id":5,"jsonrpc":"2.0"})", "5",
       R"({"k":2})"},
      {"jsonrpc member may be left out", R"({"id":6,"method":"echo","params":{"k":3}})", "6",
       R"({"k":3})"},
      {"params left out", R"({"jsonrpc":"2.0","id":7,"method":"echo"})", "7", "null"},
      {"params null", R"({"jsonrpc":"2.0","id":8,"method":"echo","params":null})", "8", "null"},
      {"CR before the LF", "{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"echo\",\"params\":{}}\r",
       "9", "{}"},
      {"blanks around the object",
       "  {\"jsonrpc\":\"2.0\",\"id\":10,\"method\":\"echo\",\"params\":{}}\t ", "10", "{}"},
      {"non-ASCII text passes unchanged",
       "{\"jsonrpc\":\"2.0\",\"id\":11,\"method\":\"echo\",\"params\":{\"s\":\"S\xC3\xA3o "
       "Jos\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"}}",
       "11", "{\"s\":\"S\xC3\xA3o Jos\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"}"},
      {"escaped control characters stay escaped",
       R"({"jsonrpc":"2.0","id":12,"method":"echo","params":{"s":"a\nb\u0000c"}})", "12",
       R"({"s":"a\nb\u0000c"})"},

      // Failures of the handler.
      {"handler's own error code",
       R"({"jsonrpc":"2.0","id":20,"method":"fail","params":{"code":-32602,"message":"no provider"}})",
       "20", "", -32602},
      {"handler's other exception",
       R"({"jsonrpc":"2.0","id":21,"method":"throw","params":{"message":"database down"}})", "21",
       "", -32000},
      {"unknown method",
       R"({"jsonrpc":"2.0","id":22,"method":"TNoSuch.AS_GetRecords","params":{}})", "22", "",
       -32601},
      {"handler writes no result", R"({"jsonrpc":"2.0","id":23,"method":"nothing","params":{}})",
       "23", "", -32000},

      // Not a request.
      {"params as an array", R"({"jsonrpc":"2.0","id":30,"method":"echo","params":[1,2]})", "30",
       "", -32602},
      {"params a string", R"({"jsonrpc":"2.0","id":31,"method":"echo","params":"x"})", "31", "",
       -32600},
      {"params a number", R"({"jsonrpc":"2.0","id":32,"method":"echo","params":5})", "32", "",
       -32600},
      {"method missing", R"({"jsonrpc":"2.0","id":33,"params":{}})", "33", "", -32600},
      {"method a number", R"({"jsonrpc":"2.0","id":34,"method":5})", "34", "", -32600},
      {"method null", R"({"jsonrpc":"2.0","id":35,"method":null})", "35", "", -32600},
      {"wrong jsonrpc version", R"({"jsonrpc":"1.0","id":36,"method":"echo"})", "36", "", -32600},
      {"jsonrpc as a number", R"({"jsonrpc":2.0,"id":37,"method":"echo"})", "37", "", -32600},
      {"id an object", R"({"jsonrpc":"2.0","id":{},"method":"echo"})", "null", "", -32600},
      {"id an array", R"({"jsonrpc":"2.0","id":[1],"method":"echo"})", "null", "", -32600},
      {"id a boolean", R"({"jsonrpc":"2.0","id":true,"method":"echo"})", "null", "", -32600},
      {"invalid request without id still answered", R"({"jsonrpc":"2.0","method":5})", "null", "",
       -32600},
      {"batch", R"([{"jsonrpc":"2.0","id":1,"method":"echo"}])", "null", "", -32600},
      {"empty batch", "[]", "null", "", -32600},
      {"a string", R"("echo")", "null", "", -32600},
      {"a number", "42", "null", "", -32600},
      {"null", "null", "null", "", -32600},

      // Unreadable.
      {"cut object", R"({"jsonrpc":"2.0","id":40,"method":)", "null", "", -32700},
      {"garbage after the object", R"({"jsonrpc":"2.0","id":41,"method":"echo"} x)", "null", "",
       -32700},
      {"two objects on one line", R"({"id":42,"method":"echo"}{"id":43,"method":"echo"})", "null",
       "", -32700},
      {"single quotes", R"({'id':44,'method':'echo'})", "null", "", -32700},
      {"number too big", R"({"jsonrpc":"2.0","id":1e400,"method":"echo"})", "null", "", -32700},
      {"invalid UTF-8 byte in a value",
       "{\"jsonrpc\":\"2.0\",\"id\":45,\"method\":\"echo\",\"params\":{\"s\":\"a\xFF\"}}", "null",
       "", -32700},
      {"Latin-1 text instead of UTF-8",
       "{\"jsonrpc\":\"2.0\",\"id\":46,\"method\":\"echo\",\"params\":{\"s\":\"S\xE3o\"}}", "null",
       "", -32700},
      {"overlong UTF-8",
       "{\"jsonrpc\":\"2.0\",\"id\":47,\"method\":\"echo\",\"params\":{\"s\":\"\xC0\xAF\"}}",
       "null", "", -32700},
      {"UTF-8 encoded surrogate",
       "{\"jsonrpc\":\"2.0\",\"id\":48,\"method\":\"echo\",\"params\":{\"s\":\"\xED\xA0\x80\"}}",
       "null", "", -32700},
      {"cut multi-byte sequence",
       "{\"jsonrpc\":\"2.0\",\"id\":49,\"method\":\"echo\",\"params\":{\"s\":\"\xE2\x82\"}}",
       "null", "", -32700},
      {"invalid UTF-8 in a key",
       "{\"jsonrpc\":\"2.0\",\"id\":50,\"method\":\"echo\",\"params\":{\"\xFE\":1}}", "null", "",
       -32700},
      {"raw control character in a string",
       "{\"jsonrpc\":\"2.0\",\"id\":51,\"method\":\"echo\",\"params\":{\"s\":\"a\tb\"}}", "null",
       "", -32700},
      {"NUL byte on the line",
       std::string("{\"jsonrpc\":\"2.0\",\"id\":52,\"method\":\"echo\"}\0x", 43), "null", "",
       -32700},
  };
  return cases;
}

// All cases on one connection: a refused request must not end the session.
TEST_F(FramingTest, EachLineGetsItsReply) {
  // All cases share one client, so a case after which the server closes the connection makes every
  // later Call throw.
  LineClient client(port());
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    // Call throws on close or timeout instead of returning, so a missing reply fails the test at
    // this case, with its trace label.
    std::string reply = client.Call(c.line);
    auto doc = ParseReply(reply);
    // ASSERT ends the whole test here, since the member lookups below assume a document that
    // parsed.
    ASSERT_FALSE(doc.HasParseError()) << reply;
    // A byte-level check of member order and spelling. For id 1 the reply must start
    // {"jsonrpc":"2.0","id":1, with no spaces, before the result or error member.
    std::string prefix = "{\"jsonrpc\":\"2.0\",\"id\":" + c.id + ",";
    EXPECT_EQ(reply.substr(0, prefix.size()), prefix) << reply;
    if (c.code == 0) {
      // The whole reply is compared, so the result must be echoed byte for byte. For example,
      // params {"k":2} with id 5 gives {"jsonrpc":"2.0","id":5,"result":{"k":2}}.
      EXPECT_EQ(reply, prefix + "\"result\":" + c.result + "}");
    } else {
      EXPECT_EQ(ErrorCode(reply), c.code) << reply;
      EXPECT_TRUE(doc["error"]["message"].IsString()) << reply;
      // The error object has exactly two members, the code and a string message, so an error
      // object with any further member fails.
      EXPECT_EQ(doc["error"].MemberCount(), 2u) << reply;
      // An error reply must not also carry a result member.
      EXPECT_FALSE(doc.HasMember("result")) << reply;
    }
  }
}

// A thrown message must come back escaped and survive parsing. A second server with its own
// handler then shows that message bytes which are not valid UTF-8 still yield a reply that parses.
TEST_F(FramingTest, ErrorMessagesCarryTheHandlersTextAsValidUtf8) {
  LineClient client(port());
  // The message holds a quote and a newline. The server must escape both for the reply to stay on
  // one line and parse.
  std::string reply = client.Call(
      R"({"jsonrpc":"2.0","id":1,"method":"throw","params":{"message":"table \"X\" unknown\nline 2"}})");
  auto doc = ParseReply(reply);
  ASSERT_FALSE(doc.HasParseError());
  EXPECT_STREQ(doc["error"]["message"].GetString(), "table \"X\" unknown\nline 2");

  // A message in a legacy code page (from a database, say) must not spoil the reply.
  struct Latin1Handler : transport::SessionHandler {
    // Every call throws, whatever the method or params, so any request gets this error reply.
    void Handle(std::string_view, const rapidjson::Value&, transport::ResultSink&) override {
      throw transport::RpcError{-32000, "Tabela n\xE3o encontrada \xC3"};
    }
  };
  // A separate server on port 0, whose actual port is read back through Port(). The factory makes
  // a new handler on each call.
  transport::RpcServer latin1({.port = 0}, [] { return std::make_unique<Latin1Handler>(); });
  latin1.Start();
  LineClient other(latin1.Port());
  reply = other.Call(R"({"jsonrpc":"2.0","id":2,"method":"x"})");
  doc = ParseReply(reply);
  ASSERT_FALSE(doc.HasParseError()) << "reply is not valid UTF-8 JSON";
  // Compared as exact bytes, so both the readable text and the bytes the server writes in place of
  // the thrown ones are checked.
  EXPECT_STREQ(doc["error"]["message"].GetString(),
               "Tabela n\xEF\xBF\xBDo encontrada \xEF\xBF\xBD");
}

TEST_F(FramingTest, BlankLinesAreIgnored) {
  LineClient client(port());
  // Three lines carry no request: an empty one, a CR-only one and a blanks-only one. Only the
  // request that follows may produce a reply.
  ASSERT_TRUE(client.Send("\n\r\n   \n" + Request("1", "echo", "{}") + "\n"));
  auto reply = client.ReadLine();
  ASSERT_TRUE(reply);
  // Request("1", ...) writes the id as the bare number 1, which the reply echoes unquoted.
  EXPECT_EQ(*reply, R"({"jsonrpc":"2.0","id":1,"result":{}})");
  // 200 ms without a byte shows that no reply was written for the blank lines. Silent is also
  // false if the server closed.
  EXPECT_TRUE(client.Silent(200ms));
}

TEST_F(FramingTest, NotificationsRunInOrderWithoutReply) {
  LineClient client(port());
  std::string lines;
  // Seven lines without an id member follow: record, throw, fail, array params, an unknown method,
  // big and record again. None of them may be answered, even those that fail.
  lines += R"({"jsonrpc":"2.0","method":"record","params":{"v":"first"}})"
           "\n";
  lines += R"({"jsonrpc":"2.0","method":"throw","params":{"message":"ignored"}})"
           "\n";
  lines += R"({"jsonrpc":"2.0","method":"fail","params":{"code":-32602}})"
           "\n";
  lines += R"({"jsonrpc":"2.0","method":"echo","params":[1]})"
           "\n";
  lines += R"({"jsonrpc":"2.0","method":"no-such-method"})"
           "\n";
  lines += R"({"jsonrpc":"2.0","method":"big","params":{"items":3000,"size":1000}})"
           "\n";
  lines += R"({"jsonrpc":"2.0","method":"record","params":{"v":"second"}})"
           "\n";
  // The only line with an id comes last, so its reply is the only line expected.
  lines += Request("99", "record", R"({"v":"third"})") + "\n";
  ASSERT_TRUE(client.Send(lines));
  auto reply = client.ReadLine();
  ASSERT_TRUE(reply);
  // The reply for id 99 carries the result true.
  EXPECT_EQ(*reply, R"({"jsonrpc":"2.0","id":99,"result":true})");
  // Only the record calls append to the log. The order shows the lines ran in arrival order, and
  // the failing notifications between them did not end the session.
  EXPECT_EQ(probe_->Log(), (std::vector<std::string>{"first", "second", "third"}));
  // Nothing may follow the one reply, so no late reply to a notification is accepted.
  EXPECT_TRUE(client.Silent(200ms));
}

TEST_F(FramingTest, PipelinedRequestsAreAnsweredInOrderEvenAfterTheClientStopsSending) {
  LineClient client(port());
  std::string lines;
  // 200 requests, 50 of each of the four kinds below.
  const int n = 200;
  for (int i = 0; i < n; ++i) {
    // The kind follows i % 4, and sleep lengths follow i % 7 (for example, i = 8 sleeps 1 ms), so
    // requests take different times to handle.
    switch (i % 4) {
      case 0:
        lines += Request(std::to_string(i), "sleep", "{\"ms\":" + std::to_string(i % 7) + "}");
        break;
      case 1:
        lines += Request(std::to_string(i), "echo", "{\"i\":" + std::to_string(i) + "}");
        break;
      case 2:
        lines += Request(std::to_string(i), "fail", "{\"code\":-32602}");
        break;
      case 3:
        lines += Request(std::to_string(i), "counter", "{}");
        break;
    }
    lines += '\n';
  }
  ASSERT_TRUE(client.Send(lines));
  // Half-close after sending. The server meets the end of input with all 200 lines still queued
  // and must answer every one before closing.
  client.ShutdownWrite();
  int counter = 0;
  for (int i = 0; i < n; ++i) {
    auto reply = client.ReadLine();
    ASSERT_TRUE(reply) << "reply " << i << " missing";
    auto doc = ParseReply(*reply);
    ASSERT_FALSE(doc.HasParseError());
    // Replies must come in request order: reply i carries id i, whatever its kind.
    ASSERT_EQ(doc["id"].GetInt(), i) << *reply;
    // The session's requests ran one after another on one handler.
    if (i % 4 == 3) {
      // Each counter call returns one more than the last, so the 50 counter replies must read 1 to
      // 50. A skipped, repeated or reordered call breaks the run.
      EXPECT_EQ(doc["result"].GetInt(), ++counter);
    }
  }
  // Once every reply is out and the input has ended, the server must close its side.
  EXPECT_TRUE(client.ClosedWithin(5s));
  // created counts handler constructions, so 1 rules out a new handler per request.
  EXPECT_EQ(probe_->created.load(), 1);
}

}  // namespace
}  // namespace transport_test
