// Physics rows: five joints and two forces. The joint keys are the ones
// the project model's joint table names.
#include "effects/catalog/category_rows.h"

namespace tarn::effects {

namespace {

using namespace rows;

// One line per parameter, in the order the effect shows them.
// clang-format off
constexpr ParamRow kPhysicsPin[] = {
    connectTo("joint.pin.to"),
    point("joint.pin.point", "Pin Point", 0.5, 0),
    checkbox("joint.pin.limit", "Limit Angle", false),
    slider("joint.pin.min", "Min Angle", -45, -360, 0, 1).suffix("°").visibleIf("joint.pin.limit"),
    slider("joint.pin.max", "Max Angle", 45, 0, 360, 1).suffix("°").visibleIf("joint.pin.limit"),
    checkbox("joint.pin.break", "Break", false),
    slider("joint.pin.breakFrame", "Break at Frame", 30, 0, 1000000, 0).visibleIf("joint.pin.break"),
};

// The condition with a leading ! turns the test round: Comp Point shows while joint.spring.to is
// empty and goes away once something is connected. Stiffness stops at 0.05, so it can't be set to
// zero, while Damping can.
constexpr ParamRow kPhysicsSpring[] = {
    connectTo("joint.spring.to"),
    point("joint.spring.point", "Spring Point", 0.5, 0),
    compPoint("joint.spring.target", "Comp Point").visibleIf("!joint.spring.to"),
    slider("joint.spring.length", "Length", 100, 0, 1000, 0).suffix(" %"),
    slider("joint.spring.stiffness", "Stiffness", 2, 0.05, 30, 2).step(0.1),
    slider("joint.spring.damping", "Damping", 0.2, 0, 2, 2).step(0.01),
    checkbox("joint.spring.break", "Break", false),
    slider("joint.spring.breakFrame", "Break at Frame", 30, 0, 1000000, 0).visibleIf("joint.spring.break"),
    menu("joint.spring.line", "Line", "None|Straight|Coil", 0),
};

// Comp Point follows the same rule as in the spring table, on this joint's own key. The third Line
// option is Rope here and Coil there, so index 2 has a different meaning in each menu.
constexpr ParamRow kPhysicsRope[] = {
    connectTo("joint.rope.to"),
    point("joint.rope.point", "Rope Point", 0.5, 0),
    compPoint("joint.rope.target", "Comp Point").visibleIf("!joint.rope.to"),
    slider("joint.rope.length", "Length", 100, 0, 1000, 0).suffix(" %"),
    checkbox("joint.rope.break", "Break", false),
    slider("joint.rope.breakFrame", "Break at Frame", 30, 0, 1000000, 0).visibleIf("joint.rope.break"),
    menu("joint.rope.line", "Line", "None|Straight|Rope", 0),
};

// Strength can't go below 0, so the direction comes from Mode alone. Its unit is an acceleration.
// Falloff starts at index 2, which is Smooth because menu indices count from 0.
constexpr ParamRow kPhysicsAttractor[] = {
    menu("force.attractor.mode", "Mode", "Attract|Repel", 0),
    slider("force.attractor.strength", "Strength", 1000, 0, 1000000, 0).suffix(" px/s²"),
    point("force.attractor.center", "Center", 0.5, 0.5),
    slider("force.attractor.radius", "Radius", 0, 0, 100000, 0),
    menu("force.attractor.falloff", "Falloff", "None|Linear|Smooth", 2),
    physicsAffects("force.attractor.affects"),
};

// Strength is a speed in px/s, not the px/s² of the attractor, and it belongs to one moment, given
// by Frame. The two numbers can't be compared or copied across.
constexpr ParamRow kPhysicsExplosion[] = {
    slider("force.explosion.frame", "Frame", 30, 0, 1000000, 0),
    slider("force.explosion.strength", "Strength", 1500, 0, 1000000, 0).suffix(" px/s"),
    point("force.explosion.center", "Center", 0.5, 0.5),
    slider("force.explosion.radius", "Radius", 500, 0, 100000, 0),
    menu("force.explosion.falloff", "Falloff", "None|Linear|Smooth", 2),
    physicsAffects("force.explosion.affects"),
};

// A weld has no point row, unlike the other joints.
constexpr ParamRow kPhysicsWeld[] = {
    connectTo("joint.weld.to"),
    checkbox("joint.weld.break", "Break", false),
    slider("joint.weld.breakFrame", "Break at Frame", 30, 0, 1000000, 0).visibleIf("joint.weld.break"),
    menu("joint.weld.line", "Line", "None|Straight", 0),
};

// The sign of Speed gives the turning direction, hence a range that is symmetric around 0. The
// starting 180°/s is half a turn per second.
constexpr ParamRow kPhysicsMotor[] = {
    connectTo("joint.motor.to"),
    point("joint.motor.point", "Motor Point", 0.5, 0.5),
    slider("joint.motor.speed", "Speed", 180, -100000, 100000, 1).suffix("°/s"),
    slider("joint.motor.strength", "Strength", 100, 0, 10000, 0).suffix(" %"),
    checkbox("joint.motor.break", "Break", false),
    slider("joint.motor.breakFrame", "Break at Frame", 30, 0, 1000000, 0).visibleIf("joint.motor.break"),
};

// Each row names its parameter table, so the tables have to be declared above this one. A new
// effect needs both a table and a row here.
constexpr EffectRow kRows[] = {
    {"tarn.physicsPin", "Pin", "Physics", physics, false, 104, kPhysicsPin},
    {"tarn.physicsSpring", "Spring", "Physics", physics, false, 105, kPhysicsSpring},
    {"tarn.physicsRope", "Rope", "Physics", physics, false, 106, kPhysicsRope},
    {"tarn.physicsAttractor", "Attractor (Null)", "Physics", physics, false, 107, kPhysicsAttractor},
    {"tarn.physicsExplosion", "Explosion (Null)", "Physics", physics, false, 108, kPhysicsExplosion},
    {"tarn.physicsWeld", "Weld", "Physics", physics, false, 109, kPhysicsWeld},
    {"tarn.physicsMotor", "Motor", "Physics", physics, false, 110, kPhysicsMotor},
};
// clang-format on

} // namespace

std::span<const EffectRow> physicsRows() {
  // The span points at kRows, which has static storage, so it stays valid after the call.
  return kRows;
}

} // namespace tarn::effects
