/*
 * Paints the selected layer's properties and effects as one scrolling column and turns mouse input
 * into edits, folds, selections and effect reordering. Each paint walks the sections top to
 * bottom, advancing a shared y in Frame, and rebuilds the lists of headings, rows and reset
 * buttons. The mouse handlers search those lists, so they act on what was last painted. Fold state
 * and selection outlive a paint and are keyed by ids, not positions. Value editing itself is
 * passed on to propertyUi_ and charStyleUi_.
 */
#include "app/panels/effect_controls_panel.h"

#include "app/panels/plugin_notes.h"
#include "app/state/panel_context.h"
#include "app/state/viewer_commands.h"
#include "app/state/window_services.h"
#include "app/widgets/paint_helpers.h"
#include "core/editing/param_visibility.h"
#include "core/io/qta_presets.h"
#include "core/model/effect_def.h"
#include "core/model/effect_queries.h"
#include "core/model/layer_rules.h"
#include "core/model/layer_size.h"
#include "core/model/property_rules.h"
#include "core/model/property_sets.h"
#include "core/model/retime.h"
#include "gfx/canvas.h"
#include "ui/host.h"
#include "ui/icons.h"
#include "ui/menu.h"
#include "ui/painter.h"
#include "ui/text_paint.h"

#include <algorithm>
#include <cmath>

namespace tarn::app {
namespace {

// The band with the layer's name stays put while the rest scrolls, so the scroll range and the
// child clip leave out its height.
constexpr float kBand = 34;
constexpr float kHeaderRow = 26;
constexpr float kRow = 22;
constexpr float kWheelStep = 40;

std::uint32_t colour(int n) {
  return themeColour(n);
}

// Keys have the form layer id, colon, name, so the test matches the Transform heading of whichever
// layer.
bool isTransformKey(const std::string& key) {
  return key.ends_with(":transform");
}

} // namespace

// Takes 55 percent of the width, but leaves 260 units for the values and never drops under 150. At
// 600 wide the label gets 330; at 400 the values' share would leave 140, so the minimum of 150
// holds.
float labelColumnWidth(float w) {
  return std::max(150.0f, std::min(0.55f * w, w - 260.0f));
}

// The running state of one paint.
struct EffectControlsPanel::Frame {
  ui::Painter& painter;
  const core::Layer& layer;
  const core::CompData* comp;
  core::ObjectId compId;
  core::Time t;
  float x0, x1, y0, y1, w;
  // The left edge of the value column, shared by all rows so that their values line up.
  float valueX;
  // The top of the next row, with the scroll offset already taken off. Whatever paints something
  // must move it on by the height it used.
  float y;

  // Effect 0 stands for a property of the layer itself.
  core::PropertyRef ref(core::ObjectId effect, std::string_view key) const {
    return {compId, layer.id, effect, std::string(key)};
  }
};

EffectControlsPanel::EffectControlsPanel(PanelContext panelContext)
    : context_(panelContext), propertyUi_(this, this), charStyleUi_(this) {}

EffectControlsPanel::~EffectControlsPanel() = default;

bool EffectControlsPanel::isOpen(const std::string& key) const {
  // The set holds the headings that differ from their default: Transform starts open and is listed
  // when closed, others start closed and are listed when open.
  return isTransformKey(key) != (expandedKeys_.count(key) > 0);
}

// Null when nothing is selected or the layer is gone from the active composition; callers check
// for it.
const core::Layer* EffectControlsPanel::shownLayer() const {
  return context_.doc().project.findLayer(context_.activeComp(),
                                          context_.selection().selectedLayer());
}

void EffectControlsPanel::paint(ui::Painter& painter) {
  const float bodyHeight = bounds.height() - kBand;
  // Works with the content height of the previous paint, the newest one known. It pulls the view
  // back when the content has shrunk.
  scroll_ = std::clamp(scroll_, 0.0f, std::max(0.0f, contentHeight_ - bodyHeight));
  gfx::Canvas& canvas = painter.canvas();
  const int saved = canvas.save();
  canvas.clipRect(bounds);
  paintContent(painter);
  // Has to follow the content, because it tints the rows and headings that pass has just recorded.
  paintSelection(painter);
  propertyUi_.paintTooltips(painter, bounds);
  propertyUi_.endFrame(context_);
  canvas.restoreToCount(saved);
  // Painted a second time on a filled background, to cover rows that have scrolled up under the
  // band.
  if (const core::Layer* layer = shownLayer()) {
    painter.fillRect({bounds.left, bounds.top, bounds.right, bounds.top + kBand + 1}, colour(1));
    paintHeaderBand(painter, *layer);
  }
  const int childSave = canvas.save();
  // Child widgets are painted last and clipped below the band, so one that scrolls away does not
  // cover the layer's name.
  canvas.clipRect({bounds.left, bounds.top + kBand + 1, bounds.right, bounds.bottom});
  ui::Widget::paint(painter);
  canvas.restoreToCount(childSave);
}

void EffectControlsPanel::paintHeaderBand(ui::Painter& painter, const core::Layer& layer) {
  const core::Item* item = context_.doc().project.findItem(context_.activeComp());
  const std::string compName = (item ? item->name : std::string()) + " \u00b7 ";
  const float left = bounds.left + 14, right = bounds.right - 14;
  painter.drawText(compName, {left, bounds.top, right, bounds.top + kBand}, 0, colour(19));
  const float nameX = left + ui::textWidth(compName, 0);
  // A layer without a name of its own shows that of its source item.
  std::string name = layer.name;
  if (name.empty())
    if (const core::Item* source = context_.doc().project.findItem(layer.source))
      name = source->name;
  // The name gets what the composition's name leaves over; the lower bound of 0 covers a panel too
  // narrow for both.
  painter.drawText(ui::elideText(name, 1, std::max(0.0f, right - nameX)),
                   {nameX, bounds.top, right, bounds.top + kBand}, 1, colour(18));
  painter.fillRect({bounds.left, bounds.top + kBand, bounds.right, bounds.top + kBand + 1},
                   colour(7));
}

void EffectControlsPanel::paintContent(ui::Painter& painter) {
  // Runs before the check for a layer, so that without one the old hit areas are gone and a click
  // cannot reach them.
  beginFrame();
  const core::Layer* found = shownLayer();
  if (!found) {
    painter.drawText("No layer selected",
                     {bounds.left + 14, bounds.top, bounds.right - 14, bounds.bottom}, 0,
                     colour(20), ui::Align::Center);
    contentHeight_ = 0;
    return;
  }
  const core::Layer& layer = *found;
  paintHeaderBand(painter, layer);

  Frame f{painter,
          layer,
          context_.time().activeCompData(),
          context_.activeComp(),
          context_.time().currentTime(),
          bounds.left,
          bounds.right,
          bounds.top,
          bounds.bottom,
          bounds.width(),
          bounds.left + labelColumnWidth(bounds.width()),
          bounds.top + 40 - scroll_};
  // Kept to tell afterwards whether anything was painted: if no section moved y and there are no
  // effects, the hint text fills the empty panel.
  const float startY = f.y;
  paintTransformSection(f);
  paintContentsSections(f);
  paintCharacterStyling(f);
  contentHeight_ = scroll_ + f.y - (f.y0 + 40) + 8;
  paintEffects(painter, f);

  if (layer.effects.empty() && f.y == startY) {
    const float cy = (f.y0 + kBand + f.y1) / 2;
    painter.drawText("No effects on this layer", {f.x0, cy - 20, f.x1, cy}, 1, colour(19),
                     ui::Align::Center);
    painter.drawText("Double-click or drag one from Effects.", {f.x0, cy, f.x1, cy + 20}, 0,
                     colour(20), ui::Align::Center);
  }
}

void EffectControlsPanel::beginFrame() {
  effectHeaders_.clear();
  rows_.clear();
  headerToggles_.clear();
  sections_.clear();
  resetTargets_.clear();
  // Drops the selection once another layer is selected; 0 means that no selection is held.
  if (selectionLayer_ != 0 && selectionLayer_ != context_.selection().selectedLayer())
    clearSelection();
  propertyUi_.beginFrame();
  charStyleUi_.beginFrame();
}

// ---- section headings ----

EffectControlsPanel::Heading
EffectControlsPanel::layoutSectionHeading(Frame& f, const std::string& name,
                                          const std::string& title, bool dimmed,
                                          std::vector<core::PropertyRef> refs) {
  // The layer id in the key lets each layer remember its own folds.
  const std::string key = std::to_string(f.layer.id) + ":" + name;
  Heading heading;
  heading.open = isOpen(key);
  heading.row = {f.x0, f.y, f.x1, f.y + kHeaderRow};
  // A dimmed heading or one without properties gets no reset button. Its rectangle stays empty,
  // which paintHeading() checks before drawing.
  if (!dimmed && !refs.empty()) {
    heading.reset = resetButtonRect(f.x0 + 28 + ui::textWidth(title, 1) + 8, f.y, kHeaderRow);
    // Copies refs, because the list itself is moved into sections_ below.
    resetTargets_.push_back({heading.reset, refs, {}});
  }
  headerToggles_.push_back({key, heading.row});
  // Keeps the properties with the heading, so that copying a selected section can find them
  // without painting again.
  sections_.push_back({key, title, heading.row, std::move(refs)});
  f.y += kHeaderRow;
  return heading;
}

void EffectControlsPanel::paintHeading(ui::Painter& painter, const Heading& heading,
                                       const std::string& title, bool dimmed) {
  const gfx::Rect& row = heading.row;
  painter.fillRect(row, colour(12));
  ui::drawIcon(painter, static_cast<ui::Icon>(heading.open ? 16 : 15),
               gfx::Rect::makeXYWH(row.left + 8, row.top, 16, kHeaderRow), colour(20), 11);
  painter.drawText(title, {row.left + 28, row.top, row.right, row.bottom}, 1,
                   colour(dimmed ? 21 : 18));
  if (!heading.reset.isEmpty()) paintResetButton(painter, heading.reset, mouse_);
}

// Records the heading's hit areas, paints it and tells whether the caller should paint the rows
// below.
bool EffectControlsPanel::sectionHeading(Frame& f, const std::string& name,
                                         const std::string& title, bool dimmed,
                                         std::vector<core::PropertyRef> refs) {
  const Heading heading = layoutSectionHeading(f, name, title, dimmed, std::move(refs));
  paintHeading(f.painter, heading, title, dimmed);
  return heading.open;
}

// ---- the rows of an open section ----

void EffectControlsPanel::paintGroupHeading(Frame& f,
                                            const std::vector<const core::Property*>& list,
                                            const std::string& label, bool open, bool dim) {
  ui::Painter& painter = f.painter;
  const gfx::Rect row{f.x0, f.y + 2, f.x1, f.y + 24};
  ui::drawIcon(painter, static_cast<ui::Icon>(open ? 16 : 15),
               gfx::Rect::makeXYWH(f.x0 + 16, f.y + 2, 16, kRow), colour(19), 10);
  painter.drawText(label, {f.x0 + 36, f.y + 2, f.x1 - 14, f.y + 24}, 1, colour(dim ? 21 : 18));
  if (!dim) {
    // Gathers the group's properties from the whole list, not just the visible rows, so reset also
    // reaches those hidden at the moment.
    std::vector<core::PropertyRef> members;
    for (const core::Property* q : list) {
      const char* qg = core::materialGroupName(f.layer, q->match);
      if (qg && label == qg) members.push_back(f.ref(0, q->match));
    }
    const gfx::Rect button =
        resetButtonRect(f.x0 + 36 + ui::textWidth(label, 1) + 8, f.y + 2, kRow);
    paintResetButton(painter, button, mouse_);
    resetTargets_.push_back({button, std::move(members), {}});
  }
  // The key must be built exactly as paintSectionRows() builds it to look up the fold, or the
  // heading would not open.
  headerToggles_.push_back({std::to_string(f.layer.id) + ":" + label, row});
  f.y += 26;
}

void EffectControlsPanel::paintSectionRows(Frame& f, const std::vector<const core::Property*>& list,
                                           const char* sectionNote, const std::string& sectionName,
                                           bool transformMode) {
  ui::Painter& painter = f.painter;
  const core::Layer& layer = f.layer;
  // A section note explains the lock once at the top; the rows below then compare against it to
  // avoid repeating it.
  if (sectionNote && *sectionNote)
    f.y += paintWrappedText(painter, sectionNote, {f.x0 + 38, f.y, f.x1 - 12, f.y + kRow});
  // Differs from the empty label, so the first row counts as a change of group even when it
  // belongs to none.
  std::string lastLabel = "\x01";
  bool groupOpen = true;
  std::string lastNote;
  for (const core::Property* p : list) {
    if (!core::isPropertyActive(layer, *p, f.t) ||
        core::isDisabledByRenderer(p->match, f.comp, f.t))
      continue;
    const char* g = core::materialGroupName(layer, p->match);
    std::string label = g ? g : "";
    // A group named like its section would only repeat the heading, so its rows are listed
    // directly.
    if (label == sectionName) label.clear();
    // A note for the section locks all its rows. Null means editable; an empty text locks a row
    // without giving a reason, which is why the text is tested separately below.
    const char* lock =
        sectionNote ? sectionNote : core::propertyLockReason(layer, p->match, f.t, f.comp);
    // Headings appear when the label changes from one row to the next, so properties of one group
    // have to stand together in the list.
    if (label != lastLabel) {
      lastLabel = label;
      if (label.empty()) {
        groupOpen = true;
      } else {
        groupOpen = expandedKeys_.count(std::to_string(layer.id) + ":" + label) > 0;
        paintGroupHeading(f, list, label, groupOpen, lock && *lock);
        if (groupOpen && lock && *lock && lock != sectionNote)
          f.y += paintWrappedText(painter, lock, {f.x0 + 38, f.y, f.x1 - 12, f.y + kRow});
      }
    }
    if (!groupOpen) continue;
    const core::PropertyRef r = f.ref(0, p->match);
    const gfx::Rect box{f.x0, f.y, f.x1 - 8, f.y + kRow};
    const float indent = label.empty() ? 14.0f : 24.0f;
    // Stays in force until it is switched back after the row; leaving it set would disable
    // whatever is painted next.
    propertyUi_.setDisabled(lock != nullptr);
    PropertyUi::Row row;
    if (transformMode) {
      // On a 3D layer the Z value shares the row of its partner; paintTransformSection() leaves
      // out the separate Z rows to match.
      const char* z = layer.threeD ? core::zPartnerMatch(p->match) : nullptr;
      const core::PropertyRef partner = z ? f.ref(0, z) : core::PropertyRef{};
      row = propertyUi_.paintValue(painter, context_, r, box, indent, f.valueX, true,
                                   z ? &partner : nullptr);
    } else if (p->match == "text.source") {
      row = propertyUi_.paintTextBox(painter, context_, r, box, indent, f.valueX, true);
    } else {
      row = propertyUi_.paintValue(painter, context_, r, box, indent, f.valueX, true);
    }
    propertyUi_.setDisabled(false);
    // A row may be taller than the standard, as a text box can be, and then pushes the following
    // ones down.
    f.y += std::max(kRow, row.rect.height());
    // Only editable rows are recorded, so a locked one can be neither clicked, selected nor given
    // modifiers.
    if (!lock) {
      rows_.push_back(row);
      if (core::isGradientProperty(p->match))
        f.y += propertyUi_.paintPalettePresets(painter, context_, r,
                                               {f.x0, f.y, f.x1 - 8, f.y + kRow}, indent + 10);
      f.y += propertyUi_.paintModifierRows(painter, context_, r, {f.x0, f.y, f.x1 - 8, f.y + kRow},
                                           indent, f.valueX, true, rows_);
      // Forgets the last reason, so the same lock is explained again when it returns after an
      // editable row.
      lastNote.clear();
    } else if (*lock && lastNote != lock && lock != sectionNote) {
      f.y += paintWrappedText(painter, lock, {f.x0 + 38, f.y, f.x1 - 12, f.y + kRow});
      lastNote = lock;
    }
  }
  f.y += 4;
}

// ---- the sections ----

namespace {

// Names the layer's own properties, hence effect 0. References stay usable after the paint, when
// the pointers in the list may not.
std::vector<core::PropertyRef> refsOf(const std::vector<const core::Property*>& list,
                                      core::ObjectId comp, core::ObjectId layer) {
  std::vector<core::PropertyRef> out;
  for (const core::Property* p : list)
    out.push_back({comp, layer, 0, std::string(p->match)});
  return out;
}

// False for an empty list, so a section without a usable property gets no heading.
bool anyActive(const core::Layer& layer, const std::vector<const core::Property*>& list,
               core::Time t) {
  return std::any_of(list.begin(), list.end(),
                     [&](const core::Property* p) { return core::isPropertyActive(layer, *p, t); });
}

} // namespace

void EffectControlsPanel::paintTransformSection(Frame& f) {
  const core::Layer& layer = f.layer;
  // A layer that is only sound has no place in the picture and shows no Transform section.
  if (context_.doc().project.isSoundOnly(layer)) return;
  std::vector<const core::Property*> all, shown;
  for (const core::Property& p : layer.transform) {
    // Collects every property for the heading's reset and copy, including the ones left out of the
    // rows below.
    all.push_back(&p);
    // A flat layer hides the depth axes; a 3D layer hides the Z rows because they are drawn beside
    // their partners.
    if (!layer.threeD && core::isDepthAxisProperty(p.match)) continue;
    if (layer.threeD && core::isZProperty(p.match)) continue;
    shown.push_back(&p);
  }
  // sectionHeading() paints as it is evaluated, so the emptiness test has to come first; the rows
  // follow only if the heading is open.
  if (!shown.empty() &&
      sectionHeading(f, "transform", "Transform", false, refsOf(all, f.compId, layer.id)))
    paintSectionRows(f, shown, nullptr, "Transform", true);
}

// Contents, then the 3D and physics groups cut out of it.
void EffectControlsPanel::paintContentsSections(Frame& f) {
  const core::Layer& layer = f.layer;
  // Sorted by the prefix of the match name; whatever has neither prefix stays in Contents.
  std::vector<const core::Property*> contents, geometry, physics;
  for (const core::Property& p : layer.contents) {
    if (p.match.starts_with("geometry."))
      geometry.push_back(&p);
    else if (p.match.starts_with("physics."))
      physics.push_back(&p);
    else
      contents.push_back(&p);
  }
  const auto refs = [&](const std::vector<const core::Property*>& list) {
    return refsOf(list, f.compId, layer.id);
  };
  if (anyActive(layer, contents, f.t) &&
      sectionHeading(f, "contents", timeline_detail::contentsTitle(context_.doc().project, layer),
                     false, refs(contents)))
    paintSectionRows(f, contents, nullptr, "", false);

  // The 3D sections need a 3D layer and a composition that is not in its 2.5D mode at this time;
  // without composition data the layer's switch decides.
  const bool shows3D = layer.threeD && !(f.comp && f.comp->uses25D(f.t));
  if (shows3D && anyActive(layer, geometry, f.t)) {
    // The lock on this one property speaks for the whole section: a reason dims the heading,
    // removes its reset button and disables the rows.
    const char* note = core::propertyLockReason(layer, "geometry.depth", f.t, f.comp);
    if (sectionHeading(f, "Geometry", "Geometry", note != nullptr, refs(geometry)))
      paintSectionRows(f, geometry, note, "Geometry", false);
  }
  if (shows3D && !layer.material.empty()) {
    std::vector<const core::Property*> material;
    for (const core::Property& p : layer.material)
      material.push_back(&p);
    const char* note = core::propertyLockReason(layer, "material.emission", f.t, f.comp);
    // The empty section name passed for the rows matches no group, so each material group keeps
    // its own heading.
    if (sectionHeading(f, "Material", "Material", note != nullptr, refs(material)))
      paintSectionRows(f, material, note, "", false);
  }
  if (layer.physics && anyActive(layer, physics, f.t) &&
      sectionHeading(f, "Physics", "Physics", false, refs(physics)))
    paintSectionRows(f, physics, nullptr, "Physics", false);
}

// Character Styling, while the viewer's Style tool marks text; it is no
// section, so it can be neither selected nor copied.
void EffectControlsPanel::paintCharacterStyling(Frame& f) {
  const core::Layer& layer = f.layer;
  if (layer.kind != core::LayerKind::Text || !context_.textMarking().markingText()) return;
  const std::string key = std::to_string(layer.id) + ":charStyling";
  const std::string title = "Character Styling";
  Heading heading;
  // Reads the set directly, so the heading starts closed like the effects' parameter groups.
  heading.open = expandedKeys_.count(key) > 0;
  heading.row = {f.x0, f.y, f.x1, f.y + kHeaderRow};
  heading.reset = resetButtonRect(f.x0 + 28 + ui::textWidth(title, 1) + 8, f.y, kHeaderRow);
  paintHeading(f.painter, heading, title, false);
  const core::ObjectId id = layer.id;
  // Resets through an action instead of a property list, since character styling is handled by
  // CharStyleUi. The lambda holds the layer's id, as the reference may no longer be valid at the
  // click.
  resetTargets_.push_back({heading.reset, {}, [this, id] { CharStyleUi::reset(context_, id); }});
  headerToggles_.push_back({key, heading.row});
  f.y += kHeaderRow;
  if (heading.open)
    f.y += charStyleUi_.paint(f.painter, context_, layer.id, {f.x0, f.y, f.x1 - 8, f.y + kRow},
                              kRow, 14, f.valueX);
  f.y += 4;
}

void EffectControlsPanel::paintEffects(ui::Painter& painter, Frame& f) {
  const core::Layer& layer = f.layer;
  const PluginHosts& hosts = pluginHosts();
  // Notes take one line, shortened to fit, and move y on by 22.
  auto noteLine = [&](const std::string& text, int c) {
    painter.drawText(ui::elideText(text, 4, f.w - 40), {f.x0 + 30, f.y, f.x1 - 10, f.y + 20}, 4,
                     colour(c));
    f.y += 22;
  };
  int index = 0;
  for (const core::EffectInstance& effect : layer.effects) {
    // Effects fold by their id in a set of their own, so reordering them does not change which are
    // open.
    const bool open = expandedEffects_.count(effect.id) > 0;
    EffectHeader h;
    h.effect = effect.id;
    // The position in the layer's effect list, needed when a drag ends to correct the target slot.
    h.index = index++;
    h.rect = gfx::Rect::makeXYWH(f.x0, f.y, f.w, kHeaderRow);
    h.twisty = gfx::Rect::makeXYWH(f.x0 + 8, f.y, 16, kHeaderRow);
    h.fxBox = gfx::Rect::makeXYWH(f.x0 + 28, f.y + 5, 22, 16);
    h.removeBox = gfx::Rect::makeXYWH(f.x1 - 30, f.y + 2, 22, 22);
    painter.fillRect(h.rect, colour(dragging_ && dragEffect_ == effect.id ? 4 : 12));
    ui::drawIcon(painter, static_cast<ui::Icon>(open ? 16 : 15), h.twisty, colour(20), 11);
    painter.fillRoundRect(h.fxBox, 4, colour(effect.enabled ? 22 : 5));
    painter.drawText("fx", h.fxBox, 6, colour(effect.enabled ? 24 : 20), ui::Align::Center);
    // Null when the effect's type is not known here; the header is still painted, greyed, with a
    // note below.
    const core::EffectDef* def = core::findEffectDef(effect.effect);
    const std::optional<const char*> reason =
        core::effectUnavailableReason(context_.doc().project, layer, effect, f.t, f.comp);
    const std::string name = core::effectDisplayName(effect);
    const float nameRight = f.x1 - 36;
    painter.drawText(ui::elideText(name, 1, std::max(0.0f, nameRight - (f.x0 + 58))),
                     {f.x0 + 58, f.y, nameRight, f.y + kHeaderRow}, 1,
                     colour(effect.enabled && def && !reason ? 18 : 20));
    ui::drawIcon(painter, static_cast<ui::Icon>(25), h.removeBox, colour(20), 11);
    // Takes all parameters, hidden ones too, so the header's button resets the whole effect.
    std::vector<core::PropertyRef> all;
    for (const core::Property& p : effect.params)
      all.push_back(f.ref(effect.id, p.match));
    const gfx::Rect reset =
        paintResetButton(painter, f.x0 + 58 + ui::textWidth(name, 1) + 8, f.y, kHeaderRow, mouse_);
    resetTargets_.push_back({reset, std::move(all), {}});
    effectHeaders_.push_back(h);
    f.y += kHeaderRow;

    // The notes come before the fold test, so a closed effect still shows why it is not working.
    if (!def) noteLine(missingEffectNote(hosts, effect.effect), 20);
    bool error = false;
    const std::string message = pluginMessageLine(hosts, effect.id, &error);
    if (!message.empty()) noteLine(message, error ? 28 : 19);
    if (reason) noteLine(*reason, 20);
    if (!open) continue;

    // Applies to all parameter rows of this effect and is lifted after them; the next effect must
    // not inherit it.
    propertyUi_.setDisabled(reason.has_value());
    const std::string prefix = std::to_string(effect.id) + ":";
    // Neither start value equals the empty path, so the first parameter is handled as a new group
    // whatever its path.
    std::string lastPath = "\x01", lastTop = "\x01";
    bool topOpen = true, subOpen = true;
    // A parameter group header; answers whether it is open.
    auto groupHeader = [&](const std::string& path, const std::string& text, float e) {
      // The effect's id in the key keeps equal group names in different effects apart.
      const std::string key = prefix + path;
      const bool isOpenNow = expandedKeys_.count(key) > 0;
      const gfx::Rect row{f.x0, f.y + 2, f.x1, f.y + 24};
      ui::drawIcon(painter, static_cast<ui::Icon>(isOpenNow ? 16 : 15),
                   gfx::Rect::makeXYWH(f.x0 + 16 + e, f.y + 2, 16, kRow), colour(19), 10);
      painter.drawText(text, {f.x0 + 36 + e, f.y + 2, f.x1 - 14, f.y + 24}, 1, colour(18));
      std::vector<core::PropertyRef> members;
      for (const core::Property& q : effect.params) {
        const char* qg = core::paramGroup(q.match);
        if (!qg) continue;
        const std::string_view g(qg);
        // Counts the group and all below it. The slash test keeps similar names out: "Glow" takes
        // in "Glow/Edge" but not "Glowing".
        if (g == path || (g.starts_with(path) && g.size() > path.size() && g[path.size()] == '/'))
          members.push_back(f.ref(effect.id, q.match));
      }
      const gfx::Rect button = paintResetButton(painter, f.x0 + 36 + e + ui::textWidth(text, 1) + 8,
                                                f.y + 2, kRow, mouse_);
      resetTargets_.push_back({button, std::move(members), {}});
      headerToggles_.push_back({key, row});
      // Moves on before answering, so the caller's next row starts below the header whether the
      // group is open or not.
      f.y += 26;
      return isOpenNow;
    };

    for (const core::Property& p : effect.params) {
      if (!core::isParamVisible(effect, p.match, f.t, &layer, &context_.doc().project)) continue;
      if (core::isDisabledByRenderer(p.match, f.comp, f.t)) continue;
      const char* g = core::paramGroup(p.match);
      const std::string path = g ? g : "";
      // A path has one level or two, as in "Glow/Edge". Without a slash, substr(0, slash) is the
      // whole path, so the top group equals it.
      const std::size_t slash = path.find('/');
      const bool sub = slash != std::string::npos;
      // As in the sections, headers follow changes of path, so the parameters of a group have to
      // be adjacent.
      if (path != lastPath) {
        lastPath = path;
        const std::string top = path.substr(0, slash);
        if (top != lastTop) {
          lastTop = top;
          topOpen = top.empty() ? true : groupHeader(top, top, 0);
        }
        subOpen = true;
        // The inner header shows only in an open outer group. With the outer one closed, subOpen
        // stays true, but topOpen already hides the rows.
        if (sub && topOpen) subOpen = groupHeader(path, path.substr(slash + 1), 12);
      }
      if (!topOpen || !subOpen) continue;
      // Gives 14 outside groups, 24 in a group and 36 in an inner one.
      const float indent = (path.empty() ? 14.0f : 24.0f) + (sub ? 12.0f : 0.0f);
      const core::ParamDef* pd = core::findParamDef(effect.effect, p.match);
      // These are drawn within the row of the parameter that names them as its partner, so a row
      // of their own would show them twice.
      if (pd && (pd->pairEnd || pd->isCompanion)) continue;
      const core::PropertyRef r = f.ref(effect.id, p.match);
      // A pair shares one tall row of 80 units and skips the extras and modifier rows below.
      if (pd && pd->pairWith && pd->pairLabel) {
        const core::PropertyRef high = f.ref(effect.id, pd->pairWith);
        rows_.push_back(propertyUi_.paintPropertyRow(painter, context_, r, high, pd->pairLabel,
                                                     {f.x0, f.y, f.x1 - 8, f.y + kRow}, indent,
                                                     f.valueX, true));
        f.y += 80;
        continue;
      }
      const core::PropertyRef partner =
          pd && pd->companion ? f.ref(effect.id, pd->companion) : core::PropertyRef{};
      rows_.push_back(propertyUi_.paintValue(painter, context_, r,
                                             {f.x0, f.y, f.x1 - 8, f.y + kRow}, indent, f.valueX,
                                             true, pd && pd->companion ? &partner : nullptr));
      f.y += kRow;

      // Reads f.y when called, so it must be called after the value row has moved y on. Each use
      // then starts right below that row.
      const auto box = [&](float h) { return gfx::Rect{f.x0, f.y, f.x1 - 8, f.y + h}; };
      const std::string& k = p.match;
      // Some parameters carry an extra row with tools of their own, chosen by match name; the
      // first case that fits is the only one painted.
      if (k == "polyMask.path")
        f.y += propertyUi_.paintMaskOutlineRow(painter, context_, r, box(26), 14);
      else if (k == "tracker.mode" || k == "aiMask.view")
        f.y += propertyUi_.paintAiMaskRow(painter, context_, r, box(26), 14);
      else if (k == "time.curve" && effect.enabled && core::retimeSettings(layer).curve)
        f.y += propertyUi_.paintRetimeCurve(painter, context_, f.ref(0, ""), f.x0 + 40, f.y);
      else if (k == "time.interpolation")
        f.y += propertyUi_.paintFrameInterpolationRow(painter, context_, r, box(26), 24);
      else if (k == "autocut.sensitivity")
        f.y += propertyUi_.paintAutoCutRow(painter, context_, r, box(26), 24);
      else if (k == "voiceover.speed")
        f.y += propertyUi_.paintVoiceoverRow(painter, context_, r, box(26), 24);
      else if (k == "voice.amount")
        f.y += propertyUi_.paintVoiceIsolationRow(painter, context_, r, box(22), 24);
      else if (k == "captions.language")
        f.y += propertyUi_.paintCaptionsRow(painter, context_, r, box(26), 24);
      else if (k == "markers.spacing")
        f.y += propertyUi_.paintAutoMarkerRow(painter, context_, r, box(26), 24);
      else if (pd && pd->gradient)
        f.y += propertyUi_.paintPalettePresets(painter, context_, r, box(22), indent);
      f.y += propertyUi_.paintModifierRows(painter, context_, r, box(kRow), indent, f.valueX, true,
                                           rows_);
    }
    propertyUi_.setDisabled(false);
    f.y += 4;
  }
  // The slot after the last effect begins here; dropIndexAt() and the drop line use it in place of
  // a further header.
  effectsBottom_ = f.y;
  if (dragging_) {
    const int s = dropIndex();
    // The line stands at the top of the effect the dragged one would be placed before, or at the
    // bottom when it goes last.
    const float lineY = s < static_cast<int>(effectHeaders_.size())
                            ? effectHeaders_[static_cast<std::size_t>(s)].rect.top
                            : effectsBottom_;
    painter.fillRect({f.x0 + 4, lineY - 1, f.x1 - 4, lineY + 1}, colour(22));
  }
  // Adding the scroll offset back makes the height independent of it: with the top at 0, a scroll
  // of 100 and y at 340 it is 100 + 340 - 40 + 8 = 408.
  contentHeight_ = scroll_ + f.y - (f.y0 + 40) + 8;
}

// There is one slot more than there are effects. With header tops at 100 and 150 and the bottom at
// 200, a y of 130 is nearest to slot 1, between the two effects.
int EffectControlsPanel::dropIndexAt(float y0) const {
  const int n = static_cast<int>(effectHeaders_.size());
  int best = 0;
  float bestDistance = 1e30f;
  for (int k = 0; k <= n; ++k) {
    const float y = k < n ? effectHeaders_[static_cast<std::size_t>(k)].rect.top : effectsBottom_;
    const float d = std::abs(y - y0);
    if (d <= bestDistance) { // on a tie the lower slot wins
      best = k;
      bestDistance = d;
    }
  }
  return best;
}

void EffectControlsPanel::setOpen(const std::string& key, bool open) {
  // Transform's headings are open while absent, every other while present.
  if (open != isTransformKey(key))
    expandedKeys_.insert(key);
  else
    expandedKeys_.erase(key);
}

void EffectControlsPanel::setEffectOpen(core::ObjectId effect, bool open) {
  if (open)
    expandedEffects_.insert(effect);
  else
    expandedEffects_.erase(effect);
}

// ---- selection ----

namespace {

template <class T> bool holds(const std::vector<T>& list, const T& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

} // namespace

void EffectControlsPanel::paintSelection(ui::Painter& painter) {
  // Also checks the layer, so marks are not shown on one the selection was not made on.
  if (!hasSelection() || selectionLayer_ != context_.selection().selectedLayer()) return;
  // Keeps the theme colour's lower 24 bits and sets the top byte to 0x2C, a faint alpha that
  // leaves the text readable.
  const std::uint32_t fill = (colour(22) & 0x00FFFFFFu) | 0x2C000000u;
  for (const EffectHeader& h : effectHeaders_)
    if (holds(selectedEffects_, h.effect)) painter.fillRect(h.rect, fill);
  for (const Section& s : sections_)
    if (holds(selectedGroups_, s.key)) painter.fillRect(s.rect, fill);
  for (const PropertyUi::Row& row : rows_)
    if (holds(selectedProperties_, row.ref)) painter.fillRect(row.rect, fill);
  for (const PropertyUi::ModifierHeaderHit& hit : propertyUi_.modifierHeaders())
    if (holds(selectedModifiers_,
              ModifierRef{hit.property, static_cast<std::int64_t>(hit.modifierIndex)}))
      painter.fillRect(hit.row, fill);
}

bool EffectControlsPanel::hasSelection() const {
  return !selectedEffects_.empty() || !selectedGroups_.empty() || !selectedProperties_.empty() ||
         !selectedModifiers_.empty();
}

void EffectControlsPanel::clearSelection() {
  selectionLayer_ = 0;
  selectedEffects_.clear();
  selectedGroups_.clear();
  selectedProperties_.clear();
  selectedModifiers_.clear();
}

// A plain click replaces the selection of all four kinds with one item. A toggle adds or removes
// the item and keeps the rest, so effects, sections, properties and modifiers can be selected
// together.
template <class T>
void EffectControlsPanel::selectIn(std::vector<T>& list, const T& item, bool toggle) {
  if (toggle) {
    // A selection belongs to one layer, so marks from another are dropped before the toggle.
    if (selectionLayer_ != context_.selection().selectedLayer()) clearSelection();
    selectionLayer_ = context_.selection().selectedLayer();
    const auto at = std::find(list.begin(), list.end(), item);
    if (at != list.end())
      list.erase(at);
    else
      list.push_back(item);
  } else {
    clearSelection();
    selectionLayer_ = context_.selection().selectedLayer();
    list.push_back(item);
  }
  // Selecting here gives up the selected keys.
  context_.services().clearKeySelection();
}

void EffectControlsPanel::selectEffect(core::ObjectId effect, bool toggle) {
  selectIn(selectedEffects_, effect, toggle);
}

void EffectControlsPanel::selectGroup(const Section& section, bool toggle) {
  selectIn(selectedGroups_, section.key, toggle);
}

void EffectControlsPanel::selectProperty(const core::PropertyRef& ref, bool toggle) {
  selectIn(selectedProperties_, ref, toggle);
}

void EffectControlsPanel::selectModifier(const ModifierRef& modifier, bool toggle) {
  selectIn(selectedModifiers_, modifier, toggle);
}

// Turns the selection into copies that no longer depend on the layer. Nothing selected, or a layer
// that is gone, gives no result. Whole sections are taken from the headings of the last paint.
std::optional<core::LayerPieces> EffectControlsPanel::selectedPieces() const {
  if (!hasSelection()) return std::nullopt;
  const core::Layer* layer =
      context_.doc().project.findLayer(context_.activeComp(), selectionLayer_);
  if (!layer) return std::nullopt;
  core::LayerPieces pieces;
  pieces.sourceIn = layer->in;
  // Walks the layer's effects rather than the selection, so the copies keep the order of the stack
  // and not that of the clicks.
  for (const core::EffectInstance& e : layer->effects)
    if (holds(selectedEffects_, e.id)) pieces.effects.push_back(e);
  std::vector<core::PropertyRef> list;
  for (const Section& s : sections_) {
    if (!holds(selectedGroups_, s.key)) continue;
    list.insert(list.end(), s.refs.begin(), s.refs.end());
    // The text animator is no property in the section's list, so it is added separately when
    // Contents of a text layer is selected.
    if (s.key.ends_with(":contents") && layer->kind == core::LayerKind::Text &&
        core::qta::hasTextAnimator(*layer) && layer->textAnimator)
      pieces.textAnimator = *layer->textAnimator;
  }
  // A property selected on its own may already have come in with its section; it is then not added
  // again.
  for (const core::PropertyRef& r : selectedProperties_)
    if (!holds(list, r)) list.push_back(r);
  // Pieces name the effect by its type, because the id means nothing on another layer. Properties
  // of the layer itself get an empty name.
  const auto effectKey = [&](core::ObjectId effect) {
    const core::EffectInstance* e = effect ? layer->findEffect(effect) : nullptr;
    return e ? e->effect : std::string();
  };
  // A reference that no longer leads to a property is left out.
  for (const core::PropertyRef& r : list)
    if (const core::Property* p = context_.doc().project.findProperty(r))
      pieces.properties.push_back({effectKey(r.effect), *p});
  for (const ModifierRef& m : selectedModifiers_) {
    const core::Property* p = context_.doc().project.findProperty(m.ref);
    // The modifier may have been removed since it was selected, so its index is checked against
    // the present list.
    if (!p || m.index < 0 || m.index >= static_cast<std::int64_t>(p->modifiers.size())) continue;
    pieces.modifiers.push_back(
        {effectKey(m.ref.effect), m.ref.match, p->modifiers[static_cast<std::size_t>(m.index)]});
  }
  return pieces;
}

std::vector<ui::MenuItem> EffectControlsPanel::copyPasteItems(bool withCopyAll) {
  std::vector<ui::MenuItem> items;
  ui::MenuItem copy;
  copy.label = "Copy";
  copy.shortcut = "Ctrl+C";
  copy.action = [this] { context_.clipboard().copy(); };
  items.push_back(std::move(copy));
  const core::Layer* layer = shownLayer();
  if (withCopyAll && layer && !layer->effects.empty()) {
    ui::MenuItem all;
    all.label = "Copy All Effects";
    // Holds ids and looks the layer up again at the click, as the menu can stay open while the
    // project changes. With another composition active by then, nothing is copied.
    const core::ObjectId comp = context_.activeComp(), id = layer->id;
    all.action = [this, comp, id] {
      if (context_.activeComp() != comp) return;
      const core::Layer* still = context_.doc().project.findLayer(comp, id);
      if (!still) return;
      core::LayerPieces pieces;
      pieces.effects = still->effects;
      pieces.sourceIn = still->in;
      context_.clipboard().copyPieces(std::move(pieces));
    };
    items.push_back(std::move(all));
  }
  ui::MenuItem paste;
  paste.label = "Paste";
  paste.shortcut = "Ctrl+V";
  // Decided when the menu is built, not when it is clicked.
  paste.enabled = context_.clipboard().hasPiecesToPaste();
  paste.action = [this] { context_.clipboard().paste(); };
  items.push_back(std::move(paste));
  return items;
}

std::vector<ui::MenuItem> EffectControlsPanel::rowMenuItems(const core::PropertyRef& ref,
                                                            int modifierIndex) {
  // A row of another layer gets no menu, since the selection made below belongs to the selected
  // layer.
  if (ref.layer != context_.selection().selectedLayer()) return {};
  // A negative index means the property's own row, otherwise one of its modifiers. An item not yet
  // selected becomes the only selection, so Copy acts on the row that was clicked; one already
  // selected keeps the others with it.
  if (modifierIndex < 0) {
    if (!holds(selectedProperties_, ref)) {
      clearSelection();
      selectionLayer_ = ref.layer;
      selectedProperties_.push_back(ref);
    }
  } else {
    const ModifierRef modifier{ref, modifierIndex};
    if (!holds(selectedModifiers_, modifier)) {
      clearSelection();
      selectionLayer_ = ref.layer;
      selectedModifiers_.push_back(modifier);
    }
  }
  std::vector<ui::MenuItem> items = copyPasteItems(false);
  const core::Property* p = modifierIndex < 0 ? context_.doc().project.findProperty(ref) : nullptr;
  const core::Layer* layer = context_.doc().project.findLayer(ref.comp, ref.layer);
  if (p && layer && !p->expression.empty()) {
    const core::EffectInstance* e = ref.effect ? layer->findEffect(ref.effect) : nullptr;
    core::LayerPieces pieces;
    // Copies the expression alone, without the property's value or keys.
    pieces.expressions.push_back({e ? e->effect : std::string(), ref.match, p->expression});
    pieces.sourceIn = layer->in;
    ui::MenuItem only;
    only.label = "Copy Expression Only";
    only.action = [this, pieces] { context_.clipboard().copyPieces(pieces); };
    // Goes right after Copy, which copyPasteItems() always puts first, so the position exists.
    items.insert(items.begin() + 1, std::move(only));
  }
  return items;
}

void EffectControlsPanel::openPanelMenu(gfx::Point at) {
  ui::Host* host = this->host();
  if (!host || !host->root()) return;
  auto menu = std::make_unique<ui::Menu>(copyPasteItems(true));
  menu->showAt(at, host->root()->bounds);
  host->pushOverlay(std::move(menu), false);
}

void EffectControlsPanel::editText(core::ObjectId layer) {
  context_.services().showPanel("effectControls");
  // Contents is closed by default and has to be open for the text box to be painted; scrolling to
  // the top brings it into view.
  expandedKeys_.insert(std::to_string(layer) + ":contents");
  scroll_ = 0;
  propertyUi_.focusTextBox({context_.activeComp(), layer, 0, "text.source"});
}

// ---- input ----

bool EffectControlsPanel::effectPress(const EffectHeader& header, const ui::MouseEvent& e) {
  const gfx::Point p{e.x, e.y};
  // The small boxes are tested before the header itself, because they lie inside it. Every path
  // returns true, so a press on a header goes no further.
  if (header.removeBox.contains(p)) {
    context_.doc().removeEffect(context_.activeComp(), context_.selection().selectedLayer(),
                                header.effect);
    return true;
  }
  const core::Layer* layer = shownLayer();
  const core::EffectInstance* effect = layer ? layer->findEffect(header.effect) : nullptr;
  if (!effect) return true;
  if (header.fxBox.contains(p)) {
    context_.doc().setEffectEnabled(context_.activeComp(), context_.selection().selectedLayer(),
                                    header.effect, !effect->enabled);
    return true;
  }
  if (e.button != 1) return true;
  selectEffect(header.effect, false);
  context_.viewerToolCommands().editEffectInViewer(context_.selection().selectedLayer(),
                                                   header.effect);
  // Only notes the press. Whether it folds the effect or moves it is settled in onMouseMove() and
  // onMouseUp().
  dragEffect_ = header.effect;
  dragIndex_ = header.index;
  pressY_ = dragY_ = e.y;
  pressed_ = true;
  dragging_ = false;
  return true;
}

bool EffectControlsPanel::onMouseDown(const ui::MouseEvent& e) {
  const gfx::Point p{e.x, e.y};
  mouse_ = p;
  // Comes first so that a press starting a pick whip is not taken as a selection or fold.
  if (propertyUi_.startPickWhip(context_, rows_, e)) return true;
  if (e.button == 3) {
    for (const EffectHeader& h : effectHeaders_)
      if (h.rect.contains(p)) {
        // An item already selected keeps the whole selection, so the menu applies to all of it.
        if (!holds(selectedEffects_, h.effect)) selectEffect(h.effect, false);
        openPanelMenu(p);
        return true;
      }
    for (const Section& s : sections_)
      if (s.rect.contains(p)) {
        if (!holds(selectedGroups_, s.key)) selectGroup(s, false);
        openPanelMenu(p);
        return true;
      }
    if (!propertyUi_.contextMenu(context_, rows_, e)) openPanelMenu(p);
    return true;
  }
  const bool ctrl = (e.mods & ui::kModCtrl) != 0;
  // Handled before the fold toggles, so a Ctrl-click on a heading selects it without folding it.
  if (ctrl && e.button == 1) {
    for (const Section& s : sections_)
      if (s.rect.contains(p)) {
        selectGroup(s, true);
        return true;
      }
    for (const EffectHeader& h : effectHeaders_)
      if (h.rect.contains(p) && !h.fxBox.contains(p) && !h.removeBox.contains(p)) {
        selectEffect(h.effect, true);
        return true;
      }
  }
  if (e.button == 1) {
    for (const PropertyUi::ModifierHeaderHit& hit : propertyUi_.modifierHeaders()) {
      // Presses on the modifier's own controls are left for propertyUi_ further down; the rest of
      // its header selects it.
      if (!hit.row.contains(p) || hit.chevron.contains(p) || hit.remove.contains(p)) continue;
      // Widened by 4 units each way, so a near miss of the checkbox does not select instead.
      const gfx::Rect box{hit.checkbox.left - 4, hit.checkbox.top - 4, hit.checkbox.right + 4,
                          hit.checkbox.bottom + 4};
      if (box.contains(p)) continue;
      selectModifier({hit.property, static_cast<std::int64_t>(hit.modifierIndex)}, ctrl);
      return true;
    }
    for (const PropertyUi::Row& row : rows_) {
      if (!row.rect.contains(p)) continue;
      // Only the label part of a row selects; a press from just before the first value box on is
      // meant for editing.
      const float edge = row.boxes.empty() ? row.rect.right : row.boxes.front().left - 4;
      const gfx::Rect watch{row.stopwatch.left - 4, row.stopwatch.top - 4, row.stopwatch.right + 4,
                            row.stopwatch.bottom + 4};
      // Leaves the loop rather than trying other rows: the press belongs to this one and reaches
      // propertyUi_ below.
      if (e.x >= edge || watch.contains(p)) break;
      selectProperty(row.ref, ctrl);
      return true;
    }
  }
  // Reset buttons lie inside heading rows, so they have to be tested before the folds and the
  // effect headers.
  for (const ResetTarget& target : resetTargets_)
    if (target.rect.contains(p)) {
      if (target.action)
        target.action();
      else
        context_.doc().resetProperty(target.refs, context_.time().currentTime());
      return true;
    }
  for (const HeaderToggle& toggle : headerToggles_)
    if (toggle.rect.contains(p)) {
      // erase() returns 0 if the key was absent, and then it is inserted. Flipping membership
      // works for Transform too, whose meaning is reversed.
      if (!expandedKeys_.erase(toggle.key)) expandedKeys_.insert(toggle.key);
      // A click on a section heading also selects it; group headings have no entry in sections_
      // and only fold.
      for (const Section& s : sections_)
        if (s.key == toggle.key) selectGroup(s, false);
      return true;
    }
  for (const EffectHeader& h : effectHeaders_)
    if (h.rect.contains(p)) return effectPress(h, e);
  if (charStyleUi_.mouseDown(context_, e)) return true;
  if (propertyUi_.mouseDown(context_, rows_, e)) return true;
  // A press that hit nothing clears the selection and is passed on as not consumed.
  clearSelection();
  return false;
}

void EffectControlsPanel::onMouseMove(const ui::MouseEvent& e) {
  mouse_ = {e.x, e.y};
  if (pressed_) {
    dragY_ = e.y;
    // Movement of up to 4 units still counts as a click. Once passed, the drag stays on even if
    // the pointer returns.
    if (std::abs(dragY_ - pressY_) > 4) dragging_ = true;
    // While an effect is dragged the rows get no mouse moves, so they neither highlight nor
    // change.
    if (dragging_) return;
  }
  propertyUi_.setMouse(mouse_);
  charStyleUi_.setHover(mouse_);
  propertyUi_.mouseMove(context_, e);
  charStyleUi_.mouseMove(context_, e);
}

void EffectControlsPanel::onMouseUp(const ui::MouseEvent&) {
  if (pressed_) {
    if (dragging_) {
      const int s = dropIndex();
      // The slot is counted with the dragged effect still in the list. Moving effect 1 to slot 3
      // ends at index 2, because taking it out shifts the later ones down; moving up needs no
      // correction.
      const int to = dragIndex_ < s ? s - 1 : s;
      context_.doc().moveEffect(context_.activeComp(), context_.selection().selectedLayer(),
                                dragEffect_, to);
    } else if (!expandedEffects_.erase(dragEffect_)) {
      expandedEffects_.insert(dragEffect_);
    }
    dragEffect_ = 0;
    dragIndex_ = 0;
    dragY_ = 0;
    pressed_ = false;
    dragging_ = false;
  }
  // Passed on after each release, so an edit begun in a row can finish.
  propertyUi_.mouseUp(context_);
  charStyleUi_.mouseUp(context_);
}

bool EffectControlsPanel::onWheel(const ui::MouseEvent& e) {
  scroll_ -= e.delta * kWheelStep;
  // Clamped here at once, with the same limits as in paint(), so turning the wheel past the end
  // builds up no hidden distance.
  scroll_ = std::clamp(scroll_, 0.0f, std::max(0.0f, contentHeight_ - (bounds.height() - kBand)));
  return true;
}

void EffectControlsPanel::onHover(bool entered) {
  if (entered) return;
  // Puts the pointer far outside, so no row or reset button stays highlighted after it has left.
  mouse_ = {-1e9f, -1e9f};
  propertyUi_.setMouse(mouse_);
  charStyleUi_.setHover(mouse_);
}

} // namespace tarn::app
