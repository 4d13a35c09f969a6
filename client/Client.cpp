#include "client/Client.h"

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <simdjson.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "platform/text/Utf8.h"

namespace orvalis {
namespace asio = boost::asio;
namespace {

// The encoding is checked before parsing (InvalidUtf8At), a word at a time.
constexpr unsigned kParseFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag;

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void Check(std::string_view json, const std::string& what);

// Whether a long text is JSON by simdjson's check, several times faster than rapidjson's for
// a change set of megabytes. Whatever it does not accept is read again by Check, whose verdict
// and message stand; it accepts nothing rapidjson refuses but numbers whose exponent is past a
// double's range (0E400), valid JSON that the server then refuses itself (-32700).
bool QuicklyValid(std::string_view json) {
  if (json.size() < (64u << 10)) return false;  // short texts: a parser's set-up would outweigh it
  simdjson::dom::parser parser;
  return parser.parse(json.data(), json.size(), true).error() == simdjson::SUCCESS;
}

// JSON text checked and made one line: a line break can only be a blank between tokens.
// Read without building a document: a change set can be megabytes. The result is the text
// itself when it has no line break, else `storage` holding it with blanks in their place.
std::string_view OneLine(std::string_view json, const std::string& what, std::string& storage) {
  if (!QuicklyValid(json)) Check(json, what);
  // Two scans for one byte each (memchr) are several times faster than one for either.
  if (json.find('\n') == std::string_view::npos && json.find('\r') == std::string_view::npos)
    return json;
  storage.assign(json);
  for (char& c : storage) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return storage;
}

// Throws std::invalid_argument with the reason when the text is not JSON.
void Check(std::string_view json, const std::string& what) {
  if (size_t bad = text::InvalidUtf8At(json); bad != json.size())
    throw std::invalid_argument(what + ": not JSON: the text is not UTF-8 (at byte " +
                                std::to_string(bad) + ")");
  rapidjson::MemoryStream bytes(json.data(), json.size());
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> in(bytes);
  rapidjson::BaseReaderHandler<> ignore;
  rapidjson::Reader reader;
  rapidjson::ParseResult result =
      reader.Parse<kParseFlags | rapidjson::kParseNumbersAsStringsFlag>(in, ignore);
  if (result.IsError()) {
    throw std::invalid_argument(what + ": not JSON: " + rapidjson::GetParseError_En(result.Code()));
  }
}

std::string OneLineJson(std::string_view json, const std::string& what) {
  std::string storage;
  return std::string(OneLine(json, what, storage));
}

void Raw(JsonWriter& w, const std::string& json) {
  w.RawValue(json.data(), json.size(), rapidjson::kObjectType);
}

void Str(JsonWriter& w, std::string_view s) {
  w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}

// The text as a JSON string, quotes included.
std::string Quoted(std::string_view s) {
  rapidjson::StringBuffer b;
  JsonWriter w(b);
  Str(w, s);
  return std::string(b.GetString(), b.GetSize());
}

void WriteParams(JsonWriter& w, const std::vector<Param>& params) {
  w.Key("Params");
  w.StartArray();
  for (const Param& p : params) {
    std::string value = OneLineJson(p.json, "the value of " + p.name);
    w.StartObject();
    w.Key("Name");
    Str(w, p.name);
    w.Key("Value");
    Raw(w, value);
    w.EndObject();
  }
  w.EndArray();
}

std::string Method(std::string_view server_class, std::string_view operation) {
  std::string m(server_class);
  m += '.';
  m += operation;
  return m;
}

}  // namespace

Param Param::Text(std::string name, std::string_view value) {
  return Param{std::move(name), Quoted(value)};
}

Param Param::Json(std::string name, std::string json) {
  return Param{std::move(name), std::move(json)};
}

// Receives from the socket until `input` holds a whole reply line, checking what arrives on the
// way; the LF's index. Failures are `fail`'s to throw, with whether the server ended the
// connection: "unreadable reply" for a byte that is not UTF-8 or is NUL, else why it ended.
// Stream: the socket, or the TLS stream over it.
template <class Stream, class Fail>
size_t ReceiveLine(Stream& socket, std::string& input, Fail fail) {
  constexpr size_t kChunk = 256u << 10;
  size_t checked = 0;  // input[0, checked) is whole characters with no LF
  for (;;) {
    std::string_view rest(input.data() + checked, input.size() - checked);
    size_t lf = rest.find('\n');
    size_t end = lf != std::string_view::npos ? lf : text::WithoutCutCharacter(rest);
    // A NUL byte would end the text for the parser: no reply holds one.
    if (!simdjson::validate_utf8(rest.data(), end) || std::memchr(rest.data(), '\0', end))
      fail("unreadable reply", false);
    if (lf != std::string_view::npos) return checked + lf;
    checked += end;
    size_t had = input.size();
    input.resize(had + kChunk);
    boost::system::error_code ec;
    size_t n = socket.read_some(asio::buffer(input.data() + had, kChunk), ec);
    input.resize(had + n);
    if (ec) {
      const bool closed = ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
      fail(closed ? "closed by the server" : ec.message(),
           closed || ec == asio::error::connection_reset);
    }
  }
}

namespace {

// "10 s", or "250 ms" for a time that is not whole seconds.
std::string Duration(std::chrono::milliseconds t) {
  if (t.count() % 1000 == 0) return std::to_string(t.count() / 1000) + " s";
  return std::to_string(t.count()) + " ms";
}

// A handshake that read something other than TLS records, or nothing before the close: what
// happens when the port speaks plain lines (its reply to a line the hello happened to contain).
bool NotTls(const boost::system::error_code& ec) {
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
      ec == asio::error::connection_reset)
    return true;
  if (ec.category() != asio::error::get_ssl_category()) return false;
  switch (ERR_GET_REASON(static_cast<unsigned long>(ec.value()))) {
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_UNKNOWN_PROTOCOL:
      return true;
    default:
      return false;
  }
}

// The start of a TLS record (an alert or a handshake) where a plain reply was expected.
bool LooksLikeTls(std::string_view received) {
  return received.size() >= 2 && (received[0] == '\x15' || received[0] == '\x16') &&
         received[1] == '\x03';
}

}  // namespace

struct Client::Impl {
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  std::optional<asio::ssl::context> tls_context;
  std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> tls;  // null: plain
  std::string where;                                               // "host:port", for messages
  std::string input;                                               // received, not yet consumed
  int64_t next_id = 1;
  bool broken = false;
  bool answered = false;  // a reply has come on this connection

  // params_json: one line of valid JSON, or empty for none.
  rapidjson::Document Exchange(std::string_view method, const std::string& params_json) {
    if (params_json.empty()) return Exchange(method, std::initializer_list<std::string_view>{});
    return Exchange(method, {params_json});
  }
  // The params given in parts that are sent one after the other as they are: a change set of
  // megabytes goes out without being copied.
  rapidjson::Document Exchange(std::string_view method,
                               std::initializer_list<std::string_view> params_parts);
  template <class Stream>
  rapidjson::Document Exchange(Stream& stream, std::string_view method,
                               std::initializer_list<std::string_view> params_parts);
  void Handshake(const std::string& host, const TlsOptions& options);

  [[noreturn]] void Fail(const std::string& what) {
    broken = true;
    boost::system::error_code ignored;
    socket.close(ignored);
    throw std::runtime_error("connection to " + where + ": " + what);
  }
};

Client::Client(const std::string& host, uint16_t port, const TlsOptions& tls)
    : impl_(std::make_unique<Impl>()) {
  impl_->where = host + ":" + std::to_string(port);
  boost::system::error_code ec;
  asio::ip::tcp::resolver resolver(impl_->io);
  auto endpoints = resolver.resolve(host, std::to_string(port), ec);
  if (!ec) asio::connect(impl_->socket, endpoints, ec);
  if (ec) throw std::runtime_error("cannot connect to " + impl_->where + ": " + ec.message());
  impl_->socket.set_option(asio::ip::tcp::no_delay(true), ec);
  impl_->socket.set_option(asio::socket_base::keep_alive(true), ec);
  if (tls.enabled) impl_->Handshake(host, tls);
}

void Client::Impl::Handshake(const std::string& host, const TlsOptions& options) {
  namespace ssl = asio::ssl;
  auto fail = [&](const std::string& why) {
    throw std::runtime_error("cannot connect to " + where + ": " + why);
  };
  boost::system::error_code ec;
  tls_context.emplace(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(tls_context->native_handle(), TLS1_2_VERSION);
  if (options.verify) {
    tls_context->set_verify_mode(ssl::verify_peer, ec);
    if (options.ca_file.empty())
      tls_context->set_default_verify_paths(ec);
    else
      tls_context->load_verify_file(options.ca_file, ec);
    if (ec) fail("cannot use the certificates of " + options.ca_file + ": " + ec.message());
  } else {
    tls_context->set_verify_mode(ssl::verify_none);
  }
  tls = std::make_unique<ssl::stream<asio::ip::tcp::socket&>>(socket, *tls_context);
  SSL* handle = tls->native_handle();
  asio::ip::make_address(host, ec);
  const bool is_address = !ec;
  if (!is_address) SSL_set_tlsext_host_name(handle, host.c_str());
  if (options.verify) {
    // OpenSSL compares the name (or address) with the certificate's while verifying the chain.
    X509_VERIFY_PARAM* param = SSL_get0_param(handle);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    int set = is_address ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                         : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    if (set != 1) fail("cannot check the server's certificate against " + host);
  }
  // Asynchronous only to be bounded: a plain port would leave a blocking handshake waiting.
  bool done = false;
  tls->async_handshake(ssl::stream_base::client, [&](const boost::system::error_code& e) {
    done = true;
    ec = e;
  });
  io.restart();
  io.run_for(options.handshake_timeout);
  if (!done) {
    boost::system::error_code ignored;
    socket.close(ignored);
    io.restart();
    io.run();  // the handshake's handler, cancelled
    fail("TLS did not answer within " + Duration(options.handshake_timeout) +
         ": the port may be plain TCP, not TLS");
  }
  if (ec) {
    long verified = SSL_get_verify_result(handle);
    if (verified != X509_V_OK)
      fail(std::string("the server's certificate is refused: ") +
           X509_verify_cert_error_string(verified));
    if (NotTls(ec))
      fail("the server did not answer in TLS (" + ec.message() +
           "): the port may be plain TCP, not TLS");
    fail("TLS handshake failed: " + ec.message());
  }
}

Client::~Client() = default;

rapidjson::Document Client::Impl::Exchange(std::string_view method,
                                           std::initializer_list<std::string_view> params_parts) {
  if (tls) return Exchange(*tls, method, params_parts);
  return Exchange(socket, method, params_parts);
}

template <class Stream>
rapidjson::Document Client::Impl::Exchange(Stream& stream, std::string_view method,
                                           std::initializer_list<std::string_view> params_parts) {
  if (broken) throw std::runtime_error("connection to " + where + " is closed");
  const int64_t id = next_id++;

  std::string head =
      "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":" + Quoted(method);
  if (params_parts.size()) head += ",\"params\":";
  std::vector<asio::const_buffer> request{asio::buffer(head)};
  for (std::string_view part : params_parts)
    request.push_back(asio::buffer(part.data(), part.size()));
  request.push_back(asio::buffer("}\n", 2));

  boost::system::error_code ec;
  asio::write(stream, request, ec);
  if (ec) Fail(ec.message());
  // The whole line is parsed in place, in memory the document owns: its strings stay where they
  // are instead of each being copied out of the text, and the parse reads contiguous text.
  const size_t lf = ReceiveLine(stream, input, [this](const std::string& why, bool closed) {
    // A TLS port drops a plain client at its first line, or answers it with an alert.
    if (!tls && !answered) {
      if (LooksLikeTls(input)) Fail("the server answered in TLS: the port may expect TLS");
      if (closed && input.empty()) Fail(why + " before any reply: the port may expect TLS");
    }
    Fail(why);
  });
  answered = true;
  rapidjson::Document reply;
  char* text = static_cast<char*>(reply.GetAllocator().Malloc(lf + 1));
  std::memcpy(text, input.data(), lf);
  text[lf] = '\0';
  // What follows the line stays for the next call; a long line's room is given back.
  if (input.capacity() > (4u << 20))
    input = input.substr(lf + 1);
  else
    input.erase(0, lf + 1);
  reply.ParseInsitu<kParseFlags>(text);
  if (reply.HasParseError() || !reply.IsObject()) Fail("unreadable reply");

  // Looked up through a const view: C++20 finds rapidjson's mutable member iterators ambiguous
  // to compare (each side converts to the const iterator), its const ones are not.
  const rapidjson::Value& fields = reply;
  auto error = fields.FindMember("error");
  if (error != fields.MemberEnd()) {
    // An error with id null (the request was unreadable to the server) is this request's too.
    const rapidjson::Value& e = error->value;
    int code = e.IsObject() && e.HasMember("code") && e["code"].IsInt() ? e["code"].GetInt() : 0;
    std::string message =
        e.IsObject() && e.HasMember("message") && e["message"].IsString()
            ? std::string(e["message"].GetString(), e["message"].GetStringLength())
            : std::string("error without a message");
    throw RpcError(code, std::move(message));
  }
  auto reply_id = fields.FindMember("id");
  if (reply_id == fields.MemberEnd() || !reply_id->value.IsInt64() ||
      reply_id->value.GetInt64() != id) {
    Fail("reply to another request");
  }
  if (!fields.HasMember("result")) Fail("reply without result");
  // The result becomes the document's root, its strings staying where they are.
  rapidjson::Value root;
  root.Swap(reply["result"]);
  static_cast<rapidjson::Value&>(reply).Swap(root);
  return reply;
}

rapidjson::Document Client::Call(std::string_view method, const rapidjson::Value& params) {
  std::string text;
  if (!params.IsNull()) {
    rapidjson::StringBuffer b;
    JsonWriter w(b);
    params.Accept(w);
    text.assign(b.GetString(), b.GetSize());
  }
  return impl_->Exchange(method, text);
}

rapidjson::Document Client::CallJson(std::string_view method, std::string_view params_json) {
  std::string text = OneLineJson(params_json, "params");
  if (text.find_first_not_of(' ') == std::string::npos || text == "null") text.clear();
  return impl_->Exchange(method, text);
}

std::vector<std::string> Client::GetProviderNames(std::string_view server_class) {
  auto result = impl_->Exchange(Method(server_class, "AS_GetProviderNames"), "{}");
  if (!result.IsArray()) throw std::runtime_error("AS_GetProviderNames: the result is not a list");
  std::vector<std::string> names;
  for (auto& n : result.GetArray()) {
    if (n.IsString()) names.emplace_back(n.GetString(), n.GetStringLength());
  }
  return names;
}

rapidjson::Document Client::GetRecords(std::string_view server_class, std::string_view provider,
                                       const std::vector<Param>& params, int count,
                                       const std::vector<std::string>& options,
                                       std::string_view command_text) {
  rapidjson::StringBuffer b;
  JsonWriter w(b);
  w.StartObject();
  w.Key("ProviderName");
  Str(w, provider);
  w.Key("Count");
  w.Int(count);
  w.Key("Options");
  w.StartArray();
  for (const auto& o : options) Str(w, o);
  w.EndArray();
  if (!command_text.empty()) {
    w.Key("CommandText");
    Str(w, command_text);
  }
  WriteParams(w, params);
  w.EndObject();
  return impl_->Exchange(Method(server_class, "AS_GetRecords"), b.GetString());
}

rapidjson::Document Client::ApplyUpdates(std::string_view server_class, std::string_view provider,
                                         const rapidjson::Value& delta, int max_errors) {
  rapidjson::StringBuffer b;
  JsonWriter w(b);
  delta.Accept(w);
  return ApplyUpdatesJson(server_class, provider, std::string_view(b.GetString(), b.GetSize()),
                          max_errors);
}

rapidjson::Document Client::ApplyUpdatesJson(std::string_view server_class,
                                             std::string_view provider, std::string_view delta_json,
                                             int max_errors) {
  std::string storage;
  std::string_view delta = OneLine(delta_json, "the delta", storage);
  const std::string head = "{\"ProviderName\":" + Quoted(provider) + ",\"Delta\":";
  const std::string tail = ",\"MaxErrors\":" + std::to_string(max_errors) + "}";
  return impl_->Exchange(Method(server_class, "AS_ApplyUpdates"), {head, delta, tail});
}

rapidjson::Document Client::Execute(std::string_view server_class, std::string_view provider,
                                    std::string_view command_text,
                                    const std::vector<Param>& params) {
  rapidjson::StringBuffer b;
  JsonWriter w(b);
  w.StartObject();
  w.Key("ProviderName");
  Str(w, provider);
  if (!command_text.empty()) {
    w.Key("CommandText");
    Str(w, command_text);
  }
  WriteParams(w, params);
  w.EndObject();
  return impl_->Exchange(Method(server_class, "AS_Execute"), b.GetString());
}

rapidjson::Document Client::GetParams(std::string_view server_class, std::string_view provider) {
  rapidjson::StringBuffer b;
  JsonWriter w(b);
  w.StartObject();
  w.Key("ProviderName");
  Str(w, provider);
  w.EndObject();
  return impl_->Exchange(Method(server_class, "AS_GetParams"), b.GetString());
}

}  // namespace orvalis
