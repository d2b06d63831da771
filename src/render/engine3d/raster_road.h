#pragma once
// The 3D engine's hold on the GPU rasterizer. Building it sets up every
// pass, so the engine starts that on another thread as it is made and takes
// the result when its first frame needs it; while the road is switched off
// none is built. The drawing thread reaches the rasterizer through its q3d
// raster hook, which this holder installs and, when it goes, clears.
#include <future>
#include <memory>

namespace tarn::gpu {
class Context;
}

namespace tarn::render {

class RasterWgpu;

class RasterRoad {
public:
  // Starts building the rasterizer when there is a context and the GPU
  // road is on (nativeRasterEnabled).
  explicit RasterRoad(gpu::Context* context);
  // Waits for a creation still running, then clears the calling thread's
  // four q3d render hooks before the rasterizer goes.
  ~RasterRoad();
  RasterRoad(const RasterRoad&) = delete;
  RasterRoad& operator=(const RasterRoad&) = delete;

  // The rasterizer when the road is on and its passes were built: the one
  // being created (waited for), else one built now on the calling thread;
  // null otherwise. A rasterizer that is not usable is kept, not rebuilt.
  RasterWgpu* rasterizer();

  // Installs the calling thread's raster hook on the rasterizer and returns
  // true, or clears all four hooks and returns false when there is none.
  bool installHook();

private:
  gpu::Context* context_;
  std::unique_ptr<RasterWgpu> raster_;
  std::future<std::unique_ptr<RasterWgpu>> pending_;
};

} // namespace tarn::render
