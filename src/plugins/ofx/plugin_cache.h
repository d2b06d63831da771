#pragma once
// The describe cache (ofx_plugins.json): its entries read with bounds, each
// matched against a binary the search found, and the file's text. The cache
// only spares describing again; it never names code to load on its own.
#include "plugins/ofx/plugin_info.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::ofx {

// A file's size and last-write time (100-ns steps since 1601-01-01 UTC),
// following links; both -1 when it cannot be read.
struct FileStamp {
  std::int64_t size = -1;
  std::int64_t time = -1;
};
FileStamp fileStamp(const std::string& path);

// The cache file's version; a file of another version counts as empty.
// Version 7 records carry the pixel depths their plug-ins take; version 8
// keeps General plug-ins in General whatever their inputs are called, with
// the input that takes the layer left out of their clips.
inline constexpr int kCacheVersion = 8;

// The entries object of the cache text. Text that is not this host's cache
// (damaged, cut short, nested deeper than the program writes, of another
// version or shape) gives an empty object, with the reason in *problem
// (when given) for the damaged kinds.
nlohmann::json cacheEntries(std::string_view text, std::string* problem = nullptr);

// The records of the binary's entry when its size and time still match
// `stamp` and every record names that binary; none otherwise, so the binary
// is described again. A record naming another binary would have that
// library loaded when its effect is used: *problem (when given) says so.
std::optional<std::vector<PluginInfo>> cachedRecords(const nlohmann::json& entries,
                                                     const std::string& binary, FileStamp stamp,
                                                     std::string* problem = nullptr);

// The cache file's text for these entries. Throws a JSON type error for
// text that is not valid UTF-8.
std::string cacheText(const nlohmann::json& entries);

} // namespace tarn::ofx
