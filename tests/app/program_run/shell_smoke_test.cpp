// The program as it runs, under a private X server: its first window with
// the three cards, a drag of the gap between two of them, a second start
// that hands its file over, and a quit. Events go in through the window's
// queue and frames are read back from the window after each present.
#include "app/program_screen.h"
#include "app/shell/entry.h"
#include "app/shell/main_shell_window.h"
#include "app/shell/program_window.h"
#include "app/shell/shortcuts_dialog.h"
#include "app/shell/update_check.h"
#include "app/state/app_state.h"
#include "app/state/library_store.h"
#include "app/window/dialogs.h"
#include "app/window/render_dialog.h"
#include "app/window/start_page.h"
#include "core/io/project_file.h"
#include "core/model/layer_size.h"
#include "core/model/text_style.h"
#include "media/image.h"
#include "platform/window.h"
#include "temp_folder.h"
#include "text/font_library.h"
#include "ui/host.h"
#include "ui/menu.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// Runs the program through runProgram, mostly inside the test process, and steers it from the
// afterIteration hook. The longer tests keep a step variable there: a step pushes events or reads
// state, names the next step and returns, so that the program's own loop handles the events before
// the next look. Results go into locals the hook captures by reference, and most are checked once
// runProgram has returned. Each test first makes an Environment, so settings, projects and logs
// land in its own folder. Two places start the built executable as a real process instead.
extern char** environ;

namespace tarn::testing {
// The built program's path, generated beside the build.
const char* shellProgram();
} // namespace tarn::testing

namespace tarn::app {
namespace {

namespace fs = std::filesystem;
using tarn::testing::grab;
using tarn::testing::near;
using tarn::testing::savePicture;
using tarn::testing::Screen;

using tarn::testing::mouse;

// The program's own executable, started as a second instance with `file`.
int startSecondInstance(const std::string& file) {
  // The argument array points into this string and into the caller's file, so both have to live
  // until the spawn call has returned.
  const std::string program = tarn::testing::shellProgram();
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(file.c_str()),
                             nullptr};
  pid_t pid = 0;
  // The child gets this process's environment as it is at this moment. A failed start gives -1,
  // which no normal exit status can be.
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // This blocks until the child ends. The hook calls it from inside the running program, so the
  // first instance's loop stands still meanwhile. A child killed by a signal also gives -1.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Types Ctrl+Q into the program's window: it quits.
void pressCtrlQ(platform::Window& window) {
  platform::Event key;
  key.kind = platform::KeyDown;
  // Key codes for letters follow each other from Key::A, so the distance between the characters
  // gives the code: Q is 16 after A.
  key.key = platform::Key::A + ('Q' - 'A');
  key.mods = platform::Mod::Ctrl;
  window.pushEvent(key);
}

// The error_code overload turns a folder that can't be opened into an empty list instead of an
// exception. The order of the entries is not fixed, so callers check that there is exactly one
// before they take found[0].
std::vector<fs::path> logs(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (entry.path().filename().string().rfind("session-", 0) == 0) out.push_back(entry.path());
  return out;
}

// A file that can't be opened gives no lines. A closing line break adds no empty entry, so back()
// is the last line really written.
std::vector<std::string> lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

// The data folders (the documents, where the project library lies,
// included) point into the test's own folder, and the plug-in scans are off.
using Environment = tarn::testing::ProgramFolders;

// Goes through one long run. Events pushed in one iteration take effect in a later one, so acting
// and looking are separate steps, such as Drag and AfterDrag.
TEST(Program, FirstWindowDragSecondStartAndQuit) {
  Environment env;
  // The start-up's update check asks no server here.
  const std::string handedFile = env.dir.file("handed over clip.mov");

  // The steps are passed once, in this order, and none leads back. A new step needs its own case
  // in the switch and a predecessor that sets it.
  enum Step {
    StartPage,
    NewProject,
    AwaitProject,
    Settle,
    Drag,
    AfterDrag,
    ClickCut,
    AfterCut,
    Keys,
    AfterKeys,
    SecondStart,
    AwaitFile,
    Quit,
    AnswerSave,
    Done
  };
  Step step = StartPage;
  // The iteration in which the last input was sent. Steps that read the picture wait until two
  // iterations after it.
  std::uint64_t stepFrame = 0;
  // Limits the waits whose length in frames isn't known, such as creating a project or receiving
  // the handed-over file.
  tarn::testing::Patience patience;
  // These results start at values the checks after the run reject, such as a childExit of -1 where
  // 0 is expected or gradeShownAfter as true where false is. A step that was never reached
  // therefore fails its check.
  bool startPageFirst = false, projectMade = false;
  float gapX = 0, gapY = 0;
  int childExit = -1;
  int raisesBefore = 0, raisesAfter = 0;
  int workspaceAfterCut = -1;
  std::uint32_t toastColour = 0;
  bool saveAsked = false;
  std::string layoutAfterCut;
  bool gradeShownBefore = false, gradeShownAfter = true;
  bool fileReported = false;
  double textBox = 0, textShaped = 0;
  std::int64_t playheadBefore = -1, playheadAfter = -1;

  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  // Only this test uses the plain name, and only here is a second process expected to reach the
  // running one. The other runs add an ending of their own.
  options.instanceStem = "TarnOrreryLite";
  options.afterIteration = [&](ProgramFrame& frame) {
    // The hook has to return void, because a failed ASSERT returns without a value. It leaves this
    // call of the hook, not the test.
    auto* shell = dynamic_cast<MainShellWindow*>(frame.host.root());
    ASSERT_NE(shell, nullptr);
    MainWindow& main = shell->window();
    switch (step) {
    case StartPage: {
      // The run opens on the start page; its New Project card starts one.
      if (frame.index < 2) return;
      startPageFirst = frame.state.dialogs().projectClosed() && main.startPage()->visible;
      ASSERT_TRUE(startPageFirst);
      ASSERT_FALSE(main.startPage()->cards().empty());
      // Card 0 is New Project. The click goes to the middle of its rect as laid out now, so the
      // test holds no fixed position for it.
      const gfx::Rect card = main.startPage()->cards()[0].rect;
      const float x = (card.left + card.right) / 2, y = (card.top + card.bottom) / 2;
      // The pointer moves there before the press, as a real one would. Nothing happens yet: the
      // three events wait in the queue until the loop's next turn.
      frame.window.pushEvent(mouse(platform::MouseMove, x, y));
      frame.window.pushEvent(mouse(platform::MouseDown, x, y));
      frame.window.pushEvent(mouse(platform::MouseUp, x, y));
      step = NewProject;
      return;
    }
    case NewProject: {
      // The overlay stack stays empty until the queued click has been handled, so this step
      // repeats until the dialog is there.
      if (frame.host.overlays().empty()) return;
      ASSERT_NE(dynamic_cast<NewProjectDialog*>(frame.host.overlays().back().widget.get()),
                nullptr);
      platform::Event enter;
      enter.kind = platform::KeyDown;
      // Enter accepts the dialog with the values it opened with; no field is filled in.
      enter.key = platform::Key::Enter;
      frame.window.pushEvent(enter);
      step = AwaitProject;
      stepFrame = frame.index;
      patience.restart();
      return;
    }
    case AwaitProject:
      // Creating the project may take several iterations. The state is asked again in each one,
      // and patience turns an endless wait into a failure.
      if (frame.state.dialogs().projectClosed()) {
        ASSERT_FALSE(patience.over());
        return;
      }
      // Looked at in the first iteration that sees the project open, so its file must be on disk
      // by then and not only after a later save.
      projectMade = fs::exists(frame.state.file().path());
      // Whatever the new project opened over it goes first.
      while (!frame.host.overlays().empty())
        frame.host.closeOverlay(nullptr);
      step = Settle;
      stepFrame = frame.index;
      patience.restart();
      return;
    case Settle: {
      // With the step set in iteration N, the first look comes in N + 2. That leaves one whole
      // iteration to lay out and paint the window without the closed overlays.
      if (frame.index < stepFrame + 2) return;
      const Screen s = grab(frame.window);
      // The fixed sample points further down, such as the toast's at 720 across, only hold at this
      // window size, so another size stops the step here.
      ASSERT_EQ(s.width, 1440);
      ASSERT_EQ(s.height, 900);
      savePicture(s, "first-window.png");
      const ui::Theme& t = ui::theme();
      // The bar: the product name over the window's background, the
      // workspace switch and the Render button at its right.
      EXPECT_EQ(main.topBar()->bounds.bottom - main.topBar()->bounds.top, 52);
      EXPECT_EQ(main.dock()->bounds.top, 52);
      // Counts the pixels that differ from the background in a box 90 wide and 16 high. More than
      // 40 of these 1440 means that text was drawn, without tying the test to the shape of its
      // letters.
      int nameInk = 0;
      for (int x = 20; x < 110; ++x)
        for (int y = 18; y < 34; ++y)
          nameInk += near(s.at(x, y), t.window) ? 0 : 1;
      EXPECT_GT(nameInk, 40);
      EXPECT_GT(main.topBar()->workspaceSwitch()->bounds.left, 1000);
      EXPECT_GT(main.topBar()->renderButton()->bounds.left,
                main.topBar()->workspaceSwitch()->bounds.right);
      // Sampled 8 pixels in from the left edge at half height, to meet the button's fill and not
      // its label.
      EXPECT_TRUE(near(s.at(int(main.topBar()->renderButton()->bounds.left + 8),
                            int((main.topBar()->renderButton()->bounds.top +
                                 main.topBar()->renderButton()->bounds.bottom) /
                                2)),
                       t.contrast));
      // The Standard workspace's cards over the window's background.
      int cards = 0;
      for (const ui::Panel* panel : main.dock()->panels) {
        // A panel without a node is not docked, and an invisible one lies behind another, as
        // Effect Controls does behind Project. Neither has a card to sample.
        if (!main.dock()->nodeOf(panel) || !panel->visible) continue;
        // Counted before the viewer is skipped below, so the viewer is one of the six although its
        // colour isn't checked.
        ++cards;
        const gfx::Rect r = panel->bounds;
        // The timeline draws its ruler and rows: its card shows below the
        // layer column's last row instead.
        const bool timeline = panel->id == "timeline";
        const float cx = timeline ? r.left + 30 : (r.left + r.right) / 2;
        const float cy = timeline ? r.bottom - 12 : (r.top + r.bottom) / 2;
        // The viewer's card shows the composition's picture instead.
        if (panel->id == "viewer") continue;
        EXPECT_TRUE(near(s.at(int(cx), int(cy)), t.panel))
            << panel->id << " at " << cx << "," << cy << ": " << std::hex << s.at(int(cx), int(cy));
      }
      EXPECT_EQ(cards, 6); // five columns, Project in front of Effect Controls, and the timeline
      // Every gap between the columns shows the window behind, at the
      // columns' shares of the width.
      const ui::DockArea::Node& top = *main.dock()->root->children[0];
      // The table of shares below has one entry per column and is indexed by splitter, so the
      // number of columns must be certain first.
      ASSERT_EQ(top.children.size(), 5u);
      // Each column's part of the dock's width, from left to right; together they make 1.
      const float shares[] = {0.24f, 0.118f, 0.412f, 0.135f, 0.095f};
      float share = 0;
      int gaps = 0;
      for (const ui::DockArea::Splitter& sp : main.dock()->splitters) {
        // The list holds the splitters of the whole dock. Those of other splits don't lie between
        // two columns.
        if (sp.split != &top) continue;
        ++gaps;
        const float x = (sp.rect.left + sp.rect.right) / 2, y = (sp.rect.top + sp.rect.bottom) / 2;
        // Adds up the columns to the left of the gap, which needs this split's splitters to come
        // in index order. In a dock 1440 wide, gap 0 is expected at 0.24 × 1440 = 345.6 and gap 1
        // at 0.358 × 1440 = 515.5. The tolerance of 8 leaves room for the width of the gaps
        // themselves.
        share += shares[sp.index];
        const gfx::Rect d = main.dock()->bounds;
        EXPECT_NEAR(x, d.left + share * (d.right - d.left), 8) << "gap " << sp.index;
        EXPECT_TRUE(near(s.at(int(x), int(y)), t.window)) << std::hex << s.at(int(x), int(y));
        // The first gap is the one dragged in the next step, so its middle is kept.
        if (sp.index == 0) {
          gapX = x;
          gapY = y;
        }
      }
      EXPECT_EQ(gaps, 4);
      ASSERT_GT(gapX, 0);
      // Read in the Standard workspace, for comparison with the same question after the switch to
      // Cut.
      gradeShownBefore = main.isPanelShown("colorGrade");

      // Text layers measure with the real fonts once the program started.
      core::Document& doc = frame.state.doc();
      const core::ObjectId layerId = doc.addTextLayer(frame.state.navigation().activeComp(),
                                                      "Title", "Orbits of the outer moons", 40, 0);
      const core::Layer* layer =
          doc.project.findLayer(frame.state.navigation().activeComp(), layerId);
      ASSERT_NE(layer, nullptr);
      // The same line is measured in two ways: by the model's layer size and by shaping it with
      // the font library directly. They agree only if the model measures with the real fonts too,
      // which is checked after the run.
      textBox = core::layerSize(doc.project, *layer, 0).x;
      textShaped = render::fontsOf(services::currentServices())
                       .shaped(core::textStyleAt(&doc.project, *layer, 0))
                       ->width;
      step = Drag;
      stepFrame = frame.index;
      patience.restart();
      return;
    }
    case Drag:
      // The positions are absolute, so the two moves end 20 pixels left of the press, not 30. All
      // the events go in at once and are handled in this order.
      frame.window.pushEvent(mouse(platform::MouseMove, gapX, gapY));
      frame.window.pushEvent(mouse(platform::MouseDown, gapX, gapY));
      // To the left: the Color Corrector's column stands at its minimum
      // width at this size, the Project's can give.
      frame.window.pushEvent(mouse(platform::MouseMove, gapX - 10, gapY));
      frame.window.pushEvent(mouse(platform::MouseMove, gapX - 20, gapY));
      frame.window.pushEvent(mouse(platform::MouseUp, gapX - 20, gapY));
      // Away from the gap, so it is painted without its hover mark.
      frame.window.pushEvent(mouse(platform::MouseMove, gapX + 400, gapY + 100));
      step = AfterDrag;
      stepFrame = frame.index;
      patience.restart();
      return;
    case AfterDrag: {
      if (frame.index < stepFrame + 2) return;
      const Screen s = grab(frame.window);
      savePicture(s, "dragged-gap.png");
      const ui::Theme& t = ui::theme();
      // The Color Corrector's card now covers where the gap was; the gap
      // lies 20 to the left.
      EXPECT_TRUE(near(s.at(int(gapX), int(gapY)), t.panel))
          << std::hex << s.at(int(gapX), int(gapY));
      EXPECT_TRUE(near(s.at(int(gapX - 20), int(gapY)), t.window))
          << std::hex << s.at(int(gapX - 20), int(gapY));
      step = ClickCut;
      return;
    }
    case ClickCut: {
      // Segments count from 0, so this is the third one, and main.workspace() is expected to give
      // the same number, 2.
      const gfx::Rect cut = main.topBar()->workspaceSwitch()->segmentRect(2);
      const float x = (cut.left + cut.right) / 2, y = (cut.top + cut.bottom) / 2;
      frame.window.pushEvent(mouse(platform::MouseMove, x, y));
      frame.window.pushEvent(mouse(platform::MouseDown, x, y));
      frame.window.pushEvent(mouse(platform::MouseUp, x, y));
      step = AfterCut;
      stepFrame = frame.index;
      patience.restart();
      return;
    }
    case AfterCut: {
      if (frame.index < stepFrame + 2) return;
      savePicture(grab(frame.window), "cut-workspace.png");
      workspaceAfterCut = main.workspace();
      gradeShownAfter = main.isPanelShown("colorGrade");
      std::ifstream in(env.dir.path() / "Tarn Works" / "Tarn Orrery Lite" / "layout.json");
      // Read while the program is still running, so the switch itself must have saved the layout,
      // not the end of the run. A missing file leaves the string empty and fails the check on it.
      std::getline(in, layoutAfterCut);
      step = Keys;
      return;
    }
    case Keys: {
      // Keys no widget takes reach the key commands: two frames forward.
      platform::Event key;
      key.kind = platform::KeyDown;
      key.key = platform::Key::Right;
      frame.window.pushEvent(key);
      // The second event is marked as a repeat, as from a key held down. It must step a frame just
      // like the first, which takes the playhead from 0 to 2.
      key.repeat = true;
      frame.window.pushEvent(key);
      // The two keys are still in the queue here, so this is the position before either of them.
      playheadBefore = frame.state.playback().frame();
      step = AfterKeys;
      return;
    }
    case AfterKeys:
      // One iteration is enough here, because the state is read and not the painted window.
      playheadAfter = frame.state.playback().frame();
      step = SecondStart;
      return;
    case SecondStart:
      // Taken before the child starts, so that a raise caused by its hand-over can't already be
      // counted.
      raisesBefore = frame.loopWindow.raises();
      // Returns only when the second instance has ended. It has to hand its file over and leave
      // with 0 while this loop is standing still.
      childExit = startSecondInstance(handedFile);
      step = AwaitFile;
      stepFrame = frame.index;
      patience.restart();
      return;
    case AwaitFile:
      // The message arrives in some later iteration. It is recognised by the file's name alone, so
      // the wording around it may change.
      if (frame.state.statusLine().text().find("handed over clip.mov") != std::string::npos) {
        fileReported = true;
        raisesAfter = frame.loopWindow.raises();
        // The status shows as a toast at the bottom, over the timeline.
        const Screen s = grab(frame.window);
        savePicture(s, "status-toast.png");
        toastColour = s.at(720, 900 - 55); // inside the chip, above its text
        step = Quit;
      } else if (patience.over()) {
        // When the wait runs out, the run still goes on to its end. fileReported stays false and
        // fails its check afterwards.
        step = Quit;
      }
      return;
    case Quit: {
      platform::Event quit;
      // The platform's quit event, not the Ctrl+Q that other tests type. It too must lead to the
      // question about unsaved changes.
      quit.kind = platform::Quit;
      frame.window.pushEvent(quit);
      step = AnswerSave;
      return;
    }
    case AnswerSave: {
      // The text layer added above is an unsaved change: the window asks.
      if (frame.host.overlays().empty()) return;
      auto* dialog = dynamic_cast<SaveChangesDialog*>(frame.host.overlays().back().widget.get());
      ASSERT_NE(dialog, nullptr);
      saveAsked = true;
      savePicture(grab(frame.window), "save-changes.png");
      // Declining lets the program end without writing the project. From here the test sends
      // nothing more, and the run has to end by itself.
      const gfx::Rect b = dialog->dontSaveButton()->bounds;
      const float x = (b.left + b.right) / 2, y = (b.top + b.bottom) / 2;
      frame.window.pushEvent(mouse(platform::MouseMove, x, y));
      frame.window.pushEvent(mouse(platform::MouseDown, x, y));
      frame.window.pushEvent(mouse(platform::MouseUp, x, y));
      step = Done;
      return;
    }
    case Done:
      return;
    }
  };

  // Returns only after the program has closed. All the steps above ran inside this call, and the
  // locals they filled are checked from here on.
  const int code = runProgram({"TarnOrreryLite"}, options);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(step, Done);
  EXPECT_TRUE(startPageFirst);
  EXPECT_TRUE(projectMade);
  EXPECT_TRUE(saveAsked);

  // A 40 px line of this text: the real face's advance, not 0.55 × size per character.
  EXPECT_GT(textShaped, 100);
  EXPECT_NEAR(textBox, textShaped, textShaped * 0.05);
  // The text has 25 characters, so the estimate by character would be 0.55 × 40 × 25 = 550. The
  // box must stay below 90 percent of that, 495, to show that it wasn't used.
  EXPECT_LT(textBox, 0.55 * 40 * 25 * 0.9);

  EXPECT_TRUE(gradeShownBefore);
  EXPECT_EQ(workspaceAfterCut, 2);
  EXPECT_FALSE(gradeShownAfter);
  // rfind with position 0 can only match at the very start, so a result of 0 means that the line
  // begins with this text.
  EXPECT_EQ(layoutAfterCut.rfind("{\"workspace\":2,", 0), 0u) << layoutAfterCut;

  EXPECT_EQ(playheadBefore, 0);
  EXPECT_EQ(playheadAfter, 2);
  EXPECT_EQ(childExit, 0);
  EXPECT_TRUE(fileReported);
  EXPECT_TRUE(near(toastColour, ui::theme().popup)) << std::hex << toastColour;
  // The second start left no log of its own, and the first ended normally.
  const std::vector<fs::path> found = logs(env.logFolder);
  ASSERT_EQ(found.size(), 1u);
  const std::vector<std::string> logLines = lines(found[0]);
  ASSERT_FALSE(logLines.empty());
  // Must be the last line: nothing may be logged after the normal end.
  EXPECT_NE(logLines.back().find("] Tarn Orrery closed normally"), std::string::npos)
      << logLines.back();
  bool deviceLine = false, statusLine = false, updateLine = false;
  // The three messages may come in any order and among others, so each flag stays set once its
  // line has been met.
  for (const std::string& line : logLines) {
    deviceLine = deviceLine || line.find("] gpu: device ") != std::string::npos;
    updateLine =
        updateLine || line.find("] update check: no network in the test") != std::string::npos;
    statusLine = statusLine || (line.find("] status: ") != std::string::npos &&
                                line.find("handed over clip.mov") != std::string::npos);
  }
  EXPECT_TRUE(deviceLine);
  EXPECT_TRUE(updateLine);
  EXPECT_TRUE(statusLine);
  EXPECT_GT(raisesAfter, raisesBefore);
}

// The library is put on disk before the run, so the start page has to find the projects, their
// order and their pictures by itself.
TEST(Program, OpensOnTheStartPageAndACardOpensItsProject) {
  Environment env;
  // Three library projects, the newest last, each with a thumbnail of its
  // own colour.
  const fs::path library = env.dir.path() / "Documents" / "Tarn Orrery Lite" / "Projects";
  std::vector<std::string> files;
  const char* names[] = {"Harbour Lights", "Orbit Study", "Tide Clock"};
  for (int i = 0; i < 3; ++i) {
    core::Document source;
    source.createComp("Shot " + std::to_string(i + 1), 640, 360, {25, 1}, 2 * core::kTicksPerSecond,
                      {0, 0, 0, 1}, 0, false);
    // A project lies in a folder of its own name, for example "Orbit Study/Orbit Study.tarn".
    const fs::path file = library / names[i] / (std::string(names[i]) + ".tarn");
    fs::create_directories(file.parent_path());
    std::string error;
    ASSERT_TRUE(core::saveProject(source.project, file.string(), &error)) << error;
    // The three files are written within moments of each other, so their times are set apart: 3, 2
    // and 1 hours ago. This has to follow the save, which would set the time anew.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(3 - i));
    files.push_back(file.string());
    media::VideoFrame thumb;
    thumb.width = 320;
    thumb.height = 180;
    thumb.pixels8.resize(320 * 180 * 4);
    for (std::size_t p = 0; p < thumb.pixels8.size(); p += 4) {
      // The colours lie far enough apart to tell the cards by one pixel: 60, 0, 200 for the first
      // project, 140, 40, 140 for the second, and the third's is checked below.
      thumb.pixels8[p] = std::uint8_t(60 + 80 * i);
      thumb.pixels8[p + 1] = std::uint8_t(40 * i);
      thumb.pixels8[p + 2] = std::uint8_t(200 - 60 * i);
      thumb.pixels8[p + 3] = 255;
    }
    const std::string thumbFile = thumbnailPath(file.string());
    fs::create_directories(fs::path(thumbFile).parent_path());
    ASSERT_TRUE(media::savePng(thumbFile, thumb, &error)) << error;
  }

  enum Step { Look, Opening, Quit, Done };
  Step step = Look;
  std::uint64_t stepFrame = 0;
  tarn::testing::Patience patience;
  bool startShown = false;
  std::size_t cards = 0;
  int firstCardProject = -1;
  std::string firstCardPath, openedPath;
  // Pixels are packed as alpha, red, green, blue from the highest byte down, so 220, 80, 80 reads
  // as 0xFFDC5050.
  std::uint32_t thumbColour = 0;
  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteStart";
  options.afterIteration = [&](ProgramFrame& frame) {
    MainWindow& main = dynamic_cast<MainShellWindow&>(*frame.host.root()).window();
    switch (step) {
    case Look: {
      if (frame.index < 2) return;
      // The start page must stand alone: the bar and the dock, which belong to an open project,
      // are hidden.
      startShown = frame.state.dialogs().projectClosed() && main.startPage()->visible &&
                   !main.topBar()->visible && !main.dock()->visible;
      cards = main.startPage()->cards().size();
      ASSERT_GE(cards, 2u);
      const StartPage::Card card = main.startPage()->cards()[1];
      firstCardProject = card.project;
      // The card holds an index into projects(). A negative one would turn into a huge number in
      // the cast below, so it is ruled out first.
      ASSERT_GE(card.project, 0);
      firstCardPath = main.startPage()->projects()[std::size_t(card.project)].path;
      const Screen s = grab(frame.window);
      savePicture(s, "start-page.png");
      // A point 30 pixels in from the card's corner lies in its picture. The click below also aims
      // at the upper part instead of the middle.
      thumbColour = s.at(int(card.rect.left + 30), int(card.rect.top + 30));
      const float x = (card.rect.left + card.rect.right) / 2, y = card.rect.top + 40;
      frame.window.pushEvent(mouse(platform::MouseMove, x, y));
      frame.window.pushEvent(mouse(platform::MouseDown, x, y));
      frame.window.pushEvent(mouse(platform::MouseUp, x, y));
      step = Opening;
      stepFrame = frame.index;
      patience.restart();
      return;
    }
    case Opening:
      if (frame.state.dialogs().projectClosed()) {
        ASSERT_FALSE(patience.over());
        return;
      }
      openedPath = frame.state.file().path();
      step = Quit;
      stepFrame = frame.index;
      patience.restart();
      return;
    case Quit: {
      if (frame.index < stepFrame + 2) return;
      savePicture(grab(frame.window), "opened-from-start-page.png");
      // Nothing was changed since the project opened, so no question about saving is expected and
      // this is the last input.
      pressCtrlQ(frame.window);
      step = Done;
      return;
    }
    case Done:
      return;
    }
  };
  EXPECT_EQ(runProgram({"TarnOrreryLite"}, options), 0);
  EXPECT_EQ(step, Done);
  EXPECT_TRUE(startShown);
  EXPECT_EQ(cards, 4u); // New Project and the three projects
  // Newest first: the card after New Project is the last one written.
  EXPECT_EQ(firstCardPath, files[2]);
  EXPECT_EQ(openedPath, files[2]);
  // Its thumbnail fills the card's picture: 220, 80, 80 as stored.
  EXPECT_TRUE(near(thumbColour, 0xFFDC5050u)) << std::hex << thumbColour;

  const std::vector<fs::path> found = logs(env.logFolder);
  ASSERT_EQ(found.size(), 1u);
  bool opened = false;
  for (const std::string& line : lines(found[0]))
    opened = opened || line.find("] opened " + files[2]) != std::string::npos;
  EXPECT_TRUE(opened);
}

TEST(Program, OpensTheProjectItIsGivenAndQuitsOnCtrlQ) {
  Environment env;
  core::Document source;
  // The id is kept because the program must open this same composition: ids have to survive saving
  // and loading.
  const core::ObjectId shot = source.createComp("Shot 12", 640, 360, {25, 1},
                                                2 * core::kTicksPerSecond, {0, 0, 0, 1}, 0, false);
  const std::string file = env.dir.file("orbit study.tarn");
  std::string error;
  ASSERT_TRUE(core::saveProject(source.project, file, &error)) << error;

  // The last run left the Cut workspace and a muted sound in its settings.
  const fs::path data = env.dir.path() / "Tarn Works" / "Tarn Orrery Lite";
  fs::create_directories(data);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // program starts.
  std::ofstream(data / "layout.json") << R"({"workspace":2,"muted":true,"customDock":{}})";
  // These start at values other than the ones in the file, so they only pass if the program has
  // read it.
  int workspace = -1;
  bool muted = false;

  core::ObjectId activeComp = 0;
  std::string projectPath;
  std::int64_t frames = 0;
  bool quitSent = false;
  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteOpen";
  options.afterIteration = [&](ProgramFrame& frame) {
    // The state is read in one iteration only. Once Ctrl+Q is in the queue, later iterations must
    // not overwrite it with that of a closing program.
    if (frame.index < 2 || quitSent) return;
    activeComp = frame.state.navigation().activeComp();
    projectPath = frame.state.file().path();
    frames = frame.shell.time().frameCount();
    workspace = dynamic_cast<MainShellWindow&>(*frame.host.root()).window().workspace();
    muted = frame.state.preferences().muted();
    pressCtrlQ(frame.window);
    quitSent = true;
  };
  EXPECT_EQ(runProgram({"TarnOrreryLite", file}, options), 0);
  EXPECT_TRUE(quitSent);
  EXPECT_EQ(activeComp, shot);
  EXPECT_EQ(projectPath, file);
  EXPECT_EQ(frames, 50); // two seconds at 25 fps
  EXPECT_EQ(workspace, 2);
  EXPECT_TRUE(muted);
  // The run's end wrote the settings back whole.
  std::string written;
  // Both checks below look at the first line only, so the workspace and the muted flag have to
  // stand on it.
  std::getline(std::ifstream(data / "layout.json"), written);
  EXPECT_EQ(written.rfind("{\"workspace\":2,", 0), 0u) << written;
  EXPECT_NE(written.find("\"muted\":true,"), std::string::npos) << written;

  const std::vector<fs::path> found = logs(env.logFolder);
  ASSERT_EQ(found.size(), 1u);
  const std::vector<std::string> logLines = lines(found[0]);
  ASSERT_FALSE(logLines.empty());
  bool opened = false;
  for (const std::string& line : logLines)
    opened = opened || line.find("] opened " + file) != std::string::npos;
  EXPECT_TRUE(opened);
  EXPECT_NE(logLines.back().find("] Tarn Orrery closed normally"), std::string::npos)
      << logLines.back();
}

// The player's existence serves as the sign that the later start-up work has begun. The hook notes
// when it first sees one and compares that with the first present and with the count of pictures
// shown.
TEST(Program, StartUpWorkAfterTheWindowWaitsForTheFirstPicture) {
  Environment env;
  core::Document source;
  const core::ObjectId comp =
      source.createComp("Shot", 640, 360, {25, 1}, core::kTicksPerSecond, {0, 0, 0, 1}, 0, false);
  // Gives the composition something to draw, so there is a picture to wait for.
  source.addSolid(comp, "Red", {1, 0, 0, 1}, {320, 180}, 0);
  const std::string file = env.dir.file("first picture.tarn");
  std::string error;
  ASSERT_TRUE(core::saveProject(source.project, file, &error)) << error;

  // They may also start two seconds after the first present, when the
  // picture takes that long.
  constexpr double kLongestWait = 2.0;
  // Empty until a frame has been painted; after that it keeps the time of the first one.
  std::optional<double> firstPainted;
  bool startedBeforeThePicture = false, started = false, quitSent = false;
  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteFirstPicture";
  options.afterIteration = [&](ProgramFrame& frame) {
    if (quitSent) return;
    // The program's own clock, so both times in the comparison below come from one source.
    const double now = frame.state.clock().now();
    if (frame.painted && !firstPainted) firstPainted = now;
    // Looked at before this iteration's start-up work: what is there now
    // came in an earlier iteration.
    if (frame.state.engines().player() && !started) {
      started = true;
      // True is the failure: no picture shown yet and less than two seconds gone. A player seen
      // 0.3 seconds after the first present with no picture counts as too early; after 2.5 seconds
      // it is allowed.
      startedBeforeThePicture = frame.state.paintCounters().framesShown() == 0 && firstPainted &&
                                now - *firstPainted < kLongestWait;
    }
    // The limit ends the run even if no player ever appears, and the check on started then reports
    // it.
    if (started || frame.index > 2000) {
      pressCtrlQ(frame.window);
      quitSent = true;
    }
  };
  EXPECT_EQ(runProgram({"TarnOrreryLite", file}, options), 0);
  EXPECT_TRUE(started);
  EXPECT_FALSE(startedBeforeThePicture);
}

// Share of the rect's pixels within a step of the colour.
double coverage(const Screen& s, const gfx::Rect& r, std::uint32_t colour) {
  // Leaves out a border of 2 pixels and takes every second pixel both ways. A rect of 100 by 60 at
  // the origin gives 48 × 28 = 1344 samples.
  int hits = 0, all = 0;
  for (int y = int(r.top) + 2; y < int(r.bottom) - 2; y += 2)
    for (int x = int(r.left) + 2; x < int(r.right) - 2; x += 2) {
      ++all;
      hits += near(s.at(x, y), colour) ? 1 : 0;
    }
  // A rect too small to hold a sample gives 0, so a widget without a size fails the callers' lower
  // limits.
  return all ? double(hits) / all : 0;
}

TEST(Program, MenusAndTheShortcutsEditorOpenFromTheBar) {
  Environment env;
  const fs::path shortcuts = env.dir.path() / "shortcuts.json";
  // Sends the editor's changes to the test's own file. It has to be set before the program starts
  // and is taken back after the run.
  setenv("TARN_SHORTCUTS_FILE", shortcuts.c_str(), 1);

  enum Step {
    Settle,
    OpenFile,
    ShotFile,
    SlideToEdit,
    ChooseShortcuts,
    ShotEditor,
    Capture,
    Close,
    AskRender,
    ShotRender,
    Quit,
    Done
  };
  Step step = Settle;
  std::uint64_t stepFrame = 0;
  tarn::testing::Patience patience;
  std::vector<std::string> fileRows;
  std::string editFirst;
  double menuFill = 0, editorFill = 0;
  bool editorShown = false, editorModal = false, closedAfterEscape = false;
  bool renderShown = false, renderClosed = false;
  double renderFill = 0;
  gfx::Rect chipRect{};

  const auto click = [](platform::Window& w, float x, float y) {
    w.pushEvent(mouse(platform::MouseMove, x, y));
    w.pushEvent(mouse(platform::MouseDown, x, y));
    w.pushEvent(mouse(platform::MouseUp, x, y));
  };
  const auto key = [](platform::Window& w, int code, int mods) {
    platform::Event e;
    e.kind = platform::KeyDown;
    e.key = code;
    e.mods = mods;
    w.pushEvent(e);
  };

  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteMenus";
  options.afterIteration = [&](ProgramFrame& frame) {
    auto* shell = dynamic_cast<MainShellWindow*>(frame.host.root());
    ASSERT_NE(shell, nullptr);
    MainWindow& main = shell->window();
    // Gives the topmost overlay if it is a menu, and null if there is none or it is something
    // else.
    const auto topMenu = [&]() -> ui::Menu* {
      return frame.host.overlays().empty()
                 ? nullptr
                 : dynamic_cast<ui::Menu*>(frame.host.overlays().back().widget.get());
    };
    // All steps here are spaced alike: with one acting in iteration 2, the next acts in 4 and the
    // one after in 6. Each therefore sees the handled and painted result of the one before, and
    // the cases need no waits of their own.
    if (frame.index < stepFrame + 2) return;
    stepFrame = frame.index;
    patience.restart();
    switch (step) {
    case Settle:
      // The menus belong to a project's window: the run leaves its start
      // page as an opened project does.
      frame.state.dialogs().setProjectClosed(false);
      step = OpenFile;
      return;
    case OpenFile: {
      // Buttons follow the bar's order: 0 is File, and 1, used further down, is Edit.
      const gfx::Rect b = main.topBar()->menuButtons()[0]->bounds;
      click(frame.window, (b.left + b.right) / 2, (b.top + b.bottom) / 2);
      step = ShotFile;
      return;
    }
    case ShotFile: {
      ui::Menu* menu = topMenu();
      ASSERT_NE(menu, nullptr);
      // Flattened to "label|shortcut", with "-" for a separator, because the menu is gone by the
      // time the rows are checked.
      for (const ui::MenuItem& row : menu->items)
        fileRows.push_back(row.separator ? "-" : row.label + "|" + row.shortcut);
      const Screen s = grab(frame.window);
      savePicture(s, "file-menu.png");
      menuFill = coverage(s, menu->bounds, ui::theme().popup);
      step = SlideToEdit;
      return;
    }
    case SlideToEdit: {
      // Only a move, without a click: while one menu is open, pointing at its neighbour must
      // switch to that one.
      const gfx::Rect b = main.topBar()->menuButtons()[1]->bounds;
      frame.window.pushEvent(
          mouse(platform::MouseMove, (b.left + b.right) / 2, (b.top + b.bottom) / 2));
      step = ChooseShortcuts;
      return;
    }
    case ChooseShortcuts: {
      ui::Menu* menu = topMenu();
      ASSERT_NE(menu, nullptr);
      // The menu on top must now be Edit's. Its first label is kept to show that the switch took
      // place.
      editFirst = menu->items.empty() ? "" : menu->items.front().label;
      for (std::size_t i = 0; i < menu->items.size(); ++i)
        if (menu->items[i].label == "Keyboard Shortcuts\u2026") {
          // The row is found by its label, so entries may be added above it. The click is only
          // queued, so the menu stays valid while the loop goes on.
          const gfx::Rect r = menu->itemRect(static_cast<int>(i));
          click(frame.window, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        }
      step = ShotEditor;
      return;
    }
    case ShotEditor: {
      ASSERT_FALSE(frame.host.overlays().empty());
      auto* editor = dynamic_cast<ShortcutsDialog*>(frame.host.overlays().back().widget.get());
      ASSERT_NE(editor, nullptr);
      editorShown = true;
      editorModal = frame.host.overlays().back().modal;
      const Screen s = grab(frame.window);
      savePicture(s, "shortcuts-editor.png");
      editorFill = coverage(s, editor->bounds, ui::theme().popup);
      // Open Project's add chip takes the next chord.
      for (const ShortcutsDialog::Zone& z : editor->zones())
        if (z.id == "file.open" && z.isAdd) chipRect = z.rect;
      // If the editor has no such chip, the rect keeps its empty start value and the step stops
      // here instead of clicking at 0, 0.
      ASSERT_GT(chipRect.right, chipRect.left);
      click(frame.window, (chipRect.left + chipRect.right) / 2,
            (chipRect.top + chipRect.bottom) / 2);
      step = Capture;
      return;
    }
    case Capture:
      key(frame.window, platform::Key::F1 + 6, 0); // F7
      step = Close;
      return;
    case Close:
      // Comes a step after F7, when the chord has been taken, so Escape closes the editor.
      key(frame.window, platform::Key::Escape, 0);
      step = AskRender;
      return;
    case AskRender:
      // Must be read before Ctrl+M goes in, since the render dialog is an overlay as well.
      closedAfterEscape = frame.host.overlays().empty();
      key(frame.window, platform::Key::A + ('M' - 'A'), platform::Mod::Ctrl);
      step = ShotRender;
      return;
    case ShotRender: {
      ASSERT_FALSE(frame.host.overlays().empty());
      auto* dialog = dynamic_cast<RenderDialog*>(frame.host.overlays().back().widget.get());
      ASSERT_NE(dialog, nullptr);
      renderShown = true;
      const Screen s = grab(frame.window);
      savePicture(s, "render-dialog.png");
      renderFill = coverage(s, dialog->bounds, ui::theme().popup);
      key(frame.window, platform::Key::Escape, 0);
      step = Quit;
      return;
    }
    case Quit:
      renderClosed = frame.host.overlays().empty();
      key(frame.window, platform::Key::A + ('Q' - 'A'), platform::Mod::Ctrl);
      step = Done;
      return;
    case Done:
      return;
    }
  };
  const int code = runProgram({"TarnOrreryLite"}, options);
  // The variable belongs to the whole process and would reach the tests after this one. It is
  // removed before the first ASSERT, which could leave the test early.
  unsetenv("TARN_SHORTCUTS_FILE");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(step, Done);

  // Makes sure that the first rows and back() exist before they are used.
  ASSERT_GE(fileRows.size(), 5u);
  EXPECT_EQ(fileRows[0], "New Project\u2026|Ctrl+Alt+N");
  EXPECT_EQ(fileRows[1], "Open Project\u2026|Ctrl+O");
  EXPECT_EQ(fileRows.back(), "Exit|Ctrl+Q");
  // The menu's card is drawn: most of it in the popup colour around the rows' text.
  EXPECT_GT(menuFill, 0.6);
  EXPECT_EQ(editFirst, "Undo");
  EXPECT_TRUE(editorShown);
  EXPECT_TRUE(editorModal);
  EXPECT_GT(editorFill, 0.5);
  EXPECT_TRUE(closedAfterEscape);
  // Ctrl+M opens the render dialog over the main composition; Escape closes it.
  EXPECT_TRUE(renderShown);
  EXPECT_GT(renderFill, 0.5);
  EXPECT_TRUE(renderClosed);
  // The captured chord was written at once.
  std::ifstream in(shortcuts);
  std::stringstream text;
  // The whole file is read, since the test doesn't care on which line the command and its chord
  // stand.
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\"file.open\""), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("\"F7\""), std::string::npos) << text.str();
}

TEST(Program, MissingFontsShowTheBoxAndEndWithOne) {
  Environment env;
  // Without a pipeline cache the device line is left out.
  setenv("TARN_SHADER_CACHE", "0", 1);
  std::vector<std::string> boxes;
  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteNoFonts";
  options.fontsDir = env.dir.str() + "/no fonts here/";
  // Takes the place of the real box, so the message is recorded and nothing waits for someone to
  // close it.
  options.errorBox = [&](const std::string& title, const std::string& text) {
    boxes.push_back(title + "|" + text);
  };
  bool painted = false;
  // The hook would run after any iteration of the loop, so a flag still false means that the
  // program gave up before its first one.
  options.afterIteration = [&](ProgramFrame&) { painted = true; };
  EXPECT_EQ(runProgram({"TarnOrreryLite"}, options), 1);
  EXPECT_FALSE(painted);
  // Comparing the whole list also demands that there was exactly one box.
  EXPECT_EQ(boxes,
            std::vector<std::string>{
                "Tarn Orrery Lite|Fonts are missing next to the executable (assets/fonts)."});
  // A failed start still leaves its log, but without the line of a normal end.
  const std::vector<fs::path> found = logs(env.logFolder);
  ASSERT_EQ(found.size(), 1u);
  const std::vector<std::string> logLines = lines(found[0]);
  ASSERT_FALSE(logLines.empty());
  for (const std::string& line : logLines) {
    EXPECT_EQ(line.find("] gpu: device "), std::string::npos) << line;
    EXPECT_EQ(line.find("closed normally"), std::string::npos) << line;
  }
}

// Runs the executable as a process of its own, because the environment has to lack a display while
// the test process keeps its one.
TEST(Program, WithoutADisplaySaysHowToRunItAndEndsWithOne) {
  Environment env;
  // A stand-in for the dialog helper on the path: it only notes that a box was tried.
  const fs::path bin = env.dir.path() / "bin";
  fs::create_directories(bin);
  const fs::path tried = env.dir.path() / "box tried";
  {
    // The inner block closes the script before it can be run. The quotes in it are needed because
    // the path contains a space.
    std::ofstream helper(bin / "zenity");
    helper << "#!/bin/sh\ntouch '" << tried.string() << "'\n";
  }
  fs::permissions(bin / "zenity", fs::perms::owner_all);

  // The program's own environment, less every display.
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string variable = *entry;
    // The old PATH is dropped as well, because a new one is added below and the list should hold
    // only one.
    if (variable.rfind("DISPLAY=", 0) == 0 || variable.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
        variable.rfind("PATH=", 0) == 0)
      continue;
    variables.push_back(variable);
  }
  const char* path = std::getenv("PATH");
  // The test's folder comes first, so its zenity is found before an installed one.
  variables.push_back("PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
  // The pointers lead into the strings of variables, which must not change or grow until the
  // process has been started.
  std::vector<char*> envp;
  for (std::string& variable : variables)
    envp.push_back(variable.data());
  // posix_spawn finds the end of the list by this null.
  envp.push_back(nullptr);

  const std::string program = tarn::testing::shellProgram();
  const std::string errors = (env.dir.path() / "stderr.txt").string();
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's error output goes to a file, so it can be read in full after the child has ended.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // Not needed once the spawn has returned, and released before the ASSERT so that a failed start
  // doesn't skip it.
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);

  std::ifstream in(errors);
  // The extra parentheses keep this from being read as the declaration of a function.
  const std::string said((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(said.find("Tarn Orrery Lite: No display was found."), std::string::npos) << said;
  // The hint must name the program by its own path, so that it can be run as printed.
  EXPECT_NE(said.find("xvfb-run -a " + program), std::string::npos) << said;
  // The missing display must be reported as such, not as a later failure to get a surface.
  EXPECT_EQ(said.find("GPU surface"), std::string::npos) << said;
  // Without a display a box couldn't be shown, so the program must not even try the helper.
  EXPECT_FALSE(fs::exists(tried));
}

} // namespace
} // namespace tarn::app
