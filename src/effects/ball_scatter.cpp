// Ball Scatter on the processor device. The placing kernel writes one ball
// per cell; the disc rasteriser bins balls by band of rows in index order,
// so every pixel sees them in instance order and the picture is the same on
// any number of threads.
#include "effects/ball_scatter.h"

#include "core/base/half.h"
#include "core/base/thread_pool.h"
#include "effects/kernel.h"
#include "gpu/context.h"
#include "gpu/kernel.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tarn::effects {

namespace {

namespace cpu = gpu::cpu;

// Rows per band. A band is the unit of work for the threads and has its own bin of balls and its
// own scratch rows.
constexpr int kBand = 16;
// Camera depths are divided by this to fit 0 to 1, so 1000 becomes 0.005; greater depths are
// clamped to 1, the value the depth rows are cleared to.
constexpr float kDepthRange = 200000;

float srgbEncode(float x) {
  x = std::min(std::max(x, 0.0f), 1.0f);
  return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1 / 2.4f) - 0.055f;
}

// Bilinear, texels outside the card transparent.
void sampleCard(const cpu::KernelArgs& args, float x, float y, float out[4]) {
  const int w = args.width(0), h = args.height(0);
  // Texel centres lie at half positions: x = 2.0 gives fx = 1.5, so texels 1 and 2 each weigh 0.5.
  // Texels outside are skipped without rescaling the weights, which fades the card's border.
  const float fx = x - 0.5f, fy = y - 0.5f;
  const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
  const float tx = fx - float(x0), ty = fy - float(y0);
  std::fill(out, out + 4, 0.0f);
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      const int sx = x0 + i, sy = y0 + j;
      if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
      const float weight = (i ? tx : 1 - tx) * (j ? ty : 1 - ty);
      const float* t = args.row<const float>(0, sy) + 4 * sx;
      for (int k = 0; k < 4; ++k)
        out[k] += weight * t[k];
    }
}

// Measures one quantity of a colour: a single channel for 3 to 5, luma for 0, the spread between
// largest and smallest channel for 1, and hue for the rest. Hue is given in turns, and a grey,
// which has none, yields 0.
float property(int code, const float c[3]) {
  switch (code) {
  case 3:
    return c[0];
  case 4:
    return c[1];
  case 5:
    return c[2];
  case 0:
    return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
  case 1:
    return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
  default: {
    const float hi = std::max({c[0], c[1], c[2]}), lo = std::min({c[0], c[1], c[2]});
    const float span = hi - lo;
    if (span < 1e-6f) return 0;
    float h;
    if (hi == c[0])
      h = (c[1] - c[2]) / span;
    else if (hi == c[1])
      h = 2 + (c[2] - c[0]) / span;
    else
      h = 4 + (c[0] - c[1]) / span;
    h /= 6;
    // Hues just below red come out negative and are wrapped: (1, 0, 0.5) gives −0.5 / 6 = −0.083,
    // which becomes 0.917.
    return h - std::floor(h);
  }
  }
}

float unitOf(std::uint32_t h) {
  // The low 24 bits fit a float exactly, and dividing by 2^24 − 1 makes both 0 and 1 reachable.
  return float(h & 0xFFFFFFu) / 16777215.0f;
}

// Fills the buffer entry of one cell: samples the card at the cell centre, moves the ball by
// scatter or displacement, projects it through the camera and the output transform, and widens it
// for depth of field. An early return means that the cell shows no ball.
void placeBall(const cpu::KernelArgs& args, std::uint32_t x, std::uint32_t y) {
  const BallParams& P = args.uniform<BallParams>(2);
  const auto across = std::uint32_t(P.grid[0]), down = std::uint32_t(P.grid[1]);
  // A column past the grid would otherwise land on a cell of the next row.
  if (x >= across || y >= down) return;
  Ball& ball = args.bufferData<Ball>(1)[std::size_t(y) * across + x];
  // The buffer is reused between renders, so the entry is cleared before any early return;
  // rasterise then passes over it, as its radius is not above zero.
  ball = Ball{};
  const float cell = P.grid[2], radius = P.grid[3];
  if (radius < 0.001f) return;
  const float centreX = P.card[0] + (float(x) + 0.5f) * cell;
  const float centreY = P.card[1] + (float(y) + 0.5f) * cell;
  float card[4];
  // From the cell centre to card texels: 25 units past the origin with a pad of 4 and a card scale
  // of 0.5 is read at 14.5.
  sampleCard(args, (centreX - P.card[0] + P.card[2]) * P.card[3],
             (centreY - P.card[1] + P.card[2]) * P.card[3], card);
  if (card[3] < 0.001f) return;
  // The card is premultiplied, so alpha is divided out before the colour is measured. The
  // display-encoded copy feeds property, while the ball itself keeps the unencoded colour.
  const float straight[3] = {card[0] / card[3], card[1] / card[3], card[2] / card[3]};
  const float display[3] = {srgbEncode(straight[0]), srgbEncode(straight[1]),
                            srgbEncode(straight[2])};
  // The hash depends on the cell indices and the seed alone, so a ball keeps the same four random
  // numbers from one frame to the next. The first three drive the scatter and the fourth the
  // vanishing.
  std::uint32_t h = x * 1619u + y * 31337u + std::uint32_t(P.misc[2]) * 2654435761u;
  h = (h ^ 61u) ^ (h >> 16);
  h += h << 3;
  h ^= h >> 4;
  h *= 0x27D4EB2Du;
  h ^= h >> 15;
  float r[4];
  r[0] = unitOf(h);
  for (int i = 1; i < 4; ++i) {
    h = h * 1664525u + 1013904223u;
    r[i] = unitOf(h);
  }
  const float vanish = P.misc[0];
  float alpha =
      std::min(std::max((r[3] - 1.1f * vanish) / 0.1f + 1, 0.0f), 1.0f) * card[3] * P.out1[3];
  if (alpha < 0.001f) return;
  float p[3] = {centreX, centreY, 0};
  if (P.scat[0] > 0)
    for (int i = 0; i < 3; ++i)
      p[i] += P.scat[0] * (2 * r[i] - 1) * P.scat[1 + i];
  if (P.disp[0] != 0) {
    // With displace at 100 and offset 0, a property of 1 gives v = 0.5, which moves the ball by a
    // quarter of the layer height along x or y. A property equal to P.disp[3] leaves it in place.
    const float v = P.disp[0] * (property(int(P.disp[1]), display) - P.disp[3]);
    const int axis = int(P.disp[2]);
    if (axis == 0) p[0] += v * P.size[0] * 0.5f;
    if (axis == 1) p[1] += v * P.size[0] * 0.5f;
    if (axis == 2) p[2] += v * P.misc[3];
  }
  auto row = [&](const float m[4]) { return m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[3]; };
  const float cx = row(P.toCamX), cy = row(P.toCamY), cz = row(P.toCamZ);
  // Anything nearer than the limit or behind the camera is dropped before the division by cz;
  // written this way the test also drops not-a-number.
  if (!(cz >= P.cam[3])) return;
  const float px = P.cam[0] * cx / cz + P.cam[1], py = P.cam[0] * cy / cz + P.cam[2];
  const float ox = P.out0[0] * px + P.out0[2] * py + P.out1[0];
  const float oy = P.out0[1] * px + P.out0[3] * py + P.out1[1];
  // The square root of the determinant is the mean scale of the output transform, so a ball stays
  // round even when that transform stretches.
  const float outScale = std::sqrt(std::abs(P.out0[0] * P.out0[3] - P.out0[1] * P.out0[2]));
  float rad = radius * P.out1[2] * P.cam[0] / cz * outScale;
  if (!(rad >= 0.05f)) return;
  float rim = 0;
  if (P.dof[0] > 0) {
    // The blur grows with distance from the focus up to a cap: amount 20 and focus 1000 give 10 at
    // depth 2000 and 20 at depth 500. Range 1 keeps everything before the focus sharp, range 2
    // everything behind it.
    float coc = std::min(P.dof[0] * std::abs(1 - P.dof[1] / cz), P.dof[2]);
    const int range = int(P.dof[3]);
    if ((range == 1 && cz < P.dof[1]) || (range == 2 && cz > P.dof[1])) coc = 0;
    if (coc > 0.5f) {
      // The ball grows while its alpha falls by the ratio of the areas, so its total light stays
      // the same: radius 3 with blur 4 becomes radius 5 at 9/25 of the alpha.
      const float spread2 = rad * rad + coc * coc;
      alpha *= rad * rad / spread2;
      rad = std::sqrt(spread2);
      rim = coc;
    }
  }
  ball.pos[0] = ox;
  ball.pos[1] = oy;
  ball.pos[2] = rad;
  ball.pos[3] = cz;
  for (int i = 0; i < 3; ++i)
    ball.col[i] = straight[i] * alpha;
  ball.col[3] = alpha;
  ball.ext[0] = property(int(P.misc[1]), display);
  ball.ext[1] = rim;
}

void registerPlace() {
  static std::once_flag once;
  std::call_once(once, [] {
    cpu::KernelDef def;
    def.label = "balls-place";
    def.bindings = {
        {cpu::BindingKind::SampledTexture, cpu::TextureFormat::RGBA32Float, 0},
        {cpu::BindingKind::StorageBuffer, cpu::TextureFormat::Undefined, 0},
        {cpu::BindingKind::UniformBuffer, cpu::TextureFormat::Undefined, sizeof(BallParams)}};
    def.invocation = placeBall;
    cpu::registerKernel(std::move(def));
  });
}

// The depth pointer is borrowed from the scene's depth texture, whose rows must stay alive until
// rasterise has run.
struct Scene {
  const float* depth = nullptr; // bottom-up rows
  int width = 0, height = 0;
  double units = 1;
};

// One pixel's fragments of one ball, both passes: returns false when discarded.
bool fragment(const Ball& b, float px, float py, float& cover, float& depth) {
  const float dx = px - b.pos[0], dy = py - b.pos[1];
  const float dist = std::sqrt(dx * dx + dy * dy);
  const float r = b.pos[2], s = b.ext[1];
  // A sharp ball ramps over one pixel, from full at r − 0.5 to nothing at r + 0.5. A soft one
  // ramps over s pixels centred on r: with r = 5 and s = 4 it is full at 3 and gone at 7.
  cover = s > 0 ? std::min(std::max((r - dist) / std::max(s, 1.0f) + 0.5f, 0.0f), 1.0f)
                : std::min(std::max(r + 0.5f - dist, 0.0f), 1.0f);
  if (cover <= 0) return false;
  // The priority value acts as a tie-break: a difference of 1 brings a ball nearer by 5e-7, or 0.1
  // in camera depth. The pixel at a ball's centre gains another 0.2, so it wins over neighbours at
  // nearly the same depth.
  depth = std::min(std::max(b.pos[3] / kDepthRange, 0.0f), 1.0f) - b.ext[0] * 5e-7f;
  if (dist < 0.5f) depth -= 1e-6f;
  depth = std::min(std::max(depth, 0.0f), 1.0f);
  return true;
}

// Draws the balls in two passes per band, first the fully opaque pixels, which write depth, then
// the translucent ones, which are tested against that depth but do not write it. Translucent
// pixels therefore blend in index order, not by distance.
void rasterise(const std::vector<const Ball*>& balls, const wgpu::Texture& colour,
               const wgpu::Texture& depthTexture, const Scene& scene, double compScale) {
  const int W = colour.width(), H = colour.height();
  const int bands = (H + kBand - 1) / kBand;
  std::vector<std::vector<std::uint32_t>> bins(static_cast<std::size_t>(bands));
  for (std::size_t i = 0; i < balls.size(); ++i) {
    const Ball& b = *balls[i];
    if (!(b.pos[2] > 0)) continue;
    // The reach covers the soft ramp, half of which lies outside the radius, plus a pixel for the
    // edge; it must match the extent used when drawing, or a ball would be cut at a band border.
    const float half = b.pos[2] + b.ext[1] / 2 + 1;
    const float top = b.pos[1] - half, bottom = b.pos[1] + half;
    if (!(bottom >= 0) || !(top < float(H))) continue;
    const int b0 = std::max(0, int(std::floor(top)) / kBand);
    const int b1 = std::min(bands - 1, int(std::floor(std::min(bottom, float(H - 1)))) / kBand);
    // A ball crossing several bands is listed in each of them, and the row limits ya and yb keep
    // each band to its own rows, so threads never write the same pixel.
    for (int k = b0; k <= b1; ++k)
      bins[std::size_t(k)].push_back(std::uint32_t(i));
  }
  core::parallelForRows(bands, [&](int band0, int band1) {
    std::vector<float> rgba(std::size_t(W) * 4 * kBand), depth(std::size_t(W) * kBand);
    for (int band = band0; band < band1; ++band) {
      const int y0 = band * kBand, y1 = std::min(H, y0 + kBand);
      std::fill(rgba.begin(), rgba.end(), 0.0f);
      std::fill(depth.begin(), depth.end(), 1.0f);
      for (int pass = 0; pass < 2; ++pass)
        for (std::uint32_t index : bins[std::size_t(band)]) {
          const Ball& b = *balls[index];
          const float half = b.pos[2] + b.ext[1] / 2 + 1;
          const int xa = std::max(0, int(std::floor(b.pos[0] - half)));
          const int xb = std::min(W, int(std::ceil(b.pos[0] + half)));
          const int ya = std::max(y0, int(std::floor(b.pos[1] - half)));
          const int yb = std::min(y1, int(std::ceil(b.pos[1] + half)));
          for (int y = ya; y < yb; ++y)
            for (int x = xa; x < xb; ++x) {
              float cover, z;
              if (!fragment(b, float(x) + 0.5f, float(y) + 0.5f, cover, z)) continue;
              // The choice is made per pixel, not per ball: the smoothed rim of an opaque ball
              // belongs to the second pass.
              const bool solid = cover >= 0.999f && b.col[3] >= 0.999f;
              if (solid != (pass == 0)) continue;
              if (scene.depth) {
                const int sx = std::min(scene.width - 1, int(float(x) * scene.width / W));
                // The scene's rows run bottom-up, so the row is flipped: with 50 scene rows for
                // 100 output rows, y = 0 reads row 49 and y = 99 reads row 0.
                const int sy =
                    scene.height - 1 - std::min(scene.height - 1, int(float(y) * scene.height / H));
                const float there =
                    scene.depth[std::size_t(sy) * std::size_t(scene.width) + std::size_t(sx)];
                if (b.pos[3] * float(scene.units * compScale) >= there) continue;
              }
              const std::size_t at = std::size_t(y - y0) * std::size_t(W) + std::size_t(x);
              // At equal depth the ball drawn first stays in front.
              if (!(z < depth[at])) continue;
              if (pass == 0) depth[at] = z;
              float* d = &rgba[at * 4];
              // The ball's colour already includes its alpha, so the pixel below is reduced by
              // alpha times cover and the sum stays premultiplied.
              const float keep = 1 - b.col[3] * cover;
              for (int k = 0; k < 4; ++k)
                d[k] = b.col[k] * cover + d[k] * keep;
            }
        }
      for (int y = y0; y < y1; ++y) {
        auto* out = colour.row<std::uint16_t>(y);
        auto* z = depthTexture.row<float>(y);
        for (int x = 0; x < W; ++x) {
          const std::size_t at = std::size_t(y - y0) * std::size_t(W) + std::size_t(x);
          for (int k = 0; k < 4; ++k)
            out[4 * x + k] = core::floatToHalf(rgba[at * 4 + std::size_t(k)]);
          z[x] = depth[at];
        }
      }
    }
  });
}

void fillRow(float out[4], const std::array<double, 16>& m, int row) {
  for (int k = 0; k < 4; ++k)
    out[k] = float(m[std::size_t(row * 4 + k)]);
}

} // namespace

BallGrid ballGrid(const BallLayer& layer) {
  BallGrid g;
  const double area = std::max(1.0, layer.width * layer.height);
  // The cell size has a floor that holds a layer to about four million cells: 4000 × 4000 units
  // forces a cell of at least 2, which makes 2000 × 2000.
  g.cell = std::max(std::sqrt(area / 4000000.0), std::max(layer.grid, 1.0));
  if (!(layer.width > 0) || !(layer.height > 0)) return g;
  g.across = std::uint32_t(std::min(std::ceil(layer.width / g.cell), 1e6));
  g.down = std::uint32_t(std::min(std::ceil(layer.height / g.cell), 1e6));
  // At size 1 the radius is half the cell's diagonal, so undisplaced discs just reach the corners
  // and leave no gaps: a cell of 10 gives 7.07.
  g.radius = g.cell * layer.size * 0.70710678;
  return g;
}

BallScatter::BallScatter(gpu::Context& context) : context_(&context) {
  registerPlace();
  place_ = kernelPipeline(context, "// balls-place 1: one ball per cell", "balls-place");
  noDepth_ = context.createTexture(1, 1, cpu::TextureFormat::R32Float,
                                   wgpu::TextureUsage::TextureBinding, "balls-no-depth");
}

// Records one placing dispatch per usable layer, then a callback that rasterises all their balls
// together, and submits both. A layer with no valid card or no cells is skipped and its count
// stays 0.
wgpu::Texture BallScatter::render(const std::vector<BallLayer>& layers, const BallDraw& draw,
                                  const wgpu::Texture* sceneDepth, double depthUnits) {
  using namespace wgpu::TextureUsage;
  lastUse_ = nowSeconds();
  const int W = std::max(1, draw.width), H = std::max(1, draw.height);
  wgpu::Texture out = context_->createTexture(
      W, H, cpu::TextureFormat::RGBA16Float,
      TextureBinding | StorageBinding | RenderAttachment | CopySrc, "balls");
  wgpu::Texture depth = context_->createTexture(W, H, cpu::TextureFormat::Depth32Float,
                                                RenderAttachment, "balls-depth");
  if (!out.valid() || !depth.valid()) return out;
  wgpu::CommandEncoder encoder = context_->device().createCommandEncoder();
  counts_.assign(layers.size(), 0);
  if (buffers_.size() < layers.size()) buffers_.resize(layers.size());
  std::vector<std::pair<std::size_t, std::size_t>> used; // slot, balls
  for (std::size_t slot = 0; slot < layers.size(); ++slot) {
    const BallLayer& L = layers[slot];
    const BallGrid g = ballGrid(L);
    const std::size_t cells = std::size_t(g.across) * g.down;
    if (!L.card.valid() || cells == 0) continue;
    wgpu::Buffer& buffer = buffers_[slot];
    // A buffer is replaced when too small and kept when larger than needed, so its size says
    // nothing about the number of balls; cells is carried along for that.
    if (!buffer || buffer.size() < cells * sizeof(Ball))
      buffer = storageBuffer(*context_, nullptr, cells * sizeof(Ball));
    if (!buffer.valid()) continue;
    BallParams P{};
    fillRow(P.toCamX, L.layerToCamera, 0);
    fillRow(P.toCamY, L.layerToCamera, 1);
    fillRow(P.toCamZ, L.layerToCamera, 2);
    P.cam[0] = float(draw.zoom);
    P.cam[1] = float(draw.cx);
    P.cam[2] = float(draw.cy);
    P.cam[3] = 1;
    P.out0[0] = float(draw.a);
    P.out0[1] = float(draw.b);
    P.out0[2] = float(draw.c);
    P.out0[3] = float(draw.d);
    P.out1[0] = float(draw.tx);
    P.out1[1] = float(draw.ty);
    const auto& m = L.layerToCamera;
    const double det = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
                       m[2] * (m[4] * m[9] - m[5] * m[8]);
    // The cube root of the determinant is the mean scale of the layer in camera space: doubling
    // all three axes gives 8 and a factor of 2. The floor keeps a flattened layer from reaching
    // zero.
    P.out1[2] = float(std::cbrt(std::max(1e-12, std::abs(det))));
    P.out1[3] = float(std::min(std::max(L.opacity, 0.0), 1.0));
    P.grid[0] = float(g.across);
    P.grid[1] = float(g.down);
    P.grid[2] = float(g.cell);
    P.grid[3] = float(g.radius);
    P.card[0] = float(L.originX);
    P.card[1] = float(L.originY);
    P.card[2] = float(L.cardPad);
    P.card[3] = float(L.cardScale);
    // Scatter and displacement exclude each other: mode 0 leaves the displacement at 0, mode 1
    // leaves the scatter at 0.
    P.scat[0] = L.mode == 0 ? float(L.scatter) : 0;
    P.scat[1] = L.scatterX ? 1 : 0;
    P.scat[2] = L.scatterY ? 1 : 0;
    P.scat[3] = L.scatterZ ? 1 : 0;
    P.disp[0] = L.mode == 1 ? float(L.displace / 100) : 0;
    P.disp[1] = float(std::min(std::max(L.property, 0), 5));
    P.disp[2] = float(std::min(std::max(L.axis, 0), 2));
    // The property value that causes no movement: offset 0 gives 0.5, offset 1 gives 0 and offset
    // −1 gives 1.
    P.disp[3] = float((1 - L.offset) * 0.5);
    P.misc[0] = float(L.vanish);
    // Maps the setting to the codes of property: 0 ranks by luma, 1 by hue and 2 by channel
    // spread.
    static constexpr int kPriorityCode[3] = {0, 2, 1};
    P.misc[1] = float(kPriorityCode[std::min(std::max(L.priority, 0), 2)]);
    // Negative or non-numeric seeds count as 0; large ones saturate.
    P.misc[2] = L.seed > 0 ? float(std::min(L.seed, 4294967295.0)) : 0;
    P.misc[3] = float(2 * draw.zoom);
    P.size[0] = float(L.height);
    P.dof[0] = float(draw.dofAmount);
    P.dof[1] = float(draw.dofFocus);
    P.dof[2] = float(draw.dofLargest);
    P.dof[3] = float(draw.dofRange);
    dispatch(*context_, encoder, place_,
             {Binding(L.card), Binding(buffer, cells * sizeof(Ball)), uniformBinding(*context_, P)},
             groupsFor(int(g.across)), groupsFor(int(g.down)));
    counts_[slot] = cells;
    used.emplace_back(slot, cells);
  }
  Scene scene;
  if (sceneDepth && sceneDepth->valid() && sceneDepth->format() == cpu::TextureFormat::R32Float) {
    scene.depth = sceneDepth->row<const float>(0);
    scene.width = sceneDepth->width();
    scene.height = sceneDepth->height();
    scene.units = depthUnits;
  }
  const std::vector<wgpu::Buffer> buffers = buffers_;
  const double compScale = 1;
  // Recorded after the dispatches because it reads the balls they place. Layers are appended in
  // order and cells row by row, which fixes the index order that decides blending and ties.
  encoder.callback([buffers, used, out, depth, scene, compScale] {
    std::vector<const Ball*> balls;
    for (auto [slot, cells] : used) {
      const Ball* b = reinterpret_cast<const Ball*>(buffers[slot].data());
      for (std::size_t i = 0; i < cells; ++i)
        balls.push_back(b + i);
    }
    rasterise(balls, out, depth, scene, compScale);
  });
  context_->queue().submit(encoder.finish());
  return out;
}

std::vector<Ball> BallScatter::placed(std::size_t slot) const {
  if (slot >= counts_.size() || !buffers_[slot]) return {};
  const Ball* b = reinterpret_cast<const Ball*>(buffers_[slot].data());
  return std::vector<Ball>(b, b + counts_[slot]);
}

void BallScatter::purge(double time) {
  // Buffers are kept if a render took place at or after the given time; otherwise the next render
  // allocates them again.
  if (time > lastUse_) buffers_.clear();
}

} // namespace tarn::effects
