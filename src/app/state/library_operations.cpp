#include "app/state/library_operations.h"

#include "app/state/library_store.h"
#include "app/state/project_library.h"
#include "platform/shell.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>

namespace tarn::app {

namespace fs = std::filesystem;

namespace {

// How far a name is numbered before the search for a free one gives up.
constexpr int kMostNumbers = 10000;

// Anything at the path, a dangling link included; a status that cannot be
// read counts as something, so no name is handed out that might be taken.
bool somethingAt(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec) return ec != std::errc::no_such_file_or_directory;
  return status.type() != fs::file_type::not_found;
}

// A rename that never replaces what is at the target, so a file made there
// after the check is not lost.
std::error_code renameNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int failure = errno;
  if (failure != EINVAL && failure != ENOSYS)
    return std::error_code(failure, std::generic_category());
  // A file system without the flag: the caller has checked the target.
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

// Renames, allowing a target that is the source itself in another spelling.
std::error_code renameTo(const fs::path& from, const fs::path& to) {
  if (from == to) return {};
  return renameNoReplace(from, to);
}

bool inOwnFolder(const std::string& projectPath) {
  if (!isInLibrary(projectPath)) return false;
  const fs::path folder = fsPath(normalizePath(projectPath)).parent_path();
  if (asciiLower(fileStem(projectPath)) != asciiLower(utf8Path(folder.filename()))) return false;
  return !samePath(utf8Path(folder) + "/", projectsDir());
}

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

void moveAutosaves(const std::string& movedOldPath, const std::string& newPath,
                   const std::string& oldStem, const std::string& newName) {
  for (const AutosaveEntry& entry : listAutosaves(movedOldPath)) {
    const std::string rest = entry.stem.substr(oldStem.size());
    std::error_code ec;
    fs::rename(fsPath(entry.path),
               fsPath(autosaveDir(newPath) + newName + rest + kProjectExtension), ec);
  }
}

} // namespace

std::int64_t modifiedSeconds(const fs::path& path) {
  std::error_code ec;
  const fs::file_time_type written = fs::last_write_time(path, ec);
  if (ec) return 0;
  const auto system = std::chrono::file_clock::to_sys(written);
  return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

void addProjectEntry(std::vector<ProjectEntry>& list, const std::string& path) {
  // Entries hold normal forms already: one normalisation per call, not one
  // per entry, keeps listing a large library linear.
  const std::string normal = normalizePath(path);
  for (const ProjectEntry& entry : list)
    if (entry.path == normal) return;
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(fsPath(path), ec)) || ec) return;
  list.push_back({normal, fileStem(path), modifiedSeconds(fsPath(path)), !isInLibrary(path)});
}

std::vector<ProjectEntry> listProjects() {
  const std::vector<std::string> recent = loadRecent();
  std::vector<ProjectEntry> result;

  std::error_code ec;
  fs::recursive_directory_iterator it(fsPath(projectsDir()),
                                      fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it.depth() >= 2) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code typeError;
    const fs::directory_entry& entry = *it;
    if (entry.is_directory(typeError)) {
      if (asciiLower(utf8Path(entry.path().filename())) == "autosave")
        it.disable_recursion_pending();
      continue;
    }
    if (entry.is_regular_file(typeError) &&
        asciiLower(utf8Path(entry.path().extension())) == kProjectExtension)
      addProjectEntry(result, utf8Path(entry.path()));
  }

  // The journals' snapshots are the program's own copies, never a project
  // to go back to: a recent entry there (from a replay) is dropped.
  const std::string logs = logsFolder();
  std::vector<std::string> kept;
  for (const std::string& path : recent) {
    if (isInFolder(path, logs)) continue;
    const std::size_t before = result.size();
    addProjectEntry(result, path);
    const std::string normal = normalizePath(path);
    const bool listed =
        result.size() > before ||
        std::any_of(result.begin(), result.end(), [&](const auto& e) { return e.path == normal; });
    if (listed) kept.push_back(path);
  }
  if (kept.size() < recent.size()) writeRecent(kept);

  std::stable_sort(result.begin(), result.end(), [](const ProjectEntry& a, const ProjectEntry& b) {
    return a.modified > b.modified;
  });
  return result;
}

bool isValidFileName(const std::string& name) {
  if (name.empty()) return false;
  if (name.find_first_not_of(' ') == std::string::npos) return false;
  if (name.find_first_of("<>:\"/\\|?*") != std::string::npos) return false;
  return name.back() != '.' && name.back() != ' ';
}

std::string uniqueProjectName(const std::string& base) {
  std::set<std::string> taken;
  for (const ProjectEntry& entry : listProjects())
    taken.insert(asciiLower(entry.name));
  const std::string dir = projectsDir();
  std::string candidate = base;
  // Bounded: where no name's status can be read (a name too long for the
  // file system), the last candidate is given and creating it says why.
  for (int n = 2; n <= kMostNumbers; ++n) {
    if (!taken.count(asciiLower(candidate)) && !somethingAt(fsPath(dir + candidate)))
      return candidate;
    candidate = base + " " + std::to_string(n);
  }
  return candidate;
}

std::string libraryProjectPath(const std::string& name) {
  return projectsDir() + name + "/" + name + kProjectExtension;
}

std::string duplicateProject(const std::string& projectPath, std::string* error) {
  const std::string stem = fileStem(projectPath);
  std::string name = stem + " Copy";
  std::string target;
  if (isInLibrary(projectPath)) {
    name = uniqueProjectName(name);
    target = libraryProjectPath(name);
    std::error_code ec;
    fs::create_directories(fsPath(target).parent_path(), ec);
  } else {
    const std::string folder = parentFolder(projectPath);
    target = folder + "/" + name + kProjectExtension;
    for (int n = 2; n <= kMostNumbers && somethingAt(fsPath(target)); ++n)
      target = folder + "/" + stem + " Copy " + std::to_string(n) + kProjectExtension;
  }

  std::error_code ec;
  fs::copy_file(fsPath(projectPath), fsPath(target), fs::copy_options::none, ec);
  if (ec) {
    setError(error, ec.message());
    return {};
  }
  std::error_code thumbError;
  fs::copy_file(fsPath(thumbnailPath(projectPath)), fsPath(thumbnailPath(target)),
                fs::copy_options::overwrite_existing, thumbError);
  if (!isInLibrary(target)) addRecent(target);
  return normalizePath(target);
}

std::string renameProject(const std::string& projectPath, const std::string& newName,
                          std::string* error) {
  if (!isValidFileName(newName)) {
    setError(error, "That name can't be used for a file");
    return {};
  }
  const std::string oldStem = fileStem(projectPath);
  const fs::path oldFile = fsPath(normalizePath(projectPath));
  const fs::path newFileName = fsPath(newName + kProjectExtension);
  fs::path newPath;
  std::error_code ec;

  if (inOwnFolder(projectPath)) {
    const fs::path oldFolder = oldFile.parent_path();
    const fs::path newFolder = oldFolder.parent_path() / fsPath(newName);
    if (somethingAt(newFolder) && !samePath(utf8Path(newFolder), utf8Path(oldFolder))) {
      setError(error, "A project called \"" + newName + "\" already exists");
      return {};
    }
    // The folder goes first and comes back when the file cannot follow, so a
    // refusal leaves the project exactly as it was.
    ec = renameTo(oldFolder, newFolder);
    if (!ec) {
      ec = renameTo(newFolder / oldFile.filename(), newFolder / newFileName);
      if (ec) {
        std::error_code undo;
        fs::rename(newFolder, oldFolder, undo);
      }
    }
    newPath = newFolder / newFileName;
  } else {
    newPath = oldFile.parent_path() / newFileName;
    if (somethingAt(newPath) && !samePath(utf8Path(newPath), projectPath)) {
      setError(error, "A file called \"" + newName + kProjectExtension + "\" already exists there");
      return {};
    }
    ec = renameTo(oldFile, newPath);
  }
  if (ec) {
    setError(error, ec.message());
    return {};
  }

  const std::string newText = utf8Path(newPath);
  std::error_code thumbError;
  fs::rename(fsPath(thumbnailPath(projectPath)), fsPath(thumbnailPath(newText)), thumbError);
  // The autosaves moved with the folder but still bear the old stem.
  moveAutosaves(utf8Path(newPath.parent_path()) + "/" + oldStem + kProjectExtension, newText,
                oldStem, newName);
  removeRecent(projectPath);
  if (!isInLibrary(newText)) addRecent(newText);
  return newText;
}

bool deleteProject(const std::string& projectPath, std::string* error) {
  removeRecent(projectPath);
  if (!isInLibrary(projectPath)) return true;
  const std::string normal = normalizePath(projectPath);
  const std::string target = inOwnFolder(projectPath) ? parentFolder(normal) : normal;
  if (!platform::moveToRecycleBin(target)) {
    setError(error, "Couldn't move it to the recycle bin");
    return false;
  }
  std::error_code ec;
  fs::remove(fsPath(thumbnailPath(projectPath)), ec);
  return true;
}

// ---- the store seam ----

void LibraryStore::addRecent(const std::string& projectPath) {
  app::addRecent(projectPath);
}

std::optional<StoredTabs> LibraryStore::loadTabs(const std::string& projectPath) {
  StoredTabs tabs;
  if (!app::loadTabs(projectPath, tabs.comps, tabs.active)) return std::nullopt;
  return tabs;
}

void LibraryStore::saveTabs(const std::string& projectPath,
                            const std::vector<core::ObjectId>& comps, core::ObjectId active) {
  app::saveTabs(projectPath, comps, active);
}

std::string LibraryStore::thumbnailPath(const std::string& projectPath) {
  return app::thumbnailPath(projectPath);
}

std::string LibraryStore::uniqueProjectName(const std::string& base) {
  return app::uniqueProjectName(base);
}

std::string LibraryStore::libraryProjectPath(const std::string& name) {
  return app::libraryProjectPath(name);
}

std::string LibraryStore::projectsDir() {
  return app::projectsDir();
}

} // namespace tarn::app
