#pragma once
// Every call into plug-in code goes through callGuarded, so that a plug-in's
// failure turns its bundle off instead of ending the program.
#include <type_traits>

namespace tarn::qlx {

struct Bundle;

// Runs fn(data) under the platform's fault guard: 0 when it returned
// normally, else the fault's or exception's code (1 when that code would be
// 0).
unsigned long callGuarded(void (*fn)(void* data), void* data);

template <class F> unsigned long guarded(F&& f) {
  using Fn = std::remove_reference_t<F>;
  return callGuarded([](void* p) { (*static_cast<Fn*>(p))(); }, &f);
}

// The bundle whose code the calling thread is running, if any: a parallel
// loop that a plug-in posts is charged to it.
Bundle* callingBundle();

class BundleCall {
public:
  explicit BundleCall(Bundle* bundle);
  ~BundleCall();
  BundleCall(const BundleCall&) = delete;
  BundleCall& operator=(const BundleCall&) = delete;

private:
  Bundle* previous_;
};

} // namespace tarn::qlx
