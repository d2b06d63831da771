/*
 * Fills a frame's shadow map slots by one of two routes. The processor route looks up a content
 * key in a mutex-guarded table shared by the whole process, and on a miss draws the map at once.
 * The other route plans maps per thread and queues those still undrawn, which
 * drawPendingShadowMaps can later finish on the processor if called on the same thread.
 */
#include "q3d/shadow_cache.h"

#include "q3d/render_hooks.h"
#include "q3d/shadow_camera.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace tarn::q3d {
namespace {

struct ProcessorCache {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, std::shared_ptr<ShadowMap>> maps;
};

ProcessorCache& processorCache() {
  static ProcessorCache cache;
  return cache;
}

// A negative face picks the light's single map and 0 to 5 a cube side; a negative light or a face
// above 5 gives null. The vectors grow on demand (light 3 in an empty one makes four slots), so
// the pointer is good only until the next resize.
std::shared_ptr<ShadowMap>* slotOf(Frame& frame, std::int32_t light, std::int32_t face) {
  if (light < 0) return nullptr;
  const auto i = static_cast<std::size_t>(light);
  if (face < 0) {
    if (frame.shadowMaps.size() <= i) frame.shadowMaps.resize(i + 1);
    return &frame.shadowMaps[i];
  }
  if (face > 5) return nullptr;
  if (frame.cubeShadowMaps.size() <= i) frame.cubeShadowMaps.resize(i + 1);
  return &frame.cubeShadowMaps[i][static_cast<std::size_t>(face)];
}

} // namespace

void Frame::shadowMap(std::int32_t light, std::int32_t size, const std::atomic<bool>* cancel,
                      std::int32_t face) {
  std::shared_ptr<ShadowMap>* slot = slotOf(*this, light, face);
  if (empty() || !slot) return;
  const std::uint64_t key = shadowKey(*this, light, std::max(size, 1), face);
  ProcessorCache& cache = processorCache();
  {
    std::lock_guard lock(cache.mutex);
    const auto hit = cache.maps.find(key);
    if (hit != cache.maps.end()) {
      *slot = hit->second;
      return;
    }
  }
  // Built and drawn outside the lock: two threads may make the same map,
  // and the later insert wins with an equal map.
  std::shared_ptr<ShadowMap> map = makeShadowMap(*this, light, size, face);
  rasterShadowMap(*this, *map, cancel);
  // A cancelled drawing has holes: it is neither cached nor used.
  if (map->pending) return;
  {
    std::lock_guard lock(cache.mutex);
    // The table is emptied whole, not trimmed: an insert that finds 49 entries leaves one. A frame
    // that holds a dropped map keeps it alive through its shared pointer.
    if (cache.maps.size() > kProcessorShadowCacheLimit) cache.maps.clear();
    cache.maps[key] = map;
  }
  *slot = std::move(map);
}

void Frame::drawPendingShadowMaps(const std::atomic<bool>* cancel) {
  ThreadRenderState& state = threadRenderState();
  std::vector<std::shared_ptr<ShadowMap>> pending;
  // Swapping the queue out first leaves it empty even when a cancel cuts the drawing short. If A
  // finishes and B does not, A stays planned and B is dropped below.
  pending.swap(state.pendingMaps);
  for (const auto& map : pending)
    if (map && map->pending) rasterShadowMap(*this, *map, cancel);
  // Whatever a cancel left unfinished is planned afresh next time rather
  // than kept beside the finished maps.
  std::erase_if(state.plannedMaps, [&](const std::shared_ptr<ShadowMap>& map) {
    return map->pending && std::find(pending.begin(), pending.end(), map) != pending.end();
  });
}

void planShadowMap(Frame& frame, std::int32_t light, std::int32_t size, std::int32_t face,
                   bool gpuShadows, const std::atomic<bool>* cancel) {
  if (!gpuShadows || frame.empty()) {
    frame.shadowMap(light, size, cancel, face);
    return;
  }
  std::shared_ptr<ShadowMap>* slot = slotOf(frame, light, face);
  if (!slot) return;
  ThreadRenderState& state = threadRenderState();
  const std::uint64_t key = shadowKey(frame, light, std::max(size, 1), face);
  std::shared_ptr<ShadowMap> map;
  for (const auto& planned : state.plannedMaps)
    if (planned->key == key) {
      map = planned;
      break;
    }
  if (!map) {
    map = makeShadowMap(frame, light, size, face);
    if (state.plannedMaps.size() >= kPlannedMaps)
      state.plannedMaps.erase(state.plannedMaps.begin());
    state.plannedMaps.push_back(map);
  }
  // A second request for a map that is not drawn yet finds the same planned entry, so this check
  // keeps it from being queued twice.
  if (map->pending &&
      std::find(state.pendingMaps.begin(), state.pendingMaps.end(), map) == state.pendingMaps.end())
    state.pendingMaps.push_back(map);
  *slot = std::move(map);
}

std::size_t processorShadowCacheSize() {
  ProcessorCache& cache = processorCache();
  // Reads need the lock too, since another thread may be inserting or clearing.
  std::lock_guard lock(cache.mutex);
  return cache.maps.size();
}

bool processorShadowCacheHolds(std::uint64_t key) {
  ProcessorCache& cache = processorCache();
  std::lock_guard lock(cache.mutex);
  return cache.maps.count(key) != 0;
}

void clearProcessorShadowCache() {
  ProcessorCache& cache = processorCache();
  std::lock_guard lock(cache.mutex);
  cache.maps.clear();
}

} // namespace tarn::q3d
