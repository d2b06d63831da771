// Where the Color Corrector puts its rows, wheels, warper and footer for
// different panel sizes, and how scrolling is pulled back.
#include "grade_fixture.h"
#include "ui/glyph_boxes.h"
#include "ui/save_picture.h"

#include <cmath>
#include <optional>

namespace tarn::app::testing {
namespace {

using Id = ColorGradePanel::Id;

TEST_F(GradePanelTest, FooterScopesDiscAndWarperFollowThePanelWidth) {
  struct Case {
    float width;
    bool scopes;
    float footer; // height of footerRect
    float scope;  // height of scopesRect (0: none)
    float disc;   // wheel disc side
    float warper; // warper square side
  };
  // Content width W = width - 24; columns C = (W - 6) / 2.
  const Case cases[] = {
      {100, false, 28, 0, 35, 76},            // narrow: scope height floor of 110 unused
      {100, true, 28 + 110 + 8, 110, 35, 76}, // 0.62 × 76 < 110: the floor holds
      {320, true, 28 + 183.52f + 8, 183.52f, 145, 296},
      {600, true, 28 + 357.12f + 8, 357.12f, 150, 300}, // disc and warper at their caps
      {600, false, 28, 0, 150, 300},
  };
  select({addFootage("A")});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << (c.scopes ? " with scopes" : ""));
    if (c.scopes)
      panel->showScope(0);
    else
      panel->hideScopes();
    panel->setBounds({0, 0, c.width, 2000});
    EXPECT_NEAR(panel->footerRect().height(), c.footer, 1e-3);
    EXPECT_EQ(panel->footerRect().bottom, 2000);
    EXPECT_EQ(panel->contentRect().bottom, panel->footerRect().top);
    EXPECT_NEAR(panel->scopesRect().isEmpty() ? 0 : panel->scopesRect().height(), c.scope, 1e-3);
    const float X = 12, W = c.width - 24, C = (W - 6) / 2;
    for (const ColorGradePanel::Wheel& w : panel->wheels()) {
      EXPECT_NEAR(w.disc.width(), c.disc, 1e-3);
      EXPECT_NEAR(w.disc.height(), c.disc, 1e-3);
      // Centred in its column.
      const float columnLeft = (w.id == Id::Lift || w.id == Id::Gain) ? X : X + C + 6;
      EXPECT_NEAR(w.disc.left - columnLeft, columnLeft + C - w.disc.right, 1e-3);
    }
    EXPECT_NEAR(panel->warperRect().width(), c.warper, 1e-3);
    EXPECT_NEAR(panel->warperRect().height(), c.warper, 1e-3);
    EXPECT_NEAR(panel->warperRect().left - X, X + W - panel->warperRect().right, 1e-3);
  }
}

// At its minimum width (which the dock always gives it) and wider, the
// panel draws no text over other text and nothing past its edges: the
// widest values of every row, "Mixed" where two layers differ, "Before"
// beside the eye, the section titles beside their buttons, the footer tabs and their toggle.
TEST_F(GradePanelTest, AtItsMinimumWidthNoTextCoversAnother) {
  const core::ObjectId a = addFootage("A"), b = addFootage("B");
  core::grade::Grade& g = gradeOf(a);
  g.temperature = -100;
  g.tint = -100;
  g.exposure = -6;
  g.hue = -180;
  g.blackPoint = -0.1;
  g.whitePoint = 1;
  g.lift.master = -1;
  g.offset.master = -1;
  ctx.viewOptions().setShowingBefore(true);
  panel->showScope(1);
  const float minimum = panel->minimumWidth();
  struct Case {
    const char* what;
    std::vector<core::ObjectId> selected;
  };
  const Case cases[] = {
      {"widest values", {a}},
      {"mixed values", {a, b}},
      {"nothing selected", {}},
  };
  for (const Case& c : cases) {
    select(c.selected);
    for (const float width : {minimum, 260.0f, kWidth}) {
      SCOPED_TRACE(::testing::Message() << c.what << " at " << width);
      panel->setBounds({0, 0, width, kHeight});
      std::optional<ui::testing::GlyphBoxes> glyphs(std::in_place);
      const gfx::SurfaceRef surface = ui->paint();
      const auto overlap = glyphs->overlap();
      EXPECT_FALSE(overlap) << ui::testing::describe(overlap->first) << " over "
                            << ui::testing::describe(overlap->second);
      const auto outside = glyphs->outsideAcross(panel->bounds);
      EXPECT_FALSE(outside) << ui::testing::describe(*outside);
      EXPECT_FALSE(glyphs->boxes.empty());
      glyphs.reset();
      // The footer's controls, the toggle being an icon, stand apart.
      EXPECT_LE(panel->paradeTab().right, panel->vectorscopeTab().left);
      EXPECT_LE(panel->vectorscopeTab().right, panel->scopesToggle().left);
      if (width == minimum) {
        std::string error;
        const std::string name = std::string("color-corrector-narrow-") +
                                 (c.selected.size() == 1   ? "widest"
                                  : c.selected.size() == 2 ? "mixed"
                                                           : "empty") +
                                 ".png";
        EXPECT_FALSE(ui::testing::savePicture(*surface, name, &error).empty()) << error;
      }
    }
  }
}

TEST_F(GradePanelTest, ValueGridLeavesTheCellRightOfHueEmpty) {
  select({addFootage("A")});
  const gfx::Rect hue = row(Id::Hue).area;
  const gfx::Rect sat = row(Id::Saturation).area;
  const gfx::Rect black = row(Id::BlackPoint).area;
  EXPECT_EQ(hue.left, row(Id::Exposure).area.left);
  EXPECT_EQ(hue.top, sat.top + 46);
  EXPECT_EQ(black.top, hue.top + 46);
  EXPECT_EQ(black.left, hue.left);
  for (const ColorGradePanel::Row& r : panel->rows())
    if (r.id != Id::Hue) {
      EXPECT_FALSE(r.area.top == hue.top) << r.label;
    }
  // Nothing lies where the eighth cell would be.
  const gfx::Point gap{sat.left + 10, hue.top + 25};
  for (const ColorGradePanel::Row& r : panel->rows())
    EXPECT_FALSE(r.box.contains(gap)) << r.label;
  EXPECT_EQ(panel->rows().size(), 12u);
}

TEST_F(GradePanelTest, ScrollIsPulledBackWhenTheContentFits) {
  select({addFootage("A")});
  panel->setBounds({0, 0, 320, 400});
  const float maxScroll = panel->contentHeight() - panel->contentRect().height();
  ASSERT_GT(maxScroll, 0);
  panel->setScroll(1e6f);
  panel->layout();
  EXPECT_NEAR(panel->scroll(), maxScroll, 1e-2);
  // Rows move up by the scroll.
  EXPECT_NEAR(row(Id::Input).area.top, 12 - panel->scroll(), 1e-3);

  ui::MouseEvent wheelUp;
  wheelUp.delta = 2;
  panel->onWheel(wheelUp);
  EXPECT_NEAR(panel->scroll(), maxScroll - 80, 1e-2);

  panel->setBounds({0, 0, 320, 4000});
  EXPECT_EQ(panel->scroll(), 0);
  EXPECT_EQ(row(Id::Input).area.top, 12);
}

TEST_F(GradePanelTest, WithoutAGradableLayerTheMessageTakesTheTop) {
  addFootage("A"); // not selected
  select({});
  EXPECT_FALSE(panel->messageRect().isEmpty());
  EXPECT_EQ(row(Id::Input).area.top, 12 + 40);
  EXPECT_EQ(panel->rows().size(), 12u);
  // A solid cannot be graded: still the message.
  select({addLayer("Solid")});
  EXPECT_TRUE(panel->selectedLayers().empty());
  EXPECT_FALSE(panel->messageRect().isEmpty());
  select({addFootage("B")});
  EXPECT_TRUE(panel->messageRect().isEmpty());
  EXPECT_EQ(row(Id::Input).area.top, 12);
}

TEST_F(GradePanelTest, CursorShowsResizeOverDraggableBoxesOnly) {
  select({addFootage("A")});
  EXPECT_EQ(panel->cursorAt(centre(row(Id::Exposure).box)), 1);
  EXPECT_EQ(panel->cursorAt(centre(row(Id::Mesh).box)), 1);
  EXPECT_EQ(panel->cursorAt(centre(wheel(Id::Gain).slider)), 1);
  EXPECT_EQ(panel->cursorAt(centre(row(Id::Input).box)), 0);
  EXPECT_EQ(panel->cursorAt(centre(row(Id::ToneMapping).box)), 0);
  EXPECT_EQ(panel->cursorAt(centre(panel->footerRect())), 0);
  select({});
  EXPECT_EQ(panel->cursorAt(centre(row(Id::Exposure).box)), 0);
}

TEST(GradeWheelHue, DirectionsGiveTheirColourDifferences) {
  // Angle 0 is +Cb (blue), π/2 is +Cr (red): the strongest channel of the
  // direction reaches 0.5 + 0.62.
  const std::uint32_t blue = ColorGradePanel::wheelHueColor(0, 1);
  const std::uint32_t red = ColorGradePanel::wheelHueColor(1.5707963f, 0.5f);
  EXPECT_EQ(blue & 0xff, 255u);
  EXPECT_EQ((blue >> 16) & 0xff, 128u); // no red in the Cb direction
  EXPECT_EQ((blue >> 24) & 0xff, 255u);
  EXPECT_EQ((red >> 16) & 0xff, 255u);
  EXPECT_LT(red & 0xff, 130u);
  EXPECT_EQ((red >> 24) & 0xff, 128u);
  // -Cb: 0.5 - 0.62 clamps to 0 in blue; green = 0.1873/1.8556 × 0.62 + 0.5.
  const std::uint32_t yellow = ColorGradePanel::wheelHueColor(3.14159265f, 1);
  EXPECT_EQ(yellow & 0xff, 0u);
  EXPECT_NEAR(static_cast<int>((yellow >> 8) & 0xff),
              std::lround((0.1873 / 1.8556 * 0.62 + 0.5) * 255), 1);
}

} // namespace
} // namespace tarn::app::testing
