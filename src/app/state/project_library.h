#pragma once
// The project's side files: autosaves beside the project, and the one seam
// to the project library's store (recent list, tabs, thumbnails, library
// names). Until the library keeps anything, the default store keeps nothing
// and places never-saved projects in the product's documents folder.
#include "core/model/project.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace tarn::app {

inline constexpr const char* kProjectExtension = ".tarn";

struct AutosaveEntry {
  std::string path;
  std::string stem;
  std::int64_t time = 0; // last write, whole seconds since 1970
};

// The project's folder + "Autosave/".
std::string autosaveDir(const std::string& projectPath);
// autosaveDir + stem + " " + local time "%Y-%m-%d %H-%M-%S" + extension.
std::string autosavePath(const std::string& projectPath, std::time_t when);
// The project's autosaves, newest first; files whose name is not the
// project's stem, a blank and a 19-character stamp are not its autosaves.
std::vector<AutosaveEntry> listAutosaves(const std::string& projectPath);
// Deletes the project's autosaves beyond the `keep` newest.
void pruneAutosaves(const std::string& projectPath, int keep);

// A file's last write in whole seconds since 1970; none when it cannot be read.
std::optional<std::int64_t> fileWriteSeconds(const std::string& path);

struct StoredTabs {
  std::vector<core::ObjectId> comps;
  core::ObjectId active = 0;
};

// What the project library keeps for the lifecycle commands.
class ProjectStore {
public:
  // `productDir`: where the Projects folder lies, ending in a separator; the
  // product's documents folder when empty.
  explicit ProjectStore(std::string productDir = {});
  virtual ~ProjectStore();
  virtual void addRecent(const std::string& projectPath);
  virtual std::optional<StoredTabs> loadTabs(const std::string& projectPath);
  virtual void saveTabs(const std::string& projectPath, const std::vector<core::ObjectId>& comps,
                        core::ObjectId active);
  // Empty: no thumbnail is kept.
  virtual std::string thumbnailPath(const std::string& projectPath);
  // `base`, else `base` " 2", " 3" … while a project folder of that name exists.
  virtual std::string uniqueProjectName(const std::string& base);
  // <Projects folder>/<name>/<name>.tarn
  virtual std::string libraryProjectPath(const std::string& name);
  // The library's Projects folder, ending in a separator.
  virtual std::string projectsDir();

private:
  std::string productDir_;
};

} // namespace tarn::app
