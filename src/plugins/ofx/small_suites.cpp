/*
 * Supplies constant function tables that plug-ins call through, each returned by an accessor as a
 * pointer to static data that stays valid for the whole run. Most entries return a fixed status.
 * The time line reads from the effect instance behind the handle, and a redraw request raises one
 * shared flag that the host later collects with takeOverlayRedraw.
 */
#include "plugins/ofx/small_suites.h"

#include "plugins/ofx/image_effect.h"

#include <atomic>

namespace tarn::ofx {

namespace {

// Atomic because a request and its collection may come from different threads.
std::atomic<bool> gOverlayRedraw{false};

OfxStatus progressStartV1(void*, const char*) {
  return kOfxStatOK;
}
OfxStatus progressStartV2(void*, const char*, const char*) {
  return kOfxStatOK;
}
// An OK answer tells the plug-in to carry on, so work is never cancelled from here.
OfxStatus progressUpdate(void*, double) {
  return kOfxStatOK;
}
OfxStatus progressEnd(void*) {
  return kOfxStatOK;
}

const OfxProgressSuiteV1 kProgressV1 = {progressStartV1, progressUpdate, progressEnd};
const OfxProgressSuiteV2 kProgressV2 = {progressStartV2, progressUpdate, progressEnd};

OfxStatus getTime(void* instance, double* out) {
  if (!instance || !out) return kOfxStatErrBadHandle;
  *out = effectFromHandle(instance)->currentTime;
  return kOfxStatOK;
}

OfxStatus gotoTime(void*, double) {
  return kOfxStatFailed;
}

// The range starts at 0 and ends at the instance's effect duration property. Nothing is written
// unless all three pointers are set.
OfxStatus getTimeBounds(void* instance, double* first, double* last) {
  if (!instance || !first || !last) return kOfxStatErrBadHandle;
  *first = 0.0;
  *last = getDouble(effectFromHandle(instance)->properties,
                    "OfxImageEffectInstancePropEffectDuration", 0, 1000000.0);
  return kOfxStatOK;
}

const OfxTimeLineSuiteV1 kTimeLine = {getTime, gotoTime, getTimeBounds};

OfxStatus interactSwapBuffers(OfxInteractHandle) {
  return kOfxStatOK;
}

OfxStatus interactRedraw(OfxInteractHandle) {
  // Several requests before the next take merge into one redraw.
  gOverlayRedraw.exchange(true);
  return kOfxStatOK;
}

OfxStatus interactGetPropertySet(OfxInteractHandle interact, OfxPropertySetHandle* out) {
  if (!interact || !out) return kOfxStatErrBadHandle;
  // Interacts begin with their property set.
  *out = reinterpret_cast<OfxPropertySetHandle>(interact);
  return kOfxStatOK;
}

const OfxInteractSuiteV1 kInteract = {interactSwapBuffers, interactRedraw, interactGetPropertySet};

// Fails without touching the output handle, so a caller has no texture to free.
OfxStatus clipLoadTexture(OfxImageClipHandle, OfxTime, const char*, const OfxRectD*,
                          OfxPropertySetHandle*) {
  return kOfxStatFailed;
}
OfxStatus clipFreeTexture(OfxPropertySetHandle) {
  return kOfxStatFailed;
}
OfxStatus flushResources() {
  return kOfxStatOK;
}

const OfxImageEffectOpenGLRenderSuiteV1 kOpenGL = {clipLoadTexture, clipFreeTexture,
                                                   flushResources};

} // namespace

const OfxProgressSuiteV1* progressSuiteV1() {
  return &kProgressV1;
}
const OfxProgressSuiteV2* progressSuiteV2() {
  return &kProgressV2;
}
const OfxTimeLineSuiteV1* timeLineSuite() {
  return &kTimeLine;
}
const OfxInteractSuiteV1* interactSuite() {
  return &kInteract;
}
const OfxImageEffectOpenGLRenderSuiteV1* openGLRenderSuite() {
  return &kOpenGL;
}

// Reading and clearing in one step means a request that arrives in between is not lost: it shows
// up either in this result or in the next.
bool takeOverlayRedraw() {
  return gOverlayRedraw.exchange(false);
}

} // namespace tarn::ofx
