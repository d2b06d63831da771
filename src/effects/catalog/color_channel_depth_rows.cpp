// Color Correction, Channel and Depth rows.
#include "effects/catalog/category_rows.h"

namespace tarn::effects {

namespace {

using namespace rows;

// One line per parameter, in the order the effect shows them.
// clang-format off
constexpr ParamRow kFilmGrain[] = {
    menu("grain.format", "Format", "8 mm|Super 8|16 mm|Super 16|35 mm|Super 35|65 mm|IMAX", 5),
    menu("grain.stock", "Stock", "50D|200T|250D|500T|500T Pushed|B&W 100|B&W 400", 3),
    slider("grain.amount", "Amount", 100, 0, 1000, 0).step(0.5).suffix(" %"),
    slider("grain.size", "Size", 100, 10, 1000, 0).step(1).suffix(" %"),
    slider("grain.shadows", "Shadows", 100, 0, 1000, 0).step(0.5).suffix(" %").group("Response"),
    slider("grain.midtones", "Midtones", 100, 0, 1000, 0).step(0.5).suffix(" %").group("Response"),
    slider("grain.highlights", "Highlights", 100, 0, 1000, 0).step(0.5).suffix(" %").group("Response"),
    slider("grain.color", "Color Grain", 100, 0, 200, 0).suffix(" %").group("Color").visibleIf("grain.stock=0|1|2|3|4"),
    slider("grain.softness", "Softness", 100, 0, 1000, 0).step(1).suffix(" %").group("Texture"),
    slider("grain.clumping", "Clumping", 50, 0, 100, 0).suffix(" %").group("Texture"),
    checkbox("grain.animated", "Animated", true).group("Texture"),
    slider("grain.seed", "Seed", 0, 0, 99999, 0).step(2).group("Texture"),
};

// Size stops at 0.25, so it never reaches zero, while Amount can go down to 0. The four numbers of
// the colour go to `core::Color` in the order given.
constexpr ParamRow kDirt[] = {
    slider("dirt.amount", "Amount", 0.1, 0, 1, 3).step(0.002),
    slider("dirt.size", "Size", 1.5, 0.25, 3, 2).step(0.01),
    colour("dirt.color", "Color", 1, 1, 1, 1),
};

// Gain, Gamma and Saturation start at 1 and the offsets at 0, the neutral values of such
// operations. Gamma stops at 0.01 because a gamma of zero cannot be inverted. `bc.low` names
// `bc.high` as its partner and gives the shared label, and `bc.high` closes the pair, so the two
// rows belong next to each other. Both range from -1 to 2, so the table itself does not keep Low
// under High.
constexpr ParamRow kBrightnessContrast[] = {
    slider("bc.gain", "Gain", 1, 0, 100, 3).step(0.005),
    slider("bc.lift", "Lift", 0, -10, 10, 3).step(0.005),
    slider("bc.gamma", "Gamma", 1, 0.01, 10, 3).step(0.01),
    slider("bc.contrast", "Contrast", 0, -1, 10, 3).step(0.005),
    slider("bc.brightness", "Brightness", 0, -10, 10, 3).step(0.005),
    slider("bc.saturation", "Saturation", 1, 0, 10, 3).step(0.005),
    slider("bc.low", "Low", 0, -1, 2, 3).step(0.01).pair("bc.high", "Low / High"),
    slider("bc.high", "High", 1, -1, 2, 3).step(0.01).pairEnd(),
    checkbox("bc.clipBlack", "Clip Black", false),
    checkbox("bc.clipWhite", "Clip White", false),
};

// Radius and Iterations start their ranges at 1, so there is at least one pass with a real radius,
// whereas Threshold and Grain can be set to 0. Output 0 is the result and 1 the mask.
constexpr ParamRow kDeband[] = {
    slider("deband.threshold", "Threshold", 3, 0, 50, 1).step(0.1),
    slider("deband.radius", "Radius", 16, 1, 500, 1).step(0.2).suffix(" px"),
    slider("deband.iterations", "Iterations", 2, 1, 4, 0).step(0.01),
    slider("deband.grain", "Grain", 1, 0, 20, 2).step(0.01),
    checkbox("deband.animatedGrain", "Animated Grain", true),
    checkbox("deband.colorGrain", "Color Grain", false),
    menu("deband.output", "Output", "Result|Banding Mask", 0),
};

// Threshold and Softness are limited to 0 to 1, while Amount may go up to 10. The default colour
// is a strong red with a little green and almost no blue, which gives a warm orange-red.
constexpr ParamRow kHalation[] = {
    slider("halation.amount", "Amount", 1, 0, 10, 2).step(0.01),
    slider("halation.size", "Size", 20, 0, 1000, 1).step(0.2),
    slider("halation.threshold", "Threshold", 0.65, 0, 1, 2).step(0.01),
    slider("halation.softness", "Softness", 0.3, 0, 1, 2).step(0.01),
    colour("halation.color", "Color", 1, 0.3, 0.06, 1),
    checkbox("halation.keepHighlights", "Keep Highlights", true),
    menu("halation.view", "View", "Final Result|Halation Only", 0),
};

// Roundness is signed with 0 in the middle, unlike Amount, Midpoint and Feather, which run from 0
// to 100 and start halfway.
constexpr ParamRow kVignette[] = {
    slider("vignette.amount", "Amount", 50, 0, 100, 1).step(0.2),
    slider("vignette.midpoint", "Midpoint", 50, 0, 100, 1).step(0.2),
    slider("vignette.roundness", "Roundness", 0, -100, 100, 1).step(0.5),
    slider("vignette.feather", "Feather", 50, 0, 100, 1).step(0.2),
    point("vignette.center", "Center", 0.5, 0.5),
    colour("vignette.color", "Color", 0, 0, 0, 1),
};

// The value is the entry's index, from 0 for RGB to 4 for Alpha. Code that reads it depends on
// this order, so new entries belong at the end.
constexpr ParamRow kInvert[] = {
    menu("invert.channel", "Channel", "RGB|Red|Green|Blue|Alpha", 0),
};

// With the lock on, only the shared Amount is visible; with it off, X Amount and Y Amount take its
// place. They are three separate values, so changing the lock shows other numbers rather than
// copying them. The sign counts: amounts run from -1000 to 1000 around a default of 0.
constexpr ParamRow kMinMax[] = {
    menu("minMax.filter", "Filter", "Box|Linear|Gaussian|Circle", 0),
    checkbox("minMax.lock", "Lock X/Y", true),
    slider("minMax.amount", "Amount", 0, -1000, 1000, 1).step(0.2).visibleIf("minMax.lock"),
    slider("minMax.amountX", "X Amount", 0, -1000, 1000, 1).step(0.2).visibleIf("!minMax.lock"),
    slider("minMax.amountY", "Y Amount", 0, -1000, 1000, 1).step(0.2).visibleIf("!minMax.lock"),
};

// Labels repeat across groups: "Enable" and "Strength" each belong to both Camera Shake and Lens
// Blur (AI), and "Focus" appears twice as well. Only the key tells them apart, for example
// `parallax.focus` from `parallax.lensFocus`. Each of the two switches governs the visibility of
// the other rows in its group, so a row added to such a group needs the same `visibleIf`. The
// group text has to be spelled alike on every row that belongs together.
constexpr ParamRow kParallax[] = {
    slider("parallax.rotateX", "Rotate X", 0, -1000, 1000, 1).step(0.5).group("Perspective"),
    slider("parallax.rotateY", "Rotate Y", 0, -1000, 1000, 1).step(0.5).group("Perspective"),
    slider("parallax.zoom", "Zoom", 0, -1000, 1000, 1).step(0.5).group("Perspective"),
    slider("parallax.focus", "Focus", 0.5, 0, 1, 3).step(0.002).group("Focus (AI)"),
    slider("parallax.smoothness", "Smoothness", 0.3, 0, 1, 3).step(0.002).group("Focus (AI)"),
    checkbox("parallax.viewDepth", "View Depth Map", false).group("Focus (AI)"),
    checkbox("parallax.shake", "Enable", false).group("Camera Shake"),
    slider("parallax.shakeStrength", "Strength", 0.5, 0, 10, 2).step(0.01).group("Camera Shake").visibleIf("parallax.shake"),
    slider("parallax.shakeSpeed", "Speed", 1, 0, 20, 2).step(0.02).group("Camera Shake").visibleIf("parallax.shake"),
    slider("parallax.shakeAmpX", "Amplitude X", 40, 0, 2000, 1).step(0.5).group("Camera Shake").visibleIf("parallax.shake"),
    slider("parallax.shakeAmpY", "Amplitude Y", 25, 0, 2000, 1).step(0.5).group("Camera Shake").visibleIf("parallax.shake"),
    slider("parallax.shakeAmpZoom", "Zoom Amplitude", 10, 0, 2000, 1).step(0.5).group("Camera Shake").visibleIf("parallax.shake"),
    checkbox("parallax.lens", "Enable", false).group("Lens Blur (AI)"),
    slider("parallax.lensStrength", "Strength", 0.5, 0, 100, 3).step(0.005).group("Lens Blur (AI)").visibleIf("parallax.lens"),
    slider("parallax.lensFocus", "Focus", 0.5, 0, 1, 3).step(0.002).group("Lens Blur (AI)").visibleIf("parallax.lens"),
    slider("parallax.samples", "Samples", 50, 1, 200, 0).step(0.2).group("Lens Blur (AI)").visibleIf("parallax.lens"),
    slider("parallax.highlights", "Highlights", 5, 1, 10, 2).step(0.02).group("Lens Blur (AI)").visibleIf("parallax.lens"),
};

// The number in brackets is part of the label only. What the parameter holds is the index, so the
// default 0 means "High (518)", and changing a label does not change the value.
constexpr ParamRow kDepthMap[] = {
    menu("depthMap.quality", "Quality", "High (518)|Medium (392)|Fast (266)", 0),
    checkbox("depthMap.invert", "Invert (Far = White)", false),
    checkbox("depthMap.edgeAware", "Edge-Aware Upsampling", true),
};

// The category is a field of each row, which is how three categories share one table. Positions
// have gaps because the numbers are shared with the other tables: 19, between MinMax and Parallax,
// belongs to Lens Blur. To move an effect in the catalogue, change its number; its place in this
// array has no influence.
constexpr EffectRow kRows[] = {
    {"tarn.filmGrain", "Film Grain", "Color Correction", picture, true, 10, kFilmGrain},
    {"tarn.dirt", "Dirt", "Color Correction", picture, true, 11, kDirt},
    {"tarn.brightnessContrast", "Brightness Contrast", "Color Correction", picture, true, 12, kBrightnessContrast},
    {"tarn.deband", "Debanding", "Color Correction", picture, true, 13, kDeband},
    {"tarn.halation", "Halation", "Color Correction", picture, true, 14, kHalation},
    {"tarn.vignette", "Vignette", "Color Correction", picture, true, 15, kVignette},
    {"tarn.invert", "Invert", "Channel", picture, true, 17, kInvert},
    {"tarn.minMax", "MinMax", "Channel", picture, true, 18, kMinMax},
    {"tarn.parallax", "Parallax", "Depth", picture, true, 20, kParallax},
    {"tarn.depthMap", "AI Depth Map", "Depth", picture, true, 41, kDepthMap},
};
// clang-format on

} // namespace

// Converts the array to a span without copying; `builtInRows` keeps pointers to these very rows.
std::span<const EffectRow> colorChannelDepthRows() {
  return kRows;
}

} // namespace tarn::effects
