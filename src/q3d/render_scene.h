#pragma once
// The one entry of the 3D rasterizer: a scene in, a finished floating-point
// picture out. Builds the frame, lights, environment and camera, provides
// the shadow maps, projects the triangles, then hands the packed frame to
// the drawing thread's raster hook when the GPU can take it, or rasterizes
// and shades it on the processor followed by depth of field, bloom, dither
// and the background. Says in words which road it took and why.
#include "q3d/frame.h"
#include "q3d/frame_build.h"
#include "q3d/gpu_pack.h"
#include "q3d/render_options.h"
#include "q3d/scene.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarn::q3d {

// Renders into `out` (width × height premultiplied RGBA floats, rows
// bottom-up, after the display transform). True when a finished picture is
// in `out` or stays on the GPU; false when cancelled. `stats` may be null.
bool renderScene(const Scene& scene, const RenderOptions& options, float* out, RenderStats* stats);
// The same with the frame build's sources given.
bool renderScene(const Scene& scene, const RenderOptions& options, float* out, RenderStats* stats,
                 const FrameSources& sources);

// Hands the frame to the thread's raster hook unless Q3D_CPU is set. The
// reason tells what happened; `kept` whether the picture stayed on the
// GPU. Both may be null.
bool runBackend(const Frame& frame, const Scene& scene, const BackendInput& input, float* colour,
                float* depth, bool keepOnGpu, bool* kept, std::string* reason);

// The passes of fading objects: pass 0 the solid triangles, then each
// object (by the ordinal of its material) in the first pass whose
// rectangle stays more than 2 ss + 2 samples away from it.
std::vector<GpuPass> planFadePasses(const Frame& frame, const std::vector<RTri>& tris,
                                    std::int32_t height);

// Provides the maps of up to eight shadowed lights (more than four halve
// every map); false when the cancel flag was seen after a light.
bool planShadowMaps(Frame& frame, const RenderOptions& options, bool gpuShadows);

// The GPU's bin tile for a raster of `samples` samples holding `triangles`
// triangles: smaller tiles where triangles are dense.
std::int32_t gpuBinSize(std::int64_t samples, std::size_t triangles);

} // namespace tarn::q3d
