// Every provider of the access-control and register modules answers each operation against a
// database made from the schema.
#include "model/provider/Provider.StoredForm.h"
#include "tests/registers/RegistersFixture.h"

namespace registers_test {
namespace {

using AllProvidersTest = RegistersTest;

// A field as the packet describes it: name, type, size or precision, origin, flags, marks.
std::string Describe(const rapidjson::Value& f) {
  // Turns a packet field into one line of text, so the metadata sent over the wire can be compared
  // line by line with the declared fields. For example, the free query's key reads "CODIGO integer
  // CAD_MATRIZ.CODIGO UWK AI".
  std::string s = std::string(f["Name"].GetString()) + " " + f["Type"].GetString();
  if (f.HasMember("Size")) s += "(" + std::to_string(f["Size"].GetInt()) + ")";
  // A packet field that carries Precision must also carry Scale, because both are printed together
  // as "(precision,scale)".
  if (f.HasMember("Precision"))
    s += "(" + std::to_string(f["Precision"].GetInt()) + "," + std::to_string(f["Scale"].GetInt()) +
         ")";
  s += " " + std::string(f["Origin"].GetString()) + " ";
  // The flag strings are joined with no separator. The declared side writes U, W, K, H in that
  // fixed order, so the match also checks the order in which the packet lists them.
  for (const auto& flag : f["ProviderFlags"].GetArray()) s += flag.GetString();
  if (f["ReadOnly"].GetBool()) s += " RO";
  if (f["Required"].GetBool()) s += " RQ";
  if (f["Hidden"].GetBool()) s += " H";
  if (f["AutoInc"].GetBool()) s += " AI";
  return s;
}

// The same description of a declared field.
std::string Describe(const datasnap::ProviderField& f) {
  // Any type outside the listed cases prints as "?". Such a declared field matches only a packet
  // field whose Type is "?".
  const char* type = "?";
  switch (f.type) {
    case fb::DataType::Integer:
      type = "integer";
      break;
    case fb::DataType::String:
      type = "string";
      break;
    case fb::DataType::FixedString:
      type = "fixedstring";
      break;
    case fb::DataType::Decimal:
      type = "decimal";
      break;
    case fb::DataType::Date:
      type = "date";
      break;
    case fb::DataType::Timestamp:
      type = "timestamp";
      break;
    case fb::DataType::Boolean:
      type = "boolean";
      break;
    case fb::DataType::Blob:
      type = "blob";
      break;
    default:
      break;
  }
  std::string s = f.name + " " + type;
  // Size is added only for the two string types, and precision and scale only for decimals. This
  // expects the packet to carry Size or Precision for exactly those types, so a surplus or a
  // missing one shows up as a differing line.
  if (f.type == fb::DataType::String || f.type == fb::DataType::FixedString)
    s += "(" + std::to_string(f.size) + ")";
  if (f.type == fb::DataType::Decimal)
    s += "(" + std::to_string(f.precision) + "," + std::to_string(f.scale) + ")";
  s += " " + f.origin + " ";
  if (f.flags & datasnap::pfInUpdate) s += "U";
  if (f.flags & datasnap::pfInWhere) s += "W";
  if (f.flags & datasnap::pfInKey) s += "K";
  if (f.flags & datasnap::pfHidden) s += "H";
  // A hidden field is described as read-only even when read_only is false, and it gets both the H
  // letter and the " H" mark. The packet must therefore report hidden fields with ReadOnly and
  // Hidden both true.
  if (f.read_only || (f.flags & datasnap::pfHidden)) s += " RO";
  if (f.required) s += " RQ";
  if (f.flags & datasnap::pfHidden) s += " H";
  if (f.auto_inc) s += " AI";
  return s;
}

// Parameters as "NAME type(size)=value".
std::string ParamsText(const rapidjson::Value& params) {
  // Each parameter becomes name, DataType, an optional "(Size)", an optional "[ArraySize]", and
  // "=" with the JSON text of its value, with entries joined by ", ". For example, "IDUSUARIO
  // integer=null". An empty array gives "", which the cases use for providers without parameters.
  std::string s;
  for (const auto& p : params.GetArray()) {
    s += (s.empty() ? "" : ", ") + std::string(p["Name"].GetString()) + " " +
         p["DataType"].GetString();
    if (p.HasMember("Size")) s += "(" + std::to_string(p["Size"].GetInt()) + ")";
    if (p.HasMember("ArraySize")) s += "[" + std::to_string(p["ArraySize"].GetInt()) + "]";
    s += "=" + JsonText(p["Value"]);
  }
  return s;
}

TEST_F(AllProvidersTest, EachProviderAnswersEveryOperationOverOneSeededRow) {
  db.Run({
      "insert into cad_usuario (USUARIO, SENHA, \"NOME COMPLETO\", FUNCAO) "
      "values ('ana', 's1', 'Ana Lúcia', 'Analista')",
      "insert into permissoes (ID_USUARIO, CAD_CLIENTE, ENTRADA_RESULTADOS) values (1, 'SIM', 'N')",
      "insert into cad_clientes (COD_INTERNO, DATA_CADASTRO, RAZAO_SOCIAL, CNPJ, NUMERO, UF) "
      "values ('C001', '2024-03-07', 'ACME Análises', '11.111.111/0001-11', '12', 'SC')",
      "insert into param_cliente (COD_CLIENTE, COD_PARAMETRO, UNIDADE, PARAMETRO) "
      "values (1, 10, 'uH', 'Cor')",
      "insert into cad_analise (COD_INTERNO, ANALISE_CRITICA) values ('A1', 'Crítica')",
      "insert into cad_consideracoes (COD_INTERNO, CONSIDERACAO) values ('K1', 'Prazo')",
      "insert into cad_matriz (DESCRICAO) values ('Água bruta')",
      "insert into parametros (COD_INTERNO, PARAMETRO, METODOLOGIA, UNIDADE, CUSTO) "
      "values ('P1', 'pH', 'SM 4500', '-', 12.5)",
      "insert into portaria (DESCRICAO) values ('Portaria 888')",
      "insert into portaria_param (COD_PORTARIA, COD_PARAM, PARAMETRO, UNIDADE) "
      "values (1, 10, 'pH', '-')",
      "insert into cad_emitente (RAZAO_SOCIAL, NUMERO, IMAGEM, EMIAL) "
      "values ('Laboratório Orvalis', 120, x'89504E470D0A1A0A', 'lab@orvalis.example')",
      "insert into configuracoes (EMPRESA, \"SOLICITACAO_DECLARAÇÃO\", FO_049) "
      "values ('Orvalis', 'Declaração', 'FO-049')",
      "insert into funcionarios (DATA_CADASTRO, NOME, TIPO, NUMERO, STATUS) "
      "values ('2024-01-10', 'João', 'T', 15, true)",
      "insert into patrimonio (DATA_CADASTRO, SERIE, OBJETO, RESPONSAVEL, CUSTO_ATUAL, STATUS, "
      "EMUSO) values ('2023-05-02', 4711, 'Balança', 1, 1234.56, true, false)",
  });
  struct Case {
    std::string cls;
    // Sets whether the metadata Options must list CascadeDeletes and CascadeUpdates, or be empty.
    bool cascading;
    std::string params;         // as the module states them before any request sets them
    // This is 0 where the query filters on a parameter, since a null parameter finds nothing. It
    // is 1 where the whole table is read and holds its one seeded row.
    int rows_with_params_null;  // rows of a read before any parameter is given
    std::string read_params;    // values that find the seeded row
    // This is set only for the free query, whose SQL comes with the request as CommandText rather
    // than from a declared form.
    std::string command_text;
  } cases[] = {
      {"TProviderLogin", true, "USUARIO string(250)=null, SENHA string(230)=null", 0,
       ParamList({{"USUARIO", "\"ana\""}, {"SENHA", "\"s1\""}}), ""},
      {"TProviderUsuario", true, "", 1, "[]", ""},
      {"TProviderPermissoes", true, "IDUSUARIO integer=null", 0, ParamList({{"IDUSUARIO", "1"}}),
       ""},
      {"TProviderCliente", false,
       "CONSULTA string(500)=null, CNPJ string(18)=null, NUMERO string(15)=null", 0,
       ParamList({{"CONSULTA", "\"acme%\""}}), ""},
      {"TProviderClienteParams", true, "", 1, "[]", ""},
      {"TProviderAnalise", false, "", 1, "[]", ""},
      {"TProviderConsideracoes", true, "", 1, "[]", ""},
      {"TProviderMatriz", true, "", 1, "[]", ""},
      {"TProviderParametros", true, "", 1, "[]", ""},
      {"TProviderPortaria", true, "", 1, "[]", ""},
      {"TProviderPortariaParams", true, "", 1, "[]", ""},
      {"TProviderSalvarComoPortaria", false, "", 1, "[]", ""},
      {"TProviderSalvarComoPortariaParametros", false, "", 1, "[]", ""},
      {"TProviderEmitente", true, "", 1, "[]", ""},
      {"TProviderConfiguracoes", true, "", 1, "[]", ""},
      {"TProviderFuncionarios", false, "CONSULTA string(150)=null, STATUS boolean=null", 0,
       ParamList({{"CONSULTA", "\"jo%\""}, {"STATUS", "true"}}), ""},
      {"TProviderPatrimonio", true, "CONSULTA string(100)=null, STATUS boolean=null", 0,
       ParamList({{"CONSULTA", "\"47%\""}, {"STATUS", "true"}}), ""},
      {"TProviderPesquisaGlobal", true, "", 1, "[]", "select * from cad_matriz"},
  };
  auto c = Connect();
  for (const Case& k : cases) {
    // Labels every failure in this iteration with the class, so a failing provider can be told
    // apart.
    SCOPED_TRACE(k.cls);
    const std::string provider = ProviderOf(k.cls);
    const orvalis::StoredForm* form = orvalis::FindStoredForm(k.cls);
    // ASSERT returns from the test body, so an unknown class ends the run and leaves the later
    // cases unchecked.
    ASSERT_TRUE(form);

    // Each class must name exactly one provider, the one the later calls address.
    auto names = c->Result(k.cls + ".AS_GetProviderNames");
    EXPECT_EQ(JsonText(names), "[" + Quote(provider) + "]");

    EXPECT_EQ(ParamsText(c->Result(k.cls + ".AS_GetParams", Args(provider))["Params"]), k.params);

    // CommandText is sent as an extra member of the arguments only when the case gives one.
    const std::string text =
        k.command_text.empty() ? "" : "\"CommandText\":" + Quote(k.command_text);
    // An empty parameter list leaves every parameter null, which is the state that
    // rows_with_params_null describes.
    auto unset = Read(*c, k.cls, "[]", text);
    EXPECT_EQ(unset["RecsOut"].GetInt(), k.rows_with_params_null);
    EXPECT_EQ(RowsOf(unset).size(), static_cast<size_t>(k.rows_with_params_null));
    // The field descriptions are taken from this null-parameter read, so they are checked even
    // when it returns no rows.
    const auto& meta = unset["Data"]["Metadata"];
    EXPECT_EQ(JsonText(meta["Options"]),
              k.cascading ? "[\"CascadeDeletes\",\"CascadeUpdates\"]" : "[]");
    Lines described, declared;
    for (const auto& f : meta["Fields"].GetArray()) described.push_back(Describe(f));
    for (const datasnap::ProviderField& f : form->Fields) declared.push_back(Describe(f));
    // A form without declared fields is the free query. Its fields follow the select on
    // cad_matriz, so the expected lines are written out here.
    if (form->Fields.empty())  // the free query takes the fields of its result
      EXPECT_EQ(described, (Lines{"CODIGO integer CAD_MATRIZ.CODIGO UWK AI",
                                  "DESCRICAO string(500) CAD_MATRIZ.DESCRICAO UW"}));
    else
      EXPECT_EQ(described, declared);

    // Each seeded table holds one row, and read_params is chosen to match it, so exactly one row
    // must come back.
    auto read = Read(*c, k.cls, k.read_params);
    ASSERT_EQ(read["RecsOut"].GetInt(), 1);
    const Rows rows = RowsOf(read);
    ASSERT_EQ(rows.size(), 1u);
    // A row carries one value for every described field, hidden ones included.
    EXPECT_EQ(rows[0].size(), meta["Fields"].Size());

    // The row read is found again by the fields that locate it.
    auto again =
        c->Result(k.cls + ".AS_RowRequest", Args(provider, "\"Row\":" + RowObjects(read)[0]));
    // Sending the row object as read to AS_RowRequest must find the same row again, with the same
    // number of fields.
    EXPECT_EQ(RowsOf(again), rows);
    EXPECT_EQ(again["Data"]["Metadata"]["Fields"].Size(), meta["Fields"].Size());

    // A data request with null data must answer with a null result.
    EXPECT_TRUE(c->Result(k.cls + ".AS_DataRequest", Args(provider, "\"Data\":null")).IsNull());
  }
}

}  // namespace
}  // namespace registers_test
