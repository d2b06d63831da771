// Layer Styles rows.
#include "effects/catalog/category_rows.h"

namespace tarn::effects {

namespace {

using namespace rows;

// One line per parameter, in the order the effect shows them.
// clang-format off
constexpr ParamRow kHeatmap[] = {
    point("heatmap.center", "Center", 0.3, 0.3).group("Gradient"),
    slider("heatmap.radius", "Radius", 0.5, 0.01, 10, 3).step(0.005).group("Gradient"),
    slider("heatmap.rampStart", "Ramp Start", 1, 0, 1, 3).step(0.002).group("Gradient"),
    slider("heatmap.rampEnd", "Ramp End", 0, 0, 1, 3).step(0.002).group("Gradient"),
    checkbox("heatmap.showField", "Show Gradient Field", false).group("Gradient"),
    menu("heatmap.palette", "Palette", "Thermal|Ironbow|Jet|Plasma|Turbo|White Hot|Black Hot|Custom", 0).group("Color"),
    gradient("heatmap.colors", "Gradient", "0 0 0 0 1;0.35 0.03 0.23 0.9 1;0.62 0.85 0.92 0.95 1;0.86 1 0.4 0.02 1;1 0 0 0 1").group("Color").visibleIf("heatmap.palette=7"),
    slider("heatmap.cycles", "Cycles", 1, 0.05, 10, 2).step(0.02).group("Color"),
    angle("heatmap.phase", "Phase Shift").group("Color"),
    slider("heatmap.speed", "Speed", 0.5, -10, 10, 2).step(0.02).group("Color"),
    checkbox("heatmap.showTexture", "Show Texture", false).group("Color"),
    slider("heatmap.innerSize", "Glow Size", 30, 0, 500, 1).step(0.2).group("Inner Glow"),
    slider("heatmap.innerStrength", "Glow Strength", 1, 0, 1, 3).step(0.002).group("Inner Glow"),
    slider("heatmap.innerSoftness", "Glow Softness", 1, 0.1, 10, 2).step(0.01).group("Inner Glow"),
    slider("heatmap.outerSize", "Glow Size", 100, 0, 1000, 1).step(0.5).group("Outer Glow"),
    slider("heatmap.outerStrength", "Glow Strength", 1, 0, 1, 3).step(0.002).group("Outer Glow"),
    slider("heatmap.outerSoftness", "Glow Softness", 1, 0.1, 10, 2).step(0.01).group("Outer Glow"),
    slider("heatmap.displaceAmount", "Amount", 0.2, 0, 1, 3).step(0.002).group("Turbulent Displace"),
    slider("heatmap.displaceSize", "Size", 1, 0.01, 10, 2).step(0.01).group("Turbulent Displace"),
    slider("heatmap.displaceComplexity", "Complexity", 2, 1, 8, 0).step(0.02).group("Turbulent Displace"),
    slider("heatmap.displaceSpeed", "Displace Speed", 0.2, -10, 10, 2).step(0.02).group("Turbulent Displace"),
    menu("heatmap.blurType", "Blur Type", "Gaussian|Box", 0).group("Blur"),
    slider("heatmap.blurSize", "Blur Size", 30, 0, 200, 1).step(0.2).group("Blur"),
};

// Opacity here is on a 0 to 100 scale and starts at 50, while Real Shadow and Liquid Glass store
// theirs as 0 to 1, so a value such as 0.5 means something quite different when carried over. The
// Light menu has the same two options, in the same order, as the one in Liquid Glass, Bevel Emboss
// and Real Shadow.
constexpr ParamRow kDropShadow[] = {
    colour("dropShadow.color", "Shadow Color", 0, 0, 0, 1),
    slider("dropShadow.opacity", "Opacity", 50, 0, 100, 1).step(0.2),
    menu("dropShadow.light", "Light", "Fixed in Comp|Moves with Layer", 0),
    angle("dropShadow.direction", "Direction", 135),
    slider("dropShadow.distance", "Distance", 5, 0, 4000, 1).step(0.2),
    slider("dropShadow.softness", "Softness", 0, 0, 1000, 1).step(0.2),
    checkbox("dropShadow.shadowOnly", "Shadow Only", false),
};

// Intensity, Thickness and Softness appear under both Inner Glow and Highlights, as does Tint, so
// the keys carry the difference: glowSoftness against highlightSoftness, for example. Those two
// also differ in range. The glow runs from 0.25 to 4 around a default of 1, a quarter to four
// times, and cannot reach zero; the highlight runs from 0 to 1 and starts at its maximum. Zoom
// accepts both signs and starts at 0, the middle of its range.
constexpr ParamRow kLiquidGlass[] = {
    menu("liquidGlass.edgeType", "Edge Type", "Round|Sharp", 0).group("Refraction"),
    menu("liquidGlass.refractionMode", "Refraction Mode", "Pull In|Push Out", 0).group("Refraction"),
    slider("liquidGlass.edgeWidth", "Edge Width", 50, 0, 1000, 1).step(1).group("Refraction"),
    slider("liquidGlass.refraction", "Refraction", 40, 0, 500, 1).step(0.5).group("Refraction"),
    slider("liquidGlass.zoom", "Zoom", 0, -500, 500, 1).step(0.5).group("Refraction"),
    slider("liquidGlass.aberration", "Chromatic Aberration", 0.25, 0, 2, 2).step(0.01).group("Refraction"),
    slider("liquidGlass.blur", "Blur", 5, 0, 500, 1).step(0.2).group("Frost"),
    slider("liquidGlass.frostOpacity", "Frost Opacity", 0, 0, 1, 2).step(0.01).group("Frost"),
    colour("liquidGlass.frostTint", "Frost Tint", 1, 1, 1, 1).group("Frost"),
    slider("liquidGlass.glowIntensity", "Intensity", 0.3, 0, 2, 2).step(0.01).group("Inner Glow"),
    slider("liquidGlass.glowThickness", "Thickness", 50, 0, 500, 1).step(0.5).group("Inner Glow"),
    slider("liquidGlass.glowSoftness", "Softness", 1, 0.25, 4, 2).step(0.01).group("Inner Glow"),
    colour("liquidGlass.glowTint", "Tint", 1, 1, 1, 1).group("Inner Glow"),
    menu("liquidGlass.light", "Light", "Fixed in Comp|Moves with Layer", 0).group("Highlights"),
    angle("liquidGlass.lightAngle", "Light Angle", -45).group("Highlights"),
    slider("liquidGlass.highlightIntensity", "Intensity", 2, 0, 8, 2).step(0.01).group("Highlights"),
    slider("liquidGlass.highlightThickness", "Thickness", 20, 0, 500, 1).step(0.2).group("Highlights"),
    slider("liquidGlass.highlightWidth", "Width", 0.5, 0, 1, 2).step(0.01).group("Highlights"),
    slider("liquidGlass.highlightSoftness", "Softness", 1, 0, 1, 2).step(0.01).group("Highlights"),
    slider("liquidGlass.secondHighlight", "Second Highlight", 0.6, 0, 1, 2).step(0.01).group("Highlights"),
    colour("liquidGlass.highlightTint", "Tint", 1, 1, 1, 1).group("Highlights"),
    slider("liquidGlass.shadowOpacity", "Shadow Opacity", 0.2, 0, 1, 2).step(0.01).group("Shadow"),
    slider("liquidGlass.shadowDistance", "Shadow Distance", 30, 0, 500, 1).step(0.2).group("Shadow"),
    slider("liquidGlass.shadowSoftness", "Shadow Softness", 40, 0, 500, 1).step(0.5).group("Shadow"),
};

// Position starts at index 0, Outside. Size may go down to 0, so a stroke without width is a legal
// setting. Opacity is a percentage and starts full.
constexpr ParamRow kStroke[] = {
    menu("stroke.position", "Position", "Outside|Center|Inside", 0),
    slider("stroke.size", "Size", 4, 0, 500, 1),
    colour("stroke.color", "Color", 0, 0, 0, 1),
    slider("stroke.opacity", "Opacity", 100, 0, 100, 0).suffix(" %"),
};

// The keys begin with "box.", not with the effect's own name, so a search for backgroundBox will
// not find them. Both paddings accept negative values down to -1000, so a box smaller than the
// content it surrounds is a legal setting. Roundness is a percentage rather than a length in
// pixels.
constexpr ParamRow kBackgroundBox[] = {
    slider("box.paddingX", "Padding X", 20, -1000, 1000, 1),
    slider("box.paddingY", "Padding Y", 10, -1000, 1000, 1),
    slider("box.roundness", "Roundness", 0, 0, 100, 1).suffix(" %"),
    colour("box.color", "Color", 0, 0, 0, 1),
    slider("box.opacity", "Opacity", 100, 0, 100, 0).suffix(" %"),
};

// Type 0 is Outer Glow and 1 is Inner Glow; one set of color, strength and size rows serves both.
// Strength starts at 5, the top of its range, so from the default it can only be lowered, while
// Size starts near the bottom at 2 of 100.
constexpr ParamRow kLayerGlow[] = {
    menu("layerGlow.type", "Glow Type", "Outer Glow|Inner Glow", 0),
    colour("layerGlow.color", "Color", 1, 1, 1, 1),
    slider("layerGlow.strength", "Strength", 5, 0, 5, 2).step(0.02),
    slider("layerGlow.size", "Size", 2, 0, 100, 2).step(0.05),
    checkbox("layerGlow.glowOnly", "Glow Only", false),
};

// The two blend mode lists hold the same names in the same order, so one index means the same mode
// in both; edit them together. Counting from zero, the highlight default 7 is Screen and the
// shadow default 2 is Multiply. The rows of each half depend on its checkbox, but the checkbox
// itself has no condition, otherwise a half that was switched off could not be switched on again.
// Both opacities run from -2 to 2 and start at 0.75, so code that reads them must expect negative
// values and values above 1.
constexpr ParamRow kBevelEmboss[] = {
    menu("bevel.style", "Style", "Inner Bevel|Outer Bevel", 0),
    menu("bevel.direction", "Direction", "Up|Down", 0),
    slider("bevel.depth", "Depth", 100, 0, 10000, 1).step(2),
    slider("bevel.size", "Size", 2, 0, 1000, 2).step(0.1),
    slider("bevel.soften", "Soften", 0, 0, 1000, 2).step(0.2),
    menu("bevel.light", "Light", "Fixed in Comp|Moves with Layer", 0),
    angle("bevel.angle", "Angle", 120),
    slider("bevel.altitude", "Altitude", 30, 0, 90, 1).step(0.2),
    checkbox("bevel.highlight", "Enable Highlight", true).group("Highlight"),
    menu("bevel.highlightMode", "Highlight Mode", "Normal|Darken|Multiply|Color Burn|Linear Burn|Darker Color|Lighten|Screen|Color Dodge|Linear Dodge (Add)|Lighter Color|Overlay|Soft Light|Hard Light|Vivid Light|Linear Light|Pin Light|Hard Mix|Difference|Exclusion|Subtract|Divide", 7).group("Highlight").visibleIf("bevel.highlight"),
    colour("bevel.highlightColor", "Highlight Color", 1, 1, 1, 1).group("Highlight").visibleIf("bevel.highlight"),
    slider("bevel.highlightOpacity", "Highlight Opacity", 0.75, -2, 2, 3).step(0.002).group("Highlight").visibleIf("bevel.highlight"),
    checkbox("bevel.shadow", "Enable Shadow", true).group("Shadow"),
    menu("bevel.shadowMode", "Shadow Mode", "Normal|Darken|Multiply|Color Burn|Linear Burn|Darker Color|Lighten|Screen|Color Dodge|Linear Dodge (Add)|Lighter Color|Overlay|Soft Light|Hard Light|Vivid Light|Linear Light|Pin Light|Hard Mix|Difference|Exclusion|Subtract|Divide", 2).group("Shadow").visibleIf("bevel.shadow"),
    colour("bevel.shadowColor", "Shadow Color", 0, 0, 0, 1).group("Shadow").visibleIf("bevel.shadow"),
    slider("bevel.shadowOpacity", "Shadow Opacity", 0.75, -2, 2, 3).step(0.002).group("Shadow").visibleIf("bevel.shadow"),
};

// Two rows share the label Position, and the Light menu shows one at a time: option 0 (Fixed in
// Comp) the composition point, option 1 (Moves with Layer) the other point. They have separate
// keys because they are different kinds of parameter, so code must read the one that matches
// realShadow.light. The second starts at -0.45, -0.3, outside the 0 to 1 span that the other point
// defaults in these tables keep to. Samples cannot go below 1.
constexpr ParamRow kRealShadow[] = {
    slider("realShadow.samples", "Samples", 100, 1, 200, 0).step(0.5),
    slider("realShadow.length", "Shadow Length", 0.55, 0, 10, 3).step(0.002),
    slider("realShadow.opacity", "Opacity", 0.5, 0, 1, 3).step(0.002),
    slider("realShadow.blur", "Blur", 20, 0, 50, 2).step(0.2),
    menu("realShadow.light", "Light", "Fixed in Comp|Moves with Layer", 0),
    compPoint("realShadow.compPosition", "Position").visibleIf("realShadow.light=0"),
    point("realShadow.position", "Position", -0.45, -0.3).visibleIf("realShadow.light=1"),
};

// The first menu selects which set of rows shows: type 0 one color, 1 left and right, 2 top and
// bottom, 3 the four corners, and 4, the default, the seven rows from gradient.shape to
// gradient.repeat. Opacity has no condition and shows for all types. Note that gradient.type is
// labelled Type, while the label Gradient Type belongs to gradient.shape. The default points run
// from 0, 0.5 to 1, 0.5, a level line through the middle, and the default stops go from opaque
// black to opaque white.
constexpr ParamRow kGradient[] = {
    menu("gradient.type", "Type", "Solid Color|Horizontal|Vertical|Four Corner|Gradient", 4),
    colour("gradient.color", "Color", 1, 1, 1, 1).visibleIf("gradient.type=0"),
    colour("gradient.left", "Left", 0, 0, 0, 1).visibleIf("gradient.type=1"),
    colour("gradient.right", "Right", 1, 1, 1, 1).visibleIf("gradient.type=1"),
    colour("gradient.top", "Top", 1, 1, 1, 1).visibleIf("gradient.type=2"),
    colour("gradient.bottom", "Bottom", 0, 0, 0, 1).visibleIf("gradient.type=2"),
    colour("gradient.topLeft", "Top Left", 1, 0.2, 0.2, 1).visibleIf("gradient.type=3"),
    colour("gradient.topRight", "Top Right", 1, 0.85, 0.2, 1).visibleIf("gradient.type=3"),
    colour("gradient.bottomLeft", "Bottom Left", 0.2, 0.4, 1, 1).visibleIf("gradient.type=3"),
    colour("gradient.bottomRight", "Bottom Right", 0.2, 0.9, 0.5, 1).visibleIf("gradient.type=3"),
    menu("gradient.shape", "Gradient Type", "Linear|Reflect|Square|Cross|Radial|Angle", 0).visibleIf("gradient.type=4"),
    point("gradient.start", "Start", 0, 0.5).visibleIf("gradient.type=4"),
    point("gradient.end", "End", 1, 0.5).visibleIf("gradient.type=4"),
    gradient("gradient.colors", "Gradient", "0 0 0 0 1;1 1 1 1 1").visibleIf("gradient.type=4"),
    menu("gradient.space", "Interpolation Space", "RGB|HLS|HSV|LAB", 0).visibleIf("gradient.type=4"),
    slider("gradient.offset", "Offset", 0, -100, 100, 3).step(0.005).visibleIf("gradient.type=4"),
    menu("gradient.repeat", "Repeat", "Once|Repeat|Ping-Pong", 0).visibleIf("gradient.type=4"),
    slider("gradient.opacity", "Opacity", 100, 0, 100, 1).step(0.2),
};

// These rows carry layerStyle where the tables of the other categories carry picture; a new layer
// style needs the same value. Rows stand in rising order of their number, which has gaps (26, 57,
// 59, then 73 to 78), so take it from the row and not from the index. Key prefixes may be shorter
// than the id: tarn.backgroundBox uses "box." and tarn.bevelEmboss uses "bevel.".
constexpr EffectRow kRows[] = {
    {"tarn.heatmap", "Heatmap", "Layer Styles", layerStyle, true, 26, kHeatmap},
    {"tarn.dropShadow", "Drop Shadow", "Layer Styles", layerStyle, true, 57, kDropShadow},
    {"tarn.liquidGlass", "Liquid Glass", "Layer Styles", layerStyle, true, 59, kLiquidGlass},
    {"tarn.stroke", "Stroke", "Layer Styles", layerStyle, true, 73, kStroke},
    {"tarn.backgroundBox", "Background Box", "Layer Styles", layerStyle, true, 74, kBackgroundBox},
    {"tarn.layerGlow", "Layer Glow", "Layer Styles", layerStyle, true, 75, kLayerGlow},
    {"tarn.bevelEmboss", "Bevel Emboss", "Layer Styles", layerStyle, true, 76, kBevelEmboss},
    {"tarn.realShadow", "Real Shadow", "Layer Styles", layerStyle, true, 77, kRealShadow},
    {"tarn.gradient", "Gradient", "Layer Styles", layerStyle, true, 78, kGradient},
};
// clang-format on

} // namespace

// The rows live in static storage, so the returned view stays valid after the call and repeated
// calls give the same rows. The elements are const, so callers cannot change a default through it.
std::span<const EffectRow> layerStyleRows() {
  // This kRows is the one in this file's unnamed namespace. The other category files use the same
  // name without a clash, because each copy is private to its own source file.
  return kRows;
}

} // namespace tarn::effects
