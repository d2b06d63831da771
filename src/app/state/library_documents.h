#pragma once
// The project library's two JSON files ("projects.json" and "tabs.json") as
// documents and text, apart from where they lie: what reads a file's text,
// what one project's entry is, and the text written back, every step bounded
// so that a damaged file reads as absent and is never written back larger.
#include "core/base/time.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::app {

// Far beyond 200 projects with many open compositions each.
inline constexpr std::size_t kMaxLibraryFileBytes = 4u << 20;
// The files nest three deep; deeper text is not the program's.
inline constexpr int kMaxLibraryDepth = 16;

// The file's top-level object; nothing when the text is not JSON, nests
// deeper than kMaxLibraryDepth or is not an object.
std::optional<nlohmann::json> libraryDocumentFromText(std::string_view text);
// The file's text: indented by one space, bad UTF-8 replaced; nothing when
// it would be longer than kMaxLibraryFileBytes.
std::optional<std::string> libraryDocumentText(const nlohmann::json& document);

// The strings of the document's "recent": an array's elements, an object's
// member values, a lone string; other values are skipped.
std::vector<std::string> recentFrom(const nlohmann::json& document);
// The recent list's document.
nlohmann::json recentDocument(const std::vector<std::string>& list);

// Sets the project's entry of tabs.json to {"active", "comps"}.
void setTabsEntry(nlohmann::json& document, const std::string& key,
                  const std::vector<core::ObjectId>& comps, core::ObjectId active);
// Reads the project's entry by the rules of loadTabs (library_store.h).
bool tabsEntryFrom(const nlohmann::json& document, const std::string& key,
                   std::vector<core::ObjectId>& comps, core::ObjectId& active);

} // namespace tarn::app
