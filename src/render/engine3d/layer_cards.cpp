#include "render/engine3d/layer_cards.h"

#include "gfx/colour.h"
#include "q3d/texture.h"
#include "q3d/texture_cache.h"
#include "render/engine3d/area_downsample.h"
#include "render/engine3d/layer_picture.h"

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

std::vector<std::uint8_t> premultipliedSrgb8(const gfx::Image& picture) {
  const int w = picture.width();
  const int h = picture.height();
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  runRowBands(h, [&](std::int32_t begin, std::int32_t end) {
    std::vector<float> row(static_cast<std::size_t>(w) * 4);
    for (int y = begin; y < end; ++y) {
      picture.pixels().loadRow(y, 0, w, row.data());
      std::uint8_t* dst =
          out.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 4;
      for (int x = 0; x < w; ++x) {
        const float* p = row.data() + static_cast<std::size_t>(x) * 4;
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
  });
  return out;
}

double cardScale(const core::Mat3& matrix, double x, double y, double w, double h,
                 double renderToComp) {
  const core::Vec2 points[5] = {
      {x + w / 2, y + h / 2}, {x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
  double s = 0.05;
  for (const auto& p : points) {
    const double third = matrix.m[6] * p.x + matrix.m[7] * p.y + matrix.m[8];
    if (!(third > 1e-6)) continue; // behind the camera or on its horizon
    const double here = matrix.scaleAt(p) * renderToComp;
    if (std::isfinite(here)) s = std::max(s, here);
  }
  const double stepped = std::pow(2.0, std::ceil(2 * std::log2(s) - 0.0001) / 2);
  return std::min(4096.0 / std::max({w, h, 1.0}), stepped);
}

std::shared_ptr<const q3d::Mesh> cardQuadMesh(double x0, double y0, double x1, double y1) {
  auto mesh = std::make_shared<q3d::Mesh>();
  const auto fx0 = static_cast<float>(x0), fy0 = static_cast<float>(y0);
  const auto fx1 = static_cast<float>(x1), fy1 = static_cast<float>(y1);
  mesh->positions = {{fx0, fy0, 0}, {fx1, fy0, 0}, {fx1, fy1, 0}, {fx0, fy1, 0}};
  mesh->normals.assign(4, q3d::vec3{0, 0, -1});
  mesh->uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  mesh->indices = {0, 3, 2, 0, 2, 1};
  mesh->primitives = {{0, 6, 0}};
  mesh->computeBounds();
  return mesh;
}

CardStore::CardStore() : CardStore(q3d::nowSeconds) {}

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
  const std::string sourceKey = layerPictureKey(layer) + printed("%f", scale);
  return makeCardTexture(sourceKey, id, [&]() {
    countCardPicture();
    return callbacks.card ? callbacks.card(layer, scale) : Engine3D::Card{};
  });
}

const CardTex* CardStore::makeCardTexture(const std::string& sourceKey, std::uint64_t id,
                                          const Draw& draw) {
  // The GPU road shades through the processor frame, so cards never carry
  // the "|gpu" mode: they live on the processor only, at full size, and a
  // frame that falls back to the processor samples the same card.
  const std::string& fullKey = sourceKey;
  CardTex& entry = cards_[id];
  entry.lastUse = clock_();
  if (entry.key == fullKey && !entry.texKey.empty()) return &entry;

  auto started = std::chrono::steady_clock::now();
  const Engine3D::Card card = draw ? draw() : Engine3D::Card{};
  cardMs.fetch_add(millisecondsSince(started));
  if (!card.image || card.image->width() <= 0 || card.image->height() <= 0) return nullptr;

  started = std::chrono::steady_clock::now();
  auto texture = std::make_shared<q3d::Texture>();
  q3d::TextureLevel level;
  level.width = card.image->width();
  level.height = card.image->height();
  level.pixels = premultipliedSrgb8(*card.image);
  texture->hasAlpha = unpremultiplyRgba8(level.pixels);
  texture->srgb = true;
  texture->levels.push_back(std::move(level));
  readbackMs.fetch_add(millisecondsSince(started));
  started = std::chrono::steady_clock::now();
  texture->buildMips();
  mipsMs.fetch_add(millisecondsSince(started));

  if (!entry.texKey.empty()) q3d::putTexture(entry.texKey, nullptr);
  entry.gpuCardId = 0;

  const std::uint64_t n = uploadCounter.fetch_add(1);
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
    if (it->second.lastUse < cutoff) {
      if (!it->second.texKey.empty()) q3d::eraseTexture(it->second.texKey);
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
  std::snprintf(key, sizeof key, "%.4f %.4f %.4f %.4f", x0, y0, x1, y1);
  if (const auto it = quads_.find(key); it != quads_.end()) return it->second;
  auto mesh = cardQuadMesh(x0, y0, x1, y1);
  quads_[key] = mesh;
  if (quads_.size() > 256) {
    quads_.clear();
    quads_[key] = mesh;
  }
  return mesh;
}

} // namespace tarn::render
