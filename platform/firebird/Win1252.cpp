#include "platform/firebird/Win1252.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "platform/firebird/Error.h"

namespace fb {
namespace {

// The code page is fixed, so glibc's iconv is asked once for every byte and the answers kept in
// two tables; conversions on the hot path are then table look-ups.
struct Tables {
  std::array<std::string, 256> to_utf8;
  std::unordered_map<char32_t, unsigned char> from_unicode;
};

char32_t DecodeUtf8(const std::string& s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.size() == 1) return b(0);
  if (s.size() == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (s.size() == 3) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

const Tables& GetTables() {
  static const Tables tables = [] {
    Tables t;
    iconv_t cd = iconv_open("UTF-8", "WINDOWS-1252");
    for (int i = 0; i < 256; ++i) {
      char in = static_cast<char>(i);
      char out[8];
      char* inp = &in;
      char* outp = out;
      size_t inleft = 1, outleft = sizeof out;
      if (cd != reinterpret_cast<iconv_t>(-1) &&
          iconv(cd, &inp, &inleft, &outp, &outleft) != static_cast<size_t>(-1)) {
        t.to_utf8[i].assign(out, static_cast<size_t>(outp - out));
      } else {
        // The five bytes WIN1252 leaves undefined map to the C1 controls, as the database does.
        char32_t cp = static_cast<char32_t>(i);
        t.to_utf8[i] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
      }
      t.from_unicode.emplace(DecodeUtf8(t.to_utf8[i]), static_cast<unsigned char>(i));
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    return t;
  }();
  return tables;
}

std::string Describe(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

}  // namespace

std::string Utf8ToWin1252(std::string_view utf8) {
  const Tables& t = GetTables();
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  const size_t n = utf8.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (c >= 0xF5) len = 0;
    if (len == 0 || i + len > n) throw Error("Text is not valid UTF-8");
    char32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(utf8[i + k]);
      if ((cc & 0xC0) != 0x80) throw Error("Text is not valid UTF-8");
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      throw Error("Text is not valid UTF-8");
    auto it = t.from_unicode.find(cp);
    if (it == t.from_unicode.end())
      throw Error("Character " + Describe(cp) + " (\"" + std::string(utf8.substr(i, len)) +
                  "\") cannot be represented in the database's character set WIN1252");
    out.push_back(static_cast<char>(it->second));
    i += len;
  }
  return out;
}

void AppendWin1252AsUtf8(std::string_view win1252, std::string& out) {
  const Tables& t = GetTables();
  for (char ch : win1252) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80)
      out.push_back(ch);
    else
      out += t.to_utf8[c];
  }
}

std::string Win1252ToUtf8(std::string_view win1252) {
  std::string out;
  out.reserve(win1252.size() + win1252.size() / 8);
  AppendWin1252AsUtf8(win1252, out);
  return out;
}

}  // namespace fb
