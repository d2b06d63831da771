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

} // namespace tarn::app
