// The application state's side of the AI mask pick: which footage frame
// the prompts belong to, storing one frame's prompts, and starting the pick.
#include "app/state/app_state.h"

namespace tarn::app {

std::int64_t AppState::aiMaskFrame(core::ObjectId layerId) const {
  const core::Layer* layer = doc_.project.findLayer(nav_.activeComp(), layerId);
  return layer ? sourceFrameAtPlayhead(*layer) : -1;
}

bool AppState::setAiMaskPrompts(core::ObjectId layer, core::ObjectId effect, std::int64_t frame,
                                const std::vector<AiPrompt>& prompts) {
  const core::PropertyRef ref{nav_.activeComp(), layer, effect, "aiMask.prompts"};
  const core::Property* property = doc_.project.findProperty(ref);
  if (!property) return false;
  const std::string* old = std::get_if<std::string>(&property->value);
  AiPromptFrames frames = parseAiPrompts(old ? *old : std::string{});
  // Other frames keep their prompts; an empty list leaves no record.
  if (prompts.empty())
    frames.erase(frame);
  else
    frames[frame] = prompts;
  doc_.beginUndoGroup("Change Clicks");
  const bool stored = doc_.setValue(ref, formatAiPrompts(frames), time_.currentTime());
  doc_.endUndoGroup();
  return stored;
}

void AppState::startAiMaskPick(core::ObjectId layer, core::ObjectId effect) {
  tools_.startAiMaskPick(layer, effect);
}

bool AppState::aiMaskPickActive() const {
  if (tools_.aiMaskPickEffect() == 0 || view_.threeDWorkspace() ||
      !isEditTarget(tools_.aiMaskPickEffect()))
    return false;
  const core::Layer* layer = doc_.project.findLayer(nav_.activeComp(), tools_.aiMaskPickLayer());
  if (!layer || !layer->findEffect(tools_.aiMaskPickEffect())) return false;
  const core::Item* item = doc_.project.findItem(layer->source);
  const core::FootageData* footage = item ? item->footage() : nullptr;
  return footage && footage->width > 0 && footage->height > 0;
}

void AppState::endAiMaskPick() {
  tools_.endAiMaskPick();
}

} // namespace tarn::app
