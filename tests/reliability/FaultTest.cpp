// Faults around the server: the database server going down, clients and the process going away in
// the middle of a change set, a log that cannot be written, a database host that stops answering.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "tests/infra/InfraSupport.h"
#include "tests/reliability/Reliability.h"
#include "tests/support/RpcClient.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestServer.h"

using namespace testing_support;
using namespace reliability;
namespace fs = std::filesystem;

namespace {

const std::string kReadMatriz = "{\"ProviderName\":\"DS_ProviderMatriz\"}";

// A change set of `rows` inserts into cad_matriz, as one request line.
std::string BigInsert(int rows, const std::string& tag, int id = 1) {
  std::string delta;
  delta.reserve(static_cast<size_t>(rows) * 60);
  for (int i = 0; i < rows; ++i) {
    if (i) delta += ',';
    delta +=
        "{\"Kind\":\"insert\",\"New\":{\"DESCRICAO\":\"" + tag + "-" + std::to_string(i) + "\"}}";
  }
  return RequestLine(
      id, "TProviderMatriz.AS_ApplyUpdates",
      "{\"ProviderName\":\"DS_ProviderMatriz\",\"Delta\":{\"Rows\":[" + delta + "]}}");
}

int64_t CountTagged(const TestDatabase& db, const std::string& tag) {
  return std::stoll(
      db.Lines("select count(*) from cad_matriz where DESCRICAO starting with '" + tag + "-'")[0]);
}

void SeedMatrices(const TestDatabase& db, int n) {
  db.Run("execute block as declare i int = 1; begin while (i <= " + std::to_string(n) +
         ") do begin insert into cad_matriz (DESCRICAO) values ('m' || lpad(:i, 5, '0')); "
         "i = i + 1; end end");
}

// A read whose rows come slowly: each costs a scan of a cross product.
const std::string kSlowRead =
    "{\"ProviderName\":\"DS_ProviderMatriz\",\"CommandText\":\"select m.CODIGO, m.DESCRICAO from "
    "cad_matriz m where (select count(*) from cad_matriz a, cad_matriz b where a.CODIGO <= 200 "
    "and b.CODIGO <= 200 and a.DESCRICAO <> m.DESCRICAO) >= 0\"}";

// ---------------------------------------------------------------------------------------------
// The Firebird server stops. These tests stop the machine's shared database server: they run
// alone (see CMakeLists.txt) and always start it again.

TEST(FirebirdServerStops, DuringALongReadTheReadFailsWithTheDatabasesMessage) {
  TestDatabase db(TestDatabase::Mode::Server);
  SeedMatrices(db, 3000);
  TestServer server(db);
  RpcClient reader(server.Port());
  ASSERT_EQ(reader.Result("TProviderMatriz.AS_GetRecords", kReadMatriz)["RecsOut"].GetInt(), 3000);

  FirebirdServerOutage outage;
  reader.SendRaw(RequestLine(2, "TProviderMatriz.AS_GetRecords", kSlowRead));
  ASSERT_TRUE(WaitUntil([&] { return RunningStatements(db) > 0; }, 30s)) << "the read never ran";
  std::this_thread::sleep_for(500ms);
  auto stop_at = Clock::now();
  outage.Stop();
  std::printf("[ measured ] stopping the Firebird server took %.0f ms\n", MillisSince(stop_at));
  std::string reply = reader.ReadLine(120000);
  std::printf("[ observed ] the read's reply: %s\n", reply.substr(0, 300).c_str());
  EXPECT_EQ(ErrorCode(reply), -32000) << reply.substr(0, 300);
  // The client library's own words for a lost server, not a text of ours.
  std::string message = ErrorMessage(reply);
  EXPECT_TRUE(message.find("connection") != std::string::npos ||
              message.find("shutdown") != std::string::npos)
      << message;

  // While it is down a new session is refused at once, with the database's reason.
  {
    RpcClient early(server.Port());
    early.SendRaw(RequestLine(3, "TProviderMatriz.AS_GetRecords", kReadMatriz));
    std::string refused = early.ReadLine(60000);
    std::printf("[ observed ] a new session while the server is down: %s\n",
                refused.substr(0, 300).c_str());
    EXPECT_EQ(ErrorCode(refused), -32000) << refused;
  }
  std::string log = server.LogText();
  EXPECT_NE(log.find("Erro: "), std::string::npos) << log;

  outage.Start();
  RpcClient after(server.Port());
  EXPECT_EQ(after.Result("TProviderMatriz.AS_GetRecords", kReadMatriz)["RecsOut"].GetInt(), 3000);
  // The session that lost its connection: report what it does now; it must answer.
  reader.SendRaw(RequestLine(4, "TProviderMatriz.AS_GetRecords", kReadMatriz));
  std::string again = reader.ReadLine(60000);
  std::printf("[ observed ] the old session after the restart: %s\n", again.substr(0, 200).c_str());
  EXPECT_NE(ErrorCode(again), 1) << again;
}

TEST(FirebirdServerStops, DuringABigApplyNothingOfTheChangeSetStays) {
  TestDatabase db(TestDatabase::Mode::Server);
  TestServer server(db);
  // Long enough that the server stops before it ends, even when stopping takes seconds.
  const int rows = 100000;
  RpcClient writer(server.Port());
  ASSERT_EQ(writer.Result("TProviderMatriz.AS_GetRecords", kReadMatriz)["RecsOut"].GetInt(), 0);

  FirebirdServerOutage outage;
  auto sent_at = Clock::now();
  writer.SendRaw(BigInsert(rows, "big"));
  ASSERT_TRUE(WaitUntil([&] { return InsertsInProgress(db) >= 2000; }, 60s, 20ms))
      << "the change set never got under way";
  std::printf("[ measured ] 2000 rows in after %.0f ms\n", MillisSince(sent_at));
  outage.Stop();
  std::string reply = writer.ReadLine(120000);
  std::printf("[ observed ] the apply's reply: %s\n", reply.substr(0, 300).c_str());
  outage.Start();

  int64_t stored = CountTagged(db, "big");
  if (ErrorCode(reply) == 0) {
    ADD_FAILURE() << "the change set finished before the server stopped; make it longer";
    EXPECT_EQ(stored, rows);
  } else {
    EXPECT_EQ(ErrorCode(reply), -32000) << reply.substr(0, 300);
    EXPECT_FALSE(ErrorMessage(reply).empty());
    EXPECT_EQ(stored, 0) << "half a change set stayed";
  }

  // New sessions work again.
  RpcClient after(server.Port());
  after.SendRaw(BigInsert(10, "after", 5));
  EXPECT_EQ(ErrorCode(after.ReadLine(60000)), 0);
  EXPECT_EQ(CountTagged(db, "after"), 10);
}

// ---------------------------------------------------------------------------------------------

TEST(Faults, AClientThatLeavesDuringAnApplyLeavesAllOrNothingAndItsConnectionIsReleased) {
  TestDatabase db;
  TestServer server(db);
  const int rows = 20000;
  RpcClient other(server.Port());
  other.Result("TProviderMatriz.AS_GetRecords", kReadMatriz);
  ASSERT_EQ(Attachments(db), 1);
  {
    RpcClient leaving(server.Port());
    leaving.SendRaw(BigInsert(rows, "gone"));
    ASSERT_TRUE(WaitUntil([&] { return InsertsInProgress(db) >= 1000; }, 60s, 20ms))
        << "the change set never got under way";
    leaving.Close();
    // Meanwhile another client is served; it sees none of the uncommitted rows.
    auto start = Clock::now();
    auto r = other.Result("TProviderMatriz.AS_GetRecords", kReadMatriz);
    EXPECT_LT(MillisSince(start), 2000 * kSlowdown);
    EXPECT_EQ(r["RecsOut"].GetInt() % rows, 0);
  }
  ASSERT_TRUE(WaitUntil([&] { return Attachments(db) == 1; }, 120s, 100ms))
      << "the session of the client that left kept its database connection";
  int64_t stored = CountTagged(db, "gone");
  std::printf("[ observed ] rows stored after the client left: %lld of %d\n",
              static_cast<long long>(stored), rows);
  EXPECT_TRUE(stored == 0 || stored == rows) << stored;
}

TEST(Faults, SigtermDuringAnApplyEndsTheProcessWithAllOrNothing) {
  TestDatabase db(TestDatabase::Mode::Server);
  ServerProcess proc({.database = db.AttachString(), .password = db.Password()});
  ASSERT_TRUE(proc.Start()) << proc.Output();
  const int rows = 20000;
  RpcClient writer(proc.Port());
  writer.SendRaw(BigInsert(rows, "term"));
  ASSERT_TRUE(WaitUntil([&] { return InsertsInProgress(db) >= 1000; }, 60s, 20ms))
      << "the change set never got under way";
  auto signalled = Clock::now();
  int code = proc.Signal(SIGTERM, 120s);
  std::printf("[ measured ] the process ended %.0f ms after SIGTERM\n", MillisSince(signalled));
  EXPECT_EQ(code, 0) << proc.Output();
  std::string reply;
  try {
    reply = writer.ReadLine(5000);
  } catch (const std::exception&) {
  }
  std::printf("[ observed ] the client's reply: %s\n",
              reply.empty() ? "(closed)" : reply.substr(0, 200).c_str());
  int64_t stored = CountTagged(db, "term");
  std::printf("[ observed ] rows stored after SIGTERM: %lld of %d\n",
              static_cast<long long>(stored), rows);
  EXPECT_TRUE(stored == 0 || stored == rows) << stored;
  // A stop lets the change set finish: what the client was told must match what is stored.
  if (ErrorCode(reply) == 0) {
    EXPECT_EQ(stored, rows);
  }
  EXPECT_EQ(Attachments(db), 0);
}

// ---------------------------------------------------------------------------------------------

TEST(Faults, AnUnwritableLogNeitherStopsNorHaltsTheServer) {
  TestDatabase db;
  ServerProcess proc({.database = db.File()});
  ASSERT_TRUE(proc.Start()) << proc.Output();
  const std::string folder = proc.Folder();
  const std::string log = folder + "/ServerLog.log";
  // As root no permission bit stops a write: put a folder where the file was.
  fs::remove(log);
  fs::create_directory(log);

  RpcClient early(proc.Port());
  EXPECT_EQ(early.Result("TProviderMatriz.AS_GetRecords", kReadMatriz)["RecsOut"].GetInt(), 0);

  // A session that fails has a line to log: the host check of a host name never passes.
  std::ofstream(folder + "/ServerConfig.ini")
      << "[CONFIGURACAO]\nDataBase=" << db.File()
      << "\nUserName=SYSDBA\nPassword=masterkey\nHostName=localhost\n";
  auto start = Clock::now();
  RpcClient refused(proc.Port());
  refused.SendRaw(RequestLine(1, "TProviderMatriz.AS_GetRecords", kReadMatriz));
  std::string reply = refused.ReadLine(30000);
  std::printf("[ observed ] a session whose line cannot be logged: %s (%.0f ms)\n",
              reply.substr(0, 200).c_str(), MillisSince(start));
  EXPECT_EQ(ErrorCode(reply), -32000) << reply;
  EXPECT_NE(ErrorMessage(reply).find("Connection is not defined"), std::string::npos) << reply;

  // The session that was there goes on, and so does a new one once the host is right again.
  EXPECT_EQ(early.Result("TProviderMatriz.AS_GetRecords", kReadMatriz)["RecsOut"].GetInt(), 0);
  std::ofstream(folder + "/ServerConfig.ini")
      << "[CONFIGURACAO]\nDataBase=" << db.File()
      << "\nUserName=SYSDBA\nPassword=masterkey\nHostName=127.0.0.1\n";
  RpcClient later(proc.Port());
  EXPECT_EQ(later.Result("TProviderMatriz.AS_GetRecords", kReadMatriz)["RecsOut"].GetInt(), 0);
  early.Close();
  refused.Close();
  later.Close();
  EXPECT_EQ(proc.Signal(SIGTERM), 0);
  EXPECT_TRUE(fs::is_directory(log));

  // A start with the log unwritable from the beginning serves too.
  ASSERT_TRUE(proc.Start()) << proc.Output();
  RpcClient c(proc.Port());
  EXPECT_EQ(c.Result("TProviderMatriz.AS_GetRecords", kReadMatriz)["RecsOut"].GetInt(), 0);
  c.Close();
  EXPECT_EQ(proc.Signal(SIGTERM), 0);

  std::string out = proc.Output();
  std::printf("[ observed ] standard error:\n%s\n", out.c_str());
  // Lines that could not be written are on standard error, where systemd keeps them.
  EXPECT_NE(out.find("Iniciando Servidor"), std::string::npos);
  EXPECT_NE(out.find("Erro: IP=> localhost"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------

// The log's messages, without date and time, of a log started in UTF-8.
std::vector<std::string> Messages(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) break;
    std::string line = text.substr(at, end - at);
    size_t m = line.find("Erro: ");
    if (m != std::string::npos) out.push_back(line.substr(m));
    at = end + 2;
  }
  return out;
}

TEST(Faults, AHostThatStopsAnsweringRefusesNewSessionsAndKeepsTheOldOnes) {
  INFRA_TEST_HOST(host, infra_test::TestHost::Options{});
  TestDatabase db;
  TestServer server(db, host->HostAddress());
  RpcClient old_session(server.Port());
  ASSERT_EQ(old_session.Result("TProviderMatriz.AS_GetRecords", kReadMatriz)["RecsOut"].GetInt(),
            0);

  // From here on the log receives UTF-8, so that its accents can be compared exactly.
  {
    std::string text = server.LogText();
    std::ofstream(server.Folder() + "/ServerLog.log", std::ios::binary | std::ios::trunc)
        << "\xEF\xBB\xBF" << text;
  }
  host->RunInside([] { Shell("sysctl -q -w net.ipv4.icmp_echo_ignore_all=1"); });

  RpcClient new_session(server.Port());
  auto start = Clock::now();
  new_session.SendRaw(RequestLine(1, "TProviderMatriz.AS_GetRecords", kReadMatriz));
  std::string reply = new_session.ReadLine(30000);
  double took = MillisSince(start);
  EXPECT_EQ(ErrorCode(reply), -32000) << reply;
  EXPECT_EQ(ErrorMessage(reply), "Connection is not defined for [FDQuery]") << reply;
  EXPECT_GE(took, 450);  // the 500 ms of the echo's wait
  EXPECT_LT(took, 5000 * kSlowdown);
  EXPECT_EQ(Messages(server.LogText()),
            std::vector<std::string>{"Erro: IP=> " + host->HostAddress() +
                                     " é Inválido. O Sistema não conseguiu conexão com o banco de "
                                     "dados. Verificar configurações!"});

  // The session that was already connected goes on with the module it has.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(old_session.Result("TProviderMatriz.AS_GetRecords", kReadMatriz)["RecsOut"].GetInt(),
              0);
  // A module it did not have yet is a new database connection, checked like any other.
  old_session.SendRaw(RequestLine(9, "TProviderUsuario.AS_GetRecords",
                                  "{\"ProviderName\":\"DS_ProviderUsuario\"}"));
  EXPECT_EQ(ErrorCode(old_session.ReadLine(30000)), -32000);

  // The host answers again: new sessions work.
  host->RunInside([] { Shell("sysctl -q -w net.ipv4.icmp_echo_ignore_all=0"); });
  RpcClient later(server.Port());
  EXPECT_EQ(later.Result("TProviderMatriz.AS_GetRecords", kReadMatriz)["RecsOut"].GetInt(), 0);
}

}  // namespace
