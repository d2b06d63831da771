// A full repaint of the interface's window, 1440×900 at density 1, in the
// dark and the light palette: 12 panel cards (with shadows in light), two
// popups with shadows over a dim, 600 labels across the font roles, 60
// icons, checkboxes and a gradient, painted by the
// toolkit onto an interface surface. Anchors in the same run: memcpy of the
// window's 5,184,000 bytes, and Cairo drawing the same shapes, the same
// glyphs at the same positions (a cairo-ft face of the same font files) and
// the same shadow masks on an ARGB32 surface, each run in turn with ours in
// one loop. Ratios are printed as "x_memcpy" and "x_cairo".
// Also: textWidth of 1,000 labels cold and cached, and elideText of a
// 200-character label.
#include "gfx/canvas.h"
#include "gfx/coverage.h"
#include "gfx/surface.h"
#include "ui/icons.h"
#include "ui/paint_caches.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include "ui_cairo.h"

#include "anchored_loop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace tarn;
using namespace tarn::uibench;

// Times the toolkit repainting a synthetic window against Cairo painting the same one, and times
// text measuring and eliding on their own. makeScene fixes the geometry and the words once, and
// both painters read that scene, so a change to what is drawn has to be made in paintOurs and in
// paintCairo. makeCairoScene prepares the glyph positions, fonts and blurred shadows ahead of the
// timing. The appearance must be set before it runs, because shadow colours are stored then, while
// the other colours are read from the theme during painting.
constexpr int kW = 1440, kH = 900;

// The text with its font role and the box it is placed in. strong selects the theme's main text
// colour; otherwise the secondary one is used.
struct Label {
  std::string text;
  ui::FontRole role;
  gfx::Rect box;
  bool strong;
};

struct Scene {
  std::vector<gfx::Rect> cards;
  std::vector<gfx::Rect> popups;
  std::vector<Label> labels;
  std::vector<gfx::Rect> icons;
  std::vector<gfx::Rect> checkboxes;
  gfx::Rect gradient;
};

const char* const kWords[] = {"Opacity",  "Position",    "Scale",   "Rotation", "Anchor",
                              "Layer 12", "Solid",       "Camera",  "Blur 4.0", "Mask 2",
                              "Timeline", "Composition", "Footage", "00:00:12", "Track"};

Scene makeScene() {
  Scene s;
  // Four columns and three rows of 340 by 276 cards, 16 pixels apart. The last column ends at 16 +
  // 3 × 356 + 340 = 1424, which leaves the same 16 pixels to the window's edge.
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 4; ++col)
      s.cards.push_back(gfx::Rect::makeXYWH(16 + col * 356.0f, 16 + row * 292.0f, 340, 276));
  int n = 0;
  for (const gfx::Rect& c : s.cards) {
    s.labels.push_back({"Panel " + std::to_string(n),
                        ui::font_role::Heading,
                        {c.left + 12, c.top + 8, c.right - 100, c.top + 32},
                        true});
    for (int i = 0; i < 5; ++i)
      s.icons.push_back(gfx::Rect::makeXYWH(c.right - 104 + i * 18.0f, c.top + 12, 16, 16));
    s.checkboxes.push_back(gfx::Rect::makeXYWH(c.left + 12, c.bottom - 26, 16, 16));
    s.checkboxes.push_back(gfx::Rect::makeXYWH(c.left + 36, c.bottom - 26, 16, 16));
    // Four columns of twelve labels.
    for (int k = 0; k < 48; ++k) {
      // The column is k % 4 and the row k / 4. The last label, k = 47, is in column 3 and row 11
      // and starts at left + 252, top + 227; it ends at top + 243, above the checkboxes at top +
      // 250.
      const float x = c.left + 12 + (k % 4) * 80.0f, y = c.top + 40 + (k / 4) * 17.0f;
      // Two rows of four run through all eight roles, so neighbouring labels differ in font. The
      // word also shifts by one with each card.
      const ui::FontRole role = k % 8;
      s.labels.push_back({kWords[(n + k) % 15], role, {x, y, x + 78, y + 16}, k % 3 == 0});
    }
    ++n;
  }
  // In the first card only, to the right of its checkboxes, which end at left + 52.
  s.gradient = {s.cards[0].left + 80, s.cards[0].bottom - 28, s.cards[0].right - 12,
                s.cards[0].bottom - 10};
  s.popups = {{420, 260, 760, 540}, {700, 380, 1020, 640}};
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < 12 - 12 * 0; ++i) {
      const gfx::Rect& r = s.popups[static_cast<std::size_t>(p)];
      if (s.labels.size() >= 600) break;
      s.labels.push_back(
          {kWords[(i + p) % 15],
           ui::font_role::Regular,
           {r.left + 16, r.top + 12 + i * 20.0f, r.right - 16, r.top + 32 + i * 20.0f},
           i == 0});
    }
  return s;
}

// paintCairo writes the same two colours out as numbers; change them together.
const std::vector<gfx::Color4f> kGradientStops = {{1, 0.2f, 0.2f, 1}, {0.2f, 0.6f, 1, 1}};

// Paints from back to front: the cards and what is on them, then the dim over all of it, then the
// popups. The Painter is made anew for each frame, so whatever is to be reused from one frame to
// the next has to live in the caches passed in.
void paintOurs(gfx::Canvas& canvas, ui::PaintCaches& caches, const Scene& s) {
  const ui::Theme& t = ui::theme();
  ui::Painter p(canvas, caches);
  p.fillRect(gfx::Rect::makeWH(kW, kH), t.window);
  for (const gfx::Rect& c : s.cards)
    p.fillCard(c, 10, t.panel, true);
  p.fillGradient(s.gradient, {s.gradient.left, 0}, {s.gradient.right, 0}, kGradientStops, 4);
  for (std::size_t i = 0; i < s.checkboxes.size(); ++i)
    p.drawCheckbox(s.checkboxes[i], i % 2 == 0, false);
  // Goes through the icon set in order and starts again at its end. paintCairo uses the same
  // index, so both draw the same icon in the same place.
  for (std::size_t i = 0; i < s.icons.size(); ++i)
    ui::drawIcon(p, static_cast<ui::Icon>(i % ui::kIconCount), s.icons[i], t.text2, 16);
  const std::size_t onCards = s.labels.size() - 24;
  for (std::size_t i = 0; i < onCards; ++i)
    p.drawText(s.labels[i].text, s.labels[i].box, s.labels[i].role,
               s.labels[i].strong ? t.text : t.text2);
  p.fillRect(gfx::Rect::makeWH(kW, kH), t.dim);
  for (int k = 0; k < 2; ++k) {
    p.fillPopup(s.popups[static_cast<std::size_t>(k)], 8);
    for (std::size_t i = onCards + static_cast<std::size_t>(k) * 12;
         i < onCards + static_cast<std::size_t>(k + 1) * 12; ++i)
      p.drawText(s.labels[i].text, s.labels[i].box, s.labels[i].role,
                 s.labels[i].strong ? t.text : t.text2);
  }
}

// ---- The Cairo anchor -------------------------------------------------------

// Glyphs of one label placed as the toolkit places them.
struct CairoLabel {
  // Borrowed from the scene's map of fonts, so it must not be released with the label.
  cairo_scaled_font_t* font;
  std::vector<cairo_glyph_t> glyphs;
  bool strong;
};

struct CairoScene {
  // In the same order as Scene::labels, so one index serves both.
  std::vector<CairoLabel> labels;
  // The toolkit's own shadow masks, so both draw the same blur.
  struct Shadow {
    cairo_surface_t* mask;
    int x, y;
    std::uint32_t colour;
  };
  // Card shadows are stored two to a card, in card order, and paintCairo takes them off in pairs;
  // a card has to add both or none. Popup shadows are looked up by the popup's number, so the
  // theme's popup shadow must have some alpha.
  std::vector<Shadow> cardShadows, popupShadows;
  std::map<int, cairo_scaled_font_t*> fonts;
};

CairoScene makeCairoScene(const Scene& s, bool light) {
  CairoScene c;
  // One Cairo font for each of the eight roles, opened from the same origin, weight and size as
  // the toolkit's face, so the outlines are the same.
  for (ui::FontRole role = 0; role < 8; ++role) {
    const ui::Font f = ui::uiFont(role);
    c.fonts[role] =
        cairoFont(f.typeface->origin(), static_cast<float>(f.typeface->style().weight), f.size);
  }
  for (const Label& l : s.labels) {
    const auto shaped = ui::shapeText(l.text, l.role);
    const render::FontMetrics m = shaped->font.typeface->metrics(shaped->font.size);
    // The text is centred in its box, then the baseline is rounded to a whole pixel: a middle of
    // 100 with an ascent of 13 and a descent of 4 gives 104.5, which becomes 105.
    const float baseline = std::round((l.box.top + l.box.bottom) / 2 + (m.ascent - m.descent) / 2);
    CairoLabel out{c.fonts[l.role], {}, l.strong};
    float pen = l.box.left;
    // Glyph offsets count from the start of their run, so the pen moves on by each run's advance
    // before the next one.
    for (const ui::TextRun& run : shaped->runs) {
      for (const render::ShapedGlyph& g : run.glyphs)
        out.glyphs.push_back({g.glyph, pen + g.x, baseline + g.y});
      pen += run.advance;
    }
    c.labels.push_back(std::move(out));
  }
  const ui::Theme& t = ui::theme();
  const auto shadow = [&](const gfx::Rect& r, float radius, std::uint32_t colour, float sigma,
                          float dy, std::vector<CairoScene::Shadow>& into) {
    if ((colour >> 24) == 0) return;
    auto mask = gfx::blurredPathMask(
        gfx::Path().addRRect(gfx::Rect::makeWH(r.width(), r.height()), radius, radius),
        gfx::Matrix3(), sigma);
    // The mask was made around a shape at the origin; adding its bounds to the rounded position
    // moves it to where the shadow falls. dy is added before the rounding.
    into.push_back({maskSurface(*mask), int(std::round(r.left)) + mask->bounds.left,
                    int(std::round(r.top + dy)) + mask->bounds.top, colour});
  };
  if (light)
    for (const gfx::Rect& r : s.cards) {
      // The tight shadow is stored before the wide one, and they are painted in that order. Its
      // alpha is a third of the theme's, rounded down.
      shadow(r, 10, (t.cardShadow & 0xFFFFFF) | ((t.cardShadow >> 24) / 3) << 24, 1, 1,
             c.cardShadows);
      shadow(r, 10, t.cardShadow, 12, 6, c.cardShadows);
    }
  for (const gfx::Rect& r : s.popups)
    shadow(r, 8, t.popupShadow, 16, 8, c.popupShadows);
  return c;
}

// The scene has no destructor, so the masks and fonts are released here, once, after the last
// paint that uses them.
void destroyCairoScene(CairoScene& c) {
  for (auto& s : c.cardShadows)
    cairo_surface_destroy(s.mask);
  for (auto& s : c.popupShadows)
    cairo_surface_destroy(s.mask);
  for (auto& [role, font] : c.fonts)
    cairo_scaled_font_destroy(font);
}

void paintCairo(cairo_t* cr, const Scene& s, const CairoScene& c) {
  const ui::Theme& t = ui::theme();
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  cairoColour(cr, t.window);
  cairo_paint(cr);
  // Runs on across the cards, two shadows for each. In the dark palette the list is empty and the
  // inner loop does not start.
  std::size_t shadow = 0;
  for (const gfx::Rect& r : s.cards) {
    for (int k = 0; k < 2 && shadow < c.cardShadows.size(); ++k, ++shadow) {
      const auto& sh = c.cardShadows[shadow];
      cairoColour(cr, sh.colour);
      cairo_mask_surface(cr, sh.mask, sh.x, sh.y);
    }
    cairoRoundRect(cr, r, 10);
    cairoColour(cr, t.panel);
    cairo_fill(cr);
    if (t.outline >> 24) {
      // A negative outset shrinks the box by half the line's width, so the 1-pixel stroke stays
      // inside the card.
      cairoRoundRect(cr, r.outset(-0.5f), 10);
      cairoColour(cr, t.outline);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
    }
  }
  cairo_pattern_t* gradient = cairo_pattern_create_linear(s.gradient.left, 0, s.gradient.right, 0);
  cairo_pattern_add_color_stop_rgba(gradient, 0, 1, 0.2, 0.2, 1);
  cairo_pattern_add_color_stop_rgba(gradient, 1, 0.2, 0.6, 1, 1);
  cairoRoundRect(cr, s.gradient, 4);
  cairo_set_source(cr, gradient);
  cairo_fill(cr);
  cairo_pattern_destroy(gradient);
  for (std::size_t i = 0; i < s.checkboxes.size(); ++i) {
    const gfx::Rect& r = s.checkboxes[i];
    cairoRoundRect(cr, r, 4);
    cairoColour(cr, i % 2 == 0 ? t.accent : t.control);
    cairo_fill(cr);
    // Even boxes are checked, as in paintOurs. In a 16-pixel box the mark goes from (3.5, 8) to
    // (6, 12) and up to (13, 4); the others get a hairline border.
    if (i % 2 == 0) {
      const float middle = (r.top + r.bottom) / 2;
      cairo_move_to(cr, r.left + 3.5, middle);
      cairo_line_to(cr, r.left + 6, r.bottom - 4);
      cairo_line_to(cr, r.right - 3, r.top + 4);
      cairoColour(cr, t.onAccent);
      cairo_set_line_width(cr, 1.6);
      cairo_stroke(cr);
    } else {
      cairoRoundRect(cr, r.outset(-0.5f), 4);
      cairoColour(cr, t.hairline);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
    }
  }
  // The same icon paths, placed and stroked as the toolkit draws them.
  cairoColour(cr, t.text2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (std::size_t i = 0; i < s.icons.size(); ++i) {
    const auto icon = static_cast<ui::Icon>(i % ui::kIconCount);
    const gfx::Rect& r = s.icons[i];
    // Saved and restored for each icon, so the moves do not add up. The colour and the round line
    // ends set above the loop carry through.
    cairo_save(cr);
    cairo_translate(cr, (r.left + r.right) / 2 - 8, (r.top + r.bottom) / 2 - 8);
    cairoPath(cr, ui::iconGeometry(icon));
    if (ui::iconPath(icon).filled) {
      cairo_fill(cr);
    } else {
      cairo_set_line_width(cr, 1.4);
      cairo_stroke(cr);
    }
    cairo_restore(cr);
  }
  // Line ends and joins stay in the context from frame to frame. Without this reset the check
  // marks of the next frame would be drawn with round ends.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  const auto text = [&](std::size_t i) {
    const CairoLabel& l = c.labels[i];
    cairo_set_scaled_font(cr, l.font);
    cairoColour(cr, l.strong ? t.text : t.text2);
    cairo_show_glyphs(cr, l.glyphs.data(), static_cast<int>(l.glyphs.size()));
  };
  const std::size_t onCards = c.labels.size() - 24;
  for (std::size_t i = 0; i < onCards; ++i)
    text(i);
  cairoColour(cr, t.dim);
  cairo_paint(cr);
  for (std::size_t k = 0; k < 2; ++k) {
    const gfx::Rect& r = s.popups[k];
    const auto& sh = c.popupShadows[k];
    cairoColour(cr, sh.colour);
    cairo_mask_surface(cr, sh.mask, sh.x, sh.y);
    cairoRoundRect(cr, r, 8);
    cairoColour(cr, t.popup);
    cairo_fill(cr);
    cairoRoundRect(cr, r.outset(-0.5f), 8);
    cairoColour(cr, t.hairline);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    for (std::size_t i = onCards + k * 12; i < onCards + (k + 1) * 12; ++i)
      text(i);
  }
  cairo_surface_flush(cairo_get_target(cr));
}

// ---- Runs ---------------------------------------------------------------------

void BM_CairoWindow(benchmark::State& state) {
  const bool light = state.range(0) != 0;
  ui::setAppearance(light ? "Light" : "Dark");
  ui::setPanelOutlines(true);
  const Scene scene = makeScene();
  CairoScene c = makeCairoScene(scene, light);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(surface);
  for (auto _ : state)
    paintCairo(cr, scene, c);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  destroyCairoScene(c);
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<std::uint8_t> from(std::size_t(kW) * kH * 4, 7), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(from.size()));
}

// Ours, with Cairo and memcpy run in turn in the same loop, so the ratios
// compare frames drawn under the same load. The reported time is ours alone.
void BM_Window(benchmark::State& state) {
  const bool light = state.range(0) != 0;
  ui::setAppearance(light ? "Light" : "Dark");
  ui::setPanelOutlines(true);
  const Scene scene = makeScene();
  auto surface = gfx::Surface::make(kW, kH, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  // Declared outside the loop and filled by the untimed paint below, so the timed frames find
  // their shapes and masks ready.
  ui::PaintCaches caches;
  paintOurs(surface->canvas(), caches, scene); // the steady state: shapes and masks cached
  CairoScene c = makeCairoScene(scene, light);
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(target);
  paintCairo(cr, scene, c);
  // The byte count is one frame at four bytes a pixel. Our side flushes within its timed part, as
  // paintCairo does, so put-off drawing is counted on both sides.
  const benchkit::AnchoredTimes times = benchkit::runAgainstAnchor(
      state, std::size_t(kW) * kH * 4,
      [&] {
        paintOurs(surface->canvas(), caches, scene);
        surface->canvas().flush();
      },
      [&] { paintCairo(cr, scene, c); });
  cairo_destroy(cr);
  cairo_surface_destroy(target);
  destroyCairoScene(c);
  benchkit::reportAgainstAnchor(state, times, "ms_per_frame", "cairo_ms", "x_cairo");
}

// The salt and the index make each text in a list different, as in "Opacity 1.0" and "Position
// 1.1"; another salt gives a wholly different list.
std::vector<std::string> labelTexts(int n, int salt) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i)
    out.push_back(std::string(kWords[i % 15]) + " " + std::to_string(salt) + "." +
                  std::to_string(i));
  return out;
}

void BM_TextWidthCold(benchmark::State& state) {
  int salt = 1000;
  for (auto _ : state) {
    // The clock is stopped while the strings are built, so only the measuring counts. The salt
    // goes up on every pass, so the passes of one run share no text.
    state.PauseTiming();
    const std::vector<std::string> texts = labelTexts(1000, ++salt);
    state.ResumeTiming();
    float sum = 0;
    for (const std::string& t : texts)
      sum += ui::textWidth(t, static_cast<ui::FontRole>(t.size() % 8));
    benchmark::DoNotOptimize(sum);
  }
}

void BM_TextWidthCached(benchmark::State& state) {
  const std::vector<std::string> texts = labelTexts(1000, 1);
  for (auto _ : state) {
    // The same 1,000 texts on every pass, so after the first pass each one has been measured
    // before. The role comes from the length, so a text keeps its role: "Opacity 1.0" has 11
    // characters and gets role 3.
    float sum = 0;
    for (const std::string& t : texts)
      sum += ui::textWidth(t, static_cast<ui::FontRole>(t.size() % 8));
    benchmark::DoNotOptimize(sum);
  }
}

void BM_ElideLongLabel(benchmark::State& state) {
  std::string label;
  // Eight copies of the 26-character phrase make 208 characters, which are then cut to 200.
  while (label.size() < 200)
    label += "Composition footage layer ";
  label.resize(200);
  // Half of the full width, so the label cannot fit and each call has to shorten it.
  const float room = ui::textWidth(label, ui::font_role::Regular) / 2;
  for (auto _ : state)
    benchmark::DoNotOptimize(ui::elideText(label, ui::font_role::Regular, room));
}

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The scenes and the text benchmarks use these fonts, so nothing is registered or run without
  // them.
  if (!ui::loadUiFonts(fontsDir())) {
    std::fprintf(stderr, "the interface fonts are missing in %s\n", fontsDir().c_str());
    return 1;
  }
  benchmark::RegisterBenchmark("memcpy/window", BM_Memcpy)->Unit(benchmark::kMillisecond);
  for (const int light : {0, 1}) {
    const std::string palette = light ? "light" : "dark";
    benchmark::RegisterBenchmark(("cairo/window/" + palette).c_str(), BM_CairoWindow)
        ->Arg(light)
        ->Unit(benchmark::kMillisecond);
    // The measured loop also draws the Cairo frames, so the benchmark reports the time it sets
    // itself.
    benchmark::RegisterBenchmark(("ui/window/" + palette).c_str(), BM_Window)
        ->Arg(light)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("ui/textWidth/1000_cold", BM_TextWidthCold)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ui/textWidth/1000_cached", BM_TextWidthCached)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("ui/elideText/200_chars", BM_ElideLongLabel)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
