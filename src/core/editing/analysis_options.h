#pragma once
// Fixed menu lists of the analysis features: transcription and voice models,
// caption split modes and languages, voice-over voices. Each is built on
// first use from literals only, so the catalogue may read them while it is
// being built.
#include <cstdint>
#include <string>
#include <vector>

namespace tarn::core {

struct CaptionLanguage {
  const char* name;
  const char* code;
};

struct VoiceoverVoice {
  const char* id; // the voice's identifier for the speech engine
  const char* name;
};

const std::vector<std::string>& transcriptionModels();
const std::vector<std::string>& captionSplitModes();
const std::vector<CaptionLanguage>& captionLanguages();
const std::vector<std::string>& captionLanguageNames();
// "auto" for an index outside the list.
const char* captionLanguageCode(std::int64_t index);
const std::vector<std::string>& voiceIsolationModels();
const std::vector<VoiceoverVoice>& voiceoverVoices();
const std::vector<std::string>& voiceoverVoiceNames();

} // namespace tarn::core
