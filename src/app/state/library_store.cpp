#include "app/state/library_store.h"

#include "core/base/atomic_file.h"
#include "core/base/numeric.h"
#include "platform/folders.h"
#include "platform/log.h"

#include <nlohmann/json.hpp>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tarn::app {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::size_t kMostRecent = 200;
constexpr std::size_t kMostTabs = 200;
constexpr std::uint64_t kThumbnailHashStart = 1469598103934665603ULL;
constexpr std::uint64_t kThumbnailHashPrime = 1099511628211ULL;

// The whole file, or nothing when it cannot be opened.
std::optional<std::string> readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<json> readObject(const fs::path& path) {
  const std::optional<std::string> text = readWhole(path);
  if (!text) return std::nullopt;
  json root = json::parse(*text, nullptr, false, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  return root;
}

// Written whole or not at all; a failure is not reported.
void writeDocument(const fs::path& path, const json& document) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // A path that is not valid UTF-8 cannot be stored as JSON text: its bad
  // bytes become U+FFFD rather than failing the whole write.
  const std::string text = document.dump(1, ' ', false, json::error_handler_t::replace);
  core::writeFileAtomically(path, text);
}

// Elements of an array in order, member values of an object, a lone value as
// itself, nothing for null.
template <class Visit> void walk(const json& value, Visit&& visit) {
  if (value.is_null()) return;
  if (value.is_array() || value.is_object()) {
    for (const json& element : value)
      visit(element);
    return;
  }
  visit(value);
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
  return utf8Path(fsPath(path).stem());
}

std::string parentFolder(const std::string& path) {
  return utf8Path(fsPath(path).parent_path());
}

// ---- locations ----

std::string projectsDir() {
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
  return normalizePath(projectPath).starts_with(dir);
}

bool isInFolder(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.empty()) return false;
  std::string dir = normalizePath(folder);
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
  std::vector<std::string> list;
  const std::optional<json> root = readObject(libraryIndexPath());
  if (!root) return list;
  const auto recent = root->find("recent");
  if (recent == root->end()) return list;
  walk(*recent, [&](const json& element) {
    if (element.is_string()) list.push_back(element.get<std::string>());
  });
  return list;
}

void writeRecent(const std::vector<std::string>& list) {
  json root = json::object();
  root["recent"] = list;
  writeDocument(libraryIndexPath(), root);
}

void addRecent(const std::string& projectPath) {
  if (projectPath.empty()) return;
  std::vector<std::string> list = loadRecent();
  dropSame(list, projectPath);
  list.insert(list.begin(), normalizePath(projectPath));
  if (list.size() > kMostRecent) list.resize(kMostRecent);
  writeRecent(list);
}

void removeRecent(const std::string& projectPath) {
  std::vector<std::string> list = loadRecent();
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
  json ids = json::array();
  for (core::ObjectId id : comps)
    ids.push_back(static_cast<std::uint64_t>(id));
  json entry = json::object();
  entry["comps"] = std::move(ids);
  entry["active"] = static_cast<std::uint64_t>(active);
  document[tabsKey(projectPath)] = std::move(entry);

  if (document.size() > kMostTabs) {
    // Only as many vanished projects go as bring the document back to the
    // limit. A key whose existence cannot be told counts as existing: this
    // runs at quit, where a refusal must not lose the whole file.
    std::vector<std::string> vanished;
    for (auto it = document.begin(); it != document.end(); ++it) {
      if (document.size() - vanished.size() <= kMostTabs) break;
      std::error_code ec;
      const bool exists = fs::exists(fsPath(it.key()), ec);
      if (!exists && !ec) vanished.push_back(it.key());
    }
    for (const std::string& key : vanished)
      document.erase(key);
  }
  writeDocument(tabsPath(), document);
}

bool loadTabs(const std::string& projectPath, std::vector<core::ObjectId>& comps,
              core::ObjectId& active) {
  const json document = loadTabsDocument();
  const auto entry = document.find(tabsKey(projectPath));
  if (entry == document.end() || !entry->is_object()) return false;
  comps.clear();
  const auto list = entry->find("comps");
  if (list != entry->end()) {
    walk(*list, [&](const json& element) {
      if (element.is_number_unsigned())
        comps.push_back(static_cast<core::ObjectId>(element.get<std::uint64_t>()));
    });
  }
  const auto stored = entry->find("active");
  if (stored == entry->end()) {
    active = 0;
    return true;
  }
  if (stored->is_number_unsigned()) {
    active = static_cast<core::ObjectId>(stored->get<std::uint64_t>());
  } else if (stored->is_number_integer()) {
    active = stored->get<std::int64_t>();
  } else if (stored->is_number_float()) {
    // A fraction is truncated; out-of-range values saturate.
    active = core::saturateToInt64(stored->get<double>());
  } else {
    return false;
  }
  return true;
}

} // namespace tarn::app
