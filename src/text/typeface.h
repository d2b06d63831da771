#pragma once
// One font face, opened from bytes that stay in place. Safe to use from any
// thread once made: shaping reads immutable tables, and glyph outlines are
// read under the face's own lock and kept.
#include "gfx/path.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::render {

// Weight 0..1000 (400 normal), width 1 (ultra-condensed) .. 9 (ultra-expanded),
// slant 0 upright, 1 italic, 2 oblique.
struct FontStyle {
  int weight = 400;
  int width = 5;
  int slant = 0;
  bool operator==(const FontStyle&) const = default;
};

// In pixels at a given size; ascent and descent positive away from the baseline.
struct FontMetrics {
  float ascent = 0;
  float descent = 0;
  float leading = 0;
};

// One glyph of a shaped run: cluster is a byte offset into the text handed to
// the shaper; x and y are the glyph's origin from the run's start (y down).
struct ShapedGlyph {
  std::uint32_t glyph = 0;
  std::uint32_t cluster = 0;
  float x = 0;
  float y = 0;
  float advance = 0; // the glyph's own advance, without kerning
};

struct ShapeRequest {
  std::string_view text; // the whole segment, for context
  std::size_t begin = 0; // the run's bytes within it
  std::size_t end = 0;
  bool rightToLeft = false;
  std::string_view script; // ISO 15924 code ("Latn"), empty to guess
  float size = 12;
  bool tabular = false; // tabular figures on, kerning off
};

// A glyph's grey coverage (0..255), `width` bytes per row; left and top place
// the first pixel relative to the glyph's origin (y down).
struct GlyphBitmap {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<std::uint8_t> coverage;
};

class Typeface {
public:
  struct Impl;
  explicit Typeface(std::unique_ptr<Impl> impl);
  ~Typeface();
  Typeface(const Typeface&) = delete;
  Typeface& operator=(const Typeface&) = delete;

  const std::string& family() const;
  FontStyle style() const;
  // Where the face came from ("embedded:…" or a file path), for log lines and tests.
  const std::string& origin() const;
  FontMetrics metrics(float size) const;
  // 0 when the face has no glyph for the character.
  std::uint32_t glyphFor(char32_t c) const;
  float advance(std::uint32_t glyph, float size) const;
  // The glyph's outline at its origin, y down; empty for glyphs without one.
  gfx::Path outline(std::uint32_t glyph, float size) const;
  // The glyph drawn at `size` pixels with its origin `shiftX` pixels right of
  // a pixel edge (0 ≤ shiftX < 1), lightly hinted (vertical only, so the
  // shift survives) and anti-aliased in grey. False, with `out` empty, for a
  // glyph without an outline, a size out of 0.5..1024 or a rasteriser error.
  bool rasterize(std::uint32_t glyph, float size, float shiftX, GlyphBitmap& out) const;
  // Whether the face has a 'wght' design axis (a variable face).
  bool hasWeightAxis() const;
  // Glyphs in visual order (left to right) and the pen advance of the run.
  float shape(const ShapeRequest& request, std::vector<ShapedGlyph>& out) const;

private:
  std::unique_ptr<Impl> impl_;
};

using TypefaceRef = std::shared_ptr<const Typeface>;

// Opens face `index` of font bytes that `owner` keeps alive (nothing is
// copied). The bytes are untrusted: a file FreeType refuses gives null and a
// log line naming `origin`, never a crash. `style`, when given, is what the
// font manager reports for the face, in place of the face's own tables.
// `weight`, when given, sets the 'wght' design coordinate of a variable face
// (clamped to the axis's range; its style then reports that weight); a face
// without the axis ignores it.
TypefaceRef openTypeface(std::shared_ptr<const void> owner, const unsigned char* data,
                         std::size_t size, unsigned index, std::string origin,
                         std::optional<FontStyle> style = std::nullopt,
                         std::optional<float> weight = std::nullopt);

// A log line of the text services (area "text").
void textLog(const std::string& line);

} // namespace tarn::render
