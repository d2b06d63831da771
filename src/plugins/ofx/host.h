#pragma once
// The host property set every plug-in is told about, the one `OfxHost`
// record handed to every plug-in's setHost, and `fetchSuite`, which serves
// the suites by name and version and remembers the ones it lacked.
#include "plugins/ofx/ofx_api.h"
#include "plugins/ofx/property_set.h"

#include <string>
#include <vector>

namespace tarn::ofx {

// Writes the host's properties into the process-wide set, in order.
void buildHostProperties(PropertySet& set);
// Builds the host set once per process; safe from any thread.
void ensureHost();
// The process-wide host property set (empty until ensureHost).
PropertySet& hostProperties();
// The host record: the host set and fetchSuite. Constant for the process.
OfxHost* ofxHost();

// The suite structure of that name and version, or null; no side effect.
const void* findSuite(const char* name, int version);
// findSuite that records a miss as "name vN".
const void* fetchSuite(OfxPropertySetHandle host, const char* name, int version);
// The suites asked for and missing, sorted.
std::vector<std::string> missingSuites();

// The overlays' draw suite (overlay_gl.cpp); outside an overlay's draw
// action every function answers kOfxStatFailed.
const OfxDrawSuiteV1* drawSuite();

} // namespace tarn::ofx
