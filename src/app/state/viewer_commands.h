#pragma once
// What the Composition panel asks of the state beyond the parts every panel
// reads: the commands behind its tools (edit targets, mask drawing, the
// colour and AI mask picks, the rig, the pen's new layers, clicks that
// select layers) and where its picture comes from. The state implements
// both; the viewer builds without the state's own header.
#include "app/state/ai_prompts.h"
#include "app/state/state_parts.h"
#include "core/base/value.h"
#include "gfx/types.h"
#include "preview/preview.h"

#include <cstdint>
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

class ViewerCommands {
public:
  // ---- edit targets ----
  virtual std::vector<EditTarget> editTargets(core::ObjectId layer) const = 0;
  virtual EditTargetKey editTarget(core::ObjectId layer) const = 0;
  virtual bool isEditTarget(core::ObjectId effect) const = 0;
  virtual void setEditTarget(core::ObjectId layer, EditTargetKey target) = 0;
  virtual bool editsPath(core::ObjectId layer) const = 0;

  // ---- mask drawing ----
  virtual void startMaskDrawing(core::ObjectId layer, core::ObjectId effect) = 0;
  virtual void endMaskDrawing() = 0;
  virtual bool isDrawingMask() const = 0;

  // ---- the rig ----
  virtual core::ObjectId riggingEffect(core::ObjectId layer) const = 0;
  virtual void showRigAtRest(core::SceneFrame& scene) const = 0;

  // ---- picks: colours off the picture and AI mask prompts ----
  // The unpremultiplied mean of the opaque-enough pixels around a point in
  // composition pixels; none over transparent ground.
  virtual std::optional<gfx::Color4f> sampleColor(core::Vec2 point) const = 0;
  virtual void endPick() = 0;
  virtual std::int64_t sourceFrameAtPlayhead(const core::Layer& layer) const = 0;
  virtual std::int64_t aiMaskFrame(core::ObjectId layer) const = 0;
  virtual bool setAiMaskPrompts(core::ObjectId layer, core::ObjectId effect, std::int64_t frame,
                                const std::vector<AiPrompt>& prompts) = 0;
  virtual void startAiMaskPick(core::ObjectId layer, core::ObjectId effect) = 0;
  virtual bool aiMaskPickActive() const = 0;

protected:
  ~ViewerCommands() = default;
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
