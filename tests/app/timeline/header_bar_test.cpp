// The header bar's toolbar and the composition tabs of the panel header.
#include "app/widgets/viewer_text.h"
#include "preview/preview.h"
#include "timeline_fixture.h"
#include "ui/menu.h"

#include <functional>

namespace tarn::app {
namespace {

using timeline_detail::theme;

// Drives the timeline's toolbar and composition tabs with mouse events sent straight to the panel,
// then checks the effect on the document, the view options, the preferences and the status line.
// Buttons are found by action number in the item list and pressed at their centres, with a repaint
// after the release so that tooltips are current. Tabs have a separate path: they are painted into
// a 40-point band and pressed through headerMouseDown. Each test starts with one composition
// holding one layer and nothing selected, so a test that needs a selection makes it itself.
class HeaderBarTest : public testing::TimelineTest {
protected:
  void SetUp() override {
    TimelineTest::SetUp();
    comp = addComp("Main", 30, 1, 10 * core::kTicksPerSecond);
    layer = addLayer("A", 0, 10);
    groups.selecting.clearLayerSelection();
    paint();
  }

  // Searches the panel's items for the action number, not for a position in the strip. An unknown
  // action records a failure and falls back to the first button, since a reference must be
  // returned.
  const TimelinePanel::HeaderItem& tool(int action) const {
    for (const TimelinePanel::HeaderItem& item : panel->headerItems())
      if (item.action == action) return item;
    ADD_FAILURE() << "no button for action " << action;
    return panel->headerItems().front();
  }
  gfx::Point centre(const gfx::Rect& r) const {
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  // Copies the centre before pressing, so the release goes to the same point even if the press
  // changes the items. The result tells whether the press was taken, not whether the command did
  // anything: action 12 returns true without a preview.
  bool pressTool(int action) {
    const gfx::Point c = centre(tool(action).rect);
    const bool taken = panel->onMouseDown(press(c.x, c.y));
    panel->onMouseUp(event(c.x, c.y));
    paint();
    return taken;
  }
  // The panel header band, as the dock area hands it over.
  gfx::Rect band() const { return {0, 0, kWidth, 40}; }
  // Paints just the header band. Tests call this again after opening, closing or deleting a
  // composition, before they read compTabs.
  void paintTabs() {
    ui::Painter painter(surface->canvas());
    panel->paintHeader(painter, band());
  }

  core::ObjectId comp = 0, layer = 0;
};

TEST_F(HeaderBarTest, NineteenButtonsFillA675PointStripWithSevenSeparators) {
  ASSERT_EQ(panel->headerItems().size(), 19u);
  const float right = kWidth - 14;
  // The 675 points add up as 3 at each end, 18 steps between left edges (11 of 32 and 7 of 41, 639
  // together) and the last button's own 30.
  EXPECT_FLOAT_EQ(panel->headerItems().front().rect.left, right - 675 + 3);
  EXPECT_FLOAT_EQ(panel->headerItems().back().rect.right, right - 3);
  int gaps = 0;
  // Comparing i + 1 with the size keeps the loop from running on an empty list, where size() - 1
  // would wrap around.
  for (std::size_t i = 0; i + 1 < panel->headerItems().size(); ++i) {
    const auto& a = panel->headerItems()[i];
    const auto& b = panel->headerItems()[i + 1];
    EXPECT_FLOAT_EQ(a.rect.width(), 30);
    EXPECT_FLOAT_EQ(b.rect.left - a.rect.left, a.gapAfter ? 41 : 32) << "after action " << a.action;
    gaps += a.gapAfter ? 1 : 0;
  }
  EXPECT_EQ(gaps, 7);
  // Volume first, Linked selection last.
  EXPECT_EQ(panel->headerItems().front().action, 15);
  EXPECT_EQ(panel->headerItems().back().action, 7);
}

TEST_F(HeaderBarTest, TooltipsFollowTheTogglesAndCarryTheShortcut) {
  EXPECT_EQ(tool(0).tooltip, "Split Layer  C");
  EXPECT_EQ(tool(2).tooltip, "Trim In Point to Current Time"); // no command, no chord
  parts.viewOptions.setSnapping(true);
  // The option was changed behind the panel's back, so a paint is needed before its tooltip is
  // read.
  paint();
  EXPECT_EQ(tool(4).tooltip, "Snapping on: always snaps");
  EXPECT_TRUE(pressTool(4));
  EXPECT_FALSE(parts.viewOptions.snapping());
  EXPECT_EQ(tool(4).tooltip, "Snapping off: hold Shift to snap");
  // The tooltips are what the bubble shows over each button.
  const auto badge = std::find_if(panel->infoBadges().begin(), panel->infoBadges().end(),
                                  [&](const auto& b) { return b.first == tool(0).rect; });
  ASSERT_NE(badge, panel->infoBadges().end());
  EXPECT_EQ(badge->second, "Split Layer  C");
}

TEST_F(HeaderBarTest, LayerCommandsNeedASelectionButAddMarkerStillWorks) {
  struct Case {
    int action;
    bool withoutSelection, withSelection;
  };
  // Six of these actions need a selected layer. Snapping (4) and volume (15) are enabled either
  // way.
  const Case cases[] = {{0, false, true},  {1, false, true},  {2, false, true}, {3, false, true},
                        {10, false, true}, {14, false, true}, {4, true, true},  {15, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    groups.selecting.clearLayerSelection();
    EXPECT_EQ(panel->toolEnabled(c.action), c.withoutSelection);
    groups.selecting.selectLayer(layer, false, false);
    EXPECT_EQ(panel->toolEnabled(c.action), c.withSelection);
  }
  groups.selecting.clearLayerSelection();
  paint();
  quiet.setFrame(45);
  // toolEnabled(14) was just expected to be false without a selection, yet the press is still
  // taken and puts a marker on the composition at the current frame.
  EXPECT_TRUE(pressTool(14));
  ASSERT_EQ(quiet.activeCompData()->markers.size(), 1u);
  EXPECT_EQ(quiet.activeCompData()->markers[0].t, quiet.frameToTime(45));
}

TEST_F(HeaderBarTest, CopyIsEnabledBySelectedKeysAlone) {
  EXPECT_FALSE(panel->toolEnabled(8));
  // No layer is selected here, so the key reference alone must enable copying.
  panel->selectKey({layer, 0, "transform.opacity", 0});
  EXPECT_TRUE(panel->toolEnabled(8));
}

TEST_F(HeaderBarTest, AMutedOrSilentVolumeIsSlashedAndNeverOn) {
  const gfx::Point c = centre(tool(15).rect);
  // Red minus green at the button's centre. A grey glyph gives a value near 0 and a red slash
  // raises it, so the test need not know the exact colours.
  const auto redness = [&] {
    const std::uint32_t p = pixel(c.x, c.y);
    return static_cast<int>((p >> 16) & 0xFF) - static_cast<int>((p >> 8) & 0xFF);
  };
  parts.preferences.setMuted(false);
  parts.preferences.setVolume(0.8f);
  paint();
  const int plain = redness();
  EXPECT_FALSE(panel->toolOn(15));
  parts.preferences.setMuted(true);
  paint();
  EXPECT_GT(redness(), plain + 60);
  parts.preferences.setMuted(false);
  // Mute is switched off again first, so the slash seen next can come only from the zero volume.
  parts.preferences.setVolume(0);
  paint();
  EXPECT_GT(redness(), plain + 60);
  // Never drawn in the on look: the corner of the button shows the bar's fill.
  const gfx::Rect& r = tool(15).rect;
  EXPECT_TRUE(near(pixel(r.left + 3, r.top + 13), opaque(theme(3)), 6));
}

TEST_F(HeaderBarTest, AtNtscRatesTheTimecodeCountsThirtyAndTheLabelShowsTheRate) {
  // At 30000/1001 frames per second the timecode still counts 30 frames to a second, so frame 29
  // is the last of second 0 and frame 30 starts second 1. The label divides the rate out instead
  // and shows 29.97.
  EXPECT_EQ(timecodeText(30, 30000, 1001), "00:00:01:00");
  EXPECT_EQ(timecodeText(29, 30000, 1001), "00:00:00:29");
  EXPECT_EQ(frameLabelText(30, {30000, 1001}), "Frame 30 \xC2\xB7 29.97 fps");
  EXPECT_EQ(frameLabelText(7, {25, 1}), "Frame 7 \xC2\xB7 25.00 fps");
}

TEST_F(HeaderBarTest, ButtonsRunTheirCommands) {
  parts.viewOptions.setScrubAudio(true);
  EXPECT_TRUE(pressTool(17));
  EXPECT_FALSE(parts.viewOptions.scrubAudio());
  EXPECT_EQ(parts.statusLine.text(), "Audio scrubbing off");
  EXPECT_TRUE(pressTool(18));
  EXPECT_TRUE(parts.viewOptions.tallTimeline());
  EXPECT_TRUE(pressTool(16));
  EXPECT_TRUE(groups.edits.rippleCutting());
  // The volume button opens its popover as an overlay.
  const std::size_t overlays = host->host.overlays().size();
  EXPECT_TRUE(pressTool(15));
  EXPECT_EQ(host->host.overlays().size(), overlays + 1);
  // Undo through the bar takes back the marker added through it.
  EXPECT_TRUE(pressTool(14));
  ASSERT_EQ(quiet.activeCompData()->markers.size(), 1u);
  // Adding the marker was the latest document edit, so a single undo empties the list. The volume
  // popover is still open, but it cannot catch these presses because they go directly to the
  // panel.
  EXPECT_TRUE(pressTool(5));
  EXPECT_TRUE(quiet.activeCompData()->markers.empty());
}

TEST_F(HeaderBarTest, PasteIsEnabledByWhateverTheClipboardHolds) {
  struct Case {
    const char* holds;
    // Returns void because ASSERT_TRUE may be used only in such functions. If it fails, it leaves
    // just the lambda, and the check for an enabled button still runs.
    std::function<void()> fill;
  };
  const Case cases[] = {
      {"layers",
       [&] {
         groups.selecting.selectLayer(layer, false, false);
         ASSERT_TRUE(keeping.copyPaste.copyLayers());
       }},
      {"keyframes", [&] { keeping.copyPaste.clipboard().holdKeyframes({KeyTrack{}}); }},
      {"pieces", [&] { keeping.copyPaste.clipboard().holdPieces(core::LayerPieces{}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holds);
    // Clearing in each round proves that the button is enabled by this case's content and not by
    // what the previous case left behind.
    keeping.copyPaste.clipboard().clear();
    EXPECT_FALSE(panel->toolEnabled(9));
    c.fill();
    EXPECT_TRUE(panel->toolEnabled(9));
  }
}

TEST_F(HeaderBarTest, TheCachingButtonSwitchesThePreviewAndIsOffWithoutOne) {
  // No preview yet: the button shows off and a press changes nothing.
  quiet.setStatus("before");
  EXPECT_TRUE(pressTool(12));
  EXPECT_FALSE(panel->toolOn(12));
  EXPECT_EQ(parts.statusLine.text(), "before");

  Preview& preview = keeping.makePreview();
  EXPECT_TRUE(pressTool(12));
  EXPECT_TRUE(preview.cacheMode);
  EXPECT_TRUE(panel->toolOn(12));
  EXPECT_EQ(parts.statusLine.text(), "Caching on");
  EXPECT_TRUE(pressTool(12));
  EXPECT_FALSE(preview.cacheMode);
  EXPECT_FALSE(panel->toolOn(12));
  EXPECT_EQ(parts.statusLine.text(), "Caching off");
}

TEST_F(HeaderBarTest, TabsOfDeletedCompositionsDisappear) {
  const core::ObjectId other = addComp("Other");
  groups.edits.openComp(comp, false, 0);
  groups.edits.openComp(other, false, 0);
  // Opening a composition again activates its tab without adding a second one, so the list stays
  // {comp, other}. It also means that the tab deleted next is not the active one.
  groups.edits.openComp(comp, false, 0);
  ASSERT_EQ(parts.navigation.openedComps(), (std::vector<core::ObjectId>{comp, other}));
  paintTabs();
  ASSERT_EQ(panel->compTabs().size(), 2u);
  groups.edits.deleteItem(other);
  paintTabs();
  ASSERT_EQ(panel->compTabs().size(), 1u);
  EXPECT_EQ(panel->compTabs()[0].comp, comp);
  EXPECT_EQ(parts.navigation.openedComps(), std::vector<core::ObjectId>{comp});
}

TEST_F(HeaderBarTest, LongNamesCapAt220AndTabsPastTheEdgeAreNotClickable) {
  std::vector<core::ObjectId> comps{comp};
  for (int i = 0; i < 9; ++i)
    comps.push_back(addComp(std::string(60, 'W') + std::to_string(i)));
  for (core::ObjectId id : comps)
    groups.edits.openComp(id, false, 0);
  groups.edits.openComp(comp, false, 0);
  paintTabs();
  ASSERT_GE(panel->compTabs().size(), 2u);
  ASSERT_LT(panel->compTabs().size(), comps.size());
  // Starts at 1 because tab 0 is "Main", which is too short to reach the cap. The others have
  // 61-character names.
  for (std::size_t i = 1; i < panel->compTabs().size(); ++i)
    EXPECT_FLOAT_EQ(panel->compTabs()[i].tab.width(), 220);
  EXPECT_LE(panel->compTabs().back().tab.right, band().right - 10);
  // A press where the next tab would lie is not the header's.
  const float x = panel->compTabs().back().tab.right + 20;
  // Limited to kWidth - 12, so the press stays inside the band even if the last drawn tab ends
  // close to its right edge.
  ui::MouseEvent e = press(std::min(x, kWidth - 12), 20);
  EXPECT_FALSE(panel->headerMouseDown(e));
  // A press on a drawn tab opens its composition; its close box closes it.
  const TimelinePanel::CompTab second = panel->compTabs()[1];
  EXPECT_TRUE(panel->headerMouseDown(press(second.tab.left + 30, 20)));
  EXPECT_EQ(parts.navigation.activeComp(), second.comp);
  paintTabs();
  // Read again after the repaint, so that the close box is the one drawn for the tab now that it
  // is active.
  const TimelinePanel::CompTab active = panel->compTabs()[1];
  EXPECT_TRUE(panel->headerMouseDown(press(active.close.left + 8, active.close.top + 8)));
  EXPECT_EQ(std::count(parts.navigation.openedComps().begin(), parts.navigation.openedComps().end(),
                       second.comp),
            0);
}

TEST_F(HeaderBarTest, TheTabMenuDuplicatesAndCloses) {
  paintTabs();
  ASSERT_EQ(panel->compTabs().size(), 1u);
  const gfx::Rect tab = panel->compTabs()[0].tab;
  ui::MouseEvent right = press(tab.left + 30, 20);
  right.button = 3;
  // Empty header space to the right of the tab must leave the press untaken.
  EXPECT_FALSE(panel->headerMouseDown(press(tab.right + 40, 20)));
  ASSERT_TRUE(panel->headerMouseDown(right));
  ASSERT_FALSE(host->host.overlays().empty());
  auto* menu = dynamic_cast<ui::Menu*>(host->host.overlays().back().widget.get());
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->items.size(), 2u);
  EXPECT_EQ(menu->items[0].label, "Duplicate Composition");
  EXPECT_EQ(menu->items[1].label, "Close");
  // Runs the entry's action directly, without a click on the menu. The copy becomes the active
  // composition, which is how the checks below find it.
  menu->items[0].action();
  EXPECT_NE(parts.navigation.activeComp(), comp);
  const core::Item* copy = parts.doc.project.findItem(parts.navigation.activeComp());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(parts.statusLine.text(), "Duplicated as " + copy->name);
  // The copy carries the layer added in SetUp.
  EXPECT_EQ(quiet.activeCompData()->layers.size(), 1u);
}

} // namespace
} // namespace tarn::app
