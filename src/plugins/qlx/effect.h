#pragma once
// The effect object that runs every effect of a native plug-in: one per
// renderer and effect id, used only on that renderer's thread. It turns the
// renderer's padding and encode calls into the plug-in's instance, padding
// and render functions, each run guarded so a failing plug-in turns its
// bundle off and the effect then shows its source.
#include "effects/cpu_bridge.h"
#include "effects/effect.h"
#include "plugins/qlx/bundle.h"
#include "plugins/qlx/host_api.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarn::gpu {
class Context;
}

namespace tarn::qlx {

// Plug-in instances stay this long past the renderer's purge cut-off.
inline constexpr double kInstanceGraceSeconds = 25.0;
// The most padding a plug-in may ask for, in work-texture pixels.
inline constexpr int kMostPadding = 2048;

// The text an effect that draws with WebGPU shows: there is no device here.
inline constexpr const char* kNoGpuText =
    "WebGPU: no GPU device here, so the effect shows its source";

class QlxEffect : public effects::Effect {
public:
  struct Instance {
    void* handle = nullptr; // what createInstance returned
    bool tried = false;     // creation was attempted
    double lastUsed = 0;    // nowSeconds of the last use
  };
  struct LayerPixels {
    bool fetched = false; // read during the current render
    bool ok = false;
    std::int32_t width = 0, height = 0;
    std::vector<float> pixels; // packed rows, width × 4 floats each
  };

  QlxEffect(gpu::Context& context, Entry* entry);
  ~QlxEffect() override;

  int padding(const core::SceneEffect& effect, double scale) override;
  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& effect, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const effects::LayerTextures& layers) override;
  // The plug-in reads the layer's bounds from the context.
  bool wantsLayerContext() override { return true; }
  void releaseCache(double cutOff) override;

  // The record of the instance id, made (and the plug-in instance created)
  // on first use; stamps its last use.
  Instance& instanceFor(std::int64_t instanceId);
  // The layer texture's pixels, read at most once per render; false when the
  // read failed.
  bool fetchLayerPixels(const std::string& key, const wgpu::Texture& texture, CpuImage* out);

  // For tests: the records held now.
  const std::map<std::int64_t, Instance>& instances() const { return instances_; }
  std::size_t cachedLayers() const { return layerCache_.size(); }
  std::size_t pixelCapacity() const { return pixels_.capacity(); }

private:
  bool off() const;
  bool display() const;
  void dropInstance(Instance& record);
  void passThrough(wgpu::CommandEncoder& encoder, const wgpu::Texture& source,
                   const wgpu::Texture& destination);
  struct CpuResult {
    bool rendered = false; // the source was read and the plug-in called
    unsigned long code = 0;
    std::int32_t status = TARN_RENDER_NOTHING;
    bool missingFrame = false;
    double cpuMs = 0; // in the render call
  };
  CpuResult renderCpu(wgpu::CommandEncoder& encoder, const wgpu::Texture& source,
                      const wgpu::Texture& destination, const effects::LayerTextures& layers,
                      const EffectContext& context, void* handle);

  Entry* entry_;
  effects::CpuBridge bridge_;
  effects::CpuBridge layerBridge_;
  std::vector<float> pixels_;
  std::map<std::string, LayerPixels> layerCache_;
  std::map<std::int64_t, Instance> instances_;
};

std::unique_ptr<QlxEffect> makeEffect(gpu::Context& context, Entry* entry);

// The effect's context for a render at this scale on a source of that size:
// the layer's bounds mapped through the scene effect's transform.
EffectContext effectContext(const core::SceneEffect& effect, const ParamScope& scope, int width,
                            int height, double scale);

} // namespace tarn::qlx
