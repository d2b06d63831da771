#include "app/shell/program_window.h"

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
  copied_ = false;
  shown_ = false;
  canvas_.reset();
  // The interface blends its stored 8-bit values as they are. Where the
  // window takes the canvas's own byte order, the canvas draws straight
  // into the window's framebuffer: a frame then needs no copy to be shown.
  if (context_.hasSurface() && context_.surfaceFormat() == gpu::cpu::TextureFormat::BGRA8Unorm) {
    std::shared_ptr<gfx::Pixels> pixels =
        gfx::Pixels::make({std::max(width, 1), std::max(height, 1), gfx::PixelFormat::BGRA8,
                           gfx::AlphaType::Premul, gfx::Transfer::AsStored});
    if (pixels &&
        surface_.configureOver(width, height, pixels->bytes.data(), pixels->bytes.size(), pixels)) {
      canvas_ = gfx::Surface::wrap(std::move(pixels));
      if (canvas_) return;
    }
  }
  surface_.configure(width, height);
  canvas_ = gfx::Surface::make(surface_.width(), surface_.height(), gfx::PixelFormat::BGRA8,
                               gfx::Transfer::AsStored);
}

gfx::Canvas* WindowFrames::acquire() {
  frame_ = surface_.frame();
  // A surface made anew holds nothing of the last frame.
  if (!frame_) copied_ = false;
  if (!frame_ || !canvas_) return nullptr;
  return &canvas_->canvas();
}

void WindowFrames::release(const std::vector<gfx::IRect>& regions) {
  if (!frame_ || !canvas_) return;
  canvas_->canvas().flush();
  // Regions alone reach the window only when it holds a whole frame of the
  // same surface.
  changed_.clear();
  if (copied_ && shown_)
    for (const gfx::IRect& r : regions)
      changed_.push_back({r.left, r.top, r.right, r.bottom});
  // Copy what both cover: the surface and the canvas have the window's size
  // except in the frame right after a resize. The window's picture holds
  // the last frame, so a repainted region alone is copied over it.
  const gfx::Pixels& pixels = canvas_->pixels();
  gpu::cpu::Texture& target = frame_->texture;
  // Drawn in place: the framebuffer is the canvas's own pixels.
  if (target.data() == pixels.bytes.data()) {
    copied_ = true;
    frame_.reset();
    return;
  }
  const int width = std::min(pixels.info.width, target.width());
  const int height = std::min(pixels.info.height, target.height());
  const auto copy = [&](int left, int top, int right, int bottom) {
    left = std::clamp(left, 0, width);
    top = std::clamp(top, 0, height);
    right = std::clamp(right, left, width);
    bottom = std::clamp(bottom, top, height);
    const std::size_t offset = std::size_t(left) * 4, bytes = std::size_t(right - left) * 4;
    for (int y = top; y < bottom; ++y)
      std::memcpy(target.row<std::byte>(y) + offset,
                  static_cast<const std::byte*>(pixels.row(y)) + offset, bytes);
  };
  if (regions.empty() || !copied_)
    copy(0, 0, width, height);
  else
    for (const gfx::IRect& r : regions)
      copy(r.left, r.top, r.right, r.bottom);
  copied_ = true;
  frame_.reset();
}

void WindowFrames::present() {
  surface_.present(changed_);
  shown_ = true;
}

} // namespace tarn::app
