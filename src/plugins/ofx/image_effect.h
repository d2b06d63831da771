#pragma once
// Effects, clips and images: the records behind effect and clip handles, the
// render frame the effect attaches for a render action, the image effect
// suite, and the set-up that turns a copy of a descriptor into an instance.
//
// Names the effect code knows them by: `Instance` is ImageEffect,
// `RenderArgs` is RenderFrame, `init`/`setup` are copyFrom/setUpInstance,
// `makeImage` is fillImageProperties.
#include "core/base/time.h"
#include "plugins/ofx/ofx_api.h"
#include "plugins/ofx/params.h"
#include "plugins/ofx/property_set.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::ofx {

struct Plugin;
struct ImageEffect;

// x, y, width, height in render pixels; a width or height of 0 or less is unset.
struct PixelRegion {
  int x = 0, y = 0, width = 0, height = 0;
  bool set() const { return width > 0 && height > 0; }
};

// What a render action sees of the render: float RGBA rows, 16 bytes a pixel.
struct RenderFrame {
  int width = 0, height = 0;
  double renderScale = 1.0;
  float* source = nullptr;
  float* output = nullptr;
  double time = 0.0;
  std::function<float*(double time)> fetchAtTime;           // the source at another time
  std::function<float*(const std::string& clip)> fetchClip; // another clip's pixels
  PixelRegion sourceRegion, outputRegion;
};

struct Clip {
  std::string name;
  PropertySet properties;
  ImageEffect* effect = nullptr;
  bool output = false; // named exactly "Output"
  // Receives the layer: "Source", or in General, which names its inputs
  // freely, the first input the plug-in does not mark optional.
  bool layer = false;
};

// An image handed out by clipGetImage: its properties first; the pixels
// belong to the render.
struct Image {
  PropertySet properties;
  std::vector<unsigned char> buffer;
};

// A descriptor or an instance; begins with its property set.
struct ImageEffect {
  PropertySet properties;
  ParamSet params;
  std::vector<std::unique_ptr<Clip>> clips;
  RenderFrame* renderFrame = nullptr; // null outside a render
  core::ObjectId owner = 0;           // the project effect this instance serves
  double currentTime = 0.0;

  // Makes this object a copy of the descriptor with fresh parameter values.
  void copyFrom(const ImageEffect& descriptor);
  // The instance and clip properties this host promises every instance.
  void setUpInstance(const Plugin& plugin, int frameWidth, int frameHeight, double renderScale,
                     double frameRate);
  Param* findParam(std::string_view name) const;
  Clip* findClip(std::string_view name) const;
  // The clip that receives the layer, or null when none does.
  Clip* layerClip() const;
};

// Marks the clip of a described effect that receives the layer: "Source"
// when it is defined, else the first input not marked optional, else the
// first input. A generator with no input has none.
void markLayerClip(ImageEffect& described);

inline ImageEffect* effectFromHandle(const void* h) {
  return reinterpret_cast<ImageEffect*>(const_cast<void*>(h));
}
inline OfxImageEffectHandle handleOf(ImageEffect& effect) {
  return reinterpret_cast<OfxImageEffectHandle>(&effect);
}

// The properties of an image of these pixels over (x, y, w, h).
void fillImageProperties(PropertySet& image, const RenderFrame& frame, void* pixels,
                         const PixelRegion& bounds, const std::string& uniqueId);

// "OfxImageEffectSuite" version 1.
const OfxImageEffectSuiteV1* imageEffectSuite();

} // namespace tarn::ofx
