// File dialogs through an injected runner, the shell's hand-offs through an
// injected launcher, the trash, and the folders.
#include "platform/dialogs.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/shell.h"

#include "log_capture.h"
#include "private_home.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace tarn::platform {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Takes answers until takeDialogResult returns false, keeping their order. The answers are reached
// through a free function and not through a FileDialogs object, so some from an earlier test in
// the same process may still be waiting; the dialog tests call this first and drop what it
// returns.
std::vector<FileDialogResult> drainDialogResults() {
  std::vector<FileDialogResult> results;
  FileDialogResult result;
  while (takeDialogResult(result))
    results.push_back(result);
  return results;
}

TEST(DialogArguments, FiltersAndDefaultName) {
  // The bar in "Any | all" would clash with the bar that parts a filter's name from its patterns,
  // so it is expected back as a slash. Each extension gains "*.", making "mp4;mov" into "*.mp4
  // *.mov", while a lone "*" stays as it is.
  const std::vector<FileFilter> filters = {{"Video", "mp4;mov"}, {"Any | all", "*"}};
  EXPECT_EQ(openDialogArgs(true, filters),
            (Args{"zenity", "--file-selection", "--title=Open", "--multiple", "--separator=\n",
                  "--file-filter=Video | *.mp4 *.mov", "--file-filter=Any / all | *"}));
  EXPECT_EQ(openDialogArgs(false, {}), (Args{"zenity", "--file-selection", "--title=Open"}));
  EXPECT_EQ(saveDialogArgs("Main Comp.tarn", {{"Project", "tarn"}}),
            (Args{"zenity", "--file-selection", "--save", "--confirm-overwrite", "--title=Save",
                  "--filename=Main Comp.tarn", "--file-filter=Project | *.tarn"}));
  // No default location at all when the name is empty.
  const Args unnamed = saveDialogArgs("", {});
  // rfind with position 0 can match only at the start, so npos means the argument does not begin
  // with the option.
  for (const auto& arg : unnamed)
    EXPECT_EQ(arg.rfind("--filename", 0), std::string::npos) << arg;
  EXPECT_EQ(folderDialogArgs(),
            (Args{"zenity", "--file-selection", "--directory", "--title=Choose a Folder"}));
}

TEST(FileDialogs, AnswersBecomeResultsInOrderAndCancelGivesNone) {
  drainDialogResults();
  struct Row {
    ChildResult answer;
    std::vector<std::string> paths;
  };
  // Output holds one path per line, and the newline after the last one must not add an empty path.
  // Blanks, "#" and "%" come through unchanged. Only exit code 0 counts: the row with code 5
  // carries a path and still yields none.
  const Row rows[] = {
      {{true, 0, "/a/1.png\n/a/2 two.png\n/a/3#%.png\n"},
       {"/a/1.png", "/a/2 two.png", "/a/3#%.png"}},
      {{true, 0, "/only.tarn\n"}, {"/only.tarn"}},
      {{true, 1, ""}, {}},             // cancelled
      {{true, 5, "/late.tarn\n"}, {}}, // zenity's other endings answer nothing
      {{false, -1, ""}, {}},           // could not start
  };
  for (const Row& row : rows) {
    Args seen;
    {
      // The runner works apart from the calling thread and refers to `seen` and `row`, so waitAll
      // must return before the test reads what it wrote.
      FileDialogs dialogs([&](const Args& argv, const std::atomic<bool>&) {
        seen = argv;
        return row.answer;
      });
      dialogs.open(3, true, {});
      dialogs.waitAll();
    }
    EXPECT_EQ(seen.front(), "zenity");
    std::vector<std::string> paths;
    for (const auto& result : drainDialogResults()) {
      // The number given to open comes back with each path, so the first row yields three results
      // of kind 3.
      EXPECT_EQ(result.kind, 3);
      paths.push_back(result.path);
    }
    EXPECT_EQ(paths, row.paths) << row.answer.output;
  }
}

TEST(FileDialogs, AFailureToShowIsLoggedOnceAndAnswersNothing) {
  drainDialogResults();
  tarn::testing::LogCapture log;
  {
    FileDialogs dialogs([](const Args&, const std::atomic<bool>&) { return ChildResult{}; });
    dialogs.open(1, true, {});
    // Without this wait the save could be refused because the first dialog still counts as
    // showing, and its failure would go untested.
    dialogs.waitAll();
    dialogs.save(2, "a.tarn", {});
    // This may find the save still under way and be refused, or run and fail as well; the expected
    // log and the empty results hold in both cases.
    dialogs.folder(3);
    dialogs.waitAll();
  }
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"dialog: zenity could not be started"}));
  EXPECT_TRUE(drainDialogResults().empty());
}

TEST(FileDialogs, OneShowsAtATime) {
  drainDialogResults();
  // The first dialog stays open until the test answers it.
  std::mutex mutex;
  // `mutex` guards `answer` and `shown`, which the test and the runner share. They are declared
  // before `dialogs` so that they outlive it.
  std::condition_variable changed;
  bool answer = false;
  std::vector<Args> shown;
  FileDialogs dialogs([&](const Args& argv, const std::atomic<bool>&) {
    std::unique_lock lock(mutex);
    shown.push_back(argv);
    changed.notify_all();
    // `answer` stays true once set, so the second dialog passes straight through. The path is
    // numbered by the dialogs shown so far: "/p/1.tarn", then "/p/2.tarn".
    changed.wait(lock, [&] { return answer; });
    return ChildResult{true, 0, "/p/" + std::to_string(shown.size()) + ".tarn\n"};
  });
  // The first dialog cannot finish while `answer` is false, so the refusals below do not depend on
  // timing.
  ASSERT_TRUE(dialogs.open(1, false, {}));
  // File ▸ Open, then Ctrl+O and a save while it shows: nothing more opens.
  EXPECT_FALSE(dialogs.open(1, false, {}));
  EXPECT_FALSE(dialogs.save(7, "a.tarn", {}));
  EXPECT_FALSE(dialogs.folder(3));
  {
    // Setting the flag under the lock keeps the runner from missing the wake-up between its check
    // and its sleep. It has to happen before waitAll, which would otherwise wait on a runner that
    // never returns.
    std::lock_guard lock(mutex);
    answer = true;
  }
  changed.notify_all();
  dialogs.waitAll();
  // Once it answered, the next one shows.
  EXPECT_TRUE(dialogs.folder(3));
  dialogs.waitAll();
  // Two argument lists for five requests: the refused ones never reached the runner.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], openDialogArgs(false, {}));
  EXPECT_EQ(shown[1], folderDialogArgs());
  std::vector<std::pair<int, std::string>> results;
  for (const FileDialogResult& result : drainDialogResults())
    results.emplace_back(result.kind, result.path);
  EXPECT_EQ(results,
            (std::vector<std::pair<int, std::string>>{{1, "/p/1.tarn"}, {3, "/p/2.tarn"}}));
}

// Children of this process with this name, running or ended and not collected.
int childrenNamed(const std::string& name) {
  int count = 0;
  const std::string parent = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    // Entries that are no process, and processes gone since the listing, give no line here and are
    // skipped.
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // "pid (name) state ppid …"; the name may hold blanks, so read past its ")".
    const std::size_t close = line.rfind(')');
    // The first "(" and the last ")" enclose the name even if it holds brackets: "12 (a) b) S 7"
    // gives the name "a) b", state S and parent 7.
    const std::size_t open = line.find('(');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    // The state is read only to get past it, so zombies count too. The kernel cuts this name to 15
    // characters, so a longer `name` would never match.
    if (ppid == parent && line.substr(open + 1, close - open - 1) == name) ++count;
  }
  return count;
}

TEST(LaunchedChildren, AreCollectedWhenTheyEndWithoutAnotherStart) {
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(launchChild({"true"}));
  // Uncollected, an ended child stays listed as a zombie. The bound only
  // guards against a hang: they are gone well within a second.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (childrenNamed("true") > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(childrenNamed("true"), 0);
}

// Swaps the shared launcher for one that records the arguments and answers true, so these tests
// open nothing on the desktop.
class ShellTest : public ::testing::Test {
protected:
  void SetUp() override {
    shellLauncher().set(Launcher([this](const Args& argv) {
      launched.push_back(argv);
      return true;
    }));
  }
  // The installed launcher holds `this`, so it must be taken out before the fixture is destroyed.
  void TearDown() override { shellLauncher().reset(); }
  std::vector<Args> launched;
};

TEST_F(ShellTest, PathsAndAddressesReachXdgOpenAsOneArgument) {
  openPath("/home/a b/clip #1 100%.mov");
  openInShell("/srv/x y");
  shellOpen("https://example.test/download?v=1&x=%20");
  // Revealing a file opens the folder that holds it, here "/proj/shots".
  revealInExplorer("/proj/shots/shot one.mov");
  // A leading dash would be read as an option, so the path gains "./" in front. The address
  // "--help" below is not launched at all: six calls, five launches.
  openPath("-rf");
  shellOpen("--help");
  EXPECT_EQ(launched, (std::vector<Args>{{"xdg-open", "/home/a b/clip #1 100%.mov"},
                                         {"xdg-open", "/srv/x y"},
                                         {"xdg-open", "https://example.test/download?v=1&x=%20"},
                                         {"xdg-open", "/proj/shots"},
                                         {"xdg-open", "./-rf"}}));
}

TEST(Trash, MovesTheItemAndRecordsWhereItCameFrom) {
  tarn::testing::TempDir home;
  const std::string saved = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  setenv("XDG_DATA_HOME", home.str().c_str(), 1);
  const fs::path item = home.path() / "takes" / "old take #2.mov";
  fs::create_directories(item.parent_path());
  std::ofstream(item) << "frames";
  // The same file name from another folder forces a clash in the trash; the second item gets ".1"
  // after its whole name.
  const fs::path twin = home.path() / "other" / "old take #2.mov";
  fs::create_directories(twin.parent_path());
  std::ofstream(twin) << "other frames";

  ASSERT_TRUE(moveToRecycleBin(item.string()));
  ASSERT_TRUE(moveToRecycleBin(twin.string()));
  EXPECT_FALSE(fs::exists(item));
  EXPECT_FALSE(fs::exists(twin));
  const fs::path trash = home.path() / "Trash";
  EXPECT_TRUE(fs::exists(trash / "files" / "old take #2.mov"));
  EXPECT_TRUE(fs::exists(trash / "files" / "old take #2.mov.1"));
  std::ifstream info(trash / "info" / "old take #2.mov.trashinfo");
  std::stringstream text;
  text << info.rdbuf();
  const std::string record = text.str();
  EXPECT_EQ(record.rfind("[Trash Info]\nPath=", 0), 0u) << record;
  // The path is percent-encoded with its slashes kept: a blank becomes %20 and "#" becomes %23.
  // The match starts at "/takes" because the temporary folder's own path varies.
  EXPECT_NE(record.find("/takes/old%20take%20%232.mov\n"), std::string::npos) << record;
  EXPECT_NE(record.find("\nDeletionDate=20"), std::string::npos) << record;

  EXPECT_FALSE(moveToRecycleBin((home.path() / "missing.mov").string()));
  EXPECT_FALSE(moveToRecycleBin(""));
  setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST(Folders, DataAndDocumentsFolders) {
  tarn::testing::TempDir root;
  const char* savedLocal = std::getenv("LOCALAPPDATA");
  const std::string local = savedLocal ? savedLocal : "";
  setenv("LOCALAPPDATA", (root.str() + "/local").c_str(), 1);
  EXPECT_EQ(appDataDir(), root.str() + "/local/Tarn Works/Tarn Orrery Lite/");
  EXPECT_TRUE(fs::is_directory(root.path() / "local" / "Tarn Works" / "Tarn Orrery Lite"));
  // It holds the user's settings, journals and storage: theirs alone, also
  // when an earlier version left it open to others.
  const fs::path data = root.path() / "local" / "Tarn Works" / "Tarn Orrery Lite";
  // Masking with perms::all leaves the nine access bits, so this expects exactly 0700.
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
  // Opens the existing folder to 0755, so the next call has to tighten it and not merely find it
  // there.
  fs::permissions(data, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  EXPECT_EQ(appDataDir(), root.str() + "/local/Tarn Works/Tarn Orrery Lite/");
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
  // A data folder that cannot be made falls back to the executable's folder.
  std::ofstream(root.path() / "blocked") << "a file, not a folder";
  // No folder can be made beneath a regular file, whatever rights the user running the test has.
  setenv("LOCALAPPDATA", (root.str() + "/blocked").c_str(), 1);
  EXPECT_EQ(appDataDir(), basePath());
  EXPECT_FALSE(basePath().empty());
  EXPECT_EQ(basePath().back(), '/');
  setenv("LOCALAPPDATA", local.c_str(), 1);

  const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  const std::string savedConfig =
      std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  setenv("HOME", (root.str() + "/me").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root.str() + "/config").c_str(), 1);
  // No user-dirs.dirs exists yet, so the answer is "Documents" under HOME.
  EXPECT_EQ(documentsDir(), root.str() + "/me/Documents/");
  fs::create_directories(root.path() / "config");
  // The reader has to pass over the comment and the desktop entry, strip the quotes, put HOME's
  // value in for $HOME and keep the blanks and the accent. The file appears between two calls, so
  // an answer remembered from the first would fail the next check.
  std::ofstream(root.path() / "config" / "user-dirs.dirs")
      << "# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/Papiers à moi\"\n";
  EXPECT_EQ(documentsDir(), root.str() + "/me/Papiers à moi/");
  EXPECT_EQ(userProductDir(), root.str() + "/me/Papiers à moi/Tarn Orrery Lite/");
  setenv("HOME", savedHome.c_str(), 1);
  setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
}

} // namespace
} // namespace tarn::platform
