#pragma once
// What the two plug-in dialogs share: a 560 × 560 card with two lines of
// explanation over a scrolled list of 44-point rows, Turn All On, Turn All
// Off and Done along the bottom, Enter and Escape closing it.
#include "ui/button.h"
#include "ui/dialog.h"

#include <cstddef>
#include <functional>
#include <string>

namespace tarn::app {

class PluginListDialog : public ui::Dialog {
public:
  explicit PluginListDialog(std::string title);
  ~PluginListDialog() override;

  // Turns every usable row on or off through the plug-in host.
  virtual void setAll(bool on) = 0;
  gfx::Rect listRect() const;

  bool onWheel(const ui::MouseEvent& m) override;
  bool onKeyDown(const ui::KeyEvent& key) override;

  float scroll() const { return scroll_; }
  ui::Button* turnAllOnButton() const { return turnAllOn_; }
  ui::Button* turnAllOffButton() const { return turnAllOff_; }
  ui::Button* doneButton() const { return done_; }

protected:
  float scroll_ = 0;
  ui::Button* turnAllOn_ = nullptr;
  ui::Button* turnAllOff_ = nullptr;
  ui::Button* done_ = nullptr;

  static constexpr float kRowHeight = 44;

  virtual std::size_t rowCount() const = 0;
  ui::Button* addButton(const std::string& label, std::function<void()> action,
                        ui::ButtonStyle style);
  // Adds the Turn All buttons, then (after the dialog's own) Done.
  void addTurnAllButtons();
  void addDoneButton();
  // Places the Turn All buttons at the bottom left and Done at the bottom
  // right.
  void layoutButtons();
  // The card with its title and buttons, the explanation (the first line
  // given, the second shared) and the list's two hairlines; clamps the scroll.
  void paintFrame(ui::Painter& painter, const char* firstLine);
  // Calls `row` with the index and top of every row that meets the list,
  // clipped to the list.
  void forVisibleRows(ui::Painter& painter, const std::function<void(std::size_t, float)>& row);
  // Centred where the rows would be, when there are none.
  void paintEmpty(ui::Painter& painter, const char* text);
  float maxScroll() const;
};

} // namespace tarn::app
