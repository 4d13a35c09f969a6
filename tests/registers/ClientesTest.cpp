// The clients register and the parameters per client, end to end over TCP.
#include "tests/registers/RegistersFixture.h"

namespace registers_test {
namespace {

using ClientesTest = RegistersTest;

// Each case sends CONSULTA, CNPJ and NUMERO together. The expectations show that CONSULTA is a
// case-insensitive LIKE pattern on RAZAO_SOCIAL, CNPJ is a pattern on CNPJ, NUMERO is a pattern on
// COD_INTERNO, and a row matches if any of the three matches. Rows come back by company name: "%"
// yields 2 (ACME), 4 (Beta), 1 (zeta), and "c00%" puts the nameless client 3 first.
TEST_F(ClientesTest, SearchByCompanyNameTaxNumberOrCodeOrderedByCompanyName) {
  // The expected codes assume CODIGO is generated 1 to 4 in insert order. Client 3 has no company
  // name and client 4 has neither CNPJ nor NUMERO.
  db.Run(
      {"insert into cad_clientes (COD_INTERNO, RAZAO_SOCIAL, CNPJ, NUMERO) "
       "values ('C001', 'zeta ambiental', '11.111.111/0001-11', '77')",
       "insert into cad_clientes (COD_INTERNO, RAZAO_SOCIAL, CNPJ, NUMERO) "
       "values ('C002', 'ACME LTDA', '22.222.222/0001-22', '10')",
       "insert into cad_clientes (COD_INTERNO, RAZAO_SOCIAL, CNPJ, NUMERO) "
       "values ('c003', null, '33.333.333/0001-33', '5')",
       "insert into cad_clientes (COD_INTERNO, RAZAO_SOCIAL, CNPJ) "
       "values ('C004', 'Beta Comércio', null)"});
  struct Case {
    // Each value is inserted into the Params array as raw JSON, so "null" sends a null parameter
    // and a quoted text sends a string.
    const char *consulta, *cnpj, *numero;  // JSON values
    // The codes are compared as a whole, so both the rows returned and their order are checked.
    Lines codes;                           // CODIGO of each row, in the order received
  } cases[] = {
      {"\"%\"", "null", "null", {"2", "4", "1"}},  // every company name; the null one is not
      {"\"acme%\"", "null", "null", {"2"}},        // lower case finds upper case
      {"\"ZETA%\"", "null", "null", {"1"}},        // and the reverse
      {"\"ACME\"", "null", "null", {}},            // no wildcard is added
      {"\"acme ltda\"", "null", "null", {"2"}},
      {"\"_CME LTDA\"", "null", "null", {"2"}},
      {"null", "\"33%\"", "null", {"3"}},  // a client without company name
      {"null", "\"22.222.222/0001-22\"", "null", {"2"}},
      {"null", "null", "\"C003\"", {"3"}},  // NUMERO searches the client's code
      {"null", "null", "\"77\"", {}},       // never the house number
      {"null", "null", "\"c00%\"", {"3", "2", "4", "1"}},
      {"\"ACME%\"", "\"22%\"", "\"C002\"", {"2"}},    // several alternatives: one row
      {"\"ACME%\"", "null", "\"C001\"", {"2", "1"}},  // any alternative
      {"\"nada%\"", "\"99%\"", "\"X%\"", {}},
      {"null", "null", "null", {}},
  };
  // All cases share one connection; each Read carries its own full parameter set.
  auto c = Connect();
  for (const Case& k : cases) {
    auto r = Read(*c, "TProviderCliente",
                  ParamList({{"CONSULTA", k.consulta}, {"CNPJ", k.cnpj}, {"NUMERO", k.numero}}));
    // The streamed values name the failing case in the test output.
    EXPECT_EQ(Column(r, "CODIGO"), k.codes) << k.consulta << " " << k.cnpj << " " << k.numero;
  }
}

// Inserts a client with every column set, reads it back as the same JSON, then modifies it using
// that read as Old.
TEST_F(ClientesTest, EveryFieldOfANewClientReachesTheTable) {
  auto c = Connect();
  // The keys are in the order the read returns the columns after CODIGO, because the comparison
  // below is on exact JSON text.
  const std::string fields =
      "{\"COD_INTERNO\":\"C010\",\"DATA_CADASTRO\":\"2024-03-07\","
      "\"NOME_DO_CLIENTE\":\"Águas do Vale\",\"NOME_FANTASIA\":\"Vale\","
      "\"RAZAO_SOCIAL\":\"Águas do Vale Ltda\",\"CNPJ\":\"12.345.678/0001-90\","
      "\"INSCRICAO_ESTADUAL\":\"123456789\",\"INSCRICAO_MUNICIPAL\":\"12345678901234567890\","
      "\"CPF\":\"123.456.789-09\",\"PESSOA\":\"Jurídica\",\"ENDERECO\":\"Rua das Flores\","
      "\"NUMERO\":\"12A\",\"COMPLEMENTO\":\"Sala 3\",\"BAIRRO\":\"Centro\",\"CEP\":\"88300-000\","
      "\"CIDADE\":\"Itajaí\",\"UF\":\"SC\",\"TELEFONE\":\"(47) 3333-4444\","
      "\"CELULAR\":\"(47) 99999-0000\",\"FAX\":\"(47) 3333-4445\","
      "\"EMAIL\":\"contato@vale.example\",\"CONTATO\":\"Márcia\"}";
  // No CODIGO is sent, so the database assigns 1 to the first client.
  auto inserted = Apply(*c, "TProviderCliente", "[" + Insert(fields) + "]");
  EXPECT_TRUE(Failures(inserted).empty()) << JsonText(inserted);
  // C010 is looked up through NUMERO, which matches COD_INTERNO.
  auto read = Read(*c, "TProviderCliente",
                   ParamList({{"CONSULTA", "null"}, {"CNPJ", "null"}, {"NUMERO", "\"C010\""}}));
  ASSERT_EQ(RowObjects(read).size(), 1u);
  // substr(1) drops the opening brace of fields, so "{\"CODIGO\":1," plus the rest rebuilds the
  // expected object.
  EXPECT_EQ(RowObjects(read)[0], "{\"CODIGO\":1," + fields.substr(1));

  // Read back, every field (dates and nulls included) locates it again.
  auto changed = Apply(*c, "TProviderCliente",
                       "[" + Modify(RowObjects(read)[0], "{\"CONTATO\":null,\"UF\":\"PR\"}") + "]");
  EXPECT_TRUE(Failures(changed).empty()) << JsonText(changed);
  // coalesce maps the nulled CONTATO to '-', so "PR-" proves both new values were written.
  EXPECT_EQ(db.Lines("select UF || coalesce(CONTATO, '-') from cad_clientes"), (Lines{"PR-"}));
}

// Parameters are rows of param_cliente ordered by COD_CLIENTE, and a COD_CLIENTE parameter does
// not filter them.
TEST_F(ClientesTest, ParametersPerClientTakeNoParameterAndComeGroupedByClient) {
  db.Run(
      {"insert into param_cliente (COD_CLIENTE, COD_PARAMETRO, UNIDADE, PARAMETRO) "
       "values (2, 10, '-', 'pH')",
       "insert into param_cliente (COD_CLIENTE, COD_PARAMETRO, UNIDADE, PARAMETRO) "
       "values (1, 11, 'uH', 'Cor')",
       "insert into param_cliente (COD_CLIENTE, COD_PARAMETRO, UNIDADE, PARAMETRO) "
       "values (2, 12, 'NTU', 'Turbidez')",
       "insert into param_cliente (COD_CLIENTE, COD_PARAMETRO, UNIDADE, PARAMETRO) "
       "values (1, 13, null, 'Odor')"});
  auto c = Connect();
  // A parameter the text does not name changes nothing.
  for (const std::string& params : {std::string("[]"), ParamList({{"COD_CLIENTE", "1"}})}) {
    auto r = Read(*c, "TProviderClienteParams", params);
    // Only the grouping by client is checked, not the order within a client.
    EXPECT_EQ(Column(r, "COD_CLIENTE"), (Lines{"1", "1", "2", "2"})) << params;
    // Sorted compares bytes, so "pH" sorts after the upper-case names.
    EXPECT_EQ(Sorted(Column(r, "PARAMETRO")), (Lines{"Cor", "Odor", "Turbidez", "pH"})) << params;
  }
}

}  // namespace
}  // namespace registers_test
