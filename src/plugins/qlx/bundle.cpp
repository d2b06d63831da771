/*
 * Chooses an entry's display name by its kind and copies plug-in texts into storage the entry
 * owns.
 */
#include "plugins/qlx/bundle.h"

namespace tarn::qlx {

std::string Entry::displayName() const {
  const char* name = kind == 1 ? modifier.name : effect.name;
  return name ? std::string(name) : std::string();
}

const char* Entry::keep(const char* text) {
  if (!text) return nullptr;
  // Adding at the end of a deque moves no existing string, so pointers handed out earlier stay
  // valid.
  texts.emplace_back(text);
  return texts.back().c_str();
}

} // namespace tarn::qlx
