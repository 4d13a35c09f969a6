// The TCP face under TLS: the same bytes as plain inside the tunnel, and nothing for a peer that
// does not complete a TLS 1.2+ handshake in time.
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <utility>  // Boost 1.74 uses std::exchange without including it

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "tests/support/Certificates.h"
#include "tests/transport/ServerFixture.h"

namespace transport_test {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// A TLS client of one connection; every step is given 20 s at most.
class TlsLineClient {
 public:
  // Throws boost::system::system_error when the handshake fails.
  TlsLineClient(uint16_t port, const std::string& ca_file, int max_version = 0)
      : ctx_(ssl::context::tls_client) {
    // The fixture passes the server's own certificate as the CA file, so verification succeeds
    // only against that exact certificate.
    ctx_.load_verify_file(ca_file);
    ctx_.set_verify_mode(ssl::verify_peer);
    // A max_version of 0 leaves the context at its default range of versions.
    if (max_version) {
      // Old versions are off at OpenSSL's default security level: allow them, so that only the
      // server can refuse.
      SSL_CTX_set_security_level(ctx_.native_handle(), 0);
      // With the floor at TLS 1.0, a capped client offers every version up to its cap, so a
      // refused handshake can only come from the server.
      SSL_CTX_set_min_proto_version(ctx_.native_handle(), TLS1_VERSION);
      SSL_CTX_set_max_proto_version(ctx_.native_handle(), max_version);
    }
    // The stream is made only now because its SSL object takes the context's settings when it is
    // created; settings applied to ctx_ later would not reach it.
    stream_.emplace(io_, ctx_);
    stream_->set_verify_callback(ssl::host_name_verification("127.0.0.1"));
    stream_->next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // `result` starts as timed_out, and only the handler overwrites it; a handshake that has not
    // finished when Run returns therefore reads as a timeout.
    boost::system::error_code result = asio::error::timed_out;
    stream_->async_handshake(ssl::stream_base::client,
                             [&](const boost::system::error_code& ec) { result = ec; });
    Run();
    // Throwing here is what OnlyTls12AndLaterAreSpoken expects for the refused versions.
    if (result) throw boost::system::system_error(result);
  }

  // Sends the bytes and reads `lines` reply lines (without their LFs).
  std::vector<std::string> Exchange(const std::string& bytes, size_t lines = 1) {
    // Same pattern as the handshake: the write's error or a timeout is thrown before any line is
    // read.
    boost::system::error_code result = asio::error::timed_out;
    asio::async_write(*stream_, asio::buffer(bytes),
                      [&](const boost::system::error_code& ec, size_t) { result = ec; });
    Run();
    if (result) throw boost::system::system_error(result);
    std::vector<std::string> replies;
    while (replies.size() < lines) {
      result = asio::error::timed_out;
      size_t n = 0;
      // async_read_until can read past the LF into input_, so bytes left from earlier reads stay
      // there for the next line.
      asio::async_read_until(*stream_, asio::dynamic_buffer(input_), '\n',
                             [&](const boost::system::error_code& ec, size_t got) {
                               result = ec;
                               n = got;
                             });
      Run();
      if (result) throw boost::system::system_error(result);
      // n counts up to and including the LF, so n - 1 drops it, and erase removes exactly the line
      // consumed.
      replies.push_back(input_.substr(0, n - 1));
      input_.erase(0, n);
    }
    return replies;
  }

 private:
  void Run() {
    // restart is needed because the previous run_for ran out of work and left the context stopped.
    io_.restart();
    io_.run_for(std::chrono::seconds(20));
    // A context that is not stopped after 20 s still holds a pending operation; closing the socket
    // ends it, and the extra second lets its handler run before the locals it writes go out of
    // scope.
    if (!io_.stopped()) {
      boost::system::error_code ignored;
      stream_->next_layer().close(ignored);
      io_.run_for(std::chrono::seconds(1));
    }
  }

  // Declared before stream_, so io_ and ctx_ outlive the stream, which is destroyed first.
  asio::io_context io_;
  ssl::context ctx_;
  std::optional<ssl::stream<tcp::socket>> stream_;
  std::string input_;
};

class TlsTest : public ServerFixture {
 protected:
  void SetUp() override {
    cert_ = certs_.Make("server", "IP:127.0.0.1");
    // This replaces the fixture's SetUp, so the only server started by the fixture speaks TLS.
    StartServer(TlsOptions());
  }
  transport::ServerOptions TlsOptions() {
    transport::ServerOptions o;
    o.certificate = cert_.certificate;
    o.private_key = cert_.private_key;
    return o;
  }
  TlsLineClient Client() { return TlsLineClient(port(), cert_.certificate); }

  testing_support::Certificates certs_;
  testing_support::Certificate cert_;
};

TEST_F(TlsTest, RepliesInsideTheTunnelAreTheBytesOfThePlainFace) {
  // A second server with default options answers in plain text and gives the expected bytes.
  transport::RpcServer plain({}, MakeFactory(std::make_shared<Probe>()));
  plain.Start();
  struct Case {
    const char* name;
    std::string bytes;
    size_t lines;
  };
  const std::vector<Case> cases = {
      {"echo", Request("1", "echo", R"({"a":[1,"\u00e9",null]})") + "\n", 1},
      {"error reply", Request("2", "fail", R"({"code":-32602,"message":"m"})") + "\n", 1},
      {"unreadable line", "{\"jsonrpc\":\n", 1},
      // Streamed past the 1 MiB that is sent at once, in many TLS records.
      {"streamed result", Request("3", "big", R"({"items":3000,"size":1000})") + "\n", 1},
      {"two lines in one write", Request("4", "counter") + "\n" + Request("5", "counter") + "\n",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses new connections on both servers, so "counter" starts at 1 on both, and an
    // unreadable line cannot affect the next case.
    LineClient plain_client(plain.Port());
    // The plain request goes out first, and its reply waits in the socket until it is read below.
    ASSERT_TRUE(plain_client.Send(c.bytes));
    TlsLineClient tls_client = Client();
    // The TLS exchange reads c.lines replies, so both two-line cases are compared line by line.
    std::vector<std::string> tls_replies = tls_client.Exchange(c.bytes, c.lines);
    for (size_t i = 0; i < c.lines; ++i) {
      auto expected = plain_client.ReadLine();
      ASSERT_TRUE(expected);
      EXPECT_EQ(tls_replies[i], *expected);
    }
  }
}

TEST_F(TlsTest, APeerWithoutAHandshakeGetsNoAnswerAndTheServerServesOn) {
  // A 300 ms handshake limit keeps each case short; ClosedWithin allows 10 s.
  StartServer([&] {
    auto o = TlsOptions();
    o.handshake_timeout = std::chrono::milliseconds(300);
    return o;
  }());
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"plain request line", Request("1", "echo") + "\n"},
      {"nothing at all", ""},
      {"half a client hello", std::string("\x16\x03\x01\x02\x00\x01", 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineClient peer(port());
    // The "nothing at all" case sends no bytes, so the server must end a silent peer on its own
    // timer.
    if (!c.bytes.empty()) {
      ASSERT_TRUE(peer.Send(c.bytes));
    }
    EXPECT_TRUE(peer.ClosedWithin(std::chrono::seconds(10)));
    EXPECT_EQ(peer.Pending().find("jsonrpc"), std::string::npos) << peer.Pending();
    // `created` stays 0 through every case, since a handler is made only after a completed
    // handshake.
    EXPECT_EQ(probe_->created.load(), 0) << "no session for a connection without TLS";
    EXPECT_TRUE(WaitUntil([&] { return server_->SessionCount() == 0; }));
  }
  // After all the refused peers, a real TLS client gets a fresh session whose first "counter" call
  // returns 1.
  EXPECT_EQ(Client().Exchange(Request("9", "counter") + "\n"),
            std::vector<std::string>{R"({"jsonrpc":"2.0","id":9,"result":1})"});
}

TEST_F(TlsTest, OnlyTls12AndLaterAreSpoken) {
  struct Case {
    int max_version;
    bool accepted;
  };
  // Capping at TLS 1.0 or 1.1 must make the handshake fail; capping at 1.2 or 1.3 must succeed.
  for (const auto& c : std::vector<Case>{{TLS1_VERSION, false},
                                         {TLS1_1_VERSION, false},
                                         {TLS1_2_VERSION, true},
                                         {TLS1_3_VERSION, true}}) {
    SCOPED_TRACE(c.max_version);
    if (c.accepted) {
      // An accepted version must also carry a request and its reply through the tunnel.
      TlsLineClient client(port(), cert_.certificate, c.max_version);
      EXPECT_EQ(client.Exchange(Request("1", "echo", R"({"a":1})") + "\n").front(),
                R"({"jsonrpc":"2.0","id":1,"result":{"a":1}})");
    } else {
      // The throw comes from the constructor, where the handshake runs.
      EXPECT_THROW(TlsLineClient(port(), cert_.certificate, c.max_version),
                   boost::system::system_error);
    }
  }
}

TEST_F(TlsTest, FilesThatCannotServeAreRefusedWhenTheServerIsMade) {
  // A second valid pair, whose key does not belong to cert_.
  auto other = certs_.Make("other", "IP:127.0.0.1");
  struct Case {
    const char* name;
    std::string certificate, private_key;
  };
  const std::vector<Case> cases = {
      {"missing certificate", certs_.folder + "/none.crt", cert_.private_key},
      {"missing key", cert_.certificate, certs_.folder + "/none.key"},
      {"key of another certificate", cert_.certificate, other.private_key},
      {"key given as certificate", cert_.private_key, cert_.private_key},
      {"certificate without key", cert_.certificate, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transport::ServerOptions o;
    // No server is started: each bad pair must be refused by the constructor itself.
    o.port = 0;
    o.certificate = c.certificate;
    o.private_key = c.private_key;
    // A key file given as the certificate and an empty key path are refused in the same way.
    EXPECT_THROW(transport::RpcServer(o, MakeFactory(probe_)), std::runtime_error);
  }
}

}  // namespace
}  // namespace transport_test
