// The project library's files ("tabs.json", and "projects.json" read the
// same way) from outside: a text is taken whole or read as empty; what is
// taken is written back in the library's own form within its bound (the
// JSON library's own text, made without recursion), and the entry just
// stored reads back as stored.
#include "app/state/library_documents.h"
#include "fuzz_check.h"

#include <string>
#include <vector>

using namespace tarn;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<json> document = app::libraryDocumentFromText(fuzz::text(data, size));
  if (!document) return 0;
  fuzz::check(document->is_object(), "a library file taken that is not an object");

  (void)app::recentFrom(*document);
  for (const auto& [key, value] : document->items()) {
    std::vector<core::ObjectId> comps{7};
    core::ObjectId active = 7;
    (void)value;
    (void)app::tabsEntryFrom(*document, key, comps, active);
  }

  const std::string key = "/projects/Film/Film.tarn";
  const std::vector<core::ObjectId> stored{3, -1, 9};
  app::setTabsEntry(*document, key, stored, 9);
  const std::optional<std::string> text = app::libraryDocumentText(*document);
  if (!text) return 0; // too large: the caller keeps only the new entry
  fuzz::check(text->size() <= app::kMaxLibraryFileBytes, "a library file written past its bound");
  // Shallow by now (the reader's bound), so the library's own writer may run.
  fuzz::check(*text == document->dump(1, ' ', false, json::error_handler_t::replace),
              "a library file written otherwise than the JSON library writes it");
  const std::optional<json> back = app::libraryDocumentFromText(*text);
  fuzz::check(back.has_value(), "a written library file that does not read back");
  std::vector<core::ObjectId> comps;
  core::ObjectId active = 0;
  fuzz::check(app::tabsEntryFrom(*back, key, comps, active), "a stored entry that reads back none");
  fuzz::check(comps == stored && active == 9, "a stored entry that reads back otherwise");
  return 0;
}
