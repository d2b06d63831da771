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
  // OK alone, no Cancel button (cancelButton() is null).
  ConfirmDialog(std::string title, std::vector<std::string> lines, std::string okLabel,
                std::function<void()> onOk);
  ~ConfirmDialog() override;

  void confirm();
  // Runs when the dialog goes unconfirmed, from its destructor.
  void setOnCancel(std::function<void()> cancel) { onCancel_ = std::move(cancel); }

  const std::vector<std::string>& lines() const { return lines_; }
  ui::Button* cancelButton() const { return cancelButton_; }
  ui::Button* okButton() const { return okButton_; }
  // Whether OK runs an action (a question) rather than closing a notice.
  bool hasAction() const { return static_cast<bool>(onOk_); }
  bool confirmed() const { return confirmed_; }

  void layout() override;
  void paint(ui::Painter& painter) override;
  bool onKeyDown(const ui::KeyEvent& key) override;

private:
  std::function<void()> onCancel_;
  std::vector<std::string> lines_;
  ui::Button* cancelButton_ = nullptr;
  ui::Button* okButton_ = nullptr;
  std::function<void()> onOk_;
  bool confirmed_ = false;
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
  // Runs when the dialog closes without a name taken, from its destructor.
  void setOnCancel(std::function<void()> cancel) { onCancel_ = std::move(cancel); }

  ui::SearchField* field() const { return field_; }
  ui::Button* cancelButton() const { return cancelButton_; }
  ui::Button* okButton() const { return okButton_; }
  // What the check said of the last name submitted; empty when it passed.
  const std::string& error() const { return error_; }
  bool submitted() const { return submitted_; }

  void layout() override;
  void paint(ui::Painter& painter) override;
  bool onKeyDown(const ui::KeyEvent& key) override;

private:
  std::function<void()> onCancel_;
  ui::SearchField* field_ = nullptr;
  ui::Button* cancelButton_ = nullptr;
  ui::Button* okButton_ = nullptr;
  std::function<std::string(const std::string&)> validate_;
  std::string error_;
  bool submitted_ = false;
};

// Save, Don't Save or Cancel before the program ends with unsaved changes.
class SaveChangesDialog : public ui::Dialog {
public:
  explicit SaveChangesDialog(AppState& state);
  ~SaveChangesDialog() override;

  // Quits once the changes are kept; a save that failed keeps the run going.
  void save();
  void dontSave();

  // The project's name the question shows.
  const std::string& name() const { return name_; }
  ui::Button* dontSaveButton() const { return dontSaveButton_; }
  ui::Button* cancelButton() const { return cancelButton_; }
  ui::Button* saveButton() const { return saveButton_; }

  void layout() override;
  void paint(ui::Painter& painter) override;
  bool onKeyDown(const ui::KeyEvent& key) override;

private:
  AppState& app_;
  std::string name_;
  ui::Button* dontSaveButton_ = nullptr;
  ui::Button* cancelButton_ = nullptr;
  ui::Button* saveButton_ = nullptr;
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
  std::weak_ptr<bool> alive() const { return alive_; }

  ui::SearchField* nameField() const { return nameField_; }
  ui::Button* changeButton() const { return changeButton_; }
  ui::Button* useLibraryButton() const { return useLibraryButton_; }
  ui::Button* cancelButton() const { return cancelButton_; }
  ui::Button* createButton() const { return createButton_; }
  // "/" only, no trailing "/"; empty: the library.
  const std::string& folder() const { return folder_; }
  // Why the last Create did not go ahead; empty when nothing stopped it.
  const std::string& error() const { return error_; }

  void layout() override;
  void paint(ui::Painter& painter) override;
  bool onKeyDown(const ui::KeyEvent& key) override;

private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  AppState& app_;
  ui::SearchField* nameField_ = nullptr;
  ui::Button* changeButton_ = nullptr;
  ui::Button* useLibraryButton_ = nullptr;
  ui::Button* cancelButton_ = nullptr;
  ui::Button* createButton_ = nullptr;
  std::string folder_;
  std::string error_;
};

// "14:05 on 2025-03-08" from an autosave's file name: its stem ends in the
// time it was written; a stem too short for that is shown as it is.
std::string autosaveTimeText(const std::string& path);
// The restore offer's three lines for an autosave file.
std::vector<std::string> restoreAutosaveLines(const std::string& path);

} // namespace tarn::app
