// Presses, drags, the mouse wheel and keys of the colour corrector: each
// drag is one undo step opened when the pointer first moves and closed on
// release, unless someone else's step is already open.
#include "app/grade/color_grade_panel.h"

#include "app/state/app_state.h"
#include "ui/host.h"
#include "ui/text_field.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tarn::app {

namespace {

using Id = ColorGradePanel::Id;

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
  endValueEntry(true);
  const gfx::Point p{e.x, e.y};
  const bool twice = e.clicks == 2;

  if (footerRect.contains(p)) {
    if (paradeTab.contains(p)) {
      scopeKind = 0;
      scopesHidden = false;
    } else if (vectorscopeTab.contains(p)) {
      scopeKind = 1;
      scopesHidden = false;
    } else if (scopesToggle.contains(p)) {
      scopesHidden = !scopesHidden;
    }
    scopeKey = 0;
    return true;
  }
  if (beforeAfterRect.contains(p) && contentRect.contains(p)) {
    app.setShowingBefore(!app.showingBefore());
    scopeKey = 0;
    app.setStatus(app.showingBefore() ? "Color Corrector: before (the log transform only, no "
                                        "correction) - click the eye again for after"
                                      : "Color Corrector: after");
    return true;
  }
  if (selectedLayers().empty() || !contentRect.contains(p)) return false;

  if (resetAllRect.contains(p)) {
    resetCorrector();
    return true;
  }
  if (resetWarperRect.contains(p)) {
    resetWarper();
    return true;
  }
  if (pickRect.contains(p)) {
    startWarperPicker();
    return true;
  }
  if (resetWheelsRect.contains(p)) {
    resetWheels();
    return true;
  }
  const core::grade::Grade g = currentGrade();
  if (const int i = warperPointAt(p, g); i >= 0) {
    if (twice) {
      resetWarpPoint(i);
    } else {
      dragKind = 4;
      dragPoint = selectedPoint = i;
      dragStart = p;
      dragMoved = false;
    }
    return true;
  }
  for (const Row& r : rows) {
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
        dragKind = 1;
        dragId = r.id;
        dragStart = p;
        dragValue = valueOf(g, r.id);
        entryRow = -1;
        dragMoved = false;
      }
    }
    return true;
  }
  for (const Wheel& w : wheels) {
    if (inCircle(w.disc, p)) {
      if (twice) {
        centreWheel(w.id);
      } else {
        const core::grade::Wheel* wheel = wheelOf(g, w.id);
        dragKind = 2;
        dragId = w.id;
        dragStart = p;
        dragValue = wheel->x;
        dragValue2 = wheel->y;
        dragMoved = false;
      }
      return true;
    }
    if (w.slider.contains(p)) {
      if (twice) {
        setValue(w.id, 0);
      } else {
        dragKind = 3;
        dragId = w.id;
        dragStart = p;
        dragValue = wheelOf(g, w.id)->master;
        dragMoved = false;
      }
      return true;
    }
  }
  return false;
}

void ColorGradePanel::onMouseMove(const ui::MouseEvent& e) {
  mouse = {e.x, e.y};
  if (dragKind == 0) return;
  const float dx = e.x - dragStart.x, dy = e.y - dragStart.y;
  if (!dragMoved && std::fabs(dx) + std::fabs(dy) > 2) {
    dragMoved = true;
    if (dragKind == 1 && beginRelativeMouse) beginRelativeMouse();
    if (app.doc().groupDepth() == 0) {
      app.doc().beginUndoGroup("Color Corrector");
      dragStepOpen = true;
    }
  }
  if (!dragMoved) return;
  const double s = (e.mods & ui::kModCtrl) ? 0.1 : (e.mods & ui::kModShift) ? 4.0 : 1.0;
  switch (dragKind) {
  case 4:
    dragWarperPoint({e.x, e.y});
    break;
  case 2: {
    const Wheel* w = findWheel(dragId);
    const double r = w ? std::max(20.0, w->disc.width() / 2.0 - 9) : 1.0;
    double x = dragValue + dx / (2.5 * r) * s;
    double y = dragValue2 - dy / (2.5 * r) * s;
    const double len = std::hypot(x, y);
    if (len > 1) {
      x /= len;
      y /= len;
    }
    moveWheelPoint(dragId, x, y);
    break;
  }
  case 1:
  case 3: {
    const RowSpec spec = rowSpec(dragId);
    const double q = std::pow(10.0, -spec.decimals);
    const double v = std::round((dx * spec.step * s + dragValue) / q) * q;
    setValue(dragId, v);
    break;
  }
  default:
    break;
  }
}

void ColorGradePanel::onMouseUp(const ui::MouseEvent&) {
  if ((dragKind == 1 || dragKind == 3) && !dragMoved) {
    entryId = dragId;
    entryRow = 0;
    entryOnWheel = dragKind == 3;
    if (!entryOnWheel) {
      const auto it =
          std::find_if(rows.begin(), rows.end(), [this](const Row& r) { return r.id == entryId; });
      if (it != rows.end()) {
        entryRow = static_cast<int>(it - rows.begin());
        beginValueEntry(*it);
      } else {
        entryRow = -1;
        entryId = Id::None;
      }
    } else if (const Wheel* w = findWheel(entryId)) {
      char buf[32];
      const auto res = std::to_chars(buf, buf + sizeof buf, dragValue, std::chars_format::fixed, 2);
      valueField->setText(std::string(buf, res.ptr));
      valueField->edit.selectAll();
      valueField->setBounds(w->slider);
      valueField->visible = true;
      valueField->focus();
    } else {
      entryRow = -1;
      entryOnWheel = false;
      entryId = Id::None;
    }
  }
  if (dragStepOpen) app.doc().endUndoGroup();
  dragStepOpen = false;
  dragKind = 0;
  dragPoint = -1;
}

bool ColorGradePanel::onWheel(const ui::MouseEvent& e) {
  const float limit = std::max(0.0f, contentHeight - contentRect.height());
  scroll = std::clamp(scroll - e.delta * 40, 0.0f, limit);
  return true;
}

void ColorGradePanel::onHover(bool entered) {
  if (!entered) mouse = {-1e9f, -1e9f};
}

bool ColorGradePanel::onKeyDown(const ui::KeyEvent& k) {
  if (entryRow < 0) return false;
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
