// Liquid Flow: an animated flowing pattern over the layer's frame from an
// iterated sine warp, coloured by a palette on display-encoded values. It
// never reads the layer's picture.
#include "effects/pattern_common.h"
#include "effects/pattern_effects.h"
#include "gpu/context.h"

#include <mutex>
#include <numbers>
#include <vector>

namespace tarn::effects {

namespace {

using namespace pattern;

// Each texel of a centred rectangle is mapped to rotated, scaled pattern coordinates, where
// distortX is evaluated three times at slightly shifted points to give three bands. The bands
// become colour directly or weight three palette colours, then pass through a hue rotation and are
// combined with the base colour. The kernel works in spans: it gathers display values in a
// per-thread buffer, decodes them together and only then writes texels. encode prepares the block,
// including the limits the kernel relies on, and issues the single pass.
struct LiquidFlowBlock {
  float originX = 0, originY = 0, layerW = 2, layerH = 2;
  float rot = 0, sizeX = 1, sizeY = 1, posX = 0.5f, posY = 0.5f;
  float time = 0, detail = 3, distort = 0.3f, density = 5, contrast = 8, chanOff = 0.02f;
  float hue = 0, blend = 1;
  std::int32_t mode = 0, blendMode = 1, pad0 = 0;
  float col1[4] = {}, col2[4] = {}, col3[4] = {}, base[4] = {0, 0, 0, 1};
};
// Seventeen floats and three integers fill 80 bytes, so the four colours start on a 16-byte
// boundary and bring the total to 144. Without pad0 they would start at 76.
static_assert(sizeof(LiquidFlowBlock) == 144);

// The most warp steps a texel takes: eight times the slider's top.
constexpr std::int64_t kMaxDetail = 64;

// Indexed directly by the preset number. Row 0 is empty because preset 0 selects mode 0, which
// reads no palette.
constexpr float kPresets[9][3][3] = {
    {},
    {{1.00f, 0.45f, 0.15f}, {0.95f, 0.20f, 0.50f}, {0.40f, 0.10f, 0.60f}},
    {{0.00f, 0.85f, 0.80f}, {0.10f, 0.40f, 0.95f}, {0.50f, 0.90f, 1.00f}},
    {{0.20f, 0.95f, 0.55f}, {0.10f, 0.60f, 0.90f}, {0.60f, 0.30f, 0.95f}},
    {{0.90f, 0.10f, 0.05f}, {1.00f, 0.50f, 0.10f}, {1.00f, 0.85f, 0.30f}},
    {{1.00f, 0.40f, 0.75f}, {0.40f, 0.85f, 1.00f}, {1.00f, 0.90f, 0.50f}},
    {{0.55f, 0.15f, 0.95f}, {0.15f, 0.30f, 0.90f}, {0.95f, 0.25f, 0.70f}},
    {{1.00f, 0.75f, 0.35f}, {0.95f, 0.50f, 0.25f}, {0.85f, 0.30f, 0.40f}},
    {{0.60f, 0.95f, 0.80f}, {0.75f, 0.90f, 1.00f}, {0.35f, 0.70f, 0.90f}},
};

// Adds ever finer and weaker waves: at distort 0.3, steps 1, 2 and 3 have amplitudes 0.3, 0.15 and
// 0.1 and frequencies 3, 6 and 9. Only the warped x is returned, while y feeds the next step.
float distortX(const LiquidFlowBlock& u, float fx, float fy, float off) {
  float px = fx + off, py = fy + off;
  const int steps = gpu::cpu::toI32(u.detail);
  for (int i = 1; i <= steps; ++i) {
    px += u.distort / float(i) * std::sin(3.0f * float(i) * py + u.time);
    // Uses the px just updated above; swapping or separating the two updates would change the
    // pattern.
    py += u.distort / float(i) * std::cos(3.0f * float(i) * px + u.time);
  }
  return px;
}

float3 colorOf(const float (&c)[4]) {
  return {c[0], c[1], c[2]};
}

void liquidFlowKernel(const KernelArgs& args, int y, int x0, int x1) {
  const LiquidFlowBlock& u = args.uniform<LiquidFlowBlock>(1);
  x1 = std::min(x1, args.width(0));
  float4* out = args.row<float4>(0, y);
  const float lyi = float(y) - u.originY;
  const float ch = std::cos(u.hue), sh = std::sin(u.hue);
  const float cr = std::cos(u.rot), sr = std::sin(u.rot);
  // Must come before the size below, where a negative difference would wrap to a huge unsigned
  // count.
  if (x1 <= x0) return;
  // The colours of the span first, then the display curve back over all of
  // them in one loop (several lanes wide), then the texels.
  const std::size_t m = std::size_t(x1 - x0);
  thread_local std::vector<float> colour;
  thread_local std::vector<std::uint8_t> inside;
  // Cleared for each span, since texels outside the frame are skipped in the loop but still go
  // through the decode.
  colour.assign(3 * m, 0.0f);
  inside.assign(m, 0);
  for (int x = x0; x < x1; ++x) {
    const float lxi = float(x) - u.originX;
    if (lxi < 0 || lyi < 0 || lxi >= u.layerW || lyi >= u.layerH) continue;
    const float lx = lxi, ly = u.layerH - 1.0f - lyi;
    const float uu = lx / gpu::cpu::max(u.layerW - 1.0f, 1.0f);
    const float vv = ly / gpu::cpu::max(u.layerH - 1.0f, 1.0f);
    // Both axes are measured in layer heights, so the rotation does not shear: a 1600 by 800 layer
    // spans -1 to 1 across and -0.5 to 0.5 up.
    const float qx = (uu - 0.5f) * u.layerW / u.layerH, qy = vv - 0.5f;
    const float rx = qx * cr - qy * sr, ry = qx * sr + qy * cr;
    // Dividing by the size enlarges the pattern as the size grows. Raising posX lowers fx, which
    // moves the pattern to the right.
    const float fx = rx / u.sizeX + 1.0f - u.posX, fy = ry / u.sizeY + 1.0f - u.posY;
    float p[3];
    for (int kk = 0; kk < 3; ++kk) {
      // The three bands differ only by a shift along both axes: 0, 0.02 and 0.04 at the default
      // spread. With no spread they are equal, which makes mode 0 grey before the hue step.
      const float band =
          std::sin(distortX(u, fx, fy, float(kk) * u.chanOff) * u.density) * 0.5f + 0.5f;
      // Contrast narrows the bands: 0.5 to the power 8 is about 0.004. The test for zero matters
      // because a negative contrast would turn it into infinity.
      p[kk] = band > 0.0f ? std::pow(band, u.contrast) : 0.0f;
    }
    float3 c{};
    float cov = 0, additive = 0;
    if (u.mode == 0) {
      // Splits the bands into a colour whose largest channel is 1 and a strength: 0.2, 0.8, 0.4
      // becomes 0.25, 1, 0.5 with strength 0.8.
      cov = gpu::cpu::max(p[0], gpu::cpu::max(p[1], p[2]));
      if (cov > 0.000001f) c = float3{p[0], p[1], p[2]} / cov;
      additive = cov;
    } else {
      // The total can reach 3. It stays whole for adding, while the coverage used by the other
      // blend stops at 1. The colour is the average of the palette weighted by the bands.
      const float total = p[0] + p[1] + p[2];
      cov = gpu::cpu::min(total, 1.0f);
      if (total > 0.000001f)
        c = (colorOf(u.col1) * p[0] + colorOf(u.col2) * p[1] + colorOf(u.col3) * p[2]) / total;
      additive = total;
    }
    // Rotates the hue by a matrix that is the identity to within 0.001 at angle 0. Other angles
    // can push a channel below zero, hence the outer max.
    const float3 n = gpu::cpu::max(float3{(0.299f + 0.701f * ch + 0.168f * sh) * c.x +
                                              (0.587f - 0.587f * ch + 0.330f * sh) * c.y +
                                              (0.114f - 0.114f * ch - 0.497f * sh) * c.z,
                                          (0.299f - 0.299f * ch - 0.328f * sh) * c.x +
                                              (0.587f + 0.413f * ch + 0.035f * sh) * c.y +
                                              (0.114f - 0.114f * ch + 0.292f * sh) * c.z,
                                          (0.299f - 0.300f * ch + 1.250f * sh) * c.x +
                                              (0.587f - 0.588f * ch - 1.050f * sh) * c.y +
                                              (0.114f + 0.886f * ch - 0.203f * sh) * c.z},
                                   float3{});
    const float3 base = colorOf(u.base);
    float3 o;
    if (u.blendMode == 4) {
      const float a = gpu::cpu::min(cov * u.blend, 1.0f);
      // Multiplies the base by the pattern colour to the degree a: base 0.8 with n = 0.5 gives 0.4
      // at a = 1 and 0.8 at a = 0. A black base stays black.
      o = base * (1.0f - a * (1.0f - n));
    } else {
      // Adds light without an upper limit, so results above 1 are passed on.
      o = base + n * additive * u.blend;
    }
    // fromDisplay's curve input: the colour, negatives as 0.
    const float3 v = gpu::cpu::max(o, float3{});
    const std::size_t i = std::size_t(x - x0);
    colour[3 * i] = v.x;
    colour[3 * i + 1] = v.y;
    colour[3 * i + 2] = v.z;
    inside[i] = 1;
  }
  // Runs over the whole span, including the zeros of skipped texels; the inside flags decide below
  // which results are used.
  decodeDisplay(colour.data(), 3 * m);
  for (int x = x0; x < x1; ++x) {
    const std::size_t i = std::size_t(x - x0);
    // Opaque, so the decoded colour is the texel as it is.
    out[x] =
        inside[i] ? float4{colour[3 * i], colour[3 * i + 1], colour[3 * i + 2], 1.0f} : float4{};
  }
}

// Quantised to 8 bits, as the palette colours are stored.
void setColor(float (&to)[4], core::Color c) {
  // Clips to 0..1 and then rounds to a step of 1/255: 0.5 becomes 128/255, about 0.502.
  const auto q = [](double v) { return float(std::round(clampTo(v, 0, 1) * 255) / 255); };
  to[0] = q(c.r);
  to[1] = q(c.g);
  to[2] = q(c.b);
  to[3] = 1;
}

class LiquidFlow final : public Effect {
public:
  explicit LiquidFlow(gpu::Context& context) : context_(&context) {
    static std::once_flag once;
    std::call_once(once, [] {
      // Slot 0 is the destination and slot 1 the block, as the kernel and the bindings in encode
      // expect.
      addPixelKernel("liquid-flow", {kStorage, uniformSlot(sizeof(LiquidFlowBlock))},
                     liquidFlowKernel);
    });
    pipeline_ = kernelPipeline(context, "// liquid-flow 1: sine-warped bands", "liquid-flow");
  }

  int padding(const core::SceneEffect&, double) override { return 0; }

  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
              const wgpu::Texture&, const wgpu::Texture& destination,
              const LayerTextures&) override {
    const double left = e.boundsX, top = e.boundsY, width = e.boundsWidth, height = e.boundsHeight;
    LiquidFlowBlock u;
    // At least 2 texels each way, so the kernel's divisions by the height and by the size minus
    // one stay finite.
    u.layerW = float(std::max(2.0, std::round(scale * width)));
    u.layerH = float(std::max(2.0, std::round(scale * height)));
    // Whole-number origins keep frame coordinates on whole texels: 1921 against 1920 gives 0.5,
    // floored to 0.
    u.originX = float(std::floor((destination.width() - double(u.layerW)) * 0.5));
    u.originY = float(std::floor((destination.height() - double(u.layerH)) * 0.5));
    u.rot = float(numberParam(e, "liquidFlow.rotation", 0) * std::numbers::pi / 180);
    // The kernel divides by the sizes, so zero and negative values are raised to 0.01.
    u.sizeX = float(atLeast(numberParam(e, "liquidFlow.sizeX", 1), 0.01));
    u.sizeY = float(atLeast(numberParam(e, "liquidFlow.sizeY", 1), 0.01));
    const core::Vec2 pos =
        pointParam(e, "liquidFlow.position", {left + width / 2, top + height / 2});
    u.posX = float((pos.x - left) / std::max(1.0, width));
    u.posY = float(1 - (pos.y - top) / std::max(1.0, height));
    // Evolution is an offset added to the running time: evolution 1, speed 0.5 and layer time 4
    // give 3.
    u.time = float(numberParam(e, "liquidFlow.evolution", 0) +
                   numberParam(e, "liquidFlow.speed", 0.5) * e.layerTime);
    // Each step is a loop over every texel: a huge Detail from a damaged
    // file or an expression would keep the frame from ever finishing.
    u.detail = float(std::clamp<std::int64_t>(
        core::saturateToInt64(std::trunc(numberParam(e, "liquidFlow.detail", 3) + 0.5)), 1,
        kMaxDetail));
    u.distort = float(numberParam(e, "liquidFlow.distortion", 0.3));
    u.density = float(numberParam(e, "liquidFlow.density", 5));
    u.contrast = float(numberParam(e, "liquidFlow.contrast", 8));
    u.chanOff = float(numberParam(e, "liquidFlow.spread", 0.02));
    u.hue = float(numberParam(e, "liquidFlow.hue", 0) * std::numbers::pi / 180);
    u.blend = float(numberParam(e, "liquidFlow.mix", 1));
    u.blendMode = menuParam(e, "liquidFlow.blendMode", 0) == 1 ? 4 : 1;
    // Limiting the number to 0..9 keeps the table index below within its nine rows; 9 stands for
    // the custom colours.
    const int preset = int(std::clamp<std::int64_t>(menuParam(e, "liquidFlow.preset", 0), 0, 9));
    u.mode = preset == 0 ? 0 : 1;
    if (preset >= 1 && preset <= 8) {
      for (int i = 0; i < 3; ++i) {
        float(&to)[4] = i == 0 ? u.col1 : (i == 1 ? u.col2 : u.col3);
        for (int j = 0; j < 3; ++j)
          to[j] = kPresets[preset][i][j];
        to[3] = 1;
      }
    } else if (preset == 9) {
      setColor(u.col1,
               colorParam(e, "liquidFlow.color1", {230 / 255.0, 38 / 255.0, 64 / 255.0, 1}));
      setColor(u.col2,
               colorParam(e, "liquidFlow.color2", {38 / 255.0, 89 / 255.0, 242 / 255.0, 1}));
      setColor(u.col3,
               colorParam(e, "liquidFlow.color3", {242 / 255.0, 217 / 255.0, 89 / 255.0, 1}));
    }
    // Read for every preset, because both blends start from the base colour.
    setColor(u.base, colorParam(e, "liquidFlow.baseColor", {0, 0, 0, 1}));
    run(*context_, encoder, pipeline_, {Binding(destination), uniformBinding(*context_, u)},
        destination);
  }

private:
  gpu::Context* context_;
  wgpu::ComputePipeline pipeline_;
};

} // namespace

std::unique_ptr<Effect> makeLiquidFlow(gpu::Context& context) {
  return std::make_unique<LiquidFlow>(context);
}

} // namespace tarn::effects
