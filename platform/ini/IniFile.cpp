#include "platform/ini/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "platform/text/Case.h"

namespace ini {
namespace {

// The profile functions hand back at most this many characters (a 2048-character buffer).
constexpr size_t kMaxValueChars = 2047;

bool ReadWholeFile(const std::string& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// Lines without their line ends; a UTF-8 byte-order mark is not part of the first line. `ends`,
// when given, gets each line's own end as it stands ("\r\n", "\n"; the last line's may lack the
// LF).
std::vector<std::string_view> SplitLines(std::string_view text,
                                         std::vector<std::string_view>* ends = nullptr) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (ends)
      ends->push_back(text.substr(line.size(), nl == std::string_view::npos
                                                   ? std::string_view::npos
                                                   : nl + 1 - line.size()));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// A line and its end, such that it reads back as it is: a reader takes one CR off before the LF.
std::string Terminated(std::string_view line, std::string_view eol) {
  std::string out(line);
  out += line.ends_with('\r') ? "\r\n" : eol;
  return out;
}

// The section name of a "[name]" line; false for any other line.
bool SectionName(std::string_view line, std::string_view& name) {
  line = Trim(line);
  if (!line.starts_with('[')) return false;
  line.remove_prefix(1);
  size_t close = line.find(']');
  name = Trim(line.substr(0, close));
  return true;
}

// The key and raw value of a "key=value" line; false for blanks, comments and other lines.
bool KeyLine(std::string_view line, std::string_view& key, std::string_view& value) {
  std::string_view t = Trim(line);
  if (t.empty() || t.front() == ';') return false;
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return false;
  key = Trim(t.substr(0, eq));
  value = t.substr(eq + 1);
  return true;
}

// Cuts after `max` UTF-8 characters, never inside one.
std::string_view CutChars(std::string_view s, size_t max) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (chars == max) return s.substr(0, i);
    ++chars;
  }
  return s;
}

// The section's line range: [first line after the header, end); false when there is none.
bool FindSection(const std::vector<std::string_view>& lines, std::string_view section,
                 size_t& begin, size_t& end) {
  std::string_view name;
  size_t i = 0;
  for (; i < lines.size(); ++i)
    if (SectionName(lines[i], name) && text::EqualsNoCase(name, section)) break;
  if (i == lines.size()) return false;
  begin = i + 1;
  for (end = begin; end < lines.size(); ++end)
    if (SectionName(lines[end], name)) break;
  return true;
}

}  // namespace

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view def) const {
  std::string text;
  if (!ReadWholeFile(path_, text)) return std::string(def);
  std::vector<std::string_view> lines = SplitLines(text);
  size_t begin, end;
  if (!FindSection(lines, section, begin, end)) return std::string(def);
  for (size_t i = begin; i < end; ++i) {
    std::string_view k, v;
    if (!KeyLine(lines[i], k, v) || !text::EqualsNoCase(k, key)) continue;
    v = Trim(v);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(CutChars(v, kMaxValueChars));
  }
  return std::string(def);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  const std::runtime_error refused("Unable to write to " + path_);

  // Write through a symbolic link to the file it names, so the link stays a link.
  std::string target = path_;
  if (char* real = realpath(path_.c_str(), nullptr)) {
    target = real;
    free(real);
  }

  std::string text;
  struct stat st {};
  bool exists = stat(target.c_str(), &st) == 0;
  if (exists) {
    // The file itself must accept a write, as it would for an in-place rewrite.
    int probe = open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) throw refused;
    close(probe);
    if (!ReadWholeFile(target, text)) throw refused;
  }
  const bool bom = std::string_view(text).starts_with("\xEF\xBB\xBF");
  const char* eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";

  // Lines other than the one written keep their own ends: a stray CR before a line end must not
  // become part of a CR LF, which would change what the line says.
  std::vector<std::string_view> ends;
  std::vector<std::string_view> lines = SplitLines(text, &ends);
  std::string pair = std::string(key) + "=" + std::string(value);
  std::vector<std::string> out;
  out.reserve(lines.size() + 3);
  for (size_t i = 0; i < lines.size(); ++i) {
    out.push_back(ends[i].ends_with('\n') ? std::string(lines[i]) += ends[i]
                                          : Terminated(lines[i], eol));
  }
  const std::string line_of_pair = Terminated(pair, eol);
  size_t begin, end;
  if (FindSection(lines, section, begin, end)) {
    size_t at = end;
    for (size_t i = begin; i < end; ++i) {
      std::string_view k, v;
      if (KeyLine(lines[i], k, v) && text::EqualsNoCase(k, key)) {
        at = i;
        break;
      }
    }
    if (at < end) {
      out[at] = line_of_pair;
    } else {
      // A new key goes after the section's last non-blank line.
      size_t last = end;
      while (last > begin && Trim(lines[last - 1]).empty()) --last;
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(last), line_of_pair);
    }
  } else {
    if (!lines.empty() && !Trim(lines.back()).empty()) out.emplace_back(eol);
    out.push_back(Terminated("[" + std::string(section) + "]", eol));
    out.push_back(line_of_pair);
  }

  std::string data = bom ? "\xEF\xBB\xBF" : "";
  for (const std::string& line : out) data += line;

  // A fresh file put in place by rename: readers see the old file or the new one, never half.
  std::string temp = target + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) throw refused;
  if (exists) {
    fchmod(fd, st.st_mode & 07777);
    // Keeping the old owner is best effort: the content matters more.
    if (fchown(fd, st.st_uid, st.st_gid) != 0) errno = 0;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  size_t done = 0;
  bool ok = true;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (!ok || rename(temp.c_str(), target.c_str()) != 0) {
    unlink(temp.c_str());
    throw refused;
  }
}

}  // namespace ini
