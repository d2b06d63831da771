// Filling and stroking antialiased paths over a 1920×1080 float surface
// (flattening, our stroker, Cairo's coverage, shading and blending), next to
// Cairo alone doing the same fill and stroke on its own 8-bit surface in the
// same run: the anchor shows what our geometry and float blending add on
// top of the scan conversion. Ratios are printed as "x_cairo".
#include "gfx/canvas.h"
#include "gfx/surface.h"

#include <benchmark/benchmark.h>

#include <cairo.h>

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace tarn;

// Times an antialiased fill and stroke of one fixed shape drawn through the canvas against Cairo
// drawing the same outline. The shape is built once and shared, and two converters turn it into a
// library path or into Cairo path calls, so both sides get the same coordinates. main first
// measures Cairo directly and stores seconds per draw in a shared map. The canvas benchmark
// divides its own mean by that entry, so the map must be filled before the benchmarks run.
constexpr int kW = 1920, kH = 1080;

// A ring of 24 stars of 7 points over the frame, with straight edges, and a
// wavy closed curve through them: about 400 edges and 48 cubics.
struct Shape {
  std::vector<std::vector<gfx::Point>> stars;
  // Each entry holds start, two control points and end, and starts where the one before it ended,
  // so the path builders read the start of the first entry only.
  std::vector<std::array<gfx::Point, 4>> cubics; // one closed contour
};

Shape makeShape() {
  Shape s;
  for (int k = 0; k < 24; ++k) {
    // 0.2618 is a 24th of a turn in radians; the centres lie on an ellipse that keeps even the
    // 70-pixel tips inside the frame.
    const float a = static_cast<float>(k) * 0.2618f;
    const gfx::Point c{960 + 420 * std::cos(a), 540 + 380 * std::sin(a)};
    std::vector<gfx::Point> star;
    for (int i = 0; i < 14; ++i) {
      // Even corners are tips and odd ones notches, so 14 corners at 0.4488 radians make 7 points.
      const float r = i % 2 ? 28.0f : 70.0f;
      const float b = static_cast<float>(i) * 0.4488f + a;
      star.push_back({c.x + r * std::cos(b), c.y + r * std::sin(b)});
    }
    s.stars.push_back(std::move(star));
  }
  gfx::Point prev{960 + 300, 540};
  for (int k = 1; k <= 48; ++k) {
    const float a = static_cast<float>(k) * 0.1309f;
    // The radius alternates between 360 for odd k and 260 for even k. The last point is near
    // (1220, 540) while the curve starts at (1260, 540), so closing it adds a straight edge of
    // about 40 pixels.
    const float r = 300 + (k % 2 ? 60.0f : -40.0f);
    const gfx::Point p{960 + r * std::cos(a), 540 + r * std::sin(a)};
    const gfx::Point d = (p - prev) * (1.0f / 3);
    // Both control points are shifted by the same vector, a third of the chord long and at right
    // angles to it, so the piece bows to one side. A chord of (30, 0) gives d = (10, 0) and a
    // shift of (0, -10).
    s.cubics.push_back({prev, prev + gfx::Point{d.y, -d.x}, p - gfx::Point{-d.y, d.x}, p});
    prev = p;
  }
  return s;
}

const Shape& shape() {
  static const Shape s = makeShape();
  return s;
}

gfx::Path ourPath() {
  gfx::Path p;
  for (const auto& star : shape().stars)
    p.addPoly(star, true);
  p.moveTo(shape().cubics.front()[0]);
  for (const auto& c : shape().cubics)
    p.cubicTo(c[1], c[2], c[3]);
  return p.close();
}

void cairoPath(cairo_t* cr) {
  for (const auto& star : shape().stars) {
    cairo_move_to(cr, star[0].x, star[0].y);
    for (std::size_t i = 1; i < star.size(); ++i)
      cairo_line_to(cr, star[i].x, star[i].y);
    cairo_close_path(cr);
  }
  cairo_move_to(cr, shape().cubics.front()[0].x, shape().cubics.front()[0].y);
  for (const auto& c : shape().cubics)
    cairo_curve_to(cr, c[1].x, c[1].y, c[2].x, c[2].y, c[3].x, c[3].y);
  cairo_close_path(cr);
}

std::map<std::string, double>& anchors() {
  static std::map<std::string, double> m;
  return m;
}

double timeCairo(bool stroke) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgba(cr, 0.8, 0.3, 0.2, 0.7);
  cairo_set_line_width(cr, 6);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  auto once = [&] {
    // Cairo's fill and stroke consume the current path, so it is laid down again for each draw and
    // its cost is part of the time.
    cairoPath(cr);
    stroke ? cairo_stroke(cr) : cairo_fill(cr);
    cairo_surface_flush(surface);
  };
  // An untimed first draw keeps one-off work, such as building the shared shape, out of the mean.
  once();
  const int runs = 20;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i)
    once();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / runs;
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return seconds;
}

void BM_CairoAlone(benchmark::State& state) {
  const bool stroke = state.range(0) != 0;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgba(cr, 0.8, 0.3, 0.2, 0.7);
  cairo_set_line_width(cr, 6);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (auto _ : state) {
    cairoPath(cr);
    stroke ? cairo_stroke(cr) : cairo_fill(cr);
    cairo_surface_flush(surface);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

void BM_Canvas(benchmark::State& state) {
  const bool stroke = state.range(0) != 0;
  auto surface = gfx::Surface::make(kW, kH);
  // Built once before the loop, so path construction is not in the canvas time.
  const gfx::Path path = ourPath();
  gfx::Paint paint;
  paint.color = {0.8f, 0.3f, 0.2f, 0.7f};
  paint.antiAlias = true;
  if (stroke) {
    paint.setStroke(6);
    paint.stroke.join = gfx::StrokeJoin::Round;
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    surface->canvas().drawPath(path, paint);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  // A missing name reads as 0, which leaves the counter out instead of dividing by zero. With 0.03
  // s over 10 draws and an anchor of 0.002 s, the ratio is 1.5.
  const double anchor = anchors()[stroke ? "stroke" : "fill"];
  if (anchor > 0 && state.iterations() > 0)
    state.counters["x_cairo"] = seconds / static_cast<double>(state.iterations()) / anchor;
}

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  anchors()["fill"] = timeCairo(false);
  anchors()["stroke"] = timeCairo(true);
  benchmark::RegisterBenchmark("cairo_alone/fill", BM_CairoAlone)
      ->Arg(0)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("canvas/fill", BM_Canvas)->Arg(0)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("cairo_alone/stroke", BM_CairoAlone)
      ->Arg(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("canvas/stroke", BM_Canvas)->Arg(1)->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
