// Turns a change set's rows into statements against one table (update mode where-all), and a
// row to refresh into the query that reads it again. Pure: no database, no wire.
#pragma once

#include <rapidjson/document.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/datasnap/FieldSettings.h"

namespace datasnap {

// The first table named after FROM in a SQL text, as written ("" when there is none).
std::string UpdateTableOf(std::string_view sql);

// A name as a delimited identifier that the database finds: a name already in double quotes
// is used unchanged; any other is folded to upper case, as the database stores undelimited
// names, and quoted.
std::string QuoteName(std::string_view name);
// The stored form of a name (upper case unless delimited), without quotes.
std::string StoredName(std::string_view name);

// The column a field writes and locates by, as a delimited identifier, or "" when the field
// belongs to another table than `table_stored` (a joined column of a free query).
std::string ColumnOf(const fb::FieldDef& field, const std::string& table_stored);

// Whether the field locates rows under where-all: flagged W, not a blob, under 8192 bytes.
bool LocatesRows(const ProviderField& field);
// Whether the field's new value is written: flagged U and neither read-only nor hidden.
bool Writable(const ProviderField& field);

enum class RowKind { Insert, Modify, Delete };
// "insert", "modify", "delete": as a change set names them.
const char* RowKindName(RowKind kind);

// One side of a row by field; nullopt where the side does not name the field.
using RowValues = std::vector<std::optional<fb::Value>>;

struct ChangeRow {
  RowKind kind = RowKind::Insert;
  // The sides as sent (null when absent), for the reply on a row that failed.
  const rapidjson::Value* old_json = nullptr;
  const rapidjson::Value* new_json = nullptr;
  RowValues old_values, new_values;  // Old for modify and delete, New for insert and modify
};

// The table a change set writes, and each field's part in its statements.
struct ChangeTarget {
  struct Field {
    std::string column;  // delimited; empty: the field is not the table's
    bool locates = false, writable = false;
  };
  // `table` as the change set or the query names it; `quote_table` writes it delimited.
  ChangeTarget(std::vector<ProviderField> fields, std::string table, bool quote_table);

  std::vector<ProviderField> fields;
  std::string table;        // as named, for messages
  std::string table_sql;    // as the statements name it
  std::vector<Field> plan;  // by field
  // Fields an insert reports back as the database made them: the table's key and
  // auto-increment columns.
  std::vector<size_t> returned;
};

// A value sent as {"$key": [set, row, "FIELD"]}: the key the database generated for an earlier
// inserted row of a compound save, put in place of `field` on the `old` or new side of `row`.
struct KeyLink {
  size_t row = 0;
  bool old = false;
  size_t field = 0;
  int64_t set = 0, set_row = 0;
  std::string key;
};

// What a link may name in one earlier set: its rows' kinds and the keys its inserts report.
struct LinkedSet {
  std::vector<RowKind> kinds;
  std::vector<std::string> keys;
};
// The place in `earlier[link.set].keys` of the key `link` names (any case). `earlier` holds the
// sets before the linking one. Throws ArgumentError, its message beginning with `where`, when the
// link names no earlier set, no row of it, a row that is not an insert, or no key it reports.
size_t ResolveKeyLink(const KeyLink& link, const std::vector<LinkedSet>& earlier,
                      const std::string& where);

// Decodes rows against a provider's fields, refusing unknown fields and values of the wrong
// kind with an ArgumentError that names the row and side. Rows of a change set almost always
// name their fields alike: a name is looked up once per position, not per row, so one decoder
// serves one sequence of rows on one thread.
class RowDecoder {
 public:
  explicit RowDecoder(const std::vector<ProviderField>& fields);

  // Row `index` of Delta.Rows. Old must hold every field that locates the row under `target`.
  void DecodeRow(const rapidjson::Value& json, size_t index, const ChangeTarget& target,
                 ChangeRow& row);
  // A whole row by itself (the Row of a refresh); `where` names it in errors.
  RowValues DecodeValues(const rapidjson::Value& json, const std::string& where);
  // From now on a {"$key": ...} value is noted in `links` (its place holds a non-null
  // stand-in) instead of being refused.
  void CollectKeyLinks(std::vector<KeyLink>* links) { links_ = links; }

 private:
  using LastNames = std::vector<std::pair<std::string, size_t>>;
  template <class Where>
  void DecodeSide(const rapidjson::Value& side, LastNames& last, const Where& where,
                  RowValues& out);

  const std::vector<ProviderField>& fields_;
  std::unordered_map<std::string, size_t> names_;  // field by upper-case name
  LastNames last_old_, last_new_, last_row_;
  std::vector<KeyLink>* links_ = nullptr;
  size_t row_ = 0;
  bool old_side_ = false;
};

// Where a statement's parameter takes its value from: a side and a field of the row.
struct ParamSource {
  bool old = false;
  size_t field = 0;
  bool operator==(const ParamSource&) const = default;
};
// The row's value for a parameter (moved out by the caller when it is bound).
fb::Value& ValueFor(ChangeRow& row, ParamSource source);

// What a row of one shape runs: its kind, the fields it sets, and which of its old values
// are null.
struct PlannedStatement {
  size_t shape = 0;                 // the same for every row of the shape, counted from 0
  std::string sql;                  // parameters :P0, :P1, ...; empty: nothing to run
  std::string failure;              // why rows of this shape cannot run (then sql is empty)
  std::vector<ParamSource> params;  // of :P0, :P1, ...
  bool returning = false;           // an insert that reports the target's returned fields
};

// Plans each row's statement; a shape is planned once per change set.
class ChangeSetPlanner {
 public:
  explicit ChangeSetPlanner(const ChangeTarget& target) : target_(target) {}
  // The row's statement; the row's affected count decides "not found" for modify and delete.
  const PlannedStatement& Plan(const ChangeRow& row);
  size_t Shapes() const { return shapes_.size(); }

 private:
  PlannedStatement Make(const ChangeRow& row) const;

  const ChangeTarget& target_;
  std::unordered_map<std::string, PlannedStatement> shapes_;
  std::string key_;
};

// What the audit row of one change row records, as JSON texts. Made before the row's statement
// runs, since running it moves the row's values out.
struct AuditRecord {
  char kind = 'I';  // 'I' insert, 'U' modify, 'D' delete
  // {"FIELD": value} of the fields that identify the row; an insert's is made by InsertedKey.
  std::string key;
  // {"FIELD": value} of the fields written: before (modify, delete) and after (insert, modify);
  // empty where the side does not apply. A blob is {"size": n, "sha256": "..."}; a secret field
  // is "***", whatever it held.
  std::string old_values, new_values;
  RowValues inserted;  // an insert's own values of its key fields
};
// `secret(field)` says whether a field's values must not be recorded.
AuditRecord PlanAuditRecord(const ChangeTarget& target, const ChangeRow& row,
                            const std::function<bool(const ProviderField&)>& secret);
// Puts an inserted row's key in `record`: what the insert reported back (`returned`, in the
// order of ChangeTarget::returned) and else the values the row set.
void SetInsertedKey(const ChangeTarget& target, AuditRecord& record,
                    const std::vector<fb::Value>& returned);
// The statement that writes one audit row; parameters in this order: face, user, session,
// server class, table, kind, key, old values, new values.
extern const char* const kAuditInsert;
// Whether the database has the audit table.
extern const char* const kAuditTableQuery;

// The query that reads a row again by its where-all values: the table's own columns a
// provider flags; joined and unflagged fields keep the values the client sent.
struct RowLookup {
  std::string sql;
  std::vector<fb::Value> params;  // of :P0, :P1, ...
  std::vector<size_t> selected;   // the field of each column of the result
};
// Throws ArgumentError when the row lacks a locating field, fb::Error when no field locates.
RowLookup PlanRowLookup(const std::vector<ProviderField>& fields, const std::string& table,
                        const RowValues& row);

}  // namespace datasnap
