// The change-set decoder and what the statements are made of. The input is read twice: as the
// JSON of a delta (every value decoded as every field type; what is accepted must come back
// unchanged through the wire form the server writes), and as SQL text and names (the update
// table found in it, names quoted for statements).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "fuzz/KnownFaults.h"
#include "platform/datasnap/Errors.h"
#include "platform/datasnap/Packet.h"
#include "platform/datasnap/Resolver.h"
#include "platform/firebird/Error.h"
#include "platform/firebird/Win1252.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %.300s\n", what, detail.c_str());
  std::abort();
}

// The JSON the server writes for a value, and the value read back from it.
struct Sink : transport::ResultSink {
  Sink() : ResultSink(SIZE_MAX) {}
  void Spill() override {}
  const std::string& Text() const { return buffer_; }
};

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void RoundTrip(const rapidjson::Value& json, fb::DataType type, int scale) {
  fb::Value v;
  try {
    v = datasnap::ValueFromJson(json, type, scale, "F");
  } catch (const datasnap::ArgumentError&) {
    return;  // refused: fine, as long as it is refused this way
  }
  if (fb::IsNull(v)) {
    if (!json.IsNull()) Fail("a value became null", std::to_string(static_cast<int>(type)));
    return;
  }
  if (v.index() == 4) {
    const std::string& s = std::get<std::string>(v);
    if (s.find('\0') != std::string::npos) Fail("text with NUL accepted", s);
    try {
      fb::Utf8ToWin1252(s);
    } catch (const fb::Error& e) {
      Fail("text the database cannot store accepted", s);
    }
  }
  if (v.index() == 5 && std::get<fb::Decimal>(v).scale != scale)
    Fail("decimal of another scale", fb::FormatDecimal(std::get<fb::Decimal>(v)));
  fb::FieldDef field;
  field.type = type;
  field.scale = scale;
  Sink sink;
  datasnap::WriteValue(sink.Json(), field, v);
  rapidjson::Document back;
  back.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag>(
      sink.Text().data(), sink.Text().size());
  if (back.HasParseError()) Fail("written value is not JSON", sink.Text());
  fb::Value again;
  try {
    again = datasnap::ValueFromJson(back, type, scale, "F");
  } catch (const datasnap::ArgumentError& e) {
    Fail("the server's own wire form is refused", sink.Text() + " / " + e.what());
  }
  bool same = again == v;
  if (!same && type == fb::DataType::FixedString && v.index() == 4 && again.index() == 4)
    same = Trimmed(std::get<std::string>(v)) == std::get<std::string>(again);
  if (!same) Fail("a value changed on its way out and back", sink.Text());
}

void Leaves(const rapidjson::Value& v, std::vector<const rapidjson::Value*>& out) {
  if (out.size() >= 64) return;
  if (v.IsObject()) {
    for (auto& m : v.GetObject()) Leaves(m.value, out);
  } else if (v.IsArray()) {
    for (auto& e : v.GetArray()) Leaves(e, out);
  } else {
    out.push_back(&v);
  }
}

bool WellDelimited(const std::string& q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return false;
  for (size_t i = 1; i + 1 < q.size(); ++i) {
    if (q[i] != '"') continue;
    if (i + 2 >= q.size() || q[i + 1] != '"') return false;
    ++i;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  // As SQL and names.
  std::string table = datasnap::UpdateTableOf(text);
  if (!table.empty() && text.find(table) == std::string::npos)
    Fail("table not from the text", table);
  if (text.empty() || text.front() != '"') {
    std::string quoted = datasnap::QuoteName(text);
    if (!WellDelimited(quoted)) Fail("a quoted name that is not one identifier", quoted);
    if (datasnap::StoredName(quoted) != datasnap::StoredName(text))
      Fail("quoting changed the name", quoted);
  }
  fb::FieldDef f;
  f.origin = text;
  f.name = "F";
  std::string column = datasnap::ColumnOf(f, datasnap::StoredName(table));
  (void)column;

  // As the JSON of a delta.
  // Read as the transport reads a request.
  if (fuzz_known::HasMisreadNumber(text)) return 0;
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag |
            rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
  if (doc.HasParseError()) return 0;
  std::vector<const rapidjson::Value*> leaves;
  Leaves(doc, leaves);
  static const fb::DataType kTypes[] = {
      fb::DataType::Integer,     fb::DataType::BigInt,  fb::DataType::String,
      fb::DataType::FixedString, fb::DataType::Decimal, fb::DataType::Float,
      fb::DataType::Date,        fb::DataType::Time,    fb::DataType::Timestamp,
      fb::DataType::Boolean,     fb::DataType::Blob,    fb::DataType::TextBlob};
  for (const rapidjson::Value* leaf : leaves)
    for (fb::DataType t : kTypes)
      for (int scale : {0, 2, 4}) {
        if (t != fb::DataType::Decimal && scale != 0) continue;
        RoundTrip(*leaf, t, scale);
      }
  return 0;
}
