/*
 * Puts one object behind two interfaces: the shell drives the program through ShellHost, and the
 * preview reads the project and reports back through PreviewHost. Both sides share the document,
 * the playhead and the playing flag, so a change made by one is what the other reads next.
 * Features without an implementation either do nothing, give a fixed neutral answer, or go through
 * notYet() to the status line. The preview is handed over after construction and has to be
 * released before the data it reads.
 */
#pragma once
// The application state the program runs on until the real one exists: a
// project with "Main Comp" in a real document, a playhead, the status line,
// quitting and the preview's tick. A command it cannot do yet says so in the
// status line.
#include "app/shell_host.h"
#include "audio/library.h"
#include "preview/preview_host.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarn::app {

class InterimAppState final : public ShellHost, public PreviewHost {
public:
  InterimAppState();
  ~InterimAppState() override;

  // Set by main: the GPU context (may stay null), the window's title setter
  // and the clock the status line stamps its texts with.
  gpu::Context* context = nullptr;
  // May stay empty; updateWindowTitle() then does nothing.
  std::function<void(const std::string&)> setWindowTitle;
  // May stay empty; status texts are then stamped 0.
  std::function<double()> clock;
  std::string programFolder;
  // Made by main after the rest, kept to the end.
  void setPreview(std::unique_ptr<Preview> preview);

  // The last text stays here until another replaces it; statusTime() tells a reader how old it is
  // on the scale of `clock`.
  const std::string& status() const { return status_; }
  double statusTime() const { return statusTime_; }

  // ---- ShellHost ----
  core::Document& document() override { return *document_; }
  void resetToMainComp() override;
  void openPath(const std::string& path, const std::string& displayName) override;
  void importFiles(const std::vector<std::string>& paths) override;
  std::string projectPath() const override { return projectPath_; }
  void updateWindowTitle() override;
  // An empty body: the shell can call it at any time without effect. The same holds for the other
  // methods here that have one.
  void writeScriptTypes() override {}
  void saveTabs() override {}
  std::string undoLabel() const override;
  std::string redoLabel() const override;
  void setStatus(const std::string& text) override;
  void requestQuit() override;
  bool quitRequested() const override { return quit_; }
  void setMouseButtonHeld(bool held) override { mouseHeld_ = held; }
  void onDialogResult(int kind, const std::string& path) override;
  void requestMissingCheck(bool) override {}
  // False tells the caller that the drop was not taken.
  bool dropOnZone(float, float, const std::string&) override { return false; }
  void newPaintGeneration() override { ++paintGeneration_; }
  void tick(double now) override;
  void pollRender() override {}
  void watchGpuMemory() override {}
  Preview* preview() override { return preview_.get(); }
  core::ObjectId activeComp() const override { return comp_; }
  bool playing() const override { return playing_; }
  // The resolution answers are fixed: not automatic, not adaptive, level 0.
  bool automaticResolution() const override { return false; }
  int resolutionLevel() const override { return 0; }
  bool adaptiveResolution() const override { return false; }
  std::uint64_t shownPictures() const override { return 0; }
  // The playhead is kept as a frame number; currentTime() derives the time from it, so a change of
  // frame rate moves the time and not the frame.
  std::int64_t playheadFrame() const override { return playhead_; }
  void setFrame(std::int64_t frame) override;
  std::int64_t frameCount() const override;
  std::pair<std::int32_t, std::int32_t> frameRate() const override;
  core::Time frameToTime(std::int64_t frame) const override;
  core::Time currentTime() const override { return frameToTime(playhead_); }
  bool picking() const override { return false; }
  void cancelPick() override {}
  bool startPageShown() const override { return false; }
  // Holds a time rather than a marker id. Opening or resetting a project sets it back to -1, so a
  // time from the old project does not linger.
  core::Time selectedMarkerTime() const override { return selectedMarker_; }
  void setSelectedMarkerTime(core::Time time) override { selectedMarker_ = time; }
  // Answers 0, in step with the empty list below: code that asks either way finds no selected
  // layer.
  core::ObjectId selectedLayer() const override { return 0; }
  std::vector<core::ObjectId> selectedLayers() const override { return {}; }
  void selectLayers(const std::vector<core::ObjectId>&) override {}
  void openComp(core::ObjectId, bool, core::Time) override {}
  bool rippleCut() const override { return rippleCut_; }
  void setRippleCut(bool on) override { rippleCut_ = on; }
  int currentTool() const override { return tool_; }
  void setCurrentTool(int tool) override { tool_ = tool; }
  bool isRendering() const override { return false; }
  // Says so in the status line instead of failing silently; the text passed is the start of the
  // sentence that notYet() completes.
  void showOpenDialog() override { notYet("Opening projects from a dialog"); }
  void save() override { notYet("Saving"); }
  void showSaveDialog() override { notYet("Saving"); }
  void showImportDialog() override { notYet("Importing"); }
  void undo() override;
  void redo() override;
  void cut() override { notYet("Cut"); }
  void copy() override { notYet("Copy"); }
  void paste() override { notYet("Paste"); }
  void duplicateSelectedLayers() override { notYet("Duplicating layers"); }
  void selectAllLayers() override { notYet("Selecting layers"); }
  void deleteSelectedLayers() override { notYet("Deleting layers"); }
  void newComp() override { notYet("New compositions"); }
  void addMarkerAtPlayhead() override { notYet("Markers"); }
  void addTextLayer(bool) override { notYet("Text layers"); }
  void addSolid() override { notYet("Solids"); }
  void addAdjustmentLayer() override { notYet("Adjustment layers"); }
  void addCamera() override { notYet("Cameras"); }
  void addLight() override { notYet("Lights"); }
  void precomposeSelected() override { notYet("Pre-composing"); }
  void splitSelectedLayers() override { notYet("Splitting layers"); }
  void togglePlayback() override;
  void cancelRender() override {}
  void loadShortcuts() override;
  std::optional<std::string> commandForKey(int key, int mods, bool* extended) const override;

  // ---- PreviewHost ----
  const core::Project& project() const override { return document_->project; }
  // Stores the frame as given, unlike setFrame(), which clamps it to the composition. The caller
  // must stay in range.
  void setPlayheadFrame(std::int64_t frame) override { playhead_ = frame; }
  // Lets the preview set the flag that togglePlayback() leaves alone in cache mode.
  void setPlaying(bool on) override { playing_ = on; }
  bool transparencyGrid() const override { return false; }
  bool useProxies() const override { return false; }
  std::int64_t documentRevision() const override { return document_->revision(); }
  int undoGroupDepth() const override { return document_->groupDepth(); }
  // Hands on the pointer set by main, which may be null, so callers have to check it.
  gpu::Context* gpuContext() override { return context; }
  // Null: there is no audio player here, though audioSources() does give a library.
  audio::Player* audioPlayer() override { return nullptr; }
  // Merely kept for the preview, which both sets and reads it; nothing in this class acts on the
  // number.
  std::int64_t audioPlanRevision() const override { return audioPlanRevision_; }
  void setAudioPlanRevision(std::int64_t revision) override { audioPlanRevision_ = revision; }
  audio::Library& audioSources() override { return audioSources_; }
  std::pair<std::int64_t, std::int64_t> playRange() const override;
  void clearRendererCaches() override {}
  void showRigAtRest(core::SceneFrame&) override {}

private:
  void notYet(const std::string& what);
  // Looks the composition up on each call instead of keeping a pointer, which would dangle once a
  // project is replaced. Callers have to handle null.
  const core::CompData* comp() const { return document_->project.findComp(comp_); }

  // Never null: the constructor fills it, and resetting or opening puts a new document in its
  // place.
  std::unique_ptr<core::Document> document_;
  // The active composition; 0 while there is none.
  core::ObjectId comp_ = 0;
  std::string projectPath_;
  // A frame index, not a time in ticks.
  std::int64_t playhead_ = 0;
  bool playing_ = false;
  bool quit_ = false;
  bool mouseHeld_ = false;
  bool rippleCut_ = false;
  int tool_ = 0;
  // A time in ticks; -1 is the starting value and the one after a project change.
  core::Time selectedMarker_ = -1;
  std::uint64_t paintGeneration_ = 0;
  std::int64_t audioPlanRevision_ = -1;
  std::string status_;
  double statusTime_ = 0;
  audio::Library audioSources_;
  // Last: released first, so the render thread stops while the rest exists.
  std::unique_ptr<Preview> preview_;
};

} // namespace tarn::app
