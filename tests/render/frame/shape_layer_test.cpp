/*
 * Checks how a shape layer's geometry is built and how it looks once painted. The plain tests call
 * the path, paint and ribbon functions directly and compare contours, dash intervals, bounds or
 * triangles, rasterising the result where coverage matters. The fixture's tests send a whole layer
 * through the renderer's drawContent onto a small surface and read single pixels back. Layers
 * start from layerOf or line, and a test then changes just the paint, trim or text values it is
 * about, sometimes reusing the layer for a second draw.
 */
#include "render/frame/shape_layer.h"

#include "effects/catalog/catalogue.h"
#include "gfx/colour.h"
#include "gfx/measure.h"
#include "gfx/surface.h"
#include "render/frame/frame_fixtures.h"
#include "render/frame/renderer.h"
#include "text/font_library.h"

#include <gtest/gtest.h>

#include <numbers>

#include <algorithm>
#include <cmath>

namespace tarn::render {
namespace {

using namespace fixtures;
using core::SceneKind;
using core::SceneLayer;

// Counts Move verbs, as a contour begins with one, so two pieces that merely touch still count as
// two.
int contourCount(const gfx::Path& path) {
  return int(std::count(path.verbs().begin(), path.verbs().end(), gfx::PathVerb::Move));
}

// Lengths of the contours of a path, in order.
std::vector<float> lengths(const gfx::Path& path) {
  std::vector<float> out;
  // Contours are measured as they stand, without a closing segment: the untouched line from 0 to
  // 100 must give 100, not 200.
  gfx::ContourMeasureIter it(path, false);
  while (auto c = it.next())
    out.push_back(c->length());
  return out;
}

// A horizontal line whose layer height is twice y, which puts it at mid-height.
SceneLayer line(float x0, float x1, float y) {
  SceneLayer l = layerOf(SceneKind::Path, x1, y * 2);
  l.path.vertices = {{x0, y, 0, 0, 0, 0, 0}, {x1, y, 0, 0, 0, 0, 0}};
  return l;
}

// Rounds to the nearest of 255 steps before decoding, so 0.74 is taken as 189/255 and the result
// is a linear-light value that can be compared with a pixel.
float linear(double encoded) {
  return gfx::srgbDecodeExact(float(std::lround(encoded * 255)) / 255.0f);
}

TEST(ShapeLayer, TrimCutsTheSpanFromWrappedFractions) {
  gfx::Path open;
  open.moveTo(0, 0).lineTo(100, 0);
  // Fractions are of the path's length, here 100 units, and the offset is added to both ends. For
  // 0.9 to 1.0 with offset 0.25 the span is 1.15 to 1.25, which wraps to 15–25. For 0.8 to 1.0
  // with offset 0.1 it is 0.9 to 1.1, which splits into 90–100 and 0–10, so the bounds run over
  // the full line.
  struct Case {
    const char* name;
    double start, end, offset;
    std::vector<float> lengths;
    float left, right; // bounds of what is left
  } cases[] = {
      {"reversed start and end", 0.8, 0.2, 0, {60}, 20, 80},
      {"offset past the end wraps", 0.9, 1.0, 0.25, {10}, 15, 25},
      {"a span over the end becomes two pieces", 0.8, 1.0, 0.1, {10, 10}, 0, 100},
      {"a whole turn is the whole path", 0.25, 1.25, 0.3, {100}, 0, 100},
      {"equal start and end draw nothing", 0.4, 0.4, 0, {}, 0, 0},
  };
  for (const Case& c : cases) {
    const gfx::Path trimmed = trimPath(open, c.start, c.end, c.offset);
    const std::vector<float> got = lengths(trimmed);
    // This has to be an ASSERT: the loop below indexes c.lengths by the size of got.
    ASSERT_EQ(got.size(), c.lengths.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_NEAR(got[i], c.lengths[i], 1e-3f) << c.name;
    // With nothing left there are no bounds to compare, so the zeros in the equal start and end
    // row are never looked at.
    if (got.empty()) continue;
    EXPECT_NEAR(trimmed.bounds().left, c.left, 1e-3f) << c.name;
    EXPECT_NEAR(trimmed.bounds().right, c.right, 1e-3f) << c.name;
  }
  // Half a closed circle from 0.75 round the start is one piece; on an open
  // path the same span is two.
  gfx::Path circle;
  circle.addCircle({50, 50}, 40);
  EXPECT_EQ(contourCount(trimPath(circle, 0, 0.5, 0.75)), 1);
  gfx::Path arc;
  arc.moveTo(0, 0).lineTo(100, 0).lineTo(100, 100);
  EXPECT_EQ(contourCount(trimPath(arc, 0, 0.5, 0.75)), 2);
}

// Style 0 ignores the dash and gap lengths, and style 2 forces round caps whatever lineCap says.
// In the dotted row the gap of 15 plus the width of 10 gives 25, because round caps reach half a
// width into the gap from both sides. Zero lengths are raised to small positive ones, so no
// interval is ever 0 in these rows.
TEST(ShapeLayer, LineStylesSetCapsAndDashes) {
  struct Case {
    const char* name;
    int style, cap;
    double dash, gap, width;
    gfx::StrokeCap wantCap;
    std::vector<float> intervals;
  } cases[] = {
      {"solid", 0, 2, 20, 15, 10, gfx::StrokeCap::Square, {}},
      {"dashed", 1, 0, 20, 15, 10, gfx::StrokeCap::Butt, {20, 15}},
      {"dashed with nothing on or off", 1, 1, 0, 0, 10, gfx::StrokeCap::Round, {0.5f, 0.5f}},
      {"dotted: round, gap grown by the width", 2, 0, 20, 15, 10, gfx::StrokeCap::Round, {20, 25}},
      {"dotted dots", 2, 2, 0, 0, 0, gfx::StrokeCap::Round, {0.01f, 0.5f}},
  };
  for (const Case& c : cases) {
    core::ScenePaint style;
    style.lineStyle = c.style;
    style.lineCap = c.cap;
    style.dashLength = c.dash;
    style.gapLength = c.gap;
    style.strokeWidth = c.width;
    gfx::Paint paint;
    applyLineStyle(paint, style);
    EXPECT_EQ(paint.stroke.cap, c.wantCap) << c.name;
    EXPECT_EQ(paint.dashIntervals, c.intervals) << c.name;
    EXPECT_EQ(paint.dashPhase, 0) << c.name;
  }
}

TEST(ShapeLayer, CornerRadiusIsClampedToHalfTheShorterSide) {
  SceneLayer rect = layerOf(SceneKind::Rectangle, 100, 60);
  const gfx::Rect box = gfx::Rect::makeWH(100, 60);
  // Half the shorter side is 60 / 2 = 30: the first radius sits exactly on the limit, and the
  // other two must come down to it.
  for (double radius : {30.0, 45.0, 1e9}) {
    rect.paint.roundness = radius;
    EXPECT_EQ(layerGeometryPath(rect), gfx::Path().addRRect(box, 30, 30)) << radius;
  }
  // A radius of zero has to give the same path as a plain rectangle, not a rounded one with empty
  // corners.
  rect.paint.roundness = 0;
  EXPECT_EQ(layerGeometryPath(rect), gfx::Path().addRect(box));
}

class ShapeDrawTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The effect catalogue is installed before the renderer is made.
    effects::installCatalogue();
    renderer = std::make_unique<Renderer>(sharedContext());
  }
  // Draws onto a new surface every time, so two draws in one test cannot add up, while the
  // renderer is kept between them. The alpha travels in the paint handed to drawContent, as a
  // layer's opacity would, and not in the layer's own colours.
  gfx::ImageRef draw(const SceneLayer& layer, int w, int h, float alpha = 1) {
    gfx::SurfaceRef surface = gfx::Surface::make(w, h);
    gfx::Paint paint;
    paint.color.a = alpha;
    renderer->drawContent(surface->canvas(), layer, paint, 1);
    return surface->snapshot();
  }
  std::unique_ptr<Renderer> renderer;
};

TEST_F(ShapeDrawTest, FillAndStrokeOfAHalfTransparentLayerDoNotShowThroughEachOther) {
  SceneLayer rect = layerOf(SceneKind::Rectangle, 20, 20);
  rect.origin = {10, 10};
  rect.paint.fillColor = {1, 0, 0, 1};
  rect.paint.stroke = true;
  rect.paint.strokeColor = {0, 0, 1, 1};
  rect.paint.strokeWidth = 6;
  // The rectangle's left edge is at x = 10 and the stroke covers 7 to 13, so pixel 11 lies where
  // stroke and fill overlap. Were the alpha applied to the two separately, the red would show
  // through and the pixel's alpha would be 0.75 instead of 0.5. Expected colours are
  // premultiplied.
  const gfx::ImageRef image = draw(rect, 40, 40, 0.5f);
  expectRgba(image->readPixel(11, 20), {0, 0, 0.5f, 0.5f}, 1e-4f, "stroke over fill");
  expectRgba(image->readPixel(20, 20), {0.5f, 0, 0, 0.5f}, 1e-4f, "fill");
}

TEST_F(ShapeDrawTest, GradientStrokeKeepsItsPositionsUnderTrim) {
  SceneLayer l = line(0, 200, 10);
  l.paint.fill = false;
  l.paint.stroke = true;
  l.paint.strokeWidth = 10;
  l.paint.strokeGradient = {{0, {1, 0, 0, 1}}, {1, {0, 0, 1, 1}}};
  const gfx::ImageRef whole = draw(l, 210, 20);
  // Hides the first 100 of 200 units, which is why x = 90 must be empty below while 120 and beyond
  // match the whole line.
  l.trimStart = 0.5;
  const gfx::ImageRef trimmed = draw(l, 210, 20);
  // Trimming hides part of the gradient instead of squeezing it.
  for (int x : {120, 150, 190})
    expectRgba(trimmed->readPixel(x, 10), whole->readPixel(x, 10), 1e-5f, std::to_string(x));
  // At 150 units the gradient is near 0.75 (each sample's disc reaches
  // half the width ahead of it).
  const gfx::Color4f mid = trimmed->readPixel(150, 10);
  // These bounds also fix the space the colours are mixed in. Mixing the encoded values gives
  // about linear(0.75), near 0.52; mixing in linear light would give 0.75, above the upper bound
  // of about 0.60.
  EXPECT_GT(mid.b, linear(0.74));
  EXPECT_LT(mid.b, linear(0.8));
  EXPECT_NEAR(mid.a, 1, 1e-5f);
  expectRgba(trimmed->readPixel(90, 10), {0, 0, 0, 0}, 1e-6f, "trimmed away");
  // The exact stroke masks the ribbon: nothing beyond the half width.
  expectRgba(trimmed->readPixel(150, 16), {0, 0, 0, 0}, 1e-6f, "outside the stroke");
}

TEST_F(ShapeDrawTest, TranslucentGradientDrawsWithoutDoubledAlpha) {
  SceneLayer l = line(5, 195, 10);
  l.paint.fill = false;
  l.paint.stroke = true;
  l.paint.strokeWidth = 10;
  // Two layers of alpha 0.5 blended over each other would reach 0.75, far outside the tolerance
  // used below.
  l.paint.strokeGradient = {{0, {1, 1, 1, 0.5}}, {1, {1, 1, 1, 0.5}}};
  const gfx::ImageRef image = draw(l, 200, 20);
  // Discs and quads overlap at every sample; with Src they do not add up.
  for (int x : {20, 60, 100, 150})
    EXPECT_NEAR(image->readPixel(x, 10).a, 0.5f, 3e-3f) << x;
}

TEST(ShapeLayer, RibbonsFadeTheirFringeAndSkipRepeatedPoints) {
  RibbonStrip strip;
  strip.points = {{0, 0}, {10, 0}, {10, 0}};
  strip.colours = {{1, 0, 0, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}};
  const gfx::Vertices plain = buildRibbon({strip}, 2, 0, 0, 2, 1.5f);
  // Three discs of 16 triangles and one quad: the repeated point adds none.
  EXPECT_EQ(plain.positions.size(), (3 * 16 + 2) * 3u);
  const gfx::Vertices fringed = buildRibbon({strip}, 2, 0, 1, 2, 1.5f);
  // With a fringe of 1 a disc has its 16 inner triangles plus two for each of 16 rim steps, making
  // 48, and the quad gains two triangles along either side, making 6.
  EXPECT_EQ(fringed.positions.size(), (3 * 48 + 6) * 3u);
  for (std::size_t i = 0; i < fringed.positions.size(); ++i) {
    const gfx::Point p = fringed.positions[i];
    // Points at radius + fringe from every sample carry alpha 0.
    float nearest = 1e9f;
    for (const gfx::Point q : strip.points)
      nearest = std::min(nearest, (p - q).length());
    // The rim is at radius 2 + fringe 1 = 3. Vertices strictly between the two radii would pass
    // unchecked.
    if (std::abs(nearest - 3) < 1e-3f) {
      EXPECT_EQ(fringed.colours[i].a, 0) << i;
    } else if (nearest < 2.001f) {
      EXPECT_EQ(fringed.colours[i].a, 1) << i;
    }
  }
}

TEST(ShapeLayer, OuterRibbonCoversItsDiscsWithinThreeTimesItsArea) {
  // The outer ribbon of a wide soft edge covers what a disc at every sample
  // covers, but its triangles add up to little more than the pixels it
  // covers, where the discs overdraw each pixel hundreds of times.
  const auto sampled = [](std::vector<gfx::Point> corners, bool closed) {
    RibbonStrip strip;
    if (closed) corners.push_back(corners.front());
    for (std::size_t k = 1; k < corners.size(); ++k) {
      const gfx::Point a = corners[k - 1], b = corners[k];
      const int n = std::max(1, int(std::ceil((b - a).length() / 1.5f)));
      // Later segments skip their first point, since the segment before already ended there;
      // otherwise corners would be repeated.
      for (int i = k == 1 ? 0 : 1; i <= n; ++i)
        strip.points.push_back(a + (b - a) * (float(i) / float(n)));
    }
    for (std::size_t i = 0; i < strip.points.size(); ++i)
      strip.colours.push_back({1, 1, 1, 1});
    return strip;
  };
  std::vector<gfx::Point> circle;
  for (int k = 0; k < 120; ++k) {
    const double a = 2 * std::numbers::pi * k / 120;
    circle.push_back({float(100 + 30 * std::cos(a)), float(100 + 30 * std::sin(a))});
  }
  struct Case {
    const char* name;
    RibbonStrip strip;
  } cases[] = {
      {"straight", sampled({{40, 100}, {160, 100}}, false)},
      {"circle", sampled(circle, true)},
      {"sharp turn", sampled({{30, 60}, {100, 140}, {170, 60}}, false)},
      {"hairpin", sampled({{40, 90}, {160, 90}, {160, 96}, {40, 96}}, false)},
  };
  // The radius is larger than the circle's 30 and the hairpin's gap of 6, so the ribbon folds over
  // itself there, which is where overdraw could grow.
  const float radius = 40, halfWidth = 2, step = 1.5f;
  const auto cover = [](const gfx::Vertices& v) {
    gfx::SurfaceRef s = gfx::Surface::make(200, 200);
    gfx::Paint src;
    // Src makes overlapping triangles replace each other, so coverage does not depend on how many
    // lie on a pixel.
    src.blendMode = gfx::BlendMode::Src;
    s->canvas().drawVertices(v, gfx::BlendMode::Dst, src);
    return s;
  };
  // Sums triangle areas from vertices taken three at a time. The absolute value keeps triangles of
  // opposite winding from cancelling, and overlaps count again, which is what exposes overdraw.
  const auto area = [](const gfx::Vertices& v) {
    double sum = 0;
    for (std::size_t i = 0; i + 2 < v.positions.size(); i += 3) {
      const gfx::Point a = v.positions[i], b = v.positions[i + 1], c = v.positions[i + 2];
      sum += std::abs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) / 2;
    }
    return sum;
  };
  for (const Case& c : cases) {
    const gfx::Vertices discs = buildRibbon({c.strip}, radius, 1, 0, halfWidth, step);
    const gfx::Vertices outer = buildOuterRibbon({c.strip}, radius, halfWidth, step);
    const gfx::SurfaceRef want = cover(discs), got = cover(outer);
    int covered = 0, differing = 0;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 200; ++x) {
        const bool w = want->readPixel(x, y).a > 0.5f, g = got->readPixel(x, y).a > 0.5f;
        covered += w;
        differing += w != g;
      }
    // The discs' and wedges' polygons differ by a sliver along the rim.
    EXPECT_LE(differing, covered / 100) << c.name;
    // The straight case covers about 120 × 80 + π × 40² ≈ 14,600 pixels, so its triangles may add
    // up to about 43,900.
    EXPECT_LE(area(outer), 3.0 * covered) << c.name;
  }
}

TEST(ShapeLayer, OutlineHoldsTheFillWhenOnAndTheStrokeOutline) {
  SceneLayer rect = layerOf(SceneKind::Rectangle, 20, 10);
  rect.paint.stroke = true;
  rect.paint.strokeWidth = 4;
  struct Case {
    bool fill;
    float centre;
  } cases[] = {{true, 1}, {false, 0}};
  for (const Case& c : cases) {
    rect.paint.fill = c.fill;
    const gfx::Path outline = layerOutline(rect);
    // Half of the stroke width of 4 lies outside the 20 × 10 box, hence −2 on the left and 12 at
    // the bottom.
    const gfx::Rect b = outline.bounds();
    EXPECT_NEAR(b.left, -2, 1e-4f);
    EXPECT_NEAR(b.bottom, 12, 1e-4f);
    gfx::SurfaceRef surface = gfx::Surface::make(30, 20);
    // Moves the part at negative coordinates onto the surface. The box's centre (10, 5) lands on
    // (15, 10), and its left edge on x = 5.
    surface->canvas().translate(5, 5);
    gfx::Paint paint;
    paint.color = {1, 1, 1, 1};
    surface->canvas().drawPath(outline, paint);
    EXPECT_NEAR(surface->readPixel(15, 10).a, c.centre, 1e-4f) << c.fill;
    EXPECT_NEAR(surface->readPixel(5, 10).a, 1, 1e-4f) << "on the stroke";
  }
}

TEST(ShapeLayer, TextOutlineLeavesOutInvisibleUnits) {
  SceneLayer text = layerOf(SceneKind::Text, 0, 0);
  text.text.text = "IW";
  text.text.font = "Open Sans";
  text.text.size = 40;
  text.text.ascent = 40;
  text.origin = {3, 4};
  const auto shaped = fontsOf(services::currentServices()).shaped(text.text);
  const gfx::Rect whole = layerOutline(text).bounds();
  EXPECT_NEAR(whole.left, shaped->path.bounds().left + 3, 1e-3f);
  // 44 is the ascent of 40 plus the origin's y of 4: the shaped path is measured from the
  // baseline, the layer from its top.
  EXPECT_NEAR(whole.bottom, shaped->path.bounds().bottom + 44, 1e-3f);
  auto units = std::make_shared<core::qta::TextUnits>();
  // One unit for each of the two glyphs, with a state for each unit; the W's opacity of 0 then has
  // to drop it from the outline.
  units->units = {{0, 0, 0, 0}, {1, 0, 0, 0}};
  text.text.textUnits = units;
  text.text.unitStates.assign(2, core::qta::UnitState{});
  text.text.unitStates[1].opacity = 0;
  const gfx::Rect first = layerOutline(text).bounds();
  const gfx::Rect i = shaped->glyphs[0].outline.bounds();
  EXPECT_NEAR(first.right, i.right + shaped->glyphs[0].x + 3, 0.05f);
  // Guards against the W still being counted, as the bounds must shrink by clearly more than
  // rounding.
  EXPECT_LT(first.right, whole.right - 10);
}

} // namespace
} // namespace tarn::render
