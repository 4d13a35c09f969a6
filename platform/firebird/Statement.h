// One prepared statement with named parameters. The Query builds on it; the change-set code uses
// it directly so that each statement shape is prepared once and executed many times.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/firebird/Connection.h"
#include "platform/firebird/ParamScanner.h"
#include "platform/firebird/Value.h"

namespace Firebird {
class IStatement;
class IResultSet;
class IMessageMetadata;
}  // namespace Firebird

namespace fb {

// A result column as the database describes it.
struct Column {
  std::string name;      // column name in its relation (or the expression's name)
  std::string alias;     // the name the result gives it: what a dataset field is matched by
  std::string relation;  // empty for expressions
  DataType type = DataType::Unknown;
  int size = 0;       // characters for text, bytes for blobs and others
  int precision = 0;  // decimals: digits in all
  int scale = 0;      // decimals: digits after the point
  bool nullable = true;
  // Raw description, for the access layer.
  unsigned sql_type = 0, sub_type = 0, length = 0, offset = 0, null_offset = 0, charset = 0;
};

class Statement {
 public:
  // How one marker's value travels in the input message.
  struct Layout {
    unsigned type, sub_type, length, charset;
    int scale;
    bool operator==(const Layout&) const = default;
  };

  // Prepares the text in the given transaction; throws fb::Error.
  Statement(Connection& connection, Firebird::ITransaction* transaction, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  const std::vector<std::string>& ParamNames() const { return scanned_.names; }
  bool ReturnsRows() const;

  // Value of a distinct parameter name (index into ParamNames()); unbound ones are null.
  void Bind(size_t name_index, Value value);

  // Runs a statement that returns no rows; the result is the number of rows it changed.
  int64_t Execute(Firebird::ITransaction* transaction);
  // Runs a statement that returns one row (INSERT ... RETURNING); Get and IsNull read it.
  int64_t ExecuteReturning(Firebird::ITransaction* transaction);

  void OpenCursor(Firebird::ITransaction* transaction);
  bool Fetch();  // false at the end
  void CloseCursor();
  bool CursorOpen() const { return cursor_ != nullptr; }

  const std::vector<Column>& Columns() const { return columns_; }
  bool IsNull(size_t column) const;
  Value Get(size_t column);  // of the current row; blobs are read here
  // Appends the current row's text of a CHAR (with its padding) or VARCHAR column to `out` as
  // UTF-8, straight from the row buffer; false, `out` untouched, for NULL and other columns.
  bool AppendText(size_t column, std::string& out) const;

 private:
  void Prepare(Firebird::ITransaction* transaction);
  void DescribeInput();
  void BuildInput(Firebird::ITransaction* transaction);
  bool WidenLongText(Firebird::ITransaction* transaction);
  void Release();

  Connection& connection_;
  ScannedSql scanned_;
  // Markers that take text longer than the database describes for them (a pattern longer than
  // the column it is compared with): they are prepared again as a wide VARCHAR.
  std::vector<bool> widened_;
  Firebird::IStatement* statement_ = nullptr;
  Firebird::IResultSet* cursor_ = nullptr;
  Firebird::ITransaction* cursor_transaction_ = nullptr;
  Firebird::IMessageMetadata* in_described_ = nullptr;
  Firebird::IMessageMetadata* out_meta_ = nullptr;
  Firebird::IMessageMetadata* in_meta_ = nullptr;  // built for the bound values
  std::vector<size_t> marker_index_;               // distinct-name index of each marker
  std::vector<Layout> described_, layouts_, in_layouts_;
  std::vector<unsigned> in_offsets_, in_null_offsets_;
  std::vector<Value> values_;
  std::vector<unsigned char> in_buffer_;
  std::string text_scratch_;  // a text value in WIN1252 on its way into in_buffer_
  std::vector<unsigned char> out_buffer_;
  std::vector<Column> columns_;
};

}  // namespace fb
