#include "render/frame/text_layer.h"

#include "effects/catalog/catalogue.h"
#include "gfx/surface.h"
#include "render/frame/frame_fixtures.h"
#include "render/frame/renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tarn::render {
namespace {

using namespace fixtures;
using core::SceneKind;
using core::SceneLayer;

SceneLayer text(const std::string& content, double size = 100) {
  SceneLayer l = layerOf(SceneKind::Text, 0, 0);
  l.text.text = content;
  l.text.font = "Open Sans";
  l.text.size = size;
  const auto shaped = fontsOf(services::currentServices()).shaped(l.text);
  l.text.ascent = shaped->ascent;
  l.size = {shaped->width, shaped->ascent + shaped->descent};
  return l;
}

// Every character its own unit; words split at blanks.
void animate(SceneLayer& layer, const core::qta::UnitState& state) {
  auto units = std::make_shared<core::qta::TextUnits>();
  int word = 0;
  for (std::size_t i = 0; i < layer.text.text.size(); ++i) {
    const bool blank = layer.text.text[i] == ' ';
    if (blank) ++word;
    units->units.push_back({i, blank, blank ? -1 : word, 0});
  }
  layer.text.textUnits = units;
  layer.text.unitStates.assign(units->units.size(), state);
}

class TextLayerTest : public ::testing::Test {
protected:
  void SetUp() override {
    effects::installCatalogue();
    renderer = std::make_unique<Renderer>(sharedContext());
  }
  gfx::ImageRef draw(const SceneLayer& layer, float alpha = 1) {
    gfx::SurfaceRef surface =
        gfx::Surface::make(int(std::ceil(layer.size.x)) + 40, int(std::ceil(layer.size.y)) + 40);
    surface->canvas().translate(20, 20);
    gfx::Paint paint;
    paint.color.a = alpha;
    renderer->drawContent(surface->canvas(), layer, paint, 1);
    return surface->snapshot();
  }
  // The middle of a glyph's ink in surface pixels (inside the stem of an "I").
  static std::pair<int, int> inkCentre(const SceneLayer& layer, std::size_t glyph) {
    const auto shaped = fontsOf(services::currentServices()).shaped(layer.text);
    const gfx::Rect b = glyphBounds(shaped->glyphs.at(glyph));
    return {int(20 + (b.left + b.right) / 2), int(20 + layer.text.ascent + (b.top + b.bottom) / 2)};
  }
  std::unique_ptr<Renderer> renderer;
};

TEST_F(TextLayerTest, StyleRunColoursGroupGlyphsByColour) {
  SceneLayer l = text("IIIIIIIIIIIII");
  core::StyleRun red{0, 5, {}};
  red.style.color = core::Color{1, 0, 0, 1};
  core::StyleRun again{10, 13, {}};
  again.style.color = core::Color{1, 0, 0, 1};
  l.text.runs = {red, again};
  l.text.color = {0, 0, 1, 1};
  const gfx::ImageRef image = draw(l);
  for (std::size_t i = 0; i < 13; ++i) {
    const auto [x, y] = inkCentre(l, i);
    const bool isRed = i < 5 || i >= 10;
    expectRgba(image->readPixel(x, y), {isRed ? 1.f : 0.f, 0, isRed ? 0.f : 1.f, 1}, 1e-4f,
               "glyph " + std::to_string(i));
  }
}

TEST_F(TextLayerTest, StaticTextAtPartialAlphaDrawsThroughOneLayer) {
  // Tracking so tight that the glyphs overlap: the overlap must not darken.
  SceneLayer l = text("II");
  l.text.tracking = -600;
  const auto shaped = fontsOf(services::currentServices()).shaped(l.text);
  ASSERT_LT(shaped->glyphs[1].x - shaped->glyphs[0].x, 20);
  const gfx::ImageRef image = draw(l, 0.6f);
  const auto [x, y] = inkCentre(l, 0);
  EXPECT_NEAR(image->readPixel(x, y).a, 0.6f, 1e-4f);
}

TEST_F(TextLayerTest, OverlappingAnimatedGlyphsKeepTheLargerAlpha) {
  SceneLayer l = text("II");
  core::qta::UnitState half;
  half.color = {1, 1, 1, 0.5};
  animate(l, half);
  const auto shaped = fontsOf(services::currentServices()).shaped(l.text);
  // The second letter moved onto the first.
  l.text.unitStates[1].x = shaped->glyphs[0].x - shaped->glyphs[1].x;
  const gfx::ImageRef image = draw(l);
  const auto [x, y] = inkCentre(l, 0);
  EXPECT_NEAR(image->readPixel(x, y).a, 0.5f, 1e-4f);
}

TEST_F(TextLayerTest, UnitsWithoutScaleOrOpacityAreSkipped) {
  SceneLayer l = text("III");
  animate(l, core::qta::UnitState{});
  l.text.unitStates[0].size = 0;
  l.text.unitStates[1].opacity = 0;
  const gfx::ImageRef image = draw(l);
  const float want[] = {0, 0, 1};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto [x, y] = inkCentre(l, i);
    EXPECT_NEAR(image->readPixel(x, y).a, want[i], 1e-4f) << "glyph " << i;
  }
  // Results that do not match the units draw nothing.
  l.text.unitStates.pop_back();
  const auto [x, y] = inkCentre(l, 2);
  EXPECT_EQ(draw(l)->readPixel(x, y).a, 0);
}

TEST_F(TextLayerTest, WordGroupingTurnsLettersAboutTheirWordsCentre) {
  SceneLayer l = text("II I", 50);
  animate(l, core::qta::UnitState{});
  l.text.pivotGroup = 1;
  const auto shaped = fontsOf(services::currentServices()).shaped(l.text);
  const auto anchors = glyphAnchors(l, *shaped);
  ASSERT_EQ(anchors.size(), 4u);
  const gfx::Rect a = glyphBounds(shaped->glyphs[0]), b = glyphBounds(shaped->glyphs[1]);
  EXPECT_NEAR(anchors[0].x, (a.left + b.right) / 2, 1e-4);
  EXPECT_NEAR(anchors[1].x, anchors[0].x, 1e-9);
  EXPECT_NEAR(anchors[0].y,
              l.text.ascent + (std::min(a.top, b.top) + std::max(a.bottom, b.bottom)) / 2, 1e-4);
  // The space belongs to no word: its own (zero-height) box on the baseline.
  const gfx::Rect space = glyphBounds(shaped->glyphs[2]);
  EXPECT_EQ(space.top, space.bottom);
  EXPECT_NEAR(anchors[2].x, (space.left + space.right) / 2, 1e-4);
  EXPECT_NEAR(anchors[2].y, l.text.ascent + space.top, 1e-4);
  // A turn of 180° about the word's centre swaps its two letters' places.
  l.text.unitStates[0].rotZ = l.text.unitStates[1].rotZ = 180;
  const auto placed = glyphPlacements(l, *shaped);
  const gfx::Point first =
      placed[0].matrix.asMatrix3().mapPoint({(a.left + a.right) / 2 - shaped->glyphs[0].x, 0});
  EXPECT_NEAR(first.x, (b.left + b.right) / 2, 1e-3);
}

TEST_F(TextLayerTest, TiltedUnitsDivideByOnePlusDepthOverDistance) {
  SceneLayer l = text("I");
  core::qta::UnitState tilted;
  tilted.rotY = 45;
  animate(l, tilted);
  const auto shaped = fontsOf(services::currentServices()).shaped(l.text);
  struct Case {
    double distance, divisor;
  } cases[] = {{500, 500}, {0, 1}, {-20, 1}};
  for (const Case& c : cases) {
    l.text.cameraZoom = c.distance;
    const gfx::Matrix3 m = glyphPlacements(l, *shaped).at(0).matrix.asMatrix3();
    // x turned by 45° about y gains depth sin 45° per unit, so w = 1 + x·sin 45° / d.
    EXPECT_NEAR(std::abs(m[6]), std::sin(std::numbers::pi / 4) / c.divisor, 1e-6) << c.distance;
    EXPECT_NEAR(m[7], 0, 1e-9);
  }
}

TEST_F(TextLayerTest, DepthInA3DTextLayerGoesThroughTheCamera) {
  SceneLayer l = text("I");
  l.origin = {50, 30};
  core::qta::UnitState deeper;
  deeper.z = 100;
  animate(l, deeper);
  const auto shaped = fontsOf(services::currentServices()).shaped(l.text);
  const gfx::Point G{float(50 + shaped->glyphs[0].x), float(30 + l.text.ascent)};
  // A camera 1000 units before the layer's plane, focal length 1000, its
  // centre at the origin: the layer's own plane maps to itself, and a unit
  // 100 units deeper shrinks towards the centre by 1000 / 1100.
  auto camera = std::make_shared<core::SceneCamera>();
  camera->zoom = 1000;
  camera->view.m[11] = 1000;
  l.threeD = true;
  l.text.camera = camera;
  const gfx::Point through = glyphPlacements(l, *shaped).at(0).matrix.asMatrix3().mapPoint({0, 0});
  EXPECT_NEAR(through.x, G.x / 1.1f, 1e-3f);
  EXPECT_NEAR(through.y, G.y / 1.1f, 1e-3f);
  // In a 2D layer the same depth divides by the same w, about the unit's anchor.
  l.threeD = false;
  l.text.cameraZoom = 1000;
  const GlyphAnchor a = glyphAnchors(l, *shaped).at(0);
  const gfx::Point flat = glyphPlacements(l, *shaped).at(0).matrix.asMatrix3().mapPoint({0, 0});
  EXPECT_NEAR(flat.x, a.x + (G.x - a.x) / 1.1, 1e-3f);
  EXPECT_NEAR(flat.y, a.y + (G.y - a.y) / 1.1, 1e-3f);
  // Without depth or tilt a unit stays on the layer's plane.
  l.threeD = true;
  l.text.unitStates[0].z = 0;
  const gfx::Point still = glyphPlacements(l, *shaped).at(0).matrix.asMatrix3().mapPoint({0, 0});
  EXPECT_NEAR(still.x, G.x, 1e-3f);
  EXPECT_NEAR(still.y, G.y, 1e-3f);
}

TEST_F(TextLayerTest, BlurAboveOneHundredthSpreadsTheGlyph) {
  SceneLayer l = text("I");
  core::qta::UnitState state;
  animate(l, state);
  const auto shaped = fontsOf(services::currentServices()).shaped(l.text);
  const gfx::Rect b = glyphBounds(shaped->glyphs[0]);
  // Three pixels left of the stem.
  const int x = int(20 + b.left - 3), y = int(20 + l.text.ascent + (b.top + b.bottom) / 2);
  struct Case {
    double blur;
    bool spread;
  } cases[] = {{0, false}, {0.01, false}, {4, true}};
  for (const Case& c : cases) {
    l.text.unitStates[0].blur = c.blur;
    const float alpha = draw(l)->readPixel(x, y).a;
    if (c.spread)
      EXPECT_GT(alpha, 0.01f) << c.blur;
    else
      EXPECT_EQ(alpha, 0) << c.blur;
  }
}

// The renderer keeps the coverage of what it drew for the next frame: a
// text or shape that changed, even in one glyph or a size at the same
// place, is drawn anew, and one drawn as before takes the same bits.
TEST_F(TextLayerTest, FramesDrawnAfterOthersMatchAFreshRenderer) {
  const auto frameOf = [](const std::string& words, double width) {
    SceneLayer title = text(words, 40);
    title.matrix = title.flatMatrix = translation(10, 10);
    SceneLayer disc = layerOf(SceneKind::Ellipse, width, 30);
    disc.matrix = disc.flatMatrix = translation(20, 60);
    disc.paint.fillColor = {0.2, 0.6, 1, 1};
    return frameWith(200, 100, {title, disc});
  };
  const core::SceneFrame frames[] = {frameOf("Orrery", 90), frameOf("Orrerz", 90),
                                     frameOf("Orrerz", 91), frameOf("Orrery", 90)};
  for (std::size_t i = 0; i < std::size(frames); ++i) {
    const gfx::ImageRef drawn = renderer->render(frames[i], viewFor(200, 100)).image;
    Renderer fresh(sharedContext());
    const gfx::ImageRef want = fresh.render(frames[i], viewFor(200, 100)).image;
    ASSERT_TRUE(drawn && want);
    EXPECT_TRUE(drawn->pixels().bytes == want->pixels().bytes) << "frame " << i;
  }
}

} // namespace
} // namespace tarn::render
