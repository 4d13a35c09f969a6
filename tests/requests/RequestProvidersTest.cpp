// All twelve providers of the request subsystem against the schema: each opens, answers every
// operation, and writes its key only where the key is not read-only.
#include "tests/requests/RequestsFixture.h"

using namespace requests_testing;

namespace {

// Describes one provider class: its declared parameters in order, and values that select exactly
// the one row seeded for its table.
struct Provider {
  std::string cls;
  std::vector<std::string> params;  // declared parameter names, in order
  std::vector<P> finding;           // values that find the seeded request's rows
};

// Shared by the four print providers, whose only parameter is COD_SOLICITACAO.
const std::vector<P> kOfRequestOne = {{"COD_SOLICITACAO", "1"}};

// For TProviderSolicitacao, CONSULTA and CNPJ stay null but the row must still be found. NUMERO,
// STATUS and a date range whose two ends equal the seeded date narrow the read to that row.
// Providers without parameters pass nothing.
const Provider kProviders[] = {
    {"TProviderSolicitacao",
     {"CONSULTA", "STATUS", "DATAINICIAL", "DATAFINAL", "CNPJ", "NUMERO"},
     {{"CONSULTA", Null()},
      {"CNPJ", Null()},
      {"NUMERO", Text("SOL-1")},
      {"STATUS", Text("AB")},
      {"DATAINICIAL", Text("2024-03-01")},
      {"DATAFINAL", Text("2024-03-01")}}},
    {"TProviderSolicitacaoPontoColeta", {}, {}},
    {"TProviderSolicitacaoParamentros", {}, {}},
    {"TProviderSolicitacaoAnalise", {}, {}},
    {"TProviderImprimeSolicitacao", {"COD_SOLICITACAO"}, kOfRequestOne},
    {"TProviderImprimeSolicitacaoAnalise", {"COD_SOLICITACAO"}, kOfRequestOne},
    {"TProviderImprimeSolicitacaoParametro", {"COD_SOLICITACAO"}, kOfRequestOne},
    {"TProviderImprimeSolicitacaoPontoColeta", {"COD_SOLICITACAO"}, kOfRequestOne},
    {"TProviderSalvarComoSolicitacao", {}, {}},
    {"TProviderSalvarComoSolicitacaoAnalise", {}, {}},
    {"TProviderSalvarComoSolicitacaoParametros", {}, {}},
    {"TProviderSalvarComoSolicitacaoPontoColeta", {}, {}},
};

class RequestProvidersTest : public RequestsTest {};

TEST_F(RequestProvidersTest, EveryProviderOpensOnTheSchemaAndAnswersEachOperation) {
  // The first pass runs on empty tables, so every answer here comes from the schema alone.
  auto c = Connect();
  // On empty tables, with every parameter still null.
  for (const Provider& p : kProviders) {
    const std::string name = ProviderOf(p.cls);
    // Each class must publish exactly one provider, named as ProviderOf derives it.
    auto names = c->Result(p.cls + ".AS_GetProviderNames");
    EXPECT_EQ(JsonText(names), "[" + Quote(name) + "]") << p.cls;

    // Names are compared in declared order, and each value must be null before any read sets it.
    auto params = c->Result(p.cls + ".AS_GetParams", Args(name));
    std::vector<std::string> declared;
    for (const auto& param : params["Params"].GetArray()) {
      declared.emplace_back(param["Name"].GetString());
      EXPECT_TRUE(param["Value"].IsNull()) << p.cls << " " << declared.back();
    }
    EXPECT_EQ(declared, p.params) << p.cls;

    // Asking for zero records must still describe at least one field. The MetaData option returns
    // no records and an empty Options array.
    auto described = c->Result(p.cls + ".AS_GetRecords", Args(name, "\"Count\":0"));
    EXPECT_EQ(described["RecsOut"].GetInt(), 0) << p.cls;
    EXPECT_GT(described["Data"]["Metadata"]["Fields"].Size(), 0u) << p.cls;
    auto empty = c->Result(p.cls + ".AS_GetRecords", Args(name, "\"Options\":[\"MetaData\"]"));
    EXPECT_EQ(empty["RecsOut"].GetInt(), 0) << p.cls;
    EXPECT_EQ(JsonText(empty["Data"]["Metadata"]["Options"]), "[]") << p.cls;

    // Call is used rather than Result because the reply must carry a result member that is null.
    auto data = c->Call(p.cls + ".AS_DataRequest", Args(name, "\"Data\":{}"));
    EXPECT_TRUE(data.HasMember("result") && data["result"].IsNull()) << JsonText(data);
  }

  // One row per table, each taking key 1, so each provider's filtered read finds a single row.
  db.Run({
      "insert into cad_clientes (RAZAO_SOCIAL, CNPJ) values ('Cliente', '1')",
      "insert into solicitacao_ensaio (\"DATA\", SOLICIT_CLIENTE, NUMERO_SOLICIT, STATUS, "
      "VALOR_TOTAL, DATA_FECHAMENTO) values ('2024-03-01', 1, 'SOL-1', 'AB', 10.50, "
      "'2024-03-01 10:00:00')",
      "insert into cad_matriz (DESCRICAO) values ('Água bruta')",
      "insert into portaria (DESCRICAO) values ('Portaria 888')",
      "insert into parametros (PARAMETRO) values ('Ferro')",
      "insert into cad_analise (COD_INTERNO, ANALISE_CRITICA) values ('AN01', 'Crítica')",
      "insert into solicitacao_ponto_coleta (COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, "
      "COD_PORTARIA, ADD_PARAMETRO, VALOR_AMOSTRA) values (1, 'Rio', 1, 1, 'S', 1.25)",
      "insert into solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, "
      "COD_PARAMETRO) values (1, 1, 1)",
      "insert into solicitacao_analise (COD_SOLICITACAO, COD_ANALISE) values (1, 'AN01')",
  });
  for (const Provider& p : kProviders) {
    const std::string name = ProviderOf(p.cls);
    // Parameters still null select nothing; the stored texts without any read everything.
    Read unfiltered = ReadAll(*c, p.cls);
    EXPECT_EQ(unfiltered.Size(), p.params.empty() ? 1u : 0u) << p.cls;

    Read r = ReadAll(*c, p.cls, p.finding);
    ASSERT_EQ(r.Size(), 1u) << p.cls;
    const Rows rows = RowsOf(r.Doc());
    // Every row must hold exactly one value per published field name.
    EXPECT_EQ(rows.front().size(), r.Names().size()) << p.cls;

    // The row read again, located by its W fields, is the row that was read.
    auto again = c->Result(p.cls + ".AS_RowRequest", Args(name, "\"Row\":" + r.Object(0)));
    EXPECT_EQ(RowsOf(again), rows) << p.cls;
  }
}

TEST_F(RequestProvidersTest, AnInsertWritesTheKeyOnlyWhereTheKeyIsNotReadOnly) {
  struct Case {
    std::string cls, table, marker_column, marker;
    // The key read back shows whether the sent CODIGO 900 was stored or the table supplied its
    // own.
    std::string key;  // the key the row gets
  } cases[] = {
      {"TProviderSolicitacao", "solicitacao_ensaio", "NUMERO_SOLICIT", "K-master", "1"},
      {"TProviderSalvarComoSolicitacao", "solicitacao_ensaio", "NUMERO_SOLICIT", "K-save", "2"},
      {"TProviderImprimeSolicitacao", "solicitacao_ensaio", "FINANCEIRO", "K-print", "3"},
      {"TProviderSolicitacaoPontoColeta", "solicitacao_ponto_coleta", "LOCAL_COLETA", "K-item",
       "1"},
      {"TProviderSalvarComoSolicitacaoPontoColeta", "solicitacao_ponto_coleta", "LOCAL_COLETA",
       "K-save", "2"},
      {"TProviderSolicitacaoParamentros", "solicitacao_parametro", "COD_IDENTIFICADOR", "K-it",
       "1"},
      {"TProviderSalvarComoSolicitacaoParametros", "solicitacao_parametro", "COD_IDENTIFICADOR",
       "K-sa", "2"},
      // the printed parameters' and analyses' keys are required, not read-only
      {"TProviderImprimeSolicitacaoParametro", "solicitacao_parametro", "COD_IDENTIFICADOR", "K-pr",
       "900"},
      {"TProviderSolicitacaoAnalise", "solicitacao_analise", "COD_ANALISE", "K-item", "1"},
      {"TProviderSalvarComoSolicitacaoAnalise", "solicitacao_analise", "COD_ANALISE", "K-save",
       "2"},
      {"TProviderImprimeSolicitacaoAnalise", "solicitacao_analise", "COD_ANALISE", "K-print",
       "900"},
  };
  auto c = Connect();
  for (const Case& k : cases) {
    // Each insert sends CODIGO 900 plus a marker, and the row is then looked up by that marker.
    // The expected keys 1, 2 and 3 assume the cases run in this order on tables that start empty.
    // The print parameter and analysis providers keep 900.
    auto reply =
        Apply(*c, k.cls,
              Insert("{\"CODIGO\":900," + Quote(k.marker_column) + ":" + Quote(k.marker) + "}"));
    EXPECT_EQ(Failures(reply), Lines{}) << k.cls << ": " << JsonText(reply);
    // The marker is distinct within each table, so exactly one key line is expected.
    EXPECT_EQ(db.Lines("select CODIGO from " + k.table + " where " + k.marker_column + " = '" +
                       k.marker + "'"),
              Lines{k.key})
        << k.cls;
  }
}

}  // namespace
