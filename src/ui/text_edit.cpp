/*
 * Edits UTF-8 text by byte offsets, with the selection held as the span between caret and anchor.
 * Offsets go through boundary before text is cut or stepped over, so a caret set past the end or
 * inside a character is repaired on use. Insertions and deletions leave caret and anchor equal,
 * while moves either collapse the selection or go through placeCaret. Nothing here reports a
 * change, so the caller has to notice edits itself.
 */
#include "ui/text_edit.h"

#include <utility>

namespace tarn::ui {
namespace {

bool isContinuation(unsigned char c) {
  return c >= 0x80 && c <= 0xBF;
}

} // namespace

bool isWordByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         c == '.' || c >= 0x80;
}

// Turns "a\r\nb" into "a b" and "a\n\nb" into "a", two spaces and "b": runs of breaks are not
// merged.
std::string singleLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += ' ';
      ++i;
    } else if (c == '\r' || c == '\n' || c == '\t') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string TextEdit::selectedText() const {
  const std::size_t s = boundary(selectionStart()), e = boundary(selectionEnd());
  return text.substr(s, e - s);
}

std::size_t TextEdit::boundary(std::size_t offset) const {
  if (offset >= text.size()) return text.size();
  // In "aé" (bytes 61 C3 A9) offset 2 falls on A9 and moves back to 1; offset 3 is the end and
  // stays.
  while (offset > 0 && isContinuation(static_cast<unsigned char>(text[offset])))
    --offset;
  return offset;
}

std::size_t TextEdit::previousBoundary(std::size_t offset) const {
  offset = boundary(offset);
  // One byte back may land inside the previous character, so boundary finishes the step: from 3 in
  // "aé" it goes to 2, then to 1.
  return offset == 0 ? 0 : boundary(offset - 1);
}

std::size_t TextEdit::nextBoundary(std::size_t offset) const {
  offset = boundary(offset);
  if (offset >= text.size()) return text.size();
  ++offset;
  while (offset < text.size() && isContinuation(static_cast<unsigned char>(text[offset])))
    ++offset;
  return offset;
}

// Word moves step over whole bytes: separators are ASCII and every byte of a
// non-ASCII character is a word byte, so they never stop inside a character.
std::size_t TextEdit::wordStartBefore(std::size_t offset) const {
  // In "foo  bar" offset 8 gives 5, and offset 5 crosses both spaces and gives 0.
  std::size_t i = boundary(offset);
  while (i > 0 && !isWordByte(static_cast<unsigned char>(text[i - 1])))
    --i;
  while (i > 0 && isWordByte(static_cast<unsigned char>(text[i - 1])))
    --i;
  return i;
}

std::size_t TextEdit::wordEndAfter(std::size_t offset) const {
  std::size_t i = boundary(offset);
  while (i < text.size() && !isWordByte(static_cast<unsigned char>(text[i])))
    ++i;
  while (i < text.size() && isWordByte(static_cast<unsigned char>(text[i])))
    ++i;
  return i;
}

void TextEdit::setText(std::string s) {
  text = std::move(s);
  caret = anchor = text.size();
}

void TextEdit::insert(std::string_view s) {
  // Needed without a selection too: it then erases nothing but brings the caret onto a boundary
  // within the text, where the insertion below can't go out of range.
  deleteSelection();
  text.insert(caret, s);
  caret = anchor = caret + s.size();
}

void TextEdit::deleteSelection() {
  const std::size_t s = boundary(selectionStart()), e = boundary(selectionEnd());
  text.erase(s, e - s);
  caret = anchor = s;
}

void TextEdit::deleteBackward(bool word) {
  // A selection is removed alone, even for a word deletion; no neighbouring character goes with
  // it.
  if (hasSelection()) return deleteSelection();
  const std::size_t at = boundary(caret);
  const std::size_t from = word ? wordStartBefore(at) : previousBoundary(at);
  text.erase(from, at - from);
  caret = anchor = from;
}

void TextEdit::deleteForward(bool word) {
  if (hasSelection()) return deleteSelection();
  const std::size_t at = boundary(caret);
  const std::size_t to = word ? wordEndAfter(at) : nextBoundary(at);
  text.erase(at, to - at);
  caret = anchor = at;
}

void TextEdit::moveLeft(bool extend, bool word) {
  // A plain arrow only collapses the selection to its left edge, without a further step. A word
  // move skips this and starts from the caret, whichever end that is.
  if (!extend && !word && hasSelection()) {
    caret = anchor = boundary(selectionStart());
    return;
  }
  placeCaret(word ? wordStartBefore(caret) : previousBoundary(caret), extend);
}

void TextEdit::moveRight(bool extend, bool word) {
  if (!extend && !word && hasSelection()) {
    caret = anchor = boundary(selectionEnd());
    return;
  }
  placeCaret(word ? wordEndAfter(caret) : nextBoundary(caret), extend);
}

void TextEdit::home(bool extend) {
  placeCaret(0, extend);
}

void TextEdit::end(bool extend) {
  placeCaret(text.size(), extend);
}

void TextEdit::selectAll() {
  anchor = 0;
  caret = text.size();
}

void TextEdit::placeCaret(std::size_t offset, bool extend) {
  // An extending move keeps the anchor, so it is repaired here in case the text was changed under
  // it.
  anchor = boundary(anchor);
  caret = boundary(offset);
  if (!extend) anchor = caret;
}

// A double click on a separator selects that one character (a lone space
// between two words included); anywhere in or just after a word selects the
// whole word.
void TextEdit::selectWordAt(std::size_t offset) {
  const std::size_t seed = boundary(offset);
  if (seed < text.size() && !isWordByte(static_cast<unsigned char>(text[seed]))) {
    anchor = seed;
    caret = nextBoundary(seed);
    return;
  }
  // Grows both ways from the seed: offset 5 in "foo bar" gives 4 to 7. At the end of the text only
  // the left loop can move, and after a trailing separator neither does, which leaves an empty
  // selection.
  std::size_t s = seed, e = seed;
  while (s > 0 && isWordByte(static_cast<unsigned char>(text[s - 1])))
    --s;
  while (e < text.size() && isWordByte(static_cast<unsigned char>(text[e])))
    ++e;
  anchor = s;
  caret = e;
}

} // namespace tarn::ui
