/*
 * Builds the paints, handles and outlines that the viewer's tools draw over the picture. Points go
 * through mapToWindow before drawing, so handle sizes and stroke widths are in window units and do
 * not grow with the layer's scale.
 */
#include "app/viewer/path_paint.h"

#include "gfx/canvas.h"
#include "ui/painter.h"
#include "ui/theme.h"

namespace tarn::app {

gfx::Paint strokePaint(std::uint32_t argb, float width) {
  gfx::Paint p;
  p.antiAlias = true;
  p.color = ui::toColor4f(argb);
  p.setStroke(width);
  return p;
}

gfx::Point mapToWindow(const core::Mat3& m, core::Vec2 p) {
  const core::Vec2 v = m.map(p);
  return {static_cast<float>(v.x), static_cast<float>(v.y)};
}

void drawVertexHandle(gfx::Canvas& canvas, gfx::Point p, bool filled, bool large) {
  const std::uint32_t accent = ui::theme().accent;
  const float h = large ? 4.5f : 3.5f;
  const gfx::Rect square{p.x - h, p.y - h, p.x + h, p.y + h};
  gfx::Paint fill;
  fill.antiAlias = true;
  fill.color = ui::toColor4f(filled ? accent : 0xffffffffu);
  canvas.drawRect(square, fill);
  canvas.drawRect(square, strokePaint(accent, 1.25f));
}

void drawTangentHandle(gfx::Canvas& canvas, gfx::Point vertex, gfx::Point end) {
  const std::uint32_t accent = ui::theme().accent;
  canvas.drawLine(vertex, end, strokePaint(accent, 1));
  gfx::Paint dot;
  dot.antiAlias = true;
  dot.color = ui::toColor4f(accent);
  gfx::Path circle;
  circle.addCircle(end, 3.5f);
  canvas.drawPath(circle, dot);
}

// Tangents are stored as offsets from their vertex, so each is added to it before mapping. An
// empty path returns early, because n - 1 on an unsigned zero would wrap to a huge count.
gfx::Path pathToSkPath(const core::Path& path, const core::Mat3& m) {
  gfx::Path out;
  const auto& v = path.vertices;
  if (v.empty()) return out;
  const auto at = [&](double x, double y) { return mapToWindow(m, {x, y}); };
  out.moveTo(at(v[0].x, v[0].y));
  const std::size_t n = v.size();
  // With 4 vertices an open path gets 3 curves; a closed one gets a fourth, whose end index (3 +
  // 1) % 4 is vertex 0.
  const std::size_t segments = path.closed ? n : n - 1;
  for (std::size_t i = 0; i < segments; ++i) {
    const core::PathVertex& a = v[i];
    const core::PathVertex& b = v[(i + 1) % n];
    out.cubicTo(at(a.x + a.outX, a.y + a.outY), at(b.x + b.inX, b.y + b.inY), at(b.x, b.y));
  }
  if (path.closed) out.close();
  return out;
}

} // namespace tarn::app
