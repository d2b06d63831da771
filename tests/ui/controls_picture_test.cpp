// The controls: one picture per palette holding a menu with an open submenu,
// a dialog with a selected text field, a text area and buttons, a list
// picker of family names in their own faces and a colour picker, written for
// a person to look at and checked at chosen pixels.
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "save_picture.h"
#include "surface_pixels.h"
#include "text/system_fonts.h"
#include "ui/button.h"
#include "ui/color_picker.h"
#include "ui/dialog.h"
#include "ui/host.h"
#include "ui/list_picker.h"
#include "ui/menu.h"
#include "ui/painter.h"
#include "ui/text_area.h"
#include "ui/text_field.h"
#include "ui/theme.h"
#include "ui/ui_fonts_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A namespace of its own: the folder's tests share one unit, and helpers
// here share names with other files' helpers.
namespace tarn::ui::controls_picture {
namespace {

using testing::argbAt;
using testing::channelDistance;
using testing::over;

// The surface, the host and the root share this size and the host paints at scale 1, so a widget
// coordinate is also a pixel coordinate. The checks below rely on that when they cast bounds
// straight to int.
constexpr int kWidth = 1240, kHeight = 820;
const gfx::Rect kWindow{0, 0, kWidth, kHeight};
// 0.9 × 255 is about 229.5, right on a rounding edge, so the swatch check accepts a distance of 1
// instead of equality.
const gfx::Color4f kSwatch{0.9f, 0.35f, 0.2f, 1};
const gfx::Color4f kPicked{0.2f, 0.6f, 0.4f, 1};

// Installed families that open, each with its face (the interface's own
// font files are installed with the build's set-up, so there are some).
struct Families {
  std::vector<std::string> names;
  // Has an entry for each string in `names`; the list picker's callback looks faces up here while
  // it paints.
  std::map<std::string, render::TypefaceRef> faces;
};

// Gives up to `most` families in name order, or none when the system font list can't be used. The
// test asserts that the result isn't empty.
Families installedFamilies(std::size_t most) {
  Families out;
  render::SystemFonts fonts;
  if (!fonts.valid()) return out;
  std::vector<std::string> all = fonts.familyNames();
  // std::unique drops adjacent repeats only, so the sort has to come first. A repeated name would
  // otherwise take two of the `most` places.
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  for (const std::string& name : all) {
    // The limit counts families that opened, not names tried, so a skipped family doesn't shorten
    // the list while others remain.
    if (out.names.size() >= most) break;
    // The family's upright regular face, so each name shows its family's own look.
    std::optional<render::FaceLocation> where = fonts.matchStyle(name, render::FontStyle{});
    if (!where) continue;
    // Both containers are filled together, after the file opens, so a listed name has a face to be
    // drawn in.
    if (render::TypefaceRef face = render::openFontFile(*where)) {
      out.faces[name] = face;
      out.names.push_back(name);
    }
  }
  return out;
}

// The order matters to the rest of the file: row 0 must be the checked toggle whose switch is
// sampled, and "Arrange" must come last because build() finds it by position.
std::vector<MenuItem> menuRows() {
  std::vector<MenuItem> rows;
  // The reference points into the vector, so it holds only until the next row is added; callers
  // finish with it, or go through rows.back(), before then.
  const auto row = [&rows](std::string label) -> MenuItem& {
    rows.emplace_back();
    rows.back().label = std::move(label);
    return rows.back();
  };
  row("Show grid").toggle = true;
  rows.back().checked = true;
  row("Snap to guides").toggle = true;
  rows.push_back(MenuItem::makeSeparator());
  row("Draft quality").radio = true;
  row("Full quality").radio = true;
  rows.back().checked = true;
  rows.push_back(MenuItem::makeSeparator());
  row("Label colour").swatch = kSwatch;
  row("Motion blur").on = true;
  row("Frame blending").on = false;
  row("Duplicate").shortcut = "Ctrl+D";
  row("Locked").enabled = false;
  // This reference can be kept through the loop because the loop adds to the submenu and nothing
  // more is appended to `rows`.
  MenuItem& arrange = row("Arrange");
  for (const char* label : {"Bring to front", "Bring forward", "Send backward", "Send to back"}) {
    MenuItem sub;
    sub.label = label;
    sub.shortcut = std::string("Ctrl+") + (label[0] == 'B' ? "]" : "[");
    arrange.submenu.push_back(std::move(sub));
  }
  return rows;
}

// The host owns the widgets through its overlays; the raw pointers merely borrow them and are good
// while those overlays stay in place. A Scene must not be moved or copied after build(), since the
// list picker's callback holds the address of `families`.
struct Scene {
  Host host{nullptr};
  Menu* menu = nullptr;
  Dialog* dialog = nullptr;
  TextField* field = nullptr;
  TextArea* area = nullptr;
  Button* primary = nullptr;
  ListPicker* picker = nullptr;
  ColorPicker* colours = nullptr;
  int arrangeRow = -1;
  Families families;
};

// Lays the four overlays out side by side so that none covers a pixel checked on another. Each raw
// pointer is taken before its unique_ptr is moved into the host or the dialog.
void build(Scene& s) {
  s.host.setRoot(std::make_unique<Widget>());
  s.host.resize(kWidth, kHeight);
  s.host.root()->setBounds(kWindow);

  auto menu = std::make_unique<Menu>(menuRows());
  menu->showAt({24, 24}, kWindow);
  // menuRows() makes twelve entries, separators included, so "Arrange" is row 11.
  s.arrangeRow = static_cast<int>(menu->items.size()) - 1;
  // No pointer event is sent in this scene, so the hover is set by hand to get the row
  // highlighted.
  menu->hovered = s.arrangeRow;
  menu->openSubmenu(s.arrangeRow);
  s.menu = menu.get();
  s.host.pushOverlay(std::move(menu), false);

  auto dialog = std::make_unique<Dialog>("Rename layer", 440, 250);
  dialog->centerIn({440, 24, 920, 294});
  // Read after centring, because child bounds are window coordinates: the test later samples them
  // directly as pixels.
  const gfx::Rect c = dialog->contentRect();
  auto field = std::make_unique<TextField>("Background layer", nullptr, nullptr);
  s.field = field.get();
  dialog->addChild(std::move(field))->setBounds({c.left, c.top, c.right, c.top + 28});
  auto area = std::make_unique<TextArea>(nullptr, nullptr);
  area->setText("A comment on the layer,\nover three lines,\nwith a café in it.");
  s.area = area.get();
  const float areaTop = c.top + 40;
  // The height is asked through s.area because `area` has already been given away in this same
  // statement.
  dialog->addChild(std::move(area))
      ->setBounds({c.left, areaTop, c.right, areaTop + s.area->preferredHeight()});
  auto cancel = std::make_unique<Button>("Cancel", nullptr, ButtonStyle::Secondary);
  auto ok = std::make_unique<Button>("Rename", nullptr, ButtonStyle::Primary);
  s.primary = ok.get();
  // Cancel is 92 wide and ends 104 from the right edge; Rename is 96 wide, which leaves a gap of 8
  // between them.
  dialog->addChild(std::move(cancel))
      ->setBounds({c.right - 196, c.bottom - 30, c.right - 104, c.bottom});
  dialog->addChild(std::move(ok))->setBounds({c.right - 96, c.bottom - 30, c.right, c.bottom});
  s.dialog = dialog.get();
  s.host.pushOverlay(std::move(dialog), false);

  s.families = installedFamilies(12);
  const Families* families = &s.families;
  // The third name, to match the third row the test samples. With fewer than three families none
  // is chosen, and the test skips that check.
  const std::string current = s.families.names.size() > 2 ? s.families.names[2] : "";
  auto picker = std::make_unique<ListPicker>(
      s.families.names, current, nullptr, [families](const std::string& name) {
        const auto it = families->faces.find(name);
        return it == families->faces.end() ? nullptr : it->second;
      });
  picker->placeBelow({460, 310, 640, 330}, kWindow);
  s.picker = picker.get();
  s.host.pushOverlay(std::move(picker), false);

  auto colours = std::make_unique<ColorPicker>(kPicked, nullptr, nullptr);
  // The card goes 6 below the anchor and is 236 × 252, so it covers {960, 50, 1196, 302} and
  // clears the window's right edge.
  colours->showBelow({960, 24, 1040, 44}, kWindow);
  s.colours = colours.get();
  s.host.pushOverlay(std::move(colours), false);
}

// Channels must lie in 0..1: nothing is clamped, and a larger value would spill into the
// neighbouring byte. kPicked gives 0xFF339966.
std::uint32_t argbOf(const gfx::Color4f& c) {
  const auto b = [](float v) { return static_cast<std::uint32_t>(std::lround(v * 255)); };
  return b(c.a) << 24 | b(c.r) << 16 | b(c.g) << 8 | b(c.b);
}

// Counts pixels clearly unlike the background, as a sign that text was drawn without depending on
// exact glyph shapes. The threshold of 40 leaves out faint edge pixels; the right and bottom edges
// are excluded.
int inkIn(gfx::Surface& s, const gfx::Rect& box, std::uint32_t background) {
  int n = 0;
  for (int y = int(box.top); y < int(box.bottom); ++y)
    for (int x = int(box.left); x < int(box.right); ++x)
      n += channelDistance(argbAt(s, x, y), background) > 40;
  return n;
}

TEST(ControlsPicture, BothPalettesShowEveryControl) {
  ASSERT_TRUE(loadUiFonts(tarn::testing::uiFontsDir()));
  for (const char* appearance : {"Dark", "Light"}) {
    SCOPED_TRACE(appearance);
    ASSERT_TRUE(setAppearance(appearance));
    const Theme& t = theme();
    Scene scene;
    build(scene);
    ASSERT_FALSE(scene.families.names.empty());
    auto surface =
        gfx::Surface::make(kWidth, kHeight, gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
    ASSERT_TRUE(surface);
    // The temporary Painter is gone by the end of this statement, before the host starts painting
    // on the same canvas.
    Painter(surface->canvas()).fillRect(kWindow, t.window);
    scene.host.paint(surface->canvas(), 1);
    gfx::Surface& s = *surface;

    // Menu: the highlighted submenu row, the switch that is on, the swatch,
    // and the submenu beside the menu.
    const Menu& menu = *scene.menu;
    const gfx::Rect lit = menu.itemRect(scene.arrangeRow);
    const int litY = int((lit.top + lit.bottom) / 2);
    EXPECT_EQ(argbAt(s, int(lit.left) + 4, litY), t.control);
    const gfx::Rect grid = menu.itemRect(0);
    EXPECT_EQ(argbAt(s, int(grid.right) - 30, int((grid.top + grid.bottom) / 2)), t.accent);
    // Found by its swatch, not by index, so rows can be added above it; "Label colour" is the one
    // row that has a swatch.
    const auto swatchRow = std::find_if(menu.items.begin(), menu.items.end(),
                                        [](const MenuItem& m) { return m.swatch.has_value(); });
    ASSERT_NE(swatchRow, menu.items.end());
    const gfx::Rect swatch = menu.itemRect(static_cast<int>(swatchRow - menu.items.begin()));
    EXPECT_LE(
        channelDistance(argbAt(s, int(swatch.right) - 16, int((swatch.top + swatch.bottom) / 2)),
                        argbOf(kSwatch)),
        1);
    ASSERT_NE(menu.submenu, nullptr);
    EXPECT_GE(menu.submenu->bounds.left, menu.bounds.right - 4);
    EXPECT_GT(inkIn(s, menu.submenu->itemRect(0), t.popup), 30);

    // Dialog: the text field's whole text selected, the primary button in
    // the accent colour, and a text area with its lines.
    const gfx::Rect f = scene.field->bounds;
    // The selection is the accent with its alpha replaced by 0x88, about 53 %, laid over the
    // panel. The sample sits near the field's top-left corner, and the 2 allows for rounding in
    // the blend.
    EXPECT_LE(channelDistance(argbAt(s, int(f.left) + 6, int(f.top) + 5),
                              over(t.panel, (t.accent & 0x00FFFFFFu) | 0x88000000u)),
              2);
    const gfx::Rect b = scene.primary->bounds;
    EXPECT_EQ(argbAt(s, int(b.left) + 6, int((b.top + b.bottom) / 2)), t.accent);
    EXPECT_GT(inkIn(s, scene.area->bounds, t.raised), 300);

    // List picker: the hot first row, the current third row, names drawn.
    const ListPicker& picker = *scene.picker;
    const gfx::Rect list = picker.listArea();
    const int right = int(list.right) - 4;
    // Rows are 30 high, so 15, 45 and 75 below the top are the middles of rows 0, 1 and 2, sampled
    // near the right edge.
    EXPECT_EQ(argbAt(s, right, int(list.top) + 15), t.control);
    if (picker.shown.size() > 2) {
      EXPECT_LE(channelDistance(argbAt(s, right, int(list.top) + 75), over(t.popup, t.selection)),
                2);
      EXPECT_EQ(argbAt(s, right, int(list.top) + 45), t.popup);
    }
    // From 30 to 60 is the second row, neither hot nor current, so its background is the plain
    // popup colour.
    EXPECT_GT(inkIn(s, {list.left, list.top + 30, list.right, list.top + 60}, t.popup), 40);

    // Colour picker: the swatch in the colour, the square's cleared corner.
    const gfx::Rect sw = scene.colours->swatchRect();
    EXPECT_LE(channelDistance(argbAt(s, int(sw.left) + 18, int(sw.top) + 14), argbOf(kPicked)), 1);
    const gfx::Rect sq = scene.colours->squareRect();
    EXPECT_EQ(argbAt(s, int(sq.left), int(sq.top)), t.popup);

    std::string error;
    // Failed EXPECTs don't end the test, so the picture is still written when a pixel check fails,
    // which is when it is most useful to look at.
    const std::string file = testing::savePicture(
        s, std::string("ui-controls-") + (appearance[0] == 'D' ? "dark" : "light") + ".png",
        &error);
    EXPECT_FALSE(file.empty()) << error;
    std::printf("controls written to %s\n", file.c_str());
  }
  // The appearance is global and the loop ends on "Light", so the dark palette is put back for
  // tests that run later in the same process.
  ASSERT_TRUE(setAppearance("Dark"));
}

} // namespace
} // namespace tarn::ui::controls_picture
