#include "tests/support/RpcClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>

namespace testing_support {

// Binding to port 0 lets the kernel pick an unused port, which getsockname reports; the socket is
// closed before returning, so another process may take the port before the caller binds it.
uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free port on 127.0.0.1");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

int ConnectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // errno is copied before close, which could overwrite it.
    std::string err = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port) + ": " + err);
  }
  return fd;
}

RpcClient::RpcClient(uint16_t port) : fd_(ConnectLoopback(port)) {}

RpcClient::~RpcClient() { Close(); }

void RpcClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// send may accept only part of the buffer, so it loops over the rest; MSG_NOSIGNAL makes a write
// to a closed peer return an error, which throws, instead of raising SIGPIPE.
void RpcClient::SendRaw(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    sent += static_cast<size_t>(n);
  }
}

// A line already buffered is returned without touching the socket. Otherwise each poll waits up to
// timeout_ms, so a reply arriving in many small pieces can take longer than timeout_ms in total.
// The newline is dropped, and an orderly close or read error yields "" even when a partial line is
// buffered.
std::string RpcClient::ReadLine(int timeout_ms) {
  for (;;) {
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) throw std::runtime_error("no reply in time");
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return {};
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

rapidjson::Document RpcClient::Call(const std::string& method, const std::string& params) {
  std::string line =
      "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(next_id_++) + ",\"method\":" + Quote(method);
  if (!params.empty()) line += ",\"params\":" + params;
  line += "}\n";
  SendRaw(line);
  std::string reply = ReadLine();
  // An empty line from the server also lands here, since ReadLine gives "" for it too.
  if (reply.empty()) throw std::runtime_error("connection closed by the server");
  rapidjson::Document doc;
  doc.Parse(reply.c_str());
  if (doc.HasParseError()) throw std::runtime_error("unreadable reply: " + reply.substr(0, 200));
  return doc;
}

rapidjson::Document RpcClient::Result(const std::string& method, const std::string& params) {
  rapidjson::Document reply = Call(method, params);
  // The error object is expected to carry an integer code and a string message.
  if (reply.HasMember("error"))
    throw RpcFailure(reply["error"]["code"].GetInt(), reply["error"]["message"].GetString());
  rapidjson::Document result;
  // The result is deep-copied into a Document with its own allocator, because the member's memory
  // belongs to reply, which is freed on return.
  result.CopyFrom(reply["result"], result.GetAllocator());
  return result;
}

std::string JsonText(const rapidjson::Value& v) {
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  v.Accept(w);
  return buf.GetString();
}

std::string Quote(const std::string& text) {
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  w.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
  return buf.GetString();
}

// A null Data gives no rows; otherwise a row [1,"A",null,true] becomes {"1","A","<null>","true"}.
std::vector<std::vector<std::string>> RowsOf(const rapidjson::Value& result) {
  std::vector<std::vector<std::string>> rows;
  const rapidjson::Value& data = result["Data"];
  if (data.IsNull()) return rows;
  for (const auto& r : data["Rows"].GetArray()) {
    std::vector<std::string> row;
    for (const auto& v : r.GetArray())
      row.push_back(v.IsNull() ? "<null>" : v.IsString() ? v.GetString() : JsonText(v));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace testing_support
