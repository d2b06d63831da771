// The settings file: its one written line, every key through a write and a
// read, the reader's rules for missing, damaged and out-of-range values, the
// file on disk, and the settings handed to and taken from their owners.
#include "app/window/settings_file.h"

#include "app/state/app_state.h"
#include "log_capture.h"
#include "temp_folder.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace tarn::app {
namespace {

// Every key away from its default, texts and numbers the file form keeps.
SettingsValues everythingChanged() {
  SettingsValues v;
  v.workspace = 2;
  v.appearance = "Light";
  v.panelOutlines = true;
  v.accent = "Green";
  v.snapping = v.scrubAudio = v.linked = v.graphs = v.cacheIdle = false;
  v.cacheBeforePlayback = true;
  v.ramReserved = 12;
  v.cache = v.compactTimeline = v.tallTimeline = true;
  v.resolutionAuto = false;
  v.resolution = 2;
  v.adaptiveResolution = true;
  v.showFrameRate = v.compPixels = v.showJoints = v.autosave = false;
  v.autosaveMinutes = 17;
  v.extensionDeveloperMode = true;
  v.useProxies = false;
  v.autoProxies = true;
  v.proxyLimitGB = 300;
  v.diskCache = false;
  v.diskCacheGB = 4000;
  v.volume = 0.25f;
  v.muted = true;
  v.claudeMediaFolder = "/media/assistant picks";
  v.renderFolder = "/renders/final cut";
  v.markerColor = {0.5, 0.25, 0.125};
  v.newComp.width = 1280;
  v.newComp.height = 720;
  v.newComp.frameRate = {24000, 1001};
  v.newComp.duration = 12 * core::kTicksPerSecond;
  v.newComp.background = {0.25, 0.5, 0.75, 1};
  v.customDock = R"({"root":{"active":0,"tabs":["viewer"]},"version":1})";
  return v;
}

TEST(SettingsFile, WritesOneLineInItsFixedForm) {
  const std::string line = settingsText(SettingsValues{});
  EXPECT_EQ(
      line.rfind(
          R"({"workspace":0,"appearance":"Dark","panelOutlines":false,"accent":"Blue","accents":4,"snapping":true,)",
          0),
      0u)
      << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_NE(line.find(R"("volume":1,"muted":false,)"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("markerColor":[1,1,1],)"), std::string::npos) << line;
  const std::string tail = R"(,"customDock":{}})";
  ASSERT_GE(line.size(), tail.size());
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail);

  // Six significant digits; folders with forward slashes and no quotes.
  SettingsValues v;
  v.volume = 1.0f / 3.0f;
  v.markerColor = {0.5, 1.0 / 3.0, 0};
  v.renderFolder = R"(C:\Users\x\Videos)";
  v.claudeMediaFolder = R"(/media/"quoted"/picks)";
  v.resolutionAuto = false;
  v.resolution = 7; // outside the levels: the nearest end
  const std::string written = settingsText(v);
  for (const char* part :
       {R"("volume":0.333333,)", R"("markerColor":[0.5,0.333333,0],)",
        R"("renderFolder":"C:/Users/x/Videos",)", R"("claudeMediaFolder":"/media/quoted/picks",)",
        R"("resolution":"Quarter",)"})
    EXPECT_NE(written.find(part), std::string::npos) << part << " in " << written;
}

TEST(SettingsFile, EveryKeySurvivesAWriteAndARead) {
  for (const SettingsValues& original : {SettingsValues{}, everythingChanged()}) {
    SettingsValues read;
    read.accent = "Amber";
    read.renderFolder = "/elsewhere";
    readSettingsText(settingsText(original), read,
                     [&](const std::string& folder) { return folder == original.renderFolder; });
    if (original.renderFolder.empty()) read.renderFolder.clear(); // an empty folder is not taken
    EXPECT_EQ(read, original) << settingsText(original) << "\nread back as\n" << settingsText(read);
  }
}

TEST(SettingsFile, ReaderRulesForMissingDamagedAndOutOfRangeValues) {
  // Values a file that does not set them leaves as they were.
  SettingsValues start;
  start.accent = "Amber";
  start.appearance = "Light";
  start.volume = 0.5f;
  start.renderFolder = "/renders/old";
  start.markerColor = {0.2, 0.3, 0.4};
  start.customDock = R"({"root":{"active":0,"tabs":["viewer"]},"version":1})";
  start.autosaveMinutes = 7;
  start.diskCacheGB = 20;
  start.proxyLimitGB = 30;
  start.ramReserved = 4;
  start.resolution = 2;
  // Values every read sets: a file without them gives their defaults.
  start.claudeMediaFolder = "/old picks";
  start.newComp.width = 640;
  start.workspace = 2;

  struct Row {
    std::string text;
    std::function<void(SettingsValues&)> expect;
  };
  const std::vector<Row> rows = {
      {R"({})", [](SettingsValues&) {}},
      {R"({"workspace":2})", [](SettingsValues& v) { v.workspace = 2; }},
      {R"({"workspace":9})", [](SettingsValues& v) { v.workspace = 3; }},
      {R"({"workspace":-1})", [](SettingsValues& v) { v.workspace = 0; }},
      {R"({"workspace":"x"})", [](SettingsValues& v) { v.workspace = 0; }},
      {R"({"snapping": false})", [](SettingsValues&) {}},
      {R"({"snapping":false,"muted":true,"cacheIdle":false})",
       [](SettingsValues& v) {
         v.snapping = false;
         v.muted = true;
         v.cacheIdle = false;
       }},
      {R"({"autosaveMinutes":0,"diskCacheGB":0,"proxyLimitGB":1,"ramReserved":-3})",
       [](SettingsValues& v) {
         v.autosaveMinutes = 1;
         v.diskCacheGB = 1;
         v.proxyLimitGB = 5;
         v.ramReserved = 0;
       }},
      {R"({"autosaveMinutes":500,"diskCacheGB":9999,"proxyLimitGB":1e9,"ramReserved":64})",
       [](SettingsValues& v) {
         v.autosaveMinutes = 120;
         v.diskCacheGB = 5000;
         v.proxyLimitGB = 2000;
         v.ramReserved = 64;
       }},
      {R"({"autosaveMinutes":many})", [](SettingsValues& v) { v.autosaveMinutes = 1; }},
      {R"({"volume":abc})", [](SettingsValues& v) { v.volume = 0; }},
      {R"({"volume":  0.75})", [](SettingsValues& v) { v.volume = 0.75f; }},
      {R"({"markerColor":[2,-1,0.5]})",
       [](SettingsValues& v) {
         v.markerColor = {1, 0, 0.5};
       }},
      {R"({"resolution":"half"})", [](SettingsValues&) {}},
      {R"({"resolution":"Half"})",
       [](SettingsValues& v) {
         v.resolutionAuto = false;
         v.resolution = 1;
       }},
      {R"({"resolution":"Auto"})", [](SettingsValues&) {}},
      {R"({"customDock":{}})", [](SettingsValues& v) { v.customDock.clear(); }},
      {R"({"customDock":{"root":7}})", [](SettingsValues& v) { v.customDock = R"({"root":7})"; }},
      {R"({"accent":"Green"})", [](SettingsValues&) {}},
      {R"({"accent":"Green","accents":4})", [](SettingsValues& v) { v.accent = "Green"; }},
      {R"({"appearance":"","renderFolder":"/renders/gone"})", [](SettingsValues&) {}},
      {R"({"renderFolder":"/renders/new"})",
       [](SettingsValues& v) { v.renderFolder = "/renders/new"; }},
      {R"({"extensionDeveloperMode":true,"panelOutlines":true})",
       [](SettingsValues& v) {
         v.extensionDeveloperMode = true;
         v.panelOutlines = true;
       }},
      {R"({"claudeMediaFolder":"/picks","newComp":"not settings"})",
       [](SettingsValues& v) { v.claudeMediaFolder = "/picks"; }},
      // Numbers that are not finite count as missing.
      {R"({"volume":nan,"autosaveMinutes":inf,"diskCacheGB":-inf,"proxyLimitGB":NaN})",
       [](SettingsValues&) {}},
      {R"({"ramReserved":infinity,"workspace":nan,"volume":1e999})",
       [](SettingsValues& v) { v.workspace = 0; }},
      {R"({"markerColor":[0.5,nan,0.5]})", [](SettingsValues&) {}},
      {R"({"markerColor":[inf,0,0]})", [](SettingsValues&) {}},
  };
  for (const Row& row : rows) {
    SettingsValues want = start;
    want.claudeMediaFolder.clear();
    want.newComp = {};
    want.workspace = 0;
    row.expect(want);
    SettingsValues got = start;
    readSettingsText(row.text, got,
                     [](const std::string& folder) { return folder == "/renders/new"; });
    EXPECT_EQ(got, want) << row.text << "\nread as\n"
                         << settingsText(got) << "\nwanted\n"
                         << settingsText(want);
  }
}

TEST(SettingsFile, IsWrittenWholeIntoItsFolderAndReadBack) {
  tarn::testing::TempDir dir;
  const std::filesystem::path file = settingsPath(dir.str() + "/data/Tarn Orrery Lite/");
  EXPECT_EQ(file.filename(), "layout.json");
  EXPECT_FALSE(readSettingsFile(file).has_value());

  const SettingsValues changed = everythingChanged();
  std::string error;
  ASSERT_TRUE(writeSettingsFile(file, changed, &error)) << error;
  ASSERT_TRUE(writeSettingsFile(file, SettingsValues{}, &error)) << error;
  const std::optional<std::string> text = readSettingsFile(file);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, settingsText(SettingsValues{}));
  // No temporary file is left beside it.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1);

  // A target that cannot be written keeps what it had and says why.
  std::filesystem::create_directories(dir.path() / "taken" / "layout.json" / "inside");
  error.clear();
  EXPECT_FALSE(writeSettingsFile(dir.path() / "taken" / "layout.json", changed, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "taken" / "layout.json" / "inside"));
}

// A file cut anywhere (inside "markerColor":[0.5,0.5 above all) is read
// without reading past its end: each prefix of a written file, handed over
// as exactly its own bytes, reads the fragments it still holds.
TEST(SettingsFile, EveryCutOfAWrittenFileReadsWithinItsText) {
  SettingsValues v = everythingChanged();
  v.markerColor = {0.5, 0.5, 0.5};
  const std::string full = settingsText(v);
  const std::size_t colour = full.find("\"markerColor\":[");
  ASSERT_NE(colour, std::string::npos);
  for (std::size_t cut = 0; cut <= full.size(); ++cut) {
    SCOPED_TRACE(full.substr(0, cut));
    // Digits right after its end: a reader that goes past the text takes
    // them for a channel.
    std::vector<char> bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    bytes.push_back('9');
    bytes.push_back('9');
    SettingsValues got;
    readSettingsText(std::string_view(bytes.data(), cut), got, {});
    if (cut >= colour + 15 && cut < colour + 27) {
      // "[0.5,0.5" and the like: the missing channels are 0, never a digit
      // beyond the text.
      for (double channel : got.markerColor)
        EXPECT_TRUE(channel == 0 || channel == 0.5 || channel == 1) << channel;
      EXPECT_LT(got.markerColor[2], 0.6);
    }
  }
  SettingsValues cut;
  readSettingsText("{\"markerColor\":[0.5,0.5", cut, {});
  EXPECT_EQ(cut.markerColor, (std::array<double, 3>{0.5, 0.5, 0}));
}

// A custom layout no dock could have written (200,000 levels deep, or
// larger than any layout) is left out and logged, so it is neither handed to
// the dock nor written again; the other settings of the file still hold.
TEST(SettingsFile, ADamagedCustomLayoutIsLeftOut) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const std::string large = "{\"x\":\"" + std::string(kMaxCustomDockBytes, 'x') + "\"}";
  for (const std::string& layout : {deep, large}) {
    SettingsValues v = everythingChanged();
    v.customDock = layout;
    tarn::testing::LogCapture log;
    SettingsValues got;
    readSettingsText(settingsText(v), got, [](const std::string&) { return true; });
    EXPECT_TRUE(got.customDock.empty());
    EXPECT_EQ(got.workspace, 2);
    EXPECT_EQ(got.autosaveMinutes, 17);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("custom layout"), std::string::npos);
    EXPECT_LT(settingsText(got).size(), 2000u);
  }
}

TEST(SettingsFile, IsTheUsersAloneAndReadOnlyWhenItIsASmallFile) {
  tarn::testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "data" / "layout.json";
  std::string error;
  ASSERT_TRUE(writeSettingsFile(file, everythingChanged(), &error)) << error;
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::status(file.parent_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  std::ofstream(file, std::ios::binary | std::ios::trunc)
      << std::string(kMaxSettingsBytes + 1, ' ');
  std::string problem;
  EXPECT_FALSE(readSettingsFile(file, &problem).has_value());
  EXPECT_NE(problem.find("larger than"), std::string::npos) << problem;
  std::filesystem::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  problem.clear();
  EXPECT_FALSE(readSettingsFile(file, &problem).has_value()); // and does not wait
  EXPECT_FALSE(problem.empty());
}

TEST(SettingsFile, OwnersTakeAndGiveTheirSettings) {
  const std::string appearance =
      ui::appearanceNames()[static_cast<std::size_t>(ui::appearanceIndex())];
  const std::string accent = ui::accentName();
  const bool outlines = ui::panelOutlines();

  AppStateServices services;
  services.noSound = true;
  services.logLine = [](std::string_view) {};
  AppState state(services);
  SettingsValues changed = everythingChanged();
  changed.volume = 3.0f; // beyond full: the state's volume rule holds it at 1
  applySettings(changed, state, nullptr);
  EXPECT_EQ(state.preferences().volume(), 1.0f);
  EXPECT_EQ(state.preferences().markerColor()[3], 1.0);
  EXPECT_EQ(ui::accentName(), "Green");
  EXPECT_TRUE(ui::isLight());

  // Gathered back, everything the state and theme hold matches; the
  // window's own members and the preview's (no preview here) stay as given.
  SettingsValues gathered;
  gathered.workspace = 1;
  gathered.customDock = "kept";
  gatherSettings(state, nullptr, gathered);
  SettingsValues want = changed;
  want.volume = 1.0f;
  want.workspace = 1;
  want.customDock = "kept";
  want.extensionDeveloperMode = false;
  want.newComp = {};
  SettingsValues previewDefaults;
  want.cacheIdle = previewDefaults.cacheIdle;
  want.cacheBeforePlayback = previewDefaults.cacheBeforePlayback;
  want.ramReserved = previewDefaults.ramReserved;
  want.cache = previewDefaults.cache;
  want.diskCache = previewDefaults.diskCache;
  want.diskCacheGB = previewDefaults.diskCacheGB;
  EXPECT_EQ(gathered, want) << settingsText(gathered) << "\nwanted\n" << settingsText(want);

  // A name the theme does not know changes nothing.
  changed.accent = "Chartreuse";
  changed.appearance = "Sepia";
  applySettings(changed, state, nullptr);
  EXPECT_EQ(ui::accentName(), "Green");
  EXPECT_TRUE(ui::isLight());

  ui::setAccent(accent);
  ui::setAppearance(appearance);
  ui::setPanelOutlines(outlines);
}

} // namespace
} // namespace tarn::app
