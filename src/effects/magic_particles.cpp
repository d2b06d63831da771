// Magic Particles: the layer shows only through a field of small shapes
// rolled every frame from a seeded hash, so a frame renders the same every
// time and each particle changes every few frames at its own phase.
#include "effects/pattern_common.h"
#include "effects/pattern_effects.h"
#include "gpu/context.h"

#include <mutex>
#include <numbers>

namespace tarn::effects {

namespace {

using namespace pattern;

// Uniform at binding 2. halfThick is half the stroke width in pixels and matters only to outlined
// particles.
struct ParticlesBlock {
  std::int32_t count = 0;
  float halfThick = 0;
  float pad0 = 0, pad1 = 0;
};
static_assert(sizeof(ParticlesBlock) == 16);

// centre x, centre y, half size, cos, sin, shape, outline, 0.
struct Particle {
  // cosT and sinT hold the turn ready-made, so no pixel needs trigonometry. shape is 0 for a
  // circle, 1 for a square and anything else for a triangle; a nonzero outline draws a stroke
  // instead of a filled shape.
  float x, y, half, cosT, sinT, shape, outline, zero;
};
static_assert(sizeof(Particle) == 32);

// Each step can be undone (xor-shifts, multiplication by odd numbers), so two different inputs
// never give the same output. Zero maps to zero, which is why hash4 adds offsets.
std::uint32_t mixBits(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// Folds the arguments in one at a time, mixing between them, so their order matters. The
// arithmetic relies on unsigned wrap-around.
std::uint32_t hash4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  std::uint32_t h = mixBits(a * 0x9E3779B9u + 0x85EBCA6Bu);
  h = mixBits(h ^ (0x27D4EB2Fu - b * 0x3D4D51CBu));
  h = mixBits(h ^ (c * 0x165667B1u + 0x9E3779B9u));
  h = mixBits(h ^ (0xC2B2AE35u - d * 0x7A143595u));
  return h;
}

// Takes the top 24 bits over 2^24, so the result lies in 0 … 1 and never reaches 1.
double rnd(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return double(hash4(a, b, c, d) >> 8) * (1.0 / 16777216.0);
}

// Rounds towards minus infinity, where plain division rounds towards zero: -1 / 5 gives 0, this
// gives -1. Without it the epoch around frame zero would last nearly twice as long. b must not be
// 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Distance in pixels to the shape's edge, negative inside. The offset is first turned back by the
// particle's angle, so the shapes can be measured upright.
float signedDistance(const Particle& p, float dx, float dy) {
  const float rx = p.cosT * dx + p.sinT * dy, ry = p.cosT * dy - p.sinT * dx;
  const float r = p.half;
  if (p.shape == 0.0f) return std::sqrt(rx * rx + ry * ry) - r;
  if (p.shape == 1.0f) return gpu::cpu::max(std::fabs(rx), std::fabs(ry)) - r;
  // Equilateral triangle of circumradius r, point up on the screen.
  const float kk = 1.7320508f;
  // The left half is mirrored onto the right and y is flipped because rows grow downwards. The
  // sides come out 2r long, with the tips 2r / √3, about 1.155 r, from the centre.
  float px = std::fabs(rx) - r, py = -ry + r / kk;
  // Points that belong to the slanted side are reflected onto the base, so one edge is left to
  // measure.
  if (px + kk * py > 0) {
    const float nx = (px - kk * py) / 2, ny = (-kk * px - py) / 2;
    px = nx;
    py = ny;
  }
  // Drops the part that runs along the base; only the overrun past its ends stays in px.
  px -= gpu::cpu::clamp(px, -2 * r, 0.0f);
  const float len = std::sqrt(px * px + py * py);
  return py > 0 ? -len : len;
}

// Fills one row with the layer times a mask, the strongest coverage of the particles near each
// pixel. Colour and alpha are scaled together.
void particlesKernel(const KernelArgs& args, int y, int x0, int x1) {
  const ParticlesBlock& u = args.uniform<ParticlesBlock>(2);
  const Tex src = Tex::of(args, 0);
  if (y >= src.height) return;
  x1 = std::min(x1, src.width);
  float4* out = args.row<float4>(1, y);
  const std::size_t stored = args.bufferSize(3) / sizeof(Particle);
  // The block's count is held to what the buffer really stores, so a mismatch cannot read past its
  // end.
  const int count = int(std::min<std::size_t>(std::size_t(std::max(u.count, 0)), stored));
  const Particle* all = args.bufferData<const Particle>(3);
  const float ly = float(y) + 0.5f;
  // The particles that can reach this row, with their horizontal reach.
  thread_local std::vector<const Particle*> near;
  // The list is kept per thread to reuse its memory. It still holds pointers into the buffer of an
  // earlier call, so it must be emptied before use.
  near.clear();
  for (int i = 0; i < count; ++i) {
    // 1.6 covers the farthest point of a turned shape, a square's corner at 1.414 times half. The
    // extra 1.5 pixels leave room for the soft edge. The column test below must use the same
    // reach.
    const float reach = all[i].half * 1.6f + u.halfThick + 1.5f;
    if (!(std::fabs(ly - all[i].y) > reach)) near.push_back(all + i);
  }
  for (int x = x0; x < x1; ++x) {
    const float lx = float(x) + 0.5f;
    float mask = 0;
    for (const Particle* p : near) {
      const float dx = lx - p->x, dy = ly - p->y;
      if (std::fabs(dx) > p->half * 1.6f + u.halfThick + 1.5f) continue;
      float d = signedDistance(*p, dx, dy);
      // Turns the distance to the edge into the distance to a band around it: with halfThick 2, a
      // point 1 pixel inside gives 1 - 2 = -1 and is covered.
      if (p->outline != 0.0f) d = std::fabs(d) - u.halfThick;
      // A one-pixel ramp: d of -0.5 gives 1, 0 gives 0.5 and 0.5 gives 0. Taking the maximum keeps
      // overlapping particles from adding up.
      mask = gpu::cpu::max(mask, gpu::cpu::clamp(0.5f - d, 0.0f, 1.0f));
      if (mask >= 1.0f) break;
    }
    out[x] = src.at(x, y) * mask;
  }
}

class MagicParticles final : public Effect {
public:
  explicit MagicParticles(gpu::Context& context) : context_(&context) {
    static std::once_flag once;
    // Registration happens once per process, while each instance makes its own pipeline. The slot
    // order must match the indices in particlesKernel and the list in encode.
    std::call_once(once, [] {
      addPixelKernel("magic-particles",
                     {kSampled,
                      kStorage,
                      uniformSlot(sizeof(ParticlesBlock)),
                      {BindingKind::StorageBuffer, TextureFormat::Undefined, 0}},
                     particlesKernel);
    });
    pipeline_ =
        kernelPipeline(context, "// magic-particles 1: mask by rolled shapes", "magic-particles");
  }

  // The mask can only remove picture, so nothing appears outside the layer.
  int padding(const core::SceneEffect&, double) override { return 0; }
  bool wantsLayerContext() override { return true; }

  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures&) override {
    const Affine m = Affine::of(e.layerMatrix);
    // The floor keeps the scale positive when the layer matrix collapses to nothing.
    const double k = std::max(1e-6, m.scale());
    const int count =
        int(std::clamp<std::int64_t>(roundToInt(numberParam(e, "mp.count", 15)), 0, 1000));
    const double half = atLeast(numberParam(e, "mp.size", 50), 0) * k * 0.5;
    const double sv = clampTo(numberParam(e, "mp.sizeVar", 50) / 100, 0, 1);
    const std::int64_t consec =
        std::max<std::int64_t>(roundToInt(numberParam(e, "mp.consec", 5)), 1);
    std::int64_t seed = roundToInt(numberParam(e, "mp.seed", 0));
    if (seed < 1) seed = 0;
    const std::int64_t style = menuParam(e, "mp.style", 0);
    const double thickness = std::max(numberParam(e, "mp.thickness", 4) * k, 0.1 * k);
    // With all three shapes off, no particle is rolled and the frame comes out fully transparent.
    std::vector<float> shapes;
    if (boolParam(e, "mp.circles", true)) shapes.push_back(0);
    if (boolParam(e, "mp.squares", true)) shapes.push_back(1);
    if (boolParam(e, "mp.triangles", true)) shapes.push_back(2);
    const double maxTurn =
        clampTo(numberParam(e, "mp.rotation", 0), 0, 180) * std::numbers::pi / 180;
    const bool ellipse = menuParam(e, "mp.region", 0) == 1;
    const double rectLeft = e.layerRect[0], rectTop = e.layerRect[1];
    const double rectW = e.layerRect[2], rectH = e.layerRect[3];
    const core::Vec2 centre =
        pointParam(e, "mp.regionCenter", {rectLeft + rectW / 2, rectTop + rectH / 2});
    // Only the centre goes through the whole matrix. The region's extents are just scaled by k, so
    // it does not turn with the layer.
    const double cx = m.x(centre.x, centre.y), cy = m.y(centre.x, centre.y);
    const double halfW = atLeast(numberParam(e, "mp.regionW", 50) / 100, 0) * 0.5 * rectW * k;
    const double halfH = atLeast(numberParam(e, "mp.regionH", 50) / 100, 0) * 0.5 * rectH * k;
    // Kept well inside 64 bits so the phase can be added without overflow.
    const double rolled = std::floor(e.frameRate * e.layerTime + 0.001);
    // The 0.001 added above lifts a product such as 2.9999999 to frame 3. NaN is caught first
    // because clamp would let it through to the integer conversion.
    const std::int64_t frame =
        std::isnan(rolled) ? 0 : core::saturateToInt64(std::clamp(rolled, -9.0e15, 9.0e15));

    std::vector<Particle> particles;
    const std::size_t n = shapes.size();
    if (n > 0) {
      particles.reserve(std::size_t(count));
      const std::uint32_t s = std::uint32_t(seed);
      for (int i = 0; i < count; ++i) {
        const std::uint32_t ui = std::uint32_t(i);
        // A phase in 0 … consec - 1. With consec 5 and phase 3, frames 0 and 1 are in epoch 0 and
        // frames 2 to 6 in epoch 1.
        const std::int64_t phase =
            std::int64_t(hash4(s, ui, 0x51ED270Bu, 7) % std::uint64_t(consec));
        const std::int64_t epoch = floorDiv(frame + phase, consec);
        const std::uint32_t ue =
            std::uint32_t(std::uint64_t(epoch)) ^ std::uint32_t(std::uint64_t(epoch) >> 32);
        // The last argument numbers the roll. Each property keeps its own number, so switching the
        // style or region leaves the other rolls unchanged.
        const double r1 = rnd(s, ui, ue, 1), r2 = rnd(s, ui, ue, 2);
        double X, Y;
        if (ellipse) {
          // The square root spreads points evenly over the area: r1 below 0.25 lands within half
          // the radius, which is a quarter of the disc.
          X = std::sqrt(r1) * std::cos(2 * std::numbers::pi * r2);
          Y = std::sqrt(r1) * std::sin(2 * std::numbers::pi * r2);
        } else {
          X = 2 * r1 - 1;
          Y = 2 * r2 - 1;
        }
        // With half 25 and sv 0.5, sizes run from 12.5 to 37.5. The floors stop a particle from
        // shrinking to nothing or turning negative.
        const double size =
            std::max(std::max((2 * rnd(s, ui, ue, 3) - 1) * sv + 1, 0.05) * half, 0.25);
        const std::size_t pick = std::min(std::size_t(rnd(s, ui, ue, 4) * double(n)), n - 1);
        // Style 1 outlines every particle, style 2 about half of them, and other values none.
        const float outline =
            style == 1 ? 1.0f : (style == 2 && rnd(s, ui, ue, 5) >= 0.5 ? 1.0f : 0.0f);
        const double turn = (2 * rnd(s, ui, ue, 6) - 1) * maxTurn;
        particles.push_back({float(X * halfW + cx), float(Y * halfH + cy), float(size),
                             float(std::cos(turn)), float(std::sin(turn)), shapes[pick], outline,
                             0.0f});
      }
    }
    ParticlesBlock block;
    block.count = std::int32_t(particles.size());
    block.halfThick = float(thickness * 0.5);
    const wgpu::Buffer buffer =
        storageBuffer(*context_, particles.data(), particles.size() * sizeof(Particle));
    // The 16-byte minimum keeps the binding from being empty when there are no particles.
    run(*context_, encoder, pipeline_,
        {Binding(source), Binding(destination), uniformBinding(*context_, block),
         Binding(buffer, std::max<std::size_t>(16, particles.size() * sizeof(Particle)))},
        source);
  }

private:
  gpu::Context* context_;
  wgpu::ComputePipeline pipeline_;
};

} // namespace

std::unique_ptr<Effect> makeMagicParticles(gpu::Context& context) {
  return std::make_unique<MagicParticles>(context);
}

} // namespace tarn::effects
