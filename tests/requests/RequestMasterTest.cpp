// The request master: the three-way search, and changes that reach solicitacao_ensaio only.
#include "tests/requests/RequestsFixture.h"

using namespace requests_testing;

namespace {

// The master provider's name; AS_GetParams is called as this name plus ".AS_GetParams".
const std::string kMaster = "TProviderSolicitacao";

// Adds search parameters and seed data on top of RequestsTest.
class RequestMasterTest : public RequestsTest {
 protected:
  // The six parameters of a search; every read sends all of them, so that nothing of an
  // earlier read stays in force.
  struct Search {
    // With all three patterns null nothing matches; status "%" matches any status that is not
    // null, and the default range is March 2024 with both ends included.
    std::string consulta = Null(), cnpj = Null(), numero = Null();
    std::string status = Text("%");
    std::string inicial = Text("2024-03-01"), final_ = Text("2024-03-31");
    // All six names go out on every read, so a value set by an earlier read cannot linger on the
    // server.
    std::vector<P> Params() const {
      return {{"CONSULTA", consulta}, {"CNPJ", cnpj},           {"NUMERO", numero},
              {"STATUS", status},     {"DATAINICIAL", inicial}, {"DATAFINAL", final_}};
    }
  };

  // Client 1 has every contact column filled. Request 1 is SOL-1 of 2024-03-01 with status A, a
  // 400-character OBS, a 500-character RESULTADO_AVALIACAO, a closing time with four fraction
  // digits and a total. Request 2 is SOL-2 of 2024-03-02 with status AB and little else.
  void SeedOneRequest() {
    db.Run(
        {"insert into cad_clientes (RAZAO_SOCIAL, CNPJ, ENDERECO, NUMERO, CIDADE, UF, BAIRRO, "
         "CONTATO, TELEFONE, CEP, COMPLEMENTO, CELULAR, EMAIL, NOME_DO_CLIENTE) values "
         "('LAGOA AZUL SANEAMENTO LTDA', '11.111.111/0001-11', 'Rua das Flores', '120', "
         "'Itajaí', 'SC', 'Centro', 'Marta', '4733330000', '88300-000', 'Sala 2', "
         "'47999990000', 'lab@lagoa.example', 'Lagoa Azul')",
         // OBS and RESULTADO_AVALIACAO hold more than the master declares (250 and 255).
         "insert into solicitacao_ensaio (\"DATA\", SOLICIT_CLIENTE, NUMERO_SOLICIT, OBS, "
         "RESULTADO_AVALIACAO, STATUS, ADD_PONTO_COLETA, VALOR_TOTAL, DATA_FECHAMENTO, "
         "USUARIO_FECHAMENTO, FINANCEIRO) values ('2024-03-01', 1, 'SOL-1', "
         "rpad('', 400, 'o'), rpad('', 500, 'r'), 'A', 'S', 1500.50, "
         "'2024-03-07 14:05:09.1250', 3, 'NÃO')",
         "insert into solicitacao_ensaio (\"DATA\", SOLICIT_CLIENTE, NUMERO_SOLICIT, STATUS) "
         "values ('2024-03-02', 1, 'SOL-2', 'AB')"});
  }
  // Only the number branch is active, and "%" with the defaults returns both seeded requests.
  Read ReadAllRequests(RpcClient& c) {
    Search s;
    s.numero = Text("%");
    return ReadAll(c, kMaster, s.Params());
  }
};

// Clients 1 and 2. Requests get CODIGO 1 to 9 in insert order: SOL-9, SOL-10, sol-7, SOL-5 (client
// 99), SOL-4 (no client), SOL-6 (no date), SOL-8 (no status), SOL-1 (February 29) and SOL-2 (March
// 31). The expected lists order rows by date and, within a day, by number as text.
TEST_F(RequestMasterTest, SearchNeedsOnePatternAndStatusAndDateInTheSameBranch) {
  db.Run({
      "insert into cad_clientes (RAZAO_SOCIAL, CNPJ) values "
      "('LAGOA AZUL SANEAMENTO LTDA', '11.111.111/0001-11')",
      "insert into cad_clientes (RAZAO_SOCIAL, CNPJ) values "
      "('Rio Claro Mineração Ltda', '22.222.222/0001-22')",
      "insert into solicitacao_ensaio (\"DATA\", SOLICIT_CLIENTE, NUMERO_SOLICIT, STATUS) values "
      "('2024-03-01', 1, 'SOL-9', 'AB')",
      "insert into solicitacao_ensaio (\"DATA\", SOLICIT_CLIENTE, NUMERO_SOLICIT, STATUS) values "
      "('2024-03-01', 1, 'SOL-10', 'AB')",
      "insert into solicitacao_ensaio (\"DATA\", SOLICIT_CLIENTE, NUMERO_SOLICIT, STATUS) values "
      "('2024-03-05', 2, 'sol-7', 'FE')",
      // client 99 does not exist; nor does a null one
      "insert into solicitacao_ensaio (\"DATA\", SOLICIT_CLIENTE, NUMERO_SOLICIT, STATUS) values "
      "('2024-03-02', 99, 'SOL-5', 'AB')",
      "insert into solicitacao_ensaio (\"DATA\", SOLICIT_CLIENTE, NUMERO_SOLICIT, STATUS) values "
      "('2024-03-04', null, 'SOL-4', 'AB')",
      "insert into solicitacao_ensaio (\"DATA\", SOLICIT_CLIENTE, NUMERO_SOLICIT, STATUS) values "
      "(null, 1, 'SOL-6', 'AB')",
      "insert into solicitacao_ensaio (\"DATA\", SOLICIT_CLIENTE, NUMERO_SOLICIT, STATUS) values "
      "('2024-03-03', 1, 'SOL-8', null)",
      "insert into solicitacao_ensaio (\"DATA\", SOLICIT_CLIENTE, NUMERO_SOLICIT, STATUS) values "
      "('2024-02-29', 2, 'SOL-1', 'AB')",
      "insert into solicitacao_ensaio (\"DATA\", SOLICIT_CLIENTE, NUMERO_SOLICIT, STATUS) values "
      "('2024-03-31', 2, 'SOL-2', 'AB')",
  });
  // Starts from the defaults and applies one change, so each case states only what differs.
  auto with = [](auto change) {
    Search s;
    change(s);
    return s;
  };
  struct Case {
    const char* what;
    Search search;
    Lines numbers;  // NUMERO_SOLICIT of the rows, in the order they come
  } cases[] = {
      {"client name folded: lower-case pattern, upper-case name; 10 sorts before 9",
       with([](Search& s) { s.consulta = Text("%lagoa%"); }),
       {"SOL-10", "SOL-9"}},
      {"client name folded with accents",
       with([](Search& s) { s.consulta = Text("%MINERAÇÃO%"); }),
       {"sol-7", "SOL-2"}},
      {"tax number", with([](Search& s) { s.cnpj = Text("22.222%"); }), {"sol-7", "SOL-2"}},
      {"request number; missing client, null date and null status drop rows",
       with([](Search& s) { s.numero = Text("SOL-%"); }),
       {"SOL-10", "SOL-9", "SOL-2"}},
      {"request number is not folded",
       with([](Search& s) { s.numero = Text("sol-%"); }),
       {"sol-7"}},
      {"status in the name branch",
       with([](Search& s) {
         s.consulta = Text("%");
         s.status = Text("FE");
       }),
       {"sol-7"}},
      {"status in the tax-number branch",
       with([](Search& s) {
         s.cnpj = Text("%");
         s.status = Text("FE");
       }),
       {"sol-7"}},
      {"status in the number branch",
       with([](Search& s) {
         s.numero = Text("%");
         s.status = Text("FE");
       }),
       {"sol-7"}},
      {"status is not folded",
       with([](Search& s) {
         s.numero = Text("%");
         s.status = Text("fe");
       }),
       {}},
      {"status pattern with a wildcard",
       with([](Search& s) {
         s.numero = Text("%");
         s.status = Text("A_");
       }),
       {"SOL-10", "SOL-9", "SOL-2"}},
      {"both ends of the range are included",
       with([](Search& s) {
         // February 29 brings SOL-1 in at the start, and March 1 keeps SOL-10 and SOL-9 at the
         // end.
         s.numero = Text("%");
         s.inicial = Text("2024-02-29");
         s.final_ = Text("2024-03-01");
       }),
       {"SOL-1", "SOL-10", "SOL-9"}},
      {"a range of one day",
       with([](Search& s) {
         s.numero = Text("%");
         s.inicial = s.final_ = Text("2024-03-05");
       }),
       {"sol-7"}},
      {"date range in the name branch",
       with([](Search& s) {
         s.consulta = Text("%");
         s.inicial = s.final_ = Text("2024-03-31");
       }),
       {"SOL-2"}},
      {"date range in the tax-number branch",
       with([](Search& s) {
         s.cnpj = Text("%");
         s.inicial = s.final_ = Text("2024-02-29");
       }),
       {"SOL-1"}},
      {"start after end",
       with([](Search& s) {
         s.numero = Text("%");
         s.inicial = Text("2024-03-31");
         s.final_ = Text("2024-03-01");
       }),
       {}},
      {"all three patterns null", Search{}, {}},
      {"null status",
       with([](Search& s) {
         // With all three patterns open, a null status alone empties the result; the two cases
         // after it do the same with each end of the date range.
         s.consulta = s.cnpj = s.numero = Text("%");
         s.status = Null();
       }),
       {}},
      {"null first day",
       with([](Search& s) {
         s.consulta = s.cnpj = s.numero = Text("%");
         s.inicial = Null();
       }),
       {}},
      {"null last day",
       with([](Search& s) {
         s.consulta = s.cnpj = s.numero = Text("%");
         s.final_ = Null();
       }),
       {}},
      {"a request found by name and by number comes once",
       with([](Search& s) {
         // SOL-10 and SOL-9 match by name and SOL-9 also by number, yet each comes only once.
         s.consulta = Text("%LAGOA%");
         s.numero = Text("SOL-9");
       }),
       {"SOL-10", "SOL-9"}},
      {"the same text in all three patterns",
       with([](Search& s) { s.consulta = s.cnpj = s.numero = Text("%"); }),
       {"SOL-10", "SOL-9", "sol-7", "SOL-2"}},
      {"a request whose client is missing is never returned",
       with([](Search& s) { s.numero = Text("SOL-5"); }),
       {}},
      {"nor one without a client", with([](Search& s) { s.numero = Text("SOL-4"); }), {}},
  };
  // One connection serves every case, since each read resends all six parameters.
  auto c = Connect();
  for (const Case& k : cases) {
    Read r = ReadAll(*c, kMaster, k.search.Params());
    EXPECT_EQ(r.Column("NUMERO_SOLICIT"), k.numbers) << k.what;
  }
  // The client's columns come from its own row.
  Read r = ReadAll(*c, kMaster, with([](Search& s) { s.numero = Text("sol-7"); }).Params());
  // sol-7 is request 3 of client 2, and the name and tax number come from client 2's row.
  EXPECT_EQ(r.Pick({"CODIGO", "SOLICIT_CLIENTE", "RAZAO_SOCIAL", "CNPJ"}),
            (Rows{{"3", "2", "Rio Claro Mineração Ltda", "22.222.222/0001-22"}}));
}

// The parameter list must declare STATUS as a fixed string of size 2 with ArraySize 2.
TEST_F(RequestMasterTest, StatusIsAnArrayParameterBoundToOneValueEverywhere) {
  auto c = Connect();
  auto params = c->Result(kMaster + ".AS_GetParams", Args(ProviderOf(kMaster)));
  bool seen = false;
  for (const auto& p : params["Params"].GetArray()) {
    if (std::string(p["Name"].GetString()) != "STATUS") continue;
    seen = true;
    EXPECT_STREQ(p["DataType"].GetString(), "fixedstring");
    EXPECT_EQ(p["Size"].GetInt(), 2);
    EXPECT_EQ(p["ArraySize"].GetInt(), 2);
  }
  EXPECT_TRUE(seen);
  // One value given once reaches every branch: the only match comes through the third.
  db.Run({"insert into cad_clientes (RAZAO_SOCIAL, CNPJ) values ('X', '1')",
          "insert into solicitacao_ensaio (\"DATA\", SOLICIT_CLIENTE, NUMERO_SOLICIT, STATUS) "
          "values ('2024-03-10', 1, 'N-1', 'EA')",
          "insert into solicitacao_ensaio (\"DATA\", SOLICIT_CLIENTE, NUMERO_SOLICIT, STATUS) "
          "values ('2024-03-10', 1, 'N-2', 'FE')"});
  // "nada" holds no wildcard and matches neither client, so only the number branch can find N-1
  // and N-2, and status FE, given once, leaves only N-2.
  Search s;
  s.consulta = Text("nada");
  s.cnpj = Text("nada");
  s.numero = Text("N-%");
  s.status = Text("FE");
  EXPECT_EQ(ReadAll(*c, kMaster, s.Params()).Column("NUMERO_SOLICIT"), (Lines{"N-2"}));
  auto after = c->Result(kMaster + ".AS_GetParams", Args(ProviderOf(kMaster)));
  for (const auto& p : after["Params"].GetArray()) {
    if (std::string(p["Name"].GetString()) == "STATUS") {
      // Read back after the search, STATUS holds the single string FE.
      EXPECT_STREQ(JsonText(p["Value"]).c_str(), "\"FE\"");
    }
  }
}

// The declared sizes (250 and 255) are smaller than the stored texts, yet both come whole; the
// closing time comes back with a T and all four fraction digits.
TEST_F(RequestMasterTest, LongTextsComeWholeAndTheRowCanStillBeChanged) {
  SeedOneRequest();
  auto c = Connect();
  Read r = ReadAllRequests(*c);
  ASSERT_EQ(r.Column("NUMERO_SOLICIT"), (Lines{"SOL-1", "SOL-2"}));
  EXPECT_EQ(r.Field("OBS")["Size"].GetInt(), 250);
  EXPECT_EQ(r.At(0, "OBS"), std::string(400, 'o'));
  EXPECT_EQ(r.Field("RESULTADO_AVALIACAO")["Size"].GetInt(), 255);
  EXPECT_EQ(r.At(0, "RESULTADO_AVALIACAO"), std::string(500, 'r'));
  EXPECT_EQ(r.Pick({"STATUS", "ADD_PONTO_COLETA", "VALOR_TOTAL", "DATA_FECHAMENTO"}).front(),
            (std::vector<std::string>{"A", "S", "1500.50", "2024-03-07T14:05:09.1250"}));

  // Every old value, the long ones, the short fixed strings and the timestamp among them, must
  // find the row again.
  auto reply =
      Apply(*c, kMaster,
            Modify(r.Object(0), "{\"QTD_AMOSTRA\":4,\"VALOR_TOTAL\":\"12345678901234.56\"}"));
  // Success means every old value, the long texts and the fractional timestamp among them, matched
  // the stored row; OBS keeps its 400 characters, and the 16-digit total is stored exactly.
  EXPECT_EQ(Failures(reply), Lines{}) << JsonText(reply);
  EXPECT_EQ(db.Lines("select QTD_AMOSTRA || ' ' || VALOR_TOTAL || ' ' || char_length(OBS) "
                     "from solicitacao_ensaio where CODIGO = 1"),
            (Lines{"4 12345678901234.56 400"}));
  // The reread shows the new total without rounding.
  EXPECT_EQ(ReadAllRequests(*c).At(0, "VALOR_TOTAL"), "12345678901234.56");
}

// The apply carries stale client columns, and new values for them, next to OBS and STATUS; it
// succeeds, only OBS and STATUS reach the request, and cad_clientes stays as the other client left
// it.
TEST_F(RequestMasterTest, ClientColumnsAreNeverWrittenNorUsedToFindTheRow) {
  SeedOneRequest();
  auto c = Connect();
  Read r = ReadAllRequests(*c);
  // Another client edits the client's row between this client's read and its apply.
  db.Run(
      "update cad_clientes set RAZAO_SOCIAL = 'LAGOA AZUL S.A.', CNPJ = '11.111.111/0002-00', "
      "CIDADE = 'Navegantes', EMAIL = null");
  const Lines clients = Snapshot("cad_clientes", ClientColumns());
  auto reply = Apply(*c, kMaster,
                     Modify(r.Object(0),
                            "{\"OBS\":\"curta\",\"RAZAO_SOCIAL\":\"Outra Razão\",\"CNPJ\":\"0\","
                            "\"CIDADE\":\"Blumenau\",\"EMAIL\":\"x@y\",\"STATUS\":\"FE\"}"));
  EXPECT_EQ(Failures(reply), Lines{}) << JsonText(reply);
  EXPECT_EQ(db.Lines("select OBS || '/' || STATUS from solicitacao_ensaio where CODIGO = 1"),
            (Lines{"curta/FE"}));
  EXPECT_EQ(Snapshot("cad_clientes", ClientColumns()), clients);
  Read again = ReadAllRequests(*c);
  // The reread shows the other client's values, joined from client 1.
  EXPECT_EQ(again.Pick({"RAZAO_SOCIAL", "CIDADE", "EMAIL"}).front(),
            (std::vector<std::string>{"LAGOA AZUL S.A.", "Navegantes", "<null>"}));

  // An insert that carries a key and client columns: the key comes from the database, and the
  // client columns go nowhere.
  reply = Apply(*c, kMaster,
                Insert("{\"CODIGO\":500,\"DATA\":\"2024-03-09\",\"SOLICIT_CLIENTE\":1,"
                       "\"NUMERO_SOLICIT\":\"SOL-3\",\"STATUS\":\"AB\",\"RAZAO_SOCIAL\":\"Nova\","
                       "\"TELEFONE\":\"1\",\"VALOR_TOTAL\":\"9999999999999999.99\"}"));
  // CODIGO 500 is dropped and the database gives 3, the next code after 1 and 2; RAZAO_SOCIAL and
  // TELEFONE are dropped, and the 18-digit total is kept exactly.
  EXPECT_EQ(Failures(reply), Lines{}) << JsonText(reply);
  EXPECT_EQ(db.Lines("select CODIGO || ' ' || VALOR_TOTAL from solicitacao_ensaio "
                     "where NUMERO_SOLICIT = 'SOL-3'"),
            (Lines{"3 9999999999999999.99"}));
  EXPECT_EQ(Snapshot("cad_clientes", ClientColumns()), clients);
  Read with_new = ReadAllRequests(*c);
  // SOL-3 of March 9 sorts after SOL-1 and SOL-2, so it is the last row.
  EXPECT_EQ(with_new.Pick({"NUMERO_SOLICIT", "RAZAO_SOCIAL", "VALOR_TOTAL"}).back(),
            (std::vector<std::string>{"SOL-3", "LAGOA AZUL S.A.", "9999999999999999.99"}));
}

TEST_F(RequestMasterTest, ARequestChangedByAnotherClientIsRefused) {
  SeedOneRequest();
  struct Case {
    const char* what;
    std::string other;  // what another client does between the read and the apply
    bool deleting;
    bool refused;
  } cases[] = {
      {"untouched row, modified", "", false, false},
      {"status changed, modified", "update solicitacao_ensaio set STATUS = 'FE' where CODIGO = 1",
       false, true},
      {"status changed, deleted", "update solicitacao_ensaio set STATUS = 'FE' where CODIGO = 1",
       true, true},
      {"long remark changed", "update solicitacao_ensaio set OBS = OBS || '!' where CODIGO = 1",
       false, true},
      {"a null column filled", "update solicitacao_ensaio set PROPOSTA = 'N' where CODIGO = 1",
       true, true},
      {"closing time moved by a fraction of a second",
       "update solicitacao_ensaio set DATA_FECHAMENTO = '2024-03-07 14:05:09.1251' "
       "where CODIGO = 1",
       false, true},
      // last: the row is gone afterwards
      {"only the other request changed",
       "update solicitacao_ensaio set STATUS = 'FE' where CODIGO = 2", true, false},
  };
  // Restores every column a case touches, QTD_AMOSTRA included, since a successful modify sets it
  // to 7; as an update, it cannot bring back a deleted row.
  const std::string reset =
      "update solicitacao_ensaio set STATUS = 'A', OBS = rpad('', 400, 'o'), PROPOSTA = null, "
      "DATA_FECHAMENTO = '2024-03-07 14:05:09.1250', QTD_AMOSTRA = null where CODIGO = 1";
  for (const Case& k : cases) {
    db.Run(reset);
    auto c = Connect();
    // Each case reads through its own connection, after the reset and before the other client
    // acts.
    Read r = ReadAllRequests(*c);
    const int row = r.Find("CODIGO", "1");
    ASSERT_GE(row, 0) << k.what;
    if (!k.other.empty()) db.Run(k.other);
    // Taken after the other client's change, so a refusal must leave exactly this state.
    const Lines before = Snapshot("solicitacao_ensaio", RequestColumns());
    auto reply =
        Apply(*c, kMaster,
              k.deleting ? Delete(r.Object(row)) : Modify(r.Object(row), "{\"QTD_AMOSTRA\":7}"));
    if (k.refused) {
      // A refusal counts as one error with the exact message and changes nothing.
      EXPECT_EQ(reply["ErrorCount"].GetInt(), 1) << k.what;
      EXPECT_EQ(Failures(reply), (Lines{"Record not found or changed by another user"})) << k.what;
      EXPECT_EQ(Snapshot("solicitacao_ensaio", RequestColumns()), before) << k.what;
    } else {
      EXPECT_EQ(Failures(reply), Lines{}) << k.what << ": " << JsonText(reply);
      EXPECT_EQ(db.Lines("select QTD_AMOSTRA from solicitacao_ensaio where CODIGO = 1"),
                k.deleting ? Lines{} : Lines{"7"})
          << k.what;
      // A successful delete leaves only SOL-2, and a successful modify leaves both requests.
      EXPECT_EQ(db.Lines("select NUMERO_SOLICIT from solicitacao_ensaio order by CODIGO"),
                k.deleting ? Lines{"SOL-2"} : (Lines{"SOL-1", "SOL-2"}))
          << k.what;
    }
  }
}

}  // namespace
