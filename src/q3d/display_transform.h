#pragma once
// From linear light to the values a picture stores: exposure, one of the
// tone curves of the render settings and the output encoding. Shared by the
// tile resolve and by the bloom when it encodes its source.
#include "q3d/scene.h"
#include "q3d/vec.h"

#include <cstdint>

namespace tarn::q3d {

// 1: fitted filmic curve clamped to 0..1; 2: x / (x + 1); other modes
// leave the value as it is.
float toneMap(float x, std::int32_t mode);
vec3 toneMap(const vec3& c, std::int32_t mode);

// 0: the sRGB curve (clamped to 0..1); 1: max(x, 0)^(1/2.4), not clamped
// above; other values stay linear.
float encodeChannel(float x, std::int32_t encoding);

// Exposure, tone curve and encoding of one straight (not premultiplied)
// colour.
vec3 displayTransform(const vec3& c, const RenderSettings& settings);

} // namespace tarn::q3d
