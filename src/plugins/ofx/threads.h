#pragma once
// Memory and threads for plug-ins: blocks straight from the heap, and
// `multiThread`, which starts one system thread per slice for each call and
// joins them before it returns. Each slice runs under the guard of the
// action that asked for it, so a fault there turns that plug-in off instead
// of ending the program.
#include "plugins/ofx/ofx_api.h"

namespace tarn::ofx {

// "OfxMemorySuite" and "OfxMultiThreadSuite", version 1.
const OfxMemorySuiteV1* memorySuite();
const OfxMultiThreadSuiteV1* multiThreadSuite();

} // namespace tarn::ofx
