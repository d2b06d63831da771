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

private:
  // kind (icon id, or -1 for the spiral), colour, size, box size, sub-pixel place.
  using Key = std::tuple<int, std::uint32_t, float, float, float, float, float>;
  void draw(ui::Painter& painter, const Key& key, const gfx::Rect& box);
  std::map<Key, gfx::ImageRef> images_;
};

} // namespace tarn::app::timeline_detail
