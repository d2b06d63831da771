#pragma once
// The multi-line plain-text editor. Its owner feeds it the current value
// with setText every frame and sizes it from preferredHeight; edits flow
// back through onChange, and onCommit follows when the area loses the focus.
// Lines are split at line feeds only: no wrapping and no scrolling.
#include "gfx/types.h"
#include "ui/fonts.h"
#include "ui/widget.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::ui {

class TextArea final : public Widget {
public:
  static constexpr float kLineHeight = 19;

  TextArea(std::function<void(const std::string&)> onChange, std::function<void()> onCommit);

  // Ignored while focused: the user's edits win. Otherwise replaces a
  // different text and keeps caret and anchor inside it, on character starts.
  void setText(const std::string& s);
  float preferredHeight() const;
  // Both limited to the text (select all is clampCaret(0, length)).
  void clampCaret(std::size_t anchor, std::size_t caret);
  // The Cut, Copy, Paste and Select All menu at p, as a non-modal overlay;
  // nothing without a host and a root.
  void openMenu(gfx::Point p);

  // The caret place under p: the nearest character start on the line there.
  std::size_t positionAt(gfx::Point p) const;
  // Line i is [start, end) without its line feed; an empty text has one.
  struct Line {
    std::size_t start = 0, end = 0;
  };
  std::vector<Line> lines() const;

  void paint(Painter& painter) override;
  bool acceptsMouse() const override { return true; }
  int cursorAt(gfx::Point) const override { return kCursorText; }
  bool onMouseDown(const MouseEvent& m) override;
  void onMouseMove(const MouseEvent& m) override;
  void onMouseUp(const MouseEvent& m) override;
  bool onKeyDown(const KeyEvent& k) override;
  bool onTextInput(const std::string& utf8) override;
  void onFocus(bool gained) override;

  float padX = 10;
  float padY = 8;
  int minLines = 2;
  FontRole fontRole = font_role::Regular;
  // > 0: an unfocused area shows at most this many lines and marks the cut.
  int maxLines = 0;
  std::string text;
  std::size_t caret = 0;
  std::size_t anchor = 0;
  bool selecting = false;
  std::function<void(const std::string&)> onChange;
  std::function<void()> onCommit;

private:
  // Expires with the area, so a menu action chosen after it went does nothing.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  std::size_t lineOf(const std::vector<Line>& all, std::size_t pos) const;
  std::size_t previousCharStart(std::size_t pos) const;
  std::size_t nextCharStart(std::size_t pos) const;
  std::size_t charStart(std::size_t pos) const;
  float widthOf(std::size_t from, std::size_t to) const;
  bool deleteSelection();
  void insertText(std::string_view s);
  void changed();
  void copySelection();
  void cutSelection();
  void paste();
  void selectAll();
  bool moveKey(const KeyEvent& k);
};

// The clipboard's text as the area takes it: CR LF and lone CRs become line
// feeds, tabs spaces, and other control bytes are dropped.
std::string multiLinePaste(std::string_view text);

} // namespace tarn::ui
