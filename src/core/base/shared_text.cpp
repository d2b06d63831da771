/*
 * Allocates and frees the counted texts behind SharedText, and keeps one locked table of lasting
 * texts whose copies skip the count.
 */
#include "core/base/shared_text.h"

#include <mutex>
#include <ostream>
#include <unordered_map>

namespace tarn::core {

SharedText::SharedText(std::string text) : rep_(&kEmpty) {
  // The count starts at 1 for this object, so the release that finds 1 deletes the text.
  if (!text.empty()) rep_ = new Rep{{1}, false, std::move(text)};
}

SharedText::SharedText(std::string_view text) : rep_(&kEmpty) {
  if (!text.empty()) rep_ = new Rep{{1}, false, std::string(text)};
}

SharedText SharedText::lasting(std::string_view text) {
  if (text.empty()) return SharedText();
  // Never freed, not even at exit: copies held by other static objects may
  // outlive any destructor of the table.
  static std::mutex* const lock = new std::mutex;
  static auto* const table = new std::unordered_map<std::string_view, const Rep*>;
  std::lock_guard guard(*lock);
  auto it = table->find(text);
  if (it == table->end()) {
    const Rep* rep = new Rep{{0}, true, std::string(text)};
    // The key views the stored copy, as the caller's text may be gone by the next lookup; the Rep
    // never moves, so the view stays valid.
    it = table->emplace(std::string_view(rep->text), rep).first;
  }
  return SharedText(it->second);
}

void SharedText::destroy(const Rep* rep) noexcept {
  delete rep;
}

std::string SharedText::join(std::string_view a, std::string_view b) {
  std::string out;
  // Room for both parts at once, so neither append reallocates.
  out.reserve(a.size() + b.size());
  out.append(a).append(b);
  return out;
}

std::ostream& operator<<(std::ostream& out, const SharedText& t) {
  return out << t.str();
}

} // namespace tarn::core
