#pragma once
// The Tracer effect: finds the areas of a layer within a luminance band,
// keeps their identifiers from frame to frame and draws boxes, lines,
// crosses and labels over them, either replaying a draw list per pixel in a
// kernel (the default) or rasterising on the processor.
#include "effects/effect.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tarn::gpu {
class Context;
}

namespace tarn::effects {

// How a tracer draws and what it records, fixed when it is made.
struct TracerOptions {
  // Every frame rasterised on the processor, not only depth-map rectangles.
  bool onProcessor = false;
  // Each 30 frames' mean stage times appended to the timing log.
  bool logTimes = false;
};

std::unique_ptr<Effect> makeTracer(gpu::Context& context, TracerOptions options = {});
// Installs makeTracer as the registries' factory for "tarn.tracer", each
// tracer with the options the environment asks for when it is made.
void installTracer();

namespace tracer {

// True when the environment variable exists, whatever its value.
bool envSet(const char* name);

// TARN_TRACER_CPU set: onProcessor; TARN_TRACER_PERF set: logTimes.
TracerOptions optionsFromEnvironment();

// The layer's box in a W × H texture: ceil(scale × layer side), at least 1
// and at most the texture, centred.
struct LayerBox {
  int cw = 1, ch = 1, ox = 0, oy = 0;
};
LayerBox layerBox(int W, int H, double scale, double layerWidth, double layerHeight);

// The frame number of a time at a frame rate (rates below 1 count as 1).
int frameNumber(double seconds, double rate);

// Sums the six stage times (readback, split, detect, draw, other, upload)
// and gives one log line every 30 frames, then starts again.
class PerfSums {
public:
  std::optional<std::string> add(int width, int height, const double stages[6]);

private:
  double sums_[6] = {};
  int frames_ = 0;
};

// Appends a line to the timing log without following a link, and only to a
// regular file of this user (made with mode 0600); false when refused.
bool appendPerfLine(const std::filesystem::path& file, const std::string& line);

} // namespace tracer
} // namespace tarn::effects
