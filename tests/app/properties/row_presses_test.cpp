// Presses on row parts that reach past the row itself: the point rows of a
// path, the eyedropper of a colour and scrubs on an exponential range.
#include "app/loose_targeting.h"
#include "app/properties/property_ui.h"
#include "app/properties/typed_entry.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "gpu/context.h"
#include "ui/control_fixture.h"
#include "ui/painter.h"

#include <gtest/gtest.h>

#include <set>

namespace tarn::app {
namespace {

// Feeds presses and drags to painted rows and follows them into the parts they share with the rest
// of the application: the set of unfolded paths, the viewer's pick callbacks, the status line and
// the undo history. The fixture's paint returns the rows, click and drag aim at their rectangles,
// and valueOf reads the result back from the document. Unfolding a path changes the list of rows,
// so a test paints again before it presses a new one. The eyedropper test also needs a GPU
// context, which is created on first use and then shared for the life of the process.
gpu::Context* sharedContext() {
  static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
  return context.get();
}

class RowPressTest : public testing::LooseTest {
protected:
  void SetUp() override {
    comp = addComp("Main");
    layer = addLayer("Solid");
  }

  // One frame: the property's row and, for a path, its point rows under it.
  std::vector<PropertyUi::Row> paint(const core::PropertyRef& r, float* pointHeight = nullptr) {
    ui::Painter painter(surface->canvas());
    std::vector<PropertyUi::Row> rows;
    ui.beginFrame();
    rows.push_back(ui.paintValue(painter, context, r, {10, 10, 590, 34}, 4, 160, false));
    // Appends one row per point behind the path's own, so point i is rows[i + 1]. A folded path
    // adds none and returns a height of 0.
    const float h = ui.paintPathPoints(painter, context, r, {10, 34, 590, 58}, 4, 160, rows);
    if (pointHeight) *pointHeight = h;
    ui.endFrame(context);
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
  void click(const std::vector<PropertyUi::Row>& rows, const gfx::Rect& r) {
    // A failed ASSERT here leaves this helper alone; the calling test runs on.
    ASSERT_TRUE(ui.mouseDown(context, rows, at(r.left + 4, (r.top + r.bottom) / 2)));
    ui.mouseUp(context);
  }
  void drag(const std::vector<PropertyUi::Row>& rows, const gfx::Rect& r, float dx, int mods = 0) {
    const float y = (r.top + r.bottom) / 2;
    ASSERT_TRUE(ui.mouseDown(context, rows, at(r.left + 4, y)));
    // The modifiers come with the move and not with the press. dx must reach 3 points to count as
    // a scrub; the shortest used here is 6.
    ui.mouseMove(context, at(r.left + 4 + dx, y, mods));
    ui.mouseUp(context);
  }
  core::Value valueOf(const core::PropertyRef& r) const {
    return parts.doc.project.findProperty(r)->keyframeValueAt(ctx.time().currentTime());
  }

  ui::testing::ControlFixture host{600, 400};
  PropertyUi ui{host.root};
  gfx::SurfaceRef surface =
      gfx::Surface::make(600, 400, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  core::ObjectId comp = 0, layer = 0;
  // The rows start picks and mask drawing through the edit targeting.
  testing::LooseTargeting targets{parts, quiet};
  // Made from targets, so it has to be declared after it.
  PanelContext context = targets.context(parts, quiet);
};

core::Path threePoints() {
  core::Path path;
  for (const auto& [x, y] : {std::pair{10.0, 20.0}, {30.0, 40.0}, {50.0, 60.0}}) {
    core::PathVertex v;
    v.x = x;
    v.y = y;
    // A depth is set on flat paths too: their point rows must still show two boxes, while a 3D
    // polyline shows three.
    v.z = 7;
    path.vertices.push_back(v);
  }
  return path;
}

TEST_F(RowPressTest, APressOnAPathUnfoldsItsPointRows) {
  const core::ObjectId shape = parts.doc.addPathLayer(comp, "Shape", threePoints(), 0);
  const core::PropertyRef path{comp, shape, 0, "shape.path"};
  // Starts at -1 so that the 0 expected below has to come from paint.
  float height = -1;
  const core::Path start = std::get<core::Path>(valueOf(path));
  ASSERT_EQ(start.vertices.size(), 3u);
  auto rows = paint(path, &height);
  EXPECT_EQ(height, 0);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].boxes.size(), 1u);
  const std::size_t steps = parts.doc.history().size();

  click(rows, rows[0].boxes[0]);
  // The unfolded state is kept in the shared parts under the path's key, not in the row, and so it
  // outlasts the frame.
  EXPECT_TRUE(parts.propertyRows.expandedPaths().count(path.key()));
  rows = paint(path, &height);
  EXPECT_FLOAT_EQ(height, 3 * 24);
  ASSERT_EQ(rows.size(), 4u);
  for (int point = 0; point < 3; ++point) {
    SCOPED_TRACE(point);
    const PropertyUi::Row& row = rows[1 + point];
    EXPECT_EQ(row.ref, path);
    // Components are numbered from 1 with three to a point, even where depth is not shown. The
    // points' x are 1, 4 and 7, and the third point's y is 3 × 2 + 2 = 8.
    EXPECT_EQ(row.firstComponent, 3 * point + 1);
    EXPECT_EQ(row.boxes.size(), 2u); // x and y on a flat layer
    EXPECT_FLOAT_EQ(row.rect.top, 34 + 24.0f * point);
  }
  EXPECT_EQ(parts.doc.history().size(), steps); // unfolding is no edit

  // Scrubbing the second point's x moves that point alone, as one step.
  drag(rows, rows[2].boxes[0], 100);
  // The drag was on rows[2], the second point, because rows[0] is the path's own row. Whole
  // vertices are compared for its neighbours, so a change to any of their fields would show.
  const core::Path after = std::get<core::Path>(valueOf(path));
  EXPECT_GT(after.vertices[1].x, start.vertices[1].x);
  EXPECT_EQ(after.vertices[1].y, start.vertices[1].y);
  EXPECT_EQ(after.vertices[0], start.vertices[0]);
  EXPECT_EQ(after.vertices[2], start.vertices[2]);
  EXPECT_EQ(parts.doc.history().size(), steps + 1);

  // A click on the third point's y types into that coordinate.
  rows = paint(path);
  click(rows, rows[3].boxes[1]);
  ASSERT_NE(ui.inlineEditor(), nullptr);
  EXPECT_EQ(ui.inlineComponent(), 3 * 2 + 2);

  rows = paint(path);
  click(rows, rows[0].boxes[0]);
  EXPECT_FALSE(parts.propertyRows.expandedPaths().count(path.key()));
  paint(path, &height);
  EXPECT_EQ(height, 0);
}

TEST_F(RowPressTest, PointsOfAPolyline3DShowTheirDepth) {
  const core::ObjectId line = parts.doc.addPolyline3D(comp, "Line", threePoints(), 0);
  ASSERT_NE(line, 0);
  const core::Layer* l = parts.doc.project.findLayer(comp, line);
  const core::Property* pathProperty = nullptr;
  // The path is found by its type, so the test does not depend on the property's key.
  for (const core::Property& p : l->contents)
    if (std::holds_alternative<core::Path>(p.value)) pathProperty = &p;
  ASSERT_NE(pathProperty, nullptr);
  const core::PropertyRef path{comp, line, 0, pathProperty->match.str()};
  // Unfolds the path through the shared set instead of a press, keeping what was unfolded before.
  std::set<std::string> expanded = parts.propertyRows.expandedPaths();
  expanded.insert(path.key());
  parts.propertyRows.setExpandedPaths(expanded);
  const auto rows = paint(path);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].boxes.size(), 3u);
}

TEST_F(RowPressTest, TheEyedropperEndsARunningPickBeforeItsOwnStep) {
  ASSERT_NE(sharedContext(), nullptr);
  StartUp withGpu{.gpu = sharedContext()};
  // The lent start-up refers to withGpu, which is declared first and so outlives the loan.
  Lend<StartUp> lent = parts.startUp.lend(withGpu);
  const core::ObjectId vignette = parts.doc.addEffect(comp, layer, "tarn.vignette");
  ASSERT_NE(vignette, 0);
  const core::PropertyRef colour{comp, layer, vignette, "vignette.color"};
  const core::PropertyRef rotation{comp, layer, 0, "transform.rotation"};
  const std::size_t steps = parts.doc.history().size();

  // A colour picker's eyedropper is running, with a hovered colour already written.
  parts.doc.beginUndoGroup("Pick Color");
  ASSERT_TRUE(parts.doc.setValue(rotation, 45.0, 0));
  // Stands for the other picker: a pick closes its undo group, while cancelling rolls the group
  // back and with it the rotation of 45.
  targets.targeting.setPickCallbacks([this](gfx::Color4f) { parts.doc.endUndoGroup(); }, {},
                                     [this] { parts.doc.cancelUndoGroup(); });

  auto rows = paint(colour);
  ASSERT_FALSE(rows[0].eyedropper.isEmpty());
  click(rows, rows[0].eyedropper);
  EXPECT_EQ(valueOf(rotation), core::Value(0.0)); // the other pick was taken back
  // One open group means the old one was closed before the eyedropper opened its own. Left open,
  // it would make the depth 2.
  EXPECT_EQ(parts.doc.groupDepth(), 1);
  ASSERT_TRUE(parts.viewerTools.onPick());
  ASSERT_TRUE(parts.viewerTools.onPickHover());
  EXPECT_EQ(parts.statusLine.text(),
            "Move over the viewer to pick a colour for Color, click to take it (Esc: back)");

  // Hovering writes the colour to the document at once, inside the open group, and the next hover
  // replaces it.
  parts.viewerTools.onPickHover()({0, 1, 0, 1});
  EXPECT_EQ(valueOf(colour), core::Value(core::Color{0, 1, 0, 1}));
  parts.viewerTools.onPickHover()({1, 0, 0, 1});
  // A copy is called, so the function stays alive even if the call clears the viewer's callbacks.
  const auto pick = parts.viewerTools.onPick();
  pick({0, 0, 1, 1});
  EXPECT_EQ(valueOf(colour), core::Value(core::Color{0, 0, 1, 1}));
  EXPECT_EQ(parts.doc.groupDepth(), 0);
  // Two hovers and the pick make one step; the cancelled pick from before left none.
  ASSERT_EQ(parts.doc.history().size(), steps + 1);
  EXPECT_EQ(parts.doc.history().back().name, "Pick Color");
  targets.targeting.endPick();

  // Escape takes the hovered colours back and leaves no step.
  rows = paint(colour);
  click(rows, rows[0].eyedropper);
  parts.viewerTools.onPickHover()({1, 1, 0, 1});
  targets.targeting.cancelPick();
  // Blue from the finished pick is back: cancelling undoes the hovered yellow and no earlier step.
  EXPECT_EQ(valueOf(colour), core::Value(core::Color{0, 0, 1, 1}));
  EXPECT_EQ(parts.doc.groupDepth(), 0);
  EXPECT_EQ(parts.doc.history().size(), steps + 1);

  // Without a picture to pick from nothing stays open.
  lent.end();
  rows = paint(colour);
  click(rows, rows[0].eyedropper);
  EXPECT_EQ(parts.statusLine.text(), "Nothing to pick from");
  EXPECT_EQ(parts.doc.groupDepth(), 0);
  // With the loan ended the press must leave neither a callback nor an open group behind, or later
  // edits would fall into that group.
  EXPECT_FALSE(parts.viewerTools.onPick());
  EXPECT_EQ(parts.doc.history().size(), steps + 1);
}

TEST_F(RowPressTest, ScrubsOnAnExponentialRangeDoubleEverySixtyPoints) {
  // An audio-only item gives the equaliser a layer to sit on. Just its description is filled in;
  // the test writes no sound file.
  core::FootageData tone;
  tone.path = dir.str() + "/tone.wav";
  tone.audio = tone.audioOnly = true;
  tone.duration = 5 * core::kTicksPerSecond;
  const core::ObjectId item = parts.doc.importFootage("tone.wav", tone);
  const core::ObjectId sound = parts.doc.addLayer(comp, item, 0);
  const core::ObjectId eq = parts.doc.addEffect(comp, sound, "tarn.eq");
  ASSERT_NE(eq, 0);
  const core::PropertyRef q{comp, sound, eq, "eq.midQ"};
  // Mode 2 is the exponential range the expected values rest on.
  ASSERT_EQ(editRange(context, q).mode, 2);
  struct Case {
    float dx;
    int mods;
    double expected;
  };
  // The result is 1 × 2^(distance / 60): 120 points give 2² = 4. Shift makes 6 points count as 60
  // and Ctrl makes 600 count as 60, so both double once. The drag to the left ends 56 points
  // outside the box and must go on scrubbing there.
  const Case cases[] = {
      {60, 0, 2},             // once doubled
      {120, 0, 4},            // twice
      {-60, 0, 0.5},          // halved to the left
      {6, ui::kModShift, 2},  // Shift: ten times the distance
      {600, ui::kModCtrl, 2}, // Ctrl: a tenth
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dx);
    // Distances multiply the value at the press, so each case has to start from 1.
    ASSERT_TRUE(parts.doc.setValue(q, 1.0, 0) || valueOf(q) == core::Value(1.0));
    const auto rows = paint(q);
    ASSERT_EQ(rows[0].boxes.size(), 1u);
    drag(rows, rows[0].boxes[0], c.dx, c.mods);
    EXPECT_NEAR(std::get<double>(valueOf(q)), c.expected, 1e-9);
  }
}

} // namespace
} // namespace tarn::app
