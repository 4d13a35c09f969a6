// The change-set decoder and planner, and what the statements are made of. The input is read
// three times: as the JSON of a delta's values, through the transport's decoder as a request's
// params are (every value decoded as every field type; what is accepted must come back unchanged
// through the wire form the server writes); as a change set's rows, decoded and planned against
// fields of every kind (each statement's parameters match its marks and have values); and as SQL
// text and names (the update table found in it, names quoted for statements).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "platform/datasnap/Errors.h"
#include "platform/datasnap/Packet.h"
#include "platform/datasnap/Resolver.h"
#include "platform/firebird/Error.h"
#include "platform/transport/JsonRpc.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %.300s\n", what, detail.c_str());
  std::abort();
}

// The JSON the server writes for a value.
struct Sink : transport::ResultSink {
  Sink() : ResultSink(SIZE_MAX) {}
  void Spill() override {}
  const std::string& Text() const { return buffer_; }
};

// Reads a JSON text as the server reads a request's params: through the transport's decoder.
class Decoder : public transport::SessionHandler {
 public:
  explicit Decoder(std::function<void(const rapidjson::Value&)> use) : use_(std::move(use)) {}
  void Handle(std::string_view, const rapidjson::Value& params,
              transport::ResultSink& out) override {
    if (params.IsObject() && params.HasMember("v")) use_(params["v"]);
    out.Json().Null();
  }

 private:
  std::function<void(const rapidjson::Value&)> use_;
};

struct Discard : transport::detail::ReplyOutput {
  void Send(std::initializer_list<std::string_view>) override {}
};

void Decode(const std::string& json, std::function<void(const rapidjson::Value&)> use) {
  Decoder decoder(std::move(use));
  Discard discard;
  std::string line =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"m\",\"params\":{\"v\":" + json + "}}";
  transport::detail::ServeLine(
      line, [&]() -> transport::SessionHandler& { return decoder; }, discard);
}

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void RoundTrip(const rapidjson::Value& json, fb::DataType type, int scale, int precision) {
  fb::Value v;
  try {
    v = datasnap::ValueFromJson(json, type, scale, "F", precision);
  } catch (const datasnap::ArgumentError&) {
    return;  // refused: fine, as long as it is refused this way
  }
  if (fb::IsNull(v)) {
    if (!json.IsNull()) Fail("a value became null", std::to_string(static_cast<int>(type)));
    return;
  }
  if (const std::string* text = std::get_if<std::string>(&v)) {
    const std::string& s = *text;
    if (s.find('\0') != std::string::npos) Fail("text with NUL accepted", s);
    try {
      fb::CheckStorableText(s);
    } catch (const fb::Error&) {
      Fail("text the database cannot store accepted", s);
    }
  }
  if (const fb::Decimal* decimal = std::get_if<fb::Decimal>(&v)) {
    const fb::Decimal& d = *decimal;
    if (d.scale != scale) Fail("decimal of another scale", fb::FormatDecimal(d));
    // Whole digits, as many as the column holds before its point.
    std::string text = fb::FormatDecimal(d);
    std::string whole = text.substr(text[0] == '-' ? 1 : 0);
    whole = whole.substr(0, whole.find('.'));
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    if (precision > 0 && static_cast<int>(whole.size()) > precision - scale)
      Fail("a decimal with more whole digits than its column accepted", text);
  }
  fb::FieldDef field;
  field.type = type;
  field.scale = scale;
  field.precision = precision;
  Sink sink;
  datasnap::WriteValue(sink.Json(), field, v);
  const std::string text = sink.Text();
  fb::Value again;
  bool read = false;
  Decode(text, [&](const rapidjson::Value& j) {
    read = true;
    try {
      again = datasnap::ValueFromJson(j, type, scale, "F", precision);
    } catch (const datasnap::ArgumentError& e) {
      Fail("the server's own wire form is refused", text + " / " + e.what());
    }
  });
  if (!read) Fail("a written value is not read back", text);
  bool same = again == v;
  if (!same && type == fb::DataType::FixedString && std::holds_alternative<std::string>(v) &&
      std::holds_alternative<std::string>(again))
    same = Trimmed(std::get<std::string>(v)) == std::get<std::string>(again);
  if (!same) Fail("a value changed on its way out and back", text);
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

// Fields of every part a field can take in a statement: key, text, blob, long text, read-only,
// hidden, unflagged, joined, delimited, decimal, date.
const std::vector<datasnap::ProviderField>& PlanFields() {
  static const std::vector<datasnap::ProviderField> fields = [] {
    std::vector<datasnap::ProviderField> f(11);
    const char* names[] = {"ID",  "NAME", "MEMO",  "LONGTEXT", "RO", "HID",
                           "NOW", "J",    "Mixed", "PRICE",    "DAY"};
    const fb::DataType types[] = {
        fb::DataType::Integer, fb::DataType::String,  fb::DataType::TextBlob, fb::DataType::String,
        fb::DataType::BigInt,  fb::DataType::Boolean, fb::DataType::Integer,  fb::DataType::String,
        fb::DataType::String,  fb::DataType::Decimal, fb::DataType::Date};
    for (size_t i = 0; i < f.size(); ++i) {
      f[i].name = names[i];
      f[i].type = types[i];
      f[i].size = 40;
    }
    f[3].size = 8192;
    f[4].read_only = true;
    f[5].flags |= datasnap::pfHidden;
    f[6].flags = 0;
    f[7].base_table = "OTHER";
    f[7].base_column = "J";
    f[8].origin = "\"Mixed\"";
    f[9].scale = 2;
    f[9].precision = 18;
    return f;
  }();
  return fields;
}

size_t Marks(const std::string& sql) {
  size_t n = 0;
  for (size_t at = sql.find(":P"); at != std::string::npos; at = sql.find(":P", at + 2)) ++n;
  return n;
}

// The rows as a later set of a compound save reads them: a {"$key": ...} value becomes a link
// that stands in its row's place until resolved against an earlier set of an insert, a modify
// and an insert that report ID.
void KeyLinks(const rapidjson::Value& rows, const datasnap::ChangeTarget& target) {
  datasnap::RowDecoder decoder(target.fields);
  std::vector<datasnap::KeyLink> links;
  decoder.CollectKeyLinks(&links);
  using datasnap::RowKind;
  const std::vector<datasnap::LinkedSet> earlier = {
      {{RowKind::Insert, RowKind::Modify, RowKind::Insert}, {"ID"}}};
  for (rapidjson::SizeType i = 0; i < rows.Size() && i < 64; ++i) {
    datasnap::ChangeRow row;
    const size_t before = links.size();
    try {
      decoder.DecodeRow(rows[i], i, target, row);
    } catch (const datasnap::ArgumentError&) {
      return;
    }
    for (size_t l = before; l < links.size(); ++l) {
      const datasnap::KeyLink& link = links[l];
      const datasnap::RowValues& side = link.old ? row.old_values : row.new_values;
      if (link.row != i || link.field >= side.size() || !side[link.field] ||
          fb::IsNull(*side[link.field]))
        Fail("a link without its place", link.key);
      try {
        size_t k = datasnap::ResolveKeyLink(link, earlier, "Sets[1]");
        if (k != 0 || link.set != 0 || link.set_row == 1)
          Fail("a link resolved to what it does not name", link.key);
      } catch (const datasnap::ArgumentError&) {
      }
    }
  }
}

// A change set's rows: the array itself, or a delta's Rows.
void PlanRows(const rapidjson::Value& delta) {
  const rapidjson::Value& rows =
      delta.IsObject() && delta.HasMember("Rows") ? delta["Rows"] : delta;
  if (!rows.IsArray()) return;
  const datasnap::ChangeTarget target(PlanFields(), "T", true);
  datasnap::RowDecoder decoder(target.fields);
  datasnap::ChangeSetPlanner planner(target);
  for (rapidjson::SizeType i = 0; i < rows.Size() && i < 64; ++i) {
    datasnap::ChangeRow row;
    try {
      decoder.DecodeRow(rows[i], i, target, row);
    } catch (const datasnap::ArgumentError&) {
      return;  // the whole change set is refused
    }
    const datasnap::PlannedStatement& plan = planner.Plan(row);
    if (!plan.sql.empty() && !plan.failure.empty()) Fail("a statement with a failure", plan.sql);
    if (Marks(plan.sql) != plan.params.size()) Fail("marks and parameters differ", plan.sql);
    for (const datasnap::ParamSource& p : plan.params) {
      const datasnap::RowValues& side = p.old ? row.old_values : row.new_values;
      if (p.field >= side.size() || !side[p.field]) Fail("a parameter without a value", plan.sql);
      if (p.old && fb::IsNull(*side[p.field])) Fail("a null located by =", plan.sql);
    }
    if (plan.sql.find("\"J\"") != std::string::npos) Fail("a joined field written", plan.sql);
  }
  KeyLinks(rows, target);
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

  // As the values of a delta.
  if (text.find('\n') != std::string::npos) return 0;  // a request is one line
  Decode(text, [](const rapidjson::Value& doc) {
    PlanRows(doc);
    std::vector<const rapidjson::Value*> leaves;
    Leaves(doc, leaves);
    // Not Float: no field of the schema is one, and a double is written with up to 17 digits,
    // which the decoder refuses by design (a number that a double changes must come as text).
    static const fb::DataType kTypes[] = {fb::DataType::Integer,   fb::DataType::BigInt,
                                          fb::DataType::String,    fb::DataType::FixedString,
                                          fb::DataType::Date,      fb::DataType::Time,
                                          fb::DataType::Timestamp, fb::DataType::Boolean,
                                          fb::DataType::Blob,      fb::DataType::TextBlob};
    // Decimal columns as the schema has them: NUMERIC(18,2), NUMERIC(9,2), NUMERIC(4,4), and a
    // parameter's (no precision).
    static const std::pair<int, int> kDecimals[] = {{2, 18}, {2, 9}, {4, 4}, {4, 0}};
    for (const rapidjson::Value* leaf : leaves) {
      for (fb::DataType t : kTypes) RoundTrip(*leaf, t, 0, 0);
      for (auto [scale, precision] : kDecimals)
        RoundTrip(*leaf, fb::DataType::Decimal, scale, precision);
    }
  });
  return 0;
}
