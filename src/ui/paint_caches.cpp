/*
 * Keeps finished coverage masks and glyph bitmaps in four keyed stores, so that a painter can look
 * one up before making it and hand it over for keeping afterwards. The find methods change nothing
 * and give out shared ownership, so a mask already handed to a caller outlives the emptying of its
 * store. The keep methods hold each store to a count and a byte total by dropping all its entries
 * at once, which needs no record of use. A running byte total travels with each store and must
 * change together with its map.
 */
#include "ui/paint_caches.h"

#include "gfx/coverage.h"
#include "ui/cache_limits.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <vector>

namespace tarn::ui {

namespace {

// Counts matter beside the byte bounds because a shadow or line kept as null adds no bytes and
// would otherwise never fill its store.
constexpr std::size_t kMaxShadows = 256;
constexpr std::size_t kMaxGlyphs = 16384;
constexpr std::size_t kMaxLines = 4096;

constexpr std::size_t kMaxRoundRects = 1024;

struct GlyphKey {
  const render::Typeface* face;
  int size64; // device size in 1/64 pixel
  std::uint32_t glyph;
  int phase; // quarter pixels, 0..3
  bool operator==(const GlyphKey&) const = default;
};

struct GlyphKeyHash {
  std::size_t operator()(const GlyphKey& k) const {
    std::size_t h = std::hash<const void*>()(k.face);
    h = h * 1000003u ^ static_cast<std::size_t>(k.size64);
    h = h * 1000003u ^ k.glyph;
    // The phase takes the two low bits freed by the multiplication, so the four phases of one
    // glyph differ: 10 with phase 3 gives 43. Unsigned overflow just wraps.
    return h * 4u + static_cast<std::size_t>(k.phase);
  }
};

struct LineEntry {
  std::shared_ptr<const ShapedText> text;
  std::shared_ptr<const gfx::CoverageMask> mask;
};

std::size_t maskBytes(const std::shared_ptr<const gfx::CoverageMask>& mask) {
  return mask ? mask->alpha.size() : 0;
}

} // namespace

// Each store is emptied whole when a new entry would take it past its
// count or its bytes (cache_limits.h).
struct PaintCaches::Stores {
  // Floats in the key are compared exactly, and a NaN among them would break the ordering the map
  // relies on.
  std::map<RoundRectKey, std::shared_ptr<const gfx::CoverageMask>> roundRects;
  std::size_t roundRectBytes = 0;

  std::map<ShadowKey, std::shared_ptr<const gfx::CoverageMask>> shadows;
  std::size_t shadowBytes = 0;

  std::unordered_map<GlyphKey, std::shared_ptr<const render::GlyphBitmap>, GlyphKeyHash> glyphs;
  std::size_t glyphBytes = 0;
  // The faces keyed by address stay alive while their glyphs are kept.
  std::vector<render::TypefaceRef> faces;

  std::map<LineKey, LineEntry> lines;
  std::size_t lineBytes = 0;
};

PaintCaches::PaintCaches() : stores_(std::make_unique<Stores>()) {}
// Defined here, where Stores is complete, because the unique_ptr needs the whole type to delete
// it.
PaintCaches::~PaintCaches() = default;

std::shared_ptr<const gfx::CoverageMask> PaintCaches::findRoundRect(const RoundRectKey& key) const {
  const auto it = stores_->roundRects.find(key);
  return it != stores_->roundRects.end() ? it->second : nullptr;
}

void PaintCaches::keepRoundRect(const RoundRectKey& key,
                                std::shared_ptr<const gfx::CoverageMask> mask) {
  if (!mask) return;
  // Read before the mask is moved into the map.
  const std::size_t bytes = mask->alpha.size();
  Stores& s = *stores_;
  // With 1024 entries held, the next one empties the store and is then its only entry.
  if (s.roundRects.size() >= kMaxRoundRects || s.roundRectBytes + bytes > kShapeCacheBytes) {
    s.roundRects.clear();
    s.roundRectBytes = 0;
  }
  // An entry already under this key stays as it is, and its bytes are not counted twice.
  if (s.roundRects.emplace(key, std::move(mask)).second) s.roundRectBytes += bytes;
}

std::shared_ptr<const gfx::CoverageMask> PaintCaches::findShadow(const ShadowKey& key,
                                                                 bool& found) const {
  const auto it = stores_->shadows.find(key);
  found = it != stores_->shadows.end();
  return found ? it->second : nullptr;
}

void PaintCaches::keepShadow(const ShadowKey& key, std::shared_ptr<const gfx::CoverageMask> mask) {
  const std::size_t bytes = maskBytes(mask);
  // With no entry above a quarter of the bound, a new one always fits once the store is emptied,
  // and one huge mask cannot push out many small ones. The caller still draws with a refused mask,
  // but has to blur it again next time.
  if (bytes > kShadowCacheBytes / 4) return;
  Stores& s = *stores_;
  if (s.shadows.size() >= kMaxShadows || s.shadowBytes + bytes > kShadowCacheBytes) {
    s.shadows.clear();
    s.shadowBytes = 0;
  }
  if (s.shadows.emplace(key, std::move(mask)).second) s.shadowBytes += bytes;
}

std::shared_ptr<const render::GlyphBitmap> PaintCaches::findGlyph(const render::Typeface* face,
                                                                  int size64, std::uint32_t glyph,
                                                                  int phase) const {
  const auto it = stores_->glyphs.find({face, size64, glyph, phase});
  return it != stores_->glyphs.end() ? it->second : nullptr;
}

void PaintCaches::keepGlyph(const render::TypefaceRef& face, int size64, std::uint32_t glyph,
                            int phase, std::shared_ptr<const render::GlyphBitmap> bitmap) {
  const std::size_t bytes = bitmap ? bitmap->coverage.size() : 0;
  if (!bitmap || bytes > kGlyphCacheBytes / 4) return;
  Stores& s = *stores_;
  if (s.glyphs.size() >= kMaxGlyphs || s.glyphBytes + bytes > kGlyphCacheBytes) {
    s.glyphs.clear();
    // Faces may go only together with the glyphs, since the remaining keys would otherwise hold
    // addresses that a new face could take over.
    s.faces.clear();
    s.glyphBytes = 0;
  }
  if (std::find(s.faces.begin(), s.faces.end(), face) == s.faces.end()) s.faces.push_back(face);
  if (s.glyphs.emplace(GlyphKey{face.get(), size64, glyph, phase}, std::move(bitmap)).second)
    s.glyphBytes += bytes;
}

std::shared_ptr<const gfx::CoverageMask> PaintCaches::findLine(const LineKey& key,
                                                               bool& found) const {
  const auto it = stores_->lines.find(key);
  // A null result with found set means the line is known to have no ink, so it need not be
  // composed again.
  found = it != stores_->lines.end();
  return found ? it->second.mask : nullptr;
}

void PaintCaches::keepLine(const LineKey& key, std::shared_ptr<const ShapedText> text,
                           std::shared_ptr<const gfx::CoverageMask> mask) {
  const std::size_t bytes = maskBytes(mask);
  if (bytes > kLineCacheBytes / 4) return;
  Stores& s = *stores_;
  if (s.lines.size() >= kMaxLines || s.lineBytes + bytes > kLineCacheBytes) {
    s.lines.clear();
    s.lineBytes = 0;
  }
  if (s.lines.emplace(key, LineEntry{std::move(text), std::move(mask)}).second)
    s.lineBytes += bytes;
}

std::size_t PaintCaches::glyphBytes() const {
  std::size_t bytes = 0;
  // Added up afresh from the entries rather than read from the running total. The bitmaps need no
  // null check because keepGlyph refuses null.
  for (const auto& [key, bitmap] : stores_->glyphs)
    bytes += bitmap->coverage.size();
  return bytes;
}

std::size_t PaintCaches::lineBytes() const {
  std::size_t bytes = 0;
  for (const auto& [key, entry] : stores_->lines)
    bytes += maskBytes(entry.mask);
  return bytes;
}

std::size_t PaintCaches::roundRectBytes() const {
  std::size_t bytes = 0;
  for (const auto& [key, mask] : stores_->roundRects)
    bytes += maskBytes(mask);
  return bytes;
}

std::size_t PaintCaches::shadowBytes() const {
  std::size_t bytes = 0;
  for (const auto& [key, mask] : stores_->shadows)
    bytes += maskBytes(mask);
  return bytes;
}

} // namespace tarn::ui
