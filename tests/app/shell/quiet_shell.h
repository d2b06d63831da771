/*
 * Gives a test a complete command target without application state behind it. Code under test asks
 * the host for a command group, gets the same object back as that group's interface, and its
 * virtual call lands either on the default here or on the override of a derived fake. The defaults
 * keep no record of earlier calls, so a setter never changes what a later getter answers, and no
 * order of calls is needed. One command does pass something on: opening a project that was read
 * ahead hands its path to openPath.
 */
#pragma once
// The base of the tests' shell hosts: the command interfaces are the host
// itself, and every command does nothing and answers as an empty state
// would (no composition, frame 0, no selection, no render). A fake overrides
// the commands it records or acts on; the shell's own reads it declares
// itself.
#include "app/quiet_commands.h"
#include "app/shell/shell_host.h"
#include "ui/menu.h"

#include <string>
#include <utility>
#include <vector>

namespace tarn::app::testing {

// Every interface is a base of the one object, so a fake overrides a command directly in its own
// class and needs no separate object per group. The project, rendering and viewer tool groups come
// in through their Quiet bases, which is why they have an accessor below but no section of
// overrides.
class QuietShell : public ShellHost,
                   public StatusCommands,
                   public TimeCommands,
                   public LayerCommands,
                   public HistoryCommands,
                   public EditCommands,
                   public NavigationCommands,
                   public ClipboardCommands,
                   public QuietProject,
                   public QuietRendering,
                   public CompCommands,
                   public ItemCommands,
                   public SelectionCommands,
                   public QuietViewerTools,
                   public ShellCommands {
public:
  // The accessors return the host as a base reference, and dispatch stays virtual: a fake that
  // overrides undo() is reached through history().undo() without touching the accessor.
  StatusCommands& status() override { return *this; }
  TimeCommands& time() override { return *this; }
  LayerCommands& layers() override { return *this; }
  EditCommands& edits() override { return *this; }
  ClipboardCommands& clipboard() override { return *this; }
  ProjectCommands& project() override { return *this; }
  RenderCommands& rendering() override { return *this; }
  CompCommands& comps() override { return *this; }
  ItemCommands& items() override { return *this; }
  SelectionCommands& selecting() override { return *this; }
  HistoryCommands& history() override { return *this; }
  NavigationCommands& navigating() override { return *this; }
  ViewerToolCommands& viewerToolCommands() override { return *this; }
  ShellCommands& shell() override { return *this; }

  // ---- the status line ----
  void setStatus(std::string) override {}
  void log(std::string_view) const override {}
  std::string productDir() const override { return {}; }
  // The reference is to a member of this host, so it must not be kept after the host is destroyed.
  WindowServices& windowServices() const override { return noWindow_; }

  // ---- time ----
  const core::CompData* activeCompData() const override { return nullptr; }
  std::int64_t frameCount() const override { return 1; }
  // Does not follow frameRate(): at 30/1, frame 30 would be one second, yet the answer is 0. A
  // fake whose playhead moves has to override this together with currentTime() and setFrame().
  core::Time frameToTime(std::int64_t) const override { return 0; }
  core::Time currentTime() const override { return 0; }
  // The returned frame is the one landed on, not the one asked for: setFrame(12) gives 0, in
  // keeping with a frameCount() of 1.
  std::int64_t setFrame(std::int64_t) override { return 0; }
  // A numerator and a denominator, both nonzero, so a caller can divide by either.
  std::pair<std::int32_t, std::int32_t> frameRate() const override { return {30, 1}; }
  // Spans one frame, as frameCount() does, so its length is 1 and not zero.
  std::pair<std::int64_t, std::int64_t> playRange() const override { return {0, 1}; }

  // ---- layers ----
  void addEffect(const std::string&) override {}
  void addEffectToLayer(core::ObjectId, const std::string&) override {}
  void addAdjustmentLayer() override {}
  void addCamera() override {}
  void addLight() override {}
  void addNull() override {}
  void addParticles() override {}
  void addSolid() override {}
  void addTextLayer(bool) override {}
  void addShapeLayerCentred(core::LayerKind) override {}
  void addPolyline(const core::Path&) override {}
  void addPolyline3D(const core::Path&) override {}
  void newComp() override {}
  void addMarkerAtPlayhead() override {}
  std::vector<ui::MenuItem> newLayerItems() override { return {}; }
  std::vector<ui::MenuItem> primitiveItems() override { return {}; }

  // ---- the undo history ----
  std::string undoLabel() const override { return {}; }
  void undo() override {}
  void redo() override {}

  // ---- edits ----
  void deleteSelectedLayers() override {}
  void duplicateSelectedLayers() override {}
  void splitSelectedLayers() override {}
  void trimToPlayhead(bool) override {}
  void precomposeSelected() override {}
  bool rippleCutting() const override { return false; }
  // The flag is dropped: rippleCutting() still answers false after setRippleCut(true).
  void setRippleCut(bool) override {}
  void rippleDelete(core::ObjectId) override {}
  void deleteItem(core::ObjectId) override {}
  void deleteItems(const std::vector<core::ObjectId>&) override {}

  // ---- the clipboard ----
  bool canPaste() const override { return false; }
  bool copy() override { return false; }
  bool copyLayers() override { return false; }
  void cut() override {}
  void copyPieces(core::LayerPieces) override {}
  void paste() override {}
  bool hasPiecesToPaste() const override { return false; }

  // ---- the selection ----
  std::vector<core::ObjectId> selectedLayers() const override { return {}; }
  // Agrees with the empty selectedLayers(); a fake that reports a selection should override both,
  // or the two answers contradict each other.
  bool isLayerSelected(core::ObjectId) const override { return false; }
  void selectLayer(core::ObjectId, bool, bool) override {}
  void selectAllLayers() override {}
  void clearLayerSelection() override {}
  void selectLinkedLayers() override {}
  std::vector<core::ObjectId> selectedItems() const override { return {}; }
  bool isItemSelected(core::ObjectId) const override { return false; }

  // ---- compositions ----
  void openComp(core::ObjectId, bool, core::Time) override {}
  void closeComp(core::ObjectId) override {}
  void goBack() override {}
  void togglePlayback() override {}
  // Constant, so a caller that compares generations sees no change, even after a project is
  // opened.
  std::int64_t projectGeneration() const override { return 0; }

  // ---- project items ----
  void showImportDialog() override {}
  void dropItem(core::ObjectId, gfx::Point) override {}

  // ---- the shell's own commands ----
  void resetToMainComp() override {}
  // As the state does: a project read ahead opens as its path would.
  void openReadAhead(ReadAhead ahead) override { openPath(ahead.path, {}); }
  bool save() override { return false; }
  void showSaveDialog() override {}
  void updateWindowTitle() override {}
  void saveTabs() override {}
  std::string redoLabel() const override { return {}; }
  void requestQuit() override {}
  void onDialogResult(int, const std::string&, int) override {}
  void tick(double) override {}
  void watchGpuMemory() override {}

private:
  // Mutable because windowServices() is const yet hands out a non-const reference.
  mutable WindowServices noWindow_;
};

} // namespace tarn::app::testing
