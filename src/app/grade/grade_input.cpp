// Presses, drags, the mouse wheel and keys of the colour corrector: each
// drag is one undo step opened when the pointer first moves and closed on
// release, unless someone else's step is already open.
#include "app/grade/color_grade_panel.h"

#include "app/state/window_services.h"
#include "ui/host.h"
#include "ui/text_field.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tarn::app {

namespace {

using Id = ColorGradePanel::Id;

// Reads the field from a freshly made Grade, so a double-click reset follows the defaults of that
// type and needs no table of its own here.
double defaultValue(Id id) {
  return ColorGradePanel::valueOf(core::grade::Grade{}, id);
}

bool inCircle(const gfx::Rect& disc, gfx::Point p) {
  const float r = disc.width() / 2;
  const float dx = p.x - (disc.left + r), dy = p.y - (disc.top + disc.height() / 2);
  return dx * dx + dy * dy <= r * r;
}

} // namespace

bool ColorGradePanel::onMouseDown(const ui::MouseEvent& e) {
  // An open entry is closed, and its typed value kept, before any hit test, so the grade read
  // further down already includes it.
  endValueEntry(true);
  const gfx::Point p{e.x, e.y};
  const bool twice = e.clicks == 2;

  // The footer comes before the selection test, so the scope tabs work with no layer selected. A
  // press beside the tabs is still consumed.
  if (footerRect_.contains(p)) {
    if (paradeTab_.contains(p))
      showScope(0);
    else if (vectorscopeTab_.contains(p))
      showScope(1);
    else if (scopesToggle_.contains(p))
      scopesHidden_ = !scopesHidden_;
    scopeKey_ = 0;
    return true;
  }
  // The eye scrolls with the content, so the second test ignores a press on a part of it that is
  // clipped away.
  if (beforeAfterRect_.contains(p) && contentRect_.contains(p)) {
    context_.viewOptions().setShowingBefore(!context_.viewOptions().showingBefore());
    scopeKey_ = 0;
    context_.status().setStatus(context_.viewOptions().showingBefore()
                                    ? "Color Corrector: before (the log transform only, no "
                                      "correction) - click the eye again for after"
                                    : "Color Corrector: after");
    return true;
  }
  if (selectedLayers().empty() || !contentRect_.contains(p)) return false;

  if (resetAllRect_.contains(p)) {
    resetCorrector();
    return true;
  }
  if (resetWarperRect_.contains(p)) {
    resetWarper();
    return true;
  }
  if (pickRect_.contains(p)) {
    startWarperPicker();
    return true;
  }
  if (resetWheelsRect_.contains(p)) {
    resetWheels();
    return true;
  }
  const core::grade::Grade g = currentGrade();
  if (const int i = warperPointAt(p, g); i >= 0) {
    if (twice) {
      resetWarpPoint(i);
    } else {
      // The drag kinds are 1 for a row's number, 2 for a wheel's point, 3 for a wheel's slider and
      // 4 for a warper point; 0 means no drag.
      dragKind_ = 4;
      dragPoint_ = selectedPoint_ = i;
      dragStart_ = p;
      dragMoved_ = false;
    }
    return true;
  }
  for (const Row& r : rows_) {
    if (!r.box.contains(p)) continue;
    switch (r.id) {
    case Id::Input:
      if (!firstIsAdjustment()) openInputMenu(r.box);
      break;
    case Id::ToneMapping:
      openToneMenu(r.box);
      break;
    case Id::Mesh:
      openMeshMenu(r.box);
      break;
    default:
      if (twice) {
        setValue(r.id, defaultValue(r.id));
      } else {
        dragKind_ = 1;
        dragId_ = r.id;
        dragStart_ = p;
        // The value at the press is kept because each move works from it and the total distance,
        // so rounding errors do not add up along the drag.
        dragValue_ = valueOf(g, r.id);
        entryRow_ = -1;
        dragMoved_ = false;
      }
    }
    return true;
  }
  for (const Wheel& w : wheels_) {
    if (inCircle(w.disc, p)) {
      if (twice) {
        centreWheel(w.id);
      } else {
        const core::grade::Wheel* wheel = wheelOf(g, w.id);
        dragKind_ = 2;
        dragId_ = w.id;
        dragStart_ = p;
        dragValue_ = wheel->x;
        dragValue2_ = wheel->y;
        dragMoved_ = false;
      }
      return true;
    }
    if (w.slider.contains(p)) {
      if (twice) {
        setValue(w.id, 0);
      } else {
        dragKind_ = 3;
        dragId_ = w.id;
        dragStart_ = p;
        dragValue_ = wheelOf(g, w.id)->master;
        dragMoved_ = false;
      }
      return true;
    }
  }
  return false;
}

void ColorGradePanel::onMouseMove(const ui::MouseEvent& e) {
  mouse_ = {e.x, e.y};
  if (dragKind_ == 0) return;
  const float dx = e.x - dragStart_.x, dy = e.y - dragStart_.y;
  // Horizontal and vertical travel are added: 1 and 1 is still a click, 2 and 1 starts the drag.
  // Without this slack a shaky click could not open the value entry.
  if (!dragMoved_ && std::fabs(dx) + std::fabs(dy) > 2) {
    dragMoved_ = true;
    if (dragKind_ == 1) context_.services().beginRelativeMouse();
    if (context_.doc().groupDepth() == 0) {
      context_.doc().beginUndoGroup("Color Corrector");
      // Marks the group as this drag's own, which onMouseUp checks before ending one.
      dragStepOpen_ = true;
    }
  }
  if (!dragMoved_) return;
  // Ctrl wins when both keys are held. The factor applies to the whole distance since the press,
  // so changing keys during a drag also rescales the travel already made.
  const double s = (e.mods & ui::kModCtrl) ? 0.1 : (e.mods & ui::kModShift) ? 4.0 : 1.0;
  switch (dragKind_) {
  case 4:
    dragWarperPoint({e.x, e.y});
    break;
  case 2: {
    const Wheel* w = findWheel(dragId_);
    // This is the point's travel radius as paintWheels draws it, but at least 20. On a disc 118
    // wide it is 50, so 125 pixels of drag move the point by 1, slower than the pointer.
    const double r = w ? std::max(20.0, w->disc.width() / 2.0 - 9) : 1.0;
    double x = dragValue_ + dx / (2.5 * r) * s;
    double y = dragValue2_ - dy / (2.5 * r) * s;
    const double len = std::hypot(x, y);
    // A point beyond the rim is pulled back along its own direction, which keeps its hue: (1.2,
    // 1.6) has length 2 and becomes (0.6, 0.8).
    if (len > 1) {
      x /= len;
      y /= len;
    }
    moveWheelPoint(dragId_, x, y);
    break;
  }
  case 1:
  case 3: {
    const RowSpec spec = rowSpec(dragId_);
    // Values snap to the decimals of the row: with two decimals q is 0.01, and 1.037 becomes 1.04.
    const double q = std::pow(10.0, -spec.decimals);
    const double v = std::round((dx * spec.step * s + dragValue_) / q) * q;
    setValue(dragId_, v);
    break;
  }
  default:
    break;
  }
}

void ColorGradePanel::onMouseUp(const ui::MouseEvent&) {
  if ((dragKind_ == 1 || dragKind_ == 3) && !dragMoved_) {
    entryId_ = dragId_;
    // Zero or more means an entry is open. A slider has no row, so 0 only marks it open and
    // entryOnWheel_ stops paintRows from taking it for the first row.
    entryRow_ = 0;
    entryOnWheel_ = dragKind_ == 3;
    if (!entryOnWheel_) {
      const auto it = std::find_if(rows_.begin(), rows_.end(),
                                   [this](const Row& r) { return r.id == entryId_; });
      if (it != rows_.end()) {
        entryRow_ = static_cast<int>(it - rows_.begin());
        beginValueEntry(*it);
      } else {
        entryRow_ = -1;
        entryId_ = Id::None;
      }
    } else if (const Wheel* w = findWheel(entryId_)) {
      char buf[32];
      const auto res =
          std::to_chars(buf, buf + sizeof buf, dragValue_, std::chars_format::fixed, 2);
      // to_chars writes no terminating zero, so the string's end comes from res.ptr.
      valueField_->setText(std::string(buf, res.ptr));
      valueField_->edit.selectAll();
      valueField_->setBounds(w->slider);
      valueField_->visible = true;
      valueField_->focus();
    } else {
      entryRow_ = -1;
      entryOnWheel_ = false;
      entryId_ = Id::None;
    }
  }
  if (dragStepOpen_) context_.doc().endUndoGroup();
  dragStepOpen_ = false;
  dragKind_ = 0;
  dragPoint_ = -1;
}

bool ColorGradePanel::onWheel(const ui::MouseEvent& e) {
  // Content 900 high in a view of 600 can scroll by 300; content that fits gives 0, which pins the
  // scroll to the top.
  const float limit = std::max(0.0f, contentHeight_ - contentRect_.height());
  scroll_ = std::clamp(scroll_ - e.delta * 40, 0.0f, limit);
  return true;
}

void ColorGradePanel::onHover(bool entered) {
  // A point far outside the panel makes the hover tests in paint fail once the pointer has left.
  if (!entered) mouse_ = {-1e9f, -1e9f};
}

bool ColorGradePanel::onKeyDown(const ui::KeyEvent& k) {
  if (entryRow_ < 0) return false;
  if (k.key == ui::kKeyEnter) {
    endValueEntry(true);
    return true;
  }
  if (k.key == ui::kKeyEscape) {
    endValueEntry(false);
    return true;
  }
  return false;
}

} // namespace tarn::app
