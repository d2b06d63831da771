/*
 * Keeps one state object per thread, so a hook installed through a setter is seen only by renders
 * on the thread that installed it.
 */
#include "q3d/render_hooks.h"

namespace tarn::q3d {

ThreadRenderState& threadRenderState() {
  thread_local ThreadRenderState state;
  return state;
}

void setRasterHook(RasterHook hook) {
  threadRenderState().rasterHook = std::move(hook);
}
void setHook2(RasterHook hook) {
  threadRenderState().hook2 = std::move(hook);
}
void setHook3(RasterHook hook) {
  threadRenderState().hook3 = std::move(hook);
}
void setHook4(RasterHook hook) {
  threadRenderState().hook4 = std::move(hook);
}

} // namespace tarn::q3d
