// iProviderFactory: the module class of each published server class.
#pragma once

#include <memory>

#include "model/provider/Provider.Registry.h"
#include "platform/datasnap/ServerModule.h"

// Each getter returns its module class; the same class on every call. A module class whose
// stored form is not built into the server comes back empty. Getters may run on any thread.
class iProviderFactory {
 public:
  virtual ~iProviderFactory() = default;
#define ORVALIS_DECLARE_GETTER(getter, ...) virtual datasnap::TPersistentClass getter() = 0;
  ORVALIS_PROVIDER_GETTERS(ORVALIS_DECLARE_GETTER)
#undef ORVALIS_DECLARE_GETTER
};
