// The native Plug-ins dialog painted offscreen and driven by synthetic
// events, over loose parts and the plug-in host's own registry, settings
// file and a package folder inside the test's data folder.
#include "app/loose_parts.h"
#include "app/plugins/plugins_dialog.h"
#include "app/recorded_dialogs.h"
#include "app/recording_window.h"
#include "dialog_driver.h"
#include "platform/folders.h"
#include "plugins/qlx/bundle.h"
#include "plugins/qlx/registry.h"
#include "plugins/qlx/settings.h"
#include "scoped_env.h"
#include "ui/control_fixture.h"
#include "ui/save_picture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarn::app {
namespace {

namespace fs = std::filesystem;

qlx::BundleInfo bundle(const std::string& key, const std::string& name) {
  qlx::BundleInfo b;
  b.key = key;
  b.id = key;
  b.name = name;
  b.loaded = true;
  return b;
}

TEST(PluginRows, SayWhatABundleBringsOrWhyItCannotBeUsed) {
  qlx::BundleInfo acme = bundle("com.acme.fx", "Acme FX");
  acme.vendor = "Acme";
  acme.version = "1.2";
  acme.signer = "Acme Ltd";
  acme.removable = true;
  acme.effects = {"Glow"};
  qlx::BundleInfo both = acme;
  both.modifiers = {"Wiggle", "Offset"};
  qlx::BundleInfo modifiersOnly = both;
  modifiersOnly.effects.clear();
  qlx::BundleInfo waiting = acme;
  waiting.loaded = false;
  qlx::BundleInfo developed = bundle("tools", "");
  developed.inDevelopment = true;
  developed.signer = "Nobody";
  developed.effects = {"A", "B"};
  qlx::BundleInfo broken = bundle("com.acme.broken", "Broken");
  broken.error = "has no library for Linux";
  broken.removable = true;
  const char* dot = "  \xC2\xB7  ";
  const std::string head = std::string("Acme") + dot + "v1.2" + dot;
  const struct {
    qlx::BundleInfo info;
    std::string name, detail;
    bool usable, removable;
  } cases[] = {
      {acme, "Acme FX", head + "1 effect" + dot + "signed by Acme Ltd", true, true},
      {both, "Acme FX", head + "1 effect, 2 modifiers" + dot + "signed by Acme Ltd", true, true},
      {modifiersOnly, "Acme FX", head + "0 effects, 2 modifiers" + dot + "signed by Acme Ltd", true,
       true},
      {waiting, "Acme FX", head + "loads when turned on" + dot + "signed by Acme Ltd", true, true},
      {developed, "tools", std::string("2 effects") + dot + "in development", true, false},
      {broken, "Broken", "Can't be used: has no library for Linux", false, true},
  };
  for (const auto& c : cases) {
    const PluginsDialog::Row row = pluginRow(c.info);
    EXPECT_EQ(row.name, c.name);
    EXPECT_EQ(row.detail, c.detail);
    EXPECT_EQ(row.usable, c.usable) << c.detail;
    EXPECT_EQ(row.removable, c.removable) << c.detail;
    EXPECT_EQ(row.id, c.info.key);
  }
}

TEST(PluginRows, LeaveOutBundlesWithoutAKeyAndSortByBytes) {
  const std::vector<PluginsDialog::Row> rows = pluginRows(
      {bundle("b", "beta"), bundle("", "Keyless"), bundle("z", "Zeta"), bundle("a", "alpha")});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "Zeta"); // a capital comes before every small letter
  EXPECT_EQ(rows[1].name, "alpha");
  EXPECT_EQ(rows[2].name, "beta");
}

// The quiet commands, with each open-file dialog asked for recorded.
class DialogCommands final : public testing::QuietCommands {
public:
  using QuietCommands::QuietCommands;
  void showOpenFileDialog(int kind, bool allowMany,
                          const std::vector<platform::FileFilter>& filters) override {
    files.push_back({kind, allowMany, filters});
  }
  std::vector<testing::RecordedFileDialogs::Opened> files;
};

// The tests' alpha library as a signed package installed in the data folder,
// beta as a library in development: one process-wide registry, loaded once.
class PluginsDialogTest : public ::testing::Test {
protected:
  PluginsDialogTest() {
    effects::installCatalogue();
    qlx::loadSettings((dir.path() / "qlx_settings.json").string());
    window.showsDialogs = true;
    static const bool loaded = [] {
      const qlx::Candidate alpha{
          TARN_QLX_ALPHA_PLUGIN, "com.tarn.alpha", "Alpha Effects", "1.2", "Acme Ltd", false};
      const qlx::Candidate beta{TARN_QLX_BETA_PLUGIN, "beta", "beta", "", "", true};
      return qlx::loadCandidates({alpha, beta}).size() == 2;
    }();
    EXPECT_TRUE(loaded);
  }
  ~PluginsDialogTest() override { qlx::loadSettings(""); }

  PluginsDialog* show() { return testing::showDialog<PluginsDialog>(ui, context); }
  void click(gfx::Point p) { testing::click(ui, p); }
  static gfx::Point middle(const gfx::Rect& r) { return testing::middle(r); }
  fs::path installedPackage() const {
    return fs::path(platform::appDataDir()) / "Plug-ins" / "com.tarn.alpha" / "com.tarn.alpha.qlx";
  }

  tarn::testing::TempDir dir;
  tarn::testing::ScopedEnv dataHome{"LOCALAPPDATA", dir.str() + "/data"};
  ui::testing::ControlFixture ui{1000, 700};
  testing::LooseParts parts;
  DialogCommands commands{parts};
  PanelContext context{parts.parts(), commands.commands()};
  tarn::app::testing::RecordingWindow window{commands.windowSlot()};
  const std::vector<testing::RecordedFileDialogs::Opened>& fileDialogs = commands.files;
};

TEST_F(PluginsDialogTest, SwitchesUninstallsAndStartsAnInstall) {
  fs::create_directories(installedPackage().parent_path());
  std::ofstream(installedPackage()) << "package";
  PluginsDialog* dialog = show();
  ASSERT_EQ(dialog->rows().size(), 2u);
  // Both libraries call themselves "Test Bundle": equal names in either order.
  const std::size_t alpha = dialog->rows()[0].id == "com.tarn.alpha" ? 0 : 1;
  const std::size_t beta = 1 - alpha;
  EXPECT_EQ(dialog->rows()[alpha].name, "Test Bundle");
  EXPECT_EQ(dialog->rows()[beta].id, "beta");
  gfx::SurfaceRef picture = ui.paint();
  std::string error;
  EXPECT_FALSE(ui::testing::savePicture(*picture, "plugins-dialog.png", &error).empty()) << error;
  ASSERT_EQ(dialog->hits().size(), 2u);
  ASSERT_EQ(dialog->uninstallHits().size(), 1u); // a bundle in development has none
  EXPECT_EQ(dialog->uninstallHits()[0].row, alpha);
  const gfx::Rect list = dialog->listRect();
  const gfx::Rect betaRow = dialog->hits()[beta].rect;
  EXPECT_EQ(betaRow.right, list.right - 90);

  // The right 90 px of the development row are no switch; the rest is.
  const float betaY = middle(betaRow).y;
  click({list.right - 45, betaY});
  click({list.right - 89, betaY});
  EXPECT_TRUE(qlx::isEnabled("beta"));
  click({list.right - 91, betaY});
  EXPECT_FALSE(qlx::isEnabled("beta"));
  click(middle(betaRow));
  EXPECT_TRUE(qlx::isEnabled("beta"));

  // Uninstall asks first and changes nothing until confirmed.
  click(middle(dialog->uninstallHits()[0].rect));
  ASSERT_EQ(window.questions.size(), 1u);
  const testing::RecordingWindow::Question asked = window.questions[0];
  EXPECT_EQ(asked.title, "Uninstall Test Bundle?");
  EXPECT_EQ(asked.okLabel, "Uninstall");
  EXPECT_EQ(asked.lines,
            (std::vector<std::string>{
                "Its effects and modifiers leave the lists now; it's gone after a restart.",
                "Projects using it keep its effects with their settings, in case you install it "
                "again."}));
  ASSERT_TRUE(asked.action);
  EXPECT_TRUE(fs::exists(installedPackage()));
  EXPECT_TRUE(qlx::isEnabled("com.tarn.alpha"));
  EXPECT_EQ(ui.host.overlays().size(), 1u); // the dialog stays open below the question
  asked.action();
  EXPECT_FALSE(fs::exists(installedPackage()));
  EXPECT_TRUE(qlx::isUninstalled("com.tarn.alpha"));
  EXPECT_TRUE(qlx::isEffectDisabled("qlx.com.tarn.alpha.invert"));
  EXPECT_EQ(parts.statusLine.text(), "Test Bundle uninstalled - gone after a restart");
  picture = ui.paint();
  EXPECT_FALSE(ui::testing::savePicture(*picture, "plugins-dialog-uninstalled.png", &error).empty())
      << error;
  EXPECT_TRUE(dialog->uninstallHits().empty());
  ASSERT_EQ(dialog->hits().size(), 1u);
  EXPECT_EQ(dialog->hits()[0].row, beta);

  // Turn All Off still writes the setting of the row uninstalled, which was on.
  click(middle(dialog->turnAllOffButton()->bounds));
  EXPECT_FALSE(qlx::isEnabled("com.tarn.alpha"));
  EXPECT_FALSE(qlx::isEnabled("beta"));
  EXPECT_EQ(qlx::fileBytes((dir.path() / "qlx_settings.json").string()),
            qlx::settingsText({"beta", "com.tarn.alpha"}));
  click(middle(dialog->turnAllOnButton()->bounds));
  EXPECT_TRUE(qlx::isEnabled("beta"));

  // A second uninstall of the same package fails and says why.
  uninstallPlugin(context, dialog->rows()[alpha]);
  EXPECT_EQ(parts.statusLine.text(), "com.tarn.alpha isn't installed");

  // Install… closes the dialog and asks for a package file.
  click(middle(dialog->installButton()->bounds));
  ui.paint();
  EXPECT_TRUE(ui.host.overlays().empty());
  ASSERT_EQ(fileDialogs.size(), 1u);
  EXPECT_EQ(fileDialogs[0].kind, 14);
  EXPECT_FALSE(fileDialogs[0].allowMany);
  ASSERT_EQ(fileDialogs[0].filters.size(), 1u);
  EXPECT_EQ(fileDialogs[0].filters[0].name, "Tarn Orrery plug-ins");
  EXPECT_EQ(fileDialogs[0].filters[0].pattern, "qlx");

  // The mark outlives the dialog: a new one shows the row gone at once.
  dialog = show();
  ui.paint();
  EXPECT_TRUE(dialog->uninstallHits().empty());
  EXPECT_TRUE(ui.key(ui::kKeyEscape));
  ui.paint();
  EXPECT_TRUE(ui.host.overlays().empty());
}

} // namespace
} // namespace tarn::app
