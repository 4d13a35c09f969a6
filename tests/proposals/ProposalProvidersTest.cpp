// Every provider of the subsystem answers every operation against the schema.
#include <regex>

#include "tests/proposals/ProposalFixture.h"

namespace proposals_test {
namespace {

using ProposalProvidersTest = ProposalTest;

// Registry entry names are internal: clients reach the modules by server class only.
TEST_F(ProposalProvidersTest, RegistryEntryNamesAreNotServerClasses) {
  // A single session serves every call in this test.
  auto c = Connect();
  // Registry entry names, plus two close misspellings of server classes; none of them may answer
  // as a class.
  for (const char* entry :
       {"DC_PropostaPontoColeta", "DC_PropostaParametros", "SC_Proposta", "SC_PropostaConsideracao",
        "SC_ImprimirProposta", "SC_ImprimirPropostaParametro", "SC_ImprimirPropostaConsideracao",
        "SC_ImprimirPropostaPontoColeta", "SC_SalvarComoProposta",
        "SC_SalvarComoPropostaConsideracao", "SC_SalvarComoPropostaPontoColeta",
        "SC_SalvarComoPropostaParametro", "TProviderImprimirProposta",
        "TProviderSalvarComoPropostaParametro"}) {
    try {
      // Result throws RpcFailure when the call fails, which the catch below relies on.
      c->Result(std::string(entry) + ".AS_GetProviderNames");
      // Reached only if the call returned a result.
      ADD_FAILURE() << entry << " answered";
    } catch (const RpcFailure& e) {
      // -32601 is the JSON-RPC "method not found" code.
      EXPECT_EQ(e.code, -32601) << entry;
    }
  }
  // The DC_ entries publish these two.
  for (const char* cls : {"TProviderPropostaPontoColeta", "TProviderPropostaParametros"})
    EXPECT_EQ(JsonText(c->Result(std::string(cls) + ".AS_GetProviderNames")),
              "[" + Quote(ProviderOf(cls)) + "]");
}

// For each provider: its single provider name, its stored parameters, an empty read, a full read
// with typed values, a row request and a data request.
TEST_F(ProposalProvidersTest, EachProviderAnswersEveryOperationOverRowsWithEveryColumnSet) {
  // One of everything, no column left null, so that every declared field is read with a value.
  db.Run({
      "insert into cad_clientes (COD_INTERNO, DATA_CADASTRO, NOME_DO_CLIENTE, NOME_FANTASIA, "
      "RAZAO_SOCIAL, CNPJ, INSCRICAO_ESTADUAL, INSCRICAO_MUNICIPAL, CPF, PESSOA, ENDERECO, NUMERO, "
      "COMPLEMENTO, BAIRRO, CEP, CIDADE, UF, TELEFONE, CELULAR, FAX, EMAIL, CONTATO) values "
      "('CLI-1', '2020-01-02', 'Águas Claras', 'Águas', 'AGUAS CLARAS LTDA', '12.345.678/0001-90', "
      "'123', '456', '123.456.789-00', 'JURIDICA', 'Rua das Flores', '77', 'Sala 2', 'Centro', "
      "'88300-000', 'Itajaí', 'SC', '47 3333-0000', '47 99999-0000', '47 3333-0001', "
      "'contato@aguas.example', 'Ana')",
      "insert into proposta_comercial (N_PROPOSTA, DATA, COD_CLIENTE, DIST_LABORATORIO, "
      "MOTIVO_SOLICITA, QTD_PONTO, OBS, VLOR_PROPOSTA) values ('P-1', '2024-03-10', 1, '12 km', "
      "'Monitoramento', 1, 'Urgente', 1500.00)",
      "insert into cad_matriz (DESCRICAO) values ('Água bruta')",
      "insert into portaria (DESCRICAO) values ('CONAMA 357')",
      "insert into parametros (COD_INTERNO, PARAMETRO, METODOLOGIA, UNIDADE, CUSTO) values "
      "('PH', 'pH', 'SM 4500-H', '-', 12.50)",
      "insert into cad_consideracoes (COD_INTERNO, CONSIDERACAO) values ('C1', 'Coleta pelo "
      "cliente')",
      "insert into proposta_ponto_coleta (COD_PROPOSTA_COMERCIAL, LOCAL_COLETA, COD_MATRIZ, "
      "COD_PORTARIA, COD_IDENTIFICADOR, ADD_PARAMETRO, ID_FRASCO, VLR_UNITARIO, VLR_TOTAL) values "
      "(1, 'Saída', 1, 1, 'A1', 'S', 2, 10.00, 20.00)",
      "insert into proposta_parametro (COD_PROPOSTA_PONTO_COLETA, COD_PARAMETRO, "
      "COD_PROPOSTA_COMERCIAL, COD_IDENTIFICADOR) values (1, 1, 1, 'A1')",
      "insert into proposta_consideracao (COD_PROPOSTA, COD_CONSIDERACAO) values (1, 'C1')",
  });
  // Parameters for TProviderProposta: CONSULTA "%" and a date range that holds only the seeded
  // proposal's date.
  const std::string search = "[" + P("CONSULTA", "\"%\"") + "," +
                             P("DATAINICIAL", "\"2024-03-10\"") + "," +
                             P("DATAFINAL", "\"2024-03-10\"") + "]";
  // The stored parameter expected from every print provider, in the NAME=value form built below.
  const std::string no_key = "COD_PROPOSTA_COMERCIAL=null";
  // A server class, its parameters in the NAME=value form, and the read parameters that return the
  // one seeded row.
  struct Case {
    const char* cls;
    std::string params;  // as GetParams gives them, NAME=value
    std::string read;    // parameters of a read that returns the row
  } cases[] = {
      {"TProviderProposta",
       "CONSULTA=null,DATAINICIAL=\"1899-12-30\",DATAFINAL=\"1899-12-30\",CNPJ=null,NUMERO=null",
       search},
      {"TProviderPropostaPontoColeta", "", "[]"},
      {"TProviderPropostaParametros", "", "[]"},
      {"TProviderPropostaConsideracao", "", "[]"},
      {"TProviderImprimeProposta", no_key, Key(1)},
      {"TProviderImprimePropostaParametro", no_key, Key(1)},
      {"TProviderImprimePropostaConsideracao", no_key, Key(1)},
      {"TProviderImprimePropostaPontoColeta", no_key, Key(1)},
      {"TProviderSalvarComoProposta", "", "[]"},
      {"TProviderSalvarComoPropostaConsideracao", "", "[]"},
      {"TProviderSalvarComoPropostaPontoColeta", "", "[]"},
      {"TProviderSalvarComoPropostaParametros", "", "[]"},
  };
  // decimal2 requires exactly two digits after the point, so "1500.00" matches and "1500.0" does
  // not. date requires the form YYYY-MM-DD.
  const std::regex decimal2(R"(-?\d+\.\d\d)"), date(R"(\d{4}-\d{2}-\d{2})");
  auto c = Connect();
  for (const Case& k : cases) {
    // ProviderOf gives the provider name a class is expected to publish, and Args targets that
    // provider.
    const std::string provider = ProviderOf(k.cls);
    const std::string cls = k.cls;
    SCOPED_TRACE(cls);
    // Each class publishes exactly one provider.
    EXPECT_EQ(JsonText(c->Result(cls + ".AS_GetProviderNames")), "[" + Quote(provider) + "]");

    std::string params;
    // Each value is written as JSON text, so null stays null and strings keep their quotes, e.g.
    // DATAINICIAL="1899-12-30".
    const auto got = c->Result(cls + ".AS_GetParams", Args(provider));
    for (const auto& p : got["Params"].GetArray())
      params += (params.empty() ? "" : ",") + std::string(p["Name"].GetString()) + "=" +
                JsonText(p["Value"]);
    EXPECT_EQ(params, k.params);

    // The stored parameter values: the query opens, with every declared column there. (A session
    // of its own: a read of no rows leaves the query open for the next read.)
    auto stored = Connect()->Result(cls + ".AS_GetRecords", Args(provider, "\"Count\":0"));
    // An empty Options array in the metadata of a zero-count read.
    EXPECT_EQ(JsonText(stored["Data"]["Metadata"]["Options"]), "[]");

    // A row with a value in every field, each of its declared kind.
    auto read = Get(*c, cls, k.read);
    // The field list of the full read, compared below to the field list of the empty read.
    const auto& fields = read["Data"]["Metadata"]["Fields"];
    // Both reads declare the same number of fields.
    EXPECT_EQ(fields.Size(), stored["Data"]["Metadata"]["Fields"].Size());
    const auto& rows = read["Data"]["Rows"];
    ASSERT_EQ(rows.Size(), 1u);
    // Every field must carry a value of its declared kind. Decimals and dates arrive as strings,
    // and any other type fails the test.
    for (rapidjson::SizeType i = 0; i < fields.Size(); ++i) {
      const std::string type = fields[i]["Type"].GetString(), name = fields[i]["Name"].GetString();
      const auto& v = rows[0][i];
      if (type == "integer")
        EXPECT_TRUE(v.IsInt()) << name << " " << JsonText(v);
      else if (type == "string" || type == "fixedstring")
        EXPECT_TRUE(v.IsString() && v.GetStringLength() > 0) << name << " " << JsonText(v);
      else if (type == "decimal")
        EXPECT_TRUE(v.IsString() && std::regex_match(v.GetString(), decimal2))
            << name << " " << JsonText(v);
      else if (type == "date")
        EXPECT_TRUE(v.IsString() && std::regex_match(v.GetString(), date))
            << name << " " << JsonText(v);
      else
        ADD_FAILURE() << name << " is of type " << type;
    }

    // The row read, asked for again, comes back as it is.
    const std::string row = Records(*c, cls, k.read)[0];
    // The row text sent back through AS_RowRequest must produce the same rows as the read it came
    // from.
    auto again = c->Result(cls + ".AS_RowRequest", Args(provider, "\"Row\":" + row));
    EXPECT_EQ(RowsOf(again), RowsOf(read));

    // A data request with null data answers null.
    EXPECT_TRUE(c->Result(cls + ".AS_DataRequest", Args(provider, "\"Data\":null")).IsNull());
  }
}

}  // namespace
}  // namespace proposals_test
