#pragma once
// The window's small modal dialogs: a confirmation, one name, the question
// whether to keep the changes before quitting, the new project's name and
// place, and the offer of a newer autosave. Each is made anew by its opener,
// centred and pushed as a modal overlay. A confirming action runs after the
// dialog left the overlay stack, from a copy, so it may open the next
// dialog; a dialog that goes unconfirmed runs its cancel callback from its
// destructor, once. Enter confirms; Escape is the host's, which closes the
// top overlay.
#include "ui/button.h"
#include "ui/dialog.h"
#include "ui/text_field.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn::app {

class AppState;

// The text without the blanks (U+0020 only) at both ends.
std::string trimSpaces(const std::string& text);
// A one-line field without the search look, owned by `parent`, holding
// `text` with the caret at its end; the parent's layout places it.
ui::SearchField* plainField(ui::Widget& parent, const std::string& text,
                            const std::string& placeholder);

class ConfirmDialog : public ui::Dialog {
public:
  // 560 wide, 120 + 20 per line high. Without an action it is a notice:
  // OK alone, no Cancel button (cancelButton stays null).
  ConfirmDialog(std::string title, std::vector<std::string> lines, std::string okLabel,
                std::function<void()> onOk);
  ~ConfirmDialog() override;

  void confirm();

  void layout() override;
  void paint(ui::Painter& painter) override;
  bool onKeyDown(const ui::KeyEvent& key) override;

  std::function<void()> onCancel;
  std::vector<std::string> lines;
  ui::Button* cancelButton = nullptr;
  ui::Button* okButton = nullptr;
  std::function<void()> onOk;
  bool confirmed = false;
};

// Asks for one name and runs `validate` with it: an empty answer closes the
// dialog, any other text is shown in red and the dialog stays.
class NameDialog : public ui::Dialog {
public:
  NameDialog(std::string title, const std::string& text, std::string okLabel,
             std::function<std::string(const std::string&)> validate,
             const std::string& placeholder);
  ~NameDialog() override;

  void submit();

  void layout() override;
  void paint(ui::Painter& painter) override;
  bool onKeyDown(const ui::KeyEvent& key) override;

  std::function<void()> onCancel;
  ui::SearchField* field = nullptr;
  ui::Button* cancelButton = nullptr;
  ui::Button* okButton = nullptr;
  std::function<std::string(const std::string&)> validate;
  std::string error;
  bool submitted = false;
};

// Save, Don't Save or Cancel before the program ends with unsaved changes.
class SaveChangesDialog : public ui::Dialog {
public:
  explicit SaveChangesDialog(AppState& state);
  ~SaveChangesDialog() override;

  // Quits once the changes are kept; a save that failed keeps the run going.
  void save();
  void dontSave();

  void layout() override;
  void paint(ui::Painter& painter) override;
  bool onKeyDown(const ui::KeyEvent& key) override;

  AppState& app;
  std::string name;
  ui::Button* dontSaveButton = nullptr;
  ui::Button* cancelButton = nullptr;
  ui::Button* saveButton = nullptr;
};

// The name and the place of a new project; Create makes it and opens the
// composition settings next.
class NewProjectDialog : public ui::Dialog {
public:
  explicit NewProjectDialog(AppState& state);
  ~NewProjectDialog() override;

  // The project file Create would make.
  std::string targetPath() const;
  // The folder that will hold it, as the location line shows it.
  std::string locationText() const;
  // Opens the system's save dialog for another place.
  void chooseLocation();
  // The answer of that dialog.
  void locationChosen(const std::string& path);
  void useLibrary();
  void create();
  // Lives as long as the dialog, for whoever hands it a late answer.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  void layout() override;
  void paint(ui::Painter& painter) override;
  bool onKeyDown(const ui::KeyEvent& key) override;

  AppState& app;
  ui::SearchField* nameField = nullptr;
  ui::Button* changeButton = nullptr;
  ui::Button* useLibraryButton = nullptr;
  ui::Button* cancelButton = nullptr;
  ui::Button* createButton = nullptr;
  // "/" only, no trailing "/"; empty: the library.
  std::string folder;
  std::string error;
};

// "14:05 on 2025-03-08" from an autosave's file name: its stem ends in the
// time it was written; a stem too short for that is shown as it is.
std::string autosaveTimeText(const std::string& path);
// The restore offer's three lines for an autosave file.
std::vector<std::string> restoreAutosaveLines(const std::string& path);

} // namespace tarn::app
