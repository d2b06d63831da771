#include "ui/painter.h"

#include "gfx/canvas.h"

namespace tarn::ui {

gfx::Color4f toColor4f(std::uint32_t argb) {
  const auto channel = [argb](int shift) {
    return static_cast<float>((argb >> shift) & 0xFFu) / 255.0f;
  };
  return {channel(16), channel(8), channel(0), channel(24)};
}

void Painter::fillRect(const gfx::Rect& r, std::uint32_t argb) {
  if ((argb >> 24) == 0) return;
  gfx::Paint paint;
  paint.color = toColor4f(argb);
  canvas_.drawRect(r, paint);
}

} // namespace tarn::ui
