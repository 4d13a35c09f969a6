/*
 * Sends one ICMP echo request over IPv4 and waits, up to a deadline, for the reply that answers
 * it. Echo resolves the host and opens a socket, trying a datagram socket first and a raw one when
 * that is refused in the fallback form. It hands the socket to Exchange, which builds and sends
 * the packet, then polls and classifies each arriving message as our reply, an error about our
 * request, or something to skip. The only state shared between calls is the atomic identifier
 * counter, so concurrent probes get distinct identifiers.
 */
#include "platform/icmp/Echo.h"

#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

namespace icmp {
namespace {

constexpr size_t kPayload = 32;
constexpr size_t kHeader = 8;
constexpr uint16_t kSequence = 0;

// Each call takes the next identifier, and the counter wraps from 65535 back to 0.
uint16_t NextIdentifier() {
  // Start at a random point so that two processes rarely share identifiers.
  static std::atomic<uint16_t> next{static_cast<uint16_t>(std::random_device{}())};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// The Internet checksum: big-endian 16-bit words are summed, carries are folded back in, and the
// result is inverted. An odd last byte counts as a high byte with a zero low byte. Our request
// sums to 0x0800 plus the identifier; for identifier 0x1234 that is 0x1A34, which gives checksum
// 0xE5CB.
uint16_t Checksum(const unsigned char* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (size % 2) sum += static_cast<uint32_t>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

std::string SystemText(int err) { return std::strerror(err); }

sockaddr_in Resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_RAW;
  hints.ai_protocol = IPPROTO_ICMP;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || !found)
    throw std::runtime_error("ICMP echo: cannot resolve host \"" + host +
                             "\": " + gai_strerror(rc));
  sockaddr_in addr;
  std::memcpy(&addr, found->ai_addr, sizeof addr);
  freeaddrinfo(found);
  return addr;
}

class Socket {
 public:
  // May hold a negative descriptor, which the destructor leaves alone, so the result of a failed
  // open can be wrapped before it is checked.
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Returns the descriptor or a negative value, and sets err to the failing errno (or to 0 on
// success) for the caller's message.
int OpenSocket(SocketKind kind, int& err) {
  int fd = socket(AF_INET, (kind == SocketKind::Raw ? SOCK_RAW : SOCK_DGRAM) | SOCK_CLOEXEC,
                  IPPROTO_ICMP);
  err = fd < 0 ? errno : 0;
  if (fd >= 0 && kind == SocketKind::Raw) {
    // Let through only what can answer our request; the rest of the host's ICMP stays out.
    icmp_filter filter{};
    // On a raw ICMP socket a set bit blocks that message type, so the inverted mask blocks every
    // type except these four.
    filter.data = ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) |
                    (1u << ICMP_TIME_EXCEEDED) | (1u << ICMP_PARAMETERPROB));
    setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  }
  return fd;
}

std::string Dotted(const in_addr& addr) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &addr, text, sizeof text);
  return text;
}

enum class Verdict { Other, Reply, ErrorReply };

// An ICMP message as it arrives on a raw socket: after its IP header.
Verdict ClassifyRaw(const unsigned char* p, size_t n, uint16_t id, const sockaddr_in& dest) {
  if (n < sizeof(iphdr)) return Verdict::Other;
  // The header length is the low nibble in 32-bit words: 0x45 gives 20 bytes.
  size_t ihl = (p[0] & 0x0F) * 4u;
  if (n < ihl + kHeader) return Verdict::Other;
  const unsigned char* msg = p + ihl;
  size_t size = n - ihl;
  uint8_t type = msg[0];
  // A reply counts only when it carries our identifier and sequence 0 and its ICMP part is exactly
  // 40 bytes, the size we sent.
  if (type == ICMP_ECHOREPLY)
    return Get16(msg + 4) == id && Get16(msg + 6) == kSequence && size == kHeader + kPayload
               ? Verdict::Reply
               : Verdict::Other;
  if (type != ICMP_DEST_UNREACH && type != ICMP_TIME_EXCEEDED && type != ICMP_PARAMETERPROB)
    return Verdict::Other;
  // An error message quotes the IP header and the first 8 bytes of the request it is about.
  const unsigned char* quoted = msg + kHeader;
  size_t quoted_size = size - kHeader;
  if (quoted_size < sizeof(iphdr)) return Verdict::Other;
  size_t qihl = (quoted[0] & 0x0F) * 4u;
  if (quoted_size < qihl + kHeader) return Verdict::Other;
  in_addr quoted_dest;
  // Bytes 9 and 16 of the quoted IP header are its protocol and destination address, and the
  // request must have gone to our target.
  std::memcpy(&quoted_dest, quoted + 16, sizeof quoted_dest);
  const unsigned char* req = quoted + qihl;
  bool ours = quoted[9] == IPPROTO_ICMP && quoted_dest.s_addr == dest.sin_addr.s_addr &&
              req[0] == ICMP_ECHO && Get16(req + 4) == id && Get16(req + 6) == kSequence;
  return ours ? Verdict::ErrorReply : Verdict::Other;
}

// On a datagram socket the system has matched the identifier already and strips the IP header.
Verdict ClassifyDatagram(const unsigned char* p, size_t n) {
  if (n < kHeader) return Verdict::Other;
  return p[0] == ICMP_ECHOREPLY && Get16(p + 6) == kSequence && n == kHeader + kPayload
             ? Verdict::Reply
             : Verdict::Other;
}

std::string Exchange(int fd, SocketKind kind, const sockaddr_in& dest,
                     std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed before sending, so the timeout bounds the whole exchange. Each pass of
  // the wait below recomputes what is left, so stray packets never extend it.
  const auto deadline = Clock::now() + timeout;
  const uint16_t id = NextIdentifier();

  unsigned char packet[kHeader + kPayload] = {};
  packet[0] = ICMP_ECHO;
  packet[4] = static_cast<unsigned char>(id >> 8);
  packet[5] = static_cast<unsigned char>(id);
  packet[6] = static_cast<unsigned char>(kSequence >> 8);
  packet[7] = static_cast<unsigned char>(kSequence);
  // The system fills in identifier and checksum on a datagram socket; harmless to give them.
  uint16_t sum = Checksum(packet, sizeof packet);
  packet[2] = static_cast<unsigned char>(sum >> 8);
  packet[3] = static_cast<unsigned char>(sum);

  ssize_t sent;
  do {
    sent =
        sendto(fd, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&dest), sizeof dest);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0)
    throw std::runtime_error("ICMP echo: cannot send to " + Dotted(dest.sin_addr) + ": " +
                             SystemText(errno));

  unsigned char buf[1500];
  for (;;) {
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return "";
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    // Splits the remaining time for ppoll: 1,500,000,000 ns left gives 1 s and 500,000,000 ns.
    timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    pollfd pfd{fd, POLLIN, 0};
    int ready = ppoll(&pfd, 1, &wait, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    // Zero means the deadline passed with nothing to read, and any other poll failure also ends as
    // no reply.
    if (ready <= 0) return "";
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return "";  // an error the system reported for our request (unreachable and the like)
    }
    // Anything classified as Other, such as another process's traffic on a raw socket, is dropped
    // and the wait goes on.
    Verdict v = kind == SocketKind::Raw ? ClassifyRaw(buf, static_cast<size_t>(n), id, dest)
                                        : ClassifyDatagram(buf, static_cast<size_t>(n));
    if (v == Verdict::Reply) return Dotted(from.sin_addr);
    if (v == Verdict::ErrorReply) return "";
  }
}

const char* KindName(SocketKind kind) { return kind == SocketKind::Raw ? "raw" : "datagram"; }

}  // namespace

std::string Echo(const std::string& host, std::chrono::milliseconds timeout, SocketKind kind) {
  // Resolution comes first, so an unknown host throws before any socket is opened.
  sockaddr_in dest = Resolve(host);
  int err = 0;
  Socket sock(OpenSocket(kind, err));
  if (sock.fd() < 0)
    throw std::runtime_error(std::string("ICMP echo: cannot open a ") + KindName(kind) +
                             " ICMP socket: " + SystemText(err));
  return Exchange(sock.fd(), kind, dest, timeout);
}

std::string Echo(const std::string& host, std::chrono::milliseconds timeout) {
  sockaddr_in dest = Resolve(host);
  int dgram_err = 0, raw_err = 0;
  SocketKind kind = SocketKind::Datagram;
  // Both errno values are kept so that the message can say why each kind was refused.
  int fd = OpenSocket(kind, dgram_err);
  if (fd < 0) {
    kind = SocketKind::Raw;
    fd = OpenSocket(kind, raw_err);
  }
  Socket sock(fd);
  if (fd < 0)
    throw std::runtime_error("ICMP echo: cannot open an ICMP socket: datagram: " +
                             SystemText(dgram_err) + "; raw: " + SystemText(raw_err));
  return Exchange(fd, kind, dest, timeout);
}

}  // namespace icmp
