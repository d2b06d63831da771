#pragma once
// Depth of field on the processor: a rendered picture blurred by each
// surface's distance from the camera's focus. Every pixel gathers the light
// of neighbours whose circle of confusion reaches it, at full, half and
// quarter resolution; a 16-pixel tile grid of the largest nearby circle
// bounds how far it looks and which resolution serves it. Pictures are
// linear premultiplied RGBA floats; depths are view distances, 1e29 or more
// meaning no surface.
#include "q3d/scene.h"

#include <cstdint>
#include <cstdio>

namespace tarn::q3d {

// What the diagnostic switches ask of one run.
struct DofOptions {
  bool gapFill = false;                  // Q3D_DOF_GAPFILL: close 1–4 pixel holes first
  bool noFill = false;                   // Q3D_DOF_NOFILL: leave occluded light missing
  std::int32_t debugX = -1, debugY = -1; // Q3D_DEBUG_DOF: the pixel whose lines are printed
  std::FILE* trace = stderr;             // where those lines go
  std::int32_t threads = 0;              // parallelFor's; the result does not depend on it
};

// The switches as the environment gives them now: the gap fill at every
// call, the no-fill switch as the program started, and the debug pixel from
// Q3D_DEBUG_DOF ("%d,%d"), kept from the last call that saw the variable
// when it is absent.
DofOptions dofOptionsFromEnvironment();

// The circle of confusion, in pixels, of a surface at `depth` in a picture
// `height` pixels high.
float circleOfConfusion(float depth, const Camera& camera, std::int32_t height);

// Blurs `colour` (width × height × 4, rows in any order as long as `depth`
// matches) in place. With `display` the result is exposed, tone mapped and
// encoded as the render settings say; without it stays linear.
void dofCPU(float* colour, const float* depth, std::int32_t width, std::int32_t height,
            const Camera& camera, const RenderSettings& settings, bool display);
void dofCPU(float* colour, const float* depth, std::int32_t width, std::int32_t height,
            const Camera& camera, const RenderSettings& settings, bool display,
            const DofOptions& options);

// The soft edge after the blur: pixels with a circle above one pixel, or
// empty pixels next to one, move towards a 3 × 3 tent of their
// neighbourhood; surfaces in focus keep their own edge.
void smoothDepthOfField(float* colour, const float* depth, std::int32_t width, std::int32_t height,
                        const Camera& camera, std::int32_t threads = 0);

} // namespace tarn::q3d
