#pragma once
// One project item, or one layer of a composition, as compact JSON text, as
// the journal and the scripts' restore command exchange them.
#include "core/model/project.h"

#include <string>
#include <string_view>

namespace tarn::core {

// Throws the JSON library's error when a text is not valid UTF-8.
std::string itemToJsonText(const Item& item);
std::string layerToJsonText(const Layer& layer);
// JSON library errors become "invalid item: " + message; the reader's own
// errors pass unchanged.
Item itemFromJsonText(std::string_view text);

} // namespace tarn::core
