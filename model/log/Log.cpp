#include "model/log/Log.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>

#include "model/log/Log.Clock.h"
#include "model/log/Log.Params.h"
#include "platform/process/ExecutableDir.h"

namespace log_clock {
std::atomic<NowFn> Now{+[] { return std::chrono::system_clock::now(); }};
}  // namespace log_clock

namespace {

// Every log object of the process appends through this lock, so lines never mix.
std::mutex g_append;

// The short date and long time formats of the locale the program entry set up, taken once.
std::once_flag g_formats_once;
std::string g_date_format;
std::string g_time_format;

void TakeFormats() {
  std::call_once(g_formats_once, [] {
    g_date_format = nl_langinfo(D_FMT);
    g_time_format = nl_langinfo(T_FMT);
    if (g_date_format.empty()) g_date_format = "%m/%d/%y";
    if (g_time_format.empty()) g_time_format = "%H:%M:%S";
  });
}

[[noreturn]] void ThrowSystem(int err) { throw std::system_error(err, std::generic_category()); }

std::string Format(const std::string& format, const std::tm& tm) {
  char buf[256];
  size_t n = std::strftime(buf, sizeof buf, format.c_str(), &tm);
  return std::string(buf, n);
}

std::string Stamp(std::chrono::system_clock::time_point now) {
  TakeFormats();
  using namespace std::chrono;
  std::time_t secs = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&secs, &tm);
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  if (ms < 0) ms += 1000;
  std::string text = Format(g_date_format, tm);
  if (tm.tm_hour != 0 || tm.tm_min != 0 || tm.tm_sec != 0 || ms != 0) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) inside libstdc++'s
    // " " + temporary.
    text += ' ';
    text += Format(g_time_format, tm);
  }
  return text;
}

enum class FileEncoding { Utf8, Utf16LE, Utf16BE, Locale };

FileEncoding EncodingOf(int fd) {
  unsigned char head[3] = {};
  ssize_t n = pread(fd, head, sizeof head, 0);
  if (n == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) return FileEncoding::Utf8;
  if (n >= 2 && head[0] == 0xFF && head[1] == 0xFE) return FileEncoding::Utf16LE;
  if (n >= 2 && head[0] == 0xFE && head[1] == 0xFF) return FileEncoding::Utf16BE;
  return FileEncoding::Locale;
}

// Converts our UTF-8 text. A character the target cannot hold is transliterated, and failing
// that written as '?': a log line is never lost to its encoding.
std::string Convert(const std::string& utf8, const std::string& to) {
  iconv_t cd = iconv_open((to + "//TRANSLIT").c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open(to.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8;  // unknown charset: keep the bytes
  iconv_t question = iconv_open(to.c_str(), "UTF-8");

  std::string out;
  std::string chunk(4 * utf8.size() + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  while (in_left > 0) {
    char* o = chunk.data();
    size_t o_left = chunk.size();
    size_t rc = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(chunk.data(), chunk.size() - o_left);
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // Unconvertible or malformed: one '?' in the target's encoding for the whole character.
    size_t skip = 1;
    unsigned char lead = static_cast<unsigned char>(*in);
    if (lead >= 0xC0) skip = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (skip > in_left) skip = in_left;
    in += skip;
    in_left -= skip;
    char q[] = "?";
    char* qi = q;
    size_t qi_left = 1;
    char qbuf[8];
    char* qo = qbuf;
    size_t qo_left = sizeof qbuf;
    if (question != reinterpret_cast<iconv_t>(-1) &&
        iconv(question, &qi, &qi_left, &qo, &qo_left) != static_cast<size_t>(-1))
      out.append(qbuf, sizeof qbuf - qo_left);
    else
      out += '?';
  }
  char* o = chunk.data();
  size_t o_left = chunk.size();
  iconv(cd, nullptr, nullptr, &o, &o_left);  // a stateful target's closing shift
  out.append(chunk.data(), chunk.size() - o_left);
  if (question != reinterpret_cast<iconv_t>(-1)) iconv_close(question);
  iconv_close(cd);
  return out;
}

std::string Encode(const std::string& utf8, FileEncoding encoding) {
  switch (encoding) {
    case FileEncoding::Utf8:
      return utf8;
    case FileEncoding::Utf16LE:
      return Convert(utf8, "UTF-16LE");
    case FileEncoding::Utf16BE:
      return Convert(utf8, "UTF-16BE");
    case FileEncoding::Locale:
      break;
  }
  std::string codeset = nl_langinfo(CODESET);
  if (codeset == "UTF-8") return utf8;
  return Convert(utf8, codeset);
}

void WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowSystem(errno);
    done += static_cast<size_t>(n);
  }
}

}  // namespace

std::shared_ptr<iModelLog> TModelLog::New() {
  std::shared_ptr<TModelLog> log(new TModelLog());
  log->FParams = TModelLogParams::New(log);
  log->FPath = process::ExecutableDir() + "ServerLog.log";

  struct stat st {};
  if (stat(log->FPath.c_str(), &st) != 0) {
    int fd = open(log->FPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) ThrowSystem(errno);
    if (fd >= 0) close(fd);
  }
  return log;
}

std::shared_ptr<iModelLog> TModelLog::SaveLog() {
  std::lock_guard lock(g_append);
  std::string line = Stamp(log_clock::Now.load()()) + " " + FParams->MessageLog() + "\r\n";
  try {
    int fd = open(FPath.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) ThrowSystem(errno);
    try {
      WriteAll(fd, Encode(line, EncodingOf(fd)));
    } catch (...) {
      close(fd);
      throw;
    }
    if (close(fd) != 0) ThrowSystem(errno);
  } catch (const std::exception& e) {
    // The error goes to the caller; the line itself goes to standard error (the journal), so
    // that no event is lost with the file.
    std::fprintf(stderr, "ServerLog.log: %s: %s", e.what(), line.c_str());
    std::fflush(stderr);
    throw;
  }
  return shared_from_this();
}

std::shared_ptr<iModelLogParams> TModelLog::Params() { return FParams; }
