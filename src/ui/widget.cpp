/*
 * Paints, hit-tests and edits a tree of widgets. Painting runs down through the children in order
 * and hit-testing in reverse, so the child painted last is hit first; focus and hover queries
 * climb to the top widget, which holds the host.
 */
#include "ui/widget.h"

#include <algorithm>

namespace tarn::ui {

Widget::~Widget() = default;

void Widget::paint(Painter& painter) {
  for (auto& child : children)
    if (child->visible) child->paint(painter);
}

Widget* Widget::hitTest(gfx::Point p) {
  // A miss here rules out the whole subtree, so a child reaching outside its parent's bounds is
  // not hit there.
  if (!visible || !bounds.contains(p)) return nullptr;
  for (auto it = children.rbegin(); it != children.rend(); ++it)
    if (Widget* hit = (*it)->hitTest(p)) return hit;
  return acceptsMouse() ? this : nullptr;
}

Widget* Widget::addChild(std::unique_ptr<Widget> child) {
  child->parent = this;
  children.push_back(std::move(child));
  return children.back().get();
}

std::unique_ptr<Widget> Widget::removeChild(Widget* child) {
  auto it = std::find_if(children.begin(), children.end(),
                         [child](const std::unique_ptr<Widget>& c) { return c.get() == child; });
  if (it == children.end()) return nullptr;
  std::unique_ptr<Widget> out = std::move(*it);
  children.erase(it);
  out->parent = nullptr;
  // Asked from this widget, as the detached child no longer has a parent to climb; `out` still
  // keeps the subtree alive.
  if (WidgetHost* h = link()) h->forget(out.get());
  return out;
}

void Widget::setBounds(const gfx::Rect& r) {
  bounds = r;
  layout();
}

WidgetHost* Widget::link() const {
  const Widget* top = this;
  while (top->parent)
    top = top->parent;
  return top->host_;
}

Host* Widget::host() const {
  WidgetHost* h = link();
  return h ? h->asHost() : nullptr;
}

void Widget::focus() {
  if (WidgetHost* h = link()) h->setFocus(this);
}

bool Widget::isFocused() const {
  const WidgetHost* h = link();
  return h && h->focused() == this;
}

bool Widget::isHovered() const {
  const WidgetHost* h = link();
  return h && h->hovered() == this;
}

} // namespace tarn::ui
