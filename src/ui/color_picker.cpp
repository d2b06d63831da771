/*
 * Edits one colour that is held as hue, saturation, value and alpha, and converted from and to RGB
 * at the edges. The constructor fills those four fields; drags in the square or on the hue bar and
 * digits typed in the hex field change them, and report() then hands color() to onChange. Painting
 * reads the same fields back, so the markers follow whichever input moved them. While the hex
 * field is edited, `saved` keeps the colour from before, which Escape restores. The eyedropper
 * takes another path: it closes the picker and passes the picked colour straight to a copy of
 * onChange.
 */
#include "ui/color_picker.h"

#include "gfx/canvas.h"
#include "ui/host.h"
#include "ui/icons.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <utility>

namespace tarn::ui {

namespace {

constexpr float kSquareSize = 180;
// Drag areas reach this far past the square and the bar.
constexpr float kGrab = 6;
// The hue bar's fraction stops short of 1, so a drag never wraps to red.
constexpr float kMaxHueFraction = 0.9999f;
constexpr FontRole kHexRole = font_role::Mono;
constexpr std::size_t kHexDigits = 6;

float finiteOr0(float v) {
  return std::isfinite(v) ? v : 0.0f;
}

// A channel limited to 0..1 and rounded to 8 bits.
unsigned byteOf(float v) {
  // finiteOr0 comes first because clamp lets NaN through and lround has no defined result for it.
  // Rounding is to the nearest step: 0.5 gives 127.5, which becomes 128.
  return static_cast<unsigned>(std::lround(std::clamp(finiteOr0(v), 0.0f, 1.0f) * 255.0f));
}

std::uint32_t argbOf(const gfx::Color4f& c) {
  return byteOf(c.a) << 24 | byteOf(c.r) << 16 | byteOf(c.g) << 8 | byteOf(c.b);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace

// Inputs may exceed 1, in which case value does too. Greys, black included, return hue 0 and
// saturation 0, so a caller that wants to keep an earlier hue must check the saturation, as
// applyHex does.
Hsv rgbToHsv(float r, float g, float b) {
  const float max = std::max({r, g, b});
  const float min = std::min({r, g, b});
  Hsv out;
  out.value = max;
  out.saturation = max > 0 ? (max - min) / max : 0.0f;
  const float d = max - min;
  if (!(d > 0)) return out;
  float h = 0;
  // The largest channel picks the 120 degree sector and the other two give the offset within it.
  // Only the red case can be negative: (1, 0, 0.5) gives -0.5, so -30 degrees, which the wrap
  // below turns into 330.
  if (max == r)
    h = std::fmod((g - b) / d, 6.0f);
  else if (max == g)
    h = (b - r) / d + 2;
  else
    h = (r - g) / d + 4;
  out.hue = 60 * h;
  if (out.hue < 0) out.hue += 360;
  return out;
}

// c is the spread between the strongest and weakest channel, x the middle channel's part of it,
// and m lifts all three to the value. For hue 90 at full saturation and value, h is 1.5, c is 1
// and x is 0.5, which gives (0.5, 1, 0).
gfx::Color4f hsvToRgb(float hue, float saturation, float value) {
  const float h = std::fmod(hue, 360.0f) / 60;
  const float c = saturation * value;
  const float x = c * (1 - std::abs(std::fmod(h, 2.0f) - 1));
  float r = 0, g = 0, b = 0;
  if (h < 1) {
    r = c, g = x;
  } else if (h < 2) {
    r = x, g = c;
  } else if (h < 3) {
    g = c, b = x;
  } else if (h < 4) {
    g = x, b = c;
  } else if (h < 5) {
    r = x, b = c;
  } else {
    r = c, b = x;
  }
  const float m = value - c;
  return {r + m, g + m, b + m, 1};
}

// One hook shared by every picker, created on the first call.
core::Hook<ColorPicker::PickHook>& ColorPicker::pickHook() {
  static core::Hook<PickHook> hook;
  return hook;
}

ColorPicker::ColorPicker(gfx::Color4f initial, std::function<void(gfx::Color4f)> change,
                         std::function<void()> done)
    : onChange(std::move(change)), onDone(std::move(done)) {
  // Components that are not finite start as 0; finite ones are not limited here, only when they
  // are turned into bytes.
  const Hsv hsv = rgbToHsv(finiteOr0(initial.r), finiteOr0(initial.g), finiteOr0(initial.b));
  hue = hsv.hue;
  saturation = hsv.saturation;
  value = hsv.value;
  alpha = finiteOr0(initial.a);
}

ColorPicker::~ColorPicker() {
  // Runs however the picker comes to be destroyed. The callback must not use the picker, whose
  // destruction has already begun.
  if (onDone) onDone();
}

void ColorPicker::showBelow(const gfx::Rect& anchor, const gfx::Rect& root) {
  float top = anchor.bottom + 6;
  // With an anchor from 360 to 400 and a root ending at 600, top is 406 and the bottom would be
  // 658, past 592, so the popup goes above at 360 - 252 - 6 = 102. It stays at least 8 from the
  // top.
  if (top + kHeight > root.bottom - 8) top = std::max(8.0f, anchor.top - kHeight - 6);
  const float left = std::min(anchor.left, root.right - kWidth - 8);
  setBounds({left, top, left + kWidth, top + kHeight});
}

gfx::Color4f ColorPicker::color() const {
  gfx::Color4f c = hsvToRgb(hue, saturation, value);
  c.a = alpha;
  return c;
}

std::string ColorPicker::hexText() const {
  const gfx::Color4f c = color();
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X%02X", byteOf(c.r), byteOf(c.g), byteOf(c.b));
  return text;
}

// The sides here and the height in hueRect must equal kSquareSize (192 - 12 = 180), because
// applyDrag and paint scale by that constant and not by the rectangles.
gfx::Rect ColorPicker::squareRect() const {
  return {bounds.left + 12, bounds.top + 12, bounds.left + 192, bounds.top + 192};
}

gfx::Rect ColorPicker::hueRect() const {
  return {bounds.left + 204, bounds.top + 12, bounds.left + 224, bounds.top + 192};
}

gfx::Rect ColorPicker::swatchRect() const {
  return {bounds.left + 12, bounds.top + 206, bounds.left + 48, bounds.top + 234};
}

gfx::Rect ColorPicker::hexRect() const {
  return {bounds.left + 56, bounds.top + 206, bounds.left + 148, bounds.top + 234};
}

gfx::Rect ColorPicker::eyedropperRect() const {
  return {bounds.right - 40, bounds.top + 206, bounds.right - 12, bounds.top + 234};
}

void ColorPicker::report() {
  if (onChange) onChange(color());
}

void ColorPicker::beginEdit() {
  // The colour to go back to is stored when an edit starts; a repeated call must not overwrite it,
  // and just selects the text again.
  if (!editing) {
    saved[0] = hue;
    saved[1] = saturation;
    saved[2] = value;
    saved[3] = alpha;
    edit.setText(hexText());
  }
  edit.selectAll();
  editing = true;
  if (Host* h = host()) h->setFocus(this);
}

bool ColorPicker::applyHex() {
  std::string digits = edit.text;
  // The short form doubles each digit: F80 becomes FF8800.
  if (digits.size() == 3)
    digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
  if (digits.size() != kHexDigits) return false;
  int bytes[3];
  for (int i = 0; i < 3; ++i) {
    // A bad digit returns before any field is written, so the colour stays as it was.
    const int hi = hexDigit(digits[2 * i]), lo = hexDigit(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = hi * 16 + lo;
  }
  const Hsv hsv = rgbToHsv(bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f);
  // A grey has no hue of its own: keep the one the user was working in.
  if (hsv.saturation > 0) hue = hsv.hue;
  saturation = hsv.saturation;
  value = hsv.value;
  report();
  return true;
}

void ColorPicker::endEdit(bool commit) {
  if (!editing) return;
  // Cleared before the focus is given up below: if that leads back here through onFocus(false),
  // the nested call returns at once and cannot commit a cancelled edit.
  editing = false;
  textDrag = false;
  if (commit) {
    // The result is ignored on purpose of the flow: text that is not three or six digits leaves
    // the colour last applied.
    applyHex();
  } else if (hue != saved[0] || saturation != saved[1] || value != saved[2] || alpha != saved[3]) {
    hue = saved[0];
    saturation = saved[1];
    value = saved[2];
    alpha = saved[3];
    report();
  }
  edit.setText({});
  if (Host* h = host(); h && h->focused() == this) h->setFocus(nullptr);
}

std::size_t ColorPicker::caretAt(float x) const {
  const float start = hexRect().left + 8 + textWidth("#", kHexRole);
  const std::string& text = edit.text;
  std::size_t best = 0;
  float bestDistance = std::abs(x - start);
  for (std::size_t i = 1; i <= text.size(); ++i) {
    const float at = start + textWidth(std::string_view(text).substr(0, i), kHexRole);
    const float distance = std::abs(x - at);
    // A point midway between two offsets stays with the earlier one. With a digit 8 wide, x at 4
    // past the start gives offset 0 and 4.1 gives offset 1.
    if (distance < bestDistance || (distance == bestDistance && x >= at)) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

void ColorPicker::applyDrag(gfx::Point p) {
  // Positions are clamped, so a drag that leaves the area keeps following along its edge. Value
  // runs upwards: 45 below the square's top is 1 - 45/180 = 0.75. On the bar 135 below the top is
  // hue 270.
  if (dragMode == 1) {
    const gfx::Rect sq = squareRect();
    saturation = std::clamp((p.x - sq.left) / kSquareSize, 0.0f, 1.0f);
    value = std::clamp(1 - (p.y - sq.top) / kSquareSize, 0.0f, 1.0f);
  } else if (dragMode == 2) {
    const gfx::Rect bar = hueRect();
    hue = 360 * std::clamp((p.y - bar.top) / kSquareSize, 0.0f, kMaxHueFraction);
  } else {
    return;
  }
  report();
}

bool ColorPicker::onMouseDown(const MouseEvent& m) {
  const gfx::Point p{m.x, m.y};
  if (hexRect().contains(p)) {
    // The first press selects the whole text, so typing replaces it; later single presses place
    // the caret, and a double press selects everything again.
    if (!editing) {
      beginEdit();
    } else if (m.clicks < 2) {
      edit.placeCaret(caretAt(m.x), (m.mods & kModShift) != 0);
      textDrag = true;
    } else {
      edit.selectAll();
    }
    return true;
  }
  // A press outside the field commits the edit before a drag or the eyedropper acts, so pending
  // digits cannot overwrite the newer colour afterwards.
  endEdit(true);
  if (const PickHook* hook = pickHook().get(); hook && *hook && eyedropperRect().contains(p)) {
    // This picker is gone by the time the colour arrives: the callback
    // holds copies of what it needs.
    auto change = onChange;
    PickHook pick = *hook;
    // May destroy the picker, so from here on only the local copies are used.
    if (Host* h = host()) h->closeOverlay(this);
    pick([change](gfx::Color4f c) {
      if (change) change(c);
    });
    return true;
  }
  // The two grab zones meet at 198 from the left edge (192 + 6 and 204 - 6), so neither hides the
  // other. A press elsewhere sets no mode, and applyDrag then returns without reporting.
  if (squareRect().outset(kGrab).contains(p))
    dragMode = 1;
  else if (hueRect().outset(kGrab).contains(p))
    dragMode = 2;
  applyDrag(p);
  return true;
}

void ColorPicker::onMouseMove(const MouseEvent& m) {
  if (textDrag && editing) {
    edit.placeCaret(caretAt(m.x), true);
    return;
  }
  if (dragMode != 0) applyDrag({m.x, m.y});
}

void ColorPicker::onMouseUp(const MouseEvent&) {
  dragMode = 0;
  textDrag = false;
}

bool ColorPicker::onKeyDown(const KeyEvent& k) {
  // While editing, every key is reported as handled, even one that does nothing here, so the
  // digits typed do not also act as shortcuts elsewhere.
  if (!editing) return false;
  const bool shift = (k.mods & kModShift) != 0;
  const bool ctrl = (k.mods & kModCtrl) != 0;
  switch (k.key) {
  case kKeyEnter:
    endEdit(true);
    return true;
  case kKeyEscape:
    endEdit(false);
    return true;
  case kKeyBackspace:
    edit.deleteBackward(false);
    return true;
  case kKeyDelete:
    edit.deleteForward(false);
    return true;
  case kKeyLeft:
    edit.moveLeft(shift, false);
    return true;
  case kKeyRight:
    edit.moveRight(shift, false);
    return true;
  case kKeyHome:
    edit.home(shift);
    return true;
  case kKeyEnd:
    edit.end(shift);
    return true;
  default:
    break;
  }
  if (!ctrl) return true;
  Window* window = host() ? host()->window() : nullptr;
  if (k.key == letterKey('A')) {
    edit.selectAll();
  } else if (k.key == letterKey('C')) {
    // Copies the whole field, not the selection; an emptied field gives the current colour.
    if (window) window->setClipboardText("#" + (edit.text.empty() ? hexText() : edit.text));
  } else if (k.key == letterKey('V')) {
    // With everything selected, onTextInput replaces the old text. It also drops the leading # of
    // a pasted colour, as that is no hex digit.
    edit.selectAll();
    if (window) onTextInput(window->clipboardText());
  }
  return true;
}

bool ColorPicker::onTextInput(const std::string& text) {
  if (!editing) return false;
  edit.deleteSelection();
  std::string kept;
  for (const char c : text) {
    // The selection is already deleted, so its room counts as free. With FF88 in the field, typing
    // 00A keeps 00 and stops at six. Three digits are not applied yet, since they may be the start
    // of six; endEdit reads them.
    if (edit.text.size() + kept.size() >= kHexDigits) break;
    if (hexDigit(c) >= 0)
      kept.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  edit.insert(kept);
  // A digit past the sixth changes nothing, so it reports nothing either.
  if (!kept.empty() && edit.text.size() == kHexDigits) applyHex();
  return true;
}

void ColorPicker::onFocus(bool gained) {
  if (Host* h = host(); h && h->window()) {
    if (gained)
      h->window()->startTextInput();
    else
      h->window()->stopTextInput();
  }
  if (!gained) endEdit(true);
}

void ColorPicker::paintSquare(Painter& painter) {
  gfx::Canvas& canvas = painter.canvas();
  const gfx::Rect sq = squareRect();
  // The layer keeps the clearing of the corners to the square itself; drawn directly, it would
  // also erase the card below.
  const int saved = canvas.saveLayer(&sq, nullptr);
  canvas.clipRect(sq);
  gfx::Paint base;
  base.color = hsvToRgb(hue, 1, 1);
  canvas.drawRect(sq, base);
  // White fading out to the right leaves hue * s + (1 - s), and black growing downwards multiplies
  // that by v, which is what hsvToRgb computes. The white must come first, or the bottom left
  // corner would not be black.
  painter.fillGradient(sq, {sq.left, sq.top}, {sq.right, sq.top}, {{1, 1, 1, 1}, {1, 1, 1, 0}}, 0);
  painter.fillGradient(sq, {sq.left, sq.top}, {sq.left, sq.bottom}, {{0, 0, 0, 0}, {0, 0, 0, 1}},
                       0);
  // The corners outside the rounded square become transparent again, so
  // the card shows through them.
  gfx::Path corners;
  corners.addRect(sq);
  corners.addRRect(sq, 6, 6);
  corners.setFillType(gfx::PathFillType::EvenOdd);
  gfx::Paint clear;
  clear.color = {0, 0, 0, 0};
  clear.antiAlias = true;
  // Src replaces what is there; blending a fully transparent colour over it would change nothing.
  clear.blendMode = gfx::BlendMode::Src;
  canvas.drawPath(corners, clear);
  canvas.restoreToCount(saved);
}

void ColorPicker::paintHexField(Painter& painter) {
  const Theme& t = theme();
  const gfx::Rect field = hexRect();
  painter.fillRoundRect(field, 6, t.control);
  if (editing) painter.strokeRoundRect(field, 6, t.accent, 1);
  // The conditional yields a temporary string in both cases, and the reference keeps it alive
  // until the function ends.
  const std::string& shownText = editing ? edit.text : hexText();
  const float middle = (field.top + field.bottom) / 2;
  // The same origin as in caretAt; the two must agree or presses would miss the digits shown.
  const float start = field.left + 8 + textWidth("#", kHexRole);
  const auto xAt = [&](std::size_t offset) {
    return start + textWidth(std::string_view(shownText).substr(0, offset), kHexRole);
  };
  if (editing) {
    const std::size_t from = std::min(edit.caret, edit.anchor);
    const std::size_t to = std::max(edit.caret, edit.anchor);
    if (from != to)
      painter.fillRoundRect({xAt(from) - 2, middle - 9, xAt(to) + 2, middle + 9}, 3,
                            (t.accent & 0x00FFFFFFu) | 0x66000000u);
  }
  painter.drawText("#" + shownText, {field.left + 8, field.top, field.right - 4, field.bottom},
                   kHexRole, t.text);
  if (editing && edit.caret == edit.anchor) {
    const float x = xAt(edit.caret) + 1;
    painter.fillRect({x - 0.75f, middle - 8, x + 0.75f, middle + 8}, t.text);
  }
}

void ColorPicker::paint(Painter& painter) {
  const Theme& t = theme();
  painter.fillPopup(bounds, 12);
  paintSquare(painter);

  const gfx::Rect sq = squareRect();
  const float mx = sq.left + saturation * kSquareSize;
  const float my = sq.top + (1 - value) * kSquareSize;
  const std::uint32_t current = argbOf(color());
  painter.fillCircle(mx, my, 7, 0x66000000u);
  painter.fillCircle(mx, my, 6, 0xFFFFFFFFu);
  // Forced opaque so the marker shows the plain colour; the swatch below shows it with its alpha.
  painter.fillCircle(mx, my, 4.5f, current | 0xFF000000u);

  const gfx::Rect bar = hueRect();
  std::vector<gfx::Color4f> hues;
  for (const float h : {0.0f, 60.0f, 120.0f, 180.0f, 240.0f, 300.0f, 359.9f})
    hues.push_back(hsvToRgb(h, 1, 1));
  painter.fillGradient(bar, {bar.left, bar.top}, {bar.left, bar.bottom}, hues, 6);
  // The inverse of applyDrag: hue 90 puts the marker 45 below the bar's top.
  const float hy = bar.top + hue / 360 * kSquareSize;
  painter.strokeRoundRect({bar.left - 2, hy - 4, bar.right + 2, hy + 4}, 4, 0xFFFFFFFFu, 2);

  const gfx::Rect swatch = swatchRect();
  painter.fillRoundRect(swatch, 6, current);
  painter.strokeRoundRect(swatch, 6, t.hairline, 1);

  paintHexField(painter);

  // The same test as in onMouseDown, so the button is shown exactly when a press on it works.
  if (const PickHook* hook = pickHook().get(); hook && *hook) {
    const gfx::Rect button = eyedropperRect();
    painter.fillRoundRect(button, 6, t.control);
    drawIcon(painter, Icon::Brush, button, t.text, 15);
  }
}

} // namespace tarn::ui
