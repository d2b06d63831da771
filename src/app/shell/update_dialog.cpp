/*
 * Shows a newer version in a small dialog: a line about the running version, a few notes, and the
 * buttons Later and Download. The title and height are fixed at construction from the update; the
 * texts are built anew at each paint from the stored copy. Download and the Enter key share one
 * path, which hands the address to the browser or logs it, and closes the dialog either way.
 */
#include "app/shell/update_dialog.h"

#include "platform/events.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "ui/button.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <algorithm>

namespace tarn::app {
namespace {

constexpr std::string_view kBullet = "\u2022  ";
constexpr std::size_t kLoggedAddressBytes = 200;

float dialogHeight(const updates::Update& update) {
  // Three notes give 150 + 66 = 216; from eight notes on the height stays at 326, as noteLines
  // stops there too.
  const std::size_t shown = std::min<std::size_t>(update.notes.size(), UpdateDialog::kShownNotes);
  return 150.0f + 22.0f * static_cast<float>(shown);
}

// The address as one log line: control characters replaced, length bounded.
std::string loggable(std::string_view text) {
  std::string out(text.substr(0, kLoggedAddressBytes));
  // The cast matters where char is signed: bytes from 0x80 up would be negative, so below 0x20,
  // and UTF-8 letters would turn into question marks.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  if (text.size() > kLoggedAddressBytes) out += "...";
  return out;
}

} // namespace

std::string shortVersion(std::string_view version) {
  const auto dots = std::count(version.begin(), version.end(), '.');
  // "1.2.0" becomes "1.2", while "1.0.6" stays, and so does "2.0", which has only one dot.
  if (version.size() >= 3 && version.ends_with(".0") && dots == 2) version.remove_suffix(2);
  return std::string(version);
}

// The base is initialised before update_, so the title and the height read u before it is moved
// from.
UpdateDialog::UpdateDialog(ShellHost& /*host*/, updates::Update u)
    : ui::Dialog("Tarn Orrery Lite " + shortVersion(u.version) + " is available", 560,
                 dialogHeight(u)),
      update_(std::move(u)) {
  later_ = static_cast<ui::Button*>(addChild(std::make_unique<ui::Button>(
      "Later", [this] { close(); }, ui::ButtonStyle::Secondary)));
  download_ = static_cast<ui::Button*>(addChild(std::make_unique<ui::Button>(
      "Download", [this] { startDownload(); }, ui::ButtonStyle::Primary)));
}

UpdateDialog::~UpdateDialog() = default;

void UpdateDialog::layout() {
  const gfx::Rect c = contentRect();
  // With the content's right edge at 500, Download spans 390 to 500 and Later 294 to 382, leaving
  // a gap of 8.
  const gfx::Rect d{c.right - 110, c.bottom - 32, c.right, c.bottom};
  download_->setBounds(d);
  later_->setBounds({d.left - 8 - 88, c.bottom - 32, d.left - 8, c.bottom});
}

void UpdateDialog::startDownload() {
  // The address comes from the server's reply: only a secure web address
  // goes to the browser, never a file, a program or another scheme.
  if (update_.download.starts_with("https://"))
    platform::shellOpen(update_.download);
  else
    platform::log("update: download address is not https, not opened: " +
                  loggable(update_.download));
  close();
}

std::string UpdateDialog::firstLine() const {
  std::string line = "You have " + std::string(updates::kRunningVersion);
  if (!update_.date.empty()) line += ". Released " + update_.date;
  return line + ".";
}

std::vector<std::string> UpdateDialog::noteLines() const {
  const float width = contentRect().width();
  std::vector<std::string> lines;
  for (std::size_t k = 0; k < update_.notes.size() && k < kShownNotes; ++k)
    lines.push_back(ui::elideText(std::string(kBullet) + update_.notes[k], 0, width));
  return lines;
}

void UpdateDialog::paint(ui::Painter& painter) {
  ui::Dialog::paint(painter);
  const gfx::Rect c = contentRect();
  const ui::Theme& colours = ui::theme();
  painter.drawText(firstLine(), {c.left, c.top, c.right, c.top + 20}, 0, colours.text2);
  const std::vector<std::string> lines = noteLines();
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // Rows are 22 apart, the same step by which dialogHeight grows per note.
    const float top = c.top + 30 + 22 * static_cast<float>(k);
    painter.drawText(lines[k], {c.left, top, c.right, top + 22}, 0, colours.text);
  }
}

bool UpdateDialog::onKeyDown(const ui::KeyEvent& key) {
  if (key.key != platform::Key::Enter) return false;
  startDownload();
  return true;
}

} // namespace tarn::app
