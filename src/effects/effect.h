#pragma once
// The one interface through which the renderer runs an effect on a layer's
// picture. Built-in kernels and the plug-in hosts implement it; the registry
// makes one object per effect id and keeps it for the renderer's life.
#include "core/scene/scene_effect.h"
#include "gpu/wgpu.h"

#include <map>
#include <string>
#include <vector>

namespace tarn::effects {

// The extra pictures an effect receives: "@backdrop", "@rest" and linked
// layers under their parameter key ("effect.mask").
using LayerTextures = std::map<std::string, wgpu::Texture>;

class Effect {
public:
  Effect() = default;
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;
  virtual ~Effect() = default;

  // Work-texture pixels the output reaches beyond the layer's bounds on
  // each side, at this scale.
  virtual int padding(const core::SceneEffect& effect, double scale) = 0;
  // Records the passes that read the source (and the extra pictures) and
  // write every pixel of the destination. Recorded commands run only after
  // this returns.
  virtual void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& effect, double scale,
                      const wgpu::Texture& source, const wgpu::Texture& destination,
                      const LayerTextures& layers) = 0;
  // How encodeForPutDown stores its destination.
  struct PutDown {
    // The texels are stored as the put-down leaves them (each value kept
    // where above zero, else +0, and the whole texel +0 where alpha is not
    // above zero), so it need not read them again; false when they are
    // stored as encode stores them.
    bool clamped = false;
    // With clamped, filled in when the recorded commands run: the least
    // alpha stored in each tile of tileWidth × tileHeight texels, `across`
    // tiles a row of them, rows from the top left; empty when not known.
    int tileWidth = 0, tileHeight = 0, across = 0;
    std::vector<float> leastAlpha;
  };
  // Records what encode records for a destination the frame then takes over
  // at full strength, and says in `stored` how it is stored; `stored` must
  // outlive the commands' run.
  virtual void encodeForPutDown(wgpu::CommandEncoder& encoder, const core::SceneEffect& effect,
                                double scale, const wgpu::Texture& source,
                                const wgpu::Texture& destination, const LayerTextures& layers,
                                PutDown& stored) {
    stored = {};
    encode(encoder, effect, scale, source, destination, layers);
  }
  virtual bool wantsBackdrop() { return false; }
  virtual bool wantsLayerContext() { return false; }
  virtual bool wantsRest() { return false; }
  // Frees cached resources last used before the cut-off (seconds on the
  // clock of nowSeconds).
  virtual void releaseCache(double /*cutOff*/) {}
  // How far, in layer units at scale 1, the output reaches beyond the layer.
  virtual double extraExtent(const core::SceneEffect& /*effect*/) { return 0.0; }
  // Asked right after encode: true when the frame just drawn must not be cached.
  virtual bool uncacheable() { return false; }
};

} // namespace tarn::effects
