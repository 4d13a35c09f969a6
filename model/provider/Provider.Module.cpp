/*
 * Builds provider modules from stored forms, each bound to a database connection of its own. The
 * constructor copies SQL, params and fields into the query, then DataModuleCreate takes one
 * connection from a new connection factory. ProviderModuleClass keeps one class reference per
 * server class, whose create function builds a module from the form.
 */
#include "model/provider/Provider.Module.h"

#include <iostream>
#include <map>
#include <mutex>

#include "model/Abort.h"
#include "model/connection/Connection.Factory.h"

TProviderModule::TProviderModule(const orvalis::StoredForm& form)
    : FProvider(form.ProviderName, form.Options, FDQuery) {
  FDQuery.SetSQL(form.SQL);
  FDQuery.Params() = form.Params;
  FDQuery.DeclareFields(form.Fields);
  try {
    DataModuleCreate();
  } catch (const EAbort&) {
    // Already logged by the connection manager.
  } catch (const std::exception& e) {
    // What the platform would report to its event log; the module lives on unbound.
    std::cerr << form.ServerClass << ": " << e.what() << std::endl;
  }
}

TProviderModule::~TProviderModule() {
  try {
    DataModuleDestroy();
  } catch (const std::exception& e) {
    std::cerr << "module destruction: " << e.what() << std::endl;
  }
}

void TProviderModule::DataModuleCreate() {
  std::shared_ptr<iModelConectionFactory> factory = TModelConectionFactory::New();
  FConnection = factory->Connection();
  FIndexConn = FConnection->IdConnection();
  FDQuery.SetConnection(FConnection->GetConnection(FIndexConn).get());
}

void TProviderModule::DataModuleDestroy() {
  // The query is unbound before the connection is released, so it never refers to a connection
  // already given back.
  FDQuery.SetConnection(nullptr);
  // FConnection stays empty when creation threw before Connection() returned.
  if (FConnection) FConnection->Disconnected(FIndexConn);
}

datasnap::TPersistentClass ProviderModuleClass(std::string_view server_class) {
  static std::mutex mutex;
  static std::map<std::string, datasnap::TModuleClass, std::less<>> classes;
  std::lock_guard lock(mutex);
  // The found entry is returned by address; std::map keeps element addresses stable across later
  // emplaces, so earlier references stay valid.
  if (auto it = classes.find(server_class); it != classes.end()) return &it->second;
  const orvalis::StoredForm* form = orvalis::FindStoredForm(server_class);
  if (!form) return nullptr;
  datasnap::TModuleClass cls{
      form->ServerClass, form->Unit, [form] {
        return std::unique_ptr<datasnap::TDSServerModule>(std::make_unique<TProviderModule>(*form));
      }};
  return &classes.emplace(form->ServerClass, std::move(cls)).first->second;
}
