// Orvalis.Model.Connection.Factory: hands out a connection manager and a query helper.
#pragma once

#include <memory>

#include "model/connection/Connection.Interfaces.h"

class TModelConectionFactory : public iModelConectionFactory {
 public:
  // A factory that has made nothing yet.
  static std::shared_ptr<iModelConectionFactory> New();

  std::shared_ptr<iModelConection> Connection() override;
  std::shared_ptr<iModelQuery> Query() override;

 private:
  TModelConectionFactory() = default;

  std::shared_ptr<iModelConection> FConnection;
  std::shared_ptr<iModelQuery> FQuery;
};
