#pragma once
// One tracer frame on the processor: detection, tracking and the overlay
// drawn into a canvas (which records a draw list when it carries a
// recorder).
#include "effects/tracer_picture.h"

#include <cstdint>
#include <vector>

namespace tarn::effects::tracer {

class Canvas;
struct InstanceState;
struct TRParams;

// Detects, tracks and draws one frame into the canvas, the picture lying at
// (ox, oy) in it.
void renderCore(const Picture& picture, Canvas& canvas, int ox, int oy, const TRParams& params,
                int frame, InstanceState& state, const float* lowGrid);

// Milliseconds of detection and drawing of the last renderCore on this
// thread, for the timing log.
struct StageTimes {
  double detect = 0, draw = 0;
};
StageTimes lastStageTimes();

// A monotonic clock in milliseconds.
double nowMs();

} // namespace tarn::effects::tracer
