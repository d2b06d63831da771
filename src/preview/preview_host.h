#pragma once
// What the preview needs of the application state, one call each. The
// application state implements it; tests give a small host over a real
// document. What the application's own interfaces offer too comes from the
// shared interfaces of play_state.h, declared there once.
#include "core/base/time.h"
#include "core/model/project.h"
#include "core/scene/scene_types.h"
#include "preview/play_state.h"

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

class PreviewHost : public PlayState,
                    public CompTiming,
                    public StatusSink,
                    public RenderActivity,
                    public RigPose {
public:
  virtual ~PreviewHost() = default;

  // ---- fields the preview reads (and some it writes) ----
  virtual void setPlayheadFrame(std::int64_t frame) = 0;
  virtual void setPlaying(bool on) = 0;
  virtual bool transparencyGrid() const = 0; // the background is not drawn
  virtual bool useProxies() const = 0;       // "useProxies"
  virtual std::int64_t documentRevision() const = 0;
  virtual int undoGroupDepth() const = 0;
  virtual gpu::Context* gpuContext() = 0;   // null when there is none
  virtual audio::Player* audioPlayer() = 0; // null when there is none
  virtual std::int64_t audioPlanRevision() const = 0;
  virtual void setAudioPlanRevision(std::int64_t revision) = 0;
  virtual audio::Library& audioSources() = 0;

  // ---- services ----
  virtual void clearRendererCaches() = 0;
  // The colour corrector's before view, carried by every scene the preview builds.
  virtual bool showingBefore() const { return false; }
};

} // namespace tarn::app
