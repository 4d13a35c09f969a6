/*
 * Runs the TCP listener of the JSON-RPC server. Start builds a Run (I/O context, worker pool,
 * acceptor, read buffer and the context shared by its connections), binds the port and starts one
 * I/O thread. On that thread Accept keeps one accept pending and registers each new Connection in
 * a map. A connection reports its end through Closed, which erases it and wakes Stop once the map
 * is empty. Stop and Drain post their listener shutdown onto the I/O thread and wait for it, while
 * the control mutex keeps Start, Stop, Drain and ThreadCount from overlapping.
 */
#include "platform/transport/RpcServer.h"

#include <malloc.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include <utility>  // Boost 1.74 uses std::exchange without including it

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include "platform/transport/Connection.h"
#include "platform/transport/Tls.h"
#include "platform/transport/WorkerPool.h"

namespace transport {
namespace {

using asio::ip::tcp;

// A vanished client is noticed after about 60 + 5 * 10 seconds of silence.
constexpr int kKeepIdle = 60;
constexpr int kKeepInterval = 10;
constexpr int kKeepCount = 5;

// Opens, configures, binds and listens in that order and stops at the first error; on failure the
// acceptor is closed, so the next attempt can open it again with the other protocol, and ec keeps
// the error for the caller.
bool TryListen(tcp::acceptor& acceptor, const tcp& protocol, uint16_t port,
               boost::system::error_code& ec) {
  acceptor.open(protocol, ec);
  // Clearing v6_only lets this one IPv6 socket also accept IPv4 clients as mapped addresses.
  if (!ec && protocol == tcp::v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
  // Lets a restarted server bind the port while connections of its previous run are still in
  // TIME_WAIT.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(tcp::endpoint(protocol, port), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return false;
  }
  return true;
}

void Listen(tcp::acceptor& acceptor, uint16_t port) {
  boost::system::error_code ec;
  if (TryListen(acceptor, tcp::v6(), port, ec)) return;
  // Only a missing IPv6 is a reason to go on with IPv4 alone.
  if (ec != asio::error::address_in_use && ec != asio::error::access_denied &&
      TryListen(acceptor, tcp::v4(), port, ec)) {
    return;
  }
  // ec holds the last attempt's error: the IPv6 one when the IPv4 try was skipped, otherwise
  // IPv4's.
  throw std::runtime_error("cannot listen on port " + std::to_string(port) + ": " + ec.message());
}

void SetSocketOptions(tcp::socket& socket) {
  boost::system::error_code ec;
  // Errors are ignored here and below: a socket that refuses an option still serves, only without
  // that setting.
  socket.set_option(asio::socket_base::keep_alive(true), ec);
  socket.set_option(tcp::no_delay(true), ec);
  // The keepalive timing has no asio option, so it is set on the native descriptor.
  int fd = socket.native_handle();
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdle, sizeof kKeepIdle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepInterval, sizeof kKeepInterval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
}

}  // namespace

struct RpcServer::Impl {
  // What one run (Start to Stop) owns.
  struct Run {
    // Members are built in declaration order, so io exists before the acceptor, timer and work
    // guard use it; the context keeps references to the pool, read buffer and Impl's options,
    // factory and TLS context, so a Run must outlive its connections.
    Run(Impl& impl)
        : pool(impl.options.kept_threads, impl.options.idle_thread_timeout),
          acceptor(io),
          retry_timer(io),
          work(io.get_executor()),
          read_buffer(64u << 10),
          context{io,
                  pool,
                  impl.options,
                  impl.factory,
                  read_buffer,
                  [&impl](detail::Connection& c) { impl.Closed(c); },
                  impl.tls ? &*impl.tls : nullptr} {}

    // A concurrency hint of one, matching the single thread that runs it.
    asio::io_context io{1};
    detail::WorkerPool pool;
    tcp::acceptor acceptor;
    asio::steady_timer retry_timer;
    // Keeps io.run from returning while nothing is pending; Stop resets it before stopping the
    // context.
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::vector<char> read_buffer;
    detail::ConnectionContext context;
    std::thread thread;
  };

  // A certificate without a key, or a key without one, is refused; with neither, tls stays empty
  // and connections are plain TCP.
  Impl(ServerOptions o, HandlerFactory f) : options(std::move(o)), factory(std::move(f)) {
    if (options.certificate.empty() != options.private_key.empty())
      throw std::runtime_error("TLS needs both a certificate and a private key");
    if (options.Tls()) tls.emplace(ServerTlsContext(options.certificate, options.private_key));
  }

  void Accept();
  void Closed(detail::Connection& connection);

  const ServerOptions options;
  const HandlerFactory factory;
  std::optional<asio::ssl::context> tls;

  std::mutex control;  // Start and Stop, one at a time
  std::unique_ptr<Run> run;
  std::atomic<bool> active{false};
  std::atomic<uint16_t> port{0};

  mutable std::mutex connections_mutex;
  std::condition_variable connections_gone;
  // Owns each connection until Closed erases it; the raw pointer key lets Closed find it from a
  // reference.
  std::unordered_map<detail::Connection*, std::shared_ptr<detail::Connection>> connections;
  // Set by Stop, so an accept that completes late drops its connection instead of adding to a map
  // being emptied.
  bool closing = false;
};

void RpcServer::Impl::Accept() {
  run->acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
    // Closing the acceptor in Stop or Drain aborts the pending accept; the is_open check catches a
    // completion that raced that close.
    if (ec == asio::error::operation_aborted || !run->acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors, for example: try again shortly rather than spin.
      run->retry_timer.expires_after(std::chrono::milliseconds(100));
      // A cancelled wait does not re-arm, so no accept starts after Stop or Drain cancel the
      // timer.
      run->retry_timer.async_wait([this](const boost::system::error_code& e) {
        if (!e) Accept();
      });
      return;
    }
    SetSocketOptions(socket);
    auto connection = std::make_shared<detail::Connection>(run->context, std::move(socket));
    {
      std::lock_guard lock(connections_mutex);
      if (closing) return;  // the socket closes with the connection object
      connections.emplace(connection.get(), connection);
    }
    // Begun only once registered and outside the lock, since Closed takes connections_mutex to
    // erase it.
    connection->Begin();
    Accept();
  });
}

void RpcServer::Impl::Closed(detail::Connection& connection) {
  bool last = false;
  {
    std::lock_guard lock(connections_mutex);
    connections.erase(&connection);
    last = connections.empty();
    if (last) connections_gone.notify_all();
  }
  // When the last session has gone, give back what a burst of sessions left in the allocator's
  // free lists, so that a quiet server's memory returns to its quiet size.
  if (last) malloc_trim(0);
}

RpcServer::RpcServer(ServerOptions options, HandlerFactory factory)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(factory))) {}

RpcServer::~RpcServer() { Stop(); }

void RpcServer::Start() {
  std::lock_guard control(impl_->control);
  if (impl_->run) return;
  auto run = std::make_unique<Impl::Run>(*impl_);
  // Listen may throw while run is still local; it is then destroyed and the server stays stopped.
  Listen(run->acceptor, impl_->options.port);
  impl_->port = run->acceptor.local_endpoint().port();
  {
    std::lock_guard lock(impl_->connections_mutex);
    // Cleared so that a Start after Stop accepts again.
    impl_->closing = false;
  }
  impl_->run = std::move(run);
  impl_->Accept();
  impl_->run->thread = std::thread([io = &impl_->run->io] {
    // An exception thrown by a handler ends io.run; it is printed and run resumes, so the loop
    // returns only when io is stopped.
    for (;;) {
      try {
        io->run();
        return;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "transport: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "transport: unknown exception\n");
      }
    }
  });
  impl_->active = true;
}

void RpcServer::Stop() {
  std::lock_guard control(impl_->control);
  if (!impl_->run) return;
  Impl::Run& run = *impl_->run;

  std::promise<void> listener_closed;
  // The acceptor and timer are used on the I/O thread, so they are closed there; the wait makes
  // sure the listener is shut before connections are cancelled.
  asio::post(run.io, [&] {
    boost::system::error_code ec;
    run.acceptor.close(ec);
    run.retry_timer.cancel();
    listener_closed.set_value();
  });
  listener_closed.get_future().wait();

  {
    std::unique_lock lock(impl_->connections_mutex);
    impl_->closing = true;
    for (auto& [ptr, connection] : impl_->connections) connection->Cancel();
    // Releases the lock while waiting, so each connection's Closed can erase it.
    impl_->connections_gone.wait(lock, [this] { return impl_->connections.empty(); });
  }

  // Only once no connection remains: let io.run return, join its thread, then the workers.
  run.work.reset();
  run.io.stop();
  run.thread.join();
  run.pool.Join();
  impl_->run.reset();
  impl_->port = 0;
  impl_->active = false;
}

void RpcServer::Drain() {
  std::lock_guard control(impl_->control);
  if (!impl_->run) return;
  Impl::Run& run = *impl_->run;
  std::promise<void> done;
  // On the I/O thread, where connections read and wait: none can slip between the two steps.
  asio::post(run.io, [&] {
    boost::system::error_code ec;
    run.acceptor.close(ec);
    run.retry_timer.cancel();
    std::vector<std::shared_ptr<detail::Connection>> open;
    {
      std::lock_guard lock(impl_->connections_mutex);
      // Shared pointers are copied so that CloseWhenIdle runs without connections_mutex, which
      // Closed also takes, and each connection stays alive during the call.
      for (auto& [ptr, connection] : impl_->connections) open.push_back(connection);
    }
    for (auto& c : open) c->CloseWhenIdle();
    done.set_value();
  });
  // Returns once every connection has been told; it does not wait for them to close.
  done.get_future().wait();
}

bool RpcServer::Active() const { return impl_->active; }

uint16_t RpcServer::Port() const { return impl_->port; }

size_t RpcServer::SessionCount() const {
  std::lock_guard lock(impl_->connections_mutex);
  return impl_->connections.size();
}

size_t RpcServer::ThreadCount() const {
  std::lock_guard control(impl_->control);
  // Holds control so that run cannot be reset by Stop while the pool is read.
  return impl_->run ? impl_->run->pool.ThreadCount() : 0;
}

}  // namespace transport
