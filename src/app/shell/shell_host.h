#pragma once
// What the program's entry, its main loop, the key-command dispatcher and the
// update check ask of the application state and of the main window. The
// state's commands come through the command interfaces the state implements;
// what the shell alone reads is declared here. The application state
// implements it through StateShellHost, the placeholder window until the
// main window takes its place; tests give small fakes over a real document.
#include "app/state/panel_context.h"
#include "app/state/shell_commands.h"
#include "app/state/viewer_commands.h"
#include "app/state/window_services.h"
#include "core/base/time.h"
#include "core/document/document.h"
#include "core/model/project.h"
#include "preview/play_state.h"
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

class ShellHost : public PlayState {
public:
  virtual ~ShellHost() = default;

  // ---- the state's commands ----
  // The interfaces the state's panels use, as the shell runs them: each
  // operation is declared once, there. Without a main window the status's
  // window services are the do-nothing ones.
  virtual StatusCommands& status() = 0;
  virtual TimeCommands& time() = 0;
  virtual LayerCommands& layers() = 0;
  virtual EditCommands& edits() = 0;
  virtual ClipboardCommands& clipboard() = 0;
  virtual ProjectCommands& project() = 0;
  virtual RenderCommands& rendering() = 0;
  virtual CompCommands& comps() = 0;
  virtual ItemCommands& items() = 0;
  virtual SelectionCommands& selecting() = 0;
  virtual HistoryCommands& history() = 0;
  virtual NavigationCommands& navigating() = 0;
  // The viewer's tools, for the dispatcher's keys that end a pick.
  virtual ViewerToolCommands& viewerToolCommands() = 0;
  // What only the shell runs.
  virtual ShellCommands& shell() = 0;

  // ---- the project ----
  virtual core::Document& document() = 0;
  // A layer set file (".qlayers") given at start or dropped on the window;
  // nothing opens one yet.
  virtual void openLayerFile(const std::string& path) { (void)path; }
  // One undo step "Import Files".
  virtual void importFiles(const std::vector<std::string>& paths) = 0;
  virtual std::string projectPath() const = 0;

  // ---- status and quitting ----
  // A quit asked from outside (a logout, a shutdown, a kill): no one can be
  // asked, so unsaved work goes to its autosave and the quit is granted even
  // while a render runs.
  virtual void quitFromOutside() = 0;
  virtual bool quitRequested() const = 0;

  // ---- what the main loop feeds and calls every frame ----
  virtual void setMouseButtonHeld(bool held) = 0;
  virtual void requestMissingCheck(bool announce) = 0;
  // True when a drop zone of the latest paint took the file.
  virtual bool dropOnZone(float x, float y, const std::string& path) = 0;
  // Before each paint: empties the drop zones and counts the paint, so only
  // zones registered from now on take drops.
  virtual void newPaintGeneration() = 0;
  // Null when the state has none.
  virtual Preview* preview() = 0;

  // ---- what the loop's statistics read ----
  // The active composition, the playhead, playing and the resolution come
  // from PlayState, as the preview reads them.
  virtual bool automaticResolution() const = 0;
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

  // ---- what the key-command dispatcher reads and writes ----
  // The viewer's pick mode runs (its pick callback is installed).
  virtual bool picking() const = 0;
  // The AI mask's prompt pick takes the picture's clicks.
  virtual bool aiMaskPicking() const = 0;
  virtual bool startPageShown() const = 0;
  // -1 when no marker is selected.
  virtual core::Time selectedMarkerTime() const = 0;
  virtual void setSelectedMarkerTime(core::Time time) = 0;
  virtual core::ObjectId selectedLayer() const = 0;
  // Exactly these layers, the first one primary.
  virtual void selectLayers(const std::vector<core::ObjectId>& layers) = 0;
  // 0 selection, 7 pen.
  virtual int currentTool() const = 0;
  virtual void setCurrentTool(int tool) = 0;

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
