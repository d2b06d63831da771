#pragma once
// The pieces of one boxes primitive, held by value (at most 8).
#include "effects/tracer_canvas.h"
#include "effects/tracer_draw_list.h"

namespace tarn::effects::tracer {

struct Canvas::BoxList {
  BoxPiece pieces[8];
  int count = 0;
  // Adds the piece with its coordinates sorted; empty pieces are dropped.
  void add(float x0, float y0, float x1, float y1) {
    if (x1 < x0) std::swap(x0, x1);
    if (y1 < y0) std::swap(y0, y1);
    if (!(x1 > x0) || !(y1 > y0) || count == 8) return;
    pieces[count++] = {x0, y0, x1, y1};
  }
};

} // namespace tarn::effects::tracer
