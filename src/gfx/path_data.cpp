/*
 * Reads SVG path text from front to back and replays it as calls on a Path. parsePathData holds
 * the command in force and a view that shrinks as takeSvgNumber and takeFlag cut arguments off its
 * front. Finished segments go through a Pen, whose current point is the base for relative
 * coordinates, mirrored control points and arcs. A command draws only once its arguments have all
 * been read, so a failure leaves whole segments behind it.
 */
#include "gfx/path_data.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>

namespace tarn::gfx {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void skipSeparators(std::string_view& s) {
  while (!s.empty() && (isSpace(s.front()) || s.front() == ','))
    s.remove_prefix(1);
}

// Arc flags are single digits that may touch what follows ("a1 1 0 01 5 5").
bool takeFlag(std::string_view& s, bool& flag) {
  skipSeparators(s);
  if (s.empty() || (s.front() != '0' && s.front() != '1')) return false;
  flag = s.front() == '1';
  s.remove_prefix(1);
  return true;
}

// The pen of a path being read: where it is and where its contour began.
struct Pen {
  Path& path;
  Point at{};
  Point start{};

  void moveTo(Point p) {
    path.moveTo(p);
    at = start = p;
  }
  void lineTo(Point p) {
    path.lineTo(p);
    at = p;
  }
  void quadTo(Point c, Point p) {
    path.quadTo(c, p);
    at = p;
  }
  void cubicTo(Point c1, Point c2, Point p) {
    path.cubicTo(c1, c2, p);
    at = p;
  }
  void close() {
    path.close();
    // Drawing after a close goes on from the contour's start: in "M1 1h4v4zl2 0" the last line
    // runs from (1, 1) to (3, 1).
    at = start;
  }
};

// An elliptical arc from the pen to `to` as cubics (endpoint to centre form).
void arcTo(Pen& pen, float rx, float ry, float angle, bool large, bool sweep, Point to) {
  const float x1 = pen.at.x, y1 = pen.at.y, x2 = to.x, y2 = to.y;
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  // The maths below divides by both radii, and equal end points fix no centre, so these cases
  // become a line.
  if (rx < 1e-6f || ry < 1e-6f || (x1 == x2 && y1 == y2)) {
    pen.lineTo(to);
    return;
  }
  const double phi = angle * std::numbers::pi / 180.0;
  const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
  const double dx = (x1 - x2) / 2.0, dy = (y1 - y2) / 2.0;
  // Half the chord, turned into the ellipse's own axes with the chord's midpoint as origin.
  const double x1p = cosPhi * dx + sinPhi * dy;
  const double y1p = -sinPhi * dx + cosPhi * dy;
  double rxd = rx, ryd = ry;
  const double lambda = x1p * x1p / (rxd * rxd) + y1p * y1p / (ryd * ryd);
  // Above 1 the ellipse is too small to reach both ends, so both radii grow by the same factor.
  // From (0, 0) to (10, 0) with radii 2, lambda is 6.25 and the radii become 5.
  if (lambda > 1) {
    rxd *= std::sqrt(lambda);
    ryd *= std::sqrt(lambda);
  }
  const double num = rxd * rxd * ryd * ryd - rxd * rxd * y1p * y1p - ryd * ryd * x1p * x1p;
  const double den = rxd * rxd * y1p * y1p + ryd * ryd * x1p * x1p;
  // Rounding can push the numerator just below zero when the radii barely reach; the clamp keeps
  // the root from giving NaN.
  double factor = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
  if (large == sweep) factor = -factor;
  const double cxp = factor * rxd * y1p / ryd;
  const double cyp = -factor * ryd * x1p / rxd;
  const double cx = cosPhi * cxp - sinPhi * cyp + (x1 + x2) / 2.0;
  const double cy = sinPhi * cxp + cosPhi * cyp + (y1 + y2) / 2.0;
  auto angleOf = [](double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  };
  const double theta = angleOf(1, 0, (x1p - cxp) / rxd, (y1p - cyp) / ryd);
  double delta =
      angleOf((x1p - cxp) / rxd, (y1p - cyp) / ryd, (-x1p - cxp) / rxd, (-y1p - cyp) / ryd);
  // atan2 gives the shorter way round; a full turn is added or taken when the sweep flag asks for
  // the other direction, so -90 degrees becomes 270.
  if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
  if (sweep && delta < 0) delta += 2 * std::numbers::pi;
  // One cubic covers at most a quarter turn; the small subtraction keeps rounding from adding a
  // segment to an exact quarter.
  const int segments =
      std::max(1, static_cast<int>(std::ceil(std::fabs(delta) / (std::numbers::pi / 2) - 1e-9)));
  const double step = delta / segments;
  // Handle length as a share of the tangent, about 0.5523 for a quarter turn. It is negative when
  // the step is, which points the handles along the travel.
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  auto point = [&](double t, double& px, double& py, double& tx, double& ty) {
    const double c = std::cos(t), s = std::sin(t);
    px = cx + rxd * c * cosPhi - ryd * s * sinPhi;
    py = cy + rxd * c * sinPhi + ryd * s * cosPhi;
    tx = -rxd * s * cosPhi - ryd * c * sinPhi;
    ty = -rxd * s * sinPhi + ryd * c * cosPhi;
  };
  double t = theta;
  for (int i = 0; i < segments; ++i) {
    double ax, ay, atx, aty, bx, by, btx, bty;
    point(t, ax, ay, atx, aty);
    point(t + step, bx, by, btx, bty);
    // The last cubic ends exactly on the requested point, so rounding does not carry into later
    // segments.
    if (i == segments - 1) {
      bx = x2;
      by = y2;
    }
    pen.cubicTo({static_cast<float>(ax + k * atx), static_cast<float>(ay + k * aty)},
                {static_cast<float>(bx - k * btx), static_cast<float>(by - k * bty)},
                {static_cast<float>(bx), static_cast<float>(by)});
    t += step;
  }
}

} // namespace

std::optional<float> takeSvgNumber(std::string_view& s) {
  skipSeparators(s);
  if (s.empty()) return std::nullopt;
  const char* begin = s.data();
  const char* end = s.data() + s.size();
  // from_chars takes no leading plus. The prefix removed below is counted from s.data(), so it
  // includes the sign.
  if (*begin == '+') ++begin;
  double value = 0;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr == begin) return std::nullopt;
  if (!std::isfinite(value) || !std::isfinite(static_cast<float>(value))) return std::nullopt;
  s.remove_prefix(static_cast<std::size_t>(ptr - s.data()));
  return static_cast<float>(value);
}

bool parsePathData(std::string_view d, Path& out) {
  Pen pen{out};
  char command = 0;
  char previous = 0;
  Point control{}; // the last control point, mirrored by S and T
  for (;;) {
    skipSeparators(d);
    if (d.empty()) return true;
    if (isLetter(d.front())) {
      command = d.front();
      d.remove_prefix(1);
    } else if (command == 0) {
      return false;
    }
    const bool relative = command >= 'a' && command <= 'z';
    const char upper = relative ? static_cast<char>(command - 'a' + 'A') : command;
    // Fixed before the command draws, so all points of a relative curve are measured from where it
    // began.
    const Point origin = relative ? pen.at : Point{};
    float v[7];
    auto numbers = [&](int n) {
      for (int i = 0; i < n; ++i) {
        auto x = takeSvgNumber(d);
        if (!x) return false;
        v[i] = *x;
      }
      return true;
    };
    auto at = [&](int i) { return Point{v[i] + origin.x, v[i + 1] + origin.y}; };
    bool ok = true;
    switch (upper) {
    case 'M':
      if ((ok = numbers(2))) {
        pen.moveTo(at(0));
        command = relative ? 'l' : 'L'; // further pairs are lines
      }
      break;
    case 'L':
      if ((ok = numbers(2))) pen.lineTo(at(0));
      break;
    case 'H':
      if ((ok = numbers(1))) pen.lineTo({v[0] + origin.x, pen.at.y});
      break;
    case 'V':
      if ((ok = numbers(1))) pen.lineTo({pen.at.x, v[0] + origin.y});
      break;
    case 'C':
      if ((ok = numbers(6))) {
        control = at(2);
        pen.cubicTo(at(0), control, at(4));
      }
      break;
    case 'S':
      if ((ok = numbers(4))) {
        Point first = pen.at;
        // The stored control point belongs to this curve kind only after C or S. With the pen at
        // (10, 0) and control (8, 3), the mirrored point is (12, -3).
        if (previous == 'C' || previous == 'S')
          first = {2 * pen.at.x - control.x, 2 * pen.at.y - control.y};
        control = at(0);
        pen.cubicTo(first, control, at(2));
      }
      break;
    case 'Q':
      if ((ok = numbers(4))) {
        control = at(0);
        pen.quadTo(control, at(2));
      }
      break;
    case 'T':
      if ((ok = numbers(2))) {
        Point c = pen.at;
        if (previous == 'Q' || previous == 'T')
          c = {2 * pen.at.x - control.x, 2 * pen.at.y - control.y};
        // Stored even when it is just the pen's position, because a following T mirrors it in
        // turn.
        control = c;
        pen.quadTo(c, at(0));
      }
      break;
    case 'A': {
      bool large = false, sweep = false;
      // Flags are read digit by digit, since a number reader would take "01" as a single 1.
      ok = numbers(3) && takeFlag(d, large) && takeFlag(d, sweep);
      float end[2] = {0, 0};
      for (int i = 0; ok && i < 2; ++i) {
        auto x = takeSvgNumber(d);
        ok = x.has_value();
        if (ok) end[i] = *x;
      }
      if (ok) arcTo(pen, v[0], v[1], v[2], large, sweep, {end[0] + origin.x, end[1] + origin.y});
      break;
    }
    case 'Z':
      pen.close();
      // A close consumes no arguments, so leaving it in force would loop forever on a number after
      // it; clearing it makes that number an error.
      command = 0;
      break;
    default:
      ok = false;
    }
    if (!ok) return false;
    previous = upper;
  }
}

} // namespace tarn::gfx
