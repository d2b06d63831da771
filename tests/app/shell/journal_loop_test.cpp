// The action journal as the main loop drives it over a real application
// state: every undo step a block, undos as "Undo " blocks, a drag group once
// after its release, and the journal replayed into a fresh state.
#include "app/shell/main_loop.h"
#include "app/shell/state_shell_host.h"
#include "app/state/action_journal.h"
#include "app/state/app_state.h"
#include "core/io/project_file.h"
#include "effects/catalog/catalogue.h"
#include "fake_loop.h"
#include "log_capture.h"
#include "temp_folder.h"
#include "test_data.h"
#include "ui/fake_window.h"
#include "ui/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace tarn::app {
namespace journal_loop_test {
namespace {

namespace fs = std::filesystem;

// Runs the real main loop over a real application state, with only the window, the output and the
// clock faked, and checks the journal file it leaves behind. A test edits the document and then
// calls iterate(), which is when the loop notices the step and appends it through the seams. The
// readers flush the journal first and then pick its comment lines out of the text. The last test
// runs the file as a script in a second state and compares the layers.
struct JournalRig {
  tarn::testing::TempDir dir;
  std::unique_ptr<AppState> state;
  std::unique_ptr<StateShellHost> shell;
  ui::testing::FakeWindow uiWindow;
  ui::Host host{&uiWindow};
  testing::FakeLoopWindow window;
  testing::FakeOutput output;
  ::tarn::testing::LogCapture log;
  // The journal's seams as the program wires them, on a clock standing still.
  struct Seams final : NoLoopSeams {
    // The reference is followed only when the loop calls a seam, so the rig may pass itself in
    // before its constructor has made the state.
    explicit Seams(JournalRig& r) : rig(r) {}
    JournalRig& rig;
    // A fixed time means that no iteration can depend on time having passed; what the journal
    // gains comes from the edits alone.
    double now() override { return 1000.0; }
    void startJournal() override { rig.state->journal().start(); }
    void appendJournal(const std::string& name) override { rig.state->journal().step(name); }
  };
  // Declared before the loop, which is given a reference to it, and so destroyed after the loop.
  // The same order holds for the state, shell, host, window and output.
  Seams seams{*this};
  std::unique_ptr<MainLoop> loop;
  core::ObjectId comp = 0;

  JournalRig() {
    effects::installCatalogue();
    // This is the folder that makeState names as logDir, made before any state is set up to use
    // it.
    fs::create_directories(dir.path() / "logs");
    state = makeState(dir);
    comp = state->doc().createComp("Main", 320, 180, {30, 1}, 4 * core::kTicksPerSecond,
                                   {0, 0, 0, 1}, 0, false);
    state->navigation().setActiveComp(comp);
    // Creating the composition is set-up, not a step. With the history emptied before the loop
    // first looks, the journal's blocks begin with what the test itself does.
    state->doc().clearHistory();
    shell = std::make_unique<StateShellHost>(*state);
    host.setRoot(std::make_unique<ui::Widget>());
    loop = std::make_unique<MainLoop>(*shell, host, window, output, seams, MainLoop::Start{});
    // Started once the composition exists and is active, so it belongs to the journal's starting
    // point; this is the first of the snapshots counted later.
    state->journal().start();
  }

  // Static, so that the replay test can make a second, empty state without building another rig
  // around it.
  static std::unique_ptr<AppState> makeState(const tarn::testing::TempDir& dir) {
    AppStateServices services;
    services.noSound = true;
    services.logLine = [](std::string_view) {};
    services.productDir = dir.str() + "/Documents/Tarn Orrery Lite/";
    services.logDir = dir.str() + "/logs/";
    return std::make_unique<AppState>(std::move(services));
  }

  // The journal as written once its writer has caught up.
  std::string journal() const {
    state->journal().flush();
    return tarn::testing::readFile(fs::u8path(state->journal().path()));
  }

  // The comment lines of the recorded steps, in order.
  std::vector<std::string> blocks() const {
    std::vector<std::string> out;
    const std::string text = journal();
    // Comments above the first project.open call are not steps, so the search begins there. If the
    // call is missing, at is npos, the loop finds nothing and the list stays empty.
    std::size_t at = text.find("tarn.project.open(");
    while ((at = text.find("\n// ", at)) != std::string::npos) {
      // at is the line break in front of the comment, so the search for the line's end has to
      // begin one character later.
      const std::size_t end = text.find('\n', at + 1);
      // The four characters skipped are the line break, the two slashes and the space: from "\n//
      // Move" the text kept is "Move".
      const std::string line = text.substr(at + 4, end - at - 4);
      if (line.rfind("opened: ", 0) != 0) out.push_back(line);
      // Going on from the closing line break, not past it, lets a comment on the very next line
      // match as well.
      at = end;
    }
    return out;
  }

  std::size_t logged(const std::string& prefix) const {
    const std::vector<std::string> lines = log.lines();
    // Counts only lines that begin with the colon, the space and the prefix; the same words
    // further along a line do not count.
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(": " + prefix) == 0; });
  }
};

TEST(JournalLoop, StepsAndUndosBecomeBlocksAndAnEmptyNameNone) {
  JournalRig rig;
  rig.loop->iterate();
  rig.state->doc().addSolid(rig.comp, "Red", {1, 0, 0, 1}, {100, 100}, 0);
  // Read before the undo, since undoing takes the step off the history and the label would then
  // name something else.
  const std::string step = rig.state->undoLabel();
  rig.loop->iterate();
  rig.state->undo();
  rig.loop->iterate();
  EXPECT_EQ(rig.blocks(), (std::vector<std::string>{step, "Undo " + step}));

  // A step without a name: undoing it records nothing and logs no "undo: ".
  rig.state->doc().beginUndoGroup("");
  rig.state->doc().addSolid(rig.comp, "Blue", {0, 0, 1, 1}, {100, 100}, 0);
  rig.state->doc().endUndoGroup();
  rig.loop->iterate();
  // The whole text is compared, not just the block names, so even a block without a name would be
  // caught.
  const std::string before = rig.journal();
  const std::size_t undos = rig.logged("undo: ");
  rig.state->undo();
  rig.loop->iterate();
  EXPECT_EQ(rig.journal(), before);
  EXPECT_EQ(rig.logged("undo: "), undos) << ::testing::PrintToString(rig.log.lines());
}

TEST(JournalLoop, ADragGroupIsOneBlockAfterItsRelease) {
  JournalRig rig;
  const core::ObjectId layer =
      rig.state->doc().addSolid(rig.comp, "Red", {1, 0, 0, 1}, {100, 100}, 0);
  rig.loop->iterate();
  const std::size_t before = rig.blocks().size();
  const core::PropertyRef position{rig.comp, layer, 0, "transform.position"};
  rig.state->doc().beginUndoGroup("Move");
  for (int i = 1; i <= 3; ++i) {
    // The group stays open through three iterations, as in a drag that lasts several frames, and
    // the block count must not move in any of them.
    rig.state->doc().setValue(position, core::Vec2{10.0 * i, 5.0 * i}, 0);
    rig.loop->iterate();
    EXPECT_EQ(rig.blocks().size(), before) << "frame " << i << " of the drag";
  }
  rig.state->doc().endUndoGroup();
  rig.loop->iterate();
  // The second iteration has nothing new to record; it would expose a group that is written again
  // on each frame after the release.
  rig.loop->iterate();
  const std::vector<std::string> blocks = rig.blocks();
  ASSERT_EQ(blocks.size(), before + 1);
  EXPECT_EQ(blocks.back(), "Move");
}

TEST(JournalLoop, OpeningAProjectStartsAnotherStartingPoint) {
  JournalRig rig;
  rig.loop->iterate();
  // Built and saved apart from the rig's state, so making this project leaves no step in the
  // journal under test.
  core::Document other;
  other.createComp("Other", 64, 64, {25, 1}, core::kTicksPerSecond, {0, 0, 0, 1}, 0, false);
  const std::string path = rig.dir.file("other.tarn");
  std::string error;
  ASSERT_TRUE(core::saveProject(other.project, path, &error)) << error;
  rig.state->openPath(path, "");
  rig.loop->iterate();
  // One snapshot from the rig's constructor and one for the opened project.
  EXPECT_EQ(rig.state->journal().snapshots(), 2);
  EXPECT_NE(rig.journal().find("// opened: " + path + "\n"), std::string::npos);
  EXPECT_TRUE(rig.blocks().empty()); // the open itself is no step
}

TEST(JournalLoop, TheJournalRunAsAScriptRebuildsTheProject) {
  JournalRig rig;
  rig.loop->iterate();
  const core::ObjectId red =
      rig.state->doc().addSolid(rig.comp, "Red", {1, 0, 0, 1}, {100, 100}, 0);
  rig.loop->iterate();
  rig.state->doc().addSolid(rig.comp, "Green", {0, 1, 0, 1}, {50, 50}, 0);
  rig.loop->iterate();
  rig.state->doc().setValue({rig.comp, red, 0, "transform.opacity"}, 40.0, 0);
  rig.loop->iterate();
  rig.state->doc().renameLayer(rig.comp, red, "Crimson");
  rig.loop->iterate();
  // Leaves an undo in the journal, so the replay has to carry out both the rename and its reversal
  // to arrive at the same layers.
  rig.state->undo(); // the rename
  rig.loop->iterate();

  // The script is read straight from the file here, without the rig's journal() helper, so pending
  // writes have to be finished first.
  rig.state->journal().flush();
  auto fresh = JournalRig::makeState(rig.dir);
  fresh->scriptFiles().runScriptFile(rig.state->journal().path());
  // The status text is checked before the layers, so a script that did not run to its end is told
  // apart from one that built something different.
  EXPECT_EQ(fresh->statusLine().text(),
            "Ran " + fs::u8path(rig.state->journal().path()).filename().string());
  const core::CompData* want = rig.state->doc().project.findComp(rig.comp);
  const core::CompData* got = fresh->doc().project.findComp(rig.comp);
  // The lookup uses the id from the first state, so the replay must bring back the composition
  // under the same id, not just an equal one.
  ASSERT_TRUE(got);
  ASSERT_EQ(got->layers.size(), want->layers.size());
  for (std::size_t i = 0; i < want->layers.size(); ++i)
    EXPECT_EQ(got->layers[i], want->layers[i]) << i;
  // Red was added first and ends up last in the list, behind Green. Its name shows that the undone
  // rename to Crimson did not survive the replay.
  EXPECT_EQ(got->layers.back().name, "Red");
}

} // namespace
} // namespace journal_loop_test
} // namespace tarn::app
