/*
 * Checks icmp::Echo against loopback addresses, concurrent callers and a private host built by
 * TestHost. Each call returns the canonical dotted address that replied, or an empty string when
 * no echo comes back in time. It throws std::runtime_error when a name cannot be resolved or an
 * explicitly requested socket kind is refused. Tests that need a namespace go through
 * INFRA_TEST_HOST, so they skip where the system cannot make one.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/icmp/Echo.h"
#include "tests/infra/InfraSupport.h"

namespace {

using icmp::SocketKind;
using infra_test::Elapsed;
using infra_test::TestHost;

// True when group 0 lies inside the kernel's range of groups allowed unprivileged ICMP datagram
// sockets. The starting values 1 and 0 form an empty range, so a file that cannot be opened counts
// as not allowed.
bool RootMayUseDatagramSockets() {
  std::ifstream in("/proc/sys/net/ipv4/ping_group_range");
  long low = 1, high = 0;
  in >> low >> high;
  return low <= 0 && 0 <= high;
}

// Every spelling of a host is tried twice, with the default socket kind and with a raw socket.
// Both must report the same canonical dotted reply, so zero-padded octets and a single number come
// back in normal form.
TEST(IcmpEcho, LoopbackAnswersFromTheAddressAsked) {
  struct Case {
    std::string host;
    std::string reply;
  };
  // The loopback reply comes from the address that was asked, written canonically.
  const Case cases[] = {{"127.0.0.1", "127.0.0.1"},
                        {"127.0.0.2", "127.0.0.2"},
                        {"localhost", "127.0.0.1"},
                        {"127.000.000.001", "127.0.0.1"},
                        {"2130706433", "127.0.0.1"}};
  for (const Case& c : cases) {
    EXPECT_EQ(icmp::Echo(c.host), c.reply) << c.host;
    EXPECT_EQ(icmp::Echo(c.host, icmp::kDefaultTimeout, SocketKind::Raw), c.reply) << c.host;
  }
}

// Only where root is outside that range: an explicit datagram request must then throw. The default
// call must still get the reply, which it can only do by moving on to a raw socket.
TEST(IcmpEcho, FallsBackToRawWhenDatagramIsRefused) {
  if (RootMayUseDatagramSockets()) GTEST_SKIP() << "datagram ICMP sockets are allowed here";
  EXPECT_THROW(icmp::Echo("127.0.0.1", icmp::kDefaultTimeout, SocketKind::Datagram),
               std::runtime_error);
  EXPECT_EQ(icmp::Echo("127.0.0.1"), "127.0.0.1");
}

// Eight threads echo their own loopback address twenty times each over raw sockets. A round counts
// only when the reply names the thread's own address, so a reply taken by the wrong caller shows
// up as a short count.
TEST(IcmpEcho, ConcurrentEchoesEachGetTheirOwnReply) {
  // Every raw socket sees every echo reply of the host: each must pick out its own.
  constexpr int kThreads = 8, kRounds = 20;
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and the slots are read after every join, so no lock is
  // needed.
  std::vector<int> answered(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &answered] {
      std::string host = "127.0.0." + std::to_string(t + 1);
      for (int i = 0; i < kRounds; ++i)
        if (icmp::Echo(host, icmp::kDefaultTimeout, SocketKind::Raw) == host) ++answered[t];
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(answered[t], kRounds) << "thread " << t;
}

// allow_datagram_icmp widens the group range inside the namespace only, so root may use a datagram
// socket there.
TEST(IcmpEcho, DatagramSocketWhereTheSystemAllowsIt) {
  INFRA_TEST_HOST(host, TestHost::Options{.allow_datagram_icmp = true});
  std::string inside_loopback, test_host;
  host->RunInside([&] {
    inside_loopback = icmp::Echo("127.0.0.1", icmp::kDefaultTimeout, SocketKind::Datagram);
  });
  EXPECT_EQ(inside_loopback, "127.0.0.1");
  // From our side, to the test host, where the datagram path is refused to us as usual.
  EXPECT_EQ(icmp::Echo(host->HostAddress()), host->HostAddress());
}

// The first call, with a generous 2000 ms wait, makes sure the host really stays silent before
// anything is timed.
TEST(IcmpEcho, SilentHostGivesNothingAfterTheTimeout) {
  INFRA_TEST_HOST(host, TestHost::Options{.answer_echo = false});
  ASSERT_EQ(icmp::Echo(host->HostAddress(), std::chrono::milliseconds(2000)), "")
      << "the test host answered although it should ignore echoes";
  // "unset" tells a reply that was never assigned apart from an empty one.
  std::string reply = "unset";
  double ms = Elapsed([&] { reply = icmp::Echo(host->HostAddress()); });
  EXPECT_EQ(reply, "");
  // These bounds expect the default wait to be about half a second, with some slack for
  // scheduling.
  EXPECT_GE(ms, 495);
  EXPECT_LT(ms, 700);
}

// The host answers RefusedAddress with a "prohibited" error, which must end the wait well before
// the default timeout and give an empty result.
TEST(IcmpEcho, ErrorReplyGivesNothingAtOnce) {
  INFRA_TEST_HOST(host, TestHost::Options{.refuse_beyond = true});
  std::string reply = "unset";
  double ms = Elapsed([&] { reply = icmp::Echo(host->RefusedAddress()); });
  EXPECT_EQ(reply, "");
  EXPECT_LT(ms, 300) << "the unreachable message should end the wait";
}

TEST(IcmpEcho, UnresolvableHostThrows) {
  // Inside the namespace no name server can be reached, so nothing leaves this machine.
  INFRA_TEST_HOST(host, TestHost::Options{});
  // threw is set on the namespace thread and read only after RunInside has joined it.
  bool threw = false;
  host->RunInside([&] {
    try {
      icmp::Echo("no-such-host.invalid");
    } catch (const std::runtime_error& e) {
      threw = true;
      // The error text must name the host that was asked for.
      EXPECT_NE(std::string(e.what()).find("no-such-host.invalid"), std::string::npos) << e.what();
    }
  });
  EXPECT_TRUE(threw);
}

}  // namespace
