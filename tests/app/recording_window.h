#pragma once
// Window services for tests: it records the calls tests look at, and the
// answers a window would give are fields the test sets. Left alone, it
// answers as no window does; the calls it leaves to its base do nothing.
// A test that must run code at a call, as the window does when it hands a
// call on to a panel, overrides that call in a subclass.
#include "app/state/app_state.h"
#include "ui/menu.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarn::app::testing {

class RecordingWindow : public WindowServices {
public:
  // Not installed anywhere: for a control that is handed its services.
  RecordingWindow() = default;
  // Lent to the state for the lifetime of this object.
  explicit RecordingWindow(AppState& state)
      : lent_(state.lend(static_cast<WindowServices&>(*this))) {}
  // Lent to whatever holds the window's services in a test without the state.
  explicit RecordingWindow(LinkSlot<WindowServices>& slot) : lent_(slot.lend(*this)) {}
  RecordingWindow(const RecordingWindow&) = delete;
  RecordingWindow& operator=(const RecordingWindow&) = delete;

  // A question the window was asked to show. `action` is what OK runs
  // (confirmAction); `done` takes the answer (showConfirm).
  struct Question {
    std::string title;
    std::vector<std::string> lines;
    std::string okLabel;
    std::function<void()> action;
    std::function<void(bool)> done;
  };
  struct FileDialog {
    int kind = 0;
    bool save = false;
    std::string name;
    std::vector<platform::FileFilter> filters;
  };

  // ---- the answers ----
  // Whether questions and file dialogs show. When they do, a question stays
  // open until the test answers it through its record, and file dialogs get
  // the request numbers 1, 2, 3, ...; when not, each call answers as
  // without a window.
  bool showsDialogs = false;
  std::map<std::string, std::vector<ui::MenuItem>> menus; // menuItems, by menu name
  std::vector<KeyTrack> selectedKeys;                     // keyTracks
  int easedSegments = -1;                                 // easeSelectedKeys
  int timelineIndex = -1;                                 // timelineIndexAt
  bool overViewer = false;                                // isOverViewer
  core::ObjectId effectLayer = 0;                         // effectAtPoint
  std::optional<core::LayerPieces> pieces;                // selectedPieces

  // ---- what it was asked ----
  int newProjectDialogs = 0;
  std::vector<std::string> newProjectLocations;
  std::vector<std::string> autosavesOffered;
  int saveChangesQuestions = 0;
  std::vector<Question> questions;
  std::vector<std::pair<int, std::string>> saveDialogs; // kind, suggested path
  std::vector<FileDialog> fileDialogs;
  std::vector<std::string> panelsShown;
  mutable std::vector<std::string> menusAsked;
  std::vector<std::string> titles;
  std::vector<std::string> packagesInstalled;
  std::vector<std::pair<int, std::string>> extensionFiles; // request, path
  int keyDeletes = 0;
  int keyClears = 0;
  std::vector<std::pair<core::EaseHandle, core::EaseHandle>> eases; // outgoing, incoming
  std::vector<gfx::Point> timelinePoints;
  std::vector<gfx::Point> viewerPoints;
  std::vector<gfx::Point> effectPoints;
  std::vector<core::ObjectId> textEdits;
  int relativeMouseStarts = 0;

  void showNewProjectDialog() override { ++newProjectDialogs; }
  void newProjectLocationChosen(const std::string& path) override {
    newProjectLocations.push_back(path);
  }
  void askRestoreAutosave(const std::string& path) override { autosavesOffered.push_back(path); }
  bool askSaveChanges() override {
    ++saveChangesQuestions;
    return showsDialogs;
  }
  bool confirmAction(std::string title, std::vector<std::string> lines, std::string okLabel,
                     std::function<void()> action) override {
    questions.push_back(
        {std::move(title), std::move(lines), std::move(okLabel), std::move(action), {}});
    return showsDialogs;
  }
  void showConfirm(std::string title, std::vector<std::string> lines, std::string okLabel,
                   std::function<void(bool)> done) override {
    questions.push_back({std::move(title), std::move(lines), std::move(okLabel), {}, {}});
    if (showsDialogs)
      questions.back().done = std::move(done);
    else
      done(false);
  }
  void saveProjectDialog(int kind, const std::string& path) override {
    saveDialogs.emplace_back(kind, path);
  }
  int showFileDialog(int kind, bool save, const std::string& name,
                     const std::vector<platform::FileFilter>& filters) override {
    fileDialogs.push_back({kind, save, name, filters});
    return showsDialogs ? static_cast<int>(fileDialogs.size()) : 0;
  }
  void showPanel(const std::string& id) override { panelsShown.push_back(id); }
  std::vector<ui::MenuItem> menuItems(const std::string& menu) const override {
    menusAsked.push_back(menu);
    const auto found = menus.find(menu);
    return found == menus.end() ? std::vector<ui::MenuItem>{} : found->second;
  }
  void setWindowTitle(const std::string& title) override { titles.push_back(title); }
  void installPackage(const std::string& path) override { packagesInstalled.push_back(path); }
  void extensionFileChosen(int request, const std::string& path) override {
    extensionFiles.emplace_back(request, path);
  }

  std::vector<KeyTrack> keyTracks() override { return selectedKeys; }
  void deleteSelectedKeys() override { ++keyDeletes; }
  void clearKeySelection() override { ++keyClears; }
  int easeSelectedKeys(core::EaseHandle outgoing, core::EaseHandle incoming) override {
    eases.emplace_back(outgoing, incoming);
    return easedSegments;
  }

  int timelineIndexAt(gfx::Point point) override {
    timelinePoints.push_back(point);
    return timelineIndex;
  }
  bool isOverViewer(gfx::Point point) override {
    viewerPoints.push_back(point);
    return overViewer;
  }
  core::ObjectId effectAtPoint(gfx::Point point) override {
    effectPoints.push_back(point);
    return effectLayer;
  }

  std::optional<core::LayerPieces> selectedPieces() override { return pieces; }
  void editLayerText(core::ObjectId layer) override { textEdits.push_back(layer); }

  void beginRelativeMouse() override { ++relativeMouseStarts; }

private:
  Lend<WindowServices> lent_;
};

} // namespace tarn::app::testing
