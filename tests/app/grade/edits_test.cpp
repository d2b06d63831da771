// The panel's edits on real layers: every selected gradable layer in one
// named step, the resets, the menus.
#include "grade_fixture.h"

#include "ui/menu.h"

#include <gmock/gmock.h>

#include <cmath>

namespace tarn::app::testing {
namespace {

using Id = ColorGradePanel::Id;

// gradeOf() writes straight into the project and records no step, so b's hue of 20 is there before
// the edit and survives the undo. The panel's own edits go through the history, which is what the
// step counts measure.
TEST_F(GradePanelTest, HueOnThreeLayersChangesTheTwoThatDifferInOneStep) {
  const core::ObjectId a = addFootage("A"), b = addFootage("B"), c = addFootage("C");
  gradeOf(b).hue = 20;
  select({a, b, c});
  // Taken after the layers are set up, so the difference of 1 is setValue's alone.
  const std::size_t steps = ctx.doc().history().size();
  panel->setValue(Id::Hue, 20);
  EXPECT_EQ(ctx.doc().history().size(), steps + 1);
  EXPECT_EQ(ctx.history().undoLabel(), "Color Corrector");
  for (core::ObjectId id : {a, b, c})
    EXPECT_EQ(gradeOf(id).hue, 20);
  // Undo restores both: a and c go back to having no grade at all.
  ctx.history().undo();
  // graded() only looks, whereas gradeOf() would create the missing grade and hide whether the
  // undo removed it.
  EXPECT_FALSE(graded(a));
  EXPECT_FALSE(graded(c));
  EXPECT_EQ(gradeOf(b).hue, 20);
  // Nothing changed: no step.
  select({b});
  // b already holds 20. The undo took size() back to `steps`, so an equal count here means this
  // call added nothing.
  panel->setValue(Id::Hue, 20);
  EXPECT_EQ(ctx.doc().history().size(), steps);
}

TEST_F(GradePanelTest, AnUngradedLayerGetsTheDefaultGradePlusTheEdit) {
  const core::ObjectId a = addFootage("A");
  select({a});
  ASSERT_FALSE(graded(a));
  panel->setValue(Id::Exposure, 1.5);
  ASSERT_TRUE(graded(a));
  core::grade::Grade want;
  want.exposure = 1.5;
  // Comparing whole grades also catches an edit that disturbs a field other than exposure.
  EXPECT_EQ(gradeOf(a), want);
}

TEST_F(GradePanelTest, EditsReachOnlyGradableLayers) {
  const core::ObjectId a = addFootage("A");
  const core::ObjectId solid = addLayer("Solid");
  const core::ObjectId adj = ctx.doc().addAdjustmentLayer(comp, "Adjust", 0);
  select({a, solid, adj});
  EXPECT_THAT(panel->selectedLayers(), ::testing::UnorderedElementsAre(a, adj));
  panel->setValue(Id::Saturation, 1.5);
  EXPECT_EQ(gradeOf(a).saturation, 1.5);
  EXPECT_EQ(gradeOf(adj).saturation, 1.5);
  EXPECT_FALSE(graded(solid));
  // Values are clamped to the row.
  panel->setValue(Id::Saturation, 9);
  // 9 is held to the saturation maximum of 3, and the -4 below to the lift minimum of -1. Id::Lift
  // addresses the wheel's master value.
  EXPECT_EQ(gradeOf(a).saturation, 3);
  panel->setValue(Id::Lift, -4);
  EXPECT_EQ(gradeOf(a).lift.master, -1);
}

TEST_F(GradePanelTest, ResetsKeepWhatTheyShould) {
  const core::ObjectId a = addFootage("A");
  core::grade::Grade& g = gradeOf(a);
  g.input = "slog3-sgamut3cine";
  g.toneMapping = 1;
  g.exposure = 2;
  g.gain = {0.3, -0.2, 0.5};
  // 8 hues × 4 rings need 32 points. Each differs from the neutral {0, 1}, so a point that a reset
  // misses would show.
  g.mesh = core::grade::WarpMesh{8, 4, std::vector<core::grade::WarpPoint>(32, {10, 1.5})};
  select({a});

  panel->resetWheels();
  EXPECT_EQ(ctx.history().undoLabel(), "Reset Color Wheels");
  EXPECT_EQ(gradeOf(a).gain, core::grade::Wheel{});
  EXPECT_EQ(gradeOf(a).exposure, 2);

  // Gives the warper reset a selected point and a pick marker to clear; without them the last two
  // checks of this block would prove nothing.
  panel->pickWarperPoint({0.8f, 0.3f, 0.2f, 1});
  ASSERT_GE(panel->selectedPoint(), 0);
  ASSERT_TRUE(panel->pickMarker());
  panel->resetWarper();
  EXPECT_EQ(ctx.history().undoLabel(), "Reset Color Warper");
  // The warper reset keeps the mesh size and neutralises the points, while the full reset below
  // also goes back to the default size.
  EXPECT_EQ(gradeOf(a).mesh.hues, 8);
  EXPECT_EQ(gradeOf(a).mesh.rings, 4);
  EXPECT_EQ(gradeOf(a).mesh.points,
            std::vector<core::grade::WarpPoint>(32, core::grade::WarpPoint{0, 1}));
  EXPECT_EQ(panel->selectedPoint(), -1);
  EXPECT_FALSE(panel->pickMarker());

  gradeOf(a).mesh = core::grade::WarpMesh{8, 4, std::vector<core::grade::WarpPoint>(32, {10, 1.5})};
  click(centre(panel->resetAllRect()));
  EXPECT_EQ(ctx.history().undoLabel(), "Reset Color Corrector");
  core::grade::Grade want;
  // Input and tone mapping survive the full reset; the exposure of 2 and the warped mesh do not.
  want.input = "slog3-sgamut3cine";
  want.toneMapping = 1;
  EXPECT_EQ(gradeOf(a), want); // mesh back to 6 × 4 neutral
}

TEST_F(GradePanelTest, WarpPointEditsRoundAndSkipSmallerMeshes) {
  const core::ObjectId big = addFootage("Big"), small = addFootage("Small");
  gradeOf(big).mesh = core::grade::WarpMesh{12, 6, std::vector<core::grade::WarpPoint>(72)};
  select({big, small});
  // Index 30 exists among big's 72 points but not among the 24 of a default mesh, so small does
  // not even gain a default grade. The shift keeps one decimal and the scale three: 12.345 becomes
  // 12.3 and 1.23456 becomes 1.235.
  panel->moveWarpPoint(30, 12.345, 1.23456);
  EXPECT_EQ(gradeOf(big).mesh.points[30], (core::grade::WarpPoint{12.3, 1.235}));
  EXPECT_FALSE(graded(small)); // 6 × 4 has no point 30
  // Index 3 exists in both meshes. -0.05 × 10 = -0.5 rounds to -1, giving -0.1; 0.0005 × 1000 =
  // 0.5 rounds to 1, giving 0.001.
  panel->moveWarpPoint(3, -0.05, 0.0005);
  EXPECT_EQ(gradeOf(big).mesh.points[3], (core::grade::WarpPoint{-0.1, 0.001})); // half away from 0
  EXPECT_EQ(gradeOf(small).mesh.points[3], (core::grade::WarpPoint{-0.1, 0.001}));
  panel->resetWarpPoint(3);
  EXPECT_EQ(ctx.history().undoLabel(), "Color Warper");
  EXPECT_EQ(gradeOf(big).mesh.points[3], (core::grade::WarpPoint{0, 1}));
}

TEST_F(GradePanelTest, InputMenuSetsAutoOnBothLayersInOneStep) {
  const core::ObjectId a = addFootage("A", "vlog"), b = addFootage("B");
  gradeOf(a).input = "slog3-sgamut3";
  gradeOf(b).input = "hlg";
  select({a, b});
  std::vector<ui::MenuItem> items = panel->inputMenuItems();
  // Auto, a separator and 18 inputs. The separator takes an index too, so the inputs start at 2.
  ASSERT_EQ(items.size(), 20u);
  // Auto names what it resolves to for a, the first selected layer, and takes that from the
  // footage's profile, not from the stored input.
  EXPECT_EQ(items[0].label, "Auto · Panasonic V-Log / V-Gamut");
  EXPECT_FALSE(items[0].checked);
  EXPECT_TRUE(items[1].separator);
  EXPECT_EQ(items[2].label, "Rec.709 / sRGB");
  EXPECT_EQ(items[19].label, "ACEScct");
  // The tick follows a as well, although b holds "hlg".
  EXPECT_TRUE(items[4].checked); // "Sony S-Log3 / S-Gamut3"
  const std::size_t steps = ctx.doc().history().size();
  items[0].action();
  EXPECT_EQ(ctx.doc().history().size(), steps + 1);
  EXPECT_EQ(ctx.history().undoLabel(), "Color Corrector Input");
  EXPECT_EQ(gradeOf(a).input, "auto");
  EXPECT_EQ(gradeOf(b).input, "auto");
  items = panel->inputMenuItems();
  items[13].action(); // "Apple Log"
  EXPECT_EQ(gradeOf(b).input, "applelog");
}

TEST_F(GradePanelTest, AnUnknownStoredInputChecksNothingButAuto) {
  const core::ObjectId a = addFootage("A");
  gradeOf(a).input = "betacam";
  select({a});
  for (const ui::MenuItem& item : panel->inputMenuItems())
    EXPECT_FALSE(item.checked) << item.label;
  gradeOf(a).input = "auto";
  const std::vector<ui::MenuItem> items = panel->inputMenuItems();
  for (std::size_t i = 0; i < items.size(); ++i)
    EXPECT_EQ(items[i].checked, i == 0) << items[i].label;
  EXPECT_EQ(items[0].label, "Auto · Rec.709 / sRGB");
}

TEST_F(GradePanelTest, ToneAndMeshMenusChooseAndCheck) {
  const core::ObjectId a = addFootage("A");
  select({a});
  std::vector<ui::MenuItem> tone = panel->toneMenuItems();
  ASSERT_EQ(tone.size(), 2u);
  // The layer has no grade yet, so the tick shows the default tone mapping.
  EXPECT_TRUE(tone[0].checked);
  tone[1].action();
  EXPECT_EQ(ctx.history().undoLabel(), "Tone Mapping");
  EXPECT_EQ(gradeOf(a).toneMapping, 1);
  EXPECT_TRUE(panel->toneMenuItems()[1].checked);

  std::vector<ui::MenuItem> mesh = panel->meshMenuItems();
  ASSERT_EQ(mesh.size(), 5u);
  EXPECT_EQ(mesh[4].label, "12 hues × 6 rings");
  EXPECT_TRUE(mesh[1].checked);
  // More decimals than the panel stores, so the loop below can tell whether resampling rounds its
  // results.
  gradeOf(a).mesh.points[0] = {33.33333, 1.23456};
  panel->pickWarperPoint({0.8f, 0.3f, 0.2f, 1});
  ASSERT_GE(panel->selectedPoint(), 0);
  // This menu was built before point 0 changed, yet its action resamples the mesh as it is now.
  // The selected index would mean another point among the 32 new ones, so the selection is
  // dropped.
  mesh[2].action();
  EXPECT_EQ(ctx.history().undoLabel(), "Color Warper Mesh");
  EXPECT_EQ(gradeOf(a).mesh.hues, 8);
  EXPECT_EQ(gradeOf(a).mesh.rings, 4);
  EXPECT_EQ(gradeOf(a).mesh.points.size(), 32u);
  for (const core::grade::WarpPoint& p : gradeOf(a).mesh.points) {
    EXPECT_DOUBLE_EQ(p.hueShift, std::round(p.hueShift * 10) / 10);
    EXPECT_DOUBLE_EQ(p.scale, std::round(p.scale * 1000) / 1000);
  }
  EXPECT_NE(gradeOf(a).mesh.points[0], (core::grade::WarpPoint{0, 1})); // resampled, not reset
  EXPECT_EQ(panel->selectedPoint(), -1);
}

TEST_F(GradePanelTest, MenusOpenFromTheirRowsButNotForAnAdjustmentLayer) {
  const core::ObjectId adj = ctx.doc().addAdjustmentLayer(comp, "Adjust", 0);
  const core::ObjectId a = addFootage("A");
  select({adj});
  click(centre(row(Id::Input).box));
  // With only an adjustment layer selected the Input row stays shut, while Tone Mapping still
  // opens.
  EXPECT_TRUE(ui->host.overlays().empty());
  click(centre(row(Id::ToneMapping).box));
  EXPECT_EQ(ui->host.overlays().size(), 1u);
  // Closed so that the single overlay counted next is the Input menu.
  ui->host.closeOverlay(nullptr);
  select({a});
  click(centre(row(Id::Input).box));
  ASSERT_EQ(ui->host.overlays().size(), 1u);
  auto* menu = dynamic_cast<ui::Menu*>(ui->host.overlays().back().widget.get());
  ASSERT_TRUE(menu);
  EXPECT_GE(menu->bounds.top, row(Id::Input).box.bottom - 1);
}

} // namespace
} // namespace tarn::app::testing
