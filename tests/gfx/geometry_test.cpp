#include "gfx/coverage.h"
#include "gfx/dash.h"
#include "gfx/flatten.h"
#include "gfx/measure.h"
#include "gfx/path.h"
#include "gfx/path_ops.h"
#include "gfx/stroke.h"

#include <gtest/gtest.h>

#include <numbers>

namespace tarn::gfx {
namespace {

constexpr double kPi = std::numbers::pi;

double signedArea(const Polylines& lines) {
  double area = 0;
  for (const Polyline& l : lines)
    for (std::size_t i = 0; i < l.points.size(); ++i) {
      const Point a = l.points[i], b = l.points[(i + 1) % l.points.size()];
      area += (static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y) / 2;
    }
  return area;
}

// Area a path fills, overlaps counted once.
double filledArea(const Path& p) {
  const Path merged = unionPaths(std::span<const Path>(&p, 1));
  return std::abs(signedArea(flattenForFill(merged, Matrix3())));
}

int contourCount(const Path& p) {
  return static_cast<int>(std::count(p.verbs().begin(), p.verbs().end(), PathVerb::Move));
}

TEST(Path, BuildsContoursAndBounds) {
  Path p;
  p.moveTo(1, 2).lineTo(5, 2).quadTo({7, -3}, {5, 8}).close();
  p.lineTo(0, 0); // after a close, drawing restarts at the contour's start
  ASSERT_EQ(p.verbs().size(), 6u);
  EXPECT_EQ(p.verbs()[4], PathVerb::Move);
  EXPECT_EQ(p.points()[4], (Point{1, 2}));
  EXPECT_EQ(p.bounds(), (Rect{0, -3, 7, 8}));

  Path q;
  q.addRect({0, 0, 10, 20}).addOval({0, 0, 4, 4}).addRRect({0, 0, 10, 10}, 2, 2);
  EXPECT_EQ(contourCount(q), 3);
  EXPECT_EQ(q.bounds(), (Rect{0, 0, 10, 20}));

  Path moved;
  moved.addPath(q, Matrix3::makeTranslate(5, -1));
  EXPECT_EQ(moved.bounds(), (Rect{5, -1, 15, 19}));
  EXPECT_EQ(q.makeTransform(Matrix3::makeScale(2, 3)).bounds(), (Rect{0, 0, 20, 60}));
  EXPECT_TRUE(Path().bounds().isEmpty());
}

TEST(Matrix, ProductsInversesAndThePlaneOfA4x4) {
  const Matrix3 m = Matrix3::makeTranslate(5, -2) * Matrix3::makeScale(2, 4);
  EXPECT_EQ(m.mapPoint({1, 1}), (Point{7, 2})); // scale first, then translate
  Matrix3 inv;
  ASSERT_TRUE(m.invert(&inv));
  EXPECT_EQ(inv.mapPoint({7, 2}), (Point{1, 1}));
  EXPECT_FALSE(Matrix3::makeScale(0, 1).invert(&inv));
  EXPECT_FLOAT_EQ(Matrix3::makeScale(3, -2).maxScale(), 3);

  // A perspective 4×4 (w = 1 + z/100 after a 30° turn about y, shown as its
  // rows): on z = 0 only columns x, y and the translation matter.
  const Matrix4 m4 = Matrix4::makeRowMajor(
      {0.866f, 0, 0.5f, 10, 0, 1, 0, 20, -0.5f, 0, 0.866f, 30, -0.005f, 0, 0.00866f, 1.3f});
  const Matrix3 plane = m4.asMatrix3();
  EXPECT_EQ(plane, Matrix3::makeAll(0.866f, 0, 10, 0, 1, 20, -0.005f, 0, 1.3f));
  EXPECT_EQ(Matrix4() * m4, m4);
}

TEST(Flatten, AreasOfBasicShapesMatchGeometry) {
  struct Case {
    const char* name;
    Path path;
    Matrix3 m;
    double area;
  };
  const Case cases[] = {
      {"rect", Path().addRect({0, 0, 10, 20}), Matrix3(), 200},
      {"scaled rect", Path().addRect({0, 0, 10, 20}), Matrix3::makeScale(2, 0.5f), 200},
      {"circle", Path().addCircle({50, 50}, 40), Matrix3(), kPi * 1600},
      {"oval", Path().addOval({0, 0, 60, 20}), Matrix3(), kPi * 30 * 10},
      {"rounded rect", Path().addRRect({0, 0, 40, 30}, 5, 5), Matrix3(), 1200 - (4 - kPi) * 25},
      {"rotated rect", Path().addRect({0, 0, 10, 10}), Matrix3::makeRotate(30), 100},
  };
  for (const Case& c : cases) {
    // The cubic circle is within 0.03 % of a true circle.
    EXPECT_NEAR(std::abs(signedArea(flattenForFill(c.path, c.m))), c.area, c.area * 5e-4) << c.name;
  }
}

TEST(Flatten, GeometryBehindTheEyeIsClippedNotFlipped) {
  // w = 1 − x/100: x = 100 lies on the eye plane, larger x behind it.
  const Matrix3 m = Matrix3::makeAll(1, 0, 0, 0, 1, 0, -0.01f, 0, 1);
  const Polylines across = flattenForFill(Path().addRect({50, 0, 200, 10}), m);
  ASSERT_EQ(across.size(), 1u);
  for (Point p : across[0].points) {
    // In front, x maps to x / w >= 100 for x >= 50; a flipped point would be negative.
    EXPECT_GE(p.x, 99.9f);
    EXPECT_LE(p.x, kGuard * 1.001f);
  }
  EXPECT_TRUE(flattenForFill(Path().addRect({150, 0, 200, 10}), m).empty());
  EXPECT_TRUE(flattenForFill(Path().addCircle({300, 0}, 50), m).empty());
}

TEST(Flatten, ContoursPastTheGuardBandAreCutAtIt) {
  // Inside the band a contour keeps its points as they are.
  const Polylines inside = flattenForFill(Path().addRect({-kGuard, 0, kGuard, 10}), Matrix3());
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0].points,
            (std::vector<Point>{{-kGuard, 0}, {kGuard, 0}, {kGuard, 10}, {-kGuard, 10}}));
  // Reaching past it on the right, or moved there, it is cut at the band.
  for (const Matrix3& m : {Matrix3(), Matrix3::makeTranslate(kGuard, 0)}) {
    const Polylines cut = flattenForFill(Path().addRect({0, 0, kGuard * 2, 10}), m);
    ASSERT_EQ(cut.size(), 1u);
    float right = -INFINITY;
    for (Point p : cut[0].points)
      right = std::max(right, p.x);
    EXPECT_FLOAT_EQ(right, kGuard);
  }
  EXPECT_TRUE(flattenForFill(Path().addRect({kGuard + 1, 0, kGuard + 9, 10}), Matrix3()).empty());
}

TEST(Measure, LengthsPositionsAndSegments) {
  ContourMeasureIter rect(Path().addRect({0, 0, 30, 10}), false);
  auto m = rect.next();
  ASSERT_TRUE(m);
  EXPECT_FLOAT_EQ(m->length(), 80);
  EXPECT_TRUE(m->isClosed());
  Point pos, tan;
  ASSERT_TRUE(m->getPosTan(35, &pos, &tan));
  EXPECT_EQ(pos, (Point{30, 5}));
  EXPECT_EQ(tan, (Point{0, 1}));
  ASSERT_TRUE(m->getPosTan(1000, &pos, nullptr)); // clamped to the end
  EXPECT_EQ(pos, (Point{0, 0}));
  EXPECT_FALSE(m->getPosTan(NAN, &pos, nullptr));
  EXPECT_FALSE(rect.next());

  Path piece;
  ASSERT_TRUE(m->getSegment(25, 45, &piece, true));
  ContourMeasureIter pieceIter(piece, false);
  EXPECT_NEAR(pieceIter.next()->length(), 20, 1e-4);
  EXPECT_EQ(piece.bounds(), (Rect{25, 0, 30, 10}));
  EXPECT_FALSE(m->getSegment(50, 40, &piece, true));

  ContourMeasureIter circle(Path().addCircle({0, 0}, 100), false);
  EXPECT_NEAR(circle.next()->length(), 2 * kPi * 100, 0.1);

  // A lone move and a zero-length contour are skipped.
  Path sparse;
  sparse.moveTo(5, 5).moveTo(1, 1).lineTo(1, 1).moveTo(0, 0).lineTo(3, 4);
  ContourMeasureIter it(sparse, false);
  EXPECT_FLOAT_EQ(it.next()->length(), 5);
  EXPECT_FALSE(it.next());
}

TEST(Dash, CutsContoursIntoOnPieces) {
  Path line;
  line.moveTo(0, 0).lineTo(100, 0);
  const float pattern[] = {10, 10};
  Path dashed;
  ASSERT_TRUE(dashPath(line, pattern, 0, &dashed));
  EXPECT_EQ(contourCount(dashed), 5);
  EXPECT_EQ(dashed.bounds(), (Rect{0, 0, 90, 0}));

  // A phase of 5 starts half-way into the first dash: 6 pieces, the first 5 long.
  ASSERT_TRUE(dashPath(line, pattern, 5, &dashed));
  EXPECT_EQ(contourCount(dashed), 6);
  ContourMeasureIter first(dashed, false);
  EXPECT_FLOAT_EQ(first.next()->length(), 5);

  // On a closed square of side 10 (length 40) with 15 on, 10 off, the last dash
  // (25..40) runs over the start into the first (0..15): one piece of 30.
  const float longDash[] = {15, 10};
  ASSERT_TRUE(dashPath(Path().addRect({0, 0, 10, 10}), longDash, 0, &dashed));
  EXPECT_EQ(contourCount(dashed), 1);
  ContourMeasureIter joined(dashed, false);
  EXPECT_FLOAT_EQ(joined.next()->length(), 30);
}

TEST(Dash, RefusesPatternsThatCannotDash) {
  Path line;
  line.moveTo(0, 0).lineTo(1e6f, 0);
  const std::vector<std::vector<float>> bad = {
      {},       {5},          {1, 2, 3}, {0, 0}, {-1, 2}, {INFINITY, 1},
      {NAN, 1}, {0.5f, 0.5f}, // two million pieces on this line: over the cap
  };
  for (const auto& pattern : bad) {
    Path out = Path().moveTo(7, 7).lineTo(8, 8);
    const Path before = out;
    EXPECT_FALSE(dashPath(line, pattern, 0, &out)) << pattern.size();
    EXPECT_EQ(out, before);
  }
  Path out;
  const float ok[] = {1, 1};
  EXPECT_FALSE(dashPath(line, ok, NAN, &out));
}

TEST(Stroke, AreasOfCapsAndJoinsMatchGeometry) {
  // An L of two 100-long legs, 10 wide, turning 90° at (100, 0). The legs
  // overlap in a 5×5 square at the inner corner; the outer corner is filled
  // by the join; each open end gets a cap.
  Path ell;
  ell.moveTo(0, 0).lineTo(100, 0).lineTo(100, 100);
  const double legs = 2 * 100 * 10 - 25;
  struct Case {
    StrokeCap cap;
    StrokeJoin join;
    float miterLimit;
    double area;
  };
  const Case cases[] = {
      {StrokeCap::Butt, StrokeJoin::Bevel, 4, legs + 12.5},
      {StrokeCap::Butt, StrokeJoin::Miter, 4, legs + 25},
      {StrokeCap::Butt, StrokeJoin::Miter, 1.4f, legs + 12.5}, // √2 needed: bevel
      {StrokeCap::Butt, StrokeJoin::Round, 4, legs + kPi * 25 / 4},
      {StrokeCap::Square, StrokeJoin::Miter, 4, legs + 25 + 2 * 50},
      {StrokeCap::Round, StrokeJoin::Round, 4, legs + kPi * 25 / 4 + kPi * 25},
  };
  for (const Case& c : cases) {
    const Path outline = strokeToPath(ell, {10, c.cap, c.join, c.miterLimit});
    EXPECT_EQ(outline.fillType(), PathFillType::Winding);
    // Arcs are inscribed polygons within 0.02 of the circle: at most 0.02 × arc length short.
    EXPECT_NEAR(filledArea(outline), c.area, 0.6)
        << int(c.cap) << " " << int(c.join) << " " << c.miterLimit;
  }
}

TEST(Stroke, ClosedCurvesDotsAndBadWidths) {
  // A ring: the area between radii 45 and 55.
  const Path ring =
      strokeToPath(Path().addCircle({0, 0}, 50), {10, StrokeCap::Butt, StrokeJoin::Miter, 4});
  EXPECT_NEAR(filledArea(ring), kPi * (55 * 55 - 45 * 45), 3);

  Path dot;
  dot.moveTo(10, 10).lineTo(10, 10);
  EXPECT_NEAR(filledArea(strokeToPath(dot, {6, StrokeCap::Round, StrokeJoin::Miter, 4})), kPi * 9,
              0.02 * 6 * kPi);
  EXPECT_NEAR(filledArea(strokeToPath(dot, {6, StrokeCap::Square, StrokeJoin::Miter, 4})), 36,
              1e-3);
  EXPECT_TRUE(strokeToPath(dot, {6, StrokeCap::Butt, StrokeJoin::Miter, 4}).isEmpty());

  // A hairline is one device pixel wide: half a unit at resScale 2.
  Path line;
  line.moveTo(0, 0).lineTo(10, 0);
  EXPECT_NEAR(filledArea(strokeToPath(line, {0, StrokeCap::Butt, StrokeJoin::Miter, 4}, 2)), 5,
              1e-3);
  EXPECT_TRUE(strokeToPath(line, {-1, StrokeCap::Butt, StrokeJoin::Miter, 4}).isEmpty());
  EXPECT_TRUE(strokeToPath(line, {NAN, StrokeCap::Butt, StrokeJoin::Miter, 4}).isEmpty());
}

// The share of each pixel's 64×64 points that the polygons wind round,
// 0 to 4096, over `area`.
std::vector<int> coveredShare(const Polylines& lines, const IRect& area) {
  constexpr int kSub = 64;
  const int w = area.width();
  std::vector<int> share(static_cast<std::size_t>(w) * area.height(), 0);
  std::vector<std::pair<float, int>> crossings;
  for (int y = area.top; y < area.bottom; ++y)
    for (int j = 0; j < kSub; ++j) {
      const float sy = float(y) + (float(j) + 0.5f) / kSub;
      crossings.clear();
      for (const Polyline& l : lines)
        for (std::size_t i = 0; i < l.points.size(); ++i) {
          const Point a = l.points[i], b = l.points[(i + 1) % l.points.size()];
          if ((a.y <= sy) == (b.y <= sy)) continue;
          const float x = a.x + (sy - a.y) * (b.x - a.x) / (b.y - a.y);
          crossings.push_back({x, b.y > a.y ? 1 : -1});
        }
      std::sort(crossings.begin(), crossings.end());
      std::size_t next = 0;
      int winding = 0;
      for (int x = area.left; x < area.right; ++x)
        for (int i = 0; i < kSub; ++i) {
          const float sx = float(x) + (float(i) + 0.5f) / kSub;
          for (; next < crossings.size() && crossings[next].first <= sx; ++next)
            winding += crossings[next].second;
          share[std::size_t(y - area.top) * w + std::size_t(x - area.left)] += winding != 0;
        }
    }
  return share;
}

// Each pixel's coverage of a converted stroke against the share of the
// pixel its outline winds round: a hairline crossing itself (as hundreds of
// overlapping pieces, it once came out fully covering pixels it only
// touched), short segments turning sharply with round joins, and a ring.
TEST(Stroke, ConvertedCoverageIsTheCoveredShare) {
  const Point crossing[] = {{299.469574f, 92.086235f},  {147.532425f, 223.259949f},
                            {276.720825f, 286.216797f}, {184.054398f, 23.0351238f},
                            {217.818192f, 260.231964f}, {236.932999f, 271.370575f},
                            {118.564743f, 28.2474308f}, {262.628296f, 33.8665314f},
                            {265.549561f, 35.3492622f}, {56.1333313f, 222.992279f}};
  Path zigzag;
  zigzag.moveTo(10, 10);
  for (int i = 1; i < 12; ++i)
    zigzag.lineTo(10 + float(i % 2) * 30 + float(i) * 0.7f, 10 + float(i) * 3.1f);
  struct Case {
    const char* what;
    Path path;
    StrokeStyle style;
    float scale;
  };
  const Case cases[] = {
      {"hairline crossing itself",
       Path().addPoly(crossing, true),
       {0, StrokeCap::Round, StrokeJoin::Round, 4},
       0.4f},
      {"sharp turns", zigzag, {5, StrokeCap::Round, StrokeJoin::Round, 4}, 1},
      {"ring", Path().addCircle({60, 60}, 40), {9, StrokeCap::Butt, StrokeJoin::Miter, 4}, 1},
  };
  for (const Case& c : cases) {
    const Matrix3 m = Matrix3::makeScale(c.scale, c.scale);
    const Path stroke = strokeToPath(c.path, c.style, c.scale);
    const Polylines outline = flattenForFill(stroke, m);
    const Rect b = stroke.makeTransform(m).bounds();
    const IRect area{int(std::floor(b.left)) - 2, int(std::floor(b.top)) - 2,
                     int(std::ceil(b.right)) + 2, int(std::ceil(b.bottom)) + 2};
    const CoverageMask mask = rasterize(outline, PathFillType::Winding, area, true);
    const std::vector<int> share = coveredShare(outline, area);
    int worst = 0;
    for (int y = area.top; y < area.bottom; ++y)
      for (int x = area.left; x < area.right; ++x)
        worst = std::max(
            worst,
            std::abs(int(mask.at(x, y)) -
                     share[std::size_t(y - area.top) * area.width() + std::size_t(x - area.left)] *
                         255 / 4096));
    // The scan converter samples 15 rows a pixel: a nearly level edge may
    // be off by a fifteenth.
    EXPECT_LE(worst, 20) << c.what;
  }
}

TEST(PathOps, UnionOfOverlappingSquares) {
  const Path a = Path().addRect({0, 0, 10, 10});
  const Path b = Path().addRect({5, 5, 15, 15}, PathDirection::CCW);
  const Path u = unionPaths(a, b);
  EXPECT_EQ(contourCount(u), 1);
  EXPECT_NEAR(std::abs(signedArea(flattenForFill(u, Matrix3()))), 175, 1e-3);
  EXPECT_EQ(u.bounds(), (Rect{0, 0, 15, 15}));

  // Even-odd: a square inside a square is a hole that the union keeps.
  Path frame = Path().addRect({0, 0, 30, 30}).addRect({10, 10, 20, 20});
  frame.setFillType(PathFillType::EvenOdd);
  EXPECT_NEAR(filledArea(frame), 800, 1e-3);
}

// The union's work bound: crossings are counted up to the bound, touching
// edges are not crossings, and many shared edges are refused like crossings.
TEST(PathOps, UnionWithinABoundOfCrossings) {
  std::vector<Path> grid; // 10 bars across 10 bars: 4 crossings per pair
  for (int i = 0; i < 10; ++i) {
    grid.push_back(Path().addRect({float(i * 3), -1, float(i * 3 + 1), 31}));
    grid.push_back(Path().addRect({-1, float(i * 3), 31, float(i * 3 + 1)}));
  }
  const std::vector<Path> overlapping = {Path().addRect({0, 0, 10, 10}),
                                         Path().addRect({5, 5, 15, 15})};
  const std::vector<Path> touching = {Path().addRect({0, 0, 10, 10}),
                                      Path().addRect({10, 0, 20, 10})};
  Path strip; // 3000 squares in a row, each sharing a side with the next
  for (int i = 0; i < 3000; ++i)
    strip.addRect({float(i), 0, float(i + 1), 1});
  const std::vector<Path> row = {strip};
  struct Case {
    const char* what;
    const std::vector<Path>& paths;
    std::size_t bound;
    bool within;
  };
  const Case cases[] = {
      {"two crossings, bound 2", overlapping, 2, true},
      {"two crossings, bound 1", overlapping, 1, false},
      {"touching only", touching, 0, true},
      {"grid at its count", grid, 400, true},
      {"grid one below", grid, 399, false},
      {"squares' shared sides", row, 1'000'000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crossingsWithin(c.paths, c.bound, 0.02f), c.within) << c.what;
    const std::optional<Path> u = unionPathsWithin(c.paths, c.bound);
    ASSERT_EQ(u.has_value(), c.within) << c.what;
  }
  const std::optional<Path> u = unionPathsWithin(overlapping, 2);
  ASSERT_TRUE(u);
  EXPECT_NEAR(std::abs(signedArea(flattenForFill(*u, Matrix3()))), 175, 1e-3);
  // The grid's union: 20 bars less the 100 squares counted twice.
  const std::optional<Path> g = unionPathsWithin(grid, 400);
  ASSERT_TRUE(g);
  EXPECT_NEAR(filledArea(*g), 20 * 32 - 100, 1e-2);
}

} // namespace
} // namespace tarn::gfx
