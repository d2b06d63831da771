/*
 * Wraps the real main window as a child and passes layout, overlays and settings on to it.
 * Settings writing stays off until saveSettings() copies the entry's permission into the window.
 */
#include "app/main_shell_window.h"

#include <memory>

namespace tarn::app {

MainShellWindow::MainShellWindow(AppState& state, std::filesystem::path settingsFile) {
  auto window = std::make_unique<MainWindow>(state, std::move(settingsFile));
  // The plain pointer is taken before ownership moves to the child list, and stays valid as long
  // as the child does.
  window_ = window.get();
  window_->settingsEnabled = false;
  addChild(std::move(window));
}

void MainShellWindow::layout() {
  window_->setBounds(bounds);
}

void MainShellWindow::paintOverlays(ui::Painter& painter) {
  window_->paintOverlays(painter);
}

void MainShellWindow::loadSettings() {
  window_->readSettings();
}

void MainShellWindow::saveSettings() {
  // Set at the moment of saving, so the window follows whatever the entry has decided by then.
  window_->settingsEnabled = settingsWritable;
  window_->saveSettings();
}

} // namespace tarn::app
