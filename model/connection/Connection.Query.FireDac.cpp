#include "model/connection/Connection.Query.FireDac.h"

#include <cctype>
#include <stdexcept>
#include <string_view>

#include "model/connection/Connection.FireDac.h"
#include "platform/firebird/Connection.h"
#include "platform/firebird/Error.h"
#include "platform/datasnap/FieldSettings.h"

namespace {}  // namespace

TModelQueryFireDac::TModelQueryFireDac() {
  FQuery = std::make_unique<datasnap::ProviderQuery>();
  FDataSet = FQuery.get();
  FConnection = TModelConnectionFireDac::New();
  FIndexConn = FConnection->IdConnection();
  FQuery->SetConnection(FConnection->GetConnection(FIndexConn).get());
}

std::shared_ptr<iModelQuery> TModelQueryFireDac::New() {
  return std::shared_ptr<TModelQueryFireDac>(new TModelQueryFireDac());
}

TModelQueryFireDac::~TModelQueryFireDac() {
  // Closing a connection closes its datasets first: let go of the cursor and the statement
  // before the attachment goes.
  FQuery->SetConnection(nullptr);
  if (FConnection) {
    try {
      FConnection->Disconnected(FIndexConn);
    } catch (...) {
      // FIndexConn always names a slot of the manager; nothing can be done here anyway.
    }
  }
  FQuery.reset();
  FParamsList.reset();
}

void TModelQueryFireDac::Prepare(const std::string& aSql) {
  FQuery->Close();
  FQuery->SetText(aSql);
  if (!FParamsList) return;
  for (const auto& [name, value] : *FParamsList) {
    fb::Param* param = FQuery->FindParam(name);
    if (!param) throw fb::Error("Parameter '" + name + "' not found");
    param->value = value;
  }
}

std::shared_ptr<iModelQuery> TModelQueryFireDac::OpenSql(const std::string& aSql) {
  Prepare(aSql);
  FQuery->Open();
  if (FParamsList) FParamsList->clear();
  return shared_from_this();
}

std::shared_ptr<iModelQuery> TModelQueryFireDac::ExecuteSql(const std::string& aSql) {
  Prepare(aSql);
  FQuery->ExecSQL();
  if (FParamsList) FParamsList->clear();
  return shared_from_this();
}

std::shared_ptr<iModelQuery> TModelQueryFireDac::OpenTable(const std::string& aTable) {
  FQuery->SetText("select * from " + aTable);
  FQuery->Open();
  return shared_from_this();
}

datasnap::ProviderQuery* TModelQueryFireDac::DataSet() { return FDataSet; }

std::shared_ptr<iModelQuery> TModelQueryFireDac::Params(const std::string& aParam,
                                                        const std::string& aValue) {
  if (!FParamsList) FParamsList = std::make_unique<std::map<std::string, std::string>>();
  if (!FParamsList->emplace(aParam, aValue).second)
    throw std::invalid_argument("Duplicates not allowed");
  return shared_from_this();
}

std::shared_ptr<iModelQuery> TModelQueryFireDac::SetConfigCodigo() {
  // A declared field's settings last; those of a field taken from the result last until the
  // query takes its fields again.
  datasnap::FieldSettings* field = FQuery->FindSettings("CODIGO");
  if (!field) throw fb::Error("Field 'CODIGO' not found");
  field->auto_inc = true;
  field->read_only = true;
  field->flags = datasnap::pfInWhere | datasnap::pfInKey | datasnap::pfHidden;
  field->required = false;
  return shared_from_this();
}
