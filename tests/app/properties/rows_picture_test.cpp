// A picture of one row of each kind in the dark palette, saved for a person
// to look at, with its pixels checked at chosen points.
#include "app/loose_parts.h"
#include "app/properties/char_style_ui.h"
#include "app/properties/property_ui.h"
#include "core/model/effect_def.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "script/expr/engine.h"
#include "script/expr/eval_frame.h"
#include "ui/control_fixture.h"
#include "ui/painter.h"
#include "ui/save_picture.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

namespace tarn::app {
namespace {

// Paints rows from the top of a surface to its bottom, carrying y along by the heights and
// rectangles the paint calls report, then saves the result and samples its pixels. An effect
// registered here supplies a colour, a switch, a menu, a layer and a gradient, so the first
// picture has those kinds of parameter to show. Both tests paint between beginFrame and endFrame
// and afterwards paint the host's children, because text fields are widgets and not part of the
// rows' own painting. The second test turns to the special parts: a failed expression, a modifier,
// palette presets, a marker row and character styles.
void registerPictureEffect() {
  // The static's initialiser runs on the first call alone, so calling again does not register the
  // effect twice.
  static const bool once = [] {
    core::EffectDef def;
    def.match = "test.rowPicture";
    def.name = "Row Picture";
    def.category = "Test";
    def.params.push_back(core::colorParam("rowPicture.color", "Tint", {0.9, 0.3, 0.1, 1}));
    def.params.push_back(core::checkboxParam("rowPicture.invert", "Invert", true));
    def.params.push_back(core::menuParam("rowPicture.mode", "Mode", {"Soft", "Hard", "Linear"}, 1));
    def.params.push_back(core::layerParam("rowPicture.layer", "Source Layer"));
    // Two stops, each a position followed by red, green, blue and alpha: blue at 0 and yellow at
    // 1, which the pixel checks on the bar rely on.
    def.params.push_back(
        core::gradientParam("rowPicture.gradient", "Ramp", "0 0 0.2 0.8 1;1 1 0.8 0.1 1"));
    std::vector<core::EffectDef> defs;
    defs.push_back(std::move(def));
    core::addEffectDefs(std::move(defs));
    return true;
  }();
  (void)once;
}

class RowsPictureTest : public testing::LooseTest {};

// The pixel at (x, y) of an RGBA surface as 0xAARRGGBB.
std::uint32_t rgbaAt(gfx::Surface& s, int x, int y) {
  const auto* p =
      reinterpret_cast<const std::uint8_t*>(s.pixels().row(y)) + static_cast<std::size_t>(x) * 4;
  // Bytes lie in the order red, green, blue, alpha, so E6 4D 1A FF becomes 0xFFE64D1A. On a BGRA
  // surface red and blue would come out swapped.
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) |
         p[2];
}

TEST_F(RowsPictureTest, OneRowOfEachKindInTheDarkPalette) {
  registerPictureEffect();
  // The pictures and their file names are for the dark palette, so a light theme stops the test
  // here.
  ASSERT_FALSE(ui::isLight());
  const core::ObjectId comp = addComp("Main");
  const core::ObjectId solid = addLayer("Background");
  core::Path path;
  path.closed = true;
  for (auto [x, y] : {std::pair{0.0, 0.0}, {100.0, 0.0}, {120.0, 80.0}, {40.0, 120.0}})
    path.vertices.push_back({x, y, 0, 0, 0, 0, 0});
  const core::ObjectId shape = ctx.doc().addPathLayer(comp, "Outline", path, 0);
  const core::ObjectId text = ctx.doc().addTextLayer(comp, "Title", "Tarn rows", 60, 0);
  const core::ObjectId fx = ctx.doc().addEffect(comp, solid, "test.rowPicture");
  const core::ObjectId bc = ctx.doc().addEffect(comp, solid, "tarn.brightnessContrast");
  ASSERT_NE(fx, 0);
  ASSERT_NE(bc, 0);
  // A layer parameter holds the id of the layer it points at, as a 64-bit integer.
  ASSERT_TRUE(ctx.doc().setValue({comp, solid, fx, "rowPicture.layer"}, std::int64_t{shape}, 0));
  ASSERT_TRUE(ctx.doc().setKeyframe({comp, solid, 0, "transform.rotation"}, 0, 12.5));
  ASSERT_TRUE(ctx.doc().setValue({comp, solid, bc, "bc.high"}, 1.4, 0));

  ui::testing::ControlFixture host(640, 360);
  PropertyUi rows(host.root);
  const float width = 640, lineH = 26;
  auto surface = gfx::Surface::make(640, 360, gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
  surface->canvas().clear(ui::toColor4f(ui::theme().panel));
  ui::Painter painter(surface->canvas());
  rows.beginFrame();
  float y = 8;
  std::vector<PropertyUi::Row> painted;
  const auto row = [&](core::ObjectId layer, core::ObjectId effect, const char* key) {
    painted.push_back(rows.paintValue(painter, ctx, {comp, layer, effect, key},
                                      {8, y, width - 8, y + lineH}, 4, 190, true));
    // Steps from the bottom the row reports and not from lineH, so a row taller than 26 points
    // pushes the next one down instead of being painted over.
    y = painted.back().rect.bottom + 2;
  };
  row(solid, 0, "transform.rotation");
  row(solid, 0, "transform.position");
  row(solid, fx, "rowPicture.color");
  row(solid, fx, "rowPicture.invert");
  row(solid, fx, "rowPicture.mode");
  row(solid, fx, "rowPicture.layer");
  row(shape, 0, "shape.path");
  row(solid, fx, "rowPicture.gradient");
  painted.push_back(rows.paintTextBox(painter, ctx, {comp, text, 0, "text.source"},
                                      {8, y, width - 8, y + lineH}, 4, 190, true));
  y = painted.back().rect.bottom + 2;
  painted.push_back(rows.paintPropertyRow(painter, ctx, {comp, solid, bc, "bc.low"},
                                          {comp, solid, bc, "bc.high"}, nullptr,
                                          {8, y, width - 8, y + lineH}, 4, 190, true));
  rows.endFrame(ctx);
  // The text box is a widget of the host: paint the host's children over the rows.
  host.root->paint(painter);

  std::string error;
  const std::string file = ui::testing::savePicture(*surface, "property-rows-dark.png", &error);
  EXPECT_FALSE(file.empty()) << error;

  // Every row found its property and placed its value where the column starts.
  for (std::size_t i = 0; i + 2 < painted.size(); ++i) {
    if (i == 7) continue; // the gradient bar is no box
    ASSERT_FALSE(painted[i].boxes.empty()) << i;
    EXPECT_FLOAT_EQ(painted[i].boxes[0].left, 190) << i;
  }
  // The swatch shows the colour itself.
  const gfx::Rect swatch = painted[2].boxes[0];
  const std::uint32_t inSwatch = rgbaAt(*surface, int((swatch.left + swatch.right) / 2),
                                        int((swatch.top + swatch.bottom) / 2));
  // The tint {0.9, 0.3, 0.1} times 255 is 229.5, 76.5 and 25.5, hence E6, 4D and 1A; the tolerance
  // of 3 takes up rounding.
  EXPECT_TRUE(ui::testing::near(inSwatch, 0xFFE64D1Au, 3)) << std::hex << inSwatch;
  // The gradient runs from blue at its left end to yellow at its right.
  const gfx::Rect bar = painted[7].rect;
  const int barY = int((bar.top + bar.bottom) / 2);
  // Samples 3 points into the value column, which starts at 190, and then 136 points into it.
  const std::uint32_t left = rgbaAt(*surface, 193, barY);
  const std::uint32_t right = rgbaAt(*surface, 190 + 136, barY);
  // Bits 0 to 7 are blue and 16 to 23 red. Comparing the two channels is enough to tell the ends
  // apart without fixing the exact blend at these points.
  EXPECT_GT(left & 0xFF, (left >> 16) & 0xFF) << std::hex << left;
  EXPECT_GT((right >> 16) & 0xFF, right & 0xFF) << std::hex << right;
}

TEST_F(RowsPictureTest, ExpressionModifierGradientMarkerAndCharacterRows) {
  ASSERT_FALSE(ui::isLight());
  const core::ObjectId comp = addComp("Main");
  const core::ObjectId solid = addLayer("Background");
  const core::ObjectId text = ctx.doc().addTextLayer(comp, "Title", "Tarn rows", 60, 0);
  const core::ObjectId colorama = ctx.doc().addEffect(comp, solid, "tarn.colorama");
  ASSERT_NE(colorama, 0);
  const core::PropertyRef opacity{comp, solid, 0, "transform.opacity"};
  const core::PropertyRef rotation{comp, solid, 0, "transform.rotation"};
  // The closing bracket is missing on purpose, to match the error stored next.
  ASSERT_TRUE(ctx.doc().setExpression(opacity, "wiggle(2, 30"));
  // The error is stored by hand under the property's reference text, so the row has a message to
  // show without the expression being evaluated first.
  expr::storeError(expr::refText(opacity), "SyntaxError: missing ) after argument list");
  ASSERT_TRUE(ctx.doc().addModifier(rotation, "animCurves"));
  // Marks the same range that gets the style below; the character rows show the values of the
  // marked text, so the swatch should take that colour.
  ctx.textMarking().setMarkedText(text, {{0, 2}});
  core::CharStyle big;
  big.size = 80;
  big.color = core::Color{1, 0.5, 0, 1};
  ctx.doc().setCharStyles(comp, text, {{0, 2, big}}, "Style");

  ui::testing::ControlFixture host(640, 720);
  PropertyUi rows(host.root);
  CharStyleUi styles(host.root);
  auto surface = gfx::Surface::make(640, 720, gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
  surface->canvas().clear(ui::toColor4f(ui::theme().panel));
  ui::Painter painter(surface->canvas());
  rows.beginFrame();
  styles.beginFrame();
  std::vector<PropertyUi::Row> painted;
  const float lineH = 24, valueX = 190, right = 632;
  float y = 8;
  painted.push_back(
      rows.paintValue(painter, ctx, opacity, {8, y, right, y + lineH}, 4, valueX, false));
  y += lineH;
  // Takes two rectangles: the label column up to valueX, and the field from there to the right
  // edge.
  const float expressionHeight = rows.paintExpression(painter, ctx, opacity, {8, y, valueX, y + 22},
                                                      4, {valueX, y, right, y + 22});
  // That is 47 points, and the parts below start 4 further down. Without a stored error the 18
  // would be missing.
  EXPECT_FLOAT_EQ(expressionHeight, 29 + 18); // one line, and the error under it
  y += expressionHeight + 4;
  painted.push_back(
      rows.paintValue(painter, ctx, rotation, {8, y, right, y + lineH}, 4, valueX, false));
  y += lineH;
  // Adds its rows to painted and returns the height they took, which moves y on for the parts that
  // follow.
  const float modifierHeight = rows.paintModifierRows(
      painter, ctx, rotation, {8, y, right, y + lineH}, 4, valueX, false, painted);
  y += modifierHeight + 4;
  const float gradientTop = y;
  y += rows.paintPalettePresets(painter, ctx, {comp, solid, colorama, "colorama.palette"},
                                {8, y, right, y + lineH}, 14);
  const float markerTop = y;
  y += rows.paintAutoMarkerRow(painter, ctx, {comp, solid, 1, ""}, {8, y, right, y + 26}, 24);
  const float stylesTop = y + 4;
  // Six rows of 22 points, 132 in all, which must still end within the 720 points of the surface.
  const float stylesHeight =
      styles.paint(painter, ctx, text, {8, stylesTop, right, 720}, 22, 14, valueX);
  rows.endFrame(ctx);
  host.root->paint(painter);

  std::string error;
  const std::string file =
      ui::testing::savePicture(*surface, "property-rows-special-dark.png", &error);
  EXPECT_FALSE(file.empty()) << error;
  EXPECT_LE(stylesTop + stylesHeight, 720);
  EXPECT_FLOAT_EQ(stylesHeight, 6 * 22);
  ASSERT_EQ(rows.curveBoxes().size(), 1u);
  ASSERT_EQ(rows.gradientHits().size(), 1u);
  // The hit areas are compared with the y at which their part began, so one left at a stale or
  // default position above it would fail.
  EXPECT_GE(rows.gradientHits()[0].bar.top, gradientTop);
  EXPECT_GE(rows.actionButtons().at(0).rect.top, markerTop);
  // The marked characters' colour fills the style swatch.
  const gfx::Rect swatch = styles.rows().at(CharStyleUi::Colour).rect;
  const std::uint32_t inSwatch = rgbaAt(*surface, int((swatch.left + swatch.right) / 2),
                                        int((swatch.top + swatch.bottom) / 2));
  // The style's colour {1, 0.5, 0} gives FF, 80 and 00, since 0.5 × 255 is 127.5 and rounds to
  // 128.
  EXPECT_TRUE(ui::testing::near(inSwatch, 0xFFFF8000u, 3)) << std::hex << inSwatch;
  // storeError is a free function that is given no document, so its entry is not tied to this
  // fixture and is overwritten before the test ends.
  expr::storeError(expr::refText(opacity), "");
}

} // namespace
} // namespace tarn::app
