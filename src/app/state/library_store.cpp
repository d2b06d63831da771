/*
 * Keeps the recent list, the open compositions of each project and the thumbnail names, all keyed
 * by one normal form of a project's path. A change goes one way: readObject turns the file into a
 * document, the caller edits it, and writeDocument puts the whole text back. No lock spans that
 * read and write, so two overlapping changes to one file keep only the later one. Path helpers
 * work on text alone, except that projectsDir, and so isInLibrary, also creates the Projects
 * folder.
 */
#include "app/state/library_store.h"

#include "app/state/library_documents.h"
#include "core/base/log.h"
#include "core/base/own_files.h"
#include "platform/folders.h"
#include "platform/log.h"

#include <nlohmann/json.hpp>

#include <cinttypes>
#include <cstdio>
#include <system_error>

namespace tarn::app {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::size_t kMostRecent = 200;
constexpr std::size_t kMostTabs = 200;
// Existing thumbnails are found again only by hashing to the same name, so changing either
// constant orphans them.
constexpr std::uint64_t kThumbnailHashStart = 1469598103934665603ULL;
constexpr std::uint64_t kThumbnailHashPrime = 1099511628211ULL;

// The file's top-level object; nothing when it is missing or damaged (the
// latter logged: it reads as empty and the next write replaces it).
std::optional<json> readObject(const fs::path& path) {
  const core::OwnFile file = core::readOwnFile(path, kMaxLibraryFileBytes);
  if (file.state == core::OwnFile::Damaged)
    core::logLine("library", path.string() + " " + file.problem + "; read as empty");
  // A file in any state but Read gives nothing, yet only a damaged one is logged.
  if (file.state != core::OwnFile::Read) return std::nullopt;
  std::optional<json> root = libraryDocumentFromText(file.text);
  if (!root)
    core::logLine("library", path.string() + " is damaged (not an object of JSON text, or nested "
                                             "too deeply); read as empty");
  return root;
}

// Written whole or not at all, the user's alone; a failure is not reported.
// A document too large to write was read from a damaged file: `fallback`
// (what this call meant to store) is written in its place.
void writeDocument(const fs::path& path, const json& document, const json& fallback) {
  std::optional<std::string> text = libraryDocumentText(document);
  if (!text) {
    core::logLine("library", path.string() + " would grow past " +
                                 std::to_string(kMaxLibraryFileBytes) +
                                 " bytes; only the latest entry is kept");
    text = libraryDocumentText(fallback);
  }
  // When the fallback is too large as well, nothing is written and the old file stays.
  if (text) core::writePrivateFile(path, *text);
}

void dropSame(std::vector<std::string>& list, const std::string& path) {
  std::erase_if(list, [&](const std::string& entry) { return samePath(entry, path); });
}

} // namespace

// ---- path rules ----

fs::path fsPath(const std::string& path) {
  return fs::path(path);
}

std::string utf8Path(const fs::path& path) {
  return path.generic_string();
}

std::string normalizePath(const std::string& path) {
  if (path.empty()) return {};
  // For example "/a/./b/../c.tarn" becomes "/a/c.tarn"; links are not resolved, so two routes to
  // one file stay different paths.
  return utf8Path(fsPath(path).lexically_normal());
}

std::string asciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool samePath(const std::string& a, const std::string& b) {
  return normalizePath(a) == normalizePath(b);
}

std::string tabsKey(const std::string& path) {
  return normalizePath(path);
}

std::string fileStem(const std::string& path) {
  // Only the last extension goes: "/a/b.v2.tarn" gives "b.v2".
  return utf8Path(fsPath(path).stem());
}

std::string parentFolder(const std::string& path) {
  return utf8Path(fsPath(path).parent_path());
}

// ---- locations ----

std::string projectsDir() {
  // The trailing "/" survives normalising, and isInLibrary depends on it.
  const std::string dir = normalizePath(platform::userProductDir() + "Projects/");
  std::error_code ec;
  fs::create_directories(fsPath(dir), ec);
  return dir;
}

fs::path libraryIndexPath() {
  return fsPath(platform::appDataDir()) / "projects.json";
}

fs::path tabsPath() {
  return fsPath(platform::appDataDir()) / "tabs.json";
}

std::uint64_t thumbnailHash(const std::string& key) {
  std::uint64_t value = kThumbnailHashStart;
  // Unsigned bytes keep UTF-8 above 127 from being sign-extended, and the product wraps modulo
  // 2^64.
  for (unsigned char b : key)
    value = (value ^ b) * kThumbnailHashPrime;
  return value;
}

std::string thumbnailPath(const std::string& projectPath) {
  char name[32];
  std::snprintf(name, sizeof name, "%016" PRIx64 ".png", thumbnailHash(tabsKey(projectPath)));
  return platform::appDataDir() + "thumbnails/" + name;
}

bool isInLibrary(const std::string& projectPath) {
  const std::string dir = projectsDir();
  // Since dir ends in "/", "/u/Projects2/x.tarn" does not pass for a file in "/u/Projects/".
  return normalizePath(projectPath).starts_with(dir);
}

bool isInFolder(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.empty()) return false;
  std::string dir = normalizePath(folder);
  // Without the added "/", a folder "logs" would also claim "logs2/x"; the folder's own path
  // without a trailing "/" does not count as inside.
  if (!dir.ends_with('/')) dir += '/';
  return normalizePath(path).starts_with(dir);
}

std::string logsFolder() {
  const std::string running = platform::logDir();
  if (!running.empty()) return running;
  const std::string data = platform::appDataDir();
  return data.empty() ? std::string() : data + "logs";
}

// ---- recent list ----

std::vector<std::string> loadRecent() {
  const std::optional<json> root = readObject(libraryIndexPath());
  return root ? recentFrom(*root) : std::vector<std::string>();
}

void writeRecent(const std::vector<std::string>& list) {
  const json root = recentDocument(list);
  // The list has no smaller form to fall back on, so it is passed as its own fallback.
  writeDocument(libraryIndexPath(), root, root);
}

void addRecent(const std::string& projectPath) {
  if (projectPath.empty()) return;
  std::vector<std::string> list = loadRecent();
  dropSame(list, projectPath);
  list.insert(list.begin(), normalizePath(projectPath));
  // With 200 other projects listed, the insert makes 201 and the oldest, at the back, is cut.
  if (list.size() > kMostRecent) list.resize(kMostRecent);
  writeRecent(list);
}

void removeRecent(const std::string& projectPath) {
  std::vector<std::string> list = loadRecent();
  // An empty path removes nothing, but the file is still rewritten.
  if (!projectPath.empty()) dropSame(list, projectPath);
  writeRecent(list);
}

// ---- tabs ----

json loadTabsDocument() {
  std::optional<json> root = readObject(tabsPath());
  return root ? std::move(*root) : json::object();
}

void saveTabs(const std::string& projectPath, const std::vector<core::ObjectId>& comps,
              core::ObjectId active) {
  if (projectPath.empty()) return;
  json document = loadTabsDocument();
  setTabsEntry(document, tabsKey(projectPath), comps, active);

  if (document.size() > kMostTabs) {
    // Only as many vanished projects go as bring the document back to the
    // limit. A key whose existence cannot be told counts as existing: this
    // runs at quit, where a refusal must not lose the whole file.
    std::vector<std::string> vanished;
    for (auto it = document.begin(); it != document.end(); ++it) {
      // With 203 entries the loop stops once three vanished ones are found; if fewer have
      // vanished, the document stays above the limit.
      if (document.size() - vanished.size() <= kMostTabs) break;
      std::error_code ec;
      const bool exists = fs::exists(fsPath(it.key()), ec);
      if (!exists && !ec) vanished.push_back(it.key());
    }
    // Erased only after the loop, because erasing the current entry would invalidate the iterator.
    for (const std::string& key : vanished)
      document.erase(key);
  }
  // Holds this project's entry alone, so an oversized tabs.json is replaced by what this call had
  // to save.
  json alone = json::object();
  setTabsEntry(alone, tabsKey(projectPath), comps, active);
  writeDocument(tabsPath(), document, alone);
}

bool loadTabs(const std::string& projectPath, std::vector<core::ObjectId>& comps,
              core::ObjectId& active) {
  // Uses the same key as saveTabs, so another spelling of the path finds the same entry.
  return tabsEntryFrom(loadTabsDocument(), tabsKey(projectPath), comps, active);
}

} // namespace tarn::app
