// Script files run against the state: the missing file, the one undo step a
// run makes whether it ends or throws; and over loose parts, the Scripts
// folder's listing and the files written for code editors.
#include "app/loose_parts.h"
#include "app/recorded_dialogs.h"
#include "app/state/script_files.h"
#include "app/state/state_fixture.h"
#include "script/type_definitions.h"
#include "test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace tarn::app::testing {
namespace script_files_test {
namespace {

namespace fs = std::filesystem;

using tarn::testing::readFile;

class ScriptFiles : public StateTest {
protected:
  // Written in binary so the script has exactly the given bytes on each platform. The stream is a
  // temporary that closes at the end of its statement, so the file is complete before its path is
  // returned.
  std::string script(const std::string& name, const std::string& text) {
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::size_t scriptLines() const {
    return std::count_if(logLines.begin(), logLines.end(),
                         [](const std::string& l) { return l.rfind("script: ", 0) == 0; });
  }

  std::string scripts() const { return state->productDir() + "Scripts/"; }
};

TEST_F(ScriptFiles, AMissingFileIsNamedInTheStatusLineAndNotLogged) {
  // The folder "No Such" isn't made either, so the path fails at its folder and not just at the
  // file.
  const std::string path = dir.file("No Such/tool.js");
  state->scriptFiles().runScriptFile(path);
  EXPECT_EQ(state->statusLine().text(), "No script at " + path);
  EXPECT_EQ(scriptLines(), 0u);
}

TEST_F(ScriptFiles, RunsAreOneStepNamedAfterTheFile) {
  struct Case {
    const char* file;
    const char* text;
    const char* step;
    std::string status; // empty: starts with the file's name and its error
    const char* error;
  } cases[] = {
      {"tool.min.js", "tarn.activeComp.addSolid({name: 'Made'});", "Script: tool.min",
       "Ran tool.min.js", ""},
      {"edit.js", "tarn.activeComp.addSolid({name: 'Made'});\nthrow new Error('halfway');",
       "Script: edit", "", "halfway"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A fresh state for each case, so the composition holds just the layer its own script adds,
    // and steps from the case before aren't there to undo.
    state = makeState();
    const core::ObjectId comp = addComp("Main");
    logLines.clear();
    const std::string path = script(c.file, c.text);
    // Taken after addComp, so that only steps made by the script run are counted.
    const std::uint64_t steps = state->doc().doneCount();

    state->scriptFiles().runScriptFile(path);

    EXPECT_EQ(state->doc().doneCount(), steps + 1);
    EXPECT_EQ(state->undoLabel(), c.step);
    // What the script changed before it stopped stays.
    const core::CompData* data = state->doc().project.findComp(comp);
    // Asserted, not just expected, because the next line reads layers[0].
    ASSERT_EQ(data->layers.size(), 1u);
    EXPECT_EQ(data->layers[0].name, "Made");
    EXPECT_NE(std::find(logLines.begin(), logLines.end(), "script: run " + path), logLines.end());
    if (!c.status.empty()) {
      EXPECT_EQ(state->statusLine().text(), c.status);
      continue;
    }
    const std::string prefix = std::string(c.file) + ": ";
    EXPECT_EQ(state->statusLine().text().rfind(prefix, 0), 0u) << state->statusLine().text();
    EXPECT_NE(state->statusLine().text().find(c.error), std::string::npos)
        << state->statusLine().text();
    // The log line is rebuilt from the status, so both must carry the same error without fixing
    // its full wording here: "edit.js: X" in the status has to be "script: edit.js stopped: X" in
    // the log.
    const std::string stopped = "script: " + std::string(c.file) +
                                " stopped: " + state->statusLine().text().substr(prefix.size());
    EXPECT_NE(std::find(logLines.begin(), logLines.end(), stopped), logLines.end());
  }
}

TEST_F(ScriptFiles, ARunMayOpenAnyFileItIsGiven) {
  addComp("Main");
  const std::string data = dir.file("data.txt");
  std::ofstream(data) << "words";
  // The script throws unless it reads exactly "words", so the "Ran" status is itself the proof
  // that a file outside the Scripts folder was read.
  const std::string path =
      script("reader.js", "if (tarn.file.read('" + data + "') !== 'words') throw new Error('no');");
  state->scriptFiles().runScriptFile(path);
  EXPECT_EQ(state->statusLine().text(), "Ran reader.js");
}

TEST_F(ScriptFiles, TheDialogOfKindTwelveRunsTheChosenFile) {
  addComp("Main");
  RecordedFileDialogs dialogs;
  {
    // Lent only while the dialog is asked for. The choice comes back later through
    // onDialogResult(), matched by kind 12, and needs no dialogs then.
    const Lend<FileDialogs> lent = state->lend(dialogs);
    state->scriptFiles().chooseAndRunScript();
  }
  ASSERT_EQ(dialogs.files.size(), 1u);
  EXPECT_EQ(dialogs.files[0].kind, 12);
  EXPECT_FALSE(dialogs.files[0].allowMany);
  const std::vector<platform::FileFilter>& shown = dialogs.files[0].filters;
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].name, "Scripts");
  EXPECT_EQ(shown[0].pattern, "js");

  state->onDialogResult(12, script("chosen.js", "tarn.activeComp.addNull({name: 'N'});"));
  EXPECT_EQ(state->statusLine().text(), "Ran chosen.js");
  EXPECT_EQ(state->undoLabel(), "Script: chosen");
}

// The Scripts folder's files, written by the script files over loose parts.
class ScriptFolder : public LooseTest {
protected:
  std::string scripts() const { return quiet.productDir() + "Scripts/"; }

  // The app:: is needed: in this namespace the plain name means the test fixture above. The one
  // quiet object fills three of the constructor's roles.
  app::ScriptFiles files{parts.doc, quiet, quiet, quiet};
};

TEST_F(ScriptFolder, ListingTakesOnlyScriptsDirectlyInsideInByteOrder) {
  const fs::path folder = dir.path() / "Scripts";
  // A folder whose name ends in .js, to show that the extension alone doesn't get an entry listed.
  // This call also makes the Scripts folder itself.
  fs::create_directories(folder / "nested.js");
  fs::create_directories(folder / "More");
  for (const char* name :
       {"b.js", "B.js", "a.js", "notes.txt", "old.js.bak", "More/inner.js", "nested.js/deep.js"})
    std::ofstream(folder / name) << "1;";
  const std::string base = folder.string() + "/";
  // In byte order capitals come before small letters: B is 66, a is 97 and b is 98. An order that
  // ignored case would put a.js first.
  EXPECT_EQ(listScripts(base),
            (std::vector<std::string>{base + "B.js", base + "a.js", base + "b.js"}));
  EXPECT_TRUE(listScripts(dir.file("absent/")).empty());
}

TEST_F(ScriptFolder, TypeDefinitionsAreWrittenOnceAndTheEditorConfigurationKept) {
  files.writeScriptTypes();
  const fs::path types = fs::u8path(scripts() + "tarn.d.ts");
  const fs::path config = fs::u8path(scripts() + "jsconfig.json");
  EXPECT_EQ(readFile(types), script::typeDefinitionsText());
  EXPECT_EQ(readFile(config), "{\n"
                              "  \"compilerOptions\": { \"target\": \"ES2020\", \"checkJs\": false "
                              "},\n"
                              "  \"include\": [\"*.js\", \"tarn.d.ts\"]\n"
                              "}\n");
  // The size on disk shows that each newline is a single byte: the four lines take 2 + 63 + 35 + 2
  // = 102, and two-byte line ends would make it 106.
  EXPECT_EQ(fs::file_size(config), 102u);

  // Unchanged declarations are not written again.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  // Set a day back so that a rewrite shows in the time, however soon after the first write it
  // comes.
  fs::last_write_time(types, old);
  files.writeScriptTypes();
  EXPECT_EQ(fs::last_write_time(types), old);

  // Stale declarations are replaced; the user's configuration stays.
  std::ofstream(types, std::ios::binary) << "stale";
  std::ofstream(config, std::ios::binary) << "{\"mine\": true}";
  // The two files follow opposite rules: the declarations are compared with the current text and
  // replaced when they differ, while an existing configuration is kept whatever it holds.
  files.writeScriptTypes();
  EXPECT_EQ(readFile(types), script::typeDefinitionsText());
  EXPECT_EQ(readFile(config), "{\"mine\": true}");
}

TEST_F(ScriptFolder, AFolderThatCannotBeMadeLeavesNothingBehind) {
  // A file where the product folder should be.
  fs::create_directories(fs::path(quiet.productDir()).parent_path().parent_path());
  // productDir() ends in a slash, so the first parent_path() only removes that slash and gives the
  // folder's own path; the second, above, gives the folder that holds it. The file therefore takes
  // the exact name the product folder would need.
  std::ofstream(fs::path(quiet.productDir()).parent_path()) << "in the way";
  // Must return normally as well: an exception thrown out of here would fail the test.
  files.writeScriptTypes();
  EXPECT_FALSE(fs::exists(scripts() + "tarn.d.ts"));
}

} // namespace
} // namespace script_files_test
} // namespace tarn::app::testing
