#pragma once
// The parameter block of the "displace" kernel and the displacement fields of
// its pattern modes (Turbulence, Ripple, Glitch, Wave, Shatter, Smear,
// Wobble). Private to the Displace effect.
#include <cstdint>

namespace tarn::effects::displace {

struct Block {
  std::int32_t ox = 0, oy = 0, w = 1, h = 1;
  std::int32_t mode = 0, sub = 0, dir = 0, pin = 0, edge = 0, cs = 0, pad0 = 0, pad1 = 0;
  float amt = 0, size = 0, cx = 0, cy = 0, endX = 0, endY = 0, z = 0, octf = 0, sb = 11;
  float direction = 0, bend = 0, chroma = 0, blur = 0, falloff = 0, density = 0, blockVar = 0;
  float fineJitter = 0, jitterSize = 0, zDist = 0, softness = 0;
};
static_assert(sizeof(Block) == 128);

struct Vec {
  float x = 0, y = 0;
};

// The displacement, in frame pixels with y up, of the sample point (px, py)
// of a frame W1 × H1 (its size minus one, at least 1) for the pattern modes.
Vec patternDisplacement(const Block& u, float px, float py, float W1, float H1);

// The displacements of n sample points (px[i], py) of one row, lane for lane
// equal to patternDisplacement; false, with nothing written, for the modes
// that have no batched form.
bool patternDisplacementRow(const Block& u, const float* px, float py, int n, float W1, float H1,
                            Vec* out);

// The noise sums the fields are made of, for tests: fractional octaves of
// simplex noise (plain or ridged), and of the bubble field.
float fbmS(float x, float y, float z, float seed, float octaves, bool ridged);
Vec bubbleFbm(float x, float y, float z, float seed, float octaves, bool soft, bool swirl);

} // namespace tarn::effects::displace
