/*
 * Checks how a plug-in's overlay is placed, drawn and sent pen and key events, first through free
 * functions, then through a loaded test plug-in and last through the installed host. A scene
 * effect and a view go into OfxEffect, which describes the plug-in and creates its interact when
 * an event first needs them. The plug-in writes what it received to a probe that the tests share
 * with it, so settings in the probe must be made before the call they are meant to affect.
 * Parameter changes come back in a vector the caller owns. Tests that read drawn pixels are
 * skipped where no OpenGL context can be made.
 */
#include "effects/effect_fixture.h"
#include "media/image.h"
#include "plugins/ofx/effect.h"
#include "plugins/ofx/host.h"
#include "plugins/ofx/overlay_gl.h"
#include "plugins/ofx/registry.h"
#include "test_bundle.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tarn::ofx {
namespace {

using testing::FreshBinary;
using testing::OverlayProbe;

// Plug-in 5 of a fresh copy, told how to describe itself before it is.
struct OverlayPlugin {
  // The probe pointer comes from a function exported by this copy of the binary, so the copy has
  // to live as long as the probe is used.
  FreshBinary fresh;
  PluginInfo info;
  OverlayProbe* probe = nullptr;

  explicit OverlayPlugin(int entries = 0) {
    info.binary = fresh.path();
    info.index = testing::kOverlay;
    info.id = "com.tarn.test.overlay";
    probe = fresh.exported<OverlayProbe* (*)()>("TestPluginOverlay")();
    probe->entries = entries;
  }
  // Reading the log also clears it, by ending the string at its first character. Each call
  // therefore returns only the actions since the call before, and a test that wants to look at
  // them twice must keep the result.
  std::string actions() {
    std::string a = probe->actions;
    probe->actions[0] = 0;
    return a;
  }
};

core::SceneEffect overlayEffect(const std::string& id, double width, double height) {
  core::SceneEffect fx;
  fx.id = 41;
  fx.match = effectId(id);
  fx.boundsWidth = width;
  fx.boundsHeight = height;
  fx.frameRate = 25;
  fx.layerTime = 2;
  return fx;
}

// The six numbers are two columns and an offset: x' = m[0]·x + m[2]·y + m[4] and y' = m[1]·x +
// m[3]·y + m[5]. The default is the identity, where view and layer points are the same.
OverlayView view(int width, int height, std::array<double, 6> m = {1, 0, 0, 1, 0, 0}) {
  OverlayView v;
  v.width = width;
  v.height = height;
  v.layerToOverlay = m;
  return v;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The overlay context, or the reason there is none.
bool haveGL(std::string& why) {
  const OverlayGL& gl = OverlayGL::get();
  why = gl.failure;
  return gl.ready;
}

// This is a macro because GTEST_SKIP returns from the function it stands in. Inside a helper it
// would leave only the helper, and the test would carry on without a context.
#define REQUIRE_GL()                                                                               \
  do {                                                                                             \
    std::string why;                                                                               \
    if (!haveGL(why)) GTEST_SKIP() << "no off-screen OpenGL context: " << why;                     \
  } while (0)

// Rows are packed without padding, four bytes to a pixel, with row 0 at the top. Nothing is range
// checked, so callers first assert that the picture has its full size; an empty overlay has no
// pixel to point at.
const std::uint8_t* pixelAt(const std::vector<std::uint8_t>& rgba, int width, int x, int y) {
  return &rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
}

TEST(OfxOverlayTransform, CanonicalPointsLandWhereTheirLayerPointsDo) {
  // Canonical (X, Y) is the layer point (X + left, H + top − Y), H rounded up.
  core::SceneEffect fx = overlayEffect("t", 100, 49.5);
  fx.boundsX = -50;
  fx.boundsY = -25;
  // All six numbers differ, so a swapped row, column or offset can't give the right point by
  // chance.
  const OverlayView v = view(300, 200, {1.5, 0.25, -0.5, 2, 30, 40});
  const OverlayTransform T = overlayTransform(fx, v);
  for (const auto& [X, Y] : std::vector<std::array<double, 2>>{{0, 0}, {10, 20}, {-7, 3.5}}) {
    // The 50 is the height 49.5 rounded up. Canonical (0, 0) is thus layer (−50, 25), which the
    // view puts at x = −75 − 12.5 + 30 = −57.5 and y = −12.5 + 50 + 40 = 77.5.
    const double lx = X + fx.boundsX, ly = 50 + fx.boundsY - Y;
    const auto& m = v.layerToOverlay;
    EXPECT_NEAR(T[0] * X + T[2] * Y + T[4], m[0] * lx + m[2] * ly + m[4], 1e-9);
    EXPECT_NEAR(T[1] * X + T[3] * Y + T[5], m[1] * lx + m[3] * ly + m[5], 1e-9);
    // Going back through penPosition has to undo the transform, since pen events arrive in view
    // coordinates and the plug-in expects canonical ones.
    const std::array<double, 2> back =
        penPosition(T, T[0] * X + T[2] * Y + T[4], T[1] * X + T[3] * Y + T[5]);
    EXPECT_NEAR(back[0], X, 1e-9);
    EXPECT_NEAR(back[1], Y, 1e-9);
  }
  // The pixel scale is the size of one view pixel in layer units, so a view twice as large gives a
  // half.
  EXPECT_DOUBLE_EQ(overlayPixelScale(view(1, 1, {2, 0, 0, 2, 0, 0})), 0.5);
  // A singular transform leaves the view position as it is.
  EXPECT_EQ(penPosition({0, 0, 0, 0, 5, 5}, 12.5, -3), (std::array<double, 2>{12.5, -3}));
}

TEST(OfxOverlayPasses, CoverageComesFromTheBlackAndWhitePasses) {
  struct Case {
    std::array<int, 3> black, white;
    std::array<int, 4> out;
  };
  // What shows through differs between the passes, and alpha is 255 less the mean difference of
  // the three channels. In the third case each channel differs by 127, which leaves 128. In the
  // last the differences are 0, 255 and 255, mean 170, which leaves 85; the red of 200 then comes
  // down to 85, as a premultiplied colour can't exceed its alpha.
  const Case cases[] = {
      {{255, 255, 255}, {255, 255, 255}, {255, 255, 255, 255}},
      {{255, 0, 0}, {255, 0, 0}, {255, 0, 0, 255}},
      {{100, 0, 0}, {227, 127, 127}, {100, 0, 0, 128}},
      {{200, 0, 0}, {200, 255, 255}, {85, 0, 0, 85}}, // the colour is capped at alpha
  };
  for (const Case& c : cases) {
    // Two rows: the case in the framebuffer's bottom row, nothing above it.
    std::vector<std::uint8_t> black(8, 0), white(8, 255);
    for (int i = 0; i < 3; ++i) {
      black[std::size_t(i)] = std::uint8_t(c.black[std::size_t(i)]);
      white[std::size_t(i)] = std::uint8_t(c.white[std::size_t(i)]);
    }
    // The passes are one pixel wide and two high, stored bottom row first as OpenGL reads them.
    // The result is stored top row first, so the case is expected in the last four bytes and the
    // untouched row in the first four.
    const std::vector<std::uint8_t> out = combinePasses(black, white, 1, 2);
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(std::vector<int>(out.begin() + 4, out.end()),
              std::vector<int>(c.out.begin(), c.out.end()))
        << c.black[0] << " over black";
    EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + 4), (std::vector<int>{0, 0, 0, 0}));
  }
  // Nothing drawn: black over black, white over white.
  EXPECT_TRUE(
      combinePasses(std::vector<std::uint8_t>(16, 0), std::vector<std::uint8_t>(16, 255), 2, 2)
          .empty());
}

TEST(OfxOverlayText, EachUtf16UnitIsOneGlyphAndWideOnesAreQuestionMarks) {
  // Expected strings hold one byte for each glyph number, not UTF-8. A character outside the basic
  // plane takes two UTF-16 units and so two question marks, which keeps the glyph count equal to
  // the unit count.
  const std::pair<std::string, std::string> cases[] = {
      {"spot", "spot"},
      {"\xC3\xA9", "\xE9"},       // é is glyph 233
      {"A\xE2\x82\xAC", "A?"},    // €, beyond U+00FF
      {"\xF0\x9F\x98\x80", "??"}, // both halves of a surrogate pair
      {"\xFF"
       "b",
       "?b"}, // a malformed byte
  };
  for (const auto& [text, bytes] : cases)
    EXPECT_EQ(glyphBytes(text), bytes) << text;
}

TEST(OfxDrawSuite, AnswersFailedOutsideADraw) {
  const OfxDrawSuiteV1* s = static_cast<const OfxDrawSuiteV1*>(findSuite("OfxDrawSuite", 1));
  ASSERT_EQ(s, drawSuite());
  EXPECT_EQ(findSuite("OfxDrawSuite", 2), nullptr);
  OfxRGBAColourF colour{};
  const OfxPointD points[2] = {{0, 0}, {1, 1}};
  // The arguments are well formed in each call, so the failure can only come from the context: the
  // suite's own one with no draw running, and a null one.
  for (OfxDrawContextHandle ctx : {drawContext(), static_cast<OfxDrawContextHandle>(nullptr)}) {
    EXPECT_EQ(s->getColour(ctx, 0, &colour), kOfxStatFailed);
    EXPECT_EQ(s->setColour(ctx, &colour), kOfxStatFailed);
    EXPECT_EQ(s->setLineWidth(ctx, 2), kOfxStatFailed);
    EXPECT_EQ(s->setLineStipple(ctx, 1), kOfxStatFailed);
    EXPECT_EQ(s->draw(ctx, 0, points, 2), kOfxStatFailed);
    EXPECT_EQ(s->drawText(ctx, "a", points, 0), kOfxStatFailed);
  }
}

TEST(OfxOverlayEntry, V2ComesBeforeV1AndANullV2FallsBack) {
  // The number before the colon is the version of the entry point that took the action. Setting 0
  // is answered by version 1, setting 1 by version 2, and setting 2 by version 1 because the
  // version 2 entry is null.
  const std::pair<int, const char*> cases[] = {{0, "1:"}, {1, "2:"}, {2, "1:"}};
  for (const auto& [entries, prefix] : cases) {
    OverlayPlugin plugin(entries);
    OfxEffect effect(effects::test::context(), plugin.info);
    std::vector<ParamChange> changes;
    EXPECT_TRUE(
        effect.overlayPen(overlayEffect(plugin.info.id, 40, 30), view(40, 30), 0, 1, 1, changes));
    const std::string p = prefix;
    // Nothing is described when the effect is constructed. The first pen event brings all three
    // actions, and they have to come in this order through the same entry point.
    EXPECT_EQ(plugin.actions(), p + "OfxActionDescribe;" + p + "OfxActionCreateInstance;" + p +
                                    "OfxInteractActionPenDown;")
        << entries;
  }
}

TEST(OfxOverlayPen, TellsThePluginWhereAndHowHard) {
  OverlayPlugin plugin;
  OfxEffect effect(effects::test::context(), plugin.info);
  // A 100 × 50 layer drawn twice as large, 10 right and 20 down.
  const core::SceneEffect fx = overlayEffect(plugin.info.id, 100, 50);
  const OverlayView v = view(400, 300, {2, 0, 0, 2, 10, 20});
  struct Case {
    int kind;
    double x, y;
    const char* action;
    double pressure;
    std::array<int, 2> viewport;
  };
  // Kinds 0, 1 and 2 are press, drag and release; another number such as 7 is a motion with the
  // pen up, so its pressure is 0. Viewport positions are rounded to the nearest whole number with
  // halves away from zero: 2.5 becomes 3, −2.5 becomes −3, and 99.6 becomes 100.
  const Case cases[] = {
      {0, 30, 100, "OfxInteractActionPenDown", 1.0, {30, 100}},
      {1, 2.5, -2.5, "OfxInteractActionPenMotion", 1.0, {3, -3}},
      {2, -2.5, 2.5, "OfxInteractActionPenUp", 0.0, {-3, 3}},
      {7, 30.4, 99.6, "OfxInteractActionPenMotion", 0.0, {30, 100}},
  };
  for (const Case& c : cases) {
    std::vector<ParamChange> changes;
    EXPECT_TRUE(effect.overlayPen(fx, v, c.kind, c.x, c.y, changes));
    // The first round's log also holds the describe and create actions, so the test looks for the
    // action instead of comparing the whole log.
    EXPECT_TRUE(contains(plugin.actions(), std::string("1:") + c.action + ";")) << c.kind;
    EXPECT_EQ(plugin.probe->penPressure, c.pressure) << c.kind;
    EXPECT_EQ(plugin.probe->penViewport[0], c.viewport[0]) << c.kind;
    EXPECT_EQ(plugin.probe->penViewport[1], c.viewport[1]) << c.kind;
    EXPECT_TRUE(changes.empty());
  }
  // View (30, 100) is layer (10, 40): canonical (10, 50 − 40).
  std::vector<ParamChange> changes;
  effect.overlayPen(fx, v, 0, 30, 100, changes);
  EXPECT_DOUBLE_EQ(plugin.probe->penPosition[0], 10);
  EXPECT_DOUBLE_EQ(plugin.probe->penPosition[1], 10);
  // The view draws the layer at twice its size, so one view pixel covers half a layer unit.
  EXPECT_EQ(plugin.probe->pixelScale[0], 0.5);
  EXPECT_EQ(plugin.probe->viewport[0], 400);
  EXPECT_EQ(plugin.probe->viewport[1], 300);
  EXPECT_DOUBLE_EQ(plugin.probe->time, 50); // 2 s at 25 fps

  // Under a singular view the plug-in gets the view position itself.
  effect.overlayPen(fx, view(400, 300, {0, 0, 0, 0, 10, 20}), 1, 12.5, 7, changes);
  EXPECT_DOUBLE_EQ(plugin.probe->penPosition[0], 12.5);
  EXPECT_DOUBLE_EQ(plugin.probe->penPosition[1], 7);
}

TEST(OfxOverlayKey, SendsTheKindsActionWithSymbolAndText) {
  OverlayPlugin plugin;
  OfxEffect effect(effects::test::context(), plugin.info);
  const core::SceneEffect fx = overlayEffect(plugin.info.id, 40, 30);
  // Kinds 0 and 1 are down and up. Other numbers, here 2 and 5, are sent as a repeat.
  const std::pair<int, const char*> cases[] = {{0, "OfxInteractActionKeyDown"},
                                               {1, "OfxInteractActionKeyUp"},
                                               {2, "OfxInteractActionKeyRepeat"},
                                               {5, "OfxInteractActionKeyRepeat"}};
  for (const auto& [kind, action] : cases) {
    std::vector<ParamChange> changes;
    EXPECT_TRUE(effect.overlayKey(fx, view(40, 30), kind, 0x61, "a", changes));
    EXPECT_TRUE(contains(plugin.actions(), std::string("1:") + action + ";")) << kind;
    EXPECT_EQ(plugin.probe->keySym, 0x61);
    EXPECT_STREQ(plugin.probe->keyString, "a");
  }
}

TEST(OfxOverlayInteract, ReplyDefaultCreatesAndAFailureTurnsTheOverlayOffForGood) {
  // A reply of "default" means the plug-in had nothing to do for the action, so it counts as
  // success. Only the real failure leaves the effect without an interact.
  const std::pair<int, bool> cases[] = {{kOfxStatReplyDefault, true}, {kOfxStatFailed, false}};
  for (const auto& [status, made] : cases) {
    OverlayPlugin plugin;
    // The status has to be in place before the first event, because that is when the interact is
    // created.
    plugin.probe->createStatus = status;
    OfxEffect effect(effects::test::context(), plugin.info);
    const core::SceneEffect fx = overlayEffect(plugin.info.id, 40, 30);
    std::vector<ParamChange> changes;
    EXPECT_EQ(effect.overlayPen(fx, view(40, 30), 0, 1, 1, changes), made) << status;
    EXPECT_EQ(effect.overlayKey(fx, view(40, 30), 0, 32, " ", changes), made) << status;
    // Creation is asked once either way; a failed interact is never asked again.
    const std::string actions = plugin.actions();
    // The first and last positions being equal means the action is not in the log twice, although
    // both a pen and a key event were sent.
    EXPECT_EQ(actions.find("OfxActionCreateInstance"), actions.rfind("OfxActionCreateInstance"));
    EXPECT_EQ(contains(actions, "OfxInteractActionKeyDown"), made) << actions;
  }
}

TEST(OfxOverlayDraw, AnEmptyViewOrNoOverlayAsksNoPlugin) {
  OverlayPlugin plugin;
  plugin.probe->draws = 1;
  OfxEffect effect(effects::test::context(), plugin.info);
  // A view without width or height is turned away before the plug-in is even described, which is
  // why the log below is empty. No OpenGL context is needed to get that answer, so this test
  // doesn't ask for one.
  EXPECT_TRUE(effect.drawOverlay(overlayEffect(plugin.info.id, 40, 30), view(0, 30)).empty());
  EXPECT_TRUE(effect.drawOverlay(overlayEffect(plugin.info.id, 40, 30), view(40, 0)).empty());
  EXPECT_EQ(plugin.actions(), "");

  FreshBinary fresh; // the crasher has no interact
  PluginInfo info;
  info.binary = fresh.path();
  info.index = testing::kCrasher;
  info.id = "com.tarn.test.crasher";
  OfxEffect plain(effects::test::context(), info);
  std::vector<ParamChange> changes;
  // Without an entry point the overlay calls still work: a draw gives no pixels and a pen event is
  // not taken.
  EXPECT_EQ(plain.overlayEntry(), nullptr);
  EXPECT_TRUE(plain.drawOverlay(overlayEffect(info.id, 40, 30), view(40, 30)).empty());
  EXPECT_FALSE(plain.overlayPen(overlayEffect(info.id, 40, 30), view(40, 30), 0, 1, 1, changes));
}

TEST(OfxOverlayDraw, NothingDrawnIsEmptyAndAFigureIsItsPixels) {
  REQUIRE_GL();
  OverlayPlugin plugin;
  OfxEffect effect(effects::test::context(), plugin.info);
  const core::SceneEffect fx = overlayEffect(plugin.info.id, 64, 48);
  // The plug-in is asked to draw and draws nothing. That comes back as an empty vector, not as a
  // transparent picture, so callers can skip it by its size.
  EXPECT_TRUE(effect.drawOverlay(fx, view(64, 48)).empty());
  EXPECT_TRUE(contains(plugin.actions(), "1:OfxInteractActionDraw;"));

  // Canonical (10, 10)–(30, 30) is view x 10…30, y 18…38 (y flips).
  plugin.probe->draws = 1;
  const std::vector<std::uint8_t> rgba = effect.drawOverlay(fx, view(64, 48));
  ASSERT_EQ(rgba.size(), 64u * 48u * 4u);
  const std::uint8_t* inside = pixelAt(rgba, 64, 20, 28);
  EXPECT_EQ(std::vector<int>(inside, inside + 4), (std::vector<int>{255, 255, 255, 255}));
  // One point on the left of the figure, one above it and one below. The last two would change
  // places if the picture were upside down, and the inside point at row 28 is canonical y 48 − 28
  // = 20.
  for (const auto& [x, y] : std::vector<std::array<int, 2>>{{5, 28}, {20, 12}, {20, 42}})
    EXPECT_EQ(pixelAt(rgba, 64, x, y)[3], 0) << x << "," << y;
}

TEST(OfxOverlayDraw, DrawSuiteChecksItsArgumentsAndExpiresAfterTheDraw) {
  REQUIRE_GL();
  OverlayPlugin plugin;
  plugin.probe->draws = 2;
  OfxEffect effect(effects::test::context(), plugin.info);
  const std::vector<std::uint8_t> rgba =
      effect.drawOverlay(overlayEffect(plugin.info.id, 64, 48), view(64, 48));
  // Colour 7, a null colour, stipple 5, an ellipse of three points, null
  // points, a null colour to set, null text: bad values. Then colour 1,
  // setting it, and a width of −3 are taken.
  const std::vector<int> want = {11, 11, 11, 11, 11, 11, 11, 0, 0, 0};
  EXPECT_EQ(std::vector<int>(plugin.probe->statuses, plugin.probe->statuses + 10), want);
  // The width of −3 drew the line at canonical y 40.5 (view row 7) one pixel
  // thick, in the overlay-active colour.
  ASSERT_FALSE(rgba.empty());
  // Counts the rows touched in one column, so a line of three pixels would give 3. Canonical y
  // 40.5 is 7.5 from the top, the middle of row 7, so a line one pixel thick stays within that
  // row.
  int covered = 0;
  for (int y = 0; y < 48; ++y)
    covered += pixelAt(rgba, 64, 30, y)[3] > 0;
  EXPECT_EQ(covered, 1);
  const std::uint8_t* line = pixelAt(rgba, 64, 30, 7);
  EXPECT_EQ(std::vector<int>(line, line + 4), (std::vector<int>{255, 184, 51, 255}));
  // A context kept past its draw answers failed.
  OfxRGBAColourF colour{};
  EXPECT_EQ(drawSuite()->getColour(static_cast<OfxDrawContextHandle>(plugin.probe->drawContext), 0,
                                   &colour),
            kOfxStatFailed);
}

// The tint plug-in, described, on a 640 × 360 layer whose "spot" is at
// layer (160, 90), in a view of the layer's size.
struct TintOverlay {
  FreshBinary fresh;
  PluginInfo info;
  core::SceneEffect fx;

  TintOverlay() {
    ::setenv("TARN_TEST_OFX_SLOW_MS", "0", 1);
    // Describing the binary fills in the plug-in's id and parameters, which the keys below and the
    // pen handling need.
    info = describeBinary(fresh.path()).at(testing::kTint);
    fx = overlayEffect(info.id, 640, 360);
    fx.params.emplace_back(paramKey(info.id, "spot"), core::Vec2{160, 90});
  }
};

TEST(OfxOverlayTint, APenDragSetsTheSpotAfterTheCallersChanges) {
  TintOverlay tint;
  OfxEffect effect(effects::test::context(), tint.info);
  const OverlayView v = view(640, 360);
  // An entry that is already there shows that pen events add to the caller's list and neither
  // clear nor reorder it.
  std::vector<ParamChange> changes = {{5, "earlier", 1.0}};
  EXPECT_FALSE(effect.overlayPen(tint.fx, v, 0, 400, 300, changes)); // beside the handle
  // Two pixels off the spot in each direction is close enough to take hold of the handle. The
  // press alone changes no value, so the list keeps its one entry.
  ASSERT_TRUE(effect.overlayPen(tint.fx, v, 0, 162, 92, changes));
  EXPECT_EQ(changes.size(), 1u);
  ASSERT_TRUE(effect.overlayPen(tint.fx, v, 1, 300, 200, changes));
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].key, "earlier");
  EXPECT_EQ(changes[1].effect, tint.fx.id);
  EXPECT_EQ(changes[1].key, paramKey(tint.info.id, "spot"));
  // The spot moves to the pen itself, without keeping the two pixels between press and handle. The
  // plug-in sets canonical y 360 − 200 = 160, which is turned back into layer y 200 for the
  // project.
  EXPECT_EQ(changes[1].value, (core::Value{core::Vec2{300, 200}}));
  ASSERT_TRUE(effect.overlayPen(tint.fx, v, 2, 300, 200, changes));
  // The release ended the drag, so the same kind of motion that was taken before is now refused
  // and the viewer may use it.
  EXPECT_FALSE(effect.overlayPen(tint.fx, v, 1, 310, 210, changes)); // let go
}

TEST(OfxOverlayTint, DrawsItsHandleAtTheSpot) {
  REQUIRE_GL();
  TintOverlay tint;
  OfxEffect effect(effects::test::context(), tint.info);
  const std::vector<std::uint8_t> rgba = effect.drawOverlay(tint.fx, view(640, 360));
  ASSERT_EQ(rgba.size(), 640u * 360u * 4u);
  const std::uint8_t* handle = pixelAt(rgba, 640, 160, 90);
  EXPECT_EQ(std::vector<int>(handle, handle + 4), (std::vector<int>{255, 217, 0, 255}));
  // The middle of the layer stays transparent, so the handle was placed by the parameter's value
  // and not by the layer's centre.
  EXPECT_EQ(pixelAt(rgba, 640, 320, 180)[3], 0);
  // Its label is drawn right of the ring.
  int label = 0;
  for (int y = 70; y < 95; ++y)
    for (int x = 180; x < 240; ++x)
      label += pixelAt(rgba, 640, x, y)[3] == 255;
  // The bound is low on purpose: of the 1500 pixels searched, a little over 20 opaque ones prove
  // there is text without tying the test to exact glyph shapes.
  EXPECT_GT(label, 20);

  media::VideoFrame picture;
  picture.width = 640;
  picture.height = 360;
  // The overlay's colours are already multiplied by their alpha, so only the grey behind them is
  // scaled. Alpha 0 gives 128 and alpha 255 keeps the overlay's colour. As no colour exceeds its
  // alpha, the sum stays within a byte.
  picture.pixels8.resize(rgba.size());
  // Over mid grey, so the white parts show.
  for (std::size_t i = 0; i < rgba.size(); i += 4)
    for (std::size_t c = 0; c < 4; ++c)
      picture.pixels8[i + c] =
          c == 3 ? 255 : std::uint8_t(rgba[i + c] + (255 - rgba[i + 3]) * 128 / 255);
  const std::string file = (tarn::testing::keptFolder("ofx") / "ofx-tint-overlay.png").string();
  std::string error;
  EXPECT_TRUE(media::savePng(file, picture, &error)) << error;
  std::printf("picture written to %s\n", file.c_str());
}

TEST(OfxOverlayHook, TheInstalledHostAnswersThroughTheViewersEffects) {
  OverlayPlugin plugin;
  const std::string id = "ofx.com.tarn.test.overlay.hook";
  {
    // The registry is changed under the plug-in mutex, and the lock ends with this block, before
    // the host is installed and called.
    std::lock_guard lock(pluginMutex());
    // The key differs from the plug-in's own id, so the calls below succeed only if the host looks
    // effects up by this key.
    hostRegistry().installedEffects[id] = plugin.info;
  }
  setContext(&effects::test::context());
  installOverlayHost();
  // This is a borrowed pointer: it is good only until the host is reset at the end of the test.
  const OverlayHost* host = overlayHost().get();
  ASSERT_NE(host, nullptr);
  core::EffectInstance instance;
  instance.effect = id;
  EXPECT_TRUE(host->hasOverlay(instance));
  instance.effect = "ofx.com.tarn.test.none";
  EXPECT_FALSE(host->hasOverlay(instance));
  core::SceneEffect fx = overlayEffect("com.tarn.test.overlay.hook", 40, 30);
  std::vector<OverlayChange> changes;
  EXPECT_TRUE(host->pen(fx, view(40, 30), 0, 1, 1, 1.0, changes));
  EXPECT_TRUE(host->key(fx, view(40, 30), 2, 32, " ", changes));
  EXPECT_TRUE(contains(plugin.actions(), "1:OfxInteractActionKeyRepeat;"));
  // An effect that isn't installed is no error: pen events are not taken and the drawing is empty.
  fx.match = "ofx.com.tarn.test.none";
  EXPECT_FALSE(host->pen(fx, view(40, 30), 0, 1, 1, 1.0, changes));
  EXPECT_TRUE(host->draw(fx, view(40, 30)).empty());
  // Host and context are global to the process, so both are taken down again. Later tests would
  // otherwise find this test's host.
  overlayHost().reset();
  setContext(nullptr);
}

} // namespace
} // namespace tarn::ofx
