// Dispersion: a spectral chromatic aberration. Every pixel gathers taps
// along a short line, each tinted by one hue, so colours fan out like light
// through a prism; each channel is normalised on its own, so white stays
// white. Works on display-encoded premultiplied values.
#include "effects/cpu_bridge.h"
#include "effects/image_effects.h"
#include "effects/image_kernels.h"
#include "effects/tap_rows.h"

#include <cmath>
#include <mutex>
#include <vector>

namespace tarn::effects {

namespace dispersion {
namespace {

using gpu::cpu::rgb;
using img::clamp;
using k::float3;
using k::float4;
using k::KernelArgs;
using k::Tex;

// Uniform block that encode() fills and dispersionKernel reads back from slot 3 as raw bytes.
// Positions and lengths are in texture pixels, already multiplied by the render scale; hueShift is
// in turns, not degrees. Nine floats and eleven 32-bit integers make 80 bytes, with pad0 bringing
// the size to a multiple of 16.
struct DispersionParams {
  float separation = 0, power = 2.1f, hueShift = 0, ccx = 0, ccy = 0, lyrX = 0, lyrY = 0, lyrW = 1,
        lyrH = 1;
  std::int32_t worldX = 0, worldY = 0, worldW = 1, worldH = 1, samples = 100, mode = 0, reverse = 0,
               ctype = 0, showMap = 0, hasMask = 0, pad0 = 0;
};
static_assert(sizeof(DispersionParams) == 80);

constexpr int kMaxSamples = 256;

// Turns a hue in 0..1 into RGB weights using three clamped tent functions. Hue 0 gives (1, 0, 0),
// 1/3 gives (0, 1, 0) and 0.5 gives (0, 1, 1). The caller wraps the hue first, because the tents
// do not repeat outside that range.
float3 hueWeights(float h) {
  return {clamp(std::fabs(6 * h - 3) - 1, 0.0f, 1.0f), clamp(2 - std::fabs(6 * h - 2), 0.0f, 1.0f),
          clamp(2 - std::fabs(6 * h - 4), 0.0f, 1.0f)};
}

// Renders columns x0 to x1 of row y in three passes. The first writes pixels that need no blur and
// records a direction and length for the rest, taps::dispersionRow gathers the taps for those, and
// the last divides the sums and writes them.
void dispersionKernel(const KernelArgs& args, int y, int x0, int x1) {
  const DispersionParams& u = args.uniform<DispersionParams>(3);
  const Tex src = Tex::of(args, 0), mask = Tex::of(args, 1);
  float4* out = args.row<float4>(2, y);
  // At least two taps, since the tap position divides by n - 1.
  const int n = std::clamp(u.samples, 2, kMaxSamples);
  const float range = u.mode == 1 ? 0.6667f : 0.8f;
  const float l1 = gpu::cpu::max(u.lyrW - 1, 1.0f), h1 = gpu::cpu::max(u.lyrH - 1, 1.0f);
  const int iy = y - u.worldY;
  const float py = float(iy);
  // The hue weights and offsets' fractions depend on the tap alone; their
  // sum is the same for every pixel.
  thread_local std::vector<float> hue; // three per tap
  thread_local std::vector<float> fraction;
  // The vectors keep their storage between rows on the same thread, so resize rarely allocates. It
  // doesn't clear old values either, which is fine here because the loop below writes every
  // element.
  hue.resize(std::size_t(n) * 3);
  fraction.resize(std::size_t(n));
  float3 ws{};
  for (int i = 0; i < n; ++i) {
    const float tt = float(i) / float(n - 1);
    float ts = tt;
    // Mode 1 and reverse each flip the hue order, so setting both cancels out. Only the hue is
    // flipped; the tap's place on the line still follows tt.
    if (u.mode == 1) ts = 1 - ts;
    if (u.reverse) ts = 1 - ts;
    // Type 1 centres the line on the pixel, from -0.5 to 0.5, while the other type runs one way
    // from 0 to 1. padding() halves its reach for type 1 to match.
    fraction[std::size_t(i)] = u.ctype == 1 ? tt - 0.5f : tt;
    const float3 w = hueWeights(gpu::cpu::fract(ts * range + u.hueShift));
    hue[3 * std::size_t(i)] = w.x;
    hue[3 * std::size_t(i) + 1] = w.y;
    hue[3 * std::size_t(i) + 2] = w.z;
    ws += w;
  }
  // Each pixel's line first; then its taps side by side with its
  // neighbours', each pixel summing its own in order.
  const int count = x1 - x0;
  thread_local std::vector<float> lines;
  thread_local std::vector<unsigned char> flags;
  thread_local std::vector<float4> sums;
  lines.resize(std::size_t(count) * 3);
  flags.resize(std::size_t(count) * 2);
  sums.resize(std::size_t(count) * 2);
  float *dirX = lines.data(), *dirY = dirX + count, *shifts = dirY + count;
  unsigned char *blurred = flags.data(), *in = blurred + count;
  float4 *acc = sums.data(), *cov = acc + count;
  for (int j = 0; j < count; ++j) {
    const int x = x0 + j;
    // Clear this pixel's slots before any early exit: the buffers still hold an earlier row, and a
    // stale flag would make the last loop overwrite a finished pixel.
    blurred[j] = 0;
    in[j] = 0;
    dirX[j] = dirY[j] = shifts[j] = 0;
    acc[j] = cov[j] = {};
    const int ix = x - u.worldX;
    const bool inside = ix >= 0 && ix < u.worldW && iy >= 0 && iy < u.worldH;
    const float px = float(ix);
    const float dx = px - (u.ccx - float(u.worldX)), dy = py - (u.ccy - float(u.worldY));
    const float qx = dx / (0.5f * l1), qy = dy / (0.5f * h1);
    // Distance from the centre relative to the layer's half size, scaled so that a corner reaches
    // 1 when the centre is in the middle: sqrt(1 + 1) * 0.7071 = 1. The middle of a side gives
    // about 0.71, and anything farther is capped at 1.
    const float rr = gpu::cpu::min(std::sqrt(qx * qx + qy * qy) * 0.70710678f, 1.0f);
    const float edge = std::pow(rr, u.power);
    float mval = 1;
    if (u.hasMask)
      mval = clamp(k::luma709(rgb(k::loadEdge(mask, x, y, k::EDGE_TRANSPARENT))), 0.0f, 1.0f);
    // Shows the strength as opaque grey instead of the picture. The blurred flag stays 0, so the
    // gather and the final loop leave this pixel alone.
    if (u.showMap) {
      const float v = edge * mval;
      out[x] = {v, v, v, 1};
      continue;
    }
    float ux = 1, uy = 0, shift = u.separation * mval;
    // Radial type: the line points away from the centre and its length grows with edge. At the
    // centre itself there is no direction, so the vector is zero rather than a division by almost
    // nothing. The other type keeps the horizontal (1, 0) and ignores edge.
    if (u.ctype == 0) {
      const float len = std::sqrt(dx * dx + dy * dy);
      ux = len > 0.0001f ? dx / len : 0.0f;
      uy = len > 0.0001f ? dy / len : 0.0f;
      shift = u.separation * edge * mval;
    }
    // Written as a negated comparison so that a NaN shift also lands here and copies the source
    // instead of reaching the gather.
    if (!(shift >= 0.0005f)) {
      out[x] = inside ? src.at(x, y) : float4{};
      continue;
    }
    blurred[j] = 1;
    in[j] = inside ? 1 : 0;
    dirX[j] = ux;
    dirY[j] = uy;
    shifts[j] = shift;
  }
  taps::DispersionRow row;
  row.src = {reinterpret_cast<const float*>(src.base), src.stride, src.width, src.height};
  row.worldX = u.worldX;
  row.worldY = u.worldY;
  row.worldW = std::max(u.worldW, 1);
  row.worldH = std::max(u.worldH, 1);
  row.px0 = float(x0 - u.worldX);
  row.py = py;
  row.dirX = dirX;
  row.dirY = dirY;
  row.shift = shifts;
  row.active = blurred;
  row.inside = in;
  row.count = count;
  row.fraction = fraction.data();
  row.hue = hue.data();
  row.n = n;
  row.acc = &acc[0].x;
  row.cov = &cov[0].x;
  taps::dispersionRow(row);
  // A channel may get no weight at all. With two taps, no hue shift and mode 0, the hues are 0 and
  // 0.8, neither of which has green, so ws.y is 0 and green becomes 0 instead of NaN.
  const auto ratio = [](float a, float b) { return b > 0 ? a / b : 0.0f; };
  for (int j = 0; j < count; ++j) {
    if (!blurred[j]) continue;
    const float3 o{ratio(acc[j].x, ws.x), ratio(acc[j].y, ws.y), ratio(acc[j].z, ws.z)};
    const float3 c{ratio(cov[j].x, ws.x), ratio(cov[j].y, ws.y), ratio(cov[j].z, ws.z)};
    // Alpha is the largest of the three channel coverages, so a fringe where only one colour
    // reaches is still visible.
    out[x0 + j] = gpu::cpu::withAlpha(o, gpu::cpu::min(std::fmax(c.x, std::fmax(c.y, c.z)), 1.0f));
  }
}

void registerKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The slot order is source, mask, output, uniforms. It has to match both the indices the
    // kernel reads and the bindings encode() passes.
    img::registerPixel(
        "dispersion",
        {img::kSampled, img::kSampled, img::kStorage, img::uniformSlot(sizeof(DispersionParams))},
        dispersionKernel);
  });
}

class Dispersion final : public Effect {
public:
  explicit Dispersion(gpu::Context& context)
      : context_(&context), pool_(context), convert_(context) {
    registerKernels();
    pipeline_ =
        kernelPipeline(context, "// dispersion 1: hue-tinted taps along a line", "dispersion");
  }
  // Margin in pixels that the taps can reach past the layer, plus 2 spare and capped at 4000. A
  // separation of 100 at scale 1 gives 102, or 52 for the directional type.
  int padding(const core::SceneEffect& e, double scale) override {
    const double reach = separation(e) * scale * (directional(e) ? 0.5 : 1.0) + 2;
    return core::saturateToInt32(std::trunc(std::min(reach, 4000.0) + 0.5)); // NaN gives 0
  }
  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures& layers) override {
    const int w = source.width(), h = source.height();
    const double cw = std::max(1.0, scale * e.boundsWidth),
                 ch = std::max(1.0, scale * e.boundsHeight);
    const double cwUp = std::min(std::ceil(cw), double(w)),
                 chUp = std::min(std::ceil(ch), double(h));
    const int offsetX = int(std::floor((w - cwUp) / 2)), offsetY = int(std::floor((h - chUp) / 2));
    // The margin is also held below half the texture, so the world rectangle worked out next stays
    // within it. For a 100 pixel layer in a 304 pixel texture with radial separation 100, offsetX
    // is 102, m is 102, worldX is 0 and worldW is 304.
    const int m = std::min({padding(e, scale), (w - 1) / 2, (h - 1) / 2});
    DispersionParams u;
    u.worldX = offsetX - m < 1 ? 0 : offsetX - m;
    u.worldY = offsetY - m < 1 ? 0 : offsetY - m;
    u.worldW = std::min(2 * m + int(cwUp), w - u.worldX);
    u.worldH = std::min(2 * m + int(chUp), h - u.worldY);
    u.lyrX = float(offsetX - u.worldX);
    u.lyrY = float(offsetY - u.worldY);
    u.lyrW = img::finite(cw);
    u.lyrH = img::finite(ch);
    const core::Vec2 centre = pointParam(e, "dispersion.center", img::boundsCentre(e));
    // Layer coordinates become texture pixel indices; the 0.5 is taken off because a pixel's
    // centre lies half a pixel past its index.
    u.ccx = img::finite((centre.x - e.boundsX) * scale + offsetX - 0.5);
    u.ccy = img::finite((centre.y - e.boundsY) * scale + offsetY - 0.5);
    u.separation = img::finite(separation(e) * scale);
    u.power = img::finite(img::atLeast(numberParam(e, "dispersion.attraction", 2.1), 0.05));
    u.hueShift = img::finite(std::fmod(numberParam(e, "dispersion.hueShift", 0) / 360, 1.0));
    // At most 256 taps whatever an expression asks.
    u.samples = img::countParam(numberParam(e, "dispersion.samples", 100), 2, kMaxSamples);
    u.mode = menuParam(e, "dispersion.mode", 0) == 1 ? 1 : 0;
    u.reverse = boolParam(e, "dispersion.reverse", false) ? 1 : 0;
    u.ctype = directional(e) ? 1 : 0;
    u.showMap = !u.ctype && boolParam(e, "dispersion.showMap", false) ? 1 : 0;

    const wgpu::Texture display = pool_.get(0, w, h), result = pool_.get(1, w, h);
    convert_.encode(encoder, source, display, 0, false);
    // The mask slot must be bound even without a map, so the picture itself stands in; hasMask
    // stays 0 and the kernel doesn't read it.
    wgpu::Texture mask = display;
    const auto map = layers.find("dispersion.strengthMap");
    if (map != layers.end() && map->second) {
      mask = pool_.get(2, w, h);
      convert_.encode(encoder, map->second, mask, 0, false);
      u.hasMask = 1;
    }
    img::pass(*context_, encoder, pipeline_,
              {Binding(display), Binding(mask), Binding(result), uniformBinding(*context_, u)},
              result);
    convert_.encode(encoder, result, destination, 2, false);
  }

private:
  // Used by both padding() and encode(), so the margin and the blur agree on the same limited
  // value. NaN and negative input become 0.
  static double separation(const core::SceneEffect& e) {
    const double v = numberParam(e, "dispersion.separation", 100);
    return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1e7);
  }
  static bool directional(const core::SceneEffect& e) {
    return menuParam(e, "dispersion.type", 0) == 1;
  }

  gpu::Context* context_;
  WorkTextures pool_;
  DisplayConvert convert_;
  wgpu::ComputePipeline pipeline_;
};

} // namespace
} // namespace dispersion

std::unique_ptr<Effect> makeDispersion(gpu::Context& context) {
  return std::make_unique<dispersion::Dispersion>(context);
}

} // namespace tarn::effects
