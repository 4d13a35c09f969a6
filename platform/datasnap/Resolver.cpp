/*
 * Turns a change set's decoded rows into SQL against one table, and prepares the audit row for
 * each change. A ChangeTarget works out, per provider field, its delimited column, whether it
 * locates rows or is written, and which fields an insert reports back. RowDecoder turns each JSON
 * row's New and Old sides into RowValues by field, optionally noting $key links. ChangeSetPlanner
 * builds one statement per row shape, whose :Pn parameters point back into the row through
 * ParamSource. PlanAuditRecord must run before binding moves the row's values out; SetInsertedKey
 * completes an insert's key once the database reports it.
 */
#include "platform/datasnap/Resolver.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>

#include "platform/datasnap/Args.h"
#include "platform/datasnap/Errors.h"
#include "platform/datasnap/Packet.h"
#include "platform/firebird/Error.h"
#include "platform/text/Case.h"
#include "platform/text/SqlLexer.h"

namespace datasnap {
namespace {

bool IdentChar(char c) { return text::SqlNameChar(c); }

// Splits "T.C" into table and column at a dot outside quotes; no dot: column only.
void SplitOrigin(std::string_view origin, std::string& table, std::string& column) {
  // Each double quote flips the state, so a doubled quote inside a delimited name flips twice and
  // changes nothing; "A.B"."C" splits after the closing quote into "A.B" and "C".
  bool quoted = false;
  for (size_t i = 0; i < origin.size(); ++i) {
    if (origin[i] == '"') quoted = !quoted;
    if (origin[i] == '.' && !quoted) {
      table = origin.substr(0, i);
      column = origin.substr(i + 1);
      return;
    }
  }
  // An empty table part lets ColumnOf take the column as the target table's own.
  table.clear();
  column = origin;
}

// {"$key": [set, row, "FIELD"]}, nothing else.
KeyLink ParseKeyLink(const rapidjson::Value& v, const std::string& where) {
  // Returns the error rather than throwing it, so both checks below share one message.
  const auto bad = [&] {
    return ArgumentError(where + " must be a value or {\"$key\": [setIndex, rowIndex, \"FIELD\"]}");
  };
  // Exactly one member, named "$key"; the name is compared at its stored length.
  if (v.MemberCount() != 1 || std::string_view(v.MemberBegin()->name.GetString(),
                                               v.MemberBegin()->name.GetStringLength()) != "$key")
    throw bad();
  const rapidjson::Value& a = v.MemberBegin()->value;
  // Both indexes are read as int64, so negative ones pass here and are refused by ResolveKeyLink.
  if (!a.IsArray() || a.Size() != 3 || !a[0].IsInt64() || !a[1].IsInt64() || !a[2].IsString())
    throw bad();
  // Only the link's set, row and key are filled here; DecodeSide adds the row index, side and
  // field.
  KeyLink link;
  link.set = a[0].GetInt64();
  link.set_row = a[1].GetInt64();
  link.key.assign(a[2].GetString(), a[2].GetStringLength());
  return link;
}

}  // namespace

std::string UpdateTableOf(std::string_view sql) {
  // The main query's FROM comes first; one inside brackets (a subquery in the select list)
  // only when the main query has none.
  const size_t n = sql.size();
  // Depth counts open brackets; unbalanced text can drive it below zero, which the check below
  // treats as top level.
  size_t i = 0;
  int depth = 0;
  std::string nested;
  while (i < n) {
    char c = sql[i];
    if (c == '(' || c == ')') {
      depth += c == '(' ? 1 : -1;
      ++i;
      continue;
    }
    // A position other than i means a quoted text, delimited name or comment began at i; it is
    // passed whole, so a FROM inside it is not seen.
    if (size_t skipped = text::SkipSqlQuotedOrComment(sql, i); skipped != i) {
      i = skipped;
    } else if (IdentChar(c)) {
      size_t j = i;
      while (j < n && IdentChar(sql[j])) ++j;
      if (text::EqualsNoCase(sql.substr(i, j - i), "FROM")) {
        size_t k = j;
        while (k < n && std::isspace(static_cast<unsigned char>(sql[k]))) ++k;
        std::string table;
        // A delimited table keeps both quotes, or runs to the end of the text when the closing
        // quote is missing.
        if (k < n && sql[k] == '"') {
          size_t e = sql.find('"', k + 1);
          table = sql.substr(k, e == std::string_view::npos ? n - k : e - k + 1);
        } else {
          size_t e = k;
          while (e < n && IdentChar(sql[e])) ++e;
          // An undelimited name keeps its case; it is empty when FROM is followed by a bracket,
          // and the search goes on.
          table = sql.substr(k, e - k);
        }
        // For "select (select max(x) from B), a from A" this returns A; B was kept as the nested
        // fallback.
        if (depth <= 0 && !table.empty()) return table;
        if (nested.empty()) nested = table;
      }
      i = j;
    } else {
      ++i;
    }
  }
  // Empty when the text has no FROM followed by a name.
  return nested;
}

std::string StoredName(std::string_view name) {
  // Strips the outer quotes and collapses each doubled quote, so "a""b" becomes a"b; the loop
  // stops before the closing quote.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    std::string inner;
    for (size_t i = 1; i + 1 < name.size(); ++i) {
      inner.push_back(name[i]);
      if (name[i] == '"' && name[i + 1] == '"') ++i;
    }
    return inner;
  }
  return text::ToUpper(name);
}

namespace {
// The inverse of StoredName's unquoting: a"b becomes "a""b".
std::string Delimit(const std::string& stored) {
  std::string out = "\"";
  for (char c : stored) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  return out + "\"";
}
}  // namespace

std::string QuoteName(std::string_view name) {
  // A leading quote alone marks the name as delimited; otherwise order becomes "ORDER".
  if (!name.empty() && name.front() == '"') return std::string(name);
  return Delimit(StoredName(name));
}

std::string ColumnOf(const fb::FieldDef& field, const std::string& table_stored) {
  // base_column is already in stored form, so it is delimited without folding; a base table other
  // than the target makes the field not the table's.
  if (!field.base_column.empty()) {
    if (!field.base_table.empty() && field.base_table != table_stored) return {};
    return Delimit(field.base_column);
  }
  std::string table, column;
  SplitOrigin(field.origin.empty() ? field.name : field.origin, table, column);
  // The table part is folded through StoredName, so t.x matches a target named T.
  if (!table.empty() && StoredName(table) != table_stored) return {};
  return QuoteName(column);
}

bool LocatesRows(const ProviderField& f) {
  if (!(f.flags & pfInWhere)) return false;
  if (f.type == fb::DataType::Blob || f.type == fb::DataType::TextBlob) return false;
  return f.size < 8192;
}

bool Writable(const ProviderField& f) {
  return (f.flags & pfInUpdate) && !(f.flags & pfHidden) && !f.read_only;
}

const char* RowKindName(RowKind k) {
  return k == RowKind::Insert ? "insert" : k == RowKind::Modify ? "modify" : "delete";
}

ChangeTarget::ChangeTarget(std::vector<ProviderField> fields_in, std::string table_in,
                           bool quote_table)
    : fields(std::move(fields_in)), table(std::move(table_in)) {
  // stored is compared against each field's table in ColumnOf, whatever form the table was named
  // in.
  table_sql = quote_table ? QuoteName(table) : table;
  const std::string stored = StoredName(table);
  plan.resize(fields.size());
  for (size_t f = 0; f < fields.size(); ++f) {
    plan[f].column = ColumnOf(fields[f], stored);
    plan[f].locates = !plan[f].column.empty() && LocatesRows(fields[f]);
    plan[f].writable = !plan[f].column.empty() && Writable(fields[f]);
    // Kept in field order, which is the order of the RETURNING columns and of the values
    // SetInsertedKey receives.
    if (!plan[f].column.empty() && !(fields[f].flags & pfHidden) &&
        ((fields[f].flags & pfInKey) || fields[f].auto_inc))
      returned.push_back(f);
  }
}

RowDecoder::RowDecoder(const std::vector<ProviderField>& fields) : fields_(fields) {
  // Names are matched case-insensitively; if two fields differ only in case, emplace keeps the
  // first.
  for (size_t i = 0; i < fields.size(); ++i) names_.emplace(text::ToUpper(fields[i].name), i);
}

template <class Where>
void RowDecoder::DecodeSide(const rapidjson::Value& side, LastNames& last, const Where& where,
                            RowValues& out) {
  if (!side.IsObject()) throw ArgumentError(where() + " must be an object of field values");
  // Every field starts absent, so a field the side does not name stays nullopt rather than null.
  out.assign(fields_.size(), std::nullopt);
  std::string upper;
  size_t position = 0;
  for (auto it = side.MemberBegin(); it != side.MemberEnd(); ++it, ++position) {
    std::string_view name(it->name.GetString(), it->name.GetStringLength());
    size_t field;
    // The cache compares the name exactly as sent; a different name at this position falls back to
    // the map and replaces the entry.
    if (position < last.size() && last[position].first == name) {
      field = last[position].second;
    } else {
      upper = text::ToUpper(name);
      auto index = names_.find(upper);
      if (index == names_.end())
        throw ArgumentError(where() + ": unknown field \"" + std::string(name) + "\"");
      field = index->second;
      if (position >= last.size()) last.resize(position + 1);
      last[position] = {std::string(name), field};
    }
    const ProviderField& f = fields_[field];
    // Only while links are collected is an object taken as a link; otherwise it goes to
    // ValueFromJson like any other value.
    if (links_ && it->value.IsObject()) {
      KeyLink link = ParseKeyLink(it->value, where() + "." + f.name);
      link.row = row_;
      link.old = old_side_;
      link.field = field;
      links_->push_back(std::move(link));
      out[field] = int64_t{0};  // keys are never null: the row keeps the shape it will run in
      continue;
    }
    try {
      out[field] = ValueFromJson(it->value, f.type, f.scale, f.name, f.precision);
    } catch (const ArgumentError& e) {
      // Prefixes the row and side, so the message starts with Delta.Rows[n].New or .Old.
      throw ArgumentError(where() + "." + e.what());
    }
  }
}

void RowDecoder::DecodeRow(const rapidjson::Value& r, size_t index, const ChangeTarget& target,
                           ChangeRow& row) {
  auto where = [index] { return "Delta.Rows[" + std::to_string(index) + "]"; };
  if (!r.IsObject()) throw ArgumentError(where() + " must be an object");
  // Set before the sides are decoded, so any link found records this row.
  row_ = index;
  std::string kind = StringArg(r, "Kind");
  // The kind is matched case-insensitively.
  if (text::EqualsNoCase(kind, "insert"))
    row.kind = RowKind::Insert;
  else if (text::EqualsNoCase(kind, "modify"))
    row.kind = RowKind::Modify;
  else if (text::EqualsNoCase(kind, "delete"))
    row.kind = RowKind::Delete;
  else
    throw ArgumentError(where() + ".Kind must be \"insert\", \"modify\" or \"delete\"");
  row.new_json = Arg(r, "New");
  row.old_json = Arg(r, "Old");
  if (row.kind != RowKind::Delete) {
    if (!row.new_json) throw ArgumentError(where() + " has no New");
    // New is decoded before Old; old_side_ tells links found on each side which side they belong
    // to.
    old_side_ = false;
    DecodeSide(
        *row.new_json, last_new_, [&] { return where() + ".New"; }, row.new_values);
  }
  if (row.kind != RowKind::Insert) {
    if (!row.old_json) throw ArgumentError(where() + " has no Old");
    old_side_ = true;
    DecodeSide(
        *row.old_json, last_old_, [&] { return where() + ".Old"; }, row.old_values);
    // A locating field sent as null passes, and is then located with IS NULL.
    for (size_t f = 0; f < fields_.size(); ++f)
      if (target.plan[f].locates && !row.old_values[f])
        throw ArgumentError(where() + ".Old lacks \"" + fields_[f].name +
                            "\", whose old value locates the row");
  }
}

RowValues RowDecoder::DecodeValues(const rapidjson::Value& json, const std::string& where) {
  RowValues out;
  // Uses its own name cache, so refresh rows do not disturb the caches of change-set sides.
  DecodeSide(
      json, last_row_, [&] { return where; }, out);
  return out;
}

size_t ResolveKeyLink(const KeyLink& link, const std::vector<LinkedSet>& earlier,
                      const std::string& where) {
  const std::string named = where + ": $key [" + std::to_string(link.set) + ", " +
                            std::to_string(link.set_row) + ", \"" + link.key + "\"] ";
  // Negative indexes are refused before the cast, so they cannot wrap into a large valid index.
  if (link.set < 0 || static_cast<uint64_t>(link.set) >= earlier.size())
    throw ArgumentError(named + "does not name an earlier set");
  const LinkedSet& source = earlier[static_cast<size_t>(link.set)];
  if (link.set_row < 0 || static_cast<uint64_t>(link.set_row) >= source.kinds.size())
    throw ArgumentError(named + "names a row its set does not have");
  if (source.kinds[static_cast<size_t>(link.set_row)] != RowKind::Insert)
    throw ArgumentError(named + "names a row that is not an insert");
  // The first key matching in any case gives the index.
  for (size_t k = 0; k < source.keys.size(); ++k)
    if (text::EqualsNoCase(source.keys[k], link.key)) return k;
  throw ArgumentError(named + "names no key that set's inserts report");
}

fb::Value& ValueFor(ChangeRow& row, ParamSource source) {
  // Safe to dereference only for sources that Make produced: it adds a new-side parameter only for
  // a field New holds, and an old-side one only for a locating field, which DecodeRow requires on
  // Old.
  return *(source.old ? row.old_values : row.new_values)[source.field];
}

const PlannedStatement& ChangeSetPlanner::Plan(const ChangeRow& row) {
  // The shape: the kind, then per field whether its new value is written (1) and whether its
  // locating old value is null (2).
  const auto& plan = target_.plan;
  // Each character is '0' plus a bit mask; a modify of three fields where only the second is
  // written and the first locates by a non-null value keys as "1010".
  key_.assign(1, static_cast<char>('0' + static_cast<int>(row.kind)));
  for (size_t f = 0; f < plan.size(); ++f) {
    char c = '0';
    if (row.kind != RowKind::Delete && row.new_values[f] && plan[f].writable) c |= 1;
    // Old holds every locating field here, as DecodeRow checked.
    if (row.kind != RowKind::Insert && plan[f].locates && fb::IsNull(*row.old_values[f])) c |= 2;
    key_.push_back(c);
  }
  auto found = shapes_.find(key_);
  if (found == shapes_.end()) {
    PlannedStatement made = Make(row);
    // Shapes are numbered in the order they first occur, from 0; the returned reference survives
    // later insertions, since unordered_map does not move its elements.
    made.shape = shapes_.size();
    found = shapes_.emplace(key_, std::move(made)).first;
  }
  return found->second;
}

PlannedStatement ChangeSetPlanner::Make(const ChangeRow& row) const {
  const auto& fields = target_.fields;
  const auto& plan = target_.plan;
  PlannedStatement s;
  // Appends the source and returns its name, so :Pn is always the n-th entry of params.
  auto param = [&](bool old, size_t f) {
    s.params.push_back({old, f});
    return ":P" + std::to_string(s.params.size() - 1);
  };
  if (row.kind == RowKind::Insert) {
    std::string columns, marks;
    for (size_t f = 0; f < fields.size(); ++f) {
      // Fields absent from New are left out of the column list, so the database treats them as
      // omitted columns.
      if (!row.new_values[f] || !plan[f].writable) continue;
      columns += (columns.empty() ? "" : ", ") + plan[f].column;
      marks += (marks.empty() ? "" : ", ") + param(false, f);
    }
    // A row that sets nothing this provider writes would only add an empty record.
    if (columns.empty())
      s.failure = "Nothing to insert: the row sets no field that is written to " + target_.table;
    else
      s.sql = "insert into " + target_.table_sql + " (" + columns + ") values (" + marks + ")";
    // Only a statement that will run gets RETURNING, its columns in the order of target.returned.
    if (!s.sql.empty() && !target_.returned.empty()) {
      s.returning = true;
      s.sql += " returning ";
      for (size_t r = 0; r < target_.returned.size(); ++r)
        s.sql += (r ? ", " : "") + plan[target_.returned[r]].column;
    }
    return s;
  }
  std::string set;
  if (row.kind == RowKind::Modify) {
    for (size_t f = 0; f < fields.size(); ++f) {
      if (!row.new_values[f] || !plan[f].writable) continue;
      set += (set.empty() ? "" : ", ") + plan[f].column + " = " + param(false, f);
    }
    if (set.empty()) return s;  // nothing of the table changed
  }
  std::string condition;
  // Where-all: every locating field is compared; with one set parameter, an old ID 5 and a null
  // NOTE give "ID" = :P1 and "NOTE" is null, since = never matches null.
  for (size_t f = 0; f < fields.size(); ++f) {
    if (!plan[f].locates) continue;
    condition += (condition.empty() ? "" : " and ") + plan[f].column +
                 (fb::IsNull(*row.old_values[f]) ? " is null" : " = " + param(true, f));
  }
  if (condition.empty())
    s.failure = "Unable to find record.  No key specified";
  else if (row.kind == RowKind::Modify)
    s.sql = "update " + target_.table_sql + " set " + set + " where " + condition;
  else
    s.sql = "delete from " + target_.table_sql + " where " + condition;
  return s;
}

RowLookup PlanRowLookup(const std::vector<ProviderField>& fields, const std::string& table,
                        const RowValues& row) {
  const std::string table_stored = StoredName(table);
  RowLookup lookup;
  std::string select, condition;
  for (size_t f = 0; f < fields.size(); ++f) {
    std::string column = ColumnOf(fields[f], table_stored);
    // A field with no provider flags is not read back and keeps the value the client sent.
    if (column.empty() || fields[f].flags == 0) continue;
    select += (select.empty() ? "" : ", ") + column;
    lookup.selected.push_back(f);
    if (!LocatesRows(fields[f])) continue;
    // A locating field must be present, though it may be null.
    if (!row[f]) throw ArgumentError("Row lacks \"" + fields[f].name + "\", which locates the row");
    if (fb::IsNull(*row[f])) {
      condition += (condition.empty() ? "" : " and ") + column + " is null";
    } else {
      // Unlike a change row's ParamSource, the lookup holds its own copies of the parameter
      // values.
      lookup.params.push_back(*row[f]);
      condition += (condition.empty() ? "" : " and ") + column + " = :P" +
                   std::to_string(lookup.params.size() - 1);
    }
  }
  if (condition.empty()) throw fb::Error("Unable to find record.  No key specified");
  lookup.sql = "select " + select + " from " + QuoteName(table) + " where " + condition;
  return lookup;
}

}  // namespace datasnap

namespace datasnap {
namespace {

class TextSink final : public transport::ResultSink {
 public:
  // Spill does nothing, so everything written stays in the buffer until Take moves it out as one
  // string.
  TextSink() : ResultSink(SIZE_MAX) {}
  std::string Take() { return std::move(buffer_); }

 private:
  void Spill() override {}
};

// The fields that name a row in its audit rows: the key fields, else those the database makes
// on insert, else those that locate it.
std::vector<size_t> AuditKeyFields(const ChangeTarget& target) {
  std::vector<size_t> out;
  for (size_t f = 0; f < target.fields.size(); ++f)
    if (!target.plan[f].column.empty() && (target.fields[f].flags & pfInKey)) out.push_back(f);
  // For a table with no key flags but an auto-increment ID, the returned fields name the row.
  if (out.empty()) out = target.returned;
  if (out.empty())
    for (size_t f = 0; f < target.fields.size(); ++f)
      if (target.plan[f].locates) out.push_back(f);
  return out;
}

std::string Hex(const unsigned char* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    // Two lowercase digits per byte, high half first.
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

void WriteAuditValue(Writer& w, const ProviderField& field, const fb::Value& value, bool secret) {
  // A null secret value is still written as null, so the record shows that it was empty.
  if (secret && !fb::IsNull(value)) {
    w.String("***");
    return;
  }
  const std::string* bytes = nullptr;
  if (const auto* b = std::get_if<fb::Bytes>(&value)) bytes = &b->data;
  // Bytes, and the text of a blob field, are recorded as their size and SHA-256 digest, not their
  // content.
  if (field.type == fb::DataType::Blob || field.type == fb::DataType::TextBlob)
    if (const auto* s = std::get_if<std::string>(&value)) bytes = s;
  if (!bytes) {
    WriteValue(w, field, value);
    return;
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size());
  w.StartObject();
  w.Key("size");
  w.Uint64(bytes->size());
  w.Key("sha256");
  const std::string hex = Hex(digest, sizeof digest);
  w.String(hex.c_str(), static_cast<rapidjson::SizeType>(hex.size()));
  w.EndObject();
}

// {"FIELD": value} of the listed fields the side names.
std::string AuditSide(const ChangeTarget& target, const RowValues& side,
                      const std::vector<size_t>& fields,
                      const std::function<bool(const ProviderField&)>& secret) {
  TextSink sink;
  Writer& w = sink.Json();
  w.StartObject();
  for (size_t f : fields) {
    // Fields the side does not name are left out of the object.
    if (!side[f]) continue;
    const ProviderField& field = target.fields[f];
    w.Key(field.name.c_str(), static_cast<rapidjson::SizeType>(field.name.size()));
    WriteAuditValue(w, field, *side[f], secret && secret(field));
  }
  w.EndObject();
  return sink.Take();
}

}  // namespace

const char* const kAuditInsert =
    "insert into AUDITORIA (FACE, USUARIO, SESSAO, CLASSE, TABELA, TIPO, CHAVE, ANTES, DEPOIS) "
    "values (:P0, :P1, :P2, :P3, :P4, :P5, :P6, :P7, :P8)";
const char* const kAuditTableQuery =
    "select 1 from RDB$RELATIONS where RDB$RELATION_NAME = 'AUDITORIA'";

AuditRecord PlanAuditRecord(const ChangeTarget& target, const ChangeRow& row,
                            const std::function<bool(const ProviderField&)>& secret) {
  AuditRecord record;
  // The kind letter is what the audit row stores.
  record.kind = row.kind == RowKind::Insert ? 'I' : row.kind == RowKind::Modify ? 'U' : 'D';
  const std::vector<size_t> keys = AuditKeyFields(target);
  std::vector<size_t> written;
  for (size_t f = 0; f < target.fields.size(); ++f) {
    if (target.plan[f].column.empty()) continue;
    // A delete removes every column; the others record what they write.
    if (row.kind == RowKind::Delete ? row.old_values[f].has_value()
                                    : row.new_values[f] && target.plan[f].writable)
      written.push_back(f);
  }
  // An insert's key may be made by the database, so only the row's own key values are kept now,
  // copied before binding moves them out; SetInsertedKey builds the key text later.
  if (row.kind == RowKind::Insert) {
    record.inserted.assign(target.fields.size(), std::nullopt);
    for (size_t f : keys) record.inserted[f] = row.new_values[f];
  } else {
    // The row is identified by its old key values, masked like any other value.
    record.key = AuditSide(target, row.old_values, keys, secret);
    record.old_values = AuditSide(target, row.old_values, written, secret);
  }
  if (row.kind != RowKind::Delete)
    record.new_values = AuditSide(target, row.new_values, written, secret);
  return record;
}

void SetInsertedKey(const ChangeTarget& target, AuditRecord& record,
                    const std::vector<fb::Value>& returned) {
  const std::vector<size_t> keys = AuditKeyFields(target);
  // Resizing keeps the values PlanAuditRecord copied; returned values of key fields then override
  // them.
  record.inserted.resize(target.fields.size());
  // The database's value stands, also for a key the row left out.
  for (size_t r = 0; r < target.returned.size() && r < returned.size(); ++r)
    if (std::find(keys.begin(), keys.end(), target.returned[r]) != keys.end())
      record.inserted[target.returned[r]] = returned[r];
  // No secret test is passed, so an inserted key is recorded unmasked.
  record.key = AuditSide(target, record.inserted, keys, nullptr);
}

}  // namespace datasnap
