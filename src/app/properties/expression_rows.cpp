// The expression row under a property, its enable toggle, the default
// expression a property starts with and the right-button menu of the rows.
#include "app/properties/property_ui.h"
#include "app/properties/row_style.h"
#include "app/properties/typed_entry.h"
#include "app/state/panel_context.h"
#include "core/model/effect_queries.h"
#include "core/model/modifier_table.h"
#include "platform/window.h"
#include "script/expr/engine.h"
#include "ui/host.h"
#include "ui/menu.h"
#include "ui/painter.h"
#include "ui/text_area.h"
#include "ui/text_paint.h"
#include "ui/widget.h"

#include <algorithm>
#include <set>
#include <utility>

namespace tarn::app {
namespace {

using namespace row_style;

// Counts line breaks plus one, so empty text is one line and "a" followed by a break is two, the
// second being the empty line after it.
int lineCount(const std::string& text) {
  return 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The action may be null, as it is for the "Modify with" entry, which just holds a submenu.
ui::MenuItem entry(std::string label, std::function<void()> action, std::string shortcut = {}) {
  ui::MenuItem item;
  item.label = std::move(label);
  item.shortcut = std::move(shortcut);
  item.action = std::move(action);
  return item;
}

// The separator goes in only when there are extra items, so a menu without them does not begin
// with a line.
void appendExtra(std::vector<ui::MenuItem>& items, const std::vector<ui::MenuItem>& extra) {
  if (extra.empty()) return;
  items.insert(items.end(), extra.begin(), extra.end());
  items.push_back(ui::MenuItem::makeSeparator());
}

} // namespace

// Looks the property up in three steps: the table of transform names, then an effect's property,
// then the text source. Whatever matches none of them gets "value".
std::string PropertyUi::defaultExpression(const PanelContext& ctx, const core::PropertyRef& ref) {
  // Left is the property's match, right the text returned. The two differ for rotationX, rotationY
  // and positionZ, so the match cannot simply be passed through.
  static const std::pair<const char*, const char*> transforms[] = {
      {"transform.anchorPoint", "transform.anchorPoint"},
      {"transform.position", "transform.position"},
      {"transform.scale", "transform.scale"},
      {"transform.rotation", "transform.rotation"},
      {"transform.opacity", "transform.opacity"},
      {"transform.rotationX", "transform.xRotation"},
      {"transform.rotationY", "transform.yRotation"},
      {"transform.positionZ", "transform.zPosition"},
      {"transform.pointOfInterest", "transform.pointOfInterest"},
  };
  for (const auto& [key, text] : transforms)
    if (ref.match == key) return text;
  // For an effect shown as Blur with a property named Amount the result is
  // effect("Blur")("Amount"). If the layer, effect or property is not found, the checks below
  // still run and decide.
  if (ref.effect != 0) {
    const core::Layer* layer = ctx.doc().project.findLayer(ref.comp, ref.layer);
    const core::EffectInstance* effect = layer ? layer->findEffect(ref.effect) : nullptr;
    const core::Property* p = ctx.doc().project.findProperty(ref);
    if (effect && p)
      return "effect(\"" + core::effectDisplayName(*effect) + "\")(\"" + p->name.str() + "\")";
  }
  if (ref.match == "text.source") return "text.sourceText";
  return "value";
}

// Removes the expression if there is one, otherwise writes the default one and asks for its editor
// to be focused. Of the row just `ref` is read, which lets the context menu call this with a row
// that has nothing else filled in.
void PropertyUi::toggleExpression(const PanelContext& ctx, const Row& row) {
  const core::Property* p = ctx.doc().project.findProperty(row.ref);
  if (!p) return;
  // Removal comes before the check for properties that cannot be animated, so an expression that
  // is already on one can still be taken off.
  if (!p->expression.empty()) {
    ctx.doc().setExpression(row.ref, std::string());
    return;
  }
  if (core::isUnanimatable(row.ref.match)) return;
  // The editor does not exist yet. The key is left here for paintExpression, which creates the
  // editor, finds the key and gives it the focus.
  pendingExpressionFocus_ = row.ref.key();
  ctx.doc().setExpression(row.ref, defaultExpression(ctx, row.ref));
}

// Paints the toggle, caption, editor and error of one property and returns the height used, 0 when
// there is no expression. The text area is made on the first paint that has an owner and is then
// kept in `expressionEditors_` under the property's key.
float PropertyUi::paintExpression(ui::Painter& painter, const PanelContext& ctx,
                                  const core::PropertyRef& ref, const gfx::Rect& nameCell,
                                  float indent, const gfx::Rect& valueCell) {
  const core::Property* p = ctx.doc().project.findProperty(ref);
  if (!p || p->expression.empty()) return 0;
  const std::string key = ref.key();
  ExpressionEditor& editor = expressionEditors_[key];
  // The commit callback captures the key and looks the editor up again instead of holding a
  // reference, because the entry or its text area may be gone by the time it runs.
  if (!editor.area && owner_) {
    editor.ref = ref;
    auto area = std::make_unique<ui::TextArea>(
        [](const std::string&) {},
        [this, ctx, key] {
          // Typing changes nothing: the expression is written when
          // the editor lets go.
          const auto it = expressionEditors_.find(key);
          if (it == expressionEditors_.end() || !it->second.area) return;
          ctx.doc().setExpression(it->second.ref, it->second.area->text);
          it->second.committedAt = platform::nowSeconds();
        });
    area->padX = 7;
    area->padY = 3;
    area->minLines = 1;
    area->maxLines = 3;
    area->fontRole = kFontMono;
    // Takes the raw pointer before the move below. From there on the owner widget owns the text
    // area, and this entry merely points to it.
    editor.area = area.get();
    owner_->addChild(std::move(area));
    // The text has to be set before the focus: the refresh further down skips a focused area, so
    // the new editor would otherwise open without the default expression.
    if (pendingExpressionFocus_ == key) {
      pendingExpressionFocus_.clear();
      editor.area->setText(p->expression);
      editor.area->focus();
      editor.area->clampCaret(editor.area->text.size(), editor.area->text.size());
    }
  }
  editor.used = true;
  int lines = lineCount(p->expression);
  if (editor.area) {
    // An editor without focus follows the document, so an undo shows up in it. A focused one is
    // left alone, as it may hold typing that is not written yet.
    if (!editor.area->isFocused()) editor.area->setText(p->expression);
    // While focused, the height follows the text being typed; at rest it stops at three lines. A
    // five-line expression therefore takes three lines of height, and five once it is being
    // edited.
    lines = lineCount(editor.area->text);
    if (!editor.area->isFocused()) lines = std::min(lines, 3);
  } else {
    lines = std::min(lines, 3);
  }
  // The 2 * 3 is the `padY` of 3 set above, counted for the top and the bottom; change the two
  // together.
  const float editorHeight = 2 * 3 + static_cast<float>(lines) * ui::TextArea::kLineHeight;
  if (editor.area) {
    // However narrow the value column gets, the right edge stays 120 points from its left, which
    // leaves the editor at least 114 points wide.
    editor.area->setBounds({valueCell.left + 6, nameCell.top + 2,
                            std::max(valueCell.right - 10, valueCell.left + 120),
                            nameCell.top + 2 + editorHeight});
    editor.area->visible = true;
  }

  const float x = nameCell.left + indent;
  const gfx::Rect toggle{x, nameCell.top + 3, x + 20, nameCell.top + 19};
  if (p->expressionEnabled) {
    painter.fillRoundRect(toggle, 5, withAlpha(themeColour(cExpression), 0x30));
    painter.drawText("=", toggle, kFontMono, themeColour(cExpression), ui::Align::Center);
  } else {
    painter.fillRoundRect(toggle, 5, themeColour(toggle.contains(mouse_) ? cBoxHover : cBox));
    painter.drawText("=", toggle, kFontMono, themeColour(cDim), ui::Align::Center);
  }
  // Can go negative when the name column is narrow, hence the clamp to 0 before the caption is
  // shortened.
  const float captionRoom = (nameCell.right - 6) - (toggle.right + 8);
  painter.drawText(
      ui::elideText("Expression: " + p->expression, kFontRegular, std::max(0.0f, captionRoom)),
      {toggle.right + 8, nameCell.top, nameCell.right - 6, nameCell.top + 22}, kFontRegular,
      themeColour(cDim));

  // The editor starts 2 points below the row's top, so adding 4 leaves the same gap under it. 22
  // is the height of the caption.
  const float h = std::max(22.0f, editorHeight + 4);
  // Stores what was painted for later mouse handling. The row rectangle spans both cells, so a
  // right click on the name finds the expression too, but it ends above the error line.
  expressionHits_.push_back(
      {ref, toggle, {nameCell.left, nameCell.top, valueCell.right, nameCell.top + h}});
  // A disabled expression shows no error, even if an earlier evaluation left one behind.
  if (!p->expressionEnabled) return h;
  const std::string error = expr::lastError(ref);
  if (error.empty()) return h;
  const float room = (valueCell.right - 10) - (valueCell.left + 6);
  painter.drawText(
      ui::elideText("\u26A0 " + error, kFontSmall, std::max(0.0f, room)),
      {valueCell.left + 6, nameCell.top + h, valueCell.right - 10, nameCell.top + h + 16},
      kFontSmall, themeColour(cRed));
  // The 16 points of the error text and a gap of 2.
  return h + 18;
}

// Does nothing while there is no host or root, since the menu needs the root's bounds for its
// placement. It is placed first because pushOverlay takes it over.
void PropertyUi::openMenuAt(gfx::Point at, std::vector<ui::MenuItem> items) {
  ui::Host* host = owner_ ? owner_->host() : nullptr;
  if (!host || !host->root()) return;
  auto menu = std::make_unique<ui::Menu>(std::move(items));
  menu->showAt(at, host->root()->bounds);
  host->pushOverlay(std::move(menu), false);
}

// Looks under the pointer for a modifier header first, then an expression row, then a property
// row. Returns true when a menu was put together, and false when nothing was hit or the property
// offers none.
bool PropertyUi::contextMenu(const PanelContext& ctx, const std::vector<Row>& rows,
                             const ui::MouseEvent& e) {
  ui::Host* host = owner_ ? owner_->host() : nullptr;
  if (!host || !host->root()) return false;
  const gfx::Point at{e.x, e.y};

  for (const ModifierHeaderHit& hit : modifierHeaders_) {
    if (!hit.row.contains(at)) continue;
    const core::Property* p = ctx.doc().project.findProperty(hit.property);
    // The header was recorded earlier and the modifier may have been removed since, so the index
    // is checked against the present list before it is used.
    if (!p || hit.modifierIndex >= p->modifiers.size()) return false;
    std::vector<ui::MenuItem> items;
    if (menuSource_)
      appendExtra(items,
                  menuSource_->rowMenuItems(hit.property, static_cast<int>(hit.modifierIndex)));
    // Read once and captured, so the action does what its label promised when the menu opened.
    const bool enabled = p->modifiers[hit.modifierIndex].enabled;
    // Copied out of the hit, because the menu's actions run later, when the list of hits may hold
    // something else.
    const core::PropertyRef ref = hit.property;
    const std::size_t index = hit.modifierIndex;
    items.push_back(
        entry(enabled ? "Disable Modifier" : "Enable Modifier",
              [ctx, ref, index, enabled] { ctx.doc().setModifierEnabled(ref, index, !enabled); }));
    items.push_back(
        entry("Remove Modifier", [ctx, ref, index] { removeModifierAt(ctx, ref, index); }));
    openMenuAt(at, std::move(items));
    return true;
  }

  const core::PropertyRef* target = nullptr;
  // There is no break here, so if two recorded rows overlap the later one wins. The property rows
  // are searched just when no expression row matches.
  for (const ExpressionHit& hit : expressionHits_)
    if (hit.row.contains(at)) target = &hit.ref;
  if (!target) {
    const auto row =
        std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.rect.contains(at); });
    if (row != rows.end()) target = &row->ref;
  }
  if (!target) return false;
  // A copy again: `target` points into the hit list or the caller's rows, neither of which has to
  // outlive the menu.
  const core::PropertyRef ref = *target;
  const core::Property* p = ctx.doc().project.findProperty(ref);
  if (!p || core::isUnanimatable(ref.match) || core::isModifierParamKey(ref.match)) return false;

  std::vector<ui::MenuItem> items;
  // -1 says that the menu is for the property's own row; a modifier header passes its index
  // instead.
  if (menuSource_) appendExtra(items, menuSource_->rowMenuItems(ref, -1));
  if (std::holds_alternative<core::Path>(p->value)) {
    const std::string key = ref.key();
    const bool shown = ctx.propertyRows().expandedPaths().count(key) > 0;
    items.push_back(
        entry(shown ? "Hide Point Positions" : "Show Point Positions", [ctx, key, shown] {
          // Fetches the set at the moment of the click rather than when the menu opened, so rows
          // expanded or collapsed in between keep their state.
          std::set<std::string> keys = ctx.propertyRows().expandedPaths();
          if (shown)
            keys.erase(key);
          else
            keys.insert(key);
          ctx.propertyRows().setExpandedPaths(std::move(keys));
        }));
    items.push_back(ui::MenuItem::makeSeparator());
  }
  if (p->expression.empty()) {
    items.push_back(entry(
        "Add Expression",
        [this, ctx, ref] {
          // Goes through toggleExpression so that the menu writes the same default text and moves
          // the focus just as the stopwatch does.
          Row row;
          row.ref = ref;
          toggleExpression(ctx, row);
        },
        "Alt+Click Stopwatch"));
  } else {
    const bool enabled = p->expressionEnabled;
    items.push_back(entry(enabled ? "Disable Expression" : "Enable Expression",
                          [ctx, ref, enabled] { ctx.doc().setExpressionEnabled(ref, !enabled); }));
    items.push_back(
        entry("Remove Expression", [ctx, ref] { ctx.doc().setExpression(ref, std::string()); }));
  }
  if (core::canHaveModifiers(*p)) {
    items.push_back(ui::MenuItem::makeSeparator());
    ui::MenuItem modify = entry("Modify with", nullptr);
    for (const core::ModifierDef& def : core::modifierDefs()) {
      // Leaves out modifiers that do not suit this property and those that are switched off.
      if (!core::modifierAppliesTo(def.type, *p) || core::isModifierOff(def.type)) continue;
      const std::string type = def.type, name = def.label;
      modify.submenu.push_back(entry(name, [ctx, ref, type, name] {
        // The group lasts until the action returns, so adding the modifier to this property and to
        // the other edit targets is undone in one step.
        core::Document::UndoGroup group(ctx.doc(), "Add " + name);
        ctx.doc().addModifier(ref, type);
        for (const core::PropertyRef& other : editTargets(ctx, ref))
          ctx.doc().addModifier(other, type);
      }));
    }
    items.push_back(std::move(modify));
  }
  openMenuAt(at, std::move(items));
  return true;
}

// Removes a modifier and moves the collapsed marks with it. Marks are stored by position, as key,
// "#" and index, so without the shift a mark would pass to the modifier that slides into its
// place.
void removeModifierAt(const PanelContext& ctx, const core::PropertyRef& ref, std::size_t index) {
  const core::Property* p = ctx.doc().project.findProperty(ref);
  // Counted before the removal, because the loop below has to visit the old last position as well.
  // A property that is not found gives 0 and leaves the marks untouched.
  const std::size_t count = p ? p->modifiers.size() : 0;
  ctx.doc().removeModifier(ref, index);
  const std::string base = ref.key() + "#";
  std::set<std::string> marks = ctx.propertyRows().collapsedModifiers();
  // Each position takes over the mark of its successor. With three modifiers, number 1 collapsed
  // and number 0 removed: 0 gains the mark, 1 loses it as 2 had none, and 2 is cleared. Going
  // upwards matters, since j + 1 must still hold its old state when it is read.
  for (std::size_t j = index; j < count; ++j) {
    if (marks.count(base + std::to_string(j + 1)))
      marks.insert(base + std::to_string(j));
    else
      marks.erase(base + std::to_string(j));
  }
  ctx.propertyRows().setCollapsedModifiers(std::move(marks));
}

} // namespace tarn::app
