// The square where a speed curve is shown and dragged, shared by a layer's
// retime curve and the curve of a modifier.
#pragma once

#include "gfx/types.h"

namespace tarn::ui {
class Painter;
}

namespace tarn::app {

// Paints the box's card, its quarter grid, the straight diagonal, the cubic
// from the lower left corner to the upper right through the handles `p1` and
// `p2` (already in box coordinates) and the handles, the dragged one
// (`draggedPart` 1 or 2, else 0) drawn larger.
void paintCurveBox(ui::Painter& painter, const gfx::Rect& box, gfx::Point p1, gfx::Point p2,
                   int draggedPart);

} // namespace tarn::app
