// The proposal items: sampling points, parameters per point and considerations, every proposal's.
#include <algorithm>

#include "tests/proposals/ProposalFixture.h"

namespace proposals_test {
namespace {

// Class names as the server publishes them; ProviderOf drops the first nine characters,
// "TProvider", so kPoints is served by DS_ProviderPropostaPontoColeta.
const char* const kPoints = "TProviderPropostaPontoColeta";
const char* const kParams = "TProviderPropostaParametros";
const char* const kNotes = "TProviderPropostaConsideracao";

// Adds fixed seed data and a column picker to ProposalTest; each test here seeds before it
// connects, so its reads see the seeded rows.
class ProposalItemsTest : public ProposalTest {
 protected:
  // Keys are given by the database in the order of the inserts below.
  void SeedItems() {
    // The keys the tests rely on come from these inserts: matrices and regulations 1 and 2,
    // catalogue parameters 1 to 3, points 1 to 7, parameter rows 1 to 6 and considerations 1 to 4.
    // Points 3 and 4 name catalogue key 99 and points 5 and 6 a null one; parameter row 4 names no
    // catalogue parameter and row 5 no point; consideration C9 names no catalogue entry and c1
    // differs from C1 only in case. These odd rows are what the reading tests check for.
    db.Run({
        "insert into cad_matriz (DESCRICAO) values ('Água bruta')",  // 1
        "insert into cad_matriz (DESCRICAO) values ('Efluente')",    // 2
        "insert into portaria (DESCRICAO) values ('CONAMA 357')",    // 1
        "insert into portaria (DESCRICAO) values ('Portaria 888')",  // 2
        "insert into parametros (PARAMETRO, METODOLOGIA, UNIDADE, CUSTO) values "
        "('pH', 'SM 4500-H', '-', 12.50)",  // 1
        "insert into parametros (PARAMETRO, METODOLOGIA, UNIDADE, CUSTO) values "
        "('Cloro', 'SM 4500-Cl', 'mg/L', 30.00)",  // 2
        "insert into parametros (PARAMETRO, METODOLOGIA, UNIDADE, CUSTO) values "
        "('Ferro', 'SM 3111', 'mg/L', 45.00)",  // 3
        "insert into cad_consideracoes (COD_INTERNO, CONSIDERACAO) values ('C1', 'Coleta pelo "
        "cliente')",
        "insert into cad_consideracoes (COD_INTERNO, CONSIDERACAO) values ('C2', 'Prazo de 10 "
        "dias')",
        // points
        "insert into proposta_ponto_coleta (COD_PROPOSTA_COMERCIAL, LOCAL_COLETA, COD_MATRIZ, "
        "COD_PORTARIA, COD_IDENTIFICADOR, ADD_PARAMETRO, ID_FRASCO, VLR_UNITARIO, VLR_TOTAL) "
        "values (1, 'Ponto B', 1, 1, 'A1', 'S', 3, 150.00, 300.00)",  // 1
        "insert into proposta_ponto_coleta (COD_PROPOSTA_COMERCIAL, LOCAL_COLETA, COD_MATRIZ, "
        "COD_PORTARIA) values (2, 'Ponto A', 2, 2)",  // 2
        "insert into proposta_ponto_coleta (COD_PROPOSTA_COMERCIAL, LOCAL_COLETA, COD_MATRIZ, "
        "COD_PORTARIA) values (1, 'Ponto C', 99, 1)",  // 3: no such matrix
        "insert into proposta_ponto_coleta (COD_PROPOSTA_COMERCIAL, LOCAL_COLETA, COD_MATRIZ, "
        "COD_PORTARIA) values (1, 'Ponto D', 1, 99)",  // 4: no such regulation
        "insert into proposta_ponto_coleta (COD_PROPOSTA_COMERCIAL, LOCAL_COLETA, COD_MATRIZ, "
        "COD_PORTARIA) values (1, 'Ponto E', null, 1)",  // 5
        "insert into proposta_ponto_coleta (COD_PROPOSTA_COMERCIAL, LOCAL_COLETA, COD_MATRIZ, "
        "COD_PORTARIA) values (1, 'Ponto F', 1, null)",  // 6
        "insert into proposta_ponto_coleta (COD_PROPOSTA_COMERCIAL, LOCAL_COLETA, COD_MATRIZ, "
        "COD_PORTARIA) values (2, 'Ponto 0', 1, 2)",  // 7
        // parameters
        "insert into proposta_parametro (COD_PROPOSTA_PONTO_COLETA, COD_PARAMETRO, "
        "COD_PROPOSTA_COMERCIAL, COD_IDENTIFICADOR) values (2, 3, 2, 'X')",  // 1
        "insert into proposta_parametro (COD_PROPOSTA_PONTO_COLETA, COD_PARAMETRO, "
        "COD_PROPOSTA_COMERCIAL) values (1, 1, 1)",  // 2
        "insert into proposta_parametro (COD_PROPOSTA_PONTO_COLETA, COD_PARAMETRO, "
        "COD_PROPOSTA_COMERCIAL) values (1, 2, 1)",  // 3
        "insert into proposta_parametro (COD_PROPOSTA_PONTO_COLETA, COD_PARAMETRO, "
        "COD_PROPOSTA_COMERCIAL) values (1, 99, 1)",  // 4: no such parameter
        "insert into proposta_parametro (COD_PROPOSTA_PONTO_COLETA, COD_PARAMETRO, "
        "COD_PROPOSTA_COMERCIAL) values (50, 1, 1)",  // 5: no such point
        "insert into proposta_parametro (COD_PROPOSTA_PONTO_COLETA, COD_PARAMETRO, "
        "COD_PROPOSTA_COMERCIAL) values (1, 3, 1)",  // 6
        // considerations
        "insert into proposta_consideracao (COD_PROPOSTA, COD_CONSIDERACAO) values (1, 'C1')",
        "insert into proposta_consideracao (COD_PROPOSTA, COD_CONSIDERACAO) values (1, 'C9')",
        "insert into proposta_consideracao (COD_PROPOSTA, COD_CONSIDERACAO) values (2, 'C2')",
        "insert into proposta_consideracao (COD_PROPOSTA, COD_CONSIDERACAO) values (1, 'c1')",
    });
  }
  // Selected columns of every row read, each row joined by '|'.
  Lines Joined(RpcClient& c, const std::string& cls, const std::vector<size_t>& columns) {
    // Columns are positions in the provider's field order, not names: for the points {0, 2, 10,
    // 11} are CODIGO, LOCAL_COLETA, MATRIZ and PORTARIA, as the cases' comments list. Each row
    // becomes its picked values joined by '|', in read order.
    Lines out;
    for (const auto& row : Read(c, cls)) {
      std::string line;
      for (size_t i : columns) line += (line.empty() ? "" : "|") + row[i];
      out.push_back(line);
    }
    return out;
  }
};

// The record read whose CODIGO is key.
std::string RecordOf(const std::vector<std::string>& records, int key) {
  // Records writes fields in metadata order, so this relies on CODIGO being the first field; the
  // trailing comma keeps key 1 from matching a record whose CODIGO is 10 or 12, and rfind from
  // position 0 is a prefix test.
  const std::string mark = "{\"CODIGO\":" + std::to_string(key) + ",";
  for (const std::string& r : records)
    if (r.rfind(mark, 0) == 0) return r;
  // An absent key fails the test but returns an empty object, so the change set is still sent and
  // the remaining checks still run.
  ADD_FAILURE() << "no record with CODIGO " << key;
  return "{}";
}

TEST_F(ProposalItemsTest, PointsNeedBothCatalogueRowsAndComeInKeyOrder) {
  SeedItems();
  auto c = Connect();
  // Point 1 in full: its own columns in stored order, then the matrix and regulation descriptions
  // taken from the catalogues.
  EXPECT_EQ(FirstRow(*c, kPoints), "1|1|Ponto B|1|1|A1|S|3|150.00|300.00|Água bruta|CONAMA 357");
  struct Case {
    const char* what;
    std::string statement;
    Lines rows;  // CODIGO|LOCAL_COLETA|MATRIZ|PORTARIA
  } cases[] = {
      {"a missing, unknown or null matrix or regulation leaves the point out",
       "",
       {"1|Ponto B|Água bruta|CONAMA 357", "2|Ponto A|Efluente|Portaria 888",
        "7|Ponto 0|Água bruta|Portaria 888"}},
      {"descriptions are the catalogue's at the time of reading",
       "update cad_matriz set DESCRICAO = 'Água tratada' where CODIGO = 1",
       {"1|Ponto B|Água tratada|CONAMA 357", "2|Ponto A|Efluente|Portaria 888",
        "7|Ponto 0|Água tratada|Portaria 888"}},
      {"a regulation deleted takes its points out",
       "delete from portaria where CODIGO = 2",
       {"1|Ponto B|Água tratada|CONAMA 357"}},
      {"a regulation that appears brings its point in, in key order",
       "insert into portaria (CODIGO, DESCRICAO) values (99, 'Nova')",
       {"1|Ponto B|Água tratada|CONAMA 357", "4|Ponto D|Água tratada|Nova"}},
  };
  // Cases run in order on one database and one session, each statement adding to the ones before:
  // case 4 reads after the rename and the deletion. Inserting regulation 99 brings point 4 in,
  // while point 3 (matrix 99) and points 5 and 6 (a null key) stay out.
  for (const Case& k : cases) {
    if (!k.statement.empty()) db.Run(k.statement);
    EXPECT_EQ(Joined(*c, kPoints, {0, 2, 10, 11}), k.rows) << k.what;
  }
  // Every point is still stored.
  EXPECT_EQ(db.Lines("select count(*) from proposta_ponto_coleta"), Lines{"7"});
}

TEST_F(ProposalItemsTest, ParametersComeByPointKeyThenCatalogueName) {
  SeedItems();
  auto c = Connect();
  // Row 3 comes first: point 1 is the lowest point key and Cloro sorts before Ferro and pH under
  // it; its identifier is null, read as <null>.
  EXPECT_EQ(FirstRow(*c, kParams), "3|1|2|1|<null>|Cloro|SM 4500-Cl|mg/L|30.00");
  struct Case {
    const char* what;
    std::string statement;
    Lines rows;  // CODIGO|COD_PROPOSTA_PONTO_COLETA|PARAMETRO
  } cases[] = {
      {"an unknown catalogue parameter is left out; a missing point is not",
       "",
       {"3|1|Cloro", "6|1|Ferro", "2|1|pH", "1|2|Ferro", "5|50|pH"}},
      {"a renamed catalogue parameter is read under its new name and sorts by it",
       "update parametros set PARAMETRO = 'Alumínio' where CODIGO = 3",
       {"6|1|Alumínio", "3|1|Cloro", "2|1|pH", "1|2|Alumínio", "5|50|pH"}},
      {"a deleted catalogue parameter takes its rows out",
       "delete from parametros where CODIGO = 2",
       {"6|1|Alumínio", "2|1|pH", "1|2|Alumínio", "5|50|pH"}},
      {"deleting a point leaves its parameters",
       "delete from proposta_ponto_coleta where CODIGO = 1",
       {"6|1|Alumínio", "2|1|pH", "1|2|Alumínio", "5|50|pH"}},
  };
  for (const Case& k : cases) {
    if (!k.statement.empty()) db.Run(k.statement);
    // Columns 0, 1 and 5 are CODIGO, the point key and the catalogue name. Row 5 stays with its
    // missing point 50 because no point table is joined, which is also why deleting point 1 in the
    // last case changes nothing; row 4 is dropped because its parameter 99 has no catalogue row.
    EXPECT_EQ(Joined(*c, kParams, {0, 1, 5}), k.rows) << k.what;
  }
}

TEST_F(ProposalItemsTest, ConsiderationsAreEveryRowWithoutAJoin) {
  SeedItems();
  auto c = Connect();
  // No order is promised.
  Lines got = Joined(*c, kNotes, {0, 1, 2});
  std::sort(got.begin(), got.end());
  // C9 names no catalogue entry and c1 differs from C1 in case: both stay in this set.
  EXPECT_EQ(got, (Lines{"1|1|C1", "2|1|C9", "3|2|C2", "4|1|c1"}));
  // Removing every catalogue entry leaves all four rows readable, so no catalogue table takes part
  // in the read.
  db.Run("delete from cad_consideracoes");
  EXPECT_EQ(Read(*c, kNotes).size(), 4u);
}

TEST_F(ProposalItemsTest, ChangeSetsWriteTheItemTableAndNeverTheCatalogues) {
  SeedItems();
  // For each class: statements run between the read and the apply, the CODIGO of the row modified
  // and of the row deleted, the changes, the row inserted, then a query on the item table with its
  // expected rows and a query on the catalogue with its expected rows.
  struct Case {
    const char* cls;
    std::vector<std::string> after_read;  // someone changes the catalogue meanwhile
    int modified;
    std::string changes;
    std::string inserted;  // a key sent with it is not written
    int deleted;
    std::string check;
    Lines rows;
    std::string catalogue;
    Lines catalogue_rows;
  } cases[] = {
      {kPoints,
       {"update cad_matriz set DESCRICAO = 'Renomeada' where CODIGO = 1",
        "update portaria set DESCRICAO = 'CONAMA 430' where CODIGO = 1"},
       1,
       "{\"LOCAL_COLETA\":\"Ponto B2\",\"MATRIZ\":\"X\",\"PORTARIA\":\"Y\","
       "\"VLR_TOTAL\":\"310.00\"}",
       "{\"CODIGO\":40,\"COD_PROPOSTA_COMERCIAL\":3,\"LOCAL_COLETA\":\"Novo\",\"COD_MATRIZ\":2,"
       "\"COD_PORTARIA\":2,\"ADD_PARAMETRO\":\"N\",\"MATRIZ\":\"Z\",\"PORTARIA\":\"W\"}",
       2,
       "select CODIGO || '|' || COD_PROPOSTA_COMERCIAL || '|' || LOCAL_COLETA || '|' || "
       "coalesce(cast(VLR_TOTAL as varchar(30)), '-') from proposta_ponto_coleta order by CODIGO",
       {"1|1|Ponto B2|310.00", "3|1|Ponto C|-", "4|1|Ponto D|-", "5|1|Ponto E|-", "6|1|Ponto F|-",
        "7|2|Ponto 0|-", "8|3|Novo|-"},
       "select m.DESCRICAO || '/' || p.DESCRICAO from cad_matriz m join portaria p on p.CODIGO = "
       "m.CODIGO order by m.CODIGO",
       {"Renomeada/CONAMA 430", "Efluente/Portaria 888"}},
      {kParams,
       {"update parametros set PARAMETRO = 'Cloro livre', CUSTO = 31.00 where CODIGO = 2"},
       3,
       "{\"COD_IDENTIFICADOR\":\"Z9\",\"PARAMETRO\":\"X\",\"METODOLOGIA\":\"Y\",\"UNIDADE\":\"u\","
       "\"CUSTO\":\"1.00\"}",
       "{\"CODIGO\":40,\"COD_PROPOSTA_PONTO_COLETA\":2,\"COD_PARAMETRO\":1,"
       "\"COD_PROPOSTA_COMERCIAL\":2,\"PARAMETRO\":\"Outro\"}",
       5,
       "select CODIGO || '|' || COD_PROPOSTA_PONTO_COLETA || '|' || COD_PARAMETRO || '|' || "
       "COD_PROPOSTA_COMERCIAL || '|' || coalesce(COD_IDENTIFICADOR, '-') from proposta_parametro "
       "order by CODIGO",
       {"1|2|3|2|X", "2|1|1|1|-", "3|1|2|1|Z9", "4|1|99|1|-", "6|1|3|1|-", "7|2|1|2|-"},
       "select PARAMETRO || '|' || METODOLOGIA || '|' || UNIDADE || '|' || CUSTO from parametros "
       "order by CODIGO",
       {"pH|SM 4500-H|-|12.50", "Cloro livre|SM 4500-Cl|mg/L|31.00", "Ferro|SM 3111|mg/L|45.00"}},
      {kNotes,
       {},
       1,
       "{\"COD_CONSIDERACAO\":\"C2\"}",
       "{\"CODIGO\":40,\"COD_PROPOSTA\":3,\"COD_CONSIDERACAO\":\"C1\"}",
       2,
       "select CODIGO || '|' || COD_PROPOSTA || '|' || COD_CONSIDERACAO from proposta_consideracao "
       "order by CODIGO",
       {"1|1|C2", "3|2|C2", "4|1|c1", "5|3|C1"},
       "select COD_INTERNO || '|' || CONSIDERACAO from cad_consideracoes order by CODIGO",
       {"C1|Coleta pelo cliente", "C2|Prazo de 10 dias"}},
  };
  // One session for all three classes; each case reads its rows as Old values first, then changes
  // the catalogue behind the client's back, so a modify still found after that shows the joined
  // descriptions are no condition for locating the row.
  auto c = Connect();
  for (const Case& k : cases) {
    auto read = Records(*c, k.cls);
    if (!k.after_read.empty()) db.Run(k.after_read);
    // One change set carries a modify, an insert and a delete. For the points: point 1 becomes
    // Ponto B2 with total 310.00, point 2 is deleted and the new row gets key 8, not the 40 sent;
    // the MATRIZ and PORTARIA texts sent in both rows reach no catalogue, which keeps the names
    // set after the read.
    auto r = Apply(*c, k.cls,
                   "[" + Modify(RecordOf(read, k.modified), k.changes) + "," + Insert(k.inserted) +
                       "," + Delete(RecordOf(read, k.deleted)) + "]");
    EXPECT_EQ(r["ErrorCount"].GetInt(), 0) << k.cls << " " << JsonText(r);
    EXPECT_EQ(db.Lines(k.check), k.rows) << k.cls;
    // The catalogue query for the points pairs each matrix with the regulation of the same key, so
    // it checks both catalogue tables at once.
    EXPECT_EQ(db.Lines(k.catalogue), k.catalogue_rows) << k.cls;
  }
}

}  // namespace
}  // namespace proposals_test
