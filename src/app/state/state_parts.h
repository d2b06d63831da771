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

} // namespace tarn::app
