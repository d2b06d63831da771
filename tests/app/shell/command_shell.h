/*
 * Lets a test run commands and key presses without an application state or a window behind them.
 * CommandShell answers the dispatcher's questions from plain public fields, so a test sets `comp`,
 * `layer`, `marker` or `pick`, sends the key, and then reads `calls`, `statuses` and the fields
 * again. What a command asks of the main window goes through windowServices() to a Window that
 * writes into the same `calls`, which keeps the order across both sides. Frame counts and times
 * are not canned but worked out from the composition in `doc`.
 */
#pragma once
// A shell host for the key commands and the update check, over a real
// document: one 10 s composition at 30 frames a second and a video clip to
// place in it. Commands and the window's operations are recorded by name;
// the playhead is stored as given, so what the dispatcher asks for is what a
// test sees.
#include "app/shell/key_commands.h"
#include "app/state/commands.h"
#include "core/document/document.h"
#include "effects/catalog/catalogue.h"
#include "quiet_shell.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tarn::app::testing {

// Fixed ids, so a test can name the composition and the clip without searching the document for
// them.
inline constexpr core::ObjectId kComp = 1;
inline constexpr core::ObjectId kClipItem = 2;

// The rate is a fraction, so a test can also ask for one such as 30000/1001, where frames do not
// fall on whole seconds.
inline core::Document clipDocument(core::Rational rate = {30, 1}) {
  // A static local runs its initializer once, however many documents a test program builds, so the
  // effect catalogue is installed a single time and before the first document exists.
  static const bool catalogue = [] {
    effects::installCatalogue();
    return true;
  }();
  (void)catalogue;
  core::Project p;
  core::CompData c;
  c.duration = 10 * core::kTicksPerSecond;
  c.frameRate = rate;
  p.items.push_back(core::Item{kComp, "Main Comp", 0, c});
  core::FootageData video;
  // Only a name: nothing here opens the file, so it need not exist.
  video.path = "/media/clip.mov";
  video.width = 640;
  video.height = 360;
  video.video = true;
  video.duration = 10 * core::kTicksPerSecond;
  p.items.push_back(core::Item{kClipItem, "clip.mov", 0, video});
  // Must stay above the fixed ids 1 and 2, so that objects added later cannot collide with them.
  p.nextId = 100;
  return core::Document(std::move(p));
}

// Most operations only add their name to `calls` and leave the document alone; a few, such as
// openComp, selectLayers and the setters, also change the field that the matching query returns.
class CommandShell : public QuietShell {
public:
  explicit CommandShell(core::Document d = clipDocument()) : doc(std::move(d)) {}
  CommandShell(const CommandShell&) = delete; // the window records into this one
  CommandShell& operator=(const CommandShell&) = delete;

  // The main window's side of the commands, recorded by name in `calls`.
  struct Window final : WindowServices {
    explicit Window(CommandShell& s) : shell(s) {}
    CommandShell& shell;
    void showNewProjectDialog() override { shell.calls.push_back("showNewProjectDialog"); }
    void showPanel(const std::string& id) override { shell.calls.push_back("showPanel " + id); }
    void runAction(const std::string& id) override { shell.calls.push_back("runAction " + id); }
    // Besides the name, the two handles are kept in the shell's easeIn and easeOut, where a test
    // can compare them as numbers. The 1 returned is fixed and does not depend on a selection.
    int easeSelectedKeys(core::EaseHandle in, core::EaseHandle out) override {
      shell.calls.push_back("easeSelectedKeys");
      shell.easeIn = in;
      shell.easeOut = out;
      return 1;
    }
    void revealProperties(char letter, bool extended) override {
      shell.calls.push_back(std::string("revealProperties ") + letter +
                            (extended ? " extended" : ""));
    }
    void runExtensionCommand(const std::string& id) override {
      shell.calls.push_back("runExtensionCommand " + id);
    }
  };
  // Mutable because windowServices() is const but hands out a reference through which the window
  // is changed.
  mutable Window window{*this};
  // Without a main window the commands meet the do-nothing services.
  bool windowless = false;
  // A plain WindowServices with nothing overridden. It has no link to the shell, so what reaches
  // it leaves no trace in `calls`.
  mutable WindowServices noWindow;
  WindowServices& windowServices() const override { return windowless ? noWindow : window; }

  core::Document doc;
  core::ObjectId comp = kComp;
  core::ObjectId layer = 0;
  bool startPage = false;
  bool pick = false;
  bool aiPick = false; // the AI mask prompt pick
  // -1 means that no marker is selected.
  core::Time marker = -1;
  bool ripple = false;
  int tool = 0;
  std::int64_t frame = 0;
  std::vector<std::string> calls;    // commands and hooks, by name
  std::vector<std::string> statuses; // every status text, in order
  CommandTable commandTable;

  void setStatus(std::string text) override { statuses.push_back(std::move(text)); }
  // The lookup uses the real command table, so a test that sends a key also checks the default
  // shortcut.
  std::optional<std::string> commandForKey(int key, int mods, bool* extended) const override {
    return commandTable.commandForKey(key, mods, extended);
  }
  void loadShortcuts() override {}

  core::Document& document() override { return doc; }
  void importFiles(const std::vector<std::string>&) override {}
  std::string projectPath() const override { return {}; }
  bool quitRequested() const override { return false; }
  void setMouseButtonHeld(bool) override {}
  void requestMissingCheck(bool) override {}
  bool dropOnZone(float, float, const std::string&) override { return false; }
  void newPaintGeneration() override {}
  // Stays false even after togglePlayback, which is only recorded.
  bool playing() const override { return false; }
  bool automaticResolution() const override { return false; }
  int resolutionLevel() const override { return 0; }
  bool adaptiveResolution() const override { return false; }
  std::uint64_t shownPictures() const override { return 0; }

  core::ObjectId activeComp() const override { return comp; }
  core::ObjectId selectedLayer() const override { return layer; }
  // The shell holds one layer at most: 0 gives an empty list, another id a list of one.
  std::vector<core::ObjectId> selectedLayers() const override {
    return layer ? std::vector<core::ObjectId>{layer} : std::vector<core::ObjectId>{};
  }
  // Keeps only the first id, so after selecting three layers selectedLayers() still returns one.
  // An empty list clears the selection.
  void selectLayers(const std::vector<core::ObjectId>& layers) override {
    calls.push_back("selectLayers");
    layer = layers.empty() ? 0 : layers.front();
  }
  // Switches the active composition but ignores the time passed in; `frame` stays where it was.
  void openComp(core::ObjectId c, bool, core::Time) override {
    calls.push_back("openComp");
    comp = c;
  }
  bool startPageShown() const override { return startPage; }
  bool picking() const override { return pick; }
  core::Time selectedMarkerTime() const override { return marker; }
  void setSelectedMarkerTime(core::Time t) override { marker = t; }
  bool rippleCutting() const override { return ripple; }
  void setRippleCut(bool on) override { ripple = on; }
  int currentTool() const override { return tool; }
  void setCurrentTool(int t) override { tool = t; }
  std::int64_t playheadFrame() const override { return frame; }
  // No clamping to the composition's length, so a request for frame -1 or for one past the end
  // shows up in `frame` unchanged.
  std::int64_t setFrame(std::int64_t f) override { return frame = f; }
  // A composition that `doc` does not hold counts as one frame long, so the last frame, count - 1,
  // is never negative.
  std::int64_t frameCount() const override {
    const core::CompData* c = doc.project.findComp(comp);
    if (!c) return 1;
    // Whole frames, rounded down: 10 s at 30/1 gives 300, and at 30000/1001 it gives 299, from
    // 299.7. The lower limit of 1 covers a composition shorter than one frame.
    return std::max<std::int64_t>(1, c->duration * c->frameRate.num /
                                         (c->frameRate.den * core::kTicksPerSecond));
  }
  // Falls back to 30/1 without a composition, which also keeps frameToTime from dividing by zero.
  std::pair<std::int32_t, std::int32_t> frameRate() const override {
    const core::CompData* c = doc.project.findComp(comp);
    return c ? std::pair{c->frameRate.num, c->frameRate.den} : std::pair{30, 1};
  }
  core::Time frameToTime(std::int64_t f) const override {
    const auto [num, den] = frameRate();
    // Multiplies before dividing, so the integer division loses less than one tick: frame 45 at
    // 30/1 is exactly one and a half seconds.
    return f * den * core::kTicksPerSecond / num;
  }
  core::Time currentTime() const override { return frameToTime(frame); }
  Preview* preview() override { return nullptr; }

  // Recorded as "cancelPick", not under the method's own name. It also clears `pick`, so picking()
  // is false for the next key, as after a real cancel.
  void dropPickCallbacks() override {
    calls.push_back("cancelPick");
    pick = false;
  }
  bool aiMaskPicking() const override { return aiPick; }
  // Clears the flag as well, so a second key press no longer finds the mask pick running.
  void endAiMaskPick() override {
    calls.push_back("endAiMaskPick");
    aiPick = false;
  }
  void showOpenDialog() override { calls.push_back("showOpenDialog"); }
  // Reports success without writing anything, so a command that goes on after a save does go on.
  bool save() override {
    calls.push_back("save");
    return true;
  }
  void showSaveDialog() override { calls.push_back("showSaveDialog"); }
  void showImportDialog() override { calls.push_back("showImportDialog"); }
  void requestQuit() override { calls.push_back("requestQuit"); }
  void quitFromOutside() override { calls.push_back("quitFromOutside"); }
  // The edits from here on are recorded and nothing more: the document, its history and the
  // selection stay as the test set them up. A test can therefore check which operation was asked
  // for, not its result.
  void undo() override { calls.push_back("undo"); }
  void redo() override { calls.push_back("redo"); }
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
  // The flag is part of the recorded name, so a test can tell a text layer opened for typing from
  // one that is just added.
  void addTextLayer(bool editNow) override {
    calls.push_back(editNow ? "addTextLayer(edit)" : "addTextLayer");
  }
  void addSolid() override { calls.push_back("addSolid"); }
  void addAdjustmentLayer() override { calls.push_back("addAdjustmentLayer"); }
  void addCamera() override { calls.push_back("addCamera"); }
  void addLight() override { calls.push_back("addLight"); }
  void precomposeSelected() override { calls.push_back("precomposeSelected"); }
  void splitSelectedLayers() override { calls.push_back("splitSelectedLayers"); }
  void togglePlayback() override { calls.push_back("togglePlayback"); }
  void cancelRender() override { calls.push_back("cancelRender"); }

  // The handles of the latest easeSelectedKeys call, filled in by Window.
  core::EaseHandle easeIn, easeOut;
};

} // namespace tarn::app::testing
