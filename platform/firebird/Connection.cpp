/*
 * Opens and closes a Firebird attachment from "Name=Value" parameter lines, runs the connection's
 * one explicit transaction and the transactions reads start for themselves, and caches per-table
 * key, identity and computed column sets. Engine calls go through a Status wrapper that throws
 * FbException, which Translate turns into fb::Error with a connection-lost flag. On such a loss
 * Commit calls MarkLost, which drops handles by release instead of ending them. The mode of auto
 * transactions is a thread-local that AutoTransactionScope sets and restores.
 */
#include "platform/firebird/Connection.h"

#include <ibase.h>
#include <iberror.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/firebird/Internal.h"
#include "platform/firebird/Statement.h"
#include "platform/firebird/Win1252.h"
#include "platform/text/Case.h"

using namespace Firebird;

namespace fb {
namespace internal {

// A function-local static, so the master interface is fetched once, on the first call, with
// thread-safe initialisation.
IMaster* Master() {
  static IMaster* master = fb_get_master_interface();
  return master;
}

IUtil* Util() { return Master()->getUtilInterface(); }

// The message goes through a 4096-byte buffer and loses its trailing line breaks and blanks. The
// loop walks the error vector two entries at a time, tag then value, and sets connection_lost when
// any isc_arg_gds code is in the list below.
Error Translate(const FbException& e) {
  char buf[4096];
  Util()->formatStatus(buf, sizeof buf, e.getStatus());
  std::string text = Win1252ToUtf8(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  const intptr_t* v = e.getStatus()->getErrors();
  int sqlcode = static_cast<int>(isc_sqlcode(v));
  Error err(text, sqlcode);
  for (const intptr_t* p = v; p && *p != isc_arg_end; p += 2) {
    if (*p == isc_arg_gds) {
      switch (p[1]) {
        case isc_network_error:
        case isc_net_read_err:
        case isc_net_write_err:
        case isc_shutdown:
        case isc_att_shutdown:
        case isc_conn_lost:
        case isc_lost_db_connection:
        case isc_bad_db_handle:
          err.connection_lost = true;
          break;
        default:
          break;
      }
    }
  }
  return err;
}

// Catalogue CHAR columns come back padded, so "RDB$ID   " becomes "RDB$ID"; trailing NULs are cut
// the same way.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

}  // namespace internal

using internal::EndElseRelease;
using internal::Master;
using internal::Status;
using internal::Translate;

namespace {

// Per thread, so a scope on one thread never changes another thread's reads; defaults to read
// committed and writable.
thread_local AutoTransactionMode auto_mode;

// Builds the transaction parameter block; nowait makes a lock conflict fail at once. Example:
// snapshot and read_only give {version3, read, concurrency, nowait}, 4 bytes; the default mode
// gives the 5-byte read committed block with record versions.
ITransaction* StartTpb(IAttachment* att, AutoTransactionMode mode = {}) {
  const unsigned char read_committed[] = {
      isc_tpb_version3, static_cast<unsigned char>(mode.read_only ? isc_tpb_read : isc_tpb_write),
      isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_nowait};
  const unsigned char snapshot[] = {
      isc_tpb_version3, static_cast<unsigned char>(mode.read_only ? isc_tpb_read : isc_tpb_write),
      isc_tpb_concurrency, isc_tpb_nowait};
  const unsigned char* tpb = mode.snapshot ? snapshot : read_committed;
  const unsigned length = mode.snapshot ? sizeof snapshot : sizeof read_committed;
  Status st;
  try {
    return att->startTransaction(&st, length, tpb);
  } catch (const FbException& e) {
    throw Translate(e);
  }
}
}  // namespace

Connection::Connection() = default;

Connection::~Connection() { Close(); }

// The first line whose part before the first '=' matches wins, and everything after that '=' is
// the value, so "Password=a=b" yields "a=b"; lines without '=' are skipped.
std::string Connection::Param(const std::string& name) const {
  for (const std::string& line : params_) {
    size_t eq = line.find('=');
    if (eq != std::string::npos && text::EqualsNoCase(std::string_view(line).substr(0, eq), name))
      return line.substr(eq + 1);
  }
  return {};
}

// A second call while attached does nothing. Empty parameters are left out of the block, the
// character set is upper-cased and dialect 3 is always requested.
void Connection::Open() {
  if (attachment_) return;
  Status st;
  IXpbBuilder* dpb = nullptr;
  try {
    dpb = internal::Util()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
    std::string user = Param("user_name");
    std::string password = Param("password");
    std::string charset = Param("CharacterSet");
    if (!user.empty()) dpb->insertString(&st, isc_dpb_user_name, user.c_str());
    if (!password.empty()) dpb->insertString(&st, isc_dpb_password, password.c_str());
    if (!charset.empty()) {
      charset = text::ToUpper(charset);
      dpb->insertString(&st, isc_dpb_lc_ctype, charset.c_str());
    }
    dpb->insertInt(&st, isc_dpb_sql_dialect, 3);
    std::string database = Param("Database");
    IProvider* prov = Master()->getDispatcher();
    // The provider is released here before rethrowing, so the outer handler only has to dispose
    // the builder.
    try {
      attachment_ = prov->attachDatabase(&st, database.c_str(), dpb->getBufferLength(&st),
                                         dpb->getBuffer(&st));
    } catch (...) {
      prov->release();
      throw;
    }
    prov->release();
    dpb->dispose();
  } catch (const FbException& e) {
    if (dpb) dpb->dispose();
    throw Translate(e);
  }
}

// The cache is cleared and the transaction rolled back before the detach, so the attachment has no
// transaction left open when it is ended.
void Connection::Close() {
  relations_.clear();
  EndElseRelease(transaction_, [](auto* t, auto* st) { t->rollback(st); });
  // A lost attachment cannot be detached; releasing it is all that is left.
  EndElseRelease(attachment_, [](auto* a, auto* st) { a->detach(st); });
}

// Only release is called, because rollback or detach would need the server; both handles end up
// null, so Connected() turns false.
void Connection::MarkLost() {
  // Nothing can be done on a lost attachment but let it go; later requests fail clearly.
  if (transaction_) {
    transaction_->release();
    transaction_ = nullptr;
  }
  if (attachment_) {
    attachment_->release();
    attachment_ = nullptr;
  }
  relations_.clear();
}

IAttachment* Connection::attachment() {
  if (!attachment_) throw Error("Connection is not active");
  return attachment_;
}

// The outer mode is saved and put back by the destructor, so nested scopes unwind in reverse
// order.
AutoTransactionScope::AutoTransactionScope(AutoTransactionMode mode) : saved_(auto_mode) {
  auto_mode = mode;
}

AutoTransactionScope::~AutoTransactionScope() { auto_mode = saved_; }

ITransaction* Connection::StartAutoTransaction() { return StartTpb(attachment(), auto_mode); }

// Always read committed and writable; an AutoTransactionScope does not apply here.
void Connection::StartTransaction() {
  if (transaction_) throw Error("Transaction is already active");
  transaction_ = StartTpb(attachment());
}

// transaction_ is cleared only on success. After an ordinary failure it stays set, so the caller
// can still Rollback; after a lost connection MarkLost has released it.
void Connection::Commit() {
  if (!transaction_) throw Error("Transaction is not active");
  Status st;
  try {
    transaction_->commit(&st);
    transaction_ = nullptr;
  } catch (const FbException& e) {
    Error err = Translate(e);
    if (err.connection_lost) MarkLost();
    throw err;
  }
}

void Connection::Rollback() {
  EndElseRelease(transaction_, [](auto* t, auto* st) { t->rollback(st); });
}

// The cache is keyed by the exact name. The returned reference stays valid until Close or MarkLost
// clears the map, since map nodes do not move. A name matching no table, such as a lower-case
// "employee" for EMPLOYEE, caches three empty sets.
const RelationInfo& Connection::Relation(const std::string& name) {
  auto it = relations_.find(name);
  if (it != relations_.end()) return it->second;
  RelationInfo info;
  ITransaction* tra = StartAutoTransaction();
  // Each catalogue query binds the table name to its single parameter :r and collects the trimmed
  // first column.
  auto collect = [&](const char* sql, std::set<std::string>& into) {
    Statement stmt(*this, tra, sql);
    stmt.Bind(0, name);
    stmt.OpenCursor(tra);
    while (stmt.Fetch()) into.insert(internal::Trim(std::get<std::string>(stmt.Get(0))));
    stmt.CloseCursor();
  };
  try {
    collect(
        "select s.rdb$field_name from rdb$relation_constraints c "
        "join rdb$index_segments s on s.rdb$index_name = c.rdb$index_name "
        "where c.rdb$constraint_type = 'PRIMARY KEY' and c.rdb$relation_name = :r",
        info.primary_key);
    collect(
        "select rdb$field_name from rdb$relation_fields "
        "where rdb$relation_name = :r and rdb$identity_type is not null",
        info.identity);
    collect(
        "select rf.rdb$field_name from rdb$relation_fields rf "
        "join rdb$fields f on f.rdb$field_name = rf.rdb$field_source "
        "where rf.rdb$relation_name = :r and f.rdb$computed_blr is not null",
        info.computed);
    // The catalogue reads commit their transaction; any failure rolls it back, or releases it, and
    // nothing is cached.
    Status st;
    tra->commit(&st);
  } catch (...) {
    EndElseRelease(tra, [](auto* t, auto* st) { t->rollback(st); });
    throw;
  }
  return relations_.emplace(name, std::move(info)).first->second;
}

}  // namespace fb
