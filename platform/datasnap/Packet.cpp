/*
 * Converts between Firebird values and the JSON of data packets. The writing side describes fields
 * and params and writes row values through a rapidjson writer, trimming fixed-string padding,
 * fitting decimals to their field's scale and sending blobs as base64. The reading side,
 * ValueFromJson, turns a request's JSON into an fb::Value of the wanted type. Every mismatch,
 * parse error or bad text becomes an ArgumentError prefixed with the caller's `what`.
 */
#include "platform/datasnap/Packet.h"

#include <sodium.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/datasnap/Errors.h"
#include "platform/firebird/ValueText.h"

namespace datasnap {

// Integer and BigInt share one name; any value the switch does not name yields "unknown".
const char* FieldTypeName(fb::DataType type) {
  switch (type) {
    case fb::DataType::Integer:
    case fb::DataType::BigInt:
      return "integer";
    case fb::DataType::String:
      return "string";
    case fb::DataType::FixedString:
      return "fixedstring";
    case fb::DataType::Decimal:
      return "decimal";
    case fb::DataType::Float:
      return "float";
    case fb::DataType::Date:
      return "date";
    case fb::DataType::Time:
      return "time";
    case fb::DataType::Timestamp:
      return "timestamp";
    case fb::DataType::Boolean:
      return "boolean";
    case fb::DataType::Blob:
      return "blob";
    case fb::DataType::TextBlob:
      return "memo";
    case fb::DataType::Unknown:
      break;
  }
  return "unknown";
}

namespace {

void Str(Writer& w, const std::string& s) {
  w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}

void Chars(Writer& w, const char* begin, const char* end) {
  w.String(begin, static_cast<rapidjson::SizeType>(end - begin));
}

std::string Base64(const std::string& bytes) {
  // The length reported counts a terminating NUL, e.g. 5 for 3 bytes; the resize drops it, leaving
  // 4 characters.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Multiplies by 10 per step, e.g. 125 at scale 1 (12.5) becomes 1250 at scale 2 (12.50); it never
// lowers a scale and stops short once another step could overflow int64.
fb::Decimal Rescale(fb::Decimal d, int scale) {
  while (d.scale < scale && std::abs(d.unscaled) <= INT64_MAX / 10) {
    d.unscaled *= 10;
    ++d.scale;
  }
  return d;
}

}  // namespace

// Size goes out only for the string types, and Precision and Scale only for Decimal; a hidden
// field is always reported read-only.
void WriteField(Writer& w, const ProviderField& f) {
  w.StartObject();
  w.Key("Name");
  Str(w, f.name);
  w.Key("Type");
  w.String(FieldTypeName(f.type));
  switch (f.type) {
    case fb::DataType::String:
    case fb::DataType::FixedString:
      w.Key("Size");
      w.Int(f.size);
      break;
    case fb::DataType::Decimal:
      w.Key("Precision");
      w.Int(f.precision);
      w.Key("Scale");
      w.Int(f.scale);
      break;
    default:
      break;
  }
  w.Key("Origin");
  Str(w, f.origin);
  w.Key("ProviderFlags");
  w.StartArray();
  if (f.flags & pfInUpdate) w.String("U");
  if (f.flags & pfInWhere) w.String("W");
  if (f.flags & pfInKey) w.String("K");
  if (f.flags & pfHidden) w.String("H");
  w.EndArray();
  bool hidden = f.flags & pfHidden;
  w.Key("ReadOnly");
  w.Bool(f.read_only || hidden);
  w.Key("Required");
  w.Bool(f.required);
  w.Key("Hidden");
  w.Bool(hidden);
  w.Key("AutoInc");
  w.Bool(f.auto_inc);
  w.EndObject();
}

void WriteValue(Writer& w, const fb::FieldDef& field, const fb::Value& value) {
  std::visit(fb::Overloaded{
                 [&](std::monostate) { w.Null(); },
                 [&](int64_t x) { w.Int64(x); },
                 [&](double d) {
                   // JSON has no NaN or infinity, so those go out as null.
                   if (std::isfinite(d))
                     w.Double(d);
                   else
                     w.Null();
                 },
                 [&](bool b) { w.Bool(b); },
                 [&](const std::string& s) {
                   size_t n = s.size();
                   // Trailing blanks of a fixed-length string are its padding and are not sent.
                   if (field.type == fb::DataType::FixedString)
                     while (n > 0 && s[n - 1] == ' ') --n;
                   w.String(s.data(), static_cast<rapidjson::SizeType>(n));
                 },
                 // Every row has some of these: written from the stack, not a new string.
                 [&](fb::Decimal d) {
                   // Only a Decimal field's scale is applied, so 12.5 in a scale-2 field goes out
                   // as "12.50"; FormatDecimal's string serves when WriteDecimal returns no end.
                   if (field.type == fb::DataType::Decimal) d = Rescale(d, field.scale);
                   char buf[fb::kFormattedMax];
                   if (const char* end = fb::WriteDecimal(buf, d))
                     Chars(w, buf, end);
                   else
                     Str(w, fb::FormatDecimal(d));
                 },
                 [&](const fb::Date& d) {
                   char buf[fb::kFormattedMax];
                   // A Date in a Timestamp field goes out as a timestamp with a value-initialised
                   // time.
                   Chars(w, buf,
                         field.type == fb::DataType::Timestamp ? fb::WriteTimestamp(buf, {d, {}})
                                                               : fb::WriteDate(buf, d));
                 },
                 [&](const fb::Time& t) {
                   char buf[fb::kFormattedMax];
                   Chars(w, buf, fb::WriteTime(buf, t));
                 },
                 [&](const fb::Timestamp& ts) {
                   char buf[fb::kFormattedMax];
                   // A Timestamp in a Date field loses its time part.
                   Chars(w, buf,
                         field.type == fb::DataType::Date ? fb::WriteDate(buf, ts.date)
                                                          : fb::WriteTimestamp(buf, ts));
                 },
                 [&](const fb::Bytes& b) { Str(w, Base64(b.data)); },
             },
             value);
}

namespace {

// Whether JSON needs an escape in the text: a control character, a quote or a backslash.
// Eight bytes at a time (bytes from 0x80 up never match).
bool NeedsEscape(std::string_view s) {
  // XOR with a byte repeated eight times zeroes each byte equal to it, so has_zero finds quotes
  // and backslashes; the first test finds bytes below 0x20 the same way. A byte from 0x80 up keeps
  // its top bit, which ~x clears, so it never matches.
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  auto has_zero = [](uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t x;
    std::memcpy(&x, s.data() + i, 8);
    if ((((x - kOnes * 0x20) & ~x & kHigh) != 0) || has_zero(x ^ (kOnes * '"')) ||
        has_zero(x ^ (kOnes * '\\')))
      return true;
  }
  // The up to seven trailing bytes are checked one at a time.
  for (; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\') return true;
  }
  return false;
}

}  // namespace

// `quoted` is an opening quote followed by the text, and it is changed in place. The writer gets
// the text without that quote, while raw output keeps the quote and gains a closing one.
void WriteQuotedText(transport::ResultSink& out, const fb::FieldDef& field, std::string& quoted) {
  Writer& w = out.Json();
  // A blank is one byte in UTF-8 as in the stored text, so the padding goes the same way.
  if (field.type == fb::DataType::FixedString)
    while (quoted.size() > 1 && quoted.back() == ' ') quoted.pop_back();
  // Text that needs no escape, almost all of it, goes out as it stands.
  if (NeedsEscape(std::string_view(quoted).substr(1))) {
    w.String(quoted.data() + 1, static_cast<rapidjson::SizeType>(quoted.size() - 1));
    return;
  }
  quoted.push_back('"');
  out.RawValue(quoted, rapidjson::kStringType);
}

// Size and ArraySize appear only when nonzero; the value is written as for a field with only the
// param's type set.
void WriteParam(Writer& w, const fb::Param& p) {
  w.StartObject();
  w.Key("Name");
  Str(w, p.name);
  w.Key("DataType");
  w.String(FieldTypeName(p.type));
  if (p.size) {
    w.Key("Size");
    w.Int(p.size);
  }
  if (p.array_size) {
    w.Key("ArraySize");
    w.Int(p.array_size);
  }
  w.Key("Value");
  fb::FieldDef as_field;
  as_field.type = p.type;
  WriteValue(w, as_field, p.value);
  w.EndObject();
}

fb::Value ValueFromJsonUnchecked(const rapidjson::Value& j, fb::DataType type, int scale,
                                 const std::string& what);

namespace {

[[noreturn]] void Wrong(const std::string& what, const char* expected) {
  throw ArgumentError(what + ": expected " + expected);
}

// A NUL byte, or text that fb::CheckStorableText rejects, becomes an ArgumentError naming `what`.
std::string Text(const rapidjson::Value& j, const std::string& what) {
  std::string_view s(j.GetString(), j.GetStringLength());
  if (s.find('\0') != std::string_view::npos)
    throw ArgumentError(what + ": text contains a NUL character");
  try {
    fb::CheckStorableText(s);  // refuse now what the database could not store
  } catch (const fb::Error& e) {
    throw ArgumentError(what + ": " + e.what());
  }
  return std::string(s);
}

template <class F>
auto Parse(const std::string& what, F f) {
  try {
    return f();
  } catch (const fb::Error& e) {
    throw ArgumentError(what + ": " + e.what());
  }
}

// Writes a JSON number back out as text, e.g. 12.5 as "12.5", so the decimal parser can read it.
std::string NumberText(const rapidjson::Value& j) {
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  j.Accept(w);
  return buf.GetString();
}

}  // namespace

fb::Value ValueFromJson(const rapidjson::Value& j, fb::DataType type, int scale,
                        const std::string& what, int precision) {
  fb::Value v = ValueFromJsonUnchecked(j, type, scale, what);
  if (const fb::Decimal* decimal = std::get_if<fb::Decimal>(&v); decimal && precision > 0) {
    const fb::Decimal& d = *decimal;
    uint64_t limit = 1;
    // limit is 10^precision, capped at 10^19 so it cannot overflow; the check runs only for
    // precision under 19.
    for (int i = 0; i < precision && limit <= UINT64_MAX / 10; ++i) limit *= 10;
    // Negating in unsigned arithmetic gives the magnitude even of INT64_MIN.
    uint64_t mag =
        d.unscaled < 0 ? 0 - static_cast<uint64_t>(d.unscaled) : static_cast<uint64_t>(d.unscaled);
    // E.g. with precision 5 and scale 2, an unscaled 123456 reaches 100000 and is refused as "more
    // than 3 digits before the point".
    if (precision < 19 && mag >= limit)
      throw ArgumentError(what + ": more than " + std::to_string(precision - scale) +
                          " digits before the point");
  }
  return v;
}

fb::Value ValueFromJsonUnchecked(const rapidjson::Value& j, fb::DataType type, int scale,
                                 const std::string& what) {
  // JSON null is accepted for every type.
  if (j.IsNull()) return std::monostate{};
  switch (type) {
    case fb::DataType::Integer:
      // IsInt fails for numbers outside 32 bits and for fractional ones.
      if (!j.IsInt()) Wrong(what, "a whole number from -2147483648 to 2147483647");
      return int64_t{j.GetInt()};
    case fb::DataType::BigInt:
      if (!j.IsInt64()) Wrong(what, "a 64-bit whole number");
      return j.GetInt64();
    case fb::DataType::String:
    case fb::DataType::FixedString:
    case fb::DataType::TextBlob:
      if (!j.IsString()) Wrong(what, "a text");
      return Text(j, what);
    case fb::DataType::Decimal:
      if (j.IsString()) return Parse(what, [&] { return fb::ParseDecimal(j.GetString(), scale); });
      if (j.IsNumber()) {
        if (j.IsDouble() && !std::isfinite(j.GetDouble())) Wrong(what, "a decimal number");
        std::string text = NumberText(j);
        // A number whose text comes out in exponent form is refused.
        if (text.find_first_of("eE") != std::string::npos) Wrong(what, "a decimal number");
        return Parse(what, [&] { return fb::ParseDecimal(text, scale); });
      }
      // Wrong never returns, so no case falls into the next.
      Wrong(what, "a decimal number as text, e.g. \"1234.50\"");
    case fb::DataType::Float:
      if (!j.IsNumber()) Wrong(what, "a number");
      // Any JSON number, whole ones included, becomes a double.
      return j.GetDouble();
    case fb::DataType::Date:
      if (!j.IsString()) Wrong(what, "a date \"YYYY-MM-DD\"");
      return Parse(what, [&] { return fb::ParseDate(j.GetString()); });
    case fb::DataType::Time:
      if (!j.IsString()) Wrong(what, "a time \"HH:MM:SS.ffff\"");
      return Parse(what, [&] { return fb::ParseTime(j.GetString()); });
    case fb::DataType::Timestamp:
      if (!j.IsString()) Wrong(what, "a timestamp \"YYYY-MM-DDTHH:MM:SS.ffff\"");
      return Parse(what, [&] { return fb::ParseTimestamp(j.GetString()); });
    case fb::DataType::Boolean:
      if (!j.IsBool()) Wrong(what, "true or false");
      return j.GetBool();
    case fb::DataType::Blob: {
      if (!j.IsString()) Wrong(what, "base64 text");
      // Each 4 characters decode to at most 3 bytes, and 3 spare bytes cover a short last group,
      // e.g. 8 characters get 9 bytes.
      std::string out(j.GetStringLength() / 4 * 3 + 3, '\0');
      size_t len = 0;
      const char* end = nullptr;
      // Decoding stops at the first non-base64 character; end must reach the string's end, so
      // trailing junk is refused too.
      if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), j.GetString(),
                            j.GetStringLength(), nullptr, &len, &end,
                            sodium_base64_VARIANT_ORIGINAL) != 0 ||
          end != j.GetString() + j.GetStringLength())
        throw ArgumentError(what + ": invalid base64");
      out.resize(len);
      return fb::Bytes{std::move(out)};
    }
    case fb::DataType::Unknown:
      // With no known type, the JSON kind decides: text, boolean, 64-bit integer, or else a
      // double; arrays and objects are refused.
      if (j.IsString()) return Text(j, what);
      if (j.IsBool()) return j.GetBool();
      if (j.IsInt64()) return j.GetInt64();
      if (j.IsNumber()) return j.GetDouble();
      Wrong(what, "a text, number, true, false or null");
  }
  // Reached only for a type value the switch does not name.
  Wrong(what, "a value");
}

}  // namespace datasnap
