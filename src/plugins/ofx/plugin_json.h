#pragma once
// Description records as JSON text: the describe child's file, and the
// "plugins" array of each entry of the plug-in cache.
#include "plugins/ofx/plugin_info.h"

#include <string>
#include <vector>

namespace tarn::ofx {

// One array, one object per record with every key, indented by one space.
// Throws a JSON type error for text that is not valid UTF-8. Numbers that
// are not finite are written as null.
std::string writePluginInfos(const std::vector<PluginInfo>& records);
// The records of a JSON array; empty for anything else, text nested deeper
// than the program's own files ever are included. A missing key takes
// a new record's value; a null list element reads as NaN and a null number
// as its default, so everything the writer writes reads back. Throws a JSON
// type error for an element or value of another type.
std::vector<PluginInfo> readPluginInfos(const std::string& text);

// The names the cache and the describe child use.
inline std::string pluginsToJson(const std::vector<PluginInfo>& records) {
  return writePluginInfos(records);
}
inline std::vector<PluginInfo> pluginsFromJson(const std::string& text) {
  return readPluginInfos(text);
}

} // namespace tarn::ofx
