// Glitch rows.
#include "effects/catalog/category_rows.h"

namespace tarn::effects {

namespace {

using namespace rows;

// One line per parameter, in the order the effect shows them.
// clang-format off
constexpr ParamRow kDataMosh[] = {
    menu("dataMosh.mode", "Mode", "Melt|Bloom", 0),
    slider("dataMosh.blockSize", "Block Size", 16, 2, 128, 1).suffix(" px"),
    slider("dataMosh.strength", "Strength", 100, 0, 400, 1).suffix(" %"),
    slider("dataMosh.heal", "Heal", 2, 0, 100, 1).suffix(" %"),
    slider("dataMosh.hold", "Hold Frames", 20, 1, 240, 0).visibleIf("dataMosh.mode=1"),
};

constexpr ParamRow kModulation[] = {
    menu("mod.direction", "Direction", "Horizontal|Vertical", 0),
    slider("mod.lineSpacing", "Line Spacing", 10, 1, 100, 2).step(0.05).suffix(" px"),
    slider("mod.displacement", "Displacement", 80, -2000, 2000, 1).suffix(" px"),
    slider("mod.smoothing", "Smoothing", 3, 0, 50, 2).step(0.05).suffix(" px"),
    slider("mod.thickness", "Thickness", 1, 0.1, 20, 2).step(0.05).suffix(" px").group("Light"),
    slider("mod.softness", "Softness", 1, 0, 30, 2).step(0.05).suffix(" px").group("Light"),
    slider("mod.exposure", "Exposure", 300, 0, 3000, 1).suffix(" %").group("Light"),
    slider("mod.brightnessByImage", "Brightness by Image", 60, 0, 100, 1).suffix(" %").group("Light"),
    slider("mod.fringe", "Chromatic Fringe", 1, 0, 30, 2).step(0.05).suffix(" px").group("Light"),
    slider("mod.jitter", "Jitter", 1.5, 0, 50, 2).step(0.05).suffix(" px").group("Signal"),
    slider("mod.noise", "Noise", 30, 0, 100, 1).suffix(" %").group("Signal"),
    slider("mod.colorNoise", "Color Noise", 60, 0, 100, 1).suffix(" %").group("Signal").visibleIf("mod.noise"),
    slider("mod.lineSpeed", "Line Speed", 1, -50, 50, 2).step(0.01).suffix(" lines/s").group("Animation"),
    slider("mod.flow", "Flow", 30, 0, 300, 1).suffix(" %").group("Animation"),
    slider("mod.flowScale", "Flow Scale", 250, 10, 3000, 1).suffix(" px").group("Animation").visibleIf("mod.flow"),
    slider("mod.flowSpeed", "Flow Speed", 0.3, 0, 10, 2).step(0.02).group("Animation").visibleIf("mod.flow"),
    menu("mod.colorMode", "Color Mode", "Solid|Gradient by Brightness|Gradient by Line|Gradient Across", 0).group("Color"),
    colour("mod.color", "Line Color", 0.55, 0.3, 1, 1).group("Color").visibleIf("mod.colorMode=0"),
    gradient("mod.gradient", "Gradient", "0 0.1 0.25 1 1;0.5 0.35 0.85 1 1;1 0.95 0.4 1 1").group("Color").visibleIf("!mod.colorMode=0"),
    slider("mod.gradientRepeat", "Lines per Cycle", 12, 1, 500, 0).group("Color").visibleIf("mod.colorMode=2"),
    slider("mod.gradientOffset", "Gradient Offset", 0, -100, 100, 1).suffix(" %").group("Color").visibleIf("!mod.colorMode=0"),
    slider("mod.gradientSpeed", "Gradient Speed", 0, -10, 10, 2).step(0.05).suffix(" cycles/s").group("Color").visibleIf("!mod.colorMode=0"),
};

// The five rows without a group come first, then Shapes and Region as unbroken runs. Line
// Thickness is hidden for style 0, so it shows for Outline (1) and Both (2), where there is a line
// to draw. The three shape checkboxes are separate flags that start on, so a user may also turn
// all of them off. Particle Count may be 0, while Consecutive Frames stops at 1.
constexpr ParamRow kMagicParticles[] = {
    slider("mp.count", "Particle Count", 15, 0, 1000, 0).step(0.2),
    slider("mp.size", "Particle Size", 50, 1, 1000, 1).step(0.5).suffix(" px"),
    slider("mp.sizeVar", "Size Variability", 50, 0, 100, 0).suffix(" %"),
    slider("mp.consec", "Consecutive Frames", 5, 1, 999, 0).step(0.2),
    slider("mp.seed", "Random Seed", 0, 0, 100000, 0).step(2),
    menu("mp.style", "Shape Style", "Solid|Outline|Both", 0).group("Shapes"),
    slider("mp.thickness", "Line Thickness", 4, 0.5, 200, 1).step(0.1).suffix(" px").group("Shapes").visibleIf("!mp.style=0"),
    checkbox("mp.circles", "Circles", true).group("Shapes"),
    checkbox("mp.squares", "Squares", true).group("Shapes"),
    checkbox("mp.triangles", "Triangles", true).group("Shapes"),
    slider("mp.rotation", "Random Rotation", 0, 0, 180, 0).suffix("°").group("Shapes"),
    menu("mp.region", "Region Shape", "Rectangle|Ellipse", 0).group("Region"),
    point("mp.regionCenter", "Region Center", 0.5, 0.5).group("Region"),
    slider("mp.regionW", "Region Width", 50, 0, 200, 0).suffix(" %").group("Region"),
    slider("mp.regionH", "Region Height", 50, 0, 200, 0).suffix(" %").group("Region"),
};

// The label Amount appears in three groups, so the group tells the user which one it is and the
// key tells the code: ug.bgAmount, ug.rtAmount and ug.rgAmount. Their units differ too: no suffix,
// percent and pixels. Copying a default or range from one to another would therefore change its
// meaning. Placement starts at index 3, Edges. No row here has a visibility condition, so
// switching off Flow or Hook leaves the other Tear Glitch rows listed.
constexpr ParamRow kUltraGlitch[] = {
    slider("ug.strength", "Strength", 100, 0, 300, 1).suffix(" %"),
    slider("ug.hold", "Hold Frames", 3, 0, 30, 0).step(0.1),
    slider("ug.burst", "Bursts", 15, 0, 100, 1).suffix(" %"),
    slider("ug.seed", "Seed", 1, 0, 1000, 0),
    slider("ug.bgAmount", "Amount", 40, 0, 100, 1).group("Block Glitch"),
    slider("ug.bgBlockSize", "Block Size", 14, 1, 200, 1).suffix(" px").group("Block Glitch"),
    slider("ug.bgAspect", "Stretch", 7, 0.2, 30, 2).step(0.1).group("Block Glitch"),
    menu("ug.bgSpawn", "Placement", "Everywhere|Alpha|Luma|Edges", 3).group("Block Glitch"),
    menu("ug.bgFill", "Fill", "Mix|Shift|Smear|Mosaic", 0).group("Block Glitch"),
    slider("ug.bgColor", "Color", 100, 0, 300, 1).suffix(" %").group("Block Glitch"),
    slider("ug.bgHolo", "Holo", 0, 0, 100, 1).suffix(" %").group("Block Glitch"),
    slider("ug.rtAmount", "Amount", 100, 0, 300, 1).suffix(" %").group("Tear Glitch"),
    slider("ug.rtActivity", "Activity", 80, 0, 100, 1).suffix(" %").group("Tear Glitch"),
    slider("ug.rtSmear", "Smear", 40, 0, 100, 1).suffix(" %").group("Tear Glitch"),
    checkbox("ug.rtFlowOn", "Flow", true).group("Tear Glitch"),
    checkbox("ug.rtHookOn", "Hook", true).group("Tear Glitch"),
    checkbox("ug.rtJitterOn", "Jitter", true).group("Tear Glitch"),
    checkbox("ug.rtVJumpOn", "Vertical Jump", false).group("Tear Glitch"),
    slider("ug.rgAmount", "Amount", 25, 0, 300, 1).suffix(" px").group("RGB Glitch"),
    slider("ug.rgCoverage", "Coverage", 20, 0, 100, 1).suffix(" %").group("RGB Glitch"),
    slider("ug.rgBandHeight", "Band Height", 30, 1, 500, 1).suffix(" px").group("RGB Glitch"),
    slider("ug.rgChaos", "Channel Chaos", 100, 0, 300, 1).suffix(" %").group("RGB Glitch"),
};

// Menu defaults are zero-based positions: the sort starts as Luminance, Introsort, Horizontal,
// Descending and Bright. Reordering an option list without changing its number would silently pick
// another default. Progress and Strength run from 0 to 1 rather than in percent, and they start at
// opposite ends, with Progress at 1 and Strength at 0.
constexpr ParamRow kPixelsort[] = {
    menu("pixelsort.sortKey", "Sort Key", "Luminance|Hue|Saturation|Red Channel|Green Channel|Blue Channel|Edge Gradient|Chroma", 0).group("Pixelsort"),
    menu("pixelsort.algorithm", "Sort Algorithm", "Introsort|Timsort|Quicksort|Mergesort|Heapsort|Bubblesort|Insertionsort|Selectionsort|Countingsort|Radixsort|Combsort", 0).group("Pixelsort"),
    menu("pixelsort.orientation", "Orientation", "Vertical|Horizontal", 1).group("Pixelsort"),
    menu("pixelsort.direction", "Sort Direction", "Ascending|Descending", 1).group("Pixelsort"),
    menu("pixelsort.thresholdRange", "Threshold Range", "Dark|Bright", 1).group("Pixelsort"),
    checkbox("pixelsort.invert", "Invert Colors", false).group("Pixelsort"),
    checkbox("pixelsort.blackAndWhite", "Black and White", false).group("Pixelsort"),
    slider("pixelsort.progress", "Sort Progress", 1, 0, 1, 3).step(0.002).group("Animation"),
    slider("pixelsort.strength", "Strength", 0, 0, 1, 3).step(0.002).group("Animation"),
};

// Two menus decide which rows show. Algorithm 0 (Diffusion) brings Angle, Strength, Steps and
// Weight Falloff. Error Weight is hidden for 7|8|9|10, the three Bayer sizes and Blue Noise, and
// shows for 0 to 6. Palette 0 shows the dark and bright colors, 1 shows Levels and 10 shows the
// custom gradient; the fixed palettes 2 to 9 show none of these. New options are easiest to
// append, since one added in the middle renumbers those after it and breaks these conditions.
constexpr ParamRow kDither[] = {
    menu("dither.algorithm", "Algorithm", "Diffusion|Omino|Floyd-Steinberg|Atkinson|Jarvis-Judice-Ninke|Stucki|Sierra|Bayer 2x2|Bayer 4x4|Bayer 8x8|Blue Noise", 0),
    angle("dither.angle", "Angle").visibleIf("dither.algorithm=0"),
    slider("dither.strength", "Strength", 100, 1, 100, 1).step(0.2).suffix(" %").visibleIf("dither.algorithm=0"),
    slider("dither.steps", "Steps", 35, 1, 200, 0).step(0.5).visibleIf("dither.algorithm=0"),
    slider("dither.errorWeight", "Error Weight", 1, 0, 20, 2).step(0.02).visibleIf("!dither.algorithm=7|8|9|10"),
    slider("dither.falloff", "Weight Falloff", 0, 0, 100, 1).step(0.2).suffix(" %").visibleIf("dither.algorithm=0"),
    slider("dither.resolution", "Resolution", 50, 1, 100, 1).step(0.2).suffix(" %"),
    menu("dither.palette", "Palette", "1-Bit|Levels|Game Boy|CGA|Mac|PICO-8|C64|NES|CRT Green|Amber|Custom", 0),
    colour("dither.dark", "Dark Color", 0, 0, 0, 1).visibleIf("dither.palette=0"),
    colour("dither.bright", "Bright Color", 1, 1, 1, 1).visibleIf("dither.palette=0"),
    slider("dither.levels", "Levels", 4, 2, 64, 0).step(0.05).visibleIf("dither.palette=1"),
    gradient("dither.colors", "Colors", "0 0.05 0.02 0.1 1;0.33 0.85 0.1 0.45 1;0.66 0.1 0.8 0.9 1;1 1 0.95 0.85 1").visibleIf("dither.palette=10"),
    slider("dither.threshold", "Threshold", 50, 0, 100, 1).step(0.2).suffix(" %"),
    slider("dither.gamma", "Gamma", 1, 0.05, 5, 2).step(0.01),
    checkbox("dither.invert", "Invert", false),
    slider("dither.shimmer", "Shimmer", 0, 0, 100, 1).step(0.2).suffix(" %"),
    slider("dither.seed", "Seed", 1, 0, 100000, 0).step(2),
};

// This table must follow the parameter arrays because its last column names them. Key prefixes
// cannot be derived from the effect id: tarn.modulation uses "mod.", tarn.magicParticles "mp." and
// tarn.ultraGlitch "ug.". The number before the array is written out by hand and jumps from 40 to
// 93, so it does not follow from the position in the table.
constexpr EffectRow kRows[] = {
    {"tarn.dataMosh", "Data Mosh", "Glitch", picture, true, 36, kDataMosh},
    {"tarn.modulation", "Modulation Glitch", "Glitch", picture, true, 37, kModulation},
    {"tarn.magicParticles", "Magic Particles", "Glitch", picture, true, 38, kMagicParticles},
    {"tarn.ultraGlitch", "Ultra Glitch", "Glitch", picture, true, 39, kUltraGlitch},
    {"tarn.pixelsort", "Pixelsort", "Glitch", picture, true, 40, kPixelsort},
    {"tarn.dither", "Dithering", "Glitch", picture, true, 93, kDither},
};
// clang-format on

} // namespace

// This is the one way out of the unnamed namespace for this table. The span owns nothing; it
// points at a constexpr array with static storage, so it stays valid for the whole run and callers
// need not copy the rows.
std::span<const EffectRow> glitchRows() {
  // The array converts to a span that takes its length from the array type. A seventh effect added
  // to the table is therefore counted without an edit here.
  return kRows;
}

} // namespace tarn::effects
