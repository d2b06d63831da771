// The gradient editor row and its stops, the retime curve of a layer and the
// outline row of a drawn mask.
#include "app/properties/curve_box.h"
#include "app/properties/property_ui.h"
#include "app/properties/row_style.h"
#include "app/state/panel_context.h"
#include "app/state/viewer_commands.h"
#include "core/model/retime.h"
#include "gfx/canvas.h"
#include "ui/color_picker.h"
#include "ui/host.h"
#include "ui/icons.h"
#include "ui/menu.h"
#include "ui/painter.h"
#include "ui/text_paint.h"
#include "ui/widget.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace tarn::app {
namespace {

using namespace row_style;

// std::to_chars ignores the locale, so the decimal sign is always a point: 0.5 with three decimals
// gives "0.500". A number too long for the 64 characters, such as 1e300, comes back as "0".
std::string fixed(double v, int decimals) {
  std::array<char, 64> buf{};
  const auto res =
      std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, decimals);
  return res.ec == std::errc() ? std::string(buf.data(), res.ptr) : std::string("0");
}

// Shift snaps a coordinate to the nearest quarter within 7 points of it.
double snapQuarter(double v, float extent) {
  // `v` is a fraction of the box and `extent` its size in points. In a box of 92, 0.31 is 5.5
  // points from 0.25 and snaps, while 0.33 is 7.4 points away and stays.
  for (double q : {0.0, 0.25, 0.5, 0.75, 1.0})
    if (std::abs(v - q) * extent < 7) return q;
  return v;
}

// Turns a handle with coordinates from 0 to 1 into a point on screen. The y axis is flipped: 0 is
// the bottom of the box and 1 its top. retimeMove does the reverse and has to stay in step with
// this.
gfx::Point mapToBox(const gfx::Rect& box, const core::EaseHandle& h) {
  return {box.left + box.width() * static_cast<float>(h.x),
          box.bottom - box.height() * static_cast<float>(h.y)};
}

void paintButton(ui::Painter& painter, const gfx::Rect& box, std::uint32_t fill,
                 const std::string& label, std::uint32_t text) {
  painter.fillRoundRect(box, 8, fill);
  painter.drawText(label, box, kFontStrong, text, ui::Align::Center);
}

} // namespace

// A value that holds no string is parsed like empty text, so callers need not check the type
// first.
std::vector<core::GradientStop> gradientStops(const core::Value& value) {
  const auto* text = std::get_if<std::string>(&value);
  return core::parseGradient(text ? *text : std::string());
}

// Stops are separated by semicolons, each a position followed by red, green, blue and alpha: Ramp
// Red ends in "1 1 0 0 1", position 1 in opaque red. The list is static, so the returned reference
// stays valid.
const std::vector<GradientPreset>& gradientPresets() {
  static const std::vector<GradientPreset> presets = {
      {"Hue Cycle",
       "0 1 0 0 1;0.1667 1 1 0 1;0.3333 0 1 0 1;0.5 0 1 1 1;0.6667 0 0 1 1;0.8333 1 0 1 1;1 1 0 0 "
       "1"},
      {"Fire", "0 0 0 0 1;0.3 0.75 0.05 0 1;0.55 1 0.4 0 1;0.8 1 0.85 0.15 1;1 1 1 1 1"},
      {"Ramp Grey", "0 0 0 0 1;1 1 1 1 1"},
      {"Ramp Red", "0 0 0 0 1;1 1 0 0 1"},
      {"Ramp Green", "0 0 0 0 1;1 0 1 0 1"},
      {"Ramp Blue", "0 0 0 0 1;1 0 0 1 1"},
      {"Negative", "0 1 1 1 1;1 0 0 0 1"},
      {"Solarize", "0 0 0 0 1;0.5 1 1 1 1;1 0 0 0 1"},
      {"Golden",
       "0 0 0 0 1;0.3 0.4 0.17 0.02 1;0.6 0.9 0.6 0.08 1;0.82 1 0.86 0.35 1;1 1 0.98 0.82 1"},
      {"Deep Ocean",
       "0 0 0.01 0.06 1;0.35 0 0.12 0.4 1;0.65 0 0.42 0.7 1;0.87 0.2 0.8 0.9 1;1 0.85 1 1 1"},
      {"Caribbean", "0 0 0.16 0.45 1;0.3 0 0.55 0.78 1;0.55 0.1 0.85 0.8 1;0.78 0.55 0.97 0.7 "
                    "1;0.92 1 0.95 0.6 1;1 1 1 0.92 1"},
  };
  return presets;
}

// ---- the retime curve ----

std::string speedNowText(const PanelContext& ctx, const core::Layer& layer) {
  return fixed(core::retimeSpeedAt(ctx.doc().project, layer, ctx.time().currentTime()), 0) +
         " % now";
}

// Paints the box with the layer's two handles, a dot at the current time and the legend, and
// records the box for retimePress. Returns the height used: 10 above, 92 for the box and 10 below,
// or 0 if the layer is gone.
float PropertyUi::paintRetimeCurve(ui::Painter& painter, const PanelContext& ctx,
                                   const core::PropertyRef& layerRef, float x, float y) {
  const core::Layer* layer = ctx.doc().project.findLayer(layerRef.comp, layerRef.layer);
  if (!layer) return 0;
  const gfx::Rect box{x, y + 10, x + 92, y + 102};
  // Both the composition and the layer must match, so that other curves on show do not enlarge a
  // handle while this one is dragged.
  const bool dragging = retimeDrag_.active && retimeDrag_.layer.comp == layerRef.comp &&
                        retimeDrag_.layer.layer == layerRef.layer;
  const core::EaseHandle h1 = layer->retimeCurve[0], h2 = layer->retimeCurve[1];
  paintCurveBox(painter, box, mapToBox(box, h1), mapToBox(box, h2),
                dragging ? retimeDrag_.part : 0);
  const core::Time t = ctx.time().currentTime();
  // The length check keeps the division below from dividing by zero. The out time itself no longer
  // counts as inside the layer, so the dot disappears there.
  if (layer->out - layer->in > 0 && layer->in <= t && t < layer->out) {
    const double u =
        static_cast<double>(t - layer->in) / static_cast<double>(layer->out - layer->in);
    // The dot sits at the elapsed share of the layer and at the eased value for it. With in at
    // 100, out at 300 and the time at 150, u is 0.25.
    const gfx::Point dot = mapToBox(box, {u, core::bezierEase(h1, h2, u)});
    painter.fillCircle(dot.x, dot.y, 3.5f, themeColour(cText));
  }
  const std::string speed = speedNowText(ctx, *layer);
  const struct {
    std::string text;
    float width;
  } legend[] = {{speed, 120}, {"x: time \u00B7 y: clip", 140}, {"Shift: snap to quarters", 160}};
  for (int k = 0; k < 3; ++k)
    painter.drawText(legend[k].text,
                     {box.right + 18, box.top + 18.0f * k, box.right + 18 + legend[k].width,
                      box.top + 18.0f * k + 16},
                     kFontSmall, themeColour(cDim));
  retimeHits_.push_back({layerRef, box});
  return 112;
}

// Takes a press in or near a curve box and starts the drag if it caught a handle. A press that
// misses both handles still returns true, so it does not reach whatever else would handle it.
bool PropertyUi::retimePress(const PanelContext& ctx, float x, float y) {
  for (const RetimeHit& hit : retimeHits_) {
    // Handles may lie on the very edge, so the box is widened by the same 12 points within which a
    // handle can be caught.
    if (!hit.box.outset(12).contains({x, y})) continue;
    const core::Layer* layer = ctx.doc().project.findLayer(hit.layer.comp, hit.layer.layer);
    if (!layer) return true;
    const gfx::Point p1 = mapToBox(hit.box, layer->retimeCurve[0]);
    const gfx::Point p2 = mapToBox(hit.box, layer->retimeCurve[1]);
    const float d1 = std::hypot(p1.x - x, p1.y - y), d2 = std::hypot(p2.x - x, p2.y - y);
    // The nearer handle wins, and the first one if both are equally far. With distances of 9 and 5
    // the second is taken; with 15 and 13 neither is.
    const int part = d1 <= d2 && d1 < 12 ? 1 : d2 < 12 ? 2 : 0;
    if (part == 0) return true;
    // The box is kept with the drag, so later moves are measured against the place where the press
    // happened, without searching the hits again.
    retimeDrag_ = {true, hit.layer, hit.box, part};
    // Opened just after a handle was caught, so a missed press leaves no group behind. The writes
    // of retimeMove then join into one undo step.
    ctx.doc().beginUndoGroup("Retime Curve");
    return true;
  }
  return false;
}

// Maps the pointer back into the box and writes the dragged handle. Outside the box the values
// stop at 0 and 1, so the handle slides along the edge.
void PropertyUi::retimeMove(const PanelContext& ctx, const ui::MouseEvent& e) {
  const core::Layer* layer =
      ctx.doc().project.findLayer(retimeDrag_.layer.comp, retimeDrag_.layer.layer);
  if (!layer) return;
  const gfx::Rect& box = retimeDrag_.box;
  // The width is taken as at least 1 to avoid dividing by zero. In a box from 100 to 192, a
  // pointer at 146 gives 0.5.
  double u = std::clamp((e.x - box.left) / std::max(1.0f, box.width()), 0.0f, 1.0f);
  double v = std::clamp((box.bottom - e.y) / std::max(1.0f, box.height()), 0.0f, 1.0f);
  if (e.mods & ui::kModShift) {
    u = snapQuarter(u, box.width());
    v = snapQuarter(v, box.height());
  }
  // The setter takes both handles, so the one that is not dragged is read from the document and
  // written back unchanged.
  core::EaseHandle first = layer->retimeCurve[0], second = layer->retimeCurve[1];
  (retimeDrag_.part == 1 ? first : second) = {u, v};
  ctx.doc().setRetimeCurve(retimeDrag_.layer.comp, retimeDrag_.layer.layer, first, second);
}

// ---- the gradient editor ----

float PropertyUi::paintPalettePresets(ui::Painter& painter, const PanelContext& ctx,
                                      const core::PropertyRef& ref, const gfx::Rect& rect,
                                      float indent) {
  // Paints the strip, stop markers, swatch and position box of one gradient and collects their
  // rectangles in a GradientHit, from which gradientPress later works. Returns the height of the
  // row, or 0 if the property is gone.
  const core::Property* p = ctx.doc().project.findProperty(ref);
  if (!p) return 0;
  const std::vector<core::GradientStop> stops =
      gradientStops(p->keyframeValueAt(ctx.time().currentTime()));
  const int n = static_cast<int>(stops.size());
  // A reference into the map, so the clamp also repairs the stored selection after stops have
  // disappeared by an undo or a preset. Without any stops it becomes 0, and the uses below check
  // `n` first.
  int& selected = selectedStops_[ref.key()];
  selected = std::clamp(selected, 0, std::max(0, n - 1));
  const float L = rect.left + indent + 6, Y = rect.top;
  // The strip is 80 to 240 points long and otherwise ends 14 before the row does. With L at 20, a
  // row ending at 200 gives 186, while one ending at 90 gives 100, the minimum.
  const float Rs = std::max(L + 80, std::min(L + 240, rect.right - 14));
  GradientHit hit;
  hit.ref = ref;
  hit.bar = {L, Y + 3, Rs, Y + 13};
  paintGradientStrip(painter, hit.bar, stops,
                     static_cast<core::GradientSpace>(gradientSpace(ctx, ref)), 3);
  painter.strokeRoundRect(hit.bar, 3, themeColour(hit.bar.contains(mouse_) ? cDim : cOutline), 1);

  const float t = Y + 15;
  for (int i = 0; i < n; ++i) {
    // Centres the marker, 8 points wide, on its stop: on a strip from 20 to 186, position 0.5 lies
    // at 103 and the marker starts at 99.
    const float mx = L + (Rs - L) * static_cast<float>(stops[i].position) - 4;
    const gfx::Rect marker{mx, t, mx + 8, t + 9};
    painter.fillRoundRect(marker, 2, colourWord(stops[i].color, true));
    if (i == selected)
      painter.strokeRoundRect(marker, 2, themeColour(cAccent), 1.5f);
    else
      painter.strokeRoundRect(marker, 2,
                              themeColour(marker.outset(3).contains(mouse_) ? cText : cDim), 1);
    // Pushed in the order of the stops, since gradientPress takes a marker's index as the index of
    // its stop.
    hit.stopMarkers.push_back(marker);
  }

  hit.swatch = {L, Y + 32, L + 30, Y + 46};
  if (n > 0) {
    const core::Color c = stops[selected].color;
    gfx::Canvas& canvas = painter.canvas();
    // The rounded clip applies to all that is painted until the restore, so the two must stay
    // paired or the rest of the row would be cut off as well.
    canvas.save();
    painter.clipRoundRect(hit.swatch, 6);
    painter.fillRect(hit.swatch, colourWord(c, true));
    const float mid = (hit.swatch.left + hit.swatch.right) / 2;
    // Squares of 4 do not divide the half swatch of 15 by 14 evenly, so the last ones run past its
    // edge and the clip trims them.
    for (float yy = hit.swatch.top, row = 0; yy < hit.swatch.bottom; yy += 4, ++row)
      for (float xx = mid, col = 0; xx < hit.swatch.right; xx += 4, ++col)
        painter.fillRect({xx, yy, xx + 4, yy + 4},
                         (int(row + col) % 2) == 0 ? 0xFF8C8C8Cu : 0xFF5E5E5Eu);
    // The second coat goes on after the chequer, which would otherwise hide it. The left half
    // keeps the first coat.
    painter.fillRect({mid, hit.swatch.top, hit.swatch.right, hit.swatch.bottom},
                     colourWord(c, false));
    canvas.restore();
  }
  painter.strokeRoundRect(hit.swatch, 6, themeColour(hit.swatch.contains(mouse_) ? cDim : cOutline),
                          1);

  const float F = Y + 30, G = F + 18;
  float boxRight = Rs;
  // Two stops are the least that removal leaves, so the button appears from three on, matching the
  // test in gradientPress. Without it the position box moves to the right edge.
  if (n >= 3) {
    hit.removeButton = {Rs - 18, F, Rs, G};
    ui::drawIcon(painter, ui::Icon::Close, hit.removeButton,
                 themeColour(hit.removeButton.contains(mouse_) ? cText : cDim), 9);
    boxRight = hit.removeButton.left - 4;
  }
  const std::string position = n > 0 ? fixed(stops[selected].position, 3) : std::string("0.000");
  // Room for the number with 7 points on either side, and no less than 52, so that the box keeps
  // its width for ordinary values.
  const float w = std::max(52.0f, ui::textWidth(position, kFontMono) + 14);
  hit.positionBox = {boxRight - w, F, boxRight, G};
  const bool scrubbing = stopDrag_.active && !stopDrag_.onBar && stopDrag_.ref == ref;
  painter.fillRoundRect(
      hit.positionBox, 6,
      themeColour(scrubbing || hit.positionBox.contains(mouse_) ? cBoxHover : cBox));
  painter.drawText(position, {hit.positionBox.left + 7, F, hit.positionBox.right - 7, G}, kFontMono,
                   themeColour(cValue), ui::Align::Right);

  float leftEdge = hit.swatch.right;
  if (ref.match == "colorama.palette" && !disabled_) {
    const float bx = hit.swatch.right + 8;
    const gfx::Rect button{bx, F, bx + ui::textWidth("Presets", kFontRegular) + 30, G};
    // If the button does not fit before the position box it is left out and its rectangle stays
    // empty, which gradientPress checks before testing it.
    if (button.right <= hit.positionBox.left - 6) {
      hit.presetsButton = button;
      painter.fillRoundRect(button, 6, themeColour(button.contains(mouse_) ? cBoxHover : cBox));
      painter.drawText("Presets", {button.left + 8, F, button.right, G}, kFontRegular,
                       themeColour(cText));
      ui::drawIcon(painter, ui::Icon::ChevronDown, {button.right - 18, F, button.right - 4, G},
                   themeColour(cDim), 10);
      leftEdge = button.right;
    }
  }
  const float labelRight = hit.positionBox.left - 8;
  const float labelLeft = labelRight - ui::textWidth("Position", kFontRegular);
  // The caption is dropped when it would come within 8 points of the swatch or the presets button.
  if (labelLeft > leftEdge + 8)
    painter.drawText("Position", {labelLeft, Y + 28, labelRight, Y + 50}, kFontRegular,
                     themeColour(cDim), ui::Align::Right);
  gradientHits_.push_back(std::move(hit));
  return 52;
}

// Sorts the stops by position, writes them at the current time and lets the selection follow the
// stop at `index`. Pass -1 when no stop is to be followed, as after a removal.
void PropertyUi::writeStops(const PanelContext& ctx, const core::PropertyRef& ref,
                            std::vector<core::GradientStop> stops, int index) {
  // Sorts indices rather than stops, so the place each one came from is still known. Positions 0,
  // 0.7 and 0.5 give the order 0, 2, 1, and a followed index of 1 ends up as 2.
  std::vector<int> order(stops.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = static_cast<int>(i);
  // A stable sort keeps stops at the same position in their given order, so they do not swap
  // colours when one is dragged onto another.
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return stops[a].position < stops[b].position; });
  std::vector<core::GradientStop> sorted;
  int moved = -1;
  for (std::size_t i = 0; i < order.size(); ++i) {
    sorted.push_back(stops[order[i]]);
    if (order[i] == index) moved = static_cast<int>(i);
  }
  ctx.doc().setValue(ref, core::gradientToText(sorted), ctx.time().currentTime());
  int& selected = selectedStops_[ref.key()];
  // With nothing to follow, the old selection is kept but held within the list: if the last of
  // four stops was selected and removed, 3 becomes 2.
  selected = moved >= 0 ? moved : std::clamp(selected, 0, std::max(0, int(sorted.size()) - 1));
}

// Tests the controls in turn and returns true if one of them took the press. The stops are read
// afresh from the document, because the rectangles in `hit` date from the last paint.
bool PropertyUi::gradientPress(const PanelContext& ctx, const GradientHit& hit, float x, float y) {
  const core::Property* p = ctx.doc().project.findProperty(hit.ref);
  if (!p) return false;
  const core::Time t = ctx.time().currentTime();
  std::vector<core::GradientStop> stops = gradientStops(p->keyframeValueAt(t));
  const int n = static_cast<int>(stops.size());
  if (n == 0) return false;
  int& selected = selectedStops_[hit.ref.key()];
  selected = std::clamp(selected, 0, n - 1);
  // A copy, because `selected` refers to the stored selection, which writeStops changes.
  const int s = selected;
  const core::PropertyRef ref = hit.ref;
  // Saves the whole list of stops and the starting position, from which stopMove works out each
  // step. `group` is null when the caller has opened the undo group already.
  const auto startDrag = [&](bool onBar, int index, const std::vector<core::GradientStop>& from,
                             const char* group) {
    stopDrag_ = {true,
                 onBar,
                 ref,
                 index,
                 x,
                 hit.bar.left,
                 std::max(1.0f, hit.bar.width()),
                 (hit.bar.top + hit.bar.bottom) / 2,
                 from[index].position,
                 from};
    if (group) ctx.doc().beginUndoGroup(group);
  };

  if (hit.removeButton.contains({x, y}) && n > 2) {
    stops.erase(stops.begin() + s);
    writeStops(ctx, ref, std::move(stops), -1);
    return true;
  }
  if (!hit.presetsButton.isEmpty() && hit.presetsButton.contains({x, y})) {
    ui::Host* host = owner_ ? owner_->host() : nullptr;
    if (host && host->root()) {
      const std::string current = core::gradientToText(stops);
      std::vector<ui::MenuItem> items;
      for (const GradientPreset& preset : gradientPresets()) {
        ui::MenuItem item;
        item.label = preset.name;
        // Both sides pass through the parser and gradientToText, so a preset is recognised even if
        // its numbers are written differently.
        item.checked = core::gradientToText(core::parseGradient(preset.text)) == current;
        const std::string text = preset.text;
        item.action = [ctx, ref, text] {
          core::Document::UndoGroup group(ctx.doc(), "Colorama Preset");
          ctx.doc().setValue(ref, text, ctx.time().currentTime());
        };
        items.push_back(std::move(item));
      }
      auto menu = std::make_unique<ui::Menu>(std::move(items));
      menu->showBelow(hit.presetsButton, host->root()->bounds);
      host->pushOverlay(std::move(menu), false);
    }
    return true;
  }
  if (hit.swatch.contains({x, y})) {
    ui::Host* host = owner_ ? owner_->host() : nullptr;
    if (host && host->root()) {
      // Opened here and closed by the picker's last callback, so all colours tried in one visit
      // make a single undo step. Without a host there is no picker to close it, hence the check
      // first.
      ctx.doc().beginUndoGroup("Change Gradient Color");
      const core::Color c = stops[s].color;
      auto picker = std::make_unique<ui::ColorPicker>(
          gfx::Color4f{float(c.r), float(c.g), float(c.b), float(c.a)},
          [ctx, ref, s](gfx::Color4f colour) {
            // Reads the stops again for each colour, so other changes made meanwhile are kept. If
            // the property or the stop has gone, the colour is dropped.
            const core::Property* now = ctx.doc().project.findProperty(ref);
            if (!now) return;
            std::vector<core::GradientStop> latest =
                gradientStops(now->keyframeValueAt(ctx.time().currentTime()));
            if (s >= static_cast<int>(latest.size())) return;
            latest[s].color = {colour.r, colour.g, colour.b, colour.a};
            ctx.doc().setValue(ref, core::gradientToText(latest), ctx.time().currentTime());
          },
          [ctx] { ctx.doc().endUndoGroup(); });
      picker->showBelow(hit.swatch, host->root()->bounds);
      host->pushOverlay(std::move(picker), false);
    }
    return true;
  }
  // Backwards, because later markers are painted over earlier ones and the topmost should be
  // caught. The first test skips markers painted when there were more stops than now.
  for (int i = static_cast<int>(hit.stopMarkers.size()) - 1; i >= 0; --i) {
    if (i >= n || !hit.stopMarkers[i].outset(3).contains({x, y})) continue;
    selected = i;
    startDrag(true, i, stops, "Move Gradient Stop");
    return true;
  }
  // Has to come after the markers: widened by 3 they begin at Y + 12, while the strip ends at Y +
  // 13, so a press there should move a stop and not add one.
  if (hit.bar.contains({x, y})) {
    // A full gradient takes the press but adds nothing.
    if (n >= static_cast<int>(core::kMaxGradientStops)) return true;
    const double at = std::clamp((x - hit.bar.left) / std::max(1.0f, hit.bar.width()), 0.0f, 1.0f);
    // The colour is sampled from the existing stops in the gradient space the strip is painted
    // with, so the new stop starts with the colour found at that place.
    stops.push_back(
        {at, core::sampleGradient(stops, at,
                                  static_cast<core::GradientSpace>(gradientSpace(ctx, ref)))});
    // Opened before the write, so adding the stop and dragging it on are undone together. That is
    // why startDrag gets no group name below.
    ctx.doc().beginUndoGroup("Add Gradient Stop");
    // The new stop was appended, so its index is the old count `n`.
    writeStops(ctx, ref, stops, n);
    const core::Property* now = ctx.doc().project.findProperty(ref);
    // Sorting has moved the new stop, so the drag starts from the list as written and from the
    // selection that writeStops has just updated.
    const std::vector<core::GradientStop> written =
        now ? gradientStops(now->keyframeValueAt(t)) : stops;
    const int index = std::clamp(selectedStops_[ref.key()], 0, int(written.size()) - 1);
    startDrag(true, index, written, nullptr);
    return true;
  }
  if (hit.positionBox.contains({x, y})) {
    startDrag(false, s, stops, "Move Gradient Stop");
    return true;
  }
  return false;
}

// Each move starts from the stops saved at the press and not from the document, so neither sorting
// nor rounding adds up over a drag, and `index` keeps naming the same stop.
void PropertyUi::stopMove(const PanelContext& ctx, const ui::MouseEvent& e) {
  if (!ctx.doc().project.findProperty(stopDrag_.ref)) return;
  std::vector<core::GradientStop> stops = stopDrag_.stops;
  if (stops.empty()) return;
  const int i = std::clamp(stopDrag_.index, 0, static_cast<int>(stops.size()) - 1);
  double rate;
  if (stopDrag_.onBar) {
    // Makes the stop follow the pointer one to one: on a strip 160 points long, 40 points to the
    // right take a stop from 0.25 to 0.5.
    rate = 1.0 / stopDrag_.barWidth;
    // More than 44 points above or below the strip's centre counts as pulled off, unless just two
    // stops are left.
    if (stops.size() > 2 && std::abs(e.y - stopDrag_.barCentreY) > 44) {
      // Pulled off the strip; coming back writes from the saved stops again.
      stops.erase(stops.begin() + i);
      writeStops(ctx, stopDrag_.ref, std::move(stops), -1);
      return;
    }
  } else {
    // In the number box 100 points change the position by 0.2, with Shift by 2.0 before the clamp
    // and with Ctrl by 0.02. Shift wins if both are held.
    rate = 0.002 * ((e.mods & ui::kModShift) ? 10.0 : (e.mods & ui::kModCtrl) ? 0.1 : 1.0);
  }
  stops[i].position =
      std::clamp(stopDrag_.startPosition + rate * (e.x - stopDrag_.pressX), 0.0, 1.0);
  writeStops(ctx, stopDrag_.ref, std::move(stops), i);
}

// ---- the outline row of a drawn mask ----

float PropertyUi::paintMaskOutlineRow(ui::Painter& painter, const PanelContext& ctx,
                                      const core::PropertyRef& ref, const gfx::Rect& rect,
                                      float indent) {
  // Paints the Draw, Edit and Clear buttons and a hint below them, and records the buttons that
  // can be pressed in `actionButtons_`.
  const float g = rect.left + indent, h = rect.height();
  const float e = std::min(22.0f, h - 4), f = rect.top + (h - e) / 2;
  // Three equal buttons share what is left after the right margin of 8 and two gaps of 6, each
  // between 44 and 90 wide. From 20 to a row end of 220 that makes 60 each.
  const float W = std::clamp((rect.right - 8 - g - 12) / 3, 44.0f, 90.0f);
  // The check for 0 keeps a property outside any effect from matching a viewer that reports 0 as
  // well.
  const bool drawing = ref.effect != 0 && ctx.viewerTools().maskDrawEffect() == ref.effect;
  const core::Property* p = ctx.doc().project.findProperty(ref);
  // Stays true if the property is missing, holds no path, or has a path without vertices; all
  // three look the same to the user.
  bool empty = true;
  if (p) {
    const core::Value v = p->keyframeValueAt(ctx.time().currentTime());
    const auto* path = std::get_if<core::Path>(&v);
    empty = !path || path->vertices.empty();
  }
  const bool editing = ctx.viewerToolCommands().isDrawingMask() &&
                       ctx.viewerTools().pathEditLayer() == ref.layer &&
                       ctx.viewerTools().pathEditEffect() == ref.effect;
  const std::uint32_t on = withAlpha(themeColour(cAccent), 0x50);

  const gfx::Rect draw{g, f, g + W, f + e};
  if (drawing)
    paintButton(painter, draw, on, "Draw", themeColour(cAccent));
  else
    paintButton(painter, draw, themeColour(draw.contains(mouse_) ? cButtonHover : cBoxHover),
                "Draw", themeColour(cText));
  const gfx::Rect edit{g + W + 6, f, g + 2 * W + 6, f + e};
  if (editing)
    paintButton(painter, edit, on, "Edit", themeColour(cAccent));
  else if (!empty && edit.contains(mouse_))
    paintButton(painter, edit, themeColour(cButtonHover), "Edit", themeColour(cText));
  else
    paintButton(painter, edit, themeColour(cBoxHover), "Edit", themeColour(empty ? cFaint : cText));
  const gfx::Rect clear{g + 2 * W + 12, f, g + 3 * W + 12, f + e};
  if (!empty && clear.contains(mouse_))
    paintButton(painter, clear, themeColour(cButtonHover), "Clear", themeColour(cText));
  else
    paintButton(painter, clear, themeColour(cBoxHover), "Clear",
                themeColour(empty ? cFaint : cText));

  actionButtons_.push_back({draw, ref.layer, ref.effect, 10, false});
  // Edit and Clear are painted faint without an outline and get no entry here, so a click on them
  // finds no button.
  if (!empty) {
    actionButtons_.push_back({edit, ref.layer, ref.effect, 12, false});
    actionButtons_.push_back({clear, ref.layer, ref.effect, 11, false});
  }
  // The first state that applies picks the hint, so drawing comes before an empty outline, and
  // that before editing.
  const char* hint =
      drawing   ? "Click = a corner \u00B7 drag = a curve \u00B7 click the first point to close "
                  "(Enter: done)"
      : empty   ? "Press Draw, then click the outline in the viewer."
      : editing ? "Drag a band to mark points, drag them or their handles \u00B7 Esc: done"
                : "Edit: change its points in the viewer \u00B7 Draw: a new outline";
  // The hint may wrap, so its measured height is added to that of the button row and the next row
  // starts below it.
  return h + paintWrappedText(painter, hint, {g, rect.bottom, rect.right - 8, rect.bottom + h});
}

} // namespace tarn::app
