// Particles are seeded per index, so particle i depends only on the settings
// and i: the cloud is the same on any number of threads, and a larger count
// keeps the particles a smaller one had.
#include "render/frame/particle_field.h"

#include "core/base/isa.h"
#include "core/base/thread_pool.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#endif

namespace tarn::render {

namespace {

std::uint32_t lowbias(std::uint32_t v) {
  v ^= v >> 16;
  v *= 0x7FEB352Du;
  v ^= v >> 15;
  v *= 0x846CA68Bu;
  v ^= v >> 16;
  return v;
}

std::uint32_t cornerHash(std::int64_t i, std::int64_t j, std::int64_t k) {
  return lowbias((std::uint32_t(i) * 73856093u) ^ (std::uint32_t(j) * 19349663u) ^
                 (std::uint32_t(k) * 83492791u));
}

// Perlin's gradient set picked without a branch per corner: the low four
// bits choose the two axes and their signs (12 and 14 repeat x + y and
// y − x, 13 and 15 repeat −y ± z). A hashed corner is a coin toss, so a
// switch mispredicts about every other corner.
double grad(std::uint32_t hash, double x, double y, double z) {
  const std::uint32_t h = hash & 15u;
  const double u = h < 8 ? x : y;
  const double v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
  return ((h & 1u) ? -u : u) + ((h & 2u) ? -v : v);
}

double fade(double t) {
  return t * t * t * (t * (t * 6 - 15) + 10);
}

double lerp(double a, double b, double t) {
  return a + (b - a) * t;
}

double gradientNoise(double x, double y, double z) {
  const double fx0 = std::floor(x), fy0 = std::floor(y), fz0 = std::floor(z);
  // Saturating: a coordinate far out of range still hashes to some cell.
  auto cell = [](double v) { return std::int64_t(std::clamp(v, -9.0e15, 9.0e15)); };
  const std::int64_t ix = cell(fx0), iy = cell(fy0), iz = cell(fz0);
  const double fx = x - fx0, fy = y - fy0, fz = z - fz0;
  auto corner = [&](int a, int b, int c) {
    return grad(cornerHash(ix + a, iy + b, iz + c), fx - a, fy - b, fz - c);
  };
  const double u = fade(fx), v = fade(fy), w = fade(fz);
  const double x00 = lerp(corner(0, 0, 0), corner(1, 0, 0), u);
  const double x10 = lerp(corner(0, 1, 0), corner(1, 1, 0), u);
  const double x01 = lerp(corner(0, 0, 1), corner(1, 0, 1), u);
  const double x11 = lerp(corner(0, 1, 1), corner(1, 1, 1), u);
  return lerp(lerp(x00, x10, v), lerp(x01, x11, v), w);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TARN_PARTICLE_AVX2 1
#pragma GCC push_options
#pragma GCC target("avx2")

// Four points of the noise at once: the scalar steps in the same order, lane
// by lane, so each lane's bits are the scalar result's. Only for points
// whose cells fit 32-bit integers (see noiseLanesFit); no fused operations
// are formed (the project builds without contraction).
__m256d gradLanes(__m128i hash, __m256d x, __m256d y, __m256d z) {
  const __m256i h = _mm256_cvtepi32_epi64(_mm_and_si128(hash, _mm_set1_epi32(15)));
  const auto is = [&](long long v) {
    return _mm256_castsi256_pd(_mm256_cmpeq_epi64(h, _mm256_set1_epi64x(v)));
  };
  const auto below = [&](long long v) {
    return _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_set1_epi64x(v), h));
  };
  const auto bit = [&](long long v) {
    return _mm256_castsi256_pd(
        _mm256_cmpeq_epi64(_mm256_and_si256(h, _mm256_set1_epi64x(v)), _mm256_set1_epi64x(v)));
  };
  const __m256d u = _mm256_blendv_pd(y, x, below(8));
  const __m256d v =
      _mm256_blendv_pd(_mm256_blendv_pd(z, x, _mm256_or_pd(is(12), is(14))), y, below(4));
  const __m256d sign = _mm256_set1_pd(-0.0);
  return _mm256_add_pd(_mm256_xor_pd(u, _mm256_and_pd(bit(1), sign)),
                       _mm256_xor_pd(v, _mm256_and_pd(bit(2), sign)));
}

__m128i lowbiasLanes(__m128i v) {
  v = _mm_xor_si128(v, _mm_srli_epi32(v, 16));
  v = _mm_mullo_epi32(v, _mm_set1_epi32(int(0x7FEB352Du)));
  v = _mm_xor_si128(v, _mm_srli_epi32(v, 15));
  v = _mm_mullo_epi32(v, _mm_set1_epi32(int(0x846CA68Bu)));
  return _mm_xor_si128(v, _mm_srli_epi32(v, 16));
}

__m256d fadeLanes(__m256d t) {
  const __m256d t3 = _mm256_mul_pd(_mm256_mul_pd(t, t), t);
  const __m256d inner = _mm256_add_pd(
      _mm256_mul_pd(t, _mm256_sub_pd(_mm256_mul_pd(t, _mm256_set1_pd(6)), _mm256_set1_pd(15))),
      _mm256_set1_pd(10));
  return _mm256_mul_pd(t3, inner);
}

__m256d lerpLanes(__m256d a, __m256d b, __m256d t) {
  return _mm256_add_pd(a, _mm256_mul_pd(_mm256_sub_pd(b, a), t));
}

__m256d gradientNoiseLanes(__m256d x, __m256d y, __m256d z) {
  const __m256d fx0 = _mm256_floor_pd(x), fy0 = _mm256_floor_pd(y), fz0 = _mm256_floor_pd(z);
  const __m128i ix = _mm256_cvttpd_epi32(fx0), iy = _mm256_cvttpd_epi32(fy0),
                iz = _mm256_cvttpd_epi32(fz0);
  const __m256d fx = _mm256_sub_pd(x, fx0), fy = _mm256_sub_pd(y, fy0), fz = _mm256_sub_pd(z, fz0);
  const __m128i one = _mm_set1_epi32(1);
  const __m128i hx[2] = {_mm_mullo_epi32(ix, _mm_set1_epi32(73856093)),
                         _mm_mullo_epi32(_mm_add_epi32(ix, one), _mm_set1_epi32(73856093))};
  const __m128i hy[2] = {_mm_mullo_epi32(iy, _mm_set1_epi32(19349663)),
                         _mm_mullo_epi32(_mm_add_epi32(iy, one), _mm_set1_epi32(19349663))};
  const __m128i hz[2] = {_mm_mullo_epi32(iz, _mm_set1_epi32(83492791)),
                         _mm_mullo_epi32(_mm_add_epi32(iz, one), _mm_set1_epi32(83492791))};
  const __m256d ones = _mm256_set1_pd(1);
  const __m256d gx[2] = {_mm256_sub_pd(fx, _mm256_setzero_pd()), _mm256_sub_pd(fx, ones)};
  const __m256d gy[2] = {_mm256_sub_pd(fy, _mm256_setzero_pd()), _mm256_sub_pd(fy, ones)};
  const __m256d gz[2] = {_mm256_sub_pd(fz, _mm256_setzero_pd()), _mm256_sub_pd(fz, ones)};
  const auto corner = [&](int a, int b, int c) {
    const __m128i h = lowbiasLanes(_mm_xor_si128(_mm_xor_si128(hx[a], hy[b]), hz[c]));
    return gradLanes(h, gx[a], gy[b], gz[c]);
  };
  const __m256d u = fadeLanes(fx), v = fadeLanes(fy), w = fadeLanes(fz);
  const __m256d x00 = lerpLanes(corner(0, 0, 0), corner(1, 0, 0), u);
  const __m256d x10 = lerpLanes(corner(0, 1, 0), corner(1, 1, 0), u);
  const __m256d x01 = lerpLanes(corner(0, 0, 1), corner(1, 0, 1), u);
  const __m256d x11 = lerpLanes(corner(0, 1, 1), corner(1, 1, 1), u);
  return lerpLanes(lerpLanes(x00, x10, v), lerpLanes(x01, x11, v), w);
}

void turbulenceNoiseLanes(const double (&x)[4], const double (&y)[4], const double (&z)[4],
                          double (&out)[4]) {
  const __m256d X = _mm256_loadu_pd(x), Y = _mm256_loadu_pd(y), Z = _mm256_loadu_pd(z);
  const __m256d k = _mm256_set1_pd(2.03);
  const __m256d second =
      gradientNoiseLanes(_mm256_add_pd(_mm256_mul_pd(k, X), _mm256_set1_pd(17.1)),
                         _mm256_sub_pd(_mm256_mul_pd(k, Y), _mm256_set1_pd(5.3)),
                         _mm256_add_pd(_mm256_mul_pd(k, Z), _mm256_set1_pd(9.7)));
  const __m256d sum =
      _mm256_add_pd(gradientNoiseLanes(X, Y, Z), _mm256_mul_pd(_mm256_set1_pd(0.5), second));
  _mm256_storeu_pd(out, _mm256_mul_pd(_mm256_set1_pd(0.95), sum));
}

#pragma GCC pop_options
#endif

// Whether every lane's cells, at both octaves, fit 32-bit integers with
// room for the next cell: the lanes then compute what the scalar noise does.
bool noiseLanesFit(const double (&x)[4], const double (&y)[4], const double (&z)[4]) {
  constexpr double kLimit = 1.0e9; // 2.03 × 1e9 + 18 stays below 2^31 − 1
  for (int i = 0; i < 4; ++i)
    if (!(std::abs(x[i]) < kLimit && std::abs(y[i]) < kLimit && std::abs(z[i]) < kLimit))
      return false;
  return true;
}

// The three noise values of four particles: z, y and x displacements.
void turbulenceOfFour(const double (&qx)[4], const double (&qy)[4], const double (&qz)[4], double r,
                      double (&dz)[4], double (&dy)[4], double (&dx)[4], bool lanes) {
  double ax[4], ay[4], az[4];
  const auto one = [&](double(&out)[4]) {
#ifdef TARN_PARTICLE_AVX2
    if (lanes && noiseLanesFit(ax, ay, az)) return turbulenceNoiseLanes(ax, ay, az, out);
#else
    (void)lanes;
#endif
    for (int i = 0; i < 4; ++i)
      out[i] = turbulenceNoise(ax[i], ay[i], az[i]);
  };
  for (int i = 0; i < 4; ++i) {
    ax[i] = 0.5 * r + qx[i] + 91.4;
    ay[i] = qy[i] - 23.5;
    az[i] = qz[i] + r;
  }
  one(dz);
  for (int i = 0; i < 4; ++i) {
    ax[i] = qx[i] - 47.2;
    ay[i] = 0.8 * r + qy[i];
    az[i] = qz[i] + 13.9;
  }
  one(dy);
  for (int i = 0; i < 4; ++i) {
    ax[i] = qx[i] + r;
    ay[i] = qy[i] + 31.7;
    az[i] = qz[i] - 0.6 * r;
  }
  one(dx);
}

void fillRange(const ParticleSettings& s, std::vector<Particle>& out, std::size_t begin,
               std::size_t end) {
  const double q = 1 / std::max(s.turbulenceSize, 1.0);
  const double r = s.time * s.turbulenceSpeed;
  const double A = s.turbulenceAmount;
  const double spread = std::min(std::max(s.sizeRandomness, 0.0), 1.0);
  const bool lanes = core::isa() != core::Isa::Portable;
  for (std::size_t i = begin; i < end; ++i) {
    const auto index = std::uint32_t(i);
    Particle& p = out[i];
    p.x = (particleHash(s.seed, index, 0) - 0.5) * s.width;
    p.y = (particleHash(s.seed, index, 1) - 0.5) * s.height;
    p.z = (particleHash(s.seed, index, 2) - 0.5) * s.depth;
    p.size = (1 - particleHash(s.seed, index, 3) * spread) * s.size;
    p.colourPosition = particleHash(s.seed, index, 4);
  }
  if (!(A > 0)) return;
  // Displaced four at a time, each from its undisplaced point.
  for (std::size_t i = begin; i < end; i += 4) {
    const std::size_t n = std::min<std::size_t>(4, end - i);
    double qx[4] = {}, qy[4] = {}, qz[4] = {};
    for (std::size_t k = 0; k < n; ++k) {
      qx[k] = q * out[i + k].x;
      qy[k] = q * out[i + k].y;
      qz[k] = q * out[i + k].z;
    }
    double dz[4], dy[4], dx[4];
    turbulenceOfFour(qx, qy, qz, r, dz, dy, dx, lanes);
    for (std::size_t k = 0; k < n; ++k) {
      out[i + k].z += A * dz[k];
      out[i + k].y += A * dy[k];
      out[i + k].x += A * dx[k];
    }
  }
}

} // namespace

ParticleSettings particleSettings(const core::SceneLayer& layer) {
  ParticleSettings s;
  s.count = layer.particleCount;
  s.width = layer.spaceWidth;
  s.height = layer.spaceHeight;
  s.depth = layer.spaceDepth;
  s.size = layer.particleSize;
  s.sizeRandomness = layer.sizeRandom;
  s.turbulenceAmount = layer.turbulence;
  s.turbulenceSize = layer.turbulenceSize;
  s.turbulenceSpeed = layer.turbulenceSpeed;
  s.seed = layer.seed;
  s.time = layer.localTime;
  return s;
}

double particleHash(int seed, std::uint32_t index, std::uint32_t channel) {
  const std::uint32_t inner = lowbias(index * 0x85EBCA6Bu - channel * 1028477387u);
  return double(lowbias(std::uint32_t(seed) * 0x9E3779B9u ^ inner)) / 4294967296.0;
}

double turbulenceNoise(double x, double y, double z) {
  return 0.95 * (gradientNoise(x, y, z) +
                 0.5 * gradientNoise(2.03 * x + 17.1, 2.03 * y - 5.3, 2.03 * z + 9.7));
}

int particleThreadCount(int count, double turbulenceAmount, unsigned hardware) {
  if (!(turbulenceAmount > 0) || count <= 0) return 1;
  const int cores = int(std::min(std::max(hardware, 1u), 16u));
  return std::min(cores, std::max(count / 4096, 1));
}

int generateParticles(const ParticleSettings& settings, std::vector<Particle>& out,
                      const ParticleThreads& threads) {
  const int count = std::max(settings.count, 0);
  // Every entry is written below, so only new entries need their zeroes.
  out.resize(std::size_t(count));
  if (count == 0) return 1;
  const int T = particleThreadCount(count, settings.turbulenceAmount, threads.hardware);
  const auto rangeBegin = [&](int t) { return std::size_t(std::int64_t(count) * t / T); };
  if (T > 1 && !threads.start) {
    // The process's kept workers take the ranges: starting threads afresh for
    // every frame costs more than a small cloud's noise.
    core::parallelFor(T, 1, [&](std::int64_t t0, std::int64_t t1) {
      for (std::int64_t t = t0; t < t1; ++t)
        fillRange(settings, out, rangeBegin(int(t)), rangeBegin(int(t) + 1));
    });
    return T;
  }
  std::vector<std::thread> workers;
  workers.reserve(std::size_t(T));
  int started = 1;
  try {
    for (int t = 1; t < T; ++t) {
      std::function<void()> work = [&, t] {
        fillRange(settings, out, rangeBegin(t), rangeBegin(t + 1));
      };
      workers.push_back(threads.start(std::move(work)));
      ++started;
    }
  } catch (const std::system_error&) {
    // Workers that could not start leave their ranges to this thread; the
    // ones already running are joined below, never left joinable.
  }
  fillRange(settings, out, 0, rangeBegin(1));
  for (int t = started; t < T; ++t)
    fillRange(settings, out, rangeBegin(t), rangeBegin(t + 1));
  for (auto& w : workers)
    if (w.joinable()) w.join();
  return started;
}

void generateParticles(const ParticleSettings& settings, std::vector<Particle>& out) {
  generateParticles(settings, out, ParticleThreads{});
}

} // namespace tarn::render
