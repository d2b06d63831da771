/*
 * Drives AppState through creating, opening, saving, closing and restoring projects, and checks
 * the files on disk, the status line and the document together. The fixture writes small projects
 * into the test's folder, FakeStore keeps tabs in memory, and RecordingWindow notes what the
 * window was asked to show. Opening another project first has to keep unsaved edits; when that
 * fails, the current project stays as it was. Several tests therefore mark the project closed
 * before opening, so that nothing is saved first. Others pin the rules for autosave names, restore
 * labels and thumbnail sizes.
 */
#include "app/recording_window.h"
#include "app/state/lifecycle_rules.h"
#include "core/io/project_file.h"
#include "hostile_files.h"
#include "state_fixture.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace tarn::app::testing {
namespace {

namespace fs = std::filesystem;

// File times run on a clock of their own, whose epoch may differ from 1970, so the seconds go
// through the system clock and are converted.
void setWrittenAt(const std::string& path, std::int64_t secondsSince1970) {
  const auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(secondsSince1970));
  fs::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

void writeFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A store that keeps tabs in memory, as the project library will on disk.
class FakeStore : public ProjectStore {
public:
  std::optional<StoredTabs> loadTabs(const std::string& path) override {
    // Looks up the path exactly as given, without normalizing it, so tests must plant tabs under
    // the same spelling they open.
    const auto it = tabs.find(path);
    if (it == tabs.end()) return std::nullopt;
    return it->second;
  }
  void saveTabs(const std::string& path, const std::vector<core::ObjectId>& comps,
                core::ObjectId active) override {
    tabs[path] = StoredTabs{comps, active};
  }
  void addRecent(const std::string& path) override { recents.push_back(path); }
  // Public so that a test can plant an entry before opening and inspect it after saving.
  std::map<std::string, StoredTabs> tabs;
  // Paths in the order they were added, repeats included; the latest is at the back.
  std::vector<std::string> recents;
};

// Adds a fixed time zone and builders for project files to StateTest.
class LifecycleTest : public StateTest {
protected:
  LifecycleTest() {
    // Autosave names carry a local date and time. With UTC in force, 1700000000 becomes
    // "2023-11-14 22-13-20" on any machine; tzset makes the C library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
  }

  // A project file with the given compositions (and nothing else).
  std::string projectFile(const std::string& name, const std::vector<std::string>& comps,
                          std::vector<core::ObjectId>* ids = nullptr) {
    // Built in a separate document, so the state under test is not touched. The ids are appended
    // in the order of the names, which lets a test refer to "the second composition" as ids[1].
    core::Document doc;
    for (const std::string& comp : comps) {
      const core::ObjectId id =
          doc.createComp(comp, 640, 360, core::Rational{25, 1}, core::kTicksPerSecond,
                         core::Color{0, 0, 0, 1}, 0, false);
      if (ids) ids->push_back(id);
    }
    const std::string path = dir.file(name);
    std::string error;
    // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(core::saveProject(doc.project, path, &error)) << error;
    return path;
  }

  // A path whose folder can never be made: its parent is a plain file.
  std::string unwritablePath() {
    // Written anew on each call with the same content, so repeated calls give the same path.
    writeFile(dir.file("blocker"), "x");
    return dir.file("blocker") + "/p.tarn";
  }

  // Zero stands both for a composition without layers and for no active composition, so tests that
  // need the difference check activeCompData() as well.
  std::size_t layerCount() const {
    const core::CompData* comp = state->time().activeCompData();
    return comp ? comp->layers.size() : 0;
  }
};

TEST_F(LifecycleTest, CreateEditSaveSaveAsCloseOpenRoundTrip) {
  // Attached before the project is created, so that the request for the settings panel is
  // recorded.
  testing::RecordingWindow window(*state);
  const std::string film = dir.file("Film/Film.tarn");
  state->createProject("Film", film);
  EXPECT_EQ(state->statusLine().text(), "New project \"Film\"");
  EXPECT_EQ(window.panelsShown, std::vector<std::string>{"@compsettings"});
  // Creating writes the file straight away, including its missing folder, which is why nothing
  // counts as unsaved yet.
  EXPECT_TRUE(fs::exists(film));
  EXPECT_FALSE(state->hasUnsavedChanges());
  EXPECT_EQ(state->windowTitle(), "Film - Tarn Orrery");
  ASSERT_NE(state->time().activeCompData(), nullptr);
  EXPECT_EQ(state->doc().project.findItem(state->navigation().activeComp())->name, "Main Comp");
  EXPECT_TRUE(state->doc().history().empty()) << "a fresh project has nothing to undo";

  addLayer("Red");
  EXPECT_TRUE(state->hasUnsavedChanges());
  ASSERT_TRUE(state->save());
  EXPECT_EQ(state->statusLine().text(), "Saved " + film);
  EXPECT_FALSE(state->hasUnsavedChanges());

  struct Case {
    const char* given;
    const char* written;
  };
  // The extension is added unless the name already ends in ".tarn" in exactly that case, so
  // "y.TARN" gets a second one.
  const Case cases[] = {{"x", "x.tarn"}, {"y.TARN", "y.TARN.tarn"}, {"z.tarn", "z.tarn"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    ASSERT_TRUE(state->saveAs(dir.file(c.given)));
    // Each Save As moves the project to the new path; the next pass starts from there.
    EXPECT_EQ(state->file().path(), dir.file(c.written));
    EXPECT_TRUE(fs::exists(dir.file(c.written)));
  }

  ASSERT_TRUE(state->closeProject());
  EXPECT_TRUE(state->dialogs().projectClosed());
  EXPECT_EQ(state->windowTitle(), "Tarn Orrery");
  EXPECT_EQ(layerCount(), 0u);

  // The stamp tells one opening from the next: it rises by one with the opening below, and code
  // holding an older value can see that the project was replaced.
  const std::int64_t stamp = state->file().stamp();
  state->openPath(dir.file("x.tarn"), "");
  EXPECT_FALSE(state->dialogs().projectClosed());
  EXPECT_EQ(state->file().stamp(), stamp + 1);
  EXPECT_EQ(layerCount(), 1u);
  EXPECT_EQ(state->statusLine().text(), "Opened " + dir.file("x.tarn"));
  EXPECT_NE(std::find(logLines.begin(), logLines.end(), "opened " + dir.file("x.tarn")),
            logLines.end());
  EXPECT_FALSE(state->hasUnsavedChanges());

  // The first file was last written by the plain save, before the copies were made, so it must
  // hold as many items as the project now open.
  core::Project back;
  std::string error;
  ASSERT_TRUE(core::loadProject(film, back, &error)) << error;
  EXPECT_EQ(back.items.size(), state->doc().project.items.size());
}

TEST_F(LifecycleTest, AReadAheadOpensAsItsFileWould) {
  // What was read at start-up stands for the file: its content opens, under
  // the file's path, and a later opening of the path reads the file itself.
  const std::string onDisk = projectFile("p.tarn", {"On Disk"});
  const std::string other = projectFile("q.tarn", {"Other"});
  // Gives the read-ahead a composition name that is not in the file on disk, so the active name
  // shows which source was opened.
  const auto readAheadOf = [](const std::string& path, const std::string& compName) {
    ReadAhead ahead;
    ahead.path = path;
    ahead.ok = true;
    core::Document doc;
    doc.createComp(compName, 320, 180, core::Rational{25, 1}, core::kTicksPerSecond,
                   core::Color{0, 0, 0, 1}, 0, false);
    ahead.project = std::move(doc.project);
    return ahead;
  };
  const auto activeName = [this] {
    const core::Item* item = state->doc().project.findItem(state->navigation().activeComp());
    return item ? item->name : std::string();
  };
  state->dialogs().setProjectClosed(true);
  state->openReadAhead(readAheadOf(onDisk, "Read Ahead"));
  EXPECT_EQ(activeName(), "Read Ahead");
  EXPECT_EQ(state->file().path(), onDisk);
  EXPECT_FALSE(state->hasUnsavedChanges());
  // Nothing is unsaved at this point, so the same path is really read again and the content on
  // disk replaces the read-ahead.
  state->openPath(onDisk, {});
  EXPECT_EQ(activeName(), "On Disk");
  // Opening it over unsaved changes to the same file keeps them, as the
  // file's own opening does.
  addComp("Unsaved");
  state->openReadAhead(readAheadOf(onDisk, "Read Ahead"));
  EXPECT_EQ(activeName(), "Unsaved");
  // Marks the present revision as saved. Otherwise opening the other file would first write the
  // "Unsaved" composition into p.tarn.
  state->file().saved(state->doc().revision());
  state->openPath(other, {});
  EXPECT_EQ(activeName(), "Other");
  // A failed read ahead fails the opening as the file's own reading would.
  ReadAhead failed;
  failed.path = onDisk;
  failed.error = "invalid JSON: at 1";
  state->openReadAhead(std::move(failed));
  EXPECT_EQ(state->statusLine().text(), "Open failed: invalid JSON: at 1");
  EXPECT_EQ(activeName(), "Other");
  EXPECT_EQ(state->file().path(), other);
}

TEST_F(LifecycleTest, OpenFailureLeavesTheProjectAlone) {
  addComp("Mine");
  addLayer("L");
  writeFile(dir.file("bad.tarn"), "{not json");
  // Four MiB of bytes from 0x80 to 0xFF, none of them ASCII, so no brace or blank can pass for the
  // start of JSON. As 7919 is odd, each run of 128 bytes takes every value once: the first is
  // 0x80, the second 0xEF.
  std::string noise(4 << 20, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<char>(0x80 + (i * 7919) % 128);
  writeFile(dir.file("noise.tarn"), noise);
  fs::create_directories(dir.file("hostile"));
  const std::vector<tarn::testing::HostileFile> hostile =
      tarn::testing::makeHostileFiles(dir.file("hostile"), "tarn");
  struct Case {
    std::string path;
    std::string status; // exact, or a prefix when it ends with ": "
  };
  std::vector<Case> cases = {
      {dir.file("bad.tarn"), "Open failed: invalid JSON: "},
      // Bytes that cannot begin a project get a short message of their own.
      {dir.file("noise.tarn"), "Open failed: not a Tarn Orrery project"},
  };
  for (const tarn::testing::HostileFile& file : hostile)
    cases.push_back({file.path, "Open failed: cannot open " + file.path});
  // An unchanged revision proves more than an unchanged layer count: the document was not edited
  // or swapped at any point of the failed opening.
  const std::int64_t revision = state->doc().revision();
  state->dialogs().setProjectClosed(true); // nothing to save first
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Cleared so that the message of the previous case cannot satisfy this one.
    state->statusLine().clear();
    // The time bound turns an opening that would block into a failed case.
    EXPECT_TRUE(tarn::testing::endsWithin(std::chrono::seconds(10), hostile,
                                          [&] { state->openPath(c.path, ""); }));
    // The parser's own words follow the prefix, and the test does not depend on them.
    if (c.status.ends_with(": "))
      EXPECT_EQ(state->statusLine().text().rfind(c.status, 0), 0u) << state->statusLine().text();
    else
      EXPECT_EQ(state->statusLine().text(), c.status);
    EXPECT_EQ(state->doc().revision(), revision);
    EXPECT_EQ(layerCount(), 1u);
  }
}

TEST_F(LifecycleTest, StoredTabsKeepOnlyExistingCompositionsInOrder) {
  FakeStore store;
  state = makeState(&store);
  std::vector<core::ObjectId> ids;
  const std::string path = projectFile("tabs.tarn", {"One", "Two", "Three"}, &ids);
  struct Case {
    const char* what;
    std::vector<core::ObjectId> tabs;
    core::ObjectId active;
    std::vector<core::ObjectId> opened;
    core::ObjectId expectedActive;
  };
  // 9999 is an id the file does not contain. In the second case the fallback is the project's
  // first composition, ids[0], even though only ids[1] is among the opened tabs.
  const Case cases[] = {
      {"deleted ones dropped, order kept",
       {ids[2], 9999, ids[0]},
       ids[2],
       {ids[2], ids[0]},
       ids[2]},
      {"a deleted active leaves the first composition", {ids[1]}, 9999, {ids[1]}, ids[0]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store.tabs[path] = StoredTabs{c.tabs, c.active};
    state->dialogs().setProjectClosed(true);
    // Opening reads the stored tabs by path and filters them against the compositions just loaded.
    state->openPath(path, "");
    EXPECT_EQ(state->navigation().openedComps(), c.opened);
    EXPECT_EQ(state->navigation().activeComp(), c.expectedActive);
    EXPECT_EQ(state->selection().selectedItem(), c.expectedActive);
  }
  EXPECT_EQ(store.recents.back(), path);

  // Saving writes the tabs back, the active composition appended.
  state->navigation().setOpenedComps({ids[1]});
  // This composition is not among the opened tabs set above, so saving has to append it or the
  // active id would point outside the stored list.
  state->navigation().setActiveComp(ids[2]);
  state->saveTabs();
  EXPECT_EQ(store.tabs[path].comps, (std::vector<core::ObjectId>{ids[1], ids[2]}));
  EXPECT_EQ(store.tabs[path].active, ids[2]);
}

// The autosave must be at least two seconds newer than the project; one second may be no more than
// coarse file times.
TEST_F(LifecycleTest, AutosaveOfferOnlyWhenClearlyNewer) {
  const std::string path = projectFile("Film.tarn", {"Main"});
  const std::int64_t written = 1700000000;
  struct Case {
    const char* what;
    std::optional<std::int64_t> autosaveDelta; // none: no autosave
    bool offered;
  };
  const Case cases[] = {
      {"no autosave", std::nullopt, false},
      {"same second", 0, false},
      {"one second newer", 1, false},
      {"two seconds newer", 2, true},
      {"older", -60, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An autosave left by the previous case would be found again and offered in this one.
    fs::remove_all(autosaveDir(path));
    std::string autosave;
    if (c.autosaveDelta) {
      // The date in the name is later than either file time, so the "older" case shows that the
      // offer goes by the time of writing, not by the name.
      autosave = autosaveDir(path) + "Film 2024-05-01 10-30-00.tarn";
      writeFile(autosave, readFile(path));
      setWrittenAt(autosave, written + *c.autosaveDelta);
    }
    // Set last, because creating the file had stamped it with the real present time.
    setWrittenAt(path, written);
    testing::RecordingWindow window(*state);
    state->dialogs().setProjectClosed(true);
    state->openPath(path, "");
    EXPECT_EQ(window.autosavesOffered,
              c.offered ? std::vector<std::string>{autosave} : std::vector<std::string>{});
  }
}

TEST_F(LifecycleTest, OpenInPlaceRestoresUnderTheProjectPath) {
  const std::string path = projectFile("Film.tarn", {"Main"});
  const std::string copy = dir.file("Film 2024-05-01 10-30-00.tarn");
  fs::copy_file(path, copy);
  state->dialogs().setProjectClosed(true);
  state->openPath(path, "");
  addLayer("Unsaved");
  // Takes the content of the copy but keeps the project's path, so a later save goes to Film.tarn
  // and not to the autosave.
  state->openInPlace(copy);
  EXPECT_EQ(state->file().path(), path);
  EXPECT_EQ(state->statusLine().text(),
            "Restored the autosave of 2024-05-01 10-30-00 - Save keeps it");
  EXPECT_TRUE(state->hasUnsavedChanges()) << "a restored copy counts as changed until saved";
  // The edits made before were kept in an autosave of their own first.
  const std::vector<AutosaveEntry> kept = listAutosaves(path);
  ASSERT_EQ(kept.size(), 1u);
  // The stamp comes from the state's clock, which stands at 1700000000 here, and is written in
  // UTC.
  EXPECT_EQ(kept.front().stem, "Film 2023-11-14 22-13-20");
}

// A label is the last 19 characters of the stem, the length of "2024-05-01 10-30-00"; a shorter
// stem is used whole. The project name in front therefore needs no parsing.
TEST_F(LifecycleTest, RestoreLabels) {
  struct Case {
    const char* path;
    const char* label;
  };
  const Case cases[] = {
      {"/a/Film 2024-05-01 10-30-00.tarn", "2024-05-01 10-30-00"},
      {"/a/Short.tarn", "Short"},
      {"/a/abcdefghijklmnopqrs.tarn", "abcdefghijklmnopqrs"},  // 19: whole
      {"/a/abcdefghijklmnopqrst.tarn", "bcdefghijklmnopqrst"}, // 20: the last 19
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(restoreLabel(c.path), c.label);
  }
}

TEST_F(LifecycleTest, OlderFootageIsProbedOnlyWithoutABitDepth) {
  core::Document doc;
  doc.createComp("Main", 640, 360, core::Rational{25, 1}, core::kTicksPerSecond,
                 core::Color{0, 0, 0, 1}, 0, false);
  // A depth of 0 means that the file does not say; sound gets audioOnly and no video flag.
  const auto footage = [&](const char* name, bool video, std::int32_t depth) {
    core::FootageData f;
    f.path = dir.file(name);
    f.width = 64;
    f.height = 64;
    f.video = video;
    f.duration = core::kTicksPerSecond;
    f.audio = !video;
    f.audioOnly = !video;
    f.bitDepth = depth;
    return doc.importFootage(name, f);
  };
  const core::ObjectId old = footage("old.mp4", true, 0);
  const core::ObjectId known = footage("known.mp4", true, 8);
  footage("sound.wav", false, 0); // no picture: never probed
  const std::string path = dir.file("footage.tarn");
  std::string error;
  ASSERT_TRUE(core::saveProject(doc.project, path, &error)) << error;

  struct Case {
    const char* what;
    std::optional<VideoProbe> answer;
    std::int32_t depth;
    bool legalRange;
    const char* profile;
  };
  // Without an answer the footage falls back to 8 bits and legal range. In the second row the
  // probe's first field is true, and legalRange comes out false.
  const Case cases[] = {
      {"unreadable file keeps 8", std::nullopt, 8, true, ""},
      {"the reader's values are taken", VideoProbe{true, 10, "hlg"}, 10, false, "hlg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each pass opens the file again, where the depth is still 0, so the probe runs once more and
    // must be counted afresh.
    probed.clear();
    probeAnswer = c.answer;
    state->dialogs().setProjectClosed(true);
    state->openPath(path, "");
    EXPECT_EQ(probed, std::vector<std::string>{dir.file("old.mp4")});
    const core::FootageData* f = state->doc().project.findItem(old)->footage();
    EXPECT_EQ(f->bitDepth, c.depth);
    EXPECT_EQ(f->legalRange, c.legalRange);
    EXPECT_EQ(f->colorProfile, c.profile);
    // Footage with a known depth keeps its value even when the probe would have answered 10.
    EXPECT_EQ(state->doc().project.findItem(known)->footage()->bitDepth, 8);
  }
}

// The picture is fitted into 400 by 225 with its proportions kept, and small ones are enlarged.
// The level of detail is the same scale held between 0.25 and 1: a 1 by 1 composition has a scale
// of 225 and gets 1, while 800 by 450 gets its true 0.5.
TEST_F(LifecycleTest, ThumbnailSizes) {
  struct Case {
    std::int32_t w, h, outW, outH;
    double lod;
  };
  const Case cases[] = {
      {1920, 1080, 400, 225, 0.25}, // s = 0.2083, held at 0.25
      {100, 1000, 23, 225, 0.25},   // 22.5 rounds up; s = 0.225 held at 0.25
      {1, 1, 225, 225, 1.0},
      {800, 450, 400, 225, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const ThumbnailSize size = thumbnailSize(c.w, c.h);
    EXPECT_EQ(size.width, c.outW);
    EXPECT_EQ(size.height, c.outH);
    EXPECT_NEAR(size.levelOfDetail, c.lod, 1e-9);
  }
}

TEST_F(LifecycleTest, NeverSavedProjectsGoToTheLibraryOrTheDialog) {
  // Save with no path asks for one, in the product's folder.
  testing::RecordingWindow window(*state);
  state->resetToMainComp();
  // The window only records the request, so no path is chosen and the save reports false.
  EXPECT_FALSE(state->save());
  const std::string product = dir.str() + "/Documents/Tarn Orrery Lite/";
  ASSERT_EQ(window.saveDialogs.size(), 1u);
  EXPECT_EQ(window.saveDialogs.front(), std::make_pair(3, product + "Untitled.tarn"));
  EXPECT_TRUE(fs::is_directory(product));

  // Unsaved changes kept for a close go to the library, a new name each time.
  for (const char* name : {"Untitled Project", "Untitled Project 2"}) {
    SCOPED_TRACE(name);
    state->resetToMainComp();
    addLayer("L");
    ASSERT_TRUE(state->closeProject());
    // Folder and file share the name, as with libraryProjectPath.
    const std::string expected = product + "Projects/" + name + "/" + name + ".tarn";
    EXPECT_TRUE(fs::exists(expected));
  }
}

TEST_F(LifecycleTest, AFileWithoutACompositionKeepsItsItems) {
  core::Document doc;
  doc.createSolid("Backdrop", core::Color{0, 0, 1, 1}, 64, 64);
  const std::string path = dir.file("nocomp.tarn");
  std::string error;
  ASSERT_TRUE(core::saveProject(doc.project, path, &error)) << error;

  state->dialogs().setProjectClosed(true);
  state->openPath(path, "");
  ASSERT_NE(state->time().activeCompData(), nullptr);
  // The editor needs an active composition, so one is added beside the loaded items instead of
  // replacing the project with an empty one.
  EXPECT_EQ(state->doc().project.findItem(state->navigation().activeComp())->name, "Main Comp");
  EXPECT_TRUE(state->doc().history().empty()) << "the added composition is no undo step";
  EXPECT_EQ(state->file().path(), path);

  ASSERT_TRUE(state->save());
  core::Project back;
  ASSERT_TRUE(core::loadProject(path, back, &error)) << error;
  int solids = 0, comps = 0;
  for (const core::Item& item : back.items) {
    // Each comparison adds 0 or 1, so a duplicated item would show up as a count of 2.
    solids += item.name == "Backdrop";
    comps += item.comp() != nullptr;
  }
  EXPECT_EQ(solids, 1) << "the user's item survives the next save";
  EXPECT_EQ(comps, 1);
}

TEST_F(LifecycleTest, CommandsStopWhenUnsavedChangesCannotBeKept) {
  const std::string other = projectFile("other.tarn", {"Other"});
  const std::string fresh = dir.file("fresh/fresh.tarn");
  struct Case {
    const char* what;
    // Takes the state as an argument because the loop builds a new one for each case.
    std::function<void(AppState&)> command;
    const char* statusPrefix;
  };
  const Case cases[] = {
      {"open", [&](AppState& s) { s.openPath(other, ""); }, "Save failed: "},
      {"create", [&](AppState& s) { s.createProject("fresh", fresh); }, "Save failed: "},
      {"close", [&](AppState& s) { EXPECT_FALSE(s.closeProject()); }, "Save failed: "},
      {"open in place", [&](AppState& s) { s.openInPlace(other); }, "Autosave failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case ends with unsaved edits and a path that cannot be written, so every case
    // needs a fresh state.
    state = makeState();
    addComp("Mine");
    // Points the project at the path without writing there, so the first attempt to save is the
    // one made by the command.
    state->file().aimAt(unwritablePath());
    addLayer("Precious");
    const std::int64_t revision = state->doc().revision();
    c.command(*state);
    EXPECT_EQ(state->statusLine().text().rfind(c.statusPrefix, 0), 0u)
        << state->statusLine().text();
    EXPECT_EQ(state->doc().revision(), revision) << "the project was not replaced";
    EXPECT_EQ(layerCount(), 1u);
    EXPECT_FALSE(state->dialogs().projectClosed());
    EXPECT_EQ(state->file().path(), unwritablePath());
    // Creating must stop before its own file is written, or a refused command would leave a
    // project behind.
    EXPECT_FALSE(fs::exists(fresh));
  }
}

// The check comes before anything is replaced: the existing file keeps its bytes, no panel opens,
// and the project still has no path.
TEST_F(LifecycleTest, CreateRefusesAnExistingFile) {
  const std::string path = projectFile("taken.tarn", {"Theirs"});
  const std::string before = readFile(path);
  testing::RecordingWindow window(*state);
  state->createProject("taken", path);
  EXPECT_EQ(state->statusLine().text(),
            "Couldn't create the project: a file with that name exists");
  EXPECT_EQ(readFile(path), before);
  EXPECT_TRUE(window.panelsShown.empty());
  EXPECT_TRUE(state->file().path().empty());
}

// When the file cannot be written, the new project stays open but without a path, so it does not
// claim a file that was never made.
TEST_F(LifecycleTest, FailedCreateLeavesAFreshProjectWithoutPath) {
  testing::RecordingWindow window(*state);
  state->createProject("p", unwritablePath());
  EXPECT_EQ(state->statusLine().text().rfind("Couldn't create the project: ", 0), 0u)
      << state->statusLine().text();
  EXPECT_TRUE(state->file().path().empty());
  EXPECT_TRUE(window.panelsShown.empty());
  EXPECT_NE(state->time().activeCompData(), nullptr);
}

TEST_F(LifecycleTest, AutosaveFilesAreNamedListedAndPruned) {
  const std::string project = dir.file("Film.tarn");
  EXPECT_EQ(autosaveDir(project), dir.str() + "/Autosave/");
  EXPECT_EQ(autosavePath(project, 1700000000),
            dir.str() + "/Autosave/Film 2023-11-14 22-13-20.tarn");

  const std::string folder = autosaveDir(project);
  // Only the first three fit the project name, a full stamp and the extension. The others carry
  // the latest time, 900, so one that slipped through would head the list.
  const std::vector<std::pair<std::string, std::int64_t>> files = {
      {"Film 2023-11-14 22-13-20.tarn", 100},  {"Film 2023-11-14 22-13-30.tarn", 300},
      {"Film 2023-11-14 22-13-25.tarn", 200},  {"Film 2023-11-14 22-13-2.tarn", 900}, // short stamp
      {"Filmy 2023-11-14 22-13-20.tarn", 900}, // another project
      {"Film 2023-11-14 22:13:20.tarn", 900},  // not the stamp's form
      {"Film 2023-11-14 22-13-40.json", 900},  // another extension
  };
  for (const auto& [name, time] : files) {
    writeFile(folder + name, "{}");
    setWrittenAt(folder + name, time);
  }
  // The list runs from the newest to the oldest; here the write times and the stamps in the names
  // give the same order.
  const std::vector<AutosaveEntry> listed = listAutosaves(project);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].stem, "Film 2023-11-14 22-13-30");
  EXPECT_EQ(listed[0].time, 300);
  EXPECT_EQ(listed[1].stem, "Film 2023-11-14 22-13-25");
  EXPECT_EQ(listed[2].stem, "Film 2023-11-14 22-13-20");

  // Keeps the given number of newest autosaves, here the one written at 300, and removes only
  // files that the listing recognizes.
  pruneAutosaves(project, 1);
  ASSERT_EQ(listAutosaves(project).size(), 1u);
  EXPECT_TRUE(fs::exists(folder + "Filmy 2023-11-14 22-13-20.tarn")) << "other files stay";
  // A project whose autosave folder does not exist simply has no autosaves; it is not an error.
  EXPECT_TRUE(listAutosaves(dir.file("nowhere/None.tarn")).empty());
}

} // namespace
} // namespace tarn::app::testing

namespace tarn::app::testing {
namespace {

TEST_F(LifecycleTest, ReopeningTheCurrentProjectNeitherSavesNorDropsItsEdits) {
  const std::string path = projectFile("Same.tarn", {"Main"});
  state->dialogs().setProjectClosed(true);
  state->openPath(path, "");
  addLayer("Unsaved");
  const std::string before = readFile(path);
  // An equal stamp after the second opening shows that the file was not loaded again.
  const std::int64_t stamp = state->file().stamp();
  // A second start hands the open project's path over: the edits stay.
  state->openPath(path, "");
  EXPECT_EQ(readFile(path), before) << "the file on disk was not written";
  EXPECT_EQ(layerCount(), 1u) << "the unsaved layer is kept";
  EXPECT_TRUE(state->hasUnsavedChanges());
  EXPECT_EQ(state->file().stamp(), stamp);
  EXPECT_EQ(state->statusLine().text(), "Same is open already - its unsaved changes are kept");

  // Without edits to lose, the file is read again.
  ASSERT_TRUE(state->save());
  state->openPath(path, "");
  EXPECT_EQ(state->file().stamp(), stamp + 1);
  EXPECT_EQ(layerCount(), 1u);
  EXPECT_EQ(state->statusLine().text(), "Opened " + path);
}

} // namespace
} // namespace tarn::app::testing
