#pragma once
// The crash guard: every call into a plug-in's entries runs inside a guard
// that catches faults and exceptions. A plug-in that crashes is turned off
// until the next start, the place is logged with module and offset, and the
// effect that used it gets an error message; the caller sees kOfxStatErrFatal.
#include "platform/fault_guard.h"
#include "plugins/ofx/ofx_api.h"

#include <string>

namespace tarn::ofx {

struct Plugin;

// The entry's status, or kOfxStatErrFatal with the record filled when a
// fault or an exception ended the call.
OfxStatus callShielded(OfxPluginEntryPoint* entry, const char* action, const void* handle,
                       OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs,
                       platform::FaultRecord& record);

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

// Turns the action's plug-in off, logs the crash and posts its message.
void reportCrash(const ActionScope* action, const platform::FaultRecord& record) noexcept;

} // namespace detail

} // namespace tarn::ofx
