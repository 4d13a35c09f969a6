// Billing records, the requests awaiting billing and the points of a request, end to end over TCP.
#include "tests/finance/FinanceFixture.h"

using namespace finance_tests;

namespace {

// Each constant names the provider that a read or change set is sent to.
const std::string kBilling = "TProviderFaturamento";
const std::string kAwaiting = "TProviderFaturamentoSolicitacao";
const std::string kPoints = "TProviderFaturamentoPontoColeta";

// Two clients, keys 1 and 2. The company name of client 1 begins with an accented capital, which
// the case-sensitive searches below depend on.
const char* kClients[] = {
    "insert into cad_clientes (CODIGO, NOME_DO_CLIENTE, RAZAO_SOCIAL, CNPJ) values "
    "(1, 'Águas Claras', 'ÁGUAS CLARAS LTDA', '12.345.678/0001-90')",
    "insert into cad_clientes (CODIGO, NOME_DO_CLIENTE, RAZAO_SOCIAL, CNPJ) values "
    "(2, 'Beta', 'Beta Saneamento S.A.', '98.765.432/0001-10')"};

class BillingTest : public FinanceTest {
 protected:
  void SeedClients() { db.Run(std::vector<std::string>(std::begin(kClients), std::end(kClients))); }
};

// A company pattern or a tax-id pattern can select a row, and the date range must hold either way.
// Results come by date, then by numeric key, so 2, 9, 12 come before 3. Key 5 never appears, even
// for "%", because its client row does not exist. A null pattern matches nothing, and a null bound
// empties the result.
TEST_F(BillingTest, BillingRecordSearchTakesTheDateRangeWithEitherPattern) {
  SeedClients();
  // Keys 9, 2 and 12 share a day and come in key order; 4 and 6 fall outside the range, 5 has no
  // client row, 7 no date.
  for (const char* values :
       {"(9, 1, '2026-03-01', 'NF-9')", "(2, 1, '2026-03-01', 'NF-2')",
        "(3, 1, '2026-03-31', 'NF-3')", "(4, 1, '2026-04-01', 'NF-4')",
        "(6, 1, '2026-02-28', 'NF-6')", "(8, 2, '2026-03-15', 'NF-8')",
        "(5, 99, '2026-03-10', 'NF-5')", "(7, 1, null, 'NF-7')", "(12, 1, '2026-03-01', 'NF-12')"})
    db.Run(std::string("insert into faturamento (CODIGO, COD_CLIENTE, DATA, NUMERO_NFSE) values ") +
           values);
  struct Case {
    std::string consulta, cnpj, from, to;
    Lines keys;
  } cases[] = {
      {"\"ÁGUAS%\"", "null", "\"2026-03-01\"", "\"2026-03-31\"", {"2", "9", "12", "3"}},
      {"\"%\"", "null", "\"2026-03-01\"", "\"2026-03-31\"", {"2", "9", "12", "8", "3"}},
      // the company name is compared as stored: no upper-casing, accents count
      {"\"águas%\"", "null", "\"2026-03-01\"", "\"2026-03-31\"", {}},
      {"\"AGUAS%\"", "null", "\"2026-03-01\"", "\"2026-03-31\"", {}},
      {"null", "\"98.%\"", "\"2026-03-01\"", "\"2026-03-31\"", {"8"}},
      {"null", "\"12.345.678/0001-90\"", "\"2026-03-01\"", "\"2026-03-31\"", {"2", "9", "12", "3"}},
      {"\"Beta%\"", "\"12.%\"", "\"2026-03-01\"", "\"2026-03-31\"", {"2", "9", "12", "8", "3"}},
      // the date range holds for both patterns
      {"\"ÁGUAS%\"", "\"98.%\"", "\"2026-03-16\"", "\"2026-04-01\"", {"3", "4"}},
      {"\"%\"", "\"%\"", "null", "\"2026-03-31\"", {}},
      {"\"%\"", "\"%\"", "\"2026-03-01\"", "null", {}},
      {"null", "null", "\"2026-01-01\"", "\"2026-12-31\"", {}},
  };
  // One connection serves every case.
  auto c = Connect();
  for (const Case& k : cases)
    EXPECT_EQ(Column(ReadRows(*c, kBilling,
                              {{"CONSULTA", k.consulta},
                               {"CNPJ", k.cnpj},
                               {"DATAINICIAL", k.from},
                               {"DATAFINAL", k.to}}),
                     0),
              k.keys)
        << k.consulta << " " << k.cnpj << " " << k.from << " " << k.to;
}

// The insert sends key 500, yet the stored key is 1, and the client columns it sends do not reach
// cad_clientes. The modify then sends key 2 and changes only OBS, while the key stays 1.
TEST_F(BillingTest, BillingRecordChangesNeverWriteTheClientColumns) {
  SeedClients();
  auto c = Connect();
  // The key is left to the database, whatever the client sends for it.
  auto inserted = Apply(
      *c, kBilling,
      "[{\"Kind\":\"insert\",\"New\":{\"CODIGO\":500,\"COD_CLIENTE\":1,\"DATA\":\"2026-03-02\","
      "\"VENCIMENTO_BOLETO\":\"2026-04-02\",\"AMOSTRAS\":\"0188/2026-01\","
      "\"NUMERO_NFSE\":\"2026/000276\",\"VALOR\":\"1500.00\",\"FORMA_PAGAMENTO\":\"Boleto\","
      "\"OBS\":\"Duas parcelas\",\"COD_SOLICITACAO\":7,\"RAZAO_SOCIAL\":\"Outra\","
      "\"CNPJ\":\"00.000.000/0000-00\"}}]");
  ASSERT_EQ(inserted["ErrorCount"].GetInt(), 0) << JsonText(inserted);
  // Every column is joined into one text line, so the whole stored record is compared at once.
  const std::string record =
      "select CODIGO || '|' || COD_CLIENTE || '|' || DATA || '|' || VENCIMENTO_BOLETO || '|' || "
      "AMOSTRAS || '|' || NUMERO_NFSE || '|' || VALOR || '|' || FORMA_PAGAMENTO || '|' || OBS || "
      "'|' || COD_SOLICITACAO from faturamento";
  EXPECT_EQ(db.Lines(record), (Lines{"1|1|2026-03-02|2026-04-02|0188/2026-01|2026/000276|"
                                     "1500.00|Boleto|Duas parcelas|7"}));

  auto read = Read(*c, kBilling,
                   "\"Options\":[\"MetaData\"]," + ParamsArg({{"CONSULTA", "\"%\""},
                                                              {"DATAINICIAL", "\"2026-03-01\""},
                                                              {"DATAFINAL", "\"2026-03-31\""}}));
  ASSERT_EQ(read["RecsOut"].GetInt(), 1);
  // The row just read supplies the Old values for this modify.
  auto modified = Apply(*c, kBilling,
                        "[{\"Kind\":\"modify\",\"Old\":" + RowObject(read, 0) +
                            ",\"New\":{\"CODIGO\":2,\"OBS\":\"Paga\",\"RAZAO_SOCIAL\":\"Outra\","
                            "\"CNPJ\":\"00.000.000/0000-00\"}}]");
  ASSERT_EQ(modified["ErrorCount"].GetInt(), 0) << JsonText(modified);
  EXPECT_EQ(db.Lines(record), (Lines{"1|1|2026-03-02|2026-04-02|0188/2026-01|2026/000276|"
                                     "1500.00|Boleto|Paga|7"}));
  // Both client rows still hold the values seeded.
  EXPECT_EQ(
      db.Lines("select RAZAO_SOCIAL || '|' || CNPJ from cad_clientes order by CODIGO"),
      (Lines{"ÁGUAS CLARAS LTDA|12.345.678/0001-90", "Beta Saneamento S.A.|98.765.432/0001-10"}));
}

// Only the exact text 'NÃO' counts: 'NAO', 'não', 'SIM' and null all stay out. Key 9 has no client
// row, so it is left out too. Unlike the billing search, the lower-case company pattern still
// finds client 1 here, while a lower-case number pattern finds nothing. The company and number
// patterns combine with or: "Beta%" brings key 10, and "S-1%" brings key 1.
TEST_F(BillingTest, RequestsAwaitingBillingAreThoseMarkedNAOWithTheTilde) {
  SeedClients();
  // (key, date, client, number, FINANCEIRO)
  for (const char* values :
       {"(1, '2026-03-01', 1, 'S-10', 'NÃO')", "(2, '2026-03-01', 1, 'S-02', 'NÃO')",
        "(3, '2026-03-05', 1, 'S-03', 'NAO')", "(4, '2026-03-05', 1, 'S-04', 'SIM')",
        "(5, '2026-03-05', 1, 'S-05', null)", "(6, '2026-03-05', 1, 'S-06', 'não')",
        "(7, '2026-03-31', 2, 'S-07', 'NÃO')", "(8, '2026-04-01', 1, 'S-08', 'NÃO')",
        "(9, '2026-03-10', 99, 'S-09', 'NÃO')", "(10, '2026-02-28', 2, 'S-11', 'NÃO')"})
    db.Run(std::string("insert into solicitacao_ensaio (CODIGO, DATA, SOLICIT_CLIENTE, "
                       "NUMERO_SOLICIT, FINANCEIRO) values ") +
           values);
  struct Case {
    std::string consulta, cnpj, numero, from, to;
    Lines keys;
  } cases[] = {
      // by date, then by number as text
      {"\"%\"", "null", "null", "\"2026-03-01\"", "\"2026-03-31\"", {"2", "1", "7"}},
      {"\"águas%\"", "null", "null", "\"2026-03-01\"", "\"2026-03-31\"", {"2", "1"}},
      {"null", "\"98.%\"", "null", "\"2026-03-01\"", "\"2026-03-31\"", {"7"}},
      {"null", "\"%.765.432/0001-10\"", "null", "\"2026-01-01\"", "\"2026-12-31\"", {"10", "7"}},
      {"null", "null", "\"S-0%\"", "\"2026-03-01\"", "\"2026-04-01\"", {"2", "7", "8"}},
      {"null", "null", "\"s-0%\"", "\"2026-03-01\"", "\"2026-04-01\"", {}},  // not upper-cased
      {"\"Beta%\"", "null", "\"S-1%\"", "\"2026-02-28\"", "\"2026-03-01\"", {"10", "1"}},
      {"null", "null", "null", "\"2026-01-01\"", "\"2026-12-31\"", {}},
      {"\"%\"", "null", "null", "null", "\"2026-12-31\"", {}},
  };
  auto c = Connect();
  for (const Case& k : cases)
    EXPECT_EQ(Column(ReadRows(*c, kAwaiting,
                              {{"CONSULTA", k.consulta},
                               {"CNPJ", k.cnpj},
                               {"NUMERO", k.numero},
                               {"DATAINICIAL", k.from},
                               {"DATAFINAL", k.to}}),
                     0),
              k.keys)
        << k.consulta << " " << k.cnpj << " " << k.numero << " " << k.from << " " << k.to;

  // Column 9 of this row holds the mark, which is the column the reopen check below reads.
  EXPECT_EQ(ReadRows(*c, kAwaiting,
                     {{"CONSULTA", "null"},
                      {"CNPJ", "null"},
                      {"NUMERO", "\"S-07\""},
                      {"DATAINICIAL", "\"2026-03-31\""},
                      {"DATAFINAL", "\"2026-03-31\""}}),
            (Rows{{"7", "2026-03-31", "2", "S-07", "7", "<null>", "<null>", "Beta Saneamento S.A.",
                   "98.765.432/0001-10", "NÃO"}}));
}

// The modify also sends CODIGO, ID_SOLICITACAO and client columns, but only FINANCEIRO changes.
// After that the request no longer appears in the list.
TEST_F(BillingTest, MarkingARequestBilledWritesOnlyTheRequestAndDropsItFromTheList) {
  SeedClients();
  db.Run(
      "insert into solicitacao_ensaio (CODIGO, DATA, SOLICIT_CLIENTE, NUMERO_SOLICIT, "
      "VALOR_TOTAL, FORMA_PAGAMENTO, FINANCEIRO) values (1, '2026-03-01', 1, 'S-01', 150.00, "
      "'Boleto', 'NÃO')");
  const std::vector<std::pair<std::string, std::string>> all = {
      {"CONSULTA", "\"%\""}, {"DATAINICIAL", "\"2026-03-01\""}, {"DATAFINAL", "\"2026-03-31\""}};
  auto c = Connect();
  auto read = Read(*c, kAwaiting, "\"Options\":[\"MetaData\"]," + ParamsArg(all));
  ASSERT_EQ(read["RecsOut"].GetInt(), 1);
  // The key twice over and the client's columns: none of them reaches a table.
  auto r = Apply(*c, kAwaiting,
                 "[{\"Kind\":\"modify\",\"Old\":" + RowObject(read, 0) +
                     ",\"New\":{\"FINANCEIRO\":\"SIM\",\"CODIGO\":40,\"ID_SOLICITACAO\":41,"
                     "\"RAZAO_SOCIAL\":\"Outra\",\"CNPJ\":\"00.000.000/0000-00\"}}]");
  ASSERT_EQ(r["ErrorCount"].GetInt(), 0) << JsonText(r);
  EXPECT_EQ(db.Lines("select CODIGO || '|' || NUMERO_SOLICIT || '|' || VALOR_TOTAL || '|' || "
                     "FINANCEIRO from solicitacao_ensaio"),
            (Lines{"1|S-01|150.00|SIM"}));
  EXPECT_EQ(db.Lines("select RAZAO_SOCIAL || '|' || CNPJ from cad_clientes where CODIGO = 1"),
            (Lines{"ÁGUAS CLARAS LTDA|12.345.678/0001-90"}));
  EXPECT_EQ(ReadRows(*c, kAwaiting, all), (Rows{}));

  // And back: the accented mark written through a change set is the one the query compares with.
  std::string billed = RowObject(read, 0);
  const std::string mark = "\"FINANCEIRO\":\"NÃO\"";
  // The mark must appear in the row text exactly as written, or replace would have nothing to
  // find.
  ASSERT_NE(billed.find(mark), std::string::npos) << billed;
  // The Old object is edited to carry SIM, the value the stored row now holds, before the mark is
  // set back.
  billed.replace(billed.find(mark), mark.size(), "\"FINANCEIRO\":\"SIM\"");
  auto reopened =
      Apply(*c, kAwaiting,
            "[{\"Kind\":\"modify\",\"Old\":" + billed + ",\"New\":{\"FINANCEIRO\":\"NÃO\"}}]");
  ASSERT_EQ(reopened["ErrorCount"].GetInt(), 0) << JsonText(reopened);
  // Reading the mark back through the list shows the accented text survives the round trip.
  EXPECT_EQ(Column(ReadRows(*c, kAwaiting, all), 9), (Lines{"NÃO"}));
  EXPECT_EQ(db.Lines("select count(*) from solicitacao_ensaio where FINANCEIRO = 'NÃO'"),
            (Lines{"1"}));
}

// Points come in the order A-1, A-2, A-3, an order on which both sample id and location name
// agree. An unknown request id and a null id both give no rows.
TEST_F(BillingTest, PointsOfARequestComeByLocation) {
  for (const char* values : {"(1, 'Rio Itajaí', 'A-3', 30.00)", "(1, 'Lagoa', 'A-1', 10.50)",
                             "(2, 'Açude', 'B-1', 5.00)", "(1, 'Poço 2', 'A-2', null)"})
    db.Run(std::string("insert into solicitacao_ponto_coleta (COD_SOLICITACAO_ENSAIO, "
                       "LOCAL_COLETA, ID_AMOSTRA, VALOR_AMOSTRA) values ") +
           values);
  struct Case {
    std::string id;
    Rows rows;
  } cases[] = {
      {"1",
       {{"1", "A-1", "10.50", "Lagoa"},
        {"1", "A-2", "<null>", "Poço 2"},
        {"1", "A-3", "30.00", "Rio Itajaí"}}},
      {"2", {{"2", "B-1", "5.00", "Açude"}}},
      {"3", {}},
      {"null", {}},
  };
  auto c = Connect();
  for (const Case& k : cases)
    EXPECT_EQ(ReadRows(*c, kPoints, {{"ID_SOLICITACAO", k.id}}), k.rows) << k.id;
}

// The first two rows differ only in COD_MATRIZ, which the provider does not read. The modify of
// one of them therefore changes both, while the Rio row stays. The database gives keys 1 to 4 in
// insert order, so the change set's insert gets 4.
TEST_F(BillingTest, PointsWithoutAKeyFieldChangeEveryRowThatLooksTheSame) {
  db.Run(
      {"insert into solicitacao_ponto_coleta (COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, "
       "ID_AMOSTRA, VALOR_AMOSTRA, COD_MATRIZ) values (1, 'Lagoa', 'A-1', 10.50, 4)",
       "insert into solicitacao_ponto_coleta (COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, "
       "ID_AMOSTRA, VALOR_AMOSTRA, COD_MATRIZ) values (1, 'Lagoa', 'A-1', 10.50, 5)",
       "insert into solicitacao_ponto_coleta (COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, "
       "ID_AMOSTRA, VALOR_AMOSTRA) values (1, 'Rio', 'A-1', 10.50)"});
  auto c = Connect();
  auto read =
      Read(*c, kPoints, "\"Options\":[\"MetaData\"]," + ParamsArg({{"ID_SOLICITACAO", "1"}}));
  ASSERT_EQ(read["RecsOut"].GetInt(), 3);
  auto r =
      Apply(*c, kPoints,
            "[{\"Kind\":\"modify\",\"Old\":" + RowObject(read, 0) +
                ",\"New\":{\"VALOR_AMOSTRA\":\"12.00\"}},"
                "{\"Kind\":\"insert\",\"New\":{\"COD_SOLICITACAO_ENSAIO\":2,"
                "\"ID_AMOSTRA\":\"B-1\",\"VALOR_AMOSTRA\":\"7.25\",\"LOCAL_COLETA\":\"Mar\"}}]");
  ASSERT_EQ(r["ErrorCount"].GetInt(), 0) << JsonText(r);
  EXPECT_EQ(
      db.Lines("select CODIGO || '|' || COD_SOLICITACAO_ENSAIO || '|' || ID_AMOSTRA || '|' || "
               "VALOR_AMOSTRA || '|' || LOCAL_COLETA || '|' || coalesce(cast(COD_MATRIZ as "
               "varchar(9)), '-') "
               "from solicitacao_ponto_coleta order by CODIGO"),
      (Lines{"1|1|A-1|12.00|Lagoa|4", "2|1|A-1|12.00|Lagoa|5", "3|1|A-1|10.50|Rio|-",
             "4|2|B-1|7.25|Mar|-"}));
}

}  // namespace
