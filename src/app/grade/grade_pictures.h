#pragma once
// The pictures of the colour corrector, made on the processor as
// premultiplied RGBA8: the Color Warper's disc and the two scopes of a
// layer's graded picture.
#include "gfx/image.h"

#include <cstdint>
#include <vector>

namespace tarn::app {

// The warper disc of n × n pixels: hues around, colourfulness outwards, in
// the given tone mapping (1 Classic, else ACES 2.0), its edge faded out.
std::vector<std::uint8_t> warperDiscPixels(int n, int toneMapping);

inline constexpr int kParadeWidth = 384, kParadeHeight = 256;
inline constexpr int kVectorscopeSide = 256;

struct ParadePicture {
  std::uint64_t counted = 0; // pixels with alpha of at least 128
  double normaliser = 1;
  // 3 × 256 × 128 counters: channel × 32768 + (255 − value) × 128 + column.
  std::vector<std::uint32_t> counts;
  std::vector<std::uint8_t> rgba; // kParadeWidth × kParadeHeight, premultiplied
};

struct VectorscopePicture {
  float peak = 1; // the largest bin count, at least 1
  // 256 × 256 bins of (red sum, green sum, blue sum, count), row × 256 + column.
  std::vector<float> bins;
  std::vector<std::uint8_t> rgba; // kVectorscopeSide², premultiplied
  std::vector<float> rowSums;     // working rows of the 3 × 3 spread
  std::vector<char> rowUsed;      // the bin rows holding counts
};

// From straight sRGB RGBA8 pixels, rows top down; pixels with alpha below
// 128 do not count. The forms that fill a picture reuse its buffers, so a
// caller that keeps the pictures allocates nothing after the first time.
void buildParade(const std::uint8_t* rgba, int width, int height, ParadePicture& out);
void buildVectorscope(const std::uint8_t* rgba, int width, int height, VectorscopePicture& out);
ParadePicture buildParade(const std::uint8_t* rgba, int width, int height);
VectorscopePicture buildVectorscope(const std::uint8_t* rgba, int width, int height);
// Both at once: the vectorscope on the calling thread, the parade on a
// worker of the pool when one is free in time.
void buildScopes(const std::uint8_t* rgba, int width, int height, ParadePicture& parade,
                 VectorscopePicture& vectorscope);

// Premultiplied RGBA8 bytes as an image whose values are drawn as stored.
gfx::ImageRef storedImage(const std::vector<std::uint8_t>& rgba, int width, int height);

} // namespace tarn::app
