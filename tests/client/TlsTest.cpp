// The client library over TLS: it connects only to a server whose certificate is current, signed
// by whom it trusts and made for the name or address it was given, unless told not to check.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/Client.h"
#include "tests/client/CannedServer.h"
#include "tests/support/Certificates.h"

namespace client_test {
namespace {

using testing_support::Certificate;

transport::ServerOptions TlsServer(const Certificate& c) {
  transport::ServerOptions o;
  o.certificate = c.certificate;
  o.private_key = c.private_key;
  return o;
}

TEST(ClientTlsTest, TheServersCertificateIsCheckedForTrustDatesAndName) {
  testing_support::Certificates certs;
  const Certificate address = certs.Make("address", "IP:127.0.0.1");
  const Certificate name = certs.Make("name", "DNS:localhost");
  const Certificate expired = certs.Make("expired", "IP:127.0.0.1", true);
  const Certificate other = certs.Make("other", "DNS:orvalis.example");
  struct Case {
    const char* name;
    const Certificate& server;
    std::string host;
    orvalis::TlsOptions tls;
    std::string refusal;  // empty: connects
  };
  const std::vector<Case> cases = {
      {"address checked", address, "127.0.0.1", {true, address.certificate}, ""},
      {"name checked", name, "localhost", {true, name.certificate}, ""},
      {"expired", expired, "127.0.0.1", {true, expired.certificate}, "certificate has expired"},
      {"made for another host",
       other,
       "127.0.0.1",
       {true, other.certificate},
       "IP address mismatch"},
      {"made for an address, asked by name",
       address,
       "localhost",
       {true, address.certificate},
       "hostname mismatch"},
      {"signed by none the system trusts", address, "127.0.0.1", {true, ""}, "self-signed"},
      {"expired, not checked", expired, "127.0.0.1", {true, "", false}, ""},
      {"another host's, not checked", other, "127.0.0.1", {true, "", false}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CannedServer server(TlsServer(c.server));
    server.Answer("T.m", R"({"v":"\u00e9"})");
    if (c.refusal.empty()) {
      orvalis::Client client(c.host, server.Port(), c.tls);
      auto result = client.CallJson("T.m", "null");
      EXPECT_STREQ(result["v"].GetString(), "\xC3\xA9");
      // The session goes on over the same connection.
      EXPECT_STREQ(client.CallJson("T.m", "{}")["v"].GetString(), "\xC3\xA9");
      EXPECT_EQ(server.Requests().size(), 2u);
    } else {
      try {
        orvalis::Client client(c.host, server.Port(), c.tls);
        ADD_FAILURE() << "connected";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot connect to " + c.host), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
      }
      EXPECT_TRUE(server.Requests().empty());
    }
  }
}

TEST(ClientTlsTest, AStreamedReplyArrivesWholeOverTls) {
  testing_support::Certificates certs;
  const Certificate c = certs.Make("server", "IP:127.0.0.1");
  CannedServer server(TlsServer(c));
  // Far beyond one TLS record and the server's first send.
  std::string big(3u << 20, 'x');
  server.Answer("T.m", "[\"" + big + "\",1]");
  orvalis::Client client("127.0.0.1", server.Port(), {true, c.certificate});
  for (int i = 0; i < 2; ++i) {
    auto result = client.CallJson("T.m", "null");
    ASSERT_TRUE(result.IsArray());
    EXPECT_EQ(result[0].GetStringLength(), big.size());
    EXPECT_EQ(result[1].GetInt(), 1);
  }
}

// A port whose peer never answers (one that reads the hello as the start of a line, or nothing
// at all): the handshake gives up at its bound instead of waiting for ever.
TEST(ClientTlsTest, AHandshakeThatIsNeverAnsweredEndsAtItsBound) {
  // Listening but never accepting: the kernel completes the connection, nobody reads.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), len), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  const uint16_t port = ntohs(a.sin_port);
  const auto begun = std::chrono::steady_clock::now();
  auto attempt = std::async(std::launch::async, [port]() -> std::string {
    try {
      orvalis::Client client("127.0.0.1", port, {true, "", false, std::chrono::milliseconds(500)});
      return "connected";
    } catch (const std::runtime_error& e) {
      return e.what();
    }
  });
  if (attempt.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    ADD_FAILURE() << "the handshake waits beyond its bound";
  ::close(listener);  // resets a connection still waiting, so that the attempt ends either way
  EXPECT_EQ(attempt.get(), "cannot connect to 127.0.0.1:" + std::to_string(port) +
                               ": TLS did not answer within 500 ms: the port may be plain TCP, "
                               "not TLS");
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(3));
}

}  // namespace
}  // namespace client_test
