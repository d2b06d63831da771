#pragma once
// The last two passes over a processor picture: a fixed dither against
// banding and the background picture laid under it.
#include "q3d/render_options.h"

#include <cstdint>

namespace tarn::q3d {

// Adds a fixed triangular noise of `amount`/255 (times alpha) to the colour
// of every pixel with alpha above 0, keeping each channel in 0..alpha; the
// pattern depends on the pixel's position only, so it does not crawl from
// frame to frame. Nothing happens unless amount is above 0.
void applyDither(float* picture, std::int32_t width, std::int32_t height, float amount);

// Lays the options' background picture (premultiplied RGBA, stretched by
// nearest neighbour) under `picture`; nothing without a background of
// positive size.
void compositeBackground(float* picture, std::int32_t width, std::int32_t height,
                         const RenderOptions& options);

} // namespace tarn::q3d
