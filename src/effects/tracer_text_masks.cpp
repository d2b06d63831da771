/*
 * Keeps rasterised text masks in a map keyed by font family, font style, size and text, and calls
 * the hooks only when the map has no answer. Both public finds go through lookup, which holds the
 * lock even while rasterising and marks the entries it returns as used. A call to endFrame drops
 * the entries nobody asked for since the previous call and clears the marks on the rest, so it
 * belongs after a frame's last lookup.
 */
#include "effects/tracer_text_masks.h"

#include <bit>
#include <memory>

namespace tarn::effects::tracer {

std::shared_ptr<const services::TextMask>
TextMasks::lookup(const std::shared_ptr<const services::TextHooks>& hooks,
                  const services::TextFont& font, float size, const std::string& text, bool& kept) {
  kept = false;
  if (!hooks || !hooks->mask) return nullptr;
  const auto rasterise = [&]() -> std::shared_ptr<const services::TextMask> {
    auto mask = std::make_shared<services::TextMask>();
    if (!hooks->mask(font, size, text, *mask)) return nullptr;
    return mask;
  };
  std::lock_guard guard(lock_);
  // Other services may lay the same text out otherwise.
  if (hooks_ != hooks) {
    entries_.clear();
    hooks_ = hooks;
  }
  // The size is keyed by its bits, because a NaN compared as a float would break the ordering the
  // map relies on.
  Key key{font.family, font.style, std::bit_cast<std::uint32_t>(size), text};
  const auto found = entries_.find(key);
  if (found != entries_.end()) {
    found->second.used = true;
    kept = true;
    return found->second.mask;
  }
  if (entries_.size() >= kMaxEntries) return rasterise();
  Entry& entry = entries_[std::move(key)];
  // A null result is stored too, so a text the service refuses is not tried again while its entry
  // lives.
  entry.mask = rasterise();
  kept = true;
  return entry.mask;
}

std::shared_ptr<const services::TextMask>
TextMasks::findShared(const std::shared_ptr<const services::TextHooks>& hooks,
                      const services::TextFont& font, float size, const std::string& text) {
  bool kept = false;
  return lookup(hooks, font, size, text, kept);
}

const services::TextMask* TextMasks::find(const std::shared_ptr<const services::TextHooks>& hooks,
                                          const services::TextFont& font, float size,
                                          const std::string& text, services::TextMask& made) {
  bool kept = false;
  const std::shared_ptr<const services::TextMask> mask = lookup(hooks, font, size, text, kept);
  if (!mask) return nullptr;
  // An entry keeps its mask until endFrame; one past the limit is the
  // caller's.
  if (kept) return mask.get();
  // Past the limit only the local pointer is sure to own the mask, so it is copied out before that
  // pointer goes.
  made = *mask;
  return &made;
}

void TextMasks::endFrame() {
  std::lock_guard guard(lock_);
  std::erase_if(entries_, [](const auto& item) { return !item.second.used; });
  for (auto& [key, entry] : entries_)
    entry.used = false;
}

} // namespace tarn::effects::tracer
