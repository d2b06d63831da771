#pragma once
// The physics requests of layers, ropes and letters. There is no simulation
// in this program: unless one is installed, each answers that there is
// nothing, and callers keep the keyed values.
#include "core/base/matrix.h"
#include "core/base/time.h"
#include "core/base/value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarn::core {

struct Layer;
struct Project;

struct PhysicsPose {
  double x = 0;
  double y = 0;
  double rotation = 0; // degrees
};

struct PhysicsLetter {
  std::int64_t unit = 0; // index of the character unit in the layer's text
  Vec2 rest;
};

std::optional<PhysicsPose> physicsBodyPose(ObjectId layer, Time t);
std::optional<std::vector<Vec2>> physicsRopePoints(ObjectId layer, Time t);
Path physicsRopePath(const std::vector<Vec2>& points, const Mat3& inverseWorld);
std::vector<PhysicsLetter> physicsLetters(const Project& project, const Layer& layer);
std::optional<PhysicsPose> physicsLetterPose(ObjectId layer, std::int64_t unit, Time t);

// A simulation to answer the requests above; an empty member answers
// nothing. Installing none (null) restores the empty answers. Safe from any
// thread: a simulation stays alive after it is replaced, so a request that
// is still running keeps using it.
struct PhysicsSimulation {
  std::function<std::optional<PhysicsPose>(ObjectId, Time)> bodyPose;
  std::function<std::optional<std::vector<Vec2>>(ObjectId, Time)> ropePoints;
  std::function<Path(const std::vector<Vec2>&, const Mat3&)> ropePath;
  std::function<std::vector<PhysicsLetter>(const Project&, const Layer&)> letters;
  std::function<std::optional<PhysicsPose>(ObjectId, std::int64_t, Time)> letterPose;
};
void setPhysicsSimulation(std::shared_ptr<const PhysicsSimulation> simulation);

} // namespace tarn::core
