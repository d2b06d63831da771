// The AI mask pick of the edit targeting: which footage frame the prompts
// belong to, storing one frame's prompts, and starting the pick.
#include "app/state/edit_targeting.h"

namespace tarn::app {

std::int64_t EditTargeting::aiMaskFrame(core::ObjectId layerId) const {
  const core::Layer* layer = doc_.project.findLayer(nav_.activeComp(), layerId);
  return layer ? sourceFrameAtPlayhead(*layer) : -1;
}

bool EditTargeting::setAiMaskPrompts(core::ObjectId layer, core::ObjectId effect,
                                     std::int64_t frame, const std::vector<AiPrompt>& prompts) {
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

void EditTargeting::startAiMaskPick(core::ObjectId layer, core::ObjectId effect) {
  tools_.startAiMaskPick(layer, effect);
}

bool EditTargeting::aiMaskPickActive() const {
  if (tools_.aiMaskPickEffect() == 0 || view_.threeDWorkspace() ||
      !isEditTarget(tools_.aiMaskPickEffect()))
    return false;
  const core::Layer* layer = doc_.project.findLayer(nav_.activeComp(), tools_.aiMaskPickLayer());
  if (!layer || !layer->findEffect(tools_.aiMaskPickEffect())) return false;
  const core::Item* item = doc_.project.findItem(layer->source);
  const core::FootageData* footage = item ? item->footage() : nullptr;
  return footage && footage->width > 0 && footage->height > 0;
}

void EditTargeting::endAiMaskPick() {
  tools_.endAiMaskPick();
}

} // namespace tarn::app
