// A database connection over the Firebird client library.
//
// Configured by "Name=Value" parameter lines; only Database (the attach string), user_name,
// password and CharacterSet are read, every other line is carried and ignored. Not thread-safe:
// one thread at a time uses a connection and everything made from it.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/firebird/Error.h"

namespace Firebird {
class IAttachment;
class ITransaction;
}  // namespace Firebird

namespace fb {

// What the system tables say about one table.
struct RelationInfo {
  std::set<std::string> primary_key;  // column names, as stored (upper case unless quoted)
  std::set<std::string> identity;     // identity (auto-increment) columns
  std::set<std::string> computed;     // computed columns: never written
};

// How the transactions that reads start for themselves run on one thread.
struct AutoTransactionMode {
  bool snapshot = false;   // one state of the database for the transaction's whole life
  bool read_only = false;  // a statement that would change data fails
};

// While alive, the transactions this thread's reads start for themselves take `mode`: a cursor
// kept open between requests then sees the state of its first fetch throughout. Scopes nest.
class AutoTransactionScope {
 public:
  explicit AutoTransactionScope(AutoTransactionMode mode);
  ~AutoTransactionScope();
  AutoTransactionScope(const AutoTransactionScope&) = delete;
  AutoTransactionScope& operator=(const AutoTransactionScope&) = delete;

 private:
  AutoTransactionMode saved_;
};

class Connection {
 public:
  Connection();
  ~Connection();  // closes; an open transaction is rolled back
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  std::vector<std::string>& Params() { return params_; }
  std::string Param(const std::string& name) const;  // case-insensitive; empty when absent

  // Attaches; throws fb::Error with the database client's message.
  void Open();
  // Detaches, rolling back an open transaction; never throws.
  void Close();
  bool Connected() const { return attachment_ != nullptr; }

  // Explicit transaction: READ COMMITTED, record versions, no wait on locks.
  void StartTransaction();
  void Commit();
  void Rollback();  // never throws on a lost connection; the engine drops the work itself
  bool InTransaction() const { return transaction_ != nullptr; }

  // Cached per relation for the life of the connection.
  const RelationInfo& Relation(const std::string& name);

  // For the access layer's own objects.
  Firebird::IAttachment* attachment();  // throws when not connected
  Firebird::ITransaction* transaction() { return transaction_; }
  // READ COMMITTED unless an AutoTransactionScope of this thread says otherwise; the caller
  // commits or rolls back.
  Firebird::ITransaction* StartAutoTransaction();
  // Called by objects of this layer when the engine reports the attachment lost.
  void MarkLost();

 private:
  std::vector<std::string> params_;
  Firebird::IAttachment* attachment_ = nullptr;
  Firebird::ITransaction* transaction_ = nullptr;
  std::map<std::string, RelationInfo> relations_;
};

}  // namespace fb
