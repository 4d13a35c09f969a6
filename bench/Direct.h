// The direct counterpart of the server: a program on the Firebird client library's object API
// alone, as a two-tier client would be written. It attaches (127.0.0.1:path through the Firebird
// server, or a bare path for the embedded engine in this process), prepares the same statements
// with the same parameters and turns every value into the text form the server sends.
// Not thread-safe: one thread per attachment.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/firebird/Value.h"

namespace Firebird {
class IAttachment;
class ITransaction;
class IStatement;
class IMessageMetadata;
}  // namespace Firebird

namespace bench {

// What a reader saw: every value's text, summed, so that two readers of the same rows can be
// compared cheaply. Integers count as their decimal text, null as a marker of its own.
struct Digest {
  uint64_t values = 0, nulls = 0, bytes = 0, sum = 0;
  void Null() {
    ++values;
    ++nulls;
  }
  void Text(const char* s, size_t n) {
    ++values;
    bytes += n;
    uint64_t total = 0;
    for (size_t i = 0; i < n; ++i) total += static_cast<unsigned char>(s[i]);
    sum += total;
  }
  void Integer(int64_t v);
  bool operator==(const Digest&) const = default;
};

// Where a field lies in a message, as the statement describes it.
struct FieldLayout {
  unsigned type = 0, length = 0, offset = 0, null_offset = 0;
  int scale = 0;
};

// A message laid out by a statement's description (or by one built here).
class Message {
 public:
  explicit Message(Firebird::IMessageMetadata* meta);  // takes a reference of its own
  ~Message();
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  Firebird::IMessageMetadata* Meta() const { return meta_; }
  unsigned char* Data() { return buffer_.data(); }
  const unsigned char* Data() const { return buffer_.data(); }
  size_t Count() const { return fields_.size(); }
  const FieldLayout& Field(size_t i) const { return fields_[i]; }

  // Takes another message's contents; both must have the same layout.
  void Assign(const Message& other) { buffer_ = other.buffer_; }
  bool IsNull(size_t i) const;
  void SetNull(size_t i);
  // Stores a value in the field's own type: text in UTF-8 (stored as WIN1252), integers,
  // decimals, dates and timestamps. Throws std::runtime_error for a value that does not fit.
  void Set(size_t i, const fb::Value& v);
  // Copies field j of another message with the same type into field i.
  void CopyFrom(size_t i, const Message& from, size_t j);
  // The text the server sends for field i; false for null.
  bool AppendText(size_t i, std::string& out) const;

 private:
  Firebird::IMessageMetadata* meta_;
  std::vector<FieldLayout> fields_;
  std::vector<unsigned char> buffer_;
};

class Attachment {
 public:
  // attach: "127.0.0.1:/path" (Firebird server) or "/path" (embedded engine).
  // force_writes: -1 leaves the database's setting alone; 0 or 1 sets it for good.
  Attachment(const std::string& attach, const std::string& user, const std::string& password,
             int force_writes = -1);
  ~Attachment();  // detaches
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

  Firebird::IAttachment* Get() { return attachment_; }
  // READ COMMITTED, record versions, no wait: what the server's connections use.
  Firebird::ITransaction* Start();
  void Commit(Firebird::ITransaction* t);
  void Rollback(Firebird::ITransaction* t);

 private:
  Firebird::IAttachment* attachment_ = nullptr;
};

// A prepared statement with "?" markers.
class Prepared {
 public:
  Prepared(Attachment& att, Firebird::ITransaction* t, const std::string& sql);
  ~Prepared();
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;

  Message& Input() { return *input_; }
  Firebird::IMessageMetadata* OutputMeta() { return output_meta_; }
  int64_t Execute(Firebird::ITransaction* t);  // rows changed
  // Runs a select with the input message; calls row(message) for each fetched row, and stops
  // early when row returns false.
  template <class F>
  int64_t Each(Firebird::ITransaction* t, Message& input, F row);

 private:
  void* OpenCursor(Firebird::ITransaction* t, Message& input);
  bool Fetch(void* cursor, Message& out);
  void CloseCursor(void* cursor);

  Firebird::IStatement* statement_ = nullptr;
  std::unique_ptr<Message> input_;
  Firebird::IMessageMetadata* output_meta_ = nullptr;
};

template <class F>
int64_t Prepared::Each(Firebird::ITransaction* t, Message& input, F row) {
  Message out(output_meta_);
  void* cursor = OpenCursor(t, input);
  int64_t n = 0;
  try {
    while (Fetch(cursor, out)) {
      ++n;
      if constexpr (std::is_same_v<decltype(row(out)), bool>) {
        if (!row(out)) break;
      } else {
        row(out);
      }
    }
  } catch (...) {
    CloseCursor(cursor);
    throw;
  }
  CloseCursor(cursor);
  return n;
}

// The names a statement gives its result columns (their aliases), in order.
std::vector<std::string> Aliases(Firebird::IMessageMetadata* meta);

// An input message for the given parameter values, typed by the values as the server types
// them (text as VARCHAR of its own length, dates, integers), in marker order.
std::unique_ptr<Message> ValueMessage(const std::vector<fb::Value>& values,
                                      Firebird::IMessageMetadata* described);

// A query with named parameters (":name") as the client library takes it: "?" markers and the
// values in marker order.
struct PositionalQuery {
  std::string sql;
  std::vector<fb::Value> values;
};
PositionalQuery Positional(std::string_view sql, const std::map<std::string, fb::Value>& params);

// Reads every row of a query, turning each value into its text; returns the rows read.
int64_t ReadAll(Attachment& att, const PositionalQuery& q, Digest& digest);
// Seconds from the start of a read (its transaction, prepare and open) to its first row turned
// into text, whose values go to `first`; the read stops there. Negative when there is no row.
double FirstRow(Attachment& att, const PositionalQuery& q, Digest& first);

}  // namespace bench
