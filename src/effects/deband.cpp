// Debanding: rounds of growing radius move each pixel towards the mean of a
// random cross around it where that mean differs by less than a threshold,
// on display-encoded values, then add fine grain so the ramp stays smooth
// when stored at 8 or 10 bits.
#include "effects/pattern_common.h"
#include "effects/pattern_effects.h"
#include "render/context.h"

#include <mutex>

namespace tarn::effects {

namespace {

using namespace pattern;

struct DebandBlock {
  float threshold = 3 / 255.0f;
  float radius = 16;
  std::int32_t iterations = 2;
  float grain = 1 / 255.0f;
  std::uint32_t frame = 0;
  std::int32_t colorGrain = 0;
  std::int32_t showMask = 0;
  std::int32_t pad = 0;
};
static_assert(sizeof(DebandBlock) == 32);

std::uint32_t pcg(std::uint32_t v) {
  const std::uint32_t s = v * 747796405u + 2891336453u;
  const std::uint32_t w = ((s >> ((s >> 28) + 4u)) ^ s) * 277803737u;
  return (w >> 22) ^ w;
}

float rand01(std::uint32_t px, std::uint32_t py, std::uint32_t key) {
  return float(pcg(px * 1973u + py * 9277u + key * 26699u + pcg(key)) & 0xFFFFFFu) / 16777216.0f;
}

float3 displayAt(const Tex& src, float x, float y) {
  return gpu::cpu::rgb(k::toDisplay(k::sampleEdge(src, {x, y}, k::EDGE_REPEAT)));
}

void debandKernel(const KernelArgs& args, int y, int x0, int x1) {
  const DebandBlock& u = args.uniform<DebandBlock>(2);
  const Tex src = Tex::of(args, 0);
  if (y >= src.height) return;
  x1 = std::min(x1, src.width);
  float4* out = args.row<float4>(1, y);
  const int n = std::max(u.iterations, 1);
  const std::uint32_t py = std::uint32_t(y);
  for (int x = x0; x < x1; ++x) {
    const float4 raw = src.at(x, y);
    if (!(raw.w > 0.0f)) {
      out[x] = raw;
      continue;
    }
    const std::uint32_t px = std::uint32_t(x);
    const float4 c0 = k::toDisplay(raw);
    float3 res = gpu::cpu::rgb(c0);
    float smoothed = 0;
    const float qx = float(x) + 0.5f, qy = float(y) + 0.5f;
    for (int i = 1; i <= n; ++i) {
      const float r = u.radius * float(i) / float(n);
      const float angle = rand01(px, py, 2u * std::uint32_t(i)) * 6.2831853f;
      const float dist =
          r * std::sqrt(gpu::cpu::max(rand01(px, py, 2u * std::uint32_t(i) + 1u), 0.02f));
      const float ox = std::cos(angle) * dist, oy = std::sin(angle) * dist;
      const float3 avg = (displayAt(src, qx + ox, qy + oy) + displayAt(src, qx - ox, qy - oy) +
                          displayAt(src, qx - oy, qy + ox) + displayAt(src, qx + oy, qy - ox)) *
                         0.25f;
      const float3 d = gpu::cpu::abs(avg - res);
      const float diff = gpu::cpu::max(d.x, gpu::cpu::max(d.y, d.z));
      const float thr = gpu::cpu::max(u.threshold / float(i), 0.000001f);
      const float w = 1.0f - gpu::cpu::smoothstep(0.5f * thr, thr, diff);
      res = gpu::cpu::mix(res, avg, w);
      smoothed = gpu::cpu::max(smoothed, w);
    }
    if (u.showMask) {
      out[x] = float4{smoothed, smoothed, smoothed, 1.0f} * raw.w;
      continue;
    }
    if (u.grain > 0) {
      const std::uint32_t kk = u.frame * 7u + 101u;
      if (u.colorGrain) {
        res += float3{rand01(px, py, kk) + rand01(px, py, kk + 1) - 1.0f,
                      rand01(px, py, kk + 2) + rand01(px, py, kk + 3) - 1.0f,
                      rand01(px, py, kk + 4) + rand01(px, py, kk + 5) - 1.0f} *
               u.grain;
      } else {
        res = res + (rand01(px, py, kk) + rand01(px, py, kk + 1) - 1.0f) * u.grain;
      }
    }
    out[x] = k::fromDisplay(gpu::cpu::withAlpha(res, c0.w));
  }
}

class Deband final : public Effect {
public:
  explicit Deband(gpu::Context& context) : context_(&context) {
    static std::once_flag once;
    std::call_once(once, [] {
      addPixelKernel("deband", {kSampled, kStorage, uniformSlot(sizeof(DebandBlock))},
                     debandKernel);
    });
    pipeline_ = kernelPipeline(context, "// deband 1: thresholded cross means", "deband");
  }

  int padding(const core::SceneEffect&, double) override { return 0; }

  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures&) override {
    DebandBlock u;
    u.threshold = float(atLeast(numberParam(e, "deband.threshold", 3), 0) / 255);
    u.radius = float(atLeast(numberParam(e, "deband.radius", 16) * scale, 0.5));
    u.iterations = std::int32_t(
        std::clamp<std::int64_t>(roundToInt(numberParam(e, "deband.iterations", 2)), 1, 4));
    u.grain = float(atLeast(numberParam(e, "deband.grain", 1), 0) / 255);
    u.frame = 0;
    if (boolParam(e, "deband.animatedGrain", true)) {
      const double f = std::floor(e.frameRate * e.layerTime + 0.001);
      u.frame = std::uint32_t(clampTo(f, 0, 4294967295.0));
    }
    u.colorGrain = boolParam(e, "deband.colorGrain", false) ? 1 : 0;
    u.showMask = menuParam(e, "deband.output", 0) == 1 ? 1 : 0;
    run(*context_, encoder, pipeline_,
        {Binding(source), Binding(destination), uniformBinding(*context_, u)}, source);
  }

private:
  gpu::Context* context_;
  wgpu::ComputePipeline pipeline_;
};

} // namespace

std::unique_ptr<Effect> makeDeband(gpu::Context& context) {
  return std::make_unique<Deband>(context);
}

} // namespace tarn::effects
