/*
 * Keeps a length as one count of frames, at least 1, and cuts it into four parts just for showing
 * and editing. An edit splits the count, changes one part, composes it again and hands it to
 * setValue, so a part that leaves its range carries into its neighbours. Digits being typed wait
 * in typed_ and belong to the part in selected_, so the input handlers commit them before they
 * move selected_. setValue reports a change through onChange_, while setRateAndValue stays silent.
 */
#include "app/project/timecode_field.h"

#include "app/state/window_services.h"
#include "platform/window.h"
#include "ui/fonts.h"
#include "ui/host.h"
#include "ui/painter.h"
#include "ui/text_paint.h"
#include "ui/theme.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <utility>

namespace tarn::app {
namespace {

constexpr int kResizeCursor = 1;
constexpr float kDragThreshold = 3;
constexpr float kPixelsPerStep = 8;
constexpr std::size_t kMaxDigits = 5;

std::uint32_t withAlpha(std::uint32_t argb, std::uint32_t alpha) {
  return (argb & 0x00FFFFFFu) | (alpha << 24);
}

std::int64_t& partOf(TimecodeField::Parts& p, int i) {
  switch (i) {
  case 0:
    return p.hours;
  case 1:
    return p.minutes;
  case 2:
    return p.seconds;
  default:
    return p.frames;
  }
}

// The cast just reuses the switch above; the part is copied out and nothing is written through the
// reference.
std::int64_t partOf(const TimecodeField::Parts& p, int i) {
  return partOf(const_cast<TimecodeField::Parts&>(p), i);
}

} // namespace

TimecodeField::TimecodeField(WindowServices& services, core::Rational r, std::int64_t value,
                             std::function<void(std::int64_t)> changed)
    : services_(services), rate_(r), frameCount_(std::max<std::int64_t>(1, value)),
      onChange_(std::move(changed)) {}

// Rounds to the nearest whole rate: 30000/1001 is 29.97, plus 0.5 gives 30.47, cut to 30. The
// result is at least 1 because split divides by it.
int TimecodeField::framesPerSecond() const {
  const int f = static_cast<int>(static_cast<double>(rate_.num) / rate_.den + 0.5);
  return std::max(1, f);
}

// At 30 frames a second, 3725 frames give 0 hours, 3725 / 1800 = 2 minutes, 124 % 60 = 4 seconds
// and 5 frames. Hours have no upper limit, and a negative count is taken as 0.
TimecodeField::Parts TimecodeField::split(std::int64_t v) const {
  v = std::max<std::int64_t>(0, v);
  const std::int64_t f = framesPerSecond();
  return {v / (f * 3600), (v / (f * 60)) % 60, (v / f) % 60, v % f};
}

// Parts may be out of range: 90 seconds come back from split as 1 minute 30, and -1 frames borrows
// from the seconds.
std::int64_t TimecodeField::compose(const Parts& p) const {
  return (p.hours * 3600 + p.minutes * 60 + p.seconds) * framesPerSecond() + p.frames;
}

std::int64_t TimecodeField::value() {
  commitTyping();
  return frameCount_;
}

std::int64_t TimecodeField::pendingValue() const {
  if (typed_.empty()) return frameCount_;
  Parts p = split(frameCount_);
  partOf(p, selected_) = std::stoll(typed_);
  return std::max<std::int64_t>(1, compose(p));
}

// Stores the count before calling onChange_, so a callback that reads the field finds the new
// value. An unchanged value makes no call.
void TimecodeField::setValue(std::int64_t v) {
  v = std::max<std::int64_t>(1, v);
  if (v == frameCount_) return;
  frameCount_ = v;
  if (onChange_) onChange_(v);
}

void TimecodeField::setRateAndValue(core::Rational r, std::int64_t v) {
  rate_ = r;
  typed_.clear();
  frameCount_ = std::max<std::int64_t>(1, v);
}

void TimecodeField::clearFocus() {
  if (ui::Host* h = host()) h->setFocus(nullptr);
}

void TimecodeField::setEnabled(bool on) {
  if (on == enabled_) return;
  commitTyping();
  enabled_ = on;
  if (!on && isFocused()) clearFocus();
}

void TimecodeField::setPart(int i, std::int64_t n) {
  Parts p = split(frameCount_);
  partOf(p, i) = n;
  setValue(compose(p));
}

// typed_ is emptied before setPart because onChange_ may ask for value(), which would otherwise
// commit the same digits again and recurse.
void TimecodeField::commitTyping() {
  if (typed_.empty()) return;
  const std::int64_t n = std::stoll(typed_);
  typed_.clear();
  setPart(selected_, n);
}

gfx::Rect TimecodeField::partRect(int i) const {
  const float left = bounds.left + 8 + 56.f * i;
  return {left, bounds.top + 4, left + 46, bounds.bottom - 4};
}

// Picks the part with the nearest centre, so a press in a gap still lands on one. Centres lie 31,
// 87, 143 and 199 from the left edge; at 59, midway, the left part wins.
int TimecodeField::partAt(float x) const {
  int best = 0;
  float bestDistance = 0;
  for (int i = 0; i < 4; ++i) {
    const gfx::Rect r = partRect(i);
    const float d = std::fabs(x - (r.left + r.right) / 2);
    if (i == 0 || d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

std::string TimecodeField::partText(const Parts& p, int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, i == 0 ? "%" PRId64 : "%02" PRId64, partOf(p, i));
  return buf;
}

void TimecodeField::paint(ui::Painter& painter) {
  const ui::Theme& t = ui::theme();
  const bool focused = isFocused();
  painter.fillRoundRect(bounds, 9, t.raised);
  if (focused) painter.strokeRoundRect(bounds, 9, withAlpha(t.accent, 0xB3), 1.5f);
  const Parts p = split(frameCount_ < 1 ? 0 : frameCount_);
  // The 5 pixels added to each side below share out the 10-pixel gap between parts, and the
  // half-open test lights just one of two neighbours.
  const bool hoveredOnly = isHovered() && !focused;
  for (int i = 0; i < 4; ++i) {
    const gfx::Rect r = partRect(i);
    const bool typingHere = focused && i == selected_ && !typed_.empty();
    if (focused && i == selected_) {
      if (typingHere) {
        painter.fillRoundRect(r, 6, t.control);
        painter.strokeRoundRect(r, 6, withAlpha(t.accent, 0xB3), 1);
      } else {
        painter.fillRoundRect(r, 6, withAlpha(t.accent, 0x66));
      }
    } else if ((dragging_ && i == dragPart_) ||
               (hoveredOnly && hoverX_ >= r.left - 5 && hoverX_ < r.right + 5)) {
      painter.fillRoundRect(r, 6, t.control);
    }
    const std::string text = typingHere ? typed_ : partText(p, i);
    painter.drawText(text, r, ui::font_role::Mono, enabled_ ? t.text : t.textDisabled,
                     ui::Align::Center);
    if (typingHere) {
      const float caretX =
          (r.left + r.right) / 2 + ui::textWidth(text, ui::font_role::Mono) / 2 + 1;
      const float caretTop = (bounds.top + bounds.bottom) / 2 - 7;
      painter.fillRect({caretX, caretTop, caretX + 1.5f, caretTop + 14}, t.value);
    }
    if (i < 3)
      painter.drawText(":", {r.right, bounds.top, r.right + 10, bounds.bottom}, ui::font_role::Mono,
                       t.text3, ui::Align::Center);
  }
}

int TimecodeField::cursorAt(gfx::Point pt) const {
  return isFocused() && partAt(pt.x) == selected_ ? ui::kCursorText : kResizeCursor;
}

bool TimecodeField::onMouseDown(const ui::MouseEvent& e) {
  // Must come before selected_ changes, or the digits would go into the part pressed now. It also
  // makes pressValue_ include them.
  commitTyping();
  pressed_ = true;
  dragging_ = false;
  pressX_ = e.x;
  dragPart_ = partAt(e.x);
  pressValue_ = frameCount_;
  selected_ = dragPart_;
  focus();
  return true;
}

void TimecodeField::onMouseMove(const ui::MouseEvent& e) {
  hoverX_ = e.x;
  if (pressed_) {
    if (std::fabs(e.x - pressX_) < kDragThreshold) return;
    pressed_ = false;
    dragging_ = true;
    services_.beginRelativeMouse();
  }
  if (!dragging_) return;
  const float dx = e.x - pressX_;
  // Each move starts again from the value at the press, so rounding does not add up and moving
  // back restores it. 20 pixels give trunc(2.5) = 2 steps, or 20 with Shift.
  Parts p = split(std::max<std::int64_t>(0, pressValue_));
  const std::int64_t steps = static_cast<std::int64_t>(std::trunc(dx / kPixelsPerStep));
  partOf(p, dragPart_) += steps * ((e.mods & ui::kModShift) ? 10 : 1);
  setValue(compose(p));
}

void TimecodeField::onMouseUp(const ui::MouseEvent&) {
  pressed_ = false;
  dragging_ = false;
  pressX_ = 0;
  dragPart_ = 0;
  pressValue_ = 0;
}

bool TimecodeField::onKeyDown(const ui::KeyEvent& e) {
  if (!isFocused() || !enabled_) return false;
  const bool shift = (e.mods & ui::kModShift) != 0;
  switch (e.key) {
  case ui::kKeyEscape:
    if (!typed_.empty())
      typed_.clear();
    else
      clearFocus();
    return true;
  case ui::kKeyEnter:
    commitTyping();
    clearFocus();
    return true;
  case ui::kKeyDelete:
  case ui::kKeyBackspace:
    // With nothing typed, this key enters a 0 in place of the part's value, and the next digit
    // replaces that 0.
    if (!typed_.empty())
      typed_.pop_back();
    else
      typed_.assign(1, '0');
    return true;
  case ui::kKeyLeft:
  case ui::kKeyRight:
    commitTyping();
    selected_ = std::clamp(selected_ + (e.key == ui::kKeyLeft ? -1 : 1), 0, 3);
    return true;
  case ui::kKeyTab:
    commitTyping();
    selected_ = std::clamp(selected_ + (shift ? -1 : 1), 0, 3);
    return true;
  case ui::kKeyUp:
  case ui::kKeyDown: {
    commitTyping();
    const std::int64_t step = (e.key == ui::kKeyUp ? 1 : -1) * (shift ? 10 : 1);
    setPart(selected_, partOf(split(frameCount_), selected_) + step);
    return true;
  }
  default:
    // Shortcuts pass through to the application.
    return (e.mods & ui::kModCtrl) == 0;
  }
}

bool TimecodeField::onTextInput(const std::string& utf8) {
  if (!enabled_) return false;
  for (char c : utf8) {
    if (c >= '0' && c <= '9') {
      // A lone 0 gives way to the next digit, so 0 then 7 reads 7 and no leading zero uses up one
      // of the five places.
      if (typed_.size() == 1 && typed_[0] == '0') typed_.clear();
      if (typed_.size() < kMaxDigits) typed_.push_back(c);
    } else if (c == ' ' || c == ',' || c == '.' || c == ':' || c == ';') {
      // A separator ends the part: with minutes selected, "1:30" sets 1 minute and then types 30
      // into the seconds.
      commitTyping();
      selected_ = std::min(selected_ + 1, 3);
    }
  }
  return true;
}

void TimecodeField::onFocus(bool gained) {
  // Runs before the host and window checks, so the digits are kept even when there is no window to
  // stop text input on.
  if (!gained) commitTyping();
  ui::Host* h = host();
  if (!h || !h->window()) return;
  if (gained)
    h->window()->startTextInput();
  else
    h->window()->stopTextInput();
}

} // namespace tarn::app
