#pragma once
// The push button of the interface: a text label, an icon or both, in one of
// five looks. It runs its action when a left press is released over it.
#include "ui/icons.h"
#include "ui/widget.h"

#include <functional>
#include <string>

namespace tarn::ui {

enum class ButtonStyle : int {
  Primary = 0,   // accent fill, darker while pressed
  Contrast = 1,  // the two contrast colours
  Secondary = 2, // control fill
  Ghost = 3,     // no fill until hovered
  Toggle = 4,    // a ghost that shows a control fill while checked
};

class Button : public Widget {
public:
  Button(std::string label, std::function<void()> action, ButtonStyle style);
  Button(Icon icon, std::string tooltip, std::function<void()> action, ButtonStyle style);

  // 30 for an icon-only button; otherwise the label's width plus room for the
  // padding and, when there is one, the icon.
  float preferredWidth() const;

  void paint(Painter& painter) override;
  bool acceptsMouse() const override { return true; }
  int cursorAt(gfx::Point) const override { return kCursorArrow; }
  bool onMouseDown(const MouseEvent& m) override;
  void onMouseUp(const MouseEvent& m) override;

  std::string label;
  Icon icon = Icon::Pointer;
  bool hasIcon = false;
  // Never drawn by the button: owners that show tooltips read it.
  std::string tooltip;
  std::function<void()> action;
  ButtonStyle style = ButtonStyle::Secondary;
  bool checked = false;
  bool enabled = true;
  // From an accepted press until the next release, wherever it happens.
  bool pressed = false;
};

// Each of red, green and blue times `factor`, the fraction dropped; alpha kept.
std::uint32_t darkenArgb(std::uint32_t argb, float factor);

} // namespace tarn::ui
