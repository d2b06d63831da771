/*
 * Drives the picker mostly through a real Host with a fake window: events go in, and the tests
 * read back the shown rows, the hot row, the scroll or the entry given to the pick callback. The
 * fixture hands the picker to the host as an overlay, so a pick also closes it, and the next paint
 * frees it. Start scroll, placement and pictures are tested on pickers built without a host. The
 * picture test paints two pickers into surfaces and compares pixels, so it needs no stored image.
 */
#include "ui/list_picker.h"

#include "fake_window.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "ui/host.h"
#include "ui/painter.h"
#include "ui/text_field.h"
#include "ui/theme.h"
#include "ui/ui_fonts_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// A namespace of its own: the folder's tests share one unit, and helpers
// here share names with other files' helpers.
namespace tarn::ui::list_picker {
namespace {

using testing::FakeWindow;
using Names = std::vector<std::string>;

Names families(int n) {
  Names out;
  for (int i = 0; i < n; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "Family %02d", i);
    out.emplace_back(name);
  }
  return out;
}

const gfx::Rect kWindow{0, 0, 1440, 900};
const gfx::Rect kAnchor{40, 40, 200, 64};

// A host with a picker as its overlay, placed under kAnchor: bounds
// (40, 70, 340, 510), list area (46, 118, 334, 504), 386 high.
struct PickerFixture {
  // Host gets a pointer to the window, so the window is declared first: members are destroyed in
  // reverse order and the host goes before it.
  FakeWindow window;
  Host host{&window};
  // Borrowed: the host owns the picker from pushOverlay on. Once a closed picker has been painted
  // away this dangles, so tests read it only while the overlay is open.
  ListPicker* picker = nullptr;
  Names picked;
  bool closedBeforePick = false;

  explicit PickerFixture(Names items, std::string current = {}, ListPicker::Preview preview = {}) {
    host.setRoot(std::make_unique<Widget>());
    host.resize(kWindow.right, kWindow.bottom);
    host.root()->setBounds(kWindow);
    auto p = std::make_unique<ListPicker>(
        std::move(items), std::move(current),
        [this](const std::string& entry) {
          closedBeforePick = host.overlays().empty();
          // The picker is freed here; the entry must outlive it.
          paint();
          // Reading the entry after the paint is the check itself: a reference into the freed
          // picker would give rubbish here or trip a memory checker.
          picked.push_back(entry);
        },
        std::move(preview));
    p->placeBelow(kAnchor, kWindow);
    picker = p.get();
    host.pushOverlay(std::move(p), false);
  }

  bool send(InputEvent e) { return host.dispatch(e); }
  bool key(int k) {
    InputEvent e;
    e.kind = EventKind::KeyDown;
    e.key = k;
    return send(e);
  }
  bool type(const std::string& text) {
    InputEvent e;
    e.kind = EventKind::TextInput;
    e.text = text;
    return send(e);
  }
  bool mouse(EventKind kind, float x, float y) {
    InputEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    e.button = kind == EventKind::MouseMove ? 0 : 1;
    return send(e);
  }
  // The point (200, 300) lies inside the list area, so the step reaches the list. Positive dy
  // scrolls towards the top, negative towards the end.
  bool wheel(float dy) {
    InputEvent e;
    e.kind = EventKind::Wheel;
    e.x = 200;
    e.y = 300;
    e.wheelY = dy;
    return send(e);
  }
  // The picture is thrown away; what counts is that the host frees closed overlays as it paints.
  void paint() {
    auto surface = gfx::Surface::make(int(kWindow.right), int(kWindow.bottom));
    host.paint(surface->canvas(), 1);
  }
};

// Matching is by substring, ignores case and keeps the source order. "O S" finds only Noto Sans,
// as the space counts too; "MONO" leaves out Monaco, which has only "mona".
TEST(ListPicker, FilterAsTyped) {
  const Names fonts = {"Inter",  "Roboto Mono", "Noto Sans", "JetBrains Mono", "DejaVu Sans Mono",
                       "Monaco", "Sans Serif"};
  struct Case {
    std::string typed;
    Names shown;
  };
  const Case cases[] = {
      {"MONO", {"Roboto Mono", "JetBrains Mono", "DejaVu Sans Mono"}},
      {"sans", {"Noto Sans", "DejaVu Sans Mono", "Sans Serif"}},
      {"O S", {"Noto Sans"}},
      {"ser", {"Sans Serif"}},
      {"monaco x", {}},
      {"Ü", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    PickerFixture f(fonts, "Noto Sans");
    ASSERT_EQ(f.host.focused(), f.picker->search);
    EXPECT_TRUE(f.window.textInput);
    EXPECT_EQ(f.picker->shown, fonts);
    f.type(c.typed);
    EXPECT_EQ(f.picker->shown, c.shown);
    EXPECT_EQ(f.picker->hot, c.shown.empty() ? -1 : 0);
    // The first Escape clears the search and restores every entry.
    f.picker->scroll = 12;
    // Seven rows are 210 high and fit the list, so the scroll of 12 is put in by hand to show that
    // clearing resets it. The hot row goes to 0, not to the current entry in row 2.
    EXPECT_TRUE(f.key(kKeyEscape));
    EXPECT_EQ(f.host.overlays().size(), 1u);
    EXPECT_EQ(f.picker->search->text(), "");
    EXPECT_EQ(f.picker->shown, fonts);
    EXPECT_EQ(f.picker->hot, 0);
    EXPECT_EQ(f.picker->scroll, 0);
    // The second one closes the picker without a pick.
    EXPECT_TRUE(f.key(kKeyEscape));
    EXPECT_TRUE(f.host.overlays().empty());
    EXPECT_TRUE(f.picked.empty());
  }
}

// The hot row counts within the filtered rows. "MONO" leaves Roboto Mono and JetBrains Mono, Down
// moves from 0 to 1, and Enter gives the latter; row 1 of the full list would be Roboto Mono.
TEST(ListPicker, EnterPicksTheFirstMatch) {
  PickerFixture f({"Inter", "Roboto Mono", "Noto Sans", "JetBrains Mono"});
  f.type("MONO");
  EXPECT_TRUE(f.key(kKeyDown));
  EXPECT_TRUE(f.key(kKeyEnter));
  EXPECT_EQ(f.picked, Names{"JetBrains Mono"});
  EXPECT_TRUE(f.closedBeforePick);
  // The closed picker takes no more keys.
  f.key(kKeyEnter);
  EXPECT_EQ(f.picked.size(), 1u);
}

// The start scroll leaves four rows above the current one: row 10 gives 10 * 30 - 120 = 180, row 5
// gives 30, and row 2 would go below zero and stays at 0. A value that is not found, even if only
// its case differs, starts at the top. Nothing is placed here, so the constructor alone sets the
// scroll.
TEST(ListPicker, ScrollsToTheCurrentValue) {
  struct Case {
    Names items;
    std::string current;
    float scroll;
  };
  Names twice = families(20);
  twice[3] = twice[12] = "Twice";
  const Case cases[] = {
      {families(30), "Family 10", 180},
      {families(30), "Family 02", 0},
      {families(30), "Family 04", 0},
      {families(30), "Family 05", 30},
      {families(30), "Family 99", 0},
      {families(30), "family 10", 0},
      {twice, "Twice", 240}, // the last occurrence wins
  };
  for (const Case& c : cases) {
    ListPicker picker(c.items, c.current, {}, {});
    EXPECT_EQ(picker.scroll, c.scroll) << c.current;
    EXPECT_EQ(picker.hot, 0);
  }
}

// Arrows scroll just enough to show the hot row whole; the wheel scrolls 40 a step and leaves the
// hot row alone. Row 11 ends at 360 and fits, row 12 ends at 390, so the scroll becomes 390 - 386
// = 4. Going up from 514, row 17 starts at 510, so the scroll becomes 510. Each step goes on from
// the state the last one left.
TEST(ListPicker, ArrowsAndWheelStayInRange) {
  enum Action { Up, Down, WheelUp, WheelDown, WheelNaN };
  struct Step {
    Action action;
    int times;
    int hot;
    float scroll;
  };
  struct Case {
    const char* name;
    int items;
    std::vector<Step> steps;
  };
  // 30 rows are 900 high in a list 386 high: the scroll runs 0..514.
  const Case cases[] = {
      {"up at the top keeps row 0", 30, {{Up, 1, 0, 0}}},
      {"down to the bottom edge", 30, {{Down, 11, 11, 0}, {Down, 1, 12, 4}, {Down, 1, 13, 34}}},
      {"down on the last row keeps it", 30, {{Down, 40, 29, 514}, {Down, 1, 29, 514}}},
      {"up scrolls the row into view",
       30,
       {{Down, 29, 29, 514}, {Up, 12, 17, 510}, {Up, 1, 16, 480}}},
      {"the wheel stops at both ends",
       30,
       {{WheelDown, 1, 0, 40},
        {WheelDown, 100, 0, 514},
        {WheelUp, 2, 0, 434},
        {WheelUp, 100, 0, 0}}},
      {"few rows do not scroll", 5, {{WheelDown, 3, 0, 0}, {Down, 9, 4, 0}}},
      {"a wheel step that is no number", 30, {{WheelDown, 2, 0, 80}, {WheelNaN, 1, 0, 80}}},
      {"an empty list", 0, {{Down, 2, -1, 0}, {Up, 1, -1, 0}, {WheelDown, 1, -1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PickerFixture f(families(c.items));
    for (const Step& s : c.steps) {
      // Every step must be answered as taken, even where nothing moves: at an end, in an empty
      // list or for NaN.
      for (int i = 0; i < s.times; ++i) {
        if (s.action == Up || s.action == Down)
          EXPECT_TRUE(f.key(s.action == Up ? kKeyUp : kKeyDown));
        else
          EXPECT_TRUE(f.wheel(s.action == WheelUp     ? 1
                              : s.action == WheelDown ? -1
                                                      : std::nanf("")));
      }
      EXPECT_EQ(f.picker->hot, s.hot);
      EXPECT_FLOAT_EQ(f.picker->scroll, s.scroll);
    }
    // Enter is taken in an empty list too but picks nothing, as the hot row is -1.
    EXPECT_TRUE(f.key(kKeyEnter));
    EXPECT_EQ(f.picked.size(), c.items > 0 ? 1u : 0u);
  }
  // Keys other than the three pass on.
  ListPicker alone(families(3), {}, {}, {});
  EXPECT_FALSE(alone.onKeyDown({kKeyPageDown, 0, false}));
  EXPECT_FALSE(alone.onKeyDown({kKeyEscape, 0, false}));
}

// The picker is 300 x 440 and starts 6 below the anchor. When that would pass 8 above the window's
// bottom it moves up: 892 - 440 = 452. In a window 300 high the top stops at 8 and the height
// shrinks to 292 - 8 = 284. At the right, 1300 + 300 passes 1432, so the left edge becomes 1132.
TEST(ListPicker, PlaceBelowKeepsInsideTheWindow) {
  struct Case {
    gfx::Rect anchor;
    gfx::Rect window;
    gfx::Rect expected;
  };
  const Case cases[] = {
      {kAnchor, kWindow, {40, 70, 340, 510}},
      {{40, 700, 200, 724}, kWindow, {40, 452, 340, 892}},        // up to 8 above the bottom
      {{40, 300, 200, 446}, kWindow, {40, 452, 340, 892}},        // 446 + 6 + 440 = 892 fits
      {{40, 100, 200, 124}, {0, 0, 800, 300}, {40, 8, 340, 292}}, // short window
      {{40, 250, 200, 280}, {0, 0, 800, 200}, {40, 8, 340, 192}}, // never above 8
      {{1300, 40, 1400, 64}, kWindow, {1132, 70, 1432, 510}},     // right edge 8 inside
  };
  for (const Case& c : cases) {
    ListPicker picker(families(3), {}, {}, {});
    picker.placeBelow(c.anchor, c.window);
    EXPECT_EQ(picker.bounds, c.expected) << c.anchor.left << "," << c.anchor.top;
    // The search field moves with the picker, 10 in from the sides and top and 30 high: {50, 80,
    // 330, 110} in the first case.
    EXPECT_EQ(picker.search->bounds, (gfx::Rect{c.expected.left + 10, c.expected.top + 10,
                                                c.expected.right - 10, c.expected.top + 40}));
  }
}

// The row is the distance from the list's top plus the scroll, divided by 30 and rounded down: 1 +
// 180 gives 6, 385 + 180 gives 18. At top - 2 the pointer is between search field and list, at top
// + 387 it is below the list, so 18 stays.
TEST(ListPicker, MousePicksAndHovers) {
  PickerFixture f(families(30), "Family 10"); // scroll 180: row 6 at the top
  const float x = 120, top = 118;
  struct Move {
    float y;
    int hot;
  };
  // Rows from the list's top plus the scroll; off the rows hot stays.
  const Move moves[] = {{top + 1, 6},  {top + 29.9f, 6}, {top + 30, 7}, {top + 385, 18},
                        {top - 2, 18}, {top + 387, 18},  {top + 100, 9}};
  for (const Move& m : moves) {
    f.mouse(EventKind::MouseMove, x, m.y);
    EXPECT_EQ(f.picker->hot, m.hot) << m.y - top;
  }
  // A click on the search field's row or the margins picks nothing and stays open.
  EXPECT_TRUE(f.mouse(EventKind::MouseDown, 43, 300));
  f.mouse(EventKind::MouseUp, 43, 300);
  EXPECT_EQ(f.host.overlays().size(), 1u);
  // The press alone picks, before any release: 65 + 180 = 245 falls in row 8.
  EXPECT_TRUE(f.mouse(EventKind::MouseDown, x, top + 65));
  EXPECT_EQ(f.picked, Names{"Family 08"});
  EXPECT_TRUE(f.closedBeforePick);
  // The same place again reaches the window below, not the closed picker.
  f.mouse(EventKind::MouseUp, x, top + 65);
  f.mouse(EventKind::MouseDown, x, top + 65);
  EXPECT_EQ(f.picked.size(), 1u);
}

TEST(ListPicker, PickWithoutCallbackCloses) {
  FakeWindow window;
  Host host(&window);
  host.setRoot(std::make_unique<Widget>());
  host.resize(kWindow.right, kWindow.bottom);
  auto p = std::make_unique<ListPicker>(families(4), "", nullptr, nullptr);
  p->placeBelow(kAnchor, kWindow);
  ListPicker* picker = p.get();
  host.pushOverlay(std::move(p), false);
  picker->pick(1);
  EXPECT_TRUE(host.overlays().empty());
}

// The bytes lie in memory as blue, green, red, alpha, and the result is 0xAARRGGBB like the
// theme's colours: opaque red, 00 00 FF FF, gives 0xFFFF0000. The pixel must lie inside the
// surface.
std::uint32_t argbAt(gfx::Surface& s, int x, int y) {
  const std::byte* px = s.pixels().row(y) + static_cast<std::size_t>(x) * 4;
  return std::uint32_t(px[3]) << 24 | std::uint32_t(px[2]) << 16 | std::uint32_t(px[1]) << 8 |
         std::uint32_t(px[0]);
}

// Pixels of the box whose colour is not `background`.
int inkIn(gfx::Surface& s, const gfx::Rect& box, std::uint32_t background) {
  int n = 0;
  for (int y = int(box.top); y < int(box.bottom); ++y)
    for (int x = int(box.left); x < int(box.right); ++x)
      n += argbAt(s, x, y) != background;
  return n;
}

bool sameBox(gfx::Surface& a, gfx::Surface& b, const gfx::Rect& box) {
  for (int y = int(box.top); y < int(box.bottom); ++y)
    for (int x = int(box.left); x < int(box.right); ++x)
      if (argbAt(a, x, y) != argbAt(b, x, y)) return false;
  return true;
}

std::shared_ptr<gfx::Surface> paintPicker(ListPicker& picker) {
  auto surface = gfx::Surface::make(400, 560, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  Painter painter(surface->canvas());
  painter.fillRect({0, 0, 400, 560}, theme().window);
  picker.paint(painter);
  return surface;
}

TEST(ListPicker, PaintsPreviewsTheCurrentRowAndNoMatch) {
  ASSERT_TRUE(loadUiFonts(tarn::testing::uiFontsDir()));
  ASSERT_TRUE(setAppearance("Dark"));
  const Theme& t = theme();
  // The preview hands out this one face for every name, so whether a row falls back depends on its
  // letters alone.
  const render::TypefaceRef face = uiFont(font_role::Regular).typeface;
  ASSERT_TRUE(face);
  // The interface face has Latin letters but no Chinese ones.
  ASSERT_EQ(face->glyphFor(U'\u4F60'), 0u);
  const Names names = {"Alpha", "Beta", "\xE4\xBD\xA0\xE5\xA5\xBD", "Gamma", "Delta"};
  int asked = 0;
  ListPicker withPreview(names, "Gamma", {}, [&](const std::string&) {
    ++asked;
    return face;
  });
  ListPicker plain(names, "Gamma", {}, {});
  for (ListPicker* p : {&withPreview, &plain})
    p->placeBelow(kAnchor, kWindow);
  auto a = paintPicker(withPreview);
  auto b = paintPicker(plain);
  EXPECT_EQ(asked, 5); // once per visible row
  const gfx::Rect area = plain.listArea();
  // Right only at scroll 0, which holds here: Gamma is row 3, and 90 - 120 is below zero.
  const auto row = [&](int i) {
    return gfx::Rect{area.left, area.top + 30 * i, area.right, area.top + 30 * i + 30};
  };
  // Names the face can show are drawn in it at 14 points, unlike the interface text.
  EXPECT_FALSE(sameBox(*a, *b, row(1)));
  EXPECT_GT(inkIn(*a, row(1), t.popup), 20);
  // One it cannot show falls back to the interface text, the same in both.
  EXPECT_TRUE(sameBox(*a, *b, row(2)));
  EXPECT_GT(inkIn(*b, row(2), t.popup), 40);
  // The hot row is the first; the current one has the selection fill.
  const int px = int(area.right) - 4;
  // Four in from the right edge is past these short names, so the pixel shows the row's fill and
  // not a letter. Hot, current and plain rows must give three different colours.
  EXPECT_NE(argbAt(*b, px, int(row(0).top) + 15), t.popup);
  EXPECT_NE(argbAt(*b, px, int(row(3).top) + 15), t.popup);
  EXPECT_NE(argbAt(*b, px, int(row(0).top) + 15), argbAt(*b, px, int(row(3).top) + 15));
  EXPECT_EQ(argbAt(*b, px, int(row(4).top) + 15), t.popup);

  // Nothing shown: "No match", and rows are gone.
  plain.filter("zzz");
  auto empty = paintPicker(plain);
  EXPECT_EQ(argbAt(*empty, px, int(row(0).top) + 15), t.popup);
  // The message starts 12 in from the left and is centred in height: the list runs from 118 to
  // 504, so the box covers 301 to 321.
  const gfx::Rect middle{area.left + 12, area.top + area.height() / 2 - 10, area.left + 90,
                         area.top + area.height() / 2 + 10};
  EXPECT_GT(inkIn(*empty, middle, t.popup), 40);
}

} // namespace
} // namespace tarn::ui::list_picker
