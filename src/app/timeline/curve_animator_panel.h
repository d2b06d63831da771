#pragma once
// The Curve Animator: one easing curve shaped by dragging its two handles
// on a square canvas, applied to the segments between neighbouring selected
// keyframes of the timeline, with four built-in eases and the user's own
// presets kept in a file under the Documents folder.
#include "app/state/panel_context.h"
#include "app/timeline/curve_presets.h"
#include "gfx/path.h"
#include "gfx/types.h"
#include "ui/panel.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tarn::ui {
class Button;
class Painter;
class SearchField;
class Segmented;
} // namespace tarn::ui

namespace tarn::app {

class CurveAnimatorPanel : public ui::Panel {
public:
  using Preset = CurvePreset;
  struct Tile {
    gfx::Rect rect;
    int index = 0;
  };

  // `presetsFile` empty: curvePresetsPath().
  explicit CurveAnimatorPanel(PanelContext context, std::filesystem::path presetsFile = {});
  ~CurveAnimatorPanel() override;

  void layout() override;
  // Nothing here depends on the playhead.
  bool followsPlayhead() const override { return false; }
  void paint(ui::Painter& painter) override;
  bool acceptsMouse() const override { return true; }
  int cursorAt(gfx::Point p) const override;
  float minimumWidth() const override;
  bool onMouseDown(const ui::MouseEvent& e) override;
  void onMouseMove(const ui::MouseEvent& e) override;
  void onMouseUp(const ui::MouseEvent& e) override;
  void onHover(bool entered) override;
  bool onKeyDown(const ui::KeyEvent& k) override;

  static const std::vector<Preset>& builtinPresets();
  const std::vector<Preset>& shownPresets() const;

  // Writes the curve into the timeline's selected segments and says how it went.
  void apply();
  // 1 create, 2 rename the selected user preset.
  void beginNameEntry(int mode);
  void commitName();
  void deleteSelectedPreset();
  void loadUserPresets();
  // False (with the status line saying so) when the file was not written.
  bool saveUserPresets();
  const std::filesystem::path& userPresetsPath() const { return presetsFile_; }

  // ---- geometry, in window points ----
  gfx::Rect editorSquare() const;
  gfx::Point curveToScreen(double x, double y) const;
  std::pair<double, double> screenToCurve(gfx::Point p) const;
  // 0 none, else the nearer handle within 14 points (the first on a tie).
  int handleAt(gfx::Point p) const;
  static double snapToQuarter(double value, float size);
  static gfx::Path curvePath(const gfx::Rect& box, double x1, double y1, double x2, double y2);
  float gridHeight(int count, int columns) const;
  int columns() const;

  double x1() const { return x1_; }
  double y1() const { return y1_; }
  double x2() const { return x2_; }
  double y2() const { return y2_; }
  const std::vector<Preset>& userPresets() const { return userPresets_; }
  int tab() const { return tab_; }
  int builtinSelected() const { return builtinSelected_; }
  int userSelected() const { return userSelected_; }
  int dragHandle() const { return dragHandle_; }
  int nameMode() const { return nameMode_; }
  gfx::Rect canvasRect() const { return canvasRect_; }
  gfx::Rect emptyNoteRect() const { return emptyNoteRect_; }
  const std::vector<Tile>& tiles() const { return tiles_; }
  ui::Button* createButton() const { return createButton_; }
  ui::Button* renameButton() const { return renameButton_; }
  ui::Button* deleteButton() const { return deleteButton_; }
  ui::SearchField* nameField() const { return nameField_; }

  // Shows the Standard (0) or User (1) presets, as the tabs do.
  void showTab(int tab);
  // Puts the curve's handles at (x1, y1) and (x2, y2), as a drag does: the
  // curve then is no preset.
  void setCurve(double x1, double y1, double x2, double y2);
  // Takes the shown tab's preset at `index`, as a click on its tile does.
  void choosePreset(int index);

private:
  PanelContext context_;
  std::filesystem::path presetsFile_;
  // The file was there but unreadable: it is kept aside before the first save.
  bool presetsDamaged_ = false;
  double x1_ = 0.33;
  double y1_ = 0.33;
  double x2_ = 0.67;
  double y2_ = 0.67;
  std::vector<Preset> userPresets_;
  int tab_ = 0;
  int builtinSelected_ = 0;
  int userSelected_ = -1;
  int dragHandle_ = 0;
  int nameMode_ = 0;
  gfx::Point pointer_{-1e9f, -1e9f};
  gfx::Rect canvasRect_;
  gfx::Rect readoutRect_;
  gfx::Rect emptyNoteRect_;
  std::vector<Tile> tiles_;
  ui::Segmented* tabs_ = nullptr;
  ui::Button* applyButton_ = nullptr;
  ui::Button* createButton_ = nullptr;
  ui::Button* renameButton_ = nullptr;
  ui::Button* deleteButton_ = nullptr;
  ui::SearchField* nameField_ = nullptr;
  ui::Button* okButton_ = nullptr;
  ui::Button* cancelButton_ = nullptr;
};

} // namespace tarn::app
