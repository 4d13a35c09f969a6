/*
 * Turns decimals, dates, times and timestamps into text and parses that text back. The Write
 * functions fill a caller's buffer of kFormattedMax bytes and return the end of what they wrote,
 * and the Format functions wrap them into strings. Each Parse function accepts one form and throws
 * fb::Error on anything else.
 */
#include "platform/firebird/Value.h"

#include "platform/firebird/ValueText.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "platform/firebird/Error.h"
#include "platform/firebird/Win1252.h"

namespace fb {

namespace {

// `n` as exactly `width` digits (0 <= n < 10^width).
char* PutDigits(char* out, int n, int width) {
  // Fills from the last digit back, so 7 at width 2 gives "07".
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  return out + width;
}

bool Within(int n, int limit) { return n >= 0 && n < limit; }

}  // namespace

char* WriteDecimal(char* out, const Decimal& d) {
  // Returns null for a scale over 64, which FormatDecimal then handles on its string path.
  if (d.scale > 64) return nullptr;
  // Through unsigned magnitude so that INT64_MIN formats too.
  bool negative = d.unscaled < 0;
  uint64_t mag =
      negative ? 0 - static_cast<uint64_t>(d.unscaled) : static_cast<uint64_t>(d.unscaled);
  // The magnitude has at most 20 digits.
  char digits[24];
  const size_t n =
      static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, mag).ptr - digits);
  char* p = out;
  if (negative) *p++ = '-';
  // With no digits after the point, the digits are written as they are.
  if (d.scale <= 0) return std::copy(digits, digits + n, p);
  const auto scale = static_cast<size_t>(d.scale);
  // Fewer digits than the scale: {-5, 3} gives "-0.005", with padding zeros after "0.".
  if (n <= scale) {
    *p++ = '0';
    *p++ = '.';
    p = std::fill_n(p, scale - n, '0');
    return std::copy(digits, digits + n, p);
  }
  // Otherwise the point goes scale digits from the end: {12345, 2} gives "123.45".
  p = std::copy(digits, digits + n - scale, p);
  *p++ = '.';
  return std::copy(digits + n - scale, digits + n, p);
}

char* WriteDate(char* out, const Date& d) {
  // A field that does not fit its digit count, such as a negative year, is printed by snprintf as
  // it stands rather than cut to width.
  if (!Within(d.year, 10000) || !Within(d.month, 100) || !Within(d.day, 100))
    return out + std::snprintf(out, kFormattedMax, "%04d-%02d-%02d", d.year, d.month, d.day);
  char* p = PutDigits(out, d.year, 4);
  *p++ = '-';
  p = PutDigits(p, d.month, 2);
  *p++ = '-';
  return PutDigits(p, d.day, 2);
}

char* WriteTime(char* out, const Time& t) {
  if (!Within(t.hour, 100) || !Within(t.minute, 100) || !Within(t.second, 100) ||
      !Within(t.fraction, 10000))
    return out + std::snprintf(out, kFormattedMax, "%02d:%02d:%02d.%04d", t.hour, t.minute,
                               t.second, t.fraction);
  char* p = PutDigits(out, t.hour, 2);
  *p++ = ':';
  p = PutDigits(p, t.minute, 2);
  *p++ = ':';
  p = PutDigits(p, t.second, 2);
  *p++ = '.';
  // The fraction always has four digits: 10:05:07 with fraction 500 gives "10:05:07.0500".
  return PutDigits(p, t.fraction, 4);
}

char* WriteTimestamp(char* out, const Timestamp& ts) {
  char* p = WriteDate(out, ts.date);
  *p++ = 'T';
  return WriteTime(p, ts.time);
}

std::string FormatDecimal(const Decimal& d) {
  char buf[kFormattedMax];
  if (char* end = WriteDecimal(buf, d)) return std::string(buf, end);
  bool negative = d.unscaled < 0;
  uint64_t mag =
      negative ? 0 - static_cast<uint64_t>(d.unscaled) : static_cast<uint64_t>(d.unscaled);
  std::string digits = std::to_string(mag);
  // Pads to one more digit than the scale so that a "0" comes before the point: {5, 70} gives "0."
  // followed by 69 zeros and then "5".
  if (digits.size() <= static_cast<size_t>(d.scale))
    digits.insert(0, static_cast<size_t>(d.scale) + 1 - digits.size(), '0');
  digits.insert(digits.size() - static_cast<size_t>(d.scale), 1, '.');
  // Characters, not one-character strings: GCC 12 at -O3 warns falsely (-Wrestrict) inside
  // libstdc++'s insertion of a literal into a string.
  return negative ? '-' + digits : digits;
}

std::string FormatDate(const Date& d) {
  char buf[kFormattedMax];
  return std::string(buf, WriteDate(buf, d));
}

std::string FormatTime(const Time& t) {
  char buf[kFormattedMax];
  return std::string(buf, WriteTime(buf, t));
}

std::string FormatTimestamp(const Timestamp& ts) {
  char buf[kFormattedMax];
  return std::string(buf, WriteTimestamp(buf, ts));
}

namespace {

[[noreturn]] void Bad(std::string_view what, std::string_view text) {
  throw Error("Invalid " + std::string(what) + " value: \"" + std::string(text) + "\"");
}

// Reads exactly n digits at pos.
bool Digits(std::string_view s, size_t& pos, size_t n, int& out) {
  // pos moves only when all n characters are digits; on failure, out may be partly written.
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += n;
  return true;
}

bool ParseDateAt(std::string_view s, size_t& pos, Date& d) {
  // Accepts exactly "YYYY-MM-DD" and then checks that it is a real calendar date.
  return Digits(s, pos, 4, d.year) && pos < s.size() && s[pos++] == '-' &&
         Digits(s, pos, 2, d.month) && pos < s.size() && s[pos++] == '-' &&
         Digits(s, pos, 2, d.day) && ValidDate(d);
}

bool ParseTimeAt(std::string_view s, size_t& pos, Time& t) {
  t = Time{};
  if (!Digits(s, pos, 2, t.hour) || pos >= s.size() || s[pos++] != ':' ||
      !Digits(s, pos, 2, t.minute))
    return false;
  // Seconds and the fraction are optional, so "08:30" reads as 08:30:00.
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    if (!Digits(s, pos, 2, t.second)) return false;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      // The first fraction digit counts 1000, so ".5" gives 5000 and ".25" gives 2500. A point
      // with no digits after it fails.
      int scale = 1000;
      size_t start = pos;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        if (pos - start >= 4) return false;  // finer than the database keeps
        t.fraction += (s[pos] - '0') * scale;
        scale /= 10;
        ++pos;
      }
      if (pos == start) return false;
    }
  }
  // Hours, minutes and seconds are range-checked here; the fraction is bounded by its limit of
  // four digits.
  return t.hour < 24 && t.minute < 60 && t.second < 60;
}

}  // namespace

bool ValidDate(const Date& d) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d.year < 1 || d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1) return false;
  // Gregorian leap years: 2000-02-29 is valid, 1900-02-29 is not.
  bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
  int days = kDays[d.month - 1] + (d.month == 2 && leap ? 1 : 0);
  return d.day <= days;
}

Date ParseDate(std::string_view text) {
  Date d;
  size_t pos = 0;
  // The whole text must be consumed; any trailing character fails.
  if (!ParseDateAt(text, pos, d) || pos != text.size()) Bad("date", text);
  return d;
}

Time ParseTime(std::string_view text) {
  Time t;
  size_t pos = 0;
  if (!ParseTimeAt(text, pos, t) || pos != text.size()) Bad("time", text);
  return t;
}

Timestamp ParseTimestamp(std::string_view text) {
  Timestamp ts;
  size_t pos = 0;
  if (!ParseDateAt(text, pos, ts.date)) Bad("timestamp", text);
  // The time is optional, and a date alone leaves ts.time default-constructed. Date and time are
  // separated by 'T' or a space.
  if (pos < text.size()) {
    if (text[pos] != 'T' && text[pos] != ' ') Bad("timestamp", text);
    ++pos;
    if (!ParseTimeAt(text, pos, ts.time) || pos != text.size()) Bad("timestamp", text);
  }
  return ts;
}

Decimal ParseDecimal(std::string_view text, int scale) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  size_t dot = s.find('.');
  std::string_view whole = s.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
  // Rejects an empty or sign-only text and a point with no digits after it, as in "5."; ".5" is
  // accepted as 0.5.
  if ((whole.empty() && frac.empty()) || (dot != std::string_view::npos && frac.empty()))
    Bad("decimal", text);
  // Trailing zeros beyond the scale lose nothing.
  while (frac.size() > static_cast<size_t>(scale) && frac.back() == '0') frac.remove_suffix(1);
  // After trailing zeros are dropped, "1.2500" at scale 2 passes as "1.25", while "1.255" throws.
  if (frac.size() > static_cast<size_t>(scale))
    throw Error("Decimal value \"" + std::string(text) + "\" has more than " +
                std::to_string(scale) + " digits after the point");
  std::string digits(whole);
  digits += frac;
  // The fraction is padded to the scale, so "1.5" at scale 2 becomes 150 unscaled.
  digits.append(static_cast<size_t>(scale) - frac.size(), '0');
  for (char c : digits)
    if (c < '0' || c > '9') Bad("decimal", text);
  uint64_t mag = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
  // The magnitude may reach INT64_MAX, or one more when negative so that INT64_MIN parses. Too
  // many digits make from_chars fail, which gives the same range error.
  if (ec != std::errc() || p != digits.data() + digits.size() ||
      mag > static_cast<uint64_t>(INT64_MAX) + (negative ? 1 : 0))
    throw Error("Decimal value \"" + std::string(text) + "\" is out of range");
  Decimal d;
  d.scale = scale;
  // 0 - mag wraps in unsigned arithmetic, so a magnitude of 2^63 becomes INT64_MIN.
  d.unscaled = negative ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
  return d;
}

void CheckStorableText(std::string_view text) { CheckWin1252(text); }

}  // namespace fb
