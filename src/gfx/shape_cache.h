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

struct CanvasClip;
struct CoverageMask;

// What a draw's coverage comes from besides the path and the paint's
// geometry: the matrix and the bounds it was converted within: those of the
// clip (a clip's own coverage is laid over the kept one when drawn, never
// kept with it), or empty for a shape converted whole.
struct ShapeSetting {
  const Matrix3& matrix;
  IRect clipBounds;
  // Not 0: the outline's name (an icon's geometry), which stands for its
  // points: they are neither hashed nor compared at each draw.
  std::uint64_t name = 0;
};

// A draw's coverage over its area.
struct ShapeCoverage {
  std::shared_ptr<const CoverageMask> mask;
  IRect area;
};

// How much a cache keeps: per generation, at most `shapes` entries and
// `bytes` of coverage; a larger shape or clip than its own bound is made
// each time.
struct ShapeCacheLimits {
  std::size_t shapes = 2048;
  std::size_t bytes = std::size_t{8} << 20;
  std::size_t shapeBytes = std::size_t{1} << 20;
  std::size_t clipBytes = std::size_t{1} << 20;
};

// An interface surface's: a window paints thousands of shapes a frame
// (icons, rings, marks, waveform columns, rounded clips), some as large as
// a layer's box in the viewer or a clip around a panel.
inline constexpr ShapeCacheLimits kInterfaceShapeLimits{4096, std::size_t{16} << 20,
                                                        std::size_t{4} << 20, std::size_t{8} << 20};

// Two generations of kept coverage: a find in the older one moves the entry
// to the newer; when the newer is full it becomes the older and the oldest
// go, so what a frame draws stays and what it stopped drawing leaves.
// Kept clips (the coverage Canvas::clipPath makes) live beside the shapes
// under the same rule.
class ShapeCache {
public:
  explicit ShapeCache(const ShapeCacheLimits& limits = {});
  ~ShapeCache();
  ShapeCache(const ShapeCache&) = delete;
  ShapeCache& operator=(const ShapeCache&) = delete;

  std::optional<ShapeCoverage> find(const Path& path, const Paint& paint,
                                    const ShapeSetting& setting);
  void keep(const Path& path, const Paint& paint, const ShapeSetting& setting,
            const ShapeCoverage& coverage);

  // The clip that clipping by `path` made under the setting (its bounds
  // those of the clip before it), or null.
  std::shared_ptr<const CanvasClip> findClip(const Path& path, bool antiAlias,
                                             const ShapeSetting& setting);
  // Keeps such a clip, holding `bytes` of coverage.
  void keepClip(const Path& path, bool antiAlias, const ShapeSetting& setting,
                std::shared_ptr<const CanvasClip> clip, std::size_t bytes);

  const ShapeCacheLimits& limits() const { return limits_; }
  // The bytes of coverage both generations hold now.
  std::size_t bytes() const;

private:
  struct Entry;
  using Generation = std::unordered_map<std::uint64_t, Entry>;
  Entry* found(std::uint64_t hash, const Path& path, const Paint& paint,
               const ShapeSetting& setting, bool clip);
  void put(std::uint64_t hash, Entry entry);

  ShapeCacheLimits limits_;
  std::unique_ptr<Generation> newer_, older_;
  std::size_t newerBytes_ = 0, olderBytes_ = 0;
};

} // namespace tarn::gfx
