// An extension's storage file from outside: its text is taken whole or read
// as empty; every key answers compact JSON; a value stored writes the whole
// file within its bounds (the JSON library's own indented text, made without
// recursion) and reads back, and a refused value changes nothing.
#include "app/extensions/storage_file.h"
#include "core/base/json_depth.h"
#include "fuzz_check.h"

#include <string>

using namespace tarn;
using nlohmann::json;

namespace {

void storeAndReadBack(json& document, const json& value) {
  const json before = document;
  std::string text;
  try {
    text = app::storeValue(document, "fuzz", value);
  } catch (const std::exception&) {
    fuzz::check(document == before, "a refused value that changed the document");
    return;
  }
  fuzz::check(text.size() <= app::kMaxStorageBytes, "a storage file written past its bound");
  fuzz::check(core::jsonNestingWithin(text), "a storage file written too deep to read back");
  fuzz::check(text == document.dump(2), "a storage file written otherwise than the JSON library");
  const std::optional<json> back = app::storageFromText(text);
  fuzz::check(back.has_value() && *back == document, "a written storage file that reads otherwise");
  fuzz::check(app::storageValue(*back, "fuzz") == value.dump(),
              "a stored value that reads otherwise");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);
  std::optional<json> document = app::storageFromText(text);
  if (!document) return 0;
  if (document->is_object())
    for (const auto& [key, value] : document->items()) {
      (void)value;
      try {
        (void)app::storageValue(*document, key);
      } catch (const json::type_error&) {
        // Text that is not UTF-8 raises the JSON writer's error to the script.
      }
    }
  // The input itself as the value of a second document, when it is JSON.
  json holder = json::object();
  if (std::optional<json> value = app::storageFromText(text); value && !text.empty())
    storeAndReadBack(holder, *value);
  storeAndReadBack(*document, json::array({1, "two", json::object({{"three", 3.5}})}));
  return 0;
}
