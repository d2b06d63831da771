#pragma once
// The tracer's labels as coverage masks, kept from one frame to the next: a
// label that reads the same in the same font and size is not laid out and
// rasterised again, which is most of the cost of drawing the overlay.
#include "services/text_hooks.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

namespace tarn::effects::tracer {

class TextMasks {
public:
  // The mask the text service gives for the text, from the last frames when
  // the same text was asked for in the same font and size with the same
  // services (else in `made` when no more masks are kept); null when the
  // service gives none. Safe from several threads; what it returns stays
  // valid until endFrame.
  const services::TextMask* find(const std::shared_ptr<const services::TextHooks>& hooks,
                                 const services::TextFont& font, float size,
                                 const std::string& text, services::TextMask& made);
  // The same mask held by its owner's count, so it outlives endFrame for
  // whoever keeps it (a draw list placing it later); null when the service
  // gives none.
  std::shared_ptr<const services::TextMask>
  findShared(const std::shared_ptr<const services::TextHooks>& hooks,
             const services::TextFont& font, float size, const std::string& text);
  // Ends a frame: the masks it did not use are let go.
  void endFrame();
  std::size_t size() const { return entries_.size(); }

  // Masks kept at most; beyond them a text is rasterised each time.
  static constexpr std::size_t kMaxEntries = 2048;

private:
  // The mask, and whether an entry keeps it (else it is made for this call
  // alone, past the limit).
  std::shared_ptr<const services::TextMask>
  lookup(const std::shared_ptr<const services::TextHooks>& hooks, const services::TextFont& font,
         float size, const std::string& text, bool& kept);
  struct Entry {
    std::shared_ptr<const services::TextMask> mask; // null: the service gave none
    bool used = true;
  };
  using Key = std::tuple<std::string, std::string, std::uint32_t, std::string>;
  std::map<Key, Entry, std::less<>> entries_;
  // Held, so that its address cannot come back with other services.
  std::shared_ptr<const services::TextHooks> hooks_;
  std::mutex lock_;
};

} // namespace tarn::effects::tracer
