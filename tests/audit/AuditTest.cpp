// The audit trail end to end: the whole server in this process over a real database, change sets
// on the TCP face and on the web face, and what the audit table holds afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>  // Boost 1.74 uses std::exchange without including it
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <rapidjson/document.h>

#include "platform/firebird/Connection.h"
#include "platform/firebird/Query.h"
#include "service/ServerContainerUnit.h"
#include "tests/support/RpcClient.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestServer.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace testing_support;
using Lines = std::vector<std::string>;

// Each call opens its own io_context and connection and reads one whole response, so calls share
// nothing but the cookie the caller passes in.
http::response<http::string_body> Post(uint16_t port, const std::string& target,
                                       const std::string& body, const std::string& cookie = "") {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // 11 is Beast's encoding of HTTP/1.1.
  http::request<http::string_body> req{http::verb::post, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(http::field::content_type, "application/json");
  if (!cookie.empty()) req.set(http::field::cookie, cookie);
  req.body() = body;
  // Sets Content-Length from the body, which the server needs to know where the JSON ends.
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  return res;
}

// Returns only the cookie's name=value, cut at the first ';', so "sid=abc; Path=/" becomes
// "sid=abc". With no Set-Cookie header the result is empty, which Web() checks.
std::string Login(uint16_t port, const std::string& user, const std::string& password) {
  auto res =
      Post(port, "/api/login", R"({"user":")" + user + R"(","password":")" + password + "\"}");
  std::string c(res[http::field::set_cookie]);
  return c.substr(0, c.find(';'));
}

// One face as a client sees it: a JSON-RPC call and its whole reply.
struct Face {
  // name is the value expected in AUDITORIA.FACE. who is the expected USUARIO: the client address
  // on TCP, the login name on the web.
  std::string name, who;
  std::function<rapidjson::Document(const std::string& method, const std::string& params)> call;
};

// Wraps already comma-joined row objects, e.g. Rows("{a},{b}") gives {"Rows":[{a},{b}]}.
std::string Rows(const std::string& rows) { return R"({"Rows":[)" + rows + "]}"; }
// Builds AS_ApplyUpdates params: Apply("DS_ProviderMatriz", r, 0) gives
// {"ProviderName":"DS_ProviderMatriz","Delta":{"Rows":[r]},"MaxErrors":0}.
std::string Apply(const std::string& provider, const std::string& rows, int max_errors = -1) {
  return R"({"ProviderName":")" + provider + R"(","Delta":)" + Rows(rows) +
         ",\"MaxErrors\":" + std::to_string(max_errors) + "}";
}
// One set of a Session.ApplyUpdates call; the provider name drops the class's first letter, so
// "TProviderMatriz" yields "DS_ProviderMatriz".
std::string Set(const std::string& cls, const std::string& rows) {
  return R"({"ServerClass":")" + cls + R"(","ProviderName":"DS_)" + cls.substr(1) +
         R"(","Delta":)" + Rows(rows) + "}";
}

// An old database: the schema as it was before the audit table.
std::string PreviousSchema() {
  std::ifstream in(SourceDir() + "/db/schema.sql");
  std::string schema((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Everything from the audit section's marker on is dropped, leaving the schema without
  // AUDITORIA.
  size_t cut = schema.find("/* ---------- Audit trail");
  // Throwing here keeps the upgrade tests from quietly building a database that already has the
  // audit table.
  if (cut == std::string::npos) throw std::runtime_error("schema.sql has no audit section");
  return schema.substr(0, cut);
}
// Makes `file` from the previous schema with isql, in a process of its own.
void MakePreviousDatabase(const std::string& dir, const std::string& file) {
  // The previous schema goes to a file because create.sql pulls it in with INPUT after creating
  // the WIN1252 database.
  std::ofstream(dir + "/previous.sql") << PreviousSchema();
  std::ofstream(dir + "/create.sql")
      << "SET NAMES UTF8;\nCREATE DATABASE '" << file
      << "' USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1252;\nINPUT '" << dir
      << "/previous.sql';\nCOMMIT;\n";
  // -bail stops isql at the first failing statement.
  Shell("isql-fb -q -bail -ch UTF8 -i " + dir + "/create.sql 2>&1");
}
// Applies the audit upgrade script to `file`; the tests ignore the output it returns and check the
// catalog instead.
std::string Upgrade(const std::string& file) {
  return Shell("isql-fb -q -bail -ch UTF8 -user SYSDBA -i " + SourceDir() +
               "/db/upgrade/auditoria.sql " + file + " 2>&1");
}

class AuditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ana and bia both get CAD_MATRIZ, and only ana gets CONF_GERAIS, which the history test
    // relies on. The permission rows assume the users receive IDs 1 and 2 in insert order. The
    // tests also take 'Água' as CODIGO 1.
    db.Run({"insert into cad_usuario (USUARIO, SENHA) values ('ana', 's1')",
            "insert into permissoes (ID_USUARIO, CAD_MATRIZ, CONF_GERAIS) values (1, 'SIM', 'SIM')",
            "insert into cad_usuario (USUARIO, SENHA) values ('bia', 's2')",
            "insert into permissoes (ID_USUARIO, CAD_MATRIZ, CONF_GERAIS) values (2, 'SIM', 'NAO')",
            "insert into cad_matriz (DESCRICAO) values ('Água')"});
    // Port=0 in the [WEB] section lets the system pick a free port, which WebPort() reads back.
    server = std::make_unique<TestServer>(
        ServerConfig{db.AttachString(), db.User(), db.Password(), "127.0.0.1", "[WEB]\nPort=0\n"});
    tcp_ = std::make_unique<RpcClient>(server->Port());
  }

  uint16_t WebPort() { return server->Module().Web->Port(); }

  Face Tcp() {
    return {"TCP", "127.0.0.1", [this](const std::string& method, const std::string& params) {
              return tcp_->Call(method, params);
            }};
  }
  // Logs in once, and the lambda keeps that cookie by value. Every call on the returned Face is
  // therefore one web session, which the first test counts.
  Face Web(const std::string& user = "ana", const std::string& password = "s1") {
    std::string cookie = Login(WebPort(), user, password);
    EXPECT_FALSE(cookie.empty());
    return {"WEB", user, [this, cookie](const std::string& method, const std::string& params) {
              auto res = Post(WebPort(), "/api/rpc",
                              R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" +
                                  params + "}",
                              cookie);
              rapidjson::Document reply;
              // A reply that is not JSON leaves a parse error, so the callers' HasMember checks
              // then fail.
              reply.Parse(res.body().c_str());
              return reply;
            }};
  }

  // FACE|USUARIO|CLASSE|TABELA|TIPO|CHAVE|ANTES|DEPOIS of every audit row, oldest first.
  Lines Audit(const std::string& where = "1 = 1") const {
    return db.Lines(
        "select FACE || '|' || coalesce(USUARIO, '-') || '|' || coalesce(CLASSE, '-') || '|' || "
        "TABELA || '|' || TIPO || '|' || coalesce(CHAVE, '-') || '|' || "
        "coalesce(cast(ANTES as varchar(4000)), '-') || '|' || "
        "coalesce(cast(DEPOIS as varchar(4000)), '-') from AUDITORIA where " +
        where + " order by CODIGO");
  }
  Lines Matrices() const {
    return db.Lines("select CODIGO || '|' || DESCRICAO from cad_matriz order by CODIGO");
  }

  // Declared before server, so the database outlives the server that is attached to it when the
  // fixture is destroyed.
  TestDatabase db;
  std::unique_ptr<TestServer> server;
  std::unique_ptr<RpcClient> tcp_;
};

TEST_F(AuditTest, EachRowOfACommittedChangeSetLeavesOneAuditRowNamingFaceUserAndValues) {
  // Both faces run the same steps against the same database, one after the other.
  for (Face face : {Tcp(), Web()}) {
    SCOPED_TRACE(face.name);
    auto inserted =
        face.call("TProviderMatriz.AS_ApplyUpdates",
                  Apply("DS_ProviderMatriz", R"({"Kind":"insert","New":{"DESCRICAO":"Solo"}})"));
    ASSERT_TRUE(inserted.HasMember("result")) << JsonText(inserted);
    // The key the database assigned is read from the reply, so the expected audit rows do not
    // depend on the generator's value.
    const std::string key =
        std::to_string(inserted["result"]["Inserted"][0]["Keys"]["CODIGO"].GetInt64());
    auto changed =
        face.call("TProviderMatriz.AS_ApplyUpdates",
                  Apply("DS_ProviderMatriz",
                        R"({"Kind":"modify","Old":{"CODIGO":)" + key +
                            R"(,"DESCRICAO":"Solo"},"New":{"DESCRICAO":"Solo úmido"}},)"
                            R"({"Kind":"delete","Old":{"CODIGO":1,"DESCRICAO":"Água"}})"));
    ASSERT_EQ(changed["result"]["ErrorCount"].GetInt(), 0) << JsonText(changed);
    const std::string who = face.name + "|" + face.who + "|TProviderMatriz|CAD_MATRIZ|";
    // The update records only DESCRICAO, the one field the row sets, while the delete records
    // every column. '-' stands for a null ANTES or DEPOIS.
    const Lines expected = {
        who + "I|{\"CODIGO\":" + key + "}|-|{\"DESCRICAO\":\"Solo\"}",
        who + "U|{\"CODIGO\":" + key + "}|{\"DESCRICAO\":\"Solo\"}|{\"DESCRICAO\":\"Solo úmido\"}",
        who + "D|{\"CODIGO\":1}|{\"CODIGO\":1,\"DESCRICAO\":\"Água\"}|-",
    };
    // Filtering by FACE keeps the second pass from seeing the rows the first face left.
    EXPECT_EQ(Audit("FACE = '" + face.name + "'"), expected);
    // Each face's session is one and its own.
    EXPECT_EQ(db.Lines("select count(distinct SESSAO) from AUDITORIA where FACE = '" + face.name +
                       "' and SESSAO is not null"),
              Lines{"1"});
    // Puts row 1 back with its CODIGO so the next face can delete it again.
    db.Run("insert into cad_matriz (CODIGO, DESCRICAO) values (1, 'Água')");
  }
  // Each face's session is distinct from the other's.
  EXPECT_EQ(db.Lines("select count(distinct SESSAO) from AUDITORIA"), Lines{"2"});
}

TEST_F(AuditTest, RowsThatDoNotCommitLeaveNoAuditRow) {
  const std::string good = R"({"Kind":"insert","New":{"DESCRICAO":"Rocha"}})";
  const std::string stale = R"({"Kind":"modify","Old":{"CODIGO":1,"DESCRICAO":"Outra"},)"
                            R"("New":{"DESCRICAO":"Nova"}})";
  struct Case {
    const char* name;
    std::string method, params;
    Lines audited;  // TIPO|DEPOIS of the rows audited
  } cases[] = {
      {"too many failures roll the change set back",
       "TProviderMatriz.AS_ApplyUpdates",
       Apply("DS_ProviderMatriz", good + "," + stale, 0),
       {}},
      {"a compound save that fails anywhere keeps nothing",
       "Session.ApplyUpdates",
       R"({"MaxErrors":0,"Sets":[)" + Set("TProviderMatriz", good) + "," +
           Set("TProviderMatriz", stale) + "]}",
       {}},
      {"under MaxErrors the rows that failed leave none, the others theirs",
       "TProviderMatriz.AS_ApplyUpdates",
       Apply("DS_ProviderMatriz", good + "," + stale + "," + good, 1),
       {"I|{\"DESCRICAO\":\"Rocha\"}", "I|{\"DESCRICAO\":\"Rocha\"}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from row 1 alone, whatever earlier cases inserted.
    db.Run("delete from cad_matriz where CODIGO > 1");
    const Lines matrices = Matrices();
    const size_t before = Audit().size();
    // Even a rolled-back change set answers with a result, not an error.
    auto reply = tcp_->Call(c.method, c.params);
    ASSERT_TRUE(reply.HasMember("result")) << JsonText(reply);
    // Only the cases that expect no audit rows also expect cad_matriz to be untouched; the third
    // inserts two rows.
    if (c.audited.empty()) {
      EXPECT_EQ(Matrices(), matrices);
    }
    // Firebird's ROWS m TO n is 1-based, so starting at before + 1 reads only the audit rows this
    // case added.
    Lines audited = db.Lines(
        "select TIPO || '|' || cast(DEPOIS as varchar(4000)) from AUDITORIA "
        "order by CODIGO rows " +
        std::to_string(before + 1) + " to 1000");
    EXPECT_EQ(audited, c.audited);
  }
}

TEST_F(AuditTest, AnAuditRowThatCannotBeWrittenFailsTheChangeSetAndKeepsNothing) {
  // The trigger makes every insert into AUDITORIA raise, so any change set that gets as far as
  // auditing must fail.
  db.Run({"create exception auditoria_recusada 'auditoria recusada'",
          "create trigger auditoria_recusa for AUDITORIA before insert as "
          "begin exception auditoria_recusada; end"});
  const Lines matrices = Matrices();
  const std::string insert = R"({"Kind":"insert","New":{"DESCRICAO":"Rocha"}})";
  // A MaxErrors of 5 and a compound save both still fail as a whole when the audit row cannot be
  // written.
  const std::pair<std::string, std::string> requests[] = {
      {"TProviderMatriz.AS_ApplyUpdates", Apply("DS_ProviderMatriz", insert)},
      {"TProviderMatriz.AS_ApplyUpdates", Apply("DS_ProviderMatriz", insert, 5)},
      {"Session.ApplyUpdates", R"({"Sets":[)" + Set("TProviderMatriz", insert) + "]}"},
  };
  for (Face face : {Tcp(), Web()}) {
    for (const auto& [method, params] : requests) {
      SCOPED_TRACE(face.name + " " + method + " " + params);
      auto reply = face.call(method, params);
      ASSERT_TRUE(reply.HasMember("error")) << JsonText(reply);
      EXPECT_NE(std::string(reply["error"]["message"].GetString()).find("auditoria recusada"),
                std::string::npos);
      EXPECT_EQ(Matrices(), matrices);
    }
  }
}

TEST_F(AuditTest, ACompoundSaveAuditsEverySetWithItsClassAndTheKeysTheDatabaseMade) {
  auto reply = tcp_->Call(
      "Session.ApplyUpdates",
      R"({"Sets":[)" +
          Set("TProviderSolicitacao", R"({"Kind":"insert","New":{"NUMERO_SOLICIT":"0001/2026"}})") +
          "," +
          Set("TProviderSolicitacaoPontoColeta",
              R"({"Kind":"insert","New":{"COD_SOLICITACAO_ENSAIO":{"$key":[0,0,"CODIGO"]},)"
              R"("LOCAL_COLETA":"Rio"}})") +
          "]}");
  ASSERT_EQ(reply["result"]["ErrorCount"].GetInt(), 0) << JsonText(reply);
  // Taken as the codes of the rows this call inserted, since the fixture inserts none into these
  // tables.
  const std::string request = db.Lines("select max(CODIGO) from solicitacao_ensaio")[0];
  const std::string point = db.Lines("select max(CODIGO) from solicitacao_ponto_coleta")[0];
  EXPECT_EQ(
      db.Lines("select CLASSE || '|' || TABELA || '|' || CHAVE from AUDITORIA order by CODIGO"),
      (Lines{
          "TProviderSolicitacao|SOLICITACAO_ENSAIO|{\"CODIGO\":" + request + "}",
          "TProviderSolicitacaoPontoColeta|SOLICITACAO_PONTO_COLETA|{\"CODIGO\":" + point + "}"}));
  const std::string point_row = Audit("TABELA = 'SOLICITACAO_PONTO_COLETA'").at(0);
  const std::string link = "\"COD_SOLICITACAO_ENSAIO\":" + request;
  // Requiring ',' or '}' after the number means a request code of 5 does not match a stored 51.
  EXPECT_TRUE(point_row.find(link + ",") != std::string::npos ||
              point_row.find(link + "}") != std::string::npos)
      << point_row;
}

TEST_F(AuditTest, TheWebFaceReadsARowsOrAUsersHistoryNewestFirstForConfGeraisOnly) {
  Face ana = Web();
  std::string previous = "Água";
  for (std::string text : {"Um", "Dois", "Três"}) {
    // Each modify's Old must carry the current DESCRICAO, hence `previous`. This gives ana three
    // web updates of row 1 (Um, Dois, Três), and the TCP insert adds one row under the client
    // address.
    auto reply = ana.call(
        "TProviderMatriz.AS_ApplyUpdates",
        Apply("DS_ProviderMatriz", R"({"Kind":"modify","Old":{"CODIGO":1,"DESCRICAO":")" +
                                       previous + R"("},"New":{"DESCRICAO":")" + text + "\"}}"));
    ASSERT_EQ(reply["result"]["ErrorCount"].GetInt(), 0) << JsonText(reply);
    previous = text;
  }
  tcp_->Result("TProviderMatriz.AS_ApplyUpdates",
               Apply("DS_ProviderMatriz", R"({"Kind":"insert","New":{"DESCRICAO":"Outra"}})"));
  struct Case {
    std::string params;
    Lines news;  // DESCRICAO after, per row of the page
    bool more;
  } cases[] = {
      {R"({"Table":"cad_matriz","Key":{"codigo":1}})", {"Três", "Dois", "Um"}, false},
      {R"({"Table":"CAD_MATRIZ","Key":{"CODIGO":1},"PageSize":2})", {"Três", "Dois"}, true},
      {R"({"Table":"CAD_MATRIZ","Key":{"CODIGO":1},"PageSize":2,"Page":1})", {"Um"}, false},
      {R"({"ServerClass":"TProviderMatriz","Key":{"CODIGO":1}})", {"Três", "Dois", "Um"}, false},
      {R"({"User":"127.0.0.1"})", {"Outra"}, false},
      {R"({"User":"ana","PageSize":1})", {"Três"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    auto reply = ana.call("Session.History", c.params);
    ASSERT_TRUE(reply.HasMember("result")) << JsonText(reply);
    Lines news;
    for (const auto& row : reply["result"]["Rows"].GetArray())
      news.emplace_back(row["New"]["DESCRICAO"].GetString());
    EXPECT_EQ(news, c.news);
    EXPECT_EQ(reply["result"]["More"].GetBool(), c.more);
  }
  const rapidjson::Document newest = ana.call("Session.History", R"({"User":"ana","PageSize":1})");
  const rapidjson::Value& first = newest["result"]["Rows"][0];
  EXPECT_EQ(std::string(first["Kind"].GetString()), "U");
  EXPECT_EQ(std::string(first["Face"].GetString()), "WEB");
  EXPECT_EQ(std::string(first["Old"]["DESCRICAO"].GetString()), "Dois");
  EXPECT_EQ(std::string(first["ServerClass"].GetString()), "TProviderMatriz");
  EXPECT_EQ(std::string(first["Time"].GetString()).size(), 24u);

  // Bia lacks CONF_GERAIS, so her session is refused even for reading.
  auto refused = Web("bia", "s2").call("Session.History", R"({"User":"ana"})");
  ASSERT_TRUE(refused.HasMember("error"));
  EXPECT_EQ(refused["error"]["code"].GetInt(), -32003);
  // A Table without a Key is rejected as invalid params, JSON-RPC's -32602.
  auto bad = ana.call("Session.History", R"({"Table":"CAD_MATRIZ"})");
  ASSERT_TRUE(bad.HasMember("error"));
  EXPECT_EQ(bad["error"]["code"].GetInt(), -32602);
}

TEST(AuditUpgradeTest, TheUpgradeAddsTheTableToAnOldDatabaseOnceAndTheServerThenAudits) {
  TempDir dir;
  const std::string file = dir.path + "/old.fdb";
  MakePreviousDatabase(dir.path, file);
  Upgrade(file);
  // Running the upgrade a second time must leave the same catalog as the first.
  Upgrade(file);  // a second run changes nothing and does not fail

  TestDatabase fresh;
  // Each column's name, type, subtype, length and not-null flag, compared with a freshly created
  // database.
  const std::string columns =
      "select trim(f.RDB$FIELD_NAME) || ' ' || t.RDB$FIELD_TYPE || ' ' || "
      "coalesce(t.RDB$FIELD_SUB_TYPE, 0) || ' ' || t.RDB$FIELD_LENGTH || ' ' || "
      "coalesce(f.RDB$NULL_FLAG, 0) from RDB$RELATION_FIELDS f join RDB$FIELDS t on "
      "t.RDB$FIELD_NAME = f.RDB$FIELD_SOURCE where f.RDB$RELATION_NAME = 'AUDITORIA' "
      "order by f.RDB$FIELD_POSITION";
  // User indexes only; the RDB$ system indexes are excluded from the count of 3.
  const std::string indexes =
      "select trim(i.RDB$INDEX_NAME) || ' ' || list(trim(s.RDB$FIELD_NAME)) from RDB$INDICES i "
      "join RDB$INDEX_SEGMENTS s on s.RDB$INDEX_NAME = i.RDB$INDEX_NAME where "
      "i.RDB$RELATION_NAME = 'AUDITORIA' and i.RDB$INDEX_NAME not starting 'RDB$' "
      "group by i.RDB$INDEX_NAME order by 1";
  // Opens its own SYSDBA connection to the given file, since the upgraded file is not the fixture
  // database.
  auto lines = [&](const std::string& attach, const std::string& sql) {
    fb::Connection conn;
    conn.Params() = {"DriverID=FB", "Database=" + attach, "user_name=SYSDBA", "password=masterkey",
                     "CharacterSet=win1252"};
    conn.Open();
    fb::Query q;
    q.SetConnection(&conn);
    q.SetText(sql);
    q.Open();
    Lines out;
    while (q.Next()) out.push_back(ValueText(q.Get(0)));
    return out;
  };
  EXPECT_EQ(lines(file, columns), fresh.Lines(columns));
  EXPECT_EQ(lines(file, indexes), fresh.Lines(indexes));
  EXPECT_EQ(lines(file, indexes).size(), 3u);

  // An empty ini text leaves the web face off.
  TestServer server(ServerConfig{file, "SYSDBA", "masterkey", "127.0.0.1", ""});
  RpcClient c(server.Port());
  c.Result("TProviderMatriz.AS_ApplyUpdates",
           Apply("DS_ProviderMatriz", R"({"Kind":"insert","New":{"DESCRICAO":"Solo"}})"));
  EXPECT_EQ(lines(file, "select TIPO || ' ' || TABELA from AUDITORIA"), Lines{"I CAD_MATRIZ"});
  // Once the table exists, the server logs no line naming AUDITORIA.
  EXPECT_EQ(server.LogText().find("AUDITORIA"), std::string::npos);
}

TEST(AuditUpgradeTest, WithoutTheTableTheServerSaysSoOnceAtStartAndAppliesUnaudited) {
  TempDir dir;
  const std::string file = dir.path + "/old.fdb";
  MakePreviousDatabase(dir.path, file);
  TestServer server(ServerConfig{file, "SYSDBA", "masterkey", "127.0.0.1", ""});
  RpcClient c(server.Port());
  // Both applies succeed although the table is missing.
  for (int i = 0; i < 2; ++i) {
    auto result =
        c.Result("TProviderMatriz.AS_ApplyUpdates",
                 Apply("DS_ProviderMatriz", R"({"Kind":"insert","New":{"DESCRICAO":"Solo"}})"));
    EXPECT_EQ(result["ErrorCount"].GetInt(), 0);
  }
  const std::string log = server.LogText();
  const std::string line = "Tabela AUDITORIA ausente";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  // Searching again from just past the first hit shows the warning appears only once.
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << log;
}

}  // namespace

namespace {

// The archive tool is a process of its own: the database goes through the Firebird server.
TEST(AuditArchiveTest, MovesTheRowsBeforeTheDayToAFileAndOnlyThoseAndOnlyOnce) {
  // Server mode, because the archive tool opens the database from a separate process.
  TestDatabase db(TestDatabase::Mode::Server);
  // Two rows fall before the cut and one sits exactly on it. The first ANTES holds quotes and a
  // newline (ascii_char(10)), so the archive must escape them to keep one JSON object per line.
  db.Run(
      {"insert into AUDITORIA (DATA_HORA, FACE, USUARIO, TABELA, TIPO, CHAVE, ANTES) values "
       "('2020-01-01 10:00', 'WEB', 'ana', 'CAD_MATRIZ', 'U', '{\"CODIGO\":1}', "
       "'{\"DESCRICAO\":\"Água \\\"fria\\\"' || ascii_char(10) || '\"}')",
       "insert into AUDITORIA (DATA_HORA, FACE, USUARIO, TABELA, TIPO) values "
       "('2020-12-31 23:59:59', 'TCP', '10.0.0.7', 'CAD_MATRIZ', 'D')",
       "insert into AUDITORIA (DATA_HORA, FACE, USUARIO, TABELA, TIPO) values "
       "('2021-01-01 00:00', 'TCP', '10.0.0.7', 'CAD_MATRIZ', 'I')"});
  // What the database actually stores, to compare with what the archive wrote.
  const std::string stored =
      db.Lines("select cast(ANTES as varchar(200)) from AUDITORIA where USUARIO = 'ana'")[0];
  TempDir dir;
  auto archive = [&](const std::string& file) {
    // "|| echo FAILED" marks a nonzero exit in the captured output.
    return Shell(std::string(ORVALIS_ARCHIVE_AUDIT) + " --database " + db.AttachString() +
                 " --password '" + db.Password() + "' --before 2021-01-01 --out " + dir.path + "/" +
                 file + " 2>&1 || echo FAILED");
  };
  auto read = [&](const std::string& file) {
    std::ifstream in(dir.path + "/" + file);
    Lines lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  const std::string remaining = "select TIPO from AUDITORIA order by CODIGO";

  EXPECT_EQ(archive("a.jsonl").find("FAILED"), std::string::npos);
  const Lines moved = read("a.jsonl");
  // The 23:59:59 row moves and the row at 2021-01-01 00:00 stays, so the --before day is excluded.
  ASSERT_EQ(moved.size(), 2u);
  rapidjson::Document first;
  first.Parse(moved[0].c_str());
  ASSERT_FALSE(first.HasParseError()) << moved[0];
  EXPECT_EQ(std::string(first["ANTES"].GetString()), stored);
  EXPECT_EQ(std::string(first["USUARIO"].GetString()), "ana");
  EXPECT_EQ(std::string(first["DATA_HORA"].GetString()), "2020-01-01T10:00:00.0000");
  EXPECT_EQ(db.Lines(remaining), Lines{"I"});

  // An existing file is never replaced, and nothing moves then.
  db.Run(
      "insert into AUDITORIA (DATA_HORA, FACE, TABELA, TIPO) values ('2019-01-01', 'TCP', "
      "'CAD_MATRIZ', 'U')");
  // The second run targets the existing file and must fail. The file stays as it was, the new 2019
  // row stays in the table, and no .part file is left behind.
  EXPECT_NE(archive("a.jsonl").find("FAILED"), std::string::npos);
  EXPECT_EQ(read("a.jsonl"), moved);
  EXPECT_EQ(db.Lines(remaining), (Lines{"I", "U"}));
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/a.jsonl.part"));
}

}  // namespace
