/*
 * Converts between the server's UTF-8 and the database's WIN1252 through two tables built once, on
 * first use, from iconv: one from byte to UTF-8 text, one from code point back to byte. Each
 * conversion first copies the leading ASCII run unchanged and touches the tables only when a
 * non-ASCII byte or sequence appears, so pure-ASCII text never builds them. The UTF-8 to WIN1252
 * direction throws fb::Error on invalid UTF-8 or on a character with no WIN1252 byte, and
 * CheckWin1252 walks the same path without producing output.
 */
#include "platform/firebird/Win1252.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/firebird/Error.h"
#include "platform/text/Utf8.h"

namespace fb {
namespace {

// The code page is fixed, so glibc's iconv is asked once for every byte and the answers kept in
// two tables; conversions on the hot path are then table look-ups.
struct Tables {
  std::array<std::string, 256> to_utf8;
  std::unordered_map<char32_t, unsigned char> from_unicode;
};

// Decodes one complete sequence from its length alone, without validation; it is fed only the
// table's own entries.
char32_t DecodeUtf8(const std::string& s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.size() == 1) return b(0);
  if (s.size() == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (s.size() == 3) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

const Tables& GetTables() {
  // A function-local static is initialised once even when the first calls are concurrent, so the
  // tables need no lock of their own.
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
        // Byte 0x81, for example, becomes C2 81, the UTF-8 form of U+0081.
        t.to_utf8[i] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
      }
      // Keyed by each byte's decoded code point, so that a code point found here leads back to a
      // single byte.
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

// The WIN1252 byte of the UTF-8 sequence at utf8[i] (not ASCII), and its length.
std::pair<unsigned char, size_t> NextNonAscii(const Tables& t, std::string_view utf8, size_t i) {
  text::CodePoint cp = text::DecodeAt(utf8, i);
  if (cp.length == 0) throw Error("Text is not valid UTF-8");
  auto it = t.from_unicode.find(cp.value);
  if (it == t.from_unicode.end())
    throw Error("Character " + Describe(cp.value) + " (\"" +
                std::string(utf8.substr(i, cp.length)) +
                "\") cannot be represented in the database's character set WIN1252");
  return {it->second, cp.length};
}

}  // namespace

void AssignUtf8AsWin1252(std::string_view utf8, std::string& out) {
  size_t i = text::AsciiUntil(utf8, 0);
  out.assign(utf8.substr(0, i));
  if (i == utf8.size()) return;
  const Tables& t = GetTables();
  // A non-ASCII UTF-8 character takes at least two bytes and becomes one byte, so the output never
  // grows past the input.
  out.reserve(utf8.size());
  while (i < utf8.size()) {
    auto [byte, len] = NextNonAscii(t, utf8, i);
    out.push_back(static_cast<char>(byte));
    i += len;
    size_t ascii = text::AsciiUntil(utf8, i);
    out.append(utf8.data() + i, ascii - i);
    i = ascii;
  }
}

std::string Utf8ToWin1252(std::string_view utf8) {
  std::string out;
  AssignUtf8AsWin1252(utf8, out);
  return out;
}

void CheckWin1252(std::string_view utf8) {
  size_t i = text::AsciiUntil(utf8, 0);
  if (i == utf8.size()) return;
  const Tables& t = GetTables();
  while (i < utf8.size()) {
    // Only the length is kept; the look-up still throws for a character that cannot be
    // represented.
    i += NextNonAscii(t, utf8, i).second;
    i = text::AsciiUntil(utf8, i);
  }
}

void AppendWin1252AsUtf8(std::string_view win1252, std::string& out) {
  size_t i = text::AsciiUntil(win1252, 0);
  out.append(win1252.data(), i);
  if (i == win1252.size()) return;
  const Tables& t = GetTables();
  while (i < win1252.size()) {
    // Every byte from 128 to 255 has a table entry, so no input byte can fail here.
    out += t.to_utf8[static_cast<unsigned char>(win1252[i])];
    size_t ascii = text::AsciiUntil(win1252, i + 1);
    out.append(win1252.data() + i + 1, ascii - i - 1);
    i = ascii;
  }
}

std::string Win1252ToUtf8(std::string_view win1252) {
  std::string out;
  // An estimate of the growth: each non-ASCII byte widens to two or three UTF-8 bytes.
  out.reserve(win1252.size() + win1252.size() / 8);
  AppendWin1252AsUtf8(win1252, out);
  return out;
}

}  // namespace fb
