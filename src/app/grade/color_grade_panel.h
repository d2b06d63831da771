#pragma once
// The "Color Corrector" panel: the grade of the selected footage and
// adjustment layers as rows of values, four colour wheels, the Color Warper
// disc and, in a footer, the Parade and Vectorscope of the graded picture.
// It paints from the project every frame and tests input against the
// rectangles of its last layout; every change goes to all selected gradable
// layers as one named undo step.
#include "app/grade/grade_pictures.h"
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

class AppState;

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

  explicit ColorGradePanel(AppState& app);
  ~ColorGradePanel() override;

  void layout() override;
  void paint(ui::Painter& painter) override;
  bool acceptsMouse() const override { return true; }
  int cursorAt(gfx::Point p) const override;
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

  AppState& app;
  gfx::Rect resetAllRect;
  ui::SearchField* valueField = nullptr;
  std::vector<Row> rows;
  std::vector<Wheel> wheels;
  gfx::Rect messageRect;
  gfx::Rect scopesRect;
  gfx::Rect warperRect;
  gfx::Rect resetWarperRect;
  gfx::Rect pickRect;
  int selectedPoint = -1;
  bool pickMarker = false;
  double pickHue = 0;
  double pickSaturation = 0;
  gfx::ImageRef warperImage;
  int warperImageToneMapping = -1;
  float warperImageRadius = 0;
  gfx::Rect resetWheelsRect;
  gfx::Rect beforeAfterRect;
  gfx::Rect contentRect;
  gfx::Rect footerRect;
  gfx::Rect paradeTab;
  gfx::Rect vectorscopeTab;
  gfx::Rect scopesToggle;
  std::uint8_t scopeKind = 0;
  bool scopesHidden = true;
  gfx::ImageRef vectorscopeImage;
  std::vector<gfx::Rect> sectionRects;
  std::vector<std::string> sectionTitles;
  float scroll = 0;
  float contentHeight = 0;
  gfx::Point mouse{-1e9f, -1e9f};
  int dragKind = 0;
  int dragPoint = -1;
  Id dragId = Id::None;
  gfx::Point dragStart;
  double dragValue = 0;
  double dragValue2 = 0;
  bool dragMoved = false;
  bool dragStepOpen = false;
  int entryRow = -1;
  bool entryOnWheel = false;
  Id entryId = Id::None;
  gfx::ImageRef paradeImage;
  std::uint64_t scopeKey = 0;
  double scopeTime = -1.0;

  // Starts the unbounded value drag through the platform; tests replace it.
  std::function<void()> beginRelativeMouse;
  // The scopes' picture of one layer (straight sRGB RGBA8, rows top down):
  // the application state's render by default; tests give fixed pictures.
  std::function<bool(core::ObjectId layer, int maxWidth, std::vector<std::uint8_t>& pixels,
                     int& width, int& height)>
      layerPixels;

private:
  // The scopes' working pictures, kept so a computation allocates nothing.
  ParadePicture paradeWork;
  VectorscopePicture vectorscopeWork;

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
