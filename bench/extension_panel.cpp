// An extension panel of 3,000 elements (nested columns, rows and groups of
// labels, buttons, checkboxes, sliders, numbers, dropdowns, lists and
// progress bars, 20 canvases of 200 draw commands and pictures) in a
// 420 × 1200 panel, on one thread, per frame:
// - tree building from the script's render answer, against
//   nlohmann::json::parse of the same text ("x_parse");
// - layout and paint into an 8-bit interface surface ("ms_per_frame"), the
//   paint against Cairo drawing the same shapes, glyphs and pictures, the
//   canvases' commands replayed the same way ("x_cairo"), with the layout's measureNode runs per
//   element
//   ("measure_per_node").
// Targets: targets.tsv.
#include "app/extensions/script_panel.h"
#include "app/extensions/script_panel_draw.h"
#include "app/state/app_state.h"
#include "core/base/clock.h"
#include "gfx/canvas.h"
#include "gfx/filters.h"
#include "gfx/surface.h"
#include "media/image.h"
#include "script/engine.h"
#include "ui/paint_caches.h"
#include "ui/painter.h"
#include "ui/text_paint.h"
#include "ui/theme.h"

#include "ui_cairo.h"

#include "anchored_loop.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tarn;
using namespace tarn::uibench;
using Node = app::ScriptPanel::Node;

// Builds one scripted panel, then times its tree building, layout and painting beside a reference
// that does comparable work. The shared Fixture writes the script and a picture to disk, has the
// script render once and keeps that answer, so both benchmarks start from the same text. For the
// paint comparison, mirror() walks the laid-out tree once and records a flat CairoScene, which
// paintCairo() then replays for each anchor run; canvas ops go through CairoReplay, which
// interprets the panel's own command lists. The panel must be laid out and painted before mirror()
// runs, because it reads node rectangles and draw lists.
constexpr int kW = 420, kH = 1200;
const gfx::Rect kBounds{0, 0, kW, kH};

// Sections of elements until the tree holds 3,000; every eighth section
// has a canvas whose pen draws 200 commands (a card with a gradient and a
// shadow, a turned dashed line, a radial gradient and a picture, then small
// rectangles, lines, circles and texts), every tenth a picture.
constexpr const char* kMain = R"JS(
var u = tarn.ui, no = function () {};
function draw(pen, w, h) {
  pen.save();
  pen.clipRect(10, 10, 140, 60, 6);
  pen.setShadow('#00000080', 6, 2, 3);
  pen.fillRect(20, 20, 120, 40, pen.linearGradient(20, 0, 140, 0, ['#ff8000', '#2060ff']), 6);
  pen.restore();
  pen.save();
  pen.rotate(3, w / 2, h / 2);
  pen.setDash([4, 2]);
  pen.line(10, 100, w - 10, 100, 'accent', 2);
  pen.circle(200, 60, 30, pen.radialGradient(200, 60, 30, [[0, '#ffffff'], [1, '#ffffff00']]));
  pen.restore();
  pen.image('pic.png', w - 70, 10, 64, 32, {opacity: 0.9});
  for (var i = 0; i < 47; ++i) {
    pen.fillRect(i * 7 % w, i * 3 % h, 20, 10, '#ff8000', 3);
    pen.line(0, i, w, h - i, 'text', 1);
    pen.circle(i * 11 % w, h / 2, 5, 'accent');
    pen.text('t' + i, 10, 20 + i, {color: 'text'});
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

// Counts the node itself plus all its descendants, so a leaf gives 1 and a row with three buttons
// gives 4. The script counts its elements the same way while it fills the tree.
std::size_t nodeCount(const Node& node) {
  std::size_t n = 1;
  for (const Node& child : node.children)
    n += nodeCount(child);
  return n;
}

// Everything both benchmarks share. Members are destroyed in reverse order, so the clock, whose
// address the state's services are given, outlives the state, and the state outlives the panel
// made from it.
struct Fixture {
  core::ManualClock clock{100};
  std::unique_ptr<app::AppState> state;
  std::unique_ptr<app::ScriptPanel> panel;
  std::filesystem::path folder;
  // The script's render answer as text, kept so that the tree can be rebuilt from it without
  // running the script again.
  std::string answer;
  gfx::SurfaceRef surface =
      gfx::Surface::make(kW, kH, gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
  // The panel's paints keep what they draw here, as the window's host would.
  ui::PaintCaches caches;

  // The order matters: fonts first, then the script and the picture on disk, then the state, and
  // only then the panel, whose manifest points at that folder. The last steps render once, build
  // the tree and give it its bounds.
  Fixture() {
    ui::loadUiFonts(fontsDir());
    // The process id keeps two benchmark runs at the same time from sharing, and deleting, one
    // folder.
    folder = std::filesystem::temp_directory_path() /
             ("tarn_bench_extension_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the panel is created.
    std::ofstream(folder / "main.js", std::ios::binary) << kMain;
    media::VideoFrame picture;
    picture.width = 64;
    picture.height = 32;
    // Red grows with the column and green with the row, at fixed blue and full alpha: i = 65 is
    // column 1, row 1 and gives (4, 8, 200, 255). The largest values are 252 and 248, so neither
    // channel wraps.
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
    panel->callFunction("__tarn_ui_render", {}, &answer);
    panel->buildTree(answer);
    panel->setBounds(kBounds);
  }
  // The panel goes before the folder it was loaded from. The error_code overload is used so that a
  // failed removal is ignored and does not throw out of a destructor.
  ~Fixture() {
    panel.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // One whole frame: the background, the panel, then the flush. The flush belongs to the timed
  // work, just as the Cairo side flushes its surface inside its own timed call.
  void paint() {
    ui::Painter painter(surface->canvas(), caches);
    painter.fillRect(kBounds, panel->background());
    panel->paint(painter);
    surface->canvas().flush();
  }
};

// ---- Cairo drawing the same shapes and glyphs ------------------------------

// A canvas's draw list as the panel keeps it, with its texts shaped ahead
// (the panel's shaped texts are kept too): Cairo replays the same commands.
struct CairoCanvas {
  // Points into the panel's own draw lists and is not a copy, so the panel has to keep that list
  // for as long as the scene is replayed.
  const nlohmann::json* commands = nullptr;
  gfx::Rect r{};
  struct Text {
    cairo_scaled_font_t* font = nullptr;
    std::vector<cairo_glyph_t> glyphs; // pen at 0 on the baseline
    // The width already includes the scale. The scale is the size asked for over the size the text
    // was shaped at, so 18 over a shaped 12 gives 1.5.
    float width = 0, scale = 1;
  };
  std::map<std::size_t, Text> texts; // by command index
};

// A flat recording of one frame in paint order. Text is shortened, shaped and placed while
// recording, so a replay spends its time on drawing alone. The scene owns its picture and destroys
// it, so it must not be copied.
struct CairoScene {
  struct Op {
    // Clip leaves a saved Cairo state open and Unclip restores it, so each Clip needs exactly one
    // Unclip after it in the list.
    enum Kind { Fill, Circle, Glyphs, Picture, Clip, Unclip, Canvas };
    Kind kind = Fill;
    gfx::Rect r{};
    float radius = 0;
    std::uint32_t colour = 0;
    cairo_scaled_font_t* font = nullptr;
    std::vector<cairo_glyph_t> glyphs{};
    // Where the whole picture lands, while r is the area it is clipped to.
    gfx::Rect dst{};
  };
  std::vector<Op> ops;
  std::vector<CairoCanvas> canvases; // Canvas ops hold an index here in `radius`
  CairoFonts fonts;
  cairo_surface_t* picture = nullptr;
  int pictureW = 0, pictureH = 0;

  ~CairoScene() {
    if (picture) cairo_surface_destroy(picture);
  }

  void fill(const gfx::Rect& r, float radius, std::uint32_t c) {
    ops.push_back({Op::Fill, r, radius, c});
  }
  // The op carries the circle's bounding box as well as its radius: centre (100, 50) with radius 6
  // becomes the box from (94, 44) to (106, 56).
  void circle(float cx, float cy, float radius, std::uint32_t c) {
    ops.push_back({Op::Circle, {cx - radius, cy - radius, cx + radius, cy + radius}, radius, c});
  }
  // As Painter::drawText places a line in its box, shortened first.
  void text(std::string_view str, const gfx::Rect& box, int role, std::uint32_t c,
            ui::Align align = ui::Align::Left, float most = 1e9f) {
    const std::string shown = ui::elideText(str, role, most);
    const auto s = ui::shapeText(shown, role);
    // Text without a typeface or without any glyph runs adds no op at all.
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
  // Only leaves are dropped when they are empty or outside the panel; containers pass, and each
  // child is then tested by itself. With the bottom bound at 1200, a leaf starting at 1250 is left
  // out, while one starting exactly at 1200 is kept.
  if (!container && (r.isEmpty() || r.bottom < kBounds.top || r.top > kBounds.bottom)) return;
  const ui::Theme& t = ui::theme();
  gfx::Rect ctl = r;
  // A button or checkbox draws its label inside itself. For the other types the label gets its own
  // part of the rectangle, and ctl becomes what is left for the control.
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
    // A closed group still shows its title, but none of its children are recorded.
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
    // The rows are clipped two pixels inside the box, so the last row may be cut off part of the
    // way down.
    c.ops.push_back({CairoScene::Op::Clip, {r.left + 2, r.top + 2, r.right - 2, r.bottom - 2}});
    const auto& items = app::arrayProp(node.props, "items");
    for (std::size_t i = 0; i < items.size(); ++i) {
      const float top = r.top + 2 + 22 * float(i);
      // Leaves the loop and not the function, because the Unclip below must still be recorded to
      // balance the Clip above.
      if (top >= r.bottom) break;
      const gfx::Rect row{r.left + 2, top, r.right - 2, top + 22};
      // A missing value reads as -1, which matches no row, so nothing is highlighted.
      if (int(i) == int(app::numberProp(node.props, "value", -1))) c.fill(row, 5, t.selection);
      c.text(app::valueText(items[i]), {row.left + 8, row.top, row.right - 8, row.bottom}, 0,
             t.text, ui::Align::Left, row.width() - 16);
    }
    c.ops.push_back({CairoScene::Op::Unclip});
  } else if (type == "progress") {
    c.fill({r.left, mid - 3, r.right, mid + 3}, 3, t.raised);
    // The value is a fraction of the full width: 0.3 of a bar 200 wide fills 60. At 0 the second
    // fill is left out.
    const float f = float(app::numberProp(node.props, "value", 0));
    if (f > 0) c.fill({r.left, mid - 3, r.left + f * r.width(), mid + 3}, 3, t.accent);
  } else if (type == "number") {
    c.fill(ctl, 6, t.raised);
    c.text(app::formatNumber(app::numberProp(node.props, "value", 0), 1),
           {ctl.left + 8, ctl.top, ctl.right - 8, ctl.bottom}, 5, t.value);
  } else if (type == "slider") {
    const float cm = (ctl.top + ctl.bottom) / 2;
    // The track leaves 6 pixels on the left and 62 on the right, where the number is written. A
    // control 268 wide therefore has a track of 200.
    const gfx::Rect track{ctl.left + 6, cm - 2, ctl.right - 62, cm + 2};
    // Dividing by 10 fits the range of 0 to 10 that the script gives its sliders. A value of 4
    // gives 0.4, which puts the knob 80 pixels along a track of 200. Another range in the script
    // needs another divisor here.
    const float f = float(app::numberProp(node.props, "value", 0) / 10);
    c.fill(track, 2, t.raised);
    c.fill({track.left, track.top, track.left + f * track.width(), track.bottom}, 2, t.accent);
    c.circle(track.left + f * track.width(), cm, 6, t.text);
    c.text(app::formatNumber(app::numberProp(node.props, "value", 0), 1),
           {ctl.right - 52, ctl.top, ctl.right, ctl.bottom}, 5, t.value, ui::Align::Right);
  } else if (type == "canvas") {
    // The key has to be spelled as in the panel's draw list map: the node's key, then the size cut
    // to whole numbers, so 380.6 by 120 ends in "@380x120". A canvas whose key is not found is
    // left out of the scene.
    const std::string key = node.key + "@" + std::to_string(std::int64_t(r.width())) + "x" +
                            std::to_string(std::int64_t(r.height()));
    const auto found = panel.drawLists().find(key);
    if (found == panel.drawLists().end()) return;
    CairoCanvas canvas;
    canvas.commands = &found->second;
    canvas.r = r;
    for (std::size_t i = 0; i < found->second.size(); ++i) {
      const nlohmann::json& cmd = found->second[i];
      // The size test comes first, so the fixed indexes up to 6 used below, and later in the
      // replay, exist for every text that is kept.
      if (cmd.size() < 7 || cmd[0] != "tx") continue;
      // A text argument that is not a string is shown as its JSON form, so the number 12 becomes
      // "12".
      const std::string str = cmd[1].is_string() ? cmd[1].get<std::string>() : cmd[1].dump();
      const auto shaped = ui::shapeText(str, app::fontRoleFor(cmd[5], 0));
      if (!shaped || !shaped->font.typeface || shaped->runs.empty()) continue;
      CairoCanvas::Text text;
      if (cmd.size() > 7 && cmd[7].is_number() && cmd[7].get<double>() > 0)
        text.scale = cmd[7].get<float>() / shaped->font.size;
      text.font = c.fonts.font(shaped->font.typeface, shaped->font.size);
      text.glyphs = cairoGlyphs(*shaped, 0, 0);
      text.width = shaped->width * text.scale;
      // Stored under the command's position in the list, which is how the replay finds the glyphs
      // again when it reaches that command.
      canvas.texts.emplace(i, std::move(text));
    }
    // The size is read before the push below, so it is the index this canvas is about to get: 0
    // for the first one.
    CairoScene::Op op{CairoScene::Op::Canvas, r, float(c.canvases.size())};
    c.canvases.push_back(std::move(canvas));
    c.ops.push_back(std::move(op));
  } else if (type == "image") {
    // The smaller ratio makes the whole picture fit without distortion. In a 400 by 60 box, a 64
    // by 32 picture gets min(1.875, 6.25) = 1.875, so it is drawn 120 by 60 and starts 140 pixels
    // from the left. The scene's picture size must be set before this runs.
    const float s = std::min(r.height() / float(c.pictureH), r.width() / float(c.pictureW));
    const float w = float(c.pictureW) * s, h = float(c.pictureH) * s;
    const float x = (r.left + r.right - w) / 2, y = (r.top + r.bottom - h) / 2;
    CairoScene::Op op{CairoScene::Op::Picture, r};
    op.dst = {x, y, x + w, y + h};
    c.ops.push_back(std::move(op));
  }
}

// The panel's canvas replay in Cairo: the same commands and draw state,
// the drop shadow as a group of the shape in the shadow's colour blurred by
// the same Gaussian (Cairo has no blur of its own).
class CairoReplay {
public:
  // Keeps references only, so the scene and the canvas must outlive the replay. Each canvas gets a
  // new object, which starts it with default draw state and an empty path.
  CairoReplay(cairo_t* cr, const CairoScene& scene, const CairoCanvas& canvas)
      : cr_(cr), scene_(scene), canvas_(canvas) {}

  // Moves the origin to the canvas's top left corner, since commands use coordinates relative to
  // it, and clips to its box. Entries that are not arrays starting with a string are skipped,
  // because command() reads the name without checking.
  void run() {
    cairo_save(cr_);
    cairoClipRect(cr_, canvas_.r);
    cairo_translate(cr_, canvas_.r.left, canvas_.r.top);
    const nlohmann::json& list = *canvas_.commands;
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].is_array() && !list[i].empty() && list[i][0].is_string()) command(i, list[i]);
    // Closes the saves that the list itself left open, so a list with more "sv" than "rs" cannot
    // shift what is drawn after the canvas.
    for (; !saved_.empty(); saved_.pop_back())
      cairo_restore(cr_);
    // Two restores: one for the state that cairoClipRect saved, one for the save at the top.
    cairo_restore(cr_);
    cairo_restore(cr_);
  }

private:
  // The draw state that "sv" and "rs" keep in step with Cairo's own saved state. The path is not
  // part of it, so a path under construction survives a restore.
  struct State {
    double alpha = 1;
    cairo_operator_t op = CAIRO_OPERATOR_OVER;
    std::vector<double> dashes;
    // Set by rotation and scaling but not by translation; it decides whether lines are
    // antialiased.
    bool shadowOn = false, transformed = false;
    std::uint32_t shadowColour = 0;
    double shadowBlur = 0, shadowX = 0, shadowY = 0;
  };

  // A missing or non-numeric argument counts as 0, so short commands need no checks where they are
  // drawn.
  static double num(const nlohmann::json& c, std::size_t i) {
    return i < c.size() && c[i].is_number() ? c[i].get<double>() : 0.0;
  }
  // The null is static, so the returned reference stays valid for an index past the end.
  static const nlohmann::json& arg(const nlohmann::json& c, std::size_t i) {
    static const nlohmann::json kNull;
    return i < c.size() ? c[i] : kNull;
  }

  // The colour or gradient as Cairo's source, at the state's alpha.
  void source(const nlohmann::json& colour) {
    const std::uint32_t text = ui::theme().text;
    if (colour.is_object() && colour.contains("$grad") && colour.contains("stops") &&
        colour.contains("p")) {
      const auto& stops = colour["stops"];
      const auto& p = colour["p"];
      const bool radial = colour["$grad"] == "radial";
      // A gradient needs two stops, and three numbers if radial or four if linear. Otherwise it
      // falls through to the plain colour below. With a single stop, the even spacing would divide
      // by zero.
      if (stops.size() >= 2 && p.size() >= (radial ? 3u : 4u)) {
        cairo_pattern_t* g =
            radial ? cairo_pattern_create_radial(p[0].get<double>(), p[1].get<double>(), 0,
                                                 p[0].get<double>(), p[1].get<double>(),
                                                 std::max(p[2].get<double>(), 0.001))
                   : cairo_pattern_create_linear(p[0].get<double>(), p[1].get<double>(),
                                                 p[2].get<double>(), p[3].get<double>());
        for (std::size_t i = 0; i < stops.size(); ++i) {
          const auto& stop = stops[i];
          // A stop is either a pair of position and colour or a bare colour. Bare colours are
          // spread evenly by index, so three of them land at 0, 0.5 and 1.
          const bool placed = stop.is_array() && stop.size() == 2 && stop[0].is_number();
          const double at = placed ? stop[0].get<double>() : double(i) / double(stops.size() - 1);
          const std::uint32_t argb = app::parseColor(placed ? stop[1] : stop, text);
          cairo_pattern_add_color_stop_rgba(g, at, ((argb >> 16) & 0xFF) / 255.0,
                                            ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                                            (argb >> 24) / 255.0 * state_.alpha);
        }
        cairo_set_source(cr_, g);
        // Cairo's context holds its own reference to the source, so this only gives up ours.
        cairo_pattern_destroy(g);
        return;
      }
    }
    const std::uint32_t argb = app::parseColor(colour, text);
    cairo_set_source_rgba(cr_, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                          (argb & 0xFF) / 255.0, (argb >> 24) / 255.0 * state_.alpha);
  }

  // The shape (its path set up by `shape`, then filled or stroked by
  // `paint`) under its shadow.
  template <typename Shape, typename Paint>
  void draw(const nlohmann::json& colour, const Shape& shape, const Paint& paint) {
    // With a shadow on, shape and paint run twice: once into a group in the shadow's colour, then
    // again for the shape itself. Both must therefore be repeatable, and together they must leave
    // Cairo's save count unchanged. Popping the group also undoes the offset set inside it.
    if (state_.shadowOn) {
      cairo_push_group(cr_);
      cairo_translate(cr_, state_.shadowX, state_.shadowY);
      const std::uint32_t s = state_.shadowColour;
      cairo_set_source_rgba(cr_, ((s >> 16) & 0xFF) / 255.0, ((s >> 8) & 0xFF) / 255.0,
                            (s & 0xFF) / 255.0, (s >> 24) / 255.0 * state_.alpha);
      shape();
      paint();
      cairo_pattern_t* group = cairo_pop_group(cr_);
      // The Gaussian's sigma is half the blur value, so a blur of 6 is drawn with a sigma of 3.
      blur(group, state_.shadowBlur / 2);
      cairo_set_source(cr_, group);
      cairo_paint(cr_);
      cairo_pattern_destroy(group);
    }
    source(colour);
    shape();
    paint();
  }

  // Blurs the group's pixels in place. A sigma that is zero, negative or not a number leaves them
  // alone. The four channels can be blurred separately because Cairo's pixels are premultiplied,
  // and their byte order makes no difference for the same reason.
  static void blur(cairo_pattern_t* group, double sigma) {
    cairo_surface_t* s = nullptr;
    if (!(sigma > 0) || cairo_pattern_get_surface(group, &s) != CAIRO_STATUS_SUCCESS) return;
    // Pending drawing has to reach the pixels before they are read directly; the matching
    // mark_dirty at the end tells Cairo they were changed behind its back.
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    if (!data) return;
    // The float copy is tightly packed, while a surface row may be longer than w * 4 bytes, so the
    // two are indexed with different row lengths.
    std::vector<float> f(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * 4; ++x)
        f[std::size_t(y) * w * 4 + x] = data[std::size_t(y) * stride + x] / 255.0f;
    gfx::gaussianBlur(f.data(), w, h, 4, float(sigma), float(sigma));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * 4; ++x)
        data[std::size_t(y) * stride + x] = static_cast<unsigned char>(
            std::clamp(f[std::size_t(y) * w * 4 + x], 0.0f, 1.0f) * 255.0f + 0.5f);
    cairo_surface_mark_dirty(s);
  }

  // A width of zero or less is drawn as 1. The dash is set on each stroke, even to none, because
  // the context would otherwise keep the one from an earlier stroke.
  void stroke(double width, bool dashed) {
    cairo_set_line_width(cr_, width > 0 ? width : 1);
    if (dashed && state_.dashes.size() >= 2)
      cairo_set_dash(cr_, state_.dashes.data(), int(state_.dashes.size()), 0);
    else
      cairo_set_dash(cr_, nullptr, 0, 0);
    cairo_stroke(cr_);
  }

  void roundRect(double x, double y, double w, double h, double radius) {
    cairo_new_path(cr_);
    if (radius > 0)
      cairoRoundRect(cr_, {float(x), float(y), float(x + w), float(y + h)}, radius);
    else
      cairo_rectangle(cr_, x, y, w, h);
  }

  // Runs one command by its name, with its arguments from index 1 on; an unknown name does
  // nothing. The index is needed only to look up texts shaped ahead.
  void command(std::size_t index, const nlohmann::json& c) {
    const std::string& name = c[0].get_ref<const std::string&>();
    if (name == "fr") {
      draw(
          arg(c, 5), [&] { roundRect(num(c, 1), num(c, 2), num(c, 3), num(c, 4), num(c, 6)); },
          [&] { cairo_fill(cr_); });
    } else if (name == "sr") {
      // The path is moved in by half the line width so that the stroke stays inside the rectangle.
      // For x = 10, width 100 and a line of 4, the path runs from 12 to 108 and the stroke covers
      // 10 to 110.
      const double w = num(c, 6), h = w / 2;
      draw(
          arg(c, 5),
          [&] { roundRect(num(c, 1) + h, num(c, 2) + h, num(c, 3) - w, num(c, 4) - w, num(c, 7)); },
          [&] { stroke(w, true); });
    } else if (name == "ln") {
      // Lines are drawn without antialiasing until a rotation or scale is in effect. The default
      // is put back after the line so that other shapes keep their smooth edges.
      cairo_set_antialias(cr_, state_.transformed ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
      draw(
          arg(c, 5),
          [&] {
            cairo_new_path(cr_);
            cairo_move_to(cr_, num(c, 1), num(c, 2));
            cairo_line_to(cr_, num(c, 3), num(c, 4));
          },
          [&] { stroke(num(c, 6), true); });
      cairo_set_antialias(cr_, CAIRO_ANTIALIAS_DEFAULT);
    } else if (name == "ci" || name == "sc") {
      const bool outline = name == "sc";
      draw(
          arg(c, 4),
          [&] {
            cairo_new_path(cr_);
            cairo_arc(cr_, num(c, 1), num(c, 2), num(c, 3), 0, 2 * M_PI);
          },
          [&] { outline ? stroke(num(c, 5), true) : cairo_fill(cr_); });
    } else if (name == "bp") {
      // The path is collected here and not in Cairo's current path, which the rectangle, line and
      // circle commands clear. Its points go to Cairo only when it is filled, stroked or used as a
      // clip, so the transform in effect at that moment applies to all of them.
      path_.reset();
    } else if (name == "mt") {
      path_.moveTo(float(num(c, 1)), float(num(c, 2)));
    } else if (name == "lt") {
      path_.lineTo(float(num(c, 1)), float(num(c, 2)));
    } else if (name == "ct") {
      path_.cubicTo({float(num(c, 1)), float(num(c, 2))}, {float(num(c, 3)), float(num(c, 4))},
                    {float(num(c, 5)), float(num(c, 6))});
    } else if (name == "qt") {
      path_.quadTo({float(num(c, 1)), float(num(c, 2))}, {float(num(c, 3)), float(num(c, 4))});
    } else if (name == "cp") {
      path_.close();
    } else if (name == "fp" || name == "sp") {
      const bool outline = name == "sp";
      // Paths use round caps and joins; the butt and miter defaults are put back below, as the
      // other strokes rely on them.
      cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
      cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
      draw(
          arg(c, 1), [&] { cairoPath(cr_, path_); },
          [&] { outline ? stroke(num(c, 2), true) : cairo_fill(cr_); });
      cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
      cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
    } else if (name == "tx") {
      const auto found = canvas_.texts.find(index);
      if (found == canvas_.texts.end()) return;
      const CairoCanvas::Text& t = found->second;
      double x = num(c, 2);
      // The stored glyphs start at 0, so alignment only shifts x: a text 40 wide at x = 100 starts
      // at 80 when centred and at 60 when right aligned.
      if (c[6] == "center")
        x -= t.width / 2;
      else if (c[6] == "right")
        x -= t.width;
      draw(
          c[4],
          [&] {
            // The save opened here is closed by the paint step after the glyphs are shown. The
            // source is set before the scale, so a gradient keeps the canvas's coordinates and is
            // not scaled with the text.
            cairo_save(cr_);
            cairo_translate(cr_, x, num(c, 3));
            cairo_scale(cr_, t.scale, t.scale);
            cairo_set_scaled_font(cr_, t.font);
          },
          [&] {
            cairo_show_glyphs(cr_, t.glyphs.data(), int(t.glyphs.size()));
            cairo_restore(cr_);
          });
    } else if (name == "im") {
      if (c.size() < 7 || !c[1].is_string() || !scene_.picture) return;
      const double iw = scene_.pictureW, ih = scene_.pictureH;
      // A width or height that is missing or not positive falls back to the picture's own.
      const double w = num(c, 4) > 0 ? num(c, 4) : iw, h = num(c, 5) > 0 ? num(c, 5) : ih;
      const double alpha = state_.alpha * std::clamp(num(c, 6), 0.0, 1.0);
      // Maps picture pixels onto the target box and leaves a save open, so each call needs its own
      // cairo_restore afterwards.
      const auto place = [&] {
        cairo_save(cr_);
        cairo_translate(cr_, num(c, 2), num(c, 3));
        cairo_scale(cr_, w / iw, h / ih);
      };
      if (state_.shadowOn) {
        cairo_push_group(cr_);
        cairo_translate(cr_, state_.shadowX, state_.shadowY);
        const std::uint32_t s = state_.shadowColour;
        cairo_set_source_rgba(cr_, ((s >> 16) & 0xFF) / 255.0, ((s >> 8) & 0xFF) / 255.0,
                              (s & 0xFF) / 255.0, (s >> 24) / 255.0);
        place();
        // The picture's alpha serves as a mask, so the shadow takes its outline and not its
        // colours. The opacity is applied once, when the blurred group is painted, and so is not
        // in the shadow colour above.
        cairo_mask_surface(cr_, scene_.picture, 0, 0);
        cairo_restore(cr_);
        cairo_pattern_t* group = cairo_pop_group(cr_);
        blur(group, state_.shadowBlur / 2);
        cairo_set_source(cr_, group);
        cairo_paint_with_alpha(cr_, alpha);
        cairo_pattern_destroy(group);
      }
      place();
      cairo_set_source_surface(cr_, scene_.picture, 0, 0);
      cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
      cairo_paint_with_alpha(cr_, alpha);
      cairo_restore(cr_);
    } else if (name == "sv") {
      saved_.push_back(state_);
      cairo_save(cr_);
    } else if (name == "rs") {
      // A restore without a matching save is ignored; it would otherwise undo the clip and origin
      // set up by run().
      if (saved_.empty()) return;
      state_ = saved_.back();
      saved_.pop_back();
      cairo_restore(cr_);
      cairo_set_operator(cr_, state_.op);
    } else if (name == "tr") {
      cairo_translate(cr_, num(c, 1), num(c, 2));
    } else if (name == "ro") {
      // Turns by degrees about a point: move the point to the origin, rotate, move back. With 90
      // degrees about (50, 50), the point (60, 50) ends at (50, 60).
      cairo_translate(cr_, num(c, 2), num(c, 3));
      cairo_rotate(cr_, num(c, 1) * M_PI / 180);
      cairo_translate(cr_, -num(c, 2), -num(c, 3));
      state_.transformed = true;
    } else if (name == "scl") {
      // Without a second factor the first one is used for both axes.
      const double sy = c.size() > 2 && c[2].is_number() ? num(c, 2) : num(c, 1);
      cairo_scale(cr_, num(c, 1), sy);
      state_.transformed = true;
    } else if (name == "cr") {
      // Clips only ever shrink the current area; a wider one comes back through "rs".
      roundRect(num(c, 1), num(c, 2), num(c, 3), num(c, 4), num(c, 5));
      cairo_clip(cr_);
    } else if (name == "cl") {
      cairoPath(cr_, path_);
      cairo_clip(cr_);
    } else if (name == "op") {
      state_.alpha = std::clamp(num(c, 1), 0.0, 1.0);
    } else if (name == "bl") {
      static const std::pair<const char*, cairo_operator_t> kModes[] = {
          {"multiply", CAIRO_OPERATOR_MULTIPLY},     {"screen", CAIRO_OPERATOR_SCREEN},
          {"overlay", CAIRO_OPERATOR_OVERLAY},       {"add", CAIRO_OPERATOR_ADD},
          {"darken", CAIRO_OPERATOR_DARKEN},         {"lighten", CAIRO_OPERATOR_LIGHTEN},
          {"difference", CAIRO_OPERATOR_DIFFERENCE}, {"erase", CAIRO_OPERATOR_DEST_OUT}};
      // A mode that is not in the table means normal drawing.
      state_.op = CAIRO_OPERATOR_OVER;
      for (const auto& [mode, op] : kModes)
        if (arg(c, 1) == mode) state_.op = op;
      cairo_set_operator(cr_, state_.op);
    } else if (name == "ds") {
      state_.dashes.clear();
      if (arg(c, 1).is_array())
        for (const auto& v : arg(c, 1))
          if (v.is_number()) state_.dashes.push_back(std::max(v.get<double>(), 0.01));
      // An odd list is doubled, so [4, 2, 1] becomes [4, 2, 1, 4, 2, 1], and a single length
      // becomes a pair, which stroke() needs before it dashes. The copy is needed because a vector
      // cannot insert its own range into itself.
      if (state_.dashes.size() % 2 == 1) {
        const std::vector<double> once = state_.dashes;
        state_.dashes.insert(state_.dashes.end(), once.begin(), once.end());
      }
    } else if (name == "sh") {
      // A null or missing colour turns the shadow off.
      state_.shadowOn = !arg(c, 1).is_null();
      state_.shadowColour = app::parseColor(arg(c, 1), 0xff000000u);
      state_.shadowBlur = num(c, 2);
      state_.shadowX = num(c, 3);
      state_.shadowY = num(c, 4);
    }
  }

  cairo_t* cr_;
  const CairoScene& scene_;
  const CairoCanvas& canvas_;
  State state_;
  std::vector<State> saved_;
  gfx::Path path_;
};

// Replays the recorded ops in order. The picture case opens its own clip and closes it again,
// while Clip stays in force across the following ops until Unclip.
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
    case CairoScene::Op::Canvas:
      CairoReplay(cr, c, c.canvases[std::size_t(op.radius)]).run();
      break;
    }
  }
}

// Built on first use and shared, so the script runs and the files are written only once per
// process; the folder is removed when the program ends.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Times rebuilding the tree from the stored answer; the script's own run is not included.
// DoNotOptimize keeps the compiler from dropping the parse whose result is not used.
void BM_TreeBuild(benchmark::State& state) {
  Fixture& f = fixture();
  const benchkit::AnchoredTimes times = benchkit::runAgainstAnchor(
      state, f.answer.size(), [&f] { f.panel->buildTree(f.answer); },
      [&f] { benchmark::DoNotOptimize(nlohmann::json::parse(f.answer)); });
  state.counters["nodes"] = double(nodeCount(f.panel->root()));
  benchkit::reportAgainstAnchor(state, times, "build_ms", "parse_ms", "x_parse");
}
BENCHMARK(BM_TreeBuild)
    ->Name("extension/treeBuild")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Rebuilds the tree, lays it out and paints once before timing, so the result does not depend on
// whether the other benchmark ran first and the caches are already filled. The scene is recorded
// from that layout.
void BM_LayoutPaint(benchmark::State& state) {
  Fixture& f = fixture();
  f.panel->buildTree(f.answer);
  f.panel->layout();
  f.paint(); // pictures loaded, texts shaped
  CairoScene scene;
  scene.picture = cairo_image_surface_create_from_png((f.folder / "pic.png").c_str());
  scene.pictureW = cairo_image_surface_get_width(scene.picture);
  scene.pictureH = cairo_image_surface_get_height(scene.picture);
  // The background comes first in the scene, as it does in Fixture::paint(), so both sides fill
  // the whole panel.
  scene.fill(kBounds, 0, f.panel->background());
  mirror(scene, *f.panel, f.panel->root());
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(target);

  using Clock = std::chrono::steady_clock;
  double layoutSeconds = 0, paintSeconds = 0;
  std::uint64_t measured = 0;
  const benchkit::AnchoredTimes times = benchkit::runAgainstAnchor(
      state, std::size_t(kW) * kH * 4,
      [&] {
        // The panel's count keeps growing, so each frame adds only the difference across its own
        // layout.
        const std::uint64_t before = f.panel->measureCount();
        const auto t0 = Clock::now();
        f.panel->layout();
        layoutSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        measured += f.panel->measureCount() - before;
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
  // Without iterations the averages below would divide by zero. The Cairo objects are already
  // released at this point.
  if (state.iterations() == 0) return;
  const double n = double(state.iterations());
  const double nodes = double(nodeCount(f.panel->root()));
  state.counters["ms_per_frame"] = times.ours / n * 1e3;
  state.counters["layout_ms"] = layoutSeconds / n * 1e3;
  state.counters["paint_ms"] = paintSeconds / n * 1e3;
  state.counters["cairo_ms"] = times.anchor / n * 1e3;
  // Compares the paint alone with Cairo, which does no layout: 0.3 s against 0.6 s gives 0.5.
  // ms_per_frame, in contrast, covers layout and paint together.
  state.counters["x_cairo"] = paintSeconds / times.anchor;
  // Averaged over frames and then over nodes: 600,000 measurements in 100 frames of 3,000 nodes
  // give 2.
  state.counters["measure_per_node"] = double(measured) / n / nodes;
  // A whole canvas counts as one op here, however many commands its list holds.
  state.counters["cairo_ops"] = double(scene.ops.size());
}
BENCHMARK(BM_LayoutPaint)
    ->Name("extension/layoutPaint")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
