#include "export/proxy_storage.h"

#include "core/base/own_files.h"
#include "export/proxy_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <system_error>

namespace tarn::app {
namespace {

namespace fs = std::filesystem;

// Larger index files are not read (a registry of a million proxies is far smaller).
constexpr std::uintmax_t kMaxIndexBytes = 64u << 20;

bool isRegularFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::path(path), ec);
}

std::uint64_t fileSize(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(fs::path(path), ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

// Done when the file is gone afterwards, or its state cannot be told.
bool removeFile(const std::string& path) {
  std::error_code ec;
  if (fs::remove(fs::path(path), ec)) return true;
  std::error_code probe;
  const fs::file_status status = fs::symlink_status(fs::path(path), probe);
  if (probe) return true;
  return !fs::exists(status);
}

// Deletes a proxy file named by the registry; true when it is done with (gone,
// or not a proxy file of ours, which is never deleted). The folders are
// resolved first: a link among them may lead out of every Proxies folder, so
// the check holds for the file the system would really reach. The file
// itself is unlinked, never followed.
bool removeProxy(const std::string& path) {
  if (!media::isProxyPath(path)) return true;
  const fs::path given(path);
  std::error_code ec;
  const fs::path folder = fs::canonical(given.parent_path(), ec);
  if (ec) {
    std::error_code probe;
    const fs::file_status status = fs::symlink_status(given, probe);
    return probe || !fs::exists(status);
  }
  const fs::path resolved = folder / given.filename();
  if (!media::isProxyPath(resolved.string())) return true;
  return removeFile(resolved.string());
}

// Whole numbers of the index, 0 when absent. A fraction, or a number outside
// the field's range, makes the index untrusted as a value of the wrong type
// does: converted, it would be a wrong size or time (or undefined).
std::uint64_t countOf(const nlohmann::json& item, const char* key) {
  const auto it = item.find(key);
  if (it == item.end()) return 0;
  if (!it->is_number_unsigned()) throw std::runtime_error(key);
  return it->get<std::uint64_t>();
}

std::int64_t secondsOf(const nlohmann::json& item, const char* key) {
  const auto it = item.find(key);
  if (it == item.end()) return 0;
  const bool fits = it->is_number_unsigned() ? it->get<std::uint64_t>() <= std::uint64_t(INT64_MAX)
                                             : it->is_number_integer();
  if (!fits) throw std::runtime_error(key);
  return it->get<std::int64_t>();
}

// A list of the index, `none` when absent. Anything but an array is refused:
// a lone string or an object would otherwise be walked as if it were one.
const nlohmann::json& listOf(const nlohmann::json& doc, const char* key,
                             const nlohmann::json& none) {
  const auto it = doc.find(key);
  if (it == doc.end()) return none;
  if (!it->is_array()) throw std::runtime_error(key);
  return *it;
}

} // namespace

std::string proxyIndexPath(const std::string& appDataDir) {
  if (const char* env = std::getenv("TARN_PROXY_INDEX")) return env;
  return appDataDir + "proxies.json";
}

ProxyStorage::ProxyStorage(std::string path) : indexPath(std::move(path)) {
  load();
  pruneMissing();
}

std::string ProxyStorage::pathKey(const std::string& path) {
  std::string key = fs::path(path).lexically_normal().generic_string();
  for (char& c : key) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

void ProxyStorage::load() {
  entries.clear();
  pendingDeletes.clear();
  if (indexPath.empty()) return;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(fs::path(indexPath), ec);
  if (ec || size > kMaxIndexBytes) return;
  std::ifstream in(indexPath, std::ios::binary);
  if (!in) return;
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  try {
    const nlohmann::json doc = nlohmann::json::parse(text);
    if (!doc.is_object()) throw std::runtime_error("not an object");
    const nlohmann::json none = nlohmann::json::array();
    const nlohmann::json& proxies = listOf(doc, "proxies", none);
    for (const nlohmann::json& item : proxies) {
      Entry e;
      e.path = item.at("path").get<std::string>();
      e.project = item.value("project", std::string());
      e.sourceStamp = item.value("sourceStamp", std::string());
      e.bytes = countOf(item, "bytes");
      e.lastUsed = secondsOf(item, "lastUsed");
      entries.push_back(std::move(e));
    }
    const nlohmann::json& pending = listOf(doc, "pendingDeletes", none);
    for (const nlohmann::json& item : pending)
      pendingDeletes.push_back(item.get<std::string>());
  } catch (const std::exception&) {
    entries.clear();
    pendingDeletes.clear();
  }
}

void ProxyStorage::save() const {
  if (indexPath.empty()) return;
  nlohmann::json proxies = nlohmann::json::array();
  for (const Entry& e : entries)
    proxies.push_back({{"bytes", e.bytes},
                       {"lastUsed", e.lastUsed},
                       {"path", e.path},
                       {"project", e.project},
                       {"sourceStamp", e.sourceStamp}});
  const nlohmann::json doc = {{"pendingDeletes", pendingDeletes}, {"proxies", proxies}};
  std::string text;
  try {
    text = doc.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    return;
  }
  // It names the user's footage and projects: the user's alone.
  core::writePrivateFile(indexPath, text);
}

void ProxyStorage::pruneMissing() {
  std::erase_if(entries, [](const Entry& e) { return !isRegularFile(e.path); });
}

bool ProxyStorage::record(const std::string& path, const std::string& project, std::int64_t now,
                          const std::string& stamp) {
  if (!media::isProxyPath(path)) return false;
  const std::string key = pathKey(path);
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const Entry& e) { return pathKey(e.path) == key; });
  if (it == entries.end()) {
    entries.push_back({path, project, 0, 0, {}});
    it = std::prev(entries.end());
  }
  it->project = project;
  it->bytes = fileSize(path);
  it->lastUsed = std::max(it->lastUsed, now);
  if (!stamp.empty()) it->sourceStamp = stamp;
  std::erase_if(pendingDeletes, [&](const std::string& p) { return pathKey(p) == key; });
  return true;
}

std::string ProxyStorage::stampOf(const std::string& path) const {
  const std::string key = pathKey(path);
  for (const Entry& e : entries)
    if (pathKey(e.path) == key) return e.sourceStamp;
  return {};
}

std::uint64_t ProxyStorage::totalBytes() const {
  std::uint64_t total = 0;
  for (const Entry& e : entries)
    total += e.bytes;
  return total;
}

void ProxyStorage::forget(const std::string& named) {
  // The name may be an entry's own path, which the erase below destroys.
  const std::string path = named;
  const std::string key = pathKey(path);
  std::erase_if(entries, [&](const Entry& e) { return pathKey(e.path) == key; });
  // An index from elsewhere may name any file: only proxy files are deleted.
  if (removeProxy(path)) return;
  const bool listed = std::any_of(pendingDeletes.begin(), pendingDeletes.end(),
                                  [&](const std::string& p) { return pathKey(p) == key; });
  if (!listed) pendingDeletes.push_back(path);
}

void ProxyStorage::retryPendingDeletes() {
  std::erase_if(pendingDeletes, [](const std::string& p) { return removeProxy(p); });
}

std::vector<std::string> ProxyStorage::trim(std::uint64_t limitBytes, std::uint64_t minFreeBytes,
                                            const std::string& project,
                                            const std::function<std::uint64_t()>& freeSpace) {
  pruneMissing();
  std::vector<Entry> oldestFirst = entries;
  std::stable_sort(oldestFirst.begin(), oldestFirst.end(),
                   [](const Entry& a, const Entry& b) { return a.lastUsed < b.lastUsed; });
  std::uint64_t total = totalBytes();
  std::uint64_t freed = 0;
  const std::string projectKey = project.empty() ? std::string() : pathKey(project);
  std::vector<std::string> deleted;
  for (const Entry& e : oldestFirst) {
    const bool overLimit = total > limitBytes;
    const bool short_ = freeSpace && freed + freeSpace() < minFreeBytes;
    if (!overLimit && !short_) break;
    if (!projectKey.empty() && projectKey == pathKey(e.project)) continue;
    forget(e.path);
    deleted.push_back(e.path);
    total -= std::min(total, e.bytes);
    freed += e.bytes;
  }
  return deleted;
}

std::vector<std::string> ProxyStorage::deleteUnused(const std::string& folder,
                                                    const std::vector<std::string>& used,
                                                    const std::vector<std::string>& beingMade) {
  std::set<std::string> keep;
  for (const std::string& p : used)
    keep.insert(pathKey(p));
  for (const std::string& p : beingMade) {
    keep.insert(pathKey(p));
    keep.insert(pathKey(p + ".part"));
  }
  std::set<std::string> recorded;
  for (const Entry& e : entries)
    recorded.insert(pathKey(e.path));

  std::vector<std::string> deleted;
  std::error_code ec;
  if (!fs::is_directory(fs::path(folder), ec)) return deleted;
  for (const fs::directory_entry& item : fs::directory_iterator(fs::path(folder))) {
    if (!item.is_regular_file()) continue;
    const std::string name = item.path().filename().string();
    const std::string extension = item.path().extension().string();
    if (extension != ".mov" && extension != ".part") continue;
    const std::string path = (fs::path(folder) / name).generic_string();
    const std::string key = pathKey(path);
    if (keep.count(key)) continue;
    // Only our own files: recorded proxies, and part files of the proxy form
    // (never recorded, as they are removed or renamed when a proxy is made).
    if (!media::isProxyPath(path)) continue;
    if (extension == ".mov" && !recorded.count(key)) continue;
    forget(path);
    deleted.push_back(path);
  }
  return deleted;
}

} // namespace tarn::app
