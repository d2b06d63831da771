#pragma once
// What a layer shows and where: its size, content origin, shape path, own
// colour and fades; point spaces, depth pairs, the work area and sound gain.
#include "core/model/path_geometry.h"
#include "core/model/project.h"
#include "core/model/text_style.h"

#include <utility>

namespace tarn::core {

// Values are read in `project` (none: keyed values), except by the forms
// without one, which read in the thread's current project.
// The text style at t with the text timer and font morph applied (30 fps), as
// the layer's size is measured.
TextStyle textStyleWithFeatures(const Project* project, const Layer& layer, Time t);
Vec2 layerSize(const Project& project, const Layer& layer, Time t);
// Offset of the content box's top-left corner from the layer origin.
Vec2 contentOrigin(const Project& project, const Layer& layer, Time t);
Path shapePathAt(const Project* project, const Layer& layer, Time t);
// A star layer's settings at a time, for starPath.
StarShape starShapeAt(const Layer& star, Time t);
StarShape starShapeAt(const Project* project, const Layer& star, Time t);
Vec2 defaultShapeSize(LayerKind kind, Vec2 compSize);
double textBlockHeight(const TextMetrics& metrics);
// 0 … 1; squared for sound.
double fadeFactor(const LayerFade& fade, Time in, Time out, Time t, bool squared);

// Depth half of a split point, or null.
const char* zPartnerMatch(std::string_view key);
// The other half of a split point in either direction, or null.
const char* pairedMatch(std::string_view key);
std::pair<Time, Time> workAreaRange(const CompData& comp);
// Linear gain from the keyed `audio.levels` (dB) and the squared sound fade.
double soundGainAt(const Layer& layer, Time t);

// The layer's own colour: text colour, fill or stroke colour, else white.
Color colorAt(const Layer& layer, Time t);

} // namespace tarn::core
