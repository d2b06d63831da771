// The timeline's menus (right click, the Mode, Track Matte and Parent
// cells, marker colours), the in-place rename of a layer and the commands
// and queries over the keyframe selection.
#include "app/state/commands.h"
#include "app/state/window_services.h"
#include "app/timeline/timeline_panel.h"
#include "ui/color_picker.h"
#include "ui/host.h"
#include "ui/menu.h"
#include "ui/text_field.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace tarn::app {
namespace {

// A preset row of the marker colour menus. The channels run from 0 to 1, and there is no alpha
// because markerColorItems always passes 1 for it.
struct MarkerColour {
  const char* label;
  double r, g, b;
};

// The order here is the order in the menu. Two presets must differ by at least 0.01 in some
// channel, or markerColorItems could tick both for one colour.
constexpr MarkerColour kMarkerColours[] = {
    {"White", 1.0, 1.0, 1.0},    {"Red", 0.95, 0.27, 0.27},   {"Orange", 1.0, 0.58, 0.16},
    {"Yellow", 1.0, 0.86, 0.22}, {"Green", 0.3, 0.86, 0.43},  {"Cyan", 0.25, 0.82, 0.92},
    {"Blue", 0.3, 0.52, 1.0},    {"Purple", 0.66, 0.42, 1.0}, {"Pink", 1.0, 0.45, 0.75},
};

// Rows that only open a submenu pass a null action. Swatch, shortcut and submenu are set by the
// caller on the returned item.
ui::MenuItem item(std::string label, std::function<void()> action, bool enabled = true,
                  bool checked = false) {
  ui::MenuItem m;
  m.label = std::move(label);
  m.action = std::move(action);
  m.enabled = enabled;
  m.checked = checked;
  return m;
}

// The Layer menu's rows for the layer menu: no "New " rows, no doubled or
// trailing separators (the separator before them counts).
void appendLayerMenu(std::vector<ui::MenuItem>& items, std::vector<ui::MenuItem> layerMenu) {
  for (ui::MenuItem& m : layerMenu) {
    // rfind with position 0 tests the start of the label only, so "New Solid" is dropped while a
    // label with "New " further in stays. The context menu has already added its own New Layer
    // submenu by then.
    if (!m.separator && m.label.rfind("New ", 0) == 0) continue;
    // Dropping the "New " rows can bring two separators together. As items already holds the
    // caller's rows, a separator at the head of layerMenu also goes when the caller's last row is
    // one.
    if (m.separator && !items.empty() && items.back().separator) continue;
    items.push_back(std::move(m));
  }
  // One pop is enough, since the loop above lets no second separator in a row through. If nothing
  // of the layer menu was kept, this takes off the caller's own separator.
  if (!items.empty() && items.back().separator) items.pop_back();
}

// The composition is not part of the key, so refs that differ only in it would share a group. The
// maps built on this key sort it as text: layer 10 comes before layer 2.
std::string groupingKey(const core::PropertyRef& ref) {
  return std::to_string(ref.layer) + ":" + std::to_string(ref.effect) + ":" + ref.match;
}

} // namespace

// With `below` set the menu hangs under that rectangle and `at` is ignored. The rectangle is read
// during the call only, so a pointer into a row record will do. The host takes ownership of the
// menu.
void TimelinePanel::showMenu(std::vector<ui::MenuItem> items, const gfx::Rect* below,
                             gfx::Point at) {
  ui::Host* h = host();
  if (!h || !h->root()) return;
  auto menu = std::make_unique<ui::Menu>(std::move(items));
  if (below)
    menu->showBelow(*below, h->root()->bounds);
  else
    menu->showAt(at, h->root()->bounds);
  h->pushOverlay(std::move(menu), false);
}

// Every choice reaches the caller through `pick`, with alpha 1. `grouped` matters to the Custom
// row alone: the presets call `pick` once and open no undo group here.
std::vector<ui::MenuItem> TimelinePanel::markerColorItems(core::Color current,
                                                          std::function<void(core::Color)> pick,
                                                          gfx::Rect anchor, bool grouped) {
  std::vector<ui::MenuItem> items;
  for (const MarkerColour& row : kMarkerColours) {
    const core::Color colour{row.r, row.g, row.b, 1.0};
    // Both captures are copies, because the action runs long after this loop and its locals have
    // ended.
    ui::MenuItem m = item(row.label, [pick, colour] { pick(colour); });
    m.swatch = gfx::Color4f{static_cast<float>(row.r), static_cast<float>(row.g),
                            static_cast<float>(row.b), 1.0f};
    // The tolerance absorbs the trip through the picker's floats, where 0.95 comes back as about
    // 0.94999999. Alpha is not compared.
    m.checked = std::abs(current.r - row.r) < 0.01 && std::abs(current.g - row.g) < 0.01 &&
                std::abs(current.b - row.b) < 0.01;
    items.push_back(std::move(m));
  }
  // The host is looked up again when the row is chosen, not when the menu is built, and the row
  // does nothing if there is none by then.
  items.push_back(item("Custom\xE2\x80\xA6", [this, current, pick, anchor, grouped] {
    ui::Host* h = host();
    if (!h || !h->root()) return;
    // One visit of the picker is one step.
    if (grouped) ctx_.doc().beginUndoGroup("Marker Color");
    // The undo group opened above stays open across all the picks and is ended by the last
    // callback. Both ends test the same captured `grouped`, which keeps begin and end paired.
    auto picker = std::make_unique<ui::ColorPicker>(
        gfx::Color4f{static_cast<float>(current.r), static_cast<float>(current.g),
                     static_cast<float>(current.b), 1.0f},
        [pick](gfx::Color4f c) {
          pick(core::Color{c.r, c.g, c.b, 1.0});
        },
        [this, grouped] {
          if (grouped) ctx_.doc().endUndoGroup();
        });
    picker->showBelow(anchor, h->root()->bounds);
    h->pushOverlay(std::move(picker), false);
  }));
  return items;
}

// The areas are tried in a fixed order: property rows, the header item, markers, layer rows, then
// the empty panel. The first hit shows its menu and returns, so an area that overlaps a later one
// wins. The rectangles are those of the last paint.
void TimelinePanel::openContextMenu(const ui::MouseEvent& e) {
  if (propertyUi_.contextMenu(ctx_, propertyRows_, e)) return;
  const core::CompData* comp = ctx_.time().activeCompData();
  if (!comp) return;
  const gfx::Point p{e.x, e.y};
  // The actions capture this id by value, so they act on the composition the menu was opened in
  // even if another has become active since.
  const core::ObjectId compId = ctx_.activeComp();
  std::vector<ui::MenuItem> items;

  for (const HeaderItem& header : headerItems_) {
    // Only a header item with action 14 has this menu; a click on another one falls through to the
    // tests below.
    if (header.action != 14 || !header.rect.contains(p)) continue;
    const core::Color current{
        ctx_.preferences().markerColor()[0], ctx_.preferences().markerColor()[1],
        ctx_.preferences().markerColor()[2], ctx_.preferences().markerColor()[3]};
    // Not grouped, because the choice is written to the preferences and not to the document.
    items = markerColorItems(
        current,
        [this](core::Color c) {
          ctx_.preferences().setNewMarkerColor({c.r, c.g, c.b, c.a});
        },
        header.rect, false);
    items.push_back(ui::MenuItem::makeSeparator());
    const std::size_t n = comp->markers.size();
    // One marker reads "Delete the Marker", four read "Delete All 4 Markers". With none the row
    // still shows, but is disabled.
    items.push_back(item(
        n == 1 ? "Delete the Marker" : "Delete All " + std::to_string(n) + " Markers",
        [this, compId] {
          // The remembered marker time is reset to -1 along with the markers, so it does not go on
          // naming one that is gone.
          ctx_.doc().clearMarkers(compId);
          ctx_.marks().setLastMarkerTime(-1);
        },
        n > 0));
    showMenu(std::move(items), nullptr, p);
    return;
  }

  for (const MarkerHit& hit : markerHits_) {
    if (!hit.rect.contains(p)) continue;
    const core::Time t = hit.time;
    // This happens as the menu opens, so the marker stays the remembered one even if the menu is
    // dismissed.
    ctx_.marks().setLastMarkerTime(t);
    // White stands in if no marker has this time any more. If several share the time, the last one
    // in the list gives the colour.
    core::Color colour{1, 1, 1, 1};
    for (const core::Marker& m : comp->markers)
      if (m.t == t) colour = m.color;
    ui::MenuItem colours = item("Color", nullptr);
    // The marker is named by its time and not by its index, so the action does not depend on the
    // list keeping its order while the menu is open.
    colours.submenu = markerColorItems(
        colour, [this, compId, t](core::Color c) { ctx_.doc().setMarkerColor(compId, t, c); },
        hit.rect, true);
    items.push_back(std::move(colours));
    ui::MenuItem remove = item("Delete Marker", [this, compId, t] {
      ctx_.doc().removeMarker(compId, t);
      ctx_.marks().setLastMarkerTime(-1);
    });
    remove.shortcut = "Del";
    items.push_back(std::move(remove));
    showMenu(std::move(items), nullptr, p);
    return;
  }

  for (const LayerRow& row : layerRows_) {
    if (!row.row.contains(p)) continue;
    // An unselected layer is selected before the menu is built, since Copy names no layer itself.
    // A layer that is already selected leaves the selection alone, so a multiple selection
    // survives the right click.
    if (!ctx_.selection().isLayerSelected(row.layer))
      ctx_.selecting().selectLayer(row.layer, false, false);
    ui::MenuItem copy = item("Copy", [this] { ctx_.clipboard().copyLayers(); });
    copy.shortcut = ctx_.commandTable().shortcutText("edit.copy");
    items.push_back(std::move(copy));
    items.push_back(ui::MenuItem::makeSeparator());
    ui::MenuItem add = item("New Layer", nullptr);
    add.submenu = ctx_.layers().newLayerItems();
    items.push_back(std::move(add));
    // appendLayerMenu sees this separator as the last row: it swallows one at the start of the
    // Layer menu, and removes this one if nothing follows it.
    items.push_back(ui::MenuItem::makeSeparator());
    appendLayerMenu(items, ctx_.services().menuItems("Layer"));
    showMenu(std::move(items), nullptr, p);
    return;
  }

  // Read once as the menu opens; the row does not follow a later change of the clipboard.
  const bool canPaste = ctx_.clipboard().canPaste();
  ui::MenuItem paste = item(
      "Paste", [this] { ctx_.clipboard().paste(); }, canPaste);
  paste.shortcut = ctx_.commandTable().shortcutText("edit.paste");
  items.push_back(std::move(paste));
  items.push_back(ui::MenuItem::makeSeparator());
  ui::MenuItem add = item("New Layer", nullptr);
  add.submenu = ctx_.layers().newLayerItems();
  items.push_back(std::move(add));
  showMenu(std::move(items), nullptr, p);
}

// Column 0 is the blend mode, 1 the track matte and any other value the parent. The ticks show the
// state of the clicked row's layer, while a choice is applied to all of the target layers in one
// undo step.
void TimelinePanel::openLayerMenu(const LayerRow& row, int column) {
  const core::CompData* comp = ctx_.time().activeCompData();
  ui::Host* h = host();
  if (!comp || !h) return;
  const core::Layer* layer = ctx_.doc().project.findLayer(ctx_.activeComp(), row.layer);
  if (!layer) return;
  const core::ObjectId compId = ctx_.activeComp();
  // Taken when the menu opens and copied into each action, so a later change of selection does not
  // redirect the choice.
  const std::vector<core::ObjectId> targets = targetLayers(row.layer);
  // Numbers count from 1 as in the rows: index 2 gives "3. Name". The lambda captures by reference
  // and is used only while the rows are built, never inside an action.
  const auto reference = [&](std::size_t i) {
    return std::to_string(i + 1) + ". " + comp->layers[i].name;
  };
  std::vector<ui::MenuItem> items;
  const gfx::Rect* anchor = &row.mode;
  if (column == 0) {
    // Counts on the enumerators running without gaps from 0 to Luminosity; a mode added after
    // Luminosity would not be listed.
    for (int m = 0; m <= static_cast<int>(core::BlendMode::Luminosity); ++m) {
      const auto mode = static_cast<core::BlendMode>(m);
      items.push_back(item(
          std::string(core::blendModeName(mode)),
          [this, compId, targets, mode] {
            ctx_.doc().beginUndoGroup("Layer Mode");
            ctx_.doc().setLayersBlendMode(compId, targets, mode);
            ctx_.doc().endUndoGroup();
          },
          true, layer->mode == mode));
      // The separators follow particular modes, so a change in the order of BlendMode moves the
      // groups in this menu too.
      if (mode == core::BlendMode::Normal || mode == core::BlendMode::ColorBurn ||
          mode == core::BlendMode::ColorDodge || mode == core::BlendMode::HardLight ||
          mode == core::BlendMode::Exclusion)
        items.push_back(ui::MenuItem::makeSeparator());
    }
  } else if (column == 1) {
    anchor = &row.matte;
    // Makes the action of a row. Each row passes either a matte layer or a matte mode and leaves
    // the other as nullopt. `step` is kept as a bare pointer until the row is chosen, so it must
    // be a string literal or live as long.
    const auto setMatte = [this, compId, targets](const char* step,
                                                  std::optional<core::ObjectId> matte,
                                                  std::optional<core::MatteMode> mode) {
      return [this, compId, targets, step, matte, mode] {
        ctx_.doc().beginUndoGroup(step);
        // The time is read when the row is chosen, unlike the targets, which were fixed at
        // opening.
        ctx_.doc().setLayersMatte(compId, targets, matte, mode, ctx_.time().currentTime());
        ctx_.doc().endUndoGroup();
      };
    };
    items.push_back(item("No Matte",
                         setMatte("Remove Track Matte", core::ObjectId{0}, std::nullopt), true,
                         layer->matte == 0));
    items.push_back(ui::MenuItem::makeSeparator());
    for (std::size_t i = 0; i < comp->layers.size(); ++i) {
      const core::Layer& other = comp->layers[i];
      if (other.id == layer->id) continue;
      // A layer without a picture stays in the list but cannot be chosen.
      items.push_back(item(reference(i), setMatte("Track Matte", other.id, std::nullopt),
                           ctx_.doc().project.hasPicture(other), layer->matte == other.id));
    }
    items.push_back(ui::MenuItem::makeSeparator());
    for (int m = 0; m <= static_cast<int>(core::MatteMode::LumaInverted); ++m) {
      const auto mode = static_cast<core::MatteMode>(m);
      items.push_back(item(std::string(core::matteModeName(mode)),
                           setMatte("Track Matte", std::nullopt, mode), true,
                           layer->matteMode == mode));
    }
  } else {
    anchor = &row.parentMenu;
    // Parent 0 means none, as in the None row below.
    const auto setParent = [this, compId, targets](core::ObjectId parent) {
      return [this, compId, targets, parent] {
        ctx_.doc().beginUndoGroup("Parent");
        ctx_.doc().setLayersParent(compId, targets, parent, ctx_.time().currentTime());
        ctx_.doc().endUndoGroup();
      };
    };
    items.push_back(item("None", setParent(0), true, layer->parent == 0));
    items.push_back(ui::MenuItem::makeSeparator());
    for (std::size_t i = 0; i < comp->layers.size(); ++i) {
      const core::Layer& other = comp->layers[i];
      // Descendants are left out: choosing one would make a loop.
      if (other.id == layer->id ||
          core::isInParentChain(ctx_.doc().project, compId, layer->id, other.id))
        continue;
      items.push_back(item(reference(i), setParent(other.id), true, layer->parent == other.id));
    }
  }
  showMenu(std::move(items), anchor, {});
}

// Only one rename runs at a time: a field still open is dropped without its text being applied
// here. The new field reports back through renameDone_, and beginFrame removes it at the next
// paint.
void TimelinePanel::startRename(core::ObjectId layerId) {
  const core::Layer* layer = ctx_.doc().project.findLayer(ctx_.activeComp(), layerId);
  if (!layer) return;
  if (renameField_) {
    // `old` owns the removed field and destroys it at the end of this block, so the plain pointer
    // has to be cleared with it.
    std::unique_ptr<ui::Widget> old = removeChild(renameField_);
    renameField_ = nullptr;
  }
  renameLayer_ = layerId;
  // Left true from an earlier rename, this would make the next beginFrame remove the new field at
  // once.
  renameDone_ = false;
  const core::ObjectId comp = ctx_.activeComp();
  auto field = std::make_unique<ui::TextField>(
      layer->name,
      [this, comp, layerId](const std::string& text) {
        // An empty text renames nothing, and the layer keeps its name.
        if (!text.empty()) {
          ctx_.doc().beginUndoGroup("Rename Layer");
          ctx_.doc().renameLayer(comp, layerId, text);
          ctx_.doc().endUndoGroup();
        }
        // Only a flag is set, because removing the field here would destroy it in the middle of
        // its own callback.
        renameDone_ = true;
      },
      [this] { renameDone_ = true; });
  // The plain pointer is taken before the move; from addChild on the widget tree owns the field.
  renameField_ = field.get();
  addChild(std::move(field));
  // Parked out of sight until layoutLayerRow puts it over the layer's name in the next paint. It
  // can take the focus already.
  renameField_->setBounds({-1000, -1000, -990, -990});
  if (ui::Host* h = host()) h->setFocus(renameField_);
}

// Returns 0 for no layer. The rows area is tested first because row records also exist for layers
// scrolled out of it.
core::ObjectId TimelinePanel::layerAt(gfx::Point p) const {
  if (!rowsRect_.contains(p)) return 0;
  for (const LayerRow& row : layerRows_)
    if (row.row.contains(p)) return row.layer;
  return 0;
}

// ---- the keyframe selection ----

std::vector<KeyTrack> TimelinePanel::selectedKeys() const {
  std::map<std::string, KeyTrack> groups;
  for (const KeyRef& k : keySelection_) {
    const core::PropertyRef ref = keyPropertyRef(k);
    const core::Property* p = ctx_.doc().project.findProperty(ref);
    const core::Keyframe* key = p ? p->findKey(k.time) : nullptr;
    // A selected key whose property or keyframe no longer exists is passed over, so the result can
    // hold fewer keys than the selection.
    if (!key) continue;
    auto [it, fresh] = groups.try_emplace(groupingKey(ref));
    if (fresh) {
      it->second.ref = ref;
      // Effect 0 marks a property of the layer itself, which leaves effectKey at its default.
      if (k.effect != 0)
        if (const core::Layer* layer = ctx_.doc().project.findLayer(ref.comp, ref.layer))
          for (const core::EffectInstance& fx : layer->effects)
            if (fx.id == k.effect) it->second.effectKey = fx.effect;
    }
    it->second.keys.push_back(*key);
  }
  std::vector<KeyTrack> out;
  for (auto& [key, track] : groups) {
    // Stable, so keys at equal times keep the order in which they were gathered.
    std::stable_sort(track.keys.begin(), track.keys.end(),
                     [](const core::Keyframe& a, const core::Keyframe& b) { return a.t < b.t; });
    out.push_back(std::move(track));
  }
  return out;
}

// Unlike selectedKeys, this does not look the keys up in the project: it passes on refs and times
// just as they are selected.
std::vector<core::KeySelection> TimelinePanel::selectedKeysByProperty() const {
  std::map<std::string, core::KeySelection> groups;
  for (const KeyRef& k : keySelection_) {
    const core::PropertyRef ref = keyPropertyRef(k);
    auto [it, fresh] = groups.try_emplace(groupingKey(ref));
    if (fresh) it->second.ref = ref;
    it->second.times.push_back(k.time);
  }
  std::vector<core::KeySelection> out;
  for (auto& [key, selection] : groups) {
    std::sort(selection.times.begin(), selection.times.end());
    out.push_back(std::move(selection));
  }
  return out;
}

void TimelinePanel::setSelectedKeys(const std::vector<core::KeySelection>& list) {
  keySelection_.clear();
  for (const core::KeySelection& entry : list) {
    // The old selection is already cleared, so a list made only of other compositions' entries
    // leaves nothing selected.
    if (entry.ref.comp != ctx_.activeComp()) continue;
    for (core::Time t : entry.times)
      keySelection_.insert({entry.ref.layer, entry.ref.effect, entry.ref.match, t});
  }
}

int TimelinePanel::applyCurve(core::EaseHandle outgoing, core::EaseHandle incoming) {
  return ctx_.doc().applyCurve(selectedKeysByProperty(), outgoing, incoming,
                               ctx_.time().currentTime());
}

} // namespace tarn::app
