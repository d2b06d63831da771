// The program as it runs under a private X server with a small graded
// composition: a drag on the Color Corrector's Exposure brightens the
// viewer's picture, one Ctrl+Z brings it back, and the window is saved as a
// PNG for a person to look at. Ctrl+Q then asks about the unsaved grade:
// Cancel keeps the program, Don't Save ends it cleanly.
#include "app/grade/color_grade_panel.h"
#include "app/program_screen.h"
#include "app/shell/entry.h"
#include "app/shell/main_shell_window.h"
#include "app/shell/update_check.h"
#include "app/state/app_state.h"
#include "app/viewer/viewer_panel.h"
#include "app/window/dialogs.h"
#include "core/io/project_file.h"
#include "platform/window.h"
#include "temp_folder.h"
#include "ui/host.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace tarn::app {
namespace {

using tarn::testing::savePicture;
using tarn::testing::Screen;

using tarn::testing::mouse;

platform::Event ctrlQ() {
  platform::Event q;
  q.kind = platform::KeyDown;
  // Counts on the letter keys following each other in order from A.
  q.key = platform::Key::A + ('Q' - 'A');
  q.mods = platform::Mod::Ctrl;
  return q;
}

// Finds the open save question among the host's overlays, or gives null if there is none. The
// overlay owns the dialog, so the steps look it up afresh in each iteration and do not keep the
// pointer.
SaveChangesDialog* saveQuestion(ui::Host& host) {
  for (const ui::Host::Overlay& o : host.overlays())
    if (auto* d = dynamic_cast<SaveChangesDialog*>(o.widget.get())) return d;
  return nullptr;
}

// The project is saved to a file and opened by the real program. The callback then runs after each
// iteration of its loop as a small state machine: a step waits for the effect of the last input,
// checks it, pushes the next input and returns, so that the program can handle it.
TEST(GradeWindow, AnExposureDragBrightensTheViewerAndUndoRestoresIt) {
  tarn::testing::TempDir dir;
  tarn::testing::privateProgramFolders(dir.str());

  // 640 × 360 of dark grey, a grey solid over it and an adjustment layer on top.
  core::Document source;
  const core::ObjectId comp = source.createComp(
      "Grade Fixture", 640, 360, {25, 1}, 2 * core::kTicksPerSecond, {0.1, 0.1, 0.1, 1}, 0, false);
  const core::ObjectId item = source.createSolid("Grey", {0.4, 0.3, 0.2, 1}, 640, 360);
  source.addLayer(comp, item, 0);
  const core::ObjectId adjust = source.addAdjustmentLayer(comp, "Grade", 0);
  const std::string file = dir.file("grade fixture.tarn");
  std::string error;
  ASSERT_TRUE(core::saveProject(source.project, file, &error)) << error;

  // The steps run in this order. Most are named after the input already sent, so Dragged is the
  // wait for the drag's result. Each change of step also restarts the waiting time.
  enum Step { Select, Measure, Dragged, Undone, Asked, Cancelled, AskedAgain, Done };
  Step step = Select;
  std::uint64_t since = 0;
  tarn::testing::Patience patience;
  std::array<int, 3> graded{}, original{};
  // Set inside the callback and checked after the run. Without them a program that ended early
  // with code 0 would pass.
  bool checked = false, cancelKept = false;
  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteGrade";
  options.afterIteration = [&](ProgramFrame& frame) {
    if (step == Done) return;
    // The reference cast throws if the root is another type; the panel's pointer cast below gives
    // null, which is checked.
    auto& shell = dynamic_cast<MainShellWindow&>(*frame.host.root());
    auto* viewer = shell.window().viewer();
    auto* panel = dynamic_cast<ColorGradePanel*>(shell.window().dock()->findPanel("colorGrade"));
    ASSERT_NE(viewer, nullptr);
    ASSERT_NE(panel, nullptr);
    const core::Affine2D m = viewer->compToView();
    // Reads the colour at the composition's centre (320, 180) from a fresh grab of the window, so
    // it covers what is really on the screen. Only the scale and offset of the view are used,
    // which is enough for a view that is not rotated. The order is blue, green, red.
    const auto middle = [&] {
      const Screen s = tarn::testing::grab(frame.window);
      return s.bgr(m.e + m.a * 320, m.f + m.d * 180);
    };
    switch (step) {
    case Select:
      // The panel edits the selected layer, so the adjustment layer has to be selected before the
      // drag.
      frame.state.selecting().selectLayer(adjust, false, false);
      since = frame.index;
      patience.restart();
      step = Measure;
      return;
    case Measure: {
      // Waits for the viewer's first picture and then for five frames after the selection, so that
      // the colour measured is a settled one. When the time is up the step goes on and lets the
      // checks fail instead of waiting for ever.
      if (!viewer->lastPicture() && !patience.over()) return;
      if (frame.index < since + 5) return;
      // Has to be read before the drag, as both later comparisons lean on it.
      original = middle();
      // Drag Exposure 150 px to the right: +1.5 stops.
      gfx::Rect box;
      for (const ColorGradePanel::Row& r : panel->rows())
        if (r.id == ColorGradePanel::Id::Exposure) box = r.box;
      ASSERT_FALSE(box.isEmpty());
      const float x = (box.left + box.right) / 2, y = (box.top + box.bottom) / 2;
      frame.window.pushEvent(mouse(platform::MouseMove, x, y));
      frame.window.pushEvent(mouse(platform::MouseDown, x, y));
      // Five moves of 30 px add up to the 150 px, at a hundredth of a stop per pixel.
      for (int i = 1; i <= 5; ++i)
        frame.window.pushEvent(mouse(platform::MouseMove, x + 30.0f * i, y));
      frame.window.pushEvent(mouse(platform::MouseUp, x + 150, y));
      since = frame.index;
      patience.restart();
      step = Dragged;
      return;
    }
    case Dragged: {
      const core::Layer* l =
          frame.state.doc().project.findLayer(frame.state.navigation().activeComp(), adjust);
      // The events are handled by later iterations, so the step comes back here until the exposure
      // has passed 1 or the time is up.
      if (!(l && l->grade && l->grade->exposure > 1) && !patience.over()) return;
      ASSERT_TRUE(l && l->grade);
      EXPECT_NEAR(l->grade->exposure, 1.5, 1e-9);
      EXPECT_EQ(frame.state.undoLabel(), "Color Corrector");
      graded = middle();
      // The render thread answers within a few frames.
      if (graded[1] <= original[1] + 10 && !patience.over()) return;
      EXPECT_GT(graded[1], original[1] + 10);
      EXPECT_GT(graded[2], original[2] + 10);
      platform::Event z;
      z.kind = platform::KeyDown;
      z.key = platform::Key::A + ('Z' - 'A');
      z.mods = platform::Mod::Ctrl;
      frame.window.pushEvent(z);
      since = frame.index;
      patience.restart();
      step = Undone;
      return;
    }
    case Undone: {
      const std::array<int, 3> now = middle();
      // Two levels of difference are allowed in green and red.
      const bool back = std::abs(now[1] - original[1]) <= 2 && std::abs(now[2] - original[2]) <= 2;
      if (!back && !patience.over()) return;
      Screen s = tarn::testing::grab(frame.window);
      // Saved before the check, so a failed run leaves its picture too.
      savePicture(s, "grade-window.png");
      EXPECT_TRUE(back) << now[2] << "," << now[1] << "," << now[0];
      const core::Layer* l =
          frame.state.doc().project.findLayer(frame.state.navigation().activeComp(), adjust);
      // Undo may take the whole grade away or leave one with no exposure; both count as restored.
      EXPECT_TRUE(l && (!l->grade || l->grade->exposure == 0));
      checked = true;
      // The project must still count as changed after the undo, otherwise no question would come
      // up.
      frame.window.pushEvent(ctrlQ());
      since = frame.index;
      patience.restart();
      step = Asked;
      return;
    }
    case Asked:
    // Both rounds share this code: the first is answered with Cancel, the second with Don't Save.
    case AskedAgain: {
      SaveChangesDialog* ask = saveQuestion(frame.host);
      if (!ask && !patience.over()) return;
      ASSERT_NE(ask, nullptr) << "Ctrl+Q with unsaved changes asks first";
      // While the question is open, quitting must not have been decided yet.
      EXPECT_FALSE(frame.state.dialogs().quitRequested());
      ui::Button* answer = step == Asked ? ask->cancelButton() : ask->dontSaveButton();
      const gfx::Rect b = answer->bounds;
      const float x = (b.left + b.right) / 2, y = (b.top + b.bottom) / 2;
      // A real click through the window, with the pointer moved onto the button first.
      frame.window.pushEvent(mouse(platform::MouseMove, x, y));
      frame.window.pushEvent(mouse(platform::MouseDown, x, y));
      frame.window.pushEvent(mouse(platform::MouseUp, x, y));
      since = frame.index;
      patience.restart();
      step = step == Asked ? Cancelled : Done;
      return;
    }
    case Cancelled:
      // Cancel closes the question and the program goes on drawing frames.
      if (saveQuestion(frame.host) && !patience.over()) return;
      // Ten more frames show that the program is still running after Cancel and has not just
      // closed the question.
      if (frame.index < since + 10) return;
      EXPECT_EQ(saveQuestion(frame.host), nullptr);
      EXPECT_FALSE(frame.state.dialogs().quitRequested());
      EXPECT_TRUE(frame.state.hasUnsavedChanges());
      cancelKept = true;
      // Asks a second time, which also shows that Cancel left quitting possible.
      frame.window.pushEvent(ctrlQ());
      since = frame.index;
      patience.restart();
      step = AskedAgain;
      return;
    case Done:
      // Don't Save must end the run by itself; a stuck question fails here.
      if (patience.over()) {
        ADD_FAILURE() << "Don't Save did not end the program";
        frame.state.dialogs().setQuitRequested(true);
      }
      return;
    }
  };
  // Returns when the program has ended. The callback refers to the locals above, which live until
  // then.
  EXPECT_EQ(runProgram({"TarnOrreryLite", file}, options), 0);
  EXPECT_TRUE(checked);
  EXPECT_TRUE(cancelKept);
}

// Makes one change, answers the quit question with Save and then reads the file back from disk.
// The proof is the file and not the state of the program, which is gone by then.
TEST(GradeWindow, SaveInTheQuitQuestionWritesTheChangeAndEndsTheRun) {
  tarn::testing::TempDir dir;
  tarn::testing::privateProgramFolders(dir.str());

  core::Document source;
  const core::ObjectId comp = source.createComp("Save Fixture", 320, 180, {25, 1},
                                                core::kTicksPerSecond, {0, 0, 0, 1}, 0, false);
  const core::ObjectId item = source.createSolid("Grey", {0.4, 0.4, 0.4, 1}, 320, 180);
  const core::ObjectId layer = source.addLayer(comp, item, 0);
  const std::string file = dir.file("save fixture.tarn");
  std::string error;
  ASSERT_TRUE(core::saveProject(source.project, file, &error)) << error;

  enum Step { Edit, Asked, Done };
  Step step = Edit;
  std::uint64_t since = 0;
  tarn::testing::Patience patience;
  bool answered = false;
  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteSaveQuit";
  options.afterIteration = [&](ProgramFrame& frame) {
    switch (step) {
    case Edit:
      // The effect can be added once the project is loaded and its composition is open.
      if (frame.state.navigation().activeComp() != comp && !patience.over()) return;
      frame.state.creation().addEffectToLayer(layer, "tarn.gaussianBlur");
      // Without a change Ctrl+Q would bring no question. The test then fails at once with the
      // status line's text and ends the run, instead of waiting for a dialog.
      if (!frame.state.hasUnsavedChanges()) {
        ADD_FAILURE() << "the effect did not change the project: "
                      << frame.state.statusLine().text();
        frame.state.dialogs().setQuitRequested(true);
        step = Done;
        return;
      }
      frame.window.pushEvent(ctrlQ());
      since = frame.index;
      patience.restart();
      step = Asked;
      return;
    case Asked: {
      SaveChangesDialog* ask = saveQuestion(frame.host);
      if (!ask && !patience.over()) return;
      ASSERT_NE(ask, nullptr);
      const gfx::Rect b = ask->saveButton()->bounds;
      const float x = (b.left + b.right) / 2, y = (b.top + b.bottom) / 2;
      frame.window.pushEvent(mouse(platform::MouseMove, x, y));
      frame.window.pushEvent(mouse(platform::MouseDown, x, y));
      frame.window.pushEvent(mouse(platform::MouseUp, x, y));
      // Says that the click was sent, not that the file was written; that is checked after the
      // run.
      answered = true;
      since = frame.index;
      patience.restart();
      step = Done;
      return;
    }
    case Done:
      // The run should end by itself after the click. If it is still going 300 iterations later,
      // it is stopped from here so that runProgram can return. The equality makes the failure
      // appear once.
      if (frame.index == since + 300) {
        ADD_FAILURE() << "Save did not end the program";
        frame.state.dialogs().setQuitRequested(true);
      }
      return;
    }
  };
  EXPECT_EQ(runProgram({"TarnOrreryLite", file}, options), 0);
  EXPECT_TRUE(answered);

  // A fresh project, so everything checked below comes from the file.
  core::Project saved;
  ASSERT_TRUE(core::loadProject(file, saved, &error)) << error;
  // The ids given by the source document are still good here, because saving and loading keep
  // them.
  const core::Layer* l = saved.findLayer(comp, layer);
  ASSERT_NE(l, nullptr);
  // Exactly one effect, checked with ASSERT because the next line reads the first element.
  ASSERT_EQ(l->effects.size(), 1u);
  EXPECT_EQ(l->effects[0].effect, "tarn.gaussianBlur");
}

} // namespace
} // namespace tarn::app
