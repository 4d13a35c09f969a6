// Inputs that reach a known, reported fault: the fuzz targets pass them by, so that fuzzing goes
// on past it. Remove each once its fault is fixed.
#pragma once

#include <cctype>
#include <cstdlib>
#include <string_view>

namespace fuzz_known {

// rapidjson 1.1.0's full-precision mode (the transport's) misreads a zero written with an exponent
// or with many digits ("0E77" as 1.26e263, "0.000000000000000000000000" as -2.2e-193) and numbers
// near or beyond the ends of the double range ("9e308", "0.000001e-320"), with undefined
// behaviour on the way. Reported with the skipped
// test BadInput.NumbersOfEveryValidFormReachTheServerUnchanged.
inline bool MisreadNumber(std::string_view token) {
  size_t e = token.find_first_of("eE");
  std::string_view mantissa = token.substr(0, e);
  size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) {
    // A zero is misread with an exponent, or written with many digits ("0.000…0", 24 places).
    size_t digits = 0;
    for (char c : mantissa) digits += std::isdigit(static_cast<unsigned char>(c)) ? 1 : 0;
    return e != std::string_view::npos || digits > 17;
  }
  if (e == std::string_view::npos) return false;
  // The decimal exponent of the first significant digit.
  size_t point = mantissa.find('.');
  if (point == std::string_view::npos) point = mantissa.size();
  long magnitude = static_cast<long>(point) - static_cast<long>(first) - (first > point ? 0 : 1);
  std::string_view exp = token.substr(e + 1);
  long x = 0;
  bool negative = !exp.empty() && exp[0] == '-';
  for (char c : exp) {
    if (c >= '0' && c <= '9') x = x < 100000 ? x * 10 + (c - '0') : x;
  }
  magnitude += negative ? -x : x;
  return magnitude > 300 || magnitude < -300;
}

// Whether any number of a JSON text (outside its strings) is one of those.
inline bool HasMisreadNumber(std::string_view text) {
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c != '-' && !std::isdigit(static_cast<unsigned char>(c))) continue;
    size_t end = i;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) ||
                                 text[end] == '+' || text[end] == '-' || text[end] == '.' ||
                                 text[end] == 'e' || text[end] == 'E'))
      ++end;
    if (MisreadNumber(text.substr(i, end - i))) return true;
    i = end - 1;
  }
  return false;
}

}  // namespace fuzz_known
