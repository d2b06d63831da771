#pragma once
// Strokes as fills: the outline of a stroked path, so a stroke looks the same
// under any matrix, perspective included, and can be measured or united.
#include "gfx/path.h"

namespace tarn::gfx {

enum class StrokeCap : std::uint8_t { Butt, Round, Square };
enum class StrokeJoin : std::uint8_t { Miter, Round, Bevel };

struct StrokeStyle {
  // 0 is a hairline: one device pixel wide whatever the matrix.
  float width = 0;
  StrokeCap cap = StrokeCap::Butt;
  StrokeJoin join = StrokeJoin::Miter;
  // A miter longer than this many half-widths falls back to a bevel.
  float miterLimit = 4;
};

// The area a stroke covers, as closed contours to fill with the winding rule:
// one outline round each open contour and one along each side of a closed
// one, all wound clockwise, covering what each segment's rectangle, each
// join and each cap would cover together. resScale is the device scale the result is drawn at
// (finer curves and arcs when enlarged). A non-finite or negative width gives
// an empty path.
Path strokeToPath(const Path& src, const StrokeStyle& style, float resScale = 1);

} // namespace tarn::gfx
