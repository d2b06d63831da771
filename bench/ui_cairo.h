/*
 * Redraws through Cairo what the toolkit draws with its own canvas. For text, linePlace gives the
 * pen and baseline, cairoGlyphs turns the shaped runs into positioned glyphs, CairoFonts supplies
 * the scaled font and cairoShowGlyphs paints them. cairoRoundRect and cairoPath only build a path,
 * which the caller then fills or strokes, while cairoFillCircle and cairoShowGlyphs set their
 * colour and paint at once. Fonts from CairoFonts belong to it, but what maskSurface and cairoFont
 * return is the caller's to destroy.
 */
#pragma once
// Cairo drawing the toolkit's shapes, paths, shadow masks and glyphs, for the
// interface benchmarks that take Cairo as their anchor.
#include "gfx/coverage.h"
#include "gfx/path.h"
#include "gfx/types.h"
#include "ui/text_paint.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::uibench {

// Cairo takes straight, not premultiplied, components from 0 to 1, so 0x80FF0000 becomes red 1
// with alpha 128/255, about 0.5.
inline void cairoColour(cairo_t* cr, std::uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                        (argb & 0xFF) / 255.0, (argb >> 24) / 255.0);
}

// The radius is held to half the shorter side: 16 on a 100 × 20 box becomes 10, giving round ends.
// The shape is added to whatever path the context already holds.
inline void cairoRoundRect(cairo_t* cr, const gfx::Rect& r, double radius) {
  const double k = std::min<double>(radius, std::min(r.width(), r.height()) / 2);
  // Without this, Cairo would join an earlier current point to the first arc with a line.
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.right - k, r.top + k, k, -M_PI / 2, 0);
  cairo_arc(cr, r.right - k, r.bottom - k, k, 0, M_PI / 2);
  cairo_arc(cr, r.left + k, r.bottom - k, k, M_PI / 2, M_PI);
  cairo_arc(cr, r.left + k, r.top + k, k, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

inline void cairoPath(cairo_t* cr, const gfx::Path& path) {
  cairo_new_path(cr);
  // Next unread point: a move or line takes one, a quadratic two, a cubic three and a close none.
  std::size_t k = 0;
  gfx::Point last, start;
  const auto& pts = path.points();
  for (const gfx::PathVerb v : path.verbs()) {
    switch (v) {
    case gfx::PathVerb::Move:
      last = start = pts[k++];
      cairo_move_to(cr, last.x, last.y);
      break;
    case gfx::PathVerb::Line:
      last = pts[k++];
      cairo_line_to(cr, last.x, last.y);
      break;
    case gfx::PathVerb::Quad: {
      // A quadratic as the cubic with the same curve.
      const gfx::Point c = pts[k], to = pts[k + 1];
      k += 2;
      // Each control point lies two thirds of the way from an end to the quadratic's control. From
      // (0,0) by (30,60) to (60,0) they are (20,40) and (40,40).
      cairo_curve_to(cr, last.x + (c.x - last.x) * 2 / 3, last.y + (c.y - last.y) * 2 / 3,
                     to.x + (c.x - to.x) * 2 / 3, to.y + (c.y - to.y) * 2 / 3, to.x, to.y);
      last = to;
      break;
    }
    case gfx::PathVerb::Cubic:
      cairo_curve_to(cr, pts[k].x, pts[k].y, pts[k + 1].x, pts[k + 1].y, pts[k + 2].x,
                     pts[k + 2].y);
      last = pts[k + 2];
      k += 3;
      break;
    case gfx::PathVerb::Close:
      cairo_close_path(cr);
      // Closing returns the current point to the start of the contour, from where a following
      // quadratic would be worked out.
      last = start;
      break;
    }
  }
}

// The surface's origin stands for the mask's top left corner, so the caller has to place it at the
// bounds' left and top.
inline cairo_surface_t* maskSurface(const gfx::CoverageMask& m) {
  cairo_surface_t* s =
      cairo_image_surface_create(CAIRO_FORMAT_A8, m.bounds.width(), m.bounds.height());
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  // Copied row by row because Cairo may pad its rows beyond the width.
  for (int y = 0; y < m.bounds.height(); ++y)
    std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride, m.row(m.bounds.top + y),
                static_cast<std::size_t>(m.bounds.width()));
  // Tells Cairo that the pixels changed behind its back, the counterpart of the flush above.
  cairo_surface_mark_dirty(s);
  return s;
}

// Face `index` of the file (the index only matters for collections).
inline cairo_scaled_font_t* cairoFont(const std::string& file, float weight, float size,
                                      int index = 0) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FILE, reinterpret_cast<const FcChar8*>(file.c_str()));
  FcPatternAddInteger(pattern, FC_INDEX, index);
  cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(pattern);
  FcPatternDestroy(pattern);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  // Keeps advances and font metrics from being rounded to whole pixels.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  const std::string variations = "wght=" + std::to_string(static_cast<int>(weight));
  cairo_font_options_set_variations(options, variations.c_str());
  cairo_matrix_t scale, identity;
  cairo_matrix_init_scale(&scale, size, size);
  // The font is made for an unscaled context; one with a scale in its matrix would not match it.
  cairo_matrix_init_identity(&identity);
  cairo_scaled_font_t* font = cairo_scaled_font_create(face, &scale, &identity, options);
  // The scaled font holds its own references, so these can go now.
  cairo_font_options_destroy(options);
  cairo_font_face_destroy(face);
  return font;
}

// Cairo faces of the toolkit's faces, made once per face and size.
class CairoFonts {
public:
  CairoFonts() = default;
  // A copy would destroy the same fonts a second time.
  CairoFonts(const CairoFonts&) = delete;
  CairoFonts& operator=(const CairoFonts&) = delete;
  ~CairoFonts() {
    for (auto& [key, font] : fonts_)
      cairo_scaled_font_destroy(font);
  }

  // A face's file from its origin: a path, or a path and "#" and the face's
  // index for faces of installed families.
  cairo_scaled_font_t* font(const render::TypefaceRef& face, float size) {
    // Sizes are told apart in steps of 1/64, so 13.5 is kept as 864. The key holds the whole
    // origin, which keeps the faces of one collection apart.
    const std::pair<std::string, int> key{face->origin(), static_cast<int>(size * 64)};
    auto it = fonts_.find(key);
    if (it == fonts_.end()) {
      std::string file = face->origin();
      int index = 0;
      if (const auto hash = file.rfind('#'); hash != std::string::npos) {
        // Read before the cut below removes it: "a.ttc#2" gives index 2 and file "a.ttc".
        index = std::atoi(file.c_str() + hash + 1);
        file.resize(hash);
      }
      it = fonts_
               .emplace(key, cairoFont(file, static_cast<float>(face->style().weight), size, index))
               .first;
    }
    return it->second;
  }

private:
  std::map<std::pair<std::string, int>, cairo_scaled_font_t*> fonts_;
};

// The glyphs of shaped text with their pen at (x, baseline).
inline std::vector<cairo_glyph_t> cairoGlyphs(const ui::ShapedText& s, float x, float baseline) {
  std::vector<cairo_glyph_t> out;
  float pen = x;
  for (const ui::TextRun& run : s.runs) {
    for (const render::ShapedGlyph& g : run.glyphs)
      out.push_back({g.glyph, pen + g.x, baseline + g.y});
    // Glyph offsets count from the start of their run: with x 10 and a first run 40 wide, a glyph
    // at 5 in the second lands at 55.
    pen += run.advance;
  }
  return out;
}

// Where Painter::drawText puts a line in its box: the pen's x and the baseline.
inline std::pair<float, float> linePlace(const ui::ShapedText& s, const gfx::Rect& box,
                                         ui::Align align) {
  float x = box.left;
  if (align == ui::Align::Center) x = (box.left + box.right) / 2 - s.width / 2;
  if (align == ui::Align::Right) x = box.right - s.width;
  // Only the baseline is rounded to a whole pixel. In a box from 0 to 24 with ascent 11 and
  // descent 3 it is 12 + 4 = 16.
  const render::FontMetrics m = s.font.typeface->metrics(s.font.size);
  return {x, std::round((box.top + box.bottom) / 2 + (m.ascent - m.descent) / 2)};
}

// The box only gives the centre; the radius is not limited by it.
inline void cairoFillCircle(cairo_t* cr, const gfx::Rect& box, double radius, std::uint32_t argb) {
  cairo_new_path(cr);
  cairo_arc(cr, (box.left + box.right) / 2, (box.top + box.bottom) / 2, radius, 0, 2 * M_PI);
  cairoColour(cr, argb);
  cairo_fill(cr);
}

// Glyph numbers mean something only in the face the text was shaped with, so the font has to be
// that face.
inline void cairoShowGlyphs(cairo_t* cr, cairo_scaled_font_t* font,
                            const std::vector<cairo_glyph_t>& glyphs, std::uint32_t argb) {
  cairo_set_scaled_font(cr, font);
  cairoColour(cr, argb);
  cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
}

// Leaves a saved state on the context, so each call needs a cairo_restore to lift the clip.
inline void cairoClipRect(cairo_t* cr, const gfx::Rect& r) {
  cairo_save(cr);
  cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
  cairo_clip(cr);
}

// The build's interface fonts, beside its benchmarks: <build>/bench/… and
// <build>/assets/fonts/.
inline std::string fontsDir() {
  // Linux only; read_symlink throws if the link can't be read.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "assets" / "fonts").string() + "/";
}

} // namespace tarn::uibench
