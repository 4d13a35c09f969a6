// Sessions and handlers come and go with connections; the server stops, starts again, and
// says why it cannot listen.
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "tests/transport/ServerFixture.h"

namespace transport_test {
namespace {

using Clock = std::chrono::steady_clock;
using LifecycleTest = ServerFixture;

TEST_F(LifecycleTest, OneHandlerPerConnectionLivingAsLongAsIt) {
  // Never sends, so it gets a session but never a handler.
  LineClient silent(port());
  LineClient first(port());
  LineClient second(port());
  // Counter values belong to each handler: first counts 1, 2, 3 while second starts again at 1.
  EXPECT_EQ(first.Call(Request("1", "counter")), R"({"jsonrpc":"2.0","id":1,"result":1})");
  EXPECT_EQ(first.Call(Request("2", "counter")), R"({"jsonrpc":"2.0","id":2,"result":2})");
  EXPECT_EQ(second.Call(Request("3", "counter")), R"({"jsonrpc":"2.0","id":3,"result":1})");
  EXPECT_EQ(first.Call(Request("4", "counter")), R"({"jsonrpc":"2.0","id":4,"result":3})");
  // Sessions follow connections, the silent one included.
  EXPECT_EQ(server_->SessionCount(), 3u);
  EXPECT_EQ(probe_->created.load(), 2) << "a connection without requests needs no handler";

  first.Close();
  // Closing a client destroys its handler and ends its session. Both happen asynchronously, hence
  // the wait.
  EXPECT_TRUE(WaitUntil([&] { return probe_->destroyed == 1 && server_->SessionCount() == 2; }));
  silent.Close();
  // The silent connection's session ends too, but with no handler nothing more is destroyed.
  EXPECT_TRUE(WaitUntil([&] { return server_->SessionCount() == 1; }));
  EXPECT_EQ(probe_->destroyed.load(), 1);
  // The handler of second outlived the other closes, so its count goes on from 1 to 2.
  EXPECT_EQ(second.Call(Request("5", "counter")), R"({"jsonrpc":"2.0","id":5,"result":2})");
}

TEST_F(LifecycleTest, HalfALineThenGoneEndsTheSessionQuietly) {
  {
    LineClient client(port());
    EXPECT_EQ(ErrorCode(client.Call(Request("1", "echo"))), 0);
    // A partial line, after which the end of the block closes the socket with the line unfinished.
    ASSERT_TRUE(client.Send(R"({"jsonrpc":"2.0","id":2,"method":"rec)"));
  }
  {
    LineClient client(port());
    ASSERT_TRUE(client.Send(R"({"jsonrpc":"2.0","id":2,"method":"record","params":{"v":"cut"}})"));
    client.ShutdownWrite();  // no LF ever comes
    EXPECT_TRUE(client.ClosedWithin(5s));
  }
  // Only the first block's handler was ever created, as neither unfinished line reached a handler.
  EXPECT_TRUE(WaitUntil([&] { return server_->SessionCount() == 0 && probe_->destroyed == 1; }));
  EXPECT_TRUE(probe_->Log().empty()) << "an unfinished line must not run";
  LineClient other(port());
  EXPECT_EQ(ErrorCode(other.Call(Request("3", "echo"))), 0);
}

TEST_F(LifecycleTest, AFailingFactoryFailsTheRequestNotTheSession) {
  LineClient client(port());
  // The probe makes the next handler creation fail, and the request gets the factory's text in a
  // -32000 reply.
  probe_->factory_fails = true;
  std::string reply = client.Call(Request("1", "counter"));
  EXPECT_EQ(reply,
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"no session for you"}})");
  probe_->factory_fails = false;
  // The next request tries again. Its count starts at 1, so the failed attempt left no handler
  // behind.
  EXPECT_EQ(client.Call(Request("2", "counter")), R"({"jsonrpc":"2.0","id":2,"result":1})");
}

TEST_F(LifecycleTest, StopLetsTheRunningRequestFinishDropsQueuedOnesAndDestroysHandlers) {
  LineClient busy(port());
  LineClient idle(port());
  LineClient never(port());
  EXPECT_EQ(ErrorCode(idle.Call(Request("1", "counter"))), 0);
  // The sleep keeps the handler of busy occupied, so the record line waits queued behind it.
  ASSERT_TRUE(busy.Send(Request("1", "sleep", R"({"ms":1500})") + "\n" +
                        Request("2", "record", R"({"v":"queued"})") + "\n"));
  // Stop must be called while the sleep is running, not before it starts.
  ASSERT_TRUE(WaitUntil([&] { return probe_->sleeping == 1; }));
  probe_->destroy_ms = 200;  // handlers that take their time to go are still waited for

  auto start = Clock::now();
  server_->Stop();
  auto took = Clock::now() - start;
  // The bound is 1000 ms rather than 1500, as part of the sleep has already passed when start is
  // taken.
  EXPECT_GE(took, 1000ms) << "Stop did not wait for the running request";
  EXPECT_EQ(probe_->slept.load(), 1) << "the running request was cut";
  EXPECT_TRUE(probe_->Log().empty()) << "a queued request ran after Stop";
  // busy and idle made handlers and never did not. Both handlers are destroyed by the time Stop
  // returns, the 200 ms destroy delay included.
  EXPECT_EQ(probe_->created.load(), 2);
  EXPECT_EQ(probe_->destroyed.load(), 2);
  EXPECT_EQ(server_->SessionCount(), 0u);
  EXPECT_FALSE(server_->Active());
  EXPECT_EQ(server_->ThreadCount(), 0u);
  for (LineClient* c : {&busy, &idle, &never}) {
    // ReadLine gives nullopt only on close. A reply, even the finished sleep's, fails this, and no
    // close within 5 s throws.
    EXPECT_FALSE(c->ReadLine(5s)) << "a reply or no close after Stop";
  }
}

TEST_F(LifecycleTest, StartStopStartServesAgain) {
  LineClient before(port());
  EXPECT_EQ(ErrorCode(before.Call(Request("1", "echo"))), 0);
  uint16_t first_port = port();
  server_->Start();  // started already: nothing changes
  EXPECT_EQ(port(), first_port);

  server_->Stop();
  // A second Stop on a stopped server must return quietly.
  server_->Stop();
  EXPECT_FALSE(server_->Active());
  EXPECT_EQ(server_->Port(), 0);
  EXPECT_FALSE(before.ReadLine(5s));
  // Connecting to the old port must now fail, and the LineClient constructor throws on a failed
  // connect.
  EXPECT_THROW(LineClient{first_port}, std::runtime_error) << "still listening after Stop";

  server_->Start();
  EXPECT_TRUE(server_->Active());
  LineClient after(port());
  EXPECT_EQ(after.Call(Request("2", "counter")), R"({"jsonrpc":"2.0","id":2,"result":1})");
  // Stop destroyed the handler of before, and after got a new one, so no handler was reused across
  // the restart.
  EXPECT_EQ(probe_->created.load(), 2);
  EXPECT_EQ(probe_->destroyed.load(), 1);
}

TEST_F(LifecycleTest, StopAndStartFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // The threads are offset by t, so at each step some stop while others start, and Active
        // and SessionCount are read meanwhile.
        if ((i + t) % 2) {
          server_->Stop();
        } else {
          server_->Start();
        }
        (void)server_->Active();
        (void)server_->SessionCount();
      }
    });
  }
  for (auto& t : threads) t.join();
  // The state after the joins is not known, so Start once more before checking that the server
  // serves.
  server_->Start();
  LineClient client(port());
  EXPECT_EQ(ErrorCode(client.Call(Request("1", "echo"))), 0);
}

TEST_F(LifecycleTest, APortInUseIsReportedWithTheSystemsText) {
  // A second server asks for the port that the fixture's server already holds.
  transport::RpcServer second({.port = port()}, MakeFactory(probe_));
  try {
    second.Start();
    FAIL() << "started on a port in use";
  } catch (const std::runtime_error& e) {
    // The message must include the system's error text for the port in use.
    EXPECT_NE(std::string(e.what()).find("Address already in use"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(second.Active());
  LineClient client(port());
  // The first server keeps serving after the second one fails.
  EXPECT_EQ(ErrorCode(client.Call(Request("1", "echo"))), 0);
}

TEST_F(LifecycleTest, ListensOnIPv4AndIPv6) {
  LineClient v4(port(), "127.0.0.1");
  EXPECT_EQ(ErrorCode(v4.Call(Request("1", "echo"))), 0);
  std::unique_ptr<LineClient> v6;
  try {
    // A failed connect to ::1 skips the test instead of failing it.
    v6 = std::make_unique<LineClient>(port(), "::1");
  } catch (const std::runtime_error& e) {
    GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
  }
  EXPECT_EQ(ErrorCode(v6->Call(Request("2", "echo"))), 0);
}

TEST_F(LifecycleTest, DestroyingTheServerStopsIt) {
  LineClient client(port());
  EXPECT_EQ(ErrorCode(client.Call(Request("1", "counter"))), 0);
  // Destroying the server must stop it synchronously: the destroyed count is checked at once,
  // without waiting.
  server_.reset();
  EXPECT_EQ(probe_->destroyed.load(), 1);
  EXPECT_FALSE(client.ReadLine(5s));
}

}  // namespace
}  // namespace transport_test
