#pragma once
// The Timer text effect: a running clock or counter shown in place of a text
// layer's own text, with a digit template that keeps the layout from jittering.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/base/time.h"
#include "core/base/value.h"

namespace tarn::core {

struct Layer;
struct Property;

// The value of a property of the layer at the time being evaluated.
using PropertyEvaluator = std::function<Value(const Property&)>;

inline constexpr const char* kTextTimerEffect = "tarn.textTimer";

struct TextTimerFormat {
  std::int32_t type = 0;   // 1 counter, anything else clock
  std::int32_t format = 0; // clock format menu index
  std::int32_t decimals = 0;
  bool leadingZeros = true;
  std::int32_t numberFormat = 1;
  std::int32_t minDigits = 0;
  bool plus = false;
  bool roundUp = false;
  std::string prefix;
  std::string suffix;
};

struct TextTimerResult {
  std::string text;
  bool tabular = false;
  std::string tabularTemplate; // widest text over the course, digits as "0"
};

// The first enabled Timer effect of the layer at t; none without one.
std::optional<TextTimerResult> textTimer(const Layer& layer, Time t, double fps,
                                         const PropertyEvaluator& evaluate);

std::string formatTimerValue(const TextTimerFormat& format, double value, double fps);
std::string formatCount(const TextTimerFormat& format, double magnitude);
std::string formatClock(const TextTimerFormat& format, double seconds, double fps);
std::string zeroPadded(std::int64_t value, std::int64_t minWidth);
// ceil(seconds × perSecond − 1e-6) when rounding up, else floor(… + 1e-6);
// saturating at the 64-bit limits (NaN gives 0).
std::int64_t roundTicks(double seconds, double perSecond, bool up);

} // namespace tarn::core
