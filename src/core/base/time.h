#pragma once
// The time base of the project: ticks of 1/705,600,000 s, on which every
// common frame rate and the 44.1 and 48 kHz sample rates fall on whole ticks.
#include <cstdint>
#include <optional>

namespace tarn::core {

using Time = std::int64_t;
using ObjectId = std::int64_t;

inline constexpr Time kTicksPerSecond = 705'600'000;

struct Rational {
  std::int32_t num = 0;
  std::int32_t den = 1;
  bool operator==(const Rational&) const = default;
};

double toSeconds(Time t);
// Rounded half away from zero; NaN gives 0 and out-of-range values saturate.
Time secondsToTime(double s);

// A rate whose numerator or denominator is 0 has no frames: both conversions
// answer 0 for it instead of dividing by zero. Results beyond 64 bits saturate.
std::int64_t timeToFrame(Time t, Rational r);
Time frameTime(std::int64_t n, Rational r);

// Times come from project files: their sums and differences are held to the
// range of Time, and a span is measured in seconds without the difference
// of two tick counts ever being formed.
Time saturatingAdd(Time a, Time b);
Time saturatingSub(Time a, Time b);
// (to − from) in seconds.
double secondsBetween(Time from, Time to);

// a + b, or nothing when the sum leaves the range of Time.
std::optional<Time> addTimes(Time a, Time b);
// a + b; throws std::runtime_error with a message for the user when the sum
// leaves the range of Time, so the edit that asked for it is refused.
Time addTimesOrRefuse(Time a, Time b);

// The first frame boundary at or after t.
Time roundUpToFrame(Time t, Rational r);

} // namespace tarn::core
