#pragma once
// What the program tests of installed extensions share: the program's
// folders in the test's own folder, a signed package in the installed
// extensions folder, and a saved project with one composition to open.
#include "app/extensions/discovery.h"
#include "app/program_menus.h"
#include "app/program_screen.h"
#include "core/document/document.h"
#include "core/io/project_file.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace tarn::testing {

struct ExtensionProgram {
  // The project to open, and its composition "Shot".
  std::string projectFile;
  core::ObjectId comp = 0;
};

// Installs the package of `files` as `<id>.tarnx` and saves `<stem>.tarn`.
inline ExtensionProgram installedExtension(const TempDir& dir, const std::string& id,
                                           const std::map<std::string, std::string>& files,
                                           const std::string& stem) {
  namespace fs = std::filesystem;
  privateProgramFolders(dir.str());
  const std::string folder = app::extensionsFolder();
  fs::create_directories(fs::u8path(folder));
  EXPECT_EQ(folder.rfind(dir.str(), 0), 0u);
  std::ofstream(fs::u8path(folder + id + ".tarnx"), std::ios::binary) << signedPackage(files);

  core::Document source;
  ExtensionProgram out;
  out.comp = source.createComp("Shot", 640, 360, {30, 1}, 2 * core::kTicksPerSecond, {0, 0, 0, 1},
                               0, false);
  out.projectFile = dir.file(stem + ".tarn");
  std::string error;
  EXPECT_TRUE(core::saveProject(source.project, out.projectFile, &error)) << error;
  return out;
}

} // namespace tarn::testing
