#pragma once
// The program's window as the toolkit and the main loop see it, and the
// frames the loop paints: the interface is drawn into a BGRA8 surface of the
// window's size, then copied into the GPU context's window surface, which
// presents it.
#include "app/shell/main_loop.h"
#include "gfx/surface.h"
#include "gpu/context.h"
#include "platform/window.h"
#include "ui/input.h"

#include <array>
#include <memory>
#include <vector>

namespace tarn::app {

class ProgramWindow final : public ui::Window, public LoopWindow {
public:
  explicit ProgramWindow(platform::Window& window) : window_(window) {}

  platform::Window& platform() { return window_; }
  // How often the loop raised the window (files from a second start).
  int raises() const { return raises_; }

  // ---- ui::Window ----
  void setCursor(int kind) override { platform::Window::setCursor(kind); }
  void startTextInput() override { window_.startTextInput(); }
  void stopTextInput() override { window_.stopTextInput(); }
  std::string clipboardText() override { return platform::clipboardText(); }
  void setClipboardText(const std::string& text) override { platform::setClipboardText(text); }

  // ---- LoopWindow ----
  bool pollEvent(platform::Event& out) override { return window_.pollEvent(out); }
  void pushEvent(const platform::Event& event) override { window_.pushEvent(event); }
  void raise() override;
  float pixelDensity() const override { return window_.pixelDensity(); }
  bool sizeInPixels(int& width, int& height) const override {
    return window_.sizeInPixels(width, height);
  }
  float refreshRate() const override { return window_.refreshRate(); }
  void waitEvent(double seconds) override { window_.waitEvent(seconds); }

private:
  platform::Window& window_;
  int raises_ = 0;
};

class WindowFrames final : public FrameOutput {
public:
  WindowFrames(gpu::Context& context, int width, int height);

  gfx::Canvas* acquire() override;
  void release(const std::vector<gfx::IRect>& regions) override;
  void present() override;
  void resize(int width, int height) override;
  bool mailbox() const override { return context_.mailbox(); }

  gpu::WindowSurface& surface() { return surface_; }
  gfx::Surface* canvasSurface() { return canvas_.get(); }

private:
  gpu::Context& context_;
  gpu::WindowSurface surface_;
  std::unique_ptr<gpu::TextureSurface> frame_;
  gfx::SurfaceRef canvas_;
  bool copied_ = false; // the surface's frame holds a whole picture of the canvas
  bool shown_ = false;  // the window was handed a whole frame since the last resize
  // What changed in the frame released last; none: all of it.
  std::vector<std::array<int, 4>> changed_;
};

} // namespace tarn::app
