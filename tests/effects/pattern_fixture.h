#pragma once
// Runs one built-in effect of the registry on a small test card.
#include "effect_fixture.h"
#include "effects/prelude.h"
#include "effects/registry.h"

#include <string>
#include <utility>
#include <vector>

namespace tarn::effects::pattern_test {

using namespace test;

// An evaluated effect on a layer of w × h units drawn 1:1 at (x, y) of the
// work texture, with the layer context filled.
inline core::SceneEffect onLayer(Params params, double x, double y, double w, double h) {
  core::SceneEffect e;
  e.params = std::move(params);
  e.boundsWidth = w;
  e.boundsHeight = h;
  e.layerMatrix = {1, 0, 0, 1, x, y};
  e.layerRect = {0, 0, w, h};
  e.layerCenter = {x + w / 2, y + h / 2};
  return e;
}

inline wgpu::Texture render(const std::string& id, core::SceneEffect e, const wgpu::Texture& source,
                            double scale = 1) {
  e.match = id;
  return runEffect(e, source, {}, scale);
}

inline wgpu::Texture solid(int w, int h, float4 c) {
  return picture(w, h, [c](int, int) { return c; });
}

// Linear value of a display-encoded grey level.
inline float linear(float display) {
  return k::srgbDecode1(display);
}

} // namespace tarn::effects::pattern_test
