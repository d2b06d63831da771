// The rows under a property's own row: the point rows of an unfolded path
// and, per modifier, its header, its settings and their special editors.
#include "app/properties/curve_box.h"
#include "app/properties/property_ui.h"
#include "app/properties/row_style.h"
#include "app/properties/value_text.h"
#include "app/state/panel_context.h"
#include "core/model/layer_size.h"
#include "core/model/modifier_table.h"
#include "ui/icons.h"
#include "ui/painter.h"
#include "ui/text_field.h"
#include "ui/text_paint.h"
#include "ui/widget.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>

namespace tarn::app {
namespace {

using namespace row_style;

// Gives nullopt both for a property that is gone and for a value that is not a Vec2, so each
// caller picks its own fallback: painting uses the box corners, while a press does nothing.
std::optional<core::Vec2> handleAt(const PanelContext& ctx, const core::PropertyRef& ref,
                                   core::Time t) {
  const core::Property* p = ctx.doc().project.findProperty(ref);
  if (!p) return std::nullopt;
  const core::Value v = p->keyframeValueAt(t);
  const auto* point = std::get_if<core::Vec2>(&v);
  return point ? std::optional<core::Vec2>(*point) : std::nullopt;
}

// Curve values grow upwards and screen y grows downwards, so v is measured from the bottom edge.
// With a box 92 points square, left 100 and bottom 200, (0.25, 0.5) lands on (123, 154). curveMove
// applies the inverse; if only one of them changed, a handle would no longer sit under the mouse.
gfx::Point mapToBox(const gfx::Rect& box, core::Vec2 uv) {
  return {box.left + box.width() * static_cast<float>(uv.x),
          box.bottom - box.height() * static_cast<float>(uv.y)};
}

// Shift snaps a coordinate to the nearest quarter within 7 points of it.
double snapQuarter(double v, float extent) {
  // The difference is in curve units, and extent turns it into points. In a box of 92 points, 0.30
  // lies 4.6 points from 0.25 and snaps, while 0.33 lies about 7.4 points away and stays.
  for (double q : {0.0, 0.25, 0.5, 0.75, 1.0})
    if (std::abs(v - q) * extent < 7) return q;
  return v;
}

} // namespace

// Returns the height painted below rect.top, so the caller can go on beneath it. While painting it
// appends the value rows to rows and the clickable areas to modifierHeaders_, oneFrameButtons_ and
// curveBoxes_, which modifierPress tests later. Each area is stored from the very rectangle that
// was painted, so layout and hit testing have to change together.
float PropertyUi::paintModifierRows(ui::Painter& painter, const PanelContext& ctx,
                                    const core::PropertyRef& ref, const gfx::Rect& rect,
                                    float indent, float valueX, bool navigator,
                                    std::vector<Row>& rows,
                                    const SettingRowCallback& onSettingRow) {
  const float h = rect.height(), x0 = rect.left + indent, right = rect.right;
  // The point rows come first and count towards the height even when the property has no
  // modifiers, which is why the early return below gives y - rect.top and not 0.
  float y = rect.top + paintPathPoints(painter, ctx, ref, rect, indent, valueX, rows);
  const core::Property* p = ctx.doc().project.findProperty(ref);
  if (!p || p->modifiers.empty()) return y - rect.top;
  const core::Time t = ctx.time().currentTime();
  const core::Layer* layer = ctx.doc().project.findLayer(ref.comp, ref.layer);
  // A fold mark is the property's key, "#" and the modifier's index. modifierPress builds the same
  // string; if the two differed, the chevron would toggle a mark that painting never reads. The
  // mark names a position in the list, not a particular modifier.
  const std::string markBase = ref.key() + "#";
  for (std::size_t i = 0; i < p->modifiers.size(); ++i) {
    // Painting a setting row may not change the project, but look the
    // property up again all the same: the rows hold no pointer across calls.
    p = ctx.doc().project.findProperty(ref);
    if (!p || i >= p->modifiers.size()) break;
    // A copy, not a reference: the settings loop below walks it while paintValue and onSettingRow
    // run. The setting handed to onSettingRow lives in this copy, so it ends with this pass of the
    // loop.
    const core::Modifier modifier = p->modifiers[i];
    const bool collapsed =
        ctx.propertyRows().collapsedModifiers().count(markBase + std::to_string(i)) > 0;

    const gfx::Rect chevron{x0, y, x0 + 16, y + h};
    ui::drawIcon(painter, collapsed ? ui::Icon::ChevronRight : ui::Icon::ChevronDown, chevron,
                 themeColour(cDim), 10);
    const gfx::Rect checkbox{chevron.right + 2, y + h / 2 - 7, chevron.right + 16, y + h / 2 + 7};
    // The hover area is 4 points larger on each side than the drawn box, the same margin
    // modifierPress uses for the click.
    painter.drawCheckbox(checkbox, modifier.enabled, checkbox.outset(4).contains(mouse_));
    // A type without a definition still gets a header, labelled with its raw type string, so it
    // can be switched off or removed.
    const core::ModifierDef* def = core::findModifierDef(modifier.type);
    const std::string label = "Modifier: " + (def ? def->label : modifier.type);
    painter.drawText(label, {checkbox.right + 8, y, right - 30, y + h}, kFontStrong,
                     themeColour(modifier.enabled ? cAccent : cDim));
    if (modifier.type == "bounce" && p->keys.size() < 2) {
      // The label starts 8 points after the checkbox, so an offset of 20 plus its width leaves a
      // gap of 12 before the hint.
      const float nx = checkbox.right + 20 + ui::textWidth(label, kFontStrong);
      painter.drawText("Needs keyframes", {nx, y, right - 30, y + h}, kFontSmall,
                       themeColour(cDim));
    }
    const gfx::Rect remove{right - 26, y, right - 6, y + h};
    ui::drawIcon(painter, ui::Icon::Close, remove,
                 themeColour(remove.contains(mouse_) ? cText : cDim), 10);
    // Recorded before the skip below, so a disabled or collapsed modifier keeps a header that can
    // enable or unfold it again.
    modifierHeaders_.push_back({ref, i, chevron, checkbox, remove, {rect.left, y, right, y + h}});
    y += h;
    if (!modifier.enabled || collapsed) continue;

    const std::vector<std::int64_t> entries = core::oneFrameIndices(modifier);
    int shownEntries = 0;
    for (const core::Property& s : modifier.settings) {
      const std::string key = s.match.str();
      // A ".z" setting gets no row of its own; where it applies, it goes into the row of its base
      // setting as the third reference.
      if (key.ends_with(".z") || !core::isModifierSettingVisible(modifier, key, t)) continue;
      if (modifier.type == "oneFrame") {
        // The "frame" setting of an entry is preceded by a title row. The title counts the entries
        // as they are shown, while the cross keeps the entry's own number: with entries 1 and 3
        // the titles read Frame 1 and Frame 2, and the second cross removes entry 3.
        const auto entry = core::parseOneFrameKey(key);
        if (entry && entry->name == "frame") {
          ++shownEntries;
          painter.drawText("Frame " + std::to_string(shownEntries), {x0 + 26, y, right - 30, y + h},
                           kFontSmall, themeColour(cText2));
          // A sole entry has no cross, so the last frame cannot be removed from here.
          if (entries.size() > 1) {
            const gfx::Rect cross{right - 26, y, right - 6, y + h};
            ui::drawIcon(painter, ui::Icon::Close, cross,
                         themeColour(cross.contains(mouse_) ? cText : cDim), 9);
            oneFrameButtons_.push_back({ref, i, static_cast<int>(entry->n), cross});
          }
          y += h;
        }
      }
      // The setting is addressed by the property's own reference with only the match replaced, so
      // painting, scrubbing and setValue can treat it like any other property.
      core::PropertyRef setting = ref;
      setting.match = core::modifierParamKey(ref.match, static_cast<std::int64_t>(i), key);
      std::optional<core::PropertyRef> third;
      // The z box needs all four: a 3D layer, a property outside any effect, a match that has a z
      // partner, and a ".z" setting in this modifier.
      if (layer && layer->threeD && ref.effect == 0 && core::zPartnerMatch(ref.match) &&
          modifier.setting(key + ".z")) {
        third = ref;
        third->match = core::modifierParamKey(ref.match, static_cast<std::int64_t>(i), key + ".z");
      }
      rows.push_back(paintValue(painter, ctx, setting, {rect.left, y, right, y + h}, indent + 18,
                                valueX, navigator, third ? &*third : nullptr));
      // Called before y moves on, so the callback receives the top of the row just painted.
      if (onSettingRow) onSettingRow(setting, s, y);
      y += h;
    }

    if (modifier.type == "oneFrame") {
      const float b = std::min(22.0f, h - 4);
      const gfx::Rect box{x0 + 26, y + (h - b) / 2, x0 + 136, y + (h - b) / 2 + b};
      painter.fillRoundRect(box, 8, themeColour(box.contains(mouse_) ? cButtonHover : cBoxHover));
      ui::drawIcon(painter, ui::Icon::Plus, {box.left + 8, box.top, box.left + 22, box.bottom},
                   themeColour(cText), 10);
      painter.drawText("Add Frame", {box.left + 26, box.top, box.right - 6, box.bottom},
                       kFontStrong, themeColour(cText));
      // Entry 0 marks the Add Frame button; modifierPress takes any other number as the entry to
      // remove.
      oneFrameButtons_.push_back({ref, i, 0, box});
      y += h;
    }

    if (modifier.type == "animCurves" && modifier.setting("animCurves.handle1") &&
        modifier.setting("animCurves.handle2")) {
      core::PropertyRef first = ref, second = ref;
      first.match =
          core::modifierParamKey(ref.match, static_cast<std::int64_t>(i), "animCurves.handle1");
      second.match =
          core::modifierParamKey(ref.match, static_cast<std::int64_t>(i), "animCurves.handle2");
      const float L = x0 + 30, T = y + 10;
      const gfx::Rect box{L, T, L + 92, T + 92};
      // A handle that cannot be read is drawn at its end of the diagonal, bottom left for the
      // first and top right for the second. modifierPress has no such fallback, so a box with a
      // missing handle shows but cannot be dragged.
      const core::Vec2 h1 = handleAt(ctx, first, t).value_or(core::Vec2{0, 0});
      const core::Vec2 h2 = handleAt(ctx, second, t).value_or(core::Vec2{1, 1});
      const gfx::Point p1 = mapToBox(box, h1), p2 = mapToBox(box, h2);
      // Comparing the first handle is enough to recognise the box, as its reference contains the
      // modifier's index; curveDrag_.part then tells which of the two handles is held.
      const bool dragging = curveDrag_.active && curveDrag_.handle1 == first;
      paintCurveBox(painter, box, p1, p2, dragging ? curveDrag_.part : 0);
      // The dot shows where the current time falls on the curve. The length test keeps the
      // division below from a zero divisor, and out is exclusive: for a layer from 100 to 300,
      // time 150 gives u = 0.25 and time 300 gives no dot.
      if (layer && layer->out - layer->in > 0 && layer->in <= t && t < layer->out) {
        const double u =
            static_cast<double>(t - layer->in) / static_cast<double>(layer->out - layer->in);
        const double v = core::bezierEase({h1.x, h1.y}, {h2.x, h2.y}, u);
        const gfx::Point dot = mapToBox(box, {u, v});
        painter.fillCircle(dot.x, dot.y, 3.5f, themeColour(cText));
      }
      const char* legend[] = {"x: clip start \u2192 end", "y: share of Scale Value",
                              "Shift: snap to quarters"};
      for (int k = 0; k < 3; ++k)
        painter.drawText(legend[k],
                         {box.right + 18, T + 18.0f * k, box.right + 168, T + 18.0f * k + 16},
                         kFontSmall, themeColour(cDim));
      curveBoxes_.push_back({first, second, box});
      // 10 points above the box, 92 for the box and 10 below it.
      y += 112;
    }
  }
  return y - rect.top;
}

// Returns true when the press is used up, even if nothing changed, so that mouseDown does not pass
// it on to the row beneath. It works on the rectangles of the last painting.
bool PropertyUi::modifierPress(const PanelContext& ctx, float x, float y) {
  for (const CurveHit& hit : curveBoxes_) {
    // A handle may sit on the edge or in a corner of the box, so the area grows by the same 12
    // points as the grab radius and the handle can be caught from outside.
    if (!hit.box.outset(12).contains({x, y})) continue;
    const core::Time t = ctx.time().currentTime();
    const auto h1 = handleAt(ctx, hit.handle1, t), h2 = handleAt(ctx, hit.handle2, t);
    if (!h1 || !h2) return true;
    const gfx::Point p1 = mapToBox(hit.box, *h1), p2 = mapToBox(hit.box, *h2);
    const float d1 = std::hypot(p1.x - x, p1.y - y), d2 = std::hypot(p2.x - x, p2.y - y);
    // The nearer handle within 12 points is taken, and the first one wins a tie: distances 9 and 5
    // give part 2, 5 and 5 give part 1, 13 and 15 give none.
    const int part = d1 <= d2 && d1 < 12 ? 1 : d2 < 12 ? 2 : 0;
    if (part == 0) return true;
    // The active flag and the undo group start together, because mouseUp ends the group only when
    // the flag is set. The box is copied, so the drag keeps its scale when curveBoxes_ is filled
    // anew.
    curveDrag_ = {true, hit.handle1, hit.handle2, part, hit.box};
    ctx.doc().beginUndoGroup("Anim Curve");
    return true;
  }
  for (const OneFrameHit& hit : oneFrameButtons_) {
    if (!hit.rect.contains({x, y})) continue;
    if (hit.entry == 0)
      ctx.doc().addOneFrame(hit.property, hit.modifierIndex);
    else
      ctx.doc().removeOneFrame(hit.property, hit.modifierIndex, hit.entry);
    return true;
  }
  for (const ModifierHeaderHit& hit : modifierHeaders_) {
    if (hit.chevron.contains({x, y})) {
      const std::string mark = hit.property.key() + "#" + std::to_string(hit.modifierIndex);
      std::set<std::string> marks = ctx.propertyRows().collapsedModifiers();
      // erase returns 0 when the mark was absent, and only then is it inserted, so each press
      // flips the fold. The changed copy is handed back through the setter.
      if (!marks.erase(mark)) marks.insert(mark);
      ctx.propertyRows().setCollapsedModifiers(std::move(marks));
      return true;
    }
    if (hit.checkbox.outset(4).contains({x, y})) {
      const core::Property* p = ctx.doc().project.findProperty(hit.property);
      // The hit dates from the last painting, so the property and the index are checked again
      // before the list is read.
      if (p && hit.modifierIndex < p->modifiers.size())
        ctx.doc().setModifierEnabled(hit.property, hit.modifierIndex,
                                     !p->modifiers[hit.modifierIndex].enabled);
      return true;
    }
    if (hit.remove.contains({x, y})) {
      removeModifierAt(ctx, hit.property, hit.modifierIndex);
      return true;
    }
  }
  return false;
}

// Turns the mouse position back into curve values and writes the held handle at the current time,
// inside the group modifierPress began. Clamping keeps both coordinates in 0 to 1 when the mouse
// leaves the box, and the divisor is at least 1.
void PropertyUi::curveMove(const PanelContext& ctx, const ui::MouseEvent& e) {
  const gfx::Rect& box = curveDrag_.box;
  double u = std::clamp((e.x - box.left) / std::max(1.0f, box.width()), 0.0f, 1.0f);
  double v = std::clamp((box.bottom - e.y) / std::max(1.0f, box.height()), 0.0f, 1.0f);
  if (e.mods & ui::kModShift) {
    u = snapQuarter(u, box.width());
    v = snapQuarter(v, box.height());
  }
  ctx.doc().setValue(curveDrag_.part == 1 ? curveDrag_.handle1 : curveDrag_.handle2,
                     core::Vec2{u, v}, ctx.time().currentTime());
}

// Returns the height of the point rows, or 0 when the value is not a path or its key is not among
// the expanded ones, which rowPress toggles.
float PropertyUi::paintPathPoints(ui::Painter& painter, const PanelContext& ctx,
                                  const core::PropertyRef& ref, const gfx::Rect& rect, float indent,
                                  float valueX, std::vector<Row>& rows) {
  const core::Property* p = ctx.doc().project.findProperty(ref);
  if (!p || !std::holds_alternative<core::Path>(p->value) ||
      !ctx.propertyRows().expandedPaths().count(ref.key()))
    return 0;
  // path points into this local copy, so own has to live as long as the loop below.
  const core::Value own = p->keyframeValueAt(ctx.time().currentTime());
  const auto* path = std::get_if<core::Path>(&own);
  if (!path) return 0;
  const core::Layer* layer = ctx.doc().project.findLayer(ref.comp, ref.layer);
  const int perPoint =
      layer && layer->kind == core::LayerKind::Polyline3D && ref.effect == 0 ? 3 : 2;
  const float h = rect.height(), x0 = rect.left + indent;
  float y = rect.top;
  for (std::size_t point = 0; point < path->vertices.size(); ++point) {
    painter.drawText("Point " + std::to_string(point + 1), {x0 + 42, y, valueX - 6, y + h},
                     kFontRegular, themeColour(cText2));
    Row row;
    row.ref = ref;
    row.rect = {rect.left, y, rect.right, y + h};
    // Component 0 is the path's own box, and each point takes three numbers after it: 1 to 3 for
    // the first, 4 to 6 for the second. The step stays 3 when only two boxes are shown, so a
    // number means the same coordinate on every kind of layer.
    row.firstComponent = 3 * static_cast<int>(point) + 1;
    float x = valueX;
    for (int i = 0; i < perPoint; ++i) {
      const int component = row.firstComponent + i;
      const std::string text = componentText(ctx, ref, *p, own, component);
      const float w = std::max(44.0f, ui::textWidth(text, kFontMono) + 14);
      const gfx::Rect box{x, y + 3, x + w, y + h - 3};
      // Pushed for a box being edited too: rowPress derives the component from the position in
      // this list, so leaving one out would shift those after it.
      row.boxes.push_back(box);
      if (editsInline(ref, component)) {
        placeInline({x, y + 3, x + std::max(64.0f, w + 16), y + h - 3});
      } else {
        const bool scrubbing = scrub_.active && scrub_.ref == ref && scrub_.component == component;
        painter.fillRoundRect(box, 6,
                              themeColour(scrubbing || box.contains(mouse_) ? cBoxHover : cBox));
        painter.drawText(text, {x + 7, y, x + w - 7, y + h}, kFontMono, themeColour(cValue),
                         ui::Align::Right);
      }
      x += w + 5;
    }
    rows.push_back(std::move(row));
    y += h;
  }
  return y - rect.top;
}

} // namespace tarn::app
