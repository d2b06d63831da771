#pragma once
// Tracking: gives every blob of a frame an identifier that stays while the
// blob moves smoothly from frame to frame.
#include "effects/tracer_detect.h"

#include <climits>
#include <mutex>
#include <vector>

namespace tarn::effects::tracer {

struct Track {
  int id = 0;
  float cx = 0, cy = 0, w = 0, h = 0;
  int seen = 0;
};

struct InstanceState {
  std::mutex lock;
  std::vector<Track> tracks;
  int nextId = 1;
  int lastFrame = INT_MIN; // no frame yet
};

// Sets the id of every blob and updates the state. Drawing the same frame
// again matches without moving tracks; a step back or a jump of more than 10
// frames starts the numbering again.
void track(InstanceState& state, std::vector<Blob>& blobs, int frame, int boxWidth);

} // namespace tarn::effects::tracer
