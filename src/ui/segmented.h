#pragma once
// A row of mutually exclusive text options on one pill-shaped track, the
// selected one raised. A press selects at once and reports it.
#include "ui/widget.h"

#include <functional>
#include <string>
#include <vector>

namespace tarn::ui {

class Segmented : public Widget {
public:
  Segmented(std::vector<std::string> options, int selected, std::function<void(int)> onChange);

  float preferredWidth() const;
  // Option i's rectangle: segments are 2 apart and share the spare width of
  // the control equally (they shrink when it is narrower than it would like).
  gfx::Rect segmentRect(int i) const;
  // The first option whose rectangle, with the 2-point gap after it, holds x;
  // -1 when none.
  int segmentAt(float x) const;

  void paint(Painter& painter) override;
  bool acceptsMouse() const override { return true; }
  bool onMouseDown(const MouseEvent& m) override;

  std::vector<std::string> options;
  // Not validated: an index outside the options highlights nothing.
  int selected = 0;
  std::function<void(int index)> onChange;
};

} // namespace tarn::ui
