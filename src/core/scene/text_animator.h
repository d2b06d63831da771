#pragma once
// The units of a text and the text animator that turns time into their
// states: units arrive one after another from the in point and leave so
// that the last has gone at the out point.
#include "core/base/time.h"
#include "core/model/project.h"
#include "core/scene/text_unit_state.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace tarn::core::qta {

TextUnits splitUnits(std::string_view text);

double inAmount(double progress, std::int32_t curve, double damping, double frequency,
                bool appearance);
double outAmount(double progress, std::int32_t curve, double damping, double frequency,
                 bool appearance);

// A seeded permutation of 0 … n − 1, the same for the same seed and n.
std::vector<std::int32_t> shuffledOrder(std::int32_t n, std::int32_t seed);

struct CompSize {
  double width = 0;
  double height = 0;
};

// One state per unit. `runs` may be null.
std::vector<UnitState> evaluate(const Layer& layer, const TextUnits& units, Time time,
                                Rational frameRate, std::int32_t seed, Color textColor,
                                CompSize compSize, const std::vector<StyleRun>* runs);

} // namespace tarn::core::qta
