#pragma once
// The one process-wide owner of fonts outside the interface: the system's
// fonts, the embedded faces, typeface matching with fallback, and the caches
// of shaped text and morph plans built on them.
#include "core/model/text_style.h"
#include "gfx/path.h"
#include "services/services.h"
#include "text/typeface.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::render {

class SystemFonts;

// Display name of a style ("Bold Italic", "Condensed Regular").
std::string styleName(const FontStyle& style);
// A style name read into weight, width and slant; unknown words give Normal.
FontStyle parseStyleName(std::string_view name);
// The form style names are compared in ("Semi Bold" and "semibold" agree).
std::string normalizeStyleName(std::string_view name);

class FontLibrary {
public:
  struct Caret {
    std::size_t index = 0; // byte offset
    double x = 0;
  };
  struct Line {
    std::size_t start = 0; // byte offsets of the line's text; a removed "\r" is outside
    std::size_t end = 0;
    std::vector<Caret> carets; // sorted by index, one per index
    double y = 0;              // baseline
    double ascent = 0;
    double descent = 0;
  };
  struct Glyph {
    gfx::Path outline; // at the origin; empty for glyphs without one
    float x = 0;
    float y = 0;
    float advance = 0;
    std::uint64_t index = 0; // byte offset of the cluster in the whole text
    std::int32_t line = 0;
  };
  // A laid-out style: first baseline at y = 0, y down, x = 0 the left edge of
  // the alignment box. Immutable once made and shared.
  struct Shaped {
    gfx::Path path;
    double width = 0;
    double ascent = 0;
    double descent = 0;
    double lineHeight = 0;
    std::uint64_t lineCount = 1;
    std::vector<Line> lines;
    std::vector<Glyph> glyphs;
  };
  struct MorphCache;

  // Hands the project model and the effects their text services.
  static void install();

  FontLibrary();
  ~FontLibrary();
  FontLibrary(const FontLibrary&) = delete;
  FontLibrary& operator=(const FontLibrary&) = delete;

  // The face for a family and style name; a family the system lacks gives the
  // default face. Remembered per (family, style).
  TypefaceRef typeface(const std::string& family, const std::string& style);
  // Style names the family offers: lightest first, upright before italic.
  std::vector<std::string> styles(const std::string& family);
  // Every family name, sorted without regard to case; built once.
  const std::vector<std::string>& families();

  std::shared_ptr<const Shaped> shaped(const core::TextStyle& style);
  std::vector<Line> lines(const core::TextStyle& style);

  // Entries of the shaped-text cache (it empties itself past 512).
  std::size_t shapedCacheSize();
  // Entries of the morph cache's contour and plan maps.
  std::size_t morphContourCount();
  std::size_t morphPlanCount();

  // The layout; takes the lock only around the caches and the font manager,
  // so threads shaping different texts do not wait on each other.
  std::shared_ptr<const Shaped> layout(const core::TextStyle& style);
  // A face covering c for text in `style`, or null. Takes the lock.
  TypefaceRef fallbackFor(char32_t c, const FontStyle& style);

private:
  friend class MorphPlanner;
  TypefaceRef matchTypeface(const std::string& family, const std::string& style);
  std::shared_ptr<const Shaped> layoutPlain(const core::TextStyle& style);
  std::shared_ptr<const Shaped> morphLayout(const core::TextStyle& style);
  std::shared_ptr<MorphCache> morphCache();

  std::shared_ptr<MorphCache> morphCache_;
  std::mutex mutex_;
  std::unique_ptr<SystemFonts> system_;
  std::vector<std::string> families_;
  std::map<std::string, TypefaceRef> typefaces_;
  std::map<std::string, std::shared_ptr<const Shaped>> shapedCache_;
  std::map<std::string, std::vector<TypefaceRef>> embedded_;
  // Fallback: faces found so far (tried first), and what each character gave.
  std::vector<TypefaceRef> fallbackFaces_;
  std::map<std::string, TypefaceRef> fallbackCache_;
  std::map<std::string, TypefaceRef> fileFaces_;
};

// The font library a services record names; where it names none (tests and
// tools before the program installs its record), one of this process's own.
FontLibrary& fontsOf(const services::Services& services);

// The cache key of a style: every field that changes the layout, each field
// length-prefixed so no text can pass for another field.
std::string layoutKey(const core::TextStyle& style);

} // namespace tarn::render
