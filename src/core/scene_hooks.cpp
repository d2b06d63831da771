#include "core/scene_hooks.h"

namespace tarn::core {

// No physics simulation is built into this program: every request answers
// that there is nothing, and callers keep the keyed values.

std::optional<PhysicsPose> physicsBodyPose(ObjectId, Time) { return std::nullopt; }

std::optional<std::vector<Vec2>> physicsRopePoints(ObjectId, Time) { return std::nullopt; }

Path physicsRopePath(const std::vector<Vec2>&, const Mat3&) { return {}; }

std::vector<PhysicsLetter> physicsLetters(const Project&, const Layer&) { return {}; }

std::optional<PhysicsPose> physicsLetterPose(ObjectId, std::int64_t, Time) { return std::nullopt; }

} // namespace tarn::core
