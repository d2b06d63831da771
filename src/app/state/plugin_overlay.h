#pragma once
// What the viewer asks of a plug-in effect that draws and edits its own
// controls on the picture, forwarded to the hook the plug-in host fills.
#include "core/scene/plugin_overlay.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarn::ofx {

bool hasOverlay(const core::EffectInstance& instance);
bool overlayPen(const core::SceneEffect& effect, const OverlayView& view, int kind, double x,
                double y, std::vector<OverlayChange>& changes);
bool overlayKey(const core::SceneEffect& effect, const OverlayView& view, int kind, int symbol,
                const std::string& text, std::vector<OverlayChange>& changes);
std::vector<std::uint8_t> drawOverlay(const core::SceneEffect& effect, const OverlayView& view);

} // namespace tarn::ofx
