#pragma once
// Shapes a panel repaints where they were (icons, rings, marks, waveform
// columns), kept as coverage by outline, stroke and exact device matrix in
// the canvas's shape cache (gfx::Canvas::shapeCache): whoever owns the
// canvas owns what is kept. A canvas without one draws them directly.
#include <cstdint>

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
// The same for an outline that never changes, named by `name` (not 0; an
// icon's geometry): it is found by its name rather than by hashing and
// comparing its points at every draw.
void drawKeptPath(gfx::Canvas& canvas, const gfx::Path& path, const gfx::Paint& paint,
                  std::uint64_t name);

// Clips the canvas by the path as Canvas::clipPath does, to the byte, and
// keeps the clip it makes for the next clip by the same outline under the
// same device matrix within the same bounds (a clip without coverage of its
// own before it): the rounded clips and the inverse clips of bars and
// chips come back at their places paint after paint. The cache's
// `clipBytes` limit bounds what is kept (0: no clip).
void clipKeptPath(gfx::Canvas& canvas, const gfx::Path& path, bool antiAlias);

} // namespace tarn::ui
