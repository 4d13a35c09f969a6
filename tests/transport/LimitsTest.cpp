// Lines too long and values nested too deep: refused without harm to the server.
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/transport/ServerFixture.h"

namespace transport_test {
namespace {

// The limit is kept small so tests can build lines right at it and just past it.
constexpr size_t kMaxLine = 1024;

class LineLimitTest : public ServerFixture {
 protected:
  void SetUp() override { StartServer({.max_line = kMaxLine}); }

  // An echo request of exactly `size` bytes (LF not counted).
  static std::string EchoOfSize(size_t size) {
    std::string head = Request("1", "echo", R"({"s":")");
    std::string tail = "\"}}";
    // For size 1024 the head is 56 bytes and the tail 3, leaving 965 x's. Request closes the head
    // with its own brace, which becomes the first character of the string value. size must be at
    // least 59.
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  }
};

TEST_F(LineLimitTest, ALineOfTheLimitIsServedOneByteMoreIsRefusedAndCloses) {
  LineClient client(port());
  std::string reply = client.Call(EchoOfSize(kMaxLine));
  EXPECT_EQ(ErrorCode(reply), 0) << reply;

  // One byte over the limit is refused with id null, and then the connection is closed.
  reply = client.Call(EchoOfSize(kMaxLine + 1));
  EXPECT_EQ(
      reply,
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: line longer than 1024 bytes"}})");
  EXPECT_TRUE(client.ClosedWithin(10s));
}

TEST_F(LineLimitTest, RequestsBeforeALongLineAreAnsweredThoseAfterItAreNot) {
  LineClient client(port());
  // The middle line is 5000 blanks. A blank line is otherwise ignored, but its length still makes
  // it refused.
  std::string lines = Request("1", "record", R"({"v":"before"})") + "\n" + std::string(5000, ' ') +
                      "\n" + Request("2", "record", R"({"v":"after"})") + "\n";
  ASSERT_TRUE(client.Send(lines));
  auto first = client.ReadLine();
  ASSERT_TRUE(first);
  EXPECT_EQ(ErrorCode(*first), 0);
  auto second = client.ReadLine();
  ASSERT_TRUE(second);
  EXPECT_EQ(ErrorCode(*second), -32600);
  EXPECT_TRUE(client.ClosedWithin(10s));
  // Only the request before the long line ran.
  EXPECT_EQ(probe_->Log(), std::vector<std::string>{"before"});
}

// A client that never ends its line is refused as soon as the limit is passed, not when (if
// ever) the line ends; and the server goes on serving others.
TEST_F(LineLimitTest, AnEndlessLineIsRefusedWhileItIsStillComing) {
  LineClient client(port());
  std::atomic<bool> stop{false};
  std::atomic<size_t> sent{0};
  std::thread writer([&] {
    // The writer sends 16 KiB chunks until told to stop, until 256 MiB has gone, or until Send
    // fails once the server has closed or reset the connection.
    std::string chunk(16384, 'x');
    while (!stop && sent < (256u << 20) && client.Send(chunk)) sent += chunk.size();
  });
  auto reply = client.ReadLine(20s);
  stop = true;
  bool closed = client.ClosedWithin(20s);
  writer.join();
  ASSERT_TRUE(reply);
  EXPECT_EQ(ErrorCode(*reply), -32600);
  EXPECT_TRUE(closed);
  // The refusal arrived before the 256 MiB cap was reached.
  EXPECT_LT(sent.load(), 256u << 20);

  LineClient other(port());
  EXPECT_EQ(ErrorCode(other.Call(Request("2", "echo"))), 0);
  // Only the new connection's session remains.
  EXPECT_TRUE(WaitUntil([&] { return server_->SessionCount() == 1; }));
}

// Objects nested `depth` levels deep: {"a":{"a":...{}}}.
std::string NestedObjects(size_t depth) {
  std::string s;
  // Depth d gives d objects: depth 1 is {} and depth 3 is {"a":{"a":{}}}. Depth 0 would underflow
  // depth - 1.
  for (size_t i = 1; i < depth; ++i) s += "{\"a\":";
  s += "{}";
  s += std::string(depth - 1, '}');
  return s;
}

using NestingTest = ServerFixture;

TEST_F(NestingTest, DeepNestingNeitherCrashesTheServerNorReachesTheHandler) {
  const size_t deep = 100000;
  const std::string arrays = std::string(deep, '[') + std::string(deep, ']');
  struct Case {
    const char* what;
    std::string line;
    int code;
  };
  // A 100000-level value is refused as not a request, as unreadable or as bad params, depending on
  // where it sits. Outside params it is ignored. Params may be 256 levels deep but not 257.
  const Case cases[] = {
      {"a deep array is not a request", arrays, -32600},
      {"an unclosed deep array is unreadable", std::string(deep, '['), -32700},
      {"deep params are bad arguments",
       R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"a":)" + arrays + "}}", -32602},
      {"deep objects in params", Request("2", "echo", NestedObjects(deep)), -32602},
      {"deep value beside the request is ignored",
       R"({"jsonrpc":"2.0","id":3,"method":"echo","params":{},"x":)" + arrays + "}", 0},
      {"params 256 levels deep are served", Request("4", "echo", NestedObjects(256)), 0},
      {"params 257 levels deep are refused", Request("5", "echo", NestedObjects(257)), -32602},
  };
  LineClient client(port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string reply = client.Call(c.line);
    EXPECT_FALSE(ParseReply(reply).HasParseError());
    // Only the first 200 bytes of the reply are logged, as it may be large.
    EXPECT_EQ(ErrorCode(reply), c.code) << reply.substr(0, 200);
  }
  // Params at the 256-level limit are echoed back byte for byte.
  EXPECT_EQ(client.Call(Request("6", "echo", NestedObjects(256))),
            R"({"jsonrpc":"2.0","id":6,"result":)" + NestedObjects(256) + "}");
}

}  // namespace
}  // namespace transport_test
