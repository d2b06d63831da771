#pragma once
// What the preview reads and asks that the application's own interfaces
// offer as well. Each operation is declared once, here, below the
// application: the application's interfaces take them from here, and the
// preview's host is made of them, so an operation added or changed is added
// or changed in one place.
#include "core/base/time.h"
#include "core/model/project.h"
#include "core/scene/scene_types.h"

#include <cstdint>
#include <string>
#include <utility>

namespace tarn::app {

// The playhead as the viewer shows it: which composition, which frame,
// whether it plays and at which resolution.
class PlayState {
public:
  // 0 when no composition is open.
  virtual core::ObjectId activeComp() const = 0;
  virtual std::int64_t playheadFrame() const = 0;
  virtual bool playing() const = 0;
  virtual int resolutionLevel() const = 0;     // 0 … 3
  virtual bool adaptiveResolution() const = 0; // "adaptiveResolution"

protected:
  ~PlayState() = default;
};

// The frames of the active composition and their times.
class CompTiming {
public:
  virtual std::int64_t frameCount() const = 0;
  virtual core::Time frameToTime(std::int64_t frame) const = 0;
  virtual core::Time currentTime() const = 0;
  // The active composition's rate as numerator and denominator.
  virtual std::pair<std::int32_t, std::int32_t> frameRate() const = 0;
  // The frames [first, end) playback loops over: the work area.
  virtual std::pair<std::int64_t, std::int64_t> playRange() const = 0;

protected:
  ~CompTiming() = default;
};

// The status line.
class StatusSink {
public:
  virtual void setStatus(std::string text) = 0;

protected:
  ~StatusSink() = default;
};

// Whether an export is rendering, which keeps idle work off the machine.
class RenderActivity {
public:
  virtual bool isRendering() const = 0;

protected:
  ~RenderActivity() = default;
};

// The pins of a rig being edited, put at rest in a scene.
class RigPose {
public:
  virtual void showRigAtRest(core::SceneFrame& scene) const = 0;

protected:
  ~RigPose() = default;
};

} // namespace tarn::app
