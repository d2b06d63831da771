// The window's overlays, repainted whole at 1440×900, density 1, one thread:
// a 20-row menu with an open submenu, a list picker showing 14 family names
// in their own faces, a colour picker (its square's gradients in a layer,
// the corners cleared) and, on top, a modal dialog (the full-window dim, a
// text field and two buttons), painted by the host onto an interface
// surface. Anchors in the same run: memcpy of the window's bytes, and Cairo
// drawing the same shapes, the same glyphs at the same positions (cairo-ft
// faces of the same font files) and the same shadow masks, run in turn with
// ours in one loop; the ratios are printed as "x_memcpy" and "x_cairo".
// Also: one list-picker filter over 3,000 family names per keystroke and
// Menu::measure of 40 rows. Targets: targets.tsv.
#include "gfx/canvas.h"
#include "gfx/coverage.h"
#include "gfx/surface.h"
#include "text/system_fonts.h"
#include "ui/button.h"
#include "ui/color_picker.h"
#include "ui/dialog.h"
#include "ui/host.h"
#include "ui/icons.h"
#include "ui/list_picker.h"
#include "ui/menu.h"
#include "ui/painter.h"
#include "ui/text_field.h"
#include "ui/theme.h"

#include "ui_cairo.h"

#include "anchored_loop.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tarn;
using namespace tarn::uibench;

// Times the toolkit painting a stack of overlays against Cairo painting the same picture.
// makeOverlays builds and lays out real widgets in a host, and the mirror functions then read
// those widgets' rectangles, texts and states to write a flat list of Cairo operations. paintCairo
// replays that list, so shaping, measuring and blurring are done before its timing starts. The
// order of calls matters: main loads the fonts first, each run sets the appearance before it
// builds anything, and the widgets must be laid out before they are mirrored, because colours and
// positions are copied into the operations.
constexpr int kW = 1440, kH = 900;
const gfx::Rect kWindow{0, 0, kW, kH};

// ---- Faces for the picker's previews -----------------------------------------

struct Families {
  // The rows in list order. Each name here is also a key of faces, which can hold more entries
  // than the list shows because every family that opens is recorded there.
  std::vector<std::string> names;
  std::map<std::string, render::TypefaceRef> faces;
};

// Fourteen installed families with a face each; when fewer are installed the
// list repeats them under numbered names, so the rows stay as many.
const Families& families() {
  // A function-local static, so the fonts are scanned once, on the first call, which makeOverlays
  // makes before any timed loop. The object lives until the program ends, and the picker's
  // callback relies on that by keeping a reference to it.
  static const Families f = [] {
    Families out;
    render::SystemFonts fonts;
    std::vector<std::string> found;
    if (fonts.valid()) {
      std::vector<std::string> all = fonts.familyNames();
      std::sort(all.begin(), all.end());
      // unique drops only neighbouring duplicates, so the names have to be sorted first.
      all.erase(std::unique(all.begin(), all.end()), all.end());
      for (const std::string& name : all) {
        const auto where = fonts.matchStyle(name, render::FontStyle{});
        // A family with no match, or whose file does not open, never enters found, so each base
        // name used below has a face.
        if (!where) continue;
        if (render::TypefaceRef face = render::openFontFile(*where)) {
          out.faces[name] = face;
          found.push_back(name);
        }
      }
    }
    // With five usable families, i = 5 comes back to found[0] and adds a number, giving the first
    // name followed by " 5"; the number keeps the map keys apart. With fourteen or more, the first
    // fourteen are taken as they are. The test for an empty found stops a remainder by zero and
    // leaves the list empty.
    for (std::size_t i = 0; out.names.size() < 14 && !found.empty(); ++i) {
      const std::string& base = found[i % found.size()];
      const std::string name = i < found.size() ? base : base + " " + std::to_string(i);
      out.faces[name] = out.faces[base];
      out.names.push_back(name);
    }
    return out;
  }();
  return f;
}

// ---- Ours -----------------------------------------------------------------------

// The window under the overlays: its fill and three panel cards.
struct Backdrop : ui::Widget {
  void paint(ui::Painter& p) override {
    const ui::Theme& t = ui::theme();
    p.fillRect(kWindow, t.window);
    for (const gfx::Rect& c : cards())
      p.fillCard(c, 10, t.panel, true);
  }
  // Static so that the Cairo scene can take the same three rectangles without a widget. The
  // margins and the gaps between the cards are 8 pixels.
  static std::vector<gfx::Rect> cards() {
    return {{8, 8, 476, 892}, {484, 8, 956, 892}, {964, 8, 1432, 892}};
  }
};

// Each pass adds exactly one row, so a row's index equals i and the result has 20 rows.
// makeOverlays depends on this when it opens the submenu of row 4.
std::vector<ui::MenuItem> menuRows() {
  std::vector<ui::MenuItem> rows;
  for (int i = 0; i < 20; ++i) {
    ui::MenuItem item;
    item.label = "Command " + std::to_string(i + 1);
    switch (i) {
    case 2:
    case 3:
      item.toggle = true;
      item.checked = i == 2;
      break;
    case 4:
      for (int k = 0; k < 8; ++k) {
        ui::MenuItem sub;
        sub.label = "Choice " + std::to_string(k + 1);
        sub.shortcut = k < 4 ? "Ctrl+" + std::to_string(k + 1) : "";
        sub.checked = k == 1;
        item.submenu.push_back(std::move(sub));
      }
      break;
    case 6:
    case 7:
    case 8:
      item.radio = true;
      item.checked = i == 7;
      break;
    case 9:
      item.swatch = gfx::Color4f{0.9f, 0.3f, 0.2f, 1};
      break;
    case 10:
    case 11:
      // Assigned in both rows, true in row 10 and false in row 11. Rows that leave it unset show
      // neither "On" nor "Off", so unset and false are different states.
      item.on = i == 10;
      break;
    case 5:
    case 13:
      rows.push_back(ui::MenuItem::makeSeparator());
      // Continues the for loop, not the switch: the separator is already in the list, and the push
      // after the switch would add a second row.
      continue;
    default:
      // The letter follows the row number: row 0 gets A, row 12 gets M and row 19 gets T.
      item.shortcut = "Ctrl+Shift+" + std::string(1, char('A' + i));
    }
    rows.push_back(std::move(item));
  }
  return rows;
}

// The host owns the widgets once they are pushed; the other members are plain pointers into them
// for the mirror functions. They stay valid when this struct is moved, because the widgets are on
// the heap, but not after the host or an overlay is gone.
struct Overlays {
  std::unique_ptr<ui::Host> host;
  ui::Menu* menu = nullptr;
  ui::ListPicker* picker = nullptr;
  ui::ColorPicker* colours = nullptr;
  ui::Dialog* dialog = nullptr;
  ui::TextField* field = nullptr;
  std::vector<ui::Button*> buttons;
};

// For each overlay the order is the same: create it, place it against the window, keep its raw
// pointer, then move it into the host. The pointer has to be taken before the move, which empties
// the unique_ptr. The order of the pushes is the order buildCairoScene repeats.
Overlays makeOverlays() {
  Overlays o;
  o.host = std::make_unique<ui::Host>(nullptr);
  o.host->setRoot(std::make_unique<Backdrop>());
  o.host->resize(kW, kH);
  o.host->root()->setBounds(kWindow);

  auto menu = std::make_unique<ui::Menu>(menuRows());
  menu->showAt({40, 60}, kWindow);
  // Row 4 is the one to which menuRows gives eight choices; the hover is put on the same row, so
  // its highlight is drawn along with the open submenu.
  menu->hovered = 4;
  menu->openSubmenu(4);
  o.menu = menu.get();
  o.host->pushOverlay(std::move(menu), false);

  const Families& f = families();
  // The fourth name is the current one, so a selected row is drawn. With three names or fewer the
  // current name is empty. The callback returns a null face for a name it does not know.
  auto picker =
      std::make_unique<ui::ListPicker>(f.names, f.names.size() > 3 ? f.names[3] : std::string(),
                                       nullptr, [&f](const std::string& name) {
                                         const auto it = f.faces.find(name);
                                         return it == f.faces.end() ? nullptr : it->second;
                                       });
  picker->placeBelow({520, 40, 700, 64}, kWindow);
  o.picker = picker.get();
  o.host->pushOverlay(std::move(picker), false);

  auto colours =
      std::make_unique<ui::ColorPicker>(gfx::Color4f{0.2f, 0.5f, 0.9f, 1}, nullptr, nullptr);
  colours->showBelow({880, 40, 960, 64}, kWindow);
  o.colours = colours.get();
  o.host->pushOverlay(std::move(colours), false);

  auto dialog = std::make_unique<ui::Dialog>("Rename layer", 560, 150);
  dialog->centerIn(kWindow);
  // Read after centring, because the children's bounds are window coordinates worked out from it;
  // mirrorDialog draws those bounds without any offset.
  const gfx::Rect c = dialog->contentRect();
  auto field = std::make_unique<ui::TextField>("Background layer", nullptr, nullptr);
  o.field = field.get();
  dialog->addChild(std::move(field))->setBounds({c.left, c.top, c.right, c.top + 28});
  auto cancel = std::make_unique<ui::Button>("Cancel", nullptr, ui::ButtonStyle::Secondary);
  auto ok = std::make_unique<ui::Button>("Rename", nullptr, ui::ButtonStyle::Primary);
  o.buttons.push_back(cancel.get());
  o.buttons.push_back(ok.get());
  // With the content's right edge at 1000, this button spans 904 to 1000 and the other 808 to 896,
  // which leaves 8 pixels between them.
  dialog->addChild(std::move(ok))->setBounds({c.right - 96, c.bottom - 30, c.right, c.bottom});
  dialog->addChild(std::move(cancel))
      ->setBounds({c.right - 192, c.bottom - 30, c.right - 104, c.bottom});
  o.dialog = dialog.get();
  o.host->pushOverlay(std::move(dialog), true);
  return o;
}

// ---- The Cairo anchor: the same drawing as a list of Cairo operations ----------

struct CairoScene {
  // One recorded drawing step. The kind decides which of the fields paintCairo reads; the rest
  // keep their defaults. Steps are written as positional lists such as {Op::Fill, r, radius, 0,
  // c}, so the order of the first five fields must not change and new fields belong after them.
  struct Op {
    enum Kind { Fill, Stroke, Circle, Check, Shadow, Glyphs, Gradient, Icon, Square, Clip, Unclip };
    Kind kind = Fill;
    gfx::Rect r{};
    float radius = 0, width = 0;
    std::uint32_t colour = 0;
    // A mask and a pattern are references held for the scene and released by its destructor. The
    // font and the path are only borrowed: the font comes from the scene's fonts member, the path
    // from the icon geometry. Copying an Op copies the bare pointers and takes no new reference.
    cairo_surface_t* mask = nullptr;
    int x = 0, y = 0;
    cairo_scaled_font_t* font = nullptr;
    std::vector<cairo_glyph_t> glyphs{};
    cairo_pattern_t* pattern = nullptr;
    const gfx::Path* path = nullptr;
    bool filled = false;
    float size = 16;
    gfx::Color4f hueColour{};
  };
  std::vector<Op> ops;
  CairoFonts fonts;

  // Releases each mask and pattern once. Two scenes holding the same steps would release them
  // twice, so a scene is handed on by reference.
  ~CairoScene() {
    for (Op& op : ops) {
      if (op.mask) cairo_surface_destroy(op.mask);
      if (op.pattern) cairo_pattern_destroy(op.pattern);
    }
  }

  void fill(const gfx::Rect& r, float radius, std::uint32_t c) {
    // The top byte is alpha. A wholly transparent fill would change nothing, so it is left out of
    // the list and costs no time.
    if (c >> 24) ops.push_back({Op::Fill, r, radius, 0, c});
  }
  void stroke(const gfx::Rect& r, float radius, std::uint32_t c, float width) {
    // Cairo centres a stroke on its path. Moving the path in by half the width keeps the line
    // inside r: a 1-pixel line around 0 to 10 runs along 0.5 to 9.5 and covers 0 to 1 and 9 to 10.
    const float h = width / 2;
    if (c >> 24)
      ops.push_back(
          {Op::Stroke, {r.left + h, r.top + h, r.right - h, r.bottom - h}, radius, width, c});
  }
  void circle(float cx, float cy, float radius, std::uint32_t c) {
    ops.push_back({Op::Circle, {cx - radius, cy - radius, cx + radius, cy + radius}, radius, 0, c});
  }
  // The toolkit's own blurred mask, so both draw the same blur.
  void shadow(const gfx::Rect& r, float radius, std::uint32_t c, float sigma, float dy) {
    if (!(c >> 24)) return;
    // The mask is blurred from a shape placed at the origin, so its bounds say how far the blur
    // reaches from there. Adding them to the rounded position gives the mask's top-left pixel:
    // r.left = 40 with bounds starting at -48 puts it at x = -8.
    auto m = gfx::blurredPathMask(
        gfx::Path().addRRect(gfx::Rect::makeWH(r.width(), r.height()), radius, radius),
        gfx::Matrix3(), sigma);
    Op op{Op::Shadow, r, radius, 0, c};
    op.mask = maskSurface(*m);
    op.x = int(std::round(r.left)) + m->bounds.left;
    op.y = int(std::round(r.top + dy)) + m->bounds.top;
    ops.push_back(std::move(op));
  }
  void popup(const gfx::Rect& r, float radius) {
    const ui::Theme& t = ui::theme();
    // The order is that of painting: the shadow lies under the fill, and the hairline goes over
    // the fill's edge.
    shadow(r, radius, t.popupShadow, 16, 8);
    fill(r, radius, t.popup);
    stroke(r, radius, t.hairline, 1);
  }
  void card(const gfx::Rect& r) {
    const ui::Theme& t = ui::theme();
    if (t.cardShadow >> 24) {
      // A faint, tight shadow with a third of the alpha, under a wide one with all of it. An alpha
      // of 0x30 becomes 0x10 with the colour bits untouched. The shift binds tighter than the
      // bitwise or, so only the reduced alpha is moved up.
      shadow(r, 10, (t.cardShadow & 0xFFFFFF) | ((t.cardShadow >> 24) / 3) << 24, 1, 1);
      shadow(r, 10, t.cardShadow, 12, 6);
    }
    fill(r, 10, t.panel);
    stroke(r, 10, t.outline, 1);
  }
  // Glyphs of shaped text with their pen at (x, baseline).
  void glyphs(const ui::ShapedText& s, float x, float baseline, std::uint32_t c) {
    if (s.runs.empty()) return;
    Op op{Op::Glyphs, {}, 0, 0, c};
    op.font = fonts.font(s.font.typeface, s.font.size);
    op.glyphs = cairoGlyphs(s, x, baseline);
    ops.push_back(std::move(op));
  }
  // As Painter::drawText places a line in its box.
  void text(std::string_view str, const gfx::Rect& box, ui::FontRole role, std::uint32_t c,
            ui::Align align = ui::Align::Left) {
    // Shaped here, once, while the scene is built; the step keeps finished glyph positions. A role
    // without a typeface draws nothing.
    const auto s = ui::shapeText(str, role);
    if (!s->font.typeface) return;
    const auto [x, baseline] = linePlace(*s, box, align);
    glyphs(*s, x, baseline, c);
  }
  void icon(ui::Icon i, const gfx::Rect& box, std::uint32_t c, float size) {
    Op op{Op::Icon, box, 0, 0, c};
    // Only the address is kept, so the geometry has to outlive the scene.
    op.path = &ui::iconGeometry(i);
    op.filled = ui::iconPath(i).filled;
    op.size = size;
    ops.push_back(std::move(op));
  }
  void gradient(const gfx::Rect& r, gfx::Point a, gfx::Point b,
                const std::vector<gfx::Color4f>& stops, float radius) {
    Op op{Op::Gradient, r, radius};
    op.pattern = cairo_pattern_create_linear(a.x, a.y, b.x, b.y);
    // Spreads the stops evenly from 0 to 1: seven stops land at 0, 1/6, 2/6 and so on. At least
    // two are needed, since a single one would divide zero by zero.
    for (std::size_t i = 0; i < stops.size(); ++i)
      cairo_pattern_add_color_stop_rgba(op.pattern, double(i) / double(stops.size() - 1),
                                        stops[i].r, stops[i].g, stops[i].b, stops[i].a);
    ops.push_back(std::move(op));
  }
  // Unclip becomes a cairo_restore, so each clip needs exactly one unclip after it. A missing one
  // would leave the clip in force for the steps that follow and for the next frame.
  void clip(const gfx::Rect& r) { ops.push_back({Op::Clip, r}); }
  void unclip() { ops.push_back({Op::Unclip}); }
};

std::uint32_t argbOf(const gfx::Color4f& c) {
  const auto b = [](float v) {
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
  };
  return b(c.a) << 24 | b(c.r) << 16 | b(c.g) << 8 | b(c.b);
}

// Repeats the menu's look from its public state. The row rectangles come from the menu itself,
// while the offsets inside a row are written out here and must follow the menu's own painting if
// that changes.
void mirrorMenu(CairoScene& c, const ui::Menu& menu) {
  const ui::Theme& t = ui::theme();
  c.popup(menu.bounds, 12);
  for (int i = 0; i < static_cast<int>(menu.items.size()); ++i) {
    const ui::MenuItem& item = menu.items[static_cast<std::size_t>(i)];
    const gfx::Rect r = menu.itemRect(i);
    const float cy = (r.top + r.bottom) / 2;
    if (item.separator) {
      c.fill({r.left + 6, cy, r.right - 6, cy + 1}, 0, t.hairline);
      continue;
    }
    if (i == menu.hovered) c.fill(r, 7, t.control);
    // The right limit for the shortcut text. A switch moves it: with the row ending at 300, edge
    // starts at 290, the switch takes 266 to 290, and edge becomes 256.
    float edge = r.right - 10;
    if (item.toggle) {
      const gfx::Rect sw{edge - 24, cy - 6.5f, edge, cy + 6.5f};
      c.fill(sw, 6.5f, item.checked ? t.accent : t.control);
      if (!item.checked) c.stroke(sw, 6.5f, t.hairline, 1);
      // The knob's centre is 6.5 pixels in from the end it rests at, half the switch's height, so
      // a radius of 4.5 leaves 2 pixels around it.
      c.circle(item.checked ? sw.right - 6.5f : sw.left + 6.5f, cy, 4.5f,
               item.checked ? t.onAccent : t.text2);
      edge = sw.left - 10;
    } else if (item.checked) {
      // Checked radio rows and the checked submenu choice come here too, as only toggle and
      // checked are tested. The mark's box is 9 by 7 pixels.
      c.ops.push_back(
          {CairoScene::Op::Check, {r.left + 8, cy - 4, r.left + 17, cy + 3}, 0, 1.6f, t.text});
    }
    c.text(item.label, {r.left + 24, r.top, r.right - 8, r.bottom}, ui::font_role::Regular, t.text);
    if (item.swatch) {
      c.circle(r.right - 16, cy, 5.5f, argbOf(*item.swatch));
      c.stroke({r.right - 21.5f, cy - 5.5f, r.right - 10.5f, cy + 5.5f}, 5.5f, t.hairline, 1);
    }
    if (item.on) {
      // The dot's place is measured from the word: the text ends 10 pixels from the row's right
      // edge, so the centre sits 7 pixels to the left of where "On" begins.
      if (*item.on)
        c.circle(r.right - 10 - ui::textWidth("On", ui::font_role::Small) - 7, cy, 3, t.accent);
      c.text(*item.on ? "On" : "Off", {r.right - 44, r.top, r.right - 10, r.bottom},
             ui::font_role::Small, *item.on ? t.text : t.textDisabled, ui::Align::Right);
    }
    if (!item.submenu.empty())
      c.icon(ui::Icon::StepForward, {r.right - 22, r.top, r.right - 6, r.bottom}, t.text, 10);
    else if (!item.shortcut.empty())
      c.text(item.shortcut, {r.left, r.top, edge, r.bottom}, ui::font_role::Regular, t.text3,
             ui::Align::Right);
  }
  // Mirrored after all the parent's rows, so the submenu's shadow and panel are painted over them.
  // The recursion ends at a menu with no open submenu.
  if (menu.submenu) mirrorMenu(c, *menu.submenu);
}

void mirrorPicker(CairoScene& c, const ui::ListPicker& p) {
  const ui::Theme& t = ui::theme();
  c.popup(p.bounds, 12);
  const gfx::Rect area = p.listArea();
  c.clip(area);
  const int count = static_cast<int>(p.shown.size());
  // Rows are 30 pixels high and only those that can be seen are recorded. With a scroll of 45 and
  // a list 420 high, first is 1 and last is 17: rows 1 and 15 are cut by the edges, row 16 falls
  // outside, and the clip removes what sticks out.
  const int first = std::max(0, static_cast<int>(p.scroll / 30));
  const int last = std::min(count, first + static_cast<int>(area.height() / 30) + 2);
  const Families& f = families();
  for (int i = first; i < last; ++i) {
    const std::string& name = p.shown[static_cast<std::size_t>(i)];
    const float top = area.top + 30.0f * float(i) - p.scroll;
    const gfx::Rect row{area.left, top, area.right, top + 30};
    // The hot row wins when it is also the current one, so a row never gets two backgrounds.
    if (i == p.hot)
      c.fill(row, 7, t.control);
    else if (name == p.current)
      c.fill(row, 7, t.selection);
    const auto face = f.faces.find(name);
    // As the picker: a face that lacks a letter of the name gives way to the
    // interface font (ASCII names here).
    const bool covered =
        face != f.faces.end() && std::all_of(name.begin(), name.end(), [&](char ch) {
          // Glyph 0 is a font's missing glyph. Spaces are let through because they leave no ink.
          return ch == ' ' || face->second->glyphFor(static_cast<unsigned char>(ch)) != 0;
        });
    if (!covered) {
      c.text(name, {row.left + 12, row.top, row.right - 12, row.bottom}, ui::font_role::Regular,
             t.text);
      continue;
    }
    // shapeText takes a role and not a face, so the line is put together by hand: one run over the
    // whole name, shaped at size 14 with the family's own face.
    ui::ShapedText s;
    s.font = {face->second, 14};
    ui::TextRun run{face->second, 0, name.size(), 0, {}};
    render::ShapeRequest request;
    request.text = name;
    request.end = name.size();
    request.size = 14;
    run.advance = face->second->shape(request, run.glyphs);
    s.runs.push_back(std::move(run));
    const render::FontMetrics m = face->second->metrics(14);
    // Centres the ascent and descent on the row. With the middle at 100, an ascent of 13 and a
    // descent of 3, the baseline is 105 and the line reaches from 92 to 108.
    c.glyphs(s, row.left + 12, (row.top + row.bottom) / 2 + (m.ascent - m.descent) / 2, t.text);
  }
  c.unclip();
  const gfx::Rect sf = p.search->bounds;
  c.fill(sf, 9, t.raised);
  // Keeps the accent's colour bits and sets the alpha to 0xB3, about 70 per cent.
  c.stroke(sf, 9, (t.accent & 0xFFFFFF) | 0xB3000000u, 1.5f);
  c.icon(ui::Icon::Search, {sf.left + 8, sf.top, sf.left + 24, sf.bottom}, t.text3, 14);
  c.text("Search", {sf.left + 30, sf.top, sf.right - 26, sf.bottom}, ui::font_role::Regular,
         t.text3);
  c.fill({sf.left + 30.25f, sf.top + 8, sf.left + 31.75f, sf.bottom - 8}, 0, t.value);
}

void mirrorColours(CairoScene& c, const ui::ColorPicker& p) {
  const ui::Theme& t = ui::theme();
  c.popup(p.bounds, 12);
  CairoScene::Op square{CairoScene::Op::Square, p.squareRect(), 6};
  // The square is stored as its pure hue, at full saturation and value; paintCairo lays the white
  // and black gradients over it.
  square.hueColour = ui::hsvToRgb(p.hue, 1, 1);
  c.ops.push_back(std::move(square));
  const gfx::Rect sq = p.squareRect();
  // Saturation runs to the right and value upwards. A saturation of 0.78 and a value of 0.9 put
  // the marker at left + 140.4 and top + 18. The 180 has to equal the side of the picker's square.
  const float mx = sq.left + p.saturation * 180, my = sq.top + (1 - p.value) * 180;
  // Three discs, each smaller than the last, leave a dark ring 1 pixel wide and a white one 1.5
  // pixels wide around the colour.
  c.circle(mx, my, 7, 0x66000000u);
  c.circle(mx, my, 6, 0xFFFFFFFFu);
  c.circle(mx, my, 4.5f, argbOf(p.color()));
  const gfx::Rect bar = p.hueRect();
  std::vector<gfx::Color4f> hues;
  // Between multiples of 60 degrees only one RGB channel changes, and linearly, so stops at those
  // hues are enough for the whole ramp. The last stays just under a full turn and gives nearly the
  // same red as the first.
  for (const float h : {0.0f, 60.0f, 120.0f, 180.0f, 240.0f, 300.0f, 359.9f})
    hues.push_back(ui::hsvToRgb(h, 1, 1));
  c.gradient(bar, {bar.left, bar.top}, {bar.left, bar.bottom}, hues, 6);
  const float hy = bar.top + p.hue / 360 * 180;
  c.stroke({bar.left - 2, hy - 4, bar.right + 2, hy + 4}, 4, 0xFFFFFFFFu, 2);
  c.fill(p.swatchRect(), 6, argbOf(p.color()));
  c.stroke(p.swatchRect(), 6, t.hairline, 1);
  const gfx::Rect hex = p.hexRect();
  c.fill(hex, 6, t.control);
  c.text("#" + p.hexText(), {hex.left + 8, hex.top, hex.right - 4, hex.bottom}, ui::font_role::Mono,
         t.text);
}

void mirrorDialog(CairoScene& c, const Overlays& o) {
  const ui::Theme& t = ui::theme();
  // Covers everything recorded so far, so the dialog has to be mirrored last.
  c.fill(gfx::Rect::makeWH(kW, kH), 0, t.dim);
  const gfx::Rect& b = o.dialog->bounds;
  c.popup(b, 16);
  c.text(o.dialog->title, {b.left + 22, b.top + 14, b.right - 22, b.top + 44},
         ui::font_role::Heading, t.text);
  const gfx::Rect& f = o.field->bounds;
  c.fill(f, 6, t.panel);
  c.stroke(f, 6, t.accent, 1.5f);
  const float w = ui::textWidth(o.field->edit.text, ui::font_role::Medium);
  // The highlight goes in before the text, so the glyphs lie on top of it. The text begins 6
  // pixels in and is w wide; the highlight runs from 5 to 7 + w, one pixel more on either side.
  c.fill({f.left + 5, f.top + 4, f.left + 7 + w, f.bottom - 4}, 0,
         (t.accent & 0xFFFFFF) | 0x88000000u);
  c.text(o.field->edit.text, {f.left + 6, f.top, f.left + 7 + w, f.bottom}, ui::font_role::Medium,
         t.text);
  for (const ui::Button* button : o.buttons) {
    const bool primary = button->style == ui::ButtonStyle::Primary;
    c.fill(button->bounds, primary ? 9 : 8, primary ? t.accent : t.control);
    c.text(button->label, button->bounds, ui::font_role::Medium, primary ? t.onAccent : t.text,
           ui::Align::Center);
  }
}

// Later steps paint over earlier ones, so this order is the stacking order and must match the
// pushes in makeOverlays. Theme colours are stored in the steps; another appearance needs a new
// scene.
void buildCairoScene(CairoScene& c, const Overlays& o) {
  c.fill(kWindow, 0, ui::theme().window);
  for (const gfx::Rect& r : Backdrop::cards())
    c.card(r);
  mirrorMenu(c, *o.menu);
  mirrorPicker(c, *o.picker);
  mirrorColours(c, *o.colours);
  mirrorDialog(c, o);
}

// Replays the steps in order. Colour and line width stay set in the context from one step to the
// next, so each kind sets what it uses.
void paintCairo(cairo_t* cr, const CairoScene& c) {
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  for (const CairoScene::Op& op : c.ops) {
    switch (op.kind) {
    case CairoScene::Op::Fill:
      if (op.radius > 0)
        cairoRoundRect(cr, op.r, op.radius);
      else
        cairo_rectangle(cr, op.r.left, op.r.top, op.r.width(), op.r.height());
      cairoColour(cr, op.colour);
      cairo_fill(cr);
      break;
    case CairoScene::Op::Stroke:
      cairoRoundRect(cr, op.r, op.radius);
      cairoColour(cr, op.colour);
      cairo_set_line_width(cr, op.width);
      cairo_stroke(cr);
      break;
    case CairoScene::Op::Circle:
      cairoFillCircle(cr, op.r, op.radius, op.colour);
      break;
    case CairoScene::Op::Check:
      // Two butt-ended lines, as the menu draws its check mark.
      cairo_new_path(cr);
      // In the 9 by 7 box the mark starts at the left, 3 pixels above the bottom, drops to the
      // bottom 3 pixels in, then rises to the top right corner.
      cairo_move_to(cr, op.r.left, op.r.bottom - 3);
      cairo_line_to(cr, op.r.left + 3, op.r.bottom);
      cairo_line_to(cr, op.r.right, op.r.top);
      cairoColour(cr, op.colour);
      cairo_set_line_width(cr, op.width);
      cairo_stroke(cr);
      break;
    case CairoScene::Op::Shadow:
      cairoColour(cr, op.colour);
      cairo_mask_surface(cr, op.mask, op.x, op.y);
      break;
    case CairoScene::Op::Glyphs:
      cairoShowGlyphs(cr, op.font, op.glyphs, op.colour);
      break;
    case CairoScene::Op::Gradient:
      cairoRoundRect(cr, op.r, op.radius);
      cairo_set_source(cr, op.pattern);
      cairo_fill(cr);
      break;
    case CairoScene::Op::Icon:
      // Icon paths use a 16-unit grid. The grid is scaled to the wanted size and centred in the
      // box; the restore below keeps the scale and the round line ends away from later steps.
      cairo_save(cr);
      cairo_translate(cr, (op.r.left + op.r.right) / 2 - op.size / 2,
                      (op.r.top + op.r.bottom) / 2 - op.size / 2);
      cairo_scale(cr, op.size / 16, op.size / 16);
      cairoPath(cr, *op.path);
      cairoColour(cr, op.colour);
      if (op.filled) {
        cairo_fill(cr);
      } else {
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        // Set in icon units, so it shrinks with the icon: at size 10 the line is 1.4 × 10 / 16 =
        // 0.875 pixels wide.
        cairo_set_line_width(cr, 1.4);
        cairo_stroke(cr);
      }
      cairo_restore(cr);
      break;
    case CairoScene::Op::Square: {
      // The square in a group of its own: hue, white and black gradients,
      // then the corners cleared outside the rounded square.
      const gfx::Rect& r = op.r;
      cairo_save(cr);
      cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
      // Clipping before the group is pushed limits the group's surface to the square instead of
      // the whole window.
      cairo_clip(cr);
      cairo_push_group(cr);
      cairo_set_source_rgb(cr, op.hueColour.r, op.hueColour.g, op.hueColour.b);
      cairo_paint(cr);
      // White fades out to the right and black fades in downwards, which gives saturation and
      // value. Over pure red, the middle becomes (1, 0.5, 0.5) after the white and (0.5, 0.25,
      // 0.25) after the black, the colour for 0.5 and 0.5.
      cairo_pattern_t* white = cairo_pattern_create_linear(r.left, 0, r.right, 0);
      cairo_pattern_add_color_stop_rgba(white, 0, 1, 1, 1, 1);
      cairo_pattern_add_color_stop_rgba(white, 1, 1, 1, 1, 0);
      cairo_set_source(cr, white);
      cairo_paint(cr);
      cairo_pattern_destroy(white);
      cairo_pattern_t* black = cairo_pattern_create_linear(0, r.top, 0, r.bottom);
      cairo_pattern_add_color_stop_rgba(black, 0, 0, 0, 0, 0);
      cairo_pattern_add_color_stop_rgba(black, 1, 0, 0, 0, 1);
      cairo_set_source(cr, black);
      cairo_paint(cr);
      cairo_pattern_destroy(black);
      // Under the even-odd rule the inside of the rounded shape is enclosed twice and left alone,
      // so only the four corners are filled, and the clear operator makes them transparent. Both
      // shapes must be in one path, so cairoRoundRect has to add to the path here and not start a
      // new one.
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
      cairo_new_path(cr);
      cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
      cairoRoundRect(cr, r, op.radius);
      cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
      cairo_fill(cr);
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
      cairo_pop_group_to_source(cr);
      cairo_paint(cr);
      cairo_restore(cr);
      break;
    }
    case CairoScene::Op::Clip:
      cairoClipRect(cr, op.r);
      break;
    case CairoScene::Op::Unclip:
      cairo_restore(cr);
      break;
    }
  }
  cairo_surface_flush(cairo_get_target(cr));
}

// A scene Cairo refused part of would time nothing: stop with its reason.
bool cairoFine(cairo_t* cr) {
  // A Cairo context keeps its first error and ignores the drawing that follows, so one look after
  // a full paint covers every step.
  if (cairo_status(cr) == CAIRO_STATUS_SUCCESS) return true;
  std::fprintf(stderr, "cairo: %s\n", cairo_status_to_string(cairo_status(cr)));
  return false;
}

// ---- Runs ---------------------------------------------------------------------

void BM_Memcpy(benchmark::State& state) {
  // One frame at four bytes a pixel. Both buffers are written when they are made, so the loop does
  // not time the first touch of their memory.
  std::vector<std::uint8_t> from(std::size_t(kW) * kH * 4, 7), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(from.size()));
}

void BM_CairoOverlays(benchmark::State& state) {
  ui::setAppearance(state.range(0) ? "Light" : "Dark");
  Overlays o = makeOverlays();
  CairoScene c;
  buildCairoScene(c, o);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(surface);
  // An untimed first frame, which warms Cairo's caches and brings out any error before the loop.
  // After SkipWithError the loop body does not run, and the clean-up below still does.
  paintCairo(cr, c);
  if (!cairoFine(cr)) state.SkipWithError("Cairo refused the scene");
  for (auto _ : state)
    paintCairo(cr, c);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// Ours, with Cairo and memcpy in turn in the same loop, so the ratios compare
// frames drawn under the same load. The reported time is ours alone.
void BM_Overlays(benchmark::State& state) {
  ui::setAppearance(state.range(0) ? "Light" : "Dark");
  Overlays o = makeOverlays();
  auto surface = gfx::Surface::make(kW, kH, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  o.host->paint(surface->canvas(), 1); // the steady state: shapes, masks and glyphs cached
  CairoScene c;
  buildCairoScene(c, o);
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(target);
  paintCairo(cr, c);
  if (!cairoFine(cr)) state.SkipWithError("Cairo refused the scene");
  // The flush is part of our timed work, so drawing the canvas may have put off is counted;
  // paintCairo ends with a flush of its own.
  const benchkit::AnchoredTimes times = benchkit::runAgainstAnchor(
      state, std::size_t(kW) * kH * 4,
      [&] {
        o.host->paint(surface->canvas(), 1);
        surface->canvas().flush();
      },
      [&] { paintCairo(cr, c); });
  cairo_destroy(cr);
  cairo_surface_destroy(target);
  benchkit::reportAgainstAnchor(state, times, "ms_per_frame", "cairo_ms", "x_cairo");
}

// 3,000 names built from the words of real family names.
std::vector<std::string> manyFamilies() {
  static const char* const kFirst[] = {"Noto",  "Source", "Open",   "Liberation", "DejaVu",
                                       "Fira",  "Roboto", "Ubuntu", "IBM Plex",   "Crimson",
                                       "Libre", "Work",   "Space",  "Atkinson",   "Inter"};
  static const char* const kSecond[] = {"Sans",    "Serif", "Mono",    "Display",      "Text",
                                        "Grotesk", "Slab",  "Rounded", "Hyperlegible", "Condensed"};
  std::vector<std::string> out;
  // Counts like an odometer: the first word changes fastest, then the second, then the number. The
  // 15 × 10 pairs with numbers 1 to 20 give 3,000 different names, from "Noto Sans 1" to "Inter
  // Condensed 20".
  for (int i = 0; static_cast<int>(out.size()) < 3000; ++i)
    out.push_back(std::string(kFirst[i % 15]) + " " + kSecond[(i / 15) % 10] + " " +
                  std::to_string(i / 150 + 1));
  return out;
}

// One keystroke's filter: the query grows by a letter each time, as typed.
void BM_PickerFilter(benchmark::State& state) {
  ui::ListPicker picker(manyFamilies(), "Inter Sans 1", nullptr, nullptr);
  static const char* const kTyped[] = {"s", "se", "ser", "seri", "serif", "serif ", "serif 1"};
  std::size_t k = 0, shown = 0;
  for (auto _ : state) {
    // After "serif 1" the query returns to "s", so one step in seven widens the list again instead
    // of narrowing it.
    picker.filter(kTyped[k++ % 7]);
    shown += picker.shown.size();
  }
  benchmark::DoNotOptimize(shown);
}

void BM_MenuMeasure(benchmark::State& state) {
  std::vector<ui::MenuItem> rows = menuRows();
  // A second set of the same 20 rows brings the menu to 40, with separators, switches and submenus
  // in it twice.
  const std::vector<ui::MenuItem> more = menuRows();
  rows.insert(rows.end(), more.begin(), more.end());
  rows.resize(40);
  const ui::Menu menu(std::move(rows));
  for (auto _ : state)
    benchmark::DoNotOptimize(menu.measure());
}

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Has to succeed before any benchmark runs, as the widgets and the mirror functions all measure
  // and shape text with these fonts.
  if (!ui::loadUiFonts(fontsDir())) {
    std::fprintf(stderr, "the interface fonts are missing in %s\n", fontsDir().c_str());
    return 1;
  }
  benchmark::RegisterBenchmark("memcpy/window", BM_Memcpy)->Unit(benchmark::kMillisecond);
  for (const int light : {0, 1}) {
    const std::string palette = light ? "light" : "dark";
    benchmark::RegisterBenchmark(("cairo/overlays/" + palette).c_str(), BM_CairoOverlays)
        ->Arg(light)
        ->Unit(benchmark::kMillisecond);
    // The loop also runs the anchors, so its wall time is not ours; manual time lets the run
    // report its own figure. The argument arrives as state.range(0), where 0 is dark and 1 is
    // light.
    benchmark::RegisterBenchmark(("ui/overlays/" + palette).c_str(), BM_Overlays)
        ->Arg(light)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("ui/listPicker/filter_3000", BM_PickerFilter)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("ui/menu/measure_40", BM_MenuMeasure)->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
