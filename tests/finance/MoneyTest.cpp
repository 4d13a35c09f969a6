// Amounts of money travel as exact decimals from the client to the database and back.
#include "tests/finance/FinanceFixture.h"

using namespace finance_tests;

namespace {

using MoneyTest = FinanceTest;

// Returns the position of a field in the MetaData field list of a read, so that a column can be
// picked by name. On a miss it records a non-fatal failure and returns 0, so the test goes on and
// then fails on the values of column 0.
size_t FieldIndex(const rapidjson::Value& result, const std::string& name) {
  const auto& fields = result["Data"]["Metadata"]["Fields"];
  for (rapidjson::SizeType i = 0; i < fields.Size(); ++i)
    if (name == fields[i]["Name"].GetString()) return i;
  ADD_FAILURE() << "no field " << name;
  return 0;
}

TEST_F(MoneyTest, AmountsAreWrittenReadAndLocatedExactly) {
  // Every case's new rows point at client 1.
  db.Run(
      "insert into cad_clientes (CODIGO, RAZAO_SOCIAL, CNPJ) values (1, 'ÁGUAS CLARAS LTDA', "
      "'12.345.678/0001-90')");
  // The range covers the three dates used below. ID_SOLICITACAO 1 matches the
  // COD_SOLICITACAO_ENSAIO of the collection-point rows.
  const std::string march = ParamsArg({{"CONSULTA", "\"%\""},
                                       {"DATAINICIAL", "\"2026-03-01\""},
                                       {"DATAFINAL", "\"2026-03-31\""},
                                       {"SITUACAO", "\"%\""},
                                       {"ID_SOLICITACAO", "1"}});
  struct Case {
    std::string cls, field, table;
    std::string row[3];  // the other fields of each new row, in the order the read lists them
  } cases[] = {
      {"TProviderFaturamento",
       "VALOR",
       "faturamento",
       {"\"COD_CLIENTE\":1,\"DATA\":\"2026-03-01\"", "\"COD_CLIENTE\":1,\"DATA\":\"2026-03-02\"",
        "\"COD_CLIENTE\":1,\"DATA\":\"2026-03-03\""}},
      {"TProviderFaturamentoSolicitacao",
       "VALOR_TOTAL",
       "solicitacao_ensaio",
       {"\"SOLICIT_CLIENTE\":1,\"DATA\":\"2026-03-01\",\"NUMERO_SOLICIT\":\"N1\",\"FINANCEIRO\":"
        "\"NÃO\"",
        "\"SOLICIT_CLIENTE\":1,\"DATA\":\"2026-03-01\",\"NUMERO_SOLICIT\":\"N2\",\"FINANCEIRO\":"
        "\"NÃO\"",
        "\"SOLICIT_CLIENTE\":1,\"DATA\":\"2026-03-01\",\"NUMERO_SOLICIT\":\"N3\",\"FINANCEIRO\":"
        "\"NÃO\""}},
      {"TProviderFaturamentoPontoColeta",
       "VALOR_AMOSTRA",
       "solicitacao_ponto_coleta",
       {"\"COD_SOLICITACAO_ENSAIO\":1,\"LOCAL_COLETA\":\"L1\"",
        "\"COD_SOLICITACAO_ENSAIO\":1,\"LOCAL_COLETA\":\"L2\"",
        "\"COD_SOLICITACAO_ENSAIO\":1,\"LOCAL_COLETA\":\"L3\""}},
      {"TProviderContasReceber",
       "VALOR_PARCELA",
       "contas_receber",
       {"\"ID_CLIENTE\":1,\"DATA_VENCIMENTO\":\"2026-03-01\",\"SITUACAO\":\"ABERTO\"",
        "\"ID_CLIENTE\":1,\"DATA_VENCIMENTO\":\"2026-03-02\",\"SITUACAO\":\"ABERTO\"",
        "\"ID_CLIENTE\":1,\"DATA_VENCIMENTO\":\"2026-03-03\",\"SITUACAO\":\"ABERTO\""}},
  };
  // These are the largest value with two decimals, the smallest step, and a negative value whose
  // trailing zero must survive. All are sent as JSON strings. The comparison with the stored
  // column relies on the database's keys rising in insert order.
  const Lines amounts = {"9999999999999999.99", "0.01", "-12.30"};
  auto c = Connect();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.cls);
    // Casting to varchar yields the column's own decimal text, so "-12.30" stays distinct from
    // "-12.3".
    const std::string stored =
        "select cast(" + k.field + " as varchar(30)) from " + k.table + " order by CODIGO";
    std::string rows = "[";
    // Each row becomes, e.g., {"Kind":"insert","New":{...,"VALOR":"0.01"}}.
    for (size_t i = 0; i < 3; ++i)
      rows += std::string(i ? "," : "") + "{\"Kind\":\"insert\",\"New\":{" + k.row[i] + ",\"" +
              k.field + "\":" + Quote(amounts[i]) + "}}";
    auto inserted = Apply(*c, k.cls, rows + "]");
    ASSERT_EQ(inserted["ErrorCount"].GetInt(), 0) << JsonText(inserted);
    EXPECT_EQ(db.Lines(stored), amounts);

    // MetaData is needed by FieldIndex and RowObject. The read must list the rows in the same
    // order as the stored query.
    auto read = Read(*c, k.cls, "\"Options\":[\"MetaData\"]," + march);
    ASSERT_EQ(read["RecsOut"].GetInt(), 3);
    EXPECT_EQ(Column(RowsOf(read), FieldIndex(read, k.field)), amounts);

    // Each row is found again by its old amount, the largest one included.
    std::string changes = "[";
    // The Old object carries every field, the exact old amount included. Row 0 becomes
    // "-9999999999999999.99", and rows 1 and 2 become "-" + "0.10".
    for (size_t i = 0; i < 3; ++i)
      changes += std::string(i ? "," : "") + "{\"Kind\":\"modify\",\"Old\":" + RowObject(read, i) +
                 ",\"New\":{\"" + k.field + "\":\"-" + (i == 0 ? "9999999999999999.99" : "0.10") +
                 "\"}}";
    auto modified = Apply(*c, k.cls, changes + "]");
    ASSERT_EQ(modified["ErrorCount"].GetInt(), 0) << JsonText(modified);
    const Lines changed = {"-9999999999999999.99", "-0.10", "-0.10"};
    EXPECT_EQ(db.Lines(stored), changed);

    // More digits after the point than the column keeps: the whole change set is refused.
    for (const char* amount : {"\"0.001\"", "\"-12.305\"", "12.345"}) {
      // A valid 5.00 insert is paired with each bad amount, and MaxErrors is -1. The call must
      // still throw rather than report an error count. The third amount is a bare JSON number, so
      // both forms are checked.
      try {
        Apply(*c, k.cls,
              "[{\"Kind\":\"insert\",\"New\":{" + k.row[0] + ",\"" + k.field + "\":\"5.00\"}}," +
                  "{\"Kind\":\"insert\",\"New\":{" + k.row[1] + ",\"" + k.field + "\":" + amount +
                  "}}]",
              -1);
        ADD_FAILURE() << amount << " was accepted";
      } catch (const RpcFailure& e) {
        // Besides the code, the message must name the field and the reason.
        EXPECT_EQ(e.code, -32602) << amount;
        EXPECT_NE(std::string(e.what()).find(k.field), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("digits after the point"), std::string::npos)
            << e.what();
      }
    }
    // After all three refusals the table is unchanged, so the valid 5.00 row was not written
    // either.
    EXPECT_EQ(db.Lines(stored), changed);
  }
}

}  // namespace
