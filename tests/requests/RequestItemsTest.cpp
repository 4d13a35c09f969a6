// The item providers of a request: points with their matrix and regulation, parameters and
// analyses of every request.
#include <algorithm>

#include "tests/requests/RequestsFixture.h"

using namespace requests_testing;

namespace {

// The provider names that ReadAll and Apply receive; they must match the server's names exactly.
const std::string kPoints = "TProviderSolicitacaoPontoColeta";
const std::string kParameters = "TProviderSolicitacaoParamentros";
const std::string kAnalyses = "TProviderSolicitacaoAnalise";

// Seeds point data on top of RequestsTest.
class RequestItemsTest : public RequestsTest {
 protected:
  // The database numbers rows from 1 in insert order: matrices 1 Água bruta and 2 Efluente,
  // regulations 1 Portaria 888 and 2 CONAMA 357, points 1 to 8. Only point 1 has sample fields.
  // Points 4 to 7 each have a null matrix or regulation, or one numbered 9, which does not exist.
  void SeedPoints() {
    db.Run({
        "insert into cad_matriz (DESCRICAO) values ('Água bruta')",
        "insert into cad_matriz (DESCRICAO) values ('Efluente')",
        "insert into portaria (DESCRICAO) values ('Portaria 888')",
        "insert into portaria (DESCRICAO) values ('CONAMA 357')",
        // request, location, matrix, regulation
        "insert into solicitacao_ponto_coleta (COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, "
        "COD_PORTARIA, ID_FRASCO, ID_AMOSTRA, VALOR_AMOSTRA) values (1, 'Rio Itajaí', 1, 1, 1, "
        "'A-1', 150.00)",
        "insert into solicitacao_ponto_coleta (COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, "
        "COD_PORTARIA) values (2, 'Lagoa', 2, 2)",
        "insert into solicitacao_ponto_coleta (COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, "
        "COD_PORTARIA) values (1, 'Lagoa', 1, 2)",
        "insert into solicitacao_ponto_coleta (COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, "
        "COD_PORTARIA) values (1, 'Açude', null, 1)",
        "insert into solicitacao_ponto_coleta (COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, "
        "COD_PORTARIA) values (1, 'Barragem', 9, 1)",
        "insert into solicitacao_ponto_coleta (COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, "
        "COD_PORTARIA) values (2, 'Canal', 1, null)",
        "insert into solicitacao_ponto_coleta (COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, "
        "COD_PORTARIA) values (2, 'Dique', 1, 9)",
        "insert into solicitacao_ponto_coleta (COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, "
        "COD_PORTARIA) values (2, 'Poço', 2, 1)",
    });
  }
};

// Of the eight points, only 1, 2, 3 and 8 have both a matrix and a regulation, and they come
// ordered by location alone.
TEST_F(RequestItemsTest, PointsNeedAMatrixAndARegulationAndComeByLocationOnly) {
  SeedPoints();
  auto c = Connect();
  Read r = ReadAll(*c, kPoints);
  // Inner joins: a null or dangling matrix or regulation drops the point.
  EXPECT_EQ(r.Column("LOCAL_COLETA"), (Lines{"Lagoa", "Lagoa", "Poço", "Rio Itajaí"}));
  // The two requests' points interleave; the two at one location come in either order.
  Rows rows = r.Pick({"CODIGO", "COD_SOLICITACAO_ENSAIO", "LOCAL_COLETA", "DESC_MATRIZ",
                      "DESC_PORTARIA", "ID_AMOSTRA", "VALOR_AMOSTRA"});
  // The two Lagoa rows are sorted by their text, so point 2 ("2" before "3") comes first whatever
  // order the server used.
  std::sort(rows.begin(), rows.begin() + 2);
  EXPECT_EQ(rows, (Rows{{"2", "2", "Lagoa", "Efluente", "CONAMA 357", "<null>", "<null>"},
                        {"3", "1", "Lagoa", "Água bruta", "CONAMA 357", "<null>", "<null>"},
                        {"8", "2", "Poço", "Efluente", "Portaria 888", "<null>", "<null>"},
                        {"1", "1", "Rio Itajaí", "Água bruta", "Portaria 888", "A-1", "150.00"}}));
}

// Two parameters hang on point 3 so that deleting it can show they are not removed with it.
TEST_F(RequestItemsTest, APointChangeWritesThePointAloneAndIgnoresTheDescriptions) {
  SeedPoints();
  db.Run(
      {"insert into solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, "
       "COD_SOLICITACAO_ENSAIO, COD_PARAMETRO) values (3, 1, 1)",
       "insert into solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, "
       "COD_SOLICITACAO_ENSAIO, COD_PARAMETRO) values (3, 1, 2)"});
  auto c = Connect();
  Read r = ReadAll(*c, kPoints);
  // Find gives -1 when no row matches, which the assertions turn into a stop; rio is point 1 and
  // lagoa is point 3.
  const int rio = r.Find("LOCAL_COLETA", "Rio Itajaí");
  const int lagoa = r.Find("CODIGO", "3");
  ASSERT_GE(rio, 0);
  ASSERT_GE(lagoa, 0);
  // Someone renames the matrix and the regulation after this client read them.
  db.Run({"update cad_matriz set DESCRICAO = 'Água superficial' where CODIGO = 1",
          "update portaria set DESCRICAO = 'Portaria 888/2021' where CODIGO = 1"});
  // One batch modifies point 1 and deletes point 3. The old descriptions in the modified object
  // are already stale and the new ones differ, yet the batch must succeed and leave both register
  // tables as renamed.
  auto reply = Apply(
      *c, kPoints,
      Modify(r.Object(rio),
             "{\"LOCAL_COLETA\":\"Rio Itajaí-Açu\",\"DESC_MATRIZ\":\"Outra matriz\","
             "\"DESC_PORTARIA\":\"Outra portaria\",\"VALOR_AMOSTRA\":\"12345678901234.56\"}") +
          "," + Delete(r.Object(lagoa)));
  EXPECT_EQ(Failures(reply), Lines{}) << JsonText(reply);
  // Point 1 keeps its matrix and regulation codes with the new location and value, and point 3 is
  // gone.
  EXPECT_EQ(Snapshot("solicitacao_ponto_coleta", PointColumns(), "CODIGO in (1, 3)"),
            (Lines{"1|1|Rio Itajaí-Açu|1|1|<null>|<null>|1|A-1|12345678901234.56"}));
  EXPECT_EQ(db.Lines("select DESCRICAO from cad_matriz order by CODIGO"),
            (Lines{"Água superficial", "Efluente"}));
  EXPECT_EQ(db.Lines("select DESCRICAO from portaria order by CODIGO"),
            (Lines{"Portaria 888/2021", "CONAMA 357"}));
  // The deleted point's parameters stay.
  EXPECT_EQ(db.Lines("select count(*) from solicitacao_parametro where "
                     "COD_SOLICITACAO_PONTO_COLETA = 3"),
            (Lines{"2"}));
  // The reread joins the renamed matrix, and Rio Itajaí-Açu now sorts last by location, after
  // Lagoa and Poço.
  Read again = ReadAll(*c, kPoints);
  EXPECT_EQ(again.Pick({"LOCAL_COLETA", "VALOR_AMOSTRA", "DESC_MATRIZ"}).back(),
            (std::vector<std::string>{"Rio Itajaí-Açu", "12345678901234.56", "Água superficial"}));
}

// No points or requests are seeded: rows whose owner is missing or null still come, ordered by the
// owner's number (1, 2, 9, 10, not as text). CODIGO follows insert order: ID-10 is 1, ID-2 is 2,
// ID-9 is 3 and ID-1 is 4; the analyses for requests 12, 3 and 1 get codes 1, 2 and 3.
TEST_F(RequestItemsTest, ParametersAndAnalysesListEveryRowByTheirOwner) {
  db.Run({
      // points 10, 2, 9, 1; one row names a point that does not exist, another no request
      "insert into solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, "
      "COD_PARAMETRO, COD_IDENTIFICADOR) values (10, 5, 1, 'ID-10')",
      "insert into solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, "
      "COD_PARAMETRO, COD_IDENTIFICADOR) values (2, 1, 7, 'ID-2')",
      "insert into solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, "
      "COD_PARAMETRO, COD_IDENTIFICADOR) values (9, null, 3, 'ID-9')",
      "insert into solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, "
      "COD_PARAMETRO, COD_IDENTIFICADOR) values (1, 1, 2, 'ID-1')",
      // requests 12, 3, 1; the codes need no register row
      "insert into solicitacao_analise (COD_SOLICITACAO, COD_ANALISE) values (12, 'AN01')",
      "insert into solicitacao_analise (COD_SOLICITACAO, COD_ANALISE) values (3, 'NENHUMA')",
      "insert into solicitacao_analise (COD_SOLICITACAO, COD_ANALISE) values (1, 'AN02')",
  });
  // Each case names a provider, the columns to compare, and the rows expected in order.
  struct Case {
    std::string cls;
    std::vector<std::string> columns;
    Rows rows;
  } cases[] = {
      {kParameters,
       {"COD_SOLICITACAO_PONTO_COLETA", "CODIGO", "COD_SOLICITACAO_ENSAIO", "COD_PARAMETRO",
        "COD_IDENTIFICADOR"},
       {{"1", "4", "1", "2", "ID-1"},
        {"2", "2", "1", "7", "ID-2"},
        {"9", "3", "<null>", "3", "ID-9"},
        {"10", "1", "5", "1", "ID-10"}}},
      {kAnalyses,
       {"COD_SOLICITACAO", "CODIGO", "COD_ANALISE"},
       {{"1", "3", "AN02"}, {"3", "2", "NENHUMA"}, {"12", "1", "AN01"}}},
  };
  auto c = Connect();
  // The provider name tags each failure with the case it came from.
  for (const Case& k : cases) EXPECT_EQ(ReadAll(*c, k.cls).Pick(k.columns), k.rows) << k.cls;
}

TEST_F(RequestItemsTest, AnAnalysisCodeWiderThanItsFieldComesWholeAndStillFindsItsRow) {
  // The item dataset declares COD_ANALISE with 10 characters; the column holds 20.
  db.Run(
      "insert into solicitacao_analise (COD_SOLICITACAO, COD_ANALISE) values "
      "(1, 'ANALISE-COM-20-CHAR')");
  auto c = Connect();
  Read r = ReadAll(*c, kAnalyses);
  // The declared size is 10, yet the read returns the whole longer value.
  EXPECT_EQ(r.Field("COD_ANALISE")["Size"].GetInt(), 10);
  ASSERT_EQ(r.Column("COD_ANALISE"), (Lines{"ANALISE-COM-20-CHAR"}));
  // The modify carries the whole old code; its success shows the row was found with it, and the
  // snapshot shows the code written back intact with only the request changed from 1 to 2.
  auto reply = Apply(*c, kAnalyses, Modify(r.Object(0), "{\"COD_SOLICITACAO\":2}"));
  EXPECT_EQ(Failures(reply), Lines{}) << JsonText(reply);
  EXPECT_EQ(Snapshot("solicitacao_analise", AnalysisColumns()), (Lines{"1|2|ANALISE-COM-20-CHAR"}));
}

// For each provider, another client changes a column that this client's apply leaves alone. The
// refusal shows that old values of unchanged columns take part in finding the row.
TEST_F(RequestItemsTest, ItemRowsChangedByAnotherClientAreRefused) {
  SeedPoints();
  db.Run(
      {"insert into solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, "
       "COD_SOLICITACAO_ENSAIO, COD_PARAMETRO, COD_IDENTIFICADOR) values (1, 1, 1, 'X1')",
       "insert into solicitacao_analise (COD_SOLICITACAO, COD_ANALISE) values (1, 'AN01')"});
  struct Case {
    std::string cls, table, other, change;
    std::vector<std::string> columns;
  } cases[] = {
      {kPoints, "solicitacao_ponto_coleta",
       "update solicitacao_ponto_coleta set ID_AMOSTRA = 'A-2' where CODIGO = 1",
       "{\"ID_FRASCO\":3}", PointColumns()},
      {kParameters, "solicitacao_parametro",
       "update solicitacao_parametro set COD_IDENTIFICADOR = 'X2'", "{\"COD_PARAMETRO\":4}",
       ParameterColumns()},
      {kAnalyses, "solicitacao_analise", "update solicitacao_analise set COD_SOLICITACAO = 2",
       "{\"COD_ANALISE\":\"AN02\"}", AnalysisColumns()},
  };
  auto c = Connect();
  for (const Case& k : cases) {
    Read r = ReadAll(*c, k.cls);
    // CODIGO 1 is point Rio Itajaí, parameter X1 and analysis AN01; the parameter and analysis
    // updates hit every row, but each table holds only that one row.
    const int row = r.Find("CODIGO", "1");
    ASSERT_GE(row, 0) << k.cls;
    db.Run(k.other);
    // The snapshot is taken after the other client's change, so the comparison checks only that
    // the refused apply wrote nothing.
    const Lines before = Snapshot(k.table, k.columns);
    auto reply = Apply(*c, k.cls, Modify(r.Object(row), k.change));
    EXPECT_EQ(Failures(reply), (Lines{"Record not found or changed by another user"})) << k.cls;
    EXPECT_EQ(Snapshot(k.table, k.columns), before) << k.cls;
  }
}

}  // namespace
