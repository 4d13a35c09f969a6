// Every operation of the dispatch and finance providers, and every published stored query on the
// demo database, in one session each.
#include "model/provider/Provider.StoredForm.h"
#include "service/ServerContainerUnit.h"
#include "tests/finance/FinanceFixture.h"

using namespace finance_tests;
using testing_support::TestDatabase;
using testing_support::TestServer;

namespace {

std::string Joined(const std::vector<std::string>& lines, const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? separator : "") + lines[i];
  return out;
}

using ProviderOperationsTest = FinanceTest;

TEST_F(ProviderOperationsTest, EachProviderAnswersEveryOperation) {
  db.Run(
      {"insert into cad_clientes (CODIGO, NOME_DO_CLIENTE, RAZAO_SOCIAL, CNPJ) values "
       "(1, 'Águas Claras', 'ÁGUAS CLARAS LTDA', '12.345.678/0001-90')",
       "insert into funcionarios (CODIGO, NOME) values (1, 'Ana Souza')",
       "insert into patrimonio (CODIGO, OBJETO, EMUSO, RESPONSAVEL) values (1, 'GPS', false, 1)",
       "insert into solicitacao_ensaio (CODIGO, DATA, SOLICIT_CLIENTE, NUMERO_SOLICIT, "
       "QTD_AMOSTRA, PRAZO_COLETA, VALOR_TOTAL, FINANCEIRO) values (1, '2026-03-01', 1, "
       "'SOL-001/2026', 2, '5 dias', 150.00, 'NÃO')",
       "insert into EXPEDICAO_SAIDA (CODIGO, DATACADASTRO, DATASAIDA, NUMERO_SOLICITACAO, "
       "FUNCINARIO, STATUS) values (1, '2026-03-02', '2026-03-03 06:30:00', 'SOL-001/2026', 1, "
       "true)",
       "insert into expedicao_patrimonio (CODIGO, DATACADASTRO, EXPEDICAO_SAIDA, PATRIMONIO) "
       "values (1, '2026-03-02', 1, 1)",
       "insert into faturamento (CODIGO, COD_CLIENTE, DATA, VALOR, COD_SOLICITACAO) values "
       "(1, 1, '2026-03-05', 150.00, 1)",
       "insert into solicitacao_ponto_coleta (CODIGO, COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, "
       "ID_AMOSTRA, VALOR_AMOSTRA) values (1, 1, 'Lagoa', 'A-1', 10.50)",
       "insert into contas_receber (CODIGO, ID_CLIENTE, DATA_VENCIMENTO, VALOR_PARCELA, "
       "SITUACAO) values (1, 1, '2026-03-31', 75.00, 'ABERTO')"});
  const std::vector<std::pair<std::string, std::string>> march = {
      {"CONSULTA", "\"%\""}, {"DATAINICIAL", "\"2026-03-01\""}, {"DATAFINAL", "\"2026-03-31\""}};
  struct Case {
    std::string cls;
    std::vector<std::pair<std::string, std::string>> params;  // values that list the one row
  } cases[] = {
      {"TProviderExpedicaoSaida", {{"CONSULTA", "\"SOL%\""}, {"STATUS", "true"}}},
      {"TProviderExpedicaoSaidaPatrimonio", {}},
      {"TProviderExpedicaoSaidaSolicitacao", {{"CONSULTA", "\"SOL%\""}}},
      {"TProviderFaturamento", march},
      {"TProviderFaturamentoSolicitacao", march},
      {"TProviderFaturamentoPontoColeta", {{"ID_SOLICITACAO", "1"}}},
      {"TProviderContasReceber",
       {{"CONSULTA", "\"%\""},
        {"DATAINICIAL", "\"2026-03-01\""},
        {"DATAFINAL", "\"2026-03-31\""},
        {"SITUACAO", "\"ABERTO\""}}},
  };
  auto c = Connect();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.cls);
    const std::string provider = ProviderOf(k.cls);
    EXPECT_EQ(JsonText(c->Result(k.cls + ".AS_GetProviderNames")), "[" + Quote(provider) + "]");

    // Parameters start null, and a null parameter matches nothing although the row is there.
    auto params = c->Result(k.cls + ".AS_GetParams", Args(provider));
    for (const auto& p : params["Params"].GetArray())
      EXPECT_TRUE(p["Value"].IsNull()) << p["Name"].GetString();
    try {
      auto empty = Read(*c, k.cls, "\"Options\":[\"MetaData\"]");
      EXPECT_EQ(empty["RecsOut"].GetInt(), k.params.empty() ? 1 : 0);
    } catch (const RpcFailure& e) {
      ADD_FAILURE() << "the stored query does not open: " << e.what();
      continue;
    }

    auto read = Read(*c, k.cls, "\"Options\":[\"MetaData\"]," + ParamsArg(k.params));
    ASSERT_EQ(read["RecsOut"].GetInt(), 1);
    const Rows row = RowsOf(read);
    // The values given stay with the module.
    params = c->Result(k.cls + ".AS_GetParams", Args(provider));
    for (const auto& [name, value] : k.params) {
      bool found = false;
      for (const auto& p : params["Params"].GetArray())
        if (name == p["Name"].GetString()) {
          found = true;
          EXPECT_EQ(JsonText(p["Value"]), value) << name;
        }
      EXPECT_TRUE(found) << name;
    }

    // The row read again by its W fields is the row read.
    auto again =
        c->Result(k.cls + ".AS_RowRequest", Args(provider, "\"Row\":" + RowObject(read, 0)));
    EXPECT_EQ(RowsOf(again), row);
    EXPECT_TRUE(c->Result(k.cls + ".AS_DataRequest", Args(provider, "\"Data\":null")).IsNull());

    // The stored lines are joined by line breaks: several end without a blank, and joined
    // without a separator they are not a query.
    const orvalis::StoredForm* form = orvalis::FindStoredForm(k.cls);
    ASSERT_TRUE(form);
    EXPECT_EQ(RowsOf(Read(
                  *c, k.cls,
                  "\"CommandText\":" + Quote(Joined(form->SQL, "\n")) + "," + ParamsArg(k.params))),
              row);
    try {
      Read(*c, k.cls, "\"CommandText\":" + Quote(Joined(form->SQL, "")));
      ADD_FAILURE() << "the lines joined without a separator ran";
    } catch (const RpcFailure& e) {
      EXPECT_EQ(e.code, -32000) << e.what();
    }
  }
}

// Every published class in one session, on the demo database: each stored query runs against the
// schema and its rows, and answers with the fields its provider declares.
class DemoDatabaseTest : public ::testing::Test {
 protected:
  TestDatabase db{TestDatabase::Mode::Embedded, /*demo=*/true};
  TestServer server{db};
};

TEST_F(DemoDatabaseTest, EveryPublishedStoredQueryOpensInOneSession) {
  const std::vector<std::string> published = server.Module().DSServer.Published();
  ASSERT_EQ(published.size(), 49u);
  RpcClient c(server.Port());
  for (const std::string& cls : published) {
    SCOPED_TRACE(cls);
    auto names = c.Result(cls + ".AS_GetProviderNames");
    ASSERT_EQ(names.Size(), 1u);
    const std::string provider = names[0].GetString();
    const orvalis::StoredForm* form = orvalis::FindStoredForm(cls);
    ASSERT_TRUE(form);
    std::string extra = "\"Options\":[\"MetaData\"]";
    size_t expected_fields = form->Fields.size();
    if (cls == "TProviderPesquisaGlobal") {
      // Its stored text is empty by design: it runs what the client sends.
      extra += ",\"CommandText\":\"select * from cad_clientes\"";
      expected_fields = std::stoul(db.Lines(
          "select count(*) from rdb$relation_fields where rdb$relation_name = 'CAD_CLIENTES'")[0]);
    }
    try {
      auto r = c.Result(cls + ".AS_GetRecords",
                        "{\"ProviderName\":" + Quote(provider) + "," + extra + "}");
      EXPECT_EQ(r["Data"]["Metadata"]["Fields"].Size(), expected_fields);
      EXPECT_EQ(r["Data"]["Rows"].Size(), static_cast<rapidjson::SizeType>(r["RecsOut"].GetInt()));
      if (cls == "TProviderPesquisaGlobal") {
        EXPECT_EQ(std::to_string(r["RecsOut"].GetInt()),
                  db.Lines("select count(*) from cad_clientes")[0]);
      }
    } catch (const RpcFailure& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

}  // namespace
