#pragma once
// Commands that do nothing and answer as an empty state would (no project
// file, nothing unsaved, no render), for the tests' fakes to inherit where
// they act on none of them.
#include "app/state/panel_context.h"
#include "app/state/viewer_commands.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarn::app::testing {

class QuietProject : public ProjectCommands {
public:
  void openPath(const std::string&, const std::string&) override {}
  // Answers true with no question asked, in line with hasUnsavedChanges() being false.
  bool closeProject() override { return true; }
  void showOpenDialog() override {}
  bool hasUnsavedChanges() const override { return false; }
  int assistantStatus() const override { return 0; }
  void stopAssistant() override {}
};

class QuietRendering : public RenderCommands {
public:
  void render() override {}
  void pollRender() override {}
  void cancelRender() override {}
  // Stays false even straight after render(), so a test loop that waits for true would never end.
  bool isRendering() const override { return false; }
  void setExportPreset(std::int32_t) override {}
  std::string renderFileName() const override { return {}; }
  std::string existingRenderOutput() const override { return {}; }
  // Returns a reference, so it needs a string that outlives the call; returning {} here, as
  // renderFileName() does by value, would leave the caller with a dangling reference.
  const std::string& renderOutput() const override { return noOutput_; }
  const render::SequenceExporter* exporter() const override { return nullptr; }

private:
  // Never written in this class, and valid for as long as the fake is.
  std::string noOutput_;
};

// No edit target beyond the layer's transform, no mask drawn, no rig and
// nothing to pick from.
class QuietViewerTools : public ViewerToolCommands {
public:
  std::vector<EditTarget> editTargets(core::ObjectId) const override { return {}; }
  // A value-initialised key whatever setEditTarget() was given, since that call keeps nothing.
  EditTargetKey editTarget(core::ObjectId) const override { return {}; }
  bool isEditTarget(core::ObjectId) const override { return false; }
  void setEditTarget(core::ObjectId, EditTargetKey) override {}
  void editEffectInViewer(core::ObjectId, core::ObjectId) override {}
  bool editsPath(core::ObjectId) const override { return false; }
  void startMaskDrawing(core::ObjectId, core::ObjectId) override {}
  void endMaskDrawing() override {}
  bool isDrawingMask() const override { return false; }
  core::ObjectId riggingEffect(core::ObjectId) const override { return 0; }
  void showRigAtRest(core::SceneFrame&) const override {}
  // None of the three callbacks is stored or run, so code that waits for a colour or for the pick
  // to end hears nothing, and the calls below have nothing to release.
  void startPick(std::function<void(gfx::Color4f)>, const std::string&, core::ObjectId, bool,
                 std::function<void(gfx::Color4f)>, std::function<void()>) override {}
  void cancelPick() override {}
  void endPick() override {}
  void dropPickCallbacks() override {}
  // No value rather than a default colour, which a caller could take for a real sample.
  std::optional<gfx::Color4f> sampleColor(core::Vec2) const override { return std::nullopt; }
  std::int64_t sourceFrameAtPlayhead(const core::Layer&) const override { return 0; }
  std::int64_t aiMaskFrame(core::ObjectId) const override { return 0; }
  bool setAiMaskPrompts(core::ObjectId, core::ObjectId, std::int64_t,
                        const std::vector<AiPrompt>&) override {
    return false;
  }
  void startAiMaskPick(core::ObjectId, core::ObjectId) override {}
  bool aiMaskPickActive() const override { return false; }
  void endAiMaskPick() override {}
};

} // namespace tarn::app::testing
