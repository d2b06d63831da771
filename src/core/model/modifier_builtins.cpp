/*
 * Computes what each built-in modifier does to a property's value. builtInModifierEvaluators pairs
 * type names with functions that take the modifier, its property, the value so far and the time,
 * and return the new value. They read settings at time.t through number, integer and amount, and
 * additive results go through offset. Evaluators that follow another layer find it by id, work in
 * composition space and convert back to the parent space of the modified layer. When a layer or
 * effect they depend on is missing, they return the incoming value unchanged, and they keep no
 * state of their own between calls.
 */
#include "core/model/modifier_eval.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/base/numeric.h"
#include "core/base/property_keys.h"
#include "core/model/layer.h"
#include "core/model/modifier_math.h"
#include "core/model/modifier_table.h"
#include "core/model/project.h"
#include "core/model/tracker_data.h"

// How each built-in type combines its settings, decided once:
// - shake, bounce, motion, oneFrame, linear, animCurves, audioReactivity and
//   proximity ("Add") ADD an offset to the incoming value, so the property's
//   own keys stay the base the modifier plays around;
// - proximity "Push Away" moves a point away from the target along the line
//   between the two layers;
// - track adds the tracked point's motion since the track's reference frame
//   (rotation: its angle; scale: multiplies by its relative size);
// - polyline REPLACES a position by the point at its progress along the path
//   and adds the path's direction there to a rotation.
// Other layers are placed through the installed placer, so parents count;
// without one (or in a circle of layers that follow each other) a layer's own
// keyed transform is used.

namespace tarn::core {
namespace {



double number(const Modifier& m, std::string_view name, const ModifierTime& time, double fallback) {
  return modifierSettingNumber(m, name, time.t, fallback);
}

// Accepts whichever type the setting was stored as: 2.6 reads as 3 and true as 1, while other
// types give the fallback. Saturating keeps huge or NaN numbers from an undefined conversion.
std::int64_t integer(const Modifier& m, std::string_view name, const ModifierTime& time, std::int64_t fallback) {
  const Property* p = m.setting(name);
  if (!p) return fallback;
  const Value v = p->keyframeValueAt(time.t);
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return saturateToInt64(std::round(*d));
  if (const auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  return fallback;
}

// A setting in the property's units: a point on point properties, a number
// (used for both axes) otherwise.
Vec2 amount(const Modifier& m, std::string_view name, const ModifierTime& time) {
  const Property* p = m.setting(name);
  if (!p) return {0, 0};
  const Value v = p->keyframeValueAt(time.t);
  if (const auto* q = std::get_if<Vec2>(&v)) return *q;
  if (const auto* d = std::get_if<double>(&v)) return {*d, *d};
  return {0, 0};
}

// A number takes only delta.x, so callers with a single amount put it there. Values that are
// neither a number nor a point pass through untouched.
Value offset(Value value, Vec2 delta) {
  if (auto* d = std::get_if<double>(&value)) *d += delta.x;
  else if (auto* p = std::get_if<Vec2>(&value)) {
    p->x += delta.x;
    p->y += delta.y;
  }
  return value;
}

Vec2 scaled(Vec2 v, double s) { return {v.x * s, v.y * s}; }

double frameOf(const ModifierTime& time) { return time.seconds * time.fps; }

// Start of the block of `hold` frames the time falls in, in seconds.
double heldSeconds(const ModifierTime& time, double hold) {
  // Written as a negated comparison so that a NaN frame rate also leaves here, before it is
  // divided by.
  if (!(time.fps > 0)) return time.seconds;
  const double h = std::max(1.0, std::round(hold));
  // The small tolerance keeps a time that lies on a frame boundary from rounding down into the
  // frame before. At 30 fps with a hold of 2, frame 5 gives floor(5 / 2) * 2 = 4, so 4 / 30 s.
  const double frame = std::floor(time.seconds * time.fps + 1e-6);
  return std::floor(frame / h) * h / time.fps;
}

// Ids of zero or less mean that no layer was chosen. A result that is not null also proves
// time.project is set, which placementMatrix and placedOrigin need.
const Layer* findLayer(const ModifierTime& time, ObjectId id) {
  if (!time.project || id <= 0) return nullptr;
  return time.project->findLayer(time.comp, id);
}

Vec2 pointValue(const Value& v, Vec2 fallback) {
  if (const auto* p = std::get_if<Vec2>(&v)) return *p;
  return fallback;
}

double numberValue(const Value& v, double fallback) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return double(*i);
  return fallback;
}

Vec2 transformPoint(const Layer& layer, std::string_view key, Time t, Vec2 fallback) {
  const Property* p = layer.transformProperty(key);
  return p ? pointValue(p->keyframeValueAt(t), fallback) : fallback;
}

// Layer space to composition space from the layer's own keyed transform.
Vec2 layerToComp(const Layer& layer, Time t, Vec2 p) {
  // Parents, depth, expressions and modifiers are left out here. Reading plain keys is what lets
  // this fallback end when layers follow each other.
  const Vec2 position = transformPoint(layer, keys::transformPosition, t, {0, 0});
  const Vec2 anchor = transformPoint(layer, keys::transformAnchorPoint, t, {0, 0});
  const Vec2 scale = transformPoint(layer, keys::transformScale, t, {100, 100});
  const Property* r = layer.transformProperty(keys::transformRotation);
  const double angle = (r ? numberValue(r->keyframeValueAt(t), 0) : 0) * std::numbers::pi / 180;
  const double x = (p.x - anchor.x) * scale.x / 100, y = (p.y - anchor.y) * scale.y / 100;
  return {position.x + std::cos(angle) * x - std::sin(angle) * y, position.y + std::sin(angle) * x + std::cos(angle) * y};
}

// ---- shake ----
Value shake(const Modifier& m, const Property&, Value value, const ModifierTime& time) {
  const double a = number(m, "shake.amplitude", time, 50);
  const double f = number(m, "shake.frequency", time, 2);
  double s = time.seconds;
  // Freezing the time for a block of frames freezes the noise as well, so the shake jumps from
  // block to block instead of gliding.
  if (number(m, "shake.consecutive", time, 0) != 0) s = heldSeconds(time, number(m, "shake.holdFrames", time, 2));
  // Frequency sets how fast the noise is walked through, not how far it reaches. The y axis uses
  // an altered seed; with the same one both axes would move in step along a diagonal.
  const double x = s * f;
  // Spatial points carry their frame size in pointScale (amplitude is a
  // fraction of it); everything else has a scale of 1.
  const Vec2 delta{a * std::abs(time.pointScale.x) * valueNoise(time.seed, x),
                   a * std::abs(time.pointScale.y) * valueNoise(time.seed ^ 0x5851f42d4c957f2dULL, x)};
  return offset(std::move(value), delta);
}

// ---- bounce ----
Value bounce(const Modifier& m, const Property& property, Value value, const ModifierTime& time) {
  const std::vector<Keyframe>& keys = property.keys;
  if (keys.size() < 2) return value;
  // Finds the last key at or before t; a key exactly at t counts as passed. The search needs the
  // keys sorted by time.
  auto it = std::upper_bound(keys.begin(), keys.end(), time.t, [](Time t, const Keyframe& k) { return t < k.t; });
  if (it == keys.begin()) return value;
  const Keyframe& key = *(it - 1);
  // Nothing arrives at the first key, so there is no speed to bounce with.
  if (&key == &keys.front()) return value;
  const double e = toSeconds(time.t) - toSeconds(key.t);
  const double omega = 2 * std::numbers::pi * number(m, "bounce.frequency", time, 2);
  // At the key itself e is 0 and the value is returned as it is, which matches the zero offset the
  // wave starts from.
  if (!(e > 0) || !(omega > 0)) return value;
  const auto velocity = property.velocityAt(key.t); // arriving at the key
  if (!velocity) return value;
  const double amp = number(m, "bounce.amplitude", time, 100) / 100;
  const double decay = std::exp(-number(m, "bounce.damping", time, 4) * e);
  // The oscillation starts with the arrival speed (at 100 %) and dies away;
  // the floor style rebounds against the direction of arrival instead.
  double wave = std::sin(omega * e) / omega;
  // With a positive amplitude the negated absolute value stays on the side the property came from,
  // so it never overshoots the key.
  if (integer(m, "bounce.style", time, 0) == 1) wave = -std::abs(wave);
  // Dividing the sine by omega above gives the wave a starting slope of 1, so times the velocity
  // it sets off at arrival speed. With frequency 2, damping 4 and an arrival of 100 per second,
  // 0.125 s later the offset is 100 * 0.0796 * 0.607, about 4.8.
  const double k = amp * wave * decay;
  if (const auto* d = std::get_if<double>(&*velocity)) return offset(std::move(value), {*d * k, *d * k});
  if (const auto* p = std::get_if<Vec2>(&*velocity)) return offset(std::move(value), {p->x * k, p->y * k});
  return value;
}

// ---- motion ----
Value motion(const Modifier& m, const Property&, Value value, const ModifierTime& time) {
  MotionCurve c;
  // Clamped while still 64 bits wide, so that narrowing cannot wrap an outlying setting round to a
  // valid curve number.
  c.curve = std::int32_t(std::clamp<std::int64_t>(integer(m, "motion.curve", time, 0), -1, 6));
  c.start = number(m, "motion.start", time, 0);
  c.end = number(m, "motion.endFrame", time, 100);
  c.duration = number(m, "motion.duration", time, 60);
  c.damping = number(m, "motion.damping", time, 6);
  c.frequency = number(m, "motion.frequency", time, 10);
  c.quickEaseIn = number(m, "motion.quickEaseIn", time, 1) != 0;
  // The curve is given the time in frames, fractions included, not in seconds.
  const double y = motionCurve(c, frameOf(time));
  const Vec2 start = amount(m, "motion.startValue", time), scale = amount(m, "motion.scaleValue", time);
  // The curve's output scales between two offsets: with start 10 and scale 50, an output of 0.5
  // adds 35.
  return offset(std::move(value), {start.x + scale.x * y, start.y + scale.y * y});
}

// ---- oneFrame ----
Value oneFrame(const Modifier& m, const Property&, Value value, const ModifierTime& time) {
  // At least one frame, so that counting from the end has a frame to land on even with a zero
  // duration.
  const std::int64_t count = std::max<std::int64_t>(saturateToInt64(std::round(time.duration * time.fps)), 1);
  const std::int64_t current = saturateToInt64(std::floor(frameOf(time) + 1e-6));
  for (std::int64_t n : oneFrameIndices(m)) {
    const double frame = number(m, oneFrameKey(n, "frame"), time, 1);
    const bool fromEnd = integer(m, oneFrameKey(n, "from"), time, 0) == 1;
    // The loop goes on after a match, so several entries on the same frame add up.
    if (oneFrameIndex(saturateToInt64(std::round(frame)), fromEnd, count) != current) continue;
    value = offset(std::move(value), amount(m, oneFrameKey(n, "value"), time));
  }
  return value;
}

// ---- linear ----
Value linear(const Modifier& m, const Property&, Value value, const ModifierTime& time) {
  // The rate is per second: 20 adds 30 after 1.5 s.
  return offset(std::move(value), scaled(amount(m, "linear.rate", time), time.seconds));
}

// ---- animCurves ----
Value animCurves(const Modifier& m, const Property&, Value value, const ModifierTime& time) {
  // Progress through the duration, held at its ends; without a duration the curve stays at its
  // beginning.
  double x = time.duration > 0 ? std::clamp(time.seconds / time.duration, 0.0, 1.0) : 0.0;
  // Mirroring plays the curve forwards and then back: 0.25 becomes 0.5, 0.5 becomes 1 and 0.75
  // becomes 0.5 again.
  if (number(m, "animCurves.mirror", time, 0) != 0) x = 1 - std::abs(2 * x - 1);
  const Vec2 h1 = amount(m, "animCurves.handle1", time), h2 = amount(m, "animCurves.handle2", time);
  const double y = bezierEase({h1.x, h1.y}, {h2.x, h2.y}, x);
  const Vec2 start = amount(m, "animCurves.start", time), scale = amount(m, "animCurves.scale", time);
  return offset(std::move(value), {start.x + scale.x * y, start.y + scale.y * y});
}

// ---- audioReactivity ----
Value audioReactivity(const Modifier& m, const Property&, Value value, const ModifierTime& time) {
  const ObjectId source = integer(m, "audio.layer", time, 0);
  if (!time.project || source <= 0 || !(time.fps > 0)) return value;
  const std::int32_t band = std::int32_t(std::clamp<std::int64_t>(integer(m, "audio.band", time, 0), 0, 3));
  double s = time.seconds;
  if (number(m, "audio.consecutive", time, 0) != 0) s = heldSeconds(time, number(m, "audio.holdFrames", time, 2));
  // Only the shift caused by holding is applied to time.t, so seconds and t need not count from
  // the same start.
  const Time at = time.t + secondsToTime(s - time.seconds);
  // Release: the level falls with a time constant of up to half a second;
  // smoothing: the mean over up to a quarter second before each frame.
  const double tau = std::clamp(number(m, "audio.release", time, 30), 0.0, 100.0) / 100 * time.fps / 2;
  // Five time constants back a level has decayed below 1 %, so older frames are not read. Release
  // 30 at 30 fps gives tau = 4.5 frames and a reach of 23; the cap of 120 bounds the number of
  // level queries.
  const int reach = tau > 0 ? std::clamp(saturateToInt32(std::ceil(5 * tau)), 0, 120) : 0;
  // Keyed or scripted settings may be NaN: the conversions saturate.
  const int window = std::clamp(
      saturateToInt32(std::round(std::clamp(number(m, "audio.smoothing", time, 0), 0.0, 100.0) / 100 * time.fps / 4)),
      0, 60);
  const Time frameTicks = secondsToTime(1 / time.fps);
  // raw[k] is the level k frames before the sampled time. The oldest frame within reach still
  // averages over `window` frames before it, hence the sum of both plus one.
  std::vector<double> raw(std::size_t(reach + window + 1), 0.0);
  for (std::size_t k = 0; k < raw.size(); ++k) {
    const auto level = soundLevel(*time.project, time.comp, source, band, at - Time(k) * frameTicks);
    if (!level) {
      // Only a missing level at the sampled frame itself means there is nothing to follow. Gaps
      // further back, such as before the sound starts, stay at 0 and count as silence.
      if (k == 0) return value; // no sound levels to react to
      continue;
    }
    raw[k] = std::clamp(*level, 0.0, 1.0);
  }
  double envelope = 0;
  for (int k = 0; k <= reach; ++k) {
    double sum = 0;
    for (int j = 0; j <= window; ++j) sum += raw[std::size_t(k + j)];
    const double smoothed = sum / (window + 1);
    // Taking the largest decayed level makes the envelope rise at once and fall slowly. Unsmoothed
    // with tau = 4.5, a full peak 9 frames ago followed by silence still gives exp(-2), about
    // 0.14. With tau 0 only the current frame is looked at.
    envelope = std::max(envelope, smoothed * (tau > 0 ? std::exp(-k / tau) : 1.0));
  }
  return offset(std::move(value), scaled(amount(m, "audio.max", time), envelope));
}

// Layer space to composition space.
Mat3 placementMatrix(const ModifierTime& time, const Layer& layer) {
  if (auto placed = placeLayer(*time.project, time.comp, layer.id, time.t)) return placed->matrix;
  // Without a placer result the matrix is recovered from where the origin and the two unit vectors
  // land, which is enough because the own transform is affine.
  const Vec2 o = layerToComp(layer, time.t, {0, 0}), x = layerToComp(layer, time.t, {1, 0}),
             y = layerToComp(layer, time.t, {0, 1});
  Mat3 m;
  // The columns are the images of the x and y axes relative to the mapped origin, then the origin
  // itself.
  m.m = {x.x - o.x, y.x - o.x, o.x, x.y - o.y, y.y - o.y, o.y, 0, 0, 1};
  return m;
}

// Where the layer's anchor point is in composition space.
Vec2 placedOrigin(const ModifierTime& time, const Layer& layer) {
  if (auto placed = placeLayer(*time.project, time.comp, layer.id, time.t)) return placed->origin;
  // In a layer's own transform the anchor always lands on the position, so the position alone
  // answers this.
  return transformPoint(layer, keys::transformPosition, time.t, {0, 0});
}

// A point of the layer's parent space in composition space.
Vec2 parentToComp(const ModifierTime& time, const Layer& layer, Vec2 p) {
  const Layer* parent = layer.parent != 0 ? findLayer(time, layer.parent) : nullptr;
  return parent ? placementMatrix(time, *parent).map(p) : p;
}

// A motion in composition space as a motion in the layer's parent space.
Vec2 motionInParent(const ModifierTime& time, const Layer& layer, Vec2 from, Vec2 to) {
  const Layer* parent = layer.parent != 0 ? findLayer(time, layer.parent) : nullptr;
  if (!parent) return {to.x - from.x, to.y - from.y};
  // Both ends are mapped back and subtracted, so the parent's translation cancels and only its
  // rotation and scale matter. Under an unrotated parent at 200 %, a 10 pixel motion in the
  // composition becomes 5.
  const Mat3 back = placementMatrix(time, *parent).inverse();
  const Vec2 a = back.map(from), b = back.map(to);
  return {b.x - a.x, b.y - a.y};
}

// ---- proximity ----
Value proximity(const Modifier& m, const Property& property, Value value, const ModifierTime& time) {
  const Layer* target = findLayer(time, integer(m, "proximity.target", time, 0));
  const Layer* own = findLayer(time, time.layer);
  const CompData* comp = time.project ? time.project->findComp(time.comp) : nullptr;
  if (!target || !comp) return value;
  Vec2 here{0, 0};
  // For a position the distance starts from the value being modified, so changes already made to
  // it count. Any other property measures from where its layer's anchor is placed.
  if (property.match == keys::transformPosition)
    here = own ? parentToComp(time, *own, pointValue(value, {0, 0})) : pointValue(value, here);
  else if (own)
    here = placedOrigin(time, *own);
  const Vec2 there = placedOrigin(time, *target);
  const double dx = here.x - there.x, dy = here.y - there.y;
  const double distance = std::hypot(dx, dy);
  // The radius is a fraction of the composition's width.
  const double radius = number(m, "proximity.radius", time, 0.25) * comp->width;
  const double falloff = number(m, "proximity.falloff", time, 50) / 100;
  if (integer(m, "proximity.mode", time, 0) == 1) {
    // Pushing needs a direction in the plane, so single numbers are left alone.
    if (!std::holds_alternative<Vec2>(value)) return value;
    const double push = pushAwayOffset(distance, radius, falloff);
    // With both layers on the same spot there is no line between them; the push then goes towards
    // negative y instead of dividing by zero.
    const Vec2 dir = distance > 1e-9 ? Vec2{dx / distance, dy / distance} : Vec2{0, -1};
    if (!own) return offset(std::move(value), scaled(dir, push));
    // The push is worked out in composition pixels and only then converted, so a scaled or rotated
    // parent does not change how far the layer appears to move.
    const Vec2 pushedTo{here.x + dir.x * push, here.y + dir.y * push};
    return offset(std::move(value), motionInParent(time, *own, here, pushedTo));
  }
  return offset(std::move(value), scaled(amount(m, "proximity.amount", time), proximityWeight(distance, radius, falloff)));
}

// ---- track ----
Value track(const Modifier& m, const Property& property, Value value, const ModifierTime& time) {
  const Layer* layer = findLayer(time, integer(m, "track.layer", time, 0));
  // A layer may not follow its own track, since its placement would then depend on the value being
  // computed here.
  if (!layer || layer->id == time.layer) return value;
  const EffectInstance* tracker = findTrackerEffect(*layer);
  if (!tracker || !tracker->enabled) return value;
  const Property* data = tracker->param("tracker.data");
  const auto* text = data ? std::get_if<std::string>(&data->value) : nullptr;
  if (!text) return value;
  const Property* smoothingParam = tracker->param("tracker.smoothing");
  const double smoothing = smoothingParam ? numberValue(smoothingParam->keyframeValueAt(time.t), 0) : 0;
  // Track frames are counted at the footage's frame rate when the layer's source is footage with a
  // valid one, else at the composition's, and at 30 if neither can be used.
  double rate = 30;
  if (const Item* item = time.project->findItem(layer->source); item && item->footage() && item->footage()->rate.den > 0 &&
                                                                  item->footage()->rate.num > 0)
    rate = double(item->footage()->rate.num) / item->footage()->rate.den;
  else if (const CompData* comp = time.project->findComp(time.comp); comp && comp->frameRate.den > 0)
    rate = double(comp->frameRate.num) / comp->frameRate.den;
  // Frames are counted from the layer's start. At 25 fps, a layer starting at 2 s and read at 3.5
  // s gives 37.5: frame 37 with a fraction of 0.5 for the sample in between.
  const double position = (toSeconds(time.t) - toSeconds(layer->start)) * rate;
  const double frame = std::floor(position);
  const auto sample = trackSampleAt(*text, saturateToInt64(frame), position - frame, smoothing);
  // A negative reference frame is read as frame 0. The reference gets the same smoothing as the
  // sample, so the two cancel exactly at the reference frame.
  const std::int64_t referenceFrame = std::max<std::int64_t>(trackReferenceFrame(*text), 0);
  const auto reference = trackSampleAt(*text, referenceFrame, 0, smoothing);
  if (!sample || !reference) return value;
  if (property.match == keys::transformRotation)
    return offset(std::move(value), Vec2{sample->rotation - reference->rotation, 0});
  if (property.match == keys::transformScale) {
    // Scale is relative, so it multiplies: a tracked size of 1.5 against a reference of 1.2 turns
    // 80 % into 100 %. A reference of zero leaves the scale as it is.
    const double ratio = reference->scale > 0 ? sample->scale / reference->scale : 1;
    if (auto* p = std::get_if<Vec2>(&value)) *p = scaled(*p, ratio);
    else if (auto* d = std::get_if<double>(&value)) *d *= ratio;
    return value;
  }
  // The tracked points live in the tracked layer's space.
  const Mat3 tracked = placementMatrix(time, *layer);
  // Both points go through the placement at the current time, so the result holds the motion of
  // the tracked point within its layer and not the layer's own movement.
  const Vec2 from = tracked.map({reference->x, reference->y}), to = tracked.map({sample->x, sample->y});
  const Layer* own = findLayer(time, time.layer);
  if (!own) return offset(std::move(value), {to.x - from.x, to.y - from.y});
  return offset(std::move(value), motionInParent(time, *own, from, to));
}

// ---- polyline ----
struct PathWalk {
  // Runs parallel to `lengths`: the same index describes the same point, and flatten must append
  // to both.
  std::vector<Vec2> points;
  std::vector<double> lengths; // running arc length at each point
};

PathWalk flatten(const Path& path) {
  PathWalk walk;
  const std::size_t n = path.vertices.size();
  if (n == 0) return walk;
  // A closed path has one more segment, from the last vertex back to the first; the modulo below
  // picks its end.
  const std::size_t segments = path.closed ? n : n - 1;
  walk.points.push_back({path.vertices[0].x, path.vertices[0].y});
  walk.lengths.push_back(0);
  // Each curve becomes 16 straight pieces, so a closed path of four vertices gives 65 points. More
  // steps follow tight curves better but cost more on each evaluation.
  constexpr int kSteps = 16;
  for (std::size_t i = 0; i < segments; ++i) {
    const PathVertex& a = path.vertices[i];
    const PathVertex& b = path.vertices[(i + 1) % n];
    // Handles are stored relative to their vertex and become absolute control points of a cubic
    // Bezier here.
    const Vec2 p0{a.x, a.y}, p1{a.x + a.outX, a.y + a.outY}, p2{b.x + b.inX, b.y + b.inY}, p3{b.x, b.y};
    for (int s = 1; s <= kSteps; ++s) {
      const double u = double(s) / kSteps, v = 1 - u;
      const Vec2 q{v * v * v * p0.x + 3 * v * v * u * p1.x + 3 * v * u * u * p2.x + u * u * u * p3.x,
                   v * v * v * p0.y + 3 * v * v * u * p1.y + 3 * v * u * u * p2.y + u * u * u * p3.y};
      const Vec2 last = walk.points.back();
      // Accumulated from straight pieces, so the lengths never decrease; the binary search in
      // polyline depends on that.
      walk.lengths.push_back(walk.lengths.back() + std::hypot(q.x - last.x, q.y - last.y));
      walk.points.push_back(q);
    }
  }
  return walk;
}

Value polyline(const Modifier& m, const Property& property, Value value, const ModifierTime& time) {
  const Layer* layer = findLayer(time, integer(m, "polyline.layer", time, 0));
  if (!layer || layer->id == time.layer) return value;
  const Property* pathProperty = layer->contentProperty(keys::shapePath);
  if (!pathProperty) return value;
  const Value pathValue = pathProperty->keyframeValueAt(time.t);
  const auto* path = std::get_if<Path>(&pathValue);
  if (!path) return value;
  const PathWalk walk = flatten(*path);
  // A single point or a path of zero length has no direction and no distance to travel along.
  if (walk.points.size() < 2 || !(walk.lengths.back() > 0)) return value;
  // Progress in percent of the length: clamped on open paths, wrapped round closed ones.
  double progress = number(m, "polyline.progress", time, 0) / 100;
  if (!std::isfinite(progress)) progress = 0;
  // A progress of 125 % becomes 0.25 on a closed path and 1 on an open one, and -25 % becomes 0.75
  // or 0. Exactly 100 % on a closed path is its start again.
  progress = path->closed ? progress - std::floor(progress) : std::clamp(progress, 0.0, 1.0);
  const double target = progress * walk.lengths.back();
  // Finds the first point at or beyond the target distance. A target of 0 would give index 0,
  // which has no piece before it, hence the clamp to 1.
  std::size_t i = std::size_t(std::lower_bound(walk.lengths.begin(), walk.lengths.end(), target) - walk.lengths.begin());
  i = std::clamp<std::size_t>(i, 1, walk.points.size() - 1);
  const Vec2 a = walk.points[i - 1], b = walk.points[i];
  const double span = walk.lengths[i] - walk.lengths[i - 1];
  // Interpolating by distance rather than by curve parameter keeps the speed along the path even.
  // Coinciding points give a span of 0 and would otherwise divide by it.
  const double u = span > 0 ? (target - walk.lengths[i - 1]) / span : 0;
  const Vec2 local{a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u};
  const Mat3 placement = placementMatrix(time, *layer);
  if (property.match == keys::transformRotation) {
    // Both ends of the piece are mapped before the angle is taken, so rotation, mirroring and
    // uneven scale of the path's layer show in the direction.
    const Vec2 ca = placement.map(a), cb = placement.map(b);
    const double angle = std::atan2(cb.y - ca.y, cb.x - ca.x) * 180 / std::numbers::pi;
    return offset(std::move(value), Vec2{angle, 0});
  }
  if (!std::holds_alternative<Vec2>(value)) return value;
  // A position is in its own layer's parent space.
  const Vec2 there = placement.map(local);
  const Layer* own = findLayer(time, time.layer);
  const Layer* parent = own && own->parent != 0 ? findLayer(time, own->parent) : nullptr;
  // This replaces the incoming position outright, whatever it was. Without a parent, composition
  // space is already the space the position is stored in.
  return parent ? placementMatrix(time, *parent).inverse().map(there) : there;
}

} // namespace

// A new type needs an entry here as well as its function, which must share the common signature
// even where it does not use the property.
std::vector<std::pair<std::string, ModifierEvaluator>> builtInModifierEvaluators() {
  return {{"shake", shake},     {"bounce", bounce},       {"motion", motion},
          {"oneFrame", oneFrame}, {"linear", linear},     {"animCurves", animCurves},
          {"audioReactivity", audioReactivity}, {"proximity", proximity}, {"track", track},
          {"polyline", polyline}};
}

} // namespace tarn::core
