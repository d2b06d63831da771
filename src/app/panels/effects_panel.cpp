/*
 * Draws a searchable, two-level list of the effect catalogue and turns presses, drags and wheel
 * turns into effects added to layers. paint does most of the work: it refreshes entries_ when the
 * catalogue's size has changed, filters and groups the entries, and records a rectangle in
 * hitRows_ for each row it places. The mouse handlers then work from what the last paint left
 * behind. Both hitRows_ and pressed_ point into entries_, so code that refills entries_ must drop
 * those pointers too, as paint does.
 */
#include "app/panels/effects_panel.h"

#include "app/panels/plugin_notes.h"
#include "app/properties/property_ui.h"
#include "app/state/window_services.h"
#include "core/model/effect_def.h"
#include "gfx/canvas.h"
#include "ui/icons.h"
#include "ui/painter.h"
#include "ui/text_field.h"
#include "ui/text_paint.h"
#include "ui/theme.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace tarn::app {
namespace {

constexpr float kRow = 28;

std::uint32_t colour(int n) {
  return themeColour(n);
}

// ASCII letters only, so that names in other scripts match as typed.
std::string lowered(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Gives "Blur" for "Blur/Radial". Without a slash, find returns npos and substr keeps the whole
// string, so a plain category is its own top category.
std::string topCategory(const std::string& category) {
  return category.substr(0, category.find('/'));
}

} // namespace

EffectsPanel::EffectsPanel(PanelContext panelContext) : context_(panelContext) {
  // addChild takes ownership of the field, and search_ is a plain pointer for later use. The
  // change callback can stay empty because paint reads the query from the field itself.
  auto field = std::make_unique<ui::SearchField>("Search effects", [](const std::string&) {});
  search_ = field.get();
  addChild(std::move(field));
  rebuildEntries();
}

EffectsPanel::~EffectsPanel() = default;

void EffectsPanel::rebuildEntries() {
  const core::EffectDefList defs = core::effectDefs();
  entries_.clear();
  entries_.reserve(defs.size());
  for (const core::EffectDef& def : defs)
    entries_.push_back({def.name, def.match, def.category});
  catalogueCount_ = defs.size();
}

void EffectsPanel::layout() {
  search_->setBounds({bounds.left + 10, bounds.top + 10, bounds.right - 10, bounds.top + 40});
}

void EffectsPanel::paint(ui::Painter& painter) {
  const float x0 = bounds.left, y0 = bounds.top, x1 = bounds.right, y1 = bounds.bottom;
  const std::string query = lowered(search_->text());
  if (core::effectDefs().size() != catalogueCount_) {
    // Plug-in hosts add rows at run time; a pending press must not keep a
    // pointer into the old list.
    rebuildEntries();
    pressed_ = nullptr;
  }
  const PluginHosts& hosts = pluginHosts();
  std::vector<std::string> categories;
  for (const Entry& e : entries_) {
    const std::string top = topCategory(e.category);
    if (std::find(categories.begin(), categories.end(), top) == categories.end())
      categories.push_back(top);
  }

  hitRows_.clear();
  const gfx::Rect list{x0, y0 + 50, x1, y1 - 36};
  gfx::Canvas& canvas = painter.canvas();
  const int saved = canvas.save();
  canvas.clipRect(list);
  const float top = y0 + 50 - scroll_;
  float y = top;
  const auto header = [&](const std::string& key, const std::string& label, bool open,
                          float indent) {
    hitRows_.push_back({{x0 + 6, y, x1 - 6, y + kRow}, key, nullptr});
    ui::drawIcon(painter, static_cast<ui::Icon>(open ? 16 : 15),
                 {x0 + 10 + indent, y, x0 + 24 + indent, y + kRow}, colour(20), 11);
    painter.drawText(label, {x0 + 28 + indent, y, x1 - 6, y + kRow}, 1, colour(19));
    y += kRow;
  };
  const auto effectRow = [&](const Entry& e, float nameX) {
    const gfx::Rect row{x0 + 6, y, x1 - 6, y + kRow};
    hitRows_.push_back({row, {}, &e});
    if (!selectedName_.empty() && e.name == selectedName_)
      painter.fillRoundRect(row, 6, colour(13));
    painter.drawText(e.name, {nameX, y, x1 - 14, y + kRow}, 0, colour(18));
    y += kRow;
  };
  for (const std::string& c : categories) {
    std::vector<const Entry*> visible;
    for (const Entry& e : entries_) {
      // Effects of a turned-off plug-in are left out here, before the search, so a category that
      // holds nothing else loses its header as well.
      if (topCategory(e.category) != c || isEffectDisabled(hosts, e.match)) continue;
      // The query may match the name or the full category path, so typing a category's name keeps
      // all of its enabled effects. Both sides are lowered for the comparison.
      if (!query.empty() && lowered(e.name).find(query) == std::string::npos &&
          lowered(e.category).find(query) == std::string::npos)
        continue;
      visible.push_back(&e);
    }
    if (visible.empty()) continue;
    // A search opens every group it finds without touching collapsed_, so the user's closed groups
    // come back once the field is empty.
    const bool open = !query.empty() || !collapsed_.contains(c);
    header(c, c, open, 0);
    if (!open) continue;
    std::vector<std::string> subs;
    for (const Entry* e : visible) {
      // Effects directly in the category are drawn at once, while sub-categories are only
      // collected, in order of first appearance. This puts the direct effects above all
      // sub-groups.
      if (e->category == c)
        effectRow(*e, x0 + 32);
      else if (std::find(subs.begin(), subs.end(), e->category) == subs.end())
        subs.push_back(e->category);
    }
    for (const std::string& s : subs) {
      const bool subOpen = !query.empty() || !collapsed_.contains(s);
      // Drops the parent and its slash from the label: with c "Color" and s "Color/Grade", the cut
      // is at 6 and leaves "Grade". The key stays the full path, so equal sub-names under
      // different parents fold separately.
      header(s, s.substr(std::min(s.size(), c.size() + 1)), subOpen, 18);
      if (!subOpen) continue;
      for (const Entry* e : visible)
        if (e->category == s) effectRow(*e, x0 + 50);
    }
  }
  contentHeight_ = y - top;
  // The content height is known only after the rows are placed, so a corrected scroll_ takes
  // effect from the next paint.
  scroll_ = std::min(std::max(scroll_, 0.0f), std::max(0.0f, contentHeight_ - list.height()));
  canvas.restoreToCount(saved);

  painter.fillRect({x0, y1 - 36, x1, y1 - 35}, colour(7));
  painter.drawText(ui::elideText(helpText(bounds.width()), 4, std::max(0.0f, bounds.width() - 24)),
                   {x0 + 12, y1 - 36, x1 - 12, y1}, 4, colour(20));
  ui::Widget::paint(painter);
}

std::string EffectsPanel::helpText(float width) {
  return width > 290 ? "Double-click or drag onto a layer" : "Double-click or drag";
}

void EffectsPanel::toggleGroup(const std::string& key) {
  if (collapsed_.erase(key) == 0) collapsed_.insert(key);
}

bool EffectsPanel::onMouseDown(const ui::MouseEvent& e) {
  const gfx::Point p{e.x, e.y};
  const auto hit = std::find_if(hitRows_.begin(), hitRows_.end(),
                                [&](const HitRow& r) { return r.rect.contains(p); });
  if (hit == hitRows_.end()) return false;
  if (!hit->key.empty()) {
    toggleGroup(hit->key);
    return true;
  }
  // The selection is kept as a copied name, not a pointer, so it survives a rebuild of entries_.
  selectedName_ = hit->entry->name;
  pressed_ = hit->entry;
  pressPoint_ = p;
  if (e.clicks >= 2) context_.layers().addEffect(hit->entry->match);
  return true;
}

void EffectsPanel::onMouseMove(const ui::MouseEvent& e) {
  if (!pressed_) return;
  // The lambda reads pressed_ when it is called, so pressed_ has to stay set while the drag can
  // still ask for its effect.
  context_.effectDrag().move(pressPoint_, {e.x, e.y}, [this] {
    return std::optional<DraggedEffect>({pressed_->match, pressed_->name});
  });
}

void EffectsPanel::onMouseUp(const ui::MouseEvent& e) {
  if (const std::optional<DraggedEffect> dropped = context_.effectDrag().drop()) {
    // A layer id of 0 means that no layer lies under the pointer.
    const core::ObjectId layer = context_.services().effectAtPoint({e.x, e.y});
    if (layer != 0)
      context_.layers().addEffectToLayer(layer, dropped->effect);
    else
      context_.status().setStatus("Drop the effect on a layer (Timeline or Viewer)");
  }
  pressed_ = nullptr;
}

bool EffectsPanel::onWheel(const ui::MouseEvent& e) {
  // The 86 is the 50 above the list plus the 36 below it, matching the rectangle in paint. With
  // content 1000 high in a panel 486 high, the limit is 600.
  const float limit = std::max(0.0f, contentHeight_ - (bounds.height() - 86));
  scroll_ = std::clamp(scroll_ - e.delta * 40, 0.0f, limit);
  return true;
}

} // namespace tarn::app
