// Time rows. Retime and Auto Cut process no pixels, so they get no mask
// parameters.
#include "effects/catalog/category_rows.h"

namespace tarn::effects {

namespace {

using namespace rows;

// One line per parameter, in the order the effect shows them.
// clang-format off
constexpr ParamRow kStopMotion[] = {
    slider("stopMotion.hold", "Hold Frames", 2, 1, 60, 0).step(0.2).suffix(" f"),
};

constexpr ParamRow kRetime[] = {
    slider("time.speed", "Speed", 100, 1, 10000, 1).suffix(" %"),
    menu("time.curve", "Curve", "None|Custom", 0),
    checkbox("time.reverse", "Reverse", false),
    checkbox("time.freeze", "Freeze", false).visibleIf("@picture"),
    slider("time.freezeFrame", "Frozen Frame", 0, 0, 1000000000, 0).visibleIf("time.freeze&@picture"),
    // The same entries as the property menu of "time.interpolation".
    menu("time.interpolation", "Frame Interpolation", "Off|Frame Blend|Optical Flow", 0).visibleIf("@picture"),
    checkbox("time.skipDuplicates", "Skip Duplicate Frames", false).visibleIf("@picture"),
};

constexpr ParamRow kAutoCut[] = {
    slider("autocut.sensitivity", "Sensitivity", 50, 0, 100, 0).suffix(" %"),
};

constexpr EffectRow kRows[] = {
    {"tarn.stopMotion", "Stop Motion", "Time", picture, true, 16, kStopMotion},
    {"tarn.retime", "Retime", "Time", picture, false, 70, kRetime},
    {"tarn.autoCut", "Auto Cut", "Time", picture, false, 71, kAutoCut},
};
// clang-format on

} // namespace

std::span<const EffectRow> timeRows() {
  return kRows;
}

} // namespace tarn::effects
