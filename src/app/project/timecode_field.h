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

class WindowServices;

class TimecodeField : public ui::Widget {
public:
  struct Parts {
    std::int64_t hours = 0, minutes = 0, seconds = 0, frames = 0;
  };

  // `services` starts the scrubbing drag; it outlives the field.
  TimecodeField(WindowServices& services, core::Rational rate, std::int64_t value,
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
  bool acceptsMouse() const override { return enabled_; }
  int cursorAt(gfx::Point p) const override;
  bool onMouseDown(const ui::MouseEvent& e) override;
  void onMouseMove(const ui::MouseEvent& e) override;
  void onMouseUp(const ui::MouseEvent& e) override;
  bool onKeyDown(const ui::KeyEvent& e) override;
  bool onTextInput(const std::string& utf8) override;
  void onFocus(bool gained) override;

  // ---- what the field shows and its input, for its dialog and its tests ----
  core::Rational rate() const { return rate_; }
  // The value held, without the digits typed meanwhile.
  std::int64_t frameCount() const { return frameCount_; }
  bool enabled() const { return enabled_; }
  // The part the arrows and typing change: 0 hours .. 3 frames.
  int selectedPart() const { return selected_; }
  // The digits typed into the selected part and not yet committed.
  const std::string& typed() const { return typed_; }
  // Whether a press turned into a scrubbing drag.
  bool dragging() const { return dragging_; }

private:
  void clearFocus();

  WindowServices& services_;
  core::Rational rate_;
  std::int64_t frameCount_ = 1;
  std::function<void(std::int64_t)> onChange_;
  int selected_ = 3;
  std::string typed_;
  float hoverX_ = -1;
  bool enabled_ = true;
  bool pressed_ = false;
  bool dragging_ = false;
  float pressX_ = 0;
  int dragPart_ = 0;
  std::int64_t pressValue_ = 0;
};

} // namespace tarn::app
