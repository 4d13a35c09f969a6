// A request saved with its points and parameters as one: keys the database generated, links to
// them from later sets, and nothing kept of a save that fails anywhere.
#include "tests/requests/RequestsFixture.h"

using namespace requests_testing;

namespace {

// Server classes of the combined save; ProviderOf gives their provider names, for example
// DS_ProviderSolicitacao.
const std::string kRequests = "TProviderSolicitacao";
const std::string kPoints = "TProviderSolicitacaoPontoColeta";
const std::string kParameters = "TProviderSolicitacaoParamentros";

std::string Set(const std::string& cls, const std::string& rows) {
  // One entry of the Sets array that Session.ApplyUpdates takes: the class, its provider and the
  // change rows, which the caller has already joined with commas.
  return "{\"ServerClass\":" + Quote(cls) + ",\"ProviderName\":" + Quote(ProviderOf(cls)) +
         ",\"Delta\":{\"Rows\":[" + rows + "]}}";
}
std::string Sets(const std::vector<std::string>& sets, int max_errors = 0) {
  std::string out;
  for (const auto& s : sets) out += (out.empty() ? "" : ",") + s;
  // MaxErrors applies to the whole save. At its default of 0, one failing row anywhere undoes
  // every set, as the failure case below shows.
  return "{\"Sets\":[" + out + "],\"MaxErrors\":" + std::to_string(max_errors) + "}";
}
// A point's whole old side: every field that locates it.
std::string PointOld(int key, const std::string& local) {
  // Modify and delete locate a row by all of its old fields, so every field is listed. The nulls
  // match point rows written with only a request and a place, like the one SetUp adds.
  return "{\"CODIGO\":" + std::to_string(key) +
         ",\"COD_SOLICITACAO_ENSAIO\":1,\"LOCAL_COLETA\":" + Quote(local) +
         ",\"COD_MATRIZ\":null,\"COD_PORTARIA\":null,\"COD_IDENTIFICADOR\":null,"
         "\"ADD_PARAMETRO\":null,\"ID_FRASCO\":null,\"ID_AMOSTRA\":null,\"VALOR_AMOSTRA\":null}";
}
std::string KeyOf(int set, int row, const std::string& field = "CODIGO") {
  // A link in place of a value: {"$key":[set,row,field]} stands for the key the database generates
  // for that row of an earlier set. KeyOf(1, 0) is the first point's CODIGO.
  return "{\"$key\":[" + std::to_string(set) + "," + std::to_string(row) + "," + Quote(field) +
         "]}";
}

class RequestSaveTogetherTest : public RequestsTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first. The extra rows then make the new request's key 2 and its points'
    // keys 2 and 3, so a link that used the row index instead would show.
    RequestsTest::SetUp();
    // Rows of an earlier request, so that generated keys differ from row positions.
    db.Run({"insert into solicitacao_ensaio (NUMERO_SOLICIT) values ('0001/2026')",
            "insert into solicitacao_ponto_coleta (COD_SOLICITACAO_ENSAIO, LOCAL_COLETA) "
            "values (1, 'Antigo')"});
  }

  // A new request, two points, three parameters (two at the first point); the last parameter's
  // identifier is `last_identifier`.
  static std::string Request(const std::string& last_identifier = "P3") {
    // Set 0 is the request; set 1 holds its two points, both linked to row 0 of set 0; set 2 holds
    // its parameters, two on point row 0 and one on point row 1. The first parameter spells its
    // key field in lower case, and the save still succeeds.
    return Sets({Set(kRequests, Insert(R"({"NUMERO_SOLICIT":"0002/2026","SOLICIT_CLIENTE":7})")),
                 Set(kPoints, Insert(R"({"COD_SOLICITACAO_ENSAIO":)" + KeyOf(0, 0) +
                                     R"(,"LOCAL_COLETA":"Rio"})") +
                                  "," +
                                  Insert(R"({"COD_SOLICITACAO_ENSAIO":)" + KeyOf(0, 0) +
                                         R"(,"LOCAL_COLETA":"Lagoa"})")),
                 Set(kParameters, Insert(R"({"COD_SOLICITACAO_PONTO_COLETA":)" + KeyOf(1, 0) +
                                         R"(,"COD_SOLICITACAO_ENSAIO":)" + KeyOf(0, 0, "codigo") +
                                         R"(,"COD_PARAMETRO":11,"COD_IDENTIFICADOR":"P1"})") +
                                      "," +
                                      Insert(R"({"COD_SOLICITACAO_PONTO_COLETA":)" + KeyOf(1, 0) +
                                             R"(,"COD_SOLICITACAO_ENSAIO":)" + KeyOf(0, 0) +
                                             R"(,"COD_PARAMETRO":12,"COD_IDENTIFICADOR":"P2"})") +
                                      "," +
                                      Insert(R"({"COD_SOLICITACAO_PONTO_COLETA":)" + KeyOf(1, 1) +
                                             R"(,"COD_SOLICITACAO_ENSAIO":)" + KeyOf(0, 0) +
                                             R"(,"COD_PARAMETRO":13,"COD_IDENTIFICADOR":)" +
                                             Quote(last_identifier) + "}"))});
  }

  Lines All() const {
    // The three tables as one list of lines, to compare the database before and after a save.
    Lines all = Snapshot("solicitacao_ensaio", {"CODIGO", "NUMERO_SOLICIT", "SOLICIT_CLIENTE"});
    for (const auto& l : Snapshot("solicitacao_ponto_coleta", PointColumns())) all.push_back(l);
    for (const auto& l : Snapshot("solicitacao_parametro", ParameterColumns())) all.push_back(l);
    return all;
  }
};

// The keys an Inserted list reports, as "index:CODIGO".
Lines InsertedKeys(const rapidjson::Value& inserted) {
  Lines out;
  // Index is the row's place in its set and Keys holds the generated CODIGO, so an entry reads
  // like 1:3.
  for (const auto& i : inserted.GetArray())
    out.push_back(std::to_string(i["Index"].GetInt()) + ":" + JsonText(i["Keys"]["CODIGO"]));
  return out;
}

TEST_F(RequestSaveTogetherTest, RequestWithPointsAndParametersIsSavedWholeWithItsLinks) {
  auto c = Connect();
  rapidjson::Document r = c->Result("Session.ApplyUpdates", Request());
  // ErrorCount totals the failed rows of every set.
  ASSERT_EQ(r["ErrorCount"].GetInt(), 0) << JsonText(r);
  ASSERT_EQ(r["Sets"].Size(), 3u);
  // The keys reported are the rows' keys as stored, and the links took them.
  EXPECT_EQ(InsertedKeys(r["Sets"][0]["Inserted"]), (Lines{"0:2"}));
  EXPECT_EQ(InsertedKeys(r["Sets"][1]["Inserted"]), (Lines{"0:2", "1:3"}));
  EXPECT_EQ(InsertedKeys(r["Sets"][2]["Inserted"]), (Lines{"0:1", "1:2", "2:3"}));
  for (const auto& s : r["Sets"].GetArray()) EXPECT_TRUE(s["Errors"].IsNull());
  EXPECT_EQ(Snapshot("solicitacao_ensaio", {"CODIGO", "NUMERO_SOLICIT", "SOLICIT_CLIENTE"}),
            (Lines{"1|0001/2026|<null>", "2|0002/2026|7"}));
  EXPECT_EQ(
      Snapshot("solicitacao_ponto_coleta", {"CODIGO", "COD_SOLICITACAO_ENSAIO", "LOCAL_COLETA"}),
      (Lines{"1|1|Antigo", "2|2|Rio", "3|2|Lagoa"}));
  // Columns are CODIGO|point|request|parameter|identifier. The first two parameters sit on point 2
  // and the third on point 3, all on request 2, so each link resolved to a stored key.
  EXPECT_EQ(Snapshot("solicitacao_parametro", ParameterColumns()),
            (Lines{"1|2|2|11|P1", "2|2|2|12|P2", "3|3|2|13|P3"}));
}

TEST_F(RequestSaveTogetherTest, FailureInTheLastParameterLeavesNothingInAnyTable) {
  auto c = Connect();
  const Lines before = All();
  // Seven characters where the column holds six: the database refuses the last row only.
  rapidjson::Document r = c->Result("Session.ApplyUpdates", Request("P-0003"
                                                                    "X"));
  EXPECT_EQ(r["ErrorCount"].GetInt(), 1) << JsonText(r);
  // The first two sets had no row of their own fail, yet they are undone with the rest.
  for (rapidjson::SizeType s = 0; s < 2; ++s) {
    EXPECT_TRUE(r["Sets"][s]["Errors"].IsNull());
    EXPECT_EQ(r["Sets"][s]["ErrorCount"].GetInt(), 0);
  }
  const auto& failed = r["Sets"][2]["Errors"]["Rows"];
  ASSERT_EQ(failed.Size(), 1u);
  // Index 2 is the third parameter, the one given the long identifier.
  EXPECT_EQ(failed[0]["Index"].GetInt(), 2);
  EXPECT_STREQ(failed[0]["Kind"].GetString(), "insert");
  EXPECT_NE(std::string(failed[0]["Message"].GetString()).find("truncation"), std::string::npos)
      << failed[0]["Message"].GetString();
  // Nothing was kept, so no key stands.
  for (const auto& s : r["Sets"].GetArray()) EXPECT_EQ(s["Inserted"].Size(), 0u);
  EXPECT_EQ(All(), before);
  // The session goes on: the same request, corrected, is saved.
  EXPECT_EQ(c->Result("Session.ApplyUpdates", Request())["ErrorCount"].GetInt(), 0);
  EXPECT_EQ(db.Lines("select count(*) from solicitacao_parametro"), (Lines{"3"}));
}

// Each malformed save must come back as a JSON-RPC error with no set run. All stays equal to its
// first value, even where set 0 holds a sound point insert.
TEST_F(RequestSaveTogetherTest, BadLinksAndSetsAreRefusedBeforeAnythingRuns) {
  const std::string point = R"({"COD_SOLICITACAO_ENSAIO":1,"LOCAL_COLETA":"Novo"})";
  auto linked = [&](const std::string& key) {
    // One parameter set whose only row links its point to the given key text.
    return Set(kParameters, Insert(R"({"COD_SOLICITACAO_PONTO_COLETA":)" + key + "}"));
  };
  // Placed at row 1 of set 0, so KeyOf(0, 1) links to a row that is not an insert.
  const std::string modify = Modify(PointOld(1, "Antigo"), R"({"LOCAL_COLETA":"Mudado"})");
  struct Case {
    const char* what;
    std::string params;
    int code;
    const char* message;
  };
  // Codes follow JSON-RPC: -32602 for bad parameters and -32601 for an unknown method, here an
  // unknown class. The out-of-range case links row 1 of a set with one row, and "its own set"
  // links set 1 from set 1. The last case has New as an array and is named by its path in set 1,
  // so later sets are checked before set 0 runs.
  const Case cases[] = {
      {"a row that is not an insert",
       Sets({Set(kPoints, Insert(point) + "," + modify), linked(KeyOf(0, 1))}), -32602,
       "not an insert"},
      {"a row out of range", Sets({Set(kPoints, Insert(point)), linked(KeyOf(0, 1))}), -32602,
       "does not have"},
      {"a negative row", Sets({Set(kPoints, Insert(point)), linked(KeyOf(0, -1))}), -32602,
       "does not have"},
      {"a later set", Sets({linked(KeyOf(1, 0)), Set(kPoints, Insert(point))}), -32602,
       "earlier set"},
      {"its own set", Sets({Set(kPoints, Insert(point)), linked(KeyOf(1, 0))}), -32602,
       "earlier set"},
      {"an unknown key field",
       Sets({Set(kPoints, Insert(point)), linked(KeyOf(0, 0, "LOCAL_COLETA"))}), -32602,
       "names no key"},
      {"a malformed link", Sets({Set(kPoints, Insert(point)), linked(R"({"$key":[0,0]})")}), -32602,
       "$key"},
      {"another object", Sets({Set(kPoints, Insert(point)), linked(R"({"key":[0,0,"CODIGO"]})")}),
       -32602, "$key"},
      {"no sets", R"({"Sets":[]})", -32602, "at least one"},
      {"sets not an array", R"({"Sets":{}})", -32602, "Sets"},
      {"an unknown class", Sets({Set(kPoints, Insert(point)), Set("TProviderNenhum", "")}), -32601,
       "TProviderNenhum"},
      {"an unknown provider",
       Sets(
           {Set(kPoints, Insert(point)),
            R"({"ServerClass":"TProviderSolicitacao","ProviderName":"DS_Outro","Delta":{"Rows":[]}})"}),
       -32602, "DS_Outro"},
      {"a bad row in a later set",
       Sets({Set(kPoints, Insert(point)), Set(kParameters, Insert("[]"))}), -32602,
       "Sets[1].Delta.Rows[0]"},
  };
  auto c = Connect();
  const Lines before = All();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Call gives the raw reply with its error member, while Result, as the other tests use it,
    // throws RpcFailure instead.
    rapidjson::Document reply = c->Call("Session.ApplyUpdates", k.params);
    ASSERT_TRUE(reply.HasMember("error")) << JsonText(reply);
    EXPECT_EQ(reply["error"]["code"].GetInt(), k.code);
    EXPECT_NE(std::string(reply["error"]["message"].GetString()).find(k.message), std::string::npos)
        << reply["error"]["message"].GetString();
    EXPECT_EQ(All(), before);
  }
  // The single change set of a class knows no links.
  rapidjson::Document single =
      c->Call(kParameters + ".AS_ApplyUpdates",
              Args(ProviderOf(kParameters),
                   "\"Delta\":{\"Rows\":[" +
                       Insert(R"({"COD_SOLICITACAO_PONTO_COLETA":)" + KeyOf(0, 0) + "}") + "]}"));
  ASSERT_TRUE(single.HasMember("error")) << JsonText(single);
  EXPECT_EQ(single["error"]["code"].GetInt(), -32602);
  EXPECT_EQ(All(), before);
}

TEST_F(RequestSaveTogetherTest, SingleChangeSetReportsTheKeysOfTheRowsItKept) {
  auto c = Connect();
  struct Case {
    const char* what;
    std::string rows;
    int max_errors;
    Lines inserted;
  };
  const std::string old = PointOld(1, "Antigo");
  // The cases run one after another on the same table. The first inserts A, renames point 1 to
  // Antigo2 and inserts B. The second deletes A. The third keeps C beside a row the database
  // refuses, since MaxErrors -1 sets no limit. The fourth undoes D along with its failing
  // neighbour.
  const Case cases[] = {
      // In row order, the modify between them not listed.
      {"inserts around a modify",
       Insert(R"({"COD_SOLICITACAO_ENSAIO":1,"LOCAL_COLETA":"A"})") + "," +
           Modify(old, R"({"LOCAL_COLETA":"Antigo2"})") + "," +
           Insert(R"({"COD_SOLICITACAO_ENSAIO":1,"LOCAL_COLETA":"B"})"),
       0,
       {"0:A", "2:B"}},
      {"no insert", Delete(PointOld(2, "A")), 0, {}},
      // A failed insert is no key; the change set kept under MaxErrors -1 lists the other.
      {"a failed insert kept beside",
       Insert(R"({"COD_IDENTIFICADOR":"1234567"})") + "," + Insert(R"({"LOCAL_COLETA":"C"})"),
       -1,
       {"1:C"}},
      // Rolled back: the generated key stands for nothing.
      {"rolled back",
       Insert(R"({"LOCAL_COLETA":"D"})") + "," + Insert(R"({"COD_IDENTIFICADOR":"1234567"})"),
       0,
       {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    rapidjson::Document r = Apply(*c, kPoints, k.rows, k.max_errors);
    ASSERT_TRUE(r.HasMember("Inserted")) << JsonText(r);
    // Each key reported reads back the row inserted at its index.
    Lines found;
    // Each reported key is looked up in the table; a key whose row is gone adds no line, so found
    // lists only rows that really hold their key.
    for (const auto& i : r["Inserted"].GetArray())
      for (const auto& l :
           db.Lines("select LOCAL_COLETA from solicitacao_ponto_coleta where CODIGO = " +
                    JsonText(i["Keys"]["CODIGO"])))
        found.push_back(std::to_string(i["Index"].GetInt()) + ":" + l);
    EXPECT_EQ(found, k.inserted);
  }
  // After all cases the table holds point 1 renamed, B and C; A was deleted and D rolled back.
  EXPECT_EQ(db.Lines("select LOCAL_COLETA from solicitacao_ponto_coleta order by CODIGO"),
            (Lines{"Antigo2", "B", "C"}));
}

}  // namespace
