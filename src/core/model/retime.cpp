/*
 * Maps composition time to source seconds and back. The settings come from static parameter
 * values; retimeSourceSpan gives the two ends, and retimeCurvePosition says how far between them
 * the layer is. The rate and speed functions use the slope of that same curve, and
 * compTimeOfSource inverts sourceTime by bisection. Layers that are not retimable play one to one
 * from their start.
 */
#include "core/model/retime.h"
#include "core/base/property_keys.h"

#include <algorithm>
#include <cmath>

namespace tarn::core {

bool isTimeProperty(std::string_view key) {
  return key.size() > 5 && key.starts_with("time.");
}

namespace {

// Reads the stored value and ignores keys. A missing parameter or a value of another type gives
// null, so the typed readers below use their fallback; an integer is not converted to a number.
template <class T> const T* retimeStatic(const Layer& layer, std::string_view key) {
  const Property* p = layer.retimeParam(key);
  return p ? std::get_if<T>(&p->value) : nullptr;
}

} // namespace

double retimeNumber(const Layer& layer, std::string_view key, double fallback) {
  const double* d = retimeStatic<double>(layer, key);
  return d ? *d : fallback;
}

std::int64_t retimeInteger(const Layer& layer, std::string_view key, std::int64_t fallback) {
  const std::int64_t* i = retimeStatic<std::int64_t>(layer, key);
  return i ? *i : fallback;
}

bool retimeBool(const Layer& layer, std::string_view key, bool fallback) {
  const bool* b = retimeStatic<bool>(layer, key);
  return b ? *b : fallback;
}

RetimeSettings retimeSettings(const Layer& layer) {
  RetimeSettings s;
  // The floor of 1 percent keeps the division by speed in retimedLength away from zero.
  s.speed = std::max(retimeNumber(layer, keys::timeSpeed, 100), 1.0);
  s.curve = retimeInteger(layer, keys::timeCurve, 0) == 1;
  s.reverse = retimeBool(layer, "time.reverse", false);
  s.freeze = retimeBool(layer, keys::timeFreeze, false);
  s.freezeFrame = std::max(retimeNumber(layer, keys::timeFreezeFrame, 0), 0.0);
  s.curveIn = layer.retimeCurve[0];
  s.curveOut = layer.retimeCurve[1];
  return s;
}

const FootageData* footageOf(const Project& project, const Layer& layer) {
  if (layer.kind != LayerKind::Footage) return nullptr;
  const Item* item = project.findItem(layer.source);
  return item ? item->footage() : nullptr;
}

bool hasTimedFootage(const Project& project, const Layer& layer) {
  const FootageData* f = footageOf(project, layer);
  return f && (f->video || f->audioOnly);
}

// Video qualifies with or without a retime effect, audio-only footage just when the layer has one,
// and a still never does.
const FootageData* retimeFootage(const Project& project, const Layer& layer) {
  const FootageData* f = footageOf(project, layer);
  if (!f) return nullptr;
  if (f->video) return f;
  if (f->audioOnly && layer.retimeEffect()) return f;
  return nullptr;
}

bool isRetimable(const Project& project, const Layer& layer) {
  return retimeFootage(project, layer) != nullptr;
}

Time sourceDuration(const Project& project, const Layer& layer) {
  if (layer.kind == LayerKind::Comp) {
    const CompData* c = project.findComp(layer.source);
    return c ? c->duration : -1;
  }
  const FootageData* f = footageOf(project, layer);
  if (f && (f->video || f->audioOnly)) return f->duration;
  return -1;
}

double sourceFrameRate(const Project& project, const Layer& layer) {
  const FootageData* f = retimeFootage(project, layer);
  if (!f || !f->video || f->rate.den == 0) return 0;
  return static_cast<double>(f->rate.num) / f->rate.den;
}

Time retimedLength(const Project& project, const Layer& layer) {
  if (!isRetimable(project, layer)) return sourceDuration(project, layer);
  const RetimeSettings s = retimeSettings(layer);
  // A frozen layer uses no stretch of source, so its length is its present extent on the timeline.
  if (s.freeze) return saturatingSub(layer.out, layer.in);
  // Ten source seconds at 200 percent last five seconds.
  return secondsToTime(secondsBetween(layer.sourceIn, layer.sourceOut) / (s.speed / 100));
}

std::pair<double, double> retimeSourceSpan(const Layer& layer, const RetimeSettings& s) {
  const double a = toSeconds(layer.sourceIn);
  const double b = toSeconds(layer.sourceOut);
  // Both ends move back by 0.00001 s, so reversed playback starts just before sourceOut while the
  // span keeps its length: 2 to 10 becomes 9.99999 to 1.99999.
  if (s.reverse) return {b - 0.00001, a - 0.00001};
  return {a, b};
}

std::pair<double, double> retimeCurvePosition(const Layer& layer, const RetimeSettings& s, Time t) {
  const double d = secondsBetween(layer.in, layer.out);
  // A layer of no length reports the start of the span, which avoids dividing by zero.
  if (!(d > 0)) return {0, 1};
  const double u = std::clamp(secondsBetween(layer.in, t) / d, 0.0, 1.0);
  if (!s.curve) return {u, 1};
  // An ease that overshoots is held inside the source span, and a falling stretch of the curve
  // counts as standing still.
  return {std::clamp(bezierEase(s.curveIn, s.curveOut, u), 0.0, 1.0),
          std::max(easeSlope(s.curveIn, s.curveOut, u), 0.0)};
}

namespace {

// Freeze holds a picture only for video; audio-only footage goes on through the normal mapping in
// sourceTime.
bool frozenPicture(const Project& project, const Layer& layer, const RetimeSettings& s) {
  const FootageData* f = retimeFootage(project, layer);
  return s.freeze && f && f->video;
}

} // namespace

double sourceTime(const Project& project, const Layer& layer, Time t) {
  if (!isRetimable(project, layer)) return secondsBetween(layer.start, t);
  const RetimeSettings s = retimeSettings(layer);
  if (frozenPicture(project, layer, s)) {
    const FootageData* f = retimeFootage(project, layer);
    const double fps = f->rate.den != 0 ? static_cast<double>(f->rate.num) / f->rate.den : 0;
    // Freeze frame 48 at 24 frames per second is source second 2.
    return fps > 0 ? s.freezeFrame / fps : 0;
  }
  const auto [f, g] = retimeSourceSpan(layer, s);
  // The speed setting plays no part here: the pace comes from fitting the source span into in to
  // out. Source 2 to 10 on a four-second layer without a curve gives 4 one second after the in
  // point.
  return f + (g - f) * retimeCurvePosition(layer, s, t).first;
}

std::optional<Time> compTimeOfSource(const Project& project, const Layer& layer, double x) {
  if (!isRetimable(project, layer)) {
    const Time b = layer.start + secondsToTime(x);
    // The out point is exclusive, so a source time landing exactly on it has no composition time.
    if (layer.in <= b && b < layer.out) return b;
    return std::nullopt;
  }
  const RetimeSettings s = retimeSettings(layer);
  if (s.freeze) return std::nullopt;
  const double c = sourceTime(project, layer, layer.in);
  // The end is sampled a microsecond before the out point, and the range test below allows a
  // microsecond of slack on either side.
  const double e = sourceTime(project, layer, secondsToTime(toSeconds(layer.out) - 0.000001));
  if (x < std::min(c, e) - 0.000001 || x > std::max(c, e) + 0.000001) return std::nullopt;
  double lo = toSeconds(layer.in);
  double hi = toSeconds(layer.out);
  // Reversed layers have falling source times, which flips the half kept at each step. The search
  // needs a mapping that runs in one direction.
  const bool increasing = c <= e;
  for (int i = 0; i < 60; ++i) {
    const double o = (lo + hi) / 2;
    const double at = sourceTime(project, layer, secondsToTime(o));
    // A tie keeps the lower half, so where the source stands still the earliest composition time
    // is found.
    const bool below = increasing ? x <= at : x >= at;
    if (below)
      hi = o;
    else
      lo = o;
  }
  return secondsToTime((lo + hi) / 2);
}

double retimeRate(const Project& project, const Layer& layer, Time t) {
  if (!isRetimable(project, layer)) return 1;
  const RetimeSettings s = retimeSettings(layer);
  if (s.freeze) return 0;
  const double length = secondsBetween(layer.in, layer.out);
  if (!(length > 0)) return 0;
  const auto [f, g] = retimeSourceSpan(layer, s);
  // Source seconds per composition second, negative when reversed. Eight source seconds over a
  // four-second layer without a curve give 2.
  return (g - f) * retimeCurvePosition(layer, s, t).second / length;
}

double retimeSpeedAt(const Project& project, const Layer& layer, Time t) {
  if (!isRetimable(project, layer)) return 100;
  const RetimeSettings s = retimeSettings(layer);
  if (s.freeze) return 0;
  // Unlike retimeRate, this scales the speed setting and not the span, so reversing does not
  // change its sign.
  return s.speed * retimeCurvePosition(layer, s, t).second;
}

} // namespace tarn::core
