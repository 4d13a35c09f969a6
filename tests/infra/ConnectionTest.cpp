/*
 * Tests the connection manager, its factory and the query helper against embedded and server
 * databases, reading configuration from a temporary server folder. IdConnection first checks that
 * the configured host's echo reply matches its text. It then opens a connection with eight
 * parameter lines and keeps it at the next index of its list. Failures are written to the log and
 * surface as EAbort. GetConnection and Disconnected index that list, while Connection opens one
 * outside it with no check. The query helper holds a connection of its own and applies pending
 * parameters once.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "model/Abort.h"
#include "model/connection/Connection.Factory.h"
#include "model/connection/Connection.FireDac.h"
#include "model/connection/Connection.Query.FireDac.h"
#include "platform/datasnap/FieldSettings.h"
#include "platform/firebird/Connection.h"
#include "platform/firebird/Error.h"
#include "platform/firebird/Query.h"
#include "tests/infra/InfraSupport.h"
#include "tests/support/TestDatabase.h"

namespace {

using infra_test::Elapsed;
using infra_test::ServerFolder;
using infra_test::TestHost;
using testing_support::TestDatabase;

// The log line for a host that fails the check is "Erro: IP=> ", the host text, then this tail.
const std::string kUnreachable =
    " é Inválido. O Sistema não conseguiu conexão com o banco de dados. Verificar configurações!";

std::string HostLine(const std::string& host) { return "Erro: IP=> " + host + kUnreachable; }

// What the database client says when it opens these parameters itself.
std::string OpenError(const std::vector<std::string>& params) {
  fb::Connection c;
  c.Params() = params;
  try {
    c.Open();
  } catch (const fb::Error& e) {
    return e.what();
  }
  return "(it opened)";
}

// The eight lines the manager gives each connection, in this order, ending with the code page.
std::vector<std::string> Lines(const ServerFolder::Config& c) {
  return {"DriverID=FB",
          "Database=" + c.database,
          "user_name=" + c.user,
          "password=" + c.password,
          "Protocolo=" + c.protocol,
          "hostname=" + c.host,
          "port=" + c.port,
          "CharacterSet=win1252"};
}

// Attachments to the database other than the one asking.
int OtherAttachments(const TestDatabase& db) {
  // Counts user attachments other than the test database's own query connection, showing how many
  // connections the code under test holds open.
  return std::stoi(
      db.Lines("select count(*) from mon$attachments where mon$attachment_id <> current_connection "
               "and mon$system_flag = 0")[0]);
}

std::string ScalarText(fb::Query& q) {
  // Reads the next row's first column. A missing row, a null and any type other than text or whole
  // number become marker strings.
  if (!q.Next()) return "(no row)";
  fb::Value v = q.Get(0);
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  return fb::IsNull(v) ? "(null)" : "(other)";
}

bool ServerListening() {
  // A TCP connect to loopback port 3050 stands for "the server is listening".
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(3050);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_.StartUtf8Log(); }

  // Configuration for a local database file through the embedded engine.
  ServerFolder::Config Local(const std::string& database, const std::string& host) {
    // Loopback passes the host check. The database path decides whether the open then succeeds.
    return {database, "SYSDBA", "masterkey", "TCPIP", host, "3050"};
  }
  std::vector<std::string> Log() { return folder_.LogMessages(); }

  ServerFolder folder_;
};

// The first index is 0, the connection is open with exactly the eight lines, and nothing is
// logged.
TEST_F(ConnectionTest, LoopbackHostPassesAndTheConnectionOpensWithTheEightLines) {
  TestDatabase db;
  auto config = Local(db.File(), "127.0.0.1");
  folder_.WriteConfig(config);
  auto manager = TModelConnectionFireDac::New();
  ASSERT_EQ(manager->IdConnection(), 0);
  auto connection = manager->GetConnection(0);
  ASSERT_NE(connection, nullptr);
  EXPECT_TRUE(connection->Connected());
  EXPECT_EQ(connection->Params(), Lines(config));
  EXPECT_EQ(db.Lines("select count(*) from cad_clientes"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(Log(), std::vector<std::string>{});
}

TEST_F(ConnectionTest, HostThatIsNotTheRepliesAddressFails) {
  // Each of these reaches 127.0.0.1, whose reply never equals the configured text.
  for (const std::string host : {"localhost", "127.000.000.001", "2130706433"}) {
    // Restarting the log each time lets every host expect a single line.
    folder_.StartUtf8Log();
    // The database path is never tried: only the host line is logged.
    folder_.WriteConfig(Local("/nonexistent.fdb", host));
    auto manager = TModelConnectionFireDac::New();
    EXPECT_THROW(manager->IdConnection(), EAbort) << host;
    EXPECT_EQ(Log(), std::vector<std::string>{HostLine(host)}) << host;
    // No list was made: no index exists, and Disconnected has nothing to do.
    EXPECT_THROW(manager->GetConnection(0), std::out_of_range) << host;
    EXPECT_EQ(manager->Disconnected(0), manager) << host;
  }
}

// With no file the host is empty, so the line has two spaces after "IP=>".
TEST_F(ConnectionTest, MissingConfigurationFailsWithAnEmptyHost) {
  auto manager = TModelConnectionFireDac::New();
  EXPECT_THROW(manager->IdConnection(), EAbort);
  EXPECT_EQ(Log(), std::vector<std::string>{"Erro: IP=>  é Inválido. O Sistema não conseguiu "
                                            "conexão com o banco de dados. Verificar "
                                            "configurações!"});
}

// Rewriting the file after New does not change this manager, which still passes. A new manager
// reads "localhost" and fails.
TEST_F(ConnectionTest, ConfigurationIsReadOnceWhenTheManagerIsMade) {
  TestDatabase db;
  folder_.WriteConfig(Local(db.File(), "127.0.0.1"));
  auto manager = TModelConnectionFireDac::New();
  folder_.WriteConfig(Local(db.File(), "localhost"));
  EXPECT_EQ(manager->IdConnection(), 0);
  EXPECT_THROW(TModelConnectionFireDac::New()->IdConnection(), EAbort);
  EXPECT_EQ(Log(), std::vector<std::string>{HostLine("localhost")});
}

// A failed open still takes a slot. Two failures leave disconnected connections at 0 and 1, each
// with the configured lines, and index 2 still does not exist.
TEST_F(ConnectionTest, FailedOpenIsLoggedWithTheDatabaseMessageAndKeepsItsSlot) {
  auto config = Local(folder_.File("missing.fdb"), "127.0.0.1");
  folder_.WriteConfig(config);
  const std::string message = OpenError(Lines(config));
  ASSERT_NE(message, "(it opened)");

  auto manager = TModelConnectionFireDac::New();
  EXPECT_THROW(manager->IdConnection(), EAbort);
  EXPECT_THROW(manager->IdConnection(), EAbort);
  EXPECT_EQ(Log(), (std::vector<std::string>{"Erro: " + message, "Erro: " + message}));
  for (int index : {0, 1}) {
    auto kept = manager->GetConnection(index);
    ASSERT_NE(kept, nullptr) << index;
    EXPECT_FALSE(kept->Connected()) << index;
    EXPECT_EQ(kept->Params(), Lines(config)) << index;
  }
  EXPECT_THROW(manager->GetConnection(2), std::out_of_range);
}

// Disconnected closes the connection and leaves a null in its slot. Other slots keep theirs, a
// repeat does nothing, and indexes keep counting up.
TEST_F(ConnectionTest, IndexesCountUpAndReleasedSlotsStay) {
  TestDatabase db;
  folder_.WriteConfig(Local(db.File(), "127.0.0.1"));
  auto manager = TModelConnectionFireDac::New();
  ASSERT_EQ(OtherAttachments(db), 0);
  EXPECT_EQ(manager->IdConnection(), 0);
  EXPECT_EQ(manager->IdConnection(), 1);
  EXPECT_EQ(OtherAttachments(db), 2);
  auto second = manager->GetConnection(1);

  EXPECT_EQ(manager->Disconnected(0), manager);
  EXPECT_EQ(OtherAttachments(db), 1);
  EXPECT_EQ(manager->GetConnection(0), nullptr);
  EXPECT_EQ(manager->GetConnection(1), second);
  EXPECT_TRUE(second->Connected());
  EXPECT_EQ(manager->Disconnected(0), manager);  // the second time does nothing
  EXPECT_EQ(manager->IdConnection(), 2);         // an index is never given out twice

  // Releasing the manager releases the connections it still holds.
  second.reset();
  manager.reset();
  EXPECT_EQ(OtherAttachments(db), 0);
}

TEST_F(ConnectionTest, IndexOutsideTheListIsOutOfRange) {
  TestDatabase db;
  folder_.WriteConfig(Local(db.File(), "127.0.0.1"));
  auto manager = TModelConnectionFireDac::New();
  // Before any connection: GetConnection has no list to look in, Disconnected nothing to do.
  for (int index : {-1, 0, 5}) {
    EXPECT_THROW(manager->GetConnection(index), std::out_of_range) << index;
    EXPECT_EQ(manager->Disconnected(index), manager) << index;
  }
  // Once a list exists, a bad index makes both calls throw with this exact message; before that,
  // Disconnected ignored them.
  ASSERT_EQ(manager->IdConnection(), 0);
  for (int index : {-1, 1, 100}) {
    try {
      manager->GetConnection(index);
      ADD_FAILURE() << "GetConnection " << index;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "Argument out of range");
    }
    try {
      manager->Disconnected(index);
      ADD_FAILURE() << "Disconnected " << index;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "Argument out of range");
    }
  }
}

// Connection skips the host check and the list. A failed open is still logged with the client's
// message and raised as EAbort.
TEST_F(ConnectionTest, SingleConnectionMakesNoReachabilityCheck) {
  TestDatabase db;
  auto config = Local(db.File(), "localhost");  // would fail the check
  folder_.WriteConfig(config);
  auto manager = TModelConnectionFireDac::New();
  auto connection = manager->Connection();
  ASSERT_NE(connection, nullptr);
  EXPECT_TRUE(connection->Connected());
  EXPECT_EQ(connection->Params(), Lines(config));
  EXPECT_THROW(manager->GetConnection(0), std::out_of_range);  // not one of the list's
  EXPECT_EQ(Log(), std::vector<std::string>{});

  folder_.WriteConfig(Local(folder_.File("missing.fdb"), "localhost"));
  const std::string message = OpenError(Lines(Local(folder_.File("missing.fdb"), "localhost")));
  EXPECT_THROW(TModelConnectionFireDac::New()->Connection(), EAbort);
  EXPECT_EQ(Log(), std::vector<std::string>{"Erro: " + message});
}

TEST_F(ConnectionTest, SilentHostFailsWithinTheEchoTimeout) {
  INFRA_TEST_HOST(host, TestHost::Options{.answer_echo = false});
  folder_.WriteConfig(Local("/nonexistent.fdb", host->HostAddress()));
  auto manager = TModelConnectionFireDac::New();
  // The check must give up after about half a second, measured between 495 and 700 ms.
  double ms = Elapsed([&] { EXPECT_THROW(manager->IdConnection(), EAbort); });
  EXPECT_GE(ms, 495);
  EXPECT_LT(ms, 700);
  EXPECT_EQ(Log(), std::vector<std::string>{HostLine(host->HostAddress())});
  EXPECT_THROW(manager->GetConnection(0), std::out_of_range);
}

// A resolution failure comes out as std::runtime_error and must pass through without becoming
// EAbort or being logged. No list is made.
TEST_F(ConnectionTest, EchoThatCannotBeSentIsNeitherCaughtNorLogged) {
  INFRA_TEST_HOST(host, TestHost::Options{});
  // Inside the namespace no name server can be reached: the name cannot be resolved.
  folder_.WriteConfig(Local("/nonexistent.fdb", "no-such-host.invalid"));
  auto manager = TModelConnectionFireDac::New();
  host->RunInside([&] {
    try {
      manager->IdConnection();
      ADD_FAILURE() << "no error";
    } catch (const EAbort&) {
      ADD_FAILURE() << "the echo's error became the silent abort";
    } catch (const std::runtime_error&) {
    }
  });
  EXPECT_EQ(Log(), std::vector<std::string>{});
  EXPECT_THROW(manager->GetConnection(0), std::out_of_range);
}

// A database on the Firebird server, reached through its attach string over loopback. The
// file must belong to the server's user, in a folder it can enter.
class ServerDatabase {
 public:
  // The folder goes to the server's user so the server can create the file, which the project's
  // script then creates through the server.
  ServerDatabase() {
    testing_support::Shell("chown firebird:firebird " + dir_.path + " && chmod 755 " + dir_.path);
    file_ = dir_.path + "/remote.fdb";
    testing_support::Shell(testing_support::SourceDir() + "/db/create-database --server " + file_);
  }
  std::string AttachString() const { return "127.0.0.1:" + file_; }

 private:
  testing_support::TempDir dir_;
  std::string file_;
};

// The remote protocol read back from the server must be TCPv4, so the attach string alone took the
// connection over the network. A wrong password is then logged, and it still leaves a disconnected
// slot.
TEST_F(ConnectionTest, RemoteDatabaseIsReachedByItsAttachStringAlone) {
  ASSERT_TRUE(ServerListening())
      << "The Firebird server is not running on 127.0.0.1:3050. Start it with "
         "/etc/init.d/firebird3.0 start";
  ServerDatabase db;
  // Protocol and Port name nothing the client reads; HostName only has to answer the echo.
  ServerFolder::Config config{db.AttachString(), "SYSDBA",    testing_support::ServerPassword(),
                              "Local",           "127.0.0.1", "1"};
  folder_.WriteConfig(config);
  auto manager = TModelConnectionFireDac::New();
  ASSERT_EQ(manager->IdConnection(), 0);
  fb::Query q;
  q.SetConnection(manager->GetConnection(0).get());
  q.SetText(
      "select trim(mon$remote_protocol) from mon$attachments "
      "where mon$attachment_id = current_connection");
  q.Open();
  EXPECT_EQ(ScalarText(q), "TCPv4");
  q.Close();

  config.password = "wrong";
  folder_.WriteConfig(config);
  const std::string message = OpenError(Lines(config));
  auto refused = TModelConnectionFireDac::New();
  EXPECT_THROW(refused->IdConnection(), EAbort);
  EXPECT_EQ(Log(), std::vector<std::string>{"Erro: " + message});
  ASSERT_NE(refused->GetConnection(0), nullptr);
  EXPECT_FALSE(refused->GetConnection(0)->Connected());
}

// The factory caches one manager and one helper, and making the manager opens nothing. The
// helper's single attachment comes from a manager of its own, so the factory's manager has no
// index 0. A new factory makes a new manager.
TEST_F(ConnectionTest, FactoryMakesOneManagerAndTheHelperItsOwn) {
  TestDatabase db;
  folder_.WriteConfig(Local(db.File(), "127.0.0.1"));
  auto factory = TModelConectionFactory::New();
  auto manager = factory->Connection();
  EXPECT_EQ(factory->Connection(), manager);
  EXPECT_EQ(OtherAttachments(db), 0);  // a manager opens nothing by itself

  auto query = factory->Query();
  EXPECT_EQ(factory->Query(), query);
  EXPECT_EQ(OtherAttachments(db), 1);
  EXPECT_THROW(manager->GetConnection(0), std::out_of_range);  // not the helper's manager
  EXPECT_NE(TModelConectionFactory::New()->Connection(), manager);
}

class QueryHelperTest : public ConnectionTest {
 protected:
  // Every helper test starts from a loopback configuration for its own fresh database.
  void SetUp() override {
    ConnectionTest::SetUp();
    folder_.WriteConfig(Local(db_.File(), "127.0.0.1"));
  }
  TestDatabase db_;
};

// Pending name and value pairs are applied by the next execute or open, matching marker names
// regardless of case ("cnpj" fills :CNPJ).
TEST_F(QueryHelperTest, ParamsApplyOnceThenAreForgotten) {
  auto q = TModelQueryFireDac::New();
  q->Params("NOME", "Águas Claras Ltda")
      ->Params("CNPJ", "12.345.678/0001-90")
      ->ExecuteSql("insert into cad_clientes (NOME_DO_CLIENTE, CNPJ) values (:NOME, :CNPJ)");
  EXPECT_FALSE(q->DataSet()->Active());  // executing opens nothing

  q->Params("cnpj", "12.345.678/0001-90")
      ->OpenSql("select NOME_DO_CLIENTE from cad_clientes where CNPJ = :CNPJ");
  ASSERT_TRUE(q->DataSet()->Active());
  EXPECT_EQ(ScalarText(*q->DataSet()), "Águas Claras Ltda");
  // Had the pair stayed, this text (which has no CNPJ) would fail.
  q->OpenSql("select count(*) from cad_clientes");
  EXPECT_EQ(ScalarText(*q->DataSet()), "1");
}

// Neither the unknown parameter nor the syntax error consumes the pending pair, so the third run
// still gets LIMITE = 5.
TEST_F(QueryHelperTest, FailedRunKeepsThePendingParams) {
  auto q = TModelQueryFireDac::New();
  q->Params("LIMITE", "5");
  try {
    q->OpenSql("select count(*) from cad_clientes");
    ADD_FAILURE() << "no error";
  } catch (const fb::Error& e) {
    EXPECT_STREQ(e.what(), "Parameter 'LIMITE' not found");
  }
  EXPECT_THROW(q->ExecuteSql("select from"), fb::Error);
  q->OpenSql("select cast(:limite as integer) from rdb$database");
  EXPECT_EQ(ScalarText(*q->DataSet()), "5");
  EXPECT_EQ(Log(), std::vector<std::string>{});  // query errors are the caller's, unlogged
}

// A repeated name throws std::invalid_argument, and the first value stays pending.
TEST_F(QueryHelperTest, SameParamTwiceFailsAndKeepsTheFirstValue) {
  auto q = TModelQueryFireDac::New();
  q->Params("ID", "1");
  EXPECT_THROW(q->Params("ID", "2"), std::invalid_argument);
  q->OpenSql("select cast(:ID as integer) from rdb$database");
  EXPECT_EQ(ScalarText(*q->DataSet()), "1");
}

// OpenTable runs "select * from" plus the name and leaves pending parameters for the next
// statement.
TEST_F(QueryHelperTest, OpenTableSelectsEveryRowAndLeavesParamsPending) {
  db_.Run(std::vector<std::string>{"insert into cad_clientes (NOME_DO_CLIENTE) values ('a')",
                                   "insert into cad_clientes (NOME_DO_CLIENTE) values ('b')"});
  auto q = TModelQueryFireDac::New();
  q->Params("X", "7");
  EXPECT_EQ(q->OpenTable("cad_clientes"), q);
  EXPECT_EQ(q->DataSet()->Text(), "select * from cad_clientes");
  int rows = 0;
  while (q->DataSet()->Next()) ++rows;
  EXPECT_EQ(rows, 2);
  q->OpenSql("select cast(:X as integer) from rdb$database");
  EXPECT_EQ(ScalarText(*q->DataSet()), "7");
}

// Only CODIGO is marked: auto-increment, read-only, not required, and flagged for where, key and
// hidden. Reopening brings fresh unmarked fields. A result without CODIGO makes the call throw.
TEST_F(QueryHelperTest, SetConfigCodigoMarksTheGeneratedKey) {
  auto q = TModelQueryFireDac::New();
  q->OpenTable("cad_clientes")->SetConfigCodigo();
  bool found = false;
  for (const datasnap::ProviderField& f : q->DataSet()->ProviderFields()) {
    if (f.name == "CODIGO") {
      found = true;
      EXPECT_TRUE(f.auto_inc);
      EXPECT_TRUE(f.read_only);
      EXPECT_FALSE(f.required);
      EXPECT_EQ(f.flags, unsigned{datasnap::pfInWhere | datasnap::pfInKey | datasnap::pfHidden});
    } else {
      EXPECT_FALSE(f.auto_inc) << f.name;
      EXPECT_FALSE(f.flags & datasnap::pfHidden) << f.name;
    }
  }
  EXPECT_TRUE(found);
  // Opened again, the table's fields are its own: the marks went with the fields they were on.
  q->OpenTable("cad_clientes");
  for (const datasnap::ProviderField& f : q->DataSet()->ProviderFields())
    EXPECT_FALSE(f.flags & datasnap::pfHidden) << f.name;
  q->OpenSql("select 1 as UM from rdb$database");
  EXPECT_THROW(q->SetConfigCodigo(), fb::Error);
}

// The helper's one attachment ends with the helper, even with its cursor still open.
TEST_F(QueryHelperTest, HelperHoldsOneConnectionForItsLife) {
  auto q = TModelQueryFireDac::New();
  EXPECT_EQ(OtherAttachments(db_), 1);
  q->OpenTable("cad_clientes");  // an open cursor does not stop the release
  q.reset();
  EXPECT_EQ(OtherAttachments(db_), 0);
}

// Both paths go through the same host check, so each logs one host line and throws EAbort.
TEST_F(QueryHelperTest, CreationFailsAsTheManagerDoes) {
  folder_.WriteConfig(Local(db_.File(), "localhost"));
  EXPECT_THROW(TModelQueryFireDac::New(), EAbort);
  auto factory = TModelConectionFactory::New();
  EXPECT_THROW(factory->Query(), EAbort);
  EXPECT_EQ(Log(), (std::vector<std::string>{HostLine("localhost"), HostLine("localhost")}));
}

}  // namespace
