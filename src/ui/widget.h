#pragma once
// The base of every element of the interface. Widgets form trees of owned
// children; a tree's top widget is the host's root or one of its overlays.
// All bounds are in window points, children's included.
#include "gfx/types.h"
#include "ui/input.h"

#include <memory>
#include <string>
#include <vector>

namespace tarn::ui {

class Host;
class Painter;
class Widget;

// What a widget asks of the host its tree hangs on; the host is one. Kept
// here so that the widget unit never includes the host that owns its trees.
class WidgetHost {
public:
  // Drops every hovered, captured or focused pointer into w's subtree.
  virtual void forget(Widget* w) = 0;
  virtual void setFocus(Widget* widget) = 0;
  virtual Widget* hovered() const = 0;
  virtual Widget* focused() const = 0;
  // The host as its own type, for widgets that ask more of it.
  virtual Host* asHost() = 0;

protected:
  ~WidgetHost() = default;
};

class Widget {
public:
  Widget() = default;
  virtual ~Widget();
  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;

  // Places the children inside bounds, with setBounds.
  virtual void layout() {}
  // Paints the visible children in order; subclasses draw themselves first.
  virtual void paint(Painter& painter);
  // The widget under p, or null: left and top edges hit, right and bottom
  // edges miss; the last child is asked first.
  virtual Widget* hitTest(gfx::Point p);
  // False: the pointer passes through to what lies below (children still hit).
  virtual bool acceptsMouse() const { return false; }
  virtual int cursorAt(gfx::Point) const { return kCursorArrow; }

  // Input handlers answer true when they consume the event. One that
  // destroys widgets of its own chain must answer true.
  virtual bool onMouseDown(const MouseEvent&) { return false; }
  virtual void onMouseMove(const MouseEvent&) {}
  virtual void onMouseUp(const MouseEvent&) {}
  virtual bool onWheel(const MouseEvent&) { return false; }
  virtual bool onWheelX(const MouseEvent&) { return false; }
  virtual bool onPinch(const MouseEvent&) { return false; }
  virtual void onHover(bool /*entered*/) {}
  virtual void onMouseMoveOutside(gfx::Point) {}
  virtual bool onKeyDown(const KeyEvent&) { return false; }
  virtual bool onKeyUp(const KeyEvent&) { return false; }
  virtual bool onTextInput(const std::string& /*utf8*/) { return false; }
  virtual void onFocus(bool /*gained*/) {}

  // Appends the child (painted last, hit first) and returns it; neither lays
  // it out nor attaches it to a host.
  Widget* addChild(std::unique_ptr<Widget> child);
  // Detaches the child and has the host forget its subtree; empty when
  // `child` is not one of the children.
  std::unique_ptr<Widget> removeChild(Widget* child);
  // Stores r and lays out, also when r did not change.
  void setBounds(const gfx::Rect& r);

  // The host of the tree this widget belongs to, or null.
  Host* host() const;
  void focus();
  bool isFocused() const;
  bool isHovered() const;

  Widget* parent = nullptr;
  std::vector<std::unique_ptr<Widget>> children;
  gfx::Rect bounds;
  bool visible = true;

private:
  friend class Host;
  // Set on a tree's top widget only.
  WidgetHost* host_ = nullptr;
  // The host of the tree, as far as a widget itself needs it.
  WidgetHost* link() const;
};

} // namespace tarn::ui
