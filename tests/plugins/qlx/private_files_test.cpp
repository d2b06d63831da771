// What the native plug-in host keeps in the data folder (installed packages,
// the libraries unpacked beside them, the settings of bundles turned off)
// names code the program loads: it is the user's alone. And the settings
// file is read as outside input.
#include "hostile_files.h"
#include "plugins/qlx/packages.h"
#include "plugins/qlx/registry.h"
#include "plugins/qlx/settings.h"
#include "script/package/writer.h"
#include "temp_folder.h"
#include "test_plugins.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tarn::qlx {
namespace {

namespace fs = std::filesystem;
using tarn::testing::TempDir;

// lstat reads a link itself, not what it points to. A path that is missing gives 0, which matches
// neither 0600 nor 0700, so it fails the check.
unsigned modeOf(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0u;
}

TEST(QlxPrivateFiles, InstalledPackagesUnpackedLibrariesAndSettingsAreTheUsers) {
  // With this umask new folders would come out as 0755 and files as 0644 by default, so the
  // private modes below have to be asked for by the code itself. The old mask is put back before
  // the checks.
  const mode_t umask = ::umask(022);
  TempDir dir;
  const fs::path plugins = dir.path() / "Plug-ins";
  const std::map<std::string, std::string> files = {
      {"manifest.json", R"({"id":"com.acme.glow","name":"Acme Glow","type":"plugin",)"
                        R"("libraries":{"linux64":"linux64/libacme.so"}})"},
      {"main.js", "void 0;"},
      {"linux64/libacme.so", fileBytes(testing::pluginPath("good"))}};
  std::string error;
  const std::string bytes = pkg::writePackage(files, nullptr, nullptr, error, false);
  ASSERT_FALSE(bytes.empty()) << error;
  const fs::path package = dir.path() / "acme.qlx";
  std::ofstream(package, std::ios::binary) << bytes;

  ASSERT_EQ(installPackage(package.string(), plugins.string(), true), "");
  std::vector<std::string> leftOut;
  ASSERT_EQ(scanInstalled(plugins.string(), true, leftOut).size(), 1u);
  const fs::path settings = dir.path() / "qlx_settings.json";
  loadSettings(settings.string());
  // Turning the bundle off and on again makes the settings file get written, and leaves the bundle
  // enabled.
  setEnabled("com.acme.glow", false);
  setEnabled("com.acme.glow", true);
  loadSettings(std::string());
  ::umask(umask);

  EXPECT_EQ(modeOf(plugins), 0700u);
  EXPECT_EQ(modeOf(plugins / "com.acme.glow"), 0700u);
  EXPECT_EQ(modeOf(plugins / "com.acme.glow" / "com.acme.glow.qlx"), 0600u);
  EXPECT_EQ(modeOf(plugins / "com.acme.glow" / "libacme.so"), 0600u);
  EXPECT_EQ(modeOf(settings), 0600u);
}

TEST(QlxPrivateFiles, ASettingsFileThatIsNotOneTurnsNothingOff) {
  TempDir dir;
  const fs::path large = dir.path() / "large.json";
  // The spaces alone fill kMaxSettingsBytes, so the file is over it. The disabled id stands at the
  // front, where a reader that stopped at the limit would still find it.
  std::ofstream(large, std::ios::binary)
      << "{\"disabled\":[\"com.a.b\"," << std::string(kMaxSettingsBytes, ' ') << "]}";
  loadSettings(large.string());
  EXPECT_TRUE(isEnabled("com.a.b"));
  const auto hostile = tarn::testing::makeHostileFiles(dir.path(), "json");
  // Each file must also be dealt with in time: a load that blocks is a failure as much as a wrong
  // answer.
  EXPECT_TRUE(tarn::testing::endsWithin(std::chrono::seconds(10), hostile, [&] {
    for (const auto& h : hostile) {
      loadSettings(h.path);
      EXPECT_TRUE(isEnabled("com.a.b")) << h.kind;
    }
  }));
  loadSettings(std::string());
}

} // namespace
} // namespace tarn::qlx
