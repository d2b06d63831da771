// Finding bundles, loading binaries once, and fetchSuite.
#include "log_capture.h"
#include "plugins/ofx/binaries.h"
#include "plugins/ofx/discovery.h"
#include "plugins/ofx/file_text.h"
#include "plugins/ofx/host.h"
#include "plugins/ofx/messages.h"
#include "plugins/ofx/params.h"
#include "plugins/ofx/plugin_json.h"
#include "scoped_env.h"
#include "test_bundle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <dlfcn.h>
#include <sys/stat.h>

namespace tarn::ofx {
namespace {

namespace fs = std::filesystem;
using tarn::testing::ScopedEnv;
using tarn::testing::TempDir;

TEST(InstalledBinaries, SearchesEachPathFolderOnceAndFourLevelsDeep) {
  TempDir dir;
  const fs::path root = dir.path() / "plugins";
  const std::string top = testing::makeBundle(root);
  const std::string deep4 = testing::makeBundle(root / "a" / "b" / "c" / "d");
  testing::makeBundle(root / "a" / "b" / "c" / "d" / "e");
  // A capital suffix and a bare suffix are plain folders, scanned into.
  const std::string inCapital = testing::makeBundle(root / "Caps.OFX.BUNDLE");
  const std::string inBare = testing::makeBundle(root / ".ofx.bundle");
  // A bundle without the binary folder, and a loose binary, give nothing.
  fs::create_directories(root / "Empty.ofx.bundle" / "Contents");
  std::ofstream(root / "Loose.ofx") << "x";

  const std::string folder = root.string();
  const ScopedEnv path("OFX_PLUGIN_PATH", ";;" + folder + ";" + folder + ";");
  std::vector<std::string> expected = {top, deep4, inCapital, inBare};
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> found = installedBinaries();
  // The machine's common folder may hold plug-ins of its own.
  found.erase(
      std::remove_if(found.begin(), found.end(),
                     [](const std::string& p) { return p.starts_with(kCommonPluginFolder); }),
      found.end());
  EXPECT_EQ(found, expected);

  EXPECT_EQ(bundleBinary(top), top);
  EXPECT_EQ(bundleBinary((root / "Test.ofx.bundle").string()), top);
  EXPECT_EQ(bundleBinary((root / "Empty.ofx.bundle").string()), "");
  const ScopedEnv none("OFX_PLUGIN_PATH", std::nullopt);
  EXPECT_EQ(searchBinaries({(dir.path() / "missing").string(), (root / "Loose.ofx").string()}),
            std::vector<std::string>{});
}

// A link in a search folder leads into folders its path as written never
// names: those folders are the ones checked, by the search and again by the
// load (the describe child's among them), and a refused binary is not loaded.
TEST(InstalledBinaries, LinksAreCheckedWhereTheyLead) {
  enum Link { BundleLink, FolderLink, BinaryLink };
  const struct {
    const char* name;
    Link link;
    mode_t targetMode;      // of the folder the link leads into
    bool sharedAfterSearch; // that folder is opened to others only after the search
    bool loadable;
  } cases[] = {
      {"bundle linked into a private folder", BundleLink, 0755, false, true},
      {"bundle linked into a folder anyone can write", BundleLink, 0777, false, false},
      {"bundle linked into a sticky folder", BundleLink, 01777, false, true},
      {"sub-folder linked into a folder anyone can write", FolderLink, 0777, false, false},
      {"binary linked into a folder anyone can write", BinaryLink, 0777, false, false},
      {"folder opened to others after the search", BundleLink, 0777, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path search = dir.path() / "search", target = dir.path() / "elsewhere";
    fs::create_directories(search);
    fs::create_directories(target);
    const fs::path inBundle =
        fs::path("Test.ofx.bundle") / "Contents" / "Linux-x86-64" / "Test.ofx";
    fs::path binary;
    switch (c.link) {
    case BundleLink:
      testing::makeBundle(target);
      fs::create_directory_symlink(target / "Test.ofx.bundle", search / "Test.ofx.bundle");
      binary = search / inBundle;
      break;
    case FolderLink:
      testing::makeBundle(target / "vendor");
      fs::create_directory_symlink(target / "vendor", search / "vendor");
      binary = search / "vendor" / inBundle;
      break;
    case BinaryLink:
      fs::create_directories((search / inBundle).parent_path());
      fs::copy_file(testing::testPluginBinary(), target / "Test.ofx");
      fs::create_symlink(target / "Test.ofx", search / inBundle);
      binary = search / inBundle;
      break;
    }
    if (!c.sharedAfterSearch) {
      ASSERT_EQ(::chmod(target.c_str(), c.targetMode), 0);
    }

    const std::string why = target.string() + " is writable by other accounts";
    std::vector<std::string> found;
    {
      ::tarn::testing::LogCapture log;
      found = searchBinaries({search.string()});
      const auto lines = log.lines();
      const bool skipped = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.ends_with("OFX: skipped " + binary.string() + ": " + why);
      });
      EXPECT_EQ(skipped, !c.loadable && !c.sharedAfterSearch);
    }
    EXPECT_EQ(found.size(), c.loadable || c.sharedAfterSearch ? 1u : 0u);
    if (c.sharedAfterSearch) {
      ASSERT_EQ(::chmod(target.c_str(), c.targetMode), 0);
    }

    // The describe child's work (describing a loadable binary is left to
    // the describe tests), then the process's own load of the same path:
    // both refuse what another account could have swapped in.
    if (!c.loadable) {
      const std::string records = dir.file("records.json");
      ASSERT_EQ(describeToFile(binary.string(), records), 0);
      const std::vector<PluginInfo> described = pluginsFromJson(readFileText(records));
      EXPECT_EQ(described.size(), 1u);
      if (!described.empty()) {
        EXPECT_EQ(described[0].error, "cannot load (" + why + ")");
      }
    }
    const Binary& loaded = loadBinary(binary.string());
    EXPECT_EQ(loaded.error, c.loadable ? "" : "cannot load (" + why + ")");
    EXPECT_EQ(loaded.plugins.size(), c.loadable ? 9u : 0u);
    const std::string real = fs::canonical(binary).string();
    void* module = ::dlopen(real.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(module != nullptr, c.loadable)
        << (c.loadable ? "not loaded" : "the refused binary was loaded all the same");
    if (module) ::dlclose(module); // drops only the reference taken here
    ::chmod(target.c_str(), 0755);
  }
}

TEST(LoadBinary, LoadsOncePerPathAndKeepsAFailure) {
  testing::FreshBinary fresh;
  Binary& binary = fresh.binary();
  ASSERT_TRUE(binary.error.empty()) << binary.error;
  EXPECT_EQ(binary.plugins.size(), 9u);
  EXPECT_STREQ(binary.plugins[1]->record->pluginIdentifier, "com.tarn.test.crasher");
  const int calls = fresh.exportCalls();
  EXPECT_EQ(calls, 10); // the count, then one call per plug-in
  // Through the registry by the same path: the same record, no export called.
  const std::string path = [&] {
    Dl_info info{};
    ::dladdr(reinterpret_cast<void*>(binary.plugins[0]->record->mainEntry), &info);
    return std::string(info.dli_fname);
  }();
  EXPECT_EQ(&loadBinary(path), &binary);
  EXPECT_EQ(fresh.exportCalls(), calls);

  TempDir dir;
  std::ofstream(dir.file("Broken.ofx")) << "not a library";
  Binary& broken = loadBinary(dir.file("Broken.ofx"));
  EXPECT_TRUE(broken.error.starts_with("cannot load (")) << broken.error;
  EXPECT_TRUE(broken.error.ends_with(")"));
  EXPECT_EQ(&loadBinary(dir.file("Broken.ofx")), &broken);
  EXPECT_EQ(loadBinary(dir.file("Absent.ofx")).module, nullptr);
}

TEST(LoadBinary, ALibraryWithoutTheExportsIsNoOfxBinary) {
  // Any shared library without the two entry points, here the C library.
  Dl_info info{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::dladdr), &info), 0);
  Binary& other = loadBinary(info.dli_fname);
  EXPECT_EQ(other.error, "not an OFX binary");
  EXPECT_TRUE(other.plugins.empty());
}

TEST(FetchSuite, ServesByNameAndVersionAndRecordsMisses) {
  const OfxHost* host = ofxHost();
  EXPECT_EQ(host->fetchSuite(host->host, "OfxMessageSuite", 2),
            host->fetchSuite(host->host, "OfxMessageSuite", 1));
  EXPECT_EQ(host->fetchSuite(host->host, "OfxMessageSuite", 1), messageSuite());
  const void* progress1 = host->fetchSuite(host->host, "OfxProgressSuite", 1);
  const void* progress2 = host->fetchSuite(host->host, "OfxProgressSuite", 2);
  EXPECT_NE(progress1, nullptr);
  EXPECT_NE(progress2, nullptr);
  EXPECT_NE(progress1, progress2);
  EXPECT_EQ(host->fetchSuite(host->host, "OfxDrawSuite", 1), drawSuite());
  EXPECT_EQ(drawSuite()->setLineWidth(nullptr, 1.0f), kOfxStatFailed);
  EXPECT_EQ(host->fetchSuite(host->host, "OfxParameterSuite", 1), parameterSuite());
  EXPECT_EQ(host->fetchSuite(host->host, "OfxPropertySuite", 2), nullptr);
  EXPECT_EQ(host->fetchSuite(host->host, "ofxpropertysuite", 1), nullptr);
  EXPECT_EQ(host->fetchSuite(host->host, nullptr, 1), nullptr);
  EXPECT_EQ(findSuite("OfxTestAbsentSuite", 1), nullptr);
  const auto missing = missingSuites();
  EXPECT_TRUE(std::binary_search(missing.begin(), missing.end(), "OfxPropertySuite v2"));
  EXPECT_FALSE(std::binary_search(missing.begin(), missing.end(), "OfxTestAbsentSuite v1"));

  // The test plug-in's own request for a suite no host has.
  testing::FreshBinary fresh;
  ASSERT_EQ(fresh.describe(testing::kMissingSuite), "");
  const auto after = missingSuites();
  EXPECT_TRUE(std::binary_search(after.begin(), after.end(), "OfxTestNoSuchSuite v3"));
}

} // namespace
} // namespace tarn::ofx
