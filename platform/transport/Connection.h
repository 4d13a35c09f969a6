// One client connection, which is one session. The I/O thread reads (without blocking, and
// without a buffer of its own while idle); each complete line goes to a request thread, which
// serves it and writes the reply with blocking writes; only then is the socket read again, so
// the session's requests run one at a time and in order. Under TLS the handshake comes first,
// on the I/O thread; reads and writes then pass through the TLS stream in the same turns, so
// that its state is never used by two threads at once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <utility>  // Boost 1.74 uses std::exchange without including it

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include "platform/transport/JsonRpc.h"
#include "platform/transport/RpcServer.h"
#include "platform/transport/WorkerPool.h"

namespace transport {
namespace asio = boost::asio;
}  // namespace transport

namespace transport::detail {

class Connection;

// What connections share, owned by the server for one run (Start to Stop).
struct ConnectionContext {
  asio::io_context& io;
  WorkerPool& pool;
  const ServerOptions& options;
  const RpcServer::HandlerFactory& factory;
  std::vector<char>& read_buffer;  // the I/O thread's scratch space
  // Called once, after the handler is gone and the socket closed.
  std::function<void(Connection&)> closed;
  asio::ssl::context* tls = nullptr;  // null: plain connections
};

class Connection final : public ReplyOutput, public std::enable_shared_from_this<Connection> {
 public:
  Connection(ConnectionContext& context, asio::ip::tcp::socket socket);

  void Begin();  // I/O thread
  // Any thread: ends the connection soon; a running request finishes, a queued one is dropped.
  void Cancel();
  // I/O thread: ends the connection once the request it is serving (and any complete line
  // already read) is answered, instead of reading more.
  void CloseWhenIdle();

  void Send(std::initializer_list<std::string_view> parts) override;  // request thread

 private:
  void Handshake();  // I/O thread
  void Continue();   // I/O thread: serve the next buffered line or read more
  // I/O thread: recv's contract (bytes, 0 at the end, -1 with errno) without blocking.
  ssize_t Receive(char* data, size_t size);
  bool ReadAvailable();  // I/O thread: false when the peer is gone
  void WaitReadable();
  bool TakeLine(std::string& line);
  void Serve(std::string& line);  // request thread; the line is parsed in place
  void RefuseLongLine();          // request thread
  void Linger();                  // I/O thread
  void Drain();                   // I/O thread
  void End();                     // I/O thread
  void Finish();                  // whichever thread ends it
  void Shutdown(int how);
  SessionHandler& Handler();

  ConnectionContext& context_;
  asio::ip::tcp::socket socket_;
  const int fd_;
  const std::string peer_;  // the client's address, for its session
  std::mutex fd_mutex_;     // Shutdown from any thread never meets a closed (reused) descriptor
  bool fd_open_ = true;
  std::atomic<bool> cancelled_{false};
  bool close_when_idle_ = false;  // I/O thread only
  bool waiting_ = false;          // I/O thread only: a read wait of WaitReadable is pending
  std::unique_ptr<SessionHandler> handler_;
  std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> tls_;
  // Received bytes not yet served: [begin_, size); no LF in [begin_, scanned_).
  std::string input_;
  size_t begin_ = 0;
  size_t scanned_ = 0;
  bool eof_ = false;
  bool line_too_long_ = false;
  asio::steady_timer linger_timer_;  // also bounds the TLS handshake, which comes before
};

}  // namespace transport::detail
