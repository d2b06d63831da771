#pragma once
// JSON files the program writes for itself (the project library's lists,
// extension storage) are read back as outside input: anything may have
// changed them. Their text is refused when it nests too deeply for the JSON
// library's recursive parts, and their writing neither recurses nor grows
// past a bound, so a damaged file can neither crash the program nor swell
// on its next write.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::app {

// The parsed text when it nests no deeper than `maxDepth` and is strict JSON
// (no comments); nothing otherwise.
std::optional<nlohmann::json> parseOwnJson(std::string_view text, int maxDepth);

// The text the JSON library's dump(indent, ' ', false, handler) gives for
// `value` (indent < 0: compact), made without recursion; nothing when it
// would be longer than `maxBytes`. Text that is not UTF-8 follows `handler`
// (strict: the library's type error is thrown).
std::optional<std::string> boundedDump(const nlohmann::json& value, int indent,
                                       std::size_t maxBytes,
                                       nlohmann::json::error_handler_t handler);

} // namespace tarn::app
