#pragma once
// The bundles the user turned off, kept in qlx_settings.json, and the switch
// that turns a bundle on (loading it at once when it was set aside) or off.
#include <string>
#include <vector>

namespace tarn::qlx {

void loadSettings(const std::string& path);
void setEnabled(const std::string& key, bool on);
// The whole file as bytes; empty when it cannot be read.
std::string fileBytes(const std::string& path);
// The file's bytes for these keys (in byte order).
std::string settingsText(const std::vector<std::string>& sortedKeys);

} // namespace tarn::qlx
