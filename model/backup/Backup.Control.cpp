/*
 * Serves and sends backup requests over a local stream socket. Start refuses when a live server
 * already answers, replaces a stale socket file, binds it owner-only and runs Loop on its own
 * thread; Loop accepts one client at a time and hands it to Serve, which reads one line, asks the
 * scheduler through RunNow and writes one JSON line. Stop sets stopping_ and signals an eventfd
 * that both Loop and Serve poll. RequestBackup is the client side: it writes "BACKUP\n", reads
 * until the server closes and prints the result.
 */
#include "model/backup/Backup.Control.h"

#include <fmt/format.h>
#include <poll.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include "platform/process/ExecutableDir.h"

namespace backup {

namespace {

// Each poll waits this long afresh, so a client that keeps sending a byte at a time is not cut off
// by the total.
constexpr int kRequestTimeoutMs = 5000;
// The loop stops once 64 bytes are held; since one recv can add up to 64 more, a request can reach
// 127 bytes before its first line is taken.
constexpr size_t kMaxRequest = 64;

sockaddr_un Address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    throw std::runtime_error("Socket path too long: " + path);
  // Copies the terminating NUL too, which is why the path must be strictly shorter than sun_path.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Reads errno when called, so it must come before any call that could change it; the listen error
// message is built before close for this reason.
std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Local time to the second with no offset, 19 characters, well inside the 32-byte buffer.
std::string LocalIso(BackupScheduler::Clock::time_point when) {
  time_t t = BackupScheduler::Clock::to_time_t(when);
  tm local{};
  localtime_r(&t, &local);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL turns a peer that has gone into an error return instead of SIGPIPE; any error
    // other than EINTR ends the write silently.
    ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string ErrorJson(const std::string& message) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("Error");
  w.String(message.c_str(), static_cast<rapidjson::SizeType>(message.size()));
  w.EndObject();
  return buffer.GetString();
}

}  // namespace

std::string RunningJson(BackupScheduler::Clock::time_point started) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("Running");
  w.String(LocalIso(started).c_str());
  w.EndObject();
  return buffer.GetString();
}

std::string ControlSocketPath() { return process::ExecutableDir() + "ServidorOrvalis.sock"; }

std::string ResultJson(const BackupResult& result) {
  // A failed result becomes {"Error": cause}, so "Verified" is written as true only for results
  // marked ok.
  if (!result.ok) return ErrorJson(result.error);
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("File");
  w.String(result.file.c_str(), static_cast<rapidjson::SizeType>(result.file.size()));
  w.Key("Bytes");
  w.Uint64(result.bytes);
  w.Key("Seconds");
  w.Double(result.seconds);
  w.Key("Verified");
  w.Bool(true);
  w.Key("Tables");
  w.StartObject();
  for (const auto& [name, rows] : result.tables) {
    w.Key(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
    w.Int64(rows);
  }
  w.EndObject();
  w.EndObject();
  return buffer.GetString();
}

ControlSocket::~ControlSocket() { Stop(); }

void ControlSocket::Start(const std::string& path) {
  // A second Start while the thread runs does nothing.
  if (thread_.joinable()) return;
  sockaddr_un address = Address(path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(SystemError("socket"));
  // A file left by a process that died is replaced; a live server's is not.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    close(fd);
    throw std::runtime_error("Another server answers on " + path);
  }
  close(fd);
  unlink(path.c_str());
  fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A mask of 077 while binding leaves the socket file with no group or other permissions; the old
  // mask is restored right after.
  mode_t old_mask = umask(077);
  int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  umask(old_mask);
  if (bound != 0 || listen(fd, 4) != 0) {
    std::string message = SystemError("Unable to listen on " + path);
    close(fd);
    throw std::runtime_error(message);
  }
  // The eventfd is never read, so once Stop writes to it every later poll on it sees it readable,
  // in Loop and in Serve alike.
  stop_event_ = eventfd(0, EFD_CLOEXEC);
  if (stop_event_ < 0) {
    close(fd);
    unlink(path.c_str());
    throw std::runtime_error(SystemError("eventfd"));
  }
  listener_ = fd;
  path_ = path;
  stopping_ = false;
  thread_ = std::thread([this] { Loop(); });
}

void ControlSocket::Stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(stop_event_, &one, sizeof one);
  // Joins before closing the descriptors, so the thread never polls a closed or reused one.
  thread_.join();
  close(listener_);
  close(stop_event_);
  listener_ = stop_event_ = -1;
  unlink(path_.c_str());
}

void ControlSocket::Loop() {
  while (!stopping_) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_event_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A stop wins over a client waiting in the same poll, which is then never accepted.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Serving on this thread means a client waiting for a long backup holds off every other
    // client.
    Serve(client);
    close(client);
  }
}

void ControlSocket::Serve(int client) {
  // The request is one short line; a client that does not send it in time is dropped.
  std::string request;
  char buffer[kMaxRequest];
  while (request.find('\n') == std::string::npos && request.size() < kMaxRequest) {
    pollfd fds[2] = {{client, POLLIN, 0}, {stop_event_, POLLIN, 0}};
    // A timeout, a poll error or a stop returns without a reply; Loop then closes the connection.
    if (poll(fds, 2, kRequestTimeoutMs) <= 0 || fds[1].revents) return;
    ssize_t n = recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<size_t>(n));
  }
  // Text after the first line is dropped, and a CR before the LF is stripped, so "BACKUP\r\n" is
  // accepted too.
  request = request.substr(0, request.find('\n'));
  if (!request.empty() && request.back() == '\r') request.pop_back();
  if (request != "BACKUP") {
    WriteAll(client, ErrorJson("unknown request") + "\n");
    return;
  }
  auto answer = scheduler_.RunNow();
  if (auto* started = std::get_if<BackupScheduler::Clock::time_point>(&answer)) {
    WriteAll(client, RunningJson(*started) + "\n");
    return;
  }
  // The time point, the only other alternative, was handled just above.
  auto future = std::get<std::shared_future<BackupResult>>(answer);
  // Waits for the backup, but never past a stop of the server.
  while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    // Returning without a reply lets Stop's join finish within about 200 ms even while the backup
    // goes on.
    if (stopping_) return;
  }
  WriteAll(client, ResultJson(future.get()) + "\n");
}

int RequestBackup(const std::string& path, std::ostream& out, std::ostream& err) {
  sockaddr_un address = Address(path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    err << "Erro: " << SystemError("the server does not answer on " + path) << std::endl;
    if (fd >= 0) close(fd);
    return 1;
  }
  WriteAll(fd, "BACKUP\n");
  std::string answer;
  char buffer[4096];
  // Reads until the server closes the connection, which it does after its one line.
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  rapidjson::Document doc;
  // rapidjson allows the trailing LF as whitespace; an empty answer, as after a timeout or a stop,
  // fails here and is reported as no answer.
  doc.Parse(answer.c_str(), answer.size());
  if (doc.HasParseError() || !doc.IsObject()) {
    err << "Erro: the server ended without an answer" << std::endl;
    return 1;
  }
  if (doc.HasMember("Running") && doc["Running"].IsString()) {
    err << "Erro: a backup is already running since " << doc["Running"].GetString() << std::endl;
    return 1;
  }
  if (doc.HasMember("Error") && doc["Error"].IsString()) {
    err << "Erro: " << doc["Error"].GetString() << std::endl;
    return 1;
  }
  const rapidjson::Document& answer_doc = doc;
  auto field = [&](const char* name) {
    auto it = answer_doc.FindMember(name);
    return it == answer_doc.MemberEnd() ? nullptr : &it->value;
  };
  const auto *file = field("File"), *bytes = field("Bytes"), *seconds = field("Seconds"),
             *tables = field("Tables");
  // "Verified" is not checked; "Bytes" must fit an unsigned 64-bit integer.
  if (!file || !file->IsString() || !bytes || !bytes->IsUint64() || !seconds ||
      !seconds->IsNumber() || !tables || !tables->IsObject()) {
    err << "Erro: the server's answer is not understood: " << answer << std::endl;
    return 1;
  }
  // For example, Bytes 1048576 and Seconds 3.27 print as "1048576 bytes, 3.3 s, verified" under
  // the file name.
  out << fmt::format("{}\n{} bytes, {:.1f} s, verified\n", file->GetString(), bytes->GetUint64(),
                     seconds->GetDouble());
  for (auto it = tables->MemberBegin(); it != tables->MemberEnd(); ++it)
    out << fmt::format("{} {}\n", it->name.GetString(),
                       it->value.IsInt64() ? it->value.GetInt64() : -1);
  return 0;
}

}  // namespace backup
