#pragma once
// Small shared pieces of the timeline's painters: palette entries by index,
// alpha replacement and the per-layer facts several painters read.
#include "core/model/project.h"
#include "gfx/image.h"
#include "gfx/types.h"
#include "ui/icons.h"

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

namespace tarn::ui {
class Painter;
}

namespace tarn::app::timeline_detail {

// Entry n of the palette.
std::uint32_t theme(int n);
inline std::uint32_t withAlpha(std::uint32_t c, int a) {
  return (c & 0x00FFFFFFu) | (static_cast<std::uint32_t>(a & 0xFF) << 24);
}

// The layer's label colour slot, 0 … 14.
int labelIndex(const core::Project& project, const core::Layer& layer);
// Whether the row shows a picture and a sound for the layer.
bool layerHasPicture(const core::Project& project, const core::Layer& layer);
bool layerHasSound(const core::Project& project, const core::Layer& layer);
// The footage the layer plays, or null.
const core::FootageData* layerFootage(const core::Project& project, const core::Layer& layer);
// The title of a layer's contents group.
std::string contentsTitle(const core::Project& project, const core::Layer& layer);

// Icons and pick-whip spirals drawn once per look and place within a pixel,
// then copied: a timeline repeats the same few symbols on every row, and
// filling their outlines again is most of a row's cost.
class SymbolCache {
public:
  void icon(ui::Painter& painter, ui::Icon icon, const gfx::Rect& box, std::uint32_t argb,
            float size);
  void spiral(ui::Painter& painter, const gfx::Rect& box, std::uint32_t argb);
  // A keyframe diamond (outline 0: none) and a filled circle about a centre.
  void diamond(ui::Painter& painter, float cx, float cy, float size, std::uint32_t fill,
               std::uint32_t outline);
  void circle(ui::Painter& painter, float cx, float cy, float radius, std::uint32_t argb);

private:
  // kind (an icon id; -1 spiral, -2 diamond, -3 circle), two colours, size,
  // box size, the box's place within a pixel.
  using Key = std::tuple<int, std::uint32_t, std::uint32_t, float, float, float, float, float>;
  void draw(ui::Painter& painter, int kind, std::uint32_t first, std::uint32_t second, float size,
            const gfx::Rect& box);
  std::map<Key, gfx::ImageRef> images_;
};

} // namespace tarn::app::timeline_detail
