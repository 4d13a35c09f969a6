#include "platform/transport/Connection.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace transport::detail {
namespace {

// The I/O thread moves to other connections after reading this much from one.
constexpr size_t kReadTurn = 1u << 20;
// A buffer whose served part grows past this is compacted.
constexpr size_t kCompactAt = 1u << 20;
// After refusing a long line the peer gets this long to read the refusal before the close.
constexpr std::chrono::seconds kLinger{2};

}  // namespace

namespace {
// "" when the socket no longer knows its peer (already reset by it).
std::string PeerAddress(const asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec) return {};
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  return address.to_string();
}
}  // namespace

Connection::Connection(ConnectionContext& context, asio::ip::tcp::socket socket)
    : context_(context),
      socket_(std::move(socket)),
      fd_(socket_.native_handle()),
      peer_(PeerAddress(socket_)),
      linger_timer_(context.io) {}

void Connection::Begin() {
  if (context_.tls) return Handshake();
  Continue();
}

// A failed or stalled handshake ends only this connection; nothing was read for a session.
void Connection::Handshake() {
  tls_ = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket&>>(socket_, *context_.tls);
  linger_timer_.expires_after(context_.options.handshake_timeout);
  linger_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (!ec) self->Shutdown(SHUT_RDWR);  // fails the handshake below
  });
  tls_->async_handshake(asio::ssl::stream_base::server,
                        [self = shared_from_this()](const boost::system::error_code& ec) {
                          self->linger_timer_.cancel();
                          if (ec) return self->End();
                          self->Continue();
                        });
}

ssize_t Connection::Receive(char* data, size_t size) {
  if (!tls_) return ::recv(fd_, data, size, MSG_DONTWAIT);
  boost::system::error_code ec;
  socket_.non_blocking(true, ec);
  // Records already received are decrypted before the socket is asked again, so a would-block
  // means that nothing is left to read anywhere.
  size_t n = tls_->read_some(asio::buffer(data, size), ec);
  if (!ec) return static_cast<ssize_t>(n);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    errno = EAGAIN;
    return -1;
  }
  // A peer that closes without TLS's close notice has still sent its lines.
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) return 0;
  errno = EIO;
  return -1;
}

void Connection::Cancel() {
  cancelled_ = true;
  Shutdown(SHUT_RDWR);  // wakes a pending read and fails a blocked write
}

void Connection::CloseWhenIdle() {
  close_when_idle_ = true;
  if (waiting_) {
    boost::system::error_code ec;
    socket_.cancel(ec);
  }
}

void Connection::Shutdown(int how) {
  std::lock_guard lock(fd_mutex_);
  if (fd_open_) ::shutdown(fd_, how);
}

void Connection::Continue() {
  size_t turn = 0;
  for (;;) {
    if (cancelled_) return End();
    std::string line;
    if (TakeLine(line)) {
      context_.pool.Submit(
          [self = shared_from_this(), line = std::move(line)]() mutable { self->Serve(line); });
      return;
    }
    if (line_too_long_) {
      context_.pool.Submit([self = shared_from_this()] { self->RefuseLongLine(); });
      return;
    }
    // After the peer's end of sending, the lines it sent before are still served.
    if (eof_) return End();
    if (turn >= kReadTurn) {
      asio::post(context_.io, [self = shared_from_this()] { self->Continue(); });
      return;
    }
    // Draining: what the client sent after its last served line is left unread, so that a
    // client sending back to back cannot hold the connection open.
    if (close_when_idle_) return End();
    auto& buffer = context_.read_buffer;
    ssize_t n = Receive(buffer.data(), buffer.size());
    if (n > 0) {
      input_.append(buffer.data(), static_cast<size_t>(n));
      turn += static_cast<size_t>(n);
    } else if (n == 0) {
      eof_ = true;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      WaitReadable();
      return;
    } else if (errno != EINTR) {
      return End();
    }
  }
}

void Connection::WaitReadable() {
  waiting_ = true;
  socket_.async_wait(asio::ip::tcp::socket::wait_read,
                     [self = shared_from_this()](const boost::system::error_code& ec) {
                       self->waiting_ = false;
                       if (ec && !(ec == asio::error::operation_aborted && self->close_when_idle_))
                         return self->End();
                       self->Continue();
                     });
}

bool Connection::TakeLine(std::string& line) {
  const size_t max_line = context_.options.max_line;
  size_t lf = input_.find('\n', scanned_);
  if (lf == std::string::npos) {
    scanned_ = input_.size();
    // Counted as it arrives: an endless line is refused once it is too long, not buffered.
    if (input_.size() - begin_ > max_line) line_too_long_ = true;
    return false;
  }
  if (lf - begin_ > max_line) {
    line_too_long_ = true;
    return false;
  }
  if (begin_ == 0 && lf + 1 == input_.size()) {
    input_.pop_back();
    line.swap(input_);
    begin_ = scanned_ = 0;
    return true;
  }
  line.assign(input_, begin_, lf - begin_);
  begin_ = scanned_ = lf + 1;
  if (begin_ == input_.size()) {
    input_.clear();
    begin_ = scanned_ = 0;
  } else if (begin_ >= kCompactAt) {
    input_.erase(0, begin_);
    scanned_ -= begin_;
    begin_ = 0;
  }
  return true;
}

SessionHandler& Connection::Handler() {
  if (!handler_) {
    handler_ = context_.factory();
    if (!handler_) throw std::runtime_error("no session handler");
    handler_->SetPeer(peer_);
  }
  return *handler_;
}

void Connection::Serve(std::string& line) {
  if (!cancelled_) {
    bool keep = ServeLine(
        line, [this]() -> SessionHandler& { return Handler(); }, *this);
    if (keep && !cancelled_) {
      asio::post(context_.io, [self = shared_from_this()] { self->Continue(); });
      return;
    }
  }
  Finish();
}

void Connection::Send(std::initializer_list<std::string_view> parts) {
  std::vector<asio::const_buffer> buffers;
  buffers.reserve(parts.size());
  for (auto part : parts) buffers.emplace_back(part.data(), part.size());
  boost::system::error_code ec;
  if (tls_) {
    // A TLS record cut by a would-block could not be resumed: this write waits instead.
    socket_.non_blocking(false, ec);
    if (!ec) asio::write(*tls_, buffers, ec);
  } else {
    asio::write(socket_, buffers, ec);
  }
  if (ec) throw SendFailed(ec.message());
}

void Connection::RefuseLongLine() {
  if (!cancelled_) {
    try {
      Send({ErrorReply("null", -32600,
                       "Invalid Request: line longer than " +
                           std::to_string(context_.options.max_line) + " bytes")});
      asio::post(context_.io, [self = shared_from_this()] { self->Linger(); });
      return;
    } catch (const SendFailed&) {
    }
  }
  Finish();
}

// Closing with unread input would reset the connection and could destroy the refusal before
// the client reads it; so stop sending, discard what still comes, and close after a while.
void Connection::Linger() {
  input_.clear();
  input_.shrink_to_fit();
  Shutdown(SHUT_WR);
  linger_timer_.expires_after(kLinger);
  linger_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (!ec) self->Shutdown(SHUT_RDWR);  // ends the discarding below
  });
  Drain();
}

void Connection::Drain() {
  size_t turn = 0;
  auto& buffer = context_.read_buffer;
  for (;;) {
    ssize_t n = cancelled_ ? 0 : ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n > 0) {
      turn += static_cast<size_t>(n);
      if (turn < kReadTurn) continue;
      asio::post(context_.io, [self = shared_from_this()] { self->Drain(); });
      return;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      socket_.async_wait(
          asio::ip::tcp::socket::wait_read,
          [self = shared_from_this()](const boost::system::error_code&) { self->Drain(); });
      return;
    }
    linger_timer_.cancel();
    return End();
  }
}

void Connection::End() {
  // A handler may do slow work when it goes (closing database connections): not on this thread.
  if (handler_) {
    context_.pool.Submit([self = shared_from_this()] { self->Finish(); });
  } else {
    Finish();
  }
}

void Connection::Finish() {
  handler_.reset();
  {
    std::lock_guard lock(fd_mutex_);
    fd_open_ = false;
    boost::system::error_code ec;
    socket_.close(ec);
  }
  context_.closed(*this);
}

}  // namespace transport::detail
