// Text rows: letter and word animators, timer and the AI voice-over.
#include "effects/catalog/category_rows.h"

#include "core/editing/analysis_options.h"

namespace tarn::effects {

namespace {

using namespace rows;

// One line per parameter, in the order the effect shows them.
// clang-format off
constexpr ParamRow kTextRandomLetter[] = {
    slider("randomLetter.rotation", "Rotation XYZ", 0, -3600, 3600, 1).suffix("°"),
    slider("randomLetter.rotationX", "Rotation X", 0, -3600, 3600, 1).suffix("°"),
    slider("randomLetter.rotationY", "Rotation Y", 0, -3600, 3600, 1).suffix("°"),
    slider("randomLetter.rotationZ", "Rotation Z", 0, -3600, 3600, 1).suffix("°"),
    slider("randomLetter.translation", "Translation XYZ", 0, -100000, 100000, 1),
    slider("randomLetter.translationX", "Translation X", 0, -100000, 100000, 1),
    slider("randomLetter.translationY", "Translation Y", 0, -100000, 100000, 1),
    slider("randomLetter.translationZ", "Translation Z", 0, -100000, 100000, 1),
    slider("randomLetter.size", "Size", 0, -100, 100, 1).suffix(" %"),
    slider("randomLetter.seed", "Seed", 0, 0, 100000, 0),
};

// Labels, ranges and starting values match the Random Letter table row for row; the key prefix is
// the difference. Nothing links the two tables, so a range changed in one has to be changed in the
// other to keep them alike.
constexpr ParamRow kTextRandomWords[] = {
    slider("randomWords.rotation", "Rotation XYZ", 0, -3600, 3600, 1).suffix("°"),
    slider("randomWords.rotationX", "Rotation X", 0, -3600, 3600, 1).suffix("°"),
    slider("randomWords.rotationY", "Rotation Y", 0, -3600, 3600, 1).suffix("°"),
    slider("randomWords.rotationZ", "Rotation Z", 0, -3600, 3600, 1).suffix("°"),
    slider("randomWords.translation", "Translation XYZ", 0, -100000, 100000, 1),
    slider("randomWords.translationX", "Translation X", 0, -100000, 100000, 1),
    slider("randomWords.translationY", "Translation Y", 0, -100000, 100000, 1),
    slider("randomWords.translationZ", "Translation Z", 0, -100000, 100000, 1),
    slider("randomWords.size", "Size", 0, -100, 100, 1).suffix(" %"),
    slider("randomWords.seed", "Seed", 0, 0, 100000, 0),
};

// Wavelength stops at 1, so it can't reach zero. Amplitude, Phase and Speed take both signs, and
// Speed starts at 0.
constexpr ParamRow kTextWave[] = {
    menu("textWave.axis", "Direction", "Up / Down|Sideways|Depth|Turn", 0),
    slider("textWave.amplitude", "Amplitude", 30, -100000, 100000, 1),
    slider("textWave.wavelength", "Wavelength", 300, 1, 100000, 1),
    slider("textWave.phase", "Phase", 0, -1000000, 1000000, 1).suffix("°"),
    slider("textWave.speed", "Speed", 0, -100, 100, 2).step(0.01),
};

// Bend covers a full turn in either direction, and the starting 90° is a quarter turn.
constexpr ParamRow kTextArc[] = {
    menu("textArc.axis", "Axis", "Z Axis|Y Axis", 0),
    slider("textArc.bend", "Bend", 90, -360, 360, 1).suffix("°"),
};

// Offset may go past 100 % and below 0, up to ten times 100 % each way.
constexpr ParamRow kTextOnPath[] = {
    layer("textPath.layer", "Path"),
    slider("textPath.offset", "Offset", 0, -1000, 1000, 1).suffix(" %"),
};

constexpr ParamRow kTextRandomColor[] = {
    menu("textColor.mode", "Mode", "Random|Across", 0),
    gradient("textColor.colors", "Colors", "0 1 0.231 0.188 1;0.25 1 0.8 0 1;0.5 0.204 0.78 0.349 1;0.75 0 0.478 1 1;1 0.686 0.322 0.871 1"),
    slider("textColor.amount", "Amount", 100, 0, 100, 0).suffix(" %"),
    slider("textColor.seed", "Seed", 0, 0, 100000, 0),
};

constexpr ParamRow kTextFlicker[] = {
    slider("textFlicker.amount", "Amount", 70, 0, 100, 0).suffix(" %"),
    slider("textFlicker.speed", "Speed", 8, 0, 120, 1),
    slider("textFlicker.seed", "Seed", 0, 0, 100000, 0),
};

// Progress starts at 100, the end of its range, where most sliders in this file start at 0 or in
// between. Characters starts at index 1, Letters & Digits.
constexpr ParamRow kTextScramble[] = {
    slider("textScramble.progress", "Progress", 100, 0, 100, 1).suffix(" %"),
    menu("textScramble.characters", "Characters", "Letters|Letters & Digits|Digits|Symbols|Binary", 1),
    menu("textScramble.order", "Order", "Left to Right|Random", 0),
    slider("textScramble.speed", "Speed", 15, 0, 120, 1),
    slider("textScramble.seed", "Seed", 0, 0, 100000, 0),
};

// Timer and Counter keep separate keys for the same label: Start is textTimer.start for one and
// textTimer.countStart for the other, so each has its own starting value and number of decimals.
// The conditions must keep such a pair from showing together. Counter with Start to End, for
// example, shows countStart, countEnd and Progress, and hides Direction, both speeds and the stop
// rows. Stop At needs three tests: the type, Run, and the Stop checkbox. Decimals in the Timer
// leaves out formats 3 and 4, the two that end in frames (FF). Number Format can hold commas
// because | separates the options.
constexpr ParamRow kTextTimer[] = {
    menu("textTimer.type", "Type", "Timer|Counter", 0),
    menu("textTimer.animation", "Animation", "Run|Start to End|Value", 0),
    menu("textTimer.unit", "Unit", "Milliseconds|Seconds|Minutes|Hours|Days", 1).visibleIf("textTimer.type=0"),
    slider("textTimer.start", "Start", 0, -1000000000000, 1000000000000, 0).visibleIf("textTimer.type=0&textTimer.animation=0|1"),
    slider("textTimer.end", "End", 60, -1000000000000, 1000000000000, 0).visibleIf("textTimer.type=0&textTimer.animation=1"),
    slider("textTimer.value", "Value", 0, -1000000000000, 1000000000000, 0).visibleIf("textTimer.type=0&textTimer.animation=2"),
    slider("textTimer.countStart", "Start", 0, -1000000000000, 1000000000000, 2).visibleIf("textTimer.type=1&textTimer.animation=0|1"),
    slider("textTimer.countEnd", "End", 100, -1000000000000, 1000000000000, 2).visibleIf("textTimer.type=1&textTimer.animation=1"),
    slider("textTimer.countValue", "Value", 0, -1000000000000, 1000000000000, 2).visibleIf("textTimer.type=1&textTimer.animation=2"),
    menu("textTimer.direction", "Direction", "Count Up|Count Down", 0).visibleIf("textTimer.animation=0"),
    slider("textTimer.speed", "Speed", 1, 0, 1000000, 2).suffix("×").visibleIf("textTimer.type=0&textTimer.animation=0"),
    slider("textTimer.countSpeed", "Per Second", 10, 0, 1000000000000, 2).visibleIf("textTimer.type=1&textTimer.animation=0"),
    checkbox("textTimer.stop", "Stop", false).visibleIf("textTimer.animation=0"),
    slider("textTimer.stopAt", "Stop At", 60, -1000000000000, 1000000000000, 0).visibleIf("textTimer.type=0&textTimer.animation=0&textTimer.stop"),
    slider("textTimer.countStopAt", "Stop At", 100, -1000000000000, 1000000000000, 2).visibleIf("textTimer.type=1&textTimer.animation=0&textTimer.stop"),
    slider("textTimer.progress", "Progress", 0, -1000, 1000, 1).suffix(" %").visibleIf("textTimer.animation=1"),
    menu("textTimer.format", "Format", "MM:SS|HH:MM:SS|SS|MM:SS:FF|HH:MM:SS:FF|D:HH:MM:SS", 0).group("Format").visibleIf("textTimer.type=0"),
    slider("textTimer.fraction", "Decimals", 0, 0, 3, 0).step(0.01).group("Format").visibleIf("textTimer.type=0&textTimer.format=0|1|2|5"),
    checkbox("textTimer.leadingZeros", "Leading Zeros", true).group("Format").visibleIf("textTimer.type=0"),
    menu("textTimer.numberFormat", "Number Format", "1000.5|1,000.5|1.000,5|1 000,5|1'000.5|1000,5", 1).group("Format").visibleIf("textTimer.type=1"),
    slider("textTimer.decimals", "Decimals", 0, 0, 6, 0).step(0.02).group("Format").visibleIf("textTimer.type=1"),
    slider("textTimer.minDigits", "Min Digits", 0, 0, 15, 0).step(0.05).group("Format").visibleIf("textTimer.type=1"),
    checkbox("textTimer.plus", "Plus Sign", false).group("Format"),
    text("textTimer.prefix", "Prefix", "").group("Format"),
    text("textTimer.suffix", "Suffix", "").group("Format"),
    checkbox("textTimer.tabular", "Tabular Digits", true).group("Format"),
};

// The last argument of the style row is the key of the font row, which ties the style to the
// chosen font. Rename that key in both places.
constexpr ParamRow kTextFontMorph[] = {
    font("textFontMorph.font", "Font", "Times New Roman"),
    fontStyle("textFontMorph.style", "Style", "Regular", "textFontMorph.font"),
    slider("textFontMorph.progress", "Progress", 0, 0, 100, 1).suffix(" %"),
};

// Speed is a percentage with 100 in the middle of its use: 50 is half, 200 is double.
constexpr ParamRow kAiVoiceover[] = {
    listMenu("voiceover.voice", "Voice", core::voiceoverVoiceNames, 0),
    slider("voiceover.speed", "Speed", 100, 50, 200, 0).suffix(" %"),
};

// The sixth column runs from 60 to 69 and then jumps to 72 for AI Voiceover, so don't derive it by
// counting rows.
constexpr EffectRow kRows[] = {
    {"tarn.textRandomLetter", "Random Letter", "Text", textKind, false, 60, kTextRandomLetter},
    {"tarn.textRandomWords", "Random Words", "Text", textKind, false, 61, kTextRandomWords},
    {"tarn.textWave", "Wave", "Text", textKind, false, 62, kTextWave},
    {"tarn.textArc", "Arc", "Text", textKind, false, 63, kTextArc},
    {"tarn.textOnPath", "Text on Path", "Text", textKind, false, 64, kTextOnPath},
    {"tarn.textRandomColor", "Random Color", "Text", textKind, false, 65, kTextRandomColor},
    {"tarn.textFlicker", "Text Flicker", "Text", textKind, false, 66, kTextFlicker},
    {"tarn.textScramble", "Scramble", "Text", textKind, false, 67, kTextScramble},
    {"tarn.textTimer", "Timer", "Text", textKind, false, 68, kTextTimer},
    {"tarn.textFontMorph", "Font Morph", "Text", textKind, false, 69, kTextFontMorph},
    {"tarn.aiVoiceover", "AI Voiceover", "Text", textKind, false, 72, kAiVoiceover},
};
// clang-format on

} // namespace

// The caller gets a read-only view of the rows, not a copy, in the order they are listed above.
std::span<const EffectRow> textRows() {
  return kRows;
}

} // namespace tarn::effects
