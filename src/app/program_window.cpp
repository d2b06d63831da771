#include "app/program_window.h"

#include "gfx/canvas.h"

#include <algorithm>
#include <cstring>

namespace tarn::app {

void ProgramWindow::raise() {
  ++raises_;
  window_.raise();
}

WindowFrames::WindowFrames(gpu::Context& context, int width, int height)
    : context_(context), surface_(context) {
  resize(width, height);
}

void WindowFrames::resize(int width, int height) {
  surface_.configure(width, height);
  // The interface blends its stored 8-bit values as they are.
  canvas_ = gfx::Surface::make(surface_.width(), surface_.height(), gfx::PixelFormat::BGRA8,
                               gfx::Transfer::AsStored);
}

gfx::Canvas* WindowFrames::acquire() {
  frame_ = surface_.frame();
  if (!frame_ || !canvas_) return nullptr;
  return &canvas_->canvas();
}

void WindowFrames::release() {
  if (!frame_ || !canvas_) return;
  canvas_->canvas().flush();
  // Copy what both cover: the surface and the canvas have the window's size
  // except in the frame right after a resize.
  const gfx::Pixels& pixels = canvas_->pixels();
  gpu::cpu::Texture& target = frame_->texture;
  const int rows = std::min(pixels.info.height, target.height());
  const std::size_t bytes =
      std::min<std::size_t>(pixels.info.rowBytes(), std::size_t(target.width()) * 4);
  for (int y = 0; y < rows; ++y)
    std::memcpy(target.row<std::byte>(y), pixels.row(y), bytes);
  frame_.reset();
}

void WindowFrames::present() {
  surface_.present();
}

} // namespace tarn::app
