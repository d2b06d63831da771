// Stylize rows (the Tracer has a file of its own).
#include "effects/catalog/category_rows.h"

namespace tarn::effects {

namespace {

using namespace rows;

// One line per parameter, in the order the effect shows them.
// clang-format off
constexpr ParamRow kColorama[] = {
    menu("colorama.phaseFrom", "Get Phase From", "Intensity|Lightness|Hue|Saturation|Value|Red|Green|Blue|Alpha", 0),
    angle("colorama.shift", "Phase Shift"),
    gradient("colorama.palette", "Output Cycle", "0 1 0 0 1;0.1667 1 1 0 1;0.3333 0 1 0 1;0.5 0 1 1 1;0.6667 0 0 1 1;0.8333 1 0 1 1;1 1 0 0 1"),
    menu("colorama.space", "Interpolation Space", "RGB|HLS|HSV|LAB", 0),
    slider("colorama.repetitions", "Cycle Repetitions", 1, 0, 100, 2).step(0.02),
};

// Conditions name a menu option by its position, counted from 0, so dispersion.type=0 means
// Radial. Attraction, Show Attraction Map and Center depend on it; choosing Directional leaves
// seven of the ten rows. Putting another option before Radial would tie those three rows to the
// wrong type. The CRT table has a similar set of dispersion rows under its own crt.disp keys, with
// the same option order, and a change here doesn't reach it.
constexpr ParamRow kDispersion[] = {
    layer("dispersion.strengthMap", "Strength Map"),
    menu("dispersion.type", "Type", "Radial|Directional", 0),
    menu("dispersion.mode", "Mode", "Rainbow|Red Blue Shift", 0),
    slider("dispersion.samples", "Samples", 100, 2, 200, 0).step(0.5),
    slider("dispersion.separation", "Separation", 100, 0, 2000, 1).step(2),
    slider("dispersion.attraction", "Attraction", 2.1, 0.05, 8, 2).step(0.02).visibleIf("dispersion.type=0"),
    checkbox("dispersion.showMap", "Show Attraction Map", false).visibleIf("dispersion.type=0"),
    angle("dispersion.hueShift", "Spectrum Hue Shift"),
    checkbox("dispersion.reverse", "Reverse Spectrum", false),
    point("dispersion.center", "Center", 0.5, 0.5).visibleIf("dispersion.type=0"),
};

// Mask Samples lists 1|2|3, so it shows for Edge, Dark Areas and Bright Areas but not for Random.
// Ink Color starts at index 1, Original Color, so none of the three ink colours shows at first;
// Two Tone, index 3, brings up Dark Color and Bright Color together. Background starts at 0 and
// its colour is visible from the start. Colour channels run from 0 to 1, so 13 / 255.0 is about
// 0.051. The .0 matters: 13 / 255 in whole numbers would give 0.
constexpr ParamRow kIllustrator[] = {
    layer("illustrator.lumaMask", "Luma Mask"),
    slider("illustrator.strokeCount", "Stroke Count", 2000, 0, 20000, 0).step(50).group("Stroke"),
    slider("illustrator.strokeLength", "Stroke Length (px)", 800, 0, 2000, 1).step(5).group("Stroke"),
    slider("illustrator.strokeWidth", "Stroke Width (px)", 2.5, 0.5, 100, 2).step(0.02).group("Stroke"),
    slider("illustrator.fillAngle", "Fill Stroke Angle", 0, -180, 180, 1).step(1).group("Stroke"),
    slider("illustrator.edgeAngle", "Edge Stroke Angle", 0, -180, 180, 1).step(1).group("Stroke"),
    slider("illustrator.segments", "Segments", 48, 1, 128, 0).step(0.5).group("Stroke"),
    menu("illustrator.startMode", "Start Position", "Random|Edge|Dark Areas|Bright Areas", 0).group("Physics"),
    slider("illustrator.maskSamples", "Mask Samples", 8, 1, 50, 0).step(0.2).group("Physics").visibleIf("illustrator.startMode=1|2|3"),
    slider("illustrator.energy", "Energy", 0.5, 0, 1, 3).step(0.002).group("Physics"),
    slider("illustrator.detail", "Detail Radius", 5, 0.1, 200, 2).step(0.1).group("Physics"),
    slider("illustrator.seed", "Seed", 0, 0, 999, 0).step(2).group("Physics"),
    menu("illustrator.inkMode", "Ink Color", "Custom Color|Original Color|Mask|Two Tone", 1).group("Appearance"),
    colour("illustrator.inkColor", "Ink Color", 13 / 255.0, 13 / 255.0, 26 / 255.0, 1).group("Appearance").visibleIf("illustrator.inkMode=0"),
    colour("illustrator.darkColor", "Dark Color", 0, 0, 0, 1).group("Appearance").visibleIf("illustrator.inkMode=3"),
    colour("illustrator.brightColor", "Bright Color", 235 / 255.0, 224 / 255.0, 0.8, 1).group("Appearance").visibleIf("illustrator.inkMode=3"),
    menu("illustrator.background", "Background", "Custom Color|Original Image|Transparent", 0).group("Appearance"),
    colour("illustrator.backgroundColor", "Background Color", 0, 0, 0, 1).group("Appearance").visibleIf("illustrator.background=0"),
};

// Each mode has its own set of rows: Gradient shows Threshold and Strength, Canny the low and high
// thresholds, Line Art the four rows from Detail to Hardness. Source and Smoothing have no
// condition and serve all three. With the starting values, Canny and Lines Only, 11 of the 17 rows
// show. The two Canny thresholds share the range 0 to 1, so the ranges leave their order open. Ink
// Threshold differs from the other thresholds in that it may be negative. A new mode belongs at
// the end of the menu, or the numbers in the conditions have to move with it.
constexpr ParamRow kEdgeDetect[] = {
    menu("edge.mode", "Mode", "Gradient|Canny|Line Art", 1).group("Edges"),
    menu("edge.source", "Edges In", "Luminance|Color|Alpha", 0).group("Edges"),
    slider("edge.smoothing", "Smoothing", 1.5, 0, 100, 2).step(0.05).suffix(" px").group("Edges"),
    slider("edge.threshold", "Threshold", 0.08, 0, 1, 3).step(0.002).group("Edges").visibleIf("edge.mode=0"),
    slider("edge.strength", "Strength", 2, 0, 20, 2).step(0.05).group("Edges").visibleIf("edge.mode=0"),
    slider("edge.low", "Low Threshold", 0.05, 0, 1, 3).step(0.002).group("Edges").visibleIf("edge.mode=1"),
    slider("edge.high", "High Threshold", 0.15, 0, 1, 3).step(0.002).group("Edges").visibleIf("edge.mode=1"),
    slider("edge.detail", "Detail", 1, 0.3, 50, 2).step(0.05).suffix(" px").group("Edges").visibleIf("edge.mode=2"),
    slider("edge.sharpness", "Sharpness", 20, 0, 100, 1).group("Edges").visibleIf("edge.mode=2"),
    slider("edge.lineThreshold", "Ink Threshold", 0.02, -0.5, 0.5, 3).step(0.002).group("Edges").visibleIf("edge.mode=2"),
    slider("edge.softness", "Hardness", 60, 0.1, 500, 1).group("Edges").visibleIf("edge.mode=2"),
    slider("edge.thickness", "Thickness", 1, 0, 100, 2).step(0.05).suffix(" px").group("Lines"),
    colour("edge.lineColor", "Line Color", 0, 0, 0, 1).group("Lines"),
    checkbox("edge.invert", "Invert", false).group("Lines"),
    menu("edge.output", "Output", "Lines Only|Over Image|Transparent", 0).group("Output"),
    colour("edge.background", "Background", 1, 1, 1, 1).group("Output").visibleIf("edge.output=0"),
    slider("edge.blend", "Blend With Original", 0, 0, 100, 1).group("Output"),
};

// No row here depends on another, so the whole table shows at all times. Line Spacing stops at 1
// px, which keeps the repeat distance away from zero. Speed and Offset take both signs, so lines
// can be moved either way, and Speed starts at 0. Mind the units: spacing and offset are in
// pixels, speed in pixels per second, the rest in percent.
constexpr ParamRow kScanlines[] = {
    menu("scanlines.direction", "Direction", "Horizontal|Vertical", 0),
    slider("scanlines.spacing", "Line Spacing", 4, 1, 200, 2).step(0.05).suffix(" px"),
    slider("scanlines.width", "Line Width", 50, 0, 100, 1).suffix(" %"),
    slider("scanlines.softness", "Softness", 30, 0, 100, 1).suffix(" %"),
    slider("scanlines.opacity", "Opacity", 50, 0, 100, 1).suffix(" %"),
    colour("scanlines.color", "Color", 0, 0, 0, 1),
    slider("scanlines.speed", "Speed", 0, -1000, 1000, 1).step(0.1).suffix(" px/s"),
    slider("scanlines.offset", "Offset", 0, -1000, 1000, 2).step(0.05).suffix(" px"),
};

// Three forms of condition meet here. A bare key means switched on or not zero: ascii.edgeChars is
// a checkbox, while ascii.rain is a slider whose speed and length rows stay hidden at 0. A key
// with a number compares, as in ascii.colorMode=2 for Gradient. A leading ! negates the
// comparison: Decode starts at 100, so Decode Direction is hidden at first and appears at 99.
// Green Phosphor, Amber and ANSI 16 have no colour row of their own. Image Dim goes with the Image
// background, Background Color with Color.
constexpr ParamRow kAscii[] = {
    menu("ascii.set", "Character Set", "Standard|Detailed|Blocks|Braille|Binary|Katakana", 0),
    slider("ascii.cellSize", "Cell Size", 12, 2, 200, 2).step(0.05).suffix(" px"),
    menu("ascii.matching", "Matching", "Shape|Brightness", 0),
    slider("ascii.gap", "Gap", 0, 0, 90, 1).step(0.2).suffix(" %"),
    slider("ascii.contrast", "Contrast", 1, 0, 3, 2).step(0.01).group("Tone"),
    slider("ascii.gamma", "Gamma", 1, 0.2, 5, 2).step(0.02).group("Tone"),
    slider("ascii.shapeContrast", "Shape Contrast", 50, 0, 100, 1).suffix(" %").group("Tone").visibleIf("ascii.matching=0"),
    checkbox("ascii.invert", "Invert", false).group("Tone"),
    checkbox("ascii.edgeChars", "Edge Characters", false).group("Tone"),
    slider("ascii.edgeThreshold", "Edge Threshold", 25, 0, 100, 1).suffix(" %").group("Tone").visibleIf("ascii.edgeChars"),
    menu("ascii.colorMode", "Color Mode", "Mono|Original Color|Gradient|Green Phosphor|Amber|ANSI 16", 0).group("Color"),
    colour("ascii.textColor", "Text Color", 1, 1, 1, 1).group("Color").visibleIf("ascii.colorMode=0"),
    gradient("ascii.gradient", "Gradient", "0 0.05 0.05 0.2 1;0.5 0.9 0.2 0.5 1;1 1 0.95 0.6 1").group("Color").visibleIf("ascii.colorMode=2"),
    menu("ascii.background", "Background", "Color|Transparent|Image", 0).group("Color"),
    colour("ascii.backgroundColor", "Background Color", 0, 0, 0, 1).group("Color").visibleIf("ascii.background=0"),
    slider("ascii.imageDim", "Image Dim", 70, 0, 100, 1).suffix(" %").group("Color").visibleIf("ascii.background=2"),
    slider("ascii.flicker", "Flicker", 0, 0, 100, 1).suffix(" %").group("Animation"),
    slider("ascii.decode", "Decode", 100, 0, 100, 1).suffix(" %").group("Animation"),
    menu("ascii.decodeDirection", "Decode Direction", "Random|Left to Right|Top to Bottom|Center Out", 0).group("Animation").visibleIf("!ascii.decode=100"),
    slider("ascii.rain", "Rain", 0, 0, 100, 1).suffix(" %").group("Animation"),
    slider("ascii.rainSpeed", "Rain Speed", 15, 0, 200, 1).suffix(" cells/s").group("Animation").visibleIf("ascii.rain"),
    slider("ascii.rainLength", "Rain Length", 12, 1, 100, 1).step(0.2).suffix(" cells").group("Animation").visibleIf("ascii.rain"),
    slider("ascii.hold", "Hold Frames", 2, 1, 30, 0).step(0.1).group("Animation"),
    slider("ascii.seed", "Seed", 1, 0, 1000, 0).group("Animation"),
    slider("ascii.blendOriginal", "Blend With Original", 0, 0, 100, 1).suffix(" %").group("Output"),
};

// In a condition | joins values of one key and & joins whole tests. Paper shows if the mode is
// anything but RGB, the composite is Halftone Only and Transparent Paper is off. CMYK with the
// other starting values passes all three; ticking Transparent Paper fails the last and hides the
// colour. The checkbox has the first two tests but not the third, so it stays in view to be
// unticked. Misregistration covers CMYK, RGB and Duotone, Source the modes Mono, Duotone and
// Original Color. Change the mode list of Paper and Transparent Paper together.
constexpr ParamRow kHalftone[] = {
    menu("halftone.mode", "Color Mode", "Mono|CMYK|RGB|Duotone|Original Color", 0),
    slider("halftone.cellSize", "Cell Size", 8, 1, 200, 2).step(0.05).suffix(" px"),
    angle("halftone.angle", "Angle", 45),
    menu("halftone.shape", "Dot Shape", "Round|Diamond|Square|Ellipse|Line|Cross", 0).group("Pattern"),
    menu("halftone.layout", "Layout", "Grid|Stochastic", 0).group("Pattern"),
    slider("halftone.softness", "Softness", 0, 0, 100, 1).suffix(" %").group("Pattern"),
    slider("halftone.detail", "Detail", 30, 0, 100, 1).suffix(" %").group("Pattern"),
    menu("halftone.source", "Source", "Luminance|Red|Green|Blue", 0).group("Tone").visibleIf("halftone.mode=0|3|4"),
    slider("halftone.contrast", "Contrast", 1, 0, 3, 2).step(0.01).group("Tone"),
    slider("halftone.gamma", "Gamma", 1, 0.2, 5, 2).step(0.02).group("Tone"),
    slider("halftone.dotGain", "Dot Gain", 0, 0, 100, 1).suffix(" %").group("Tone"),
    checkbox("halftone.invert", "Invert", false).group("Tone"),
    colour("halftone.inkColor", "Ink", 0, 0, 0, 1).group("Inks").visibleIf("halftone.mode=0"),
    colour("halftone.ink1Color", "Ink 1", 0.12, 0.12, 0.3, 1).group("Inks").visibleIf("halftone.mode=3"),
    colour("halftone.ink2Color", "Ink 2", 1, 0.42, 0.2, 1).group("Inks").visibleIf("halftone.mode=3"),
    angle("halftone.ink2Angle", "Ink 2 Angle", 30).group("Inks").visibleIf("halftone.mode=3"),
    slider("halftone.balance", "Shadow Balance", 50, 0, 100, 1).suffix(" %").group("Inks").visibleIf("halftone.mode=3"),
    slider("halftone.blackGeneration", "Black Generation", 100, 0, 100, 1).suffix(" %").group("Inks").visibleIf("halftone.mode=1"),
    colour("halftone.paperColor", "Paper", 1, 1, 1, 1).group("Inks").visibleIf("halftone.mode=0|1|3|4&halftone.composite=0&!halftone.transparentPaper"),
    slider("halftone.misregistration", "Misregistration", 0, 0, 50, 2).step(0.05).suffix(" px").group("Print").visibleIf("halftone.mode=1|2|3"),
    slider("halftone.inkBleed", "Ink Bleed", 0, 0, 100, 1).suffix(" %").group("Print"),
    slider("halftone.paperGrain", "Paper Grain", 0, 0, 100, 1).suffix(" %").group("Print"),
    menu("halftone.composite", "Composite", "Halftone Only|Over Image", 0).group("Output"),
    checkbox("halftone.transparentPaper", "Transparent Paper", false).group("Output").visibleIf("halftone.composite=0&halftone.mode=0|1|3|4"),
    menu("halftone.blendMode", "Blend Mode", "Normal|Multiply|Screen|Overlay|Soft Light", 1).group("Output").visibleIf("halftone.composite=1"),
    slider("halftone.blendOriginal", "Blend With Original", 0, 0, 100, 1).suffix(" %").group("Output"),
};

// Groups carry part of the meaning here, since labels such as Mode occur in both Dispersion and
// Noise. In Glitch, each of the four checkboxes controls the one slider after it, while Glitch
// Speed has no condition. In Glow, one checkbox controls all nine other rows, so a new glow row
// needs the same visibleIf to disappear with them. The gamma sliders stop above 0. Only | splits
// options, so the & in Black & White is plain text; in a condition it would join two tests.
constexpr ParamRow kCrt[] = {
    slider("crt.brightness", "Brightness", 1, 0, 4, 2).step(0.01).group("Colorgrading"),
    slider("crt.saturation", "Saturation", 1.3, 0, 3, 2).step(0.01).group("Colorgrading"),
    slider("crt.blur", "Blur", 6, 0, 30, 1).step(0.1).group("Colorgrading"),
    slider("crt.sharpen", "Sharpen", 75, 0, 300, 0).step(1).group("Colorgrading"),
    slider("crt.inBlack", "In Black", 0.32, 0, 1, 3).step(0.002).group("Colorgrading"),
    slider("crt.inWhite", "In White", 0.558, 0, 2, 3).step(0.005).group("Colorgrading"),
    slider("crt.gamma", "Gamma", 1.459, 0.05, 4, 3).step(0.01).group("Colorgrading"),
    slider("crt.finalGamma", "Final Gamma", 0.455, 0.05, 4, 3).step(0.01).group("Colorgrading"),
    slider("crt.blackLift", "Black Lift", 0.11, 0, 0.5, 3).step(0.002).group("Colorgrading"),
    slider("crt.redGreen", "Red-Green", -21, -100, 100, 0).group("Colorgrading"),
    menu("crt.pattern", "Pattern", "TV CRT|PC CRT|LCD|Aperture Grille|Hexagon|LED Wall|CMY", 0).group("CRT Pixels"),
    slider("crt.pixelSize", "Pixel Size", 10, 2, 400, 1).step(0.2).group("CRT Pixels"),
    slider("crt.gap", "Gap", 40, 0, 85, 0).step(0.2).group("CRT Pixels"),
    slider("crt.bend", "Bend", 0, -100, 100, 0).group("Fisheye"),
    slider("crt.dispersion", "Strength", 0, 0, 500, 1).step(2).group("Dispersion"),
    menu("crt.dispType", "Type", "Radial|Directional", 0).group("Dispersion"),
    menu("crt.dispMode", "Mode", "Rainbow|Red Blue Shift", 0).group("Dispersion"),
    slider("crt.dispAttraction", "Attraction", 2.1, 0.05, 8, 2).step(0.02).group("Dispersion").visibleIf("crt.dispType=0"),
    checkbox("crt.dispReverse", "Reverse Spectrum", false).group("Dispersion"),
    slider("crt.glitchSpeed", "Glitch Speed", 1, 0.1, 4, 2).step(0.01).group("Glitch"),
    checkbox("crt.tear", "Screen Tear", true).group("Glitch"),
    slider("crt.tearStrength", "Tear Strength", 100, 0, 200, 0).group("Glitch").visibleIf("crt.tear"),
    checkbox("crt.lightBand", "Light Band", true).group("Glitch"),
    slider("crt.bandStrength", "Band Strength", 100, 0, 200, 0).group("Glitch").visibleIf("crt.lightBand"),
    checkbox("crt.flicker", "Motion Flicker", true).group("Glitch"),
    slider("crt.flickerStrength", "Flicker Strength", 100, 0, 200, 0).group("Glitch").visibleIf("crt.flicker"),
    checkbox("crt.echo", "Stutter Echo", true).group("Glitch"),
    slider("crt.echoGhost", "Echo Ghost", 6, 0, 30, 1).step(0.1).group("Glitch").visibleIf("crt.echo"),
    menu("crt.noiseAlgorithm", "Algorithm", "Analog Static|Phosphor Grain", 0).group("Noise"),
    slider("crt.noiseAmount", "Amount", 5, 0, 36, 1).step(0.1).group("Noise"),
    menu("crt.noiseMode", "Mode", "RGB|Black & White", 0).group("Noise"),
    checkbox("crt.glow", "Enable Glow", true).group("Glow"),
    menu("crt.glowAlgorithm", "Glow Algorithm", "Quadratic|Octave", 0).group("Glow").visibleIf("crt.glow"),
    slider("crt.glowSamples", "Samples", 6, 1, 16, 0).step(0.05).group("Glow").visibleIf("crt.glow"),
    slider("crt.glowGain", "Glow Gain", 2, 0, 8, 2).step(0.02).group("Glow").visibleIf("crt.glow"),
    slider("crt.glowGamma", "Glow Gamma", 1, 0.1, 4, 2).step(0.01).group("Glow").visibleIf("crt.glow"),
    slider("crt.glowSize", "Glow Size", 3, 0.5, 100, 2).step(0.1).group("Glow").visibleIf("crt.glow"),
    checkbox("crt.speedMode", "Speed Mode", true).group("Glow").visibleIf("crt.glow"),
    checkbox("crt.glowRed", "Red Glow", true).group("Glow").visibleIf("crt.glow"),
    checkbox("crt.glowGreen", "Green Glow", true).group("Glow").visibleIf("crt.glow"),
    checkbox("crt.glowBlue", "Blue Glow", true).group("Glow").visibleIf("crt.glow"),
};

// The numbers in the sixth column have gaps: they go from 9 to 27, then 29 to 33, then 42. They
// can't be worked out from a row's position, so give a new row its own number and leave the others
// as they are. Several numbers outside this run belong to the tables of other categories, such as
// 60 for Random Letter and 85 for AI Captions.
constexpr EffectRow kRows[] = {
    {"tarn.colorama", "Colorama", "Stylize", picture, true, 9, kColorama},
    {"tarn.dispersion", "Dispersion", "Stylize", picture, true, 27, kDispersion},
    {"tarn.illustrator", "Illustrator", "Stylize", picture, true, 29, kIllustrator},
    {"tarn.edgeDetect", "Edge Detect", "Stylize", picture, true, 30, kEdgeDetect},
    {"tarn.scanlines", "Scanlines", "Stylize", picture, true, 31, kScanlines},
    {"tarn.ascii", "ASCII", "Stylize", picture, true, 32, kAscii},
    {"tarn.halftone", "Halftone", "Stylize", picture, true, 33, kHalftone},
    {"tarn.crt", "CRT Emulator", "Stylize", picture, true, 42, kCrt},
};
// clang-format on

} // namespace

// This function is the way out of the unnamed namespace: the tables above can't be named from
// another file. That also lets each category file call its list kRows without a clash when the
// program is linked.
std::span<const EffectRow> stylizeRows() {
  return kRows;
}

} // namespace tarn::effects
