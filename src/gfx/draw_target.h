#pragma once
// What a canvas draws into: pixels of one size and format. A surface is one;
// the canvas sees no more of it than this, so the surface can own its canvas.
#include "gfx/image.h"

namespace tarn::gfx {

class DrawTarget {
public:
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual PixelFormat format() const = 0;
  // AsStored: the canvas blends the stored values as they are.
  virtual Transfer transfer() const = 0;
  virtual const ImageInfo& info() const = 0;
  // The pixels to draw into; copied first when a snapshot shares them.
  virtual Pixels& pixelsForWrite() = 0;
  // Whether the pixels are shared on purpose, so that draws cannot wait.
  virtual bool wrapped() const = 0;

protected:
  ~DrawTarget() = default;
};

} // namespace tarn::gfx
