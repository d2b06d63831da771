#pragma once
// The application state as the program's entry, main loop and key-command
// dispatcher see it. The window's operations are the state's window services:
// the main window once it is made, the do-nothing services before.
#include "app/shell/shell_host.h"
#include "app/state/app_state.h"

namespace tarn::app {

class StateShellHost final : public ShellHost {
public:
  explicit StateShellHost(AppState& state);

  AppState& state() { return state_; }

  WindowServices& windowServices() override { return state_.windowServices(); }

  core::Document& document() override { return state_.doc(); }
  void resetToMainComp() override { state_.resetToMainComp(); }
  void openPath(const std::string& path, const std::string& projectPath) override {
    state_.openPath(path, projectPath);
  }
  void openReadAhead(ReadAhead ahead) override { state_.openReadAhead(std::move(ahead)); }
  void importFiles(const std::vector<std::string>& paths) override;
  std::string projectPath() const override { return state_.file().path(); }
  void updateWindowTitle() override { state_.updateWindowTitle(); }
  void writeScriptTypes() override { state_.writeScriptTypes(); }
  void saveTabs() override { state_.saveTabs(); }
  std::string undoLabel() const override { return state_.undoLabel(); }
  std::string redoLabel() const override { return state_.redoLabel(); }

  void setStatus(const std::string& text) override { state_.setStatus(text); }
  void requestQuit() override { state_.requestQuit(); }
  void quitFromOutside() override;
  bool quitRequested() const override { return state_.dialogs().quitRequested(); }

  void setMouseButtonHeld(bool held) override { state_.paintCounters().setMouseHeld(held); }
  void onDialogResult(int kind, const std::string& path, int request) override {
    state_.onDialogResult(kind, path, request);
  }
  void requestMissingCheck(bool) override {}
  bool dropOnZone(float, float, const std::string&) override { return false; }
  void newPaintGeneration() override { state_.paintCounters().newFrameStamp(); }
  void tick(double now) override { state_.tick(now); }
  void pollRender() override { state_.pollRender(); }
  void watchGpuMemory() override { state_.watchGpuMemory(); }
  Preview* preview() override { return state_.engines().preview(); }

  core::ObjectId activeComp() const override { return state_.navigation().activeComp(); }
  bool playing() const override { return state_.playback().playing(); }
  bool automaticResolution() const override { return state_.viewOptions().resolutionAuto(); }
  int resolutionLevel() const override { return state_.viewOptions().resolution(); }
  bool adaptiveResolution() const override { return state_.viewOptions().adaptiveResolution(); }
  std::uint64_t shownPictures() const override;
  Activity activity(double now) override;
  gfx::Rect progressArea(const gfx::Rect& window) const override;
  bool progressHidesUnder() const override;
  gfx::Rect messageArea(const gfx::Rect& window) const override;

  std::int64_t playheadFrame() const override { return state_.playback().frame(); }
  void setFrame(std::int64_t frame) override { state_.setFrame(frame); }
  std::int64_t frameCount() const override { return state_.frameCount(); }
  std::pair<std::int32_t, std::int32_t> frameRate() const override { return state_.frameRate(); }
  core::Time frameToTime(std::int64_t frame) const override { return state_.frameToTime(frame); }
  core::Time currentTime() const override { return state_.currentTime(); }

  bool picking() const override { return static_cast<bool>(state_.viewerTools().onPick()); }
  void cancelPick() override;
  bool aiMaskPicking() const override { return state_.aiMaskPickActive(); }
  void endAiMaskPick() override { state_.endAiMaskPick(); }
  bool startPageShown() const override { return state_.dialogs().projectClosed(); }
  core::Time selectedMarkerTime() const override { return state_.marks().lastMarkerTime(); }
  void setSelectedMarkerTime(core::Time time) override { state_.marks().setLastMarkerTime(time); }
  core::ObjectId selectedLayer() const override { return state_.selection().selectedLayer(); }
  std::vector<core::ObjectId> selectedLayers() const override { return state_.selectedLayers(); }
  void selectLayers(const std::vector<core::ObjectId>& layers) override;
  void openComp(core::ObjectId comp, bool navigate, core::Time time) override {
    state_.openComp(comp, navigate, time);
  }
  bool rippleCut() const override { return state_.rippleCutting(); }
  void setRippleCut(bool on) override { state_.setRippleCut(on); }
  int currentTool() const override { return state_.viewerTools().tool(); }
  void setCurrentTool(int tool) override { state_.viewerTools().setTool(tool); }
  bool isRendering() const override { return state_.isRendering(); }

  void showOpenDialog() override { state_.showOpenDialog(); }
  void save() override { state_.save(); }
  void showSaveDialog() override { state_.showSaveDialog(); }
  void showImportDialog() override { state_.showImportDialog(); }
  void undo() override { state_.undo(); }
  void redo() override { state_.redo(); }
  void cut() override { state_.cut(); }
  void copy() override { state_.copy(); }
  void paste() override { state_.paste(); }
  void duplicateSelectedLayers() override { state_.duplicateSelectedLayers(); }
  void selectAllLayers() override { state_.selectAllLayers(); }
  void deleteSelectedLayers() override { state_.deleteSelectedLayers(); }
  void newComp() override { state_.newComp(); }
  void addMarkerAtPlayhead() override { state_.addMarkerAtPlayhead(); }
  void addTextLayer(bool editNow) override { state_.addTextLayer(editNow); }
  void addSolid() override { state_.addSolid(); }
  void addAdjustmentLayer() override { state_.addAdjustmentLayer(); }
  void addCamera() override { state_.addCamera(); }
  void addLight() override { state_.addLight(); }
  void precomposeSelected() override { state_.precomposeSelected(); }
  void splitSelectedLayers() override { state_.splitSelectedLayers(); }
  void togglePlayback() override { state_.togglePlayback(); }
  void cancelRender() override { state_.cancelRender(); }

  void loadShortcuts() override;
  std::optional<std::string> commandForKey(int key, int mods, bool* extended) const override;

private:
  AppState& state_;
};

} // namespace tarn::app
