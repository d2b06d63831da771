// Clipping to a rectangle with rounded corners converts only the rows at its
// corners and repeats one straight row: the coverage must equal converting
// the whole area, pixel for pixel, for every radius, size and transform.
#include "core/base/thread_pool.h"
#include "gfx/canvas.h"
#include "gfx/coverage.h"
#include "gfx/flatten.h"
#include "gfx/parallel.h"
#include "gfx/surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace tarn::gfx {
namespace {

struct Shape {
  const char* name;
  Rect rect;
  float radius;
  Matrix3 matrix;
};

// A turn by exactly 90 degrees (a rotation of 90 in float is off by a little).
Matrix3 quarterTurn() {
  return Matrix3::makeAll(0, -1, 0, 1, 0, 0, 0, 0, 1);
}

std::vector<Shape> shapes() {
  const Matrix3 id;
  return {
      {"card on whole pixels", {12, 12, 200, 150}, 14, id},
      {"card on fractions", {10.25f, 7.5f, 190.75f, 160.5f}, 14, id},
      {"odd radius", {20.5f, 30, 180, 170.25f}, 14.3f, id},
      {"small radius", {5, 5, 120, 90}, 0.5f, id},
      {"round ends", {30, 40, 210, 80}, 20, id},
      {"scaled", {10, 10, 120, 100}, 8, Matrix3::makeScale(1.5f, 1.5f)},
      {"stretched and moved",
       {5, 5, 100, 140},
       6,
       Matrix3::makeTranslate(0.3f, 0.6f) * Matrix3::makeScale(2, 1)},
      {"mirrored",
       {10, 10, 110, 120},
       9,
       Matrix3::makeTranslate(230, 0) * Matrix3::makeScale(-1, 1)},
      {"quarter turn", {10, 10, 150, 100}, 12, Matrix3::makeTranslate(200, 0) * quarterTurn()},
      {"tilted", {40, 40, 170, 130}, 12, Matrix3::makeRotate(12)},
      {"past the surface", {-30, -20, 300, 260}, 24, id},
  };
}

// The rounded rectangle's coverage converted whole: the reference.
CoverageMask whole(const Shape& s, const IRect& area) {
  return rasterize(flattenForFill(Path().addRRect(s.rect, s.radius, s.radius), s.matrix),
                   PathFillType::Winding, area, true);
}

// What a clip lets through: an opaque paint over everything, as alpha.
std::vector<float> clipped(const std::function<void(Canvas&)>& clip) {
  auto surface = Surface::make(240, 200);
  Canvas& canvas = surface->canvas();
  canvas.save();
  clip(canvas);
  Paint paint;
  paint.color = {1, 1, 1, 1};
  canvas.drawPaint(paint);
  canvas.restore();
  std::vector<float> alpha;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 240; ++x)
      alpha.push_back(surface->readPixel(x, y).a);
  return alpha;
}

TEST(ClipBands, BandedCoverageEqualsTheWholeConversion) {
  const IRect area{0, 0, 240, 200};
  for (const Shape& s : shapes()) {
    SCOPED_TRACE(s.name);
    const Polylines lines = flattenForFill(Path().addRRect(s.rect, s.radius, s.radius), s.matrix);
    const CoverageMask banded = bandedCoverage(lines, PathFillType::Winding, area, true);
    const CoverageMask reference = whole(s, area);
    ASSERT_EQ(banded.bounds, reference.bounds);
    ASSERT_EQ(banded.alpha.size(), reference.alpha.size());
    int differ = 0;
    for (std::size_t i = 0; i < banded.alpha.size(); ++i)
      differ += banded.alpha[i] != reference.alpha[i] ? 1 : 0;
    EXPECT_EQ(differ, 0);
  }
}

// Large areas are converted in bands of rows, on the row runner when one is
// plugged in: the bits must be those of converting the area in one go (as
// inside parallel work), for every fill rule, with and without antialiasing,
// for contours that cross, leave the area or stay wholly above or below a
// band, and for areas whose last band is short.
TEST(ClipBands, RowBandsEqualOneConversionOfTheArea) {
  std::mt19937 random(96);
  std::uniform_real_distribution<float> x(-60, 360), y(-80, 420), unit(0, 1);
  Polylines polygons;
  for (int k = 0; k < 12; ++k) {
    Polyline p;
    const int n = 3 + k % 7;
    for (int i = 0; i < n; ++i)
      p.points.push_back({x(random), y(random)});
    polygons.push_back(p);
  }
  // Small contours that lie within one band, and a long thin one across all.
  for (int k = 0; k < 20; ++k) {
    const float cx = x(random), cy = y(random), r = 2 + 10 * unit(random);
    Polyline p;
    for (int i = 0; i < 12; ++i) {
      const float t = float(i) * 0.5235988f;
      p.points.push_back({cx + r * std::cos(t), cy + r * std::sin(t)});
    }
    polygons.push_back(p);
  }
  polygons.push_back({{{150.2f, -500}, {151.7f, -500}, {152.1f, 900}, {149.9f, 900}}, true});
  // Areas of many rows take long bands, those of few short ones.
  const IRect areas[] = {
      {0, 0, 300, 333}, {-7, 13, 290, 141}, {20, 40, 200, 104}, {10, -90, 140, 530}};
  const PathFillType fills[] = {PathFillType::Winding, PathFillType::EvenOdd,
                                PathFillType::InverseWinding, PathFillType::InverseEvenOdd};
  const auto compare = [&](const char* runner) {
    for (const IRect& area : areas)
      for (PathFillType fill : fills)
        for (bool antiAlias : {true, false}) {
          CoverageMask whole;
          core::runOnThisThreadAlone([&] { whole = rasterize(polygons, fill, area, antiAlias); });
          const CoverageMask banded = rasterize(polygons, fill, area, antiAlias);
          ASSERT_EQ(banded.bounds, whole.bounds);
          EXPECT_TRUE(banded.alpha == whole.alpha)
              << runner << ", area " << area.top << ".." << area.bottom << ", fill " << int(fill)
              << (antiAlias ? ", antialiased" : "");
        }
  };
  compare("serial rows");
  core::setParallelThreadCount(4);
  setRowRunner([](int count, const RowRange& body) { core::parallelForRows(count, body); });
  compare("rows on the pool");
  setRowRunner({});
  core::setParallelThreadCount(0);
}

TEST(ClipBands, TheBandIsTheRowsBetweenTheCorners) {
  struct Row {
    const char* name;
    Path path;
    Matrix3 matrix;
    std::pair<int, int> band;
  };
  const std::vector<Row> rows = {
      {"rounded, whole pixels", Path().addRRect({10, 20, 100, 120}, 14, 14), {}, {34, 106}},
      {"rounded, fractions", Path().addRRect({10, 20.5f, 100, 120.25f}, 8, 8), {}, {29, 112}},
      {"plain rectangle", Path().addRect({10, 20, 100, 60}), {}, {20, 60}},
      {"quarter turn", Path().addRRect({0, 0, 40, 20}, 5, 5), quarterTurn(), {5, 35}},
      {"tilted", Path().addRRect({0, 0, 40, 20}, 5, 5), Matrix3::makeRotate(10), {0, 0}},
      {"circle", Path().addRRect({0, 0, 40, 40}, 20, 20), {}, {0, 0}},
      {"two contours", Path().addRect({0, 0, 10, 40}).addRect({20, 0, 30, 40}), {}, {0, 0}},
  };
  for (const Row& r : rows)
    EXPECT_EQ(straightBand(flattenForFill(r.path, r.matrix)), r.band) << r.name;
}

TEST(ClipBands, ClipsDrawTheSameAsTheWholeConversion) {
  for (const Shape& s : shapes()) {
    SCOPED_TRACE(s.name);
    const Path rrect = Path().addRRect(s.rect, s.radius, s.radius);
    // A second contour far outside the surface keeps the shape's coverage
    // but is no single contour: its clip is converted whole.
    Path reference = rrect;
    reference.addRect({-900, -900, -890, -890});
    const auto clipBy = [&](const Path& path, bool nested) {
      return clipped([&](Canvas& c) {
        if (nested) c.clipPath(Path().addCircle({120, 100}, 90), true);
        c.save();
        c.concat(s.matrix);
        c.clipPath(path, true);
        c.restore();
      });
    };
    for (bool nested : {false, true}) {
      SCOPED_TRACE(nested ? "inside a round clip" : "alone");
      EXPECT_EQ(clipBy(rrect, nested), clipBy(reference, nested));
    }
  }
}

TEST(ClipBands, ARectOnWholePixelsCutsACoverageClip) {
  const Path rrect = Path().addRRect({10.5f, 8.25f, 200.5f, 180}, 14, 14);
  for (const Rect& cut : {Rect{0, 30, 240, 170}, Rect{40, 0, 120, 200}, Rect{150, 150, 240, 200},
                          Rect{300, 0, 320, 20}}) {
    SCOPED_TRACE(std::to_string(cut.left) + "," + std::to_string(cut.top));
    // The same rectangle with a point in the middle of a side: no longer
    // four corners on whole pixels, so its coverage is converted and multiplied.
    Path reference;
    reference.moveTo(cut.left, cut.top)
        .lineTo((cut.left + cut.right) / 2, cut.top)
        .lineTo(cut.right, cut.top)
        .lineTo(cut.right, cut.bottom)
        .lineTo(cut.left, cut.bottom)
        .close();
    const auto fast = clipped([&](Canvas& c) {
      c.clipPath(rrect, true);
      c.clipRect(cut, true);
    });
    const auto slow = clipped([&](Canvas& c) {
      c.clipPath(rrect, true);
      c.clipPath(reference, true);
    });
    EXPECT_EQ(fast, slow);
  }
}

} // namespace
} // namespace tarn::gfx
