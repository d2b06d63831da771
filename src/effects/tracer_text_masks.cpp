#include "effects/tracer_text_masks.h"

#include <bit>

namespace tarn::effects::tracer {

const services::TextMask* TextMasks::find(const std::shared_ptr<const services::TextHooks>& hooks,
                                          const services::TextFont& font, float size,
                                          const std::string& text, services::TextMask& made) {
  if (!hooks || !hooks->mask) return nullptr;
  std::lock_guard guard(lock_);
  // Other services may lay the same text out otherwise.
  if (hooks_ != hooks) {
    entries_.clear();
    hooks_ = hooks;
  }
  Key key{font.family, font.style, std::bit_cast<std::uint32_t>(size), text};
  const auto found = entries_.find(key);
  if (found != entries_.end()) {
    found->second.used = true;
    return found->second.made ? &found->second.mask : nullptr;
  }
  if (entries_.size() >= kMaxEntries) {
    made = {};
    return hooks->mask(font, size, text, made) ? &made : nullptr;
  }
  Entry& entry = entries_[std::move(key)];
  entry.made = hooks->mask(font, size, text, entry.mask);
  return entry.made ? &entry.mask : nullptr;
}

void TextMasks::endFrame() {
  std::lock_guard guard(lock_);
  std::erase_if(entries_, [](const auto& item) { return !item.second.used; });
  for (auto& [key, entry] : entries_)
    entry.used = false;
}

} // namespace tarn::effects::tracer
