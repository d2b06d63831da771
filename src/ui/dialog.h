#pragma once
// The base of every dialog box: a popup card with a title line, shown as a
// modal overlay of the host. Subclasses add their controls as children, place
// them in `layout` and draw their own content below the title.
#include "ui/widget.h"

#include <string>

namespace tarn::ui {

class Dialog : public Widget {
public:
  Dialog(std::string title, float width, float height);
  ~Dialog() override;

  // Places the dialog at the centre of r (rounded to whole points), which
  // lays it out. Done once before it is pushed: it never moves afterwards.
  void centerIn(const gfx::Rect& r);
  // Asks the host to close this overlay; nothing when the dialog is not shown.
  void close();
  // The bounds less the title above and the margins around.
  gfx::Rect contentRect() const;

  void paint(Painter& painter) override;
  bool acceptsMouse() const override { return true; }
  // A press on the card's background is taken, so nothing behind it sees it.
  bool onMouseDown(const MouseEvent&) override { return true; }

  std::string title;
  float width = 0;
  float height = 0;
};

} // namespace tarn::ui
