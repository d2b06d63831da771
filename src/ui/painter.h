#pragma once
// The drawing handle given to widgets. It wraps the canvas the host paints
// into; widgets reach the canvas for anything the painter does not offer.
#include "gfx/types.h"

#include <cstdint>

namespace tarn::gfx {
class Canvas;
}

namespace tarn::ui {

// A 0xAARRGGBB theme colour as a straight-alpha colour of the canvas.
gfx::Color4f toColor4f(std::uint32_t argb);

class Painter {
public:
  explicit Painter(gfx::Canvas& canvas) : canvas_(canvas) {}

  gfx::Canvas& canvas() { return canvas_; }
  // Fills r with an ARGB colour; a colour with alpha 0 draws nothing.
  void fillRect(const gfx::Rect& r, std::uint32_t argb);

private:
  gfx::Canvas& canvas_;
};

} // namespace tarn::ui
