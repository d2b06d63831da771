/*
 * Tells plug-ins what the host can do, through one property set, and hands them its function
 * tables by name and version. `ensureHost` fills the set behind `hostProperties`, while `ofxHost`
 * pairs that set's handle with `fetchSuite` but does not fill it, so `ensureHost` has to run
 * before a plug-in reads the set. A lookup goes from `fetchSuite` to the fixed table in
 * `findSuite`; a miss lands in a mutex-guarded register that `missingSuites` copies out.
 */
#include "plugins/ofx/host.h"

#include "plugins/ofx/image_effect.h"
#include "plugins/ofx/messages.h"
#include "plugins/ofx/params.h"
#include "plugins/ofx/small_suites.h"
#include "plugins/ofx/threads.h"

#include <cstring>
#include <mutex>
#include <set>

namespace tarn::ofx {

namespace {

// Turns each literal into a std::string, so the property holds text and not a bare pointer. No
// entry may be null.
PropertyValues texts(std::initializer_list<const char*> values) {
  PropertyValues out;
  for (const char* v : values)
    out.emplace_back(std::string(v));
  return out;
}

// The mutex guards `names`. Being a set, it keeps one entry however often a suite is asked for,
// and keeps the entries sorted.
struct MissingSuites {
  std::mutex mutex;
  std::set<std::string> names;
};

MissingSuites& missingSuiteRegister() {
  static MissingSuites r;
  return r;
}

} // namespace

// The order within a list is the index a plug-in reads: {1, 4} puts the major version 1 at index 0
// and the minor version 4 at index 1.
void buildHostProperties(PropertySet& set) {
  setValues(set, "OfxPropType", texts({"OfxTypeImageEffectHost"}));
  setValues(set, "OfxPropName", texts({"com.tarnorrery.TarnOrrery"}));
  setValues(set, "OfxPropLabel", texts({"Tarn Orrery"}));
  setValues(set, "OfxPropAPIVersion", {1, 4});
  setValues(set, "OfxPropVersion", {1, 0, 0});
  setValues(set, "OfxPropVersionLabel", texts({"1.0"}));
  setValues(set, "OfxImageEffectHostPropIsBackground", {0});
  setValues(set, "OfxImageEffectPropSupportsOverlays", {1});
  setValues(set, "OfxImageEffectPropSupportsMultiResolution", {1});
  setValues(set, "OfxImageEffectPropSupportsTiles", {0});
  setValues(set, "OfxImageEffectPropTemporalClipAccess", {1});
  setValues(set, "OfxImageEffectPropSupportedComponents", texts({"OfxImageComponentRGBA"}));
  setValues(set, "OfxImageEffectPropSupportedContexts",
            texts({"OfxImageEffectContextFilter", "OfxImageEffectContextGeneral",
                   "OfxImageEffectContextGenerator"}));
  setValues(set, "OfxImageEffectPropSupportedPixelDepths", texts({"OfxBitDepthFloat"}));
  setValues(set, "OfxImageEffectPropMultipleClipDepths", {0});
  setValues(set, "OfxImageEffectPropSupportsMultipleClipPARs", {0});
  setValues(set, "OfxImageEffectPropSetableFrameRate", {0});
  setValues(set, "OfxImageEffectPropSetableFielding", {0});
  setValues(set, "OfxImageEffectInstancePropSequentialRender", {0});
  setValues(set, "OfxImageEffectPropRenderQualityDraft", {0});
  setValues(set, "OfxImageEffectHostPropNativeOrigin",
            texts({"kOfxImageEffectHostPropNativeOriginBottomLeft"}));
  setValues(set, "OfxParamHostPropSupportsCustomInteract", {0});
  setValues(set, "OfxParamHostPropSupportsStringAnimation", {0});
  setValues(set, "OfxParamHostPropSupportsChoiceAnimation", {0});
  setValues(set, "OfxParamHostPropSupportsBooleanAnimation", {0});
  setValues(set, "OfxParamHostPropSupportsCustomAnimation", {0});
  setValues(set, "OfxParamHostPropSupportsStrChoice", {1});
  setValues(set, "OfxParamHostPropSupportsStrChoiceAnimation", {0});
  setValues(set, "OfxParamHostPropSupportsParametricAnimation", {0});
  // The cast makes this a pointer value; the plug-in reads it with the pointer getter and gets
  // null.
  setValues(set, "OfxPropHostOSHandle", {static_cast<void*>(nullptr)});
  // -1 is the interface's way to say there is no limit.
  setValues(set, "OfxParamHostPropMaxParameters", {-1});
  setValues(set, "OfxParamHostPropMaxPages", {0});
  setValues(set, "OfxParamHostPropPageRowColumnCount", {0, 0});
  // The GPU switches are the strings "true" and "false", unlike the integer flags above, so they
  // must be set as text.
  setValues(set, "OfxImageEffectPropOpenGLRenderSupported", texts({"false"}));
  setValues(set, "OfxImageEffectPropCudaRenderSupported", texts({"true"}));
  setValues(set, "OfxImageEffectPropCudaStreamSupported", texts({"true"}));
  setValues(set, "OfxImageEffectPropOpenCLRenderSupported", texts({"true"}));
  setValues(set, "OfxImageEffectPropOpenCLSupported", texts({"true"}));
  setValues(set, "OfxImageEffectPropMetalRenderSupported", texts({"false"}));
}

PropertySet& hostProperties() {
  static PropertySet set;
  return set;
}

// Concurrent callers wait until the first one has filled the set. If filling throws, the flag
// stays unset and the next call tries again.
void ensureHost() {
  static std::once_flag once;
  std::call_once(once, [] { buildHostProperties(hostProperties()); });
}

OfxHost* ofxHost() {
  static OfxHost host = {handleOf(hostProperties()), fetchSuite};
  return &host;
}

// Name and version must both match exactly: "OfxMessageSuite" 2 is found, version 3 gives null,
// and no nearby version is offered instead.
const void* findSuite(const char* name, int version) {
  if (!name) return nullptr;
  struct Entry {
    const char* name;
    int version;
    const void* suite;
  };
  // Built on the first call and kept, so the table pointers stay the same for the process. A suite
  // that serves two versions with one table needs a row for each.
  static const Entry kSuites[] = {
      {"OfxPropertySuite", 1, propertySuite()},
      {"OfxParameterSuite", 1, parameterSuite()},
      {"OfxImageEffectSuite", 1, imageEffectSuite()},
      {"OfxMemorySuite", 1, memorySuite()},
      {"OfxMultiThreadSuite", 1, multiThreadSuite()},
      {"OfxMessageSuite", 1, messageSuite()},
      {"OfxMessageSuite", 2, messageSuite()},
      {"OfxProgressSuite", 1, progressSuiteV1()},
      {"OfxProgressSuite", 2, progressSuiteV2()},
      {"OfxTimeLineSuite", 1, timeLineSuite()},
      {"OfxParametricParameterSuite", 1, parametricSuite()},
      {"OfxImageEffectOpenGLRenderSuite", 1, openGLRenderSuite()},
      {"OfxInteractSuite", 1, interactSuite()},
      {"OfxDrawSuite", 1, drawSuite()},
  };
  for (const Entry& e : kSuites)
    if (e.version == version && std::strcmp(e.name, name) == 0) return e.suite;
  return nullptr;
}

// The host handle is ignored. A null name is answered with null and leaves no record.
const void* fetchSuite(OfxPropertySetHandle, const char* name, int version) {
  if (!name) return nullptr;
  if (const void* suite = findSuite(name, version)) return suite;
  // The caller is plug-in code behind a C function pointer, so an exception from the lock or an
  // allocation must not leave here.
  try {
    MissingSuites& r = missingSuiteRegister();
    std::lock_guard lock(r.mutex);
    // Version 2 of a suite named "A" is stored as "A v2". The sort is by text, so "A v10" comes
    // before "A v2".
    r.names.insert(std::string(name) + " v" + std::to_string(version));
  } catch (...) {
    // A register that cannot grow loses the entry; the answer is null alike.
  }
  return nullptr;
}

std::vector<std::string> missingSuites() {
  MissingSuites& r = missingSuiteRegister();
  std::lock_guard lock(r.mutex);
  // The copy is complete before the lock is released, so later misses cannot change what the
  // caller holds.
  return {r.names.begin(), r.names.end()};
}

} // namespace tarn::ofx
