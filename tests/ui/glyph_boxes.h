#pragma once
// The box of every glyph painted while a collector lives, for tests that
// check that no text is drawn over other text and none leaves its place.
#include "gfx/types.h"
#include "ui/painter.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarn::ui::testing {

struct GlyphBoxes {
  std::vector<gfx::Rect> boxes;

  GlyphBoxes() {
    glyphBoxHook().set([this](const gfx::Rect& box) { boxes.push_back(box); });
  }
  ~GlyphBoxes() { glyphBoxHook().reset(); }
  GlyphBoxes(const GlyphBoxes&) = delete;
  GlyphBoxes& operator=(const GlyphBoxes&) = delete;

  // The first two glyphs that cover each other by more than `slackX` across
  // and `slackY` down: neighbours in one line touch, kerning may overlap
  // them by a fraction, and lines set close share their ascent and descent
  // bands; text drawn over text overlaps far more.
  std::optional<std::pair<gfx::Rect, gfx::Rect>> overlap(float slackX = 1.5f,
                                                         float slackY = 4) const {
    for (std::size_t i = 0; i < boxes.size(); ++i)
      for (std::size_t j = i + 1; j < boxes.size(); ++j) {
        const gfx::Rect& a = boxes[i];
        const gfx::Rect& b = boxes[j];
        const float across = std::min(a.right, b.right) - std::max(a.left, b.left);
        const float down = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
        if (across > slackX && down > slackY) return std::pair{a, b};
      }
    return std::nullopt;
  }

  // The first glyph that reaches outside `area` across.
  std::optional<gfx::Rect> outsideAcross(const gfx::Rect& area, float slack = 0.5f) const {
    for (const gfx::Rect& g : boxes)
      if (g.width() > 0 && (g.left < area.left - slack || g.right > area.right + slack)) return g;
    return std::nullopt;
  }
};

inline std::string describe(const gfx::Rect& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ") to (" +
         std::to_string(r.right) + ", " + std::to_string(r.bottom) + ")";
}

} // namespace tarn::ui::testing
