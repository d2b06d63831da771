#pragma once
// What the state's commands ask of the window and its panels: dialogs, the
// timeline's key selection, the effect controls' piece selection, where a
// point lies on the window. The window implements it and lends itself to
// the state for its lifetime (AppState::lend); without a window the state
// asks the do-nothing base, so every command also runs windowless.
#include "core/base/time.h"
#include "core/document/layer_pieces.h"
#include "core/model/property.h"
#include "gfx/types.h"
#include "platform/events.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarn::ui {
struct MenuItem;
} // namespace tarn::ui

namespace tarn::app {

// The keys of one property the timeline has selected.
struct KeyTrack {
  core::PropertyRef ref;
  std::string effectKey; // catalogue key of the effect; empty for the layer's own property
  std::vector<core::Keyframe> keys;
};

class WindowServices {
public:
  virtual ~WindowServices() = default;

  // ---- dialogs and window commands ----
  virtual void showNewProjectDialog() {}
  // The answer of the location dialog the New Project dialog opened.
  virtual void newProjectLocationChosen(const std::string& path);
  virtual void askRestoreAutosave(const std::string& path);
  // False when there is nobody to ask: the quit then goes ahead.
  virtual bool askSaveChanges();
  // False when there is nobody to confirm: the caller decides alone.
  virtual bool confirmAction(std::string title, std::vector<std::string> lines, std::string okLabel,
                             std::function<void()> action);
  // Questions asked for a script: yes or no, and a text. Every way of closing
  // one that is not OK answers it once (false, none); without a window they
  // answer so at once.
  virtual void showConfirm(std::string title, std::vector<std::string> lines, std::string okLabel,
                           std::function<void(bool)> done);
  virtual void askText(std::string title, std::string value, std::string placeholder,
                       std::string okLabel, std::function<void(std::optional<std::string>)> done);
  // The system's file dialogs for a project; their answers come back
  // through the state's dialog results.
  virtual void openProjectDialog(int kind);
  virtual void saveProjectDialog(int kind, const std::string& defaultPath);
  // Shows a panel, or the dialog an id of the form "@name" stands for.
  virtual void showPanel(const std::string& id);
  virtual void runAction(const std::string& commandId);
  // The rows of a menu of the menu bar by its name.
  virtual std::vector<ui::MenuItem> menuItems(const std::string& menu) const;
  virtual void saveUiSettings() {}
  virtual void setWindowTitle(const std::string& title);
  virtual void installPackage(const std::string& path);
  virtual void tickExtensionPanels() {}
  virtual void runExtensionCommand(const std::string& fullId);
  // An extension's file dialog answered: the request's number and the path.
  virtual void extensionFileChosen(int request, const std::string& path);
  // The system's open (or save) dialog for one file; the request's number,
  // 0 when none shows. The answer comes back to the state's dialog results
  // under `kind`.
  virtual int showFileDialog(int kind, bool save, const std::string& name,
                             const std::vector<platform::FileFilter>& filters);

  // ---- the timeline ----
  virtual std::vector<KeyTrack> keyTracks();
  virtual void deleteSelectedKeys() {}
  virtual void clearKeySelection() {}
  // The number of segments eased; negative when there is no window.
  virtual int easeSelectedKeys(core::EaseHandle outgoing, core::EaseHandle incoming);
  virtual void revealProperties(char letter, bool add);
  virtual std::vector<core::KeySelection> selectedKeyTimes();
  virtual void setSelectedKeyTimes(std::vector<core::KeySelection> list);

  // ---- where a window point lies ----
  // The layer index a drop there goes to, -1 none.
  virtual int timelineIndexAt(gfx::Point point);
  virtual bool isOverViewer(gfx::Point point);
  // The layer an effect dropped there lands on, 0 none.
  virtual core::ObjectId effectAtPoint(gfx::Point point);

  // ---- the effect controls ----
  virtual std::optional<core::LayerPieces> selectedPieces();
  virtual void clearPieceSelection() {}
  virtual void editLayerText(core::ObjectId layer);

  // ---- the pointer ----
  // A value-scrubbing drag with no bound on its distance, started in a
  // button handler; it ends at the next button release. Nothing without a
  // window.
  virtual void beginRelativeMouse() {}
};

} // namespace tarn::app
