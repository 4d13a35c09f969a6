// orvalis-cli run as a user runs it, against a canned server: what it sends, prints and exits with.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvalis/Version.h"
#include "tests/client/CannedServer.h"
#include "tests/support/Certificates.h"

namespace client_test {
namespace {

// One run's exit status (-1 when the process did not exit normally) and the whole of its standard
// output and error.
struct CliRun {
  int status;
  std::string out;
  std::string err;
};

// Wraps an argument in single quotes for sh. Each embedded quote becomes '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s'.
std::string Quote(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class CliTest : public ::testing::Test {
 protected:
  // mkdtemp creates a fresh directory for the run's input and output files. TearDown removes it
  // with everything in it.
  void SetUp() override {
    char pattern[] = "/tmp/orvalis-cli-test-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs orvalis-cli against the canned server (unless args name another port).
  CliRun Cli(const std::vector<std::string>& args, const std::string& input = {},
             bool with_port = true) {
    // Standard input is always this file, even when input is empty, so the CLI never reads from
    // the test's own terminal.
    std::ofstream(dir_ / "in") << input;
    std::string command = Quote(ORVALIS_CLI);
    // with_port false lets a test put its own --host and --port in args.
    if (with_port) command += " --port " + std::to_string(server_.Port());
    for (const auto& a : args) command += " " + Quote(a);
    command += " <" + Quote(dir_ / "in") + " >" + Quote(dir_ / "out") + " 2>" + Quote(dir_ / "err");
    int status = std::system(command.c_str());
    // WIFEXITED is false when the process was ended by a signal; such a run reports -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(dir_ / "out"),
            ReadFile(dir_ / "err")};
  }

  std::string WriteFile(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return dir_ / name;
  }

  CannedServer server_;
  std::filesystem::path dir_;
};

const char* kLoginRecords = R"({"RecsOut":2,"Data":{"Metadata":{"Fields":[
  {"Name":"CODIGO","Type":"integer"},{"Name":"NOME COMPLETO","Type":"string","Size":100},
  {"Name":"SALDO","Type":"decimal","Precision":18,"Scale":2},{"Name":"ATIVO","Type":"boolean"},
  {"Name":"OBS","Type":"string","Size":200}],"Options":[]},
  "Rows":[[1,"Jos\u00e9",  "10.50",true,null],
          [120,"Maria da Concei\u00e7\u00e3o de Souza Albuquerque Filha","1234.00",false,"linha 1\nlinha 2"]]},
  "OwnerData":null})";

// Numbers are right-aligned and text left-aligned. Widths are counted in characters: the long name
// is cut to 39 characters plus "…" to fill 40. The newline in OBS prints as a space, making that
// column 15 wide. Null prints as nothing, with no trailing blanks on the line.
TEST_F(CliTest, ReadPrintsATableAskingForColumnDescriptions) {
  server_.Answer("TProviderLogin.AS_GetProviderNames", R"(["DS_ProviderLogin"])");
  server_.Answer("TProviderLogin.AS_GetRecords", kLoginRecords);
  CliRun r = Cli({"read", "TProviderLogin"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "CODIGO  NOME COMPLETO                               SALDO  ATIVO  OBS\n"
            "------  ----------------------------------------  -------  -----  ---------------\n"
            "     1  Jos\xC3\xA9                                        10.50  true\n"
            "   120  Maria da Concei\xC3\xA7\xC3\xA3o de Souza Albuquerque\xE2\x80\xA6  1234.00  "
            "false  linha 1 linha 2\n"
            "(2 rows)\n");
  // With no provider named, the CLI first asks for the provider names. Since there is exactly one,
  // it then reads with Count -1, the MetaData option and empty Params.
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "TProviderLogin.AS_GetRecords");
  EXPECT_EQ(requests[1].params,
            R"({"ProviderName":"DS_ProviderLogin","Count":-1,"Options":["MetaData"],"Params":[]})");
}

// "NAME=text" sends a string and "NAME:=json" sends a JSON value such as 1 or null. Only the first
// "=" splits, so "EXPR=a=b" sends "a=b" and "EMPTY=" sends "". Parameters keep their order. The
// provider is named, so only one request is made.
TEST_F(CliTest, ReadSendsParametersCountAndCommandText) {
  server_.Answer("T.AS_GetRecords", kLoginRecords);
  CliRun r = Cli({"read", "T", "-p", "USUARIO=admin", "-p", "IDUSUARIO:=1", "-p", "X:=null", "-p",
                  "EXPR=a=b", "-p", "EMPTY=", "--count", "10", "--sql",
                  "select * from usuario where login = :usuario", "DS_X"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(
      requests[0].params,
      R"({"ProviderName":"DS_X","Count":10,"Options":["MetaData"],)"
      R"("CommandText":"select * from usuario where login = :usuario","Params":[)"
      R"({"Name":"USUARIO","Value":"admin"},{"Name":"IDUSUARIO","Value":1},)"
      R"({"Name":"X","Value":null},{"Name":"EXPR","Value":"a=b"},{"Name":"EMPTY","Value":""}]})");
}

// --json prints the result exactly as received, in compact form with one trailing newline; the
// "\n" inside the string stays escaped.
TEST_F(CliTest, ReadJsonPrintsTheResultAsItCame) {
  server_.Answer("T.AS_GetRecords",
                 R"({"RecsOut":1,"Data":{"Rows":[[1,"a\nb"]]},"OwnerData":null})");
  CliRun r = Cli({"read", "T", "DS", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"({"RecsOut":1,"Data":{"Rows":[[1,"a\nb"]]},"OwnerData":null})"
                   "\n");
}

// Each case gives the arguments, the exact standard output and the last request the server
// recorded, as "method params".
TEST_F(CliTest, TheOtherCommands) {
  server_.Answer("T.AS_GetProviderNames", R"(["DS_T"])");
  server_.Answer("T.AS_Execute",
                 R"({"Params":[{"Name":"ID","DataType":"integer","Value":7}],"OwnerData":null})");
  server_.Answer("T.AS_GetParams",
                 R"({"Params":[{"Name":"USUARIO","DataType":"string","Size":250,"Value":null},)"
                 R"({"Name":"IDUSUARIO","DataType":"integer","Value":3}],"OwnerData":null})");
  server_.Answer("T.Custom", R"({"any":["thing"]})");
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string request;  // method and params as received
  };
  const Case cases[] = {
      {{"providers", "T"}, "DS_T\n", "T.AS_GetProviderNames {}"},
      {{"exec", "T", "DS_T", "--sql", "delete from x where id = :id", "-p", "ID:=7"},
       "Name  DataType  Size  Value\n"
       "----  --------  ----  -----\n"
       "ID    integer         7\n",
       R"(T.AS_Execute {"ProviderName":"DS_T","CommandText":"delete from x where id = :id","Params":[{"Name":"ID","Value":7}]})"},
      {{"params", "T"},
       "Name       DataType  Size  Value\n"
       "---------  --------  ----  -----\n"
       "USUARIO    string     250\n"
       "IDUSUARIO  integer         3\n",
       R"(T.AS_GetParams {"ProviderName":"DS_T"})"},
      {{"call", "T.Custom", R"({"a": [1, 2]})"},
       "{\"any\":[\"thing\"]}\n",
       R"(T.Custom {"a":[1,2]})"},
      {{"call", "T.Custom"}, "{\"any\":[\"thing\"]}\n", "T.Custom null"},
  };
  // The request count taken before the run shows that this run added at least one request. Only
  // the last one is compared, since a provider lookup may come first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    size_t before = server_.Requests().size();
    CliRun r = Cli(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    auto requests = server_.Requests();
    ASSERT_GT(requests.size(), before);
    EXPECT_EQ(requests.back().method + " " + requests.back().params, c.request);
  }
}

// A delta read from a file is sent unchanged as Delta. "--max-errors 0" becomes MaxErrors 0, and
// any error count above zero makes the exit status 1.
TEST_F(CliTest, ApplyReportsFailedRowsAndExitsWithFailure) {
  server_.Answer("T.AS_GetProviderNames", R"(["DS_T"])");
  server_.Answer(
      "T.AS_ApplyUpdates",
      R"({"ErrorCount":1,"Errors":{"Rows":[{"Index":1,"Kind":"modify",)"
      R"("Message":"Record not found or changed by another user","Old":{"CODIGO":2},"New":{"NOME":"b"}}]},"OwnerData":null})");
  const std::string delta =
      R"({"Rows":[{"Kind":"insert","New":{"NOME":"a"}},{"Kind":"modify","Old":{"CODIGO":2},"New":{"NOME":"b"}}]})";
  std::string file = WriteFile("delta.json", delta + "\n");
  CliRun r = Cli({"apply", "T", file, "--max-errors", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "ErrorCount: 1\nRow 1: Record not found or changed by another user\n");
  auto requests = server_.Requests();
  EXPECT_EQ(requests.back().params,
            R"({"ProviderName":"DS_T","Delta":)" + delta + R"(,"MaxErrors":0})");

  server_.Answer("T.AS_ApplyUpdates", R"({"ErrorCount":0,"Errors":null,"OwnerData":null})");
  // "-" reads the delta from standard input. Without --max-errors, MaxErrors is -1.
  r = Cli({"apply", "T", "DS_T", "-"}, delta);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ErrorCount: 0\n");
  EXPECT_EQ(server_.Requests().back().params,
            R"({"ProviderName":"DS_T","Delta":)" + delta + R"(,"MaxErrors":-1})");
}

// Each case must fail with a nonzero exit, print nothing on standard output, and put the expected
// text in standard error.
TEST_F(CliTest, FailuresGoToStandardErrorWithAFailingExit) {
  server_.Answer("T.AS_GetProviderNames", R"(["DS_A","DS_B"])");
  server_.Answer("T.AS_GetRecords", "!-32000 connection lost");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string err;  // contained in standard error
  };
  const Case cases[] = {
      {"server error", {"read", "T", "DS_A"}, "error -32000: connection lost\n"},
      {"unknown method", {"call", "X.Y", "{}"}, "error -32601: unknown method X.Y\n"},
      {"which provider", {"read", "T"}, "T has 2 providers; name one of: DS_A, DS_B\n"},
      {"bad parameter", {"read", "T", "DS_A", "-p", "NOVALUE"}, "bad parameter 'NOVALUE'"},
      {"bad JSON parameter", {"read", "T", "DS_A", "-p", "X:={"}, "bad JSON value for X"},
      {"bad delta", {"apply", "T", "DS_A", "-"}, "standard input is not valid JSON"},
      {"missing delta file",
       {"apply", "T", "DS_A", "/nonexistent/delta.json"},
       "cannot read /nonexistent/delta.json"},
      {"bad call params", {"call", "T.X", "{oops"}, "params: not JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every run is fed "{not json" on standard input; only the "-" delta case reads it.
    CliRun r = Cli(c.args, "{not json");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // Usage errors come from the option parser.
  EXPECT_NE(Cli({}).status, 0);
  // These only require a nonzero status, since their text comes from the option parser.
  EXPECT_NE(Cli({"read"}).status, 0);
  EXPECT_NE(Cli({"read", "T", "--count", "many"}).status, 0);
}

TEST_F(CliTest, HelpAndVersionAnswerWithoutReachingTheServer) {
  CliRun version = Cli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("orvalis-cli ") + orvalis::kVersionText + "\n");
  // The version line must be "orvalis-cli", three dot-separated numbers, then a 12-digit lowercase
  // hex commit or "unknown" in parentheses.
  EXPECT_TRUE(std::regex_match(
      version.out, std::regex(R"(orvalis-cli \d+\.\d+\.\d+ \(commit ([0-9a-f]{12}|unknown)\)\n)")))
      << version.out;
  CliRun help = Cli({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* listed :
       {"--host", "--port", "--tls", "--ca", "--insecure", "--version", "read", "apply", "call"})
    EXPECT_NE(help.out.find(listed), std::string::npos) << listed << " not in\n" << help.out;
  // Neither --version nor --help may send any request.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(CliTest, ARefusedConnectionIsReportedPlainly) {
  uint16_t port;
  {
    // This server lives only in the block, so its port is closed when the CLI tries it.
    CannedServer gone;
    port = gone.Port();
  }
  CliRun r =
      Cli({"--host", "127.0.0.1", "--port", std::to_string(port), "providers", "T"}, {}, false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused\n");
}

TEST_F(CliTest, TlsChecksTheServersCertificateUnlessToldNotToAndThenWarns) {
  testing_support::Certificates certs;
  auto tls_server = [](const testing_support::Certificate& c) {
    transport::ServerOptions o;
    o.certificate = c.certificate;
    o.private_key = c.private_key;
    return o;
  };
  const auto good = certs.Make("good", "IP:127.0.0.1");
  const auto expired = certs.Make("expired", "IP:127.0.0.1", true);
  CannedServer good_server(tls_server(good));
  CannedServer expired_server(tls_server(expired));
  for (CannedServer* s : {&good_server, &expired_server})
    s->Answer("T.AS_GetProviderNames", R"(["DS_X"])");
  constexpr int kUsage = -2;
  const std::string warning = "warning: --insecure: the server's certificate is not checked\n";
  struct Case {
    const char* name;
    CannedServer& server;
    std::vector<std::string> args;
    int status;  // kUsage: a wrong command line's, neither 0 nor 1
    std::string out;
    std::string err;  // the whole of it, or its beginning and end around a "*"
  };
  const std::vector<Case> cases = {
      {"checked", good_server, {"--tls", "--ca", good.certificate}, 0, "DS_X\n", ""},
      {"expired",
       expired_server,
       {"--tls", "--ca", expired.certificate},
       1,
       "",
       "cannot connect to 127.0.0.1:" + std::to_string(expired_server.Port()) +
           ": the server's certificate is refused: certificate has expired\n"},
      {"not checked", expired_server, {"--tls", "--insecure"}, 0, "DS_X\n", warning},
      {"plain on a TLS port",
       good_server,
       {},
       1,
       "",
       "connection to 127.0.0.1:" + std::to_string(good_server.Port()) +
           ": *: the port may expect TLS\n"},
      // Bounded by the handshake's 10 s, or quicker when the port answers the hello as a line.
      {"TLS on a plain port",
       server_,
       {"--tls", "--insecure"},
       1,
       "",
       warning + "cannot connect to 127.0.0.1:" + std::to_string(server_.Port()) +
           ": *: the port may be plain TCP, not TLS\n"},
      {"--ca without --tls",
       good_server,
       {"--ca", good.certificate},
       kUsage,
       "",
       "--ca requires --tls*"},
      {"--insecure with --ca",
       good_server,
       {"--tls", "--insecure", "--ca", good.certificate},
       kUsage,
       "",
       "--ca excludes --insecure*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's server port comes first, then the case's options, then "providers T". with_port
    // is false because the port is already in args.
    std::vector<std::string> args = {"--port", std::to_string(c.server.Port())};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"providers", "T"});
    const auto begun = std::chrono::steady_clock::now();
    CliRun r = Cli(args, {}, false);
    // Each run must end within 15 s, which bounds the TLS-on-plain case by its 10 s handshake
    // limit.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(15));
    if (c.status == kUsage)
      EXPECT_TRUE(r.status > 1) << r.status;
    else
      EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    // A "*" splits the expected error into a beginning and an end that must match. The size check
    // keeps the two from overlapping within a short message.
    const size_t star = c.err.find('*');
    if (star == std::string::npos) {
      EXPECT_EQ(r.err, c.err);
    } else {
      const std::string head = c.err.substr(0, star), tail = c.err.substr(star + 1);
      EXPECT_TRUE(r.err.size() >= head.size() + tail.size() && r.err.starts_with(head) &&
                  r.err.ends_with(tail))
          << r.err;
    }
  }
}

}  // namespace
}  // namespace client_test
