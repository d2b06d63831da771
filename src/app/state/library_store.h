#pragma once
// The project library's small per-user files: the recent list
// ("projects.json"), the compositions left open in each project ("tabs.json")
// and the name of each project's thumbnail, with the path rules every
// library operation compares by. Nothing is kept in memory between calls:
// each call reads the file it needs and rewrites it whole when it changes it.
#include "app/state/project_library.h"
#include "core/base/time.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarn::app {

// ---- path rules (UTF-8 text; paths here are native, "/" only and
// case-sensitive) ----
std::filesystem::path fsPath(const std::string& path);
std::string utf8Path(const std::filesystem::path& path);
// The lexical normal form: "." dropped, "x/.." folded, ".." after the root
// dropped, runs of "/" merged; a trailing "/" stays; the disk is not asked.
std::string normalizePath(const std::string& path);
// A to Z lowered, every other byte kept: for names, never for paths.
std::string asciiLower(std::string text);
// The normal forms compared byte for byte.
bool samePath(const std::string& a, const std::string& b);
// A project's key in tabs.json and the input of its thumbnail's name.
std::string tabsKey(const std::string& path);
std::string fileStem(const std::string& path);
// The parent, without a trailing "/" unless it is the root.
std::string parentFolder(const std::string& path);

// ---- locations ----
// The library's Projects folder, ending in "/"; made (with its parents) on
// every call, a failure ignored.
std::string projectsDir();
std::filesystem::path libraryIndexPath();
std::filesystem::path tabsPath();
// data folder + "thumbnails/" + 16 hex digits + ".png"; no file is touched.
std::string thumbnailPath(const std::string& projectPath);
// The 64-bit hash the thumbnail is named by.
std::uint64_t thumbnailHash(const std::string& key);
bool isInLibrary(const std::string& projectPath);
// Whether the path lies inside the folder (both compared in their normal
// forms, a component at a time); false for an empty folder.
bool isInFolder(const std::string& path, const std::string& folder);
// The folder of the run logs and action journals: the log's own folder once
// it started, else the data folder's "logs".
std::string logsFolder();

// ---- recent list ----
std::vector<std::string> loadRecent();
void writeRecent(const std::vector<std::string>& list);
// Moves the project to the front; at most 200 entries, one per project.
void addRecent(const std::string& projectPath);
void removeRecent(const std::string& projectPath);

// ---- tabs ----
// The whole tabs.json; an empty object when it is missing or unusable.
nlohmann::json loadTabsDocument();
void saveTabs(const std::string& projectPath, const std::vector<core::ObjectId>& comps,
              core::ObjectId active);
// True when the project's entry was read; a missing entry leaves both alone.
bool loadTabs(const std::string& projectPath, std::vector<core::ObjectId>& comps,
              core::ObjectId& active);

} // namespace tarn::app
