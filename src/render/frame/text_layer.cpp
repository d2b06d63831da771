// Text layers: static text as one path per colour; animated text glyph by
// glyph, overlapping glyphs combined so alpha never exceeds the larger one.
#include "render/frame/text_layer.h"

#include "core/model/text_style.h"
#include "gfx/blend_modes.h"
#include "render/frame/layer_sources.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace tarn::render {

namespace {

// The translation sits in the last column (elements 3, 7 and 11), matching the row-major order
// toMatrix4 hands on.
core::Mat4 translate4(double x, double y, double z) {
  core::Mat4 m;
  m.m[3] = x;
  m.m[7] = y;
  m.m[11] = z;
  return m;
}

core::Mat4 scale4(double s) {
  core::Mat4 m;
  m.m[0] = m.m[5] = s;
  return m;
}

// Placements are multiplied out in double and narrowed to float only here, at the end of the
// chain.
gfx::Matrix4 toMatrix4(const core::Mat4& m) {
  std::array<float, 16> f{};
  for (std::size_t i = 0; i < 16; ++i)
    f[i] = float(m.m[i]);
  return gfx::Matrix4::makeRowMajor(f);
}

// A plane map as a 4 × 4 that leaves z alone.
core::Mat4 embed(const core::Mat3& h) {
  // Rows and columns 0, 1 and 3 of the result take those of the 3 × 3, so its bottom row still
  // feeds w and the perspective survives.
  const auto& v = h.m;
  core::Mat4 m;
  m.m = {v[0], v[1], 0, v[2], v[3], v[4], 0, v[5], 0, 0, 1, 0, v[6], v[7], 0, v[8]};
  return m;
}

// Expanded along the first row. A value near 0 means the map squashes the plane to a line, as when
// it is seen edge-on, and has no usable inverse.
double determinant(const core::Mat3& h) {
  const auto& f = h.m;
  return f[0] * (f[4] * f[8] - f[5] * f[7]) - f[1] * (f[3] * f[8] - f[5] * f[6]) +
         f[2] * (f[3] * f[7] - f[4] * f[6]);
}

gfx::Point centre(const gfx::Rect& r) {
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

bool animated(const core::SceneLayer& layer) {
  return !layer.text.unitStates.empty();
}

} // namespace

// A blank still gets a box, so it widens its word or line and has a centre to pivot on: at x = 10
// with advance 6, that is x = 13 on the baseline.
gfx::Rect glyphBounds(const Glyph& glyph) {
  if (glyph.outline.isEmpty()) return {glyph.x, glyph.y, glyph.x + glyph.advance, glyph.y};
  const gfx::Rect b = glyph.outline.bounds();
  return {b.left + glyph.x, b.top + glyph.y, b.right + glyph.x, b.bottom + glyph.y};
}

// The results point into shaped.glyphs and layer.text.unitStates, so both must outlive them.
std::vector<GlyphAnchor> glyphAnchors(const core::SceneLayer& layer,
                                      const FontLibrary::Shaped& shaped) {
  const core::SceneText& text = layer.text;
  std::vector<GlyphAnchor> out;
  if (!text.textUnits || text.unitStates.empty() ||
      text.unitStates.size() != text.textUnits->units.size())
    return out;
  const auto& units = text.textUnits->units;
  // Units must be sorted by offset: the search finds the first unit starting after the index and
  // steps back one. With offsets 0, 3 and 7, index 5 stops at 7 and gives unit 1; an index before
  // the first offset gives unit 0.
  auto unitOf = [&](std::uint64_t index) -> std::size_t {
    const auto it = std::upper_bound(units.begin(), units.end(), index,
                                     [](std::uint64_t i, const auto& u) { return i < u.offset; });
    return it == units.begin() ? 0 : std::size_t(it - units.begin() - 1);
  };
  const int grouping = text.pivotGroup;
  // A negative group means the glyph pivots on its own box, not on that of its word or line.
  auto groupOf = [&](std::size_t u) {
    return grouping == 1 ? units[u].word : grouping == 2 ? units[u].line : -1;
  };
  // Group boxes need a pass of their own: a centre taken before the last glyph has joined would
  // differ between letters of one word.
  std::map<int, gfx::Rect> groups;
  std::vector<std::size_t> unitIndex;
  for (const Glyph& g : shaped.glyphs) {
    const std::size_t u = unitOf(g.index);
    unitIndex.push_back(u);
    const int group = groupOf(u);
    if (group < 0) continue;
    const gfx::Rect box = glyphBounds(g);
    auto [it, fresh] = groups.emplace(group, box);
    if (!fresh)
      it->second = {std::min(it->second.left, box.left), std::min(it->second.top, box.top),
                    std::max(it->second.right, box.right), std::max(it->second.bottom, box.bottom)};
  }
  for (std::size_t i = 0; i < shaped.glyphs.size(); ++i) {
    const Glyph& g = shaped.glyphs[i];
    const int group = groupOf(unitIndex[i]);
    const gfx::Point c = centre(group >= 0 ? groups[group] : glyphBounds(g));
    out.push_back({&g, &text.unitStates[unitIndex[i]], c.x + layer.origin.x,
                   c.y + text.ascent + layer.origin.y});
  }
  return out;
}

// May return fewer entries than there are glyphs, so match them by the glyph pointer, not by
// position.
std::vector<GlyphPlacement> glyphPlacements(const core::SceneLayer& layer,
                                            const FontLibrary::Shaped& shaped) {
  std::vector<GlyphPlacement> out;
  const core::SceneText& text = layer.text;
  const bool camera = layer.threeD && text.camera;
  core::Mat3 layerPlane, inverseLayerPlane;
  bool planeOk = false;
  if (camera) {
    layerPlane = text.camera->planeHomography(layer.world);
    // A layer plane seen edge-on cannot be inverted; its turned units then take the simple
    // perspective below.
    planeOk = std::abs(determinant(layerPlane)) > 1e-18;
    if (planeOk) inverseLayerPlane = layerPlane.inverse();
  }
  for (const GlyphAnchor& a : glyphAnchors(layer, shaped)) {
    const core::qta::UnitState& u = *a.unit;
    const double gx = layer.origin.x + a.glyph->x;
    const double gy = text.ascent + layer.origin.y + a.glyph->y;
    core::Mat4 B = translate4(a.x + u.x, a.y + u.y, 0);
    const bool turned = u.rotX != 0 || u.rotY != 0 || u.z != 0;
    const core::Mat4 tilt =
        translate4(0, 0, u.z) * core::rotationX(-u.rotX) * core::rotationY(-u.rotY);
    if (camera && planeOk && turned) {
      // The unit's plane is projected through the camera, then the layer's own projection is
      // undone, because the placement must be in layer units. Applying the layer's map afterwards
      // cancels the inverse and leaves the unit's true projection.
      const core::Mat3 unitPlane = text.camera->planeHomography(layer.world * B * tilt);
      // Written as a negation so that a NaN determinant also skips the glyph.
      if (!(std::abs(determinant(unitPlane)) > 1e-18)) continue;
      B = embed(inverseLayerPlane * unitPlane);
    } else if (turned) {
      core::Mat4 P;
      P.m[14] = 1 / std::max(1.0, text.cameraZoom); // w = 1 + z / distance
      // The perspective sits between the tilt and the move to the anchor, so the unit recedes
      // towards its own pivot. At distance 1000, z = 250 gives w = 1.25 and the glyph shrinks to
      // 0.8.
      B = B * P * tilt;
    }
    // Read from right to left: the outline is moved relative to its anchor, then scaled, turned
    // and put in place, so size and rotation act about the pivot. A glyph at 10 with its anchor at
    // 16 starts at -6; size 2 makes that -12, and it lands at 4.
    const core::Mat4 M =
        B * core::rotationZ(u.rotZ) * scale4(u.size) * translate4(gx - a.x, gy - a.y, 0);
    out.push_back({a.glyph, a.unit, toMatrix4(M)});
  }
  return out;
}

gfx::ImageFilterRef blurFilter(float sigmaX, float sigmaY) {
  return gfx::makeBlurFilter(sigmaX, sigmaY);
}

// Draws nothing for text without unit states, as it then has no placements.
void drawRestPicture(gfx::Canvas& canvas, const core::SceneLayer& layer) {
  const double w = layer.size.x, h = layer.size.y;
  if (!(w > 0) || !(h > 0)) return;
  auto shaped = fontsOf(services::currentServices()).shaped(layer.text);
  if (!shaped) return;
  for (const GlyphPlacement& g : glyphPlacements(layer, *shaped)) {
    if (g.glyph->outline.isEmpty() || g.unit->size == 0) continue;
    gfx::Paint paint;
    paint.antiAlias = true;
    // The shader gets the glyph's resting offset and the reciprocal box size, while the matrix
    // below carries the animated placement.
    paint.shader = gfx::makeRuntimeShader(
        "restUv", {g.glyph->x, float(layer.text.ascent + g.glyph->y), float(1 / w), float(1 / h)});
    if (!paint.shader) return;
    canvas.save();
    canvas.concat(g.matrix.asMatrix3());
    canvas.drawPath(g.glyph->outline, paint);
    canvas.restore();
  }
}

void drawTextLayer(gfx::Canvas& canvas, const core::SceneLayer& layer, const gfx::Paint& paint) {
  const core::SceneText& text = layer.text;
  auto shaped = fontsOf(services::currentServices()).shaped(text);
  if (!shaped) return;
  if (animated(layer)) {
    beginOpacityLayer(canvas, paint);
    const gfx::BlenderRef maxAlpha = gfx::maxAlphaBlender();
    for (const GlyphPlacement& g : glyphPlacements(layer, *shaped)) {
      const core::qta::UnitState& u = *g.unit;
      const double alpha = u.color.a * u.opacity;
      if (!(alpha > 0) || g.glyph->outline.isEmpty() || u.size == 0) continue;
      gfx::Paint glyph;
      glyph.antiAlias = true;
      glyph.blender = maxAlpha;
      // Two overlapping glyphs of alpha 0.5 would add up to 0.75; the max-alpha blender scales
      // that back to 0.5.
      glyph.color = {float(u.color.r), float(u.color.g), float(u.color.b), float(alpha)};
      canvas.save();
      canvas.concat(g.matrix.asMatrix3());
      if (u.blur > 0.01) {
        const float sigma = float(u.blur * 0.5);
        // The bounds are in outline coordinates, as the glyph's matrix is already applied. The
        // margin leaves room for the blur to spread: blur 10 gives sigma 5 and 19.5 on each side.
        const gfx::Rect bounds = g.glyph->outline.bounds().outset(3.5f * sigma + 2);
        gfx::Paint blurred;
        blurred.imageFilter = blurFilter(sigma, sigma);
        blurred.blender = maxAlpha;
        canvas.saveLayer(&bounds, &blurred);
        // Inside the blur layer the glyph is drawn plainly; max-alpha belongs to the layer's own
        // paint, so it combines the blurred result with the earlier glyphs.
        gfx::Paint plain = glyph;
        plain.blender = nullptr;
        canvas.drawPath(g.glyph->outline, plain);
        canvas.restore();
      } else {
        canvas.drawPath(g.glyph->outline, glyph);
      }
      canvas.restore();
    }
    canvas.restore();
    return;
  }
  if (shaped->path.isEmpty()) return;
  canvas.save();
  canvas.translate(float(layer.origin.x), float(text.ascent + layer.origin.y));
  gfx::Paint base;
  base.antiAlias = true;
  base.color = {float(text.color.r), float(text.color.g), float(text.color.b), float(text.color.a)};
  // Below full alpha the text is faded as a whole; fading each colour's path separately would let
  // one show through another where they overlap.
  const bool opened = paint.color.a < 1;
  if (opened) {
    beginOpacityLayer(canvas, paint);
  } else {
    base.color.a *= paint.color.a;
    base.blender = paint.blender;
    base.blendMode = paint.blendMode;
  }
  const bool coloured = std::any_of(text.runs.begin(), text.runs.end(),
                                    [](const core::StyleRun& r) { return bool(r.style.color); });
  if (!coloured) {
    canvas.drawPath(shaped->path, base);
  } else {
    // One path per distinct colour, in order of first appearance.
    std::vector<std::pair<core::Color, gfx::Path>> groups;
    for (const Glyph& g : shaped->glyphs) {
      if (g.outline.isEmpty()) continue;
      const core::CharStyle style = core::charStyleAt(text.runs, std::size_t(g.index));
      const core::Color c = style.color ? *style.color : text.color;
      // Colours are matched exactly. Glyphs sharing a path are filled together, so a translucent
      // colour does not build up where they overlap.
      auto it = std::find_if(groups.begin(), groups.end(),
                             [&](const auto& group) { return group.first == c; });
      if (it == groups.end()) it = groups.insert(groups.end(), {c, gfx::Path{}});
      it->second.addPath(g.outline, gfx::Matrix3::makeTranslate(g.x, g.y));
    }
    for (const auto& [c, path] : groups) {
      gfx::Paint p = base;
      // An opened layer already carries the paint's alpha; applying it here too would turn 0.5
      // into 0.25.
      p.color = {float(c.r), float(c.g), float(c.b), float(c.a) * (opened ? 1 : paint.color.a)};
      canvas.drawPath(path, p);
    }
  }
  if (opened) canvas.restore();
  canvas.restore();
}

} // namespace tarn::render
