/*
 * Turns a descriptor into an instance in two steps. `copyFrom` replaces the properties, parameters
 * and clips with copies, then `setUpInstance` writes the context, sizes, rates and pixel formats
 * over them. The order matters: the second step visits the clips that the first one made, and a
 * later copy would wipe out what it wrote.
 */
#include "plugins/ofx/binaries.h"
#include "plugins/ofx/image_effect.h"

namespace tarn::ofx {

namespace {

PropertyValues text(std::string s) {
  return {PropertyValue(std::move(s))};
}

} // namespace

// The descriptor must be another object, since the lists here are cleared before its own are read.
// Handles to the old parameters and clips become invalid. `renderFrame`, `owner` and `currentTime`
// are left alone.
void ImageEffect::copyFrom(const ImageEffect& descriptor) {
  properties = descriptor.properties;
  params.properties = descriptor.params.properties;
  params.params.clear();
  for (const auto& from : descriptor.params.params) {
    // Copies the whole definition, then drops any value the descriptor carried in favour of the
    // default.
    auto copy = std::make_unique<Param>(*from);
    copy->resetToDefault();
    params.params.push_back(std::move(copy));
  }
  clips.clear();
  for (const auto& from : descriptor.clips) {
    auto copy = std::make_unique<Clip>();
    copy->name = from->name;
    copy->properties = from->properties;
    copy->output = from->output;
    copy->layer = from->layer;
    // Must point at the new instance, because `clipGetImage` finds the render frame through it.
    copy->effect = this;
    clips.push_back(std::move(copy));
  }
}

// `renderScale` must not be zero. Sizes are stored at full scale: 960 pixels at 0.5 become 1920.
void ImageEffect::setUpInstance(const Plugin& plugin, int frameWidth, int frameHeight,
                                double renderScale, double frameRate) {
  const double rate = frameRate >= 1.0 ? frameRate : 1.0; // NaN too becomes 1
  const double width = frameWidth / renderScale, height = frameHeight / renderScale;
  PropertySet& p = properties;
  setValues(p, "OfxPropType", text("OfxTypeImageEffectInstance"));
  setValues(p, "OfxImageEffectPropContext", text(plugin.context));
  // Keeps a pointer the plug-in has already stored, so running the set-up again does not lose its
  // data.
  if (!hasProperty(p, "OfxPropInstanceData"))
    setValues(p, "OfxPropInstanceData", {static_cast<void*>(nullptr)});
  setValues(p, "OfxImageEffectPropProjectSize", {width, height});
  setValues(p, "OfxImageEffectPropProjectOffset", {0.0, 0.0});
  setValues(p, "OfxImageEffectPropProjectExtent", {width, height});
  setValues(p, "OfxImageEffectPropPixelAspectRatio", {1.0});
  // The same 1000000 ends the clips' frame ranges below; keep them in step.
  setValues(p, "OfxImageEffectInstancePropEffectDuration", {1000000.0});
  setValues(p, "OfxImageEffectInstancePropSequentialRender", {0});
  setValues(p, "OfxImageEffectPropFrameRate", {rate});
  setValues(p, "OfxPropIsInteractive", {0});
  for (const auto& clip : clips) {
    PropertySet& c = clip->properties;
    // These formats must agree with what `fillImageProperties` puts on the images themselves.
    setValues(c, "OfxImageEffectPropPixelDepth", text("OfxBitDepthFloat"));
    setValues(c, "OfxImageEffectPropComponents", text("OfxImageComponentRGBA"));
    setValues(c, "OfxImageClipPropUnmappedPixelDepth", text("OfxBitDepthFloat"));
    setValues(c, "OfxImageClipPropUnmappedComponents", text("OfxImageComponentRGBA"));
    setValues(c, "OfxImageEffectPropPreMultiplication", text("OfxImageAlphaPremultiplied"));
    setValues(c, "OfxImagePropPixelAspectRatio", {1.0});
    setValues(c, "OfxImageEffectPropFrameRate", {rate});
    setValues(c, "OfxImageEffectPropFrameRange", {0.0, 1000000.0});
    setValues(c, "OfxImageEffectPropUnmappedFrameRange", {0.0, 1000000.0});
    setValues(c, "OfxImageEffectPropUnmappedFrameRate", {rate});
    setValues(c, "OfxImageClipPropFieldOrder", text("OfxFieldNone"));
    // Just the output and the layer's clip count as connected, so the layer mark has to be in the
    // descriptor before it is copied.
    setValues(c, "OfxImageClipPropConnected", {clip->output || clip->layer ? 1 : 0});
    setValues(c, "OfxImageClipPropContinuousSamples", {0});
    setValues(c, "kOfxImageClipPropThumbnail", {0});
  }
}

} // namespace tarn::ofx
