// One frame of the program's first window at 1440×900, in the dark and the
// light palette, on one thread: the host paints the three panel cards with
// their titles and the move guide of a tab being dragged onto the viewer
// into the GPU context's window surface (whose framebuffer the canvas draws
// in), then the frame is presented. Also the idle frame: the state's tick,
// the paint and the present with nothing changed.
// Anchors in the same run, each run in turn with ours in one loop: memcpy of
// the window's 5,184,000 bytes, and Cairo drawing the same cards (with the
// toolkit's own shadow masks in the light palette; the dark palette has
// none), titles (cairo-ft faces of the same font files, the same glyphs at
// the same places), the dragged card's grip, drop target and label chip on
// an ARGB32 surface. Cairo lays each shadow mask down whole, the part under
// its card included, which the toolkit skips under an opaque card: the
// light anchor pays for that part. Ratios are printed as "x_memcpy" and
// "x_cairo"; "ms_per_frame" is paint and present together.
#include "app/shell/placeholder_window.h"
#include "app/shell/program_window.h"
#include "app/state/app_state.h"
#include "app/shell/state_shell_host.h"
#include "gpu/context.h"
#include "ui/fonts.h"
#include "ui/host.h"
#include "ui/painter.h"
#include "ui/text_paint.h"
#include "ui/theme.h"
#include "ui_cairo.h"

#include "anchored_loop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tarn;
using namespace tarn::uibench;

constexpr int kW = 1440, kH = 900;

// The toolkit's blurred mask of a rounded rectangle, placed where it draws it.
struct CairoShadow {
  cairo_surface_t* mask = nullptr;
  int x = 0, y = 0;
  std::uint32_t colour = 0;
};

CairoShadow cairoShadow(const gfx::Rect& r, float radius, std::uint32_t colour, float sigma,
                        float dy) {
  auto mask = gfx::blurredPathMask(
      gfx::Path().addRRect(gfx::Rect::makeWH(r.width(), r.height()), radius, radius),
      gfx::Matrix3(), sigma);
  return {maskSurface(*mask), int(std::round(r.left)) + mask->bounds.left,
          int(std::round(r.top + dy)) + mask->bounds.top, colour};
}

void paintShadow(cairo_t* cr, const CairoShadow& s) {
  cairoColour(cr, s.colour);
  cairo_mask_surface(cr, s.mask, s.x, s.y);
}

cairo_scaled_font_t* cairoRoleFont(ui::FontRole role) {
  const ui::Font f = ui::uiFont(role);
  return cairoFont(f.typeface->origin(), static_cast<float>(f.typeface->style().weight), f.size);
}

// A label's glyphs placed as the toolkit places them: vertically centred on
// the box, from its left edge (or centred across it).
std::vector<cairo_glyph_t> cairoGlyphs(const std::string& text, ui::FontRole role,
                                       const gfx::Rect& box, bool centred = false) {
  const auto shaped = ui::shapeText(text, role);
  const render::FontMetrics m = shaped->font.typeface->metrics(shaped->font.size);
  const float baseline = std::round((box.top + box.bottom) / 2 + (m.ascent - m.descent) / 2);
  float width = 0;
  for (const ui::TextRun& run : shaped->runs)
    width += run.advance;
  float pen = centred ? std::round(box.left + (box.width() - width) / 2) : box.left;
  std::vector<cairo_glyph_t> glyphs;
  for (const ui::TextRun& run : shaped->runs) {
    for (const render::ShapedGlyph& g : run.glyphs)
      glyphs.push_back({g.glyph, pen + g.x, baseline + g.y});
    pen += run.advance;
  }
  return glyphs;
}

struct NullWindow : ui::Window {
  void setCursor(int) override {}
  void startTextInput() override {}
  void stopTextInput() override {}
  std::string clipboardText() override { return {}; }
  void setClipboardText(const std::string&) override {}
};

// A state without a sound device or a log of its own.
app::AppStateServices quietState() {
  app::AppStateServices services;
  services.noSound = true;
  services.logLine = [](std::string_view) {};
  return services;
}

// The program's window content over a context whose surface hands each
// frame to nobody, as a window system that has taken it.
struct Program {
  NullWindow window;
  app::AppState state{quietState()};
  app::StateShellHost shell{state};
  ui::Host host{&window};
  app::PlaceholderWindow* main = nullptr;
  std::unique_ptr<gpu::Context> context;
  std::unique_ptr<app::WindowFrames> frames;

  explicit Program(bool dragging) {
    ui::loadUiFonts(fontsDir());
    state.resetToMainComp();
    auto root = std::make_unique<app::PlaceholderWindow>(shell);
    main = root.get();
    host.setRoot(std::move(root));
    host.paintHook = [this](ui::Painter& p) { main->paintOverlays(p); };
    host.resize(kW, kH);
    gpu::WindowHandles handles;
    handles.window = &window; // any window: the frames go nowhere
    handles.capabilities.formats = {gpu::cpu::TextureFormat::BGRA8Unorm};
    handles.capabilities.presentModes = {gpu::PresentMode::Mailbox};
    handles.present = [](const gpu::cpu::Texture& frame) { benchmark::DoNotOptimize(&frame); };
    context = gpu::Context::create(&handles);
    if (!context) return;
    frames = std::make_unique<app::WindowFrames>(*context, kW, kH);
    if (dragging) dragProjectTabOntoViewer();
  }

  // Presses the project card's title and drags it over the viewer's middle.
  void dragProjectTabOntoViewer() {
    const ui::DockArea::Node* project = main->dock().nodeOf(main->dock().findPanel("project"));
    const ui::DockArea::Node* viewer = main->dock().nodeOf(main->dock().findPanel("viewer"));
    const gfx::Point from{project->rect.left + 30, project->rect.top + 20};
    const gfx::Point to{(viewer->rect.left + viewer->rect.right) / 2,
                        (viewer->rect.top + viewer->rect.bottom) / 2};
    ui::InputEvent e;
    e.kind = ui::EventKind::MouseMove;
    e.x = from.x;
    e.y = from.y;
    host.dispatch(e);
    e.kind = ui::EventKind::MouseDown;
    e.button = 1;
    host.dispatch(e);
    e.kind = ui::EventKind::MouseMove;
    e.button = 0;
    for (int i = 1; i <= 4; ++i) {
      e.x = from.x + (to.x - from.x) * float(i) / 4;
      e.y = from.y + (to.y - from.y) * float(i) / 4;
      host.dispatch(e);
    }
  }

  void frame() {
    gfx::Canvas* canvas = frames->acquire();
    host.paint(*canvas, 1);
    frames->release({});
    frames->present();
  }
};

// The same picture drawn by Cairo.
struct CairoFrame {
  struct Title {
    cairo_scaled_font_t* font;
    std::vector<cairo_glyph_t> glyphs;
    std::uint32_t colour;
  };
  std::vector<gfx::Rect> cards;
  std::vector<CairoShadow> shadows; // two per card in the light palette
  std::vector<Title> titles;
  bool guide = false;
  // The dragged card's lit grip: its pill and six dots.
  gfx::Rect grip{};
  gfx::Rect target, chip;
  CairoShadow chipShadow;
  Title chipLabel;
  cairo_scaled_font_t* medium = nullptr;

  CairoFrame(Program& program, bool light) {
    const ui::Theme& t = ui::theme();
    medium = cairoRoleFont(ui::font_role::Medium);
    const auto& drag = program.main->dock().drag();
    for (const ui::Panel* panel : program.main->dock().panels) {
      const gfx::Rect r = program.main->dock().nodeOf(panel)->rect;
      cards.push_back(r);
      if (light) {
        shadows.push_back(
            cairoShadow(r, 14, (t.cardShadow & 0xFFFFFF) | ((t.cardShadow >> 24) / 3) << 24, 1, 1));
        shadows.push_back(cairoShadow(r, 14, t.cardShadow, 12, 6));
      }
      const bool dragged = drag.dragStarted && drag.pressedPanel == panel;
      if (dragged) grip = program.main->dock().gripRect(*program.main->dock().nodeOf(panel));
      titles.push_back({medium,
                        cairoGlyphs(panel->title, ui::font_role::Medium,
                                    {r.left + 16, r.top, r.right - 12, r.top + 40}),
                        dragged ? t.textDisabled : t.text});
    }
    guide = drag.dragStarted && drag.pressedPanel && drag.dropTarget.node;
    if (guide) {
      target = drag.dropTarget.rect;
      const std::string label = drag.pressedPanel->title;
      const float w = ui::textWidth(label, ui::font_role::Medium) + 20;
      const float x = std::clamp(drag.pointer.x - w / 2, 4.0f, kW - 4 - w);
      chip = {x, drag.pointer.y - 14, x + w, drag.pointer.y + 14};
      chipShadow = cairoShadow(chip, 8, t.popupShadow, 16, 8);
      chipLabel = {medium, cairoGlyphs(label, ui::font_role::Medium, chip, true), t.text};
    }
  }
  ~CairoFrame() {
    for (auto& s : shadows)
      cairo_surface_destroy(s.mask);
    if (chipShadow.mask) cairo_surface_destroy(chipShadow.mask);
    cairo_scaled_font_destroy(medium);
  }

  void paint(cairo_t* cr) const {
    const ui::Theme& t = ui::theme();
    cairoColour(cr, t.window);
    cairo_paint(cr);
    for (std::size_t i = 0; i < cards.size(); ++i) {
      for (std::size_t k = 2 * i; k < 2 * i + 2 && k < shadows.size(); ++k)
        paintShadow(cr, shadows[k]);
      cairoRoundRect(cr, cards[i], 14);
      cairoColour(cr, t.panel);
      cairo_fill(cr);
      const Title& title = titles[i];
      cairo_set_scaled_font(cr, title.font);
      cairoColour(cr, title.colour);
      cairo_show_glyphs(cr, title.glyphs.data(), int(title.glyphs.size()));
    }
    if (!grip.isEmpty()) {
      cairoRoundRect(cr, grip, 8);
      cairoColour(cr, t.control);
      cairo_fill(cr);
      const double cx = (grip.left + grip.right) / 2, cy = (grip.top + grip.bottom) / 2;
      cairoColour(cr, t.text);
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) {
          cairo_new_sub_path(cr);
          cairo_arc(cr, cx - 2.5 + 5.0 * i, cy - 5 + 5.0 * j, 1.3, 0, 2 * 3.14159265358979);
        }
      cairo_fill(cr);
    }
    if (guide) {
      cairoRoundRect(cr, target, 14);
      cairoColour(cr, (t.accent & 0xFFFFFF) | 0x33000000);
      cairo_fill(cr);
      cairoRoundRect(cr, target.outset(-1), 14);
      cairoColour(cr, (t.accentBright & 0xFFFFFF) | 0xCC000000);
      cairo_set_line_width(cr, 2);
      cairo_stroke(cr);
      paintShadow(cr, chipShadow);
      cairoRoundRect(cr, chip, 8);
      cairoColour(cr, t.popup);
      cairo_fill(cr);
      cairoRoundRect(cr, chip.outset(-0.5f), 8);
      cairoColour(cr, t.hairline);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
      cairo_set_scaled_font(cr, chipLabel.font);
      cairoColour(cr, chipLabel.colour);
      cairo_show_glyphs(cr, chipLabel.glyphs.data(), int(chipLabel.glyphs.size()));
    }
    cairo_surface_flush(cairo_get_target(cr));
  }
};

// Ours (paint, copy into the window surface, present), with Cairo and
// memcpy run in turn in the same loop. The reported time is ours alone.
void run(benchmark::State& state, bool dragging, bool idle) {
  const bool light = state.range(0) != 0;
  ui::setAppearance(light ? "Light" : "Dark");
  Program program(dragging);
  if (!program.frames) {
    state.SkipWithError("no GPU context");
    return;
  }
  program.frame(); // the steady state: shapes, masks and glyphs cached
  CairoFrame cairoFrame(program, light);
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(target);
  cairoFrame.paint(cr);
  double now = 1000;
  const benchkit::AnchoredTimes times = benchkit::runAgainstAnchor(
      state, std::size_t(kW) * kH * 4,
      [&] {
        if (idle) program.state.tick(now += 1.0 / 60);
        program.frame();
      },
      [&] { cairoFrame.paint(cr); });
  cairo_destroy(cr);
  cairo_surface_destroy(target);
  benchkit::reportAgainstAnchor(state, times, "ms_per_frame", "cairo_ms", "x_cairo");
}

void BM_ShellFrameDraggingTab(benchmark::State& state) {
  run(state, true, false);
}
void BM_ShellIdleFrame(benchmark::State& state) {
  run(state, false, true);
}

BENCHMARK(BM_ShellFrameDraggingTab)
    ->ArgName("light")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShellIdleFrame)
    ->ArgName("light")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
