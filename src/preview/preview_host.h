#pragma once
// What the preview needs of the application state, one call each. The
// application state implements it; tests give a small host over a real
// document.
#include "core/base/time.h"
#include "core/model/project.h"
#include "core/scene/scene_types.h"

#include <cstdint>
#include <string>
#include <utility>

namespace tarn::gpu {
class Context;
}
namespace tarn::audio {
class Player;
class Library;
} // namespace tarn::audio

namespace tarn::app {

class PreviewHost {
public:
  virtual ~PreviewHost() = default;

  // ---- fields the preview reads (and some it writes) ----
  virtual const core::Project& project() const = 0;
  virtual core::ObjectId activeComp() const = 0;
  virtual std::int64_t playheadFrame() const = 0;
  virtual void setPlayheadFrame(std::int64_t frame) = 0;
  virtual bool playing() const = 0;
  virtual void setPlaying(bool on) = 0;
  virtual int resolutionLevel() const = 0;     // 0 … 3
  virtual bool adaptiveResolution() const = 0; // "adaptiveResolution"
  virtual bool transparencyGrid() const = 0;   // the background is not drawn
  virtual bool useProxies() const = 0;         // "useProxies"
  virtual std::int64_t documentRevision() const = 0;
  virtual int undoGroupDepth() const = 0;
  virtual gpu::Context* gpuContext() = 0;   // null when there is none
  virtual audio::Player* audioPlayer() = 0; // null when there is none
  virtual std::int64_t audioPlanRevision() const = 0;
  virtual void setAudioPlanRevision(std::int64_t revision) = 0;
  virtual audio::Library& audioSources() = 0;

  // ---- services ----
  // (first frame, end frame) of the active composition's work area.
  virtual std::pair<std::int64_t, std::int64_t> playRange() const = 0;
  virtual std::int64_t frameCount() const = 0;
  virtual std::pair<std::int32_t, std::int32_t> frameRate() const = 0;
  virtual core::Time frameToTime(std::int64_t frame) const = 0;
  virtual core::Time currentTime() const = 0;
  virtual bool isRendering() const = 0;
  virtual void setStatus(const std::string& text) = 0;
  virtual void togglePlayback() = 0;
  virtual void clearRendererCaches() = 0;
  // Puts the pins of a rig being edited at rest in the scene.
  virtual void showRigAtRest(core::SceneFrame& scene) = 0;
  // The colour corrector's before view, carried by every scene the preview builds.
  virtual bool showingBefore() const { return false; }
};

} // namespace tarn::app
