#pragma once
// Process-wide settings and small services of the 3D engine: the assets and
// cache folders the application shell sets at start-up, the switch of the
// rasterizer's GPU road, the material each layer surface gets for its
// lighting state, the pool of large float buffers reused between frames,
// the timing switch and a matrix conversion.
#include "core/scene/scene_types.h"
#include "q3d/scene.h"
#include "q3d/vec.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace tarn::render {

// '/' is appended unless the folder is empty or ends in '/' or '\'.
void setAssetsDirectory(const std::string& folder);
// Material packs unpack into folder + "materials/"; the folder ends in a
// separator already.
void setCacheDirectory(const std::string& folder);

// Decided on first use from TARN_NATIVE_RASTER (set and not "0": on), then
// only by setNativeRaster.
bool nativeRasterEnabled();
// Off also clears the calling thread's four render hooks (other threads
// keep theirs).
void setNativeRaster(bool on);

// The surface material for a layer's lighting state: emission makes it
// unlit with bloom and a light of its own; an unlit scene makes it unlit
// unless it is glass; otherwise it stays as it is.
q3d::Material sceneMaterial(q3d::Material material, const core::SceneMaterial& layer, bool lit);
// The base colour shown without shading, through the emission.
q3d::Material unlitMaterial(q3d::Material material);

// Picture-sized float buffers handed back and forth between frames: an
// exact size is reused; at most 4 buffers and 160 MiB stay.
class FloatPool {
public:
  struct Entry {
    std::size_t count = 0;
    std::unique_ptr<float[]> data;
  };
  static FloatPool& instance();
  // A pooled buffer of exactly `count` floats, newest first, or a new one
  // (contents undefined).
  Entry take(std::size_t count);
  // An entry without a buffer is ignored.
  void give(Entry entry);
  // The element counts of the pooled buffers, newest first.
  std::vector<std::size_t> counts();

  static constexpr std::size_t kMaxEntries = 4;
  static constexpr std::size_t kMaxBytes = 160u << 20;

private:
  std::mutex mutex_;
  std::vector<Entry> entries_; // newest first
};

// TARN_3D_TIMING's text, or null; read once.
const char* timingSwitch();

// 16 numbers row by row into the column-major float matrix.
q3d::mat4 toMat4(const double (&rowMajor)[16]);

} // namespace tarn::render
