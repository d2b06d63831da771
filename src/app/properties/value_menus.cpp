/*
 * Builds the menu a value box opens and carries out the entry that is picked. valueMenuItems reads
 * the property at the current time and hands over to one of four builders: text choices, modifier
 * layer settings, layer pickers, or enumerations for the rest. Picks from three of them go through
 * writeOnSelection to setValueOnSelection and so reach the other selected layers, while
 * parameterLayerItems writes the one property alone. Building a menu changes nothing in the
 * document; writes happen only inside the entries' actions.
 */
#include "app/properties/value_menus.h"

#include "app/properties/typed_entry.h"
#include "app/properties/value_text.h"
#include "app/state/panel_context.h"
#include "core/base/material_keys.h"
#include "core/editing/menus.h"
#include "core/editing/param_menu.h"
#include "core/model/effect_def.h"
#include "core/model/layer_rules.h"
#include "core/model/modifier_table.h"

#include <algorithm>
#include <numeric>

namespace tarn::app {
namespace {

ui::MenuItem entry(std::string label, bool checked, std::function<void()> action) {
  ui::MenuItem item;
  item.label = std::move(label);
  item.checked = checked;
  item.action = std::move(action);
  return item;
}

// A disabled line without an action, used to explain an empty list or to show a stored value that
// can't be picked.
ui::MenuItem note(std::string label, bool checked = false) {
  ui::MenuItem item;
  item.label = std::move(label);
  item.enabled = false;
  item.checked = checked;
  return item;
}

// The action runs after the builder has returned, so it holds its own copies of the context, the
// reference and the value. The time is read when the entry is picked, so the write lands on the
// current time of that moment and not of the menu's opening.
std::function<void()> writeOnSelection(const PanelContext& ctx, const core::PropertyRef& ref,
                                       core::Value value, std::string stepName) {
  return [ctx, ref, value = std::move(value), stepName = std::move(stepName)] {
    setValueOnSelection(ctx, ref, value, ctx.time().currentTime(), stepName);
  };
}

std::vector<ui::MenuItem> textChoiceItems(const PanelContext& ctx, const core::PropertyRef& ref,
                                          const std::string& match, const std::string& current,
                                          const std::string& name) {
  std::vector<ui::MenuItem> items;
  bool ticked = false;
  if (const auto menu = core::paramMenu(ref.effect, match)) {
    // Labels are shown and keys are stored; a label without a key, or a key without a label, gets
    // no entry.
    const std::size_t n = std::min(menu->labels.size(), menu->keys.size());
    for (std::size_t i = 0; i < n; ++i) {
      const bool on = menu->keys[i] == current;
      ticked = ticked || on;
      items.push_back(
          entry(menu->labels[i], on, writeOnSelection(ctx, ref, menu->keys[i], "Change " + name)));
    }
  }
  // The stored key matches no entry, so it is shown ticked but disabled instead of leaving the
  // menu without a tick. Both inserts go to the front, so the note added last ends up above the
  // separator.
  if (!ticked && !current.empty()) {
    items.insert(items.begin(), ui::MenuItem::makeSeparator());
    items.insert(items.begin(), note(current + " (not available)", true));
  }
  return items;
}

std::vector<ui::MenuItem> enumItems(const PanelContext& ctx, const core::PropertyRef& ref,
                                    const std::string& match, std::int64_t current,
                                    const std::string& name) {
  std::vector<std::string> labels;
  std::vector<std::int32_t> keys;
  // An effect may bring its own labels and values; a property with effect 0 isn't asked for them
  // and uses the built-in options.
  std::optional<core::ParamMenu> plugin =
      ref.effect != 0 ? core::pluginParamMenu(ref.effect, match) : std::nullopt;
  if (plugin) {
    labels = plugin->labels;
    keys = plugin->values;
  } else {
    labels = core::menuOptions(match);
    if (const core::ParamDef* def = core::findParamDef(match))
      keys = def->menuValues;
    else if (match == "renderer.engine")
      keys = {1, 2, 0};
  }
  // The keys decide only the order of display. What is compared and written is the label's
  // original place: with three labels and keys {1, 2, 0}, place 2 is listed first and picking it
  // writes 2, not 0.
  std::vector<std::size_t> order(labels.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // With lists of different lengths the labels keep their own order, which also keeps keys[a] and
  // keys[b] in range. The stable sort leaves labels with equal keys in that order too.
  if (keys.size() == labels.size())
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<ui::MenuItem> items;
  for (std::size_t i : order) {
    const auto index = static_cast<std::int64_t>(i);
    items.push_back(
        entry(labels[i], index == current, writeOnSelection(ctx, ref, index, "Change " + name)));
  }
  return items;
}

// Describes the menu of a modifier setting that names a layer: first labels the entry that stores
// 0, and step names the undo step when several layers are written.
struct ModifierLayerMenu {
  std::string_view match;
  const char* first;
  const char* step;
};
constexpr ModifierLayerMenu kModifierLayerMenus[] = {
    {"polyline.layer", "None", "Change Polyline Layer"},
    {"track.layer", "None", "Change Tracker Layer"},
    {"proximity.target", "None", "Change Target Layer"},
    {"audio.layer", "Comp Audio", "Change Audio Layer"},
};

// The number is the layer's place in the composition, counted from 1, not its place in the menu.
// When layers are left out, a menu may read 2., 5., and still agree with numberedLayer in the
// value boxes.
std::string numbered(int index, const core::Layer& layer) {
  return std::to_string(index + 1) + ". " + layer.name;
}

std::vector<ui::MenuItem> modifierLayerItems(const PanelContext& ctx, const core::PropertyRef& ref,
                                             const ModifierLayerMenu& menu, std::int64_t current) {
  std::vector<ui::MenuItem> items;
  items.push_back(
      entry(menu.first, current == 0, writeOnSelection(ctx, ref, std::int64_t{0}, menu.step)));
  items.push_back(ui::MenuItem::makeSeparator());
  // The property that carries the modifier decides which tracker layers qualify and which note
  // explains an empty list. It stays empty when the key doesn't parse as a modifier setting.
  const auto mk = core::parseModifierParamKey(ref.match);
  const std::string owner = mk ? mk->match : std::string();
  bool any = false;
  if (const core::CompData* comp = ctx.doc().project.findComp(ref.comp)) {
    for (std::size_t i = 0; i < comp->layers.size(); ++i) {
      const core::Layer& layer = comp->layers[i];
      // A layer is never offered as its own source.
      if (layer.id == ref.layer) continue;
      // "proximity.target" has no test below, so every other layer qualifies for it.
      bool qualifies = true;
      if (menu.match == "polyline.layer") qualifies = layer.kind == core::LayerKind::Shape;
      if (menu.match == "track.layer")
        qualifies =
            core::isTrackSourceLayer(ctx.doc().project, ref.comp, layer.id, ref.layer, owner);
      if (menu.match == "audio.layer") qualifies = ctx.doc().project.hasAudio(layer);
      if (!qualifies) continue;
      any = true;
      items.push_back(entry(numbered(static_cast<int>(i), layer), current == layer.id,
                            writeOnSelection(ctx, ref, std::int64_t{layer.id}, menu.step)));
    }
  }
  // Only the tracker menu explains why it is empty; the others then show just their first entry
  // and the separator.
  if (!any && menu.match == "track.layer")
    items.push_back(note(owner == "transform.position" ? "No layer has a Tracker"
                                                       : "No Tracker tracks rotation and scale"));
  return items;
}

std::vector<ui::MenuItem> parameterLayerItems(const PanelContext& ctx, const core::PropertyRef& ref,
                                              const std::string& match, std::int64_t current) {
  const core::ParamDef* def = core::findParamDef(match);
  // Makes one action per layer id. The inner lambda copies what it needs, because this outer one
  // is gone by the time an entry is picked. It calls setValue directly, so the pick doesn't spread
  // over the selection.
  const auto write = [ctx, ref](std::int64_t id) {
    return [ctx, ref, id] { ctx.doc().setValue(ref, id, ctx.time().currentTime()); };
  };
  std::vector<ui::MenuItem> items;
  items.push_back(entry(def && def->noneLabel ? def->noneLabel : "None", current == 0, write(0)));
  items.push_back(ui::MenuItem::makeSeparator());
  const bool physicsOnly = def && def->physicsLayersOnly;
  bool any = false;
  if (const core::CompData* comp = ctx.doc().project.findComp(ref.comp)) {
    for (std::size_t i = 0; i < comp->layers.size(); ++i) {
      const core::Layer& layer = comp->layers[i];
      if (layer.id == ref.layer) continue;
      // Where only physics layers are allowed, a text whose letters move separately is left out as
      // well, even though it has physics.
      if (physicsOnly && (!layer.physics || core::textPhysicsPerLetter(layer))) continue;
      // A material can take its picture only from a layer that has an image source.
      if (core::isMaterialLayerProperty(match) && !layer.hasImageSource()) continue;
      any = true;
      items.push_back(
          entry(numbered(static_cast<int>(i), layer), current == layer.id, write(layer.id)));
    }
  }
  if (!any)
    items.push_back(
        note(physicsOnly ? "No physics layers in this comp" : "No other layers in this comp"));
  return items;
}

} // namespace

std::vector<core::PropertyRef> selectionTargets(const PanelContext& ctx,
                                                const core::PropertyRef& ref) {
  // The edited property comes first and is always present, so a size of 1 means that the write has
  // nothing to spread to.
  std::vector<core::PropertyRef> targets{ref};
  for (core::PropertyRef& other : editTargets(ctx, ref))
    targets.push_back(std::move(other));
  return targets;
}

void setValueOnSelection(const PanelContext& ctx, const core::PropertyRef& ref,
                         const core::Value& value, core::Time t, const std::string& stepName) {
  // The targets are worked out at the time of the write, so a menu pick follows the selection as
  // it is then.
  const std::vector<core::PropertyRef> targets = selectionTargets(ctx, ref);
  if (targets.size() == 1) {
    ctx.doc().setValue(ref, value, t);
    return;
  }
  core::Document::UndoGroup group(ctx.doc(), stepName);
  // Every target gets the same whole value, without the per-layer conversion commitTypedText
  // makes.
  for (const core::PropertyRef& target : targets)
    ctx.doc().setValue(target, value, t);
}

std::vector<ui::MenuItem> valueMenuItems(const PanelContext& ctx, const core::PropertyRef& ref) {
  const core::Property* p = ctx.doc().project.findProperty(ref);
  if (!p) return {};
  const std::string name = p->name.str();
  const std::string match = p->match.str();
  const core::Value v = p->keyframeValueAt(ctx.time().currentTime());
  // Tested first because a text choice stores a string, while the menus below compare integers.
  if (isTextChoice(*p)) {
    const auto* text = std::get_if<std::string>(&v);
    return textChoiceItems(ctx, ref, match, text ? *text : std::string(), name);
  }
  const auto* index = std::get_if<std::int64_t>(&v);
  // A value that isn't an integer counts as 0, which ticks the "None" entry of a layer menu or
  // option 0 of an enumeration.
  const std::int64_t current = index ? *index : 0;
  // The table goes before the general picker test, so its keys keep their own filters, first entry
  // and step name.
  for (const ModifierLayerMenu& menu : kModifierLayerMenus)
    if (match == menu.match) return modifierLayerItems(ctx, ref, menu, current);
  if (isLayerPickerKey(match)) return parameterLayerItems(ctx, ref, match, current);
  return enumItems(ctx, ref, match, current, name);
}

} // namespace tarn::app
