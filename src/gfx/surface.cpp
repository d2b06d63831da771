#include "gfx/surface.h"

#include "gfx/canvas.h"

namespace tarn::gfx {

std::shared_ptr<Surface> Surface::make(int width, int height, PixelFormat format,
                                       Transfer transfer) {
  auto pixels = Pixels::make({width, height, format, AlphaType::Premul, transfer});
  if (!pixels) return nullptr;
  return std::shared_ptr<Surface>(new Surface(std::move(pixels), false));
}

std::shared_ptr<Surface> Surface::wrap(std::shared_ptr<Pixels> pixels) {
  if (!pixels || !validImageInfo(pixels->info) || pixels->bytes.size() != pixels->info.byteSize())
    return nullptr;
  return std::shared_ptr<Surface>(new Surface(std::move(pixels), true));
}

Surface::Surface(std::shared_ptr<Pixels> pixels, bool wrapped)
    : pixels_(std::move(pixels)), wrapped_(wrapped), canvas_(std::make_unique<Canvas>(*this)) {}

Surface::~Surface() = default;

// Every read of the pixels first puts down the canvas's waiting draws.
const Pixels& Surface::pixels() const {
  canvas_->flush();
  return *pixels_;
}

ImageRef Surface::snapshot() {
  canvas_->flush();
  if (wrapped_) return Image::wrap(std::make_shared<Pixels>(*pixels_));
  return Image::wrap(pixels_);
}

Color4f Surface::readPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width() || y >= height()) return {};
  canvas_->flush();
  float px[4];
  pixels_->loadRow(y, x, 1, px);
  return {px[0], px[1], px[2], px[3]};
}

Pixels& Surface::pixelsForWrite() {
  canvas_->flush();
  // A snapshot still holds these pixels: draw on a copy and leave them to it.
  // Wrapped pixels are shared on purpose and drawn in place.
  if (!wrapped_ && pixels_.use_count() > 1) pixels_ = std::make_shared<Pixels>(*pixels_);
  return *pixels_;
}

bool Surface::adopt(std::shared_ptr<Pixels> pixels) {
  if (wrapped_ || !pixels || pixels == pixels_) return false;
  const ImageInfo &mine = pixels_->info, &theirs = pixels->info;
  if (theirs.width != mine.width || theirs.height != mine.height || theirs.format != mine.format ||
      theirs.alpha != mine.alpha || theirs.transfer != mine.transfer ||
      pixels->bytes.size() != pixels_->bytes.size())
    return false;
  // Draws still waiting belong under what replaces them.
  canvas_->flush();
  pixels_ = std::move(pixels);
  return true;
}

void Surface::discardShared() {
  if (wrapped_ || pixels_.use_count() == 1) return;
  // Draws still waiting go down first, which copies the pixels if any wait.
  canvas_->flush();
  if (pixels_.use_count() == 1) return;
  if (auto fresh = Pixels::makeForOverwrite(pixels_->info)) pixels_ = std::move(fresh);
}

} // namespace tarn::gfx
