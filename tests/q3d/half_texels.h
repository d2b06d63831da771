#pragma once
// Texture levels of half-float texels for the tests, laid out as the GPU
// road's card store holds them (two words a texel), owned by the level.
#include "core/base/half.h"
#include "q3d/texture.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarn::q3d::testing {

// A w × h level whose texel i holds the channels rgba[4i .. 4i + 3],
// rounded to half floats.
inline TextureLevel halfLevel(int w, int h, const std::vector<float>& rgba) {
  auto words = std::make_shared<std::vector<std::uint32_t>>();
  for (std::size_t i = 0; i + 1 < rgba.size(); i += 2)
    words->push_back(std::uint32_t{core::floatToHalf(rgba[i])} |
                     std::uint32_t{core::floatToHalf(rgba[i + 1])} << 16);
  TextureLevel level;
  level.width = w;
  level.height = h;
  level.halves = std::shared_ptr<const std::uint32_t>(words, words->data());
  level.halfTexels = words->size() / 2;
  return level;
}

// A chain from w × h down to 1 × 1, texel (x, y) of level l holding
// fill(l, x, y, c) for channel c.
template <typename F> std::shared_ptr<Texture> halfChain(int w, int h, F fill) {
  auto t = std::make_shared<Texture>();
  for (int l = 0;; ++l) {
    std::vector<float> rgba;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c)
          rgba.push_back(fill(l, x, y, c));
    t->levels.push_back(halfLevel(w, h, rgba));
    if (w == 1 && h == 1) break;
    w = std::max(w / 2, 1);
    h = std::max(h / 2, 1);
  }
  return t;
}

} // namespace tarn::q3d::testing
