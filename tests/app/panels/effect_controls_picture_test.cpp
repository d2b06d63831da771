// A picture of the Effect Controls panel with a layer and two effects in the
// dark palette, saved for a person to look at, with pixels checked at chosen points.
#include "app/loose_parts.h"
#include "app/panels/effect_controls_panel.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "ui/control_fixture.h"
#include "ui/painter.h"
#include "ui/save_picture.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

namespace tarn::app {
namespace {

// Builds a one-layer composition, paints the Effect Controls panel off screen and saves the result
// as a PNG. One effect is open and switched on, the other closed and switched off, so a single
// picture shows both states. Pixels are read back at spots taken from the panel's own header
// boxes, which are filled in by painting, so the paint has to come before the checks. The rows are
// then searched to see which effect they belong to.
class EffectControlsPictureTest : public testing::LooseTest {};

// Packs red, green and blue as 0xRRGGBB and leaves alpha out. The coordinates are cut down to
// whole pixels and are not range-checked, so they must lie inside an RGBA8 surface, at four bytes
// a pixel.
std::uint32_t rgbAt(gfx::Surface& s, float x, float y) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.pixels().row(static_cast<int>(y))) +
                  static_cast<std::size_t>(x) * 4;
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

// Compares channel by channel, so one channel out of range is enough to fail: with a tolerance of
// 6, 0x102030 and 0x102037 differ by 7 in blue and are not near.
bool near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) >
        tolerance)
      return false;
  return true;
}

TEST_F(EffectControlsPictureTest, ALayerWithTwoEffectsInTheDarkPalette) {
  ASSERT_FALSE(ui::isLight());
  const core::ObjectId comp = addComp("Main");
  const core::ObjectId layer = addLayer("Red Solid");
  ctx.selection().setSelectedLayer(layer);
  const core::ObjectId bc = ctx.doc().addEffect(comp, layer, "tarn.brightnessContrast");
  const core::ObjectId invert = ctx.doc().addEffect(comp, layer, "tarn.invert");
  ASSERT_NE(bc, 0);
  ASSERT_NE(invert, 0);
  ASSERT_TRUE(ctx.doc().setEffectEnabled(comp, layer, invert, false));
  ASSERT_TRUE(ctx.doc().setKeyframe({comp, layer, 0, "transform.rotation"}, 0, 12.5));

  constexpr float kWidth = 420, kHeight = 560;
  ui::testing::ControlFixture host(kWidth, kHeight);
  auto* panel = host.add(std::make_unique<EffectControlsPanel>(ctx), {0, 0, kWidth, kHeight});
  panel->setEffectOpen(bc, true);
  auto surface = gfx::Surface::make(static_cast<int>(kWidth), static_cast<int>(kHeight),
                                    gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
  surface->canvas().clear(ui::toColor4f(ui::theme().panel));
  {
    ui::Painter painter(surface->canvas());
    panel->paint(painter);
    surface->canvas().flush();
  }
  std::string error;
  const std::string file = ui::testing::savePicture(*surface, "effect-controls-dark.png", &error);
  EXPECT_FALSE(file.empty()) << error;

  ASSERT_EQ(panel->effectHeaders().size(), 2u);
  // The switched-on effect's fx box is the accent; the switched-off one's is not.
  const gfx::Rect on = panel->effectHeaders()[0].fxBox, off = panel->effectHeaders()[1].fxBox;
  const std::uint32_t onPixel = rgbAt(*surface, on.left + 3, on.top + 8);
  const std::uint32_t offPixel = rgbAt(*surface, off.left + 3, off.top + 8);
  // The mask drops the palette colour's top byte, because rgbAt returns no alpha.
  EXPECT_TRUE(near(onPixel, themeColour(22) & 0xFFFFFFu, 6)) << std::hex << onPixel;
  EXPECT_FALSE(near(offPixel, onPixel, 20)) << std::hex << offPixel;
  // The open effect's rows follow its header; the closed one shows none.
  bool bcRows = false, invertRows = false;
  for (const PropertyUi::Row& row : panel->rows()) {
    bcRows |= row.ref.effect == bc;
    invertRows |= row.ref.effect == invert;
  }
  EXPECT_TRUE(bcRows);
  EXPECT_FALSE(invertRows);
  // The 22 points on top of the first header's bottom edge prove that rows take up room between
  // the two headers.
  EXPECT_GT(panel->effectHeaders()[1].rect.top, panel->effectHeaders()[0].rect.bottom + 22);
  std::printf("picture: %s\n", file.c_str());
}

} // namespace
} // namespace tarn::app
