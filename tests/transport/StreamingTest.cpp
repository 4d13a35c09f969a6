// Large results go out while they are made; a failure after the reply began cuts it off.
#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>

#include "tests/transport/ServerFixture.h"

namespace transport_test {
namespace {

using StreamingTest = ServerFixture;
using Clock = std::chrono::steady_clock;

// One connection serves every case in turn, so each case also shows that the session still answers
// after the previous reply, whatever its size.
TEST_F(StreamingTest, ResultsOfEverySizeArriveWhole) {
  struct Case {
    int items;
    int size;
  };
  // Around the 1 MiB hold-back and the 64 KiB chunks, and 50 MB.
  const Case cases[] = {{0, 1},           {1, 1},           {1048, 1000}, {1, 1048576 - 4},
                        {1, 1048576 - 3}, {1, 1048576 - 2}, {3, 65536},   {50000, 1000}};
  LineClient client(port());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.items) + " items of " + std::to_string(c.size));
    std::string params =
        R"({"items":)" + std::to_string(c.items) + R"(,"size":)" + std::to_string(c.size) + "}";
    auto start = Clock::now();
    // Items are strings of `size` bytes, so the largest case, 50000 items of 1000 bytes, is about
    // 50 MB of payload; the 60 s limit is meant for that one.
    std::string reply = client.Call(Request("1", "big", params), 60s);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Only replies over 10 MiB (10u << 20 = 10485760 bytes) print a rate, which among these cases
    // is only the 50 MB one.
    if (reply.size() > (10u << 20)) {
      std::printf("[ measured ] %.1f MB result received in %.3f s (%.0f MB/s)\n",
                  reply.size() / 1e6, seconds, reply.size() / 1e6 / seconds);
    }
    auto doc = ParseReply(reply);
    ASSERT_FALSE(doc.HasParseError());
    ASSERT_TRUE(doc["result"].IsArray());
    ASSERT_EQ(doc["result"].Size(), static_cast<unsigned>(c.items));
    // The handler sets item i's first byte to 'a' + i % 26, so item 27 starts with 'b'; an item
    // that is lost, repeated or out of order shows up as a wrong letter or a wrong count.
    for (int i = 0; i < c.items; ++i) {
      const auto& item = doc["result"][i];
      ASSERT_EQ(item.GetStringLength(), static_cast<unsigned>(c.size));
      ASSERT_EQ(item.GetString()[0], 'a' + i % 26);
    }
  }
}

TEST_F(StreamingTest, AFailureBeforeTheReplyBeganIsAnOrdinaryError) {
  LineClient client(port());
  // About 900 KB written, then the failure: nothing has gone out yet.
  std::string reply =
      client.Call(Request("1", "big", R"({"items":9000,"size":100,"throw_after":8999})"));
  EXPECT_EQ(reply,
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"failed half-way"}})");
  // The same connection is used again: an ordinary error reply leaves the session in place, and
  // ErrorCode gives 0 for a reply without an "error" member.
  EXPECT_EQ(ErrorCode(client.Call(Request("2", "echo"))), 0);
}

TEST_F(StreamingTest, AFailureAfterTheReplyBeganClosesTheConnection) {
  LineClient client(port());
  // Both lines go out in one write, so "record" is already waiting behind the failing request; the
  // empty probe log below shows that it never ran once the reply was cut.
  ASSERT_TRUE(client.Send(Request("1", "big", R"({"items":5000,"size":1000,"throw_after":3000})") +
                          "\n" + Request("2", "record", R"({"v":"after"})") + "\n"));
  EXPECT_FALSE(client.ReadLine()) << "a cut reply must not look complete";
  const std::string& got = client.Pending();
  EXPECT_EQ(got.rfind(R"({"jsonrpc":"2.0","id":1,"result":["a)", 0), 0u);
  // 3000 items of about 1000 bytes come to roughly 3 MB before the failure, so the cut output lies
  // above the 1 MiB hold-back but well short of the 5000 items asked for.
  EXPECT_GT(got.size(), 1u << 20);
  EXPECT_LT(got.size(), 3100000u);
  EXPECT_TRUE(probe_->Log().empty());
  // A cut reply ends the whole session: its handler is destroyed and the server holds no session.
  EXPECT_TRUE(WaitUntil([&] { return probe_->destroyed == 1 && server_->SessionCount() == 0; }));
  LineClient other(port());
  EXPECT_EQ(ErrorCode(other.Call(Request("3", "echo"))), 0);
}

TEST_F(StreamingTest, AClientLeavingDuringALargeReplyEndsItsSessionOnly) {
  {
    LineClient leaving(port());
    // 100000 items of 1000 bytes is about 100 MB, far more than can go out before the block ends.
    ASSERT_TRUE(leaving.Send(Request("1", "big", R"({"items":100000,"size":1000})") + "\n"));
    EXPECT_FALSE(leaving.Silent(5s)) << "the reply should have begun";
  }
  // Only the leaving client's session ends; a new connection is still served.
  EXPECT_TRUE(WaitUntil([&] { return probe_->destroyed == 1 && server_->SessionCount() == 0; }));
  LineClient other(port());
  EXPECT_EQ(ErrorCode(other.Call(Request("2", "echo"))), 0);
}

}  // namespace
}  // namespace transport_test
