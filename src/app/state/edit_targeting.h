#pragma once
// What the viewer edits on a layer, mask drawing, the rig's modes, the
// colour pick's picture and the AI mask pick, over the parts they read: the
// document, the active composition and its time, the selection, the
// viewer's tools and options, and the renderers that draw the picks. The
// state owns one; the panels' tests make their own over loose parts.
#include "app/state/lent.h"
#include "app/state/panel_context.h"
#include "app/state/state_owners.h"
#include "app/state/viewer_commands.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarn::app {

class EditTargeting final : public ViewerToolCommands, public PickCommands {
public:
  EditTargeting(core::Document& doc, const Navigation& navigation, const TimeCommands& time,
                const Selection& selection, ViewerTools& tools, const ViewOptions& view,
                const Preferences& preferences, StatusCommands& status,
                const LinkSlot<StartUp>& startUp, Engines& engines)
      : doc_(doc), nav_(navigation), time_(time), selection_(selection), tools_(tools), view_(view),
        prefs_(preferences), status_(status), startUp_(startUp), engines_(engines) {}

  std::vector<EditTarget> editTargets(core::ObjectId layer) const override;
  EditTargetKey editTarget(core::ObjectId layer) const override;
  bool isEditTarget(core::ObjectId effect) const override;
  void setEditTarget(core::ObjectId layer, EditTargetKey target) override;
  void editEffectInViewer(core::ObjectId layer, core::ObjectId effect) override;
  // Whether the effect shows controls on the picture: the masks, the
  // tracker, the rig, point parameters and plug-ins with an overlay.
  static bool hasViewerControls(const core::EffectInstance& effect);
  bool editsPath(core::ObjectId layer) const override;

  void startMaskDrawing(core::ObjectId layer, core::ObjectId effect) override;
  void endMaskDrawing() override;
  bool isDrawingMask() const override;

  core::ObjectId riggingEffect(core::ObjectId layer) const override;
  void showRigAtRest(core::SceneFrame& scene) const override;

  void startPick(std::function<void(gfx::Color4f)> pick, const std::string& subject,
                 core::ObjectId layer, bool ungraded, std::function<void(gfx::Color4f)> hover = {},
                 std::function<void()> cancel = {}) override;
  void endPick() override;
  void cancelPick() override;
  // Installs what the colour pick calls (ViewerTools::onPick and the rest).
  void setPickCallbacks(std::function<void(gfx::Color4f)> pick,
                        std::function<void(gfx::Color4f)> hover = {},
                        std::function<void()> cancel = {});
  // Removes the callbacks, leaving the snapshot, and runs the cancel last.
  void dropPickCallbacks() override;
  // Draws the active composition at the playhead into the pick snapshot;
  // false without a GPU, a composition or the picked layer in its scene.
  bool renderPickSnapshot();
  // The picture the colour pick reads (renderPickSnapshot takes it).
  const PickSnapshot& pickSnapshot() const { return pick_; }
  PickSnapshot& pickSnapshot() { return pick_; }
  std::optional<gfx::Color4f> sampleColor(core::Vec2 point) const override;
  std::int64_t sourceFrameAtPlayhead(const core::Layer& layer) const override;

  // The active composition at the playhead drawn with only `layer` (an
  // adjustment layer with the layers below it), at most `maxWidth` pixels
  // wide, read back as straight sRGB RGBA8, rows top down. False without a
  // GPU, a composition or the layer in its scene.
  bool renderLayerPixels(core::ObjectId layer, int maxWidth, std::vector<std::uint8_t>& pixels,
                         int& width, int& height) override;

  // The AI mask pick: the footage frame whose prompts the viewer edits, the
  // undoable store of one frame's prompts, and the start of the pick.
  std::int64_t aiMaskFrame(core::ObjectId layer) const override;
  bool setAiMaskPrompts(core::ObjectId layer, core::ObjectId effect, std::int64_t frame,
                        const std::vector<AiPrompt>& prompts) override;
  void startAiMaskPick(core::ObjectId layer, core::ObjectId effect) override;
  // The pick takes the picture's clicks: its effect is the selected layer's
  // edit target, the 2D view shows, and its layer has the effect and footage
  // with a size.
  bool aiMaskPickActive() const override;
  void endAiMaskPick() override;

private:
  gpu::Context* gpu() const { return startUp_.get().gpu; }

  core::Document& doc_;
  const Navigation& nav_;
  const TimeCommands& time_;
  const Selection& selection_;
  ViewerTools& tools_;
  const ViewOptions& view_;
  const Preferences& prefs_;
  StatusCommands& status_;
  const LinkSlot<StartUp>& startUp_;
  Engines& engines_;
  PickSnapshot pick_;
};

} // namespace tarn::app
