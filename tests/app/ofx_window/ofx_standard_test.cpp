// The program as it runs, under a private X server, with the tests' second
// OpenFX bundle (plug-ins written the way published ones are) in its
// plug-in path. The identity plug-in, added from the Effects panel to a
// blue solid, leaves the picture as it was and is never asked to render
// (a render would paint it red). The 8-bit-only plug-in is not in the
// Effects panel, and the OFX Plug-ins dialog shows it as not usable with its
// reason. The window is saved as PNGs for a person to look at.
#include "app/panels/effects_panel.h"
#include "app/plugins/ofx_plugins_dialog.h"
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
#include "plugins/ofx/plugin/standard_probe.h"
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

#include <dlfcn.h>

namespace tarn::app {
namespace {

using tarn::testing::ScopedEnv;

// Maps the centre (320, 180) with the scale and offset of the view alone, which holds while the
// view is not rotated or skewed. At scale 0.5 and offset (100, 50) it reads the window's pixel
// (260, 140).
std::array<int, 3> compCentre(ProgramFrame& frame, ViewerPanel& viewer) {
  const tarn::testing::Screen s = tarn::testing::grab(frame.window);
  const core::Affine2D m = viewer.compToView();
  return s.bgr(m.e + m.a * 320, m.f + m.d * 180);
}

// The order is B, G, R, so blue comes first. The margins allow for small colour differences, while
// the red of a render or the composition's black background still fails.
bool isBlue(const std::array<int, 3>& bgr) {
  return bgr[0] > 200 && bgr[1] < 40 && bgr[2] < 40;
}

// Returns null while the panel has no such row. The pointer is into the panel's rows, so use it
// before they are rebuilt.
const EffectsPanel::HitRow* rowOf(const EffectsPanel& effects, const std::string& match) {
  for (const EffectsPanel::HitRow& r : effects.hitRows())
    if (r.entry && r.entry->match == match) return &r;
  return nullptr;
}

// The callback moves through the steps over many loop iterations and stores what it sees in the
// locals here. Most checks come after runProgram returns, so a run that gives up early fails on
// the values it did not reach.
TEST(OfxStandard, IdentityKeepsThePictureAndAByteOnlyPluginIsNotUsable) {
  tarn::testing::TempDir dir;
  tarn::testing::privateProgramFolders(dir.str());
  const ScopedEnv ofx("TARN_NO_OFX", std::nullopt);
  const std::string binary = ofx::testing::makeStandardBundle(dir.path() / "plugins");
  const ScopedEnv path("OFX_PLUGIN_PATH", (dir.path() / "plugins").string());

  core::Document source;
  const core::ObjectId comp = source.createComp("Identity Fixture", 640, 360, {25, 1},
                                                2 * core::kTicksPerSecond, {0, 0, 0, 1}, 0, false);
  const core::ObjectId item = source.createSolid("Solid", {0, 0, 1, 1}, 640, 360);
  // This id is used again on the project the program loads, so the test relies on ids surviving
  // the save and load.
  const core::ObjectId solid = source.addLayer(comp, item, 0);
  const std::string project = dir.file("identity fixture.tarn");
  std::string error;
  ASSERT_TRUE(core::saveProject(source.project, project, &error)) << error;

  enum Step { Start, Apply, Applied, SearchByte, ByteListed, Open, Shown, Done };
  Step step = Start;
  std::uint64_t since = 0;
  std::array<int, 3> before{}, after{};
  std::string effectMatch, byteDetail;
  // These start as the opposite of what is expected, so a step that is not reached cannot pass its
  // check.
  bool floatAndByteListed = false, byteOnlyListed = true, byteRowFound = false;
  bool byteRowUsable = true;
  std::string appliedPicture, dialogPicture;
  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteOfxStandard";
  options.afterIteration = [&](ProgramFrame& frame) {
    if (step == Done) return;
    auto& shell = dynamic_cast<MainShellWindow&>(*frame.host.root());
    MainWindow& window = shell.window();
    auto* viewer = window.viewer();
    auto* effects = dynamic_cast<EffectsPanel*>(window.dock()->findPanel("effects"));
    ASSERT_NE(viewer, nullptr);
    ASSERT_NE(effects, nullptr);
    AppState& state = frame.state;
    // Alternating y between 2 and 3 makes each event a real move, which keeps frames coming while
    // a step waits.
    frame.window.pushEvent(
        tarn::testing::mouse(platform::MouseMove, 2, 2 + float(frame.index % 2)));
    // Marks the current revision as saved before asking to quit, so the added effect does not
    // count as unsaved work.
    const auto quit = [&] {
      state.file().saved(state.doc().revision());
      state.dialogs().setQuitRequested(true);
      step = Done;
    };
    if (frame.index > 900) return quit(); // give up rather than hang
    // Looked up afresh in each iteration, since the dialog is there only while it is open; null
    // means it is not.
    OfxPluginsDialog* dialog = nullptr;
    for (const auto& overlay : frame.host.overlays())
      if (auto* d = dynamic_cast<OfxPluginsDialog*>(overlay.widget.get())) dialog = d;
    switch (step) {
    case Start:
      // Waits for a first picture, but goes on at frame 300 without one so that the colour check
      // reports the failure. A picture at frame 4 still waits until frame 10.
      if (!viewer->lastPicture() && frame.index < 300) return;
      if (frame.index < 10) return;
      before = compCentre(frame, *viewer);
      window.dock()->activate(effects);
      effects->search()->setText("identity");
      step = Apply;
      return;
    case Apply: {
      // The row may take some frames to appear after the search text is set, so this step repeats
      // until it does.
      const EffectsPanel::HitRow* row = rowOf(*effects, "ofx.com.tarn.std.identity");
      if (!row) return;
      // The layer is selected first because the double click adds the effect to the selection.
      state.selecting().selectLayer(solid, false, false);
      ui::MouseEvent e;
      e.x = (row->rect.left + row->rect.right) / 2;
      e.y = (row->rect.top + row->rect.bottom) / 2;
      e.clicks = 2;
      effects->onMouseDown(e);
      effects->onMouseUp(e);
      if (const core::Layer* l =
              state.doc().project.findLayer(state.navigation().activeComp(), solid);
          l && !l->effects.empty())
        effectMatch = l->effects.back().effect;
      since = frame.index;
      step = Applied;
      return;
    }
    case Applied:
      // The picture should stay the same, so there is no colour change to wait for. The 20 frames
      // give the viewer time to draw with the effect; reading at once could sample the picture
      // from before it.
      if (frame.index < since + 20) return;
      after = compCentre(frame, *viewer);
      appliedPicture =
          tarn::testing::savePicture(tarn::testing::grab(frame.window), "ofx-identity-applied.png");
      effects->search()->setText("byte");
      since = frame.index;
      step = SearchByte;
      return;
    case SearchByte:
      if (frame.index < since + 3) return;
      // This plug-in is the control: finding it shows that the search works, so the missing
      // byteOnly row means that plug-in was left out.
      floatAndByteListed = rowOf(*effects, "ofx.com.tarn.std.floatAndByte") != nullptr;
      byteOnlyListed = rowOf(*effects, "ofx.com.tarn.std.byteOnly") != nullptr;
      step = ByteListed;
      return;
    case ByteListed:
      frame.state.windowServices().showPanel("@ofxplugins"); // Developer > OFX Plug-ins…
      step = Open;
      return;
    case Open:
      // Waits for a painted frame with the dialog open, so that the saved picture can show it.
      if (!dialog || !frame.painted) return;
      // The dialog's rows carry the plug-in's bare id, without the "ofx." that starts an effect's
      // match name.
      for (const OfxPluginsDialog::Row& row : dialog->rows())
        if (row.id == "com.tarn.std.byteOnly") {
          byteRowFound = true;
          byteRowUsable = row.usable;
          byteDetail = row.detail;
        }
      dialogPicture =
          tarn::testing::savePicture(tarn::testing::grab(frame.window), "ofx-not-usable.png");
      step = Shown;
      return;
    case Shown:
      frame.window.pushEvent(tarn::testing::key(ui::kKeyEscape));
      quit();
      return;
    case Done:
      return;
    }
  };
  EXPECT_EQ(runProgram({"TarnOrreryLite", project}, options), 0);
  EXPECT_EQ(effectMatch, "ofx.com.tarn.std.identity");
  EXPECT_TRUE(isBlue(before)) << before[2] << "," << before[1] << "," << before[0];
  EXPECT_TRUE(isBlue(after)) << after[2] << "," << after[1] << "," << after[0];
  EXPECT_FALSE(appliedPicture.empty());
  // The plug-in was asked whether the frame is its source and never to render.
  void* module = ::dlopen(binary.c_str(), RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD gives a handle only if the binary is already loaded in this process, so null means
  // the run did not leave it loaded. It also makes the probe the one the run wrote to, not a fresh
  // copy.
  ASSERT_NE(module, nullptr) << "the identity plug-in was never loaded";
  auto probe =
      reinterpret_cast<ofx::testing::StandardProbe* (*)()>(::dlsym(module, "TestStandardProbe"))();
  // Without at least one identity call, zero renders would prove nothing, as the plug-in might not
  // have been used at all.
  EXPECT_GT(probe->identityCalls, 0);
  EXPECT_EQ(probe->renders, 0);
  ::dlclose(module);
  // The 8-bit-only plug-in: no effect row, and a reason in the dialog.
  EXPECT_TRUE(floatAndByteListed);
  EXPECT_FALSE(byteOnlyListed);
  EXPECT_TRUE(byteRowFound);
  EXPECT_FALSE(byteRowUsable);
  EXPECT_EQ(byteDetail, "Can't be used: needs 8-bit pictures");
  EXPECT_FALSE(dialogPicture.empty());
}

} // namespace
} // namespace tarn::app
