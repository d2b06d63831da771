/*
 * Works out the transform, opacity, colour and time shift of each copy of a duplicated layer.
 * duplicateCopies reads the common parameters into Settings, places the copies in one of three
 * arrangements, fills in opacity and time, then lets the colour and random passes alter the list
 * before its order may be reversed. Parameters arrive as a key and value list, and mostly pass
 * through typed lookups with a fallback. Random values are computed from seed, index and channel,
 * so nothing is kept between calls; the only shared state is the slot for the data mosh hook. The
 * stop-motion hold is a separate calculation.
 */
#include "core/scene/duplicate.h"

#include "core/base/hook.h"
#include "core/base/numeric.h"
#include "core/base/time_key.h"
#include "core/model/gradient.h"
#include "core/model/property.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarn::core {

namespace {

constexpr double kDegrees = std::numbers::pi / 180;
// The catalogue's range of the Offset parameter: composing the step more
// often than this would only let an expression hang the frame.
constexpr double kMaxOffset = 1000;

// NaN passes through unchanged, since both comparisons with it are false. Callers that convert the
// result to an integer must deal with NaN first.
double clamp(double v, double lo, double hi) {
  return std::min(std::max(v, lo), hi);
}

double roundHalfAway(double v) {
  return std::round(v); // std::round already rounds halves away from zero
}

// Each round puts the step on the left, so it acts after everything already in the matrix. Zero
// times returns the start unchanged.
Affine2D stepPower(const Affine2D& start, const Affine2D& step, std::int64_t times) {
  Affine2D m = start;
  for (std::int64_t i = 0; i < times; ++i)
    m = compose(step, m);
  return m;
}

// Parameters in the units the calculations use: scaleStep is a factor, opacities run from 0 to 1,
// timeStep is in seconds and rotationStep in degrees.
struct Settings {
  std::int32_t copies = 0;
  double offset = 0;
  std::int32_t arrangement = 0;
  Vec2 anchor;
  double scaleStep = 1;
  double rotationStep = 0;
  double startOpacity = 1, endOpacity = 1;
  double timeStep = 0;
  std::int32_t easing = 0;
  double power = 1;
};

Settings readSettings(const ParamList& p, double fps) {
  Settings s;
  const double copies = paramNumber(p, "duplicate.copies", 3);
  // Converting NaN to an integer is undefined, so it is turned into no copies before the cast.
  s.copies = std::isnan(copies) ? 0 : std::int32_t(clamp(roundHalfAway(copies), 0, 1000));
  const double offset = paramNumber(p, "duplicate.offset", 0);
  s.offset = std::isnan(offset) ? 0 : clamp(offset, -kMaxOffset, kMaxOffset);
  s.arrangement = saturateToInt32(paramNumber(p, "duplicate.arrangement", 0));
  s.anchor = paramPoint(p, "duplicate.anchor", {0, 0});
  // Percent to factor, kept above zero because the factor is raised to negative powers and the
  // step matrix has to be inverted.
  s.scaleStep = std::max(std::max(paramNumber(p, "duplicate.scale", 100), 0.0) / 100, 1e-6);
  s.rotationStep = paramNumber(p, "duplicate.rotation", 0);
  s.startOpacity = clamp(paramNumber(p, "duplicate.startOpacity", 100), 0, 100) / 100;
  s.endOpacity = clamp(paramNumber(p, "duplicate.endOpacity", 100), 0, 100) / 100;
  // The parameter counts frames, so dividing by the frame rate gives seconds. Without a usable
  // rate the copies aren't shifted in time.
  s.timeStep = fps > 0 ? paramNumber(p, "duplicate.timeOffset", 0) / fps : 0;
  s.easing = saturateToInt32(paramNumber(p, "duplicate.easing", 0));
  // Maps 0 … 100 to an exponent of 1 … 4: the default 50 gives 2.5, and 0 gives 1, which
  // easedCopyIndex treats as no easing.
  s.power = 1 + clamp(paramNumber(p, "duplicate.easingAmount", 50), 0, 100) * 3 / 100;
  return s;
}

// Returns one transform per copy, in index order: 1 is a circle, 2 a grid, and any other value a
// chain of repeated steps.
std::vector<Affine2D> arrange(const ParamList& p, const Settings& s) {
  std::vector<Affine2D> out;
  out.reserve(std::size_t(s.copies));
  // The copy's place in the sequence after easing, moved by the offset. It can be fractional or
  // negative.
  auto stepValue = [&](std::int32_t i) {
    return easedCopyIndex(s.copies, s.easing, s.power, i) + s.offset;
  };
  if (s.arrangement == 1) {
    const double radius = paramNumber(p, "duplicate.radius", 200);
    const double startAngle = paramNumber(p, "duplicate.startAngle", 0);
    const double sweep = paramNumber(p, "duplicate.sweep", 360);
    const bool orient = paramNumber(p, "duplicate.orient", 1) != 0;
    // Divided by the number of copies, not by one less, so that a full circle doesn't put the last
    // copy on the first: four copies stand at 0, 90, 180 and 270 degrees.
    const double angleStep = sweep / s.copies;
    for (std::int32_t i = 0; i < s.copies; ++i) {
      const double k = stepValue(i);
      const double angle = startAngle + k * angleStep;
      // Angle 0 gives (0, -radius) and 90 degrees gives (radius, 0).
      const Vec2 circle{std::sin(angle * kDegrees) * radius, -std::cos(angle * kDegrees) * radius};
      out.push_back(pivotTransform(s.anchor, circle, k * s.rotationStep + (orient ? angle : 0),
                                   std::pow(s.scaleStep, k)));
    }
    return out;
  }
  if (s.arrangement == 2) {
    const double columnsValue = roundHalfAway(paramNumber(p, "duplicate.columns", 3));
    const std::int32_t columns =
        std::isnan(columnsValue) ? 3 : std::int32_t(clamp(columnsValue, 1, 1000));
    // Division rounded up: 7 copies in 3 columns need (7 + 2) / 3 = 3 rows.
    const std::int32_t rows = (s.copies + columns - 1) / columns;
    const Vec2 spacing = paramPoint(p, "duplicate.spacing", {100, 100});
    for (std::int32_t i = 0; i < s.copies; ++i) {
      const double k = stepValue(i);
      // Integer remainder and division pick the cell from the plain index, so easing changes only
      // rotation and scale, never the cell.
      const double column = i % columns, row = i / columns;
      // Centres the grid on the origin: three columns sit at -1, 0 and 1 times the spacing. The
      // offset slides the whole grid sideways, in columns.
      const Vec2 cell{spacing.x * (column - (columns - 1) / 2.0 + s.offset),
                      spacing.y * (row - (rows - 1) / 2.0)};
      out.push_back(pivotTransform(s.anchor, cell, k * s.rotationStep, std::pow(s.scaleStep, k)));
    }
    return out;
  }
  const Vec2 position = paramPoint(p, "duplicate.position", {100, 0});
  const Affine2D step = pivotTransform(s.anchor, position, s.rotationStep, s.scaleStep);
  // Used for places before the original, where the step has to be undone instead of repeated.
  const Affine2D back = step.inverse();
  for (std::int32_t i = 0; i < s.copies; ++i) {
    const double k = stepValue(i);
    // Whole steps are composed and the rest is a partial step with scaled-down parameters.
    // Rounding down keeps the fraction in 0 … 1 for negative places too: k = -0.25 becomes three
    // quarters of a step followed by one step back.
    const double whole = std::floor(k);
    const double frac = k - whole;
    const Affine2D part = pivotTransform(s.anchor, {frac * position.x, frac * position.y},
                                         frac * s.rotationStep, std::pow(s.scaleStep, frac));
    const auto times = std::int64_t(std::fabs(whole));
    out.push_back(stepPower(part, whole >= 0 ? step : back, times));
  }
  return out;
}

// Mode 1 blends between two colours and mode 2 samples a gradient. In any other mode, or without
// gradient stops, the copies are left untouched and hasColor isn't set.
void applyColour(const ParamList& p, std::vector<DuplicateCopy>& copies) {
  const std::int32_t mode = saturateToInt32(paramNumber(p, "duplicate.colorMode", 0));
  const std::int32_t blend = saturateToInt32(paramNumber(p, "duplicate.colorBlend", 0));
  const Color start = paramColor(p, "duplicate.startColor", {1, 1, 1, 1});
  const Color end = paramColor(p, "duplicate.endColor", {1, 1, 1, 1});
  std::vector<GradientStop> stops;
  if (mode == 2) {
    const std::string* text = nullptr;
    for (const auto& [k, v] : p)
      if (k == "duplicate.gradient")
        if (const auto* s = std::get_if<std::string>(&v)) text = s;
    // An empty text is no gradient (the parser would read it as black to white).
    if (text && !text->empty()) stops = parseGradient(*text);
  }
  if (mode != 1 && !(mode == 2 && !stops.empty())) return;
  const auto n = copies.size();
  for (DuplicateCopy& c : copies) {
    // A single copy takes the start of the range, which also avoids dividing by zero.
    const double t = n >= 2 ? double(c.index) / double(n - 1) : 0;
    c.hasColor = true;
    c.colorBlend = blend;
    if (mode == 1)
      c.color = {start.r + (end.r - start.r) * t, start.g + (end.g - start.g) * t,
                 start.b + (end.b - start.b) * t, start.a + (end.a - start.a) * t};
    else
      c.color = sampleGradient(stops, t, GradientSpace::RGB);
  }
}

bool isActive(double v) {
  return std::isnan(v) || v != 0;
}

// Varies position, rotation, scale and opacity through separate random channels, so changing one
// amount doesn't disturb the others. With all amounts at zero it returns early.
void applyJitter(const ParamList& p, const Vec2& anchor, std::vector<DuplicateCopy>& copies) {
  const Vec2 position = paramPoint(p, "duplicate.randomPosition", {0, 0});
  const double rotation = paramNumber(p, "duplicate.randomRotation", 0);
  const double scale = paramNumber(p, "duplicate.randomScale", 0);
  const double opacity = clamp(paramNumber(p, "duplicate.randomOpacity", 0), 0, 100);
  if (!isActive(position.x) && !isActive(position.y) && !isActive(rotation) &&
      !isActive(scale / 100) && !isActive(opacity / 100))
    return;
  const std::int64_t seed = saturateToInt64(roundHalfAway(paramNumber(p, "duplicate.seed", 1)));
  for (DuplicateCopy& c : copies) {
    auto r = [&](std::int32_t channel) { return copyRandom(seed, c.index, channel); };
    // Held at zero or above, so a large random amount can shrink a copy away but never mirror it.
    const double s = std::max(1 + r(3) * scale / 100, 0.0);
    const Affine2D jitter = pivotTransform(anchor, {0, 0}, r(2) * rotation, s);
    // The jitter is on the right and so acts first, turning and scaling the copy about its anchor
    // before it is placed. The random shift is added to the translation afterwards, so the copy's
    // own rotation and scale don't affect it.
    c.transform = compose(c.transform, jitter);
    c.transform.e += r(0) * position.x;
    c.transform.f += r(1) * position.y;
    // Only ever lowers opacity, as (1 + r) / 2 lies between 0 and 1. With an amount of 50 and r =
    // 0 the factor is 0.75.
    c.opacity *= 1 - (1 + r(4)) * opacity / 100 * 0.5;
  }
}

} // namespace

// The first entry with the key wins. The pointer refers into the list and is valid only as long as
// that entry is.
const Value* findParam(const ParamList& params, std::string_view key) {
  for (const auto& [k, v] : params)
    if (k == key) return &v;
  return nullptr;
}

// Switches and menu values are read as numbers too, true as 1. Any other type gives the fallback,
// just like a missing key.
double paramNumber(const ParamList& params, std::string_view key, double fallback) {
  const Value* v = findParam(params, key);
  if (!v) return fallback;
  if (const auto* d = std::get_if<double>(v)) return *d;
  if (const auto* b = std::get_if<bool>(v)) return *b ? 1 : 0;
  if (const auto* i = std::get_if<std::int64_t>(v)) return double(*i);
  return fallback;
}

Vec2 paramPoint(const ParamList& params, std::string_view key, Vec2 fallback) {
  const Value* v = findParam(params, key);
  const auto* p = v ? std::get_if<Vec2>(v) : nullptr;
  return p ? *p : fallback;
}

Color paramColor(const ParamList& params, std::string_view key, Color fallback) {
  const Value* v = findParam(params, key);
  const auto* c = v ? std::get_if<Color>(v) : nullptr;
  return c ? *c : fallback;
}

// Turns and scales about the pivot, then moves by the offset, so the pivot itself always lands on
// pivot + offset. With pivot (10, 0), no offset, 90 degrees and scale 2, the translation is (10,
// -20) and the point (10, 0) stays where it is.
Affine2D pivotTransform(Vec2 pivot, Vec2 offset, double degrees, double scale) {
  const double cs = std::cos(degrees * kDegrees), sn = std::sin(degrees * kDegrees);
  return {scale * cs,
          scale * sn,
          -scale * sn,
          scale * cs,
          pivot.x + offset.x - scale * (cs * pivot.x - sn * pivot.y),
          pivot.y + offset.y - scale * (sn * pivot.x + cs * pivot.y)};
}

// The result applies n first and then m; swapping the arguments changes the outcome.
Affine2D compose(const Affine2D& m, const Affine2D& n) {
  return {m.a * n.a + m.c * n.b, m.b * n.a + m.d * n.b,       m.a * n.c + m.c * n.d,
          m.b * n.c + m.d * n.d, m.a * n.e + m.c * n.f + m.e, m.b * n.e + m.d * n.f + m.f};
}

Mat3 toMat3(const Affine2D& a) {
  return Mat3{{a.a, a.c, a.e, a.b, a.d, a.f, 0, 0, 1}};
}

// Bends the spacing while the first and last copies stay at 0 and copies - 1. For index 1 of 5
// copies with power 2, easing 1 gives 0.25, easing 2 gives 1.75 and higher values give 0.5. The
// negated comparison also sends a NaN power to the plain index.
double easedCopyIndex(std::int32_t copies, std::int32_t easing, double power, std::int32_t index) {
  if (copies < 2 || easing < 1 || !(power > 1)) return index;
  const double m = copies - 1;
  const double t = index / m;
  if (easing == 1) return m * std::pow(t, power);
  if (easing == 2) return m * (1 - std::pow(1 - t, power));
  if (t < 0.5) return m * 0.5 * std::pow(2 * t, power);
  return m * (1 - 0.5 * std::pow(2 * (1 - t), power));
}

// The same seed, index and channel always give the same number, so a copy's jitter holds still
// from frame to frame. The multiplications rely on unsigned wrap-around.
double copyRandom(std::int64_t seed, std::int32_t index, std::int32_t channel) {
  std::uint64_t h = std::uint64_t(seed) * 0x9E3779B97F4A7C15ull +
                    std::uint64_t(std::int64_t(index)) * 0xBF58476D1CE4E5B9ull +
                    std::uint64_t(std::int64_t(channel)) * 0x94D049BB133111EBull;
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 31;
  // The top 53 bits fill a double exactly, giving 0 up to but not including 1, which is then
  // stretched to -1 … 1.
  return double(h >> 11) * 0x1.0p-53 * 2 - 1;
}

std::vector<DuplicateCopy> duplicateCopies(const ParamList& params, double fps) {
  const Settings s = readSettings(params, fps);
  const std::vector<Affine2D> places = arrange(params, s);
  std::vector<DuplicateCopy> copies(places.size());
  for (std::size_t i = 0; i < places.size(); ++i) {
    DuplicateCopy& c = copies[i];
    // Opacity is spread evenly by index; easing and offset don't affect it.
    const double t = s.copies >= 2 ? double(i) / double(s.copies - 1) : 0;
    c.transform = places[i];
    c.index = std::int32_t(i);
    c.opacity = s.startOpacity + (s.endOpacity - s.startOpacity) * t;
    c.timeOffset = -double(i) * s.timeStep;
  }
  // Colour and jitter come after the loop because they use the index, and jitter multiplies the
  // opacity set there. Reversing comes last and changes only the order in the list: each copy
  // keeps its index.
  applyColour(params, copies);
  applyJitter(params, s.anchor, copies);
  if (paramNumber(params, "duplicate.composite", 0) == 0)
    std::reverse(copies.begin(), copies.end());
  return copies;
}

// Returns how far to step back, in seconds, to reach the first frame of the current hold. At 30
// fps with a hold of 4 and a layer time of 0.2 s, frame 6 is 2 frames into its hold, so the result
// is -2/30.
double stopMotionHoldOffset(const SceneEffect& effect) {
  const Value* v = effect.param("stopMotion.hold");
  const double* held = v ? std::get_if<double>(v) : nullptr;
  const double hold = held && !std::isnan(*held) ? *held : 2;
  const std::int64_t n = std::int64_t(clamp(roundHalfAway(hold), 1, 240));
  const double fps = effect.frameRate > 0 ? effect.frameRate : 30;
  // The small addend keeps a product just under a whole number, from rounding, from falling to the
  // previous frame.
  const std::int64_t frame = saturateToInt64(std::floor(fps * effect.layerTime + 1e-6));
  // The second remainder makes the result non-negative before time 0 too: frame -1 with a hold of
  // 2 gives 1, stepping back to frame -2.
  const std::int64_t r = ((frame % n) + n) % n;
  return -double(r) / fps;
}

namespace {
// A function-local static is built on first use, so setting the hook during start-up doesn't
// depend on the order in which source files are initialized. It begins with an empty hook.
Hook<PluginEffectHook>& dataMoshHookSlot() {
  static Hook<PluginEffectHook> slot{PluginEffectHook{}};
  return slot;
}
} // namespace

const PluginEffectHook& dataMoshTimesHook() {
  return *dataMoshHookSlot().get();
}

void setDataMoshTimesHook(PluginEffectHook hook) {
  dataMoshHookSlot().set(std::move(hook));
}

// Puts the time in front of the property's match, so samples of one property at different times
// can have separate keys.
std::string timedParamKey(double seconds, const Property& p) {
  return timeKey(seconds) + "/" + p.match;
}

} // namespace tarn::core
