#pragma once
// What the painter keeps from one paint to the next: the coverage of rounded
// rectangles and of blurred shadows, glyph bitmaps and composed lines of
// text. Whoever owns the canvas a window (or a picture made again and again)
// is painted into owns one of these and hands it to each Painter, so what is
// kept, and the memory it takes, goes with that owner and no paint sees
// another owner's entries. One thread paints with it at a time, as with the
// canvas. Kept outlines and clips stay in the canvas's own gfx::ShapeCache;
// these are keyed by the few numbers that make them instead, so a shape
// moved by whole pixels finds its coverage without its outline being built.
#include "text/typeface.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tarn::gfx {
struct CoverageMask;
}

namespace tarn::ui {

struct ShapedText;

class PaintCaches {
public:
  PaintCaches();
  ~PaintCaches();
  PaintCaches(const PaintCaches&) = delete;
  PaintCaches& operator=(const PaintCaches&) = delete;

  // A shadow mask: the rounded rectangle's size, radius, blur and device
  // scale in 1/64 units, and the lift of the opaque card drawn over it (0:
  // none, else 1/64 units plus 1).
  struct ShadowKey {
    long width, height, radius, sigma, scale, hidden;
    auto operator<=>(const ShadowKey&) const = default;
  };
  // Found says whether it was kept at all: a mask without coverage is kept as null.
  std::shared_ptr<const gfx::CoverageMask> findShadow(const ShadowKey& key, bool& found) const;
  // Keeps the mask unless it is larger than a quarter of the shadows' bound.
  void keepShadow(const ShadowKey& key, std::shared_ptr<const gfx::CoverageMask> mask);
  // Counts one blurred shadow mask: a steady frame blurs none.
  void countShadowBlur() { ++shadowBlurs_; }
  std::size_t shadowBlurs() const { return shadowBlurs_; }

  // A rounded rectangle's coverage: its size, radius, stroke width (0: a
  // fill), device scale and the place of its corner within a device pixel.
  // Panels and controls that move by whole pixels keep their coverage.
  struct RoundRectKey {
    float width, height, radius, stroke, scale, fx, fy;
    auto operator<=>(const RoundRectKey&) const = default;
  };
  std::shared_ptr<const gfx::CoverageMask> findRoundRect(const RoundRectKey& key) const;
  void keepRoundRect(const RoundRectKey& key, std::shared_ptr<const gfx::CoverageMask> mask);

  std::shared_ptr<const render::GlyphBitmap> findGlyph(const render::Typeface* face, int size64,
                                                       std::uint32_t glyph, int phase) const;
  // Keeps the glyph (and its face alive with it) unless it is larger than a
  // quarter of the glyphs' bound.
  void keepGlyph(const render::TypefaceRef& face, int size64, std::uint32_t glyph, int phase,
                 std::shared_ptr<const render::GlyphBitmap> bitmap);

  // A composed line: the shaped text, its device size and scale, and its
  // pen's place within the device pixel. Found says whether it was kept at
  // all: a line without ink is kept as null.
  struct LineKey {
    const ShapedText* text;
    int size64;
    float sx, sy, fx, fy;
    auto operator<=>(const LineKey&) const = default;
  };
  std::shared_ptr<const gfx::CoverageMask> findLine(const LineKey& key, bool& found) const;
  // Keeps the line's mask, and its shaped text so that the key's address
  // is not reused meanwhile.
  void keepLine(const LineKey& key, std::shared_ptr<const ShapedText> text,
                std::shared_ptr<const gfx::CoverageMask> mask);

  // The bytes of coverage each kind holds now.
  std::size_t glyphBytes() const;
  std::size_t lineBytes() const;
  std::size_t roundRectBytes() const;
  std::size_t shadowBytes() const;

private:
  struct Stores;
  std::unique_ptr<Stores> stores_;
  std::size_t shadowBlurs_ = 0;
};

} // namespace tarn::ui
