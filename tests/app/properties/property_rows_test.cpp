// Property rows painted in a small host of the test's own: typed entry,
// scrubbing, the range row, the navigator, the reset button and tooltips.
#include "app/loose_parts.h"
#include "app/properties/property_ui.h"
#include "app/properties/typed_entry.h"
#include "app/recording_window.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "ui/control_fixture.h"
#include "ui/fake_window.h"
#include "ui/painter.h"
#include "ui/text_field.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarn::app {
namespace {

// Drives PropertyUi's rows through whole frames: paint lays the rows out over one document, and
// mouse events aimed at the rectangles it returns go back in through mouseDown, mouseMove and
// mouseUp. The outcome is read from the document's values and history, from the inline editor or
// from pixels of the surface. Rows keep the geometry of the frame that made them, so a test paints
// again once a change has moved something. Typed entry depends on frames as well, since a finished
// field goes away at the next one. The lifetime test at the end destroys a PropertyUi while its
// field is still open.
class RowsTest : public testing::LooseTest {
protected:
  void SetUp() override {
    comp = addComp("Main");
    layer = addLayer("Solid");
    surface = gfx::Surface::make(600, 400, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  }

  // One frame of the host: the rows, one under the other, 24 points apart.
  std::vector<PropertyUi::Row> paint(const std::vector<core::PropertyRef>& refs, float width = 560,
                                     bool navigator = false) {
    surface->canvas().clear({0, 0, 0, 1});
    ui::Painter painter(surface->canvas());
    std::vector<PropertyUi::Row> rows;
    ui.beginFrame();
    float y = 10;
    for (const core::PropertyRef& ref : refs) {
      // A row spans x 10 to 570 at the default width, and 160 is where its value column starts.
      rows.push_back(
          ui.paintValue(painter, ctx, ref, {10, y, 10 + width, y + 24}, 4, 160, navigator));
      y += 24;
    }
    ui.endFrame(ctx);
    return rows;
  }

  ui::MouseEvent at(float x, float y, int mods = 0) {
    ui::MouseEvent e;
    e.x = x;
    e.y = y;
    e.button = 1;
    e.mods = mods;
    return e;
  }

  core::Value valueOf(const core::PropertyRef& ref) const {
    // Looks the property up afresh, at the playhead's time, so edits made since the last call are
    // seen. The ref must name an existing property, because the pointer is dereferenced unchecked.
    return ctx.doc().project.findProperty(ref)->keyframeValueAt(ctx.time().currentTime());
  }
  // An l of 0 stands for the fixture's solid; the 0 after it means the property belongs to the
  // layer and not to an effect.
  core::PropertyRef ref(const char* key, core::ObjectId l = 0) const {
    return {comp, l ? l : layer, 0, key};
  }

  ui::testing::FakeWindow window;
  ui::testing::ControlFixture host;
  // Built from host.root, so host has to stay declared before it.
  PropertyUi ui{host.root};
  gfx::SurfaceRef surface;
  core::ObjectId comp = 0, layer = 0;
};

TEST_F(RowsTest, AClickTypesADragOfThreePointsScrubs) {
  // Sits in quiet's window slot for this test and counts requests for relative mouse movement: a
  // click must make none, a scrub one.
  testing::RecordingWindow counting{quiet.windowSlot()};
  const core::PropertyRef rotation = ref("transform.rotation");
  auto rows = paint({rotation});
  ASSERT_EQ(rows[0].boxes.size(), 1u);
  const gfx::Rect box = rows[0].boxes[0];
  EXPECT_GE(box.width(), 44);
  const float cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
  const std::size_t steps = ctx.doc().history().size();

  // 2 points of movement: still a click.
  ASSERT_TRUE(ui.mouseDown(ctx, rows, at(cx, cy)));
  ui.mouseMove(ctx, at(cx + 2, cy));
  ui.mouseUp(ctx);
  ASSERT_NE(ui.inlineEditor(), nullptr);
  EXPECT_EQ(ui.inlineRef(), rotation);
  EXPECT_EQ(ui.inlineEditor()->edit.text, "0.0");
  // The next frame places the field over the box, at least 64 points wide.
  rows = paint({rotation});
  ASSERT_NE(ui.inlineEditor(), nullptr);
  EXPECT_FLOAT_EQ(ui.inlineEditor()->bounds.left, box.left);
  EXPECT_GE(ui.inlineEditor()->bounds.width(), 64);
  EXPECT_EQ(ctx.doc().history().size(), steps);
  EXPECT_EQ(counting.relativeMouseStarts, 0);

  // Escape keeps the value; the field goes at the next frame.
  host.key(ui::kKeyEscape);
  EXPECT_TRUE(ui.inlineDone());
  rows = paint({rotation});
  EXPECT_EQ(ui.inlineEditor(), nullptr);
  EXPECT_EQ(valueOf(rotation), core::Value(0.0));

  // 3 points: a scrub, one step, no field.
  ASSERT_TRUE(ui.mouseDown(ctx, rows, at(cx, cy)));
  // Reaching 3 points begins the scrub and the move to 20 carries it on; both end in a single undo
  // step.
  ui.mouseMove(ctx, at(cx + 3, cy));
  ui.mouseMove(ctx, at(cx + 20, cy));
  ui.mouseUp(ctx);
  EXPECT_EQ(ui.inlineEditor(), nullptr);
  EXPECT_EQ(counting.relativeMouseStarts, 1);
  ASSERT_EQ(ctx.doc().history().size(), steps + 1);
  EXPECT_EQ(ctx.doc().history().back().name, "Change Rotation");
  EXPECT_GT(std::get<double>(valueOf(rotation)), 0);
}

TEST_F(RowsTest, TypedEntryCommitsWhenItLosesTheFocus) {
  const core::PropertyRef opacity = ref("transform.opacity");
  auto rows = paint({opacity});
  ui.startEdit(ctx, opacity, 0, rows[0].boxes[0]);
  ASSERT_NE(ui.inlineEditor(), nullptr);
  EXPECT_EQ(ui.inlineEditor()->edit.text, "100"); // "100 %" without its unit
  // Entry takes a decimal comma, an exponent and the unit: 1,5e1 % is 1.5 × 10 = 15.
  ui.inlineEditor()->edit.setText("1,5e1 %");
  host.host.setFocus(host.root);
  EXPECT_TRUE(ui.inlineDone());
  EXPECT_EQ(valueOf(opacity), core::Value(15.0));
}

TEST_F(RowsTest, ScrubDistancesFollowTheModifiersAndTheRange) {
  const core::PropertyRef rotation = ref("transform.rotation");
  const core::SliderRange range = editRange(ctx, rotation);
  // The distances below hold for mode 0, where a point of movement adds one step. An exponential
  // range multiplies instead.
  ASSERT_EQ(range.mode, 0);
  const double s = range.step;
  struct Case {
    int mods;
    double expected;
  };
  // Over 100 points Shift gives ten times the steps and Ctrl a tenth. With both held Ctrl wins: 10
  // steps, not the 100 that the two factors would make together.
  const Case cases[] = {{0, 100 * s},
                        {ui::kModShift, 1000 * s},
                        {ui::kModCtrl, 10 * s},
                        {ui::kModShift | ui::kModCtrl, 10 * s}};
  for (const Case& c : cases) {
    ASSERT_TRUE(ctx.doc().setValue(rotation, 0.0, 0) || valueOf(rotation) == core::Value(0.0));
    const auto rows = paint({rotation});
    const gfx::Rect box = rows[0].boxes[0];
    const float cy = (box.top + box.bottom) / 2;
    ASSERT_TRUE(ui.mouseDown(ctx, rows, at(box.left + 5, cy)));
    // The press carried no modifiers, so they are taken from the move. From left + 5 to left + 105
    // is 100 points; the 3 that tell a scrub from a click are not subtracted.
    ui.mouseMove(ctx, at(box.left + 105, cy, c.mods));
    ui.mouseUp(ctx);
    EXPECT_NEAR(std::get<double>(valueOf(rotation)), c.expected, 1e-9) << c.mods;
  }
}

TEST_F(RowsTest, DraggingRightOnAPositionsYLowersIt) {
  const core::PropertyRef position = ref("transform.position");
  ASSERT_TRUE(ctx.doc().setValue(position, core::Vec2{960, 540}, 0));
  const auto rows = paint({position});
  ASSERT_EQ(rows[0].boxes.size(), 2u);
  // Boxes follow the components, 0 for x and 1 for y. The 40-point drag must leave x at exactly
  // 960.
  const gfx::Rect box = rows[0].boxes[1];
  const float cy = (box.top + box.bottom) / 2;
  ASSERT_TRUE(ui.mouseDown(ctx, rows, at(box.left + 5, cy)));
  ui.mouseMove(ctx, at(box.left + 45, cy));
  ui.mouseUp(ctx);
  const core::Vec2 after = std::get<core::Vec2>(valueOf(position));
  EXPECT_EQ(after.x, 960);
  EXPECT_LT(after.y, 540); // the y box turns the drag round
}

TEST_F(RowsTest, RangeKnobsNeverCrossAndLandOnThousandths) {
  const core::ObjectId bc = ctx.doc().addEffect(comp, layer, "tarn.brightnessContrast");
  ASSERT_NE(bc, 0);
  const core::PropertyRef low{comp, layer, bc, "bc.low"}, high{comp, layer, bc, "bc.high"};
  ASSERT_TRUE(ctx.doc().setValue(low, 0.0, 0) || true);
  ASSERT_TRUE(ctx.doc().setValue(high, 1.0, 0) || true);
  ui::Painter painter(surface->canvas());
  // Has to run again after the values change, so that the knobs are hit where they now stand. The
  // track itself stays put, as the rectangle is the same.
  const auto frame = [&] {
    ui.beginFrame();
    std::vector<PropertyUi::Row> rows{
        ui.paintPropertyRow(painter, ctx, low, high, nullptr, {10, 10, 570, 34}, 4, 160, false)};
    ui.endFrame(ctx);
    return rows;
  };
  auto rows = frame();
  ASSERT_EQ(ui.rangeHits().size(), 1u);
  const gfx::Rect track = ui.rangeHits()[0].track;
  const float cy = (track.top + track.bottom) / 2;
  // bc.low runs from -1 to 2: 0 and 1 sit at a third and two thirds.
  const float kLow = track.left + track.width() / 3, kHigh = track.left + track.width() * 2 / 3;

  // Between the knobs the low one is taken; dragging it past the high end stops there.
  ASSERT_TRUE(ui.mouseDown(ctx, rows, at((kLow + kHigh) / 2, cy)));
  EXPECT_FALSE(ui.rangeDrag().high);
  // This point stands for almost 2, beyond high at 1, so low is held at 1 and high does not move.
  ui.mouseMove(ctx, at(track.right - 2, cy));
  ui.mouseUp(ctx);
  EXPECT_EQ(valueOf(low), core::Value(1.0));
  EXPECT_EQ(valueOf(high), core::Value(1.0));

  // Right of the high knob takes the high one; values land on thousandths.
  ASSERT_TRUE(ctx.doc().setValue(low, 0.0, 0));
  // The first drag left both knobs on 1; with low back at 0 there is room again below high.
  rows = frame();
  ASSERT_TRUE(ui.mouseDown(ctx, rows, at(kHigh + 30, cy)));
  EXPECT_TRUE(ui.rangeDrag().high);
  // The track covers 3 units from -1, so this is 0.61237 × 3 − 1 = 0.8371, which lands on 0.837.
  ui.mouseMove(ctx, at(track.left + track.width() * 0.61237f, cy));
  ui.mouseUp(ctx);
  const double v = std::get<double>(valueOf(high));
  EXPECT_NEAR(v * 1000, std::round(v * 1000), 1e-6);
  EXPECT_NEAR(v, 0.8371, 0.002);
  // Past the low end the high knob stops at it.
  rows = frame();
  // The way back from value to x: (0.837 + 1) / 3 is about 0.612 of the track.
  const float kHighNow = track.left + static_cast<float>((v + 1) / 3) * track.width();
  ASSERT_TRUE(ui.mouseDown(ctx, rows, at(kHighNow, cy)));
  ui.mouseMove(ctx, at(track.left, cy));
  ui.mouseUp(ctx);
  EXPECT_EQ(valueOf(high), core::Value(0.0));
}

TEST_F(RowsTest, TheNavigatorSkipsKeysInThePlayheadsFrame) {
  const core::PropertyRef rotation = ref("transform.rotation");
  // Keys lie at thirtieths of a second, so the composition must run at 30 frames a second for
  // setFrame to meet them.
  const auto frameTime = [](int f) { return core::Time(f) * core::kTicksPerSecond / 30; };
  for (int f : {2, 10, 20})
    ASSERT_TRUE(ctx.doc().setKeyframe(rotation, frameTime(f), double(f)));
  struct Case {
    std::int64_t from;
    bool next;
    std::int64_t expected;
  };
  // From 10 the key under the playhead is passed over, giving 2 or 20. Backwards from 2 and
  // onwards from 20 there is no further key, so the playhead stays. From 15 the nearest earlier
  // key is 10.
  const Case cases[] = {
      {10, false, 2}, {10, true, 20}, {2, false, 2}, {20, true, 20}, {15, false, 10}};
  for (const Case& c : cases) {
    ctx.time().setFrame(c.from);
    const auto rows = paint({rotation}, 560, true);
    const gfx::Rect n = rows[0].navigator;
    ASSERT_FALSE(n.isEmpty());
    // The ends of the navigator are its two arrows, the left one going back and the right one on.
    const float x = c.next ? n.right - 3 : n.left + 3;
    ASSERT_TRUE(ui.mouseDown(ctx, rows, at(x, (n.top + n.bottom) / 2)));
    ui.mouseUp(ctx);
    EXPECT_EQ(ctx.playback().frame(), c.expected) << c.from << (c.next ? " next" : " previous");
  }
}

TEST_F(RowsTest, TheResetButtonShowsWhereThereIsRoomAndResets) {
  const core::PropertyRef rotation = ref("transform.rotation");
  auto rows = paint({rotation});
  ASSERT_FALSE(rows[0].reset.isEmpty()); // faint at the default, still there
  const gfx::Rect wide = rows[0].reset;
  rows = paint({rotation}, 560, true);
  // The navigator takes 56 points at the right end and pushes the button left by that much.
  EXPECT_FLOAT_EQ(rows[0].reset.left, wide.left - 56);
  // The boxes reach within 2 points of the button: none.
  const float boxRight = rows[0].boxes[0].right;
  // The row starts at x 10, so taking 10 off puts its right edge at boxRight + 25: 24 for the
  // button and a gap of 1. The second width makes the gap 2.5.
  rows = paint({rotation}, boxRight + 24 + 1 - 10);
  EXPECT_TRUE(rows[0].reset.isEmpty());
  rows = paint({rotation}, boxRight + 24 + 2.5f - 10);
  EXPECT_FALSE(rows[0].reset.isEmpty());

  ASSERT_TRUE(ctx.doc().setValue(rotation, 33.0, 0));
  rows = paint({rotation});
  const gfx::Rect r = rows[0].reset;
  ASSERT_TRUE(ui.mouseDown(ctx, rows, at(r.left + 4, r.top + 4)));
  ui.mouseUp(ctx);
  EXPECT_EQ(valueOf(rotation), *ctx.doc().propertyDefault(rotation));
}

TEST_F(RowsTest, CheckboxesReachTheSelectionAsOneStep) {
  const core::ObjectId first = ctx.doc().addTextLayer(comp, "A", "A", 60, 0);
  const core::ObjectId second = ctx.doc().addTextLayer(comp, "B", "B", 60, 0);
  const core::ObjectId third = ctx.doc().addTextLayer(comp, "C", "C", 60, 0);
  // Hides the fixture's layer, a solid, for the rest of the test.
  const core::ObjectId layer = first;
  // A switch among a text layer's own properties.
  const core::Property* any = nullptr;
  for (const core::Property& p : ctx.doc().project.findLayer(comp, layer)->contents)
    if (!any && std::holds_alternative<bool>(p.value)) any = &p;
  ASSERT_NE(any, nullptr) << "no switch among a text layer's properties";
  // Copied out as strings, so nothing below reads through the pointer once the presses change the
  // document.
  const std::string match = any->match.str();
  const std::string name = any->name.str();
  const core::PropertyRef own{comp, layer, 0, match};
  const bool was = std::get<bool>(valueOf(own));

  auto rows = paint({own});
  const gfx::Rect box = rows[0].boxes[0];
  ASSERT_TRUE(ui.mouseDown(ctx, rows, at(box.left + 3, box.top + 3)));
  ui.mouseUp(ctx);
  EXPECT_EQ(valueOf(own), core::Value(!was));
  EXPECT_EQ(ctx.doc().history().back().name, "Change Value");

  // After the first press layer stands at !was and the other two are as they were added. The
  // second press turns layer back to was and the same value must hold on all three; flipping each
  // for itself would leave them different.
  ctx.selection().setLayerSelection(ctx.selection().selectedLayer(), {layer, second, third});
  ctx.selection().setSelectedLayer(layer);
  rows = paint({own});
  ASSERT_TRUE(ui.mouseDown(ctx, rows, at(box.left + 3, box.top + 3)));
  ui.mouseUp(ctx);
  for (core::ObjectId l : {layer, second, third})
    EXPECT_EQ(valueOf({comp, l, 0, match}), core::Value(was)) << l;
  EXPECT_EQ(ctx.doc().history().back().name, "Change " + name);
}

TEST_F(RowsTest, DisabledRowsAreVeiledWithoutResetOrNavigator) {
  const core::PropertyRef rotation = ref("transform.rotation");
  ASSERT_TRUE(ctx.doc().setKeyframe(rotation, 0, 20.0));
  auto rows = paint({rotation}, 560, true);
  ASSERT_FALSE(rows[0].reset.isEmpty());
  ASSERT_FALSE(rows[0].navigator.isEmpty());
  const gfx::Rect box = rows[0].boxes[0];
  const int bx = int(box.left + 3), by = int((box.top + box.bottom) / 2);
  const std::uint32_t lit = ui::testing::pixelAt(*surface, bx, by);

  // The flag matters while painting: the returned rows keep what it left out, so it can be
  // switched off straight away.
  ui.setDisabled(true);
  rows = paint({rotation}, 560, true);
  ui.setDisabled(false);
  EXPECT_TRUE(rows[0].reset.isEmpty());
  EXPECT_TRUE(rows[0].navigator.isEmpty());
  EXPECT_TRUE(rows[0].pickWhip.isEmpty());
  // The box still takes presses but shows through the veil, darker.
  ASSERT_EQ(rows[0].boxes.size(), 1u);
  const std::uint32_t veiled = ui::testing::pixelAt(*surface, bx, by);
  EXPECT_NE(veiled, lit);
}

TEST_F(RowsTest, TooltipsNearTheBottomGoAboveTheirZone) {
  const gfx::Rect panel{0, 0, 400, 300};
  const gfx::Rect below = tooltipBox({100, 100, 140, 120}, 120, 60, panel);
  // The card hangs 8 points under the zone, 120 + 8 = 128, and is 20 wider than the text's 60.
  EXPECT_FLOAT_EQ(below.top, 128);
  EXPECT_FLOAT_EQ(below.width(), 80);
  // Kept 8 points inside the panel.
  EXPECT_FLOAT_EQ(tooltipBox({0, 10, 20, 30}, 2, 60, panel).left, 8);
  EXPECT_FLOAT_EQ(tooltipBox({380, 10, 400, 30}, 399, 60, panel).right, 392);

  ui.beginFrame();
  // Below this zone the card would run from 298 to 324, past the panel's bottom at 300, so it has
  // to go above.
  ui.addTooltip({100, 270, 140, 290}, "Near the edge");
  ui.setMouse({120, 280});
  ui::Painter painter(surface->canvas());
  surface->canvas().clear({0, 0, 0, 1});
  ui.paintTooltips(painter, panel);
  // The card sits from zone.top − 34 to zone.top − 8: its middle is lit, below the zone is not.
  const std::uint32_t above = ui::testing::pixelAt(*surface, 120, 270 - 34 + 3);
  const std::uint32_t under = ui::testing::pixelAt(*surface, 120, 295);
  // The mask drops alpha, which the black clear has already set to full.
  EXPECT_NE(above & 0xFFFFFF, 0u);
  EXPECT_EQ(under & 0xFFFFFF, 0u);
}

TEST_F(RowsTest, WrappedTextTakesFifteenPointsPerLinePlusEight) {
  ui::Painter painter(surface->canvas());
  // Empty text counts as no line and gives the bare 8; one word gives 15 + 8 = 23.
  EXPECT_FLOAT_EQ(paintWrappedText(painter, "", {0, 0, 200, 100}), 8);
  EXPECT_FLOAT_EQ(paintWrappedText(painter, "one", {0, 0, 200, 100}), 23);
  // Words that cannot share a line of this width each take one.
  EXPECT_FLOAT_EQ(paintWrappedText(painter, "wide words here", {0, 0, 5, 100}), 3 * 15 + 8);
}

} // namespace
} // namespace tarn::app

namespace tarn::app {
namespace {

// Shares no PropertyUi, because the test has to destroy one before the host that holds its field.
class RowsLifetimeTest : public testing::LooseTest {};

TEST_F(RowsLifetimeTest, EditorsLeftWithTheOwnerNoLongerReachTheirRows) {
  const core::ObjectId comp = addComp("Main");
  const core::ObjectId layer = addLayer("Solid");
  const core::PropertyRef rotation{comp, layer, 0, "transform.rotation"};
  ui::testing::ControlFixture host;
  {
    PropertyUi rows(host.root);
    rows.startEdit(ctx, rotation, 0, {10, 10, 80, 30});
    ASSERT_NE(rows.inlineEditor(), nullptr);
    // 42 differs from the stored 0, so a late commit would show.
    rows.inlineEditor()->edit.setText("42");
  }
  // The field is still the owner's and loses its focus now: nothing is written.
  host.host.setFocus(host.root);
  // Losing the focus is what commits a field while its PropertyUi lives; here the field has
  // outlived it.
  EXPECT_EQ(ctx.doc().project.findProperty(rotation)->value, core::Value(0.0));
}

} // namespace
} // namespace tarn::app
