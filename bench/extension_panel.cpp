// An extension panel of 3,000 elements (nested columns, rows and groups of
// labels, buttons, checkboxes, sliders, numbers, dropdowns, lists and
// progress bars, 20 canvases of 200 draw commands and pictures) in a
// 420 × 1200 panel, on one thread, per frame:
// - tree building from the script's render answer, against
//   nlohmann::json::parse of the same text ("x_parse");
// - layout and paint into an 8-bit interface surface ("ms_per_frame"), the
//   paint against Cairo drawing the same shapes, glyphs and pictures
//   ("x_cairo"), with the layout's measureNode runs per element
//   ("measure_per_node").
// Targets: targets.tsv.
#include "app/extensions/script_panel.h"
#include "app/state/app_state.h"
#include "core/base/clock.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "media/image.h"
#include "script/engine.h"
#include "ui/painter.h"
#include "ui/text_paint.h"
#include "ui/theme.h"

#include "ui_cairo.h"

#include "anchored_loop.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tarn;
using namespace tarn::uibench;
using Node = app::ScriptPanel::Node;

constexpr int kW = 420, kH = 1200;
const gfx::Rect kBounds{0, 0, kW, kH};

// Sections of elements until the tree holds 3,000; every eighth section
// has a canvas whose pen draws 200 commands, every tenth a picture.
constexpr const char* kMain = R"JS(
var u = tarn.ui, no = function () {};
function draw(pen, w, h) {
  for (var i = 0; i < 50; ++i) {
    pen.fillRect(i * 7 % w, i * 3 % h, 20, 10, '#ff8000', 3);
    pen.line(0, i, w, h - i, 'text', 1);
    pen.circle(i * 11 % w, h / 2, 5, 'accent');
    pen.text('t' + i, 10, 20 + i, 'text');
  }
}
function section(i) {
  var kids = [
    u.column([u.label('Section ' + i + ' settings'),
              u.row([u.button('Apply ' + i, no), u.button('Reset', no, {style: 'primary'}),
                     u.checkbox('Live', i % 2, no)]),
              u.slider({label: 'Amount', min: 0, max: 10, value: i % 10}),
              u.number({label: 'Offset', value: i * 0.5, decimals: 1}),
              u.dropdown({label: 'Mode', options: ['Add', 'Screen', 'Multiply'], value: i % 3})]),
    u.row([u.column([u.label('Left ' + i), u.button('One', no)]),
           u.column([u.label('Right'), u.progress((i % 10) / 10)])]),
    u.list({items: ['Alpha', 'Beta', 'Gamma', 'Delta', 'Epsilon'], value: i % 5, rows: 3})
  ];
  if (i % 8 === 0 && i < 160) kids.push(u.canvas({height: 120, draw: draw}));
  if (i % 10 === 5) kids.push(u.image('pic.png', {height: 60}));
  return u.group('Section ' + i, kids);
}
function count(n) {
  var c = 1;
  (n.children || []).forEach(function (k) { c += count(k); });
  return c;
}
tarn.ui.panel(function () {
  var outer = [], total = 1, i = 0;
  while (total < 3000) {
    var block = [];
    for (var k = 0; k < 8 && total < 3000; ++k) {
      var s = section(i++);
      total += count(s);
      block.push(s);
    }
    outer.push(u.column(block));
    ++total;
  }
  return u.column({padding: 4}, outer);
});
)JS";

std::size_t nodeCount(const Node& node) {
  std::size_t n = 1;
  for (const Node& child : node.children)
    n += nodeCount(child);
  return n;
}

struct Fixture {
  core::ManualClock clock{100};
  std::unique_ptr<app::AppState> state;
  std::unique_ptr<app::ScriptPanel> panel;
  std::filesystem::path folder;
  std::string answer;
  gfx::SurfaceRef surface =
      gfx::Surface::make(kW, kH, gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);

  Fixture() {
    ui::loadUiFonts(fontsDir());
    folder = std::filesystem::temp_directory_path() /
             ("tarn_bench_extension_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "main.js", std::ios::binary) << kMain;
    media::VideoFrame picture;
    picture.width = 64;
    picture.height = 32;
    for (int i = 0; i < 64 * 32; ++i)
      picture.pixels8.insert(picture.pixels8.end(),
                             {std::uint8_t(i % 64 * 4), std::uint8_t(i / 64 * 8), 200, 255});
    media::savePng((folder / "pic.png").string(), picture);

    app::AppStateServices services;
    services.clock = &clock;
    services.logLine = [](std::string_view) {};
    services.noSound = true;
    state = std::make_unique<app::AppState>(std::move(services));
    app::ExtensionManifest manifest;
    manifest.id = "com.bench.panel";
    manifest.name = "Bench";
    manifest.folder = folder.generic_string() + "/";
    panel = std::make_unique<app::ScriptPanel>(*state, manifest);
    panel->engine->call("__tarn_ui_render", {}, &answer, 10);
    panel->buildTree(answer);
    panel->setBounds(kBounds);
  }
  ~Fixture() {
    panel.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  void paint() {
    ui::Painter painter(surface->canvas());
    painter.fillRect(kBounds, panel->background());
    panel->paint(painter);
    surface->canvas().flush();
  }
};

// ---- Cairo drawing the same shapes and glyphs ------------------------------

struct CairoScene {
  struct Op {
    enum Kind { Fill, Circle, Glyphs, Picture, Clip, Unclip };
    Kind kind = Fill;
    gfx::Rect r{};
    float radius = 0;
    std::uint32_t colour = 0;
    cairo_scaled_font_t* font = nullptr;
    std::vector<cairo_glyph_t> glyphs{};
    gfx::Rect dst{};
  };
  std::vector<Op> ops;
  CairoFonts fonts;
  cairo_surface_t* picture = nullptr;
  int pictureW = 0, pictureH = 0;

  ~CairoScene() {
    if (picture) cairo_surface_destroy(picture);
  }

  void fill(const gfx::Rect& r, float radius, std::uint32_t c) {
    ops.push_back({Op::Fill, r, radius, c});
  }
  void circle(float cx, float cy, float radius, std::uint32_t c) {
    ops.push_back({Op::Circle, {cx - radius, cy - radius, cx + radius, cy + radius}, radius, c});
  }
  // As Painter::drawText places a line in its box, shortened first.
  void text(std::string_view str, const gfx::Rect& box, int role, std::uint32_t c,
            ui::Align align = ui::Align::Left, float most = 1e9f) {
    const std::string shown = ui::elideText(str, role, most);
    const auto s = ui::shapeText(shown, role);
    if (!s->font.typeface || s->runs.empty()) return;
    const auto [x, baseline] = linePlace(*s, box, align);
    Op op{Op::Glyphs, {}, 0, c};
    op.font = fonts.font(s->font.typeface, s->font.size);
    op.glyphs = cairoGlyphs(*s, x, baseline);
    ops.push_back(std::move(op));
  }
};

// The laid-out tree as the panel paints it, node by node.
void mirror(CairoScene& c, const app::ScriptPanel& panel, const Node& node) {
  const gfx::Rect& r = node.rect;
  const std::string& type = node.type;
  const bool container = type == "column" || type == "row" || type == "group";
  if (!container && (r.isEmpty() || r.bottom < kBounds.top || r.top > kBounds.bottom)) return;
  const ui::Theme& t = ui::theme();
  gfx::Rect ctl = r;
  if (app::hasProp(node.props, "label") && type != "button" && type != "checkbox") {
    const gfx::Rect label = app::labelRect(r, true);
    c.text(app::textProp(node.props, "label"), label, 0, t.text2, ui::Align::Left, label.width());
    ctl = app::controlRect(r, true);
  }
  const float mid = (r.top + r.bottom) / 2;
  if (type == "column" || type == "row") {
    for (const Node& child : node.children)
      mirror(c, panel, child);
  } else if (type == "group") {
    c.text(app::textProp(node.props, "title"), {r.left + 20, r.top, r.right, r.top + 26}, 1,
           t.text);
    if (panel.groupIsOpen(node))
      for (const Node& child : node.children)
        mirror(c, panel, child);
  } else if (type == "label") {
    c.text(app::textProp(node.props, "text"), r, 0, t.text, ui::Align::Left, r.width());
  } else if (type == "button") {
    c.fill(r, 8, t.control);
    c.text(app::textProp(node.props, "label"), r, 1, t.text, ui::Align::Center, r.width() - 12);
  } else if (type == "checkbox") {
    c.fill({r.left + 1, mid - 7, r.left + 15, mid + 7}, 4, t.accent);
    c.text(app::textProp(node.props, "label"), {r.left + 22, r.top, r.right, r.bottom}, 0, t.text);
  } else if (type == "dropdown") {
    c.fill(ctl, 6, t.raised);
    c.text("Screen", {ctl.left + 8, ctl.top, ctl.right - 22, ctl.bottom}, 0, t.text,
           ui::Align::Left, ctl.width() - 30);
  } else if (type == "list") {
    c.fill(r, 6, t.raised);
    c.ops.push_back({CairoScene::Op::Clip, {r.left + 2, r.top + 2, r.right - 2, r.bottom - 2}});
    const auto& items = app::arrayProp(node.props, "items");
    for (std::size_t i = 0; i < items.size(); ++i) {
      const float top = r.top + 2 + 22 * float(i);
      if (top >= r.bottom) break;
      const gfx::Rect row{r.left + 2, top, r.right - 2, top + 22};
      if (int(i) == int(app::numberProp(node.props, "value", -1))) c.fill(row, 5, t.selection);
      c.text(app::valueText(items[i]), {row.left + 8, row.top, row.right - 8, row.bottom}, 0,
             t.text, ui::Align::Left, row.width() - 16);
    }
    c.ops.push_back({CairoScene::Op::Unclip});
  } else if (type == "progress") {
    c.fill({r.left, mid - 3, r.right, mid + 3}, 3, t.raised);
    const float f = float(app::numberProp(node.props, "value", 0));
    if (f > 0) c.fill({r.left, mid - 3, r.left + f * r.width(), mid + 3}, 3, t.accent);
  } else if (type == "number") {
    c.fill(ctl, 6, t.raised);
    c.text(app::formatNumber(app::numberProp(node.props, "value", 0), 1),
           {ctl.left + 8, ctl.top, ctl.right - 8, ctl.bottom}, 5, t.value);
  } else if (type == "slider") {
    const float cm = (ctl.top + ctl.bottom) / 2;
    const gfx::Rect track{ctl.left + 6, cm - 2, ctl.right - 62, cm + 2};
    const float f = float(app::numberProp(node.props, "value", 0) / 10);
    c.fill(track, 2, t.raised);
    c.fill({track.left, track.top, track.left + f * track.width(), track.bottom}, 2, t.accent);
    c.circle(track.left + f * track.width(), cm, 6, t.text);
    c.text(app::formatNumber(app::numberProp(node.props, "value", 0), 1),
           {ctl.right - 52, ctl.top, ctl.right, ctl.bottom}, 5, t.value, ui::Align::Right);
  } else if (type == "image") {
    const float s = std::min(r.height() / float(c.pictureH), r.width() / float(c.pictureW));
    const float w = float(c.pictureW) * s, h = float(c.pictureH) * s;
    const float x = (r.left + r.right - w) / 2, y = (r.top + r.bottom - h) / 2;
    CairoScene::Op op{CairoScene::Op::Picture, r};
    op.dst = {x, y, x + w, y + h};
    c.ops.push_back(std::move(op));
  }
}

void paintCairo(cairo_t* cr, const CairoScene& c) {
  for (const CairoScene::Op& op : c.ops) {
    switch (op.kind) {
    case CairoScene::Op::Fill:
      cairoRoundRect(cr, op.r, op.radius);
      cairoColour(cr, op.colour);
      cairo_fill(cr);
      break;
    case CairoScene::Op::Circle:
      cairoFillCircle(cr, op.r, op.radius, op.colour);
      break;
    case CairoScene::Op::Glyphs:
      cairoShowGlyphs(cr, op.font, op.glyphs, op.colour);
      break;
    case CairoScene::Op::Picture:
      cairoClipRect(cr, op.r);
      cairo_translate(cr, op.dst.left, op.dst.top);
      cairo_scale(cr, op.dst.width() / c.pictureW, op.dst.height() / c.pictureH);
      cairo_set_source_surface(cr, c.picture, 0, 0);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
      cairo_paint(cr);
      cairo_restore(cr);
      break;
    case CairoScene::Op::Clip:
      cairoClipRect(cr, op.r);
      break;
    case CairoScene::Op::Unclip:
      cairo_restore(cr);
      break;
    }
  }
}

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_TreeBuild(benchmark::State& state) {
  Fixture& f = fixture();
  const benchkit::AnchoredTimes times = benchkit::runAgainstAnchor(
      state, f.answer.size(), [&f] { f.panel->buildTree(f.answer); },
      [&f] { benchmark::DoNotOptimize(nlohmann::json::parse(f.answer)); });
  state.counters["nodes"] = double(nodeCount(f.panel->root));
  benchkit::reportAgainstAnchor(state, times, "build_ms", "parse_ms", "x_parse");
}
BENCHMARK(BM_TreeBuild)
    ->Name("extension/treeBuild")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_LayoutPaint(benchmark::State& state) {
  Fixture& f = fixture();
  f.panel->buildTree(f.answer);
  f.panel->layout();
  f.paint(); // pictures loaded, texts shaped
  CairoScene scene;
  scene.picture = cairo_image_surface_create_from_png((f.folder / "pic.png").c_str());
  scene.pictureW = cairo_image_surface_get_width(scene.picture);
  scene.pictureH = cairo_image_surface_get_height(scene.picture);
  scene.fill(kBounds, 0, f.panel->background());
  mirror(scene, *f.panel, f.panel->root);
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(target);

  using Clock = std::chrono::steady_clock;
  double layoutSeconds = 0, paintSeconds = 0;
  std::uint64_t measured = 0;
  const benchkit::AnchoredTimes times = benchkit::runAgainstAnchor(
      state, std::size_t(kW) * kH * 4,
      [&] {
        const std::uint64_t before = f.panel->measureCount;
        const auto t0 = Clock::now();
        f.panel->layout();
        layoutSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        measured += f.panel->measureCount - before;
        const auto t1 = Clock::now();
        f.paint();
        paintSeconds += std::chrono::duration<double>(Clock::now() - t1).count();
      },
      [&] {
        paintCairo(cr, scene);
        cairo_surface_flush(target);
      });
  cairo_destroy(cr);
  cairo_surface_destroy(target);
  if (state.iterations() == 0) return;
  const double n = double(state.iterations());
  const double nodes = double(nodeCount(f.panel->root));
  state.counters["ms_per_frame"] = times.ours / n * 1e3;
  state.counters["layout_ms"] = layoutSeconds / n * 1e3;
  state.counters["paint_ms"] = paintSeconds / n * 1e3;
  state.counters["cairo_ms"] = times.anchor / n * 1e3;
  state.counters["x_cairo"] = paintSeconds / times.anchor;
  state.counters["measure_per_node"] = double(measured) / n / nodes;
  state.counters["cairo_ops"] = double(scene.ops.size());
}
BENCHMARK(BM_LayoutPaint)
    ->Name("extension/layoutPaint")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
