// Debanding: rounds of growing radius move each pixel towards the mean of a
// random cross around it where that mean differs by less than a threshold,
// on display-encoded values, then add fine grain so the ramp stays smooth
// when stored at 8 or 10 bits.
#include "effects/pattern_common.h"
#include "effects/pattern_effects.h"
#include "effects/pattern_noise.h"
#include "gpu/context.h"

#include <algorithm>
#include <mutex>
#include <vector>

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

using pattern::floor4;
using pattern::I4;

// toI32 in four lanes: saturating, NaN as 0.
[[gnu::always_inline]] inline I4 toI32x4(k::V4 v) {
  k::V4 bounded = v >= 2147483520.0f ? k::V4{} + 2147483520.0f : v;
  bounded = bounded <= -2147483648.0f ? k::V4{} - 2147483648.0f : bounded;
  return __builtin_convertvector(v == v ? bounded : k::V4{}, I4);
}

[[gnu::always_inline]] inline I4 clamp4(I4 v, int lo, int hi) {
  v = v < lo ? I4{} + lo : v;
  return v > hi ? I4{} + hi : v;
}

// straightColour of the bilinear reads at four points (x, y) with the edges
// repeated, the four texels of each always through clamped indices (inside
// the texture the clamps change nothing, and both ways mix the same four
// texels alike): three values a point into rgb, and whether toDisplay keeps
// it into keep.
[[gnu::always_inline]] inline void straightSamples(const Tex& t, k::V4 px, k::V4 py, float* rgb,
                                                   std::uint8_t* keep) {
  using k::V4;
  const V4 fx = px - 0.5f, fy = py - 0.5f;
  const V4 bx = floor4(fx), by = floor4(fy);
  const V4 wx = fx - bx, wy = fy - by;
  const I4 x = toI32x4(bx), y = toI32x4(by);
  const I4 xa = clamp4(x, 0, t.width - 1), xb = clamp4(x + 1, 0, t.width - 1);
  const I4 ya = clamp4(y, 0, t.height - 1), yb = clamp4(y + 1, 0, t.height - 1);
  for (int l = 0; l < 4; ++l) {
    const float* r0 = reinterpret_cast<const float*>(t.row(ya[l]));
    const float* r1 = reinterpret_cast<const float*>(t.row(yb[l]));
    const V4 top = k::load4(r0 + 4 * xa[l]) * (1.0f - wx[l]) + k::load4(r0 + 4 * xb[l]) * wx[l];
    const V4 bottom = k::load4(r1 + 4 * xa[l]) * (1.0f - wx[l]) + k::load4(r1 + 4 * xb[l]) * wx[l];
    const V4 v = top * (1.0f - wy[l]) + bottom * wy[l];
    const float w = v[3];
    const bool kept = !(w <= 1e-6f);
    const V4 c = v / (V4{} + w);
    rgb[3 * l] = kept ? c[0] : 0.0f;
    rgb[3 * l + 1] = kept ? c[1] : 0.0f;
    rgb[3 * l + 2] = kept ? c[2] : 0.0f;
    keep[l] = kept;
  }
}

// A row span at a time: the display curves of the span's texels, of each
// round's four samples and of the results run in long loops of their own,
// between the per-texel steps.
void debandKernel(const KernelArgs& args, int y, int x0, int x1) {
  const DebandBlock& u = args.uniform<DebandBlock>(2);
  const Tex src = Tex::of(args, 0);
  if (y >= src.height) return;
  x1 = std::min(x1, src.width);
  if (x1 <= x0) return;
  float4* out = args.row<float4>(1, y);
  const int n = std::max(u.iterations, 1);
  const int count = x1 - x0;
  const std::size_t m = std::size_t(count);
  const std::uint32_t py = std::uint32_t(y);
  const float4* row = src.row(y);
  // res: the working colour; alpha: c0's alpha; samples: twelve values a
  // texel (four samples, three channels); shown: which samples toDisplay
  // keeps.
  thread_local std::vector<float> res, alpha, smoothed, samples;
  thread_local std::vector<std::uint8_t> active, shown;
  res.resize(3 * m);
  alpha.resize(m);
  smoothed.assign(m, 0.0f);
  samples.resize(12 * m);
  active.resize(m);
  shown.resize(4 * m);
  for (int i = 0; i < count; ++i) {
    const float4 raw = row[x0 + i];
    active[std::size_t(i)] = raw.w > 0.0f;
    const bool kept = straightColour(raw, &res[3 * std::size_t(i)]);
    alpha[std::size_t(i)] = kept ? raw.w : 0.0f;
    shown[std::size_t(i)] = kept;
  }
  encodeDisplay(res.data(), 3 * m);
  for (int i = 0; i < count; ++i)
    if (!shown[std::size_t(i)])
      res[3 * std::size_t(i)] = res[3 * std::size_t(i) + 1] = res[3 * std::size_t(i) + 2] = 0;
  const float qy = float(y) + 0.5f;
  thread_local std::vector<float> angles, distances;
  angles.resize(m);
  distances.resize(m);
  for (int round = 1; round <= n; ++round) {
    const float r = u.radius * float(round) / float(n);
    const std::uint32_t key = 2u * std::uint32_t(round);
    // The round's random angles and distances, the whole span in one loop.
    for (int i = 0; i < count; ++i) {
      const std::uint32_t px = std::uint32_t(x0 + i);
      angles[std::size_t(i)] = rand01(px, py, key) * 6.2831853f;
      distances[std::size_t(i)] = r * std::sqrt(gpu::cpu::max(rand01(px, py, key + 1u), 0.02f));
    }
    for (int i = 0; i < count; ++i) {
      float* s = &samples[12 * std::size_t(i)];
      if (!active[std::size_t(i)]) {
        std::fill(s, s + 12, 0.0f);
        continue;
      }
      const float qx = float(x0 + i) + 0.5f;
      const float angle = angles[std::size_t(i)], dist = distances[std::size_t(i)];
      const float ox = std::cos(angle) * dist, oy = std::sin(angle) * dist;
      const k::V4 atX{qx + ox, qx - ox, qx - oy, qx + oy};
      const k::V4 atY{qy + oy, qy - oy, qy + ox, qy - ox};
      straightSamples(src, atX, atY, s, &shown[4 * std::size_t(i)]);
    }
    encodeDisplay(samples.data(), 12 * m);
    const float thr = gpu::cpu::max(u.threshold / float(round), 0.000001f);
    for (int i = 0; i < count; ++i) {
      if (!active[std::size_t(i)]) continue;
      const float* s = &samples[12 * std::size_t(i)];
      const std::uint8_t* keep = &shown[4 * std::size_t(i)];
      const auto sample = [&](int k) {
        return keep[k] ? float3{s[3 * k], s[3 * k + 1], s[3 * k + 2]} : float3{};
      };
      const float3 avg = (sample(0) + sample(1) + sample(2) + sample(3)) * 0.25f;
      float* c = &res[3 * std::size_t(i)];
      const float3 cur{c[0], c[1], c[2]};
      const float3 d = gpu::cpu::abs(avg - cur);
      const float diff = gpu::cpu::max(d.x, gpu::cpu::max(d.y, d.z));
      const float w = 1.0f - gpu::cpu::smoothstep(0.5f * thr, thr, diff);
      const float3 next = gpu::cpu::mix(cur, avg, w);
      c[0] = next.x;
      c[1] = next.y;
      c[2] = next.z;
      smoothed[std::size_t(i)] = gpu::cpu::max(smoothed[std::size_t(i)], w);
    }
  }
  if (u.showMask) {
    for (int i = 0; i < count; ++i) {
      const float4 raw = row[x0 + i];
      const float sm = smoothed[std::size_t(i)];
      out[x0 + i] = active[std::size_t(i)] ? float4{sm, sm, sm, 1.0f} * raw.w : raw;
    }
    return;
  }
  const std::uint32_t kk = u.frame * 7u + 101u;
  for (int i = 0; i < count; ++i) {
    float* c = &res[3 * std::size_t(i)];
    float3 v{c[0], c[1], c[2]};
    if (u.grain > 0 && active[std::size_t(i)]) {
      const std::uint32_t px = std::uint32_t(x0 + i);
      if (u.colorGrain) {
        v += float3{rand01(px, py, kk) + rand01(px, py, kk + 1) - 1.0f,
                    rand01(px, py, kk + 2) + rand01(px, py, kk + 3) - 1.0f,
                    rand01(px, py, kk + 4) + rand01(px, py, kk + 5) - 1.0f} *
             u.grain;
      } else {
        v = v + (rand01(px, py, kk) + rand01(px, py, kk + 1) - 1.0f) * u.grain;
      }
    }
    // fromDisplay's curve input: the colour, negatives as 0.
    v = gpu::cpu::max(v, float3{});
    c[0] = v.x;
    c[1] = v.y;
    c[2] = v.z;
  }
  decodeDisplay(res.data(), 3 * m);
  for (int i = 0; i < count; ++i) {
    if (!active[std::size_t(i)]) {
      out[x0 + i] = row[x0 + i];
      continue;
    }
    const float a = gpu::cpu::clamp(alpha[std::size_t(i)], 0.0f, 1.0f);
    const float* c = &res[3 * std::size_t(i)];
    out[x0 + i] = gpu::cpu::withAlpha(float3{c[0], c[1], c[2]} * a, a);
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
