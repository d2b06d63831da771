#pragma once
// Rectangle, ellipse, star and path-shape layers: geometry, trim, line
// styles, and the painter that fills and strokes them (gradient strokes as
// coloured ribbons masked by the exact stroke).
#include "core/scene/scene_types.h"
#include "gfx/canvas.h"

#include <cstdint>
#include <vector>

namespace tarn::render {

gfx::Path layerGeometryPath(const core::SceneLayer& layer);
gfx::Path trimPath(const gfx::Path& path, double start, double end, double offset);
void applyLineStyle(gfx::Paint& paint, const core::ScenePaint& style);
void applySoftEdge(gfx::Paint& paint, const core::ScenePaint& style);
// The filled outline of a rectangle, ellipse, text or shape layer.
gfx::Path layerOutline(const core::SceneLayer& layer);

// One measured span of a contour with a straight sRGB colour per point.
struct RibbonStrip {
  std::vector<gfx::Point> points;
  std::vector<gfx::Color4f> colours;
};
// Quads between samples and discs at every sample; `fringe` > 0 adds
// edges fading to alpha 0. `halfWidth` and `step` are the stroke's.
gfx::Vertices buildRibbon(const std::vector<RibbonStrip>& strips, float radius, int mode,
                          float fringe, float halfWidth, float step);
void addDisc(gfx::Vertices& out, gfx::Point centre, float radius, const gfx::Color4f& colour,
             float fringe);
// The outer ribbon: what buildRibbon covers in mode 1 without a fringe (the
// quads, discs at the ends, the wedges outside each turn and the wider discs
// at sharp turns), each pixel drawn about once however wide the radius.
gfx::Vertices buildOuterRibbon(const std::vector<RibbonStrip>& strips, float radius,
                               float halfWidth, float step);

// A rectangle, ellipse or path layer, trimmed, in layer units; `tint` only
// for a tinted Duplicate copy.
void drawShapeLayer(gfx::Canvas& canvas, const core::SceneLayer& layer, const gfx::Paint& paint,
                    const core::SceneInstance* tint);

struct ShapePainter {
  gfx::Canvas& canvas;
  const gfx::Paint& layerPaint; // alpha and blender of the whole shape
  const core::SceneInstance* tint = nullptr;

  void paint(const gfx::Path& path, const core::ScenePaint& style, const gfx::Path* untrimmed,
             double start, double span);

private:
  void gradientStroke(const gfx::Path& path, const core::ScenePaint& style,
                      const gfx::Path* untrimmed, double start, double span, float alpha,
                      bool opened, const gfx::Paint& strokePaint);
};

} // namespace tarn::render
