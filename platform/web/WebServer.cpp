/*
 * Runs the web face: one HTTP or HTTPS listener whose I/O runs on a single Asio thread, serving
 * static files, health, readiness and metrics pages, a cookie login, JSON-RPC over POST or
 * WebSocket, and the API and GET calls registered in the hooks. Accept gives each socket to an
 * HttpConn, which reads a request and routes it; quick answers are sent on the I/O thread, while
 * session work goes to the WorkerPool and is posted back when done. Each worker takes the
 * WebSession's mutex, so one session's requests run one at a time and in order. Sessions are kept
 * under a hash of their random id; Sweep and ExpireIdle end idle ones, and Publish queues change
 * notices that a WsConn sends one message at a time. Stop closes the connections, drains the pool
 * and ends every session before it stops the I/O thread.
 */
#include "platform/web/WebServer.h"

#include <sodium.h>

#include <array>
#include <ctime>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>  // Boost 1.74 uses std::exchange without including it

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "platform/transport/JsonRpc.h"
#include "platform/transport/Tls.h"
#include "platform/transport/WorkerPool.h"

namespace web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Name of the cookie that carries the session id. Find reads it, Check sets it after a good login,
// and logout clears it with Max-Age=0.
constexpr const char* kCookie = "orvalis_session";
// Upper bound on a login backoff: the doubling in Check would reach 64 s at the seventh refusal in
// a row, and this cuts it to 60 s.
constexpr auto kMaxLoginDelay = std::chrono::seconds(60);
// How long a /readyz answer waits for the ready hook before it replies 503.
constexpr std::chrono::milliseconds kReadyDeadline{2000};
// Upper bounds, in seconds, of the latency buckets. A request counts in the first bucket whose
// bound it does not exceed, and index 7 holds anything slower than 10 s. Example: 0.03 s exceeds
// 0.001, 0.005 and 0.025 but not 0.1, so it lands in bucket 3.
constexpr double kBuckets[] = {0.001, 0.005, 0.025, 0.1, 0.5, 2.5, 10};

// Text that does not parse as an address counts as not loopback.
bool IsLoopback(const std::string& address) {
  boost::system::error_code ec;
  auto a = asio::ip::make_address(address, ec);
  return !ec && a.is_loopback();
}

// sodium_bin2hex writes two characters per byte and then a terminating NUL, so the buffer is one
// longer than the result and pop_back drops the NUL. Example: 32 bytes become 64 hex characters.
std::string Hex(const unsigned char* data, size_t size) {
  std::string out(size * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), data, size);
  out.pop_back();
  return out;
}

// Sessions are found by a hash of their id, then compared in constant time.
std::string KeyOf(std::string_view id) {
  // Unkeyed generic hash of the id. The map key is its hex text, so the map's own string
  // comparison never runs on the raw secret id.
  unsigned char hash[crypto_generichash_BYTES];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(id.data()),
                     id.size(), nullptr, 0);
  return Hex(hash, sizeof hash);
}

// The id of a request as JSON text, for a reply made without the handler.
std::string IdJson(const std::string& line) {
  // Any failure (bad JSON, not an object, no id) gives "null", so an error reply to an unreadable
  // line carries a null id.
  rapidjson::Document doc;
  doc.Parse(line.data(), line.size());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("id")) return "null";
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> writer(out);
  // Writing the id back through the Writer keeps its JSON form: a string id stays quoted and a
  // number stays a number.
  doc["id"].Accept(writer);
  return out.GetString();
}

// The content type is looked up by the exact extension text, and the match is case-sensitive.
// ".HTML", or any extension not listed here, gets application/octet-stream. A double extension
// counts only its last part, so "a.tar.gz" is looked up as ".gz".
const char* ContentType(const fs::path& file) {
  static const std::map<std::string, const char*> types = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".webmanifest", "application/manifest+json"},
      {".wasm", "application/wasm"}};
  auto it = types.find(file.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

// "app.3f2a9c1e.js": a name carrying a content hash never changes meaning.
bool Hashed(const fs::path& file) {
  // stem() drops only the last extension, so "app.3f2a9c1e.js" gives "app.3f2a9c1e". The part
  // after its last dot must be at least 8 hex digits. "app.js" has no dot in its stem and is not
  // hashed, and neither is "app.min.js", because "min" is too short and not hex.
  std::string stem = file.stem().string();
  size_t dot = stem.rfind('.');
  // stem.size() - dot - 1 is the count of characters after the dot.
  if (dot == std::string::npos || stem.size() - dot - 1 < 8) return false;
  for (size_t i = dot + 1; i < stem.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(stem[i]))) return false;
  return true;
}

// Served for the root, or for any path that ends in '/', when no static directory is usable or it
// has no matching index.html.
const char* kIndexPage =
    "<!doctype html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Orvalis</title>"
    "</head><body><p>O servidor Orvalis está em execução.</p></body></html>\n";

// One logged-in browser session, shared through shared_ptr by its connections, the workers and the
// sweeper. The request state (handler, ended) sits under `mutex`, and the live-update state sits
// under `notices_mutex`.
struct WebSession {
  // 64 hex characters made from 32 random bytes. This is the cookie value, and the sessions map
  // keys it by KeyOf(id).
  std::string id;
  std::string address;
  std::string user;
  // Login time on the steady clock; Status turns it into wall time for display.
  Clock::time_point since = Clock::now();
  std::atomic<size_t> modules{0};  // the handler's open modules, after its last request
  std::mutex mutex;                // one request of the session at a time, in order
  std::unique_ptr<transport::SessionHandler> handler;
  bool ended = false;  // under mutex
  // Steady-clock ticks kept as a plain count so the field can be atomic and read without a lock.
  // TakeExpired compares this count with session_idle converted to the same tick units.
  std::atomic<Clock::rep> last_used{Clock::now().time_since_epoch().count()};
  void Touch() { last_used = Clock::now().time_since_epoch().count(); }

  // Live updates, under `notices_mutex` and never `mutex`: a commit of another session must not
  // wait for this session's request.
  const transport::SessionHandler* owner = nullptr;  // the handler, for telling its own commits
  // Merges every change to one table and kind until it is sent. Keys pile up until `all` is set,
  // and after that the key set stays empty.
  struct Notice {
    std::set<std::string> keys;
    bool all = false;
  };
  std::mutex notices_mutex;
  // Refreshed after every RPC of the session. Publish drops changes to tables that are not in this
  // set.
  std::set<std::string> tables;                                   // what the modules read
  std::map<std::pair<std::string, std::string>, Notice> notices;  // by table and kind, unsent
  // Set by WsConn::Listen. It posts Pump to the socket's executor and holds the connection only
  // weakly, and a newer socket of the same session replaces it.
  std::function<void()> wake;  // the socket's: sends what is held once it is free
  // Keeps Publish from posting a second wake while one is still pending. Pump clears it when it
  // runs.
  bool woken = false;          // a wake is on its way
};

// Writes one piece of a JSON-RPC reply on a worker and returns once it is sent; `last` ends the
// reply. False once the client has gone or stalled.
using PieceWriter = std::function<bool(std::string_view piece, bool last)>;

// kWhole: the reply text is the whole reply. kStreamed: every piece went to the PieceWriter and
// the last one was marked. kBroken: the reply was cut, so the connection must close.
enum class ReplyEnd { kWhole, kStreamed, kBroken };

// Holds a reply while it fits in one piece of the server's output, so that small replies go out
// whole; a bigger one goes to `pieces` as it is made, never gathered, one piece held back so
// that the last can be marked.
class Collect final : public transport::detail::ReplyOutput {
 public:
  // With no writer, every Send is gathered in `text` and the reply goes out whole.
  explicit Collect(const PieceWriter* pieces = nullptr) : pieces_(pieces) {}
  // With a writer, each call first sends what the previous call left, marked as not last, so the
  // final part is still held when ServeLine returns. Rpc then sends it with last = true. Example:
  // Sends A, B, C: A is held; B sends A and holds B; C sends B and holds C; Rpc sends C as the
  // last piece.
  void Send(std::initializer_list<std::string_view> parts) override {
    if (pieces_ && !text.empty()) {
      // The throw stops ServeLine from making more of a reply that nobody can read.
      if (!(*pieces_)(text, false)) throw transport::detail::SendFailed("client gone");
      streamed = true;
      text.clear();
    }
    for (auto p : parts) text.append(p);
  }
  std::string text;
  // Set once any piece has left. From then on Rpc cannot swap the reply for an error reply.
  bool streamed = false;

 private:
  const PieceWriter* pieces_;
};

// Common base so Stop can close each open connection without knowing its stream type.
class Conn {
 public:
  virtual ~Conn() = default;
  virtual void Close() = 0;  // I/O thread
};

}  // namespace

// Server state that every connection reaches by reference. Run exists only between Start and Stop.
struct WebServer::Impl {
  struct Run {
    // Four pool threads are kept; extra threads that stay idle for 30 s end.
    explicit Run(Impl& impl) : pool(4, std::chrono::seconds(30)), acceptor(io), sweep(io) {
      (void)impl;
    }
    // Concurrency hint of one: a single thread runs this context. Every handler, and the writing_,
    // streaming_ and held_ state of the connections, is touched only there.
    asio::io_context io{1};
    transport::detail::WorkerPool pool;
    tcp::acceptor acceptor;
    asio::steady_timer sweep;
    std::thread thread;
  };

  Impl(WebOptions o, WebHooks h) : options(std::move(o)), hooks(std::move(h)) {}

  void Log(const std::string& line) {
    if (hooks.log) hooks.log(line);
  }
  void Accept();
  void Sweep();
  std::vector<std::shared_ptr<WebSession>> TakeExpired();
  template <class Stream>
  void Serve(std::shared_ptr<Conn> conn);

  std::shared_ptr<WebSession> Find(const Request& req);
  std::shared_ptr<WebSession> NewSession(std::unique_ptr<transport::SessionHandler> handler,
                                         const std::string& address);
  void End(std::shared_ptr<WebSession> session);  // on a worker
  bool Remove(const std::shared_ptr<WebSession>& session);
  size_t SessionsOf(const std::string& address);
  // Runs one JSON-RPC request of the session on a worker; `done` gets, on the I/O thread, the
  // reply without its LF (empty for a notification) when it went whole, or how it ended when it
  // was too big to hold and went to `pieces` instead (kBroken: close the connection, the client
  // must see a cut reply, never a short one).
  void Rpc(std::shared_ptr<WebSession> session, std::string line, PieceWriter pieces,
           std::function<void(std::string, ReplyEnd)> done);
  // Runs one ApiCall of the session; `done` gets its answer on the I/O thread.
  void Api(std::shared_ptr<WebSession> session, const ApiCall& call, std::string body,
           std::function<void(ApiAnswer)> done);
  std::string Metrics();
  bool MetricsAllowed(const std::string& address) const;

  const WebOptions options;
  const WebHooks hooks;
  // Engaged only when the options ask for TLS. It decides the HttpConn stream type and the scheme
  // that SameOrigin expects.
  std::optional<ssl::context> tls;
  // Secure also when the browser reaches the face through an https proxy.
  bool SecureCookie() const { return tls || options.public_origin.rfind("https://", 0) == 0; }
  // Canonical static directory. It is empty when none is set or when canonical() failed, and
  // StaticFile then serves only the fallback index page.
  std::string canonical_static;

  // Makes Start and Stop run one at a time.
  std::mutex control;
  std::unique_ptr<Run> run;
  // 0 while stopped. After Start it holds the port actually bound, which differs from the option
  // when the option is 0 and the system picks one.
  std::atomic<uint16_t> port{0};

  mutable std::mutex mutex;  // sessions, backoff, conns
  std::unordered_map<std::string, std::shared_ptr<WebSession>> sessions;
  // Per-address login backoff. `failures` counts refusals since the last success, and no login
  // from that address is checked before `until`.
  struct Backoff {
    int failures = 0;
    Clock::time_point until;
  };
  std::unordered_map<std::string, Backoff> backoff;
  // Filled in Begin and WsConn::Accept and emptied by the destructors. The weak pointer lets Stop
  // close live connections without keeping them alive.
  std::unordered_map<Conn*, std::weak_ptr<Conn>> conns;

  // Publish runs on threads of either face: it reaches the I/O thread only while this is true.
  std::shared_mutex publish_gate;
  // Start sets this and Stop clears it under the exclusive lock, before the pool joins and the I/O
  // thread stops. A Publish holding the shared lock therefore finishes its wakes before Stop goes
  // on.
  bool publishing = false;

  // Counters read by Metrics. Bytes are added both on the I/O thread and on workers, so they are
  // atomic.
  std::atomic<uint64_t> bytes_in{0}, bytes_out{0}, rpc_ok{0}, rpc_error{0};
  std::atomic<uint64_t> logins_accepted{0}, logins_refused{0}, sessions_expired{0};
  // One non-cumulative count per latency bucket, with the last slot for slower than 10 s. Metrics
  // adds them up into the cumulative form.
  std::array<std::atomic<uint64_t>, std::size(kBuckets) + 1> latency{};
  // Sum of all request latencies in microseconds, reported as the histogram's _sum in seconds.
  std::atomic<uint64_t> latency_micros{0};

  // The last hour's requests by minute, fed with each request's latency bucket as /metrics is.
  struct Minute {
    // Checked against the current minute on every use. A slot with another value is stale and
    // reads as empty.
    int64_t minute = -1;  // minutes since the epoch (system clock); -1: unused
    uint64_t requests = 0, errors = 0;
    std::array<uint64_t, std::size(kBuckets) + 1> buckets{};
  };
  std::mutex ring_mutex;
  // Sixty slots, indexed by minute modulo 60, so each slot is reused once an hour.
  std::array<Minute, 60> ring;
  void Record(size_t bucket, bool error);
  std::string Status();
};

namespace {

// One HTTP connection; becomes a WebSocket connection on a valid upgrade.
template <class Stream>
class WsConn final : public Conn, public std::enable_shared_from_this<WsConn<Stream>> {
 public:
  // Takes over the HTTP connection's stream after an upgrade request has been read.
  WsConn(WebServer::Impl& impl, Stream stream, std::shared_ptr<WebSession> session)
      : impl_(impl), ws_(std::move(stream)), session_(std::move(session)) {}
  // Runs once the last handler holding this connection is gone.
  ~WsConn() override {
    std::lock_guard lock(impl_.mutex);
    impl_.conns.erase(this);
  }

  void Accept(Request req) {
    {
      std::lock_guard lock(impl_.mutex);
      // Registered before the handshake, so a Stop during the handshake can close it too.
      impl_.conns.emplace(this, this->weak_from_this());
    }
    // Turns off the HTTP read timeouts. Beast's suggested server WebSocket timeouts take over from
    // here.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // A message larger than max_body fails the read, and Read then ends the connection by not
    // reading again.
    ws_.read_message_max(impl_.options.max_body);
    // Replies are already cut into pieces of the server's output; Beast's own fragmenting would
    // cut each piece again into 4 KiB frames, a write and a frame header each.
    ws_.auto_fragment(false);
    ws_.async_accept(req, [self = this->shared_from_this()](beast::error_code ec) {
      if (ec) return;
      // Listen runs before the first Read, so notices held while the session had no socket can go
      // out before any request comes in.
      self->Listen();
      self->Read();
    });
  }

  void Close() override {
    // Closing the socket fails the pending operations. Their handlers return, and that frees the
    // connection.
    boost::system::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

 private:
  // The session's notices come through this socket from now on (the latest socket of a session
  // wins); what was held while it had none goes now.
  void Listen() {
    // Weak, so the session's wake never keeps a closed connection alive; once the socket is gone
    // the wake does nothing.
    std::weak_ptr<WsConn> weak = this->shared_from_this();
    auto executor = ws_.get_executor();
    {
      std::lock_guard lock(session_->notices_mutex);
      session_->wake = [weak, executor] {
        if (auto self = weak.lock()) asio::post(executor, [self] { self->Pump(); });
      };
      session_->woken = true;
    }
    Pump();
  }

  // Runs `write` now when no message is going out, else once it has gone. Replies wait for at
  // most one notice; a reply's pieces are never split by one.
  void WhenFree(std::function<void()> write) {
    // A Beast WebSocket takes one write at a time. `held_` keeps a single deferred write, which
    // runs in AfterWrite.
    if (writing_) {
      held_ = std::move(write);
      return;
    }
    write();
  }

  void AfterWrite() {
    // A held reply or piece goes before any further notice, so a reply never waits behind more
    // than one notice.
    if (held_) {
      auto write = std::move(held_);
      held_ = nullptr;
      return write();
    }
    Pump();
  }

  // Sends one held notice when the socket is free: one message in flight at most, the rest
  // merged in the session meanwhile.
  void Pump() {
    std::string message;
    {
      std::lock_guard lock(session_->notices_mutex);
      session_->woken = false;
      // No notice may go out while a write is in flight, between the pieces of a streamed reply
      // (they form one message), after a failed write, or when nothing is held.
      if (writing_ || streaming_ || broken_ || session_->notices.empty()) return;
      // Sends the first notice in (table, kind) order and erases it. The rest wait for the next
      // AfterWrite, and meanwhile they keep merging.
      auto first = session_->notices.begin();
      rapidjson::StringBuffer out;
      rapidjson::Writer<rapidjson::StringBuffer> w(out);
      w.StartObject();
      w.Key("jsonrpc");
      w.String("2.0");
      w.Key("method");
      w.String("Session.Changed");
      w.Key("params");
      w.StartObject();
      w.Key("Table");
      w.String(first->first.first.c_str(),
               static_cast<rapidjson::SizeType>(first->first.first.size()));
      w.Key("Kind");
      w.String(first->first.second.c_str(),
               static_cast<rapidjson::SizeType>(first->first.second.size()));
      w.Key("Keys");
      w.StartArray();
      // Each stored key is copied into the array as it stands, so every key must already be JSON
      // text for an object.
      for (const std::string& key : first->second.keys)
        w.RawValue(key.c_str(), key.size(), rapidjson::kObjectType);
      w.EndArray();
      // "All" appears only when set. The key list is then empty, because Publish cleared it.
      if (first->second.all) {
        w.Key("All");
        w.Bool(true);
      }
      w.EndObject();
      w.EndObject();
      message = out.GetString();
      session_->notices.erase(first);
    }
    // The text lives in a shared_ptr that the completion handler holds, since the buffer must
    // outlive the asynchronous write.
    auto text = std::make_shared<std::string>(std::move(message));
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(*text),
                    [self = this->shared_from_this(), text](beast::error_code ec, size_t n) {
                      self->writing_ = false;
                      self->broken_ = self->broken_ || ec;
                      self->impl_.bytes_out += n;
                      self->AfterWrite();
                    });
  }

  void Read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, size_t n) {
      if (ec) return;
      self->impl_.bytes_in += n;
      // The message is copied out, and consume empties the buffer for the next read.
      std::string line = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      // A big reply goes as the fragments of one message, each sent before the next is made.
      auto pieces = [self](std::string_view piece, bool last) {
        std::promise<bool> done;
        auto sent = done.get_future();
        asio::post(self->ws_.get_executor(), [&, self] {
          self->WhenFree([&, self] {
            self->writing_ = true;
            // streaming_ stays true between pieces so Pump holds back notices; the last piece
            // clears it.
            self->streaming_ = !last;
            self->ws_.text(true);
            // Each piece is one frame of the same message. `last` sets the final-frame bit, so the
            // client sees a single message.
            self->ws_.async_write_some(last, asio::buffer(piece),
                                       [&, self](beast::error_code ec, size_t n) {
                                         self->writing_ = false;
                                         self->broken_ = self->broken_ || ec;
                                         self->impl_.bytes_out += n;
                                         done.set_value(!ec);
                                         self->AfterWrite();
                                       });
          });
        });
        // False after a failed write, and Collect then throws SendFailed.
        return sent.get();
      };
      self->impl_.Rpc(self->session_, std::move(line), pieces,
                      [self](std::string reply, ReplyEnd end) {
                        // Closing without a closing frame leaves the client with a visibly cut
                        // message, never a short one that looks complete.
                        if (end == ReplyEnd::kBroken) return self->Close();
                        // A streamed reply has already gone, and a notification has no reply, so
                        // the next message is read at once.
                        if (end == ReplyEnd::kStreamed || reply.empty()) return self->Read();
                        auto held = std::make_shared<std::string>(std::move(reply));
                        // A notice may be going out; the reply then waits in held_.
                        self->WhenFree([self, held] { self->Write(held); });
                      });
    });
  }

  // Reads resume only after the reply is written, so one connection's requests never overlap.
  void Write(std::shared_ptr<std::string> reply) {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(*reply),
                    [self = this->shared_from_this(), reply](beast::error_code ec, size_t n) {
                      self->writing_ = false;
                      self->broken_ = self->broken_ || ec;
                      self->impl_.bytes_out += n;
                      // The next read starts before AfterWrite, so a held notice and the next
                      // request can overlap.
                      if (!ec) self->Read();
                      self->AfterWrite();
                    });
  }

  WebServer::Impl& impl_;
  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  std::shared_ptr<WebSession> session_;
  // I/O thread only.
  bool writing_ = false;    // a message or piece is going out
  bool streaming_ = false;  // a reply's pieces have begun and not ended
  bool broken_ = false;     // a write failed: nothing more goes out
  std::function<void()> held_;
};

// One connection's HTTP requests over a plain or TLS stream, handled one after another. On a
// WebSocket upgrade it gives its stream to a WsConn and ends.
template <class Stream>
class HttpConn final : public Conn, public std::enable_shared_from_this<HttpConn<Stream>> {
 public:
  HttpConn(WebServer::Impl& impl, Stream stream, std::string address)
      : impl_(impl), stream_(std::move(stream)), address_(std::move(address)) {}
  ~HttpConn() override {
    std::lock_guard lock(impl_.mutex);
    impl_.conns.erase(this);
  }

  void Begin() {
    {
      std::lock_guard lock(impl_.mutex);
      impl_.conns.emplace(this, this->weak_from_this());
    }
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      ReadHeader();
    } else {
      // The handshake has to finish within the header timeout.
      beast::get_lowest_layer(stream_).expires_after(impl_.options.header_timeout);
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                // After a failed handshake nothing else is started, and the
                                // connection is freed.
                                if (!ec) self->ReadHeader();
                              });
    }
  }

  void Close() override {
    boost::system::error_code ec;
    beast::get_lowest_layer(stream_).socket().close(ec);
  }

 private:
  void ReadHeader() {
    // A fresh parser for each request, since one parser reads one message. buffer_ keeps any bytes
    // already read past the last request.
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(impl_.options.max_header));
    parser_->body_limit(impl_.options.max_body);
    beast::get_lowest_layer(stream_).expires_after(impl_.options.header_timeout);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code ec, size_t n) {
          self->impl_.bytes_in += n;
          // A header over max_header gets 431.
          if (ec == http::error::header_limit)
            return self->Fail(http::status::request_header_fields_too_large, "header too large");
          // A Content-Length over the limit shows in the header.
          if (ec == http::error::body_limit)
            return self->Fail(http::status::payload_too_large, "body too large");
          // Ordinary endings: the peer closed, it sat idle past the header timeout, or Close
          // aborted the read. The send side is shut with no answer.
          if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
              ec == asio::error::operation_aborted || ec == asio::error::eof ||
              ec == asio::error::connection_reset)
            return self->Shut();
          // Any other parse error gets 400, with Beast's message as the body.
          if (ec) return self->Fail(http::status::bad_request, ec.message());
          // An upgrade is handled from the header alone, without reading a body.
          if (websocket::is_upgrade(self->parser_->get())) return self->Upgrade();
          self->ReadBody();
        });
  }

  void ReadBody() {
    beast::get_lowest_layer(stream_).expires_after(impl_.options.body_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, size_t n) {
                       self->impl_.bytes_in += n;
                       if (ec == http::error::body_limit)
                         return self->Fail(http::status::payload_too_large, "body too large");
                       if (ec == beast::error::timeout || ec == asio::error::operation_aborted)
                         return self->Shut();
                       if (ec) return self->Fail(http::status::bad_request, ec.message());
                       // release() moves the request out of the parser; ReadHeader makes a new
                       // parser for the next one.
                       self->Route(self->parser_->release());
                     });
  }

  void Upgrade() {
    Request req = parser_->release();
    // Only /api/ws upgrades. The request needs a valid session cookie and, because `required` is
    // true, an Origin header that matches.
    if (req.target() != "/api/ws") return Fail(http::status::not_found, "not found");
    auto session = impl_.Find(req);
    if (!session) return Fail(http::status::unauthorized, "login required");
    if (!SameOrigin(req, true)) return Fail(http::status::forbidden, "foreign origin");
    session->Touch();
    // stream_ moves into the WsConn. This HttpConn has no pending operation left, so it is freed
    // after this call.
    auto ws = std::make_shared<WsConn<Stream>>(impl_, std::move(stream_), std::move(session));
    ws->Accept(std::move(req));
  }

  bool SameOrigin(const Request& req, bool required) const {
    auto origin = req[http::field::origin];
    if (origin.empty()) return !required;
    std::string own =
        std::string(impl_.tls ? "https://" : "http://") + std::string(req[http::field::host]);
    if (beast::iequals(origin, own)) return true;
    // Behind a TLS-terminating proxy the browser's origin is the proxy's, never this face's.
    return !impl_.options.public_origin.empty() &&
           beast::iequals(origin, impl_.options.public_origin);
  }

  // Every response here gets no-store and the security headers. Keep-alive follows the request,
  // and prepare_payload sets Content-Length from the body.
  Response Make(const Request& req, http::status status, std::string body,
                const char* type = "application/json") {
    Response res{status, req.version()};
    res.set(http::field::server, "OrvalisServidor");
    res.set(http::field::content_type, type);
    res.set(http::field::cache_control, "no-store");
    Secure(res);
    res.keep_alive(req.keep_alive());
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
  }

  static void Secure(Response& res) {
    res.set("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
  }

  // rapidjson escapes the message, so quotes or control characters in it still give valid JSON.
  static std::string ErrorBody(std::string_view message) {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    w.StartObject();
    w.Key("error");
    w.String(message.data(), static_cast<rapidjson::SizeType>(message.size()));
    w.EndObject();
    return out.GetString();
  }

  void Route(Request req) {
    // The path is the target up to '?', and it is compared exactly. The query is used only by GET
    // hooks.
    std::string_view target(req.target().data(), req.target().size());
    std::string path(target.substr(0, target.find('?')));
    const auto method = req.method();
    auto self = this->shared_from_this();
    // Lets workers answer: Send must run on the I/O thread, so the response is posted there.
    auto reply = [self](Response res) {
      asio::post(self->stream_.get_executor(),
                 [self, res = std::move(res)]() mutable { self->Send(std::move(res)); });
    };

    // The checks below run in order, and the first match answers. Unmatched paths outside /api/
    // fall through to static files.
    if (path == "/healthz" && method == http::verb::get)
      return Send(Make(req, http::status::ok, "ok\n", "text/plain; charset=utf-8"));
    if (path == "/readyz" && method == http::verb::get) {
      // The outer task only waits. The hook runs in a second task, so the wait can give up after
      // kReadyDeadline while the hook is still running.
      impl_.run->pool.Submit([this, self, req, reply] {
        auto state = std::make_shared<std::promise<std::optional<std::string>>>();
        auto answer = state->get_future();
        // The connection may be gone before this runs (the answer's deadline passed): the server's
        // state, not the connection's, is what it may touch.
        impl_.run->pool.Submit([&impl = impl_, state] {
          try {
            // A hook result of nullopt means ready, and so does having no hook; otherwise the text
            // is the reason given with the 503. A thrown exception's text also counts as a reason.
            state->set_value(impl.hooks.ready ? impl.hooks.ready() : std::nullopt);
          } catch (const std::exception& e) {
            state->set_value(std::string(e.what()));
          }
        });
        if (answer.wait_for(kReadyDeadline) != std::future_status::ready)
          return reply(Make(req, http::status::service_unavailable,
                            "database did not answer within 2 s\n", "text/plain; charset=utf-8"));
        auto why = answer.get();
        reply(why ? Make(req, http::status::service_unavailable, *why + "\n",
                         "text/plain; charset=utf-8")
                  : Make(req, http::status::ok, "ready\n", "text/plain; charset=utf-8"));
      });
      return;
    }
    if (path == "/metrics" && method == http::verb::get) {
      // Checked against the peer address of the connection, not against any header.
      if (!impl_.MetricsAllowed(address_))
        return Send(Make(req, http::status::forbidden, "forbidden\n", "text/plain"));
      return Send(
          Make(req, http::status::ok, impl_.Metrics(), "text/plain; version=0.0.4; charset=utf-8"));
    }
    if (path == "/api/openapi.json" && method == http::verb::get)
      return Send(Make(req, http::status::ok, impl_.hooks.openapi));
    // Login does its own method, origin and body checks.
    if (path == "/api/login") return Login(std::move(req));
    if (path == "/api/logout") {
      if (method != http::verb::post)
        return Send(Make(req, http::status::method_not_allowed, ErrorBody("use POST")));
      if (!SameOrigin(req, false))
        return Send(Make(req, http::status::forbidden, ErrorBody("foreign origin")));
      auto session = impl_.Find(req);
      // Remove is true only for the caller that took the session out of the map. End is therefore
      // submitted once, even when a logout races another logout or a sweep.
      if (session && impl_.Remove(session))
        // Runs after this connection may have closed: it holds the server, not the connection.
        impl_.run->pool.Submit([&impl = impl_, session] { impl.End(session); });
      Response res = Make(req, http::status::ok, "{}");
      // The clearing cookie has the same Path and flags as the one set at login, so the browser
      // replaces that one.
      res.set(http::field::set_cookie, std::string(kCookie) + "=; Max-Age=0; Path=/; HttpOnly; " +
                                           "SameSite=Strict" +
                                           (impl_.SecureCookie() ? "; Secure" : ""));
      return Send(std::move(res));
    }
    if (path == "/api/rpc") {
      if (method != http::verb::post)
        return Send(Make(req, http::status::method_not_allowed, ErrorBody("use POST")));
      if (!SameOrigin(req, false))
        return Send(Make(req, http::status::forbidden, ErrorBody("foreign origin")));
      auto type = req[http::field::content_type];
      // The media type before any ';' must be exactly "application/json". "application/json;
      // charset=utf-8" passes, but "Application/JSON" does not.
      if (type.substr(0, type.find(';')) != "application/json")
        return Send(Make(req, http::status::unsupported_media_type,
                         ErrorBody("Content-Type must be application/json")));
      auto session = impl_.Find(req);
      if (!session) return Send(Make(req, http::status::unauthorized, ErrorBody("login required")));
      std::string line = std::move(req.body());
      // A big answer goes chunked: the head with the first piece, the chunks as they are made.
      auto head =
          std::make_shared<http::response<http::empty_body>>(http::status::ok, req.version());
      auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*head);
      // Runs on a worker. The first call sends the head, chunked and with keep-alive off; each
      // piece is one chunk, and the last call adds the final empty chunk.
      auto pieces = [this, head, serializer](std::string_view piece, bool last) {
        if (!head->chunked()) {
          head->set(http::field::server, "OrvalisServidor");
          head->set(http::field::content_type, "application/json");
          head->set(http::field::cache_control, "no-store");
          head->set("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
          head->set("X-Content-Type-Options", "nosniff");
          head->set("Referrer-Policy", "no-referrer");
          head->chunked(true);
          head->keep_alive(false);
          if (!Await(
                  [&](auto handler) { http::async_write_header(stream_, *serializer, handler); }))
            return false;
        }
        if (!Await([&](auto handler) {
              asio::async_write(stream_, http::make_chunk(asio::buffer(piece)), handler);
            }))
          return false;
        return !last || Await([&](auto handler) {
          asio::async_write(stream_, http::make_chunk_last(), handler);
        });
      };
      // HTTP/1.0 has no chunks: its answers go whole.
      impl_.Rpc(session, std::move(line), req.version() >= 11 ? PieceWriter(pieces) : nullptr,
                [this, self, req](std::string answer, ReplyEnd end) {
                  if (end == ReplyEnd::kBroken) return Close();
                  // The body is complete and the head said the connection will not be reused, so
                  // only the send side is shut.
                  if (end == ReplyEnd::kStreamed) return Shut();
                  // A notification has no reply and gets 204.
                  Send(answer.empty() ? Make(req, http::status::no_content, "")
                                      : Make(req, http::status::ok, std::move(answer)));
                });
      return;
    }
    // API hooks match on the exact path and take POST with a JSON body.
    if (auto call = impl_.hooks.api.find(path); call != impl_.hooks.api.end()) {
      if (method != http::verb::post)
        return Send(Make(req, http::status::method_not_allowed, ErrorBody("use POST")));
      if (!SameOrigin(req, false))
        return Send(Make(req, http::status::forbidden, ErrorBody("foreign origin")));
      auto type = req[http::field::content_type];
      if (type.substr(0, type.find(';')) != "application/json")
        return Send(Make(req, http::status::unsupported_media_type,
                         ErrorBody("Content-Type must be application/json")));
      auto session = impl_.Find(req);
      if (!session) return Send(Make(req, http::status::unauthorized, ErrorBody("login required")));
      std::string body = std::move(req.body());
      // The hook's status number is used as the HTTP status unchanged.
      impl_.Api(session, call->second, std::move(body), [this, self, req](ApiAnswer answer) {
        Send(Make(req, static_cast<http::status>(answer.status), std::move(answer.body)));
      });
      return;
    }
    if (auto call = impl_.hooks.get.find(path); call != impl_.hooks.get.end()) {
      if (method != http::verb::get)
        return Send(Make(req, http::status::method_not_allowed, ErrorBody("use GET")));
      if (!SameOrigin(req, false))
        return Send(Make(req, http::status::forbidden, ErrorBody("foreign origin")));
      auto session = impl_.Find(req);
      if (!session) return Send(Make(req, http::status::unauthorized, ErrorBody("login required")));
      const size_t mark = target.find('?');
      // The raw query after '?', not decoded; "/x?a=1&b=2" gives "a=1&b=2".
      std::string query(mark == std::string_view::npos ? "" : target.substr(mark + 1));
      const GetCall& get = call->second;
      // `get` is a reference into the hooks, which live as long as the server.
      impl_.run->pool.Submit([this, self, session, &get, req = std::move(req),
                              query = std::move(query), reply]() mutable {
        GetAnswer answer;
        {
          std::lock_guard lock(session->mutex);
          session->Touch();
          try {
            // A session ended while this request waited for the mutex gets 401.
            if (session->ended)
              answer = {401, "application/json", {}, ErrorBody("login required"), {}};
            else
              answer = get(*session->handler, query);
          } catch (const std::exception& e) {
            answer = {500,
                      "application/json",
                      {},
                      transport::detail::ErrorReply("null", -32000, e.what()),
                      {}};
          }
        }
        // A plain answer goes whole. Its extra headers are set after Make, so they can replace the
        // defaults.
        if (!answer.stream) {
          Response res = Make(req, static_cast<http::status>(answer.status), std::move(answer.body),
                              answer.content_type.c_str());
          for (auto& [name, value] : answer.headers) res.set(name, value);
          return reply(std::move(res));
        }
        // The stream runs after the session mutex is released, so other requests of the session
        // can run while it is sent.
        StreamAnswer(req, answer);
        session->Touch();
      });
      return;
    }
    // Reached only without an Upgrade header.
    if (path == "/api/ws")
      return Send(Make(req, http::status::bad_request, ErrorBody("WebSocket upgrade expected")));
    if (path.rfind("/api/", 0) == 0)
      return Send(Make(req, http::status::not_found, ErrorBody("not found")));
    // Only GET and HEAD read static files.
    if (method != http::verb::get && method != http::verb::head)
      return Send(Make(req, http::status::method_not_allowed, "", "text/plain"));
    StaticFile(req, path);
  }

  // The steps run in this order: method, origin, body shape, the per-address session cap, any
  // backoff wait, and then the credential check on a worker.
  void Login(Request req) {
    if (req.method() != http::verb::post)
      return Send(Make(req, http::status::method_not_allowed, ErrorBody("use POST")));
    if (!SameOrigin(req, false))
      return Send(Make(req, http::status::forbidden, ErrorBody("foreign origin")));
    rapidjson::Document doc;
    doc.Parse(req.body().data(), req.body().size());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("user") ||
        !doc.HasMember("password") || !doc["user"].IsString() || !doc["password"].IsString())
      return Send(Make(req, http::status::bad_request,
                       ErrorBody("expected {\"user\": text, \"password\": text}")));
    std::string user(doc["user"].GetString(), doc["user"].GetStringLength());
    std::string password(doc["password"].GetString(), doc["password"].GetStringLength());
    // Hitting the cap answers 429 and does not count as a failed login.
    if (impl_.SessionsOf(address_) >= impl_.options.sessions_per_address)
      return Send(Make(req, http::status::too_many_requests,
                       ErrorBody("too many sessions from this address")));
    Clock::duration wait{};
    {
      std::lock_guard lock(impl_.mutex);
      auto it = impl_.backoff.find(address_);
      // `wait` is zero or negative once the backoff has passed. The entry stays until a good login
      // erases it.
      if (it != impl_.backoff.end()) wait = it->second.until - Clock::now();
    }
    auto self = this->shared_from_this();
    auto check = [this, self, req, user, password]() mutable {
      impl_.run->pool.Submit([this, self, req = std::move(req), user, password]() mutable {
        Response res = Check(req, user, password);
        asio::post(stream_.get_executor(),
                   [self, res = std::move(res)]() mutable { self->Send(std::move(res)); });
      });
    };
    if (wait.count() <= 0) return check();
    // A login during backoff is delayed, not refused. The timer stays alive through the shared_ptr
    // its own handler holds.
    auto timer = std::make_shared<asio::steady_timer>(stream_.get_executor(), wait);
    timer->async_wait([timer, check](beast::error_code ec) mutable {
      // If the wait is aborted, for example when the I/O context stops, no check runs and no
      // answer is sent.
      if (!ec) check();
    });
  }

  // On a worker.
  Response Check(const Request& req, const std::string& user, const std::string& password) {
    std::unique_ptr<transport::SessionHandler> handler;
    LoginResult result;
    try {
      handler = impl_.hooks.new_handler();
      result = impl_.hooks.login(*handler, user, password);
    } catch (const std::exception& e) {
      impl_.Log(std::string("Erro: login web: ") + e.what());
      return Make(req, http::status::service_unavailable, ErrorBody("login unavailable"));
    }
    if (!result) {
      {
        std::lock_guard lock(impl_.mutex);
        auto& b = impl_.backoff[address_];
        ++b.failures;
        // The delay doubles with each refusal: failures 1, 2, 3 give 1 s, 2 s, 4 s. The shift
        // stops at 6, so from the seventh refusal on it is 64 s, which kMaxLoginDelay cuts to 60
        // s.
        auto delay = std::chrono::seconds(1) * (1 << std::min(b.failures - 1, 6));
        b.until = Clock::now() + std::min<Clock::duration>(delay, kMaxLoginDelay);
      }
      ++impl_.logins_refused;
      impl_.Log("Login web recusado: usuário \"" + user + "\", endereço " + address_);
      return Make(req, http::status::unauthorized, ErrorBody("Usuário ou senha inválidos"));
    }
    {
      std::lock_guard lock(impl_.mutex);
      // A good login clears the address's backoff.
      impl_.backoff.erase(address_);
    }
    ++impl_.logins_accepted;
    // The session is in the map before the cookie goes out, so the client's next request finds it.
    auto session = impl_.NewSession(std::move(handler), address_);
    session->user = user;
    Response res = Make(req, http::status::ok, std::move(*result));
    res.set(http::field::set_cookie, std::string(kCookie) + "=" + session->id +
                                         "; Path=/; HttpOnly; SameSite=Strict" +
                                         (impl_.SecureCookie() ? "; Secure" : ""));
    return res;
  }

  void StaticFile(const Request& req, const std::string& path) {
    // Encoded or parent segments never reach the file system.
    if (path.find("..") != std::string::npos || path.find('%') != std::string::npos ||
        path.find('\\') != std::string::npos || path.find('\0') != std::string::npos ||
        path.empty() || path[0] != '/')
      return Send(Make(req, http::status::bad_request, "bad path\n", "text/plain"));
    std::string relative = path.substr(1);
    // "/" serves "index.html", and "/docs/" serves "docs/index.html".
    if (relative.empty() || relative.back() == '/') relative += "index.html";
    const std::string& base = impl_.canonical_static;
    std::error_code ec;
    // weakly_canonical resolves the symbolic links and dot segments that exist. The prefix test
    // against base plus "/" then keeps results inside the directory, so for a base "/srv/www" a
    // path resolving to "/srv/www2/x" fails.
    fs::path file = base.empty() ? fs::path() : fs::weakly_canonical(fs::path(base) / relative, ec);
    bool inside = !base.empty() && !ec && file.string().rfind(base + "/", 0) == 0;
    if (!inside || !fs::is_regular_file(file, ec)) {
      // Only the root index falls back to the built-in page; any other missing file gets 404.
      if (relative == "index.html") {
        Response res = Make(req, http::status::ok, kIndexPage, "text/html; charset=utf-8");
        res.set(http::field::cache_control, "no-cache");
        return Send(std::move(res));
      }
      return Send(Make(req, http::status::not_found, "not found\n", "text/plain"));
    }
    std::string encoding;
    fs::path chosen = file;
    auto accepted = req[http::field::accept_encoding];
    // Brotli is tried before gzip. A precompressed "name.br" or "name.gz" beside the file is
    // served only when Accept-Encoding lists that token, and the Content-Type still comes from the
    // original name.
    for (const char* e : {"br", "gzip"}) {
      fs::path candidate = file.string() + (e[0] == 'b' ? ".br" : ".gz");
      if (http::ext_list(accepted).exists(e) && fs::is_regular_file(candidate, ec)) {
        chosen = candidate;
        encoding = e;
        break;
      }
    }
    // The whole file is read into memory and sent in one response.
    std::ifstream in(chosen, std::ios::binary);
    std::stringstream body;
    body << in.rdbuf();
    Response res = Make(req, http::status::ok, body.str(), ContentType(file));
    // A hashed name is cached for a year as immutable. Other files are revalidated every time.
    res.set(http::field::cache_control,
            Hashed(file) ? "public, max-age=31536000, immutable" : "no-cache");
    res.set(http::field::vary, "Accept-Encoding");
    if (!encoding.empty()) res.set(http::field::content_encoding, encoding);
    // HEAD keeps the Content-Length of the full body, then empties the body.
    if (req.method() == http::verb::head) {
      res.prepare_payload();
      res.body().clear();
    }
    Send(std::move(res));
  }

  // Runs `start` on the I/O thread with a completion handler and waits for it; false when the
  // write failed or the client stalled past the body time.
  template <class Start>
  bool Await(Start start) {
    std::promise<bool> done;
    auto sent = done.get_future();
    asio::post(stream_.get_executor(), [this, &start, &done] {
      // Each write gets body_timeout, so a client that stops reading ends the stream.
      beast::get_lowest_layer(stream_).expires_after(impl_.options.body_timeout);
      start([this, &done](beast::error_code ec, size_t n) {
        impl_.bytes_out += n;
        done.set_value(!ec);
      });
    });
    return sent.get();
  }

  // The writer that a GET hook's stream calls to send one chunk at a time.
  class ChunkWriter final : public BodyWriter {
   public:
    explicit ChunkWriter(HttpConn& conn) : conn_(conn) {}
    bool Write(std::string_view piece) override {
      // An empty piece is skipped, since a zero-size chunk marks the end of a chunked body. After
      // one failed write ok_ stays false, and every later write is skipped.
      if (!ok_ || piece.empty()) return ok_;
      ok_ = conn_.Await([&](auto handler) {
        asio::async_write(conn_.stream_, http::make_chunk(asio::buffer(piece)), handler);
      });
      return ok_;
    }
    bool ok_ = true;

   private:
    HttpConn& conn_;
  };

  // On a worker: the answer's head, then its body as chunks, each sent before the next is made.
  void StreamAnswer(const Request& req, GetAnswer& answer) {
    // The head carries the hook's status and headers. It is chunked and closes the connection when
    // done.
    http::response<http::empty_body> head{static_cast<http::status>(answer.status), req.version()};
    head.set(http::field::server, "OrvalisServidor");
    head.set(http::field::content_type, answer.content_type);
    head.set(http::field::cache_control, "no-store");
    head.set("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
    head.set("X-Content-Type-Options", "nosniff");
    head.set("Referrer-Policy", "no-referrer");
    for (auto& [name, value] : answer.headers) head.set(name, value);
    head.chunked(true);
    head.keep_alive(false);
    http::response_serializer<http::empty_body> serializer{head};
    ChunkWriter writer(*this);
    writer.ok_ =
        Await([&](auto handler) { http::async_write_header(stream_, serializer, handler); });
    bool finished = false;
    if (writer.ok_) {
      try {
        answer.stream(writer);
        // The stream counts as finished only when it returned normally and every chunk was
        // written.
        finished = writer.ok_;
      } catch (const std::exception& e) {
        impl_.Log(std::string("Erro: web stream: ") + e.what());
      }
    }
    if (finished)
      Await([&](auto handler) { asio::async_write(stream_, http::make_chunk_last(), handler); });
    // Unfinished, the connection closes without the last chunk: the client sees it broken.
    asio::post(stream_.get_executor(), [self = this->shared_from_this(), finished] {
      if (finished)
        self->Shut();
      else
        self->Close();
    });
  }

  // An answer to a request that failed to parse. It always uses HTTP/1.1 and closes the
  // connection.
  void Fail(http::status status, std::string message) {
    Response res{status, 11};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    Secure(res);
    res.keep_alive(false);
    res.body() = message + "\n";
    res.prepare_payload();
    Send(std::move(res));
  }

  void Send(Response res) {
    // The response lives in a shared_ptr the handler holds, for as long as the write runs.
    auto held = std::make_shared<Response>(std::move(res));
    beast::get_lowest_layer(stream_).expires_after(impl_.options.body_timeout);
    http::async_write(stream_, *held,
                      [self = this->shared_from_this(), held](beast::error_code ec, size_t n) {
                        self->impl_.bytes_out += n;
                        // After a keep-alive response the next request is read on the same
                        // connection; otherwise only the send side is shut.
                        if (ec || !held->keep_alive()) return self->Shut();
                        self->ReadHeader();
                      });
  }

  // Ends only the sending direction. Nothing is pending after it, so the connection object is
  // freed.
  void Shut() {
    boost::system::error_code ec;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  WebServer::Impl& impl_;
  Stream stream_;
  std::string address_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

}  // namespace

// Re-arms after every accepted socket, and after every error except an abort. Once Stop closes the
// acceptor, the loop ends.
void WebServer::Impl::Accept() {
  run->acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !run->acceptor.is_open()) return;
    if (!ec) {
      // No Nagle delay, so small replies and streamed pieces go out at once.
      socket.set_option(tcp::no_delay(true), ec);
      boost::system::error_code ignored;
      // A failed remote_endpoint is ignored; the address text then comes from an empty endpoint.
      auto remote = socket.remote_endpoint(ignored);
      std::string address = remote.address().to_string();
      if (tls) {
        using S = beast::ssl_stream<beast::tcp_stream>;
        std::make_shared<HttpConn<S>>(*this, S(beast::tcp_stream(std::move(socket)), *tls), address)
            ->Begin();
      } else {
        std::make_shared<HttpConn<beast::tcp_stream>>(*this, beast::tcp_stream(std::move(socket)),
                                                      address)
            ->Begin();
      }
    }
    Accept();
  });
}

void WebServer::Impl::Sweep() {
  // The sweep runs every session_idle / 4 + 1 s, but at least every 15 s. An idle limit of 20 s
  // gives 6 s, and 30 minutes gives 15 s.
  auto every = std::min<std::chrono::seconds>(options.session_idle / 4 + std::chrono::seconds(1),
                                              std::chrono::seconds(15));
  run->sweep.expires_after(every);
  run->sweep.async_wait([this](boost::system::error_code ec) {
    // Cancelled by Stop, which ends the loop.
    if (ec) return;
    auto expired = TakeExpired();
    for (auto& s : expired) {
      ++sessions_expired;
      // End waits for the session's running request, so it runs on a worker, never on the I/O
      // thread.
      run->pool.Submit([this, s] { End(s); });
    }
    Sweep();
  });
}

std::vector<std::shared_ptr<WebSession>> WebServer::Impl::TakeExpired() {
  std::vector<std::shared_ptr<WebSession>> expired;
  // The sessions leave the map under the lock, so no later Find returns them. The idle limit is
  // converted to raw steady-clock ticks to match last_used.
  std::lock_guard lock(mutex);
  const auto now = Clock::now().time_since_epoch().count();
  const auto idle = std::chrono::duration_cast<Clock::duration>(options.session_idle).count();
  for (auto it = sessions.begin(); it != sessions.end();) {
    if (now - it->second->last_used > idle) {
      expired.push_back(it->second);
      it = sessions.erase(it);
    } else {
      ++it;
    }
  }
  return expired;
}

std::shared_ptr<WebSession> WebServer::Impl::Find(const Request& req) {
  std::string id;
  auto cookies = req.equal_range(http::field::cookie);
  // Every Cookie field is read, and if the name appears more than once the last value wins.
  for (auto field = cookies.first; field != cookies.second; ++field) {
    // Beast's parameter grammar reads the pairs; a leading ';' makes "a=b; c=d" one.
    std::string list = ";" + std::string(field->value());
    for (const auto& param : http::param_list(list))
      if (param.first == kCookie) id = std::string(param.second);
  }
  // Only a 64-character value can be a session id; anything else is refused before hashing.
  if (id.size() != 64) return nullptr;
  std::lock_guard lock(mutex);
  auto it = sessions.find(KeyOf(id));
  // The hash finds the entry, and sodium_memcmp then compares all 64 characters in constant time.
  if (it == sessions.end() || sodium_memcmp(it->second->id.data(), id.data(), id.size()) != 0)
    return nullptr;
  return it->second;
}

std::shared_ptr<WebSession> WebServer::Impl::NewSession(
    std::unique_ptr<transport::SessionHandler> handler, const std::string& address) {
  auto session = std::make_shared<WebSession>();
  unsigned char bytes[32];
  // 32 random bytes become a 64-character id.
  randombytes_buf(bytes, sizeof bytes);
  session->id = Hex(bytes, sizeof bytes);
  session->address = address;
  session->handler = std::move(handler);
  // Kept apart from `handler`, so Publish can tell a session's own commits apart even after End
  // has moved the handler out.
  session->owner = session->handler.get();
  // The module count and table set are read before the session enters the map and becomes visible
  // to Publish.
  if (hooks.modules_open) session->modules = hooks.modules_open(*session->handler);
  if (hooks.tables_open) session->tables = hooks.tables_open(*session->handler);
  std::lock_guard lock(mutex);
  sessions.emplace(KeyOf(session->id), session);
  return session;
}

bool WebServer::Impl::Remove(const std::shared_ptr<WebSession>& session) {
  std::lock_guard lock(mutex);
  // True only for the call that actually removed it.
  return sessions.erase(KeyOf(session->id)) > 0;
}

// Taking the session mutex waits for any request still running. With `ended` set, requests already
// queued answer "login required". The handler is destroyed after the lock is released.
void WebServer::Impl::End(std::shared_ptr<WebSession> session) {
  std::unique_ptr<transport::SessionHandler> handler;
  {
    std::lock_guard lock(session->mutex);  // after its running request
    session->ended = true;
    handler = std::move(session->handler);
  }
  handler.reset();  // its modules and their attachments go
}

size_t WebServer::Impl::SessionsOf(const std::string& address) {
  std::lock_guard lock(mutex);
  size_t n = 0;
  // A linear count over all sessions, made on each login.
  for (auto& [key, s] : sessions) n += s->address == address;
  return n;
}

// Runs on a worker under the session mutex. It serves the line, refreshes the module count and
// table set, and then classifies, measures and posts the outcome to the I/O thread.
void WebServer::Impl::Rpc(std::shared_ptr<WebSession> session, std::string line, PieceWriter pieces,
                          std::function<void(std::string, ReplyEnd)> done) {
  auto& io = run->io;
  run->pool.Submit(
      [this, &io, session, line = std::move(line), pieces = std::move(pieces), done]() mutable {
        const auto start = Clock::now();
        Collect out(pieces ? &pieces : nullptr);
        bool whole = true;
        {
          std::lock_guard lock(session->mutex);
          session->Touch();
          if (session->ended) {
            // A session ended while this request waited gets a JSON-RPC error carrying the
            // request's own id.
            out.text = transport::detail::ErrorReply(IdJson(line), -32001, "login required");
          } else {
            try {
              whole = transport::detail::ServeLine(
                  line, [&]() -> transport::SessionHandler& { return *session->handler; }, out);
              // Refreshed after each request, because a request may open or close modules. The
              // table set is swapped under notices_mutex, since Publish reads it there.
              if (hooks.modules_open) session->modules = hooks.modules_open(*session->handler);
              if (hooks.tables_open) {
                auto tables = hooks.tables_open(*session->handler);
                std::lock_guard notices(session->notices_mutex);
                session->tables = std::move(tables);
              }
            } catch (const std::exception& e) {
              // An exception after pieces have gone out leaves the reply cut (kBroken). Before
              // that, the error reply replaces the reply and goes whole.
              whole = !out.streamed;
              out.text = transport::detail::ErrorReply("null", -32000, e.what());
            }
          }
          // Touched again so a long request counts as activity from its end, not its start.
          session->Touch();
        }
        // Both the reply and its last piece go out without the trailing LF.
        if (!out.text.empty() && out.text.back() == '\n') out.text.pop_back();
        // A reply cut after its start must not go out as if it were whole.
        ReplyEnd end = !whole         ? ReplyEnd::kBroken
                       : out.streamed ? ReplyEnd::kStreamed
                                      : ReplyEnd::kWhole;
        // The held final piece goes out marked as last; if that write fails, the reply counts as
        // broken.
        if (end == ReplyEnd::kStreamed && !pieces(out.text, true)) end = ReplyEnd::kBroken;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // The latency bucket is chosen the same way kBuckets describes: 0.3 s exceeds 0.1 but not
        // 0.5, giving bucket 4.
        size_t b = 0;
        while (b < std::size(kBuckets) && seconds > kBuckets[b]) ++b;
        ++latency[b];
        latency_micros += static_cast<uint64_t>(seconds * 1e6);
        // Error replies always go whole; a streamed one began as a result.
        size_t error = out.text.find(",\"error\":"), result = out.text.find(",\"result\":");
        const bool failed = end == ReplyEnd::kBroken || (end == ReplyEnd::kWhole && error < result);
        ++(failed ? rpc_error : rpc_ok);
        Record(b, failed);
        // Streamed or cut replies are already handled, so only a whole reply's text goes back.
        if (end != ReplyEnd::kWhole) out.text.clear();
        asio::post(
            io, [done, text = std::move(out.text), end]() mutable { done(std::move(text), end); });
      });
}

// The check hook runs under the session mutex and sees the handler. An empty check result lets
// `run` go ahead with the body alone, outside the lock, so it does not hold up the session's other
// requests.
void WebServer::Impl::Api(std::shared_ptr<WebSession> session, const ApiCall& call,
                          std::string body, std::function<void(ApiAnswer)> done) {
  auto& io = run->io;
  run->pool.Submit([&io, session, &call, body = std::move(body), done]() mutable {
    std::optional<ApiAnswer> answer;
    {
      std::lock_guard lock(session->mutex);
      session->Touch();
      try {
        if (session->ended)
          answer = ApiAnswer{401, "{\"error\":\"login required\"}"};
        else if (call.check)
          answer = call.check(*session->handler);
      } catch (const std::exception& e) {
        answer = ApiAnswer{500, transport::detail::ErrorReply("null", -32000, e.what())};
      }
    }
    if (!answer) {
      try {
        answer = call.run(body);
      } catch (const std::exception& e) {
        answer = ApiAnswer{500, transport::detail::ErrorReply("null", -32000, e.what())};
      }
      session->Touch();
    }
    asio::post(io, [done, answer = std::move(*answer)]() mutable { done(std::move(answer)); });
  });
}

// The session that made the changes is skipped. The list is copied under the server mutex, and
// then each session's notices_mutex is taken on its own, so a running request, which holds the
// session mutex, never blocks a commit.
void WebServer::Publish(const std::vector<Change>& changes,
                        const transport::SessionHandler* origin) {
  std::shared_lock gate(impl_->publish_gate);
  if (!impl_->publishing) return;
  std::vector<std::shared_ptr<WebSession>> open;
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& [key, s] : impl_->sessions)
      if (s->owner != origin) open.push_back(s);
  }
  for (const auto& s : open) {
    std::function<void()> wake;
    {
      std::lock_guard lock(s->notices_mutex);
      bool heard = false;
      for (const Change& c : changes) {
        // Changes to tables the session's modules do not read are dropped.
        if (!s->tables.count(c.table)) continue;
        heard = true;
        WebSession::Notice& n = s->notices[{c.table, c.kind}];
        n.all = n.all || c.all;
        if (!n.all) n.keys.insert(c.keys.begin(), c.keys.end());
        // Beyond kMaxPendingKeys keys, the notice turns into "all" and drops its keys. Example:
        // keys {a, b} followed by a change marked all leaves all set and no keys, and later keys
        // are ignored until the notice is sent.
        if (n.keys.size() > kMaxPendingKeys) n.all = true;
        if (n.all) n.keys.clear();
      }
      // A wake is posted only when something was queued, no wake is pending and a socket is
      // listening. Otherwise the notice waits for the next Listen.
      if (heard && !s->woken && s->wake) {
        s->woken = true;
        wake = s->wake;
      }
    }
    // Called after notices_mutex is released.
    if (wake) wake();
  }
}

size_t WebServer::PendingKeys() const {
  std::vector<std::shared_ptr<WebSession>> open;
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& [key, s] : impl_->sessions) open.push_back(s);
  }
  size_t n = 0;
  for (const auto& s : open) {
    std::lock_guard lock(s->notices_mutex);
    // A notice marked all counts as one key.
    for (const auto& [which, notice] : s->notices) n += notice.all ? 1 : notice.keys.size();
  }
  return n;
}

void WebServer::Impl::Record(size_t bucket, bool error) {
  const int64_t now = std::chrono::duration_cast<std::chrono::minutes>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  std::lock_guard lock(ring_mutex);
  // The slot is the minute modulo 60. Minute 28,000,000 uses slot 40, and the slot is reset when
  // it still holds an older minute.
  Minute& m = ring[static_cast<size_t>(now % static_cast<int64_t>(ring.size()))];
  if (m.minute != now) m = Minute{now, 0, 0, {}};
  ++m.requests;
  m.errors += error;
  ++m.buckets[bucket];
}

namespace {

std::string Iso(std::chrono::system_clock::time_point t) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  // gmtime_r writes UTC into a local struct, so concurrent calls do not share state.
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace

std::string WebServer::Impl::Status() {
  const auto system_now = std::chrono::system_clock::now();
  const auto steady_now = Clock::now();
  // A steady-clock time becomes wall time by subtracting its age from the current system time, so
  // a change of the system clock shifts every time shown.
  auto wall = [&](Clock::time_point t) {
    return Iso(system_now -
               std::chrono::duration_cast<std::chrono::system_clock::duration>(steady_now - t));
  };
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  w.StartObject();
  w.Key("sessions");
  w.StartArray();
  std::vector<std::shared_ptr<WebSession>> open;
  {
    std::lock_guard lock(mutex);
    for (auto& [key, s] : sessions) open.push_back(s);
  }
  for (const auto& s : open) {
    w.StartObject();
    w.Key("face");
    w.String("web");
    w.Key("address");
    w.String(s->address.c_str());
    w.Key("user");
    w.String(s->user.c_str());
    w.Key("since");
    w.String(wall(s->since).c_str());
    w.Key("modules");
    // Module count as of the session's last finished request.
    w.Uint64(s->modules);
    w.Key("last_request");
    w.String(wall(Clock::time_point(Clock::duration(s->last_used.load()))).c_str());
    w.EndObject();
  }
  w.EndArray();
  w.Key("minutes");
  w.StartArray();
  std::array<Minute, 60> copy;
  {
    std::lock_guard lock(ring_mutex);
    copy = ring;
  }
  const int64_t now =
      std::chrono::duration_cast<std::chrono::minutes>(system_now.time_since_epoch()).count();
  // Oldest first; a percentile is the upper bound of the latency bucket it falls in (null
  // beyond the last bound).
  for (int64_t minute = now - static_cast<int64_t>(copy.size()) + 1; minute <= now; ++minute) {
    const Minute& m = copy[static_cast<size_t>(minute % static_cast<int64_t>(copy.size()))];
    // A slot holding another minute is stale, and its minute reads as empty.
    const bool used = m.minute == minute;
    w.StartObject();
    w.Key("minute");
    w.String(Iso(std::chrono::system_clock::time_point(std::chrono::minutes(minute))).c_str());
    w.Key("requests");
    w.Uint64(used ? m.requests : 0);
    w.Key("errors");
    w.Uint64(used ? m.errors : 0);
    w.Key("per_second");
    w.Double(used ? static_cast<double>(m.requests) / 60.0 : 0.0);
    for (auto [name, share] :
         {std::pair{"p50", 0.5}, std::pair{"p95", 0.95}, std::pair{"p99", 0.99}}) {
      w.Key(name);
      if (!used || m.requests == 0) {
        w.Null();
        continue;
      }
      // A percentile is the first bucket whose running count reaches share × requests. Example: 10
      // requests counted as {0, 6, 3, 0, 0, 0, 0, 1}: p50 wants 5 and reaches 6 at bucket 1,
      // giving 0.005; p95 wants 9.5 and reaches it only at bucket 7, past the last bound, giving
      // null.
      const double wanted = share * static_cast<double>(m.requests);
      uint64_t cumulative = 0;
      size_t b = 0;
      for (; b < m.buckets.size(); ++b) {
        cumulative += m.buckets[b];
        if (static_cast<double>(cumulative) >= wanted) break;
      }
      if (b < std::size(kBuckets))
        w.Double(kBuckets[b]);
      else
        w.Null();
    }
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return out.GetString();
}

bool WebServer::Impl::MetricsAllowed(const std::string& address) const {
  boost::system::error_code ec;
  auto a = asio::ip::make_address(address, ec);
  if (ec) return false;
  // An IPv4 address mapped into IPv6, as a dual-stack socket reports it, is turned back into IPv4
  // so it matches loopback and the IPv4 entries.
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  // With no list set, only loopback may read metrics.
  if (options.metrics_from.empty()) return a.is_loopback();
  for (const auto& allowed : options.metrics_from) {
    // Entries in the list that do not parse are skipped.
    auto b = asio::ip::make_address(allowed, ec);
    if (!ec && a == b) return true;
  }
  return false;
}

// Writes the Prometheus text format. Bucket counts are added up into cumulative "le" series, so
// _count equals the +Inf bucket.
std::string WebServer::Impl::Metrics() {
  std::ostringstream m;
  size_t open;
  {
    std::lock_guard lock(mutex);
    open = sessions.size();
  }
  m << "# HELP orvalis_sessions_open Open sessions by face.\n"
    << "# TYPE orvalis_sessions_open gauge\n"
    << "orvalis_sessions_open{face=\"web\"} " << open << "\n";
  // The hook's text is inserted as it stands, between this face's metrics.
  if (hooks.extra_metrics) m << hooks.extra_metrics();
  m << "# HELP orvalis_web_requests_total JSON-RPC requests of the web face by outcome.\n"
    << "# TYPE orvalis_web_requests_total counter\n"
    << "orvalis_web_requests_total{outcome=\"ok\"} " << rpc_ok << "\n"
    << "orvalis_web_requests_total{outcome=\"error\"} " << rpc_error << "\n"
    << "# HELP orvalis_web_request_seconds Time to answer a JSON-RPC request of the web face.\n"
    << "# TYPE orvalis_web_request_seconds histogram\n";
  uint64_t cumulative = 0;
  for (size_t i = 0; i <= std::size(kBuckets); ++i) {
    cumulative += latency[i];
    m << "orvalis_web_request_seconds_bucket{le=\"";
    if (i < std::size(kBuckets))
      m << kBuckets[i];
    else
      m << "+Inf";
    m << "\"} " << cumulative << "\n";
  }
  m << "orvalis_web_request_seconds_sum " << static_cast<double>(latency_micros) / 1e6 << "\n"
    << "orvalis_web_request_seconds_count " << cumulative << "\n"
    << "# HELP orvalis_web_bytes_received_total Bytes received by the web face.\n"
    << "# TYPE orvalis_web_bytes_received_total counter\n"
    << "orvalis_web_bytes_received_total " << bytes_in << "\n"
    << "# HELP orvalis_web_bytes_sent_total Bytes sent by the web face.\n"
    << "# TYPE orvalis_web_bytes_sent_total counter\n"
    << "orvalis_web_bytes_sent_total " << bytes_out << "\n"
    << "# HELP orvalis_web_logins_total Web logins by outcome.\n"
    << "# TYPE orvalis_web_logins_total counter\n"
    << "orvalis_web_logins_total{outcome=\"accepted\"} " << logins_accepted << "\n"
    << "orvalis_web_logins_total{outcome=\"refused\"} " << logins_refused << "\n"
    << "# HELP orvalis_web_sessions_expired_total Web sessions ended by idleness.\n"
    << "# TYPE orvalis_web_sessions_expired_total counter\n"
    << "orvalis_web_sessions_expired_total " << sessions_expired << "\n";
  return m.str();
}

// The checks run in order: the address must parse; without TLS it must be loopback; and a
// certificate or a private key given alone is refused.
void CheckOptions(const WebOptions& options) {
  boost::system::error_code ec;
  asio::ip::make_address(options.address, ec);
  if (ec) throw std::runtime_error("[WEB] Address \"" + options.address + "\" is not an address");
  if (!options.Tls() && !IsLoopback(options.address))
    throw std::runtime_error("web face on " + options.address +
                             " refused: without Certificate and PrivateKey passwords would cross "
                             "the network in clear text");
  if (options.certificate.empty() != options.private_key.empty())
    throw std::runtime_error("[WEB] needs both Certificate and PrivateKey for TLS");
}

WebServer::WebServer(WebOptions options, WebHooks hooks)
    : impl_(std::make_shared<Impl>(std::move(options), std::move(hooks))) {
  CheckOptions(impl_->options);
  // libsodium is started before any random id or hash is made.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  if (impl_->options.Tls())
    impl_->tls.emplace(
        transport::ServerTlsContext(impl_->options.certificate, impl_->options.private_key));
  std::error_code ec;
  if (!impl_->options.static_dir.empty())
    impl_->canonical_static = fs::canonical(impl_->options.static_dir, ec).string();
  if (ec) impl_->canonical_static.clear();
}

WebServer::~WebServer() {
  held_.clear();
  Stop();
}

void WebServer::Start() {
  std::lock_guard control(impl_->control);
  // A second Start while running does nothing.
  if (impl_->run) return;
  auto run = std::make_unique<Impl::Run>(*impl_);
  boost::system::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address(impl_->options.address), impl_->options.port);
  run->acceptor.open(endpoint.protocol(), ec);
  if (!ec) run->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) run->acceptor.bind(endpoint, ec);
  if (!ec) run->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // Any failure to open, bind or listen throws, and the Run built above is dropped without its
  // thread ever starting.
  if (ec)
    throw std::runtime_error("cannot listen on " + impl_->options.address + ":" +
                             std::to_string(impl_->options.port) + ": " + ec.message());
  // Read back from the socket, so a configured port of 0 reports the port the system chose.
  impl_->port = run->acceptor.local_endpoint().port();
  impl_->run = std::move(run);
  {
    std::unique_lock gate(impl_->publish_gate);
    impl_->publishing = true;
  }
  // Accept and Sweep only queue work; it starts when the thread below runs io.
  impl_->Accept();
  impl_->Sweep();
  impl_->run->thread = std::thread([io = &impl_->run->io] {
    for (;;) {
      try {
        // An exception escaping a handler is printed, and run() is entered again, so one bad
        // handler does not stop the face.
        io->run();
        return;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "web: %s\n", e.what());
      }
    }
  });
}

void WebServer::Stop() {
  std::lock_guard control(impl_->control);
  if (!impl_->run) return;
  Impl::Run& run = *impl_->run;
  std::promise<void> closed;
  // Closing runs on the I/O thread, which owns the sockets, and this thread waits for it.
  asio::post(run.io, [&] {
    boost::system::error_code ec;
    run.acceptor.close(ec);
    run.sweep.cancel();
    std::vector<std::shared_ptr<Conn>> open;
    {
      std::lock_guard lock(impl_->mutex);
      for (auto& [ptr, weak] : impl_->conns)
        if (auto c = weak.lock()) open.push_back(c);
    }
    for (auto& c : open) c->Close();
    closed.set_value();
  });
  closed.get_future().wait();
  {
    std::unique_lock gate(impl_->publish_gate);
    // After this, Publish no longer posts to sessions.
    impl_->publishing = false;
  }
  // The I/O thread keeps running through Join, so workers blocked on a write's completion get it;
  // the closed sockets make those writes fail.
  run.pool.Join();
  std::vector<std::shared_ptr<WebSession>> sessions;
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& [key, s] : impl_->sessions) sessions.push_back(s);
    impl_->sessions.clear();
  }
  // No request runs after Join, so End finds each session mutex free.
  for (auto& s : sessions) impl_->End(s);
  // The context is stopped only after the sessions are ended; the thread then returns from run().
  run.io.stop();
  run.thread.join();
  impl_->run.reset();
  impl_->port = 0;
}

uint16_t WebServer::Port() const { return impl_->port; }

std::string WebServer::Status() const { return impl_->Status(); }

size_t WebServer::SessionCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->sessions.size();
}

std::chrono::milliseconds WebServer::LoginDelay(const std::string& address) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->backoff.find(address);
  // No entry, or a backoff that has already passed, gives 0.
  if (it == impl_->backoff.end()) return std::chrono::milliseconds(0);
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(it->second.until - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

// The same work as one sweep, but it runs End on the caller's thread.
void WebServer::ExpireIdle() {
  auto expired = impl_->TakeExpired();
  for (auto& s : expired) {
    ++impl_->sessions_expired;
    impl_->End(s);
  }
}

}  // namespace web
