/*
 * Turns mouse, key and text input into edits of a TextEdit and paints the result as one scrolled
 * line. Pointer places become byte offsets by measuring prefixes of the text from the same origin
 * that painting uses, so handlers rely on the scroll left by the last paint. TextField ends once,
 * through finish and then a callback, and its done flag stops later input and a second ending.
 * SearchField stays in use and passes each user edit to its owner through changed. Callbacks are
 * copied before they are called, since they may replace or remove the field.
 */
#include "ui/text_field.h"

#include "gfx/canvas.h"
#include "ui/host.h"
#include "ui/icons.h"
#include "ui/painter.h"
#include "ui/text_paint.h"
#include "ui/theme.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace tarn::ui {
namespace {

// Each field measures and draws with its one role; if the two differed, clicks and the caret would
// drift away from the glyphs.
constexpr FontRole kFieldRole = font_role::Medium;
constexpr FontRole kSearchRole = font_role::Regular;
// The search style's clear zone at the right edge.
constexpr float kClearZone = 26;

// Replaces the alpha rather than scaling it: 0xFF336699 with 0x88 gives 0x88336699.
std::uint32_t withAlpha(std::uint32_t argb, std::uint32_t alpha) {
  return (argb & 0x00FFFFFFu) | (alpha << 24);
}

Window* windowOf(const Widget& w) {
  Host* h = w.host();
  return h ? h->window() : nullptr;
}

void switchTextInput(const Widget& w, bool on) {
  Window* window = windowOf(w);
  if (!window) return;
  if (on)
    window->startTextInput();
  else
    window->stopTextInput();
}

float prefixWidth(const TextEdit& e, std::size_t bytes, FontRole role) {
  // The cut is moved to a character start, because half a character would be measured as
  // replacement characters.
  return textWidth(std::string_view(e.text).substr(0, e.boundary(bytes)), role);
}

// The boundary nearest to x for text drawn from x0; of two equally near the
// earlier wins unless x lies at or past the later one.
std::size_t caretAt(const TextEdit& e, float x, float x0, FontRole role) {
  std::size_t best = 0;
  float bestDistance = std::numeric_limits<float>::infinity();
  // The end of the text is a candidate too, so the loop tests for it only after measuring. With
  // places at 0 and 10, x = 5 keeps 0; with two places both at 10, as around a zero-width mark, x
  // = 12 takes the later and x = 8 the earlier.
  for (std::size_t i = 0;; i = e.nextBoundary(i)) {
    const float xi = x0 + prefixWidth(e, i, role);
    const float d = std::fabs(x - xi);
    if (d < bestDistance || (d == bestDistance && x >= xi)) {
      best = i;
      bestDistance = d;
    }
    if (i >= e.text.size()) break;
  }
  return best;
}

// The start of the character under x (the text's length past its end): a
// double click selects by what lies under the pointer, not by the nearest
// caret place, so a lone space between two words can be picked.
std::size_t characterAt(const TextEdit& e, float x, float x0, FontRole role) {
  std::size_t seed = 0;
  for (std::size_t i = 0;; i = e.nextBoundary(i)) {
    // With characters starting at 0 and 10, x = 9 still gives the first one, where caretAt would
    // choose the place at 10. Left of the text the result is 0.
    if (x0 + prefixWidth(e, i, role) <= x) seed = i;
    if (i >= e.text.size()) break;
  }
  return seed;
}

// Keeps the caret 2 points inside the area and the text from scrolling past
// its end.
float scrollFor(float scroll, float whole, float beforeCaret, float area, bool atStart) {
  // A text that fits is never scrolled. Returning here also keeps the upper limit of the clamp
  // below above zero.
  if (atStart || whole <= area - 2) return 0;
  // For an area of 100, a text of 200 and the caret at 150, a scroll of 0 becomes 52, which puts
  // the caret at 98.
  if (beforeCaret - scroll > area - 2) scroll = beforeCaret - area + 2;
  if (beforeCaret - scroll < 0) scroll = beforeCaret;
  // After a deletion the old scroll may be too large; limiting it pulls the text right again so
  // that no gap stays behind its end.
  return std::clamp(scroll, 0.f, whole - area + 2);
}

void copySelection(const Widget& w, const TextEdit& e) {
  // Without a selection the clipboard keeps what it had.
  if (!e.hasSelection()) return;
  if (Window* window = windowOf(w)) window->setClipboardText(e.selectedText());
}

// Clipboard text made one line; empty when there is nothing to paste.
std::string pasteText(const Widget& w) {
  Window* window = windowOf(w);
  return window ? singleLine(window->clipboardText()) : std::string();
}

// The moves both fields share; false for any other key.
bool moveKey(TextEdit& e, const KeyEvent& k) {
  const bool extend = (k.mods & kModShift) != 0;
  // Alt counts as Ctrl does, so either one makes an arrow move by words.
  const bool word = (k.mods & (kModCtrl | kModAlt)) != 0;
  switch (k.key) {
  case kKeyLeft:
    e.moveLeft(extend, word);
    return true;
  case kKeyRight:
    e.moveRight(extend, word);
    return true;
  case kKeyHome:
    e.home(extend);
    return true;
  case kKeyEnd:
    e.end(extend);
    return true;
  default:
    return false;
  }
}

void paintSelection(Painter& p, const TextEdit& e, FontRole role, float x0, float top, float bottom,
                    std::uint32_t alpha) {
  // Both edges are measured from the start of the text, as the caret is, so they line up with it;
  // the fill reaches one point beyond each.
  const float s = prefixWidth(e, e.selectionStart(), role);
  const float end = prefixWidth(e, e.selectionEnd(), role);
  p.fillRect({x0 + s - 1, top, x0 + end + 1, bottom}, withAlpha(theme().accent, alpha));
}

void paintCaret(Painter& p, float x, float middle) {
  p.fillRect({x, middle - 7, x + 1.5f, middle + 7}, theme().value);
}

} // namespace

// ---- TextField

TextField::TextField(std::string text, std::function<void(const std::string&)> commit,
                     std::function<void()> cancel)
    : onCommit(std::move(commit)), onCancel(std::move(cancel)) {
  edit.setText(std::move(text));
  // setText leaves both ends after the text; moving the anchor alone selects everything, so the
  // first typed character replaces the old value.
  edit.anchor = 0;
}

gfx::Rect TextField::textArea() const {
  return {bounds.left + 6, bounds.top, bounds.right - 6, bounds.bottom};
}

int TextField::cursorAt(gfx::Point) const {
  return kCursorText;
}

void TextField::finish() {
  // Set before any callback runs, so a focus loss caused by the callback finds the field done and
  // does not commit again.
  done = true;
  // A finished field takes no more text; its owner often removes it inside
  // the callback, and a removed field hears of no focus loss.
  if (isFocused()) switchTextInput(*this, false);
}

void TextField::commit() {
  finish();
  // Copies: the owner usually removes the field from inside the callback.
  const auto callback = onCommit;
  // The callback receives a reference, which must outlast the field's own text.
  const std::string text = edit.text;
  if (callback) callback(text);
}

bool TextField::onMouseDown(const MouseEvent& m) {
  if (done) return true;
  const float x0 = textArea().left - scroll;
  if (m.clicks >= 2) {
    // Ends any drag, so that moving the pointer before the release does not disturb the selected
    // word.
    selecting = false;
    edit.selectWordAt(characterAt(edit, m.x, x0, kFieldRole));
    return true;
  }
  // Shift keeps the anchor and extends the selection to the press.
  edit.placeCaret(caretAt(edit, m.x, x0, kFieldRole), (m.mods & kModShift) != 0);
  selecting = true;
  return true;
}

void TextField::onMouseMove(const MouseEvent& m) {
  if (done || !selecting) return;
  edit.placeCaret(caretAt(edit, m.x, textArea().left - scroll, kFieldRole), true);
}

void TextField::onMouseUp(const MouseEvent&) {
  selecting = false;
}

bool TextField::onKeyDown(const KeyEvent& k) {
  if (done) return true;
  const bool ctrl = (k.mods & kModCtrl) != 0;
  const bool word = (k.mods & (kModCtrl | kModAlt)) != 0;
  switch (k.key) {
  case kKeyEscape: {
    // Escape ends the field without passing on its text. The callback comes last, and no member is
    // touched after it, as the field may be gone by then.
    finish();
    const auto callback = onCancel;
    if (callback) callback();
    return true;
  }
  case kKeyEnter:
    commit();
    return true;
  case kKeyDelete:
    edit.deleteForward(word);
    return true;
  case kKeyBackspace:
    edit.deleteBackward(word);
    return true;
  default:
    break;
  }
  // Tried before the Ctrl shortcuts, since Ctrl with an arrow is a word move and must not be
  // passed on as unknown.
  if (moveKey(edit, k)) return true;
  if (!ctrl) return true; // characters come as text input
  if (k.key == letterKey('A')) {
    edit.selectAll();
  } else if (k.key == letterKey('C')) {
    copySelection(*this, edit);
  } else if (k.key == letterKey('X')) {
    copySelection(*this, edit);
    if (edit.hasSelection()) edit.deleteSelection();
  } else if (k.key == letterKey('V')) {
    const std::string s = pasteText(*this);
    // Pasting takes the path of typed text, so it replaces the selection in the same way.
    if (!s.empty()) onTextInput(s);
  } else {
    return false; // a shortcut for someone else
  }
  return true;
}

bool TextField::onTextInput(const std::string& utf8) {
  if (!done) edit.insert(utf8);
  return true;
}

void TextField::onFocus(bool gained) {
  if (gained) {
    // A field that has ended doesn't switch text input back on if it gains the focus again.
    if (!done) switchTextInput(*this, true);
    return;
  }
  switchTextInput(*this, false);
  selecting = false;
  // Clicking elsewhere commits, as Enter does.
  if (!done) commit();
}

void TextField::paint(Painter& painter) {
  const Theme& t = theme();
  painter.fillRoundRect(bounds, 6, t.panel);
  painter.strokeRoundRect(bounds, 6, t.accent, 1.5f);

  const gfx::Rect area = textArea();
  const float whole = textWidth(edit.text, kFieldRole);
  const float beforeCaret = prefixWidth(edit, edit.caret, kFieldRole);
  // Updated before anything is placed, because the selection, text and caret below all start from
  // x0, and the next mouse event reads the same scroll.
  scroll = scrollFor(scroll, whole, beforeCaret, area.width(), false);
  const float x0 = area.left - scroll;

  gfx::Canvas& canvas = painter.canvas();
  canvas.save();
  // The clip is four points wider than the text area on each side, which leaves room for the
  // selection's overhang and the caret at the edges.
  canvas.clipRect({bounds.left + 2, bounds.top, bounds.right - 2, bounds.bottom});
  if (edit.hasSelection())
    paintSelection(painter, edit, kFieldRole, x0, bounds.top + 4, bounds.bottom - 4, 0x88);
  painter.drawText(edit.text, {x0, bounds.top, x0 + whole + 1, bounds.bottom}, kFieldRole, t.text);
  if (!edit.hasSelection()) paintCaret(painter, x0 + beforeCaret, (bounds.top + bounds.bottom) / 2);
  canvas.restore();
}

// ---- SearchField

SearchField::SearchField(std::string hint, std::function<void(const std::string&)> change)
    : placeholder(std::move(hint)), onChange(std::move(change)) {}

gfx::Rect SearchField::textArea() const {
  // For bounds from 0 to 200 the text gets 30 to 174 in the search style, between the two icons,
  // and 10 to 190 in a plain field.
  const float left = searchStyle ? 30 : 10;
  const float right = searchStyle ? kClearZone : 10;
  return {bounds.left + left, bounds.top, bounds.right - right, bounds.bottom};
}

int SearchField::cursorAt(gfx::Point) const {
  return kCursorText;
}

void SearchField::changed() {
  const auto callback = onChange;
  // A copy keeps the callback's argument steady even if the owner calls setText from inside it.
  const std::string text = edit.text;
  if (callback) callback(text);
}

bool SearchField::onMouseDown(const MouseEvent& m) {
  if (onPress) {
    // Runs before the field changes any state, so a press taken by the owner leaves caret,
    // selection and focus as they were.
    const auto press = onPress;
    if (press(m)) return true;
  }
  selecting = false;
  const float x0 = textArea().left - scroll;
  // Tested before the click count, so a quick second press on the mark can't select a word. With
  // no text the mark isn't drawn, and a press there just places the caret.
  if (searchStyle && !edit.text.empty() && m.x >= bounds.right - kClearZone) {
    edit.setText(std::string());
    changed();
  } else if (m.clicks >= 3) {
    edit.selectAll();
  } else if (m.clicks == 2) {
    edit.selectWordAt(characterAt(edit, m.x, x0, kSearchRole));
  } else {
    edit.placeCaret(caretAt(edit, m.x, x0, kSearchRole), (m.mods & kModShift) != 0);
    // Only a single press starts a drag; after a word or whole-text selection, pointer moves are
    // ignored.
    selecting = true;
  }
  focus();
  return true;
}

void SearchField::onMouseMove(const MouseEvent& m) {
  if (!selecting) return;
  edit.placeCaret(caretAt(edit, m.x, textArea().left - scroll, kSearchRole), true);
}

void SearchField::onMouseUp(const MouseEvent&) {
  selecting = false;
}

bool SearchField::onKeyDown(const KeyEvent& k) {
  if (!isFocused()) return false;
  const bool ctrl = (k.mods & kModCtrl) != 0;
  const bool word = (k.mods & (kModCtrl | kModAlt)) != 0;
  switch (k.key) {
  case kKeyEscape: {
    const auto escape = onEscape;
    // The owner is told while the text is still there; the search style then clears it and reports
    // the empty text, even if it was empty before. A plain field keeps its text.
    if (escape) escape();
    if (searchStyle) {
      edit.setText(std::string());
      changed();
    }
    // Drops the selection here as well, so it goes even when there is no host to take the focus
    // away.
    edit.placeCaret(edit.caret, false);
    if (Host* h = host()) h->setFocus(nullptr);
    return true;
  }
  case kKeyDelete:
  case kKeyBackspace: {
    const std::size_t before = edit.text.size();
    if (k.key == kKeyDelete)
      edit.deleteForward(word);
    else
      edit.deleteBackward(word);
    // Deleting can only shorten the text, so an equal size means nothing went, as with Backspace
    // at the start, and the owner isn't called.
    if (edit.text.size() != before) changed();
    return true;
  }
  case kKeyEnter:
  case kKeyUp:
  case kKeyDown:
    return false; // the owner's list or the key hook acts on these
  default:
    break;
  }
  if (moveKey(edit, k)) return true;
  // Other keys without Ctrl are claimed here; their characters arrive through onTextInput.
  if (!ctrl) return true;
  if (k.key == letterKey('A')) {
    edit.selectAll();
  } else if (k.key == letterKey('C')) {
    copySelection(*this, edit);
  } else if (k.key == letterKey('X')) {
    // The test covers the report too: Ctrl+X with nothing selected must not announce a change.
    if (edit.hasSelection()) {
      copySelection(*this, edit);
      edit.deleteSelection();
      changed();
    }
  } else if (k.key == letterKey('V')) {
    const std::string s = pasteText(*this);
    if (!s.empty()) onTextInput(s);
  } else {
    return false;
  }
  return true;
}

bool SearchField::onTextInput(const std::string& utf8) {
  edit.insert(utf8);
  changed();
  return true;
}

void SearchField::onFocus(bool gained) {
  if (!gained) {
    // Leaving collapses the selection to the caret, so coming back by other means than a press
    // doesn't show an old one.
    edit.placeCaret(edit.caret, false);
    selecting = false;
  }
  switchTextInput(*this, gained);
}

void SearchField::paint(Painter& painter) {
  const Theme& t = theme();
  const bool focused = isFocused();
  painter.fillRoundRect(bounds, 9, t.raised);
  if (focused) painter.strokeRoundRect(bounds, 9, withAlpha(t.accent, 0xB3), 1.5f);
  if (searchStyle)
    drawIcon(painter, Icon::Search, {bounds.left + 8, bounds.top, bounds.left + 24, bounds.bottom},
             t.text3, 14);

  const gfx::Rect area = textArea();
  const float middle = (bounds.top + bounds.bottom) / 2;
  if (edit.text.empty()) {
    // An empty text has nothing to scroll, and an old offset would shift where the next press is
    // measured. The return below also skips the clear mark.
    scroll = 0;
    painter.drawText(placeholder, area, kSearchRole, t.text3);
    if (focused) paintCaret(painter, area.left + 1, middle);
    return;
  }
  if (focused) {
    const float whole = textWidth(edit.text, kSearchRole);
    const float beforeCaret = prefixWidth(edit, edit.caret, kSearchRole);
    // Only the focused field follows its caret; the other branch shows the start of the text.
    scroll = scrollFor(scroll, whole, beforeCaret, area.width(), false);
    const float x0 = area.left - scroll;
    gfx::Canvas& canvas = painter.canvas();
    canvas.save();
    canvas.clipRect({area.left - 2, bounds.top, area.right + 2, bounds.bottom});
    if (edit.hasSelection())
      paintSelection(painter, edit, kSearchRole, x0, middle - 9, middle + 9, 0x66);
    painter.drawText(edit.text, {x0, bounds.top, x0 + whole + 1, bounds.bottom}, kSearchRole,
                     t.text);
    // The caret stands one point right of its measured place, matching its offset in an empty
    // field.
    if (!edit.hasSelection()) paintCaret(painter, x0 + beforeCaret + 1, middle);
    canvas.restore();
  } else {
    // Shortened text is drawn from the area's left edge, so the scroll must be zero for a press on
    // the unfocused field to find the right character.
    scroll = 0;
    painter.drawText(shown_.shortened(edit.text, kSearchRole, area.width()), area, kSearchRole,
                     t.text);
  }
  if (searchStyle)
    drawIcon(painter, Icon::Close, {bounds.right - 24, bounds.top, bounds.right - 8, bounds.bottom},
             t.text3, 12);
}

} // namespace tarn::ui
