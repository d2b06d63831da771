#pragma once
// Coverage of the shapes an interface canvas draws again frame after frame
// (the same rounded controls, a script's canvas replayed from its kept draw
// list): flattening, stroking and scan conversion are done once and the
// coverage is laid down again. A draw takes a kept coverage only when
// everything its coverage comes from is the same, bit for bit, so the
// pixels are those of converting it again.
#include "gfx/paint.h"
#include "gfx/path.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

namespace tarn::gfx {

struct CoverageMask;

// What a draw's coverage comes from besides the path and the paint's
// geometry: the matrix and the bounds of a clip without coverage of its own
// (a clip with coverage is made anew each frame: the shapes within it are
// not kept, nor the clip's coverage with them).
struct ShapeSetting {
  const Matrix3& matrix;
  IRect clipBounds;
};

// A draw's coverage over its area.
struct ShapeCoverage {
  std::shared_ptr<const CoverageMask> mask;
  IRect area;
};

// Two generations of kept coverage: a find in the older one moves the entry
// to the newer; when the newer is full it becomes the older and the oldest
// go, so what a frame draws stays and what it stopped drawing leaves.
class ShapeCache {
public:
  ShapeCache();
  ~ShapeCache();
  ShapeCache(const ShapeCache&) = delete;
  ShapeCache& operator=(const ShapeCache&) = delete;

  std::optional<ShapeCoverage> find(const Path& path, const Paint& paint,
                                    const ShapeSetting& setting);
  void keep(const Path& path, const Paint& paint, const ShapeSetting& setting,
            const ShapeCoverage& coverage);

private:
  struct Entry;
  using Generation = std::unordered_map<std::uint64_t, Entry>;
  void put(std::uint64_t hash, Entry entry);

  std::unique_ptr<Generation> newer_, older_;
  std::size_t newerBytes_ = 0;
};

} // namespace tarn::gfx
