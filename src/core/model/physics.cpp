#include "core/model/physics.h"

#include "core/base/hook.h"

namespace tarn::core {

// No physics simulation is built into this program: unless one is installed,
// every request answers that there is nothing, and callers keep the keyed
// values.

namespace {

Hook<PhysicsSimulation>& simulationHook() {
  static Hook<PhysicsSimulation> h;
  return h;
}

const PhysicsSimulation* simulation() {
  return simulationHook().get();
}

} // namespace

void setPhysicsSimulation(std::shared_ptr<const PhysicsSimulation> s) {
  simulationHook().set(std::move(s));
}

std::optional<PhysicsPose> physicsBodyPose(ObjectId layer, Time t) {
  const auto s = simulation();
  return s && s->bodyPose ? s->bodyPose(layer, t) : std::nullopt;
}

std::optional<std::vector<Vec2>> physicsRopePoints(ObjectId layer, Time t) {
  const auto s = simulation();
  return s && s->ropePoints ? s->ropePoints(layer, t) : std::nullopt;
}

Path physicsRopePath(const std::vector<Vec2>& points, const Mat3& inverseWorld) {
  const auto s = simulation();
  return s && s->ropePath ? s->ropePath(points, inverseWorld) : Path{};
}

std::vector<PhysicsLetter> physicsLetters(const Project& project, const Layer& layer) {
  const auto s = simulation();
  return s && s->letters ? s->letters(project, layer) : std::vector<PhysicsLetter>{};
}

std::optional<PhysicsPose> physicsLetterPose(ObjectId layer, std::int64_t unit, Time t) {
  const auto s = simulation();
  return s && s->letterPose ? s->letterPose(layer, unit, t) : std::nullopt;
}

} // namespace tarn::core
