// The program as it runs, under a private X server, with the tests' own
// OpenFX bundle in its plug-in path: its Tint filter, added from the Effects
// panel to a red solid, renders through the plug-in and turns the viewer's
// centre green as one undo step. Where an off-screen OpenGL context can be
// made, its overlay's handle shows in the viewer and a pen drag of it is one
// undo step. The render dialog's export reads back green; Ctrl+Z takes the
// drag back and then the effect off, and the centre is red again. The window
// is saved as PNGs for a person to look at.
#include "app/dialog_render.h"
#include "app/panels/effects_panel.h"
#include "app/program_screen.h"
#include "app/shell/entry.h"
#include "app/shell/main_shell_window.h"
#include "app/shell/update_check.h"
#include "app/state/app_state.h"
#include "app/viewer/viewer_panel.h"
#include "app/window/main_window.h"
#include "core/document/document.h"
#include "core/io/project_file.h"
#include "platform/window.h"
#include "plugins/ofx/overlay_gl.h"
#include "plugins/ofx/test_bundle.h"
#include "scoped_env.h"
#include "temp_folder.h"
#include "ui/dock_area.h"
#include "ui/host.h"
#include "ui/input.h"
#include "ui/text_field.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>

namespace tarn::app {
namespace {

using tarn::testing::ScopedEnv;

// The viewer's pixel (B, G, R) at the centre of the 640 × 360 composition.
std::array<int, 3> compCentre(ProgramFrame& frame, ViewerPanel& viewer) {
  const tarn::testing::Screen s = tarn::testing::grab(frame.window);
  const core::Affine2D m = viewer.compToView();
  return s.bgr(m.e + m.a * 320, m.f + m.d * 180);
}

bool isRed(const std::array<int, 3>& bgr) {
  return bgr[2] > 200 && bgr[1] < 40 && bgr[0] < 40;
}
bool isGreen(const std::array<int, 3>& bgr) {
  return bgr[2] < 40 && bgr[1] > 200 && bgr[0] < 40;
}
// The overlay handle's yellow (255, 217, 0).
bool isHandle(const std::array<int, 3>& bgr) {
  return bgr[2] > 220 && bgr[1] > 180 && bgr[1] < 240 && bgr[0] < 60;
}

// The viewer's pixel (B, G, R) at a composition point and its window point.
gfx::Point compPoint(ViewerPanel& viewer, double x, double y) {
  const core::Affine2D m = viewer.compToView();
  return {float(m.e + m.a * x), float(m.f + m.d * y)};
}
std::array<int, 3> compPixel(ProgramFrame& frame, ViewerPanel& viewer, double x, double y) {
  const gfx::Point p = compPoint(viewer, x, y);
  return tarn::testing::grab(frame.window).bgr(p.x, p.y);
}

TEST(OfxEffect, TintOnARedSolidTurnsTheViewerGreenAndUndoRevertsIt) {
  tarn::testing::TempDir dir;
  tarn::testing::privateProgramFolders(dir.str());
  const ScopedEnv ofx("TARN_NO_OFX", std::nullopt);
  const ScopedEnv quick("TARN_TEST_OFX_SLOW_MS", "0");
  ofx::testing::makeBundle(dir.path() / "plugins");
  const ScopedEnv path("OFX_PLUGIN_PATH", (dir.path() / "plugins").string());

  core::Document source;
  const core::ObjectId comp = source.createComp("Tint Fixture", 640, 360, {25, 1},
                                                2 * core::kTicksPerSecond, {0, 0, 0, 1}, 0, false);
  const core::ObjectId item = source.createSolid("Solid", {1, 0, 0, 1}, 640, 360);
  const core::ObjectId solid = source.addLayer(comp, item, 0);
  const std::string project = dir.file("tint fixture.tarn");
  std::string error;
  ASSERT_TRUE(core::saveProject(source.project, project, &error)) << error;

  enum Step { Start, Apply, Tinted, Handle, Dragged, Render, UndoDrag, Undone, Done };
  Step step = Start;
  std::uint64_t since = 0;
  tarn::testing::Patience patience;
  std::size_t stepsBefore = 0, stepsAfter = 0, effectsAfter = 0, effectsUndone = 1;
  std::size_t stepsBeforeDrag = 0, stepsAfterDrag = 0;
  std::string added, effectMatch, dragStep;
  std::array<int, 3> before{}, tinted{}, handleBefore{}, handleAfter{}, handleLeft{};
  std::array<int, 3> undone{};
  std::optional<core::Value> spotBefore, spotDragged, spotUndone;
  tarn::testing::DialogRender render;
  bool passed = false;
  // The handle sits at the spot's default, a quarter in from the top left,
  // and is dragged to three quarters.
  const bool overlays = ofx::OverlayGL::get().ready;
  const std::string spotKey = "ofx.com.tarn.test.tint/spot";
  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteOfxEffect";
  options.afterIteration = [&](ProgramFrame& frame) {
    if (step == Done) return;
    auto& shell = dynamic_cast<MainShellWindow&>(*frame.host.root());
    MainWindow& window = shell.window();
    auto* viewer = window.viewer();
    auto* effects = dynamic_cast<EffectsPanel*>(window.dock()->findPanel("effects"));
    ASSERT_NE(viewer, nullptr);
    ASSERT_NE(effects, nullptr);
    AppState& state = frame.state;
    // A pointer move in a corner keeps the frames coming.
    frame.window.pushEvent(
        tarn::testing::mouse(platform::MouseMove, 2, 2 + float(frame.index % 2)));
    const auto quit = [&] {
      state.file().saved(state.doc().revision());
      state.dialogs().setQuitRequested(true);
      step = Done;
    };
    const auto layerEffects = [&] {
      const core::Layer* l = state.doc().project.findLayer(state.navigation().activeComp(), solid);
      return l ? l->effects.size() : std::size_t(0);
    };
    const auto spot = [&]() -> std::optional<core::Value> {
      const core::Layer* l = state.doc().project.findLayer(state.navigation().activeComp(), solid);
      if (!l || l->effects.empty()) return std::nullopt;
      const core::Property* p = state.doc().project.findProperty(
          {state.navigation().activeComp(), solid, l->effects.back().id, spotKey});
      return p ? std::optional<core::Value>(p->value) : std::nullopt;
    };
    const auto undo = [&](Step next) {
      frame.window.pushEvent(
          tarn::testing::key(platform::Key::A + ('Z' - 'A'), platform::Mod::Ctrl));
      since = frame.index;
      patience.restart();
      step = next;
    };
    switch (step) {
    case Start:
      if (!viewer->lastPicture() && !patience.over()) return;
      if (frame.index < 10) return;
      before = compCentre(frame, *viewer);
      window.dock()->activate(effects);
      effects->search()->setText("tint");
      step = Apply;
      return;
    case Apply:
      // A double click on the plug-in's row adds it to the selected layer.
      for (const EffectsPanel::HitRow& row : effects->hitRows()) {
        if (!row.entry || row.entry->match != "ofx.com.tarn.test.tint") continue;
        state.selecting().selectLayer(solid, false, false);
        stepsBefore = state.doc().history().size();
        ui::MouseEvent e;
        e.x = (row.rect.left + row.rect.right) / 2;
        e.y = (row.rect.top + row.rect.bottom) / 2;
        e.clicks = 2;
        effects->onMouseDown(e);
        effects->onMouseUp(e);
        stepsAfter = state.doc().history().size();
        added = state.doc().history().empty() ? std::string() : state.doc().history().back().name;
        effectsAfter = layerEffects();
        if (const core::Layer* l =
                state.doc().project.findLayer(state.navigation().activeComp(), solid);
            l && !l->effects.empty())
          effectMatch = l->effects.back().effect;
        since = frame.index;
        patience.restart();
        step = Tinted;
        return;
      }
      if (patience.over()) quit();
      return;
    case Tinted:
      if (frame.index < since + 5) return;
      tinted = compCentre(frame, *viewer);
      if (!isGreen(tinted) && !patience.over()) return;
      tarn::testing::savePicture(tarn::testing::grab(frame.window), "ofx-tint-window.png");
      since = frame.index;
      patience.restart();
      if (overlays) {
        step = Handle;
      } else {
        render.open(frame, window);
        step = Render;
      }
      return;
    case Handle: {
      handleBefore = compPixel(frame, *viewer, 160, 90);
      if (!isHandle(handleBefore) && !patience.over()) return;
      spotBefore = spot();
      stepsBeforeDrag = state.doc().history().size();
      // The whole drag in one go, so no corner move comes between.
      const gfx::Point from = compPoint(*viewer, 160, 90), to = compPoint(*viewer, 480, 270);
      frame.window.pushEvent(tarn::testing::mouse(platform::MouseMove, from.x, from.y));
      frame.window.pushEvent(tarn::testing::mouse(platform::MouseDown, from.x, from.y));
      const gfx::Point mid{(from.x + to.x) / 2, (from.y + to.y) / 2};
      frame.window.pushEvent(tarn::testing::mouse(platform::MouseMove, mid.x, mid.y));
      frame.window.pushEvent(tarn::testing::mouse(platform::MouseMove, to.x, to.y));
      frame.window.pushEvent(tarn::testing::mouse(platform::MouseUp, to.x, to.y));
      since = frame.index;
      patience.restart();
      step = Dragged;
      return;
    }
    case Dragged:
      if (frame.index < since + 5) return;
      handleAfter = compPixel(frame, *viewer, 480, 270);
      if (!isHandle(handleAfter) && !patience.over()) return;
      handleLeft = compPixel(frame, *viewer, 160, 90);
      stepsAfterDrag = state.doc().history().size();
      dragStep = state.doc().history().empty() ? std::string() : state.doc().history().back().name;
      spotDragged = spot();
      tarn::testing::savePicture(tarn::testing::grab(frame.window), "ofx-tint-overlay-dragged.png");
      render.open(frame, window);
      step = Render;
      return;
    case Render:
      if (!render.step(frame)) return;
      if (render.output.empty()) {
        quit();
        return;
      }
      undo(overlays ? UndoDrag : Undone);
      return;
    case UndoDrag:
      if (frame.index < since + 5) return;
      spotUndone = spot();
      undo(Undone);
      return;
    case Undone:
      if (frame.index < since + 5) return;
      undone = compCentre(frame, *viewer);
      if (!isRed(undone) && !patience.over()) return;
      effectsUndone = layerEffects();
      tarn::testing::savePicture(tarn::testing::grab(frame.window), "ofx-tint-undone.png");
      passed = true;
      quit();
      return;
    case Done:
      return;
    }
  };
  EXPECT_EQ(runProgram({"TarnOrreryLite", project}, options), 0);
  EXPECT_TRUE(passed) << "the run ended before the last step";
  EXPECT_EQ(added, "Add Effect");
  EXPECT_EQ(stepsAfter, stepsBefore + 1);
  EXPECT_EQ(effectsAfter, 1u);
  EXPECT_EQ(effectMatch, "ofx.com.tarn.test.tint");
  EXPECT_EQ(effectsUndone, 0u);
  EXPECT_TRUE(isRed(before)) << before[2] << "," << before[1] << "," << before[0];
  EXPECT_TRUE(isGreen(tinted)) << tinted[2] << "," << tinted[1] << "," << tinted[0];
  EXPECT_TRUE(isRed(undone)) << undone[2] << "," << undone[1] << "," << undone[0];
  // The render dialog's export reads back the filter's green.
  ASSERT_FALSE(render.output.empty()) << render.status;
  std::string readError;
  const std::optional<std::array<int, 3>> rgb =
      tarn::testing::exportedCentre(render.output, readError);
  ASSERT_TRUE(rgb) << readError;
  EXPECT_LT((*rgb)[0], 40);
  EXPECT_GT((*rgb)[1], 200);
  EXPECT_LT((*rgb)[2], 40);
  if (!overlays)
    GTEST_SKIP() << "the overlay steps need an off-screen OpenGL context: "
                 << ofx::OverlayGL::get().failure;
  // The handle showed at the spot; a drag moved it there as one undo step,
  // which Ctrl+Z took back.
  EXPECT_TRUE(isHandle(handleBefore))
      << handleBefore[2] << "," << handleBefore[1] << "," << handleBefore[0];
  EXPECT_TRUE(isHandle(handleAfter))
      << handleAfter[2] << "," << handleAfter[1] << "," << handleAfter[0];
  EXPECT_TRUE(isGreen(handleLeft)) << handleLeft[2] << "," << handleLeft[1] << "," << handleLeft[0];
  EXPECT_EQ(stepsAfterDrag, stepsBeforeDrag + 1);
  EXPECT_EQ(dragStep, "Change Tint");
  // Layer points count from the layer's centre: the quarter is (−160, −90)
  // and three quarters (160, 90).
  EXPECT_EQ(spotBefore, (std::optional<core::Value>(core::Vec2{-160, -90})));
  ASSERT_TRUE(spotDragged);
  const core::Vec2* dragged = std::get_if<core::Vec2>(&*spotDragged);
  ASSERT_NE(dragged, nullptr);
  EXPECT_NEAR(dragged->x, 160, 2);
  EXPECT_NEAR(dragged->y, 90, 2);
  EXPECT_EQ(spotUndone, spotBefore);
}

} // namespace
} // namespace tarn::app
