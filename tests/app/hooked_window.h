/*
 * Stands in for the application's window while a test drives an AppState. Constructing the object
 * registers it with the state, so calls the state makes on its window services arrive at the
 * overrides here. Each override checks its entry in the public `hooks` at the moment of the call
 * and passes the arguments on. With no hook set, plain notifications are dropped, queries return
 * an empty or "none" value, and two dialog calls fall back to the base class. Destruction
 * unregisters the object, so the state has to live longer than the window.
 */
#pragma once
// Window services for tests: each call goes to the hook of its name when one
// is set, and does what no window does otherwise.
#include "app/state/app_state.h"
#include "ui/menu.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarn::app::testing {

class HookedWindow final : public WindowServices {
public:
  // One slot per service, empty until a test fills it. An empty std::function throws
  // std::bad_function_call when invoked, so overrides test the slot first.
  struct Hooks {
    std::function<void()> showNewProjectDialog;
    std::function<void(const std::string&)> newProjectLocationChosen;
    std::function<void(const std::string&)> askRestoreAutosave;
    std::function<void()> askSaveChanges;
    // This callback takes no argument, while showConfirm's takes a bool and can therefore report
    // either answer.
    std::function<void(std::string, std::vector<std::string>, std::string, std::function<void()>)>
        confirmAction;
    std::function<void(std::string, std::vector<std::string>, std::string,
                       std::function<void(bool)>)>
        showConfirm;
    std::function<void(std::string, std::string, std::string, std::string,
                       std::function<void(std::optional<std::string>)>)>
        askText;
    std::function<void(int)> openProjectDialog;
    std::function<void(int, const std::string&)> saveProjectDialog;
    std::function<void(const std::string&)> showPanel;
    std::function<void(const std::string&)> runAction;
    std::function<std::vector<ui::MenuItem>(const std::string&)> menuItems;
    std::function<void()> saveUiSettings;
    std::function<void(const std::string&)> setWindowTitle;
    std::function<void(const std::string&)> installPackage;
    std::function<void(int, const std::string&)> extensionFileChosen;
    std::function<std::vector<KeyTrack>()> keyTracks;
    std::function<void()> deleteSelectedKeys;
    std::function<void()> clearKeySelection;
    std::function<int(core::EaseHandle, core::EaseHandle)> easeSelectedKeys;
    std::function<int(gfx::Point)> timelineIndexAt;
    std::function<bool(gfx::Point)> isOverViewer;
    std::function<core::ObjectId(gfx::Point)> effectAtPoint;
    std::function<std::optional<core::LayerPieces>()> selectedPieces;
    std::function<void()> clearPieceSelection;
    std::function<void(core::ObjectId)> editLayerText;
    std::function<int(int, bool, const std::string&, const std::vector<platform::FileFilter>&)>
        showFileDialog;
  };
  // Public and read afresh on each call, so a test may set, swap or clear a hook after
  // construction.
  Hooks hooks;

  // Installed on the state for the lifetime of this object.
  explicit HookedWindow(AppState& state) : state_(state) { state_.setWindowServices(this); }
  // Clears the registration without checking who holds it, so keep one HookedWindow per state at a
  // time.
  ~HookedWindow() override { state_.setWindowServices(nullptr); }
  // The state holds this object's address. A copy would not be registered, yet its destructor
  // would still clear the registration.
  HookedWindow(const HookedWindow&) = delete;
  HookedWindow& operator=(const HookedWindow&) = delete;

  void showNewProjectDialog() override { call(hooks.showNewProjectDialog); }
  void newProjectLocationChosen(const std::string& path) override {
    call(hooks.newProjectLocationChosen, path);
  }
  void askRestoreAutosave(const std::string& path) override {
    call(hooks.askRestoreAutosave, path);
  }
  // The result says whether a hook took the question, not how it was answered: the hook returns
  // nothing.
  bool askSaveChanges() override {
    if (!hooks.askSaveChanges) return false;
    hooks.askSaveChanges();
    return true;
  }
  void showConfirm(std::string title, std::vector<std::string> lines, std::string okLabel,
                   std::function<void(bool)> done) override {
    // The qualified name calls the base version directly; a plain call would come back here
    // without end. Only `done` is handed over, the texts being left blank, so what becomes of the
    // callback is up to the base class.
    if (!hooks.showConfirm) return WindowServices::showConfirm({}, {}, {}, std::move(done));
    hooks.showConfirm(std::move(title), std::move(lines), std::move(okLabel), std::move(done));
  }
  void askText(std::string title, std::string value, std::string placeholder, std::string okLabel,
               std::function<void(std::optional<std::string>)> done) override {
    if (!hooks.askText) return WindowServices::askText({}, {}, {}, {}, std::move(done));
    hooks.askText(std::move(title), std::move(value), std::move(placeholder), std::move(okLabel),
                  std::move(done));
  }
  bool confirmAction(std::string title, std::vector<std::string> lines, std::string okLabel,
                     std::function<void()> action) override {
    // With no hook the action is neither run nor kept, and false tells the caller so.
    if (!hooks.confirmAction) return false;
    hooks.confirmAction(std::move(title), std::move(lines), std::move(okLabel), std::move(action));
    return true;
  }
  void openProjectDialog(int kind) override { call(hooks.openProjectDialog, kind); }
  void saveProjectDialog(int kind, const std::string& path) override {
    call(hooks.saveProjectDialog, kind, path);
  }
  void showPanel(const std::string& id) override { call(hooks.showPanel, id); }
  void runAction(const std::string& id) override { call(hooks.runAction, id); }
  std::vector<ui::MenuItem> menuItems(const std::string& menu) const override {
    return hooks.menuItems ? hooks.menuItems(menu) : std::vector<ui::MenuItem>{};
  }
  void saveUiSettings() override { call(hooks.saveUiSettings); }
  void setWindowTitle(const std::string& title) override { call(hooks.setWindowTitle, title); }
  void installPackage(const std::string& path) override { call(hooks.installPackage, path); }
  void extensionFileChosen(int request, const std::string& path) override {
    call(hooks.extensionFileChosen, request, path);
  }
  std::vector<KeyTrack> keyTracks() override {
    return hooks.keyTracks ? hooks.keyTracks() : std::vector<KeyTrack>{};
  }
  void deleteSelectedKeys() override { call(hooks.deleteSelectedKeys); }
  void clearKeySelection() override { call(hooks.clearKeySelection); }
  int easeSelectedKeys(core::EaseHandle outgoing, core::EaseHandle incoming) override {
    // -1 marks a missing hook, which keeps it distinct from a hook that returns 0.
    return hooks.easeSelectedKeys ? hooks.easeSelectedKeys(outgoing, incoming) : -1;
  }
  int timelineIndexAt(gfx::Point p) override {
    return hooks.timelineIndexAt ? hooks.timelineIndexAt(p) : -1;
  }
  // The && stops at an empty hook, so a point counts as outside the viewer by default.
  bool isOverViewer(gfx::Point p) override { return hooks.isOverViewer && hooks.isOverViewer(p); }
  core::ObjectId effectAtPoint(gfx::Point p) override {
    return hooks.effectAtPoint ? hooks.effectAtPoint(p) : 0;
  }
  std::optional<core::LayerPieces> selectedPieces() override {
    return hooks.selectedPieces ? hooks.selectedPieces() : std::nullopt;
  }
  void clearPieceSelection() override { call(hooks.clearPieceSelection); }
  void editLayerText(core::ObjectId layer) override { call(hooks.editLayerText, layer); }
  int showFileDialog(int kind, bool save, const std::string& name,
                     const std::vector<platform::FileFilter>& filters) override {
    return hooks.showFileDialog ? hooks.showFileDialog(kind, save, name, filters) : 0;
  }

private:
  // For hooks whose result isn't needed. Arguments are forwarded without a copy here, and an empty
  // hook leaves them untouched.
  template <class F, class... A> static void call(const F& hook, A&&... args) {
    if (hook) hook(std::forward<A>(args)...);
  }
  AppState& state_;
};

} // namespace tarn::app::testing
