/*
 * Keeps one textured card per id and redraws it only when its key changes. cardTexture builds the
 * key from the layer's picture and scale; makeCardTexture returns the stored entry on a match, and
 * otherwise draws the picture, encodes it, builds mips and registers the texture under a fresh
 * name. With a GPU road set through useGpu, the full picture goes to the rasterizer's card store
 * and the processor keeps a reduced copy. dropUsedBefore removes entries by their last use, and
 * quad caches the rectangles the cards are shown on.
 */
#include "render/engine3d/layer_cards.h"

#include "gfx/colour.h"
#include "gpu/context.h"
#include "q3d/texture.h"
#include "q3d/texture_cache.h"
#include "render/engine3d/area_downsample.h"
#include "render/engine3d/engine_settings.h"
#include "render/engine3d/layer_picture.h"
#include "render/raster_gpu/raster_wgpu.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace tarn::render {

namespace {

// Numbers every card upload, so a texture key is never used twice in the
// process and a scene built earlier never finds a newer picture.
std::atomic<std::uint64_t> uploadCounter{1};

// Several render threads may draw cards at once; the sums only feed the
// timing lines.
std::atomic<double> cardMs{0}, readbackMs{0}, mipsMs{0};

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

std::string printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

} // namespace

// Divides the colours by alpha with rounding: a stored 64 at alpha 128 becomes (64 * 255 + 64) /
// 128 = 128. The cap at 255 catches colours larger than their alpha. Fully transparent pixels are
// skipped, as there is nothing to divide by, but they still count as having alpha.
bool unpremultiplyRgba8(std::vector<std::uint8_t>& rgba) {
  bool hasAlpha = false;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const unsigned a = rgba[i + 3];
    if (a != 255) hasAlpha = true;
    if (a == 0 || a == 255) continue;
    for (std::size_t c = 0; c < 3; ++c)
      rgba[i + c] = static_cast<std::uint8_t>(std::min(255u, (rgba[i + c] * 255u + a / 2) / a));
  }
  return hasAlpha;
}

namespace {

// One row of linear premultiplied floats as 8-bit sRGB-encoded
// premultiplied bytes.
void encodeRows(const float* row, int w, std::uint8_t* dst) {
  for (int x = 0; x < w; ++x) {
    const float* p = row + static_cast<std::size_t>(x) * 4;
    // NaN would pass through clamp and give lround no valid result, so it is taken as transparent.
    const float a = std::isnan(p[3]) ? 0.0f : std::clamp(p[3], 0.0f, 1.0f);
    const unsigned a8 = static_cast<unsigned>(std::lround(a * 255.0f));
    std::uint8_t* d = dst + static_cast<std::size_t>(x) * 4;
    d[3] = static_cast<std::uint8_t>(a8);
    for (int c = 0; c < 3; ++c) {
      // The colour is encoded straight, then multiplied by the stored
      // alpha, as an sRGB surface holding premultiplied pixels keeps it.
      const unsigned e = a8 == 0 ? 0u : gfx::linearToSrgb8(p[c] / a);
      d[c] = static_cast<std::uint8_t>((e * a8 + 127u) / 255u);
    }
  }
}

} // namespace

std::vector<std::uint8_t> premultipliedSrgb8(const gfx::Image& picture) {
  const int w = picture.width();
  const int h = picture.height();
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  runRowBands(h, [&](std::int32_t begin, std::int32_t end) {
    // The scratch row belongs to the band, so bands running at once share nothing but the output,
    // where they write separate rows.
    std::vector<float> row(static_cast<std::size_t>(w) * 4);
    for (int y = begin; y < end; ++y) {
      picture.pixels().loadRow(y, 0, w, row.data());
      encodeRows(row.data(), w,
                 out.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 4);
    }
  });
  return out;
}

std::vector<std::uint8_t> premultipliedSrgb8(const float* rgba, int w, int h) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  runRowBands(h, [&](std::int32_t begin, std::int32_t end) {
    for (int y = begin; y < end; ++y) {
      const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 4;
      encodeRows(rgba + at, w, out.data() + at);
    }
  });
  return out;
}

double cardScale(const core::Mat3& matrix, double x, double y, double w, double h,
                 double renderToComp) {
  const core::Vec2 points[5] = {
      {x + w / 2, y + h / 2}, {x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
  // Also the answer when no sampled point lies in front of the camera.
  double s = 0.05;
  for (const auto& p : points) {
    const double third = matrix.m[6] * p.x + matrix.m[7] * p.y + matrix.m[8];
    // Written as a negation so that a NaN divisor is skipped too.
    if (!(third > 1e-6)) continue; // behind the camera or on its horizon
    const double here = matrix.scaleAt(p) * renderToComp;
    if (std::isfinite(here)) s = std::max(s, here);
  }
  // Rounds up to half powers of two, so small changes of size keep the same scale and with it the
  // same card key: 1.3 becomes about 1.414. The small subtraction keeps a value a hair above a
  // step, such as 1.00001, from jumping to the next one.
  const double stepped = std::pow(2.0, std::ceil(2 * std::log2(s) - 0.0001) / 2);
  // Limits the longer side to 4096 pixels: a card 8192 wide gets at most 0.5. The limit is applied
  // last, so it can go below the 0.05 floor.
  return std::min(4096.0 / std::max({w, h, 1.0}), stepped);
}

std::shared_ptr<const q3d::Mesh> cardQuadMesh(double x0, double y0, double x1, double y1) {
  auto mesh = std::make_shared<q3d::Mesh>();
  const auto fx0 = static_cast<float>(x0), fy0 = static_cast<float>(y0);
  const auto fx1 = static_cast<float>(x1), fy1 = static_cast<float>(y1);
  mesh->positions = {{fx0, fy0, 0}, {fx1, fy0, 0}, {fx1, fy1, 0}, {fx0, fy1, 0}};
  mesh->normals.assign(4, q3d::vec3{0, 0, -1});
  mesh->uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // With x0 < x1 and y0 < y1 both triangles wind so that their right-hand normal points to -z, in
  // agreement with the normals above.
  mesh->indices = {0, 3, 2, 0, 2, 1};
  mesh->primitives = {{0, 6, 0}};
  mesh->computeBounds();
  return mesh;
}

CardStore::CardStore() : CardStore(q3d::nowSeconds) {}

// Each exchange reads and clears in one step, so time added by a render thread is counted either
// now or at the next call. The three sums are taken one after another and need not belong to the
// same set of cards.
CardTimes takeCardTimes() {
  return {cardMs.exchange(0), readbackMs.exchange(0), mipsMs.exchange(0)};
}

CardStore::CardStore(Clock clock) : clock_(std::move(clock)) {}

CardStore::~CardStore() {
  for (const auto& [id, card] : cards_)
    if (!card.texKey.empty()) q3d::eraseTexture(card.texKey);
}

const CardTex* CardStore::cardTexture(const core::SceneLayer& layer, double scale, std::uint64_t id,
                                      const Engine3D::Callbacks& callbacks) {
  // The scale is part of the key, so the same layer at another scale is drawn again.
  const std::string sourceKey = layerPictureKey(layer) + printed("%f", scale);
  // The drawing is passed as a function and runs only when the key does not match, so
  // countCardPicture counts draws, not lookups. The returned pointer refers to the store's own
  // entry and must not be used once dropUsedBefore has removed that id.
  return makeCardTexture(sourceKey, id, [&]() {
    countCardPicture();
    return callbacks.card ? callbacks.card(layer, scale) : Engine3D::Card{};
  });
}

void CardStore::useGpu(gpu::Context* context, std::function<RasterWgpu*()> rasterizer) {
  context_ = context;
  rasterizer_ = std::move(rasterizer);
}

RasterWgpu* CardStore::gpuRoad() const {
  // Asked anew on each call, so switching the native rasterizer off takes effect with the next
  // card. Null means the processor's path.
  return context_ && rasterizer_ && nativeRasterEnabled() ? rasterizer_() : nullptr;
}

namespace {

// The picture as a float texture the card store's upload reads: its own
// texels when they are packed floats already, else a converted copy.
wgpu::Texture floatTexture(gpu::Context& context, const gfx::ImageRef& picture) {
  const gfx::Pixels& pixels = picture->pixels();
  const int w = picture->width(), h = picture->height();
  if (pixels.info.format == gfx::PixelFormat::RGBA32F &&
      pixels.bytes.size() >= pixels.info.byteSize()) {
    // The texture is laid over the image's own bytes instead of a copy. The const_cast only
    // satisfies the parameter type; the usage flags allow reading and copying from it, not
    // writing.
    wgpu::TextureDescriptor d;
    d.label = "card picture";
    d.usage = wgpu::TextureUsage::TextureBinding | wgpu::TextureUsage::CopySrc;
    d.size = {std::uint32_t(w), std::uint32_t(h), 1};
    d.format = wgpu::TextureFormat::RGBA32Float;
    return context.device().wrapTexture(d, const_cast<std::byte*>(pixels.bytes.data()),
                                        pixels.info.byteSize(), picture);
  }
  wgpu::Texture texture = context.makeTexture(w, h, "card picture");
  if (!texture.valid()) return {};
  for (int y = 0; y < h; ++y)
    pixels.loadRow(y, 0, w, texture.row<float>(y));
  return texture;
}

// The processor's copy of a card that lives in the GPU card store: at most
// 512 pixels on its longest side, area-averaged down.
q3d::TextureLevel reducedCopy(const gfx::Image& picture) {
  const int W = picture.width(), H = picture.height();
  // A 2048 × 1024 picture gets 0.25 and becomes 512 × 256; the cap at 1 means a small picture is
  // never enlarged.
  const double factor = std::min(1.0, 512.0 / std::max(W, H));
  q3d::TextureLevel level;
  level.width = std::max(1, static_cast<int>(std::lround(W * factor)));
  // A long thin picture such as 4096 × 2 would round to a height of 0, which areaDownsample
  // answers by writing nothing.
  level.height = std::max(1, static_cast<int>(std::lround(H * factor)));
  if (level.width == W && level.height == H) {
    level.pixels = premultipliedSrgb8(picture);
    return level;
  }
  // The averaging runs on linear floats and the sRGB encoding comes after it, as averaging encoded
  // bytes would shift the brightness of mixed edges.
  std::vector<float> full(std::size_t(W) * std::size_t(H) * 4);
  runRowBands(H, [&](std::int32_t begin, std::int32_t end) {
    for (int y = begin; y < end; ++y)
      picture.pixels().loadRow(y, 0, W, full.data() + std::size_t(y) * std::size_t(W) * 4);
  });
  std::vector<float> small(std::size_t(level.width) * std::size_t(level.height) * 4);
  areaDownsample(full.data(), W, H, small.data(), level.width, level.height);
  level.pixels = premultipliedSrgb8(small.data(), level.width, level.height);
  return level;
}

} // namespace

const CardTex* CardStore::makeCardTexture(const std::string& sourceKey, std::uint64_t id,
                                          const Draw& draw) {
  RasterWgpu* road = gpuRoad();
  // The suffix makes a card built for one road miss on the other, so it is rebuilt when the road
  // changes.
  const std::string fullKey = road ? sourceKey + "|gpu" : sourceKey;
  CardTex& entry = cards_[id];
  // Refreshed before the key test, so a hit also protects the card from dropUsedBefore.
  entry.lastUse = clock_();
  if (entry.key == fullKey && !entry.texKey.empty()) return &entry;

  auto started = std::chrono::steady_clock::now();
  const Engine3D::Card card = draw ? draw() : Engine3D::Card{};
  cardMs.fetch_add(millisecondsSince(started));
  // A failed draw leaves the key and texture of the entry untouched, so the next call with the new
  // key tries again.
  if (!card.image || card.image->width() <= 0 || card.image->height() <= 0) return nullptr;

  started = std::chrono::steady_clock::now();
  auto texture = std::make_shared<q3d::Texture>();
  int gpuLevels = 0;
  if (road) {
    const wgpu::Texture picture = floatTexture(*context_, card.image);
    if (picture.valid() && road->uploadCard(texture->id, picture, &gpuLevels) && gpuLevels > 0) {
      texture->gpuWidth = card.image->width();
      texture->gpuHeight = card.image->height();
      texture->gpuLevels = gpuLevels;
    } else {
      // The upload may have written a count before failing; zero sends the code below to the
      // full-size processor path.
      gpuLevels = 0;
    }
  }
  q3d::TextureLevel level;
  if (gpuLevels > 0) {
    level = reducedCopy(*card.image);
  } else {
    level.width = card.image->width();
    level.height = card.image->height();
    level.pixels = premultipliedSrgb8(*card.image);
  }
  // Must run before the level is moved away and before buildMips, so that the smaller levels
  // derive from straight colours.
  texture->hasAlpha = unpremultiplyRgba8(level.pixels);
  texture->srgb = true;
  texture->levels.push_back(std::move(level));
  readbackMs.fetch_add(millisecondsSince(started));
  started = std::chrono::steady_clock::now();
  texture->buildMips();
  mipsMs.fetch_add(millisecondsSince(started));

  if (!entry.texKey.empty()) q3d::putTexture(entry.texKey, nullptr);
  // The former card is given up only now, after the new one has been drawn and uploaded.
  if (entry.gpuCardId != 0 && road) road->dropCard(entry.gpuCardId);
  entry.gpuCardId = gpuLevels > 0 ? texture->id : 0;

  const std::uint64_t n = uploadCounter.fetch_add(1);
  // Card 7 at upload 12 is named tarn:card:7:12.
  entry.texKey = "tarn:card:" + std::to_string(id) + ":" + std::to_string(n);
  q3d::putTexture(entry.texKey, texture);
  entry.key = fullKey;
  entry.margin = card.pad;
  entry.width = card.image->width();
  entry.height = card.image->height();
  entry.hasAlpha = texture->hasAlpha;
  return &entry;
}

std::size_t CardStore::dropUsedBefore(double cutoff) {
  std::size_t dropped = 0;
  for (auto it = cards_.begin(); it != cards_.end();) {
    // A card last used exactly at the cutoff stays.
    if (it->second.lastUse < cutoff) {
      if (!it->second.texKey.empty()) q3d::eraseTexture(it->second.texKey);
      if (it->second.gpuCardId != 0)
        if (RasterWgpu* road = gpuRoad()) road->dropCard(it->second.gpuCardId);
      it = cards_.erase(it);
      ++dropped;
    } else {
      ++it;
    }
  }
  return dropped;
}

std::shared_ptr<const q3d::Mesh> CardStore::quad(double x0, double y0, double x1, double y1) {
  char key[160];
  // Four decimals decide identity: corners that print alike share the mesh built for the first of
  // them.
  std::snprintf(key, sizeof key, "%.4f %.4f %.4f %.4f", x0, y0, x1, y1);
  if (const auto it = quads_.find(key); it != quads_.end()) return it->second;
  auto mesh = cardQuadMesh(x0, y0, x1, y1);
  quads_[key] = mesh;
  // The 257th rectangle empties the whole cache except for itself. Meshes handed out earlier live
  // on through their shared pointers.
  if (quads_.size() > 256) {
    quads_.clear();
    quads_[key] = mesh;
  }
  return mesh;
}

} // namespace tarn::render
