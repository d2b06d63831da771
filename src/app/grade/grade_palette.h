#pragma once
// The colour corrector's palette: theme entries by their number.
#include <cstdint>

namespace tarn::app::grade_paint {

// Entry n of the theme in its declaration order (1 panel, 3 control fill,
// 4 control fill under the pointer, 7 hairline, 18 … 21 the text colours,
// 22 accent, 25 value text); 0 for a number outside the palette.
std::uint32_t colour(int n);

} // namespace tarn::app::grade_paint
