#pragma once
// One rule for pixel memory that waits to be used again (freed picture
// buffers, the device's idle images, a renderer's picture buffers): pieces
// are stamped when they go idle or are taken, the oldest idle ones go first
// when more wait than the limits allow, and those idle since before a
// cut-off go when their owner is asked to hand back memory. Time comes from
// one clock, so a test moves it by hand.
#include "core/base/clock.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace tarn::core {

struct ReuseLimits {
  std::size_t pieces = SIZE_MAX;
  std::size_t bytes = SIZE_MAX;
};

class ReusePolicy {
public:
  // Null: the process clock, read at each call.
  explicit ReusePolicy(const Clock* clock = nullptr) : clock_(clock) {}

  // The stamp of a piece going idle or being taken now.
  double now() const { return (clock_ ? *clock_ : processClock()).now(); }

  // Stamps before this belong to pieces idle for longer than `seconds`
  // (taken as 0 below it or when NaN, and as a million at most).
  double cutoff(double seconds) const {
    return now() - (std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, 1e6));
  }

  // Whether a piece stamped `stamp` has been idle since before `cutoff`.
  static bool idleBefore(double stamp, double cutoff) { return stamp < cutoff; }

  // How many of the oldest pieces must go so that the rest keep within
  // `limits`: `oldestFirst` holds them in the order they went idle,
  // `heldBytes` is their sum and `bytesOf` gives a piece's bytes.
  template <class Pieces, class BytesOf>
  static std::size_t oldestOverLimits(const Pieces& oldestFirst, std::size_t heldBytes,
                                      const ReuseLimits& limits, BytesOf bytesOf) {
    const std::size_t count = oldestFirst.size();
    std::size_t drop = 0;
    for (; drop < count && (count - drop > limits.pieces || heldBytes > limits.bytes); ++drop)
      heldBytes -= std::min(heldBytes, bytesOf(oldestFirst[drop]));
    return drop;
  }

  // How many of the oldest pieces went idle before `cutoff`; `stampOf`
  // gives a piece's stamp.
  template <class Pieces, class StampOf>
  static std::size_t oldestIdleBefore(const Pieces& oldestFirst, double cutoff, StampOf stampOf) {
    std::size_t drop = 0;
    while (drop < oldestFirst.size() && idleBefore(stampOf(oldestFirst[drop]), cutoff))
      ++drop;
    return drop;
  }

private:
  const Clock* clock_;
};

} // namespace tarn::core
