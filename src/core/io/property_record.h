#pragma once
// One value as compact JSON text, the form in which scripts and the journal
// exchange values. The property records themselves live in json_records.h.
#include "core/base/value.h"

#include <string>
#include <string_view>

namespace tarn::core {

// Throws the JSON library's error when a text is not valid UTF-8.
std::string valueToJsonText(const Value& v);
// Every failure becomes "invalid value: " followed by its message.
Value valueFromJsonText(std::string_view text, ValueKind kind);

} // namespace tarn::core
