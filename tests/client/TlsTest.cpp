// The client library over TLS: it connects only to a server whose certificate is current, signed
// by whom it trusts and made for the name or address it was given, unless told not to check.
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

}  // namespace
}  // namespace client_test
