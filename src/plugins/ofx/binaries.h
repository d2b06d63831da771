#pragma once
// OpenFX binaries: finding the installed bundles, loading each binary once
// per process, and the records of its plug-ins that describing, the crash
// guard and rendering share.
//
// Names the effect code knows them by: `call` is Plugin::callEntry, and
// `callEntry(entry, ...)` is Plugin::guardedCall.
#include "plugins/ofx/image_effect.h"
#include "plugins/ofx/ofx_api.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::ofx {

// The machine's common folder, searched after OFX_PLUGIN_PATH.
inline constexpr const char* kCommonPluginFolder = "/usr/OFX/Plugins";

struct Plugin {
  OfxPlugin* record = nullptr; // as OfxGetPlugin returned it; may be null
  bool loaded = false;         // OfxActionLoad succeeded; never sent twice
  std::unique_ptr<ImageEffect> descriptor;
  std::unique_ptr<ImageEffect> contextDescriptor; // set once described
  std::string context;                            // the chosen context's full name
  // Held by every caller around describing and every action it sends.
  std::mutex mutex;
  std::atomic<bool> turnedOff{false}; // set by the crash guard, for the run

  bool described() const { return contextDescriptor != nullptr; }

  // An action to the plug-in's main entry, under the crash guard.
  OfxStatus callEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                      OfxPropertySetHandle outArgs);
  // An action to another entry of this plug-in (an overlay interact's),
  // under the crash guard; a crash there turns the whole plug-in off.
  OfxStatus guardedCall(OfxPluginEntryPoint* entry, const char* action, const void* handle,
                        OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);
  // The label its messages carry: the in-context descriptor's label once
  // described, else the plug-in's identifier.
  std::string label() const;

private:
  OfxStatus guarded(OfxPluginEntryPoint* entry, const char* action, const void* handle,
                    OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs, bool mainEntry);
};

struct Binary {
  void* module = nullptr; // null when loading failed
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::string error; // empty when loaded with both exports
};

// The binaries of the bundles in OFX_PLUGIN_PATH's folders and the common
// folder, four levels deep; sorted, each once. Binaries that another
// account could replace are skipped with a log line saying why.
std::vector<std::string> installedBinaries();
// OFX_PLUGIN_PATH's folders: split at ":" (this platform's separator) and at
// ";", empty pieces skipped.
std::vector<std::string> searchPathFolders(std::string_view text);
// The same search over the given folders; the first `named` ones are the
// user's, logged once when they do not exist.
std::vector<std::string> searchBinaries(const std::vector<std::string>& folders,
                                        std::size_t named = 0);
// Why another account could replace the file: it, or a folder above where
// it really lies (links followed), is owned by an account other than this
// one or the system's, or writable by others (a sticky folder excepted);
// empty when it is safe to load.
std::string unsafeReason(const std::string& path);
// The binary of a bundle (the first ".ofx" in "Contents/Linux-x86-64"), or
// the path itself for a ".ofx" file; empty when there is none.
std::string bundleBinary(const std::string& path);
// The registry's binary for the path, loaded on first use; a failed load
// carries its error and is not tried again. The file is checked as opened,
// as unsafeReason does, and refused when another account could replace it.
Binary& loadBinary(const std::string& path);

} // namespace tarn::ofx
