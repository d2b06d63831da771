#pragma once
// The colour of one visible point of a raster triangle on the processor:
// the material with its textures, every light of the frame (GGX specular,
// Lambert diffuse, highlights of lights with a size, soft shadow maps) and
// the environment. Linear and premultiplied; exposure, tone curve and
// encoding are the caller's. Pure: the frame, its textures and its shadow
// maps are only read, so the tile workers call it at once.
//
// Other names for these: `applyUvTransform` materialUv. The tone curve
// the caller applies is `toneMap` of q3d/display_transform.h.
#include "q3d/display_transform.h"
#include "q3d/frame.h"
#include "q3d/raster_switches.h"
#include "q3d/scene.h"
#include "q3d/shadow_map.h"
#include "q3d/vec.h"

#include <cstddef>
#include <cstdint>

namespace tarn::q3d {

// (r, g, b, a) of the point with weights b1 of v1 and b2 of v2 (v0 weighs
// 1 − b1 − b2), the colour premultiplied by a. A triangle whose vertices or
// material lie outside the frame gives transparent black.
vec4 shadeSample(const Frame& frame, const RTri& tri, float b1, float b2);
// The same under explicit diagnostic switches instead of the process's.
vec4 shadeSample(const Frame& frame, const RTri& tri, float b1, float b2,
                 const RasterSwitches& switches);

// A point to shade: triangle `triangle` of the caller's list with weights
// b1 of v1 and b2 of v2.
struct ShadePoint {
  std::uint32_t triangle = 0;
  float b1 = 0, b2 = 0;
};
// Shades `count` points of the triangles `tris` into `out`, each to the
// same bits as shadeSample gives it alone; a batch lets the points share
// the work of their material and lights.
void shadeSamples(const Frame& frame, const RTri* tris, const ShadePoint* points, std::size_t count,
                  vec4* out);
void shadeSamples(const Frame& frame, const RTri* tris, const ShadePoint* points, std::size_t count,
                  vec4* out, const RasterSwitches& switches);

// The lit share 0..1 of a world point (already pushed off its surface) in
// one shadow map; a map without its depth yet lights everything.
float shadowMapFactor(const ShadowMap& map, const vec3& point, const Light& light);
// How far along the shading normal a point moves before its shadow lookup:
// more for soft shadows and for light that grazes the surface.
vec3 shadowPush(const vec3& normal, float texelWorld, const Light& light, float nDotL);
// The weight of texel `i` in a lookup centred at `f` with radius `rad`
// texels: a tent below 0.01, else a box of width 2 rad convolved with it.
float shadowWeight(float f, float rad, std::int32_t i);

// A material's UV scale and rotation (degrees) about the texture centre.
vec2 applyUvTransform(vec2 uv, const Material& material);

} // namespace tarn::q3d
