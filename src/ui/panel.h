#pragma once
// The base of every dockable panel. A panel carries a stable id, by which
// layouts and commands name it, and a title for its tab. The dock area owns
// the panel's card, header band and tabs; the panel only says how they are
// to look and paints its content, clipped to the card.
#include "ui/text_paint.h"
#include "ui/widget.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarn::ui {

class Panel : public Widget {
public:
  // The id and title may be given later, by whoever makes the panel.
  explicit Panel(std::string id = {}, std::string title = {});
  ~Panel() override;

  // The fill of the panel's card.
  virtual std::uint32_t background() const;
  // Whether the card gets its 1-point outline (when the theme has one).
  virtual bool wantsOutline() const { return true; }
  // True: the panel's bounds are the whole card, header band included; its
  // content is painted first and the tabs lie on top of it.
  virtual bool fillsNode() const { return false; }
  // Asked only for the one tab of a one-tab node, with the 40-point header
  // band; true when the panel drew its own header there.
  virtual bool paintHeader(Painter&, const gfx::Rect& /*band*/) { return false; }
  // Presses in the band of a panel that drew its own header; true consumes.
  virtual bool headerMouseDown(const MouseEvent&) { return false; }
  virtual void headerHover(gfx::Point) {}
  // Width kept free at the right end of the header band.
  virtual float headerReserve() const { return 0; }
  // Whether the panel's look may change when the playhead moves (it shows
  // the time, the picture or values at the time). While playing, only the
  // cards of such panels are painted again.
  virtual bool followsPlayhead() const { return true; }
  // Where in the card a move of the playhead changes such a panel (window
  // points), from its last paint; none: anywhere.
  virtual std::vector<gfx::Rect> playheadParts() const { return {}; }
  // The narrowest the dock lays the panel out when the window has the room:
  // below it, the panel's controls would no longer read.
  virtual float minimumWidth() const { return 0; }

  // What the last paintHeader answered: the dock area draws no title then.
  bool ownHeader = false;
  std::string id;
  std::string title;
  // The title as its tab last showed it, shortened to the tab.
  ElidedLabel tabLabel;
};

} // namespace tarn::ui
