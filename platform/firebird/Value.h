// Values exchanged with the database, in the server's own terms: text is UTF-8 here and
// WIN1252 only inside the access layer.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace fb {

enum class DataType {
  Unknown,  // a parameter whose type comes from its value
  Integer,  // SMALLINT, INTEGER
  BigInt,
  String,       // VARCHAR
  FixedString,  // CHAR
  Decimal,      // NUMERIC / DECIMAL with a scale
  Float,        // FLOAT, DOUBLE PRECISION
  Date,
  Time,
  Timestamp,
  Boolean,
  Blob,      // binary BLOB
  TextBlob,  // BLOB SUB_TYPE TEXT
};

struct Date {
  int year = 0, month = 0, day = 0;
  bool operator==(const Date&) const = default;
};
struct Time {
  int hour = 0, minute = 0, second = 0, fraction = 0;  // fraction in 1/10000 s
  bool operator==(const Time&) const = default;
};
struct Timestamp {
  Date date;
  Time time;
  bool operator==(const Timestamp&) const = default;
};
// An exact decimal: unscaled * 10^-scale.
struct Decimal {
  int64_t unscaled = 0;
  int scale = 0;
  bool operator==(const Decimal&) const = default;
};
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

// monostate is SQL NULL.
using Value = std::variant<std::monostate, int64_t, double, bool, std::string, Decimal, Date, Time,
                           Timestamp, Bytes>;

inline bool IsNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

// For std::visit over a Value: one lambda per alternative (or `auto` for the rest).
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Text forms used on the wire: "1234.50", "2024-01-31", "13:05:00.0000",
// "2024-01-31T13:05:00.0000".
std::string FormatDecimal(const Decimal& d);
std::string FormatDate(const Date& d);
std::string FormatTime(const Time& t);
std::string FormatTimestamp(const Timestamp& ts);

// Strict parsers; they throw fb::Error naming what was wrong.
Decimal ParseDecimal(std::string_view text, int scale);  // more fraction digits than scale: error
Date ParseDate(std::string_view text);                   // rejects impossible days (2023-02-30)
Time ParseTime(std::string_view text);
Timestamp ParseTimestamp(std::string_view text);  // "YYYY-MM-DD[(T| )HH:MM[:SS[.ffff]]]"
bool ValidDate(const Date& d);
// Throws fb::Error when the text is not UTF-8 or holds a character the database's character set
// cannot store, so that a caller can refuse it before any statement runs.
void CheckStorableText(std::string_view text);

}  // namespace fb
