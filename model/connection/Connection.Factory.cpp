#include "model/connection/Connection.Factory.h"

#include "model/connection/Connection.FireDac.h"
#include "model/connection/Connection.Query.FireDac.h"

std::shared_ptr<iModelConectionFactory> TModelConectionFactory::New() {
  return std::shared_ptr<TModelConectionFactory>(new TModelConectionFactory());
}

std::shared_ptr<iModelConection> TModelConectionFactory::Connection() {
  if (!FConnection) FConnection = TModelConnectionFireDac::New();
  return FConnection;
}

std::shared_ptr<iModelQuery> TModelConectionFactory::Query() {
  // The helper brings its own manager: it does not share this factory's.
  if (!FQuery) FQuery = TModelQueryFireDac::New();
  return FQuery;
}
