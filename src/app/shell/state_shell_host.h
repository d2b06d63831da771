#pragma once
// The application state as the program's entry, main loop and key-command
// dispatcher see it: the state's command interfaces, and what the shell
// reads off its parts. The window's operations are the state's window
// services: the main window once it is made, the do-nothing services before.
#include "app/shell/shell_host.h"
#include "app/state/app_state.h"

namespace tarn::app {

class StateShellHost final : public ShellHost {
public:
  explicit StateShellHost(AppState& state);

  AppState& state() { return state_; }

  // The state is each of the command interfaces itself, but for the time,
  // the selection, rendering to files, the new layers, the layer edits, the
  // viewer's tools and the clipboard.
  StatusCommands& status() override { return state_; }
  TimeCommands& time() override { return state_.time(); }
  LayerCommands& layers() override { return state_.creation(); }
  EditCommands& edits() override { return state_.layerEdits(); }
  ClipboardCommands& clipboard() override { return state_.copyPaste(); }
  ProjectCommands& project() override { return state_; }
  RenderCommands& rendering() override { return state_.exports(); }
  CompCommands& comps() override { return state_; }
  ItemCommands& items() override { return state_.footage(); }
  SelectionCommands& selecting() override { return state_.selecting(); }
  HistoryCommands& history() override { return state_; }
  NavigationCommands& navigating() override { return state_.layerEdits(); }
  ViewerToolCommands& viewerToolCommands() override { return state_.targeting(); }
  ShellCommands& shell() override { return state_; }

  // What the shell reads off the state's parts.
  core::Document& document() override { return state_.doc(); }
  void importFiles(const std::vector<std::string>& paths) override;
  std::string projectPath() const override { return state_.file().path(); }
  void quitFromOutside() override;
  bool quitRequested() const override { return state_.dialogs().quitRequested(); }

  void setMouseButtonHeld(bool held) override { state_.paintCounters().setMouseHeld(held); }
  void requestMissingCheck(bool) override {}
  bool dropOnZone(float, float, const std::string&) override { return false; }
  void newPaintGeneration() override { state_.paintCounters().newFrameStamp(); }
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

  bool picking() const override { return static_cast<bool>(state_.viewerTools().onPick()); }
  bool aiMaskPicking() const override { return state_.targeting().aiMaskPickActive(); }
  bool startPageShown() const override { return state_.dialogs().projectClosed(); }
  core::Time selectedMarkerTime() const override { return state_.marks().lastMarkerTime(); }
  void setSelectedMarkerTime(core::Time time) override { state_.marks().setLastMarkerTime(time); }
  core::ObjectId selectedLayer() const override { return state_.selection().selectedLayer(); }
  void selectLayers(const std::vector<core::ObjectId>& layers) override;
  int currentTool() const override { return state_.viewerTools().tool(); }
  void setCurrentTool(int tool) override { state_.viewerTools().setTool(tool); }

  void loadShortcuts() override;
  std::optional<std::string> commandForKey(int key, int mods, bool* extended) const override;

private:
  AppState& state_;
};

} // namespace tarn::app
