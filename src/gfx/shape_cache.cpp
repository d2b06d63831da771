/*
 * Looks up and stores finished coverage under a 64-bit hash of everything that shaped it. A lookup
 * hashes the path, paint and setting, then compares the stored key in full, so a hash collision
 * costs a miss and not wrong coverage. Shapes and clips share the same maps, byte counts and
 * lookup, told apart by a flag that is both hashed and compared. Storing fills an entry and hands
 * it to the one routine that inserts, which also retires the newer generation when it is full. A
 * lookup can go through that routine too, so finding changes the cache.
 */
#include "gfx/shape_cache.h"

#include "gfx/coverage.h"

#include <array>
#include <cstring>
#include <vector>

namespace tarn::gfx {

namespace {

std::array<float, 9> entriesOf(const Matrix3& m) {
  std::array<float, 9> a{};
  for (int i = 0; i < 9; ++i)
    a[static_cast<std::size_t>(i)] = m[i];
  return a;
}

// Values compared as their bytes: +0 and −0 are not taken for each other.
template <typename T> bool sameBytes(const std::vector<T>& a, const std::vector<T>& b) {
  // The empty test comes first because data() may be null for an empty vector, and memcmp needs
  // valid pointers even for zero bytes.
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}
template <typename T> bool sameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Eight bytes a step: a row of icons hashes its outlines at every paint.
// Long runs (outlines, waveform columns) go four words a step into four
// hashes at once, folded together after.
class Hasher {
public:
  void add(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    if (n >= 64) {
      // The lanes start from different values, so the same words dealt to different lanes hash
      // differently. With n = 77, two rounds take 64 bytes, the loop below takes 8 more, and 5 are
      // left for the tail.
      std::uint64_t lanes[4] = {h_, h_ ^ 0x243F6A8885A308D3ull, h_ ^ 0x13198A2E03707344ull,
                                h_ ^ 0xA4093822299F31D0ull};
      for (; n >= 32; n -= 32, p += 32)
        for (int k = 0; k < 4; ++k) {
          std::uint64_t w;
          // Copied rather than read through a cast pointer, since the data need not be aligned for
          // 64-bit words.
          std::memcpy(&w, p + 8 * k, 8);
          step(lanes[k], w);
        }
      h_ = lanes[0];
      for (int k = 1; k < 4; ++k)
        step(h_, lanes[k]);
    }
    for (; n >= 8; n -= 8, p += 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      step(h_, w);
    }
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    // At most 7 bytes remain, so their count fits in the top byte. It tells a short tail from one
    // padded with zeros, and this step runs even for n = 0, so an empty array still changes the
    // hash.
    step(h_, w ^ (std::uint64_t{n} << 56));
  }
  template <typename T> void add(const T& v) { add(&v, sizeof v); }
  std::uint64_t value() const { return h_; }

private:
  static void step(std::uint64_t& h, std::uint64_t w) {
    // The multiplication carries bits only upwards; the shift after it brings the high bits back
    // down to the low ones.
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  std::uint64_t h_ = 0xCBF29CE484222325ull;
};

} // namespace

struct ShapeCache::Entry {
  // Not 0: the outline's name; its points are then not kept.
  std::uint64_t name = 0;
  // Decides which payload is filled: keptClip when true, coverage when false.
  bool clip = false; // a kept clip rather than a shape's coverage
  std::vector<PathVerb> verbs;
  std::vector<Point> points;
  PathFillType fill = PathFillType::Winding;
  PaintStyle style = PaintStyle::Fill;
  StrokeStyle stroke;
  std::vector<float> dashes;
  float dashPhase = 0;
  bool antiAlias = false;
  float maskBlurSigma = 0;
  std::array<float, 9> matrix{};
  IRect clipBounds;
  ShapeCoverage coverage;
  std::shared_ptr<const CanvasClip> keptClip;
  // What the entry adds to its generation's total. The same number is subtracted on removal, so it
  // must not change while the entry is stored.
  std::size_t bytes = 0;

  // Anything that can alter coverage has to appear here, in describe() and in hashOf(). Left out
  // here, a draw could be given another's coverage; hashed but not stored alike, it would never be
  // found.
  bool matches(const Path& path, const Paint& paint, const ShapeSetting& s, bool isClip) const {
    return clip == isClip && name == s.name && fill == path.fillType() && style == paint.style &&
           antiAlias == paint.antiAlias && sameBytes(stroke.width, paint.stroke.width) &&
           stroke.cap == paint.stroke.cap && stroke.join == paint.stroke.join &&
           sameBytes(stroke.miterLimit, paint.stroke.miterLimit) &&
           sameBytes(dashPhase, paint.dashPhase) && sameBytes(maskBlurSigma, paint.maskBlurSigma) &&
           sameBytes(matrix, entriesOf(s.matrix)) && clipBounds == s.clipBounds &&
           (name != 0 || (sameBytes(verbs, path.verbs()) && sameBytes(points, path.points()))) &&
           sameBytes(dashes, paint.dashIntervals);
  }
};

namespace {

std::uint64_t hashOf(const Path& path, const Paint& paint, const ShapeSetting& s, bool clip) {
  Hasher h;
  if (s.name == 0) {
    h.add(path.points().data(), path.points().size() * sizeof(Point));
    h.add(path.verbs().data(), path.verbs().size() * sizeof(PathVerb));
  }
  h.add(s.name);
  h.add(clip);
  h.add(path.fillType());
  h.add(paint.style);
  h.add(paint.antiAlias);
  h.add(paint.stroke.width);
  h.add(paint.stroke.cap);
  h.add(paint.stroke.join);
  h.add(paint.stroke.miterLimit);
  h.add(paint.dashIntervals.data(), paint.dashIntervals.size() * sizeof(float));
  h.add(paint.dashPhase);
  h.add(paint.maskBlurSigma);
  h.add(entriesOf(s.matrix));
  h.add(s.clipBounds);
  return h.value();
}

// A clip is kept by its outline, antialiasing and setting alone.
Paint clipPaint(bool antiAlias) {
  // Both findClip and keepClip build their key from this paint, so the fields left at their
  // defaults agree on both sides.
  Paint paint;
  paint.antiAlias = antiAlias;
  return paint;
}

} // namespace

ShapeCache::ShapeCache(const ShapeCacheLimits& limits) : limits_(limits) {}
// Defined here because destroying the maps needs the complete Entry, which the header only
// declares.
ShapeCache::~ShapeCache() = default;

ShapeCache::Entry* ShapeCache::found(std::uint64_t hash, const Path& path, const Paint& paint,
                                     const ShapeSetting& setting, bool clip) {
  // put() always leaves a newer generation in place, so without one there is no older one either.
  if (!newer_) return nullptr;
  if (const auto it = newer_->find(hash); it != newer_->end())
    return it->second.matches(path, paint, setting, clip) ? &it->second : nullptr;
  if (!older_) return nullptr;
  const auto it = older_->find(hash);
  if (it == older_->end() || !it->second.matches(path, paint, setting, clip)) return nullptr;
  // Taken out of the older generation and its byte count before put(), which may replace both by
  // retiring the newer one.
  Entry entry = std::move(it->second);
  older_->erase(it);
  olderBytes_ -= entry.bytes;
  put(hash, std::move(entry));
  // Looked up afresh, since put() may have started a new map.
  return &newer_->find(hash)->second;
}

std::optional<ShapeCoverage> ShapeCache::find(const Path& path, const Paint& paint,
                                              const ShapeSetting& setting) {
  const Entry* entry = found(hashOf(path, paint, setting, false), path, paint, setting, false);
  // The copy shares ownership of the mask, so it stays usable after the entry is dropped.
  return entry ? std::optional(entry->coverage) : std::nullopt;
}

std::shared_ptr<const CanvasClip> ShapeCache::findClip(const Path& path, bool antiAlias,
                                                       const ShapeSetting& setting) {
  const Paint paint = clipPaint(antiAlias);
  const Entry* entry = found(hashOf(path, paint, setting, true), path, paint, setting, true);
  return entry ? entry->keptClip : nullptr;
}

namespace {

// A template because Entry is private to ShapeCache: a free function cannot name it but can deduce
// it.
template <class EntryT>
void describe(EntryT& e, const Path& path, const Paint& paint, const ShapeSetting& setting) {
  e.name = setting.name;
  if (setting.name == 0) {
    e.verbs = path.verbs();
    e.points = path.points();
  }
  e.fill = path.fillType();
  e.style = paint.style;
  e.stroke = paint.stroke;
  e.dashes = paint.dashIntervals;
  e.dashPhase = paint.dashPhase;
  e.antiAlias = paint.antiAlias;
  e.maskBlurSigma = paint.maskBlurSigma;
  e.matrix = entriesOf(setting.matrix);
  e.clipBounds = setting.clipBounds;
}

} // namespace

void ShapeCache::keep(const Path& path, const Paint& paint, const ShapeSetting& setting,
                      const ShapeCoverage& coverage) {
  if (!coverage.mask || coverage.mask->alpha.size() > limits_.shapeBytes) return;
  Entry e;
  describe(e, path, paint, setting);
  e.coverage = coverage;
  // Only the mask's alpha is counted, not the outline or dashes stored as the key.
  e.bytes = coverage.mask->alpha.size();
  put(hashOf(path, paint, setting, false), std::move(e));
}

void ShapeCache::keepClip(const Path& path, bool antiAlias, const ShapeSetting& setting,
                          std::shared_ptr<const CanvasClip> clip, std::size_t bytes) {
  // A null clip is not stored, so null from findClip can only mean a miss.
  if (!clip || bytes > limits_.clipBytes) return;
  const Paint paint = clipPaint(antiAlias);
  Entry e;
  describe(e, path, paint, setting);
  e.clip = true;
  e.keptClip = std::move(clip);
  e.bytes = bytes;
  put(hashOf(path, paint, setting, true), std::move(e));
}

std::size_t ShapeCache::bytes() const {
  return newerBytes_ + olderBytes_;
}

void ShapeCache::put(std::uint64_t hash, Entry entry) {
  const std::size_t bytes = entry.bytes;
  // Tested before inserting: with a limit of 8 MiB, 7.5 held and 1 arriving, the newer generation
  // retires and the entry starts the next. Each generation has its own limit, so both together may
  // hold about twice that.
  if (newer_ && (newer_->size() >= limits_.shapes || newerBytes_ + bytes > limits_.bytes)) {
    // Frees the previous older generation. The move leaves newer_ null, so the line after this
    // block creates an empty one.
    older_ = std::move(newer_);
    olderBytes_ = newerBytes_;
    newerBytes_ = 0;
  }
  if (!newer_) newer_ = std::make_unique<Generation>();
  // An entry with the same hash is about to be overwritten, so its bytes come off first or the
  // total would drift upwards.
  if (const auto it = newer_->find(hash); it != newer_->end()) newerBytes_ -= it->second.bytes;
  newer_->insert_or_assign(hash, std::move(entry));
  newerBytes_ += bytes;
}

} // namespace tarn::gfx
