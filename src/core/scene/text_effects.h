#pragma once
// Effects that change a text layer's units rather than its pixels, and the
// scramble that replaces characters of the text before it is laid out.
#include "core/model/project.h"
#include "core/model/text_style.h"
#include "core/scene/scene_types.h"

#include <cstdint>
#include <string>

namespace tarn::core {

struct LayerBuild;

// Deterministic noise in [−1, 1) from a seed base, an index and a channel.
double unitNoise(std::uint64_t a, std::uint64_t b, std::uint64_t c);
// The parameter at t: a number, a menu index; 0 for anything else.
double effectNumber(const EffectInstance& effect, Time t, std::string_view key);

struct PathPoint {
  double x = 0, y = 0;
  double degrees = 0;
};
// The point at a percentage of the path's length and its direction.
PathPoint pathPointAt(const Path& path, double percent);

// Replaces hidden characters; the text keeps its length in bytes.
void scrambleText(const Layer& layer, Time t, std::string& text);
// The same for the layer of a build, read through its evaluation context.
void scrambleText(const LayerBuild& b, std::string& text);

// The unit effects of a text layer over its unit states; makes the units and
// their states first when the text animator did not.
void applyTextEffects(const Project& project, const CompData& comp, const Layer& layer, Time t,
                      const SceneCamera& camera, const TextMetrics& metrics, const TextStyle& style,
                      SceneLayer& sl);

} // namespace tarn::core
