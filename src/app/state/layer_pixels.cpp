// One layer of the active composition drawn alone and read back, for the
// colour corrector's scopes.
#include "app/state/edit_targeting.h"
#include "app/state/layer_isolation.h"
#include "core/scene/scene_frame.h"
#include "gpu/context.h"
#include "render/frame/renderer.h"

#include <algorithm>
#include <cmath>

namespace tarn::app {

// The outputs are meant to be used only on true; width and height are not touched until the pixels
// have been read back.
bool EditTargeting::renderLayerPixels(core::ObjectId layer, int maxWidth,
                                      std::vector<std::uint8_t>& pixels, int& width, int& height) {
  const core::CompData* comp = time_.activeCompData();
  if (!gpu() || !comp || comp->width < 1 || comp->height < 1 || maxWidth < 1) return false;
  // The scopes show what the viewer shows, before/after view included.
  core::SceneFrame scene =
      core::sceneFrame(doc_.project, nav_.activeComp(), time_.currentTime(), view_.showingBefore());
  if (!isolateLayer(scene, layer)) return false;

  // Only ever shrinks: 1920 x 1080 with a maxWidth of 480 gives 0.25 and 480 x 270, while a
  // narrower composition keeps its size.
  const double scale = std::min(1.0, static_cast<double>(maxWidth) / comp->width);
  const int w = std::max(1, static_cast<int>(std::lround(comp->width * scale)));
  // A flat composition could round to no rows at all, so one is kept: 4000 x 1 at 0.1 gives 1.
  const int h = std::max(1, static_cast<int>(std::lround(comp->height * scale)));
  render::View view;
  view.width = w;
  view.height = h;
  view.transform = core::Affine2D{scale, 0, 0, scale, 0, 0};
  view.scale = scale;
  view.background = false;
  view.interactive = true;
  view.useProxies = prefs_.useProxies();
  const render::FrameResult drawn = engines_.layerPixelsRenderer(*gpu()).render(scene, view);
  if (!drawn.image || drawn.image->width() != w || drawn.image->height() != h) return false;

  gpu::cpu::Texture texture = gpu()->makeTexture(w, h, "layer pixels");
  if (!texture.valid()) return false;
  // Copied row by row as floats into a texture that the context can then read back as 8-bit RGBA.
  for (int y = 0; y < h; ++y)
    drawn.image->pixels().loadRow(y, 0, w, texture.row<float>(y));
  if (!gpu()->readRgba8(gpu()->makeImage(texture), pixels, false)) return false;
  width = w;
  height = h;
  // Four bytes a pixel, multiplied as size_t to stay clear of int overflow; 480 x 270 needs
  // 518400.
  return pixels.size() >= static_cast<std::size_t>(w) * h * 4;
}

} // namespace tarn::app
