/*
 * Writes gradient stops as text, reads them back and samples the colour at a position. In the
 * text, stops are joined by ';' and each is five numbers: position, red, green, blue, alpha.
 * parseGradient returns its stops sorted, and sampleGradient relies on that order, so stops from
 * elsewhere must be sorted first. Sampling converts the two neighbouring colours to the chosen
 * space, mixes them there and converts back.
 */
#include "core/model/gradient.h"

#include "core/base/srgb.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace tarn::core {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads one number after optional white space, like a stream reader but
// without the C locale. Non-finite numbers are refused, as a stream refuses them.
std::optional<double> readNumber(std::string_view& s) {
  std::size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  // from_chars refuses a leading plus, so it is skipped here. In "+-5" it stays, which makes the
  // read fail instead of yielding -5.
  if (i < s.size() && s[i] == '+' && i + 1 < s.size() && s[i + 1] != '-') ++i;
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), v, std::chars_format::general);
  if (ec != std::errc() || !std::isfinite(v)) return std::nullopt;
  // Consumes what was read, so the next call goes on with the following number of the same stop.
  s.remove_prefix(static_cast<std::size_t>(end - s.data()));
  return v;
}

void appendNumber(std::string& out, double v) {
  char buf[32];
  // Four significant digits: 0.123456 is written as 0.1235, so a round trip through text can shift
  // values slightly.
  std::to_chars_result written =
      std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 4);
  if (written.ec != std::errc()) return;
  // Four digits round the largest numbers up past the largest double, which
  // would not read back and would lose the stop: those get every digit.
  double back = 0;
  const auto read = std::from_chars(buf, written.ptr, back, std::chars_format::general);
  if (read.ec != std::errc() || !std::isfinite(back))
    written = std::to_chars(buf, buf + sizeof buf, v);
  if (written.ec == std::errc()) out.append(buf, written.ptr);
}

double mix(double a, double b, double f) { return a + (b - a) * f; }

} // namespace

std::string gradientToText(const std::vector<GradientStop>& stops) {
  std::string text;
  for (std::size_t i = 0; i < stops.size(); ++i) {
    if (i > 0) text += ';';
    const GradientStop& s = stops[i];
    const double numbers[] = {s.position, s.color.r, s.color.g, s.color.b, s.color.a};
    for (std::size_t k = 0; k < 5; ++k) {
      if (k > 0) text += ' ';
      appendNumber(text, numbers[k]);
    }
  }
  return text;
}

std::vector<GradientStop> parseGradient(std::string_view text) {
  std::vector<GradientStop> stops;
  std::size_t start = 0;
  // The limit counts accepted stops, so malformed pieces do not use it up. A trailing ';' yields
  // an empty last piece, which is dropped.
  while (!text.empty() && start <= text.size() && stops.size() < kMaxGradientStops) {
    const std::size_t semi = text.find(';', start);
    std::string_view piece = text.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    double n[5];
    bool ok = true;
    for (double& v : n) {
      const auto read = readNumber(piece);
      if (!read) {
        ok = false;
        break;
      }
      v = *read;
    }
    // The position is clamped but the colour is not, so values above 1 survive. Anything after the
    // fifth number is ignored.
    if (ok) stops.push_back({std::clamp(n[0], 0.0, 1.0), Color{n[1], n[2], n[3], n[4]}});
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  if (stops.empty()) return {{0, {0, 0, 0, 1}}, {1, {1, 1, 1, 1}}};
  // Stable, so stops sharing a position keep their text order, which decides the colours on either
  // side of a hard edge.
  std::stable_sort(stops.begin(), stops.end(),
                   [](const GradientStop& a, const GradientStop& b) { return a.position < b.position; });
  return stops;
}

Color sampleGradient(const std::vector<GradientStop>& stops, double x, GradientSpace space) {
  if (stops.empty()) return {0, 0, 0, 1};
  // Written so that NaN takes the first stop.
  if (!(x > stops.front().position)) return stops.front().color;
  if (x >= stops.back().position) return stops.back().color;
  // Finds the first stop at or after x. A single stop has already returned above, so index 1
  // exists here.
  std::size_t i = 1;
  while (i + 1 < stops.size() && stops[i].position < x) ++i;
  const GradientStop& lo = stops[i - 1];
  const GradientStop& hi = stops[i];
  const double gap = hi.position - lo.position;
  // Between stops at 0.2 and 0.6, x = 0.3 gives 0.25. Nearly coincident stops take the upper
  // colour instead of dividing by a tiny gap.
  const double f = gap < 1e-9 ? 1.0 : (x - lo.position) / gap;
  const Color& a = lo.color;
  const Color& b = hi.color;
  Color out;
  // Alpha is mixed linearly whatever the space.
  out.a = mix(a.a, b.a, f);
  switch (space) {
  case GradientSpace::HSL: {
    const Triple p = rgbToHsl(a.r, a.g, a.b);
    const Triple q = rgbToHsl(b.r, b.g, b.b);
    const Triple c = hslToRgb(hueLerp(p.a, q.a, f), mix(p.b, q.b, f), mix(p.c, q.c, f));
    out.r = c.a, out.g = c.b, out.b = c.c;
    break;
  }
  case GradientSpace::HSV: {
    const Triple p = rgbToHsv(a.r, a.g, a.b);
    const Triple q = rgbToHsv(b.r, b.g, b.b);
    const Triple c = hsvToRgb(hueLerp(p.a, q.a, f), mix(p.b, q.b, f), mix(p.c, q.c, f));
    out.r = c.a, out.g = c.b, out.b = c.c;
    break;
  }
  case GradientSpace::Lab: {
    const Triple p = rgbToLab(a.r, a.g, a.b);
    const Triple q = rgbToLab(b.r, b.g, b.b);
    const Triple c = labToRgb(mix(p.a, q.a, f), mix(p.b, q.b, f), mix(p.c, q.c, f));
    out.r = c.a, out.g = c.b, out.b = c.c;
    break;
  }
  default:
    out.r = mix(a.r, b.r, f);
    out.g = mix(a.g, b.g, f);
    out.b = mix(a.b, b.b, f);
    break;
  }
  return out;
}

// Colour-model conversions keep colours outside the gamut: below 0 the
// curves' straight segment continues instead of clamping.
double srgbToLinear(double x) {
  return x < 0 ? x / 12.92 : srgbDecodeExact(x);
}

double linearToSrgb(double x) {
  return x < 0 ? 12.92 * x : srgbEncodeExact(x);
}

// Hue is in turns, 0 to 1, not degrees; greys get hue 0. Adding 6 keeps the red sector from going
// negative: magenta (1, 0, 1) gives -1 + 6 = 5, so 5/6.
Triple rgbToHsv(double r, double g, double b) {
  const double v = std::max({r, g, b});
  const double d = v - std::min({r, g, b});
  const double s = v > 1e-9 ? d / v : 0.0;
  double h = 0;
  if (d > 1e-9) {
    if (r == v)
      h = std::fmod((g - b) / d + 6.0, 6.0);
    else if (g == v)
      h = (b - r) / d + 2.0;
    else
      h = (r - g) / d + 4.0;
    h /= 6.0;
  }
  return {h, s, v};
}

Triple hueToRgb(double h) {
  // Wraps the hue into one turn, so -0.25 acts as 0.75. A hue of 1/3 then gives (0, 1, 0).
  const double hp = h - std::floor(h);
  return {std::clamp(std::fabs(6 * hp - 3) - 1, 0.0, 1.0), std::clamp(2 - std::fabs(6 * hp - 2), 0.0, 1.0),
          std::clamp(2 - std::fabs(6 * hp - 4), 0.0, 1.0)};
}

Triple hsvToRgb(double h, double s, double v) {
  const Triple c = hueToRgb(h);
  return {((c.a - 1) * s + 1) * v, ((c.b - 1) * s + 1) * v, ((c.c - 1) * s + 1) * v};
}

Triple rgbToHsl(double r, double g, double b) {
  const double hi = std::max({r, g, b});
  const double lo = std::min({r, g, b});
  const double l = (hi + lo) / 2;
  // The small term keeps the divisor from being zero at a lightness of exactly 1, which a colour
  // outside the gamut such as (1.5, 0.5, 0.5) reaches.
  const double s = hi - lo > 1e-9 ? (hi - lo) / (1 - std::fabs(2 * l - 1) + 1e-9) : 0.0;
  return {rgbToHsv(r, g, b).a, s, l};
}

Triple hslToRgb(double h, double s, double l) {
  const double chroma = (1 - std::fabs(2 * l - 1)) * s;
  const Triple c = hueToRgb(h);
  return {(c.a - 0.5) * chroma + l, (c.b - 0.5) * chroma + l, (c.c - 0.5) * chroma + l};
}

// Takes the shorter way round the circle: from 0.9 to 0.1 the difference -0.8 becomes 0.2, so a
// quarter of the way is 0.95. The last step wraps the result back into one turn.
double hueLerp(double a, double b, double t) {
  double d = b - a;
  if (d > 0.5) d -= 1;
  if (d < -0.5) d += 1;
  const double c = a + d * t;
  return c - std::floor(c);
}

// The matrix needs linear light, hence the decoding first. Dividing x and z by the white point
// brings white to about (100, 0, 0).
Triple rgbToLab(double r, double g, double b) {
  r = srgbToLinear(r);
  g = srgbToLinear(g);
  b = srgbToLinear(b);
  const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
  // Near and below 0 a straight line replaces the cube root, whose slope grows without bound
  // there.
  auto f = [](double q) { return q > 0.008856 ? std::cbrt(q) : 7.787 * q + 16.0 / 116.0; };
  return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

Triple labToRgb(double l, double a, double b) {
  const double fy = (l + 16) / 116;
  const double fx = a / 500 + fy;
  const double fz = fy - b / 200;
  // The threshold is the cube root of 0.008856, so both directions switch branches at the same
  // place.
  auto g = [](double q) { return q > 0.206893 ? q * q * q : (q - 16.0 / 116.0) / 7.787; };
  const double x = g(fx) * 0.95047;
  const double y = g(fy);
  const double z = g(fz) * 1.08883;
  // The result is not clamped: mixes outside the gamut come back below 0 or above 1.
  return {linearToSrgb(3.2406 * x - 1.5372 * y - 0.4986 * z), linearToSrgb(-0.9689 * x + 1.8758 * y + 0.0415 * z),
          linearToSrgb(0.0557 * x - 0.2040 * y + 1.0570 * z)};
}

} // namespace tarn::core
