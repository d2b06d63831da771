#pragma once
// The property rows a host panel paints in immediate mode: the row chrome
// (stopwatch, label, pick-whip knob, keyframe navigator, reset button), the
// value cell of every kind, the range row of two numbers, typed entry and
// tooltips, and the pointer input that turns presses and drags into named
// undo steps. A host owns one by value and, every paint, calls beginFrame,
// the row painters (keeping the Rows they return), paintTooltips, endFrame;
// presses go to mouseDown with those Rows, then moves and the release.
#include "core/base/time.h"
#include "core/base/value.h"
#include "core/model/gradient.h"
#include "core/model/project.h"
#include "gfx/types.h"
#include "ui/input.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarn::ui {
class Painter;
class TextArea;
class TextField;
class Widget;
struct MenuItem;
} // namespace tarn::ui

namespace tarn::app {

class PanelContext;

// Removes modifier `index` of the property; the fold marks of the modifiers
// after it move down with them.
void removeModifierAt(const PanelContext& ctx, const core::PropertyRef& ref, std::size_t index);

// The box of a tooltip for a zone, centred on the pointer and kept 8 points
// inside the panel; below the zone.
gfx::Rect tooltipBox(const gfx::Rect& zone, float pointerX, float textWidth,
                     const gfx::Rect& panel);
// Word-wrapped help text in the box; answers the height it took.
float paintWrappedText(ui::Painter& painter, const std::string& text, const gfx::Rect& box);
// A free reset button of a header row, `height` tall at (x, y).
gfx::Rect paintResetButton(ui::Painter& painter, float x, float y, float height, gfx::Point mouse);
// Where that button goes, and its paint there.
gfx::Rect resetButtonRect(float x, float y, float height);
void paintResetButton(ui::Painter& painter, const gfx::Rect& box, gfx::Point mouse);
// Entry n of the palette (the order of ui::Theme's words).
std::uint32_t themeColour(int n);
// A gradient's preview over a checkerboard, clipped to a rounded bar.
void paintGradientStrip(ui::Painter& painter, const gfx::Rect& bar,
                        const std::vector<core::GradientStop>& stops, core::GradientSpace space,
                        float radius);
// The colour space of a gradient: its sibling ".space" setting, 0 (RGB) without one.
int gradientSpace(const PanelContext& ctx, const core::PropertyRef& ref);
// The stops of a gradient value; a value that is no text gives the default gradient.
std::vector<core::GradientStop> gradientStops(const core::Value& value);

// The retime curve's speed line: the layer's speed at the playhead in percent.
std::string speedNowText(const PanelContext& ctx, const core::Layer& layer);

// A job's progress fraction as a whole percent, held to 0 … 100.
int progressPercent(double fraction);
// The note under the frame interpolation button.
std::string interpolationNote(bool ready, std::optional<std::int64_t> missing,
                              std::optional<std::int64_t> total);

struct GradientPreset {
  const char* name;
  const char* text;
};
// The palettes of the gradient editor's "Presets" menu, in menu order.
const std::vector<GradientPreset>& gradientPresets();

// The entries a host puts at the top of a row's context menu.
class RowMenuSource {
public:
  virtual ~RowMenuSource() = default;
  // `modifierIndex`: the modifier whose header was clicked, or -1 for the
  // property itself.
  virtual std::vector<ui::MenuItem> rowMenuItems(const core::PropertyRef& ref,
                                                 int modifierIndex) = 0;
};

class PropertyUi {
public:
  // The hit record of one painted row.
  struct Row {
    core::PropertyRef ref;
    gfx::Rect rect;
    gfx::Rect stopwatch;
    std::vector<gfx::Rect> boxes;
    gfx::Rect navigator;
    core::PropertyRef partner;
    gfx::Rect partnerBox;
    gfx::Rect eyedropper;
    int firstComponent = 0;
    gfx::Rect pickWhip;
    gfx::Rect link;
    gfx::Rect reset;
  };

  struct Tooltip {
    gfx::Rect zone;
    std::string text;
  };

  // A kept multi-line editor of a text value.
  struct TextBoxEditor {
    ui::TextArea* area = nullptr; // a child of the owner
    core::PropertyRef ref;
    bool editing = false; // its "Edit Text" group is open
    bool used = false;    // painted this frame
    std::string originalText;
  };

  // A kept editor of a property's expression.
  struct ExpressionEditor {
    ui::TextArea* area = nullptr; // a child of the owner
    core::PropertyRef ref;
    bool used = false;
    double committedAt = 0; // the clock at its last commit
  };

  struct ExpressionHit {
    core::PropertyRef ref;
    gfx::Rect toggle;
    gfx::Rect row;
  };

  struct ModifierHeaderHit {
    core::PropertyRef property;
    std::size_t modifierIndex = 0;
    gfx::Rect chevron, checkbox, remove, row;
  };

  struct OneFrameHit {
    core::PropertyRef property;
    std::size_t modifierIndex = 0;
    int entry = 0; // the entry a cross removes; 0 for "Add Frame"
    gfx::Rect rect;
  };

  struct CurveHit {
    core::PropertyRef handle1, handle2;
    gfx::Rect box;
  };

  struct CurveDrag {
    bool active = false;
    core::PropertyRef handle1, handle2;
    int part = 0; // 1 the first handle, 2 the second
    gfx::Rect box;
  };

  // Called after each modifier setting row with its ref, the setting and the row's top.
  using SettingRowCallback =
      std::function<void(const core::PropertyRef&, const core::Property&, float)>;

  struct GradientHit {
    core::PropertyRef ref;
    gfx::Rect bar, swatch, positionBox, removeButton, presetsButton;
    std::vector<gfx::Rect> stopMarkers;
  };

  struct StopDrag {
    bool active = false;
    bool onBar = false; // along the strip; else the Position box is scrubbed
    core::PropertyRef ref;
    int index = 0;
    float pressX = 0, barLeft = 0, barWidth = 1, barCentreY = 0;
    double startPosition = 0;
    std::vector<core::GradientStop> stops;
  };

  struct RetimeHit {
    core::PropertyRef layer; // composition and layer
    gfx::Rect box;
  };

  struct RetimeDrag {
    bool active = false;
    core::PropertyRef layer;
    gfx::Rect box;
    int part = 0;
  };

  // A button of the mask outline and analysis rows: what a press on it calls.
  struct ActionButton {
    gfx::Rect rect;
    core::ObjectId first = 0;  // the layer
    core::ObjectId second = 0; // the effect
    int kind = 0;
    bool flag = false;
  };

  struct RangeHit {
    core::PropertyRef low, high;
    gfx::Rect track;
  };

  struct RangeDrag {
    bool active = false;
    RangeHit hit;
    bool high = false;
  };

  struct ScrubPartner {
    core::PropertyRef ref;
    double startValue = 0;
  };

  struct ScrubState {
    bool pressed = false;
    bool active = false;
    core::PropertyRef ref;
    int component = 0;
    float pressX = 0;
    double startValue = 0;
    gfx::Rect box;
    core::Time time = 0;
    std::vector<ScrubPartner> partners;
    core::Value startFull;
    std::vector<core::Value> partnerValues;
  };

  // `menuSource`, when given, starts every row's context menu.
  explicit PropertyUi(ui::Widget* owner, RowMenuSource* menuSource = nullptr);
  ~PropertyUi();
  PropertyUi(const PropertyUi&) = delete;
  PropertyUi& operator=(const PropertyUi&) = delete;

  // ---- the frame ----
  void beginFrame();
  void endFrame(const PanelContext& ctx);
  void paintTooltips(ui::Painter& painter, const gfx::Rect& panel);

  // ---- row painters ----
  Row paintValue(ui::Painter& painter, const PanelContext& ctx, const core::PropertyRef& ref,
                 const gfx::Rect& rect, float indent, float valueX, bool navigator,
                 const core::PropertyRef* partner = nullptr);
  Row paintValueCell(ui::Painter& painter, const PanelContext& ctx, const core::PropertyRef& ref,
                     const gfx::Rect& rect, float indent, float valueX, bool navigator,
                     const core::PropertyRef* partner = nullptr);
  // A range of two numbers: label line, track with two knobs, value boxes;
  // 3 lines of the rect's height and 14 points tall.
  Row paintPropertyRow(ui::Painter& painter, const PanelContext& ctx, const core::PropertyRef& low,
                       const core::PropertyRef& high, const char* label, const gfx::Rect& rect,
                       float indent, float valueX, bool navigator);
  gfx::Rect paintRowReset(ui::Painter& painter, const PanelContext& ctx, const Row& row,
                          const gfx::Rect& rect, bool navigator);

  // A text property's multi-line box under its row; the Row grows with the text.
  Row paintTextBox(ui::Painter& painter, const PanelContext& ctx, const core::PropertyRef& ref,
                   const gfx::Rect& rect, float indent, float valueX, bool navigator);
  // The box of that property takes the focus, all its text selected, when next painted.
  void focusTextBox(const core::PropertyRef& ref);

  // ---- typed entry ----
  void startEdit(const PanelContext& ctx, const core::PropertyRef& ref, int component,
                 const gfx::Rect& box);

  // ---- expressions and the context menu ----
  // The expression row under a property's own row; its height, 0 without an
  // expression. nameCell: the name column of the row's first line.
  float paintExpression(ui::Painter& painter, const PanelContext& ctx, const core::PropertyRef& ref,
                        const gfx::Rect& nameCell, float indent, const gfx::Rect& valueCell);
  // The right-button menu of a row, an expression row or a modifier header;
  // false when nothing there takes one.
  bool contextMenu(const PanelContext& ctx, const std::vector<Row>& rows, const ui::MouseEvent& e);
  // Removes the row's expression, or writes the default one and focuses it.
  void toggleExpression(const PanelContext& ctx, const Row& row);
  // The expression that names the property itself.
  static std::string defaultExpression(const PanelContext& ctx, const core::PropertyRef& ref);

  // ---- extra rows under a property ----
  // The point rows of an unfolded path, appended to `rows`; their height.
  float paintPathPoints(ui::Painter& painter, const PanelContext& ctx, const core::PropertyRef& ref,
                        const gfx::Rect& rect, float indent, float valueX, std::vector<Row>& rows);

  // The point rows of an unfolded path, then per modifier its header and,
  // unfolded and enabled, its settings; appended to `rows`; their height.
  float paintModifierRows(ui::Painter& painter, const PanelContext& ctx,
                          const core::PropertyRef& ref, const gfx::Rect& rect, float indent,
                          float valueX, bool navigator, std::vector<Row>& rows,
                          const SettingRowCallback& onSettingRow = {});

  // ---- curve, gradient and outline rows ----
  // The retime curve of the layer `layer` names, its box at (x, y + 10); 112,
  // 0 without the layer.
  float paintRetimeCurve(ui::Painter& painter, const PanelContext& ctx,
                         const core::PropertyRef& layer, float x, float y);
  // The gradient editor row of a gradient property; 52, 0 without it.
  float paintPalettePresets(ui::Painter& painter, const PanelContext& ctx,
                            const core::PropertyRef& ref, const gfx::Rect& rect, float indent);
  // "Draw", "Edit" and "Clear" of a drawn mask and the hint under them.
  float paintMaskOutlineRow(ui::Painter& painter, const PanelContext& ctx,
                            const core::PropertyRef& ref, const gfx::Rect& rect, float indent);

  // ---- analysis and AI rows: each its height ----
  // ref names the effect (the time.interpolation property for the frame
  // interpolation row).
  float paintAutoCutRow(ui::Painter& painter, const PanelContext& ctx, const core::PropertyRef& ref,
                        const gfx::Rect& rect, float indent);
  float paintAutoMarkerRow(ui::Painter& painter, const PanelContext& ctx,
                           const core::PropertyRef& ref, const gfx::Rect& rect, float indent);
  float paintCaptionsRow(ui::Painter& painter, const PanelContext& ctx,
                         const core::PropertyRef& ref, const gfx::Rect& rect, float indent);
  float paintFrameInterpolationRow(ui::Painter& painter, const PanelContext& ctx,
                                   const core::PropertyRef& ref, const gfx::Rect& rect,
                                   float indent);
  float paintAiMaskRow(ui::Painter& painter, const PanelContext& ctx, const core::PropertyRef& ref,
                       const gfx::Rect& rect, float indent);
  float paintVoiceIsolationRow(ui::Painter& painter, const PanelContext& ctx,
                               const core::PropertyRef& ref, const gfx::Rect& rect, float indent);
  float paintVoiceoverRow(ui::Painter& painter, const PanelContext& ctx,
                          const core::PropertyRef& ref, const gfx::Rect& rect, float indent);

  // ---- pointer input ----
  bool mouseDown(const PanelContext& ctx, const std::vector<Row>& rows, const ui::MouseEvent& e);
  // A press on a row's pick-whip knob starts the application's pick whip.
  bool startPickWhip(const PanelContext& ctx, const std::vector<Row>& rows,
                     const ui::MouseEvent& e);
  void mouseMove(const PanelContext& ctx, const ui::MouseEvent& e);
  void mouseUp(const PanelContext& ctx);

  // ---- what the host tells the rows ----
  // Where the pointer rests, for hover marks and tooltips.
  void setMouse(gfx::Point p) { mouse_ = p; }
  gfx::Point mouse() const { return mouse_; }
  // Rows painted while set are dimmed and take no presses.
  void setDisabled(bool disabled) { disabled_ = disabled; }
  // A note shown in a bubble while the pointer rests on the zone (this frame).
  void addTooltip(const gfx::Rect& zone, std::string text) {
    tooltips_.push_back({zone, std::move(text)});
  }
  // Selects stop `index` of the gradient's editor; a paint holds it to the stops.
  void selectStop(const core::PropertyRef& ref, int index) { selectedStops_[ref.key()] = index; }
  int selectedStop(const core::PropertyRef& ref) const {
    const auto it = selectedStops_.find(ref.key());
    return it == selectedStops_.end() ? 0 : it->second;
  }

  // ---- what the last paint laid out, and the edits under way ----
  const std::vector<Tooltip>& tooltips() const { return tooltips_; }
  const std::map<std::string, TextBoxEditor>& textBoxes() const { return textBoxes_; }
  const std::map<std::string, ExpressionEditor>& expressionEditors() const {
    return expressionEditors_;
  }
  const std::vector<ExpressionHit>& expressionHits() const { return expressionHits_; }
  // The property key whose expression box takes the focus at the next paint.
  const std::string& pendingExpressionFocus() const { return pendingExpressionFocus_; }
  const std::vector<ModifierHeaderHit>& modifierHeaders() const { return modifierHeaders_; }
  const std::vector<OneFrameHit>& oneFrameButtons() const { return oneFrameButtons_; }
  const std::vector<CurveHit>& curveBoxes() const { return curveBoxes_; }
  const CurveDrag& curveDrag() const { return curveDrag_; }
  const std::vector<ActionButton>& actionButtons() const { return actionButtons_; }
  const std::vector<GradientHit>& gradientHits() const { return gradientHits_; }
  const StopDrag& stopDrag() const { return stopDrag_; }
  const std::vector<RetimeHit>& retimeHits() const { return retimeHits_; }
  const RetimeDrag& retimeDrag() const { return retimeDrag_; }
  const std::vector<RangeHit>& rangeHits() const { return rangeHits_; }
  const RangeDrag& rangeDrag() const { return rangeDrag_; }
  // The one-line editor of typed entry while it is open, what it edits, and
  // whether its text has been taken.
  ui::TextField* inlineEditor() const { return inlineEditor_; }
  const core::PropertyRef& inlineRef() const { return inlineRef_; }
  int inlineComponent() const { return inlineComponent_; }
  bool inlineDone() const { return inlineDone_; }

private:
  ui::Widget* owner_;
  RowMenuSource* menuSource_;
  gfx::Point mouse_{-1e9f, -1e9f};
  std::map<std::string, TextBoxEditor> textBoxes_;
  bool pickWhipDragging_ = false;
  std::map<std::string, ExpressionEditor> expressionEditors_;
  std::vector<ExpressionHit> expressionHits_;
  std::vector<ModifierHeaderHit> modifierHeaders_;
  std::vector<OneFrameHit> oneFrameButtons_;
  std::vector<CurveHit> curveBoxes_;
  CurveDrag curveDrag_;
  std::vector<ActionButton> actionButtons_;
  std::vector<GradientHit> gradientHits_;
  std::map<std::string, int> selectedStops_;
  StopDrag stopDrag_;
  std::vector<RetimeHit> retimeHits_;
  RetimeDrag retimeDrag_;
  std::vector<Tooltip> tooltips_;
  std::vector<RangeHit> rangeHits_;
  RangeDrag rangeDrag_;
  std::string pendingExpressionFocus_;
  std::string pendingTextFocus_;
  bool disabled_ = false;
  ScrubState scrub_;
  ui::TextField* inlineEditor_ = nullptr;
  core::PropertyRef inlineRef_;
  int inlineComponent_ = 0;
  bool inlineDone_ = false;
  core::Time inlineTime_ = 0;

  void paintChrome(ui::Painter& painter, const PanelContext& ctx, Row& row, const core::Property& p,
                   const gfx::Rect& rect, float x0, float valueX);
  void paintCell(ui::Painter& painter, const PanelContext& ctx, Row& row, const core::Property& p,
                 const gfx::Rect& rect, float valueX, bool navigator);
  void paintNavigator(ui::Painter& painter, const PanelContext& ctx, Row& row,
                      const gfx::Rect& line, bool keyHere);
  bool editsInline(const core::PropertyRef& ref, int component) const;
  void placeInline(const gfx::Rect& box);
  void dropInline();
  void commitInline(const PanelContext& ctx, const std::string& text);
  void textChanged(const PanelContext& ctx, const std::string& key, const std::string& text);
  void textEditingEnded(const PanelContext& ctx, const std::string& key);
  bool rowPress(const PanelContext& ctx, const Row& row, const ui::MouseEvent& e);
  void startEyedropper(const PanelContext& ctx, const Row& row, const std::string& name);
  void openMenuAt(gfx::Point at, std::vector<ui::MenuItem> items);
  void openEnumMenu(const PanelContext& ctx, const core::PropertyRef& ref, const gfx::Rect& anchor);
  void openColorPicker(const PanelContext& ctx, const core::PropertyRef& ref,
                       const gfx::Rect& anchor);
  void openFontPicker(const PanelContext& ctx, const core::PropertyRef& ref,
                      const gfx::Rect& anchor);
  void openStyleMenu(const PanelContext& ctx, const core::PropertyRef& ref,
                     const gfx::Rect& anchor);
  // The built-in environment maps and material presets, the user's own file
  // when the value names one, and a way to choose another file.
  void openHdriMenu(const PanelContext& ctx, const core::PropertyRef& ref, const gfx::Rect& anchor);
  void openPresetMenu(const PanelContext& ctx, const core::PropertyRef& ref,
                      const gfx::Rect& anchor);
  void scrubPress(const PanelContext& ctx, const core::PropertyRef& ref, int component,
                  double startValue, const gfx::Rect& box, float x,
                  std::optional<core::Value> startFull, std::vector<ScrubPartner> partners,
                  std::vector<core::Value> partnerValues);
  void scrubMove(const PanelContext& ctx, const ui::MouseEvent& e);
  void rangeMove(const PanelContext& ctx, float x);
  bool modifierPress(const PanelContext& ctx, float x, float y);
  bool retimePress(const PanelContext& ctx, float x, float y);
  void retimeMove(const PanelContext& ctx, const ui::MouseEvent& e);
  bool gradientPress(const PanelContext& ctx, const GradientHit& hit, float x, float y);
  void stopMove(const PanelContext& ctx, const ui::MouseEvent& e);
  void writeStops(const PanelContext& ctx, const core::PropertyRef& ref,
                  std::vector<core::GradientStop> stops, int index);
  bool actionPress(const PanelContext& ctx, const ActionButton& button);
  void curveMove(const PanelContext& ctx, const ui::MouseEvent& e);
};

} // namespace tarn::app
