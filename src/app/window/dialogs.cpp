#include "app/window/dialogs.h"

#include "app/state/app_state.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <filesystem>
#include <memory>

namespace tarn::app {
namespace {

constexpr float kLineHeight = 22;

ui::Button* addButton(ui::Widget& parent, const std::string& label, std::function<void()> action,
                      ui::ButtonStyle style) {
  auto button = std::make_unique<ui::Button>(label, std::move(action), style);
  ui::Button* raw = button.get();
  parent.addChild(std::move(button));
  return raw;
}

// Buttons right-aligned along the dialog's bottom, the first rightmost.
void placeButtons(const gfx::Rect& bounds, const std::vector<ui::Button*>& buttons) {
  float right = bounds.right - 22;
  for (ui::Button* button : buttons) {
    const float w = button->preferredWidth();
    button->setBounds({right - w, bounds.bottom - 54, right, bounds.bottom - 22});
    right -= w + 8;
  }
}

void paintLines(ui::Painter& painter, const gfx::Rect& content,
                const std::vector<std::string>& lines) {
  float y = content.top;
  for (const std::string& line : lines) {
    painter.drawText(line, {content.left, y, content.right, y + kLineHeight},
                     ui::font_role::Regular, ui::theme().text2);
    y += kLineHeight;
  }
}

} // namespace

ConfirmDialog::ConfirmDialog(std::string title, std::vector<std::string> text, std::string okLabel,
                             std::function<void()> ok)
    : ui::Dialog(std::move(title), 560, 150 + kLineHeight * static_cast<float>(text.size())),
      lines(std::move(text)), onOk(std::move(ok)) {
  okButton = addButton(
      *this, okLabel, [this] { accept(); }, ui::ButtonStyle::Primary);
  cancelButton = addButton(
      *this, "Cancel", [this] { cancel(); }, ui::ButtonStyle::Secondary);
}

void ConfirmDialog::accept() {
  if (done_) return;
  done_ = true;
  // Taken before closing: closing may free this dialog once the frame ends.
  std::function<void()> ok = onOk;
  close();
  if (ok) ok();
}

void ConfirmDialog::cancel() {
  if (done_) return;
  done_ = true;
  std::function<void()> cancelled = onCancel;
  close();
  if (cancelled) cancelled();
}

void ConfirmDialog::layout() {
  placeButtons(bounds, {okButton, cancelButton});
}

void ConfirmDialog::paint(ui::Painter& painter) {
  ui::Dialog::paint(painter);
  paintLines(painter, contentRect(), lines);
}

bool ConfirmDialog::onKeyDown(const ui::KeyEvent& key) {
  if (key.key == ui::kKeyEscape) {
    cancel();
    return true;
  }
  if (key.key == ui::kKeyEnter) {
    accept();
    return true;
  }
  return false;
}

SaveChangesDialog::SaveChangesDialog(AppState& appState)
    : ui::Dialog("Save Changes?", 520, 172), state(appState) {
  saveButton = addButton(
      *this, "Save", [this] { saveAndQuit(); }, ui::ButtonStyle::Primary);
  discardButton = addButton(
      *this, "Don't Save", [this] { discardAndQuit(); }, ui::ButtonStyle::Secondary);
  cancelButton = addButton(
      *this, "Cancel", [this] { cancel(); }, ui::ButtonStyle::Secondary);
}

void SaveChangesDialog::finish() {
  done_ = true;
  state.saveChangesOpen = false;
  close();
}

void SaveChangesDialog::saveAndQuit() {
  if (done_) return;
  const bool written = state.save();
  finish();
  // A project that was not written (no path yet, a failed write) is not
  // left behind: the run goes on and the save's own message says why.
  if (written) state.quitRequested = true;
}

void SaveChangesDialog::discardAndQuit() {
  if (done_) return;
  finish();
  state.quitRequested = true;
}

void SaveChangesDialog::cancel() {
  if (done_) return;
  finish();
}

void SaveChangesDialog::layout() {
  placeButtons(bounds, {saveButton, discardButton, cancelButton});
}

void SaveChangesDialog::paint(ui::Painter& painter) {
  ui::Dialog::paint(painter);
  paintLines(
      painter, contentRect(),
      {"The project has changes that are not saved.", "Save them before Tarn Orrery closes?"});
}

bool SaveChangesDialog::onKeyDown(const ui::KeyEvent& key) {
  if (key.key != ui::kKeyEscape) return false;
  cancel();
  return true;
}

std::string autosaveTimeText(const std::string& path) {
  std::string normalised = path;
  for (char& c : normalised)
    if (c == '\\') c = '/';
  const std::string stem = std::filesystem::path(normalised).stem().string();
  std::string time = stem.size() >= 20 ? stem.substr(stem.size() - 19) : stem;
  if (time.size() == 19)
    time = time.substr(11, 2) + ":" + time.substr(14, 2) + " on " + time.substr(0, 10);
  return time;
}

std::vector<std::string> restoreAutosaveLines(const std::string& path) {
  return {"This project has an autosave from " + autosaveTimeText(path) + " that is newer than its",
          "last save - Tarn Orrery may have closed unexpectedly.",
          "Restore keeps the saved file until you save; Cancel opens the saved file."};
}

} // namespace tarn::app
