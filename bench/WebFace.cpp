// The web face beside the TCP face of the same server process: the wide read through a
// WebSocket and through POST /api/rpc, the memory of idle WebSocket sessions, and a big CSV
// export. The server processes run on the Firebird server, so that their memory is the server's
// own and not the engine's page cache, and so that MON$ATTACHMENTS counts their attachments.
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <rapidjson/document.h>

#include "bench/Direct.h"
#include "bench/ServerProcess.h"
#include "bench/Workloads.h"
#include "client/Client.h"
#include "tests/support/Generator.h"
#include "tests/support/RpcClient.h"
#include "tests/support/TestDatabase.h"

namespace bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr const char* kRequests = "TProviderSolicitacao";
constexpr const char* kRequestsProvider = "DS_ProviderSolicitacao";
// A JSON fragment pasted verbatim into ReadRequest's params after the Count member, with dates
// from 2000-01-01 to 2100-12-31.
constexpr const char* kAllRequests =
    R"("Params":[{"Name":"CONSULTA","Value":"%"},{"Name":"STATUS","Value":"%"},)"
    R"({"Name":"DATAINICIAL","Value":"2000-01-01"},{"Name":"DATAFINAL","Value":"2100-12-31"}])";
// The face refuses a login beyond this many open sessions of one address: the idle sessions
// come from several loopback addresses.
constexpr int kSessionsPerAddress = 50;

double Since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}
// Converts bytes to MiB: 1048576 bytes gives 1.0.
double Mib(int64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

std::string Fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// ReadRequest(2, -1) gives
// {"jsonrpc":"2.0","id":2,"method":"TProviderSolicitacao.AS_GetRecords","params":{"ProviderName":"DS_ProviderSolicitacao","Count":-1,"Params":[…]}}.
std::string ReadRequest(int id, int count) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"" + kRequests +
         ".AS_GetRecords\",\"params\":{\"ProviderName\":\"" + kRequestsProvider +
         "\",\"Count\":" + std::to_string(count) + "," + kAllRequests + "}}";
}
// The pattern is pasted in unescaped, so it must not contain a quote or a backslash.
std::string SmallReadRequest(int id, const std::string& pattern) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"" + kRequests +
         ".AS_GetRecords\",\"params\":{\"ProviderName\":\"" + kRequestsProvider +
         "\",\"Count\":-1,\"Params\":[{\"Name\":\"NUMERO\",\"Value\":\"" + pattern +
         "\"},{\"Name\":\"STATUS\",\"Value\":\"%\"},{\"Name\":\"DATAINICIAL\",\"Value\":"
         "\"2000-01-01\"},{\"Name\":\"DATAFINAL\",\"Value\":\"2100-12-31\"}]}}";
}
// The TCP face's version of SmallReadRequest's parameters. It also passes CONSULTA and CNPJ as
// JSON null, which the web request leaves out.
std::vector<orvalis::Param> SmallReadParams(const std::string& pattern) {
  return {orvalis::Param::Json("CONSULTA", "null"),
          orvalis::Param::Json("CNPJ", "null"),
          orvalis::Param::Text("NUMERO", pattern),
          orvalis::Param::Text("STATUS", "%"),
          orvalis::Param::Text("DATAINICIAL", "2000-01-01"),
          orvalis::Param::Text("DATAFINAL", "2100-12-31")};
}
std::vector<orvalis::Param> AllRequestsParams() {
  return {orvalis::Param::Text("CONSULTA", "%"), orvalis::Param::Text("STATUS", "%"),
          orvalis::Param::Text("DATAINICIAL", "2000-01-01"),
          orvalis::Param::Text("DATAFINAL", "2100-12-31")};
}

// A JSON-RPC reply's text, parsed; throws with the error it carries instead of a result.
rapidjson::Document Reply(const std::string& text) {
  // Throws on text that is not a JSON object, and on an object without "result", such as an error
  // reply. The text in the message is cut to 200 or 300 characters.
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  if (doc.HasParseError() || !doc.IsObject())
    throw std::runtime_error("not a JSON-RPC reply: " + text.substr(0, 200));
  if (!doc.HasMember("result"))
    throw std::runtime_error("the web face answered " + text.substr(0, 300));
  return doc;
}

// A connection to the face from a loopback address of its own (127.0.0.x).
void Connect(beast::tcp_stream& stream, uint16_t port, const std::string& from) {
  // Binds to the given source address with port 0 (any port) before connecting. The face then sees
  // the connection as coming from that address, which is what its per-address session limit
  // counts.
  tcp::socket& s = stream.socket();
  s.open(tcp::v4());
  s.bind(tcp::endpoint(asio::ip::make_address(from), 0));
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
}

std::string Origin(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

// The face's client side: one io_context for every socket of a workload, used synchronously.
class WebClient {
 public:
  explicit WebClient(uint16_t port) : port_(port) {}
  uint16_t Port() const { return port_; }
  asio::io_context& Io() { return io_; }

  // The session cookie ("orvalis_session=..."); throws when the login is refused.
  std::string Login(const std::string& from = "127.0.0.1") {
    beast::tcp_stream stream(io_);
    Connect(stream, port_, from);
    http::request<http::string_body> req{http::verb::post, "/api/login", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    req.set(http::field::origin, Origin(port_));
    req.set(http::field::content_type, "application/json");
    req.body() = R"({"user":"admin","password":"admin"})";
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    if (res.result() != http::status::ok)
      throw std::runtime_error("web login from " + from +
                               " refused: " + std::to_string(res.result_int()) + " " + res.body());
    std::string cookie(res[http::field::set_cookie]);
    return cookie.substr(0, cookie.find(';'));
  }

  // One request through POST /api/rpc on a connection of its own (a big reply closes it).
  std::string Rpc(const std::string& cookie, const std::string& request) {
    beast::tcp_stream stream(io_);
    Connect(stream, port_, "127.0.0.1");
    http::request<http::string_body> req{http::verb::post, "/api/rpc", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    req.set(http::field::origin, Origin(port_));
    req.set(http::field::cookie, cookie);
    req.set(http::field::content_type, "application/json");
    req.body() = request;
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // The body limit is lifted so that a wide read's reply is not refused by the parser's default
    // limit.
    parser.body_limit(std::numeric_limits<uint64_t>::max());
    http::read(stream, buffer, parser);
    if (parser.get().result() != http::status::ok)
      throw std::runtime_error("/api/rpc answered " + std::to_string(parser.get().result_int()));
    return std::move(parser.get().body());
  }

 private:
  uint16_t port_;
  asio::io_context io_;
};

class WebSocket {
 public:
  WebSocket(WebClient& client, const std::string& cookie, const std::string& from = "127.0.0.1")
      : ws_(client.Io()) {
    Connect(beast::get_lowest_layer(ws_), client.Port(), from);
    const std::string origin = Origin(client.Port());
    // The decorator adds the session cookie and Origin to the upgrade request, which is where the
    // face checks them.
    ws_.set_option(websocket::stream_base::decorator([cookie, origin](websocket::request_type& r) {
      r.set(http::field::cookie, cookie);
      r.set(http::field::origin, origin);
    }));
    ws_.read_message_max(0);  // no limit: a wide read is one message
    ws_.handshake("127.0.0.1:" + std::to_string(client.Port()), "/api/ws");
  }
  // Writes one text frame and takes the next whole message as its reply, so requests on one socket
  // must alternate with their replies.
  std::string Call(const std::string& request) {
    ws_.text(true);
    ws_.write(asio::buffer(request));
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }

 private:
  websocket::stream<beast::tcp_stream> ws_;
};

// Until the face accepts connections (it starts beside the TCP face).
void WaitForFace(uint16_t port) {
  // Each attempt uses a new io_context and stream. A refused connect throws and is retried every
  // 20 ms, and the stream closes on return.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    try {
      asio::io_context io;
      beast::tcp_stream stream(io);
      Connect(stream, port, "127.0.0.1");
      return;
    } catch (const std::exception&) {
      if (Clock::now() > deadline) throw std::runtime_error("the web face did not start in 30 s");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

// The bench's user may read requests on the web face.
void GrantRequests(const DatabaseFile& db) {
  // Inserts only when admin has no permission row at all, so a second call does nothing and an
  // existing row is left as it is.
  if (QueryNumber(db,
                  "select count(*) from permissoes p join cad_usuario u on u.CODIGO = "
                  "p.ID_USUARIO where u.USUARIO = 'admin'") == 0)
    RunStatement(db,
                 "insert into permissoes (ID_USUARIO, MOV_SOLICITACAO) select CODIGO, 'SIM' from "
                 "cad_usuario where USUARIO = 'admin'");
}

int64_t Attachments(const DatabaseFile& db) {
  // Counts user attachments other than the one running this query.
  return QueryNumber(db,
                     "select count(*) from mon$attachments where mon$system_flag = 0 and "
                     "mon$attachment_id <> current_connection");
}

struct ReadFigures {
  double rows_per_s = 0;
  int64_t rows = 0;
  Digest digest;
};

// `envelope`: the read gives the whole JSON-RPC reply, not only its result.
ReadFigures Timed(bool envelope, const std::function<rapidjson::Document()>& read) {
  // The clock covers both the read and TouchRows over every value, so rows/s includes digesting.
  // With envelope, the rows are taken from reply["result"].
  ReadFigures f;
  auto t0 = Clock::now();
  rapidjson::Document reply = read();
  f.rows = TouchRows(envelope ? reply["result"] : reply, f.digest);
  f.rows_per_s = static_cast<double>(f.rows) / Since(t0);
  return f;
}

void WideRead(const Setup& s, Report& report, Workload& w) {
  Series& tcp_face = w.Add("tcp", "TCP face");
  Series& ws_face = w.Add("websocket", "web face, WebSocket");
  Series& http_face = w.Add("http_post", "web face, POST /api/rpc");
  const uint16_t web_port = testing_support::FreePort();
  // One server process serves both faces, so all three variants read through the same process.
  ServerProcess server(s.server_executable, s.server, web_port);
  WaitForFace(web_port);
  orvalis::Client tcp_client("127.0.0.1", server.Port());
  tcp_client.GetParams(kRequests, kRequestsProvider);  // the module and its attachment
  WebClient web(web_port);
  const std::string cookie = web.Login();
  WebSocket socket(web, cookie);
  const std::string params = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"" +
                             std::string(kRequests) + ".AS_GetParams\",\"params\":{" +
                             "\"ProviderName\":\"" + kRequestsProvider + "\"}}";
  // The WebSocket session loads the module with AS_GetParams before any timing, as the TCP client
  // does. id 1 is used here, so the reads start at 2.
  Reply(socket.Call(params));
  int id = 2;
  int64_t rows = -1;
  Digest first;
  // The first figures, from TCP's first run, become the reference. Every later run on any face
  // must match both its row count and its digest, or an error is reported. The function returns
  // rows/s so that the result can be pushed straight into a series.
  auto check = [&](const char* face, const ReadFigures& f) {
    if (rows < 0) {
      rows = f.rows;
      first = f.digest;
    } else if (f.rows != rows || !(f.digest == first)) {
      report.AddError(std::string("web wide read: ") + face + " read " + std::to_string(f.rows) +
                      " rows and other values than the TCP face (" + std::to_string(rows) + ")");
    }
    return f.rows_per_s;
  };
  for (int run = 0; run < s.options.runs; ++run) {
    // Each run reads through TCP, then WebSocket, then POST, and each web request takes a fresh
    // id.
    tcp_face.runs.push_back(check("TCP", Timed(false, [&] {
                                    return tcp_client.GetRecords(kRequests, kRequestsProvider,
                                                                 AllRequestsParams(), -1);
                                  })));
    ws_face.runs.push_back(
        check("WebSocket", Timed(true, [&] { return Reply(socket.Call(ReadRequest(id++, -1))); })));
    http_face.runs.push_back(check("POST /api/rpc", Timed(true, [&] {
                                     return Reply(web.Rpc(cookie, ReadRequest(id++, -1)));
                                   })));
  }
  // With zero runs, rows stays -1, so this check also reports that nothing was read.
  if (rows != s.options.rows)
    report.AddError("web wide read: " + std::to_string(rows) + " rows, not " +
                    std::to_string(s.options.rows));
  w.facts.push_back({"rows", std::to_string(rows)});
}

// A small read of one session, so that its module and attachment exist.
std::string Pattern(int i) { return fixtures::NumeroPattern50(i % 10, 2023); }

// Runs two server processes one after the other: first n idle WebSocket sessions, then n TCP
// sessions, each logged in and having done one small read. Each cost is the RSS growth divided by
// n, and the web cost beyond TCP is their difference.
void IdleSessions(const Setup& s, Report& report, Workload& w) {
  const int n = s.options.web_sessions;
  Series& web_each = w.Add("web_session", "per idle WebSocket session");
  Series& tcp_each = w.Add("tcp_session", "per idle TCP session (baseline)");
  Series& beyond = w.Add("web_beyond_tcp", "per WebSocket session beyond a TCP session");
  {
    const uint16_t web_port = testing_support::FreePort();
    ServerProcess server(s.server_executable, s.server, web_port);
    WaitForFace(web_port);
    WebClient web(web_port);
    std::vector<std::unique_ptr<WebSocket>> sockets;
    auto open = [&](int i) {
      const std::string from = "127.0.0." + std::to_string(2 + i / kSessionsPerAddress);
      std::string cookie = web.Login(from);
      sockets.push_back(std::make_unique<WebSocket>(web, cookie, from));
      // Pattern(i) varies the read with i % 10.
      Reply(sockets.back()->Call(SmallReadRequest(1, Pattern(i))));
    };
    open(0);  // the first session pays for the caches
    // The baselines for attachments and memory are taken after the first session, with a pause
    // before memory is read.
    const int64_t attachments_before = Attachments(s.server);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const ProcessMemory before = server.Memory();
    auto t0 = Clock::now();
    for (int i = 1; i <= n; ++i) open(i);
    const double seconds = Since(t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const ProcessMemory after = server.Memory();
    const int64_t attachments_after = Attachments(s.server);
    // For example, RSS growing by 150 MiB over n = 1000 sessions gives 0.15 MiB per session.
    web_each.runs.push_back(Mib(after.rss - before.rss) / n);
    w.facts.push_back({"web_sessions", std::to_string(n)});
    w.facts.push_back({"web_sessions_opened_per_s", Fixed(n / seconds, 1)});
    w.facts.push_back({"web_rss_before_mib", Fixed(Mib(before.rss), 1)});
    w.facts.push_back({"web_rss_after_mib", Fixed(Mib(after.rss), 1)});
    w.facts.push_back(
        {"web_attachments_added", std::to_string(attachments_after - attachments_before)});
    // Each web session should add at least one attachment, and fewer than n in total is reported.
    if (attachments_after - attachments_before < n)
      report.AddError("idle web sessions: " + std::to_string(n) + " sessions added only " +
                      std::to_string(attachments_after - attachments_before) + " attachments");
  }
  {
    // The same modules and read on the TCP face: what a session costs with its attachments.
    ServerProcess server(s.server_executable, s.server);
    std::vector<std::unique_ptr<orvalis::Client>> clients;
    auto open = [&](int i) {
      // Each TCP session logs in through TProviderLogin and then does the same small read as a web
      // session.
      clients.push_back(std::make_unique<orvalis::Client>("127.0.0.1", server.Port()));
      clients.back()->GetRecords(
          "TProviderLogin", "DS_ProviderLogin",
          {orvalis::Param::Text("USUARIO", "admin"), orvalis::Param::Text("SENHA", "admin")});
      clients.back()->GetRecords(kRequests, kRequestsProvider, SmallReadParams(Pattern(i)), -1);
    };
    open(0);
    const int64_t attachments_before = Attachments(s.server);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const ProcessMemory before = server.Memory();
    for (int i = 1; i <= n; ++i) open(i);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const ProcessMemory after = server.Memory();
    const int64_t attachments_after = Attachments(s.server);
    tcp_each.runs.push_back(Mib(after.rss - before.rss) / n);
    w.facts.push_back(
        {"tcp_attachments_added", std::to_string(attachments_after - attachments_before)});
  }
  // Web minus TCP per session, for example 0.9 − 0.6 = 0.3 MiB.
  beyond.runs.push_back(web_each.runs.back() - tcp_each.runs.back());
}

// GET /api/export of every request: rows counted as they arrive, nothing kept.
struct ExportFigures {
  int64_t rows = 0;
  int64_t bytes = 0;
  double seconds = 0;
};

// Keeps letters, digits and "-_.~", and writes every other byte as %XX in upper-case hex: '{'
// gives %7B, '"' gives %22 and ':' gives %3A.
std::string UrlEncoded(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

ExportFigures Export(WebClient& web, const std::string& cookie) {
  asio::io_context& io = web.Io();
  beast::tcp_stream stream(io);
  Connect(stream, web.Port(), "127.0.0.1");
  const std::string params =
      R"({"CONSULTA":"%","STATUS":"%","DATAINICIAL":"2000-01-01","DATAFINAL":"2100-12-31"})";
  http::request<http::empty_body> req{
      http::verb::get,
      std::string("/api/export?class=") + kRequests + "&params=" + UrlEncoded(params), 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(web.Port()));
  req.set(http::field::origin, Origin(web.Port()));
  req.set(http::field::cookie, cookie);
  ExportFigures f;
  auto t0 = Clock::now();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(std::numeric_limits<uint64_t>::max());
  // Reads the header first, so a non-200 status throws before any of the body is read.
  http::read_header(stream, buffer, parser);
  if (parser.get().result() != http::status::ok)
    throw std::runtime_error("/api/export answered " + std::to_string(parser.get().result_int()));
  std::vector<char> data(1 << 16);
  int64_t lines = 0;
  // Streams the body through a 64 KiB buffer. Each pass points the body at the buffer, and
  // need_buffer only means the buffer filled. The bytes received are the buffer size minus what is
  // left, and newlines are counted in them.
  while (!parser.is_done()) {
    parser.get().body().data = data.data();
    parser.get().body().size = data.size();
    beast::error_code ec;
    http::read(stream, buffer, parser, ec);
    if (ec == http::error::need_buffer) ec = {};
    if (ec) throw beast::system_error(ec);
    const size_t got = data.size() - parser.get().body().size;
    f.bytes += static_cast<int64_t>(got);
    lines += std::count(data.data(), data.data() + got, '\n');
  }
  // The time runs from sending the request to the last byte of the body.
  f.seconds = Since(t0);
  // For example, a header and three rows each ending in a newline give 4 lines and 3 rows.
  f.rows = lines - 1;  // the header row
  return f;
}

// Exports from a copy of the memory database served by a server process of its own. A warm-up read
// runs before the baseline, and a thread samples VmRSS every 20 ms during the export to find its
// largest value. The peak raise comes from VmHWM before and after.
void BigExport(const Setup& s, Report& report, Workload& w) {
  Series& raise = w.Add("export_peak_raise", "peak raise (VmHWM)");
  Series& sampled = w.Add("export_rss_raise", "largest sampled VmRSS raise");
  testing_support::TempDir dir;
  const DatabaseFile db = ServerCopy(s.memory.path, dir.path + "/export.fdb");
  GrantRequests(db);
  const uint16_t web_port = testing_support::FreePort();
  ServerProcess server(s.server_executable, db, web_port);
  WaitForFace(web_port);
  WebClient web(web_port);
  const std::string cookie = web.Login();
  {
    // The class's module, statement and first transfer exist before the baseline.
    WebSocket socket(web, cookie);
    Reply(socket.Call(SmallReadRequest(1, Pattern(0))));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const ProcessMemory before = server.Memory();
  std::atomic<bool> done{false};
  // Starting at the baseline RSS keeps the sampled raise from going negative.
  std::atomic<int64_t> largest{before.rss};
  std::thread sampler([&] {
    while (!done) {
      largest = std::max<int64_t>(largest, server.Memory().rss);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  ExportFigures f;
  try {
    f = Export(web, cookie);
  } catch (...) {
    done = true;
    sampler.join();
    throw;
  }
  done = true;
  sampler.join();
  const ProcessMemory after = server.Memory();
  // For example, VmHWM going from 80 to 95 MiB gives 15.
  raise.runs.push_back(Mib(after.peak - before.peak));
  sampled.runs.push_back(Mib(largest - before.rss));
  if (f.rows != s.options.memory_rows)
    report.AddError("web export: " + std::to_string(f.rows) + " rows, not " +
                    std::to_string(s.options.memory_rows));
  w.facts.push_back({"export_rows", std::to_string(f.rows)});
  // A zero-second export would divide by zero here.
  w.facts.push_back({"export_rows_per_s", Fixed(static_cast<double>(f.rows) / f.seconds, 0)});
  w.facts.push_back({"export_mib_per_s", Fixed(Mib(f.bytes) / f.seconds, 1)});
  w.facts.push_back({"export_rss_before_mib", Fixed(Mib(before.rss), 1)});
  w.facts.push_back({"export_peak_before_mib", Fixed(Mib(before.peak), 1)});
  w.facts.push_back({"export_peak_after_mib", Fixed(Mib(after.peak), 1)});
}

}  // namespace

void WebFace(const Setup& s, Report& report) {
  const Options& o = s.options;
  // A thousand sessions hold a socket each on both sides, and two attachments in the server.
  rlimit files{};
  // The soft limit on open files is raised to the hard limit only when it is lower, and a failed
  // setrlimit is ignored.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  GrantRequests(s.server);

  Workload read{"web_wide_read",
                "8a. Web face: the wide read of 1. through the web face and the TCP face of one "
                "server process (via Firebird server)",
                "rows/s"};
  read.baselines = {"tcp"};
  // A failed workload is reported as an error and still added and printed with whatever series it
  // has. A missing or empty series makes Ratio give 0, so its target shows MISS.
  try {
    WideRead(s, report, read);
  } catch (const std::exception& e) {
    report.AddError(std::string("web wide read: ") + e.what());
  }
  report.PrintWorkload(report.Add(read));
  report.AddTarget(Target{read.key, "web: wide read through a WebSocket >= 0.95x the TCP face",
                          report.Ratio(read.key, "websocket", "tcp"), 0.95});
  report.AddTarget(Target{read.key, "web: wide read through POST /api/rpc >= 0.9x the TCP face",
                          report.Ratio(read.key, "http_post", "tcp"), 0.9});

  Workload idle{"web_memory", "8b. Web face: memory of the server process (via Firebird server)",
                "MiB"};
  try {
    IdleSessions(s, report, idle);
  } catch (const std::exception& e) {
    report.AddError(std::string("web idle sessions: ") + e.what());
  }
  // The export runs only when a memory database path is given, and its series join the idle
  // workload.
  if (!s.memory.path.empty()) {
    try {
      BigExport(s, report, idle);
    } catch (const std::exception& e) {
      report.AddError(std::string("web export: ") + e.what());
    }
  }
  report.PrintWorkload(report.Add(idle));
  // A figure that could not be measured is an error already: no target for it.
  const Workload* added = report.Find(idle.key);
  auto target = [&](const char* variant, const std::string& text, double limit) {
    const Series* v = added ? added->Find(variant) : nullptr;
    if (v && !v->runs.empty())
      report.AddTarget(Target{idle.key, text, v->Median(), limit, false, true});
  };
  target("web_beyond_tcp",
         "web: per idle WebSocket session, beyond a TCP session's modules and attachments, < 2 MiB",
         2);
  target("export_peak_raise",
         "web: " + std::to_string(o.memory_rows) + "-row CSV export raises the peak by < 20 MiB",
         20);
}

}  // namespace bench
