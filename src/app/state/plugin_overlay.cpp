// The seam to the plug-in host's overlays: each call forwards to the
// installed host and reports nothing handled when there is none.
#include "app/state/plugin_overlay.h"

namespace tarn::ofx {

bool hasOverlay(const core::EffectInstance& instance) {
  if (!instance.effect.starts_with("ofx.")) return false;
  const OverlayHost* host = overlayHost().get();
  return host && host->hasOverlay && host->hasOverlay(instance);
}

bool overlayPen(const core::SceneEffect& effect, const OverlayView& view, int kind, double x,
                double y, std::vector<OverlayChange>& changes) {
  const OverlayHost* host = overlayHost().get();
  if (!host || !host->pen) return false;
  // The pen presses only while it is down or dragged.
  const double pressure = kind == 0 || kind == 1 ? 1.0 : 0.0;
  return host->pen(effect, view, kind, x, y, pressure, changes);
}

bool overlayKey(const core::SceneEffect& effect, const OverlayView& view, int kind, int symbol,
                const std::string& text, std::vector<OverlayChange>& changes) {
  const OverlayHost* host = overlayHost().get();
  return host && host->key && host->key(effect, view, kind, symbol, text, changes);
}

std::vector<std::uint8_t> drawOverlay(const core::SceneEffect& effect, const OverlayView& view) {
  const OverlayHost* host = overlayHost().get();
  if (!host || !host->draw) return {};
  std::vector<std::uint8_t> pixels = host->draw(effect, view);
  // A buffer of another size than the view's cannot be placed safely.
  const std::size_t want =
      view.width > 0 && view.height > 0
          ? static_cast<std::size_t>(view.width) * static_cast<std::size_t>(view.height) * 4
          : 0;
  if (pixels.size() != want) return {};
  return pixels;
}

} // namespace tarn::ofx
