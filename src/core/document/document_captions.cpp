// Captions from speech become text layers; a generated voice-over becomes a
// footage item and a sound layer beside the layer whose text was spoken.
#include "core/document/document.h"

#include <algorithm>

namespace tarn::core {

namespace {

constexpr std::size_t kMaxNameBytes = 48;
constexpr std::size_t kNameCut = 45;

// Line feeds become spaces; a long name is cut on a character boundary at
// byte 45 and ends in an ellipsis.
std::string captionLayerName(const std::string& text) {
  std::string name = text;
  std::replace(name.begin(), name.end(), '\n', ' ');
  if (name.size() <= kMaxNameBytes) return name;
  std::size_t cut = kNameCut;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut) + "\u2026";
}

std::string fileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::vector<ObjectId> Document::addCaptionLayers(ObjectId comp, const std::vector<Caption>& captions) {
  const CompData* c = project.findComp(comp);
  if (!c || captions.empty()) return {};
  UndoGroup g(*this, "Generate Captions");
  const double size = captionFontSize(*c);
  std::vector<ObjectId> result;
  for (auto it = captions.rbegin(); it != captions.rend(); ++it) {
    const Caption& cap = *it;
    const ObjectId id = addTextLayer(comp, captionLayerName(cap.text), cap.text, size, 0);
    if (id == 0) continue;
    mutateLayer(comp, id, [&cap](Layer& l) {
      l.in = cap.start;
      l.out = cap.end;
      l.spokenWords.clear();
      // Word times are kept relative to the layer's start.
      for (Time w : cap.wordStarts) l.spokenWords.push_back(w - l.start);
      return true;
    });
    result.insert(result.begin(), id);
  }
  return result;
}

ObjectId Document::addVoiceoverLayer(ObjectId comp, ObjectId layer, const std::string& path, double seconds,
                                     std::string text) {
  const Layer* spoken = project.findLayer(comp, layer);
  if (!spoken || !(seconds > 0)) return 0;
  const Time in = spoken->in;
  const int index = project.layerIndex(comp, layer);
  UndoGroup g(*this, "Generate AI Voiceover");
  FootageData f;
  f.path = path;
  f.width = 0;
  f.height = 0;
  f.video = false;
  f.rate = Rational{30, 1};
  f.duration = secondsToTime(seconds);
  f.audio = true;
  f.audioOnly = true;
  const ObjectId item = importFootage(fileNameOf(path), std::move(f));
  const ObjectId sound = addLayer(comp, item, std::max(index, 0));
  if (sound == 0) return 0;
  shiftLayerTime(comp, sound, in - project.findLayer(comp, sound)->in);
  mutateLayer(comp, sound, [&text](Layer& l) {
    l.name = std::move(text);
    return true;
  });
  return sound;
}

} // namespace tarn::core
