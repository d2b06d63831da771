#include "app/state/library_documents.h"

#include "app/state/own_json.h"
#include "core/base/numeric.h"

namespace tarn::app {

using nlohmann::json;

namespace {

// Elements of an array in order, member values of an object, a lone value as
// itself, nothing for null.
template <class Visit> void walk(const json& value, Visit&& visit) {
  if (value.is_null()) return;
  if (value.is_array() || value.is_object()) {
    for (const json& element : value)
      visit(element);
    return;
  }
  visit(value);
}

} // namespace

std::optional<json> libraryDocumentFromText(std::string_view text) {
  std::optional<json> root = parseOwnJson(text, kMaxLibraryDepth);
  if (!root || !root->is_object()) return std::nullopt;
  return root;
}

std::optional<std::string> libraryDocumentText(const json& document) {
  // A path that is not valid UTF-8 cannot be stored as JSON text: its bad
  // bytes become U+FFFD rather than failing the whole write.
  return boundedDump(document, 1, kMaxLibraryFileBytes, json::error_handler_t::replace);
}

std::vector<std::string> recentFrom(const json& document) {
  std::vector<std::string> list;
  const auto recent = document.find("recent");
  if (recent == document.end()) return list;
  walk(*recent, [&](const json& element) {
    if (element.is_string()) list.push_back(element.get<std::string>());
  });
  return list;
}

json recentDocument(const std::vector<std::string>& list) {
  json root = json::object();
  root["recent"] = list;
  return root;
}

void setTabsEntry(json& document, const std::string& key, const std::vector<core::ObjectId>& comps,
                  core::ObjectId active) {
  json ids = json::array();
  for (core::ObjectId id : comps)
    ids.push_back(static_cast<std::uint64_t>(id));
  json entry = json::object();
  entry["comps"] = std::move(ids);
  entry["active"] = static_cast<std::uint64_t>(active);
  document[key] = std::move(entry);
}

bool tabsEntryFrom(const json& document, const std::string& key, std::vector<core::ObjectId>& comps,
                   core::ObjectId& active) {
  const auto entry = document.find(key);
  if (entry == document.end() || !entry->is_object()) return false;
  comps.clear();
  const auto list = entry->find("comps");
  if (list != entry->end()) {
    walk(*list, [&](const json& element) {
      if (element.is_number_unsigned())
        comps.push_back(static_cast<core::ObjectId>(element.get<std::uint64_t>()));
    });
  }
  const auto stored = entry->find("active");
  if (stored == entry->end()) {
    active = 0;
    return true;
  }
  if (stored->is_number_unsigned()) {
    active = static_cast<core::ObjectId>(stored->get<std::uint64_t>());
  } else if (stored->is_number_integer()) {
    active = stored->get<std::int64_t>();
  } else if (stored->is_number_float()) {
    // A fraction is truncated; out-of-range values saturate.
    active = core::saturateToInt64(stored->get<double>());
  } else {
    return false;
  }
  return true;
}

} // namespace tarn::app
