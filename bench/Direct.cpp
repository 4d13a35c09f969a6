/*
 * Wraps the Firebird object interface for the benchmark's direct fills and reads. Attachment opens
 * a connection that speaks Win1252 and starts read-committed transactions. Prepared prepares one
 * statement on that connection: it either executes the statement with its own input Message or
 * opens a cursor whose rows are fetched into a Message built on its output metadata. Message holds
 * one buffer laid out by engine metadata; it writes fb::Value into that layout and turns each
 * field back into UTF-8 text. Engine errors surface as std::runtime_error with the engine's text,
 * and Read ties it all together by digesting every column of every row.
 */
#include "bench/Direct.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "platform/firebird/ParamScanner.h"
#include "platform/firebird/Win1252.h"

using namespace Firebird;

namespace bench {
namespace {

constexpr unsigned kCharsetWin1252 = 53;

IMaster* Master() {
  // A function-local static: fetched once, on the first call.
  static IMaster* master = fb_get_master_interface();
  return master;
}

IUtil* Util() { return Master()->getUtilInterface(); }

// One status per call sequence, errors as std::runtime_error with the engine's text.
class Status {
 public:
  // Each Status owns one status object and disposes of it. operator& hands out the wrapper, so
  // `&st` at a call site gives the engine a ThrowStatusWrapper, which turns an engine error into
  // an FbException.
  Status() : status_(Master()->getStatus()), wrapper_(status_) {}
  ~Status() { status_->dispose(); }
  ThrowStatusWrapper* operator&() { return &wrapper_; }

 private:
  IStatus* status_;
  ThrowStatusWrapper wrapper_;
};

// Turns an FbException into a std::runtime_error holding the engine's message as formatStatus
// renders it into a 2,048-byte buffer.
[[noreturn]] void Rethrow(const FbException& e) {
  char buf[2048];
  Util()->formatStatus(buf, sizeof buf, e.getStatus());
  throw std::runtime_error(buf);
}

template <class F>
auto Call(F f) {
  try {
    return f();
  } catch (const FbException& e) {
    Rethrow(e);
  }
}

void Append2(std::string& out, unsigned v) {
  // Writes the last two decimal digits of v, with a leading zero: 7 gives "07", 123 gives "23".
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

void AppendDate(std::string& out, ISC_DATE d) {
  unsigned y, m, day;
  Util()->decodeDate(d, &y, &m, &day);
  // The year goes out as two pairs of digits, so 2024 gives "2024" and year 5 gives "0005".
  Append2(out, y / 100);
  Append2(out, y % 100);
  out.push_back('-');
  Append2(out, m);
  out.push_back('-');
  Append2(out, day);
}

void AppendTime(std::string& out, ISC_TIME t) {
  unsigned h, mi, s, f;
  Util()->decodeTime(t, &h, &mi, &s, &f);
  Append2(out, h);
  out.push_back(':');
  Append2(out, mi);
  out.push_back(':');
  Append2(out, s);
  out.push_back('.');
  // decodeTime gives the fraction in ten-thousandths of a second, written as two pairs: 42 prints
  // as ".0042".
  Append2(out, f / 100);
  Append2(out, f % 100);
}

void AppendInteger(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendScaled(std::string& out, int64_t v, int scale) {
  // scale counts the digits after the point, since Message stores the engine's negative scale
  // negated; zero or less prints the plain integer.
  if (scale <= 0) return AppendInteger(out, v);
  bool negative = v < 0;
  // The magnitude is taken in unsigned arithmetic, so the smallest int64 is negated without
  // overflow.
  uint64_t mag = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, mag);
  size_t n = static_cast<size_t>(r.ptr - buf);
  if (negative) out.push_back('-');
  // Fewer digits than the scale need leading zeros: -5 at scale 2 gives "-0.05". Otherwise the
  // point goes in among the digits: 12345 at scale 2 gives "123.45".
  if (n <= static_cast<size_t>(scale)) {
    out.push_back('0');
    out.push_back('.');
    out.append(static_cast<size_t>(scale) - n, '0');
    out.append(buf, n);
    return;
  }
  out.append(buf, n - static_cast<size_t>(scale));
  out.push_back('.');
  out.append(buf + n - static_cast<size_t>(scale), static_cast<size_t>(scale));
}

}  // namespace

void Digest::Integer(int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  Text(buf, static_cast<size_t>(r.ptr - buf));
}

Message::Message(IMessageMetadata* meta) : meta_(meta) {
  // The message keeps a reference of its own on the metadata, released in the destructor, so
  // callers may release theirs.
  meta_->addRef();
  Status st;
  Call([&] {
    unsigned n = meta_->getCount(&st);
    fields_.resize(n);
    for (unsigned i = 0; i < n; ++i) {
      FieldLayout& f = fields_[i];
      f.type = meta_->getType(&st, i);
      f.length = meta_->getLength(&st, i);
      f.offset = meta_->getOffset(&st, i);
      f.null_offset = meta_->getNullOffset(&st, i);
      // The engine gives decimal scales as negative numbers. Stored negated, a field with two
      // decimals has scale 2 here, which is the count Set and AppendScaled use.
      f.scale = -meta_->getScale(&st, i);
    }
    // The buffer starts all zero, so every null flag reads 0 (not null) until Set or SetNull
    // writes it.
    buffer_.assign(meta_->getMessageLength(&st), 0);
    return 0;
  });
}

Message::~Message() { meta_->release(); }

bool Message::IsNull(size_t i) const {
  short flag;
  std::memcpy(&flag, buffer_.data() + fields_[i].null_offset, sizeof flag);
  return flag != 0;
}

void Message::SetNull(size_t i) {
  short flag = -1;
  std::memcpy(buffer_.data() + fields_[i].null_offset, &flag, sizeof flag);
}

void Message::Set(size_t i, const fb::Value& v) {
  const FieldLayout& f = fields_[i];
  // A null value only sets the flag; otherwise the flag is cleared before the value is written.
  if (fb::IsNull(v)) return SetNull(i);
  short flag = 0;
  std::memcpy(buffer_.data() + f.null_offset, &flag, sizeof flag);
  unsigned char* p = buffer_.data() + f.offset;
  auto integer = [&](int64_t x) {
    switch (f.type) {
      case SQL_SHORT: {
        auto s = static_cast<int16_t>(x);
        std::memcpy(p, &s, 2);
        return;
      }
      case SQL_LONG: {
        auto l = static_cast<int32_t>(x);
        std::memcpy(p, &l, 4);
        return;
      }
      case SQL_INT64:
        std::memcpy(p, &x, 8);
        return;
      default:
        throw std::runtime_error("an integer for a field that is not one");
    }
  };
  switch (v.index()) {
    case 1: {
      int64_t x = std::get<int64_t>(v);
      // Integers are raised to the field's scale: 7 into a field with two decimals is stored as
      // 700.
      for (int s = 0; s < f.scale; ++s) x *= 10;
      return integer(x);
    }
    case 4: {
      // Converted to Win1252 first, so the length check counts the bytes the field holds rather
      // than UTF-8 bytes.
      std::string text = fb::Utf8ToWin1252(std::get<std::string>(v));
      if (text.size() > f.length) throw std::runtime_error("text longer than its field: " + text);
      // A VARYING field is a 2-byte length followed by the bytes; a CHAR field is padded with
      // spaces to its full length.
      if (f.type == SQL_VARYING) {
        auto n = static_cast<unsigned short>(text.size());
        std::memcpy(p, &n, 2);
        std::memcpy(p + 2, text.data(), text.size());
      } else if (f.type == SQL_TEXT) {
        std::memset(p, ' ', f.length);
        std::memcpy(p, text.data(), text.size());
      } else {
        throw std::runtime_error("a text for a field that is not one");
      }
      return;
    }
    case 5: {
      fb::Decimal d = std::get<fb::Decimal>(v);
      // The decimal is scaled up to the field: 125 at scale 1 becomes 1250 at scale 2. A decimal
      // with more decimals than the field throws instead of rounding.
      while (d.scale < f.scale) {
        d.unscaled *= 10;
        ++d.scale;
      }
      if (d.scale != f.scale) throw std::runtime_error("a decimal with too many digits");
      return integer(d.unscaled);
    }
    case 6: {
      const fb::Date& d = std::get<fb::Date>(v);
      ISC_DATE x = Util()->encodeDate(static_cast<unsigned>(d.year), static_cast<unsigned>(d.month),
                                      static_cast<unsigned>(d.day));
      // A date fits a DATE field, or a TIMESTAMP field at midnight (time 0).
      if (f.type == SQL_TYPE_DATE) {
        std::memcpy(p, &x, 4);
      } else if (f.type == SQL_TIMESTAMP) {
        ISC_TIMESTAMP ts{x, 0};
        std::memcpy(p, &ts, 8);
      } else {
        throw std::runtime_error("a date for a field that is not one");
      }
      return;
    }
    case 8: {
      const fb::Timestamp& t = std::get<fb::Timestamp>(v);
      if (f.type != SQL_TIMESTAMP)
        throw std::runtime_error("a timestamp for a field that is not one");
      ISC_TIMESTAMP ts;
      ts.timestamp_date = Util()->encodeDate(static_cast<unsigned>(t.date.year),
                                             static_cast<unsigned>(t.date.month),
                                             static_cast<unsigned>(t.date.day));
      ts.timestamp_time = Util()->encodeTime(
          static_cast<unsigned>(t.time.hour), static_cast<unsigned>(t.time.minute),
          static_cast<unsigned>(t.time.second), static_cast<unsigned>(t.time.fraction));
      std::memcpy(p, &ts, 8);
      return;
    }
    default:
      throw std::runtime_error("a value of a kind the benchmark does not bind");
  }
}

void Message::CopyFrom(size_t i, const Message& from, size_t j) {
  const FieldLayout& f = fields_[i];
  const FieldLayout& g = from.fields_[j];
  // Types and scales must match, and the destination must be at least as long as the source; the
  // null flag is copied along with the value.
  if (f.type != g.type || f.scale != g.scale || f.length < g.length)
    throw std::runtime_error("copying between fields of different types");
  std::memcpy(buffer_.data() + f.null_offset, from.buffer_.data() + g.null_offset, sizeof(short));
  const unsigned char* src = from.buffer_.data() + g.offset;
  unsigned char* dst = buffer_.data() + f.offset;
  if (f.type == SQL_VARYING) {
    unsigned short n;
    std::memcpy(&n, src, 2);
    std::memcpy(dst, src, 2u + n);
  } else if (f.type == SQL_TEXT) {
    // Padded first, so a longer CHAR destination ends in spaces after the source's bytes.
    std::memset(dst, ' ', f.length);
    std::memcpy(dst, src, g.length);
  } else {
    std::memcpy(dst, src, g.length);
  }
}

bool Message::AppendText(size_t i, std::string& out) const {
  // A null field appends nothing and returns false, which is how callers tell null from empty
  // text.
  if (IsNull(i)) return false;
  const FieldLayout& f = fields_[i];
  const unsigned char* p = buffer_.data() + f.offset;
  switch (f.type) {
    case SQL_VARYING: {
      unsigned short n;
      std::memcpy(&n, p, 2);
      fb::AppendWin1252AsUtf8({reinterpret_cast<const char*>(p + 2), n}, out);
      return true;
    }
    case SQL_TEXT: {
      size_t n = f.length;
      while (n > 0 && p[n - 1] == ' ') --n;
      fb::AppendWin1252AsUtf8({reinterpret_cast<const char*>(p), n}, out);
      return true;
    }
    case SQL_SHORT: {
      int16_t x;
      std::memcpy(&x, p, 2);
      AppendScaled(out, x, f.scale);
      return true;
    }
    case SQL_LONG: {
      int32_t x;
      std::memcpy(&x, p, 4);
      AppendScaled(out, x, f.scale);
      return true;
    }
    case SQL_INT64: {
      int64_t x;
      std::memcpy(&x, p, 8);
      AppendScaled(out, x, f.scale);
      return true;
    }
    case SQL_TYPE_DATE: {
      ISC_DATE x;
      std::memcpy(&x, p, 4);
      AppendDate(out, x);
      return true;
    }
    case SQL_TIMESTAMP: {
      ISC_TIMESTAMP x;
      std::memcpy(&x, p, 8);
      AppendDate(out, x.timestamp_date);
      // A timestamp prints as YYYY-MM-DD, then "T", then HH:MM:SS.ffff.
      out.push_back('T');
      AppendTime(out, x.timestamp_time);
      return true;
    }
    default:
      throw std::runtime_error("a column of a type the benchmark does not read");
  }
}

Attachment::Attachment(const std::string& attach, const std::string& user,
                       const std::string& password, int force_writes) {
  Status st;
  IXpbBuilder* dpb = nullptr;
  IProvider* provider = Master()->getDispatcher();
  try {
    dpb = Util()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(&st, isc_dpb_user_name, user.c_str());
    if (!password.empty()) dpb->insertString(&st, isc_dpb_password, password.c_str());
    // Text crosses the connection in Win1252, which is why Set, AppendText, Prepared and Aliases
    // convert between it and UTF-8.
    dpb->insertString(&st, isc_dpb_lc_ctype, "WIN1252");
    dpb->insertInt(&st, isc_dpb_sql_dialect, 3);
    // A force_writes value below 0 leaves the file's setting alone; 0 or 1 switches synchronous
    // page writes off or on, as MakeDataSet and Enlarge use it.
    if (force_writes >= 0) dpb->insertInt(&st, isc_dpb_force_write, force_writes);
    attachment_ = provider->attachDatabase(&st, attach.c_str(), dpb->getBufferLength(&st),
                                           dpb->getBuffer(&st));
  } catch (const FbException& e) {
    // dpb is still null if getXpbBuilder itself failed; both paths dispose of the builder and
    // release the provider.
    if (dpb) dpb->dispose();
    provider->release();
    Rethrow(e);
  }
  dpb->dispose();
  provider->release();
}

Attachment::~Attachment() {
  Status st;
  try {
    // If detaching fails, the interface is only released, so the destructor never throws.
    attachment_->detach(&st);
  } catch (const FbException&) {
    attachment_->release();
  }
}

ITransaction* Attachment::Start() {
  // Read committed with record versions, and nowait: a lock conflict fails at once instead of
  // waiting for the other transaction.
  static const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                                      isc_tpb_rec_version, isc_tpb_nowait};
  Status st;
  return Call([&] { return attachment_->startTransaction(&st, sizeof tpb, tpb); });
}

void Attachment::Commit(ITransaction* t) {
  Status st;
  Call([&] {
    t->commit(&st);
    return 0;
  });
}

void Attachment::Rollback(ITransaction* t) {
  Status st;
  try {
    // A failing rollback is swallowed and the handle released: Rollback runs inside catch blocks,
    // where throwing would replace the error being rethrown.
    t->rollback(&st);
  } catch (const FbException&) {
    t->release();
  }
}

Prepared::Prepared(Attachment& att, ITransaction* t, const std::string& sql) {
  Status st;
  // The SQL is converted to the connection's Win1252 and prepared in dialect 3.
  std::string text = fb::Utf8ToWin1252(sql);
  Call([&] {
    statement_ =
        att.Get()->prepare(&st, t, 0, text.c_str(), 3, IStatement::PREPARE_PREFETCH_METADATA);
    IMessageMetadata* in = statement_->getInputMetadata(&st);
    // The Message takes its own reference, so the local one is released; the output metadata is
    // kept for OpenCursor.
    input_ = std::make_unique<Message>(in);
    in->release();
    output_meta_ = statement_->getOutputMetadata(&st);
    return 0;
  });
}

Prepared::~Prepared() {
  input_.reset();
  if (output_meta_) output_meta_->release();
  Status st;
  try {
    statement_->free(&st);
  } catch (const FbException&) {
    statement_->release();
  }
}

int64_t Prepared::Execute(ITransaction* t) {
  Status st;
  return Call([&] {
    statement_->execute(&st, t, input_->Meta(), input_->Data(), nullptr, nullptr);
    return static_cast<int64_t>(statement_->getAffectedRecords(&st));
  });
}

void* Prepared::OpenCursor(ITransaction* t, Message& input) {
  Status st;
  return Call([&] {
    // The result set is handed out as an opaque pointer for Fetch and CloseCursor. Rows arrive in
    // the layout of the prepared output metadata, so the message passed to Fetch must be built on
    // it.
    return static_cast<void*>(
        statement_->openCursor(&st, t, input.Meta(), input.Data(), output_meta_, 0));
  });
}

bool Prepared::Fetch(void* cursor, Message& out) {
  Status st;
  return Call([&] {
    // True when a row was read into out; any other result, such as the end of the data, gives
    // false.
    return static_cast<IResultSet*>(cursor)->fetchNext(&st, out.Data()) == IStatus::RESULT_OK;
  });
}

void Prepared::CloseCursor(void* cursor) {
  Status st;
  auto* rs = static_cast<IResultSet*>(cursor);
  try {
    rs->close(&st);
  } catch (const FbException&) {
    rs->release();
  }
}

std::vector<std::string> Aliases(IMessageMetadata* meta) {
  Status st;
  return Call([&] {
    std::vector<std::string> names;
    for (unsigned i = 0, n = meta->getCount(&st); i < n; ++i)
      names.push_back(fb::Win1252ToUtf8(meta->getAlias(&st, i)));
    return names;
  });
}

std::unique_ptr<Message> ValueMessage(const std::vector<fb::Value>& values,
                                      IMessageMetadata* described) {
  Status st;
  IMetadataBuilder* b = nullptr;
  IMessageMetadata* meta = nullptr;
  std::vector<fb::Value> stored(values.size());
  Call([&] {
    // The metadata is built from the values themselves. The described metadata is consulted only
    // for nulls, whose field copies its type, length, character set and scale, so `described`
    // needs at least as many fields as there are values.
    b = Master()->getMetadataBuilder(&st, static_cast<unsigned>(values.size()));
    for (unsigned i = 0; i < values.size(); ++i) {
      const fb::Value& v = values[i];
      switch (v.index()) {
        case 0:  // null: as described
          b->setType(&st, i, described->getType(&st, i));
          b->setSubType(&st, i, described->getSubType(&st, i));
          b->setLength(&st, i, described->getLength(&st, i));
          b->setCharSet(&st, i, described->getCharSet(&st, i));
          b->setScale(&st, i, described->getScale(&st, i));
          break;
        case 1:
          b->setType(&st, i, SQL_INT64);
          b->setLength(&st, i, 8);
          b->setScale(&st, i, 0);
          break;
        case 4: {
          size_t n = fb::Utf8ToWin1252(std::get<std::string>(v)).size();
          b->setType(&st, i, SQL_VARYING);
          // Text becomes a VARYING as long as its Win1252 bytes, never shorter than 1.
          b->setLength(&st, i, static_cast<unsigned>(n ? n : 1));
          b->setCharSet(&st, i, kCharsetWin1252);
          break;
        }
        case 6:
          b->setType(&st, i, SQL_TYPE_DATE);
          b->setLength(&st, i, 4);
          break;
        // Decimals and timestamps throw here, although Set accepts them.
        default:
          throw std::runtime_error("a parameter of a kind the benchmark does not bind");
      }
    }
    meta = b->getMetadata(&st);
    b->release();
    return 0;
  });
  auto m = std::make_unique<Message>(meta);
  meta->release();
  for (size_t i = 0; i < values.size(); ++i) m->Set(i, values[i]);
  return m;
}

PositionalQuery Positional(std::string_view sql, const std::map<std::string, fb::Value>& params) {
  // ScanParams returns the SQL to prepare and the marker names in order. Each name takes its value
  // from params, so a name used twice is bound twice; a missing name gets the default Value, which
  // ValueMessage binds as a null.
  fb::ScannedSql scanned = fb::ScanParams(sql);
  PositionalQuery q{scanned.sql, {}};
  for (const std::string& name : scanned.markers) {
    auto it = params.find(name);
    q.values.push_back(it == params.end() ? fb::Value{} : it->second);
  }
  return q;
}

namespace {

// Runs the query in a transaction of its own, each row's values turned into text and digested;
// `more()` after each row says whether to go on.
template <class More>
int64_t Read(Attachment& att, const PositionalQuery& q, Digest& digest, More more) {
  ITransaction* t = att.Start();
  try {
    Prepared stmt(att, t, q.sql);
    IMessageMetadata* described = stmt.Input().Meta();
    auto input = ValueMessage(q.values, described);
    std::string text;
    // text is cleared for each column because AppendText appends; a null column goes to
    // Digest::Null, so it digests differently from empty text.
    int64_t n = stmt.Each(t, *input, [&](const Message& row) {
      for (size_t i = 0; i < row.Count(); ++i) {
        text.clear();
        if (row.AppendText(i, text))
          digest.Text(text.data(), text.size());
        else
          digest.Null();
      }
      return more();
    });
    att.Commit(t);
    return n;
  } catch (...) {
    att.Rollback(t);
    throw;
  }
}

}  // namespace

int64_t ReadAll(Attachment& att, const PositionalQuery& q, Digest& digest) {
  return Read(att, q, digest, [] { return true; });
}

double FirstRow(Attachment& att, const PositionalQuery& q, Digest& first) {
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  Clock::time_point at;
  // The callback stamps the time after the first row's columns are digested and returns false, so
  // only that row is read.
  int64_t rows = Read(att, q, first, [&] {
    at = Clock::now();
    return false;
  });
  // Timing starts before the transaction, so preparing and opening the cursor count toward the
  // result; with no row the result is -1.
  return rows ? std::chrono::duration<double>(at - t0).count() : -1;
}

}  // namespace bench
