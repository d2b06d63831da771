#pragma once
// What the start page and its dialogs do to project files: the listing of
// the library and the recent projects, name checks, unique names, and
// duplicating, renaming and deleting a project. Failures come back as a
// sentence for the user through `error` with an empty or false result;
// nothing here raises.
#include "app/state/project_library.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarn::app {

// One project file found on disk.
struct ProjectEntry {
  std::string path; // "/" only
  std::string name; // the file name without its extension
  std::int64_t modified = 0;
  bool outsideLibrary = false;
};

// Last write in whole seconds since 1970 (following links); 0 when unreadable.
std::int64_t modifiedSeconds(const std::filesystem::path& path);
// Appends the file when it is a regular file not yet listed.
void addProjectEntry(std::vector<ProjectEntry>& list, const std::string& path);
// The Projects folder's projects (two levels, no Autosave folders) and the
// recent projects that still exist, newest first. Vanished recent projects
// leave the recent list.
std::vector<ProjectEntry> listProjects();

bool isValidFileName(const std::string& name);
// `base`, else "base 2", "base 3" … while a listed project bears the name
// (letter case aside) or anything of that name lies in the Projects folder.
std::string uniqueProjectName(const std::string& base);
// Projects folder + name + "/" + name + ".tarn"; nothing is made.
std::string libraryProjectPath(const std::string& name);
// The path of the copy; empty on failure.
std::string duplicateProject(const std::string& projectPath, std::string* error);
// The new path; empty on failure, when nothing on disk has changed.
std::string renameProject(const std::string& projectPath, const std::string& newName,
                          std::string* error);
// Outside the library: forgotten only. Inside: its own folder, or the file
// alone, goes to the trash.
bool deleteProject(const std::string& projectPath, std::string* error);

// The library behind the state's store seam.
class LibraryStore : public ProjectStore {
public:
  void addRecent(const std::string& projectPath) override;
  std::optional<StoredTabs> loadTabs(const std::string& projectPath) override;
  void saveTabs(const std::string& projectPath, const std::vector<core::ObjectId>& comps,
                core::ObjectId active) override;
  std::string thumbnailPath(const std::string& projectPath) override;
  std::string uniqueProjectName(const std::string& base) override;
  std::string libraryProjectPath(const std::string& name) override;
  std::string projectsDir() override;
};

} // namespace tarn::app
