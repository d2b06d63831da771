// The painter's shapes, shadows and text on an interface surface.
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "ui/painter.h"
#include "ui/theme.h"
#include "ui/ui_fonts_dir.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarn::ui {
namespace {

class PainterTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(loadUiFonts(testing::uiFontsDir())); }
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    ASSERT_TRUE(setAppearance("Dark"));
    setPanelOutlines(false);
  }

  static gfx::SurfaceRef surface(int w, int h) {
    return gfx::Surface::make(w, h, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  }
  static int alphaAt(gfx::Surface& s, int x, int y) {
    return static_cast<int>(s.pixels().row(y)[static_cast<std::size_t>(x) * 4 + 3]);
  }
  // Columns and rows holding any ink.
  static gfx::IRect inkBounds(gfx::Surface& s) {
    gfx::IRect r{s.width(), s.height(), -1, -1};
    for (int y = 0; y < s.height(); ++y)
      for (int x = 0; x < s.width(); ++x)
        if (alphaAt(s, x, y) > 0)
          r = {std::min(r.left, x), std::min(r.top, y), std::max(r.right, x + 1),
               std::max(r.bottom, y + 1)};
    return r;
  }
};

TEST_F(PainterTest, ShapesStayWhereTheyBelong) {
  struct Case {
    const char* what;
    void (*draw)(Painter&);
    gfx::IRect inkWithin; // no ink outside
    gfx::Point solid;     // a pixel fully covered
  };
  const Case cases[] = {
      {"stroke of width 2 on 10 x 10 stays inside",
       [](Painter& p) {
         p.strokeRoundRect({5, 5, 15, 15}, 3, 0xFFFFFFFF, 2);
       },
       {5, 5, 15, 15},
       {10, 5}},
      {"fill of a rounded rectangle",
       [](Painter& p) {
         p.fillRoundRect({4, 6, 20, 14}, 4, 0xFF00FF00);
       },
       {4, 6, 20, 14},
       {12, 10}},
      {"circle", [](Painter& p) { p.fillCircle(12, 12, 5, 0xFFFF0000); }, {7, 7, 17, 17}, {12, 12}},
      {"unsmoothed line ends where it is told",
       [](Painter& p) { p.drawLine(3, 10.5f, 17, 10.5f, 0xFFFFFFFF, 1); },
       {3, 10, 17, 11},
       {3, 10}},
      {"diamond turned on its centre",
       [](Painter& p) { p.drawDiamond(12, 12, 8, 0xFFFFFFFF, 0); },
       {6, 6, 18, 18},
       {12, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = surface(24, 24);
    Painter painter(s->canvas());
    c.draw(painter);
    const gfx::IRect ink = inkBounds(*s);
    EXPECT_GE(ink.left, c.inkWithin.left);
    EXPECT_GE(ink.top, c.inkWithin.top);
    EXPECT_LE(ink.right, c.inkWithin.right);
    EXPECT_LE(ink.bottom, c.inkWithin.bottom);
    EXPECT_EQ(alphaAt(*s, int(c.solid.x), int(c.solid.y)), 255);
  }
  // The stroke is hollow: its middle is untouched.
  auto s = surface(24, 24);
  Painter(s->canvas()).strokeRoundRect({5, 5, 15, 15}, 3, 0xFFFFFFFF, 2);
  EXPECT_EQ(alphaAt(*s, 10, 10), 0);
}

TEST_F(PainterTest, ShadowsDrawOnlyWhenVisibleAndBlurOnce) {
  auto s = surface(80, 80);
  Painter p(s->canvas());
  p.drawShadow({20, 20, 60, 60}, 8, 0x00000000, 12, 6);
  p.drawShadow({20, 20, 60, 60}, 8, 0x00FF0000, 12, 6);
  EXPECT_EQ(inkBounds(*s).right, -1) << "a transparent shadow draws nothing";

  // A light card: two shadows blurred on the first frame, none on the next.
  ASSERT_TRUE(setAppearance("Light"));
  const std::size_t before = shadowBlurCount();
  const auto frame = [&] {
    s->canvas().clear({0, 0, 0, 0});
    p.fillCard({20.3f, 20, 60.3f, 50}, 10, theme().panel, false);
  };
  frame();
  EXPECT_EQ(shadowBlurCount(), before + 2);
  const int below = alphaAt(*s, 40, 58); // the shadow reaches below the card
  frame();
  EXPECT_EQ(shadowBlurCount(), before + 2);
  EXPECT_EQ(alphaAt(*s, 40, 58), below);
  EXPECT_GT(below, 0);
  EXPECT_LT(below, 64);
  EXPECT_EQ(alphaAt(*s, 40, 35), 255); // the card itself
  EXPECT_EQ(alphaAt(*s, 2, 2), 0);     // past the blur's reach

  // The mask follows the device scale: a doubled canvas blurs anew.
  s->canvas().save();
  s->canvas().scale(2, 2);
  p.drawShadow({5, 5, 25, 25}, 4, 0xFF000000, 2, 0);
  s->canvas().restore();
  EXPECT_EQ(shadowBlurCount(), before + 3);
}

TEST_F(PainterTest, TextSitsInItsBox) {
  struct Case {
    const char* what;
    Align align;
    float scale;
    float top; // of the box
  };
  const Case cases[] = {
      {"left at scale 1", Align::Left, 1, 10},
      {"right at scale 1", Align::Right, 1, 10.3f},
      {"centre at 1.5", Align::Center, 1.5f, 10.2f},
      {"right at 1.5", Align::Right, 1.5f, 9.9f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = surface(240, 90);
    s->canvas().scale(c.scale, c.scale);
    Painter p(s->canvas());
    const gfx::Rect box{10, c.top, 140, c.top + 24};
    const float w = p.drawText("HILT", box, font_role::Regular, 0xFFFFFFFF, c.align);
    EXPECT_FLOAT_EQ(w, textWidth("HILT", font_role::Regular));
    const gfx::IRect ink = inkBounds(*s);
    ASSERT_GT(ink.right, ink.left);
    // Horizontal place, in device pixels (side bearings leave a pixel or two).
    const float start = c.align == Align::Left    ? box.left
                        : c.align == Align::Right ? box.right - w
                                                  : (box.left + box.right) / 2 - w / 2;
    EXPECT_NEAR(ink.left, start * c.scale, 2.5f * c.scale);
    EXPECT_NEAR(ink.right, (start + w) * c.scale, 2.5f * c.scale);
    EXPECT_LE(ink.right, std::ceil((start + w) * c.scale));
    // The capitals stand on the baseline, snapped to a whole device pixel:
    // their ink ends on the row above it, with a crisp foot.
    const Font font = uiFont(font_role::Regular);
    const render::FontMetrics m = font.typeface->metrics(font.size);
    const float ideal = (box.top + box.bottom) / 2 + (m.ascent - m.descent) / 2;
    EXPECT_EQ(ink.bottom, std::lround(ideal * c.scale));
    int foot = 0;
    for (int x = ink.left; x < ink.right; ++x)
      foot = std::max(foot, alphaAt(*s, x, ink.bottom - 1));
    EXPECT_GE(foot, 240);
    // Vertically centred: ink from cap height to baseline sits about the middle.
    const float middle = (box.top + box.bottom) / 2 * c.scale;
    EXPECT_NEAR((ink.top + ink.bottom) / 2.0f, middle, 3 * c.scale);
  }
}

TEST_F(PainterTest, CheckboxesFollowThePalette) {
  auto s = surface(60, 20);
  Painter p(s->canvas());
  p.drawCheckbox({2, 2, 18, 18}, true, false);
  p.drawCheckbox({22, 2, 38, 18}, false, false);
  p.drawCheckboxOutline({42, 2, 58, 18}, true);
  const auto rgbAt = [&](int x, int y) {
    const std::byte* px = s->pixels().row(y) + static_cast<std::size_t>(x) * 4;
    return 0xFF000000u | std::uint32_t(px[2]) << 16 | std::uint32_t(px[1]) << 8 |
           std::uint32_t(px[0]);
  };
  EXPECT_EQ(rgbAt(4, 16), theme().accent);   // checked: accent corner, clear of the mark
  EXPECT_EQ(rgbAt(30, 10), theme().control); // unchecked: the control fill
  EXPECT_EQ(alphaAt(*s, 50, 4), 0);          // disabled: an outline only
  EXPECT_GT(alphaAt(*s, 42, 10), 0);
}

} // namespace
} // namespace tarn::ui
