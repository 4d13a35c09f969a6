// Sessions against the database host and the database server: the reachability check before
// each new session, and the remote path through the Firebird server.
#include "tests/infra/InfraSupport.h"
#include "tests/server/ServerFixture.h"

using namespace testing_support;

namespace {

// The server is given the test host's address, so whether a session can begin follows
// SetAnswering. A session opened while the host is silent fails with code -32000 and writes the
// logged line. The session opened before keeps reading, and one opened after the host answers
// again reads the single inserted row.
TEST(HostCheck, ASilentHostFailsNewSessionsOnlyAndTheyWorkOnceItAnswers) {
  std::unique_ptr<infra_test::TestHost> host;
  try {
    host = std::make_unique<infra_test::TestHost>(infra_test::TestHost::Options{});
  } catch (const infra_test::TestHost::Unavailable& e) {
    // GTEST_SKIP returns from the test body, so host is never used while null below.
    GTEST_SKIP() << "no network namespaces here: " << e.what();
  }
  TestDatabase db;
  db.Run("insert into cad_matriz (DESCRICAO) values ('m')");
  TestServer server(db, host->HostAddress());
  const std::string args = "{\"ProviderName\":\"DS_ProviderMatriz\"}";

  RpcClient before(server.Port());
  EXPECT_EQ(before.Result("TProviderMatriz.AS_GetRecords", args)["RecsOut"].GetInt(), 1);

  host->SetAnswering(false);
  RpcClient during(server.Port());
  try {
    during.Result("TProviderMatriz.AS_GetRecords", args);
    // Reaching this line means the silent host did not stop the read.
    FAIL() << "a session whose host check failed read rows";
  } catch (const RpcFailure& e) {
    EXPECT_EQ(e.code, -32000);
    EXPECT_NE(std::string(e.what()).find("Connection is not defined"), std::string::npos)
        << e.what();
  }
  EXPECT_NE(server.LogText().find("Erro: IP=> " + host->HostAddress() +
                                  " é Inválido. O Sistema não conseguiu conexão com o banco de "
                                  "dados. Verificar configurações!\r\n"),
            std::string::npos)
      << server.LogText();
  // The session that was bound keeps its connection; the failed one stays unbound.
  EXPECT_EQ(before.Result("TProviderMatriz.AS_GetRecords", args)["RecsOut"].GetInt(), 1);
  // The failed client is not bound again on a later call; it keeps failing even though nothing
  // about the host changed since the check.
  EXPECT_THROW(during.Result("TProviderMatriz.AS_GetRecords", args), RpcFailure);

  host->SetAnswering(true);
  RpcClient after(server.Port());
  EXPECT_EQ(after.Result("TProviderMatriz.AS_GetRecords", args)["RecsOut"].GetInt(), 1);
}

TEST(RemotePath, ReadsAndAppliesThroughTheFirebirdServer) {
  // Mode::Server is what the two TCPv4 attachments checked at the end rely on.
  TestDatabase db(TestDatabase::Mode::Server);
  TestServer server(db);
  RpcClient c(server.Port());
  auto applied = c.Result(
      "TProviderUsuario.AS_ApplyUpdates",
      "{\"ProviderName\":\"DS_ProviderUsuario\",\"MaxErrors\":0,\"Delta\":{\"Rows\":["
      "{\"Kind\":\"insert\",\"New\":{\"USUARIO\":\"joão\",\"SENHA\":\"s\",\"NOME COMPLETO\":"
      "\"João Simões\"}}]}}");
  EXPECT_EQ(applied["ErrorCount"].GetInt(), 0);
  auto r = c.Result("TProviderLogin.AS_GetRecords",
                    "{\"ProviderName\":\"DS_ProviderLogin\",\"Params\":[{\"Name\":\"USUARIO\","
                    "\"Value\":\"joão\"},{\"Name\":\"SENHA\",\"Value\":\"s\"}]}");
  // The login query returns the inserted row with its non-ASCII text unchanged after the trip
  // through the server; the column the insert left out reads as <null>.
  EXPECT_EQ(RowsOf(r),
            (std::vector<std::vector<std::string>>{{"1", "joão", "s", "João Simões", "<null>"}}));
  // The session's two modules hold one attachment each, both through the server.
  EXPECT_EQ(db.Lines("select mon$remote_protocol from mon$attachments "
                     "where mon$attachment_id <> current_connection and mon$remote_protocol "
                     "is not null"),
            (std::vector<std::string>{"TCPv4", "TCPv4"}));
}

}  // namespace
