/*
 * Holds the one registry state and looks up entries under its mutex, which is released before the
 * caller uses the returned pointer.
 */
#include "plugins/qlx/registry_state.h"

namespace tarn::qlx {

RegistryState& registry() {
  // Initialising a local static is thread-safe, so threads racing here share one state.
  static auto* state = new RegistryState;
  return *state;
}

Entry* findEffectEntry(const std::string& id) {
  RegistryState& reg = registry();
  std::lock_guard lock(reg.mutex);
  const auto found = reg.effectEntries.find(id);
  return found == reg.effectEntries.end() ? nullptr : found->second;
}

Entry* findModifierEntry(const std::string& type) {
  RegistryState& reg = registry();
  std::lock_guard lock(reg.mutex);
  const auto found = reg.modifierEntries.find(type);
  return found == reg.modifierEntries.end() ? nullptr : found->second;
}

} // namespace tarn::qlx
