// The program as it runs, under a private X server, with the tests' own
// OpenFX bundle in its plug-in path: the start-up describes it through a
// real child, its filter is listed under "OFX" in the Effects panel,
// Developer > OFX Plug-ins... shows the dialog (saved as a PNG for a person
// to look at), turning the filter off there takes it out of the Effects
// panel, and a second start starts no child.
#include "app/panels/effects_panel.h"
#include "app/plugins/ofx_plugins_dialog.h"
#include "app/program_screen.h"
#include "app/shell/entry.h"
#include "app/shell/main_shell_window.h"
#include "app/shell/update_check.h"
#include "app/state/app_state.h"
#include "app/window/main_window.h"
#include "core/document/document.h"
#include "core/io/project_file.h"
#include "platform/log.h"
#include "platform/window.h"
#include "plugins/ofx/test_bundle.h"
#include "run_logs.h"
#include "scoped_env.h"
#include "temp_folder.h"
#include "ui/dock_area.h"
#include "ui/host.h"
#include "ui/input.h"
#include "ui/text_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarn::app {
namespace {

namespace fs = std::filesystem;
using tarn::testing::ScopedEnv;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool listsFilter(const EffectsPanel& effects) {
  for (const EffectsPanel::HitRow& r : effects.hitRows())
    if (r.entry && r.entry->name == "Every Parameter" && r.entry->category == "OFX") return true;
  return false;
}

TEST(OfxStartUp, DescribesListsAndTurnsOffThroughTheDialog) {
  tarn::testing::TempDir dir;
  tarn::testing::privateProgramFolders(dir.str());
  const ScopedEnv ofx("TARN_NO_OFX", std::nullopt);
  const ScopedEnv quick("TARN_TEST_OFX_SLOW_MS", "0");
  // Every Parameter and the crasher are usable; another API and the
  // transition are not.
  const ScopedEnv count("TARN_TEST_OFX_COUNT", "4");
  ofx::testing::makeBundle(dir.path() / "plugins");
  const ScopedEnv path("OFX_PLUGIN_PATH", (dir.path() / "plugins").string());
  const std::string trace = dir.file("describe-trace.txt");
  const ScopedEnv traced("TARN_TEST_DESCRIBE_TRACE", trace);

  // A project, so the main window with its Effects panel shows.
  core::Document source;
  source.createComp("Plug-ins", 640, 360, {30, 1}, 2 * core::kTicksPerSecond, {0, 0, 0, 1}, 0,
                    false);
  const std::string project = dir.file("plugins.tarn");
  std::string error;
  ASSERT_TRUE(core::saveProject(source.project, project, &error)) << error;

  enum Step { Settle, Search, Listed, Open, Shown, Off, Gone, Done };
  Step step = Settle;
  int frames = 0;
  bool listedBefore = false, goneAfter = false, dialogShown = false;
  std::string logFolder, picture;
  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteOfxStartUp";
  options.afterIteration = [&](ProgramFrame& frame) {
    ++frames;
    auto& root = dynamic_cast<MainShellWindow&>(*frame.host.root());
    MainWindow& window = root.window();
    auto* effects = dynamic_cast<EffectsPanel*>(window.dock()->findPanel("effects"));
    if (!effects || step == Done) return;
    // A pointer move in a corner keeps the frames coming.
    frame.window.pushEvent(tarn::testing::mouse(platform::MouseMove, 2, 2 + float(frames % 2)));
    if (frames > 600) { // give up rather than hang
      frame.state.dialogs().setQuitRequested(true);
      step = Done;
      return;
    }
    OfxPluginsDialog* dialog = nullptr;
    for (const auto& overlay : frame.host.overlays())
      if (auto* d = dynamic_cast<OfxPluginsDialog*>(overlay.widget.get())) dialog = d;
    switch (step) {
    case Settle:
      if (frame.loop.paints >= 1 && frames >= 3) step = Search;
      return;
    case Search:
      window.dock()->activate(effects);
      effects->search()->setText("every");
      step = Listed;
      return;
    case Listed:
      if (!listsFilter(*effects) && frames < 100) return;
      listedBefore = listsFilter(*effects);
      logFolder = platform::logDir();
      step = Open;
      return;
    case Open:
      frame.state.windowServices().showPanel("@ofxplugins"); // Developer > OFX Plug-ins…
      step = Shown;
      return;
    case Shown:
      if (!dialog || !frame.painted) return;
      dialogShown = true;
      picture =
          tarn::testing::savePicture(tarn::testing::grab(frame.window), "ofx-plugins-window.png");
      step = Off;
      return;
    case Off: {
      if (!dialog) return;
      for (const OfxPluginsDialog::Hit& hit : dialog->hits()) {
        if (dialog->rows()[hit.row].id != "com.tarn.test.everyParam") continue;
        ui::MouseEvent press;
        press.x = (hit.rect.left + hit.rect.right) / 2;
        press.y = (hit.rect.top + hit.rect.bottom) / 2;
        press.button = 1;
        dialog->onMouseDown(press);
      }
      frame.window.pushEvent(tarn::testing::key(ui::kKeyEscape));
      step = Gone;
      return;
    }
    case Gone:
      if (dialog || (listsFilter(*effects) && frames < 400)) return;
      goneAfter = !listsFilter(*effects);
      frame.state.dialogs().setQuitRequested(true);
      step = Done;
      return;
    case Done:
      return;
    }
  };
  EXPECT_EQ(runProgram({"TarnOrreryLite", project}, options), 0);
  EXPECT_TRUE(listedBefore);
  EXPECT_TRUE(dialogShown);
  EXPECT_FALSE(picture.empty());
  EXPECT_TRUE(goneAfter);
  EXPECT_EQ(readFile(trace),
            (dir.path() / "plugins" / "Test.ofx.bundle" / "Contents" / "Linux-x86-64" / "Test.ofx")
                    .string() +
                "\n"); // one child, for the one binary
  ASSERT_FALSE(logFolder.empty());
  const std::string log = testing::readLogs(logFolder);
  EXPECT_NE(log.find("OFX: com.tarn.test.otherApi not usable: not an image effect"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("OFX: com.tarn.test.transition not usable: no context this host offers"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("OFX: 2 plug-ins as effects, 2 not usable, "), std::string::npos) << log;

  // A second start: the cache answers, no child runs.
  ProgramOptions again;
  again.updateFetcher = tarn::testing::offlineUpdateCheck();
  again.instanceStem = "TarnOrreryLiteOfxStartUp";
  int second = 0;
  again.afterIteration = [&](ProgramFrame& frame) {
    if (++second >= 3) frame.state.dialogs().setQuitRequested(true);
  };
  EXPECT_EQ(runProgram({"TarnOrreryLite"}, again), 0);
  const std::string lines = readFile(trace);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
}

} // namespace
} // namespace tarn::app
