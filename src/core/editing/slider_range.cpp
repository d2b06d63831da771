/*
 * Works out how a number's slider behaves: its range, its step and whether it moves linearly or
 * logarithmically. sliderRange handles modifier rows, which may borrow the range of the property
 * they act on, and passes the rest to propertySliderRange. That takes the range from
 * baseSliderRange, where the special rules and the table come before general guesses from limits
 * and default, and may then narrow it for a fine declared step. The resulting SliderRange turns
 * drag distances into values. scaleFromDrag stands apart and computes a scale from three points.
 */
#include "core/editing/slider_range.h"

#include "core/base/property_keys.h"
#include "core/model/effect_def.h"
#include "core/model/layer_size.h"
#include "core/model/modifier_table.h"
#include "core/model/property_sets.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <unordered_map>

namespace tarn::core {

// d counts drag units. Mode 0 adds a fixed step, mode 1 moves evenly along the logarithmic scale,
// and mode 2 doubles the value every 60 units, so 100 dragged by 60 becomes 200. Multiplying
// cannot leave 0 or change sign, so mode 2 adds steps while v is not positive. The result is not
// limited to the range.
double SliderRange::drag(double v, double d) const {
  switch (mode) {
  case 0:
    return v + d * step;
  case 1:
    return fromLogSlider(toLogSlider(v, knee) + d * logStep, knee);
  case 2:
    return v > 0 ? v * std::exp2(d / 60) : v + d * step;
  default:
    return v;
  }
}

// In mode 1 this is the slope of the curve used by drag, the value change of one small unit at v.
// It grows with the distance from 0.
double SliderRange::stepAt(double v) const {
  return mode == 1 ? (std::abs(v) + knee) * logStep : step;
}

// The drag units from minimum to maximum: 0 to 200 with step 0.5 gives 400. Mode 2 raises both
// ends to at least 1e-9 so that the logarithm and the division stay defined; 1 to 20000 gives
// about 857.
double SliderRange::span() const {
  switch (mode) {
  case 0:
    return (maximum - minimum) / step;
  case 1:
    return (toLogSlider(maximum, knee) - toLogSlider(minimum, knee)) / logStep;
  case 2:
    return std::log2(std::max(maximum, 1e-9) / std::max(minimum, 1e-9)) * 60;
  default:
    return 0;
  }
}

// A logarithm mirrored around 0, so negative values and 0 have a place on it. Below k in size it
// is nearly linear, above k nearly logarithmic. k must be above 0. fromLogSlider is the exact
// inverse, and log1p and expm1 keep precision for small values.
double toLogSlider(double v, double k) {
  return (v < 0 ? -1.0 : 1.0) * std::log1p(std::abs(v) / k);
}
double fromLogSlider(double c, double k) {
  return (c < 0 ? -1.0 : 1.0) * std::expm1(std::abs(c)) * k;
}

double niceStep(double x) {
  static constexpr double ladder[] = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                      0.05,   0.1,     0.25,   0.5,   1,      2,     5,    10};
  for (double r : ladder)
    if (x <= r * 1.0001) return r;
  return 10;
}

// Rounds up to 1, 2 or 5 times a power of ten: for 30, a is 10 and the result 50. Zero and
// negative input gives 1, as it has no usable logarithm.
double niceRoundUp(double x) {
  if (x <= 0) return 1;
  const double a = std::pow(10.0, std::floor(std::log10(x)));
  for (double v : {a, 2 * a, 5 * a, 10 * a})
    if (x <= v * 1.0001) return v;
  return 10 * a;
}

SliderRange makeLinearRange(double lo, double hi, double step, bool integer) {
  return SliderRange{0, step, 1, 0, integer, lo, hi};
}

// Spreads the range over 400 units. For 0 to 100 the knee is 3.33, logStep about 0.0086 and step
// 0.1. The lower bound on the knee keeps the divisions valid when lo equals hi, and is 1 for
// integers.
SliderRange makeLogRange(double lo, double hi, bool integer) {
  SliderRange r;
  r.mode = 1;
  r.knee = std::max((hi - lo) / 30, integer ? 1.0 : 0.000001);
  r.logStep = (toLogSlider(hi, r.knee) - toLogSlider(lo, r.knee)) / 400;
  r.step = niceStep(r.logStep * r.knee * 2);
  r.integer = integer;
  r.minimum = lo;
  r.maximum = hi;
  return r;
}

// Replaces a logarithmic range by an even one over the same limits for names with "Position" or
// "Offset", so a drag moves equally far everywhere. −1000 to 1000 gets step 5.
SliderRange linearizeNamedRange(const SliderRange& r, std::string_view name) {
  if (r.mode != 1 || r.integer) return r;
  if (name.find("Position") == std::string_view::npos &&
      name.find("Offset") == std::string_view::npos)
    return r;
  return makeLinearRange(r.minimum, r.maximum, niceStep((r.maximum - r.minimum) / 400), false);
}

// The returned pointer stays valid, because the static map is not changed after it is built. Null
// means the key has no entry.
const SliderTableEntry* sliderTableEntry(std::string_view key) {
  static const auto table = [] {
    using K = SliderKind;
    struct Row {
      std::vector<const char*> keys;
      SliderTableEntry e;
    };
    // Each row lists its keys, then minimum, maximum, kind and step. The step counts only for
    // K::Step; the other kinds have theirs computed in baseSliderRange. If a key appeared twice,
    // emplace would keep the first row.
    const std::vector<Row> rows = {
        {{keys::transformRotation, keys::transformRotationX, keys::transformRotationY,
          keys::physicsSpin, keys::lightEnvRotation},
         {-180, 180, K::Step, 0.5}},
        {{keys::transformOpacity, "trim.start", "trim.end", "textTimer.progress",
          "textFontMorph.progress"},
         {0, 100, K::Step, 0.25}},
        {{keys::transformScale, keys::timeSpeed}, {0, 200, K::Step, 0.5}},
        {{keys::transformPositionZ}, {-2000, 2000, K::Automatic, 0}},
        {{keys::timeFreezeFrame, keys::physicsStartFrame, "motion.start", "motion.endFrame"},
         {0, 100, K::Step, 0.2}},
        {{keys::physicsFriction, keys::physicsBounciness, keys::lightConeSoftness,
          keys::lightShadowStrength, keys::rendererDenoise, keys::materialRoughness,
          keys::materialMetallic, "material.emission.shadowStrength"},
         {0, 1, K::Step, 0.0025}},
        {{keys::physicsDensity, keys::lightIntensity, keys::lightShadowSoftness,
          keys::materialEmissionStrength, "material.emission.shadowSoftness",
          "particles.glowIntensity", "textTimer.speed"},
         {0, 10, K::Logarithmic, 0}},
        {{keys::physicsGravityScale}, {-2, 2, K::Step, 0.01}},
        {{keys::physicsAirResistance, "physics.world.timeScale"}, {0, 2, K::Step, 0.005}},
        {{"physics.world.gravity", keys::shapeStrokeWidth}, {0, 50, K::Logarithmic, 0}},
        {{"physics.world.direction", "physics.world.windDirection"}, {0, 180, K::Step, 0.5}},
        {{keys::physicsVelocity}, {0, 2000, K::Logarithmic, 0}},
        {{"physics.world.gusts"}, {0, 100, K::Automatic, 0}},
        {{keys::lightConeAngle}, {0, 90, K::Step, 0.2}},
        {{keys::lightSize, "bounce.damping", "motion.damping", "motion.frequency"},
         {0, 20, K::Step, 0.05}},
        {{keys::lightRange}, {0, 10000, K::Logarithmic, 0}},
        {{keys::cameraZoom, "camera.dof.focus"}, {100, 10000, K::Logarithmic, 0}},
        {{keys::rendererSamples}, {1, 64, K::Step, 0.2}},
        {{keys::rendererBounces}, {0, 16, K::Step, 0.05}},
        {{keys::rendererExposure}, {-5, 5, K::Automatic, 0}},
        {{keys::geometryBevelSegments}, {1, 16, K::Step, 0.05}},
        {{keys::geometrySegments}, {3, 40, K::Step, 0.1}},
        {{keys::textTracking}, {-200, 1000, K::Automatic, 0}},
        {{keys::textSize, "particles.size"}, {0, 400, K::Logarithmic, 0}},
        {{"particles.count"}, {0, 5000, K::Logarithmic, 0}},
        {{"particles.turbulence.speed"}, {0, 5, K::Logarithmic, 0}},
        {{"particles.seed"}, {0, 80, K::Step, 0.2}},
        {{"shake.holdFrames", "audio.holdFrames"}, {1, 30, K::Step, 0.2}},
        {{"motion.duration"}, {1, 100, K::Step, 0.2}},
        {{"bounce.frequency"}, {0, 6, K::Step, 0.01}},
        {{"linear.rate"}, {-20, 20, K::Step, 0.05}},
        {{"amount"}, {-200, 200, K::Automatic, 0}},
        {{"randomLetter.translation", "randomLetter.translationX", "randomLetter.translationY",
          "randomLetter.translationZ", "randomWords.translation", "randomWords.translationX",
          "randomWords.translationY", "randomWords.translationZ", "ballScatter.displace"},
         {-1000, 1000, K::Logarithmic, 0}},
        {{"textTimer.start", "textTimer.end", "textTimer.value", "textTimer.stopAt",
          "textTimer.countStart", "textTimer.countEnd", "textTimer.countValue",
          "textTimer.countStopAt", "textTimer.countSpeed"},
         {0, 100, K::Logarithmic, 0}},
        {{"ballScatter.scatter"}, {0, 1000, K::Logarithmic, 0}},
    };
    std::unordered_map<std::string, SliderTableEntry> map;
    for (const Row& r : rows)
      for (const char* k : r.keys)
        map.emplace(k, r.e);
    return map;
  }();
  auto it = table.find(std::string(key));
  return it == table.end() ? nullptr : &it->second;
}

bool isBuiltinEffectParamKey(std::string_view key) {
  // std::less<> lets the set be searched with a string_view without building a string.
  static const std::set<std::string, std::less<>> keys = [] {
    std::set<std::string, std::less<>> s;
    for (const EffectDef& def : effectDefs())
      if (def.match.starts_with("tarn."))
        for (const ParamDef& p : def.params)
          s.insert(p.match);
    return s;
  }();
  return keys.find(key) != keys.end();
}

namespace {

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

// Only floating-point and integer defaults count. Others give 0, which baseSliderRange treats the
// same as having no useful default.
double defaultNumber(const ParamDef* d) {
  if (!d) return 0;
  if (const double* x = std::get_if<double>(&d->defaultValue)) return *x;
  if (const std::int64_t* i = std::get_if<std::int64_t>(&d->defaultValue))
    return static_cast<double>(*i);
  return 0;
}

Property temporary(std::string match, std::string name, Value value,
                   std::optional<double> min = std::nullopt,
                   std::optional<double> max = std::nullopt) {
  return makeProperty(std::move(match), std::move(name), std::move(value), min, max);
}

} // namespace

// The rules run from specific to general and the first match returns, so their order decides the
// result. The property's current value plays no part in the choice.
SliderRange baseSliderRange(const Property& p) {
  const std::optional<double>& min = p.min;
  const std::optional<double>& max = p.max;
  const std::string base = baseMaterialMatch(p.match);
  // A material key that differs from its base is looked up again under the base key with its own
  // limits. This needs baseMaterialMatch to return a base key unchanged, or the recursion would
  // not end.
  if (base != p.match) return propertySliderRange(temporary(base, p.name, p.value, min, max));

  const ParamDef* d = findParamDef(p.match);
  const bool integer = d && d->precision == 0;
  // s holds a declared step only for parameters outside the built-in effects. Steps of built-in
  // ones are dealt with later in propertySliderRange.
  const double s = (d && d->step > 0 && !isBuiltinEffectParamKey(p.match)) ? d->step : 0;
  if (d && d->logScale)
    return SliderRange{2, 0.01, 1, 0, integer, min.value_or(1), max.value_or(20000)};

  if (const SliderTableEntry* e = sliderTableEntry(p.match)) {
    // The property's limits can narrow the table's range but not widen it.
    const double lo = min ? std::max(e->minimum, *min) : e->minimum;
    const double hi = max ? std::min(e->maximum, *max) : e->maximum;
    switch (e->kind) {
    case SliderKind::Logarithmic:
      return makeLogRange(lo, hi, integer);
    case SliderKind::Step:
      return makeLinearRange(lo, hi, e->step, integer);
    case SliderKind::Automatic:
      if (integer)
        return makeLinearRange(lo, hi, std::max(niceStep((hi - lo) / 400), 0.1), integer);
      // A missing limit counts as 1e300 away. If the property allows at least five times the
      // table's width, the slider turns logarithmic. With a table range of −5 to 5, limits of −20
      // to 20 are 40 wide, below 50, so it stays linear with step 0.025.
      if (max.value_or(1e300) - min.value_or(-1e300) >= 5 * (hi - lo))
        return makeLogRange(lo, hi, false);
      return makeLinearRange(lo, hi, niceStep((hi - lo) / 400), false);
    }
  }
  if (d && d->angle) return makeLinearRange(-180, 180, 0.5, false);
  // Seeds have no natural scale, so the slider covers 80 values from the minimum, with five drag
  // units to each whole number.
  if (integer && (contains(p.name, "Seed") || contains(p.match, "seed"))) {
    const double b = min.value_or(0);
    return makeLinearRange(b, b + 80, 0.2, true);
  }
  // With a limit missing, or ten full turns or more between them, the value can run on freely, so
  // the slider shows one turn around 0.
  if (!integer && (!min || !max || *max - *min >= 3600) &&
      (contains(p.name, "Evolution") || contains(p.name, "Phase")))
    return makeLinearRange(-180, 180, 0.5, false);
  const double o = defaultNumber(d);
  if (!integer && s <= 0 &&
      (contains(p.name, "Angle") || contains(p.name, "Rotation") || contains(p.name, "Bend"))) {
    const double lo = min ? std::max(-180.0, *min) : -180.0;
    const double hi = max ? std::min(180.0, *max) : 180.0;
    // Limits that leave less than 90 degrees fall through to the general rules, which pick a finer
    // step.
    if (hi - lo >= 90) return makeLinearRange(lo, hi, 0.5, false);
  }

  double lo = 0, hi = 0;
  // Set when the range was chosen here instead of taken from the limits as they are. Such a range
  // becomes logarithmic at the end unless a declared step or the integer rule decides first.
  bool widened = false;
  if (min && max && *max > *min) {
    lo = *min;
    hi = *max;
    if (d && o != 0) {
      // Limits far wider than a positive default are cut to about four times it. With default 10
      // and limits 0 to 1000, hi becomes niceRoundUp(40), which is 50; a minimum of −1000 would
      // become −50.
      if (o > 0 && hi > 0 && (hi - lo) / o > 4) {
        hi = std::min(niceRoundUp(4 * o), hi);
        if (lo < 0) lo = std::max(-hi, lo);
        widened = true;
      }
    } else if (hi - lo > 200 && hi > 0) {
      // Without a default to go by, a wide range shrinks to about a tenth: 0 to 1000 becomes 0 to
      // 100, and −1000 to 1000 becomes −100 to 100.
      if (lo >= 0) {
        hi = std::min(niceRoundUp((hi - lo) / 10) + lo, hi);
      } else {
        const double u = niceRoundUp(std::max(-lo, hi) / 10);
        lo = std::max(-u, lo);
        hi = std::min(u, hi);
      }
      widened = true;
    }
  } else if (d && o != 0) {
    hi = niceRoundUp(std::abs(o) * 4);
    // A minimum of 0 or more is used as it is, and a negative one stops lo from going below it.
    // Default 5 without a minimum gives −20 to 20.
    lo = !min ? -hi : (*min >= 0 ? *min : std::max(std::min(-hi, 0.0), *min));
    widened = true;
  } else if (min && *min >= 0 && s <= 0) {
    lo = *min;
    hi = *min + 500;
    widened = true;
  } else {
    return makeLinearRange(min ? *min : -200, min ? *min + 400 : 200, s > 0 ? s : 1, integer);
  }
  // A declared step needs an even scale, so it comes before the integer and widened cases.
  if (s > 0) return makeLinearRange(lo, hi, s, integer);
  if (integer) {
    if (hi - lo <= 200)
      return makeLinearRange(lo, hi, std::max(niceStep((hi - lo) / 400), 0.1), integer);
    return makeLogRange(lo, hi, integer);
  }
  if (widened) return makeLogRange(lo, hi, false);
  return makeLinearRange(lo, hi, niceStep((hi - lo) / 400), false);
}

// Built-in parameters with a fine declared step may get a narrower range than baseSliderRange
// gives, so that a drag can reach such small changes. Integer, logarithmic and other parameters
// keep the base range.
SliderRange propertySliderRange(const Property& p) {
  const SliderRange r = linearizeNamedRange(baseSliderRange(p), p.name);
  const std::string k = baseMaterialMatch(p.match);
  const ParamDef* d = findParamDef(k);
  if (!d || !(d->step > 0) || d->precision == 0 || d->logScale || !isBuiltinEffectParamKey(k))
    return r;
  const double s = d->step;
  const double o = defaultNumber(d);
  // The base range stays if its step at the default is at most twice the declared one. Otherwise
  // the range becomes 400 declared steps: with step 0.01, no limits and default 0, the base step
  // of 1 is too coarse and the slider runs from −2 to 2.
  if (s >= 0.5 * r.stepAt(o)) return r;
  double lo, hi;
  if (p.min && *p.min >= 0) {
    lo = *p.min;
    hi = *p.min + 400 * s;
  } else {
    lo = -200 * s;
    if (p.min) lo = std::max(lo, *p.min);
    hi = 200 * s;
  }
  if (p.max) hi = std::min(hi, *p.max);
  SliderRange out;
  // Logarithmic only if the limits allow at least five times this width and the default lies
  // inside it.
  if ((!p.min || !p.max || *p.max - *p.min >= 5 * (hi - lo)) && lo <= o && o <= hi)
    out = makeLogRange(lo, hi, false);
  else
    out = makeLinearRange(lo, hi, niceStep((hi - lo) / 400), false);
  return linearizeNamedRange(out, p.name);
}

// row is the modifier's own setting and host the property it changes.
SliderRange sliderRange(const Property& row, const Property& host) {
  if (isModifierValueParam(row.match) && isSpatialPointProperty(host))
    return makeLinearRange(0, 1, 0.002, false);
  // A one-frame value has the host's unit, so a temporary property with the host's key and name
  // finds its range. The host's limits are not passed on. For "value.z" the key of the host's Z
  // partner is used; without a partner the row gets its own range below.
  if (std::optional<OneFrameKey> key = parseOneFrameKey(row.match)) {
    if (key->name == "value")
      return propertySliderRange(temporary(host.match, host.name, row.value));
    if (key->name == "value.z")
      if (const char* partner = zPartnerMatch(host.match))
        return propertySliderRange(temporary(partner, host.name + " Z", row.value));
    if (key->name == "frame") return makeLinearRange(1, 100, 0.2, true);
  }
  SliderRange r = propertySliderRange(row);
  // Frame settings move in whole numbers even if their definition does not say so.
  if (isModifierFrameParam(row.match)) r.integer = true;
  return r;
}

// Scales s by how far c lies from a compared with p. Per axis, a = 0, p = 10 and c = 15 turn 100
// into 150, and an axis where p and a coincide keeps its scale to avoid dividing by 0.
Vec2 scaleFromDrag(Vec2 a, Vec2 p, Vec2 c, Vec2 s, bool perAxis) {
  if (perAxis) {
    if (std::abs(p.x - a.x) > 1e-9) s.x *= (c.x - a.x) / (p.x - a.x);
    if (std::abs(p.y - a.y) > 1e-9) s.y *= (c.y - a.y) / (p.y - a.y);
    return s;
  }
  const Vec2 u{p.x - a.x, p.y - a.y};
  const Vec2 w{c.x - a.x, c.y - a.y};
  const double uu = u.x * u.x + u.y * u.y;
  if (uu < 1e-9) return s;
  // The uniform factor projects c − a onto p − a, so sideways movement has no effect: u = (10, 0)
  // and w = (15, 7) give 1.5. Passing to the other side of a makes it negative and mirrors the
  // scale.
  const double f = (w.x * u.x + w.y * u.y) / uu;
  return {s.x * f, s.y * f};
}

} // namespace tarn::core
