#pragma once
// Surfaces: pixels a canvas draws into. RGBA32F (linear premultiplied) for
// rendering; RGBA8 and BGRA8 (sRGB) for the interface and the window.
#include "gfx/draw_target.h"
#include "gfx/image.h"

#include <memory>

namespace tarn::gfx {

class Canvas;

class Surface final : public DrawTarget {
public:
  // Null for a size outside 1..kMaxImageSide or over the byte limit.
  // `transfer` AsStored gives the interface mode of an 8-bit surface: its
  // canvas blends the stored values and takes paint colours as they are.
  static std::shared_ptr<Surface> make(int width, int height,
                                       PixelFormat format = PixelFormat::RGBA32F,
                                       Transfer transfer = Transfer::Srgb);
  // Draws straight into pixels that another owner shares (a texture of the
  // device): drawing never copies them, and snapshots are copies taken at
  // once. Null for null or invalid pixels.
  static std::shared_ptr<Surface> wrap(std::shared_ptr<Pixels> pixels);
  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  int width() const override { return pixels_->info.width; }
  int height() const override { return pixels_->info.height; }
  PixelFormat format() const override { return pixels_->info.format; }
  Transfer transfer() const override { return pixels_->info.transfer; }
  const ImageInfo& info() const override { return pixels_->info; }
  Canvas& canvas() { return *canvas_; }

  // An image of the current pixels. It shares them until the surface is
  // drawn on again, which then copies them first (copy-on-write).
  ImageRef snapshot();
  // Linear premultiplied.
  Color4f readPixel(int x, int y) const;
  const Pixels& pixels() const;
  // The pixels to draw into; copied first when a snapshot shares them.
  Pixels& pixelsForWrite() override;
  // Whether the pixels are shared on purpose (see wrap).
  bool wrapped() const override { return wrapped_; }
  // Takes `pixels` of the same size and format as its own in place of the
  // current ones, which stay with any snapshot still holding them: a result
  // drawn apart becomes the surface's without being copied over. False, with
  // nothing changed, for a wrapped surface or other pixels.
  bool adopt(std::shared_ptr<Pixels> pixels);
  // Before drawing that writes every pixel: pixels a snapshot still shares
  // are left to it, and the surface takes pixels of its own whose contents
  // are undefined, instead of copying them at the first draw. Nothing
  // changes for wrapped or unshared pixels.
  void discardShared();

private:
  Surface(std::shared_ptr<Pixels> pixels, bool wrapped);

  std::shared_ptr<Pixels> pixels_;
  bool wrapped_;
  std::unique_ptr<Canvas> canvas_;
};
using SurfaceRef = std::shared_ptr<Surface>;

} // namespace tarn::gfx
