// Dispatches, their items and the requests lookup, end to end over TCP.
#include <algorithm>

#include "tests/finance/FinanceFixture.h"

using namespace finance_tests;

namespace {

// Each constant names the provider that a read or change set is sent to.
const std::string kDispatch = "TProviderExpedicaoSaida";
const std::string kItems = "TProviderExpedicaoSaidaPatrimonio";
const std::string kLookup = "TProviderExpedicaoSaidaSolicitacao";

using DispatchTest = FinanceTest;

TEST_F(DispatchTest, DispatchSearchJoinsTheRequestByItsNumberText) {
  // A 500-character deadline checks that long text comes through whole in the row.
  const std::string long_deadline(500, 'p');
  db.Run({"insert into cad_clientes (CODIGO, NOME_DO_CLIENTE) values (1, 'Águas do Vale Ltda')",
          "insert into cad_clientes (CODIGO, NOME_DO_CLIENTE) values (2, 'Condomínio Sol')",
          "insert into funcionarios (CODIGO, NOME) values (1, 'Ana Souza')",
          "insert into funcionarios (CODIGO, NOME) values (2, 'Bruno Lima')",
          "insert into solicitacao_ensaio (CODIGO, DATA, SOLICIT_CLIENTE, NUMERO_SOLICIT, "
          "QTD_AMOSTRA, PRAZO_COLETA) values (1, '2026-03-02', 1, 'SOL-001/2026', 3, '" +
              long_deadline + "')",
          "insert into solicitacao_ensaio (CODIGO, DATA, SOLICIT_CLIENTE, NUMERO_SOLICIT, "
          "QTD_AMOSTRA) values (2, '2026-03-05', 2, 'sol-002/2026', 1)",
          // the request's client is missing
          "insert into solicitacao_ensaio (CODIGO, DATA, SOLICIT_CLIENTE, NUMERO_SOLICIT) "
          "values (3, '2026-03-06', 99, 'SOL-003/2026')",
          // two requests carry one number
          "insert into solicitacao_ensaio (CODIGO, DATA, SOLICIT_CLIENTE, NUMERO_SOLICIT, "
          "QTD_AMOSTRA, PRAZO_COLETA) values (4, '2026-03-07', 1, 'SOL-004/2026', 4, 'a')",
          "insert into solicitacao_ensaio (CODIGO, DATA, SOLICIT_CLIENTE, NUMERO_SOLICIT, "
          "QTD_AMOSTRA, PRAZO_COLETA) values (5, '2026-03-08', 2, 'SOL-004/2026', 5, 'b')",
          "insert into EXPEDICAO_SAIDA (CODIGO, DATACADASTRO, DATASAIDA, NUMERO_SOLICITACAO, "
          "FUNCINARIO, STATUS, USUARIO) values (1, '2026-03-10', '2026-03-11 06:30:00', "
          "'SOL-001/2026', 1, true, 7)",
          "insert into EXPEDICAO_SAIDA (CODIGO, DATACADASTRO, NUMERO_SOLICITACAO, FUNCINARIO, "
          "STATUS) values (2, '2026-03-10', 'sol-002/2026', 2, false)",
          // no request carries this number
          "insert into EXPEDICAO_SAIDA (CODIGO, DATACADASTRO, NUMERO_SOLICITACAO, FUNCINARIO, "
          "STATUS) values (3, '2026-03-10', 'SOL-999/2026', 1, true)",
          "insert into EXPEDICAO_SAIDA (CODIGO, DATACADASTRO, NUMERO_SOLICITACAO, FUNCINARIO, "
          "STATUS) values (4, '2026-03-10', 'SOL-003/2026', 1, true)",
          "insert into EXPEDICAO_SAIDA (CODIGO, DATACADASTRO, NUMERO_SOLICITACAO, FUNCINARIO, "
          "STATUS) values (5, '2026-03-10', 'SOL-004/2026', 2, true)",
          // the employee is missing
          "insert into EXPEDICAO_SAIDA (CODIGO, DATACADASTRO, NUMERO_SOLICITACAO, FUNCINARIO, "
          "STATUS) values (6, '2026-03-10', 'SOL-001/2026', 77, true)",
          "insert into EXPEDICAO_SAIDA (CODIGO, DATACADASTRO, NUMERO_SOLICITACAO, FUNCINARIO) "
          "values (7, '2026-03-10', 'SOL-001/2026', 1)"});
  // Dispatch 5 is listed twice because two requests carry its number. Dispatches 3, 4 and 6 lack a
  // request, a client or an employee, and 7 has a null status, so none of them appears for either
  // status.
  struct Case {
    std::string consulta, status;
    Lines keys;  // sorted: the query sets no order
  } cases[] = {
      {"\"%\"", "true", {"1", "5", "5"}},
      {"\"%\"", "false", {"2"}},
      {"\"sol-00_/2026\"", "true", {"1", "5", "5"}},  // lower-case pattern, upper-case numbers
      {"\"SOL-002/2026\"", "false", {"2"}},           // and the other way round
      {"\"SOL-001\"", "true", {}},                    // no wildcard is added
      {"\"SOL-001/2026\"", "false", {}},              // both conditions must hold
      {"null", "true", {}},
      {"\"%\"", "null", {}},
  };
  auto c = Connect();
  for (const Case& k : cases) {
    Rows rows = ReadRows(*c, kDispatch, {{"CONSULTA", k.consulta}, {"STATUS", k.status}});
    Lines keys = Column(rows, 0);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, k.keys) << k.consulta << " " << k.status;
  }

  // Parameter names given in other letter case still apply.
  Rows rows = ReadRows(*c, kDispatch, {{"consulta", "\"SOL-00%\""}, {"Status", "true"}});
  std::sort(rows.begin(), rows.end());
  ASSERT_EQ(rows.size(), 3u);
  // Each row gives the dispatch columns through STATUS, then the request's date, client key and
  // number, the client name, the sample count and deadline, the employee name, and USUARIO last.
  // Timestamps come out with a T and four fractional digits.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "2026-03-10", "2026-03-11T06:30:00.0000",
                                               "<null>", "SOL-001/2026", "1", "true", "2026-03-02",
                                               "1", "SOL-001/2026", "Águas do Vale Ltda", "3",
                                               long_deadline, "Ana Souza", "7"}));
  // One dispatch, listed once for each request of its number.
  EXPECT_EQ(rows[1],
            (std::vector<std::string>{"5", "2026-03-10", "<null>", "<null>", "SOL-004/2026", "2",
                                      "true", "2026-03-07", "1", "SOL-004/2026",
                                      "Águas do Vale Ltda", "4", "a", "Bruno Lima", "<null>"}));
  EXPECT_EQ(rows[2],
            (std::vector<std::string>{"5", "2026-03-10", "<null>", "<null>", "SOL-004/2026", "2",
                                      "true", "2026-03-08", "2", "SOL-004/2026", "Condomínio Sol",
                                      "5", "b", "Bruno Lima", "<null>"}));

  // A dispatch whose employee is removed leaves the list, and stays in its table.
  db.Run("delete from funcionarios where CODIGO = 2");
  EXPECT_EQ(Column(ReadRows(*c, kDispatch, {{"CONSULTA", "\"%\""}, {"STATUS", "true"}}), 0),
            (Lines{"1"}));
  EXPECT_EQ(db.Lines("select count(*) from EXPEDICAO_SAIDA"), (Lines{"7"}));
}

TEST_F(DispatchTest, DispatchChangesReachOnlyTheDispatchTable) {
  db.Run({"insert into cad_clientes (CODIGO, NOME_DO_CLIENTE) values (1, 'Águas do Vale Ltda')",
          "insert into funcionarios (CODIGO, NOME) values (1, 'Ana Souza')",
          "insert into funcionarios (CODIGO, NOME) values (2, 'Bruno Lima')",
          "insert into solicitacao_ensaio (CODIGO, DATA, SOLICIT_CLIENTE, NUMERO_SOLICIT, "
          "QTD_AMOSTRA, PRAZO_COLETA) values (1, '2026-03-02', 1, 'SOL-001/2026', 3, '5 dias')"});
  // These are the other tables the search joins, captured here to compare after the modify.
  const Lines others_before = db.Lines(
      "select NOME_DO_CLIENTE from cad_clientes union all select NOME from funcionarios "
      "union all select NUMERO_SOLICIT || '|' || DATA || '|' || QTD_AMOSTRA || '|' || "
      "PRAZO_COLETA from solicitacao_ensaio");
  auto c = Connect();
  // Every join field is given a value; none of them has a column in EXPEDICAO_SAIDA.
  auto inserted =
      Apply(*c, kDispatch,
            "[{\"Kind\":\"insert\",\"New\":{\"DATACADASTRO\":\"2026-03-10\","
            "\"DATASAIDA\":\"2026-03-11T06:30:00.0000\",\"NUMERO_SOLICITACAO\":\"SOL-001/2026\","
            "\"FUNCINARIO\":1,\"STATUS\":true,\"USUARIO\":3,\"DATA\":\"2020-01-01\","
            "\"SOLICIT_CLIENTE\":9,\"NUMERO_SOLICIT\":\"X\",\"NOME_DO_CLIENTE\":\"Outro\","
            "\"QTD_AMOSTRA\":9,\"PRAZO_COLETA\":\"nunca\",\"NOME_FUNCIONARIO\":\"Outra\"}}]");
  ASSERT_EQ(inserted["ErrorCount"].GetInt(), 0) << JsonText(inserted);
  const std::string row_text =
      "select CODIGO || '|' || DATACADASTRO || '|' || coalesce(cast(DATASAIDA as varchar(30)), "
      "'-') || '|' || "
      "coalesce(cast(DATARETORNO as varchar(30)), '-') || '|' || NUMERO_SOLICITACAO || '|' || "
      "FUNCINARIO || '|' || "
      "STATUS || '|' || USUARIO from EXPEDICAO_SAIDA";
  EXPECT_EQ(db.Lines(row_text),
            (Lines{"1|2026-03-10|2026-03-11 06:30:00.0000|-|SOL-001/2026|1|TRUE|3"}));

  auto read = Read(
      *c, kDispatch,
      "\"Options\":[\"MetaData\"]," + ParamsArg({{"CONSULTA", "\"SOL%\""}, {"STATUS", "true"}}));
  ASSERT_EQ(read["RecsOut"].GetInt(), 1);
  const std::string old = RowObject(read, 0);
  // FUNCINARIO is a column of the dispatch table and changes, while the employee name, client name
  // and sample count belong to joined tables and are dropped.
  auto modified =
      Apply(*c, kDispatch,
            "[{\"Kind\":\"modify\",\"Old\":" + old +
                ",\"New\":{\"STATUS\":false,\"DATARETORNO\":\"2026-03-11T18:00:00.0000\","
                "\"FUNCINARIO\":2,\"NOME_FUNCIONARIO\":\"Mudado\","
                "\"NOME_DO_CLIENTE\":\"Mudado\",\"QTD_AMOSTRA\":1}}]");
  ASSERT_EQ(modified["ErrorCount"].GetInt(), 0) << JsonText(modified);
  EXPECT_EQ(db.Lines(row_text),
            (Lines{"1|2026-03-10|2026-03-11 06:30:00.0000|2026-03-11 18:00:00.0000|SOL-001/2026|2|"
                   "FALSE|3"}));
  EXPECT_EQ(db.Lines("select NOME_DO_CLIENTE from cad_clientes union all select NOME from "
                     "funcionarios union all select NUMERO_SOLICIT || '|' || DATA || '|' || "
                     "QTD_AMOSTRA || '|' || PRAZO_COLETA from solicitacao_ensaio"),
            others_before);

  // The row is read again, by its new status, so the delete's old values match what is now stored.
  auto fresh = Read(
      *c, kDispatch,
      "\"Options\":[\"MetaData\"]," + ParamsArg({{"CONSULTA", "\"SOL%\""}, {"STATUS", "false"}}));
  ASSERT_EQ(fresh["RecsOut"].GetInt(), 1);
  auto deleted =
      Apply(*c, kDispatch, "[{\"Kind\":\"delete\",\"Old\":" + RowObject(fresh, 0) + "}]");
  EXPECT_EQ(deleted["ErrorCount"].GetInt(), 0) << JsonText(deleted);
  // Deleting the dispatch leaves both employees in place.
  EXPECT_EQ(db.Lines("select count(*) from EXPEDICAO_SAIDA"), (Lines{"0"}));
  EXPECT_EQ(db.Lines("select count(*) from funcionarios"), (Lines{"2"}));
}

// Items are listed in key order, 2, 3 and 5, whatever the insertion order. Item 3 is listed
// although no dispatch 2 exists. The employee name shown is the asset's responsible's, not the
// dispatch's employee's, so item 2 of dispatch 1 shows employee 2's name.
TEST_F(DispatchTest, ItemsListEveryDispatchTogetherWithTheAssetsResponsible) {
  db.Run(
      {"insert into funcionarios (CODIGO, NOME) values (1, 'Ana Souza')",
       "insert into funcionarios (CODIGO, NOME) values (2, 'Bruno Lima')",
       "insert into patrimonio (CODIGO, OBJETO, EMUSO, SERIE, RESPONSAVEL, CONSERVACAO) "
       "values (1, 'Amostrador', false, 111, 2, 'Bom')",
       "insert into patrimonio (CODIGO, OBJETO, EMUSO, SERIE, RESPONSAVEL, CONSERVACAO) "
       "values (2, 'Caixa térmica', true, 222, 1, 'Novo')",
       "insert into patrimonio (CODIGO, OBJETO, SERIE, CONSERVACAO) values (3, 'GPS', 333, 'Bom')",
       "insert into patrimonio (CODIGO, OBJETO, SERIE, RESPONSAVEL) values (4, 'Sonda', 444, 88)",
       // dispatch 1 sends Ana out; its first item's responsible is Bruno
       "insert into EXPEDICAO_SAIDA (CODIGO, DATACADASTRO, NUMERO_SOLICITACAO, FUNCINARIO, "
       "STATUS) values (1, '2026-03-10', 'SOL-001/2026', 1, true)"});
  // Keys out of insertion order; items 7, 9 and 1 lack a responsible, an employee, an asset.
  for (const char* values :
       {"(5, '2026-03-12', '2026-03-12 07:00:00', null, 2, 2, 4)",
        "(2, '2026-03-10', '2026-03-11 06:30:00', '2026-03-11 18:00:00', 1, 1, 3)",
        "(7, '2026-03-10', null, null, 1, 3, null)", "(3, '2026-03-12', null, null, 2, 1, null)",
        "(9, '2026-03-10', null, null, 1, 4, null)", "(1, '2026-03-10', null, null, 1, 99, null)"})
    db.Run(std::string("insert into expedicao_patrimonio (CODIGO, DATACADASTRO, DATA_SAIDA, "
                       "DATA_ENTRADA, EXPEDICAO_SAIDA, PATRIMONIO, USUARIO) values ") +
           values);
  auto c = Connect();
  EXPECT_EQ(RowsOf(Read(*c, kItems)),
            (Rows{{"2", "2026-03-10", "2026-03-11T06:30:00.0000", "2026-03-11T18:00:00.0000", "1",
                   "1", "Amostrador", "false", "111", "2", "Bruno Lima", "Bom", "3"},
                  {"3", "2026-03-12", "<null>", "<null>", "2", "1", "Amostrador", "false", "111",
                   "2", "Bruno Lima", "Bom", "<null>"},
                  {"5", "2026-03-12", "2026-03-12T07:00:00.0000", "<null>", "2", "2",
                   "Caixa térmica", "true", "222", "1", "Ana Souza", "Novo", "4"}}));
  // The asset's responsible leaves: its items leave the list.
  db.Run("delete from funcionarios where CODIGO = 2");
  EXPECT_EQ(Column(RowsOf(Read(*c, kItems)), 0), (Lines{"5"}));
}

// The insert gets key 1 and stores only the item columns. The asset values sent with it, and the
// modify's EMUSO, OBJETO and NOME, change neither patrimonio nor funcionarios.
TEST_F(DispatchTest, ItemChangesLeaveTheAssetAlone) {
  db.Run({"insert into funcionarios (CODIGO, NOME) values (1, 'Ana Souza')",
          "insert into patrimonio (CODIGO, OBJETO, EMUSO, SERIE, RESPONSAVEL, CONSERVACAO) "
          "values (1, 'Amostrador', false, 111, 1, 'Bom')"});
  const std::string asset =
      "select OBJETO || '|' || EMUSO || '|' || SERIE || '|' || RESPONSAVEL || '|' || CONSERVACAO "
      "from patrimonio";
  auto c = Connect();
  auto inserted =
      Apply(*c, kItems,
            "[{\"Kind\":\"insert\",\"New\":{\"DATACADASTRO\":\"2026-03-10\","
            "\"DATA_SAIDA\":\"2026-03-11T06:30:00.0000\",\"EXPEDICAO_SAIDA\":1,\"PATRIMONIO\":1,"
            "\"USUARIO\":2,\"OBJETO\":\"Outro\",\"EMUSO\":true,\"SERIE\":5,\"RESPONSAVEL\":9,"
            "\"NOME\":\"Outra\",\"CONSERVACAO\":\"Ruim\"}}]");
  ASSERT_EQ(inserted["ErrorCount"].GetInt(), 0) << JsonText(inserted);
  const std::string item =
      "select CODIGO || '|' || DATACADASTRO || '|' || DATA_SAIDA || '|' || "
      "coalesce(cast(DATA_ENTRADA as varchar(30)), '-') || '|' || EXPEDICAO_SAIDA || '|' || "
      "PATRIMONIO || '|' || "
      "USUARIO from expedicao_patrimonio";
  EXPECT_EQ(db.Lines(item), (Lines{"1|2026-03-10|2026-03-11 06:30:00.0000|-|1|1|2"}));
  // The asset going out does not mark it in use: the server links nothing by itself.
  EXPECT_EQ(db.Lines(asset), (Lines{"Amostrador|FALSE|111|1|Bom"}));

  auto read = Read(*c, kItems, "\"Options\":[\"MetaData\"]");
  ASSERT_EQ(read["RecsOut"].GetInt(), 1);
  auto modified = Apply(*c, kItems,
                        "[{\"Kind\":\"modify\",\"Old\":" + RowObject(read, 0) +
                            ",\"New\":{\"DATA_ENTRADA\":\"2026-03-11T18:00:00.0000\","
                            "\"EMUSO\":true,\"NOME\":\"Mudado\",\"OBJETO\":\"Mudado\"}}]");
  ASSERT_EQ(modified["ErrorCount"].GetInt(), 0) << JsonText(modified);
  EXPECT_EQ(db.Lines(item),
            (Lines{"1|2026-03-10|2026-03-11 06:30:00.0000|2026-03-11 18:00:00.0000|1|1|2"}));
  EXPECT_EQ(db.Lines(asset), (Lines{"Amostrador|FALSE|111|1|Bom"}));
  EXPECT_EQ(db.Lines("select NOME from funcionarios"), (Lines{"Ana Souza"}));
}

// Request 2's client row does not exist, so it never appears. The pattern matches without regard
// to letter case, but only as given.
TEST_F(DispatchTest, RequestsLookupSearchesTheNumberInKeyOrder) {
  db.Run({"insert into cad_clientes (CODIGO, NOME_DO_CLIENTE) values (1, 'Águas do Vale Ltda')",
          "insert into cad_clientes (CODIGO, NOME_DO_CLIENTE) values (2, 'Condomínio Sol')",
          "insert into solicitacao_ensaio (CODIGO, DATA, SOLICIT_CLIENTE, NUMERO_SOLICIT, "
          "QTD_AMOSTRA, PRAZO_COLETA) values (3, '2026-03-01', 1, 'ABC-300', 2, '5 dias')",
          "insert into solicitacao_ensaio (CODIGO, DATA, SOLICIT_CLIENTE, NUMERO_SOLICIT, "
          "QTD_AMOSTRA) values (1, '2026-03-09', 2, 'abc-100', 1)",
          // the client is missing
          "insert into solicitacao_ensaio (CODIGO, DATA, SOLICIT_CLIENTE, NUMERO_SOLICIT) "
          "values (2, '2026-03-05', 99, 'ABC-200')",
          "insert into solicitacao_ensaio (CODIGO, DATA, SOLICIT_CLIENTE, NUMERO_SOLICIT) "
          "values (4, '2026-02-01', 1, 'XYZ-400')"});
  struct Case {
    std::string consulta;
    Lines numbers;
  } cases[] = {
      {"\"%\"", {"abc-100", "ABC-300", "XYZ-400"}},  // by the request's key, not number or date
      {"\"abc%\"", {"abc-100", "ABC-300"}},
      {"\"ABC-1%\"", {"abc-100"}},
      {"\"ABC\"", {}},  // no wildcard is added
      {"null", {}},
  };
  auto c = Connect();
  for (const Case& k : cases)
    EXPECT_EQ(Column(ReadRows(*c, kLookup, {{"CONSULTA", k.consulta}}), 2), k.numbers)
        << k.consulta;
  // A lookup row has no request key. It gives the date, client key, number, client name, sample
  // count and deadline, so column 2 is the number.
  EXPECT_EQ(ReadRows(*c, kLookup, {{"CONSULTA", "\"abc-1%\""}}),
            (Rows{{"2026-03-09", "2", "abc-100", "Condomínio Sol", "1", "<null>"}}));
}

// A change is located by the five table columns of a lookup row: date, client key, number, sample
// count and deadline.
TEST_F(DispatchTest, RequestsLookupLocatesAChangeByItsFiveColumns) {
  db.Run("insert into cad_clientes (CODIGO, NOME_DO_CLIENTE) values (1, 'Águas do Vale Ltda')");
  // The row is restored to its known values before each case, the deadline included, whether or
  // not an earlier case removed or changed it.
  const std::string reset =
      "update or insert into solicitacao_ensaio (CODIGO, DATA, SOLICIT_CLIENTE, NUMERO_SOLICIT, "
      "QTD_AMOSTRA, PRAZO_COLETA, OBS) values (1, '2026-03-01', 1, 'ABC-100', 2, null, 'obs') "
      "matching (CODIGO)";
  const std::string request =
      "select CODIGO || '|' || DATA || '|' || SOLICIT_CLIENTE || '|' || NUMERO_SOLICIT || '|' || "
      "QTD_AMOSTRA || '|' || coalesce(PRAZO_COLETA, '-') || '|' || OBS from solicitacao_ensaio";
  auto c = Connect();
  // Each call reads the single matching row anew and returns it as an Old object.
  auto read_old = [&] {
    auto r =
        Read(*c, kLookup, "\"Options\":[\"MetaData\"]," + ParamsArg({{"CONSULTA", "\"ABC%\""}}));
    EXPECT_EQ(r["RecsOut"].GetInt(), 1);
    return RowObject(r, 0);
  };

  // The null deadline locates with IS NULL; the client's name is not written.
  db.Run(reset);
  auto ok = Apply(*c, kLookup,
                  "[{\"Kind\":\"modify\",\"Old\":" + read_old() +
                      ",\"New\":{\"PRAZO_COLETA\":\"7 dias\",\"NOME_DO_CLIENTE\":\"Outro\"}}]");
  EXPECT_EQ(ok["ErrorCount"].GetInt(), 0) << JsonText(ok);
  EXPECT_EQ(db.Lines(request), (Lines{"1|2026-03-01|1|ABC-100|2|7 dias|obs"}));
  EXPECT_EQ(db.Lines("select NOME_DO_CLIENTE from cad_clientes"), (Lines{"Águas do Vale Ltda"}));

  // A column outside the five may change meanwhile; any of the five refuses the change.
  struct Case {
    std::string other_change;
    int errors;
  } cases[] = {
      {"OBS = 'outra'", 0},       {"\"DATA\" = '2026-03-02'", 1},
      {"SOLICIT_CLIENTE = 2", 1}, {"NUMERO_SOLICIT = 'ABC-101'", 1},
      {"QTD_AMOSTRA = 3", 1},     {"PRAZO_COLETA = '1 dia'", 1},
  };
  for (const Case& k : cases) {
    db.Run(reset);
    std::string old = read_old();
    // This change goes straight to the database, outside the server's connection, after the old
    // values were read.
    db.Run("update solicitacao_ensaio set " + k.other_change);
    const Lines before = db.Lines(request);
    auto r = Apply(*c, kLookup,
                   "[{\"Kind\":\"modify\",\"Old\":" + old + ",\"New\":{\"QTD_AMOSTRA\":10}}]");
    ASSERT_EQ(r["ErrorCount"].GetInt(), k.errors) << k.other_change << ": " << JsonText(r);
    if (k.errors) {
      EXPECT_STREQ(r["Errors"]["Rows"][0]["Message"].GetString(),
                   "Record not found or changed by another user");
      // A refused change leaves the row as the direct update left it.
      EXPECT_EQ(db.Lines(request), before) << k.other_change;
    } else {
      EXPECT_EQ(db.Lines("select QTD_AMOSTRA from solicitacao_ensaio"), (Lines{"10"}));
    }
  }
}

}  // namespace
