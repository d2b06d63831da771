// Laying one 2D layer onto a canvas: opacity, blend mode, track matte and
// nested compositions drawn in place.
#include "render/frame/renderer.h"

#include "core/model/effect_def.h"
#include "effects/registry.h"
#include "gfx/blend_modes.h"
#include "render/frame/layer_sources.h"

#include <algorithm>
#include <cmath>

namespace tarn::render {

namespace {

constexpr int kMaxMatteDepth = 4;
constexpr int kMaxInlineDepth = 7;

bool hasKind(const core::SceneLayer& layer, core::SceneKind kind) {
  return layer.kind == int(kind);
}

gfx::Paint mattePaint(int matteMode) {
  gfx::Paint paint;
  const bool inverted = matteMode == 1 || matteMode == 3;
  paint.blendMode = inverted ? gfx::BlendMode::DstOut : gfx::BlendMode::DstIn;
  if (matteMode == 2 || matteMode == 3) paint.colorFilter = gfx::makeLumaFilter();
  return paint;
}

bool isLayerStyle(const std::string& match) {
  const core::EffectDef* def = core::findEffectDef(match);
  return def && def->kind == core::EffectKind::layerStyle;
}

// Where the layer's content can reach, in the units of the canvas it is laid
// on; null when that is not known. A layer buffer over only that area keeps
// saved layers from clearing and blending the whole frame: outside it the
// layer is transparent, which leaves every blend mode's destination as is.
bool contentBounds(const core::SceneLayer& layer, bool withEffects, gfx::Rect& out) {
  // Static text stays within its box and the reach the layout reports; the
  // glyphs of animated units may be placed through a perspective.
  const bool staticText = hasKind(layer, core::SceneKind::Text) && layer.text.unitStates.empty();
  const bool confined = hasKind(layer, core::SceneKind::Solid) || staticText ||
                        (hasKind(layer, core::SceneKind::Comp) && layer.nested);
  const auto& m = layer.matrix.m;
  // Copies are placed anywhere, and effects spread, beyond the layer's own box.
  if (!confined || withEffects || !layer.instances.empty() || m[6] != 0 || m[7] != 0 || m[8] != 1)
    return false;
  gfx::Rect box = gfx::Rect::makeXYWH(float(layer.origin.x), float(layer.origin.y),
                                      float(layer.size.x), float(layer.size.y));
  if (hasKind(layer, core::SceneKind::Comp))
    box = gfx::Rect::makeWH(float(layer.nested->width), float(layer.nested->height));
  if (staticText) box = box.outset(float(contentOverhang(layer) + 2));
  const gfx::Rect mapped = toMatrix(layer.matrix).mapRect(box);
  if (!std::isfinite(mapped.left) || !std::isfinite(mapped.top) || !std::isfinite(mapped.right) ||
      !std::isfinite(mapped.bottom))
    return false;
  out = {mapped.left - 1, mapped.top - 1, mapped.right + 1, mapped.bottom + 1};
  return true;
}

bool finiteNonNegative(double v) {
  return v >= 0 && v < 1e30;
}

} // namespace

bool onWholePixels(const gfx::Matrix3& m, const gfx::Rect& r) {
  if (!m.isScaleTranslate()) return false;
  const gfx::Rect d = m.mapRect(r);
  for (float e : {d.left, d.top, d.right, d.bottom})
    if (!(std::abs(e) < 1e9f) || std::floor(e) != e) return false;
  return true;
}

// A plain solid on whole pixels goes down in one pass with the layer's
// opacity and blend, without a layer of its own: drawn alone into a clear
// layer it would be its own colour, fully there or not at all, so compositing
// that layer gives what blending the colour straight gives. A clip cutting
// pixels partly would count twice through a layer, so then it keeps one.
bool Renderer::drawsStraight(const gfx::Canvas& canvas, const core::SceneLayer& layer) const {
  if (!hasKind(layer, core::SceneKind::Solid) || layer.matte || !layer.instances.empty() ||
      partialClips_ > 0)
    return false;
  const auto& m = layer.matrix.m;
  if (m[6] != 0 || m[7] != 0 || m[8] != 1) return false;
  const core::Color& c = layer.color;
  if (!finiteNonNegative(c.r) || !finiteNonNegative(c.g) || !finiteNonNegative(c.b) ||
      !finiteNonNegative(c.a))
    return false;
  const gfx::Rect box = gfx::Rect::makeXYWH(float(layer.origin.x), float(layer.origin.y),
                                            float(layer.size.x), float(layer.size.y));
  return onWholePixels(canvas.getTotalMatrix() * toMatrix(layer.matrix), box);
}

bool Renderer::oneImageLayer(const core::SceneLayer& layer) {
  if (hasKind(layer, core::SceneKind::Footage) || hasKind(layer, core::SceneKind::Comp))
    return true;
  return std::any_of(layer.effects.begin(), layer.effects.end(),
                     [&](const core::SceneEffect& e) { return registry_->get(e.match); });
}

void Renderer::drawLayer(gfx::Canvas& canvas, const core::SceneLayer& layer, const View& v,
                         int matteDepth) {
  // A layer drawn for another to read: what its picture holds beyond the
  // canvas's clip may still be read.
  struct Whole {
    int& count;
    bool on;
    Whole(int& c, bool o) : count(c), on(o) { count += on ? 1 : 0; }
    ~Whole() { count -= on ? 1 : 0; }
  } whole(wholePictures_, matteDepth > 0);
  // min(max()) rather than clamp: NaN becomes 0 instead of passing through.
  const float opacity = float(std::min(1.0, std::max(0.0, layer.opacity)));
  gfx::Paint outer;
  outer.color.a = std::isnan(layer.opacity) ? 0.0f : opacity;
  outer.blender = blendModeBlender(layer.blendMode);
  gfx::Rect bounds;
  const bool withEffects =
      std::any_of(layer.effects.begin(), layer.effects.end(),
                  [&](const core::SceneEffect& e) { return registry_->get(e.match) != nullptr; });
  const gfx::Rect* area = contentBounds(layer, withEffects, bounds) ? &bounds : nullptr;
  if (canDrawInline(layer)) {
    canvas.saveLayer(area, &outer);
    drawInline(canvas, layer, v);
    canvas.restore();
    return;
  }
  const bool matte = layer.matte != nullptr;
  const bool alone = oneImageLayer(layer);
  if (!alone && drawsStraight(canvas, layer)) return drawLayerPicture(canvas, layer, outer, v);
  if (matte || !alone) {
    // The matte cuts the layer inside the layer that carries its opacity and
    // blend, before it meets what lies below.
    canvas.saveLayer(area, &outer);
    drawLayerPicture(canvas, layer, gfx::Paint{}, v);
    if (matte && matteDepth < kMaxMatteDepth) {
      const gfx::Paint cut = mattePaint(layer.matteMode);
      canvas.saveLayer(area, &cut);
      drawLayer(canvas, *layer.matte, v, matteDepth + 1);
      canvas.restore();
    }
    canvas.restore();
    return;
  }
  drawLayerPicture(canvas, layer, outer, v);
}

bool Renderer::canDrawInline(const core::SceneLayer& layer) {
  if (!hasKind(layer, core::SceneKind::Comp) || !layer.nested) return false;
  if (nestDepth > kMaxInlineDepth || layer.matte || layer.adjustment || layer.threeD) return false;
  if (!layer.instances.empty()) return false;
  for (const auto& effect : layer.effects)
    if (registry_->get(effect.match) || isLayerStyle(effect.match)) return false;
  for (const auto& inner : layer.nested->layers)
    if (inner.adjustment || inner.threeD) return false;
  return true;
}

void Renderer::drawInline(gfx::Canvas& canvas, const core::SceneLayer& layer, const View& v) {
  const auto& m = layer.matrix.m;
  const auto& t = v.transform;
  View composed = v;
  composed.transform = {t.a * m[0] + t.c * m[3],       t.b * m[0] + t.d * m[3],
                        t.a * m[1] + t.c * m[4],       t.b * m[1] + t.d * m[4],
                        t.a * m[2] + t.c * m[5] + t.e, t.b * m[2] + t.d * m[5] + t.f};
  canvas.save();
  canvas.resetMatrix();
  canvas.concat(toMatrix(composed.transform));
  const core::SceneFrame& nested = *layer.nested;
  const gfx::Rect nestedRect = gfx::Rect::makeWH(float(nested.width), float(nested.height));
  canvas.clipRect(nestedRect, true);
  const int partial = onWholePixels(canvas.getTotalMatrix(), nestedRect) ? 0 : 1;
  partialClips_ += partial;
  ++nestDepth;
  for (const auto& inner : nested.layers) {
    if (hasKind(inner, core::SceneKind::Null)) continue;
    canvas.save();
    canvas.resetMatrix();
    canvas.concat(toMatrix(composed.transform));
    drawLayer(canvas, inner, composed, 0);
    canvas.restore();
  }
  --nestDepth;
  partialClips_ -= partial;
  canvas.restore();
}

double Renderer::layerPadding(const core::SceneLayer& layer) {
  double pad = 2;
  for (const auto& effect : layer.effects)
    if (effects::Effect* e = registry_->get(effect.match)) pad += e->padding(effect, 1.0);
  return pad;
}

FlatPicture Renderer::flatPicture(const core::SceneLayer& layer, double scale, bool withMatte) {
  core::SceneLayer copy = layer;
  copy.threeD = false;
  copy.matrix = core::Mat3{};
  copy.matte = nullptr;
  copy.blendMode = 0;
  copy.opacity = 1;
  const double w = layer.size.x, h = layer.size.y;
  double pad = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    double p = 0;
    for (const auto& effect : layer.effects)
      if (effects::Effect* e = registry_->get(effect.match)) p += e->padding(effect, scale);
    const int q = roundPadding(int(std::min(p, 1e9)));
    pad = q / scale;
    const double side = (std::max(w, h) + 2 * pad) * scale;
    if (side <= 4096) break;
    if (attempt < 3) scale *= 4000 / side;
  }
  auto fit = [](double v) { return int(std::min(4096.0, std::max(1.0, std::ceil(v)))); };
  const int pw = fit((2 * pad + w) * scale), ph = fit((2 * pad + h) * scale);
  gfx::SurfaceRef surface = gfx::Surface::make(pw, ph);
  if (!surface) return {};
  View flat;
  flat.width = pw;
  flat.height = ph;
  flat.transform = {
      scale, 0, 0, scale, scale * (pad - layer.origin.x), scale * (pad - layer.origin.y)};
  flat.interactive = true;
  flat.livePlay = view.livePlay;
  flat.useProxies = false;
  gfx::Canvas& canvas = surface->canvas();
  canvas.setMatrix(toMatrix(flat.transform));
  drawLayer(canvas, copy, flat, 0);
  if (withMatte && layer.matte) {
    const auto& f = layer.flatMatrix.m;
    const double det = f[0] * (f[4] * f[8] - f[5] * f[7]) - f[1] * (f[3] * f[8] - f[5] * f[6]) +
                       f[2] * (f[3] * f[7] - f[4] * f[6]);
    const core::Mat3 inverse = std::abs(det) < 1e-18 ? core::Mat3{} : layer.flatMatrix.inverse();
    const core::Mat3 placed =
        core::Mat3{{flat.transform.a, flat.transform.c, flat.transform.e, flat.transform.b,
                    flat.transform.d, flat.transform.f, 0, 0, 1}} *
        inverse;
    View matteView = flat;
    matteView.transform = {placed.m[0], placed.m[3], placed.m[1],
                           placed.m[4], placed.m[2], placed.m[5]};
    canvas.setMatrix(toMatrix(placed));
    const gfx::Paint cut = mattePaint(layer.matteMode);
    canvas.saveLayer(nullptr, &cut);
    drawLayer(canvas, *layer.matte, matteView, 1);
    canvas.restore();
  }
  return {surface->snapshot(), pad};
}

} // namespace tarn::render
