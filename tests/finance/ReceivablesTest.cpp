// Receivables: search by client, due date and status, and the changes sent back, over TCP.
#include "tests/finance/FinanceFixture.h"

using namespace finance_tests;

namespace {

// ProviderOf drops the first 9 characters, "TProvider", giving "DS_ProviderContasReceber".
const std::string kReceivables = "TProviderContasReceber";

class ReceivablesTest : public FinanceTest {
 protected:
  // Client 1's name starts with an accented capital and its tax number with "12."; client 2's tax
  // number starts with "98.".
  void SeedClients() {
    db.Run(
        {"insert into cad_clientes (CODIGO, RAZAO_SOCIAL, CNPJ) values "
         "(1, 'ÁGUAS CLARAS LTDA', '12.345.678/0001-90')",
         "insert into cad_clientes (CODIGO, RAZAO_SOCIAL, CNPJ) values "
         "(2, 'Beta Saneamento S.A.', '98.765.432/0001-10')"});
  }
};

// Keys are expected in the order the read returns them. Same-day rows come by key (2, 5, 11), then
// later due dates (9, then 3). They are inserted out of key order, so insertion order cannot
// produce this.
TEST_F(ReceivablesTest, SearchTakesTheDueRangeAndTheStatusWithEitherClientPattern) {
  SeedClients();
  // (key, due date, client, status): 5, 2 and 11 share a day; 4 and 6 fall outside the range;
  // 7 has no status, 8 no due date, 10 no client row.
  for (const char* values : {"(5, '2026-03-01', 1, 'ABERTO')", "(2, '2026-03-01', 1, 'ABERTO')",
                             "(3, '2026-03-31', 1, 'PAGO')", "(4, '2026-04-01', 1, 'ABERTO')",
                             "(6, '2026-02-28', 1, 'ABERTO')", "(7, '2026-03-10', 1, null)",
                             "(8, null, 1, 'ABERTO')", "(9, '2026-03-15', 2, 'aberto')",
                             "(10, '2026-03-20', 99, 'ABERTO')", "(11, '2026-03-01', 1, 'ABERTO')"})
    db.Run(std::string("insert into contas_receber (CODIGO, DATA_VENCIMENTO, ID_CLIENTE, "
                       "SITUACAO) values ") +
           values);
  // Dates are JSON literals, as ParamsArg puts each value in unchanged.
  const std::string march_1 = "\"2026-03-01\"", march_31 = "\"2026-03-31\"";
  // Each field is a JSON value or null; keys lists the expected rows in order.
  struct Case {
    std::string consulta, cnpj, from, to, situacao;
    Lines keys;
  } cases[] = {
      {"\"%\"", "null", march_1, march_31, "\"%\"", {"2", "5", "11", "9", "3"}},
      // name and status both without regard to case
      {"\"águas%\"", "null", march_1, march_31, "\"aberto\"", {"2", "5", "11"}},
      {"\"%\"", "null", march_1, march_31, "\"ABERTO\"", {"2", "5", "11", "9"}},
      {"\"%\"", "null", march_1, march_31, "\"pa%\"", {"3"}},
      {"null", "\"98.%\"", march_1, march_31, "\"%\"", {"9"}},
      {"null", "\"98.765.432/0001-10\"", march_1, march_31, "\"%\"", {"9"}},
      // the status pattern holds in the tax-number alternative too
      {"null", "\"98.%\"", march_1, march_31, "\"PAGO\"", {}},
      {"\"Beta%\"", "\"12.%\"", march_1, march_31, "\"ABERTO\"", {"2", "5", "11", "9"}},
      // both ends of the range are included
      {"\"%\"", "null", "\"2026-03-31\"", "\"2026-04-01\"", "\"%\"", {"3", "4"}},
      {"\"%\"", "null", march_1, march_31, "null", {}},
      {"\"%\"", "\"%\"", "null", march_31, "\"%\"", {}},
      {"\"%\"", "\"%\"", march_1, "null", "\"%\"", {}},
      {"null", "null", march_1, march_31, "\"%\"", {}},
  };
  auto c = Connect();
  // Column 0 is the key. The failure message prints all five parameters, so the failing case can
  // be told apart.
  for (const Case& k : cases)
    EXPECT_EQ(Column(ReadRows(*c, kReceivables,
                              {{"CONSULTA", k.consulta},
                               {"CNPJ", k.cnpj},
                               {"DATAINICIAL", k.from},
                               {"DATAFINAL", k.to},
                               {"SITUACAO", k.situacao}}),
                     0),
              k.keys)
        << k.consulta << " " << k.cnpj << " " << k.from << " " << k.to << " " << k.situacao;
}

// The insert and the modify both send the client's name and tax number. These must reach neither
// contas_receber nor cad_clientes, and the key sent, 500, is ignored.
TEST_F(ReceivablesTest, ChangesWriteTheReceivableAndNeverTheClient) {
  SeedClients();
  auto c = Connect();
  // The key is the database's, whatever the client sends for it.
  auto inserted =
      Apply(*c, kReceivables,
            "[{\"Kind\":\"insert\",\"New\":{\"CODIGO\":500,\"DATA_GERACAO\":\"2026-03-02\","
            "\"ID_CLIENTE\":1,\"NUMERO_NFSE\":\"2026/000276\",\"DATA_VENCIMENTO\":\"2026-04-02\","
            "\"VALOR_PARCELA\":\"750.00\",\"SITUACAO\":\"EM ABERTO\",\"RAZAO_SOCIAL\":\"Outra\","
            "\"CNPJ\":\"00.000.000/0000-00\",\"OBSERVACAO\":\"Parcela 1/2\"}}]");
  ASSERT_EQ(inserted["ErrorCount"].GetInt(), 0) << JsonText(inserted);
  // SQL || yields null if any part is null, so the unpaid date is shown as '-' through coalesce.
  const std::string receivable =
      "select CODIGO || '|' || DATA_GERACAO || '|' || ID_CLIENTE || '|' || NUMERO_NFSE || '|' || "
      "DATA_VENCIMENTO || '|' || coalesce(cast(DATA_PAGAMENTO as varchar(10)), '-') || '|' || "
      "VALOR_PARCELA || '|' || SITUACAO || '|' || OBSERVACAO from contas_receber";
  // The stored key is 1, not the 500 sent.
  EXPECT_EQ(db.Lines(receivable),
            (Lines{"1|2026-03-02|1|2026/000276|2026-04-02|-|750.00|EM ABERTO|Parcela 1/2"}));

  // Only the new row is due in April, so this read returns exactly it, with the MetaData that
  // RowObject needs.
  auto read = Read(*c, kReceivables,
                   "\"Options\":[\"MetaData\"]," + ParamsArg({{"CONSULTA", "\"%\""},
                                                              {"DATAINICIAL", "\"2026-04-01\""},
                                                              {"DATAFINAL", "\"2026-04-30\""},
                                                              {"SITUACAO", "\"%\""}}));
  ASSERT_EQ(read["RecsOut"].GetInt(), 1);
  // The row is located by its full old field values, and only the status and payment date belong
  // to contas_receber.
  auto modified = Apply(*c, kReceivables,
                        "[{\"Kind\":\"modify\",\"Old\":" + RowObject(read, 0) +
                            ",\"New\":{\"SITUACAO\":\"PAGO\",\"DATA_PAGAMENTO\":\"2026-04-01\","
                            "\"RAZAO_SOCIAL\":\"Outra\",\"CNPJ\":\"00.000.000/0000-00\"}}]");
  ASSERT_EQ(modified["ErrorCount"].GetInt(), 0) << JsonText(modified);
  // The payment date now replaces '-', and every other field is kept.
  EXPECT_EQ(db.Lines(receivable),
            (Lines{"1|2026-03-02|1|2026/000276|2026-04-02|2026-04-01|750.00|PAGO|Parcela 1/2"}));
  // Both client rows keep their seeded name and tax number after the insert and the modify.
  EXPECT_EQ(
      db.Lines("select RAZAO_SOCIAL || '|' || CNPJ from cad_clientes order by CODIGO"),
      (Lines{"ÁGUAS CLARAS LTDA|12.345.678/0001-90", "Beta Saneamento S.A.|98.765.432/0001-10"}));
}

}  // namespace
