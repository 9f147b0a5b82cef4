#include "app/pappl_l10n.h"

#include "app/pappl_binding.h"
#include "app/pappl_private.h"
#include "app/resources/resources.h"

namespace vk208::app {

void addAppStrings(pappl_system_t* system) {
  for (const StringsFile& strings : stringsFiles()) {
    papplSystemAddStringsData(system, strings.path.data(), strings.language.data(), strings.text.data());
  }
}

}  // namespace vk208::app

// PAPPL 1.3.1 fault: its built-in catalogues are loaded inside
// papplSystemCreate, before the app can add its own, and a key keeps the
// first value loaded for it, so the app's words could never win over
// PAPPL's (wrong ones included). Called once, by papplSystemCreate: the
// app's strings go in first, PAPPL's then fill only what the app leaves out.
extern "C" void _papplLocLoadAll(pappl_system_t* system) {
  vk208::app::addAppStrings(system);
  vk208::app::next<void (*)(pappl_system_t*)>("_papplLocLoadAll")(system);
}
