#pragma once
// Effect ids to effect objects for one renderer: the built-in factories, a
// process-wide table of plug-in factories, one object per id kept for the
// registry's life, the scratch pools its effects made (for purging), and the
// mix that lays an effect's result over its input by mask and opacity.
#include "effects/effect.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tarn::gpu {
class Context;
}

namespace tarn::effects {

class WorkTextures;
class MixKernel;

using BuiltinFactory = std::function<std::unique_ptr<Effect>()>;
using ExternalFactory =
    std::function<std::unique_ptr<Effect>(gpu::Context& context, const std::string& id)>;
using TracerFactory = std::function<std::unique_ptr<Effect>(gpu::Context& context)>;

// The tracer effect's own factory, installed by the library that owns it;
// until then "tarn.tracer" makes nothing.
void setTracerFactory(TracerFactory factory);

// Marks the calling thread's frame as not cacheable (plug-in effects call it
// from encode); takeUncacheable returns the flag and clears it. The renderer
// takes it right after each effect encodes, so the mark lands on that frame.
void markUncacheable();
bool takeUncacheable();
// Marks the calling thread's frame as lacking a picture of the layer at
// another time that an effect asked for; the effect has told the evaluation
// of the time, so a frame drawn only once is worth evaluating and drawing
// again. takeMissingTimes returns the flag and clears it.
void markMissingTimes();
bool takeMissingTimes();

class Registry {
public:
  explicit Registry(gpu::Context& context);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The effect of this id, made on first use from its built-in factory, else
  // from the plug-in factory whose prefix begins it; null for an unknown id
  // or a plug-in factory that made nothing (asked again next time).
  Effect* get(const std::string& id);
  // True when the effect was made by a plug-in factory.
  bool isPlugin(const Effect* effect) const { return plugins_.contains(effect); }
  // A plug-in factory for every registry, for the ids this prefix begins; a
  // later one replaces an earlier one of the same prefix. Built-in ids win
  // over plug-in ids.
  static void addExternal(const std::string& id, ExternalFactory factory);
  // Adds or replaces a built-in factory of this registry.
  void addBuiltin(const std::string& id, BuiltinFactory factory);

  // True when the effect has a mask layer or an opacity below 99.999 %.
  static bool needsMix(const core::SceneEffect& effect, const LayerTextures& layers);
  // Blends input (at mask 0) and effected (at mask 1) into destination, in
  // display-encoded premultiplied form.
  void mix(wgpu::CommandEncoder& encoder, const core::SceneEffect& effect,
           const wgpu::Texture& input, const wgpu::Texture& effected,
           const wgpu::Texture& destination, const LayerTextures& layers);
  // Frees pooled textures and effect caches unused for maxAge seconds;
  // returns the pooled bytes freed.
  std::size_t purge(double maxAge);

private:
  gpu::Context* context_;
  std::map<std::string, BuiltinFactory> builtins_;
  std::vector<WorkTextures*> pools_;
  std::map<std::string, std::unique_ptr<Effect>> effects_;
  std::set<const Effect*> plugins_;
  std::unique_ptr<MixKernel> mix_;
};

} // namespace tarn::effects
