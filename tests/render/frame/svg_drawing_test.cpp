#include "render/frame/svg_drawing.h"

#include "bounded_child.h"
#include "effects/catalog/catalogue.h"
#include "gfx/surface.h"
#include "render/frame/frame_fixtures.h"
#include "render/frame/renderer.h"
#include "render/temp_dir.h"
#include "test_data.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tarn::render {
namespace {

using namespace fixtures;

class SvgDrawingTest : public ::testing::Test {
protected:
  void SetUp() override {
    effects::installCatalogue();
    renderer = std::make_unique<Renderer>(sharedContext());
  }
  std::string write(const std::string& name, const std::string& body, int w = 100, int h = 20) {
    const std::string path = dir.file(name);
    std::ofstream(path) << "<svg xmlns='http://www.w3.org/2000/svg' width='" << w << "' height='"
                        << h << "'>" << body << "</svg>";
    return path;
  }
  gfx::ImageRef draw(const SvgDrawing& drawing, const gfx::Matrix3& m, int w, int h) {
    gfx::SurfaceRef surface = gfx::Surface::make(w, h);
    surface->canvas().setMatrix(m);
    drawing.draw(surface->canvas(), gfx::Paint{});
    return surface->snapshot();
  }
  std::unique_ptr<Renderer> renderer;
  testing::TempDir dir;
};

TEST_F(SvgDrawingTest, OddDashArraysRepeatOnce) {
  EXPECT_EQ(svgDashIntervals({5, 3, 2}), (std::vector<float>{5, 3, 2, 5, 3, 2}));
  EXPECT_EQ(svgDashIntervals({4, 1}), (std::vector<float>{4, 1}));
  const auto drawing =
      SvgDrawing::load(write("dash.svg", "<path d='M0 10 H100' fill='none' stroke='#fff' "
                                         "stroke-width='4' stroke-dasharray='5 3 2'/>"));
  ASSERT_TRUE(drawing);
  ASSERT_EQ(drawing->items.size(), 1u);
  EXPECT_EQ(drawing->items[0].paint.dashIntervals, (std::vector<float>{5, 3, 2, 5, 3, 2}));
  // On 0–5, off 5–8, on 8–10, off 10–13, on 13–18.
  const gfx::ImageRef image = draw(*drawing, gfx::Matrix3(), 100, 20);
  const float want[] = {1, 0, 1, 0, 1};
  const int xs[] = {2, 6, 9, 11, 15};
  for (int i = 0; i < 5; ++i)
    EXPECT_NEAR(image->readPixel(xs[i], 10).a, want[i], 1e-3f) << xs[i];
}

TEST_F(SvgDrawingTest, DashArraysThatCannotDashDrawUndashed) {
  const auto drawing = SvgDrawing::load(write(
      "dashes.svg",
      "<path d='M0 4 H100' fill='none' stroke='#fff' stroke-width='4' stroke-dasharray='0 0'/>"
      "<path d='M0 10 H100' fill='none' stroke='#fff' stroke-width='4' "
      "stroke-dasharray='0.0001 0.0001'/>"));
  ASSERT_TRUE(drawing);
  const gfx::ImageRef image = draw(*drawing, gfx::Matrix3(), 100, 20);
  for (int x : {1, 30, 77}) {
    EXPECT_NEAR(image->readPixel(x, 4).a, 1, 1e-3f) << "zero sum at " << x;
    EXPECT_NEAR(image->readPixel(x, 10).a, 1, 1e-3f) << "too many pieces at " << x;
  }
  // Negative intervals (the reader folds them; a paint may still carry them).
  gfx::SurfaceRef surface = gfx::Surface::make(100, 20);
  gfx::Paint paint;
  paint.color = {1, 1, 1, 1};
  paint.setStroke(4);
  paint.dashIntervals = {-5, 3};
  drawPathSafe(surface->canvas(), gfx::Path().moveTo(0, 10).lineTo(100, 10), paint);
  EXPECT_NEAR(surface->readPixel(50, 10).a, 1, 1e-3f);
}

// Strokes cost no more than the drawing's pixels can show; what they cover
// there stays the same.
TEST_F(SvgDrawingTest, StrokesAreBoundedByWhatTheDrawingCanShow) {
  struct Case {
    const char* what;
    std::string body;
    bool dashed;    // the stroke keeps its dashes
    bool filled;    // the stroke became a fill of its outline
    float maxWidth; // of the item's bounds
  };
  const Case cases[] = {
      {"far wider than the drawing",
       "<path d='M10 10 H90' fill='none' stroke='#fff' stroke-width='4000'/>", false, true, 1000},
      {"far wider and finely dashed",
       "<path d='M0 10 L50000 10' fill='none' stroke='#fff' stroke-width='4000' "
       "stroke-dasharray='1 1'/>",
       false, false, 1e9f},
      {"round dashes too many for the pixels",
       "<path d='M0 10 H100 V0 H0 V10 H100 V0 H0 V10 H100 V0 H0 V10 H100' fill='none' "
       "stroke='#fff' stroke-width='60' stroke-linecap='round' stroke-dasharray='0.5 0.5'/>",
       false, false, 1e9f},
      {"dashes the pixels show",
       "<path d='M0 10 H100' fill='none' stroke='#fff' "
       "stroke-width='4' stroke-dasharray='5 3'/>",
       true, false, 1e9f},
  };
  for (const Case& c : cases) {
    const auto drawing = SvgDrawing::load(write("bounded.svg", c.body));
    ASSERT_TRUE(drawing) << c.what;
    ASSERT_EQ(drawing->items.size(), 1u) << c.what;
    const SvgDrawing::Item& item = drawing->items[0];
    EXPECT_EQ(!item.paint.dashIntervals.empty(), c.dashed) << c.what;
    EXPECT_EQ(item.paint.style == gfx::PaintStyle::Fill, c.filled) << c.what;
    EXPECT_LT(item.path.bounds().width(), c.maxWidth) << c.what;
    const gfx::ImageRef image = draw(*drawing, gfx::Matrix3(), 100, 20);
    if (c.dashed) continue;
    // Solid over the whole stroke: a width of 60 or more covers the drawing.
    for (int x : {20, 50, 80})
      for (int y : {0, 10, 19})
        EXPECT_NEAR(image->readPixel(x, y).a, 1, 1e-3f) << c.what << " at " << x << "," << y;
  }
}

TEST_F(SvgDrawingTest, OutlinesTooLargeToUniteAreFilledTogether) {
  // Two paths of round-capped dashes in a large drawing: more outline
  // points than the union takes, so the outline is every piece under the
  // non-zero rule.
  const std::string rows =
      "d='M0 50 H4000 V150 H0 V250 H4000 V350 H0 V450 H4000 V550 H0 V650 H4000' "
      "fill='none' stroke='#fff' stroke-width='40' stroke-linecap='round' "
      "stroke-dasharray='5 6'";
  const auto drawing = SvgDrawing::load(write(
      "pieces.svg", "<path " + rows + "/><path " + rows + " stroke-dashoffset='3'/>", 4000, 1000));
  ASSERT_TRUE(drawing);
  ASSERT_EQ(drawing->items.size(), 2u);
  for (const auto& item : drawing->items)
    ASSERT_FALSE(item.paint.dashIntervals.empty());
  EXPECT_GT(drawing->outline.points().size(), kMaxUnionPoints);
  EXPECT_EQ(drawing->outline.fillType(), gfx::PathFillType::Winding);
  gfx::SurfaceRef surface = gfx::Surface::make(200, 200);
  gfx::Paint paint;
  paint.color = {1, 1, 1, 1};
  surface->canvas().drawPath(drawing->outline, paint);
  // Overlapping caps cover the rows; between the rows stays empty.
  EXPECT_NEAR(surface->readPixel(1, 50).a, 1, 1e-3f);
  EXPECT_NEAR(surface->readPixel(100, 50).a, 1, 1e-3f);
  EXPECT_NEAR(surface->readPixel(100, 100).a, 0, 1e-3f);
}

// Files whose outline once took minutes and gigabytes to unite: heavily
// overlapping wide dashes, and a stroke squashed into a huge arc by its view
// box. Each loads in a child held to 1 GB; its outline then covers what the
// drawing itself paints.
TEST_F(SvgDrawingTest, CostlyOutlinesLoadWithinBoundsAndCoverTheDrawing) {
  const std::string corpus = std::string(testing::testDataDir()) + "/../../fuzz/corpus/svg/";
  for (const char* name : {"dashed_triangle.svg", "squashed_arc_slice.svg", "wide_fine_dashes.svg",
                           "many_round_dashes.svg", "wide_dashed_stroke.svg"}) {
    const std::string path = corpus + name;
    ASSERT_FALSE(testing::readFile(path).empty()) << path;
    const testing::ChildOutcome child = testing::runBounded(
        [&] { return SvgDrawing::load(path) ? 0 : 1; }, std::size_t(1) << 30, 20);
    ASSERT_TRUE(child.exited && child.code == 0) << name << ": " << child.describe;

    const auto drawing = SvgDrawing::load(path);
    ASSERT_TRUE(drawing) << name;
    const float side = std::max(drawing->width, drawing->height);
    if (!(side > 0)) continue; // nothing to see, but it loaded in time
    const int size = 128;
    const gfx::Matrix3 fit = gfx::Matrix3::makeScale(size / side, size / side);
    const gfx::ImageRef own = draw(*drawing, fit, size, size);
    gfx::SurfaceRef surface = gfx::Surface::make(size, size);
    surface->canvas().setMatrix(fit);
    gfx::Paint white;
    white.color = {1, 1, 1, 1};
    white.antiAlias = true;
    surface->canvas().drawPath(drawing->outline, white);
    int differing = 0;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x)
        differing += std::abs(own->readPixel(x, y).a - surface->readPixel(x, y).a) > 0.1f;
    // Antialiased edges may differ where a stroke and its outline round
    // apart; the areas they cover do not.
    EXPECT_LT(differing, size * size / 100) << name;
  }
}

TEST_F(SvgDrawingTest, GradientStopsDecideWhatIsPainted) {
  const auto drawing = SvgDrawing::load(write(
      "gradients.svg",
      "<defs><linearGradient id='one'><stop offset='0.3' stop-color='#ff0000'/></linearGradient>"
      "<linearGradient id='none'></linearGradient>"
      "<linearGradient id='two'><stop offset='0' stop-color='#000000'/>"
      "<stop offset='1' stop-color='#ffffff'/></linearGradient></defs>"
      "<rect x='0' y='0' width='20' height='20' fill='url(#one)'/>"
      "<rect x='30' y='0' width='20' height='20' fill='url(#none)'/>"
      "<rect x='60' y='0' width='40' height='20' fill='url(#two)'/>"));
  ASSERT_TRUE(drawing);
  const gfx::ImageRef image = draw(*drawing, gfx::Matrix3(), 100, 20);
  expectRgba(image->readPixel(10, 10), {1, 0, 0, 1}, 1e-4f, "one stop: its colour");
  expectRgba(image->readPixel(40, 10), {0, 0, 0, 0}, 1e-6f, "no stops: left out");
  // Black to white across the box, interpolated in linear light.
  EXPECT_LT(image->readPixel(62, 10).r, image->readPixel(97, 10).r);
  // The representative colour of a gradient is the mean of its stops.
  const Rgba mean = drawing->items.back().colour;
  EXPECT_NEAR(mean[0], 0.5f, 1e-6f);
  EXPECT_NEAR(mean[3], 1, 1e-6f);
}

TEST_F(SvgDrawingTest, TranslucentPiecesStayOutOfTheOutline) {
  const auto drawing = SvgDrawing::load(write(
      "faint.svg", "<rect x='0' y='0' width='10' height='10' fill='#fff' fill-opacity='0.0005'/>"
                   "<rect x='20' y='0' width='10' height='10' fill='#fff'/>"
                   "<path d='M50 5 H90' fill='none' stroke='#00f' stroke-width='4'/>"));
  ASSERT_TRUE(drawing);
  EXPECT_EQ(drawing->items.size(), 3u);
  const auto pieces = drawing->pieces();
  ASSERT_EQ(pieces.size(), 2u);
  // The stroke's piece is its filled outline, 4 units tall.
  EXPECT_NEAR(pieces[1].outline.bounds().height(), 4, 1e-3f);
  EXPECT_EQ(pieces[1].colour, (Rgba{0, 0, 1, 1}));
  const gfx::Rect outline = drawing->outline.bounds();
  EXPECT_NEAR(outline.left, 20, 1e-3f);
  EXPECT_NEAR(outline.right, 90, 1e-3f);
}

TEST_F(SvgDrawingTest, ManyShapesDrawInBoundedGroups) {
  std::string body;
  for (int i = 0; i < 300; ++i)
    body += "<rect x='" + std::to_string(i % 30) + "' y='" + std::to_string(i / 30) +
            "' width='1' height='1' fill='#fff'/>";
  const auto drawing = SvgDrawing::load(write("many.svg", body, 30, 10));
  ASSERT_TRUE(drawing);
  const auto groups = drawing->groups();
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].end - groups[0].begin, 128u);
  EXPECT_EQ(groups[1].end - groups[1].begin, 128u);
  EXPECT_EQ(groups[2].end - groups[2].begin, 44u);
  // Every shape is drawn inside its group's bounds.
  const gfx::ImageRef image = draw(*drawing, gfx::Matrix3(), 30, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 30; ++x)
      ASSERT_NEAR(image->readPixel(x, y).a, 1, 1e-4f) << x << "," << y;
}

TEST_F(SvgDrawingTest, MissingFileIsListedOnceAndNotReadAgain) {
  const std::string path = dir.file("missing.svg");
  EXPECT_EQ(renderer->svgDrawing(path), nullptr);
  // Made afterwards, the file is still not read until the caches are cleared.
  write("missing.svg", "<rect width='4' height='4' fill='#fff'/>");
  EXPECT_EQ(renderer->svgDrawing(path), nullptr);
  EXPECT_EQ(renderer->failedPaths(), std::vector<std::string>{path});
  renderer->clearCaches();
  EXPECT_NE(renderer->svgDrawing(path), nullptr);
  EXPECT_TRUE(renderer->failedPaths().empty());
}

TEST_F(SvgDrawingTest, StrokeUnderPerspectiveLooksAsItDoesFlat) {
  const auto drawing = SvgDrawing::load(
      write("stroke.svg",
            "<path d='M10 10 L90 10 L50 40' fill='none' stroke='#fff' stroke-width='6' "
            "stroke-linejoin='round' stroke-linecap='round'/>",
            100, 50));
  ASSERT_TRUE(drawing);
  // A perspective too slight to move anything by a visible amount.
  const gfx::Matrix3 slight = gfx::Matrix3::makeAll(1, 0, 0, 0, 1, 0, 1e-7f, 0, 1);
  const gfx::ImageRef flat = draw(*drawing, gfx::Matrix3(), 100, 50);
  const gfx::ImageRef tilted = draw(*drawing, slight, 100, 50);
  float worst = 0;
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x)
      worst = std::max(worst, std::abs(flat->readPixel(x, y).a - tilted->readPixel(x, y).a));
  EXPECT_LT(worst, 0.02f);
  EXPECT_NEAR(tilted->readPixel(50, 10).a, 1, 1e-3f);
}

TEST_F(SvgDrawingTest, RecolouredSvgFootagePaintsItsOutlineWithTheLayerStyle) {
  const std::string path =
      write("mark.svg", "<rect x='2' y='2' width='6' height='6' fill='#f00'/>");
  core::SceneLayer layer = layerOf(core::SceneKind::Footage, 10, 10);
  layer.footagePath = path;
  layer.svgRecolor = true;
  layer.paint.fillColor = {0, 1, 0, 1};
  gfx::SurfaceRef surface = gfx::Surface::make(10, 10);
  renderer->drawContent(surface->canvas(), layer, gfx::Paint{}, 1);
  expectRgba(surface->readPixel(5, 5), {0, 1, 0, 1}, 1e-4f, "recoloured");
  layer.svgRecolor = false;
  renderer->drawContent(surface->canvas(), layer, gfx::Paint{}, 1);
  expectRgba(surface->readPixel(5, 5), {1, 0, 0, 1}, 1e-4f, "own colours");
}

} // namespace
} // namespace tarn::render
