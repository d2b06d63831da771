#pragma once
// The package format's JSON helpers, private to the package code.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tarn::pkg {

using json = nlohmann::json;

// How deep JSON from outside may nest: the JSON library parses, copies and
// writes nested values recursively, so deeper text is refused unread.
inline constexpr int kMaxJsonDepth = 256;

// Parses strict JSON; a discarded value for a syntax error or text nested
// deeper than kMaxJsonDepth.
json parseBounded(std::string_view text);
// As parseBounded, but throws the JSON library's parse error.
json parseBoundedOrThrow(std::string_view text);

// Compact, members in byte order of their keys, UTF-8 kept as it is; text
// that is not UTF-8 throws.
std::string canonical(const json& value);

// What a signature covers: the header without its "signature", serialised
// canonically, followed by the SHA-512 of the data block.
std::string signedMessage(json header, std::string_view dataBlock);

// Members read the format's way: a missing member gives the default; a
// member of another type, or a container that is not an object, throws the
// JSON library's type error.
std::string textMember(const json& object, const char* key);
std::uint64_t unsignedMember(const json& object, const char* key);
std::int64_t integerMember(const json& object, const char* key);

} // namespace tarn::pkg
