// The proposal master: its search, what its change sets write, long texts and money.
#include "tests/proposals/ProposalFixture.h"

namespace proposals_test {
namespace {

// Served by DS_ProviderProposta, the class name after its first nine characters.
const char* const kMaster = "TProviderProposta";

// The five search parameters, named in mixed case as clients may; nullptr sends null.
std::string Search(const char* consulta, const char* cnpj, const char* numero,
                   const char* from = "2024-03-01", const char* to = "2024-03-31") {
  // nullptr becomes the JSON literal null rather than a quoted string, so a parameter can be sent
  // as null.
  auto v = [](const char* s) { return s ? Quote(s) : std::string("null"); };
  // Parameters go out in this order, each name in a different case: Consulta is the client-name
  // pattern, then the two dates, the tax-number pattern and the proposal-number pattern. The
  // default range is March 2024, first and last day included.
  return "[" + P("Consulta", v(consulta)) + "," + P("DATAINICIAL", v(from)) + "," +
         P("datafinal", v(to)) + "," + P("CNPJ", v(cnpj)) + "," + P("NUMERO", v(numero)) + "]";
}

using ProposalMasterTest = ProposalTest;

TEST_F(ProposalMasterTest, SearchMatchesAnyPatternWithinTheDatesAndSortsByDateThenNumber) {
  // Builds the insert of a bare proposal; the row's key follows insert order.
  auto proposal = [](const char* number, const char* date, int client) {
    return std::string("insert into proposta_comercial (N_PROPOSTA, DATA, COD_CLIENTE) values ('") +
           number + "', '" + date + "', " + std::to_string(client) + ")";
  };
  // Proposals get keys 1 to 9 in this order, P-9 being 1. The dates sit on the edges of the
  // default range: P-2 on its first day, P-3 on its last, P-4 the day before and P-5 the day
  // after; P-0 carries the date both stored parameters hold, and p-7 is the only number in lower
  // case.
  db.Run({
      "insert into cad_clientes (RAZAO_SOCIAL, CNPJ, ENDERECO, NUMERO, CIDADE, UF, BAIRRO, CEP, "
      "COMPLEMENTO, CELULAR, EMAIL, COD_INTERNO, CONTATO, TELEFONE, NOME_DO_CLIENTE) values "
      "('ÁGUAS CLARAS LTDA', 'AB.123.456/0001-XY', 'Rua das Flores', '77', 'Itajaí', 'SC', "
      "'Centro', '88300-000', 'Sala 2', '47 99999-0000', 'contato@aguas.example', 'CLI-1', 'Ana', "
      "'47 3333-0000', 'Águas Claras')",
      "insert into cad_clientes (RAZAO_SOCIAL, CNPJ, NUMERO) values "
      "('Bela Vista Saneamento', '11.222.333/0001-44', '5')",
      "insert into proposta_comercial (N_PROPOSTA, DATA, COD_CLIENTE, DIST_LABORATORIO, "
      "MOTIVO_SOLICITA, QTD_PONTO, OBS, VLOR_PROPOSTA) values "
      "('P-9', '2024-03-10', 1, '12 km', 'Monitoramento', 3, 'Urgente', 1500.00)",
      proposal("P-10", "2024-03-10", 1),
      proposal("P-2", "2024-03-01", 2),
      proposal("P-3", "2024-03-31", 2),
      proposal("P-4", "2024-02-29", 1),
      proposal("P-5", "2024-04-01", 1),
      proposal("P-6", "2024-03-15", 99),  // a client code that names no client
      proposal("P-0", "1899-12-30", 2),
      proposal("p-7", "2024-03-20", 2),
  });
  // Each case is a parameter list and the N_PROPOSTA values expected, in the order read. On equal
  // dates the number decides as text: P-10 comes before P-9 on 2024-03-10.
  struct Case {
    const char* what;
    std::string params;
    Lines numbers;
  } cases[] = {
      {"stored values: no pattern, both dates 1899-12-30", "[]", {}},
      {"stored dates stay when only a pattern is given",
       "[" + P("CONSULTA", "\"%\"") + "]",
       {"P-0"}},
      {"no pattern at all", Search(nullptr, nullptr, nullptr), {}},
      {"name pattern in lower case finds the upper-case name, accents folded too",
       Search("águas c%", nullptr, nullptr),
       {"P-10", "P-9"}},
      {"every client with a row, first and last day included",
       Search("%", nullptr, nullptr),
       {"P-2", "P-10", "P-9", "p-7", "P-3"}},
      {"a one-day range", Search("%", nullptr, nullptr, "2024-03-01", "2024-03-01"), {"P-2"}},
      {"a null first day", Search("%", "%", "%", nullptr, "2024-03-31"), {}},
      {"a null last day", Search("%", "%", "%", "2024-03-01", nullptr), {}},
      {"tax-number pattern as stored", Search(nullptr, "AB.%", nullptr), {"P-10", "P-9"}},
      {"tax-number pattern is not upper-cased", Search(nullptr, "ab.%", nullptr), {}},
      {"number pattern as stored", Search(nullptr, nullptr, "P-%"), {"P-2", "P-10", "P-9", "P-3"}},
      {"number pattern is not upper-cased", Search(nullptr, nullptr, "p-%"), {"p-7"}},
      {"any of the alternatives", Search("bela%", nullptr, "P-9"), {"P-2", "P-9", "p-7", "P-3"}},
      {"all three match but the date is outside",
       Search("ÁGUAS%", "AB.%", "P-4", "2024-03-11", "2024-03-31"),
       {}},
      {"the day after the range", Search(nullptr, nullptr, "P-5", "2024-03-01", "2024-03-31"), {}},
      {"the day before the range", Search(nullptr, nullptr, "P-4", "2024-03-01", "2024-03-31"), {}},
      {"a proposal without its client row is never listed", Search(nullptr, nullptr, "P-6"), {}},
  };
  auto c = Connect();
  // Only the "[]" and CONSULTA-only lists lack NUMERO, since Search always sends it; those two get
  // a new session so what they read depends on the stored values and not on anything an earlier
  // search sent through c.
  for (const Case& k : cases) {
    // A session of its own for the reads that rely on the stored values.
    auto fresh = k.params.find("NUMERO") == std::string::npos ? Connect() : nullptr;
    EXPECT_EQ(Column(fresh ? *fresh : *c, kMaster, "N_PROPOSTA", k.params), k.numbers) << k.what;
  }

  // The explicit select list: the proposal's columns, then its client's, the field NUMERO being
  // the client's street number (the parameter NUMERO is the proposal-number pattern).
  auto rows = Read(*c, kMaster, Search(nullptr, nullptr, "P-9"));
  // Looked up by the number pattern P-9 alone: one row, key 1.
  ASSERT_EQ(rows.size(), 1u);
  // Proposal columns from CODIGO to VLOR_PROPOSTA, then the client's from RAZAO_SOCIAL to
  // TELEFONE; 77 is the client's NUMERO. NOME_DO_CLIENTE, though stored, is not in the list.
  EXPECT_EQ(Piped(rows[0]),
            "1|P-9|2024-03-10|1|12 km|Monitoramento|3|Urgente|1500.00|ÁGUAS CLARAS LTDA"
            "|AB.123.456/0001-XY|Rua das Flores|77|Itajaí|SC|Centro|88300-000|Sala 2"
            "|47 99999-0000|contato@aguas.example|CLI-1|Ana|47 3333-0000");
}

TEST_F(ProposalMasterTest, ChangesReachOnlyTheProposalColumnsAndTheKeyComesFromTheDatabase) {
  db.Run(
      {"insert into cad_clientes (RAZAO_SOCIAL, CNPJ, CIDADE) values ('AGUAS CLARAS LTDA', '11', "
       "'Itajaí')",
       "insert into cad_clientes (RAZAO_SOCIAL, CNPJ) values ('Bela Vista Saneamento', '22')",
       "insert into proposta_comercial (N_PROPOSTA, DATA, COD_CLIENTE, OBS, VLOR_PROPOSTA) "
       "values ('P-1', '2024-03-10', 1, 'Primeira', 10.00)"});
  // A client-name pattern of % with the default range finds every proposal here, all dated inside
  // March 2024.
  const std::string all = Search("%", nullptr, nullptr);
  // What the client table must hold after the rename below, whatever the applies send; a null
  // CIDADE reads as <null> through the coalesce.
  const Lines clients_now = {"1|AGUAS CLARAS SA|99|Itajaí", "2|Bela Vista Saneamento|22|<null>"};
  const std::string clients =
      "select CODIGO || '|' || RAZAO_SOCIAL || '|' || CNPJ || '|' || "
      "coalesce(CIDADE, '<null>') from cad_clientes order by CODIGO";
  auto c = Connect();
  // Read before the rename, so Old carries the client's former name and tax number.
  auto read = Records(*c, kMaster, all);
  ASSERT_EQ(read.size(), 1u);
  // The client is renamed after the read: its fields are no condition for finding the row.
  db.Run("update cad_clientes set RAZAO_SOCIAL = 'AGUAS CLARAS SA', CNPJ = '99' where CODIGO = 1");

  // The changes mix proposal columns with client fields and a new key: only OBS and COD_CLIENTE
  // are written, the row keeps CODIGO 1 and the client rows stay as renamed.
  auto r = Apply(*c, kMaster,
                 "[" +
                     Modify(read[0],
                            "{\"OBS\":\"Revisada\",\"RAZAO_SOCIAL\":\"Outra\",\"CNPJ\":\"00\","
                            "\"CIDADE\":\"Blumenau\",\"COD_CLIENTE\":2,\"CODIGO\":77}") +
                     "]");
  EXPECT_EQ(r["ErrorCount"].GetInt(), 0) << JsonText(r);
  EXPECT_EQ(db.Lines("select CODIGO || '|' || OBS || '|' || COD_CLIENTE from proposta_comercial"),
            (Lines{"1|Revisada|2"}));
  EXPECT_EQ(db.Lines(clients), clients_now);
  // The proposal moved to the other client.
  EXPECT_EQ(Column(*c, kMaster, "RAZAO_SOCIAL", all), (Lines{"Bela Vista Saneamento"}));

  // A key sent with a new row is not written: the database gives the next one.
  r = Apply(*c, kMaster,
            "[" +
                Insert("{\"CODIGO\":50,\"N_PROPOSTA\":\"P-2\",\"DATA\":\"2024-03-11\","
                       "\"COD_CLIENTE\":1,\"RAZAO_SOCIAL\":\"Nova\",\"EMAIL\":\"x@y\"}") +
                "," + Insert("{\"N_PROPOSTA\":\"P-3\",\"DATA\":\"2024-03-12\",\"COD_CLIENTE\":1}") +
                "]");
  // The first insert sends key 50 and client fields; it gets key 2 and the second gets 3, and
  // neither writes the client table.
  EXPECT_EQ(r["ErrorCount"].GetInt(), 0) << JsonText(r);
  EXPECT_EQ(db.Lines("select CODIGO || '|' || N_PROPOSTA || '|' || COD_CLIENTE from "
                     "proposta_comercial order by CODIGO"),
            (Lines{"1|P-1|2", "2|P-2|1", "3|P-3|1"}));
  EXPECT_EQ(db.Lines(clients), clients_now);

  // A deletion is located by the proposal's own columns, whatever the client fields say.
  auto again = Records(*c, kMaster, all);
  // All three rows come back by date, so again[1] is P-2 (2024-03-11); the tax number changes
  // after this read and the delete still finds the row.
  ASSERT_EQ(again.size(), 3u);
  db.Run("update cad_clientes set CNPJ = '98' where CODIGO = 1");
  r = Apply(*c, kMaster, "[" + Delete(again[1]) + "]");
  EXPECT_EQ(r["ErrorCount"].GetInt(), 0) << JsonText(r);
  EXPECT_EQ(db.Lines("select N_PROPOSTA from proposta_comercial order by CODIGO"),
            (Lines{"P-1", "P-3"}));
}

// The master, the print header and the items are narrower than the columns they show.
TEST_F(ProposalMasterTest, ALongerStoredTextIsDeliveredWholeAndTheRowStaysChangeable) {
  // LongText counts characters, not bytes: "Motivo " is seven, so 493 pieces follow to reach 500,
  // the accented ones among them.
  const std::string motivo = LongText(500, "Motivo "), obs = LongText(500, "Obs "),
                    local = LongText(500, "Local "), matriz = LongText(500, "Matriz "),
                    nome = LongText(500, "Parametro "), metodo = LongText(500, "Metodo ");
  db.Run(
      {"insert into cad_clientes (RAZAO_SOCIAL) values ('AGUAS CLARAS LTDA')",
       "insert into proposta_comercial (N_PROPOSTA, DATA, COD_CLIENTE, MOTIVO_SOLICITA, OBS, "
       "QTD_PONTO) values ('P-1', '2024-03-10', 1, '" +
           motivo + "', '" + obs + "', 1)",
       "insert into cad_matriz (DESCRICAO) values ('" + matriz + "')",
       "insert into portaria (DESCRICAO) values ('CONAMA 357')",
       "insert into proposta_ponto_coleta (COD_PROPOSTA_COMERCIAL, LOCAL_COLETA, COD_MATRIZ, "
       "COD_PORTARIA, ID_FRASCO) values (1, '" +
           local + "', 1, 1, 1)",
       "insert into parametros (PARAMETRO, METODOLOGIA) values ('" + nome + "', '" + metodo + "')",
       "insert into proposta_parametro (COD_PROPOSTA_PONTO_COLETA, COD_PARAMETRO, "
       "COD_PROPOSTA_COMERCIAL) values (1, 1, 1)"});
  const std::string search = Search("%", nullptr, nullptr);
  // expected refers to the locals above, which outlive the array.
  struct Case {
    const char* cls;
    std::string params;
    const char* field;
    const std::string& expected;
  } cases[] = {
      {kMaster, search, "MOTIVO_SOLICITA", motivo},
      {kMaster, search, "OBS", obs},
      {"TProviderImprimeProposta", Key(1), "MOTIVO_SOLICITA", motivo},
      {"TProviderImprimeProposta", Key(1), "OBS", obs},
      {"TProviderPropostaPontoColeta", "[]", "LOCAL_COLETA", local},
      {"TProviderPropostaParametros", "[]", "PARAMETRO", nome},
      {"TProviderPropostaParametros", "[]", "METODOLOGIA", metodo},
      {"TProviderImprimePropostaParametro", Key(1), "PARAMETRO", nome},
      {"TProviderImprimePropostaParametro", Key(1), "METODOLOGIA", metodo},
      {"TProviderImprimePropostaParametro", Key(1), "LOCAL_COLETA", local},
      {"TProviderImprimePropostaParametro", Key(1), "PONTO", local},
      {"TProviderImprimePropostaParametro", Key(1), "MATRIZ", matriz},
  };
  auto c = Connect();
  // Each class and field read must give one row holding the stored text whole: 500 characters and
  // equal to what was inserted; the print parameter set shows the point's text under both
  // LOCAL_COLETA and PONTO.
  for (const Case& k : cases) {
    Lines got = Column(*c, k.cls, k.field, k.params);
    ASSERT_EQ(got.size(), 1u) << k.cls << " " << k.field;
    EXPECT_EQ(Chars(got[0]), 500u) << k.cls << " " << k.field;
    EXPECT_EQ(got[0], k.expected) << k.cls << " " << k.field;
  }

  // The whole value read is the old value that finds the row again.
  struct Change {
    const char* cls;
    std::string params, changes, check;
    Lines expected;
  } changes[] = {
      {kMaster,
       search,
       "{\"QTD_PONTO\":4}",
       "select QTD_PONTO || '|' || char_length(MOTIVO_SOLICITA) || '|' || char_length(OBS) "
       "from proposta_comercial",
       {"4|500|500"}},
      {"TProviderPropostaPontoColeta",
       "[]",
       "{\"ID_FRASCO\":7}",
       "select ID_FRASCO || '|' || char_length(LOCAL_COLETA) from proposta_ponto_coleta",
       {"7|500"}},
      {"TProviderPropostaParametros",
       "[]",
       "{\"COD_IDENTIFICADOR\":\"X1\"}",
       "select COD_IDENTIFICADOR from proposta_parametro",
       {"X1"}},
      // A value longer than the master's width is written whole: the column holds it.
      {kMaster,
       search,
       "{\"MOTIVO_SOLICITA\":" + Quote(LongText(300, "Novo ")) + "}",
       "select char_length(MOTIVO_SOLICITA) || '|' || substring(MOTIVO_SOLICITA from 1 for 6) "
       "from proposta_comercial",
       {"300|Novo a"}},
  };
  // Each change re-reads its row first, so the fourth case's Old already has QTD_PONTO 4 from the
  // first; the modify must find the row by the whole 500-character values and leave them at that
  // length.
  for (const Change& k : changes) {
    auto old = Records(*c, k.cls, k.params);
    ASSERT_EQ(old.size(), 1u) << k.cls;
    auto r = Apply(*c, k.cls, "[" + Modify(old[0], k.changes) + "]");
    EXPECT_EQ(r["ErrorCount"].GetInt(), 0) << k.cls << " " << JsonText(r);
    // The message shows at most the first 40 characters of the changes, enough to tell the cases
    // apart; the last case expects "Novo a" because LongText(300, "Novo ") continues with its
    // first piece, "a".
    EXPECT_EQ(db.Lines(k.check), k.expected) << k.cls << " " << k.changes.substr(0, 40);
  }
}

// Money crosses the wire as text with its two decimals, never through a binary fraction.
TEST_F(ProposalMasterTest, MoneyTravelsAsExactDecimalsBothWays) {
  // Client, matrix and regulation all get key 1, which every insert below names.
  db.Run({"insert into cad_clientes (RAZAO_SOCIAL) values ('AGUAS CLARAS LTDA')",
          "insert into cad_matriz (DESCRICAO) values ('Água bruta')",
          "insert into portaria (DESCRICAO) values ('CONAMA 357')"});
  struct Value {
    std::string sent;  // JSON as the client sends it
    std::string read;
  } values[] = {
      {"\"9999999999999999.99\"", "9999999999999999.99"},
      {"\"-9999999999999999.99\"", "-9999999999999999.99"},
      {"\"0.01\"", "0.01"},
      {"\"1234.5\"", "1234.50"},
      {"\"7\"", "7.00"},
      {"12.5", "12.50"},  // a JSON number is taken as well
      {"\"-0.10\"", "-0.10"},
      {"\"0.00\"", "0.00"},
  };
  // Two change sets, one insert per value in each: proposals M0 to M7 for client 1, and points of
  // proposal 1 with the value as both unit price and total.
  std::string proposals = "[", points = "[";
  Lines expected;
  // The value is read back with two decimals whatever was sent: "1234.5" gives 1234.50, "7" gives
  // 7.00 and the JSON number 12.5 gives 12.50.
  for (size_t i = 0; i < std::size(values); ++i) {
    const Value& v = values[i];
    proposals +=
        (i ? "," : "") +
        Insert("{\"N_PROPOSTA\":\"M" + std::to_string(i) +
               "\",\"DATA\":\"2024-03-10\",\"COD_CLIENTE\":1,\"VLOR_PROPOSTA\":" + v.sent + "}");
    points +=
        (i ? "," : "") + Insert(
                             "{\"COD_PROPOSTA_COMERCIAL\":1,\"COD_MATRIZ\":1,\"COD_PORTARIA\":1,"
                             "\"VLR_UNITARIO\":" +
                             v.sent + ",\"VLR_TOTAL\":" + v.sent + "}");
    expected.push_back(v.read);
  }
  auto c = Connect();
  auto r = Apply(*c, kMaster, proposals + "]");
  ASSERT_EQ(r["ErrorCount"].GetInt(), 0) << JsonText(r);
  r = Apply(*c, "TProviderPropostaPontoColeta", points + "]");
  ASSERT_EQ(r["ErrorCount"].GetInt(), 0) << JsonText(r);

  const std::string search = Search("%", nullptr, nullptr);
  // The database's own text of each amount, in key order, which is insert order.
  EXPECT_EQ(
      db.Lines("select cast(VLOR_PROPOSTA as varchar(30)) from proposta_comercial order by CODIGO"),
      expected);
  Lines pairs;
  for (const std::string& e : expected) pairs.push_back(e + "|" + e);
  EXPECT_EQ(db.Lines("select cast(VLR_UNITARIO as varchar(30)) || '|' || cast(VLR_TOTAL as "
                     "varchar(30)) from proposta_ponto_coleta order by CODIGO"),
            pairs);
  EXPECT_EQ(Column(*c, kMaster, "VLOR_PROPOSTA", search), expected);
  // The print set for key 1 holds only M0, the first proposal inserted, so its amount is
  // expected[0].
  EXPECT_EQ(Column(*c, "TProviderImprimeProposta", "VLOR_PROPOSTA", Key(1)), Lines{expected[0]});
  for (const char* field : {"VLR_UNITARIO", "VLR_TOTAL"}) {
    EXPECT_EQ(Column(*c, "TProviderPropostaPontoColeta", field), expected) << field;
    // The SalvarComo providers are read with no parameters and list every row.
    EXPECT_EQ(Column(*c, "TProviderSalvarComoPropostaPontoColeta", field), expected) << field;
  }
  EXPECT_EQ(Column(*c, "TProviderSalvarComoProposta", "VLOR_PROPOSTA"), expected);

  // The exact amounts read back find their rows again.
  for (const char* cls : {kMaster, "TProviderPropostaPontoColeta"}) {
    // Each row read becomes the Old of a modify setting QTD_PONTO or ID_FRASCO to 1; the counts
    // below then confirm that all eight were found by their amounts.
    std::string rows = "[";
    auto read = Records(*c, cls, std::string(cls) == kMaster ? search : "[]");
    ASSERT_EQ(read.size(), expected.size()) << cls;
    for (size_t i = 0; i < read.size(); ++i)
      rows += (i ? "," : "") + Modify(read[i], std::string(cls) == kMaster ? "{\"QTD_PONTO\":1}"
                                                                           : "{\"ID_FRASCO\":1}");
    r = Apply(*c, cls, rows + "]");
    EXPECT_EQ(r["ErrorCount"].GetInt(), 0) << cls << " " << JsonText(r);
  }
  // Eight, one per value sent.
  const Lines all = {std::to_string(std::size(values))};
  EXPECT_EQ(db.Lines("select count(*) from proposta_comercial where QTD_PONTO = 1"), all);
  EXPECT_EQ(db.Lines("select count(*) from proposta_ponto_coleta where ID_FRASCO = 1"), all);
}

}  // namespace
}  // namespace proposals_test
