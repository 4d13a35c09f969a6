// What a broken or hostile client may send. Each case goes to a running server on a connection
// of its own; it must get a clear error (or be cut off where the protocol says so), the server
// must go on answering another client, and the database must hold exactly what it held.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/reliability/Reliability.h"
#include "tests/support/RpcClient.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestServer.h"

using namespace testing_support;
using namespace reliability;

namespace {

// The expected outcome of a case; it picks the branch of the test's switch that reads the reply
// and then checks what the connection does next.
enum class Then {
  Error,         // an error reply; the connection stays usable
  ErrorCloses,   // an error reply, then the server closes the connection
  RowError,      // a change-set result whose first failed row carries the message
  Silent,        // no reply at all; the connection stays usable
  ClientLeaves,  // the client goes away; nothing to read
};

// One hostile request and what must follow it. Cases with Then::Silent or Then::ClientLeaves omit
// code and message, so these keep 0 and empty. An empty fault means the case is judged like any
// other.
struct Case {
  Case(std::string n, std::function<std::string()> b, Then t, int c = 0, std::string m = "",
       std::string f = "")
      : name(std::move(n)),
        bytes(std::move(b)),
        then(t),
        code(c),
        message(std::move(m)),
        fault(std::move(f)) {}
  std::string name;
  // Run only inside the test loop, so large inputs such as the 64 MiB line are built one case at a
  // time and not all when Cases() returns.
  std::function<std::string()> bytes;  // what the client sends
  Then then;
  int code;             // for Error and ErrorCloses
  // Matched with find, so it may be any part of the message; an empty message matches every reply.
  std::string message;  // a part of the error (or failed row) message
  // A known fault of the server, one line: the case runs, is not judged, and the test is skipped
  // with this text until the fault is fixed.
  std::string fault;
};

// Requests are framed by LF: a line without it is still incomplete, which the ClientLeaves cases
// rely on.
std::string Line(const std::string& json) { return json + "\n"; }

// Every case request carries id 7 and StillServes uses 99, so a late reply to the bad request
// cannot pass for the probe's answer.
std::string Call(const std::string& method, const std::string& params) {
  return RequestLine(7, method, params);
}

// An AS_ApplyUpdates of one provider with the given rows; MaxErrors 0: all or nothing.
std::string Apply(const std::string& cls, const std::string& provider, const std::string& rows,
                  const std::string& extra = ",\"MaxErrors\":0") {
  // The extra text goes in raw after the Delta and must begin with a comma. Apply(cls,
  // "DS_ProviderMatriz", "[]") sends params
  // {"ProviderName":"DS_ProviderMatriz","Delta":{"Rows":[]},"MaxErrors":0}.
  return Call(cls + ".AS_ApplyUpdates", "{\"ProviderName\":\"" + provider +
                                            "\",\"Delta\":{\"Rows\":" + rows + "}" + extra + "}");
}
std::string ApplyMatriz(const std::string& rows) {
  return Apply("TProviderMatriz", "DS_ProviderMatriz", rows);
}
// The argument is raw JSON, so a caller passes "\"x\"" for a text, or a value of another kind such
// as Nested(100000), as DESCRICAO.
std::string InsertMatriz(const std::string& descricao_json) {
  return ApplyMatriz("[{\"Kind\":\"insert\",\"New\":{\"DESCRICAO\":" + descricao_json + "}}]");
}
// An empty extra leaves ProviderName alone; Read("\"Count\":-2") gives params
// {"ProviderName":"DS_ProviderMatriz","Count":-2}.
std::string Read(const std::string& extra) {
  return Call("TProviderMatriz.AS_GetRecords",
              "{\"ProviderName\":\"DS_ProviderMatriz\"" + (extra.empty() ? "" : "," + extra) + "}");
}
// fields is the raw inside of the New object, so each case decides which cad_emitente columns are
// sent and in what JSON form.
std::string InsertEmitente(const std::string& fields) {
  return Apply("TProviderEmitente", "DS_ProviderEmitente",
               "[{\"Kind\":\"insert\",\"New\":{" + fields + "}}]");
}
// Only CUSTO varies and it is raw JSON: "\"1.234\"" sends the decimal as a text and "1e300" as a
// JSON number, so both forms are checked.
std::string InsertParametro(const std::string& custo_json) {
  return Apply(
      "TProviderParametros", "DS_ProviderParametros",
      "[{\"Kind\":\"insert\",\"New\":{\"PARAMETRO\":\"pH\",\"CUSTO\":" + custo_json + "}}]");
}
// The case's fields follow a fixed NOME and STATUS; a case that passes STATUS again sends that key
// twice in one object.
std::string InsertFuncionario(const std::string& fields) {
  return Apply("TProviderFuncionarios", "DS_ProviderFuncionarios",
               "[{\"Kind\":\"insert\",\"New\":{\"NOME\":\"Rui\",\"STATUS\":true," + fields + "}}]");
}

// Nested(3) is "[[[0]]]"; the length is 2*depth+1, so depth 100000 gives 200001 bytes.
std::string Nested(size_t depth, const std::string& inner = "0") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// The seeded first row of cad_matriz as the test's listing shows it (CODIGO 1, "m01"), used as Old
// in modify and delete rows.
const std::string kOldRow1 = "{\"CODIGO\":1,\"DESCRICAO\":\"m01\"}";

// Builds the table fresh on each call; read_ok is captured by value by the batch case's lambda, so
// it lives on inside the returned vector.
std::vector<Case> Cases() {
  // A complete valid request line. The batch case drops its last character, the LF, and wraps the
  // rest in brackets, so the one-element batch holds a request that alone would be answered.
  const std::string read_ok = Read("");
  return {
      // Framing and JSON-RPC shape.
      {"unreadable JSON",
       [] { return Line(R"({"jsonrpc":"2.0","id":1,"method":"TProviderMatriz.AS_GetRecords",)"); },
       Then::Error, -32700, "Parse error"},
      {"not JSON at all", [] { return Line("SELECT * FROM cad_usuario"); }, Then::Error, -32700,
       "Parse error"},
      {"a JSON array (batch)",
       [=] { return Line("[" + read_ok.substr(0, read_ok.size() - 1) + "]"); }, Then::Error, -32600,
       "batch"},
      {"an empty JSON array", [] { return Line("[]"); }, Then::Error, -32600, "batch"},
      {"a JSON text instead of an object", [] { return Line("\"TProviderMatriz.AS_GetRecords\""); },
       Then::Error, -32600, "not an object"},
      {"a request without method", [] { return Line(R"({"jsonrpc":"2.0","id":1,"params":{}})"); },
       Then::Error, -32600, "method"},
      {"a method that is not a text",
       [] { return Line(R"({"jsonrpc":"2.0","id":1,"method":42})"); }, Then::Error, -32600,
       "method"},
      {"an id that is an object",
       [] {
         // Only the id is wrong here; the method is known, so the reply must blame the id.
         return Line(
             R"({"jsonrpc":"2.0","id":{"a":1},"method":"TProviderMatriz.AS_GetProviderNames"})");
       },
       Then::Error, -32600, "id"},
      {"another JSON-RPC version",
       [] {
         // Likewise only the version field differs; the message must name "2.0".
         return Line(R"({"jsonrpc":"1.0","id":1,"method":"TProviderMatriz.AS_GetProviderNames"})");
       },
       Then::Error, -32600, "2.0"},
      {"params as an array",
       [] { return Call("TProviderMatriz.AS_GetRecords", "[\"DS_ProviderMatriz\"]"); }, Then::Error,
       -32602, "named arguments"},
      {"params as a text",
       [] { return Call("TProviderMatriz.AS_GetRecords", "\"DS_ProviderMatriz\""); }, Then::Error,
       -32600, "params"},
      {"a notification with bad arguments gets no answer",
       [] {
         // Without an id this is a notification, so even its invalid Count must produce no reply;
         // StillServes then shows no stray reply is waiting.
         return Line(
             R"({"jsonrpc":"2.0","method":"TProviderMatriz.AS_GetRecords","params":{"Count":"x"}})");
       },
       Then::Silent},
      {"a line of blanks gets no answer", [] { return "   \t\r\n"; }, Then::Silent},

      // Methods and names.
      {"an unknown server class",
       [] {
         // The params are valid, so only the class name before the dot can cause the -32601.
         return Call("TProviderNada.AS_GetRecords", "{\"ProviderName\":\"DS_ProviderMatriz\"}");
       },
       Then::Error, -32601, "TProviderNada"},
      {"an unknown operation",
       [] {
         return Call("TProviderMatriz.AS_DropTable", "{\"ProviderName\":\"DS_ProviderMatriz\"}");
       },
       Then::Error, -32601, "AS_DropTable"},
      {"a method without a dot", [] { return Call("AS_GetRecords", "{}"); }, Then::Error, -32601,
       "ServerClass.Operation"},
      {"an unknown provider",
       [] {
         // The provider name is the only thing wrong; the reply must quote it.
         return Call("TProviderMatriz.AS_GetRecords", "{\"ProviderName\":\"DS_ProviderUsuario\"}");
       },
       Then::Error, -32602, "DS_ProviderUsuario"},
      {"no ProviderName", [] { return Call("TProviderMatriz.AS_GetRecords", "{\"Count\":1}"); },
       Then::Error, -32602, "ProviderName"},
      {"a ProviderName that is a number",
       [] { return Call("TProviderMatriz.AS_GetRecords", "{\"ProviderName\":7}"); }, Then::Error,
       -32602, "ProviderName"},
      {"a NUL character inside the provider name",
       [] {
         // The JSON escape puts a NUL and an x after a real provider name. "not found" is
         // expected, so a name cut short at the NUL, which would match DS_ProviderMatriz, makes
         // the case fail.
         return Call("TProviderMatriz.AS_GetRecords",
                     "{\"ProviderName\":\"DS_ProviderMatriz\\u0000x\"}");
       },
       Then::Error, -32602, "not found"},

      // Arguments of the wrong kind.
      {"Count as a text", [] { return Read("\"Count\":\"10\""); }, Then::Error, -32602, "Count"},
      {"Count as a fraction", [] { return Read("\"Count\":2.5"); }, Then::Error, -32602, "Count"},
      {"Count as a boolean", [] { return Read("\"Count\":true"); }, Then::Error, -32602, "Count"},
      {"Count as an object", [] { return Read("\"Count\":{\"n\":1}"); }, Then::Error, -32602,
       "Count"},
      {"Count a huge integer", [] { return Read("\"Count\":123456789012345678901234567890"); },
       Then::Error, -32602, "Count"},
      {"Count just beyond 32 bits", [] { return Read("\"Count\":4294967296"); }, Then::Error,
       -32602, "Count"},
      {"Count below -1", [] { return Read("\"Count\":-2"); }, Then::Error, -32602, "Count"},
      {"Options that are not an array", [] { return Read("\"Options\":\"MetaData\""); },
       Then::Error, -32602, "Options"},
      {"an unknown option", [] { return Read("\"Options\":[\"DropAll\"]"); }, Then::Error, -32602,
       "Options"},
      {"CommandText that is a number", [] { return Read("\"CommandText\":1"); }, Then::Error,
       -32602, "CommandText"},
      {"Params that are an object", [] { return Read("\"Params\":{\"A\":1}"); }, Then::Error,
       -32602, "Params"},
      {"a parameter value of the wrong kind",
       [] {
         // Params has the array form the other cases expect, and only the value's kind is wrong;
         // the message must name STATUS.
         return Call("TProviderFuncionarios.AS_GetRecords",
                     "{\"ProviderName\":\"DS_ProviderFuncionarios\",\"Params\":[{\"Name\":"
                     "\"STATUS\",\"Value\":\"yes\"}]}");
       },
       Then::Error, -32602, "STATUS"},
      {"a CommandText the database refuses",
       [] { return Read("\"CommandText\":\"select * from nenhuma\""); }, Then::Error, -32000,
       "NENHUMA"},
      {"a NUL character inside CommandText",
       [] {
         // A second statement follows the escaped NUL. The case wants -32602 naming NUL, and the
         // table check after each case confirms cad_matriz kept its rows.
         return Read("\"CommandText\":\"select * from cad_matriz\\u0000; delete from cad_matriz\"");
       },
       Then::Error, -32602, "NUL"},
      {"MaxErrors as a text",
       [] { return Apply("TProviderMatriz", "DS_ProviderMatriz", "[]", ",\"MaxErrors\":\"all\""); },
       Then::Error, -32602, "MaxErrors"},
      {"MaxErrors below -1",
       [] { return Apply("TProviderMatriz", "DS_ProviderMatriz", "[]", ",\"MaxErrors\":-7"); },
       Then::Error, -32602, "MaxErrors"},
      {"RowRequest with a Row that is not an object",
       [] {
         // Row must be an object; an array holding the key is refused with -32602.
         return Call("TProviderMatriz.AS_RowRequest",
                     "{\"ProviderName\":\"DS_ProviderMatriz\",\"Row\":[1]}");
       },
       Then::Error, -32602, "Row"},

      // Change sets.
      {"no Delta",
       [] {
         return Call("TProviderMatriz.AS_ApplyUpdates", "{\"ProviderName\":\"DS_ProviderMatriz\"}");
       },
       Then::Error, -32602, "Delta"},
      {"Delta.Rows that is not an array",
       [] {
         return Call("TProviderMatriz.AS_ApplyUpdates",
                     "{\"ProviderName\":\"DS_ProviderMatriz\",\"Delta\":{\"Rows\":{}}}");
       },
       Then::Error, -32602, "Rows"},
      {"a row of an unknown kind",
       [] { return ApplyMatriz("[{\"Kind\":\"truncate\",\"Old\":" + kOldRow1 + "}]"); },
       Then::Error, -32602, "Kind"},
      {"an unknown field in a delta",
       [] {
         // SENHA is not accepted in this provider's delta; the whole insert is refused, so its
         // valid DESCRICAO is not stored either.
         return ApplyMatriz(
             "[{\"Kind\":\"insert\",\"New\":{\"DESCRICAO\":\"ok\",\"SENHA\":\"x\"}}]");
       },
       Then::Error, -32602, "unknown field"},
      {"a modify without Old",
       [] { return ApplyMatriz("[{\"Kind\":\"modify\",\"New\":{\"DESCRICAO\":\"x\"}}]"); },
       Then::Error, -32602, "Old"},
      {"a delete without Old", [] { return ApplyMatriz("[{\"Kind\":\"delete\"}]"); }, Then::Error,
       -32602, "Old"},
      {"a modify whose Old lacks the key",
       [] {
         // A modify needs CODIGO in Old to find its row; here Old names only the description.
         return ApplyMatriz(
             "[{\"Kind\":\"modify\",\"Old\":{\"DESCRICAO\":\"m01\"},\"New\":{\"DESCRICAO\":\"x\"}}"
             "]");
       },
       Then::Error, -32602, "CODIGO"},
      {"a bad row after a good one changes nothing",
       [] {
         // The first row is a valid modify of row 1 and the second gives DESCRICAO as a number.
         // The request must be refused as a whole: the before/after table comparison proves row 1
         // still reads "m01".
         return ApplyMatriz("[{\"Kind\":\"modify\",\"Old\":" + kOldRow1 +
                            ",\"New\":{\"DESCRICAO\":\"mudou\"}},{\"Kind\":\"insert\",\"New\":{"
                            "\"DESCRICAO\":5}}]");
       },
       Then::Error, -32602, "DESCRICAO"},
      {"an impossible date (2023-02-30)",
       [] { return InsertFuncionario("\"DATA_CADASTRO\":\"2023-02-30\""); }, Then::Error, -32602,
       "2023-02-30"},
      {"a date in another form",
       [] { return InsertFuncionario("\"DATA_CADASTRO\":\"30/01/2023\""); }, Then::Error, -32602,
       "30/01/2023"},
      {"a boolean as a text",
       [] { return InsertFuncionario("\"DATA_CADASTRO\":\"2023-01-31\",\"STATUS\":\"true\""); },
       Then::Error, -32602, "STATUS"},
      {"an invalid base64 blob (cad_emitente.IMAGEM)",
       [] { return InsertEmitente("\"RAZAO_SOCIAL\":\"X\",\"IMAGEM\":\"iVBORw0KGgo*\""); },
       Then::Error, -32602, "base64"},
      {"a base64 blob cut short", [] { return InsertEmitente("\"IMAGEM\":\"iVBORw0KGg\""); },
       Then::Error, -32602, "base64"},
      {"an integer too big for its column", [] { return InsertEmitente("\"NUMERO\":3000000000"); },
       Then::Error, -32602, "NUMERO"},
      {"a huge integer in a delta",
       [] { return InsertEmitente("\"NUMERO\":123456789012345678901234567890"); }, Then::Error,
       -32602, "NUMERO"},
      {"an integer as a text", [] { return InsertEmitente("\"NUMERO\":\"10\""); }, Then::Error,
       -32602, "NUMERO"},
      {"a decimal with more digits after the point than its column",
       [] { return InsertParametro("\"1.234\""); }, Then::Error, -32602, "CUSTO"},
      {"a decimal with more whole digits than its column (NUMERIC(18,2))",
       [] { return InsertParametro("\"12345678901234567.00\""); }, Then::Error, -32602, "CUSTO"},
      {"a decimal beyond 64 bits", [] { return InsertParametro("\"99999999999999999999.99\""); },
       Then::Error, -32602, "CUSTO"},
      {"a decimal as a JSON number with more digits than a double holds",
       [] { return InsertParametro("1234567890123456.7"); }, Then::Error, -32602, "digits"},
      {"a decimal as a JSON number too big for its column", [] { return InsertParametro("1e300"); },
       Then::Error, -32602, "CUSTO"},
      {"a decimal that is not a number", [] { return InsertParametro("\"12,50\""); }, Then::Error,
       -32602, "CUSTO"},
      {"a number with an exponent beyond any range",
       [] { return InsertParametro("180.5E-9220002111111111111111111111"); }, Then::Error, -32602,
       "180.5E-9220002111111111111111111111"},
      {"a string longer than its column",
       [] {
         // The only RowError case: the reply is a result whose Errors.Rows[0] message names the
         // truncation. With MaxErrors 0 the valid first insert must not stay either, since the
         // database check after the case expects no new row.
         return ApplyMatriz(
             "[{\"Kind\":\"insert\",\"New\":{\"DESCRICAO\":\"ok\"}},"
             "{\"Kind\":\"insert\",\"New\":{\"DESCRICAO\":\"" +
             std::string(501, 'x') + "\"}}]");
       },
       Then::RowError, 0, "truncation"},

      // Text.
      {"text that WIN1252 cannot represent",
       [] { return InsertMatriz("\"\xE6\xBC\xA2\xE5\xAD\x97\""); }, Then::Error, -32602, "WIN1252"},
      {"an emoji", [] { return InsertMatriz("\"\xF0\x9F\x98\x80\""); }, Then::Error, -32602,
       "WIN1252"},
      {"invalid UTF-8 inside a string", [] { return InsertMatriz("\"a\xC3\x28z\""); }, Then::Error,
       -32700, "encoding"},
      {"an overlong UTF-8 sequence", [] { return InsertMatriz("\"\xC0\xAF\""); }, Then::Error,
       -32700, "encoding"},
      {"invalid UTF-8 in a field name",
       [] { return ApplyMatriz("[{\"Kind\":\"insert\",\"New\":{\"DESCRI\xFF\":\"x\"}}]"); },
       Then::Error, -32700, "encoding"},
      {"a lone surrogate escape", [] { return InsertMatriz("\"\\ud800\""); }, Then::Error, -32700,
       "surrogate"},
      {"a raw NUL byte inside a string", [] { return InsertMatriz(std::string("\"a\0b\"", 5)); },
       Then::Error, -32700, "NUL"},
      {"an escaped NUL character inside a string", [] { return InsertMatriz("\"a\\u0000b\""); },
       Then::Error, -32602, "NUL"},

      // Depth and size.
      {"params nested 100,000 deep",
       [] {
         // OwnerData carries the nesting here; 100,000 levels must be refused as -32602 "nested",
         // and the other clients must still be answered afterwards.
         return Call(
             "TProviderMatriz.AS_GetRecords",
             "{\"ProviderName\":\"DS_ProviderMatriz\",\"OwnerData\":" + Nested(100000) + "}");
       },
       Then::Error, -32602, "nested"},
      {"a field value nested 100,000 deep", [] { return InsertMatriz(Nested(100000)); },
       Then::Error, -32602, "nested"},
      {"an array nested 100,000 deep as the whole line", [] { return Line(Nested(100000)); },
       Then::Error, -32600, "batch"},
      {"100,000 brackets never closed", [] { return Line(std::string(100000, '[')); }, Then::Error,
       -32700, "Parse error"},
      {"a line of 64 MiB + 1 byte without LF", [] { return std::string((64u << 20) + 1, ' '); },
       Then::ErrorCloses, -32600, "line longer than 67108864 bytes"},
      {"half a line, then the client goes away",
       [] {
         // The line stops inside the ProviderName text with no LF; the client then closes, and
         // nothing of it may be applied.
         return std::string(
             R"({"jsonrpc":"2.0","id":1,"method":"TProviderMatriz.AS_ApplyUpdates","params":{"ProviderName":"DS_Pro)");
       },
       Then::ClientLeaves},
      {"a whole change set without its LF, then the client goes away",
       [] {
         // The delete of row 1 is sent as an incomplete line; row 1 must still be there
         // afterwards, which both the listing checks and the table comparison test.
         return ApplyMatriz("[{\"Kind\":\"delete\",\"Old\":" + kOldRow1 + "}]").substr(0, 200);
       },
       Then::ClientLeaves},
  };
}

// Tables read before and after each case; any difference among them fails the case.
const std::vector<std::string> kTables = {"cad_matriz", "cad_emitente", "parametros",
                                          "funcionarios", "cad_usuario"};

// Each TEST_F gets its own database and server, seeded the same way, so cases in one test share a
// server but the two tests do not.
class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three cad_matriz rows, whose CODIGO values 1, 2, 3 the test's listing expects, and one row
    // in each other table of kTables, so a stray write or delete shows as a difference.
    db.Run({"insert into cad_matriz (DESCRICAO) values ('m01')",
            "insert into cad_matriz (DESCRICAO) values ('m02')",
            "insert into cad_matriz (DESCRICAO) values ('Água')",
            "insert into cad_emitente (RAZAO_SOCIAL, NUMERO, IMAGEM) "
            "values ('Laboratório', 10, x'89504E470D0A1A0A00FF')",
            "insert into parametros (PARAMETRO, CUSTO) values ('Cor', 12.50)",
            "insert into funcionarios (NOME, DATA_CADASTRO, STATUS) values ('Ana', '2023-01-31', "
            "true)",
            "insert into cad_usuario (USUARIO, SENHA) values ('admin', 'admin')"});
    server = std::make_unique<TestServer>(db);
  }

  // Declared before server, so members are destroyed in reverse order: the server goes before the
  // database it was given.
  TestDatabase db;
  std::unique_ptr<TestServer> server;
};

// The reply to a request on `c` is `id`'s; the session is still usable.
::testing::AssertionResult StillServes(RpcClient& c) {
  try {
    c.SendRaw(RequestLine(99, "TProviderMatriz.AS_GetProviderNames"));
    // Exactly one line is read: if the previous bad request left a reply behind, that reply is
    // read here and its id is not 99.
    std::string reply = c.ReadLine(30000);
    if (ErrorCode(reply) != 0 || reply.find("\"id\":99") == std::string::npos)
      return ::testing::AssertionFailure() << "instead of the answer: " << reply.substr(0, 300);
    return ::testing::AssertionSuccess();
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << e.what();
  }
}

// For each case a fresh connection sends the bytes and the reply is judged by its Then. Then a
// long-lived client and a new one must both read the same listing, and all tables must be
// unchanged.
TEST_F(BadInput, EachGetsAClearErrorAndHarmsNeitherOthersNorTheData) {
  const std::vector<std::vector<std::string>> listing = {{"1", "m01"}, {"2", "m02"}, {"3", "Água"}};
  // Opened once and kept across every case, so a server that dropped or stalled other sessions
  // after a bad input shows here.
  RpcClient other(server->Port());
  // Baseline: if the seeded rows read differently, no case can be judged, so the test stops.
  ASSERT_EQ(RowsOf(other.Result("TProviderMatriz.AS_GetRecords",
                                "{\"ProviderName\":\"DS_ProviderMatriz\"}")),
            listing);
  std::vector<std::string> faults;

  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Contents before = ReadTables(db, kTables);
    std::vector<std::string> wrong;  // what this case did differently from what it should
    // Collects failures and does not report them at once, so a case with a known fault is judged
    // on all its checks together.
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) wrong.push_back(what);
    };

    RpcClient client(server->Port());
    const std::string bytes = c.bytes();
    bool sent = true;
    try {
      client.SendRaw(bytes);
    } catch (const std::exception& e) {
      sent = false;
    }
    // Only ErrorCloses may fail to send, as its server is expected to close the connection,
    // possibly before all bytes are sent.
    check(sent || c.then == Then::ErrorCloses, "could not send the request");
    try {
      switch (c.then) {
        case Then::Error:
        case Then::ErrorCloses: {
          std::string reply = client.ReadLine(60000);
          // Printing happens only when ORVALIS_SHOW_REPLIES is set; it shows each case's name and
          // the first 400 characters of its reply.
          if (std::getenv("ORVALIS_SHOW_REPLIES"))
            std::printf("%s\n  %s\n", c.name.c_str(), reply.substr(0, 400).c_str());
          check(ErrorCode(reply) == c.code,
                "expected error " + std::to_string(c.code) + ", got: " + reply.substr(0, 300));
          check(ErrorMessage(reply).find(c.message) != std::string::npos,
                "expected a message with \"" + c.message + "\", got: " + reply.substr(0, 300));
          if (c.then == Then::ErrorCloses) {
            // An empty line from ReadLine is taken as the connection closed, as the server must do
            // after ErrorCloses.
            check(client.ReadLine(15000).empty(), "the connection stayed open");
          } else {
            auto still = StillServes(client);
            check(bool(still), std::string("the session did not go on: ") + still.message());
          }
          break;
        }
        case Then::RowError: {
          std::string reply = client.ReadLine(60000);
          rapidjson::Document d;
          d.Parse(reply.c_str());
          // && stops at the first false test, so a parse error or a reply without "result" is
          // caught before the Errors fields are read.
          bool row_error = !d.HasParseError() && d.HasMember("result") &&
                           d["result"]["ErrorCount"].GetInt() >= 1 &&
                           std::string(d["result"]["Errors"]["Rows"][0]["Message"].GetString())
                                   .find(c.message) != std::string::npos;
          check(row_error,
                "expected a failed row with \"" + c.message + "\", got: " + reply.substr(0, 300));
          auto still = StillServes(client);
          check(bool(still), std::string("the session did not go on: ") + still.message());
          break;
        }
        case Then::Silent: {
          // Had the server answered the silent input, that reply would be read in place of the
          // probe's and fail it.
          auto still = StillServes(client);
          check(bool(still),
                std::string("expected no answer before the next one: ") + still.message());
          break;
        }
        case Then::ClientLeaves:
          // Nothing is read: the close itself is the case, and the server must not apply the
          // partial line.
          client.Close();
          break;
      }
    } catch (const std::exception& e) {
      // A throw in any branch, such as a read that never got a reply, is recorded as a failed
      // check.
      check(false, std::string("no reply: ") + e.what());
    }
    client.Close();

    // Another client is served as before, and the data are as they were.
    try {
      auto rows = RowsOf(other.Result("TProviderMatriz.AS_GetRecords",
                                      "{\"ProviderName\":\"DS_ProviderMatriz\"}"));
      check(rows == listing, "the other client read something else");
    } catch (const std::exception& e) {
      check(false, std::string("the other client got no answer: ") + e.what());
    }
    try {
      // A new connection shows the server still accepts sessions, not only that existing ones
      // survive.
      RpcClient fresh(server->Port());
      check(RowsOf(fresh.Result("TProviderMatriz.AS_GetRecords",
                                "{\"ProviderName\":\"DS_ProviderMatriz\"}")) == listing,
            "a new client read something else");
    } catch (const std::exception& e) {
      check(false, std::string("a new client got no answer: ") + e.what());
    }
    const Contents after = ReadTables(db, kTables);
    // Difference(before, after) is appended to name what changed.
    check(after == before, "the database changed:" + Difference(before, after));

    // A marked case never reports its checks itself: it either joins the skip message or, if every
    // check passed, fails to say the mark no longer holds.
    if (!c.fault.empty()) {
      // Still a fault while it does what the fault says; once fixed it must pass as the others.
      if (!wrong.empty()) {
        faults.push_back(c.name + ": " + c.fault);
      } else {
        ADD_FAILURE() << c.name << ": the known fault is gone; remove its mark";
      }
      continue;
    }
    // An unmarked case reports each wrong check as its own failure.
    for (const std::string& w : wrong) ADD_FAILURE() << c.name << ": " << w;
  }
  if (!faults.empty()) {
    std::string all;
    // faults {"a: x", "b: y"} give "a: x; b: y".
    for (const std::string& f : faults) all += (all.empty() ? "" : "; ") + f;
    GTEST_SKIP() << "fault: " << all;
  }
}

}  // namespace

namespace {

// Valid JSON numbers come back as the same numbers: OwnerData is echoed as it was parsed.
TEST_F(BadInput, NumbersOfEveryValidFormReachTheServerUnchanged) {
  // Each JSON spelling with the double it must come back as.
  struct Number {
    std::string json;
    double value;
  } numbers[] = {{"0E77", 0},        {"0.0e308", 0},   {"0.000000000000000000000000", 0},
                 {"-0e5", 0},        {"0e-400", 0},    {"1.5", 1.5},
                 {"2.5E-3", 0.0025}, {"-12E2", -1200}, {"123456789012345", 123456789012345.0},
                 {"1e-310", 1e-310}, {"1e308", 1e308}};
  RpcClient c(server->Port());
  // What rapidjson's own number reading got wrong ("0E77" as 1.26e263) must not come back.
  std::vector<std::string> changed;
  for (const Number& n : numbers) {
    // Count 0 keeps the reply small; the number is wrapped in an array under OwnerData, which the
    // reply returns.
    auto r = c.Result(
        "TProviderMatriz.AS_GetRecords",
        "{\"ProviderName\":\"DS_ProviderMatriz\",\"Count\":0,\"OwnerData\":[" + n.json + "]}");
    const auto& echoed = r["OwnerData"][0];
    // Compared as doubles, so "-0e5" passes because -0.0 equals 0; "1e-310" lies below the
    // smallest normal double and checks a subnormal value.
    if (!echoed.IsNumber() || echoed.GetDouble() != n.value)
      changed.push_back(n.json + " came back as " + JsonText(echoed));
  }
  // Beyond the double range a number cannot be carried: it is refused, never turned into another.
  for (const char* big : {"9e308", "100000000000000000000000e290"}) {
    // 9e308, and 1e23 times 1e290, that is 1e313, both exceed the largest double, about 1.8e308.
    auto reply =
        c.Call("TProviderMatriz.AS_GetRecords",
               std::string("{\"ProviderName\":\"DS_ProviderMatriz\",\"Count\":0,\"OwnerData\":[") +
                   big + "]}");
    // Any error reply counts as refused; a result means the number was carried as some other
    // value, whose echo is recorded.
    if (!reply.HasMember("error"))
      changed.push_back(std::string(big) + " came back as " +
                        JsonText(reply["result"]["OwnerData"][0]));
  }
  // Each changed number is reported separately, after all have been tried.
  for (const std::string& s : changed) ADD_FAILURE() << s;
}

}  // namespace
