// One ICMP echo over IPv4, as a reachability probe: a 32-byte payload of zeros, sequence number
// 0, an identifier of our own, and a bounded wait for the matching reply.
#pragma once

#include <chrono>
#include <string>

namespace icmp {

enum class SocketKind {
  Datagram,  // unprivileged ICMP socket; the system may refuse it (net.ipv4.ping_group_range)
  Raw,       // needs CAP_NET_RAW; sees every ICMP message of the host, so replies are matched
};

constexpr std::chrono::milliseconds kDefaultTimeout{500};

// Sends one echo request to `host` (a name or a dotted address, resolved as IPv4) and returns
// the source address of the matching echo reply as dotted text, or "" when none came within
// `timeout` or an error reply (unreachable, time exceeded, parameter problem) came instead.
// Tries a datagram socket and falls back to a raw one when that is refused. Throws
// std::runtime_error when the host cannot be resolved, no ICMP socket can be opened or the
// request cannot be sent. Thread-safe: every call has its own socket and identifier.
std::string Echo(const std::string& host, std::chrono::milliseconds timeout = kDefaultTimeout);

// The same over one kind of socket only, without fallback.
std::string Echo(const std::string& host, std::chrono::milliseconds timeout, SocketKind kind);

}  // namespace icmp
