// Sound rows. The analysis menus read the option lists, so a row and
// the feature behind it name the same models and languages.
#include "effects/catalog/category_rows.h"

#include "core/editing/analysis_options.h"

namespace tarn::effects {

namespace {

using namespace rows;

// One line per parameter, in the order the effect shows them.
// clang-format off
constexpr ParamRow kAiCaptions[] = {
    listMenu("captions.model", "Model", core::transcriptionModels, 0),
    listMenu("captions.split", "Captions per", core::captionSplitModes, 1),
    listMenu("captions.language", "Language", core::captionLanguageNames, 0),
};

// The model menu starts at index 0 of a list owned by core, so putting another model first in that
// list also changes what this row starts with.
constexpr ParamRow kVoiceIsolation[] = {
    listMenu("voice.model", "Model", core::voiceIsolationModels, 0),
    slider("voice.amount", "Amount", 100, 0, 100, 0).suffix(" %"),
};

// Kick, Snare and Drops start ticked, the other three don't. Each kind has its own key, so they
// can be combined freely.
constexpr ParamRow kAutoMarker[] = {
    checkbox("markers.kick", "Kick", true),
    checkbox("markers.snare", "Snare", true),
    checkbox("markers.hihat", "Hi-Hat", false),
    checkbox("markers.bass", "Bass", false),
    checkbox("markers.beats", "Beats", false),
    checkbox("markers.drops", "Drops", true),
    slider("markers.sensitivity", "Sensitivity", 50, 0, 100, 0).suffix(" %"),
    slider("markers.spacing", "Min Distance", 4, 0, 120, 0),
};

// Low Cut ends at 1000 Hz and High Cut begins there, so the two can meet but never cross. Both use
// a log scale, which needs a minimum above 0.
constexpr ParamRow kReverb[] = {
    slider("reverb.size", "Size", 60, 0, 100, 0).suffix(" %"),
    slider("reverb.decay", "Decay", 2, 0.1, 20, 2).step(0.05).suffix(" s"),
    slider("reverb.preDelay", "Pre-Delay", 20, 0, 500, 0).suffix(" ms"),
    slider("reverb.damping", "Damping", 50, 0, 100, 0).suffix(" %"),
    slider("reverb.lowCut", "Low Cut", 120, 20, 1000, 0).suffix(" Hz").logScale(),
    slider("reverb.highCut", "High Cut", 9000, 1000, 20000, 0).suffix(" Hz").logScale(),
    slider("reverb.width", "Width", 100, 0, 100, 0).suffix(" %"),
    slider("reverb.mix", "Mix", 25, 0, 100, 0).suffix(" %"),
};

// Five rows are labelled Frequency, and the group name is what tells them apart on screen. Rows of
// one band therefore need exactly the same group text. Gains run through 0 dB and stay linear,
// since a log scale can't cover zero or negative values.
constexpr ParamRow kEq[] = {
    checkbox("eq.lowCut", "Low Cut", false).group("Low Cut"),
    slider("eq.lowCutFreq", "Frequency", 80, 20, 1000, 0).suffix(" Hz").logScale().group("Low Cut"),
    slider("eq.lowFreq", "Frequency", 120, 20, 2000, 0).suffix(" Hz").logScale().group("Low"),
    slider("eq.lowGain", "Gain", 0, -24, 24, 1).step(0.2).suffix(" dB").group("Low"),
    slider("eq.midFreq", "Frequency", 1000, 50, 18000, 0).suffix(" Hz").logScale().group("Mid"),
    slider("eq.midGain", "Gain", 0, -24, 24, 1).step(0.2).suffix(" dB").group("Mid"),
    slider("eq.midQ", "Q", 1, 0.1, 18, 2).step(0.05).logScale().group("Mid"),
    slider("eq.highFreq", "Frequency", 8000, 1000, 20000, 0).suffix(" Hz").logScale().group("High"),
    slider("eq.highGain", "Gain", 0, -24, 24, 1).step(0.2).suffix(" dB").group("High"),
    checkbox("eq.highCut", "High Cut", false).group("High Cut"),
    slider("eq.highCutFreq", "Frequency", 16000, 1000, 20000, 0).suffix(" Hz").logScale().group("High Cut"),
};

// Type and Slope are stored as option positions, so a new option belongs at the end if the meaning
// of the existing indices is to stay.
constexpr ParamRow kFilter[] = {
    menu("filter.type", "Type", "Low-Pass|High-Pass|Band-Pass|Notch", 0),
    slider("filter.freq", "Frequency", 1000, 20, 20000, 0).suffix(" Hz").logScale(),
    slider("filter.resonance", "Resonance", 0.71, 0.3, 20, 2).step(0.05).logScale(),
    menu("filter.slope", "Slope", "12 dB/oct|24 dB/oct", 0),
    slider("filter.mix", "Mix", 100, 0, 100, 0).suffix(" %"),
};

// A ratio of 1 leaves the level alone, which is why the range starts there. With the starting
// values, an input at -6 dB is 12 dB over the threshold of -18; at 4:1 that becomes 3 dB over, or
// -15 dB before makeup.
constexpr ParamRow kCompressor[] = {
    slider("comp.threshold", "Threshold", -18, -60, 0, 1).step(0.2).suffix(" dB"),
    slider("comp.ratio", "Ratio", 4, 1, 20, 1).step(0.1).suffix(":1"),
    slider("comp.attack", "Attack", 10, 0.1, 100, 1).step(0.2).suffix(" ms"),
    slider("comp.release", "Release", 120, 10, 1000, 0).suffix(" ms"),
    slider("comp.knee", "Knee", 6, 0, 24, 1).step(0.1).suffix(" dB"),
    slider("comp.makeup", "Makeup", 0, 0, 24, 1).step(0.1).suffix(" dB"),
    slider("comp.mix", "Mix", 100, 0, 100, 0).suffix(" %"),
};

// Input Gain can only raise the level and Ceiling can't go above 0 dB.
constexpr ParamRow kLimiter[] = {
    slider("limiter.input", "Input Gain", 0, 0, 24, 1).step(0.1).suffix(" dB"),
    slider("limiter.ceiling", "Ceiling", -1, -12, 0, 1).step(0.1).suffix(" dB"),
    slider("limiter.release", "Release", 100, 10, 1000, 0).suffix(" ms"),
};

// AI Captions and Auto Marker carry false in the fifth column, the other effects true. Check that
// column when copying a row.
constexpr EffectRow kRows[] = {
    {"tarn.aiCaptions", "AI Captions", "Sound", sound, false, 85, kAiCaptions},
    {"tarn.voiceIsolation", "AI Voice Isolation", "Sound", sound, true, 86, kVoiceIsolation},
    {"tarn.autoMarker", "Auto Marker", "Sound", sound, false, 87, kAutoMarker},
    {"tarn.reverb", "Reverb", "Sound", sound, true, 88, kReverb},
    {"tarn.eq", "EQ", "Sound", sound, true, 89, kEq},
    {"tarn.filter", "Filter", "Sound", sound, true, 90, kFilter},
    {"tarn.compressor", "Compressor", "Sound", sound, true, 91, kCompressor},
    {"tarn.limiter", "Limiter", "Sound", sound, true, 92, kLimiter},
};
// clang-format on

} // namespace

// The length of the span comes from the array itself, so adding a row needs no change here.
std::span<const EffectRow> soundRows() {
  return kRows;
}

} // namespace tarn::effects
