/*
 * Makes a white disc with a smooth alpha edge, cached by edge step, and blends round or textured
 * splats into a float picture. drawSplats checks the buffers, sorts the splats farthest first and
 * splits the picture into bands of rows; each band runs drawOne for the whole sorted list, clipped
 * to its own rows. The depth buffer is only read, so splats hide behind the scene but blend over
 * one another, which is why the sort has to come before the drawing.
 */
#include "render/engine3d/splats.h"

#include "q3d/texture_cache.h"
#include "render/engine3d/area_downsample.h"

#include <algorithm>
#include <cmath>

namespace tarn::render {

std::string particleDiscTexture(double softEdge) {
  const double s = std::isnan(softEdge) ? 0.0 : std::clamp(softEdge, 0.0, 1.0);
  // The rounded step gives both the key and the edge width, so equal keys mean equal pixels: 0.333
  // becomes step 17 and an edge of 0.34.
  const long n = std::lround(s * 50);
  const std::string key = "tarn:particle:disc:" + std::to_string(n);
  if (q3d::findTexture(key)) return key;
  constexpr int kSize = 128;
  q3d::TextureLevel level;
  level.width = kSize;
  level.height = kSize;
  level.pixels.resize(kSize * kSize * 4);
  // The edge never gets sharper than three texels, so a hard disc stays
  // smooth.
  const double edge = std::max(0.0234375, static_cast<double>(n) / 50);
  for (int j = 0; j < kSize; ++j) {
    for (int k = 0; k < kSize; ++k) {
      const double dy = (j + 0.5) / 64 - 1;
      const double dx = (k + 0.5) / 64 - 1;
      const double d = std::sqrt(dx * dx + dy * dy);
      const double f = std::clamp((1 - d) / edge, 0.0, 1.0);
      std::uint8_t* t = level.pixels.data() + (static_cast<std::size_t>(j) * kSize + k) * 4;
      // Clear texels are white too, so filtering across the edge changes alpha without darkening
      // the colour.
      t[0] = t[1] = t[2] = 255;
      t[3] = static_cast<std::uint8_t>(std::lround((3 - 2 * f) * f * f * 255));
    }
  }
  auto texture = std::make_shared<q3d::Texture>();
  texture->levels.push_back(std::move(level));
  texture->srgb = false;
  texture->hasAlpha = true;
  texture->buildMips();
  q3d::putTexture(key, texture);
  return key;
}

namespace {

void drawOne(const Splat& s, float* colour, const float* depth, std::int32_t width,
             std::int32_t rowBegin, std::int32_t rowEnd, float* groups) {
  if (!(s.rx > 0) || !(s.ry > 0)) return;
  const auto r0 = static_cast<std::int32_t>(std::max<double>(rowBegin, std::floor(s.y - s.ry)));
  const auto r1 = static_cast<std::int32_t>(std::min<double>(rowEnd - 1, std::ceil(s.y + s.ry)));
  const auto c0 = static_cast<std::int32_t>(std::max<double>(0, std::floor(s.x - s.rx)));
  const auto c1 = static_cast<std::int32_t>(std::min<double>(width - 1, std::ceil(s.x + s.rx)));
  if (r0 > r1 || c0 > c1) return;
  const q3d::Texture* tex = s.texture.get();
  float lod = 0;
  // Picks the mip level whose texels are about a pixel wide: a 128-texel sprite drawn 32 pixels
  // across reads level 2, an enlarged one level 0.
  if (tex && !tex->levels.empty())
    lod = std::max(0.0f,
                   std::log2(static_cast<float>(tex->levels[0].width) / std::max(2 * s.rx, 1.0f)));
  // At least one pixel of soft edge, as a share of the radius: 0.1 for a radius of 10.
  const float softWidth = std::max(1 / std::max(0.001f, s.rx), s.softness);
  for (std::int32_t row = r0; row <= r1; ++row) {
    for (std::int32_t col = c0; col <= c1; ++col) {
      const std::size_t i = static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                            static_cast<std::size_t>(col);
      if (!(s.depth < depth[i])) continue;
      const float dx = (col + 0.5f) - s.x;
      const float dy = (row + 0.5f) - s.y;
      float coverage;
      float c[3] = {s.r, s.g, s.b};
      if (tex) {
        // The sprite's box fades over one pixel at its sides; a pixel centre exactly on a side
        // gets 0.5.
        const float fade = std::clamp(s.ry - std::fabs(dy) + 0.5f, 0.0f, 1.0f) *
                           std::clamp(s.rx - std::fabs(dx) + 0.5f, 0.0f, 1.0f);
        if (fade <= 0) continue;
        const float u = std::clamp((dx / s.rx + 1) * 0.5f, 0.0f, 1.0f);
        // Rows grow downwards but v grows upwards, so the top of the splat reads v = 1.
        const float v = std::clamp((1 - dy / s.ry) * 0.5f, 0.0f, 1.0f);
        const q3d::vec4 t = tex->sample(u, v, lod);
        coverage = t.w * fade;
        c[0] *= t.x;
        c[1] *= t.y;
        c[2] *= t.z;
      } else {
        const float e = std::sqrt(dx * dx / (s.rx * s.rx) + dy * dy / (s.ry * s.ry));
        const float f = std::clamp((1 - e) / softWidth, 0.0f, 1.0f);
        coverage = (3 - 2 * f) * f * f;
      }
      const float a = coverage * s.opacity;
      if (!(a > 0.0005f)) continue;
      float* p = colour + i * 4;
      for (int k = 0; k < 3; ++k)
        p[k] = (1 - a) * p[k] + a * c[k];
      p[3] = (1 - a) * p[3] + a;
      if (!groups) continue;
      float* g = groups + i * 4;
      // A splat without a group still covers what lies behind it: it dims the group colour by its
      // alpha, but clears the stored group only once it hides more than half.
      if (s.group < 0) {
        for (int k = 0; k < 3; ++k)
          g[k] *= 1 - a;
        if (1 - a < 0.5f) g[3] = 0;
      } else {
        for (int k = 0; k < 3; ++k)
          g[k] = (1 - a) * g[k] + a * c[k];
        if (a > 0.01f) g[3] = static_cast<float>(s.group + 1);
      }
    }
  }
}

} // namespace

void drawSplats(float* colour, const std::vector<float>& depth, std::int32_t width,
                std::int32_t height, std::vector<Splat>& splats, float* groups) {
  if (!colour || width <= 0 || height <= 0) return;
  // A depth buffer that does not cover the picture cannot be tested against.
  if (depth.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) return;
  q3d::srgbToLinearTable();
  // Stable, so splats of equal depth keep the caller's order and the later one lands on top.
  std::stable_sort(splats.begin(), splats.end(),
                   [](const Splat& a, const Splat& b) { return a.depth > b.depth; });
  // Every band draws every splat over its own rows, so each pixel is
  // written by one thread and in depth order.
  runRowBands(height, [&](std::int32_t begin, std::int32_t end) {
    for (const Splat& s : splats)
      drawOne(s, colour, depth.data(), width, begin, end, groups);
  });
}

} // namespace tarn::render
