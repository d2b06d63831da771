// The rig's pins as the viewer reads them before a solver poses them.
#include "core/model/effect_def.h"
#include "core/model/property.h"
#include "core/scene/rig_pose.h"

#include <gtest/gtest.h>

namespace tarn::core {
namespace {

void addPin(EffectInstance& e, int n, Vec2 position, Vec2 rest, std::int64_t type,
            std::int64_t parent) {
  e.params.push_back(makeProperty(rigPinMatch(n, "position"), "Position", position));
  e.params.push_back(makeProperty(rigPinMatch(n, "rest"), "Rest", rest));
  e.params.push_back(makeProperty(rigPinMatch(n, "type"), "Type", type));
  e.params.push_back(makeProperty(rigPinMatch(n, "parent"), "Parent", parent));
}

TEST(RigPose, PinsInOrderWithJointsAndTheirBones) {
  EffectInstance rig;
  rig.effect = "tarn.rigging";
  addPin(rig, 2, {30, 0}, {3, 0}, 0, 1);  // the end of a chain
  addPin(rig, 0, {10, 0}, {1, 0}, 0, -1); // its root
  addPin(rig, 1, {20, 0}, {2, 0}, 0, 0);  // a joint between
  addPin(rig, 3, {40, 0}, {4, 0}, 2, 1);  // a Bend pin: no bone
  rig.params.push_back(makeProperty("rig.showMesh", "Show Mesh", true));
  const std::vector<LayerPin> pins = rigPose(rig, 0);
  ASSERT_EQ(pins.size(), 4u);
  const int parents[] = {-1, 0, 1, -1};
  const bool joints[] = {false, true, false, false};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(pins[std::size_t(i)].pin, i);
    EXPECT_EQ(pins[std::size_t(i)].parent, parents[i]) << i;
    EXPECT_EQ(pins[std::size_t(i)].flag, joints[i]) << i;
    EXPECT_EQ(pins[std::size_t(i)].rest, (Vec2{double(i + 1), 0}));
    EXPECT_EQ(pins[std::size_t(i)].position, (Vec2{10.0 * (i + 1), 0}));
  }
  EXPECT_EQ(rigPinOffset(rig, 2, 0), (Vec2{0, 0}));
}

} // namespace
} // namespace tarn::core
