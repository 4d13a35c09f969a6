// The print set: four datasets of one request, each selected by COD_SOLICITACAO.
#include <algorithm>

#include "tests/requests/RequestsFixture.h"

using namespace requests_testing;

namespace {

// Each name is a provider class that takes the single COD_SOLICITACAO parameter that Of builds,
// and each check reads through one of them.
const std::string kRequest = "TProviderImprimeSolicitacao";
const std::string kAnalyses = "TProviderImprimeSolicitacaoAnalise";
const std::string kParameters = "TProviderImprimeSolicitacaoParametro";
const std::string kPoints = "TProviderImprimeSolicitacaoPontoColeta";

// Builds the parameter list for one read. The cases also pass Null() as the code, to show that a
// null request code selects no rows.
std::vector<P> Of(const std::string& cod) { return {{"COD_SOLICITACAO", cod}}; }

class RequestPrintTest : public RequestsTest {
 protected:
  // Request 1 is printed; request 2's client is missing; request 3 lends a point.
  void SeedRequests() {
    // The client gets key 1 and the requests get keys 1 to 3 in insert order, as the expected
    // CODIGO values assume. Request 1 carries a 300-character OBS, a sixteen-digit VALOR_TOTAL
    // with cents and proposal 40. Request 2 points at client 99, which does not exist. Request 3
    // leaves its proposal and total null.
    db.Run({
        "insert into cad_clientes (COD_INTERNO, NOME_DO_CLIENTE, RAZAO_SOCIAL, CNPJ, CPF, "
        "ENDERECO, NUMERO, CIDADE, UF, BAIRRO, CEP, COMPLEMENTO, CELULAR, EMAIL, CONTATO, "
        "TELEFONE) values ('C-01', 'Lagoa Azul', 'LAGOA AZUL SANEAMENTO LTDA', "
        "'11.111.111/0001-11', '123.456.789-00', 'Rua das Flores', '120', 'Itajaí', 'SC', "
        "'Centro', '88300-000', 'Sala 2', '47999990000', 'lab@lagoa.example', 'Marta', "
        "'4733330000')",
        "insert into solicitacao_ensaio (\"DATA\", SOLICIT_CLIENTE, NUMERO_SOLICIT, OBS, STATUS, "
        "VALOR_TOTAL, COD_PROPOSTA_COMERCIAL) values ('2024-03-01', 1, 'SOL-1', "
        "rpad('', 300, 'o'), 'AB', 12345678901234.56, 40)",
        "insert into solicitacao_ensaio (\"DATA\", SOLICIT_CLIENTE, NUMERO_SOLICIT, STATUS) "
        "values ('2024-03-02', 99, 'SOL-2', 'AB')",
        "insert into solicitacao_ensaio (\"DATA\", SOLICIT_CLIENTE, NUMERO_SOLICIT, STATUS) "
        "values ('2024-03-03', 1, 'SOL-3', 'AB')",
    });
  }
  void SeedItems() {
    // Keys follow insert order, and the parameters test's CODIGO values rely on this. Matrix and
    // regulation get 1, and parameters get 1 Ferro, 2 Cor and 3 Turbidez. Points are 1 to 5 and
    // parameter rows 1 to 9. Point 2 has no matrix or regulation. Point 3 names matrix 9 and point
    // 5 names regulation 9, and neither exists. Every test calls SeedRequests first.
    db.Run({
        "insert into cad_matriz (DESCRICAO) values ('Água bruta')",
        "insert into portaria (DESCRICAO) values ('Portaria 888')",
        "insert into parametros (PARAMETRO, METODOLOGIA, UNIDADE, CUSTO) values "
        "('Ferro', 'SMWW 3111', 'mg/L', 45.00)",
        "insert into parametros (PARAMETRO, METODOLOGIA, UNIDADE, CUSTO) values "
        "('Cor', 'SMWW 2120', 'uH', 12345678901234.56)",
        "insert into parametros (PARAMETRO, METODOLOGIA, UNIDADE, CUSTO) values "
        "('Turbidez', 'SMWW 2130', 'NTU', 20.00)",
        // points: request, location, matrix, regulation, bottle
        "insert into solicitacao_ponto_coleta (COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, "
        "COD_PORTARIA, ID_FRASCO, ID_AMOSTRA, VALOR_AMOSTRA, COD_IDENTIFICADOR, ADD_PARAMETRO) "
        "values (1, 'Rio', 1, 1, 2, 'A-1', 10.00, 'P1', 'S')",  // 1
        "insert into solicitacao_ponto_coleta (COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, "
        "COD_PORTARIA, ID_FRASCO) values (1, 'Rio', null, null, 1)",  // 2
        "insert into solicitacao_ponto_coleta (COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, "
        "COD_PORTARIA, ID_FRASCO) values (1, 'Açude', 9, 1, 5)",  // 3
        "insert into solicitacao_ponto_coleta (COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, "
        "COD_PORTARIA, ID_FRASCO) values (3, 'Lago', 1, 1, 7)",  // 4
        "insert into solicitacao_ponto_coleta (COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, "
        "COD_PORTARIA, ID_FRASCO) values (2, 'Poço', 1, 9, 1)",  // 5
        // parameters: point, request, parameter
        "insert into solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, "
        "COD_PARAMETRO, COD_IDENTIFICADOR) values (1, 1, 1, 'X1')",
        "insert into solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, "
        "COD_PARAMETRO) values (1, 1, 2)",
        "insert into solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, "
        "COD_PARAMETRO) values (2, 1, 3)",
        "insert into solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, "
        "COD_PARAMETRO) values (1, 1, 99)",  // no such parameter
        "insert into solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, "
        "COD_PARAMETRO) values (99, 1, 1)",  // no such point
        "insert into solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, "
        "COD_PARAMETRO) values (4, 1, 2)",  // request 3's point
        "insert into solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, "
        "COD_PARAMETRO) values (1, 3, 1)",  // request 1's point, request 3's row
        "insert into solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, "
        "COD_PARAMETRO) values (3, 1, 1)",
        "insert into solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, "
        "COD_PARAMETRO) values (5, 2, 3)",
        // analyses: AN02 has two register rows, AN99 none
        "insert into cad_analise (COD_INTERNO, ANALISE_CRITICA) values ('AN01', 'Crítica um')",
        "insert into cad_analise (COD_INTERNO, ANALISE_CRITICA) values ('AN02', 'Crítica dois')",
        "insert into cad_analise (COD_INTERNO, ANALISE_CRITICA) values ('AN02', 'Crítica bis')",
        "insert into solicitacao_analise (COD_SOLICITACAO, COD_ANALISE) values (1, 'AN01')",
        "insert into solicitacao_analise (COD_SOLICITACAO, COD_ANALISE) values (1, 'AN02')",
        "insert into solicitacao_analise (COD_SOLICITACAO, COD_ANALISE) values (1, 'AN99')",
        "insert into solicitacao_analise (COD_SOLICITACAO, COD_ANALISE) values (3, 'AN01')",
        "insert into solicitacao_analise (COD_SOLICITACAO, COD_ANALISE) values (2, 'AN01')",
    });
  }
  // Pairs a COD_SOLICITACAO value with the rows expected for it. Each row lists values in the
  // order of the columns given to Check, with "<null>" standing for a null value.
  struct Case {
    std::string cod;
    Rows rows;
  };
  // Reads each case with its COD_SOLICITACAO in one session; unordered results are sorted.
  void Check(const std::string& cls, const std::vector<std::string>& columns,
             const std::vector<Case>& cases, bool sort = false) {
    // One connection serves every case of the call. Pick cuts each row down to the requested
    // columns in their given order, so other dataset columns never affect the comparison.
    auto c = Connect();
    for (const Case& k : cases) {
      Rows rows = ReadAll(*c, cls, Of(k.cod)).Pick(columns);
      // The sort is lexicographic over whole rows, so expected rows for an unordered dataset must
      // be listed already sorted, e.g. "AN02","Crítica bis" before "AN02","Crítica dois".
      if (sort) std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, k.rows) << cls << " COD_SOLICITACAO " << k.cod;
    }
  }
};

// Requests 1 and 3 share client 1 and both come with its fields. Request 2's client 99 is absent,
// so the request itself disappears. Code 4 matches no request. Request 3's null proposal and total
// read as "<null>", and 12345678901234.56 keeps every digit and both decimals.
TEST_F(RequestPrintTest, TheRequestComesWithItsClientOnlyWhenTheClientExists) {
  SeedRequests();
  Check(kRequest,
        {"CODIGO",
         "NUMERO_SOLICIT",
         "COD_PROPOSTA_COMERCIAL",
         "CONTATO",
         "RAZAO_SOCIAL",
         "NOME_DO_CLIENTE",
         "CNPJ",
         "CPF",
         "ENDERECO",
         "NUMERO",
         "CIDADE",
         "UF",
         "BAIRRO",
         "CEP",
         "COMPLEMENTO",
         "CELULAR",
         "EMAIL",
         "COD_INTERNO",
         "TELEFONE",
         "VALOR_TOTAL",
         "STATUS"},
        {{"1",
          {{"1",
            "SOL-1",
            "40",
            "Marta",
            "LAGOA AZUL SANEAMENTO LTDA",
            "Lagoa Azul",
            "11.111.111/0001-11",
            "123.456.789-00",
            "Rua das Flores",
            "120",
            "Itajaí",
            "SC",
            "Centro",
            "88300-000",
            "Sala 2",
            "47999990000",
            "lab@lagoa.example",
            "C-01",
            "4733330000",
            "12345678901234.56",
            "AB"}}},
         {"3",
          {{"3",
            "SOL-3",
            "<null>",
            "Marta",
            "LAGOA AZUL SANEAMENTO LTDA",
            "Lagoa Azul",
            "11.111.111/0001-11",
            "123.456.789-00",
            "Rua das Flores",
            "120",
            "Itajaí",
            "SC",
            "Centro",
            "88300-000",
            "Sala 2",
            "47999990000",
            "lab@lagoa.example",
            "C-01",
            "4733330000",
            "<null>",
            "AB"}}},
         {"2", {}},  // the client is missing
         {"4", {}},
         {Null(), {}}});
  // Row 0 of request 1's read is compared as a string, so a truncated OBS would fail here.
  auto c = Connect();
  // A remark longer than the dataset's 250 characters comes whole.
  EXPECT_EQ(ReadAll(*c, kRequest, Of("1")).At(0, "OBS"), std::string(300, 'o'));
}

// AN02 has two register rows, so request 1 gets one line per critique. AN99 has none and still
// appears, with a null ANALISE_CRITICA. Request 2's analysis is read even though the request
// dataset drops that request. The order is not fixed, so the rows are sorted.
TEST_F(RequestPrintTest, AnalysesKeepCodesWithoutRegisterRowAndRepeatSharedOnes) {
  SeedRequests();
  SeedItems();
  Check(kAnalyses, {"COD_SOLICITACAO", "COD_ANALISE", "ANALISE_CRITICA"},
        {{"1",
          {{"1", "AN01", "Crítica um"},
           {"1", "AN02", "Crítica bis"},
           {"1", "AN02", "Crítica dois"},
           {"1", "AN99", "<null>"}}},
         {"2", {{"2", "AN01", "Crítica um"}}},  // printed though the request's client is missing
         {"4", {}},
         {Null(), {}}},
        true);
}

// Request 1 owns parameter rows 1–6 and 8. Row 4 names parameter 99 and row 5 names point 99, so
// both are dropped. Row 6 shows point 4's Lago and bottle 7, although that point belongs to
// request 3. Row 7 belongs to request 3 through its own COD_SOLICITACAO_ENSAIO. Order is Açude <
// Lago < Rio, then Cor < Ferro < Turbidez within Rio. Point 3's missing matrix gives a null MATRIZ
// but keeps the row.
TEST_F(RequestPrintTest, ParametersNeedTheirParameterAndPointAndComeByLocationThenName) {
  SeedRequests();
  SeedItems();
  Check(kParameters,
        {"LOCAL_COLETA", "PARAMETRO", "CODIGO", "COD_SOLICITACAO_PONTO_COLETA",
         "COD_SOLICITACAO_ENSAIO", "COD_IDENTIFICADOR", "METODOLOGIA", "UNIDADE", "CUSTO",
         "ID_FRASCO", "MATRIZ", "PORTARIA"},
        {{"1",
          {{"Açude", "Ferro", "8", "3", "1", "<null>", "SMWW 3111", "mg/L", "45.00", "5", "<null>",
            "Portaria 888"},
           // request 3's point, printed with its own location and bottle
           {"Lago", "Cor", "6", "4", "1", "<null>", "SMWW 2120", "uH", "12345678901234.56", "7",
            "Água bruta", "Portaria 888"},
           {"Rio", "Cor", "2", "1", "1", "<null>", "SMWW 2120", "uH", "12345678901234.56", "2",
            "Água bruta", "Portaria 888"},
           {"Rio", "Ferro", "1", "1", "1", "X1", "SMWW 3111", "mg/L", "45.00", "2", "Água bruta",
            "Portaria 888"},
           {"Rio", "Turbidez", "3", "2", "1", "<null>", "SMWW 2130", "NTU", "20.00", "1", "<null>",
            "<null>"}}},
         {"2",
          {{"Poço", "Turbidez", "9", "5", "2", "<null>", "SMWW 2130", "NTU", "20.00", "1",
            "Água bruta", "<null>"}}},
         // selected by the row's own request, though its point is request 1's
         {"3",
          {{"Rio", "Ferro", "7", "1", "3", "<null>", "SMWW 3111", "mg/L", "45.00", "2",
            "Água bruta", "Portaria 888"}}},
         {"4", {}},
         {Null(), {}}});
  // MATRIZ is published before PORTARIA although the text selects them the other way round.
  auto c = Connect();
  // Iterators into one vector compare by position. A missing MATRIZ would yield end() and fail the
  // comparison.
  Read r = ReadAll(*c, kParameters, Of("1"));
  const auto& names = r.Names();
  EXPECT_LT(std::find(names.begin(), names.end(), "MATRIZ"),
            std::find(names.begin(), names.end(), "PORTARIA"));
}

// Request 1's points come ordered by location, then bottle: Açude 5 (point 3), Rio 1 (point 2),
// Rio 2 (point 1). Point 2's null references and point 3's absent matrix still produce rows. Point
// 4 stays out because it belongs to request 3, even though a request 1 parameter uses it.
TEST_F(RequestPrintTest, PointsComeEvenWithoutMatrixOrRegulationByLocationThenBottle) {
  SeedRequests();
  SeedItems();
  Check(kPoints,
        {"LOCAL_COLETA", "ID_FRASCO", "CODIGO", "COD_SOLICITACAO_ENSAIO", "COD_MATRIZ",
         "COD_PORTARIA", "COD_IDENTIFICADOR", "ADD_PARAMETRO", "MATRIZ", "PORTARIA"},
        {{"1",
          {{"Açude", "5", "3", "1", "9", "1", "<null>", "<null>", "<null>", "Portaria 888"},
           {"Rio", "1", "2", "1", "<null>", "<null>", "<null>", "<null>", "<null>", "<null>"},
           {"Rio", "2", "1", "1", "1", "1", "P1", "S", "Água bruta", "Portaria 888"}}},
         {"2", {{"Poço", "1", "5", "2", "1", "9", "<null>", "<null>", "Água bruta", "<null>"}}},
         {"4", {}},
         {Null(), {}}});
  // The sample's identifier and value, which the text also selects, are not part of it.
  auto c = Connect();
  Read r = ReadAll(*c, kPoints, Of("1"));
  // The message names whichever column was found, so a failure shows which one leaked.
  for (const char* absent : {"ID_AMOSTRA", "VALOR_AMOSTRA"})
    EXPECT_EQ(std::find(r.Names().begin(), r.Names().end(), absent), r.Names().end()) << absent;
}

// Six columns are sent for request 1 and the reply reports no failures. Only STATUS and FINANCEIRO
// are stored. NUMERO_SOLICIT stays SOL-1, OBS keeps its 300 characters, and the client table stays
// unchanged even though client names were sent.
TEST_F(RequestPrintTest, OnlyTheLastEightRequestColumnsCanBeWrittenAndNoPointColumn) {
  SeedRequests();
  SeedItems();
  auto c = Connect();
  // Taken before any write, so later comparisons show that nothing reached the client table.
  const Lines clients = Snapshot("cad_clientes", ClientColumns());
  Read request = ReadAll(*c, kRequest, Of("1"));
  // Stops the test if request 1 cannot be read, because Object(0) needs a row.
  ASSERT_EQ(request.Size(), 1u);
  auto reply = Apply(*c, kRequest,
                     Modify(request.Object(0),
                            "{\"STATUS\":\"FE\",\"FINANCEIRO\":\"SIM\",\"OBS\":\"nova\","
                            "\"NUMERO_SOLICIT\":\"SOL-X\",\"RAZAO_SOCIAL\":\"Outra\","
                            "\"NOME_DO_CLIENTE\":\"Outro\"}"));
  EXPECT_EQ(Failures(reply), Lines{}) << JsonText(reply);
  // Joins the fields into one line. A length of 300 rather than 4 shows that "nova" was not
  // written.
  EXPECT_EQ(db.Lines("select STATUS || '/' || FINANCEIRO || '/' || NUMERO_SOLICIT || '/' || "
                     "char_length(OBS) from solicitacao_ensaio where CODIGO = 1"),
            (Lines{"FE/SIM/SOL-1/300"}));
  EXPECT_EQ(Snapshot("cad_clientes", ClientColumns()), clients);

  const Lines points = Snapshot("solicitacao_ponto_coleta", PointColumns());
  // Object(2) is the third printed row, which by the location-then-bottle order is point 1 (Rio,
  // bottle 2).
  Read printed = ReadAll(*c, kPoints, Of("1"));
  ASSERT_EQ(printed.Size(), 3u);
  // This reply is not checked. Only the tables afterwards are compared.
  Apply(*c, kPoints,
        Modify(printed.Object(2),
               "{\"LOCAL_COLETA\":\"Outro\",\"ID_FRASCO\":9,"
               "\"MATRIZ\":\"Outra\",\"PORTARIA\":\"Outra\"}"));
  EXPECT_EQ(Snapshot("solicitacao_ponto_coleta", PointColumns()), points);
  // A single unchanged description shows that MATRIZ was not written through to the matrix table
  // either.
  EXPECT_EQ(db.Lines("select DESCRICAO from cad_matriz"), (Lines{"Água bruta"}));
}

}  // namespace
