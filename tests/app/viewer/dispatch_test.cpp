// The order in which presses and keys reach the viewer's controls and tools.
#include "viewer_fixture.h"

#include "app/state/commands.h"
#include "app/state/shortcuts.h"
#include "gfx/surface.h"
#include "ui/painter.h"

#include <cstdlib>

namespace tarn::app {
namespace {

// Sends presses and keys straight to the viewer panel and checks which receiver takes them: an
// active pick before the bar, the bar's controls and gaps before the canvas, and the painted chips
// before the 3D orbit. The tests tell the receiver from its side effects, such as a view option,
// an open overlay, the drag mode, the tool or the recorded press position. A derived fixture adds
// a shortcuts file of its own to check that a remapped chord reaches the panel.
class ViewerDispatch : public testing::ViewerTest {
protected:
  void SetUp() override {
    comp = addComp("Main");
    layer = addLayer("Solid");
  }
  // Paints once so the chips of the frame exist.
  void paintOnce() {
    auto surface = gfx::Surface::make(1000, 700, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
    ui::Painter painter(surface->canvas());
    panel->paint(painter);
  }
  gfx::Point centre(const gfx::Rect& r) const {
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  // Reports whether the press was taken, not the release. The release is sent either way, so no
  // drag is left running for the next step.
  bool press(gfx::Point p, int button = 1) {
    const bool taken = panel->onMouseDown(event(p.x, p.y, button));
    panel->onMouseUp(event(p.x, p.y, button));
    return taken;
  }

  core::ObjectId comp = 0, layer = 0;
};

TEST_F(ViewerDispatch, BarTogglesAndTheZoomLabel) {
  EXPECT_TRUE(press(centre(panel->gridToggleRect())));
  EXPECT_TRUE(parts.viewOptions.transparencyGrid());
  EXPECT_TRUE(press(centre(panel->guidesToggleRect())));
  EXPECT_TRUE(parts.viewOptions.showGuides());
  EXPECT_TRUE(press(centre(panel->gridToggleRect())));
  EXPECT_FALSE(parts.viewOptions.transparencyGrid());
  ASSERT_TRUE(panel->fitPending());
  EXPECT_TRUE(press(centre(panel->zoomLabelRect())));
  EXPECT_FALSE(panel->fitPending());
  EXPECT_FLOAT_EQ(panel->zoom(), 0.5f);
  // The resolution button opens its menu above itself.
  EXPECT_TRUE(press(centre(panel->resolutionButtonRect())));
  ASSERT_EQ(host.host.overlays().size(), 1u);
  EXPECT_LE(host.host.overlays()[0].widget->bounds.bottom, panel->resolutionButtonRect().top);
}

TEST_F(ViewerDispatch, InPickModeAPressOnTheBarIsThePicks) {
  // Setting a pick callback is what puts the panel into pick mode; the toggle under the pointer
  // must then stay off.
  targeting.setPickCallbacks([](gfx::Color4f) {});
  EXPECT_TRUE(press(centre(panel->gridToggleRect())));
  EXPECT_FALSE(parts.viewOptions.transparencyGrid());
  EXPECT_EQ(parts.statusLine.text(), "Nothing there to pick");
}

TEST_F(ViewerDispatch, EmptyBarSpaceIsConsumedAndChangesNothing) {
  parts.selection.setSelectedLayer(layer);
  // The bar leaves 13 units between the renderer chip and the next chip, so 6 units past the
  // chip's right edge lies on no control.
  const gfx::Point gap{panel->rendererChipRect().right + 6, centre(panel->transportRect()).y};
  EXPECT_TRUE(press(gap));
  EXPECT_EQ(parts.selection.selectedLayer(), layer);
  EXPECT_FALSE(parts.viewOptions.transparencyGrid());
  EXPECT_FALSE(parts.viewOptions.showGuides());
  EXPECT_EQ(panel->dragMode(), kDragNone);
}

TEST_F(ViewerDispatch, TheRendererChipTakesThePressOnlyWithAComposition) {
  const gfx::Point chip = centre(panel->rendererChipRect());
  // A press that reaches the canvas records its position. This value lies outside the panel, so
  // finding it unchanged shows that the press stopped at the chip.
  panel->setPressPos({-5, -5});
  EXPECT_TRUE(press(chip));
  EXPECT_EQ(panel->pressPos(), (gfx::Point{-5, -5})); // the chip took it
  // Without a composition the press goes on to the canvas.
  parts.navigation.setActiveComp(0);
  press(chip);
  EXPECT_EQ(panel->pressPos(), chip);
}

TEST_F(ViewerDispatch, OutsideThePanelNothingIsTaken) {
  EXPECT_FALSE(panel->onMouseDown(event(1200, 300)));
  EXPECT_FALSE(panel->onMouseDown(event(-1, 300)));
}

TEST_F(ViewerDispatch, ChipsComeBeforeThe3DView) {
  groups.creation.addEffectToLayer(layer, "tarn.rectMask");
  parts.selection.setSelectedLayer(layer);
  parts.viewOptions.setThreeDWorkspace(true);
  // The target chip gets its rectangle during painting, so without this paint there would be
  // nothing to press.
  paintOnce();
  ASSERT_FALSE(panel->targetChipRect().isEmpty());
  EXPECT_TRUE(panel->onMouseDown(
      event(centre(panel->targetChipRect()).x, centre(panel->targetChipRect()).y)));
  EXPECT_EQ(panel->dragMode(), kDragNone);    // no orbit
  EXPECT_EQ(host.host.overlays().size(), 1u); // the edit-target menu
  // Ends the first press, so the orbit below can come only from the second one.
  panel->onMouseUp(event(0, 0));

  // Elsewhere in the 3D view an empty spot starts the orbit.
  EXPECT_TRUE(panel->onMouseDown(event(900, 100)));
  EXPECT_EQ(panel->dragMode(), kDragOrbit);
}

TEST_F(ViewerDispatch, RightButtonWithThePenReturnsToSelect) {
  parts.viewerTools.setTool(7);
  EXPECT_TRUE(press({500, 300}, 3));
  EXPECT_EQ(parts.viewerTools.tool(), 0);
  // The pen's right press has already switched to tool 0, so the same button now finds no taker
  // and the panel reports it as not handled.
  EXPECT_FALSE(panel->onMouseDown(event(500, 300, 3))); // select tool: nothing takes it
}

TEST_F(ViewerDispatch, EscapeReturnsTheEditTargetToTheLayer) {
  groups.creation.addEffectToLayer(layer, "tarn.rectMask");
  parts.selection.setSelectedLayer(layer);
  // Adding the mask to the layer has already moved the edit target to it (kind 3). Escape needs
  // that starting point to have something to undo.
  ASSERT_EQ(targeting.editTarget(layer).kind, 3);
  EXPECT_TRUE(panel->onKeyDown({ui::kKeyEscape, 0, false}));
  EXPECT_EQ(targeting.editTarget(layer).kind, 0);
  // Already on the layer: the key goes on.
  EXPECT_FALSE(panel->onKeyDown({ui::kKeyEscape, 0, false}));
}

class ViewerShortcut : public ViewerDispatch {
protected:
  void SetUp() override {
    ViewerDispatch::SetUp();
    path = dir.str() + "/shortcuts.json";
    ::setenv("TARN_SHORTCUTS_FILE", path.c_str(), 1);
    // The path variable must be in place before this load, because the load is what should find
    // the test's own file.
    loadShortcuts(parts.commandTable);
  }
  // The environment belongs to the whole process, so the variable is removed before later tests
  // can inherit it.
  void TearDown() override { ::unsetenv("TARN_SHORTCUTS_FILE"); }
  std::string path;
};

TEST_F(ViewerShortcut, FitFollowsARemappedChord) {
  // The default chord is read from the command table, so the test keeps working if the default
  // changes.
  const std::vector<Chord> defaults = parts.commandTable.effectiveChords("view.fit");
  ASSERT_FALSE(defaults.empty());
  assignShortcut(parts.commandTable, "view.fit", {{ui::letterKey('K'), ui::kModAlt}});
  EXPECT_FALSE(panel->onKeyDown({defaults[0].key, defaults[0].mods, false}));
  // A fit still pending proves that the old chord triggered nothing: the new assignment replaces
  // the default and isn't added to it.
  EXPECT_TRUE(panel->fitPending());
  EXPECT_TRUE(panel->onKeyDown({ui::letterKey('K'), ui::kModAlt, false}));
  EXPECT_FALSE(panel->fitPending());
  EXPECT_FLOAT_EQ(panel->zoom(), 0.5f);
}

} // namespace
} // namespace tarn::app
