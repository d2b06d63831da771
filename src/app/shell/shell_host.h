#pragma once
// What the program's entry, its main loop, the key-command dispatcher and the
// update check ask of the application state and of the main window, one call
// each. The application state implements it through StateShellHost, the
// placeholder window until the main window takes its place; tests give small
// fakes over a real document.
#include "app/state/read_ahead.h"
#include "app/state/window_services.h"
#include "core/base/time.h"
#include "core/document/document.h"
#include "core/model/project.h"
#include "ui/widget.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarn::ui {
class Painter;
}

namespace tarn::app {

class Preview;

class ShellHost {
public:
  virtual ~ShellHost() = default;

  // ---- the window ----
  // The main window's operations the dispatcher and the loop call (dialogs,
  // panels, window actions, the timeline's keys, extensions); the do-nothing
  // services while there is no main window.
  virtual WindowServices& windowServices() = 0;
  // A layer set file (".qlayers") given at start or dropped on the window;
  // nothing opens one yet.
  virtual void openLayerFile(const std::string& path) { (void)path; }

  // ---- the project ----
  virtual core::Document& document() = 0;
  // A fresh project holding one composition "Main Comp".
  virtual void resetToMainComp() = 0;
  virtual void openPath(const std::string& path, const std::string& displayName) = 0;
  // Opens a project file read beforehand; without its own way, by reading
  // the file again.
  virtual void openReadAhead(ReadAhead ahead) { openPath(ahead.path, {}); }
  // One undo step "Import Files".
  virtual void importFiles(const std::vector<std::string>& paths) = 0;
  virtual std::string projectPath() const = 0;
  virtual void updateWindowTitle() = 0;
  virtual void writeScriptTypes() = 0;
  virtual void saveTabs() = 0;
  virtual std::string undoLabel() const = 0;
  virtual std::string redoLabel() const = 0;

  // ---- status and quitting ----
  // Logs "status: " + text and keeps it as the status line; empty clears it.
  virtual void setStatus(const std::string& text) = 0;
  virtual void requestQuit() = 0;
  // A quit asked from outside (a logout, a shutdown, a kill): no one can be
  // asked, so unsaved work goes to its autosave and the quit is granted even
  // while a render runs.
  virtual void quitFromOutside() = 0;
  virtual bool quitRequested() const = 0;

  // ---- what the main loop feeds and calls every frame ----
  virtual void setMouseButtonHeld(bool held) = 0;
  // An asynchronous file dialog's answer (kinds other than 1, the import),
  // with the number of the request it answers.
  virtual void onDialogResult(int kind, const std::string& path, int request) = 0;
  virtual void requestMissingCheck(bool announce) = 0;
  // True when a drop zone of the latest paint took the file.
  virtual bool dropOnZone(float x, float y, const std::string& path) = 0;
  // Before each paint: empties the drop zones and counts the paint, so only
  // zones registered from now on take drops.
  virtual void newPaintGeneration() = 0;
  virtual void tick(double now) = 0;
  virtual void pollRender() = 0;
  virtual void watchGpuMemory() = 0;
  // Null when the state has none.
  virtual Preview* preview() = 0;

  // ---- what the loop's statistics read ----
  virtual core::ObjectId activeComp() const = 0;
  virtual bool playing() const = 0;
  virtual bool automaticResolution() const = 0;
  virtual int resolutionLevel() const = 0;
  virtual bool adaptiveResolution() const = 0;
  virtual std::uint64_t shownPictures() const = 0;
  // What the window shows that changes without an input event, so the loop
  // paints only when something did.
  struct Activity {
    std::uint64_t stamp = 0;     // moves when anything but the viewer's picture changed
    std::uint64_t playhead = 0;  // moves when the playhead or the cached-frame map moved
    std::uint64_t message = 0;   // moves when the status message or the export's card changed
    std::uint64_t picture = 0;   // moves when the viewer's picture changed
    std::uint64_t progress = 0;  // moves when the export card's progress changed
    bool pictureWaiting = false; // a finished picture waits for the viewer's paint
    bool animating = false;      // the look changes from frame to frame (a fade)
    bool busy = false;           // playing or drawing: a change may come at any frame
    double wakeAt = std::numeric_limits<double>::infinity(); // a change due on its own
  };
  // Nothing ever changes on its own unless a state says so.
  virtual Activity activity(double now) {
    (void)now;
    return {};
  }
  // Where the window shows the export's progress, in a window of `window`
  // (points); empty when it shows none. A change of the progress alone is
  // painted there alone.
  virtual gfx::Rect progressArea(const gfx::Rect& window) const {
    (void)window;
    return {};
  }
  // Whether what the window paints over its panels (the paint hook) hides
  // all that lies under the progress area: a change of the progress alone
  // then paints that alone there, not the panels it covers.
  virtual bool progressHidesUnder() const { return false; }
  // Where the window shows the status message and the export's card, in a
  // window of `window` (points), whatever their text; empty when they may
  // show elsewhere. A change of them alone is painted there alone.
  virtual gfx::Rect messageArea(const gfx::Rect& window) const {
    (void)window;
    return {};
  }

  // ---- the playhead ----
  virtual std::int64_t playheadFrame() const = 0;
  // Clamped into [0, frameCount − 1].
  virtual void setFrame(std::int64_t frame) = 0;
  virtual std::int64_t frameCount() const = 0;
  // 30/1 without a composition.
  virtual std::pair<std::int32_t, std::int32_t> frameRate() const = 0;
  virtual core::Time frameToTime(std::int64_t frame) const = 0;
  virtual core::Time currentTime() const = 0;

  // ---- what the key-command dispatcher reads and writes ----
  // The viewer's pick mode runs (its pick callback is installed).
  virtual bool picking() const = 0;
  virtual void cancelPick() = 0;
  // The AI mask's prompt pick takes the picture's clicks; ending it clears
  // its layer and effect.
  virtual bool aiMaskPicking() const = 0;
  virtual void endAiMaskPick() = 0;
  virtual bool startPageShown() const = 0;
  // -1 when no marker is selected.
  virtual core::Time selectedMarkerTime() const = 0;
  virtual void setSelectedMarkerTime(core::Time time) = 0;
  virtual core::ObjectId selectedLayer() const = 0;
  virtual std::vector<core::ObjectId> selectedLayers() const = 0;
  // Exactly these layers, the first one primary.
  virtual void selectLayers(const std::vector<core::ObjectId>& layers) = 0;
  // With `navigate`, the current composition goes on the back stack and the
  // playhead goes to `time` (clamped to frame 0).
  virtual void openComp(core::ObjectId comp, bool navigate, core::Time time) = 0;
  virtual bool rippleCut() const = 0;
  virtual void setRippleCut(bool on) = 0;
  // 0 selection, 7 pen.
  virtual int currentTool() const = 0;
  virtual void setCurrentTool(int tool) = 0;
  virtual bool isRendering() const = 0;

  // ---- commands of the key-command dispatcher; each reports as it defines ----
  virtual void showOpenDialog() = 0;
  virtual void save() = 0;
  virtual void showSaveDialog() = 0;
  virtual void showImportDialog() = 0;
  virtual void undo() = 0;
  virtual void redo() = 0;
  virtual void cut() = 0;
  virtual void copy() = 0;
  virtual void paste() = 0;
  virtual void duplicateSelectedLayers() = 0;
  virtual void selectAllLayers() = 0;
  virtual void deleteSelectedLayers() = 0;
  virtual void newComp() = 0;
  virtual void addMarkerAtPlayhead() = 0;
  virtual void addTextLayer(bool editNow) = 0;
  virtual void addSolid() = 0;
  virtual void addAdjustmentLayer() = 0;
  virtual void addCamera() = 0;
  virtual void addLight() = 0;
  virtual void precomposeSelected() = 0;
  virtual void splitSelectedLayers() = 0;
  virtual void togglePlayback() = 0;
  virtual void cancelRender() = 0;

  // ---- the shortcut table ----
  // Loads the user's overrides over the default table.
  virtual void loadShortcuts() = 0;
  // The first command one of whose chords is (key, mods & 0xF); else, with
  // Shift held, the first that allows Shift as an extra, setting *extended.
  virtual std::optional<std::string> commandForKey(int key, int mods, bool* extended) const = 0;
};

// The main window as the entry and the loop see it: the UI host's root.
class ShellWindow : public ui::Widget {
public:
  // What lies above the panel tree each frame (drop previews, move guides).
  virtual void paintOverlays(ui::Painter& painter) = 0;
  // Reads layout.json into the window and the objects whose settings it keeps.
  virtual void loadSettings() = 0;
  // Writes them back; does nothing until main allows it.
  virtual void saveSettings() = 0;
  // Set by main before the first frame.
  bool settingsWritable = false;
};

} // namespace tarn::app
