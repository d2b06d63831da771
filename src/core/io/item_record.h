#pragma once
// One project item as compact JSON text, as the journal and the scripts'
// restore command exchange it.
#include "core/model/project.h"

#include <string>
#include <string_view>

namespace tarn::core {

// Throws the JSON library's error when a text is not valid UTF-8.
std::string itemToJsonText(const Item& item);
// JSON library errors become "invalid item: " + message; the reader's own
// errors pass unchanged.
Item itemFromJsonText(std::string_view text);

} // namespace tarn::core
