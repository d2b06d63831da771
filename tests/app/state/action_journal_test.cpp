// The action journal's files: its header, a snapshot and an opening line per
// starting point, one block per recorded step, and the pruning of old
// journals with their snapshots.
#include "app/state/action_journal.h"
#include "app/state/app_host.h"
#include "app/state/journal_worker.h"
#include "app/state/state_fixture.h"
#include "core/io/item_record.h"
#include "core/io/project_file.h"
#include "test_data.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

#include <sys/stat.h>

namespace tarn::app::testing {
namespace action_journal_test {
namespace {

namespace fs = std::filesystem;

using tarn::testing::readFile;

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(folder))
    names.insert(e.path().filename().string());
  return names;
}

class ActionJournal : public StateTest {
protected:
  ActionJournal() {
    fs::create_directories(logs);
    state = makeJournalState();
  }

  std::unique_ptr<AppState> makeJournalState() {
    AppStateServices services;
    services.clock = &clock;
    services.wallClock = [this] { return wallTime; };
    services.logLine = [this](std::string_view line) { logLines.emplace_back(line); };
    services.noSound = true;
    services.productDir = dir.str() + "/Documents/Tarn Orrery Lite/";
    services.logDir = logs.string() + "/";
    return std::make_unique<AppState>(std::move(services));
  }

  // The journal as written once its writer has caught up.
  std::string journalText() const {
    state->journal().flush();
    return readFile(fs::u8path(state->journal().path()));
  }

  // A saved project of one composition under that name.
  std::string savedProject(const std::string& name) {
    core::Document doc;
    doc.createComp(name, 64, 64, {25, 1}, core::kTicksPerSecond, {0, 0, 0, 1}, 0, false);
    const std::string path = dir.file(name + ".tarn");
    std::string error;
    EXPECT_TRUE(core::saveProject(doc.project, path, &error)) << error;
    return path;
  }

  fs::path logs = dir.path() / "logs";
};

TEST_F(ActionJournal, StartsWithTheHeaderAndASnapshotOfTheProject) {
  addComp("Start");
  state->journal().start();
  const std::string stem = "journal-" + timeStamp(wallTime);
  EXPECT_EQ(state->journal().path(), logs.string() + "/" + stem + ".js");
  const std::string snapshot = logs.string() + "/" + stem + "-1.tarn";
  EXPECT_EQ(journalText(), std::string(kJournalHeader) + "\n// opened: (new project)\n" +
                               "tarn.project.open(\"" + snapshot + "\");\n");
  core::Project read;
  std::string error;
  ASSERT_TRUE(core::loadProject(snapshot, read, &error)) << error;
  EXPECT_EQ(read.items.size(), state->doc().project.items.size());
  EXPECT_EQ(timeStamp(wallTime).size(), 15u); // "%Y%m%d-%H%M%S"
}

// The journal replays the user's work and its snapshots are whole
// projects: both are the user's alone, whatever the umask, while a project
// saved by the user keeps following it.
TEST_F(ActionJournal, JournalAndSnapshotsAreTheUsersAlone) {
  const mode_t umask = ::umask(022);
  addComp("Start");
  state->journal().start();
  addComp("Second");
  state->journal().step("New Composition");
  const std::string project = savedProject("Mine");
  state->journal().flush();
  ::umask(umask);
  auto modeOf = [](const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0u;
  };
  EXPECT_EQ(modeOf(state->journal().path()), 0600u);
  const fs::path journal = fs::u8path(state->journal().path());
  EXPECT_EQ(modeOf((journal.parent_path() / journal.stem()).string() + "-1.tarn"), 0600u);
  EXPECT_EQ(modeOf(project), 0644u);
}

TEST_F(ActionJournal, TwoOpenedProjectsAddSnapshotsTwoAndThree) {
  const std::string first = savedProject("First"), second = savedProject("Second");
  state->journal().start();
  state->openPath(first, "");
  state->journal().start();
  state->openPath(second, "");
  state->journal().start();
  ASSERT_EQ(state->file().path(), second);
  EXPECT_EQ(state->journal().snapshots(), 3);
  const std::string text = journalText();
  const std::string base = state->journal().path().substr(0, state->journal().path().size() - 3);
  const std::string lines[] = {
      "// opened: (new project)\ntarn.project.open(\"" + base + "-1.tarn\");\n",
      "// opened: " + first + "\ntarn.project.open(\"" + base + "-2.tarn\");\n",
      "// opened: " + second + "\ntarn.project.open(\"" + base + "-3.tarn\");\n",
  };
  std::size_t at = 0;
  for (const std::string& line : lines) {
    const std::size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\nin\n" << text;
    at = found + line.size();
  }
  for (int n = 1; n <= 3; ++n)
    EXPECT_TRUE(fs::exists(base + "-" + std::to_string(n) + ".tarn")) << n;
}

TEST_F(ActionJournal, StepsAppendTheirBlocksAndAnUnchangedProjectNothing) {
  addComp("Main");
  state->journal().start();
  const std::string before = journalText();
  state->journal().step("Nothing Changed");
  EXPECT_EQ(journalText(), before);

  addLayer("Red");
  state->journal().step("Add Solid");
  const std::string after = journalText();
  ASSERT_GT(after.size(), before.size());
  EXPECT_EQ(after.compare(0, before.size(), before), 0);
  EXPECT_EQ(after.substr(before.size()).rfind("// Add Solid\n", 0), 0u) << after;
}

// The edits of a session, each one undo step, recorded as the main loop
// records them; the journal run in a fresh state must give the same project
// in its saved form, whichever statement each step became.
TEST_F(ActionJournal, ReplayRebuildsTheProjectAfterEditsOfEveryKind) {
  const core::ObjectId comp = addComp("Main");
  const core::ObjectId first = addLayer("First");
  state->doc().clearHistory();
  state->journal().start();
  core::Document& doc = state->doc();
  core::ObjectId solid = 0, text = 0, effect = 0, folder = 0;
  const core::PropertyRef opacity{comp, first, 0, "transform.opacity"};
  const core::PropertyRef position{comp, first, 0, "transform.position"};
  struct Edit {
    const char* what;
    std::function<bool()> run;
  };
  const Edit edits[] = {
      {"property value", [&] { return doc.setValue(opacity, 40.0, 0); }},
      {"keyframe",
       [&] {
         return doc.setKeyframe(position, core::kTicksPerSecond, core::Vec2{9, 7});
       }},
      {"second keyframe",
       [&] {
         return doc.setKeyframe(position, 2 * core::kTicksPerSecond, core::Vec2{90, 70});
       }},
      {"expression",
       [&] {
         return doc.setExpression({comp, first, 0, "transform.rotation"}, "time * 10");
       }},
      {"new solid",
       [&] {
         return (solid = doc.addSolid(comp, "Blue", {0, 0, 1, 1}, {50, 40}, 0)) != 0;
       }},
      {"new text", [&] { return (text = doc.addTextLayer(comp, "Title", "Hello", 48, 0)) != 0; }},
      {"effect add",
       [&] { return (effect = doc.addEffect(comp, solid, "tarn.gaussianBlur")) != 0; }},
      {"effect parameter",
       [&] {
         const core::EffectInstance* e = doc.project.findLayer(comp, solid)->findEffect(effect);
         for (const core::Property& p : e->params)
           if (std::holds_alternative<double>(p.value))
             return doc.setValue({comp, solid, effect, p.match}, 12.5, 0);
         return false;
       }},
      {"layer rename", [&] { return doc.renameLayer(comp, first, "Renamed"); }},
      {"layer order", [&] { return doc.moveLayer(comp, first, 0); }},
      {"layer delete", [&] { return doc.removeLayer(comp, text); }},
      {"item rename", [&] { return doc.renameItem(comp, "Main, renamed"); }},
      {"new folder", [&] { return (folder = doc.createFolder("Folder", 0)) != 0; }},
      {"item move", [&] { return doc.moveItems({comp}, folder) == 1; }},
      {"new composition",
       [&] {
         return doc.createComp("Second", 320, 240, {25, 1}, core::kTicksPerSecond, {0, 0, 0, 1}, 0,
                               false) != 0;
       }},
      // A drag: one group whose changes of one property merge into one.
      {"merged drag",
       [&] {
         const core::Document::UndoGroup group(doc, "Drag Opacity");
         for (double v : {10.0, 20.0, 30.0})
           if (!doc.setValue(opacity, v, 0)) return false;
         return true;
       }},
      {"a change merged into the last step",
       [&] {
         if (!doc.continueUndoGroup()) return false;
         const bool set = doc.setValue(opacity, 35.0, 0);
         doc.endUndoGroup();
         return set;
       }},
      {"two layers in one step",
       [&] {
         const core::Document::UndoGroup group(doc, "Two Layers");
         return doc.renameLayer(comp, first, "Both") && doc.renameLayer(comp, solid, "Both too");
       }},
      // A cancelled group changes nothing, and the next step still sees
      // what it touched and took back.
      {"cancelled group, then a value",
       [&] {
         doc.beginUndoGroup("Cancelled");
         const bool set = doc.setValue(opacity, 77.0, 0);
         doc.cancelUndoGroup();
         return set && doc.setValue({comp, solid, 0, "transform.opacity"}, 55.0, 0);
       }},
      // Every layer below the new one moves down by one.
      {"new layer on top of the others",
       [&] {
         return doc.addSolid(comp, "Top", {1, 0, 0, 1}, {8, 8}, 0) != 0;
       }},
      {"new layer at the bottom",
       [&] {
         return doc.addSolid(comp, "Bottom", {0, 1, 0, 1}, {8, 8}, 99) != 0;
       }},
      {"layer moved down", [&] { return doc.moveLayer(comp, first, 3); }},
  };
  for (const Edit& edit : edits) {
    ASSERT_TRUE(edit.run()) << edit.what;
    state->journal().step(state->undoLabel());
  }
  // An undo and its redo are steps too.
  for (int i = 0; i < 2; ++i) {
    state->undo();
    ASSERT_FALSE(state->redoLabel().empty());
    state->journal().step("Undo " + state->redoLabel());
  }
  state->redo();
  state->journal().step(state->undoLabel());
  ASSERT_EQ(state->doc().redoStack().size(), 1u);
  state->journal().flush();

  std::unique_ptr<AppState> replayed = makeState();
  replayed->scriptFiles().runScriptFile(state->journal().path());
  ASSERT_EQ(replayed->statusLine().text(),
            "Ran " + fs::u8path(state->journal().path()).filename().string());
  const core::Project& want = state->doc().project;
  const core::Project& got = replayed->doc().project;
  ASSERT_EQ(got.items.size(), want.items.size());
  for (std::size_t i = 0; i < want.items.size(); ++i)
    EXPECT_EQ(core::itemToJsonText(got.items[i]), core::itemToJsonText(want.items[i]))
        << want.items[i].name;
  EXPECT_EQ(got.nextId, want.nextId);
}

// What a step hands to the journal's writer: the project exactly, with every
// item and layer that did not change shared with the step before and every
// one that did copied anew.
TEST_F(ActionJournal, SharedPiecesAreTheProjectAndShareWhatDidNotChange) {
  const core::ObjectId comp = addComp("Main");
  const core::ObjectId a = addLayer("A"), b = addLayer("B"), c = addLayer("C");
  const core::ObjectId other = addComp("Other");
  state->navigation().setActiveComp(comp);
  core::Document& doc = state->doc();
  struct Edit {
    const char* what;
    std::function<bool()> run;
  };
  const Edit edits[] = {
      {"nothing", [] { return true; }},
      {"one layer's value",
       [&] {
         return doc.setValue({comp, b, 0, "transform.opacity"}, 20.0, 0);
       }},
      {"layer order", [&] { return doc.moveLayer(comp, c, 0); }},
      {"layer removed", [&] { return doc.removeLayer(comp, a); }},
      {"layer added",
       [&] {
         return doc.addSolid(comp, "D", {0, 1, 0, 1}, {10, 10}, 1) != 0;
       }},
      {"composition renamed", [&] { return doc.renameItem(comp, "Renamed"); }},
      {"composition settings",
       [&] {
         return doc.setCompSettings(comp, {640, 360, {24, 1}, core::kTicksPerSecond, {1, 1, 1, 1}});
       }},
      {"item removed", [&] { return doc.removeItem(other) >= 0; }},
  };
  std::shared_ptr<const SharedProject> last = shareProject(doc.project, nullptr);
  ASSERT_TRUE(last->assemble() == doc.project);
  for (const Edit& edit : edits) {
    const core::Project before = doc.project;
    ASSERT_TRUE(edit.run()) << edit.what;
    // Without the document's word on what changed: every piece compared.
    std::shared_ptr<const SharedProject> now = shareProject(doc.project, last.get());
    EXPECT_TRUE(now->assemble() == doc.project) << edit.what;
    ASSERT_EQ(now->items.size(), doc.project.items.size());
    for (std::size_t i = 0; i < now->items.size(); ++i) {
      const core::Item& item = doc.project.items[i];
      const core::Item* was = before.findItem(item.id);
      const auto earlier = std::find_if(last->items.begin(), last->items.end(),
                                        [&](const auto& p) { return p->item.id == item.id; });
      const bool unchanged = was && *was == item;
      if (unchanged && i < last->items.size() && last->items[i]->item.id == item.id) {
        EXPECT_EQ(now->items[i], *earlier) << edit.what << ": item " << item.name;
      } else if (was && !unchanged) {
        EXPECT_NE(now->items[i], *earlier) << edit.what << ": item " << item.name;
      }
      const core::CompData* data = item.comp();
      if (!data || earlier == last->items.end()) continue;
      for (std::size_t l = 0; l < data->layers.size(); ++l) {
        const core::Layer& layer = data->layers[l];
        const auto& old = (*earlier)->layers;
        const auto kept =
            std::find_if(old.begin(), old.end(), [&](const auto& p) { return p->id == layer.id; });
        if (kept != old.end() && **kept == layer) {
          EXPECT_EQ(now->items[i]->layers[l], *kept) << edit.what << ": layer " << layer.name;
        } else if (kept != old.end()) {
          EXPECT_NE(now->items[i]->layers[l], *kept) << edit.what << ": layer " << layer.name;
        }
      }
    }
    last = now;
  }
  EXPECT_EQ(doc.project.findComp(comp)->width, 640); // the settings edit took
}

// With the document's word on what each step touched, the hand-over takes
// every item and layer it does not name from the step before without
// comparing it, copies what it names, and still is the project exactly;
// an edit that does not say what it touched is compared piece by piece.
TEST_F(ActionJournal, TrackedStepsShareWhatTheDocumentDidNotTouch) {
  const core::ObjectId comp = addComp("Main");
  const core::ObjectId a = addLayer("A"), b = addLayer("B"), c = addLayer("C");
  const core::ObjectId other = addComp("Other");
  addLayer("In Other");
  state->navigation().setActiveComp(comp);
  core::Document& doc = state->doc();
  core::ObjectId added = 0;
  struct Edit {
    const char* what;
    std::function<bool()> run;
    // The layers of `comp` copied anew; nullopt: the document could not say
    // (everything compared, nothing asserted about sharing).
    std::function<std::optional<std::set<core::ObjectId>>()> copied;
  };
  using Ids = std::optional<std::set<core::ObjectId>>;
  const Edit edits[] = {
      {"nothing", [] { return true; }, [] { return Ids(std::set<core::ObjectId>{}); }},
      {"one layer's value",
       [&] {
         return doc.setValue({comp, b, 0, "transform.opacity"}, 20.0, 0);
       },
       [&] { return Ids({b}); }},
      // A plug-in's change reopens the last step and merges into it.
      {"a change merged into the last step",
       [&] {
         if (!doc.continueUndoGroup()) return false;
         const bool set = doc.setValue({comp, b, 0, "transform.opacity"}, 25.0, 0);
         doc.endUndoGroup();
         return set;
       },
       [&] { return Ids({b}); }},
      {"the same value dragged further",
       [&] {
         const core::Document::UndoGroup group(doc, "Drag");
         return doc.setValue({comp, b, 0, "transform.opacity"}, 30.0, 0) &&
                doc.setValue({comp, b, 0, "transform.opacity"}, 40.0, 0);
       },
       [&] { return Ids({b}); }},
      {"layer added on top",
       [&] {
         return (added = doc.addSolid(comp, "D", {0, 1, 0, 1}, {10, 10}, 0)) != 0;
       },
       [&] { return Ids({added}); }},
      {"layer order", [&] { return doc.moveLayer(comp, c, 0); }, [&] { return Ids({c}); }},
      {"undo", [&] { return doc.undo(); }, [&] { return Ids({c}); }},
      {"redo", [&] { return doc.redo(); }, [&] { return Ids({c}); }},
      {"two steps between hand-overs",
       [&] {
         return doc.renameLayer(comp, a, "A2") &&
                doc.setValue({comp, c, 0, "transform.rotation"}, 9.0, 0);
       },
       [&] {
         return Ids({a, c});
       }},
      {"a parent", [&] { return doc.setLayerParent(comp, c, a, 0); }, [&] { return Ids({c}); }},
      // The deletion names its layer and the child it leaves without a parent.
      {"the parent removed", [&] { return doc.removeLayer(comp, a); }, [&] { return Ids({c}); }},
      {"composition settings",
       [&] {
         return doc.setCompSettings(comp, {640, 360, {24, 1}, core::kTicksPerSecond, {1, 1, 1, 1}});
       },
       [] { return Ids(); }},
  };
  std::shared_ptr<const SharedProject> last = shareProject(doc.project, nullptr);
  // What changed since the last hand-over, as the journal asks it.
  std::int64_t sharedAt = doc.revision();
  const auto touchedSinceLast = [&] {
    core::Document::Touched touched = doc.touchedSince(sharedAt);
    sharedAt = doc.revision();
    return touched;
  };
  for (const Edit& edit : edits) {
    ASSERT_TRUE(edit.run()) << edit.what;
    const core::Document::Touched touched = touchedSinceLast();
    const Ids copied = edit.copied();
    EXPECT_EQ(touched.all, !copied.has_value()) << edit.what;
    std::shared_ptr<const SharedProject> now = shareProject(doc.project, last.get(), &touched);
    EXPECT_TRUE(now->assemble() == doc.project) << edit.what;
    const auto piece = [](const SharedProject& p, core::ObjectId id) {
      return *std::find_if(p.items.begin(), p.items.end(),
                           [&](const auto& i) { return i->item.id == id; });
    };
    // The other composition was not touched: its piece is the one before.
    EXPECT_EQ(piece(*now, other), piece(*last, other)) << edit.what;
    if (copied) {
      const SharedItem& was = *piece(*last, comp);
      const SharedItem& is = *piece(*now, comp);
      for (const std::shared_ptr<const core::Layer>& layer : is.layers) {
        const auto before = std::find_if(was.layers.begin(), was.layers.end(),
                                         [&](const auto& l) { return l->id == layer->id; });
        const bool anew = copied->count(layer->id) != 0 || before == was.layers.end();
        EXPECT_EQ(anew, before == was.layers.end() || *before != layer)
            << edit.what << ": layer " << layer->name;
      }
    }
    last = now;
  }
  // The record stays bounded: a reader left past its bound sees "everything".
  for (int i = 0; i < 5000; ++i)
    ASSERT_TRUE(doc.setValue({comp, i % 2 ? b : c, 0, "transform.opacity"}, double(i % 100), 0));
  EXPECT_TRUE(touchedSinceLast().all);
  EXPECT_FALSE(touchedSinceLast().all);
}

// A step whose text is large leaves the writer's heap full of freed copies:
// the writer hands them back itself, once, when nothing else waits, and a
// small step leaves the heaps alone.
TEST_F(ActionJournal, TheWriterGivesBackAfterALargeStepOnly) {
  const core::ObjectId comp = addComp("Main");
  core::Document& doc = state->doc();
  for (int i = 0; i < 400; ++i)
    ASSERT_NE(doc.addTextLayer(comp, "Label " + std::to_string(i),
                               "Label text " + std::to_string(i), 28, 0),
              0);
  std::atomic<int> giveBacks{0};
  const std::string path = (logs / "journal-large.js").string();
  JournalWorker worker([&] { ++giveBacks; });
  worker.create(logs.string() + "/", kJournalsKept, path, "// header\n");
  std::shared_ptr<const SharedProject> last = shareProject(doc.project, nullptr);
  worker.start(last, (logs / "journal-large-1.tarn").string(), "// opened\n");
  worker.flush();
  const auto written = [&] { return fs::file_size(fs::u8path(path)); };
  struct Step {
    const char* what;
    std::function<bool()> edit;
    bool large;
  };
  const Step steps[] = {
      // A property statement: one line.
      {"one value",
       [&] {
         const core::ObjectId first = doc.project.findComp(comp)->layers.front().id;
         return doc.setValue({comp, first, 0, "transform.opacity"}, 50.0, 0);
       },
       false},
      // A restore of the composition's new layer and its layers' order.
      {"new layer",
       [&] {
         return doc.addSolid(comp, "Solid", {1, 0, 0, 1}, {8, 8}, 0) != 0;
       },
       false},
      // A restore of the whole composition.
      {"renamed composition", [&] { return doc.renameItem(comp, "Renamed"); }, true},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(step.edit()) << step.what;
    const int before = giveBacks.load();
    const auto size = written();
    last = shareProject(doc.project, last.get());
    worker.step(last, step.what);
    worker.flush();
    ASSERT_EQ(written() - size >= JournalWorker::kLargeStepText, step.large) << step.what;
    EXPECT_EQ(giveBacks.load() - before, step.large ? 1 : 0) << step.what;
  }
}

// Quitting right after a burst of steps loses none of them, and their
// blocks stand in the order of the steps.
TEST_F(ActionJournal, AQuitWritesEveryStepHandedOverInOrder) {
  const core::ObjectId comp = addComp("Main");
  const core::ObjectId layer = addLayer("Red");
  state->journal().start();
  const std::string path = state->journal().path();
  constexpr int kSteps = 40;
  for (int i = 1; i <= kSteps; ++i) {
    if (i % 4 == 0)
      state->doc().addSolid(comp, "Solid " + std::to_string(i), {0, 1, 0, 1}, {10, 10}, 0);
    else
      state->doc().setValue({comp, layer, 0, "transform.opacity"}, double(i), 0);
    state->journal().step("Step " + std::to_string(i));
  }
  state.reset();

  const std::string text = readFile(fs::u8path(path));
  std::size_t at = 0;
  for (int i = 1; i <= kSteps; ++i) {
    const std::string line = "\n// Step " + std::to_string(i) + "\n";
    const std::size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line;
    at = found + line.size();
  }
  const std::string last = "// Step 39\ntarn.$prop(" + std::to_string(comp) + ", " +
                           std::to_string(layer) +
                           ", null, \"transform.opacity\").setValue(39.0);\n";
  EXPECT_NE(text.find(last), std::string::npos) << last;
}

TEST_F(ActionJournal, AStepBeforeAnyStartStartsTheJournalInstead) {
  state->journal().step("Early");
  EXPECT_EQ(state->journal().snapshots(), 1);
  EXPECT_EQ(journalText().find("// Early"), std::string::npos);
}

TEST_F(ActionJournal, AProjectPathWithALineBreakStaysInsideTheComment) {
  const std::string path = savedProject("Two\nLines");
  state->openPath(path, "");
  ASSERT_EQ(state->file().path(), path);
  state->journal().start();
  const std::string text = journalText();
  EXPECT_NE(text.find("// opened: " + dir.str() + "/Two Lines.tarn\n"), std::string::npos) << text;
}

TEST_F(ActionJournal, AReplayedSnapshotOpensAsANewProjectOutsideTheRecentList) {
  class Recents : public ProjectStore {
  public:
    void addRecent(const std::string& path) override { added.push_back(path); }
    std::vector<std::string> added;
  } store;
  AppStateServices services;
  services.clock = &clock;
  services.wallClock = [this] { return wallTime; };
  services.logLine = [this](std::string_view line) { logLines.emplace_back(line); };
  services.noSound = true;
  services.productDir = dir.str() + "/Documents/Tarn Orrery Lite/";
  services.logDir = logs.string() + "/";
  services.store = &store;
  state = std::make_unique<AppState>(std::move(services));
  state->dialogs().setProjectClosed(true);
  const std::string project = savedProject("Orbit");
  state->openPath(project, "");
  state->journal().start();
  state->journal().flush();
  const std::string snapshot =
      (logs / (fs::path(state->journal().path()).stem().string() + "-1.tarn")).generic_string();
  ASSERT_TRUE(fs::exists(snapshot));
  store.added.clear();

  // What the journal's first statement does: open its snapshot.
  std::unique_ptr<script::Host> host = makeAppHost(*state);
  std::string error;
  ASSERT_TRUE(host->openProject(snapshot, error)) << error;
  EXPECT_TRUE(state->file().path().empty()) << state->file().path();
  EXPECT_TRUE(state->hasUnsavedChanges());
  EXPECT_FALSE(state->dialogs().projectClosed());
  EXPECT_TRUE(store.added.empty());
  ASSERT_NE(state->doc().project.items.size(), 0u);
  EXPECT_EQ(state->doc().project.items.front().name, "Orbit");
  EXPECT_EQ(state->statusLine().text(),
            "Opened " + snapshot + " as a new project - Save asks where");
  // Save asks where rather than writing into the logs folder.
  EXPECT_FALSE(state->save());
}

TEST_F(ActionJournal, WithoutALogFolderNothingStarts) {
  AppStateServices services;
  services.logLine = [](std::string_view) {};
  services.noSound = true;
  AppState noLog(std::move(services));
  ASSERT_EQ(noLog.logFolder(), ""); // no log was started in this process
  noLog.journal().start();
  EXPECT_FALSE(noLog.journal().started());
  EXPECT_EQ(noLog.journal().snapshots(), 0);
}

TEST_F(ActionJournal, AFailedSnapshotIsLoggedAndAddsNoOpeningLine) {
  state->journal().start();
  const std::string before = journalText();
  // A folder in the way of the next snapshot's file.
  const std::string base = state->journal().path().substr(0, state->journal().path().size() - 3);
  fs::create_directories(base + "-2.tarn");
  state->journal().start();
  EXPECT_EQ(journalText(), before);
  bool logged = false;
  for (const std::string& line : logLines)
    logged = logged || line.rfind("journal: snapshot failed: ", 0) == 0;
  EXPECT_TRUE(logged);
}

TEST_F(ActionJournal, TwentyFiveOlderJournalsLoseTheFiveOldestWithTheirSnapshots) {
  std::set<std::string> older;
  for (int day = 1; day <= 25; ++day) {
    const std::string stem =
        "journal-202611" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "-120000";
    for (const std::string& name : {stem + ".js", stem + "-1.tarn", stem + "-2.tarn"}) {
      std::ofstream(logs / name) << "old";
      older.insert(name);
    }
  }
  std::ofstream(logs / "session-20261101-120000.log") << "a log";
  std::ofstream(logs / "journal-notes.txt") << "not a journal";

  state->journal().start();
  state->journal().flush();

  const std::set<std::string> names = namesIn(logs);
  int journals = 0;
  for (const std::string& name : names)
    journals += name.rfind("journal-", 0) == 0 && name.ends_with(".js");
  EXPECT_EQ(journals, 21);
  for (int day = 1; day <= 25; ++day) {
    const std::string stem =
        "journal-202611" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "-120000";
    const bool kept = day > 5;
    for (const std::string& name : {stem + ".js", stem + "-1.tarn", stem + "-2.tarn"})
      EXPECT_EQ(names.count(name), kept ? 1u : 0u) << name;
  }
  EXPECT_EQ(names.count("session-20261101-120000.log"), 1u);
  EXPECT_EQ(names.count("journal-notes.txt"), 1u);
}

} // namespace
} // namespace action_journal_test
} // namespace tarn::app::testing
