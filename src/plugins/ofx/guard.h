#pragma once
// The crash guard: every call into a plug-in's entries runs inside a guard
// that catches faults and exceptions. A plug-in that crashes is turned off
// until the next start, the place is logged with module and offset, and the
// effect that used it gets an error message; the caller sees kOfxStatErrFatal.
#include "plugins/ofx/ofx_api.h"

#include <cstdint>
#include <string>

namespace tarn::ofx {

struct Plugin;

struct CrashRecord {
  std::uint32_t code = 0; // 0 while nothing happened
  const void* exceptionAddress = nullptr;
  std::uint64_t accessedAddress = 0; // of an access violation, else 0
  std::int32_t accessKind = -1;      // -1 none, 0 read, 1 write, 8 execute
};

// The entry's status, or kOfxStatErrFatal with the record filled when a
// fault or an exception ended the call.
OfxStatus callShielded(OfxPluginEntryPoint* entry, const char* action, const void* handle,
                       OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs,
                       CrashRecord& record);

// "module+0xOFFSET" for an address inside a loaded module, else the address.
std::string moduleOffset(const void* address);

namespace detail {

// The guarded action running on this thread, which `multiThread` slices
// run under.
struct ActionScope {
  Plugin* plugin = nullptr;
  const char* action = nullptr;
  const void* handle = nullptr;
  bool mainEntry = false; // through callEntry: the handle is an effect
};
const ActionScope* currentAction();

class ScopedAction {
public:
  explicit ScopedAction(const ActionScope* action);
  ~ScopedAction();
  ScopedAction(const ScopedAction&) = delete;
  ScopedAction& operator=(const ScopedAction&) = delete;

private:
  const ActionScope* outer_;
};

// body(context) under the guard; false with the record filled on a crash.
bool runShielded(void (*body)(void*), void* context, const void* origin, CrashRecord& record);
// Turns the action's plug-in off, logs the crash and posts its message.
void reportCrash(const ActionScope* action, const CrashRecord& record) noexcept;

} // namespace detail

} // namespace tarn::ofx
