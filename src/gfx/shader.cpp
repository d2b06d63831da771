#include "gfx/shader.h"

#include "core/base/isa.h"
#include "gfx/blend_rows.h"
#include "gfx/colour.h"

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarn::gfx {

namespace {

class ColorShader final : public Shader {
public:
  explicit ColorShader(const Color4f& srgb) : Shader(Matrix3()), c_(linearPremulFromSrgb(srgb)) {}
  void shadeRow(const Matrix3&, int, int, int n, float* out) const override {
    for (int i = 0; i < n; ++i) {
      out[i * 4 + 0] = c_.r;
      out[i * 4 + 1] = c_.g;
      out[i * 4 + 2] = c_.b;
      out[i * 4 + 3] = c_.a;
    }
  }
  bool isConstant() const override { return true; }

private:
  Color4f c_;
};

float tile(float t, TileMode mode) {
  switch (mode) {
  case TileMode::Clamp:
  case TileMode::Decal:
    return std::min(std::max(t, 0.0f), 1.0f);
  case TileMode::Repeat:
    return t - std::floor(t);
  case TileMode::Mirror: {
    const float m = t - 2 * std::floor(t / 2);
    return m > 1 ? 2 - m : m;
  }
  }
  return t;
}

class Gradient : public Shader {
public:
  Gradient(std::vector<Color4f> colours, std::vector<float> positions, TileMode tileMode,
           const Matrix3& local, bool stored = false)
      : Shader(local), tile_(tileMode) {
    const auto unit = [](float v) {
      return std::isnan(v) ? 0.0f : std::min(std::max(v, 0.0f), 1.0f);
    };
    for (const Color4f& c : colours) {
      const float a = unit(c.a);
      // Decoded for drawing (or taken as stored values), then kept straight:
      // interpolation premultiplies.
      const Color4f linear = stored ? Color4f{unit(c.r), unit(c.g), unit(c.b), 1}
                                    : linearPremulFromSrgb({c.r, c.g, c.b, 1});
      colours_.push_back({linear.r, linear.g, linear.b, a});
    }
    evenlySpaced_ = positions.empty();
    if (positions.empty())
      for (std::size_t i = 0; i < colours_.size(); ++i)
        positions.push_back(static_cast<float>(i) / static_cast<float>(colours_.size() - 1));
    // Positions are made non-decreasing within [0, 1].
    float last = 0;
    for (float& p : positions) {
      p = std::isnan(p) ? last : std::min(std::max(p, last), 1.0f);
      last = p;
    }
    positions_ = std::move(positions);
  }

  void shadeRow(const Matrix3& m, int y, int x, int n, float* out) const override {
    for (int i = 0; i < n; ++i) {
      const auto h =
          m.mapHomogeneous({static_cast<float>(x + i) + 0.5f, static_cast<float>(y) + 0.5f});
      float* o = out + i * 4;
      if (!(h[2] > 0)) {
        o[0] = o[1] = o[2] = o[3] = 0;
        continue;
      }
      const float t = parameter({h[0] / h[2], h[1] / h[2]});
      if (tile_ == TileMode::Decal && !(t >= 0 && t <= 1)) {
        o[0] = o[1] = o[2] = o[3] = 0;
        continue;
      }
      colourAt(std::isnan(t) ? 0.0f : tile(t, tile_), o);
    }
  }

protected:
  virtual float parameter(Point p) const = 0;

private:
  void colourAt(float t, float* o) const {
    std::size_t k = 0;
    if (evenlySpaced_ && positions_.size() > 2 && t > 0) {
      // The stop below t straight from its index (long rings of stops).
      const float last = static_cast<float>(positions_.size() - 1);
      k = static_cast<std::size_t>(std::min(std::max(std::ceil(t * last) - 1, 0.0f), last - 1));
      while (k > 0 && !(positions_[k] < t))
        --k;
    }
    while (k + 1 < positions_.size() && positions_[k + 1] < t)
      ++k;
    Color4f c;
    if (t <= positions_.front()) {
      c = colours_.front();
    } else if (k + 1 >= positions_.size()) {
      c = colours_.back();
    } else {
      const float span = positions_[k + 1] - positions_[k];
      const float f = span > 0 ? (t - positions_[k]) / span : 1.0f;
      const Color4f a = colours_[k], b = colours_[k + 1];
      c = {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f,
           a.a + (b.a - a.a) * f};
    }
    o[0] = c.r * c.a;
    o[1] = c.g * c.a;
    o[2] = c.b * c.a;
    o[3] = c.a;
  }

  std::vector<Color4f> colours_; // linear, straight
  std::vector<float> positions_;
  bool evenlySpaced_ = false;
  TileMode tile_;
};

class LinearGradient final : public Gradient {
public:
  LinearGradient(Point p0, Point p1, std::vector<Color4f> c, std::vector<float> p, TileMode t,
                 const Matrix3& local, bool stored = false)
      : Gradient(std::move(c), std::move(p), t, local, stored), p0_(p0), d_(p1 - p0) {
    const float len2 = dot(d_, d_);
    inv_ = len2 > 0 ? 1 / len2 : 0;
  }

protected:
  float parameter(Point p) const override { return dot(p - p0_, d_) * inv_; }

private:
  Point p0_, d_;
  float inv_;
};

class RadialGradient final : public Gradient {
public:
  RadialGradient(Point c, float r, std::vector<Color4f> cols, std::vector<float> p, TileMode t,
                 const Matrix3& local)
      : Gradient(std::move(cols), std::move(p), t, local), c_(c), inv_(r > 0 ? 1 / r : 0) {}

protected:
  float parameter(Point p) const override { return (p - c_).length() * inv_; }

private:
  Point c_;
  float inv_;
};

// Angle around the centre, one turn from 0 to 1 starting at +x and running
// towards +y (clockwise on a y-down surface).
class SweepGradient final : public Gradient {
public:
  SweepGradient(Point c, std::vector<Color4f> cols, std::vector<float> p, const Matrix3& local,
                bool stored)
      : Gradient(std::move(cols), std::move(p), TileMode::Clamp, local, stored), c_(c) {}

protected:
  float parameter(Point p) const override {
    const Point d = p - c_;
    if (d.x == 0 && d.y == 0) return 0;
    constexpr float kTurn = 6.28318530717958647692f;
    const float t = std::atan2(d.y, d.x) / kTurn;
    return t < 0 ? t + 1 : t;
  }

private:
  Point c_;
};

bool gradientArgsValid(const std::vector<Color4f>& colours, const std::vector<float>& positions) {
  return colours.size() >= 2 && (positions.empty() || positions.size() == colours.size());
}

int tileIndex(int i, int size, TileMode mode, int lo, int hi) {
  switch (mode) {
  case TileMode::Clamp:
    return std::min(std::max(i, lo), hi - 1);
  case TileMode::Decal:
    return (i < lo || i >= hi) ? -1 : i;
  case TileMode::Repeat: {
    const int m = (i - lo) % (hi - lo);
    return lo + (m < 0 ? m + (hi - lo) : m);
  }
  case TileMode::Mirror: {
    const int period = 2 * (hi - lo);
    int m = (i - lo) % period;
    m = m < 0 ? m + period : m;
    return lo + (m < hi - lo ? m : period - 1 - m);
  }
  }
  (void)size;
  return i;
}

// Where one mip level's float texels lie, with the subset scaled to it.
struct LevelTexels {
  const float* texels = nullptr;
  std::size_t stride = 0; // floats a row
  int loX = 0, hiX = 0, loY = 0, hiY = 0;
};

// A mipmapped draw's row: the map from device pixels to texels, the levels
// and the sampling they are read with.
struct FootprintRow {
  const float* m = nullptr; // the nine entries of the map
  bool affine = false;
  int maxAniso = 0;
  int top = 0; // the last level
  int lowest = 0; // the first level built
  const LevelTexels* levels = nullptr;
};

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TARN_SHADER_AVX2 1
#pragma GCC push_options
#pragma GCC target("avx2")
// The flat-map bilinear row eight pixels at a time: u, v, their floors and
// fractions and the clamped texel places in lanes, with the plain loop's
// operations in its order (no fused multiply-add), then each pixel's four
// texels mixed as one vector of four channels. Stops before a group with a
// place that is not finite, and before the last pixels of the row, which
// the plain loop does; returns the pixels done.
int bilinearRowAvx2(const float* m, const std::byte* base, std::size_t stride, int loX, int hiX,
                    int loY, int hiY, float py, int x, int n, float* out) {
  const __m256 m0 = _mm256_set1_ps(m[0]), m3 = _mm256_set1_ps(m[3]);
  const __m256 m1py = _mm256_set1_ps(m[1] * py), m4py = _mm256_set1_ps(m[4] * py);
  const __m256 m2 = _mm256_set1_ps(m[2]), m5 = _mm256_set1_ps(m[5]);
  const __m256 half = _mm256_set1_ps(0.5f), zero = _mm256_setzero_ps();
  const __m256 high = _mm256_set1_ps(1e9f), low = _mm256_set1_ps(-1e9f);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), one = _mm256_set1_epi32(1);
  const __m256i lx = _mm256_set1_epi32(loX), hx = _mm256_set1_epi32(hiX);
  const __m256i ly = _mm256_set1_epi32(loY), hy = _mm256_set1_epi32(hiY);
  alignas(32) std::int32_t c0[8], c1[8], y0[8], y1[8];
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 px =
        _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x + i), lanes)), half);
    const __m256 u = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m0, px), m1py), m2);
    const __m256 v = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m3, px), m4py), m5);
    // x − x is 0 exactly when x is finite.
    const __m256 finite = _mm256_and_ps(_mm256_cmp_ps(_mm256_sub_ps(u, u), zero, _CMP_EQ_OQ),
                                        _mm256_cmp_ps(_mm256_sub_ps(v, v), zero, _CMP_EQ_OQ));
    if (_mm256_movemask_ps(finite) != 0xFF) break;
    const __m256 fu = _mm256_max_ps(_mm256_min_ps(_mm256_sub_ps(u, half), high), low);
    const __m256 fv = _mm256_max_ps(_mm256_min_ps(_mm256_sub_ps(v, half), high), low);
    const __m256 fx = _mm256_floor_ps(fu), fy = _mm256_floor_ps(fv);
    const __m256 ax = _mm256_sub_ps(fu, fx), ay = _mm256_sub_ps(fv, fy);
    const __m256i ix = _mm256_cvttps_epi32(fx), iy = _mm256_cvttps_epi32(fy);
    const __m256i nx = _mm256_add_epi32(ix, one), ny = _mm256_add_epi32(iy, one);
    _mm256_store_si256(reinterpret_cast<__m256i*>(c0),
                       _mm256_slli_epi32(_mm256_min_epi32(_mm256_max_epi32(ix, lx), hx), 2));
    _mm256_store_si256(reinterpret_cast<__m256i*>(c1),
                       _mm256_slli_epi32(_mm256_min_epi32(_mm256_max_epi32(nx, lx), hx), 2));
    const __m256i top0 = _mm256_min_epi32(_mm256_max_epi32(iy, ly), hy);
    const __m256i top1 = _mm256_min_epi32(_mm256_max_epi32(ny, ly), hy);
    _mm256_store_si256(reinterpret_cast<__m256i*>(y0), top0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(y1), top1);
    // The texel rows, once for all eight pixels when they share them (an
    // image that is not turned).
    const __m256i first = _mm256_permutevar8x32_epi32(top0, _mm256_setzero_si256());
    const bool shared = _mm256_movemask_epi8(_mm256_cmpeq_epi32(top0, first)) == -1 &&
                        _mm256_movemask_epi8(_mm256_cmpeq_epi32(
                            top1, _mm256_permutevar8x32_epi32(top1, _mm256_setzero_si256()))) == -1;
    const auto row = [&](const std::int32_t* rows, int j) {
      return reinterpret_cast<const float*>(base + stride * static_cast<std::size_t>(rows[j]));
    };
    // Two pixels a vector, each in its own half, with each half's weights.
    const auto pairs = [&](auto rowsOf) {
      for (int k = 0; k < 8; k += 2) {
        const auto [r0, r0n, r1, r1n] = rowsOf(k);
        const __m256 t00 = _mm256_loadu2_m128(r0n + c0[k + 1], r0 + c0[k]);
        const __m256 t10 = _mm256_loadu2_m128(r0n + c1[k + 1], r0 + c1[k]);
        const __m256 t01 = _mm256_loadu2_m128(r1n + c0[k + 1], r1 + c0[k]);
        const __m256 t11 = _mm256_loadu2_m128(r1n + c1[k + 1], r1 + c1[k]);
        const __m256i pair = _mm256_setr_epi32(k, k, k, k, k + 1, k + 1, k + 1, k + 1);
        const __m256 a = _mm256_permutevar8x32_ps(ax, pair), b = _mm256_permutevar8x32_ps(ay, pair);
        const __m256 top = _mm256_add_ps(t00, _mm256_mul_ps(_mm256_sub_ps(t10, t00), a));
        const __m256 bottom = _mm256_add_ps(t01, _mm256_mul_ps(_mm256_sub_ps(t11, t01), a));
        _mm256_storeu_ps(out + (i + k) * 4,
                         _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), b)));
      }
    };
    using Rows = std::array<const float*, 4>;
    if (shared) {
      const Rows rows{row(y0, 0), row(y0, 0), row(y1, 0), row(y1, 0)};
      pairs([&](int) { return rows; });
    } else {
      pairs([&](int k) { return Rows{row(y0, k), row(y0, k + 1), row(y1, k), row(y1, k + 1)}; });
    }
  }
  return i;
}

// Lanes that are finite: x − x is 0 exactly then.
__m256 finiteLanes(__m256 v) {
  return _mm256_cmp_ps(_mm256_sub_ps(v, v), _mm256_setzero_ps(), _CMP_EQ_OQ);
}

// What hypot gives for finite sides: the sum of squares in doubles, its root
// rounded once to a float.
__m128 hypotQuad(__m128 a, __m128 b) {
  const __m256d ad = _mm256_cvtps_pd(a), bd = _mm256_cvtps_pd(b);
  return _mm256_cvtpd_ps(
      _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(ad, ad), _mm256_mul_pd(bd, bd))));
}

__m256 hypotLanes(__m256 a, __m256 b) {
  return _mm256_set_m128(hypotQuad(_mm256_extractf128_ps(a, 1), _mm256_extractf128_ps(b, 1)),
                         hypotQuad(_mm256_castps256_ps128(a), _mm256_castps256_ps128(b)));
}

// Lanes p·2 and p·2 + 1, each spread over its half of a vector.
__m256i pairLanes(int p) {
  return _mm256_setr_epi32(2 * p, 2 * p, 2 * p, 2 * p, 2 * p + 1, 2 * p + 1, 2 * p + 1, 2 * p + 1);
}

// Eight bilinear reads, lane k of level level[k] at (u, v) scaled to it,
// with sampleLevel's operations: colours in pairs of pixels (`pairs`), and
// the lanes whose four texels are not all inside their level as a mask.
int bilinearLevelsAvx2(const LevelTexels* levels, __m256i level, __m256 u, __m256 v,
                       __m256 pairs[4]) {
  static const float kNothing[8] = {};
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 high = _mm256_set1_ps(1e9f), low = _mm256_set1_ps(-1e9f);
  const __m256 scale = _mm256_div_ps(
      _mm256_set1_ps(1.0f), _mm256_cvtepi32_ps(_mm256_sllv_epi32(_mm256_set1_epi32(1), level)));
  const __m256 fu =
      _mm256_max_ps(_mm256_min_ps(_mm256_sub_ps(_mm256_mul_ps(u, scale), half), high), low);
  const __m256 fv =
      _mm256_max_ps(_mm256_min_ps(_mm256_sub_ps(_mm256_mul_ps(v, scale), half), high), low);
  const __m256 x0 = _mm256_floor_ps(fu), y0 = _mm256_floor_ps(fv);
  const __m256 ax = _mm256_sub_ps(fu, x0), ay = _mm256_sub_ps(fv, y0);
  alignas(32) std::int32_t ix[8], iy[8], lv[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(ix), _mm256_cvttps_epi32(x0));
  _mm256_store_si256(reinterpret_cast<__m256i*>(iy), _mm256_cvttps_epi32(y0));
  _mm256_store_si256(reinterpret_cast<__m256i*>(lv), level);
  const float* top[8];
  std::size_t stride[8];
  int outside = 0;
  const __m256i first = _mm256_permutevar8x32_epi32(level, _mm256_setzero_si256());
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(level, first)) == -1 && levels[lv[0]].texels) {
    // One level for all eight, the commonest case: its bounds and texel
    // places checked and worked out in lanes (every place inside a level
    // is below 2^31 floats, as a picture is at most 4 GiB).
    const LevelTexels& t = levels[lv[0]];
    const __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(ix));
    const __m256i y = _mm256_load_si256(reinterpret_cast<const __m256i*>(iy));
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i below = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(t.loX), x),
                                          _mm256_cmpgt_epi32(_mm256_set1_epi32(t.loY), y));
    const __m256i within =
        _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(t.hiX), _mm256_add_epi32(x, one)),
                         _mm256_cmpgt_epi32(_mm256_set1_epi32(t.hiY), _mm256_add_epi32(y, one)));
    const __m256i inside = _mm256_andnot_si256(below, within);
    outside = ~_mm256_movemask_ps(_mm256_castsi256_ps(inside)) & 0xFF;
    const __m256i rowStep = _mm256_set1_epi32(static_cast<std::int32_t>(t.stride));
    alignas(32) std::int32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at),
                       _mm256_and_si256(inside, _mm256_add_epi32(_mm256_mullo_epi32(y, rowStep),
                                                                 _mm256_slli_epi32(x, 2))));
    for (int k = 0; k < 8; ++k) {
      const bool in = !((outside >> k) & 1);
      top[k] = in ? t.texels + at[k] : kNothing;
      stride[k] = in ? t.stride : 0;
    }
  } else {
    for (int k = 0; k < 8; ++k) {
      const LevelTexels& t = levels[lv[k]];
      if (!t.texels || ix[k] < t.loX || ix[k] + 1 >= t.hiX || iy[k] < t.loY || iy[k] + 1 >= t.hiY) {
        outside |= 1 << k;
        top[k] = kNothing;
        stride[k] = 0;
        continue;
      }
      top[k] = t.texels + static_cast<std::size_t>(iy[k]) * t.stride +
               static_cast<std::size_t>(ix[k]) * 4;
      stride[k] = t.stride;
    }
  }
  for (int p = 0; p < 4; ++p) {
    const int k = 2 * p;
    const float *r0 = top[k], *r0n = top[k + 1];
    const float *r1 = r0 + stride[k], *r1n = r0n + stride[k + 1];
    const __m256 t00 = _mm256_loadu2_m128(r0n, r0), t10 = _mm256_loadu2_m128(r0n + 4, r0 + 4);
    const __m256 t01 = _mm256_loadu2_m128(r1n, r1), t11 = _mm256_loadu2_m128(r1n + 4, r1 + 4);
    const __m256i pair = pairLanes(p);
    const __m256 a = _mm256_permutevar8x32_ps(ax, pair), b = _mm256_permutevar8x32_ps(ay, pair);
    const __m256 topRow = _mm256_add_ps(t00, _mm256_mul_ps(_mm256_sub_ps(t10, t00), a));
    const __m256 bottomRow = _mm256_add_ps(t01, _mm256_mul_ps(_mm256_sub_ps(t11, t01), a));
    pairs[p] = _mm256_add_ps(topRow, _mm256_mul_ps(_mm256_sub_ps(bottomRow, topRow), b));
  }
  return outside;
}

// The mipmapped footprint of eight pixels at a time, with the per-pixel
// form's operations in its order (no fused multiply-add): the map, the
// Jacobian, the footprint's axes, taps and level in lanes, then each tap's
// bilinear reads of every pixel as one vector of four channels. A pixel
// whose place or footprint is not finite, or any of whose taps reaches past
// its level's texels, is marked in `redo` for the per-pixel form, which
// also takes the last n % 8 pixels. Returns the pixels gone over.
int footprintRowAvx2(const FootprintRow& row, float py, int x, int n, float* out,
                     std::uint8_t* redo) {
  const float* m = row.m;
  const __m256 m0 = _mm256_set1_ps(m[0]), m1 = _mm256_set1_ps(m[1]), m3 = _mm256_set1_ps(m[3]),
               m4 = _mm256_set1_ps(m[4]), m6 = _mm256_set1_ps(m[6]), m7 = _mm256_set1_ps(m[7]);
  const __m256 m1py = _mm256_set1_ps(m[1] * py), m4py = _mm256_set1_ps(m[4] * py),
               m7py = _mm256_set1_ps(m[7] * py);
  const __m256 m2 = _mm256_set1_ps(m[2]), m5 = _mm256_set1_ps(m[5]), m8 = _mm256_set1_ps(m[8]);
  const __m256 half = _mm256_set1_ps(0.5f), zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1);
  const __m256 aniso = _mm256_set1_ps(static_cast<float>(row.maxAniso));
  const __m256 topF = _mm256_set1_ps(static_cast<float>(row.top));
  const __m256 lowF = _mm256_set1_ps(static_cast<float>(row.lowest));
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i oneI = _mm256_set1_epi32(1), topI = _mm256_set1_epi32(row.top);
  alignas(32) float minors[8], lods[8];
  alignas(32) std::int32_t taps[8];
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 px =
        _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x + i), lanes)), half);
    const __m256 h0 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m0, px), m1py), m2);
    const __m256 h1 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m3, px), m4py), m5);
    const __m256 h2 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m6, px), m7py), m8);
    const __m256 u = _mm256_div_ps(h0, h2), v = _mm256_div_ps(h1, h2);
    __m256 dudx = m0, dudy = m1, dvdx = m3, dvdy = m4;
    if (!row.affine) {
      const __m256 w2 = _mm256_mul_ps(h2, h2);
      dudx = _mm256_div_ps(_mm256_sub_ps(_mm256_mul_ps(m0, h2), _mm256_mul_ps(h0, m6)), w2);
      dudy = _mm256_div_ps(_mm256_sub_ps(_mm256_mul_ps(m1, h2), _mm256_mul_ps(h0, m7)), w2);
      dvdx = _mm256_div_ps(_mm256_sub_ps(_mm256_mul_ps(m3, h2), _mm256_mul_ps(h1, m6)), w2);
      dvdy = _mm256_div_ps(_mm256_sub_ps(_mm256_mul_ps(m4, h2), _mm256_mul_ps(h1, m7)), w2);
    }
    const __m256 ok =
        _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(h2, zero, _CMP_GT_OQ),
                                    _mm256_and_ps(finiteLanes(u), finiteLanes(v))),
                      _mm256_and_ps(_mm256_and_ps(finiteLanes(dudx), finiteLanes(dvdx)),
                                    _mm256_and_ps(finiteLanes(dudy), finiteLanes(dvdy))));
    const int okMask = _mm256_movemask_ps(ok);
    if (okMask == 0) {
      std::memset(redo + i, 1, 8);
      continue;
    }
    // Lanes not taken are given a place that samples harmlessly.
    const __m256 su = _mm256_and_ps(u, ok), sv = _mm256_and_ps(v, ok);
    dudx = _mm256_and_ps(dudx, ok), dudy = _mm256_and_ps(dudy, ok);
    dvdx = _mm256_and_ps(dvdx, ok), dvdy = _mm256_and_ps(dvdy, ok);
    const __m256 lx = hypotLanes(dudx, dvdx), ly = hypotLanes(dudy, dvdy);
    const __m256 major = _mm256_blendv_ps(lx, ly, _mm256_cmp_ps(lx, ly, _CMP_LT_OQ));
    __m256 minor = _mm256_blendv_ps(lx, ly, _mm256_cmp_ps(ly, lx, _CMP_LT_OQ));
    const __m256 byX = _mm256_cmp_ps(lx, ly, _CMP_GE_OQ);
    const __m256 alongX = _mm256_blendv_ps(dudy, dudx, byX);
    const __m256 alongY = _mm256_blendv_ps(dvdy, dvdx, byX);
    __m256 count = one;
    if (row.maxAniso > 1) {
      const __m256 stretched = _mm256_and_ps(_mm256_cmp_ps(minor, zero, _CMP_GT_OQ),
                                             _mm256_cmp_ps(major, minor, _CMP_GT_OQ));
      const __m256 ratio = _mm256_ceil_ps(_mm256_div_ps(major, minor));
      const __m256 fewer = _mm256_blendv_ps(aniso, ratio, _mm256_cmp_ps(ratio, aniso, _CMP_LT_OQ));
      count = _mm256_blendv_ps(one, fewer, stretched);
      const __m256 floorOf = _mm256_div_ps(major, aniso);
      const __m256 raised =
          _mm256_blendv_ps(minor, floorOf, _mm256_cmp_ps(minor, floorOf, _CMP_LT_OQ));
      minor = _mm256_blendv_ps(major, raised, stretched);
    } else {
      minor = major;
    }
    const __m256i tapCount = _mm256_cvttps_epi32(count);
    const __m256 share = _mm256_cvtepi32_ps(tapCount);
    _mm256_store_ps(minors, minor);
    for (int k = 0; k < 8; ++k)
      lods[k] = minors[k] > 1 ? std::log2(minors[k]) : 0.0f;
    // The level's clamp and split, as sampleAtLod makes them.
    __m256 lod = _mm256_load_ps(lods);
    lod = _mm256_blendv_ps(lod, lowF, _mm256_cmp_ps(lod, lowF, _CMP_LT_OQ));
    lod = _mm256_blendv_ps(lod, topF, _mm256_cmp_ps(topF, lod, _CMP_LT_OQ));
    const __m256i l0 = _mm256_cvttps_epi32(lod);
    const __m256 frac = _mm256_sub_ps(lod, _mm256_cvtepi32_ps(l0));
    const __m256 second = _mm256_and_ps(_mm256_cmp_ps(frac, zero, _CMP_GT_OQ),
                                        _mm256_castsi256_ps(_mm256_cmpgt_epi32(topI, l0)));
    const bool anySecond = (_mm256_movemask_ps(second) & okMask) != 0;
    const __m256i l1 = _mm256_min_epi32(_mm256_add_epi32(l0, oneI), topI);
    const __m256 single = _mm256_castsi256_ps(_mm256_cmpeq_epi32(tapCount, oneI));
    _mm256_store_si256(reinterpret_cast<__m256i*>(taps), tapCount);
    int most = 1;
    for (int k = 0; k < 8; ++k)
      if ((okMask >> k) & 1) most = std::max(most, taps[k]);
    int bad = ~okMask & 0xFF;
    __m256 colour[4] = {zero, zero, zero, zero};
    for (int j = 0; j < most; ++j) {
      // A single tap reads the pixel's own place; more spread along the
      // footprint's long axis.
      const __m256 t =
          _mm256_sub_ps(_mm256_div_ps(_mm256_set1_ps(static_cast<float>(j) + 0.5f), share), half);
      const __m256 tu = _mm256_blendv_ps(_mm256_add_ps(su, _mm256_mul_ps(alongX, t)), su, single);
      const __m256 tv = _mm256_blendv_ps(_mm256_add_ps(sv, _mm256_mul_ps(alongY, t)), sv, single);
      const __m256 active = _mm256_castsi256_ps(_mm256_cmpgt_epi32(tapCount, _mm256_set1_epi32(j)));
      __m256 near[4];
      int outside = bilinearLevelsAvx2(row.levels, l0, tu, tv, near);
      if (anySecond) {
        __m256 far[4];
        outside |= bilinearLevelsAvx2(row.levels, l1, tu, tv, far) & _mm256_movemask_ps(second);
        for (int p = 0; p < 4; ++p) {
          const __m256i pair = pairLanes(p);
          const __m256 mixed =
              _mm256_add_ps(near[p], _mm256_mul_ps(_mm256_sub_ps(far[p], near[p]),
                                                   _mm256_permutevar8x32_ps(frac, pair)));
          near[p] = _mm256_blendv_ps(near[p], mixed, _mm256_permutevar8x32_ps(second, pair));
        }
      }
      bad |= outside & _mm256_movemask_ps(active);
      for (int p = 0; p < 4; ++p) {
        const __m256i pair = pairLanes(p);
        const __m256 summed = _mm256_blendv_ps(
            _mm256_add_ps(colour[p], _mm256_div_ps(near[p], _mm256_permutevar8x32_ps(share, pair))),
            near[p], _mm256_permutevar8x32_ps(single, pair));
        colour[p] = _mm256_blendv_ps(colour[p], summed, _mm256_permutevar8x32_ps(active, pair));
      }
    }
    for (int p = 0; p < 4; ++p)
      _mm256_storeu_ps(out + static_cast<std::size_t>(i + 2 * p) * 4, colour[p]);
    for (int k = 0; k < 8; ++k)
      redo[i + k] = static_cast<std::uint8_t>((bad >> k) & 1);
  }
  return i;
}
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vl")
// bilinearRowAvx2 sixteen pixels at a time, for the rows of an image that is
// moved but not turned or scaled: where the sixteen pixels read one pair of
// texel rows and texels that follow one another, without clamping, four
// pixels' texels come in one load, each pixel with its own weights and the
// same operations. Other groups go through bilinearRowAvx2.
int bilinearRowAvx512(const float* m, const std::byte* base, std::size_t stride, int loX, int hiX,
                      int loY, int hiY, float py, int x, int n, float* out) {
  constexpr __mmask16 kAll = 0xFFFF;
  const __m512 m0 = _mm512_set1_ps(m[0]), m3 = _mm512_set1_ps(m[3]);
  const __m512 m1py = _mm512_set1_ps(m[1] * py), m4py = _mm512_set1_ps(m[4] * py);
  const __m512 m2 = _mm512_set1_ps(m[2]), m5 = _mm512_set1_ps(m[5]);
  const __m512 half = _mm512_set1_ps(0.5f), zero = _mm512_setzero_ps();
  const __m512 high = _mm512_set1_ps(1e9f), low = _mm512_set1_ps(-1e9f);
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i one = _mm512_set1_epi32(1), four = _mm512_set1_epi32(4);
  const __m512i lx = _mm512_set1_epi32(loX), hx = _mm512_set1_epi32(hiX);
  const __m512i ly = _mm512_set1_epi32(loY), hy = _mm512_set1_epi32(hiY);
  const __m512i firstLane = _mm512_setzero_si512();
  const __m512i steps = _mm512_maskz_slli_epi32(kAll, lanes, 2);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m512 px = _mm512_add_ps(
        _mm512_maskz_cvtepi32_ps(kAll, _mm512_add_epi32(_mm512_set1_epi32(x + i), lanes)), half);
    const __m512 u = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(m0, px), m1py), m2);
    const __m512 v = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(m3, px), m4py), m5);
    const __mmask16 finite = _mm512_cmp_ps_mask(_mm512_sub_ps(u, u), zero, _CMP_EQ_OQ) &
                             _mm512_cmp_ps_mask(_mm512_sub_ps(v, v), zero, _CMP_EQ_OQ);
    const __m512 fu =
        _mm512_maskz_max_ps(kAll, _mm512_maskz_min_ps(kAll, _mm512_sub_ps(u, half), high), low);
    const __m512 fv =
        _mm512_maskz_max_ps(kAll, _mm512_maskz_min_ps(kAll, _mm512_sub_ps(v, half), high), low);
    const __m512 fx = _mm512_floor_ps(fu), fy = _mm512_floor_ps(fv);
    const __m512 ax = _mm512_sub_ps(fu, fx), ay = _mm512_sub_ps(fv, fy);
    const __m512i ix = _mm512_maskz_cvttps_epi32(kAll, fx),
                  iy = _mm512_maskz_cvttps_epi32(kAll, fy);
    const __m512i c0 = _mm512_maskz_slli_epi32(
        kAll, _mm512_maskz_min_epi32(kAll, _mm512_maskz_max_epi32(kAll, ix, lx), hx), 2);
    const __m512i c1 = _mm512_maskz_slli_epi32(
        kAll,
        _mm512_maskz_min_epi32(kAll, _mm512_maskz_max_epi32(kAll, _mm512_add_epi32(ix, one), lx),
                               hx),
        2);
    const __m512i top0 = _mm512_maskz_min_epi32(kAll, _mm512_maskz_max_epi32(kAll, iy, ly), hy);
    const __m512i top1 = _mm512_maskz_min_epi32(
        kAll, _mm512_maskz_max_epi32(kAll, _mm512_add_epi32(iy, one), ly), hy);
    const __m512i start = _mm512_maskz_permutexvar_epi32(kAll, firstLane, c0);
    const bool along =
        finite == kAll &&
        _mm512_cmpeq_epi32_mask(top0, _mm512_maskz_permutexvar_epi32(kAll, firstLane, top0)) ==
            kAll &&
        _mm512_cmpeq_epi32_mask(top1, _mm512_maskz_permutexvar_epi32(kAll, firstLane, top1)) ==
            kAll &&
        _mm512_cmpeq_epi32_mask(c0, _mm512_add_epi32(start, steps)) == kAll &&
        _mm512_cmpeq_epi32_mask(c1, _mm512_add_epi32(c0, four)) == kAll;
    if (!along) {
      const int done = bilinearRowAvx2(m, base, stride, loX, hiX, loY, hiY, py, x + i, 16,
                                       out + static_cast<std::size_t>(i) * 4);
      if (done < 16) return i + done;
      continue;
    }
    const int texel = _mm512_cvtsi512_si32(start);
    const auto rowOf = [&](__m512i rows) {
      return reinterpret_cast<const float*>(
                 base + stride * static_cast<std::size_t>(_mm512_cvtsi512_si32(rows))) +
             texel;
    };
    const float* r0 = rowOf(top0);
    const float* r1 = rowOf(top1);
    // The texel row the next row of pixels goes on to, asked for ahead: the
    // processor does not fetch it early by itself.
    const int following = _mm512_cvtsi512_si32(top1) + 1;
    const float* ahead = following <= hiY ? r1 + stride / sizeof(float) : nullptr;
    for (int k = 0; k < 16; k += 4) {
      if (ahead) _mm_prefetch(reinterpret_cast<const char*>(ahead + k * 4), _MM_HINT_T0);
      const __m512 t00 = _mm512_loadu_ps(r0 + k * 4), t10 = _mm512_loadu_ps(r0 + k * 4 + 4);
      const __m512 t01 = _mm512_loadu_ps(r1 + k * 4), t11 = _mm512_loadu_ps(r1 + k * 4 + 4);
      const __m512i quad =
          _mm512_add_epi32(_mm512_set1_epi32(k), _mm512_maskz_srli_epi32(kAll, lanes, 2));
      const __m512 a = _mm512_maskz_permutexvar_ps(kAll, quad, ax),
                   b = _mm512_maskz_permutexvar_ps(kAll, quad, ay);
      const __m512 top = _mm512_add_ps(t00, _mm512_mul_ps(_mm512_sub_ps(t10, t00), a));
      const __m512 bottom = _mm512_add_ps(t01, _mm512_mul_ps(_mm512_sub_ps(t11, t01), a));
      _mm512_storeu_ps(out + (i + k) * 4,
                       _mm512_add_ps(top, _mm512_mul_ps(_mm512_sub_ps(bottom, top), b)));
    }
  }
  if (i + 8 <= n)
    i += bilinearRowAvx2(m, base, stride, loX, hiX, loY, hiY, py, x + i, n - i,
                         out + static_cast<std::size_t>(i) * 4);
  return i;
}
#pragma GCC pop_options

bool hasAvx2() {
  return core::isa() >= core::Isa::Avx2;
}

bool hasAvx512() {
  return core::isa() == core::Isa::Avx512;
}
#endif

class ImageShader final : public Shader {
public:
  ImageShader(ImageRef image, TileMode tx, TileMode ty, SamplingOptions s, const Matrix3& local,
              const IRect* subset, int lowestLevel)
      : Shader(local), image_(std::move(image)), tx_(tx), ty_(ty), sampling_(s) {
    sampling_.maxAniso = std::min(std::max(sampling_.maxAniso, 0), 16);
    const IRect whole = IRect::makeWH(image_->width(), image_->height());
    area_ = subset ? subset->intersect(whole) : whole;
    if (area_.isEmpty()) area_ = whole;
    useMips_ = sampling_.mipmap != MipmapMode::None;
    floats_ = image_->pixels().info.format == PixelFormat::RGBA32F;
    // Looked up once: every texel of a mipmapped draw reads the levels.
    if (useMips_) {
      chain_ = image_->mipLevels(lowestLevel);
      mips_ = chain_.get();
    }
    // Where each level's float texels lie, worked out once rather than for
    // every bilinear tap.
    const std::size_t levels = mips_ ? std::max<std::size_t>(mips_->size(), 1) : 1;
    for (std::size_t level = 0; level < levels; ++level)
      floatLevels_.push_back(findFloatLevel(static_cast<int>(level)));
  }

  void shadeRow(const Matrix3& m, int y, int x, int n, float* out) const override {
    const bool affine = m.isAffine();
    if (affine && !useMips_ && floats_ && sampling_.filter == FilterMode::Linear &&
        tx_ == TileMode::Clamp && ty_ == TileMode::Clamp)
      return shadeRowLinear(m, y, x, n, out);
    if (affine && !useMips_ && sampling_.filter == FilterMode::Linear && m[3] == 0.0f &&
        tx_ == TileMode::Clamp && ty_ == TileMode::Clamp)
      return shadeRowLinearLoaded(m, y, x, n, out);
    if (affine && !useMips_ && floats_ && sampling_.filter == FilterMode::Nearest &&
        wholeShift(m, y, x, n))
      return shadeRowShifted(m, y, x, n, out);
    int i = 0;
#ifdef TARN_SHADER_AVX2
    // Mipmapped draws (pictures shrunk or seen in perspective) eight pixels
    // at a time; the pixels it leaves take the per-pixel form below.
    if (useMips_ && sampling_.filter == FilterMode::Linear &&
        sampling_.mipmap == MipmapMode::Linear && hasAvx2()) {
      const float entries[9] = {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]};
      FootprintRow row;
      row.m = entries;
      row.affine = affine;
      row.maxAniso = sampling_.maxAniso;
      row.top = static_cast<int>(mips_->size()) - 1;
      row.lowest = mips_->lowest;
      row.levels = floatLevels_.data();
      thread_local std::vector<std::uint8_t> redo;
      redo.resize(static_cast<std::size_t>(n));
      i = footprintRowAvx2(row, static_cast<float>(y) + 0.5f, x, n, out, redo.data());
      for (int k = 0; k < i; ++k)
        if (redo[static_cast<std::size_t>(k)]) shadePixel(m, affine, y, x + k, out + k * 4);
    }
#endif
    for (; i < n; ++i)
      shadePixel(m, affine, y, x + i, out + i * 4);
  }

private:
  void shadePixel(const Matrix3& m, bool affine, int y, int x, float* o) const {
    const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
    const auto h = m.mapHomogeneous({px, py});
    if (!(h[2] > 0)) {
      o[0] = o[1] = o[2] = o[3] = 0;
      return;
    }
    const float u = h[0] / h[2], v = h[1] / h[2];
    if (!std::isfinite(u) || !std::isfinite(v)) {
      o[0] = o[1] = o[2] = o[3] = 0;
      return;
    }
    if (!useMips_) {
      sampleLevel(0, u, v, sampling_.filter, o);
      return;
    }
    // The footprint of one device pixel in texels: the Jacobian of the map.
    float dudx, dvdx, dudy, dvdy;
    if (affine) {
      dudx = m[0], dudy = m[1], dvdx = m[3], dvdy = m[4];
    } else {
      const float w2 = h[2] * h[2];
      dudx = (m[0] * h[2] - h[0] * m[6]) / w2;
      dudy = (m[1] * h[2] - h[0] * m[7]) / w2;
      dvdx = (m[3] * h[2] - h[1] * m[6]) / w2;
      dvdy = (m[4] * h[2] - h[1] * m[7]) / w2;
    }
    sampleFootprint(u, v, {dudx, dvdx}, {dudy, dvdy}, o);
  }

  // Whether the map only moves the row by whole pixels, with every
  // coordinate small enough that a pixel centre plus the shift is exact in
  // floats: the nearest texel is then the pixel's own, moved.
  static bool wholeShift(const Matrix3& m, int y, int x, int n) {
    constexpr float kExact = 1 << 20;
    const auto whole = [&](float v) { return std::floor(v) == v && std::abs(v) < kExact; };
    return m[0] == 1.0f && m[1] == 0.0f && m[3] == 0.0f && m[4] == 1.0f && whole(m[2]) &&
           whole(m[5]) && std::abs(static_cast<float>(y)) < kExact &&
           std::abs(static_cast<float>(x)) < kExact &&
           std::abs(static_cast<float>(x) + static_cast<float>(n)) < kExact;
  }

  // The texels of a row moved by whole pixels, read where they lie: what
  // the per-pixel path reads for each pixel, without its arithmetic.
  void shadeRowShifted(const Matrix3& m, int y, int x, int n, float* out) const {
    const int dx = static_cast<int>(m[2]), dy = static_cast<int>(m[5]);
    const int ty = tileIndex(y + dy, image_->height(), ty_, area_.top, area_.bottom);
    if (ty < 0) {
      std::fill(out, out + static_cast<std::size_t>(n) * 4, 0.0f);
      return;
    }
    const std::byte* row = image_->pixels().row(ty);
    for (int i = 0; i < n; ++i) {
      const int tx = tileIndex(x + i + dx, image_->width(), tx_, area_.left, area_.right);
      float* o = out + static_cast<std::size_t>(i) * 4;
      if (tx < 0)
        o[0] = o[1] = o[2] = o[3] = 0;
      else
        std::memcpy(o, row + static_cast<std::size_t>(tx) * 16, 16);
    }
  }

  // The general path for the commonest draw (a flat map, bilinear, float
  // texels, clamped): the same arithmetic, the texels read where they lie.
  // An affine map's w is exactly 1, so u and v are its first two rows.
  void shadeRowLinear(const Matrix3& m, int y, int x, int n, float* out) const {
    const Pixels& pixels = image_->pixels();
    const int loX = area_.left, hiX = area_.right - 1, loY = area_.top, hiY = area_.bottom - 1;
    const float py = static_cast<float>(y) + 0.5f;
    // Texel rows by index, worked out once a row instead of once a texel.
    const std::byte* const base = pixels.bytes.data();
    const std::size_t stride = pixels.info.rowBytes();
    const auto rowAt = [&](int iy) {
      return reinterpret_cast<const float*>(
          base + stride * static_cast<std::size_t>(std::min(std::max(iy, loY), hiY)));
    };
    int i = 0;
#ifdef TARN_SHADER_AVX2
    const float affine[6] = {m[0], m[1], m[2], m[3], m[4], m[5]};
    // Sixteen-wide, texels are loaded four at a time along an unturned,
    // unscaled row; any other row would only be worked out twice.
    if (hasAvx512() && m[0] == 1.0f && m[3] == 0.0f)
      i = bilinearRowAvx512(affine, base, stride, loX, hiX, loY, hiY, py, x, n, out);
    else if (hasAvx2())
      i = bilinearRowAvx2(affine, base, stride, loX, hiX, loY, hiY, py, x, n, out);
#endif
    for (; i < n; ++i) {
      const float px = static_cast<float>(x + i) + 0.5f;
      const float u = m[0] * px + m[1] * py + m[2], v = m[3] * px + m[4] * py + m[5];
      float* o = out + i * 4;
      if (!std::isfinite(u) || !std::isfinite(v)) {
        o[0] = o[1] = o[2] = o[3] = 0;
        continue;
      }
      const float fu = std::max(std::min(u - 0.5f, 1e9f), -1e9f),
                  fv = std::max(std::min(v - 0.5f, 1e9f), -1e9f);
      const float x0 = std::floor(fu), y0 = std::floor(fv);
      const float ax = fu - x0, ay = fv - y0;
      const int ix = static_cast<int>(x0), iy = static_cast<int>(y0);
      const std::size_t c0 = static_cast<std::size_t>(std::min(std::max(ix, loX), hiX)) * 4,
                        c1 = static_cast<std::size_t>(std::min(std::max(ix + 1, loX), hiX)) * 4;
      const float* r0 = rowAt(iy);
      const float* r1 = rowAt(iy + 1);
      for (int c = 0; c < 4; ++c) {
        const float top = r0[c0 + c] + (r0[c1 + c] - r0[c0 + c]) * ax;
        const float bottom = r1[c0 + c] + (r1[c1 + c] - r1[c0 + c]) * ax;
        o[c] = top + (bottom - top) * ay;
      }
    }
  }

  // Packed texels on an unturned row (v the same for the whole row): the two
  // texel rows it reads are converted once over the columns it reaches,
  // instead of four single-texel loads per pixel. Each texel converts alone
  // either way and the blend is the one below, so the colours are the same.
  void shadeRowLinearLoaded(const Matrix3& m, int y, int x, int n, float* out) const {
    const Pixels& pixels = image_->pixels();
    const int loX = area_.left, hiX = area_.right - 1, loY = area_.top, hiY = area_.bottom - 1;
    const float py = static_cast<float>(y) + 0.5f;
    const auto column = [&](float u, float& ax) {
      const float fu = std::max(std::min(u - 0.5f, 1e9f), -1e9f);
      const float x0 = std::floor(fu);
      ax = fu - x0;
      return static_cast<int>(x0);
    };
    // The columns reached, found over the row itself so that rounding can
    // never leave a texel outside the loaded span.
    int first = hiX, last = loX;
    float v = 0;
    for (int i = 0; i < n; ++i) {
      const float px = static_cast<float>(x + i) + 0.5f;
      const float u = m[0] * px + m[1] * py + m[2];
      v = m[3] * px + m[4] * py + m[5];
      if (!std::isfinite(u)) continue;
      float ax;
      const int ix = column(u, ax);
      first = std::min(first, std::min(std::max(ix, loX), hiX));
      last = std::max(last, std::min(std::max(ix + 1, loX), hiX));
    }
    if (first > last || !std::isfinite(v)) {
      std::fill(out, out + static_cast<std::size_t>(n) * 4, 0.0f);
      return;
    }
    const float fv = std::max(std::min(v - 0.5f, 1e9f), -1e9f);
    const float y0 = std::floor(fv);
    const float ay = fv - y0;
    const int iy = static_cast<int>(y0);
    const int row0 = std::min(std::max(iy, loY), hiY), row1 = std::min(std::max(iy + 1, loY), hiY);
    const std::size_t span = static_cast<std::size_t>(last - first + 1) * 4;
    thread_local std::vector<float> top, bottom;
    top.resize(span);
    bottom.resize(span);
    pixels.loadRow(row0, first, last - first + 1, top.data());
    pixels.loadRow(row1, first, last - first + 1, bottom.data());
    for (int i = 0; i < n; ++i) {
      const float px = static_cast<float>(x + i) + 0.5f;
      const float u = m[0] * px + m[1] * py + m[2];
      float* o = out + i * 4;
      if (!std::isfinite(u)) {
        o[0] = o[1] = o[2] = o[3] = 0;
        continue;
      }
      float ax;
      const int ix = column(u, ax);
      const std::size_t c0 = static_cast<std::size_t>(std::min(std::max(ix, loX), hiX) - first) * 4,
                        c1 =
                            static_cast<std::size_t>(std::min(std::max(ix + 1, loX), hiX) - first) *
                            4;
      for (int c = 0; c < 4; ++c) {
        const float t = top[c0 + c] + (top[c1 + c] - top[c0 + c]) * ax;
        const float b = bottom[c0 + c] + (bottom[c1 + c] - bottom[c0 + c]) * ax;
        o[c] = t + (b - t) * ay;
      }
    }
  }

  // Level `level` as float texels with its subset, when there is such a copy:
  // the image itself when it holds floats, else the levels of a mipmapped
  // draw, whose first level is the image decoded as fetch() decodes it.
  using FloatLevel = LevelTexels;
  FloatLevel floatLevel(int level) const {
    return static_cast<std::size_t>(level) < floatLevels_.size()
               ? floatLevels_[static_cast<std::size_t>(level)]
               : findFloatLevel(level);
  }
  FloatLevel findFloatLevel(int level) const {
    FloatLevel f;
    if (level == 0) {
      f.loX = area_.left, f.hiX = area_.right, f.loY = area_.top, f.hiY = area_.bottom;
      if (floats_) {
        f.texels = reinterpret_cast<const float*>(image_->pixels().bytes.data());
        f.stride = image_->pixels().info.rowBytes() / sizeof(float);
        return f;
      }
    }
    if (!mips_ || level >= static_cast<int>(mips_->size())) return f;
    const Image::Level& l = (*mips_)[static_cast<std::size_t>(level)];
    if (l.rgba.empty()) return f; // not built: never read
    f.texels = l.rgba.data();
    f.stride = static_cast<std::size_t>(l.width) * 4;
    if (level > 0) {
      const int lo_x = area_.left >> level, hi_x = std::max(lo_x + 1, area_.right >> level);
      const int lo_y = area_.top >> level, hi_y = std::max(lo_y + 1, area_.bottom >> level);
      f.loX = std::min(lo_x, l.width - 1), f.hiX = std::min(hi_x, l.width);
      f.loY = std::min(lo_y, l.height - 1), f.hiY = std::min(hi_y, l.height);
    }
    return f;
  }

  void fetch(int level, int ix, int iy, float* o) const {
    if (level == 0) {
      // The image itself, converted texel by texel: no float copy of it is kept.
      const int tx = tileIndex(ix, image_->width(), tx_, area_.left, area_.right);
      const int ty = tileIndex(iy, image_->height(), ty_, area_.top, area_.bottom);
      if (tx < 0 || ty < 0) {
        o[0] = o[1] = o[2] = o[3] = 0;
        return;
      }
      if (floats_) {
        // Float texels are read where they lie, as a one-texel load would copy them.
        std::memcpy(o, image_->pixels().row(ty) + static_cast<std::size_t>(tx) * 16, 16);
        return;
      }
      image_->pixels().loadRow(ty, tx, 1, o);
      return;
    }
    const Image::Level& l = (*mips_)[static_cast<std::size_t>(level)];
    // The subset scales with the level.
    const int lo_x = area_.left >> level, hi_x = std::max(lo_x + 1, area_.right >> level);
    const int lo_y = area_.top >> level, hi_y = std::max(lo_y + 1, area_.bottom >> level);
    const int tx =
        tileIndex(ix, l.width, tx_, std::min(lo_x, l.width - 1), std::min(hi_x, l.width));
    const int ty =
        tileIndex(iy, l.height, ty_, std::min(lo_y, l.height - 1), std::min(hi_y, l.height));
    if (tx < 0 || ty < 0) {
      o[0] = o[1] = o[2] = o[3] = 0;
      return;
    }
    const float* t =
        l.rgba.data() + (static_cast<std::size_t>(ty) * static_cast<std::size_t>(l.width) +
                         static_cast<std::size_t>(tx)) *
                            4;
    o[0] = t[0], o[1] = t[1], o[2] = t[2], o[3] = t[3];
  }

  void sampleLevel(int level, float u, float v, FilterMode filter, float* o) const {
    const float scale = 1.0f / static_cast<float>(1 << level);
    u *= scale;
    v *= scale;
    if (filter == FilterMode::Nearest) {
      fetch(level, static_cast<int>(std::floor(std::max(std::min(u, 1e9f), -1e9f))),
            static_cast<int>(std::floor(std::max(std::min(v, 1e9f), -1e9f))), o);
      return;
    }
    const float fu = std::max(std::min(u - 0.5f, 1e9f), -1e9f),
                fv = std::max(std::min(v - 0.5f, 1e9f), -1e9f);
    const float x0 = std::floor(fu), y0 = std::floor(fv);
    const float ax = fu - x0, ay = fv - y0;
    const int ix = static_cast<int>(x0), iy = static_cast<int>(y0);
    // All four texels inside the subset: every tile mode keeps them where
    // they are, so they are read straight from a float copy when there is one.
    const FloatLevel f = floatLevel(level);
    if (f.texels && ix >= f.loX && ix + 1 < f.hiX && iy >= f.loY && iy + 1 < f.hiY) {
      const float* r0 =
          f.texels + static_cast<std::size_t>(iy) * f.stride + static_cast<std::size_t>(ix) * 4;
      const float* r1 = r0 + f.stride;
      for (int c = 0; c < 4; ++c) {
        const float top = r0[c] + (r0[4 + c] - r0[c]) * ax;
        const float bottom = r1[c] + (r1[4 + c] - r1[c]) * ax;
        o[c] = top + (bottom - top) * ay;
      }
      return;
    }
    float t00[4], t10[4], t01[4], t11[4];
    fetch(level, ix, iy, t00);
    fetch(level, ix + 1, iy, t10);
    fetch(level, ix, iy + 1, t01);
    fetch(level, ix + 1, iy + 1, t11);
    for (int c = 0; c < 4; ++c) {
      const float top = t00[c] + (t10[c] - t00[c]) * ax;
      const float bottom = t01[c] + (t11[c] - t01[c]) * ax;
      o[c] = top + (bottom - top) * ay;
    }
  }

  void sampleAtLod(float u, float v, float lod, float* o) const {
    const int top = static_cast<int>(mips_->size()) - 1;
    // The levels below the chain's first are not built; the draw's footprint
    // never asks for them (see lowestMipLevel).
    lod = std::min(std::max(lod, static_cast<float>(mips_->lowest)), static_cast<float>(top));
    if (sampling_.mipmap == MipmapMode::Nearest) {
      sampleLevel(static_cast<int>(lod + 0.5f), u, v, sampling_.filter, o);
      return;
    }
    const int l0 = static_cast<int>(lod);
    const float f = lod - static_cast<float>(l0);
    sampleLevel(l0, u, v, sampling_.filter, o);
    if (f > 0 && l0 < top) {
      float b[4];
      sampleLevel(l0 + 1, u, v, sampling_.filter, b);
      for (int c = 0; c < 4; ++c)
        o[c] += (b[c] - o[c]) * f;
    }
  }

  void sampleFootprint(float u, float v, Point ax, Point ay, float* o) const {
    const float lx = ax.length(), ly = ay.length();
    float major = std::max(lx, ly), minor = std::min(lx, ly);
    const Point along = lx >= ly ? ax : ay;
    int taps = 1;
    if (sampling_.maxAniso > 1 && minor > 0 && major > minor) {
      // Clamped before the conversion: the ratio may be past any int, even infinite.
      taps = static_cast<int>(
          std::min(static_cast<float>(sampling_.maxAniso), std::ceil(major / minor)));
      // Fewer taps than the ratio asks: the level rises to cover the rest.
      minor = std::max(minor, major / static_cast<float>(sampling_.maxAniso));
    } else {
      minor = major;
    }
    const float lod = minor > 1 ? std::log2(minor) : 0.0f;
    if (taps == 1) {
      sampleAtLod(u, v, lod, o);
      return;
    }
    o[0] = o[1] = o[2] = o[3] = 0;
    for (int k = 0; k < taps; ++k) {
      const float t = (static_cast<float>(k) + 0.5f) / static_cast<float>(taps) - 0.5f;
      float s[4];
      sampleAtLod(u + along.x * t, v + along.y * t, lod, s);
      for (int c = 0; c < 4; ++c)
        o[c] += s[c] / static_cast<float>(taps);
    }
  }

  ImageRef image_;
  TileMode tx_, ty_;
  SamplingOptions sampling_;
  IRect area_;
  bool useMips_;
  bool floats_;
  Image::MipChainRef chain_;
  const Image::MipChain* mips_ = nullptr;
  std::vector<FloatLevel> floatLevels_;
};

class RuntimeShader final : public Shader {
public:
  RuntimeShader(ShadeFn fn, std::vector<float> uniforms, std::vector<ShaderRef> children,
                const Matrix3& local)
      : Shader(local), fn_(fn), uniforms_(std::move(uniforms)), children_(std::move(children)) {
    for (const ShaderRef& c : children_) {
      // A child's own local matrix applies after this shader's.
      Matrix3 inv;
      childInverse_.push_back(c->localMatrix().invert(&inv) ? inv : Matrix3::makeScale(0, 0));
    }
  }

  void shadeRow(const Matrix3& m, int y, int x, int n, float* out) const override {
    const std::size_t count = children_.size();
    std::vector<float> childRows(count * static_cast<std::size_t>(n) * 4);
    for (std::size_t k = 0; k < count; ++k)
      children_[k]->shadeRow(childInverse_[k] * m, y, x, n,
                             childRows.data() + k * static_cast<std::size_t>(n) * 4);
    std::vector<float> here(count * 4);
    for (int i = 0; i < n; ++i) {
      float* o = out + i * 4;
      const auto h =
          m.mapHomogeneous({static_cast<float>(x + i) + 0.5f, static_cast<float>(y) + 0.5f});
      if (!(h[2] > 0)) {
        o[0] = o[1] = o[2] = o[3] = 0;
        continue;
      }
      for (std::size_t k = 0; k < count; ++k)
        for (std::size_t c = 0; c < 4; ++c)
          here[k * 4 + c] =
              childRows[(k * static_cast<std::size_t>(n) + static_cast<std::size_t>(i)) * 4 + c];
      fn_(uniforms_, {h[0] / h[2], h[1] / h[2]}, here.data(), static_cast<int>(count), o);
    }
  }

private:
  ShadeFn fn_;
  std::vector<float> uniforms_;
  std::vector<ShaderRef> children_;
  std::vector<Matrix3> childInverse_;
};

void restUv(std::span<const float> u, Point p, const float*, int, float out[4]) {
  const float offX = u.size() > 0 ? u[0] : 0, offY = u.size() > 1 ? u[1] : 0;
  const float invW = u.size() > 2 ? u[2] : 0, invH = u.size() > 3 ? u[3] : 0;
  out[0] = (p.x + offX) * invW;
  out[1] = (p.y + offY) * invH;
  out[2] = 0;
  out[3] = 1;
}

struct ShaderRegistry {
  std::mutex mutex;
  std::map<std::string, ShadeFn, std::less<>> functions{{"restUv", restUv}};
};

ShaderRegistry& shaderRegistry() {
  static ShaderRegistry r;
  return r;
}

} // namespace

void registerShaderFunction(std::string_view name, ShadeFn fn) {
  if (!fn) return;
  ShaderRegistry& r = shaderRegistry();
  std::lock_guard lock(r.mutex);
  r.functions.insert_or_assign(std::string(name), fn);
}

ShaderRef makeRuntimeShader(std::string_view name, std::vector<float> uniforms,
                            std::vector<ShaderRef> children, const Matrix3& local) {
  for (const ShaderRef& c : children)
    if (!c) return nullptr;
  ShadeFn fn = nullptr;
  {
    ShaderRegistry& r = shaderRegistry();
    std::lock_guard lock(r.mutex);
    const auto it = r.functions.find(name);
    if (it == r.functions.end()) return nullptr;
    fn = it->second;
  }
  return std::make_shared<RuntimeShader>(fn, std::move(uniforms), std::move(children), local);
}

ShaderRef makeColorShader(const Color4f& srgb) {
  return std::make_shared<ColorShader>(srgb);
}

ShaderRef makeLinearGradient(Point p0, Point p1, std::vector<Color4f> colours,
                             std::vector<float> positions, TileMode tile, const Matrix3& local) {
  if (!gradientArgsValid(colours, positions)) return nullptr;
  return std::make_shared<LinearGradient>(p0, p1, std::move(colours), std::move(positions), tile,
                                          local);
}

ShaderRef makeStoredLinearGradient(Point p0, Point p1, std::vector<Color4f> colours,
                                   std::vector<float> positions, TileMode tile,
                                   const Matrix3& local) {
  if (!gradientArgsValid(colours, positions)) return nullptr;
  return std::make_shared<LinearGradient>(p0, p1, std::move(colours), std::move(positions), tile,
                                          local, true);
}

ShaderRef makeRadialGradient(Point centre, float radius, std::vector<Color4f> colours,
                             std::vector<float> positions, TileMode tile, const Matrix3& local) {
  if (!gradientArgsValid(colours, positions)) return nullptr;
  return std::make_shared<RadialGradient>(centre, radius, std::move(colours), std::move(positions),
                                          tile, local);
}

ShaderRef makeSweepGradient(Point centre, std::vector<Color4f> colours,
                            std::vector<float> positions, const Matrix3& local) {
  if (!gradientArgsValid(colours, positions)) return nullptr;
  return std::make_shared<SweepGradient>(centre, std::move(colours), std::move(positions), local,
                                         false);
}

ShaderRef makeStoredSweepGradient(Point centre, std::vector<Color4f> colours,
                                  std::vector<float> positions, const Matrix3& local) {
  if (!gradientArgsValid(colours, positions)) return nullptr;
  return std::make_shared<SweepGradient>(centre, std::move(colours), std::move(positions), local,
                                         true);
}

ShaderRef makeImageShader(ImageRef image, TileMode tileX, TileMode tileY, SamplingOptions sampling,
                          const Matrix3& local, const IRect* subset, int lowestLevel) {
  if (!image) return nullptr;
  return std::make_shared<ImageShader>(std::move(image), tileX, tileY, sampling, local, subset,
                                       lowestLevel);
}

int lowestMipLevel(const Matrix3& total, SamplingOptions sampling) {
  if (sampling.mipmap == MipmapMode::None || !total.isAffine()) return 0;
  // The device-to-texel map's derivatives: the inverse of the 2×2 part.
  const double a = total[0], b = total[1], c = total[3], d = total[4];
  const double det = a * d - b * c;
  if (!(std::abs(det) > 0) || !std::isfinite(det)) return 0;
  const double dudx = d / det, dudy = -b / det, dvdx = -c / det, dvdy = a / det;
  const double lx = std::hypot(dudx, dvdx), ly = std::hypot(dudy, dvdy);
  const double major = std::max(lx, ly);
  double minor = std::min(lx, ly);
  const int aniso = std::min(std::max(sampling.maxAniso, 0), 16);
  if (aniso > 1 && minor > 0 && major > minor)
    minor = std::max(minor, major / aniso);
  else
    minor = major;
  if (!(minor > 1) || !std::isfinite(minor)) return 0;
  // The shader works the same level out in single precision: a margin keeps
  // a level on the boundary built.
  return std::max(0, static_cast<int>(std::floor(std::log2(minor) - 1e-3)));
}

} // namespace tarn::gfx
