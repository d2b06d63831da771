/*
 * Builds the modal dialogs that confirm an action, take a name, settle unsaved changes and set up
 * a new project. Each constructor adds its fields and buttons as children and keeps plain pointers
 * to them, which layout places and the button callbacks act through. Enter and the main button
 * lead to the same method, which checks its input, records the outcome and closes. ConfirmDialog
 * and NameDialog report a cancel from their destructors, so their outcome flag has to be set
 * before close. SaveChangesDialog answers through flags in the shared AppState instead.
 */
#include "app/window/dialogs.h"

#include "app/state/app_state.h"
#include "app/state/library_operations.h"
#include "app/state/library_store.h"
#include "app/state/lifecycle_rules.h"
#include "platform/window.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <filesystem>
#include <memory>
#include <system_error>

namespace tarn::app {
namespace {

constexpr float kButtonHeight = 32;
constexpr float kOkWidth = 96;
constexpr float kCancelWidth = 88;
constexpr float kGap = 8;
constexpr const char* kBadNameMessage = "A name without < > : \" / \\ | ? *";

// Gives the button to the parent and returns a plain pointer, valid for as long as the parent
// keeps that child.
ui::Button* addButton(ui::Widget& parent, const std::string& label, std::function<void()> action,
                      ui::ButtonStyle style) {
  auto button = std::make_unique<ui::Button>(label, std::move(action), style);
  // Read before the move, which leaves the unique_ptr null.
  ui::Button* raw = button.get();
  parent.addChild(std::move(button));
  return raw;
}

// OK at the content's bottom right, Cancel left of it.
void placeOkCancel(const gfx::Rect& c, ui::Button* ok, ui::Button* cancel) {
  const float top = c.bottom - kButtonHeight;
  ok->setBounds({c.right - kOkWidth, top, c.right, c.bottom});
  if (!cancel) return;
  // The two buttons take 96 + 8 + 88 = 192 from the right edge, which is why error texts in this
  // row stop 200 short of it.
  const float cancelRight = c.right - kOkWidth - kGap;
  cancel->setBounds({cancelRight - kCancelWidth, top, cancelRight, c.bottom});
}

// Tells whether a path is taken by a file, a folder or a link. symlink_status looks at the link
// itself, so one whose target is gone still counts.
bool somethingAt(const std::string& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::symlink_status(fsPath(path), ec);
  // A status that cannot be read is not taken as free.
  if (ec) return ec != std::errc::no_such_file_or_directory;
  return status.type() != std::filesystem::file_type::not_found;
}

} // namespace

std::string trimSpaces(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  // Text that is empty or all blanks ends here, before npos could enter the length below.
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  // With two blanks before "ab" and one after, first is 2 and last is 3, so two characters are
  // kept.
  return text.substr(first, last - first + 1);
}

ui::SearchField* plainField(ui::Widget& parent, const std::string& text,
                            const std::string& placeholder) {
  // The change callback does nothing because the dialogs read the text when they need it.
  auto field = std::make_unique<ui::SearchField>(placeholder, [](const std::string&) {});
  ui::SearchField* raw = field.get();
  parent.addChild(std::move(field));
  raw->searchStyle = false;
  raw->setText(text);
  return raw;
}

// ---- ConfirmDialog ----

ConfirmDialog::ConfirmDialog(std::string title, std::vector<std::string> text, std::string okLabel,
                             std::function<void()> ok)
    : ui::Dialog(std::move(title), 560, 120 + 20 * static_cast<float>(text.size())),
      lines_(std::move(text)), onOk_(std::move(ok)) {
  // A notice (no action) has nothing to cancel: OK alone closes it.
  if (onOk_)
    cancelButton_ = addButton(
        *this, "Cancel", [this] { close(); }, ui::ButtonStyle::Secondary);
  okButton_ = addButton(
      *this, okLabel, [this] { confirm(); }, ui::ButtonStyle::Primary);
}

// Every way of closing without confirm, the Cancel button included, ends up here, so the cancel
// callback needs no other call.
ConfirmDialog::~ConfirmDialog() {
  if (!confirmed_ && onCancel_) onCancel_();
}

void ConfirmDialog::confirm() {
  // A second Enter or click must not run the action again.
  if (confirmed_) return;
  // Taken before closing: the action may open the next dialog.
  const std::function<void()> action = onOk_;
  // Set before close, since the destructor would otherwise report a cancel.
  confirmed_ = true;
  close();
  // Uses the local copy only, so it does not depend on the dialog's members after close. A notice
  // has no action and just closes.
  if (action) action();
}

void ConfirmDialog::layout() {
  placeOkCancel(contentRect(), okButton_, cancelButton_);
}

void ConfirmDialog::paint(ui::Painter& painter) {
  ui::Dialog::paint(painter);
  const gfx::Rect c = contentRect();
  float top = c.top;
  for (const std::string& line : lines_) {
    painter.drawText(line, {c.left, top, c.right, top + 20}, ui::font_role::Regular,
                     ui::theme().text2);
    top += 20;
  }
}

bool ConfirmDialog::onKeyDown(const ui::KeyEvent& key) {
  // Other keys are reported as unhandled, which leaves Escape to the host.
  if (key.key != ui::kKeyEnter) return false;
  confirm();
  return true;
}

// ---- NameDialog ----

NameDialog::NameDialog(std::string title, const std::string& text, std::string okLabel,
                       std::function<std::string(const std::string&)> check,
                       const std::string& placeholder)
    : ui::Dialog(std::move(title), 440, 178), validate_(std::move(check)) {
  field_ = plainField(*this, text, placeholder);
  cancelButton_ = addButton(
      *this, "Cancel", [this] { close(); }, ui::ButtonStyle::Secondary);
  okButton_ = addButton(
      *this, okLabel, [this] { submit(); }, ui::ButtonStyle::Primary);
}

NameDialog::~NameDialog() {
  if (!submitted_ && onCancel_) onCancel_();
}

// Hands the field's text, untrimmed, to validate_ while the dialog is still open. A non-empty
// answer is kept in error_ for paint and the user can try again; an empty one accepts the name.
// Without a validator nothing happens.
void NameDialog::submit() {
  if (submitted_ || !validate_) return;
  error_ = validate_(field_->text());
  if (!error_.empty()) return;
  // Marks the name as taken before close, so that the destructor does not run the cancel callback.
  submitted_ = true;
  close();
}

void NameDialog::layout() {
  const gfx::Rect c = contentRect();
  field_->setBounds({c.left, c.top + 2, c.right, c.top + 34});
  placeOkCancel(c, okButton_, cancelButton_);
}

void NameDialog::paint(ui::Painter& painter) {
  ui::Dialog::paint(painter);
  if (error_.empty()) return;
  const gfx::Rect c = contentRect();
  // Elided to the width left of the buttons, so a long message does not run under them.
  painter.drawText(ui::elideText(error_, ui::font_role::Small, c.width() - 200),
                   {c.left, c.bottom - 32, c.right - 200, c.bottom}, ui::font_role::Small,
                   ui::theme().danger);
}

bool NameDialog::onKeyDown(const ui::KeyEvent& key) {
  if (key.key != ui::kKeyEnter) return false;
  submit();
  return true;
}

// ---- SaveChangesDialog ----

SaveChangesDialog::SaveChangesDialog(AppState& state)
    : ui::Dialog("Save changes?", 520, 168), app_(state),
      name_(state.file().path().empty() ? std::string(kUntitledProjectName)
                                        : fileStem(state.file().path())) {
  dontSaveButton_ = addButton(
      *this, "Don't Save", [this] { dontSave(); }, ui::ButtonStyle::Secondary);
  cancelButton_ = addButton(
      *this, "Cancel",
      [this] {
        app_.dialogs().setSaveChangesOpen(false);
        close();
      },
      ui::ButtonStyle::Secondary);
  saveButton_ = addButton(
      *this, "Save", [this] { save(); }, ui::ButtonStyle::Primary);
}

// Clears the open flag once more for closings that pass by the buttons, such as the host closing
// the top overlay.
SaveChangesDialog::~SaveChangesDialog() {
  app_.dialogs().setSaveChangesOpen(false);
}

void SaveChangesDialog::save() {
  // A project never saved goes into the library; a failed write reports
  // itself and keeps the program running, so nothing is lost by trying.
  app_.saveIfModified();
  // Success is read from the project state, as saveIfModified's outcome is not returned here. The
  // dialog closes either way, but only a project without unsaved changes asks to quit.
  if (!app_.hasUnsavedChanges()) app_.dialogs().setQuitRequested(true);
  app_.dialogs().setSaveChangesOpen(false);
  close();
}

// Requests the quit without trying to save; the changes are left as they are.
void SaveChangesDialog::dontSave() {
  app_.dialogs().setQuitRequested(true);
  app_.dialogs().setSaveChangesOpen(false);
  close();
}

void SaveChangesDialog::layout() {
  const gfx::Rect c = contentRect();
  placeOkCancel(c, saveButton_, cancelButton_);
  // Kept at the far left, away from Save and Cancel.
  dontSaveButton_->setBounds({c.left, c.bottom - kButtonHeight, c.left + 110, c.bottom});
}

void SaveChangesDialog::paint(ui::Painter& painter) {
  ui::Dialog::paint(painter);
  const gfx::Rect c = contentRect();
  painter.drawText("\"" + name_ + "\" has changes that aren't saved yet.",
                   {c.left, c.top, c.right, c.top + 20}, ui::font_role::Regular, ui::theme().text);
  painter.drawText("If you don't save, they are lost.", {c.left, c.top + 22, c.right, c.top + 42},
                   ui::font_role::Regular, ui::theme().text2);
}

bool SaveChangesDialog::onKeyDown(const ui::KeyEvent& key) {
  if (key.key != ui::kKeyEnter) return false;
  save();
  return true;
}

// ---- NewProjectDialog ----

NewProjectDialog::NewProjectDialog(AppState& state)
    : ui::Dialog("New Project", 560, 300), app_(state) {
  // Starts with a suggested name from uniqueProjectName, which the user can replace.
  nameField_ = plainField(*this, uniqueProjectName(kUntitledProjectName), "Project name");
  changeButton_ = addButton(
      *this, "Change\u2026", [this] { chooseLocation(); }, ui::ButtonStyle::Secondary);
  useLibraryButton_ = addButton(
      *this, "Use Library", [this] { useLibrary(); }, ui::ButtonStyle::Ghost);
  cancelButton_ = addButton(
      *this, "Cancel", [this] { close(); }, ui::ButtonStyle::Secondary);
  createButton_ = addButton(
      *this, "Create", [this] { create(); }, ui::ButtonStyle::Primary);
}

NewProjectDialog::~NewProjectDialog() = default;

// Computed anew from the field and folder_ at each call, so the location line and create follow
// the same rule. Folder "D:/work" and name " Intro " give "D:/work/Intro" plus the project
// extension.
std::string NewProjectDialog::targetPath() const {
  const std::string name = trimSpaces(nameField_->text());
  if (folder_.empty()) return libraryProjectPath(name);
  return folder_ + "/" + name + kProjectExtension;
}

// Shown as this system writes paths, so the line reads as a folder the user
// can find; separators of another system would name no folder here.
std::string NewProjectDialog::locationText() const {
  return parentFolder(targetPath());
}

void NewProjectDialog::chooseLocation() {
  // The slash is added to folder_ alone, because projectsDir() already ends in one.
  const std::string start = folder_.empty() ? projectsDir() : folder_ + "/";
  if (!app_.window()) return;
  // The answer does not come back from this call; it arrives through locationChosen. Without a
  // window there is nothing to ask.
  app_.window()->showSaveDialog(7, start + trimSpaces(nameField_->text()) + kProjectExtension,
                                {platform::FileFilter{kProjectFilterName, kProjectFilterPattern}});
}

// Splits the chosen path into folder_ and the name field. The extension is dropped here and put
// back by targetPath.
void NewProjectDialog::locationChosen(const std::string& path) {
  folder_ = parentFolder(path);
  nameField_->setText(fileStem(path));
  // A file picked inside a project folder of the library means the library.
  if (isInLibrary(path) && parentFolder(folder_) + "/" == projectsDir()) folder_.clear();
  // The old message was about the previous name or place.
  error_.clear();
}

void NewProjectDialog::useLibrary() {
  // An empty folder_ stands for the library; the next paint lays out again and hides the button.
  folder_.clear();
}

// Checks the name, then the place, and leaves the dialog open with error_ set if either fails.
// Nothing is created before both checks pass.
void NewProjectDialog::create() {
  const std::string name = trimSpaces(nameField_->text());
  if (!isValidFileName(name)) {
    error_ = name.empty() ? "Give the project a name" : kBadNameMessage;
    return;
  }
  const std::string path = targetPath();
  // In the library a folder of that name blocks the project even when it holds no project file; in
  // a custom folder only the file itself counts.
  if (somethingAt(path) || (folder_.empty() && somethingAt(projectsDir() + name))) {
    error_ = "A project called \"" + name + "\" already exists there";
    return;
  }
  close();
  app_.createProject(name, path);
}

void NewProjectDialog::layout() {
  const gfx::Rect c = contentRect();
  nameField_->setBounds({c.left + 96, c.top + 2, c.right, c.top + 34});
  changeButton_->setBounds({c.right - 96, c.top + 54, c.right, c.top + 86});
  const float w = useLibraryButton_->preferredWidth();
  // Leaves the Change button's 96 and a gap of 6; the button then grows leftwards by the width its
  // label needs.
  const float right = c.right - 96 - 6;
  useLibraryButton_->setBounds({right - w, c.top + 54, right, c.top + 86});
  // Offered only while a custom folder is set, as there is nothing to go back to otherwise.
  useLibraryButton_->visible = !folder_.empty();
  placeOkCancel(c, createButton_, cancelButton_);
}

void NewProjectDialog::paint(ui::Painter& painter) {
  // The place may have changed since the last layout (a chosen location).
  layout();
  ui::Dialog::paint(painter);
  const ui::Theme& t = ui::theme();
  const gfx::Rect c = contentRect();
  // The location texts end 10 before the leftmost visible button, so they gain room when Use
  // Library is hidden. This relies on the layout call above.
  const float x =
      useLibraryButton_->visible ? useLibraryButton_->bounds.left : changeButton_->bounds.left;
  painter.drawText("Name", {c.left, c.top + 2, c.left + 90, c.top + 34}, ui::font_role::Regular,
                   t.text2);
  painter.drawText("Location", {c.left, c.top + 54, c.left + 90, c.top + 86},
                   ui::font_role::Regular, t.text2);
  const bool custom = !folder_.empty();
  painter.drawText(custom ? "Custom folder" : "Tarn Orrery Library",
                   {c.left + 96, c.top + 50, x - 10, c.top + 72}, ui::font_role::Medium, t.text);
  const std::string where = locationText();
  painter.drawText(ui::elideText(where, ui::font_role::Small, x - 10 - (c.left + 96)),
                   {c.left + 96, c.top + 70, x - 10, c.top + 88}, ui::font_role::Small, t.text3);
  const char* first = custom ? "Saved in this folder and listed on the start page as well."
                             : "Saved inside Tarn Orrery and listed on the start page. Change it "
                               "only";
  const char* second =
      custom ? "" : "to keep this project somewhere else, for example to share it.";
  painter.drawText(first, {c.left, c.top + 104, c.right, c.top + 122}, ui::font_role::Small,
                   t.text3);
  painter.drawText(second, {c.left, c.top + 122, c.right, c.top + 140}, ui::font_role::Small,
                   t.text3);
  painter.drawText("Next, the Composition Settings open: size, frame rate and length.",
                   {c.left, c.top + 148, c.right, c.top + 166}, ui::font_role::Small, t.text2);
  if (!error_.empty())
    painter.drawText(error_, {c.left, c.bottom - 32, c.right - 200, c.bottom},
                     ui::font_role::Regular, t.danger);
}

bool NewProjectDialog::onKeyDown(const ui::KeyEvent& key) {
  if (key.key != ui::kKeyEnter) return false;
  create();
  return true;
}

// ---- the restore offer ----

std::string autosaveTimeText(const std::string& path) {
  std::string normalised = path;
  // Where the system does not treat a backslash as a separator, stem() would keep the folders in
  // the name.
  for (char& c : normalised)
    if (c == '\\') c = '/';
  const std::string stem = std::filesystem::path(normalised).stem().string();
  // Takes the last 19 characters when something stands before them; a stem of exactly 19 is
  // already the whole stamp.
  std::string time = stem.size() >= 20 ? stem.substr(stem.size() - 19) : stem;
  // The stamp holds the date in its first 10 characters, the hour at 11 and the minute at 14; the
  // seconds at 17 are dropped. Shorter stems pass through unchanged.
  if (time.size() == 19)
    time = time.substr(11, 2) + ":" + time.substr(14, 2) + " on " + time.substr(0, 10);
  return time;
}

// The first sentence is broken by hand over two entries, as ConfirmDialog draws each entry on a
// row of its own.
std::vector<std::string> restoreAutosaveLines(const std::string& path) {
  return {"This project has an autosave from " + autosaveTimeText(path) + " that is newer than its",
          "last save - Tarn Orrery may have closed unexpectedly.",
          "Restore keeps the saved file until you save; Cancel opens the saved file."};
}

} // namespace tarn::app
