#pragma once
// UTF-8 helpers for texts that cross into and out of the JavaScript engine.
#include <string>
#include <string_view>

namespace tarn::js {

// The text with every malformed UTF-8 sequence replaced by U+FFFD, so that
// outside input never makes the engine refuse a source or a string.
std::string sanitizeUtf8(std::string_view text);

// The text cut to at most maxBytes bytes without splitting a character.
std::string cutUtf8(std::string_view text, std::size_t maxBytes);

} // namespace tarn::js
