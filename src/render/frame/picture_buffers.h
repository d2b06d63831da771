#pragma once
// Pixel storage for a layer's pictures: the one its effect chain starts
// from, drawn, read by the effects and let go of before the next layer's is
// drawn, and the chain's result, which waits for the frame's pass over its
// rows. Buffers kept here serve every layer's picture, whatever its size,
// where the process's pool would keep one of each size.
#include "gfx/image.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarn::render {

class PictureBuffers {
public:
  // Keeps at most `most` buffers.
  explicit PictureBuffers(std::size_t most = 3) : most_(most) {}

  // Storage for a picture of `info` holding whatever it held (the caller
  // writes whatever is read of it next; fresh storage is mapped as it is
  // written): the smallest kept buffer that no one else holds and that is large
  // enough; else a kept buffer no one holds grows (its old storage goes
  // back to the system); else, with all in use, storage of the pool's. Null
  // when the info is invalid.
  std::shared_ptr<gfx::Pixels> take(const gfx::ImageInfo& info, double now);
  // The same from the kept buffers alone: null when every one is held and
  // no more may be kept.
  std::shared_ptr<gfx::Pixels> takeKept(const gfx::ImageInfo& info, double now);
  // The same with every byte zero, for a picture written only within the
  // texels of `within` (the whole picture when null) until it is let go of.
  // A kept buffer remembers the bytes its last picture may have written and
  // clears only those: a small layer in a large padding costs a clear of
  // the layer, and pages no picture wrote are never mapped.
  std::shared_ptr<gfx::Pixels> takeClear(const gfx::ImageInfo& info, double now,
                                         const gfx::IRect* within = nullptr);
  // Lets go of the buffers no one holds that were last taken before the
  // cut-off; returns the bytes freed.
  std::size_t purge(double cutOff);

  std::size_t count() const { return kept_.size(); }
  std::size_t keptBytes() const;

private:
  struct Kept {
    std::shared_ptr<gfx::Pixels> pixels;
    double lastUse = 0;
    // The bytes that may not be zero: all of them unless taken by takeClear.
    std::size_t dirtyFrom = 0, dirtyTo = SIZE_MAX;
  };
  Kept* keptFor(const gfx::ImageInfo& info, double now);
  std::size_t most_;
  std::vector<Kept> kept_;
};

} // namespace tarn::render
