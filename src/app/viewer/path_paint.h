#pragma once
// Drawing pieces shared by the viewer's path, mask, rig and physics tools:
// an anti-aliased stroke, vertex squares, tangent handles and a bezier path
// mapped through a layer's projective map into the window.
#include "core/base/matrix.h"
#include "core/base/value.h"
#include "gfx/paint.h"
#include "gfx/path.h"

#include <cstdint>

namespace tarn::gfx {
class Canvas;
}

namespace tarn::app {

gfx::Paint strokePaint(std::uint32_t argb, float width);
// A square of 7 points (9 when large) outlined in the accent, filled with
// the accent or white.
void drawVertexHandle(gfx::Canvas& canvas, gfx::Point p, bool filled, bool large = false);
void drawTangentHandle(gfx::Canvas& canvas, gfx::Point vertex, gfx::Point end);
gfx::Path pathToSkPath(const core::Path& path, const core::Mat3& m);
gfx::Point mapToWindow(const core::Mat3& m, core::Vec2 p);

} // namespace tarn::app
