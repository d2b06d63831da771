/*
 * Checks the records a layer holds: their defaults, comparison by value, independent copies and
 * the lookup of the retime effect that applies. The last two tests turn to requests for outside
 * data: physics queries that give empty answers here, and a materials hook that supplies a list
 * only while it is installed.
 */
#include "core/model/layer.h"
#include "core/model/model_materials.h"
#include "core/model/physics.h"
#include "core/model/project.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarn::core {
namespace {

TEST(LayerRecords, DefaultGrade) {
  const grade::Grade g;
  EXPECT_EQ(g.input, "auto");
  EXPECT_EQ(g.mesh.hues * g.mesh.rings, 24);
  ASSERT_EQ(g.mesh.points.size(), 24u);
  EXPECT_EQ(g.mesh.points[23], (grade::WarpPoint{0, 1}));
  grade::Grade other = g;
  EXPECT_EQ(other, g);
  other.mesh.points.pop_back();
  EXPECT_NE(other, g);
  other = g;
  // NaN is unequal to itself, so a grade holding one differs even from itself. Code that compares
  // grades to detect changes would see a change every time.
  other.pivot = std::nan("");
  EXPECT_NE(other, other);
}

TEST(LayerRecords, TextAnimatorDefaults) {
  const qta::Setup s = qta::defaultSetup();
  EXPECT_EQ(s.in.follower, 0);
  EXPECT_EQ(s.out.follower, qta::kFollowerNone);
  EXPECT_EQ(s.in.params[8].value, 10);             // blur
  EXPECT_EQ(s.in.params[1].curve, 3);              // motion in: elastic
  EXPECT_EQ(s.out.params[1].curve, 2);             // motion out: eased
  EXPECT_EQ(s.out.params[0].curve, 1);             // appearance: linear
  EXPECT_FALSE(s.isActive());
  // Being active takes both a parameter that is switched on and a follower other than
  // kFollowerNone, so removing the follower alone turns it off again.
  qta::Setup on = s;
  on.in.params[0].on = true;
  EXPECT_TRUE(on.isActive());
  on.in.follower = qta::kFollowerNone;
  EXPECT_FALSE(on.isActive());

  Layer l;
  // A layer without an animator of its own reads as the default setup, so callers need no separate
  // empty case.
  EXPECT_EQ(qta::setupOf(l), s);
  l.textAnimator = on;
  EXPECT_EQ(qta::setupOf(l), on);
}

TEST(LayerRecords, LayerEqualityCoversHeldRecords) {
  Layer a;
  Layer b;
  EXPECT_EQ(a, b);
  b.grade = grade::Grade{};
  EXPECT_NE(a, b);
  // Resetting to an equal copy before each change makes sure that one field alone causes the
  // inequality.
  b = a;
  CharStyle big;
  big.size = 12.0;
  b.charStyles.push_back(StyleRun{0, 2, big});
  EXPECT_NE(a, b);
  b = a;
  b.retimeCurve[1].y = 0.5;
  EXPECT_NE(a, b);
}

// The animator is held out of line; copies of a layer (undo snapshots,
// duplicates) must still own their own animator and compare by its values.
TEST(LayerRecords, CopiesOwnTheirTextAnimator) {
  Layer a;
  a.textAnimator = qta::defaultSetup();
  Layer b = a;
  EXPECT_EQ(a, b);
  b.textAnimator->in.delay = 9;
  EXPECT_NE(a, b);
  EXPECT_EQ(a.textAnimator->in.delay, qta::defaultSetup().in.delay);

  Layer c;
  c = b; // assigned over an empty animator, then over a held one
  EXPECT_EQ(c, b);
  c = a;
  EXPECT_EQ(c, a);
  EXPECT_EQ(b.textAnimator->in.delay, 9);

  const std::optional<qta::Setup> none;
  // Assigning an empty optional drops the held animator, after which the layer equals a default
  // one again.
  c.textAnimator = none;
  EXPECT_FALSE(c.textAnimator.has_value());
  EXPECT_NE(c, a);
  EXPECT_EQ(c, Layer{});

  Layer moved = std::move(b);
  EXPECT_EQ(moved.textAnimator->in.delay, 9);
  // Asking an empty holder for its value throws the same exception as std::optional, so it must be
  // tested first.
  EXPECT_THROW((void)c.textAnimator.value(), std::bad_optional_access);
}

// The first retime effect is disabled, so the second one, with speed 200, is used. Once that is
// disabled too, the lookup gives null and does not fall back to the 50 of a disabled effect.
TEST(LayerRecords, RetimeEffectIsFirstEnabled) {
  Layer l;
  l.effects.push_back(EffectInstance{1, "tarn.retime", "", false, {makeProperty("time.speed", "Speed", 50.0)}, ""});
  l.effects.push_back(EffectInstance{2, "tarn.retime", "", true, {makeProperty("time.speed", "Speed", 200.0)}, ""});
  ASSERT_NE(l.retimeEffect(), nullptr);
  EXPECT_EQ(l.retimeEffect()->id, 2);
  EXPECT_EQ(l.retimeParam("time.speed")->value, Value(200.0));
  l.effects[1].enabled = false;
  EXPECT_EQ(l.retimeParam("time.speed"), nullptr);
}

TEST(SceneRequests, PhysicsAnswersNothing) {
  Project p;
  Layer l;
  EXPECT_FALSE(physicsBodyPose(1, 0).has_value());
  EXPECT_FALSE(physicsRopePoints(1, 0).has_value());
  EXPECT_TRUE(physicsRopePath({{1, 2}}, Mat3{}).vertices.empty());
  EXPECT_TRUE(physicsLetters(p, l).empty());
  EXPECT_FALSE(physicsLetterPose(1, 0, 0).has_value());
}

TEST(ModelMaterials, HookIsCalledOnlyWithAPath) {
  int calls = 0;
  // The hook returns the path as the material's name, which shows what it was called with. The
  // empty path is answered without calling it, so the count ends at 1.
  setModelMaterialsHook([&calls](const std::string& path) {
    ++calls;
    return std::vector<ModelMaterialInfo>{{path, {1, 0, 0, 1}, 0.2, 1}};
  });
  EXPECT_TRUE(modelMaterials("").empty());
  auto list = modelMaterials("a.glb");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "a.glb");
  EXPECT_EQ(calls, 1);
  // With the hook gone the same path gives an empty list, so the earlier answer was not kept. It
  // also drops the lambda's reference to calls before that variable ends.
  setModelMaterialsHook(nullptr);
  EXPECT_TRUE(modelMaterials("a.glb").empty());
}

} // namespace
} // namespace tarn::core
