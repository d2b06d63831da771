/*
 * Blends the glyph outlines of one text between fonts. Each outline is sampled into closed rings
 * of points, the rings of a source and a target glyph are paired, and each paired source ring is
 * given one target position per point, so blending is plain interpolation. morphLayout drives
 * this: it lays the text out in each font through layout(), applies the weighted entries in order
 * and redraws smooth curves. Contours and plans are cached in a MorphCache guarded by the
 * library's mutex, which is released during the costly work.
 */
#include "text/morph.h"

#include "text/morph_alignment.h"

#include "gfx/measure.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace tarn::render {

namespace morph {

namespace {

// Applies separately to the contour and the plan map; morphCache() checks it when a morph begins.
constexpr std::size_t kMaxMorphEntries = 4096;
// The largest double below infinity's neighbourhood the alignment table starts from.
constexpr double kFar = 4.4942328371557893e307;

// Fixed notation gives equal values equal key text; differences below six decimals disappear.
std::string fixed6(double v) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 6);
  return std::string(buffer, r.ptr);
}

// A contour in the unit box the alignment compares rings in.
std::vector<morph::Point> unitBox(const Points& p) {
  std::vector<morph::Point> points(p.size());
  for (std::size_t i = 0; i < p.size(); ++i)
    points[i] = {p[i].x, p[i].y};
  return morph::normalize(points);
}

// r = 0 leaves the ring alone and r = 1 shrinks it to a point. The centre is taken before the loop
// because the points change during it.
void towardCentre(Points& contour, float r) {
  const gfx::Point c = centroid(contour);
  for (gfx::Point& p : contour)
    p = p + (c - p) * r;
}

} // namespace

// Clearing the morph list makes layout() take its plain branch, so the recursion ends. Font
// overrides in the runs are dropped as they would hide the target font; size, tracking and
// baseline shift stay.
core::TextStyle morphTargetStyle(const core::TextStyle& style, const core::FontMorph& entry) {
  core::TextStyle t = style;
  t.fontMorphs.clear();
  t.font = entry.font;
  t.style = entry.style;
  for (core::StyleRun& r : t.runs) {
    r.style.font.reset();
    r.style.style.reset();
  }
  return t;
}

// Hashes the raw bytes of the coordinates and then the verbs, so equal points joined by different
// curves get different keys. Identical glyphs share a key wherever they stand in the text, since
// outlines are kept at the origin.
std::string outlineKey(const gfx::Path& outline) {
  std::uint64_t h = 0x14650FB0739D0383ull;
  auto step = [&h](unsigned char byte) { h = (h ^ byte) * 0x100000001B3ull; };
  for (gfx::Point p : outline.points()) {
    unsigned char bytes[8];
    std::memcpy(bytes, &p.x, 4);
    std::memcpy(bytes + 4, &p.y, 4);
    for (unsigned char b : bytes)
      step(b);
  }
  // Verb codes as the outline format numbers them: move, line, quad, conic, cubic, close.
  for (gfx::PathVerb v : outline.verbs()) {
    switch (v) {
    case gfx::PathVerb::Move:
      step(0);
      break;
    case gfx::PathVerb::Line:
      step(1);
      break;
    case gfx::PathVerb::Quad:
      step(2);
      break;
    case gfx::PathVerb::Cubic:
      step(4);
      break;
    case gfx::PathVerb::Close:
      step(5);
      break;
    }
  }
  // The point count is added so that two outlines must agree in it as well as in the hash to share
  // an entry.
  return std::to_string(h) + ":" + std::to_string(outline.points().size());
}

std::string spacingText(float spacing) {
  return fixed6(spacing);
}

// The shoelace formula: the sign tells the winding, and the last point joins back to the first.
// The square (0,0), (1,0), (1,1), (0,1) sums to 2 and gives +1; walked backwards it gives -1.
double signedArea(const Points& p) {
  if (p.empty()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const gfx::Point a = p[i], b = p[(i + 1) % p.size()];
    sum += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
  }
  return sum / 2;
}

// The mean of the points, not the centre of the area; an empty ring gives (0, 0).
gfx::Point centroid(const Points& p) {
  double x = 0, y = 0;
  for (gfx::Point q : p) {
    x += q.x;
    y += q.y;
  }
  const double n = std::max<double>(1, static_cast<double>(p.size()));
  return {static_cast<float>(x / n), static_cast<float>(y / n)};
}

// Turns an outline into evenly spaced rings with a common winding convention, so contours from
// different fonts can be compared.
ContourList extractContours(const gfx::Path& outline, float spacing) {
  ContourList kept;
  gfx::ContourMeasureIter iter(outline, true, 1);
  while (auto measure = iter.next()) {
    const float length = measure->length();
    if (!(length > 0)) continue;
    // Length 300 at spacing 0.5 gives 600 points. The lower limit gives small dots enough points
    // to follow a shape, and the upper one bounds the nA × nB table in alignContour.
    const long n = std::clamp(std::lround(length / std::max(0.001f, spacing)), 16L, 768L);
    Contour c;
    c.points.reserve(static_cast<std::size_t>(n));
    gfx::Point last{0, 0};
    for (long i = 0; i < n; ++i) {
      gfx::Point pos, tan;
      // If no position can be read, the previous point is repeated, so the ring still has n
      // points. The end of the contour is not sampled, as it would double the start.
      if (measure->getPosTan(static_cast<float>(i) * length / static_cast<float>(n), &pos, &tan))
        last = pos;
      c.points.push_back(last);
    }
    c.area = signedArea(c.points);
    c.centre = centroid(c.points);
    // Contours without area have no winding to tell a shape from a hole.
    if (std::abs(c.area) > 1e-9) kept.push_back(std::move(c));
  }
  // Fonts differ in which way outer contours run. The largest contour is taken as an outer one,
  // and if it is negative all are reversed together, which keeps holes opposite to shapes.
  if (!kept.empty()) {
    std::size_t largest = 0;
    for (std::size_t i = 1; i < kept.size(); ++i)
      if (std::abs(kept[i].area) > std::abs(kept[largest].area)) largest = i;
    // The outer shape winds positive, holes the other way.
    if (!(kept[largest].area > 0))
      for (Contour& c : kept) {
        std::reverse(c.points.begin(), c.points.end());
        c.area = -c.area;
      }
  }
  return kept;
}

// Pairs contours greedily by cost. targets has one ring per source contour with the same number of
// points, while added collects target contours left without a partner.
Plan makePlan(const ContourList& source, const ContourList& target, float sourceAdvance,
              float targetAdvance, float size) {
  Plan plan;
  plan.targets.resize(source.size());
  // Centres are compared as fractions of the advance, so a wide and a narrow font match by
  // relative place. The floor of 5% of the size keeps zero-advance glyphs from dividing by zero.
  const double sourceScale = std::max(0.05 * size, static_cast<double>(sourceAdvance));
  const double targetScale = std::max(0.05 * size, static_cast<double>(targetAdvance));
  const double verticalScale = std::max(0.001, static_cast<double>(size));
  struct Candidate {
    double cost;
    std::size_t j, k;
  };
  std::vector<Candidate> candidates;
  for (std::size_t j = 0; j < source.size(); ++j)
    for (std::size_t k = 0; k < target.size(); ++k) {
      if ((source[j].area > 0) != (target[k].area > 0)) continue; // never pair a hole with a shape
      const double ratio = std::abs(source[j].area) / std::max(1e-9, std::abs(target[k].area));
      const double dx = source[j].centre.x / sourceScale - target[k].centre.x / targetScale;
      const double dy =
          (static_cast<double>(source[j].centre.y) - target[k].centre.y) / verticalScale;
      // The logarithm treats twice and half the area alike: both cost 0.35 × 0.69 = 0.24, as much
      // as centres 0.24 of an advance apart.
      candidates.push_back({0.35 * std::abs(std::log(ratio)) + std::hypot(dx, dy), j, k});
    }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.cost < b.cost; });
  std::vector<bool> sourceTaken(source.size()), targetTaken(target.size());
  // Cheapest pairs first, each contour used once; the stable sort settles ties by source and then
  // target order.
  for (const Candidate& c : candidates) {
    if (sourceTaken[c.j] || targetTaken[c.k]) continue;
    sourceTaken[c.j] = targetTaken[c.k] = true;
    plan.targets[c.j] = alignContour(source[c.j].points, target[c.k].points);
  }
  // Source centre 30 with an advance of 60 and a target advance of 40 collapses at x = 20.
  for (std::size_t j = 0; j < source.size(); ++j) {
    if (sourceTaken[j]) continue;
    // Collapses onto its centre, carried into the target glyph's horizontal scale.
    const gfx::Point centre{static_cast<float>(source[j].centre.x * targetScale / sourceScale),
                            source[j].centre.y};
    plan.targets[j].assign(source[j].points.size(), centre);
  }
  for (std::size_t k = 0; k < target.size(); ++k)
    if (!targetTaken[k]) plan.added.push_back(target[k]);
  return plan;
}

// Returns exactly one position on B for each point of A, which lets morphLayout blend point by
// point. It finds the best starting point on B, matches the rings by time warping, then smooths
// the matching so that it advances steadily.
Points alignContour(const Points& A, const Points& B) {
  const std::size_t nA = A.size(), nB = B.size();
  if (nA == 0) return {};
  if (nB == 0) return Points(nA, gfx::Point{});
  const std::vector<morph::Point> An = unitBox(A), Bn = unitBox(B);
  auto costAt = [&](std::size_t o, std::size_t strideA) {
    return morph::alignmentCost(An, Bn, o, strideA);
  };
  // Coarse rotation over about 64 offsets, then refined around the best.
  const std::size_t h = std::max<std::size_t>(1, nB / 64), t = std::max<std::size_t>(1, nA / 64);
  // A target ring of 640 points is tried at every tenth offset, with the source points thinned in
  // a similar way.
  std::size_t best = 0;
  double bestCost = std::numeric_limits<double>::infinity();
  for (std::size_t o = 0; o < nB; o += h) {
    const double c = costAt(o, t);
    if (c < bestCost) {
      bestCost = c;
      best = o;
    }
  }
  std::size_t m = best;
  // Reset because the coarse costs were taken with another stride and cannot be compared with
  // these.
  bestCost = std::numeric_limits<double>::infinity();
  for (long d = -static_cast<long>(h); d <= static_cast<long>(h); ++d) {
    const long nb = static_cast<long>(nB);
    // The second remainder makes negative offsets wrap: best 0 and d = -3 with 100 points gives
    // 97.
    const std::size_t o = static_cast<std::size_t>(((static_cast<long>(best) + d) % nb + nb) % nb);
    const double c = costAt(o, 1);
    if (c < bestCost) {
      bestCost = c;
      m = o;
    }
  }
  // From here on index 0 of the target is the chosen start, so both rings can be matched from
  // beginning to end.
  Points R(nB);
  std::vector<morph::Point> Rn(nB);
  for (std::size_t i = 0; i < nB; ++i) {
    R[i] = B[(i + m) % nB];
    Rn[i] = Bn[(i + m) % nB];
  }

  // Banded dynamic time warping between the source and the rotated target.
  const long w = std::max<long>(8, static_cast<long>(std::max(nA, nB) / 6));
  // Cells outside the band, or without a reachable predecessor, keep kFar, which marks them as
  // unreachable.
  std::vector<double> D(nA * nB, kFar);
  auto cell = [&](std::size_t j, std::size_t k) -> double& { return D[j * nB + k]; };
  for (std::size_t j = 0; j < nA; ++j) {
    // The diagonal's column in row j, around which w columns on either side are filled. With 600
    // points each, w is 100 and row 300 covers columns 200 to 400.
    const long c = static_cast<long>(static_cast<double>(j) * static_cast<double>(nB) /
                                     static_cast<double>(nA));
    const long from = std::max(0L, c - w), to = std::min(c + w, static_cast<long>(nB) - 1);
    for (long kk = from; kk <= to; ++kk) {
      const auto k = static_cast<std::size_t>(kk);
      const double d = morph::distance2(An[j], Rn[k]);
      if (j == 0 && k == 0) {
        cell(0, 0) = d;
        continue;
      }
      const double up = j > 0 ? std::min(cell(j - 1, k), kFar) : kFar;
      const double left = k > 0 ? cell(j, k - 1) : kFar;
      const double diag = j > 0 && k > 0 ? cell(j - 1, k - 1) : kFar;
      const double least = std::min({up, left, diag});
      if (least < kFar) cell(j, k) = d + least;
    }
  }
  std::vector<double> sum(nA, 0.0), count(nA, 0.0);
  // Walks back from the last cell to the first. A source point may meet several target points on
  // the way, so sum and count collect an average position for it.
  if (cell(nA - 1, nB - 1) < kFar) {
    std::size_t j = nA - 1, k = nB - 1;
    for (;;) {
      sum[j] += static_cast<double>(k);
      count[j] += 1;
      if (j == 0 && k == 0) break;
      const double up = j > 0 ? cell(j - 1, k) : kFar;
      const double left = k > 0 ? cell(j, k - 1) : kFar;
      const double diag = j > 0 && k > 0 ? cell(j - 1, k - 1) : kFar;
      // Ties go to the diagonal, which advances both rings and avoids bunching several points on
      // one.
      if (j > 0 && k > 0 && diag <= up && diag <= left) {
        --j;
        --k;
      } else if (k == 0 || (j > 0 && up <= left)) {
        --j;
      } else {
        --k;
      }
    }
  } else {
    // The band never reached the last cell, so points are spread in proportion instead.
    for (std::size_t j = 0; j < nA; ++j) {
      sum[j] = static_cast<double>(j) * static_cast<double>(nB) / static_cast<double>(nA);
      count[j] = 1;
    }
  }
  std::vector<double> u(nA);
  for (std::size_t j = 0; j < nA; ++j)
    u[j] = sum[j] / std::max(1.0, count[j]);

  // Circular smoothing, then a matching that moves forward steadily.
  const long q = std::max<long>(2, static_cast<long>(nA / 24));
  const long na = static_cast<long>(nA);
  std::vector<double> v(nA);
  // Averages 2q + 1 neighbours around the ring; 240 points give q = 10 and 21 neighbours. A
  // neighbour beyond either end belongs to the previous or next lap, so nB is subtracted or added;
  // without that, averages near the seam would be pulled to the middle of the ring.
  for (long j = 0; j < na; ++j) {
    double s = 0;
    for (long d = -q; d <= q; ++d) {
      const long i = j + d;
      const long turns = i < 0 ? -1 : i >= na ? 1 : 0;
      s += u[static_cast<std::size_t>(((i % na) + na) % na)] + static_cast<double>(nB) * turns;
    }
    v[static_cast<std::size_t>(j)] = s / static_cast<double>(2 * q + 1);
  }
  // Positions are made relative to the first point so that the rescaling below leaves the start in
  // place; v0 returns when positions are read.
  const double v0 = v[0];
  for (double& x : v)
    x -= v0;
  const double step = static_cast<double>(nB) / static_cast<double>(nA);
  // Each step is held between 0.35 and 2.5 times the average, measured from the already corrected
  // predecessor. Points can then neither run backwards, which would fold the outline, nor leap
  // over a large stretch.
  for (std::size_t j = 1; j < nA; ++j) {
    if (v[j] > v[j - 1] + 2.5 * step)
      v[j] = v[j - 1] + 2.5 * step;
    else if (v[j] < v[j - 1] + 0.35 * step)
      v[j] = v[j - 1] + 0.35 * step;
  }
  // The limits change the total, so it is scaled to end one average step before the lap closes:
  // with 100 points on both sides the last lands 99 after the first. A single point has no span
  // and uses 1.
  const double g = v[nA - 1] > 0 ? (static_cast<double>(nB) - step) / v[nA - 1] : 1.0;
  Points out(nA);
  for (std::size_t j = 0; j < nA; ++j) {
    // Smoothing can push v0 below zero, hence the floor. Position 12.25 lies a quarter of the way
    // from R[12] to R[13], and fmod wraps positions past the end.
    const double position = std::max(0.0, g * v[j] + v0);
    const double whole = std::floor(position);
    const std::size_t i = static_cast<std::size_t>(std::fmod(whole, static_cast<double>(nB)));
    const float frac = static_cast<float>(position - whole);
    out[j] = R[i] + (R[(i + 1) % nB] - R[i]) * frac;
  }
  return out;
}

// Each point becomes the control point of a quadratic curve running between the midpoints of its
// two edges. Neighbouring curves share the tangent at a midpoint, so the polygon shows no corners.
// Rings under three points are dropped.
gfx::Path smoothOutline(const std::vector<Points>& contours) {
  gfx::Path path;
  auto mid = [](gfx::Point a, gfx::Point b) {
    return gfx::Point{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
  };
  for (const Points& p : contours) {
    const std::size_t n = p.size();
    if (n < 3) continue;
    path.moveTo(mid(p[n - 1], p[0]));
    for (std::size_t i = 0; i < n; ++i)
      path.quadTo(p[i], mid(p[i], p[(i + 1) % n]));
    path.close();
  }
  return path;
}

} // namespace morph

// Created on first use and trimmed here, not while a morph fills it. The maps in the returned
// cache may be touched only with mutex_ held; clearing them leaves lists and plans in use alive
// through their shared pointers.
std::shared_ptr<FontLibrary::MorphCache> FontLibrary::morphCache() {
  std::lock_guard lock(mutex_);
  if (!morphCache_) morphCache_ = std::make_shared<MorphCache>();
  if (morphCache_->contours.size() > morph::kMaxMorphEntries) morphCache_->contours.clear();
  if (morphCache_->plans.size() > morph::kMaxMorphEntries) morphCache_->plans.clear();
  return morphCache_;
}

// Reports 0 until the first blend has created the cache.
std::size_t FontLibrary::morphContourCount() {
  std::lock_guard lock(mutex_);
  return morphCache_ ? morphCache_->contours.size() : 0;
}

std::size_t FontLibrary::morphPlanCount() {
  std::lock_guard lock(mutex_);
  return morphCache_ ? morphCache_->plans.size() : 0;
}

// Must be called without the lock, since it calls layout() and morphCache(). The glyphs of the
// plain layout set the order, the byte offsets and the number of glyphs in the result.
std::shared_ptr<const FontLibrary::Shaped> FontLibrary::morphLayout(const core::TextStyle& style) {
  using namespace morph;
  core::TextStyle plain = style;
  plain.fontMorphs.clear();
  const std::shared_ptr<const Shaped> source = layout(plain);

  // A full weight replaces all that came before it, so only a partial entry after the last full
  // one forces blending. Weights 0.5, 1, 0 return the second font's own layout with its true
  // outlines; 1, 0.3 must be blended.
  bool active = false, partialAfterFull = false;
  std::optional<std::size_t> lastFull;
  for (std::size_t i = 0; i < style.fontMorphs.size(); ++i) {
    const double w = style.fontMorphs[i].weight;
    if (w > 0) active = true;
    if (w >= 1) {
      lastFull = i;
      partialAfterFull = false;
    } else if (w > 0) {
      partialAfterFull = true;
    }
  }
  if (!active) return source;
  if (lastFull && !partialAfterFull)
    return layout(morphTargetStyle(style, style.fontMorphs[*lastFull]));

  const std::shared_ptr<MorphCache> cache = morphCache();
  // Sampling grows with the text: size 120 gives 0.8, while size 20 would give 0.13 and is held at
  // 0.2.
  const float spacing = static_cast<float>(std::max(0.2, style.size / 150));
  const std::string spacingKey = spacingText(spacing);

  // Contours are extracted without the lock, so two threads may do the same work; the later one
  // merely stores an equal list.
  auto contoursFor = [&](const gfx::Path& outline, const std::string& key) {
    const std::string mapKey = key + '\x1f' + spacingKey;
    {
      std::lock_guard lock(mutex_);
      auto it = cache->contours.find(mapKey);
      if (it != cache->contours.end() && it->second) return it->second;
    }
    auto made = std::make_shared<const ContourList>(extractContours(outline, spacing));
    std::lock_guard lock(mutex_);
    cache->contours[mapKey] = made;
    return made;
  };

  // A glyph's state between entries. The first own contours come from the source and match the
  // plan's targets by index; those after them were added by earlier entries.
  struct Working {
    std::vector<Points> contours;
    std::size_t own = 0;
    float x = 0, y = 0, advance = 0;
  };
  const std::size_t n = source->glyphs.size();
  std::vector<std::string> keys(n);
  std::vector<std::shared_ptr<const ContourList>> lists(n);
  std::vector<Working> work(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Glyph& g = source->glyphs[i];
    keys[i] = outlineKey(g.outline);
    lists[i] = contoursFor(g.outline, keys[i]);
    // Points are copied because the cached list is shared and the copies are moved below.
    for (const Contour& c : *lists[i])
      work[i].contours.push_back(c.points);
    work[i].own = lists[i]->size();
    work[i].x = g.x;
    work[i].y = g.y;
    work[i].advance = g.advance;
  }
  double width = source->width, ascent = source->ascent, descent = source->descent,
         lineHeight = source->lineHeight;

  // Each entry pulls the current state, not the original: weights 0.5 and 0.5 leave 0.25 source,
  // 0.25 first font and 0.5 second.
  for (const core::FontMorph& entry : style.fontMorphs) {
    if (!(entry.weight > 0)) continue;
    const float r = static_cast<float>(std::min(1.0, entry.weight));
    const std::shared_ptr<const Shaped> target = layout(morphTargetStyle(style, entry));
    // Glyphs are matched by the byte offset of their cluster, since glyph counts differ between
    // fonts. emplace keeps the first glyph of a cluster.
    std::unordered_map<std::uint64_t, std::size_t> byIndex;
    for (std::size_t k = 0; k < target->glyphs.size(); ++k)
      byIndex.emplace(target->glyphs[k].index, k);
    for (std::size_t i = 0; i < n; ++i) {
      Working& wk = work[i];
      auto found = byIndex.find(source->glyphs[i].index);
      // The target has no glyph for this offset, for example where it forms a ligature, so the
      // glyph shrinks in place and keeps its position and advance.
      if (found == byIndex.end()) {
        for (Points& c : wk.contours)
          towardCentre(c, r);
        continue;
      }
      const Glyph& tg = target->glyphs[found->second];
      const std::string targetKey = outlineKey(tg.outline);
      // The advances are part of the key because makePlan scales the centres by them.
      const std::string planKey = keys[i] + '\x1e' + targetKey + '\x1f' + spacingKey + '\x1f' +
                                  fixed6(source->glyphs[i].advance) + '\x1f' + fixed6(tg.advance);
      std::shared_ptr<const Plan> plan;
      {
        std::lock_guard lock(mutex_);
        if (auto it = cache->plans.find(planKey); it != cache->plans.end()) plan = it->second;
      }
      if (!plan) {
        // The plan joins the untouched source glyph to the target, not the half-blended state, so
        // it can be reused at other weights and frames.
        const auto targetContours = contoursFor(tg.outline, targetKey);
        plan = std::make_shared<const Plan>(makePlan(*lists[i], *targetContours,
                                                     source->glyphs[i].advance, tg.advance,
                                                     static_cast<float>(style.size)));
        std::lock_guard lock(mutex_);
        cache->plans[planKey] = plan;
      }
      for (std::size_t k = 0; k < wk.contours.size(); ++k) {
        Points& c = wk.contours[k];
        // Only the glyph's own contours have a planned target, and blending needs equal point
        // counts; contours from earlier entries shrink away instead.
        if (k < wk.own && k < plan->targets.size() && plan->targets[k].size() == c.size()) {
          for (std::size_t l = 0; l < c.size(); ++l)
            c[l] = c[l] + (plan->targets[k][l] - c[l]) * r;
        } else {
          towardCentre(c, r);
        }
      }
      // New contours grow from their centre, at r = 0.25 to a quarter of their size. They are
      // appended after the loop above, so this entry does not shrink them again.
      for (const Contour& added : plan->added) {
        Points grown = added.points;
        for (gfx::Point& p : grown)
          p = added.centre + (p - added.centre) * r;
        wk.contours.push_back(std::move(grown));
      }
      wk.x += (tg.x - wk.x) * r;
      wk.y += (tg.y - wk.y) * r;
      wk.advance += (tg.advance - wk.advance) * r;
    }
    // The overall metrics follow the same weights as the glyphs, so the text box changes in step
    // with its contents.
    width += (target->width - width) * r;
    ascent += (target->ascent - ascent) * r;
    descent += (target->descent - descent) * r;
    lineHeight += (target->lineHeight - lineHeight) * r;
  }

  auto out = std::make_shared<Shaped>();
  for (std::size_t i = 0; i < n; ++i) {
    Glyph g;
    g.outline = smoothOutline(work[i].contours);
    g.x = work[i].x;
    g.y = work[i].y;
    g.advance = work[i].advance;
    g.index = source->glyphs[i].index;
    g.line = source->glyphs[i].line;
    // The glyph's outline stays at the origin; only the copy in the shared path is moved to its
    // blended place.
    if (!g.outline.isEmpty()) out->path.addPath(g.outline, gfx::Matrix3::makeTranslate(g.x, g.y));
    out->glyphs.push_back(std::move(g));
  }
  out->width = width;
  out->ascent = ascent;
  out->descent = descent;
  out->lineHeight = lineHeight;
  out->lineCount = source->lineCount;
  // Line ranges and carets are those of the source layout, without blending.
  out->lines = source->lines;
  return out;
}

} // namespace tarn::render
