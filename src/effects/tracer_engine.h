#pragma once
// One tracer frame on the processor: detection, tracking and the overlay
// drawn into a canvas (which records a draw list when it carries a
// recorder).
#include <cstdint>
#include <vector>

namespace tarn::effects::tracer {

class Canvas;
struct InstanceState;
struct TRParams;

// The picture of the layer's box: four planes of w × h floats, or none when
// the low grid (sampled elsewhere, lowW × lowH RGBA floats) is given.
struct Picture {
  const float* red = nullptr;
  const float* green = nullptr;
  const float* blue = nullptr;
  const float* alpha = nullptr;
  int w = 0, h = 0;
};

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
