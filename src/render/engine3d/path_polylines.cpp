/*
 * Flattens vector outlines into closed polylines for the 3D scene and bakes colour gradients into
 * cached strip textures. The path walk gathers points into a current contour, which a move, a
 * close or the end of the path hands to the result. Both services run their data through the same
 * chained hash, the outline to report its content and the gradient to name its texture.
 */
#include "render/engine3d/path_polylines.h"

#include "q3d/texture.h"
#include "q3d/texture_cache.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tarn::render {

namespace {

struct P2 {
  double x, y;
};

// The y axis is flipped because scene y points the other way: (200, 50) becomes (2, -0.5).
P2 toScene(const gfx::Point& p) {
  return {p.x * 0.01, -p.y * 0.01};
}

// Points per curve: about one per 3 degrees of turn between the first and
// last control legs, 8 when a leg has no direction.
int curveSteps(P2 p0, P2 p1, P2 last, P2 end) {
  const double ax = p1.x - p0.x, ay = p1.y - p0.y;
  const double ex = end.x - last.x, ey = end.y - last.y;
  const double la = std::hypot(ax, ay), le = std::hypot(ex, ey);
  if (!(la > 1e-9 && le > 1e-9)) return 8;
  // Rounding can push the cosine slightly past 1, where `acos` would return NaN.
  const double c = std::clamp((ax * ex + ay * ey) / (la * le), -1.0, 1.0);
  const double degrees = std::acos(c) * 180.0 / 3.14159265358979323846;
  // A straight run gives the minimum of 3, and a half turn would ask for 62 and is held at 48.
  return std::clamp(static_cast<int>(std::ceil(degrees / 3)) + 2, 3, 48);
}

} // namespace

// Passing the previous result as the seed chains several blocks into one hash; a length of zero
// returns the seed unchanged.
std::uint64_t fnv1a(const void* bytes, std::size_t length, std::uint64_t seed) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::uint64_t h = seed;
  for (std::size_t i = 0; i < length; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

std::vector<Polyline2> pathPolylines(const gfx::Path& path, std::uint64_t* hash) {
  std::vector<Polyline2> out;
  std::vector<P2> current;
  // Ends the current contour. The closing point is dropped first, so a triangle that returns to
  // its start counts as three points, while a line out and back is left with two and is discarded.
  // Clearing at the end makes a second call harmless.
  auto finish = [&] {
    if (current.size() >= 2 && std::abs(current.back().x - current.front().x) <= 1e-7 &&
        std::abs(current.back().y - current.front().y) <= 1e-7)
      current.pop_back();
    if (current.size() >= 3) {
      Polyline2 line;
      line.reserve(current.size());
      for (const P2& p : current)
        line.push_back({float(p.x), float(p.y)});
      out.push_back(std::move(line));
    }
    current.clear();
  };
  const std::vector<gfx::Point>& pts = path.points();
  std::size_t k = 0;
  P2 last{0, 0};
  for (gfx::PathVerb verb : path.verbs()) {
    const auto need = static_cast<std::size_t>(gfx::pointsOfVerb(verb));
    // Checked before any point is read; the contour gathered so far is still finished after the
    // loop.
    if (k + need > pts.size()) break; // a damaged path ends here
    switch (verb) {
    case gfx::PathVerb::Move:
      finish();
      last = toScene(pts[k]);
      current.push_back(last);
      break;
    case gfx::PathVerb::Line:
      last = toScene(pts[k]);
      current.push_back(last);
      break;
    case gfx::PathVerb::Quad: {
      // The rational form with weight 1.
      const P2 p0 = last, p1 = toScene(pts[k]), p2 = toScene(pts[k + 1]);
      const int steps = curveSteps(p0, p1, p1, p2);
      // Starts at 1 because the curve's start is already the last point stored. At the final step
      // t is exactly 1, so the curve ends on its end point.
      for (int i = 1; i <= steps; ++i) {
        const double t = double(i) / steps, s = 1 - t;
        const double den = s * s + 2 * s * t + t * t;
        current.push_back({(s * s * p0.x + 2 * s * t * p1.x + t * t * p2.x) / den,
                           (s * s * p0.y + 2 * s * t * p1.y + t * t * p2.y) / den});
      }
      last = p2;
      break;
    }
    case gfx::PathVerb::Cubic: {
      const P2 p0 = last, p1 = toScene(pts[k]), p2 = toScene(pts[k + 1]), p3 = toScene(pts[k + 2]);
      // The directions of the outer legs miss the bends of an S-shaped curve, so cubics get two
      // extra steps.
      const int count = curveSteps(p0, p1, p2, p3) + 2;
      for (int i = 1; i <= count; ++i) {
        const double t = double(i) / count, s = 1 - t;
        const double a = s * s * s, b = 3 * s * s * t, c = 3 * s * t * t, d = t * t * t;
        current.push_back(
            {a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y});
      }
      last = p3;
      break;
    }
    case gfx::PathVerb::Close:
      finish();
      break;
    }
    k += need;
  }
  finish();
  // Hashes the rounded floats that are returned, so changes too small to alter them leave the hash
  // alone. An empty result gives the seed.
  if (hash) {
    std::uint64_t h = kPathHashSeed;
    for (const Polyline2& line : out)
      for (const q3d::vec2& p : line) {
        h = fnv1a(&p.x, sizeof(float), h);
        h = fnv1a(&p.y, sizeof(float), h);
      }
    *hash = h;
  }
  return out;
}

// The hash of the stops' raw values names the texture, so a second call with equal stops returns
// before any pixel is made.
std::string tubeGradientTexture(const std::vector<core::GradientStop>& stops) {
  std::uint64_t h = kPathHashSeed;
  for (const core::GradientStop& s : stops)
    for (double v : {s.position, s.color.r, s.color.g, s.color.b, s.color.a})
      h = fnv1a(&v, sizeof v, h);
  char key[64];
  std::snprintf(key, sizeof key, "tarn:tube:gradient:%016llx", static_cast<unsigned long long>(h));
  if (q3d::findTexture(key)) return key;
  auto texture = std::make_shared<q3d::Texture>();
  q3d::TextureLevel level;
  level.width = 512;
  level.height = 2;
  level.pixels.resize(512 * 2 * 4);
  // NaN becomes 0 first, since neither the clamp nor the rounding would give it a usable value.
  auto byte = [](double c) {
    return static_cast<std::uint8_t>(
        std::lround(std::clamp(std::isnan(c) ? 0.0 : c, 0.0, 1.0) * 255));
  };
  for (int i = 0; i < 512; ++i) {
    // Samples at texel centres, from about 0.001 to 0.999, and writes the same colour to both
    // rows.
    const core::Color c = core::sampleGradient(stops, (i + 0.5) / 512, core::GradientSpace::RGB);
    for (int row = 0; row < 2; ++row) {
      std::uint8_t* px = &level.pixels[static_cast<std::size_t>((row * 512 + i) * 4)];
      px[0] = byte(c.r);
      px[1] = byte(c.g);
      px[2] = byte(c.b);
      px[3] = 255;
    }
  }
  texture->levels.push_back(std::move(level));
  // The bytes hold the gradient colours without conversion to linear, so the texture has to be
  // marked as sRGB.
  texture->srgb = true;
  texture->buildMips();
  q3d::putTexture(key, std::move(texture));
  return key;
}

} // namespace tarn::render
