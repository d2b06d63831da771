/*
 * Works out what a layer shows at a given time: its footage, the matching moment in the source,
 * its size and its top left corner. Content values are read through their keyframes at t, while
 * retime settings use only the static values. Most functions just read the project and answer
 * missing data with null, 0, -1 or a default; remapLayerRefs is the one that writes, to the layer
 * it is given. sourceTime builds on isRetimable and retimeSettings, and contentOrigin on
 * layerSize.
 */
#include "core/edit_support.h"

#include "core/effect_def.h"
#include "core/scene_hooks.h"

#include <algorithm>
#include <cmath>

namespace tarn::core::editsupport {

namespace {

double toSec(Time t) { return static_cast<double>(t) / static_cast<double>(kTicksPerSecond); }

// Ignores keys. Null means the property is missing or holds another type.
template <typename T>
const T* staticOf(const Property* p) {
  return p ? std::get_if<T>(&p->value) : nullptr;
}

// The result points into `hold`, so it is valid only while the caller keeps that variable alive
// and unchanged.
template <typename T>
const T* valueOf(const Layer& l, std::string_view key, Time t, Value& hold) {
  const Property* p = l.contentProperty(key);
  if (!p) return nullptr;
  hold = p->keyframeValueAt(t);
  return std::get_if<T>(&hold);
}

double numberOr(const Layer& l, std::string_view key, Time t, double def) {
  Value v;
  const double* d = valueOf<double>(l, key, t, v);
  return d ? *d : def;
}

Vec2 pointOr(const Layer& l, std::string_view key, Time t, Vec2 def) {
  Value v;
  const Vec2* d = valueOf<Vec2>(l, key, t, v);
  return d ? *d : def;
}

// `empty` tells a path without vertices from one whose bounds really lie at 0.
struct Bounds {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty = true;
};

Bounds pathBounds(const Layer& l, Time t) {
  Bounds b;
  Value v;
  const Path* path = valueOf<Path>(l, "shape.path", t, v);
  if (!path) return b;
  for (const PathVertex& pv : path->vertices) {
    // The first vertex sets all four sides. Otherwise the zeros of the start value would stretch
    // the box to the origin: a lone vertex at 50, 80 must give a box of no size there.
    if (b.empty) {
      b = {pv.x, pv.y, pv.x, pv.y, false};
      continue;
    }
    b.x0 = std::min(b.x0, pv.x);
    b.y0 = std::min(b.y0, pv.y);
    b.x1 = std::max(b.x1, pv.x);
    b.y1 = std::max(b.y1, pv.y);
  }
  return b;
}

// The kinds whose content is centred on the layer's origin, as contentOrigin uses it.
bool kindHasBoxSize(LayerKind k) {
  return k != LayerKind::Footage && k != LayerKind::Comp && k != LayerKind::Shape && k != LayerKind::Polyline3D &&
         !isCameraOrLight(k);
}

} // namespace

const FootageData* footageOf(const Project& p, const Layer& l) {
  if (l.kind != LayerKind::Footage) return nullptr;
  const Item* i = p.findItem(l.source);
  return i ? i->footage() : nullptr;
}

bool hasTimedFootage(const Project& p, const Layer& l) {
  const FootageData* f = footageOf(p, l);
  return f && (f->video || f->audioOnly);
}

// Video can always be retimed, audio only once the layer has a retime effect, and stills never.
bool isRetimable(const Project& p, const Layer& l) {
  const FootageData* f = footageOf(p, l);
  if (!f) return false;
  if (f->video) return true;
  return f->audioOnly && l.retimeEffect() != nullptr;
}

// A parameter that is missing or of another type leaves the default in place. The result has a
// speed of at least 1 and a freeze frame of at least 0, which the callers rely on.
RetimeSettings retimeSettings(const Layer& l) {
  RetimeSettings s;
  s.curveIn = l.retimeCurve[0];
  s.curveOut = l.retimeCurve[1];
  if (const double* v = staticOf<double>(l.retimeParam("time.speed"))) s.speed = *v;
  if (!(s.speed >= 1)) s.speed = 1; // also a NaN
  if (const std::int64_t* v = staticOf<std::int64_t>(l.retimeParam("time.curve"))) s.curve = *v == 1;
  if (const bool* v = staticOf<bool>(l.retimeParam("time.reverse"))) s.reverse = *v;
  if (const bool* v = staticOf<bool>(l.retimeParam("time.freeze"))) s.freeze = *v;
  if (const double* v = staticOf<double>(l.retimeParam("time.freezeFrame"))) s.freezeFrame = *v;
  // Negated like the speed test, so a NaN becomes 0 too.
  if (!(s.freezeFrame >= 0)) s.freezeFrame = 0;
  return s;
}

// In ticks; -1 means the source has no length of its own or cannot be found.
Time sourceDuration(const Project& p, const Layer& l) {
  if (l.kind == LayerKind::Comp) {
    const CompData* c = p.findComp(l.source);
    return c ? c->duration : -1;
  }
  const FootageData* f = footageOf(p, l);
  if (f && (f->video || f->audioOnly)) return f->duration;
  return -1;
}

// 0 means there is no usable rate, so test for it before dividing.
double sourceFrameRate(const Project& p, const Layer& l) {
  if (!isRetimable(p, l)) return 0;
  const FootageData* f = footageOf(p, l);
  if (!f || !f->video || f->rate.den == 0) return 0;
  return static_cast<double>(f->rate.num) / f->rate.den;
}

// Returns seconds. Without retiming this is the time since the layer's start. Otherwise the span
// from in to out is mapped onto sourceIn to sourceOut: with a source of 2 s to 6 s on a layer
// lasting 2 s, 0.5 s after the in point gives 2 + 4 * 0.25 = 3 s.
double sourceTime(const Project& p, const Layer& l, Time t) {
  if (!isRetimable(p, l)) return toSec(t - l.start);
  const RetimeSettings s = retimeSettings(l);
  const FootageData* f = footageOf(p, l);
  if (s.freeze && f && f->video) {
    const double rate = f->rate.den != 0 ? static_cast<double>(f->rate.num) / f->rate.den : 0.0;
    // The same moment for every t: frame 50 at 25 frames per second gives 2 s.
    return rate > 0 ? s.freezeFrame / rate : 0.0;
  }
  double a = toSec(l.sourceIn), b = toSec(l.sourceOut);
  // Swapped ends make the source run backwards. The small shift starts it just before sourceOut
  // instead of on it.
  if (s.reverse) std::tie(a, b) = std::pair{b - 0.00001, a - 0.00001};
  const double d = toSec(l.out - l.in);
  double fraction = 0;
  // A layer of no length keeps fraction 0, which avoids dividing by zero.
  if (d > 0) {
    const double u = std::clamp(toSec(t - l.in) / d, 0.0, 1.0);
    fraction = s.curve ? std::clamp(bezierEase(s.curveIn, s.curveOut, u), 0.0, 1.0) : u;
  }
  return a + (b - a) * fraction;
}

// Speed is a percentage: 4 s of source at 200 lasts 2 s. It must not be 0, which holds for
// settings made by retimeSettings.
Time retimedLength(const Layer& l, const RetimeSettings& s) {
  return secondsToTime(toSec(l.sourceOut - l.sourceIn) / (s.speed / 100.0));
}

Vec2 layerSize(const Project& p, const Layer& l, Time t) {
  switch (l.kind) {
  case LayerKind::Footage:
  case LayerKind::Comp: {
    const Item* i = p.findItem(l.source);
    return i ? itemSize(*i) : Vec2{0, 0};
  }
  case LayerKind::Solid:
    return pointOr(l, "solid.size", t, {0, 0});
  case LayerKind::Null:
    return {100, 100};
  case LayerKind::Rectangle:
  case LayerKind::Ellipse:
  case LayerKind::Star:
    return pointOr(l, "shape.size", t, {0, 0});
  case LayerKind::Shape:
  case LayerKind::Polyline3D: {
    const Bounds b = pathBounds(l, t);
    return b.empty ? Vec2{0, 0} : Vec2{b.x1 - b.x0, b.y1 - b.y0};
  }
  case LayerKind::Model: {
    const double s = numberOr(l, "model.size", t, 600);
    // A size of zero or less falls back to 600, as does a NaN.
    return s > 0 ? Vec2{s, s} : Vec2{600, 600};
  }
  case LayerKind::Primitive: {
    Value v;
    const std::int64_t* shapeIndex = valueOf<std::int64_t>(l, "geometry.shape", t, v);
    const std::int64_t shape = shapeIndex ? *shapeIndex : 0;
    // Negative dimensions count as 0.
    auto nonNeg = [&](std::string_view key, double def) { return std::max(0.0, numberOr(l, key, t, def)); };
    const double w = nonNeg("geometry.width", 400), h = nonNeg("geometry.height", 400);
    const double r = nonNeg("geometry.radius", 200), tr = nonNeg("geometry.tubeRadius", 70);
    if (shape == 0 || shape == 6) return {w, h};
    if (shape == 1) return {2 * r, 2 * r};
    // The tube adds to the radius on both sides: 200 and 70 give 540.
    if (shape == 4) return {2 * (r + tr), 2 * (r + tr)};
    // The height is never less than the diameter: radius 200 with height 300 gives 400 by 400.
    if (shape == 5) return {2 * r, std::max(2 * r, h)};
    return {2 * r, h};
  }
  case LayerKind::Particles:
    return {std::max(0.0, numberOr(l, "particles.space.width", t, 1920)),
            std::max(0.0, numberOr(l, "particles.space.height", t, 1080))};
  default:
    return {0, 0}; // cameras, lights; text needs the font measurer
  }
}

// Path kinds use the smallest vertex coordinates, so the origin follows the drawing. Centred kinds
// use minus half the size: 400 by 200 gives -200, -100. Footage, compositions, cameras and lights
// start at 0, 0.
Vec2 contentOrigin(const Project& p, const Layer& l, Time t) {
  if (l.kind == LayerKind::Shape || l.kind == LayerKind::Polyline3D) {
    const Bounds b = pathBounds(l, t);
    return b.empty ? Vec2{0, 0} : Vec2{b.x0, b.y0};
  }
  if (!kindHasBoxSize(l.kind)) return {0, 0};
  const Vec2 s = layerSize(p, l, t);
  return {-s.x / 2, -s.y / 2};
}

bool isShapeKind(LayerKind k) {
  return k == LayerKind::Rectangle || k == LayerKind::Ellipse || k == LayerKind::Shape || k == LayerKind::Star;
}

bool isPhysicsForceEffect(std::string_view e) { return e == "tarn.physicsAttractor" || e == "tarn.physicsExplosion"; }

std::int64_t rendererEngineAt(const CompData& comp, Time t) {
  const Property* p = comp.rendererProperty("renderer.engine");
  if (!p) return 0;
  const Value v = p->keyframeValueAt(t);
  const std::int64_t* i = std::get_if<std::int64_t>(&v);
  // Stored numbers outside 0 to 2 are pulled to the nearer end, and a value that is not an integer
  // counts as 0.
  return i ? std::clamp<std::int64_t>(*i, 0, 2) : 0;
}

// `f` is not called for a parent, matte or link of 0, so it need not handle that case for them.
void remapLayerRefs(Layer& l, const std::function<ObjectId(ObjectId)>& f) {
  if (l.parent != 0) l.parent = f(l.parent);
  if (l.matte != 0) l.matte = f(l.matte);
  if (l.link != 0) l.link = f(l.link);
  for (auto* list : {&l.transform, &l.contents, &l.material})
    for (Property& p : *list) remapPropertyLayerRefs(p, f);
  for (EffectInstance& e : l.effects)
    for (Property& p : e.params) remapPropertyLayerRefs(p, f);
}

} // namespace tarn::core::editsupport
