/*
 * Holds one process-wide atomic switch, off at start, which threads can read or set without a
 * lock.
 */
#include "app/state/extension_manifest.h"

#include <atomic>

namespace tarn::app {
namespace {

std::atomic<bool> gDeveloperMode{false};

} // namespace

bool extensionDeveloperMode() {
  return gDeveloperMode.load();
}

void setExtensionDeveloperMode(bool on) {
  gDeveloperMode.store(on);
}

} // namespace tarn::app
