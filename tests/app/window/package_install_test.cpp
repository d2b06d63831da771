// Installing and uninstalling packages from the main window, with the
// extension and plug-in subsystems replaced by fakes: the prompts for each
// kind of package, what installing copies and starts, the same-developer
// rule for plug-in updates, uninstalling, and the refusals of the seam as it
// stands without those subsystems. Packages and folders lie in the test's
// own folder.
#include "app/hooked_extension.h"
#include "app/state/app_state.h"
#include "app/window/dialogs.h"
#include "app/window/main_window.h"
#include "core/base/clock.h"
#include "hostile_files.h"
#include "temp_folder.h"
#include "ui/host.h"
#include "window_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tarn::app {
namespace {

namespace fs = std::filesystem;

// Leaves packagePath and signerKey at their defaults: the path is set by the fake reader or by the
// test, the key by the tests of the same-key rule. An empty signer stands for an unsigned
// extension.
ExtensionManifest manifestOf(std::string id, std::string name, std::string version,
                             std::string signer, std::vector<std::string> permissions = {}) {
  ExtensionManifest m;
  m.id = std::move(id);
  m.name = std::move(name);
  m.version = std::move(version);
  m.signer = std::move(signer);
  m.permissions = std::move(permissions);
  return m;
}

// The id is fixed to "glow", the one inspectInstalled expects to be asked for. A non-empty error
// marks a package that can't be used; the prompt joins it to the name, so "Glow" and "isn't signed
// (...)" become one sentence.
PluginPackageInfo pluginOf(std::string name, std::string version, std::string signer,
                           std::string key, std::string error = {}) {
  PluginPackageInfo p;
  p.id = "glow";
  p.name = std::move(name);
  p.version = std::move(version);
  p.signer = std::move(signer);
  p.signerKey = std::move(key);
  p.error = std::move(error);
  return p;
}

// A missing file gives an empty string, just like an empty one; where that difference matters, the
// caller checks that the file exists first.
std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A test fills the tables, calls attached() for a window whose FakePackages reads them, and offers
// a path through installPackage(). That puts up a prompt, which question() finds and confirm()
// answers; the results show in the status line, logLines, the files under dir and pluginInstalls.
// The fakes look at the tables at the time of each call, so a test can change them while a window
// is up.
class Packages : public ::testing::Test {
protected:
  Packages() { state = testing::makeWindowState(clock, dir.str(), &logLines); }
  // Drops the window while the tables are still there: its FakePackages refers to this fixture,
  // and the members declared after host would otherwise be destroyed before it.
  ~Packages() override { host.setRoot(nullptr); }

  // Docks two extension panels: "Clock" from a package file and "Meter".
  void addClockAndMeter(MainWindow& window) {
    // Clock is added first, which fixes the order in which the tests expect the two panels to tick
    // and to hear file answers. Meter has neither a signer nor a package path.
    ExtensionManifest packaged = manifestOf("clock", "Clock", "1.2", "Tarn Works");
    packaged.packagePath = dir.file("clock.tarnx");
    // A real file, so that uninstalling Clock has something to remove.
    std::ofstream(packaged.packagePath) << "package";
    window.addExtensionPanel(packaged);
    window.addExtensionPanel(manifestOf("meter", "Meter", "0.9", ""));
  }

  // Packages read from the fixture's tables, with the calls they get recorded.
  class FakePackages final : public testing::HookedPackages {
  public:
    // Keeps a reference and no copy, so the fixture has to outlive the window that owns this
    // object.
    explicit FakePackages(Packages& fixture) : t(fixture) {}
    Packages& t;
    // Looks up the exact path string and never opens the file, so a package is readable when the
    // table has an entry for it, whatever the file holds. The error text starts with the file name
    // because the prompt shows it as a whole line.
    bool readExtensionPackage(const std::string& path, ExtensionManifest& manifest,
                              std::string& error) const override {
      const auto found = t.extensionPackages.find(path);
      if (found == t.extensionPackages.end()) {
        error = fs::path(path).filename().string() + " is not an extension package";
        return false;
      }
      manifest = found->second;
      // The manifest names the file just asked about, whatever path the table's entry carried, so
      // one manifest can be offered from several places.
      manifest.packagePath = path;
      return true;
    }
    // Notes the developer flag of each scan. The method is const, but t is a reference, so the
    // fixture behind it can still be written to.
    std::vector<ExtensionManifest>
    scanExtensions(bool developer, std::vector<std::string>& skipped) const override {
      t.scannedWith.push_back(developer);
      skipped = t.scanSkipped;
      return t.scanFound;
    }
    // An unknown path gives a package with an error and no name, which the prompt turns into "The
    // package is damaged." The developer flag is ignored: a row that needs a refusal puts the
    // error into its table entry.
    PluginPackageInfo inspectPackage(const std::string& path, bool) const override {
      const auto found = t.pluginPackages.find(path);
      return found == t.pluginPackages.end() ? pluginOf("", "", "", "", "is damaged")
                                             : found->second;
    }
    // Also checks what the window asks: the plug-ins folder as pluginsFolder() gives it, and the
    // id of the offered package. With no installedPlugin the answer carries an error, and the
    // prompt then offers an install and not an update.
    PluginPackageInfo inspectInstalled(const std::string& folder,
                                       const std::string& id) const override {
      EXPECT_EQ(folder, t.dir.str() + "/data/Plug-ins");
      EXPECT_EQ(id, "glow");
      return t.installedPlugin ? *t.installedPlugin : pluginOf("", "", "", "", "not installed");
    }
    // Installs nothing: it notes the call as "path -> folder", with " (developer)" added when the
    // flag is set, and returns the error the test chose. The call is noted even when it is made to
    // fail.
    std::string installPlugin(const std::string& path, const std::string& folder,
                              bool developer) const override {
      t.pluginInstalls.push_back(path + " -> " + folder + (developer ? " (developer)" : ""));
      return t.pluginInstallError;
    }
    // This folder ends in a slash and the plug-ins folder does not; the tests compare the latter
    // as plain text. The fixture creates neither, so a "data" folder in a test comes from an
    // install or from the test itself.
    std::string extensionsFolder() const override { return t.dir.str() + "/data/Extensions/"; }
    std::string pluginsFolder() const override { return t.dir.str() + "/data/Plug-ins"; }
  };
  // Tests that need hooks take the object from here, set them, and then hand it to attached().
  std::unique_ptr<FakePackages> fakes() { return std::make_unique<FakePackages>(*this); }

  // Replaces the window in the host, so a reference returned earlier is dead after the next call.
  // The new window reads layout.json and scans for extensions while it is made: a settings file,
  // scanFound and scanSkipped must be in place before this call.
  MainWindow& attached(std::unique_ptr<PackageServices> services) {
    // The window before goes first: its end clears the hooks it installed.
    host.setRoot(nullptr);
    auto owned =
        std::make_unique<MainWindow>(*state, dir.path() / "layout.json", std::move(services));
    // Taken before the pointer moves into the host; the move changes the owner, not the window's
    // address.
    MainWindow& window = *owned;
    window.setSettingsEnabled(false);
    host.setRoot(std::move(owned));
    host.resize(1440, 900);
    return window;
  }
  MainWindow& attached() { return attached(fakes()); }

  // A package file with this content, offered as an extension package.
  std::string extensionPackage(const std::string& file, const ExtensionManifest& manifest,
                               const std::string& content = "package") {
    // The content serves to tell copies apart later; what the package is comes from the table. The
    // file name may contain folders, but these must exist already, since the stream doesn't create
    // them and its failure isn't reported. A second call with the same name replaces both the file
    // and the entry.
    const std::string path = dir.file(file);
    std::ofstream(path) << content;
    extensionPackages[path] = manifest;
    return path;
  }

  // Looks at the topmost overlay alone and gives null when there is none or it is something other
  // than a ConfirmDialog, hence the check before each first use. The overlay owns the dialog, so
  // the pointer should not be kept beyond it.
  ConfirmDialog* question() {
    return host.overlays().empty()
               ? nullptr
               : dynamic_cast<ConfirmDialog*>(host.overlays().back().widget.get());
  }
  // Compares whole lines, so a longer line that contains the text doesn't count. The tests don't
  // empty logLines in between: a line from an earlier step still matches.
  bool logged(const std::string& line) const {
    return std::find(logLines.begin(), logLines.end(), line) != logLines.end();
  }

  // The order of the members matters: they are destroyed from the last to the first, so the
  // folder, the clock and the log lines handed to the state outlive it, and the state outlives the
  // host with its window.
  tarn::testing::TempDir dir;
  core::ManualClock clock{1000};
  std::vector<std::string> logLines;
  std::unique_ptr<AppState> state;
  ui::Host host{nullptr};

  // Keyed by the path exactly as it is given to installPackage(), as is pluginPackages.
  std::map<std::string, ExtensionManifest> extensionPackages;
  std::map<std::string, PluginPackageInfo> pluginPackages;
  // Empty means that no copy of the plug-in is installed. installPlugin() doesn't set it, so a
  // test that wants an update fills it in itself.
  std::optional<PluginPackageInfo> installedPlugin;
  std::vector<std::string> pluginInstalls;
  // Empty means that the install succeeds.
  std::string pluginInstallError;
  std::vector<ExtensionManifest> scanFound;
  std::vector<std::string> scanSkipped;
  // One entry for each scan, so the length also tells how often the window scanned.
  std::vector<bool> scannedWith;
};

// Each row gets a window of its own, offers one path and inspects the prompt without answering it.
// That leaves the folder untouched, which the last checks of the loop rely on.
TEST_F(Packages, EachPackageGetsItsPrompt) {
  struct Row {
    const char* name;
    std::string file; // in the test folder
    bool developer;
    std::optional<ExtensionManifest> extension; // readable as this
    std::optional<ExtensionManifest> running;   // started before
    std::optional<PluginPackageInfo> plugin;    // readable as this
    std::optional<PluginPackageInfo> installed; // the installed copy
    std::string title;
    std::vector<std::string> lines;
    // The button's label also tells the two kinds of prompt apart: "OK" belongs to a notice, any
    // other label to a question with an action.
    std::string ok;
  };
  // Hides the fixture's clock within this test. Its "files" permission is what brings up the line
  // about reading and writing files; the rows with "network" or no permission get "It works in
  // Tarn Orrery only" instead.
  const auto clock = manifestOf("clock", "Clock", "1.2", "Tarn Works", {"files"});
  // The plug-in rows with an installed copy walk through the same-developer rule: key-a over key-a
  // and key-b over an empty key are updates, while key-b or an empty key over key-a is refused,
  // the empty one even in Developer Mode. The first row has a readable plug-in at its path to show
  // that ".QLX" doesn't lead there: the error shown is that of the extension reader.
  const std::vector<Row> rows = {
      {"upper-case .QLX is read as an extension",
       "Glow.QLX",
       false,
       {},
       {},
       pluginOf("Glow", "2.0", "Ada", "key-a"),
       {},
       "Can't Install Extension",
       {"Glow.QLX is not an extension package", "Ask its publisher for a new copy."},
       "OK"},
      {"signed, asks for files",
       "clock.tarnx",
       false,
       clock,
       {},
       {},
       {},
       "Install Extension?",
       {"Clock 1.2", "Signed by Tarn Works", "It may read and write files on this computer."},
       "Install"},
      {"signed, no files",
       "clock.tarnx",
       false,
       manifestOf("clock", "Clock", "1.2", "Tarn Works", {"network"}),
       {},
       {},
       {},
       "Install Extension?",
       {"Clock 1.2", "Signed by Tarn Works",
        "It works in Tarn Orrery only (files: just those you pick)."},
       "Install"},
      {"unsigned without Developer Mode",
       "clock.tarnx",
       false,
       manifestOf("clock", "Clock", "1.2", ""),
       {},
       {},
       {},
       "Unsigned Extension",
       {"Clock isn't signed, so nobody vouches for it.",
        "Unsigned extensions only run in Developer Mode", "(Developer \u25b8 Developer Mode)."},
       "OK"},
      {"unsigned in Developer Mode",
       "clock.tarnx",
       true,
       manifestOf("clock", "Clock", "1.2", ""),
       {},
       {},
       {},
       "Install Extension?",
       {"Clock 1.2", "Unsigned (Developer Mode)",
        "It works in Tarn Orrery only (files: just those you pick)."},
       "Install"},
      {"the same extension runs already",
       "clock.tarnx",
       false,
       clock,
       manifestOf("clock", "Clock", "1.1", "Tarn Works"),
       {},
       {},
       "Install Extension?",
       {"Clock 1.2", "Signed by Tarn Works", "It may read and write files on this computer.",
        "It replaces the version installed now (after a restart)."},
       "Install"},
      {"a plug-in the reader refuses",
       "glow.qlx",
       false,
       {},
       {},
       pluginOf("Glow", "2.0", "", "", "isn't signed (unsigned plug-ins need Developer Mode)"),
       {},
       "Can't Install Plug-in",
       {"Glow isn't signed (unsigned plug-ins need Developer Mode)."},
       "OK"},
      {"a damaged plug-in without a name",
       "broken.qlx",
       false,
       {},
       {},
       {},
       {},
       "Can't Install Plug-in",
       {"The package is damaged."},
       "OK"},
      {"a new plug-in",
       "glow.qlx",
       false,
       {},
       {},
       pluginOf("Glow", "2.0", "Ada", "key-a"),
       {},
       "Install Plug-in?",
       {"Glow 2.0", "Signed by Ada", "A native plug-in: it runs inside Tarn Orrery.",
        "It's there after a restart of Tarn Orrery."},
       "Install"},
      {"the same version again",
       "glow.qlx",
       false,
       {},
       {},
       pluginOf("Glow", "2.0", "Ada", "key-a"),
       pluginOf("Glow", "2.0", "Ada", "key-a"),
       "Update Plug-in?",
       {"Glow 2.0", "Signed by Ada", "A native plug-in: it runs inside Tarn Orrery.",
        "It replaces the installed copy of 2.0 (after a restart)."},
       "Update"},
      {"an unsigned copy is replaced by anyone",
       "glow.qlx",
       false,
       {},
       {},
       pluginOf("Glow", "2.0", "Bob", "key-b"),
       pluginOf("Glow", "1.0", "", ""),
       "Update Plug-in?",
       {"Glow 2.0", "Signed by Bob", "A native plug-in: it runs inside Tarn Orrery.",
        "It replaces the installed version 1.0 (after a restart)."},
       "Update"},
      {"another developer's update",
       "glow.qlx",
       false,
       {},
       {},
       pluginOf("Glow", "2.0", "Bob", "key-b"),
       pluginOf("Glow", "1.0", "Ada", "key-a"),
       "Can't Install Plug-in",
       {"Glow is signed by Bob,", "the installed version by Ada.",
        "Updates must come from the same developer."},
       "OK"},
      {"an unsigned update of a signed copy",
       "glow.qlx",
       true,
       {},
       {},
       pluginOf("Glow", "2.0", "", ""),
       pluginOf("Glow", "1.0", "Ada", "key-a"),
       "Can't Install Plug-in",
       {"Glow is signed by nobody,", "the installed version by Ada.",
        "Updates must come from the same developer."},
       "OK"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The host is shared by all rows, and the prompt of the row before was left open; it would
    // break the check for exactly one overlay.
    while (!host.overlays().empty())
      host.closeOverlay();
    // Several rows use the same file name, so an entry left from an earlier row would be found
    // again under this row's path.
    extensionPackages.clear();
    pluginPackages.clear();
    // Assigning an empty optional also clears the copy of the row before.
    installedPlugin = r.installed;
    // A new window also gets rid of the panel that an earlier row had running.
    MainWindow& window = attached();
    window.setDeveloperMode(r.developer);
    if (r.running) window.addExtensionPanel(*r.running);
    // No file is written here: the fakes answer from the path alone, and the prompt is never
    // confirmed, so nothing tries to copy it.
    const std::string path = dir.file(r.file);
    if (r.extension) extensionPackages[path] = *r.extension;
    if (r.plugin) pluginPackages[path] = *r.plugin;

    state->windowServices().installPackage(path);
    ConfirmDialog* asked = question();
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(host.overlays().size(), 1u);
    EXPECT_TRUE(host.overlays().back().modal);
    EXPECT_EQ(asked->title, r.title);
    EXPECT_EQ(asked->lines(), r.lines);
    EXPECT_EQ(asked->okButton()->label, r.ok);
    // A notice offers OK alone; a question can be cancelled.
    EXPECT_EQ(asked->cancelButton() != nullptr, asked->hasAction());
    // Together with the check above: "Install" and "Update" need an action and a cancel button,
    // "OK" must have neither.
    EXPECT_EQ(asked->hasAction(), r.ok != "OK");
    // Nothing is copied or installed before OK.
    EXPECT_FALSE(fs::exists(dir.path() / "data"));
    EXPECT_TRUE(pluginInstalls.empty());
  }
}

// The installs share one window, because the second depends on the extension started by the first.
// Each file has its own content, so reading the installed copy shows which package it came from.
TEST_F(Packages, InstallingAnExtensionCopiesAndStartsIt) {
  MainWindow& window = attached();
  const std::string path =
      extensionPackage("clock.tarnx", manifestOf("clock", "Clock", "1.2", "Tarn Works"), "v1.2");
  state->windowServices().installPackage(path);
  ASSERT_NE(question(), nullptr);
  question()->confirm();
  const fs::path installed = dir.path() / "data" / "Extensions" / "clock.tarnx";
  EXPECT_EQ(readFile(installed), "v1.2");
  EXPECT_EQ(window.extensionPanelIds(), std::vector<std::string>{"ext:clock"});
  // The running extension points at the installed copy and not at the file offered, which is the
  // file that uninstalling has to remove.
  EXPECT_EQ(window.extensionManifests().at("ext:clock").packagePath, installed.generic_string());
  // Standard has no place for it: the panel waits outside the layout.
  ASSERT_NE(window.dock()->findPanel("ext:clock"), nullptr);
  EXPECT_FALSE(window.isPanelShown("ext:clock"));
  EXPECT_EQ(state->statusLine().text(),
            "Clock installed - switch to the Custom workspace and open it from "
            "Developer \u25b8 Extensions");
  EXPECT_TRUE(logged("extension installed: clock 1.2"));
  EXPECT_TRUE(logged("extension: clock 1.2 by Tarn Works"));

  // A new version of the running extension only replaces the file.
  const std::string newer = extensionPackage(
      "clock-1.3.tarnx", manifestOf("clock", "Clock", "1.3", "Tarn Works"), "v1.3");
  state->windowServices().installPackage(newer);
  ASSERT_NE(question(), nullptr);
  question()->confirm();
  // The offered file is called clock-1.3.tarnx, yet it lands on clock.tarnx: the target doesn't
  // take the name of the source, so a new version replaces the old one and doesn't lie beside it.
  EXPECT_EQ(readFile(installed), "v1.3");
  EXPECT_EQ(window.extensionPanelIds().size(), 1u);
  // The file is 1.3 by now but the manifest stays at 1.2, since it describes the panel that is
  // running.
  EXPECT_EQ(window.extensionManifests().at("ext:clock").version, "1.2");
  EXPECT_EQ(state->statusLine().text(),
            "Clock 1.3 installed - it starts with the next start of Tarn Orrery");

  // In the Custom workspace the next click places a new one; unsigned ones
  // install in Developer Mode and say so in the log.
  window.setWorkspace(Custom);
  window.setDeveloperMode(true);
  const std::string meter =
      extensionPackage("meter.tarnx", manifestOf("meter", "Meter", "0.9", ""));
  state->windowServices().installPackage(meter);
  ASSERT_NE(question(), nullptr);
  question()->confirm();
  EXPECT_EQ(state->statusLine().text(), "Meter installed - click where its panel goes");
  // The panel is in the dock already and hangs on the drag, waiting for the click that places it.
  EXPECT_EQ(window.dock()->drag().movingPanel, window.dock()->findPanel("ext:meter"));
  EXPECT_TRUE(logged("extension: meter 0.9 (unsigned)"));

  // A copy that fails says why and starts nothing.
  const std::string gone =
      extensionPackage("gone.tarnx", manifestOf("gone", "Gone", "1.0", "Tarn Works"));
  state->windowServices().installPackage(gone);
  ASSERT_NE(question(), nullptr);
  // Removed between the prompt and the answer: the table still describes the package, so the
  // prompt comes up as usual and the failure arises in the copying.
  fs::remove(gone);
  question()->confirm();
  // rfind with position 0 matches at the start only, so this tests for a prefix. What follows is
  // the reason for the failure; its wording isn't fixed here, and the next check just asks that
  // there is one.
  EXPECT_EQ(state->statusLine().text().rfind("Couldn't install Gone: ", 0), 0u)
      << state->statusLine().text();
  EXPECT_GT(state->statusLine().text().size(), std::string("Couldn't install Gone: ").size());
  EXPECT_EQ(window.dock()->findPanel("ext:gone"), nullptr);
}

// The installed package is the user's alone in a folder of the user's
// alone, whatever mode the file it came from had, also over an installed
// copy that others could read; a source that is no file (a pipe would hold
// the window) is refused and the installed copy stays as it was.
TEST_F(Packages, TheInstalledPackageIsItsOwnersAlone) {
  attached();
  const fs::path folder = dir.path() / "data" / "Extensions";
  const fs::path installed = folder / "clock.tarnx";
  // ASSERT_NE needs a function that returns void, and on failure it leaves this lambda, not the
  // whole test.
  const auto install = [&](const std::string& path) {
    state->windowServices().installPackage(path);
    ASSERT_NE(question(), nullptr);
    question()->confirm();
  };
  // The mask keeps the nine read, write and execute bits and drops set-id and sticky bits, which a
  // folder may take over from its parent on some systems.
  const auto modeOf = [](const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::all;
  };
  const std::string open =
      extensionPackage("clock.tarnx", manifestOf("clock", "Clock", "1.2", "Tarn Works"), "v1.2");
  // All bits without the three for execution: 0777 less 0111 is 0666, a file that everyone may
  // read and write, whatever the umask made of it before.
  fs::permissions(open, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                           fs::perms::others_exec));
  // The folder must be made by the install itself, or its mode below would say nothing about the
  // installer.
  ASSERT_FALSE(fs::exists(folder));
  install(open);
  EXPECT_EQ(readFile(installed), "v1.2");
  // 0600 for the file, and 0700 for the folder, where the owner needs the execute bit to enter it.
  EXPECT_EQ(modeOf(installed), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(modeOf(folder), fs::perms::owner_all);

  // Opens the installed copy to others, 0600 to 0644, so that the next install has a mode to
  // correct and can't pass by just keeping the old one.
  fs::permissions(installed, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  const std::string newer =
      extensionPackage("newer.tarnx", manifestOf("clock", "Clock", "1.3", "Tarn Works"), "v1.3");
  fs::permissions(newer, fs::perms::group_write | fs::perms::others_write, fs::perm_options::add);
  install(newer);
  EXPECT_EQ(readFile(installed), "v1.3");
  EXPECT_EQ(modeOf(installed), fs::perms::owner_read | fs::perms::owner_write);

  const std::string pipe = dir.file("pipe.tarnx");
  // Opening a pipe to read waits until somebody opens it to write, and nobody does here; that is
  // why the install below runs under a time limit.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The entry is set by hand because extensionPackage() would open the path for writing, and on a
  // pipe that waits for a reader.
  extensionPackages[pipe] = manifestOf("clock", "Clock", "1.4", "Tarn Works");
  EXPECT_TRUE(tarn::testing::endsWithin(std::chrono::seconds(60), {{"fifo", pipe}},
                                        [&] { install(pipe); }));
  EXPECT_EQ(state->statusLine().text(), "Couldn't install Clock: it is not a file");
  EXPECT_EQ(readFile(installed), "v1.3");
  // Nothing but the package is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// An extension's id belongs to the key that signed the copy installed (or
// running) now: a package signed by anyone else, or by nobody, is refused
// before anything is copied, so it can never run under that id.
TEST_F(Packages, AnExtensionUpdateMustComeFromTheSameKey) {
  // In both keys, no value and an empty value differ: no value means that there is no such copy,
  // an empty string that there is one and it is unsigned. Empty lines mean that the row checks the
  // title alone.
  struct Row {
    const char* name;
    std::optional<std::string> installedKey; // a copy in the extensions folder
    std::optional<std::string> runningKey;   // a panel started from elsewhere
    std::string newSigner, newKey;
    std::string title;
    std::vector<std::string> lines;
  };
  const std::vector<std::string> refusedByB = {"Clock is signed by Bob,",
                                               "the installed version by Ada.",
                                               "Updates must come from the same developer."};
  const std::vector<Row> rows = {
      {"the installed copy's key",
       std::string("key-a"),
       {},
       "Ada",
       "key-a",
       "Install Extension?",
       {}},
      {"another key than the installed copy's",
       std::string("key-a"),
       {},
       "Bob",
       "key-b",
       "Can't Install Extension",
       refusedByB},
      {"another key than the running copy's",
       {},
       std::string("key-a"),
       "Bob",
       "key-b",
       "Can't Install Extension",
       refusedByB},
      {"unsigned over a signed copy",
       std::string("key-a"),
       {},
       "",
       "",
       "Can't Install Extension",
       {"Clock is signed by nobody,", "the installed version by Ada.",
        "Updates must come from the same developer."}},
      {"any key over an unsigned copy",
       std::string(""),
       {},
       "Bob",
       "key-b",
       "Install Extension?",
       {}},
  };
  const fs::path installed = dir.path() / "data" / "Extensions" / "clock.tarnx";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    while (!host.overlays().empty())
      host.closeOverlay();
    extensionPackages.clear();
    // An accepted row leaves its package here, and it would count as the installed copy of the
    // next row.
    fs::remove_all(dir.path() / "data");
    MainWindow& window = attached();
    // On for all rows, so that the unsigned package is refused by the rule about keys; without it
    // the missing signature alone would stop it.
    window.setDeveloperMode(true);
    // This copy lies in the folder without running, so its key can be learnt only by reading the
    // package at that path. It therefore needs an entry in the table as well as a file, and the
    // folder must exist before extensionPackage() writes into it.
    if (r.installedKey) {
      fs::create_directories(installed.parent_path());
      ExtensionManifest copy =
          manifestOf("clock", "Clock", "1.0", r.installedKey->empty() ? "" : "Ada");
      copy.signerKey = *r.installedKey;
      extensionPackage("data/Extensions/clock.tarnx", copy, "genuine");
    }
    if (r.runningKey) {
      ExtensionManifest running = manifestOf("clock", "Clock", "1.0", "Ada");
      running.signerKey = *r.runningKey;
      // Outside the extensions folder, and no file is written there: the key has to come from the
      // manifest of the running panel.
      running.packagePath = dir.file("elsewhere.tarnx");
      window.addExtensionPanel(running);
    }
    ExtensionManifest offered = manifestOf("clock", "Clock", "2.0", r.newSigner);
    offered.signerKey = r.newKey;
    const std::string path = extensionPackage("offered.tarnx", offered, "offered");

    state->windowServices().installPackage(path);
    ASSERT_NE(question(), nullptr);
    EXPECT_EQ(question()->title, r.title);
    if (!r.lines.empty()) {
      EXPECT_EQ(question()->lines(), r.lines);
    }
    // Refused rows are confirmed as well: pressing OK on the notice must not copy anything either.
    question()->confirm();
    // Only an accepted package is copied over the installed one.
    const bool accepted = r.title == "Install Extension?";
    // Three outcomes: an accepted package leaves "offered", a refused one leaves the installed
    // "genuine" as it was, and a refused one with nothing but a running copy leaves no file at
    // all, read here as an empty string.
    EXPECT_EQ(fs::exists(installed) ? readFile(installed) : std::string(), accepted ? "offered"
                                                                           : r.installedKey
                                                                               ? "genuine"
                                                                               : "");
  }
}

// The prompt's answer is checked again when it comes: a copy signed by
// another key that was installed meanwhile still refuses the package.
TEST_F(Packages, TheSameDeveloperRuleHoldsWhenTheAnswerComes) {
  attached();
  ExtensionManifest offered = manifestOf("clock", "Clock", "2.0", "Bob");
  offered.signerKey = "key-b";
  const std::string path = extensionPackage("offered.tarnx", offered, "offered");
  state->windowServices().installPackage(path);
  ASSERT_NE(question(), nullptr);
  // Nothing is installed yet at this point, so the package passes the first check and a real
  // question is open.
  ASSERT_EQ(question()->title, "Install Extension?");

  const fs::path installed = dir.path() / "data" / "Extensions" / "clock.tarnx";
  fs::create_directories(installed.parent_path());
  ExtensionManifest genuine = manifestOf("clock", "Clock", "1.0", "Ada");
  genuine.signerKey = "key-a";
  // Puts the copy of the other key in place behind the open prompt, both as a file and as an entry
  // for the reader. Confirming must look at the folder again to notice it.
  extensionPackage("data/Extensions/clock.tarnx", genuine, "genuine");
  question()->confirm();
  EXPECT_EQ(readFile(installed), "genuine");
  EXPECT_EQ(state->statusLine().text(),
            "Couldn't install Clock: Updates must come from the same developer.");
}

TEST_F(Packages, InstallingAPluginHandsItOnAndWaitsForARestart) {
  attached();
  const std::string path = dir.file("glow.qlx");
  pluginPackages[path] = pluginOf("Glow", "2.0", "Ada", "key-a");

  state->windowServices().installPackage(path);
  ASSERT_NE(question(), nullptr);
  question()->confirm();
  // The text has no " (developer)" at its end, so this also checks that the flag was passed on as
  // off.
  EXPECT_EQ(pluginInstalls, std::vector<std::string>{path + " -> " + dir.str() + "/data/Plug-ins"});
  EXPECT_EQ(state->statusLine().text(), "Glow 2.0 installed - restart Tarn Orrery to use it");
  EXPECT_TRUE(logged("plug-in installed: glow 2.0"));

  // The fake installer leaves no copy behind, so the test states what is installed now. The key is
  // the same as the offered one, otherwise the prompt would be a refusal.
  installedPlugin = pluginOf("Glow", "1.0", "Ada", "key-a");
  state->windowServices().installPackage(path);
  ASSERT_NE(question(), nullptr);
  question()->confirm();
  EXPECT_EQ(state->statusLine().text(),
            "Glow 2.0 installed over 1.0 - restart Tarn Orrery to use it");
  EXPECT_TRUE(logged("plug-in installed: glow 2.0 (was 1.0)"));

  // The installer's own refusal is the status.
  pluginInstallError = "The plug-in folder can't be written";
  state->windowServices().installPackage(path);
  ASSERT_NE(question(), nullptr);
  question()->confirm();
  EXPECT_EQ(state->statusLine().text(), "The plug-in folder can't be written");
}

TEST_F(Packages, UninstallingRemovesThePanelTheFileAndTheCommands) {
  MainWindow& window = attached();
  window.setWorkspace(Custom);
  const std::string path =
      extensionPackage("clock.tarnx", manifestOf("clock", "Clock", "1.2", "Tarn Works"));
  state->windowServices().installPackage(path);
  question()->confirm();
  // Placed by the next click, like the user would.
  ui::Panel* panel = window.dock()->findPanel("ext:clock");
  ASSERT_NE(panel, nullptr);
  window.openDialog("ext:clock");
  const fs::path installed = dir.path() / "data" / "Extensions" / "clock.tarnx";
  ASSERT_TRUE(fs::exists(installed));
  // Stands for what the extension has stored. It lies beside the Extensions folder, and
  // uninstalling has to leave it there, as the prompt promises.
  const fs::path storage = dir.path() / "data" / "clock settings.json";
  std::ofstream(storage) << "{}";

  window.uninstallExtension("ext:clock");
  ConfirmDialog* asked = question();
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(asked->title, "Uninstall Clock?");
  EXPECT_EQ(asked->lines(),
            (std::vector<std::string>{"Its panel goes now, its file at once.",
                                      "Its settings stay, in case you install it again."}));
  EXPECT_EQ(asked->okButton()->label, "Uninstall");
  // Asking alone removes nothing; the file goes with the confirmation.
  EXPECT_TRUE(fs::exists(installed));
  asked->confirm();
  EXPECT_FALSE(fs::exists(installed));
  EXPECT_TRUE(fs::exists(storage));
  EXPECT_TRUE(window.extensionPanelIds().empty());
  EXPECT_FALSE(window.isPanelShown("ext:clock"));
  EXPECT_EQ(state->statusLine().text(), "Clock uninstalled");
  EXPECT_TRUE(logged("extension uninstalled: clock"));
}

TEST_F(Packages, EveryRunningExtensionHearsItsWindowsDeveloperMode) {
  // Made at the start with the flag of the settings file, added later with
  // the flag as it stands, and told of each change after.
  std::map<std::string, std::vector<bool>> heard;
  std::unique_ptr<FakePackages> services = fakes();
  // Has to be set before the services move into the window: the panels found by the scan are made
  // while the window is, and their first call comes then.
  services->hooks.developerMode = [&heard](ui::Panel& panel, bool on) {
    heard[panel.id].push_back(on);
  };
  scanFound = {manifestOf("sketch", "Sketch", "0.1", "")};
  std::ofstream(dir.path() / "layout.json") << R"({"workspace":0,"extensionDeveloperMode":true})";
  MainWindow& window = attached(std::move(services));
  window.setDeveloperMode(false);
  window.addExtensionPanel(manifestOf("meter", "Meter", "0.9", ""));
  window.setDeveloperMode(true);
  // Sketch hears true when it is made, from the settings file, then false and true from the two
  // changes. Meter is added while the mode is off, so it starts with false and hears just the
  // change to true.
  EXPECT_EQ(heard["ext:sketch"], (std::vector<bool>{true, false, true}));
  EXPECT_EQ(heard["ext:meter"], (std::vector<bool>{false, true}));
}

TEST_F(Packages, AnExtensionInstalledAgainInOneRunDocksOnlyItsNewPanel) {
  std::unique_ptr<FakePackages> services = fakes();
  std::vector<const ui::Panel*> ticked;
  testing::ExtensionHooks hooks;
  // Notes the panel itself and not its id: the old and the new panel share "ext:clock", and only
  // the address tells them apart.
  hooks.tick = [&](ui::Panel& panel) { ticked.push_back(&panel); };
  services->hooks = hooks;
  MainWindow& window = attached(std::move(services));
  window.setWorkspace(Custom);
  const auto install = [&](const std::string& version) {
    const std::string path = extensionPackage("clock-" + version + ".tarnx",
                                              manifestOf("clock", "Clock", version, "Tarn Works"));
    state->windowServices().installPackage(path);
    ASSERT_NE(question(), nullptr);
    question()->confirm();
    // Placed by the next click: the dock's centre.
    window.dock()->cancelMove();
    window.dock()->dock({"ext:clock"}, 0, window.dock()->findPanel("viewer"), ui::DockArea::Right);
  };
  // Counts in the dock's own list of panels, because findPanel() returns a single panel and would
  // not show a second one with the same id.
  const auto clocks = [&] {
    return std::count_if(window.dock()->panels.begin(), window.dock()->panels.end(),
                         [](const ui::Panel* p) { return p->id == "ext:clock"; });
  };

  install("1.0");
  ui::Panel* first = window.extensionPanel("ext:clock");
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(window.isPanelShown("ext:clock"));
  window.uninstallExtension("ext:clock");
  ASSERT_NE(question(), nullptr);
  question()->confirm();
  // The stopped panel is gone from the dock, not only from the layout.
  EXPECT_EQ(clocks(), 0);
  EXPECT_EQ(window.dock()->findPanel("ext:clock"), nullptr);
  EXPECT_EQ(window.extensionPanel("ext:clock"), nullptr);

  install("1.1");
  ui::Panel* second = window.extensionPanel("ext:clock");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(clocks(), 1);
  // Every look-up by the id finds the running panel, and placing it shows it.
  EXPECT_EQ(window.dock()->findPanel("ext:clock"), second);
  EXPECT_EQ(window.extensionManifests().at("ext:clock").version, "1.1");
  EXPECT_TRUE(window.isPanelShown("ext:clock"));
  EXPECT_TRUE(second->visible);
  state->windowServices().tickExtensionPanels();
  // The whole list is compared, so a tick that still reached the first panel would show up as an
  // extra entry.
  EXPECT_EQ(ticked, std::vector<const ui::Panel*>{second});
}

TEST_F(Packages, AFileThatCannotBeRemovedIsReportedNotCalledUninstalled) {
  MainWindow& window = attached();
  // The package path names a folder that is not empty: removing it fails.
  const fs::path stuck = dir.path() / "data" / "Extensions" / "clock.tarnx";
  // The entry inside matters: an empty folder could be removed like a file, and the uninstall
  // would succeed.
  fs::create_directories(stuck / "inside");
  ExtensionManifest manifest = manifestOf("clock", "Clock", "1.2", "Tarn Works");
  // Set by hand, as if the extension had been installed there; uninstalling removes what this path
  // names.
  manifest.packagePath = stuck.generic_string();
  window.addExtensionPanel(manifest);
  ASSERT_EQ(window.extensionPanelIds().size(), 1u);

  window.uninstallExtension("ext:clock");
  ASSERT_NE(question(), nullptr);
  question()->confirm();
  EXPECT_TRUE(fs::exists(stuck));
  EXPECT_EQ(state->statusLine().text().rfind("Couldn't remove clock.tarnx: ", 0), 0u)
      << state->statusLine().text();
  EXPECT_GT(state->statusLine().text().size(), std::string("Couldn't remove clock.tarnx: ").size());
  // Searches the whole text, so the status can't report the failure and claim success as well.
  EXPECT_EQ(state->statusLine().text().find("uninstalled"), std::string::npos);
  // The panel and its commands go all the same.
  EXPECT_TRUE(window.extensionPanelIds().empty());
}

TEST_F(Packages, RunningExtensionsTickAndRunTheirCommandsUntilUninstalled) {
  std::unique_ptr<FakePackages> services = fakes();
  std::vector<std::string> calls;
  testing::ExtensionHooks hooks;
  hooks.tick = [&](ui::Panel& panel) { calls.push_back("tick " + panel.id); };
  // Each pair is a command's id and its title. Both panels offer the same two ids, so a command
  // has to be led to its panel by the extension's name.
  hooks.commands = [](const ui::Panel& panel) {
    return std::vector<std::pair<std::string, std::string>>{{"reset", "Reset " + panel.title},
                                                            {"lap", "Lap"}};
  };
  hooks.run = [&](ui::Panel& panel, const std::string& id) {
    calls.push_back(panel.id + " runs " + id);
  };
  services->hooks = hooks;
  MainWindow& window = attached(std::move(services));
  addClockAndMeter(window);

  state->windowServices().tickExtensionPanels();
  // The name is "ext.", the extension's id, a dot and the command's id: "ext.meter.lap" runs "lap"
  // on the panel "ext:meter" and leaves Clock alone.
  state->windowServices().runExtensionCommand("ext.meter.lap");
  state->windowServices().runExtensionCommand("ext.clock.reset");
  state->windowServices().runExtensionCommand("ext.clock.stop"); // no such command
  // Without a command's id there is nothing to run. This call and the one before must leave no
  // trace in the list compared next.
  state->windowServices().runExtensionCommand("ext.clock");
  EXPECT_EQ(calls, (std::vector<std::string>{"tick ext:clock", "tick ext:meter",
                                             "ext:meter runs lap", "ext:clock runs reset"}));

  calls.clear();
  window.uninstallExtension("ext:clock");
  ASSERT_NE(question(), nullptr);
  question()->confirm();
  // The stopped extension must neither tick nor take its command, though the command's name is
  // still well formed; Meter goes on as before.
  state->windowServices().tickExtensionPanels();
  state->windowServices().runExtensionCommand("ext.clock.reset");
  EXPECT_EQ(calls, std::vector<std::string>{"tick ext:meter"});
}

TEST_F(Packages, FileAnswersAreOfferedToEachRunningExtensionUntilUninstalled) {
  std::unique_ptr<FakePackages> services = fakes();
  std::vector<std::string> offered;
  testing::ExtensionHooks hooks;
  hooks.fileChosen = [&](ui::Panel& panel, int request, const std::string& path) {
    offered.push_back(panel.id + " #" + std::to_string(request) + " " + path);
  };
  services->hooks = hooks;
  MainWindow& window = attached(std::move(services));
  addClockAndMeter(window);

  // The extensions' dialog kind, as the platform answers it.
  state->onDialogResult(13, "/x/a.txt", 4);
  EXPECT_EQ(offered, (std::vector<std::string>{"ext:clock #4 /x/a.txt", "ext:meter #4 /x/a.txt"}));

  offered.clear();
  window.uninstallExtension("ext:clock");
  ASSERT_NE(question(), nullptr);
  question()->confirm();
  state->onDialogResult(13, "/x/b.txt", 5);
  EXPECT_EQ(offered, std::vector<std::string>{"ext:meter #5 /x/b.txt"});
}

TEST_F(Packages, TheStartUpScanStartsWhatItFindsAndLogsWhatItSkips) {
  // Written before the window is made: the flag in it has to reach the scan, which is what
  // scannedWith shows below.
  std::ofstream(dir.path() / "layout.json") << R"({"workspace":0,"extensionDeveloperMode":true})";
  // Has no package path, and that is why the log calls it "(folder)"; an unsigned extension
  // installed from a package is logged as "(unsigned)".
  ExtensionManifest folder = manifestOf("sketch", "Sketch", "0.1", "");
  ExtensionManifest signedOne = manifestOf("clock", "Clock", "1.2", "Tarn Works");
  signedOne.packagePath = dir.str() + "/data/Extensions/clock.tarnx";
  scanFound = {folder, signedOne};
  scanSkipped = {"broken.tarnx: the signature does not match"};
  MainWindow& window = attached();
  // Compares the whole list: exactly one scan, and that one with Developer Mode on.
  EXPECT_EQ(scannedWith, std::vector<bool>{true});
  EXPECT_EQ(window.extensionPanelIds(), (std::vector<std::string>{"ext:sketch", "ext:clock"}));
  EXPECT_TRUE(logged("extension: sketch 0.1 (folder)"));
  EXPECT_TRUE(logged("extension: clock 1.2 by Tarn Works"));
  EXPECT_TRUE(logged("extension skipped: broken.tarnx: the signature does not match"));
}

TEST_F(Packages, WithoutTheSubsystemsEveryPackageIsRefusedWithItsReason) {
  // Without a host nothing is asked at all.
  MainWindow loose(*state, dir.path() / "loose.json");
  loose.setSettingsEnabled(false);
  loose.askInstallExtension(dir.file("clock.tarnx"));
  loose.askInstallExtension(dir.file("glow.qlx"));
  EXPECT_TRUE(host.overlays().empty());

  MainWindow& window = attached(std::make_unique<AbsentPackageServices>());
  EXPECT_TRUE(window.extensionPanelIds().empty());
  state->windowServices().installPackage(dir.file("clock.tarnx"));
  ASSERT_NE(question(), nullptr);
  EXPECT_EQ(question()->title, "Can't Install Extension");
  // The middle of the line is the reason given by the services, so the user learns that the reader
  // is missing and not that the file is bad.
  EXPECT_EQ(question()->lines(),
            (std::vector<std::string>{
                "clock.tarnx can't be read: extensions are not available in this version",
                "Ask its publisher for a new copy."}));
  question()->confirm();
  state->windowServices().installPackage(dir.file("glow.qlx"));
  ASSERT_NE(question(), nullptr);
  EXPECT_EQ(question()->title, "Can't Install Plug-in");
  EXPECT_EQ(question()->lines(),
            std::vector<std::string>{
                "The package can't be read: native plug-ins are not available in this version."});
}

} // namespace
} // namespace tarn::app
