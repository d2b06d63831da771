/*
 * Holds the single overlay hook the program shares, built on first use.
 */
#include "core/scene/plugin_overlay.h"

namespace tarn::ofx {

core::Hook<OverlayHost>& overlayHost() {
  static core::Hook<OverlayHost> hook;
  return hook;
}

} // namespace tarn::ofx
