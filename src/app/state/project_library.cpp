/*
 * Builds the paths of dated project copies and finds them again by file name alone, without an
 * index. autosavePath writes the name pattern that listAutosaves checks, so the two must change
 * together, and pruneAutosaves relies on the order of that list. The ProjectStore members are
 * defaults for a subclass to override; the name search and the project path both go through
 * projectsDir, so overriding it moves both.
 */
#include "app/state/project_library.h"

#include "platform/folders.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

namespace tarn::app {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kStampLength = 19; // "%Y-%m-%d %H-%M-%S"

std::string lowered(std::string text) {
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
  // hence the cast.
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Checks the shape only: dashes at 4, 7, 13 and 16, a blank at 10, digits elsewhere. Month 99
// would pass.
bool isStamp(std::string_view s) {
  if (s.size() != kStampLength) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool sep = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
    if (sep) {
      const char want = i == 10 ? ' ' : '-';
      if (c != want) return false;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

} // namespace

std::optional<std::int64_t> fileWriteSeconds(const std::string& path) {
  std::error_code ec;
  const auto written = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  const auto system = std::chrono::file_clock::to_sys(written);
  // floor rounds down before 1970 too, so half a second before the epoch gives -1, not 0.
  return std::chrono::floor<std::chrono::seconds>(system).time_since_epoch().count();
}

std::string autosaveDir(const std::string& projectPath) {
  const fs::path folder = fs::path(projectPath).parent_path();
  // A bare file name has no parent, which gives the relative folder "Autosave/" instead of one at
  // the root.
  std::string dir = folder.empty() ? std::string() : folder.generic_string() + "/";
  return dir + "Autosave/";
}

std::string autosavePath(const std::string& projectPath, std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  // strftime leaves the buffer unspecified when it returns 0, so it is made an empty string before
  // use.
  if (std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", &local) == 0) stamp[0] = '\0';
  const fs::path project(projectPath);
  return autosaveDir(projectPath) + project.stem().string() + " " + stamp +
         project.extension().string();
}

std::vector<AutosaveEntry> listAutosaves(const std::string& projectPath) {
  std::vector<AutosaveEntry> found;
  const fs::path project(projectPath);
  const std::string stem = project.stem().string();
  const std::string extension = project.extension().string();
  std::error_code ec;
  fs::directory_iterator it(autosaveDir(projectPath), ec);
  // A project without an autosave folder ends here with an empty list.
  if (ec) return found;
  for (const fs::directory_entry& entry : it) {
    std::error_code entryError;
    if (!entry.is_regular_file(entryError)) continue;
    const fs::path& file = entry.path();
    if (file.extension().string() != extension) continue;
    const std::string name = file.stem().string();
    // The exact length makes the index and substr below valid, and keeps similarly named projects
    // apart: for "Film" a name must have 4 + 1 + 19 = 24 characters, so copies of "Film Two", with
    // 28, are passed over.
    if (name.size() != stem.size() + 1 + kStampLength) continue;
    if (name.compare(0, stem.size(), stem) != 0 || name[stem.size()] != ' ') continue;
    if (!isStamp(std::string_view(name).substr(stem.size() + 1))) continue;
    const std::optional<std::int64_t> time = fileWriteSeconds(file.string());
    if (!time) continue;
    found.push_back({file.generic_string(), name, *time});
  }
  // Newest first; equal times fall back to the stamp in the name.
  std::sort(found.begin(), found.end(), [](const AutosaveEntry& a, const AutosaveEntry& b) {
    if (a.time != b.time) return a.time > b.time;
    return a.stem > b.stem;
  });
  return found;
}

void pruneAutosaves(const std::string& projectPath, int keep) {
  const std::vector<AutosaveEntry> all = listAutosaves(projectPath);
  // With five copies and keep at 3, indexes 3 and 4 are deleted. A negative keep counts as 0 and
  // deletes them all.
  for (std::size_t i = static_cast<std::size_t>(std::max(keep, 0)); i < all.size(); ++i) {
    std::error_code ec;
    // The error is dropped so that one file that cannot be deleted does not stop the others.
    fs::remove(all[i].path, ec);
  }
}

ProjectStore::ProjectStore(std::string productDir) : productDir_(std::move(productDir)) {}

ProjectStore::~ProjectStore() = default;

void ProjectStore::addRecent(const std::string&) {}

std::optional<StoredTabs> ProjectStore::loadTabs(const std::string&) {
  return std::nullopt;
}

void ProjectStore::saveTabs(const std::string&, const std::vector<core::ObjectId>&,
                            core::ObjectId) {}

std::string ProjectStore::thumbnailPath(const std::string&) {
  return {};
}

std::string ProjectStore::projectsDir() {
  // No separator is added, so a base folder without a trailing one would run into "Projects/".
  const std::string base = productDir_.empty() ? platform::userProductDir() : productDir_;
  return base + "Projects/";
}

std::string ProjectStore::uniqueProjectName(const std::string& base) {
  // Folder names are compared without regard to case, so "Untitled Project"
  // and "untitled project" never share a folder on any file system.
  std::set<std::string> taken;
  // A missing Projects folder sets the error and ends the loop at once; nothing is taken and base
  // is returned.
  std::error_code ec;
  for (fs::directory_iterator it(projectsDir(), ec), end; !ec && it != end; it.increment(ec))
    taken.insert(lowered(it->path().filename().string()));
  if (!taken.count(lowered(base))) return base;
  // Numbering starts at 2 and takes the first gap: with "Film" and "Film 3" present, "Film" gives
  // "Film 2". Nothing is reserved, so the same name comes back until its folder exists.
  for (int n = 2;; ++n) {
    std::string candidate = base + " " + std::to_string(n);
    if (!taken.count(lowered(candidate))) return candidate;
  }
}

std::string ProjectStore::libraryProjectPath(const std::string& name) {
  return projectsDir() + name + "/" + name + kProjectExtension;
}

} // namespace tarn::app
