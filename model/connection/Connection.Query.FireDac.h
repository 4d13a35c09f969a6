// Orvalis.Model.Connection.Query.FireDac: the query helper, on a connection of its own.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "model/connection/Connection.Interfaces.h"

class TModelQueryFireDac : public iModelQuery,
                           public std::enable_shared_from_this<TModelQueryFireDac> {
 public:
  // A helper with a new manager and one new connection from it (IdConnection). Fails as that
  // does: EAbort after the manager logged why, or the echo's own error.
  static std::shared_ptr<iModelQuery> New();
  // Releases the helper's connection (Disconnected), then the query and the pending values.
  ~TModelQueryFireDac() override;

  std::shared_ptr<iModelQuery> OpenSql(const std::string& aSql) override;
  std::shared_ptr<iModelQuery> ExecuteSql(const std::string& aSql) override;
  std::shared_ptr<iModelQuery> OpenTable(const std::string& aTable) override;
  datasnap::ProviderQuery* DataSet() override;
  std::shared_ptr<iModelQuery> Params(const std::string& aParam,
                                      const std::string& aValue) override;
  std::shared_ptr<iModelQuery> SetConfigCodigo() override;

 private:
  TModelQueryFireDac();
  void Prepare(const std::string& aSql);

  std::unique_ptr<datasnap::ProviderQuery> FQuery;
  datasnap::ProviderQuery* FDataSet = nullptr;  // FQuery seen as a dataset; not owned separately
  int FIndexConn = -1;
  std::shared_ptr<iModelConection> FConnection;
  std::unique_ptr<std::map<std::string, std::string>> FParamsList;  // made on the first Params
};
