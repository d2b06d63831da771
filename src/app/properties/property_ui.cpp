/*
 * Paints the rows of a properties panel and runs the text editors that sit on top of them. A frame
 * runs beginFrame, then the row painters, then endFrame: the first hides the editors and empties
 * the hit lists, the painters fill them again and mark the editors they use, and the last removes
 * editors whose row was not painted. Each row painter returns a Row with the rectangles of the
 * controls it drew, so layout and hit areas come from the same numbers. Cells show the result of
 * an active expression or modifier, while editors read and write the keyed value underneath. The
 * owner widget holds the editors as children; this object keeps raw pointers to them and must let
 * go of each pointer when the child is removed.
 */
#include "app/properties/property_ui.h"

#include "app/properties/row_style.h"
#include "app/properties/typed_entry.h"
#include "app/properties/value_text.h"
#include "app/state/panel_context.h"
#include "core/model/effect_def.h"
#include "core/model/effect_queries.h"
#include "core/model/evaluate.h"
#include "core/model/gradient.h"
#include "core/model/layer_rules.h"
#include "gfx/canvas.h"
#include "ui/icons.h"
#include "ui/painter.h"
#include "ui/text_area.h"
#include "ui/text_field.h"
#include "ui/text_paint.h"
#include "ui/theme.h"
#include "ui/widget.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace tarn::app {
namespace {

using namespace row_style;

// Strict comparison, so a rect of zero width or height counts as empty. Row controls that were not
// laid out drop out of measurements this way.
bool nonEmpty(const gfx::Rect& r) {
  return r.right > r.left && r.bottom > r.top;
}

// Both parts are needed: an expression that is switched off keeps its text, and the cell then
// shows the keyed value in its normal colour.
bool expressionActive(const core::Property& p) {
  return p.expressionEnabled && !p.expression.empty();
}

// What a value cell shows: through an active expression or modifier, else the
// keyed value.
core::Value shownValue(const PanelContext& ctx, const core::PropertyRef& ref,
                       const core::Property& p, core::Time t) {
  // A modifier is enough to take this path, even with no expression text. Editors call
  // keyframeValueAt directly instead, so that typing changes the keyed value and not a computed
  // result.
  if (expressionActive(p) || p.hasActiveModifier())
    return core::evaluateExpression(ctx.doc().project, ref, p, t);
  return p.keyframeValueAt(t);
}

// Any other alternative of the value, an integer included, gives 0.
double numberOr0(const core::Value& v) {
  const auto* d = std::get_if<double>(&v);
  return d ? *d : 0;
}

// String properties that get a chevron even when their parameter definition lists no menu.
bool isMenuTextKey(std::string_view key) {
  return key == "text.font" || key == "text.style" || key == "light.hdri" || key == "model.file";
}

} // namespace

// Draws a checkerboard and then the gradient over it, so stops with alpha stay recognisable.
// Everything is clipped to the rounded bar, which lets both loops overshoot the right and bottom
// edges without trimming their last cells.
void paintGradientStrip(ui::Painter& painter, const gfx::Rect& bar,
                        const std::vector<core::GradientStop>& stops, core::GradientSpace space,
                        float radius) {
  gfx::Canvas& canvas = painter.canvas();
  canvas.save();
  painter.clipRoundRect(bar, radius);
  for (float y = bar.top, row = 0; y < bar.bottom; y += 6, ++row)
    for (float x = bar.left, col = 0; x < bar.right; x += 6, ++col)
      painter.fillRect({x, y, x + 6, y + 6}, (int(row + col) % 2) == 0 ? 0xFF8C8C8Cu : 0xFF5E5E5Eu);
  // At least 1, so the division below stays defined for a bar with no width.
  const float width = std::max(1.0f, bar.width());
  // Each 2 px column is sampled at its centre: on a 100 px bar the first column reads position
  // 0.01 and the last 0.99.
  for (float x = bar.left; x < bar.right; x += 2) {
    const core::Color c = core::sampleGradient(stops, (x + 1 - bar.left) / width, space);
    // Columns are 2.5 px wide on a 2 px step. The overlap keeps the checkerboard from shining
    // through at the seams when the bar starts at a fractional coordinate.
    painter.fillRect({x, bar.top, x + 2.5f, bar.bottom}, colourWord(c));
  }
  // Ends the rounded clip; without it, whatever is painted next would be cut to this bar.
  canvas.restore();
}

// Looks up the colour space stored beside a gradient by swapping the last part of its key:
// "a.b.stops" leads to "a.b.space". A key without a dot, a missing sibling, a value that is not an
// integer or one outside 0 to 3 gives 0, so callers can cast the result to the enum directly.
int gradientSpace(const PanelContext& ctx, const core::PropertyRef& ref) {
  const auto dot = ref.match.rfind('.');
  if (dot == std::string::npos) return 0;
  core::PropertyRef sibling = ref;
  sibling.match = ref.match.substr(0, dot) + ".space";
  const core::Property* p = ctx.doc().project.findProperty(sibling);
  if (!p) return 0;
  const core::Value v = p->keyframeValueAt(ctx.time().currentTime());
  const auto* i = std::get_if<std::int64_t>(&v);
  return i && *i >= 0 && *i <= 3 ? static_cast<int>(*i) : 0;
}

// Treats the theme as a flat array of 32-bit words and returns word n, so the colour indices must
// match the order of the fields in ui::Theme. An index outside the array gives 0, which has no
// alpha. The theme is read on each call, so a switch of theme shows at the next paint.
std::uint32_t themeColour(int n) {
  std::array<std::uint32_t, sizeof(ui::Theme) / 4> words{};
  std::memcpy(words.data(), &ui::theme(), sizeof(ui::Theme));
  return n >= 0 && static_cast<std::size_t>(n) < words.size() ? words[n] : 0;
}

// Centres the box on the pointer, then keeps it 8 px inside the panel. With text 100 wide the box
// is 120; for a pointer at 290 in a panel from 0 to 300, the left edge moves from 230 to 172. The
// left limit is applied last, so a box too wide for the panel starts at the left margin and runs
// over on the right.
gfx::Rect tooltipBox(const gfx::Rect& zone, float pointerX, float textWidth,
                     const gfx::Rect& panel) {
  const float w = textWidth + 20;
  float x = std::min(pointerX - w / 2, panel.right - 8 - w);
  x = std::max(x, panel.left + 8);
  const float y = zone.bottom + 8;
  return {x, y, x + w, y + 26};
}

// Wraps greedily at spaces and returns the height used, 15 per line plus 8: two lines give 38 and
// empty text gives 8. The box sets position and width; its bottom is not consulted, so the caller
// has to make room from the returned height.
float paintWrappedText(ui::Painter& painter, const std::string& text, const gfx::Rect& box) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t space = text.find(' ', start);
    const std::string word =
        text.substr(start, space == std::string::npos ? std::string::npos : space - start);
    const std::string candidate = line.empty() ? word : line + " " + word;
    // The check for an empty line lets a word wider than the box stand on a line of its own
    // instead of pushing a blank line before it.
    if (!line.empty() && ui::textWidth(candidate, kFontSmall) > box.width()) {
      lines.push_back(line);
      line = word;
    } else {
      line = candidate;
    }
    // Must come before start is advanced: npos + 1 wraps to 0 and would begin the text again
    // without end.
    if (space == std::string::npos) break;
    start = space + 1;
  }
  if (!line.empty()) lines.push_back(line);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const float top = box.top + 3 + 15.0f * static_cast<float>(i);
    painter.drawText(lines[i], {box.left, top, box.right, top + 15}, kFontSmall, themeColour(cDim));
  }
  return 15.0f * static_cast<float>(lines.size()) + 8;
}

// A square of at most 20 px, centred in the row. A height of 28 gives a 20 px button 4 px down; a
// height of 16 gives a 16 px button at the top.
gfx::Rect resetButtonRect(float x, float y, float height) {
  const float s = std::min(20.0f, height);
  const float top = y + (height - s) / 2;
  return {x, top, x + s, top + s};
}

void paintResetButton(ui::Painter& painter, const gfx::Rect& box, gfx::Point mouse) {
  const bool hover = box.contains(mouse);
  if (hover) painter.fillRoundRect(box, 4, themeColour(cButtonHover));
  ui::drawIcon(painter, ui::Icon::Undo, box, themeColour(hover ? cText : cDim), 11);
}

// Lays out and paints in one step, and hands back the box so the caller can test clicks against
// what was drawn.
gfx::Rect paintResetButton(ui::Painter& painter, float x, float y, float height, gfx::Point mouse) {
  const gfx::Rect box = resetButtonRect(x, y, height);
  paintResetButton(painter, box, mouse);
  return box;
}

// Both pointers are borrowed. The owner may be null: the row painters still work then, but no
// editor is created.
PropertyUi::PropertyUi(ui::Widget* ownerWidget, RowMenuSource* menuSource)
    : owner_(ownerWidget), menuSource_(menuSource) {}

PropertyUi::~PropertyUi() {
  // The editors stay the owner's children, but their callbacks point here:
  // a focus change while the owner tears down must not reach this object.
  if (inlineEditor_) {
    inlineEditor_->onCommit = nullptr;
    inlineEditor_->onCancel = nullptr;
  }
  for (auto& [key, box] : textBoxes_) {
    if (!box.area) continue;
    box.area->onChange = nullptr;
    box.area->onCommit = nullptr;
  }
  for (auto& [key, editor] : expressionEditors_) {
    if (!editor.area) continue;
    editor.area->onChange = nullptr;
    editor.area->onCommit = nullptr;
  }
}

namespace {

// Identifies a property across frames, for example "3:12:text.source". Callbacks hold this string
// rather than a pointer to the map entry, so one that arrives after the entry was erased finds
// nothing and returns.
std::string textBoxKey(const core::PropertyRef& ref) {
  return std::to_string(ref.comp) + ":" + std::to_string(ref.layer) + ":" + ref.match;
}

} // namespace

void PropertyUi::beginFrame() {
  // The field's callbacks just set inlineDone_, and the removal waits until here. Removing the
  // widget inside its own callback would take it away while its code is still running.
  if (inlineDone_ && inlineEditor_) dropInline();
  // Editors start each frame hidden and unused; painting their row reverses both. A row that is
  // scrolled away or collapsed therefore leaves no editor floating in the panel.
  for (auto& [key, box] : textBoxes_) {
    box.used = false;
    if (box.area) box.area->visible = false;
  }
  for (auto& [key, editor] : expressionEditors_) {
    editor.used = false;
    if (editor.area) editor.area->visible = false;
  }
  // These rectangles belong to the previous layout. Keeping them would let clicks land on controls
  // that have since moved.
  expressionHits_.clear();
  modifierHeaders_.clear();
  oneFrameButtons_.clear();
  curveBoxes_.clear();
  actionButtons_.clear();
  retimeHits_.clear();
  gradientHits_.clear();
  tooltips_.clear();
  rangeHits_.clear();
}

// Drops text and expression editors whose row was not painted this frame. One that has focus is
// kept, so typing is not cut off when its row scrolls out of view; it goes in a later frame, once
// it has lost focus.
void PropertyUi::endFrame(const PanelContext& ctx) {
  for (auto it = textBoxes_.begin(); it != textBoxes_.end();) {
    TextBoxEditor& box = it->second;
    if (box.used || (box.area && box.area->isFocused())) {
      ++it;
      continue;
    }
    // Dropped while its stretch of editing is open: that step ends here.
    if (box.editing) ctx.doc().endUndoGroup();
    // The child is removed before the entry is erased, because the entry holds the pointer needed
    // to find it.
    if (box.area && owner_) owner_->removeChild(box.area);
    it = textBoxes_.erase(it);
  }
  for (auto it = expressionEditors_.begin(); it != expressionEditors_.end();) {
    ExpressionEditor& editor = it->second;
    if (editor.used || (editor.area && editor.area->isFocused())) {
      ++it;
      continue;
    }
    if (editor.area && owner_) owner_->removeChild(editor.area);
    it = expressionEditors_.erase(it);
  }
}

// Just records the wish, because the text area may not exist until its row is painted.
// paintTextBox acts on it, and a second request before then replaces the first.
void PropertyUi::focusTextBox(const core::PropertyRef& ref) {
  pendingTextFocus_ = textBoxKey(ref);
}

// Paints the normal row, then lays a lasting multi-line editor over its value column. The editor
// is created the first time the row appears and reused after that, so caret and focus survive
// repaints. The returned row can be taller than the rect passed in.
PropertyUi::Row PropertyUi::paintTextBox(ui::Painter& painter, const PanelContext& ctx,
                                         const core::PropertyRef& ref, const gfx::Rect& rect,
                                         float indent, float valueX, bool navigator) {
  Row row = paintValue(painter, ctx, ref, rect, indent, valueX, navigator);
  const core::Property* p = ctx.doc().project.findProperty(ref);
  if (!p || !owner_) return row;
  const std::string key = textBoxKey(ref);
  TextBoxEditor& box = textBoxes_[key];
  if (!box.area) {
    box.ref = ref;
    // The context is captured by copy because these callbacks run outside the paint call that
    // created them.
    auto area = std::make_unique<ui::TextArea>(
        [this, ctx, key](const std::string& text) { textChanged(ctx, key, text); },
        [this, ctx, key] { textEditingEnded(ctx, key); });
    area->padX = 7;
    area->padY = 2;
    area->minLines = 1;
    box.area = area.get();
    owner_->addChild(std::move(area));
  }
  box.used = true;
  const core::Value own = p->keyframeValueAt(ctx.time().currentTime());
  // Brings the box up to date after an undo or a move in time. It is skipped while the box has
  // focus, since setting the text then would interfere with the typing in progress.
  if (const auto* text = std::get_if<std::string>(&own);
      text && !box.area->isFocused() && box.area->text != *text)
    box.area->setText(*text);
  // Runs after the area has been added to the owner, and clears the request first so later frames
  // do not pull focus back here.
  if (pendingTextFocus_ == key) {
    pendingTextFocus_.clear();
    box.area->focus();
    box.area->clampCaret(0, box.area->text.size());
  }
  const float height = box.area->preferredHeight();
  // The box is between 60 and 280 px wide and stops short of the navigator when there is one. With
  // valueX 200 and a right edge of 400 it ends at 336 with a navigator and at 392 without. The 60
  // px minimum wins in a narrow panel.
  const float right =
      std::max(std::min(rect.right - (navigator ? 64.0f : 8.0f), valueX + 280), valueX + 60);
  box.area->setBounds({valueX, rect.top + 2, right, rect.top + 2 + height});
  box.area->visible = true;
  // Grows the row with the text: a 50 px editor in a 24 px row gives a height of 56. The caller
  // needs this rect to place the next row.
  row.rect = {rect.left, rect.top, rect.right, std::max(rect.top + height + 6, rect.bottom)};
  return row;
}

// Writes each change straight to the document, so the result is visible while typing. The first
// change of a stretch opens one undo group, and later ones fall into it. The editing flag pairs
// that begin with a single end, in textEditingEnded or in endFrame.
void PropertyUi::textChanged(const PanelContext& ctx, const std::string& key,
                             const std::string& text) {
  const auto it = textBoxes_.find(key);
  if (it == textBoxes_.end()) return;
  TextBoxEditor& box = it->second;
  const core::Time t = ctx.time().currentTime();
  if (!box.editing) {
    const core::Property* p = ctx.doc().project.findProperty(box.ref);
    const core::Value own = p ? p->keyframeValueAt(t) : core::Value(std::string());
    const auto* old = std::get_if<std::string>(&own);
    // Must be taken before setValue below overwrites it; textEditingEnded compares it with the
    // layer name.
    box.originalText = old ? *old : std::string();
    ctx.doc().beginUndoGroup("Edit Text");
    box.editing = true;
  }
  ctx.doc().setValue(box.ref, text, t);
}

// Closes the stretch of typing. If nothing was typed, editing is false and no undo group is open,
// so ending one here would unbalance the groups.
void PropertyUi::textEditingEnded(const PanelContext& ctx, const std::string& key) {
  const auto it = textBoxes_.find(key);
  if (it == textBoxes_.end() || !it->second.editing) return;
  TextBoxEditor& box = it->second;
  box.editing = false;
  const core::Layer* layer = ctx.doc().project.findLayer(box.ref.comp, box.ref.layer);
  const std::string& text = box.area->text;
  // A layer still named after its old text follows the new text, using its first line: "Hello"
  // over "World" becomes "Hello". A layer with a different name keeps it, and so does one whose
  // text is now empty. The rename happens before the group ends, so one undo reverts both.
  if (layer && layer->name == box.originalText && !text.empty())
    ctx.doc().renameLayer(box.ref.comp, box.ref.layer, text.substr(0, text.find('\n')));
  ctx.doc().endUndoGroup();
}

// Clears the pointer together with the state that describes it, so editsInline answers false for
// every cell until startEdit runs again.
void PropertyUi::dropInline() {
  if (inlineEditor_ && owner_) owner_->removeChild(static_cast<ui::Widget*>(inlineEditor_));
  inlineEditor_ = nullptr;
  inlineRef_ = {};
  inlineComponent_ = 0;
  inlineDone_ = false;
  inlineTime_ = 0;
}

// The component is compared too, so editing one number of a property leaves its neighbours painted
// as usual. After a commit or cancel this is false at once, although the field itself stays until
// the next beginFrame.
bool PropertyUi::editsInline(const core::PropertyRef& ref, int component) const {
  return inlineEditor_ && !inlineDone_ && inlineRef_ == ref && inlineComponent_ == component;
}

// Needs a live editor; callers check editsInline first or have just created the field. Repeating
// it on each paint keeps the field attached to its cell while the panel scrolls or resizes.
void PropertyUi::placeInline(const gfx::Rect& box) {
  static_cast<ui::Widget*>(inlineEditor_)->setBounds(box);
}

// Has to run after the rows, which supply the tooltip zones for this frame and would otherwise
// paint over the popup. Nothing is shown during a drag, and where zones overlap the first one
// added wins.
void PropertyUi::paintTooltips(ui::Painter& painter, const gfx::Rect& panel) {
  if (scrub_.active || rangeDrag_.active || curveDrag_.active || stopDrag_.active ||
      retimeDrag_.active || pickWhipDragging_)
    return;
  const auto it = std::find_if(tooltips_.begin(), tooltips_.end(),
                               [&](const Tooltip& t) { return t.zone.contains(mouse_); });
  if (it == tooltips_.end()) return;
  gfx::Rect box = tooltipBox(it->zone, mouse_.x, ui::textWidth(it->text, kFontRegular), panel);
  // Moves the box above the zone when it would come within 4 px of the panel's bottom. For a zone
  // from 570 to 590 in a panel ending at 600, the box at 598 to 624 moves to 536 to 562.
  if (box.bottom > panel.bottom - 4)
    box = {box.left, it->zone.top - 34, box.right, it->zone.top - 8};
  painter.fillPopup(box, 8);
  painter.drawText(it->text, box, kFontRegular, themeColour(cText), ui::Align::Center);
}

// Adds pick whip aiming to the plain cell. paintChrome has by then aimed the drag at the whole
// row; once the cell is painted and its boxes are known, the aim is narrowed to one component or
// to the partner property.
PropertyUi::Row PropertyUi::paintValue(ui::Painter& painter, const PanelContext& ctx,
                                       const core::PropertyRef& ref, const gfx::Rect& rect,
                                       float indent, float valueX, bool navigator,
                                       const core::PropertyRef* partner) {
  Row row = paintValueCell(painter, ctx, ref, rect, indent, valueX, navigator, partner);
  const PickWhip& drag = ctx.propertyRows().pickWhipDrag();
  // The stamp rejects a target left over from an earlier frame. Rows with fewer than two boxes
  // have nothing to choose between and keep the whole-property aim.
  if (!drag.active || drag.targetStamp != ctx.paintCounters().frameStamp() ||
      !(drag.target == ref) || row.boxes.size() < 2)
    return row;
  // The box under the pointer names the component the expression reads.
  int component = 0;
  // Picks the last box that starts at or before the pointer, with 3 px of tolerance. With boxes at
  // 100, 150 and 200, a pointer at 160 gives 1, one at 148 also gives 1, and one left of them all
  // gives 0.
  for (std::size_t i = 0; i < row.boxes.size(); ++i)
    if (row.boxes[i].left - 3 <= drag.current.x) component = static_cast<int>(i);
  core::PropertyRef target = ref;
  // The partner is a property of its own, so it is read whole, marked by component -1.
  if (partner && nonEmpty(row.partnerBox) && drag.current.x >= row.partnerBox.left - 3) {
    target = *partner;
    component = -1;
  }
  if (component != drag.index || !(target == drag.target)) {
    std::string detail;
    std::string label =
        core::pickWhipExpression(ctx.doc().project, drag.source, target, component, &detail);
    ctx.propertyRows().aimPickWhip(target, component, std::move(label), std::move(detail),
                                   drag.targetStamp);
  }
  return row;
}

// Paints one row in a fixed order: label and stopwatch, value, partner value, reset button,
// navigator. The reset button comes after the values because it measures the space they left. For
// a missing property the row carries just its ref and rect, with no boxes to hit.
PropertyUi::Row PropertyUi::paintValueCell(ui::Painter& painter, const PanelContext& ctx,
                                           const core::PropertyRef& ref, const gfx::Rect& rect,
                                           float indent, float valueX, bool navigator,
                                           const core::PropertyRef* partner) {
  Row row;
  row.ref = ref;
  row.rect = rect;
  const core::Property* p = ctx.doc().project.findProperty(ref);
  if (!p) return row;
  const float x0 = rect.left + indent;
  const core::ParamDef* def = core::findParamDef(ref.match);
  // A button parameter has no value to show, so it gets one wide box with its name and neither
  // stopwatch nor pick whip.
  if (def && def->button) {
    const std::string& name = p->name.str();
    const float w = std::min(ui::textWidth(name, kFontRegular) + 28, rect.width() - indent - 32);
    const gfx::Rect box{x0 + 24, rect.top + 2, x0 + 24 + std::max(0.0f, w), rect.bottom - 2};
    painter.fillRoundRect(box, 6, themeColour(box.contains(mouse_) ? cBoxHover : cBox));
    painter.drawText(ui::elideText(name, kFontRegular, box.width()), box, kFontRegular,
                     themeColour(cText), ui::Align::Center);
    row.boxes.push_back(box);
  } else {
    paintChrome(painter, ctx, row, *p, rect, x0, valueX);
    paintCell(painter, ctx, row, *p, rect, valueX, navigator);
    if (partner) {
      if (const core::Property* pp = ctx.doc().project.findProperty(*partner)) {
        row.partner = *partner;
        const std::string text = valueText(*pp, pp->keyframeValueAt(ctx.time().currentTime()), 0);
        const float w = std::max(44.0f, ui::textWidth(text, kFontMono) + 14);
        // The partner box starts 5 px after the rightmost value box: a single box ending at 244
        // puts it at 249.
        float x = valueX;
        for (const gfx::Rect& b : row.boxes)
          x = std::max(x, b.right + 5);
        row.partnerBox = {x, rect.top + 3, x + w, rect.bottom - 3};
        if (editsInline(*partner, 0)) {
          placeInline({x, rect.top + 3, x + std::max(64.0f, w + 16), rect.bottom - 3});
        } else {
          painter.fillRoundRect(row.partnerBox, 6,
                                themeColour(row.partnerBox.contains(mouse_) ? cBoxHover : cBox));
          painter.drawText(text, {x + 7, rect.top, x + w - 7, rect.bottom}, kFontMono,
                           themeColour(cValue), ui::Align::Right);
        }
      }
    }
  }
  row.reset = paintRowReset(painter, ctx, row, rect, navigator);
  // The veil is drawn last so it dims everything from the indent rightwards, and the early return
  // leaves out the navigator. The row still carries its boxes, so a caller that handles clicks has
  // to consider the disabled state itself.
  if (disabled_) {
    painter.fillRect({x0, rect.top, rect.right, rect.bottom}, withAlpha(themeColour(cPanel), 0xB0));
    return row;
  }
  if (navigator && !p->keys.empty())
    paintNavigator(painter, ctx, row, rect, p->findKey(ctx.time().currentTime()) != nullptr);
  return row;
}

void PropertyUi::paintChrome(ui::Painter& painter, const PanelContext& ctx, Row& row,
                             const core::Property& p, const gfx::Rect& rect, float x0,
                             float valueX) {
  const float cy = (rect.top + rect.bottom) / 2;
  // Recorded even when no icon is drawn below, because paintRowReset starts its measurement at
  // this right edge.
  row.stopwatch = {x0, rect.top, x0 + 18, rect.bottom};
  if (!std::holds_alternative<bool>(p.value) && !core::isUnanimatable(row.ref.match)) {
    const std::uint32_t c = !p.keys.empty()                  ? themeColour(cAccent)
                            : row.stopwatch.contains(mouse_) ? themeColour(cText)
                                                             : themeColour(cDim);
    ui::drawIcon(painter, ui::Icon::Stopwatch, row.stopwatch, c, 13);
  }
  std::string label = p.name.str();
  if (row.ref.match == "transform.rotation") {
    const core::Layer* layer = ctx.doc().project.findLayer(row.ref.comp, row.ref.layer);
    if (layer && layer->threeD) label = "Z Rotation";
  }
  // Tests for expression text rather than an active expression, so the knob stays available while
  // the expression is switched off. The label gives up 26 px instead of 6 to make room for it.
  const bool knob = !disabled_ && !p.expression.empty() &&
                    !std::holds_alternative<core::Path>(p.value) &&
                    !core::isGradientProperty(row.ref.match);
  const gfx::Rect labelBox{x0 + 24, rect.top, valueX - (knob ? 26.0f : 6.0f), rect.bottom};
  painter.drawText(ui::elideText(label, kFontRegular, std::max(0.0f, labelBox.width())), labelBox,
                   kFontRegular, themeColour(cText2));
  // While a pick whip is dragged over this row, aims it at the whole property (-1) and stamps the
  // target with this frame. An empty label tints the row red. The tint has to be chosen before the
  // label is moved into aimPickWhip.
  if (ctx.propertyRows().pickWhipDrag().active &&
      rect.contains(ctx.propertyRows().pickWhipDrag().current)) {
    std::string detail;
    std::string label = core::pickWhipExpression(
        ctx.doc().project, ctx.propertyRows().pickWhipDrag().source, row.ref, -1, &detail);
    painter.fillRoundRect({rect.left + 2, rect.top + 1, rect.right - 2, rect.bottom - 1}, 6,
                          withAlpha(themeColour(label.empty() ? cRed : cAccent), 0x38));
    ctx.propertyRows().aimPickWhip(row.ref, -1, std::move(label), std::move(detail),
                                   ctx.paintCounters().frameStamp());
  }
  if (knob) {
    row.pickWhip = {valueX - 22, cy - 7, valueX - 8, cy + 7};
    // The knob a drag started from stays lit wherever the pointer goes; others light up within 3
    // px.
    const bool lit = (ctx.propertyRows().pickWhipDrag().active &&
                      ctx.propertyRows().pickWhipDrag().source == row.ref) ||
                     row.pickWhip.outset(3).contains(mouse_);
    painter.drawSpiral(row.pickWhip, themeColour(lit ? cAccent : cExpression));
  }
}

// Chooses the control from the type of the shown value, not the stored one, and adds its hit boxes
// to the row. The order of the tests matters where a special key shares its type with an ordinary
// one.
void PropertyUi::paintCell(ui::Painter& painter, const PanelContext& ctx, Row& row,
                           const core::Property& p, const gfx::Rect& rect, float valueX,
                           bool navigator) {
  const core::PropertyRef& ref = row.ref;
  const core::Time t = ctx.time().currentTime();
  const float cy = (rect.top + rect.bottom) / 2;
  // Space kept free at the right for the controls placed there. The reset button starts 80 px from
  // the edge with a navigator and 24 px without, so 86 and 30 both leave a 6 px gap.
  const float reserve = navigator ? 86.0f : 30.0f;
  const core::Value v = shownValue(ctx, ref, p, t);
  const bool driven = expressionActive(p) || p.hasActiveModifier();

  if (const auto* on = std::get_if<bool>(&v)) {
    const gfx::Rect box{valueX, cy - 7, valueX + 14, cy + 7};
    painter.drawCheckbox(box, *on, box.outset(4).contains(mouse_));
    row.boxes.push_back(box);
    return;
  }
  if (const auto* colour = std::get_if<core::Color>(&v)) {
    const gfx::Rect swatch{valueX, rect.top + 4, valueX + 30, rect.bottom - 4};
    painter.fillRoundRect(swatch, 6, colourWord(*colour));
    painter.strokeRoundRect(swatch, 6, themeColour(swatch.contains(mouse_) ? cDim : cOutline), 1);
    row.boxes.push_back(swatch);
    row.eyedropper = {swatch.right + 4, cy - 10, swatch.right + 24, cy + 10};
    ui::drawIcon(painter, ui::Icon::Brush, row.eyedropper,
                 themeColour(row.eyedropper.contains(mouse_) ? cText : cDim), 14);
    const std::string hex = hexText(*colour);
    const float x = row.eyedropper.right + 6;
    // The hex text is left out when it does not fit, since a shortened code would read as a
    // different colour.
    if (x + ui::textWidth(hex, kFontMono) <= rect.right - reserve)
      painter.drawText(hex, {x, rect.top, rect.right - reserve, rect.bottom}, kFontMono,
                       themeColour(cDim));
    return;
  }
  if (std::holds_alternative<core::Path>(v)) {
    const std::string text = valueText(p, v, 0);
    const gfx::Rect box{valueX, rect.top + 2, valueX + ui::textWidth(text, kFontRegular) + 30,
                        rect.bottom - 2};
    painter.fillRoundRect(box, 6, themeColour(box.contains(mouse_) ? cBoxHover : cBox));
    painter.drawText(text, {box.left + 7, box.top, box.right - 18, box.bottom}, kFontRegular,
                     themeColour(cText2));
    ui::drawIcon(painter,
                 ctx.propertyRows().expandedPaths().count(ref.key()) ? ui::Icon::ChevronDown
                                                                     : ui::Icon::ChevronRight,
                 {box.right - 18, box.top, box.right - 4, box.bottom}, themeColour(cDim), 9);
    row.boxes.push_back(box);
    return;
  }
  // Must come before the string case: a gradient is stored as text and would otherwise appear as a
  // text box. The bar aims for 140 px, shrinks with the panel and stops at 40.
  if (core::isGradientProperty(ref.match)) {
    const gfx::Rect bar{valueX, rect.top + 5,
                        std::max(std::min(valueX + 140, rect.right - reserve), valueX + 40),
                        rect.bottom - 5};
    const auto* text = std::get_if<std::string>(&v);
    paintGradientStrip(painter, bar, core::parseGradient(text ? *text : std::string()),
                       static_cast<core::GradientSpace>(gradientSpace(ctx, ref)), 6);
    painter.strokeRoundRect(bar, 6, themeColour(cOutline), 1);
    return;
  }
  // paintTextBox covers this value with its own editor, so nothing is painted and no hit box is
  // added behind it.
  if (ref.match == "text.source") return;
  const bool isText = std::holds_alternative<std::string>(v);
  if (isText || std::holds_alternative<std::int64_t>(v)) {
    const core::ParamDef* def = core::findParamDef(ref.match);
    const bool preset = isMaterialPresetKey(ref.match);
    const bool arrow =
        !isText || isMenuTextKey(ref.match) || (def && !def->menu.empty()) || isTextChoice(p);
    const float w = preset ? 140.0f : 180.0f;
    const gfx::Rect box{valueX, rect.top + 2,
                        std::max(std::min(rect.right - reserve, valueX + w), valueX + 60),
                        rect.bottom - 2};
    // Added before the inline check, so the row reports the same boxes whether or not the cell is
    // being edited.
    row.boxes.push_back(box);
    if (editsInline(ref, 0)) {
      placeInline(box);
      return;
    }
    const bool hover = box.contains(mouse_);
    painter.fillRoundRect(box, 6, themeColour(hover ? cBoxHover : cBox));
    std::string text = boxText(ctx, ref, p, v);
    if (text.empty()) text = " ";
    const bool hasPath = preset && isText && !std::get<std::string>(v).empty();
    const gfx::Rect textBox{box.left + 6, box.top, box.right - 6, box.bottom};
    // Leaves room for the icon at the right: a 180 px box has 168 px inside its padding, giving
    // the text 142 with an icon and 156 without.
    const float room = textBox.width() - (arrow || hasPath ? 26.0f : 12.0f);
    painter.drawText(ui::elideText(text, kFontRegular, std::max(0.0f, room)), textBox, kFontRegular,
                     themeColour(driven ? cExpression : cText));
    if (hasPath)
      ui::drawIcon(painter, ui::Icon::Close, {box.right - 20, box.top, box.right - 2, box.bottom},
                   themeColour(hover ? cText : cDim), 9);
    else if (arrow || preset)
      ui::drawIcon(painter, ui::Icon::ChevronDown,
                   {box.right - 20, box.top, box.right - 4, box.bottom}, themeColour(cDim), 10);
    return;
  }
  float x = valueX;
  const int count = componentCount(p);
  for (int i = 0; i < count; ++i) {
    const std::string text = componentText(ctx, ref, p, v, i);
    // Boxes are at least 44 px and grow with their number, so the ones after it shift: text 20
    // wide gives 44 and the next box starts 49 px on, while text 50 wide gives 64 and 69.
    const float w = std::max(44.0f, ui::textWidth(text, kFontMono) + 14);
    const gfx::Rect box{x, rect.top + 3, x + w, rect.bottom - 3};
    row.boxes.push_back(box);
    if (editsInline(ref, i)) {
      // The field may be wider than the box to make typing easier, but x still advances by the box
      // width, so the neighbours do not jump when editing starts.
      placeInline({x, rect.top + 3, x + std::max(64.0f, w + 16), rect.bottom - 3});
    } else {
      // Keeps the box lit during a scrub, when the pointer has usually left it.
      const bool scrubbing = scrub_.active && scrub_.ref == ref && scrub_.component == i;
      painter.fillRoundRect(box, 6,
                            themeColour(scrubbing || box.contains(mouse_) ? cBoxHover : cBox));
      const int colour = expressionActive(p)     ? cExpression
                         : p.hasActiveModifier() ? cAccent
                                                 : cValue;
      painter.drawText(text, {x + 7, rect.top, x + w - 7, rect.bottom}, kFontMono,
                       themeColour(colour), ui::Align::Right);
    }
    x += w + 5;
  }
  // Uses the x left by the loop, so the link button follows the last component.
  if (sizeLinkPartner(ctx, ref)) {
    row.link = {x, cy - 9, x + 18, cy + 9};
    const int colour = isSizeLinked(ctx, ref, t)   ? cAccent
                       : row.link.contains(mouse_) ? cText
                                                   : cDim;
    ui::drawIcon(painter, ui::Icon::Link, row.link, themeColour(colour), 12);
  }
}

void PropertyUi::paintNavigator(ui::Painter& painter, const PanelContext&, Row& row,
                                const gfx::Rect& line, bool keyHere) {
  row.navigator = {line.right - 58, line.top, line.right - 4, line.bottom};
  const gfx::Rect& n = row.navigator;
  ui::drawIcon(painter, ui::Icon::TriangleLeft, {n.left, n.top, n.left + 16, n.bottom},
               themeColour(cText2), 8);
  ui::drawIcon(painter, ui::Icon::TriangleRight, {n.right - 16, n.top, n.right, n.bottom},
               themeColour(cText2), 8);
  painter.drawDiamond((n.left + n.right) / 2, (n.top + n.bottom) / 2, 7,
                      themeColour(keyHere ? cKeyHere : cKeyElsewhere), 0);
}

// Returns the button's rect, or an empty one if the row is disabled, has no default or lacks the
// room. A row already at its default still returns a rect, drawn faint and without hover.
gfx::Rect PropertyUi::paintRowReset(ui::Painter& painter, const PanelContext& ctx, const Row& row,
                                    const gfx::Rect& rect, bool navigator) {
  if (disabled_) return {};
  const float cy = (rect.top + rect.bottom) / 2;
  const float left = navigator ? rect.right - 80 : rect.right - 24;
  const gfx::Rect box{left, cy - 9, left + 18, cy + 9};
  float m = row.stopwatch.right;
  const auto raise = [&](const gfx::Rect& r) {
    // Controls that start below this line are ignored. A range row passes just its caption line
    // here, and its number boxes further down must not hide the button.
    if (nonEmpty(r) && r.top < rect.bottom) m = std::max(m, r.right);
  };
  for (const gfx::Rect& b : row.boxes)
    raise(b);
  raise(row.partnerBox);
  raise(row.eyedropper);
  raise(row.link);
  // Needs a 2 px gap. With a right edge of 400 and no navigator the button starts at 376, so
  // controls ending at 374 leave it in place and 375 removes it.
  if (m + 2 > box.left) return {};
  bool hasDefault = false, changed = false;
  for (const core::PropertyRef* ref : {&row.ref, &row.partner}) {
    if (ref->match.empty()) continue;
    const core::Property* p = ctx.doc().project.findProperty(*ref);
    if (!p) continue;
    const auto def = ctx.doc().propertyDefault(*ref);
    if (!def) continue;
    hasDefault = true;
    // Keyframes count as a change even if the stored value equals the default. One changed
    // property of a pair is enough.
    if (!p->keys.empty() || !(p->value == *def)) changed = true;
  }
  if (!hasDefault) return {};
  const bool hover = box.contains(mouse_);
  if (changed && hover) painter.fillRoundRect(box, 4, themeColour(cButtonHover));
  const int colour = !changed ? cFaint : hover ? cText : cDim;
  ui::drawIcon(painter, ui::Icon::Undo, box, themeColour(colour), 11);
  return box;
}

// Paints two properties as the ends of one range: a caption line, a shared track with two knobs,
// then a number box and name for each end. The rect passed in covers just the caption line; the
// returned one is three lines plus 14 px. With a 24 px line that is 86: track at 36, boxes from 50
// to 70, names down to 85.
PropertyUi::Row PropertyUi::paintPropertyRow(ui::Painter& painter, const PanelContext& ctx,
                                             const core::PropertyRef& low,
                                             const core::PropertyRef& high, const char* label,
                                             const gfx::Rect& rect, float indent, float valueX,
                                             bool navigator) {
  Row row;
  row.ref = low;
  row.partner = high;
  const float h = rect.height();
  row.rect = {rect.left, rect.top, rect.right, rect.top + 3 * h + 14};
  const core::Property* pl = ctx.doc().project.findProperty(low);
  const core::Property* ph = ctx.doc().project.findProperty(high);
  if (!pl || !ph) return row;
  const core::Time t = ctx.time().currentTime();
  const float x0 = rect.left + indent;
  row.stopwatch = {x0, rect.top, x0 + 18, rect.top + h};
  const bool keyed = !pl->keys.empty() || !ph->keys.empty();
  ui::drawIcon(painter, ui::Icon::Stopwatch, row.stopwatch,
               themeColour(keyed                            ? cAccent
                           : row.stopwatch.contains(mouse_) ? cText
                                                            : cDim),
               13);
  const std::string caption = label ? std::string(label) : pl->name.str();
  const gfx::Rect labelBox{x0 + 24, rect.top, valueX - 6, rect.top + h};
  painter.drawText(ui::elideText(caption, kFontRegular, std::max(0.0f, labelBox.width())), labelBox,
                   kFontRegular, themeColour(cText2));

  // The limits of the low property serve both ends, so the two knobs share one scale. Without
  // limits it runs from 0 to 1.
  const core::ParamDef* def = core::findParamDef(low.match);
  const double min = def && def->min ? *def->min : 0.0;
  const double max = def && def->max ? *def->max : 1.0;
  // Keeps the division in knobX defined when both limits are equal.
  const double span = std::max(1e-9, max - min);
  const auto number = [&](const core::PropertyRef& ref, const core::Property& p) {
    return numberOr0(shownValue(ctx, ref, p, t));
  };
  const double lowValue = number(low, *pl), highValue = number(high, *ph);
  // The second limit keeps the track at least 74 px long in a narrow panel.
  const float xL = x0 + 30, xR = std::max(rect.right - 16, x0 + 104);
  const float trackY = rect.bottom + h / 2;
  const gfx::Rect track{xL, trackY - 1, xR, trackY + 1};
  painter.fillRoundRect(track, 1, themeColour(cBoxHover));
  rangeHits_.push_back({low, high, track});
  // Maps a value to the track: 25 on a scale of 0 to 100 lands at 100 on a track from 50 to 250.
  // Values beyond the limits stop at the ends, while the number box still shows the real one.
  const auto knobX = [&](double v) {
    return xL + static_cast<float>(std::clamp((v - min) / span, 0.0, 1.0)) * (xR - xL);
  };
  const float kl = knobX(lowValue), kh = knobX(highValue);
  // Sorted by position, because an expression or keyframes can put the low value above the high
  // one.
  painter.fillRect({std::min(kl, kh), trackY - 1, std::max(kl, kh), trackY + 1}, themeColour(cDim));
  for (int end = 0; end < 2; ++end) {
    const float kx = end == 0 ? kl : kh;
    const bool dragged =
        rangeDrag_.active && rangeDrag_.hit.low == low && rangeDrag_.high == (end == 1);
    const bool near = std::abs(mouse_.x - kx) < 8 && std::abs(mouse_.y - trackY) < 9;
    painter.fillCircle(kx, trackY, dragged || near ? 6.5f : 5.5f,
                       themeColour(dragged || near ? cText : cText2));
  }
  const float y = rect.bottom + h + 2;
  for (int end = 0; end < 2; ++end) {
    const core::PropertyRef& ref = end == 0 ? low : high;
    const core::Property& p = end == 0 ? *pl : *ph;
    const core::Value v = shownValue(ctx, ref, p, t);
    const std::string text = valueText(p, v, 0);
    const float w = std::max(56.0f, ui::textWidth(text, kFontMono) + 14);
    const gfx::Rect box =
        end == 0 ? gfx::Rect{xL, y, xL + w, y + h - 4} : gfx::Rect{xR - w, y, xR, y + h - 4};
    // The low end goes into boxes and the high end into partnerBox, matching row.ref and
    // row.partner, so a hit on either leads to the right property.
    if (end == 0)
      row.boxes.push_back(box);
    else
      row.partnerBox = box;
    if (editsInline(ref, 0)) {
      placeInline({box.left, y, box.left + std::max(64.0f, w + 16), y + h - 4});
    } else {
      const bool scrubbing = (scrub_.active || scrub_.pressed) && scrub_.ref == ref;
      painter.fillRoundRect(box, 6,
                            themeColour(scrubbing || box.contains(mouse_) ? cBoxHover : cBox));
      painter.drawText(text, box, kFontMono,
                       themeColour(expressionActive(p) ? cExpression : cValue), ui::Align::Center);
    }
    painter.drawText(p.name.str(), {box.left - 10, box.bottom + 1, box.right + 10, box.bottom + 15},
                     kFontSmall, themeColour(cDim), ui::Align::Center);
  }
  // Reset and navigator belong to the caption line, not to the full height of the row.
  const gfx::Rect line{rect.left, rect.top, rect.right, rect.top + h};
  row.reset = paintRowReset(painter, ctx, row, line, navigator);
  if (navigator && keyed)
    paintNavigator(painter, ctx, row, line, pl->findKey(t) != nullptr || ph->findKey(t) != nullptr);
  return row;
}

// Opens a single-line field over one component, filled with the keyed value. Strings are taken as
// they are; other values lose their unit, so the user edits a bare number.
void PropertyUi::startEdit(const PanelContext& ctx, const core::PropertyRef& ref, int component,
                           const gfx::Rect& box) {
  const core::Property* p = ctx.doc().project.findProperty(ref);
  if (!p || !owner_) return;
  // Must come before the new state is set, since dropInline resets those same fields.
  if (inlineEditor_) dropInline();
  const core::Time t = ctx.time().currentTime();
  const core::Value own = p->keyframeValueAt(t);
  std::string text = std::holds_alternative<std::string>(own)
                         ? std::get<std::string>(own)
                         : withoutUnit(componentText(ctx, ref, *p, own, component));
  inlineRef_ = ref;
  inlineComponent_ = component;
  // Remembers the time at which editing began, so the value is committed there even if the current
  // time has moved on since.
  inlineTime_ = t;
  inlineDone_ = false;
  auto field = std::make_unique<ui::TextField>(
      std::move(text), [this, ctx](const std::string& typed) { commitInline(ctx, typed); },
      [this] { inlineDone_ = true; });
  // The raw pointer is taken before ownership passes to the owner, as the unique_ptr is empty
  // afterwards.
  inlineEditor_ = field.get();
  owner_->addChild(std::move(field));
  placeInline(box);
  static_cast<ui::Widget*>(inlineEditor_)->focus();
}

// Relies on the ref, component and time from startEdit, which stay valid because the flag leaves
// the cleanup to the next beginFrame.
void PropertyUi::commitInline(const PanelContext& ctx, const std::string& text) {
  commitTypedText(ctx, inlineRef_, inlineComponent_, text, inlineTime_);
  inlineDone_ = true;
}

} // namespace tarn::app
