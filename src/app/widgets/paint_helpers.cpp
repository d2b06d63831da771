/*
 * Sorts layers by what they contain, for label numbers, titles and picture or sound tests, and
 * paints small symbols from cached images. The layer tests look through to the source, a footage
 * item or a nested comp. The four symbol methods all go through draw, which looks for a ready
 * image in images_, renders one offscreen on a miss and then places it at whole pixels. The
 * fraction of the position is part of the key, so a symbol keeps its exact place between pixels.
 */
#include "app/widgets/paint_helpers.h"

#include "app/properties/property_ui.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "ui/painter.h"

#include <algorithm>
#include <cmath>

namespace tarn::app::timeline_detail {

std::uint32_t theme(int n) {
  return themeColour(n);
}

// Null for other kinds of layer and for a missing source item, so callers test the result.
const core::FootageData* layerFootage(const core::Project& project, const core::Layer& layer) {
  if (layer.kind != core::LayerKind::Footage) return nullptr;
  const core::Item* item = project.findItem(layer.source);
  return item ? item->footage() : nullptr;
}

int labelIndex(const core::Project& project, const core::Layer& layer) {
  using K = core::LayerKind;
  // Comes before the kind, so a comp that supplies sound alone gets 2, like audio footage.
  if (layer.streams == core::LayerStreams::Sound) return 2;
  switch (layer.kind) {
  case K::Footage: {
    const core::FootageData* f = layerFootage(project, layer);
    // Footage whose source is missing shares the number 1 with footage that has no video.
    if (!f) return 1;
    if (f->audioOnly) return 2;
    return f->video ? 0 : 1;
  }
  case K::Comp:
    return 3;
  case K::Solid:
    return layer.adjustment ? 5 : 4;
  case K::Null:
    return 6;
  case K::Rectangle:
  case K::Ellipse:
  case K::Shape:
  case K::Star:
    return 7;
  case K::Text:
    return 8;
  case K::Camera:
    return 9;
  case K::Light:
    return 10;
  case K::Model:
    return 11;
  case K::Primitive:
    return 12;
  case K::Particles:
    return 13;
  case K::Polyline3D:
    return 14;
  }
  return 1;
}

// A comp has a picture if its contents do, looked up to a depth limit; other kinds count as having
// one unless they are sound-only.
bool layerHasPicture(const core::Project& project, const core::Layer& layer) {
  if (project.isSoundOnly(layer)) return false;
  if (layer.kind == core::LayerKind::Comp)
    return project.compHasPicture(layer.source, core::kMaxCompDepth);
  return true;
}

// A layer set to picture alone is silent even if its source has audio. Beyond that, footage and
// comps are the two kinds that can sound.
bool layerHasSound(const core::Project& project, const core::Layer& layer) {
  if (layer.streams == core::LayerStreams::Picture) return false;
  if (const core::FootageData* f = layerFootage(project, layer); f && f->audio) return true;
  return layer.kind == core::LayerKind::Comp &&
         project.compHasAudio(layer.source, core::kMaxCompDepth);
}

// The order matters: an adjustment layer is named as such whatever its kind, and a sound-only
// layer comes before the footage and comp cases.
std::string contentsTitle(const core::Project& project, const core::Layer& layer) {
  if (layer.adjustment) return "Adjustment Layer";
  if (project.isSoundOnly(layer)) return "Audio";
  using K = core::LayerKind;
  switch (layer.kind) {
  case K::Footage:
    return layer.contentProperty("svg.originalColor") ? "SVG" : "Contents";
  case K::Comp:
  case K::Null:
    return "Contents";
  case K::Solid:
    return "Solid";
  case K::Rectangle:
    return "Rectangle";
  case K::Ellipse:
    return "Ellipse";
  case K::Text:
    return "Text";
  case K::Shape:
    return "Polyline";
  case K::Camera:
    return "Camera Options";
  case K::Light:
    return "Light Options";
  case K::Model:
    return "3D Model";
  case K::Primitive:
    return "3D Shape";
  case K::Particles:
    return "Particles";
  case K::Star:
    return "Star";
  case K::Polyline3D:
    return "Polyline 3D";
  }
  return "Contents";
}

void SymbolCache::icon(ui::Painter& painter, ui::Icon icon, const gfx::Rect& box,
                       std::uint32_t argb, float size) {
  draw(painter, static_cast<int>(icon), argb, 0, size, box);
}

// Drawn shapes use negative kinds so that they cannot share a cache key with an icon, whose kind
// is its enum value.
void SymbolCache::spiral(ui::Painter& painter, const gfx::Rect& box, std::uint32_t argb) {
  draw(painter, -1, argb, 0, 0, box);
}

void SymbolCache::diamond(ui::Painter& painter, float cx, float cy, float size, std::uint32_t fill,
                          std::uint32_t outline) {
  draw(painter, -2, fill, outline, size, {cx - size, cy - size, cx + size, cy + size});
}

// The box is one pixel larger on every side to leave room for the soft edge.
void SymbolCache::circle(ui::Painter& painter, float cx, float cy, float radius,
                         std::uint32_t argb) {
  draw(painter, -3, argb, 0, radius,
       {cx - radius - 1, cy - radius - 1, cx + radius + 1, cy + radius + 1});
}

void SymbolCache::draw(ui::Painter& painter, int kind, std::uint32_t first, std::uint32_t second,
                       float size, const gfx::Rect& box) {
  // Boxes at 10.25 and 37.25 both have the fraction 0.25 and share an image; one at 10.5 gets its
  // own.
  const float fx = box.left - std::floor(box.left), fy = box.top - std::floor(box.top);
  const Key key{kind, first, second, size, box.width(), box.height(), fx, fy};
  // An icon is drawn at its size about the box's centre, also when that is
  // larger than the box; two more points hold the anti-aliased edge.
  const float over =
      kind >= 0 ? std::ceil(std::max(0.0f, size - std::min(box.width(), box.height())) / 2) : 0;
  // An icon of 24 in a box of 16 sticks out by 4 on each side, so the margin is 6.
  const float mx = 2 + over, my = 2 + over;
  auto found = images_.find(key);
  if (found == images_.end()) {
    // The cache is emptied at 1024 entries, which bounds its memory; symbols still in use are
    // rendered again.
    if (images_.size() >= 1024) images_.clear();
    // Whole blocks of 16 pixels wide: the transparent columns past the
    // symbol change nothing below it, and each row then blends in whole
    // vectors with no pixels left over.
    const int w = (static_cast<int>(std::ceil(box.width()) + 2 * mx) + 1 + 15) / 16 * 16;
    const int h = static_cast<int>(std::ceil(box.height()) + 2 * my) + 1;
    gfx::ImageRef image;
    if (const gfx::SurfaceRef surface =
            gfx::Surface::make(w, h, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored)) {
      gfx::Canvas& canvas = surface->canvas();
      canvas.clear({0, 0, 0, 0});
      ui::Painter offscreen(canvas, painter.caches());
      // The symbol sits at margin plus fraction, which matches the whole-pixel position used when
      // the image is drawn.
      const gfx::Rect local = gfx::Rect::makeXYWH(mx + fx, my + fy, box.width(), box.height());
      const float cx = (local.left + local.right) / 2, cy = (local.top + local.bottom) / 2;
      if (kind == -1)
        offscreen.drawSpiral(local, first);
      else if (kind == -2)
        offscreen.drawDiamond(cx, cy, size, first, second);
      else if (kind == -3)
        offscreen.fillCircle(cx, cy, size, first);
      else
        ui::drawIcon(offscreen, static_cast<ui::Icon>(kind), local, first, size);
      canvas.flush();
      image = surface->snapshot();
      // Each paint lays down only the stretches of the symbol with ink.
      if (image) image->inkRuns();
    }
    // A failed surface is stored as an empty image, so it is not tried again on each paint until
    // the cache is emptied.
    found = images_.emplace(key, image).first;
  }
  // Subtracting the margin brings the symbol back to box.left and box.top: the floor plus the
  // fraction inside the image.
  if (found->second)
    painter.canvas().drawImage(found->second, std::floor(box.left) - mx, std::floor(box.top) - my);
}

} // namespace tarn::app::timeline_detail
