// The common provider module: one dataset provider over one query, with its own database
// connection for the life of the client session.
#pragma once

#include <memory>
#include <string_view>

#include "model/connection/Connection.Interfaces.h"
#include "model/provider/Provider.StoredForm.h"
#include "platform/datasnap/DataSetProvider.h"
#include "platform/datasnap/ServerModule.h"
#include "platform/firebird/Query.h"

class TProviderModule : public datasnap::TDSServerModule {
 public:
  // Builds the module from its stored form, then runs the creation handler: a failed host check
  // or connection leaves the module alive with its query bound to no connection, so that every
  // request that needs the database fails with the no-connection error.
  explicit TProviderModule(const orvalis::StoredForm& form);
  // Runs the destruction handler: the module's connection is released.
  ~TProviderModule() override;

  std::vector<datasnap::TDataSetProvider*> Providers() override { return {&FProvider}; }

  datasnap::ProviderQuery FDQuery;

 private:
  void DataModuleCreate();
  void DataModuleDestroy();

  datasnap::TDataSetProvider FProvider;
  std::shared_ptr<iModelConection> FConnection;
  int FIndexConn = 0;
};

// The class reference of a module by its server class name; nullptr when its stored form is not
// built into the server.
datasnap::TPersistentClass ProviderModuleClass(std::string_view server_class);
