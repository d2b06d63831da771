#pragma once
// How a number row is dragged: where the slider starts and ends, how much a
// slider unit changes the value and on which scale.
#include "core/model/property.h"

#include <cstdint>
#include <string_view>

namespace tarn::core {

struct SliderRange {
  std::int32_t mode = 0; // 0 linear, 1 logarithmic around zero, 2 exponential
  double step =
      1; // per slider unit (linear; exponential at or below 0); display step when logarithmic
  double knee = 1;    // logarithmic scale constant
  double logStep = 0; // change of the logarithmic coordinate per slider unit
  bool integer = false;
  double minimum = 0;
  double maximum = 0;

  double drag(double start, double units) const;
  double stepAt(double v) const;
  double span() const;
};

enum class SliderKind { Automatic, Logarithmic, Step };

struct SliderTableEntry {
  double minimum = 0;
  double maximum = 0;
  SliderKind kind = SliderKind::Automatic;
  double step = 0;
};

// The entry of a known key, or null.
const SliderTableEntry* sliderTableEntry(std::string_view key);
// Keys of the parameters of the built-in ("tarn.") catalogue effects.
bool isBuiltinEffectParamKey(std::string_view key);

double toLogSlider(double v, double knee);
double fromLogSlider(double c, double knee);
double niceStep(double x);
double niceRoundUp(double x);
SliderRange makeLinearRange(double lo, double hi, double step, bool integer);
SliderRange makeLogRange(double lo, double hi, bool integer);
// Non-integer logarithmic ranges of rows named "…Position…" or "…Offset…" become linear.
SliderRange linearizeNamedRange(const SliderRange& r, std::string_view displayName);

// Rows of modifier settings and one-frame entries, with the property that owns them.
SliderRange sliderRange(const Property& row, const Property& host);
SliderRange propertySliderRange(const Property& p);
SliderRange baseSliderRange(const Property& p);

Vec2 scaleFromDrag(Vec2 anchor, Vec2 start, Vec2 current, Vec2 startScale, bool perAxis);

} // namespace tarn::core
