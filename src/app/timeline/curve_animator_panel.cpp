/*
 * Lets the user shape a cubic easing curve by dragging two handles, apply it to the selected
 * keyframes, and keep named curves in a presets file. The four control values are the shared
 * state: dragging and choosing a preset write them, while painting, applying and creating a preset
 * read them. A drag drops the preset selection, since the curve then matches no entry. Layout
 * derives the tiles, the visible buttons and their enabled state from the tab, the selection and
 * the naming mode, so code that changes one of these runs layout again or updates the affected
 * buttons itself. Changes to the user's list are written to disk at once.
 */
#include "app/timeline/curve_animator_panel.h"

#include "app/state/window_services.h"
#include "app/widgets/paint_helpers.h"
#include "gfx/canvas.h"
#include "gfx/paint.h"
#include "ui/button.h"
#include "ui/host.h"
#include "ui/icons.h"
#include "ui/input.h"
#include "ui/painter.h"
#include "ui/segmented.h"
#include "ui/text_field.h"
#include "ui/text_paint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace tarn::app {
namespace {

using timeline_detail::theme;
using timeline_detail::withAlpha;

constexpr int kCursorHand = 3;

void strokePath(ui::Painter& painter, const gfx::Path& path, std::uint32_t argb, float width) {
  gfx::Paint paint;
  paint.antiAlias = true;
  paint.setStroke(width);
  paint.stroke.cap = gfx::StrokeCap::Round;
  paint.color = ui::toColor4f(argb);
  painter.canvas().drawPath(path, paint);
}

// Cuts spaces and tabs from both ends and keeps those inside: "  My curve " becomes "My curve".
// Text of nothing but blanks gives an empty string, which commitName takes as giving up.
std::string trimmed(const std::string& s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const std::size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// Keeps three decimals, so 0.33333 is stored as 0.333. Only presets being created go through it;
// the live curve keeps its full precision.
double rounded(double v) {
  return std::round(v * 1000) / 1000;
}

} // namespace

// An empty file path selects the default presets file. The child widgets are handed over to the
// base class, and the panel keeps plain pointers to them, so they must remain children for as long
// as the panel uses those pointers.
CurveAnimatorPanel::CurveAnimatorPanel(PanelContext panelContext, std::filesystem::path presetsFile)
    : context_(panelContext),
      presetsFile_(presetsFile.empty() ? curvePresetsPath() : std::move(presetsFile)) {
  auto segmented = std::make_unique<ui::Segmented>(std::vector<std::string>{"Standard", "User"}, 0,
                                                   [this](int i) { showTab(i); });
  tabs_ = segmented.get();
  addChild(std::move(segmented));
  const auto button = [this](std::string label, std::function<void()> action,
                             ui::ButtonStyle style) {
    auto b = std::make_unique<ui::Button>(std::move(label), std::move(action), style);
    // Taken before the move, which leaves the unique pointer null.
    ui::Button* raw = b.get();
    addChild(std::move(b));
    return raw;
  };
  applyButton_ = button(
      "Apply", [this] { apply(); }, ui::ButtonStyle::Contrast);
  createButton_ = button(
      "Create", [this] { beginNameEntry(1); }, ui::ButtonStyle::Secondary);
  renameButton_ = button(
      "Rename", [this] { beginNameEntry(2); }, ui::ButtonStyle::Secondary);
  deleteButton_ = button(
      "Delete", [this] { deleteSelectedPreset(); }, ui::ButtonStyle::Secondary);
  auto field = std::make_unique<ui::SearchField>("Preset name", [](const std::string&) {});
  field->searchStyle = false;
  nameField_ = field.get();
  addChild(std::move(field));
  okButton_ = button(
      "OK", [this] { commitName(); }, ui::ButtonStyle::Primary);
  auto cancel = std::make_unique<ui::Button>(
      static_cast<ui::Icon>(25), "Cancel",
      [this] {
        // Layout hides the name row once the mode is 0; the typed text is simply left behind,
        // because beginNameEntry sets the field anew.
        nameMode_ = 0;
        layout();
      },
      ui::ButtonStyle::Ghost);
  cancelButton_ = cancel.get();
  addChild(std::move(cancel));
  // Comes last because a damaged file is logged through the context, and the list must be filled
  // before the first layout counts it.
  loadUserPresets();
}

CurveAnimatorPanel::~CurveAnimatorPanel() = default;

// Built once, on first use. Layout reserves room for exactly four of these, so adding or removing
// one means changing the count there too.
const std::vector<CurveAnimatorPanel::Preset>& CurveAnimatorPanel::builtinPresets() {
  static const std::vector<Preset> presets{{"Linear", 0.33, 0.33, 0.67, 0.67},
                                           {"Ease In", 0.63, 0, 0.89, 0.27},
                                           {"Easy Ease", 0.42, 0, 0.58, 1},
                                           {"Ease Out", 0.11, 0.73, 0.37, 1}};
  return presets;
}

const std::vector<CurveAnimatorPanel::Preset>& CurveAnimatorPanel::shownPresets() const {
  return tab_ != 0 ? userPresets_ : builtinPresets();
}

// ---- geometry ----

gfx::Rect CurveAnimatorPanel::editorSquare() const {
  const gfx::Rect inner{canvasRect_.left + 8, canvasRect_.top + 8, canvasRect_.right - 8,
                        canvasRect_.bottom - 8};
  // The canvas shows y from -0.15 to 1.15 with the unit square centred across.
  const float s = inner.height() / static_cast<float>(1 + 2 * 0.15);
  const float left = (inner.left + inner.right) / 2 - s / 2;
  // The square sits 0.15 of its side above the padded bottom edge, leaving the same room above it
  // for curves that overshoot. With an inner height of 130 the side is 100 and the margins are 15
  // each.
  const float bottom = inner.bottom - 0.15f * s;
  return {left, bottom - s, left + s, bottom};
}

// Screen y grows downwards while curve y grows upwards, hence the subtraction from the bottom. In
// a square with left 100, bottom 300 and side 200, the point (0.25, 0.75) lands on (150, 150).
gfx::Point CurveAnimatorPanel::curveToScreen(double x, double y) const {
  const gfx::Rect sq = editorSquare();
  return {static_cast<float>(sq.left + x * sq.width()),
          static_cast<float>(sq.bottom - y * sq.height())};
}

std::pair<double, double> CurveAnimatorPanel::screenToCurve(gfx::Point p) const {
  const gfx::Rect sq = editorSquare();
  // The inverse of curveToScreen. The tiny lower bound keeps a square without size, as before the
  // first layout, from dividing by zero.
  const double w = std::max(sq.width(), 1e-6f), h = std::max(sq.height(), 1e-6f);
  return {(p.x - sq.left) / w, (sq.bottom - p.y) / h};
}

int CurveAnimatorPanel::handleAt(gfx::Point p) const {
  const auto distance = [&](double x, double y) {
    const gfx::Point h = curveToScreen(x, y);
    return std::hypot(p.x - h.x, p.y - h.y);
  };
  const double d1 = distance(x1_, y1_), d2 = distance(x2_, y2_);
  // The nearer handle wins within 14 pixels, and handle 1 wins a tie, so two handles on one spot
  // stay grabbable. If handle 1 is nearer but out of reach, handle 2 is out of reach as well and
  // the result is 0.
  if (d1 <= d2 && d1 < 14) return 1;
  if (d2 < 14) return 2;
  return 0;
}

// The reach is 9 pixels whatever the size of the square: at a side of 200, 0.28 is 6 pixels from
// 0.25 and snaps, while 0.30 is 10 pixels away and stays. Targets are tried from low to high and
// the first within reach is taken.
double CurveAnimatorPanel::snapToQuarter(double value, float size) {
  for (double c : {0.0, 0.25, 0.5, 0.75, 1.0})
    if (std::abs(value - c) * size < 9) return c;
  return value;
}

// Runs from the box's bottom left to its top right, with the two handles as control points. The
// editor and the small pictures in the tiles share it, so both show a curve the same way.
gfx::Path CurveAnimatorPanel::curvePath(const gfx::Rect& box, double x1, double y1, double x2,
                                        double y2) {
  const auto map = [&](double x, double y) {
    return gfx::Point{static_cast<float>(box.left + x * box.width()),
                      static_cast<float>(box.bottom - y * box.height())};
  };
  gfx::Path path;
  path.moveTo(box.left, box.bottom);
  path.cubicTo(map(x1, y1), map(x2, y2), {box.right, box.top});
  return path;
}

int CurveAnimatorPanel::columns() const {
  const float w = bounds.width() - 24;
  // Each tile needs 76 pixels plus a gap of 4, and the added 4 makes up for the last tile having
  // no gap. A panel 300 wide leaves 276, and 280 / 80 gives 3 columns. A very narrow panel still
  // gets one.
  return std::max(1, static_cast<int>((w + 4) / 80));
}

float CurveAnimatorPanel::gridHeight(int count, int cols) const {
  // Rounds up to whole rows: 5 tiles in 3 columns make 2 rows, so 48 for the tiles, 4 for the gap
  // and 8 below, 60 in all. No tiles take no height, not even the space below.
  const int rows = (count + cols - 1) / std::max(cols, 1);
  if (rows <= 0) return 0;
  return static_cast<float>(rows) * 24 + static_cast<float>(rows - 1) * 4 + 8;
}

// ---- layout and paint ----

float CurveAnimatorPanel::minimumWidth() const {
  // Its two preset tabs side by side, with the margins around them.
  return tabs_->preferredWidth() + 24;
}

void CurveAnimatorPanel::layout() {
  const float L = bounds.left, T = bounds.top, R = bounds.right, B = bounds.bottom;
  const float W = R - L - 24;
  const int cols = columns();
  // The height of everything on the User tab: the note when there are no presets, the grid, the
  // name row while it is open, and the row of buttons.
  const float userTab = (userPresets_.empty() ? 40.0f : 0.0f) +
                        gridHeight(static_cast<int>(userPresets_.size()), cols) +
                        (nameMode_ != 0 ? 36.0f : 0.0f) + 28 + 8;
  const float standardTab = gridHeight(4, cols);
  // Both tabs' needs are kept, so switching tabs does not resize the canvas.
  const float side =
      std::min(W - 16, (B - T - 24 - (std::max(userTab, standardTab) + 60 + 4 + 30) - 16) / 1.3f);
  // The reverse of editorSquare's sums: a side of 100 gives a height of 146, and taking off 8
  // above and below leaves 130, which is 100 again after dividing by 1.3. The side stays at least
  // 40, so in a very short panel the rows below can run past the bottom edge.
  canvasRect_ = {L + 12, T + 12, R - 12, T + 12 + std::max(side, 40.0f) * 1.3f + 16};
  readoutRect_ = {L + 12, canvasRect_.bottom + 2, R - 12, canvasRect_.bottom + 20};
  tabs_->setBounds({L + 12, readoutRect_.bottom + 6, R - 12, readoutRect_.bottom + 34});
  // Keeps the tab control in step with the panel's own value, whichever of the two changed first.
  tabs_->selected = tab_;

  tiles_.clear();
  const float y0 = readoutRect_.bottom + 42;
  const float w = (W - static_cast<float>(cols - 1) * 4) / static_cast<float>(cols);
  const int shown = static_cast<int>(shownPresets().size());
  // The integer division gives the row and the remainder the column, with 28 being a tile's 24
  // plus the gap. Each tile keeps its index into the list shown now, so layout must run again when
  // the tab or the list changes.
  for (int i = 0; i < shown; ++i)
    tiles_.push_back({gfx::Rect::makeXYWH(L + 12 + static_cast<float>(i % cols) * (w + 4),
                                          y0 + static_cast<float>(i / cols) * 28, w, 24),
                      i});

  const bool user = tab_ == 1;
  createButton_->visible = renameButton_->visible = deleteButton_->visible = user;
  nameField_->visible = okButton_->visible = cancelButton_->visible = user && nameMode_ != 0;
  emptyNoteRect_ = {};
  // From here y is the top of the next row; each row that is present moves it down, and the Apply
  // button ends up below the last one.
  float y = y0 + gridHeight(shown, cols);
  if (user) {
    if (userPresets_.empty()) {
      emptyNoteRect_ = {L + 12, y - 4, R - 12, y + 32};
      y += 40;
    }
    if (nameMode_ != 0) {
      cancelButton_->setBounds({R - 40, y, R - 12, y + 28});
      const float cancelLeft = R - 40;
      okButton_->setBounds({cancelLeft - 54, y, cancelLeft - 6, y + 28});
      nameField_->setBounds({L + 12, y, cancelLeft - 54 - 6, y + 28});
      y += 36;
    }
    const float third = (W - 8) / 3;
    createButton_->setBounds({L + 12, y, L + 12 + third, y + 28});
    renameButton_->setBounds({L + 12 + third + 4, y, L + 12 + 2 * third + 4, y + 28});
    deleteButton_->setBounds({L + 12 + 2 * (third + 4), y, L + 12 + 3 * third + 8, y + 28});
    y += 36;
    // While a name is being typed the three buttons are off, so the selection cannot be deleted
    // and the mode cannot change under the open row.
    createButton_->enabled = nameMode_ == 0;
    renameButton_->enabled = deleteButton_->enabled = nameMode_ == 0 && userSelected_ >= 0;
  }
  applyButton_->setBounds({L + 12, y + 4, R - 12, y + 34});
}

void CurveAnimatorPanel::paint(ui::Painter& painter) {
  painter.fillRoundRect(canvasRect_, 12, theme(3));
  const gfx::Rect sq = editorSquare();
  for (int i = 0; i <= 4; ++i) {
    const float fx = sq.left + sq.width() * static_cast<float>(i) / 4;
    const float fy = sq.top + sq.height() * static_cast<float>(i) / 4;
    painter.fillRect({fx - 0.5f, sq.top, fx + 0.5f, sq.bottom}, theme(7));
    painter.fillRect({sq.left, fy - 0.5f, sq.right, fy + 0.5f}, theme(7));
  }
  painter.drawLine(sq.left, sq.bottom, sq.right, sq.top, withAlpha(theme(20), 0x60), 1);

  gfx::Canvas& canvas = painter.canvas();
  const int saved = canvas.save();
  // Handles may lie outside the unit square, so the drawing is held to the canvas rather than to
  // the grid. The saved count is restored before the readout, which lies below the canvas and
  // would otherwise be cut away.
  canvas.clipRect(canvasRect_, true);
  strokePath(painter, curvePath(sq, x1_, y1_, x2_, y2_), theme(18), 2);
  const gfx::Point h1 = curveToScreen(x1_, y1_), h2 = curveToScreen(x2_, y2_);
  painter.drawLine(sq.left, sq.bottom, h1.x, h1.y, theme(22), 1.5f);
  painter.drawLine(sq.right, sq.top, h2.x, h2.y, theme(22), 1.5f);
  // A dragged handle stays enlarged even when the pointer has left it, for instance past the range
  // it is clamped to.
  const int active = dragHandle_ != 0 ? dragHandle_ : handleAt(pointer_);
  painter.fillCircle(h1.x, h1.y, active == 1 ? 6.5f : 5, theme(22));
  painter.fillCircle(h2.x, h2.y, active == 2 ? 6.5f : 5, theme(22));
  painter.fillCircle(sq.left, sq.bottom, 3, theme(18));
  painter.fillCircle(sq.right, sq.top, 3, theme(18));
  canvas.restoreToCount(saved);

  // The readout in the first form that fits its width.
  struct Form {
    const char* format;
    int role;
  };
  const Form forms[] = {{"%.2f, %.2f, %.2f, %.2f", 5},
                        {"%.2f, %.2f, %.2f, %.2f", 6},
                        {"%.2f %.2f %.2f %.2f", 6},
                        {"%.1f %.1f %.1f %.1f", 6}};
  char text[64] = {};
  int role = 6;
  // When no form fits, the loop ends with the last and shortest one still in the buffer, and that
  // one is drawn.
  for (const Form& form : forms) {
    std::snprintf(text, sizeof text, form.format, x1_, y1_, x2_, y2_);
    role = form.role;
    if (ui::textWidth(text, role) <= readoutRect_.width() - 8) break;
  }
  painter.drawText(text, readoutRect_, role, theme(19), ui::Align::Center);

  const std::vector<Preset>& shown = shownPresets();
  const int highlighted = tab_ != 0 ? userSelected_ : builtinSelected_;
  for (const Tile& tile : tiles_) {
    // The tiles date from the last layout, so an index is checked against the current list before
    // it is used.
    if (tile.index < 0 || tile.index >= static_cast<int>(shown.size())) continue;
    const bool lit = tile.index == highlighted;
    if (lit) {
      painter.fillRoundRect(tile.rect, 8, theme(4));
      painter.strokeRoundRect(tile.rect, 8, withAlpha(theme(22), 0xA0), 1);
    } else {
      painter.fillRoundRect(tile.rect, 8, theme(tile.rect.contains(pointer_) ? 12 : 3));
    }
    const Preset& p = shown[static_cast<std::size_t>(tile.index)];
    float nameLeft = tile.rect.left + 8;
    // Below 92 pixels the small curve is left out and the name gets its room. In a panel 300 wide
    // the three tiles are about 89 wide and show names only.
    if (tile.rect.width() >= 92) {
      const float cy = (tile.rect.top + tile.rect.bottom) / 2;
      const gfx::Rect box = gfx::Rect::makeXYWH(tile.rect.left + 8, cy - 6, 12, 12);
      strokePath(painter, curvePath(box, p.x1, p.y1, p.x2, p.y2), theme(lit ? 22 : 20), 1.5f);
      nameLeft = box.right + 6;
    }
    const gfx::Rect nameBox{nameLeft, tile.rect.top, tile.rect.right - 6, tile.rect.bottom};
    painter.drawText(ui::elideText(p.name, 4, std::max(0.0f, nameBox.width())), nameBox, 4,
                     theme(lit ? 18 : 19));
  }
  if (emptyNoteRect_.width() > 0 && emptyNoteRect_.height() > 0) {
    const gfx::Rect& n = emptyNoteRect_;
    painter.drawText("No presets yet", {n.left, n.top, n.right, n.top + 18}, 4, theme(19),
                     ui::Align::Center);
    painter.drawText(ui::elideText("Shape a curve, then press Create", 4, n.width()),
                     {n.left, n.top + 17, n.right, n.top + 35}, 4, theme(20), ui::Align::Center);
  }
  ui::Widget::paint(painter);
}

// ---- input ----

int CurveAnimatorPanel::cursorAt(gfx::Point p) const {
  return dragHandle_ != 0 || handleAt(p) != 0 ? kCursorHand : ui::kCursorArrow;
}

bool CurveAnimatorPanel::onMouseDown(const ui::MouseEvent& e) {
  const gfx::Point p{e.x, e.y};
  if (canvasRect_.contains(p)) {
    dragHandle_ = handleAt(p);
    // A press on the canvas away from both handles starts no drag and is reported as not handled.
    return dragHandle_ != 0;
  }
  for (const Tile& tile : tiles_) {
    if (!tile.rect.contains(p)) continue;
    const std::vector<Preset>& shown = shownPresets();
    if (tile.index < 0 || tile.index >= static_cast<int>(shown.size())) return true;
    // Choosing comes before applying, so a double click applies the clicked preset and not the
    // curve from before. The layout afterwards switches Rename and Delete on or off for the new
    // selection.
    choosePreset(tile.index);
    if (e.clicks > 1) apply();
    layout();
    return true;
  }
  return false;
}

void CurveAnimatorPanel::onMouseMove(const ui::MouseEvent& e) {
  // Recorded without a drag too, because paint uses it to light up the handle or tile under the
  // pointer.
  pointer_ = {e.x, e.y};
  if (dragHandle_ == 0) return;
  auto [x, y] = screenToCurve(pointer_);
  // NaN is replaced first, since clamp would let it through. Holding x to 0..1 keeps the curve
  // from running backwards in time, and y stops just inside the visible -0.15..1.15 so the handle
  // can still be reached.
  x = std::clamp(std::isnan(x) ? 0.0 : x, 0.0, 1.0);
  y = std::clamp(std::isnan(y) ? 0.0 : y, -0.13, 1.13);
  if (e.mods & ui::kModShift) {
    const gfx::Rect sq = editorSquare();
    y = snapToQuarter(y, sq.height());
    x = snapToQuarter(x, sq.width());
  }
  if (dragHandle_ == 1)
    setCurve(x, y, x2_, y2_);
  else
    setCurve(x1_, y1_, x, y);
}

void CurveAnimatorPanel::showTab(int tab) {
  tab_ = tab;
  nameMode_ = 0;
  layout();
}

void CurveAnimatorPanel::setCurve(double x1, double y1, double x2, double y2) {
  x1_ = x1;
  y1_ = y1;
  x2_ = x2;
  y2_ = y2;
  // The curve no longer is any preset.
  builtinSelected_ = -1;
  userSelected_ = -1;
  // Set here directly so that a drag need not run layout on every mouse move.
  renameButton_->enabled = deleteButton_->enabled = false;
}

// Loads the curve from the list of the current tab and marks it there, clearing the other tab's
// mark so that at most one preset is selected. The buttons are left to the caller's layout.
void CurveAnimatorPanel::choosePreset(int index) {
  const std::vector<Preset>& shown = shownPresets();
  if (index < 0 || index >= static_cast<int>(shown.size())) return;
  const Preset& preset = shown[static_cast<std::size_t>(index)];
  x1_ = preset.x1;
  y1_ = preset.y1;
  x2_ = preset.x2;
  y2_ = preset.y2;
  builtinSelected_ = tab_ != 0 ? -1 : index;
  userSelected_ = tab_ != 0 ? index : -1;
}

void CurveAnimatorPanel::onMouseUp(const ui::MouseEvent&) {
  dragHandle_ = 0;
}

void CurveAnimatorPanel::onHover(bool entered) {
  // Moves the remembered pointer far away, so no tile or handle stays lit after the pointer has
  // left.
  if (!entered) pointer_ = {-1e9f, -1e9f};
}

bool CurveAnimatorPanel::onKeyDown(const ui::KeyEvent& k) {
  if (k.key != ui::kKeyEnter || nameMode_ == 0) return false;
  commitName();
  return true;
}

// ---- commands ----

void CurveAnimatorPanel::apply() {
  // The first handle goes to the outgoing side of a segment and the second to its incoming side.
  // The count returned picks the message below.
  const int n =
      context_.services().easeSelectedKeys(core::EaseHandle{x1_, y1_}, core::EaseHandle{x2_, y2_});
  if (n < 0) return; // no timeline to ease in
  if (n == 0)
    context_.status().setStatus("Select at least 2 neighboring keyframes in the Timeline");
  else if (n == 1)
    context_.status().setStatus("Curve applied");
  else
    context_.status().setStatus("Curve applied to " + std::to_string(n) + " segments");
}

// Mode 1 names a new preset and starts with an empty field; mode 2 renames the selected one and
// starts with its name. Without a valid selection a rename does not begin.
void CurveAnimatorPanel::beginNameEntry(int mode) {
  const bool selected = userSelected_ >= 0 && userSelected_ < static_cast<int>(userPresets_.size());
  if (mode == 2 && !selected) return;
  nameMode_ = mode;
  nameField_->setText(mode == 2 ? userPresets_[static_cast<std::size_t>(userSelected_)].name
                                : std::string());
  // Layout makes the field visible, so it runs before the focus moves there.
  layout();
  if (ui::Host* h = host()) h->setFocus(nameField_);
}

void CurveAnimatorPanel::commitName() {
  const std::string name = trimmed(nameField_->text());
  if (name.empty()) {
    nameMode_ = 0;
    layout();
    return;
  }
  // Names are compared exactly, so "Bounce" and "bounce" are two presets.
  const auto found = std::find_if(userPresets_.begin(), userPresets_.end(),
                                  [&](const Preset& p) { return p.name == name; });
  if (nameMode_ == 1) {
    const Preset values{name, rounded(x1_), rounded(y1_), rounded(x2_), rounded(y2_)};
    // Creating under a name already in the list replaces that preset's values in place, so its
    // position and the number of presets stay the same.
    if (found != userPresets_.end()) {
      *found = values;
      context_.status().setStatus("Preset updated");
      userSelected_ = static_cast<int>(found - userPresets_.begin());
    } else {
      userPresets_.push_back(values);
      context_.status().setStatus("Preset saved");
      userSelected_ = static_cast<int>(userPresets_.size()) - 1;
    }
  } else if (nameMode_ == 2 && userSelected_ >= 0 &&
             userSelected_ < static_cast<int>(userPresets_.size())) {
    // A match with the selected preset itself is let through, so confirming an unchanged name is
    // no conflict.
    if (found != userPresets_.end() && found - userPresets_.begin() != userSelected_) {
      // The row stays open for another name; nothing is saved.
      context_.status().setStatus("A preset with that name already exists");
      return;
    }
    userPresets_[static_cast<std::size_t>(userSelected_)].name = name;
  }
  // A failed write sets its own status after the message above and so replaces it. The change
  // stays in memory and goes out with the next save that succeeds.
  saveUserPresets();
  nameMode_ = 0;
  layout();
}

void CurveAnimatorPanel::deleteSelectedPreset() {
  if (userSelected_ < 0 || userSelected_ >= static_cast<int>(userPresets_.size())) return;
  userPresets_.erase(userPresets_.begin() + userSelected_);
  // Later presets have moved down by one, so the old index would now mark a different preset. The
  // curve in the editor keeps its shape.
  userSelected_ = -1;
  // A failed save keeps its own message rather than claiming success.
  if (saveUserPresets()) context_.status().setStatus("Preset deleted");
  layout();
}

void CurveAnimatorPanel::loadUserPresets() {
  userPresets_ = readCurvePresets(presetsFile_, presetsDamaged_);
  if (presetsDamaged_)
    context_.status().log("curve presets: " + presetsFile_.string() +
                          " could not be read; it is kept as .bak at the next save");
}

bool CurveAnimatorPanel::saveUserPresets() {
  std::string error;
  // The damaged flag from loading goes along with the list, so the writer knows that the file on
  // disk could not be read.
  if (writeCurvePresets(presetsFile_, userPresets_, presetsDamaged_, &error)) return true;
  context_.status().setStatus("Couldn't save the user presets");
  context_.status().log("curve presets: " + error);
  return false;
}

} // namespace tarn::app
