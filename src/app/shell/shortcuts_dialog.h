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

class CommandTable;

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

  // Edits `table`, which outlives the dialog.
  explicit ShortcutsDialog(CommandTable& table);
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

  // ---- the dialog's state, for its tests ----
  ui::SearchField* searchField() const { return search_; }
  ui::Button* resetAllButton() const { return resetAll_; }
  float scroll() const { return scroll_; }
  float contentHeight() const { return contentHeight_; }
  // The press zones the last paint laid out.
  const std::vector<Zone>& zones() const { return zones_; }
  // The command whose key is being captured; empty for none.
  const std::string& captureId() const { return captureId_; }
  // The note under the list about the last change.
  const std::string& status() const { return status_; }

private:
  CommandTable& table_;
  ui::SearchField* search_ = nullptr;
  ui::Button* resetAll_ = nullptr;
  ui::Button* done_ = nullptr;
  float scroll_ = 0;
  float contentHeight_ = 0;
  std::vector<Zone> zones_;
  gfx::Point hover_{-1e9f, -1e9f};
  std::string captureId_;
  int captureIndex_ = -1;
  std::string status_;

  void paintList(ui::Painter& painter);
  void clampScroll();
};

} // namespace tarn::app
