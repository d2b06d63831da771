#pragma once
// The built-in table of everything an expression can use, shown by the
// expression reference dialog. Data only: never consulted when expressions run.
#include <vector>

namespace tarn::expr {

struct ReferenceEntry {
  const char* category;
  const char* name;
  // Several forms are separated by two blanks, a middle dot and two blanks.
  const char* signature;
  const char* description;
  const char* example;
};

// The entries in display order, grouped by category.
const std::vector<ReferenceEntry>& referenceCatalogue();
// The category names in display order.
const std::vector<const char*>& referenceCategories();

} // namespace tarn::expr
