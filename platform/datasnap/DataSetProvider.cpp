#include "platform/datasnap/DataSetProvider.h"

#include <cctype>
#include <exception>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/datasnap/Errors.h"
#include "platform/datasnap/Packet.h"
#include "platform/datasnap/Resolver.h"
#include "platform/firebird/Statement.h"

namespace datasnap {
namespace {

using Json = rapidjson::Value;
using Writer = transport::ResultSink::Writer;

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Argument by name, matched without regard to case; null when absent.
const Json* Arg(const Json& args, const char* name) {
  if (!args.IsObject()) return nullptr;
  for (auto it = args.MemberBegin(); it != args.MemberEnd(); ++it)
    if (SameName({it->name.GetString(), it->name.GetStringLength()}, name)) return &it->value;
  return nullptr;
}

int IntArg(const Json& args, const char* name, int fallback) {
  const Json* v = Arg(args, name);
  if (!v || v->IsNull()) return fallback;
  if (!v->IsInt()) throw ArgumentError(std::string(name) + " must be a whole number");
  return v->GetInt();
}

std::string StringArg(const Json& args, const char* name) {
  const Json* v = Arg(args, name);
  if (!v || v->IsNull()) return {};
  if (!v->IsString()) throw ArgumentError(std::string(name) + " must be a text");
  std::string text(v->GetString(), v->GetStringLength());
  // Names and SQL texts end at a NUL on their way to the database: refuse rather than cut.
  if (text.find('\0') != std::string::npos)
    throw ArgumentError(std::string(name) + " contains a NUL character");
  return text;
}

void WriteOwnerData(Writer& w, const Json& args) {
  w.Key("OwnerData");
  const Json* v = Arg(args, "OwnerData");
  if (v)
    v->Accept(w);
  else
    w.Null();
}

enum class Kind { Insert, Modify, Delete };

struct DeltaRow {
  Kind kind;
  const Json* old_json = nullptr;
  const Json* new_json = nullptr;
  std::vector<std::optional<fb::Value>> old_values, new_values;  // by field
};

const char* KindName(Kind k) {
  return k == Kind::Insert ? "insert" : k == Kind::Modify ? "modify" : "delete";
}

// Field index by upper-case name, made once per request.
using FieldNames = std::unordered_map<std::string, size_t>;

FieldNames NamesOf(const std::vector<fb::FieldDef>& fields) {
  FieldNames names;
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string upper = fields[i].name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    names.emplace(std::move(upper), i);
  }
  return names;
}

// The field of each member position as the previous row of a side named it: the rows of a
// change set almost always name their fields alike, so a name is looked up once, not per row.
using LastNames = std::vector<std::pair<std::string, size_t>>;

// Decodes one side of a row, refusing unknown fields and values of the wrong kind; `where`
// names the side in errors and is only called when there is one.
template <class Where>
void DecodeSide(const Json& side, const std::vector<fb::FieldDef>& fields, const FieldNames& names,
                LastNames& last, const Where& where, std::vector<std::optional<fb::Value>>& out) {
  if (!side.IsObject()) throw ArgumentError(where() + " must be an object of field values");
  out.assign(fields.size(), std::nullopt);
  std::string upper;
  size_t position = 0;
  for (auto it = side.MemberBegin(); it != side.MemberEnd(); ++it, ++position) {
    std::string_view name(it->name.GetString(), it->name.GetStringLength());
    size_t field;
    if (position < last.size() && last[position].first == name) {
      field = last[position].second;
    } else {
      upper.assign(name);
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      auto index = names.find(upper);
      if (index == names.end())
        throw ArgumentError(where() + ": unknown field \"" + std::string(name) + "\"");
      field = index->second;
      if (position >= last.size()) last.resize(position + 1);
      last[position] = {std::string(name), field};
    }
    const fb::FieldDef& f = fields[field];
    try {
      out[field] = ValueFromJson(it->value, f.type, f.scale, f.name, f.precision);
    } catch (const ArgumentError& e) {
      throw ArgumentError(where() + "." + e.what());
    }
  }
}

}  // namespace

void TDataSetProvider::SetCommandText(const Json& args) {
  std::string text = StringArg(args, "CommandText");
  if (text.empty()) return;
  if (!(options_ & poAllowCommandText)) throw fb::Error("CommandText changes are not allowed");
  if (text != dataset_.Text()) dataset_.SetText(std::move(text));
}

void TDataSetProvider::SetParams(const Json& args) {
  const Json* params = Arg(args, "Params");
  if (!params || params->IsNull()) return;
  if (!params->IsArray()) throw ArgumentError("Params must be an array of {Name, Value}");
  for (const Json& p : params->GetArray()) {
    if (!p.IsObject()) throw ArgumentError("Params must be an array of {Name, Value}");
    std::string name = StringArg(p, "Name");
    if (name.empty()) throw ArgumentError("a parameter without Name");
    fb::Param* param = dataset_.FindParam(name);
    if (!param) continue;  // a parameter the text does not name has nowhere to go
    // A parameter the query does not type takes the request's DataType, else its value's kind.
    fb::DataType type = param->typed_by_value ? fb::DataType::Unknown : param->type;
    if (type == fb::DataType::Unknown) {
      std::string declared = StringArg(p, "DataType");
      for (fb::DataType t :
           {fb::DataType::Integer, fb::DataType::String, fb::DataType::FixedString,
            fb::DataType::Decimal, fb::DataType::Float, fb::DataType::Date, fb::DataType::Time,
            fb::DataType::Timestamp, fb::DataType::Boolean, fb::DataType::Blob})
        if (declared == FieldTypeName(t)) type = t;
    }
    const Json* value = Arg(p, "Value");
    static const Json null_value;
    if (!value) value = &null_value;
    // An array parameter takes one value at every place the text names it.
    if (value->IsArray() && param->array_size > 0)
      value = value->Empty() ? &null_value : &(*value)[0];
    param->value = ValueFromJson(*value, type, 4, "parameter " + name);
    if (param->typed_by_value) {
      switch (param->value.index()) {
        case 1:
          param->type = fb::DataType::Integer;
          break;
        case 2:
          param->type = fb::DataType::Float;
          break;
        case 3:
          param->type = fb::DataType::Boolean;
          break;
        case 4:
          param->type = fb::DataType::String;
          break;
        default:
          param->type = type;  // a null keeps the type the request named, if any
          break;
      }
    }
  }
}

void TDataSetProvider::WriteMetadata(Writer& w) {
  w.StartObject();
  w.Key("Fields");
  w.StartArray();
  for (const fb::FieldDef& f : dataset_.Fields()) WriteField(w, f);
  w.EndArray();
  w.Key("Options");
  w.StartArray();
  if (options_ & poCascadeDeletes) w.String("CascadeDeletes");
  if (options_ & poCascadeUpdates) w.String("CascadeUpdates");
  w.EndArray();
  w.EndObject();
}

void TDataSetProvider::GetRecords(const Json& args, transport::ResultSink& out) {
  int count = IntArg(args, "Count", -1);
  if (count < -1) throw ArgumentError("Count must be -1 (all rows), 0 or a positive number");
  bool metadata = false, reset = false;
  if (const Json* options = Arg(args, "Options"); options && !options->IsNull()) {
    if (!options->IsArray()) throw ArgumentError("Options must be an array");
    for (const Json& o : options->GetArray()) {
      if (o.IsString() && SameName(o.GetString(), "MetaData"))
        metadata = true;
      else if (o.IsString() && SameName(o.GetString(), "Reset"))
        reset = true;
      else
        throw ArgumentError("Options may hold \"MetaData\" and \"Reset\"");
    }
  }
  if (!(reset && count == 0)) SetCommandText(args);
  SetParams(args);
  Writer& w = out.Json();
  if (reset) {
    dataset_.Close();
    if (count == 0) {
      w.StartObject();
      w.Key("RecsOut");
      w.Int(0);
      w.Key("Data");
      w.Null();
      WriteOwnerData(w, args);
      w.EndObject();
      return;
    }
  }
  try {
    if (!dataset_.Active()) dataset_.Open();
    const std::vector<fb::FieldDef>& fields = dataset_.Fields();
    // Rows are written as they are fetched; the count follows them.
    w.StartObject();
    w.Key("Data");
    w.StartObject();
    if (metadata || count == 0) {
      w.Key("Metadata");
      WriteMetadata(w);
    }
    w.Key("Rows");
    w.StartArray();
    int sent = 0;
    std::string scratch;
    std::string_view text;
    while ((count < 0 || sent < count) && dataset_.Next()) {
      w.StartArray();
      for (size_t i = 0; i < fields.size(); ++i) {
        // Text, most of a row, goes from the row buffer to the reply in one pass.
        if (dataset_.RawText(i, text))
          WriteWin1252Text(out, fields[i], text, scratch);
        else
          WriteValue(w, fields[i], dataset_.Get(i));
      }
      w.EndArray();
      ++sent;
    }
    w.EndArray();
    w.EndObject();
    w.Key("RecsOut");
    w.Int(sent);
    WriteOwnerData(w, args);
    w.EndObject();
    if (count < 0 || sent < count) dataset_.Close();
  } catch (...) {
    dataset_.Close();
    throw;
  }
}

void TDataSetProvider::Execute(const Json& args, transport::ResultSink& out) {
  SetCommandText(args);
  SetParams(args);
  dataset_.ExecSQL();
  GetParams(args, out);
}

void TDataSetProvider::GetParams(const Json& args, transport::ResultSink& out) {
  Writer& w = out.Json();
  w.StartObject();
  w.Key("Params");
  w.StartArray();
  for (const fb::Param& p : dataset_.Params()) WriteParam(w, p);
  w.EndArray();
  WriteOwnerData(w, args);
  w.EndObject();
}

void TDataSetProvider::DataRequest(const Json&, transport::ResultSink& out) { out.Json().Null(); }

void TDataSetProvider::ApplyUpdates(const Json& args, transport::ResultSink& out) {
  const Json* delta = Arg(args, "Delta");
  if (!delta || !delta->IsObject()) throw ArgumentError("Delta must be an object with Rows");
  const Json* rows_json = Arg(*delta, "Rows");
  if (!rows_json || !rows_json->IsArray()) throw ArgumentError("Delta.Rows must be an array");
  int max_errors = IntArg(args, "MaxErrors", -1);
  if (max_errors < -1) throw ArgumentError("MaxErrors must be -1 (no limit) or at least 0");

  dataset_.Describe();
  const std::vector<fb::FieldDef> fields = dataset_.Fields();
  std::string table = StringArg(*delta, "TableName");
  if (table.empty()) table = UpdateTableOf(dataset_.Text());
  if (table.empty()) throw fb::Error("Unable to find the table to update in the query text");
  const std::string table_sql = options_ & poUseQuoteChar ? QuoteName(table) : table;
  const std::string table_stored = StoredName(table);

  // Each field's column and part in the statements, worked out once for the change set.
  struct FieldPlan {
    std::string column;  // empty: the field is not the update table's
    bool locates = false, writable = false;
  };
  std::vector<FieldPlan> plan(fields.size());
  for (size_t f = 0; f < fields.size(); ++f) {
    plan[f].column = ColumnOf(fields[f], table_stored);
    plan[f].locates = !plan[f].column.empty() && LocatesRows(fields[f]);
    plan[f].writable = !plan[f].column.empty() && Writable(fields[f]);
  }
  const FieldNames names = NamesOf(fields);

  // Every row is checked before a change can stay.
  const size_t count = rows_json->Size();
  std::vector<DeltaRow> rows(count);
  auto decode = [&](size_t i, LastNames& last_old, LastNames& last_new) {
    const Json& r = (*rows_json)[static_cast<rapidjson::SizeType>(i)];
    auto where = [i] { return "Delta.Rows[" + std::to_string(i) + "]"; };
    if (!r.IsObject()) throw ArgumentError(where() + " must be an object");
    std::string kind = StringArg(r, "Kind");
    DeltaRow& row = rows[i];
    if (SameName(kind, "insert"))
      row.kind = Kind::Insert;
    else if (SameName(kind, "modify"))
      row.kind = Kind::Modify;
    else if (SameName(kind, "delete"))
      row.kind = Kind::Delete;
    else
      throw ArgumentError(where() + ".Kind must be \"insert\", \"modify\" or \"delete\"");
    row.new_json = Arg(r, "New");
    row.old_json = Arg(r, "Old");
    if (row.kind != Kind::Delete) {
      if (!row.new_json) throw ArgumentError(where() + " has no New");
      DecodeSide(
          *row.new_json, fields, names, last_new, [&] { return where() + ".New"; }, row.new_values);
    }
    if (row.kind != Kind::Insert) {
      if (!row.old_json) throw ArgumentError(where() + " has no Old");
      DecodeSide(
          *row.old_json, fields, names, last_old, [&] { return where() + ".Old"; }, row.old_values);
      for (size_t f = 0; f < fields.size(); ++f)
        if (plan[f].locates && !row.old_values[f])
          throw ArgumentError(where() + ".Old lacks \"" + fields[f].name +
                              "\", whose old value locates the row");
    }
  };
  // A large change set is decoded in order on a second thread while the statements of the rows
  // already decoded run (their transaction stays open until every row is known to be sound).
  // A bad row anywhere still fails the whole request, nothing of it kept, whatever else failed.
  struct Decoding {
    std::mutex mutex;
    std::condition_variable progressed;
    size_t ready = 0;  // rows decoded, from the first
    std::exception_ptr error;
    std::atomic<bool> abandon{false};  // the request failed for another reason: stop early
  } decoding;
  auto decode_all = [&] {
    LastNames last_old, last_new;
    try {
      for (size_t i = 0; i < count && !decoding.abandon.load(std::memory_order_relaxed); ++i) {
        decode(i, last_old, last_new);
        std::lock_guard lock(decoding.mutex);
        decoding.ready = i + 1;
        decoding.progressed.notify_one();
      }
    } catch (...) {
      std::lock_guard lock(decoding.mutex);
      decoding.error = std::current_exception();
      decoding.progressed.notify_one();
    }
  };
  // False once the decoding has failed: the rows will not run.
  auto decoded = [&](size_t rows_needed) {
    std::unique_lock lock(decoding.mutex);
    decoding.progressed.wait(lock, [&] { return decoding.ready >= rows_needed || decoding.error; });
    return !decoding.error;
  };

  fb::Connection* conn = dataset_.GetConnection();
  // Within a caller's transaction nothing can be undone: every row is decoded first.
  const bool own_transaction = conn && !conn->InTransaction();
  constexpr size_t kOverlappedFrom = 256;
  std::thread decoder;
  struct Joiner {
    std::thread& thread;
    std::atomic<bool>& abandon;
    ~Joiner() {
      if (!thread.joinable()) return;
      abandon = true;
      thread.join();
    }
  } joiner{decoder, decoding.abandon};
  if (own_transaction && count >= kOverlappedFrom) {
    decoder = std::thread(decode_all);
  } else {
    decode_all();
    if (decoding.error) std::rethrow_exception(decoding.error);
  }
  if (!conn) throw fb::Error("Connection is not defined for [FDQuery]");
  if (own_transaction) conn->StartTransaction();
  struct Failure {
    size_t index;
    std::string message;
  };
  std::vector<Failure> failures;
  // Rows of one shape (its kind, the fields it sets, which old values are null) share one
  // statement, made and prepared once for the whole change set.
  struct Shape {
    std::string sql;  // empty: nothing to run (failure says why, or there is nothing to change)
    std::string failure;
    std::vector<std::pair<bool, size_t>> params;  // (from Old, field) of each parameter
    std::unique_ptr<fb::Statement> statement;
  };
  std::unordered_map<std::string, Shape> shapes;
  auto make_shape = [&](const DeltaRow& row) {
    Shape shape;
    auto param = [&](bool old, size_t f) {
      shape.params.emplace_back(old, f);
      return ":P" + std::to_string(shape.params.size() - 1);
    };
    if (row.kind == Kind::Insert) {
      std::string columns, marks;
      for (size_t f = 0; f < fields.size(); ++f) {
        if (!row.new_values[f] || !plan[f].writable) continue;
        columns += (columns.empty() ? "" : ", ") + plan[f].column;
        marks += (marks.empty() ? "" : ", ") + param(false, f);
      }
      // A row that sets nothing this provider writes would only add an empty record.
      if (columns.empty())
        shape.failure = "Nothing to insert: the row sets no field that is written to " + table;
      else
        shape.sql = "insert into " + table_sql + " (" + columns + ") values (" + marks + ")";
      return shape;
    }
    std::string set;
    if (row.kind == Kind::Modify) {
      for (size_t f = 0; f < fields.size(); ++f) {
        if (!row.new_values[f] || !plan[f].writable) continue;
        set += (set.empty() ? "" : ", ") + plan[f].column + " = " + param(false, f);
      }
      if (set.empty()) return shape;  // nothing of the table changed
    }
    std::string condition;
    for (size_t f = 0; f < fields.size(); ++f) {
      if (!plan[f].locates) continue;
      condition += (condition.empty() ? "" : " and ") + plan[f].column +
                   (fb::IsNull(*row.old_values[f]) ? " is null" : " = " + param(true, f));
    }
    if (condition.empty())
      shape.failure = "Unable to find record.  No key specified";
    else if (row.kind == Kind::Modify)
      shape.sql = "update " + table_sql + " set " + set + " where " + condition;
    else
      shape.sql = "delete from " + table_sql + " where " + condition;
    return shape;
  };
  auto shape_key = [&](const DeltaRow& row, std::string& key) {
    key.assign(1, static_cast<char>('0' + static_cast<int>(row.kind)));
    for (size_t f = 0; f < fields.size(); ++f) {
      char c = '0';
      if (row.kind != Kind::Delete && row.new_values[f] && plan[f].writable) c |= 1;
      if (row.kind != Kind::Insert && plan[f].locates && fb::IsNull(*row.old_values[f])) c |= 2;
      key.push_back(c);
    }
  };
  try {
    std::string key;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (!decoded(i + 1)) break;
      DeltaRow& row = rows[i];
      shape_key(row, key);
      auto found = shapes.find(key);
      if (found == shapes.end()) found = shapes.emplace(key, make_shape(row)).first;
      Shape& shape = found->second;
      std::string failure = shape.failure;
      if (failure.empty() && !shape.sql.empty()) {
        try {
          if (!shape.statement)
            shape.statement =
                std::make_unique<fb::Statement>(*conn, conn->transaction(), shape.sql);
          // Each value has one place in its statement; the row needs it no more.
          for (size_t v = 0; v < shape.params.size(); ++v) {
            auto [old, f] = shape.params[v];
            shape.statement->Bind(v, std::move(old ? *row.old_values[f] : *row.new_values[f]));
          }
          int64_t changed = shape.statement->Execute(conn->transaction());
          if (row.kind != Kind::Insert && changed == 0)
            failure = "Record not found or changed by another user";
        } catch (const fb::Error& e) {
          if (e.connection_lost) throw;  // the whole change set is gone with the attachment
          shape.statement.reset();
          failure = e.what();
        }
      }
      if (!failure.empty()) {
        failures.push_back({i, failure});
        if (max_errors != -1 && static_cast<int>(failures.size()) > max_errors) break;
      }
    }
    shapes.clear();
    // A bad row after the last one run, or after too many failures, still fails the request.
    if (decoder.joinable()) decoder.join();
    if (decoding.error) std::rethrow_exception(decoding.error);
    if (own_transaction) {
      if (max_errors == -1 || static_cast<int>(failures.size()) <= max_errors)
        conn->Commit();
      else
        conn->Rollback();
    }
  } catch (...) {
    shapes.clear();
    if (own_transaction) conn->Rollback();
    throw;
  }

  Writer& w = out.Json();
  w.StartObject();
  w.Key("ErrorCount");
  w.Int(static_cast<int>(failures.size()));
  w.Key("Errors");
  if (failures.empty()) {
    w.Null();
  } else {
    w.StartObject();
    w.Key("Rows");
    w.StartArray();
    for (const Failure& f : failures) {
      const DeltaRow& row = rows[f.index];
      w.StartObject();
      w.Key("Index");
      w.Int(static_cast<int>(f.index));
      w.Key("Kind");
      w.String(KindName(row.kind));
      w.Key("Message");
      w.String(f.message.c_str(), static_cast<rapidjson::SizeType>(f.message.size()));
      w.Key("Old");
      if (row.old_json)
        row.old_json->Accept(w);
      else
        w.Null();
      w.Key("New");
      if (row.new_json)
        row.new_json->Accept(w);
      else
        w.Null();
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  WriteOwnerData(w, args);
  w.EndObject();
}

void TDataSetProvider::RowRequest(const Json& args, transport::ResultSink& out) {
  const Json* row_json = Arg(args, "Row");
  if (!row_json || !row_json->IsObject()) throw ArgumentError("Row must be an object");
  dataset_.Describe();
  const std::vector<fb::FieldDef> fields = dataset_.Fields();
  std::vector<std::optional<fb::Value>> row;
  LastNames last;
  DecodeSide(
      *row_json, fields, NamesOf(fields), last, [] { return std::string("Row"); }, row);
  std::string table = UpdateTableOf(dataset_.Text());
  if (table.empty()) throw fb::Error("Unable to find the table to update in the query text");
  const std::string table_stored = StoredName(table);

  // The table's own columns are read again; joined ones come back as the client sent them.
  std::string select, condition;
  std::vector<size_t> selected;
  std::vector<fb::Value> values;
  for (size_t f = 0; f < fields.size(); ++f) {
    std::string column = ColumnOf(fields[f], table_stored);
    if (column.empty() || fields[f].flags == 0) continue;
    select += (select.empty() ? "" : ", ") + column;
    selected.push_back(f);
    if (LocatesRows(fields[f])) {
      if (!row[f])
        throw ArgumentError("Row lacks \"" + fields[f].name + "\", which locates the row");
      if (fb::IsNull(*row[f])) {
        condition += (condition.empty() ? "" : " and ") + column + " is null";
      } else {
        values.push_back(*row[f]);
        condition += (condition.empty() ? "" : " and ") + column + " = :P" +
                     std::to_string(values.size() - 1);
      }
    }
  }
  if (condition.empty()) throw fb::Error("Unable to find record.  No key specified");
  fb::Connection* conn = dataset_.GetConnection();
  if (!conn) throw fb::Error("Connection is not defined for [FDQuery]");
  fb::Query q;
  q.SetConnection(conn);
  q.SetText("select " + select + " from " + QuoteName(table) + " where " + condition);
  for (size_t v = 0; v < values.size(); ++v) q.Params()[v].value = values[v];
  q.Open();
  Writer& w = out.Json();
  w.StartObject();
  w.Key("Data");
  w.StartObject();
  w.Key("Metadata");
  WriteMetadata(w);
  w.Key("Rows");
  w.StartArray();
  while (q.Next()) {
    std::vector<fb::Value> current(fields.size());
    for (size_t f = 0; f < fields.size(); ++f)
      if (row[f]) current[f] = *row[f];
    for (size_t s = 0; s < selected.size(); ++s) current[selected[s]] = q.Get(s);
    w.StartArray();
    for (size_t f = 0; f < fields.size(); ++f) WriteValue(w, fields[f], current[f]);
    w.EndArray();
  }
  w.EndArray();
  w.EndObject();
  WriteOwnerData(w, args);
  w.EndObject();
}

}  // namespace datasnap
