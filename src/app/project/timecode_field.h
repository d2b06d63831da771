#pragma once
// A length in whole frames shown and edited as hours : minutes : seconds :
// frames. Each part can be typed into, stepped with the arrows or dragged.
// Seconds hold whole frames with no drop-frame numbering, so 30000/1001
// counts 30 frames to the second.
#include "core/base/time.h"
#include "ui/widget.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tarn::app {

class TimecodeField : public ui::Widget {
public:
  struct Parts {
    std::int64_t hours = 0, minutes = 0, seconds = 0, frames = 0;
  };

  TimecodeField(core::Rational rate, std::int64_t value,
                std::function<void(std::int64_t)> onChange);

  // Commits the typed digits first.
  std::int64_t value();
  // What committing the typed digits would give; changes nothing.
  std::int64_t pendingValue() const;
  void setValue(std::int64_t v);
  // Silent: discards the typed digits and does not call onChange.
  void setRateAndValue(core::Rational r, std::int64_t v);
  void setEnabled(bool on);
  void setPart(int i, std::int64_t n);
  void commitTyping();
  int partAt(float x) const;
  gfx::Rect partRect(int i) const;
  static std::string partText(const Parts& p, int i);

  int framesPerSecond() const;
  Parts split(std::int64_t v) const;
  std::int64_t compose(const Parts& p) const;

  void paint(ui::Painter& painter) override;
  bool acceptsMouse() const override { return enabled; }
  int cursorAt(gfx::Point p) const override;
  bool onMouseDown(const ui::MouseEvent& e) override;
  void onMouseMove(const ui::MouseEvent& e) override;
  void onMouseUp(const ui::MouseEvent& e) override;
  bool onKeyDown(const ui::KeyEvent& e) override;
  bool onTextInput(const std::string& utf8) override;
  void onFocus(bool gained) override;

  core::Rational rate;
  std::int64_t frameCount = 1;
  std::function<void(std::int64_t)> onChange;
  int selected = 3;
  std::string typed;
  float hoverX = -1;
  bool enabled = true;
  bool pressed = false;
  bool dragging = false;
  float pressX = 0;
  int dragPart = 0;
  std::int64_t pressValue = 0;
  // Starts the unbounded scrubbing drag; tests replace it.
  std::function<void()> beginRelativeMouse;

private:
  void clearFocus();
};

} // namespace tarn::app
