/*
 * A multi-line text editor over one UTF-8 string. The caret and the anchor are byte offsets into
 * it, and the selection is what lies between them. Lines come from the line feeds alone and are
 * worked out anew when needed, so an edit has just the string and the two offsets to keep right.
 * Keys, typed text and menu edits change the string, then report through changed(); losing the
 * focus commits. positionAt turns a point into an offset by the same row and width sums that paint
 * draws with.
 */
#include "ui/text_area.h"

#include "gfx/canvas.h"
#include "ui/host.h"
#include "ui/menu.h"
#include "ui/painter.h"
#include "ui/text_paint.h"
#include "ui/theme.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace tarn::ui {
namespace {

// In UTF-8 these bytes continue a character begun earlier: C3 A9 is one character, so an offset
// before A9 would split it.
bool isContinuation(unsigned char c) {
  return c >= 0x80 && c <= 0xBF;
}

std::uint32_t withAlpha(std::uint32_t argb, std::uint32_t alpha) {
  return (argb & 0x00FFFFFFu) | (alpha << 24);
}

} // namespace

// Brings line ends to the single '\n' that lines() looks for: "a\r\nb\tc" becomes "a\nb c". Other
// bytes below 0x20 are dropped.
std::string multiLinePaste(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, as a signed char would make the bytes of non-ASCII characters negative and the
    // 0x20 test below would drop them.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\t') {
      out += ' ';
    } else if (c == '\n' || c >= 0x20) {
      out += static_cast<char>(c);
    }
  }
  return out;
}

TextArea::TextArea(std::function<void(const std::string&)> change, std::function<void()> commit)
    : onChange(std::move(change)), onCommit(std::move(commit)) {}

// Ranges are half open and leave the line feed out: "a\n" gives {0, 1} and {2, 2}. Even an empty
// text gives one line, {0, 0}, on which the size() - 1 in lineOf and positionAt relies.
std::vector<TextArea::Line> TextArea::lines() const {
  std::vector<Line> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    out.push_back({start, i});
    start = i + 1;
  }
  out.push_back({start, text.size()});
  return out;
}

std::size_t TextArea::lineOf(const std::vector<Line>& all, std::size_t pos) const {
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].end >= pos) return i;
  return all.size() - 1;
}

std::size_t TextArea::charStart(std::size_t pos) const {
  pos = std::min(pos, text.size());
  while (pos > 0 && pos < text.size() && isContinuation(static_cast<unsigned char>(text[pos])))
    --pos;
  return pos;
}

// Steps by one code point, so a letter followed by a combining mark takes two steps.
std::size_t TextArea::previousCharStart(std::size_t pos) const {
  if (pos == 0) return 0;
  pos = std::min(pos, text.size()) - 1;
  while (pos > 0 && isContinuation(static_cast<unsigned char>(text[pos])))
    --pos;
  return pos;
}

std::size_t TextArea::nextCharStart(std::size_t pos) const {
  if (pos >= text.size()) return text.size();
  ++pos;
  while (pos < text.size() && isContinuation(static_cast<unsigned char>(text[pos])))
    ++pos;
  return pos;
}

float TextArea::widthOf(std::size_t from, std::size_t to) const {
  if (to <= from) return 0;
  return textWidth(std::string_view(text).substr(from, to - from), fontRole);
}

// Skipped while focused, so a refresh from outside cannot overwrite what is being typed. Does not
// call onChange.
void TextArea::setText(const std::string& s) {
  if (isFocused() || s == text) return;
  text = s;
  // Limited to the new length and moved back to a character start, so the
  // next insertion cannot land inside a character.
  caret = charStart(caret);
  anchor = charStart(anchor);
}

// The upper limit applies without the focus: with 7 lines, minLines 2 and maxLines 4 the area asks
// for 4 rows, and for 7 once focused. A maxLines of 0 sets no limit.
float TextArea::preferredHeight() const {
  int count = std::max(static_cast<int>(lines().size()), minLines);
  if (maxLines > 0 && !isFocused()) count = std::min(count, maxLines);
  return 2 * padY + static_cast<float>(count) * kLineHeight;
}

void TextArea::clampCaret(std::size_t a, std::size_t c) {
  anchor = std::min(a, text.size());
  caret = std::min(c, text.size());
}

std::size_t TextArea::positionAt(gfx::Point p) const {
  const std::vector<Line> all = lines();
  // Kept as a float until it is known to be in range: converting NaN or a value too large for the
  // integer type is undefined.
  const float row = std::trunc((p.y - bounds.top - padY) / kLineHeight);
  const auto last = static_cast<float>(all.size() - 1);
  // NaN and huge values end on the first or last line.
  const std::size_t index = !(row > 0)    ? 0
                            : row >= last ? all.size() - 1
                                          : static_cast<std::size_t>(row);
  const Line& line = all[index];
  const float target = p.x - bounds.left - padX;
  std::size_t best = line.start;
  float bestDistance = std::numeric_limits<float>::infinity();
  // With character boundaries at 0, 8 and 16 and a target of 11 the distances are 11, 3 and 5, so
  // the second is taken; a tie goes to the earlier one. The end test follows the measuring, so the
  // end of the line can win too.
  for (std::size_t h = line.start;; h = nextCharStart(h)) {
    const float d = std::fabs(widthOf(line.start, h) - target);
    if (d < bestDistance) {
      best = h;
      bestDistance = d;
    }
    if (h >= line.end) break;
  }
  return best;
}

// Leaves reporting to the caller, so that replacing a selection reports once.
bool TextArea::deleteSelection() {
  if (caret == anchor) return false;
  const std::size_t e = std::min(std::max(caret, anchor), text.size());
  const std::size_t s = std::min(std::min(caret, anchor), e);
  text.erase(s, e - s);
  caret = anchor = s;
  return true;
}

// Works from copies because the callback may remove the area or set its text. Callers make this
// their last use of the area.
void TextArea::changed() {
  const auto callback = onChange;
  const std::string copy = text;
  if (callback) callback(copy);
}

void TextArea::insertText(std::string_view s) {
  deleteSelection();
  caret = charStart(caret);
  text.insert(caret, s);
  caret = anchor = caret + s.size();
  changed();
}

void TextArea::copySelection() {
  if (caret == anchor) return;
  Host* h = host();
  Window* window = h ? h->window() : nullptr;
  if (!window) return;
  const std::size_t e = std::min(std::max(caret, anchor), text.size());
  const std::size_t s = std::min(std::min(caret, anchor), e);
  window->setClipboardText(text.substr(s, e - s));
}

void TextArea::cutSelection() {
  copySelection();
  if (deleteSelection()) changed();
}

void TextArea::paste() {
  Host* h = host();
  Window* window = h ? h->window() : nullptr;
  if (!window) return;
  const std::string s = multiLinePaste(window->clipboardText());
  if (!s.empty()) insertText(s);
}

bool TextArea::moveKey(const KeyEvent& k) {
  const bool shift = (k.mods & kModShift) != 0;
  const bool selection = caret != anchor;
  const std::vector<Line> all = lines();
  const std::size_t line = lineOf(all, caret);
  switch (k.key) {
  // Without Shift a selection collapses to the edge the key points to: with 2 to 5 selected, Left
  // goes to 2 and Right to 5.
  case kKeyLeft:
    caret = selection && !shift ? std::min(caret, anchor) : previousCharStart(caret);
    break;
  case kKeyRight:
    caret = selection && !shift ? std::max(caret, anchor) : nextCharStart(caret);
    break;
  case kKeyHome:
    caret = all[line].start;
    break;
  case kKeyEnd:
    caret = all[line].end;
    break;
  case kKeyUp:
  case kKeyDown: {
    const bool up = k.key == kKeyUp;
    // The first line has none above, the last none below: the caret stays.
    if (up ? line == 0 : line + 1 >= all.size()) break;
    const std::size_t target = up ? line - 1 : line + 1;
    // Aims at the middle of the target row, so rounding cannot land on a neighbour. The x is not
    // remembered between presses, so passing through a short line loses the column.
    const float x = bounds.left + padX + widthOf(all[line].start, caret);
    const float y = bounds.top + padY + (static_cast<float>(target) + 0.5f) * kLineHeight;
    caret = positionAt({x, y});
    break;
  }
  default:
    return false;
  }
  // Also reached when the caret had nowhere to go, so Up on the first line still drops a
  // selection.
  if (!shift) anchor = caret;
  return true;
}

bool TextArea::onKeyDown(const KeyEvent& k) {
  if (!isFocused()) return false;
  const bool ctrl = (k.mods & kModCtrl) != 0;
  if (k.key == kKeyEscape || (ctrl && k.key == kKeyEnter)) {
    // Losing the focus commits.
    if (Host* h = host()) h->setFocus(nullptr);
    return true;
  }
  if (ctrl) {
    if (k.key == letterKey('A')) {
      clampCaret(0, text.size());
      return true;
    }
    if (k.key == letterKey('C')) {
      copySelection();
      return true;
    }
    if (k.key == letterKey('V')) {
      paste();
      return true;
    }
    if (k.key == letterKey('X')) {
      if (caret != anchor) cutSelection();
      return true;
    }
  }
  switch (k.key) {
  case kKeyEnter:
    insertText("\n");
    return true;
  case kKeyBackspace:
    if (!deleteSelection() && caret > 0) {
      const std::size_t from = previousCharStart(caret);
      text.erase(from, caret - from);
      caret = from;
    }
    // Erasing a character leaves the anchor at its old offset, which would otherwise form a
    // selection with the moved caret.
    anchor = caret;
    changed();
    return true;
  case kKeyDelete:
    if (!deleteSelection() && caret < text.size()) text.erase(caret, nextCharStart(caret) - caret);
    anchor = caret;
    changed();
    return true;
  default:
    break;
  }
  // Without Ctrl even a key that does nothing here is answered as consumed; the characters
  // themselves arrive through onTextInput.
  if (moveKey(k)) return true;
  // Other shortcuts still work while typing.
  return !ctrl;
}

bool TextArea::onTextInput(const std::string& utf8) {
  insertText(utf8);
  return true;
}

bool TextArea::onMouseDown(const MouseEvent& m) {
  // onFocus clears selecting, so the focus has to be taken before the drag begins below.
  if (!isFocused()) focus();
  const std::size_t p = positionAt({m.x, m.y});
  if (m.button == 3) {
    // A right click inside the selection keeps it for the menu's Cut and Copy.
    const bool inside =
        caret != anchor && p >= std::min(caret, anchor) && p <= std::max(caret, anchor);
    if (!inside) caret = anchor = p;
    openMenu({m.x, m.y});
    return true;
  }
  if (m.clicks >= 2) {
    clampCaret(0, text.size());
    return true;
  }
  caret = p;
  if ((m.mods & kModShift) == 0) anchor = p;
  selecting = true;
  return true;
}

void TextArea::openMenu(gfx::Point p) {
  Host* h = host();
  if (!h || !h->root()) return;
  Window* window = h->window();
  const bool selection = caret != anchor;
  const bool clipboardHasText = window && !window->clipboardText().empty();
  // The actions run after the menu has closed; each gives the area the
  // focus back first, so the edit reports and later commits as typing does.
  const std::weak_ptr<int> alive = alive_;
  // Wraps an edit method as a menu action. The action holds its own copies of the token and the
  // method pointer, since act is gone by the time it runs, and tests the token before it touches
  // the area.
  const auto act = [this, alive](void (TextArea::*edit)()) {
    return [this, alive, edit] {
      if (alive.expired()) return; // the area went while the menu was open
      if (!isFocused()) focus();
      (this->*edit)();
    };
  };
  std::vector<MenuItem> items(5);
  items[0].label = "Cut";
  items[0].shortcut = "Ctrl+X";
  items[0].enabled = selection;
  items[0].action = act(&TextArea::cutSelection);
  items[1].label = "Copy";
  items[1].shortcut = "Ctrl+C";
  items[1].enabled = selection;
  items[1].action = act(&TextArea::copySelection);
  items[2].label = "Paste";
  items[2].shortcut = "Ctrl+V";
  items[2].enabled = clipboardHasText;
  items[2].action = act(&TextArea::paste);
  items[3] = MenuItem::makeSeparator();
  items[4].label = "Select All";
  items[4].shortcut = "Ctrl+A";
  items[4].enabled = !text.empty();
  items[4].action = act(&TextArea::selectAll);
  auto menu = std::make_unique<Menu>(std::move(items));
  menu->showAt(p, h->root()->bounds);
  h->pushOverlay(std::move(menu), false);
}

void TextArea::selectAll() {
  clampCaret(0, text.size());
}

void TextArea::onMouseMove(const MouseEvent& m) {
  if (selecting) caret = positionAt({m.x, m.y});
}

void TextArea::onMouseUp(const MouseEvent&) {
  selecting = false;
}

void TextArea::onFocus(bool gained) {
  selecting = false;
  if (Host* h = host()) {
    if (Window* window = h->window()) {
      if (gained)
        window->startTextInput();
      else
        window->stopTextInput();
    }
  }
  if (gained) return;
  // Runs last and from a copy, since committing may remove the area and its onCommit with it.
  const auto callback = onCommit;
  if (callback) callback();
}

void TextArea::paint(Painter& painter) {
  const Theme& t = theme();
  const bool focused = isFocused();
  const float l = bounds.left, top = bounds.top, r = bounds.right, b = bounds.bottom;
  painter.fillRoundRect(bounds, 8, focused ? t.panel : t.raised);
  if (focused) painter.strokeRoundRect(bounds, 8, withAlpha(t.accentBright, 0x99), 1.5f);

  gfx::Canvas& canvas = painter.canvas();
  canvas.save();
  canvas.clipRect({l + 4, top + 2, r - 4, b - 2}, true);
  const std::vector<Line> all = lines();
  const std::size_t s0 = std::min(caret, anchor), s1 = std::max(caret, anchor);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Line& line = all[i];
    const float y = top + padY + kLineHeight * static_cast<float>(i);
    if (focused && s0 < s1 && line.end >= s0 && line.start < s1) {
      const float x0 = widthOf(line.start, std::max(s0, line.start));
      const float x1 = widthOf(line.start, std::min(line.end, s1));
      // The line feed inside the selection shows as a little more.
      const float more = s1 > line.end ? 5 : 0;
      painter.fillRect(gfx::Rect::makeXYWH(l + padX + x0 - 1, y + 1, x1 - x0 + 2 + more, 17),
                       withAlpha(t.accent, 0x88));
    }
    painter.drawText(std::string_view(text).substr(line.start, line.end - line.start),
                     {l + padX, y, r - padX, y + kLineHeight}, fontRole, t.text);
  }
  // Marks that preferredHeight left lines out. The loop above draws those too and leaves it to the
  // clip to cut what falls below the area.
  if (!focused && maxLines > 0 && static_cast<std::size_t>(maxLines) < all.size())
    painter.drawText("\xE2\x80\xA6", {r - 26, b - padY - kLineHeight, r - 6, b - padY}, fontRole,
                     t.text3, Align::Right);
  if (focused && s0 == s1) {
    const std::size_t line = lineOf(all, caret);
    const float x = l + padX + widthOf(all[line].start, caret);
    const float y = top + padY + kLineHeight * static_cast<float>(line) + 2;
    painter.fillRect(gfx::Rect::makeXYWH(x, y, 1.5f, 15), t.value);
  }
  canvas.restore();
}

} // namespace tarn::ui
