/*
 * Defines each provider getter, which resolves its module class on first call and caches it, and
 * the process-wide factory made at static initialisation.
 */
#include "model/provider/Provider.Factory.h"

#include "model/provider/Provider.Module.h"

std::shared_ptr<iProviderFactory> TProviderFactory::New() {
  return std::make_shared<TProviderFactory>();
}

// Each getter asks ProviderModuleClass for its server class; a nullptr result is not cached, so a
// form missing from the server is looked up again on every call.
#define ORVALIS_DEFINE_GETTER(getter, server_class, ...)                       \
  datasnap::TPersistentClass TProviderFactory::getter() {                      \
    if (!F##getter.load()) F##getter.store(ProviderModuleClass(server_class)); \
    return F##getter.load();                                                   \
  }
ORVALIS_PROVIDER_GETTERS(ORVALIS_DEFINE_GETTER)
#undef ORVALIS_DEFINE_GETTER

namespace {

// The unit's initialisation and finalisation: the first one creates the instance, the last
// one releases it.
int g_init_counter = 0;
std::shared_ptr<iProviderFactory> g_instance;

struct UnitInitialization {
  UnitInitialization() {
    // The counter goes from 0 to -1 here and back to 0 in the destructor, so the instance lives
    // between the two.
    if (g_init_counter-- == 0) g_instance = TProviderFactory::New();
  }
  ~UnitInitialization() {
    if (++g_init_counter == 0) g_instance.reset();
  }
} g_unit_initialization;

}  // namespace

std::shared_ptr<iProviderFactory> ProviderFactory() { return g_instance; }
