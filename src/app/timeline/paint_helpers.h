#pragma once
// Small shared pieces of the timeline's painters: palette entries by index,
// alpha replacement and the per-layer facts several painters read.
#include "core/model/project.h"

#include <cstdint>
#include <string>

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

} // namespace tarn::app::timeline_detail
