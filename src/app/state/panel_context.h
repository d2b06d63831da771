#pragma once
// What a panel is given to work with, where it is made: the document, the
// parts of the state it reads and edits, and the commands it asks of the
// state, each a small interface the state implements. A panel built on the
// context sees only what it names, and its files build without the state's
// own header.
#include "app/state/state_parts.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::ui {
struct MenuItem;
}
namespace tarn::core {
class Clock;
}

namespace tarn::app {

class AppState;
class WindowServices;
class ViewerCommands;
class PictureSources;

// The status line, the log, the user's folder and the window's services.
class StatusCommands {
public:
  virtual void setStatus(std::string text) = 0;
  virtual void log(std::string_view line) const = 0;
  // The user's product folder (ending with a separator) of this run.
  virtual std::string productDir() const = 0;
  // What the commands ask of the window; the do-nothing services while no
  // window has installed its own.
  virtual WindowServices& windowServices() const = 0;

protected:
  ~StatusCommands() = default;
};

// The active composition and its time.
class TimeCommands {
public:
  // The active composition; null when there is none.
  virtual const core::CompData* activeCompData() const = 0;
  virtual std::int64_t frameCount() const = 0;
  virtual core::Time frameToTime(std::int64_t frame) const = 0;
  virtual core::Time currentTime() const = 0;
  // Moves the playhead inside the composition; returns the frame it is on.
  virtual std::int64_t setFrame(std::int64_t frame) = 0;

protected:
  ~TimeCommands() = default;
};

// New layers and effects, the selections they leave, and undo.
class LayerCommands {
public:
  virtual void addEffect(const std::string& effect) = 0;
  virtual void addEffectToLayer(core::ObjectId layer, const std::string& effect) = 0;
  virtual void addAdjustmentLayer() = 0;
  virtual void addCamera() = 0;
  virtual void addLight() = 0;
  virtual void addNull() = 0;
  virtual void addParticles() = 0;
  virtual void addSolid() = 0;
  virtual void addTextLayer(bool typeText) = 0;
  virtual void addShapeLayerCentred(core::LayerKind kind) = 0;
  virtual std::vector<ui::MenuItem> primitiveItems() = 0;
  virtual std::vector<core::ObjectId> selectedLayers() const = 0;
  virtual void clearLayerSelection() = 0;
  virtual std::string undoLabel() const = 0;
  virtual void undo() = 0;

protected:
  ~LayerCommands() = default;
};

// The project held: opening and closing it, and the connected assistant.
class ProjectCommands {
public:
  virtual void openPath(const std::string& path, const std::string& projectPathArg) = 0;
  // False when the user kept the project open.
  virtual bool closeProject() = 0;
  virtual void showOpenDialog() = 0;
  virtual bool hasUnsavedChanges() const = 0;
  // 0 without an assistant, 1 present, 2 working.
  virtual int assistantStatus() const = 0;
  virtual void stopAssistant() = 0;

protected:
  ~ProjectCommands() = default;
};

// Rendering the active composition to a file with the render settings.
class RenderCommands {
public:
  virtual void render() = 0;
  virtual void cancelRender() = 0;
  virtual bool isRendering() const = 0;
  virtual void setExportPreset(std::int32_t index) = 0;
  // The file (without extension) the render settings name.
  virtual std::string renderFileName() const = 0;
  // The name of the output a render would replace; empty when none is there.
  virtual std::string existingRenderOutput() const = 0;

protected:
  ~RenderCommands() = default;
};

// The sound output.
class SoundCommands {
public:
  // Plays at the preferences' volume (held to 0..1), or silent when muted.
  virtual void applyVolume() = 0;

protected:
  ~SoundCommands() = default;
};

// Paths shown to the user: on this platform "/" is already the separator.
std::string toNativeSeparators(const std::string& path);

class PanelContext {
public:
  // Everything of `state`. Not explicit: a panel is made from the state
  // wherever one is at hand (the panel table, the dialogs, the tests).
  PanelContext(AppState& state);

  core::Document& doc() const { return *doc_; }
  core::ObjectId activeComp() const { return navigation_->activeComp(); }
  Navigation& navigation() const { return *navigation_; }
  Selection& selection() const { return *selection_; }
  Playback& playback() const { return *playback_; }
  ViewerTools& viewerTools() const { return *viewerTools_; }
  Preferences& preferences() const { return *preferences_; }
  Dialogs& dialogs() const { return *dialogs_; }
  RenderSettings& renderSettings() const { return *renderSettings_; }
  EffectDrag& effectDrag() const { return *effectDrag_; }
  const StartUp& startUp() const { return *startUp_; }
  WindowServices& services() const { return status_->windowServices(); }
  StatusCommands& status() const { return *status_; }
  TimeCommands& time() const { return *time_; }
  LayerCommands& layers() const { return *layers_; }
  ProjectCommands& project() const { return *project_; }
  RenderCommands& rendering() const { return *rendering_; }
  SoundCommands& sound() const { return *sound_; }
  ViewOptions& viewOptions() const { return *viewOptions_; }
  TextMarking& textMarking() const { return *textMarking_; }
  PaintCounters& paintCounters() const { return *paintCounters_; }
  // The clock every time-driven decision of the state reads.
  const core::Clock& clock() const { return *clock_; }
  ViewerCommands& viewer() const { return *viewer_; }
  PictureSources& pictures() const { return *pictures_; }

private:
  core::Document* doc_;
  Navigation* navigation_;
  Selection* selection_;
  Playback* playback_;
  ViewerTools* viewerTools_;
  Preferences* preferences_;
  Dialogs* dialogs_;
  RenderSettings* renderSettings_;
  EffectDrag* effectDrag_;
  const StartUp* startUp_;
  StatusCommands* status_;
  TimeCommands* time_;
  LayerCommands* layers_;
  ProjectCommands* project_;
  RenderCommands* rendering_;
  SoundCommands* sound_;
  ViewOptions* viewOptions_;
  TextMarking* textMarking_;
  PaintCounters* paintCounters_;
  const core::Clock* clock_;
  ViewerCommands* viewer_;
  PictureSources* pictures_;
};

} // namespace tarn::app
