// Markers of forces, joints and lights: how far a force reaches, when a
// joint shows, how a spring and a motor look, and which lights show what.
#include "viewer_fixture.h"

#include "ui/theme.h"

#include <algorithm>

namespace tarn::app {
namespace {

using Mark = ViewerPanel::Mark;

// The view is pinned to one window point per composition pixel with no pan, so the tests can use
// composition positions as window points. Marks carry no name of their own here: the tests tell
// them apart by stroke width, kind and place in the list.
class PhysicsMarks : public testing::ViewerTest {
protected:
  void SetUp() override {
    comp = addComp("Main");
    panel->setFitPending(false);
    panel->setZoom(1);
    panel->setPan(0, 0);
  }
  void set(const core::PropertyRef& r, core::Value v) {
    // A fatal assertion in a helper leaves only the helper, so the test runs on after a failed
    // write; the printed match name tells which property was refused.
    ASSERT_TRUE(parts.doc.setValue(r, std::move(v), 0)) << r.match;
  }
  // A rectangle shape layer of 100 × 100, a physics body.
  core::ObjectId physicsSolid(core::Vec2 at) {
    const core::ObjectId id =
        parts.doc.addShape(comp, core::LayerKind::Rectangle, "Body", {100, 100}, 0);
    set({comp, id, 0, "transform.position"}, at);
    // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
    // value.
    EXPECT_TRUE(parts.doc.setLayerPhysics(comp, id, true));
    return id;
  }
  core::ObjectId effect(core::ObjectId layer, const char* id) {
    const core::ObjectId e = parts.doc.addEffect(comp, layer, id);
    EXPECT_NE(e, 0) << id;
    return e;
  }
  static std::size_t count(const std::vector<Mark>& marks, float width) {
    // Widths are compared exactly, so a stroke drawn even slightly wider or thinner is not
    // counted.
    return std::size_t(
        std::count_if(marks.begin(), marks.end(), [&](const Mark& m) { return m.width == width; }));
  }
  // The main strokes of 1.3 points: each line of a joint once.
  static std::vector<Mark> mains(const std::vector<Mark>& marks) {
    // The drawing order is kept; the spring test relies on it for the first line and the motor
    // test for the last.
    std::vector<Mark> out;
    for (const Mark& m : marks)
      if (m.kind == Mark::Line && m.width == 1.3f) out.push_back(m);
    return out;
  }

  core::ObjectId comp = 0;
};

TEST_F(PhysicsMarks, AForcesReachIsDashedWithinItsLimits) {
  groups.creation.addNull();
  // Adding a null leaves it selected, and the selection is the way to its id.
  const core::ObjectId null = parts.selection.selectedLayer();
  ASSERT_NE(null, 0);
  set({comp, null, 0, "transform.position"}, core::Vec2{500, 400});
  const core::ObjectId blast = effect(null, "tarn.physicsExplosion");
  struct Case {
    double radius;
    float zoom;
    std::size_t dashes;
  };
  // Dashes follow radius times zoom, in window points: 300 × 1 / 5 = 60. For 5 × 0.5 = 2.5 the
  // division gives half a dash, raised to 12, and 5000 / 5 = 1000 is cut to 180.
  const Case cases[] = {{4, 0.5f, 0},    // 2 window points: the icon alone
                        {5, 0.5f, 12},   // 2.5 points: at least 12 dashes
                        {300, 1, 60},    // one dash per 5 points of radius
                        {5000, 1, 180}}; // at most 180
  for (const Case& c : cases) {
    panel->setZoom(c.zoom);
    set({comp, null, blast, "force.explosion.radius"}, c.radius);
    const std::vector<Mark> marks = panel->physicsMarks();
    EXPECT_EQ(count(marks, 1.2f), c.dashes) << c.radius << " at " << c.zoom;
    // The icon doesn't depend on the reach: its spokes are there even in the case without dashes.
    EXPECT_EQ(count(marks, 3.2f), 8u) << "the eight spokes of the icon";
  }
}

TEST_F(PhysicsMarks, ABrokenJointDisappearsFromItsFrame) {
  const core::ObjectId body = physicsSolid({500, 400});
  const core::ObjectId spring = effect(body, "tarn.physicsSpring");
  set({comp, body, spring, "joint.spring.target"}, core::Vec2{600, 400});
  set({comp, body, spring, "joint.spring.break"}, true);
  set({comp, body, spring, "joint.spring.breakFrame"}, 10.0);
  // The break frame itself already hides the joint. Going back to 9 at the end shows that the
  // marker depends on the current frame alone, not on having passed the break.
  for (const auto& [frame, shown] :
       {std::pair<int, bool>{9, true}, {10, false}, {40, false}, {9, true}}) {
    quiet.setFrame(frame);
    EXPECT_EQ(!panel->physicsMarks().empty(), shown) << frame;
  }
}

TEST_F(PhysicsMarks, AJointToALayerWithoutPhysicsDrawsNothing) {
  const core::ObjectId body = physicsSolid({500, 400});
  const core::ObjectId loose =
      parts.doc.addShape(comp, core::LayerKind::Rectangle, "Loose", {50, 50}, 0);
  const core::ObjectId pin = effect(body, "tarn.physicsPin");
  set({comp, body, pin, "joint.pin.to"}, std::int64_t{loose});
  EXPECT_TRUE(panel->physicsMarks().empty());
  // The pin is left as it was, so the physics switch of the other layer alone brings the marker
  // back.
  ASSERT_TRUE(parts.doc.setLayerPhysics(comp, loose, true));
  EXPECT_FALSE(panel->physicsMarks().empty());
  // A layer id that is no longer there.
  set({comp, body, pin, "joint.pin.to"}, std::int64_t{loose + 1000});
  EXPECT_TRUE(panel->physicsMarks().empty());
}

TEST_F(PhysicsMarks, ShortSpringsAreStraightLongOnesZigzag) {
  const core::ObjectId body = physicsSolid({500, 400});
  const core::ObjectId spring = effect(body, "tarn.physicsSpring");
  set({comp, body, spring, "joint.spring.point"}, core::Vec2{10, 10});
  const core::SceneFrame scene = panel->viewScene();
  const auto view = panel->layerToView(scene, body);
  ASSERT_TRUE(view);
  // The spring's point is in the layer's pixels but its target is in the composition's. Mapping
  // the point to the window gives a start to which a length can be added directly, as both scales
  // agree at zoom 1.
  const core::Vec2 a = view->layerToView.map({10, 10});
  struct Case {
    double length;
    // A zigzag has two points for each straight end plus its corners: 13 gives 2 + 4 + 2 = 8 and
    // 60 gives 10, while a straight spring has just its two ends.
    std::size_t points;
  };
  // 12 points: straight; 60: 6 corners between the straight ends.
  for (const Case& c : {Case{12, 2}, Case{13, 2 + 4 + 2}, Case{60, 2 + 6 + 2}}) {
    set({comp, body, spring, "joint.spring.target"}, core::Vec2{a.x + c.length, a.y});
    const std::vector<Mark> lines = mains(panel->physicsMarks());
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0].points.size(), c.points) << c.length;
    EXPECT_NEAR(lines[0].points.front().x, a.x, 1e-3);
    EXPECT_NEAR(lines[0].points.back().x, a.x + c.length, 1e-3);
  }
}

TEST_F(PhysicsMarks, AMotorAtRestTurnsLikeAForwardOne) {
  const core::ObjectId body = physicsSolid({500, 400});
  const core::ObjectId motor = effect(body, "tarn.physicsMotor");
  const auto chevron = [&](double speed) {
    set({comp, body, motor, "joint.motor.speed"}, speed);
    const std::vector<Mark> lines = mains(panel->physicsMarks());
    EXPECT_FALSE(lines.empty());
    // An empty list gives an empty chevron, which fails the size checks below instead of calling
    // back() on nothing.
    return lines.empty() ? std::vector<gfx::Point>{} : lines.back().points;
  };
  // Each call overwrites the speed of the same motor, so the points must be copied out before the
  // next one.
  const std::vector<gfx::Point> forward = chevron(180), rest = chevron(0), back = chevron(-90);
  ASSERT_EQ(forward.size(), 3u);
  EXPECT_EQ(rest, forward);
  // Window y grows downwards, so a middle point with the larger y is a tip pointing down.
  EXPECT_GT(forward[1].y, forward[0].y); // it points down
  ASSERT_EQ(back.size(), 3u);
  EXPECT_LT(back[1].y, back[0].y);
}

TEST_F(PhysicsMarks, SwitchedOffOrIn3DOnlyLightsShow) {
  groups.creation.addNull();
  const core::ObjectId null = parts.selection.selectedLayer();
  effect(null, "tarn.physicsExplosion");
  groups.creation.addLight();
  // Without marks to begin with, the empty results below would prove nothing.
  ASSERT_FALSE(panel->physicsMarks().empty());
  EXPECT_FALSE(panel->lightMarks(panel->viewScene()).empty());
  parts.viewOptions.setShowJoints(false);
  EXPECT_TRUE(panel->physicsMarks().empty());
  // Joints are switched on again so that only the 3D view can account for the next empty result.
  parts.viewOptions.setShowJoints(true);
  parts.viewOptions.setThreeDWorkspace(true);
  EXPECT_TRUE(panel->physicsMarks().empty());
  EXPECT_FALSE(panel->lightMarks(panel->viewScene()).empty());
}

TEST_F(PhysicsMarks, WhatEachKindOfLightShows) {
  groups.creation.addLight();
  const core::ObjectId light = parts.selection.selectedLayer();
  ASSERT_NE(light, 0);
  set({comp, light, 0, "transform.positionZ"}, -800.0);
  struct Case {
    std::int64_t type;
    std::size_t marks; // ring and eight rays, plus the direction line
  };
  // Types 0 and 1 have 1 + 8 + 1 = 10 marks, type 2 lacks the direction line and type 3 draws
  // nothing, so the colour loop below has no pass for it.
  for (const Case& c : {Case{0, 10}, Case{1, 10}, Case{2, 9}, Case{3, 0}}) {
    set({comp, light, 0, "light.type"}, c.type);
    const std::vector<Mark> marks = panel->lightMarks(panel->viewScene());
    EXPECT_EQ(marks.size(), c.marks) << c.type;
    for (const Mark& m : marks) {
      if (m.kind == Mark::Circle) {
        EXPECT_EQ(m.argb, ui::theme().accent); // it is selected
      }
    }
  }
}

} // namespace
} // namespace tarn::app
