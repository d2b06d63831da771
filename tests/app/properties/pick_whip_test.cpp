// Pick whips drawn from a row's knob onto another row.
#include "app/loose_parts.h"
#include "app/properties/property_ui.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "ui/control_fixture.h"
#include "ui/painter.h"

#include <gtest/gtest.h>

namespace tarn::app {
namespace {

// Paints two value rows, drags from the first row's pick whip knob to a point, and checks what the
// release writes into the source's expression. A drop depends on a paint made during the drag, so
// whipTo presses, moves, paints and only then releases. Each test sets source and other to real
// layers before it calls whipTo, since their ids exist only after SetUp.
class PickWhipTest : public testing::LooseTest {
protected:
  void SetUp() override {
    comp = addComp("Main");
    a = addLayer("A");
    b = addLayer("B");
  }

  // The source spans y 10 to 34 and the other row 40 to 64, so a drop at y 20 hits the source
  // itself and one at y 50 hits the other.
  std::vector<PropertyUi::Row> paint() {
    ui::Painter painter(surface->canvas());
    ui.beginFrame();
    std::vector<PropertyUi::Row> rows{
        ui.paintValue(painter, ctx, source, {10, 10, 590, 34}, 4, 160, false),
        ui.paintValue(painter, ctx, other, {10, 40, 590, 64}, 4, 160, false)};
    ui.endFrame(ctx);
    return rows;
  }

  ui::MouseEvent at(float x, float y) {
    ui::MouseEvent e;
    e.x = x;
    e.y = y;
    e.button = 1;
    return e;
  }

  // Presses the source's knob, moves to (x, y), paints there and releases.
  void whipTo(float x, float y, bool staleFrame = false) {
    const auto rows = paint();
    const gfx::Rect knob = rows[0].pickWhip;
    ASSERT_FALSE(knob.isEmpty());
    ASSERT_TRUE(ui.mouseDown(ctx, rows, at(knob.left + 7, knob.top + 7)));
    EXPECT_TRUE(ctx.propertyRows().pickWhipDrag().active);
    ui.mouseMove(ctx, at(x, y));
    paint();
    // A new stamp after the paint makes the target found there belong to an older frame than the
    // release.
    if (staleFrame) ctx.paintCounters().newFrameStamp();
    ui.mouseUp(ctx);
    EXPECT_FALSE(ctx.propertyRows().pickWhipDrag().active);
  }

  ui::testing::ControlFixture host{600, 200};
  PropertyUi ui{host.root};
  gfx::SurfaceRef surface =
      gfx::Surface::make(600, 200, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  core::ObjectId comp = 0, a = 0, b = 0;
  core::PropertyRef source{0, 0, 0, "transform.rotation"}, other;
};

TEST_F(PickWhipTest, DroppedOnAnotherRowItWritesOneStep) {
  source = {comp, a, 0, "transform.rotation"};
  other = {comp, b, 0, "transform.rotation"};
  // Gives the source a known expression, so that both a replaced and an untouched one can be told
  // apart.
  ASSERT_TRUE(ctx.doc().setExpression(source, "value"));
  const std::size_t steps = ctx.doc().history().size();
  whipTo(300, 50);
  const core::Property* p = ctx.doc().project.findProperty(source);
  EXPECT_NE(p->expression, "value");
  EXPECT_FALSE(p->expression.empty());
  EXPECT_TRUE(p->expressionEnabled);
  ASSERT_EQ(ctx.doc().history().size(), steps + 1);
  EXPECT_EQ(ctx.doc().history().back().name, "Pick Whip");
}

TEST_F(PickWhipTest, OnItsOwnSourceOrAStaleTargetNothingHappens) {
  source = {comp, a, 0, "transform.rotation"};
  other = {comp, b, 0, "transform.rotation"};
  ASSERT_TRUE(ctx.doc().setExpression(source, "value"));
  const std::size_t steps = ctx.doc().history().size();
  // Emptied so that the check after the first drop proves that a drop on the own row leaves no
  // message.
  parts.statusLine.clear();
  whipTo(300, 20); // its own row
  EXPECT_EQ(parts.statusLine.text(), "");
  whipTo(300, 50, true); // found only in an earlier frame
  EXPECT_EQ(ctx.doc().project.findProperty(source)->expression, "value");
  EXPECT_EQ(ctx.doc().history().size(), steps);
}

} // namespace
} // namespace tarn::app
