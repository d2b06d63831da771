#pragma once
// The six character style rows of a text layer (font, style, size, colour,
// tracking, baseline shift): they show the overrides of the characters marked
// in the viewer, "Mixed" where those differ, and edit them by scrubbing,
// typing and pickers, each change one named undo step. A host owns one by
// value, calls beginFrame and paint every frame and offers presses to
// mouseDown before its other rows.
#include "core/base/time.h"
#include "core/model/char_style.h"
#include "core/model/project.h"
#include "gfx/types.h"
#include "ui/input.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarn::ui {
class Painter;
class TextField;
class Widget;
} // namespace tarn::ui

namespace tarn::core {
struct TextStyle;
}

namespace tarn::app {

class PanelContext;

class CharStyleUi {
public:
  enum Kind : int { Font = 0, Style = 1, Size = 2, Colour = 3, Tracking = 4, BaselineShift = 5 };

  struct Row {
    core::ObjectId layer = 0;
    int kind = 0;
    gfx::Rect rect; // the value box, also the pickers' anchor
  };

  // What a row shows for the marked characters.
  struct Summary {
    bool seen = false;
    bool mixed = false;
    bool overridden = false;
    double number = 0;
    std::string text;
    core::Color color{0, 0, 0, 1};
  };

  // The layer's own style at the playhead with its text colour.
  struct Base {
    std::string text, font, style;
    double size = 96, tracking = 0;
    std::vector<core::StyleRun> runs;
    core::Color color{1, 1, 1, 1};
  };

  explicit CharStyleUi(ui::Widget* hostWidget);
  ~CharStyleUi();
  CharStyleUi(const CharStyleUi&) = delete;
  CharStyleUi& operator=(const CharStyleUi&) = delete;

  void beginFrame();
  // Paints the rows of the layer from area.top down; the height used.
  float paint(ui::Painter& painter, const PanelContext& ctx, core::ObjectId layer,
              const gfx::Rect& area, float rowHeight, float indent, float valueX);
  bool mouseDown(const PanelContext& ctx, const ui::MouseEvent& e);
  void mouseMove(const PanelContext& ctx, const ui::MouseEvent& e);
  void mouseUp(const PanelContext& ctx);
  // Clears the overrides of the marked characters of the layer, or of its
  // whole text when none are marked there: one step, none when nothing changes.
  static void reset(const PanelContext& ctx, core::ObjectId layer);

  static std::optional<Base> baseStyle(const PanelContext& ctx, core::ObjectId layer);
  static Summary summarize(const PanelContext& ctx, core::ObjectId layer, int kind);
  static bool hasOverride(const core::CharStyle& style, int kind);
  static double numberOf(const core::CharStyle& style, const Base& base, int kind);
  static void setNumber(core::CharStyle& style, int kind, double v);
  static void setColor(core::CharStyle& style, const core::Color& colour);
  static std::vector<core::StyleRun>
  applyToSelection(const PanelContext& ctx, std::vector<core::StyleRun> runs,
                   const std::function<void(core::CharStyle&)>& edit);
  // The family picked for the marked characters: a style the family lacks
  // becomes "Regular", or its first style without one.
  static void pickFont(const PanelContext& ctx, core::ObjectId layer, const std::string& family,
                       const std::vector<std::string>& styles);
  // The undo step of each row kind.
  static const char* stepName(int kind);

  // Where the pointer rests, for the hover marks; the host tells it.
  void setHover(gfx::Point p) { hover_ = p; }
  // The rows the last paint laid out.
  const std::vector<Row>& rows() const { return rows_; }
  // Whether a press on a row is held.
  bool pressed() const { return pressed_; }
  // The typed-entry field while it is open, and whether its text was taken.
  ui::TextField* editor() const { return editor_; }
  bool editorDone() const { return editorDone_; }

private:
  std::vector<Row> rows_;
  ui::Widget* host_;
  gfx::Point hover_{-1e9f, -1e9f};
  bool pressed_ = false;
  bool dragging_ = false;
  Row active_;
  float pressX_ = 0;
  std::vector<core::StyleRun> runsAtPress_;
  ui::TextField* editor_ = nullptr;
  Row editorRow_;
  bool editorDone_ = false;

  void startEdit(const PanelContext& ctx, const Row& row);
  void commitEdit(const PanelContext& ctx, const std::string& text);
  void openColorPicker(const PanelContext& ctx, const Row& row);
  void openFontPicker(const PanelContext& ctx, const Row& row);
  void openStyleMenu(const PanelContext& ctx, const Row& row);
  void dropEditor();
};

} // namespace tarn::app
