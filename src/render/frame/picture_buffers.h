#pragma once
// Pixel storage for the pictures a layer's effect chain starts from. Each is
// drawn, read by the effects and let go before the next layer's is drawn,
// while the layers' results wait for the frame's one pass over its rows: a
// buffer kept here serves every layer's picture, whatever its size, where
// the process's pool would keep one of each size.
#include "gfx/image.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace tarn::render {

class PictureBuffers {
public:
  // Storage for a picture of `info` whose every byte the caller writes next:
  // the smallest kept buffer that no one else holds and that is large
  // enough; else a kept buffer no one holds grows (its old storage goes
  // back to the system); else, with all in use, storage of the pool's. Null
  // when the info is invalid.
  std::shared_ptr<gfx::Pixels> take(const gfx::ImageInfo& info, double now);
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
  // Nested compositions draw a layer's picture while an outer one is held.
  static constexpr std::size_t kMostKept = 3;
  std::vector<Kept> kept_;
};

} // namespace tarn::render
