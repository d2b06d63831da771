#include "effects/tracer_engine.h"

#include "effects/tracer_canvas.h"
#include "effects/tracer_detect.h"
#include "effects/tracer_overlay.h"
#include "effects/tracer_params.h"
#include "effects/tracer_track.h"

#include <chrono>

namespace tarn::effects::tracer {

namespace {
thread_local StageTimes tStageTimes;
}

double nowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

StageTimes lastStageTimes() {
  return tStageTimes;
}

void renderCore(const Picture& picture, Canvas& canvas, int ox, int oy, const TRParams& params,
                int frame, InstanceState& state, const float* lowGrid) {
  const double start = nowMs();
  Detection detection =
      detectBlobs(picture.red, picture.green, picture.blue, picture.w, picture.h, lowGrid, params);
  const double detected = nowMs();
  dropSmallBlobs(detection.blobs, picture.w, params.minBlobSize);
  track(state, detection.blobs, frame, picture.w);
  drawOverlay(canvas, picture, ox, oy, params, detection.blobs, detection);
  tStageTimes = {detected - start, nowMs() - detected};
}

} // namespace tarn::effects::tracer
