/*
 * Calls plug-in entry points so that a crash inside one turns off that plug-in instead of ending
 * the host. Plugin::guarded notes the running action for the thread, makes the call through
 * callShielded and, if a fault was recorded, lets reportCrash set turnedOff and tell the user.
 * From then on guarded refuses every call to that plug-in. callEntry is the way in for the
 * plug-in's main entry, guardedCall for its other entries, such as an overlay's.
 */
#include "plugins/ofx/guard.h"

#include "platform/fault_guard.h"
#include "plugins/ofx/binaries.h"
#include "plugins/ofx/messages.h"
#include "plugins/ofx/property_set.h"

#include <cstdio>

#include <dlfcn.h>

namespace tarn::ofx {

namespace {

// One per thread, so plug-ins running on different threads do not see each other's action. It
// points at a scope on the stack of guarded and is valid only during that call.
thread_local const detail::ActionScope* tAction = nullptr;

// runGuarded passes its body a single pointer, so the arguments and the returned status travel
// together in this record.
struct EntryCall {
  OfxPluginEntryPoint* entry;
  const char* action;
  const void* handle;
  OfxPropertySetHandle in, out;
  OfxStatus status;
};

void callEntryBody(void* context) {
  auto* call = static_cast<EntryCall*>(context);
  call->status = call->entry(call->action, call->handle, call->in, call->out);
}

} // namespace

namespace detail {

const ActionScope* currentAction() {
  return tAction;
}

// Remembers the action that was current, so calls may nest: when an inner action ends, the outer
// one is current again.
ScopedAction::ScopedAction(const ActionScope* action) : outer_(tAction) {
  tAction = action;
}

ScopedAction::~ScopedAction() {
  tAction = outer_;
}

// Marked noexcept and wrapped in a catch-all, because it runs right after a fault and a failed
// report must not bring the host down.
void reportCrash(const ActionScope* scope, const platform::FaultRecord& record) noexcept {
  try {
    Plugin* plugin = scope ? scope->plugin : nullptr;
    // Done before anything that allocates, so the plug-in is off even if building the message
    // fails.
    if (plugin) plugin->turnedOff.exchange(true);
    const char* action = scope && scope->action ? scope->action : "?";
    HostMessage message;
    // Only a main-entry call on a described plug-in is taken to carry an effect handle. Handles of
    // other entries may be of another kind, and reading an owner through them would touch the
    // wrong object.
    if (plugin && scope->mainEntry && scope->handle && scope->action && plugin->described())
      message.owner = effectFromHandle(scope->handle)->owner;
    message.plugin = plugin ? plugin->label() : std::string();
    message.kind = "Error";
    char text[160];
    std::snprintf(text, sizeof text,
                  "crashed (%s, code 0x%08lX) and is turned off until the next start", action,
                  static_cast<unsigned long>(record.code));
    message.text = text;

    std::fprintf(stderr, "[OFX] %s %s\n", message.plugin.c_str(), message.text.c_str());
    std::fprintf(stderr, "[OFX] at %s", moduleOffset(record.address).c_str());
    // A negative kind means no access is known, and the line then ends after the module offset.
    if (record.accessKind >= 0)
      std::fprintf(stderr, ", %s 0x%llX",
                   record.accessKind == 1   ? "writing"
                   : record.accessKind == 8 ? "executing"
                                            : "reading",
                   static_cast<unsigned long long>(record.accessed));
    std::fprintf(stderr, "\n");
    const std::vector<std::string> missing = missingProperties();
    if (!missing.empty()) {
      std::string list;
      for (const std::string& name : missing)
        list += " " + name;
      std::fprintf(stderr,
                   "[OFX] properties asked for that this host lacks (all plug-ins so far):%s\n",
                   list.c_str());
    }
    postHostMessage(message);
  } catch (...) {
    // Out of memory while reporting: the plug-in is off all the same.
  }
}

} // namespace detail

OfxStatus callShielded(OfxPluginEntryPoint* entry, const char* action, const void* handle,
                       OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs,
                       platform::FaultRecord& record) {
  EntryCall call{entry, action, handle, inArgs, outArgs, kOfxStatOK};
  // After a fault, call.status still holds its initial OK, because the entry never returned; the
  // fatal status must be given here instead.
  if (!platform::runGuarded(callEntryBody, &call, record, reinterpret_cast<const void*>(entry)))
    return kOfxStatErrFatal;
  return call.status;
}

// Gives a place that stays the same between runs although libraries load at changing addresses:
// 0x7f0000001234 in /usr/lib/a.so loaded at 0x7f0000000000 reads a.so+0x1234. An address in no
// known module is printed as it is.
std::string moduleOffset(const void* address) {
  char text[320];
  Dl_info info{};
  if (address && ::dladdr(address, &info) && info.dli_fname && info.dli_fbase) {
    std::string name = info.dli_fname;
    const std::size_t cut = name.find_last_of("\\/");
    if (cut != std::string::npos) name = name.substr(cut + 1);
    std::snprintf(text, sizeof text, "+0x%llX",
                  static_cast<unsigned long long>(static_cast<const char*>(address) -
                                                  static_cast<const char*>(info.dli_fbase)));
    return name + text;
  }
  std::snprintf(text, sizeof text, "%p", address);
  return text;
}

OfxStatus Plugin::callEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                            OfxPropertySetHandle outArgs) {
  // A missing record gives a null entry, which guarded answers with kOfxStatFailed.
  return guarded(record ? record->mainEntry : nullptr, action, handle, inArgs, outArgs, true);
}

OfxStatus Plugin::guardedCall(OfxPluginEntryPoint* entry, const char* action, const void* handle,
                              OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
  return guarded(entry, action, handle, inArgs, outArgs, false);
}

OfxStatus Plugin::guarded(OfxPluginEntryPoint* entry, const char* action, const void* handle,
                          OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs,
                          bool mainEntry) {
  if (turnedOff.load() || !entry) return kOfxStatFailed;
  const detail::ActionScope scope{this, action, handle, mainEntry};
  // Declared after the scope, so it is destroyed first and the thread's pointer never outlives
  // what it points to.
  const detail::ScopedAction current(&scope);
  platform::FaultRecord crash;
  const OfxStatus status = callShielded(entry, action, handle, inArgs, outArgs, crash);
  // The fault code decides, not the status: a plug-in that itself returns kOfxStatErrFatal has not
  // crashed and stays on.
  if (crash.code == 0) return status;
  detail::reportCrash(&scope, crash);
  return kOfxStatErrFatal;
}

// Falls back to the identifier, then to an empty string, since a crash can come before the plug-in
// has been described.
std::string Plugin::label() const {
  if (contextDescriptor) return getText(contextDescriptor->properties, "OfxPropLabel", 0);
  if (record && record->pluginIdentifier) return record->pluginIdentifier;
  return {};
}

} // namespace tarn::ofx
