#pragma once
// Environment lighting: one equirectangular picture around the scene turned
// into what shading needs cheaply — nine spherical-harmonic coefficients per
// channel for the diffuse light, six levels prefiltered for roughness 0 to 1
// for the specular light, and the sharp picture for the visible background —
// plus the split-sum BRDF table. The GPU rasterizer evaluates the same
// lookups, so their rules are fixed here for both.
//
// Directions are world-space unit vectors, +Y up. Texel position (u, v), u
// left to right and v down from the top row, looks along
// (sin φ sin θ, cos θ, −cos φ sin θ) with φ = (u − 0.5) 2π and θ = v π: the
// top row looks up, u = 0.5 along −Z, u = 0.75 along +X. Rotations are
// radians about Y.
#include "q3d/vec.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarn::q3d {

// One picture: width × height linear RGB values, never negative, top row
// first.
struct EnvLevel {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<vec3> pixels;

  // One texel, the column wrapped and the row clamped.
  vec3 fetch(std::int64_t x, std::int64_t y) const;
  vec3 bilinear(float u, float v) const;
  // Catmull-Rom over 4 × 4 texels, each channel then raised to 0.
  vec3 cubic(float u, float v) const;
};

// Shared as std::shared_ptr and never changed once built.
struct EnvIBL {
  std::uint64_t id;
  // Entry 0 the sharp working picture (at most 2048 wide), entry i the
  // picture prefiltered for roughness 0.2 × i.
  std::vector<EnvLevel> levels;
  // Irradiance coefficient k of channel c at k × 3 + c.
  std::array<float, 27> sh{};
  EnvLevel background; // at most 4096 wide; empty for none
  bool none = false;   // the "none" environment: every lookup is black

  EnvIBL();

  // The irradiance for a unit normal; the caller multiplies by the diffuse
  // colour, the intensity and 1 / π.
  vec3 irradiance(vec3 n, float rotation) const;
  // Prefiltered radiance along a unit direction for a roughness in 0..1.
  vec3 specular(vec3 dir, float roughness, float rotation) const;
  // What the background shows along a view direction; blur 0 is sharp.
  vec3 radiance(vec3 dir, float blur, float rotation) const;
};

// Builds every part of the lighting from a picture of at least 1 × 1 texels
// holding exactly width × height values. Prefiltering runs on parallelFor.
std::shared_ptr<EnvIBL> buildIBL(EnvLevel level);

// The split-sum table: 32 × 32 cells of (scale, bias), row for roughness,
// column for n·v, computed once per process on first use.
vec2 envBrdf(float nDotV, float roughness);
const vec2* envBrdfTable();

// The pieces of the above.
EnvLevel halveLevel(const EnvLevel& level);
void shrinkLevel(EnvLevel& level, std::int32_t maxWidth);
vec3 sampleLevels(const std::vector<EnvLevel>& levels, float u, float v, float lod);
void projectSH(const EnvLevel& level, float out[27]);
vec3 importanceSampleGGX(float xi1, float xi2, float roughness, vec3 n);
float radicalInverse(std::uint32_t i);
vec2 dirToEquirect(vec3 d, float rotation); // (u, v), u in [0, 1)
vec3 equirectToDir(float u, float v);
std::array<float, 4> cubicWeights(float t);

} // namespace tarn::q3d
