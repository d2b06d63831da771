#pragma once
// The suites that mostly give fixed answers: progress (shown nowhere), the
// time line (plug-ins cannot move it), interacts (a redraw request) and
// OpenGL rendering (not offered, as the host descriptor says).
#include "plugins/ofx/ofx_api.h"

namespace tarn::ofx {

const OfxProgressSuiteV1* progressSuiteV1();
const OfxProgressSuiteV2* progressSuiteV2();
const OfxTimeLineSuiteV1* timeLineSuite();
const OfxInteractSuiteV1* interactSuite();
const OfxImageEffectOpenGLRenderSuiteV1* openGLRenderSuite();

// The overlay redraw request as it was, reset to false in one exchange.
bool takeOverlayRedraw();

} // namespace tarn::ofx
