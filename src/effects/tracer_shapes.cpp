// The tracer's composite figures: crosses, axes, arrowheads, styled lines,
// splines and connection routes, all made of canvas lines and dots.
#include "effects/tracer_canvas.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarn::effects::tracer {

namespace {

struct Colour {
  float r, g, b, a;
};

// The walk along a dash pattern; its state carries from piece to piece of
// one polyline or path.
class DashWalker {
public:
  // Positive entries are drawn lengths and negative ones are gaps, so the sign alone tells piece()
  // whether to draw. A dash-dot pattern uses all four entries, with a dot at least one pixel long;
  // other styles stop after the first dash and gap.
  DashWalker(int style, float thickness, float dashLength, float gapLength)
      : thickness_(thickness) {
    const float gap = std::max(gapLength, 0.0f);
    pattern_[0] = dashLength;
    pattern_[1] = -gap;
    pattern_[2] = std::max(thickness, 1.0f);
    pattern_[3] = -gap;
    entries_ = style == kDashDot ? 4 : 2;
  }

  // Walks from a to b, each step ending at the end of the pattern entry or of the piece, whichever
  // comes first. With a dash of 10 and a gap of 5, a piece 12 long draws 10, then spends 2 of the
  // gap; d_ stays at 2, so the next piece skips 3 more before drawing.
  void piece(Canvas& canvas, float ax, float ay, float bx, float by, const Colour& c) {
    float cx = ax, cy = ay;
    float r = std::hypot(bx - cx, by - cy);
    for (int steps = 0; r > 1e-6f && steps < 4096; ++steps) {
      const float e = pattern_[k_];
      const float magnitude = std::fabs(e);
      // A zero gap would move the walk nowhere, so near-zero entries are passed over and the
      // dashes on either side meet.
      if (magnitude < 0.01f) {
        advance();
        continue;
      }
      const float step = std::min(r, magnitude - d_);
      if (step <= 0) {
        advance();
        continue;
      }
      const float nx = cx + (bx - cx) * step / r, ny = cy + (by - cy) * step / r;
      if (e > 0) canvas.line(cx, cy, nx, ny, thickness_, c.r, c.g, c.b, c.a);
      cx = nx;
      cy = ny;
      // The remaining distance is measured again from the rounded position rather than reduced by
      // step, so rounding errors don't build up and the last step lands on b.
      r = std::hypot(bx - cx, by - cy);
      d_ += step;
      if (d_ >= magnitude) advance();
    }
  }

private:
  void advance() {
    d_ = 0;
    k_ = (k_ + 1) % entries_;
  }
  float thickness_;
  float pattern_[4] = {};
  int entries_ = 2;
  int k_ = 0;
  // Distance already used of entry k_, kept below that entry's length between pieces.
  float d_ = 0;
};

// Dots of the Dotted style; the phase carries from piece to piece.
class Dotter {
public:
  // The radius equals the thickness, so a dot is two thicknesses wide and gapLength is the clear
  // space between dot edges: thickness 3 and gap 4 give a spacing of 10. The floor of 0.5 keeps
  // the later divisions by the spacing valid.
  Dotter(float thickness, float gapLength)
      : radius_(thickness), spacing_(std::max(0.5f, 2.0f * thickness + std::max(gapLength, 0.0f))) {
  }

  void piece(Canvas& canvas, float ax, float ay, float bx, float by, const Colour& c) {
    const double dx = double(bx) - ax, dy = double(by) - ay;
    const double length = std::sqrt(dx * dx + dy * dy);
    // Written as a negated comparison so that a NaN length also returns here; the phase is then
    // left as it was.
    if (!(length > 1e-6) || !std::isfinite(length)) return;
    // Dots lie at phase + k × spacing for k = 0 … last. Only the part of the
    // piece near the canvas can show a dot, so only its k are visited.
    const double spacing = spacing_;
    // This is −1 when the piece ends before its first dot. The phase update below relies on that:
    // with phase 5, spacing 10 and length 3, no dot is drawn and the phase becomes 2.
    const long long last = (long long)(std::floor((length - phase_) / spacing));
    double t0 = 0, t1 = length;
    // An unreachable piece gets an inverted range, which makes the loop empty, instead of
    // returning early, because the phase still has to move on.
    if (!reachable(canvas, ax, ay, dx / length, dy / length, t0, t1)) {
      t0 = 1;
      t1 = 0;
    }
    const long long kFirst = std::max(0LL, (long long)std::ceil((t0 - phase_) / spacing));
    const long long kLast = std::min(last, (long long)std::floor((t1 - phase_) / spacing));
    for (long long k = kFirst; k <= kLast && k - kFirst < kMaxDotsPerPiece; ++k) {
      const double s = phase_ + double(k) * spacing;
      canvas.dot(float(ax + dx * s / length), float(ay + dy * s / length), radius_, c.r, c.g, c.b,
                 c.a);
    }
    // Distance from the start of the next piece to its first dot. It is worked out from last, not
    // from the dots visited, so clipping never shifts the pattern. With spacing 10 and phase 0, a
    // piece of 25 has dots at 0, 10 and 20 and leaves phase 5.
    phase_ = phase_ + double(last + 1) * spacing - length;
  }

private:
  static constexpr long long kMaxDotsPerPiece = 1 << 20;

  // Narrows [t0, t1] along the ray to where a dot could touch the canvas;
  // false when nowhere. Dots left out could not change a pixel on either
  // path, since the replay also draws only inside the canvas.
  bool reachable(const Canvas& canvas, double ox, double oy, double ux, double uy, double& t0,
                 double& t1) const {
    // A dot whose centre is outside the canvas can still reach in by its radius; the two extra
    // pixels leave room for its soft edge.
    const double margin = double(radius_) + 2.0;
    const double lo[2] = {-margin, -margin};
    const double hi[2] = {canvas.width + margin, canvas.height + margin};
    const double o[2] = {ox, oy}, u[2] = {ux, uy};
    for (int axis = 0; axis < 2; ++axis) {
      // A ray almost parallel to this axis' borders would divide by nearly zero. It either stays
      // between them all along, and sets no limit, or never gets there.
      if (std::fabs(u[axis]) < 1e-12) {
        if (o[axis] < lo[axis] || o[axis] > hi[axis]) return false;
        continue;
      }
      double a = (lo[axis] - o[axis]) / u[axis], b = (hi[axis] - o[axis]) / u[axis];
      // A ray running towards lower coordinates meets the high border first, so the two crossings
      // are put in order before narrowing.
      if (a > b) std::swap(a, b);
      t0 = std::max(t0, a);
      t1 = std::min(t1, b);
    }
    return t0 <= t1;
  }

  float radius_;
  float spacing_;
  double phase_ = 0;
};

// Draws one straight piece in the style.
struct Styler {
  Canvas& canvas;
  int style;
  float thickness;
  Colour colour;
  DashWalker dashes;
  Dotter dots;

  Styler(Canvas& c, int s, float t, const Colour& col, float dashLength, float gapLength)
      : canvas(c), style(s), thickness(t), colour(col), dashes(s, t, dashLength, gapLength),
        dots(t, gapLength) {
    // Without a dash length the pattern would have no dash to draw, so the line becomes solid.
    if ((style == kDashed || style == kDashDot) && dashLength <= 0) style = kSolid;
  }

  void piece(float ax, float ay, float bx, float by) {
    if (style == kDotted) {
      if (thickness > 0) dots.piece(canvas, ax, ay, bx, by, colour);
    } else if (style == kDashed || style == kDashDot) {
      dashes.piece(canvas, ax, ay, bx, by, colour);
    } else {
      canvas.line(ax, ay, bx, by, thickness, colour.r, colour.g, colour.b, colour.a);
    }
  }
};

bool allFinite(const std::vector<float>& xs, const std::vector<float>& ys) {
  for (std::size_t i = 0; i < xs.size(); ++i)
    if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) return false;
  return true;
}

// Samples of a piece `length` long: one per two pixels, at least 4, capped.
int samplesFor(float length) {
  // The test is negated and comes before the cast, so NaN and infinite lengths take the cap and
  // never reach int. A length of 100 gives 50 samples, and one of 5 gives the minimum of 4.
  const float half = 0.5f * length;
  if (!(half < float(kMaxSegmentSamples))) return kMaxSegmentSamples;
  return std::max(4, int(half));
}

} // namespace

// Two strokes run back from the tip, each 0.6 radians (about 34°) off the reversed direction. Only
// the angle of dir counts, not its length, but a direction close to zero has no angle and draws
// nothing. The strokes grow with the line: thickness 2 makes them 12 long.
void Canvas::arrowHead(float tipX, float tipY, float dirX, float dirY, float thickness, float red,
                       float green, float blue, float alpha) {
  if (!(std::hypot(dirX, dirY) >= 1e-6f)) return;
  const float theta = std::atan2(dirY, dirX);
  const float s = 3.0f * thickness + 6.0f;
  line(tipX, tipY, tipX - s * std::cos(theta + 0.6f), tipY - s * std::sin(theta + 0.6f), thickness,
       red, green, blue, alpha);
  line(tipX, tipY, tipX - s * std::cos(theta - 0.6f), tipY - s * std::sin(theta - 0.6f), thickness,
       red, green, blue, alpha);
}

void Canvas::plusCross(float x, float y, float size, float thickness, float red, float green,
                       float blue, float alpha) {
  line(x - size, y, x + size, y, thickness, red, green, blue, alpha);
  line(x, y - size, x, y + size, thickness, red, green, blue, alpha);
}

void Canvas::xCross(float x, float y, float size, float thickness, float red, float green,
                    float blue, float alpha) {
  // Size times 1/√2, so the diagonal arms are as long as those of plusCross.
  const float k = size * 0.70710677f;
  line(x - k, y - k, x + k, y + k, thickness, red, green, blue, alpha);
  line(x - k, y + k, x + k, y - k, thickness, red, green, blue, alpha);
}

void Canvas::targetTicks(float x, float y, float size, float thickness, float red, float green,
                         float blue, float alpha) {
  // Each tick is centred at distance size from the middle and points along its axis: with size 10
  // it runs from 6 to 14, leaving the centre open.
  const float l = 0.4f * size;
  line(x, y + size - l, x, y + size + l, thickness, red, green, blue, alpha);
  line(x, y - size - l, x, y - size + l, thickness, red, green, blue, alpha);
  line(x - size - l, y, x - size + l, y, thickness, red, green, blue, alpha);
  line(x + size - l, y, x + size + l, y, thickness, red, green, blue, alpha);
}

void Canvas::coordAxes(float x0, float y0, float x1, float y1, float cx, float cy, float t,
                       float red, float green, float blue, float alpha) {
  const float w = x1 - x0, h = y1 - y0;
  if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h) || !std::isfinite(cx) ||
      !std::isfinite(cy) || !std::isfinite(t))
    return;
  // The axes reach a quarter of the box past each side, so a box from 0 to 100 gets an axis from
  // −25 to 125.
  const float xa = x0 - w / 4.0f, xb = x1 + w / 4.0f;
  const float ya = y0 - h / 4.0f, yb = y1 + h / 4.0f;
  line(xa, cy, xb, cy, t, red, green, blue, alpha);
  line(cx, ya, cx, yb, t, red, green, blue, alpha);
  // A sixth of the shorter side, held between 6 and 40 pixels: a 120 × 240 box gets a tick every
  // 20.
  const float step = std::clamp(std::min(w, h) / 6.0f, 6.0f, 40.0f);
  const float tickHalf = 1.5f * t + 3.0f;
  const float tickThickness = std::max(0.5f, 0.5f * t);
  // A tick every step along the longer axis; the cap keeps a box far larger
  // than any canvas from stalling the frame.
  for (int k = 1; k <= kMaxSegmentSamples; ++k) {
    const float d = float(k) * step;
    bool any = false;
    if (cx + d <= xb) {
      line(cx + d, cy - tickHalf, cx + d, cy + tickHalf, tickThickness, red, green, blue, alpha);
      any = true;
    }
    if (cx - d >= xa) {
      line(cx - d, cy - tickHalf, cx - d, cy + tickHalf, tickThickness, red, green, blue, alpha);
      any = true;
    }
    if (cy + d <= yb) {
      line(cx - tickHalf, cy + d, cx + tickHalf, cy + d, tickThickness, red, green, blue, alpha);
      any = true;
    }
    if (cy - d >= ya) {
      line(cx - tickHalf, cy - d, cx + tickHalf, cy - d, tickThickness, red, green, blue, alpha);
      any = true;
    }
    // d only grows, so once all four directions have passed their ends no later k can add a tick.
    if (!any) break;
  }
  // The end bars are twice as long as the ticks and have the full axis thickness.
  const float bar = 2.0f * tickHalf;
  line(xa, cy - bar, xa, cy + bar, t, red, green, blue, alpha);
  line(xb, cy - bar, xb, cy + bar, t, red, green, blue, alpha);
  line(cx - bar, ya, cx + bar, ya, t, red, green, blue, alpha);
  line(cx - bar, yb, cx + bar, yb, t, red, green, blue, alpha);
}

void Canvas::polyline(const std::vector<float>& xs, const std::vector<float>& ys, float thickness,
                      float red, float green, float blue, float alpha, int style, float dashLength,
                      float gapLength) {
  const std::size_t n = std::min(xs.size(), ys.size());
  // A single non-finite coordinate drops the whole figure, not just the pieces touching it.
  if (n < 2 || !allFinite(xs, ys)) return;
  Styler styler(*this, style, thickness, {red, green, blue, alpha}, dashLength, gapLength);
  for (std::size_t i = 0; i + 1 < n; ++i)
    styler.piece(xs[i], ys[i], xs[i + 1], ys[i + 1]);
}

namespace {

// A Catmull-Rom cubic: at(0) gives p1 and at(1) gives p2, while p0 and p3 only shape the tangents.
// The slope at p1 is half of p2 − p0, which the preceding segment shares at its end, so the path
// has no kink at its points.
struct Segment {
  float p0x, p0y, p1x, p1y, p2x, p2y, p3x, p3y;
  void at(float t, float& x, float& y) const {
    const float t2 = t * t, t3 = t2 * t;
    x = 0.5f * (2 * p1x + (p2x - p0x) * t + (2 * p0x - 5 * p1x + 4 * p2x - p3x) * t2 +
                (3 * p1x - p0x - 3 * p2x + p3x) * t3);
    y = 0.5f * (2 * p1y + (p2y - p0y) * t + (2 * p0y - 5 * p1y + 4 * p2y - p3y) * t2 +
                (3 * p1y - p0y - 3 * p2y + p3y) * t3);
  }
};

// Needs i + 1 < n. The end points are repeated where a neighbour is lacking: for n = 4, segment 0
// uses points 0, 0, 1, 2 and segment 2 uses 1, 2, 3, 3.
Segment segmentOf(const std::vector<float>& xs, const std::vector<float>& ys, std::size_t i,
                  std::size_t n) {
  const std::size_t a = i == 0 ? 0 : i - 1, c = std::min(i + 1, n - 1), d = std::min(i + 2, n - 1);
  return {xs[a], ys[a], xs[i], ys[i], xs[c], ys[c], xs[d], ys[d]};
}

} // namespace

void Canvas::splinePath(const std::vector<float>& xs, const std::vector<float>& ys, float thickness,
                        float red, float green, float blue, float alpha, int style,
                        float dashLength, float gapLength, bool arrows) {
  const std::size_t n = std::min(xs.size(), ys.size());
  if (n < 2 || !allFinite(xs, ys)) return;
  Styler styler(*this, style, thickness, {red, green, blue, alpha}, dashLength, gapLength);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const Segment seg = segmentOf(xs, ys, i, n);
    // The count follows the straight distance between the two points, not the length of the curve.
    const int m = samplesFor(std::hypot(seg.p2x - seg.p1x, seg.p2y - seg.p1y));
    float px = seg.p1x, py = seg.p1y;
    for (int j = 1; j <= m; ++j) {
      float qx = 0, qy = 0;
      seg.at(float(j) / float(m), qx, qy);
      styler.piece(px, py, qx, qy);
      px = qx;
      py = qy;
    }
  }
  if (!arrows) return;
  // Arrowheads come in a second pass so that they lie over the whole path. Each sits at its
  // segment's middle parameter and takes its direction from the curve just before and after it;
  // they are solid whatever the style.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const Segment seg = segmentOf(xs, ys, i, n);
    float mx, my, ax, ay, bx, by;
    seg.at(0.5f, mx, my);
    seg.at(0.45f, ax, ay);
    seg.at(0.55f, bx, by);
    arrowHead(mx, my, bx - ax, by - ay, thickness, red, green, blue, alpha);
  }
}

// Replaces the contents of xs and ys with a route from the first point to the second. Unknown
// shapes, and ends that nearly coincide or have a NaN distance, give the plain two-point line.
void routePoints(int shape, float x0, float y0, float x1, float y1, float curvature,
                 std::vector<float>& xs, std::vector<float>& ys) {
  xs.clear();
  ys.clear();
  const float length = std::hypot(x1 - x0, y1 - y0);
  if (!(length >= 1e-4f) || (shape != kCurved && shape != kCircuit)) {
    xs = {x0, x1};
    ys = {y0, y1};
    return;
  }
  if (shape == kCurved) {
    // The control point of a quadratic Bézier, moved off the midpoint at right angles to the chord
    // by curvature times its length. From (0, 0) to (100, 0) with curvature 0.2 it is (50, 20),
    // and the curve itself passes through (50, 10).
    const float kx = (x0 + x1) / 2.0f + curvature * -(y1 - y0);
    const float ky = (y0 + y1) / 2.0f + curvature * (x1 - x0);
    const int m = samplesFor(length);
    xs.reserve(std::size_t(m) + 1);
    ys.reserve(std::size_t(m) + 1);
    for (int i = 0; i <= m; ++i) {
      const float t = float(i) / float(m), u = 1.0f - t;
      xs.push_back(u * u * x0 + 2.0f * t * u * kx + t * t * x1);
      ys.push_back(u * u * y0 + 2.0f * t * u * ky + t * t * y1);
    }
    return;
  }
  // The longer direction is split in half and the shorter one crossed in between; a tie starts
  // horizontally. From (0, 0) to (100, 40) the corners are (50, 0) and (50, 40).
  if (std::fabs(x1 - x0) >= std::fabs(y1 - y0)) {
    const float mx = (x0 + x1) / 2.0f;
    xs = {x0, mx, mx, x1};
    ys = {y0, y0, y1, y1};
  } else {
    const float my = (y0 + y1) / 2.0f;
    xs = {x0, x0, x1, x1};
    ys = {y0, my, my, y1};
  }
}

} // namespace tarn::effects::tracer
