// A SQL query in the manner of a dataset: a text of stored lines, named parameters, declared
// fields, open / fetch / close and execute. Without an explicit transaction on its connection a
// read runs in a transaction of its own, kept while the cursor is open and committed on Close;
// an execute commits at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/firebird/Connection.h"
#include "platform/firebird/Statement.h"
#include "platform/firebird/Value.h"

namespace fb {

struct Param {
  std::string name;  // as declared; matched without regard to case
  DataType type = DataType::Unknown;
  int size = 0;
  int array_size = 0;
  Value value;  // null unless set
  // Declared without a type: each value given to it sets the type anew.
  bool typed_by_value = false;
};

struct FieldDef {
  std::string name;  // as the dataset shows it; matched to a result column by its alias
  DataType type = DataType::Unknown;
  int size = 0;
  int precision = 0;
  int scale = 0;
  std::string origin;  // the column it comes from; a quoted text is a delimited identifier
  // For fields taken from a result: the table and column exactly as the database names them.
  std::string base_table, base_column;
  // What the database says of that column.
  bool nullable = true;
  bool computed = false;
  bool primary_key = false;  // part of its table's primary key
  bool identity = false;
};

class Query {
 public:
  Query() = default;
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  void SetConnection(Connection* connection);  // closes and unprepares
  Connection* GetConnection() const { return connection_; }

  // Stored lines are joined by line breaks. Parameters named in the new text are kept or added;
  // those it no longer names are dropped. Closes and unprepares.
  void SetSQL(const std::vector<std::string>& lines);
  void SetText(std::string text);
  const std::string& Text() const { return text_; }

  std::vector<Param>& Params() { return params_; }
  Param* FindParam(std::string_view name);  // case-insensitive

  // Declared fields; when empty, each open takes its fields from the result.
  std::vector<FieldDef>& FieldDefs() { return field_defs_; }
  const std::vector<FieldDef>& FieldDefs() const { return field_defs_; }
  // The dataset's fields after Open: the declared ones, or those taken from the result.
  const std::vector<FieldDef>& Fields() const { return fields_; }
  // A field of the dataset by name, without regard to case (nullptr when absent).
  const FieldDef* FindField(std::string_view name) const;
  // Counts the times Fields() were made anew, so that what a caller keeps per field can tell
  // that they changed.
  uint64_t FieldsTaken() const { return fields_taken_; }

  // Throws fb::Error: "Connection is not defined" without a connection, "Command text must not
  // be empty" for an empty text, the database's message otherwise, "Field 'X' not found" when
  // the result lacks a declared field.
  void Open();
  bool Active() const { return statement_ && statement_->CursorOpen(); }
  bool Next();  // fetches the next row; false at the end
  bool IsNull(size_t field) const;
  Value Get(size_t field);  // value of Fields()[field] in the current row
  bool AppendText(size_t field, std::string& out) const;  // see Statement::AppendText
  void Close();                                           // never throws
  // Makes Fields() known without running the text (prepares it when fields come from results).
  void Describe();
  int64_t ExecSQL();  // rows changed
  // The prepared statement, for callers that read result columns directly.
  Statement* GetStatement() { return statement_.get(); }

 private:
  void Prepare(Firebird::ITransaction* transaction);
  void BindParams();
  void DeriveFields();
  void Unprepare();

  Connection* connection_ = nullptr;
  std::string text_;
  std::vector<Param> params_;
  std::vector<FieldDef> field_defs_;
  std::vector<FieldDef> fields_;
  std::vector<size_t> field_columns_;
  uint64_t fields_taken_ = 0;
  std::unique_ptr<Statement> statement_;
  Firebird::ITransaction* own_transaction_ = nullptr;
};

}  // namespace fb
