/*
 * Builds the GPU rasterizer in the background and connects it to the engine through a global hook.
 * The first request waits for the build, and later ones reuse the result. The hook holds a plain
 * pointer to the rasterizer, so the hooks are cleared before the owner's members go away.
 */
#include "render/engine3d/raster_road.h"

#include "core/base/log.h"
#include "q3d/render_hooks.h"
#include "render/engine3d/engine_settings.h"
#include "render/raster_gpu/raster_wgpu.h"

#include <exception>
#include <string>

namespace tarn::render {

namespace {

void clearHooks() {
  q3d::setRasterHook({});
  q3d::setHook2({});
  q3d::setHook3({});
  q3d::setHook4({});
}

} // namespace

RasterRoad::RasterRoad(gpu::Context* context) : context_(context) {
  if (context_ && nativeRasterEnabled())
    pending_ = std::async(std::launch::async,
                          [context] { return std::make_unique<RasterWgpu>(*context); });
}

RasterRoad::~RasterRoad() {
  // The rasterizer is never destroyed while its creation still runs.
  if (pending_.valid()) pending_.wait();
  clearHooks();
}

RasterWgpu* RasterRoad::rasterizer() {
  if (!context_ || !nativeRasterEnabled()) return nullptr;
  if (pending_.valid()) {
    try {
      raster_ = pending_.get();
    } catch (const std::exception& e) {
      // The failed future is now used up and `raster_` stays empty, so the next step tries again
      // on this thread, where an exception reaches the caller.
      core::logLine("3d", std::string("the GPU rasterizer could not be built: ") + e.what());
    }
  }
  if (!raster_) raster_ = std::make_unique<RasterWgpu>(*context_);
  // An unusable rasterizer is kept, so later calls do not rebuild it.
  return raster_->ok() ? raster_.get() : nullptr;
}

bool RasterRoad::installHook() {
  RasterWgpu* raster = rasterizer();
  if (!raster) {
    clearHooks();
    return false;
  }
  q3d::setRasterHook([raster](const q3d::RasterWork& work, float* colour, float* depth) {
    return raster->render(work, colour, depth);
  });
  return true;
}

} // namespace tarn::render
