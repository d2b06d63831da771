/*
 * Adds the text effects to the unit states left by the text animator, and scrambles the characters
 * of the string itself. applyTextEffects makes sure units and states exist, measures a resting
 * layout once, lets the active effects change the shared states in the layer's order, and then
 * widens the text's overhang to fit. Randomness comes from unitNoise, a pure hash of seed, unit
 * and draw number, so a given time gives the same picture in whatever order frames are evaluated.
 * Scrambling is a separate entry that needs no layout.
 */
#include "core/scene/text_effects.h"

#include "core/base/numeric.h"
#include "core/model/effect_def.h"
#include "core/model/expression_hook.h"
#include "core/model/gradient.h"
#include "core/model/layer_size.h"
#include "core/model/layer_transform.h"
#include "core/scene/layer_build.h"
#include "core/scene/scene_eval.h"
#include "core/scene/text_animator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarn::core {

namespace {

constexpr double kPi = std::numbers::pi;

double clamp01(double v) {
  return std::min(std::max(v, 0.0), 1.0);
}

// The voiceover effect is turned away by name, before its definition is looked up; an effect
// without a definition is not active either.
bool isActiveTextEffect(const EffectInstance& e) {
  if (!e.enabled || e.effect == "tarn.aiVoiceover") return false;
  const EffectDef* def = findEffectDef(e.effect);
  return def && def->kind == EffectKind::text;
}

// A parameter's value: through the layer build's explicit evaluation context
// when there is one.
Value valueOf(const LayerBuild* build, const Property& p, Time t) {
  return build ? layerValueAt(*build, p, t) : sceneValueAt(p, t);
}

// A number, or a menu integer as a number; 0 otherwise.
double numberOf(const LayerBuild* build, const EffectInstance& effect, Time t,
                std::string_view key) {
  const Property* p = effect.param(key);
  if (!p) return 0;
  const Value v = valueOf(build, *p, t);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return double(*i);
  return 0;
}

// Mixes in the effect's id so that two effects with the same seed differ: seed 3 on id 2 gives 3 +
// 15838 = 15841. Negative and NaN seeds become 0, and huge ones saturate, because converting a
// double beyond the 64-bit range is undefined.
std::uint64_t seedBase(const LayerBuild* build, const EffectInstance& e, Time t,
                       std::string_view key) {
  const double s = std::round(numberOf(build, e, t, key));
  const std::uint64_t seed = s > 0 ? (s < 1.8e19 ? std::uint64_t(s) : ~0ull) : 0;
  return seed + std::uint64_t(e.id) * 7919u;
}

double secondsSinceIn(const Layer& layer, Time t) {
  return secondsBetween(layer.in, t);
}

// A path flattened once into samples with their running lengths.
struct Polyline {
  std::vector<Vec2> points;
  // Same size as points and never decreasing, which the binary search in pointOn relies on.
  std::vector<double> lengths;
  bool closed = false;
};

Vec2 bezier(Vec2 a, Vec2 b, Vec2 c, Vec2 d, double t) {
  const double u = 1 - t;
  const double k0 = u * u * u, k1 = 3 * u * u * t, k2 = 3 * u * t * t, k3 = t * t * t;
  return {k0 * a.x + k1 * b.x + k2 * c.x + k3 * d.x, k0 * a.y + k1 * b.y + k2 * c.y + k3 * d.y};
}

// Takes 48 steps per cubic segment; an open path of three vertices gives 97 points. Handles are
// stored relative to their vertex. Each segment after the first skips its start, which the
// previous one already added. Fewer than two vertices give an empty line.
Polyline flatten(const Path& path) {
  Polyline line;
  line.closed = path.closed;
  const auto& v = path.vertices;
  const std::size_t segments = v.size() < 2 ? 0 : (path.closed ? v.size() : v.size() - 1);
  line.points.reserve(segments * 48 + 1);
  line.lengths.reserve(segments * 48 + 1);
  for (std::size_t s = 0; s < segments; ++s) {
    const PathVertex& p = v[s];
    const PathVertex& q = v[(s + 1) % v.size()];
    const Vec2 a{p.x, p.y}, b{p.x + p.outX, p.y + p.outY}, c{q.x + q.inX, q.y + q.inY}, d{q.x, q.y};
    for (int j = s == 0 ? 0 : 1; j <= 48; ++j)
      line.points.push_back(bezier(a, b, c, d, j / 48.0));
  }
  double total = 0;
  for (std::size_t i = 0; i < line.points.size(); ++i) {
    if (i > 0)
      total += std::hypot(line.points[i].x - line.points[i - 1].x,
                          line.points[i].y - line.points[i - 1].y);
    line.lengths.push_back(total);
  }
  return line;
}

// Finds the point at a percentage of the length, with the direction there in degrees. A closed
// line wraps and an open one stops at its ends: on a length of 200, −10 percent is 180 when closed
// and 0 when open.
PathPoint pointOn(const Polyline& line, double percent) {
  if (line.points.size() < 2) return {};
  const double L = line.lengths.back();
  if (L <= 1e-9) return {line.points[0].x, line.points[0].y, 0};
  double d = percent / 100 * L;
  d = line.closed ? std::fmod(std::fmod(d, L) + L, L) : std::min(std::max(d, 0.0), L);
  if (std::isnan(d)) d = 0;
  const std::size_t n = line.points.size();
  std::size_t k = std::size_t(std::upper_bound(line.lengths.begin(), line.lengths.end(), d) -
                              line.lengths.begin());
  // The search finds the first sample beyond d. At the very end there is none, so k is held to the
  // last segment.
  k = std::min(std::max<std::size_t>(k, 1), n - 1);
  const double span = line.lengths[k] - line.lengths[k - 1];
  const double f = span <= 1e-12 ? 0 : (d - line.lengths[k - 1]) / span;
  const Vec2 a = line.points[k - 1], b = line.points[k];
  return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f,
          std::atan2(b.y - a.y, b.x - a.x) * 180 / kPi};
}

struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool set = false;
  void join(const Box& b) {
    if (!set) {
      *this = b;
      // The copy also brings over b's own flag, which may be false.
      set = true;
      return;
    }
    x0 = std::min(x0, b.x0);
    y0 = std::min(y0, b.y0);
    x1 = std::max(x1, b.x1);
    y1 = std::max(y1, b.y1);
  }
  Vec2 centre() const { return {(x0 + x1) / 2, (y0 + y1) / 2}; }
};

// Where the units rest before any effect. The first four lists have one entry per unit and words
// has one per word; matched tells whether any real glyph was found, and minX to maxX spans the
// boxes of the whole text.
struct Layout {
  std::vector<Box> boxes;
  std::vector<double> baselines;
  std::vector<Vec2> centres, pivots;
  std::vector<Box> words;
  bool matched = false;
  double minX = 0, maxX = 0;
};

// Measures the units from the style's glyphs. A pivotGroup of 1 turns letters about their word's
// centre, 2 about their line's, and other values about their own.
Layout layOut(const qta::TextUnits& units, std::int32_t pivotGroup, const TextStyle& style) {
  Layout l;
  const auto& u = units.units;
  const std::size_t n = u.size();
  l.boxes.resize(n);
  l.baselines.assign(n, 0);
  l.words.resize(std::size_t(std::max(units.wordCount, 0)));
  std::vector<Box> groups(
      std::size_t(std::max(pivotGroup == 2 ? units.lineCount : units.wordCount, 0)));
  bool any = false;
  auto widen = [&](const Box& b) {
    l.minX = any ? std::min(l.minX, b.x0) : b.x0;
    l.maxX = any ? std::max(l.maxX, b.x1) : b.x1;
    any = true;
  };
  // A text of only line breaks has glyphs but no units to give them to.
  if (n > 0)
    for (const GlyphBox& g : glyphBoxes(style)) {
      // Finds the last unit that starts at or before the glyph, which needs units in rising offset
      // order, as splitUnits makes them. With units at 0, 1 and 3, a glyph at 2 belongs to the
      // unit at 1.
      auto it = std::upper_bound(
          u.begin(), u.end(), std::uint64_t(g.offset),
          [](std::uint64_t off, const qta::Unit& unit) { return off < unit.offset; });
      const std::size_t i = it == u.begin() ? 0 : std::size_t(it - u.begin()) - 1;
      const Box b = g.hasInk ? Box{g.inkLeft, g.inkTop, g.inkRight, g.inkBottom, true}
                             : Box{g.x, g.y, g.x + g.advance, g.y, true};
      // Only the first glyph sets a unit's box, while word, group and total extent take in later
      // ones too.
      if (!l.boxes[i].set) {
        l.boxes[i] = b;
        l.baselines[i] = g.y;
      }
      l.matched = true;
      const std::int32_t word = u[i].word;
      if (word >= 0 && std::size_t(word) < l.words.size()) l.words[std::size_t(word)].join(b);
      const std::int32_t group = pivotGroup == 2 ? u[i].line : word;
      if ((pivotGroup == 1 || pivotGroup == 2) && group >= 0 && std::size_t(group) < groups.size())
        groups[std::size_t(group)].join(b);
      widen(b);
    }
  // Units without a glyph get a made-up slot so that position-based effects still spread them out:
  // at a text size of 50, unit 2 spans x from 60 to 90.
  const double w = 0.6 * maxTextSize(style);
  for (std::size_t i = 0; i < n; ++i)
    if (!l.boxes[i].set) {
      l.boxes[i] = {double(i) * w, -w, double(i + 1) * w, 0, true};
      l.baselines[i] = 0;
      widen(l.boxes[i]);
    }
  l.centres.resize(n);
  l.pivots.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    l.centres[i] = l.boxes[i].centre();
    const std::int32_t group = pivotGroup == 2 ? u[i].line : u[i].word;
    const bool grouped = (pivotGroup == 1 || pivotGroup == 2) && group >= 0 &&
                         std::size_t(group) < groups.size() && groups[std::size_t(group)].set;
    l.pivots[i] = grouped ? groups[std::size_t(group)].centre() : l.centres[i];
  }
  return l;
}

struct V3 {
  double x, y, z;
};

// A positive angle turns +y towards −z; rotY turns +x towards +z, and rotZ turns +x towards +y.
V3 rotX(V3 v, double deg) {
  const double c = std::cos(deg * kPi / 180), s = std::sin(deg * kPi / 180);
  return {v.x, c * v.y + s * v.z, -s * v.y + c * v.z};
}
V3 rotY(V3 v, double deg) {
  const double c = std::cos(deg * kPi / 180), s = std::sin(deg * kPi / 180);
  return {c * v.x - s * v.z, v.y, s * v.x + c * v.z};
}
V3 rotZ(V3 v, double deg) {
  const double c = std::cos(deg * kPi / 180), s = std::sin(deg * kPi / 180);
  return {c * v.x - s * v.y, s * v.x + c * v.y, v.z};
}

// Gives each letter, or each word as a whole, its own fixed offset in rotation, position and size.
// The seven draws lie between −1 and 1 and scale the effect's amounts; the plain rotation and
// translation amounts are added to each axis. Letters of one word share the word's number as hash
// input, so they move alike. Whitespace is left out in word mode.
void randomMotion(const LayerBuild* build, const EffectInstance& e, Time t, bool words,
                  const qta::TextUnits& units, const Layout& l,
                  std::vector<qta::UnitState>& states) {
  if (words && !l.matched) return;
  const std::string p = words ? "randomWords." : "randomLetter.";
  auto num = [&](const char* name) { return numberOf(build, e, t, p + name); };
  const double R = num("rotation"), Tr = num("translation");
  const double rx = num("rotationX") + R, ry = num("rotationY") + R, rz = num("rotationZ") + R;
  const double tx = num("translationX") + Tr, ty = num("translationY") + Tr,
               tz = num("translationZ") + Tr;
  const double size = num("size");
  const std::uint64_t base = seedBase(build, e, t, p + "seed");
  for (std::size_t i = 0; i < states.size(); ++i) {
    const std::int32_t word = units.units[i].word;
    if (words && word < 0) continue;
    const std::uint64_t f = words ? std::uint64_t(word) : i;
    double n[7];
    for (int c = 0; c < 7; ++c)
      n[c] = unitNoise(base, f, std::uint64_t(c));
    // With size 50, a draw of −0.5 gives 0.75; the floor keeps large amounts from mirroring the
    // letter.
    const double sigma = std::max(0.0, 1 + size / 100 * n[6]);
    qta::UnitState& s = states[i];
    if (words) {
      const Box wb = std::size_t(word) < l.words.size() && l.words[std::size_t(word)].set
                         ? l.words[std::size_t(word)]
                         : Box{};
      const Vec2 wc = wb.centre();
      // Letters turn about their own pivots, so each must also travel for the word to move as one
      // piece. A letter 10 right of the word's centre, scaled by 1.5 without rotation, moves 5
      // further out. If the pivot already is the word's centre, d is 0 and nothing is added.
      const V3 d{l.pivots[i].x - wc.x, l.pivots[i].y - wc.y, 0};
      // Rx · Ry · Rz · S applied to d: scale first, then Z, Y, X.
      V3 m{d.x * sigma, d.y * sigma, 0};
      m = rotX(rotY(rotZ(m, n[2] * rz), n[1] * ry), n[0] * rx);
      s.x += m.x - d.x;
      s.y += m.y - d.y;
      s.z += m.z;
    }
    s.rotX += n[0] * rx;
    s.rotY += n[1] * ry;
    s.rotZ += n[2] * rz;
    s.x += n[3] * tx;
    s.y += n[4] * ty;
    s.z += n[5] * tz;
    s.size *= sigma;
  }
}

void wave(const LayerBuild* build, const EffectInstance& e, const Layer& layer, Time t,
          const Layout& l, std::vector<qta::UnitState>& states) {
  const double axis = numberOf(build, e, t, "textWave.axis");
  const double A = numberOf(build, e, t, "textWave.amplitude");
  const double L = std::max(numberOf(build, e, t, "textWave.wavelength"), 1.0);
  // Time is subtracted, so a positive speed moves the wave towards +x. With phase 0 at the in
  // point and wavelength 200, a letter 50 from the left edge gets the full amplitude.
  const double theta = numberOf(build, e, t, "textWave.phase") * kPi / 180 -
                       secondsSinceIn(layer, t) * 2 * kPi * numberOf(build, e, t, "textWave.speed");
  for (std::size_t i = 0; i < states.size(); ++i) {
    const double w = A * std::sin((l.centres[i].x - l.minX) * 2 * kPi / L + theta);
    qta::UnitState& s = states[i];
    if (axis == 0)
      s.y -= w;
    else if (axis == 1)
      s.x += w;
    else if (axis == 2)
      s.z += w;
    else if (axis == 3)
      s.rotZ += w;
    else
      s.y += w;
  }
}

// Bends the line of text into a circular arc of the same length, spanning the given angle. A width
// of 300 bent by 90 degrees has a radius of about 191, and its ends turn by 45 degrees each way.
// The middle stays where it is. A negative bend makes R negative, which flips both the shift and
// the turn.
void arc(const LayerBuild* build, const EffectInstance& e, Time t, const Layout& l,
         std::vector<qta::UnitState>& states) {
  const double B = std::min(std::max(numberOf(build, e, t, "textArc.bend"), -360.0), 360.0);
  const double beta = B * kPi / 180;
  // Written as a negation so that a NaN bend returns too; a zero bend would divide by zero.
  if (!(std::fabs(beta) >= 0.000001) || l.maxX - l.minX < 0.000001) return;
  const bool yAxis = numberOf(build, e, t, "textArc.axis") == 1;
  const double m = (l.minX + l.maxX) / 2, R = (l.maxX - l.minX) / beta;
  for (std::size_t i = 0; i < states.size(); ++i) {
    const Vec2 p = l.pivots[i];
    const double a = (p.x - m) / R;
    qta::UnitState& s = states[i];
    s.x += R * std::sin(a) + m - p.x;
    const double v = R * (1 - std::cos(a));
    if (yAxis) {
      s.z += v;
      s.rotY += a * 180 / kPi;
    } else {
      s.y += v;
      s.rotZ += a * 180 / kPi;
    }
  }
}

// Sets the letters along a shape layer's path. The path is brought into world space, each letter
// is placed there by its distance from the text's left edge, and the result is taken back through
// the text layer's matrix, since unit states are offsets in the layer's own space.
void onPath(const LayerBuild* build, const EffectInstance& e, const CompData& comp, Time t,
            const SceneLayer& sl, const Layout& l, std::vector<qta::UnitState>& states) {
  const std::int64_t pathId = saturateToInt64(numberOf(build, e, t, "textPath.layer"));
  if (pathId == 0) return;
  const Layer* pathLayer = nullptr;
  for (const Layer& other : comp.layers)
    if (other.id == pathId && other.kind == LayerKind::Shape) pathLayer = &other;
  if (!pathLayer || !pathLayer->contentProperty("shape.path")) return;
  const Project* project = build ? &build->project : currentProject();
  Path path = shapePathAt(project, *pathLayer, t);
  const Mat4 pw = worldMatrix(project, comp, *pathLayer, t, 0, false);
  auto map = [&](double x, double y) {
    return Vec2{pw.m[0] * x + pw.m[1] * y + pw.m[3], pw.m[4] * x + pw.m[5] * y + pw.m[7]};
  };
  for (PathVertex& v : path.vertices) {
    // Handles are mapped as end points and made relative again, so that the matrix's translation
    // does not end up in them.
    const Vec2 p = map(v.x, v.y), in = map(v.x + v.inX, v.y + v.inY),
               out = map(v.x + v.outX, v.y + v.outY);
    v = {p.x, p.y, in.x - p.x, in.y - p.y, out.x - p.x, out.y - p.y, v.z};
  }
  const Polyline line = flatten(path);
  double Lp = 0;
  PathPoint prev = pointOn(line, 0);
  for (int k = 1; k <= 200; ++k) {
    const PathPoint next = pointOn(line, k * 0.5);
    Lp += std::hypot(next.x - prev.x, next.y - prev.y);
    prev = next;
  }
  // The placement below divides by this length; without a usable path the letters keep their
  // places.
  if (!(Lp >= 0.000001)) return;
  const Mat4& W = sl.world;
  const Mat3 P{{W.m[0], W.m[1], W.m[3], W.m[4], W.m[5], W.m[7], 0, 0, 1}};
  const double det = W.m[0] * W.m[5] - W.m[1] * W.m[4];
  const Mat3 Q = std::fabs(det) < 1e-18 ? Mat3{} : P.inverse();
  // Average scale of the text layer, which turns its distances into world distances.
  const double k = std::sqrt(std::fabs(det));
  const double phi = std::atan2(W.m[4], W.m[0]) * 180 / kPi;
  const double offset = numberOf(build, e, t, "textPath.offset");
  const double ascent = sl.text.ascent;
  for (std::size_t i = 0; i < states.size(); ++i) {
    const Vec2 p = l.pivots[i];
    // A letter 50 from the left edge at scale 2, on a path 400 long with offset 10, lands at (100
    // + 40) / 400, or 35 percent. Past the end of an open path letters gather at its last point.
    const PathPoint at = pointOn(line, ((p.x - l.minX) * k + offset / 100 * Lp) / Lp * 100);
    const double a = at.degrees * kPi / 180;
    // Keeps the pivot's height over the baseline, measured along the path's normal, so the
    // baseline and not the letter's centre follows the path.
    const double ev = (p.y - l.baselines[i]) * k;
    const Vec2 q{at.x - std::sin(a) * ev, at.y + std::cos(a) * ev};
    const double h = Q.m[6] * q.x + Q.m[7] * q.y + Q.m[8];
    const double g = std::fabs(h) < 1e-12 ? 0 : 1 / h;
    const Vec2 local{(Q.m[0] * q.x + Q.m[1] * q.y + Q.m[2]) * g,
                     (Q.m[3] * q.x + Q.m[4] * q.y + Q.m[5]) * g};
    qta::UnitState& s = states[i];
    // Subtracts the resting place, because the state holds a shift. The layer's own angle comes
    // off the rotation for the same reason: the layer's matrix will add it again.
    s.x += local.x - (sl.origin.x + p.x);
    s.y += local.y - (sl.origin.y + p.y + ascent);
    s.rotZ += at.degrees - phi;
  }
}

void randomColour(const LayerBuild* build, const EffectInstance& e, Time t, const Layout& l,
                  std::vector<qta::UnitState>& states) {
  std::vector<GradientStop> stops;
  if (const Property* p = e.param("textColor.colors")) {
    const Value v = valueOf(build, *p, t);
    if (const auto* text = std::get_if<std::string>(&v)) stops = parseGradient(*text);
  }
  const bool across = numberOf(build, e, t, "textColor.mode") == 1;
  const double F = clamp01(numberOf(build, e, t, "textColor.amount") / 100);
  const std::uint64_t base = seedBase(build, e, t, "textColor.seed");
  for (std::size_t i = 0; i < states.size(); ++i) {
    // Mode 1 reads the gradient from left to right across the text; otherwise the draw is moved
    // from −1…1 to 0…1.
    const double pos = across
                           ? (l.maxX > l.minX ? (l.centres[i].x - l.minX) / (l.maxX - l.minX) : 0)
                           : (unitNoise(base, i, 7) + 1) / 2;
    const Color c = sampleGradient(stops, pos, GradientSpace::RGB);
    Color& s = states[i].color;
    s.r += (c.r - s.r) * F;
    s.g += (c.g - s.g) * F;
    s.b += (c.b - s.b) * F;
  }
}

// Counts whole steps since the in point: speed 8 after 1.3 seconds gives 10. Times before the in
// point stay at step 0.
std::uint64_t stepOf(const Layer& layer, Time t, double speed) {
  const double v = std::max(speed, 0.0);
  if (!(v > 0)) return 0;
  const double step = std::floor(std::max(0.0, secondsSinceIn(layer, t) * v));
  return step < 1.8e19 ? std::uint64_t(step) : 0;
}

// Dims each unit by a random share of the amount, redrawn at each step and held in between. At
// amount 50 a draw of 0 multiplies opacity by 0.75.
void flicker(const LayerBuild* build, const EffectInstance& e, const Layer& layer, Time t,
             std::vector<qta::UnitState>& states) {
  const double F = clamp01(numberOf(build, e, t, "textFlicker.amount") / 100);
  const std::uint64_t base = seedBase(build, e, t, "textFlicker.seed");
  const std::uint64_t step = stepOf(layer, t, numberOf(build, e, t, "textFlicker.speed"));
  for (std::size_t i = 0; i < states.size(); ++i)
    states[i].opacity *= 1 - (unitNoise(base + step * 977, i, 8) + 1) * F / 2;
}

// Raises the overhang to the farthest reach of any unit and never lowers it. The estimate is
// generous: shifts are summed as absolute values and any rotation adds the whole block. A shift of
// 10, blur 4 and size 1.5 on a 200 by 100 block reach 10 + 12 + 100 = 122.
void raiseOverhang(SceneText& text, const TextMetrics& m, const TextStyle& style) {
  const double H = (m.lineCount - 1) * m.lineAdvance + m.ascent + m.descent;
  const double W = m.width;
  const double big = std::max({H, W, 2 * maxTextSize(style)});
  for (const qta::UnitState& s : text.unitStates) {
    const bool turned = std::fabs(s.rotX) + std::fabs(s.rotY) + std::fabs(s.rotZ) > 0;
    const double reach = std::fabs(s.x) + std::fabs(s.y) + std::fabs(s.z) + 3 * s.blur +
                         (turned ? big : 0) + std::max(std::fabs(s.size) - 1, 0.0) * std::max(H, W);
    if (reach > text.overhang) text.overhang = reach;
  }
}

} // namespace

// Hashes three numbers into a value from −1 up to but not including 1. The top 53 bits are kept
// because a double holds them exactly. The last argument separates draws for the same unit: 0 to 6
// are used for motion, 7 for colour, 8 for flicker, 9 and 10 for scrambling. Changing a constant
// or a draw number changes the look of existing seeds.
double unitNoise(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t h = 0x2545F4914F6CDD1Dull + a * 0x9E3779B97F4A7C15ull + b * 0xBF58476D1CE4E5B9ull +
                    c * 0x94D049BB133111EBull;
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 31;
  return double(h >> 11) * 0x1.0p-53 * 2 - 1;
}

double effectNumber(const EffectInstance& effect, Time t, std::string_view key) {
  return numberOf(nullptr, effect, t, key);
}

// Flattens the path on each call, so code that needs many positions on one path does better to
// keep a Polyline, as onPath does.
PathPoint pathPointAt(const Path& path, double percent) {
  if (path.vertices.empty()) return {};
  if (path.vertices.size() == 1) return {path.vertices[0].x, path.vertices[0].y, 0};
  return pointOn(flatten(path), percent);
}

namespace {

void scramble(const LayerBuild* build, const Layer& layer, Time t, std::string& text) {
  static const std::string_view sets[] = {"ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "0123456789",
                                          "#$%&*+-=?@!<>/\\|~^", "01"};
  // Skipping continuation bytes makes j count characters, not bytes.
  auto counts = [](unsigned char b) { return b != 32 && b != 10 && (b & 0xC0) != 0x80; };
  for (const EffectInstance& e : layer.effects) {
    if (e.effect != "tarn.textScramble" || !isActiveTextEffect(e)) continue;
    const double u = clamp01(numberOf(build, e, t, "textScramble.progress") / 100);
    if (u >= 1) continue;
    const double chars = numberOf(build, e, t, "textScramble.characters");
    const std::string_view set =
        sets[std::isnan(chars) ? 0 : std::size_t(std::min(std::max(std::trunc(chars), 0.0), 4.0))];
    const bool random = numberOf(build, e, t, "textScramble.order") == 1;
    const std::uint64_t base = seedBase(build, e, t, "textScramble.seed");
    const std::uint64_t step = stepOf(layer, t, numberOf(build, e, t, "textScramble.speed"));
    std::size_t count = 0;
    for (const char c : text)
      count += counts(static_cast<unsigned char>(c)) ? 1 : 0;
    std::uint64_t j = 0;
    for (char& c : text) {
      const auto b = static_cast<unsigned char>(c);
      if (!counts(b)) continue;
      // Fixed per character, whatever the step. In reading order with ten characters and progress
      // 0.3, the first three (0.05, 0.15, 0.25) have settled and the fourth (0.35) is still
      // scrambled.
      const double threshold = random ? (unitNoise(base, j, 9) + 1) / 2
                                      : (double(j) + 0.5) / double(std::max<std::size_t>(count, 1));
      ++j;
      // Characters beyond ASCII take their turn in the count but stay as they are; replacing one
      // byte of them would break the UTF-8 and shift later offsets.
      if (!(threshold > u) || b >= 0x80) continue;
      const auto pick =
          std::size_t((unitNoise(base + step * 131, j, 10) + 1) / 2 * double(set.size())) %
          set.size();
      char r = set[pick];
      if (b >= 'a' && b <= 'z' && r >= 'A' && r <= 'Z') r = char(r - 'A' + 'a');
      c = r;
    }
  }
}

} // namespace

void scrambleText(const Layer& layer, Time t, std::string& text) {
  scramble(nullptr, layer, t, text);
}

void scrambleText(const LayerBuild& b, std::string& text) {
  scramble(&b, b.layer, b.t, text);
}

// Leaves physics layers alone, as well as layers whose only active text effect is scrambling,
// which works on the string instead. Parameters are read through the build made here, so they see
// this project and camera.
void applyTextEffects(const Project& project, const CompData& comp, const Layer& layer, Time t,
                      const SceneCamera& camera, const TextMetrics& metrics, const TextStyle& style,
                      SceneLayer& sl) {
  if (layer.physics) return;
  const LayerBuild build{project, comp, layer, t, 0, camera, compIdOf(project, comp)};
  const bool any =
      std::any_of(layer.effects.begin(), layer.effects.end(), [](const EffectInstance& e) {
        return e.effect != "tarn.textScramble" && isActiveTextEffect(e);
      });
  if (!any) return;
  SceneText& text = sl.text;
  // Without units from earlier, evaluate supplies states even when the layer has no animator.
  // Units and states must stay the same length, since the effects index one by the other.
  if (!text.textUnits) {
    auto units = std::make_shared<const qta::TextUnits>(qta::splitUnits(text.text));
    text.unitStates = qta::evaluate(layer, *units, t, comp.frameRate, 1, text.color,
                                    {double(comp.width), double(comp.height)}, &text.runs);
    text.textUnits = std::move(units);
  }
  if (camera.zoom > 1) text.cameraZoom = camera.zoom;
  const qta::TextUnits& units = *text.textUnits;
  // Measured once from the resting text, so a later effect does not see the shifts of an earlier
  // one; their changes simply add up in the states.
  const Layout l = layOut(units, text.pivotGroup, style);
  auto& states = text.unitStates;
  for (const EffectInstance& e : layer.effects) {
    if (!isActiveTextEffect(e)) continue;
    if (e.effect == "tarn.textRandomLetter")
      randomMotion(&build, e, t, false, units, l, states);
    else if (e.effect == "tarn.textRandomWords")
      randomMotion(&build, e, t, true, units, l, states);
    else if (e.effect == "tarn.textWave")
      wave(&build, e, layer, t, l, states);
    else if (e.effect == "tarn.textArc")
      arc(&build, e, t, l, states);
    else if (e.effect == "tarn.textOnPath")
      onPath(&build, e, comp, t, sl, l, states);
    else if (e.effect == "tarn.textRandomColor")
      randomColour(&build, e, t, l, states);
    else if (e.effect == "tarn.textFlicker")
      flicker(&build, e, layer, t, states);
  }
  // Has to come last, when the states are final.
  raiseOverhang(text, metrics, style);
}

} // namespace tarn::core
