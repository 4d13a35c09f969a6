// The web face: HTTP/1.1 and WebSocket (Boost.Beast), optionally under TLS, beside the TCP
// face. A login makes a web session that owns one JSON-RPC session handler, so a socket that
// drops and reconnects finds its modules as it left them until the session expires. This layer
// knows nothing of what the methods mean: the owner supplies the handler, the login check and
// the readiness check.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/transport/RpcServer.h"

namespace web {

struct WebOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 8230;
  std::string certificate;  // PEM; TLS when both files are given
  std::string private_key;
  std::chrono::seconds session_idle{30 * 60};
  std::vector<std::string> metrics_from;  // addresses that may read /metrics; empty: loopback
  std::string static_dir;                 // the browser client's files
  // The origin browsers see when a reverse proxy fronts the face ("https://lab.example"),
  // accepted beside the face's own; empty: only the face's own.
  std::string public_origin;
  size_t max_body = 64u << 20;
  size_t max_header = 16u << 10;
  std::chrono::seconds header_timeout{10};
  std::chrono::seconds body_timeout{60};
  size_t sessions_per_address = 64;
  bool Tls() const { return !certificate.empty() && !private_key.empty(); }
};

// What a login returns when the pair is accepted: the reply body (JSON).
using LoginResult = std::optional<std::string>;

struct ApiAnswer {
  unsigned status = 200;
  std::string body;  // JSON
};

// A POST endpoint of a logged-in session beside /api/rpc, under the same origin and cookie
// rules. `check` runs on a worker in the session's turn (one request of a session at a time)
// and answers at once when it refuses; `run` then runs on a worker outside that turn, so that a
// long one holds up neither the session nor the I/O thread.
struct ApiCall {
  std::function<std::optional<ApiAnswer>(transport::SessionHandler&)> check;
  std::function<ApiAnswer(const std::string& body)> run;
};

// Writes a streamed body in pieces; each Write returns once its piece is sent, so that a body
// never gathers in memory. False once the client has gone or stalled.
class BodyWriter {
 public:
  virtual ~BodyWriter() = default;
  virtual bool Write(std::string_view piece) = 0;
};

struct GetAnswer {
  unsigned status = 200;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // the whole body, unless `stream` is set
  // Writes the body as a chunked one; runs on a worker after `prepare`, outside the session's
  // turn. What it throws ends the body unfinished, which the client sees as a broken transfer.
  std::function<void(BodyWriter&)> stream;
};

// A GET endpoint of a logged-in session under the cookie and origin rules of /api/rpc:
// `prepare` runs on a worker in the session's turn with the target's query (after '?').
using GetCall = std::function<GetAnswer(transport::SessionHandler&, const std::string& query)>;

struct WebHooks {
  // A new JSON-RPC session handler for a web session (with the web face's own rules).
  std::function<std::unique_ptr<transport::SessionHandler>()> new_handler;
  // Checks the pair through the session's own handler; nullopt when refused.
  std::function<LoginResult(transport::SessionHandler&, const std::string& user,
                            const std::string& password)>
      login;
  // nullopt when a new database attachment answers; otherwise why not. Called on a worker.
  std::function<std::optional<std::string>()> ready;
  std::function<void(const std::string&)> log;
  // Extra lines of /metrics (Prometheus text format), e.g. the TCP face's sessions.
  std::function<std::string()> extra_metrics;
  std::string openapi;                 // the API description, served as it is
  std::map<std::string, ApiCall> api;  // by path, e.g. "/api/backup"
  std::map<std::string, GetCall> get;  // by path, e.g. "/api/export"
  // The handler's open modules, asked after each request in the session's turn.
  std::function<size_t(transport::SessionHandler&)> modules_open;
  // The tables the handler's open modules read or update (stored names), asked after each
  // request in the session's turn: the session hears of committed changes to them.
  std::function<std::set<std::string>(transport::SessionHandler&)> tables_open;
};

// Rows of one table that a committed change set changed, for the sessions reading it.
struct Change {
  std::string table;              // stored name
  std::string kind;               // "insert", "modify" or "delete"
  std::vector<std::string> keys;  // JSON objects of the key fields, e.g. {"CODIGO":12}
  bool all = false;               // any row may have changed
};

// Keys a session holds back per table and kind while its socket is busy; beyond them it is told
// to refresh everything.
constexpr size_t kMaxPendingKeys = 256;

class WebServer {
 public:
  // Throws std::runtime_error when the options are refused (a plain face on a non-loopback
  // address, unreadable certificate files).
  WebServer(WebOptions options, WebHooks hooks);
  ~WebServer();  // stops

  // Listens; throws std::runtime_error naming the cause when it cannot.
  void Start();
  // Closes the listener and every connection and ends every web session.
  void Stop();
  uint16_t Port() const;  // the bound port; 0 while stopped
  size_t SessionCount() const;
  // JSON: {"sessions": [{"face", "address", "user", "since", "modules", "last_request"}],
  // "minutes": [{"minute", "requests", "errors", "per_second", "p50", "p95", "p99"}]} for the last
  // hour's minutes, oldest first (times UTC, ISO 8601; latencies in seconds).
  std::string Status() const;
  // The login delay the next refused-so-far attempt from this address has to wait.
  std::chrono::milliseconds LoginDelay(const std::string& address) const;
  // Ends the sessions idle past their deadline now (the server also does so every few seconds).
  void ExpireIdle();
  // Tells every session but the one whose handler is `origin` that reads a changed table, as a
  // Session.Changed notification on its WebSocket. Never waits for a session or its socket:
  // what a session has not yet been sent is merged per table and kind, bounded.
  void Publish(const std::vector<Change>& changes, const transport::SessionHandler* origin);
  // Keys held back for all sessions (an "everything" counting one): what Publish bounds.
  size_t PendingKeys() const;
  // Kept until the face is destroyed and released before it stops (e.g. a listener's handle).
  void Keep(std::shared_ptr<void> held) { held_.push_back(std::move(held)); }

  struct Impl;  // public only so that the connection classes of the source can name it

 private:
  std::shared_ptr<Impl> impl_;
  std::vector<std::shared_ptr<void>> held_;
};

// Throws std::runtime_error when a face with these options must not start: a face on an address
// other than loopback without TLS sends passwords in clear text.
void CheckOptions(const WebOptions& options);

}  // namespace web
