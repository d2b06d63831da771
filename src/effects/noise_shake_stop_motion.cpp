// Noise Field, Shake and Stop Motion: effects driven by time. Noise Field
// generates fractal gradient noise over the layer's bounds, Shake moves the
// picture along smooth noise curves with motion blur, Stop Motion holds the
// picture of the first frame of each hold group.
#include "core/base/time_key.h"
#include "core/scene/duplicate.h"
#include "effects/gradient_prelude.h"
#include "effects/image_effects.h"
#include "effects/image_kernels.h"

#include <cmath>
#include <mutex>
#include <numbers>

namespace tarn::effects {

namespace noise_shake_stop_motion {
namespace {

using img::clamp;
using k::float2;
using k::float4;
using k::KernelArgs;
using k::Tex;

// Turns effect parameters and the layer's time into pictures in three ways. Noise Field and Shake
// each fill a uniform block in encode, converting units and limiting ranges there, and a kernel
// registered by registerKernels reads that block for every pixel. noiseFieldKernel ignores the
// source and paints summed perlin octaves through a colour ramp, while shakeKernel averages
// several displaced reads of the source. Stop Motion has no kernel and copies one of the textures
// it is given. No state passes from frame to frame: the noise and the shake are pure functions of
// their inputs, so frames can be rendered in any order.
struct NoiseFieldBlock {
  // originX and originY place the layer in the destination in pixels; originX2 and originY2 are
  // the noise's own origin in unscaled layer units, measured from the layer's top left.
  float originX = 0, originY = 0, layerW = 1, layerH = 1, scale = 1, originX2 = 0, originY2 = 0,
        width = 1, densityX = 2, densityY = 2, rotation = 0, evolution = 0, detail = 2,
        contrast = 1, brightness = 0;
  std::int32_t flags = 0;
};
static_assert(sizeof(NoiseFieldBlock) == 64);

struct ShakeBlock {
  std::int32_t edgeMode = 3;
  std::int32_t taps = 1;
  std::int32_t pad[2] = {};
  float baseTime = 0, freq = 6, shutterSec = 0, seedBase = 0, ampX = 0, ampY = 0, ampS = 0,
        ampR = 0;
};
static_assert(sizeof(ShakeBlock) == 48);

// ---- noise field ----

std::uint32_t latticeHash(std::int32_t x, std::int32_t y, std::int32_t z) {
  // The casts to unsigned make negative cells and overflowing products wrap in a defined way. The
  // shifts below bring high bits down, which matters because gradient reads the lowest four bits
  // alone.
  std::uint32_t h =
      std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^ std::uint32_t(z) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return h;
}

// The dot product of the offset with a direction made of two axes, each plus or minus one, so it
// needs no table. Hash bits 5 choose x and z and negate x, giving z - x.
float gradient(std::uint32_t hash, float x, float y, float z) {
  const std::uint32_t h = hash & 15u;
  const float u = h < 8 ? x : y;
  const float v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
  return ((h & 1u) ? -u : u) + ((h & 2u) ? -v : v);
}

// Runs from 0 to 1 with zero first and second derivatives at both ends, so neighbouring cells join
// without a visible seam.
float fade(float t) {
  return t * t * t * (t * (t * 6 - 15) + 10);
}

// Blends the gradients of the eight surrounding lattice corners along x, then y, then z. The
// result is 0 at every lattice point, since the nearest corner's offset is zero there and the
// others have no weight.
float perlin(float x, float y, float z) {
  const float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
  const std::int32_t ix = gpu::cpu::toI32(fx), iy = gpu::cpu::toI32(fy), iz = gpu::cpu::toI32(fz);
  const float tx = x - fx, ty = y - fy, tz = z - fz;
  const float u = fade(tx), v = fade(ty), w = fade(tz);
  const auto corner = [&](std::int32_t dx, std::int32_t dy, std::int32_t dz) {
    // addWrap is used because a plain + 1 on a cell at the top of the integer range would be
    // undefined.
    return gradient(latticeHash(gpu::cpu::addWrap(ix, dx), gpu::cpu::addWrap(iy, dy),
                                gpu::cpu::addWrap(iz, dz)),
                    tx - float(dx), ty - float(dy), tz - float(dz));
  };
  const auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
  const float x00 = lerp(corner(0, 0, 0), corner(1, 0, 0), u);
  const float x10 = lerp(corner(0, 1, 0), corner(1, 1, 0), u);
  const float x01 = lerp(corner(0, 0, 1), corner(1, 0, 1), u);
  const float x11 = lerp(corner(0, 1, 1), corner(1, 1, 1), u);
  return lerp(lerp(x00, x10, v), lerp(x01, x11, v), w);
}

void noiseFieldKernel(const KernelArgs& args, int y, int x0, int x1) {
  const NoiseFieldBlock& u = args.uniform<NoiseFieldBlock>(2);
  const GradientStops& stops = args.uniform<GradientStops>(3);
  float4* out = args.row<float4>(1, y);
  const float ly = float(y) + 0.5f - u.originY;
  const float c = std::cos(u.rotation), s = std::sin(u.rotation);
  const bool creases = (u.flags & 1) != 0, invert = (u.flags & 2) != 0;
  const int octaves = gpu::cpu::toI32(std::ceil(clamp(u.detail, 0.0f, 10.0f)));
  for (int x = x0; x < x1; ++x) {
    const float lx = float(x) + 0.5f - u.originX;
    if (lx < 0 || ly < 0 || lx >= u.layerW || ly >= u.layerH) {
      out[x] = {};
      continue;
    }
    // Dividing by the render scale puts the position in layer units, so the pattern stays the same
    // at preview and full size.
    const float dx = lx / u.scale - u.originX2, dy = ly / u.scale - u.originY2;
    // Both axes are divided by the width, which keeps the cells square when the densities match. A
    // layer 800 wide at density 2 shows 1.6 * 2 = 3.2 cells across.
    const float rx = (c * dx + s * dy) / u.width * 1.6f, ry = (-s * dx + c * dy) / u.width * 1.6f;
    float qx = rx * u.densityX, qy = ry * u.densityY, qz = u.evolution;
    float sum = 0, amplitude = 0.83f;
    for (int o = 0; o < octaves; ++o) {
      // The last octave comes in gradually, so detail can be animated without jumps: 2.5 runs
      // three octaves weighted 1, 1 and 0.5.
      const float w = clamp(u.detail - float(o), 0.0f, 1.0f);
      // The shift per octave keeps them from lining up. At the noise origin with zero evolution,
      // doubling would leave each octave on lattice point 0, where perlin gives 0.
      float n = perlin(qx + float(o) * 17.13f, qy + float(o) * 31.71f, qz + float(o) * 7.37f);
      if (creases) n = std::fabs(n);
      sum += n * amplitude * w;
      amplitude *= 0.5f;
      qx *= 2;
      qy *= 2;
      qz *= 2;
    }
    // Signed noise is centred on the middle of the ramp, while creased noise is never negative and
    // starts from its beginning. With contrast 1 and brightness 0, a sum of 0.4 gives 0.7 plain
    // and 0.368 creased.
    float v = creases ? 0.92f * sum * u.contrast + 0.5f * u.brightness
                      : 0.5f + 0.5f * (sum * u.contrast + u.brightness);
    if (invert) v = 1 - v;
    out[x] = img::fromDisplay(k::sampleStops(stops, clamp(v, 0.0f, 1.0f)));
  }
}

// ---- shake ----

float shakeHash(float x) {
  return gpu::cpu::fract(std::sin(x * 127.1f + 311.7f) * 43758.5453f);
}
float shakeNoise(float t) {
  const float n = std::floor(t), f = t - n;
  // Eases between the hashes of the two neighbouring whole numbers, then maps 0 … 1 to -1 … 1.
  // Hashes 0.2 and 0.6 at f = 0.5 give 0.4, hence -0.2.
  return (shakeHash(n) + (shakeHash(n + 1) - shakeHash(n)) * f * f * (3 - 2 * f)) * 2 - 1;
}

// One tap's move: offset, scale and turn at its time.
struct TapMove {
  float ox, oy, inverseScale, cosR, sinR;
};

// Brings a coordinate back into 0 … 1 by holding the edge (1), wrapping (2) or mirroring with
// period 2 (3): in mode 3, 1.3 becomes 0.7 and -0.2 becomes 0.2. Mode 0 needs no folding, as the
// kernel has already skipped the taps outside.
float foldEdge(float v, int mode) {
  switch (mode) {
  case 1:
    return clamp(v, 0.0f, 1.0f);
  case 2:
    return gpu::cpu::fract(v);
  case 3: {
    const float m = v - 2 * std::floor(v / 2);
    return m > 1 ? 2 - m : m;
  }
  default:
    return v;
  }
}

void shakeKernel(const KernelArgs& args, int y, int x0, int x1) {
  const ShakeBlock& u = args.uniform<ShakeBlock>(2);
  const Tex src = Tex::of(args, 0);
  float4* out = args.row<float4>(1, y);
  // Coordinates 0 … 1 run from the first texel's centre to the last's, hence size - 1 here and the
  // + 0.5 when sampling. The minimum of 1 avoids dividing by zero on a one-texel side.
  const float w1 = float(std::max(src.width - 1, 1)), h1 = float(std::max(src.height - 1, 1));
  const float cx = w1 / 2, cy = h1 / 2;
  // The upper limit is the length of moves, and the lower one keeps the final division valid.
  const int n = std::clamp(u.taps, 1, 256);
  // The taps' moves depend on time alone: worked out once per span.
  TapMove moves[256];
  for (int i = 0; i < n; ++i) {
    const float tu = n == 1 ? 0.5f : (float(i) + 0.5f) / float(n);
    // The taps are spread evenly about baseTime. A single tap has tu = 0.5 and falls exactly on
    // it, whatever shutterSec holds.
    const float t = u.baseTime - u.shutterSec / 2 + u.shutterSec * tu;
    // Each movement reads the same noise at a different offset; with equal offsets x, y, size and
    // turn would rise and fall together.
    const auto curve = [&](float offset) { return shakeNoise(t * u.freq + u.seedBase + offset); };
    // The floor keeps the scale positive and its inverse at 20 or less, even when ampS is above 1.
    const float sc = gpu::cpu::max(1 + u.ampS * curve(51.3f), 0.05f);
    const float rot = u.ampR * curve(77.7f);
    moves[i] = {u.ampX * curve(0), u.ampY * curve(23.7f), 1 / sc, std::cos(rot), std::sin(rot)};
  }
  for (int x = x0; x < x1; ++x) {
    float4 sum{};
    for (int i = 0; i < n; ++i) {
      const TapMove& m = moves[i];
      // Works from the output pixel back to the source, so the move is undone in reverse: offset
      // first, then turn, then scale about the picture's centre.
      const float rx = float(x) - cx - m.ox, ry = float(y) - cy - m.oy;
      float su = ((m.cosR * rx + m.sinR * ry) * m.inverseScale + cx) / w1;
      float sv = ((-m.sinR * rx + m.cosR * ry) * m.inverseScale + cy) / h1;
      if (u.edgeMode == 0 && (su < 0 || su > 1 || sv < 0 || sv > 1)) continue; // counts as nothing
      su = foldEdge(su, u.edgeMode);
      sv = foldEdge(sv, u.edgeMode);
      sum += k::sampleEdge(src, float2{su * w1 + 0.5f, sv * h1 + 0.5f}, k::EDGE_REPEAT);
    }
    // Divides by all the taps, skipped ones included, so in mode 0 the border fades out: with 8 of
    // 32 taps outside, the rest add up to three quarters strength.
    out[x] = sum / float(n);
  }
}

// Both constructors call this before building their pipelines; the shared flag makes whichever
// comes first register both kernels, once.
void registerKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    using img::kSampled;
    using img::kStorage;
    using img::uniformSlot;
    img::registerPixel("noise-field",
                       {kSampled, kStorage, uniformSlot(sizeof(NoiseFieldBlock)),
                        uniformSlot(sizeof(GradientStops))},
                       noiseFieldKernel);
    img::registerPixel("shake", {kSampled, kStorage, uniformSlot(sizeof(ShakeBlock))}, shakeKernel);
  });
}

class NoiseField final : public Effect {
public:
  explicit NoiseField(gpu::Context& context) : context_(&context) {
    registerKernels();
    pipeline_ =
        gradientPipeline(context, "// noise-field 1: fractal gradient noise", "noise-field");
  }
  int padding(const core::SceneEffect&, double) override { return 0; }
  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures&) override {
    const int w = destination.width(), h = destination.height();
    const double layerW = std::max(1.0, std::round(scale * e.boundsWidth));
    const double layerH = std::max(1.0, std::round(scale * e.boundsHeight));
    NoiseFieldBlock u;
    u.layerW = img::finite(layerW);
    u.layerH = img::finite(layerH);
    // Centres the layer in the destination on a whole pixel: 100 pixels within 113 start at 6.
    u.originX = img::finite(std::floor((w - layerW) / 2));
    u.originY = img::finite(std::floor((h - layerH) / 2));
    u.scale = img::finite(std::max(1e-6, scale));
    const core::Vec2 origin = pointParam(e, "noiseField.origin", img::boundsCentre(e));
    u.originX2 = img::finite(origin.x - e.boundsX);
    u.originY2 = img::finite(origin.y - e.boundsY);
    u.width = img::finite(std::max(1.0, e.boundsWidth));
    if (boolParam(e, "noiseField.uniform", true)) {
      u.densityX = u.densityY = img::finite(numberParam(e, "noiseField.density", 2));
    } else {
      u.densityX = img::finite(numberParam(e, "noiseField.densityX", 2));
      u.densityY = img::finite(numberParam(e, "noiseField.densityY", 2));
    }
    u.rotation = img::finite(numberParam(e, "noiseField.rotation", 0) * std::numbers::pi / 180);
    // Speed is counted per frame, so layer seconds are first turned into frames: 2 s at 25 frames
    // a second and speed 0.02 add 1 to the evolution.
    u.evolution = img::finite(numberParam(e, "noiseField.evolution", 0) +
                              std::max(1.0, e.frameRate) * e.layerTime *
                                  numberParam(e, "noiseField.speed", 0));
    u.detail = float(img::bounded(numberParam(e, "noiseField.detail", 2), 0, 10, 0));
    u.contrast = img::finite(numberParam(e, "noiseField.contrast", 1));
    u.brightness = img::finite(numberParam(e, "noiseField.brightness", 0));
    u.flags = (boolParam(e, "noiseField.creases", false) ? 1 : 0) |
              (boolParam(e, "noiseField.invert", false) ? 2 : 0);
    img::pass(*context_, encoder, pipeline_,
              {Binding(source), Binding(destination), uniformBinding(*context_, u),
               gradientBinding(*context_, e, "noiseField.colors", "noiseField.space")},
              destination);
  }

private:
  gpu::Context* context_;
  wgpu::ComputePipeline pipeline_;
};

class Shake final : public Effect {
public:
  explicit Shake(gpu::Context& context) : context_(&context) {
    registerKernels();
    pipeline_ = kernelPipeline(context, "// shake 1: noise curves of time, shutter taps", "shake");
  }
  int padding(const core::SceneEffect&, double) override { return 0; }
  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures&) override {
    const double strength = img::atLeast(numberParam(e, "shake.strength", 1), 0);
    const bool blur = boolParam(e, "shake.motionBlur", true);
    const double amount = img::bounded(numberParam(e, "shake.motionBlurAmount", 0.5), 0, 1, 0);
    ShakeBlock u;
    // The limits 2 and 256 fit the kernel's tap array; without blur a single tap is enough.
    u.taps = blur && amount > 0 ? img::countParam(numberParam(e, "shake.quality", 32), 2, 256) : 1;
    u.edgeMode = img::menuClamped(e, "shake.edge", 3, 0, 3);
    u.baseTime = img::finite(e.layerTime);
    u.freq = img::finite(img::atLeast(numberParam(e, "shake.frequency", 6), 0.01));
    // An amount of 1 opens the shutter for two frames, so the default 0.5 at 25 frames a second
    // covers 0.04 s.
    u.shutterSec = img::finite(amount * 2 / std::max(1.0, e.frameRate));
    u.seedBase = img::finite(numberParam(e, "shake.seed", 0) * 57.31);
    // An axis that is switched off keeps the block's amplitude of 0. The offsets are in pixels and
    // follow the render scale; size and turn are independent of it.
    if (boolParam(e, "shake.x", true))
      u.ampX = img::finite(numberParam(e, "shake.amplitudeX", 100) * strength * scale);
    if (boolParam(e, "shake.y", true))
      u.ampY = img::finite(numberParam(e, "shake.amplitudeY", 100) * strength * scale);
    if (boolParam(e, "shake.size", false))
      u.ampS = img::finite(numberParam(e, "shake.amplitudeSize", 0.15) * strength);
    if (boolParam(e, "shake.rotation", false))
      u.ampR = img::finite(numberParam(e, "shake.amplitudeRotation", 5) * strength *
                           std::numbers::pi / 180);
    img::pass(*context_, encoder, pipeline_,
              {Binding(source), Binding(destination), uniformBinding(*context_, u)}, source);
  }

private:
  gpu::Context* context_;
  wgpu::ComputePipeline pipeline_;
};

class StopMotion final : public Effect {
public:
  int padding(const core::SceneEffect& e, double scale) override {
    const double reach = numberParam(e, "stopMotion.@reach", 0);
    // Written as a negation so that a NaN reach also gives no padding.
    if (!(reach > 0)) return 0;
    return core::saturateToInt32(std::ceil(std::min(8000.0, reach + 8) * scale));
  }
  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures& layers) override {
    const double offset = core::stopMotionHoldOffset(e);
    const wgpu::Texture* from = &source;
    if (offset != 0) {
      // The offset is looked up through timeKey, so the textures in layers must be keyed the same
      // way.
      const auto held = layers.find(core::timeKey(offset));
      // When the held frame is absent or its texture is null, the current source is copied
      // instead, so the destination is still written.
      if (held != layers.end() && held->second) from = &held->second;
    }
    img::copyTexture(encoder, *from, destination);
  }
};

} // namespace
} // namespace noise_shake_stop_motion

std::unique_ptr<Effect> makeNoiseField(gpu::Context& context) {
  return std::make_unique<noise_shake_stop_motion::NoiseField>(context);
}
std::unique_ptr<Effect> makeShake(gpu::Context& context) {
  return std::make_unique<noise_shake_stop_motion::Shake>(context);
}
std::unique_ptr<Effect> makeStopMotion(gpu::Context&) {
  return std::make_unique<noise_shake_stop_motion::StopMotion>();
}

} // namespace tarn::effects
