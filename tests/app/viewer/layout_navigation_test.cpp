// The transport bar's layout, fitting, zooming and the free 3D view's orbit.
#include "viewer_fixture.h"

#include "core/model/layer_transform.h"
#include "ui/text_paint.h"

#include <cmath>

namespace tarn::app {
namespace {

using testing::ViewerTest;

// Checks the viewer's geometry and navigation against worked numbers: the transport bar and its
// buttons, fitting, wheel and pinch zoom, and the orbit of the 3D view. Tests set the panel's
// bounds, zoom or pan, send events, and read the resulting values back from the panel. Fit, zoom
// and pan belong to the 2D picture, while the orbit keeps separate state, so several tests also
// check that one leaves the other alone. Most navigation tests open a 1920 × 1080 composition
// first, because fitting does nothing without one.
class ViewerLayout : public ViewerTest {};

TEST_F(ViewerLayout, BarWidthFollowsTheRoomForZoomLabelAndTimecode) {
  // Measured instead of written as a number, so the expected widths follow the font in use.
  const float tw = ui::textWidth("00:00:00:00", ui::font_role::Mono);
  // The Physics chip beside the renderer chip, 96 wide with 13 after it.
  const float p = 96 + 13;
  struct Case {
    float panelWidth;
    float barWidth;
    bool zoomLabel, timecode;
  };
  // An optional part appears once the panel is at least 24 wider than the bar that includes it.
  // The zoom label makes the bar 515 + p, so it needs 539 + p; the timecode makes it 544 + tw + p,
  // so it needs 568 + tw + p. Rounding tw up adds less than 1, which keeps the 567 row below that
  // limit and the 569 row above it.
  const Case cases[] = {
      {538.9f + p, 459 + p, false, false},
      {539 + p, 515 + p, true, false},
      {std::ceil(tw) + 567 + p, 515 + p, true, false},
      {std::ceil(tw) + 569 + p, 515 + p + tw + 29, true, true},
      {300, 459 + p, false, false}, // narrower than the bar: still centred
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.panelWidth);
    // The panel starts at (100, 50) and not at the origin, so a position that forgot the panel's
    // offset would fail.
    panel->setBounds({100, 50, 100 + c.panelWidth, 650});
    EXPECT_FLOAT_EQ(panel->transportRect().width(), c.barWidth);
    EXPECT_EQ(!panel->zoomLabelRect().isEmpty(), c.zoomLabel);
    EXPECT_EQ(!panel->timecodeRect().isEmpty(), c.timecode);
    const float centre = 100 + c.panelWidth / 2;
    // The tolerance leaves room for the bar to sit half a unit off the exact centre.
    EXPECT_NEAR(panel->transportRect().left + panel->transportRect().width() / 2, centre, 0.51f);
    EXPECT_FLOAT_EQ(panel->transportRect().bottom, 650 - 14);
    EXPECT_FLOAT_EQ(panel->transportRect().height(), 38);
    // The play button is 34 wide, the others 30, all on the bar's row.
    for (ui::Button* b : panel->transportButtons()) {
      EXPECT_FLOAT_EQ(b->bounds.width(), b == panel->playButton() ? 34 : 30);
      EXPECT_FLOAT_EQ(b->bounds.top, panel->transportRect().top + 5);
    }
    EXPECT_LE(panel->transportButtons().back()->bounds.right, panel->transportRect().right);
    EXPECT_FLOAT_EQ(panel->physicsChipRect().left, panel->rendererChipRect().right + 13);
    EXPECT_FLOAT_EQ(panel->physicsChipRect().width(), 96);
    EXPECT_FLOAT_EQ(panel->transportButtons().front()->bounds.left,
                    panel->physicsChipRect().right + 13);
  }
}

TEST_F(ViewerLayout, ResizingAFittedPanelKeepsThePictureCentred) {
  addComp("Main");
  panel->setBounds({0, 0, 800, 600});
  // The first paint fits; until then a resize leaves the pan alone.
  const float panBefore = panel->panX();
  panel->setBounds({0, 0, 900, 600});
  EXPECT_EQ(panel->panX(), panBefore);
  panel->setBounds({0, 0, 800, 600});
  panel->fitComp();
  const float zoom = panel->zoom(), x = panel->panX(), y = panel->panY();
  panel->setBounds({0, 0, 1000, 700});
  // The panel grows by 200 × 100, so the pan moves by half of each, 100 and 50. The zoom stays as
  // it was: a resize recentres the picture but doesn't fit it again.
  EXPECT_FLOAT_EQ(panel->panX(), x + 100);
  EXPECT_FLOAT_EQ(panel->panY(), y + 50);
  EXPECT_EQ(panel->zoom(), zoom);
}

TEST_F(ViewerLayout, StepButtonsStopAtBothEnds) {
  addComp("Main"); // 5 s at 30 fps: frames 0..149
  // By index, 0 goes to the first frame, 1 one back, 3 one forward and 4 to the last. The click
  // goes through the host, 5 units inside the button's corner, so it also tests that the button is
  // hit there.
  auto click = [&](int index) {
    const gfx::Rect r = panel->transportButtons()[static_cast<std::size_t>(index)]->bounds;
    host.press(r.left + 5, r.top + 5);
    host.release(r.left + 5, r.top + 5);
  };
  click(1); // previous at frame 0
  EXPECT_EQ(parts.playback.frame(), 0);
  click(4);
  EXPECT_EQ(parts.playback.frame(), 149);
  click(3); // next at the last frame
  EXPECT_EQ(parts.playback.frame(), 149);
  click(1);
  EXPECT_EQ(parts.playback.frame(), 148);
  click(0);
  EXPECT_EQ(parts.playback.frame(), 0);
}

TEST_F(ViewerLayout, WithoutACompositionEveryStepGoesToFrameZero) {
  // Without a composition there is no last frame to go to, so even the button for the end has to
  // settle on 0.
  for (int i : {4, 3, 1, 0}) {
    const gfx::Rect r = panel->transportButtons()[static_cast<std::size_t>(i)]->bounds;
    host.press(r.left + 5, r.top + 5);
    host.release(r.left + 5, r.top + 5);
    EXPECT_EQ(parts.playback.frame(), 0);
  }
}

class ViewerNavigation : public ViewerTest {};

TEST_F(ViewerNavigation, FitPlacesTheCompositionInTheBandAboveTheBar) {
  addComp("Main");                     // 1920 × 1080
  panel->setBounds({0, 0, 1000, 700}); // band A = 700 − 52 − 48 = 600
  panel->fitComp();
  // At 0.5 the picture is 960 × 540, leaving 20 on each side of the 1000-wide panel. The band's
  // height alone would allow 600 / 1080, about 0.56, so here the width decides.
  EXPECT_FLOAT_EQ(panel->zoom(), 0.5f);
  EXPECT_FLOAT_EQ(panel->panX(), 20);
  EXPECT_FLOAT_EQ(panel->panY(), 70);
  EXPECT_FALSE(panel->fitPending());
}

TEST_F(ViewerNavigation, FitInAPanelTooSmallKeepsAPositiveZoom) {
  addComp("Main");
  // A height of 90 is less than the 52 + 48 set aside around the picture. The band comes out at
  // -10, and a zoom taken straight from it would be negative.
  panel->setBounds({0, 0, 30, 90});
  panel->fitComp();
  EXPECT_GT(panel->zoom(), 0);
}

TEST_F(ViewerNavigation, FitDoesNothingWithoutAComposition) {
  panel->fitComp();
  EXPECT_TRUE(panel->fitPending());
  // With nothing to fit, the starting zoom stays and the fit remains pending for when a
  // composition is there.
  EXPECT_FLOAT_EQ(panel->zoom(), 0.4f);
}

TEST_F(ViewerNavigation, WheelZoomsAboutThePointer) {
  addComp("Main");
  panel->setZoom(1);
  panel->setPan(30, 40);
  const gfx::Point pointer{400, 300};
  const core::Affine2D before = panel->compToView().inverse();
  // The view transform has no rotation here, so a and d with the offsets are enough. At zoom 1 and
  // pan (30, 40) the pointer lies over composition point (370, 260). After one notch to 1.15 the
  // horizontal pan must be 400 - 425.5 = -25.5 to keep that point in place.
  const double cx = before.a * pointer.x + before.e, cy = before.d * pointer.y + before.f;
  EXPECT_TRUE(panel->onWheel(wheel(pointer.x, pointer.y, 1)));
  EXPECT_FLOAT_EQ(panel->zoom(), 1.15f);
  const gfx::Point after = toView(cx, cy);
  EXPECT_NEAR(after.x, pointer.x, 1e-3);
  EXPECT_NEAR(after.y, pointer.y, 1e-3);

  // At the panel's corner the corner's composition point stays put too.
  panel->setZoom(1);
  panel->setPan(0, 0);
  EXPECT_TRUE(panel->onWheel(wheel(0, 0, 1)));
  EXPECT_FLOAT_EQ(panel->panX(), 0);
  EXPECT_FLOAT_EQ(panel->panY(), 0);
}

TEST_F(ViewerNavigation, ZoomStaysBetweenTwoAndThirtyTwoHundredPercent) {
  addComp("Main");
  // Going from 0.4 to 32 is a factor of 80, about 32 notches at 1.15 each, so 60 notches run well
  // into the limit.
  for (int i = 0; i < 60; ++i)
    panel->onWheel(wheel(500, 300, 1));
  EXPECT_FLOAT_EQ(panel->zoom(), 32);
  for (int i = 0; i < 120; ++i)
    panel->onWheel(wheel(500, 300, -1));
  EXPECT_FLOAT_EQ(panel->zoom(), 0.02f);
}

TEST_F(ViewerNavigation, WheelCountsOnlyInsideTheViewLeftAndTopEdgesIncluded) {
  panel->setBounds({100, 50, 900, 650});
  struct Case {
    float x, y;
    bool taken;
  };
  // The right and bottom edges don't belong to the view: 899.5 is inside and 900 is not.
  const Case cases[] = {{100, 50, true},   {899.5f, 649.5f, true}, {900, 300, false},
                        {500, 650, false}, {99.9f, 300, false},    {500, 49.9f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y);
    // Read again for each case, because every wheel event that was taken has changed the zoom.
    const float zoom = panel->zoom();
    EXPECT_EQ(panel->onWheel(wheel(c.x, c.y, 1)), c.taken);
    EXPECT_EQ(panel->zoom() != zoom, c.taken);
  }
}

TEST_F(ViewerNavigation, PinchZoomsAndIgnoresScalesOfZeroOrLess) {
  addComp("Main");
  panel->setZoom(1);
  ui::MouseEvent e = event(300, 300, 0);
  e.scale = 2;
  EXPECT_TRUE(panel->onPinch(e));
  EXPECT_FLOAT_EQ(panel->zoom(), 2);
  // The pinch scale multiplies the zoom, so 0 would collapse the picture and a negative value
  // would flip it. Both are refused, and the zoom of 2 stays.
  e.scale = 0;
  EXPECT_FALSE(panel->onPinch(e));
  e.scale = -1;
  EXPECT_FALSE(panel->onPinch(e));
  EXPECT_FLOAT_EQ(panel->zoom(), 2);
}

TEST_F(ViewerNavigation, FirstWheelIn3DPlacesTheOrbitThenScalesItsDistance) {
  addComp("Main");
  parts.viewOptions.setThreeDWorkspace(true);
  // The orbit's starting distance, computed before any event. The first wheel event has to place
  // the orbit at this distance around the composition's centre (960, 540, 0) and then apply its
  // own factor of 0.87.
  const double base = 3.4 * core::defaultCameraZoom(*quiet.activeCompData());
  EXPECT_TRUE(panel->onWheel(wheel(500, 300, 1)));
  EXPECT_DOUBLE_EQ(panel->orbitTarget().x, 960);
  EXPECT_DOUBLE_EQ(panel->orbitTarget().y, 540);
  EXPECT_DOUBLE_EQ(panel->orbitTarget().z, 0);
  EXPECT_NEAR(panel->orbitDistance(), base * 0.87, 1e-9);
  EXPECT_FLOAT_EQ(panel->zoom(), 0.4f); // the 2D zoom is not touched
  // Far more notches than needed, in both directions, so the distance comes to rest on its limits
  // of 20 and 1,000,000.
  for (int i = 0; i < 200; ++i)
    panel->onWheel(wheel(500, 300, 3));
  EXPECT_DOUBLE_EQ(panel->orbitDistance(), 20);
  for (int i = 0; i < 400; ++i)
    panel->onWheel(wheel(500, 300, -3));
  EXPECT_DOUBLE_EQ(panel->orbitDistance(), 1e6);
}

TEST_F(ViewerNavigation, OrbitPitchStopsAtEightyFiveDegreesAndYawKeepsGrowing) {
  addComp("Main"); // no layers: a left press hits nothing and orbits
  parts.viewOptions.setThreeDWorkspace(true);
  ASSERT_TRUE(panel->onMouseDown(event(500, 300)));
  EXPECT_EQ(panel->dragMode(), kDragOrbit);
  // 3000 units to the left turn the yaw by 900 degrees, or 0.3 per unit, and the sum 935 isn't
  // wrapped to one turn. The vertical move is large enough to pass the pitch limit by far.
  panel->onMouseMove(event(500 - 3000, 300 + 5000, 0));
  EXPECT_DOUBLE_EQ(panel->orbitPitch(), 85);
  EXPECT_DOUBLE_EQ(panel->orbitYaw(), 35 + 900);
  panel->onMouseMove(event(500, 300 - 5000, 0));
  EXPECT_DOUBLE_EQ(panel->orbitPitch(), -85);
  panel->onMouseUp(event(500, 300 - 5000));
  EXPECT_EQ(panel->dragMode(), kDragNone);

  // The right button puts the view back.
  EXPECT_TRUE(panel->onMouseDown(event(500, 300, 3)));
  EXPECT_DOUBLE_EQ(panel->orbitYaw(), 35);
  EXPECT_DOUBLE_EQ(panel->orbitPitch(), 25);
  // -1 lies outside the 20 to 1,000,000 range of the wheel's limits, so it can't be mistaken for a
  // distance the user has set.
  EXPECT_DOUBLE_EQ(panel->orbitDistance(), -1);
}

TEST_F(ViewerNavigation, MiddleButtonPansIn2DAndMovesTheOrbitTargetIn3D) {
  addComp("Main");
  panel->setPan(10, 20);
  // The pointer moves by (50, -20) with the middle button, which takes the pan from (10, 20) to
  // (60, 0).
  drag({400, 300}, {450, 280}, 0, 2);
  EXPECT_FLOAT_EQ(panel->panX(), 60);
  EXPECT_FLOAT_EQ(panel->panY(), 0);

  parts.viewOptions.setThreeDWorkspace(true);
  ASSERT_TRUE(panel->onMouseDown(event(400, 300, 2)));
  EXPECT_EQ(panel->dragMode(), kDragPan3D);
  // Read after the press, so that the difference below comes from the move alone and not from
  // anything the press sets up.
  const core::Vec3 target = panel->orbitTarget();
  panel->onMouseMove(event(500, 300, 0));
  // Dragging right moves the target to the camera's left, in its plane.
  const core::SceneCamera camera = panel->viewCamera();
  const core::Vec3 moved{panel->orbitTarget().x - target.x, panel->orbitTarget().y - target.y,
                         panel->orbitTarget().z - target.z};
  // Elements 0, 4 and 8 give the movement along the camera's horizontal axis, and 1, 5 and 9 along
  // its vertical one. A purely horizontal drag must be negative on the first and zero on the
  // second.
  const auto& m = camera.matrix.m;
  EXPECT_LT(moved.x * m[0] + moved.y * m[4] + moved.z * m[8], 0);
  EXPECT_NEAR(moved.x * m[1] + moved.y * m[5] + moved.z * m[9], 0, 1e-6);
  panel->onMouseUp(event(500, 300, 2));
  EXPECT_FLOAT_EQ(panel->panX(), 60); // the 2D pan stays
}

} // namespace
} // namespace tarn::app
