// The tests' own OpenFX binary, built against the host's declarations alone.
// Its plug-ins, by index:
//   0 a filter with a parameter of every type, copying Source to Output;
//   1 a filter that faults or throws in the action it is told to;
//   2 a plug-in of another API;
//   3 a plug-in offering only the transition context;
//   4 a filter slow to describe (TARN_TEST_OFX_SLOW_MS, 5000 ms by default);
//   5 a filter with an overlay interact, which faults when told to, keeps
//     what each action told it and, as told, offers a second entry, answers
//     its creation, draws a figure or tries the draw suite's checks;
//   6 a filter that asks for a suite no host has;
//   7 a plug-in without a label offering Generator then General, whose load
//     answers "reply default", with groups, choices and a menu that grows
//     when an instance is made;
//   8 a temporal filter that fills where Source is opaque with its "colour"
//     (green), keeps what it saw of its images and, as told, asks for other
//     frames, fetches one, answers the region of definition, fails or
//     leaves its output unwritten. Its overlay draws a handle at its "spot"
//     and drags it with the pen.
// TARN_TEST_OFX_COUNT, when set, is the number of plug-ins the binary
// reports; TARN_TEST_OFX_SETHOST_FAULT makes setHost read through a null
// pointer, outside any guard.
// Plug-in 1 also answers the region of definition set by
// TestPluginRegion (none: the host's default), answers creation with
// TestPluginCreateStatus's status, and keeps what the host pre-filled.
// TestPluginFault(action, kind) tells plug-ins 1 and 5 what to do in that
// action: 0 nothing, 1 read through a null pointer, 2 throw, 3 read through
// a null pointer in every multithread slice, 4 write through a null pointer.
#include "plugins/ofx/ofx_api.h"
#include "probes.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <thread>

// Acts as a small set of image-effect plug-ins whose behaviour the tests steer and inspect through
// extra exports. The host reads the table through the two standard exports, calls setHost, then
// sends actions to each plug-in's main entry; load must come first, because it fetches the suites
// into the shared globals that later actions call through. Most entries handle their special
// actions and hand the rest to filterEntry. Tests write settings into globals or probe records,
// let the host run an action, then read the same records back. That state belongs to the binary,
// not to an instance, so it carries over between tests.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Set by setHost and shared by all the plug-ins in the table, like the suite pointers below, which
// load fills.
OfxHost* gHost = nullptr;
const OfxPropertySuiteV1* gProps = nullptr;
const OfxParameterSuiteV1* gParams = nullptr;
const OfxParametricParameterSuiteV1* gCurves = nullptr;
const OfxImageEffectSuiteV1* gEffects = nullptr;
const OfxMultiThreadSuiteV1* gThreads = nullptr;
const OfxMessageSuiteV2* gMessages = nullptr;
const OfxDrawSuiteV1* gDraw = nullptr; // optional: overlays draw through it

// The action name and kind that faultIfAsked compares against; kind 0 switches faults off whatever
// the name is.
std::string gFaultAction;
int gFaultKind = 0;

// Both the pointer and what it points to are volatile, so the compiler must load the pointer and
// carry out the access. With a plain null constant it could drop or rewrite the deliberate fault.
volatile int* volatile gNull = nullptr;

// The answer regionOfDefinition gives, and what the host had put in the property beforehand.
// Plug-ins 1 and 8 share these three, so a region set for one also applies to the other.
bool gAnswerRegion = false;
double gRegion[4] = {};
double gPrefilledRegion[4] = {};
OfxStatus gCreateStatus = kOfxStatOK;
int gLiveInstances = 0; // created minus destroyed, plug-in 1

void setHost(OfxHost* host) {
  if (std::getenv("TARN_TEST_OFX_SETHOST_FAULT")) (void)*gNull;
  gHost = host;
}

// Fetches the suites through the host stored by setHost and fails at once when there is none. Each
// plug-in that loads fetches them again into the same globals.
OfxStatus load() {
  if (!gHost) return kOfxStatErrMissingHostFeature;
  gProps =
      static_cast<const OfxPropertySuiteV1*>(gHost->fetchSuite(gHost->host, "OfxPropertySuite", 1));
  gParams = static_cast<const OfxParameterSuiteV1*>(
      gHost->fetchSuite(gHost->host, "OfxParameterSuite", 1));
  gCurves = static_cast<const OfxParametricParameterSuiteV1*>(
      gHost->fetchSuite(gHost->host, "OfxParametricParameterSuite", 1));
  gEffects = static_cast<const OfxImageEffectSuiteV1*>(
      gHost->fetchSuite(gHost->host, "OfxImageEffectSuite", 1));
  gThreads = static_cast<const OfxMultiThreadSuiteV1*>(
      gHost->fetchSuite(gHost->host, "OfxMultiThreadSuite", 1));
  gMessages =
      static_cast<const OfxMessageSuiteV2*>(gHost->fetchSuite(gHost->host, "OfxMessageSuite", 2));
  gDraw = static_cast<const OfxDrawSuiteV1*>(gHost->fetchSuite(gHost->host, "OfxDrawSuite", 1));
  // gDraw is left out of the test on purpose: a host without the draw suite still loads the
  // plug-ins, and overlay code must check gDraw before drawing.
  return gProps && gParams && gCurves && gEffects && gThreads && gMessages
             ? kOfxStatOK
             : kOfxStatErrMissingHostFeature;
}

// Slice function for fault kind 3. It ignores its slice index and count, so whichever slice runs
// first faults, possibly on a thread of the host's.
void readNullSlice(unsigned, unsigned, void*) {
  (void)*gNull;
}

// Compares the action with the one set by TestPluginFault and misbehaves on a match. Kinds 1 and 4
// do not come back on a platform that traps null access, and kind 2 leaves by exception. Callers
// return early on a status other than OK, and carry on with the action otherwise.
OfxStatus faultIfAsked(const char* action) {
  if (gFaultKind == 0 || gFaultAction != action) return kOfxStatOK;
  switch (gFaultKind) {
  case 1:
    return *gNull;
  case 2:
    throw std::runtime_error("the test plug-in throws");
  case 3:
    // Asks for four slices and passes on the host's own status, so a host that contains the fault
    // in its threads decides what the action answers.
    return gThreads->multiThread(readNullSlice, 4, nullptr);
  case 4:
    *gNull = 1;
    return kOfxStatOK;
  }
  return kOfxStatOK;
}

// The handle arrives as a const void pointer in the main entry, so the cast restores the effect
// handle type. Needs gEffects, hence a successful load first.
OfxPropertySetHandle effectProps(const void* handle) {
  OfxPropertySetHandle props = nullptr;
  gEffects->getPropertySet((OfxImageEffectHandle)handle, &props);
  return props;
}

// Writes index 0 alone, so the plug-in offers a single context; menusEntry uses setText instead to
// offer two.
void describeAs(const void* handle, const char* label, const char* context) {
  OfxPropertySetHandle props = effectProps(handle);
  gProps->propSetString(props, kOfxPropLabel, 0, label);
  gProps->propSetString(props, kOfxImageEffectPropSupportedContexts, 0, context);
}

void defineClips(const void* handle) {
  gEffects->clipDefine((OfxImageEffectHandle)handle, "Source", nullptr);
  gEffects->clipDefine((OfxImageEffectHandle)handle, "Output", nullptr);
}

OfxParamSetHandle paramsOf(const void* handle) {
  OfxParamSetHandle params = nullptr;
  gEffects->getParamSet((OfxImageEffectHandle)handle, &params);
  return params;
}

void defineEveryParam(const void* handle) {
  OfxParamSetHandle params = paramsOf(handle);
  // Pairs of parameter type and parameter name. These are defined with no property set asked for,
  // so they keep the host's defaults; the ones below need p to set theirs.
  static const char* const kTypes[][2] = {
      {"OfxParamTypeDouble", "double"},       {"OfxParamTypeDouble2D", "double2d"},
      {"OfxParamTypeDouble3D", "double3d"},   {"OfxParamTypeRGB", "rgb"},
      {"OfxParamTypeRGBA", "rgba"},           {"OfxParamTypeInteger", "integer"},
      {"OfxParamTypeInteger2D", "integer2d"}, {"OfxParamTypeInteger3D", "integer3d"},
      {"OfxParamTypeBoolean", "boolean"},     {"OfxParamTypeString", "string"},
      {"OfxParamTypeCustom", "custom"},       {"OfxParamTypeGroup", "group"},
      {"OfxParamTypePage", "page"},           {"OfxParamTypePushButton", "button"}};
  for (const auto& t : kTypes)
    gParams->paramDefine(params, t[0], t[1], nullptr);
  OfxPropertySetHandle p = nullptr;
  gParams->paramDefine(params, "OfxParamTypeDouble2D", "offset", &p);
  gProps->propSetDouble(p, kOfxParamPropDefault, 0, 0.25);
  gProps->propSetDouble(p, kOfxParamPropDefault, 1, 0.75);
  gParams->paramDefine(params, "OfxParamTypeChoice", "choice", &p);
  // Writes a fractional value with the double setter to a choice's default, which is an integer
  // property, so the host meets a value of another type than it expects.
  gProps->propSetDouble(p, kOfxParamPropDefault, 0, 2.7);
  gParams->paramDefine(params, "OfxParamTypeStrChoice", "strchoice", &p);
  gProps->propSetString(p, kOfxParamPropDefault, 0, "second");
  gParams->paramDefine(params, "OfxParamTypeParametric", "curve", &p);
  // paramDefine hands back a property set, but the curve suite works on a parameter handle, so the
  // handle is looked up by name right after the definition.
  OfxParamHandle curve = nullptr;
  gParams->paramGetHandle(params, "curve", &curve, nullptr);
  // Puts points (0, 0) and (1, 1) on curve 0 at time 0, without animation keys, so the curve's
  // default runs from corner to corner.
  gCurves->parametricParamAddControlPoint(curve, 0, 0, 0.0, 0.0, 0);
  gCurves->parametricParamAddControlPoint(curve, 0, 0, 1.0, 1.0, 0);
}

// Copies Source to Output in one block, at time 0 whatever time the host renders. It relies on
// both images having the same bounds, tightly packed rows and four float channels.
OfxStatus render(const void* handle) {
  OfxImageClipHandle source = nullptr, output = nullptr;
  gEffects->clipGetHandle((OfxImageEffectHandle)handle, "Source", &source, nullptr);
  gEffects->clipGetHandle((OfxImageEffectHandle)handle, "Output", &output, nullptr);
  OfxPropertySetHandle in = nullptr, out = nullptr;
  if (gEffects->clipGetImage(source, 0, nullptr, &in) != kOfxStatOK) return kOfxStatFailed;
  if (gEffects->clipGetImage(output, 0, nullptr, &out) != kOfxStatOK) {
    // Source has already been fetched here, so it must be released before leaving; an image kept
    // on the failure path would stay held in the host.
    gEffects->clipReleaseImage(in);
    return kOfxStatFailed;
  }
  void *from = nullptr, *to = nullptr;
  int bounds[4] = {};
  gProps->propGetPointer(in, kOfxImagePropData, 0, &from);
  gProps->propGetPointer(out, kOfxImagePropData, 0, &to);
  gProps->propGetIntN(out, kOfxImagePropBounds, 4, bounds);
  // Size in bytes at 16 per pixel, four floats of four bytes. Bounds of {0, 0, 4, 2} give 4 * 2 *
  // 16 = 128. The bounds are x1, y1, x2, y2 with the upper ends excluded.
  const std::size_t bytes =
      std::size_t(bounds[2] - bounds[0]) * std::size_t(bounds[3] - bounds[1]) * 16;
  // An image without data is skipped rather than treated as an error: both images are still
  // released and the render answers OK.
  if (from && to) std::memcpy(to, from, bytes);
  gEffects->clipReleaseImage(in);
  gEffects->clipReleaseImage(out);
  return kOfxStatOK;
}

// The shared part of every filter's main entry.
OfxStatus filterEntry(const char* action, const void* handle, OfxPropertySetHandle,
                      const char* label, const char* context) {
  // Handles load, describe and describe in context. An entry that needs more intercepts the action
  // before calling here, or does its extra work first and then falls through.
  if (std::strcmp(action, kOfxActionLoad) == 0) return load();
  if (std::strcmp(action, kOfxActionDescribe) == 0) {
    describeAs(handle, label, context);
    return kOfxStatOK;
  }
  if (std::strcmp(action, kOfxImageEffectActionDescribeInContext) == 0) {
    defineClips(handle);
    return kOfxStatOK;
  }
  // Tells the host that the action was not handled, so it applies its default. Creation and
  // destruction of instances end up here for plug-ins that do not catch them.
  return kOfxStatReplyDefault;
}

OfxStatus everyParamEntry(const char* action, const void* handle, OfxPropertySetHandle in,
                          OfxPropertySetHandle) {
  // Caught before filterEntry, which would define the two clips and no parameters.
  if (std::strcmp(action, kOfxImageEffectActionDescribeInContext) == 0) {
    defineClips(handle);
    defineEveryParam(handle);
    return kOfxStatOK;
  }
  if (std::strcmp(action, kOfxImageEffectActionRender) == 0) return render(handle);
  return filterEntry(action, handle, in, "Every Parameter", kOfxImageEffectContextFilter);
}

OfxStatus regionOfDefinition(OfxPropertySetHandle out) {
  // The property is read before it is written, because the answer below overwrites what the host
  // had filled in.
  gProps->propGetDoubleN(out, kOfxImageEffectPropRegionOfDefinition, 4, gPrefilledRegion);
  if (!gAnswerRegion) return kOfxStatReplyDefault;
  gProps->propSetDoubleN(out, kOfxImageEffectPropRegionOfDefinition, 4, gRegion);
  return kOfxStatOK;
}

OfxStatus crasherEntry(const char* action, const void* handle, OfxPropertySetHandle in,
                       OfxPropertySetHandle out) {
  // Comes before any other work, so an action told to fault leaves the instance count unchanged
  // and sends no message.
  if (const OfxStatus status = faultIfAsked(action); status != kOfxStatOK) return status;
  if (std::strcmp(action, kOfxImageEffectActionGetRegionOfDefinition) == 0)
    return regionOfDefinition(out);
  // A refused creation returns before the count goes up, so gLiveInstances stays balanced when the
  // host does not destroy an instance that was never made.
  if (std::strcmp(action, kOfxActionCreateInstance) == 0 && gCreateStatus != kOfxStatOK &&
      gCreateStatus != kOfxStatReplyDefault)
    return gCreateStatus;
  if (std::strcmp(action, kOfxActionCreateInstance) == 0) ++gLiveInstances;
  if (std::strcmp(action, kOfxActionDestroyInstance) == 0) --gLiveInstances;
  // Passes a format with one variable argument, which exercises the host's handling of a
  // printf-style message call.
  if (std::strcmp(action, kOfxActionCreateInstance) == 0 && gMessages)
    gMessages->message((void*)handle, kOfxMessageMessage, nullptr, "instance %d made", 1);
  if (std::strcmp(action, kOfxImageEffectActionRender) == 0) return render(handle);
  const OfxStatus status = filterEntry(action, handle, in, "Crasher", kOfxImageEffectContextFilter);
  // filterEntry answers "reply default" to a creation, so the status the test chose, OK or "reply
  // default" by this point, replaces it.
  return std::strcmp(action, kOfxActionCreateInstance) == 0 ? gCreateStatus : status;
}

OfxStatus transitionEntry(const char* action, const void* handle, OfxPropertySetHandle in,
                          OfxPropertySetHandle) {
  return filterEntry(action, handle, in, "Transition Only", kOfxImageEffectContextTransition);
}

OfxStatus slowEntry(const char* action, const void* handle, OfxPropertySetHandle in,
                    OfxPropertySetHandle) {
  // Sleeps and then falls through to filterEntry, so the description is late but still complete.
  // Load is not delayed.
  if (std::strcmp(action, kOfxActionDescribe) == 0) {
    const char* ms = std::getenv("TARN_TEST_OFX_SLOW_MS");
    std::this_thread::sleep_for(std::chrono::milliseconds(ms ? std::atoi(ms) : 5000));
  }
  return filterEntry(action, handle, in, "Slow", kOfxImageEffectContextFilter);
}

using tarn::ofx::testing::OverlayProbe;
OverlayProbe gOverlay = {};

// Two opposite corners of a square, drawn by overlayAction when the probe's draws is 1.
const OfxPointD kSquare[2] = {{10, 10}, {30, 30}};

// Calls the draw suite with unusual arguments, such as null pointers, a negative line width and
// three points for the primitive that drawHandle gives two. Each status goes into its own slot, so
// the order of the slots is what the tests rely on. The caller has checked gDraw.
void drawChecks(OfxDrawContextHandle ctx) {
  OfxRGBAColourF colour = {};
  const OfxPointD three[3] = {{0, 0}, {1, 1}, {2, 2}};
  const OfxPointD line[2] = {{0, 40.5}, {60, 40.5}};
  int* st = gOverlay.statuses;
  st[0] = gDraw->getColour(ctx, 7, &colour);
  st[1] = gDraw->getColour(ctx, 0, nullptr);
  st[2] = gDraw->setLineStipple(ctx, 5);
  st[3] = gDraw->draw(ctx, 5, three, 3);
  st[4] = gDraw->draw(ctx, 0, nullptr, 2);
  st[5] = gDraw->setColour(ctx, nullptr);
  st[6] = gDraw->drawText(ctx, nullptr, three, 0);
  st[7] = gDraw->getColour(ctx, 1, &colour);
  st[8] = gDraw->setColour(ctx, &colour); // overlay active, for the line below
  st[9] = gDraw->setLineWidth(ctx, -3);
  // Drawn after the negative width was asked for, in the colour fetched for st[7], so the picture
  // shows what state the host kept. Its own status is not recorded.
  gDraw->draw(ctx, 0, line, 2);
}

// Shared body of both overlay entries; which is 1 or 2 and tells them apart in the log. It records
// the action, misbehaves if asked, then copies the action's arguments into gOverlay.
OfxStatus overlayAction(int which, const char* action, const void* handle,
                        OfxPropertySetHandle in) {
  // Logged before the fault check, so an action that faults still leaves its trace. An entry reads
  // "1:", the action name and ";".
  const std::string line = std::to_string(which) + ":" + action + ";";
  // The limit is the room left less one for the terminator, so a full log is cut short instead of
  // overrunning the buffer.
  std::strncat(gOverlay.actions, line.c_str(),
               sizeof gOverlay.actions - std::strlen(gOverlay.actions) - 1);
  if (const OfxStatus status = faultIfAsked(action); status != kOfxStatOK) return status;
  if (std::strcmp(action, kOfxActionCreateInstance) == 0) return gOverlay.createStatus;
  // Describe and actions without arguments have nothing to record, and the reads below need a
  // property set.
  if (std::strcmp(action, kOfxActionDescribe) == 0 || !in) return kOfxStatOK;
  gProps->propGetDoubleN(in, kOfxInteractPropPixelScale, 2, gOverlay.pixelScale);
  gProps->propGetIntN(in, kOfxInteractPropViewport, 2, gOverlay.viewport);
  gProps->propGetDouble(in, kOfxPropTime, 0, &gOverlay.time);
  // The first 20 characters are the whole prefix, so pen motion, pen down and pen up all match.
  // Key actions are matched the same way below.
  if (std::strncmp(action, "OfxInteractActionPen", 20) == 0) {
    gProps->propGetDoubleN(in, kOfxInteractPropPenPosition, 2, gOverlay.penPosition);
    gProps->propGetIntN(in, kOfxInteractPropPenViewportPosition, 2, gOverlay.penViewport);
    gProps->propGetDouble(in, kOfxInteractPropPenPressure, 0, &gOverlay.penPressure);
  }
  if (std::strncmp(action, "OfxInteractActionKey", 20) == 0) {
    char* text = nullptr;
    gProps->propGetInt(in, kOfxPropKeySym, 0, &gOverlay.keySym);
    gProps->propGetString(in, kOfxPropKeyString, 0, &text);
    // Copies the text into the probe's own buffer, cut to fit, since the string belongs to the
    // host and a test may look after the action has ended.
    std::snprintf(gOverlay.keyString, sizeof gOverlay.keyString, "%s", text ? text : "");
  }
  if (std::strcmp(action, kOfxInteractActionDraw) == 0) {
    void* ctx = nullptr;
    gProps->propGetPointer(in, kOfxInteractPropDrawContext, 0, &ctx);
    gOverlay.drawContext = ctx;
    OfxDrawContextHandle draw = (OfxDrawContextHandle)ctx;
    if (gOverlay.draws == 1 && gDraw) gDraw->draw(draw, 3, kSquare, 2);
    if (gOverlay.draws == 2 && gDraw) drawChecks(draw);
  }
  (void)handle;
  return kOfxStatOK;
}

OfxStatus overlayInteract(const char* action, const void* handle, OfxPropertySetHandle in,
                          OfxPropertySetHandle) {
  return overlayAction(1, action, handle, in);
}

OfxStatus overlayInteractV2(const char* action, const void* handle, OfxPropertySetHandle in,
                            OfxPropertySetHandle) {
  return overlayAction(2, action, handle, in);
}

OfxStatus overlayEntry(const char* action, const void* handle, OfxPropertySetHandle in,
                       OfxPropertySetHandle) {
  // With entries at 1 both overlay entries are offered, at 2 the second one is explicitly set to
  // null, and otherwise it is not touched. The first entry is set in all cases.
  if (std::strcmp(action, kOfxActionDescribe) == 0) {
    OfxPropertySetHandle props = effectProps(handle);
    if (gOverlay.entries == 1)
      gProps->propSetPointer(props, kOfxImageEffectPluginPropOverlayInteractV2, 0,
                             (void*)&overlayInteractV2);
    if (gOverlay.entries == 2)
      gProps->propSetPointer(props, kOfxImageEffectPluginPropOverlayInteractV2, 0, nullptr);
    gProps->propSetPointer(props, kOfxImageEffectPluginPropOverlayInteractV1, 0,
                           (void*)&overlayInteract);
  }
  return filterEntry(action, handle, in, "Overlay", kOfxImageEffectContextFilter);
}

OfxStatus missingSuiteEntry(const char* action, const void* handle, OfxPropertySetHandle in,
                            OfxPropertySetHandle) {
  // Only the request matters: the result is dropped, and filterEntry then loads normally, so the
  // plug-in remains usable.
  if (std::strcmp(action, kOfxActionLoad) == 0 && gHost)
    gHost->fetchSuite(gHost->host, "OfxTestNoSuchSuite", 3);
  return filterEntry(action, handle, in, "Missing Suite", kOfxImageEffectContextFilter);
}

// Writes the values at indices 0, 1, 2 and so on. It does not clear the property, so a list
// shorter than the current one leaves the later entries in place.
void setText(OfxPropertySetHandle p, const char* name, std::initializer_list<const char*> values) {
  int i = 0;
  for (const char* v : values)
    gProps->propSetString(p, name, i++, v);
}

// Defines a description full of corner cases for a host's parameter panel: blank labels, a parent
// that does not exist, a secret parameter and choices with partial tables.
void defineMenus(const void* handle) {
  defineClips(handle);
  OfxPropertySetHandle p = nullptr;
  gEffects->clipDefine((OfxImageEffectHandle)handle, "Mask", &p);
  gProps->propSetString(p, kOfxPropLabel, 0, "");
  gProps->propSetInt(p, "OfxImageClipPropOptional", 0, 1);
  gProps->propSetInt(p, "OfxImageClipPropIsMask", 0, 1);
  OfxParamSetHandle params = paramsOf(handle);
  gParams->paramDefine(params, "OfxParamTypeGroup", "grp", &p);
  gProps->propSetString(p, kOfxPropLabel, 0, "Grouped");
  gParams->paramDefine(params, "OfxParamTypePage", "page", nullptr);
  gParams->paramDefine(params, "OfxParamTypeDouble", "plain", &p);
  gProps->propSetString(p, kOfxPropLabel, 0, "");
  gProps->propSetString(p, "OfxParamPropParent", 0, "grp");
  // A fractional value for an integer property, like the choice default in defineEveryParam.
  gProps->propSetDouble(p, "OfxParamPropDigits", 0, 2.9);
  gParams->paramDefine(params, "OfxParamTypeBoolean", "flag", &p);
  // No group of this name is defined, so the host must cope with a parent it cannot find.
  gProps->propSetString(p, "OfxParamPropParent", 0, "nowhere");
  gProps->propSetInt(p, "OfxParamPropSecret", 0, 1);
  gParams->paramDefine(params, "OfxParamTypeChoice", "order", &p);
  setText(p, kOfxParamPropChoiceOption, {"a", "b", "c"});
  // Gives an order for two of the three options; the third has none.
  gProps->propSetInt(p, "OfxParamPropChoiceOrder", 0, 2);
  gProps->propSetInt(p, "OfxParamPropChoiceOrder", 1, 0);
  gParams->paramDefine(params, "OfxParamTypeChoice", "grow", &p);
  setText(p, kOfxParamPropChoiceOption, {"one"});
  gParams->paramDefine(params, "OfxParamTypeStrChoice", "colour", &p);
  setText(p, kOfxParamPropChoiceOption, {"Red", "Green"});
  setText(p, "OfxParamPropChoiceEnum", {"r", ""});
  gProps->propSetString(p, kOfxParamPropDefault, 0, "r");
}

// The instance's "grow" menu gets two more options and picks the last.
void growMenu(const void* handle) {
  OfxParamHandle grow = nullptr;
  OfxPropertySetHandle p = nullptr;
  gParams->paramGetHandle(paramsOf(handle), "grow", &grow, &p);
  // The options are written before the value, because index 2 exists only once the menu has three
  // entries; as described it has one.
  setText(p, kOfxParamPropChoiceOption, {"one", "two", "three"});
  gParams->paramSetValue(grow, 2);
}

OfxStatus menusEntry(const char* action, const void* handle, OfxPropertySetHandle,
                     OfxPropertySetHandle) {
  // Reports a successful load as "reply default", which a host has to accept as success, and any
  // failure as a plain failure.
  if (std::strcmp(action, kOfxActionLoad) == 0)
    return load() == kOfxStatOK ? kOfxStatReplyDefault : kOfxStatFailed;
  if (std::strcmp(action, kOfxActionDescribe) == 0) {
    OfxPropertySetHandle props = effectProps(handle);
    setText(props, kOfxImageEffectPropSupportedContexts,
            {kOfxImageEffectContextGenerator, kOfxImageEffectContextGeneral});
    gProps->propSetString(props, "OfxImageEffectPluginPropGrouping", 0, "Tests/Menus");
    gProps->propSetString(props, "OfxPropPluginDescription", 0, "Menus for the tests");
    gProps->propSetString(props, "OfxImageEffectPropCudaRenderSupported", 0, "1");
    return kOfxStatOK;
  }
  if (std::strcmp(action, kOfxImageEffectActionDescribeInContext) == 0) {
    defineMenus(handle);
    return kOfxStatOK;
  }
  if (std::strcmp(action, kOfxActionCreateInstance) == 0) {
    growMenu(handle);
    return kOfxStatOK;
  }
  return kOfxStatReplyDefault;
}

using tarn::ofx::testing::TintProbe;
TintProbe gTint = {};

// The tint's pixels: the colour times Source's alpha over the output bounds,
// transparent outside Source's bounds.
void tintPixels(const float* s, const int* sb, float* o, const int* ob, const double* colour) {
  // Rows are taken as packed, four floats per pixel, with each image indexed from its own lower
  // bounds. For Source bounds {0, 0, 4, 2}, the pixel at x 1, y 1 has its alpha at float (1 * 4 +
  // 1) * 4 + 3 = 23.
  const int sw = sb[2] - sb[0], ow = ob[2] - ob[0];
  for (int y = ob[1]; y < ob[3]; ++y)
    for (int x = ob[0]; x < ob[2]; ++x) {
      // Output may reach beyond Source; this test keeps the read inside Source's buffer and gives
      // alpha 0 elsewhere.
      const bool inside = x >= sb[0] && x < sb[2] && y >= sb[1] && y < sb[3];
      const float alpha = inside ? s[(std::size_t(y - sb[1]) * sw + (x - sb[0])) * 4 + 3] : 0.f;
      float* px = o + (std::size_t(y - ob[1]) * ow + (x - ob[0])) * 4;
      for (int c = 0; c < 4; ++c)
        px[c] = float(colour[c]) * alpha;
    }
}

// Fetches both images, optionally a second frame of Source, records what it saw in gTint, then
// fills the output. The count rises before the forced status is returned, so failed renders are
// counted too.
OfxStatus tintRender(const void* handle, OfxPropertySetHandle in) {
  ++gTint.renders;
  if (gTint.renderStatus != kOfxStatOK) return gTint.renderStatus;
  double time = 0;
  gProps->propGetDouble(in, kOfxPropTime, 0, &time);
  OfxImageClipHandle source = nullptr, output = nullptr;
  gEffects->clipGetHandle((OfxImageEffectHandle)handle, "Source", &source, nullptr);
  gEffects->clipGetHandle((OfxImageEffectHandle)handle, "Output", &output, nullptr);
  OfxPropertySetHandle src = nullptr, out = nullptr;
  if (gEffects->clipGetImage(source, time, nullptr, &src) != kOfxStatOK) return kOfxStatFailed;
  if (gEffects->clipGetImage(output, time, nullptr, &out) != kOfxStatOK) {
    gEffects->clipReleaseImage(src);
    return kOfxStatFailed;
  }
  if (gTint.fetch) {
    OfxPropertySetHandle other = nullptr;
    // A frame that cannot be fetched is not an error: fetchedPixel keeps its earlier content and
    // the render goes on. At time 10 with an offset of -2 this asks for frame 8.
    if (gEffects->clipGetImage(source, time + gTint.fetchOffset, nullptr, &other) == kOfxStatOK) {
      void* data = nullptr;
      gProps->propGetPointer(other, kOfxImagePropData, 0, &data);
      if (data) std::memcpy(gTint.fetchedPixel, data, sizeof gTint.fetchedPixel);
      gEffects->clipReleaseImage(other);
    }
  }
  void *from = nullptr, *to = nullptr;
  gProps->propGetPointer(src, kOfxImagePropData, 0, &from);
  gProps->propGetPointer(out, kOfxImagePropData, 0, &to);
  gProps->propGetIntN(src, kOfxImagePropBounds, 4, gTint.sourceBounds);
  gProps->propGetInt(src, "OfxImagePropRowBytes", 0, &gTint.sourceRowBytes);
  gProps->propGetIntN(out, kOfxImagePropBounds, 4, gTint.outputBounds);
  // Green stands in if the "colour" parameter cannot be found, matching the default set in
  // tintEntry.
  double colour[4] = {0, 1, 0, 1};
  OfxParamHandle param = nullptr;
  if (gParams->paramGetHandle(paramsOf(handle), "colour", &param, nullptr) == kOfxStatOK)
    gParams->paramGetValueAtTime(param, time, &colour[0], &colour[1], &colour[2], &colour[3]);
  const float* s = static_cast<const float*>(from);
  float* o = static_cast<float*>(to);
  if (s) std::memcpy(gTint.firstSource, s, sizeof gTint.firstSource);
  // leavePixels still answers OK, so a test can see what the host does with an output that nobody
  // wrote.
  if (s && o && !gTint.leavePixels)
    tintPixels(s, gTint.sourceBounds, o, gTint.outputBounds, colour);
  gEffects->clipReleaseImage(src);
  gEffects->clipReleaseImage(out);
  return kOfxStatOK;
}

// Plug-in 8's overlay: a handle at its "spot", in canonical coordinates,
// which the pen drags.
bool gSpotHeld = false;
// Half the side of the handle's box, in screen pixels; drawHandle and the hit test both multiply
// it by the pixel scale.
constexpr double kHandlePixels = 8;

// An interact receives its own handle, not the effect's, so the effect instance is taken from the
// action's arguments. Returns null when there is no instance or no such parameter.
OfxParamHandle spotOf(OfxPropertySetHandle in) {
  void* instance = nullptr;
  gProps->propGetPointer(in, kOfxPropEffectInstance, 0, &instance);
  OfxParamHandle spot = nullptr;
  if (instance) gParams->paramGetHandle(paramsOf(instance), "spot", &spot, nullptr);
  return spot;
}

void drawHandle(OfxPropertySetHandle in, double x, double y, double scale) {
  void* ctx = nullptr;
  gProps->propGetPointer(in, kOfxInteractPropDrawContext, 0, &ctx);
  OfxDrawContextHandle draw = (OfxDrawContextHandle)ctx;
  // Converts screen pixels to canonical units so the handle keeps its size on screen at any zoom.
  // At a scale of 0.5, r is 4, the box is 8 units wide and the ring 16. The caller must have
  // checked gDraw.
  const double r = kHandlePixels * scale;
  const OfxRGBAColourF yellow = {1, 0.85f, 0, 1}, white = {1, 1, 1, 1};
  const OfxPointD box[2] = {{x - r, y - r}, {x + r, y + r}};
  const OfxPointD ring[2] = {{x - 2 * r, y - 2 * r}, {x + 2 * r, y + 2 * r}};
  const OfxPointD label = {x + 2.5 * r, y - r};
  gDraw->setColour(draw, &yellow);
  gDraw->draw(draw, 3, box, 2);
  gDraw->setColour(draw, &white);
  gDraw->setLineWidth(draw, 2);
  gDraw->draw(draw, 5, ring, 2);
  // The two escaped bytes are one accented letter in UTF-8, so the host's text drawing gets a
  // character outside ASCII.
  gDraw->drawText(draw, "spot \xC3\xA9", &label, 0);
}

// Draw paints the handle, pen down decides whether it is held, and later pen actions move it until
// pen up. Anything else, or a missing spot or draw suite, gets "reply default" so the host can use
// the event itself.
OfxStatus tintInteract(const char* action, const void*, OfxPropertySetHandle in,
                       OfxPropertySetHandle) {
  if (!in || !gDraw) return kOfxStatReplyDefault;
  OfxParamHandle spot = spotOf(in);
  if (!spot) return kOfxStatReplyDefault;
  double x = 0, y = 0, scale[2] = {1, 1}, pen[2] = {0, 0};
  gParams->paramGetValue(spot, &x, &y);
  gProps->propGetDoubleN(in, kOfxInteractPropPixelScale, 2, scale);
  if (std::strcmp(action, kOfxInteractActionDraw) == 0) {
    drawHandle(in, x, y, scale[0]);
    return kOfxStatOK;
  }
  gProps->propGetDoubleN(in, kOfxInteractPropPenPosition, 2, pen);
  if (std::strcmp(action, kOfxInteractActionPenDown) == 0) {
    // The reach is the outer edge of the ring: 16 screen pixels each way, so 8 canonical units at
    // a scale of 0.5. The test is a square, so the ring's corners count as hits.
    const double reach = 2 * kHandlePixels * scale[0];
    gSpotHeld = std::abs(pen[0] - x) <= reach && std::abs(pen[1] - y) <= reach;
    return gSpotHeld ? kOfxStatOK : kOfxStatReplyDefault;
  }
  // Pen down has returned by now, so this lets through the remaining pen actions, and only during
  // a drag.
  if (!gSpotHeld || std::strncmp(action, "OfxInteractActionPen", 20) != 0)
    return kOfxStatReplyDefault;
  // Moves the spot before pen up lets go, so the release position is the one that stays.
  gParams->paramSetValue(spot, pen[0], pen[1]);
  if (std::strcmp(action, kOfxInteractActionPenUp) == 0) gSpotHeld = false;
  return kOfxStatOK;
}

OfxStatus tintEntry(const char* action, const void* handle, OfxPropertySetHandle in,
                    OfxPropertySetHandle out) {
  // Describes itself here instead of in filterEntry because it also declares temporal access,
  // without which it should not ask for other frames, and its overlay. Load still goes through
  // filterEntry.
  if (std::strcmp(action, kOfxActionDescribe) == 0) {
    describeAs(handle, "Tint", kOfxImageEffectContextFilter);
    gProps->propSetInt(effectProps(handle), "OfxImageEffectPropTemporalClipAccess", 0, 1);
    gProps->propSetPointer(effectProps(handle), kOfxImageEffectPluginPropOverlayInteractV2, 0,
                           (void*)&tintInteract);
    return kOfxStatOK;
  }
  if (std::strcmp(action, kOfxImageEffectActionDescribeInContext) == 0) {
    defineClips(handle);
    OfxPropertySetHandle p = nullptr;
    gParams->paramDefine(paramsOf(handle), "OfxParamTypeRGBA", "colour", &p);
    const double green[4] = {0, 1, 0, 1};
    gProps->propSetDoubleN(p, kOfxParamPropDefault, 4, green);
    OfxParamSetHandle params = paramsOf(handle);
    gParams->paramDefine(params, "OfxParamTypeDouble", "amount", nullptr);
    gParams->paramDefine(params, "OfxParamTypeDouble", "echo", nullptr);
    gParams->paramDefine(params, "OfxParamTypeDouble2D", "centre", &p);
    // This parameter is normalised while "spot" below is in canonical units, so the host sees both
    // kinds of position default.
    gProps->propSetString(p, "OfxParamPropDoubleType", 0, "OfxParamDoubleTypeNormalisedXYAbsolute");
    gParams->paramDefine(params, "OfxParamTypeDouble2D", "spot", &p);
    gProps->propSetString(p, "OfxParamPropDoubleType", 0, "OfxParamDoubleTypeXYAbsolute");
    const double spot[2] = {480, 810}; // a quarter in from the top left
    gProps->propSetDoubleN(p, kOfxParamPropDefault, 2, spot);
    gParams->paramDefine(params, "OfxParamTypeStrChoice", "pick", &p);
    setText(p, kOfxParamPropChoiceOption, {"One", "Two", "Three"});
    setText(p, "OfxParamPropChoiceEnum", {"one", "", "three"});
    gParams->paramDefine(params, "OfxParamTypePushButton", "press", nullptr);
    return kOfxStatOK;
  }
  if (std::strcmp(action, kOfxImageEffectActionRender) == 0) return tintRender(handle, in);
  if (std::strcmp(action, kOfxImageEffectActionGetRegionOfDefinition) == 0)
    return regionOfDefinition(out);
  // Matches the begin, plain and end forms of the action. The nine characters of the prefix are
  // then cut off, so a change of "amount" is logged as "InstanceChanged:amount:", the reason and
  // ";".
  if (std::strncmp(action, "OfxAction", 9) == 0 && std::strstr(action, "InstanceChanged")) {
    std::string line = action + 9; // "BeginInstanceChanged" and so on
    char* name = nullptr;
    char* reason = nullptr;
    gProps->propGetString(in, "OfxPropName", 0, &name);
    gProps->propGetString(in, "OfxPropChangeReason", 0, &reason);
    line += std::string(":") + (name ? name : "") + ":" + (reason ? reason : "") + ";";
    std::strncat(gTint.actions, line.c_str(),
                 sizeof gTint.actions - std::strlen(gTint.actions) - 1);
    // Answers a change of "amount" by setting "echo" to twice it.
    if (name && std::strcmp(name, "amount") == 0) {
      // Setting "echo" may bring another change action, but its name is not "amount", so the
      // answer does not loop. An amount of 1.5 sets echo to 3.
      OfxParamHandle amount = nullptr, echo = nullptr;
      gParams->paramGetHandle(paramsOf(handle), "amount", &amount, nullptr);
      gParams->paramGetHandle(paramsOf(handle), "echo", &echo, nullptr);
      double value = 0;
      gParams->paramGetValue(amount, &value);
      gParams->paramSetValue(echo, value * 2);
    }
    return kOfxStatOK;
  }
  // Without framesAsked this falls through to "reply default" and the host picks the frames.
  if (std::strcmp(action, "OfxImageEffectActionGetFramesNeeded") == 0 && gTint.framesAsked) {
    double time = 0;
    gProps->propGetDouble(in, kOfxPropTime, 0, &time);
    // The offsets are relative to the render time: at time 10, offsets -1 and 1 ask for 9 to 11.
    // The property name ends in the clip's name, so the range applies to Source alone.
    const double range[2] = {time + gTint.framesNeeded[0], time + gTint.framesNeeded[1]};
    gProps->propSetDoubleN(out, "OfxImageClipPropFrameRange_Source", 2, range);
    return kOfxStatOK;
  }
  return filterEntry(action, handle, in, "Tint", kOfxImageEffectContextFilter);
}

// The order is the index the tests use, so new plug-ins go at the end. The entry with another API
// has no main entry and must not be called; the menus plug-in differs in API version and has
// version 2.1.
OfxPlugin gPlugins[] = {
    {kOfxImageEffectPluginApi, 1, "com.tarn.test.everyParam", 1, 0, setHost, everyParamEntry},
    {kOfxImageEffectPluginApi, 1, "com.tarn.test.crasher", 1, 0, setHost, crasherEntry},
    {"OfxTestOtherAPI", 1, "com.tarn.test.otherApi", 1, 0, setHost, nullptr},
    {kOfxImageEffectPluginApi, 1, "com.tarn.test.transition", 1, 0, setHost, transitionEntry},
    {kOfxImageEffectPluginApi, 1, "com.tarn.test.slow", 1, 0, setHost, slowEntry},
    {kOfxImageEffectPluginApi, 1, "com.tarn.test.overlay", 1, 0, setHost, overlayEntry},
    {kOfxImageEffectPluginApi, 1, "com.tarn.test.missingSuite", 1, 0, setHost, missingSuiteEntry},
    {kOfxImageEffectPluginApi, 7, "com.tarn.test.menus", 2, 1, setHost, menusEntry},
    {kOfxImageEffectPluginApi, 1, "com.tarn.test.tint", 1, 0, setHost, tintEntry},
};

int gCalls = 0; // calls of the two exports, so tests see a second load call none

} // namespace

constexpr int kPluginCount = int(sizeof gPlugins / sizeof gPlugins[0]);

// The count to report, which the environment may set above or below the size of the table. It does
// not touch gCalls, so OfxGetPlugin can use it without adding a call.
int pluginCount() {
  const char* count = std::getenv("TARN_TEST_OFX_COUNT");
  return count ? std::atoi(count) : kPluginCount;
}

EXPORT int OfxGetNumberOfPlugins(void) {
  ++gCalls;
  return pluginCount();
}

EXPORT OfxPlugin* OfxGetPlugin(int nth) {
  ++gCalls;
  // Checks both limits: a reported count of 20 still gives null from index 9 on, and a count of 2
  // hides the plug-ins after index 1.
  return nth >= 0 && nth < kPluginCount && nth < pluginCount() ? &gPlugins[nth] : nullptr;
}

EXPORT int TestPluginExportCalls(void) {
  return gCalls;
}

// Copies the action name, so the caller's string need not outlive the call. The setting stays
// until it is replaced; kind 0 ends it.
EXPORT void TestPluginFault(const char* action, int kind) {
  gFaultAction = action ? action : "";
  gFaultKind = kind;
}

// A null region makes plug-in 1 leave the region of definition to the host.
EXPORT void TestPluginRegion(const double* region) {
  gAnswerRegion = region != nullptr;
  if (region) std::memcpy(gRegion, region, sizeof gRegion);
}

// Takes effect at the next creation of a plug-in 1 instance and stays set until changed.
EXPORT void TestPluginCreateStatus(int status) {
  gCreateStatus = status;
}

// The caller provides room for four doubles. They hold what the host had filled in at the last
// region action of plug-in 1 or 8, or zeros before the first.
EXPORT void TestPluginPrefilledRegion(double* region) {
  std::memcpy(region, gPrefilledRegion, sizeof gPrefilledRegion);
}

EXPORT int TestPluginLiveInstances(void) {
  return gLiveInstances;
}

// Plug-in 8's pixel loop alone, for timing the host around it.
EXPORT void TestPluginTintPixels(const float* source, const int* sourceBounds, float* output,
                                 const int* outputBounds, const double* colour) {
  tintPixels(source, sourceBounds, output, outputBounds, colour);
}

// Plug-in 5's record: what its interact saw and what it is told.
EXPORT OverlayProbe* TestPluginOverlay(void) {
  return &gOverlay;
}

// Plug-in 8's record: what it saw and what it is told.
EXPORT TintProbe* TestPluginTint(void) {
  return &gTint;
}
