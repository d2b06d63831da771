// Expression Controls rows: single values that expressions read.
#include "effects/catalog/category_rows.h"

namespace tarn::effects {

namespace {

using namespace rows;

// One line per parameter, in the order the effect shows them.
// clang-format off
constexpr ParamRow kSliderControl[] = {
    floatValue("slider", "Slider", 0),
};

constexpr ParamRow kCheckboxControl[] = {
    checkbox("checkbox", "Checkbox", false),
};

constexpr ParamRow kAngleControl[] = {
    floatValue("angle", "Angle", 0),
};

constexpr ParamRow kPointControl[] = {
    pointValue("point", "Point", 0, 0),
};

constexpr ParamRow kColorControl[] = {
    colour("color", "Color", 1, 0, 0, 1),
};

constexpr EffectRow kRows[] = {
    {"tarn.sliderControl", "Slider Control", "Expression Controls", picture, false, 111, kSliderControl},
    {"tarn.checkboxControl", "Checkbox Control", "Expression Controls", picture, false, 112, kCheckboxControl},
    {"tarn.angleControl", "Angle Control", "Expression Controls", picture, false, 113, kAngleControl},
    {"tarn.pointControl", "Point Control", "Expression Controls", picture, false, 114, kPointControl},
    {"tarn.colorControl", "Color Control", "Expression Controls", picture, false, 115, kColorControl},
};
// clang-format on

} // namespace

std::span<const EffectRow> expressionControlRows() {
  return kRows;
}

} // namespace tarn::effects
