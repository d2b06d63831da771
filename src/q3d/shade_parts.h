#pragma once
// What the single-point shading (shade_sample.cpp) and its eight-point form
// (shade_wide.cpp) share: the kept per-light and per-texture terms and the
// shadow lookup. Only those two sources include this.
#include "q3d/frame.h"
#include "q3d/raster_switches.h"
#include "q3d/scene.h"
#include "q3d/texture.h"
#include "q3d/vec.h"

#include <cstddef>
#include <cstdint>

namespace tarn::q3d {
struct ShadePoint;
}

namespace tarn::q3d::shading {

// What a light's angles give its shading: the direction, the spot cone's
// cosines and the highlight's widening.
struct LightTerms {
  std::uint32_t key[5] = {};
  bool filled = false;
  vec3 direction;
  float cosOuter = 0, cosInner = 0, sinSize = 0;
};

// The terms of light `index`, kept per thread by the exact bits of its angles.
const LightTerms& lightTerms(std::size_t index, const Light& light);
// log2 of a value, kept per thread by its exact bits.
float keptLog2(float x);
// The level 0 size term of a texture's level of detail.
float sizeLevel(const Texture& t);
// The lit share of light `li` at point `p` with shading normal `n`, as the
// single-point form's AVX2 encoding works it out.
float shadowOfLight(const Frame& frame, std::size_t li, const Light& light, const vec3& p,
                    const vec3& n, float nDotL);

// Shades the points eight at a time, one point per lane; false where this
// build has no such form (the caller then shades them one by one).
bool shadeSamplesWide(const Frame& frame, const RTri* tris, const ShadePoint* points,
                      std::size_t count, vec4* out, const RasterSwitches& switches);

} // namespace tarn::q3d::shading
