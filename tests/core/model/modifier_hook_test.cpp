// The modifiers reached the way every reader reaches them: through the
// project model's property evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/model/evaluate.h"
#include "core/model/modifier_eval.h"
#include "core/model/modifier_math.h"
#include "core/model/modifier_table.h"
#include "core/model/project.h"

namespace tarn::core {
namespace {

Project projectWith(Property property) {
  Project project;
  Item item;
  item.id = 1;
  CompData comp;
  comp.width = 1000;
  comp.height = 500;
  comp.frameRate = {25, 1};
  Layer layer;
  layer.id = 2;
  layer.in = 2 * kTicksPerSecond;
  layer.out = 12 * kTicksPerSecond;
  layer.transform.push_back(std::move(property));
  comp.layers.push_back(layer);
  item.data = comp;
  project.items.push_back(item);
  return project;
}

TEST(ModifierHook, ApplyModifiersRunsTheBuiltIns) {
  Property opacity = makeProperty("transform.opacity", "Opacity", 10.0, 0.0, 100.0);
  Modifier linear = makeModifier("linear", opacity);
  linear.setting("linear.rate")->value = 4.0;
  opacity.modifiers = {linear};
  const Project project = projectWith(opacity);
  const PropertyRef ref{1, 2, 0, "transform.opacity"};
  const Property& stored = *project.findProperty(ref);
  // Seconds count from the layer's in point (2 s); the result is clamped.
  EXPECT_DOUBLE_EQ(std::get<double>(applyModifiers(project, ref, stored, 5 * kTicksPerSecond, 10.0)), 22);
  EXPECT_DOUBLE_EQ(std::get<double>(applyModifiers(project, ref, stored, 100 * kTicksPerSecond, 10.0)), 100);
  EXPECT_DOUBLE_EQ(std::get<double>(evaluateAt(project, ref, 5 * kTicksPerSecond)), 22);
  // Without an enabled modifier the value passes unchanged.
  Property off = stored;
  off.modifiers[0].enabled = false;
  EXPECT_DOUBLE_EQ(std::get<double>(applyModifiers(project, ref, off, 5 * kTicksPerSecond, 150.0)), 150);
}

TEST(ModifierHook, ShakeSeesTheSeedAndFrameOfItsProperty) {
  Property position = makeProperty("transform.position", "Position", Vec2{500, 250});
  position.modifiers = {makeModifier("shake", position)};
  const Project project = projectWith(position);
  const PropertyRef ref{1, 2, 0, "transform.position"};
  const Time t = 3 * kTicksPerSecond;
  const Vec2 shaken = std::get<Vec2>(applyModifiers(project, ref, *project.findProperty(ref), t, Vec2{500, 250}));
  // 0.02 of the composition's size, noise seeded by the property's address, 2 shakes per second, 1 s after the in point.
  const std::uint64_t seed = modifierSeed(2, 0, "transform.position");
  EXPECT_NEAR(shaken.x - 500, 0.02 * 1000 * valueNoise(seed, 2.0), 1e-9);
  EXPECT_NE(shaken.x, 500);
  EXPECT_LE(std::abs(shaken.y - 250), 0.02 * 500);
}

} // namespace
} // namespace tarn::core

namespace tarn::core {
namespace {

// A damaged file can place a layer's in and out points at the ends of the
// time range; the time since the in point must not wrap round.
TEST(ModifierHook, LayerTimesAtTheEndsOfTheRangeDoNotWrap) {
  Property rotation = makeProperty("transform.rotation", "Rotation", 0.0);
  Modifier linear = makeModifier("linear", rotation);
  linear.setting("linear.rate")->value = 1.0;
  rotation.modifiers = {linear};
  Project project = projectWith(rotation);
  Layer& layer = project.items[0].comp()->layers[0];
  layer.in = std::numeric_limits<Time>::min();
  layer.out = std::numeric_limits<Time>::max();
  const PropertyRef ref{1, 2, 0, "transform.rotation"};
  const Time t = 5 * kTicksPerSecond;
  const double expected = (static_cast<double>(t) - static_cast<double>(layer.in)) /
                          static_cast<double>(kTicksPerSecond);
  const double got =
      std::get<double>(applyModifiers(project, ref, *project.findProperty(ref), t, 0.0));
  EXPECT_NEAR(got, expected, expected * 1e-9);
}

} // namespace
} // namespace tarn::core
