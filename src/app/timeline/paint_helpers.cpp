/*
 * Answers what the timeline's painters ask about a layer, such as label slot, picture, sound and
 * contents title, and draws repeated symbols from a cache of images. The layer queries keep no
 * state and read the project anew on each call. SymbolCache turns a request for an icon or spiral
 * into a key, paints the symbol offscreen the first time that key is seen, and copies the stored
 * image from then on.
 */
#include "app/timeline/paint_helpers.h"

#include "app/properties/property_ui.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "ui/painter.h"

#include <cmath>

namespace tarn::app::timeline_detail {

std::uint32_t theme(int n) {
  return themeColour(n);
}

// Null has two causes, a layer of another kind or a source that yields no footage, so callers must
// test the result.
const core::FootageData* layerFootage(const core::Project& project, const core::Layer& layer) {
  if (layer.kind != core::LayerKind::Footage) return nullptr;
  const core::Item* item = project.findItem(layer.source);
  return item ? item->footage() : nullptr;
}

int labelIndex(const core::Project& project, const core::Layer& layer) {
  using K = core::LayerKind;
  // Tested before the kind: a layer that plays only the sound of its source gets the sound slot
  // even if the footage has video.
  if (layer.streams == core::LayerStreams::Sound) return 2;
  switch (layer.kind) {
  case K::Footage: {
    const core::FootageData* f = layerFootage(project, layer);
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

// The depth limit is handed on because comps can contain comps.
bool layerHasPicture(const core::Project& project, const core::Layer& layer) {
  if (project.isSoundOnly(layer)) return false;
  if (layer.kind == core::LayerKind::Comp)
    return project.compHasPicture(layer.source, core::kMaxCompDepth);
  return true;
}

bool layerHasSound(const core::Project& project, const core::Layer& layer) {
  if (layer.streams == core::LayerStreams::Picture) return false;
  if (const core::FootageData* f = layerFootage(project, layer); f && f->audio) return true;
  return layer.kind == core::LayerKind::Comp &&
         project.compHasAudio(layer.source, core::kMaxCompDepth);
}

// The order of tests matters: an adjustment layer is named as such before its kind is looked at,
// and a sound-only layer reads "Audio" whatever its source.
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
  // Only the fractional position enters the key, so boxes at 10.25 and 300.25 share one image.
  // Floor keeps the fraction positive left of zero too: -0.25 gives 0.75.
  draw(painter,
       {static_cast<int>(icon), argb, size, box.width(), box.height(),
        box.left - std::floor(box.left), box.top - std::floor(box.top)},
       box);
}

void SymbolCache::spiral(ui::Painter& painter, const gfx::Rect& box, std::uint32_t argb) {
  draw(painter,
       {-1, argb, 0.0f, box.width(), box.height(), box.left - std::floor(box.left),
        box.top - std::floor(box.top)},
       box);
}

void SymbolCache::draw(ui::Painter& painter, const Key& key, const gfx::Rect& box) {
  // A margin of a box's size on each side holds a symbol larger than its box.
  const float mx = std::ceil(box.width()), my = std::ceil(box.height());
  auto found = images_.find(key);
  if (found == images_.end()) {
    // The cache is emptied as a whole at 512 entries, which bounds its memory when sizes or
    // colours keep changing.
    if (images_.size() >= 512) images_.clear();
    // Three box sizes, for the box and its two margins, plus 2 pixels for the fractional offset: a
    // 14 by 22 box gets a 44 by 68 image.
    const int w = static_cast<int>(3 * mx) + 2, h = static_cast<int>(3 * my) + 2;
    gfx::ImageRef image;
    if (const gfx::SurfaceRef surface =
            gfx::Surface::make(w, h, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored)) {
      gfx::Canvas& canvas = surface->canvas();
      canvas.clear({0, 0, 0, 0});
      ui::Painter offscreen(canvas);
      const gfx::Rect local = gfx::Rect::makeXYWH(mx + std::get<5>(key), my + std::get<6>(key),
                                                  box.width(), box.height());
      if (std::get<0>(key) < 0)
        offscreen.drawSpiral(local, std::get<1>(key));
      else
        ui::drawIcon(offscreen, static_cast<ui::Icon>(std::get<0>(key)), local, std::get<1>(key),
                     std::get<2>(key));
      canvas.flush();
      image = surface->snapshot();
    }
    // A null image is stored as well, so a surface that could not be made is not tried again on
    // each paint; the symbol stays undrawn until the cache is emptied.
    found = images_.emplace(key, image).first;
  }
  // Whole-pixel placing undoes the margin. For a box at 10.25 and 14 wide the image goes to -4,
  // and the symbol inside it at 14.25 lands on 10.25 again.
  if (found->second)
    painter.canvas().drawImage(found->second, std::floor(box.left) - mx, std::floor(box.top) - my);
}

} // namespace tarn::app::timeline_detail
