/*
 * Converts between ticks, seconds and frame numbers, and adds or subtracts ticks without signed
 * overflow. Frame conversions multiply in 128 bits before their single division, then clamp to 64.
 * Rounding up to a frame is built on the flooring conversion and its inverse.
 */
#include "core/base/time.h"

#include "core/base/numeric.h"

#include <limits>
#include <stdexcept>

namespace tarn::core {

namespace {

using Wide = __int128;

std::int64_t saturate(Wide v) {
  if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// C++ division truncates toward zero, so an inexact quotient of mixed signs is lowered by one: the
// tick before zero falls in frame -1, not 0.
Wide floorDiv(Wide a, Wide b) {
  Wide q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

} // namespace

double toSeconds(Time t) { return static_cast<double>(t) / static_cast<double>(kTicksPerSecond); }

Time saturatingAdd(Time a, Time b) {
  Time r = 0;
  // A sum overflows only when both operands share a sign, so the sign of b picks the limit.
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<Time>::max() : std::numeric_limits<Time>::min();
  return r;
}

Time saturatingSub(Time a, Time b) {
  Time r = 0;
  if (__builtin_sub_overflow(a, b, &r))
    return b < 0 ? std::numeric_limits<Time>::max() : std::numeric_limits<Time>::min();
  return r;
}

double secondsBetween(Time from, Time to) {
  return (static_cast<double>(to) - static_cast<double>(from)) /
         static_cast<double>(kTicksPerSecond);
}

Time secondsToTime(double s) {
  double ticks = s * 705'600'000.0;
  ticks += s >= 0 ? 0.5 : -0.5;
  return saturateToInt64(ticks);
}

std::int64_t timeToFrame(Time t, Rational r) {
  if (r.num == 0 || r.den == 0) return 0;
  return saturate(floorDiv(Wide(t) * r.num, Wide(r.den) * kTicksPerSecond));
}

Time frameTime(std::int64_t n, Rational r) {
  if (r.num == 0 || r.den == 0) return 0;
  // 128-bit intermediates: n × den × ticks can exceed 64 bits long before the
  // quotient does.
  return saturate(Wide(n) * r.den * kTicksPerSecond / r.num);
}

Time roundUpToFrame(Time t, Rational r) {
  // The smallest Time has no predecessor, so t - 1 below would overflow.
  if (t == std::numeric_limits<Time>::min()) return frameTime(timeToFrame(t, r), r);
  // Stepping back one tick keeps a time already on a boundary in place: at 24 fps, 29,400,000
  // gives frame 0 + 1, while 29,400,001 gives frame 2.
  std::int64_t frame = timeToFrame(t - 1, r);
  if (frame == std::numeric_limits<std::int64_t>::max()) return frameTime(frame, r);
  return frameTime(frame + 1, r);
}

std::optional<Time> addTimes(Time a, Time b) {
  Time sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

Time addTimesOrRefuse(Time a, Time b) {
  const std::optional<Time> sum = addTimes(a, b);
  if (!sum) throw std::runtime_error("that would move a time beyond the range a project can hold");
  return *sum;
}

} // namespace tarn::core
