/*
 * Draws an enlarged picture with flat pixels and narrow blended seams. For each destination pixel
 * the shader maps its centre into the picture, magnifySample pulls that position towards the
 * middle of its texel, and tapAt turns the result into two neighbours and a weight per axis. The
 * blend is therefore ordinary bilinear filtering at a shifted position.
 */
#include "app/viewer/viewer_magnify.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarn::app {

// Within reach of the texel's middle the result is the middle itself; beyond it the rest is
// stretched by magnify. At magnify 4 the reach is 0.375: p = 10.2 gives 10.5, a pure texel, while
// p = 10.95 gives 10.8, which tapAt reads as 30% of texel 11. At the border both sides give the
// same value.
double magnifySample(double p, double magnify) {
  const double cell = std::floor(p);
  const double d = p - cell - 0.5;
  const double reach = 0.5 - 0.5 / std::max(magnify, 1.0);
  return cell + (d - std::clamp(d, -reach, reach)) * magnify + 0.5;
}

namespace {

// A sample position in texel coordinates: the two texels and the weight of the second.
struct Tap {
  int i0, i1;
  float w;
};

Tap tapAt(double q, int size) {
  const double f = q - 0.5;
  const double fl = std::floor(f);
  const int last = size - 1;
  // Clamped while still a double, since converting an out of range value to int is undefined.
  // Positions outside the picture repeat its edge texel.
  const int i = static_cast<int>(std::clamp(fl, -1.0, double(size)));
  return {std::clamp(i, 0, last), std::clamp(i + 1, 0, last), static_cast<float>(f - fl)};
}

class MagnifyShader final : public gfx::Shader {
public:
  MagnifyShader(gfx::ImageRef picture, float magnify, const gfx::Matrix3& local)
      : gfx::Shader(local), picture_(std::move(picture)), magnify_(magnify) {}

  void shadeRow(const gfx::Matrix3& toPicture, int y, int x, int n, float* out) const override {
    const gfx::Pixels& pixels = picture_->pixels();
    const int w = picture_->width(), h = picture_->height();
    const double m = magnify_;
    if (toPicture.isScaleTranslate()) {
      const double sx = toPicture[0], tx = toPicture[2];
      // Without rotation the whole row shares one vertical position, so two picture rows are
      // enough.
      const Tap ty = tapAt(magnifySample(toPicture[4] * (y + 0.5) + toPicture[5], m), h);
      const double first = sx * (x + 0.5) + tx, last = sx * (x + n - 0.5) + tx;
      // Taking min and max covers mirrored maps. The extra texel on each side is for the neighbour
      // that the blend may read.
      const int c0 = std::clamp(static_cast<int>(std::floor(std::min(first, last))) - 1, 0, w - 1);
      const int c1 = std::clamp(static_cast<int>(std::ceil(std::max(first, last))) + 1, 0, w - 1);
      // Kept per thread, so rows shaded in parallel do not share buffers and later rows reuse the
      // memory.
      thread_local std::vector<float> row0, row1;
      const std::size_t span = static_cast<std::size_t>(c1 - c0 + 1) * 4;
      row0.resize(span);
      row1.resize(span);
      pixels.loadRow(ty.i0, c0, c1 - c0 + 1, row0.data());
      if (ty.i1 != ty.i0 && ty.w > 0)
        pixels.loadRow(ty.i1, c0, c1 - c0 + 1, row1.data());
      else
        row1 = row0;
      for (int i = 0; i < n; ++i) {
        const Tap tx2 = tapAt(magnifySample(sx * (x + i + 0.5) + tx, m), w);
        const float* a0 = &row0[static_cast<std::size_t>(tx2.i0 - c0) * 4];
        const float* a1 = &row0[static_cast<std::size_t>(tx2.i1 - c0) * 4];
        const float* b0 = &row1[static_cast<std::size_t>(tx2.i0 - c0) * 4];
        const float* b1 = &row1[static_cast<std::size_t>(tx2.i1 - c0) * 4];
        for (int k = 0; k < 4; ++k) {
          const float top = a0[k] + (a1[k] - a0[k]) * tx2.w;
          const float bottom = b0[k] + (b1[k] - b0[k]) * tx2.w;
          out[i * 4 + k] = top + (bottom - top) * ty.w;
        }
      }
      return;
    }
    // Rotated or projective canvases: texel by texel.
    for (int i = 0; i < n; ++i) {
      const auto hm = toPicture.mapHomogeneous({x + i + 0.5f, y + 0.5f});
      float* o = out + i * 4;
      // Written as a negation so that a NaN also ends up here and gives a transparent pixel
      // instead of a division.
      if (!(std::abs(hm[2]) > 1e-12f)) {
        o[0] = o[1] = o[2] = o[3] = 0;
        continue;
      }
      const Tap tx2 = tapAt(magnifySample(hm[0] / hm[2], m), w);
      const Tap ty = tapAt(magnifySample(hm[1] / hm[2], m), h);
      float c[4][4];
      pixels.loadRow(ty.i0, tx2.i0, 1, c[0]);
      pixels.loadRow(ty.i0, tx2.i1, 1, c[1]);
      pixels.loadRow(ty.i1, tx2.i0, 1, c[2]);
      pixels.loadRow(ty.i1, tx2.i1, 1, c[3]);
      for (int k = 0; k < 4; ++k) {
        const float top = c[0][k] + (c[1][k] - c[0][k]) * tx2.w;
        const float bottom = c[2][k] + (c[3][k] - c[2][k]) * tx2.w;
        o[k] = top + (bottom - top) * ty.w;
      }
    }
  }

private:
  gfx::ImageRef picture_;
  float magnify_;
};

} // namespace

gfx::ShaderRef makeMagnifyShader(gfx::ImageRef picture, float magnify, const gfx::Matrix3& local) {
  if (!picture || picture->width() < 1 || picture->height() < 1 || !std::isfinite(magnify))
    return nullptr;
  return std::make_shared<MagnifyShader>(std::move(picture), magnify, local);
}

} // namespace tarn::app
