// The wrapping layer of FreeType (face checks, names, styles, metrics,
// outlines) and HarfBuzz (shaping). No other file sees their headers.
#include "text/typeface.h"

#include "core/base/log.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace tarn::render {

void textLog(const std::string& line) {
  core::logLine("text", line);
}

namespace {

// Reaching this count empties the whole cache; there is no eviction of single glyphs.
constexpr std::size_t kMaxOutlines = 8192; // glyph outlines kept per face

// FreeType's library object may make and drop faces on one thread at a time.
struct FreeTypeLibrary {
  std::mutex mutex;
  FT_Library library = nullptr;
  FreeTypeLibrary() {
    // A failed start leaves the handle null, which openTypeface turns into a logged error for the
    // face.
    if (FT_Init_FreeType(&library) != 0) library = nullptr;
  }
  ~FreeTypeLibrary() {
    if (library) FT_Done_FreeType(library);
  }
};

// Shared with every face, so a face released during exit (after this static
// is gone) still frees itself against a live library.
const std::shared_ptr<FreeTypeLibrary>& freeTypeShared() {
  static const auto lib = std::make_shared<FreeTypeLibrary>();
  return lib;
}

FreeTypeLibrary& freeType() {
  return *freeTypeShared();
}

// OpenType usWidthClass is already the 1..9 scale.
FontStyle styleOfFace(FT_Face face) {
  FontStyle s;
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  // FreeType marks a missing OS/2 table with version 0xFFFF. Zero weight or width classes are
  // skipped, leaving the defaults 400 and 5.
  if (os2 && os2->version != 0xFFFF) {
    if (os2->usWeightClass > 0) s.weight = std::clamp<int>(os2->usWeightClass, 1, 1000);
    if (os2->usWidthClass > 0) s.width = std::clamp<int>(os2->usWidthClass, 1, 9);
    // Bit 0 is italic and bit 9 oblique; a face with both set counts as italic.
    if (os2->fsSelection & (1u << 0))
      s.slant = 1;
    else if (os2->fsSelection & (1u << 9))
      s.slant = 2;
  } else {
    // Without the table only bold and italic are known, so the width stays at 5.
    if (face->style_flags & FT_STYLE_FLAG_BOLD) s.weight = 700;
    if (face->style_flags & FT_STYLE_FLAG_ITALIC) s.slant = 1;
  }
  return s;
}

// Receives FreeType's outline callbacks and builds a path from them. Each callback returns 0
// because any other value would stop the decomposition.
struct OutlineSink {
  gfx::Path path;
  bool open = false;
  static gfx::Point pt(const FT_Vector* v) {
    // 26.6 units at a pixel size of one em unit; y up in the font, down here.
    return {static_cast<float>(v->x) / 64.0f, -static_cast<float>(v->y) / 64.0f};
  }
  // FreeType reports no end of contour, so a new contour closes the one before it. The last one
  // has no successor and is closed by unitOutline.
  static int moveTo(const FT_Vector* to, void* user) {
    auto* s = static_cast<OutlineSink*>(user);
    if (s->open) s->path.close();
    s->path.moveTo(pt(to));
    s->open = true;
    return 0;
  }
  static int lineTo(const FT_Vector* to, void* user) {
    static_cast<OutlineSink*>(user)->path.lineTo(pt(to));
    return 0;
  }
  static int conicTo(const FT_Vector* c, const FT_Vector* to, void* user) {
    static_cast<OutlineSink*>(user)->path.quadTo(pt(c), pt(to));
    return 0;
  }
  static int cubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    static_cast<OutlineSink*>(user)->path.cubicTo(pt(c1), pt(c2), pt(to));
    return 0;
  }
};

} // namespace

// The state behind a Typeface: one HarfBuzz font for shaping and advances, and one FreeType face
// for outlines and bitmaps, both reading the same bytes. openTypeface fills it in; afterwards only
// the outline cache and the FreeType face's own state change, both under outlineMutex.
struct Typeface::Impl {
  std::shared_ptr<const void> owner; // keeps the bytes alive
  std::string origin;
  std::string family;
  FontStyle style;
  float unitsPerEm = 1000;
  float ascender = 0, descender = 0, height = 0; // font units, descender negative
  hb_blob_t* blob = nullptr;
  hb_face_t* hbFace = nullptr;
  hb_font_t* hbFont = nullptr; // scale = units per em; immutable, shared by threads
  bool weightAxis = false;

  // FreeType faces are not thread-safe: outlines are read under this lock and kept.
  mutable std::mutex outlineMutex;
  std::shared_ptr<FreeTypeLibrary> library; // outlives ftFace
  FT_Face ftFace = nullptr;
  mutable std::unordered_map<std::uint32_t, std::shared_ptr<const gfx::Path>> outlines;

  // The body runs before the members are destroyed, so owner still holds the font bytes and
  // library is still alive while the handles are released. It also cleans up after a failed
  // openTypeface, hence the null checks.
  ~Impl() {
    if (hbFont) hb_font_destroy(hbFont);
    if (hbFace) hb_face_destroy(hbFace);
    if (blob) hb_blob_destroy(blob);
    if (ftFace) {
      std::lock_guard lock(library->mutex);
      FT_Done_Face(ftFace);
    }
  }

  // Returns the outline at one pixel per font unit, from the cache when possible. The lock covers
  // the FreeType calls as well as the map, since loading a glyph overwrites the face's single
  // glyph slot. Callers get a shared pointer, so clearing the cache cannot invalidate an outline
  // in use.
  std::shared_ptr<const gfx::Path> unitOutline(std::uint32_t glyph) const {
    std::lock_guard lock(outlineMutex);
    auto it = outlines.find(glyph);
    if (it != outlines.end()) return it->second;
    OutlineSink sink;
    // Hinting would fit the shape to this one size, but the outline is later scaled to others. A
    // glyph that fails to load or has no outline is cached as an empty path, so it is not tried
    // again on each call.
    if (FT_Load_Glyph(ftFace, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
        ftFace->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
      static const FT_Outline_Funcs funcs = {&OutlineSink::moveTo,
                                             &OutlineSink::lineTo,
                                             &OutlineSink::conicTo,
                                             &OutlineSink::cubicTo,
                                             0,
                                             0};
      if (FT_Outline_Decompose(&ftFace->glyph->outline, &funcs, &sink) != 0)
        sink.path.reset();
      else if (sink.open)
        sink.path.close();
      if (!sink.path.isFinite()) sink.path.reset();
    }
    auto made = std::make_shared<const gfx::Path>(std::move(sink.path));
    // Large fonts (CJK) could otherwise keep every glyph ever drawn.
    if (outlines.size() >= kMaxOutlines) outlines.clear();
    outlines.emplace(glyph, made);
    return made;
  }
};

Typeface::Typeface(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Typeface::~Typeface() = default;

const std::string& Typeface::family() const {
  return impl_->family;
}
FontStyle Typeface::style() const {
  return impl_->style;
}
const std::string& Typeface::origin() const {
  return impl_->origin;
}

// With 1000 units per em, ascender 800, descender -200 and height 1200, size 100 gives ascent 80,
// descent 20 and leading (1200 - 800 - 200) * 0.1 = 20. Leading is held at zero when the line
// height is smaller than ascender plus descent.
FontMetrics Typeface::metrics(float size) const {
  const float k = size / impl_->unitsPerEm;
  FontMetrics m;
  m.ascent = impl_->ascender * k;
  m.descent = -impl_->descender * k;
  m.leading = std::max(0.0f, impl_->height - impl_->ascender + impl_->descender) * k;
  return m;
}

std::uint32_t Typeface::glyphFor(char32_t c) const {
  hb_codepoint_t g = 0;
  return hb_font_get_nominal_glyph(impl_->hbFont, c, &g) ? g : 0;
}

// The HarfBuzz font's scale equals its units per em, so the advance arrives in font units: 500 of
// 1000 at size 20 gives 10 pixels.
float Typeface::advance(std::uint32_t glyph, float size) const {
  return static_cast<float>(hb_font_get_glyph_h_advance(impl_->hbFont, glyph)) * size /
         impl_->unitsPerEm;
}

gfx::Path Typeface::outline(std::uint32_t glyph, float size) const {
  // Works on a copy, because the cached path is shared and must stay at unit scale.
  gfx::Path p = *impl_->unitOutline(glyph);
  if (!p.isEmpty()) {
    const float k = size / impl_->unitsPerEm;
    p.transform(gfx::Matrix3::makeScale(k, k));
  }
  return p;
}

bool Typeface::hasWeightAxis() const {
  return impl_->weightAxis;
}

// Changes the size of the same FreeType face that unitOutline reads, so it holds outlineMutex
// throughout and restores the unit size before returning, on failure too. Otherwise later cached
// outlines would have the wrong scale. The bitmaps themselves are not cached here.
bool Typeface::rasterize(std::uint32_t glyph, float size, float shiftX, GlyphBitmap& out) const {
  out = {};
  // The positive form inside the negation also refuses a NaN size.
  if (!(size >= 0.5f && size <= 1024.0f)) return false;
  shiftX = std::isnan(shiftX) ? 0.0f : std::clamp(shiftX, 0.0f, 1.0f);
  Impl& impl = *impl_;
  std::lock_guard lock(impl.outlineMutex);
  FT_Face face = impl.ftFace;
  // Sizes are 26.6 fixed point, so 13.5 pixels becomes 864; at 72 dpi one point is one pixel. The
  // chain stops at the first failure.
  bool ok =
      FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(size * 64)), 72, 72) == 0 &&
      FT_Load_Glyph(face, glyph, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP) == 0 &&
      face->glyph->format == FT_GLYPH_FORMAT_OUTLINE;
  if (ok) {
    // The shift is applied to the outline before rendering, so it changes the coverage at the
    // edges: 0.25 pixels becomes 16 units of 1/64.
    FT_Outline_Translate(&face->glyph->outline, static_cast<FT_Pos>(std::lround(shiftX * 64)), 0);
    ok = FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0;
  }
  if (ok) {
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    ok = bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && bitmap.num_grays == 256;
    if (ok && bitmap.width > 0 && bitmap.rows > 0) {
      out.left = face->glyph->bitmap_left;
      // FreeType measures bitmap_top upwards from the baseline, whereas y runs down here.
      out.top = -face->glyph->bitmap_top;
      out.width = static_cast<int>(bitmap.width);
      out.height = static_cast<int>(bitmap.rows);
      out.coverage.resize(static_cast<std::size_t>(out.width) *
                          static_cast<std::size_t>(out.height));
      // The output is tightly packed with the top row first. FreeType's rows may be padded, and a
      // negative pitch means that the bottom row is stored first, so each row is located and
      // copied separately.
      for (int y = 0; y < out.height; ++y) {
        const unsigned char* row =
            bitmap.pitch >= 0
                ? bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch
                : bitmap.buffer + static_cast<std::ptrdiff_t>(out.height - 1 - y) * -bitmap.pitch;
        std::memcpy(out.coverage.data() +
                        static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width),
                    row, static_cast<std::size_t>(out.width));
      }
    }
  }
  // Outlines are read at one pixel per font unit: put that size back.
  FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(face->units_per_EM) * 64, 72, 72);
  if (!ok) out = {};
  return ok && !out.coverage.empty();
}

// Shapes one run of a segment and places its glyphs along a pen that starts at 0. An empty or
// out-of-range run gives width 0 and no glyphs.
float Typeface::shape(const ShapeRequest& r, std::vector<ShapedGlyph>& out) const {
  out.clear();
  if (r.begin >= r.end || r.end > r.text.size()) return 0;
  hb_buffer_t* buffer = hb_buffer_create();
  // HarfBuzz gets the whole segment plus the run's range, so letters next to the run can influence
  // joining at its ends. Clusters therefore count bytes from the start of the segment, not of the
  // run.
  hb_buffer_add_utf8(buffer, r.text.data(), static_cast<int>(r.text.size()),
                     static_cast<unsigned>(r.begin), static_cast<int>(r.end - r.begin));
  hb_buffer_set_direction(buffer, r.rightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  if (!r.script.empty())
    hb_buffer_set_script(buffer,
                         hb_script_from_string(r.script.data(), static_cast<int>(r.script.size())));
  hb_buffer_set_language(buffer, hb_language_get_default());
  // Fills in only what is still unset, so the direction above stands and the script is guessed
  // only when the request gave none.
  hb_buffer_guess_segment_properties(buffer);
  hb_feature_t features[2] = {
      {HB_TAG('t', 'n', 'u', 'm'), 1, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
      {HB_TAG('k', 'e', 'r', 'n'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END}};
  hb_shape(impl_->hbFont, buffer, r.tabular ? features : nullptr, r.tabular ? 2u : 0u);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
  const float k = r.size / impl_->unitsPerEm;
  float pen = 0;
  out.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    ShapedGlyph g;
    g.glyph = info[i].codepoint;
    g.cluster = info[i].cluster;
    // The offset moves the drawn glyph alone; the pen is unaffected. HarfBuzz's y runs up, hence
    // the negation on the next line.
    g.x = pen + static_cast<float>(pos[i].x_offset) * k;
    g.y = -static_cast<float>(pos[i].y_offset) * k;
    // The unkerned advance can differ from the pen's step. At size 10 with 1000 units per em, a
    // glyph of 600 kerned to 560 reports advance 6 while the pen moves 5.6.
    g.advance = advance(g.glyph, r.size);
    out.push_back(g);
    pen += static_cast<float>(pos[i].x_advance) * k;
  }
  hb_buffer_destroy(buffer);
  return pen;
}

// Builds the Impl step by step: FreeType face, names and metrics, optional weight, then the
// HarfBuzz font. An early return destroys the partly built Impl, which releases what exists so
// far.
TypefaceRef openTypeface(std::shared_ptr<const void> owner, const unsigned char* data,
                         std::size_t size, unsigned index, std::string origin,
                         std::optional<FontStyle> style, std::optional<float> weight) {
  // The upper bound keeps the size within the signed 32-bit range, so the casts to FT_Long and
  // unsigned below lose nothing.
  if (!data || size == 0 || size > 0x7FFFFFFF) {
    textLog("font " + origin + ": no usable bytes");
    return nullptr;
  }
  auto impl = std::make_unique<Typeface::Impl>();
  impl->owner = std::move(owner);
  impl->origin = std::move(origin);
  {
    impl->library = freeTypeShared();
    FreeTypeLibrary& ft = *impl->library;
    // Held only for this block: the destructor takes the same non-recursive mutex, so a later
    // failing return must not still own it.
    std::lock_guard lock(ft.mutex);
    // For FreeType the low 16 bits of index pick the face in a collection, and the bits above pick
    // a named instance, counted from 1.
    FT_Error error = ft.library ? FT_New_Memory_Face(ft.library, data, static_cast<FT_Long>(size),
                                                     static_cast<FT_Long>(index), &impl->ftFace)
                                : FT_Err_Invalid_Library_Handle;
    if (error != 0) {
      impl->ftFace = nullptr;
      textLog("font " + impl->origin + ": FreeType error " + std::to_string(error) +
              ", face skipped");
      return nullptr;
    }
  }
  FT_Face face = impl->ftFace;
  // Also guards the divisions by unitsPerEm in metrics, advance, outline and shape.
  if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
    textLog("font " + impl->origin + ": no scalable outlines, face skipped");
    return nullptr;
  }
  impl->family = face->family_name ? face->family_name : "";
  impl->style = style ? *style : styleOfFace(face);
  impl->unitsPerEm = face->units_per_EM;
  impl->ascender = face->ascender;
  impl->descender = face->descender;
  impl->height = face->height;
  // Outlines are read at one pixel per font unit (26.6), then scaled as drawn.
  if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(face->units_per_EM) * 64, 72, 72) != 0) {
    textLog("font " + impl->origin + ": cannot size outlines, face skipped");
    return nullptr;
  }
  // The weight axis of a variable face: FreeType's outlines and HarfBuzz's
  // advances both follow the coordinate.
  bool weighted = false;
  float wght = 0;
  FT_MM_Var* axes = nullptr;
  if (FT_HAS_MULTIPLE_MASTERS(face) && FT_Get_MM_Var(face, &axes) == 0) {
    std::vector<FT_Fixed> coords(axes->num_axis);
    for (FT_UInt i = 0; i < axes->num_axis; ++i) {
      const FT_Var_Axis& axis = axes->axis[i];
      // Axes other than weight are set to their defaults, because the coordinates are passed as a
      // full array.
      coords[i] = axis.def;
      if (axis.tag != FT_MAKE_TAG('w', 'g', 'h', 't')) continue;
      impl->weightAxis = true;
      if (!weight || std::isnan(*weight)) continue;
      // Axis values are 16.16 fixed point, so 700 is stored as 700 * 65536 = 45875200. With a
      // range of 100 to 900, a requested 950 becomes 900.
      const float lo = static_cast<float>(axis.minimum) / 65536.0f;
      const float hi = static_cast<float>(axis.maximum) / 65536.0f;
      wght = std::clamp(*weight, lo, hi);
      weighted = true;
      coords[i] = static_cast<FT_Fixed>(std::lround(wght * 65536.0f));
    }
    // If FreeType refuses the coordinates, the flag is dropped so that HarfBuzz is not given a
    // weight the outlines lack.
    if (weighted && FT_Set_Var_Design_Coordinates(face, axes->num_axis, coords.data()) != 0)
      weighted = false;
    FT_Done_MM_Var(freeType().library, axes);
  }
  // A style passed by the caller takes precedence over the weight applied here.
  if (weighted && !style) impl->style.weight = static_cast<int>(std::lround(wght));
  // The blob only refers to the bytes and has no destroy callback; Impl::owner is what keeps them
  // alive.
  impl->blob = hb_blob_create(reinterpret_cast<const char*>(data), static_cast<unsigned>(size),
                              HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  impl->hbFace = hb_face_create(impl->blob, index & 0xFFFFu);
  impl->hbFont = hb_font_create(impl->hbFace);
  const int upem = static_cast<int>(face->units_per_EM);
  // Makes HarfBuzz answer in font units, which advance and shape rely on when they multiply by
  // size / unitsPerEm.
  hb_font_set_scale(impl->hbFont, upem, upem);
  // HarfBuzz counts named instances from 0, so index 0x20000, FreeType's instance 2, becomes 1
  // here.
  if ((index >> 16) > 0) hb_font_set_var_named_instance(impl->hbFont, (index >> 16) - 1);
  if (weighted) {
    const hb_variation_t variation{HB_TAG('w', 'g', 'h', 't'), wght};
    hb_font_set_variations(impl->hbFont, &variation, 1);
  }
  hb_font_make_immutable(impl->hbFont);
  return std::make_shared<const Typeface>(std::move(impl));
}

} // namespace tarn::render
