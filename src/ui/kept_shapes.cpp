#include "ui/kept_shapes.h"

#include "gfx/canvas.h"
#include "gfx/coverage.h"
#include "ui/cache_limits.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tarn::ui {

namespace {

// Coverage by outline, look and exact device matrix: rows, headers and
// buttons put the same icons (and panels the same rings and marks) at the
// same places frame after frame, and stroking and scan-converting them
// again was most of a steady repaint. An exact matrix (not the place within
// a pixel) keeps the bytes those of a direct draw.
struct Look {
  gfx::PaintStyle style = gfx::PaintStyle::Fill;
  gfx::StrokeStyle stroke;
  bool antiAlias = false;

  bool operator==(const Look& o) const {
    return style == o.style && antiAlias == o.antiAlias && stroke.width == o.stroke.width &&
           stroke.cap == o.stroke.cap && stroke.join == o.stroke.join &&
           stroke.miterLimit == o.stroke.miterLimit;
  }
};

struct KeptShape {
  // Not 0: the outline's name, in place of its path (see drawKeptPath).
  std::uint64_t name = 0;
  gfx::Path path;
  Look look;
  gfx::Matrix3 matrix;
  // The clip's bounds when they cut through the shape; empty otherwise.
  gfx::IRect cut;
  std::shared_ptr<const gfx::CoverageMask> mask;
};

struct KeptShapes {
  std::mutex mutex;
  std::unordered_multimap<std::uint64_t, KeptShape> masks;
  std::size_t bytes = 0;
};

KeptShapes& keptShapes() {
  static KeptShapes cache;
  return cache;
}

constexpr std::size_t kMaxKeptShapes = 2048;

// What an entry holds: its coverage and the outline it keeps to compare.
std::size_t keptBytes(const KeptShape& kept) {
  return (kept.mask ? kept.mask->alpha.size() : 0) +
         kept.path.points().size() * sizeof(gfx::Point) +
         kept.path.verbs().size() * sizeof(gfx::PathVerb);
}

// Eight bytes a step: a row of icons hashes its outlines at every paint.
// Long runs (outlines, waveform columns) go four words a step into four
// hashes at once, folded together after.
std::uint64_t mix(std::uint64_t h, const void* data, std::size_t size) {
  const auto* b = static_cast<const unsigned char*>(data);
  const auto step = [](std::uint64_t& x, std::uint64_t w) {
    x = (x ^ w) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
  };
  std::size_t i = 0;
  if (size >= 64) {
    std::uint64_t lanes[4] = {h, h ^ 0x243F6A8885A308D3ull, h ^ 0x13198A2E03707344ull,
                              h ^ 0xA4093822299F31D0ull};
    for (; i + 32 <= size; i += 32)
      for (int k = 0; k < 4; ++k) {
        std::uint64_t w;
        std::memcpy(&w, b + i + 8 * k, 8);
        step(lanes[k], w);
      }
    h = lanes[0];
    for (int k = 1; k < 4; ++k)
      step(h, lanes[k]);
  }
  for (; i + 8 <= size; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, b + i, 8);
    step(h, w);
  }
  if (i < size) {
    std::uint64_t w = 0;
    std::memcpy(&w, b + i, size - i);
    step(h, w ^ (std::uint64_t{size - i} << 56));
  }
  return h;
}

// The same outline to the bit (a cached shape is drawn only for the exact
// outline it was converted from), compared as bytes.
template <class T> bool sameBytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

bool sameOutline(const gfx::Path& a, const gfx::Path& b) {
  return a.fillType() == b.fillType() && sameBytes(a.verbs(), b.verbs()) &&
         sameBytes(a.points(), b.points());
}

std::uint64_t shapeKey(std::uint64_t name, const gfx::Path& path, const Look& look,
                       const gfx::Matrix3& m, const gfx::IRect& cut) {
  // Everything but the outline in one run of words, hashed in one go.
  std::uint32_t words[20];
  const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  words[0] = static_cast<std::uint32_t>(cut.left);
  words[1] = static_cast<std::uint32_t>(cut.top);
  words[2] = static_cast<std::uint32_t>(cut.right);
  words[3] = static_cast<std::uint32_t>(cut.bottom);
  words[4] = static_cast<std::uint32_t>(look.style);
  words[5] = bits(look.stroke.width);
  words[6] = bits(look.stroke.miterLimit);
  words[7] = (look.antiAlias ? 1u : 0u) | static_cast<std::uint32_t>(look.stroke.cap) << 8 |
             static_cast<std::uint32_t>(look.stroke.join) << 16;
  words[8] = static_cast<std::uint32_t>(name);
  words[9] = static_cast<std::uint32_t>(name >> 32);
  for (int i = 0; i < 9; ++i)
    words[10 + i] = bits(m[i]);
  words[19] = 0;
  std::uint64_t h = mix(1469598103934665603ull, words, sizeof words);
  if (name == 0) {
    h = mix(h, path.verbs().data(), path.verbs().size() * sizeof(gfx::PathVerb));
    h = mix(h, path.points().data(), path.points().size() * sizeof(gfx::Point));
  }
  return h;
}

// The kept coverage of the shape, or null with `key` set for keepMask.
std::shared_ptr<const gfx::CoverageMask> foundMask(std::uint64_t name, const gfx::Path& path,
                                                   const Look& look, const gfx::Matrix3& m,
                                                   const gfx::IRect& cut, std::uint64_t& key) {
  key = shapeKey(name, path, look, m, cut);
  KeptShapes& cache = keptShapes();
  std::lock_guard lock(cache.mutex);
  const auto [from, to] = cache.masks.equal_range(key);
  for (auto it = from; it != to; ++it)
    if (it->second.name == name && it->second.look == look && it->second.matrix == m &&
        it->second.cut == cut && (name != 0 || sameOutline(it->second.path, path)))
      return it->second.mask;
  return nullptr;
}

// Converts the shape and keeps its coverage unless it is too large to keep.
std::shared_ptr<const gfx::CoverageMask> keepMask(std::uint64_t key, std::uint64_t name,
                                                  const gfx::Path& path, const gfx::Paint& paint,
                                                  const Look& look, const gfx::Matrix3& m,
                                                  const gfx::IRect& cut) {
  std::shared_ptr<const gfx::CoverageMask> mask =
      gfx::shapeCoverage(path, paint, m, cut.isEmpty() ? nullptr : &cut);
  KeptShape kept{name, name != 0 ? gfx::Path() : path, look, m, cut, mask};
  const std::size_t bytes = keptBytes(kept);
  if (bytes > kKeptShapeBytes / 4) return mask;
  KeptShapes& cache = keptShapes();
  std::lock_guard lock(cache.mutex);
  if (cache.masks.size() >= kMaxKeptShapes || cache.bytes + bytes > kKeptShapeBytes) {
    cache.masks.clear();
    cache.bytes = 0;
  }
  cache.masks.emplace(key, std::move(kept));
  cache.bytes += bytes;
  return mask;
}

// Whether the shape's coverage may be too large to keep, from its outline's
// points under the matrix grown by the farthest its stroke reaches: a cheap
// bound that spares the usual small shape an exact measure.
bool mayBeTooLargeToKeep(const gfx::Path& path, const gfx::Paint& paint, const gfx::Matrix3& m) {
  const float stretch = std::abs(m[0]) + std::abs(m[1]) + std::abs(m[3]) + std::abs(m[4]);
  float reach = 2;
  if (paint.style != gfx::PaintStyle::Fill)
    reach += paint.stroke.width / 2 * std::max(paint.stroke.miterLimit, 1.5f) * stretch + 1;
  const gfx::Rect r = m.mapRect(path.bounds());
  const double w = double(r.width()) + 2 * double(reach),
               h = double(r.height()) + 2 * double(reach);
  return !(w * h <= double(kKeptShapeBytes / 4));
}

// Whether the clip cuts through the bounds.
bool crossesEdge(const gfx::IRect& bounds, const gfx::IRect& clip) {
  const gfx::IRect both = bounds.intersect(clip);
  return !both.isEmpty() && both != bounds;
}

struct KeptClip {
  gfx::Path path;
  bool antiAlias = false;
  gfx::Matrix3 matrix;
  gfx::IRect within;
  std::shared_ptr<const gfx::Canvas::Clip> clip;
  std::size_t bytes = 0;
};

struct KeptClips {
  std::mutex mutex;
  std::unordered_multimap<std::uint64_t, KeptClip> clips;
  std::size_t bytes = 0;
};

KeptClips& keptClips() {
  static KeptClips cache;
  return cache;
}

std::atomic<bool> clipsKept{true};

// Clips are a few per panel; an inverse clip holds coverage over all of
// its bounds, so their bytes are bounded too.
constexpr std::size_t kMaxKeptClips = 256;

} // namespace

std::size_t keptShapeBytes() {
  KeptShapes& cache = keptShapes();
  std::lock_guard lock(cache.mutex);
  std::size_t bytes = 0;
  for (const auto& [key, kept] : cache.masks)
    bytes += keptBytes(kept);
  return bytes;
}

void setKeptClips(bool kept) {
  clipsKept.store(kept, std::memory_order_relaxed);
}

void clipKeptPath(gfx::Canvas& canvas, const gfx::Path& path, bool antiAlias) {
  const gfx::Matrix3& m = canvas.getTotalMatrix();
  // What clipPath makes depends only on the outline, the matrix, and the
  // bounds of a clip without coverage before it.
  if (!canvas.isClipRect() || !m.isAffine() || !clipsKept.load(std::memory_order_relaxed)) {
    canvas.clipPath(path, antiAlias);
    return;
  }
  const gfx::IRect within = canvas.getDeviceClipBounds();
  const Look look{gfx::PaintStyle::Fill, {}, antiAlias};
  const std::uint64_t key = shapeKey(0, path, look, m, within) ^ 0x5bd1e9955bd1e995ull;
  KeptClips& cache = keptClips();
  {
    std::lock_guard lock(cache.mutex);
    const auto [from, to] = cache.clips.equal_range(key);
    for (auto it = from; it != to; ++it)
      if (it->second.antiAlias == antiAlias && it->second.matrix == m &&
          it->second.within == within && sameOutline(it->second.path, path)) {
        canvas.setClip(*it->second.clip);
        return;
      }
  }
  canvas.clipPath(path, antiAlias);
  // A clip of whole pixels is its bounds alone: nothing to keep.
  if (canvas.isClipRect()) return;
  const gfx::IRect bounds = canvas.getDeviceClipBounds();
  const std::size_t bytes =
      static_cast<std::size_t>(bounds.width()) * static_cast<std::size_t>(bounds.height());
  if (bytes > kKeptClipBytes / 4) return;
  std::lock_guard lock(cache.mutex);
  if (cache.clips.size() >= kMaxKeptClips || cache.bytes + bytes > kKeptClipBytes) {
    cache.clips.clear();
    cache.bytes = 0;
  }
  cache.clips.emplace(key, KeptClip{path, antiAlias, m, within, canvas.currentClip(), bytes});
  cache.bytes += bytes;
}

void drawKeptPath(gfx::Canvas& canvas, const gfx::Path& path, const gfx::Paint& paint) {
  drawKeptPath(canvas, path, paint, 0);
}

void drawKeptPath(gfx::Canvas& canvas, const gfx::Path& path, const gfx::Paint& paint,
                  std::uint64_t name) {
  const gfx::Matrix3& m = canvas.getTotalMatrix();
  // A clip with coverage cuts shapes as they are converted, and dashes and
  // blurs are not kept: those are drawn directly.
  const bool keepable = canvas.isClipRect() && m.isAffine() && paint.dashIntervals.empty() &&
                        !(paint.maskBlurSigma > 0);
  if (!keepable) {
    canvas.drawPath(path, paint);
    return;
  }
  const Look look{paint.style, paint.stroke, paint.antiAlias};
  const gfx::IRect clip = canvas.getDeviceClipBounds();
  // The scan converter's coverage near a cut through the shape depends on
  // where the cut lies: a shape the clip cuts is kept once more, converted
  // within the clip as a direct draw converts it.
  std::uint64_t key = 0;
  std::shared_ptr<const gfx::CoverageMask> mask = foundMask(name, path, look, m, {}, key);
  gfx::IRect bounds = mask ? mask->bounds : gfx::IRect{};
  if (!mask) {
    // A shape too large to keep that the clip cuts anyway (a layer's box
    // under the magnifier) is never converted whole, only within the clip.
    // Only a shape whose outline may reach that far is measured.
    bool wholeNeeded = true;
    if (mayBeTooLargeToKeep(path, paint, m)) {
      bounds = gfx::shapeCoverageBounds(path, paint, m);
      const bool tooLarge =
          static_cast<std::size_t>(bounds.width()) * static_cast<std::size_t>(bounds.height()) >
          kKeptShapeBytes / 4;
      wholeNeeded = !tooLarge || !crossesEdge(bounds, clip);
    }
    if (wholeNeeded) {
      mask = keepMask(key, name, path, paint, look, m, {});
      bounds = mask ? mask->bounds : gfx::IRect{};
    }
  }
  if (crossesEdge(bounds, clip)) {
    mask = foundMask(name, path, look, m, clip, key);
    if (!mask) mask = keepMask(key, name, path, paint, look, m, clip);
  }
  if (mask)
    canvas.drawMask(std::move(mask), paint);
  else
    canvas.drawPath(path, paint); // nothing to keep: the draw decides what shows
}

} // namespace tarn::ui
