#pragma once
// The parts of the application state that have one owner: their fields are
// private and only the state's commands write them, so a panel can read a
// selection or the playhead but changes them through the state.
#include "core/base/time.h"

#include <cstdint>
#include <vector>

namespace tarn::app {

class AppState;

// The layer and item selections: a primary and the list it belongs to (the
// list counts only while it holds its primary).
class Selection {
  friend class AppState;
  core::ObjectId selectedLayer_ = 0;
  std::vector<core::ObjectId> layerSelection_;
  core::ObjectId selectedItem_ = 0;
  std::vector<core::ObjectId> itemSelection_;
};

// The playhead and the running playback: where it started (clock and
// frame) and the play range it loops over.
class Playback {
  friend class AppState;
  std::int64_t frame_ = 0;
  bool playing_ = false;
  double playStartClock_ = 0;
  std::int64_t playRangeStart_ = 0, playRangeEnd_ = 0;
  std::int64_t playStartFrame_ = 0;
};

} // namespace tarn::app
