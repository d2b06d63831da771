// Elements and 3D rows.
#include "effects/catalog/category_rows.h"

namespace tarn::effects {

namespace {

using namespace rows;

// One line per parameter, in the order the effect shows them.
// clang-format off
constexpr ParamRow kElectric[] = {
    menu("elec.style", "Style", "Smooth|Pixel", 0),
    slider("elec.rate", "Crackle Rate", 12, 0.1, 120, 1).step(0.1).suffix(" /s"),
    slider("elec.seed", "Seed", 1, 0, 100000, 0).step(2),
    menu("elec.composite", "Composite", "Over Layer|Electricity Only", 0),
    slider("elec.strands", "Strands", 3, 0, 8, 0).step(0.02).group("Edge"),
    slider("elec.distance", "Distance", 8, 0, 500, 1).step(0.1).suffix(" px").group("Edge"),
    slider("elec.jaggedness", "Jaggedness", 100, 0, 300, 1).step(0.5).suffix(" %").group("Edge"),
    slider("elec.thickness", "Thickness", 1.2, 0.1, 50, 2).step(0.02).suffix(" px").group("Edge"),
    slider("elec.coverage", "Coverage", 65, 0, 100, 1).step(0.2).suffix(" %").group("Edge"),
    slider("elec.segmentSize", "Segment Size", 20, 1, 500, 1).step(0.2).suffix(" px").group("Edge"),
    slider("elec.branches", "Amount", 6, 0, 64, 0).step(0.1).group("Branches"),
    slider("elec.branchLength", "Length", 60, 1, 2000, 1).step(1).suffix(" px").group("Branches"),
    slider("elec.forks", "Forks", 60, 0, 100, 1).step(0.2).suffix(" %").group("Branches"),
    slider("elec.arcs", "Amount", 4, 0, 64, 0).step(0.1).group("Arcs"),
    slider("elec.arcLength", "Length", 80, 1, 2000, 1).step(1).suffix(" px").group("Arcs"),
    slider("elec.jump", "Jump Across", 40, 0, 100, 1).step(0.2).suffix(" %").group("Arcs"),
    menu("elec.colorPreset", "Color", "Blue|Purple|Green|Red|White|Custom", 0).group("Color"),
    colour("elec.color", "Custom Color", 0.45, 0.7, 1, 1).group("Color").visibleIf("elec.colorPreset=5"),
    slider("elec.glow", "Glow", 100, 0, 1000, 1).step(1).suffix(" %").group("Color"),
    slider("elec.glowSize", "Glow Size", 20, 0, 500, 1).step(0.2).suffix(" px").group("Color"),
    slider("elec.layerGlow", "Layer Glow", 40, 0, 500, 1).step(0.5).suffix(" %").group("Color"),
    slider("elec.sparks", "Amount", 24, 0, 400, 0).step(0.5).group("Sparks"),
    slider("elec.sparkSize", "Size", 1.2, 0.1, 50, 2).step(0.02).suffix(" px").group("Sparks"),
    slider("elec.sparkSpeed", "Speed", 250, 0, 5000, 1).step(2).suffix(" px/s").group("Sparks"),
    slider("elec.distort", "Amount", 2, 0, 100, 1).step(0.1).suffix(" px").group("Heat Distortion"),
    slider("elec.distortSize", "Size", 16, 1, 500, 1).step(0.2).suffix(" px").group("Heat Distortion"),
};

// Conditions compare the menu index, counted from 0. With Source at 0 (Layer), Position, Width and
// Line Angle are hidden; at 1 (Point) the first two appear; at 2 (Line) all three do. Labels such
// as "Amount" and "Size" repeat, so only the key and the group tell them apart. The gradient text
// separates its stops with ";", and the first number of each stop climbs from 0 through 0.4 and
// 0.72 to 1. It shows only for Color Mode 4, Custom, so a new entry placed before Custom would
// break that condition.
constexpr ParamRow kFire[] = {
    menu("fire.source", "Source", "Layer|Point|Line", 0),
    point("fire.position", "Position", 0.5, 0.85).visibleIf("!fire.source=0"),
    slider("fire.width", "Width", 120, 1, 10000, 1).step(2).suffix(" px").visibleIf("!fire.source=0"),
    angle("fire.angle", "Line Angle").visibleIf("fire.source=2"),
    slider("fire.height", "Flame Height", 100, 1, 10000, 1).step(5).suffix(" px"),
    slider("fire.speed", "Speed", 100, 0, 1000, 1).step(1).suffix(" %"),
    slider("fire.seed", "Seed", 1, 0, 100000, 0).step(2),
    menu("fire.composite", "Composite", "Over Layer|Behind Layer|Fire Only", 0),
    slider("fire.turbulence", "Turbulence", 400, 0, 2000, 1).step(2).suffix(" %").group("Flames"),
    slider("fire.scale", "Tongue Size", 100, 10, 1000, 1).step(1).suffix(" %").group("Flames"),
    slider("fire.detail", "Detail", 80, 0, 100, 1).suffix(" %").group("Flames"),
    slider("fire.wisps", "Wisps", 60, 0, 100, 1).suffix(" %").group("Flames"),
    slider("fire.taper", "Taper", 50, 0, 100, 1).suffix(" %").group("Flames"),
    slider("fire.flicker", "Flicker", 70, 0, 100, 1).suffix(" %").group("Flames"),
    slider("fire.wind", "Wind", 0, -300, 300, 1).step(0.5).suffix(" %").group("Flames"),
    menu("fire.colorMode", "Color Mode", "Red|Blue|Green|Black|Custom", 0).group("Color"),
    slider("fire.temperature", "Temperature", 100, 10, 300, 1).step(0.5).suffix(" %").group("Color"),
    gradient("fire.gradient", "Gradient", "0 0.45 0 0 1;0.4 1 0.22 0 1;0.72 1 0.62 0.05 1;1 1 0.95 0.7 1").group("Color").visibleIf("fire.colorMode=4"),
    slider("fire.exposure", "Exposure", 100, 0, 1000, 1).step(1).suffix(" %").group("Color"),
    slider("fire.glow", "Amount", 35, 0, 1000, 1).step(1).suffix(" %").group("Glow"),
    slider("fire.glowSize", "Size", 40, 0, 1000, 1).step(0.5).suffix(" px").group("Glow"),
    slider("fire.embers", "Amount", 35, 0, 500, 0).step(1).group("Embers"),
    slider("fire.emberSize", "Size", 2.5, 0.1, 100, 1).step(0.1).suffix(" px").group("Embers"),
    slider("fire.emberRise", "Rise", 100, 0, 1000, 1).step(1).suffix(" %").group("Embers"),
    slider("fire.emberSpread", "Spread", 100, 0, 1000, 1).step(1).suffix(" %").group("Embers"),
    slider("fire.smoke", "Amount", 20, 0, 100, 1).suffix(" %").group("Smoke"),
    colour("fire.smokeColor", "Color", 0.08, 0.07, 0.07, 1).group("Smoke"),
    slider("fire.distort", "Amount", 4, 0, 200, 1).step(0.1).suffix(" px").group("Heat Distortion"),
    slider("fire.distortSize", "Size", 30, 1, 1000, 1).step(0.5).suffix(" px").group("Heat Distortion"),
};

// Spherize starts at its upper bound of 100, so a new effect shows its full strength and the
// slider can only lower it. Neither row has a condition, so both stay visible in either
// projection.
constexpr ParamRow kSphere[] = {
    menu("sphere.projection", "Projection", "Wrap|Front", 0),
    slider("sphere.amount", "Spherize", 100, 0, 100, 1).suffix(" %"),
};

// One amount serves both modes, and its label stays "Bend" when Mode is Twist. The range is the
// same on both sides of 0, so the direction can be reversed.
constexpr ParamRow kBender3d[] = {
    menu("bender3d.mode", "Mode", "Bend|Twist", 0),
    slider("bender3d.amount", "Bend", 90, -1080, 1080, 1).step(2),
};

// Size stops at 0.02 and so can't reach zero, while Amount and Smoothness can. Evolution and
// Evolution Speed both start at 0 and accept negative values. The rows have no suffix, so the
// numbers are shown without a unit.
constexpr ParamRow kDisplace3d[] = {
    slider("displace3d.amount", "Amount", 15, 0, 300, 1).step(0.2),
    slider("displace3d.size", "Size", 1, 0.02, 20, 2).step(0.01),
    slider("displace3d.smoothness", "Smoothness", 0.2, 0, 1, 2).step(0.01),
    slider("displace3d.evolution", "Evolution", 0, -1000000, 1000000, 2).step(0.02),
    slider("displace3d.speed", "Evolution Speed", 0, -100, 100, 2).step(0.02),
};

// A condition that is a bare key holds while that checkbox is on. Cast Shadows starts on, so both
// shadow rows are visible at first. The keys say emission3d although the user reads "3D Glow";
// glowFit in the effect rules is attached through the match, not through the shown name.
constexpr ParamRow kEmission3d[] = {
    slider("emission3d.intensity", "Intensity", 1, 0, 1000, 2),
    slider("emission3d.bloomRadius", "Bloom Radius", 64, 2, 1000, 0),
    checkbox("emission3d.castShadows", "Cast Shadows", true),
    slider("emission3d.shadowSoftness", "Shadow Softness", 1, 0, 8, 2).step(0.02).visibleIf("emission3d.castShadows"),
    slider("emission3d.shadowStrength", "Shadow Strength", 0.6, 0, 1, 2).step(0.01).visibleIf("emission3d.castShadows"),
};

// Refraction has 1 as its lower bound, the refractive index at which light passes without bending,
// and starts at 1.5, a usual value for glass. Chromatic Aberration starts at 0, so colours are not
// split until the user asks for it. Where the effect may act is decided by glassFit, not by these
// rows.
constexpr ParamRow kGlass3d[] = {
    slider("glass3d.refraction", "Refraction", 1.5, 1, 2.5, 2).step(0.01),
    slider("glass3d.aberration", "Chromatic Aberration", 0, 0, 100, 1).step(0.2).suffix(" %"),
};

// Viscosity is a percentage that may go well past 100, up to 1000. Hold At is kept as an index
// from 0 (Anchor Point) to 7 (Back), so a new entry belongs at the end; put anywhere else it would
// shift the meaning of those after it.
constexpr ParamRow kMotionDisplace3d[] = {
    slider("motionDisplace3d.viscosity", "Viscosity", 50, 0, 1000, 1).step(0.5).suffix(" %"),
    menu("motionDisplace3d.hold", "Hold At", "Anchor Point|Center|Bottom|Top|Left|Right|Front|Back", 0),
};

// Effect Mode chooses which half of the rows is visible: 0 shows the Scatter group, 1 the Displace
// group. A group has no condition of its own, so each new row in either needs the mode test too.
// Scatter and Displace both start at 0, and Displace Axis starts at index 2, which is Z. Take care
// with the two picture menus: index 1 is Hue in Ball Priority but Saturation in Displace Property,
// so an index from one must not be used for the other.
constexpr ParamRow kBallScatter[] = {
    slider("ballScatter.grid", "Grid Spacing", 8, 1, 200, 0).step(0.2).group("Ball"),
    slider("ballScatter.size", "Ball Size", 1, 0, 2, 2).step(0.01).group("Ball"),
    slider("ballScatter.vanish", "Vanish", 0, 0, 100, 1).suffix(" %").group("Ball"),
    menu("ballScatter.priority", "Ball Priority", "Luminance|Hue|Saturation", 0).group("Ball"),
    menu("ballScatter.mode", "Effect Mode", "Scatter|Displace", 0).group("Ball"),
    slider("ballScatter.scatter", "Scatter", 0, 0, 100000, 1).step(2).group("Scatter").visibleIf("ballScatter.mode=0"),
    checkbox("ballScatter.x", "X", true).group("Scatter").visibleIf("ballScatter.mode=0"),
    checkbox("ballScatter.y", "Y", true).group("Scatter").visibleIf("ballScatter.mode=0"),
    checkbox("ballScatter.z", "Z", true).group("Scatter").visibleIf("ballScatter.mode=0"),
    slider("ballScatter.seed", "Random Seed", 0, 0, 100000, 0).group("Scatter").visibleIf("ballScatter.mode=0"),
    slider("ballScatter.displace", "Displace", 0, -10000, 10000, 1).step(0.5).group("Displace").visibleIf("ballScatter.mode=1"),
    menu("ballScatter.property", "Displace Property", "Luminance|Saturation|Hue|Red|Green|Blue", 0).group("Displace").visibleIf("ballScatter.mode=1"),
    menu("ballScatter.axis", "Displace Axis", "X|Y|Z", 2).group("Displace").visibleIf("ballScatter.mode=1"),
    slider("ballScatter.offset", "Displace Offset", 0, -1, 1, 2).step(0.01).group("Displace").visibleIf("ballScatter.mode=1"),
};

// The fields are match, shown name, category, kind, whether it renders, position and parameters.
// The position, not the order of the lines, decides the place in the catalogue. Position 96 is not
// used in this table, so check the other categories before taking it. Each parameter array turns
// into a span that takes its length from the array type, so adding a parameter needs no count to
// be updated.
constexpr EffectRow kRows[] = {
    {"tarn.electric", "Electric", "Elements", picture, true, 94, kElectric},
    {"tarn.fire", "Fire", "Elements", picture, true, 95, kFire},
    {"tarn.sphere", "3D Sphere", "3D", threeD, true, 97, kSphere},
    {"tarn.bender3d", "3D Bender", "3D", threeD, true, 98, kBender3d},
    {"tarn.displace3d", "3D Displace", "3D", threeD, true, 99, kDisplace3d},
    {"tarn.emission3d", "3D Glow", "3D", threeD, true, 100, kEmission3d},
    {"tarn.glass3d", "3D Glass", "3D", threeD, true, 101, kGlass3d},
    {"tarn.motionDisplace3d", "3D Motion Displace", "3D", threeD, true, 102, kMotionDisplace3d},
    {"tarn.ballScatter", "Ball Scatter", "3D", threeD, true, 103, kBallScatter},
};
// clang-format on

} // namespace

// Returns a view, not a copy. The rows are constants with static storage, so the span and the
// parameter spans inside it stay valid for the whole run.
std::span<const EffectRow> elements3dRows() {
  return kRows;
}

} // namespace tarn::effects
