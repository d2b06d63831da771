#pragma once
// Where a sampling position falls between texels, shared by the texture and
// environment reads so both wrap and weigh alike.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tarn::q3d {

// A texel position's floor as an index, saturated at 2^30 so that coordinates
// far outside the picture cannot overflow the conversion, and the blend weight
// within the texel, from one floor; NaN gives 0 and 0, an infinite position
// the saturated index and weight 0.
struct TexelSplit {
  std::int64_t index;
  float fraction;
};

[[gnu::always_inline]] inline TexelSplit splitTexel(float f) {
  if (std::isnan(f)) return {0, 0.0f};
  const float whole = std::floor(f);
  const float limit = 1073741824.0f;
  return {static_cast<std::int64_t>(std::clamp(whole, -limit, limit)),
          std::isfinite(f) ? f - whole : 0.0f};
}

} // namespace tarn::q3d
