#pragma once
// The bundles the user turned off, kept in qlx_settings.json, and the switch
// that turns a bundle on (loading it at once when it was set aside) or off.
#include "plugins/qlx/settings_text.h"

#include <string>

namespace tarn::qlx {

void loadSettings(const std::string& path);
void setEnabled(const std::string& key, bool on);
// The whole file as bytes; empty when it cannot be read.
std::string fileBytes(const std::string& path);

} // namespace tarn::qlx
