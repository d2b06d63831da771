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

  PanelContext context;
  double x1 = 0.33, y1 = 0.33, x2 = 0.67, y2 = 0.67;
  std::vector<Preset> userPresets;
  int tab = 0;
  int builtinSelected = 0;
  int userSelected = -1;
  int dragHandle = 0;
  int nameMode = 0;
  gfx::Point pointer{-1e9f, -1e9f};
  gfx::Rect canvasRect, readoutRect, emptyNoteRect;
  std::vector<Tile> tiles;
  ui::Segmented* tabs = nullptr;
  ui::Button* applyButton = nullptr;
  ui::Button* createButton = nullptr;
  ui::Button* renameButton = nullptr;
  ui::Button* deleteButton = nullptr;
  ui::SearchField* nameField = nullptr;
  ui::Button* okButton = nullptr;
  ui::Button* cancelButton = nullptr;

private:
  std::filesystem::path presetsFile_;
  // The file was there but unreadable: it is kept aside before the first save.
  bool presetsDamaged_ = false;
};

} // namespace tarn::app
