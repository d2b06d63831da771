/*
 * Turns the describe cache's text into a checked entries object and back, and decides whether a
 * binary's entry can stand in for describing it again. cacheEntries parses and checks the text,
 * cachedRecords looks the binary up by path and compares its stamp with the one fileStamp took,
 * and cacheText wraps entries with the version for writing. Damaged or outdated input gives an
 * empty result, while cacheText lets the JSON exception through.
 */
#include "plugins/ofx/plugin_cache.h"

#include "core/base/json_depth.h"
#include "plugins/ofx/plugin_json.h"

#include <sys/stat.h>

namespace tarn::ofx {

using nlohmann::json;

namespace {

// A cache that is not what this host writes counts as empty.
bool isWellFormedCache(const json& cache) {
  if (!cache.is_object()) return false;
  const auto version = cache.find("version");
  if (version == cache.end() || !version->is_number_integer() ||
      version->get<std::int64_t>() != kCacheVersion)
    return false;
  const auto entries = cache.find("entries");
  if (entries == cache.end()) return true;
  if (!entries->is_object()) return false;
  for (const auto& [path, entry] : entries->items()) {
    if (!entry.is_object()) return false;
    // Both numbers may be absent here; cachedRecords then takes the entry as a mismatch.
    for (const char* key : {"size", "time"})
      if (const auto v = entry.find(key); v != entry.end() && !v->is_number_integer()) return false;
    if (const auto v = entry.find("plugins"); v != entry.end() && !v->is_array()) return false;
  }
  return true;
}

void tell(std::string* problem, std::string text) {
  if (problem) *problem = std::move(text);
}

} // namespace

FileStamp fileStamp(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  // 100-ns steps since 1601-01-01 UTC, the file time the cache keeps.
  constexpr std::int64_t kSecondsFrom1601 = 11644473600;
  // The sum is scaled before the nanoseconds join it: 1970-01-01 plus 250 ns gives
  // 116444736000000000 + 2, the rest of the division dropped.
  return {std::int64_t(info.st_size),
          (std::int64_t(info.st_mtim.tv_sec) + kSecondsFrom1601) * 10000000 +
              std::int64_t(info.st_mtim.tv_nsec) / 100};
}

json cacheEntries(std::string_view text, std::string* problem) {
  // Refused before the parser sees it; and the entries are moved out of the
  // parsed file, never copied (a copy recurses once per level).
  if (!core::jsonNestingWithin(text)) {
    tell(problem, "nested deeper than the program writes");
    return json::object();
  }
  // With exceptions off, bad text yields a discarded value, tested next.
  json cache = json::parse(text, nullptr, false);
  if (cache.is_discarded()) {
    // Empty text gives no entries either, but is not reported as damage.
    if (!text.empty()) tell(problem, "not JSON (damaged or cut short)");
    return json::object();
  }
  if (!isWellFormedCache(cache)) return json::object();
  const auto entries = cache.find("entries");
  if (entries == cache.end()) return json::object();
  return std::move(*entries);
}

std::optional<std::vector<PluginInfo>> cachedRecords(const json& entries, const std::string& binary,
                                                     FileStamp stamp, std::string* problem) {
  if (!entries.is_object()) return std::nullopt;
  const auto entry = entries.find(binary);
  if (entry == entries.end() || !entry->is_object()) return std::nullopt;
  const auto number = [&](const char* key) {
    const auto v = entry->find(key);
    // -2 differs from the -1 of an unreadable file, so a missing number does not match that stamp.
    return v != entry->end() && v->is_number_integer() ? v->get<std::int64_t>() : -2;
  };
  if (number("size") != stamp.size || number("time") != stamp.time) return std::nullopt;
  const auto plugins = entry->find("plugins");
  // An empty list, unlike nullopt, counts as a valid answer: the binary is not described again.
  if (plugins == entry->end()) return std::vector<PluginInfo>();
  std::vector<PluginInfo> records;
  try {
    records = pluginsFromJson(plugins->dump());
  } catch (const json::exception&) {
    return std::nullopt; // described again
  }
  for (const PluginInfo& record : records)
    if (record.binary != binary) {
      tell(problem, "names another binary (" + record.binary + ")");
      return std::nullopt;
    }
  return records;
}

std::string cacheText(const json& entries) {
  json cache = json::object();
  cache["version"] = kCacheVersion;
  cache["entries"] = entries;
  return cache.dump(1, ' ', false, json::error_handler_t::strict);
}

} // namespace tarn::ofx
