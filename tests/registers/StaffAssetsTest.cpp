// Employees and assets: a name pattern with a boolean status, end to end over TCP.
#include "tests/registers/RegistersFixture.h"

namespace registers_test {
namespace {

using StaffAssetsTest = RegistersTest;

TEST_F(StaffAssetsTest, EmployeesByNamePatternAndStatus) {
  db.Run({"insert into funcionarios (NOME, STATUS) values ('ANA SILVA', true)",   // 1
          "insert into funcionarios (NOME, STATUS) values ('Bruno', true)",       // 2
          "insert into funcionarios (NOME, STATUS) values ('ana paula', false)",  // 3
          "insert into funcionarios (NOME, STATUS) values (null, true)",          // 4
          "insert into funcionarios (NOME, STATUS) values ('Ana Null', null)",    // 5
          "insert into funcionarios (NOME, STATUS) values ('Anabela', true)"});   // 6
  struct Case {
    const char *consulta, *status;
    Lines codes;  // in the order received
  } cases[] = {
      {"\"%\"", "true", {"1", "2", "6"}},                           // a null name is never matched
      {"\"%\"", "false", {"3"}},                                    // one status at a time
      {"\"ana%\"", "true", {"1", "6"}},                             // lower case finds upper case
      {"\"ANA%\"", "false", {"3"}},       {"\"ana\"", "true", {}},  // no wildcard is added
      {"\"%SILVA\"", "true", {"1"}},      {"null", "true", {}},    {"\"%\"", "null", {}},
  };
  auto c = Connect();
  for (const Case& k : cases) {
    auto r = Read(*c, "TProviderFuncionarios",
                  ParamList({{"CONSULTA", k.consulta}, {"STATUS", k.status}}));
    EXPECT_EQ(Column(r, "CODIGO"), k.codes) << k.consulta << " " << k.status;
  }
  // The status is a boolean: a text in its place is refused before it reaches the database.
  try {
    Read(*c, "TProviderFuncionarios", ParamList({{"CONSULTA", "\"%\""}, {"STATUS", "\"S\""}}));
    ADD_FAILURE() << "a text status was accepted";
  } catch (const RpcFailure& e) {
    EXPECT_EQ(e.code, -32602) << e.what();
  }
}

TEST_F(StaffAssetsTest, TheEmployeeKeyIsNeverWrittenAndRequiredFieldsAreNotChecked) {
  db.Run(
      "insert into funcionarios (DATA_CADASTRO, NOME, STATUS) values ('2024-01-10', 'Ana', true)");
  auto c = Connect();
  const std::string all = ParamList({{"CONSULTA", "\"%\""}, {"STATUS", "true"}});
  auto read = Read(*c, "TProviderFuncionarios", all);
  ASSERT_EQ(RowObjects(read).size(), 1u);
  // CODIGO is read-only: a value sent for it is left out, and the database makes the key.
  auto applied =
      Apply(*c, "TProviderFuncionarios",
            "[" +
                Insert("{\"CODIGO\":50,\"DATA_CADASTRO\":\"2024-02-01\",\"NOME\":\"Bruno\","
                       "\"TIPO\":\"T\",\"NUMERO\":15,\"STATUS\":true}") +
                "," + Modify(RowObjects(read)[0], "{\"CODIGO\":60}") + "," +
                Insert("{\"NOME\":\"Sem data nem status\"}") + "]");
  EXPECT_TRUE(Failures(applied).empty()) << JsonText(applied);
  EXPECT_EQ(
      db.Lines(
          "select CODIGO || '|' || NOME || '|' || coalesce(cast(DATA_CADASTRO as varchar(10)), "
          "'-') "
          "|| '|' || coalesce(cast(STATUS as varchar(5)), '-') from funcionarios order by CODIGO"),
      (Lines{"1|Ana|2024-01-10|TRUE", "2|Bruno|2024-02-01|TRUE", "3|Sem data nem status|-|-"}));
  auto after = Read(*c, "TProviderFuncionarios", all);
  EXPECT_EQ(RowsOf(after)[1],
            (std::vector<std::string>{"2", "2024-02-01", "Bruno", "T", "<null>", "<null>", "15",
                                      "<null>", "<null>", "true", "<null>"}));
}

TEST_F(StaffAssetsTest, AssetsByObjectOrSerialNumberWithStatusAndAResponsibleEmployee) {
  db.Run({"insert into funcionarios (NOME, STATUS) values ('João', true)",    // 1
          "insert into funcionarios (NOME, STATUS) values ('Maria', false)",  // 2
          "insert into patrimonio (OBJETO, SERIE, STATUS, RESPONSAVEL) "
          "values ('Balança', 12345, true, 1)",  // 1
          "insert into patrimonio (OBJETO, SERIE, STATUS, RESPONSAVEL) "
          "values ('bomba', 99123, false, 2)",  // 2
          "insert into patrimonio (OBJETO, SERIE, STATUS, RESPONSAVEL) "
          "values ('Medidor 123', 123, true, 1)",  // 3
          "insert into patrimonio (OBJETO, SERIE, STATUS, RESPONSAVEL) "
          "values ('Sonda', 555, true, null)",  // 4: nobody
          "insert into patrimonio (OBJETO, SERIE, STATUS, RESPONSAVEL) "
          "values ('Sonda X', 777, true, 99)",  // 5: no such one
          "insert into patrimonio (OBJETO, SERIE, STATUS, RESPONSAVEL) "
          "values (null, 888, true, 2)",  // 6
          "insert into patrimonio (OBJETO, SERIE, STATUS, RESPONSAVEL) "
          "values (null, null, true, 2)",  // 7
          "insert into patrimonio (OBJETO, SERIE, STATUS, RESPONSAVEL) "
          "values ('Balança velha', 4, null, 1)"});  // 8
  struct Case {
    const char *consulta, *status;
    Lines codes;  // in the order received
  } cases[] = {
      {"\"%\"", "true", {"1", "3", "6"}},  // object or serial number, and someone responsible
      {"\"%\"", "false", {"2"}},
      {"\"balan%\"", "true", {"1"}},  // lower case finds mixed case
      {"\"BOMBA\"", "false", {"2"}},
      {"\"BOMBA\"", "true", {}},
      {"\"bomb\"", "false", {}},         // no wildcard is added
      {"\"123%\"", "true", {"1", "3"}},  // the serial number as text, by its beginning
      {"\"%123\"", "true", {"3"}},       // object and serial number both match: once
      {"\"%123\"", "false", {"2"}},
      {"\"%123%\"", "true", {"1", "3"}},
      {"\"888\"", "true", {"6"}},
      {"\"sonda%\"", "true", {}},  // no employee, or one that does not exist
      {"\"555\"", "true", {}},
      {"null", "true", {}},
      {"\"%\"", "null", {}},
  };
  auto c = Connect();
  for (const Case& k : cases) {
    auto r = Read(*c, "TProviderPatrimonio",
                  ParamList({{"CONSULTA", k.consulta}, {"STATUS", k.status}}));
    EXPECT_EQ(Column(r, "CODIGO"), k.codes) << k.consulta << " " << k.status;
  }
  // Each asset shows its responsible employee's name.
  auto named =
      Read(*c, "TProviderPatrimonio", ParamList({{"CONSULTA", "\"%\""}, {"STATUS", "true"}}));
  EXPECT_EQ(Column(named, "NOME"), (Lines{"João", "João", "Maria"}));
}

TEST_F(StaffAssetsTest, TheResponsibleNameInTheAssetsDatasetIsNeverWritten) {
  db.Run({"insert into funcionarios (NOME, STATUS) values ('João', true)",
          "insert into patrimonio (DATA_CADASTRO, DATA_COMPRA, SERIE, COD_INTERNO, OBJETO, "
          "RESPONSAVEL, CUSTO_ULTIMA_COMPRA, CUSTO_ATUAL, STATUS, EMUSO) "
          "values ('2023-05-02', '2023-04-28', 4711, 17, 'Balança', 1, 1500.5, 1234.56, true, "
          "false)"});
  auto c = Connect();
  const std::string all = ParamList({{"CONSULTA", "\"%\""}, {"STATUS", "true"}});
  auto read = Read(*c, "TProviderPatrimonio", all);
  ASSERT_EQ(RowObjects(read).size(), 1u);
  const std::string asset =
      "select OBJETO || '|' || CUSTO_ATUAL || '|' || cast(EMUSO as varchar(5)) || '|' || "
      "RESPONSAVEL "
      "from patrimonio";

  // Only the joined name changed: nothing is written.
  auto name_only = Apply(*c, "TProviderPatrimonio",
                         "[" + Modify(RowObjects(read)[0], "{\"NOME\":\"Outro\"}") + "]");
  EXPECT_TRUE(Failures(name_only).empty()) << JsonText(name_only);
  EXPECT_EQ(db.Lines("select NOME from funcionarios"), (Lines{"João"}));
  EXPECT_EQ(db.Lines(asset), (Lines{"Balança|1234.56|FALSE|1"}));

  // Dates, decimals and booleans as read locate the row; the name goes nowhere.
  auto changed =
      Apply(*c, "TProviderPatrimonio",
            "[" +
                Modify(RowObjects(read)[0],
                       "{\"NOME\":\"Outro\",\"EMUSO\":true,\"CUSTO_ATUAL\":\"999.90\"}") +
                "," +
                Insert("{\"DATA_CADASTRO\":\"2024-01-01\",\"OBJETO\":\"Sonda\","
                       "\"RESPONSAVEL\":1,\"STATUS\":true,\"NOME\":\"Ignorado\"}") +
                "]");
  EXPECT_TRUE(Failures(changed).empty()) << JsonText(changed);
  EXPECT_EQ(db.Lines("select NOME from funcionarios"), (Lines{"João"}));
  EXPECT_EQ(db.Lines("select OBJETO || '|' || coalesce(cast(CUSTO_ATUAL as varchar(20)), '-') || "
                     "'|' || coalesce(cast(EMUSO as varchar(5)), '-') || '|' || RESPONSAVEL "
                     "from patrimonio order by CODIGO"),
            (Lines{"Balança|999.90|TRUE|1", "Sonda|-|-|1"}));
}

}  // namespace
}  // namespace registers_test
