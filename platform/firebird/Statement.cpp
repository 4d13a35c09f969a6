/*
 * Prepares one SQL text with named parameters on a Firebird attachment, binds values to it and
 * decodes result rows from the engine's message buffers. Construction scans the text, prepares it
 * and records each output column's description and offset. Bind stores values by distinct name.
 * Execute, ExecuteReturning and OpenCursor each go through BuildInput, which may prepare the text
 * again with widened markers, lays out the input message and writes the bound values into it. Get,
 * IsNull and AppendText then decode the current row from out_buffer_, reading blobs in the
 * cursor's transaction. Text is converted between UTF-8 and WIN1252 on the way in and out.
 */
#include "platform/firebird/Statement.h"

#include <ibase.h>

#include <algorithm>
#include <cstring>

#include "platform/firebird/Internal.h"
#include "platform/firebird/Win1252.h"

using namespace Firebird;

namespace fb {

using internal::EndElseRelease;
using internal::Master;
using internal::Status;
using internal::Translate;
using internal::Util;

namespace {

// Engine character set numbers: OCTETS marks binary CHAR and VARCHAR columns, and WIN1252 is the
// set that text values are sent in.
constexpr unsigned kCharsetOctets = 1;
constexpr unsigned kCharsetWin1252 = 53;
// The longest VARCHAR a text parameter is sent as. A longer string goes as a text blob, and a
// widened marker is cast to this length.
constexpr size_t kMaxVarchar = 32765;

using Layout = Statement::Layout;

// How a value travels in an input message. Nulls take the statement's own description.
Layout LayoutOf(const Value& v) {
  return std::visit(
      Overloaded{
          [](std::monostate) -> Layout {
            return {0, 0, 0, 0, 0};
          },
          [](int64_t) -> Layout {
            return {SQL_INT64, 0, 8, 0, 0};
          },
          [](double) -> Layout {
            return {SQL_DOUBLE, 0, 8, 0, 0};
          },
          [](bool) -> Layout {
            return {SQL_BOOLEAN, 0, 1, 0, 0};
          },
          [](const std::string& s) -> Layout {
            size_t n = s.size();
            // Past kMaxVarchar bytes the text goes as a blob of sub-type 1 in WIN1252. The size
            // counted is the UTF-8 byte count, which is at least the WIN1252 size, so the
            // converted text always fits the length given.
            if (n > kMaxVarchar) return {SQL_BLOB, 1, 8, kCharsetWin1252, 0};
            // An empty string is still given a length of 1.
            return {SQL_VARYING, 0, static_cast<unsigned>(n ? n : 1), kCharsetWin1252, 0};
          },
          [](const Decimal& d) -> Layout {
            // The engine's scale is the negated number of digits after the point: Decimal{12345,
            // 2}, which is 123.45, travels as INT64 12345 with scale -2.
            return {SQL_INT64, 0, 8, 0, -d.scale};
          },
          [](const Date&) -> Layout {
            return {SQL_TYPE_DATE, 0, 4, 0, 0};
          },
          [](const Time&) -> Layout {
            return {SQL_TYPE_TIME, 0, 4, 0, 0};
          },
          [](const Timestamp&) -> Layout {
            return {SQL_TIMESTAMP, 0, 8, 0, 0};
          },
          [](const Bytes&) -> Layout {
            return {SQL_BLOB, 0, 8, 0, 0};
          },
      },
      v);
}

// Whether a whole number or a decimal goes in the parameter's own type as it stands: same
// scale, and within the type's range.
bool FitsExactly(const Value& v, const Layout& d) {
  // Example: a parameter described as SQL_LONG with scale -2 takes Decimal{12345, 2} as it stands,
  // because the scales match and 12345 fits in 32 bits. The whole number 40000 does not fit a
  // SQL_SHORT, so it goes through LayoutOf as an INT64 and the engine does the conversion.
  int64_t x;
  int scale;
  if (const int64_t* whole = std::get_if<int64_t>(&v)) {
    x = *whole;
    scale = 0;
  } else if (const Decimal* d = std::get_if<Decimal>(&v)) {
    x = d->unscaled;
    scale = -d->scale;
  } else {
    return false;
  }
  if (d.scale != scale) return false;
  switch (d.type) {
    case SQL_SHORT:
      return x >= INT16_MIN && x <= INT16_MAX;
    case SQL_LONG:
      return x >= INT32_MIN && x <= INT32_MAX;
    case SQL_INT64:
      return true;
  }
  // Other described types, such as floats, text and dates, never take a whole number unchanged.
  return false;
}

// Stores x in the width of the layout's type. SQL_SHORT and SQL_LONG reach here only after
// FitsExactly has checked the range, so the narrowing casts lose nothing. Every other type is
// written as 8 bytes.
void WriteWhole(unsigned char* p, unsigned type, int64_t x) {
  if (type == SQL_SHORT) {
    auto n = static_cast<int16_t>(x);
    std::memcpy(p, &n, 2);
  } else if (type == SQL_LONG) {
    auto n = static_cast<int32_t>(x);
    std::memcpy(p, &n, 4);
  } else {
    std::memcpy(p, &x, 8);
  }
}

DataType TypeOf(unsigned sql_type, unsigned sub_type, int scale, unsigned charset) {
  switch (sql_type) {
    case SQL_SHORT:
    case SQL_LONG:
      // The engine marks a decimal by a negative scale: a scaled SHORT, LONG or INT64 is a
      // Decimal, and scale 0 is a plain integer.
      return scale < 0 ? DataType::Decimal : DataType::Integer;
    case SQL_INT64:
      return scale < 0 ? DataType::Decimal : DataType::BigInt;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      return DataType::Float;
    case SQL_TEXT:
      // CHAR and VARCHAR in OCTETS hold binary data and are read as Blob.
      return charset == kCharsetOctets ? DataType::Blob : DataType::FixedString;
    case SQL_VARYING:
      return charset == kCharsetOctets ? DataType::Blob : DataType::String;
    case SQL_TYPE_DATE:
      return DataType::Date;
    case SQL_TYPE_TIME:
      return DataType::Time;
    case SQL_TIMESTAMP:
      return DataType::Timestamp;
    case SQL_BOOLEAN:
      return DataType::Boolean;
    case SQL_BLOB:
      // Sub-type 1 is a text blob; every other sub-type is read as bytes.
      return sub_type == 1 ? DataType::TextBlob : DataType::Blob;
    default:
      return DataType::Unknown;
  }
}

}  // namespace

Statement::Statement(Connection& connection, ITransaction* transaction, std::string_view sql)
    : connection_(connection), scanned_(ScanParams(sql)) {
  // values_ has one slot per distinct name, so several markers with the same name share one value.
  // widened_ has one flag per marker. A throw from Prepare skips the destructor, so the catch
  // below releases what was acquired and then rethrows.
  values_.resize(scanned_.names.size());
  widened_.assign(scanned_.markers.size(), false);
  try {
    Prepare(transaction);
  } catch (...) {
    Release();
    throw;
  }
}

void Statement::Prepare(ITransaction* transaction) {
  Status st;
  try {
    std::string text = scanned_.sql;
    // Markers are replaced from the last one back. Each replacement lengthens the text, and going
    // backwards keeps the recorded offsets of the earlier markers valid.
    for (size_t i = widened_.size(); i-- > 0;)
      if (widened_[i]) text.replace(scanned_.offsets[i], 1, "cast(? as varchar(32765))");
    // The engine receives the text in WIN1252, with SQL dialect 3.
    text = Utf8ToWin1252(text);
    statement_ = connection_.attachment()->prepare(&st, transaction, 0, text.c_str(), 3,
                                                   IStatement::PREPARE_PREFETCH_METADATA);
    in_described_ = statement_->getInputMetadata(&st);
    // When WidenLongText prepares the text again, the columns, out_meta_ and out_buffer_ from the
    // first prepare stay in use.
    if (out_meta_) return;  // widening a marker changes nothing of the result
    out_meta_ = statement_->getOutputMetadata(&st);
    unsigned count = out_meta_->getCount(&st);
    // One buffer holds the whole output row; each column is read at its own offset and null
    // offset.
    out_buffer_.assign(out_meta_->getMessageLength(&st), 0);
    columns_.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      Column c;
      c.name = Win1252ToUtf8(out_meta_->getField(&st, i));
      c.alias = Win1252ToUtf8(out_meta_->getAlias(&st, i));
      c.relation = Win1252ToUtf8(out_meta_->getRelation(&st, i));
      c.sql_type = out_meta_->getType(&st, i);
      c.sub_type = static_cast<unsigned>(out_meta_->getSubType(&st, i));
      c.length = out_meta_->getLength(&st, i);
      c.offset = out_meta_->getOffset(&st, i);
      c.null_offset = out_meta_->getNullOffset(&st, i);
      c.charset = out_meta_->getCharSet(&st, i);
      // Column scale is stored as the number of digits after the point, the negation of the
      // engine's scale, so TypeOf is handed the engine's value back.
      c.scale = -out_meta_->getScale(&st, i);
      c.nullable = out_meta_->isNullable(&st, i);
      c.type = TypeOf(c.sql_type, c.sub_type, -c.scale, c.charset);
      switch (c.type) {
        case DataType::String:
        case DataType::FixedString:
          c.size = static_cast<int>(c.length);  // one byte a character in WIN1252
          break;
        case DataType::Decimal:
          // Precision follows the storage type: 4 digits for SHORT, 9 for LONG and 18 for INT64.
          c.precision = c.sql_type == SQL_SHORT ? 4 : c.sql_type == SQL_LONG ? 9 : 18;
          break;
        default:
          c.size = static_cast<int>(c.length);
          // Scale is kept only for decimal columns.
          c.scale = 0;
          break;
      }
      columns_.push_back(std::move(c));
    }
  } catch (const FbException& e) {
    throw Translate(e);
  }
}

// A text value longer than the described CHAR/VARCHAR of its marker would fail with "string
// right truncation" although comparing it is sound (a LIKE pattern with wildcards around a whole
// value, a name longer than any stored one): such markers are prepared again, wide.
bool Statement::WidenLongText(ITransaction* transaction) {
  // Needs described_ and marker_index_ for the current preparation.
  DescribeInput();
  bool changed = false;
  for (size_t i = 0; i < scanned_.markers.size(); ++i) {
    // Widening is never undone: once a marker is wide, it stays wide for every later execute,
    // short values included.
    if (widened_[i]) continue;
    const Value& v = values_[marker_index_[i]];
    if (!std::holds_alternative<std::string>(v)) continue;
    const Layout& d = described_[i];
    if (d.type != SQL_TEXT && d.type != SQL_VARYING) continue;
    if (std::get<std::string>(v).size() <= d.length)
      continue;  // UTF-8 is never shorter than its WIN1252 form
    widened_[i] = true;
    changed = true;
  }
  if (!changed) return false;
  // Everything tied to the old input description is dropped, so that DescribeInput and BuildInput
  // rebuild it from the new preparation. marker_index_ is kept because the markers themselves do
  // not change.
  if (in_meta_) in_meta_->release();
  in_meta_ = nullptr;
  in_described_->release();
  in_described_ = nullptr;
  described_.clear();
  in_layouts_.clear();
  EndElseRelease(statement_, [](auto* s, auto* status) { s->free(status); });
  Prepare(transaction);
  return true;
}

Statement::~Statement() { Release(); }

void Statement::Release() {
  // The cursor is closed before the statement it belongs to is freed. Each metadata pointer is
  // checked first, so this also serves a constructor whose Prepare failed partway through.
  EndElseRelease(cursor_, [](auto* c, auto* st) { c->close(st); });
  if (in_meta_) in_meta_->release();
  if (in_described_) in_described_->release();
  if (out_meta_) out_meta_->release();
  in_meta_ = in_described_ = out_meta_ = nullptr;
  EndElseRelease(statement_, [](auto* s, auto* st) { s->free(st); });
}

// True for any statement whose output description has at least one column.
bool Statement::ReturnsRows() const { return !columns_.empty(); }

void Statement::Bind(size_t name_index, Value value) {
  // Indexes are those of ParamNames(). A value stays bound for every later execute until it is
  // bound again.
  if (name_index >= values_.size()) throw Error("Parameter index out of range");
  values_[name_index] = std::move(value);
}

// Kept from one execute to the next: asking the interface for each marker on every row costs
// more than binding it.
void Statement::DescribeInput() {
  const size_t count = scanned_.markers.size();
  if (marker_index_.size() == count && described_.size() == count) return;
  Status st;
  if (marker_index_.size() != count) {
    // Each marker is matched to its distinct name by a linear search over the names.
    marker_index_.assign(count, 0);
    for (size_t i = 0; i < count; ++i)
      for (size_t k = 0; k < scanned_.names.size(); ++k)
        if (scanned_.names[k] == scanned_.markers[i]) marker_index_[i] = k;
  }
  // WidenLongText clears only described_, so only this half is read again after a re-prepare.
  if (described_.size() != count) {
    described_.resize(count);
    for (unsigned i = 0; i < count; ++i)
      described_[i] = {in_described_->getType(&st, i),
                       static_cast<unsigned>(in_described_->getSubType(&st, i)),
                       in_described_->getLength(&st, i), in_described_->getCharSet(&st, i),
                       in_described_->getScale(&st, i)};
  }
}

void Statement::BuildInput(ITransaction* transaction) {
  // Widening comes first because it may prepare the statement again, which changes the input
  // description read next.
  WidenLongText(transaction);
  DescribeInput();
  Status st;
  const size_t count = scanned_.markers.size();

  // The message keeps one layout from row to row where it can (whole numbers in the statement's
  // own type, text as its own VARCHAR, a null in whatever the parameter had), so that the input
  // description is built once, not for every execute, and the engine converts nothing.
  const bool had_layout = in_meta_ != nullptr;
  // Example: a VARCHAR(20) parameter bound to "abc" and then to "abcdef" gets {SQL_VARYING, 0, 20,
  // WIN1252, 0} both times, so the metadata and buffer from the first execute are kept.
  layouts_.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const Value& v = values_[marker_index_[i]];
    const Layout& d = described_[i];
    if (fb::IsNull(v)) {
      // A null takes the layout the previous execute used, so a null between values does not force
      // a new description. Before any execute it takes the engine's own description.
      layouts_[i] = had_layout ? in_layouts_[i] : d;
    } else if (std::holds_alternative<std::string>(v) &&
               (d.type == SQL_VARYING || d.type == SQL_TEXT) && d.charset != kCharsetOctets &&
               std::get<std::string>(v).size() <= d.length) {  // UTF-8 is never the shorter
      // Text is sent as a VARCHAR of the described length in WIN1252, even for a CHAR parameter,
      // and any conversion to the column's character set is left to the engine.
      layouts_[i] = {SQL_VARYING, 0, d.length, kCharsetWin1252, 0};
    } else if (FitsExactly(v, d)) {
      layouts_[i] = d;
    } else {
      // Any other value travels in its own type, and the engine converts it to the parameter's
      // type.
      layouts_[i] = LayoutOf(v);
    }
  }
  // Only a change in some marker's layout rebuilds the metadata, the buffer and the offsets.
  if (!in_meta_ || layouts_ != in_layouts_) {
    if (in_meta_) in_meta_->release();
    in_meta_ = nullptr;
    IMetadataBuilder* b = Master()->getMetadataBuilder(&st, static_cast<unsigned>(count));
    try {
      for (unsigned i = 0; i < count; ++i) {
        const Layout& l = layouts_[i];
        b->setType(&st, i, l.type);
        b->setSubType(&st, i, static_cast<int>(l.sub_type));
        b->setLength(&st, i, l.length);
        b->setCharSet(&st, i, l.charset);
        b->setScale(&st, i, l.scale);
      }
      in_meta_ = b->getMetadata(&st);
    } catch (...) {
      // The builder is released on both paths. If building fails, in_meta_ stays null, so the next
      // execute builds again.
      b->release();
      throw;
    }
    b->release();
    in_layouts_ = layouts_;
    // A new buffer starts zero-filled. A reused one gets every marker's null flag rewritten below,
    // and every non-null value too.
    in_buffer_.assign(in_meta_->getMessageLength(&st), 0);
    in_offsets_.resize(count);
    in_null_offsets_.resize(count);
    for (unsigned i = 0; i < count; ++i) {
      in_offsets_[i] = in_meta_->getOffset(&st, i);
      in_null_offsets_[i] = in_meta_->getNullOffset(&st, i);
    }
  }
  unsigned char* buf = in_buffer_.data();
  for (unsigned i = 0; i < count; ++i) {
    const Value& v = values_[marker_index_[i]];
    unsigned char* p = buf + in_offsets_[i];
    // The engine's null flag is a short: -1 marks a null and 0 a value. For a null, the value
    // bytes are left as they were.
    auto* null_flag = reinterpret_cast<short*>(buf + in_null_offsets_[i]);
    *null_flag = fb::IsNull(v) ? -1 : 0;
    if (fb::IsNull(v)) continue;
    const unsigned type = layouts_[i].type;
    // Text and bytes go as a VARCHAR or, past its length, as a blob written here.
    auto write_bytes = [&](std::string_view text) {
      if (type == SQL_BLOB) {
        ISC_QUAD id;
        // The blob is created in the executing transaction before the statement runs, and only its
        // id goes into the message.
        IBlob* blob = connection_.attachment()->createBlob(&st, transaction, &id, 0, nullptr);
        try {
          // The blob is written in 32768-byte segments, so 70000 bytes go as 32768, 32768 and
          // 4464.
          for (size_t off = 0; off < text.size(); off += 32768) {
            size_t n = std::min<size_t>(32768, text.size() - off);
            blob->putSegment(&st, static_cast<unsigned>(n), text.data() + off);
          }
          blob->close(&st);
        } catch (...) {
          blob->release();
          throw;
        }
        std::memcpy(p, &id, sizeof id);
      } else {
        // A VARCHAR is a 2-byte length followed by the bytes. The layout length was chosen from
        // the UTF-8 size, so it is at least this many bytes.
        auto n = static_cast<unsigned short>(text.size());
        std::memcpy(p, &n, 2);
        std::memcpy(p + 2, text.data(), text.size());
      }
    };
    std::visit(Overloaded{
                   [](std::monostate) {},
                   [&](int64_t x) { WriteWhole(p, type, x); },
                   [&](double x) { std::memcpy(p, &x, 8); },
                   [&](bool b) { *p = b ? FB_TRUE : FB_FALSE; },
                   [&](const Decimal& d) { WriteWhole(p, type, d.unscaled); },
                   [&](const Date& d) {
                     // Date and time parts go to the engine's own encoders and are not
                     // range-checked here.
                     ISC_DATE x = Util()->encodeDate(static_cast<unsigned>(d.year),
                                                     static_cast<unsigned>(d.month),
                                                     static_cast<unsigned>(d.day));
                     std::memcpy(p, &x, 4);
                   },
                   [&](const Time& t) {
                     ISC_TIME x = Util()->encodeTime(
                         static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute),
                         static_cast<unsigned>(t.second), static_cast<unsigned>(t.fraction));
                     std::memcpy(p, &x, 4);
                   },
                   [&](const Timestamp& ts) {
                     ISC_TIMESTAMP x;
                     x.timestamp_date = Util()->encodeDate(static_cast<unsigned>(ts.date.year),
                                                           static_cast<unsigned>(ts.date.month),
                                                           static_cast<unsigned>(ts.date.day));
                     x.timestamp_time = Util()->encodeTime(static_cast<unsigned>(ts.time.hour),
                                                           static_cast<unsigned>(ts.time.minute),
                                                           static_cast<unsigned>(ts.time.second),
                                                           static_cast<unsigned>(ts.time.fraction));
                     std::memcpy(p, &x, 8);
                   },
                   [&](const std::string& s) {
                     // The text is converted into text_scratch_, which keeps its capacity from one
                     // row to the next.
                     AssignUtf8AsWin1252(s, text_scratch_);
                     write_bytes(text_scratch_);
                   },
                   [&](const Bytes& b) { write_bytes(b.data); },
               },
               v);
  }
}

int64_t Statement::Execute(ITransaction* transaction) {
  Status st;
  try {
    BuildInput(transaction);
    statement_->execute(&st, transaction, in_meta_, in_buffer_.data(), nullptr, nullptr);
    return static_cast<int64_t>(statement_->getAffectedRecords(&st));
  } catch (const FbException& e) {
    Error err = Translate(e);
    // A lost connection is recorded on the Connection before the translated error is thrown.
    if (err.connection_lost) connection_.MarkLost();
    throw err;
  }
}

int64_t Statement::ExecuteReturning(ITransaction* transaction) {
  Status st;
  try {
    BuildInput(transaction);
    // The output row is cleared first, so no value from an earlier row remains in it.
    std::fill(out_buffer_.begin(), out_buffer_.end(), 0);
    statement_->execute(&st, transaction, in_meta_, in_buffer_.data(), out_meta_,
                        out_buffer_.data());
    return static_cast<int64_t>(statement_->getAffectedRecords(&st));
  } catch (const FbException& e) {
    Error err = Translate(e);
    if (err.connection_lost) connection_.MarkLost();
    throw err;
  }
}

void Statement::OpenCursor(ITransaction* transaction) {
  // A cursor still open from an earlier run is closed before the new one opens.
  CloseCursor();
  Status st;
  try {
    BuildInput(transaction);
    cursor_ = statement_->openCursor(&st, transaction, in_meta_, in_buffer_.data(), out_meta_, 0);
    // Get opens the blobs of this cursor's rows in this transaction.
    cursor_transaction_ = transaction;
  } catch (const FbException& e) {
    Error err = Translate(e);
    if (err.connection_lost) connection_.MarkLost();
    throw err;
  }
}

bool Statement::Fetch() {
  if (!cursor_) return false;
  Status st;
  try {
    // Any result other than RESULT_OK, the end of the rows included, gives false.
    return cursor_->fetchNext(&st, out_buffer_.data()) == IStatus::RESULT_OK;
  } catch (const FbException& e) {
    Error err = Translate(e);
    if (err.connection_lost) {
      // With the connection gone, the cursor is released without being closed, and cursor_ is
      // cleared so that later calls see no open cursor.
      cursor_->release();
      cursor_ = nullptr;
      connection_.MarkLost();
    }
    throw err;
  }
}

void Statement::CloseCursor() {
  EndElseRelease(cursor_, [](auto* c, auto* st) { c->close(st); });
  cursor_transaction_ = nullptr;
}

bool Statement::IsNull(size_t column) const {
  const Column& c = columns_[column];
  short flag;
  // Reads the engine's 2-byte null flag for the current row; the column index is not checked.
  std::memcpy(&flag, out_buffer_.data() + c.null_offset, sizeof flag);
  return flag != 0;
}

bool Statement::AppendText(size_t column, std::string& out) const {
  const Column& c = columns_[column];
  if ((c.type != DataType::FixedString && c.type != DataType::String) || IsNull(column))
    return false;
  const char* p = reinterpret_cast<const char*>(out_buffer_.data() + c.offset);
  if (c.type == DataType::FixedString) {
    // A CHAR is read at its full described length, trailing pad spaces included.
    AppendWin1252AsUtf8(std::string_view(p, c.length), out);
  } else {
    unsigned short n;
    // A VARCHAR starts with its 2-byte length.
    std::memcpy(&n, p, 2);
    AppendWin1252AsUtf8(std::string_view(p + 2, n), out);
  }
  return true;
}

Value Statement::Get(size_t column) {
  // A null comes back as monostate before the column's type is looked at.
  if (IsNull(column)) return std::monostate{};
  const Column& c = columns_[column];
  const unsigned char* p = out_buffer_.data() + c.offset;
  auto integer = [&]() -> int64_t {
    // Integers and decimals are read in the width of their storage type and widened to 64 bits.
    switch (c.sql_type) {
      case SQL_SHORT: {
        int16_t x;
        std::memcpy(&x, p, 2);
        return x;
      }
      case SQL_LONG: {
        int32_t x;
        std::memcpy(&x, p, 4);
        return x;
      }
      default: {
        int64_t x;
        std::memcpy(&x, p, 8);
        return x;
      }
    }
  };
  switch (c.type) {
    case DataType::Integer:
    case DataType::BigInt:
      return integer();
    case DataType::Decimal:
      // Here c.scale is the number of digits after the point, so a stored 123.45 with engine scale
      // -2 comes back as Decimal{12345, 2}.
      return Decimal{integer(), c.scale};
    case DataType::Float: {
      // SQL_FLOAT takes 4 bytes and is widened to double; DOUBLE and D_FLOAT are read as 8 bytes.
      if (c.sql_type == SQL_FLOAT) {
        float x;
        std::memcpy(&x, p, 4);
        return static_cast<double>(x);
      }
      double x;
      std::memcpy(&x, p, 8);
      return x;
    }
    case DataType::FixedString:
      return Win1252ToUtf8(std::string_view(reinterpret_cast<const char*>(p), c.length));
    case DataType::String: {
      unsigned short n;
      std::memcpy(&n, p, 2);
      return Win1252ToUtf8(std::string_view(reinterpret_cast<const char*>(p + 2), n));
    }
    case DataType::Date: {
      ISC_DATE x;
      std::memcpy(&x, p, 4);
      unsigned y, m, d;
      Util()->decodeDate(x, &y, &m, &d);
      return Date{static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
    }
    case DataType::Time: {
      ISC_TIME x;
      std::memcpy(&x, p, 4);
      unsigned h, mi, s, f;
      Util()->decodeTime(x, &h, &mi, &s, &f);
      return Time{static_cast<int>(h), static_cast<int>(mi), static_cast<int>(s),
                  static_cast<int>(f)};
    }
    case DataType::Timestamp: {
      ISC_TIMESTAMP x;
      std::memcpy(&x, p, 8);
      unsigned y, m, d, h, mi, s, f;
      Util()->decodeDate(x.timestamp_date, &y, &m, &d);
      Util()->decodeTime(x.timestamp_time, &h, &mi, &s, &f);
      return Timestamp{
          {static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)},
          {static_cast<int>(h), static_cast<int>(mi), static_cast<int>(s), static_cast<int>(f)}};
    }
    case DataType::Boolean:
      return *p != 0;
    case DataType::Blob:
    case DataType::TextBlob: {
      // Binary CHAR and VARCHAR columns sit in the row itself and come back as Bytes without any
      // blob read.
      if (c.sql_type != SQL_BLOB) {  // OCTETS text columns
        if (c.sql_type == SQL_VARYING) {
          unsigned short n;
          std::memcpy(&n, p, 2);
          return Bytes{std::string(reinterpret_cast<const char*>(p + 2), n)};
        }
        return Bytes{std::string(reinterpret_cast<const char*>(p), c.length)};
      }
      ISC_QUAD id;
      std::memcpy(&id, p, sizeof id);
      Status st;
      std::string data;
      try {
        // A real blob is opened in the transaction the cursor was opened in.
        IBlob* blob = connection_.attachment()->openBlob(&st, cursor_transaction_, &id, 0, nullptr);
        try {
          char chunk[32768];
          for (;;) {
            unsigned got = 0;
            // Segments are read until RESULT_NO_DATA. Any other result appends whatever was read,
            // so a segment larger than the chunk arrives in several pieces.
            int rc = blob->getSegment(&st, sizeof chunk, chunk, &got);
            if (rc == IStatus::RESULT_NO_DATA) break;
            data.append(chunk, got);
          }
          blob->close(&st);
        } catch (...) {
          blob->release();
          throw;
        }
      } catch (const FbException& e) {
        throw Translate(e);
      }
      // Only a text blob in a character set other than OCTETS becomes a UTF-8 string converted
      // from WIN1252; every other blob is returned as Bytes.
      if (c.type == DataType::TextBlob && c.charset != kCharsetOctets) return Win1252ToUtf8(data);
      return Bytes{std::move(data)};
    }
    case DataType::Unknown:
      break;
  }
  // Reached only for DataType::Unknown, a type that TypeOf did not map.
  throw Error("Column '" + c.alias + "' has a type this server does not read");
}

}  // namespace fb
