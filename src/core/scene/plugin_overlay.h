#pragma once
// The records of plug-in overlays and the hook through which the plug-in
// host answers the viewer: the host fills `overlayHost` when it runs; until
// then every question answers "no overlay" and nothing is drawn.
#include "core/base/hook.h"
#include "core/base/time.h"
#include "core/base/value.h"
#include "core/model/layer.h"
#include "core/scene/scene_effect.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarn::ofx {

// The overlay's pixel grid: its size and the map from layer pixels into it
// (x' = a·x + c·y + e, y' = b·x + d·y + f, stored a, b, c, d, e, f).
struct OverlayView {
  int width = 0, height = 0;
  std::array<double, 6> layerToOverlay{1, 0, 0, 1, 0, 0};
};

// One parameter value a plug-in set itself, while handling an overlay event
// or any other action.
struct OverlayChange {
  core::ObjectId effect = 0; // the effect instance's object id
  std::string key;           // the parameter's property key
  core::Value value;
};

// Pen kinds: 0 down, 1 motion, 2 up, 3 passive motion. Key kinds: 0 down,
// 1 up, 2 repeat.
struct OverlayHost {
  std::function<bool(const core::EffectInstance&)> hasOverlay;
  std::function<bool(const core::SceneEffect&, const OverlayView&, int kind, double x, double y,
                     double pressure, std::vector<OverlayChange>&)>
      pen;
  std::function<bool(const core::SceneEffect&, const OverlayView&, int kind, int symbol,
                     const std::string& text, std::vector<OverlayChange>&)>
      key;
  // Premultiplied RGBA of width × height, or empty.
  std::function<std::vector<std::uint8_t>(const core::SceneEffect&, const OverlayView&)> draw;
};

core::Hook<OverlayHost>& overlayHost();

} // namespace tarn::ofx
