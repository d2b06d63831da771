#pragma once
// The text of qlx_settings.json, apart from the file: the keys of the
// bundles turned off, written and read back.
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::qlx {

// Far more than every bundle's key; a larger file is not one the program wrote.
inline constexpr std::size_t kMaxSettingsBytes = 1u << 20;

// The keys a settings file's text turns off: the quoted texts in the brackets
// after "disabled", read without a JSON reader so a damaged file loses only
// what no longer matches.
std::set<std::string> disabledKeysIn(std::string_view text);
// The file's bytes for these keys (in byte order).
std::string settingsText(const std::vector<std::string>& sortedKeys);

} // namespace tarn::qlx
