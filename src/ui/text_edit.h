#pragma once
// The editing model of the one-line text fields: UTF-8 text edited by bytes
// with a caret and an anchor that always sit on code point boundaries.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarn::ui {

// Word characters for word moves, word deletion and double clicks: digits,
// ASCII letters, the underscore, the full stop and every byte of a non-ASCII
// character.
bool isWordByte(unsigned char c);

// The clipboard's text made one line: CR LF becomes one space, and every
// other CR, LF and tab a space.
std::string singleLine(std::string_view text);

struct TextEdit {
  std::string text;
  std::size_t caret = 0;
  // The other end of the selection: [min(caret, anchor), max(caret, anchor)).
  std::size_t anchor = 0;

  bool hasSelection() const { return caret != anchor; }
  std::size_t selectionStart() const { return caret < anchor ? caret : anchor; }
  std::size_t selectionEnd() const { return caret < anchor ? anchor : caret; }
  std::string selectedText() const;

  // The offset limited to the text and moved back to its character's start.
  std::size_t boundary(std::size_t offset) const;
  std::size_t previousBoundary(std::size_t offset) const;
  std::size_t nextBoundary(std::size_t offset) const;
  // Back over separators, then over word characters.
  std::size_t wordStartBefore(std::size_t offset) const;
  // Forward over separators, then over word characters.
  std::size_t wordEndAfter(std::size_t offset) const;

  // Caret and anchor at the end.
  void setText(std::string s);
  // Replaces the selection; the caret ends after the inserted text.
  void insert(std::string_view s);
  void deleteSelection();
  void deleteBackward(bool word);
  void deleteForward(bool word);
  void moveLeft(bool extend, bool word);
  void moveRight(bool extend, bool word);
  void home(bool extend);
  void end(bool extend);
  void selectAll();
  // Puts the caret at the offset (a boundary after limiting), the anchor too
  // unless extending.
  void placeCaret(std::size_t offset, bool extend);
  // The word at the offset, or the single separator character there; at the
  // end of the text, the word before it.
  void selectWordAt(std::size_t offset);
};

} // namespace tarn::ui
