#pragma once
// Textures of the 3D code: 8-bit RGBA pictures (or half-float texels read
// where they lie) with their whole mip chain, built once, then shared as
// std::shared_ptr<const Texture> and sampled from any thread without locks.
// Also the two sRGB transfer curves.
#include "q3d/vec.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace tarn::q3d {

// One level of the chain: width × height × 4 bytes, R, G, B, A per texel,
// top row first.
struct TextureLevel {
  TextureLevel() = default;
  TextureLevel(std::int32_t w, std::int32_t h, std::vector<std::uint8_t> bytes)
      : width(w), height(h), pixels(std::move(bytes)) {}

  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;
  // In place of `pixels`, texels read where they lie: four half floats in
  // two words each (red and green in the first, blue and alpha in the
  // second, each pair's first in the low half), straight linear colour
  // with alpha in 0..1, `halfTexels` of them. They keep what 8 bits cannot
  // (colour above 1, dark steps); `srgb` does not apply to them.
  std::shared_ptr<const std::uint32_t> halves;
  std::size_t halfTexels = 0;
};

// Texture coordinates: u from 0 at the left edge to 1 at the right, v from 0
// at the top row to 1 at the bottom; outside 0..1 the picture repeats.
struct Texture {
  std::vector<TextureLevel> levels; // level 0 the full picture, each next half the size
  std::uint64_t id;                 // from the counter meshes use; a copy takes a new one
  bool srgb = true;      // R, G, B are sRGB-encoded and decoded when sampled; alpha is linear
  bool hasAlpha = false; // set by whoever makes it: the file's channels, a card's pixels
  // The copy in the GPU card store, set by the 3D engine before sharing.
  std::int32_t gpuWidth = 0;
  std::int32_t gpuHeight = 0;
  std::int32_t gpuLevels = 0;

  Texture();
  Texture(const Texture& other);
  Texture& operator=(const Texture&) = delete;

  // Replaces every level after the first by a chain of 2 × 2 means of the
  // stored bytes, down to 1 × 1 (at most 17 levels in all). A chain of
  // half-float levels comes whole and is left as it is.
  void buildMips();

  // One texel of a level with both coordinates wrapped, in linear light
  // (straight alpha).
  vec4 fetch(const TextureLevel& level, std::int64_t x, std::int64_t y) const;
  // The same at a position already inside the level.
  vec4 texel(const TextureLevel& level, std::size_t x, std::size_t y) const;
  // Bilinear sample of one level.
  vec4 sampleLevel(const TextureLevel& level, float u, float v) const;
  // Trilinear sample: a fractional lod of at least 0.01 blends two levels;
  // a lod below 0 (or NaN) reads level 0, one past the last the last. A
  // texture without levels is opaque white.
  vec4 sample(float u, float v, float lod) const;
};

// Trilinear samples of several textures at one point, out[i] the same bits
// as textures[i]->sample(u, v, lods[i]). Textures whose level sizes and lod
// match the first one's share its level choice and texel positions, so a
// material's maps of one size cost one footprint instead of one each.
void sampleTogether(const Texture* const* textures, const float* lods, std::size_t count, float u,
                    float v, vec4* out);

// sRGB decoding of one channel in 0..1, unclamped.
float srgbToLinear(float x);
// sRGB encoding, clamped to 0..1: NaN and negative values give 0.
float linearToSrgb(float x);
// The 256 decoded values of the byte codes, made once per process.
const float* srgbToLinearTable();
// The 65536 half floats as floats (core::halfToFloat), made once per
// process.
const float* halfToFloatTable();

} // namespace tarn::q3d
