#pragma once
// The least of the window's dialogs: a confirmation, a line of text, the
// question whether to keep the changes before quitting, and the offer of a
// newer autosave. Each is a modal overlay that the opener centres and pushes.
#include "ui/button.h"
#include "ui/dialog.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarn::app {

class AppState;

class ConfirmDialog : public ui::Dialog {
public:
  ConfirmDialog(std::string title, std::vector<std::string> lines, std::string okLabel,
                std::function<void()> onOk);

  // Called when the dialog goes without OK (Cancel or Escape).
  std::function<void()> onCancel;

  void accept();
  void cancel();

  void layout() override;
  void paint(ui::Painter& painter) override;
  bool onKeyDown(const ui::KeyEvent& key) override;

  std::vector<std::string> lines;
  std::function<void()> onOk;
  ui::Button* okButton = nullptr;
  ui::Button* cancelButton = nullptr;

private:
  bool done_ = false;
};

// Save, Don't Save or Cancel before the program ends with unsaved changes.
class SaveChangesDialog : public ui::Dialog {
public:
  explicit SaveChangesDialog(AppState& state);

  // Quits once the project is written; a save that did not happen keeps the run.
  void saveAndQuit();
  void discardAndQuit();
  void cancel();

  void layout() override;
  void paint(ui::Painter& painter) override;
  bool onKeyDown(const ui::KeyEvent& key) override;

  AppState& state;
  ui::Button* saveButton = nullptr;
  ui::Button* discardButton = nullptr;
  ui::Button* cancelButton = nullptr;

private:
  void finish();
  bool done_ = false;
};

// "14:05 on 2025-03-08" from an autosave's file name: its stem ends in the
// time it was written; a stem too short for that is shown as it is.
std::string autosaveTimeText(const std::string& path);
// The restore offer's three lines for an autosave file.
std::vector<std::string> restoreAutosaveLines(const std::string& path);

} // namespace tarn::app
