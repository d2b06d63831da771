#pragma once
// The Text Animator panel: the in and out animation of the selected text
// layers, one side at a time (follower, delay, one parameter channel) and a
// library of built-in and user presets for that side. Immediate mode: every
// layout rebuilds the rows from the selection, and no copy of a layer's setup
// is kept between frames; every edit goes through the document as one step.
#include "app/panels/text_animator_presets.h"
#include "app/state/panel_context.h"
#include "core/model/project.h"
#include "core/model/qta_setup.h"
#include "gfx/types.h"
#include "ui/panel.h"

#include <functional>
#include <string>
#include <vector>

namespace tarn::ui {
class Button;
class Segmented;
class SearchField;
} // namespace tarn::ui

namespace tarn::app {

class TextAnimatorPanel : public ui::Panel {
public:
  enum class RowKind : int { Dropdown = 0, Number = 1, Toggle = 2, Swatch = 3, Header = 4 };
  enum class Id : int {
    Follower = 0,
    SpokenTiming = 1,
    Delay = 2,
    DelayPer = 3,
    Parameter = 4,
    Enable = 5,
    Start = 6,
    Duration = 7,
    Curve = 8,
    Damping = 9,
    Frequency = 10,
    Header = 11,
  };
  struct Row {
    RowKind kind = RowKind::Header;
    Id id = Id::Header;
    std::string label;
    gfx::Rect rect;
    // The value box; a toggle's 26 x 14 switch; empty for a header.
    gfx::Rect valueRect;
    bool enabled = false;
  };
  struct PresetButton {
    gfx::Rect rect;
    // Built-in: index into the side's preset names; User: position among
    // the side's user presets.
    int index = 0;
  };
  struct ValueRange {
    double min = 0, max = 1, step = 0.1;
    int decimals = 1;
  };
  using UserPreset = TextAnimatorUserPreset;

  explicit TextAnimatorPanel(PanelContext context);
  ~TextAnimatorPanel() override;

  void layout() override;
  // Nothing here depends on the playhead.
  bool followsPlayhead() const override { return false; }
  void paint(ui::Painter& painter) override;
  bool acceptsMouse() const override { return true; }
  int cursorAt(gfx::Point p) const override;
  bool onMouseDown(const ui::MouseEvent& e) override;
  void onMouseMove(const ui::MouseEvent& e) override;
  void onMouseUp(const ui::MouseEvent& e) override;
  bool onWheel(const ui::MouseEvent& e) override;
  void onHover(bool inside) override;
  bool onKeyDown(const ui::KeyEvent& k) override;

  // ---- queries over the selection ----
  // The selected layers of the active composition that are text layers.
  std::vector<core::ObjectId> selectedTextLayers() const;
  std::vector<core::qta::Setup> selectedSetups() const;
  double valueOf(const core::qta::Side& side, Id id) const;
  ValueRange rangeOf(Id id) const;
  std::string valueText(Id id) const;
  bool isMixed(Id id) const;
  bool allOn(Id id) const;
  // -1 when none; never 0 ("Default").
  int currentBuiltinPreset() const;
  // A position in userPresetIndices, or -1.
  int currentUserPreset() const;
  std::vector<int> userPresetIndices() const;
  static std::string presetDisplayName(const std::string& name);

  void buildRows();

  // ---- edits ----
  // Runs the edit on the shown side of every selected text layer, as one step.
  void change(const std::function<void(core::qta::Side&)>& edit, const std::string& name);
  void setValue(Id id, double value);
  void openDropdown(const Row& row);
  void startEdit(const Row& row);
  void commitEdit(bool apply);
  void removeAnimator();

  // ---- the User library ----
  void loadUserPresets();
  void saveUserPresets();
  void startNameEntry(bool rename);
  void commitName();
  void deleteUserPreset();

  // ---- the view ----
  // Shows a side (0 In, 1 Out) as its switch does.
  void showSide(int side);
  // Shows the side's Standard (0) or User (1) library as its switch does.
  void showLibrary(int library);
  // Shows a parameter channel (0..9) of the shown side as its menu does.
  void showChannel(int channel);
  int side() const { return side_; }
  int channel(int side) const { return channel_[side]; }
  int library(int side) const { return library_[side]; }
  const std::vector<UserPreset>& userPresets() const { return userPresets_; }
  const std::string& libraryName(int side) const { return libraryNames_[side]; }
  const std::vector<Row>& rows() const { return rows_; }
  const std::vector<PresetButton>& presetButtons() const { return presetButtons_; }
  gfx::Rect emptyLibraryRect() const { return emptyLibraryRect_; }
  gfx::Rect selectHintRect() const { return selectHintRect_; }
  gfx::Rect notice3DRect() const { return notice3DRect_; }
  float scroll() const { return scroll_; }
  float contentHeight() const { return contentHeight_; }
  int pressRow() const { return pressRow_; }
  bool dragging() const { return dragging_; }
  bool dragGroupOpen() const { return dragGroupOpen_; }
  bool colorGroupOpen() const { return colorGroupOpen_; }
  int editRow() const { return editRow_; }
  bool nameEntry() const { return nameEntry_; }
  ui::Button* removeButton() const { return removeButton_; }
  ui::Button* createButton() const { return createButton_; }
  ui::Button* renameButton() const { return renameButton_; }
  ui::Button* deleteButton() const { return deleteButton_; }
  ui::Segmented* sideSwitch() const { return sideSwitch_; }
  ui::SearchField* valueField() const { return valueField_; }
  ui::SearchField* nameField() const { return nameField_; }

private:
  bool isOut() const { return side_ == 1; }
  // The shown side of the first selected setup (the default setup's without one).
  core::qta::Side firstSide() const;
  const core::qta::Side& shownSide(const core::qta::Setup& setup) const {
    return isOut() ? setup.out : setup.in;
  }
  void presetPress(const PresetButton& button);
  void openColorPicker(const Row& row);

  PanelContext context_;
  int side_ = 0; // 0 In, 1 Out
  int channel_[2] = {0, 0};
  int library_[2] = {0, 0}; // 0 Standard, 1 User
  std::vector<UserPreset> userPresets_;
  std::string libraryNames_[2] = {"My Presets", "My Presets"};
  std::vector<Row> rows_;
  std::vector<PresetButton> presetButtons_;
  gfx::Rect emptyLibraryRect_;
  gfx::Rect selectHintRect_;
  gfx::Rect notice3DRect_;
  float scroll_ = 0;
  float contentHeight_ = 0;
  gfx::Point hover_{-1e9f, -1e9f};
  int pressRow_ = -1;
  float pressX_ = 0;
  double pressValue_ = 0;
  bool dragging_ = false;
  bool dragGroupOpen_ = false;
  bool colorGroupOpen_ = false;
  int editRow_ = -1;
  bool nameEntry_ = false;
  bool renaming_ = false;
  ui::Button* removeButton_ = nullptr;
  ui::Button* createButton_ = nullptr;
  ui::Button* renameButton_ = nullptr;
  ui::Button* deleteButton_ = nullptr;
  ui::Button* okButton_ = nullptr;
  ui::Button* cancelButton_ = nullptr;
  ui::Segmented* sideSwitch_ = nullptr;
  ui::Segmented* librarySwitch_ = nullptr;
  ui::SearchField* valueField_ = nullptr;
  ui::SearchField* nameField_ = nullptr;
};

} // namespace tarn::app
