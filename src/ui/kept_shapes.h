#pragma once
// Shapes a panel repaints where they were (icons, rings, marks, waveform
// columns), kept as coverage by outline, stroke and exact device matrix.
namespace tarn::gfx {
class Canvas;
class Path;
struct Paint;
} // namespace tarn::gfx

namespace tarn::ui {

// Draws the path with the paint as Canvas::drawPath does, to the byte, and
// keeps its coverage for the next draw of the same outline, stroke and
// device matrix.
void drawKeptPath(gfx::Canvas& canvas, const gfx::Path& path, const gfx::Paint& paint);

} // namespace tarn::ui
