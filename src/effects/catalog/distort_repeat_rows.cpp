// Distort and Repeat rows. Seven displacement rows share the two
// "Pinning" parameters under one key each.
#include "effects/catalog/category_rows.h"

namespace tarn::effects {

namespace {

using namespace rows;

// One line per parameter, in the order the effect shows them.
// clang-format off
constexpr ParamRow kRigging[] = {
    checkbox("rig.showMesh", "Show Mesh", false),
    slider("rig.expansion", "Expansion", 3, 0, 500, 1).suffix(" px"),
    slider("rig.triangles", "Triangles", 350, 20, 5000, 0).step(2),
    slider("rig.boneStiffness", "Bone Stiffness", 50, 0, 100, 1).suffix(" %"),
    slider("rig.sway.amount", "Amount", 0, 0, 500, 1).suffix(" px").group("Sway"),
    slider("rig.sway.speed", "Speed", 1, 0, 20, 2).step(0.05).group("Sway"),
    slider("rig.sway.seed", "Random Seed", 0, 0, 1000, 0).group("Sway"),
};

// Each of the four shake switches shows or hides its own amplitude: X and Y start on, size and
// rotation start off. Frequency stops at 0.01, so a period computed from it stays finite. The Edge
// order differs from the displacement tables: index 1 is Duplicate here and Wrap there, so an
// index must not be carried from one to the other.
constexpr ParamRow kShake[] = {
    slider("shake.frequency", "Frequency", 6, 0.01, 100, 2).step(0.1).suffix(" Hz"),
    slider("shake.strength", "Strength", 1, 0, 10, 3).step(0.002),
    menu("shake.edge", "Edge", "Canvas|Duplicate|Wrap|Mirror", 3),
    slider("shake.seed", "Random Seed", 0, 0, 1000, 0).step(2),
    checkbox("shake.x", "Shake X", true).group("Amplitude"),
    slider("shake.amplitudeX", "Max Amplitude X", 100, 0, 5000, 1).step(2).suffix(" px").group("Amplitude").visibleIf("shake.x"),
    checkbox("shake.y", "Shake Y", true).group("Amplitude"),
    slider("shake.amplitudeY", "Max Amplitude Y", 100, 0, 5000, 1).step(2).suffix(" px").group("Amplitude").visibleIf("shake.y"),
    checkbox("shake.size", "Shake Size", false).group("Amplitude"),
    slider("shake.amplitudeSize", "Max Amplitude Size", 0.15, 0, 10, 3).step(0.002).group("Amplitude").visibleIf("shake.size"),
    checkbox("shake.rotation", "Shake Rotation", false).group("Amplitude"),
    slider("shake.amplitudeRotation", "Max Amplitude Rotation", 5, 0, 360, 1).step(0.2).suffix("°").group("Amplitude").visibleIf("shake.rotation"),
    checkbox("shake.motionBlur", "Enable Motion Blur", true).group("Motion Blur"),
    slider("shake.motionBlurAmount", "Motion Blur", 0.5, 0, 1, 2).step(0.01).group("Motion Blur").visibleIf("shake.motionBlur"),
    slider("shake.quality", "Quality", 32, 2, 256, 0).step(0.2).group("Motion Blur").visibleIf("shake.motionBlur"),
};

// Direction is shown for entries 5 and 11, Directional and Directional Smoother. The list holds
// six types and then their smoother forms in the same order, so a smoother form is its type's
// index plus 6. A type inserted in the middle would break both that offset and the condition.
// Edges is visible only while the pinning value is 0 and starts at 2, Duplicate.
constexpr ParamRow kDisplaceTurbulence[] = {
    menu("turbulence.displacement", "Displacement", "Turbulent|Bulge|Twist|Bubbles|Swirls|Directional|Turbulent Smoother|Bulge Smoother|Twist Smoother|Bubbles Smoother|Swirls Smoother|Directional Smoother", 0),
    angle("turbulence.direction", "Direction").visibleIf("turbulence.displacement=5|11"),
    slider("turbulence.amount", "Amount", 50, -1000, 1000, 1).step(0.5),
    slider("turbulence.size", "Size", 10, 1, 1000, 1).step(0.5),
    point("turbulence.offset", "Offset (Turbulence)", 0.5, 0.5),
    slider("turbulence.complexity", "Complexity", 1, 1, 10, 2).step(0.02),
    angle("turbulence.evolution", "Evolution"),
    slider("turbulence.speed", "Speed", 0, -50, 50, 2).step(0.02),
    slider("turbulence.seed", "Random Seed", 0, 0, 100, 0).step(0.2),
    displacePinning(),
    menu("displace.edges", "Edges", "Canvas|Wrap|Duplicate|Mirror", 2).group("Pinning").visibleIf("displace.pinning=0"),
};

// Bend and Chroma are signed, so both directions are reachable from one slider, while Blur runs
// from 0 to 1. There are no pinning rows here. Samples stops at 4, so an average over them never
// divides by zero.
constexpr ParamRow kDisplaceFisheye[] = {
    slider("fisheye.bend", "Bend", 50, -100, 100, 1).step(0.5),
    slider("fisheye.blur", "Blur", 0, 0, 1, 3).step(0.002),
    slider("fisheye.chroma", "Chroma", 0, -1, 1, 3).step(0.005),
    slider("fisheye.samples", "Samples", 50, 4, 100, 0).step(0.2),
};

// Wavelength stops at 5, which keeps it usable as a divisor. Speed may be negative. The key
// `displace.edges` is the same in the other pinned tables, which works because keys need to differ
// only within one effect.
constexpr ParamRow kDisplaceRipple[] = {
    point("ripple.center", "Ripple Center", 0.5, 0.5),
    slider("ripple.strength", "Strength", 15, 0, 1000, 1).step(0.2),
    slider("ripple.wavelength", "Wavelength", 300, 5, 5000, 1).step(2),
    angle("ripple.phase", "Phase"),
    slider("ripple.speed", "Speed", 1, -50, 50, 2).step(0.02),
    slider("ripple.falloff", "Falloff", 0, 0, 50, 2).step(0.02),
    displacePinning(),
    menu("displace.edges", "Edges", "Canvas|Wrap|Duplicate|Mirror", 2).group("Pinning").visibleIf("displace.pinning=0"),
};

// The prefix is `glitchDisplace`, not `glitch`. Speed starts its range at 0, where the ripple,
// wave and wobble speeds go down to -50. Density and Block Variation are limited to 0 to 1, but
// the two strengths are not.
constexpr ParamRow kDisplaceGlitch[] = {
    slider("glitchDisplace.strength", "Block Strength", 50, 0, 1000, 1).step(0.5),
    slider("glitchDisplace.blockSize", "Block Size", 200, 4, 1000, 1).step(2),
    slider("glitchDisplace.blockVariation", "Block Variation", 0, 0, 1, 3).step(0.002),
    slider("glitchDisplace.density", "Density", 0.4, 0, 1, 3).step(0.002),
    slider("glitchDisplace.jitter", "Jitter Strength", 5, 0, 500, 1).step(0.2),
    slider("glitchDisplace.jitterSize", "Jitter Size", 3, 1, 200, 1).step(0.1),
    angle("glitchDisplace.phase", "Phase"),
    slider("glitchDisplace.speed", "Speed", 8, 0, 100, 2).step(0.1),
    slider("glitchDisplace.seed", "Random Seed", 0, 0, 100, 0).step(0.2),
    displacePinning(),
    menu("displace.edges", "Edges", "Canvas|Wrap|Duplicate|Mirror", 2).group("Pinning").visibleIf("displace.pinning=0"),
};

// The third argument of `angle` is the default, so Direction starts at 90 while Phase names none.
// Wave Width stops at 1 because a wave of zero width has no defined phase, whereas Wave Height may
// be 0. The type is stored by index, from 0 for Sine to 8 for Smooth Noise.
constexpr ParamRow kDisplaceWave[] = {
    menu("wave.type", "Wave Type", "Sine|Square|Triangle|Sawtooth|Circle|Semicircle|Uncircle|Noise|Smooth Noise", 0),
    slider("wave.height", "Wave Height", 30, 0, 3000, 1).step(1),
    slider("wave.width", "Wave Width", 40, 1, 5000, 1).step(2),
    angle("wave.direction", "Direction", 90),
    slider("wave.speed", "Wave Speed", 1, -50, 50, 2).step(0.02),
    angle("wave.phase", "Phase"),
    displacePinning(),
    menu("displace.edges", "Edges", "Canvas|Wrap|Duplicate|Mirror", 2).group("Pinning").visibleIf("displace.pinning=0"),
};

// The table has no speed or phase, so the pattern can be varied only through the seed and the
// amounts. Z Distortion starts at 0 and ends at 100, a tenth of the XY limit.
constexpr ParamRow kDisplaceShatter[] = {
    slider("shatter.distortion", "XY Distortion", 20, 0, 1000, 1).step(0.2),
    slider("shatter.zDistortion", "Z Distortion", 0, 0, 100, 1).step(0.2),
    slider("shatter.shardSize", "Shard Size", 700, 10, 5000, 1).step(2),
    slider("shatter.seed", "Random Seed", 0, 0, 100, 0).step(0.2),
    displacePinning(),
    menu("displace.edges", "Edges", "Canvas|Wrap|Duplicate|Mirror", 2).group("Pinning").visibleIf("displace.pinning=0"),
};

// The two points start apart, at 0.35 and 0.65 on the same height, because the line between them
// gives the smear its direction; two equal points would define none.
constexpr ParamRow kDisplaceSmear[] = {
    point("smear.start", "Smear Start", 0.35, 0.5),
    point("smear.end", "Smear End", 0.65, 0.5),
    slider("smear.strength", "Strength", 100, 0, 1000, 1).step(0.5),
    slider("smear.thickness", "Thickness", 150, 10, 5000, 1).step(2),
    slider("smear.softness", "Softness", 0.5, 0, 1, 3).step(0.002),
    displacePinning(),
    menu("displace.edges", "Edges", "Canvas|Wrap|Duplicate|Mirror", 2).group("Pinning").visibleIf("displace.pinning=0"),
};

// Strength cannot be negative, so the side is chosen by the menu alone: 0 Right, 1 Left, 2 Up, 3
// Down. Blur, Chroma and Samples have the same ranges and defaults as in the fisheye and squeeze
// tables but under their own keys, so a change of limits has to be made in each.
constexpr ParamRow kDisplaceSwipe[] = {
    menu("swipe.direction", "Swipe Direction", "Right|Left|Up|Down", 0),
    slider("swipe.strength", "Strength", 50, 0, 1000, 1).step(0.2),
    slider("swipe.blur", "Blur", 0, 0, 1, 3).step(0.002),
    slider("swipe.chroma", "Chroma", 0, -1, 1, 3).step(0.005),
    slider("swipe.samples", "Samples", 50, 4, 100, 0).step(0.2),
};

// Strength ends at 140 here, far below the 1000 of the swipe and wobble tables, so these rows
// cannot simply be copied from one to the other.
constexpr ParamRow kDisplaceSqueeze[] = {
    menu("squeeze.direction", "Squeeze Direction", "Horizontal|Vertical", 0),
    slider("squeeze.strength", "Strength", 50, 0, 140, 1).step(0.2),
    slider("squeeze.blur", "Blur", 0, 0, 1, 3).step(0.002),
    slider("squeeze.chroma", "Chroma", 0, -1, 1, 3).step(0.005),
    slider("squeeze.samples", "Samples", 50, 4, 100, 0).step(0.2),
};

// The second menu chooses which axis takes the sine and which the cosine, and is visible for every
// wobble type. The pinning rows come last, as in the other pinned tables.
constexpr ParamRow kDisplaceWobble[] = {
    menu("wobble.type", "Wobble Type", "Stretch|Shear|Twist|Jello", 0),
    menu("wobble.direction", "Wobble Direction", "X Sine / Y Cosine|X Cosine / Y Sine", 0),
    slider("wobble.strength", "Strength", 50, 0, 1000, 1).step(0.2),
    angle("wobble.phase", "Phase"),
    slider("wobble.speed", "Speed", 1, -50, 50, 2).step(0.02),
    displacePinning(),
    menu("displace.edges", "Edges", "Canvas|Wrap|Duplicate|Mirror", 2).group("Pinning").visibleIf("displace.pinning=0"),
};

// Hold Point appears only for entry 5 of the Hold At menu, Point, which is the last one; an entry
// added before it would require a new number in the condition. The `@text` condition names no
// parameter of this table, unlike the other one. Viscosity may exceed 100 %.
constexpr ParamRow kMotionDisplace[] = {
    slider("motionDisplace.viscosity", "Viscosity", 50, 0, 1000, 1).step(0.5).suffix(" %"),
    menu("motionDisplace.hold", "Hold At", "Anchor Point|Bottom|Top|Left|Right|Point", 0),
    checkbox("motionDisplace.perLetter", "Per Letter", true).visibleIf("@text"),
    point("motionDisplace.holdPoint", "Hold Point", 0.5, 0.5).visibleIf("motionDisplace.hold=5"),
};

// The point and the angle together fix the reflection line: the angle alone would leave its place
// open.
constexpr ParamRow kMirror[] = {
    point("mirror.center", "Reflection Center", 0.5, 0.5),
    angle("mirror.angle", "Reflection Angle"),
};

// This list has a third order of edge modes: Mirror is 0 here but 3 in the shake and displacement
// tables, so each effect's index has to be read against its own list.
constexpr ParamRow kMotionTile[] = {
    menu("motionTile.edgeMode", "Edge Mode", "Mirror|Wrap|Duplicate", 0),
};

// Arrangement decides which layout rows are visible: 0 shows Position, 1 shows Radius, Start
// Angle, Sweep and Orient to Circle, and 2 shows Columns and Spacing. The colour mode works
// likewise: 1 shows the two colours, 2 the gradient, and Blend is shown for both but not for Off.
// Easing Amount is hidden for Linear, entry 0. The random Position is a plain point value with one
// decimal, built by `plainValue`; labels such as "Position" and "Scale" occur twice and are told
// apart by group and key.
constexpr ParamRow kDuplicate[] = {
    slider("duplicate.copies", "Copies", 3, 0, 1000, 0),
    slider("duplicate.offset", "Offset", 0, -1000, 1000, 2),
    menu("duplicate.arrangement", "Arrangement", "Linear|Radial|Grid", 0),
    scaledPoint("duplicate.position", "Position", 1.2, 0).visibleIf("duplicate.arrangement=0"),
    slider("duplicate.radius", "Radius", 300, 0, 100000, 1).suffix(" px").visibleIf("duplicate.arrangement=1"),
    angle("duplicate.startAngle", "Start Angle").visibleIf("duplicate.arrangement=1"),
    angle("duplicate.sweep", "Sweep", 360).visibleIf("duplicate.arrangement=1"),
    checkbox("duplicate.orient", "Orient to Circle", true).visibleIf("duplicate.arrangement=1"),
    slider("duplicate.columns", "Columns", 3, 1, 100, 0).step(0.2).visibleIf("duplicate.arrangement=2"),
    scaledPoint("duplicate.spacing", "Spacing", 1.2, 1.2).visibleIf("duplicate.arrangement=2"),
    menu("duplicate.composite", "Composite", "Below Original|Above Original", 0),
    slider("duplicate.timeOffset", "Time Offset", 0, -1000, 1000, 1).suffix(" frames"),
    point("duplicate.anchor", "Anchor Point", 0.5, 0.5).group("Transform"),
    slider("duplicate.scale", "Scale", 100, 0, 1000, 1).suffix(" %").group("Transform"),
    angle("duplicate.rotation", "Rotation").group("Transform"),
    slider("duplicate.startOpacity", "Start Opacity", 100, 0, 100, 1).suffix(" %").group("Opacity"),
    slider("duplicate.endOpacity", "End Opacity", 100, 0, 100, 1).suffix(" %").group("Opacity"),
    menu("duplicate.colorMode", "Color", "Off|Start to End|Gradient", 0).group("Color"),
    colour("duplicate.startColor", "Start Color", 1, 1, 1, 1).group("Color").visibleIf("duplicate.colorMode=1"),
    colour("duplicate.endColor", "End Color", 0.2, 0.55, 1, 1).group("Color").visibleIf("duplicate.colorMode=1"),
    gradient("duplicate.gradient", "Gradient", "0 1 0.45 0.2 1;0.5 1 0.2 0.55 1;1 0.25 0.45 1 1").group("Color").visibleIf("duplicate.colorMode=2"),
    menu("duplicate.colorBlend", "Blend", "Replace|Multiply", 0).group("Color").visibleIf("duplicate.colorMode=1|2"),
    pointValue("duplicate.randomPosition", "Position", 0, 0).decimals(1).group("Random"),
    angle("duplicate.randomRotation", "Rotation").group("Random"),
    slider("duplicate.randomScale", "Scale", 0, 0, 100, 1).suffix(" %").group("Random"),
    slider("duplicate.randomOpacity", "Opacity", 0, 0, 100, 1).suffix(" %").group("Random"),
    slider("duplicate.seed", "Seed", 1, 0, 100000, 0).group("Random"),
    menu("duplicate.easing", "Easing", "Linear|Ease In|Ease Out|Ease In Out", 0).group("Easing"),
    slider("duplicate.easingAmount", "Amount", 50, 0, 100, 1).suffix(" %").group("Easing").visibleIf("duplicate.easing=1|2|3"),
};

// The two Repeat rows stand last here but sort elsewhere: Motion Tile at 34 comes before every
// Distort row, and Duplicate at 83 falls between Motion Displace at 56 and Mirror at 96. A new row
// needs a number that no table uses, within the limit set by `kBuiltInRowCount`.
constexpr EffectRow kRows[] = {
    {"tarn.rigging", "Rigging", "Distort", picture, true, 43, kRigging},
    {"tarn.shake", "Shake", "Distort", picture, true, 44, kShake},
    {"tarn.displaceTurbulence", "Turbulent Displace", "Distort", picture, true, 46, kDisplaceTurbulence},
    {"tarn.displaceFisheye", "Fisheye", "Distort", picture, true, 47, kDisplaceFisheye},
    {"tarn.displaceRipple", "Ripple", "Distort", picture, true, 48, kDisplaceRipple},
    {"tarn.displaceGlitch", "Glitch Displace", "Distort", picture, true, 49, kDisplaceGlitch},
    {"tarn.displaceWave", "Wave Displace", "Distort", picture, true, 50, kDisplaceWave},
    {"tarn.displaceShatter", "Shatter", "Distort", picture, true, 51, kDisplaceShatter},
    {"tarn.displaceSmear", "Smear", "Distort", picture, true, 52, kDisplaceSmear},
    {"tarn.displaceSwipe", "Swipe", "Distort", picture, true, 53, kDisplaceSwipe},
    {"tarn.displaceSqueeze", "Squeeze", "Distort", picture, true, 54, kDisplaceSqueeze},
    {"tarn.displaceWobble", "Wobble", "Distort", picture, true, 55, kDisplaceWobble},
    {"tarn.motionDisplace", "Motion Displace", "Distort", picture, true, 56, kMotionDisplace},
    {"tarn.mirror", "Mirror", "Distort", picture, true, 96, kMirror},
    {"tarn.motionTile", "Motion Tile", "Repeat", picture, true, 34, kMotionTile},
    {"tarn.duplicate", "Duplicate", "Repeat", picture, true, 83, kDuplicate},
};
// clang-format on

} // namespace

// Only this function is visible outside the file; the tables stay in the unnamed namespace, so
// `kRows` can have the same name in every category file.
std::span<const EffectRow> distortRepeatRows() {
  return kRows;
}

} // namespace tarn::effects
