#pragma once
// The tracer's input picture on the processor.
namespace tarn::effects::tracer {

// The picture of the layer's box: four planes of w × h floats, or none when
// the low grid (sampled elsewhere, lowW × lowH RGBA floats) is given.
struct Picture {
  const float* red = nullptr;
  const float* green = nullptr;
  const float* blue = nullptr;
  const float* alpha = nullptr;
  int w = 0, h = 0;
};

} // namespace tarn::effects::tracer
