/*
 * Tests how bundles get from library files into the list of installed bundles: finding libraries,
 * loading them with or without a candidate, refusing clashing ids, and turning packages off and
 * on. The bundle list, the effect and modifier tables and the settings are shared by the process,
 * and a loaded bundle stays loaded. For that reason several tests use a library of their own, such
 * as beta, gamma or delta, and those that change the settings finish with another loadSettings
 * call. One test runs startUp as a whole, with its own data folder, product folder, clock and log.
 */
#include "core/model/effect_def.h"
#include "core/model/modifier_table.h"
#include "plugins/qlx/messages.h"
#include "plugins/qlx/settings.h"
#include "plugins/qlx/startup.h"
#include "scoped_env.h"
#include "temp_folder.h"
#include "test_plugins.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tarn::qlx {
namespace {

using tarn::testing::ScopedEnv;
using tarn::testing::TempDir;
using testing::goodBundle;
using testing::pluginPath;

void touch(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

// The result points into a list kept per thread and is valid until the next call there, which
// replaces the list. A key that appears twice yields the later bundle, one that is absent yields
// null.
const BundleInfo* listed(const std::string& key) {
  static thread_local std::vector<BundleInfo> all;
  all = installedBundles();
  const BundleInfo* found = nullptr;
  for (const BundleInfo& info : all)
    if (info.key == key) found = &info;
  return found;
}

TEST(QlxRegistry, ListsSharedLibrariesOneLevelDown) {
  TempDir dir;
  const std::filesystem::path root = dir.path();
  for (const char* name :
       {"a.so", "b.SO", "sub/c.so", "sub/deeper/d.so", "sub/notes.txt", "e.so.1"})
    touch(root / name);
  // The suffix must be exactly .so, which leaves out b.SO and e.so.1; sub/deeper is a level too
  // far down, and the missing folder is passed over.
  EXPECT_EQ(listLibraries({root.string(), (root / "missing").string()}),
            (std::vector<std::string>{(root / "a.so").string(), (root / "sub/c.so").string()}));
}

TEST(QlxRegistry, TheSecondBundleWithOneIdContributesNothing) {
  ASSERT_EQ(goodBundle().error, "");
  const std::vector<BundleInfo> infos = installWith({pluginPath("size64")}, {});
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].error, "a bundle with the id com.tarn.test is already loaded");
  EXPECT_FALSE(infos[0].loaded);
  EXPECT_TRUE(infos[0].effects.empty());
  EXPECT_TRUE(infos[0].modifiers.empty());
}

TEST(QlxRegistry, WithoutACandidateTheKeyIsTheDeclaredId) {
  const std::vector<BundleInfo> infos = installWith({pluginPath("gamma")}, {nullptr});
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].key, "com.tarn.gamma");
  EXPECT_TRUE(infos[0].loaded);
  EXPECT_FALSE(infos[0].removable);
  EXPECT_NE(core::findEffectDef("qlx.com.tarn.gamma.invert"), nullptr);
  EXPECT_NE(core::findModifierDef("qlx.com.tarn.gamma.offset"), nullptr);
}

TEST(QlxRegistry, APackageLibraryMustDeclareItsPackagesId) {
  const Candidate packaged{
      pluginPath("beta"), "com.tarn.elsewhere", "Beta", "3.0", "Signer", false};
  std::vector<BundleInfo> infos = loadCandidates({packaged});
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].error, "its library is com.tarn.beta, its package com.tarn.elsewhere");
  EXPECT_EQ(infos[0].version, "3.0");
  EXPECT_TRUE(infos[0].removable);
  EXPECT_TRUE(infos[0].effects.empty());
  // A library in development is never compared with its folder's name.
  const Candidate developed{pluginPath("beta"), "beta", "beta", "", "", true};
  // The refusal above must not have claimed com.tarn.beta, or this load would be turned down as a
  // duplicate.
  infos = loadCandidates({developed});
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].error, "");
  EXPECT_EQ(infos[0].key, "beta");
  EXPECT_EQ(infos[0].version, "1.2");
  EXPECT_TRUE(infos[0].inDevelopment);
  EXPECT_FALSE(infos[0].removable);
}

TEST(QlxRegistry, ATurnedOffPackageWaitsAsAPlaceholderUntilTurnedOn) {
  TempDir dir;
  const std::string settings = (dir.path() / "qlx_settings.json").string();
  std::ofstream(settings) << "{\n \"disabled\": [\n  \"com.tarn.delta\"\n ]\n}\n";
  // Settings have to be read before the candidates: the disabled list decides whether the library
  // is loaded at all.
  loadSettings(settings);
  const Candidate delta{pluginPath("delta"), "com.tarn.delta", "", "2.0", "", false};
  EXPECT_TRUE(loadCandidates({delta}).empty());
  const BundleInfo* placeholder = listed("com.tarn.delta");
  ASSERT_NE(placeholder, nullptr);
  EXPECT_FALSE(placeholder->loaded);
  EXPECT_EQ(placeholder->error, "");
  EXPECT_EQ(placeholder->name, "com.tarn.delta");
  EXPECT_EQ(placeholder->id, "com.tarn.delta");
  EXPECT_EQ(core::findEffectDef("qlx.com.tarn.delta.invert"), nullptr);
  EXPECT_FALSE(isEnabled("com.tarn.delta"));

  setEnabled("com.tarn.delta", true);
  const std::vector<BundleInfo> after = installedBundles();
  EXPECT_EQ(std::count_if(after.begin(), after.end(),
                          [](const BundleInfo& b) { return b.key == "com.tarn.delta"; }),
            1);
  // Turning it on loads the library at once. The loaded bundle replaces the placeholder, hence one
  // entry with this key, and stands at the end of the list.
  EXPECT_EQ(after.back().key, "com.tarn.delta");
  EXPECT_TRUE(after.back().loaded);
  EXPECT_NE(core::findEffectDef("qlx.com.tarn.delta.invert"), nullptr);

  // Turning it off again unloads nothing; the panels hide it.
  EXPECT_FALSE(isEffectDisabled("qlx.com.tarn.delta.invert"));
  setEnabled("com.tarn.delta", false);
  EXPECT_TRUE(isEffectDisabled("qlx.com.tarn.delta.invert"));
  EXPECT_TRUE(isModifierDisabled("qlx.com.tarn.delta.offset"));
  setEnabled("com.tarn.delta", true);
  loadSettings(std::string());
}

TEST(QlxRegistry, UninstalledBundlesAreReportedDisabled) {
  ASSERT_EQ(goodBundle().error, "");
  EXPECT_FALSE(isModifierDisabled("qlx.com.tarn.test.nan"));
  EXPECT_FALSE(isEffectDisabled("tarn.gaussianBlur"));
  EXPECT_FALSE(isEffectDisabled("qlx.no.such"));
  EXPECT_TRUE(isPluginId("qlx."));
  EXPECT_FALSE(isPluginId("qlx"));
  EXPECT_FALSE(isUninstalled("some-key"));
  // Marking needs no bundle with that key, and a made-up key keeps the real bundles out of it.
  markUninstalled("some-key");
  EXPECT_TRUE(isUninstalled("some-key"));
}

TEST(QlxRegistry, StartUpLogsUnusableLibrariesAndTheSummary) {
  TempDir dir;
  const std::filesystem::path data = dir.path() / "data", product = dir.path() / "product";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(product / "Plug-ins" / "alpha");
  std::filesystem::copy_file(pluginPath("alpha"), product / "Plug-ins" / "alpha" / "alpha.so");
  std::filesystem::copy_file(pluginPath("api2"), product / "Plug-ins" / "broken.so");
  // Written without a space after the colon, as developerModeIn does not accept one.
  std::ofstream(data / "layout.json") << R"({"docks":[],"extensionDeveloperMode":true})";
  // An installed package that can't be read is left out with its reason.
  std::filesystem::create_directories(data / "Plug-ins" / "com.tarn.empty");
  std::ofstream(data / "Plug-ins" / "com.tarn.empty" / "com.tarn.empty.qlx") << "";
  std::vector<std::string> lines;
  // The clock stands still at 1.0, so the time in the summary is 0 ms on any machine.
  StartUp start{data.string() + "/", product.string() + "/", [] { return 1.0; },
                [&lines](std::string_view line) { lines.emplace_back(line); }};
  {
    ScopedEnv noQlx("TARN_NO_QLX", "");
    // While the variable is set, startUp returns false and logs nothing; the same StartUp then
    // runs in full once it is removed.
    EXPECT_FALSE(startUp(start));
    EXPECT_TRUE(lines.empty());
  }
  ScopedEnv qlxOn("TARN_NO_QLX", std::nullopt);
  ASSERT_TRUE(startUp(start));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "plug-in left out: com.tarn.empty can't be read");
  // Libraries in development load from their copies in the data folder.
  const std::string copies = (data / "Plug-in copies").string() + "/";
  EXPECT_TRUE(lines[1].starts_with("plug-in " + copies)) << lines[1];
  // The name of the folder in between is left open, so the line is checked from both ends. The
  // unusable library fails on its own and does not stop alpha from loading.
  EXPECT_TRUE(lines[1].ends_with("/0-broken.so not usable: made for a newer Tarn Orrery (API 2)"))
      << lines[1];
  EXPECT_EQ(lines[2], "Plug-ins: 1 bundles, 1 effects, 0 ms");
  const BundleInfo* alpha = listed("alpha");
  ASSERT_NE(alpha, nullptr);
  EXPECT_TRUE(alpha->inDevelopment);
  EXPECT_EQ(alpha->id, "com.tarn.alpha");
  EXPECT_TRUE(alpha->library.starts_with(copies)) << alpha->library;
  loadSettings(std::string());
}

TEST(QlxRegistry, DeveloperModeIsReadAsPlainText) {
  EXPECT_TRUE(developerModeIn(R"({"extensionDeveloperMode":true})"));
  // One space after the colon is enough to miss the setting: whatever writes layout.json has to
  // keep the compact form.
  EXPECT_FALSE(developerModeIn(R"({"extensionDeveloperMode": true})"));
  EXPECT_FALSE(developerModeIn(""));
}

} // namespace
} // namespace tarn::qlx
