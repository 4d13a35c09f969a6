// The web face end to end: the whole server in this process over a real database, a Beast
// client on loopback, plain and under TLS.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>  // Boost 1.74 uses std::exchange without including it

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "model/backup/Backup.h"
#include "platform/firebird/Connection.h"
#include "platform/firebird/Query.h"
#include "platform/firebird/Services.h"
#include "platform/datasnap/DataSetProvider.h"
#include "platform/process/ExecutableDir.h"
#include "service/ServerContainerUnit.h"
#include "service/WebFace.h"
#include "service/WebPermissions.h"
#include "tests/support/Certificates.h"
#include "tests/support/RpcClient.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestServer.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace testing_support;

using Response = http::response<http::string_body>;

// Keeps the name=value pair before the first ';' and drops attributes such as HttpOnly; with no
// Set-Cookie header the result is empty.
std::string Cookie(const Response& res) {
  std::string c(res[http::field::set_cookie]);
  return c.substr(0, c.find(';'));
}

// One HTTP exchange on a connection of its own.
Response Exchange(uint16_t port, http::verb verb, const std::string& target,
                  const std::string& body = "", const std::string& cookie = "",
                  const std::string& origin = "") {
  // Each call has its own io_context and connection, so no exchange shares state with another; 11
  // means HTTP/1.1.
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req{verb, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  // A content type is set only when there is a body, so GET requests go without one.
  if (!body.empty()) req.set(http::field::content_type, "application/json");
  if (!cookie.empty()) req.set(http::field::cookie, cookie);
  if (!origin.empty()) req.set(http::field::origin, origin);
  req.body() = body;
  // prepare_payload sets Content-Length from the body, including 0 for an empty POST.
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  Response res;
  // http::read throws on any error, for example when a TLS port receives plain bytes, which
  // UnderTlsTheHandshakeWorksAndAPlainClientIsRefused relies on.
  http::read(stream, buffer, res);
  return res;
}

std::string Login(uint16_t port, const std::string& user, const std::string& password,
                  Response* out = nullptr) {
  // The user and password are pasted into the JSON unescaped, so they must not contain quotes or
  // backslashes.
  Response res = Exchange(port, http::verb::post, "/api/login",
                          "{\"user\":\"" + user + "\",\"password\":\"" + password + "\"}");
  if (out) *out = res;
  // An empty string stands for a refused login; on success it is the cookie pair to send back.
  return res.result() == http::status::ok ? Cookie(res) : "";
}

class WebSocketClient {
 public:
  // Throws when the upgrade is refused.
  WebSocketClient(uint16_t port, const std::string& cookie, const std::string& origin) : ws_(io_) {
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // The decorator adds the cookie only when one is given, but always sends an Origin header,
    // which the server checks.
    ws_.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      if (!cookie.empty()) req.set(http::field::cookie, cookie);
      req.set(http::field::origin, origin);
    }));
    // handshake throws boost::system::system_error when the upgrade is refused; the tests use this
    // to check the refusals.
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/api/ws");
  }
  // The reply; Session.Changed notices that come before it are kept for Notices().
  std::string Call(const std::string& message) {
    ws_.text(true);
    ws_.write(asio::buffer(message));
    // Any message that does not contain the Session.Changed method text is taken as the reply, so
    // notices that come before it are queued rather than lost.
    for (;;) {
      beast::flat_buffer buffer;
      ws_.read(buffer);
      std::string got = beast::buffers_to_string(buffer.data());
      if (got.find(R"("method":"Session.Changed")") == std::string::npos) return got;
      notices_.push_back(std::move(got));
    }
  }
  // The notices received so far, taken.
  std::vector<std::string> Notices() { return std::exchange(notices_, {}); }

 private:
  // ws_ is declared after io_, so it is built after io_ and destroyed before it.
  std::vector<std::string> notices_;
  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
};

// Sends the bytes as they are and returns what comes back until the server closes, or until
// `wait_ms` pass without a byte.
std::string Raw(uint16_t port, const std::string& bytes, int wait_ms = 5000) {
  int fd = ConnectLoopback(port);
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a send on a closed connection return an error instead of raising SIGPIPE;
    // a failed send stops sending, but whatever came back is still read.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string got;
  // The count only bounds the loop; a close or a quiet spell ends it first.
  for (int i = 0; i < 100000; ++i) {
    pollfd p{fd, POLLIN, 0};
    // Silence for wait_ms adds the "<silent>" marker, so a server that closes gives "" and one
    // that stays open without answering does not.
    if (::poll(&p, 1, wait_ms) <= 0) {
      got += "<silent>";
      break;
    }
    char buffer[4096];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // 0 is an orderly close and a negative value an error; both end the read without a marker.
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return got;
}

// The origin the server counts as its own: http, loopback and the web face's port.
std::string Origin(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

// A WebSocket client on a bare socket, so that the frames of a message can be counted.
class FrameCounter {
 public:
  // `receive_buffer` bytes: the kernel's share of the socket, set before it connects (0: as is).
  FrameCounter(uint16_t port, const std::string& cookie, int receive_buffer = 0)
      : fd_(Connect(port, receive_buffer)) {
    // The upgrade is written by hand because FrameCounter works on the bare socket.
    std::string p = std::to_string(port);
    SendAll("GET /api/ws HTTP/1.1\r\nHost: 127.0.0.1:" + p +
            "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://127.0.0.1:" +
            p + "\r\nCookie: " + cookie + "\r\n\r\n");
    // The head is read one byte at a time so that nothing after its blank line is taken; those
    // bytes would belong to frames.
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) head += Take(1);
    // Anything but a 101 answer throws and carries the head received.
    if (head.rfind("HTTP/1.1 101", 0) != 0) throw std::runtime_error("upgrade refused: " + head);
  }
  ~FrameCounter() { ::close(fd_); }

  void SendText(const std::string& message) {
    // 0x81 sets FIN and the text opcode, so the message always goes out as one frame.
    std::string frame = "\x81";
    // Clients must mask; a zero key leaves the bytes as they are.
    if (message.size() < 126) {
      // The 0x80 bit marks the payload as masked; lengths under 126 fit in those same 7 bits.
      frame += static_cast<char>(0x80 | message.size());
    } else if (message.size() < 65536) {
      frame += static_cast<char>(0x80 | 126);
      frame += static_cast<char>(message.size() >> 8);
      frame += static_cast<char>(message.size() & 0xff);
    } else {
      // 127 announces a 64-bit length, written from the most significant byte down.
      frame += static_cast<char>(0x80 | 127);
      for (int shift = 56; shift >= 0; shift -= 8)
        frame += static_cast<char>((message.size() >> shift) & 0xff);
    }
    SendAll(frame + std::string(4, '\0') + message);
  }
  // One whole message and the number of frames it came in.
  std::pair<std::string, int> Read() {
    // Server frames carry no mask, so a header is two bytes plus any extended length; payloads are
    // joined until a frame has FIN set, and `frames` counts how many it took.
    std::string message;
    for (int frames = 1; frames < 1000000; ++frames) {
      std::string h = Take(2);
      // The low 7 bits hold the length, or 126 or 127 to say that 2 or 8 more length bytes follow.
      uint64_t size = static_cast<uint8_t>(h[1]) & 0x7f;
      int more = size == 126 ? 2 : size == 127 ? 8 : 0;
      if (more) {
        size = 0;
        // Extended lengths are big-endian: the bytes 0x01 0x00 give 256.
        for (char c : Take(static_cast<size_t>(more))) size = size << 8 | static_cast<uint8_t>(c);
      }
      message += Take(size);
      // Only the FIN bit is looked at; the opcode is not.
      if (static_cast<uint8_t>(h[0]) & 0x80) return {message, frames};
    }
    throw std::runtime_error("no last frame");
  }

 private:
  static int Connect(uint16_t port, int receive_buffer) {
    // 0 uses the shared helper; any other size is set on the socket before connect, so the receive
    // window starts at that size.
    if (receive_buffer == 0) return ConnectLoopback(port);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      throw std::runtime_error("cannot connect");
    }
    return fd;
  }
  // send may take only part of the bytes, so it is called again for the rest; 0 or an error
  // throws.
  void SendAll(const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
      ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      sent += static_cast<size_t>(n);
    }
  }
  // Each wait is at most 30 s; silence or a close throws, so a read from a stalled server fails
  // instead of hanging.
  std::string Take(size_t size) {
    std::string out(size, '\0');
    for (size_t got = 0; got < size;) {
      pollfd p{fd_, POLLIN, 0};
      // The 30 s poll limit applies again on every partial receive, not once per call.
      if (::poll(&p, 1, 30000) <= 0) throw std::runtime_error("no answer");
      ssize_t n = ::recv(fd_, out.data() + got, size - got, 0);
      if (n <= 0) throw std::runtime_error("closed");
      got += static_cast<size_t>(n);
    }
    return out;
  }
  // The socket is owned by the object and closed by its destructor.
  int fd_;
};

class WebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every Login in these tests uses this user and password; the client row gives reads a row to
    // return.
    db.Run("insert into cad_usuario (USUARIO, SENHA, FUNCAO) values ('ana', 's1', 'Analista')");
    db.Run("insert into cad_clientes (RAZAO_SOCIAL, CNPJ) values ('Cliente A', '1')");
    // Port=0 lets the system choose a port, which WebPort reads back.
    Start("[WEB]\nPort=0\n");
  }
  void Start(const std::string& web) {
    // The old server is destroyed before the new one is built, so two servers never run at once
    // over the same database.
    server.reset();
    server = std::make_unique<TestServer>(
        ServerConfig{db.AttachString(), db.User(), db.Password(), "127.0.0.1", web});
  }
  // 0 when the configuration produced no web face; tests assert against that.
  uint16_t WebPort() { return server->Module().Web ? server->Module().Web->Port() : 0; }

  TestDatabase db;
  std::unique_ptr<TestServer> server;
};

TEST_F(WebTest, LoginAcceptsThePairTheLoginProviderFindsAndRefusesEveryOtherWithOneMessage) {
  const uint16_t port = WebPort();
  ASSERT_NE(port, 0);
  Response wrong, unknown, good;
  // A wrong password gives 401 and an empty cookie.
  EXPECT_EQ(Login(port, "ana", "errada", &wrong), "");
  EXPECT_EQ(wrong.result(), http::status::unauthorized);
  // After one refusal the address must wait more than 0 ms and at most 1000 ms before its next
  // try.
  auto delay = server->Module().Web->LoginDelay("127.0.0.1");
  EXPECT_GT(delay.count(), 0);
  EXPECT_LE(delay.count(), 1000);
  // An unknown user gets the same body as a wrong password, so the answer does not tell which part
  // was wrong.
  EXPECT_EQ(Login(port, "ninguem", "s1", &unknown), "");
  EXPECT_EQ(unknown.body(), wrong.body());
  // The second refusal doubles the wait, by the server's own clock.
  EXPECT_GT(server->Module().Web->LoginDelay("127.0.0.1").count(), 1000);

  std::string cookie = Login(port, "ana", "s1", &good);
  ASSERT_EQ(good.result(), http::status::ok) << good.body();
  // A successful login clears the address's wait.
  EXPECT_EQ(server->Module().Web->LoginDelay("127.0.0.1").count(), 0);
  std::string set_cookie(good[http::field::set_cookie]);
  EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(set_cookie.find("SameSite=Strict"), std::string::npos);
  EXPECT_EQ(set_cookie.find("Secure"), std::string::npos);
  // The session value is 64 characters after the cookie name and '='.
  EXPECT_EQ(cookie.size(), std::string("orvalis_session=").size() + 64);
  EXPECT_NE(good.body().find("\"USUARIO\":\"ana\""), std::string::npos);
  // The login body holds the user's row without the password field and without its value.
  EXPECT_EQ(good.body().find("SENHA"), std::string::npos);
  EXPECT_EQ(good.body().find("s1"), std::string::npos);

  std::string log = server->LogText();
  // The log names the unknown user and the address, but never the password that was tried.
  EXPECT_NE(log.find("\"ninguem\", endereço 127.0.0.1"), std::string::npos);
  EXPECT_EQ(log.find("errada"), std::string::npos);

  // Logout removes the session, so the same cookie then gets 401 on /api/rpc.
  EXPECT_EQ(Exchange(port, http::verb::post, "/api/logout", "", cookie).result(), http::status::ok);
  EXPECT_EQ(server->Module().Web->SessionCount(), 0u);
  EXPECT_EQ(Exchange(port, http::verb::post, "/api/rpc",
                     R"({"jsonrpc":"2.0","id":1,"method":"TProviderCliente.AS_GetProviderNames"})",
                     cookie)
                .result(),
            http::status::unauthorized);
}

TEST_F(WebTest, TheWebFacesAnswerByteForByteAsTheTcpFace) {
  const uint16_t port = WebPort();
  std::string cookie = Login(port, "ana", "s1");
  ASSERT_FALSE(cookie.empty());
  WebSocketClient ws(port, cookie, Origin(port));
  RpcClient tcp(server->Port());
  // The requests cover success, an unknown method, an unknown class, a wrong provider, params of
  // the wrong type, a cut-off JSON text, a change set for an unknown class and an unknown Session
  // method.
  const std::string requests[] = {
      R"({"jsonrpc":"2.0","id":1,"method":"TProviderCliente.AS_GetProviderNames"})",
      R"({"jsonrpc":"2.0","id":"x","method":"TProviderCliente.AS_GetRecords","params":{"ProviderName":"DS_ProviderCliente","Count":-1,"Options":["MetaData"],"Params":[{"Name":"Consulta","Value":"%"}]}})",
      R"({"jsonrpc":"2.0","id":3,"method":"TProviderCliente.AS_GetParams","params":{"ProviderName":"DS_ProviderCliente"}})",
      R"({"jsonrpc":"2.0","id":4,"method":"TProviderCliente.Nada"})",
      R"({"jsonrpc":"2.0","id":5,"method":"TProviderNenhum.AS_GetRecords"})",
      R"({"jsonrpc":"2.0","id":6,"method":"TProviderCliente.AS_GetRecords","params":{"ProviderName":"X"}})",
      R"({"jsonrpc":"2.0","id":7,"method":"TProviderCliente.AS_GetRecords","params":[]})",
      R"({"jsonrpc":"2.0","id":8)",
      R"({"jsonrpc":"2.0","id":9,"method":"Session.ApplyUpdates","params":{"Sets":[{"ServerClass":"TProviderNenhum","ProviderName":"X","Delta":{"Rows":[]}}]}})",
      R"({"jsonrpc":"2.0","id":10,"method":"Session.Nada"})",
  };
  for (const std::string& request : requests) {
    // The TCP face's line is the reference; an empty line would mean it gave no reply.
    tcp.SendRaw(request + "\n");
    std::string expected = tcp.ReadLine();
    ASSERT_FALSE(expected.empty()) << request;
    EXPECT_EQ(ws.Call(request), expected) << request;
    // Over HTTP, JSON-RPC errors still come with status 200; the error is in the body.
    Response res = Exchange(port, http::verb::post, "/api/rpc", request, cookie);
    EXPECT_EQ(res.result(), http::status::ok);
    EXPECT_EQ(res.body(), expected) << request;
  }
}

// Several MiB: well beyond what a reply holds before it starts to go out.
TEST_F(WebTest, ABigReadGoesOutInPiecesAndArrivesAsTheTcpFacesAnswer) {
  db.Run(
      "execute block as declare i integer = 0; begin while (i < 16000) do begin "
      "insert into cad_clientes (RAZAO_SOCIAL, CNPJ) values ('Cliente ' || :i || "
      "' com um nome bem longo para encher a resposta', :i); i = i + 1; end end");
  const uint16_t port = WebPort();
  std::string cookie = Login(port, "ana", "s1");
  ASSERT_FALSE(cookie.empty());
  const std::string request =
      R"({"jsonrpc":"2.0","id":9,"method":"TProviderCliente.AS_GetRecords","params":{"ProviderName":"DS_ProviderCliente","Count":-1,"Options":["MetaData"],"Params":[{"Name":"Consulta","Value":"%"}]}})";
  RpcClient tcp(server->Port());
  tcp.SendRaw(request + "\n");
  std::string expected = tcp.ReadLine();
  // 2u << 20 is 2 MiB.
  ASSERT_GT(expected.size(), 2u << 20);

  // FrameCounter is used here because WebSocketClient hides how many frames a message took.
  FrameCounter ws(port, cookie);
  for (int round = 0; round < 2; ++round) {  // the socket serves on after a streamed reply
    ws.SendText(request);
    auto [message, frames] = ws.Read();
    // More than two frames shows the reply went out in pieces rather than as one buffered frame.
    EXPECT_GT(frames, 2);
    // Comparing with == rather than EXPECT_EQ keeps a mismatch from printing megabytes; only the
    // sizes are printed.
    EXPECT_TRUE(message == expected)
        << message.size() << " bytes, " << expected.size() << " sent by TCP";
  }
  ws.SendText(R"({"jsonrpc":"2.0","id":1,"method":"TProviderCliente.AS_GetProviderNames"})");
  // A small reply arrives in one frame.
  EXPECT_EQ(ws.Read().second, 1);

  Response res = Exchange(port, http::verb::post, "/api/rpc", request, cookie);
  EXPECT_EQ(res.result(), http::status::ok);
  // Over HTTP/1.1 the large reply comes chunked with the JSON content type.
  EXPECT_TRUE(res.chunked());
  EXPECT_EQ(res[http::field::content_type], "application/json");
  EXPECT_TRUE(res.body() == expected) << res.body().size();
  // HTTP/1.0 knows no chunks: the same answer goes whole.
  std::string old = Raw(port,
                        "POST /api/rpc HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: "
                        "application/json\r\nCookie: " +
                            cookie + "\r\nContent-Length: " + std::to_string(request.size()) +
                            "\r\n\r\n" + request);
  EXPECT_EQ(old.find("chunked"), std::string::npos) << old.substr(0, 400);
  // Under HTTP/1.0 the answer announces the whole length, and the last expected.size() bytes of
  // the raw answer are the TCP reply.
  EXPECT_NE(old.find("Content-Length: " + std::to_string(expected.size())), std::string::npos);
  EXPECT_TRUE(old.size() > expected.size() &&
              old.compare(old.size() - expected.size(), expected.size(), expected) == 0);
  // A small answer still goes whole.
  EXPECT_FALSE(
      Exchange(port, http::verb::post, "/api/rpc",
               R"({"jsonrpc":"2.0","id":1,"method":"TProviderCliente.AS_GetProviderNames"})",
               cookie)
          .chunked());
}

TEST_F(WebTest, TheWebFaceRefusesWhatOnlyTheTcpFaceAllows) {
  const uint16_t port = WebPort();
  std::string cookie = Login(port, "ana", "s1");
  WebSocketClient ws(port, cookie, Origin(port));
  // The login class, AS_Execute, a CommandText on a register and a write through the free query's
  // class are each refused with -32003.
  const std::string refused[] = {
      R"({"jsonrpc":"2.0","id":1,"method":"TProviderLogin.AS_GetProviderNames"})",
      R"({"jsonrpc":"2.0","id":2,"method":"TProviderCliente.AS_Execute","params":{"ProviderName":"DS_ProviderCliente"}})",
      R"({"jsonrpc":"2.0","id":3,"method":"TProviderCliente.AS_GetRecords","params":{"ProviderName":"DS_ProviderCliente","CommandText":"select * from cad_usuario"}})",
      R"({"jsonrpc":"2.0","id":5,"method":"TProviderPesquisaGlobal.AS_ApplyUpdates","params":{"ProviderName":"DS_ProviderGlobal"}})",
  };
  for (const std::string& request : refused)
    EXPECT_NE(ws.Call(request).find("\"code\":-32003"), std::string::npos) << request;
}

TEST_F(WebTest, ThePermissionFlagsGuardWritesOfEverySubsystemAndReadsOfAllButTheRegisters) {
  // The flags are stored in mixed case ('sim', 'NAO', 'Sim') and one is null; the login body shows
  // 'sim' read as true and 'NAO' as false.
  db.Run(
      "insert into permissoes (ID_USUARIO, CAD_CLIENTE, CAD_MATRIZ, MOV_PROPOSTA, CONF_USUARIO) "
      "select CODIGO, 'sim', 'NAO', 'Sim', null from cad_usuario where USUARIO = 'ana'");
  const uint16_t port = WebPort();
  Response login;
  std::string cookie = Login(port, "ana", "s1", &login);
  EXPECT_NE(login.body().find("\"CAD_CLIENTE\":true"), std::string::npos) << login.body();
  EXPECT_NE(login.body().find("\"CAD_MATRIZ\":false"), std::string::npos);
  WebSocketClient ws(port, cookie, Origin(port));
  // Reads of registers such as Matriz pass even with the write flag closed, their writes need the
  // flag, and other subsystems need theirs to read as well: Solicitacao and Usuario have no flag
  // row and are refused.
  struct Case {
    const char* server_class;
    const char* provider;
    bool write;
    const char* refused_flag;  // null: granted
  } cases[] = {
      {"TProviderCliente", "DS_ProviderCliente", false, nullptr},
      {"TProviderCliente", "DS_ProviderCliente", true, nullptr},
      {"TProviderMatriz", "DS_ProviderMatriz", false, nullptr},
      {"TProviderMatriz", "DS_ProviderMatriz", true, "CAD_MATRIZ"},
      {"TProviderProposta", "DS_ProviderProposta", false, nullptr},
      {"TProviderProposta", "DS_ProviderProposta", true, nullptr},
      {"TProviderSolicitacao", "DS_ProviderSolicitacao", false, "MOV_SOLICITACAO"},
      {"TProviderUsuario", "DS_ProviderUsuario", false, "CONF_USUARIO"},
      {"TProviderContasReceber", "DS_ProviderContasReceber", true, "FIN_CONTAS_RECEBER"},
  };
  for (const Case& c : cases) {
    // Reads and writes share one params object; Count 0 and an empty Delta keep a granted call
    // from doing much.
    std::string request = std::string(R"({"jsonrpc":"2.0","id":1,"method":")") + c.server_class +
                          (c.write ? ".AS_ApplyUpdates" : ".AS_GetRecords") +
                          R"(","params":{"ProviderName":")" + c.provider +
                          R"(","Count":0,"Delta":{"Rows":[]},"MaxErrors":0}})";
    std::string reply = ws.Call(request);
    if (c.refused_flag) {
      EXPECT_NE(reply.find("\"code\":-32003"), std::string::npos) << request << "\n" << reply;
      // The refusal names the flag that is missing.
      EXPECT_NE(reply.find(c.refused_flag), std::string::npos) << reply;
    } else {
      // A granted call may still fail for another reason; only the absence of -32003 is checked.
      EXPECT_EQ(reply.find("-32003"), std::string::npos) << request << "\n" << reply;
    }
  }
}

TEST_F(WebTest, SocketsAndRequestsNeedALiveSessionAndTheServersOwnOrigin) {
  const uint16_t port = WebPort();
  // No cookie and a well-formed but unknown cookie are both refused at the upgrade.
  EXPECT_THROW(WebSocketClient(port, "", Origin(port)), boost::system::system_error);
  EXPECT_THROW(WebSocketClient(port, "orvalis_session=" + std::string(64, 'a'), Origin(port)),
               boost::system::system_error);
  std::string cookie = Login(port, "ana", "s1");
  // A live session from a foreign origin is refused; the same cookie from the server's own origin
  // is accepted.
  EXPECT_THROW(WebSocketClient(port, cookie, "http://elsewhere.example"),
               boost::system::system_error);
  EXPECT_NO_THROW(WebSocketClient(port, cookie, Origin(port)));
  const std::string call =
      R"({"jsonrpc":"2.0","id":1,"method":"TProviderCliente.AS_GetProviderNames"})";
  // Without a cookie /api/rpc gives 401; with a cookie but a foreign origin, 403.
  EXPECT_EQ(Exchange(port, http::verb::post, "/api/rpc", call).result(),
            http::status::unauthorized);
  EXPECT_EQ(Exchange(port, http::verb::post, "/api/rpc", call, cookie, "http://elsewhere.example")
                .result(),
            http::status::forbidden);
  EXPECT_EQ(Exchange(port, http::verb::post, "/api/rpc", call, cookie, Origin(port)).result(),
            http::status::ok);
  // The proxy's origin is refused until it is named.
  EXPECT_EQ(
      Exchange(port, http::verb::post, "/api/rpc", call, cookie, "https://lab.example").result(),
      http::status::forbidden);
}

TEST_F(WebTest, BehindAProxyTheNamedPublicOriginIsAcceptedAndForeignOnesStillRefused) {
  Start("[WEB]\nPort=0\nPublicOrigin=https://lab.example/\n");
  const uint16_t port = WebPort();
  ASSERT_NE(port, 0) << server->LogText();
  Response login;
  std::string cookie = Login(port, "ana", "s1", &login);
  ASSERT_FALSE(cookie.empty());
  // The browser reaches the proxy over https: the cookie must say so.
  EXPECT_NE(std::string(login[http::field::set_cookie]).find("; Secure"), std::string::npos);
  const std::string call =
      R"({"jsonrpc":"2.0","id":1,"method":"TProviderCliente.AS_GetProviderNames"})";
  // Scheme and host are compared without regard to case; the loopback origin stays accepted;
  // another scheme or port, a longer host and the literal "null" are refused.
  struct Case {
    std::string origin;
    bool accepted;
  } cases[] = {
      {"https://lab.example", true},
      {"HTTPS://LAB.EXAMPLE", true},
      {Origin(port), true},
      {"http://lab.example", false},
      {"https://lab.example:8443", false},
      {"https://lab.example.evil", false},
      {"https://evil.example", false},
      {"null", false},
  };
  for (const Case& c : cases) {
    // Each origin is checked on HTTP and on the WebSocket upgrade alike.
    EXPECT_EQ(Exchange(port, http::verb::post, "/api/rpc", call, cookie, c.origin).result(),
              c.accepted ? http::status::ok : http::status::forbidden)
        << c.origin;
    if (c.accepted) {
      EXPECT_NO_THROW(WebSocketClient(port, cookie, c.origin)) << c.origin;
    } else {
      EXPECT_THROW(WebSocketClient(port, cookie, c.origin), boost::system::system_error)
          << c.origin;
    }
  }
}

TEST_F(WebTest, HealthReadinessMetricsAndTheApiDescriptionNeedNoLogin) {
  const uint16_t port = WebPort();
  // None of these requests carries a cookie.
  EXPECT_EQ(Exchange(port, http::verb::get, "/healthz").result(), http::status::ok);
  Response ready = Exchange(port, http::verb::get, "/readyz");
  EXPECT_EQ(ready.result(), http::status::ok) << ready.body();
  Response metrics = Exchange(port, http::verb::get, "/metrics");
  EXPECT_EQ(metrics.result(), http::status::ok);
  // No one has logged in yet, so the web face reports 0 open sessions.
  EXPECT_NE(metrics.body().find("orvalis_sessions_open{face=\"web\"} 0"), std::string::npos);
  EXPECT_NE(metrics.body().find("orvalis_sessions_open{face=\"tcp\"}"), std::string::npos);
  Response api = Exchange(port, http::verb::get, "/api/openapi.json");
  EXPECT_NE(api.body().find("\"openapi\":\"3.1.0\""), std::string::npos);
  EXPECT_NE(api.body().find("TProviderCliente"), std::string::npos);
  // The API description lists the client class but not the login class.
  EXPECT_EQ(api.body().find("TProviderLogin"), std::string::npos);
  Response index = Exchange(port, http::verb::get, "/");
  EXPECT_EQ(index.result(), http::status::ok);
  EXPECT_EQ(index["X-Content-Type-Options"], "nosniff");
  // A parent step in the path is refused as given and when percent-encoded; Beast sends the target
  // without changing it.
  EXPECT_EQ(Exchange(port, http::verb::get, "/../ServerConfig.ini").result(),
            http::status::bad_request);
  EXPECT_EQ(Exchange(port, http::verb::get, "/%2e%2e/ServerConfig.ini").result(),
            http::status::bad_request);

  // Metrics only for the addresses named.
  Start("[WEB]\nPort=0\nMetricsFrom=10.9.9.9\n");
  EXPECT_EQ(Exchange(WebPort(), http::verb::get, "/metrics").result(), http::status::forbidden);
}

// Runs a standard checker on `text`; "" when it accepts, else what it says.
std::string Checked(const std::string& command, const std::string& text) {
  // The text goes to a file in a temporary folder, and the command gets that file's path as its
  // last argument.
  TempDir dir;
  const std::string file = dir.path + "/checked";
  std::ofstream(file) << text;
  // The exit status is echoed after ';', so it is printed whether the checker fails or not.
  std::string out = Shell(command + " " + file + "; echo \"exit=$?\"");
  // Only output ending in "exit=0\n" (7 characters) counts as accepted; anything else is returned
  // so the failure message shows it.
  return out.size() >= 7 && out.substr(out.size() - 7) == "exit=0\n" ? "" : out;
}

TEST_F(WebTest, TheApiDescriptionAndTheMetricsPassStandardCheckers) {
  const uint16_t port = WebPort();
  std::string cookie = Login(port, "ana", "s1");
  WebSocketClient ws(port, cookie, Origin(port));
  // One good call and one for an unknown class give the metrics both an ok and an error outcome to
  // check.
  ws.Call(R"({"jsonrpc":"2.0","id":1,"method":"TProviderCliente.AS_GetProviderNames"})");
  ws.Call(R"({"jsonrpc":"2.0","id":2,"method":"TProviderNenhum.AS_GetRecords"})");
  Response metrics = Exchange(port, http::verb::get, "/metrics");
  EXPECT_EQ(
      Checked("/usr/bin/python3 " + SourceDir() + "/tests/web/check-metrics.py", metrics.body()),
      "")
      << metrics.body();

  // The pinned validator is installed once, then found offline.
  const std::string node = SourceDir() + "/tests/web/node";
  // `-nt` skips npm ci when the installed lock marker is newer than package-lock.json; otherwise
  // it installs, preferring the local cache.
  const std::string install = "cd " + node +
                              " && { [ node_modules/.package-lock.json -nt package-lock.json ] || "
                              "npm ci --no-audit --no-fund --loglevel=error --prefer-offline; }";
  // Shell's output is not checked here; a failed install shows up as a failing check.
  Shell(install);
  Response api = Exchange(port, http::verb::get, "/api/openapi.json");
  EXPECT_EQ(Checked("node " + node + "/check-openapi.mjs", api.body()), "") << api.body();
  // The checkers do refuse: a broken document and a broken exposition.
  EXPECT_NE(Checked("node " + node + "/check-openapi.mjs", R"({"openapi":"3.1.0","paths":{}})"),
            "");
  // The label's quote is never closed, so the checker must refuse the text.
  EXPECT_NE(Checked("/usr/bin/python3 " + SourceDir() + "/tests/web/check-metrics.py",
                    "# TYPE a counter\na{x=\"1} 1\n"),
            "");
}

TEST_F(WebTest, AnIdleSessionEndsAndTakesItsModulesWithIt) {
  web::WebOptions options;
  options.port = 0;
  options.session_idle = std::chrono::seconds(1);
  // A second face on the same server object, with a 1 s idle limit and no other options changed.
  auto face = NewWebFace(server->Module().DSServer, options, {});
  face->Start();
  std::string cookie = Login(face->Port(), "ana", "s1");
  ASSERT_FALSE(cookie.empty());
  EXPECT_EQ(face->SessionCount(), 1u);
  // 1100 ms is past the 1 s idle limit.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // ExpireIdle is called directly here rather than waiting for the face's own sweep.
  face->ExpireIdle();
  EXPECT_EQ(face->SessionCount(), 0u);
  EXPECT_EQ(Exchange(face->Port(), http::verb::post, "/api/rpc",
                     R"({"jsonrpc":"2.0","id":1,"method":"TProviderCliente.AS_GetProviderNames"})",
                     cookie)
                .result(),
            http::status::unauthorized);
}

// Through the Firebird server, so that MON$ATTACHMENTS sees the modules' own attachments. Only
// the idle session goes: the other one, kept busy, keeps its attachments.
TEST(WebExpiry, AnIdleSessionClosesItsAttachmentsAndABusyOneKeepsThem) {
  // Server mode makes the modules attach through the database server, where the monitoring table
  // can see them.
  TestDatabase db(TestDatabase::Mode::Server);
  db.Run("insert into cad_usuario (USUARIO, SENHA, FUNCAO) values ('ana', 's1', 'Analista')");
  TestServer server(db);
  web::WebOptions options;
  options.port = 0;
  options.session_idle = std::chrono::seconds(1);
  auto face = NewWebFace(server.Module().DSServer, options, {});
  face->Start();
  const uint16_t port = face->Port();
  // Counts user attachments other than the one running this query.
  auto attachments = [&] {
    return std::stoi(
        db.Lines("select count(*) from mon$attachments where mon$system_flag = 0 "
                 "and mon$attachment_id <> current_connection")[0]);
  };
  const std::string read =
      R"({"jsonrpc":"2.0","id":1,"method":"TProviderCliente.AS_GetRecords","params":{"ProviderName":"DS_ProviderCliente","Count":-1,"Params":[{"Name":"Consulta","Value":"%"}]}})";
  const int before = attachments();

  std::string idle = Login(port, "ana", "s1");
  ASSERT_FALSE(idle.empty());
  // One HTTP read makes the idle session open its attachments; it makes no call after that.
  EXPECT_NE(Exchange(port, http::verb::post, "/api/rpc", read, idle).body().find("\"result\""),
            std::string::npos);
  const int with_idle = attachments();
  ASSERT_GT(with_idle, before);

  std::string busy = Login(port, "ana", "s1");
  WebSocketClient ws(port, busy, Origin(port));
  ASSERT_NE(ws.Call(read).find("\"result\""), std::string::npos);
  // Attachments that belong to the busy session alone.
  const int busy_own = attachments() - with_idle;
  ASSERT_GT(busy_own, 0);

  // The face's own sweep, not a call of the test, ends the idle one.
  int now = -1;
  // Up to 100 passes of 200 ms, about 20 s; each pass reads on the busy session to keep it active
  // and stops once only the idle session's attachments are gone.
  for (int i = 0; i < 100 && now != before + busy_own; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_NE(ws.Call(read).find("\"result\""), std::string::npos);
    now = attachments();
  }
  EXPECT_EQ(now, before + busy_own);
  // Only the busy session remains; the idle cookie is refused on HTTP and at the upgrade.
  EXPECT_EQ(face->SessionCount(), 1u);
  EXPECT_EQ(Exchange(port, http::verb::post, "/api/rpc", read, idle).result(),
            http::status::unauthorized);
  EXPECT_THROW(WebSocketClient(port, idle, Origin(port)), boost::system::system_error);
}

TEST_F(WebTest, BadHttpInputGetsAClearStatusAndTheFaceServesOn) {
  web::WebOptions options;
  options.port = 0;
  // Small limits let the cases pass them easily: a 3000-byte header against 2000 gives 431, and a
  // 5000-byte body against 1000 gives 413.
  options.max_body = 1000;
  options.max_header = 2000;
  // 1 s timeouts end stalled requests well within Raw's 5 s wait, so they read as a close ("")
  // rather than "<silent>".
  options.header_timeout = std::chrono::seconds(1);
  options.body_timeout = std::chrono::seconds(1);
  auto face = NewWebFace(server->Module().DSServer, options, {});
  face->Start();
  const uint16_t port = face->Port();
  const std::string host = "Host: 127.0.0.1\r\n";
  // The WebSocket path without upgrade headers gives 400, an upgrade without a cookie 401, an
  // unknown method 405, and a parent step or garbage 400.
  struct Case {
    std::string request;
    std::string expected;  // how the answer begins
  } cases[] = {
      {"GET /healthz HTTP/1.1\r\n" + host + "X-Big: " + std::string(3000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"POST /api/login HTTP/1.1\r\n" + host + "Content-Length: 5000\r\n\r\n" +
           std::string(5000, 'x'),
       "HTTP/1.1 413"},
      // A body shorter than its Content-Length: the stalled connection is closed.
      {"POST /api/login HTTP/1.1\r\n" + host + "Content-Length: 50\r\n\r\n{}", ""},
      // Headers that never end: closed after the header time.
      {"GET /healthz HTTP/1.1\r\n" + host, ""},
      {"GET /api/ws HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400"},
      {"GET /api/ws HTTP/1.1\r\n" + host +
           "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: x\r\n\r\n",
       "HTTP/1.1 401"},
      {"BREW /pot HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 405"},
      {"GET /../ServerConfig.ini HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400"},
      {"GET /%2E%2E/ServerConfig.ini HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400"},
      {"garbage\r\n\r\n", "HTTP/1.1 400"},
  };
  for (const Case& c : cases) {
    std::string answer = Raw(port, c.request);
    if (c.expected.empty()) {
      // An empty answer means the server closed without a byte; silence would have added
      // "<silent>" and failed.
      EXPECT_EQ(answer, "") << c.request.substr(0, 60);
    } else {
      EXPECT_EQ(answer.substr(0, c.expected.size()), c.expected) << c.request.substr(0, 60);
    }
    // After every case a new request must still be served.
    EXPECT_EQ(Exchange(port, http::verb::get, "/healthz").result(), http::status::ok);
  }
}

// Without a web section and without a port given, there are no options; a port given turns the
// face on with that port.
TEST(WebOptions, TheWebSectionTurnsTheFaceOnAndBadValuesAreRefused) {
  TempDir dir;
  const std::string ini = dir.path + "/ServerConfig.ini";
  auto write = [&](const std::string& text) { std::ofstream(ini, std::ios::trunc) << text; };
  write("[CONFIGURACAO]\nDataBase=x\n");
  EXPECT_FALSE(ReadWebOptions(ini, std::nullopt));
  ASSERT_TRUE(ReadWebOptions(ini, uint16_t{9000}));
  EXPECT_EQ(ReadWebOptions(ini, uint16_t{9000})->port, 9000);
  // A lower-case section name is accepted, and unset keys take their defaults.
  write("[web]\nSessionIdleMinutes=5\nMetricsFrom=10.0.0.1, 10.0.0.2\n");
  auto o = ReadWebOptions(ini, std::nullopt);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->port, 8230);
  EXPECT_EQ(o->address, "127.0.0.1");
  EXPECT_EQ(o->session_idle, std::chrono::minutes(5));
  // MetricsFrom is split at commas, with the spaces around each address removed.
  EXPECT_EQ(o->metrics_from, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(o->public_origin, "");
  write("[WEB]\nPublicOrigin= https://lab.example:8443/ \n");
  // Spaces and the trailing slash are removed; a port is kept.
  EXPECT_EQ(ReadWebOptions(ini, std::nullopt)->public_origin, "https://lab.example:8443");
  // Refused: a port out of range or not a number, zero or suffixed minutes, an origin with no
  // scheme, with a path, with another scheme, with no host, or with user information.
  for (const char* bad :
       {"[WEB]\nPort=70000\n", "[WEB]\nPort=x\n", "[WEB]\nSessionIdleMinutes=0\n",
        "[WEB]\nSessionIdleMinutes=1m\n", "[WEB]\nPublicOrigin=lab.example\n",
        "[WEB]\nPublicOrigin=https://lab.example/app\n", "[WEB]\nPublicOrigin=ftp://lab.example\n",
        "[WEB]\nPublicOrigin=https://\n", "[WEB]\nPublicOrigin=https://u@lab.example\n"}) {
    write(bad);
    EXPECT_THROW(ReadWebOptions(ini, std::nullopt), std::runtime_error) << bad;
  }
  web::WebOptions half;
  half.certificate = "cert.pem";
  // A certificate without a key is refused.
  EXPECT_THROW(web::CheckOptions(half), std::runtime_error);
  web::WebOptions wide;
  // "::" without TLS is refused; "::1" is accepted.
  wide.address = "::";
  EXPECT_THROW(web::CheckOptions(wide), std::runtime_error);
  wide.address = "::1";
  EXPECT_NO_THROW(web::CheckOptions(wide));
}

TEST_F(WebTest, APlainWebFaceOffLoopbackIsRefusedAtStart) {
  Start("[WEB]\nPort=0\nAddress=0.0.0.0\n");
  EXPECT_EQ(server->Module().Web, nullptr);
  EXPECT_FALSE(server->Module().DSServer.Started());
  EXPECT_NE(server->LogText().find("Erro: web face on 0.0.0.0 refused"), std::string::npos);
}

TEST_F(WebTest, UnderTlsTheHandshakeWorksAndAPlainClientIsRefused) {
  Certificates certs;
  const auto [cert, key] = certs.Make("web", "IP:127.0.0.1");
  // With a certificate and key, the same address is accepted.
  Start("[WEB]\nPort=0\nAddress=0.0.0.0\nCertificate=" + cert + "\nPrivateKey=" + key + "\n");
  const uint16_t port = WebPort();
  ASSERT_NE(port, 0) << server->LogText();

  asio::io_context io;
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  ctx.load_verify_file(cert);
  ctx.set_verify_mode(asio::ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> stream(io, ctx);
  stream.set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
  beast::get_lowest_layer(stream).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  stream.handshake(asio::ssl::stream_base::client);
  http::request<http::string_body> req{http::verb::post, "/api/login", 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::content_type, "application/json");
  req.body() = R"({"user":"ana","password":"s1"})";
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  Response res;
  http::read(stream, buffer, res);
  EXPECT_EQ(res.result(), http::status::ok);
  // Under TLS the session cookie is marked Secure.
  EXPECT_NE(std::string(res[http::field::set_cookie]).find("; Secure"), std::string::npos);

  // A certificate for another host fails the client's check.
  beast::ssl_stream<beast::tcp_stream> other(io, ctx);
  // The same certificate checked against another host name fails the handshake.
  other.set_verify_callback(asio::ssl::host_name_verification("orvalis.example"));
  beast::get_lowest_layer(other).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // A plain HTTP read on the TLS port follows, and it must throw.
  EXPECT_THROW(other.handshake(asio::ssl::stream_base::client), boost::system::system_error);

  // Plain HTTP on the TLS port gets no HTTP answer.
  EXPECT_THROW(Exchange(port, http::verb::get, "/healthz"), boost::system::system_error);
}

}  // namespace

namespace {

// The value of a metric line "name value" of /metrics; -1 when it is missing.
double Metric(uint16_t port, const std::string& name) {
  // Only lines that start with the name count, so "# TYPE name" comments and longer names with the
  // same start do not match; the first line of the text cannot match either.
  std::string text = Exchange(port, http::verb::get, "/metrics").body();
  size_t at = text.find("\n" + name + " ");
  if (at == std::string::npos) return -1;
  // The + 2 steps over the LF and the space, so stod reads the value that follows.
  return std::stod(text.substr(at + name.size() + 2));
}

// Row counts of every user table of a restore of `backup_file`.
std::map<std::string, int64_t> RestoredCounts(const std::string& backup_file) {
  TempDir scratch;
  const std::string restored = scratch.path + "/restored.fdb";
  // The backup is restored into a scratch folder, so the test's own database is not touched.
  fb::RestoreDatabase({{}, "SYSDBA", {}}, backup_file, restored);
  fb::Connection conn;
  conn.Params() = {"Database=" + restored, "user_name=SYSDBA"};
  conn.Open();
  std::vector<std::string> tables;
  {
    fb::Query q;
    q.SetConnection(&conn);
    // User tables only: system relations and views are left out; trim removes the padding of the
    // stored names.
    q.SetText(
        "select trim(RDB$RELATION_NAME) from RDB$RELATIONS where coalesce(RDB$SYSTEM_FLAG, 0) = 0 "
        "and RDB$VIEW_BLR is null");
    q.Open();
    while (q.Next()) tables.push_back(std::get<std::string>(q.Get(0)));
  }
  std::map<std::string, int64_t> counts;
  for (const auto& table : tables) {
    fb::Query q;
    q.SetConnection(&conn);
    // The name is quoted so its stored case is used exactly.
    q.SetText("select count(*) from \"" + table + "\"");
    q.Open();
    q.Next();
    counts[table] = std::get<int64_t>(q.Get(0));
  }
  return counts;
}

TEST_F(WebTest, ABackupOnRequestNeedsTheFlagRunsOneAtATimeAndItsCountsAreTheRestoredOnes) {
  // bia gets CONF_GERAIS 'Sim' and ana 'Nao', so only bia may ask for a backup.
  db.Run({"insert into cad_usuario (USUARIO, SENHA, FUNCAO) values ('bia', 's2', 'Gerente')",
          "insert into permissoes (ID_USUARIO, CONF_GERAIS) select CODIGO, 'Sim' from "
          "cad_usuario where USUARIO = 'bia'",
          "insert into permissoes (ID_USUARIO, CONF_GERAIS) select CODIGO, 'Nao' from "
          "cad_usuario where USUARIO = 'ana'",
          // Enough rows that the backup lasts while the test asks again.
          "create table BK_FILL (N integer, T varchar(200))"});
  // "first 100000" caps the cross join at 100000 rows of 200 characters.
  db.Run(
      "insert into BK_FILL select first 100000 0, lpad('', 200, 'x') from RDB$TYPES a "
      "cross join RDB$TYPES b cross join RDB$TYPES c");
  const uint16_t port = WebPort();
  const std::string ana = Login(port, "ana", "s1"), bia = Login(port, "bia", "s2");
  ASSERT_FALSE(ana.empty());
  ASSERT_FALSE(bia.empty());
  // Before any backup both metrics read 0, not -1, so they are present from the start.
  EXPECT_EQ(Metric(port, "orvalis_backup_last_success_timestamp_seconds"), 0);
  EXPECT_EQ(Metric(port, "orvalis_backup_failures_total"), 0);

  // The same rules as /api/rpc, then the flag.
  struct Case {
    std::string cookie, origin, type;
    http::status status;
  } refused[] = {
      {"", Origin(port), "application/json", http::status::unauthorized},
      {bia, "http://elsewhere.example", "application/json", http::status::forbidden},
      {bia, Origin(port), "text/plain", http::status::unsupported_media_type},
      {ana, Origin(port), "application/json", http::status::forbidden},
  };
  // The refusals follow /api/rpc's order: no cookie gives 401, a foreign origin 403, a non-JSON
  // type 415, and only then the missing flag, 403 with -32003 naming CONF_GERAIS.
  for (const Case& c : refused) {
    // The request is built by hand because Exchange always sends JSON as its content type.
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> req{http::verb::post, "/api/backup", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(http::field::content_type, c.type);
    if (!c.cookie.empty()) req.set(http::field::cookie, c.cookie);
    req.set(http::field::origin, c.origin);
    req.body() = "{}";
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    Response res;
    http::read(stream, buffer, res);
    EXPECT_EQ(res.result(), c.status) << c.cookie << " " << c.origin << " " << c.type;
    if (c.cookie == ana) {
      EXPECT_NE(res.body().find("\"code\":-32003"), std::string::npos) << res.body();
      EXPECT_NE(res.body().find("CONF_GERAIS"), std::string::npos) << res.body();
    }
  }
  // None of the refused requests wrote a backup.
  EXPECT_TRUE(backup::Generations(server->Folder() + "/backup").empty());
  EXPECT_NE(Exchange(port, http::verb::get, "/api/openapi.json").body().find("\"/api/backup\""),
            std::string::npos);

  const auto asked = std::chrono::system_clock::now();
  // The first backup runs on another thread so that the test can ask again while it is being
  // written.
  auto first = std::async(std::launch::async, [&] {
    return Exchange(port, http::verb::post, "/api/backup", "{}", bia, Origin(port));
  });
  // Once it is being written, a second one is refused with its start, and the face serves on.
  auto writing = [&] {
    // A ".part" file in the backup folder shows a backup being written; the error_code overload
    // turns a folder that does not exist yet into false instead of a throw.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(server->Folder() + "/backup", ec))
      if (e.path().extension() == ".part") return true;
    return false;
  };
  // Polls for up to 6000 × 5 ms = 30 s and stops early if the first backup has already finished,
  // in which case the assert below fails.
  for (int i = 0; i < 6000 && !writing(); ++i) {
    if (first.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) break;
  }
  ASSERT_TRUE(writing()) << "the backup was not seen running";
  // A second request while one runs gets 409 with the start of the running one.
  Response busy = Exchange(port, http::verb::post, "/api/backup", "{}", bia, Origin(port));
  EXPECT_EQ(busy.result(), http::status::conflict) << busy.body();
  EXPECT_NE(busy.body().find("\"Running\":\""), std::string::npos) << busy.body();
  const std::string call =
      R"({"jsonrpc":"2.0","id":1,"method":"TProviderCliente.AS_GetProviderNames"})";
  // Other requests are served while the backup runs.
  Response other = Exchange(port, http::verb::post, "/api/rpc", call, ana, Origin(port));
  EXPECT_EQ(other.result(), http::status::ok);
  EXPECT_EQ(Exchange(port, http::verb::get, "/healthz").result(), http::status::ok);
  ASSERT_EQ(first.wait_for(std::chrono::seconds(300)), std::future_status::ready);
  Response done = first.get();
  ASSERT_EQ(done.result(), http::status::ok) << done.body();
  rapidjson::Document answer;
  answer.Parse(done.body().c_str());
  ASSERT_TRUE(answer.IsObject()) << done.body();
  EXPECT_TRUE(answer["Verified"].GetBool());
  const std::string file = answer["File"].GetString();
  // The only generation kept is the reported file; the ".part" file is gone.
  EXPECT_EQ(backup::Generations(server->Folder() + "/backup"), std::vector<std::string>{file});
  // Bytes is the file's size on disk.
  EXPECT_EQ(answer["Bytes"].GetUint64(), std::filesystem::file_size(file));
  std::map<std::string, int64_t> counted;
  const rapidjson::Value& tables = answer["Tables"];
  for (auto it = tables.MemberBegin(); it != tables.MemberEnd(); ++it)
    counted[it->name.GetString()] = it->value.GetInt64();
  // The counts in the answer equal those of a fresh restore of the same file.
  EXPECT_EQ(counted, RestoredCounts(file));
  EXPECT_EQ(counted["BK_FILL"], 100000);
  // Two users: ana and bia.
  EXPECT_EQ(counted["CAD_USUARIO"], 2);

  // The metrics tell of it; then of a backup that cannot be written.
  const double at = Metric(port, "orvalis_backup_last_success_timestamp_seconds");
  // The success time is no earlier than the second of the request.
  EXPECT_GE(at, std::chrono::system_clock::to_time_t(asked));
  EXPECT_EQ(Metric(port, "orvalis_backup_last_success_bytes"), answer["Bytes"].GetDouble());
  EXPECT_GT(Metric(port, "orvalis_backup_last_success_duration_seconds"), 0);
  EXPECT_EQ(Metric(port, "orvalis_backup_failures_total"), 0);

  // A plain file at this path means the folder configured below cannot be created.
  std::ofstream(server->Folder() + "/not-a-folder") << "x";
  // The new configuration is picked up by the next backup without a restart, as the failure below
  // shows.
  server->WriteConfig(ServerConfig{
      db.AttachString(), db.User(), db.Password(), "127.0.0.1",
      "[WEB]\nPort=0\n[BACKUP]\nFolder=" + server->Folder() + "/not-a-folder/backup\n"});
  Response failed = Exchange(port, http::verb::post, "/api/backup", "{}", bia, Origin(port));
  EXPECT_EQ(failed.result(), http::status::internal_server_error);
  EXPECT_NE(failed.body().find("\"Error\":"), std::string::npos) << failed.body();
  EXPECT_EQ(Metric(port, "orvalis_backup_failures_total"), 1);
  // A failure adds to the failure count and leaves the last success time as it was.
  EXPECT_EQ(Metric(port, "orvalis_backup_last_success_timestamp_seconds"), at);
}

// The rows of a GetRecords reply, each as its values' JSON texts.
std::vector<std::vector<std::string>> ReplyRows(const std::string& reply) {
  // String cells keep their raw text; other values are written back as JSON, so null gives "null"
  // and 5 gives "5"; a reply without a result gives no rows.
  rapidjson::Document doc;
  doc.Parse(reply.c_str());
  std::vector<std::vector<std::string>> rows;
  if (!doc.IsObject() || !doc.HasMember("result")) return rows;
  for (const auto& row : doc["result"]["Data"]["Rows"].GetArray()) {
    std::vector<std::string> values;
    for (const auto& v : row.GetArray()) {
      if (v.IsString()) {
        values.emplace_back(v.GetString(), v.GetStringLength());
      } else {
        rapidjson::StringBuffer text;
        rapidjson::Writer<rapidjson::StringBuffer> w(text);
        v.Accept(w);
        values.emplace_back(text.GetString());
      }
    }
    rows.push_back(std::move(values));
  }
  return rows;
}

TEST_F(WebTest, APagedReadSeesTheTableAsAtItsFirstPageWhileOthersWrite) {
  std::vector<std::string> inserts;
  for (int i = 1; i <= 40; ++i)
    inserts.push_back("insert into cad_matriz (DESCRICAO) values ('m" + std::to_string(i) + "')");
  db.Run(inserts);
  // Keys as they stand before any page is read, in ascending order.
  const std::vector<std::string> at_start = db.Lines("select CODIGO from cad_matriz order by 1");
  ASSERT_EQ(at_start.size(), 40u);
  const uint16_t port = WebPort();
  WebSocketClient ws(port, Login(port, "ana", "s1"), Origin(port));
  // Pages of 6 on one session: 40 rows take seven pages, the last holding 4.
  const std::string page =
      R"({"jsonrpc":"2.0","id":1,"method":"TProviderMatriz.AS_GetRecords","params":{"ProviderName":"DS_ProviderMatriz","Count":6}})";
  std::vector<std::string> seen;
  for (size_t k = 0; k < 100; ++k) {
    auto rows = ReplyRows(ws.Call(page));
    for (const auto& row : rows) seen.push_back(row.at(0));
    // A short page is the last one.
    if (rows.size() < 6) break;
    // Between pages another connection deletes a row not read yet, moves one already read to
    // the end of the order and adds one.
    db.Run({"delete from cad_matriz where CODIGO = " + at_start[at_start.size() - 1 - k],
            "update cad_matriz set CODIGO = CODIGO + 1000 where CODIGO = " + at_start[k],
            "insert into cad_matriz (DESCRICAO) values ('novo')"});
  }
  // The session must see exactly the 40 starting keys in order: deleted rows still appear, moved
  // rows appear once, and new rows do not appear at all.
  EXPECT_EQ(seen, at_start);
}

TEST_F(WebTest, TheFreeQueryReadsOnTheWebFaceAndChangesNothing) {
  // Two clients now, with CNPJ "1" and "2".
  db.Run("insert into cad_clientes (RAZAO_SOCIAL, CNPJ) values ('Cliente B', '2')");
  const std::vector<std::string> before = db.Lines("select CNPJ from cad_clientes order by CODIGO");
  const uint16_t port = WebPort();
  WebSocketClient ws(port, Login(port, "ana", "s1"), Origin(port));
  // The request is built with rapidjson so that quotes in the SQL text are escaped.
  auto query = [&](const std::string& text) {
    rapidjson::Document request(rapidjson::kObjectType);
    auto& a = request.GetAllocator();
    request.AddMember("jsonrpc", "2.0", a).AddMember("id", 1, a);
    request.AddMember("method", "TProviderPesquisaGlobal.AS_GetRecords", a);
    rapidjson::Value params(rapidjson::kObjectType);
    params.AddMember("ProviderName", "DS_ProviderGlobal", a).AddMember("Count", -1, a);
    // The SQL text is copied into the document with its allocator.
    params.AddMember("CommandText", rapidjson::Value(text.c_str(), a), a);
    request.AddMember("params", params, a);
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    request.Accept(w);
    return ws.Call(out.GetString());
  };
  auto rows = ReplyRows(query("select CNPJ from cad_clientes order by CODIGO"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].at(0), "2");

  struct Case {
    const char* text;
    const char* error;  // part of the message
  } writes[] = {
      {"delete from cad_clientes", "does not return result sets"},
      {"update cad_clientes set CNPJ = 'x' returning CODIGO", "non-SELECT"},
      {"insert into cad_clientes (RAZAO_SOCIAL) values ('z') returning CODIGO", "non-SELECT"},
      {"execute block returns (n integer) as begin delete from cad_clientes; n = row_count; "
       "suspend; end",
       "read-only transaction"},
  };
  // Each write is refused with its own message, and the table is left as it was.
  for (const Case& c : writes) {
    std::string reply = query(c.text);
    EXPECT_NE(reply.find("\"error\""), std::string::npos) << c.text << "\n" << reply;
    EXPECT_NE(reply.find(c.error), std::string::npos) << c.text << "\n" << reply;
    EXPECT_EQ(db.Lines("select CNPJ from cad_clientes order by CODIGO"), before) << c.text;
  }
  // The provider still reads after the refused writes.
  EXPECT_EQ(ReplyRows(query("select count(*) from cad_clientes")).at(0).at(0), "2");
}

// Grants every flag of the table to the user `name`.
void GrantAll(const TestDatabase& db, const std::string& name) {
  // The set removes flags shared by several entries, so each column is named once; the user name
  // is pasted into the SQL unescaped.
  std::set<std::string> flags;
  for (const WebPermission& p : kWebPermissions) flags.insert(p.flag);
  std::string columns, values;
  for (const std::string& f : flags) {
    columns += ", " + f;
    values += ", 'SIM'";
  }
  db.Run("insert into permissoes (ID_USUARIO" + columns + ") select CODIGO" + values +
         " from cad_usuario where USUARIO = '" + name + "'");
}

// The id is always 1, and params are pasted as given, so they must already be JSON.
std::string Request(const std::string& method, const std::string& params) {
  return R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + params + "}";
}

TEST_F(WebTest, NoWebReplyOfAnyClassCarriesAStoredPassword) {
  // A password with a distinctive value, so that any reply carrying it can be found.
  const std::string secret = "Segredo-42";
  db.Run("insert into cad_usuario (USUARIO, SENHA, FUNCAO) values ('bia', '" + secret + "', 'x')");
  GrantAll(db, "ana");
  const uint16_t port = WebPort();
  Response login;
  WebSocketClient ws(port, Login(port, "ana", "s1", &login), Origin(port));
  std::vector<std::string> replies{login.body()};
  auto call = [&](const std::string& method, const std::string& params) {
    replies.push_back(ws.Call(Request(method, params)));
    return replies.back();
  };
  // Every published class but the login class lists its providers, and each provider is read
  // whole, with metadata.
  for (const std::string& cls : server->Module().DSServer.Published()) {
    if (cls == "TProviderLogin") continue;
    rapidjson::Document names;
    names.Parse(call(cls + ".AS_GetProviderNames", "{}").c_str());
    ASSERT_TRUE(names.HasMember("result")) << cls;
    for (const auto& provider : names["result"].GetArray()) {
      const std::string p = std::string(R"({"ProviderName":")") + provider.GetString() + "\"";
      if (cls == "TProviderPesquisaGlobal") {
        // The free query over the users table returns both rows; the final loop checks that
        // neither holds a password.
        call(cls + ".AS_GetRecords",
             p + R"(,"Count":-1,"CommandText":"select * from cad_usuario"})");
        EXPECT_EQ(ReplyRows(replies.back()).size(), 2u) << replies.back();
      } else {
        call(cls + ".AS_GetRecords", p + R"(,"Count":-1,"Options":["MetaData"]})");
      }
    }
  }
  // The users register: the password's field is there, as null.
  const std::string users = R"({"ProviderName":"DS_ProviderUsuario")";
  auto rows = ReplyRows(call("TProviderUsuario.AS_GetRecords", users + R"(,"Count":-1})"));
  ASSERT_EQ(rows.size(), 2u);
  // bia's key, from the second row.
  const std::string codigo = rows[1].at(0);
  auto refreshed =
      ReplyRows(call("TProviderUsuario.AS_RowRequest",
                     users + R"(,"Row":{"CODIGO":)" + codigo +
                         R"(,"USUARIO":"bia","SENHA":null,"NOME COMPLETO":null,"FUNCAO":"x"}})"));
  ASSERT_EQ(refreshed.size(), 1u) << replies.back();
  // A refreshed row carries the password field as null, just like the read did.
  EXPECT_EQ(refreshed[0], (std::vector<std::string>{codigo, "bia", "null", "null", "x"}));
  EXPECT_EQ(rows[1], refreshed[0]);
  // A free query that names the column is refused, whatever it would call it.
  for (const char* text :
       {"select senha from cad_usuario", "select u.\\\"SENHA\\\" as x from cad_usuario u",
        "select usuario from cad_usuario where senha like 'S%'"}) {
    // Naming the column plainly, through a quoted alias or only in the where clause is refused in
    // every case.
    std::string reply =
        call("TProviderPesquisaGlobal.AS_GetRecords",
             std::string(R"({"ProviderName":"DS_ProviderGlobal","Count":-1,"CommandText":")") +
                 text + "\"}");
    EXPECT_NE(reply.find("-32003"), std::string::npos) << text << "\n" << reply;
  }
  // A row that fails echoes what was sent, but never a password.
  call(
      "TProviderUsuario.AS_ApplyUpdates",
      users +
          R"(,"Delta":{"Rows":[{"Kind":"modify","Old":{"CODIGO":-5,"USUARIO":"x","NOME COMPLETO":null,"FUNCAO":null},"New":{"SENHA":")" +
          secret + R"("}}]}})");
  // The row with key -5 fails, and the failure echoes the row sent, whose New holds the secret.
  EXPECT_NE(replies.back().find("\"ErrorCount\":1"), std::string::npos) << replies.back();

  // Every reply collected, the login's included, is searched for the secret and for ana's
  // password.
  for (const std::string& reply : replies) {
    EXPECT_EQ(reply.find(secret), std::string::npos) << reply.substr(0, 400);
    EXPECT_EQ(reply.find("\"SENHA\":\"s1\""), std::string::npos) << reply.substr(0, 400);
  }
}

TEST_F(WebTest, AWebChangeSetWritesThePasswordOnlyWhenItSetsIt) {
  GrantAll(db, "ana");
  const uint16_t port = WebPort();
  WebSocketClient ws(port, Login(port, "ana", "s1"), Origin(port));
  const std::string users = R"({"ProviderName":"DS_ProviderUsuario")";
  auto rows =
      ReplyRows(ws.Call(Request("TProviderUsuario.AS_GetRecords", users + R"(,"Count":-1})")));
  ASSERT_EQ(rows.size(), 1u);
  // The row as the register sent it: its password null; where-all must not locate by it.
  const std::string old =
      R"({"CODIGO":)" + rows[0].at(0) +
      R"(,"USUARIO":"ana","SENHA":null,"NOME COMPLETO":null,"FUNCAO":"Analista"})";
  struct Case {
    std::string change;    // New
    std::string password;  // stored afterwards
  } cases[] = {
      {R"({"FUNCAO":"Analista"})", "s1"},
      {R"({"SENHA":"nova"})", "nova"},
  };
  // The first case changes only FUNCAO, so the password stays "s1"; the row is found even though
  // Old carries SENHA as null.
  for (const Case& c : cases) {
    std::string reply =
        ws.Call(Request("TProviderUsuario.AS_ApplyUpdates",
                        users + R"(,"MaxErrors":0,"Delta":{"Rows":[{"Kind":"modify","Old":)" + old +
                            R"(,"New":)" + c.change + "}]}}"));
    EXPECT_NE(reply.find("\"ErrorCount\":0"), std::string::npos) << c.change << "\n" << reply;
    EXPECT_EQ(db.Lines("select SENHA from cad_usuario where USUARIO = 'ana'"),
              std::vector<std::string>{c.password})
        << c.change;
  }
  // A change set may write only the provider's own table.
  for (const char* table : {"cad_usuario", "permissoes"}) {
    // A delta naming another table than the provider's is refused with -32003.
    std::string reply = ws.Call(
        Request("TProviderCliente.AS_ApplyUpdates",
                std::string(R"({"ProviderName":"DS_ProviderCliente","Delta":{"TableName":")") +
                    table + R"(","Rows":[{"Kind":"insert","New":{"CNPJ":"9"}}]}})"));
    EXPECT_NE(reply.find("\"code\":-32003"), std::string::npos) << table << "\n" << reply;
  }
  // The provider's own table is accepted in upper case.
  std::string own = ws.Call(Request(
      "TProviderCliente.AS_ApplyUpdates",
      R"({"ProviderName":"DS_ProviderCliente","Delta":{"TableName":"CAD_CLIENTES","Rows":[{"Kind":"insert","New":{"CNPJ":"9"}}]}})"));
  EXPECT_NE(own.find("\"ErrorCount\":0"), std::string::npos) << own;
  // Still one user, so neither refused delta wrote anything.
  EXPECT_EQ(db.Lines("select count(*) from cad_usuario"), std::vector<std::string>{"1"});
}

TEST_F(WebTest, EachSetOfASaveTogetherPassesItsOwnClassesRules) {
  // ana may write clients but not Matriz.
  db.Run(
      "insert into permissoes (ID_USUARIO, CAD_CLIENTE, CAD_MATRIZ) "
      "select CODIGO, 'sim', 'NAO' from cad_usuario where USUARIO = 'ana'");
  const uint16_t port = WebPort();
  WebSocketClient ws(port, Login(port, "ana", "s1"), Origin(port));
  const std::string client =
      R"({"ServerClass":"TProviderCliente","ProviderName":"DS_ProviderCliente","Delta":{"Rows":[{"Kind":"insert","New":{"CNPJ":"77"}}]}})";
  // Each save pairs a valid client insert with a second set; when the second is refused, the
  // client row is not saved either.
  auto save = [&](const std::string& second) {
    return ws.Call(Request("Session.ApplyUpdates",
                           R"({"MaxErrors":0,"Sets":[)" + client + "," + second + "]}"));
  };
  struct Case {
    const char* what;
    std::string second;
    const char* refusal;  // null: saved
  } cases[] = {
      {"a class the user's flags close",
       R"({"ServerClass":"TProviderMatriz","ProviderName":"DS_ProviderMatriz","Delta":{"Rows":[{"Kind":"insert","New":{"DESCRICAO":"M"}}]}})",
       "CAD_MATRIZ"},
      {"another table than the provider's",
       R"({"ServerClass":"TProviderCliente","ProviderName":"DS_ProviderCliente","Delta":{"TableName":"cad_usuario","Rows":[{"Kind":"insert","New":{"CNPJ":"78"}}]}})",
       "is not the table"},
      {"the free query",
       R"({"ServerClass":"TProviderPesquisaGlobal","ProviderName":"DS_ProviderGlobal","Delta":{"Rows":[]}})",
       "read-only"},
      {"the login class",
       R"({"ServerClass":"TProviderLogin","ProviderName":"DS_ProviderLogin","Delta":{"Rows":[]}})",
       "TProviderLogin"},
      {"an open class",
       R"({"ServerClass":"TProviderClienteParams","ProviderName":"DS_ProviderClienteParams","Delta":{"Rows":[]}})",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string reply = save(c.second);
    if (c.refusal) {
      EXPECT_NE(reply.find("\"code\":-32003"), std::string::npos) << reply;
      EXPECT_NE(reply.find(c.refusal), std::string::npos) << reply;
      EXPECT_EQ(db.Lines("select count(*) from cad_clientes where CNPJ = '77'"),
                std::vector<std::string>{"0"});
    } else {
      EXPECT_NE(reply.find("\"ErrorCount\":0"), std::string::npos) << reply;
      // The expected key 2 follows the one client row made in SetUp.
      EXPECT_NE(reply.find("\"Inserted\":[{\"Index\":0,\"Keys\":{\"CODIGO\":2}}]"),
                std::string::npos)
          << reply;
    }
  }
  // Only the setup's client and the one saved together with the open class are stored.
  EXPECT_EQ(db.Lines("select count(*) from cad_clientes"), std::vector<std::string>{"2"});
  EXPECT_EQ(db.Lines("select count(*) from cad_usuario"), std::vector<std::string>{"1"});
}

// GETs an export; a streamed (chunked) body goes to `piece` as it arrives, never kept whole.
// Returns the answer's head; an answer that is not streamed comes with its body.
Response Export(uint16_t port, const std::string& query, const std::string& cookie,
                const std::function<void(std::string_view)>& piece) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // A GET with an empty body; the query string carries class, params or sql.
  http::request<http::empty_body> req{http::verb::get, "/api/export?" + query, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  if (!cookie.empty()) req.set(http::field::cookie, cookie);
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // No body limit, so a 40 MB export is not cut off by the parser.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  // Returning body.size() tells the parser that the whole piece was used, so chunks are handed on
  // and not stored; a reply that is not chunked is kept in the body.
  auto on_body = [&](std::uint64_t, beast::string_view body, beast::error_code&) {
    piece(std::string_view(body.data(), body.size()));
    return body.size();
  };
  parser.on_chunk_body(on_body);
  http::read(stream, buffer, parser);
  return parser.release();
}

// Percent-encodes everything but letters and digits: '{' becomes %7B and a space %20.
std::string Escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      // Four bytes hold '%', two hex digits and the terminating NUL.
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// The cells of a CSV text (';' between cells, quotes doubled inside quoted cells).
std::vector<std::vector<std::string>> ParseCsv(std::string_view text) {
  // Starts with one row holding one empty cell: ';' opens a cell, CR LF opens a row, and a lone CR
  // or LF stays inside the cell.
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      // Inside quotes, a doubled quote stands for one quote; a single quote ends the quoted part.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        rows.back().back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        rows.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ';') {
      rows.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // A new row starts with one empty cell, and the LF is skipped.
      rows.emplace_back(1);
      ++i;
    } else {
      rows.back().back() += c;
    }
  }
  // The CR LF after the last row leaves an empty row, which is dropped.
  if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
  return rows;
}

TEST_F(WebTest, AnExportHasTheReadsRowsAsCsvUnderTheReadsRules) {
  // The new client has accents, a separator and quotes in one cell, and CR LF inside another,
  // which the CSV must quote.
  db.Run(
      {"insert into cad_clientes (RAZAO_SOCIAL, CNPJ, COD_INTERNO) values ('Açaí São João', "
       "'ação;\"x\"', 'linha\r\nnova')",
       "insert into cad_usuario (USUARIO, SENHA, FUNCAO) values ('bia', 'Segredo-42', 'x')"});
  const uint16_t port = WebPort();
  const std::string cookie = Login(port, "ana", "s1");
  WebSocketClient ws(port, cookie, Origin(port));
  const std::string read_reply = ws.Call(Request(
      "TProviderCliente.AS_GetRecords",
      R"({"ProviderName":"DS_ProviderCliente","Count":-1,"Options":["MetaData"],"Params":[{"Name":"CONSULTA","Value":"%"}]})"));
  rapidjson::Document read;
  read.Parse(read_reply.c_str());
  std::vector<std::string> header;
  // The header row is the field names from the read's metadata.
  for (const auto& f : read["result"]["Data"]["Metadata"]["Fields"].GetArray())
    header.push_back(f["Name"].GetString());
  std::vector<std::vector<std::string>> expected{header};
  for (auto row : ReplyRows(read_reply)) {
    // Null cells are empty in the CSV.
    for (auto& cell : row)
      if (cell == "null") cell.clear();
    expected.push_back(row);
  }
  // The header plus the two clients.
  ASSERT_EQ(expected.size(), 3u);

  std::string csv;
  Response head = Export(port, "class=TProviderCliente&params=" + Escape(R"({"CONSULTA":"%"})"),
                         cookie, [&](std::string_view piece) { csv.append(piece); });
  EXPECT_EQ(head.result(), http::status::ok) << head.body();
  EXPECT_EQ(head[http::field::content_type], "text/csv; charset=utf-8");
  EXPECT_EQ(head[http::field::content_disposition],
            "attachment; filename=\"TProviderCliente.csv\"");
  // The CSV starts with the UTF-8 byte order mark, which ParseCsv is not given.
  ASSERT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(ParseCsv(std::string_view(csv).substr(3)), expected);

  // The free query's export: its text runs read-only, and the password's column is left out.
  csv.clear();
  head = Export(
      port,
      "class=TProviderPesquisaGlobal&sql=" + Escape("select * from cad_usuario order by CODIGO"),
      cookie, [&](std::string_view piece) { csv.append(piece); });
  EXPECT_EQ(head.result(), http::status::ok) << head.body();
  auto users = ParseCsv(std::string_view(csv).substr(3));
  ASSERT_EQ(users.size(), 3u) << csv;
  // The password column is left out of the header and its values are left out of the body.
  EXPECT_EQ(users[0], (std::vector<std::string>{"CODIGO", "USUARIO", "NOME COMPLETO", "FUNCAO"}));
  EXPECT_EQ(csv.find("Segredo-42"), std::string::npos);

  struct Refusal {
    std::string query;
    std::string cookie;
    http::status status;
  } refusals[] = {
      {"class=TProviderSolicitacao", cookie, http::status::forbidden},
      {"class=TProviderLogin", cookie, http::status::forbidden},
      {"class=TProviderCliente&sql=" + Escape("select * from cad_usuario"), cookie,
       http::status::forbidden},
      {"class=TProviderPesquisaGlobal&sql=" + Escape("select senha from cad_usuario"), cookie,
       http::status::forbidden},
      {"class=TProviderNenhum", cookie, http::status::not_found},
      {"class=TProviderCliente&params=" + Escape("[1]"), cookie, http::status::bad_request},
      {"", cookie, http::status::bad_request},
      {"class=TProviderCliente", "", http::status::unauthorized},
  };
  // Refused: a closed flag, the login class, SQL on a register class, a password column, an
  // unknown class (404), params that are not an object or no class at all (400), and no cookie
  // (401).
  for (const Refusal& r : refusals) {
    Response res = Exchange(port, http::verb::get, "/api/export?" + r.query, "", r.cookie);
    EXPECT_EQ(res.result(), r.status) << r.query << "\n" << res.body();
  }
  // A foreign origin is refused on exports too.
  EXPECT_EQ(Exchange(port, http::verb::get, "/api/export?class=TProviderCliente", "", cookie,
                     "http://elsewhere.example")
                .result(),
            http::status::forbidden);
}

// The process's peak resident size in KiB, after resetting it when `reset`.
long PeakKiB(bool reset) {
  // On Linux, writing "5" to clear_refs resets the peak resident size reported as VmHWM.
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  std::string line;
  // stol skips the spaces after "VmHWM:" and stops at " kB".
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST_F(WebTest, ALargeExportStreamsWithFlatMemory) {
  // 100000 rows of 400 characters come to over 40 MB of CSV.
  constexpr int kRows = 100000;
  db.Run("execute block as declare i integer = 0; begin while (i < " + std::to_string(kRows) +
         ") do begin insert into cad_matriz (DESCRICAO) values (lpad(:i, 400, 'x')); "
         "i = i + 1; end end");
  const uint16_t port = WebPort();
  const std::string cookie = Login(port, "ana", "s1");
  size_t lines = 0, bytes = 0;
  auto count = [&](std::string_view piece) {
    bytes += piece.size();
    // Lines are counted by LF: the header plus one per row.
    for (char c : piece) lines += c == '\n';
  };
  // The first run fills the database's page cache; the second measures the export alone.
  Export(port, "class=TProviderMatriz", cookie, count);
  ASSERT_EQ(lines, kRows + 1u);
  lines = bytes = 0;
  const long before = PeakKiB(true);
  ASSERT_GT(before, 0);
  Response head = Export(port, "class=TProviderMatriz", cookie, count);
  // Growth of the peak in KiB during the second export only.
  const long growth = PeakKiB(false) - before;
  EXPECT_EQ(head.result(), http::status::ok);
  EXPECT_EQ(lines, kRows + 1u);
  EXPECT_GT(bytes, 40'000'000u);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The whole body would be over 40 MB; a page at a time stays far below. Under a sanitizer the
  // freed pages sit in its quarantine, so the peak says nothing about the server's own.
  EXPECT_LT(growth, 16 * 1024) << "peak grew by " << growth << " KiB for " << bytes << " bytes";
#endif
  // Printed whether or not the limit is checked.
  std::printf("export of %d rows, %zu bytes: peak RSS grew by %ld KiB\n", kRows, bytes, growth);
}

TEST_F(WebTest, TheStatusPageShowsSessionsTrafficChangeSetsAndTheLogsEnd) {
  const uint16_t port = WebPort();
  // Without the flag: refused.
  const std::string first = Login(port, "ana", "s1");
  // ana has no CONF_GERAIS yet, so /api/status gives 403.
  Response refused = Exchange(port, http::verb::get, "/api/status", "", first);
  EXPECT_EQ(refused.result(), http::status::forbidden);
  EXPECT_NE(refused.body().find("-32003"), std::string::npos) << refused.body();

  db.Run(
      "insert into permissoes (ID_USUARIO, CONF_GERAIS, CAD_CLIENTE) select CODIGO, 'SIM', "
      "'SIM' from cad_usuario where USUARIO = 'ana'");
  // A second login, made after the flag row exists; the first one stays open too.
  const std::string cookie = Login(port, "ana", "s1");
  // The change set counts are process-wide, so the values before this test are kept to subtract.
  const auto applied = datasnap::ChangeSetCounts().applied.load();
  const auto failed = datasnap::ChangeSetCounts().failed_rows.load();
  WebSocketClient ws(port, cookie, Origin(port));
  const std::string reads = Request(
      "TProviderCliente.AS_GetRecords",
      R"({"ProviderName":"DS_ProviderCliente","Count":-1,"Params":[{"Name":"CONSULTA","Value":"%"}]})");
  // Five reads, then one apply and one unknown class: seven calls in all, which the minutes below
  // must add up to.
  for (int i = 0; i < 5; ++i) ws.Call(reads);
  // One change set: one row in, one too long for its column.
  std::string apply = ws.Call(Request(
      "TProviderCliente.AS_ApplyUpdates",
      R"({"ProviderName":"DS_ProviderCliente","Delta":{"Rows":[{"Kind":"insert","New":{"CNPJ":"7"}},{"Kind":"insert","New":{"CNPJ":"0123456789012345678901234567890123456789"}}]}})"));
  // The second CNPJ is too long for its column, so one row fails and one is counted as applied.
  EXPECT_NE(apply.find("\"ErrorCount\":1"), std::string::npos) << apply;
  // An unknown class is counted under class "other".
  ws.Call(Request("TProviderNada.AS_GetRecords", "{}"));
  const std::string metrics = Exchange(port, http::verb::get, "/metrics").body();
  for (const char* line :
       {"orvalis_web_requests_by_method_total{class=\"TProviderCliente\",operation=\"AS_"
        "GetRecords\",outcome=\"ok\"} 5\n",
        "orvalis_web_requests_by_method_total{class=\"TProviderCliente\",operation=\"AS_"
        "ApplyUpdates\",outcome=\"ok\"} 1\n",
        "orvalis_web_requests_by_method_total{class=\"other\",operation=\"AS_GetRecords\","
        "outcome=\"error\"} 1\n"})
    EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
  {
    // 300 lines are appended to the log file next to the executable.
    std::ofstream log(process::ExecutableDir() + "ServerLog.log", std::ios::app);
    for (int i = 1; i <= 300; ++i) log << "linha " << i << "\r\n";
  }

  Response res = Exchange(port, http::verb::get, "/api/status", "", cookie);
  ASSERT_EQ(res.result(), http::status::ok) << res.body();
  rapidjson::Document status;
  status.Parse(res.body().c_str());
  ASSERT_TRUE(status.IsObject()) << res.body();
  const auto& sessions = status["sessions"];
  // Both logins, the refused one included, are still open sessions.
  ASSERT_EQ(sessions.Size(), 2u) << res.body();
  bool found = false;
  for (const auto& s : sessions.GetArray()) {
    EXPECT_EQ(std::string(s["face"].GetString()), "web");
    EXPECT_EQ(std::string(s["address"].GetString()), "127.0.0.1");
    EXPECT_EQ(std::string(s["user"].GetString()), "ana");
    EXPECT_LE(std::string(s["since"].GetString()), std::string(s["last_request"].GetString()));
    // The login's, the flags' and the clients' modules.
    if (s["modules"].GetUint64() == 3) found = true;
  }
  // At least one session holds three modules.
  EXPECT_TRUE(found) << res.body();
  const auto& minutes = status["minutes"];
  ASSERT_EQ(minutes.Size(), 60u);
  uint64_t requests = 0;
  for (const auto& m : minutes.GetArray()) requests += m["requests"].GetUint64();
  // Only the seven WebSocket calls count as requests; logins and the metrics and status requests
  // do not.
  EXPECT_EQ(requests, 7u) << res.body();
  const auto& last = minutes[minutes.Size() - 1];
  // p50 and p99 exist only for a minute that had requests.
  if (last["requests"].GetUint64() > 0) {
    EXPECT_TRUE(last["p50"].IsNumber()) << res.body();
    EXPECT_LE(last["p50"].GetDouble(), last["p99"].GetDouble());
  }
  EXPECT_GE(status["database_attachments"].GetInt64(), 1) << res.body();
  EXPECT_EQ(status["change_sets"]["applied"].GetUint64(), applied + 1);
  EXPECT_EQ(status["change_sets"]["failed_rows"].GetUint64(), failed + 1);
  const auto& log = status["log"];
  ASSERT_EQ(log.Size(), 200u);
  // A short log comes whole, without the file's byte order mark.
  Start("[WEB]\nPort=0\n");
  // A fresh server has only a short log, which comes back whole.
  Response fresh =
      Exchange(WebPort(), http::verb::get, "/api/status", "", Login(WebPort(), "ana", "s1"));
  rapidjson::Document short_status;
  short_status.Parse(fresh.body().c_str());
  ASSERT_TRUE(short_status.IsObject()) << fresh.body();
  const auto& short_log = short_status["log"];
  ASSERT_GT(short_log.Size(), 0u) << fresh.body();
  EXPECT_EQ(std::string(short_log[0].GetString()).find("\xEF\xBB\xBF"), std::string::npos);
  // The status's last log line is also found in the server's own log text.
  EXPECT_NE(server->LogText().find(short_log[short_log.Size() - 1].GetString()), std::string::npos);
  // `status` is still alive, so `log` can be read after the restart.
  EXPECT_EQ(std::string(log[0].GetString()), "linha 101");
  EXPECT_EQ(std::string(log[199].GetString()), "linha 300");
}

// A change set's key texts as Session.Changed carries them, from an apply reply's Inserted.
std::set<std::string> InsertedKeys(const std::string& reply) {
  rapidjson::Document doc;
  doc.Parse(reply.c_str());
  std::set<std::string> keys;
  if (!doc.IsObject() || !doc.HasMember("result")) return keys;
  // Each Keys object becomes its JSON text, for example {"CODIGO":3}, so it can be compared with a
  // notice's keys as text.
  for (const auto& row : doc["result"]["Inserted"].GetArray()) keys.insert(JsonText(row["Keys"]));
  return keys;
}

// One Session.Changed notice: the table and kind of change, the keys of the rows, and whether
// everything should be read again.
struct Notice {
  std::string table, kind;
  std::set<std::string> keys;
  bool all = false;
};
Notice ParseNotice(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.c_str());
  Notice n;
  // A message with an id is a reply, not a notice, and gives an empty Notice.
  if (doc.HasParseError() || !doc.IsObject() || doc.HasMember("id")) return n;
  const auto& p = doc["params"];
  n.table = p["Table"].GetString();
  n.kind = p["Kind"].GetString();
  for (const auto& key : p["Keys"].GetArray()) n.keys.insert(JsonText(key));
  // "All" is optional and false when absent.
  n.all = p.HasMember("All") && p["All"].GetBool();
  return n;
}

TEST_F(WebTest, ACommitIsToldToTheOtherSessionsReadingItsTableOnlyAndNeverAfterARollback) {
  db.Run("insert into cad_matriz (DESCRICAO) values ('Água')");
  // The one Matriz row's key, used by the modify case.
  const std::string kept = db.Lines("select CODIGO from cad_matriz").at(0);
  GrantAll(db, "ana");
  const uint16_t port = WebPort();
  // writer and reader read CAD_MATRIZ; elsewhere reads only clients and must never hear of a
  // Matriz change.
  WebSocketClient writer(port, Login(port, "ana", "s1"), Origin(port));
  WebSocketClient reader(port, Login(port, "ana", "s1"), Origin(port));
  WebSocketClient elsewhere(port, Login(port, "ana", "s1"), Origin(port));
  const std::string matriz = R"({"ProviderName":"DS_ProviderMatriz")";
  for (WebSocketClient* ws : {&writer, &reader})
    ASSERT_EQ(ReplyRows(ws->Call(Request("TProviderMatriz.AS_GetRecords", matriz + "}"))).size(),
              1u);
  ASSERT_EQ(
      ReplyRows(
          elsewhere.Call(Request(
              "TProviderCliente.AS_GetRecords",
              R"({"ProviderName":"DS_ProviderCliente","Params":[{"Name":"Consulta","Value":"%"}]})")))
          .size(),
      1u);
  // A TCP client for the case where the change comes from the other face.
  RpcClient tcp(server->Port());
  auto apply = [&](const std::string& rows) {
    return writer.Call(Request("TProviderMatriz.AS_ApplyUpdates",
                               matriz + R"(,"MaxErrors":0,"Delta":{"Rows":)" + rows + "}}"));
  };
  std::string inserted_key;
  struct Case {
    const char* what;
    std::function<std::string()> change;  // the keys the reader must hear of, as JSON texts
    const char* kind;                     // null: the reader hears nothing
    bool writer_hears;                    // a change of the other face reaches the writer too
  } cases[] = {
      {"a modify names the row's key",
       [&] {
         std::string reply = apply(R"([{"Kind":"modify","Old":{"CODIGO":)" + kept +
                                   R"(,"DESCRICAO":"Água"},"New":{"DESCRICAO":"Solo"}}])");
         EXPECT_NE(reply.find("\"ErrorCount\":0"), std::string::npos) << reply;
         // The key text the notice must carry for the modify.
         return "{\"CODIGO\":" + kept + "}";
       },
       "modify", false},
      {"an insert names the key the database made",
       [&] {
         std::string reply = apply(R"([{"Kind":"insert","New":{"DESCRICAO":"Ar"}}])");
         auto keys = InsertedKeys(reply);
         EXPECT_EQ(keys.size(), 1u) << reply;
         // Kept for the TCP case, which deletes this row.
         inserted_key = keys.empty() ? "" : *keys.begin();
         return inserted_key;
       },
       "insert", false},
      {"a change set that rolls back tells nobody",
       [&] {
         // The second row deletes a key that does not exist, and with MaxErrors 0 the whole set
         // rolls back, so "Fogo" is not stored.
         std::string reply = apply(
             R"([{"Kind":"insert","New":{"DESCRICAO":"Fogo"}},{"Kind":"delete","Old":{"CODIGO":999999,"DESCRICAO":"x"}}])");
         EXPECT_NE(reply.find("\"ErrorCount\":1"), std::string::npos) << reply;
         EXPECT_EQ(db.Lines("select count(*) from cad_matriz where DESCRICAO = 'Fogo'"),
                   std::vector<std::string>{"0"});
         return std::string();
       },
       nullptr, false},
      {"a compound save on the TCP face reaches every web session reading the table",
       [&] {
         // The old row is the key's text without its closing brace, plus the description:
         // {"CODIGO":5} becomes {"CODIGO":5,"DESCRICAO":"Ar"}.
         const std::string old =
             inserted_key.substr(0, inserted_key.size() - 1) + R"(,"DESCRICAO":"Ar"})";
         auto reply = tcp.Call(
             "Session.ApplyUpdates",
             R"({"MaxErrors":0,"Sets":[{"ServerClass":"TProviderMatriz","ProviderName":"DS_ProviderMatriz","Delta":{"Rows":[{"Kind":"delete","Old":)" +
                 old + R"(}]}}]})");
         EXPECT_EQ(JsonText(reply["result"]["ErrorCount"]), "0") << JsonText(reply);
         return inserted_key;
       },
       "delete", true},
  };
  for (const Case& c : cases) {
    const std::string key = c.change();
    // A notice is sent before any later reply of its session, so one exchange brings it.
    for (auto [ws, cls] :
         {std::pair{&writer, "TProviderMatriz"}, std::pair{&reader, "TProviderMatriz"},
          std::pair{&elsewhere, "TProviderCliente"}})
      ws->Call(Request(std::string(cls) + ".AS_GetProviderNames", "{}"));
    // The reader hears one notice for each committed change, and none for the rollback.
    auto heard = reader.Notices();
    if (!c.kind) {
      EXPECT_TRUE(heard.empty()) << c.what << "\n" << (heard.empty() ? "" : heard[0]);
    } else {
      ASSERT_EQ(heard.size(), 1u) << c.what;
      Notice n = ParseNotice(heard[0]);
      EXPECT_EQ(n.table, "CAD_MATRIZ") << c.what;
      EXPECT_EQ(n.kind, c.kind) << c.what;
      EXPECT_FALSE(n.all) << c.what;
      EXPECT_EQ(n.keys, std::set<std::string>{key}) << c.what << "\n" << heard[0];
    }
    // The writer does not hear of its own web changes; it hears only those made on the TCP face.
    EXPECT_EQ(writer.Notices().size(), c.writer_hears ? 1u : 0u) << c.what;
    EXPECT_TRUE(elsewhere.Notices().empty()) << c.what;
  }
}

TEST_F(WebTest, ASessionThatStopsReadingHasItsNoticesMergedWithinABoundAndOthersAreServed) {
  GrantAll(db, "ana");
  const uint16_t port = WebPort();
  const std::string read =
      Request("TProviderMatriz.AS_GetRecords", R"({"ProviderName":"DS_ProviderMatriz"})");
  // As small a window as the kernel allows, so that the server's writes to it soon wait.
  FrameCounter stalled(port, Login(port, "ana", "s1"), 1);
  // One read makes this session a reader of CAD_MATRIZ.
  stalled.SendText(read);
  ASSERT_NE(stalled.Read().first.find("\"result\""), std::string::npos);
  WebSocketClient other(port, Login(port, "ana", "s1"), Origin(port));
  other.Call(read);
  // A session that read over HTTP and has no socket at all: everything waits for one.
  const std::string socketless = Login(port, "ana", "s1");
  // A session that reads over HTTP only, with no socket to be told on.
  ASSERT_EQ(Exchange(port, http::verb::post, "/api/rpc", read, socketless).result(),
            http::status::ok);
  WebSocketClient writer(port, Login(port, "ana", "s1"), Origin(port));

  // 100 sets of 100 inserts each.
  constexpr int kSets = 100, kRows = 100;  // 10,000 committed rows
  std::string rows = "[";
  for (int r = 0; r < kRows; ++r)
    rows += std::string(r ? "," : "") + R"({"Kind":"insert","New":{"DESCRICAO":"m"}})";
  rows += "]";
  std::set<std::string> made;
  size_t most_held = 0;
  std::vector<std::string> heard;
  for (int s = 0; s < kSets; ++s) {
    std::string reply = writer.Call(
        Request("TProviderMatriz.AS_ApplyUpdates",
                R"({"ProviderName":"DS_ProviderMatriz","Delta":{"Rows":)" + rows + "}}"));
    auto keys = InsertedKeys(reply);
    ASSERT_EQ(keys.size(), static_cast<size_t>(kRows)) << reply.substr(0, 500);
    made.insert(keys.begin(), keys.end());
    // Pending keys are sampled after every commit; the largest value seen is kept.
    most_held = std::max(most_held, server->Module().Web->PendingKeys());
    // Another session is served meanwhile, and hears of the rows.
    if (s % 10 == 9) {
      ASSERT_NE(other.Call(Request("TProviderMatriz.AS_GetProviderNames", "{}")).find("result"),
                std::string::npos);
      for (auto& n : other.Notices()) heard.push_back(std::move(n));
    }
  }
  // Three sessions hear of the table, one kind each: each holds at most the bound (or an
  // "everything" counting one), never a queue that grows with the commits.
  EXPECT_LE(most_held, 3 * (web::kMaxPendingKeys + 1));
  // Something was held back, so the merging was actually exercised.
  EXPECT_GT(most_held, 0u);

  // Nothing is lost by merging: each session hears of every key, or is told to refresh all.
  auto covers = [&](const std::vector<Notice>& notices) {
    // Covered when any notice asks to refresh everything, or when the keys of all notices together
    // equal every key made.
    std::set<std::string> keys;
    for (const Notice& n : notices) {
      EXPECT_EQ(n.table, "CAD_MATRIZ");
      EXPECT_EQ(n.kind, "insert");
      if (n.all) return true;
      keys.insert(n.keys.begin(), n.keys.end());
    }
    return keys == made;
  };
  // A last call brings the notices of the final sets.
  other.Call(Request("TProviderMatriz.AS_GetProviderNames", "{}"));
  for (auto& n : other.Notices()) heard.push_back(std::move(n));
  std::vector<Notice> other_notices;
  for (const auto& text : heard) other_notices.push_back(ParseNotice(text));
  EXPECT_TRUE(covers(other_notices));

  // The stalled session reads again: what was held back arrives (a read waits 30 s at most).
  std::vector<Notice> stalled_notices;
  // The stalled session reads until its notices cover every key, each Read waiting 30 s at most.
  for (int i = 0; i < 20000 && !covers(stalled_notices); ++i)
    stalled_notices.push_back(ParseNotice(stalled.Read().first));
  EXPECT_TRUE(covers(stalled_notices));
  // The session without a socket gets one "everything" once it connects one.
  WebSocketClient late(port, socketless, Origin(port));
  late.Call(Request("TProviderMatriz.AS_GetProviderNames", "{}"));
  auto late_notices = late.Notices();
  ASSERT_EQ(late_notices.size(), 1u);
  // The socketless session's whole backlog arrives as one "everything" notice.
  EXPECT_TRUE(ParseNotice(late_notices[0]).all) << late_notices[0];
  // Once every session has been told, nothing is held.
  EXPECT_EQ(server->Module().Web->PendingKeys(), 0u);
}

}  // namespace
