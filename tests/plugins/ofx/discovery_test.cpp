// Discovery: the describe child (this test program run with
// "--ofx-describe"), the cache file and the start-up.
#include "core/base/log.h"
#include "describe_child.h"
#include "plugins/ofx/discovery.h"
#include "plugins/ofx/plugin_json.h"
#include "plugins/ofx/registry.h"
#include "plugins/ofx/settings.h"
#include "scoped_env.h"
#include "test_bundle.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <dlfcn.h>
#include <unistd.h>

namespace tarn::ofx {
namespace {

namespace fs = std::filesystem;
using tarn::testing::ScopedEnv;
using tarn::testing::TempDir;

// Run as the describe child, this program does the child's work.
const bool kDescribeChild = testing::runDescribeChildIfAsked();

std::string ownProgram() {
  return fs::read_symlink("/proc/self/exe").string();
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Describe files left anywhere below the folder.
std::size_t describeFilesIn(const fs::path& folder) {
  std::size_t n = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error))
    n += it->is_regular_file() && it->path().extension() == ".json";
  return n;
}

TEST(DescribeWorkers, HalfTheHardwareAtLeastTwoAtMostTheJobs) {
  const struct {
    unsigned hardware;
    std::size_t jobs;
    unsigned workers;
  } cases[] = {{0, 10, 2}, {5, 10, 2}, {6, 10, 3}, {9, 10, 4}, {16, 3, 3}, {16, 0, 0}, {8, 1, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(describeWorkers(c.hardware, c.jobs), c.workers) << c.hardware << " " << c.jobs;
}

class ChildDescriber : public ::testing::Test {
protected:
  // Describe files go to a folder of the scan's own below TMPDIR.
  TempDir tmp;
  ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  ScopedEnv quick{"TARN_TEST_OFX_SLOW_MS", "0"};
  TempDir plugins;
  std::string binary = testing::makeBundle(plugins.path());
};

TEST_F(ChildDescriber, DescribesAGoodBinaryInAChild) {
  Describer describe = childProcessDescriber(ownProgram(), 30.0);
  std::string error = "untouched";
  const std::vector<PluginInfo> records = describe(binary, &error);
  EXPECT_EQ(error, "untouched");
  ASSERT_EQ(records.size(), 9u);
  EXPECT_EQ(records[testing::kMenus].id, "com.tarn.test.menus");
  EXPECT_TRUE(records[testing::kMenus].usable());
  EXPECT_EQ(records[testing::kOtherApi].error.rfind("not an image effect", 0), 0u);
  // Described in the child: this process never loaded the copy.
  EXPECT_EQ(describeFilesIn(tmp.path()), 0u);
}

TEST_F(ChildDescriber, ReportsWhyABinaryCouldNotBeDescribed) {
  const struct {
    const char* name;
    const char* variable;
    const char* value;
    double seconds;
    const char* error;
  } cases[] = {
      {"hang", "TARN_TEST_OFX_SLOW_MS", "20000", 1.0, "took too long to describe itself"},
      {"fault", "TARN_TEST_OFX_SETHOST_FAULT", "1", 30.0,
       "crashed while describing itself (0xC0000005)"},
  };
  for (const auto& c : cases) {
    const ScopedEnv env(c.variable, c.value);
    Describer describe = childProcessDescriber(ownProgram(), c.seconds);
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(describe(binary, &error).empty()) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << c.name;
    EXPECT_EQ(describeFilesIn(tmp.path()), 0u) << c.name; // the describe file is gone
  }
  std::string error;
  {
    const ScopedEnv nowhere("TMPDIR", (tmp.path() / "missing").string());
    Describer homeless = childProcessDescriber(ownProgram(), 5.0);
    EXPECT_TRUE(homeless(binary, &error).empty());
    EXPECT_EQ(error, "cannot make a folder for the describing process");
  }
  Describer none = childProcessDescriber((tmp.path() / "no-such-program").string(), 5.0);
  EXPECT_TRUE(none(binary, &error).empty());
  EXPECT_EQ(error, "cannot start the describing process");
}

TEST(DescribeToFile, WritesTheRecordsOrTheBinarysError) {
  TempDir dir;
  const std::string junk = (dir.path() / "Junk.ofx").string();
  std::ofstream(junk) << "not a library";
  const std::string file = (dir.path() / "out.json").string();
  EXPECT_EQ(describeToFile(junk, file), 0);
  const std::vector<PluginInfo> records = readPluginInfos(readFile(file));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].binary, junk);
  EXPECT_EQ(records[0].error.rfind("cannot load (", 0), 0u);
  EXPECT_EQ(describeToFile(junk, (dir.path() / "missing" / "out.json").string()), 2);
}

// The child describer, counting its calls.
struct CountingDescriber {
  std::atomic<int> calls{0};
  Describer real = childProcessDescriber(ownProgram(), 30.0);
  Describer describer = [this](const std::string& binary, std::string* error) {
    ++calls;
    return real(binary, error);
  };
};

class Cache : public ::testing::Test {
protected:
  TempDir tmp;
  ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  ScopedEnv quick{"TARN_TEST_OFX_SLOW_MS", "0"};
  ScopedEnv two{"TARN_TEST_OFX_COUNT", "2"}; // keeps each child short
  TempDir dir;
  std::string a = testing::makeBundle(dir.path() / "a");
  std::string b = testing::makeBundle(dir.path() / "b");
  fs::path cache = dir.path() / "data" / "ofx_plugins.json";
  CountingDescriber counting;

  std::vector<PluginInfo> run() {
    return describeBinaries({a, b}, cache.string(), counting.describer);
  }
};

TEST_F(Cache, AnUnchangedInstallationStartsNoChild) {
  const std::vector<PluginInfo> first = run();
  EXPECT_EQ(counting.calls, 2);
  ASSERT_EQ(first.size(), 4u);
  const std::string bytes = readFile(cache);
  // A standard reader takes the file; the time keeps its unit.
  const nlohmann::json parsed = nlohmann::json::parse(bytes);
  EXPECT_EQ(parsed["version"], kCacheVersion);
  const FileStamp stamp = fileStamp(a);
  EXPECT_EQ(parsed["entries"][a]["size"], stamp.size);
  EXPECT_EQ(parsed["entries"][a]["time"], stamp.time);
  EXPECT_GT(stamp.time, 116444736000000000); // after 1970 in 100-ns steps since 1601

  EXPECT_EQ(run(), first);
  EXPECT_EQ(counting.calls, 2);
  EXPECT_EQ(readFile(cache), bytes);

  // A touched binary is described again; the cache's records come first.
  fs::last_write_time(a, fs::last_write_time(a) + std::chrono::seconds(5));
  const std::vector<PluginInfo> third = run();
  EXPECT_EQ(counting.calls, 3);
  ASSERT_EQ(third.size(), 4u);
  EXPECT_EQ(third[0].binary, b);
  EXPECT_EQ(third[2].binary, a);
  EXPECT_NE(readFile(cache), bytes);
}

TEST_F(Cache, FilesOfAnotherVersionOrShapeCountAsEmpty) {
  const FileStamp stamp = fileStamp(a);
  const nlohmann::json entry = {
      {"size", stamp.size}, {"time", stamp.time}, {"plugins", nlohmann::json::array()}};
  const struct {
    const char* name;
    nlohmann::json cache;
  } cases[] = {
      {"an older version", {{"version", kCacheVersion - 1}, {"entries", {{a, entry}}}}},
      {"version as text", {{"version", std::to_string(kCacheVersion)}, {"entries", {{a, entry}}}}},
      {"entries as array",
       {{"version", kCacheVersion}, {"entries", nlohmann::json::array({entry})}}},
      {"entry as text",
       {{"version", kCacheVersion}, {"entries", {{a, "x"}, {"/gone.ofx", entry}}}}},
  };
  for (const auto& c : cases) {
    fs::create_directories(cache.parent_path());
    std::ofstream(cache) << c.cache.dump();
    counting.calls = 0;
    EXPECT_EQ(run().size(), 4u) << c.name;
    EXPECT_EQ(counting.calls, 2) << c.name;
    const nlohmann::json written = nlohmann::json::parse(readFile(cache));
    EXPECT_EQ(written["version"], kCacheVersion) << c.name;
    EXPECT_EQ(written["entries"].size(), 2u) << c.name; // only the binaries described now
  }
}

TEST_F(Cache, AnEntryWithoutPluginsGivesNoRecordAndOthersStay) {
  const FileStamp stamp = fileStamp(a);
  const nlohmann::json file = {
      {"version", kCacheVersion},
      {"entries",
       {{a, {{"size", stamp.size}, {"time", stamp.time}}}, {"/gone/Old.ofx", {{"size", 1}}}}}};
  fs::create_directories(cache.parent_path());
  std::ofstream(cache) << file.dump();
  const std::vector<PluginInfo> records = run();
  EXPECT_EQ(counting.calls, 1);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].binary, b);
  const nlohmann::json written = nlohmann::json::parse(readFile(cache));
  EXPECT_TRUE(written["entries"].contains("/gone/Old.ofx")); // a removed binary's entry stays
}

// A cache that is damaged, or that names another library than the binary
// its entry is kept under, leaves the start-up describing afresh: the file
// never crashes the reader, never redirects a load, and is written again
// for this account alone.
TEST_F(Cache, DamagedOrForgedFilesAreDescribedAfresh) {
  run(); // a good cache to damage
  const std::string good = readFile(cache);
  const std::string c = testing::makeBundle(dir.path() / "c"); // never searched for
  const FileStamp stamp = fileStamp(a);
  nlohmann::json forged = nlohmann::json::parse(good);
  for (auto& record : forged["entries"][a]["plugins"])
    record["binary"] = c;
  forged["entries"][a]["size"] = stamp.size;
  forged["entries"][a]["time"] = stamp.time;
  const struct {
    const char* name;
    std::string text;
    int described; // binaries described again
  } cases[] = {
      {"nested 200,000 deep", std::string(200000, '[') + std::string(200000, ']'), 2},
      {"nested 200,000 deep inside an entry",
       good.substr(0, good.find("\"plugins\": [") + 13) + std::string(200000, '[') +
           std::string(200000, ']') + good.substr(good.find("\"plugins\": [") + 13),
       2},
      {"cut short", good.substr(0, good.size() / 2), 2},
      {"a record naming another binary", forged.dump(), 1},
  };
  for (const auto& k : cases) {
    std::ofstream(cache, std::ios::binary | std::ios::trunc) << k.text;
    counting.calls = 0;
    const std::vector<PluginInfo> records = run();
    EXPECT_EQ(counting.calls, k.described) << k.name;
    ASSERT_EQ(records.size(), 4u) << k.name;
    for (const PluginInfo& r : records) {
      EXPECT_TRUE(r.binary == a || r.binary == b) << k.name << ": " << r.binary;
      EXPECT_TRUE(r.error.empty()) << k.name << ": " << r.error;
    }
    // Written again, whole and owner-only, so the next start reads it.
    const nlohmann::json written = nlohmann::json::parse(readFile(cache));
    EXPECT_EQ(written["entries"][a]["plugins"][0]["binary"], a) << k.name;
    EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << k.name;
  }
  // The library the forged record named was never brought into this
  // process, and what the records install loads only the binary searched.
  EXPECT_EQ(::dlopen(c.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// A plug-in slow to describe itself keeps the waiting (interface) thread
// saying it waits, so the hang watchdog never counts the wait as a hang.
TEST(DescribeBinaries, TheWaitingThreadIsToldWhileChildrenRun) {
  TempDir dir;
  const std::string cache = (dir.path() / "ofx_plugins.json").string();
  Describer slow = [](const std::string&, std::string*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    return std::vector<PluginInfo>{};
  };
  int told = 0;
  describeBinaries({"/x/Slow.ofx"}, cache, slow, [&] { ++told; });
  EXPECT_GE(told, 3); // every 200 ms of the 900
  told = 0;
  describeBinaries({"/x/Slow.ofx"}, cache, slow, [&] { ++told; }); // from the cache
  EXPECT_EQ(told, 0);
}

TEST(DescribeBinaries, ADescribersRecordOfAnotherBinaryIsNotKept) {
  TempDir dir;
  const std::string cache = (dir.path() / "ofx_plugins.json").string();
  Describer describer = [](const std::string& binary, std::string*) {
    PluginInfo own, other;
    own.binary = binary;
    own.id = "com.example.own";
    other.binary = "/elsewhere/Other.ofx";
    other.id = "com.example.other";
    return std::vector<PluginInfo>{own, other};
  };
  const std::vector<PluginInfo> records = describeBinaries({"/x/A.ofx"}, cache, describer);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].id, "com.example.own");
}

TEST(DescribeBinaries, FailuresBecomeErrorRecords) {
  TempDir dir;
  const std::string cache = (dir.path() / "ofx_plugins.json").string();
  Describer describer = [](const std::string& binary,
                           std::string* error) -> std::vector<PluginInfo> {
    if (binary == "/x/throws.ofx") throw std::runtime_error("the describe file is damaged");
    if (binary == "/x/fails.ofx") *error = "took too long to describe itself";
    return {};
  };
  const std::vector<PluginInfo> records =
      describeBinaries({"/x/empty.ofx", "/x/fails.ofx", "/x/throws.ofx"}, cache, describer);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].error, "no plug-ins");
  EXPECT_EQ(records[1].error, "took too long to describe itself");
  EXPECT_EQ(records[2].error, "could not be described: the describe file is damaged");
  for (const PluginInfo& r : records)
    EXPECT_TRUE(r.id.empty());
  // Missing binaries read as size and time -1 and are cached so.
  const nlohmann::json written = nlohmann::json::parse(readFile(cache));
  EXPECT_EQ(written["entries"]["/x/empty.ofx"]["size"], -1);

  // No binary: no worker, no child, no file.
  TempDir other;
  const std::string none = (other.path() / "ofx_plugins.json").string();
  EXPECT_TRUE(describeBinaries({}, none, describer).empty());
  EXPECT_FALSE(fs::exists(none));
}

TEST(StartUp, DescribesInstallsAndLogsWhatIsNotUsable) {
  TempDir tmp, data, plugins;
  const ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  const ScopedEnv quick("TARN_TEST_OFX_SLOW_MS", "0");
  const ScopedEnv count("TARN_TEST_OFX_COUNT", "4"); // every param, crasher, other API, transition
  const std::string binary = testing::makeBundle(plugins.path() / "startup");
  const ScopedEnv path("OFX_PLUGIN_PATH", (plugins.path() / "startup").string());
  std::vector<std::string> lines;
  const core::LogOutput before = core::setLogOutput(
      [&](std::string_view, std::string_view text) { lines.emplace_back(text); });
  startUp(ownProgram(), data.path().string() + "/");
  core::setLogOutput(before);
  loadSettings(""); // later tests save nothing into this folder

  std::vector<std::string> ours;
  for (const std::string& line : lines)
    if (line.find("com.tarn.test.") != std::string::npos ||
        line.find("plug-ins as effects") != std::string::npos)
      ours.push_back(line);
  ASSERT_EQ(ours.size(), 3u);
  EXPECT_EQ(ours[0].rfind("OFX: com.tarn.test.otherApi not usable: not an image effect", 0), 0u);
  EXPECT_EQ(
      ours[1].rfind("OFX: com.tarn.test.transition not usable: no context this host offers", 0),
      0u);
  // The common folder may hold plug-ins of the machine's own; ours are two.
  EXPECT_NE(ours[2].find(" not usable, "), std::string::npos);
  EXPECT_EQ(ours[2].rfind("OFX: ", 0), 0u);
  EXPECT_TRUE(fs::exists(data.path() / "ofx_plugins.json"));
  EXPECT_TRUE(pluginForEffect("ofx.com.tarn.test.crasher"));
}

} // namespace
} // namespace tarn::ofx
