// The entry's decisions before the window exists: the describe child, the
// hand-over to a running instance, and what becomes of the command line's
// files.
#include "app/shell/entry.h"

#include "fake_shell.h"
#include "media/codec_libraries.h"
#include "platform/curl_library.h"
#include "platform/instance.h"
#include "scoped_env.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <link.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tarn::app {
namespace entry_test {
namespace {

using Strings = std::vector<std::string>;

// Whether a shared library whose name holds `part` is in the process.
bool libraryLoaded(const char* part) {
  struct Search {
    const char* part;
    bool found = false;
  } search{part};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (info->dlpi_name && std::strstr(info->dlpi_name, s->part)) s->found = true;
        return 0;
      },
      &search);
  return search.found;
}

// The program's libraries start without FFmpeg's and libcurl's (over a
// hundred shared libraries with theirs): they open at their first use.
TEST(EntryDeathTest, TheCodecAndNetworkLibrariesOpenOnlyWhenFirstNeeded) {
  // A new process of this program runs the test alone, before anything
  // else in it could have used them.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        for (const char* name : {"libavformat", "libavcodec", "libcurl"})
          if (libraryLoaded(name)) {
            std::fprintf(stderr, "%s loaded at start\n", name);
            std::_Exit(1);
          }
        const bool codecs = media::loadCodecLibraries() && libraryLoaded("libavformat") &&
                            libraryLoaded("libavcodec");
        const bool curl = platform::loadCurl() && libraryLoaded("libcurl");
        std::fprintf(stderr, codecs && curl ? "opened on demand\n" : "not opened\n");
        std::_Exit(codecs && curl ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "opened on demand");
}

TEST(Entry, CommandLineFilesAreOpenedImportedOrKeptForTheThirdFrame) {
  struct Row {
    Strings files;
    Strings opened;
    std::vector<Strings> imports;
    std::string package, layerFile;
    bool listKept;
  };
  const std::vector<Row> rows = {
      {{"/p/film.tarn"}, {"/p/film.tarn"}, {}, "", "", true},
      // The same project twice is two files to import.
      {{"/p/film.tarn", "/p/film.tarn"}, {}, {{"/p/film.tarn", "/p/film.tarn"}}, "", "", true},
      // Six characters is the shortest project name; five is a bare extension.
      {{"a.tarn"}, {"a.tarn"}, {}, "", "", true},
      {{".tarn"}, {}, {{".tarn"}}, "", "", true},
      // Extensions are compared case-sensitively.
      {{"/p/FILM.TARN"}, {}, {{"/p/FILM.TARN"}}, "", "", true},
      {{"/d/tool.tarnx"}, {}, {}, "/d/tool.tarnx", "", false},
      {{"a.qlx"}, {}, {}, "a.qlx", "", false},
      {{".qlx"}, {}, {{".qlx"}}, "", "", true},
      {{"/d/rig.qlayers"}, {}, {}, "", "/d/rig.qlayers", false},
      {{".qlayers"}, {}, {{".qlayers"}}, "", "", true},
      // Packages among other files are imported with them.
      {{"/d/tool.tarnx", "/m/a.mov"}, {}, {{"/d/tool.tarnx", "/m/a.mov"}}, "", "", true},
      {{}, {}, {}, "", "", true},
  };
  for (const Row& row : rows) {
    const std::string name = row.files.empty() ? "(none)" : row.files[0];
    testing::FakeShell state;
    const StartFiles start = openStartFiles(state, row.files);
    EXPECT_EQ(state.opened, row.opened) << name;
    EXPECT_EQ(state.imports, row.imports) << name;
    EXPECT_EQ(start.pendingPackage, row.package) << name;
    EXPECT_EQ(start.pendingLayerFile, row.layerFile) << name;
    EXPECT_EQ(start.files, row.listKept ? row.files : Strings{}) << name;
  }
}

TEST(Entry, OnlyFourOrMoreArgumentsMakeTheDescribeChild) {
  EXPECT_TRUE(isDescribeChild({"prog", "--ofx-describe", "/p/a.ofx", "/t/out.json"}));
  EXPECT_TRUE(isDescribeChild({"prog", "--ofx-describe", "/p/a.ofx", "/t/out.json", "more"}));
  EXPECT_FALSE(isDescribeChild({"prog", "--ofx-describe", "/p/a.ofx"}));
  EXPECT_FALSE(isDescribeChild({"prog", "--ofx-describe"}));
  EXPECT_FALSE(isDescribeChild({"prog", "/p/a.ofx", "--ofx-describe", "/t/out.json"}));
}

TEST(Entry, ExecutablePathFolderAndStem) {
  const std::string path = executablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(executableFolder(), std::filesystem::path(path).parent_path().string());
  EXPECT_EQ(fileStem("/opt/tarn/TarnOrreryLite.bin"), "TarnOrreryLite");
  EXPECT_EQ(fileStem("TarnOrreryLite"), "TarnOrreryLite");
  EXPECT_EQ(commandLineUtf8().at(0).empty(), false);
}

// A running first instance, listening on the test's own runtime folder.
struct FirstInstance {
  tarn::testing::TempDir dir;
  // Put back when the test ends, or later tests would make their data
  // folders again inside this removed folder.
  tarn::testing::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.str()};
  tarn::testing::ScopedEnv appData{"LOCALAPPDATA", dir.str()};
  std::string stem = "TarnEntryTest";
  std::unique_ptr<platform::InstancePipe> server;
  FirstInstance() { server = platform::InstancePipe::start(stem); }
  ~FirstInstance() { server->stop(); }
  Strings receivedWithin(double seconds) {
    Strings got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (got.empty() && std::chrono::steady_clock::now() < until) {
      got = server->takeReceived();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return got;
  }
};

TEST(Entry, FilesGoToARunningInstanceAndTheStartEndsWithZeroAndNoLog) {
  FirstInstance first;
  ASSERT_TRUE(first.server->serving());
  ProgramOptions options;
  options.instanceStem = first.stem;
  // Too few arguments for the describe child: a normal start, whose
  // arguments are handed over like files.
  EXPECT_EQ(runProgram({"prog", "--ofx-describe", "/p/a.ofx"}, options), 0);
  EXPECT_EQ(first.receivedWithin(5), (Strings{"--ofx-describe", "/p/a.ofx"}));
  EXPECT_EQ(runProgram({"prog", "/m/clip one.mov", "/m/b.wav"}, options), 0);
  EXPECT_EQ(first.receivedWithin(5), (Strings{"/m/clip one.mov", "/m/b.wav"}));
  EXPECT_FALSE(
      std::filesystem::exists(first.dir.path() / "Tarn Works" / "Tarn Orrery Lite" / "logs"));
}

TEST(Entry, TheDescribeChildEndsWithItsCodeBeforeAnyHandOver) {
  FirstInstance first;
  ProgramOptions options;
  options.instanceStem = first.stem;
  const Strings args = {"prog", "--ofx-describe", "/p/a.ofx", "/t/out.json"};
  // No plug-in host yet: nothing could be written.
  EXPECT_EQ(runProgram(args, options), 2);
  Strings described;
  options.describeOfx = [&](const std::string& binary, const std::string& json) {
    described = {binary, json};
    return 0;
  };
  EXPECT_EQ(runProgram(args, options), 0);
  EXPECT_EQ(described, (Strings{"/p/a.ofx", "/t/out.json"}));
  EXPECT_TRUE(first.receivedWithin(0.2).empty());
}

} // namespace
} // namespace entry_test
} // namespace tarn::app
