// The save-as set: the four proposal tables whole and unjoined, and a proposal copied through them.
#include <algorithm>
#include <map>
#include <utility>

#include "tests/proposals/ProposalFixture.h"

namespace proposals_test {
namespace {

// Server class names of the save-as set, one per proposal table.
const char* const kProposals = "TProviderSalvarComoProposta";
const char* const kPoints = "TProviderSalvarComoPropostaPontoColeta";
const char* const kParams = "TProviderSalvarComoPropostaParametros";
const char* const kNotes = "TProviderSalvarComoPropostaConsideracao";

// Adds one seed holding a decoy proposal and the source proposal that the tests copy.
class ProposalSaveAsTest : public ProposalTest {
 protected:
  // Proposal 1 and its rows go in first, so the source's keys start above 1: points 2–4,
  // parameters 2–5, considerations 2–3. The source also holds long texts built by LongText, the
  // decimal 9999999999999999.99, a point with matrix 99 and a null regulation, a parameter naming
  // catalogue parameter 99, and consideration code C9.
  void SeedSource() {
    db.Run({
        "insert into cad_clientes (RAZAO_SOCIAL) values ('AGUAS CLARAS LTDA')",
        "insert into cad_matriz (DESCRICAO) values ('Água bruta')",
        "insert into portaria (DESCRICAO) values ('CONAMA 357')",
        "insert into parametros (PARAMETRO) values ('pH')",
        "insert into parametros (PARAMETRO) values ('Cloro')",
        "insert into cad_consideracoes (COD_INTERNO, CONSIDERACAO) values ('C1', 'Coleta pelo "
        "cliente')",
        // another proposal first, so that the source's keys are not the lowest
        "insert into proposta_comercial (N_PROPOSTA, DATA, COD_CLIENTE) values ('P-0', "
        "'2024-01-05', 1)",
        "insert into proposta_ponto_coleta (COD_PROPOSTA_COMERCIAL, LOCAL_COLETA, COD_MATRIZ, "
        "COD_PORTARIA) values (1, 'Outro', 1, 1)",
        "insert into proposta_parametro (COD_PROPOSTA_PONTO_COLETA, COD_PARAMETRO, "
        "COD_PROPOSTA_COMERCIAL) values (1, 1, 1)",
        "insert into proposta_consideracao (COD_PROPOSTA, COD_CONSIDERACAO) values (1, 'C1')",
        // the source, proposal 2
        "insert into proposta_comercial (N_PROPOSTA, DATA, COD_CLIENTE, DIST_LABORATORIO, "
        "MOTIVO_SOLICITA, QTD_PONTO, OBS, VLOR_PROPOSTA) values ('P-1', '2024-03-10', 1, '12 km', "
        "'" +
            LongText(500, "Motivo ") + "', 3, '" + LongText(500, "Obs ") +
            "', 9999999999999999.99)",
        "insert into proposta_ponto_coleta (COD_PROPOSTA_COMERCIAL, LOCAL_COLETA, COD_MATRIZ, "
        "COD_PORTARIA, COD_IDENTIFICADOR, ADD_PARAMETRO, ID_FRASCO, VLR_UNITARIO, VLR_TOTAL) "
        "values "
        "(2, '" +
            LongText(500, "Saída ") + "', 1, 1, 'A1', 'S', 1, 150.00, 300.00)",  // 2
        "insert into proposta_ponto_coleta (COD_PROPOSTA_COMERCIAL, LOCAL_COLETA, COD_MATRIZ, "
        "COD_PORTARIA, ADD_PARAMETRO, ID_FRASCO, VLR_UNITARIO, VLR_TOTAL) values "
        "(2, 'Entrada', 99, null, 'NS', 2, 0.01, 0.02)",  // 3
        "insert into proposta_ponto_coleta (COD_PROPOSTA_COMERCIAL, LOCAL_COLETA, COD_MATRIZ, "
        "COD_PORTARIA) values (2, 'Fundo', 1, 1)",  // 4
        "insert into proposta_parametro (COD_PROPOSTA_PONTO_COLETA, COD_PARAMETRO, "
        "COD_PROPOSTA_COMERCIAL, COD_IDENTIFICADOR) values (2, 1, 2, 'A1')",
        "insert into proposta_parametro (COD_PROPOSTA_PONTO_COLETA, COD_PARAMETRO, "
        "COD_PROPOSTA_COMERCIAL, COD_IDENTIFICADOR) values (2, 2, 2, 'A1')",
        "insert into proposta_parametro (COD_PROPOSTA_PONTO_COLETA, COD_PARAMETRO, "
        "COD_PROPOSTA_COMERCIAL) values (3, 1, 2)",
        "insert into proposta_parametro (COD_PROPOSTA_PONTO_COLETA, COD_PARAMETRO, "
        "COD_PROPOSTA_COMERCIAL) values (4, 99, 2)",
        "insert into proposta_consideracao (COD_PROPOSTA, COD_CONSIDERACAO) values (2, 'C1')",
        "insert into proposta_consideracao (COD_PROPOSTA, COD_CONSIDERACAO) values (2, 'C9')",
    });
  }
};

// Turns a record text returned by Records into a document, so that its members can be read by
// name.
rapidjson::Document Parse(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str());
  return d;
}

// The rows read whose member `key` equals `value`, in key order.
std::vector<std::string> RowsWith(const std::vector<std::string>& records, const char* key,
                                  int value) {
  // Each kept record is paired with its CODIGO, so sorting the pairs orders them by key.
  std::vector<std::pair<int, std::string>> picked;
  for (const std::string& r : records) {
    auto d = Parse(r);
    // A null value in the member fails IsInt, so that record is not kept.
    if (d[key].IsInt() && d[key].GetInt() == value) picked.emplace_back(d["CODIGO"].GetInt(), r);
  }
  // Pairs sort by key first; keys are unique per table, so text never decides the order.
  std::sort(picked.begin(), picked.end());
  std::vector<std::string> out;
  for (auto& p : picked) out.push_back(p.second);
  return out;
}

// A new row with the values of a row read, without its key, some values replaced (JSON texts).
std::string CopyOf(const std::string& record, const std::map<std::string, std::string>& replaced) {
  // Members keep the record's order. A replacement is pasted in as JSON text, so
  // {"COD_PROPOSTA_COMERCIAL", "3"} gives "COD_PROPOSTA_COMERCIAL":3. A name missing from the
  // record adds nothing.
  auto d = Parse(record);
  std::string out = "{";
  // Const members: C++20 finds rapidjson's mutable member iterators ambiguous to compare.
  for (const auto& member : std::as_const(d).GetObject()) {
    std::string name = member.name.GetString();
    // The key is dropped so that the database assigns the copy a new one.
    if (name == "CODIGO") continue;
    auto r = replaced.find(name);
    // out.size() > 1 means a member already follows "{", so a comma is needed.
    out += (out.size() > 1 ? "," : "") + Quote(name) + ":" +
           (r != replaced.end() ? r->second : JsonText(member.value));
  }
  return out + "}";
}

// Every row of every table comes back, even when a client, parameter, consideration or regulation
// row it refers to is gone.
TEST_F(ProposalSaveAsTest, EachTableIsReadWholeWithoutJoins) {
  SeedSource();
  // Proposal 1 now names a missing client, and three of the catalogues are emptied.
  db.Run({"update proposta_comercial set COD_CLIENTE = 99 where CODIGO = 1",
          "delete from parametros", "delete from cad_consideracoes", "delete from portaria"});
  struct Case {
    const char* cls;
    std::string rows_in_table;
  } cases[] = {
      {kProposals, "select CODIGO from proposta_comercial order by CODIGO"},
      {kPoints, "select CODIGO from proposta_ponto_coleta order by CODIGO"},
      {kParams, "select CODIGO from proposta_parametro order by CODIGO"},
      {kNotes, "select CODIGO from proposta_consideracao order by CODIGO"},
  };
  auto c = Connect();
  for (const Case& k : cases) {
    // No order is promised.
    Lines keys = Column(*c, k.cls, "CODIGO");
    // Keys are compared as numbers; compared as text, "10" would sort before "2" and not match the
    // database's order by CODIGO.
    std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
      return std::stoi(a) < std::stoi(b);
    });
    EXPECT_EQ(keys, db.Lines(k.rows_in_table)) << k.cls;
  }
  // The long texts come whole, the point whose matrix and regulation are gone as stored.
  auto source = RowsWith(Records(*c, kProposals), "CODIGO", 2);
  ASSERT_EQ(source.size(), 1u);
  EXPECT_EQ(Parse(source[0])["OBS"].GetString(), LongText(500, "Obs "));
  EXPECT_EQ(Parse(source[0])["MOTIVO_SOLICITA"].GetString(), LongText(500, "Motivo "));
  // RowsWith sorts by key, so points[1] is point 3.
  auto points = RowsWith(Records(*c, kPoints), "COD_PROPOSTA_COMERCIAL", 2);
  ASSERT_EQ(points.size(), 3u);
  // The exact record: members in table column order, nulls kept, and decimals as strings with two
  // digits.
  EXPECT_EQ(
      points[1],
      "{\"CODIGO\":3,\"COD_PROPOSTA_COMERCIAL\":2,\"LOCAL_COLETA\":\"Entrada\",\"COD_MATRIZ\":99,"
      "\"COD_PORTARIA\":null,\"COD_IDENTIFICADOR\":null,\"ADD_PARAMETRO\":\"NS\","
      "\"ID_FRASCO\":2,\"VLR_UNITARIO\":\"0.01\",\"VLR_TOTAL\":\"0.02\"}");
}

// The key is the database's even when a client sends one.
TEST_F(ProposalSaveAsTest, NewRowsGetTheirKeyFromTheDatabase) {
  // Each insert sends CODIGO 40, yet gets the next key. The cases run in order: proposal 3 is
  // created first, point 5 is created under proposal 3, and the parameter is created under point
  // 5.
  SeedSource();
  struct Case {
    const char* cls;
    std::string values;
    std::string check;
    Lines rows;
  } cases[] = {
      {kProposals,
       "{\"CODIGO\":40,\"N_PROPOSTA\":\"P-2\",\"COD_CLIENTE\":1}",
       "select CODIGO from proposta_comercial where N_PROPOSTA = 'P-2'",
       {"3"}},
      {kPoints,
       "{\"CODIGO\":40,\"COD_PROPOSTA_COMERCIAL\":3,\"LOCAL_COLETA\":\"Novo\"}",
       "select CODIGO from proposta_ponto_coleta where COD_PROPOSTA_COMERCIAL = 3",
       {"5"}},
      {kParams,
       "{\"CODIGO\":40,\"COD_PROPOSTA_PONTO_COLETA\":5,\"COD_PROPOSTA_COMERCIAL\":3}",
       "select CODIGO from proposta_parametro where COD_PROPOSTA_COMERCIAL = 3",
       {"6"}},
      {kNotes,
       "{\"CODIGO\":40,\"COD_PROPOSTA\":3,\"COD_CONSIDERACAO\":\"C1\"}",
       "select CODIGO from proposta_consideracao where COD_PROPOSTA = 3",
       {"4"}},
  };
  auto c = Connect();
  for (const Case& k : cases) {
    auto r = Apply(*c, k.cls, "[" + Insert(k.values) + "]");
    EXPECT_EQ(r["ErrorCount"].GetInt(), 0) << k.cls << " " << JsonText(r);
    EXPECT_EQ(db.Lines(k.check), k.rows) << k.cls;
  }
}

// What a client does to save proposal 2 as a new one: every row through the save-as set, the
// new keys left to the database and read back to tie the rows that refer to them.
TEST_F(ProposalSaveAsTest, AProposalIsCopiedWithItsPointsParametersAndConsiderations) {
  SeedSource();
  // rdb$database has one row, so this yields a single line
  // "proposals/points/parameters/considerations".
  auto counts = [&] {
    return db.Lines(
        "select (select count(*) from proposta_comercial) || '/' || (select count(*) from "
        "proposta_ponto_coleta) || '/' || (select count(*) from proposta_parametro) || '/' || "
        "(select count(*) from proposta_consideracao) from rdb$database");
  };
  // The seed holds 2 proposals, 4 points, 5 parameters and 3 considerations.
  ASSERT_EQ(counts(), Lines{"2/4/5/3"});
  // What a proposal holds, without keys: its row, its points, its parameters (each naming its
  // point by location, and 0 when that point is of the same proposal), its considerations.
  auto content = [&](int proposal) {
    // Lines of the proposal row, then its points, then its parameters, then its considerations,
    // each list in key order.
    const std::string key = std::to_string(proposal);
    Lines all = db.Lines(
        "select N_PROPOSTA || '|' || DATA || '|' || COD_CLIENTE || '|' || DIST_LABORATORIO || '|' "
        "|| MOTIVO_SOLICITA || '|' || QTD_PONTO || '|' || OBS || '|' || VLOR_PROPOSTA "
        "from proposta_comercial where CODIGO = " +
        key);
    // coalesce makes null columns print as -1 or '-' rather than blanking the whole line.
    const std::string points =
        "select LOCAL_COLETA || '|' || COD_MATRIZ || '|' || coalesce(COD_PORTARIA, -1) || '|' || "
        "coalesce(COD_IDENTIFICADOR, '-') || '|' || coalesce(ADD_PARAMETRO, '-') || '|' || "
        "coalesce(ID_FRASCO, -1) || '|' || coalesce(cast(VLR_UNITARIO as varchar(30)), '-') || "
        "'|' || coalesce(cast(VLR_TOTAL as varchar(30)), '-') from proposta_ponto_coleta "
        "where COD_PROPOSTA_COMERCIAL = " +
        key + " order by CODIGO";
    // The key difference is 0 when a parameter's point belongs to the same proposal. The catalogue
    // is not joined, so the parameter naming 99 still counts.
    const std::string parameters =
        "select c.LOCAL_COLETA || '|' || (c.COD_PROPOSTA_COMERCIAL - p.COD_PROPOSTA_COMERCIAL) || "
        "'|' || p.COD_PARAMETRO || '|' || coalesce(p.COD_IDENTIFICADOR, '-') "
        "from proposta_parametro p "
        "left join proposta_ponto_coleta c on c.CODIGO = p.COD_PROPOSTA_PONTO_COLETA "
        "where p.COD_PROPOSTA_COMERCIAL = " +
        key + " order by p.CODIGO";
    const std::string considerations =
        "select COD_CONSIDERACAO from proposta_consideracao where COD_PROPOSTA = " + key +
        " order by CODIGO";
    for (const std::string& line : db.Lines(points)) all.push_back("point " + line);
    for (const std::string& line : db.Lines(parameters)) all.push_back("parameter " + line);
    for (const std::string& line : db.Lines(considerations)) all.push_back("consideration " + line);
    return all;
  };
  // 1 proposal line, 3 points, 4 parameters and 2 considerations: 10 lines.
  Lines source = content(2);
  ASSERT_EQ(source.size(), 1u + 3 + 4 + 2);
  // Index 4 is the first parameter line, after the proposal line and the three point lines: point
  // 2's location, 0, parameter 1, A1.
  EXPECT_EQ(source[4], "parameter " + LongText(500, "Saída ") + "|0|1|A1");

  auto c = Connect();
  // Sends one batch and expects no row of it to fail.
  auto apply = [&](const char* cls, const std::string& rows) {
    auto r = Apply(*c, cls, "[" + rows + "]");
    EXPECT_EQ(r["ErrorCount"].GetInt(), 0) << cls << " " << JsonText(r);
  };

  // 1. The proposal.
  auto proposals = RowsWith(Records(*c, kProposals), "CODIGO", 2);
  ASSERT_EQ(proposals.size(), 1u);
  // Only the proposal number changes; the key is dropped by CopyOf.
  apply(kProposals, Insert(CopyOf(proposals[0], {{"N_PROPOSTA", "\"P-1 (cópia)\""}})));
  int copy = 0;
  // The copy is found by its new number, since its key is set by the database.
  for (const std::string& r : Records(*c, kProposals))
    if (Parse(r)["N_PROPOSTA"] == "P-1 (cópia)") copy = Parse(r)["CODIGO"].GetInt();
  // The next proposal key after the seed's two.
  ASSERT_EQ(copy, 3) << "the database's next key";

  // 2. Its points, in key order, so that their new keys come in the same order.
  const std::string to_copy = std::to_string(copy);
  // The points are read in key order (2, 3, 4) and inserted in that order within one batch.
  auto points = RowsWith(Records(*c, kPoints), "COD_PROPOSTA_COMERCIAL", 2);
  ASSERT_EQ(points.size(), 3u);
  std::string rows;
  for (const std::string& p : points)
    rows += (rows.empty() ? "" : ",") + Insert(CopyOf(p, {{"COD_PROPOSTA_COMERCIAL", to_copy}}));
  apply(kPoints, rows);
  auto new_points = RowsWith(Records(*c, kPoints), "COD_PROPOSTA_COMERCIAL", copy);
  ASSERT_EQ(new_points.size(), points.size());
  // Pairs by position: both lists are sorted by key, and new keys follow insertion order.
  std::map<int, int> point_of;
  for (size_t i = 0; i < points.size(); ++i)
    point_of[Parse(points[i])["CODIGO"].GetInt()] = Parse(new_points[i])["CODIGO"].GetInt();
  // Old point 2 maps to 5, 3 to 6, and 4 to 7.
  EXPECT_EQ(point_of, (std::map<int, int>{{2, 5}, {3, 6}, {4, 7}}));

  // 3. Its parameters, tied to the new points.
  rows.clear();
  // at() throws for a point outside the map. Every source parameter names point 2, 3 or 4.
  for (const std::string& p : RowsWith(Records(*c, kParams), "COD_PROPOSTA_COMERCIAL", 2)) {
    int point = Parse(p)["COD_PROPOSTA_PONTO_COLETA"].GetInt();
    rows += (rows.empty() ? "" : ",") +
            Insert(CopyOf(p, {{"COD_PROPOSTA_PONTO_COLETA", std::to_string(point_of.at(point))},
                              {"COD_PROPOSTA_COMERCIAL", to_copy}}));
  }
  apply(kParams, rows);

  // 4. Its considerations.
  rows.clear();
  // Considerations refer to no point, so only their proposal key changes.
  for (const std::string& n : RowsWith(Records(*c, kNotes), "COD_PROPOSTA", 2))
    rows += (rows.empty() ? "" : ",") + Insert(CopyOf(n, {{"COD_PROPOSTA", to_copy}}));
  apply(kNotes, rows);

  // The copy holds what the source holds, under new keys; nothing else changed.
  Lines copied = content(copy);
  ASSERT_FALSE(copied.empty());
  // In UTF-8, "P-1 (cópia)|" is 13 bytes, because "ó" takes two.
  EXPECT_EQ(copied[0].substr(0, 13), "P-1 (cópia)|");
  // Putting the source number back lets the whole content be compared line for line.
  copied[0] = "P-1" + copied[0].substr(copied[0].find('|'));
  EXPECT_EQ(copied, source);
  // The source proposal is unchanged.
  EXPECT_EQ(content(2), source);
  // One proposal, 3 points, 4 parameters and 2 considerations were added.
  EXPECT_EQ(counts(), Lines{"3/7/9/5"});
  // The copied parameters get keys 6 to 9 and the copied considerations keys 4 and 5, each
  // continuing its table's keys.
  EXPECT_EQ(db.Lines("select min(CODIGO) from proposta_parametro where COD_PROPOSTA_COMERCIAL = " +
                     to_copy),
            Lines{"6"});
  EXPECT_EQ(
      db.Lines("select min(CODIGO) from proposta_consideracao where COD_PROPOSTA = " + to_copy),
      Lines{"4"});
}

}  // namespace
}  // namespace proposals_test
