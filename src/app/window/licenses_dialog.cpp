/*
 * Lists the third-party notices named in a folder's index and shows the chosen one wrapped in a
 * monospaced face. The constructor reads the index and selects the first entry; select loads a
 * notice and marks the wrapped lines as stale, and the next paint wraps them for the current
 * width. paint also records the rows it drew, which onMouseDown uses to find the clicked entry.
 * The free functions before the dialog work on files and text alone and need no window.
 */
#include "app/window/licenses_dialog.h"

#include "gfx/canvas.h"
#include "platform/folders.h"
#include "platform/shell.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>

namespace tarn::app {
namespace {

constexpr float kRowHeight = 26;
constexpr float kLineHeight = 15;
constexpr float kWheelStep = 40;

std::string withoutBom(std::string text_) {
  if (text_.size() >= 3 && static_cast<unsigned char>(text_[0]) == 0xEF &&
      static_cast<unsigned char>(text_[1]) == 0xBB && static_cast<unsigned char>(text_[2]) == 0xBF)
    text_.erase(0, 3);
  return text_;
}

// Lines at line feeds, a final one making no empty line, one carriage return
// dropped from each.
std::vector<std::string> splitLines(const std::string& text_) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Stopping at the size is what keeps a final line feed from adding an empty line, while two line
  // feeds in a row still give one.
  while (start < text_.size()) {
    std::size_t end = text_.find('\n', start);
    if (end == std::string::npos) end = text_.size();
    std::string line = text_.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

// Byte offsets of the characters of a UTF-8 line, and its end.
std::vector<std::size_t> characterStarts(const std::string& line) {
  std::vector<std::size_t> starts;
  // A byte of the form 10xxxxxx continues a character and is passed over. A line of a, é and b
  // takes 4 bytes and gives 0, 1, 3 and the end 4, so the character count is the size less one.
  for (std::size_t i = 0; i < line.size(); ++i)
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) starts.push_back(i);
  starts.push_back(line.size());
  return starts;
}

} // namespace

// Binary mode leaves carriage returns in place for splitLines to drop. An unreadable file and an
// empty one give the same empty result.
std::string readTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return withoutBom(std::string(std::istreambuf_iterator<char>(in), {}));
}

std::vector<LicenseEntry> parseLicenseIndex(const std::string& text_) {
  std::vector<LicenseEntry> entries_;
  for (const std::string& line : splitLines(withoutBom(text_))) {
    const std::size_t space = line.find(' ');
    // A bare file name with no blank after it is skipped too.
    if (space == std::string::npos || space == 0) continue;
    std::string file = line.substr(0, space);
    if (!file.ends_with(".txt")) continue;
    const std::size_t titleStart = line.find_first_not_of(' ', space);
    std::string title = titleStart == std::string::npos ? file : line.substr(titleStart);
    entries_.push_back({std::move(file), std::move(title)});
  }
  return entries_;
}

std::vector<std::string> wrapNotice(const std::string& text_, std::size_t columns) {
  // With zero columns the cut would fall before the first character, and a line that starts with
  // anything but a blank would never get shorter.
  columns = std::max<std::size_t>(columns, 1);
  std::vector<std::string> out;
  for (std::string line : splitLines(text_)) {
    std::replace(line.begin(), line.end(), '\t', ' ');
    std::vector<std::size_t> at = characterStarts(line);
    while (at.size() - 1 > columns) {
      std::size_t cut = columns;
      // Looks backwards from the character just past the limit, since a blank there still leaves a
      // full line before it. With 10 columns, "the quick brown" breaks at the blank at 9 into "the
      // quick" and "brown". In "a verylongword" the blank at 1 lies before the half, 5, so the cut
      // stays at 10 and gives "a verylong" and "word".
      for (std::size_t k = columns + 1; k-- > 0;) {
        if (line[at[k]] == ' ') {
          if (k >= columns / 2) cut = k;
          break;
        }
      }
      out.push_back(line.substr(0, at[cut]));
      std::size_t rest = at[cut];
      if (line[rest] == ' ') ++rest;
      line.erase(0, rest);
      at = characterStarts(line);
    }
    out.push_back(std::move(line));
  }
  return out;
}

// File names are appended directly to the folder, so a folder passed in must end with a separator.
LicensesDialog::LicensesDialog(std::string where)
    : ui::Dialog("Third-Party Licenses", 880, 640),
      folder_(where.empty() ? platform::basePath() + "assets/licenses/" : std::move(where)) {
  entries_ = parseLicenseIndex(readTextFile(folder_ + "index.txt"));
  auto open = std::make_unique<ui::Button>(
      "Open Folder", [this] { platform::openPath(folder_); }, ui::ButtonStyle::Ghost);
  openFolderButton_ = open.get();
  addChild(std::move(open));
  auto done = std::make_unique<ui::Button>(
      "Done", [this] { close(); }, ui::ButtonStyle::Primary);
  doneButton_ = done.get();
  addChild(std::move(done));
  if (!entries_.empty()) select(0);
}

LicensesDialog::~LicensesDialog() = default;

// An index out of range changes nothing. The notice is read from disk on each call. The -1 makes
// paint's width comparison fail, so the new text is wrapped before it is drawn; until then lines_
// still holds the former notice.
void LicensesDialog::select(std::size_t index) {
  if (index >= entries_.size()) return;
  selected_ = index;
  text_ = readTextFile(folder_ + entries_[index].file);
  wrapWidth_ = -1;
  textScroll_ = 0;
}

gfx::Rect LicensesDialog::listRect() const {
  const gfx::Rect c = contentRect();
  return {c.left - 8, c.top + 40, c.left + 300, c.bottom - 48};
}

gfx::Rect LicensesDialog::textRect() const {
  const gfx::Rect c = contentRect();
  return {c.left + 316, c.top + 40, c.right + 8, c.bottom - 48};
}

void LicensesDialog::layout() {
  const gfx::Rect c = contentRect();
  doneButton_->setBounds({c.right - 96, c.bottom - 32, c.right, c.bottom});
  openFolderButton_->setBounds(
      {c.left, c.bottom - 32, c.left + openFolderButton_->preferredWidth(), c.bottom});
}

float LicensesDialog::maxListScroll() const {
  return std::max(0.0f, static_cast<float>(entries_.size()) * kRowHeight - listRect().height());
}

// The 16 is 8 above the first line, which paint adds, and 8 below the last. 100 lines come to
// 1516, so an area 500 high scrolls by up to 1016.
float LicensesDialog::maxTextScroll() const {
  return std::max(0.0f, static_cast<float>(lines_.size()) * kLineHeight + 16 - textRect().height());
}

void LicensesDialog::rewrap() {
  const float width = textRect().width();
  const float m = std::max(1.0f, ui::textWidth("M", ui::font_role::MonoSmall));
  // One M gives the width of every character, which holds in a monospaced face. An area 556 wide
  // with an M of 7 gives 540 / 7, so 77 columns; a very narrow area still gets 20.
  const auto columns = static_cast<std::size_t>(std::max(20.0f, std::floor((width - 16) / m)));
  lines_ = wrapNotice(text_, columns);
  wrapWidth_ = width;
}

void LicensesDialog::paint(ui::Painter& painter) {
  ui::Dialog::paint(painter);
  const ui::Theme& t = ui::theme();
  gfx::Canvas& canvas = painter.canvas();
  const gfx::Rect c = contentRect();
  painter.drawText("Tarn Orrery includes the following software, fonts and AI models of others, "
                   "each under its own license.",
                   {c.left, c.top, c.right, c.top + 18}, ui::font_role::Small, t.text3);
  painter.drawText("Thank you to their authors.", {c.left, c.top + 18, c.right, c.top + 36},
                   ui::font_role::Small, t.text3);

  const gfx::Rect list = listRect();
  painter.fillRect({list.left, list.top - 1, list.right, list.top}, t.hairline);
  painter.fillRect({list.left, list.bottom, list.right, list.bottom + 1}, t.hairline);
  listScroll_ = std::clamp(listScroll_, 0.0f, maxListScroll());
  rows_.clear();
  canvas.save();
  canvas.clipRect(list, true);
  for (std::size_t j = 0; j < entries_.size(); ++j) {
    const float top = list.top - listScroll_ + kRowHeight * static_cast<float>(j);
    // Rows wholly outside the list are neither drawn nor recorded, so a row's place in rows_ isn't
    // its entry's place, and the entry's index is stored with it.
    if (top + kRowHeight <= list.top || top >= list.bottom) continue;
    const gfx::Rect row{list.left, top, list.right, top + kRowHeight};
    const bool chosen = j == selected_;
    if (chosen) painter.fillRect(row, t.selection);
    painter.drawText(ui::elideText(entries_[j].title, ui::font_role::Regular, row.width() - 20),
                     {row.left + 10, row.top, row.right - 10, row.bottom}, ui::font_role::Regular,
                     chosen ? t.text : t.text2);
    rows_.push_back({row, j});
  }
  if (entries_.empty())
    painter.drawText("The license files are missing (assets/licenses).",
                     {list.left, list.top + 12, list.right, list.top + 32}, ui::font_role::Regular,
                     t.text3);
  canvas.restore();

  const gfx::Rect area = textRect();
  painter.fillRect({area.left, area.top - 1, area.right, area.top}, t.hairline);
  painter.fillRect({area.left, area.bottom, area.right, area.bottom + 1}, t.hairline);
  // Must come before the clamp, as maxTextScroll counts the wrapped lines.
  if (area.width() != wrapWidth_) rewrap();
  textScroll_ = std::clamp(textScroll_, 0.0f, maxTextScroll());
  canvas.save();
  canvas.clipRect(area, true);
  const auto first = static_cast<std::size_t>(std::max(0.0f, textScroll_ / kLineHeight));
  for (std::size_t k = first; k < lines_.size(); ++k) {
    const float top = area.top + 8 + kLineHeight * static_cast<float>(k) - textScroll_;
    if (top > area.bottom) break;
    painter.drawText(lines_[k], {area.left + 8, top, area.right - 8, top + kLineHeight},
                     ui::font_role::MonoSmall, t.text2);
  }
  canvas.restore();
}

bool LicensesDialog::onMouseDown(const ui::MouseEvent& m) {
  const gfx::Point p{m.x, m.y};
  if (listRect().contains(p)) {
    for (const Row& row : rows_) {
      if (!row.rect.contains(p)) continue;
      select(row.index);
      break;
    }
  }
  return true;
}

bool LicensesDialog::onWheel(const ui::MouseEvent& m) {
  if (listRect().contains({m.x, m.y}))
    listScroll_ = std::clamp(listScroll_ - m.delta * kWheelStep, 0.0f, maxListScroll());
  else
    textScroll_ = std::clamp(textScroll_ - m.delta * kWheelStep, 0.0f, maxTextScroll());
  return true;
}

bool LicensesDialog::onKeyDown(const ui::KeyEvent& key) {
  switch (key.key) {
  case ui::kKeyEscape:
  case ui::kKeyEnter:
    close();
    return true;
  case ui::kKeyUp:
    if (selected_ > 0) select(selected_ - 1);
    return true;
  case ui::kKeyDown:
    // Written as a sum because size() - 1 would wrap around to a huge value for an empty list.
    if (selected_ + 1 < entries_.size()) select(selected_ + 1);
    return true;
  default:
    return false;
  }
}

} // namespace tarn::app
