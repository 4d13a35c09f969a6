// [TCP] TLS=1: the whole server's TCP face under TLS reads what it reads plain, and a
// configuration that cannot give it a certificate stops the server at start, saying why.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "client/Client.h"
#include "service/ServerContainerUnit.h"
#include "tests/support/Certificates.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestServer.h"

namespace testing_support {
namespace {

class TcpTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db.Run(
        {"insert into cad_usuario (USUARIO, SENHA, FUNCAO) values ('ana', 's1', 'Anal\xC3\xADst')",
         "insert into cad_usuario (USUARIO, SENHA, FUNCAO) values ('bia', 's2', null)"});
    tcp = certs.Make("tcp", "IP:127.0.0.1");
    web = certs.Make("web", "IP:127.0.0.1");
  }
  void Start(const std::string& extra) {
    server.reset();
    server = std::make_unique<TestServer>(
        ServerConfig{db.AttachString(), db.User(), db.Password(), "127.0.0.1", extra});
  }
  // A free query's rows and their description, as the JSON text the client received.
  std::string Read(const orvalis::TlsOptions& tls) {
    orvalis::Client client("127.0.0.1", server->Port(), tls);
    auto names = client.GetProviderNames("TProviderPesquisaGlobal");
    EXPECT_EQ(names.size(), 1u);
    auto result = client.GetRecords("TProviderPesquisaGlobal", names.at(0), {}, -1, {"MetaData"},
                                    "select USUARIO, FUNCAO from cad_usuario order by USUARIO");
    rapidjson::StringBuffer b;
    rapidjson::Writer<rapidjson::StringBuffer> w(b);
    result.Accept(w);
    return b.GetString();
  }
  static std::string Files(const Certificate& c) {
    return "Certificate=" + c.certificate + "\nPrivateKey=" + c.private_key + "\n";
  }

  TestDatabase db;
  Certificates certs;
  Certificate tcp, web;
  std::unique_ptr<TestServer> server;
};

TEST_F(TcpTlsTest, UnderTlsTheFaceReadsWhatItReadsPlainWithTheCertificateItIsGiven) {
  Start("");
  const std::string plain = Read({});
  ASSERT_NE(plain.find("Anal\xC3\xADst"), std::string::npos) << plain;

  const std::string web_face = "[WEB]\nPort=0\n" + Files(web);
  struct Case {
    const char* name;
    std::string extra;
    orvalis::TlsOptions tls;
  };
  const std::vector<Case> cases = {
      {"the web face's certificate", "[TCP]\nTLS=1\n" + web_face, {true, web.certificate}},
      {"its own before the web face's",
       "[TCP]\nTLS=1\n" + Files(tcp) + web_face,
       {true, tcp.certificate}},
      {"TLS=0 stays plain", "[TCP]\nTLS=0\n" + web_face, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.extra);
    ASSERT_TRUE(server->Module().DSServer.Started()) << server->LogText();
    EXPECT_EQ(Read(c.tls), plain);
    const bool tls = c.tls.enabled;
    EXPECT_EQ(server->LogText().find("Servidor TCP com TLS na porta " +
                                     std::to_string(server->Port())) != std::string::npos,
              tls)
        << server->LogText();
    if (tls) {
      // A client that does not speak TLS gets no answer, and the face serves on.
      EXPECT_THROW(Read({}), std::runtime_error);
      EXPECT_EQ(Read(c.tls), plain);
    }
  }
}

// A client of the other kind neither hangs nor gets a riddle: a TLS client on a plain port waits
// for a handshake the port reads as the start of a line, a plain client on a TLS port is dropped.
TEST_F(TcpTlsTest, AClientOfTheOtherKindIsToldSoWithinItsBound) {
  const std::string tls_face = "[TCP]\nTLS=1\n" + Files(tcp);
  const std::chrono::milliseconds bound(2000);
  struct Case {
    const char* name;
    std::string extra;
    orvalis::TlsOptions wrong, right;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"TLS on a plain port",
       "",
       {true, tcp.certificate, true, bound},
       {},
       ": the port may be plain TCP, not TLS"},
      {"plain on a TLS port", tls_face, {}, {true, tcp.certificate}, ": the port may expect TLS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.extra);
    ASSERT_TRUE(server->Module().DSServer.Started()) << server->LogText();
    const auto begun = std::chrono::steady_clock::now();
    try {
      Read(c.wrong);
      ADD_FAILURE() << "read through a client of the other kind";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("127.0.0.1:" + std::to_string(server->Port()) + ": "), std::string::npos)
          << what;
      EXPECT_NE(what.find(c.said), std::string::npos) << what;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begun, bound + std::chrono::seconds(3));
    // The face serves on.
    EXPECT_NE(Read(c.right).find("Anal\xC3\xADst"), std::string::npos);
  }
}

TEST_F(TcpTlsTest, TlsWithoutAUsableCertificateRefusesToStart) {
  struct Case {
    const char* name;
    std::string extra;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"no certificate anywhere", "[TCP]\nTLS=1\n",
       "Erro: [TCP] TLS=1 without a certificate: set Certificate and PrivateKey in [TCP] or "
       "[WEB]"},
      {"not 0 or 1", "[TCP]\nTLS=sim\n", "Erro: [TCP] TLS \"sim\" is not 0 or 1"},
      {"a certificate without its key", "[TCP]\nTLS=1\nCertificate=" + tcp.certificate + "\n",
       "Erro: [TCP] needs both Certificate and PrivateKey for TLS"},
      {"a file that is not there",
       "[TCP]\nTLS=1\nCertificate=" + certs.folder + "/none.crt\nPrivateKey=" + tcp.private_key +
           "\n",
       "Erro: TLS certificate " + certs.folder + "/none.crt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.extra);
    EXPECT_FALSE(server->Module().DSServer.Started());
    EXPECT_NE(server->LogText().find(c.logged), std::string::npos) << server->LogText();
  }
}

}  // namespace
}  // namespace testing_support
