#include "app/extensions/storage_file.h"

#include "app/state/own_json.h"
#include "core/base/base64.h"
#include "core/base/json_depth.h"

#include <stdexcept>

namespace tarn::app {

using json = nlohmann::json;

std::string storageFileName(const std::string& id, const std::string& publisherKey) {
  // Ids never hold "@", so no id's name can be another's, nor an earlier one.
  constexpr char kHex[] = "0123456789abcdef";
  std::string owner;
  for (const unsigned char byte : core::base64Decode(publisherKey)) {
    owner += kHex[byte >> 4];
    owner += kHex[byte & 15];
  }
  return id + "@" + (owner.empty() ? std::string("unsigned") : owner) + ".json";
}

std::string earlierStorageFileName(const std::string& id) {
  return id + ".json";
}

std::optional<json> storageFromText(std::string_view text) {
  if (text.empty()) return json::object();
  return parseOwnJson(text, core::kMaxOwnJsonDepth);
}

std::string storageValue(const json& document, const std::string& key) {
  if (!document.is_object()) return "null";
  const auto found = document.find(key);
  if (found == document.end()) return "null";
  // Compact, and never recursing: the value may be as deep as the file allows.
  return boundedDump(*found, -1, kMaxStorageBytes, json::error_handler_t::strict).value_or("null");
}

std::string storeValue(json& document, const std::string& key, json value) {
  const bool wasNull = document.is_null();
  if (wasNull) document = json::object();
  if (!document.is_object())
    document[key] = nullptr; // the JSON reader's type error, the document untouched
  // The old value is kept aside, so a refused value changes nothing.
  const auto found = document.find(key);
  const bool had = found != document.end();
  json previous = nullptr;
  if (had) previous.swap(*found);
  json& slot = document[key];
  slot.swap(value);
  auto undo = [&] {
    if (had)
      document[key].swap(previous);
    else
      document.erase(key);
    if (wasNull) document = nullptr;
  };
  std::optional<std::string> text;
  try {
    text = boundedDump(document, 2, kMaxStorageBytes, json::error_handler_t::strict);
  } catch (...) {
    undo();
    throw;
  }
  if (!text || !core::jsonNestingWithin(*text)) {
    undo();
    throw std::runtime_error(text ? "the value nests too deeply to be stored"
                                  : "the storage would grow past " +
                                        std::to_string(kMaxStorageBytes >> 20) + " MB");
  }
  return std::move(*text);
}

} // namespace tarn::app
