#pragma once
// What extension panels draw beyond the toolkit's controls: the replay of a
// canvas's draw list and the geometry of the easing-curve editor. Free
// functions over plain values, so they are tested without a script.
#include "gfx/canvas.h"
#include "gfx/image.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tarn::ui {
class Painter;
}

namespace tarn::app {

// A script's number narrowed for drawing: beyond float's range it saturates,
// where a plain cast would be undefined; NaN stays NaN.
inline float saturateToFloat(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  return static_cast<float>(v > kMax ? kMax : v < -kMax ? -kMax : v);
}

// The state a canvas's commands change and "sv"/"rs" save and restore.
struct DrawState {
  float alpha = 1;
  // The blend of every paint: a Porter-Duff mode, or a blender for the
  // separable modes the canvas offers beyond them.
  gfx::BlendMode blend = gfx::BlendMode::SrcOver;
  gfx::BlenderRef blender;
  std::vector<float> dashes;
  bool shadowOn = false;
  // Set by rotation and scaling: lines are anti-aliased only then, so a
  // line on whole pixels stays crisp.
  bool transformed = false;
  std::uint32_t shadowColor = 0;
  float shadowBlur = 0;
  float shadowX = 0, shadowY = 0;
};

// Runs "op", "bl", "ds" or "sh" on the state; false for any other command.
bool applyDrawStateCommand(DrawState& state, const nlohmann::json& command);

// The paint of a fill or stroke: colour or gradient, the state's alpha,
// blend and (for strokes) dashes. The drop shadow is not in the paint: the
// replay draws it from the state. `storedColours`: the canvas takes colours
// as stored 8-bit values (an interface surface). Throws the JSON reader's
// error for a gradient whose "stops" or "p" do not read.
gfx::Paint makeCanvasPaint(const DrawState& state, const nlohmann::json& colour, bool stroke,
                           float width, bool storedColours);

using PictureLoader = std::function<gfx::ImageRef(const std::string& source)>;

// Replays a draw list (an array of commands, each an array) inside `r`,
// clipped to it, with the origin at its top-left corner, on the painter's
// canvas (its texts kept in the painter's caches). The canvas's save count
// is the same afterwards, also when a command's typed read throws.
void replayCanvas(ui::Painter& painter, const nlohmann::json& commands, const gfx::Rect& r,
                  const PictureLoader& loadPicture);

// The curve editor's plot: the unit square is `s` pixels wide, (0, 0) at
// (x0, y0), values upwards.
struct CurvePlot {
  float x0 = 0, y0 = 0, s = 20;
  gfx::Point at(double u, double v) const {
    return {saturateToFloat(x0 + u * s), saturateToFloat(y0 - v * s)};
  }
};
CurvePlot curvePlot(const gfx::Rect& r, double yMin, double yMax);
// The two control points [x1, y1, x2, y2] of a curve node's "value".
std::array<double, 4> curveHandles(const nlohmann::json& props);
// The first quarter step within 9 plot pixels of `value`, else the value.
double snapCurveValue(double value, double s);

} // namespace tarn::app
