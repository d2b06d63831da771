#pragma once
// The keyboard shortcuts editor: every command with its chords as chips, a
// search field, per-row resets and "Reset to Defaults". Clicking a chip (or
// the add chip) captures the next key as a chord; every change is saved at
// once through the shortcuts file.
#include "gfx/types.h"
#include "ui/dialog.h"

#include <string>
#include <vector>

namespace tarn::ui {
class Button;
class SearchField;
} // namespace tarn::ui

namespace tarn::app {

class ShortcutsDialog : public ui::Dialog {
public:
  // What the last paint drew that a click can reach.
  struct Zone {
    gfx::Rect rect;
    std::string id;
    int chordIndex = -1;
    bool isAdd = false;
    bool isReset = false;
  };

  ShortcutsDialog();
  ~ShortcutsDialog() override;

  void layout() override;
  void paint(ui::Painter& painter) override;
  bool onMouseDown(const ui::MouseEvent& m) override;
  void onMouseMove(const ui::MouseEvent& m) override;
  bool onWheel(const ui::MouseEvent& m) override;
  bool onKeyDown(const ui::KeyEvent& key) override;

  // The ids the list shows for the search text, in table order.
  std::vector<std::string> listedIds() const;
  gfx::Rect listArea() const;
  void endCapture();

  ui::SearchField* search = nullptr;
  ui::Button* resetAll = nullptr;
  ui::Button* done = nullptr;
  float scroll = 0;
  float contentHeight = 0;
  std::vector<Zone> zones;
  gfx::Point hover{-1e9f, -1e9f};
  std::string captureId;
  int captureIndex = -1;
  std::string status;

private:
  void paintList(ui::Painter& painter);
  void clampScroll();
};

} // namespace tarn::app
