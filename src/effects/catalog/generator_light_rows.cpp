// Generator and Light rows.
#include "effects/catalog/category_rows.h"

namespace tarn::effects {

namespace {

using namespace rows;

// One line per parameter, in the order the effect shows them.
// clang-format off
constexpr ParamRow kLiquidFlow[] = {
    slider("liquidFlow.speed", "Speed", 0.5, -10, 10, 2).step(0.02).group("Animation"),
    slider("liquidFlow.evolution", "Evolution", 0, -10000, 10000, 2).step(0.5).group("Animation"),
    slider("liquidFlow.density", "Wave Density", 5, 0.1, 50, 2).step(0.05).group("Pattern"),
    slider("liquidFlow.contrast", "Contrast", 8, 1, 30, 2).step(0.05).group("Pattern"),
    slider("liquidFlow.detail", "Detail", 3, 1, 8, 0).step(0.02).group("Pattern"),
    slider("liquidFlow.distortion", "Distortion", 0.3, 0, 2, 3).step(0.002).group("Pattern"),
    slider("liquidFlow.sizeX", "X Size", 1, 0.01, 10, 2).step(0.02).group("Pattern"),
    slider("liquidFlow.sizeY", "Y Size", 1, 0.01, 10, 2).step(0.02).group("Pattern"),
    angle("liquidFlow.rotation", "Rotation").group("Pattern"),
    point("liquidFlow.position", "Position", 0.5, 0.5).group("Pattern"),
    menu("liquidFlow.preset", "Presets", "Kinetic Metal|Sunset Drive|Ocean Dream|Aurora|Lava Flow|Candy Pop|Midnight Neon|Golden Hour|Mint Frost|Custom Colors", 0).group("Color"),
    menu("liquidFlow.blendMode", "Blending", "Additive|Multiply", 0).group("Color"),
    slider("liquidFlow.spread", "Color Spread", 0.02, 0, 0.5, 3).step(0.001).group("Color"),
    colour("liquidFlow.color1", "Color 1", 230 / 255.0, 38 / 255.0, 64 / 255.0, 1).group("Color").visibleIf("liquidFlow.preset=9"),
    colour("liquidFlow.color2", "Color 2", 38 / 255.0, 89 / 255.0, 242 / 255.0, 1).group("Color").visibleIf("liquidFlow.preset=9"),
    colour("liquidFlow.color3", "Color 3", 242 / 255.0, 217 / 255.0, 89 / 255.0, 1).group("Color").visibleIf("liquidFlow.preset=9"),
    colour("liquidFlow.baseColor", "Base Color", 0, 0, 0, 1).group("Color"),
    slider("liquidFlow.mix", "Pattern Mix", 1, 0, 1, 3).step(0.002).group("Color"),
    angle("liquidFlow.hue", "Hue Shift").group("Color"),
};

// Uniform Density swaps one slider for two: while it is on only Density shows, and while it is off
// Density X and Density Y show instead. The three are separate values that each start at 2, so
// switching an untouched effect keeps the same numbers. Once Density has been changed, say to 6,
// the other two still hold 2, as addEffectRules attaches no reaction here like the one that fills
// the blur axes. The default gradient has two stops, all zeros at the start and all ones at the
// end.
constexpr ParamRow kNoiseField[] = {
    point("noiseField.origin", "Origin", 0.5, 0.5).group("Pattern"),
    slider("noiseField.detail", "Detail Levels", 2, 0, 10, 2).step(0.02).group("Pattern"),
    slider("noiseField.contrast", "Contrast", 1, 0, 100, 2).step(0.02).group("Pattern"),
    slider("noiseField.brightness", "Brightness", 0, -10, 10, 2).step(0.01).group("Pattern"),
    checkbox("noiseField.uniform", "Uniform Density", true).group("Pattern"),
    slider("noiseField.density", "Density", 2, 0, 1000, 2).step(0.05).group("Pattern").visibleIf("noiseField.uniform"),
    slider("noiseField.densityX", "Density X", 2, 0, 1000, 2).step(0.05).group("Pattern").visibleIf("!noiseField.uniform"),
    slider("noiseField.densityY", "Density Y", 2, 0, 1000, 2).step(0.05).group("Pattern").visibleIf("!noiseField.uniform"),
    angle("noiseField.rotation", "Rotation").group("Pattern"),
    slider("noiseField.evolution", "Evolution", 0, -1000000, 1000000, 2).step(0.02).group("Pattern"),
    slider("noiseField.speed", "Speed", 0, -100, 100, 3).step(0.002).group("Pattern"),
    checkbox("noiseField.creases", "Creases", false).group("Pattern"),
    checkbox("noiseField.invert", "Invert", false).group("Pattern"),
    gradient("noiseField.colors", "Gradient", "0 0 0 0 0;1 1 1 1 1").group("Colors"),
    menu("noiseField.space", "Interpolation Space", "RGB|HLS|HSV|LAB", 0).group("Colors"),
};

// pointValue() sets neither bounds nor decimals, so Size adds them by chained calls; without these
// it would have no range and its precision would stay at -1. The lower bound of 1 keeps a cell
// from shrinking to zero. Size Linked has the word "never" as its condition where other rows name
// a parameter: it holds a value that goes with Size and is not a control to show.
constexpr ParamRow kGrid[] = {
    point("grid.anchor", "Anchor", 0.5, 0.5),
    pointValue("grid.size", "Size", 100, 100).range(1, 10000).decimals(1).step(2),
    checkbox("grid.sizeLinked", "Size Linked", false).visibleIf("never"),
    slider("grid.border", "Border", 2, 0, 1000, 1).step(0.2),
    slider("grid.feather", "Feather", 0, 0, 1000, 1).step(0.2),
    checkbox("grid.invert", "Invert Grid", false),
    colour("grid.color", "Color", 0, 0, 0, 1),
    slider("grid.opacity", "Opacity", 100, 0, 100, 1).step(0.2),
    menu("grid.blend", "Blending", "Over Layer|Grid Only", 0),
};

// The floatValue rows call decimals() and step() but not range(), so they carry no bounds:
// Position, for example, may go below 0 or above 1. Setting bounds later would restrict values
// that can be entered now. The edge sweep and the surface sweep each have their own checkbox, both
// on at first, and each hides only its own rows. Angle, Position and Curve in the Light group have
// no condition and stay visible even with both sweeps off.
constexpr ParamRow kLightSweep[] = {
    angle("lightSweep.angle", "Angle", 60).step(2).group("Light"),
    floatValue("lightSweep.position", "Position", 0).decimals(3).step(0.005).group("Light"),
    menu("lightSweep.curve", "Curve", "Gauss|Linear|Smoothstep|Ease In", 0).group("Light"),
    checkbox("lightSweep.edge", "Enable Edge Sweep", true).group("Edge Sweep"),
    floatValue("lightSweep.edgeIntensity", "Intensity", 1).decimals(3).step(0.002).group("Edge Sweep").visibleIf("lightSweep.edge"),
    floatValue("lightSweep.edgeSpread", "Spread", 0.1).decimals(3).step(0.002).group("Edge Sweep").visibleIf("lightSweep.edge"),
    floatValue("lightSweep.thickness", "Thickness", 2).decimals(2).step(0.02).group("Edge Sweep").visibleIf("lightSweep.edge"),
    floatValue("lightSweep.edgeSoftness", "Softness", 0.2).decimals(3).step(0.002).group("Edge Sweep").visibleIf("lightSweep.edge"),
    checkbox("lightSweep.surface", "Enable Surface Sweep", true).group("Surface Sweep"),
    floatValue("lightSweep.surfaceIntensity", "Intensity", 0.85).decimals(3).step(0.002).group("Surface Sweep").visibleIf("lightSweep.surface"),
    floatValue("lightSweep.surfaceSpread", "Spread", 0.1).decimals(3).step(0.002).group("Surface Sweep").visibleIf("lightSweep.surface"),
};

// Source decides how the light is found: 0 (Point) shows Light Position, 1 (Image) shows the two
// threshold rows. The last row joins two tests with "&", and both must hold. With occlusion on and
// Source at 1, the Occluder row is visible but Radius is not, since Radius belongs to a point
// light. flareOccluder() brings its own key and label, so only the condition is added here.
// "Amount" is the label of five rows, which differ by group and key; code that looks up a
// parameter must use the key.
constexpr ParamRow kLensFlare[] = {
    menu("flare.source", "Source", "Point|Image", 0),
    point("flare.position", "Light Position", 0.3, 0.3).visibleIf("flare.source=0"),
    slider("flare.threshold", "Threshold", 0.9, 0, 100, 2).step(0.01).visibleIf("flare.source=1"),
    slider("flare.thresholdSoftness", "Threshold Softness", 0.3, 0, 10, 2).step(0.01).visibleIf("flare.source=1"),
    menu("flare.lens", "Lens", "Modern Prime|Vintage|Anamorphic|Zoom", 0),
    slider("flare.intensity", "Intensity", 100, 0, 10000, 1).step(1).suffix(" %"),
    colour("flare.color", "Color", 1, 1, 1, 1),
    menu("flare.blend", "Blend Mode", "Add|Screen|Flare Only", 0),
    slider("flare.ghosts", "Amount", 100, 0, 1000, 1).step(1).suffix(" %").group("Ghosts"),
    slider("flare.ghostSize", "Size", 100, 10, 1000, 1).step(1).suffix(" %").group("Ghosts"),
    slider("flare.ghostSoftness", "Softness", 100, 0, 1000, 1).step(1).suffix(" %").group("Ghosts"),
    slider("flare.chroma", "Chromatic Shift", 100, 0, 1000, 1).step(1).suffix(" %").group("Ghosts"),
    slider("flare.glow", "Amount", 100, 0, 1000, 1).step(1).suffix(" %").group("Glow"),
    slider("flare.glowSize", "Size", 100, 1, 1000, 1).step(1).suffix(" %").group("Glow"),
    slider("flare.starburst", "Amount", 100, 0, 1000, 1).step(1).suffix(" %").group("Starburst"),
    slider("flare.blades", "Blades", 6, 3, 16, 0).step(0.05).group("Starburst"),
    angle("flare.starRotation", "Rotation").group("Starburst"),
    slider("flare.starLength", "Length", 100, 1, 1000, 1).step(1).suffix(" %").group("Starburst"),
    slider("flare.rainbow", "Rainbow", 100, 0, 100, 1).step(0.2).suffix(" %").group("Starburst"),
    slider("flare.streak", "Amount", 100, 0, 10000, 1).step(5).suffix(" %").group("Streak"),
    slider("flare.streakLength", "Length", 100, 1, 1000, 1).step(1).suffix(" %").group("Streak"),
    colour("flare.streakColor", "Color", 1, 1, 1, 1).group("Streak"),
    angle("flare.streakAngle", "Angle").group("Streak"),
    slider("flare.dirt", "Amount", 25, 0, 1000, 1).step(1).suffix(" %").group("Dirt"),
    slider("flare.dirtScale", "Scale", 100, 10, 1000, 1).step(1).suffix(" %").group("Dirt"),
    slider("flare.dirtSeed", "Seed", 1, 0, 100000, 0).step(0.2).group("Dirt"),
    checkbox("flare.occlusion", "Enable Occlusion", false).group("Occlusion"),
    flareOccluder().visibleIf("flare.occlusion"),
    slider("flare.occlusionRadius", "Radius", 20, 0, 2000, 1).step(0.5).suffix(" px").group("Occlusion").visibleIf("flare.occlusion&flare.source=0"),
};

// Enable Glow hides only the seven rows below it in its own group. Threshold, Color, Shadow and
// Debanding each have their own checkbox and do not depend on it, so they stay reachable with the
// glow off. Luminance Threshold starts on but with a threshold of 0, the bottom of its range.
// Color, Shadow and Debanding start off, so their detail rows are hidden in a new effect. Glow
// Gamma stops at 0.1 and so can't be set to zero.
constexpr ParamRow kGlow[] = {
    layer("glow.mask", "Mask"),
    checkbox("glow.enable", "Enable Glow", true).group("Glow"),
    menu("glow.algorithm", "Glow Algorithm", "Quadratic|Octave", 0).group("Glow").visibleIf("glow.enable"),
    slider("glow.samples", "Samples", 8, 1, 16, 0).step(0.05).group("Glow").visibleIf("glow.enable"),
    slider("glow.gain", "Glow Gain", 1, 0, 8, 2).step(0.02).group("Glow").visibleIf("glow.enable"),
    slider("glow.gamma", "Glow Gamma", 1, 0.1, 4, 2).step(0.01).group("Glow").visibleIf("glow.enable"),
    slider("glow.size", "Glow Size", 8, 0.5, 100, 2).step(0.1).group("Glow").visibleIf("glow.enable"),
    checkbox("glow.speedMode", "Speed Mode", true).group("Glow").visibleIf("glow.enable"),
    checkbox("glow.behind", "Glow Behind", false).group("Glow").visibleIf("glow.enable"),
    checkbox("glow.lumaThreshold", "Luminance Threshold", true).group("Threshold"),
    slider("glow.threshold", "Threshold", 0, 0, 1, 3).step(0.002).group("Threshold").visibleIf("glow.lumaThreshold"),
    checkbox("glow.colorEnable", "Color", false).group("Color"),
    colour("glow.color", "Glow Color", 1, 0, 0, 1).group("Color").visibleIf("glow.colorEnable"),
    checkbox("glow.shadow", "Shadow", false).group("Shadow"),
    slider("glow.shadowSoftness", "Shadow Softness", 0.4, 0, 1, 3).step(0.002).group("Shadow").visibleIf("glow.shadow"),
    slider("glow.shadowStrength", "Shadow Strength", 2, 0, 8, 2).step(0.02).group("Shadow").visibleIf("glow.shadow"),
    checkbox("glow.deband", "Debanding", false).group("Debanding"),
    menu("glow.debandMode", "Debanding Mode", "Monochrome|RGB", 0).group("Debanding").visibleIf("glow.deband"),
    slider("glow.debandStrength", "Debanding Strength", 0.5, 0, 1, 3).step(0.002).group("Debanding").visibleIf("glow.deband"),
};

// Mode 1 (Edge Rays) reveals Edges From, Edge Thickness and Edge Brightness; the other rows in the
// Rays group serve both modes. Apply Mode is one of the few menus that does not start at its first
// entry: its default index 1 is Screen, so an entry inserted before Screen would change the
// default without any error. Color stays visible even while Color From Source is on, as it has no
// condition. The four shimmer rows appear only with Enable Shimmer, which starts off.
constexpr ParamRow kLightrays[] = {
    menu("lightrays.mode", "Mode", "Light Rays|Edge Rays", 0).group("Rays"),
    slider("lightrays.strength", "Strength", 1, 0, 10, 3).step(0.005).group("Rays"),
    slider("lightrays.length", "Length", 1, 0, 5, 3).step(0.005).group("Rays"),
    slider("lightrays.falloff", "Falloff", 0.1, 0, 5, 3).step(0.002).group("Rays"),
    slider("lightrays.threshold", "Threshold", 0, 0, 1, 3).step(0.002).group("Rays"),
    point("lightrays.position", "Position", 0.5, 0.5).group("Rays"),
    menu("lightrays.apply", "Apply Mode", "Add|Screen|Rays Only|Show Pre-Pass", 1).group("Rays"),
    menu("lightrays.edgesFrom", "Edges From", "Luminance|Alpha", 0).group("Rays").visibleIf("lightrays.mode=1"),
    slider("lightrays.edgeThickness", "Edge Thickness", 3, 0.25, 50, 2).step(0.02).group("Rays").visibleIf("lightrays.mode=1"),
    slider("lightrays.edgeBrightness", "Edge Brightness", 2, 0, 100, 2).step(0.02).group("Rays").visibleIf("lightrays.mode=1"),
    colour("lightrays.color", "Color", 1, 1, 1, 1).group("Color"),
    checkbox("lightrays.colorFromSource", "Color From Source", true).group("Color"),
    slider("lightrays.dispersion", "Dispersion", 0, 0, 1, 3).step(0.002).group("Color"),
    checkbox("lightrays.shimmer", "Enable Shimmer", false).group("Shimmer"),
    slider("lightrays.shimmerAmount", "Amount", 0.5, 0, 1, 3).step(0.002).group("Shimmer").visibleIf("lightrays.shimmer"),
    slider("lightrays.shimmerFrequency", "Frequency", 40, 2, 128, 0).step(0.5).group("Shimmer").visibleIf("lightrays.shimmer"),
    slider("lightrays.shimmerSpeed", "Speed", 1, 0, 5, 2).step(0.02).group("Shimmer").visibleIf("lightrays.shimmer"),
    slider("lightrays.shimmerSeed", "Seed", 0, 0, 10, 2).step(0.02).group("Shimmer").visibleIf("lightrays.shimmer"),
};

// There are no groups or conditions, so all six rows are visible for every Type. Only Speed sets a
// step; the others leave stepValue at 0. Speed counts per second and may be 0, while Intensity,
// Randomness and Smoothness are percentages limited to 100. The seed has no decimals, which gives
// the whole numbers from 0 to 1000.
constexpr ParamRow kFlicker[] = {
    menu("flicker.type", "Type", "Gamma|Brightness|Opacity", 0),
    slider("flicker.intensity", "Intensity", 30, 0, 100, 1).suffix(" %"),
    slider("flicker.speed", "Speed", 10, 0, 120, 2).step(0.1).suffix(" /s"),
    slider("flicker.randomness", "Randomness", 70, 0, 100, 1).suffix(" %"),
    slider("flicker.smoothness", "Smoothness", 30, 0, 100, 1).suffix(" %"),
    slider("flicker.seed", "Random Seed", 0, 0, 1000, 0),
};

// Positions run from 21 to 25 and then jump to 28, 35 and 45. The catalogue is sorted by position
// across all categories, so the gaps are not free places: look through the other row tables before
// using one. Moving a line within this table changes nothing in the sorted order. All eight are
// picture effects that render, unlike the expression controls, which pass false in the same field.
constexpr EffectRow kRows[] = {
    {"tarn.liquidFlow", "Liquid Flow", "Generator", picture, true, 21, kLiquidFlow},
    {"tarn.noiseField", "Noise Field", "Generator", picture, true, 22, kNoiseField},
    {"tarn.grid", "Grid", "Generator", picture, true, 23, kGrid},
    {"tarn.lightSweep", "Light Sweep", "Light", picture, true, 24, kLightSweep},
    {"tarn.lensFlare", "Lens Flare", "Light", picture, true, 25, kLensFlare},
    {"tarn.glow", "Glow", "Light", picture, true, 28, kGlow},
    {"tarn.lightrays", "Lightrays", "Light", picture, true, 35, kLightrays},
    {"tarn.flicker", "Flicker", "Light", picture, true, 45, kFlicker},
};
// clang-format on

} // namespace

// The generator and light effects share one table, and the category text in each row is what
// separates them. A caller that wants only one of the two has to filter by that text.
std::span<const EffectRow> generatorLightRows() {
  // The array turns into a span without copying, and its length follows from the array type. It
  // has static storage, so the view does not outlive its rows.
  return kRows;
}

} // namespace tarn::effects
