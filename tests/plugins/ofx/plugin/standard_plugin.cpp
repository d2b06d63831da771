// The tests' second OpenFX binary: plug-ins written the way published ones
// are, built against the host's declarations alone and against a library
// that is installed beside the binary. By index (standard_probe.h):
//   0, 1, 2 take 8-bit pictures only, 16-bit only, 8-bit and float;
//   3 traps the identity action: Source at a time it is told, and never a
//     render (which would fill red);
//   4 draws a checkerboard whose box size is its "size" (an XY size), and
//     keeps what it saw of its spatial parameters;
//   5 keeps its bundle's path as the file path properties gave it;
//   6, 7, 8 are one id in the versions 1.9, 2.3 and 2.0;
//   9 offers Filter and General and defines a matte clip in General alone;
//  10 offers Filter and General but has a Source clip in Filter alone;
//  11 offers Filter and General; General's inputs are "A" and an optional
//     "B", and it renders the inverse of "A" (it finds no "A" in Filter);
//  12 offers General alone with inputs "0" and an optional "1", makes no
//     instance while "0" is not connected, and renders the inverse of "0";
//  13 holds frame 0: the identity action names Source at time 0, whatever
//     the time (a render would fill red).
#include "plugins/ofx/ofx_api.h"
#include "standard_probe.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

// Serves a table of OpenFX plug-ins whose entry points share one set of suite pointers and one
// probe record. The host passes itself to setHost first, then the load action fetches the suites;
// the other actions use those pointers without checking them, so load must have succeeded before.
// An entry point answers the actions that make it special and leaves the rest to a common helper
// such as plainEntry or twoContexts, or replies with the default status. What the plug-ins see
// goes into gProbe, which the tests reach through TestStandardProbe and also use to steer the
// identity plug-in.
#define EXPORT extern "C" __attribute__((visibility("default")))

extern "C" const char* tarn_test_beside_text(void);

namespace {

using tarn::ofx::testing::StandardProbe;
// One record for all plug-ins in the binary. Nothing here resets its counters, so they add up over
// renders and instances.
StandardProbe gProbe = {};

// Shared by all plug-ins: each one's load action fetches the suites again into the same pointers.
OfxHost* gHost = nullptr;
const OfxPropertySuiteV1* gProps = nullptr;
const OfxParameterSuiteV1* gParams = nullptr;
const OfxImageEffectSuiteV1* gEffects = nullptr;

// Only keeps the pointer; the suites wait for the load action.
void setHost(OfxHost* host) {
  gHost = host;
}

// Fails when no host was set or when one of the three suites is absent, so that no later action
// has to test for a null suite.
OfxStatus load() {
  if (!gHost) return kOfxStatErrMissingHostFeature;
  gProps =
      static_cast<const OfxPropertySuiteV1*>(gHost->fetchSuite(gHost->host, "OfxPropertySuite", 1));
  gParams = static_cast<const OfxParameterSuiteV1*>(
      gHost->fetchSuite(gHost->host, "OfxParameterSuite", 1));
  gEffects = static_cast<const OfxImageEffectSuiteV1*>(
      gHost->fetchSuite(gHost->host, "OfxImageEffectSuite", 1));
  return gProps && gParams && gEffects ? kOfxStatOK : kOfxStatErrMissingHostFeature;
}

// The entry points get an untyped const handle, while the suite wants its own handle type, hence
// the cast. It serves descriptors and instances alike.
OfxPropertySetHandle effectProps(const void* handle) {
  OfxPropertySetHandle props = nullptr;
  gEffects->getPropertySet((OfxImageEffectHandle)handle, &props);
  return props;
}

OfxParamSetHandle paramsOf(const void* handle) {
  OfxParamSetHandle params = nullptr;
  gEffects->getParamSet((OfxImageEffectHandle)handle, &params);
  return params;
}

// Each value takes the next index of the property: {"OfxBitDepthByte", "OfxBitDepthFloat"} puts
// byte at 0 and float at 1.
void setTexts(OfxPropertySetHandle p, const char* name, std::initializer_list<const char*> values) {
  int i = 0;
  for (const char* v : values)
    gProps->propSetString(p, name, i++, v);
}

bool is(const char* action, const char* name) {
  return std::strcmp(action, name) == 0;
}

// The null says that the clip's property set is not wanted; defineInput is the variant that needs
// it.
void defineClip(const void* handle, const char* name) {
  gEffects->clipDefine((OfxImageEffectHandle)handle, name, nullptr);
}

// The describe action of every plug-in here: a label, its contexts and the
// float depth unless told otherwise.
void describe(const void* handle, const char* label, std::initializer_list<const char*> contexts,
              std::initializer_list<const char*> depths = {"OfxBitDepthFloat"}) {
  OfxPropertySetHandle props = effectProps(handle);
  gProps->propSetString(props, kOfxPropLabel, 0, label);
  setTexts(props, kOfxImageEffectPropSupportedContexts, contexts);
  setTexts(props, "OfxImageEffectPropSupportedPixelDepths", depths);
  // Calling into the library beside the binary puts its text in the description, where a host can
  // read it.
  gProps->propSetString(props, "OfxPropPluginDescription", 0, tarn_test_beside_text());
}

// Keeps a copy, so the probe holds no pointer into host strings. Text that is too long is cut to
// size - 1 characters and still terminated; null becomes empty.
void copyText(char* to, std::size_t size, const char* from) {
  std::snprintf(to, size, "%s", from ? from : "");
}

// Source and Output, the one description in context most plug-ins give.
OfxStatus plainEntry(const char* action, const void* handle, const char* label,
                     std::initializer_list<const char*> depths) {
  if (is(action, kOfxActionLoad)) return load();
  if (is(action, kOfxActionDescribe)) {
    describe(handle, label, {kOfxImageEffectContextFilter}, depths);
    return kOfxStatOK;
  }
  if (is(action, kOfxImageEffectActionDescribeInContext)) {
    defineClip(handle, "Source");
    defineClip(handle, "Output");
    return kOfxStatOK;
  }
  // Render ends up here as well, so an entry point that draws must catch that action before it
  // calls this helper.
  return kOfxStatReplyDefault;
}

OfxStatus byteOnlyEntry(const char* action, const void* handle, OfxPropertySetHandle,
                        OfxPropertySetHandle) {
  return plainEntry(action, handle, "Byte Only", {"OfxBitDepthByte"});
}

OfxStatus shortOnlyEntry(const char* action, const void* handle, OfxPropertySetHandle,
                         OfxPropertySetHandle) {
  return plainEntry(action, handle, "Short Only", {"OfxBitDepthShort"});
}

// Byte comes first in the list, so a host that prefers float has to look beyond the first entry.
OfxStatus floatAndByteEntry(const char* action, const void* handle, OfxPropertySetHandle,
                            OfxPropertySetHandle) {
  return plainEntry(action, handle, "Float And Byte", {"OfxBitDepthByte", "OfxBitDepthFloat"});
}

// The output image's pixels: bounds and the first row, or null.
struct Output {
  // A caller that got true from outputOf must release this image, and must not touch data
  // afterwards.
  OfxPropertySetHandle image = nullptr;
  float* data = nullptr;
  int bounds[4] = {};
  // The bounds are x1, y1, x2, y2 with the upper ends exclusive: {10, 0, 110, 50} is 100 wide and
  // 50 high.
  int width() const { return bounds[2] - bounds[0]; }
  int height() const { return bounds[3] - bounds[1]; }
};

bool outputOf(const void* handle, double time, Output& out) {
  OfxImageClipHandle clip = nullptr;
  gEffects->clipGetHandle((OfxImageEffectHandle)handle, "Output", &clip, nullptr);
  if (gEffects->clipGetImage(clip, time, nullptr, &out.image) != kOfxStatOK) return false;
  void* data = nullptr;
  gProps->propGetPointer(out.image, kOfxImagePropData, 0, &data);
  gProps->propGetIntN(out.image, kOfxImagePropBounds, 4, out.bounds);
  // The cast holds because the plug-ins here that render declare float as their only depth.
  out.data = static_cast<float*>(data);
  return out.data != nullptr;
}

// Answers identity and render itself and passes everything else to plainEntry. Plug-in 13 comes
// through here too, but with its identity action already answered.
OfxStatus identityEntry(const char* action, const void* handle, OfxPropertySetHandle in,
                        OfxPropertySetHandle out) {
  if (is(action, "OfxImageEffectActionIsIdentity")) {
    // Counted before the switch below, so the count also shows that the host asked when the
    // plug-in declines.
    ++gProbe.identityCalls;
    // Lets a test turn identity off: the default reply claims no identity, so the host goes on to
    // render.
    if (gProbe.renderInstead) return kOfxStatReplyDefault;
    double time = 0;
    gProps->propGetDouble(in, kOfxPropTime, 0, &time);
    gProps->propSetString(out, kOfxPropName, 0, "Source");
    // The offset is relative to the asked time: holdFrames of 2 at time 10 names Source at 12.
    gProps->propSetDouble(out, kOfxPropTime, 0, time + gProbe.holdFrames);
    return kOfxStatOK;
  }
  if (is(action, kOfxImageEffectActionRender)) {
    // Written for hosts that ask first: a render here means the host did not.
    ++gProbe.renders;
    double time = 0;
    gProps->propGetDouble(in, kOfxPropTime, 0, &time);
    Output o;
    if (!outputOf(handle, time, o)) return kOfxStatFailed;
    // Fills the picture as one run of pixels, four floats each, which relies on rows that follow
    // each other without padding.
    for (int i = 0; i < o.width() * o.height(); ++i) {
      float* px = o.data + std::size_t(i) * 4;
      px[0] = 1, px[1] = 0, px[2] = 0, px[3] = 1;
    }
    gEffects->clipReleaseImage(o.image);
    return kOfxStatOK;
  }
  return plainEntry(action, handle, "Identity", {"OfxBitDepthFloat"});
}

// Writes the coordinate system only when the default is normalised; otherwise the property keeps
// what the host gave it.
void defineDouble2D(OfxParamSetHandle params, const char* name, const char* type, double x,
                    double y, bool normalisedDefault = false) {
  OfxPropertySetHandle p = nullptr;
  gParams->paramDefine(params, "OfxParamTypeDouble2D", name, &p);
  gProps->propSetString(p, "OfxParamPropDoubleType", 0, type);
  if (normalisedDefault)
    gProps->propSetString(p, "OfxParamPropDefaultCoordinateSystem", 0,
                          "OfxParamCoordinatesNormalised");
  const double value[2] = {x, y};
  // Both components go in one call, since the default of a 2D parameter has two dimensions.
  gProps->propSetDoubleN(p, kOfxParamPropDefault, 2, value);
}

void defineChecker(const void* handle) {
  defineClip(handle, "Source");
  defineClip(handle, "Output");
  OfxParamSetHandle params = paramsOf(handle);
  defineDouble2D(params, "size", "OfxParamDoubleTypeXY", 64, 64);
  defineDouble2D(params, "border", "OfxParamDoubleTypeXY", 0, 0);
  // The one 2D default given as a fraction of the project: on 1920 by 1080, 0.25 and 0.5 stand for
  // 480 and 540.
  defineDouble2D(params, "spread", "OfxParamDoubleTypeXY", 0.25, 0.5, true);
  defineDouble2D(params, "centre", "OfxParamDoubleTypeXYAbsolute", 960, 540);
  OfxPropertySetHandle p = nullptr;
  gParams->paramDefine(params, "OfxParamTypeDouble", "radius", &p);
  gProps->propSetString(p, "OfxParamPropDoubleType", 0, "OfxParamDoubleTypeX");
  gProps->propSetString(p, "OfxParamPropDefaultCoordinateSystem", 0,
                        "OfxParamCoordinatesNormalised");
  // Normalised as well, along x: 0.02 of a width of 1920 is 38.4.
  gProps->propSetDouble(p, kOfxParamPropDefault, 0, 0.02);
}

// An unknown name leaves x and y as they were, so a probe field filled through this keeps its
// former value. The get call is variadic and cannot check its arguments: pass y for a 2D parameter
// and leave it out for a single one.
void valueOf(const void* handle, const char* name, double time, double* x, double* y = nullptr) {
  OfxParamHandle param = nullptr;
  if (gParams->paramGetHandle(paramsOf(handle), name, &param, nullptr) != kOfxStatOK) return;
  if (y)
    gParams->paramGetValueAtTime(param, time, x, y);
  else
    gParams->paramGetValueAtTime(param, time, x);
}

// Boxes of `size` canonical units, white and black from the output's
// bottom-left corner: the picture shows whether the size arrived in pixels.
OfxStatus checkerRender(const void* handle, OfxPropertySetHandle in) {
  double time = 0, scale[2] = {1, 1};
  gProps->propGetDouble(in, kOfxPropTime, 0, &time);
  gProps->propGetDoubleN(in, "OfxImageEffectPropRenderScale", 2, scale);
  // The parameters are recorded before the output is fetched, so the probe has them even if the
  // render then fails.
  valueOf(handle, "size", time, &gProbe.size[0], &gProbe.size[1]);
  valueOf(handle, "border", time, &gProbe.border[0], &gProbe.border[1]);
  valueOf(handle, "spread", time, &gProbe.spread[0], &gProbe.spread[1]);
  valueOf(handle, "centre", time, &gProbe.centre[0], &gProbe.centre[1]);
  valueOf(handle, "radius", time, &gProbe.radius);
  gProbe.renderScale = scale[0];
  Output o;
  if (!outputOf(handle, time, o)) return kOfxStatFailed;
  // Canonical units become pixels through the render scale: a size of 64 at scale 0.5 draws boxes
  // of 32 pixels.
  const double bx = gProbe.size[0] * scale[0], by = gProbe.size[1] * scale[1];
  for (int y = 0; y < o.height(); ++y)
    for (int x = 0; x < o.width(); ++x) {
      // With boxes of 32 pixels, x from 0 to 31 falls in column 0 and 32 in column 1. A size of
      // zero or less puts everything in column 0 instead of dividing by it.
      const long cx = bx > 0 ? long(std::floor(x / bx)) : 0;
      const long cy = by > 0 ? long(std::floor(y / by)) : 0;
      // Neighbouring boxes differ in parity: (0, 0) is white, (1, 0) black and (1, 1) white again.
      const float v = (cx + cy) % 2 == 0 ? 1.f : 0.f;
      float* px = o.data + (std::size_t(y) * std::size_t(o.width()) + std::size_t(x)) * 4;
      px[0] = px[1] = px[2] = v;
      px[3] = 1;
    }
  gEffects->clipReleaseImage(o.image);
  return kOfxStatOK;
}

OfxStatus checkerEntry(const char* action, const void* handle, OfxPropertySetHandle in,
                       OfxPropertySetHandle) {
  // Must come before plainEntry, which would define the two clips but none of the parameters.
  if (is(action, kOfxImageEffectActionDescribeInContext)) {
    defineChecker(handle);
    return kOfxStatOK;
  }
  if (is(action, kOfxImageEffectActionRender)) return checkerRender(handle, in);
  return plainEntry(action, handle, "Checker", {"OfxBitDepthFloat"});
}

OfxStatus filePathEntry(const char* action, const void* handle, OfxPropertySetHandle,
                        OfxPropertySetHandle) {
  // Does not return: after the paths are noted, plainEntry still has to describe the plug-in.
  if (is(action, kOfxActionDescribe)) {
    char* path = nullptr;
    OfxPropertySetHandle props = effectProps(handle);
    // The path is asked for under two property names, each with its own status, so a test can tell
    // which of them the host offers.
    gProbe.filePathStatus = gProps->propGetString(props, "OfxPluginPropFilePath", 0, &path);
    copyText(gProbe.filePath, sizeof gProbe.filePath, gProbe.filePathStatus == 0 ? path : "");
    // Cleared so that the second answer cannot be mistaken for the first.
    path = nullptr;
    gProbe.oldFilePathStatus =
        gProps->propGetString(props, "OfxImageEffectPluginPropFilePath", 0, &path);
    copyText(gProbe.oldFilePath, sizeof gProbe.oldFilePath,
             gProbe.oldFilePathStatus == 0 ? path : "");
  }
  return plainEntry(action, handle, "File Path", {"OfxBitDepthFloat"});
}

// One entry point for three rows of the table; the versions exist only there.
OfxStatus versionedEntry(const char* action, const void* handle, OfxPropertySetHandle,
                         OfxPropertySetHandle) {
  return plainEntry(action, handle, "Versioned", {"OfxBitDepthFloat"});
}

// Plug-ins 9 and 10: both contexts, and a record of which one was used.
OfxStatus twoContexts(const char* action, const void* handle, OfxPropertySetHandle in,
                      const char* label, bool sourceInGeneral) {
  if (is(action, kOfxActionLoad)) return load();
  if (is(action, kOfxActionDescribe)) {
    describe(handle, label, {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral});
    return kOfxStatOK;
  }
  if (is(action, kOfxImageEffectActionDescribeInContext)) {
    char* context = nullptr;
    // While describing, the context comes with the action's arguments; an instance has it in its
    // own properties, as read further down.
    gProps->propGetString(in, kOfxImageEffectPropContext, 0, &context);
    copyText(gProbe.describedContext, sizeof gProbe.describedContext, context);
    const bool general = context && std::strcmp(context, kOfxImageEffectContextGeneral) == 0;
    // With sourceInGeneral, General gets Source, Matte and Output; without it, only Matte and
    // Output. Filter gets Source and Output either way.
    if (!general || sourceInGeneral) defineClip(handle, "Source");
    if (general) defineClip(handle, "Matte"); // its extra clip exists only here
    defineClip(handle, "Output");
    return kOfxStatOK;
  }
  if (is(action, kOfxActionCreateInstance)) {
    char* context = nullptr;
    gProps->propGetString(effectProps(handle), kOfxImageEffectPropContext, 0, &context);
    copyText(gProbe.instanceContext, sizeof gProbe.instanceContext, context);
    // Plug-in 9 was written for General: under Filter its matte is missing.
    OfxImageClipHandle matte = nullptr;
    // The flag is tested first, so plug-in 10 never looks for the matte and its instance is made
    // in either context.
    if (sourceInGeneral && gEffects->clipGetHandle((OfxImageEffectHandle)handle, "Matte", &matte,
                                                   nullptr) != kOfxStatOK)
      return kOfxStatFailed;
    return kOfxStatOK;
  }
  return kOfxStatReplyDefault;
}

OfxStatus generalFilterEntry(const char* action, const void* handle, OfxPropertySetHandle in,
                             OfxPropertySetHandle) {
  return twoContexts(action, handle, in, "General And Filter", true);
}

OfxStatus generalWithoutSourceEntry(const char* action, const void* handle, OfxPropertySetHandle in,
                                    OfxPropertySetHandle) {
  return twoContexts(action, handle, in, "General Without Source", false);
}

// A clip that cannot be found counts as not connected, and so does one whose property is not
// written, since on starts at 0.
bool connected(const void* handle, const char* clipName) {
  OfxImageClipHandle clip = nullptr;
  OfxPropertySetHandle props = nullptr;
  if (gEffects->clipGetHandle((OfxImageEffectHandle)handle, clipName, &clip, &props) != kOfxStatOK)
    return false;
  int on = 0;
  gProps->propGetInt(props, "OfxImageClipPropConnected", 0, &on);
  return on != 0;
}

// Output = the inverse of input `first` where both images lie; the
// optional `second` is only asked for.
OfxStatus invertRender(const void* handle, OfxPropertySetHandle in, const char* first,
                       const char* second) {
  double time = 0;
  gProps->propGetDouble(in, kOfxPropTime, 0, &time);
  OfxImageClipHandle clip = nullptr;
  if (gEffects->clipGetHandle((OfxImageEffectHandle)handle, first, &clip, nullptr) != kOfxStatOK)
    return kOfxStatFailed;
  OfxPropertySetHandle image = nullptr;
  if (gEffects->clipGetImage(clip, time, nullptr, &image) != kOfxStatOK) return kOfxStatFailed;
  void* data = nullptr;
  int bounds[4] = {};
  gProps->propGetPointer(image, kOfxImagePropData, 0, &data);
  gProps->propGetIntN(image, kOfxImagePropBounds, 4, bounds);
  const float* src = static_cast<const float*>(data);
  // Counts only the renders that got an image for their first input.
  ++gProbe.inputRenders;

  OfxImageClipHandle other = nullptr;
  OfxPropertySetHandle otherImage = nullptr;
  // Set anew in each render, so that -1 means the second clip was not found this time and no older
  // status shows through.
  gProbe.secondInputStatus = -1;
  if (gEffects->clipGetHandle((OfxImageEffectHandle)handle, second, &other, nullptr) ==
      kOfxStatOK) {
    // The status is only recorded: an optional input without an image must not stop the render. If
    // an image does come, it goes straight back, as its pixels are not used.
    gProbe.secondInputStatus = gEffects->clipGetImage(other, time, nullptr, &otherImage);
    if (otherImage) gEffects->clipReleaseImage(otherImage);
  }
  gProbe.secondInputConnected = connected(handle, second) ? 1 : 0;

  Output o;
  // The source is tested first, so no output is fetched when there is nothing to read. The input
  // image is already held here and has to be released before leaving.
  if (!src || !outputOf(handle, time, o)) {
    gEffects->clipReleaseImage(image);
    return kOfxStatFailed;
  }
  const int sw = bounds[2] - bounds[0];
  // Walks in image coordinates, not from zero, because the two images may have different bounds.
  // If the output starts at x = 10 and the input at 0, the output's first column reads the input's
  // column 10.
  for (int y = o.bounds[1]; y < o.bounds[3]; ++y)
    for (int x = o.bounds[0]; x < o.bounds[2]; ++x) {
      float* px = o.data + (std::size_t(y - o.bounds[1]) * std::size_t(o.width()) +
                            std::size_t(x - o.bounds[0])) *
                               4;
      // Outside the input the output pixel is left as the host handed it over.
      if (x < bounds[0] || x >= bounds[2] || y < bounds[1] || y >= bounds[3]) continue;
      const float* s =
          src + (std::size_t(y - bounds[1]) * std::size_t(sw) + std::size_t(x - bounds[0])) * 4;
      // Inverts against alpha, as premultiplied colour requires: (0.2, 0.1, 0, 0.5) becomes (0.3,
      // 0.4, 0.5, 0.5), and a fully transparent black pixel stays at zero.
      px[0] = s[3] - s[0], px[1] = s[3] - s[1], px[2] = s[3] - s[2], px[3] = s[3];
    }
  gEffects->clipReleaseImage(o.image);
  gEffects->clipReleaseImage(image);
  return kOfxStatOK;
}

// Writes the optional flag in both cases, so a required input says so explicitly instead of
// relying on the host's default.
void defineInput(const void* handle, const char* name, bool optional) {
  OfxPropertySetHandle props = nullptr;
  gEffects->clipDefine((OfxImageEffectHandle)handle, name, &props);
  gProps->propSetInt(props, "OfxImageClipPropOptional", 0, optional ? 1 : 0);
}

OfxStatus letteredInputsEntry(const char* action, const void* handle, OfxPropertySetHandle in,
                              OfxPropertySetHandle) {
  if (is(action, kOfxActionLoad)) return load();
  if (is(action, kOfxActionDescribe)) {
    describe(handle, "Lettered Inputs",
             {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral});
    return kOfxStatOK;
  }
  if (is(action, kOfxImageEffectActionDescribeInContext)) {
    char* context = nullptr;
    gProps->propGetString(in, kOfxImageEffectPropContext, 0, &context);
    copyText(gProbe.describedContext, sizeof gProbe.describedContext, context);
    // A missing context is treated like Filter. Only General defines "A", so a render in Filter
    // fails at invertRender's first clip lookup.
    if (context && std::strcmp(context, kOfxImageEffectContextGeneral) == 0) {
      defineInput(handle, "A", false);
      defineInput(handle, "B", true);
    } else {
      defineClip(handle, "Source");
    }
    defineClip(handle, "Output");
    return kOfxStatOK;
  }
  if (is(action, kOfxImageEffectActionRender)) return invertRender(handle, in, "A", "B");
  return kOfxStatReplyDefault;
}

OfxStatus numberedInputsEntry(const char* action, const void* handle, OfxPropertySetHandle in,
                              OfxPropertySetHandle) {
  if (is(action, kOfxActionLoad)) return load();
  if (is(action, kOfxActionDescribe)) {
    describe(handle, "Numbered Inputs", {kOfxImageEffectContextGeneral});
    return kOfxStatOK;
  }
  if (is(action, kOfxImageEffectActionDescribeInContext)) {
    // The output is defined before the inputs, so a host cannot take the first clip for the
    // source.
    defineClip(handle, "Output");
    defineInput(handle, "0", false);
    defineInput(handle, "1", true);
    return kOfxStatOK;
  }
  // Its first input is not optional: without it there is nothing to make.
  if (is(action, kOfxActionCreateInstance))
    return connected(handle, "0") ? kOfxStatOK : kOfxStatFailed;
  if (is(action, kOfxImageEffectActionRender)) return invertRender(handle, in, "0", "1");
  return kOfxStatReplyDefault;
}

// Answers identity itself, so neither identityCalls nor the renderInstead switch plays a part
// here. Describe is caught too, to give its own label; load, the clips and the render go on to
// identityEntry.
OfxStatus holdFirstEntry(const char* action, const void* handle, OfxPropertySetHandle in,
                         OfxPropertySetHandle out) {
  if (is(action, "OfxImageEffectActionIsIdentity")) {
    gProps->propSetString(out, kOfxPropName, 0, "Source");
    // An absolute time, unlike the offset that identityEntry adds to the asked one.
    gProps->propSetDouble(out, kOfxPropTime, 0, 0.0);
    return kOfxStatOK;
  }
  if (is(action, kOfxActionDescribe)) {
    describe(handle, "Hold First", {kOfxImageEffectContextFilter});
    return kOfxStatOK;
  }
  // A render paints red: the host should have shown frame 0 instead.
  return identityEntry(action, handle, in, out);
}

// A row's position is the index that hosts and tests ask for, so a new plug-in belongs at the end.
// Among the three rows with the same id the highest version, 2.3, stands in the middle, so taking
// the first or the last of them does not find it.
OfxPlugin gPlugins[] = {
    {kOfxImageEffectPluginApi, 1, "com.tarn.std.byteOnly", 1, 0, setHost, byteOnlyEntry},
    {kOfxImageEffectPluginApi, 1, "com.tarn.std.shortOnly", 1, 0, setHost, shortOnlyEntry},
    {kOfxImageEffectPluginApi, 1, "com.tarn.std.floatAndByte", 1, 0, setHost, floatAndByteEntry},
    {kOfxImageEffectPluginApi, 1, "com.tarn.std.identity", 1, 0, setHost, identityEntry},
    {kOfxImageEffectPluginApi, 1, "com.tarn.std.checker", 1, 0, setHost, checkerEntry},
    {kOfxImageEffectPluginApi, 1, "com.tarn.std.filePath", 1, 0, setHost, filePathEntry},
    {kOfxImageEffectPluginApi, 1, "com.tarn.std.versioned", 1, 9, setHost, versionedEntry},
    {kOfxImageEffectPluginApi, 1, "com.tarn.std.versioned", 2, 3, setHost, versionedEntry},
    {kOfxImageEffectPluginApi, 1, "com.tarn.std.versioned", 2, 0, setHost, versionedEntry},
    {kOfxImageEffectPluginApi, 1, "com.tarn.std.generalFilter", 1, 0, setHost, generalFilterEntry},
    {kOfxImageEffectPluginApi, 1, "com.tarn.std.generalWithoutSource", 1, 0, setHost,
     generalWithoutSourceEntry},
    {kOfxImageEffectPluginApi, 1, "com.tarn.std.letteredInputs", 1, 0, setHost,
     letteredInputsEntry},
    {kOfxImageEffectPluginApi, 1, "com.tarn.std.numberedInputs", 1, 0, setHost,
     numberedInputsEntry},
    {kOfxImageEffectPluginApi, 1, "com.tarn.std.holdFirst", 1, 0, setHost, holdFirstEntry},
};

} // namespace

// Derived from the table, so adding a row is enough. EXPORT gives the function an unmangled name
// and keeps it visible to a lookup by name even if the binary is built with hidden symbols.
EXPORT int OfxGetNumberOfPlugins(void) {
  return int(sizeof gPlugins / sizeof gPlugins[0]);
}

// An index outside the table, negative ones included, gives null. The result points into static
// storage, so the caller must not free it.
EXPORT OfxPlugin* OfxGetPlugin(int nth) {
  return nth >= 0 && nth < OfxGetNumberOfPlugins() ? &gPlugins[nth] : nullptr;
}

// Hands out the live record, not a copy: a test can set holdFrames or renderInstead before an
// action and read the results after it. The pointer is good only while the binary stays loaded.
EXPORT StandardProbe* TestStandardProbe(void) {
  return &gProbe;
}
