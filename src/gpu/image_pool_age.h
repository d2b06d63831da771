#pragma once
// Idle image memory handed back by age. Apart from image_pool.h, which the
// device's headers carry into most of the renderer.
namespace tarn::gpu::cpu {

// Returns the blocks released more than `seconds` ago by the process clock
// and not reused since: sizes that frames stopped asking for (an earlier
// viewer size or resolution) do not wait for the pool's limit to push them
// out.
void releaseImageMemoryIdleFor(double seconds);

} // namespace tarn::gpu::cpu
