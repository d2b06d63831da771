#pragma once
// The picture resampled for the window in one separable pass over the
// visible destination: magnified with the magnifier's flat squares and
// blended seams, or reduced with an area average. Works on the window's
// 8-bit stored values, so the result is blitted as it is.
#include "gfx/image.h"
#include "gfx/types.h"

namespace tarn::app {

// `picture` is an 8-bit interface image placed on `dst` (device pixels);
// answers the pixels of `visible` (device pixels, inside dst's bounds), or
// null when there is nothing to draw. `magnify` picks the magnifier, else
// the area average.
gfx::ImageRef resamplePicture(const gfx::ImageRef& picture, const gfx::Rect& dst,
                              const gfx::IRect& visible, bool magnify);

// `small` enlarged four times into the whole of `out` with bilinear weights
// and clamped edges: the bits the canvas's linear draw of the one onto the
// other (blend Src, matrix identity) gives, where every group of four
// pixels takes its texels at the same fractions. Each row of `small` is
// weighed across once rather than once for each of the rows that read it.
// `small` holds at least out's size / 4 pixels each way, rounded up.
void enlargeFourfold(const gfx::Pixels& small, gfx::Pixels& out);

} // namespace tarn::app
