/*
 * Gives plug-ins access to effects, clips and pixels through the C function table at the end of
 * the unnamed namespace. Handles are the addresses of the host's own records, cast back on entry.
 * `clipDefine` adds clips to an effect, `markLayerClip` then picks the one that receives the
 * layer, and `clipGetImage` uses that mark to choose pixels from the `RenderFrame` attached to the
 * effect. Without a frame no image is given, though the region of definition still has an answer.
 * Each image belongs to the plug-in until `clipReleaseImage`.
 */
#include "plugins/ofx/image_effect.h"

#include "plugins/ofx/suite_support.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tarn::ofx {

namespace {

using detail::answer;

PropertyValues text(std::string s) {
  return {PropertyValue(std::move(s))};
}

Clip* clipFromHandle(OfxImageClipHandle h) {
  return reinterpret_cast<Clip*>(h);
}

// Starting values for a new clip, which the plug-in can change through the set that `clipDefine`
// returns. Optional starts at 0, so a clip counts as mandatory in `markLayerClip` until the
// plug-in says otherwise.
void defineClipProperties(PropertySet& p, const std::string& name) {
  setValues(p, "OfxPropType", text("OfxTypeClip"));
  setValues(p, "OfxPropName", text(name));
  setValues(p, "OfxPropLabel", text(name));
  // Starts with no values; the plug-in names the components it takes.
  setValues(p, "OfxImageEffectPropSupportedComponents", {});
  setValues(p, "OfxPropShortLabel", text(name));
  setValues(p, "OfxPropLongLabel", text(name));
  setValues(p, "OfxImageEffectPropTemporalClipAccess", {0});
  setValues(p, "OfxImageClipPropOptional", {0});
  setValues(p, "OfxImageClipPropIsMask", {0});
  setValues(p, "OfxImageClipPropFieldExtraction", text("OfxFieldDoubled"));
  setValues(p, "OfxImageEffectPropSupportsTiles", {1});
}

// Six decimals whatever the locale: 1.5 gives "1.500000". The largest double needs 309 digits
// before the point, so with sign, point and decimals it fits in 400 characters.
std::string fixed(double value) {
  char buffer[400];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string();
}

OfxStatus getPropertySet(OfxImageEffectHandle effect, OfxPropertySetHandle* out) {
  if (!effect || !out) return kOfxStatErrBadHandle;
  *out = handleOf(effectFromHandle(effect)->properties);
  return kOfxStatOK;
}

// The handle points at the `params` member inside the effect, so it is valid just as long as the
// effect is.
OfxStatus getParamSet(OfxImageEffectHandle effect, OfxParamSetHandle* out) {
  if (!effect || !out) return kOfxStatErrBadHandle;
  *out = reinterpret_cast<OfxParamSetHandle>(&effectFromHandle(effect)->params);
  return kOfxStatOK;
}

// Defining a name a second time returns the existing clip with its properties as they are. `out`
// may be null.
OfxStatus clipDefine(OfxImageEffectHandle effect, const char* name, OfxPropertySetHandle* out) {
  return answer([&]() -> OfxStatus {
    if (!effect || !name) return kOfxStatErrBadHandle;
    ImageEffect& e = *effectFromHandle(effect);
    Clip* clip = e.findClip(name);
    if (!clip) {
      auto made = std::make_unique<Clip>();
      made->name = name;
      made->effect = &e;
      // The match is exact, so "output" would be an input.
      made->output = made->name == "Output";
      defineClipProperties(made->properties, made->name);
      // The list holds pointers, so growing it moves no clip and the handles given out earlier
      // stay valid.
      e.clips.push_back(std::move(made));
      clip = e.clips.back().get();
    }
    if (out) *out = handleOf(clip->properties);
    return kOfxStatOK;
  });
}

// Looks a clip up but never creates one: an unknown name is a bad handle. Either result pointer
// may be null when the caller wants just the other.
OfxStatus clipGetHandle(OfxImageEffectHandle effect, const char* name, OfxImageClipHandle* out,
                        OfxPropertySetHandle* props) {
  if (!effect || !name) return kOfxStatErrBadHandle;
  Clip* clip = effectFromHandle(effect)->findClip(name);
  if (!clip) return kOfxStatErrBadHandle;
  if (out) *out = reinterpret_cast<OfxImageClipHandle>(clip);
  if (props) *props = handleOf(clip->properties);
  return kOfxStatOK;
}

OfxStatus clipGetPropertySet(OfxImageClipHandle clip, OfxPropertySetHandle* out) {
  if (!clip || !out) return kOfxStatErrBadHandle;
  *out = handleOf(clipFromHandle(clip)->properties);
  return kOfxStatOK;
}

// Wraps the render's pixels in a new `Image` without copying them. The requested region is
// ignored; the bounds in the image tell the plug-in what it got.
OfxStatus clipGetImage(OfxImageClipHandle clipHandle, OfxTime time, const OfxRectD*,
                       OfxPropertySetHandle* out) {
  return answer([&]() -> OfxStatus {
    if (!clipHandle || !out) return kOfxStatErrBadHandle;
    *out = nullptr;
    const Clip& clip = *clipFromHandle(clipHandle);
    const RenderFrame* frame = clip.effect ? clip.effect->renderFrame : nullptr;
    // `renderFrame` is null outside a render, so there are no pixels to give then.
    if (!frame) return kOfxStatFailed;
    const bool source = clip.layer;
    // The output buffer comes first, then the layer's source, then the callback for other clips by
    // name. An absent callback or a null answer ends in kOfxStatFailed.
    float* pixels = nullptr;
    if (clip.output)
      pixels = frame->output;
    else if (source)
      pixels = frame->source;
    else if (frame->fetchClip)
      pixels = frame->fetchClip(clip.name);
    if (!pixels) return kOfxStatFailed;
    // Just the layer clip can be read at another time. With the frame at 2.0, a request for 3.0
    // goes to `fetchAtTime`, while a difference of up to 1e-6 counts as the current frame. If the
    // fetch gives null, the current pixels are kept.
    if (source && std::fabs(time - frame->time) > 1e-6 && frame->fetchAtTime)
      if (float* other = frame->fetchAtTime(time)) pixels = other;
    // Extra clips are handed over as the whole work texture.
    const PixelRegion region = source        ? frame->sourceRegion
                               : clip.output ? frame->outputRegion
                                             : PixelRegion{};
    // An unset region means the whole frame, with its origin at 0, 0.
    const PixelRegion bounds =
        region.set() ? region : PixelRegion{0, 0, frame->width, frame->height};
    // The unique pointer frees the image if filling it throws; after that, ownership passes to the
    // plug-in with the handle. The handle is the address of `properties`, which must stay the
    // first member because `clipReleaseImage` casts it back to an `Image`.
    auto image = std::make_unique<Image>();
    fillImageProperties(image->properties, *frame, pixels, bounds, clip.name + "@" + fixed(time));
    *out = handleOf(image.release()->properties);
    return kOfxStatOK;
  });
}

// Takes a handle from `clipGetImage`, once. Null does nothing, and the pixels are not freed
// because the image merely points at them.
OfxStatus clipReleaseImage(OfxPropertySetHandle image) {
  delete reinterpret_cast<Image*>(image);
  return kOfxStatOK;
}

// Answers in full-size coordinates, so render pixels are divided by the scale: a 960 pixel wide
// frame at scale 0.5 reports 1920. The time plays no part.
OfxStatus clipGetRegionOfDefinition(OfxImageClipHandle clipHandle, OfxTime, OfxRectD* out) {
  if (!clipHandle || !out) return kOfxStatErrBadHandle;
  const Clip& clip = *clipFromHandle(clipHandle);
  const RenderFrame* frame = clip.effect ? clip.effect->renderFrame : nullptr;
  if (frame) {
    // The floor keeps a scale of zero or less from dividing by zero or flipping the rectangle.
    const double d = std::max(frame->renderScale, 1e-6);
    // With x 100 and width 400 at scale 0.5, the layer spans 200 to 1000.
    const PixelRegion& r = frame->sourceRegion;
    if (clip.layer && r.set())
      *out = {r.x / d, r.y / d, (r.x + r.width) / d, (r.y + r.height) / d};
    else
      *out = {0, 0, frame->width / d, frame->height / d};
  } else {
    // Outside a render the project size that `setUpInstance` stored takes the frame's place. A
    // clip with no effect gets 1920 by 1080.
    const PropertySet* props = clip.effect ? &clip.effect->properties : nullptr;
    *out = {0, 0, props ? getDouble(*props, "OfxImageEffectPropProjectSize", 0, 1920) : 1920,
            props ? getDouble(*props, "OfxImageEffectPropProjectSize", 1, 1080) : 1080};
  }
  return kOfxStatOK;
}

// Plug-ins poll this during a render; 0 means carry on, so the host never asks one to stop early.
int abortRender(OfxImageEffectHandle) {
  return 0;
}

OfxStatus imageMemoryAlloc(OfxImageEffectHandle, size_t size, OfxImageMemoryHandle* out) {
  if (!out) return kOfxStatErrBadHandle;
  // malloc(0) may return null, which would read as out of memory, so an empty request takes one
  // byte.
  void* block = std::malloc(size ? size : 1);
  *out = static_cast<OfxImageMemoryHandle>(block);
  return block ? kOfxStatOK : kOfxStatErrMemory;
}

OfxStatus imageMemoryFree(OfxImageMemoryHandle handle) {
  std::free(handle);
  return kOfxStatOK;
}

// The handle is the block's own address, so locking just hands it back. No count is kept, and
// unlocking has nothing to undo.
OfxStatus imageMemoryLock(OfxImageMemoryHandle handle, void** out) {
  if (!out) return kOfxStatErrBadHandle;
  *out = handle;
  return kOfxStatOK;
}

OfxStatus imageMemoryUnlock(OfxImageMemoryHandle) {
  return kOfxStatOK;
}

// Filled by position, so the order must follow OfxImageEffectSuiteV1. Swapping imageMemoryFree and
// imageMemoryUnlock would still compile, as their signatures are the same.
const OfxImageEffectSuiteV1 kImageEffectSuite = {
    getPropertySet,     getParamSet,      clipDefine,       clipGetHandle,
    clipGetPropertySet, clipGetImage,     clipReleaseImage, clipGetRegionOfDefinition,
    abortRender,        imageMemoryAlloc, imageMemoryFree,  imageMemoryLock,
    imageMemoryUnlock};

} // namespace

// Rectangles go out as two corners, not as a size: x 100, y 50, 400 by 300 becomes 100, 50, 500,
// 350.
void fillImageProperties(PropertySet& p, const RenderFrame& frame, void* pixels,
                         const PixelRegion& b, const std::string& uniqueId) {
  setValues(p, "OfxPropType", text("OfxTypeImage"));
  setValues(p, "OfxImageEffectPropPixelDepth", text("OfxBitDepthFloat"));
  setValues(p, "OfxImageEffectPropComponents", text("OfxImageComponentRGBA"));
  setValues(p, "OfxImageEffectPropPreMultiplication", text("OfxImageAlphaPremultiplied"));
  setValues(p, "OfxImageEffectPropRenderScale", {frame.renderScale, frame.renderScale});
  setValues(p, "OfxImagePropPixelAspectRatio", {1.0});
  setValues(p, "kOfxImageClipPropThumbnail", {0});
  setValues(p, "OfxImagePropData", {pixels});
  setValues(p, "OfxImagePropBounds", {b.x, b.y, b.x + b.width, b.y + b.height});
  setValues(p, "OfxImagePropRegionOfDefinition", {b.x, b.y, b.x + b.width, b.y + b.height});
  // Four floats make 16 bytes a pixel, so 1920 pixels give 30720 bytes. The rows must be packed to
  // the width of the bounds, with no padding.
  setValues(p, "OfxImagePropRowBytes", {b.width * 16});
  setValues(p, "OfxImagePropField", text("OfxFieldNone"));
  setValues(p, "OfxImagePropUniqueIdentifier", text(uniqueId));
}

Param* ImageEffect::findParam(std::string_view name) const {
  return params.find(name);
}

Clip* ImageEffect::findClip(std::string_view name) const {
  for (const auto& clip : clips)
    if (clip->name == name) return clip.get();
  return nullptr;
}

// `markLayerClip` leaves at most one clip marked, so the first hit is the answer.
Clip* ImageEffect::layerClip() const {
  for (const auto& clip : clips)
    if (clip->layer) return clip.get();
  return nullptr;
}

// Clears old marks as it goes, so it can run again after the clips change. With an optional "Back"
// followed by a mandatory "Front" and no "Source", it picks "Front"; if both were optional it
// would pick "Back".
void markLayerClip(ImageEffect& described) {
  Clip* source = nullptr;
  Clip* mandatory = nullptr;
  Clip* firstInput = nullptr;
  for (const auto& clip : described.clips) {
    clip->layer = false;
    if (clip->output) continue;
    if (!firstInput) firstInput = clip.get();
    if (!source && clip->name == kOfxImageEffectSimpleSourceClipName) source = clip.get();
    // A clip without the property counts as mandatory, as the fallback is 0 too.
    if (!mandatory && getDouble(clip->properties, "OfxImageClipPropOptional", 0, 0) == 0)
      mandatory = clip.get();
  }
  Clip* chosen = source ? source : mandatory ? mandatory : firstInput;
  if (chosen) chosen->layer = true;
}

const OfxImageEffectSuiteV1* imageEffectSuite() {
  return &kImageEffectSuite;
}

} // namespace tarn::ofx
