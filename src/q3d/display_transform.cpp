/*
 * Maps linear colour to stored values channel by channel: exposure first, then the tone curve,
 * then the encoding, each selected by an integer from the settings.
 */
#include "q3d/display_transform.h"

#include "q3d/texture.h"

#include <algorithm>
#include <cmath>

namespace tarn::q3d {

float toneMap(float x, std::int32_t mode) {
  if (mode == 1) {
    const float v = x * (2.51f * x + 0.03f) / (x * (2.43f * x + 0.59f) + 0.14f);
    return std::clamp(v, 0.0f, 1.0f);
  }
  // Maps 1 to 0.5 and 3 to 0.75, and stays below 1 for any finite non-negative input.
  if (mode == 2) return x / (x + 1.0f);
  return x;
}

vec3 toneMap(const vec3& c, std::int32_t mode) {
  return {toneMap(c.x, mode), toneMap(c.y, mode), toneMap(c.z, mode)};
}

float encodeChannel(float x, std::int32_t encoding) {
  if (encoding == 0) return linearToSrgb(x);
  // The clamp matters because a fractional power of a negative number is NaN.
  if (encoding == 1) return std::pow(std::max(x, 0.0f), 0.41666666f);
  return x;
}

vec3 displayTransform(const vec3& c, const RenderSettings& settings) {
  const vec3 t = toneMap(c * settings.exposure, settings.toneMap);
  return {encodeChannel(t.x, settings.encoding), encodeChannel(t.y, settings.encoding),
          encodeChannel(t.z, settings.encoding)};
}

} // namespace tarn::q3d
