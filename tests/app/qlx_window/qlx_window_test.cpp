// The program under a private X server with Developer Mode on and the tests'
// own plug-in library in the product's "Plug-ins" folder: the start-up loads
// it, the Effects panel lists its effect under "Plugins", its offset
// modifier, picked in "Modify with" on a solid's Opacity, brightens the
// viewer's centre as one undo step. And a signed package of the plug-in
// installed in the data folder: the start-up unpacks and loads it, and its
// invert, added to a red solid from the Effects panel, turns the viewer's
// centre cyan; Developer ▸ Plug-ins… lists it and uninstalls it after the
// confirmation, and the plug-in console times the invert. The render
// dialog's export of the inverted solid reads back cyan.
#include "app/dialog_render.h"
#include "app/panels/effects_panel.h"
#include "app/plugins/plugin_console_panel.h"
#include "app/plugins/plugins_dialog.h"
#include "app/program_screen.h"
#include "app/shell/entry.h"
#include "app/shell/main_shell_window.h"
#include "app/shell/program_window.h"
#include "app/state/app_state.h"
#include "app/timeline/timeline_panel.h"
#include "app/viewer/viewer_panel.h"
#include "app/window/dialogs.h"
#include "app/window/main_window.h"
#include "app/window/render_dialog.h"
#include "app/window/top_bar.h"
#include "core/document/document.h"
#include "core/io/project_file.h"
#include "platform/window.h"
#include "plugins/qlx/messages.h"
#include "plugins/qlx/registry.h"
#include "scoped_env.h"
#include "script/package/certificate.h"
#include "script/package/writer.h"
#include "temp_folder.h"
#include "ui/dock_area.h"
#include "ui/host.h"
#include "ui/menu.h"
#include "ui/text_field.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

namespace tarn::app {
namespace {

using tarn::testing::savePicture;
using tarn::testing::Screen;

// Runs the whole program twice and drives it from inside its own loop. Each test hands runProgram
// a callback that is called after an iteration and works as a small state machine: a step acts,
// then returns so that the program can handle events and paint before the next step looks at the
// outcome. What the steps see is kept in locals of the test and checked once runProgram has
// returned. The fixture prepares private folders, settings and a project file beforehand, and the
// helpers here read the logs, the viewer's pixels and the open dialogs.
std::string logText(const std::filesystem::path& folder) {
  std::string all;
  std::error_code error;
  // With the error code, a missing folder gives an empty text instead of an exception, and the
  // search for a log line then fails in the test. The files come in no fixed order, so callers
  // look for single lines.
  for (const auto& file : std::filesystem::directory_iterator(folder, error)) {
    std::ifstream in(file.path(), std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

// The viewer's pixel (B, G, R) at the centre of the 640 × 360 composition.
std::array<int, 3> compCentre(ProgramFrame& frame, ViewerPanel& viewer) {
  // The picture and the transform are taken in the same iteration, so they describe the same view.
  const Screen s = tarn::testing::grab(frame.window);
  const core::Affine2D m = viewer.compToView();
  // 320 and 180 are half of 640 and 360. The transform scales and then shifts: at a scale of 0.5
  // and an offset of (100, 50) the centre is at (260, 140). The shear terms are left out, as the
  // view isn't rotated.
  return s.bgr(m.e + m.a * 320, m.f + m.d * 180);
}

// Gives null when no dialog of that type is on top, and callers use that to wait or give up.
template <class Dialog> Dialog* topDialog(ProgramFrame& frame) {
  return tarn::testing::topDialog<Dialog>(frame.host);
}

// Ends the run as the user would, with nothing left to save.
void endRun(ProgramFrame& frame) {
  // Marking the current revision as saved keeps the program from asking about unsaved changes,
  // which would hold up the quit.
  frame.state.file().saved(frame.state.doc().revision());
  frame.window.pushEvent(tarn::testing::key(platform::Key::A + ('Q' - 'A'), platform::Mod::Ctrl));
}

// Private program folders with Developer Mode on and the tests' plug-in
// library in the product's "Plug-ins" folder.
class QlxWindow : public ::testing::Test {
protected:
  // The order counts: the folders first, then the variables that override what they set, and each
  // directory before the file that goes into it, since a stream doesn't create folders.
  void SetUp() override {
    tarn::testing::privateProgramFolders(dir.str());
    // After the private folders, which turn the native plug-ins off.
    qlxOn.emplace("TARN_NO_QLX", std::nullopt);
    home.emplace("HOME", dir.str());
    userDirs.emplace("XDG_CONFIG_HOME", dir.str() + "/config");
    std::filesystem::create_directories(data);
    // The temporary stream closes at the end of the statement, so the settings are on disk before
    // the program reads them.
    std::ofstream(data / "layout.json") << R"({"extensionDeveloperMode":true})";
    const std::filesystem::path plugins =
        dir.path() / "Documents" / "Tarn Orrery Lite" / "Plug-ins";
    std::filesystem::create_directories(plugins);
    std::filesystem::copy_file(TARN_QLX_GOOD_PLUGIN, plugins / "good.so");
  }

  // A 640 × 360 composition over black holding one solid of that colour;
  // the project's file.
  std::string fixture(core::Color colour, double opacity, core::ObjectId& solid) {
    // The project is built in a document of its own and reaches the program through the file. The
    // solid's id is handed back for use in the running program, which relies on ids surviving the
    // save and the load.
    core::Document source;
    const core::ObjectId comp = source.createComp(
        "Plug-in Fixture", 640, 360, {25, 1}, 2 * core::kTicksPerSecond, {0, 0, 0, 1}, 0, false);
    const core::ObjectId item = source.createSolid("Solid", colour, 640, 360);
    solid = source.addLayer(comp, item, 0);
    source.setValue({comp, solid, 0, "transform.opacity"}, opacity, 0);
    const std::string file = dir.file("plug-in fixture.tarn");
    std::string error;
    // An EXPECT, because the fatal kind can't be used in a function that returns a value.
    EXPECT_TRUE(core::saveProject(source.project, file, &error)) << error;
    return file;
  }

  // Declared before data, which is built from its path. Members are destroyed in reverse order, so
  // the environment guards are gone before the folder is.
  tarn::testing::TempDir dir;
  std::optional<tarn::testing::ScopedEnv> qlxOn, home, userDirs;
  const std::filesystem::path data = dir.path() / "Tarn Works" / "Tarn Orrery Lite";
};

TEST_F(QlxWindow, APlugInModifierFromModifyWithChangesTheViewer) {
  // A white solid at half opacity over black: the offset adds 10 to it.
  core::ObjectId solid = 0;
  // Half opacity gives a mid grey. At full white the offset would have no room to brighten
  // anything.
  const std::string file = fixture({1, 1, 1, 1}, 50.0, solid);

  enum Step { Start, Effects, Reveal, Modify, Wait, Done };
  Step step = Start;
  // The iteration in which the last action was taken. Steps count from it to let the program
  // process and paint that action.
  std::uint64_t waitFrom = 0;
  tarn::testing::Patience patience;
  std::string invertCategory;
  int centreBefore = -1, centreAfter = -1;
  std::size_t stepsBefore = 0, stepsAfter = 0;
  std::string stepName;
  bool modifierOffered = false, passed = false;
  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteQlx";
  // A return without a change of step means the same step is tried again in the next iteration.
  options.afterIteration = [&](ProgramFrame& frame) {
    if (step == Done) return;
    auto& shell = dynamic_cast<MainShellWindow&>(*frame.host.root());
    MainWindow& window = shell.window();
    auto* viewer = window.viewer();
    auto* timeline = window.timeline();
    auto* effects = dynamic_cast<EffectsPanel*>(window.dock()->findPanel("effects"));
    ASSERT_NE(viewer, nullptr);
    ASSERT_NE(timeline, nullptr);
    ASSERT_NE(effects, nullptr);
    AppState& state = frame.state;
    // Gives the loop a fresh event in each iteration. y alternates between 2 and 3, so the pointer
    // really moves each time.
    platform::Event nudge;
    nudge.kind = platform::MouseMove;
    nudge.x = 2;
    nudge.y = 2 + static_cast<float>(frame.index % 2);
    frame.window.pushEvent(nudge);
    // Ends the run; whatever was not reached fails below.
    const auto quit = [&] {
      endRun(frame);
      step = Done;
    };
    const auto centre = [&] { return compCentre(frame, *viewer)[1]; };
    switch (step) {
    case Start:
      // Waits for the first picture, but not for ever: once the patience is over the run goes on
      // and the final checks report what is missing.
      if (!viewer->lastPicture() && !patience.over()) return;
      if (frame.index < 10) return;
      centreBefore = centre();
      window.dock()->activate(effects);
      // The list is filtered when the panel is next laid out, so its rows are read in the
      // following step.
      effects->search()->setText("invert");
      step = Effects;
      return;
    case Effects:
      for (const EffectsPanel::HitRow& row : effects->hitRows())
        if (row.entry && row.entry->name == "Invert") invertCategory = row.entry->category;
      // Reading the category also shows that the plug-in's effect reached the panel.
      if (invertCategory.empty() && !patience.over()) return;
      state.selecting().selectLayer(solid, false, false);
      timeline->openLayer(solid);
      // The layer must be open for its opacity row to exist, and the row gets its place on screen
      // with a later paint.
      timeline->revealRows(solid, {"transform.opacity"});
      step = Reveal;
      return;
    case Reveal: {
      // Points into the timeline's rows and is used within this iteration only, as another paint
      // may replace them.
      const PropertyUi::Row* opacity = nullptr;
      for (const PropertyUi::Row& row : timeline->propertyRows())
        if (row.ref.match == "transform.opacity") opacity = &row;
      if (!opacity) {
        if (patience.over()) quit();
        return;
      }
      ui::MouseEvent e;
      e.x = opacity->rect.left + 40;
      e.y = (opacity->rect.top + opacity->rect.bottom) / 2;
      // The right button, at half the row's height.
      e.button = 3;
      // Set before the menu is opened, because quit sets the step to Done and a later assignment
      // would undo that.
      step = Modify;
      if (!timeline->openPropertyMenu(e)) quit();
      return;
    }
    case Modify: {
      const auto* menu =
          frame.host.overlays().empty()
              ? nullptr
              : dynamic_cast<const ui::Menu*>(frame.host.overlays().back().widget.get());
      // The menu was opened in the step before, so if it isn't on top by now, waiting longer
      // wouldn't bring it.
      if (!menu) {
        quit();
        return;
      }
      // Counted right before and right after the action, so nothing else can add to the
      // difference.
      stepsBefore = state.doc().history().size();
      for (const ui::MenuItem& item : menu->items)
        if (item.label == "Modify with")
          for (const ui::MenuItem& sub : item.submenu)
            if (sub.label == "Offset") {
              modifierOffered = true;
              sub.action();
            }
      stepsAfter = state.doc().history().size();
      if (!state.doc().history().empty()) stepName = state.doc().history().back().name;
      // The action was called directly and not through a click, so the menu is still open and has
      // to be closed by hand.
      frame.host.closeOverlay(frame.host.overlays().back().widget.get());
      waitFrom = frame.index;
      patience.restart();
      step = Wait;
      return;
    }
    case Wait: {
      // A few iterations pass before the first look, then the step polls until the centre changes.
      // If the patience runs out, the two equal readings fail the comparison at the end.
      if (frame.index < waitFrom + 5) return;
      centreAfter = centre();
      if (centreAfter == centreBefore && !patience.over()) return;
      Screen s;
      frame.window.readSurface(s.bgra, s.width, s.height);
      savePicture(s, "qlx-modifier-window.png");
      quit();
      passed = true;
      return;
    }
    case Done:
      return;
    }
  };
  EXPECT_EQ(runProgram({"TarnOrreryLite", file}, options), 0);
  EXPECT_TRUE(passed) << "the run ended before the last step";
  // The log has to name exactly one bundle and one effect for the library that was copied in.
  EXPECT_NE(logText(data / "logs").find("Plug-ins: 1 bundles, 1 effects, "), std::string::npos);
  EXPECT_TRUE(invertCategory.starts_with("Plugins")) << invertCategory;
  EXPECT_TRUE(modifierOffered);
  // One choice in the menu must be one step to undo.
  EXPECT_EQ(stepsAfter, stepsBefore + 1);
  EXPECT_EQ(stepName, "Add Offset");
  EXPECT_GT(centreAfter, centreBefore);
}

// A package of the tests' "alpha" library signed with a certificate made
// here, installed in the data folder's "Plug-ins/com.tarn.alpha/".
void installAlphaPackage(const std::filesystem::path& data) {
  // Filled in from the certificate below and then used to sign the package. The test certificate
  // is made on the spot, so no stored key is needed.
  pkg::Publisher publisher;
  pkg::Secret secret;
  std::string error;
  const std::string certificate =
      pkg::createCertificate({"Acme Ltd", "Acme", "", ""}, "test password");
  ASSERT_TRUE(pkg::readCertificate(certificate, "test password", publisher, secret, error))
      << error;
  std::ifstream library(TARN_QLX_ALPHA_PLUGIN, std::ios::binary);
  // The library's path in the manifest has to match the name it is packed under, or the start-up
  // would find no library for the platform.
  const std::map<std::string, std::string> files = {
      {"manifest.json",
       R"({"id":"com.tarn.alpha","name":"Alpha Effects","version":"1.2","type":"plugin",)"
       R"("libraries":{"linux64":"linux64/alpha.so"}})"},
      {"linux64/alpha.so",
       std::string(std::istreambuf_iterator<char>(library), std::istreambuf_iterator<char>())}};
  const std::string bytes = pkg::writePackage(files, &publisher, &secret, error, false);
  // An empty result means the package could not be written. Going on would install an empty file.
  ASSERT_FALSE(bytes.empty()) << error;
  const std::filesystem::path folder = data / "Plug-ins" / "com.tarn.alpha";
  std::filesystem::create_directories(folder);
  // Binary, so the bytes stay as signed. The stream closes with the statement, and the package is
  // complete before the program starts.
  std::ofstream(folder / "com.tarn.alpha.qlx", std::ios::binary) << bytes;
}

TEST_F(QlxWindow, AnInstalledPlugInEffectOnASolidChangesTheViewer) {
  // Signed and installed: it loads without Developer Mode, which would also
  // load the library in development.
  std::ofstream(data / "layout.json") << "{}";
  // Installed before the run, because the package is picked up during start-up.
  installAlphaPackage(data);
  core::ObjectId solid = 0;
  const std::string file = fixture({1, 0, 0, 1}, 100.0, solid);

  enum Step {
    Start,
    Apply,
    Wait,
    Render,
    OpenPlugins,
    Uninstall,
    Confirm,
    Gone,
    Console,
    Timing,
    Done
  };
  Step step = Start;
  std::uint64_t waitFrom = 0;
  tarn::testing::Patience patience;
  // Both hold blue, green and red in this order, as the viewer's pixels are read.
  std::array<int, 3> before{}, after{};
  std::string added, bundleDetail, goneStatus, timingSource, timingStats;
  tarn::testing::DialogRender render;
  bool passed = false, unpacked = false, packageGone = false, removedFromEffects = false;
  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteQlxEffect";
  // Works like the callback of the other test. Waits end after a number of iterations or when the
  // patience is over, so a missing dialog can't hang the run.
  options.afterIteration = [&](ProgramFrame& frame) {
    if (step == Done) return;
    auto& shell = dynamic_cast<MainShellWindow&>(*frame.host.root());
    MainWindow& window = shell.window();
    auto* viewer = window.viewer();
    auto* effects = dynamic_cast<EffectsPanel*>(window.dock()->findPanel("effects"));
    ASSERT_NE(viewer, nullptr);
    ASSERT_NE(effects, nullptr);
    AppState& state = frame.state;
    const auto quit = [&] {
      endRun(frame);
      step = Done;
    };
    const auto centre = [&] { return compCentre(frame, *viewer); };
    switch (step) {
    case Start:
      if (!viewer->lastPicture() && !patience.over()) return;
      if (frame.index < 10) return;
      before = centre();
      window.dock()->activate(effects);
      effects->search()->setText("invert");
      step = Apply;
      return;
    case Apply:
      // A double click on the plug-in's row adds it to the selected layer.
      for (const EffectsPanel::HitRow& row : effects->hitRows()) {
        // Compared by the effect's full key, since its display name need not be unique.
        if (!row.entry || row.entry->match != "qlx.com.tarn.alpha.invert") continue;
        // The double click adds the effect to the selected layer, so the selection comes first.
        state.selecting().selectLayer(solid, false, false);
        ui::MouseEvent e;
        e.x = (row.rect.left + row.rect.right) / 2;
        e.y = (row.rect.top + row.rect.bottom) / 2;
        e.clicks = 2;
        effects->onMouseDown(e);
        effects->onMouseUp(e);
        // Read at once, before later steps can add to the history.
        added = state.doc().history().empty() ? std::string() : state.doc().history().back().name;
        waitFrom = frame.index;
        patience.restart();
        step = Wait;
        // Leaves the loop right after the click, as adding the effect may change the rows it walks
        // over.
        return;
      }
      // The filtered row may take some iterations to appear, so its absence isn't yet a failure.
      if (patience.over()) quit();
      return;
    case Wait: {
      if (frame.index < waitFrom + 5) return;
      after = centre();
      // Index 2 is red and has to be nearly gone, while green and blue have to be nearly full. The
      // margins leave room for small differences in colour conversion.
      const bool cyan = after[2] < 40 && after[1] > 200 && after[0] > 200;
      if (!cyan && !patience.over()) return;
      savePicture(tarn::testing::grab(frame.window), "qlx-effect-window.png");
      // The start-up unpacked the library beside its package.
      unpacked =
          std::filesystem::is_regular_file(data / "Plug-ins" / "com.tarn.alpha" / "alpha.so");
      render.open(frame, window);
      step = Render;
      return;
    }
    case Render:
      // The export takes many iterations. The step is repeated until it reports its end, and an
      // empty output then means that no file was made.
      if (!render.step(frame)) return;
      if (render.output.empty()) {
        quit();
        return;
      }
      // Developer ▸ Plug-ins…
      for (const ui::MenuItem& item : state.windowServices().menuItems("Developer"))
        if (item.label == "Plug-ins\u2026" && item.action) item.action();
      waitFrom = frame.index;
      patience.restart();
      step = OpenPlugins;
      return;
    case OpenPlugins: {
      // Painted once, so its rows have their places.
      if (frame.index < waitFrom + 2) return;
      auto* dialog = topDialog<PluginsDialog>(frame);
      if (!dialog || dialog->uninstallHits().empty()) {
        quit();
        return;
      }
      // Copied now, because the dialog's rows may change with the uninstall.
      for (const PluginsDialog::Row& row : dialog->rows())
        if (row.id == "com.tarn.alpha") bundleDetail = row.detail;
      savePicture(tarn::testing::grab(frame.window), "qlx-plugins-dialog.png");
      // Just one bundle is loaded in this run, so the first button belongs to it.
      const gfx::Rect button = dialog->uninstallHits()[0].rect;
      // The click is queued as a window event and handled in a later iteration, hence a step of
      // its own for the confirmation.
      tarn::testing::click(frame.window, (button.left + button.right) / 2,
                           (button.top + button.bottom) / 2);
      waitFrom = frame.index;
      patience.restart();
      step = Uninstall;
      return;
    }
    case Uninstall: {
      auto* confirm = topDialog<ConfirmDialog>(frame);
      if (!confirm) {
        // The dialog gets 30 iterations to appear before the run is given up.
        if (frame.index > waitFrom + 30) quit();
        return;
      }
      if (frame.index < waitFrom + 3) return; // laid out and painted
      savePicture(tarn::testing::grab(frame.window), "qlx-plugins-confirm.png");
      const gfx::Rect ok = confirm->okButton()->bounds;
      tarn::testing::click(frame.window, (ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2);
      waitFrom = frame.index;
      patience.restart();
      step = Confirm;
      return;
    }
    case Confirm:
      // Polls the registry itself, which changes once the click on the confirmation has been
      // handled.
      if (!qlx::isUninstalled("com.tarn.alpha")) {
        if (frame.index > waitFrom + 30) quit();
        return;
      }
      // Taken in the iteration that sees the uninstall, before another message can replace it.
      goneStatus = state.statusLine().text();
      packageGone =
          !std::filesystem::exists(data / "Plug-ins" / "com.tarn.alpha" / "com.tarn.alpha.qlx");
      removedFromEffects = qlx::isEffectDisabled("qlx.com.tarn.alpha.invert");
      waitFrom = frame.index;
      patience.restart();
      step = Gone;
      return;
    case Gone:
      if (frame.index < waitFrom + 2) return;
      savePicture(tarn::testing::grab(frame.window), "qlx-plugins-uninstalled.png");
      // Closes the plug-ins dialog. The next step checks that no overlay is left, since one would
      // catch the click meant for the console.
      frame.window.pushEvent(tarn::testing::key(platform::Key::Escape));
      window.showPluginConsole();
      waitFrom = frame.index;
      patience.restart();
      step = Console;
      return;
    case Console: {
      if (frame.index < waitFrom + 2) return;
      auto* console = dynamic_cast<PluginConsolePanel*>(window.dock()->findPanel("pluginConsole"));
      if (!console || !frame.host.overlays().empty()) {
        quit();
        return;
      }
      // Segment 1 is the timing view, the same number that mode reports after the switch.
      const gfx::Rect timing = console->modeSelector()->segmentRect(1);
      tarn::testing::click(frame.window, (timing.left + timing.right) / 2,
                           (timing.top + timing.bottom) / 2);
      waitFrom = frame.index;
      patience.restart();
      step = Timing;
      return;
    }
    case Timing: {
      auto* console = dynamic_cast<PluginConsolePanel*>(window.dock()->findPanel("pluginConsole"));
      if (frame.index < waitFrom + 2 || console->mode() != 1) {
        if (frame.index > waitFrom + 30) quit();
        return;
      }
      // Rows with an instance id of 0 belong to no placed effect and are skipped. The invert still
      // has timings after the uninstall, because the plug-in stays loaded until a restart.
      for (const qlx::TimingRow& row : qlx::timings())
        if (row.instanceId != 0) {
          timingSource = console->sourceLabel(row.plugin, row.entry, row.instanceId);
          timingStats = timingLine(row);
        }
      savePicture(tarn::testing::grab(frame.window), "qlx-console-timing.png");
      quit();
      // Reached in the last step alone, so an early quit in any other step leaves it false.
      passed = true;
      return;
    }
    case Done:
      return;
    }
  };
  EXPECT_EQ(runProgram({"TarnOrreryLite", file}, options), 0);
  EXPECT_TRUE(passed) << "the run ended before the last step";
  EXPECT_EQ(added, "Add Effect");
  // The escapes are the UTF-8 bytes of a middle dot. The row joins the maker, the version, the
  // contents and the signer, the last of them taken from the certificate made for this test.
  EXPECT_EQ(bundleDetail, "Tarn Tests  \xC2\xB7  v1.2  \xC2\xB7  1 effect, 2 modifiers  \xC2\xB7  "
                          "signed by Acme Ltd");
  // The bundle goes by the name its library gives, not by the one in the package's manifest.
  EXPECT_EQ(goneStatus, "Test Bundle uninstalled - gone after a restart");
  EXPECT_TRUE(packageGone);
  EXPECT_NE(logText(data / "logs").find("plug-in uninstalled: com.tarn.alpha"), std::string::npos);
  EXPECT_TRUE(removedFromEffects);
  // A placed effect is labelled with its bundle, its own name and the layer it sits on.
  EXPECT_EQ(timingSource, "Test Bundle \xE2\x96\xB8 Invert  \xC2\xB7  Solid");
  EXPECT_NE(timingStats.find(" render"), std::string::npos) << timingStats;
  // The start-up unpacked the library beside its package and loaded it alone;
  // the uninstall took the folder away.
  EXPECT_TRUE(unpacked);
  // A second bundle in this line would mean that the library in the development folder was loaded
  // as well.
  EXPECT_NE(logText(data / "logs").find("Plug-ins: 1 bundles, 1 effects, "), std::string::npos);
  // The render dialog's export of the inverted solid reads back cyan.
  ASSERT_FALSE(render.output.empty()) << render.status;
  // A prefix test: the export has to lie inside the private folder.
  EXPECT_TRUE(render.output.rfind(dir.str(), 0) == 0) << render.output;
  std::string error;
  const std::optional<std::array<int, 3>> rgb = tarn::testing::exportedCentre(render.output, error);
  ASSERT_TRUE(rgb) << error;
  // These values come in the order red, green, blue, the reverse of the viewer's pixels.
  EXPECT_LT((*rgb)[0], 40);  // red
  EXPECT_GT((*rgb)[1], 200); // green
  EXPECT_GT((*rgb)[2], 200); // blue
  // Red before, cyan (B, G, R) after.
  EXPECT_GT(before[2], 200);
  EXPECT_LT(before[1], 40);
  EXPECT_LT(after[2], 40);
  EXPECT_GT(after[1], 200);
  EXPECT_GT(after[0], 200);
}

} // namespace
} // namespace tarn::app
