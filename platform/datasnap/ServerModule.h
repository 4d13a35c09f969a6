// Server modules and the class references through which a server publishes them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/datasnap/DataSetProvider.h"

namespace datasnap {

// One instance per client session and server class ("Session" life cycle).
class TDSServerModule {
 public:
  virtual ~TDSServerModule() = default;
  virtual std::vector<TDataSetProvider*> Providers() = 0;
};

// What a class reference is here: the class's name and unit, and how to make an instance.
struct TModuleClass {
  std::string ClassName;
  std::string UnitName;
  std::function<std::unique_ptr<TDSServerModule>()> Create;
};
using TPersistentClass = const TModuleClass*;

// A server-class entry of a server: asked for its class when the server starts.
struct TDSServerClass {
  std::string Name;                              // the entry's own name; never reaches a client
  std::function<TPersistentClass()> OnGetClass;  // may return nullptr: the entry stays out
};

}  // namespace datasnap
