// Orvalis.Model.Connection.Interfaces: the database connection manager, the connection factory
// and the query helper. None of them locks: each is used by one caller on one thread at a time.
#pragma once

#include <memory>
#include <string>

namespace fb {
class Connection;
}  // namespace fb
namespace datasnap {
class ProviderQuery;
}  // namespace datasnap

// Opens database connections with the settings of "ServerConfig.ini" and hands them out by
// index. Owns its connections, its log object and its configuration object.
class iModelConection {
 public:
  virtual ~iModelConection() = default;
  // A newly opened connection, also kept as the manager's single connection; no reachability
  // check. A failed open is logged ("Erro: <message>") and throws EAbort.
  virtual std::shared_ptr<fb::Connection> Connection() = 0;
  // Checks that the configured host answers one ICMP echo, then opens a new connection and
  // returns its index (0, 1, ... in creation order). A host that does not answer, or answers
  // from another address, is logged and throws EAbort with no connection made; a failed open is
  // logged and throws EAbort, the closed connection keeping its slot. An echo that cannot be
  // sent throws its own error, unlogged.
  virtual int IdConnection() = 0;
  // Closes and releases the connection at the index; its slot stays, empty. Nothing happens
  // before the first IdConnection or for an empty slot. Throws std::out_of_range("Argument out
  // of range") for an index outside the list. Returns the manager.
  virtual std::shared_ptr<iModelConection> Disconnected(int aIndexConn) = 0;
  // The connection at the index (empty for a released slot), shared with the manager. Throws
  // std::out_of_range("Argument out of range") before the first IdConnection or for an index
  // outside the list.
  virtual std::shared_ptr<fb::Connection> GetConnection(int aIndexConn) = 0;
};

class iModelQuery;

// Makes a connection manager and a query helper, each on its first request.
class iModelConectionFactory {
 public:
  virtual ~iModelConectionFactory() = default;
  // The factory's connection manager: made on the first call, the same one afterwards.
  virtual std::shared_ptr<iModelConection> Connection() = 0;
  // The factory's query helper: made on the first call (with a manager of its own), the same
  // one afterwards. Failures of the helper's creation pass through unchanged.
  virtual std::shared_ptr<iModelQuery> Query() = 0;
};

// Runs SQL of the caller's choosing on a connection of its own, with named parameters given as
// text. Database errors reach the caller unchanged as fb::Error, unlogged. All operations but
// DataSet return the helper.
class iModelQuery {
 public:
  virtual ~iModelQuery() = default;
  // Runs a statement that returns rows; they stay open in DataSet(). Applies, then forgets, the
  // pending Params (on failure they stay pending).
  virtual std::shared_ptr<iModelQuery> OpenSql(const std::string& aSql) = 0;
  // Runs a statement that returns no rows, with the pending Params as OpenSql does.
  virtual std::shared_ptr<iModelQuery> ExecuteSql(const std::string& aSql) = 0;
  // Opens "select * from <aTable>"; the pending Params are neither applied nor forgotten.
  virtual std::shared_ptr<iModelQuery> OpenTable(const std::string& aTable) = 0;
  // The helper's query object, owned by the helper and valid while it lives.
  virtual datasnap::ProviderQuery* DataSet() = 0;
  // Records a value for the next OpenSql or ExecuteSql. A name recorded already throws
  // std::invalid_argument and keeps the first value.
  virtual std::shared_ptr<iModelQuery> Params(const std::string& aParam,
                                              const std::string& aValue) = 0;
  // Marks the field "CODIGO" of the open query (or of its declared fields) as the key that the
  // database generates: auto-increment, read-only, flags W K H, not required.
  virtual std::shared_ptr<iModelQuery> SetConfigCodigo() = 0;
};
