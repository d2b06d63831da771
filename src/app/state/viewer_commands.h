#pragma once
// What the Composition panel asks of the state beyond the parts every panel
// reads: the commands behind its tools (edit targets, mask drawing, the
// colour and AI mask picks, the rig, the pen's new layers, clicks that
// select layers) and where its picture comes from. The state and its edit
// targeting implement them; the viewer builds without the state's own header.
#include "app/state/ai_prompts.h"
#include "app/state/state_parts.h"
#include "core/base/value.h"
#include "gfx/types.h"
#include "preview/preview.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarn::core {
struct Layer;
struct SceneFrame;
} // namespace tarn::core
namespace tarn::render {
class Renderer;
}

namespace tarn::app {

// What the viewer edits on a layer: 0 its transform, 1 its path, 2 its
// character style, 3 an effect with viewer controls. Compared by kind and
// effect; the label is for menus.
struct EditTarget {
  std::int32_t kind = 0;
  core::ObjectId effect = 0;
  std::string label;
};

// The viewer's tools as a property row, a panel, the viewer or the
// dispatcher's keys drive them: what the viewer edits on a layer, mask
// drawing, the rig, and the colour and AI mask picks.
class ViewerToolCommands : public RigPose {
public:
  // ---- edit targets ----
  virtual std::vector<EditTarget> editTargets(core::ObjectId layer) const = 0;
  virtual EditTargetKey editTarget(core::ObjectId layer) const = 0;
  virtual bool isEditTarget(core::ObjectId effect) const = 0;
  virtual void setEditTarget(core::ObjectId layer, EditTargetKey target) = 0;
  // Makes the effect the viewer's edit target of the layer when it is
  // switched on and has controls on the picture; nothing otherwise.
  virtual void editEffectInViewer(core::ObjectId layer, core::ObjectId effect) = 0;
  virtual bool editsPath(core::ObjectId layer) const = 0;

  // ---- mask drawing ----
  virtual void startMaskDrawing(core::ObjectId layer, core::ObjectId effect) = 0;
  virtual void endMaskDrawing() = 0;
  virtual bool isDrawingMask() const = 0;

  // ---- the rig ----
  virtual core::ObjectId riggingEffect(core::ObjectId layer) const = 0;

  // ---- picks: colours off the picture and AI mask prompts ----
  virtual void startPick(std::function<void(gfx::Color4f)> pick, const std::string& subject,
                         core::ObjectId layer, bool ungraded,
                         std::function<void(gfx::Color4f)> hover = {},
                         std::function<void()> cancel = {}) = 0;
  virtual void cancelPick() = 0;
  virtual void endPick() = 0;
  // Escape during a pick: its callbacks go, its cancel runs.
  virtual void dropPickCallbacks() = 0;
  // The unpremultiplied mean of the opaque-enough pixels around a point in
  // composition pixels; none over transparent ground.
  virtual std::optional<gfx::Color4f> sampleColor(core::Vec2 point) const = 0;
  virtual std::int64_t sourceFrameAtPlayhead(const core::Layer& layer) const = 0;
  virtual std::int64_t aiMaskFrame(core::ObjectId layer) const = 0;
  virtual bool setAiMaskPrompts(core::ObjectId layer, core::ObjectId effect, std::int64_t frame,
                                const std::vector<AiPrompt>& prompts) = 0;
  virtual void startAiMaskPick(core::ObjectId layer, core::ObjectId effect) = 0;
  virtual bool aiMaskPickActive() const = 0;
  // Ends the AI mask's prompt pick, clearing its layer and effect.
  virtual void endAiMaskPick() = 0;

protected:
  ~ViewerToolCommands() = default;
};

// Where the viewer's picture comes from: the preview (its cache, its live
// renders and how playback keeps up) and the shell's renderer, for pictures
// rendered on the interface's thread.
class PictureSources {
public:
  // Null until the preview is made.
  virtual Preview* viewerPreview() const = 0;
  // The preview's, or none without one.
  virtual Preview::PlaybackStatus playbackStatus() const = 0;
  // Null while the shell has none.
  virtual render::Renderer* mainRenderer() const = 0;

protected:
  ~PictureSources() = default;
};

} // namespace tarn::app
