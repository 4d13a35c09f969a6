// JSON-RPC 2.0 over TCP, one JSON object per line (LF). One TCP connection is one session;
// requests of a session are handled one at a time and answered in order, sessions in parallel.
// This layer knows nothing of what the methods mean: it hands each request to the session's
// handler and carries the reply back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <rapidjson/document.h>
#include <rapidjson/writer.h>

namespace transport {

// An error that becomes the JSON-RPC error object of the reply.
struct RpcError {
  int code;  // -32700, -32600, -32601, -32602, -32000
  std::string message;
};

// Where a handler writes the "result" value of its reply, as a stream: a large result goes out
// while it is being made. Until about 1 MiB is written nothing is sent, so an RpcError thrown
// before then still becomes an ordinary error reply; one thrown after the reply began closes
// the connection (the client sees a cut reply, never a wrong one). When the client has gone,
// Put throws (an exception of this layer's own) so that the handler stops early; let it pass.
// Strings written must be valid UTF-8: the writer does not check them.
class ResultSink {
 public:
  using Writer = rapidjson::Writer<ResultSink>;
  Writer& Json() { return writer_; }
  bool Complete() const { return writer_.IsComplete(); }

  // rapidjson output stream interface: a plain append, inline, on the hot path of every reply.
  using Ch = char;
  void Put(char c) {
    buffer_.push_back(c);
    if (buffer_.size() >= limit_) Spill();
  }
  void Flush() {}

  // A value already in JSON form, appended whole: the writer adds only its separator.
  void RawValue(std::string_view json, rapidjson::Type type) {
    writer_.RawValue(json.data(), 0, type);
    buffer_.append(json);
    if (buffer_.size() >= limit_) Spill();
  }

 protected:
  explicit ResultSink(size_t limit) : limit_(limit), writer_(*this) {}
  virtual ~ResultSink() = default;
  // Called when the buffer reaches the limit: send (or drop) what it holds and clear it.
  virtual void Spill() = 0;

  std::string buffer_;
  size_t limit_;

 private:
  Writer writer_;
};

class SessionHandler {
 public:
  virtual ~SessionHandler() = default;
  // method is "Class.Operation"; params is the request's "params" (an object, or null when
  // absent). Write exactly one JSON value to out.Json(), or throw RpcError. Any other exception
  // becomes -32000 with its what(). Called on a worker thread, never for two requests of one
  // session at once. Params nest at most 256 levels deep (deeper ones are refused before).
  virtual void Handle(std::string_view method, const rapidjson::Value& params, ResultSink& out) = 0;
  // The client's address, told once before the first request by a face that has one.
  virtual void SetPeer(const std::string& /*address*/) {}
};

struct ServerOptions {
  uint16_t port = 230;
  size_t max_line = 64u << 20;  // a longer line: -32600 and the connection is closed
  size_t kept_threads = 10;     // request threads kept when idle; no upper bound on them
  // A request thread beyond the kept ones ends after this long without work.
  std::chrono::milliseconds idle_thread_timeout{30000};
  // PEM files: with both, every connection speaks TLS (1.2 or later) and nothing else.
  std::string certificate{};
  std::string private_key{};
  // A TLS handshake not done within this long is cut, so that silent peers hold nothing.
  std::chrono::milliseconds handshake_timeout{10000};
  bool Tls() const { return !certificate.empty() || !private_key.empty(); }
};

class RpcServer {
 public:
  // Makes one handler per connection, on a worker thread when the connection's first request
  // arrives (a connection that sends none never gets one); the handler is destroyed on a worker
  // thread (or the thread calling Stop) when the connection ends or the server stops, after its
  // running request has finished. A factory that throws fails that request with -32000.
  using HandlerFactory = std::function<std::unique_ptr<SessionHandler>()>;

  // Throws std::runtime_error when the options ask for TLS and its files cannot be used.
  RpcServer(ServerOptions options, HandlerFactory factory);
  ~RpcServer();  // stops

  // Listens on every IPv4 and IPv6 address (IPv4 only where IPv6 is unavailable); throws
  // std::runtime_error (with the system's text, e.g. "Address already in use") when the port
  // cannot be bound. Starting a started server does nothing. Start after Stop listens anew.
  void Start();
  // Closes the listener and every connection, lets running requests finish (their replies are
  // lost), drops requests not yet begun, waits for every handler to be destroyed and joins all
  // threads. Stopping a stopped server does nothing. Never call it from a handler.
  void Stop();
  // Stops accepting and closes each connection as soon as it is idle: a running request is
  // answered first, none is cut; what a client sends afterwards is not read. Stop still ends what
  // remains. Never call it from a handler.
  void Drain();
  // Start, Stop, Active, Port, SessionCount and ThreadCount are safe from any thread.
  bool Active() const;
  uint16_t Port() const;        // the bound port (useful with port 0); 0 while stopped
  size_t SessionCount() const;  // open connections
  size_t ThreadCount() const;   // request threads alive (kept and extra), 0 while stopped

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace transport
