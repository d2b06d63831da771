/*
 * Opens a wrapping layer's libraries, looks up its functions and fills the slots its stubs jump
 * through. A group does this once, under its once flag, and keeps the outcome; loadOrEnd turns a
 * failed outcome into the end of the process.
 */
#include "core/base/on_demand.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tarn::core {

bool bindOnDemand(const char* const* libraries, std::size_t libraryCount,
                  const OnDemandFunction* functions, std::size_t functionCount,
                  std::string* error) {
  const auto fail = [error](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  std::vector<void*> handles(libraryCount);
  for (std::size_t i = 0; i < libraryCount; ++i) {
    handles[i] = dlopen(libraries[i], RTLD_NOW | RTLD_LOCAL);
    if (!handles[i]) {
      const char* why = dlerror();
      return fail(std::string("couldn't load ") + libraries[i] + ": " + (why ? why : "unknown"));
    }
  }
  // Looked up first, then published: a stub sees its slot either empty (and
  // waits for the binding) or holding a whole function.
  std::vector<void*> found(functionCount);
  for (std::size_t f = 0; f < functionCount; ++f) {
    // Counts down from libraryCount and stops at the first hit, so with two libraries index 1 is
    // asked before index 0.
    for (std::size_t i = libraryCount; i-- > 0 && !found[f];)
      found[f] = dlsym(handles[i], functions[f].name);
    if (!found[f])
      return fail(std::string("couldn't find ") + functions[f].name + " in " +
                  (libraryCount ? libraries[libraryCount - 1] : "no library"));
  }
  for (std::size_t f = 0; f < functionCount; ++f)
    __atomic_store_n(functions[f].slot, found[f], __ATOMIC_RELEASE);
  return true;
}

void endForUnboundLibrary(const std::string& error) {
  std::fprintf(stderr, "%s\n", error.c_str());
  std::fflush(stderr);
  std::abort();
}

bool OnDemandGroup::load(std::string* error) {
  std::call_once(once_, [this] {
    ok_ = bindOnDemand(libraries_, libraryCount_, functions_, functionCount_, &error_);
  });
  // call_once makes later callers wait for the first, so ok_ and error_ are settled here and need
  // no lock. A failure is kept too: the libraries are not tried again.
  if (!ok_ && error) *error = error_;
  return ok_;
}

void OnDemandGroup::loadOrEnd(const char* who) {
  std::string error;
  if (!load(&error)) endForUnboundLibrary(std::string(who) + ": " + error);
}

} // namespace tarn::core
