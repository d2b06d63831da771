/*
 * Gives each window hook defined here the answer it has when no window has taken over: commands do
 * nothing, and questions return an empty, zero, negative or false value at once. None of these
 * bodies keeps state or calls another, so a command can ask in any order and carry on. The menu
 * header is needed here because the class's own header only forward-declares the menu row type,
 * while building a vector of rows needs the whole type.
 */
#include "app/state/window_services.h"

#include "ui/menu.h"

namespace tarn::app {

void WindowServices::newProjectLocationChosen(const std::string&) {}

void WindowServices::askRestoreAutosave(const std::string&) {}

bool WindowServices::askSaveChanges() {
  return false;
}

bool WindowServices::confirmAction(std::string, std::vector<std::string>, std::string,
                                   std::function<void()>) {
  return false;
}

void WindowServices::showConfirm(std::string, std::vector<std::string>, std::string,
                                 std::function<void(bool)> done) {
  // The answer arrives before this function returns, so a caller must have its state ready before
  // asking. The callback must not be empty, as calling an empty std::function throws.
  done(false);
}

void WindowServices::askText(std::string, std::string, std::string, std::string,
                             std::function<void(std::optional<std::string>)> done) {
  done(std::nullopt);
}

void WindowServices::openProjectDialog(int) {}

void WindowServices::saveProjectDialog(int, const std::string&) {}

void WindowServices::showPanel(const std::string&) {}

void WindowServices::runAction(const std::string&) {}

std::vector<ui::MenuItem> WindowServices::menuItems(const std::string&) const {
  return {};
}

void WindowServices::setWindowTitle(const std::string&) {}

void WindowServices::installPackage(const std::string&) {}

void WindowServices::runExtensionCommand(const std::string&) {}

void WindowServices::extensionFileChosen(int, const std::string&) {}

int WindowServices::showFileDialog(int, bool, const std::string&,
                                   const std::vector<platform::FileFilter>&) {
  return 0;
}

std::vector<KeyTrack> WindowServices::keyTracks() {
  return {};
}

int WindowServices::easeSelectedKeys(core::EaseHandle, core::EaseHandle) {
  // Negative rather than 0, because callers tell the two apart: the curve panel stays silent on a
  // negative count but asks for more keyframes on 0.
  return -1;
}

void WindowServices::revealProperties(char, bool) {}

std::vector<core::KeySelection> WindowServices::selectedKeyTimes() {
  return {};
}

void WindowServices::setSelectedKeyTimes(std::vector<core::KeySelection>) {}

int WindowServices::timelineIndexAt(gfx::Point) {
  return -1;
}

bool WindowServices::isOverViewer(gfx::Point) {
  return false;
}

core::ObjectId WindowServices::effectAtPoint(gfx::Point) {
  return 0;
}

std::optional<core::LayerPieces> WindowServices::selectedPieces() {
  return std::nullopt;
}

void WindowServices::editLayerText(core::ObjectId) {}

} // namespace tarn::app
