// Particles are seeded per index, so particle i depends only on the settings
// and i: the cloud is the same on any number of threads, and a larger count
// keeps the particles a smaller one had.
#include "render/frame/particle_field.h"

#include "core/base/thread_pool.h"

#include <algorithm>
#include <cmath>
#include <system_error>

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

void fillRange(const ParticleSettings& s, std::vector<Particle>& out, std::size_t begin,
               std::size_t end) {
  const double q = 1 / std::max(s.turbulenceSize, 1.0);
  const double r = s.time * s.turbulenceSpeed;
  const double A = s.turbulenceAmount;
  const double spread = std::min(std::max(s.sizeRandomness, 0.0), 1.0);
  for (std::size_t i = begin; i < end; ++i) {
    const auto index = std::uint32_t(i);
    Particle& p = out[i];
    p.x = (particleHash(s.seed, index, 0) - 0.5) * s.width;
    p.y = (particleHash(s.seed, index, 1) - 0.5) * s.height;
    p.z = (particleHash(s.seed, index, 2) - 0.5) * s.depth;
    if (A > 0) {
      const double qx = q * p.x, qy = q * p.y, qz = q * p.z;
      p.z += A * turbulenceNoise(0.5 * r + qx + 91.4, qy - 23.5, qz + r);
      p.y += A * turbulenceNoise(qx - 47.2, 0.8 * r + qy, qz + 13.9);
      p.x += A * turbulenceNoise(qx + r, qy + 31.7, qz - 0.6 * r);
    }
    p.size = (1 - particleHash(s.seed, index, 3) * spread) * s.size;
    p.colourPosition = particleHash(s.seed, index, 4);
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
