// The program's window at start: the installed packages in the data folder's
// "Extensions/" are scanned, each one that runs is logged with its signer and
// each one skipped with its reason.
#include "app/extensions/discovery.h"
#include "app/shell/main_shell_window.h"
#include "app/state/state_fixture.h"
#include "scoped_env.h"
#include "script/package/certificate.h"
#include "script/package/writer.h"
#include "ui/fonts.h"
#include "ui/ui_fonts_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace tarn::app {
namespace extension_startup_test {
namespace {

namespace fs = std::filesystem;

class ExtensionStartup : public testing::StateTest {
protected:
  ExtensionStartup() {
    static const bool fonts = ui::loadUiFonts(tarn::testing::uiFontsDir());
    EXPECT_TRUE(fonts);
  }

  // A package of a made-up publisher, signed with a key from a certificate
  // made and opened here, or unsigned.
  void install(const std::string& file, const std::string& manifest, bool sign) {
    static const auto key = [] {
      pkg::Publisher who{"Ann", "Works", "ann@example.org", ""};
      const std::string certificate = pkg::createCertificate(who, "pw");
      std::pair<pkg::Publisher, pkg::Secret> opened;
      std::string error;
      EXPECT_TRUE(pkg::readCertificate(certificate, "pw", opened.first, opened.second, error))
          << error;
      return opened;
    }();
    std::string error;
    const std::string bytes =
        pkg::writePackage({{"manifest.json", manifest}, {"main.js", "1;"}},
                          sign ? &key.first : nullptr, sign ? &key.second : nullptr, error, false);
    ASSERT_FALSE(bytes.empty()) << error;
    fs::create_directories(fs::u8path(extensionsFolder()));
    std::ofstream(fs::u8path(extensionsFolder()) / file, std::ios::binary) << bytes;
  }

  bool logged(const std::string& line) const {
    return std::find(logLines.begin(), logLines.end(), line) != logLines.end();
  }

  tarn::testing::ScopedEnv appData{"LOCALAPPDATA", dir.str()};
};

TEST_F(ExtensionStartup, LogsEachInstalledExtensionAndEachOneSkipped) {
  install("com.ann.clock.tarnx", R"({"id":"com.ann.clock","name":"Clock","version":"1.2"})", true);
  install("loose.tarnx", R"({"id":"com.ann.loose","name":"Loose"})", false);
  ASSERT_EQ(extensionsFolder().rfind(dir.str(), 0), 0u);

  MainShellWindow shell(*state, dir.path() / "layout.json");

  EXPECT_TRUE(logged("extension: com.ann.clock 1.2 by Ann (Works)"))
      << ::testing::PrintToString(logLines);
  EXPECT_TRUE(logged("extension skipped: loose.tarnx: unsigned (only in Developer Mode)"))
      << ::testing::PrintToString(logLines);
  EXPECT_FALSE(logged("extension: com.ann.loose 1.0.0 (unsigned)"));
  // The install prompt reads packages with the same loader and puts them here.
  EXPECT_EQ(shell.window().packages().extensionsFolder(), extensionsFolder());
  ExtensionManifest read;
  std::string error;
  ASSERT_TRUE(shell.window().packages().readExtensionPackage(
      extensionsFolder() + "com.ann.clock.tarnx", read, error))
      << error;
  EXPECT_EQ(read.signer, "Ann (Works)");
}

TEST_F(ExtensionStartup, DeveloperModeFromTheSettingsRunsUnsignedPackages) {
  install("loose.tarnx", R"({"id":"com.ann.loose","name":"Loose"})", false);
  std::ofstream(dir.path() / "layout.json") << R"({"workspace":0,"extensionDeveloperMode":true})";

  MainShellWindow shell(*state, dir.path() / "layout.json");

  EXPECT_TRUE(logged("extension: com.ann.loose 1.0.0 (unsigned)"))
      << ::testing::PrintToString(logLines);
}

} // namespace
} // namespace extension_startup_test
} // namespace tarn::app
