// TProviderFactory and the process-wide provider factory instance.
#pragma once

#include <atomic>
#include <memory>

#include "model/provider/Provider.Interfaces.h"

class TProviderFactory : public iProviderFactory {
 public:
  static std::shared_ptr<iProviderFactory> New();

#define ORVALIS_DECLARE_GETTER(getter, ...) datasnap::TPersistentClass getter() override;
  ORVALIS_PROVIDER_GETTERS(ORVALIS_DECLARE_GETTER)
#undef ORVALIS_DECLARE_GETTER

 private:
  // Empty until the getter first runs; a racing second store writes the same class.
#define ORVALIS_DECLARE_FIELD(getter, ...) \
  std::atomic<datasnap::TPersistentClass> F##getter{nullptr};
  ORVALIS_PROVIDER_GETTERS(ORVALIS_DECLARE_FIELD)
#undef ORVALIS_DECLARE_FIELD
};

// The instance created when the process starts and released when it ends.
std::shared_ptr<iProviderFactory> ProviderFactory();
