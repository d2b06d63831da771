/*
 * Converts between the set of turned-off keys and the settings text, searching for quotes and
 * brackets instead of parsing JSON.
 */
#include "plugins/qlx/settings_text.h"

namespace tarn::qlx {

std::set<std::string> disabledKeysIn(std::string_view text) {
  std::set<std::string> keys;
  // The quoted word alone takes 10 characters, so shorter text can't hold a list.
  if (text.size() < 10) return keys;
  const std::size_t word = text.find("\"disabled\"");
  if (word == std::string_view::npos) return keys;
  const std::size_t open = text.find('[', word);
  if (open == std::string_view::npos) return keys;
  std::size_t end = text.find(']', open);
  // A list cut off before its bracket still yields the complete keys: from ["a", "b the result is
  // just a.
  if (end == std::string_view::npos) end = text.size();
  std::size_t at = open + 1;
  while (true) {
    const std::size_t first = text.find('"', at);
    if (first == std::string_view::npos || first >= end) break;
    const std::size_t last = text.find('"', first + 1);
    // A key without its closing quote is dropped.
    if (last == std::string_view::npos) break;
    keys.emplace(text.substr(first + 1, last - first - 1));
    at = last + 1;
  }
  return keys;
}

std::string settingsText(const std::vector<std::string>& sortedKeys) {
  std::string out = "{\n \"disabled\": [";
  for (std::size_t i = 0; i < sortedKeys.size(); ++i) {
    if (i > 0) out += ',';
    out += "\n  \"" + sortedKeys[i] + "\"";
  }
  out += sortedKeys.empty() ? "]\n}\n" : "\n ]\n}\n";
  return out;
}

} // namespace tarn::qlx
