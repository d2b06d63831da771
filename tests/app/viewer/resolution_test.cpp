// The level "Auto" picks, the playback step rule, and the viewer's two menus.
#include "viewer_fixture.h"

#include "ui/menu.h"

namespace tarn::app {
namespace {

using testing::ViewerTest;

class ViewerResolution : public ViewerTest {};

TEST_F(ViewerResolution, StoppedWithTheCacheOffAutoIsFullAtAnyZoom) {
  addComp("Main");
  for (double scale : {0.1, 0.25, 0.5, 1.0, 4.0})
    EXPECT_EQ(panel->autoResolutionNow(scale), 0) << scale;
}

TEST_F(ViewerResolution, WithTheCacheOnAndNothingCachedAutoIsTheZoomLimit) {
  addComp("Main");
  makePreview().cacheMode = true;
  struct Case {
    double pixelScale;
    int level;
  };
  const Case cases[] = {{0.25, 3}, {0.26, 2}, {1.0 / 3, 2}, {0.4, 1}, {0.5, 1}, {0.51, 0}, {2, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(panel->autoResolutionNow(c.pixelScale), c.level) << c.pixelScale;
}

TEST_F(ViewerResolution, PlaybackStepsCoarserAtMostOnceASecondAndPinsAFailedStepBack) {
  addComp("Main"); // 30 fps
  parts.playback.setPlaying(true);
  auto at = [&](double t, double fps) {
    clock.set(t);
    playback.fps = fps;
    return panel->autoResolutionNow(1.0);
  };
  EXPECT_EQ(at(10.0, 24), 0); // the first call starts the clock
  EXPECT_EQ(at(10.9, 24), 0);
  EXPECT_EQ(at(11.0, 24), 1);
  EXPECT_EQ(at(11.5, 24), 1);
  EXPECT_EQ(at(12.0, 24), 2);
  EXPECT_EQ(at(14.9, 29.1), 2); // a step back waits 3 s after the last change
  EXPECT_EQ(at(15.0, 29.0), 2); // 29.0 fps is not enough
  EXPECT_EQ(at(15.1, 29.1), 1);
  EXPECT_EQ(panel->adaptiveFloor(), 0);
  EXPECT_EQ(at(16.2, 24), 2); // dropping within 3 s of the step back pins the floor
  EXPECT_EQ(panel->adaptiveFloor(), 2);
  EXPECT_EQ(at(30.0, 30), 2);
  EXPECT_EQ(at(31.0, 10), 3);
  EXPECT_EQ(at(40.0, 10), 3); // never past Quarter
  EXPECT_EQ(at(50.0, 30), 2); // back down to the floor, no further
  EXPECT_EQ(at(60.0, 30), 2);

  parts.playback.setPlaying(false);
  EXPECT_EQ(at(61.0, 0), 0);
  EXPECT_EQ(panel->adaptiveFloor(), 0);
  EXPECT_DOUBLE_EQ(panel->adaptiveChangedAt(), -1);
}

TEST_F(ViewerResolution, AutoEntryNamesTheLevelInUse) {
  addComp("Main");
  parts.viewOptions.setResolutionAuto(true);
  parts.viewOptions.setResolution(1);
  std::vector<ui::MenuItem> items = panel->resolutionMenuItems();
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[0].label, "Auto  (Half)");
  EXPECT_TRUE(items[0].checked);
  EXPECT_TRUE(items[1].separator);
  EXPECT_EQ(items[2].label, "Full");
  EXPECT_EQ(items[5].label, "Quarter");
  EXPECT_FALSE(items[3].checked);
  EXPECT_TRUE(items[6].separator);
  EXPECT_EQ(items[7].label, "Adaptive Resolution");
  EXPECT_TRUE(items[7].toggle);

  items[5].action();
  EXPECT_FALSE(parts.viewOptions.resolutionAuto());
  EXPECT_EQ(parts.viewOptions.resolution(), 3);
  // A fixed level chosen: Auto names what it would use now (Full, stopped).
  items = panel->resolutionMenuItems();
  EXPECT_EQ(items[0].label, "Auto  (Full)");
  EXPECT_FALSE(items[0].checked);
  EXPECT_TRUE(items[5].checked);
  items[7].action();
  EXPECT_TRUE(parts.viewOptions.adaptiveResolution());
  items[0].action();
  EXPECT_TRUE(parts.viewOptions.resolutionAuto());
}

TEST_F(ViewerResolution, EditTargetMenuHasASeparatorAfterLayer) {
  addComp("Main");
  const core::ObjectId layer = addLayer("Solid");
  parts.selection.setSelectedLayer(layer);
  std::vector<ui::MenuItem> items = panel->focusMenuItems();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].label, "Layer");
  EXPECT_TRUE(items[0].checked);
  EXPECT_TRUE(items[1].separator);

  groups.creation.addEffectToLayer(layer, "tarn.rectMask");
  items = panel->focusMenuItems();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[1].separator);
  EXPECT_TRUE(items[2].checked); // a new effect with controls becomes the target
  items[0].action();
  EXPECT_EQ(targeting.editTarget(layer).kind, 0);

  parts.selection.setSelectedLayer(0);
  EXPECT_TRUE(panel->focusMenuItems().empty());
}

} // namespace
} // namespace tarn::app
