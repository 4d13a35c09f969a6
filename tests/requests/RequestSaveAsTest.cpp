// The save-as set: the four request tables whole, and a request copied through them.
#include <algorithm>
#include <map>
#include <set>

#include "tests/requests/RequestsFixture.h"

using namespace requests_testing;

namespace {

// The four server classes of the save-as set; ProviderOf turns each into its provider name by
// dropping the leading T and prefixing DS_, so kRequests is served by
// DS_ProviderSalvarComoSolicitacao.
const std::string kRequests = "TProviderSalvarComoSolicitacao";
const std::string kAnalyses = "TProviderSalvarComoSolicitacaoAnalise";
const std::string kParameters = "TProviderSalvarComoSolicitacaoParametros";
const std::string kPoints = "TProviderSalvarComoSolicitacaoPontoColeta";

// A JSON object with more members.
std::string With(const std::string& object, const std::string& members) {
  // Drops the closing brace and appends the new members after a comma. An object of two characters
  // or fewer, such as {}, has no members to follow, so it becomes just {members}. With({"A":1},
  // "B":2) gives {"A":1,"B":2}. A member already in the object is not replaced, so callers leave
  // it out through Object first.
  return object.size() > 2 ? object.substr(0, object.size() - 1) + "," + members + "}"
                           : "{" + members + "}";
}

// Works on its own copy of the columns, removing the first occurrence of each dropped name, so the
// shared lists from RequestColumns and PointColumns stay whole.
std::vector<std::string> Without(std::vector<std::string> columns,
                                 const std::vector<std::string>& drop) {
  for (const auto& d : drop) columns.erase(std::find(columns.begin(), columns.end(), d));
  return columns;
}

// Returns a sorted copy, so two lists of row texts compare as multisets whatever order their keys
// gave them.
Lines Sorted(Lines l) {
  std::sort(l.begin(), l.end());
  return l;
}

class RequestSaveAsTest : public RequestsTest {
 protected:
  // Request 1 has every column filled, two points (one without a matrix), three parameters and
  // two analyses; request 2 has one of each.
  void Seed() {
    // Generated keys follow insertion order from 1, and later rows name them by number. Requests
    // SOL-1 and SOL-2 become 1 and 2, points Rio and Açude are points 1 and 2 of request 1, point
    // 3 belongs to request 2, and the parameters sit on points 1, 1, 2 and 3. The rpad texts of
    // 500, 400 and 450 characters and the decimals 12345678901234.56 and 9999999999999999.99 show
    // whether long texts and exact numbers survive a read and a copy.
    db.Run({
        "insert into cad_clientes (RAZAO_SOCIAL) values ('LAGOA AZUL SANEAMENTO LTDA')",
        "insert into cad_matriz (DESCRICAO) values ('Água bruta')",
        "insert into portaria (DESCRICAO) values ('Portaria 888')",
        "insert into parametros (PARAMETRO) values ('Ferro')",
        "insert into parametros (PARAMETRO) values ('Cor')",
        "insert into solicitacao_ensaio (\"DATA\", SOLICIT_CLIENTE, NUMERO_SOLICIT, "
        "PROP_COMERCIAL, USO_PREVISTO, EXIGENCIA, DIST_APRO_LAB, AMOSTRAGEM, QTD_AMOSTRA, "
        "PRAZO_COLETA, OBS, REALIZA_ENSAIOS, FORMA_ENTREGA_REL, FORMA_AUT_CLIENTE, "
        "ADD_PONTO_COLETA, ADD_PARAMETROS, PROPOSTA, RESULTADO_AVALIACAO, "
        "RESPONSAVEL_ATENDIMENTO, AGENDAMENTO, COD_PROPOSTA_COMERCIAL, FINANCEIRO, VALOR_TOTAL, "
        "FORMA_PAGAMENTO, STATUS, DATA_FECHAMENTO, DATA_REABERTURA, USUARIO_FECHAMENTO, "
        "USUARIO_REABERTURA) values ('2024-03-01', 1, 'SOL-1', 'PC-7', rpad('', 500, 'u'), "
        "'Portaria 888', '12 km', 'Pelo laboratório', 3, '5 dias', rpad('', 400, 'o'), "
        "'Laboratório próprio', 'E-mail', 'Assinatura', 'S', 'N', 'S', 'Aprovado', 'Ana', "
        "rpad('', 450, 'a'), 7, 'NÃO', 12345678901234.56, 'Boleto', 'A', "
        "'2024-03-07 14:05:09.1250', '2024-03-08 08:00:00.0001', 1, 2)",
        "insert into solicitacao_ensaio (\"DATA\", SOLICIT_CLIENTE, NUMERO_SOLICIT, STATUS) "
        "values ('2024-03-02', 1, 'SOL-2', 'AB')",
        "insert into solicitacao_ponto_coleta (COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, "
        "COD_PORTARIA, COD_IDENTIFICADOR, ADD_PARAMETRO, ID_FRASCO, ID_AMOSTRA, VALOR_AMOSTRA) "
        "values (1, 'Rio', 1, 1, 'P1', 'S', 1, 'A-1', 9999999999999999.99)",
        "insert into solicitacao_ponto_coleta (COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, "
        "COD_PORTARIA, ID_FRASCO, VALOR_AMOSTRA) values (1, 'Açude', null, 1, 2, 0.01)",
        "insert into solicitacao_ponto_coleta (COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, "
        "COD_PORTARIA, ID_FRASCO) values (2, 'Lago', 1, 1, 1)",
        "insert into solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, "
        "COD_PARAMETRO, COD_IDENTIFICADOR) values (1, 1, 1, 'X1')",
        "insert into solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, "
        "COD_PARAMETRO, COD_IDENTIFICADOR) values (1, 1, 2, 'X2')",
        "insert into solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, "
        "COD_PARAMETRO) values (2, 1, 1)",
        "insert into solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, "
        "COD_PARAMETRO) values (3, 2, 2)",
        "insert into solicitacao_analise (COD_SOLICITACAO, COD_ANALISE) values (1, 'AN01')",
        "insert into solicitacao_analise (COD_SOLICITACAO, COD_ANALISE) values (1, 'AN02')",
        "insert into solicitacao_analise (COD_SOLICITACAO, COD_ANALISE) values (2, 'AN01')",
    });
  }
};

// Each provider is read without parameters and must return every seeded row of its table, with
// long texts whole and decimals written exactly as stored.
TEST_F(RequestSaveAsTest, EachProviderReadsItsWholeTableWithTheWholeTexts) {
  Seed();
  struct Case {
    std::string cls;
    std::vector<std::string> columns;
    Rows rows;  // sorted: the order is not defined
  } cases[] = {
      {kRequests,
       {"CODIGO", "NUMERO_SOLICIT", "USO_PREVISTO", "OBS", "AGENDAMENTO", "VALOR_TOTAL",
        "DATA_REABERTURA", "STATUS"},
       {{"1", "SOL-1", std::string(500, 'u'), std::string(400, 'o'), std::string(450, 'a'),
         "12345678901234.56", "2024-03-08T08:00:00.0001", "A"},
        {"2", "SOL-2", "<null>", "<null>", "<null>", "<null>", "<null>", "AB"}}},
      // the point without a matrix is read too, with the sample's identifier and value
      {kPoints,
       {"CODIGO", "COD_SOLICITACAO_ENSAIO", "LOCAL_COLETA", "COD_MATRIZ", "ID_AMOSTRA",
        "VALOR_AMOSTRA"},
       {{"1", "1", "Rio", "1", "A-1", "9999999999999999.99"},
        {"2", "1", "Açude", "<null>", "<null>", "0.01"},
        {"3", "2", "Lago", "1", "<null>", "<null>"}}},
      {kParameters,
       {"CODIGO", "COD_SOLICITACAO_PONTO_COLETA", "COD_SOLICITACAO_ENSAIO", "COD_PARAMETRO",
        "COD_IDENTIFICADOR"},
       {{"1", "1", "1", "1", "X1"},
        {"2", "1", "1", "2", "X2"},
        {"3", "2", "1", "1", "<null>"},
        {"4", "3", "2", "2", "<null>"}}},
      {kAnalyses,
       {"CODIGO", "COD_SOLICITACAO", "COD_ANALISE"},
       {{"1", "1", "AN01"}, {"2", "1", "AN02"}, {"3", "2", "AN01"}}},
  };
  auto c = Connect();
  for (const Case& k : cases) {
    // Pick writes a null as <null> and a non-string value as its JSON text, so VALOR_TOTAL
    // compares as the text 12345678901234.56, and any rounding through a double would show as a
    // mismatch.
    Rows rows = ReadAll(*c, k.cls).Pick(k.columns);
    // Only the read rows are sorted: the expected lists are already written in sorted order, and
    // with single-digit codes text order and numeric order agree.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, k.rows) << k.cls;
  }
}

// Copies request 1 the way a client would, table by table, building each new row from the read row
// minus its key. A point's copy needs its new key known before its parameters can point at it, so
// points go one per change set.
TEST_F(RequestSaveAsTest, ARequestIsCopiedWithItsPointsParametersAndAnalyses) {
  Seed();
  const std::vector<std::string> tables = {"solicitacao_ensaio", "solicitacao_ponto_coleta",
                                           "solicitacao_parametro", "solicitacao_analise"};
  const std::vector<std::vector<std::string>> columns = {RequestColumns(), PointColumns(),
                                                         ParameterColumns(), AnalysisColumns()};
  std::vector<Lines> before;
  // Snapshot orders rows by CODIGO; taken before any change, it lets the final check compare the
  // leading rows of each table with these.
  for (size_t t = 0; t < tables.size(); ++t) before.push_back(Snapshot(tables[t], columns[t]));

  auto c = Connect();
  // The request, under a new number; the key is the database's.
  Read requests = ReadAll(*c, kRequests);
  const int original = requests.Find("CODIGO", "1");
  ASSERT_GE(original, 0);
  // Object leaves out CODIGO so the database generates the key, and leaves out NUMERO_SOLICIT so
  // With can add the new number without a duplicate member. Every other field goes as read, nulls
  // and long texts included.
  auto reply = Apply(*c, kRequests,
                     Insert(With(requests.Object(original, {"CODIGO", "NUMERO_SOLICIT"}),
                                 "\"NUMERO_SOLICIT\":\"SOL-1/2\"")));
  ASSERT_EQ(Failures(reply), Lines{}) << JsonText(reply);
  Read after = ReadAll(*c, kRequests);
  const int copy_row = after.Find("NUMERO_SOLICIT", "SOL-1/2");
  ASSERT_GE(copy_row, 0);
  const std::string copy = after.At(copy_row, "CODIGO");
  // Seed made requests 1 and 2, so the copy is the third generated key.
  EXPECT_EQ(copy, "3");

  // Each point on its own, so that its new key is known for its parameters.
  Read points = ReadAll(*c, kPoints);
  const Lines point_codes = points.Column("CODIGO");
  // Holds every point code present before the copies start; each insert below adds one code not
  // yet in this set.
  std::set<std::string> known(point_codes.begin(), point_codes.end());
  std::map<std::string, std::string> new_point;  // original point -> its copy
  for (size_t r = 0; r < points.Size(); ++r) {
    // Only points of request 1 are copied; point 3 belongs to request 2 and is skipped.
    if (points.At(r, "COD_SOLICITACAO_ENSAIO") != "1") continue;
    reply = Apply(*c, kPoints,
                  Insert(With(points.Object(r, {"CODIGO", "COD_SOLICITACAO_ENSAIO"}),
                              "\"COD_SOLICITACAO_ENSAIO\":" + copy)));
    ASSERT_EQ(Failures(reply), Lines{}) << JsonText(reply);
    Read now = ReadAll(*c, kPoints);
    // insert reports true only for a code not seen before, so after each apply the new code is
    // mapped from the original point's code.
    for (const std::string& code : now.Column("CODIGO"))
      if (known.insert(code).second) new_point[points.At(r, "CODIGO")] = code;
  }
  // Request 1 has two points, and both must be copied, including the one with no matrix.
  ASSERT_EQ(new_point.size(), 2u);

  Read parameters = ReadAll(*c, kParameters);
  std::string rows;
  for (size_t r = 0; r < parameters.Size(); ++r) {
    if (parameters.At(r, "COD_SOLICITACAO_ENSAIO") != "1") continue;
    // The parameters of request 1 are joined into one change set, each with its key left out and
    // both links replaced: the request by the copy, and the point by the copy mapped in new_point.
    // new_point.at throws for a point that has no copy.
    rows +=
        (rows.empty() ? "" : ",") +
        Insert(With(parameters.Object(
                        r, {"CODIGO", "COD_SOLICITACAO_ENSAIO", "COD_SOLICITACAO_PONTO_COLETA"}),
                    "\"COD_SOLICITACAO_ENSAIO\":" + copy + ",\"COD_SOLICITACAO_PONTO_COLETA\":" +
                        new_point.at(parameters.At(r, "COD_SOLICITACAO_PONTO_COLETA"))));
  }
  // One apply carries all three parameters; with MaxErrors at its default of 0, a failing row
  // would undo all of them.
  reply = Apply(*c, kParameters, rows);
  ASSERT_EQ(Failures(reply), Lines{}) << JsonText(reply);

  Read analyses = ReadAll(*c, kAnalyses);
  rows.clear();
  for (size_t r = 0; r < analyses.Size(); ++r) {
    // Only request 1's two analyses, AN01 and AN02, are copied, together in one change set.
    if (analyses.At(r, "COD_SOLICITACAO") != "1") continue;
    rows +=
        (rows.empty() ? "" : ",") + Insert(With(analyses.Object(r, {"CODIGO", "COD_SOLICITACAO"}),
                                                "\"COD_SOLICITACAO\":" + copy));
  }
  reply = Apply(*c, kAnalyses, rows);
  ASSERT_EQ(Failures(reply), Lines{}) << JsonText(reply);

  // The originals are as they were: every row that was there is unchanged.
  for (size_t t = 0; t < tables.size(); ++t) {
    Lines now = Snapshot(tables[t], columns[t]);
    ASSERT_GE(now.size(), before[t].size()) << tables[t];
    // New rows get higher codes, so in CODIGO order they follow the old ones. The first
    // before[t].size() lines of now must equal the earlier snapshot, which shows no original row
    // changed. Points, for example, go from 3 lines to 5, and the first 3 are compared.
    EXPECT_EQ(Lines(now.begin(), now.begin() + static_cast<long>(before[t].size())), before[t])
        << tables[t];
  }
  // The copy holds every column of the original but its key and number...
  const auto request_columns = Without(RequestColumns(), {"CODIGO", "NUMERO_SOLICIT"});
  // Compares the copy's single row with the original's over every other column, so long texts,
  // dates, decimals and nulls must all match.
  EXPECT_EQ(Snapshot("solicitacao_ensaio", request_columns, "CODIGO = " + copy),
            Snapshot("solicitacao_ensaio", request_columns, "CODIGO = 1"));
  // ...its points every column but their keys and request...
  const auto point_columns = Without(PointColumns(), {"CODIGO", "COD_SOLICITACAO_ENSAIO"});
  // Sorting both sides makes the comparison independent of the order in which the copied points
  // were given keys.
  EXPECT_EQ(
      Sorted(
          Snapshot("solicitacao_ponto_coleta", point_columns, "COD_SOLICITACAO_ENSAIO = " + copy)),
      Sorted(Snapshot("solicitacao_ponto_coleta", point_columns, "COD_SOLICITACAO_ENSAIO = 1")));
  // ...its parameters, each on a point of the copy...
  auto parameters_of = [&](const std::string& request) {
    // Each line is place|parameter|identifier, with <null> for a missing identifier. The join also
    // requires the point to belong to the same request, so a copied parameter still linked to an
    // original point would drop out of the copy's list.
    return db.Lines(
        "select p.LOCAL_COLETA || '|' || s.COD_PARAMETRO || '|' || "
        "coalesce(s.COD_IDENTIFICADOR, '<null>') from solicitacao_parametro s "
        "join solicitacao_ponto_coleta p on p.CODIGO = s.COD_SOLICITACAO_PONTO_COLETA "
        "and p.COD_SOLICITACAO_ENSAIO = s.COD_SOLICITACAO_ENSAIO "
        "where s.COD_SOLICITACAO_ENSAIO = " +
        request + " order by 1");
  };
  EXPECT_EQ(parameters_of(copy), parameters_of("1"));
  // Guards against both lists being empty, where the equality above would hold with nothing
  // copied; request 1 has three parameters.
  EXPECT_EQ(parameters_of(copy).size(), 3u);
  // ...and its analyses.
  auto analyses_of = [&](const std::string& request) {
    return db.Lines("select COD_ANALISE from solicitacao_analise where COD_SOLICITACAO = " +
                    request + " order by 1");
  };
  EXPECT_EQ(analyses_of(copy), (Lines{"AN01", "AN02"}));
  // Whole-table counts: 3 points plus 2 copies is 5, 4 parameters plus 3 is 7, and 3 analyses plus
  // 2 is 5, so nothing beyond the copy was added.
  EXPECT_EQ(db.Lines("select count(*) from solicitacao_ponto_coleta union all "
                     "select count(*) from solicitacao_parametro union all "
                     "select count(*) from solicitacao_analise"),
            (Lines{"5", "7", "5"}));

  // The print set shows the copy as it shows the original.
  for (const auto& [cls, fields] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"TProviderImprimeSolicitacaoParametro",
            {"LOCAL_COLETA", "PARAMETRO", "ID_FRASCO", "MATRIZ", "PORTARIA"}},
           {"TProviderImprimeSolicitacaoPontoColeta",
            {"LOCAL_COLETA", "ID_FRASCO", "MATRIZ", "PORTARIA", "COD_IDENTIFICADOR"}}}) {
    // Both print providers take the request as COD_SOLICITACAO, and the copy must print the same
    // picked fields as the original.
    Rows of_copy = ReadAll(*c, cls, {{"COD_SOLICITACAO", copy}}).Pick(fields);
    Rows of_original = ReadAll(*c, cls, {{"COD_SOLICITACAO", "1"}}).Pick(fields);
    EXPECT_EQ(of_copy, of_original) << cls;
    // A non-empty result keeps the equality from passing on two empty reads.
    EXPECT_FALSE(of_copy.empty()) << cls;
  }
}

}  // namespace
