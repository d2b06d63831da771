#pragma once
// The one-line text entries. A SearchField is long-lived (search boxes and
// plain value fields) and reports every change at once; a TextField is a
// one-shot inline editor that ends with Enter, Escape or the loss of focus
// and ignores all input afterwards. Typed characters arrive as text input;
// editing keys as key-downs.
#include "ui/text_edit.h"
#include "ui/text_paint.h"
#include "ui/widget.h"

#include <functional>
#include <string>

namespace tarn::ui {

class TextField final : public Widget {
public:
  // Starts with the whole text selected.
  TextField(std::string text, std::function<void(const std::string&)> onCommit,
            std::function<void()> onCancel);

  void paint(Painter& painter) override;
  bool acceptsMouse() const override { return true; }
  int cursorAt(gfx::Point) const override;
  bool onMouseDown(const MouseEvent& m) override;
  void onMouseMove(const MouseEvent& m) override;
  void onMouseUp(const MouseEvent& m) override;
  bool onKeyDown(const KeyEvent& k) override;
  bool onTextInput(const std::string& utf8) override;
  void onFocus(bool gained) override;

  // Where the text is drawn and clicked.
  gfx::Rect textArea() const;

  TextEdit edit;
  float scroll = 0; // horizontal, in points
  bool selecting = false;
  bool done = false; // committed or cancelled
  std::function<void(const std::string&)> onCommit;
  std::function<void()> onCancel;

private:
  void finish();
  void commit();
};

class SearchField final : public Widget {
public:
  SearchField(std::string placeholder, std::function<void(const std::string&)> onChange);

  void paint(Painter& painter) override;
  bool acceptsMouse() const override { return true; }
  int cursorAt(gfx::Point) const override;
  bool onMouseDown(const MouseEvent& m) override;
  void onMouseMove(const MouseEvent& m) override;
  void onMouseUp(const MouseEvent& m) override;
  bool onKeyDown(const KeyEvent& k) override;
  bool onTextInput(const std::string& utf8) override;
  void onFocus(bool gained) override;

  // Fills the field for its owner: the caret goes to the end, and onChange
  // is not called.
  void setText(std::string s) { edit.setText(std::move(s)); }
  const std::string& text() const { return edit.text; }
  gfx::Rect textArea() const;

  // Called first on Escape, for owners that react to it.
  std::function<void()> onEscape;
  // Called first on a press; true takes the press from the field (an owner
  // that reads a double click over the field as its own).
  std::function<bool(const MouseEvent&)> onPress;
  std::string placeholder;
  TextEdit edit;
  // Called with the whole text after every change the user makes.
  std::function<void(const std::string&)> onChange;
  // The magnifier, the clear mark and Escape clearing the text; false: a
  // plain value field.
  bool searchStyle = true;
  bool selecting = false;
  float scroll = 0;

private:
  void changed();
  ElidedLabel shown_; // the text as the unfocused field shows it
};

} // namespace tarn::ui
