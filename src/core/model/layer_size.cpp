/*
 * Measures layers and works out values derived from their properties at a given time: size,
 * origin, outline, colour, fades and sound gain. layerSize chooses the measure by layer kind, and
 * contentOrigin combines it with the path or text alignment to place the content. At program start
 * layerSize is handed to the evaluation module, so evaluating and measuring can call each other.
 * Properties that are missing or hold another type fall back to defaults instead of failing.
 */
#include "core/model/layer_size.h"

#include "core/base/property_keys.h"
#include "core/model/effect_def.h"
#include "core/model/evaluate.h"
#include "core/model/font_morph.h"
#include "core/model/layer_rules.h"
#include "core/model/path_geometry.h"

#include <algorithm>
#include <cmath>

namespace tarn::core {

namespace {

std::optional<Value> evaluated(const Project* pr, const Layer& layer, std::string_view key,
                               Time t) {
  const Property* p = layer.contentProperty(key);
  if (!p) return std::nullopt;
  return valueIn(pr, *p, t);
}

// The pointer from get_if looks into the local optional, so the point is copied out before that
// goes away. A value of another type gives the fallback, just like a missing property.
Vec2 pointOr(const Project* pr, const Layer& layer, std::string_view key, Time t, Vec2 fallback) {
  auto v = evaluated(pr, layer, key, t);
  const Vec2* p = v ? std::get_if<Vec2>(&*v) : nullptr;
  return p ? *p : fallback;
}

double nonNegative(const Project* pr, const Layer& layer, std::string_view key, Time t,
                   double fallback) {
  return std::max(contentNumberAt(pr, layer, key, t, fallback), 0.0);
}

Vec2 primitiveSize(const Project* pr, const Layer& layer, Time t) {
  const std::int64_t shape = contentIntegerAt(pr, layer, keys::geometryShape, t, 0);
  const double w = nonNegative(pr, layer, keys::geometryWidth, t, 400);
  const double h = nonNegative(pr, layer, keys::geometryHeight, t, 400);
  const double r = nonNegative(pr, layer, keys::geometryRadius, t, 200);
  const double tube = nonNegative(pr, layer, keys::geometryTubeRadius, t, 70);
  // With the fallback radius 200 and tube 70, shape 4 measures 2 × (200 + 70) = 540 each way.
  // Shape 5 is never lower than it is wide: radius 200 and height 300 give 400 × 400.
  switch (shape) {
  case 0:
  case 6:
    return {w, h};
  case 1:
    return {2 * r, 2 * r};
  case 4:
    return {2 * (r + tube), 2 * (r + tube)};
  case 5:
    return {2 * r, std::max(2 * r, h)};
  default:
    return {2 * r, h};
  }
}

} // namespace

TextStyle textStyleWithFeatures(const Project* project, const Layer& layer, Time t) {
  TextStyle style = textStyleAt(project, layer, t);
  // The features are applied on top of the finished base style. The callback makes them read their
  // properties with the same project and time as that style.
  applyTextFeatures(
      layer, t, 30, [project, t](const Property& p) { return valueIn(project, p, t); }, style);
  return style;
}

// Evaluation scales layer-space point modifiers by the layer's size, and
// measuring a layer evaluates its properties: this module hands evaluation its
// measure when the program starts rather than evaluation calling up into it.
// The library's link options keep this object in every program.
extern "C" const bool tarn_layer_measure_installed = (setLayerMeasure(&layerSize), true);

StarShape starShapeAt(const Layer& star, Time t) {
  return starShapeAt(currentProject(), star, t);
}

StarShape starShapeAt(const Project* project, const Layer& star, Time t) {
  // Accepts only doubles: a property holding an integer gives the fallback, as a missing one does.
  auto number = [&](const char* key, double fallback) {
    const Property* p = star.contentProperty(key);
    if (!p) return fallback;
    const Value v = valueIn(project, *p, t);
    const double* d = std::get_if<double>(&v);
    return d ? *d : fallback;
  };
  StarShape s;
  // Without a usable size property, s.size keeps the default of StarShape.
  if (const Property* p = star.contentProperty(keys::shapeSize)) {
    const Value v = valueIn(project, *p, t);
    if (const Vec2* size = std::get_if<Vec2>(&v)) s.size = *size;
  }
  s.points = number(keys::shapeStarPoints, 5);
  s.innerRadius = number(keys::shapeStarInnerRadius, 50);
  s.outerRound = number(keys::shapeStarOuterRound, 0);
  s.innerRound = number(keys::shapeStarInnerRound, 0);
  return s;
}

Vec2 layerSize(const Project& project, const Layer& layer, Time t) {
  switch (layer.kind) {
  case LayerKind::Footage:
  case LayerKind::Comp: {
    const Item* item = project.findItem(layer.source);
    // A source that is not in the project measures 0 × 0.
    return item ? itemSize(*item) : Vec2{0, 0};
  }
  case LayerKind::Solid:
    return pointOr(&project, layer, keys::solidSize, t, {0, 0});
  case LayerKind::Null:
    return {100, 100};
  case LayerKind::Text: {
    const TextMetrics m = measureText(textStyleWithFeatures(&project, layer, t));
    return {m.width, textBlockHeight(m)};
  }
  case LayerKind::Rectangle:
  case LayerKind::Ellipse:
  case LayerKind::Star:
    return pointOr(&project, layer, keys::shapeSize, t, {0, 0});
  case LayerKind::Shape:
  case LayerKind::Polyline3D:
    // The bounds give only the extent; where the path lies is lost here, and contentOrigin
    // supplies it.
    return boundsSize(pathBounds(shapePathAt(&project, layer, t)));
  case LayerKind::Model: {
    const double s = contentNumberAt(&project, layer, keys::modelSize, t, 600);
    // Zero or a negative size becomes 600 instead of collapsing the layer, unlike primitives and
    // particles, where negatives become 0.
    return s > 0 ? Vec2{s, s} : Vec2{600, 600};
  }
  case LayerKind::Primitive:
    return primitiveSize(&project, layer, t);
  case LayerKind::Particles:
    return {nonNegative(&project, layer, "particles.space.width", t, 1920),
            nonNegative(&project, layer, "particles.space.height", t, 1080)};
  default:
    return {0, 0};
  }
}

Vec2 contentOrigin(const Project& project, const Layer& layer, Time t) {
  // A path keeps its own coordinates, so its origin is the corner of its bounds and not minus half
  // the size. A path from (10, 20) to (110, 70) has size 100 × 50 and origin (10, 20).
  if (layer.kind == LayerKind::Shape || layer.kind == LayerKind::Polyline3D) {
    const Bounds b = pathBounds(shapePathAt(&project, layer, t));
    return b.empty ? Vec2{0, 0} : Vec2{b.minX, b.minY};
  }
  if (!kindHasBoxSize(layer.kind)) return {0, 0};
  const Vec2 size = layerSize(project, layer, t);
  Vec2 origin{-size.x / 2, -size.y / 2};
  // Alignment moves the block sideways about the layer origin. For a width of 300, align 0 starts
  // at x = 0, align 2 at −300, and other values keep the centred −150.
  if (layer.kind == LayerKind::Text) {
    const std::int64_t align = textStyleAt(&project, layer, t).align;
    if (align == 0)
      origin.x = 0;
    else if (align == 2)
      origin.x = -size.x;
  }
  return origin;
}

// Smoothing is applied here, so sizes and origins are measured on the smoothed outline. A missing
// smooth flag means off, and a missing path gives an empty one.
Path shapePathAt(const Project* project, const Layer& layer, Time t) {
  auto v = evaluated(project, layer, keys::shapePath, t);
  const Path* path = v ? std::get_if<Path>(&*v) : nullptr;
  if (!path) return {};
  auto smooth = evaluated(project, layer, keys::shapeSmooth, t);
  const bool* on = smooth ? std::get_if<bool>(&*smooth) : nullptr;
  return on && *on ? autoSmooth(*path) : *path;
}

// Rectangles keep the comp's proportions, others are square on the shorter side: 1920 × 1080 gives
// 640 × 360 or 360 × 360.
Vec2 defaultShapeSize(LayerKind kind, Vec2 compSize) {
  if (kind == LayerKind::Rectangle) return {compSize.x / 3, compSize.y / 3};
  const double s = std::min(compSize.x, compSize.y) / 3;
  return {s, s};
}

double textBlockHeight(const TextMetrics& m) {
  return m.ascent + m.descent + (m.lineCount - 1) * m.lineAdvance;
}

Color colorAt(const Layer& layer, Time t) {
  auto colourOf = [&](std::string_view key) -> std::optional<Color> {
    auto v = evaluated(currentProject(), layer, key, t);
    const Color* c = v ? std::get_if<Color>(&*v) : nullptr;
    return c ? std::optional<Color>(*c) : std::nullopt;
  };
  if (layer.kind == LayerKind::Text)
    if (auto c = colourOf(keys::textColor)) return *c;
  if (isShapeKind(layer.kind)) {
    auto fill = evaluated(currentProject(), layer, keys::shapeFill, t);
    const bool* f = fill ? std::get_if<bool>(&*fill) : nullptr;
    // A shape without a fill flag counts as filled. An unfilled one is represented by its stroke
    // colour, and white is the last resort.
    const bool filling = f ? *f : true;
    if (auto c = colourOf(filling ? keys::shapeFillColor : keys::shapeStrokeColor)) return *c;
  }
  return {1, 1, 1, 1};
}

namespace {

// The curve value c shifts the height of both handles by c / 3. At 1 they sit at 0 and 1/3, which
// starts the fade slowly; at −1 they sit at 2/3 and 1, which starts it fast; at 0 the fade is
// linear.
double fadeShape(double u, double c) {
  u = std::clamp(u, 0.0, 1.0);
  c = std::clamp(c, -1.0, 1.0);
  const double d = c / 3;
  if (d == 0) return u;
  return bezierEase({1.0 / 3.0, 1.0 / 3.0 - d}, {2.0 / 3.0, 2.0 / 3.0 - d}, u);
}

} // namespace

double fadeFactor(const LayerFade& fade, Time in, Time out, Time t, bool squared) {
  if (!(fade.fadeIn > 0) && !(fade.fadeOut > 0)) return 1;
  const double L = std::max(0.0, secondsBetween(in, out));
  const double a = std::clamp(fade.fadeIn, 0.0, L);
  // The fade in takes its length first and the fade out gets what is left, so they never overlap.
  // In a 3 second layer with two fades of 2 seconds, a is 2 and b is 1.
  const double b = std::clamp(fade.fadeOut, 0.0, L - a);
  const double x = secondsBetween(in, t);
  double f = 1;
  // Before the in point x is negative and fadeShape clamps it to 0, so a layer with a fade in
  // gives 0 there.
  if (a > 0 && x < a) f = fadeShape(x / a, fade.curveIn);
  if (b > 0 && x > L - b) f *= 1 - fadeShape((x - (L - b)) / b, fade.curveOut);
  // Halfway through a linear fade the factor is 0.5, or 0.25 when squared.
  if (squared) f *= f;
  return std::clamp(f, 0.0, 1.0);
}

const char* zPartnerMatch(std::string_view key) {
  if (key == keys::transformPosition) return keys::transformPositionZ;
  if (key == keys::transformPointOfInterest) return keys::transformPointOfInterestZ;
  return nullptr;
}

// Works both ways, from the position to its Z key and back. Other keys give null, so test the
// result before making a string of it.
const char* pairedMatch(std::string_view key) {
  if (key == keys::transformPositionZ) return keys::transformPosition;
  if (key == keys::transformPointOfInterestZ) return keys::transformPointOfInterest;
  return zPartnerMatch(key);
}

std::pair<Time, Time> workAreaRange(const CompData& comp) {
  // A duration of at least 1 keeps the range from being empty.
  const Time D = std::max<Time>(comp.duration, 1);
  const Time start = std::clamp<Time>(comp.workAreaStart, 0, D);
  Time end = comp.workAreaEnd;
  // An end of 0 or past the duration means the end of the comp. With duration 100, start 20 and
  // end 0 give 20 to 100, while start 80 and end 50 are out of order and give the whole 0 to 100.
  if (end <= 0 || end > D) end = D;
  if (start < end) return {start, end};
  return {0, D};
}

double soundGainAt(const Layer& layer, Time t) {
  double level = 0;
  if (const Property* p = layer.contentProperty("audio.levels")) {
    const Value v = p->keyframeValueAt(t);
    if (const double* d = std::get_if<double>(&v)) level = *d;
  }
  // The level is in decibels, and −96 or less is full silence. A missing level is 0 dB, a gain of
  // 1. A level of −20 gives 0.1, and halfway through a linear fade 0.25 × 0.1 = 0.025.
  if (level <= -96) return 0;
  return fadeFactor(layer.soundFade, layer.in, layer.out, t, true) * std::pow(10.0, level / 20);
}

} // namespace tarn::core
