// Reading, executing and applying through a provider module, end to end over TCP.
#include "tests/server/ServerFixture.h"

#include <algorithm>
#include <initializer_list>

using namespace testing_support;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// Fixture for provider modules reached over TCP: SeedMatrices fills cad_matriz, and Apply sends a
// change set, by default to the matrix provider.
class ProviderTest : public ServerTest {
 protected:
  void SeedMatrices(int n) {
    // An execute block inserts n matrices named m plus the counter padded to two digits, so with n
    // = 3 the descriptions are m01, m02 and m03 under keys 1 to 3.
    db.Run("execute block as declare i int = 1; begin while (i <= " + std::to_string(n) +
           ") do begin insert into cad_matriz (DESCRICAO) values ('m' || lpad(:i, 2, '0')); "
           "i = i + 1; end end");
  }
  rapidjson::Document Apply(RpcClient& c, const std::string& rows, int max_errors,
                            const std::string& cls = "TProviderMatriz",
                            const std::string& provider = "DS_ProviderMatriz") {
    // Unlike the requests fixture's Apply, this one takes rows as the whole JSON array with its
    // brackets, and it sends MaxErrors on every call.
    return c.Result(cls + ".AS_ApplyUpdates",
                    Args(provider, "\"Delta\":{\"Rows\":" + rows +
                                       "},\"MaxErrors\":" + std::to_string(max_errors)));
  }
};

TEST_F(ProviderTest, PartialReadsContinueAndTheLastClosesTheQuery) {
  SeedMatrices(25);
  auto c = Connect();
  std::vector<int> sizes;
  for (int i = 0; i < 4; ++i) {
    // No Options are sent, so each read continues the module's open query instead of starting
    // over.
    auto r = c->Result("TProviderMatriz.AS_GetRecords", Args("DS_ProviderMatriz", "\"Count\":10"));
    sizes.push_back(r["RecsOut"].GetInt());
    // RecsOut must equal the number of rows actually in the reply's data.
    EXPECT_EQ(static_cast<int>(RowsOf(r).size()), sizes.back());
  }
  // 10, 10, 5; the short read closed the query, so the next one runs the text again.
  EXPECT_EQ(sizes, (std::vector<int>{10, 10, 5, 10}));
  // Reset starts the query over, and Count -1 asks for every row, all 25.
  auto all = c->Result("TProviderMatriz.AS_GetRecords",
                       Args("DS_ProviderMatriz", "\"Options\":[\"Reset\"],\"Count\":-1"));
  EXPECT_EQ(all["RecsOut"].GetInt(), 25);
}

TEST_F(ProviderTest, CountZeroAndMetaDataDescribeTheFields) {
  auto c = Connect();
  // Count 0 returns no rows, but the metadata still describes all five fields of the login
  // provider.
  auto r = c->Result("TProviderLogin.AS_GetRecords", Args("DS_ProviderLogin", "\"Count\":0"));
  const auto& fields = r["Data"]["Metadata"]["Fields"];
  ASSERT_EQ(fields.Size(), 5u);
  // A field name with a space keeps it, and Origin gives the column name quoted as written in SQL.
  EXPECT_STREQ(fields[3]["Name"].GetString(), "NOME COMPLETO");
  EXPECT_STREQ(fields[3]["Origin"].GetString(), "\"NOME COMPLETO\"");
  EXPECT_EQ(fields[1]["Size"].GetInt(), 250);
  // The key field is flagged AutoInc and carries U, W and K. The login provider's options list
  // cascading deletes and updates, while the request provider's list is empty over its 43 fields.
  EXPECT_TRUE(fields[0]["AutoInc"].GetBool());
  EXPECT_EQ(JsonText(fields[0]["ProviderFlags"]), "[\"U\",\"W\",\"K\"]");
  EXPECT_EQ(JsonText(r["Data"]["Metadata"]["Options"]), "[\"CascadeDeletes\",\"CascadeUpdates\"]");
  auto base = c->Result("TProviderSolicitacao.AS_GetRecords",
                        Args("DS_ProviderSolicitacao", "\"Count\":0"));
  EXPECT_EQ(JsonText(base["Data"]["Metadata"]["Options"]), "[]");
  EXPECT_EQ(base["Data"]["Metadata"]["Fields"].Size(), 43u);
}

TEST_F(ProviderTest, CommandTextStaysForLaterReadsAndAnEmptyOneKeepsIt) {
  SeedMatrices(3);
  auto c = Connect();
  // A CommandText replaces the provider's text for this session's module; here it selects only key
  // 2.
  auto first = c->Result(
      "TProviderMatriz.AS_GetRecords",
      Args("DS_ProviderMatriz",
           "\"CommandText\":\"select CODIGO, DESCRICAO from cad_matriz where CODIGO = 2\""));
  EXPECT_EQ(RowsOf(first), (Rows{{"2", "m02"}}));
  // An absent CommandText and an empty one both keep the text set above, so both reads return only
  // m02.
  for (const char* extra : {"", "\"CommandText\":\"\""}) {
    auto again = c->Result("TProviderMatriz.AS_GetRecords", Args("DS_ProviderMatriz", extra));
    EXPECT_EQ(RowsOf(again), (Rows{{"2", "m02"}})) << extra;
  }
  // Another session has its own module and its own text.
  auto other = Connect();
  // A new connection starts with the provider's own text and sees all three matrices.
  EXPECT_EQ(
      RowsOf(other->Result("TProviderMatriz.AS_GetRecords", Args("DS_ProviderMatriz"))).size(), 3u);
}

TEST_F(ProviderTest, AResultWithoutADeclaredFieldFailsAndTheModuleLivesOn) {
  auto c = Connect();
  try {
    // The text returns only CODIGO, but the provider declares DESCRICAO too, so the read fails
    // with the server error code -32000 and a message naming the missing field.
    c->Result("TProviderMatriz.AS_GetRecords",
              Args("DS_ProviderMatriz", "\"CommandText\":\"select CODIGO from cad_matriz\""));
    FAIL();
  } catch (const RpcFailure& e) {
    EXPECT_EQ(e.code, -32000);
    EXPECT_STREQ(e.what(), "Field 'DESCRICAO' not found");
  }
  // The same module then runs a text returning every column; cad_matriz is empty, so RecsOut is 0.
  auto ok = c->Result("TProviderMatriz.AS_GetRecords",
                      Args("DS_ProviderMatriz", "\"CommandText\":\"select * from cad_matriz\""));
  EXPECT_EQ(ok["RecsOut"].GetInt(), 0);
}

TEST_F(ProviderTest, InsertLeavesTheAutoIncrementKeyToTheDatabase) {
  auto c = Connect();
  // Neither insert gives CODIGO, so the keys come from the database in order, 1 and 2. The second
  // insert names its field in lower case and is still matched to DESCRICAO.
  auto r = Apply(*c,
                 "[{\"Kind\":\"insert\",\"New\":{\"DESCRICAO\":\"Água bruta\"}},"
                 "{\"Kind\":\"insert\",\"New\":{\"descricao\":\"Solo\"}}]",
                 0);
  EXPECT_EQ(r["ErrorCount"].GetInt(), 0);
  // Errors is null when no row failed.
  EXPECT_TRUE(r["Errors"].IsNull());
  EXPECT_EQ(db.Lines("select CODIGO || ':' || DESCRICAO from cad_matriz order by CODIGO"),
            (std::vector<std::string>{"1:Água bruta", "2:Solo"}));
}

TEST_F(ProviderTest, WhereAllRefusesARowChangedSinceItWasRead) {
  db.Run("insert into cad_usuario (USUARIO, SENHA, FUNCAO) values ('ana', 's1', 'Analista')");
  auto c = Connect();
  auto read = c->Result("TProviderUsuario.AS_GetRecords", Args("DS_ProviderUsuario"));
  ASSERT_EQ(RowsOf(read), (Rows{{"1", "ana", "s1", "<null>", "Analista"}}));
  // Old carries every field as read, the null included, because the modify locates the row by all
  // of them.
  const std::string old =
      "{\"CODIGO\":1,\"USUARIO\":\"ana\",\"SENHA\":\"s1\",\"NOME COMPLETO\":null,"
      "\"FUNCAO\":\"Analista\"}";
  // Someone else changes a column this client did not touch.
  db.Run("update cad_usuario set FUNCAO = 'Gerente'");
  // The update compares every old field, so a FUNCAO that no longer matches finds no row; the row
  // fails and the password stays s1.
  auto refused = Apply(*c, "[{\"Kind\":\"modify\",\"Old\":" + old + ",\"New\":{\"SENHA\":\"s2\"}}]",
                       0, "TProviderUsuario", "DS_ProviderUsuario");
  ASSERT_EQ(refused["ErrorCount"].GetInt(), 1);
  EXPECT_STREQ(refused["Errors"]["Rows"][0]["Message"].GetString(),
               "Record not found or changed by another user");
  EXPECT_EQ(db.Lines("select SENHA from cad_usuario"), (std::vector<std::string>{"s1"}));

  // Read again: the null NOME COMPLETO locates with IS NULL, and the change goes through.
  const std::string fresh =
      "{\"CODIGO\":1,\"USUARIO\":\"ana\",\"SENHA\":\"s1\",\"NOME COMPLETO\":null,"
      "\"FUNCAO\":\"Gerente\"}";
  // Old now holds the current FUNCAO. NOME COMPLETO is null there and has to be matched with IS
  // NULL, since an SQL equality with null finds nothing.
  auto ok = Apply(*c,
                  "[{\"Kind\":\"modify\",\"Old\":" + fresh +
                      ",\"New\":{\"SENHA\":\"s2\",\"NOME COMPLETO\":\"Ana Lúcia\"}}]",
                  0, "TProviderUsuario", "DS_ProviderUsuario");
  EXPECT_EQ(ok["ErrorCount"].GetInt(), 0) << JsonText(ok);
  EXPECT_EQ(db.Lines("select SENHA || '/' || \"NOME COMPLETO\" from cad_usuario"),
            (std::vector<std::string>{"s2/Ana Lúcia"}));
}

// The change set has a sound modify at row 0, a delete at row 1 whose old DESCRICAO does not match
// and so locates nothing, and a sound insert at row 2.
TEST_F(ProviderTest, MaxErrorsDecidesWhetherAChangeSetWithAFailingRowStays) {
  struct Case {
    int max_errors;
    int error_count;
    std::vector<std::string> left;
  } cases[] = {
      {0, 1, {"1:m01", "2:m02"}},             // any failure undoes everything
      {-1, 1, {"1:x01", "2:m02", "3:novo"}},  // no limit: rows 1 and 3 stay
      {1, 1, {"1:x01", "2:m02", "3:novo"}},   // within the limit
  };
  for (const Case& c : cases) {
    // Each case starts from the same two matrices; restarting the identity at 0 gives them keys 1
    // and 2 again and gives the insert key 3.
    db.Run({"delete from cad_matriz", "alter table cad_matriz alter column CODIGO restart with 0",
            "insert into cad_matriz (DESCRICAO) values ('m01')",
            "insert into cad_matriz (DESCRICAO) values ('m02')"});
    auto client = Connect();
    auto r =
        Apply(*client,
              "[{\"Kind\":\"modify\",\"Old\":{\"CODIGO\":1,\"DESCRICAO\":\"m01\"},"
              "\"New\":{\"DESCRICAO\":\"x01\"}},"
              "{\"Kind\":\"delete\",\"Old\":{\"CODIGO\":2,\"DESCRICAO\":\"not what is there\"}},"
              "{\"Kind\":\"insert\",\"New\":{\"DESCRICAO\":\"novo\"}}]",
              c.max_errors);
    // The failing delete is counted and reported in every case, and only what stays in the table
    // depends on MaxErrors.
    EXPECT_EQ(r["ErrorCount"].GetInt(), c.error_count) << c.max_errors;
    ASSERT_EQ(r["Errors"]["Rows"].Size(), 1u);
    EXPECT_EQ(r["Errors"]["Rows"][0]["Index"].GetInt(), 1);
    EXPECT_STREQ(r["Errors"]["Rows"][0]["Kind"].GetString(), "delete");
    EXPECT_EQ(db.Lines("select CODIGO || ':' || DESCRICAO from cad_matriz order by CODIGO"), c.left)
        << c.max_errors;
  }
}

TEST_F(ProviderTest, JoinedFieldsAreNeverWrittenAndTheUpdateTableIsTheFirstAfterFrom) {
  db.Run({"insert into cad_usuario (USUARIO) values ('ana')",
          "insert into permissoes (ID_USUARIO, CAD_CLIENTE) values (1, 'SIM')"});
  auto c = Connect();
  // IDUSUARIO selects the permissions of user 1, and the joined USUARIO is the row's last field.
  auto read =
      c->Result("TProviderPermissoes.AS_GetRecords",
                Args("DS_ProviderPermissoes", "\"Params\":[{\"Name\":\"IDUSUARIO\",\"Value\":1}]"));
  auto rows = RowsOf(read);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].back(), "ana");
  std::string old = "{\"CODIGO\":1,\"ID_USUARIO\":1,\"USUARIO\":\"ana\"";
  const char* flags[] = {"CAD_CLIENTE",        "CAD_MATRIZ",      "CAD_PARAMETRO",
                         "CAD_RESOLUCAO",      "CAD_ANALISE",     "CAD_CONSIDERACAO",
                         "MOV_PROPOSTA",       "MOV_SOLICITACAO", "FIN_FATURAMENTO",
                         "FIN_CONTAS_RECEBER", "CONF_GERAIS",     "CONF_EMITENTE",
                         "CONF_USUARIO",       "MENU_CADASTRAR",  "MENU_MOVIMENTACAO",
                         "MENU_FINANCEIRO",    "MENU_GERAIS",     "CAD_FUNCIONARIOS",
                         "CAD_PATRIMONIO",     "EXPEDICAO_SAIDA", "ENTRADA_RESULTADOS"};
  // Old lists every field the provider read: the key, the user link, the joined name and all
  // twenty-one flags, with only CAD_CLIENTE set and the rest null.
  for (const char* f : flags)
    old += std::string(",\"") + f + "\":" + (std::string(f) == "CAD_CLIENTE" ? "\"SIM\"" : "null");
  old += "}";
  auto r = Apply(*c,
                 "[{\"Kind\":\"modify\",\"Old\":" + old +
                     ",\"New\":{\"USUARIO\":\"mudado\",\"CAD_CLIENTE\":\"NAO\"}}]",
                 0, "TProviderPermissoes", "DS_ProviderPermissoes");
  // The modify names USUARIO too, yet only CAD_CLIENTE changes, and cad_usuario keeps its name.
  EXPECT_EQ(r["ErrorCount"].GetInt(), 0) << JsonText(r);
  EXPECT_EQ(db.Lines("select CAD_CLIENTE from permissoes"), (std::vector<std::string>{"NAO"}));
  EXPECT_EQ(db.Lines("select USUARIO from cad_usuario"), (std::vector<std::string>{"ana"}));
}

TEST_F(ProviderTest, AnInsertThatSetsNothingWritableFailsInsteadOfAddingAnEmptyRecord) {
  auto c = Connect();
  // Every field of the print set's points is read-only.
  auto r =
      Apply(*c, "[{\"Kind\":\"insert\",\"New\":{\"LOCAL_COLETA\":\"Poço 1\"}}]", -1,
            "TProviderImprimeSolicitacaoPontoColeta", "DS_ProviderImprimeSolicitacaoPontoColeta");
  // MaxErrors -1 would keep any sound row, so the count of 0 rows shows the row itself failed
  // rather than being rolled back.
  ASSERT_EQ(r["ErrorCount"].GetInt(), 1);
  // The refusal is the row's own message in Errors, not a rejected request.
  EXPECT_NE(std::string(r["Errors"]["Rows"][0]["Message"].GetString()).find("Nothing to insert"),
            std::string::npos);
  EXPECT_EQ(db.Lines("select count(*) from solicitacao_ponto_coleta"),
            (std::vector<std::string>{"0"}));
}

TEST_F(ProviderTest, ExecuteRunsTheTextAndReturnsTheParameters) {
  SeedMatrices(2);
  auto c = Connect();
  // Parameter names match regardless of case: the text uses :C and the request sends c.
  auto r = c->Result(
      "TProviderMatriz.AS_Execute",
      Args("DS_ProviderMatriz",
           "\"CommandText\":\"update cad_matriz set DESCRICAO = :D where CODIGO = :C\","
           "\"Params\":[{\"Name\":\"D\",\"Value\":\"mudada\"},{\"Name\":\"c\",\"Value\":2}]"));
  // The reply returns the parameters as well.
  EXPECT_EQ(r["Params"].Size(), 2u);
  EXPECT_EQ(db.Lines("select DESCRICAO from cad_matriz order by CODIGO"),
            (std::vector<std::string>{"m01", "mudada"}));
  // AS_GetParams describes the login provider's parameters with their type, their size and a null
  // value.
  auto params = c->Result("TProviderLogin.AS_GetParams", Args("DS_ProviderLogin"));
  EXPECT_EQ(JsonText(params["Params"]),
            "[{\"Name\":\"USUARIO\",\"DataType\":\"string\",\"Size\":250,\"Value\":null},"
            "{\"Name\":\"SENHA\",\"DataType\":\"string\",\"Size\":230,\"Value\":null}]");
}

TEST_F(ProviderTest, BadRequestsGetClearErrorsAndChangeNothing) {
  SeedMatrices(1);
  // -32601 marks an unknown class or method, -32602 a bad parameter whose message names the value
  // at fault, and -32000 a failure while running. Count must be a JSON integer that fits: the
  // string "10" and 99999999999 are both refused.
  struct Case {
    std::string method, params;
    int code;
    std::string message_part;
  } cases[] = {
      {"TProviderNada.AS_GetRecords", Args("DS_ProviderNada"), -32601, "TProviderNada"},
      {"SC_Login.AS_GetRecords", Args("DS_ProviderLogin"), -32601, "SC_Login"},
      {"TProviderMatriz.AS_Nada", Args("DS_ProviderMatriz"), -32601, "AS_Nada"},
      {"TProviderMatriz.AS_GetRecords", "{}", -32602, "ProviderName"},
      {"TProviderMatriz.AS_GetRecords", Args("DS_ProviderLogin"), -32602, "DS_ProviderLogin"},
      {"TProviderMatriz.AS_GetRecords", Args("DS_ProviderMatriz", "\"Count\":\"10\""), -32602,
       "Count"},
      {"TProviderMatriz.AS_GetRecords", Args("DS_ProviderMatriz", "\"Count\":99999999999"), -32602,
       "Count"},
      {"TProviderMatriz.AS_ApplyUpdates",
       Args("DS_ProviderMatriz",
            "\"Delta\":{\"Rows\":[{\"Kind\":\"insert\",\"New\":{\"NADA\":1}}]}"),
       -32602, "NADA"},
      {"TProviderMatriz.AS_ApplyUpdates",
       Args("DS_ProviderMatriz",
            "\"Delta\":{\"Rows\":[{\"Kind\":\"insert\",\"New\":{\"DESCRICAO\":\"ok\"}},"
            "{\"Kind\":\"insert\",\"New\":{\"DESCRICAX\":\"x\"}}]}"),
       -32602, "Delta.Rows[1].New: unknown field \"DESCRICAX\""},
      {"TProviderMatriz.AS_ApplyUpdates",
       Args("DS_ProviderMatriz",
            "\"Delta\":{\"Rows\":[{\"Kind\":\"modify\",\"New\":{\"DESCRICAO\":\"x\"}}]}"),
       -32602, "Old"},
      {"TProviderMatriz.AS_ApplyUpdates",
       Args("DS_ProviderMatriz",
            "\"Delta\":{\"Rows\":[{\"Kind\":\"insert\",\"New\":{\"DESCRICAO\":\"ok\"}},"
            "{\"Kind\":\"insert\",\"New\":{\"DESCRICAO\":\"水\"}}]}"),
       -32602, "WIN1252"},
      {"TProviderMatriz.AS_ApplyUpdates",
       Args("DS_ProviderMatriz",
            "\"Delta\":{\"Rows\":[{\"Kind\":\"insert\",\"New\":{\"CODIGO\":\"um\"}}]}"),
       -32602, "CODIGO"},
      {"TProviderSolicitacao.AS_GetRecords",
       Args("DS_ProviderSolicitacao",
            "\"Params\":[{\"Name\":\"DATAINICIAL\",\"Value\":\"2023-02-30\"}]"),
       -32602, "2023-02-30"},
      {"TProviderPesquisaGlobal.AS_GetRecords", Args("DS_ProviderGlobal"), -32000,
       "Command text must not be empty"},
      // A money value as a JSON number that a double cannot hold: refused, never rounded.
      {"TProviderParametros.AS_ApplyUpdates",
       Args("DS_ProviderParametros",
            "\"Delta\":{\"Rows\":[{\"Kind\":\"insert\",\"New\":{\"CUSTO\":9999999999999999.99}}]}"),
       -32602, "send it as a string"},
  };
  auto c = Connect();
  for (const Case& k : cases) {
    try {
      // Result throws RpcFailure on an error reply, so reaching the next line means the bad
      // request was accepted.
      c->Result(k.method, k.params);
      ADD_FAILURE() << k.method << " " << k.params;
    } catch (const RpcFailure& e) {
      EXPECT_EQ(e.code, k.code) << k.method << " " << k.params << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(k.message_part), std::string::npos)
          << k.method << " " << k.params << ": " << e.what();
    }
  }
  // Several cases had a valid first row, yet m01 is still the only matrix and no parameter row
  // exists: a request refused on its content writes none of its rows.
  EXPECT_EQ(db.Lines("select DESCRICAO from cad_matriz"), (std::vector<std::string>{"m01"}));
  EXPECT_EQ(db.Lines("select count(*) from parametros"), (std::vector<std::string>{"0"}));
  // A number a double holds exactly is taken as the exact decimal it writes.
  auto ok = c->Result("TProviderParametros.AS_ApplyUpdates",
                      Args("DS_ProviderParametros",
                           "\"Delta\":{\"Rows\":[{\"Kind\":\"insert\",\"New\":{\"CUSTO\":1234.5}},"
                           "{\"Kind\":\"insert\",\"New\":{\"CUSTO\":\"9999999999999999.99\"}}]}"));
  EXPECT_EQ(ok["ErrorCount"].GetInt(), 0) << JsonText(ok);
  EXPECT_EQ(db.Lines("select CUSTO from parametros order by CODIGO"),
            (std::vector<std::string>{"1234.50", "9999999999999999.99"}));
}

// Large change sets run while their later rows are still being decoded; a bad row anywhere still
// fails the request, and what ran before it is undone, whatever else failed meanwhile.
TEST_F(ProviderTest, ALargeChangeSetReportsItsFirstBadRowAndChangesNothing) {
  const int n = 5000;
  // `bad` rows name an unknown field; `refused` rows are sound but too long for the column.
  auto change_set = [&](std::initializer_list<int> bad, std::initializer_list<int> refused = {}) {
    std::string rows;
    for (int i = 0; i < n; ++i) {
      bool is_bad = std::find(bad.begin(), bad.end(), i) != bad.end();
      bool is_refused = std::find(refused.begin(), refused.end(), i) != refused.end();
      rows += std::string(i ? "," : "") + "{\"Kind\":\"insert\",\"New\":{\"" +
              (is_bad ? "NADA" : "DESCRICAO") + "\":\"m" + std::to_string(i) +
              (is_refused ? std::string(600, 'x') : "") + "\"}}";
    }
    return "[" + rows + "]";
  };
  // Each case names the path of its first bad row: a bad row last, bad rows on both sides of the
  // middle, the adjacent rows 2499 and 2500, and row 0.
  const struct {
    std::string rows;
    int max_errors;
    std::string first;
  } cases[] = {
      {change_set({4999}), 0, "Delta.Rows[4999]"},
      {change_set({2600, 4000}), 0, "Delta.Rows[2600]"},
      {change_set({10, 2600}), 0, "Delta.Rows[10]"},
      {change_set({2499, 2500}), 0, "Delta.Rows[2499]"},
      {change_set({0}), 0, "Delta.Rows[0]"},
      // The database refused an earlier row: the change set stopped there, the bad row decides.
      {change_set({4000}, {3}), 0, "Delta.Rows[4000]"},
      // No limit: the rows before the bad one ran before it was known.
      {change_set({4000}, {3, 7}), -1, "Delta.Rows[4000]"},
  };
  auto c = Connect();
  for (const auto& k : cases) {
    try {
      Apply(*c, k.rows, k.max_errors);
      ADD_FAILURE() << k.first;
    } catch (const RpcFailure& e) {
      EXPECT_EQ(e.code, -32602);
      // rfind from position 0 matches only at the start, so the message must begin with the first
      // bad row's path and the unknown-field text.
      EXPECT_EQ(std::string(e.what()).rfind(k.first + ".New: unknown field", 0), 0u) << e.what();
    }
  }
  // No case left a row behind, even where rows before the bad one had already run.
  EXPECT_EQ(db.Lines("select count(*) from cad_matriz"), (std::vector<std::string>{"0"}));
  // The long text is the database's own refusal, reported as the row's.
  auto refused = Apply(*c, change_set({}, {3}), 0);
  ASSERT_EQ(refused["ErrorCount"].GetInt(), 1);
  EXPECT_EQ(refused["Errors"]["Rows"][0]["Index"].GetInt(), 3);
  EXPECT_EQ(db.Lines("select count(*) from cad_matriz"), (std::vector<std::string>{"0"}));
  auto ok = Apply(*c, change_set({}), 0);
  EXPECT_EQ(ok["ErrorCount"].GetInt(), 0);
  // min and max compare text, so m0 is the smallest description and m999 the largest, ahead of
  // m4999.
  EXPECT_EQ(
      db.Lines("select count(*) || ' ' || min(DESCRICAO) || ' ' || max(DESCRICAO) from cad_matriz"),
      (std::vector<std::string>{"5000 m0 m999"}));
}

TEST_F(ProviderTest, TheFreeQueryTakesItsFieldsAndFlagsFromEachResult) {
  db.Run("insert into cad_usuario (USUARIO, SENHA) values ('ana', 'x')");
  auto c = Connect();
  // The free query has no fixed fields; its metadata comes from this text's result.
  auto r = c->Result(
      "TProviderPesquisaGlobal.AS_GetRecords",
      Args("DS_ProviderGlobal",
           "\"Options\":[\"MetaData\"],\"CommandText\":\"select u.CODIGO, u.USUARIO, "
           "p.CAD_CLIENTE from cad_usuario u left join permissoes p on p.ID_USUARIO = u.CODIGO\""));
  const auto& f = r["Data"]["Metadata"]["Fields"];
  ASSERT_EQ(f.Size(), 3u);
  // u.CODIGO gets the same three flags and AutoInc as a key read through a fixed provider, while
  // u.USUARIO gets only U and W.
  EXPECT_EQ(JsonText(f[0]["ProviderFlags"]), "[\"U\",\"W\",\"K\"]");
  EXPECT_TRUE(f[0]["AutoInc"].GetBool());
  EXPECT_EQ(JsonText(f[1]["ProviderFlags"]), "[\"U\",\"W\"]");
  // The left join finds no permissions row, so CAD_CLIENTE reads as null.
  EXPECT_EQ(RowsOf(r), (Rows{{"1", "ana", "<null>"}}));
  // Changes go to the first table after FROM; the joined column is left out.
  auto applied = c->Result(
      "TProviderPesquisaGlobal.AS_ApplyUpdates",
      Args("DS_ProviderGlobal",
           "\"Delta\":{\"Rows\":[{\"Kind\":\"modify\",\"Old\":{\"CODIGO\":1,\"USUARIO\":\"ana\","
           "\"CAD_CLIENTE\":null},\"New\":{\"USUARIO\":\"ana2\",\"CAD_CLIENTE\":\"SIM\"}}]}"));
  EXPECT_EQ(applied["ErrorCount"].GetInt(), 0) << JsonText(applied);
  // USUARIO changed in cad_usuario, while the joined CAD_CLIENTE was written nowhere, so
  // permissoes stays empty.
  EXPECT_EQ(db.Lines("select USUARIO from cad_usuario"), (std::vector<std::string>{"ana2"}));
  EXPECT_EQ(db.Lines("select count(*) from permissoes"), (std::vector<std::string>{"0"}));
}

TEST_F(ProviderTest, TextComesBackAsStoredWhateverItHolds) {
  // Escapes, accents, control characters, a NUL, CHAR padding: each comes back as the database
  // holds it (CHAR without its padding).
  auto c = Connect();
  // Each column tests one kind of text: JSON escapes, accents in a CHAR(8), control characters, a
  // leading NUL, an empty VARCHAR, a CHAR of one space, characters outside ASCII, and long strings
  // holding a control byte, a quote or a trailing backslash.
  auto r = c->Result(
      "TProviderPesquisaGlobal.AS_GetRecords",
      Args("DS_ProviderGlobal",
           "\"CommandText\":\"select cast('a \\\"b\\\" \\\\ c/' as varchar(20)), "
           "cast('ação' as char(8)), ascii_char(9) || 'x' || ascii_char(10) || ascii_char(31), "
           "ascii_char(0) || 'z', cast('' as varchar(5)), cast(' ' as char(3)), "
           "cast('€ “x” ÿ' as varchar(12)), 'abcdefghij' || ascii_char(1) || 'klmnopq', "
           "'abcdefghi' || ascii_char(34) || 'jklmnopq', 'abcdefghijklmno' || ascii_char(92), "
           "cast(null as varchar(3)) from rdb$database\""));
  const auto& row = r["Data"]["Rows"][0];
  ASSERT_EQ(row.Size(), 11u) << JsonText(r);
  // CHAR columns lose their padding, so the CHAR(3) of one space comes back empty.
  const std::vector<std::string> expected = {"a \"b\" \\ c/",
                                             "ação",
                                             "\tx\n\x1F",
                                             std::string("\0z", 2),
                                             "",
                                             "",
                                             "€ “x” ÿ",
                                             "abcdefghij\x01klmnopq",
                                             "abcdefghi\"jklmnopq",
                                             "abcdefghijklmno\\"};
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(row[i].IsString()) << i << ": " << JsonText(row);
    // The comparison uses the reported length, so the NUL in the fourth column counts instead of
    // ending the string.
    EXPECT_EQ(std::string(row[i].GetString(), row[i].GetStringLength()), expected[i]) << i;
  }
  // The eleventh column is a null cast, returned as JSON null rather than text.
  EXPECT_TRUE(row[10].IsNull());
}

// A long read comes back as a read of short pages gives it, however it is cut into pages.
TEST_F(ProviderTest, LongReadsComeBackWholeAndInOrderHoweverTheyArePaged) {
  auto query = [](const std::string& extra) {
    // A recursive CTE yields n from 1 to 1000 with a text, a value that is null on every seventh
    // row, a date and a decimal; extra appends more columns.
    return "with recursive r(n) as (select 1 from rdb$database union all select n + 1 from r "
           "where n < 1000) select n, cast('r' || n as varchar(4000)) as T, "
           "iif(mod(n, 7) = 0, null, n * 3) as M, dateadd(n day to date '2020-01-01') as D, "
           "cast(n as numeric(9,2)) / 8 as V" +
           extra + " from r";
  };
  auto read = [&](RpcClient& c, const std::string& text, int count, bool first) {
    std::string extra = "\"Count\":" + std::to_string(count);
    // Only the first read of a sequence resets and sends the text; later reads continue the same
    // query.
    if (first) extra += ",\"Options\":[\"Reset\"],\"CommandText\":" + Quote(text);
    return RowsOf(
        c.Result("TProviderPesquisaGlobal.AS_GetRecords", Args("DS_ProviderGlobal", extra)));
  };
  struct Case {
    const char* name;
    std::string text;
    std::vector<int> counts;  // of the reads one after another
    std::vector<size_t> sizes;
  } cases[] = {
      {"all at once", query(""), {-1}, {1000}},
      {"a long page, then the rest", query(""), {600, -1}, {600, 400}},
      {"pages of 300", query(""), {300, 300, -1}, {300, 300, 400}},
      {"a page that ends with the rows", query(""), {1000, -1}, {1000, 0}},
      {"with a memo column",
       query(", cast('memo ' || n as blob sub_type text) as B"),
       {-1},
       {1000}},
  };
  auto c = Connect();
  for (const Case& k : cases) {
    Rows expected;
    // The reference is read in pages of 100 until a short page comes: ten full pages, then an
    // empty eleventh that ends the loop.
    for (bool first = true;; first = false) {
      Rows page = read(*c, k.text, 100, first);
      expected.insert(expected.end(), page.begin(), page.end());
      if (page.size() < 100) break;
    }
    ASSERT_EQ(expected.size(), 1000u) << k.name;
    ASSERT_EQ(expected[999][0], "1000") << k.name;
    Rows got;
    std::vector<size_t> sizes;
    for (size_t i = 0; i < k.counts.size(); ++i) {
      // Count -1 reads everything left, so after a page of 1000 that took every row it returns 0
      // rows.
      Rows page = read(*c, k.text, k.counts[i], i == 0);
      sizes.push_back(page.size());
      got.insert(got.end(), page.begin(), page.end());
    }
    EXPECT_EQ(sizes, k.sizes) << k.name;
    // Each way of paging must give the same rows, in the same order, as pages of 100.
    EXPECT_TRUE(got == expected) << k.name;
  }

  // A row that fails half-way: the read fails with the database's message, and the module reads
  // on as before.
  try {
    // 1 / (n - 900) divides by zero at n = 900, after 899 rows were produced; the read fails as a
    // whole with -32000.
    read(*c, query(", 1 / (n - 900) as F"), -1, true);
    ADD_FAILURE() << "a division by zero in row 900 went unnoticed";
  } catch (const RpcFailure& e) {
    EXPECT_EQ(e.code, -32000);
    EXPECT_NE(std::string(e.what()).find("divide by zero"), std::string::npos) << e.what();
  }
  // The next read with Reset runs normally and returns all 1000 rows.
  EXPECT_EQ(read(*c, query(""), -1, true).size(), 1000u);
}

TEST_F(ProviderTest, TheUpdateTableIsTheMainQuerysFirstTableNotASubquerys) {
  db.Run("insert into cad_usuario (USUARIO) values ('ana')");
  auto c = Connect();
  // The select list holds a subquery on permissoes, but the table after the main FROM is
  // cad_usuario.
  const std::string text =
      "\"CommandText\":\"select (select count(*) from permissoes) as N, u.CODIGO, u.USUARIO "
      "from cad_usuario u\"";
  auto r = c->Result("TProviderPesquisaGlobal.AS_GetRecords", Args("DS_ProviderGlobal", text));
  ASSERT_EQ(RowsOf(r), (Rows{{"0", "1", "ana"}}));
  // Old includes the computed N, yet the modify writes only USUARIO, to the user in cad_usuario.
  auto applied =
      c->Result("TProviderPesquisaGlobal.AS_ApplyUpdates",
                Args("DS_ProviderGlobal",
                     "\"Delta\":{\"Rows\":[{\"Kind\":\"modify\",\"Old\":{\"N\":0,\"CODIGO\":1,"
                     "\"USUARIO\":\"ana\"},\"New\":{\"USUARIO\":\"bia\"}}]}"));
  EXPECT_EQ(applied["ErrorCount"].GetInt(), 0) << JsonText(applied);
  EXPECT_EQ(db.Lines("select USUARIO from cad_usuario"), (std::vector<std::string>{"bia"}));
}

TEST_F(ProviderTest, PatternsLongerThanTheirColumnStillSearch) {
  // One client and one request with status AB, dated inside the range searched below.
  db.Run(
      {"insert into cad_clientes (RAZAO_SOCIAL, CNPJ) values ('Águas do Vale', "
       "'12.345.678/0001-90')",
       "insert into solicitacao_ensaio (SOLICIT_CLIENTE, NUMERO_SOLICIT, STATUS, DATA) "
       "values (1, '7', 'AB', '2024-05-02')"});
  auto c = Connect();
  // Each search resets the query and passes CNPJ and STATUS as patterns, plus a date range
  // covering the request.
  auto search = [&](const std::string& cnpj, const std::string& status) {
    return RowsOf(c->Result(
                      "TProviderSolicitacao.AS_GetRecords",
                      Args("DS_ProviderSolicitacao",
                           "\"Options\":[\"Reset\"],\"Params\":[{\"Name\":\"CNPJ\",\"Value\":" +
                               Quote(cnpj) + "},{\"Name\":\"STATUS\",\"Value\":" + Quote(status) +
                               "},{\"Name\":\"DATAINICIAL\",\"Value\":\"2024-01-01\"},"
                               "{\"Name\":\"DATAFINAL\",\"Value\":\"2024-12-31\"}]")))
        .size();
  };
  // The CNPJ column holds 18 characters and STATUS 2: wider patterns are sound patterns.
  EXPECT_EQ(search("%12.345.678/0001-90%", "AB"), 1u);
  EXPECT_EQ(search("12.345.678/0001-90", "%A%"), 1u);
  // A pattern that matches nothing returns no rows rather than an error.
  EXPECT_EQ(search("%12.345.678/0001-91%", "%A%"), 0u);
  // A login name longer than the column is simply not found.
  auto login = c->Result("TProviderLogin.AS_GetRecords",
                         Args("DS_ProviderLogin", "\"Params\":[{\"Name\":\"USUARIO\",\"Value\":" +
                                                      Quote(std::string(300, 'x')) + "}]"));
  // The login parameter is 300 characters against the size of 250 that AS_GetParams reported; the
  // read succeeds and returns no rows.
  EXPECT_EQ(login["RecsOut"].GetInt(), 0);
}

}  // namespace
