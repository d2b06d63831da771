// The easing-curve editor node: its plot, its defaults, snapping, picking a
// handle, the drag's limits and undo step, and what it paints.
#include "app/extensions/panel_fixture.h"
#include "app/extensions/script_panel_draw.h"
#include "ui/painter.h"
#include "ui/surface_pixels.h"
#include "ui/theme.h"

#include "gfx/surface.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <string>

namespace tarn::app::testing {
namespace script_panel_curve_test {
namespace {

using json = nlohmann::json;

// The array counts only when it holds exactly four entries; then each non-number falls back to the
// default at its own place, so "x" at index 1 becomes 0.33 while its neighbours stay. Three or
// five entries, a string, or props that are no object give all four defaults.
TEST(CurveHandles, ValueReplacesTheDefaultsNumberByNumber) {
  struct Case {
    const char* props;
    std::array<double, 4> expected;
  };
  const Case cases[] = {
      {R"({})", {0.33, 0.33, 0.67, 0.67}},
      {R"({"value": [0.1, 0.2, 0.8, 0.9]})", {0.1, 0.2, 0.8, 0.9}},
      {R"({"value": [0.1, "x", 0.9, 1]})", {0.1, 0.33, 0.9, 1}},
      {R"({"value": [0.1, 0.2, 0.8]})", {0.33, 0.33, 0.67, 0.67}},
      {R"({"value": [0.1, 0.2, 0.8, 0.9, 1]})", {0.33, 0.33, 0.67, 0.67}},
      {R"({"value": "0.1 0.2 0.8 0.9"})", {0.33, 0.33, 0.67, 0.67}},
      {R"([1, 2, 3, 4])", {0.33, 0.33, 0.67, 0.67}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.props);
    // Compared exactly, without a tolerance: the parsed numbers must come through unrounded.
    EXPECT_EQ(curveHandles(json::parse(c.props)), c.expected);
  }
}

// The scale s is the smaller of width − 16 and (height − 16) ÷ (yMax − yMin), but at least 20. The
// square is centred across the node and the whole y range down it, so y0, the pixel row of value
// 0, lies yMax × s below the top of the range.
TEST(CurvePlot, CentresTheUnitSquareAndTheRange) {
  struct Case {
    const char* name;
    gfx::Rect r;
    double yMin, yMax;
    // x0 and y0 are the pixel position of the square's (0, 0), and s is the number of pixels per
    // unit on both axes.
    float x0, y0, s;
  };
  // In the narrow case the width gives 10 − 16 = −6, so s rises to 20. The range is then 1.3 × 20
  // = 26 high, starts at (100 − 26) ÷ 2 = 37, and value 0 lies 1.15 × 20 = 23 further down. The
  // crossed range gives a negative scale, which the same minimum catches.
  const Case cases[] = {
      // The width limits: s = 216 − 16; the range 1.3 × 200 is centred in 316.
      {"wide range", {0, 0, 216, 316}, -0.15, 1.15, 8, 28 + 230, 200},
      // The height limits: (116 − 16) ÷ 1 = 100.
      {"height", {50, 10, 450, 126}, 0, 1, 200, 118, 100},
      // Never below 20, overflowing a narrow node.
      {"narrow", {100, 0, 110, 100}, -0.15, 1.15, 95, 37 + 23, 20},
      // An empty range divides 0 by 0; the width holds then.
      {"empty range", {0, 0, 100, 16}, 0.5, 0.5, 8, 8 + 42, 84},
      {"crossed range", {0, 0, 100, 100}, 1, 0, 40, (100 + 20) / 2, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CurvePlot plot = curvePlot(c.r, c.yMin, c.yMax);
    EXPECT_FLOAT_EQ(plot.s, c.s);
    EXPECT_FLOAT_EQ(plot.x0, c.x0);
    EXPECT_FLOAT_EQ(plot.y0, c.y0);
  }
}

// The distance is measured in pixels, so the scale decides what snaps. At 200, 0.29 is 8 pixels
// from 0.25 and snaps, while 0.3 is 10 away and stays. At 20 several quarters are in reach and the
// lowest wins, not the nearest: 0.3 is 6 pixels from 0 and gives 0, although 0.25 is only 1 pixel
// away.
TEST(CurveSnap, TakesTheFirstQuarterWithinNinePlotPixels) {
  struct Case {
    double value, s, expected;
  };
  const Case cases[] = {
      {0.3, 200, 0.3}, {0.29, 200, 0.25}, {0.96, 200, 1}, {0.5, 200, 0.5},     {0.3, 20, 0},
      {0.6, 20, 0.25}, {0.74, 20, 0.5},   {1.2, 20, 1},   {-0.13, 200, -0.13}, {-0.04, 200, 0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(snapCurveValue(c.value, c.s), c.expected) << c.value << " at " << c.s;
}

// A panel whose tree is one curve node with `props`; its "onChange" keeps the
// values it gets and renames the composition, so the undo step shows.
class CurvePanelTest : public ExtensionPanelTest {
protected:
  // The script's change() renames tarn.project.items[0], so a composition must exist before any
  // drag sends a value.
  CurvePanelTest() { addComp("Main"); }

  // Builds a panel around `props`, which is pasted into the script as a JavaScript object literal,
  // so unquoted keys work. Object.assign applies it last, so a test can override the defaults
  // given here. The node is then placed at exactly `r`, which lets tests compute its plot from the
  // same rectangle.
  std::unique_ptr<ScriptPanel> curvePanel(const std::string& props, const gfx::Rect& r) {
    auto panel =
        folderPanel("var sent = [];"
                    "globalThis.sentValues = function () { return sent.join(' '); };"
                    "function change(v) { sent.push(JSON.stringify(v));"
                    "  tarn.project.items[0].name = 'C' + sent.length; }"
                    "tarn.ui.panel(function () {"
                    "  return tarn.ui.curve(Object.assign({onChange: change, height: 0}, " +
                    props + ")); });");
    // Rendering has to come first, because placeTree needs the tree that the script returns. A
    // script error leaves no tree, and the stop message then explains the failure.
    panel->render();
    EXPECT_TRUE(panel->hasTree()) << panel->stopMessage();
    placeTree(*panel, r);
    return panel;
  }

  // The values sent so far, as JSON arrays joined by spaces, or an empty string when there are
  // none. Reading does not clear them, so a second look sees the earlier values too.
  static std::string sent(ScriptPanel& panel) { return ask(panel, "sentValues"); }

  // A plot of s = 200 with x0 = 8 and y0 = 258 (see CurvePlot above).
  static constexpr gfx::Rect kLarge{0, 0, 216, 316};
};

// The reach is just under 14 pixels: 13.9 takes the handle and 14 does not. With both in reach the
// nearer one wins, and a tie goes to the first. The default positions follow from the plot: P1 is
// at 8 + 0.33 × 200 = 74 across and 258 − 0.33 × 200 = 192 down.
TEST_F(CurvePanelTest, APressTakesTheNearestHandleWithinReach) {
  struct Case {
    const char* name;
    const char* props;
    gfx::Point at;
    // The handle the press must take, 1 or 2, with 0 for none. The checks on the drag key, group
    // depth and sent values all derive from it.
    int handle;
  };
  // Defaults: P1 at (74, 192), P2 at (142, 124).
  const Case cases[] = {
      {"on the first", "{}", {74, 192}, 1},
      {"on the second", "{}", {142, 124}, 2},
      {"just within reach", "{}", {74 + 13.9f, 192}, 1},
      {"at 14 pixels", "{}", {74, 192 + 14}, 0},
      {"far from both", "{}", {8, 20}, 0},
      {"on top of each other", "{value: [0.5, 0.5, 0.5, 0.5]}", {108, 158}, 1},
      {"nearer the second", "{value: [0.5, 0.5, 0.52, 0.5]}", {112, 158}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto panel = curvePanel(c.props, kLarge);
    EXPECT_EQ(panel->curvePress(panel->root(), c.at), c.handle != 0);
    EXPECT_EQ(panel->curveHandle(), c.handle);
    EXPECT_EQ(panel->dragKey(), c.handle ? panel->root().key : "");
    // Only a press that takes a handle opens an undo group; a miss must leave the depth at 0,
    // since no drag would follow to close it.
    EXPECT_EQ(parts.doc.groupDepth(), c.handle ? 1 : 0);
    EXPECT_EQ(panel->dragGroupOpen(), c.handle != 0);
    // Without a handle a later move sends nothing.
    panel->curveMove(panel->root(), {100, 100}, 0);
    EXPECT_EQ(sent(*panel).empty(), c.handle == 0);
    // No release is delivered here, so the group of a successful press is closed by hand before
    // the next case checks the depth again.
    if (panel->dragGroupOpen()) parts.doc.endUndoGroup();
  }
}

// The first handle's x is held to 0..1 and its y to 0.02 inside the range, so the default
// −0.15..1.15 allows −0.13..1.13. For 0.5..0.51 those limits cross, at 0.52 and 0.49, and the
// upper one wins. Rounding comes out as 24.69 ÷ 200 = 0.12345, sent as 0.123.
TEST_F(CurvePanelTest, DragStepsStayInsideThePlotAndRoundToThousandths) {
  struct Case {
    const char* name;
    const char* props;
    gfx::Point to;
    int mods;
    const char* expected;
  };
  const Case cases[] = {
      {"past the top right", "{}", {900, -900}, 0, "[1,1.13,0.67,0.67]"},
      {"past the bottom left", "{}", {-900, 900}, 0, "[0,-0.13,0.67,0.67]"},
      {"rounded", "{}", {8 + 24.69f, 258 - 100.0999f}, 0, "[0.123,0.5,0.67,0.67]"},
      {"a narrow range crosses its bounds",
       "{yMin: 0.5, yMax: 0.51}",
       {100, -900},
       0,
       "[0.46,0.49,0.67,0.67]"},
      {"shift snaps within 9 pixels", "{}", {8 + 58, 258 - 100}, 1, "[0.25,0.5,0.67,0.67]"},
      {"shift leaves a value 10 pixels off", "{}", {8 + 60, 258 - 100}, 1, "[0.3,0.5,0.67,0.67]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto panel = curvePanel(c.props, kLarge);
    // The fallbacks must equal the node's own default range; otherwise the press below would aim
    // at a different plot from the one the panel uses.
    const CurvePlot plot = curvePlot(kLarge, numberProp(panel->root().props, "yMin", -0.15),
                                     numberProp(panel->root().props, "yMax", 1.15));
    const std::array<double, 4> v = curveHandles(panel->root().props);
    // Pressing exactly on the first handle leaves no offset between pointer and handle that could
    // shift the expected numbers.
    ASSERT_TRUE(panel->curvePress(panel->root(), plot.at(v[0], v[1])));
    panel->curveMove(panel->root(), c.to, c.mods);
    EXPECT_EQ(sent(*panel), c.expected);
    parts.doc.endUndoGroup();
  }
}

TEST_F(CurvePanelTest, OnATwentyPixelPlotShiftSnapsToTheFirstQuarterInReach) {
  // s = 20 with x0 = 95: 9 pixels reach 0.45 of the square.
  auto panel = curvePanel("{value: [0.5, 0.5, 0.9, 0.9]}", {100, 0, 110, 100});
  const CurvePlot plot = curvePlot(panel->root().rect, -0.15, 1.15);
  ASSERT_FLOAT_EQ(plot.s, 20);
  ASSERT_TRUE(panel->curvePress(panel->root(), plot.at(0.5, 0.5)));
  // With shift, x = 0.3 is 6 pixels from 0 and snaps there. y = 0.6 is 12 pixels from 0, out of
  // reach, but 7 from 0.25. The same point without shift then sends the plain values, so a snap
  // does not stick to the drag.
  panel->curveMove(panel->root(), plot.at(0.3, 0.6), 1);
  panel->curveMove(panel->root(), plot.at(0.3, 0.6), 0);
  EXPECT_EQ(sent(*panel), "[0,0.25,0.9,0.9] [0.3,0.6,0.9,0.9]");
  parts.doc.endUndoGroup();
}

// The moves edit the project through the callback while the panel's group is open, so history
// grows only at the release, by one step for both renames. The tree is not rendered again in
// between, which is why a repeated position is sent a second time.
TEST_F(CurvePanelTest, ADragIsOneStepNamedAfterTheExtensionAndMovesAlwaysSend) {
  auto panel = curvePanel("{}", kLarge);
  const std::size_t before = parts.doc.history().size();
  ASSERT_TRUE(panel->curvePress(panel->root(), {74, 192}));
  panel->curveMove(panel->root(), {108, 158}, 0);
  panel->curveMove(panel->root(), {108, 158}, 0);
  EXPECT_EQ(sent(*panel), "[0.5,0.5,0.67,0.67] [0.5,0.5,0.67,0.67]")
      << "the node's value comes from the script's next tree, so both send";
  EXPECT_EQ(parts.doc.history().size(), before) << "no step while the drag holds its group";
  ui::MouseEvent release;
  release.x = 108;
  release.y = 158;
  release.button = 1;
  // The release closes the group that the press opened, and this is what turns the collected edits
  // into a step.
  panel->onMouseUp(release);
  ASSERT_EQ(parts.doc.history().size(), before + 1);
  EXPECT_EQ(parts.doc.history().back().name, "Demo");

  // A group already open takes the drag's changes and stays the caller's.
  parts.doc.beginUndoGroup("Outer");
  // The panel must not open a second group inside the outer one. dragGroupOpen() stays false, so
  // the end of the drag has nothing of its own to close, and the edits land in the step named
  // "Outer".
  ASSERT_TRUE(panel->curvePress(panel->root(), {74, 192}));
  panel->curveMove(panel->root(), {100, 100}, 0);
  EXPECT_FALSE(panel->dragGroupOpen());
  EXPECT_EQ(parts.doc.groupDepth(), 1);
  parts.doc.endUndoGroup();
  EXPECT_EQ(parts.doc.history().back().name, "Outer");
}

class CurvePaintTest : public CurvePanelTest {
protected:
  // Paints the curve node alone on a transparent surface that is larger than kLarge. Pixels nobody
  // painted keep alpha 0, so a test can also see what spills over the node's edges.
  gfx::SurfaceRef paintCurve(ScriptPanel& panel) {
    gfx::SurfaceRef s =
        gfx::Surface::make(240, 340, gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
    s->canvas().clear({0, 0, 0, 0});
    ui::Painter painter(s->canvas());
    panel.paintCurve(painter, panel.root());
    return s;
  }

  // Within a few levels of an opaque theme colour (edges are anti-aliased).
  static bool near(std::uint32_t seen, std::uint32_t argb) {
    return ui::testing::channelDistance(seen, argb) <= 8;
  }
};

// The sample points come from the plot with s = 200: (3, 150) is left of the square, which starts
// at x = 8, so it shows plain background. The end point (1, 1) lies at (208, 58), and the start at
// (8, 258); both are sampled one pixel inside.
TEST_F(CurvePaintTest, KnobsGrowWhenActiveAndEndPointsShow) {
  const ui::Theme& t = ui::theme();
  auto panel = curvePanel("{}", kLarge);
  const gfx::SurfaceRef idle = paintCurve(*panel);
  EXPECT_TRUE(near(ui::testing::argbAt(*idle, 3, 150), t.raised)) << "the background";
  EXPECT_TRUE(near(ui::testing::argbAt(*idle, 74, 192), t.accent)) << "the first knob";
  EXPECT_TRUE(near(ui::testing::argbAt(*idle, 142, 124), t.accent)) << "the second knob";
  EXPECT_TRUE(near(ui::testing::argbAt(*idle, 8, 257), t.text)) << "the start";
  EXPECT_TRUE(near(ui::testing::argbAt(*idle, 207, 58), t.text)) << "the end";

  // 5.5 pixels right of a knob's centre: outside radius 5, inside 6.5.
  struct Case {
    const char* name;
    bool hovered;
    bool dragging;
    gfx::Point mouse;
    bool firstGrown, secondGrown;
  };
  // When idle or merely near an unhovered node, no knob grows. Hovering grows the knob in reach of
  // the mouse, but during a drag the dragged handle counts, even with the mouse beside the other
  // one.
  const Case cases[] = {
      {"idle", false, false, {-1, -1}, false, false},
      {"hovered near the first", true, false, {76, 190}, true, false},
      {"hovered near the second", true, false, {140, 126}, false, true},
      {"hovered far from both", true, false, {20, 20}, false, false},
      {"near the first, not hovered", false, false, {76, 190}, false, false},
      {"dragging the second", false, true, {76, 190}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panel->showPointer(c.hovered ? panel->root().key : "", "", c.dragging ? panel->root().key : "",
                       c.dragging ? 2 : 0, c.mouse);
    const gfx::SurfaceRef s = paintCurve(*panel);
    EXPECT_EQ(near(ui::testing::argbAt(*s, 79, 192), t.accent), c.firstGrown);
    EXPECT_EQ(near(ui::testing::argbAt(*s, 147, 124), t.accent), c.secondGrown);
    // The pixel must be either knob or background. Without this, a "not grown" result could also
    // come from some unrelated colour.
    EXPECT_TRUE(near(ui::testing::argbAt(*s, 79, 192), t.accent) ||
                near(ui::testing::argbAt(*s, 79, 192), t.raised));
  }
}

// The values put the knobs at the left and right edges of the square, at half height, so both fall
// outside the node and only a missing clip would make them visible.
TEST_F(CurvePaintTest, ANarrowNodeClipsTheCurveButNotTheGrid) {
  const ui::Theme& t = ui::theme();
  // s = 20 centred on x = 105: the square spans 95..115 and the knobs at
  // x 95 and 115 lie outside the node's 100..110.
  auto panel = curvePanel("{value: [0, 0.5, 1, 0.5]}", {100, 0, 110, 100});
  const gfx::SurfaceRef s = paintCurve(*panel);
  int gridOutside = 0, drawnOutside = 0, curveInside = 0;
  // The window covers the square, 95..115 across and 40..60 down, with 10 pixels to spare on each
  // side.
  for (int y = 30; y < 70; ++y)
    for (int x = 85; x < 125; ++x) {
      const std::uint32_t p = ui::testing::argbAt(*s, x, y);
      const bool inside = x >= 100 && x < 110;
      // The top byte of the ARGB value is alpha, so this counts anything painted beside the node,
      // whatever its colour.
      if (!inside && p >> 24 != 0) ++gridOutside;
      if (!inside && (near(p, t.accent) || near(p, t.text))) ++drawnOutside;
      if (inside && near(p, t.text)) ++curveInside;
    }
  EXPECT_GT(gridOutside, 0) << "the grid and the diagonal overflow the node";
  EXPECT_EQ(drawnOutside, 0) << "knobs, handle lines and end points are clipped";
  EXPECT_GT(curveInside, 0);
}

// Numbers like 1e300 do not fit a float, and a range of 1e-300 makes the height's scale enormous.
// Painting and dragging must still finish, without stopping the script, and the drag must still
// send a value; which value is left open.
TEST_F(CurvePaintTest, HugeNumbersPaintAndDragWithoutHarm) {
  for (const char* props :
       {"{value: [1e300, -1e300, 1e300, 1e300]}", "{yMin: -1e300, yMax: 1e300}",
        "{yMin: 1e300, yMax: -1e300}", "{value: [0, 0, 0, 0], yMin: 0, yMax: 1e-300}"}) {
    SCOPED_TRACE(props);
    auto panel = curvePanel(props, kLarge);
    paintCurve(*panel);
    // Puts the panel into a drag of the first handle directly, because with such values the handle
    // may have no position that a press could hit. No press means no undo group to close
    // afterwards.
    panel->showPointer("", "", panel->root().key, 1, {-1, -1});
    panel->curveMove(panel->root(), {1e30f, -1e30f}, 1);
    EXPECT_EQ(panel->stopMessage(), "");
    EXPECT_NE(sent(*panel), "");
  }
}

} // namespace
} // namespace script_panel_curve_test
} // namespace tarn::app::testing
