/*
 * Drives an AppState through its StateShellHost and checks that the two agree, with a hand-set
 * clock, no sound, and files kept in a temporary folder. The tests mostly act through the host and
 * read the result back from the state, or change the state and ask the host. They cover window
 * services, playhead and edit commands, viewer picks, layer and import commands, files given at
 * start, and a quit from outside. Calls within a test build on each other, since all of them
 * change the same state.
 */
#include "app/shell/entry.h"
#include "app/shell/key_commands.h"
#include "app/shell/state_shell_host.h"
#include "app/state/project_library.h"
#include "core/base/clock.h"
#include "core/io/project_file.h"
#include "effects/catalog/catalogue.h"
#include "media/image.h"
#include "media/video.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace tarn::app {
namespace state_shell_host_test {
namespace {

// Members go in reverse order of declaration: the host before the state it refers to, and the
// state before the clock and log lines it was given pointers into.
class StateShellHostTest : public ::testing::Test {
protected:
  StateShellHostTest() {
    effects::installCatalogue();
    AppStateServices services;
    services.clock = &clock;
    // The sink gets a view, so the text is copied into a string of the test's own before the call
    // returns.
    services.logLine = [this](std::string_view line) { logLines.emplace_back(line); };
    services.noSound = true;
    services.productDir = dir.str() + "/Documents/";
    state = std::make_unique<AppState>(std::move(services));
    host = std::make_unique<StateShellHost>(*state);
    // Leaves the state with an active composition, which the tests below ask for straight away.
    state->resetToMainComp();
  }

  tarn::testing::TempDir dir;
  core::ManualClock clock{50};
  std::vector<std::string> logLines;
  std::unique_ptr<AppState> state;
  std::unique_ptr<StateShellHost> host;
};

// Follows one services reference through three stages: nothing lent, a window lent, and the loan
// over.
TEST_F(StateShellHostTest, TheWindowsOperationsAreTheStatesWindowServices) {
  // Without a window the host reaches the state's do-nothing services, and
  // the state's commands still do their work.
  EXPECT_EQ(typeid(state->windowServices()), typeid(WindowServices));
  // Compares addresses, not types: the host must hand out the state's own object, not another
  // do-nothing one.
  EXPECT_EQ(&host->status().windowServices(), &state->windowServices());
  state->createProject("Film", dir.file("Film/Film.tarn"));
  EXPECT_EQ(host->projectPath(), dir.file("Film/Film.tarn"));

  // A window installed later is what the host reaches, and its going leaves
  // the do-nothing services again.
  struct Window final : WindowServices {
    std::vector<std::string> panels;
    void showPanel(const std::string& id) override { panels.push_back(id); }
  };
  {
    Window window;
    // Declared after the window, so at the closing brace the loan ends first and the state never
    // points at a destroyed window.
    const Lend<WindowServices> lent = state->lend(window);
    host->status().windowServices().showPanel("@render");
    EXPECT_EQ(window.panels, std::vector<std::string>{"@render"});
  }
  // typeid on a polymorphic reference gives the type of the object itself, so equality with the
  // base class means that no derived window is left.
  EXPECT_EQ(typeid(host->status().windowServices()), typeid(WindowServices));
}

TEST_F(StateShellHostTest, TheLoopAndDispatcherSeeTheState) {
  EXPECT_EQ(host->time().frameCount(), 150);
  // Frames run from 0 to 149, so 400 is held at the last one.
  host->time().setFrame(400);
  EXPECT_EQ(host->playheadFrame(), 149);
  EXPECT_FALSE(host->startPageShown());
  ASSERT_TRUE(state->closeProject());
  EXPECT_TRUE(host->startPageShown());

  // The stamp starts at 0 in a fresh state, and two generations bring it to 2.
  host->newPaintGeneration();
  host->newPaintGeneration();
  EXPECT_EQ(state->paintCounters().frameStamp(), 2u);

  host->edits().setRippleCut(true);
  EXPECT_TRUE(host->edits().rippleCutting());
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the hint free.
  EXPECT_EQ(state->statusLine().text().rfind("Ripple Cut: ", 0), 0u);

  host->shell().requestQuit();
  EXPECT_TRUE(host->quitRequested());
}

TEST_F(StateShellHostTest, CancellingAPickEndsItOnce) {
  int cancelled = 0;
  // Only the third callback counts; it is the one run when a pick is dropped. The second drop
  // finds no pick, so the count stays at 1.
  state->targeting().setPickCallbacks([](gfx::Color4f) {}, {}, [&] { ++cancelled; });
  ASSERT_TRUE(host->picking());
  host->viewerToolCommands().dropPickCallbacks();
  EXPECT_FALSE(host->picking());
  host->viewerToolCommands().dropPickCallbacks();
  EXPECT_EQ(cancelled, 1);
}

TEST_F(StateShellHostTest, EscapeEndsTheAiMaskPickOnlyWhileItTakesClicks) {
  const core::ObjectId comp = state->navigation().activeComp();
  core::FootageData footage;
  footage.path = dir.str() + "/clip.mp4";
  footage.width = 200;
  footage.height = 100;
  footage.video = true;
  footage.rate = {30, 1};
  // Durations are in ticks: ten seconds, which at 30/1 is 300 frames.
  footage.duration = 10 * core::kTicksPerSecond;
  const core::ObjectId layer =
      state->doc().addLayer(comp, state->doc().importFootage("clip", footage), 0);
  ASSERT_NE(layer, 0);
  const core::ObjectId mask = state->doc().addEffect(comp, layer, "tarn.aiMask");
  ASSERT_NE(mask, 0);
  state->selection().setSelectedLayer(layer);
  state->targeting().setEditTarget(layer, {3, mask});
  state->targeting().startAiMaskPick(layer, mask);
  // Escape is reported as handled in both views, so the return value cannot tell whether the pick
  // ended; the checks on the state do that.
  const auto escape = [&] { return dispatchKeyCommand(*host, ui::KeyEvent{ui::kKeyEscape, 0}); };

  // In the 3D view the pick takes no clicks, so Escape leaves it alone.
  state->viewOptions().setThreeDWorkspace(true);
  // The host answers false while the state still holds the pick, as the effect id read below
  // shows.
  EXPECT_FALSE(host->aiMaskPicking());
  EXPECT_TRUE(escape());
  EXPECT_EQ(state->viewerTools().aiMaskPickEffect(), mask);

  // The pick was only suspended: leaving the 3D view makes it take clicks again without a new
  // start.
  state->viewOptions().setThreeDWorkspace(false);
  ASSERT_TRUE(host->aiMaskPicking());
  EXPECT_TRUE(escape());
  EXPECT_FALSE(host->aiMaskPicking());
  EXPECT_EQ(state->viewerTools().aiMaskPickLayer(), 0);
  EXPECT_EQ(state->viewerTools().aiMaskPickEffect(), 0);
  EXPECT_EQ(state->statusLine().text(), "");
}

TEST_F(StateShellHostTest, LayerAndImportCommandsReachTheState) {
  // Looks up the composition at each call, so no pointer into the document is kept across an edit.
  const auto layers = [&] { return state->time().activeCompData()->layers.size(); };
  const std::size_t before = layers();
  struct Row {
    const char* step; // the undo step each makes
    void (LayerCommands::*run)();
  };
  // Each command must add exactly one undo step under the given name and leave some layer
  // selected.
  for (const Row& row :
       {Row{"New Solid", &LayerCommands::addSolid},
        Row{"New Adjustment Layer", &LayerCommands::addAdjustmentLayer},
        Row{"New Camera", &LayerCommands::addCamera}, Row{"New Light", &LayerCommands::addLight}}) {
    SCOPED_TRACE(row.step);
    const std::size_t steps = state->doc().history().size();
    (host->layers().*row.run)();
    // Must stop the test on failure, because the next line reads the last history entry.
    ASSERT_EQ(state->doc().history().size(), steps + 1);
    EXPECT_EQ(state->doc().history().back().name, row.step);
    EXPECT_NE(state->selection().selectedLayer(), 0);
  }
  EXPECT_EQ(layers(), before + 4);

  // A file that cannot be read is refused by name, and nothing is added.
  const std::size_t items = state->doc().project.items.size();
  host->importFiles({dir.file("missing clip.mov")});
  // The message names the file without its folder. The reason after the colon is not pinned, only
  // printed on failure.
  EXPECT_EQ(state->statusLine().text().rfind("Cannot import missing clip.mov: ", 0), 0u)
      << state->statusLine().text();
  EXPECT_EQ(state->doc().project.items.size(), items);
}

TEST_F(StateShellHostTest, TheProjectGivenAtStartOpensFromItsReadAheadOnly) {
  // The file on disk and a read-ahead of other content: which one opens
  // shows whether the file was read again.
  const auto project = [](const std::string& compName) {
    // The composition's name is the one thing that differs between two projects made here, so it
    // tells which was opened.
    core::Document doc;
    doc.createComp(compName, 320, 180, core::Rational{25, 1}, core::kTicksPerSecond,
                   core::Color{0, 0, 0, 1}, 0, false);
    // A member of a local is not moved by a plain return, so without the move the project would be
    // copied.
    return std::move(doc.project);
  };
  const std::string film = dir.file("film.tarn");
  std::string error;
  ASSERT_TRUE(core::saveProject(project("On Disk"), film, &error)) << error;
  struct Case {
    std::string readAheadPath;
    std::vector<std::string> files;
    std::string opens;
  };
  const Case cases[] = {
      {film, {film}, "Read Ahead"},
      {dir.file("other.tarn"), {film}, "On Disk"}, // read for another file
      {"", {film}, "On Disk"},                     // nothing read ahead
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.readAheadPath.empty() ? "none" : c.readAheadPath);
    ASSERT_TRUE(state->closeProject());
    ReadAhead ahead;
    ahead.path = c.readAheadPath;
    // Stays true even in the row with an empty path, so the path alone decides whether the
    // read-ahead is used.
    ahead.ok = true;
    ahead.project = project("Read Ahead");
    openStartFiles(*host, c.files, std::move(ahead));
    const core::Item* active = state->doc().project.findItem(state->navigation().activeComp());
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->name, c.opens);
    // Holds for the read-ahead too: its content is shown under the path of the file asked for.
    EXPECT_EQ(state->file().path(), film);
  }
}

TEST_F(StateShellHostTest, MediaGivenOnTheStartPageOpensTheProjectThatHoldsIt) {
  // As the program starts: a fresh project behind the start page.
  ASSERT_TRUE(state->closeProject());
  ASSERT_TRUE(host->startPageShown());
  media::VideoFrame picture;
  picture.width = 4;
  picture.height = 2;
  // 4 × 2 pixels of 4 bytes make 32 bytes, all set to 200.
  picture.pixels8.assign(4 * 2 * 4, 200);
  const std::string still = dir.file("still.png");
  std::string error;
  ASSERT_TRUE(media::savePng(still, picture, &error)) << error;

  // Nothing imported: the start page stays.
  openStartFiles(*host, {dir.file("missing clip.mov")});
  EXPECT_TRUE(host->startPageShown());

  // The command line's picture is imported and its project shown.
  const StartFiles start = openStartFiles(*host, {still});
  EXPECT_EQ(start.files, std::vector<std::string>{still});
  EXPECT_FALSE(host->startPageShown());
  EXPECT_EQ(state->statusLine().text(), "Imported still.png");
  const core::CompData* comp = state->time().activeCompData();
  ASSERT_NE(comp, nullptr);
  ASSERT_EQ(comp->layers.size(), 1u);
  // The layer's source id leads back to the imported item, which is named after the file without
  // its folder.
  const core::Item* item = state->doc().project.findItem(comp->layers[0].source);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->name, "still.png");
}

// A quit asked from outside (a logout, a shutdown, a kill) asks no one: the
// work its autosave does not hold yet goes there, nothing else is written,
// and the quit is granted.
TEST_F(StateShellHostTest, AQuitFromOutsideAutosavesOnlyWorkNotYetKept) {
  enum Before { Edited, Saved, EditedAndAutosaved, EditedWithAutosaveOff };
  const struct {
    const char* name;
    Before before;
    int written;           // autosaves the quit writes
    std::size_t autosaves; // the project's autosaves afterwards
  } cases[] = {
      {"an unsaved edit", Edited, 1, 1},
      {"everything saved", Saved, 0, 0},
      {"an edit the autosave holds already", EditedAndAutosaved, 0, 1},
      {"an unsaved edit with autosaves turned off", EditedWithAutosaveOff, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case keeps one case's autosaves out of the next one's list.
    const std::string file = dir.file(std::string(c.name) + "/Film.tarn");
    state->createProject("Film", file);
    ASSERT_EQ(state->file().path(), file);
    // Set in every round, so no case inherits the preference from the one before.
    state->preferences().setAutosaveOn(c.before != EditedWithAutosaveOff);
    if (c.before != Saved)
      state->doc().createComp("Unsaved edit", 320, 180, {25, 1}, core::kTicksPerSecond,
                              {0, 0, 0, 1}, 0, false);
    // The edit is now in an autosave, so the quit must write none while the list still holds this
    // one.
    if (c.before == EditedAndAutosaved) {
      ASSERT_TRUE(state->autosave());
    }
    // The case before left the request set, which would let the check below pass without a quit.
    state->dialogs().setQuitRequested(false);

    // Drops the line logged by the autosave made above, so that only the quit's own writes are
    // counted.
    logLines.clear();
    host->quitFromOutside();
    EXPECT_TRUE(host->quitRequested());
    EXPECT_EQ(std::count_if(logLines.begin(), logLines.end(),
                            [](const std::string& line) { return line.starts_with("autosaved "); }),
              c.written);
    const std::vector<AutosaveEntry> autosaves = listAutosaves(file);
    ASSERT_EQ(autosaves.size(), c.autosaves);
    // With at most one autosave expected, the front entry is the one that has to hold the edit.
    if (!autosaves.empty()) {
      core::Project kept;
      std::string error;
      ASSERT_TRUE(core::loadProject(autosaves.front().path, kept, &error)) << error;
      bool found = false;
      for (const core::Item& item : kept.items)
        found = found || (item.comp() && item.name == "Unsaved edit");
      EXPECT_TRUE(found) << "the autosave does not hold the edit";
    }
    // The project's own file keeps what the user saved.
    core::Project saved;
    std::string error;
    ASSERT_TRUE(core::loadProject(file, saved, &error)) << error;
    for (const core::Item& item : saved.items)
      EXPECT_NE(item.name, "Unsaved edit");
    // The next case starts from a saved project.
    ASSERT_TRUE(state->save());
  }
}

} // namespace
} // namespace state_shell_host_test
} // namespace tarn::app
