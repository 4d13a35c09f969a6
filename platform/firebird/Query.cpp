/*
 * Runs SQL text through a lazily prepared Statement that is reused until the text or connection
 * changes. Each call uses the connection's explicit transaction when there is one, or else an auto
 * transaction. Open keeps that transaction in own_transaction_ until Close commits it, while
 * Describe and ExecSQL end theirs before returning. field_columns_ maps each dataset field to its
 * result column, so the field-based reads index the statement through it.
 */
#include "platform/firebird/Query.h"

#include <algorithm>
#include <cctype>

#include "platform/firebird/Internal.h"
#include "platform/text/Case.h"

using namespace Firebird;

namespace fb {
namespace {

// True for an empty text too, since all_of holds on an empty range.
bool Blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

// A failed commit or rollback falls back to a rollback, and then to release; the handle is null in
// every case.
void EndTransaction(ITransaction*& tra, bool commit) {
  if (!tra) return;
  internal::Status st;
  try {
    if (commit)
      tra->commit(&st);
    else
      tra->rollback(&st);
  } catch (const FbException&) {
    try {
      tra->rollback(&st);
    } catch (const FbException&) {
      tra->release();
    }
  }
  tra = nullptr;
}

}  // namespace

Query::~Query() { Close(); }

void Query::SetConnection(Connection* connection) {
  Unprepare();
  connection_ = connection;
}

// Lines are joined without a trailing break: {"select *", "from t"} becomes "select *\nfrom t".
void Query::SetSQL(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  SetText(std::move(text));
}

// Parameters are rebuilt in order of first use in the new text. A name that already existed brings
// its value and type along. A new name starts null and takes its type from its values.
void Query::SetText(std::string text) {
  Unprepare();
  text_ = std::move(text);
  ScannedSql scanned = ScanParams(text_);
  std::vector<Param> params;
  for (const std::string& name : scanned.names) {
    if (Param* existing = FindParam(name))
      params.push_back(std::move(*existing));
    else
      params.push_back(Param{name, DataType::Unknown, 0, 0, std::monostate{}, true});
  }
  params_ = std::move(params);
}

Param* Query::FindParam(std::string_view name) {
  for (Param& p : params_)
    if (text::EqualsNoCase(p.name, name)) return &p;
  return nullptr;
}

const FieldDef* Query::FindField(std::string_view name) const {
  for (const FieldDef& f : fields_)
    if (text::EqualsNoCase(f.name, name)) return &f;
  return nullptr;
}

void Query::Unprepare() {
  Close();
  statement_.reset();
}

// Prepares only once; a later call with another transaction reuses the existing statement.
void Query::Prepare(ITransaction* transaction) {
  if (!statement_) statement_ = std::make_unique<Statement>(*connection_, transaction, text_);
}

// Each marker is bound from the parameter of its name, so a name used twice is bound twice. A
// marker with no matching parameter is bound null.
void Query::BindParams() {
  const auto& names = statement_->ParamNames();
  for (size_t i = 0; i < names.size(); ++i) {
    Param* p = FindParam(names[i]);
    statement_->Bind(i, p ? p->value : Value{});
  }
}

// Does nothing while a cursor is open. On any failure the cursor is closed and only the query's
// own transaction is rolled back; the statement stays prepared.
void Query::Open() {
  if (Active()) return;
  if (!connection_) throw Error("Connection is not defined for [FDQuery]");
  if (Blank(text_)) throw Error("Command text must not be empty");
  if (!connection_->Connected()) throw Error("Connection is not active");
  ITransaction* tra = connection_->transaction();
  if (!tra) tra = own_transaction_ = connection_->StartAutoTransaction();
  try {
    Prepare(tra);
    if (!statement_->ReturnsRows())
      throw Error(
          "Cannot open / define command, which does not return result sets. Hint: use Execute / "
          "ExecSQL method for non-SELECT commands");
    BindParams();
    statement_->OpenCursor(tra);
    DeriveFields();
  } catch (...) {
    if (statement_) statement_->CloseCursor();
    EndTransaction(own_transaction_, false);
    throw;
  }
}

// fields_taken_ rises on each call. Declared fields keep their order and are matched to columns by
// alias: defs {ID, NAME} over columns NAME, ID give field_columns_ {1, 0}. Without declared
// fields, each column becomes a field. A column with a source table gets "TABLE.COLUMN" as origin
// and flags from the connection's cached Relation; an expression column gets none.
void Query::DeriveFields() {
  const std::vector<Column>& cols = statement_->Columns();
  fields_.clear();
  field_columns_.clear();
  ++fields_taken_;
  if (!field_defs_.empty()) {
    for (const FieldDef& def : field_defs_) {
      auto it = std::find_if(cols.begin(), cols.end(), [&](const Column& c) {
        return text::EqualsNoCase(c.alias, def.name);
      });
      if (it == cols.end()) throw Error("Field '" + def.name + "' not found");
      fields_.push_back(def);
      field_columns_.push_back(static_cast<size_t>(it - cols.begin()));
    }
    return;
  }
  for (size_t i = 0; i < cols.size(); ++i) {
    const Column& c = cols[i];
    FieldDef f;
    f.name = c.alias;
    f.type = c.type;
    f.size = c.size;
    f.precision = c.precision;
    f.scale = c.scale;
    f.nullable = c.nullable;
    if (!c.relation.empty() && !c.name.empty()) {
      const RelationInfo& rel = connection_->Relation(c.relation);
      f.origin = c.relation + "." + c.name;
      f.base_table = c.relation;
      f.base_column = c.name;
      f.computed = rel.computed.count(c.name) > 0;
      f.primary_key = rel.primary_key.count(c.name) > 0;
      f.identity = rel.identity.count(c.name) > 0;
    }
    fields_.push_back(std::move(f));
    field_columns_.push_back(i);
  }
}

// Declared fields are copied without touching the database. Otherwise the text is prepared in a
// transaction that is committed here, and the statement stays prepared for the next Open.
void Query::Describe() {
  if (Active()) return;
  if (!field_defs_.empty()) {
    fields_ = field_defs_;
    ++fields_taken_;
    return;
  }
  if (!connection_) throw Error("Connection is not defined for [FDQuery]");
  if (Blank(text_)) throw Error("Command text must not be empty");
  if (!connection_->Connected()) throw Error("Connection is not active");
  ITransaction* own = nullptr;
  ITransaction* tra = connection_->transaction();
  if (!tra) tra = own = connection_->StartAutoTransaction();
  try {
    Prepare(tra);
    DeriveFields();
  } catch (...) {
    EndTransaction(own, false);
    throw;
  }
  EndTransaction(own, true);
}

// False whenever no cursor is open.
bool Query::Next() { return Active() && statement_->Fetch(); }

bool Query::IsNull(size_t field) const { return statement_->IsNull(field_columns_[field]); }

Value Query::Get(size_t field) { return statement_->Get(field_columns_[field]); }

bool Query::AppendText(size_t field, std::string& out) const {
  return statement_->AppendText(field_columns_[field], out);
}

// Commits only the query's own read transaction; the connection's explicit transaction is left
// alone.
void Query::Close() {
  if (statement_) statement_->CloseCursor();
  EndTransaction(own_transaction_, true);
}

// A text that returns rows is opened and closed at once, runs and reports 0 rows. Setting own to
// null after its commit keeps the catch below from ending it again, while a failed commit is
// translated and then rolled back there.
int64_t Query::ExecSQL() {
  Close();
  if (!connection_) throw Error("Connection is not defined for [FDQuery]");
  if (Blank(text_)) throw Error("Command text must not be empty");
  if (!connection_->Connected()) throw Error("Connection is not active");
  ITransaction* tra = connection_->transaction();
  ITransaction* own = nullptr;
  if (!tra) tra = own = connection_->StartAutoTransaction();
  try {
    Prepare(tra);
    BindParams();
    int64_t affected = 0;
    if (statement_->ReturnsRows()) {
      statement_->OpenCursor(tra);
      statement_->CloseCursor();
    } else {
      affected = statement_->Execute(tra);
    }
    if (own) {
      internal::Status st;
      try {
        own->commit(&st);
        own = nullptr;
      } catch (const FbException& e) {
        throw internal::Translate(e);
      }
    }
    return affected;
  } catch (...) {
    if (statement_) statement_->CloseCursor();
    EndTransaction(own, false);
    throw;
  }
}

}  // namespace fb
