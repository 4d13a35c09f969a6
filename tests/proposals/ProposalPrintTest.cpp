// The print set: four datasets narrowed to one proposal by COD_PROPOSTA_COMERCIAL.
#include <algorithm>
#include <optional>

#include "tests/proposals/ProposalFixture.h"

namespace proposals_test {
namespace {

// Server class names of the print set, passed as the class argument of Read, Print, Records and
// Apply.
const char* const kHeader = "TProviderImprimeProposta";
const char* const kPoints = "TProviderImprimePropostaPontoColeta";
const char* const kParams = "TProviderImprimePropostaParametro";
const char* const kNotes = "TProviderImprimePropostaConsideracao";

// Adds to ProposalTest one shared seed and a Print helper that turns the rows of one read into
// short comparable lines.
class ProposalPrintTest : public ProposalTest {
 protected:
  // Keys are given by the database in the order of the inserts below.
  void SeedProposals() {
    // The matrix and regulation keys are passed as SQL text, so "null" goes in unquoted; for
    // example, point(1, "Fundo", "1", "null") ends in "values (1, 'Fundo', 1, null)".
    auto point = [](int proposal, const char* local, const char* matriz, const char* portaria) {
      return "insert into proposta_ponto_coleta (COD_PROPOSTA_COMERCIAL, LOCAL_COLETA, COD_MATRIZ, "
             "COD_PORTARIA) values (" +
             std::to_string(proposal) + ", '" + local + "', " + matriz + ", " + portaria + ")";
    };
    // Arguments follow the column order (point, catalogue parameter, proposal), so param(5, 3, 1)
    // stores proposal 1's parameter at point 5, which belongs to proposal 2.
    auto param = [](int point, int parametro, int proposal) {
      return "insert into proposta_parametro (COD_PROPOSTA_PONTO_COLETA, COD_PARAMETRO, "
             "COD_PROPOSTA_COMERCIAL) values (" +
             std::to_string(point) + ", " + std::to_string(parametro) + ", " +
             std::to_string(proposal) + ")";
    };
    // The code goes in as quoted text, so a code that differs only in case, such as 'c1', is
    // stored as written.
    auto note = [](int proposal, const char* code) {
      return "insert into proposta_consideracao (COD_PROPOSTA, COD_CONSIDERACAO) values (" +
             std::to_string(proposal) + ", '" + code + "')";
    };
    // The order of these inserts fixes every key, and the trailing comments give the key each row
    // gets. Proposal 3 names client 99, which no insert creates. Code C2 appears twice in
    // cad_consideracoes.
    db.Run({
        "insert into cad_clientes (COD_INTERNO, NOME_DO_CLIENTE, RAZAO_SOCIAL, CNPJ, CPF, "
        "ENDERECO, "
        "NUMERO, COMPLEMENTO, BAIRRO, CEP, CIDADE, UF, TELEFONE, CELULAR, EMAIL, CONTATO) values "
        "('CLI-1', 'Águas Claras', 'AGUAS CLARAS LTDA', '12.345.678/0001-90', '123.456.789-00', "
        "'Rua das Flores', '77', 'Sala 2', 'Centro', '88300-000', 'Itajaí', 'SC', '47 3333-0000', "
        "'47 99999-0000', 'contato@aguas.example', 'Ana')",
        "insert into proposta_comercial (N_PROPOSTA, DATA, COD_CLIENTE, DIST_LABORATORIO, "
        "MOTIVO_SOLICITA, QTD_PONTO, OBS, VLOR_PROPOSTA) values ('P-1', '2024-03-10', 1, '12 km', "
        "'Monitoramento', 4, 'Urgente', 1500.00)",  // 1
        "insert into proposta_comercial (N_PROPOSTA, DATA, COD_CLIENTE) values ('P-2', "
        "'2024-03-11', 1)",
        "insert into proposta_comercial (N_PROPOSTA, DATA, COD_CLIENTE) values ('P-3', "
        "'2024-03-12', 99)",
        "insert into cad_matriz (DESCRICAO) values ('Água bruta')",  // 1
        "insert into cad_matriz (DESCRICAO) values ('Efluente')",    // 2
        "insert into portaria (DESCRICAO) values ('CONAMA 357')",    // 1
        "insert into parametros (PARAMETRO, METODOLOGIA, UNIDADE, CUSTO) values "
        "('pH', 'SM 4500-H', '-', 12.50)",  // 1
        "insert into parametros (PARAMETRO, METODOLOGIA, UNIDADE, CUSTO) values "
        "('Cloro', 'SM 4500-Cl', 'mg/L', 30.00)",  // 2
        "insert into parametros (PARAMETRO, METODOLOGIA, UNIDADE, CUSTO) values "
        "('Ferro', 'SM 3111', 'mg/L', 45.00)",  // 3
        "insert into proposta_ponto_coleta (COD_PROPOSTA_COMERCIAL, LOCAL_COLETA, COD_MATRIZ, "
        "COD_PORTARIA, COD_IDENTIFICADOR, ADD_PARAMETRO, ID_FRASCO, VLR_UNITARIO, VLR_TOTAL) "
        "values (1, 'Saída', 1, 1, 'A1', 'S', 2, 10.00, 20.00)",  // 1
        point(1, "Entrada", "2", "1"),                            // 2
        point(1, "Meio", "99", "1"),                              // 3: no matrix
        point(1, "Fundo", "1", "null"),                           // 4: no regulation
        point(2, "B", "1", "1"),                                  // 5
        point(3, "Ponto X", "1", "1"),                            // 6
        point(9, "Órfão", "1", "1"),                              // 7: no proposal 9
        point(1, "Ponto 9", "1", "1"),                            // 8
        point(1, "Ponto 10", "2", "1"),                           // 9
        param(1, 1, 1),                                           // 1
        param(1, 2, 1),                                           // 2
        param(2, 3, 1),                                           // 3
        param(3, 1, 1),                                           // 4: its point has no matrix
        param(4, 2, 1),                                           // 5: its point has no regulation
        param(60, 1, 1),                                          // 6: no such point
        param(1, 99, 1),                                          // 7: no such catalogue parameter
        param(5, 3, 1),  // 8: proposal 1's parameter at proposal 2's point
        param(1, 1, 2),  // 9: proposal 2's parameter at proposal 1's point
        param(6, 1, 3),  // 10
        param(7, 1, 9),  // 11
        "insert into cad_consideracoes (COD_INTERNO, CONSIDERACAO) values ('C1', 'Coleta pelo "
        "cliente')",
        "insert into cad_consideracoes (COD_INTERNO, CONSIDERACAO) values ('C2', 'Prazo de 10 "
        "dias')",
        "insert into cad_consideracoes (COD_INTERNO, CONSIDERACAO) values ('C2', 'Prazo revisado')",
        "insert into cad_consideracoes (COD_INTERNO, CONSIDERACAO) values ('C3', 'Amostra "
        "composta')",
        note(1, "C1"),  // 1
        note(1, "C2"),  // 2: two catalogue entries share the code
        note(1, "C9"),  // 3: no catalogue entry
        note(1, "c1"),  // 4: the code in another case
        note(2, "C1"),  // 5
        note(9, "C3"),  // 6
        note(3, "C1"),  // 7
    });
  }
  // Selected columns of the rows read for one proposal key (or a null one), joined by '|'.
  Lines Print(RpcClient& c, const std::string& cls, const std::vector<size_t>& columns,
              std::optional<int> key, bool sorted = false) {
    // One line per row read, in the order the provider returns them unless sorted is set.
    Lines out;
    // With no key, the read gets a parameter list that sets COD_PROPOSTA_COMERCIAL to null; every
    // "no key" case below expects no rows from it.
    for (const auto& row :
         Read(c, cls, key ? Key(*key) : "[" + P("COD_PROPOSTA_COMERCIAL", "null") + "]")) {
      std::string line;
      // Columns are indexes into the row in the provider's field order, so {0, 1, 10} keeps the
      // 1st, 2nd and 11th fields. Only the first kept field has no '|' before it.
      for (size_t i : columns) line += (line.empty() ? "" : "|") + row[i];
      out.push_back(line);
    }
    // Sorting is only for sets whose row order is not promised, so that the comparison does not
    // depend on it.
    if (sorted) std::sort(out.begin(), out.end());
    return out;
  }
};

// A label printed on failure, the key to read (nullopt for a null key), and the lines expected
// from Print.
struct Case {
  const char* what;
  std::optional<int> key;
  Lines rows;
};

// Each proposal is printed with its client's fields. A proposal whose client row is missing
// (proposal 3 names client 99) prints nothing.
TEST_F(ProposalPrintTest, HeaderIsTheProposalWithItsClient) {
  SeedProposals();
  auto c = Connect();
  // Key(1) reads proposal 1. Piped joins every field of a row, in field order, with '|'.
  auto header = Read(*c, kHeader, Key(1));
  ASSERT_EQ(header.size(), 1u);
  // The proposal's own columns come first, then the client columns in the provider's field order.
  EXPECT_EQ(Piped(header[0]),
            "1|P-1|2024-03-10|1|12 km|Monitoramento|4|Urgente|1500.00|Ana|AGUAS CLARAS LTDA"
            "|12.345.678/0001-90|123.456.789-00|Rua das Flores|77|Itajaí|SC|Centro"
            "|88300-000|Sala 2|47 99999-0000|contato@aguas.example|CLI-1|47 3333-0000"
            "|Águas Claras");
  // Proposal 2 shares client 1, so it prints. Key 9 has no proposal row at all.
  const Case cases[] = {
      {"another proposal", 2, {"2|P-2|AGUAS CLARAS LTDA"}},
      {"a proposal whose client row is missing", 3, {}},
      {"a key that names no proposal", 9, {}},
      {"no key", std::nullopt, {}},
  };
  // From the full row above, index 0 is CODIGO, 1 is N_PROPOSTA and 10 is RAZAO_SOCIAL ("AGUAS
  // CLARAS LTDA").
  for (const Case& k : cases) EXPECT_EQ(Print(*c, kHeader, {0, 1, 10}, k.key), k.rows) << k.what;
}

// A point prints only when both its matrix row and its regulation row exist. Points are chosen by
// their own proposal key, even when that proposal or its client is missing.
TEST_F(ProposalPrintTest, PointsAreTheProposalsWithBothCatalogueRowsInLocationOrder) {
  SeedProposals();
  auto c = Connect();
  // Sorted by location text, proposal 1's points run Entrada, Ponto 10, Ponto 9, Saída, so back()
  // is Saída.
  auto points = Read(*c, kPoints, Key(1));
  ASSERT_FALSE(points.empty());
  // The point's own columns are followed by the matrix description at index 10 and the regulation
  // description at index 11.
  EXPECT_EQ(Piped(points.back()), "1|1|Saída|1|1|A1|S|2|10.00|20.00|Água bruta|CONAMA 357");
  // "Ponto 10" sorts before "Ponto 9" because the texts compare character by character, and '1'
  // comes before '9'.
  const Case cases[] = {
      // Meio (no matrix) and Fundo (no regulation) are left out; text order, not entry order.
      {"the proposal's points",
       1,
       {"2|Entrada|Efluente", "9|Ponto 10|Efluente", "8|Ponto 9|Água bruta", "1|Saída|Água bruta"}},
      {"another proposal's", 2, {"5|B|Água bruta"}},
      {"a proposal without its client row", 3, {"6|Ponto X|Água bruta"}},
      {"a key that names no proposal", 9, {"7|Órfão|Água bruta"}},
      {"no key", std::nullopt, {}},
  };
  // Index 0 is the point key, 2 is LOCAL_COLETA and 10 is the matrix description.
  for (const Case& k : cases) EXPECT_EQ(Print(*c, kPoints, {0, 2, 10}, k.key), k.rows) << k.what;
}

// A parameter row is chosen by its own COD_PROPOSTA_COMERCIAL, not by its point's. It needs its
// point row and its catalogue parameter. A missing matrix prints as <null>, and the regulation
// plays no part.
TEST_F(ProposalPrintTest, ParametersGoByTheirOwnProposalKeyWithTheirPointsDetails) {
  SeedProposals();
  auto c = Connect();
  // The first row is parameter 2 (Cloro) and not 1 (pH): rows go by point key, then by catalogue
  // name, and "Cloro" sorts before "pH".
  EXPECT_EQ(FirstRow(*c, kParams, Key(1)),
            "2|1|2|1|<null>|Cloro|SM 4500-Cl|mg/L|30.00|Saída|2|10.00|20.00|Água bruta|Saída");
  // CODIGO|point|PARAMETRO|LOCAL_COLETA|PONTO|MATRIZ
  const Case cases[] = {
      {"by point key, then catalogue name; a point without matrix keeps its parameter; missing "
       "points and catalogue parameters leave theirs out; the parameter at proposal 2's point "
       "prints with proposal 1",
       1,
       {"2|1|Cloro|Saída|Saída|Água bruta", "1|1|pH|Saída|Saída|Água bruta",
        "3|2|Ferro|Entrada|Entrada|Efluente", "4|3|pH|Meio|Meio|<null>",
        "5|4|Cloro|Fundo|Fundo|Água bruta", "8|5|Ferro|B|B|Água bruta"}},
      {"a parameter at proposal 1's point prints with proposal 2",
       2,
       {"9|1|pH|Saída|Saída|Água bruta"}},
      {"a proposal without its client row", 3, {"10|6|pH|Ponto X|Ponto X|Água bruta"}},
      {"a key that names no proposal", 9, {"11|7|pH|Órfão|Órfão|Água bruta"}},
      {"no key", std::nullopt, {}},
  };
  // These indexes pick the six fields named in the comment above from the full row shown in the
  // first check.
  for (const Case& k : cases)
    EXPECT_EQ(Print(*c, kParams, {0, 1, 5, 9, 14, 13}, k.key), k.rows) << k.what;
}

// A consideration prints once for each catalogue entry whose COD_INTERNO equals its code exactly,
// case included. C2 therefore prints twice, while C9 and c1 drop out.
TEST_F(ProposalPrintTest, ConsiderationsNeedACatalogueEntryWithTheSameTextCode) {
  SeedProposals();
  auto c = Connect();
  // No order is promised: rows are compared sorted.
  const Case cases[] = {
      {"C2 twice, once per catalogue text; C9 and c1 match no entry",
       1,
       {"1|C1|Coleta pelo cliente", "2|C2|Prazo de 10 dias", "2|C2|Prazo revisado"}},
      {"another proposal's", 2, {"5|C1|Coleta pelo cliente"}},
      {"a proposal without its client row", 3, {"7|C1|Coleta pelo cliente"}},
      {"a key that names no proposal", 9, {"6|C3|Amostra composta"}},
      {"no key", std::nullopt, {}},
  };
  // Passing true sorts the printed lines, because this set promises no order.
  for (const Case& k : cases)
    EXPECT_EQ(Print(*c, kNotes, {0, 2, 3}, k.key, true), k.rows) << k.what;
  // The editing set keeps what the print set drops.
  Lines editing = Column(*c, "TProviderPropostaConsideracao", "COD_CONSIDERACAO");
  std::sort(editing.begin(), editing.end());
  // Uppercase letters sort before lowercase ones in byte order, so "c1" comes last.
  EXPECT_EQ(editing, (Lines{"C1", "C1", "C1", "C2", "C3", "C9", "c1"}));
}

// For each print class, changing every field of the row read with Key(2) leaves the database as it
// was, while deleting that row removes exactly it.
TEST_F(ProposalPrintTest, ReadOnlyFieldsStopChangesButNotDeletions) {
  SeedProposals();
  // A class; a JSON object of new values touching its fields, joined ones included; the table
  // behind it; and the key of the row Key(2) returns from that class.
  struct Change {
    const char* cls;
    std::string changes;
    std::string table;
    int key;
  } cases[] = {
      {kHeader,
       "{\"N_PROPOSTA\":\"X\",\"DATA\":\"2025-01-01\",\"COD_CLIENTE\":2,\"DIST_LABORATORIO\":\"1\","
       "\"MOTIVO_SOLICITA\":\"X\",\"QTD_PONTO\":9,\"OBS\":\"X\",\"VLOR_PROPOSTA\":\"1.00\","
       "\"RAZAO_SOCIAL\":\"X\",\"NOME_DO_CLIENTE\":\"X\",\"CPF\":\"X\"}",
       "proposta_comercial", 2},
      {kParams,
       "{\"COD_PROPOSTA_PONTO_COLETA\":2,\"COD_PARAMETRO\":3,\"COD_PROPOSTA_COMERCIAL\":2,"
       "\"COD_IDENTIFICADOR\":\"X\",\"PARAMETRO\":\"X\",\"CUSTO\":\"1.00\",\"LOCAL_COLETA\":\"X\","
       "\"PONTO\":\"X\",\"MATRIZ\":\"X\",\"VLR_TOTAL\":\"1.00\"}",
       "proposta_parametro", 9},
      {kNotes, "{\"COD_PROPOSTA\":3,\"COD_CONSIDERACAO\":\"C3\",\"CONSIDERACAO\":\"X\"}",
       "proposta_consideracao", 5},
  };
  // Everything the seed stored, to see that nothing but the deleted row goes.
  auto everything = [&] {
    // One line per stored row of every seeded table, prefixed by a letter for its table. coalesce
    // is there because in SQL concatenating a null yields null, which would hide the row's other
    // values.
    Lines all = db.Lines(
        "select 'c' || CODIGO || RAZAO_SOCIAL || NOME_DO_CLIENTE || CPF from cad_clientes "
        "union all select 'p' || CODIGO || N_PROPOSTA || DATA || COD_CLIENTE || coalesce(OBS, '') "
        "|| coalesce(VLOR_PROPOSTA, 0) from proposta_comercial "
        "union all select 'm' || CODIGO || DESCRICAO from cad_matriz "
        "union all select 'r' || CODIGO || PARAMETRO || CUSTO from parametros "
        "union all select 't' || CODIGO || LOCAL_COLETA || coalesce(VLR_TOTAL, 0) "
        "from proposta_ponto_coleta "
        "union all select 'a' || CODIGO || COD_PROPOSTA_PONTO_COLETA || COD_PARAMETRO || "
        "COD_PROPOSTA_COMERCIAL || coalesce(COD_IDENTIFICADOR, '') from proposta_parametro "
        "union all select 'k' || CODIGO || CONSIDERACAO from cad_consideracoes "
        "union all select 'n' || CODIGO || COD_PROPOSTA || COD_CONSIDERACAO "
        "from proposta_consideracao");
    // Sorted so that comparing snapshots does not depend on the order the union returns rows in.
    std::sort(all.begin(), all.end());
    return all;
  };
  auto c = Connect();
  for (const Change& k : cases) {
    // The row comes back as a JSON record text, which is what Modify and Delete take.
    auto read = Records(*c, k.cls, Key(2));
    ASSERT_EQ(read.size(), 1u) << k.cls;
    const Lines before = everything();
    // The result of this apply is not checked here; only the unchanged snapshot below is.
    Apply(*c, k.cls, "[" + Modify(read[0], k.changes) + "]", -1);
    EXPECT_EQ(everything(), before) << k.cls;

    // The same record read before, now sent as a deletion in its own batch.
    auto r = Apply(*c, k.cls, "[" + Delete(read[0]) + "]");
    EXPECT_EQ(r["ErrorCount"].GetInt(), 0) << k.cls << " " << JsonText(r);
    // Counts rows still holding the deleted key in the class's table.
    const std::string gone =
        "select count(*) from " + k.table + " where CODIGO = " + std::to_string(k.key);
    EXPECT_EQ(db.Lines(gone), Lines{"0"}) << k.cls;
    // Exactly one row fewer in total, so the deletion reaches no other table.
    EXPECT_EQ(everything().size(), before.size() - 1) << k.cls;
  }
}

// The print points mark nothing read-only: the key and every point column go to the table.
TEST_F(ProposalPrintTest, PrintPointsWriteTheKeyAndThePointColumnsButNotTheDescriptions) {
  // Writes through the print point set go to proposta_ponto_coleta, key included. The matrix and
  // regulation descriptions sent with them change no catalogue row.
  SeedProposals();
  auto c = Connect();
  // Key(2) returns proposal 2's only point, point 5 ("B").
  auto read = Records(*c, kPoints, Key(2));
  ASSERT_EQ(read.size(), 1u);
  // One batch: point 5 is moved to key 50 and given new values, a point is inserted with key 60
  // given, and a point is inserted with no key.
  auto r = Apply(*c, kPoints,
                 "[" +
                     Modify(read[0],
                            "{\"CODIGO\":50,\"LOCAL_COLETA\":\"B2\",\"ID_FRASCO\":4,"
                            "\"VLR_UNITARIO\":\"5.00\",\"MATRIZ\":\"X\",\"PORTARIA\":\"Y\"}") +
                     "," +
                     Insert("{\"CODIGO\":60,\"COD_PROPOSTA_COMERCIAL\":2,\"LOCAL_COLETA\":\"C\","
                            "\"COD_MATRIZ\":2,\"COD_PORTARIA\":1,\"MATRIZ\":\"Z\"}") +
                     "," + Insert("{\"COD_PROPOSTA_COMERCIAL\":2,\"LOCAL_COLETA\":\"D\"}") + "]");
  // ErrorCount 0 means every row of the batch was applied.
  EXPECT_EQ(r["ErrorCount"].GetInt(), 0) << JsonText(r);
  // Ordered by location: B2, C, D. The keyless insert gets 10, the next key after the nine seeded
  // points, and its unset ID_FRASCO and VLR_UNITARIO show as 0 and '-'.
  EXPECT_EQ(
      db.Lines("select CODIGO || '|' || LOCAL_COLETA || '|' || coalesce(ID_FRASCO, 0) || '|' "
               "|| coalesce(cast(VLR_UNITARIO as varchar(20)), '-') from proposta_ponto_coleta "
               "where COD_PROPOSTA_COMERCIAL = 2 order by LOCAL_COLETA"),
      (Lines{"50|B2|4|5.00", "60|C|0|-", "10|D|0|-"}));
  // The "X" and "Z" sent as MATRIZ did not reach cad_matriz.
  EXPECT_EQ(db.Lines("select DESCRICAO from cad_matriz order by CODIGO"),
            (Lines{"Água bruta", "Efluente"}));
  // Nor did the "Y" sent as PORTARIA reach the portaria table.
  EXPECT_EQ(db.Lines("select DESCRICAO from portaria"), Lines{"CONAMA 357"});
  // D prints nothing because it has neither a matrix nor a regulation. Point 60 prints with matrix
  // 2, Efluente.
  EXPECT_EQ(Print(*c, kPoints, {0, 2, 10, 11}, 2),
            (Lines{"50|B2|Água bruta|CONAMA 357", "60|C|Efluente|CONAMA 357"}));
}

}  // namespace
}  // namespace proposals_test
