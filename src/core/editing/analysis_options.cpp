/*
 * Holds the fixed choices of the analysis menus in function-local statics, each built on its first
 * call and shared by reference afterwards. The languages and voices are tables pairing an
 * identifier with a display name. Their name lists are derived from those tables in the same
 * order, so one index addresses both. captionLanguageCode relies on that to turn a chosen menu
 * index back into a code.
 */
#include "core/editing/analysis_options.h"

namespace tarn::core {

const std::vector<std::string>& transcriptionModels() {
  static const std::vector<std::string> list = {"Parakeet (precise timing, 25 languages)",
                                                "Whisper (99 languages)"};
  return list;
}

const std::vector<std::string>& captionSplitModes() {
  static const std::vector<std::string> list = {"Word", "Sentence"};
  return list;
}

const std::vector<CaptionLanguage>& captionLanguages() {
  static const std::vector<CaptionLanguage> list = {
      {"Auto", "auto"},   {"Deutsch", "de"},  {"English", "en"},   {"Español", "es"},
      {"Français", "fr"}, {"Italiano", "it"}, {"Português", "pt"}, {"Nederlands", "nl"},
      {"Polski", "pl"},   {"Türkçe", "tr"},   {"Русский", "ru"},   {"Українська", "uk"},
      {"日本語", "ja"},   {"한국어", "ko"},   {"中文", "zh"},      {"العربية", "ar"},
      {"हिन्दी", "hi"},
  };
  return list;
}

const std::vector<std::string>& captionLanguageNames() {
  // Copying the names from captionLanguages keeps entry i here and code i there on the same
  // language, so a new language needs adding in one place only.
  static const std::vector<std::string> list = [] {
    std::vector<std::string> names;
    for (const CaptionLanguage& l : captionLanguages())
      names.emplace_back(l.name);
    return names;
  }();
  return list;
}

const char* captionLanguageCode(std::int64_t index) {
  const auto& list = captionLanguages();
  // The range is checked while the index is still signed, as a cast of −1 would give a huge
  // position. With 17 languages, index 2 gives "en", while −1 and 17 give "auto".
  if (index < 0 || index >= static_cast<std::int64_t>(list.size())) return "auto";
  return list[static_cast<std::size_t>(index)].code;
}

const std::vector<std::string>& voiceIsolationModels() {
  static const std::vector<std::string> list = {"MossFormer2 (best)", "DeepFilterNet3 (fast)"};
  return list;
}

const std::vector<VoiceoverVoice>& voiceoverVoices() {
  static const std::vector<VoiceoverVoice> list = {
      {"af_heart", "Heart (US, female)"},
      {"af_bella", "Bella (US, female)"},
      {"af_nicole", "Nicole (US, female, soft)"},
      {"af_aoede", "Aoede (US, female)"},
      {"af_kore", "Kore (US, female)"},
      {"af_sarah", "Sarah (US, female)"},
      {"am_michael", "Michael (US, male)"},
      {"am_fenrir", "Fenrir (US, male)"},
      {"am_puck", "Puck (US, male)"},
      {"bf_emma", "Emma (UK, female)"},
      {"bf_isabella", "Isabella (UK, female)"},
      {"bm_george", "George (UK, male)"},
      {"bm_lewis", "Lewis (UK, male)"},
  };
  return list;
}

const std::vector<std::string>& voiceoverVoiceNames() {
  static const std::vector<std::string> list = [] {
    // Only the names are copied. A chosen position leads back to the voice's id through the same
    // position in voiceoverVoices.
    std::vector<std::string> names;
    for (const VoiceoverVoice& v : voiceoverVoices())
      names.emplace_back(v.name);
    return names;
  }();
  return list;
}

} // namespace tarn::core
