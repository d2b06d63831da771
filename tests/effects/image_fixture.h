#pragma once
// Runs an image effect made by the registry from its id on a small test
// card, and reads pixels back in display terms.
#include "effect_fixture.h"
#include "effects/prelude.h"
#include "effects/registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace tarn::effects::test {

inline int paddingOf(const core::SceneEffect& e, double scale) {
  Effect* effect = registry().get(e.match);
  return effect ? effect->padding(e, scale) : -1;
}

// An opaque linear texel of a display-encoded grey or colour.
inline float4 display(float r, float g, float b, float a = 1) {
  return {k::srgbDecode1(r) * a, k::srgbDecode1(g) * a, k::srgbDecode1(b) * a, a};
}
inline float4 grey(float v, float a = 1) {
  return display(v, v, v, a);
}
inline wgpu::Texture flat(int w, int h, float4 value) {
  return picture(w, h, [value](int, int) { return value; });
}

inline void expectNear(float4 got, float4 want, float tolerance, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, tolerance) << what;
  EXPECT_NEAR(got.y, want.y, tolerance) << what;
  EXPECT_NEAR(got.z, want.z, tolerance) << what;
  EXPECT_NEAR(got.w, want.w, tolerance) << what;
}

} // namespace tarn::effects::test
