#pragma once
// The time context handed to the modifiers of a property.
#include "core/base/time.h"
#include "core/base/value.h"

#include <cstdint>

namespace tarn::core {

struct Project;

struct ModifierTime {
  Time t = 0;
  double seconds = 0;  // since the layer's in point; without a layer, t in seconds
  double duration = 0; // the layer's length, else the composition's, else 0
  double fps = 30;
  std::uint64_t seed = 0; // hash of the property's address
  Vec2 pointScale{1, 1};  // (width, −height) of the frame a point lives in
  bool isScale = false;
  const Project* project = nullptr;
  ObjectId comp = 0;
  ObjectId layer = 0;
};

} // namespace tarn::core
