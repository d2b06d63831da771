/*
 * Runs plug-in code under the platform's fault guard and remembers, per thread, whose code is
 * running; BundleCall restores the previous bundle, so nested calls unwind correctly.
 */
#include "plugins/qlx/guard.h"

#include "platform/fault_guard.h"

namespace tarn::qlx {

namespace {
thread_local Bundle* tBundle = nullptr;
} // namespace

unsigned long callGuarded(void (*fn)(void* data), void* data) {
  platform::FaultRecord record;
  if (platform::runGuarded(fn, data, record, reinterpret_cast<const void*>(fn))) return 0;
  return record.code != 0 ? record.code : 1;
}

Bundle* callingBundle() {
  return tBundle;
}

BundleCall::BundleCall(Bundle* bundle) : previous_(tBundle) {
  tBundle = bundle;
}
BundleCall::~BundleCall() {
  tBundle = previous_;
}

} // namespace tarn::qlx
