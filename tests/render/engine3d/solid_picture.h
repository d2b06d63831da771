#pragma once
// A picture of one colour, linear premultiplied floats, for the engine's tests
// (cards and mattes handed over by fake callbacks).
#include "gfx/image.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace tarn::render {

inline gfx::ImageRef solidPicture(int w, int h, float r, float g, float b, float a = 1) {
  gfx::ImageInfo info;
  info.width = std::max(w, 1);
  info.height = std::max(h, 1);
  std::vector<float> px(std::size_t(info.width) * info.height * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = a;
  }
  std::vector<std::byte> bytes(px.size() * sizeof(float));
  std::memcpy(bytes.data(), px.data(), bytes.size());
  return gfx::Image::make(info, std::move(bytes));
}

} // namespace tarn::render
