// OpenFX plug-in cache files and describe files from outside: whatever they
// hold (damaged, cut short, nested without end, records naming other
// binaries), reading never crashes, never yields a record of another binary
// than the entry it came from, and what is read writes and reads back.
#include "fuzz_check.h"
#include "plugins/ofx/plugin_cache.h"
#include "plugins/ofx/plugin_json.h"

#include <nlohmann/json.hpp>

#include <string>

using namespace tarn;
using nlohmann::json;

namespace {

// The stamp an entry holds, so its records are read whatever it says.
ofx::FileStamp stampOf(const json& entry) {
  ofx::FileStamp stamp;
  if (!entry.is_object()) return stamp;
  for (const auto& [key, out] : {std::pair{"size", &stamp.size}, std::pair{"time", &stamp.time}})
    if (const auto v = entry.find(key); v != entry.end() && v->is_number_integer())
      *out = v->get<std::int64_t>();
  return stamp;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);
  // The describe file's reader: an array of records or nothing; a record of
  // the wrong shape throws a JSON error, which its callers catch.
  try {
    (void)ofx::readPluginInfos(std::string(text));
  } catch (const json::exception&) {
  }

  const json entries = ofx::cacheEntries(text);
  fuzz::check(entries.is_object(), "the cache's entries are not an object");
  for (const auto& [binary, entry] : entries.items()) {
    const auto records = ofx::cachedRecords(entries, binary, stampOf(entry));
    if (!records) continue;
    for (const ofx::PluginInfo& record : *records)
      fuzz::check(record.binary == binary, "a cached record names another binary");
  }
  // What was read is written again and reads back the same.
  std::string again;
  try {
    again = ofx::cacheText(entries);
  } catch (const json::exception&) {
    return 0; // text that is not UTF-8 has no JSON form
  }
  fuzz::check(ofx::cacheEntries(again) == entries, "the cache does not read back");
  return 0;
}
