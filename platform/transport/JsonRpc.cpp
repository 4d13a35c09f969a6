#include "platform/transport/JsonRpc.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <rapidjson/encodings.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include "platform/text/Utf8.h"

namespace transport::detail {
namespace {

// Up to this much of a result is held back, so that a failure can still become an error reply.
constexpr size_t kHoldBack = 1u << 20;
constexpr size_t kChunk = 64u << 10;
// Handlers walk params recursively; deeper nesting than any real request is refused up front.
constexpr int kMaxParamsDepth = 256;
// Iterative: a deeply nested line must not exhaust the stack. The encoding is checked before
// (InvalidUtf8At), a word at a time, which is several times cheaper than the parser's own check.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag;

// A number written in decimal as (negative, significant digits, power of ten): "12.30" and
// "1.23e1" are both (false, "123", -1).
struct DecimalForm {
  bool negative = false;
  std::string digits;
  long exponent = 0;
  bool operator==(const DecimalForm&) const = default;
};

constexpr long kExponentBound = 1'000'000'000;

DecimalForm Canonical(std::string_view token) {
  DecimalForm f;
  size_t i = 0;
  if (i < token.size() && (token[i] == '-' || token[i] == '+')) f.negative = token[i++] == '-';
  long fraction_digits = 0;
  bool after_point = false;
  for (; i < token.size() && token[i] != 'e' && token[i] != 'E'; ++i) {
    if (token[i] == '.') {
      after_point = true;
      continue;
    }
    f.digits.push_back(token[i]);
    if (after_point) ++fraction_digits;
  }
  if (i < token.size()) {
    // Held far inside long's range: an exponent of any size only has to stay unequal to a
    // double's, whose exponents never pass a few hundred.
    f.exponent = std::clamp(std::strtol(std::string(token.substr(i + 1)).c_str(), nullptr, 10),
                            -kExponentBound, kExponentBound);
  }
  f.exponent -= fraction_digits;
  size_t first = f.digits.find_first_not_of('0');
  if (first == std::string::npos) return DecimalForm{false, "", 0};
  f.digits.erase(0, first);
  while (f.digits.back() == '0') {
    f.digits.pop_back();
    ++f.exponent;
  }
  return f;
}

// Whether a number with a fraction or an exponent is held exactly by its double (its shortest
// double form is the same decimal number); one that is not would reach the server changed.
bool Exact(std::string_view token, double value) {
  char shortest[64];
  auto [p, ec] = std::to_chars(shortest, shortest + sizeof shortest, value);
  return ec == std::errc() && std::isfinite(value) &&
         Canonical(std::string_view(shortest, static_cast<size_t>(p - shortest))) ==
             Canonical(token);
}

// Builds the document with every number read exactly: rapidjson hands over each number's text
// and the C library converts it (correctly rounded), since rapidjson's own conversions misread
// some valid forms ("0E77", numbers near the ends of the double range). On the way it notes
// what the request's checks need, so that they need no second pass over a line of megabytes:
// the first number a double does not hold exactly, and how deep the (first) params nest.
struct Noted {
  std::optional<std::string> inexact;
  std::optional<std::string> id_number;  // the (first) id's text when it is a number
  int params_depth = 0;                  // containers nested in params, params itself counted
};

struct ExactNumbers {
  rapidjson::Document& d;
  Noted& noted;
  int level = 0;
  bool in_params = false, seen_params = false, in_id = false, seen_id = false;

  void Opened() {
    if (++level > 1 && in_params) noted.params_depth = std::max(noted.params_depth, level - 1);
  }
  bool Null() { return d.Null(); }
  bool Bool(bool b) { return d.Bool(b); }
  bool Int(int i) { return d.Int(i); }
  bool Uint(unsigned u) { return d.Uint(u); }
  bool Int64(int64_t i) { return d.Int64(i); }
  bool Uint64(uint64_t u) { return d.Uint64(u); }
  bool Double(double x) { return d.Double(x); }
  bool String(const char* s, rapidjson::SizeType n, bool copy) { return d.String(s, n, copy); }
  bool StartObject() {
    Opened();
    return d.StartObject();
  }
  bool Key(const char* s, rapidjson::SizeType n, bool copy) {
    if (level == 1) {
      in_params = !seen_params && std::string_view(s, n) == "params";
      seen_params = seen_params || in_params;
      in_id = !seen_id && std::string_view(s, n) == "id";
      seen_id = seen_id || in_id;
    }
    return d.Key(s, n, copy);
  }
  bool EndObject(rapidjson::SizeType n) {
    --level;
    return d.EndObject(n);
  }
  bool StartArray() {
    Opened();
    return d.StartArray();
  }
  bool EndArray(rapidjson::SizeType n) {
    --level;
    return d.EndArray(n);
  }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    std::string_view text(s, n);
    if (level == 1 && in_id && !noted.id_number) noted.id_number = std::string(text);
    const bool whole = text.find_first_of(".eE") == std::string_view::npos;
    if (whole) {
      if (text[0] == '-') {
        int64_t v;
        auto [p, ec] = std::from_chars(s, s + n, v);
        if (ec == std::errc() && p == s + n)
          return v >= INT32_MIN ? d.Int(static_cast<int>(v)) : d.Int64(v);
      } else {
        uint64_t v;
        auto [p, ec] = std::from_chars(s, s + n, v);
        if (ec == std::errc() && p == s + n) {
          if (v <= INT32_MAX) return d.Int(static_cast<int>(v));
          if (v <= UINT32_MAX) return d.Uint(static_cast<unsigned>(v));
          if (v <= static_cast<uint64_t>(INT64_MAX)) return d.Int64(static_cast<int64_t>(v));
          return d.Uint64(v);
        }
      }
    }
    double x = std::strtod(std::string(text).c_str(), nullptr);
    if (!noted.inexact && !whole && !Exact(text, x)) noted.inexact = std::string(text);
    return d.Double(x);  // beyond the double range: an infinity, refused where numbers are read
  }
};

// What the parse of a line found beside the document.
struct LineFacts {
  rapidjson::ParseResult result;  // whether and where the line was unreadable
  Noted noted;
};

// Parses the line in place: its strings are unescaped where they stand and the document points
// into it, so that a change set of megabytes is not copied value by value. The line must hold
// no NUL byte (its terminating one ends the parse) and outlive the document; it is changed.
LineFacts ParseInPlace(rapidjson::Document& doc, std::string& line) {
  LineFacts facts;
  auto generate = [&](rapidjson::Document& target) {
    rapidjson::InsituStringStream stream(line.data());
    rapidjson::Reader reader;
    ExactNumbers handler{target, facts.noted};
    facts.result = reader.Parse<kParseFlags | rapidjson::kParseNumbersAsStringsFlag |
                                rapidjson::kParseInsituFlag>(stream, handler);
    return !facts.result.IsError();
  };
  doc.Populate(generate);
  return facts;
}

class ReplySink final : public ResultSink {
 public:
  ReplySink(ReplyOutput& out, std::string prefix, bool discard)
      : ResultSink(kHoldBack + 1), out_(out), prefix_(std::move(prefix)), discard_(discard) {
    buffer_.reserve(kChunk);
  }

  bool Started() const { return started_; }

  void Finish() {
    static constexpr std::string_view kEnd = "}\n";
    if (discard_) return;
    if (started_) {
      out_.Send({buffer_, kEnd});
    } else {
      out_.Send({prefix_, buffer_, kEnd});
    }
  }

 private:
  void Spill() override {
    if (!discard_) {
      if (!started_) {
        started_ = true;
        limit_ = kChunk;
        out_.Send({prefix_, buffer_});
      } else {
        out_.Send({buffer_});
      }
    }
    buffer_.clear();
  }

  ReplyOutput& out_;
  const std::string prefix_;
  const bool discard_;  // a notification's result goes nowhere
  bool started_ = false;
};

struct StringOut {
  using Ch = char;
  void Put(char c) { s.push_back(c); }
  std::string s;
};

// Messages may come from anywhere (a database's text); the reply must stay valid UTF-8.
std::string ValidUtf8(std::string_view text) {
  StringOut out;
  size_t pos = 0;
  while (pos < text.size()) {
    rapidjson::MemoryStream in(text.data() + pos, text.size() - pos);
    size_t mark = out.s.size();
    if (rapidjson::UTF8<>::Validate(in, out)) {
      pos += in.Tell();
    } else {
      out.s.resize(mark);
      out.s += "\xEF\xBF\xBD";  // one replacement per bad byte; what follows is read anew
      pos += 1;
    }
  }
  return std::move(out.s);
}

// `number` is the id's text as sent when it is a number.
std::optional<std::string> IdJson(const rapidjson::Value& id,
                                  const std::optional<std::string>& number) {
  if (id.IsNull()) return "null";
  if (id.IsInt64()) return std::to_string(id.GetInt64());
  if (id.IsUint64()) return std::to_string(id.GetUint64());
  rapidjson::StringBuffer b;
  rapidjson::Writer<rapidjson::StringBuffer> w(b);
  if (id.IsString()) {
    w.String(id.GetString(), id.GetStringLength());
    return std::string(b.GetString(), b.GetSize());
  }
  if (id.IsNumber()) {
    // A fractional id goes back as the client wrote it, not as a re-printed double.
    if (number) return *number;
    w.Double(id.GetDouble());
    return std::string(b.GetString(), b.GetSize());
  }
  return std::nullopt;
}

bool SendError(ReplyOutput& out, std::string_view id_json, int code, std::string_view message) {
  try {
    out.Send({ErrorReply(id_json, code, message)});
    return true;
  } catch (const SendFailed&) {
    return false;
  }
}

}  // namespace

std::string ErrorReply(std::string_view id_json, int code, std::string_view message) {
  std::string text = ValidUtf8(message);
  rapidjson::StringBuffer b;
  rapidjson::Writer<rapidjson::StringBuffer> w(b);
  w.StartObject();
  w.Key("jsonrpc");
  w.String("2.0");
  w.Key("id");
  w.RawValue(id_json.data(), id_json.size(), rapidjson::kNumberType);
  w.Key("error");
  w.StartObject();
  w.Key("code");
  w.Int(code);
  w.Key("message");
  w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  w.EndObject();
  w.EndObject();
  std::string reply(b.GetString(), b.GetSize());
  reply += '\n';
  return reply;
}

bool ServeLine(std::string& line, const std::function<SessionHandler&()>& handler,
               ReplyOutput& out) {
  // A blank line (a terminal's CR LF, an extra LF) is no message at all.
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return true;

  // The parser takes a NUL byte for the end of the text; JSON has no place for one.
  if (line.find('\0') != std::string_view::npos) {
    return SendError(out, "null", -32700, "Parse error: NUL byte in the request");
  }
  // simdjson's check (vector instructions) says whether; ours, only then, where.
  if (size_t bad = simdjson::validate_utf8(line.data(), line.size()) ? line.size()
                                                                     : text::InvalidUtf8At(line);
      bad != line.size()) {
    return SendError(out, "null", -32700,
                     "Parse error: Invalid encoding, the text is not UTF-8 (at byte " +
                         std::to_string(bad) + ")");
  }
  rapidjson::Document doc;
  LineFacts facts = ParseInPlace(doc, line);
  const rapidjson::ParseResult& parsed = facts.result;
  if (parsed.IsError()) {
    return SendError(out, "null", -32700,
                     std::string("Parse error: ") + rapidjson::GetParseError_En(parsed.Code()) +
                         " (at byte " + std::to_string(parsed.Offset()) + ")");
  }
  if (!doc.IsObject()) {
    return SendError(out, "null", -32600,
                     doc.IsArray() ? "Invalid Request: batch requests are not supported"
                                   : "Invalid Request: not an object");
  }

  // Looked up through a const view: C++20 finds rapidjson's mutable member iterators ambiguous
  // to compare (each side converts to the const iterator), its const ones are not.
  const rapidjson::Value& request = doc;
  auto id_member = request.FindMember("id");
  const bool notification = id_member == request.MemberEnd();
  std::string id = "null";
  if (!notification) {
    auto json = IdJson(id_member->value, facts.noted.id_number);
    if (!json) {
      return SendError(out, "null", -32600,
                       "Invalid Request: id must be a number, a string or null");
    }
    id = std::move(*json);
  }

  auto version = request.FindMember("jsonrpc");
  if (version != request.MemberEnd() &&
      !(version->value.IsString() &&
        std::string_view(version->value.GetString(), version->value.GetStringLength()) == "2.0")) {
    return SendError(out, id, -32600, "Invalid Request: jsonrpc must be \"2.0\"");
  }
  auto method_member = request.FindMember("method");
  if (method_member == request.MemberEnd() || !method_member->value.IsString()) {
    return SendError(out, id, -32600, "Invalid Request: method must be a string");
  }
  std::string_view method(method_member->value.GetString(), method_member->value.GetStringLength());

  static const rapidjson::Value kNull;
  const rapidjson::Value* params = &kNull;
  auto params_member = request.FindMember("params");
  if (params_member != request.MemberEnd() && !params_member->value.IsNull()) {
    const rapidjson::Value& p = params_member->value;
    if (p.IsArray()) {
      return notification ||
             SendError(out, id, -32602,
                       "Invalid params: params must be an object of named arguments");
    }
    if (!p.IsObject()) {
      return SendError(out, id, -32600, "Invalid Request: params must be an object");
    }
    if (facts.noted.params_depth > kMaxParamsDepth) {
      return notification || SendError(out, id, -32602, "Invalid params: nested too deeply");
    }
    if (const auto& inexact = facts.noted.inexact) {
      return notification ||
             SendError(out, id, -32602,
                       "Invalid params: the number " + *inexact +
                           " has more digits than a JSON number carries exactly; send it as a "
                           "string (\"" +
                           *inexact + "\")");
    }
    params = &p;
  }

  ReplySink sink(out, "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"result\":", notification);
  auto fail = [&](int code, std::string_view message) {
    if (sink.Started()) return false;  // the client has part of a reply: only closing is honest
    return notification || SendError(out, id, code, message);
  };
  try {
    handler().Handle(method, *params, sink);
    if (!sink.Complete()) return fail(-32000, "the server produced no result");
    sink.Finish();
    return true;
  } catch (const SendFailed&) {
    return false;
  } catch (const RpcError& e) {
    return fail(e.code, e.message);
  } catch (const std::exception& e) {
    return fail(-32000, e.what());
  } catch (...) {
    return fail(-32000, "unknown error");
  }
}

}  // namespace transport::detail
