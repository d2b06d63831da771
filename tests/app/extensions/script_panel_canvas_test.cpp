// Canvas nodes of extension panels: the draw state the commands change, the
// paint they make, their replay onto an 8-bit interface surface (pixels at
// chosen points), and the panel's cache of draw lists per key and size.
#include "app/extensions/panel_fixture.h"
#include "app/extensions/script_panel_draw.h"
#include "ui/painter.h"
#include "ui/save_picture.h"
#include "ui/surface_pixels.h"
#include "ui/theme.h"
#include "ui/ui_fonts_dir.h"

#include "gfx/surface.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarn::app::testing {
namespace script_panel_canvas_test {
namespace {

using json = nlohmann::json;
using ui::testing::argbAt;
using ui::testing::channelDistance;

// The surface starts fully transparent, so a pixel with non-zero alpha was drawn by the test.
// Pixels keep their values as given, which lets tests compare exact bytes such as 0xffff0000.
gfx::SurfaceRef interfaceSurface(int w, int h) {
  gfx::SurfaceRef s = gfx::Surface::make(w, h, gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
  s->canvas().clear({0, 0, 0, 0});
  return s;
}

// The shift leaves the top byte of the 0xAARRGGBB value, so 0x80000000 gives 128.
int alphaAt(gfx::Surface& s, int x, int y) {
  return int(argbAt(s, x, y) >> 24);
}

// The shift binds tighter than the mask, so 0xff28a0dc first becomes 0xff28 and then 0x28.
int redOf(std::uint32_t argb) {
  return int(argb >> 16 & 0xff);
}

// Replays `commands` in (10, 10)–(50, 50) of a 60 × 60 surface.
gfx::SurfaceRef replayed(const json& commands, const PictureLoader& pictures = {}) {
  gfx::SurfaceRef s = interfaceSurface(60, 60);
  // The save count is taken before the replay and compared after it, so each test that draws
  // through this helper also checks that the replay closes the saves it opened, including those a
  // list leaves open.
  const int before = s->canvas().getSaveCount();
  ui::Painter painter(s->canvas());
  replayCanvas(painter, commands, {10, 10, 50, 50}, pictures);
  EXPECT_EQ(s->canvas().getSaveCount(), before);
  return s;
}

// Relies on the surface having started transparent; on a surface with a painted background it
// would answer true at once.
bool anyInk(gfx::Surface& s) {
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x)
      if (alphaAt(s, x, y) != 0) return true;
  return false;
}

// The first and last columns holding ink in row y; (-1, -1) for none.
std::pair<int, int> inkSpan(gfx::Surface& s, int y) {
  // -1 marks that no ink has been met. `first` is set once and `last` moves on with each inked
  // column, so gaps between letters lie inside the span.
  int first = -1, last = -1;
  for (int x = 0; x < s.width(); ++x)
    if (alphaAt(s, x, y) != 0) {
      if (first < 0) first = x;
      last = x;
    }
  return {first, last};
}

// The columns holding ink in row y.
int inkWidth(gfx::Surface& s, int y) {
  const auto [first, last] = inkSpan(s, y);
  // An empty row needs its own answer: (-1, -1) would otherwise count as one column. Gaps count as
  // width, so ink from column 12 to column 20 gives 9 even when the letters between do not touch.
  return first < 0 ? 0 : last - first + 1;
}

TEST(CanvasDrawState, CommandsSetTheStateTheirArgumentsName) {
  struct Case {
    const char* command;
    std::vector<float> dashes;
    float alpha;
    bool shadowOn;
  };
  // A dash list of odd length is written twice, so [4] becomes 4, 4 and three entries become six;
  // a 0 becomes 0.01, and entries that are no numbers are dropped. Opacity is held to 0..1, and a
  // missing or non-numeric value counts as 0, not as the default of 1.
  const Case cases[] = {
      {R"(["ds", [4]])", {4, 4}, 1, false},
      {R"(["ds", [0, 3]])", {0.01f, 3}, 1, false},
      {R"(["ds", [1, "x", 2, null]])", {1, 2}, 1, false},
      {R"(["ds", [2, 1, 3]])", {2, 1, 3, 2, 1, 3}, 1, false},
      {R"(["ds", []])", {}, 1, false},
      {R"(["ds"])", {}, 1, false},
      {R"(["op", 2])", {}, 1, false},
      {R"(["op", -1])", {}, 0, false},
      {R"(["op", 0.25])", {}, 0.25f, false},
      {R"(["op"])", {}, 0, false},
      {R"(["op", "1"])", {}, 0, false},
      {R"(["sh", null])", {}, 1, false},
      {R"(["sh"])", {}, 1, false},
      {R"(["sh", "#00000080", 8, 0, 2])", {}, 1, true},
      {R"(["sh", "nonsense"])", {}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    DrawState state;
    // With dashes and shadow already set, the rows that expect an empty list or no shadow pass
    // only if the command really clears them.
    state.dashes = {9, 9};
    state.shadowOn = true;
    const json command = json::parse(c.command);
    // Each case starts from a state its command may have to undo.
    if (command[0] != "ds") state.dashes.clear();
    // A row that is not about the shadow expects it off, so the preset is taken back before the
    // command runs.
    if (command[0] != "sh") state.shadowOn = false;
    // The return value tells whether the command was one that changes the draw state; the fill
    // command at the end of this test must answer false.
    ASSERT_TRUE(applyDrawStateCommand(state, command));
    EXPECT_EQ(state.dashes, c.dashes);
    EXPECT_FLOAT_EQ(state.alpha, c.alpha);
    EXPECT_EQ(state.shadowOn, c.shadowOn);
  }

  DrawState shadow;
  applyDrawStateCommand(shadow, json::parse(R"(["sh", "#00000080", 8, 0, 2])"));
  // The script writes colours as red, green, blue, alpha, while the state holds alpha first:
  // "#00000080" becomes 0x80000000.
  EXPECT_EQ(shadow.shadowColor, 0x80000000u);
  EXPECT_EQ(shadow.shadowBlur, 8);
  EXPECT_EQ(shadow.shadowY, 2);
  // The same state is used again on purpose: its colour is half-transparent black by now, so the
  // fallback has to overwrite it and not just leave it alone.
  applyDrawStateCommand(shadow, json::parse(R"(["sh", "nonsense"])"));
  EXPECT_EQ(shadow.shadowColor, 0xff000000u) << "an unreadable colour is opaque black";

  DrawState other;
  EXPECT_FALSE(applyDrawStateCommand(other, json::parse(R"(["fr", 0, 0, 1, 1])")));
}

TEST(CanvasDrawState, BlendNamesPickTheirModesAndAnythingElseIsNormal) {
  struct Case {
    json name;
    gfx::BlendMode mode;
    bool blender;
  };
  // Add, erase and screen map to plain blend modes. Multiply and difference keep the mode at
  // SrcOver and carry a blender object instead, so a reader of the state has to look at both
  // fields. Names are matched by case: "Multiply" is taken as normal.
  const Case cases[] = {
      {"normal", gfx::BlendMode::SrcOver, false},   {"add", gfx::BlendMode::Plus, false},
      {"erase", gfx::BlendMode::DstOut, false},     {"screen", gfx::BlendMode::Screen, false},
      {"multiply", gfx::BlendMode::SrcOver, true},  {"difference", gfx::BlendMode::SrcOver, true},
      {"Multiply", gfx::BlendMode::SrcOver, false}, {3, gfx::BlendMode::SrcOver, false},
      {nullptr, gfx::BlendMode::SrcOver, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.dump());
    DrawState state;
    // Starting from "erase" makes the fallback visible: a name that is not recognised has to put
    // SrcOver back, not keep the mode set before.
    applyDrawStateCommand(state, json::parse(R"(["bl", "erase"])"));
    applyDrawStateCommand(state, json::array({"bl", c.name}));
    EXPECT_EQ(state.blend, c.mode);
    EXPECT_EQ(state.blender != nullptr, c.blender);
  }
}

TEST(CanvasPaint, StrokesDashWithTwoIntervalsAndAlphaMultiplies) {
  DrawState state;
  state.alpha = 0.5f;
  state.dashes = {4, 4};
  const gfx::Paint stroke = makeCanvasPaint(state, "#ff000080", true, 3, true);
  EXPECT_EQ(stroke.style, gfx::PaintStyle::Stroke);
  EXPECT_EQ(stroke.stroke.width, 3);
  EXPECT_EQ(stroke.dashIntervals, (std::vector<float>{4, 4}));
  // The colour's own alpha and the state's opacity multiply: 0x80 is 128 of 255, about 0.502, and
  // half of that is about 0.251.
  EXPECT_NEAR(stroke.color.a, 0.5f * 128 / 255, 1e-6);
  EXPECT_TRUE(stroke.antiAlias);

  // The state still holds its dashes and the same width is passed, so the empty interval list
  // comes from asking for a fill.
  const gfx::Paint fill = makeCanvasPaint(state, "#ff0000", false, 3, true);
  EXPECT_EQ(fill.style, gfx::PaintStyle::Fill);
  EXPECT_TRUE(fill.dashIntervals.empty()) << "fills never dash";

  // The three-digit form is not read as a colour here. A paint then falls back to the theme's text
  // colour, unlike a shadow, which falls back to black.
  const gfx::Paint unreadable = makeCanvasPaint(DrawState{}, "#abc", false, 0, true);
  EXPECT_EQ(unreadable.color, ui::toColor4f(ui::theme().text)) << "the default is the text colour";

  // Gradients: two colours make a shader; one colour is solid; a short "p"
  // falls back to the first colour.
  const json linear = json::parse(R"({"$grad": "linear", "p": [0, 0, 10, 0],
                                      "stops": ["#ff0000", [1, "#0000ff"]]})");
  // Stops may be bare colours or pairs of position and colour, and one list may mix both forms.
  EXPECT_NE(makeCanvasPaint(DrawState{}, linear, false, 0, true).shader, nullptr);
  // A radial "p" holds the centre and the radius, three numbers. The list below leaves the radius
  // out, which is not an error but gives the first stop as a solid colour.
  const json single = json::parse(R"({"$grad": "radial", "p": [0, 0, 5], "stops": ["#00ff00"]})");
  const gfx::Paint solid = makeCanvasPaint(DrawState{}, single, false, 0, true);
  EXPECT_EQ(solid.shader, nullptr);
  EXPECT_EQ(solid.color, (gfx::Color4f{0, 1, 0, 1}));
  const json shortRadial =
      json::parse(R"({"$grad": "radial", "p": [0, 0], "stops": ["#0000ff", "#ff0000"]})");
  const gfx::Paint fallback = makeCanvasPaint(DrawState{}, shortRadial, false, 0, true);
  EXPECT_EQ(fallback.shader, nullptr);
  EXPECT_EQ(fallback.color, (gfx::Color4f{0, 0, 1, 1}));

  // A "p" that is too short is forgiven, but one that is missing or holds a string throws, and so
  // do stops that are no list. The second entry has a single stop and still throws, so the
  // shortcut to a solid colour does not skip reading "p".
  for (const char* bad : {R"({"$grad": "linear", "stops": ["#ff0000", "#00ff00"]})",
                          R"({"$grad": "linear", "p": [0, "a"], "stops": ["#ff0000"]})",
                          R"({"$grad": "linear", "p": [0, 0, 1, 1], "stops": 4})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(makeCanvasPaint(DrawState{}, json::parse(bad), false, 0, true), json::exception);
  }
}

TEST(CanvasReplay, DrawsInTheNodesSpaceClippedToIt) {
  // Origin at the rectangle's corner; a fill larger than the node stays in it.
  const gfx::SurfaceRef s = replayed(json::parse(R"([["fr", -20, -20, 100, 100, "#ff0000"]])"));
  // The node covers pixels 10 to 49 in both directions. The corners just inside are red, while
  // columns 9 and 50 and row 50 stay clear although the fill reaches well beyond them.
  EXPECT_EQ(argbAt(*s, 10, 10), 0xffff0000u);
  EXPECT_EQ(argbAt(*s, 49, 49), 0xffff0000u);
  EXPECT_EQ(alphaAt(*s, 9, 30), 0);
  EXPECT_EQ(alphaAt(*s, 50, 30), 0);
  EXPECT_EQ(alphaAt(*s, 30, 50), 0);

  const gfx::SurfaceRef moved =
      replayed(json::parse(R"([["tr", 5, 0], ["fr", 0, 0, 4, 4, [0, 1, 0]]])"));
  // Moved by 5, the 4 × 4 square covers columns 15 to 18 and rows 10 to 13. Column 12 would hold
  // ink if the move were ignored. The colour list gives red, green and blue from 0 to 1.
  EXPECT_EQ(argbAt(*moved, 16, 12), 0xff00ff00u);
  EXPECT_EQ(alphaAt(*moved, 12, 12), 0);
}

TEST(CanvasReplay, StateCommandsShowInThePixels) {
  constexpr std::uint32_t red = 0xffff0000u, blue = 0xff0000ffu, clear = 0;
  // Each list ends in a red 10 × 10 square at the origin unless it says otherwise.
  struct Case {
    const char* name;
    const char* commands;
    int x, y;
    std::uint32_t expected;
  };
  // Points are on the surface, 10 more than in the node. Scaled by 2 the square spans 10 to 30, so
  // 28 is inside and 31 outside; with 0.5 for the height it ends at row 15, so row 13 is red and
  // row 16 clear. The last row clips to 4 × 4, which ends at 14.
  const Case cases[] = {
      {"op 2 is full", R"(["op", 2])", 15, 15, red},
      {"op without a value is invisible", R"(["op"])", 15, 15, clear},
      {"rs without sv does nothing", R"(["rs"])", 15, 15, red},
      {"rs brings back what sv kept", R"(["sv"], ["op", 0], ["rs"])", 15, 15, red},
      {"rs undoes a clip", R"(["sv"], ["cr", 0, 0, 1, 1], ["rs"])", 15, 15, red},
      {"scl 2 scales both axes", R"(["scl", 2])", 28, 28, red},
      {"scl 2 ends at twice the size", R"(["scl", 2])", 31, 15, clear},
      {"scl 2 0.5 is uneven", R"(["scl", 2, 0.5])", 28, 13, red},
      {"scl 2 0.5 halves the height", R"(["scl", 2, 0.5])", 28, 16, clear},
      {"a path clips", R"(["mt", 0, 0], ["lt", 4, 0], ["lt", 4, 4], ["lt", 0, 4], ["cl"])", 16, 16,
       clear},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A row holds commands without the outer brackets, so that the square can be appended to the
    // same list and is drawn under the state they leave.
    const gfx::SurfaceRef s = replayed(
        json::parse(std::string("[") + c.commands + R"(, ["fr", 0, 0, 10, 10, "#ff0000"]])"));
    EXPECT_EQ(argbAt(*s, c.x, c.y), c.expected);
  }

  // Erasing takes away by the alpha of what is drawn, not by its colour: the opaque black fill
  // clears columns 10 to 14 down to zero and leaves the red from column 15 on.
  const gfx::SurfaceRef erased = replayed(json::parse(
      R"([["fr", 0, 0, 10, 10, "#ff0000"], ["bl", "erase"], ["fr", 0, 0, 5, 10, "#000000"]])"));
  EXPECT_EQ(argbAt(*erased, 12, 15), clear);
  EXPECT_EQ(argbAt(*erased, 17, 15), red);
  // Filling does not use the path up, so without "bp" the second fill would paint the same square
  // red.
  const gfx::SurfaceRef path = replayed(json::parse(
      R"([["mt", 0, 0], ["lt", 10, 0], ["lt", 10, 10], ["lt", 0, 10], ["cp"], ["fp", "#0000ff"],
          ["bp"], ["fp", "#ff0000"]])"));
  EXPECT_EQ(argbAt(*path, 15, 15), blue) << "bp empties the path";
}

TEST(CanvasReplay, AWholePixelLineIsCrispUntilRotatedOrScaled) {
  struct Case {
    const char* before; // commands ahead of the line
    bool crisp;
  };
  // A line of width 1 centred on a whole coordinate would straddle two rows at half strength, so
  // it has to be shifted to look crisp. A scale of 1 or a rotation by 0 moves nothing and still
  // ends the shifting: what counts is that the command was given, and "rs" brings back the
  // condition that "sv" kept.
  const Case cases[] = {
      {"", true},
      {R"(["scl", 1])", false},
      {R"(["ro", 0])", false},
      {R"(["sv"], ["ro", 0], ["rs"])", true},
      {R"(["sv"], ["scl", 1], ["rs"])", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    // JSON allows no comma before the first element, so the empty row adds none.
    const std::string comma = *c.before ? ", " : "";
    const gfx::SurfaceRef s = replayed(json::parse(std::string("[") + c.before + comma +
                                                   R"(["ln", 0, 10, 40, 10, "#ffffff", 1]])"));
    bool lit = false, partial = false;
    // The line lies at 10 in the node, which is 20 on the surface; the rows scanned leave room on
    // both sides, so a line spread over two rows is seen whole.
    for (int y = 15; y < 26; ++y) {
      const int a = alphaAt(*s, 30, y);
      lit = lit || a == 255;
      partial = partial || (a != 0 && a != 255);
    }
    EXPECT_EQ(partial, !c.crisp);
    if (c.crisp) {
      // A line that was not drawn at all would show no partial alpha either, so the crisp rows
      // must also have a fully lit pixel.
      EXPECT_TRUE(lit);
    }
  }
}

TEST(CanvasReplay, DashesLeaveGapsAlongAStroke) {
  // At 10.5 a line of width 1 fills row 20 exactly, so full alpha can be expected without counting
  // on the shift of whole-pixel lines.
  const gfx::SurfaceRef s = replayed(json::parse(
      R"([["ds", [4]], ["ln", 0, 10.5, 40, 10.5, "#ffffff", 1], ["ds"], ["ln", 0, 20.5, 40, 20.5, "#ffffff", 1]])"));
  // Dashes of 4 from the line's start: on over 0..4, off over 4..8.
  EXPECT_EQ(alphaAt(*s, 12, 20), 255);
  // Column 16 is 6 along the line, inside the gap from 4 to 8; column 20 is 10 along, inside the
  // next dash from 8 to 12.
  EXPECT_EQ(alphaAt(*s, 16, 20), 0);
  EXPECT_EQ(alphaAt(*s, 20, 20), 255);
  EXPECT_EQ(alphaAt(*s, 16, 30), 255) << "an empty dash list draws solid";
}

TEST(CanvasReplay, AShadowFallsBelowEveryShapeUntilTurnedOff) {
  // A white shape on no background; the shadow is the only ink below it.
  const char* shadowed = R"([["sh", "#000000ff", 2, 0, 4], ["fr", 0, 0, 10, 10, "#ffffff"]])";
  // The shadow arguments are colour, blur, x and y. The shape covers rows 10 to 19 and its shadow,
  // 4 lower, rows 14 to 23 before blurring, so row 22 shows shadow alone.
  const gfx::SurfaceRef s = replayed(json::parse(shadowed));
  EXPECT_EQ(argbAt(*s, 15, 15), 0xffffffffu) << "the shape over its shadow";
  const std::uint32_t below = argbAt(*s, 15, 22);
  // The blur softens the edge near row 22, so the test asks for a dark and fairly strong pixel
  // instead of an exact value.
  EXPECT_GT(int(below >> 24), 100);
  EXPECT_LT(redOf(below), 40);
  EXPECT_EQ(alphaAt(*s, 15, 8), 0) << "nothing above: the shadow is offset down";

  for (const char* off : {R"([["sh", "#000000ff", 2, 0, 4], ["sh", null],
                              ["fr", 0, 0, 10, 10, "#ffffff"]])",
                          R"([["sh", "#000000ff", 2, 0, 4], ["sh"],
                              ["fr", 0, 0, 10, 10, "#ffffff"]])"}) {
    // An explicit null and a missing argument both have to switch off a shadow that was on.
    const gfx::SurfaceRef none = replayed(json::parse(off));
    EXPECT_EQ(alphaAt(*none, 15, 22), 0) << off;
  }

  // On the interface's surface of stored values the shadow and gradient
  // colours land as given, as plain fills do.
  const gfx::SurfaceRef grey = replayed(json::parse(
      R"([["sh", "#808080ff", 0, 0, 4], ["fr", 0, 0, 10, 10, "#ffffff"],
          ["sh"], ["fr", 0, 20, 10, 10, {"$grad": "linear", "p": [0, 0, 10, 0],
                                         "stops": ["#808080", "#808080"]}]])"));
  // With no blur the shadow is a hard copy, and a gradient between two equal stops is flat, so
  // both can be compared exactly. A conversion between transfer curves on the way would move the
  // middle grey 0x80, where black or white would hide it.
  EXPECT_EQ(argbAt(*grey, 15, 22), 0xff808080u) << "the shadow";
  EXPECT_EQ(argbAt(*grey, 15, 35), 0xff808080u) << "the gradient";
}

class CanvasTextTest : public ::testing::Test {
protected:
  CanvasTextTest() {
    // The static loads the fonts once for the whole run, while the check below repeats for each
    // test, so a failed load shows in each of them. ASSERT_TRUE cannot be used in a constructor.
    static const bool fonts = ui::loadUiFonts(tarn::testing::uiFontsDir());
    EXPECT_TRUE(fonts);
  }
};

TEST_F(CanvasTextTest, TextNeedsSevenElementsAndASizeAboveZero) {
  EXPECT_FALSE(anyInk(*replayed(json::parse(R"([["tx", "Wide", 2, 20, "#ffffff", "body"]])"))));
  // Row 25 lies 5 above the text's y of 20 + 10 = 30 and cuts through the letters. This width at
  // the font's own size is the measure for the sizes and alignments below.
  const int own =
      inkWidth(*replayed(json::parse(R"([["tx", "Wide", 2, 20, "#ffffff", "body", "left"]])")), 25);
  EXPECT_GT(own, 0);
  EXPECT_EQ(
      inkWidth(*replayed(json::parse(R"([["tx", "Wide", 2, 20, "#ffffff", "body", "left", 0]])")),
               25),
      own)
      << "size 0 keeps the font's own size";
  EXPECT_GT(
      inkWidth(*replayed(json::parse(R"([["tx", "Wide", 2, 20, "#ffffff", "body", "left", 20]])")),
               25),
      own);

  // The ink of "Wide" starts at x, ends at it or straddles it, by the alignment.
  struct Case {
    const char* align;
    int x; // in the canvas
    int first, last;
  };
  // The expected columns are the canvas x plus 10 for the node's corner: right-aligned at 30, the
  // ink ends near 40 and starts one text width earlier.
  const Case cases[] = {{"left", 2, 12, 12 + own},
                        {"right", 30, 40 - own, 40},
                        {"center", 20, 30 - own / 2, 30 + own / 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.align);
    const gfx::SurfaceRef s =
        replayed(json::array({json::array({"tx", "Wide", c.x, 20, "#ffffff", "body", c.align})}));
    const auto [first, last] = inkSpan(*s, 25);
    // Two pixels of slack cover the space beside the letters, softened edges and the halved width,
    // which is rounded down.
    EXPECT_NEAR(first, c.first, 2);
    EXPECT_NEAR(last, c.last, 2);
  }
}

TEST_F(CanvasTextTest, AGradientFillsTheGlyphs) {
  const gfx::SurfaceRef s = replayed(json::parse(R"([["tx", "MMMMMM", 0, 30,
      {"$grad": "linear", "p": [0, 0, 40, 0], "stops": ["#ff0000", "#0000ff"]},
      "body", "left", 20]])"));
  const auto [first, last] = inkSpan(*s, 34);
  // The two samples below take seven columns from each end; a span above 20 keeps them from
  // overlapping and from reading outside the text.
  ASSERT_GT(last - first, 20);
  // Sums red minus blue over the columns, so that soft edges and gaps between letters weigh
  // little: a positive answer means mostly red, a negative one mostly blue. Clear pixels add
  // nothing.
  const auto reddest = [&](int from, int to) {
    int red = 0, blue = 0;
    for (int x = from; x <= to; ++x) {
      const std::uint32_t p = argbAt(*s, x, 34);
      red += redOf(p);
      blue += int(p & 0xff);
    }
    return red - blue;
  };
  EXPECT_GT(reddest(first, first + 6), 0) << "red at the start";
  EXPECT_LT(reddest(last - 6, last), 0) << "blue at the end";
}

TEST(CanvasReplay, PicturesTakeTheirSizeAndAlpha) {
  gfx::ImageInfo info;
  info.width = 4;
  info.height = 2;
  info.format = gfx::PixelFormat::RGBA8;
  info.alpha = gfx::AlphaType::Unpremul;
  info.transfer = gfx::Transfer::AsStored;
  // Eight pixels of four bytes, all zero at first; the loop sets the first and fourth byte of
  // each, which makes them opaque red.
  std::vector<std::uint8_t> red(4 * 2 * 4, 0);
  for (std::size_t i = 0; i < red.size(); i += 4)
    red[i] = red[i + 3] = 255;
  const gfx::ImageRef picture = gfx::Image::wrap(gfx::Pixels::copyOf(info, red.data()));
  std::vector<std::string> asked;
  // Records each name asked for and answers null for a name it does not know, as the "gone.png"
  // list needs.
  const PictureLoader load = [&](const std::string& source) {
    asked.push_back(source);
    return source == "red.png" ? picture : nullptr;
  };

  const gfx::SurfaceRef own = replayed(json::parse(R"([["im", "red.png", 0, 0, 0, 0, 1]])"), load);
  EXPECT_EQ(argbAt(*own, 12, 10), 0xffff0000u);
  EXPECT_EQ(alphaAt(*own, 15, 12), 0) << "w and h 0 keep the picture's 4 × 2";

  const gfx::SurfaceRef sized =
      replayed(json::parse(R"([["im", "red.png", 0, 0, 20, 10, 1]])"), load);
  // Stretched to 20 × 10 the picture covers columns 10 to 29 and rows 10 to 19; at its own size it
  // would not reach (28, 18).
  EXPECT_EQ(argbAt(*sized, 28, 18), 0xffff0000u);

  // The last number is the opacity: null, a string or nothing at all count as 0. The other two
  // lists fail at the picture itself, one with a name the loader does not know and one with a
  // source that is no string.
  for (const char* invisible :
       {R"([["im", "red.png", 0, 0, 0, 0, null]])", R"([["im", "red.png", 0, 0, 0, 0, "1"]])",
        R"([["im", "red.png", 0, 0, 0, 0]])", R"([["im", "gone.png", 0, 0, 0, 0, 1]])",
        R"([["im", 5, 0, 0, 0, 0, 1]])"})
    EXPECT_FALSE(anyInk(*replayed(json::parse(invisible), load))) << invisible;
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "gone.png"), 1);
}

TEST(CanvasReplay, OddCommandsAndHugeNumbersDrawWithoutHarm) {
  // Skipped or drawn with 0: none of these may throw or unbalance the canvas.
  const char* lists[] = {
      R"([[], [1, 2], ["nope", 1], ["fr"], ["sv"], ["sv"], ["tr", 1, 1]])",
      R"([["fr", 1e300, -1e300, 1e300, 1e300, "#fff"], ["ci", 0, 0, 1e300, "#fff"]])",
      R"([["scl", 1e300], ["fr", 0, 0, 1, 1, "#fff"], ["scl", 0], ["fr", 0, 0, 1, 1, "#fff"]])",
      R"([["ds", [1e300, 1e-300]], ["sp", "#fff", 1e300], ["ln", 0, 0, 1e300, 1, "#fff", -5]])",
      R"([["sh", "#000", 1e300, 1e300, -1e300], ["fr", 0, 0, 10, 10, "#fff"]])",
      R"([["ro", 1e300, 1e300, 1], ["cr", 0, 0, -5, -5, -1], ["fr", 0, 0, 10, 10, "#fff"]])",
      R"([["tx", {"a": 1}, 0, 10, null, 7, 8, 1e300]])",
  };
  // 1e300 is beyond the range of a float, so these lists also exercise the narrowing of numbers.
  // The first list leaves two saves open, which the replay has to close itself.
  for (const char* list : lists) {
    SCOPED_TRACE(list);
    // The pixels are not looked at; the check of the save count inside the helper and the absence
    // of an exception are the test.
    replayed(json::parse(list));
  }
}

TEST(CanvasReplay, AGradientThatDoesNotReadThrowsWithTheCanvasBalanced) {
  // The shared helper is not used here, because the exception would leave it before it compares
  // the save counts.
  gfx::SurfaceRef s = interfaceSurface(60, 60);
  gfx::Canvas& canvas = s->canvas();
  const int before = canvas.getSaveCount();
  const json list = json::parse(R"([["sv"], ["sv"], ["fr", 0, 0, 10, 10, "#ff0000"],
      ["fr", 0, 0, 5, 5, {"$grad": "linear", "stops": ["#000", "#fff"]}]])");
  ui::Painter painter(canvas);
  EXPECT_THROW(replayCanvas(painter, list, {10, 10, 50, 50}, {}), json::exception);
  // Two saves of the list are open when the gradient throws, so the replay has to unwind them on
  // the way out as well as at its normal end.
  EXPECT_EQ(canvas.getSaveCount(), before);
  // Commands are drawn as they are read, so the red square lands before the faulty gradient is
  // reached.
  EXPECT_EQ(argbAt(*s, 15, 15), 0xffff0000u) << "what came before stays drawn";
}

// ---- the panel's draw call and cache ----

class CanvasPanelTest : public ExtensionPanelTest {
protected:
  // A panel whose tree is one canvas drawing `body`, and counting its asks;
  // `more` runs after the rest of the main script.
  std::unique_ptr<ScriptPanel> canvasPanel(const std::string& body,
                                           const std::string& props = "draw: draw",
                                           const std::string& more = "") {
    // The size is noted before the body runs, so `asked` also counts a call whose body fails. The
    // canvas asks for height 0, which lets the tests choose its height through the panel's bounds.
    auto panel = folderPanel("var sizes = [];"
                             "function draw(pen, w, h) { sizes.push(w + 'x' + h); " +
                             body +
                             " }"
                             "globalThis.asked = function () { return sizes.join(' '); };"
                             "tarn.ui.panel(function () { return tarn.ui.canvas({height: 0, " +
                             props + "}); });" + more);
    panel->render();
    // EXPECT is used because ASSERT needs a function that returns nothing; a caller still gets the
    // panel after a failure.
    EXPECT_TRUE(panel->hasTree()) << panel->stopMessage();
    return panel;
  }

  // The canvas laid out in `r` and painted there.
  void paintAt(ScriptPanel& panel, const gfx::Rect& r) {
    // The root is the canvas node itself and gets exactly `r`, so it can be handed straight to the
    // panel's canvas painting without the rest of the panel's paint.
    placeTree(panel, r);
    ui::Painter painter(surface->canvas());
    panel.paintCanvas(painter, panel.root());
  }

  // The keys come in the order in which the panel's container holds them, and the tests compare
  // that order too.
  std::vector<std::string> cacheKeys(const ScriptPanel& panel) const {
    std::vector<std::string> keys;
    for (const auto& [key, list] : panel.drawLists())
      keys.push_back(key);
    return keys;
  }

  // One surface serves all paints of a test and is not cleared between them; a test that checks
  // for missing ink after another paint must clear it first.
  gfx::SurfaceRef surface = interfaceSurface(80, 80);
};

TEST_F(CanvasPanelTest, TheScriptIsAskedOncePerSizeAndTheOldSizeGoes) {
  auto panel = canvasPanel("pen.fillRect(0, 0, w, h, '#ff0000');");
  paintAt(*panel, {10, 10, 50.5f, 40});
  paintAt(*panel, {10, 10, 50.5f, 40});
  // Two paints at one size give one call. The script gets the true width, 50.5 - 10 = 40.5, while
  // the cache key holds whole pixels, 40x30.
  EXPECT_EQ(ask(*panel, "asked"), "40.5x30");
  EXPECT_EQ(cacheKeys(*panel), (std::vector<std::string>{"r@40x30"}));
  EXPECT_EQ(argbAt(*surface, 12, 12), 0xffff0000u);

  paintAt(*panel, {10, 10, 60, 40});
  paintAt(*panel, {10, 10, 60, 40});
  EXPECT_EQ(ask(*panel, "asked"), "40.5x30 50x30");
  // The list for the new size replaces the old one under the same node key, so resizing does not
  // pile up lists.
  EXPECT_EQ(cacheKeys(*panel), (std::vector<std::string>{"r@50x30"}));

  // A new tree forgets every list; an eviction forgets this key's.
  panel->render();
  paintAt(*panel, {10, 10, 60, 40});
  panel->evictCanvas("r");
  EXPECT_TRUE(panel->drawLists().empty());
  paintAt(*panel, {10, 10, 60, 40});
  // Four calls for six paints: one for each of the two sizes, one after the new tree and one after
  // the eviction, the last two at an unchanged size.
  EXPECT_EQ(ask(*panel, "asked"), "40.5x30 50x30 50x30 50x30");
  EXPECT_EQ(panel->stopMessage(), "");
}

// The panel's own paint of a column holding a canvas and a curve, saved for a
// person to look at and checked at chosen pixels.
TEST_F(CanvasPanelTest, APanelPaintsItsCanvasAndCurve) {
  EXPECT_TRUE(ui::loadUiFonts(tarn::testing::uiFontsDir()));
  // The script draws this picture by name, so the file has to be in the extension folder before
  // the panel paints.
  writePicture();
  auto panel = folderPanel(R"JS(
    tarn.ui.panel(function () {
      return tarn.ui.column([
        tarn.ui.canvas({height: 160, draw: function (pen, w, h) {
          pen.fillRect(0, 0, w, h, '#c0c0c0', 8);
          pen.fillRect(0, 0, w, 50, pen.linearGradient(0, 0, w, 0, ['#ff0000', '#0000ff']));
          pen.fillRect(10, 60, 90, 90,
                       pen.radialGradient(55, 105, 45, [[0, '#ffff00'], [1, '#ffff0000']]));
          pen.setDash([6, 4]); pen.line(110, 70.5, 390, 70.5, '#ffffff', 1); pen.setDash(null);
          pen.setShadow('#000000', 6, 0, 6);
          pen.fillRect(120, 90, 60, 30, '#00c000', 4);
          pen.setShadow('#ffffffc0', 2, 1, 1);
          pen.text('Shadow & text', 200, 112, {color: '#000000', font: 'title', size: 20});
          pen.setShadow(null);
          pen.image('picture.png', 330, 120, 48, 24);
        }}),
        tarn.ui.curve({value: [0.25, 0.1, 0.25, 1], height: 160})
      ]);
    });
  )JS");
  panel->setBounds({0, 0, 420, 360});
  // The panel is larger than the fixture's 80 × 80 surface, so the test brings its own.
  gfx::SurfaceRef s = interfaceSurface(420, 360);
  {
    ui::Painter painter(s->canvas());
    painter.fillRect(panel->bounds, panel->background());
    panel->paint(painter);
    s->canvas().flush();
  }
  ASSERT_EQ(panel->stopMessage(), "");
  std::string error;
  EXPECT_NE(ui::testing::savePicture(*s, "extension_canvas_curve.png", &error), "") << error;

  // The lines below index both children, so the test ends here if the tree has another shape.
  ASSERT_EQ(panel->root().children.size(), 2u);
  const gfx::Rect r = panel->root().children[0].rect;
  // Takes coordinates as the script's draw function uses them and adds the canvas's corner, so the
  // points below can be compared with the script directly.
  const auto at = [&](float x, float y) { return argbAt(*s, int(r.left + x), int(r.top + y)); };
  const std::uint32_t grey = 0xffc0c0c0u;
  // The sample is a little inside the edge, where the gradient has already moved on by about 2 of
  // 400 pixels, so a small distance is allowed; the blue end is treated alike.
  EXPECT_LE(channelDistance(at(2, 25), 0xffff0000u), 12) << "the gradient starts red";
  EXPECT_LE(channelDistance(at(r.width() - 3, 25), 0xff0000ffu), 12) << "and ends blue";
  EXPECT_LE(channelDistance(at(55, 105), 0xffffff00u), 12) << "the radial gradient's centre";
  // The point is 43 left of and 43 above the centre, about 61 away and so beyond the radius of 45.
  // The last stop has alpha 0 there, and the grey below shows through although the filled square
  // covers the point.
  EXPECT_EQ(at(12, 62), grey) << "clear beyond its radius";
  // Dashes of 6 with gaps of 4 start at 110: 112 is 2 along and lit, 118 is 8 along and in the
  // gap.
  EXPECT_EQ(at(112, 70), 0xffffffffu) << "a dash";
  EXPECT_EQ(at(118, 70), grey) << "a gap";
  EXPECT_EQ(at(150, 105), 0xff00c000u) << "the shape over its shadow";
  // The shape ends at row 120 and its shadow, 6 lower, at 126, so row 123 shows the shadow alone.
  const std::uint32_t shadow = at(150, 123);
  EXPECT_LT(redOf(shadow), 0x90) << "the shadow below it";
  EXPECT_EQ(redOf(shadow), int(shadow >> 8 & 0xff)) << "black over grey stays grey";
  EXPECT_LE(channelDistance(at(150, 85), grey), 2) << "nothing above it";
  int ink = 0;
  // The box surrounds the text drawn at (200, 112). Dark letters fall below 0x40, far from the
  // grey 0xc0; the second count looks for values above that grey, which black text blended over it
  // cannot give, and reaches two rows lower because the light shadow is offset down.
  for (int y = 95; y < 115; ++y)
    for (int x = 200; x < 320; ++x)
      if (redOf(at(float(x), float(y))) < 0x40) ++ink;
  EXPECT_GT(ink, 100) << "the text";
  int lit = 0;
  for (int y = 95; y < 117; ++y)
    for (int x = 200; x < 320; ++x)
      if (redOf(at(float(x), float(y))) > 0xd0) ++lit;
  EXPECT_GT(lit, 50) << "its light shadow";
  EXPECT_EQ(at(354, 132), 0xff28a0dcu) << "the picture";

  // The curve's first knob: (0.25, 0.1) on its plot.
  const ScriptPanel::Node& curve = panel->root().children[1];
  // The value range from -0.15 to 1.15 has to match the one the panel plots its curve with, or the
  // computed point misses the knob.
  const gfx::Point p1 = curvePlot(curve.rect, -0.15, 1.15).at(0.25, 0.1);
  EXPECT_LE(channelDistance(argbAt(*s, int(p1.x), int(p1.y)), ui::theme().accent), 8);
}

TEST_F(CanvasPanelTest, EvictingAKeyKeepsOtherKeysThatShareItsStart) {
  auto panel = folderPanel("function draw() {}"
                           "tarn.ui.panel(function () { return tarn.ui.column(["
                           "  tarn.ui.canvas({key: 'a', height: 10, draw: draw}),"
                           "  tarn.ui.canvas({key: 'a/1', height: 10, draw: draw}),"
                           "  tarn.ui.canvas({key: 'a2', height: 10, draw: draw})]); });");
  // The panel's margin of 10 on each side leaves 80 of the 100 pixels, the width seen in the keys
  // below.
  panel->setBounds({0, 0, 100, 100});
  ui::Painter painter(surface->canvas());
  panel->paint(painter);
  // The keys sort by their bytes: "/" comes before "2" and "2" before "@", which puts the shortest
  // key last.
  ASSERT_EQ(cacheKeys(*panel),
            (std::vector<std::string>{"r/a/1@80x10", "r/a2@80x10", "r/a@80x10"}));
  // The node key has to match up to the "@" before the size; comparing just the start would drop
  // all three lists.
  panel->evictCanvas("r/a");
  EXPECT_EQ(cacheKeys(*panel), (std::vector<std::string>{"r/a/1@80x10", "r/a2@80x10"}));
}

TEST_F(CanvasPanelTest, WithoutADrawCallbackOrAnEngineNothingIsAsked) {
  // A "draw" that is no function still gives a canvas node in the tree, but one with nothing to
  // call.
  auto none = canvasPanel("", "draw: 5");
  paintAt(*none, {10, 10, 50, 40});
  EXPECT_EQ(ask(*none, "asked"), "");
  EXPECT_TRUE(none->drawLists().empty());
  EXPECT_FALSE(anyInk(*surface));

  // A panel whose engine cannot start asks nothing of it, even for a
  // canvas node with a draw callback (one a started panel laid out).
  auto started = canvasPanel("pen.fillRect(0, 0, w, h, '#ff0000');");
  // Laid out but not painted, so the surface stays clear for the check at the end.
  placeTree(*started, {10, 10, 50, 40});
  // The limit is lowered after the first panel was made, so it applies to the one made next.
  limits.heapBytes = kTooSmallToStart;
  auto engineless = folderPanel("tarn.ui.panel(function () { return tarn.ui.column([]); });",
                                "com.engineless");
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix
  // and leaves the rest of the message open.
  ASSERT_EQ(engineless->stopMessage().rfind("the script API failed to start", 0), 0u)
      << engineless->stopMessage();
  ui::Painter painter(surface->canvas());
  engineless->paintCanvas(painter, started->root());
  EXPECT_TRUE(engineless->drawLists().empty());
  EXPECT_FALSE(anyInk(*surface));
}

TEST_F(CanvasPanelTest, FailuresStopThePanelAndKeepWhatWasRead) {
  struct Case {
    const char* name;
    const char* draw; // replaces the prelude's draw function
    const char* message;
    bool red; // the first command was kept and drawn
  };
  // The start of the message tells where it failed: "canvas:" when the reply is not a list of
  // lists, "the panel's elements:" when a value inside a command does not read. `red` is true
  // where a good command came before the bad one.
  const Case cases[] = {
      {"a throwing draw", "throw new Error('no pen');", "no pen", false},
      {"not JSON", "return '[[\"fr\"';", "canvas: [json.exception.parse_error", false},
      {"not a list", "return '{\"a\": 1}';", "canvas: [json.exception.type_error.302]", false},
      {"an element that is no list",
       "return JSON.stringify([['fr', 0, 0, 9, 9, '#ff0000'], 5, ['fr', 0, 0, 9, 9, '#00f']]);",
       "canvas: [json.exception.type_error.302]", true},
      {"a gradient without p",
       "return JSON.stringify([['fr', 0, 0, 9, 9, '#ff0000'],"
       " ['fr', 0, 0, 9, 9, {$grad: 'linear', stops: ['#000', '#fff']}]]);",
       "the panel's elements: [json.exception.out_of_range.403]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The extension replaces the prelude's draw function with its own.
    auto panel =
        canvasPanel("", "draw: draw",
                    std::string("globalThis.__tarn_ui_draw = function () { ") + c.draw + " };");
    // All rows paint on the same surface; red left over from an earlier row would otherwise pass
    // for this row's drawing.
    surface->canvas().clear({0, 0, 0, 0});
    const int before = surface->canvas().getSaveCount();
    paintAt(*panel, {10, 10, 50, 40});
    EXPECT_EQ(surface->canvas().getSaveCount(), before);
    // The JSON library adds details after its error number, so the message is searched for the
    // expected part and not compared whole.
    EXPECT_NE(panel->stopMessage().find(c.message), std::string::npos) << panel->stopMessage();
    EXPECT_EQ(redOf(argbAt(*surface, 12, 12)) == 255, c.red);
    EXPECT_EQ(panel->drawLists().size(), 1u) << "the list is kept, also when empty";
    // A typed read that fails drops the tree, as every such read of the panel does.
    EXPECT_EQ(panel->hasTree(), std::string(c.message).rfind("the panel's", 0) != 0);
  }
}

TEST_F(CanvasPanelTest, TheDrawCallGetsTheCallbackAndTheSizeInFixedDecimals) {
  auto panel = canvasPanel("", "draw: draw",
                           "var args = ''; globalThis.__tarn_ui_draw = function (id, w, h) {"
                           " args = [id, w, h].join(' '); return ''; };"
                           "globalThis.got = function () { return args; };");
  paintAt(*panel, {10, 10, 50.25f, 40});
  // The width is 50.25 - 10 = 40.25. JavaScript would print the number 30 without decimals, so the
  // trailing zeros show that the sizes reach the function as text.
  EXPECT_EQ(ask(*panel, "got"), "0 40.250000 30.000000");
  EXPECT_EQ(panel->stopMessage(), "") << "an empty reply is an empty list";
}

} // namespace
} // namespace script_panel_canvas_test
} // namespace tarn::app::testing
