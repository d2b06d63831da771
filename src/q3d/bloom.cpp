/*
 * Computes the glow in floats, one group after another. bloomLevels plans the sizes and weights of
 * the halvings; bloomCPU then filters a group's light down that chain, adds the levels back up
 * from smallest to largest, and screens the result into an accumulator shared by the groups. Only
 * after the last group is the accumulator screened over the picture. Rows are computed in parallel
 * within a step, while the steps run in order because each reads the image before it.
 */
#include "q3d/bloom.h"

#include "q3d/display_transform.h"
#include "q3d/parallel.h"

#include <algorithm>
#include <cmath>

namespace tarn::q3d {
namespace {

// An RGB float image of one level.
struct Rgb {
  std::int32_t w = 0, h = 0;
  std::vector<float> px;
  Rgb() = default;
  Rgb(std::int32_t width, std::int32_t height)
      : w(width), h(height), px(static_cast<std::size_t>(width) * height * 3, 0.0f) {}
  // Pixels are packed row by row, three floats each. There is no bounds check, so callers clamp
  // first.
  float* at(std::int32_t x, std::int32_t y) {
    return px.data() + (static_cast<std::size_t>(y) * w + x) * 3;
  }
  const float* at(std::int32_t x, std::int32_t y) const {
    return px.data() + (static_cast<std::size_t>(y) * w + x) * 3;
  }
};

// Both kernels sum to 1, so an even area keeps its brightness through any number of levels.
constexpr float kDownWeights[4] = {0.125f, 0.375f, 0.375f, 0.125f};
constexpr float kUpWeights[3] = {0.25f, 0.5f, 0.25f};

// The 4 × 4 down kernel; `fetch(x, y, rgb)` reads a source pixel whose
// coordinates are already clamped.
template <class Fetch>
void downsample(Rgb& dst, std::int32_t sw, std::int32_t sh, const Fetch& fetch) {
  // Each row writes only its own pixels. `fetch` is called from several rows at once and must
  // therefore only read.
  parallelFor(dst.h, [&](std::int32_t y) {
    for (std::int32_t x = 0; x < dst.w; ++x) {
      float sum[3] = {0, 0, 0};
      for (int j = 0; j < 4; ++j) {
        // Reads rows 2y - 1 to 2y + 2, centred on the pair that pixel y covers. At the border the
        // edge row repeats: y = 0 reads 0, 0, 1, 2.
        const std::int32_t sy = std::clamp(2 * y - 1 + j, 0, sh - 1);
        for (int i = 0; i < 4; ++i) {
          const std::int32_t sx = std::clamp(2 * x - 1 + i, 0, sw - 1);
          float c[3];
          fetch(sx, sy, c);
          const float w = kDownWeights[i] * kDownWeights[j];
          for (int k = 0; k < 3; ++k)
            sum[k] += w * c[k];
        }
      }
      std::copy(sum, sum + 3, dst.at(x, y));
    }
  });
}

void bilinear(const Rgb& src, float fx, float fy, float out[3]) {
  // After the clamp x0 is a valid column, and x1 repeats it at the right border, where tx is 0.
  fx = std::clamp(fx, 0.0f, static_cast<float>(src.w - 1));
  fy = std::clamp(fy, 0.0f, static_cast<float>(src.h - 1));
  const auto x0 = static_cast<std::int32_t>(std::floor(fx));
  const auto y0 = static_cast<std::int32_t>(std::floor(fy));
  const std::int32_t x1 = std::min(x0 + 1, src.w - 1);
  const std::int32_t y1 = std::min(y0 + 1, src.h - 1);
  const float tx = fx - static_cast<float>(x0), ty = fy - static_cast<float>(y0);
  const float *a = src.at(x0, y0), *b = src.at(x1, y0), *c = src.at(x0, y1), *d = src.at(x1, y1);
  for (int k = 0; k < 3; ++k) {
    const float top = a[k] + (b[k] - a[k]) * tx;
    const float bottom = c[k] + (d[k] - c[k]) * tx;
    out[k] = top + (bottom - top) * ty;
  }
}

// The nine-tap tent of `src` at pixel (x, y) of the level twice its size.
void upsampleAt(const Rgb& src, std::int32_t x, std::int32_t y, float out[3]) {
  out[0] = out[1] = out[2] = 0;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      float c[3];
      // Maps pixel centres: (x + 0.5) / 2 - 0.5 is x / 2 - 0.25. Pixel 3 lands at 1.25, with taps
      // at 0.25, 1.25 and 2.25.
      bilinear(src, static_cast<float>(x) * 0.5f - 0.25f + static_cast<float>(i - 1),
               static_cast<float>(y) * 0.5f - 0.25f + static_cast<float>(j - 1), c);
      const float w = kUpWeights[i] * kUpWeights[j];
      for (int k = 0; k < 3; ++k)
        out[k] += w * c[k];
    }
}

} // namespace

BloomLevels bloomLevels(std::int32_t width, std::int32_t height, float radius) {
  BloomLevels plan;
  // Scales the radius to this picture's height; its base 2 logarithm is the wanted depth. A radius
  // of 12 at 2160 rows gives 24, so c is 4.585 and n is 5.
  const float x = static_cast<float>(height) * radius / 1080.0f;
  const float c = std::log2(std::max(x, 2.0f));
  const auto n = static_cast<std::int32_t>(std::max(1.0f, std::ceil(c)));
  const std::int32_t limit = std::min(n, 12);
  // Halving rounds up, so odd sizes lose no border pixel: 135 rows become 68.
  std::int32_t w = (width + 1) / 2, h = (height + 1) / 2;
  while (static_cast<std::int32_t>(plan.widths.size()) < limit && w > 1 && h > 1) {
    plan.widths.push_back(w);
    plan.heights.push_back(h);
    h = (h + 1) / 2;
    w = (w + 1) / 2;
    if (w < 2) break;
  }
  // A 2 × 2 picture halves to 1 × 1 and never enters the loop, yet callers index level 0, so one
  // level must exist.
  if (plan.widths.empty()) {
    plan.widths.push_back(std::max(w, 1));
    plan.heights.push_back(std::max(h, 1));
  }
  plan.levelCount = static_cast<std::int32_t>(plan.widths.size());
  // The smallest level counts by the fraction of c, so depth fades in with the radius: for c =
  // 4.585 it weighs 0.585 and the normalizer is 4.585. A chain cut short by the cap or the picture
  // size keeps weight 1.
  if (plan.levelCount >= n)
    plan.lastWeight = std::clamp(c - static_cast<float>(plan.levelCount - 1), 0.05f, 1.0f);
  plan.normalizer = static_cast<float>(plan.levelCount - 1) + plan.lastWeight;
  if (plan.levelCount == 1) plan.lastWeight = plan.normalizer = 1;
  return plan;
}

void bloomCPU(float* picture, const float* source, std::int32_t width, std::int32_t height,
              const std::vector<float>& radii, const std::vector<float>& intensities,
              bool encodeSource, const RenderSettings& settings) {
  if (radii.empty() || !source || !picture || width < 2 || height < 2) return;
  Rgb acc(width, height);
  for (std::size_t k = 0; k < radii.size(); ++k) {
    const BloomLevels plan = bloomLevels(width, height, radii[k]);
    const float group = static_cast<float>(k + 1);
    std::vector<Rgb> down;
    down.reserve(static_cast<std::size_t>(plan.levelCount));
    down.emplace_back(plan.widths[0], plan.heights[0]);
    downsample(down[0], width, height, [&](std::int32_t x, std::int32_t y, float c[3]) {
      const float* p = source + (static_cast<std::size_t>(y) * width + x) * 4;
      // Group k is tagged k + 1 in the fourth channel. The half-unit tolerance absorbs float
      // error, and the negated test also drops a NaN tag.
      if (!(std::fabs(p[3] - group) < 0.5f)) {
        c[0] = c[1] = c[2] = 0;
        return;
      }
      vec3 v{p[0], p[1], p[2]};
      if (encodeSource) v = displayTransform(v, settings);
      c[0] = v.x;
      c[1] = v.y;
      c[2] = v.z;
    });
    for (std::int32_t i = 1; i < plan.levelCount; ++i) {
      // This reference into `down` is used up before the push below, which could otherwise
      // invalidate it.
      const Rgb& prev = down.back();
      Rgb next(plan.widths[static_cast<std::size_t>(i)], plan.heights[static_cast<std::size_t>(i)]);
      downsample(next, prev.w, prev.h, [&](std::int32_t x, std::int32_t y, float c[3]) {
        std::copy(prev.at(x, y), prev.at(x, y) + 3, c);
      });
      down.push_back(std::move(next));
    }

    // Blur back up: each level adds the larger blur of the ones below it.
    const std::int32_t last = plan.levelCount - 1;
    // Sized in full up front, so `below` stays valid while the other levels are moved in.
    std::vector<Rgb> up(static_cast<std::size_t>(plan.levelCount));
    up[static_cast<std::size_t>(last)] = down[static_cast<std::size_t>(last)];
    for (std::int32_t i = last - 1; i >= 0; --i) {
      const Rgb& below = up[static_cast<std::size_t>(i + 1)];
      const Rgb& here = down[static_cast<std::size_t>(i)];
      // The reduced weight applies once, where the smallest level joins. Three levels give d0 +
      // up(d1 + w * up(d2)), whose weights sum to 2 + w, the normalizer.
      const float w = i == last - 1 ? plan.lastWeight : 1.0f;
      Rgb level(here.w, here.h);
      parallelFor(level.h, [&](std::int32_t y) {
        for (std::int32_t x = 0; x < level.w; ++x) {
          float g[3];
          upsampleAt(below, x, y, g);
          for (int c = 0; c < 3; ++c)
            level.at(x, y)[c] = here.at(x, y)[c] + w * g[c];
        }
      });
      up[static_cast<std::size_t>(i)] = std::move(level);
    }

    const float intensity = k < intensities.size() ? intensities[k] : 1.0f;
    // Dividing by the normalizer keeps an even glow equally bright whatever the number of levels.
    const float s = intensity / plan.normalizer;
    const Rgb& top = up[0];
    const bool first = k == 0;
    parallelFor(height, [&](std::int32_t y) {
      for (std::int32_t x = 0; x < width; ++x) {
        float g[3];
        upsampleAt(top, x, y, g);
        float* a = acc.at(x, y);
        for (int c = 0; c < 3; ++c) {
          // The cap keeps 1 - v from going negative in the screen. Screening 0.5 over 0.5 gives
          // 0.75, so groups brighten each other without passing 1.
          const float v = std::min(1.0f, s * g[c]);
          a[c] = first ? v : 1.0f - (1.0f - a[c]) * (1.0f - v);
        }
      }
    });
  }

  parallelFor(height, [&](std::int32_t y) {
    for (std::int32_t x = 0; x < width; ++x) {
      float* p = picture + (static_cast<std::size_t>(y) * width + x) * 4;
      const float* a = acc.at(x, y);
      for (int c = 0; c < 3; ++c)
        p[c] = 1.0f - (1.0f - p[c]) * (1.0f - a[c]);
      // Alpha rises by the strongest glow channel, so glow also shows where the picture is
      // transparent: 0.5 over an alpha of 0 gives 0.5.
      const float glow = std::max({a[0], a[1], a[2]});
      p[3] = std::clamp(glow * (1.0f - p[3]) + p[3], 0.0f, 1.0f);
    }
  });
}

void bloomCPU(float* picture, const float* source, std::int32_t width, std::int32_t height,
              const std::vector<float>& radii, const std::vector<float>& intensities) {
  // The default settings are only a placeholder here, as they are read solely when encoding is on.
  bloomCPU(picture, source, width, height, radii, intensities, false, RenderSettings{});
}

} // namespace tarn::q3d
