#pragma once
// The "Color Corrector" panel: the grade of the selected footage and
// adjustment layers as rows of values, four colour wheels, the Color Warper
// disc and, in a footer, the Parade and Vectorscope of the graded picture.
// It paints from the project every frame and tests input against the
// rectangles of its last layout; every change goes to all selected gradable
// layers as one named undo step.
#include "app/grade/grade_pictures.h"
#include "app/state/panel_context.h"
#include "core/base/time.h"
#include "core/model/grade.h"
#include "core/model/project.h"
#include "gfx/image.h"
#include "gfx/types.h"
#include "ui/menu.h"
#include "ui/panel.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarn::ui {
class SearchField;
}

namespace tarn::app {

class ColorGradePanel : public ui::Panel {
public:
  enum class Id : int {
    Input = 0,
    ToneMapping,
    Exposure,
    Contrast,
    Pivot,
    Saturation,
    Hue,
    BlackPoint,
    WhitePoint,
    Lift,
    Gamma,
    Gain,
    Offset,
    Mesh,
    Temp,
    Tint,
    None,
  };

  struct Row {
    Id id = Id::None;
    std::string label;
    gfx::Rect area; // 40 px: a 16-px label line over the 24-px box
    gfx::Rect box;
  };

  struct Wheel {
    Id id = Id::None;
    gfx::Rect title;
    gfx::Rect disc;
    gfx::Rect slider;
  };

  struct RowSpec {
    double min = -1, max = 1, step = 0.004;
    int decimals = 2;
  };

  explicit ColorGradePanel(PanelContext context);
  // `picks` draws the scopes' picture of a layer in place of the context's.
  ColorGradePanel(PanelContext context, PickCommands& picks);
  ~ColorGradePanel() override;

  void layout() override;
  // Values and scopes of the current frame show only for a selected layer.
  bool followsPlayhead() const override { return hasSelection(); }
  void paint(ui::Painter& painter) override;
  bool acceptsMouse() const override { return true; }
  int cursorAt(gfx::Point p) const override;
  // The width at which every label and value stays whole beside its
  // neighbours; the dock never makes the panel narrower.
  float minimumWidth() const override;
  bool onMouseDown(const ui::MouseEvent& e) override;
  void onMouseMove(const ui::MouseEvent& e) override;
  void onMouseUp(const ui::MouseEvent& e) override;
  bool onWheel(const ui::MouseEvent& e) override;
  void onHover(bool entered) override;
  bool onKeyDown(const ui::KeyEvent& k) override;

  // ---- reading and writing the grade ----
  // The selected layers of the active composition that exist and take a grade.
  std::vector<core::ObjectId> selectedLayers() const;
  // The first selected layer's grade, or the default one.
  core::grade::Grade currentGrade() const;
  // Runs `edit` on every selected gradable layer's grade as one undo step.
  void applyGrade(const std::function<void(core::grade::Grade&)>& edit, std::string name);
  static double valueOf(const core::grade::Grade& g, Id id);
  static const core::grade::Wheel* wheelOf(const core::grade::Grade& g, Id id);
  static core::grade::Wheel* wheelOf(core::grade::Grade& g, Id id);
  static RowSpec rowSpec(Id id);
  bool isMixed(Id id) const;
  bool isWheelPointMixed(Id id) const;
  std::string valueText(Id id) const;
  // Clamps v to the row's range and writes it to every selected layer.
  void setValue(Id id, double v);

  // ---- the panel's edits, each one undo step on every selected layer ----
  void resetCorrector();
  void resetWheels();
  void resetWarper();
  void centreWheel(Id id);
  void resetWarpPoint(int i);
  void moveWheelPoint(Id id, double x, double y);
  void moveWarpPoint(int i, double hueShift, double scale);
  // An empty id or "auto" chooses the automatic input.
  void chooseInput(const std::string& id);
  void chooseToneMapping(int n);
  void chooseMesh(int hues, int rings);

  // ---- value entry ----
  void beginValueEntry(const Row& row);
  void endValueEntry(bool commit);

  // ---- menus ----
  // The entries of the three choice menus, as they would open now.
  std::vector<ui::MenuItem> inputMenuItems();
  std::vector<ui::MenuItem> toneMenuItems();
  std::vector<ui::MenuItem> meshMenuItems();
  void openInputMenu(const gfx::Rect& anchor);
  void openToneMenu(const gfx::Rect& anchor);
  void openMeshMenu(const gfx::Rect& anchor);

  // ---- the Color Warper ----
  gfx::Point warperCentre() const;
  float warperRadius() const;
  gfx::Point warperPointPosition(int i, const core::grade::Grade& g) const;
  int warperPointAt(gfx::Point p, const core::grade::Grade& g) const;
  gfx::Point pickMarkerPosition(double hue, double saturation, int rings) const;
  void pickWarperPoint(const gfx::Color4f& picked);
  void startWarperPicker();
  // Rebuilds the disc picture when the tone mapping or the radius changed.
  void updateWarperImage(int toneMapping);

  // ---- the scopes ----
  void updateScopes();

  static std::uint32_t wheelHueColor(float angle, float alpha);

  // ---- the last layout, for the window and the tests ----
  const std::vector<Row>& rows() const { return rows_; }
  const std::vector<Wheel>& wheels() const { return wheels_; }
  const gfx::Rect& contentRect() const { return contentRect_; }
  const gfx::Rect& messageRect() const { return messageRect_; }
  const gfx::Rect& resetAllRect() const { return resetAllRect_; }
  const gfx::Rect& beforeAfterRect() const { return beforeAfterRect_; }
  const gfx::Rect& warperRect() const { return warperRect_; }
  const gfx::Rect& footerRect() const { return footerRect_; }
  const gfx::Rect& scopesRect() const { return scopesRect_; }
  const gfx::Rect& paradeTab() const { return paradeTab_; }
  const gfx::Rect& vectorscopeTab() const { return vectorscopeTab_; }
  const gfx::Rect& scopesToggle() const { return scopesToggle_; }
  float scroll() const { return scroll_; }
  // Scrolls the body; the next layout holds it within the content.
  void setScroll(float scroll) { scroll_ = scroll; }
  float contentHeight() const { return contentHeight_; }

  // ---- the panel's state ----
  // The value entry: its field, and the row (or the wheel's box) it edits.
  ui::SearchField* valueField() const { return valueField_; }
  int entryRow() const { return entryRow_; }
  bool entryOnWheel() const { return entryOnWheel_; }
  Id entryId() const { return entryId_; }
  // The drag under way: what it moves, and whether its undo step is open.
  int dragKind() const { return dragKind_; }
  bool dragStepOpen() const { return dragStepOpen_; }
  // The Color Warper's selected point (-1 none) and whether the picked
  // colour's marker shows.
  int selectedPoint() const { return selectedPoint_; }
  bool pickMarker() const { return pickMarker_; }
  // The last picked colour's hue and saturation ratio.
  double pickHue() const { return pickHue_; }
  double pickSaturation() const { return pickSaturation_; }
  // The disc's picture and the tone mapping it was drawn for.
  const gfx::ImageRef& warperImage() const { return warperImage_; }
  int warperImageToneMapping() const { return warperImageToneMapping_; }
  // The footer: which scope shows (0 Parade, 1 Vectorscope) or none.
  std::uint8_t scopeKind() const { return scopeKind_; }
  bool scopesHidden() const { return scopesHidden_; }
  void showScope(std::uint8_t kind);
  void hideScopes() { scopesHidden_ = true; }
  // The scopes' pictures, what they were computed from (0: compute again)
  // and the clock when they were.
  const gfx::ImageRef& paradeImage() const { return paradeImage_; }
  const gfx::ImageRef& vectorscopeImage() const { return vectorscopeImage_; }
  std::uint64_t scopeKey() const { return scopeKey_; }
  double scopeTime() const { return scopeTime_; }

private:
  // ---- the panel's own state ----
  PanelContext context_;
  // Draws the scopes' picture of one layer.
  PickCommands& picks_;
  gfx::Rect resetAllRect_;
  ui::SearchField* valueField_ = nullptr;
  std::vector<Row> rows_;
  std::vector<Wheel> wheels_;
  gfx::Rect messageRect_;
  gfx::Rect scopesRect_;
  gfx::Rect warperRect_;
  gfx::Rect resetWarperRect_;
  gfx::Rect pickRect_;
  int selectedPoint_ = -1;
  bool pickMarker_ = false;
  double pickHue_ = 0;
  double pickSaturation_ = 0;
  gfx::ImageRef warperImage_;
  int warperImageToneMapping_ = -1;
  float warperImageRadius_ = 0;
  gfx::Rect resetWheelsRect_;
  gfx::Rect beforeAfterRect_;
  gfx::Rect contentRect_;
  gfx::Rect footerRect_;
  gfx::Rect paradeTab_;
  gfx::Rect vectorscopeTab_;
  gfx::Rect scopesToggle_;
  std::uint8_t scopeKind_ = 0;
  bool scopesHidden_ = true;
  gfx::ImageRef vectorscopeImage_;
  std::vector<gfx::Rect> sectionRects_;
  std::vector<std::string> sectionTitles_;
  float scroll_ = 0;
  float contentHeight_ = 0;
  gfx::Point mouse_{-1e9f, -1e9f};
  int dragKind_ = 0;
  int dragPoint_ = -1;
  Id dragId_ = Id::None;
  gfx::Point dragStart_;
  double dragValue_ = 0;
  double dragValue2_ = 0;
  bool dragMoved_ = false;
  bool dragStepOpen_ = false;
  int entryRow_ = -1;
  bool entryOnWheel_ = false;
  Id entryId_ = Id::None;
  gfx::ImageRef paradeImage_;
  std::uint64_t scopeKey_ = 0;
  double scopeTime_ = -1.0;

  // The scopes' working pictures, kept so a computation allocates nothing.
  ParadePicture paradeWork_;
  VectorscopePicture vectorscopeWork_;

  bool hasSelection() const { return !selectedLayers().empty(); }
  bool firstIsAdjustment() const;
  const Wheel* findWheel(Id id) const;
  void paintRows(ui::Painter& painter, bool selection);
  void paintWheels(ui::Painter& painter, const core::grade::Grade& g, bool selection);
  void paintWarper(ui::Painter& painter, const core::grade::Grade& g, bool selection);
  void paintScopes(ui::Painter& painter);
  void dragWarperPoint(gfx::Point p);
};

} // namespace tarn::app
