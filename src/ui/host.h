#pragma once
// The per-window root of the interface: owns the root widget and the overlay
// stack, tracks the hovered, captured and focused widgets, routes input to
// them and paints everything once per frame.
#include "gfx/types.h"
#include "ui/input.h"
#include "ui/widget.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace tarn::gfx {
class Canvas;
}

namespace tarn::ui {

class PaintCaches;
class Painter;

class Host final : public WidgetHost {
public:
  struct Overlay {
    std::unique_ptr<Widget> widget;
    bool modal = false;
  };

  explicit Host(Window* window);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Asked last for a key-down that no widget took while no overlay is open.
  std::function<bool(const KeyEvent&)> keyHook;
  // Painted after the root and below the overlays.
  std::function<void(Painter&)> paintHook;

  Window* window() const { return window_; }

  // Replaces the root; nothing is hovered, captured or focused afterwards and
  // nobody is told. The caller sizes it with resize.
  void setRoot(std::unique_ptr<Widget> root);
  Widget* root() const { return root_.get(); }
  void resize(float w, float h);

  // Routes one event; true when a widget or the key hook consumed it. Kinds
  // the host does not route answer false.
  bool dispatch(const InputEvent& event);
  // What a paint draws: everything, or only what lies over the root (the
  // paint hook and the overlays), for a region the caller knows they hide
  // the root in.
  enum class Layers { All, OverRoot };
  // Paints in window points scaled by `scale`, then frees closed overlays.
  // With `region` (window points), only what lies in it is painted again;
  // the rest of the canvas keeps the previous paint.
  void paint(gfx::Canvas& canvas, float scale, const gfx::Rect* region = nullptr,
             Layers layers = Layers::All);

  // A widget whose look changes without an input event asks for a paint:
  // at the next frame, or once the application clock reaches `when` (a
  // fade that starts later). The loop paints on input, on a request that
  // is due and on a change of the state, and otherwise sleeps.
  void requestPaint() { paintRequested_ = true; }
  void requestPaintAt(double when);
  bool paintRequested() const { return paintRequested_; }
  // The earliest time asked for; +infinity when none is.
  double paintDueAt() const { return paintDueAt_; }
  // Paints so far, whole or in part.
  std::uint64_t paints() const { return paints_; }
  // What the window's paints keep from one to the next (shapes, shadows,
  // glyphs, lines of text): the window's, and gone with it.
  PaintCaches& paintCaches() { return *caches_; }

  // The caller places the overlay before pushing it. Focus and hover stay.
  void pushOverlay(std::unique_ptr<Widget> widget, bool modal);
  // Null closes the top overlay; a widget that is no open overlay is ignored.
  // The widget lives on until the end of the next paint.
  void closeOverlay(Widget* widget = nullptr);
  void setFocus(Widget* widget) override;
  void updateHover(gfx::Point p);
  // Drops every hovered, captured or focused pointer into w's subtree,
  // telling no widget; dropping the focus also stops the window's text input.
  void forget(Widget* w) override;

  Widget* hovered() const override { return hovered_; }
  Widget* pressed() const { return pressed_; }
  Widget* focused() const override { return focused_; }
  Host* asHost() override { return this; }
  float mouseX() const { return mouseX_; }
  float mouseY() const { return mouseY_; }
  const std::vector<Overlay>& overlays() const { return overlays_; }
  std::size_t closingCount() const { return closing_.size(); }
  std::uint64_t generation() const { return generation_; }
  float width() const { return width_; }
  float height() const { return height_; }

private:
  bool keyDown(const KeyEvent& key);
  bool keyUp(const KeyEvent& key);
  bool mouseDown(const MouseEvent& m);
  bool mouseUp(const MouseEvent& m);
  bool mouseMove(const MouseEvent& m);
  bool wheel(MouseEvent m);
  bool pinch(const MouseEvent& m);
  void setCursor(int kind);
  MouseEvent pointerEvent(const InputEvent& event);
  // Offers an event up the chain from w until a handler takes it. A handler
  // that made the host forget widgets also ends the walk as handled, since
  // the rest of the chain may be gone.
  template <class Call> bool walk(Widget* w, Call call);

  Window* window_;
  std::unique_ptr<Widget> root_;
  Widget* hovered_ = nullptr;
  Widget* pressed_ = nullptr;
  Widget* focused_ = nullptr;
  float mouseX_ = -1, mouseY_ = -1;
  // Declared after the root so they are destroyed before it, closed ones first.
  std::vector<Overlay> overlays_;
  std::vector<std::unique_ptr<Widget>> closing_;
  std::uint64_t generation_ = 0;
  float width_ = 0, height_ = 0;
  bool paintRequested_ = true; // the first frame is always painted
  double paintDueAt_ = std::numeric_limits<double>::infinity();
  std::uint64_t paints_ = 0;
  std::unique_ptr<PaintCaches> caches_;
};

} // namespace tarn::ui
