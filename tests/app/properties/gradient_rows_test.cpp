// The gradient editor's stops, the retime curve and the outline row of a
// drawn mask.
#include "app/loose_targeting.h"
#include "app/properties/property_ui.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "ui/control_fixture.h"
#include "ui/menu.h"
#include "ui/painter.h"

#include <gtest/gtest.h>

namespace tarn::app {
namespace {

// Exercises the parts of PropertyUi that have their own hit lists: the gradient editor, the retime
// curve and the mask outline. Each test puts a value into the document, paints, takes rectangles
// from the recorded hits and sends a press, moves and a release at them. Values are read back from
// the document even in the middle of a drag, while the history size shows that a whole gesture
// counts as one step. After a change a test paints again before it relies on new rectangles.
class GradientRowsTest : public testing::LooseTest {
protected:
  void SetUp() override {
    comp = addComp("Main");
    layer = addLayer("Solid");
    colorama = parts.doc.addEffect(comp, layer, "tarn.colorama");
    ASSERT_NE(colorama, 0);
    palette = {comp, layer, colorama, "colorama.palette"};
  }

  // The gradient editor at (10, 10) on a row of the given width.
  std::vector<PropertyUi::Row> paint(float width = 580) {
    // The returned list is empty: gradient presses are found through the hits PropertyUi keeps
    // itself, not through rows. The height goes into the field for the test to compare.
    ui::Painter painter(surface->canvas());
    ui.beginFrame();
    height = ui.paintPalettePresets(painter, context, palette, {10, 10, 10 + width, 34}, 14);
    ui.endFrame(context);
    return {};
  }
  // Refers to the hits of the last paint, so copy a rectangle out before painting again. With no
  // gradient painted, at() throws instead of reading past the end.
  const PropertyUi::GradientHit& hit() const { return ui.gradientHits().at(0); }
  void setStops(const std::string& text) {
    parts.doc.setValue(palette, text, 0);
    // Guards against a text that does not survive being stored. Inside a helper a failed ASSERT
    // ends the helper, not the test that called it.
    ASSERT_EQ(stops(), core::parseGradient(text));
  }
  std::vector<core::GradientStop> stops() const {
    return gradientStops(parts.doc.project.findProperty(palette)->value);
  }
  // An index into the stops in position order, so it can change while a stop is dragged past
  // another.
  int selected() const { return ui.selectedStop(palette); }
  ui::MouseEvent at(float x, float y, int mods = 0) {
    ui::MouseEvent e;
    e.x = x;
    e.y = y;
    e.button = 1;
    e.mods = mods;
    return e;
  }
  static gfx::Point centre(const gfx::Rect& r) {
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }

  ui::testing::ControlFixture host{600, 400};
  PropertyUi ui{host.root};
  gfx::SurfaceRef surface =
      gfx::Surface::make(600, 400, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  core::ObjectId comp = 0, layer = 0, colorama = 0;
  core::PropertyRef palette;
  float height = 0;
  // The rows start picks and mask drawing through the edit targeting.
  testing::LooseTargeting targets{parts, quiet};
  // Must stay below the targeting, which has to be constructed before it can supply this context.
  PanelContext context = targets.context(parts, quiet);
};

// Stops are separated by semicolons. The first number of each is its position from 0 to 1, the
// other four are its colour.
constexpr const char* kTwo = "0 0 0 0 1;1 1 1 1 1";
constexpr const char* kThree = "0 0 0 0 1;0.5 1 0 0 1;1 1 1 1 1";

TEST_F(GradientRowsTest, TheRemoveCrossAndTheSelectionFollowTheStops) {
  setStops(kTwo);
  paint();
  EXPECT_FLOAT_EQ(height, 52);
  EXPECT_TRUE(hit().removeButton.isEmpty());
  const float twoRight = hit().positionBox.right;
  EXPECT_FLOAT_EQ(twoRight, hit().bar.right);
  ASSERT_EQ(hit().stopMarkers.size(), 2u);

  setStops(kThree);
  paint();
  EXPECT_FALSE(hit().removeButton.isEmpty());
  // The cross takes 22 points from the right end of the position box; with two stops there is no
  // cross and the box reaches the end of the strip.
  EXPECT_FLOAT_EQ(hit().positionBox.right, twoRight - 22);

  // Out of range on either side is pulled to the nearest stop: with three stops 5 becomes 2, and
  // -1 becomes 0.
  ui.selectStop(palette, 5);
  paint();
  EXPECT_EQ(selected(), 2);
  ui.selectStop(palette, -1);
  paint();
  EXPECT_EQ(selected(), 0);
}

TEST_F(GradientRowsTest, TwoStopsStayAndThirtyTwoTakeNoMore) {
  setStops(kTwo);
  paint();
  const std::size_t steps = parts.doc.history().size();
  // Where the cross would sit with three stops. With two, this spot belongs to the position box,
  // and a press without a move must not add a history step.
  const gfx::Point cross{hit().bar.right - 9, hit().positionBox.top + 9};
  ui.mouseDown(context, {}, at(cross.x, cross.y)); // no cross with two stops
  ui.mouseUp(context);
  EXPECT_EQ(stops().size(), 2u);
  EXPECT_EQ(parts.doc.history().size(), steps);
  // Pulled 45 points off the strip, a stop of two stays.
  paint();
  const gfx::Point marker = centre(hit().stopMarkers[1]);
  ASSERT_TRUE(ui.mouseDown(context, {}, at(marker.x, marker.y)));
  ASSERT_TRUE(ui.stopDrag().active);
  ui.mouseMove(context, at(marker.x, centre(hit().bar).y + 45));
  EXPECT_EQ(stops().size(), 2u);
  ui.mouseUp(context);

  std::string many;
  // Positions run from 0/31 to 31/31, so the 32 stops are evenly spread and already sorted.
  for (int i = 0; i < 32; ++i)
    many += (i ? ";" : "") + std::to_string(i / 31.0) + " 0 0 0 1";
  setStops(many);
  ASSERT_EQ(stops().size(), 32u);
  paint();
  const std::size_t before = parts.doc.history().size();
  // Between two markers, on the strip.
  const float x = (hit().stopMarkers[3].right + hit().stopMarkers[4].left) / 2;
  // The press is taken although the gradient is full; it just leaves the stops and the history as
  // they were.
  EXPECT_TRUE(ui.mouseDown(context, {}, at(x, hit().bar.top + 2)));
  ui.mouseUp(context);
  EXPECT_EQ(stops().size(), 32u);
  EXPECT_EQ(parts.doc.history().size(), before);
}

TEST_F(GradientRowsTest, AStopPulledOffComesBackWhenThePointerReturns) {
  setStops(kThree);
  paint();
  const std::size_t steps = parts.doc.history().size();
  const gfx::Point marker = centre(hit().stopMarkers[1]);
  const float midY = centre(hit().bar).y;
  ASSERT_TRUE(ui.mouseDown(context, {}, at(marker.x, marker.y)));
  EXPECT_EQ(selected(), 1);
  // At 45 points from the middle of the strip the stop is gone from the document, and at 44 it is
  // back, so the limit lies between the two moves.
  ui.mouseMove(context, at(marker.x, midY + 45));
  EXPECT_EQ(stops().size(), 2u);
  ui.mouseMove(context, at(marker.x + 10, midY + 44));
  ASSERT_EQ(stops().size(), 3u);
  EXPECT_NEAR(stops()[1].position, 0.5 + 10 / hit().bar.width(), 1e-3);
  ui.mouseUp(context);
  // Removal and return belong to one press, so they leave a single step, named as a move.
  ASSERT_EQ(parts.doc.history().size(), steps + 1);
  EXPECT_EQ(parts.doc.history().back().name, "Move Gradient Stop");
}

TEST_F(GradientRowsTest, ANewStopIsSelectedAfterTheSortAndDraggedAtOnce) {
  setStops(kThree);
  paint();
  const std::size_t steps = parts.doc.history().size();
  const gfx::Rect bar = hit().bar;
  const float x = bar.left + bar.width() * 0.25f;
  ASSERT_TRUE(ui.mouseDown(context, {}, at(x, bar.top + 2)));
  ASSERT_EQ(stops().size(), 4u);
  EXPECT_EQ(selected(), 1); // between the first and the middle stop
  EXPECT_NEAR(stops()[1].position, 0.25, 1e-3);
  // The same press drags it past the middle stop: the selection follows.
  ui.mouseMove(context, at(bar.left + bar.width() * 0.75f, bar.top + 2));
  // The stops are now 0, 0.5, 0.75 and 1, so the dragged one went from index 1 to 2. Adding and
  // dragging share one step, which keeps the name of the addition.
  ui.mouseUp(context);
  EXPECT_EQ(selected(), 2);
  EXPECT_NEAR(stops()[2].position, 0.75, 1e-3);
  ASSERT_EQ(parts.doc.history().size(), steps + 1);
  EXPECT_EQ(parts.doc.history().back().name, "Add Gradient Stop");
}

TEST_F(GradientRowsTest, PositionScrubsFollowTheModifiers) {
  struct Case {
    int mods;
    double expected;
  };
  // Over 100 points a plain scrub moves 0.2, or 0.002 a point, and Ctrl makes that a tenth. Shift
  // reaches the end of the range at 1. With both held the result is also 1, so Ctrl does not slow
  // Shift down.
  const Case cases[] = {
      {0, 0.2}, {ui::kModShift, 1}, {ui::kModCtrl, 0.02}, {ui::kModShift | ui::kModCtrl, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mods);
    setStops(kTwo);
    ui.selectStop(palette, 0);
    paint();
    const gfx::Point p = centre(hit().positionBox);
    ASSERT_TRUE(ui.mouseDown(context, {}, at(p.x, p.y)));
    ui.mouseMove(context, at(p.x + 100, p.y, c.mods));
    ui.mouseUp(context);
    // When the scrub ends at 1 both stops are there, so index 0 reads 1 whichever of them sorts
    // first.
    EXPECT_NEAR(stops()[0].position, c.expected, 1e-3);
  }
}

TEST_F(GradientRowsTest, ThePresetEqualToTheGradientIsTicked) {
  setStops(gradientPresets()[1].text); // "Fire"
  paint();
  ASSERT_FALSE(hit().presetsButton.isEmpty());
  const gfx::Point p = centre(hit().presetsButton);
  ASSERT_TRUE(ui.mouseDown(context, {}, at(p.x, p.y)));
  ui.mouseUp(context);
  ASSERT_EQ(host.host.overlays().size(), 1u);
  const auto* menu = dynamic_cast<const ui::Menu*>(host.host.overlays()[0].widget.get());
  ASSERT_NE(menu, nullptr);
  // One item per preset in the same order, which lets the loop compare by index.
  ASSERT_EQ(menu->items.size(), gradientPresets().size());
  for (std::size_t i = 0; i < menu->items.size(); ++i)
    EXPECT_EQ(menu->items[i].checked, i == 1) << menu->items[i].label;
  menu->items[3].action();
  EXPECT_EQ(parts.doc.history().back().name, "Colorama Preset");
  EXPECT_EQ(stops(), core::parseGradient(gradientPresets()[3].text));
}

TEST_F(GradientRowsTest, RetimeHandlesSnapAndTheSpeedLineReadsNow) {
  // Only a layer with a timed source retimes: a sound file here.
  core::FootageData tone;
  tone.path = dir.str() + "/tone.wav";
  tone.audio = tone.audioOnly = true;
  tone.duration = 5 * core::kTicksPerSecond;
  const core::ObjectId sound =
      parts.doc.addLayer(comp, parts.doc.importFootage("tone.wav", tone), 0);
  const core::ObjectId retime = parts.doc.addEffect(comp, sound, "tarn.retime");
  ASSERT_NE(retime, 0);
  ASSERT_TRUE(parts.doc.setValue({comp, sound, retime, "time.speed"}, 150.0, 0));
  EXPECT_EQ(speedNowText(context, *parts.doc.project.findLayer(comp, sound)), "150 % now");
  // The fixture's layer now means the sound layer, so the curve read below is the retimed one's.
  layer = sound;
  const core::PropertyRef layerRef{comp, layer, 0, ""};
  ui::Painter painter(surface->canvas());
  ui.beginFrame();
  // An unknown layer takes no height and leaves no hit, which is why one hit is expected after
  // both calls.
  EXPECT_FLOAT_EQ(ui.paintRetimeCurve(painter, context, {comp, 999999, 0, ""}, 20, 10), 0);
  EXPECT_FLOAT_EQ(ui.paintRetimeCurve(painter, context, layerRef, 20, 10), 112);
  ASSERT_EQ(ui.retimeHits().size(), 1u);
  const gfx::Rect box = ui.retimeHits()[0].box;
  const core::EaseHandle h1 = parts.doc.project.findLayer(comp, layer)->retimeCurve[0];
  // The box maps 0 to 1 onto 92 points, with y counted upwards from the bottom edge.
  const float hx = box.left + 92 * static_cast<float>(h1.x);
  const float hy = box.bottom - 92 * static_cast<float>(h1.y);
  const std::size_t steps = parts.doc.history().size();
  ASSERT_TRUE(ui.mouseDown(context, {}, at(hx, hy)));
  ASSERT_TRUE(ui.retimeDrag().active);
  // 0.73 of the box is 1.84 points from 0.75.
  ui.mouseMove(context, at(box.left + 92 * 0.73f, box.bottom - 92 * 0.73f, ui::kModShift));
  ui.mouseUp(context);
  const core::EaseHandle after = parts.doc.project.findLayer(comp, layer)->retimeCurve[0];
  // Compared exactly: 0.73 has to snap to 0.75 itself, not merely come near it.
  EXPECT_DOUBLE_EQ(after.x, 0.75);
  EXPECT_DOUBLE_EQ(after.y, 0.75);
  ASSERT_EQ(parts.doc.history().size(), steps + 1);
  EXPECT_EQ(parts.doc.history().back().name, "Retime Curve");
}

TEST_F(GradientRowsTest, TheOutlineRowOffersOnlyDrawWhenEmptyAndEditToggles) {
  const core::ObjectId mask = parts.doc.addEffect(comp, layer, "tarn.polyMask");
  ASSERT_NE(mask, 0);
  const core::PropertyRef path{comp, layer, mask, "polyMask.path"};
  const auto paintOutline = [&] {
    ui::Painter painter(surface->canvas());
    ui.beginFrame();
    const float h = ui.paintMaskOutlineRow(painter, context, path, {10, 10, 400, 36}, 14);
    ui.endFrame(context);
    return h;
  };
  // The row passed in is 26 points high, so anything above that is room for the buttons.
  EXPECT_GT(paintOutline(), 26);
  ASSERT_EQ(ui.actionButtons().size(), 1u);
  EXPECT_EQ(ui.actionButtons()[0].kind, 10);

  core::Path square;
  for (const auto& [x, y] : {std::pair{0.0, 0.0}, {10.0, 0.0}, {10.0, 10.0}}) {
    core::PathVertex v;
    v.x = x;
    v.y = y;
    square.vertices.push_back(v);
  }
  ASSERT_TRUE(parts.doc.setValue(path, square, 0));
  paintOutline();
  ASSERT_EQ(ui.actionButtons().size(), 3u);
  // Finds a button by kind among those of the last paint, so call paintOutline before each press.
  // A kind that was not painted fails the test.
  const auto press = [&](int kind) {
    for (const PropertyUi::ActionButton& b : ui.actionButtons())
      if (b.kind == kind) {
        const gfx::Point p = centre(b.rect);
        ASSERT_TRUE(ui.mouseDown(context, {}, at(p.x, p.y)));
        ui.mouseUp(context);
        return;
      }
    FAIL() << "no button of kind " << kind;
  };
  press(12);
  // Starting to edit also selects the layer that owns the mask and puts the viewer's path editing
  // on this very effect.
  EXPECT_EQ(parts.viewerTools.pathEditLayer(), layer);
  EXPECT_EQ(parts.viewerTools.pathEditEffect(), mask);
  EXPECT_EQ(parts.selection.selectedLayer(), layer);
  EXPECT_TRUE(targets.targeting.isDrawingMask());
  paintOutline();
  press(12); // the second press ends editing
  EXPECT_EQ(parts.viewerTools.pathEditLayer(), 0u);

  paintOutline();
  press(11);
  EXPECT_EQ(parts.doc.history().back().name, "Clear Mask");
  // Clearing keeps a path in the property and just empties it; std::get would throw if the value
  // had changed type.
  EXPECT_TRUE(std::get<core::Path>(parts.doc.project.findProperty(path)->value).vertices.empty());
}

} // namespace
} // namespace tarn::app
