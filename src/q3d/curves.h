#pragma once
// Flattening of the curved segments of glyph outlines and SVG paths into the
// rings the extrusion works on.
#include "q3d/plane.h"

#include <cstdint>
#include <vector>

namespace tarn::q3d {

enum class GlyphSegment : std::uint8_t { Move = 1, Line = 2, Quadratic = 3, Cubic = 4 };

// One segment of a glyph outline in font units, y up: (x, y) is where it
// ends, (cx, cy) the first control point and (cx1, cy1) the second.
struct GlyphVertex {
  std::int32_t x = 0, y = 0;
  std::int32_t cx = 0, cy = 0;
  std::int32_t cx1 = 0, cy1 = 0;
  GlyphSegment type = GlyphSegment::Move;
};

// Points for a curve whose first control leg is (dx0, dy0) and last control
// leg (dx1, dy1): one per started 3 degrees of turn between the legs, plus
// two, within 3 … 48; 8 when a leg is too short to have a direction.
int curveSteps(double dx0, double dy0, double dx1, double dy1);

// Appends the glyph's rings to `out`, each font-unit point (x, y) placed at
// (x × scale + ox, y × scale + oy). Quadratic segments get curveSteps points,
// cubic ones two more; rings of fewer than 3 points are dropped.
void glyphRings(const std::vector<GlyphVertex>& vertices, double scale, double ox, double oy,
                PathsD& out);

} // namespace tarn::q3d
