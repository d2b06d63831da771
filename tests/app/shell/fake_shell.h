/*
 * Answers the shell interface from plain public fields: a test sets some to steer what its caller
 * is told and reads others to see what that caller did. Undo, redo and their labels work on a real
 * core::Document, whose composition also gives the frame count, while many other commands only
 * append their name to a list. Window services go through a nested object that writes back into
 * the same shell. Call makeComp first where frames matter; until then the composition id is 0 and
 * there is just one frame.
 */
#pragma once
// A shell host over a real document that records what the entry, the loop,
// the dispatcher and the update check asked of it.
#include "quiet_shell.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tarn::app::testing {

// What is not overridden here comes from QuietShell. Overrides that return a constant or do
// nothing leave no trace, so a test can only check what lands in a field or in the document.
class FakeShell : public QuietShell {
public:
  core::Document doc;
  core::ObjectId comp = 0;
  std::string path;
  std::int64_t playhead = 0;
  bool isPlaying = false;
  bool rendering = false;
  bool quit = false;
  bool mouseHeld = false;
  bool ripple = false;
  int tool = 0;
  // Starts at -1, which no marker at or after time 0 can have, so a test can tell an untouched
  // value from a marker at the start.
  core::Time markerTime = -1;
  std::uint64_t shown = 0;
  std::uint64_t paints = 0;
  int gpuWatches = 0;
  int ticks = 0;
  int quitRequests = 0;
  int outsideQuits = 0;
  int missingChecks = 0;
  std::vector<std::string> statuses;
  std::vector<std::string> opened;
  std::vector<std::vector<std::string>> imports;
  std::vector<std::pair<int, std::string>> dialogResults;
  std::vector<std::string> calls;      // the commands, by name, in order
  std::vector<std::string> installed;  // packages handed to the window
  std::vector<std::string> layerFiles; // layer set files handed over

  // The main window's side: the packages it is asked to install.
  struct Window final : WindowServices {
    explicit Window(FakeShell& s) : shell(s) {}
    // A reference back to the owner, which is why a copied shell would go on recording into the
    // one it was copied from.
    FakeShell& shell;
    void installPackage(const std::string& p) override { shell.installed.push_back(p); }
  };
  // Mutable because windowServices() is const yet hands out a non-const reference. Passing *this
  // during construction is fine, as the window only stores the reference.
  mutable Window window{*this};

  FakeShell() = default;
  FakeShell(const FakeShell&) = delete; // the window records into this one
  FakeShell& operator=(const FakeShell&) = delete;

  // Makes "Main Comp" at 30 fps, `seconds` long, and makes it active.
  core::ObjectId makeComp(double seconds = 10) {
    // The length is converted from seconds to ticks, with fractions below one tick cut off. The
    // rate of 30/1 has to match the 30 written into frameCount() and frameToTime().
    comp = doc.createComp("Main Comp", 1920, 1080, {30, 1},
                          static_cast<core::Time>(seconds * core::kTicksPerSecond), {0, 0, 0, 1}, 0,
                          false);
    return comp;
  }

  WindowServices& windowServices() const override { return window; }
  void openLayerFile(const std::string& p) override { layerFiles.push_back(p); }
  core::Document& document() override { return doc; }
  // Adds a new ten-second composition on each call and moves comp to it; the document is not
  // emptied first.
  void resetToMainComp() override { makeComp(); }
  // Nothing is read from disk: the path is noted and becomes the answer of projectPath(), while
  // the document stays as it was.
  void openPath(const std::string& p, const std::string&) override {
    opened.push_back(p);
    path = p;
  }
  void importFiles(const std::vector<std::string>& paths) override { imports.push_back(paths); }
  std::string projectPath() const override { return path; }
  void updateWindowTitle() override { calls.push_back("updateWindowTitle"); }
  void saveTabs() override {}
  // The label is the name of the latest history entry, or empty when there is nothing to undo, so
  // an unnamed step looks the same as no step here.
  std::string undoLabel() const override {
    return doc.history().empty() ? std::string() : doc.history().back().name;
  }
  std::string redoLabel() const override {
    return doc.redoStack().empty() ? std::string() : doc.redoStack().back().name;
  }
  void setStatus(std::string text) override { statuses.push_back(std::move(text)); }
  void requestQuit() override {
    // Counted before the render check, so a refused request still shows in quitRequests while quit
    // stays false.
    ++quitRequests;
    if (!rendering) quit = true; // refused while a render runs
  }
  void quitFromOutside() override {
    ++outsideQuits;
    quit = true; // granted even while a render runs
  }
  bool quitRequested() const override { return quit; }
  void setMouseButtonHeld(bool held) override { mouseHeld = held; }
  void onDialogResult(int kind, const std::string& p, int) override {
    dialogResults.push_back({kind, p});
  }
  void requestMissingCheck(bool) override { ++missingChecks; }
  bool dropOnZone(float, float, const std::string&) override { return false; }
  void newPaintGeneration() override { ++paints; }
  void tick(double) override { ++ticks; }
  void watchGpuMemory() override { ++gpuWatches; }
  Preview* preview() override { return nullptr; }
  core::ObjectId activeComp() const override { return comp; }
  bool playing() const override { return isPlaying; }
  bool automaticResolution() const override { return false; }
  int resolutionLevel() const override { return 0; }
  bool adaptiveResolution() const override { return false; }
  std::uint64_t shownPictures() const override { return shown; }
  // What the loop is told changed on its own.
  Activity changes;
  // The same answer is given on every call until the test changes the field; reading it does not
  // clear it.
  Activity activity(double) override { return changes; }
  // Where the export's progress shows; empty: nowhere.
  gfx::Rect progressCard;
  gfx::Rect progressArea(const gfx::Rect&) const override { return progressCard; }
  // Whether the paint hook's card hides the panels in that area.
  bool progressHides = false;
  bool progressHidesUnder() const override { return progressHides; }
  // Where the status message shows; empty: it may show anywhere.
  gfx::Rect messageBand;
  gfx::Rect messageArea(const gfx::Rect&) const override { return messageBand; }
  std::int64_t playheadFrame() const override { return playhead; }
  std::int64_t setFrame(std::int64_t frame) override {
    // Stores the clamped frame and returns it, so the caller learns where the playhead ended up.
    // In a ten-second composition, frame 500 becomes 299 and -3 becomes 0.
    return playhead = std::clamp<std::int64_t>(frame, 0, frameCount() - 1);
  }
  std::int64_t frameCount() const override {
    const core::CompData* c = doc.project.findComp(comp);
    // Ten seconds give 10 * 30 = 300 frames. A length under one frame would divide down to 0, so
    // at least 1 is returned; that also keeps setFrame's upper limit from falling below its lower
    // one, which std::clamp does not allow.
    return c ? std::max<std::int64_t>(1, c->duration * 30 / core::kTicksPerSecond) : 1;
  }
  core::Time frameToTime(std::int64_t frame) const override {
    // Multiplying before dividing keeps the precision: frame 45 is one and a half seconds of
    // ticks, where 45 / 30 taken first would give only one.
    return frame * core::kTicksPerSecond / 30;
  }
  core::Time currentTime() const override { return frameToTime(playhead); }
  bool picking() const override { return false; }
  // Recorded as "cancelPick", not under the method's own name, so tests must look for that word.
  void dropPickCallbacks() override { calls.push_back("cancelPick"); }
  bool aiMaskPicking() const override { return false; }
  void endAiMaskPick() override { calls.push_back("endAiMaskPick"); }
  bool startPageShown() const override { return false; }
  core::Time selectedMarkerTime() const override { return markerTime; }
  void setSelectedMarkerTime(core::Time t) override { markerTime = t; }
  core::ObjectId selectedLayer() const override { return 0; }
  std::vector<core::ObjectId> selectedLayers() const override { return {}; }
  void selectLayers(const std::vector<core::ObjectId>&) override {}
  void openComp(core::ObjectId, bool, core::Time) override {}
  bool rippleCutting() const override { return ripple; }
  void setRippleCut(bool on) override { ripple = on; }
  int currentTool() const override { return tool; }
  void setCurrentTool(int t) override { tool = t; }
  bool isRendering() const override { return rendering; }
  void showOpenDialog() override { calls.push_back("showOpenDialog"); }
  bool save() override {
    // Reports success without writing a file, so callers take the path that follows a good save.
    calls.push_back("save");
    return true;
  }
  void showSaveDialog() override { calls.push_back("showSaveDialog"); }
  void showImportDialog() override { calls.push_back("showImportDialog"); }
  // Undo and redo act on the document and are not added to calls; a test sees them through the
  // document or the two labels.
  void undo() override { doc.undo(); }
  void redo() override { doc.redo(); }
  void cut() override { calls.push_back("cut"); }
  bool copy() override {
    calls.push_back("copy");
    return true;
  }
  void paste() override { calls.push_back("paste"); }
  void duplicateSelectedLayers() override { calls.push_back("duplicateSelectedLayers"); }
  void selectAllLayers() override { calls.push_back("selectAllLayers"); }
  void deleteSelectedLayers() override { calls.push_back("deleteSelectedLayers"); }
  void newComp() override { calls.push_back("newComp"); }
  void addMarkerAtPlayhead() override { calls.push_back("addMarkerAtPlayhead"); }
  void addTextLayer(bool) override { calls.push_back("addTextLayer"); }
  void addSolid() override { calls.push_back("addSolid"); }
  void addAdjustmentLayer() override { calls.push_back("addAdjustmentLayer"); }
  void addCamera() override { calls.push_back("addCamera"); }
  void addLight() override { calls.push_back("addLight"); }
  void precomposeSelected() override { calls.push_back("precomposeSelected"); }
  void splitSelectedLayers() override { calls.push_back("splitSelectedLayers"); }
  // Flips the field that playing() reports, so a second call stops playback again; the playhead
  // does not move by itself.
  void togglePlayback() override { isPlaying = !isPlaying; }
  void cancelRender() override { calls.push_back("cancelRender"); }
  void loadShortcuts() override {}
  // No key is bound to a command here, so key events reach whatever the caller does with unbound
  // keys.
  std::optional<std::string> commandForKey(int, int, bool*) const override { return std::nullopt; }
};

} // namespace tarn::app::testing
