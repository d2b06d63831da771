#include "app/panels/effect_controls_panel.h"

#include "app/panels/plugin_notes.h"
#include "app/state/app_state.h"
#include "app/timeline/paint_helpers.h"
#include "core/editing/param_visibility.h"
#include "core/model/effect_def.h"
#include "core/model/effect_queries.h"
#include "core/model/layer_rules.h"
#include "core/model/layer_size.h"
#include "core/model/property_rules.h"
#include "core/model/property_sets.h"
#include "gfx/canvas.h"
#include "ui/icons.h"
#include "ui/menu.h"
#include "ui/painter.h"
#include "ui/text_paint.h"

#include <algorithm>
#include <cmath>

namespace tarn::app {
namespace {

constexpr float kBand = 34;
constexpr float kHeaderRow = 26;
constexpr float kRow = 22;
constexpr float kWheelStep = 40;

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::uint32_t colour(int n) {
  return themeColour(n);
}

bool isTransformKey(const std::string& key) {
  return endsWith(key, ":transform");
}

} // namespace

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
  float valueX;
  float y;

  core::PropertyRef ref(core::ObjectId effect, std::string_view key) const {
    return {compId, layer.id, effect, std::string(key)};
  }
};

EffectControlsPanel::EffectControlsPanel(AppState& appState)
    : ui::Panel("effectControls", "Effect Controls"), state(appState), propertyUi(this) {
  state.selectedPieces = [this] { return selectedPieces(); };
  state.clearPieceSelection = [this] { clearSelection(); };
  state.editLayerText = [this](core::ObjectId layer) { editText(layer); };
  propertyUi.extraMenuItems = [this](const core::PropertyRef& ref, int modifier) {
    std::vector<ui::MenuItem> items;
    (void)ref;
    (void)modifier;
    return items;
  };
}

EffectControlsPanel::~EffectControlsPanel() = default;

bool EffectControlsPanel::isOpen(const std::string& key) const {
  return isTransformKey(key) != (expandedKeys.count(key) > 0);
}

const core::Layer* EffectControlsPanel::shownLayer() const {
  return state.project.findLayer(state.activeComp, state.selectedLayer);
}

void EffectControlsPanel::paint(ui::Painter& painter) {
  const float bodyHeight = bounds.height() - kBand;
  scroll = std::clamp(scroll, 0.0f, std::max(0.0f, contentHeight - bodyHeight));
  gfx::Canvas& canvas = painter.canvas();
  const int saved = canvas.save();
  canvas.clipRect(bounds);
  paintContent(painter);
  // The selection's marks: a thin accent bar left of each selected header.
  for (const Section& s : sections)
    if (selectedGroups.count(s.key))
      painter.fillRect({s.rect.left, s.rect.top, s.rect.left + 3, s.rect.bottom}, colour(22));
  for (const EffectHeader& h : effectHeaders)
    if (selectedEffects.count(h.effect))
      painter.fillRect({h.rect.left, h.rect.top, h.rect.left + 3, h.rect.bottom}, colour(22));
  for (const PropertyUi::Row& row : rows)
    for (const core::PropertyRef& r : selectedProperties)
      if (r == row.ref)
        painter.fillRect({row.rect.left, row.rect.top, row.rect.left + 3, row.rect.bottom},
                         colour(22));
  propertyUi.paintTooltips(painter, bounds);
  propertyUi.endFrame(state);
  canvas.restoreToCount(saved);
  if (const core::Layer* layer = shownLayer()) {
    painter.fillRect({bounds.left, bounds.top, bounds.right, bounds.top + kBand + 1}, colour(1));
    paintHeaderBand(painter, *layer);
  }
  const int childSave = canvas.save();
  canvas.clipRect({bounds.left, bounds.top + kBand + 1, bounds.right, bounds.bottom});
  ui::Widget::paint(painter);
  canvas.restoreToCount(childSave);
}

void EffectControlsPanel::paintHeaderBand(ui::Painter& painter, const core::Layer& layer) {
  const core::Item* item = state.project.findItem(state.activeComp);
  const std::string compName = (item ? item->name : std::string()) + " \u00b7 ";
  const float left = bounds.left + 14, right = bounds.right - 14;
  painter.drawText(compName, {left, bounds.top, right, bounds.top + kBand}, 0, colour(19));
  const float nameX = left + ui::textWidth(compName, 0);
  std::string name = layer.name;
  if (name.empty())
    if (const core::Item* source = state.project.findItem(layer.source)) name = source->name;
  painter.drawText(ui::elideText(name, 1, std::max(0.0f, right - nameX)),
                   {nameX, bounds.top, right, bounds.top + kBand}, 1, colour(18));
  painter.fillRect({bounds.left, bounds.top + kBand, bounds.right, bounds.top + kBand + 1},
                   colour(7));
}

void EffectControlsPanel::paintContent(ui::Painter& painter) {
  effectHeaders.clear();
  rows.clear();
  headerToggles.clear();
  sections.clear();
  resetTargets.clear();
  if (selectionLayer != 0 && selectionLayer != state.selectedLayer) clearSelection();
  propertyUi.beginFrame();

  const core::Layer* found = shownLayer();
  if (!found) {
    painter.drawText("No layer selected",
                     {bounds.left + 14, bounds.top, bounds.right - 14, bounds.bottom}, 0,
                     colour(20), ui::Align::Center);
    contentHeight = 0;
    return;
  }
  const core::Layer& layer = *found;
  paintHeaderBand(painter, layer);

  Frame f{painter,
          layer,
          state.activeCompData(),
          state.activeComp,
          state.currentTime(),
          bounds.left,
          bounds.right,
          bounds.top,
          bounds.bottom,
          bounds.width(),
          bounds.left + labelColumnWidth(bounds.width()),
          bounds.top + 40 - scroll};
  const float startY = f.y;
  const std::string idText = std::to_string(layer.id) + ":";

  // A section header: fill, chevron, title, reset; answers whether it is open.
  auto sectionHeader = [&](const std::string& name, const std::string& title, bool dimmed,
                           std::vector<core::PropertyRef> refs) {
    const std::string key = idText + name;
    const bool open = isOpen(key);
    const gfx::Rect row{f.x0, f.y, f.x1, f.y + kHeaderRow};
    painter.fillRect(row, colour(12));
    ui::drawIcon(painter, static_cast<ui::Icon>(open ? 16 : 15),
                 gfx::Rect::makeXYWH(f.x0 + 8, f.y, 16, kHeaderRow), colour(20), 11);
    painter.drawText(title, {f.x0 + 28, f.y, f.x1, f.y + kHeaderRow}, 1, colour(dimmed ? 21 : 18));
    if (!dimmed && !refs.empty()) {
      const float x = f.x0 + 28 + ui::textWidth(title, 1) + 8;
      const gfx::Rect button = paintResetButton(painter, x, f.y, kHeaderRow, mouse);
      resetTargets.push_back({button, refs, {}});
    }
    headerToggles.push_back({key, row});
    sections.push_back({key, title, row, std::move(refs)});
    f.y += kHeaderRow;
    return open;
  };

  // The rows of an open section.
  auto sectionRows = [&](const std::vector<const core::Property*>& list, const char* sectionNote,
                         const std::string& sectionName, bool transformMode) {
    if (sectionNote && *sectionNote)
      f.y += paintWrappedText(painter, sectionNote, {f.x0 + 38, f.y, f.x1 - 12, f.y + kRow});
    std::string lastLabel = "\x01";
    bool groupOpen = true;
    std::string lastNote;
    for (const core::Property* p : list) {
      if (!core::isPropertyActive(layer, *p, f.t) ||
          core::isDisabledByRenderer(p->match, f.comp, f.t))
        continue;
      const char* g = core::materialGroupName(layer, p->match);
      std::string label = g ? g : "";
      if (label == sectionName) label.clear();
      const char* lock =
          sectionNote ? sectionNote : core::propertyLockReason(layer, p->match, f.t, f.comp);
      if (label != lastLabel) {
        lastLabel = label;
        if (label.empty()) {
          groupOpen = true;
        } else {
          const std::string key = idText + label;
          groupOpen = expandedKeys.count(key) > 0;
          const gfx::Rect row{f.x0, f.y + 2, f.x1, f.y + 24};
          ui::drawIcon(painter, static_cast<ui::Icon>(groupOpen ? 16 : 15),
                       gfx::Rect::makeXYWH(f.x0 + 16, f.y + 2, 16, kRow), colour(19), 10);
          const bool dim = lock && *lock;
          painter.drawText(label, {f.x0 + 36, f.y + 2, f.x1 - 14, f.y + 24}, 1,
                           colour(dim ? 21 : 18));
          if (!dim) {
            std::vector<core::PropertyRef> members;
            for (const core::Property* q : list) {
              const char* qg = core::materialGroupName(layer, q->match);
              if (qg && label == qg) members.push_back(f.ref(0, q->match));
            }
            const float x = f.x0 + 36 + ui::textWidth(label, 1) + 8;
            const gfx::Rect button = paintResetButton(painter, x, f.y + 2, kRow, mouse);
            resetTargets.push_back({button, std::move(members), {}});
          }
          headerToggles.push_back({key, row});
          f.y += 26;
          if (groupOpen && lock && *lock && lock != sectionNote)
            f.y += paintWrappedText(painter, lock, {f.x0 + 38, f.y, f.x1 - 12, f.y + kRow});
        }
      }
      if (!groupOpen) continue;
      const core::PropertyRef r = f.ref(0, p->match);
      const gfx::Rect box{f.x0, f.y, f.x1 - 8, f.y + kRow};
      const float indent = label.empty() ? 14.0f : 24.0f;
      propertyUi.disabled = lock != nullptr;
      PropertyUi::Row row;
      if (transformMode) {
        const char* z = layer.threeD ? core::zPartnerMatch(p->match) : nullptr;
        const core::PropertyRef partner = z ? f.ref(0, z) : core::PropertyRef{};
        row = propertyUi.paintValue(painter, state, r, box, indent, f.valueX, true,
                                    z ? &partner : nullptr);
      } else if (p->match == "text.source") {
        row = propertyUi.paintTextBox(painter, state, r, box, indent, f.valueX, true);
      } else {
        row = propertyUi.paintValue(painter, state, r, box, indent, f.valueX, true);
      }
      propertyUi.disabled = false;
      f.y += std::max(kRow, row.rect.height());
      if (!lock) {
        rows.push_back(row);
        if (core::isGradientProperty(p->match))
          f.y += propertyUi.paintPalettePresets(painter, state, r,
                                                {f.x0, f.y, f.x1 - 8, f.y + kRow}, indent + 10);
        f.y += propertyUi.paintModifierRows(painter, state, r, {f.x0, f.y, f.x1 - 8, f.y + kRow},
                                            indent, f.valueX, true, rows);
        lastNote.clear();
      } else if (*lock && lastNote != lock && lock != sectionNote) {
        f.y += paintWrappedText(painter, lock, {f.x0 + 38, f.y, f.x1 - 12, f.y + kRow});
        lastNote = lock;
      }
    }
    f.y += 4;
  };

  auto refsOf = [&](const std::vector<const core::Property*>& list) {
    std::vector<core::PropertyRef> out;
    for (const core::Property* p : list)
      out.push_back(f.ref(0, p->match));
    return out;
  };
  auto anyActive = [&](const std::vector<const core::Property*>& list) {
    return std::any_of(list.begin(), list.end(), [&](const core::Property* p) {
      return core::isPropertyActive(layer, *p, f.t);
    });
  };

  // Transform.
  if (!state.project.isSoundOnly(layer)) {
    std::vector<const core::Property*> all, shown;
    for (const core::Property& p : layer.transform) {
      all.push_back(&p);
      if (!layer.threeD && core::isDepthAxisProperty(p.match)) continue;
      if (layer.threeD && core::isZProperty(p.match)) continue;
      shown.push_back(&p);
    }
    if (!shown.empty() && sectionHeader("transform", "Transform", false, refsOf(all)))
      sectionRows(shown, nullptr, "Transform", true);
  }

  // Contents, then the 3D and physics groups cut out of it.
  std::vector<const core::Property*> contents, geometry, physics;
  for (const core::Property& p : layer.contents) {
    if (startsWith(p.match, "geometry."))
      geometry.push_back(&p);
    else if (startsWith(p.match, "physics."))
      physics.push_back(&p);
    else
      contents.push_back(&p);
  }
  if (anyActive(contents) &&
      sectionHeader("contents", timeline_detail::contentsTitle(state.project, layer), false,
                    refsOf(contents)))
    sectionRows(contents, nullptr, "", false);

  const bool shows3D = layer.threeD && !(f.comp && f.comp->uses25D(f.t));
  if (shows3D && anyActive(geometry)) {
    const char* note = core::propertyLockReason(layer, "geometry.depth", f.t, f.comp);
    if (sectionHeader("Geometry", "Geometry", note != nullptr, refsOf(geometry)))
      sectionRows(geometry, note, "Geometry", false);
  }
  if (shows3D && !layer.material.empty()) {
    std::vector<const core::Property*> material;
    for (const core::Property& p : layer.material)
      material.push_back(&p);
    const char* note = core::propertyLockReason(layer, "material.emission", f.t, f.comp);
    if (sectionHeader("Material", "Material", note != nullptr, refsOf(material)))
      sectionRows(material, note, "", false);
  }
  if (layer.physics && anyActive(physics) &&
      sectionHeader("Physics", "Physics", false, refsOf(physics)))
    sectionRows(physics, nullptr, "Physics", false);

  contentHeight = scroll + f.y - (f.y0 + 40) + 8;
  paintEffects(painter, f);

  if (layer.effects.empty() && f.y == startY) {
    const float cy = (f.y0 + kBand + f.y1) / 2;
    painter.drawText("No effects on this layer", {f.x0, cy - 20, f.x1, cy}, 1, colour(19),
                     ui::Align::Center);
    painter.drawText("Double-click or drag one from Effects.", {f.x0, cy, f.x1, cy + 20}, 0,
                     colour(20), ui::Align::Center);
  }
}

void EffectControlsPanel::paintEffects(ui::Painter& painter, Frame& f) {
  const core::Layer& layer = f.layer;
  const PluginHosts& hosts = pluginHosts();
  auto noteLine = [&](const std::string& text, int c) {
    painter.drawText(ui::elideText(text, 4, f.w - 40), {f.x0 + 30, f.y, f.x1 - 10, f.y + 20}, 4,
                     colour(c));
    f.y += 22;
  };
  int index = 0;
  for (const core::EffectInstance& effect : layer.effects) {
    const bool open = expandedEffects.count(effect.id) > 0;
    EffectHeader h;
    h.effect = effect.id;
    h.index = index++;
    h.rect = gfx::Rect::makeXYWH(f.x0, f.y, f.w, kHeaderRow);
    h.twisty = gfx::Rect::makeXYWH(f.x0 + 8, f.y, 16, kHeaderRow);
    h.fxBox = gfx::Rect::makeXYWH(f.x0 + 28, f.y + 5, 22, 16);
    h.removeBox = gfx::Rect::makeXYWH(f.x1 - 30, f.y + 2, 22, 22);
    painter.fillRect(h.rect, colour(dragging && dragEffect == effect.id ? 4 : 12));
    ui::drawIcon(painter, static_cast<ui::Icon>(open ? 16 : 15), h.twisty, colour(20), 11);
    painter.fillRoundRect(h.fxBox, 4, colour(effect.enabled ? 22 : 5));
    painter.drawText("fx", h.fxBox, 6, colour(effect.enabled ? 24 : 20), ui::Align::Center);
    const core::EffectDef* def = core::findEffectDef(effect.effect);
    const std::optional<const char*> reason =
        core::effectUnavailableReason(state.project, layer, effect, f.t, f.comp);
    const std::string name = core::effectDisplayName(effect);
    const float nameRight = f.x1 - 36;
    painter.drawText(ui::elideText(name, 1, std::max(0.0f, nameRight - (f.x0 + 58))),
                     {f.x0 + 58, f.y, nameRight, f.y + kHeaderRow}, 1,
                     colour(effect.enabled && def && !reason ? 18 : 20));
    ui::drawIcon(painter, static_cast<ui::Icon>(25), h.removeBox, colour(20), 11);
    std::vector<core::PropertyRef> all;
    for (const core::Property& p : effect.params)
      all.push_back(f.ref(effect.id, p.match));
    const gfx::Rect reset =
        paintResetButton(painter, f.x0 + 58 + ui::textWidth(name, 1) + 8, f.y, kHeaderRow, mouse);
    resetTargets.push_back({reset, std::move(all), {}});
    effectHeaders.push_back(h);
    f.y += kHeaderRow;

    if (!def) noteLine(missingEffectNote(hosts, effect.effect), 20);
    bool error = false;
    const std::string message = pluginMessageLine(hosts, effect.id, &error);
    if (!message.empty()) noteLine(message, error ? 28 : 19);
    if (reason) noteLine(*reason, 20);
    if (!open) continue;

    propertyUi.disabled = reason.has_value();
    const std::string prefix = std::to_string(effect.id) + ":";
    std::string lastPath = "\x01", lastTop = "\x01";
    bool topOpen = true, subOpen = true;
    // A parameter group header; answers whether it is open.
    auto groupHeader = [&](const std::string& path, const std::string& text, float e) {
      const std::string key = prefix + path;
      const bool isOpenNow = expandedKeys.count(key) > 0;
      const gfx::Rect row{f.x0, f.y + 2, f.x1, f.y + 24};
      ui::drawIcon(painter, static_cast<ui::Icon>(isOpenNow ? 16 : 15),
                   gfx::Rect::makeXYWH(f.x0 + 16 + e, f.y + 2, 16, kRow), colour(19), 10);
      painter.drawText(text, {f.x0 + 36 + e, f.y + 2, f.x1 - 14, f.y + 24}, 1, colour(18));
      std::vector<core::PropertyRef> members;
      for (const core::Property& q : effect.params) {
        const char* qg = core::paramGroup(q.match);
        if (!qg) continue;
        const std::string_view g(qg);
        if (g == path || (startsWith(g, path) && g.size() > path.size() && g[path.size()] == '/'))
          members.push_back(f.ref(effect.id, q.match));
      }
      const gfx::Rect button = paintResetButton(painter, f.x0 + 36 + e + ui::textWidth(text, 1) + 8,
                                                f.y + 2, kRow, mouse);
      resetTargets.push_back({button, std::move(members), {}});
      headerToggles.push_back({key, row});
      f.y += 26;
      return isOpenNow;
    };

    for (const core::Property& p : effect.params) {
      if (!core::isParamVisible(effect, p.match, f.t, &layer, &state.project)) continue;
      if (core::isDisabledByRenderer(p.match, f.comp, f.t)) continue;
      const char* g = core::paramGroup(p.match);
      const std::string path = g ? g : "";
      const std::size_t slash = path.find('/');
      const bool sub = slash != std::string::npos;
      if (path != lastPath) {
        lastPath = path;
        const std::string top = path.substr(0, slash);
        if (top != lastTop) {
          lastTop = top;
          topOpen = top.empty() ? true : groupHeader(top, top, 0);
        }
        subOpen = true;
        if (sub && topOpen) subOpen = groupHeader(path, path.substr(slash + 1), 12);
      }
      if (!topOpen || !subOpen) continue;
      const float indent = (path.empty() ? 14.0f : 24.0f) + (sub ? 12.0f : 0.0f);
      const core::ParamDef* pd = core::findParamDef(effect.effect, p.match);
      if (pd && (pd->pairEnd || pd->isCompanion)) continue;
      const core::PropertyRef r = f.ref(effect.id, p.match);
      if (pd && pd->pairWith && pd->pairLabel) {
        const core::PropertyRef high = f.ref(effect.id, pd->pairWith);
        rows.push_back(propertyUi.paintPropertyRow(painter, state, r, high, pd->pairLabel,
                                                   {f.x0, f.y, f.x1 - 8, f.y + kRow}, indent,
                                                   f.valueX, true));
        f.y += 80;
        continue;
      }
      const core::PropertyRef partner =
          pd && pd->companion ? f.ref(effect.id, pd->companion) : core::PropertyRef{};
      rows.push_back(propertyUi.paintValue(painter, state, r, {f.x0, f.y, f.x1 - 8, f.y + kRow},
                                           indent, f.valueX, true,
                                           pd && pd->companion ? &partner : nullptr));
      f.y += kRow;

      const auto box = [&](float h) { return gfx::Rect{f.x0, f.y, f.x1 - 8, f.y + h}; };
      const std::string& k = p.match;
      if (k == "polyMask.path")
        f.y += propertyUi.paintMaskOutlineRow(painter, state, r, box(26), 14);
      else if (k == "tracker.mode" || k == "aiMask.view")
        f.y += propertyUi.paintAiMaskRow(painter, state, r, box(26), 14);
      else if (k == "time.interpolation")
        f.y += propertyUi.paintFrameInterpolationRow(painter, state, r, box(26), 24);
      else if (k == "autocut.sensitivity")
        f.y += propertyUi.paintAutoCutRow(painter, state, r, box(26), 24);
      else if (k == "voiceover.speed")
        f.y += propertyUi.paintVoiceoverRow(painter, state, r, box(26), 24);
      else if (k == "voice.amount")
        f.y += propertyUi.paintVoiceIsolationRow(painter, state, r, box(22), 24);
      else if (k == "captions.language")
        f.y += propertyUi.paintCaptionsRow(painter, state, r, box(26), 24);
      else if (k == "markers.spacing")
        f.y += propertyUi.paintAutoMarkerRow(painter, state, r, box(26), 24);
      else if (pd && pd->gradient)
        f.y += propertyUi.paintPalettePresets(painter, state, r, box(22), indent);
      f.y +=
          propertyUi.paintModifierRows(painter, state, r, box(kRow), indent, f.valueX, true, rows);
    }
    propertyUi.disabled = false;
    f.y += 4;
  }
  effectsBottom = f.y;
  if (dragging) {
    const int s = dropIndex();
    const float lineY = s < static_cast<int>(effectHeaders.size())
                            ? effectHeaders[static_cast<std::size_t>(s)].rect.top
                            : effectsBottom;
    painter.fillRect({f.x0 + 4, lineY - 1, f.x1 - 4, lineY + 1}, colour(22));
  }
  contentHeight = scroll + f.y - (f.y0 + 40) + 8;
}

int EffectControlsPanel::dropIndex() const {
  const int n = static_cast<int>(effectHeaders.size());
  int best = 0;
  float bestDistance = 1e30f;
  for (int k = 0; k <= n; ++k) {
    const float y = k < n ? effectHeaders[static_cast<std::size_t>(k)].rect.top : effectsBottom;
    const float d = std::abs(y - dragY);
    if (d <= bestDistance) { // on a tie the lower slot wins
      best = k;
      bestDistance = d;
    }
  }
  return best;
}

// ---- selection ----

bool EffectControlsPanel::hasSelection() const {
  return !selectedEffects.empty() || !selectedGroups.empty() || !selectedProperties.empty();
}

void EffectControlsPanel::clearSelection() {
  selectionLayer = 0;
  selectedEffects.clear();
  selectedGroups.clear();
  selectedProperties.clear();
}

void EffectControlsPanel::selectOnly(const Section& section) {
  clearSelection();
  selectionLayer = state.selectedLayer;
  selectedGroups.insert(section.key);
  if (state.clearKeySelection) state.clearKeySelection();
}

void EffectControlsPanel::toggleSelectionOf(const Section& section) {
  if (selectionLayer != state.selectedLayer) clearSelection();
  selectionLayer = state.selectedLayer;
  if (!selectedGroups.erase(section.key)) selectedGroups.insert(section.key);
  if (state.clearKeySelection) state.clearKeySelection();
}

void EffectControlsPanel::selectOnlyEffect(core::ObjectId effect) {
  clearSelection();
  selectionLayer = state.selectedLayer;
  selectedEffects.insert(effect);
  if (state.clearKeySelection) state.clearKeySelection();
}

std::optional<core::LayerPieces> EffectControlsPanel::selectedPieces() const {
  if (!hasSelection()) return std::nullopt;
  const core::Layer* layer = state.project.findLayer(state.activeComp, selectionLayer);
  if (!layer) return std::nullopt;
  core::LayerPieces pieces;
  pieces.sourceIn = layer->in;
  for (const core::EffectInstance& e : layer->effects)
    if (selectedEffects.count(e.id)) pieces.effects.push_back(e);
  std::set<std::string> taken;
  auto take = [&](const core::PropertyRef& r) {
    if (r.effect != 0 || !taken.insert(r.match).second) return;
    if (const core::Property* p = core::findLayerProperty(*layer, r.match))
      pieces.properties.push_back({std::string(), *p});
  };
  for (const Section& s : sections)
    if (selectedGroups.count(s.key))
      for (const core::PropertyRef& r : s.refs)
        take(r);
  for (const core::PropertyRef& r : selectedProperties) {
    if (r.effect == 0) {
      take(r);
      continue;
    }
    const core::EffectInstance* e = layer->findEffect(r.effect);
    const core::Property* p = e ? e->param(r.match) : nullptr;
    if (p && !selectedEffects.count(r.effect)) pieces.properties.push_back({e->effect, *p});
  }
  return pieces;
}

void EffectControlsPanel::editText(core::ObjectId layer) {
  expandedKeys.insert(std::to_string(layer) + ":contents");
  scroll = 0;
  propertyUi.focusTextBox({state.activeComp, layer, 0, "text.source"});
}

// ---- input ----

bool EffectControlsPanel::effectPress(const EffectHeader& header, const ui::MouseEvent& e) {
  const gfx::Point p{e.x, e.y};
  if (header.removeBox.contains(p)) {
    state.removeEffect(state.activeComp, state.selectedLayer, header.effect);
    selectedEffects.erase(header.effect);
    return true;
  }
  const core::Layer* layer = shownLayer();
  const core::EffectInstance* effect = layer ? layer->findEffect(header.effect) : nullptr;
  if (!effect) return true;
  if (header.fxBox.contains(p)) {
    state.setEffectEnabled(state.activeComp, state.selectedLayer, header.effect, !effect->enabled);
    return true;
  }
  if (e.button != 1) return true;
  selectOnlyEffect(header.effect);
  dragEffect = header.effect;
  dragIndex = header.index;
  pressY = dragY = e.y;
  pressed = true;
  dragging = false;
  return true;
}

bool EffectControlsPanel::onMouseDown(const ui::MouseEvent& e) {
  const gfx::Point p{e.x, e.y};
  mouse = p;
  if (propertyUi.startPickWhip(state, rows, e)) return true;
  if (e.button == 3) {
    for (const EffectHeader& h : effectHeaders)
      if (h.rect.contains(p)) {
        if (!selectedEffects.count(h.effect)) selectOnlyEffect(h.effect);
        return true;
      }
    for (const Section& s : sections)
      if (s.rect.contains(p)) {
        if (!selectedGroups.count(s.key)) selectOnly(s);
        return true;
      }
    propertyUi.contextMenu(state, rows, e);
    return true;
  }
  const bool ctrl = (e.mods & ui::kModCtrl) != 0;
  if (ctrl && e.button == 1) {
    for (const Section& s : sections)
      if (s.rect.contains(p)) {
        toggleSelectionOf(s);
        return true;
      }
    for (const EffectHeader& h : effectHeaders)
      if (h.rect.contains(p) && !h.fxBox.contains(p) && !h.removeBox.contains(p)) {
        if (selectionLayer != state.selectedLayer) clearSelection();
        selectionLayer = state.selectedLayer;
        if (!selectedEffects.erase(h.effect)) selectedEffects.insert(h.effect);
        if (state.clearKeySelection) state.clearKeySelection();
        return true;
      }
  }
  if (e.button == 1) {
    for (const PropertyUi::Row& row : rows) {
      if (!row.rect.contains(p)) continue;
      const float edge = row.boxes.empty() ? row.rect.right : row.boxes.front().left - 4;
      const gfx::Rect watch{row.stopwatch.left - 4, row.stopwatch.top - 4, row.stopwatch.right + 4,
                            row.stopwatch.bottom + 4};
      if (e.x >= edge || watch.contains(p)) break;
      if (selectionLayer != state.selectedLayer) clearSelection();
      selectionLayer = state.selectedLayer;
      const auto at = std::find(selectedProperties.begin(), selectedProperties.end(), row.ref);
      if (ctrl) {
        if (at != selectedProperties.end())
          selectedProperties.erase(at);
        else
          selectedProperties.push_back(row.ref);
      } else {
        clearSelection();
        selectionLayer = state.selectedLayer;
        selectedProperties.push_back(row.ref);
      }
      if (state.clearKeySelection) state.clearKeySelection();
      return true;
    }
  }
  for (const ResetTarget& target : resetTargets)
    if (target.rect.contains(p)) {
      if (target.action)
        target.action();
      else
        state.resetProperty(target.refs, state.currentTime());
      return true;
    }
  for (const HeaderToggle& toggle : headerToggles)
    if (toggle.rect.contains(p)) {
      if (!expandedKeys.erase(toggle.key)) expandedKeys.insert(toggle.key);
      for (const Section& s : sections)
        if (s.key == toggle.key) selectOnly(s);
      return true;
    }
  for (const EffectHeader& h : effectHeaders)
    if (h.rect.contains(p)) return effectPress(h, e);
  if (propertyUi.mouseDown(state, rows, e)) return true;
  clearSelection();
  return false;
}

void EffectControlsPanel::onMouseMove(const ui::MouseEvent& e) {
  mouse = {e.x, e.y};
  if (pressed) {
    dragY = e.y;
    if (std::abs(dragY - pressY) > 4) dragging = true;
    if (dragging) return;
  }
  propertyUi.mouse = mouse;
  propertyUi.mouseMove(state, e);
}

void EffectControlsPanel::onMouseUp(const ui::MouseEvent&) {
  if (pressed) {
    if (dragging) {
      const int s = dropIndex();
      const int to = dragIndex < s ? s - 1 : s;
      state.moveEffect(state.activeComp, state.selectedLayer, dragEffect, to);
    } else if (!expandedEffects.erase(dragEffect)) {
      expandedEffects.insert(dragEffect);
    }
    dragEffect = 0;
    dragIndex = 0;
    dragY = 0;
    pressed = false;
    dragging = false;
  }
  propertyUi.mouseUp(state);
}

bool EffectControlsPanel::onWheel(const ui::MouseEvent& e) {
  scroll -= e.delta * kWheelStep;
  scroll = std::clamp(scroll, 0.0f, std::max(0.0f, contentHeight - (bounds.height() - kBand)));
  return true;
}

void EffectControlsPanel::onHover(bool entered) {
  if (entered) return;
  mouse = {-1e9f, -1e9f};
  propertyUi.mouse = mouse;
}

} // namespace tarn::app
