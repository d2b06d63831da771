#pragma once
// The particle field: one frame's cloud of a particle layer, seeded points in
// a box moved by drifting gradient noise. The 2.5D renderer and the 3D engine
// both read it, so both show the same cloud.
#include "core/scene/scene_types.h"

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace tarn::render {

struct ParticleSettings {
  int count = 0;
  double width = 1920, height = 1080, depth = 1920;
  double size = 12;
  double sizeRandomness = 0.5;
  double turbulenceAmount = 60;
  double turbulenceSize = 400;
  double turbulenceSpeed = 0.3;
  int seed = 1;
  double time = 0;
};

struct Particle {
  double x = 0, y = 0, z = 0;
  double size = 0;
  double colourPosition = 0;
};

// The settings a particle layer carries.
ParticleSettings particleSettings(const core::SceneLayer& layer);

// A value in [0, 1) that depends only on its three arguments.
double particleHash(int seed, std::uint32_t index, std::uint32_t channel);
// Two octaves of hashed-lattice gradient noise.
double turbulenceNoise(double x, double y, double z);

// How the field starts its workers; tests inject both to see the split and a
// start that fails.
struct ParticleThreads {
  unsigned hardware = std::thread::hardware_concurrency();
  // Starts a thread running `work`; may throw std::system_error. Empty: the
  // process's worker pool runs the ranges, no thread is started.
  std::function<std::thread(std::function<void()>)> start;
};

// Threads one call uses: one without turbulence, else up to 16, one per
// 4096 particles.
int particleThreadCount(int count, double turbulenceAmount, unsigned hardware);

// Resizes `out` to the count (none for a count of 0 or below) and fills it;
// returns once every worker has finished. Returns the threads it used (the
// ranges it split the work into, when the pool runs them).
int generateParticles(const ParticleSettings& settings, std::vector<Particle>& out,
                      const ParticleThreads& threads);
void generateParticles(const ParticleSettings& settings, std::vector<Particle>& out);

} // namespace tarn::render
