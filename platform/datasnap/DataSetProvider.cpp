#include "platform/datasnap/DataSetProvider.h"

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/datasnap/Args.h"
#include "platform/datasnap/CommitHub.h"
#include "platform/datasnap/Errors.h"
#include "platform/datasnap/Packet.h"
#include "platform/datasnap/Resolver.h"
#include "platform/firebird/Statement.h"

namespace datasnap {
namespace {

using Json = rapidjson::Value;
using Writer = transport::ResultSink::Writer;

thread_local const FaceRules* face_rules = nullptr;

bool HiddenName(std::string_view name) {
  if (!face_rules || name.empty()) return false;
  for (const std::string& h : face_rules->hidden_fields)
    if (text::EqualsNoCase(name, h)) return true;
  return false;
}

bool Hidden(const fb::FieldDef& f) { return HiddenName(f.name) || HiddenName(f.base_column); }

std::vector<bool> HiddenFields(const std::vector<ProviderField>& fields) {
  std::vector<bool> hidden(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) hidden[i] = Hidden(fields[i]);
  return hidden;
}

// The fields as change sets and refreshes see them: hidden ones never locate a row.
std::vector<ProviderField> LocatingFields(std::vector<ProviderField> fields) {
  std::vector<ProviderField> out = std::move(fields);
  for (ProviderField& f : out)
    if (Hidden(f)) f.flags &= ~static_cast<unsigned>(pfInWhere | pfInKey);
  return out;
}

// A side of a row as the client sent it, hidden fields as null.
void WriteSide(Writer& w, const Json* side) {
  if (!side) {
    w.Null();
    return;
  }
  if (!face_rules || !side->IsObject()) {
    side->Accept(w);
    return;
  }
  w.StartObject();
  for (auto it = side->MemberBegin(); it != side->MemberEnd(); ++it) {
    w.Key(it->name.GetString(), it->name.GetStringLength());
    if (HiddenName({it->name.GetString(), it->name.GetStringLength()}))
      w.Null();
    else
      it->value.Accept(w);
  }
  w.EndObject();
}

void WriteOwnerData(Writer& w, const Json& args) {
  w.Key("OwnerData");
  const Json* v = Arg(args, "OwnerData");
  if (v)
    v->Accept(w);
  else
    w.Null();
}

thread_local const AuditWho* audit_who = nullptr;
constexpr size_t kAuditKeyBytes = 1000;  // the audit table's CHAVE
std::atomic<Auditing> auditing{Auditing::Unknown};
std::mutex secrets_mutex;
std::vector<std::string> secret_fields;

// The audit rows of the change sets of one transaction: one statement, prepared at the first.
class AuditTrail {
 public:
  // Null when the database has no audit table.
  static std::unique_ptr<AuditTrail> Open(fb::Connection& conn) {
    Auditing state = auditing.load();
    if (state == Auditing::Unknown) {
      fb::Statement lookup(conn, conn.transaction(), kAuditTableQuery);
      lookup.OpenCursor(conn.transaction());
      state = lookup.Fetch() ? Auditing::On : Auditing::Off;
      lookup.CloseCursor();
      Auditing unknown = Auditing::Unknown;
      auditing.compare_exchange_strong(unknown, state);
    }
    if (state == Auditing::Off) return nullptr;
    return std::unique_ptr<AuditTrail>(new AuditTrail(conn));
  }

  AuditRecord Plan(const ChangeTarget& target, const ChangeRow& row) const {
    return PlanAuditRecord(target, row, secret_);
  }

  // Throws fb::Error when the row cannot be written: the change set must not stay unaudited.
  void Write(const ChangeTarget& target, const std::string& server_class, AuditRecord& record) {
    try {
      if (!insert_)
        insert_ = std::make_unique<fb::Statement>(conn_, conn_.transaction(), kAuditInsert);
      auto text = [](std::string s) { return s.empty() ? fb::Value() : fb::Value(std::move(s)); };
      insert_->Bind(0, who_.face);
      insert_->Bind(1, text(who_.user));
      insert_->Bind(2, text(who_.session));
      insert_->Bind(3, text(server_class.empty() ? who_.server_class : server_class));
      insert_->Bind(4, StoredName(target.table));
      insert_->Bind(5, std::string(1, record.kind));
      // A key of many located fields (a table without a key) would not fit its column; the
      // values before the change still name the row.
      if (record.key.size() > kAuditKeyBytes) record.key.clear();
      insert_->Bind(6, text(std::move(record.key)));
      insert_->Bind(7, text(std::move(record.old_values)));
      insert_->Bind(8, text(std::move(record.new_values)));
      insert_->Execute(conn_.transaction());
    } catch (const fb::Error& e) {
      if (e.connection_lost) throw;
      insert_.reset();
      throw fb::Error(std::string("The audit row of a change could not be written, so nothing of "
                                  "the change set was kept: ") +
                          e.what(),
                      e.sqlcode());
    }
  }

 private:
  explicit AuditTrail(fb::Connection& conn) : conn_(conn) {
    if (audit_who) who_ = *audit_who;
    std::vector<std::string> secrets;
    {
      std::lock_guard lock(secrets_mutex);
      secrets = secret_fields;
    }
    const FaceRules* rules = face_rules;
    secret_ = [secrets = std::move(secrets), rules](const ProviderField& f) {
      for (const std::string& s : secrets)
        if (text::EqualsNoCase(f.name, s) || text::EqualsNoCase(f.base_column, s)) return true;
      return rules && Hidden(f);
    };
  }

  fb::Connection& conn_;
  AuditWho who_;
  std::function<bool(const ProviderField&)> secret_;
  std::unique_ptr<fb::Statement> insert_;
};

struct RowFailure {
  size_t index;
  std::string message;
};

// Decodes a change set's rows in order. A large one in a transaction of the provider's own is
// decoded on a second thread while the rows already decoded run (the transaction stays open
// until every row is known to be sound); a bad row anywhere still fails the whole request.
class DeltaDecoding {
 public:
  DeltaDecoding(const Json& rows_json, const ChangeTarget& target, std::vector<ChangeRow>& rows,
                bool overlap)
      : rows_json_(rows_json), target_(target), rows_(rows) {
    rows.resize(rows_json.Size());
    if (overlap && rows.size() >= kOverlappedFrom) {
      thread_ = std::thread([this] { DecodeAll(); });
    } else {
      DecodeAll();
      Finish();
    }
  }
  ~DeltaDecoding() {
    if (!thread_.joinable()) return;
    abandon_ = true;  // the request failed for another reason
    thread_.join();
  }
  // Waits until row `i` is decoded; false once decoding has failed.
  bool Ready(size_t i) {
    std::unique_lock lock(mutex_);
    progressed_.wait(lock, [&] { return ready_ > i || error_; });
    return !error_;
  }
  // Waits for every row; rethrows what made decoding fail.
  void Finish() {
    if (thread_.joinable()) thread_.join();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  static constexpr size_t kOverlappedFrom = 256;

  void DecodeAll() {
    RowDecoder decoder(target_.fields);
    try {
      for (size_t i = 0; i < rows_.size() && !abandon_.load(std::memory_order_relaxed); ++i) {
        decoder.DecodeRow(rows_json_[static_cast<rapidjson::SizeType>(i)], i, target_, rows_[i]);
        std::lock_guard lock(mutex_);
        ready_ = i + 1;
        progressed_.notify_one();
      }
    } catch (...) {
      std::lock_guard lock(mutex_);
      error_ = std::current_exception();
      progressed_.notify_one();
    }
  }

  const Json& rows_json_;
  const ChangeTarget& target_;
  std::vector<ChangeRow>& rows_;
  std::mutex mutex_;
  std::condition_variable progressed_;
  size_t ready_ = 0;
  std::exception_ptr error_;
  std::atomic<bool> abandon_{false};
  std::thread thread_;
};

// Keys the database generated for one inserted row, in the order of ChangeTarget::returned.
struct InsertedRow {
  size_t index;
  std::vector<fb::Value> keys;
};

// Runs one row's planned statement; returns why the row failed ("" when it did not). An insert
// that reports its keys leaves them in `keys`.
std::string RunRow(fb::Connection& conn, const PlannedStatement& plan,
                   std::unique_ptr<fb::Statement>& statement, ChangeRow& row,
                   std::vector<fb::Value>& keys) {
  if (!plan.failure.empty() || plan.sql.empty()) return plan.failure;
  try {
    if (!statement) statement = std::make_unique<fb::Statement>(conn, conn.transaction(), plan.sql);
    // Each value has one place in its statement; the row needs it no more.
    for (size_t v = 0; v < plan.params.size(); ++v)
      statement->Bind(v, std::move(ValueFor(row, plan.params[v])));
    int64_t changed = plan.returning ? statement->ExecuteReturning(conn.transaction())
                                     : statement->Execute(conn.transaction());
    if (row.kind != RowKind::Insert && changed == 0)
      return "Record not found or changed by another user";
    keys.clear();
    if (plan.returning)
      for (size_t c = 0; c < statement->Columns().size(); ++c) keys.push_back(statement->Get(c));
  } catch (const fb::Error& e) {
    if (e.connection_lost) throw;  // the whole change set is gone with the attachment
    statement.reset();
    return e.what();
  }
  return {};
}

// Puts the values a row takes from earlier rows in place; returns why it cannot ("" when it can).
using LinkRow = std::function<std::string(size_t, ChangeRow&)>;

// Runs the rows in order in the connection's transaction while `ready(i)` and not `stop()`.
// Rows of one shape share one statement, prepared once.
// A row that ran leaves its audit row (`audit` not null) right after it, in the same
// transaction: a row that failed leaves none.
void RunRows(fb::Connection& conn, const ChangeTarget& target, std::vector<ChangeRow>& rows,
             const std::function<bool(size_t)>& ready, const std::function<bool()>& stop,
             const LinkRow& link, std::vector<RowFailure>& failures,
             std::vector<InsertedRow>& inserted, AuditTrail* audit,
             const std::string& server_class) {
  ChangeSetPlanner planner(target);
  std::vector<std::unique_ptr<fb::Statement>> statements;
  std::vector<fb::Value> keys;
  for (size_t i = 0; i < rows.size() && !stop() && ready(i); ++i) {
    std::string failure = link ? link(i, rows[i]) : std::string();
    if (failure.empty()) {
      const PlannedStatement& plan = planner.Plan(rows[i]);
      if (plan.shape >= statements.size()) statements.resize(plan.shape + 1);
      std::optional<AuditRecord> record;
      if (audit && !plan.sql.empty()) record = audit->Plan(target, rows[i]);
      failure = RunRow(conn, plan, statements[plan.shape], rows[i], keys);
      if (failure.empty() && rows[i].kind == RowKind::Insert) inserted.push_back({i, keys});
      if (failure.empty() && record) {
        if (rows[i].kind == RowKind::Insert) SetInsertedKey(target, *record, keys);
        audit->Write(target, server_class, *record);
      }
    }
    if (!failure.empty()) failures.push_back({i, std::move(failure)});
  }
}

// Runs the rows in order, in the caller's transaction or else in one of its own that is kept
// only when no more than `max_errors` rows failed (-1: any number); keys of a transaction not
// kept are not reported.
std::vector<RowFailure> RunChangeSet(fb::Connection& conn, const ChangeTarget& target,
                                     std::vector<ChangeRow>& rows, DeltaDecoding& decoding,
                                     int max_errors, std::vector<InsertedRow>& inserted) {
  const bool own_transaction = !conn.InTransaction();
  if (own_transaction) conn.StartTransaction();
  std::vector<RowFailure> failures;
  auto too_many = [&] {
    return max_errors != -1 && static_cast<int>(failures.size()) > max_errors;
  };
  try {
    std::unique_ptr<AuditTrail> audit = AuditTrail::Open(conn);
    RunRows(conn, target, rows, [&](size_t i) { return decoding.Ready(i); }, too_many, {}, failures,
            inserted, audit.get(), {});
    // A bad row after the last one run, or after too many failures, still fails the request.
    decoding.Finish();
    if (own_transaction) {
      if (too_many()) {
        conn.Rollback();
        inserted.clear();
      } else {
        conn.Commit();
      }
    }
  } catch (...) {
    if (own_transaction) conn.Rollback();
    throw;
  }
  return failures;
}

void WriteRowErrors(Writer& w, const std::vector<ChangeRow>& rows,
                    const std::vector<RowFailure>& failures) {
  w.Key("ErrorCount");
  w.Int(static_cast<int>(failures.size()));
  w.Key("Errors");
  if (failures.empty()) {
    w.Null();
  } else {
    w.StartObject();
    w.Key("Rows");
    w.StartArray();
    for (const RowFailure& f : failures) {
      const ChangeRow& row = rows[f.index];
      w.StartObject();
      w.Key("Index");
      w.Int(static_cast<int>(f.index));
      w.Key("Kind");
      w.String(RowKindName(row.kind));
      w.Key("Message");
      w.String(f.message.c_str(), static_cast<rapidjson::SizeType>(f.message.size()));
      w.Key("Old");
      WriteSide(w, row.old_json);
      w.Key("New");
      WriteSide(w, row.new_json);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
}

// "Inserted": [{"Index": i, "Keys": {"CODIGO": n}}, ...], always an array.
void WriteInserted(Writer& w, const ChangeTarget& target,
                   const std::vector<InsertedRow>& inserted) {
  w.Key("Inserted");
  w.StartArray();
  for (const InsertedRow& row : inserted) {
    w.StartObject();
    w.Key("Index");
    w.Int(static_cast<int>(row.index));
    w.Key("Keys");
    w.StartObject();
    for (size_t k = 0; k < row.keys.size() && k < target.returned.size(); ++k) {
      const fb::FieldDef& field = target.fields[target.returned[k]];
      w.Key(field.name.c_str(), static_cast<rapidjson::SizeType>(field.name.size()));
      WriteValue(w, field, row.keys[k]);
    }
    w.EndObject();
    w.EndObject();
  }
  w.EndArray();
}

void WriteApplyReply(Writer& w, const std::vector<ChangeRow>& rows,
                     const std::vector<RowFailure>& failures, const ChangeTarget& target,
                     const std::vector<InsertedRow>& inserted, const Json& args) {
  w.StartObject();
  WriteRowErrors(w, rows, failures);
  WriteInserted(w, target, inserted);
  WriteOwnerData(w, args);
  w.EndObject();
}

// One key's JSON text, written as a reply writes its values.
class KeySink final : public transport::ResultSink {
 public:
  KeySink() : ResultSink(SIZE_MAX) {}
  std::string Text() { return std::move(buffer_); }

 private:
  void Spill() override {}
};

// The rows of a committed change set that changed, by kind and key, for those listening to
// commits: an insert's key as the database made it, a modify's or delete's as its Old side
// located the row (and a modify's new key when it changed the key). A row whose key is not
// known plainly marks the whole table for its kind.
std::vector<CommittedChange> Committed(const ChangeTarget& target,
                                       const std::vector<ChangeRow>& rows,
                                       const std::vector<RowFailure>& failures,
                                       const std::vector<InsertedRow>& inserted) {
  CommittedChange by_kind[3];  // RowKind order
  std::vector<bool> failed(rows.size());
  for (const RowFailure& f : failures) failed[f.index] = true;
  // {"KEY":value} from one side as sent; false when a key field is missing or not a value.
  auto from_side = [&](const Json* side, std::string& out) {
    if (!side || !side->IsObject() || target.returned.empty()) return false;
    KeySink sink;
    Writer& w = sink.Json();
    w.StartObject();
    for (size_t f : target.returned) {
      const std::string& name = target.fields[f].name;
      const Json* value = nullptr;
      for (auto m = side->MemberBegin(); m != side->MemberEnd(); ++m)
        if (text::EqualsNoCase({m->name.GetString(), m->name.GetStringLength()}, name))
          value = &m->value;
      if (!value || value->IsObject() || value->IsArray()) return false;
      w.Key(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
      value->Accept(w);
    }
    w.EndObject();
    out = sink.Text();
    return true;
  };
  for (const InsertedRow& row : inserted) {
    if (failed[row.index]) continue;
    CommittedChange& change = by_kind[static_cast<int>(RowKind::Insert)];
    change.kind = RowKindName(RowKind::Insert);
    if (target.returned.empty() || row.keys.size() < target.returned.size()) {
      change.all = true;
      continue;
    }
    KeySink sink;
    Writer& w = sink.Json();
    w.StartObject();
    for (size_t k = 0; k < target.returned.size(); ++k) {
      const fb::FieldDef& field = target.fields[target.returned[k]];
      w.Key(field.name.c_str(), static_cast<rapidjson::SizeType>(field.name.size()));
      WriteValue(w, field, row.keys[k]);
    }
    w.EndObject();
    change.keys.push_back(sink.Text());
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const ChangeRow& row = rows[i];
    if (failed[i] || row.kind == RowKind::Insert) continue;
    CommittedChange& change = by_kind[static_cast<int>(row.kind)];
    change.kind = RowKindName(row.kind);
    std::string key;
    if (!from_side(row.old_json, key)) {
      change.all = true;
      continue;
    }
    change.keys.push_back(key);
    if (row.kind == RowKind::Modify && from_side(row.new_json, key) && key != change.keys.back())
      change.keys.push_back(key);
  }
  std::vector<CommittedChange> changes;
  for (CommittedChange& change : by_kind) {
    if (change.kind.empty()) continue;
    change.table = StoredName(target.table);
    if (change.all) change.keys.clear();
    changes.push_back(std::move(change));
  }
  return changes;
}
}  // namespace

ChangeSetTotals& ChangeSetCounts() {
  static ChangeSetTotals totals;
  return totals;
}

AuditScope::AuditScope(const AuditWho* who) : saved_(audit_who) { audit_who = who; }

AuditScope::~AuditScope() { audit_who = saved_; }

const AuditWho* CurrentAuditWho() { return audit_who; }

void SetAuditing(Auditing state) { auditing = state; }

Auditing AuditingState() { return auditing.load(); }

void SetAuditSecretFields(std::vector<std::string> names) {
  std::lock_guard lock(secrets_mutex);
  secret_fields = std::move(names);
}

FaceRulesScope::FaceRulesScope(const FaceRules* rules) : saved_(face_rules) { face_rules = rules; }

FaceRulesScope::~FaceRulesScope() { face_rules = saved_; }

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
      // A null keeps the type the request named, if any.
      param->type =
          std::visit(fb::Overloaded{[](int64_t) { return fb::DataType::Integer; },
                                    [](double) { return fb::DataType::Float; },
                                    [](bool) { return fb::DataType::Boolean; },
                                    [](const std::string&) { return fb::DataType::String; },
                                    [&](const auto&) { return type; }},
                     param->value);
    }
  }
}

void TDataSetProvider::WriteMetadata(Writer& w) {
  w.StartObject();
  w.Key("Fields");
  w.StartArray();
  for (const ProviderField& f : dataset_.ProviderFields()) WriteField(w, f);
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
      if (o.IsString() && text::EqualsNoCase(o.GetString(), "MetaData"))
        metadata = true;
      else if (o.IsString() && text::EqualsNoCase(o.GetString(), "Reset"))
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
    const std::vector<ProviderField> fields = dataset_.ProviderFields();
    const std::vector<bool> hidden = HiddenFields(fields);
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
    while ((count < 0 || sent < count) && dataset_.Next()) {
      w.StartArray();
      for (size_t i = 0; i < fields.size(); ++i) {
        // Text, most of a row, goes from the row buffer to the reply in one pass.
        scratch.assign(1, '"');
        if (hidden[i])
          w.Null();
        else if (dataset_.AppendText(i, scratch))
          WriteQuotedText(out, fields[i], scratch);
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

std::string TDataSetProvider::TargetTable(const Json& delta) {
  std::string table = StringArg(delta, "TableName");
  const std::string own_table = UpdateTableOf(dataset_.Text());
  if (face_rules && face_rules->own_table_only && !table.empty() &&
      StoredName(table) != StoredName(own_table))
    throw transport::RpcError{
        -32003, "Delta.TableName \"" + table + "\" is not the table this provider updates"};
  if (table.empty()) table = own_table;
  if (table.empty()) throw fb::Error("Unable to find the table to update in the query text");
  return table;
}

namespace {
const Json& DeltaRows(const Json& args) {
  const Json* delta = Arg(args, "Delta");
  if (!delta || !delta->IsObject()) throw ArgumentError("Delta must be an object with Rows");
  const Json* rows_json = Arg(*delta, "Rows");
  if (!rows_json || !rows_json->IsArray()) throw ArgumentError("Delta.Rows must be an array");
  return *rows_json;
}
}  // namespace

void TDataSetProvider::ApplyUpdates(const Json& args, transport::ResultSink& out) {
  const Json& rows_json = DeltaRows(args);
  int max_errors = IntArg(args, "MaxErrors", -1);
  if (max_errors < -1) throw ArgumentError("MaxErrors must be -1 (no limit) or at least 0");
  dataset_.Describe();
  const ChangeTarget target(LocatingFields(dataset_.ProviderFields()),
                            TargetTable(*Arg(args, "Delta")), options_ & poUseQuoteChar);

  // Every row is checked before a change can stay; within a caller's transaction nothing can be
  // undone, so there every row is decoded first.
  fb::Connection* conn = dataset_.GetConnection();
  std::vector<ChangeRow> rows;
  DeltaDecoding decoding(rows_json, target, rows, conn && !conn->InTransaction());
  if (!conn) throw fb::Error("Connection is not defined for [FDQuery]");
  std::vector<InsertedRow> inserted;
  std::vector<RowFailure> failures =
      RunChangeSet(*conn, target, rows, decoding, max_errors, inserted);
  ChangeSetCounts().failed_rows += failures.size();
  if (max_errors == -1 || failures.size() <= static_cast<size_t>(max_errors))
    ++ChangeSetCounts().applied;
  if ((max_errors == -1 || failures.size() <= static_cast<size_t>(max_errors)) &&
      !conn->InTransaction())  // its own transaction, committed
    AnnounceCommit(Committed(target, rows, failures, inserted));
  WriteApplyReply(out.Json(), rows, failures, target, inserted, args);
}

void ApplyChangeSets(const std::vector<ChangeSetRequest>& sets, int max_errors,
                     transport::ResultSink& out) {
  struct Set {
    std::unique_ptr<ChangeTarget> target;
    std::vector<ChangeRow> rows;
    std::vector<KeyLink> links;     // in row order
    std::vector<size_t> link_keys;  // by link: the key's place in its set's returned fields
    std::vector<RowFailure> failures;
    std::vector<InsertedRow> inserted;
    std::vector<const InsertedRow*> inserted_by_row;  // null: the row was not inserted
  };
  if (sets.empty()) throw ArgumentError("Sets must name at least one change set");
  if (max_errors < -1) throw ArgumentError("MaxErrors must be -1 (no limit) or at least 0");
  std::vector<Set> run(sets.size());
  std::vector<LinkedSet> earlier;
  // Everything is decoded and every link checked before the first statement runs.
  for (size_t s = 0; s < sets.size(); ++s) {
    const std::string where = "Sets[" + std::to_string(s) + "]";
    Set& set = run[s];
    TDataSetProvider& provider = *sets[s].provider;
    try {
      const Json& rows_json = DeltaRows(*sets[s].args);
      provider.dataset_.Describe();
      set.target = std::make_unique<ChangeTarget>(
          LocatingFields(provider.dataset_.ProviderFields()),
          provider.TargetTable(*Arg(*sets[s].args, "Delta")), provider.options_ & poUseQuoteChar);
      RowDecoder decoder(set.target->fields);
      decoder.CollectKeyLinks(&set.links);
      set.rows.resize(rows_json.Size());
      for (rapidjson::SizeType i = 0; i < rows_json.Size(); ++i)
        decoder.DecodeRow(rows_json[i], i, *set.target, set.rows[i]);
    } catch (const ArgumentError& e) {
      throw ArgumentError(where + "." + e.what());
    }
    for (const KeyLink& link : set.links)
      set.link_keys.push_back(ResolveKeyLink(link, earlier,
                                             where + ".Delta.Rows[" + std::to_string(link.row) +
                                                 "]." + (link.old ? "Old." : "New.") +
                                                 set.target->fields[link.field].name));
    LinkedSet& linked = earlier.emplace_back();
    for (const ChangeRow& row : set.rows) linked.kinds.push_back(row.kind);
    for (size_t f : set.target->returned) linked.keys.push_back(set.target->fields[f].name);
  }

  // One attachment: a later set's rows see the earlier sets' uncommitted rows.
  fb::Connection* conn = sets[0].provider->dataset_.GetConnection();
  if (!conn) throw fb::Error("Connection is not defined for [FDQuery]");
  if (conn->InTransaction()) throw fb::Error("a transaction is already open on the connection");
  size_t failed = 0;
  auto too_many = [&] { return max_errors != -1 && failed > static_cast<size_t>(max_errors); };
  conn->StartTransaction();
  bool committed = false;
  try {
    std::unique_ptr<AuditTrail> audit = AuditTrail::Open(*conn);
    for (size_t s = 0; s < run.size() && !too_many(); ++s) {
      Set& set = run[s];
      size_t next_link = 0;
      auto link = [&](size_t i, ChangeRow& row) -> std::string {
        while (next_link < set.links.size() && set.links[next_link].row < i) ++next_link;
        for (; next_link < set.links.size() && set.links[next_link].row == i; ++next_link) {
          const KeyLink& l = set.links[next_link];
          const InsertedRow* source =
              run[static_cast<size_t>(l.set)].inserted_by_row[static_cast<size_t>(l.set_row)];
          if (!source)
            return "Row " + std::to_string(l.set_row) + " of set " + std::to_string(l.set) +
                   ", whose key this row takes, was not inserted";
          (l.old ? row.old_values : row.new_values)[l.field] =
              source->keys.at(set.link_keys[next_link]);
        }
        return {};
      };
      RunRows(
          *conn, *set.target, set.rows, [](size_t) { return true; },
          [&] {
            return max_errors != -1 &&
                   failed + set.failures.size() > static_cast<size_t>(max_errors);
          },
          set.links.empty() ? LinkRow() : LinkRow(link), set.failures, set.inserted, audit.get(),
          sets[s].server_class);
      failed += set.failures.size();
      set.inserted_by_row.assign(set.rows.size(), nullptr);
      for (const InsertedRow& row : set.inserted) set.inserted_by_row[row.index] = &row;
    }
    if (failed == 0) {
      conn->Commit();
      committed = true;
    } else {
      conn->Rollback();
    }
  } catch (...) {
    conn->Rollback();
    throw;
  }
  ChangeSetCounts().failed_rows += failed;
  if (committed) ChangeSetCounts().applied += run.size();
  if (committed) {
    std::vector<CommittedChange> changes;
    for (const Set& set : run)
      for (auto& c : Committed(*set.target, set.rows, set.failures, set.inserted))
        changes.push_back(std::move(c));
    AnnounceCommit(changes);
  }

  Writer& w = out.Json();
  w.StartObject();
  w.Key("ErrorCount");
  w.Int(static_cast<int>(failed));
  w.Key("Sets");
  w.StartArray();
  for (Set& set : run) {
    if (!committed) set.inserted.clear();  // rolled back: no key stands
    w.StartObject();
    WriteRowErrors(w, set.rows, set.failures);
    WriteInserted(w, *set.target, set.inserted);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

void TDataSetProvider::RowRequest(const Json& args, transport::ResultSink& out) {
  const Json* row_json = Arg(args, "Row");
  if (!row_json || !row_json->IsObject()) throw ArgumentError("Row must be an object");
  dataset_.Describe();
  const std::vector<ProviderField> fields = LocatingFields(dataset_.ProviderFields());
  const std::vector<bool> hidden = HiddenFields(fields);
  const RowValues row = RowDecoder(fields).DecodeValues(*row_json, "Row");
  std::string table = UpdateTableOf(dataset_.Text());
  if (table.empty()) throw fb::Error("Unable to find the table to update in the query text");
  // The table's own columns are read again; joined ones come back as the client sent them.
  const RowLookup lookup = PlanRowLookup(fields, table, row);
  fb::Connection* conn = dataset_.GetConnection();
  if (!conn) throw fb::Error("Connection is not defined for [FDQuery]");
  fb::Query q;
  q.SetConnection(conn);
  q.SetText(lookup.sql);
  for (size_t v = 0; v < lookup.params.size(); ++v) q.Params()[v].value = lookup.params[v];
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
    for (size_t s = 0; s < lookup.selected.size(); ++s) current[lookup.selected[s]] = q.Get(s);
    w.StartArray();
    for (size_t f = 0; f < fields.size(); ++f) {
      if (hidden[f])
        w.Null();
      else
        WriteValue(w, fields[f], current[f]);
    }
    w.EndArray();
  }
  w.EndArray();
  w.EndObject();
  WriteOwnerData(w, args);
  w.EndObject();
}

}  // namespace datasnap
