/*
 * Builds the rings of a flat shape from its parameters or from an SVG file's fills. shapeOutline
 * floors the sizes, takes points from basePath or svgOutline, passes them through a union and
 * rounds the corners by offsetting. svgOutline parses the file, flattens the filled paths into
 * points, merges the shapes and then fits them to the wanted size. Input coordinates are tested
 * against the plane's range before they reach a union, and a failed test gives an empty result.
 */
#include "q3d/shape_outline.h"

#include "q3d/clip.h"
#include "q3d/curves.h"
#include "q3d/file_bytes.h"

#include "media/svg.h"

#include <algorithm>
#include <cmath>

namespace tarn::q3d {

namespace {

constexpr double kPi = 3.14159265358979;
constexpr double kHalfPi = 1.570796326794895;
// Beyond this the polygon operations cannot hold a coordinate on their grid;
// such input is refused rather than silently flattened.
constexpr double kPlaneRange = 1e12;
// An SVG drawing larger than this is no outline anyone extrudes.
constexpr std::size_t kMaxSvgBytes = 64u << 20;

bool inRange(const PathsD& paths) {
  // The comparisons are negated so that NaN fails as well as infinity.
  for (const PathD& p : paths)
    for (const PointD& pt : p)
      if (!(std::abs(pt.x) <= kPlaneRange) || !(std::abs(pt.y) <= kPlaneRange)) return false;
  return true;
}

// Within lo … hi; NaN counts as lo.
double limited(double v, double lo, double hi) {
  return v >= lo ? (v <= hi ? v : hi) : lo;
}

PointD onEllipse(double a, double b, double angle) {
  return {a * std::cos(angle), b * std::sin(angle)};
}

PathD basePath(const ShapeParams& s, double hw, double hh, double h) {
  PathD path;
  switch (s.type) {
  case 1: {
    const double k = limited(s.triApex, -1.0, 1.0);
    path = {{-hw, -hh}, {hw, -hh}, {k * hw, hh}};
    break;
  }
  case 2:
    path = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
    break;
  case 3: {
    const double n = limited(s.arrowNotch, 0.0, 0.9);
    // The notch is a share of the full height above the base: n = 0.25 and h = 2 put it at y =
    // -0.5.
    path = {{0, hh}, {-hw, -hh}, {0, n * h - hh}, {hw, -hh}};
    break;
  }
  case 4: {
    const int p = std::clamp(s.starPoints, 3, 32);
    const double q = limited(s.starInner, 0.05, 1.0);
    // Even steps are tips and odd ones inner points; the added quarter turn puts the first tip at
    // the top. Five points give ten steps of 36 degrees.
    for (int i = 0; i < 2 * p; ++i) {
      const double r = i % 2 == 0 ? 1.0 : q;
      path.push_back(onEllipse(r * hw, r * hh, i * kPi / p + kHalfPi));
    }
    break;
  }
  case 5: {
    const int n = std::clamp(s.sides, 3, 64);
    for (int i = 0; i < n; ++i)
      path.push_back(onEllipse(hw, hh, 2 * i * kPi / n + kHalfPi));
    break;
  }
  default: {
    // About 160 points per unit of circumference (320π per unit of radius).
    const double wanted = std::max(hw, hh) * (320 * kPi);
    // A radius of 0.5 wants about 503 points; below about 0.25 the count stays at 256 and above
    // about 0.72 at 720. Clamping comes before rounding so that an infinite size still converts.
    const auto n = static_cast<int>(std::lround(std::clamp(wanted, 256.0, 720.0)));
    for (int i = 0; i < n; ++i)
      path.push_back(onEllipse(hw, hh, 2 * i * kPi / n));
    break;
  }
  }
  return path;
}

void flattenSvgPath(const media::SvgPath& path, PathD& ring) {
  const std::vector<float>& v = path.points;
  if (v.size() < 2) return;
  double px = v[0], py = v[1];
  ring.push_back({px, py});
  for (std::size_t i = 2; i + 6 <= v.size(); i += 6) {
    const double c1x = v[i], c1y = v[i + 1], c2x = v[i + 2], c2y = v[i + 3];
    const double x = v[i + 4], y = v[i + 5];
    const int m = curveSteps(c1x - px, c1y - py, x - c2x, y - c2y) + 2;
    // Starts at 1 because the start point is already in the ring. At k = m the weights are 0, 0, 0
    // and 1, so the curve ends exactly on its end point.
    for (int k = 1; k <= m; ++k) {
      const double t = double(k) / m, u = 1 - t;
      const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
      ring.push_back({a * px + b * c1x + c * c2x + d * x, a * py + b * c1y + c * c2y + d * y});
    }
    px = x;
    py = y;
  }
}

} // namespace

PathsD svgOutline(const std::string& path, double w, double h) {
  if (path.empty()) return {};
  const std::vector<std::uint8_t> bytes = readFileBytes(path);
  if (bytes.empty() || bytes.size() > kMaxSvgBytes) return {};
  std::unique_ptr<media::SvgImage> image;
  try {
    image = media::parseSvgDocument(std::string(bytes.begin(), bytes.end()));
  } catch (const std::exception&) {
    return {};
  }
  if (!image) return {};
  PathsD accumulated;
  for (const media::SvgShape& shape : image->shapes) {
    if (shape.fill.kind == media::SvgPaint::None) continue;
    PathsD rings;
    for (const media::SvgPath& p : shape.paths) {
      if (p.points.size() < 4) continue; // fewer than 2 points
      PathD ring;
      flattenSvgPath(p, ring);
      if (ring.size() >= 3) rings.push_back(std::move(ring));
    }
    if (rings.empty()) continue;
    if (!inRange(rings)) return {};
    // Each shape is united alone first, because its fill rule applies only to its own rings.
    PathsD united = unionPaths(rings, shape.fillRule == 1 ? FillRule::EvenOdd : FillRule::NonZero);
    if (accumulated.empty()) {
      accumulated = std::move(united);
    } else {
      // Both sets are unions with outer rings counter-clockwise and holes
      // clockwise, so the non-zero union of all their rings is their union.
      accumulated.insert(accumulated.end(), united.begin(), united.end());
      accumulated = unionPaths(accumulated);
    }
  }
  if (accumulated.empty()) return {};
  double xmin = 1e300, xmax = -1e300, ymin = 1e300, ymax = -1e300;
  for (const PathD& p : accumulated)
    for (const PointD& pt : p) {
      xmin = std::min(xmin, pt.x);
      xmax = std::max(xmax, pt.x);
      ymin = std::min(ymin, pt.y);
      ymax = std::max(ymax, pt.y);
    }
  // The smaller scale fits both ways: a 200 × 100 drawing in 2 × 2 gives min(0.02, 0.01), so it
  // comes out 2 × 1. The 1e-9 floor avoids dividing by zero.
  const double s = std::min(h / std::max(ymax - ymin, 1e-9), w / std::max(xmax - xmin, 1e-9));
  const double cx = (xmin + xmax) / 2, cy = (ymin + ymax) / 2;
  for (PathD& p : accumulated)
    for (PointD& pt : p)
      pt = {(pt.x - cx) * s, (cy - pt.y) * s};
  if (!inRange(accumulated)) return {};
  // Flipping y reversed the direction of the rings; this union turns outer rings counter-clockwise
  // again.
  return unionPaths(accumulated);
}

PathsD shapeOutline(const ShapeParams& shape) {
  // Written so that NaN sizes count as the smallest.
  const double w = shape.width >= 0.001f ? double(shape.width) : 0.001;
  const double h = shape.height >= 0.001f ? double(shape.height) : 0.001;
  PathsD result;
  if (shape.type == 6) {
    result = svgOutline(shape.svgPath, w, h);
  } else {
    PathsD base{basePath(shape, w / 2, h / 2, h)};
    if (!inRange(base)) return {};
    result = unionPaths(base);
  }
  const double round = shape.roundness > 0 ? double(shape.roundness) : 0.0;
  // Kept under half the shorter side, so a 2 × 1 rectangle still has a strip 0.02 high after
  // shrinking by 0.49. The four offsets below add up to zero, which brings straight edges back to
  // where they were.
  const double r = std::min(0.49 * std::min(w, h), round);
  if (r > 1e-6 && !result.empty()) {
    // Shrink then grow rounds the convex corners; grow then shrink the
    // concave ones.
    result = inflatePaths(result, -r);
    result = inflatePaths(result, r);
    result = inflatePaths(result, r);
    result = inflatePaths(result, -r);
    result = unionPaths(result);
  }
  return result;
}

} // namespace tarn::q3d
