// Rectangle and ellipse mask handles: which handle a press takes, how each
// drag resizes the shape, and that only the edit target's handles respond.
#include "app/viewer/edit_space.h"
#include "viewer_fixture.h"

namespace tarn::app {
namespace {

// Turns window points into checks on mask properties: each test presses, moves and releases on the
// panel, then reads size, centre, drag mode and history back from the document. The fixture fixes
// the geometry, so handle positions can be worked out by hand.
class MaskShapes : public testing::ViewerTest {
protected:
  void SetUp() override {
    comp = addComp("Main");
    layer = addLayer("Solid"); // 100 × 100, layer pixels -50..50 around its position
    set({comp, layer, 0, "transform.position"}, core::Vec2{500, 400});
    parts.selection.setSelectedLayer(layer);
    // A pending fit could replace the zoom and pan set next. With zoom 1 and no pan, one
    // composition pixel is one window pixel, so layer point (20, 0) lies at window (520, 400).
    panel->setFitPending(false);
    panel->setZoom(1);
    panel->setPan(0, 0);
    rect = parts.doc.addEffect(comp, layer, "tarn.rectMask");
    ASSERT_NE(rect, 0);
    // 40 × 20 around the layer's middle: window 480..520 × 390..410.
    set(ref("rectMask.center"), core::Vec2{0, 0});
    set(ref("rectMask.size"), core::Vec2{40, 20});
    targeting.setEditTarget(layer, {3, rect});
  }

  // An effect of 0 stands for the fixture's rectangle, so this cannot name a transform property;
  // those references are built by hand with 0 in the effect place.
  core::PropertyRef ref(const char* key, core::ObjectId effect = 0) const {
    return {comp, layer, effect ? effect : rect, key};
  }
  // Returns void because ASSERT_TRUE needs it; a failure leaves this helper only, and the calling
  // test runs on.
  void set(const core::PropertyRef& r, core::Value v) {
    ASSERT_TRUE(parts.doc.setValue(r, std::move(v), 0));
  }
  // Reads at time 0, where set() writes. The property must exist and hold a Vec2, since the lookup
  // is dereferenced unchecked.
  core::Vec2 point(const core::PropertyRef& r) const {
    return std::get<core::Vec2>(parts.doc.project.findProperty(r)->keyframeValueAt(0));
  }

  core::ObjectId comp = 0, layer = 0, rect = 0;
};

TEST_F(MaskShapes, HandleDragsResizeByTheirRules) {
  struct Case {
    const char* what;
    // Window points, while size and centre below are in layer pixels. For the corner dragged past
    // its opposite, (480, 390) stays put and (460, 370) becomes the other corner: 20 × 20 around
    // window (470, 380), which is (-30, -20) from the layer's position.
    gfx::Point from, to;
    int mods;
    bool linked;
    core::Vec2 size, centre;
  };
  const Case cases[] = {
      {"linked right edge keeps the aspect and the vertical centre",
       {520, 400},
       {540, 405},
       0,
       true,
       {60, 30},
       {10, 0}},
      {"Shift alone on an edge changes only the width",
       {520, 400},
       {540, 405},
       ui::kModShift,
       false,
       {60, 20},
       {10, 0}},
      {"Alt keeps the centre", {520, 400}, {530, 404}, ui::kModAlt, false, {60, 20}, {0, 0}},
      {"a corner past its opposite stays positive",
       {520, 410},
       {460, 370},
       0,
       false,
       {20, 20},
       {-30, -20}},
      {"Shift on a corner keeps the aspect and the opposite corner",
       {520, 410},
       {540, 415},
       ui::kModShift,
       false,
       {60, 30},
       {10, 5}},
      {"the top left corner moves against the bottom right",
       {480, 390},
       {470, 385},
       0,
       false,
       {50, 25},
       {-5, -2.5}},
  };
  for (const Case& c : cases) {
    set(ref("rectMask.center"), core::Vec2{0, 0});
    set(ref("rectMask.size"), core::Vec2{40, 20});
    set(ref("rectMask.sizeLinked"), c.linked);
    // Counted after the three resets, so only the drag's own history entry is measured.
    const std::size_t steps = parts.doc.history().size();
    ASSERT_TRUE(panel->onMouseDown(event(c.from.x, c.from.y, 1, c.mods))) << c.what;
    ASSERT_EQ(panel->dragMode(), kDragMaskHandle) << c.what;
    panel->onMouseMove(event(c.to.x, c.to.y, 0, c.mods));
    panel->onMouseUp(event(c.to.x, c.to.y, 1, c.mods));
    EXPECT_EQ(point(ref("rectMask.size")), c.size) << c.what;
    EXPECT_EQ(point(ref("rectMask.center")), c.centre) << c.what;
    // A whole drag is one undo step. This must hold before back() is read.
    ASSERT_EQ(parts.doc.history().size(), steps + 1) << c.what;
    EXPECT_EQ(parts.doc.history().back().name, "Change Mask");
  }
}

TEST_F(MaskShapes, OnlyTheEditTargetsHandlesCanBeGrabbed) {
  const core::ObjectId circle = parts.doc.addEffect(comp, layer, "tarn.circleMask");
  ASSERT_NE(circle, 0);
  set(ref("circleMask.center", circle), core::Vec2{-30, -30}); // window (470, 370)
  set(ref("circleMask.size", circle), core::Vec2{40, 40});
  targeting.setEditTarget(layer, {3, rect});
  const auto shapes = panel->maskShapes();
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_TRUE(shapes[0].isEditTarget);
  EXPECT_FALSE(shapes[1].isEditTarget);
  EXPECT_TRUE(shapes[1].isCircle);
  EXPECT_TRUE(shapes[1].sizeLinked); // the ellipse's default

  // The ellipse's right edge handle at (490, 370): not taken.
  const std::size_t steps = parts.doc.history().size();
  // The press is still handled, so the return value cannot tell whether a handle was taken; the
  // drag mode does.
  ASSERT_TRUE(panel->onMouseDown(event(490, 370)));
  EXPECT_NE(panel->dragMode(), kDragMaskHandle);
  panel->onMouseUp(event(490, 370));
  EXPECT_EQ(point(ref("circleMask.size", circle)), (core::Vec2{40, 40}));

  // As the target it resizes, keeping its aspect by default.
  targeting.setEditTarget(layer, {3, circle});
  // The right edge moves 10 while the left stays at 450, giving width 50; the linked height
  // follows to 50, not the 2 pixels moved down.
  drag({490, 370}, {500, 372});
  EXPECT_EQ(point(ref("circleMask.size", circle)), (core::Vec2{50, 50}));
  EXPECT_EQ(point(ref("rectMask.size")), (core::Vec2{40, 20}));
  EXPECT_GT(parts.doc.history().size(), steps);
}

TEST_F(MaskShapes, ALayerScaledToNothingRefusesTheResize) {
  set({comp, layer, 0, "transform.scale"}, core::Vec2{0, 100});
  // Taken after the scale edit, which would otherwise count as a step.
  const std::size_t steps = parts.doc.history().size();
  // Every handle lands on x = 500 now; the right edge one sits at (500, 400).
  ASSERT_TRUE(panel->onMouseDown(event(500, 400)));
  EXPECT_EQ(panel->dragMode(), kDragNone);
  // The move and release are sent anyway, to show that a refused press leaves no later change
  // behind.
  panel->onMouseMove(event(560, 420, 0));
  panel->onMouseUp(event(560, 420));
  EXPECT_EQ(parts.statusLine.text(), kScaledToNothing);
  EXPECT_EQ(parts.doc.history().size(), steps);
  EXPECT_EQ(point(ref("rectMask.size")), (core::Vec2{40, 20}));
}

} // namespace
} // namespace tarn::app
