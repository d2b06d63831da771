#include "plugins/qlx/guard.h"

namespace tarn::qlx {

namespace {
thread_local Bundle* tBundle = nullptr;
} // namespace

unsigned long callGuarded(void (*fn)(void* data), void* data) {
  try {
    fn(data);
    return 0;
  } catch (...) {
    return 1;
  }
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
