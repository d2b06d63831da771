#include "gfx/shape_cache.h"

#include "gfx/coverage.h"

#include <array>
#include <cstring>
#include <vector>

namespace tarn::gfx {

namespace {

// A generation holds at most this many shapes and bytes of coverage; a
// larger coverage (a fill over most of a window) is converted each time.
constexpr std::size_t kMaxShapes = 2048;
constexpr std::size_t kMaxBytes = std::size_t{8} << 20;
constexpr std::size_t kMaxShapeBytes = std::size_t{1} << 20;

std::array<float, 9> entriesOf(const Matrix3& m) {
  std::array<float, 9> a{};
  for (int i = 0; i < 9; ++i)
    a[static_cast<std::size_t>(i)] = m[i];
  return a;
}

// Values compared as their bytes: +0 and −0 are not taken for each other.
template <typename T> bool sameBytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}
template <typename T> bool sameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

class Hasher {
public:
  void add(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (; n >= 8; n -= 8, p += 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      mix(w);
    }
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    mix(w ^ (std::uint64_t{n} << 56));
  }
  template <typename T> void add(const T& v) { add(&v, sizeof v); }
  std::uint64_t value() const { return h_; }

private:
  void mix(std::uint64_t w) {
    h_ = (h_ ^ w) * 0x9E3779B97F4A7C15ull;
    h_ ^= h_ >> 29;
  }
  std::uint64_t h_ = 0xCBF29CE484222325ull;
};

} // namespace

struct ShapeCache::Entry {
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

  bool matches(const Path& path, const Paint& paint, const ShapeSetting& s) const {
    return fill == path.fillType() && style == paint.style && antiAlias == paint.antiAlias &&
           sameBytes(stroke.width, paint.stroke.width) && stroke.cap == paint.stroke.cap &&
           stroke.join == paint.stroke.join &&
           sameBytes(stroke.miterLimit, paint.stroke.miterLimit) &&
           sameBytes(dashPhase, paint.dashPhase) && sameBytes(maskBlurSigma, paint.maskBlurSigma) &&
           sameBytes(matrix, entriesOf(s.matrix)) && clipBounds == s.clipBounds &&
           sameBytes(verbs, path.verbs()) && sameBytes(points, path.points()) &&
           sameBytes(dashes, paint.dashIntervals);
  }
};

namespace {

std::uint64_t hashOf(const Path& path, const Paint& paint, const ShapeSetting& s) {
  Hasher h;
  h.add(path.points().data(), path.points().size() * sizeof(Point));
  h.add(path.verbs().data(), path.verbs().size() * sizeof(PathVerb));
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

} // namespace

ShapeCache::ShapeCache() = default;
ShapeCache::~ShapeCache() = default;

std::optional<ShapeCoverage> ShapeCache::find(const Path& path, const Paint& paint,
                                              const ShapeSetting& setting) {
  if (!newer_) return std::nullopt;
  const std::uint64_t hash = hashOf(path, paint, setting);
  if (const auto it = newer_->find(hash); it != newer_->end())
    return it->second.matches(path, paint, setting) ? std::optional(it->second.coverage)
                                                    : std::nullopt;
  if (!older_) return std::nullopt;
  const auto it = older_->find(hash);
  if (it == older_->end() || !it->second.matches(path, paint, setting)) return std::nullopt;
  Entry entry = std::move(it->second);
  older_->erase(it);
  const ShapeCoverage found = entry.coverage;
  put(hash, std::move(entry));
  return found;
}

void ShapeCache::keep(const Path& path, const Paint& paint, const ShapeSetting& setting,
                      const ShapeCoverage& coverage) {
  if (!coverage.mask || coverage.mask->alpha.size() > kMaxShapeBytes) return;
  Entry e;
  e.verbs = path.verbs();
  e.points = path.points();
  e.fill = path.fillType();
  e.style = paint.style;
  e.stroke = paint.stroke;
  e.dashes = paint.dashIntervals;
  e.dashPhase = paint.dashPhase;
  e.antiAlias = paint.antiAlias;
  e.maskBlurSigma = paint.maskBlurSigma;
  e.matrix = entriesOf(setting.matrix);
  e.clipBounds = setting.clipBounds;
  e.coverage = coverage;
  put(hashOf(path, paint, setting), std::move(e));
}

void ShapeCache::put(std::uint64_t hash, Entry entry) {
  const std::size_t bytes = entry.coverage.mask->alpha.size();
  if (newer_ && (newer_->size() >= kMaxShapes || newerBytes_ + bytes > kMaxBytes)) {
    older_ = std::move(newer_);
    newerBytes_ = 0;
  }
  if (!newer_) newer_ = std::make_unique<Generation>();
  newer_->insert_or_assign(hash, std::move(entry));
  newerBytes_ += bytes;
}

} // namespace tarn::gfx
