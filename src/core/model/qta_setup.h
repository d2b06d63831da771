#pragma once
// The text animator record a text layer holds by value: how its units arrive
// after the in point (in side) and leave before the out point (out side).
#include "core/base/value.h"

#include <array>
#include <cstdint>

namespace tarn::core::qta {

inline constexpr int kChannelCount = 10;
inline constexpr std::int32_t kFollowerNone = 7;

struct Channel {
  bool on = false;
  double value = 0;
  Color color{0.0235, 0.4863, 0.9961, 1};
  std::int32_t curve = 1;
  double damping = 6;
  double frequency = 10;
  double duration = 60;
  bool operator==(const Channel&) const = default;
};

struct Side {
  std::int32_t follower = 0;
  double delay = 2;
  std::int32_t delayPer = 1;
  bool spoken = false;
  std::array<Channel, kChannelCount> params{};

  // Not off and at least one channel on.
  bool isActive() const;
  bool operator==(const Side&) const = default;
};

struct Setup {
  Side in;
  Side out;

  bool isActive() const { return in.isActive() || out.isActive(); }
  bool operator==(const Setup&) const = default;
};

// Channel indices 0, 7 and 8 (opacity, colour, blur) change appearance; the
// others move the unit.
bool isAppearanceChannel(int index);

Side defaultSide(bool isOut);
Setup defaultSetup();

} // namespace tarn::core::qta
