/*
 * Checks that generated particles depend on their settings and index alone: thread count, failed
 * thread starts, total count and instruction set must leave each one bit for bit the same.
 * Positions are rebuilt here from the hash and turbulence noise, and that noise is in turn held
 * against a plain reference version, so the two comparisons build on each other. The remaining
 * tests cover stillness over time, the bounds of the box, the spread of sizes and the range of the
 * hash and noise.
 */
#include "render/frame/particle_field.h"

#include "core/base/isa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace tarn::render {
namespace {

// Other settings keep their defaults. Tests that expect movement rely on the default turbulence
// amount not being zero.
ParticleSettings cloud(int count) {
  ParticleSettings s;
  s.count = count;
  s.time = 1.5;
  return s;
}

// Compares without tolerance, since a result that differs in its last bit already counts as a
// failure. A NaN in any field makes a particle unequal even to itself.
bool sameParticle(const Particle& a, const Particle& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.size == b.size &&
         a.colourPosition == b.colourPosition;
}

// The table fits count / 4096 rounded down, capped by the cores and by 16, and never below 1. So
// 100000 particles allow 24 and get 16, while 8191 still give 1. No turbulence means one thread
// whatever the count.
TEST(ParticleFieldTest, ThreadCountFollowsTurbulenceCountAndCores) {
  struct Case {
    int count;
    double amount;
    unsigned hardware;
    int threads;
  } cases[] = {
      {100000, 60, 32, 16}, {5000, 60, 32, 1},  {8192, 60, 32, 2},  {8191, 60, 32, 1},
      {100000, 60, 3, 3},   {100000, 60, 0, 1}, {100000, 0, 32, 1}, {0, 60, 32, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(particleThreadCount(c.count, c.amount, c.hardware), c.threads)
        << c.count << " particles, amount " << c.amount << ", " << c.hardware << " cores";
}

TEST(ParticleFieldTest, SameParticlesOnAnyNumberOfThreads) {
  const ParticleSettings s = cloud(20000);
  std::vector<Particle> one, two, many;
  // The braces hold the core count and an empty start function. The returned number includes the
  // calling thread.
  EXPECT_EQ(generateParticles(s, one, {1, {}}), 1);
  EXPECT_EQ(generateParticles(s, two, {2, {}}), 2);
  EXPECT_EQ(generateParticles(s, many, {16, {}}), 4); // one per 4096 particles
  ASSERT_EQ(one.size(), 20000u);
  ASSERT_EQ(two.size(), one.size());
  ASSERT_EQ(many.size(), one.size());
  for (std::size_t i = 0; i < one.size(); ++i) {
    ASSERT_TRUE(sameParticle(one[i], two[i])) << i;
    ASSERT_TRUE(sameParticle(one[i], many[i])) << i;
  }
  // The turbulence moved them: not all still on the undisplaced grid of hashes.
  ParticleSettings still = s;
  still.turbulenceAmount = 0;
  std::vector<Particle> calm;
  generateParticles(still, calm, {16, {}});
  EXPECT_NE(calm[7].x, one[7].x);
}

// 100 particles run on one thread and 9000 on two, so a particle may depend neither on the total
// nor on how the work is split.
TEST(ParticleFieldTest, RaisingTheCountKeepsTheFirstParticles) {
  std::vector<Particle> few, more;
  generateParticles(cloud(100), few, {4, {}});
  generateParticles(cloud(9000), more, {4, {}});
  for (std::size_t i = 0; i < few.size(); ++i)
    EXPECT_TRUE(sameParticle(few[i], more[i])) << i;
  // Negative counts give none, and a reused list is emptied.
  generateParticles(cloud(-5), more, {4, {}});
  EXPECT_TRUE(more.empty());
}

TEST(ParticleFieldTest, StillnessOverTime) {
  struct Case {
    double amount, speed;
    bool still;
  } cases[] = {{60, 0, true}, {0, 1, true}, {60, 0.3, false}};
  // Drift is time * speed, so speed 0 gives 0 at both times, and with amount 0 the noise has no
  // weight. In the last case the drift goes from 0 to 2.1, and one moved particle is enough to
  // clear the flag.
  for (const Case& c : cases) {
    ParticleSettings early = cloud(50);
    early.turbulenceAmount = c.amount;
    early.turbulenceSpeed = c.speed;
    early.time = 0;
    ParticleSettings late = early;
    late.time = 7;
    std::vector<Particle> a, b;
    generateParticles(early, a);
    generateParticles(late, b);
    bool same = true;
    for (std::size_t i = 0; i < a.size(); ++i)
      same = same && sameParticle(a[i], b[i]);
    EXPECT_EQ(same, c.still) << "amount " << c.amount << " speed " << c.speed;
  }
}

TEST(ParticleFieldTest, ParticlesStayInTheirBoxAndSizesSpread) {
  ParticleSettings s = cloud(4000);
  // Turbulence is added after placement and could push particles out of the box, so it is off
  // here.
  s.turbulenceAmount = 0;
  s.width = 100;
  s.height = 50;
  s.depth = 10;
  s.size = 8;
  s.sizeRandomness = 1;
  std::vector<Particle> p;
  generateParticles(s, p);
  int small = 0, large = 0;
  double sum = 0;
  for (const Particle& q : p) {
    ASSERT_GE(q.x, -50);
    ASSERT_LT(q.x, 50);
    ASSERT_GE(q.y, -25);
    ASSERT_LT(q.y, 25);
    ASSERT_GE(q.z, -5);
    ASSERT_LT(q.z, 5);
    // Sizes exclude 0 and may reach the full 8, the reverse of the positions, which include their
    // lower bound and exclude the upper.
    ASSERT_GT(q.size, 0);
    ASSERT_LE(q.size, 8);
    ASSERT_GE(q.colourPosition, 0);
    ASSERT_LT(q.colourPosition, 1);
    small += q.size < 2;
    large += q.size > 6;
    sum += q.size;
  }
  // Evenly spread over [0, 8]: a quarter below 2, a quarter above 6, mean 4.
  EXPECT_NEAR(small / 4000.0, 0.25, 0.03);
  EXPECT_NEAR(large / 4000.0, 0.25, 0.03);
  // The mean of 4000 even draws over a width of 8 has a standard error near 0.037, so 0.15 allows
  // about four of them.
  EXPECT_NEAR(sum / 4000, 4, 0.15);
  // Randomness outside [0, 1] is held there.
  s.sizeRandomness = 3;
  std::vector<Particle> clamped;
  generateParticles(s, clamped);
  for (std::size_t i = 0; i < p.size(); ++i)
    ASSERT_EQ(clamped[i].size, p[i].size);
}

TEST(ParticleFieldTest, AWorkerThatCannotStartLeavesItsRangeToTheCaller) {
  // Six blocks of 4096 on 8 cores call for six threads: the caller and five workers.
  const ParticleSettings s = cloud(4096 * 6);
  std::vector<Particle> reference;
  generateParticles(s, reference, {1, {}});
  for (int failAt : {0, 1, 4}) {
    std::atomic<int> started{0};
    ParticleThreads threads;
    threads.hardware = 8;
    threads.start = [&](std::function<void()> work) {
      // A refused start leaves the counter as it is, so any later attempt is refused too. With
      // failAt = 4 four workers run and the fifth is refused, which makes five threads with the
      // caller.
      if (started == failAt)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      ++started;
      return std::thread(std::move(work));
    };
    std::vector<Particle> p;
    EXPECT_EQ(generateParticles(s, p, threads), failAt + 1);
    ASSERT_EQ(p.size(), reference.size());
    for (std::size_t i = 0; i < p.size(); ++i)
      ASSERT_TRUE(sameParticle(p[i], reference[i])) << "fail at " << failAt << ", particle " << i;
  }
}

// The noise written straight from its description: the corner hash, the
// gradient set as a table of sixteen cases, the quintic fade and the
// trilinear mix, so that a faster form of it must give the same bits.
double referenceNoise(double x, double y, double z) {
  auto lowbias = [](std::uint32_t v) {
    v ^= v >> 16;
    v *= 0x7FEB352Du;
    v ^= v >> 15;
    v *= 0x846CA68Bu;
    v ^= v >> 16;
    return v;
  };
  // Sixteen hash values share twelve directions, each along two axes; 0 and 12, 1 and 14, 9 and
  // 13, and 11 and 15 coincide.
  auto grad = [](std::uint32_t h, double gx, double gy, double gz) {
    switch (h & 15u) {
    case 0:
    case 12:
      return gx + gy;
    case 1:
    case 14:
      return -gx + gy;
    case 2:
      return gx - gy;
    case 3:
      return -gx - gy;
    case 4:
      return gx + gz;
    case 5:
      return -gx + gz;
    case 6:
      return gx - gz;
    case 7:
      return -gx - gz;
    case 8:
      return gy + gz;
    case 9:
    case 13:
      return -gy + gz;
    case 10:
      return gy - gz;
    default:
      return -gy - gz;
    }
  };
  // Gives 0 at 0, 0.5 at 0.5 and 1 at 1, with zero slope at both ends, so neighbouring cells join
  // smoothly.
  auto fade = [](double t) { return t * t * t * (t * (t * 6 - 15) + 10); };
  // Keep this form: a * (1 - t) + b * t can round differently and break the exact comparison.
  auto lerp = [](double a, double b, double t) { return a + (b - a) * t; };
  // Floor, not truncation, keeps the fraction in range below zero: -0.25 lies in cell -1 at 0.75.
  const double x0 = std::floor(x), y0 = std::floor(y), z0 = std::floor(z);
  const auto ix = std::int64_t(x0), iy = std::int64_t(y0), iz = std::int64_t(z0);
  const double fx = x - x0, fy = y - y0, fz = z - z0;
  // The cell number is cut to its low 32 bits, so negative cells wrap in a defined way. The
  // gradient takes the offset from its own corner, hence fx - 1 on the far side.
  auto corner = [&](int a, int b, int c) {
    const std::uint32_t h =
        lowbias((std::uint32_t(ix + a) * 73856093u) ^ (std::uint32_t(iy + b) * 19349663u) ^
                (std::uint32_t(iz + c) * 83492791u));
    return grad(h, fx - a, fy - b, fz - c);
  };
  const double u = fade(fx), v = fade(fy), w = fade(fz);
  return lerp(
      lerp(lerp(corner(0, 0, 0), corner(1, 0, 0), u), lerp(corner(0, 1, 0), corner(1, 1, 0), u), v),
      lerp(lerp(corner(0, 0, 1), corner(1, 0, 1), u), lerp(corner(0, 1, 1), corner(1, 1, 1), u), v),
      w);
}

TEST(ParticleFieldTest, NoiseFollowsItsGradientTable) {
  // Points over many cells, on both sides of zero, so every one of the
  // sixteen gradient cases is met many times.
  for (int i = 0; i < 4000; ++i) {
    const double x = i * 0.731 - 1400, y = 900 - i * 0.377, z = (i % 97) * 1.93 - 60;
    // Gradient noise is 0 at whole-number points. The shifts keep the second octave from vanishing
    // together with the first at the origin.
    const double expected =
        0.95 * (referenceNoise(x, y, z) +
                0.5 * referenceNoise(2.03 * x + 17.1, 2.03 * y - 5.3, 2.03 * z + 9.7));
    ASSERT_EQ(turbulenceNoise(x, y, z), expected) << x << ", " << y << ", " << z;
  }
}

TEST(ParticleFieldTest, EveryInstructionSetGivesTheDescribedParticles) {
  // Each particle worked out from the hash and the noise as described,
  // against the field's own loops under every instruction set this
  // processor runs: counts that are not whole groups of four, negative and
  // far-off points (cells past 32-bit integers), drift over time.
  struct Case {
    int count;
    double width, size, speed, time;
  } cases[] = {{4099, 1920, 400, 0.3, 1.5},
               {9, 6000, 3, 2, 40},
               {17, 4.0e12, 1, 0.3, 2},
               {8193, 100, 1, 0, 0}};
  for (const core::Isa isa : core::availableIsas()) {
    // Lives for one pass of the loop, so the particles and the expected values are both worked out
    // while it is in place.
    const core::IsaForTesting force(isa);
    for (const Case& c : cases) {
      ParticleSettings s = cloud(c.count);
      s.width = c.width;
      s.height = c.width / 2;
      s.depth = c.width / 3;
      s.turbulenceSize = c.size;
      s.turbulenceSpeed = c.speed;
      s.time = c.time;
      s.seed = 7;
      std::vector<Particle> p;
      generateParticles(s, p, {4, {}});
      ASSERT_EQ(p.size(), std::size_t(c.count));
      // The size is held to at least 1, which also rules out division by zero. Size 400 gives q =
      // 0.0025, and time 1.5 at speed 0.3 gives r = 0.45.
      const double q = 1 / std::max(s.turbulenceSize, 1.0), r = s.time * s.turbulenceSpeed;
      for (std::uint32_t i = 0; i < std::uint32_t(c.count); ++i) {
        // The last hash argument picks a separate value per axis, and taking off 0.5 centres the
        // box: a hash of 0.75 with width 1920 lands at 480.
        const double x = (particleHash(7, i, 0) - 0.5) * s.width,
                     y = (particleHash(7, i, 1) - 0.5) * s.height,
                     z = (particleHash(7, i, 2) - 0.5) * s.depth;
        const double qx = q * x, qy = q * y, qz = q * z, A = s.turbulenceAmount;
        // All three reads use the undisplaced point, so their order is free. The order of the sums
        // inside is not, since regrouping them can change the last bit. Differing shifts and
        // drifts keep the axes from moving in step.
        const double wantZ = z + A * turbulenceNoise(0.5 * r + qx + 91.4, qy - 23.5, qz + r);
        const double wantY = y + A * turbulenceNoise(qx - 47.2, 0.8 * r + qy, qz + 13.9);
        const double wantX = x + A * turbulenceNoise(qx + r, qy + 31.7, qz - 0.6 * r);
        ASSERT_EQ(p[i].x, wantX) << core::isaName(isa) << " " << c.width << " #" << i;
        ASSERT_EQ(p[i].y, wantY) << core::isaName(isa) << " " << c.width << " #" << i;
        ASSERT_EQ(p[i].z, wantZ) << core::isaName(isa) << " " << c.width << " #" << i;
      }
    }
  }
}

TEST(ParticleFieldTest, HashAndNoiseStayInRange) {
  double lowest = 1, highest = 0;
  for (std::uint32_t i = 0; i < 20000; ++i) {
    // Covers seeds from -3 to 3, negative ones included, and channels 0 to 4.
    const double h = particleHash(int(i % 7) - 3, i, i % 5);
    lowest = std::min(lowest, h);
    highest = std::max(highest, h);
  }
  EXPECT_GE(lowest, 0);
  EXPECT_LT(lowest, 0.001);
  EXPECT_LT(highest, 1);
  EXPECT_GT(highest, 0.999);
  // Two octaves of gradient noise, each within about ±1, weighed by 0.95.
  double most = 0;
  for (int i = 0; i < 5000; ++i) {
    const double v = turbulenceNoise(i * 0.173, i * 0.311 - 40, i * 0.057 + 3);
    most = std::max(most, std::abs(v));
  }
  EXPECT_GT(most, 0.2);
  // With the second octave at half weight the sum stays near 0.95 * 1.5 = 1.425.
  EXPECT_LT(most, 1.5);
  // Far outside the usual range it is still a number.
  EXPECT_TRUE(std::isfinite(turbulenceNoise(1e20, -1e20, 3)));
}

} // namespace
} // namespace tarn::render
