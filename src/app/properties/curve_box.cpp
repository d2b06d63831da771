/*
 * Paints the shared speed-curve square back to front: card, grid, diagonal, curve, handle lines
 * and finally the dots, so that a handle stays visible over everything else.
 */
#include "app/properties/curve_box.h"

#include "app/properties/property_ui.h"
#include "app/properties/row_style.h"
#include "ui/painter.h"

namespace tarn::app {

using namespace row_style;

void paintCurveBox(ui::Painter& painter, const gfx::Rect& box, gfx::Point p1, gfx::Point p2,
                   int draggedPart) {
  // The card reaches 8 points past the box, so a dragged dot of radius 6 sitting on an edge still
  // lies on it.
  painter.fillRoundRect({box.left - 8, box.top - 8, box.right + 8, box.bottom + 8}, 8,
                        themeColour(cBox));
  // At j = 0 and j = 4 the lines fall on the box's edges, so this loop also draws its frame.
  for (int j = 0; j <= 4; ++j) {
    const float gx = box.left + box.width() * 0.25f * j;
    const float gy = box.top + box.height() * 0.25f * j;
    painter.drawLine(gx, box.top, gx, box.bottom, themeColour(cOutline), 1);
    painter.drawLine(box.left, gy, box.right, gy, themeColour(cOutline), 1);
  }
  painter.drawLine(box.left, box.bottom, box.right, box.top, withAlpha(themeColour(cDim), 0x60), 1);
  // The cubic from the lower left corner to the upper right, in short lines.
  gfx::Point last{box.left, box.bottom};
  // Starts at 1 because `last` already holds the lower left corner. At k = 32, r is 0 and the
  // curve ends exactly in the upper right corner.
  for (int k = 1; k <= 32; ++k) {
    const float s = k / 32.0f, r = 1 - s;
    const gfx::Point q{
        r * r * r * box.left + 3 * r * r * s * p1.x + 3 * r * s * s * p2.x + s * s * s * box.right,
        r * r * r * box.bottom + 3 * r * r * s * p1.y + 3 * r * s * s * p2.y + s * s * s * box.top};
    painter.drawLine(last.x, last.y, q.x, q.y, themeColour(cText), 2);
    last = q;
  }
  painter.drawLine(box.left, box.bottom, p1.x, p1.y, themeColour(cAccent), 1.5f);
  painter.drawLine(box.right, box.top, p2.x, p2.y, themeColour(cAccent), 1.5f);
  painter.fillCircle(p1.x, p1.y, draggedPart == 1 ? 6 : 4.5f, themeColour(cAccent));
  painter.fillCircle(p2.x, p2.y, draggedPart == 2 ? 6 : 4.5f, themeColour(cAccent));
}

} // namespace tarn::app
