#include "core/model/qta_setup.h"

#include <algorithm>

namespace tarn::core::qta {

bool Side::isActive() const {
  return follower != kFollowerNone && std::any_of(params.begin(), params.end(), [](const Channel& c) { return c.on; });
}

bool isAppearanceChannel(int index) { return index == 0 || index == 7 || index == 8; }

Side defaultSide(bool isOut) {
  Side side;
  side.follower = isOut ? kFollowerNone : 0;
  for (int i = 0; i < kChannelCount; ++i) {
    Channel& c = side.params[static_cast<std::size_t>(i)];
    if (i == 8) c.value = 10; // blur radius in text pixels
    // Motion channels spring in and ease out; appearance channels stay linear.
    c.curve = isAppearanceChannel(i) ? 1 : (isOut ? 2 : 3);
  }
  return side;
}

Setup defaultSetup() { return Setup{defaultSide(false), defaultSide(true)}; }

} // namespace tarn::core::qta
