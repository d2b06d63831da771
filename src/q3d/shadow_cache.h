#pragma once
// Where a frame's shadow maps come from. On the processor road a
// process-wide cache keyed by the maps' content keeps finished maps, so an
// unchanged frame (or one where only the camera moved) spends no time on
// shadows. When the GPU draws the shadows, each drawing thread keeps the
// maps it planned (at most 48, oldest dropped first) and queues those that
// still need their depth.
//
// Only finished maps are reused as finished: a map whose drawing was
// cancelled is never cached by the processor, and a cancelled processor
// finish drops its unfinished maps from the thread's planned maps too.
//
// Other names for these: `planShadowMap` ensureShadowMap.
#include "q3d/frame.h"
#include "q3d/shadow_map.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tarn::q3d {

// Fills the slot of (light, face) of the frame: with `gpuShadows` and a
// frame that is not empty from the thread's planned maps (queued while
// pending); otherwise through Frame::shadowMap.
void planShadowMap(Frame& frame, std::int32_t light, std::int32_t size, std::int32_t face,
                   bool gpuShadows, const std::atomic<bool>* cancel);

// The process-wide cache of finished maps; it never holds more than 49.
inline constexpr std::size_t kProcessorShadowCacheLimit = 48;
std::size_t processorShadowCacheSize();
bool processorShadowCacheHolds(std::uint64_t key);
void clearProcessorShadowCache();

} // namespace tarn::q3d
