#pragma once
// What the project model and the document use of scene evaluation: layer
// matrices, the modifier table and its key parsers, layer references and the
// physics requests.
//
// The functions declared under "defined by scene evaluation" are implemented
// in scene evaluation's own source files (layer transforms, modifier table,
// modifier evaluation, layer sets), which belong to tarn_core as well. This
// header fixes their signatures, so the model's callers and those files
// agree on one declaration.
//
// The physics requests are answered here: there is no simulation in this
// program, so each answers that there is nothing, and callers keep the keyed
// values.
#include "core/matrix.h"
#include "core/modifier_time.h"
#include "core/property.h"
#include "core/time.h"
#include "core/value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

struct CompData;
struct Layer;
struct Project;

// ---- defined by scene evaluation: layer transforms ----

// World matrix of a layer (parents followed at most 64 levels); identity
// when the composition or the layer is missing.
Mat4 layerMatrix(const Project& project, ObjectId comp, ObjectId layer, Time t);
// Flat placement, layer space to composition space, parents included.
Mat3 layerMatrix2D(const Project& project, ObjectId comp, ObjectId layer, Time t);
// width × 0.5 / tan(0.34555599327310527).
double defaultCameraZoom(const CompData& comp);

// ---- defined by scene evaluation: the modifier table ----

struct ModifierDef; // one row: type, label, settings, kind mask, point settings

const std::vector<ModifierDef>& modifierDefs();
const ModifierDef* findModifierDef(std::string_view type);
bool canHaveModifiers(const Property& property);
bool modifierAppliesTo(std::string_view type, const Property& property);
Modifier makeModifier(std::string_view type, const Property& property);

// "match#index/setting": the address of one setting of one modifier.
struct ModifierParamKey {
  std::string match;
  std::int64_t index = 0;
  std::string setting;
};

// A one-frame entry key "oneFrame.<n>.<name>".
struct OneFrameKey {
  std::int64_t n = 0;
  std::string name;
};

std::string modifierParamKey(std::string_view match, std::int64_t index, std::string_view setting);
std::optional<ModifierParamKey> parseModifierParamKey(std::string_view key);
bool isModifierParamKey(std::string_view key);
std::vector<Property> oneFrameParams(std::int64_t n, const Property& property);
std::optional<OneFrameKey> parseOneFrameKey(std::string_view key);
std::vector<std::int64_t> oneFrameIndices(const Modifier& modifier);
bool isModifierValueParam(std::string_view setting);
bool isModifierFrameParam(std::string_view setting);

// ---- defined by scene evaluation: modifier evaluation ----

// The value passed through the property's enabled modifiers, then clamped.
Value evaluateModifiers(const Property& property, const Value& value, const ModifierTime& time);
// The Z property that carries a position's modifiers, or none.
std::optional<Property> zModifierProperty(const Property& position, const Property& zProperty, double scaleX);

// ---- defined by scene evaluation: layer references ----

// particles.layer, audio.layer, proximity.target, polyline.layer,
// track.layer and catalogue parameters marked as layer pickers.
bool isLayerReferenceKey(std::string_view key);
// Maps layer ids (> 0) held by the property and, recursively, by its
// modifiers' settings.
void remapPropertyLayerRefs(Property& property, const std::function<ObjectId(ObjectId)>& mapping);

// ---- physics requests (answered here) ----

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
// thread: each request takes its own reference to the installed simulation.
struct PhysicsSimulation {
  std::function<std::optional<PhysicsPose>(ObjectId, Time)> bodyPose;
  std::function<std::optional<std::vector<Vec2>>(ObjectId, Time)> ropePoints;
  std::function<Path(const std::vector<Vec2>&, const Mat3&)> ropePath;
  std::function<std::vector<PhysicsLetter>(const Project&, const Layer&)> letters;
  std::function<std::optional<PhysicsPose>(ObjectId, std::int64_t, Time)> letterPose;
};
void setPhysicsSimulation(std::shared_ptr<const PhysicsSimulation> simulation);

} // namespace tarn::core
