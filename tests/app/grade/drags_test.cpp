// Drags, double clicks and the presses of the footer and the eye.
#include "grade_fixture.h"

#include <cmath>

namespace tarn::app::testing {
namespace {

using Id = ColorGradePanel::Id;

TEST_F(GradePanelTest, ValueDragsStepByPixelAndModifiers) {
  const core::ObjectId a = addFootage("A");
  select({a});
  struct Case {
    int mods;
    float dx;
    double want;
  };
  const Case cases[] = {
      {0, 37, 0.87},                            // 0.01 per pixel
      {ui::kModShift, 37, 1.98},                // four times
      {ui::kModCtrl | ui::kModShift, 37, 0.54}, // Ctrl wins: a tenth, 0.537 rounded
      {ui::kModCtrl, -37, 0.46},
      {0, 1000, 6}, // clamped to the range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    gradeOf(a).exposure = 0.5;
    const std::size_t steps = ctx.doc().history().size();
    const int relative = window.relativeMouseStarts;
    const gfx::Point from = centre(row(Id::Exposure).box);
    drag(from, {from.x + c.dx, from.y + 3}, c.mods);
    EXPECT_NEAR(gradeOf(a).exposure, c.want, 1e-12);
    EXPECT_EQ(ctx.doc().history().size(), steps + 1); // the whole drag is one step
    EXPECT_EQ(ctx.history().undoLabel(), "Color Corrector");
    EXPECT_EQ(window.relativeMouseStarts, relative + 1);
    EXPECT_EQ(panel->dragKind(), 0);
    EXPECT_FALSE(panel->dragStepOpen());
    EXPECT_EQ(panel->entryRow(), -1); // a drag opens no entry
  }
}

TEST_F(GradePanelTest, AMixedDragWritesTheSameValueToEveryLayer) {
  const core::ObjectId a = addFootage("A"), b = addFootage("B");
  gradeOf(a).exposure = 0.2;
  gradeOf(b).exposure = 0.8;
  select({a, b});
  EXPECT_EQ(panel->valueText(Id::Exposure), "Mixed");
  const gfx::Point from = centre(row(Id::Exposure).box);
  drag(from, {from.x + 10, from.y});
  EXPECT_NEAR(gradeOf(a).exposure, 0.30, 1e-12);
  EXPECT_NEAR(gradeOf(b).exposure, 0.30, 1e-12);
  ctx.history().undo();
  EXPECT_EQ(gradeOf(a).exposure, 0.2);
  EXPECT_EQ(gradeOf(b).exposure, 0.8);
}

TEST_F(GradePanelTest, SmallMovesAreAClickNotADrag) {
  const core::ObjectId a = addFootage("A");
  select({a});
  const gfx::Point from = centre(row(Id::Tint).box);
  drag(from, {from.x + 1, from.y + 1}); // 2 px in all: under the threshold
  EXPECT_FALSE(graded(a));
  EXPECT_EQ(window.relativeMouseStarts, 0);
  EXPECT_EQ(panel->entryId(), Id::Tint); // the release opened the entry
  EXPECT_TRUE(panel->valueField()->visible);
}

TEST_F(GradePanelTest, WheelPointsFollowThePointerAndStayInTheDisc) {
  const core::ObjectId a = addFootage("A");
  select({a});
  const ColorGradePanel::Wheel w = wheel(Id::Gamma);
  const gfx::Point c = centre(w.disc);
  const double r = std::max(20.0, w.disc.width() / 2.0 - 9);
  // 2.5 radii right and up moves the point one radius: x = 0.2, y = 0.1.
  drag(c, {static_cast<float>(c.x + 0.5 * r), static_cast<float>(c.y - 0.25 * r)});
  EXPECT_NEAR(gradeOf(a).gamma.x, 0.2, 1e-3);
  EXPECT_NEAR(gradeOf(a).gamma.y, 0.1, 1e-3);
  EXPECT_EQ(gradeOf(a).gamma.master, 0);
  // Far out to the lower left: on the unit circle in that direction.
  const gfx::Point from = {static_cast<float>(c.x + 0.2 * (r - 9)),
                           static_cast<float>(c.y - 0.1 * (r - 9))};
  drag(from, {from.x - 3000, from.y + 4000});
  const core::grade::Wheel& g = gradeOf(a).gamma;
  EXPECT_NEAR(std::hypot(g.x, g.y), 1, 1e-9);
  EXPECT_NEAR(g.x, -0.6, 0.01);
  EXPECT_NEAR(g.y, -0.8, 0.01);
  // A double click in the disc centres the point and keeps the master.
  gradeOf(a).gamma.master = 0.4;
  click(c, 2);
  EXPECT_EQ(gradeOf(a).gamma, (core::grade::Wheel{0, 0, 0.4}));
}

TEST_F(GradePanelTest, DoubleClicksRestoreDefaults) {
  const core::ObjectId a = addFootage("A");
  gradeOf(a).pivot = 0.9;
  gradeOf(a).offset.master = 0.7;
  select({a});
  // The first click opens the entry; the second press commits it and resets.
  const gfx::Point pivot = centre(row(Id::Pivot).box);
  click(pivot);
  click(pivot, 2);
  EXPECT_EQ(gradeOf(a).pivot, 0.4135884024924423);
  click(centre(wheel(Id::Offset).slider), 2);
  EXPECT_EQ(gradeOf(a).offset.master, 0);
}

TEST_F(GradePanelTest, ADragInsideAnotherOpenStepOpensAndClosesNone) {
  const core::ObjectId a = addFootage("A");
  select({a});
  ctx.doc().beginUndoGroup("Script");
  const gfx::Point from = centre(row(Id::Contrast).box);
  drag(from, {from.x + 40, from.y});
  EXPECT_EQ(ctx.doc().groupDepth(), 1);
  EXPECT_NEAR(gradeOf(a).contrast, 1.2, 1e-12);
  ctx.doc().endUndoGroup();
  EXPECT_EQ(ctx.doc().groupDepth(), 0);
  EXPECT_EQ(ctx.history().undoLabel(), "Script");
}

TEST_F(GradePanelTest, FooterPressesPickScopesAndAskForANewComputation) {
  select({addFootage("A")});
  panel->layout();
  click(centre(panel->vectorscopeTab()));
  EXPECT_FALSE(panel->scopesHidden());
  EXPECT_EQ(panel->scopeKind(), 1);
  panel->layout();
  click(centre(panel->paradeTab()));
  EXPECT_EQ(panel->scopeKind(), 0);
  givePicture();
  panel->updateScopes();
  ASSERT_NE(panel->scopeKey(), 0u);
  panel->layout();
  click({panel->footerRect().left + 180, panel->footerRect().top + 14}); // beside the tabs
  EXPECT_EQ(panel->scopeKey(), 0u);
  EXPECT_FALSE(panel->scopesHidden());
  panel->layout();
  click(centre(panel->scopesToggle()));
  EXPECT_TRUE(panel->scopesHidden());
}

TEST_F(GradePanelTest, TheEyeFlipsTheBeforeViewEvenWithNothingSelected) {
  // Scopes computed for a layer that is then deselected.
  select({addFootage("A")});
  panel->showScope(0);
  givePicture();
  panel->updateScopes();
  ASSERT_NE(panel->scopeKey(), 0u);
  select({});
  click(centre(panel->beforeAfterRect()));
  EXPECT_TRUE(ctx.viewOptions().showingBefore());
  EXPECT_EQ(panel->scopeKey(), 0u);
  EXPECT_EQ(parts.statusLine.text(),
            "Color Corrector: before (the log transform only, no correction) "
            "- click the eye again for after");
  click(centre(panel->beforeAfterRect()));
  EXPECT_FALSE(ctx.viewOptions().showingBefore());
  EXPECT_EQ(parts.statusLine.text(), "Color Corrector: after");
  // Nothing else reacts without a selection.
  const std::size_t steps = ctx.doc().history().size();
  click(centre(panel->resetAllRect()));
  drag(centre(row(Id::Exposure).box), {200, 300});
  EXPECT_EQ(ctx.doc().history().size(), steps);
}

} // namespace
} // namespace tarn::app::testing
