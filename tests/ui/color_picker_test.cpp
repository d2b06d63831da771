#include "ui/color_picker.h"

#include "fake_window.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "ui/host.h"
#include "ui/painter.h"
#include "ui/theme.h"
#include "ui/ui_fonts_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace tarn::ui {
namespace {

using testing::FakeWindow;

constexpr float kTolerance = 1e-4f;

void expectColour(const gfx::Color4f& got, const gfx::Color4f& want) {
  EXPECT_NEAR(got.r, want.r, kTolerance);
  EXPECT_NEAR(got.g, want.g, kTolerance);
  EXPECT_NEAR(got.b, want.b, kTolerance);
  EXPECT_NEAR(got.a, want.a, kTolerance);
}

TEST(ColorConversions, RgbToHsvAndBack) {
  struct Case {
    gfx::Color4f rgb;
    Hsv hsv;
  };
  // The primaries and secondaries sit on the sixths of the hue circle;
  // greys and black have no hue and no saturation.
  const Case cases[] = {
      {{1, 0, 0, 1}, {0, 1, 1}},
      {{1, 1, 0, 1}, {60, 1, 1}},
      {{0, 1, 0, 1}, {120, 1, 1}},
      {{0, 1, 1, 1}, {180, 1, 1}},
      {{0, 0, 1, 1}, {240, 1, 1}},
      {{1, 0, 1, 1}, {300, 1, 1}},
      {{1, 0, 0.5f, 1}, {330, 1, 1}},
      {{0.5f, 0.25f, 0.25f, 1}, {0, 0.5f, 0.5f}},
      {{0.2f, 0.4f, 0.3f, 1}, {150, 0.5f, 0.4f}},
      {{0.5f, 0.5f, 0.5f, 1}, {0, 0, 0.5f}},
      {{0, 0, 0, 1}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rgb.r) + " " + std::to_string(c.rgb.g) + " " +
                 std::to_string(c.rgb.b));
    const Hsv hsv = rgbToHsv(c.rgb.r, c.rgb.g, c.rgb.b);
    EXPECT_NEAR(hsv.hue, c.hsv.hue, 1e-3f);
    EXPECT_NEAR(hsv.saturation, c.hsv.saturation, kTolerance);
    EXPECT_NEAR(hsv.value, c.hsv.value, kTolerance);
    expectColour(hsvToRgb(c.hsv.hue, c.hsv.saturation, c.hsv.value), c.rgb);
  }
  // A full turn is red again, and the bar's last stop is red with a trace of blue.
  expectColour(hsvToRgb(360, 1, 1), {1, 0, 0, 1});
  expectColour(hsvToRgb(720 + 120, 1, 1), {0, 1, 0, 1});
  const gfx::Color4f nearlyRed = hsvToRgb(359.9f, 1, 1);
  EXPECT_NEAR(nearlyRed.r, 1, kTolerance);
  EXPECT_GT(nearlyRed.b, 0);
  EXPECT_LT(nearlyRed.b, 0.01f);
}

// A host over an 800 × 600 window with one picker as its overlay; every
// colour the picker reports is kept.
struct PickerFixture {
  FakeWindow window;
  Host host{&window};
  ColorPicker* picker = nullptr;
  std::vector<gfx::Color4f> reports;
  int done = 0;

  explicit PickerFixture(gfx::Color4f initial = {1, 0, 0, 0.5f}) {
    host.setRoot(std::make_unique<Widget>());
    host.resize(800, 600);
    host.root()->setBounds({0, 0, 800, 600});
    auto p = std::make_unique<ColorPicker>(
        initial, [this](gfx::Color4f c) { reports.push_back(c); }, [this] { ++done; });
    p->showBelow({100, 60, 180, 80}, host.root()->bounds);
    picker = p.get();
    host.pushOverlay(std::move(p), false);
  }

  bool send(EventKind kind, float x, float y, int clicks = 1, int mods = 0) {
    InputEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    e.button = 1;
    e.clicks = clicks;
    e.mods = mods;
    return host.dispatch(e);
  }
  bool press(float x, float y, int clicks = 1) { return send(EventKind::MouseDown, x, y, clicks); }
  void drag(float x0, float y0, float x1, float y1) {
    press(x0, y0);
    send(EventKind::MouseMove, x1, y1);
    send(EventKind::MouseUp, x1, y1);
  }
  bool key(int k, int mods = 0) {
    InputEvent e;
    e.kind = EventKind::KeyDown;
    e.key = k;
    e.mods = mods;
    return host.dispatch(e);
  }
  bool type(const std::string& text) {
    InputEvent e;
    e.kind = EventKind::TextInput;
    e.text = text;
    return host.dispatch(e);
  }
  // A click into the hex field starts editing with everything selected.
  void startEditing() {
    const gfx::Rect f = picker->hexRect();
    press(f.left + 20, f.top + 14);
    send(EventKind::MouseUp, f.left + 20, f.top + 14);
  }
};

TEST(ColorPicker, StartsFromTheInitialColourAndSaysWhenDone) {
  struct Case {
    gfx::Color4f initial;
    Hsv hsv;
  };
  const Case cases[] = {
      {{1, 0, 0, 0.5f}, {0, 1, 1}},
      {{0, 0, 1, 1}, {240, 1, 1}},
      {{0.25f, 0.25f, 0.25f, 0}, {0, 0, 0.25f}},
  };
  for (const Case& c : cases) {
    int done = 0;
    {
      ColorPicker picker(c.initial, {}, [&done] { ++done; });
      EXPECT_NEAR(picker.hue, c.hsv.hue, 1e-3f);
      EXPECT_NEAR(picker.saturation, c.hsv.saturation, kTolerance);
      EXPECT_NEAR(picker.value, c.hsv.value, kTolerance);
      EXPECT_EQ(picker.alpha, c.initial.a);
      expectColour(picker.color(), c.initial);
      EXPECT_EQ(done, 0);
    }
    EXPECT_EQ(done, 1);
  }
}

TEST(ColorPicker, HexFieldTyping) {
  struct Step {
    const char* text; // typed, or null for the key
    int key = 0;
    int mods = 0;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string field;                  // the field's text after the steps ("-": not editing)
    std::vector<gfx::Color4f> reported; // alpha 0.5 throughout
  };
  const gfx::Color4f red{1, 0, 0, 0.5f};
  const Case cases[] = {
      {"three digits widen", {{"0f0"}, {nullptr, kKeyEnter}}, "-", {{0, 1, 0, 0.5f}}},
      {"two digits are refused", {{"1"}, {"2"}, {nullptr, kKeyEnter}}, "-", {}},
      {"the sixth digit reports", {{"00"}, {"00f"}, {"f"}}, "0000FF", {{0, 0, 1, 0.5f}}},
      {"a seventh digit is ignored", {{"00"}, {"00ff"}, {"7"}}, "0000FF", {{0, 0, 1, 0.5f}}},
      {"many digits at once stop at six",
       {{"123456789"}},
       "123456",
       {{0x12 / 255.0f, 0x34 / 255.0f, 0x56 / 255.0f, 0.5f}}},
      {"only hex digits are kept", {{"ff-ff zz00"}}, "FFFF00", {{1, 1, 0, 0.5f}}},
      {"escape restores and reports once",
       {{"00ff00"}, {nullptr, kKeyEscape}},
       "-",
       {{0, 1, 0, 0.5f}, red}},
      {"escape without a change reports nothing", {{"ff0000"}, {nullptr, kKeyEscape}}, "-", {red}},
      {"escape before any digit reports nothing", {{nullptr, kKeyEscape}}, "-", {}},
      {"backspace then a digit",
       {{nullptr, kKeyEnd}, {nullptr, kKeyBackspace}, {"C"}},
       "FF000C",
       {{1, 0, 12 / 255.0f, 0.5f}}},
      {"left and delete edit inside",
       {{nullptr, kKeyEnd}, {nullptr, kKeyLeft}, {nullptr, kKeyDelete}, {"a"}},
       "FF000A",
       {{1, 0, 10 / 255.0f, 0.5f}}},
      {"shift+home selects to the start",
       {{nullptr, kKeyEnd}, {nullptr, kKeyLeft}, {nullptr, kKeyHome, kModShift}, {"0"}},
       "00",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PickerFixture f;
    f.startEditing();
    ASSERT_TRUE(f.picker->editing);
    EXPECT_EQ(f.picker->edit.text, "FF0000");
    for (const Step& s : c.steps)
      EXPECT_TRUE(s.text ? f.type(s.text) : f.key(s.key, s.mods));
    if (std::string(c.field) == "-")
      EXPECT_FALSE(f.picker->editing);
    else
      EXPECT_EQ(f.picker->edit.text, c.field);
    ASSERT_EQ(f.reports.size(), c.reported.size());
    for (std::size_t i = 0; i < c.reported.size(); ++i)
      expectColour(f.reports[i], c.reported[i]);
  }
}

TEST(ColorPicker, PasteCopyAndKeysOutsideEditing) {
  PickerFixture f;
  // Not editing: Escape is the host's, which closes the picker.
  EXPECT_FALSE(f.picker->onKeyDown({kKeyEscape, 0, false}));
  EXPECT_FALSE(f.picker->onTextInput("12"));

  f.startEditing();
  f.window.clipboard = "ff-ff zz00";
  EXPECT_TRUE(f.key(letterKey('V'), kModCtrl));
  EXPECT_EQ(f.picker->edit.text, "FFFF00");
  ASSERT_EQ(f.reports.size(), 1u);
  expectColour(f.reports[0], {1, 1, 0, 0.5f});

  // A copy of a part-typed field takes what is typed; of an empty one, the colour.
  EXPECT_TRUE(f.key(kKeyBackspace));
  EXPECT_TRUE(f.key(letterKey('C'), kModCtrl));
  EXPECT_EQ(f.window.clipboard, "#FFFF0");
  EXPECT_TRUE(f.key(letterKey('A'), kModCtrl));
  EXPECT_TRUE(f.key(kKeyBackspace));
  EXPECT_EQ(f.picker->edit.text, "");
  EXPECT_TRUE(f.key(letterKey('C'), kModCtrl));
  EXPECT_EQ(f.window.clipboard, "#FFFF00");
  // Other keys are swallowed while editing, shortcuts included.
  EXPECT_TRUE(f.key(letterKey('Z'), kModCtrl));
  EXPECT_TRUE(f.picker->editing);
  // Escape while editing only ends the edit; the picker stays open.
  EXPECT_TRUE(f.key(kKeyEscape));
  EXPECT_FALSE(f.picker->editing);
  EXPECT_EQ(f.host.overlays().size(), 1u);
  EXPECT_TRUE(f.key(kKeyEscape));
  EXPECT_TRUE(f.host.overlays().empty());
  EXPECT_EQ(f.done, 0); // alive until the next paint
  auto surface = gfx::Surface::make(800, 600);
  f.host.paint(surface->canvas(), 1);
  EXPECT_EQ(f.done, 1);
}

TEST(ColorPicker, TextInputFollowsTheFocus) {
  PickerFixture f;
  f.startEditing();
  EXPECT_TRUE(f.window.textInput);
  EXPECT_EQ(f.host.focused(), f.picker);
  f.type("00ff00");
  // Losing the focus commits the field: the colour stays.
  f.host.setFocus(nullptr);
  EXPECT_FALSE(f.window.textInput);
  EXPECT_FALSE(f.picker->editing);
  expectColour(f.picker->color(), {0, 1, 0, 0.5f});
  // A click elsewhere in the picker also commits what was typed.
  f.startEditing();
  f.type("00f");
  const gfx::Rect sw = f.picker->swatchRect();
  f.press(sw.left + 4, sw.top + 4);
  EXPECT_FALSE(f.picker->editing);
  expectColour(f.picker->color(), {0, 0, 1, 0.5f});
  EXPECT_EQ(f.host.focused(), nullptr);
}

TEST(ColorPicker, GreyKeepsTheHue) {
  PickerFixture f({0, 0.5f, 1, 1}); // hue 210
  f.startEditing();
  f.type("808080");
  EXPECT_NEAR(f.picker->hue, 210, 1e-3f);
  EXPECT_EQ(f.picker->saturation, 0);
  // Dragging saturation afterwards continues in the old hue.
  const gfx::Rect sq = f.picker->squareRect();
  f.drag(sq.right - 1, sq.top + 1, sq.right, sq.top);
  const Hsv now = rgbToHsv(f.reports.back().r, f.reports.back().g, f.reports.back().b);
  EXPECT_NEAR(now.hue, 210, 1e-2f);
  EXPECT_NEAR(now.saturation, 1, kTolerance);
}

TEST(ColorPicker, Drags) {
  struct Case {
    const char* name;
    gfx::Point from; // relative to the square's top-left corner
    gfx::Point to;
    int mode;         // while pressed
    float saturation; // after the drag, -1: unchanged
    float value;
    float hue;
  };
  // The square starts at 0; the hue bar 192 right of it; both 180 high.
  const Case cases[] = {
      {"square middle", {90, 90}, {45, 135}, 1, 0.25f, 0.25f, 0},
      {"five left of the square", {-5, 90}, {-5, 90}, 1, 0, 0.5f, 0},
      {"beyond the square's corners", {10, 10}, {400, -300}, 1, 1, 1, 0},
      {"beyond the other corners", {10, 10}, {-400, 900}, 1, 0, 0, 0},
      {"hue bar middle", {202, 90}, {202, 90}, 2, -1, -1, 180},
      {"hue past the bottom", {202, 90}, {202, 900}, 2, -1, -1, 359.964f},
      {"hue past the top", {202, 90}, {202, -50}, 2, -1, -1, 0},
      {"just above the bar's grab", {202, -6.5f}, {202, 90}, 0, -1, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PickerFixture f;
    const gfx::Rect sq = f.picker->squareRect();
    f.press(sq.left + c.from.x, sq.top + c.from.y);
    EXPECT_EQ(f.picker->dragMode, c.mode);
    f.send(EventKind::MouseMove, sq.left + c.to.x, sq.top + c.to.y);
    f.send(EventKind::MouseUp, sq.left + c.to.x, sq.top + c.to.y);
    EXPECT_EQ(f.picker->dragMode, 0);
    EXPECT_NEAR(f.picker->saturation, c.saturation < 0 ? 1 : c.saturation, kTolerance);
    EXPECT_NEAR(f.picker->value, c.value < 0 ? 1 : c.value, kTolerance);
    EXPECT_NEAR(f.picker->hue, c.hue, 1e-3f);
    EXPECT_LT(f.picker->hue, 360);
    EXPECT_EQ(f.reports.empty(), c.mode == 0);
    for (const gfx::Color4f& r : f.reports)
      EXPECT_EQ(r.a, 0.5f);
  }
}

TEST(ColorPicker, ShowBelowStaysInTheRoot) {
  struct Case {
    gfx::Rect anchor;
    gfx::Rect expected;
  };
  const gfx::Rect root{0, 0, 800, 600};
  const Case cases[] = {
      {{100, 60, 180, 80}, {100, 86, 336, 338}},    // room below
      {{100, 330, 180, 350}, {100, 72, 336, 324}},  // 350 + 6 + 252 > 592: above
      {{100, 337, 180, 342}, {100, 79, 336, 331}},  // 342 + 258 = 600 > 592: above
      {{100, 100, 180, 334}, {100, 340, 336, 592}}, // ends exactly 8 above the bottom
      {{100, 200, 180, 580}, {100, 8, 336, 260}},   // above would start at -58: 8
      {{700, 60, 780, 80}, {556, 86, 792, 338}},    // right edge: 8 inside
  };
  for (const Case& c : cases) {
    ColorPicker picker({1, 1, 1, 1}, {}, {});
    picker.showBelow(c.anchor, root);
    EXPECT_EQ(picker.bounds, c.expected) << c.anchor.top << " " << c.anchor.left;
  }
}

TEST(ColorPicker, HexTextLimitsChannels) {
  // Colours from properties may lie outside 0..1; the field shows each
  // channel limited, two digits each, and reads back what it shows.
  struct Case {
    gfx::Color4f colour;
    const char* hex;
  };
  const Case cases[] = {
      {{1, 0, 0, 1}, "FF0000"},          {{0.2f, 0.4f, 0.6f, 1}, "336699"},
      {{2, 0.6f, -1, 1}, "FF9900"},      {{1.5f, 1.5f, 1.5f, 1}, "FFFFFF"},
      {{-0.25f, 0.25f, 3, 1}, "0040FF"}, {{NAN, 0, 0, 1}, "000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    PickerFixture f(c.colour);
    EXPECT_EQ(f.picker->hexText(), c.hex);
    f.startEditing();
    EXPECT_EQ(f.picker->edit.text, c.hex);
    EXPECT_TRUE(f.key(kKeyEnter));
    ASSERT_EQ(f.reports.size(), 1u);
    EXPECT_EQ(f.picker->hexText(), c.hex);
  }
}

TEST(ColorPicker, HexFieldMouse) {
  ASSERT_TRUE(loadUiFonts(tarn::testing::uiFontsDir()));
  PickerFixture f;
  const gfx::Rect field = f.picker->hexRect();
  const float middle = (field.top + field.bottom) / 2;
  f.startEditing();
  ASSERT_EQ(f.picker->edit.text, "FF0000");
  const float start = field.left + 8 + textWidth("#", font_role::Mono);
  const float digit = textWidth("F", font_role::Mono); // a monospaced face
  ASSERT_GT(digit, 3);
  struct Case {
    float x;
    std::size_t offset;
  };
  const Case cases[] = {
      {start - 30, 0},           {start + 0.4f * digit, 0}, {start + 0.6f * digit, 1},
      {start + 2.6f * digit, 3}, {start + 5.9f * digit, 6}, {field.right + 40, 6},
  };
  for (const Case& c : cases)
    EXPECT_EQ(f.picker->caretAt(c.x), c.offset) << c.x - start;

  // A click places the caret; a drag extends from there; a double click selects all.
  f.press(start + 1.1f * digit, middle);
  EXPECT_EQ(f.picker->edit.caret, 1u);
  EXPECT_EQ(f.picker->edit.anchor, 1u);
  f.send(EventKind::MouseMove, start + 4 * digit, middle);
  f.send(EventKind::MouseUp, start + 4 * digit, middle);
  EXPECT_EQ(f.picker->edit.caret, 4u);
  EXPECT_EQ(f.picker->edit.anchor, 1u);
  f.type("0");
  EXPECT_EQ(f.picker->edit.text, "F000");
  f.press(start + digit, middle, 2);
  EXPECT_EQ(f.picker->edit.anchor, 0u);
  EXPECT_EQ(f.picker->edit.caret, 4u);
}

TEST(ColorPicker, Eyedropper) {
  for (const bool hooked : {false, true}) {
    SCOPED_TRACE(hooked);
    std::function<void(gfx::Color4f)> deliver;
    if (hooked)
      ColorPicker::pickHook().set([&deliver](std::function<void(gfx::Color4f)> callback) {
        deliver = std::move(callback);
      });
    else
      ColorPicker::pickHook().reset();
    PickerFixture f;
    const gfx::Rect button = f.picker->eyedropperRect();
    EXPECT_TRUE(f.press(button.left + 14, button.top + 14));
    EXPECT_EQ(f.host.overlays().empty(), hooked);
    EXPECT_EQ(static_cast<bool>(deliver), hooked);
    EXPECT_TRUE(f.reports.empty());
    if (!hooked) continue;
    // The picker is freed by the next paint; the colour arrives later still.
    auto surface = gfx::Surface::make(800, 600);
    f.host.paint(surface->canvas(), 1);
    EXPECT_EQ(f.done, 1);
    deliver({0.25f, 0.5f, 0.75f, 1});
    ASSERT_EQ(f.reports.size(), 1u);
    expectColour(f.reports[0], {0.25f, 0.5f, 0.75f, 1});
  }
  ColorPicker::pickHook().reset();
}

std::uint32_t argbAt(gfx::Surface& s, int x, int y) {
  const std::byte* px = s.pixels().row(y) + static_cast<std::size_t>(x) * 4;
  return std::uint32_t(px[3]) << 24 | std::uint32_t(px[2]) << 16 | std::uint32_t(px[1]) << 8 |
         std::uint32_t(px[0]);
}

int channel(std::uint32_t argb, int shift) {
  return int((argb >> shift) & 0xFF);
}

TEST(ColorPicker, PaintsSquareBarAndSwatch) {
  ASSERT_TRUE(loadUiFonts(tarn::testing::uiFontsDir()));
  ASSERT_TRUE(setAppearance("Dark"));
  const Theme& t = theme();
  ColorPicker picker({0, 0, 1, 1}, {}, {}); // blue: hue 240
  picker.setBounds({20, 20, 20 + ColorPicker::kWidth, 20 + ColorPicker::kHeight});
  auto surface = gfx::Surface::make(300, 300, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  ASSERT_TRUE(surface);
  Painter painter(surface->canvas());
  painter.fillRect({0, 0, 300, 300}, t.window);
  picker.paint(painter);
  gfx::Surface& s = *surface;
  const gfx::Rect sq = picker.squareRect();
  // The square's corner pixel is cleared: the card shows through.
  EXPECT_EQ(argbAt(s, int(sq.left), int(sq.top)), t.popup);
  // Near the top-left: almost white; near the bottom: almost black; near the
  // top-right: the pure hue (blue), away from the marker there.
  const std::uint32_t white = argbAt(s, int(sq.left) + 8, int(sq.top) + 3);
  EXPECT_GT(channel(white, 16), 230);
  EXPECT_GT(channel(white, 0), 230);
  const std::uint32_t black = argbAt(s, int(sq.left) + 90, int(sq.bottom) - 2);
  EXPECT_LT(channel(black, 16) + channel(black, 8) + channel(black, 0), 30);
  const std::uint32_t hueCorner = argbAt(s, int(sq.right) - 3, int(sq.top) + 20);
  EXPECT_GT(channel(hueCorner, 0), 200);
  EXPECT_LT(channel(hueCorner, 16), 40);
  // The hue bar runs red, green, blue from top to bottom.
  const gfx::Rect bar = picker.hueRect();
  const int bx = int(bar.left + bar.width() / 2);
  EXPECT_GT(channel(argbAt(s, bx, int(bar.top) + 3), 16), 240);
  EXPECT_GT(channel(argbAt(s, bx, int(bar.top + 60)), 8), 240);
  EXPECT_LT(channel(argbAt(s, bx, int(bar.top + 60)), 16), 20);
  // The swatch shows the colour; the hex field its digits on the control colour.
  const gfx::Rect sw = picker.swatchRect();
  EXPECT_EQ(argbAt(s, int(sw.left + 18), int(sw.top + 14)), 0xFF0000FFu);
  const gfx::Rect hex = picker.hexRect();
  EXPECT_EQ(argbAt(s, int(hex.right) - 3, int(hex.top) + 14), t.control);
}

} // namespace
} // namespace tarn::ui
