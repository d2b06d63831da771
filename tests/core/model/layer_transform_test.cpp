/*
 * Checks how layers are placed: scaling from a dragged corner, the matrix of one layer, the chain
 * of parents, the aim of a camera, and the line that a joint draws between two points. A layer's
 * own matrix comes first, and worldMatrix then multiplies in its parents, which it looks up by id
 * in the comp, so the comp has to hold them before the call. Matrices are stored row by row, which
 * puts the move in elements 3, 7 and 11 of a Mat4 and in 2 and 5 of the 2D one. The y axis points
 * down.
 */
#include "core/model/layer_transform.h"
#include "core/model/project.h"
#include "core/model/transform_sets.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarn::core {
namespace {

// Sizes of zero leave the anchor point at zero, so a layer's position is its whole move and the
// expected sums stay simple.
Layer plainLayer(ObjectId id, Vec2 position) {
  Layer l;
  l.id = id;
  l.kind = LayerKind::Solid;
  l.transform = defaultTransformProperties({0, 0}, {0, 0});
  l.transformProperty("transform.position")->value = position;
  return l;
}

// The first three numbers are the camera's position, the last three the point it looks at.
Layer cameraLayer(ObjectId id, double x, double y, double z, double px, double py, double pz) {
  Layer l;
  l.id = id;
  l.kind = LayerKind::Camera;
  l.transform = pointOfInterestProperties(x, y, z, px, py, pz);
  return l;
}

void expectPoint(Vec2 p, double x, double y) {
  EXPECT_NEAR(p.x, x, 1e-9);
  EXPECT_NEAR(p.y, y, 1e-9);
}

TEST(LayerTransform, ScaleFromACornerHandle) {
  // Corner and pointer are both measured from the anchor. Without free, the pointer is projected
  // onto the diagonal and one factor serves both axes: corner (50, 50) and pointer (100, 50) give
  // 7500 / 5000 = 1.5, so (100, 80) becomes (150, 120). With free, each axis has its own factor.
  struct Case {
    const char* name;
    Vec2 anchor, corner, pointer, scale;
    bool free;
    Vec2 expect;
  };
  const Case cases[] = {
      {"doubled along the diagonal", {0, 0}, {50, -50}, {100, -100}, {100, 100}, false, {200, 200}},
      {"off the diagonal: projected", {0, 0}, {50, 50}, {100, 50}, {100, 80}, false, {150, 120}},
      {"past the anchor: mirrored", {10, 10}, {20, 20}, {0, 0}, {100, 100}, false, {-100, -100}},
      {"free: each axis alone", {0, 0}, {50, -50}, {100, -75}, {100, 100}, true, {200, 150}},
      {"free: an axis on the anchor keeps its scale",
       {0, 0},
       {0, 40},
       {30, 80},
       {70, 90},
       true,
       {70, 180}},
      {"corner on the anchor: unchanged", {5, 5}, {5, 5}, {80, 90}, {60, 40}, false, {60, 40}},
  };
  // A corner that lies on the anchor has no distance to divide by. The scale is kept then, for one
  // axis with free and for both without.
  for (const Case& c : cases) {
    const Vec2 s = scaleFromHandle(c.anchor, c.corner, c.pointer, c.scale, c.free);
    EXPECT_NEAR(s.x, c.expect.x, 1e-9) << c.name;
    EXPECT_NEAR(s.y, c.expect.y, 1e-9) << c.name;
  }
}

TEST(LayerTransform, RotationTurnsXOntoDownwardsY) {
  Layer l = plainLayer(1, {0, 0});
  l.transformProperty("transform.rotation")->value = 90.0;
  // Because y points down, a positive angle turns clockwise on screen.
  expectPoint(mapPoint(localMatrix(l, 0, false), {10, 0}), 0, 10);
}

TEST(LayerTransform, AnchorScaleAndPositionCompose) {
  Layer l = plainLayer(1, {100, 50});
  l.transformProperty("transform.anchorPoint")->value = Vec2{10, 10};
  l.transformProperty("transform.scale")->value = Vec2{200, 50};
  // (20, 30) − anchor = (10, 20), scaled (20, 10), moved to (120, 60).
  expectPoint(mapPoint(localMatrix(l, 0, false), {20, 30}), 120, 60);
}

TEST(LayerTransform, DepthOnlyForThreeDLayersAndNotWhenFlat) {
  Layer l = plainLayer(1, {0, 0});
  l.transformProperty("transform.positionZ")->value = 500.0;
  // The stored depth of 500 is ignored until the layer is 3D, and ignored again when the caller
  // asks for a flat matrix.
  EXPECT_EQ(localMatrix(l, 0, false).m[11], 0.0);
  l.threeD = true;
  EXPECT_EQ(localMatrix(l, 0, false).m[11], 500.0);
  EXPECT_EQ(localMatrix(l, 0, true).m[11], 0.0);
}

TEST(LayerTransform, ZScaleIsGeometricMeanOfXAndY) {
  struct Case {
    Vec2 scale;
    // The root of x times y without its sign, as a factor: 400 and 100 give 200 percent, or 2. The
    // sign has to go, or a mirrored layer would have no real root.
    double z;
  } cases[] = {{{-100, 100}, 1.0}, {{0, 100}, 0.0}, {{400, 100}, 2.0}};
  for (const Case& c : cases) {
    Layer l = plainLayer(1, {0, 0});
    l.threeD = true;
    l.transformProperty("transform.scale")->value = c.scale;
    EXPECT_NEAR(localMatrix(l, 0, false).m[10], c.z, 1e-12);
  }
}

TEST(LayerTransform, ParentChainAndMissingParent) {
  CompData comp;
  Layer parent = plainLayer(1, {40, 10});
  Layer child = plainLayer(2, {5, 5});
  child.parent = 1;
  Layer orphan = plainLayer(3, {5, 5});
  // No layer has this id. The orphan is placed as if it had no parent, and its position stays (5,
  // 5).
  orphan.parent = 99;
  comp.layers = {parent, child, orphan};
  expectPoint(mapPoint(worldMatrix(comp, child, 0, 0, false), {0, 0}), 45, 15);
  expectPoint(mapPoint(worldMatrix(comp, orphan, 0, 0, false), {0, 0}), 5, 5);
}

TEST(LayerTransform, ParentCycleEnds) {
  CompData comp;
  Layer a = plainLayer(1, {1, 0});
  Layer b = plainLayer(2, {1, 0});
  // The two layers are now each other's parent. Only a limit on the number of levels ends the
  // walk.
  a.parent = 2;
  b.parent = 1;
  comp.layers = {a, b};
  // 66 matrices of one pixel each: the layer itself and 65 levels of parents.
  expectPoint(mapPoint(worldMatrix(comp, a, 0, 0, false), {0, 0}), 66, 0);
}

TEST(LayerTransform, CameraAim) {
  const Mat4 ahead = lookAtMatrix(cameraLayer(1, 0, 0, 0, 0, 0, 10), 0);
  // Position and target coincide, so there is no direction to aim in. Dividing by that length of
  // zero would fill the matrix with NaN; the camera keeps its plain orientation instead.
  const Mat4 same = lookAtMatrix(cameraLayer(1, 5, 5, 5, 5, 5, 5), 0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR(ahead.m[i * 4 + j], i == j ? 1.0 : 0.0, 1e-12);
      EXPECT_NEAR(same.m[i * 4 + j], i == j ? 1.0 : 0.0, 1e-12);
    }
  // Looking straight down the y axis: x stays (1, 0, 0).
  const Mat4 down = lookAtMatrix(cameraLayer(1, 0, 0, 0, 0, 100, 0), 0);
  EXPECT_NEAR(down.m[0], 1, 1e-12);
  EXPECT_NEAR(down.m[4], 0, 1e-12);
  EXPECT_NEAR(down.m[6], 1, 1e-12); // forward is +y
}

TEST(LayerTransform, CameraUnderScaledParentKeepsItsOrientation) {
  CompData comp;
  Layer null = plainLayer(1, {0, 0});
  null.kind = LayerKind::Null;
  null.transformProperty("transform.scale")->value = Vec2{200, 200};
  Layer cam = cameraLayer(2, 10, 20, 0, 10, 20, 100);
  cam.parent = 1;
  comp.layers = {null, cam};
  const Mat4 w = worldMatrix(comp, cam, 0, 0, false);
  // The parent's scale of 200 percent doubles the position, (10, 20) to (20, 40), but is taken out
  // of the axes, which keep a length of 1.
  EXPECT_NEAR(w.m[3], 20, 1e-9);
  EXPECT_NEAR(w.m[7], 40, 1e-9);
  EXPECT_NEAR(w.m[0], 1, 1e-12);
  EXPECT_NEAR(w.m[5], 1, 1e-12);
}

TEST(LayerTransform, LookupsAndDefaultZoom) {
  Project p;
  CompData c;
  c.layers.push_back(plainLayer(5, {3, 4}));
  p.items.push_back(Item{1, "Main", 0, c});
  // An unknown layer or an unknown comp gives the identity matrix, so callers get a usable result
  // without a check.
  EXPECT_EQ(layerMatrix(p, 1, 99, 0), Mat4{});
  EXPECT_EQ(layerMatrix(p, 7, 5, 0), Mat4{});
  EXPECT_EQ(layerMatrix2D(p, 1, 5, 0).m[2], 3);
  EXPECT_EQ(layerMatrix2D(p, 1, 5, 0).m[5], 4);
  EXPECT_NEAR(defaultCameraZoom(c), 2666.6632, 1e-4);
}

// The number in "to" names the layer at the other end, and 0 means none. The target point is used
// in that case only.
EffectInstance springJoint(ObjectId id, ObjectId to, Vec2 target) {
  EffectInstance e;
  e.id = id;
  e.effect = "tarn.physicsSpring";
  e.params = {makeProperty("joint.spring.to", "To", std::int64_t{to}),
              makeProperty("joint.spring.target", "Target", target),
              makeProperty("joint.spring.break", "Break", false),
              makeProperty("joint.spring.breakFrame", "Break Frame", 10.0)};
  return e;
}

TEST(JointLine, EndsTargetsAndBreaking) {
  CompData comp;
  Layer owner = plainLayer(1, {100, 100});
  Layer other = plainLayer(2, {300, 50});
  comp.layers = {owner, other};

  auto ends = jointLine(comp, owner, springJoint(9, 0, {500, 500}), 0);
  ASSERT_TRUE(ends);
  expectPoint(ends->from, 100, 100);
  expectPoint(ends->to, 500, 500);

  // The target of (500, 500) is still set but no longer counts: the line ends at layer 2.
  ends = jointLine(comp, owner, springJoint(9, 2, {500, 500}), 0);
  ASSERT_TRUE(ends);
  expectPoint(ends->to, 300, 50);

  EXPECT_FALSE(jointLine(comp, owner, springJoint(9, 77, {500, 500}), 0)); // names no layer

  EffectInstance broken = springJoint(9, 0, {500, 500});
  broken.param("joint.spring.break")->value = true;
  // The break frame itself is already without a line: frame 9 still has one, frame 10 does not.
  EXPECT_TRUE(jointLine(comp, owner, broken, frameTime(9, comp.frameRate)));
  EXPECT_FALSE(jointLine(comp, owner, broken, frameTime(10, comp.frameRate)));

  EffectInstance off = springJoint(9, 0, {500, 500});
  off.enabled = false;
  EXPECT_FALSE(jointLine(comp, owner, off, 0));
}

TEST(JointLine, PathShapes) {
  // Half a pixel is too short to coil, so a spring falls back to a straight line with two points.
  EXPECT_EQ(jointLinePath({0, 0}, {0.5, 0}, true).vertices.size(), 2u);
  EXPECT_EQ(jointLinePath({0, 0}, {100, 0}, false).vertices.size(), 2u);
  const Path spring = jointLinePath({0, 0}, {100, 0}, true);
  // The two ends plus 97 points of the wave. Three steps from point 1 to point 4 are a quarter
  // wave, so a wave takes 12 steps and the 96 steps make 8 waves.
  ASSERT_EQ(spring.vertices.size(), 99u);
  EXPECT_FALSE(spring.closed);
  EXPECT_NEAR(spring.vertices[1].x, 12, 1e-9);
  EXPECT_NEAR(spring.vertices[4].y, 10, 1e-9); // a quarter wave: full amplitude sideways
}

} // namespace
} // namespace tarn::core
