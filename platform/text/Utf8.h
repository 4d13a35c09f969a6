// UTF-8 scanning shared by the transport, the client and the database's charset boundary.
// Header-only: it has no state and is on every hot path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace text {

// Where the first byte at or after `from` that is not ASCII stands (the size when none does).
// Eight bytes at a time: almost every text the laboratory sends is plain ASCII.
inline size_t AsciiUntil(std::string_view s, size_t from = 0) {
  size_t i = from;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < s.size() && !(static_cast<unsigned char>(s[i]) & 0x80)) ++i;
  return i;
}

struct CodePoint {
  char32_t value = 0;
  size_t length = 0;  // 0: no valid UTF-8 sequence starts here
};

// The character whose sequence starts at s[i] (a byte that is not ASCII). Overlong forms,
// surrogates, values past U+10FFFF and cut sequences are not valid.
inline CodePoint DecodeAt(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len = c >= 0xC2 && c < 0xE0   ? 2
               : c >= 0xE0 && c < 0xF0 ? 3
               : c >= 0xF0 && c < 0xF5 ? 4
                                       : 0;
  if (len == 0 || i + len > s.size()) return {};
  char32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (cc & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return {};
  return {cp, len};
}

// Where the first byte that is not part of valid UTF-8 stands (the size when the text is valid).
inline size_t InvalidUtf8At(std::string_view s) {
  size_t i = AsciiUntil(s);
  while (i < s.size()) {
    size_t len = DecodeAt(s, i).length;
    if (len == 0) return i;
    i = AsciiUntil(s, i + len);
  }
  return s.size();
}

// The length of `s` without a character cut at its end (text received in pieces): its last
// bytes when they start a sequence that needs more than they hold.
inline size_t WithoutCutCharacter(std::string_view s) {
  for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    unsigned char c = static_cast<unsigned char>(s[s.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > back ? s.size() - back : s.size();
  }
  return s.size();
}

}  // namespace text
