// Sessions in parallel: nobody waits for another session's slow request, slow sender,
// stalled reader or slow farewell.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/transport/ServerFixture.h"

namespace transport_test {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

using ConcurrencyTest = ServerFixture;

TEST_F(ConcurrencyTest, ASlowRequestDoesNotDelayAnotherSession) {
  LineClient slow(port());
  ASSERT_TRUE(slow.Send(Request("1", "sleep", R"({"ms":3000})") + "\n"));
  // Waiting until the handler sleeps proves the slow request is in progress before the quick
  // session starts, so the timing below measures overlap.
  ASSERT_TRUE(WaitUntil([&] { return probe_->sleeping == 1; }));
  LineClient quick(port());
  auto start = Clock::now();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(ErrorCode(quick.Call(Request("2", "echo"))), 0);
  // Twenty echoes must end far inside the 3000 ms sleep, which could not happen if the quick
  // session waited for the slow one.
  EXPECT_LT(Since(start), 1500ms);
  EXPECT_EQ(probe_->sleeping, 1) << "the slow request should still be running";
  auto reply = slow.ReadLine();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, R"({"jsonrpc":"2.0","id":1,"result":3000})");
}

TEST_F(ConcurrencyTest, RequestThreadsGrowWhenAllAreBusyAndShrinkBackWhenIdle) {
  // One kept thread and a 300 ms idle timeout let the pool shrink back well within the 10 s wait
  // below.
  StartServer({.kept_threads = 1, .idle_thread_timeout = 300ms});
  const int sessions = 16;
  std::vector<std::unique_ptr<LineClient>> clients;
  for (int i = 0; i < sessions; ++i) clients.push_back(std::make_unique<LineClient>(port()));
  auto start = Clock::now();
  for (auto& c : clients) ASSERT_TRUE(c->Send(Request("1", "sleep", R"({"ms":1000})") + "\n"));
  EXPECT_TRUE(WaitUntil([&] { return probe_->sleeping == sessions; }, 5s))
      << probe_->sleeping << " of " << sessions << " running at once";
  EXPECT_GE(server_->ThreadCount(), static_cast<size_t>(sessions));
  for (auto& c : clients) EXPECT_TRUE(c->ReadLine());
  // Sixteen 1000 ms sleeps served one after another would take about 16 s; together they take
  // about 1 s, so 4 s leaves slack.
  EXPECT_LT(Since(start), 4000ms) << "sessions were served one after another";
  EXPECT_TRUE(WaitUntil([&] { return server_->ThreadCount() == 1; }, 10s))
      << server_->ThreadCount() << " threads left";
  // The kept thread still serves.
  EXPECT_EQ(ErrorCode(clients[0]->Call(Request("2", "echo"))), 0);
}

TEST_F(ConcurrencyTest, AClientSendingByteByByteHoldsUpNobody) {
  LineClient trickle(port());
  LineClient quick(port());
  const std::string line = Request("7", "echo", R"({"slow":true})") + "\n";
  auto longest = 0ms;
  for (size_t i = 0; i < line.size(); ++i) {
    ASSERT_TRUE(trickle.Send(line.substr(i, 1)));
    // Only the first 12 bytes are interleaved with quick calls, about 1.2 s of trickling; the rest
    // follows at once.
    if (i < 12) {
      // Meanwhile another session goes on as if alone.
      auto start = Clock::now();
      EXPECT_EQ(ErrorCode(quick.Call(Request("1", "echo"))), 0);
      longest = std::max(longest, Since(start));
      std::this_thread::sleep_for(100ms);
    }
  }
  // Every quick round trip stays under 500 ms even while the other session holds a partial line.
  EXPECT_LT(longest, 500ms);
  auto reply = trickle.ReadLine();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, R"({"jsonrpc":"2.0","id":7,"result":{"slow":true}})");
}

TEST_F(ConcurrencyTest, AClientThatDoesNotReadItsRepliesHoldsUpNobody) {
  LineClient stalled(port());
  ASSERT_TRUE(stalled.Send(Request("1", "big", R"({"items":50000,"size":1000})") + "\n"));
  // This second request queues behind a reply the client never reads.
  ASSERT_TRUE(stalled.Send(Request("2", "record", R"({"v":"never"})") + "\n"));
  std::this_thread::sleep_for(300ms);  // its reply fills the socket buffers and blocks
  LineClient quick(port());
  auto start = Clock::now();
  EXPECT_EQ(ErrorCode(quick.Call(Request("1", "echo"))), 0);
  EXPECT_LT(Since(start), 500ms);
  start = Clock::now();
  // Stop must finish within 5 s despite the blocked session, log nothing and destroy every handler
  // that was created.
  server_->Stop();
  EXPECT_LT(Since(start), 5000ms) << "Stop waited for a client that does not read";
  EXPECT_TRUE(probe_->Log().empty());
  EXPECT_EQ(probe_->destroyed.load(), probe_->created.load());
}

TEST_F(ConcurrencyTest, ASlowHandlerDestructionHoldsUpNobody) {
  // Makes handler destruction slow, 1500 ms, for the session closed at the end of the block.
  probe_->destroy_ms = 1500;
  {
    LineClient leaving(port());
    EXPECT_EQ(ErrorCode(leaving.Call(Request("1", "echo"))), 0);
  }
  ASSERT_TRUE(WaitUntil([&] { return probe_->created == 1; }));
  std::this_thread::sleep_for(100ms);  // the farewell is under way
  auto start = Clock::now();
  LineClient other(port());
  // Reset before the second session can end, so only the first farewell is slow.
  probe_->destroy_ms = 0;
  EXPECT_EQ(ErrorCode(other.Call(Request("2", "echo"))), 0);
  EXPECT_LT(Since(start), 700ms);
  EXPECT_TRUE(WaitUntil([&] { return probe_->destroyed == 1; }));
  // Afterwards only the other session remains.
  EXPECT_TRUE(WaitUntil([&] { return server_->SessionCount() == 1; }));
}

// Thousands of idle connections cost neither threads nor time for the active ones.
TEST_F(ConcurrencyTest, TwoThousandIdleConnections) {
  const size_t idle = 2000;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // The descriptor limit is raised to 2 × 2000 + 100 = 4100, two per connection plus headroom,
  // capped at the hard limit; the test skips if that is still too few.
  if (limit.rlim_cur < 2 * idle + 100) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 2 * idle + 100);
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur < 2 * idle + 100) GTEST_SKIP() << "too few file descriptors allowed";

  std::vector<std::unique_ptr<LineClient>> clients;
  for (size_t i = 0; i < idle; ++i) {
    clients.push_back(std::make_unique<LineClient>(port()));
    // Every other one stops in the middle of a line.
    if (i % 2) {
      ASSERT_TRUE(clients.back()->Send(R"({"jsonrpc":"2.0","id":1,"meth)"));
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return server_->SessionCount() == idle; }));
  // Zero threads shows that idle sessions, even ones mid-line, are waited on without a request
  // thread each.
  EXPECT_EQ(server_->ThreadCount(), 0u) << "idle connections took request threads";

  LineClient active(port());
  const int calls = 500;
  auto start = Clock::now();
  for (int i = 0; i < calls; ++i) ASSERT_EQ(ErrorCode(active.Call(Request("1", "echo"))), 0);
  auto elapsed = Since(start);
  std::printf("[ measured ] %d round trips beside %zu idle connections: %.3f ms each\n", calls,
              idle, static_cast<double>(elapsed.count()) / calls);
  EXPECT_LT(elapsed, 5000ms);

  // Destroying the clients closes their sockets; the server must notice each close and drop back
  // to the one active session.
  clients.clear();
  EXPECT_TRUE(WaitUntil([&] { return server_->SessionCount() == 1; }));
}

}  // namespace
}  // namespace transport_test
