// Lightrays: rays of light stream from the bright parts of a layer (or its
// edges) towards a light position. A pre-pass finds what emits, a streak
// pass averages the emitters on each pixel's way towards the light; both on
// display-encoded premultiplied values inside the layer's own frame, y up.
#include "effects/cpu_bridge.h"
#include "effects/image_effects.h"
#include "effects/image_kernels.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace tarn::effects {

namespace lightrays {
namespace {

using gpu::cpu::rgb;
using gpu::cpu::withAlpha;
using img::clamp;
using k::float3;
using k::float4;
using k::KernelArgs;
using k::Tex;

// Both kernels read one parameter block that encode fills from the effect's settings. The source
// is first converted to display values, then preKernel writes emitter colour and strength into a
// second texture, and streakKernel samples that texture while mixing with the converted source, so
// the passes must run in this order. The result is converted back into the destination. Frame
// gives both kernels the same mapping from texels to frame pixels, with reads clamped at the
// frame's border.
struct RaysBlock {
  std::int32_t ox = 0, oy = 0, w = 1, h = 1, mode = 0, combine = 1, edgeSource = 0,
               colorFromSource = 1;
  // The position is a fraction of the frame with y up, edgeThickness is in texels, and length is a
  // multiple of the pixel's distance to the light.
  float threshold = 0, softness = 1, edgeThickness = 3, edgeGain = 2, intensity = 1, length = 1,
        falloff = 0.1f, posx = 0.5f, posy = 0.5f, dispersion = 0, shimmerAmp = 0, shimmerFreq = 40,
        shimmerPhase = 0, shimmerSeed = 0, r = 1, g = 1, b = 1;
  float pad[3] = {};
};
// Eight integers take 32 bytes, seventeen floats 68 and the padding 12, which makes 112. A new
// field has to come out of the padding or change this number.
static_assert(sizeof(RaysBlock) == 112);

// Taps per pixel at most, so no light position or length can stall a frame.
constexpr int kMaxTaps = 4096;

// The layer's frame inside the texture, read in frame pixels with y up.
struct Frame {
  // Borrowed: the Tex given to frameOf must outlive the Frame.
  const Tex* tex;
  int ox, oy, w, h;
  float invX, invY; // 1 / (w − 1) and 1 / (h − 1), at least 1 apart

  bool inside(int x, int y) const { return x >= ox && x < ox + w && y >= oy && y < oy + h; }
  float4 at(int fx, int fy) const {
    return tex->at(ox + std::clamp(fx, 0, w - 1), oy + std::clamp(fy, 0, h - 1));
  }
  // Bilinear at normalised coordinates; the slight scale about the centre
  // that this sampling brings is part of the look.
  float4 read(float sx, float sy) const {
    // With w = 101, sx = 0, 50 and 100 land on -0.5, 50 and 100.5. The centre stays put and the
    // ends reach half a texel past the border.
    const float ix = img::clamp(sx * invX, 0.0f, 1.0f) * float(w) - 0.5f;
    // Flips y up into rows counted downwards, so sy = h - 1 ends up at row 0.
    const float iy = float(h - 1) - (img::clamp(sy * invY, 0.0f, 1.0f) * float(h) - 0.5f);
    const float bx = std::floor(ix), by = std::floor(iy);
    const float tx = ix - bx, ty = iy - by;
    const int x0 = gpu::cpu::toI32(bx), y0 = gpu::cpu::toI32(by);
    // Both neighbours are clamped to the frame rather than the texture, so texels outside the
    // frame never bleed into the mix.
    const int xa = ox + std::clamp(x0, 0, w - 1), xb = ox + std::clamp(x0 + 1, 0, w - 1);
    const float4* r0 = tex->row(oy + std::clamp(y0, 0, h - 1));
    const float4* r1 = tex->row(oy + std::clamp(y0 + 1, 0, h - 1));
    const float4 top = gpu::cpu::mix(r0[xa], r0[xb], tx);
    const float4 bottom = gpu::cpu::mix(r1[xa], r1[xb], tx);
    return gpu::cpu::mix(top, bottom, ty);
  }
};

Frame frameOf(const RaysBlock& u, const Tex& t) {
  const int w = std::max(u.w, 1), h = std::max(u.h, 1);
  // A frame one texel wide or high divides by 1 instead of 0.
  return {&t, u.ox, u.oy, w, h, 1 / float(std::max(w - 1, 1)), 1 / float(std::max(h - 1, 1))};
}

// The Rec. 709 weights add up to 1, so a grey returns its own value. On premultiplied input,
// transparency lowers the result.
float luma(float3 c) {
  return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z;
}

void preKernel(const KernelArgs& args, int y, int x0, int x1) {
  const RaysBlock& u = args.uniform<RaysBlock>(2);
  const Tex src = Tex::of(args, 0);
  const Frame frame = frameOf(u, src);
  float4* out = args.row<float4>(1, y);
  // Keeping the threshold below 1 and the softness above 0 leaves every smoothstep below a range
  // of positive width.
  const float thr = clamp(u.threshold, 0.0f, 0.999f), soft = gpu::cpu::max(u.softness, 0.001f);
  for (int x = x0; x < x1; ++x) {
    if (!frame.inside(x, y)) {
      out[x] = {};
      continue;
    }
    const float fx = float(x - u.ox), fy = float(frame.h - 1 - (y - u.oy));
    const float4 s = frame.read(fx, fy);
    float knee;
    if (u.mode == 0) {
      // The soft range is scaled by what lies above the threshold, so at softness 1 it ends near 1
      // for any threshold: 0.6 gives 0.6 to 1.0001.
      knee = gpu::cpu::smoothstep(thr, thr + soft * (1 - thr) + 1e-4f, luma(rgb(s)));
    } else {
      // At zero thickness the opposite samples would coincide and no edge could be found.
      const float o = gpu::cpu::max(u.edgeThickness, 0.25f);
      const auto value = [&](float sx, float sy) {
        const float4 v = frame.read(sx, sy);
        return u.edgeSource == 1 ? v.w : luma(rgb(v));
      };
      const float e = value(fx + o, fy), wv = value(fx - o, fy);
      const float n = value(fx, fy + o), sv = value(fx, fy - o);
      // The differences span 2 * o pixels and are not divided by that distance. Values 0.8 and 0.2
      // across x, level in y, at gain 2 give 1.2, which is why the range below is not squeezed to
      // end at 1.
      const float gradient = std::sqrt((e - wv) * (e - wv) + (n - sv) * (n - sv)) * u.edgeGain;
      knee = gpu::cpu::smoothstep(thr, thr + soft + 1e-4f, gradient);
    }
    float3 colour{knee, knee, knee};
    if (u.colorFromSource) {
      const float l = luma(rgb(s));
      // Dividing by the luma keeps the hue and makes the emitter's own luma equal to knee. A
      // source of almost no luma emits no colour, even on a strong edge, though its alpha still
      // holds knee.
      colour = l > 1e-4f ? rgb(s) / l * knee : float3{};
    }
    out[x] = withAlpha(colour, knee);
  }
}

// Maps a number to a repeatable pseudo-random value from 0 up to 1 without stored state, so
// neighbouring pixels agree on the value at a shared lattice corner.
float hash11(float v) {
  float q = gpu::cpu::fract(v * 0.1031f);
  q = q * (q + 33.33f);
  q = q * (q + q);
  return gpu::cpu::fract(q);
}
float rayNoise(float x, float y, float seed) {
  const float fx = std::floor(x), fy = std::floor(y);
  const float tx = x - fx, ty = y - fy;
  // Smooth weights with zero slope at the lattice lines hide the cell borders: tx = 0.25 becomes
  // 0.15625.
  const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  const auto h = [&](float cx, float cy) {
    return hash11(cx * 127.1f + cy * 269.5f + seed * 419.2f + 0.731f);
  };
  const float top = h(fx, fy) + (h(fx + 1, fy) - h(fx, fy)) * sx;
  const float bottom = h(fx, fy + 1) + (h(fx + 1, fy + 1) - h(fx, fy + 1)) * sx;
  return top + (bottom - top) * sy;
}

// Walks from each pixel towards the light, sums the weighted emitters met on the way, divides by
// the tap count and combines the result with the source.
void streakKernel(const KernelArgs& args, int y, int x0, int x1) {
  const RaysBlock& u = args.uniform<RaysBlock>(3);
  const Tex src = Tex::of(args, 0), emit = Tex::of(args, 1);
  const Frame frame = frameOf(u, src), emitters = frameOf(u, emit);
  float4* out = args.row<float4>(2, y);
  // The position is not limited to 0..1, so the light may lie outside the frame. Reads out there
  // repeat the border emitters.
  const float lx = u.posx * float(frame.w - 1), ly = u.posy * float(frame.h - 1);
  const float expo = u.falloff * 8;
  const float spread = u.dispersion * 0.35f;
  // At dispersion 1 and length 1 the red, green and blue paths are 1.35, 1 and 0.65 times the
  // distance to the light.
  const float lenG = u.length, lenR = u.length * (1 + spread), lenB = u.length * (1 - spread);
  const bool dispersed = u.dispersion > 0.0001f;
  // The longest path sets the tap count, so the shorter ones are sampled at least as densely.
  const float reach = std::fmax(std::fabs(lenG), std::fmax(std::fabs(lenR), std::fabs(lenB)));
  const bool shimmer = u.shimmerAmp > 0.0001f;
  // Noise cells per pixel: 40 across a frame 800 wide gives 0.05, so a cell is 20 pixels. The same
  // factor serves y and keeps cells square.
  const float cell = u.shimmerFreq / float(frame.w);
  const float phaseX = u.shimmerPhase, phaseY = 0.618f * u.shimmerPhase;
  for (int x = x0; x < x1; ++x) {
    if (!frame.inside(x, y)) {
      out[x] = src.at(x, y); // the rays stay inside the frame
      continue;
    }
    const float fx = float(x - u.ox), fy = float(frame.h - 1 - (y - u.oy));
    const float4 s = frame.read(fx, fy);
    // Shows the emitters themselves under the source's alpha and skips the ray work.
    if (u.combine == 3) {
      out[x] = withAlpha(rgb(emitters.read(fx, fy)), s.w);
      continue;
    }
    // Written as a negation so that a NaN intensity also returns the plain source.
    if (!(u.intensity > 0)) {
      out[x] = s;
      continue;
    }
    const float dx = lx - fx, dy = ly - fy;
    // The small term avoids 0 / 0 for the pixel exactly at the light.
    const float dist = std::sqrt(dx * dx + dy * dy) + 1e-6f;
    const float dirX = dx / dist, dirY = dy / dist;
    // About one tap per pixel of path: distance 300 at reach 1 gives 300. Past the cap the taps
    // spread further apart, but the ray keeps its full length.
    const int n = std::clamp(gpu::cpu::toI32(dist * reach + 0.5f), 1, kMaxTaps);
    // The falloff weights of the whole ray at once, in vector registers.
    thread_local std::vector<float> weights;
    // Slot 0 stays unused so that weights share the tap index, 1 to n. The pointer is taken after
    // the resize, which may move the storage.
    weights.resize(std::size_t(n) + 1);
    float* wt = weights.data();
    const float invN = 1 / float(n);
    // With n = 4 and falloff 0.1 (exponent 0.8), tap 2 has base 0.5001 and weight about 0.574. The
    // added 1e-4 keeps the last base above zero. A zero or negative falloff takes the flat branch.
    if (expo > 0) {
      for (int i = 1; i <= n; ++i)
        wt[i] = 1 - float(i) * invN + 1e-4f;
      img::powValues(wt + 1, wt + 1, n, expo);
    } else {
      std::fill(wt + 1, wt + 1 + n, 1.0f);
    }
    const float stepG = dist * lenG;
    // Divided later by n and not by the total weight, so a stronger falloff also dims the rays.
    float3 sum{};
    if (!dispersed && !shimmer) {
      for (int i = 1; i <= n; ++i) {
        const float t = float(i) * invN;
        // Taps start one step away, so the pixel's own position is not sampled. At length 1 the
        // last tap falls on the light.
        sum += rgb(emitters.read(fx + dirX * stepG * t, fy + dirY * stepG * t)) * wt[i];
      }
    } else {
      const float stepR = dist * lenR, stepB = dist * lenB;
      for (int i = 1; i <= n; ++i) {
        const float t = float(i) * invN;
        float weight = wt[i];
        const float gx = fx + dirX * stepG * t, gy = fy + dirY * stepG * t;
        // Amplitude 0.5 scales a tap by 0.5 to 1.5, and larger ones are cut at 0 so that no tap
        // subtracts light. The noise is taken on the green path and shared by the three channels.
        if (shimmer)
          weight *= gpu::cpu::max(
              1 + u.shimmerAmp *
                      (2 * rayNoise(gx * cell + phaseX, gy * cell + phaseY, u.shimmerSeed) - 1),
              0.0f);
        const float4 green = emitters.read(gx, gy);
        if (dispersed) {
          const float4 red = emitters.read(fx + dirX * stepR * t, fy + dirY * stepR * t);
          const float4 blue = emitters.read(fx + dirX * stepB * t, fy + dirY * stepB * t);
          sum += float3{red.x, green.y, blue.z} * weight;
        } else {
          sum += rgb(green) * weight;
        }
      }
    }
    // HDR stays: the rays are not clamped.
    const float3 ray = sum / float(n) * float3{u.r, u.g, u.b} * u.intensity;
    // The strongest channel, limited to 1, acts as the rays' coverage: over source alpha 0.5, a
    // value of 0.4 gives 0.5 + 0.4 * 0.5 = 0.7.
    const float strongest = clamp(std::fmax(ray.x, std::fmax(ray.y, ray.z)), 0.0f, 1.0f);
    // Rays have coverage of their own, so they do not vanish over transparency.
    const float rayAlpha = s.w + strongest * (1 - clamp(s.w, 0.0f, 1.0f));
    switch (u.combine) {
    case 0:
      out[x] = withAlpha(rgb(s) + ray, rayAlpha);
      break;
    case 2:
      out[x] = withAlpha(ray, strongest);
      break;
    // Each channel's ray is scaled by the room left below 1: source 0.75 with ray 0.4 gives 0.85,
    // and a channel at 1 or more gains nothing.
    default: // Screen: highlights protected
      out[x] = withAlpha(rgb(s) + ray * (1.0f - clamp(rgb(s), 0.0f, 1.0f)), rayAlpha);
      break;
    }
  }
}

// Runs from every constructor, but the registration itself happens once per process.
void registerKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    using img::kSampled;
    using img::kStorage;
    using img::uniformSlot;
    // The slot order must match the indices used in preKernel and the bindings listed in encode.
    img::registerPixel("lightrays-pre", {kSampled, kStorage, uniformSlot(sizeof(RaysBlock))},
                       preKernel);
    img::registerPixel("lightrays-streak",
                       {kSampled, kSampled, kStorage, uniformSlot(sizeof(RaysBlock))},
                       streakKernel);
  });
}

constexpr const char* kSharedText = "// lightrays 2: frame in pixels, y up; taps at most 4096\n";

class Lightrays final : public Effect {
public:
  explicit Lightrays(gpu::Context& context)
      : context_(&context), pool_(context), convert_(context) {
    registerKernels();
    pre_ = kernelPipeline(context, std::string(kSharedText) + "\n// lightrays-pre: emitters",
                          "lightrays-pre");
    streak_ = kernelPipeline(context, std::string(kSharedText) + "\n// lightrays-streak: rays",
                             "lightrays-streak");
  }
  // The streak pass leaves texels outside the frame as they were, so no margin is needed.
  int padding(const core::SceneEffect&, double) override { return 0; }
  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures&) override {
    const int width = source.width(), height = source.height();
    RaysBlock u;
    u.w = int(img::bounded(std::ceil(scale * e.boundsWidth), 1, width, 1));
    u.h = int(img::bounded(std::ceil(scale * e.boundsHeight), 1, height, 1));
    // An odd remainder puts the extra texel on the right: width 110 with w = 101 leaves 4 and 5.
    u.ox = (width - u.w) / 2;
    u.oy = (height - u.h) / 2;
    u.mode = menuParam(e, "lightrays.mode", 0) == 1 ? 1 : 0;
    u.combine = img::menuClamped(e, "lightrays.apply", 1, 0, 3);
    u.edgeSource = menuParam(e, "lightrays.edgesFrom", 0) == 1 ? 1 : 0;
    u.colorFromSource = boolParam(e, "lightrays.colorFromSource", true) ? 1 : 0;
    u.threshold = img::finite(numberParam(e, "lightrays.threshold", 0));
    u.softness = 1;
    // Scaled because it is a distance in pixels; length, position and shimmer frequency are
    // relative to the frame.
    u.edgeThickness = img::finite(numberParam(e, "lightrays.edgeThickness", 3) * scale);
    u.edgeGain = img::finite(numberParam(e, "lightrays.edgeBrightness", 2));
    u.intensity = img::finite(numberParam(e, "lightrays.strength", 1));
    // The limit matters for cost as well, since the tap count grows with length.
    u.length = float(img::bounded(numberParam(e, "lightrays.length", 1), 0, 5, 0));
    u.falloff = img::finite(numberParam(e, "lightrays.falloff", 0.1));
    const core::Vec2 pos = pointParam(e, "lightrays.position", img::boundsCentre(e));
    u.posx = img::finite((pos.x - e.boundsX) / std::max(1.0, e.boundsWidth));
    // Turned to y up: a point a quarter of the way down gives 0.75.
    u.posy = img::finite(1 - (pos.y - e.boundsY) / std::max(1.0, e.boundsHeight));
    // Beyond 1 the red and blue paths would only grow the tap count.
    u.dispersion = float(img::bounded(numberParam(e, "lightrays.dispersion", 0), 0, 1, 0));
    const bool shimmer = boolParam(e, "lightrays.shimmer", false);
    u.shimmerAmp = shimmer ? img::finite(numberParam(e, "lightrays.shimmerAmount", 0.5)) : 0.0f;
    u.shimmerFreq = img::finite(std::max(
        2.0, std::floor(img::finite(numberParam(e, "lightrays.shimmerFrequency", 40)) + 0.5)));
    u.shimmerPhase =
        img::finite(numberParam(e, "lightrays.shimmerSpeed", 1) * e.frameRate * e.layerTime * 0.15);
    u.shimmerSeed = img::finite(numberParam(e, "lightrays.shimmerSeed", 0));
    const core::Color c = colorParam(e, "lightrays.color", {1, 1, 1, 1});
    u.r = img::finite(c.r);
    u.g = img::finite(c.g);
    u.b = img::finite(c.b);

    const wgpu::Texture display = pool_.get(0, width, height);
    const wgpu::Texture emitters = pool_.get(1, width, height);
    const wgpu::Texture result = pool_.get(2, width, height);
    convert_.encode(encoder, source, display, 0, false);
    // Fills the emitters texture that the streak pass below samples.
    img::pass(*context_, encoder, pre_,
              {Binding(display), Binding(emitters), uniformBinding(*context_, u)}, emitters);
    img::pass(*context_, encoder, streak_,
              {Binding(display), Binding(emitters), Binding(result), uniformBinding(*context_, u)},
              result);
    convert_.encode(encoder, result, destination, 2, false);
  }

private:
  gpu::Context* context_;
  WorkTextures pool_;
  DisplayConvert convert_;
  wgpu::ComputePipeline pre_, streak_;
};

} // namespace
} // namespace lightrays

std::unique_ptr<Effect> makeLightrays(gpu::Context& context) {
  return std::make_unique<lightrays::Lightrays>(context);
}

} // namespace tarn::effects
