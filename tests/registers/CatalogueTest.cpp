// The technical catalogue and the regulations: whole registers, and the save-as pair.
#include "tests/registers/RegistersFixture.h"

namespace registers_test {
namespace {

using CatalogueTest = RegistersTest;

TEST_F(CatalogueTest, RegistersComeWholeInKeyOrderAndTheSaveAsPairInAnyOrder) {
  struct Case {
    const char* cls;
    const char* table;
    const char* columns;    // after CODIGO
    const char* values[3];  // of the rows with CODIGO 3, 1 and 2, written in that order
    bool ordered;
    Lines second;  // the second field of the rows with CODIGO 1, 2, 3
  } cases[] = {
      {"TProviderAnalise",
       "cad_analise",
       "COD_INTERNO, ANALISE_CRITICA",
       {"'A3', 'terceira'", "'A1', 'primeira'", "'A2', null"},
       true,
       {"A1", "A2", "A3"}},
      {"TProviderConsideracoes",
       "cad_consideracoes",
       "COD_INTERNO, CONSIDERACAO",
       {"'K3', 'c'", "'K1', 'a'", "'K2', 'b'"},
       true,
       {"K1", "K2", "K3"}},
      {"TProviderMatriz",
       "cad_matriz",
       "DESCRICAO",
       {"'Solo'", "'Água bruta'", "'Efluente'"},
       true,
       {"Água bruta", "Efluente", "Solo"}},
      {"TProviderParametros",
       "parametros",
       "COD_INTERNO, PARAMETRO, METODOLOGIA, UNIDADE, CUSTO",
       {"'P3', 'Cor', 'SM 2120', 'uH', 7", "'P1', 'pH', 'SM 4500', '-', 12.5",
        "'P2', 'Turbidez', 'SM 2130', 'NTU', null"},
       true,
       {"P1", "P2", "P3"}},
      {"TProviderPortaria",
       "portaria",
       "DESCRICAO",
       {"'CONAMA 430'", "'Portaria 888'", "'CONAMA 357'"},
       true,
       {"Portaria 888", "CONAMA 357", "CONAMA 430"}},
      // Rows of different regulations interleave: the order is by key, not by regulation.
      {"TProviderPortariaParams",
       "portaria_param",
       "COD_PORTARIA, COD_PARAM, PARAMETRO, UNIDADE",
       {"1, 11, 'Cor', 'uH'", "1, 10, 'pH', '-'", "2, 10, 'pH', '-'"},
       true,
       {"1", "2", "1"}},
      {"TProviderSalvarComoPortaria",
       "portaria",
       "",
       {},
       false,
       {"Portaria 888", "CONAMA 357", "CONAMA 430"}},
      {"TProviderSalvarComoPortariaParametros", "portaria_param", "", {}, false, {"1", "2", "1"}},
  };
  auto c = Connect();
  // An empty register is an empty dataset, not an error.
  for (const Case& k : cases) {
    auto r = Read(*c, k.cls);
    EXPECT_EQ(r["RecsOut"].GetInt(), 0) << k.cls;
    EXPECT_TRUE(RowsOf(r).empty()) << k.cls;
  }
  const int codes[] = {3, 1, 2};
  for (const Case& k : cases) {
    if (!*k.columns) continue;  // the save-as pair reads the tables seeded for the register pair
    for (int i = 0; i < 3; ++i)
      db.Run(std::string("insert into ") + k.table + " (CODIGO, " + k.columns + ") values (" +
             std::to_string(codes[i]) + ", " + k.values[i] + ")");
  }
  for (const Case& k : cases) {
    auto r = Read(*c, k.cls);
    Lines got_codes = Column(r, "CODIGO");
    Lines second;
    for (const auto& row : RowsOf(r)) second.push_back(row[1]);
    if (!k.ordered) {
      // Whatever order the database yields, the same rows as the register's.
      std::vector<std::pair<std::string, std::string>> pairs;
      for (size_t i = 0; i < got_codes.size(); ++i) pairs.emplace_back(got_codes[i], second[i]);
      std::sort(pairs.begin(), pairs.end());
      got_codes.clear();
      second.clear();
      for (const auto& [code, value] : pairs) {
        got_codes.push_back(code);
        second.push_back(value);
      }
    }
    EXPECT_EQ(got_codes, (Lines{"1", "2", "3"})) << k.cls;
    EXPECT_EQ(second, k.second) << k.cls;
  }
  auto costs = Read(*c, "TProviderParametros");
  EXPECT_EQ(Column(costs, "CUSTO"), (Lines{"12.50", "<null>", "7.00"}));
}

TEST_F(CatalogueTest, SavingARegulationAsANewOneLeavesTheSourceAsItWas) {
  db.Run({"insert into portaria (DESCRICAO) values ('Portaria 888')",
          "insert into portaria_param (COD_PORTARIA, COD_PARAM, PARAMETRO, UNIDADE) "
          "values (1, 10, 'pH', '-')",
          "insert into portaria_param (COD_PORTARIA, COD_PARAM, PARAMETRO, UNIDADE) "
          "values (1, 11, 'Cor', 'uH')"});
  auto c = Connect();
  auto source = Read(*c, "TProviderSalvarComoPortaria");
  auto copy = Apply(*c, "TProviderSalvarComoPortaria",
                    "[" + Insert("{\"DESCRICAO\":\"Portaria 888 (cópia)\"}") + "]");
  EXPECT_TRUE(Failures(copy).empty()) << JsonText(copy);
  // The client learns the new key by reading again.
  auto after = Read(*c, "TProviderSalvarComoPortaria");
  std::string new_code;
  for (const auto& row : RowsOf(after))
    if (row[1] == "Portaria 888 (cópia)") new_code = row[0];
  ASSERT_EQ(new_code, "2");

  Rows rows = RowsOf(Read(*c, "TProviderSalvarComoPortariaParametros"));
  std::sort(rows.begin(), rows.end());  // in no set order: copy them by key
  std::string inserts;
  for (const auto& row : rows)
    inserts += (inserts.empty() ? "" : ",") +
               Insert("{\"COD_PORTARIA\":" + new_code + ",\"COD_PARAM\":" + row[2] +
                      ",\"PARAMETRO\":" + Quote(row[3]) + ",\"UNIDADE\":" + Quote(row[4]) + "}");
  // No reference is checked: a row of a regulation that does not exist goes in all the same.
  inserts += "," + Insert("{\"COD_PORTARIA\":999,\"COD_PARAM\":12,\"PARAMETRO\":\"Turbidez\"}");
  auto copied = Apply(*c, "TProviderSalvarComoPortariaParametros", "[" + inserts + "]");
  EXPECT_TRUE(Failures(copied).empty()) << JsonText(copied);

  EXPECT_EQ(db.Lines("select CODIGO || '|' || DESCRICAO from portaria order by CODIGO"),
            (Lines{"1|Portaria 888", "2|Portaria 888 (cópia)"}));
  auto lines = db.Lines(
      "select CODIGO || '|' || COD_PORTARIA || '|' || COD_PARAM || '|' || PARAMETRO || '|' || "
      "coalesce(UNIDADE, '-') from portaria_param order by CODIGO");
  EXPECT_EQ(lines, (Lines{"1|1|10|pH|-", "2|1|11|Cor|uH", "3|2|10|pH|-", "4|2|11|Cor|uH",
                          "5|999|12|Turbidez|-"}));
  // The register shows the source as it was read before the copy.
  auto register_rows = Read(*c, "TProviderPortaria");
  EXPECT_EQ(RowsOf(register_rows)[0], RowsOf(source)[0]);
}

}  // namespace
}  // namespace registers_test
