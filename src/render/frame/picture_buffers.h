#pragma once
// Pixel storage for a layer's pictures: the one its effect chain starts
// from, drawn, read by the effects and let go of before the next layer's is
// drawn, and the chain's result, which waits for the frame's pass over its
// rows. Buffers kept here serve every layer's picture, whatever its size,
// where the process's pool would keep one of each size.
#include "gfx/image.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace tarn::render {

class PictureBuffers {
public:
  // Keeps at most `most` buffers.
  explicit PictureBuffers(std::size_t most = 3) : most_(most) {}

  // Storage for a picture of `info` whose every byte the caller writes next:
  // the smallest kept buffer that no one else holds and that is large
  // enough; else a kept buffer no one holds grows (its old storage goes
  // back to the system); else, with all in use, storage of the pool's. Null
  // when the info is invalid.
  std::shared_ptr<gfx::Pixels> take(const gfx::ImageInfo& info, double now);
  // The same from the kept buffers alone: null when every one is held and
  // no more may be kept.
  std::shared_ptr<gfx::Pixels> takeKept(const gfx::ImageInfo& info, double now);
  // Lets go of the buffers no one holds that were last taken before the
  // cut-off; returns the bytes freed.
  std::size_t purge(double cutOff);

  std::size_t count() const { return kept_.size(); }
  std::size_t keptBytes() const;

private:
  struct Kept {
    std::shared_ptr<gfx::Pixels> pixels;
    double lastUse = 0;
  };
  std::size_t most_;
  std::vector<Kept> kept_;
};

} // namespace tarn::render
