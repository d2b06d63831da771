// Presses, drags and releases on the property rows.
#include "app/properties/property_ui.h"
#include "app/properties/typed_entry.h"
#include "app/properties/value_menus.h"
#include "app/properties/value_text.h"
#include "app/state/panel_context.h"
#include "app/state/viewer_commands.h"
#include "app/state/window_services.h"
#include "core/model/effect_def.h"
#include "core/model/effect_queries.h"
#include "platform/window.h"
#include "ui/host.h"
#include "ui/menu.h"
#include "ui/text_area.h"
#include "ui/widget.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace tarn::app {
namespace {

// Tells a part that a row has from one left empty. Without this test, an empty rectangle outset by
// 4 points would become 8 points wide and high and catch presses.
bool nonEmpty(const gfx::Rect& r) {
  return r.right > r.left && r.bottom > r.top;
}

struct RangeLimits {
  double min = 0, max = 1;
};

// The low property's definition supplies the limits for both knobs. Each bound falls back by
// itself: with only a maximum of 5 defined, the range is 0 to 5.
RangeLimits rangeLimits(const core::PropertyRef& low) {
  const core::ParamDef* def = core::findParamDef(low.match);
  return {def && def->min ? *def->min : 0.0, def && def->max ? *def->max : 1.0};
}

// Gives nullopt for a missing property as well as for a value that is not a double; callers supply
// the number to use instead.
std::optional<double> numberAt(const PanelContext& ctx, const core::PropertyRef& ref,
                               core::Time t) {
  const core::Property* p = ctx.doc().project.findProperty(ref);
  if (!p) return std::nullopt;
  const core::Value v = p->keyframeValueAt(t);
  const auto* d = std::get_if<double>(&v);
  return d ? std::optional<double>(*d) : std::nullopt;
}

// rate is a fraction, first over second. Rounding down assigns a key between two frames to the
// earlier one, also below zero: a key at one second with 30000/1001 lies at 29.97 and gives frame
// 29. long double keeps the product of ticks and rate from overflowing a 64-bit integer.
std::int64_t frameOfKey(core::Time t, std::pair<std::int32_t, std::int32_t> rate) {
  const long double f = static_cast<long double>(t) * rate.first /
                        (static_cast<long double>(rate.second) * core::kTicksPerSecond);
  return static_cast<std::int64_t>(std::floor(f));
}

} // namespace

// Returns false without side effects unless button 1 hits a knob, so mouseDown can try it first
// for every press.
bool PropertyUi::startPickWhip(const PanelContext& ctx, const std::vector<Row>& rows,
                               const ui::MouseEvent& e) {
  if (e.button != 1) return false;
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& r) {
    return nonEmpty(r.pickWhip) && r.pickWhip.outset(4).contains({e.x, e.y});
  });
  if (row == rows.end()) return false;
  // Pressing the knob takes the focus from the source's expression editor,
  // which commits just before: either way the drop goes in at its caret.
  std::optional<std::size_t> caret;
  const auto editor = expressionEditors_.find(row->ref.key());
  // Counts a commit less than 0.3 seconds old as still being edited: committed at 12.0, a press at
  // 12.2 keeps the caret and one at 12.4 does not. Without a caret the drag starts with none, and
  // the drop does not know a place to insert.
  if (editor != expressionEditors_.end() && editor->second.area &&
      (editor->second.area->isFocused() ||
       (editor->second.committedAt > 0 &&
        platform::nowSeconds() - editor->second.committedAt < 0.3)))
    caret = editor->second.area->caret;
  // The line starts at the knob's centre, not at the mouse, which may be up to 4 points outside
  // the knob.
  ctx.propertyRows().startPickWhip(row->ref,
                                   {(row->pickWhip.left + row->pickWhip.right) / 2,
                                    (row->pickWhip.top + row->pickWhip.bottom) / 2},
                                   caret);
  pickWhipDragging_ = true;
  return true;
}

// Offers the press to one kind of area after another; the first that claims it ends the search.
// The special areas come before the rows because a row's rectangle spans its full width and would
// swallow presses meant for them. A true result means the press is used up, not that something
// changed.
bool PropertyUi::mouseDown(const PanelContext& ctx, const std::vector<Row>& rows,
                           const ui::MouseEvent& e) {
  const float x = e.x, y = e.y;
  if (startPickWhip(ctx, rows, e)) return true;
  if (retimePress(ctx, x, y)) return true;
  for (const RangeHit& hit : rangeHits_) {
    // The area is larger than the track, so that a knob at either end can be caught by its outer
    // half and a thin track is easy to hit.
    const gfx::Rect area{hit.track.left - 8, hit.track.top - 10, hit.track.right + 8,
                         hit.track.bottom + 10};
    if (!area.contains({x, y})) continue;
    const core::Property* pl = ctx.doc().project.findProperty(hit.low);
    const core::Property* ph = ctx.doc().project.findProperty(hit.high);
    if (!pl || !ph) return true;
    const core::Time t = ctx.time().currentTime();
    const RangeLimits lim = rangeLimits(hit.low);
    // Keeps the division in knob from a zero or negative span.
    const double span = std::max(1e-9, lim.max - lim.min);
    const auto knob = [&](const core::PropertyRef& ref) {
      // The inverse of the conversion in rangeMove: with limits 0 to 10, a value of 2.5 on a track
      // 200 points wide starting at 50 puts the knob at 100.
      const double v = numberAt(ctx, ref, t).value_or(0);
      return hit.track.left +
             static_cast<float>(std::clamp((v - lim.min) / span, 0.0, 1.0)) * hit.track.width();
    };
    const float kl = knob(hit.low), kh = knob(hit.high);
    const float dl = std::abs(x - kl), dh = std::abs(x - kh);
    // The nearer knob is taken. When both lie on the same spot, a press to their right takes the
    // high one and any other the low one, so the pair can be pulled apart in either direction
    // although rangeMove never lets them cross.
    rangeDrag_ = {true, hit, dl > dh || (dl == dh && x > kh)};
    const core::ParamDef* def = core::findParamDef(hit.low.match);
    const std::string caption = def && def->pairLabel ? def->pairLabel : pl->name.str();
    ctx.doc().beginUndoGroup("Change " + caption);
    // Runs at once, so a plain click on the track already moves the knob there. It reads
    // rangeDrag_, which therefore has to be set before.
    rangeMove(ctx, x);
    return true;
  }
  for (const GradientHit& hit : gradientHits_)
    if (gradientPress(ctx, hit, x, y)) return true;
  for (const ActionButton& button : actionButtons_)
    if (button.rect.contains({x, y})) {
      actionPress(ctx, button);
      return true;
    }
  if (modifierPress(ctx, x, y)) return true;
  for (const ExpressionHit& hit : expressionHits_) {
    if (!hit.toggle.contains({x, y})) continue;
    if (const core::Property* p = ctx.doc().project.findProperty(hit.ref))
      ctx.doc().setExpressionEnabled(hit.ref, !p->expressionEnabled);
    return true;
  }
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& r) {
    return r.rect.contains({x, y});
  });
  // rowPress dereferences the property without a test of its own, so this lookup is what
  // guarantees that it exists.
  if (row == rows.end() || !ctx.doc().project.findProperty(row->ref)) return false;
  rowPress(ctx, *row, e);
  return true;
}

// Tests the parts of the row first and then, within a value box, picks the action by the value's
// type. The order matters where cases overlap: button parameters before integers, and font, file
// and preset matches before plain text. The property has to exist when this is called.
bool PropertyUi::rowPress(const PanelContext& ctx, const Row& row, const ui::MouseEvent& e) {
  const float x = e.x, y = e.y;
  const core::Time t = ctx.time().currentTime();
  const core::Property* p = ctx.doc().project.findProperty(row.ref);
  const std::string name = p->name.str();
  if (row.reset.contains({x, y})) {
    std::vector<core::PropertyRef> refs{row.ref};
    if (!row.partner.match.empty()) refs.push_back(row.partner);
    // Fixed before the loop because the loop appends to refs; running to refs.size() would also
    // gather targets of the targets.
    const std::size_t own = refs.size();
    for (std::size_t i = 0; i < own; ++i)
      for (core::PropertyRef& other : editTargets(ctx, refs[i]))
        refs.push_back(std::move(other));
    ctx.doc().resetProperty(refs, t);
    return true;
  }
  if (row.stopwatch.contains({x, y})) {
    if (core::isUnanimatable(row.ref.match)) return true;
    if (e.mods & ui::kModAlt) {
      toggleExpression(ctx, row);
      return true;
    }
    // With Alt the expression is toggled for a bool too, but a plain press on a bool's stopwatch
    // falls through to the tests below.
    if (!std::holds_alternative<bool>(p->value)) {
      // The row's own keys decide for both halves: no keys turns animation on for the property and
      // its partner, any key turns it off for both.
      const bool on = p->keys.empty();
      core::Document::UndoGroup group(ctx.doc(), on ? "Animate" : "Remove Animation");
      ctx.doc().setAnimated(row.ref, on, t);
      if (!row.partner.match.empty()) ctx.doc().setAnimated(row.partner, on, t);
      return true;
    }
  }
  if (!row.partner.match.empty() && row.partnerBox.contains({x, y})) {
    const core::Property* pp = ctx.doc().project.findProperty(row.partner);
    if (!pp) return true;
    // No full start value and no further targets are passed, so this scrub changes only the
    // partner, as component 0.
    scrubPress(ctx, row.partner, 0, componentValue(pp->keyframeValueAt(t), 0), row.partnerBox, x,
               std::nullopt, {}, {});
    return true;
  }
  if (row.navigator.contains({x, y})) {
    // Splits the navigator into thirds. With a width of 60, a press 10 points in gives 0.17 and
    // goes to the previous key, 30 gives 0.5 and toggles the key here, 50 gives 0.83 and goes to
    // the next.
    const float f = (x - row.navigator.left) / row.navigator.width();
    if (f > 0.33f && f < 0.67f) {
      const core::Property* pp =
          row.partner.match.empty() ? nullptr : ctx.doc().project.findProperty(row.partner);
      if (p->findKey(t)) {
        core::Document::UndoGroup group(ctx.doc(), "Remove Keyframe");
        ctx.doc().removeKeyframe(row.ref, t);
        if (pp) ctx.doc().removeKeyframe(row.partner, t);
      } else {
        core::Document::UndoGroup group(ctx.doc(), "Add Keyframe");
        // Both values are read before the first setKeyframe, so neither p nor pp is needed once
        // the document has changed.
        const core::Value own = p->keyframeValueAt(t);
        const std::optional<core::Value> partnerOwn =
            pp ? std::optional<core::Value>(pp->keyframeValueAt(t)) : std::nullopt;
        ctx.doc().setKeyframe(row.ref, t, own);
        if (partnerOwn) ctx.doc().setKeyframe(row.partner, t, *partnerOwn);
      }
      return true;
    }
    const auto rate = ctx.time().frameRate();
    const std::int64_t current = ctx.playback().frame();
    std::optional<std::int64_t> found;
    for (const core::Keyframe& key : p->keys) {
      // Compared as frames, so a key within the current frame is neither before nor after it. With
      // keys on frames 10, 20 and 30 and the playhead on 20, the left third finds 10 and the right
      // third 30. Every key is looked at and the nearest kept, so their order does not matter.
      const std::int64_t k = frameOfKey(key.t, rate);
      if (f <= 0.33f && k < current && (!found || k > *found)) found = k;
      if (f >= 0.67f && k > current && (!found || k < *found)) found = k;
    }
    // Without a key on that side, or with one before frame 0, the playhead stays, but the press is
    // still used up.
    if (found && *found >= 0) ctx.time().setFrame(*found);
    return true;
  }
  if (row.link.contains({x, y})) {
    const auto partner = sizeLinkPartner(ctx, row.ref);
    if (!partner) return true;
    const bool linked = isSizeLinked(ctx, row.ref, t);
    core::Document::UndoGroup group(ctx.doc(), linked ? "Unlink Size" : "Link Size");
    ctx.doc().setValue(*partner, !linked, t);
    return true;
  }
  if (row.eyedropper.contains({x, y})) {
    startEyedropper(ctx, row, name);
    return true;
  }
  const auto box = std::find_if(row.boxes.begin(), row.boxes.end(), [&](const gfx::Rect& b) {
    return b.contains({x, y});
  });
  if (box == row.boxes.end()) return true;
  // The position in the box list plus the row's first component gives the component: in a path's
  // second point row, which starts at 4, the second box is 5.
  const int c = row.firstComponent + static_cast<int>(box - row.boxes.begin());
  const core::Value v = p->keyframeValueAt(t);
  const core::ParamDef* def = core::findParamDef(row.ref.match);
  // Component 0 is the path's summary box, and a press on it folds or unfolds the point rows. The
  // coordinates of the points start at 1 and go on to the scrub at the end.
  if (std::holds_alternative<core::Path>(v) && c == 0) {
    const std::string key = row.ref.key();
    std::set<std::string> keys = ctx.propertyRows().expandedPaths();
    if (!keys.erase(key)) keys.insert(key);
    ctx.propertyRows().setExpandedPaths(std::move(keys));
    return true;
  }
  if (def && def->button) {
    const auto* i = std::get_if<std::int64_t>(&v);
    // A button parameter holds a counter, and a press raises it by one, from 4 to 5 for example; a
    // value that is no integer counts as 0. This has to come before the integer case, which would
    // open a menu.
    setValueOnSelection(ctx, row.ref, std::int64_t{(i ? *i : 0) + 1}, t, name);
    return true;
  }
  if (const auto* on = std::get_if<bool>(&v)) {
    setValueOnSelection(ctx, row.ref, !*on, t, "Change " + name);
    return true;
  }
  if (std::holds_alternative<core::Color>(v)) {
    openColorPicker(ctx, row.ref, *box);
    return true;
  }
  if (std::holds_alternative<std::int64_t>(v) || isTextChoice(*p)) {
    openEnumMenu(ctx, row.ref, *box);
    return true;
  }
  const std::int32_t textRole = def ? def->fontRole : 0;
  if (row.ref.match == "text.font" || textRole == 1) {
    openFontPicker(ctx, row.ref, *box);
    return true;
  }
  if (row.ref.match == "text.style" || textRole == 2) {
    openStyleMenu(ctx, row.ref, *box);
    return true;
  }
  if (row.ref.match == "light.hdri") {
    openHdriMenu(ctx, row.ref, *box);
    return true;
  }
  if (row.ref.match == "model.file") {
    // The dialog request does not contain the property, so the target is stored before the dialog
    // opens.
    ctx.dialogs().setFileDialogTarget(row.ref);
    ctx.fileDialogs().showOpenFileDialog(5, false, {{"glTF model", "glb;gltf"}});
    return true;
  }
  const auto* text = std::get_if<std::string>(&v);
  if (isMaterialPresetKey(row.ref.match)) {
    // The right 20 points of a filled box clear the text. The rest of the box, or any part of an
    // empty one, opens the menu.
    if (x >= box->right - 20 && text && !text->empty())
      ctx.doc().setValue(row.ref, std::string(), t);
    else
      openPresetMenu(ctx, row.ref, *box);
    return true;
  }
  if (text) {
    // Text has nothing to scrub, so the editor opens on the press and not on the release.
    startEdit(ctx, row.ref, 0, *box);
    return true;
  }
  std::vector<ScrubPartner> partners;
  std::vector<core::Value> partnerValues;
  // Each further target keeps its own start value, so a drag shifts them all from where they were.
  // partners and partnerValues are filled in step, with missing properties left out of both,
  // because scrubMove reads them by the same index.
  for (const core::PropertyRef& other : editTargets(ctx, row.ref)) {
    const core::Property* op = ctx.doc().project.findProperty(other);
    if (!op) continue;
    const core::Value ov = op->keyframeValueAt(t);
    partners.push_back({other, componentValue(ov, c)});
    partnerValues.push_back(ov);
  }
  scrubPress(ctx, row.ref, c, componentValue(v, c), *box, x, v, std::move(partners),
             std::move(partnerValues));
  return true;
}

// The undo group stays open across the pick. One callback writes the colour and ends the group,
// another only writes, so several colours can be tried in one step, and the last one reverts the
// group. Picked colours are written with alpha 1.
void PropertyUi::startEyedropper(const PanelContext& ctx, const Row& row, const std::string& name) {
  // A pick still running is ended first: its cancel reverts its own group,
  // never the one opened below.
  if (ctx.viewerTools().onPick() || ctx.viewerTools().onPickCancel())
    ctx.viewerToolCommands().cancelPick();
  ctx.doc().beginUndoGroup("Pick " + name);
  const core::PropertyRef ref = row.ref;
  const auto colourOf = [](gfx::Color4f c) { return core::Color{c.r, c.g, c.b, 1}; };
  ctx.viewerToolCommands().startPick(
      [ctx, ref, colourOf](gfx::Color4f c) {
        ctx.doc().setValue(ref, colourOf(c), ctx.time().currentTime());
        ctx.doc().endUndoGroup();
      },
      "a colour for " + name, 0, false,
      [ctx, ref, colourOf](gfx::Color4f c) {
        ctx.doc().setValue(ref, colourOf(c), ctx.time().currentTime());
      },
      [ctx] { ctx.doc().cancelUndoGroup(); });
  // If no pick callback is in place after the start, none of the callbacks above would close the
  // group, so it is cancelled here.
  if (!ctx.viewerTools().onPick()) ctx.doc().cancelUndoGroup();
}

void PropertyUi::openEnumMenu(const PanelContext& ctx, const core::PropertyRef& ref,
                              const gfx::Rect& anchor) {
  ui::Host* host = owner_ ? owner_->host() : nullptr;
  if (!host || !host->root() || !ctx.doc().project.findProperty(ref)) return;
  auto menu = std::make_unique<ui::Menu>(valueMenuItems(ctx, ref));
  menu->showBelow(anchor, host->root()->bounds);
  host->pushOverlay(std::move(menu), false);
}

// Records a press without touching the document, as it is still open whether it becomes a drag or
// a click. scrubMove turns it into a drag, and mouseUp otherwise opens the text editor. The full
// reset first keeps partners and values of an earlier scrub out of this one.
void PropertyUi::scrubPress(const PanelContext& ctx, const core::PropertyRef& ref, int component,
                            double startValue, const gfx::Rect& box, float x,
                            std::optional<core::Value> startFull,
                            std::vector<ScrubPartner> partners,
                            std::vector<core::Value> partnerValues) {
  scrub_ = ScrubState{};
  scrub_.pressed = true;
  scrub_.ref = ref;
  scrub_.component = component;
  scrub_.pressX = x;
  scrub_.startValue = startValue;
  scrub_.box = box;
  // Every write of the drag goes to this time, so a playhead that moves meanwhile does not spread
  // the change over several times.
  scrub_.time = ctx.time().currentTime();
  scrub_.partners = std::move(partners);
  if (startFull) scrub_.startFull = std::move(*startFull);
  scrub_.partnerValues = std::move(partnerValues);
}

// Passes the move to the one gesture in progress and returns, so a single move never drives two
// drags.
void PropertyUi::mouseMove(const PanelContext& ctx, const ui::MouseEvent& e) {
  if (pickWhipDragging_) {
    ctx.propertyRows().movePickWhip({e.x, e.y});
    return;
  }
  if (retimeDrag_.active) {
    retimeMove(ctx, e);
    return;
  }
  if (rangeDrag_.active) {
    rangeMove(ctx, e.x);
    return;
  }
  if (stopDrag_.active) {
    stopMove(ctx, e);
    return;
  }
  if (curveDrag_.active) {
    curveMove(ctx, e);
    return;
  }
  if (scrub_.pressed || scrub_.active) scrubMove(ctx, e);
}

void PropertyUi::rangeMove(const PanelContext& ctx, float x) {
  const RangeHit& hit = rangeDrag_.hit;
  const core::PropertyRef& dragged = rangeDrag_.high ? hit.high : hit.low;
  const core::PropertyRef& other = rangeDrag_.high ? hit.low : hit.high;
  if (!ctx.doc().project.findProperty(dragged)) return;
  const core::Time t = ctx.time().currentTime();
  const RangeLimits lim = rangeLimits(hit.low);
  const double f = (x - hit.track.left) / std::max(1.0f, hit.track.width());
  // std::clamp requires its lower bound not to exceed the upper one; taking min and max fulfils
  // that even for limits given in reverse.
  double v = std::clamp(f * (lim.max - lim.min) + lim.min, std::min(lim.min, lim.max),
                        std::max(lim.min, lim.max));
  // Rounds to three decimals before the other knob is applied. The other way round, a high knob
  // held at a low of 0.4004 would be rounded to 0.4 and end up below it.
  v = std::round(v * 1000) / 1000;
  const double otherValue = numberAt(ctx, other, t).value_or(rangeDrag_.high ? lim.min : lim.max);
  // The dragged knob stops at the other one: with the low value at 0.4, a high knob dragged to
  // 0.285 gets 0.4.
  v = rangeDrag_.high ? std::max(otherValue, v) : std::min(otherValue, v);
  ctx.doc().setValue(dragged, v, t);
}

void PropertyUi::scrubMove(const PanelContext& ctx, const ui::MouseEvent& e) {
  const core::Property* p = ctx.doc().project.findProperty(scrub_.ref);
  if (!p) return;
  if (scrub_.pressed) {
    // Less than 3 points of travel still counts as a click, so a slightly shaky press opens the
    // editor and does not change the value.
    if (std::abs(e.x - scrub_.pressX) < 3) return;
    // Happens once per drag. The group begins together with active, which is what makes mouseUp
    // end it.
    scrub_.pressed = false;
    scrub_.active = true;
    ctx.services().beginRelativeMouse();
    ctx.doc().beginUndoGroup("Change " + p->name.str());
  }
  // Measured from the press and applied to the start values, not to the last result, so rounding
  // does not add up and moving back restores the start. A modifier key rescales the whole
  // distance: 40 points count as 4 with Ctrl, which wins over Shift, and as 400 with Shift.
  double pixels = e.x - scrub_.pressX;
  if (e.mods & ui::kModCtrl)
    pixels *= 0.1;
  else if (e.mods & ui::kModShift)
    pixels *= 10;
  if (scrub_.component == 1 && pointSpaceFrame(ctx, scrub_.ref, *p)) pixels = -pixels;
  const core::SliderRange range = editRange(ctx, scrub_.ref);
  const bool linear = isSpatialModifierSetting(ctx, scrub_.ref);
  const auto next = [&](double start) {
    // Spatial modifier settings move by a fixed 0.002 per point, so 50 points give 0.1; everything
    // else follows the range's own drag rule.
    double v = linear ? start + pixels * 0.002 : range.drag(start, pixels);
    if (range.integer) v = std::round(v);
    return v;
  };
  // Only a Vec2 start value is passed on; for any other type applyComponent gets nullopt. It comes
  // from the press, not from the value already changed by this drag.
  const auto linkOf = [](const core::Value& full) -> std::optional<core::Vec2> {
    if (const auto* point = std::get_if<core::Vec2>(&full)) return *point;
    return std::nullopt;
  };
  ctx.doc().setValue(scrub_.ref,
                     applyComponent(ctx, scrub_.ref, *p, scrub_.time, scrub_.component,
                                    next(scrub_.startValue), linkOf(scrub_.startFull)),
                     scrub_.time);
  for (std::size_t i = 0; i < scrub_.partners.size(); ++i) {
    const ScrubPartner& partner = scrub_.partners[i];
    // Looked up afresh on each pass, since the setValue calls before it have changed the document.
    const core::Property* pp = ctx.doc().project.findProperty(partner.ref);
    if (!pp) continue;
    ctx.doc().setValue(partner.ref,
                       applyComponent(ctx, partner.ref, *pp, scrub_.time, scrub_.component,
                                      next(partner.startValue), linkOf(scrub_.partnerValues[i])),
                       scrub_.time);
  }
}

// Finishes the one gesture in progress. The range, stop, curve and retime branches and an active
// scrub each end an undo group, so every drag state set active must have begun one.
void PropertyUi::mouseUp(const PanelContext& ctx) {
  if (retimeDrag_.active) {
    retimeDrag_ = {};
    ctx.doc().endUndoGroup();
    return;
  }
  if (pickWhipDragging_) {
    pickWhipDragging_ = false;
    const std::optional<PickWhip> dropped =
        ctx.propertyRows().dropPickWhip(ctx.paintCounters().frameStamp());
    if (!dropped) return;
    const PickWhip& whip = *dropped;
    // An empty label means there is no expression to write. The reason is shown as status, except
    // when the whip was dropped back on its own source.
    if (whip.label.empty()) {
      if (!(whip.target == whip.source)) ctx.status().setStatus(whip.detail);
      return;
    }
    std::string text = whip.label;
    const core::Property* source = ctx.doc().project.findProperty(whip.source);
    // With the flag set and an expression present, the label is inserted at the caret; otherwise
    // it replaces the whole expression. The caret is limited to the text's length: "a+b" with
    // caret 2 and label "c" gives "a+cb", and with caret 9 it gives "a+bc".
    if (whip.flag && source && !source->expression.empty()) {
      const std::string& old = source->expression;
      const std::size_t n = std::min(whip.caret, old.size());
      text = old.substr(0, n) + text + old.substr(n);
    }
    // Makes writing the expression and enabling it a single undo step.
    core::Document::UndoGroup group(ctx.doc(), "Pick Whip");
    ctx.doc().setExpression(whip.source, text);
    ctx.doc().setExpressionEnabled(whip.source, true);
    return;
  }
  if (rangeDrag_.active) {
    ctx.doc().endUndoGroup();
    rangeDrag_ = {};
    return;
  }
  if (stopDrag_.active) {
    ctx.doc().endUndoGroup();
    stopDrag_ = {};
    return;
  }
  if (curveDrag_.active) {
    ctx.doc().endUndoGroup();
    curveDrag_ = {};
    return;
  }
  if (scrub_.active) {
    ctx.doc().endUndoGroup();
  } else if (scrub_.pressed) {
    // The press never became a drag, so it counts as a click. The state is copied and cleared
    // first, so the editor opens with no scrub pending and its arguments do not refer to the
    // member just reset.
    const ScrubState pressed = scrub_;
    scrub_ = ScrubState{};
    startEdit(ctx, pressed.ref, pressed.component, pressed.box);
    return;
  }
  scrub_ = ScrubState{};
}

} // namespace tarn::app
