// The client library: what each helper sends, what comes back, and how failures surface.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "client/Client.h"
#include "tests/client/CannedServer.h"

namespace client_test {
namespace {

std::string Json(const rapidjson::Value& v) {
  rapidjson::StringBuffer b;
  rapidjson::Writer<rapidjson::StringBuffer> w(b);
  v.Accept(w);
  return b.GetString();
}

// Builds a parsed document from literal text for helpers that take a value rather than text, such
// as the delta given to ApplyUpdates.
rapidjson::Document Parse(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str());
  return d;
}

// gtest builds a new fixture for each test, so each test has its own server_. Replies are
// registered per method with Answer before calling, and what arrived is read back, in order, with
// Requests.
class ClientTest : public ::testing::Test {
 protected:
  CannedServer server_;
};

// Every helper's request is checked afterwards as exact text, so key order, absent keys and the
// absence of spaces are all part of what is tested.
TEST_F(ClientTest, EachHelperSendsItsOperationWithNamedArguments) {
  server_.Answer("TProviderLogin.AS_GetProviderNames", R"(["DS_ProviderLogin"])");
  server_.Answer("TProviderLogin.AS_GetRecords",
                 R"({"RecsOut":0,"Data":{"Rows":[]},"OwnerData":null})");
  server_.Answer("TProviderLogin.AS_ApplyUpdates",
                 R"({"ErrorCount":0,"Errors":null,"OwnerData":null})");
  server_.Answer("TProviderLogin.AS_Execute", R"({"Params":[],"OwnerData":null})");
  server_.Answer(
      "TProviderLogin.AS_GetParams",
      R"({"Params":[{"Name":"USUARIO","DataType":"string","Size":250,"Value":null}],"OwnerData":null})");
  orvalis::Client client("127.0.0.1", server_.Port());

  EXPECT_EQ(client.GetProviderNames("TProviderLogin"),
            std::vector<std::string>{"DS_ProviderLogin"});
  // Param::Text is sent as a JSON string, with its quotes escaped and its UTF-8 bytes passed
  // through. Param::Json is inserted as written, so "1" becomes a number and "null" becomes JSON
  // null.
  client.GetRecords("TProviderLogin", "DS_ProviderLogin",
                    {orvalis::Param::Text("USUARIO", "admin \"x\" \xC3\xA9"),
                     orvalis::Param::Json("IDUSUARIO", "1"), orvalis::Param::Json("X", "null")},
                    10, {"MetaData", "Reset"}, "select * from usuario");
  // With only the two names given, the defaults show in the expected request: Count -1, empty
  // Options and Params, and no CommandText key.
  client.GetRecords("TProviderLogin", "DS_ProviderLogin");
  auto delta =
      Parse(R"({"Rows":[{"Kind":"modify","Old":{"CODIGO":1,"NOME":"a"},"New":{"NOME":"b"}}]})");
  client.ApplyUpdates("TProviderLogin", "DS_ProviderLogin", delta, 0);
  client.Execute("TProviderLogin", "DS_ProviderLogin", "update x set y = :y",
                 {orvalis::Param::Json("Y", "2")});
  auto params = client.GetParams("TProviderLogin", "DS_ProviderLogin");
  EXPECT_STREQ(params["Params"][0]["Name"].GetString(), "USUARIO");
  client.CallJson("TProviderLogin.AS_GetProviderNames", "null");

  // The UTF-8 bytes sit between raw literals because a raw string does not process \x escapes; the
  // adjacent literals join into one string.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"TProviderLogin.AS_GetProviderNames", "{}"},
      {"TProviderLogin.AS_GetRecords",
       R"({"ProviderName":"DS_ProviderLogin","Count":10,"Options":["MetaData","Reset"],"CommandText":"select * from usuario","Params":[{"Name":"USUARIO","Value":"admin \"x\" )"
       "\xC3\xA9"
       R"("},{"Name":"IDUSUARIO","Value":1},{"Name":"X","Value":null}]})"},
      {"TProviderLogin.AS_GetRecords",
       R"({"ProviderName":"DS_ProviderLogin","Count":-1,"Options":[],"Params":[]})"},
      {"TProviderLogin.AS_ApplyUpdates",
       R"({"ProviderName":"DS_ProviderLogin","Delta":{"Rows":[{"Kind":"modify","Old":{"CODIGO":1,"NOME":"a"},"New":{"NOME":"b"}}]},"MaxErrors":0})"},
      {"TProviderLogin.AS_Execute",
       R"({"ProviderName":"DS_ProviderLogin","CommandText":"update x set y = :y","Params":[{"Name":"Y","Value":2}]})"},
      {"TProviderLogin.AS_GetParams", R"({"ProviderName":"DS_ProviderLogin"})"},
      {"TProviderLogin.AS_GetProviderNames", "null"},
  };
  auto requests = server_.Requests();
  // ASSERT stops the test before the loop could index past the received requests.
  ASSERT_EQ(requests.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(requests[i].method, expected[i].first) << i;
    EXPECT_EQ(requests[i].params, expected[i].second) << i;
  }
}

// A one-connection server that keeps the first request line as it came and answers it with
// `pieces`, sent one by one a moment apart (so that they arrive apart), then closes the
// connection once the client has.
class RawServer {
 public:
  // The default piece is one complete reply with id 1, for tests that care only about the request
  // line.
  explicit RawServer(
      std::vector<std::string> pieces = {"{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n"})
      : pieces_(std::move(pieces)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still zero from the value-initialisation, so bind takes a free port, which
    // getsockname then reads back.
    socklen_t len = sizeof a;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The thread reads byte by byte up to the first '\n', which is not kept, and hands the line to
    // Line. It then sends the pieces and half-closes, so the client sees end of stream after the
    // last piece.
    thread_ = std::thread([this] {
      int fd = ::accept(listener_, nullptr, nullptr);
      char c;
      std::string line;
      while (::recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
      line_.set_value(line);
      for (size_t i = 0; i < pieces_.size(); ++i) {
        // No pause comes before the first piece; each later one waits 20 ms, so a read on the
        // client usually ends at a piece boundary.
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::send(fd, pieces_[i].data(), pieces_[i].size(), MSG_NOSIGNAL);
      }
      ::shutdown(fd, SHUT_WR);
      // Reads until the client closes. Closing with bytes still unread can make the kernel send a
      // reset instead of an orderly end.
      while (::recv(fd, &c, 1, 0) == 1) {
      }
      ::close(fd);
    });
  }
  // join waits until the client has closed its socket. In each test the client is declared after
  // the server, so it is destroyed first and the join can finish.
  ~RawServer() {
    ::shutdown(listener_, SHUT_RDWR);  // ends a waiting accept
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  uint16_t port() const { return port_; }
  // A future's get works once, so a second call to Line throws std::future_error; it blocks until
  // the thread has read the line.
  std::string Line() { return line_future_.get(); }

 private:
  std::vector<std::string> pieces_;
  int listener_;
  uint16_t port_;
  std::promise<std::string> line_;
  // Members are initialised in declaration order: line_ exists before its future is taken, and
  // thread_ starts last, in the constructor body.
  std::future<std::string> line_future_ = line_.get_future();
  std::thread thread_;
};

// Replies are read as they arrive: a character may be cut between two reads, a reply may come
// with the next one behind it, and what is not a whole line of UTF-8 JSON fails the connection.
TEST(ClientRawTest, RepliesAreReadAsTheyArriveAndCheckedOnTheWay) {
  // Each case's pieces go on from inside the string of result's "s", so they must close the
  // string, both objects and the line.
  const std::string head = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"s\":\"";
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::string text;   // the result's "s"; empty: the call fails
    std::string error;  // part of the failure's message
  };
  // In "a NUL byte" the length 6 keeps the NUL but stops before the '\n'. The reply never ends its
  // line, yet the expected error is "unreadable reply" rather than "closed by the server", so the
  // NUL must be refused as it arrives.
  const Case cases[] = {
      {"two-byte character cut", {head + "S\xC3", "\xA3o\"}}\n"}, "S\xC3\xA3o", ""},
      {"three-byte character cut twice", {head + "\xE2", "\x82", "\xAC\"}}\n"}, "\xE2\x82\xAC", ""},
      {"four-byte character cut", {head + "\xF0\x9F\x98", "\x80\"}}\n"}, "\xF0\x9F\x98\x80", ""},
      {"blanks and CR before the LF", {head + "a\"}} \r", "\n"}, "a", ""},
      {"the line break arrives alone", {head + "a\"}}", "\n"}, "a", ""},
      {"not UTF-8", {head + "\xC3\x28\"}}\n"}, "", "unreadable reply"},
      {"not UTF-8 across reads", {head + "\xE2\x82", "(\"}}\n"}, "", "unreadable reply"},
      {"a NUL byte", {head + std::string("a\0b\"}}\n", 6)}, "", "unreadable reply"},
      {"more after the value", {head + "a\"}} x\n"}, "", "unreadable reply"},
      {"a cut character, then the end", {head + "\xC3"}, "", "closed by the server"},
      {"whole JSON but no line end", {head + "a\"}}"}, "", "closed by the server"},
  };
  // Each case gets a fresh server and client, and SCOPED_TRACE names the case in any failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawServer raw(c.pieces);
    orvalis::Client client("127.0.0.1", raw.port());
    // RpcError is caught on its own first: a well-formed error reply is what no case expects.
    try {
      auto result = client.Call("T.AS_GetParams", rapidjson::Value(rapidjson::kObjectType));
      EXPECT_EQ(std::string(result["s"].GetString(), result["s"].GetStringLength()), c.text);
    } catch (const orvalis::RpcError& e) {
      ADD_FAILURE() << "an error reply: " << e.what();
    } catch (const std::runtime_error& e) {
      // A transport failure passes only where the case expects no text, and its message must
      // contain the case's error.
      EXPECT_TRUE(c.text.empty()) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  // What follows a reply's line stays for the next call.
  RawServer raw({"{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":1}\n{\"jsonrpc\":\"2.0\",\"id\":2,",
                 "\"result\":2}\n"});
  orvalis::Client client("127.0.0.1", raw.port());
  EXPECT_EQ(client.Call("T.A", rapidjson::Value()).GetInt(), 1);
  EXPECT_EQ(client.Call("T.B", rapidjson::Value()).GetInt(), 2);
}

// JSON given as text goes out as written: numbers keep every digit (a decimal(18,2) does not
// fit a double), and line breaks in it do not break the line.
TEST(ClientRawTest, JsonTextIsSentAsWrittenOnOneLine) {
  // In the expected line each line-break byte becomes a space: "\n" gives one space and "\r\n"
  // two. The 18-digit number is kept digit for digit.
  const std::string delta =
      "{\"Rows\":\n[{\"Kind\":\"delete\",\r\n\"Old\":{\"V\":1234567890123456.78}}]}";
  {
    RawServer raw;
    orvalis::Client client("127.0.0.1", raw.port());
    client.ApplyUpdatesJson("T", "DS", delta, 0);
    EXPECT_EQ(
        raw.Line(),
        R"({"jsonrpc":"2.0","id":1,"method":"T.AS_ApplyUpdates","params":{"ProviderName":"DS","Delta":)"
        R"({"Rows": [{"Kind":"delete",  "Old":{"V":1234567890123456.78}}]},"MaxErrors":0}})");
  }
  {
    RawServer raw;
    orvalis::Client client("127.0.0.1", raw.port());
    // An empty command text is sent with no CommandText key, and "2.50" keeps its trailing zero.
    client.Execute("T", "DS", "",
                   {orvalis::Param::Json("VALOR", "2.50"), orvalis::Param::Json("L", "[1,\n2]")});
    EXPECT_EQ(
        raw.Line(),
        R"({"jsonrpc":"2.0","id":1,"method":"T.AS_Execute","params":{"ProviderName":"DS","Params":)"
        R"([{"Name":"VALOR","Value":2.50},{"Name":"L","Value":[1, 2]}]}})");
  }
}

TEST_F(ClientTest, TheResultComesBackAsTheDocument) {
  server_.Answer(
      "T.AS_GetRecords",
      R"({"RecsOut":2,"Data":{"Rows":[[1,"S\u00e3o",null],[2,"\u20ac",true]]},"OwnerData":{"k":[1]}})");
  orvalis::Client client("127.0.0.1", server_.Port());
  auto result = client.GetRecords("T", "DS");
  EXPECT_EQ(
      Json(result),
      "{\"RecsOut\":2,\"Data\":{\"Rows\":[[1,\"S\xC3\xA3o\",null],[2,\"\xE2\x82\xAC\",true]]},"
      "\"OwnerData\":{\"k\":[1]}}");
  // Calls go on over the same connection (the same session).
  EXPECT_EQ(client.GetRecords("T", "DS")["RecsOut"].GetInt(), 2);
}

TEST_F(ClientTest, ALargeResultArrivesWhole) {
  std::string rows;
  // 20000 rows of about 1010 bytes each make a reply of over 20 MB, and the last row must be
  // intact.
  for (int i = 0; i < 20000; ++i) {
    rows += (i ? "," : "") + std::string("[") + std::to_string(i) + ",\"" + std::string(1000, 'r') +
            "\"]";
  }
  server_.Answer("T.AS_GetRecords", R"({"RecsOut":20000,"Data":{"Rows":[)" + rows + "]}}");
  orvalis::Client client("127.0.0.1", server_.Port());
  auto result = client.GetRecords("T", "DS");
  ASSERT_EQ(result["Data"]["Rows"].Size(), 20000u);
  EXPECT_EQ(result["Data"]["Rows"][19999][0].GetInt(), 19999);
}

// As the expected values show, an answer starting with '!' becomes an error reply: the number is
// the code and the rest is the message.
TEST_F(ClientTest, ErrorRepliesBecomeRpcErrors) {
  struct Case {
    std::string answer;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"!-32000 no connection to the database", -32000, "no connection to the database"},
      {"!-32602 provider DS_X not found", -32602, "provider DS_X not found"},
  };
  orvalis::Client client("127.0.0.1", server_.Port());
  for (const Case& c : cases) {
    // Registering the same method again replaces the earlier answer, so each case gets its own.
    server_.Answer("T.AS_GetParams", c.answer);
    try {
      client.GetParams("T", "DS");
      ADD_FAILURE() << "no error for " << c.answer;
    } catch (const orvalis::RpcError& e) {
      EXPECT_EQ(e.code, c.code);
      EXPECT_EQ(e.message, c.message);
      // what() carries only the message, without the code.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  try {
    // A method with no registered answer comes back with code -32601.
    client.Call("TNoSuch.AS_GetParams", rapidjson::Value(rapidjson::kObjectType));
    ADD_FAILURE() << "no error for an unknown method";
  } catch (const orvalis::RpcError& e) {
    EXPECT_EQ(e.code, -32601);
  }
  // The session goes on after error replies.
  server_.Answer("T.AS_GetProviderNames", R"(["DS"])");
  // An error reply does not end the connection, so the same client goes on.
  EXPECT_EQ(client.GetProviderNames("T").size(), 1u);
}

TEST_F(ClientTest, BadArgumentsAreRefusedBeforeSending) {
  orvalis::Client client("127.0.0.1", server_.Port());
  // The text of a Param::Json is parsed before anything is sent and is refused as
  // std::invalid_argument, kept apart from the runtime_error of transport failures.
  EXPECT_THROW(client.GetRecords("T", "DS", {orvalis::Param::Json("X", "{bad")}),
               std::invalid_argument);
  EXPECT_THROW(client.CallJson("T.AS_GetParams", "{"), std::invalid_argument);
  // Long texts take another check first; what it refuses is still refused with its reason.
  std::string rows;
  // 20000 numbers joined with commas make about 109,000 characters, long enough to take the
  // long-text check.
  for (int i = 0; i < 20000; ++i) rows += (i ? "," : "") + std::to_string(i);
  // Each case breaks the delta one way: a trailing comma, a lead byte followed by '(', or text
  // after the root. The expected reasons include the library's parse error wording.
  const struct {
    std::string delta, reason;
  } long_ones[] = {
      {"{\"Rows\":[" + rows + ",]}", "not JSON: Invalid value"},
      {"{\"Rows\":[" + rows + "],\"T\":\"\xC3\x28\"}", "not UTF-8 (at byte"},
      {"{\"Rows\":[" + rows + "]} x", "not JSON: The document root must not be followed"},
  };
  for (const auto& c : long_ones) {
    try {
      client.ApplyUpdatesJson("T", "DS", c.delta, 0);
      ADD_FAILURE() << c.reason;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
  // Neither the short nor the long refusals reached the server.
  EXPECT_TRUE(server_.Requests().empty());
  // A long one that is JSON goes out, on one line.
  server_.Answer("T.AS_ApplyUpdates", R"({"ErrorCount":0})");
  client.ApplyUpdatesJson("T", "DS", "{\"Rows\":\r\n[" + rows + "]}", 0);
  ASSERT_EQ(server_.Requests().size(), 1u);
  // The first 40 characters are enough to show the rows nested under Delta.
  EXPECT_EQ(server_.Requests()[0].params.substr(0, 40),
            R"({"ProviderName":"DS","Delta":{"Rows":[0,)");
}

TEST_F(ClientTest, TransportFailuresAreRuntimeErrors) {
  // A "!cut" answer ends the reply early, so the failure is the closed connection rather than an
  // error reply.
  server_.Answer("T.AS_GetRecords", "!cut");
  server_.Answer("T.AS_GetParams", R"({"Params":[]})");
  orvalis::Client client("127.0.0.1", server_.Port());
  try {
    client.GetRecords("T", "DS");
    ADD_FAILURE() << "a cut reply was taken for a reply";
  } catch (const orvalis::RpcError&) {
    ADD_FAILURE() << "a cut reply is no error reply";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("closed by the server"), std::string::npos) << e.what();
  }
  // The connection is gone, and so is the session: later calls fail at once.
  EXPECT_THROW(client.GetParams("T", "DS"), std::runtime_error);
}

TEST(ClientConnectTest, ARefusedConnectionNamesTheServer) {
  uint16_t port;
  {
    // The server is destroyed at the end of the block, so nothing listens on its port and
    // connecting is refused.
    CannedServer gone;
    port = gone.Port();
  }
  try {
    orvalis::Client client("127.0.0.1", port);
    FAIL() << "connected to a stopped server";
  } catch (const std::runtime_error& e) {
    // The message names the host and port and ends with the system's error text.
    EXPECT_EQ(std::string(e.what()),
              "cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
  }
}

}  // namespace
}  // namespace client_test
