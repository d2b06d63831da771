#pragma once
// The three vector forms of the image rows (four, eight and sixteen lanes),
// each compiled in a file of its own so they build side by side; the rows of
// image_kernels.h pick one per call. Private to image_rows*.cpp.
#include "effects/image_row_types.h"

namespace tarn::effects::img {

namespace plain {
#include "effects/image_rows_forms.inc"
} // namespace plain

#if defined(__x86_64__)
namespace wide {
#include "effects/image_rows_forms.inc"
} // namespace wide

namespace widest {
#include "effects/image_rows_forms.inc"
} // namespace widest
#endif

} // namespace tarn::effects::img
