#pragma once
// The flat outline an extruded shape starts from: closed rings centred on
// the origin in scene units, x right, y up, made from a parametric shape or
// the filled areas of an SVG file, with optional rounded corners.
#include "q3d/plane.h"
#include "q3d/scene.h"

#include <string>

namespace tarn::q3d {

enum class ShapeType : std::int32_t {
  Ellipse = 0,
  Triangle = 1,
  Rectangle = 2,
  Arrow = 3,
  Star = 4,
  Polygon = 5,
  Svg = 6
};

// Possibly empty (an SVG file that gives no filled area, a size out of the
// plane's range).
PathsD shapeOutline(const ShapeParams& shape);

// The filled areas of the SVG file, fitted into w × h with their aspect
// kept, centred and flipped to y up. Empty when the file cannot be read,
// fills nothing or has coordinates beyond the plane's range.
PathsD svgOutline(const std::string& path, double w, double h);

} // namespace tarn::q3d
