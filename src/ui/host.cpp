/*
 * Turns window input into calls on widgets and paints the root with the overlays stacked above it.
 * Pointer events first refresh the hovered widget by a hit test, taken in the top overlay alone
 * while one is open, then climb from it through the parents until a handler takes them. A taken
 * press captures later moves and the release. Handlers may close overlays or replace the root in
 * the middle of a call, so a generation counter tells running code when its widget pointers may be
 * stale. Closed overlays are kept until the end of a paint, so a widget can close itself from its
 * own handler.
 */
#include "ui/host.h"

#include "gfx/canvas.h"
#include "ui/paint_caches.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <cmath>
#include <limits>

namespace tarn::ui {
namespace {

// True when w is `from` itself or one of its ancestors; a null on either side gives false.
bool onChain(const Widget* from, const Widget* w) {
  for (const Widget* v = from; v; v = v->parent)
    if (v == w) return true;
  return false;
}

} // namespace

Host::Host(Window* window) : window_(window), caches_(std::make_unique<PaintCaches>()) {}

Host::~Host() = default;

void Host::setRoot(std::unique_ptr<Widget> root) {
  // A walk running in the old tree must not go on into freed widgets.
  ++generation_;
  // Cleared before the old tree is destroyed by the next assignment, so none of them ever points
  // at a freed widget.
  hovered_ = pressed_ = focused_ = nullptr;
  root_ = std::move(root);
  if (root_) root_->host_ = this;
}

void Host::resize(float w, float h) {
  if (w != width_ || h != height_) paintRequested_ = true;
  width_ = w;
  height_ = h;
  // Passed on even when the size is unchanged, because a root just set has no bounds from this
  // host yet.
  if (root_) root_->setBounds(gfx::Rect::makeWH(w, h));
}

template <class Call> bool Host::walk(Widget* w, Call call) {
  while (w) {
    const std::uint64_t before = generation_;
    if (call(*w)) return true;
    // Must come before w->parent is read: setRoot frees the old tree at once, so w itself may be
    // gone.
    if (generation_ != before) return true;
    w = w->parent;
  }
  return false;
}

MouseEvent Host::pointerEvent(const InputEvent& event) {
  mouseX_ = event.x;
  mouseY_ = event.y;
  MouseEvent m;
  m.x = mouseX_;
  m.y = mouseY_;
  m.mods = event.mods;
  if (event.kind == EventKind::MouseDown || event.kind == EventKind::MouseUp) {
    m.button = event.button;
    m.clicks = event.clicks;
  }
  return m;
}

bool Host::dispatch(const InputEvent& event) {
  if (!root_) return false;
  switch (event.kind) {
  case EventKind::KeyDown:
    return keyDown({event.key, event.mods, event.repeat});
  case EventKind::KeyUp:
    return keyUp({event.key, event.mods, false});
  case EventKind::TextInput:
    return focused_ && focused_->onTextInput(event.text);
  case EventKind::MouseDown:
    return mouseDown(pointerEvent(event));
  case EventKind::MouseUp:
    return mouseUp(pointerEvent(event));
  case EventKind::MouseMove:
    return mouseMove(pointerEvent(event));
  case EventKind::Wheel: {
    MouseEvent m = pointerEvent(event);
    m.wheelX = event.wheelX;
    m.wheelY = event.wheelY;
    return wheel(m);
  }
  case EventKind::Pinch: {
    MouseEvent m = pointerEvent(event);
    m.scale = event.scale;
    return pinch(m);
  }
  default:
    return false;
  }
}

bool Host::keyDown(const KeyEvent& key) {
  const auto call = [&key](Widget& w) { return w.onKeyDown(key); };
  // Taken before the focused walk, so the check after the overlay's handler compares against the
  // state at the start of the key.
  const std::uint64_t before = generation_;
  if (walk(focused_, call)) return true;
  if (overlays_.empty()) {
    if (walk(hovered_, call)) return true;
    return keyHook ? keyHook(key) : false;
  }
  // While an overlay is open no key reaches the hovered chain.
  if (overlays_.back().widget->onKeyDown(key)) return true;
  // A handler that closed an overlay answered for the key already.
  if (generation_ != before) return true;
  // Escape closes the top overlay even when it is modal, and only that one.
  if (key.key == kKeyEscape) {
    closeOverlay(nullptr);
    return true;
  }
  // A chord that an open menu or popover does not take is the window's (a
  // switch row keeps its menu open, and Ctrl+S must still save): the
  // non-modal overlays close first, so what the command opens lies on top.
  // A modal dialog keeps every key.
  const bool chord = key.key != 0 && (key.mods & (kModCtrl | kModAlt | kModGui)) != 0;
  if (!chord || overlays_.back().modal || !keyHook) return true;
  while (!overlays_.empty() && !overlays_.back().modal)
    closeOverlay(nullptr);
  if (!overlays_.empty()) return true;
  return keyHook(key);
}

bool Host::keyUp(const KeyEvent& key) {
  if (!overlays_.empty()) return false;
  const auto call = [&key](Widget& w) { return w.onKeyUp(key); };
  return walk(focused_, call) || walk(hovered_, call);
}

bool Host::mouseDown(const MouseEvent& m) {
  updateHover({m.x, m.y});
  // No hovered widget here means the press fell outside the top overlay. It is used up either way,
  // so it never reaches what lies beneath.
  if (!overlays_.empty() && !hovered_) {
    if (!overlays_.back().modal) closeOverlay(nullptr);
    return true;
  }
  // Done before the walk, so a handler that asks for the focus keeps it. Only the exact hovered
  // widget counts: a press on a child of the focused widget drops the focus too.
  if (focused_ && focused_ != hovered_) setFocus(nullptr);
  return walk(hovered_, [this, &m](Widget& w) {
    // Captured before the call so that forget can clear it if the handler removes this widget.
    pressed_ = &w;
    if (w.onMouseDown(m)) return true;
    pressed_ = nullptr;
    return false;
  });
}

bool Host::mouseUp(const MouseEvent& m) {
  if (!pressed_) return false;
  Widget* was = pressed_;
  // Released before the handler runs; `was` is not touched afterwards, as the handler may have
  // destroyed it.
  pressed_ = nullptr;
  was->onMouseUp(m);
  // Hover stood still during the capture, so it catches up with the pointer here.
  updateHover({m.x, m.y});
  return true;
}

bool Host::mouseMove(const MouseEvent& m) {
  const gfx::Point p{m.x, m.y};
  if (pressed_) {
    pressed_->onMouseMove(m);
    // Tested again because the handler may have led to forget or setRoot, which clear the capture.
    if (pressed_) setCursor(pressed_->cursorAt(p));
    return true;
  }
  updateHover(p);
  // Read before the handler, which may clear hovered_; the answer is about where the pointer was
  // on arrival.
  const bool over = hovered_ != nullptr;
  if (hovered_)
    hovered_->onMouseMove(m);
  else if (!overlays_.empty())
    overlays_.back().widget->onMouseMoveOutside(p);
  return over;
}

bool Host::wheel(MouseEvent m) {
  updateHover({m.x, m.y});
  // The larger axis wins and a tie goes to the vertical: wheelX 3 with wheelY -1 calls onWheelX
  // with delta -3, the sign being turned for horizontal scrolling only.
  if (std::fabs(m.wheelX) > std::fabs(m.wheelY)) {
    m.delta = -m.wheelX;
    return walk(hovered_, [&m](Widget& w) { return w.onWheelX(m); });
  }
  m.delta = m.wheelY;
  return walk(hovered_, [&m](Widget& w) { return w.onWheel(m); });
}

bool Host::pinch(const MouseEvent& m) {
  updateHover({m.x, m.y});
  return walk(hovered_, [&m](Widget& w) { return w.onPinch(m); });
}

void Host::updateHover(gfx::Point p) {
  Widget* candidate = nullptr;
  if (!overlays_.empty())
    candidate = overlays_.back().widget->hitTest(p);
  else if (root_)
    candidate = root_->hitTest(p);
  if (candidate != hovered_) {
    if (hovered_) hovered_->onHover(false);
    hovered_ = candidate;
    if (hovered_) hovered_->onHover(true);
  }
  setCursor(hovered_ ? hovered_->cursorAt(p) : kCursorArrow);
}

void Host::setCursor(int kind) {
  if (window_) window_->setCursor(kind);
}

void Host::setFocus(Widget* widget) {
  if (widget == focused_) return;
  if (focused_) focused_->onFocus(false);
  focused_ = widget;
  if (focused_) focused_->onFocus(true);
}

void Host::forget(Widget* w) {
  // Raised even when no pointer is dropped, since a walk may be standing in the subtree that is
  // leaving.
  ++generation_;
  // The focused widget is leaving and hears nothing of it, so the text input
  // it may have switched on is switched off here.
  if (focused_ && onChain(focused_, w) && window_) window_->stopTextInput();
  for (Widget** field : {&hovered_, &pressed_, &focused_})
    if (onChain(*field, w)) *field = nullptr;
}

void Host::pushOverlay(std::unique_ptr<Widget> widget, bool modal) {
  if (!widget) return;
  widget->host_ = this;
  Widget* w = widget.get();
  overlays_.push_back({std::move(widget), modal});
  w->layout();
  paintRequested_ = true;
}

void Host::closeOverlay(Widget* widget) {
  if (overlays_.empty()) return;
  // Null keeps this iterator, the top overlay; otherwise the search runs from the bottom.
  auto it = overlays_.end() - 1;
  if (widget) {
    it = overlays_.begin();
    while (it != overlays_.end() && it->widget.get() != widget)
      ++it;
    if (it == overlays_.end()) return;
  }
  forget(it->widget.get());
  closing_.push_back(std::move(it->widget));
  overlays_.erase(it);
  paintRequested_ = true;
}

void Host::requestPaintAt(double when) {
  // Only the earliest time is kept: with 5 pending, 7 is dropped and 3 replaces it. Painting
  // resets it, so a widget still waiting for a later time has to ask again.
  if (when < paintDueAt_) paintDueAt_ = when;
}

void Host::paint(gfx::Canvas& canvas, float scale, const gfx::Rect* region, Layers layers) {
  // Requests made while painting are for the next frame.
  paintRequested_ = false;
  paintDueAt_ = std::numeric_limits<double>::infinity();
  if (!root_) return;
  ++paints_;
  canvas.save();
  canvas.scale(scale, scale);
  // Clipped after scaling, so the region is read in window points.
  if (region) canvas.clipRect(*region);
  Painter painter(canvas, *caches_);
  if (region) painter.setArea(*region);
  if (layers == Layers::All) root_->paint(painter);
  if (paintHook) paintHook(painter);
  // By index: a paint handler may push or close overlays.
  for (std::size_t i = 0; i < overlays_.size(); ++i) {
    // Drawn just below its own modal overlay, so it also dims the overlays under that one.
    if (overlays_[i].modal) painter.fillRect(gfx::Rect::makeWH(width_, height_), theme().dim);
    overlays_[i].widget->paint(painter);
  }
  canvas.restore();
  closing_.clear();
}

} // namespace tarn::ui
