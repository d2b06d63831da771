#pragma once
// An extension's storage document, the name and the text of its file (in
// "extensions/" in the data folder), apart from the panel: what a
// file's text gives, what "storage.get" answers and what "storage.set"
// writes. A damaged file reads as absent, and no write nests deeper or grows
// larger than the bounds below.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::app {

// The storage file's name for extension `id` as run by the publisher with
// this public key (Base64; empty for an unsigned package or a folder):
// "<id>@<the key in hex>.json", or "<id>@unsigned.json". Each publisher's
// storage is its own, so a package of the same id signed by another key
// starts empty and the first publisher finds its file again when it returns.
std::string storageFileName(const std::string& id, const std::string& publisherKey);

// The name of a storage file written before storage was kept per publisher
// ("<id>.json"): the first package of that id to open its storage takes it.
std::string earlierStorageFileName(const std::string& id);

// A small set of settings; a larger file is not one the program wrote.
inline constexpr std::size_t kMaxStorageBytes = 8u << 20;

// The document in a storage file's text: an empty object for an empty text;
// nothing when the text is not JSON or nests deeper than the program's own
// files may.
std::optional<nlohmann::json> storageFromText(std::string_view text);

// "storage.get": the key's value as compact JSON text when the document is an
// object holding it, else "null".
std::string storageValue(const nlohmann::json& document, const std::string& key);

// "storage.set": puts `value` under `key` and answers the whole file's text
// (indented by two spaces). A document that is neither an object nor null
// raises the JSON reader's type error; a value that would make the file nest
// too deeply or pass kMaxStorageBytes, or text that is not UTF-8, raises an
// error and leaves the document as it was.
std::string storeValue(nlohmann::json& document, const std::string& key, nlohmann::json value);

} // namespace tarn::app
