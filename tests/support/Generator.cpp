/*
 * Builds rows of client and service-request values for filling tables, made deterministically from
 * a seed. Each row gets its own Random stream, seeded from the generator's seed mixed with the
 * row's index or sequence number. As a result, the same inputs always give the same row, and rows
 * can be made in any order. The column lists name each table's columns in order, and the Generated
 * lists drop the first column, which the rows leave out. The pattern helpers build LIKE patterns
 * over the NUMERO_SOLICIT text that Request writes.
 */
#include "tests/support/Generator.h"

#include <cctype>
#include <cstdio>
#include <iterator>

namespace fixtures {
namespace {

// splitmix64: small, fast and good enough to make varied rows.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  // Each call advances the state by a fixed step and mixes the result, so equal seeds give equal
  // sequences.
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The modulo gives a value in 0..n-1; n must be positive.
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  // Inclusive at both ends, for example Between(7, 18) yields 7 to 18.
  int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
  // True when Below(100) is below percent, so Chance(60) holds for 60 of the 100 outcomes.
  bool Chance(int percent) { return Below(100) < percent; }
  template <size_t N>
  const char* Pick(const char* const (&list)[N]) {
    return list[Below(static_cast<int>(N))];
  }

 private:
  uint64_t state_;
};

// snprintf writes at most 255 characters plus the terminator, so longer text would be cut.
std::string Format(const char* fmt, auto... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

constexpr const char* kActivities[] = {
    "Laticínios",  "Frigorífico",        "Indústria Química", "Cerâmica",
    "Metalúrgica", "Hospital",           "Condomínio",        "Saneamento Ambiental",
    "Curtume",     "Usina de Açúcar",    "Agropecuária",      "Hotel",
    "Posto",       "Indústria de Papel", "Cervejaria",        "Abatedouro"};
constexpr const char* kNames[] = {
    "Serra Azul",     "Boa Vista",       "São Jorge",    "Vale do Paraíba", "Santa Luzia",
    "Rio Claro",      "Três Marias",     "Monte Alegre", "Água Branca",     "Bom Jesus",
    "Nova Esperança", "Campo Verde",     "Ipê Amarelo",  "Jequitibá",       "Cachoeira Alta",
    "Pôr do Sol",     "Estrela d'Oeste", "Vila Rica",    "Guaraná",         "Sabiá"};
constexpr const char* kSuffixes[] = {"Ltda", "S.A.", "EIRELI", "Ltda - ME",
                                     "Comércio e Indústria Ltda"};
constexpr const char* kStreets[] = {"Rua das Acácias",      "Avenida Brasil",
                                    "Rua Sete de Setembro", "Rodovia SP-340, km",
                                    "Rua Marechal Deodoro", "Avenida Getúlio Vargas",
                                    "Rua Dom Pedro II",     "Estrada Municipal",
                                    "Rua João Pessoa",      "Avenida Presidente Kennedy",
                                    "Rua Tiradentes",       "Alameda dos Ipês"};
constexpr const char* kDistricts[] = {"Centro",          "Distrito Industrial", "Jardim América",
                                      "Vila Nova",       "Zona Rural",          "Parque São Paulo",
                                      "Jardim Botânico", "Cidade Alta"};
// Each city carries its state code and the area code used in its phone numbers.
constexpr struct City {
  const char* name;
  const char* uf;
  int ddd;
} kCities[] = {{"Campinas", "SP", 19},       {"Ribeirão Preto", "SP", 16},
               {"Piracicaba", "SP", 19},     {"São José dos Campos", "SP", 12},
               {"Belo Horizonte", "MG", 31}, {"Uberlândia", "MG", 34},
               {"Curitiba", "PR", 41},       {"Londrina", "PR", 43},
               {"Goiânia", "GO", 62},        {"Florianópolis", "SC", 48},
               {"Joinville", "SC", 47},      {"Porto Alegre", "RS", 51}};
constexpr const char* kFirst[] = {"Ana",     "Bruno",  "Carla",    "Diego",  "Eduarda", "Fábio",
                                  "Gisele",  "Hélio",  "Isabela",  "João",   "Larissa", "Márcio",
                                  "Natália", "Otávio", "Patrícia", "Renato", "Sônia",   "Tiago"};
constexpr const char* kLast[] = {"Silva",      "Souza",     "Oliveira",  "Pereira", "Lima",
                                 "Carvalho",   "Gonçalves", "Araújo",    "Ribeiro", "Almeida",
                                 "Nascimento", "Conceição", "Fernandes", "Moraes"};
constexpr const char* kUses[] = {
    "Monitoramento de efluente industrial conforme licença de operação",
    "Controle de qualidade da água de abastecimento",
    "Avaliação de potabilidade para consumo humano",
    "Atendimento a condicionante ambiental do órgão estadual",
    "Investigação de passivo ambiental em solo e água subterrânea",
    "Controle de processo da estação de tratamento",
    "Análise de água de piscina e de reservatórios",
    "Laudo para renovação de outorga de lançamento"};
constexpr const char* kRequirements[] = {"Portaria GM/MS nº 888/2021",
                                         "Resolução CONAMA 430/2011",
                                         "Resolução CONAMA 357/2005",
                                         "Resolução CONAMA 420/2009",
                                         "NBR 9898 - preservação e técnicas de amostragem",
                                         "Licença de operação vigente",
                                         "Sem exigência legal específica"};
constexpr const char* kSampling[] = {"Realizada pelo laboratório", "Realizada pelo cliente",
                                     "Coleta composta em 24 horas",
                                     "Coleta simples, em frascos fornecidos pelo laboratório"};
constexpr const char* kDeadlines[] = {"Até 5 dias úteis após a aprovação", "Imediato",
                                      "Conforme agendamento com o cliente",
                                      "Na próxima campanha trimestral"};
constexpr const char* kNotes[] = {
    "Cliente solicita envio do laudo também ao responsável técnico.",
    "Frascos entregues na recepção.",
    "Amostras refrigeradas a 4 °C durante o transporte.",
    "Acesso ao ponto de coleta somente com acompanhamento da equipe de segurança.",
    "Reemitir boleto com novo vencimento.",
    "Coleta em dias alternados; avisar a portaria com 24 h de antecedência.",
    "Parâmetros microbiológicos com prazo de 24 h entre coleta e ensaio."};
constexpr const char* kTests[] = {
    "Todos os ensaios no laboratório", "Ensaios microbiológicos em laboratório parceiro",
    "Metais por ICP-OES em laboratório parceiro", "Ensaios de campo e de laboratório"};
constexpr const char* kDelivery[] = {"E-mail", "Portal do cliente", "Correio",
                                     "Retirada no laboratório"};
constexpr const char* kAuthorization[] = {"E-mail", "Assinatura da proposta", "Telefone",
                                          "Aplicativo de mensagens"};
constexpr const char* kEvaluations[] = {
    "Solicitação aprovada: o laboratório dispõe de método, equipamento e pessoal.",
    "Aprovada com ressalva: parâmetro de óleos e graxas subcontratado.",
    "Aprovada após ajuste do prazo de entrega do relatório.",
    "Aprovada; coleta depende de liberação do cliente."};
constexpr const char* kAttendants[] = {"Mariana Carvalho Souza", "Rafael Pereira Lima",
                                       "Juliana Araújo", "Cláudio Menezes", "Beatriz Nogueira"};
constexpr const char* kBilling[] = {"A faturar", "Faturado", "Isento", "Faturamento mensal"};
constexpr const char* kPayment[] = {"Boleto 30 dias", "Boleto 28/56 dias", "PIX",
                                    "Transferência bancária", "Cartão de crédito"};

// day counts from 0 within a non-leap year. Month lengths are subtracted until day fits: for
// example, day 59 minus 31 minus 28 leaves 0 at month index 2, giving March 1. day must be below
// 365, or the loop reads past December.
fb::Date DayOfYear(int year, int day) {
  static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  while (day >= kMonthDays[month]) day -= kMonthDays[month++];
  return {year, month + 1, day + 1};
}

}  // namespace

// Built once on first call and returned by reference, so every caller shares the same vector.
const std::vector<std::string>& ClientColumns() {
  static const std::vector<std::string> columns = {"CODIGO",
                                                   "COD_INTERNO",
                                                   "DATA_CADASTRO",
                                                   "NOME_DO_CLIENTE",
                                                   "NOME_FANTASIA",
                                                   "RAZAO_SOCIAL",
                                                   "CNPJ",
                                                   "INSCRICAO_ESTADUAL",
                                                   "INSCRICAO_MUNICIPAL",
                                                   "CPF",
                                                   "PESSOA",
                                                   "ENDERECO",
                                                   "NUMERO",
                                                   "COMPLEMENTO",
                                                   "BAIRRO",
                                                   "CEP",
                                                   "CIDADE",
                                                   "UF",
                                                   "TELEFONE",
                                                   "CELULAR",
                                                   "FAX",
                                                   "EMAIL",
                                                   "CONTATO"};
  return columns;
}

const std::vector<std::string>& RequestColumns() {
  static const std::vector<std::string> columns = {"CODIGO",
                                                   "DATA",
                                                   "SOLICIT_CLIENTE",
                                                   "NUMERO_SOLICIT",
                                                   "PROP_COMERCIAL",
                                                   "USO_PREVISTO",
                                                   "EXIGENCIA",
                                                   "DIST_APRO_LAB",
                                                   "AMOSTRAGEM",
                                                   "QTD_AMOSTRA",
                                                   "PRAZO_COLETA",
                                                   "OBS",
                                                   "REALIZA_ENSAIOS",
                                                   "FORMA_ENTREGA_REL",
                                                   "FORMA_AUT_CLIENTE",
                                                   "ADD_PONTO_COLETA",
                                                   "ADD_PARAMETROS",
                                                   "PROPOSTA",
                                                   "RESULTADO_AVALIACAO",
                                                   "RESPONSAVEL_ATENDIMENTO",
                                                   "AGENDAMENTO",
                                                   "COD_PROPOSTA_COMERCIAL",
                                                   "FINANCEIRO",
                                                   "VALOR_TOTAL",
                                                   "FORMA_PAGAMENTO",
                                                   "STATUS",
                                                   "DATA_FECHAMENTO",
                                                   "DATA_REABERTURA",
                                                   "USUARIO_FECHAMENTO",
                                                   "USUARIO_REABERTURA"};
  return columns;
}

const std::vector<std::string>& GeneratedClientColumns() {
  // Copied once from ClientColumns without its first entry, in the order of the values Client
  // returns.
  static const std::vector<std::string> columns(ClientColumns().begin() + 1, ClientColumns().end());
  return columns;
}

const std::vector<std::string>& GeneratedRequestColumns() {
  // RequestColumns without its first entry, in the order of the values Request returns.
  static const std::vector<std::string> columns(RequestColumns().begin() + 1,
                                                RequestColumns().end());
  return columns;
}

std::vector<fb::Value> Generator::Client(int index) const {
  // Mixing index into the seed gives each client its own stream, so Client(i) is the same on every
  // call.
  Random r(seed_ ^ (0xC11E47ull << 32) ^ static_cast<uint64_t>(index));
  // The city is drawn first, so its state and area code match the city in the row.
  const City& city = kCities[r.Below(static_cast<int>(std::size(kCities)))];
  std::string activity = r.Pick(kActivities);
  std::string name = r.Pick(kNames);
  std::string razao = activity + " " + name + " " + r.Pick(kSuffixes);
  std::string contact = std::string(r.Pick(kFirst)) + " " + r.Pick(kLast);
  // The e-mail's user part is the contact's first name, lower-cased byte by byte. It is followed
  // by the index to keep addresses distinct, for example ana.00042 for index 42.
  std::string mail_user = contact.substr(0, contact.find(' '));
  for (char& c : mail_user) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto null = fb::Value{};
  // Values follow GeneratedClientColumns: a 60% chance fills INSCRICAO_MUNICIPAL, and the bare
  // nulls are CPF and FAX. The first groups of the CNPJ-shaped text come from index; for index 42
  // they are 52.042.554 (10 + 42, 42, and 42 × 37 = 1554 mod 1000).
  return {
      Format("C%05d", index),
      DayOfYear(2015 + r.Below(8), r.Below(365)),
      razao,
      activity + " " + name,
      razao,
      Format("%02d.%03d.%03d/%04d-%02d", 10 + index % 89, index % 1000, (index * 37) % 1000,
             1 + r.Below(3), r.Below(100)),
      Format("%03d.%03d.%03d.%03d", r.Below(1000), r.Below(1000), r.Below(1000), r.Below(1000)),
      r.Chance(60) ? fb::Value{Format("%07d", r.Below(10000000))} : null,
      null,
      std::string("Jurídica"),
      std::string(r.Pick(kStreets)),
      Format("%d", r.Between(10, 4999)),
      r.Chance(50) ? fb::Value{Format("Galpão %d", r.Between(1, 20))} : null,
      std::string(r.Pick(kDistricts)),
      Format("%05d-%03d", r.Between(10000, 99999), r.Below(1000)),
      std::string(city.name),
      std::string(city.uf),
      Format("(%d) 3%03d-%04d", city.ddd, r.Below(1000), r.Below(10000)),
      Format("(%d) 9%04d-%04d", city.ddd, r.Below(10000), r.Below(10000)),
      null,
      Format("%s.%05d@cliente-exemplo.com.br", mail_user.c_str(), index),
      contact,
  };
}

std::vector<fb::Value> Generator::Request(int64_t seq, int clients, uint64_t variant) const {
  // Both seq and variant are mixed into the seed, so the same seq with another variant gives a
  // different row.
  Random r(seed_ ^ (variant << 40) ^ static_cast<uint64_t>(seq) * 0x2545F4914F6CDD1Dull);
  auto null = fb::Value{};
  // The year is 2023 or 2024 with even odds, and the closing date falls in that same year.
  int year = r.Chance(50) ? 2023 : 2024;
  fb::Date date = DayOfYear(year, r.Below(365));
  bool proposal = r.Chance(70);
  // closed decides STATUS (F or A) and whether the closing timestamp and closing user are set.
  bool closed = r.Chance(60);
  // Only a closed request can be reopened, about 8% of closed ones. The reopening is at hour 19 on
  // the closing day, later than any closing hour from 7 to 18.
  bool reopened = closed && r.Chance(8);
  fb::Timestamp closing{DayOfYear(year, r.Below(365)),
                        {r.Between(7, 18), r.Below(60), r.Below(60), r.Below(10) * 1000}};
  fb::Timestamp reopening{closing.date, {19, r.Below(60), r.Below(60), 0}};
  std::string notes;
  if (r.Chance(60)) {
    // One to three notes joined by single spaces; with no notes the column is null rather than
    // empty.
    int parts = r.Between(1, 3);
    for (int i = 0; i < parts; ++i) notes += (i ? " " : "") + std::string(r.Pick(kNotes));
  }
  // Values follow GeneratedRequestColumns. The client reference is drawn from 1 to clients, so
  // clients must be at least 1. NUMERO_SOLICIT is seq in seven digits plus the year, for example
  // 0000123/2024 for seq 123.
  return {
      date,
      int64_t{1 + r.Below(clients)},
      Format("%07lld/%04d", static_cast<long long>(seq), year),
      proposal ? fb::Value{Format("PC-%05d/%d", r.Below(100000), year)} : null,
      std::string(r.Pick(kUses)),
      std::string(r.Pick(kRequirements)),
      std::string(r.Chance(80) ? "Sim" : "Não"),
      std::string(r.Pick(kSampling)),
      int64_t{r.Between(1, 12)},
      std::string(r.Pick(kDeadlines)),
      notes.empty() ? null : fb::Value{notes},
      std::string(r.Pick(kTests)),
      std::string(r.Pick(kDelivery)),
      std::string(r.Pick(kAuthorization)),
      std::string(r.Chance(70) ? "S" : "N"),
      std::string(r.Chance(80) ? "S" : "N"),
      std::string(proposal ? "S" : "N"),
      r.Chance(80) ? fb::Value{std::string(r.Pick(kEvaluations))} : null,
      std::string(r.Pick(kAttendants)),
      r.Chance(70) ? fb::Value{Format("Coleta agendada para %02d/%02d/%d às %02d:%02d", date.day,
                                      date.month, date.year, r.Between(7, 16), r.Below(4) * 15)}
                   : null,
      proposal ? fb::Value{int64_t{r.Between(1, 90000)}} : null,
      std::string(r.Pick(kBilling)),
      fb::Decimal{r.Between(15000, 2500000), 2},
      std::string(r.Pick(kPayment)),
      std::string(closed ? "F" : "A"),
      closed ? fb::Value{closing} : null,
      reopened ? fb::Value{reopening} : null,
      closed ? fb::Value{int64_t{r.Between(1, 3)}} : null,
      reopened ? fb::Value{int64_t{r.Between(1, 3)}} : null,
  };
}

// Matches every seven-digit number whose first five digits are block, 100 numbers in one year:
// block 12 with 2024 gives 00012__/2024, matching 0001200/2024 through 0001299/2024.
std::string NumeroPattern50(int64_t block, int year) {
  return Format("%05lld__/%04d", static_cast<long long>(block), year);
}

// At least one block, for example 250 requests give 2 and 50 give 1.
int64_t Blocks50(int64_t requests) { return requests / 100 > 0 ? requests / 100 : 1; }

// The doubled %% yields a literal %, so digit 3 gives _____3_/%, matching any year where the sixth
// of the seven digits is 3.
std::string NumeroPatternTenth(int digit) { return Format("_____%d_/%%", digit % 10); }

}  // namespace fixtures
