/*
 * Lists the command table's shortcuts by group, filters them by the search text and lets the user
 * replace, add, remove or reset chords. Each paint lays the rows out afresh and records its
 * clickable areas in zones_; a mouse press looks them up and starts a capture by setting
 * captureId_ and captureIndex_. The next key press then goes to onKeyDown, which edits a copy of
 * the command's chords and hands the whole list to the table. Scrolling relies on the content
 * height measured by the last paint.
 */
#include "app/shell/shortcuts_dialog.h"

#include "app/properties/property_ui.h"
#include "app/state/commands.h"
#include "app/state/shortcuts.h"
#include "gfx/canvas.h"
#include "platform/events.h"
#include "ui/button.h"
#include "ui/fonts.h"
#include "ui/host.h"
#include "ui/icons.h"
#include "ui/painter.h"
#include "ui/text_field.h"
#include "ui/text_paint.h"
#include "ui/theme.h"

#include <algorithm>

namespace tarn::app {
namespace {

constexpr const char* kPressKeys = "Press keys\u2026";
constexpr ui::FontRole kChipFont = 5;
constexpr ui::FontRole kHintFont = 4;
constexpr float kRowHeight = 30;
constexpr float kHeaderHeight = 32;

// Only ASCII letters change; the bytes of other UTF-8 characters pass through, so those match only
// in the same case.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The filter must already be lowered, since only the command's own texts are lowered here. A match
// in the label, the group or the text of one chord is enough.
bool listed(const CommandTable& table, const CommandDef& command, const std::string& filter) {
  if (filter.empty()) return true;
  if (lowered(command.label).find(filter) != std::string::npos) return true;
  if (lowered(command.group).find(filter) != std::string::npos) return true;
  for (const Chord& chord : table.effectiveChords(command.id))
    if (lowered(chordText(chord)).find(filter) != std::string::npos) return true;
  return false;
}

// Text 20 wide would need 38 and gets the minimum of 40; text 30 wide gets 48.
float chipWidth(const std::string& text) {
  return std::max(40.0f, ui::textWidth(text, kChipFont) + 18);
}

} // namespace

ShortcutsDialog::ShortcutsDialog(CommandTable& table)
    : ui::Dialog("Keyboard Shortcuts", 640, 640), table_(table) {
  // A new filter changes which rows exist, so the list starts again from its top.
  search_ = static_cast<ui::SearchField*>(addChild(
      std::make_unique<ui::SearchField>("Search", [this](const std::string&) { scroll_ = 0; })));
  resetAll_ = static_cast<ui::Button*>(addChild(std::make_unique<ui::Button>(
      "Reset to Defaults",
      [this] {
        resetAllShortcuts(table_);
        // A running capture may point at a chord the reset has just removed.
        endCapture();
        status_ = "All shortcuts are back to their defaults";
      },
      ui::ButtonStyle::Ghost)));
  done_ = static_cast<ui::Button*>(addChild(std::make_unique<ui::Button>(
      "Done", [this] { close(); }, ui::ButtonStyle::Primary)));
}

ShortcutsDialog::~ShortcutsDialog() = default;

void ShortcutsDialog::layout() {
  const gfx::Rect c = contentRect();
  search_->setBounds({c.left, c.top + 24, c.right, c.top + 54});
  done_->setBounds({c.right - 96, c.bottom - 32, c.right, c.bottom});
  resetAll_->setBounds({c.left, c.bottom - 32, c.left + resetAll_->preferredWidth(), c.bottom});
}

// Starts 10 below the search field and ends 16 above the buttons, and reaches 8 past the content
// on both sides.
gfx::Rect ShortcutsDialog::listArea() const {
  const gfx::Rect c = contentRect();
  return {c.left - 8, c.top + 64, c.right + 8, c.bottom - 48};
}

// The same filter and order as paintList, so the ids match the rows shown.
std::vector<std::string> ShortcutsDialog::listedIds() const {
  const std::string filter = lowered(search_->text());
  std::vector<std::string> ids;
  for (const CommandDef& command : table_.commands())
    if (listed(table_, command, filter)) ids.emplace_back(command.id);
  return ids;
}

// An empty id means that no capture runs; the index alone can't tell, because -1 also stands for
// the add chip.
void ShortcutsDialog::endCapture() {
  captureId_.clear();
  captureIndex_ = -1;
}

// With content 900 high in a list of 500, scroll_ stays within 0 to 400. Content shorter than the
// list gives a limit of 0, which also keeps the bounds of clamp in order.
void ShortcutsDialog::clampScroll() {
  const gfx::Rect list = listArea();
  const float most = std::max(0.0f, contentHeight_ - (list.bottom - list.top));
  scroll_ = std::clamp(scroll_, 0.0f, most);
}

void ShortcutsDialog::paint(ui::Painter& painter) {
  const ui::Theme& colours = ui::theme();
  painter.fillPopup(bounds, 16);
  painter.drawText(title, {bounds.left + 22, bounds.top + 14, bounds.right - 22, bounds.top + 44},
                   ui::font_role::Heading, colours.text, ui::Align::Left);
  const gfx::Rect c = contentRect();
  painter.drawText(
      "Click a key to change it, then press the new one. Esc cancels, Backspace removes it.",
      {c.left, c.top, c.right, c.top + 18}, kHintFont, colours.text3);
  const gfx::Rect list = listArea();
  painter.fillRect({list.left, list.top - 1, list.right, list.top}, colours.hairline);
  painter.fillRect({list.left, list.bottom, list.right, list.bottom + 1}, colours.hairline);
  paintList(painter);
  if (!status_.empty()) {
    const float left = resetAll_->bounds.right + 12;
    // The 120 is the Done button's 96 plus a gap of 12 on either side of the status, so the elided
    // text fits the rectangle it is drawn in.
    const float width =
        (c.right - c.left) - (resetAll_->bounds.right - resetAll_->bounds.left) - 120;
    painter.drawText(ui::elideText(status_, kHintFont, width),
                     {left, c.bottom - 32, done_->bounds.left - 12, c.bottom}, kHintFont,
                     colours.text3);
  }
  // The children come last, or the popup's fill would cover them.
  ui::Widget::paint(painter);
}

void ShortcutsDialog::paintList(ui::Painter& painter) {
  const ui::Theme& colours = ui::theme();
  const gfx::Rect list = listArea();
  // The zones belong to one paint; old ones would send clicks to rows that have since scrolled or
  // been filtered away.
  zones_.clear();
  gfx::Canvas& canvas = painter.canvas();
  canvas.save();
  painter.clipRoundRect(list, 0);
  const std::string filter = lowered(search_->text());
  float y = list.top - scroll_;
  const char* lastGroup = nullptr;
  const float middle = (list.left + list.right) / 2;
  for (const CommandDef& command : table_.commands()) {
    if (!listed(table_, command, filter)) continue;
    // Compares the text, not the pointers. Filtered rows were skipped above, so a group without
    // matches gets no header, while a group whose commands are not adjacent in the table would get
    // one for each run.
    if (!lastGroup || std::string_view(lastGroup) != command.group) {
      painter.drawText(command.group, {list.left + 10, y + 8, list.right - 10, y + 32},
                       ui::font_role::Medium, colours.text);
      y += kHeaderHeight;
    }
    lastGroup = command.group;
    const gfx::Rect row{list.left, y, list.right, y + kRowHeight};
    if (row.contains(hover_))
      painter.fillRoundRect({row.left + 2, row.top + 1, row.right - 2, row.bottom - 1}, 6,
                            colours.hover);
    painter.drawText(command.label, {list.left + 18, y, middle + 18, y + kRowHeight},
                     ui::font_role::Regular, colours.text2);
    const std::string id = command.id;
    if (hasShortcutOverride(table_, id)) {
      zones_.push_back(
          {paintResetButton(painter, list.right - 32, y, kRowHeight, hover_), id, -1, false, true});
    }
    // The add chip, then the chord chips leftwards from the last.
    const bool capturingAdd = captureId_ == id && captureIndex_ < 0;
    const std::vector<Chord> chords = table_.effectiveChords(id);
    // If the chords shrank during a capture, its index lies past the end; the add chip then shows
    // the prompt, as onKeyDown will append the chord.
    const bool capturingPast = captureId_ == id && captureIndex_ >= static_cast<int>(chords.size());
    const float addWidth = capturingAdd || capturingPast ? chipWidth(kPressKeys) : 22;
    const gfx::Rect add{list.right - 36 - addWidth, y + 4, list.right - 36, y + 26};
    const bool addHovered = add.contains(hover_);
    const bool addLive = capturingAdd || capturingPast;
    painter.fillRoundRect(add, 5, addHovered || addLive ? colours.controlHover : colours.control);
    if (addLive) {
      painter.strokeRoundRect(add, 5, colours.accent, 1.5f);
      painter.drawText(kPressKeys, add, kChipFont, colours.accent, ui::Align::Center);
    } else {
      ui::drawIcon(painter, ui::Icon::Plus, add, addHovered ? colours.text : colours.text3, 10);
    }
    // Index -1 makes a click here start a capture that adds a chord instead of replacing one.
    zones_.push_back({add, id, -1, true, false});
    float right = add.left - 6;
    // Runs backwards because each chip is placed to the left of the one before, which leaves the
    // chords in reading order.
    for (int i = static_cast<int>(chords.size()) - 1; i >= 0; --i) {
      const bool capturing = captureId_ == id && captureIndex_ == i;
      const std::string text =
          capturing ? kPressKeys : chordText(chords[static_cast<std::size_t>(i)]);
      const float width = chipWidth(text);
      const gfx::Rect chip{right - width, y + 4, right, y + 26};
      const bool hovered = chip.contains(hover_);
      painter.fillRoundRect(chip, 5, hovered || capturing ? colours.controlHover : colours.control);
      if (capturing) painter.strokeRoundRect(chip, 5, colours.accent, 1.5f);
      painter.drawText(text, chip, kChipFont, capturing ? colours.accent : colours.value,
                       ui::Align::Center);
      zones_.push_back({chip, id, i, false, false});
      right = chip.left - 6;
    }
    y += kRowHeight;
  }
  canvas.restore();
  // Adding scroll_ back makes the height independent of the position: one group of three rows
  // gives 32 + 3 * 30 + 8 = 130.
  contentHeight_ = (y + scroll_ - list.top) + 8;
  // The rows above were already placed, so a corrected scroll shows from the next paint on.
  clampScroll();
}

bool ShortcutsDialog::onMouseDown(const ui::MouseEvent& m) {
  const gfx::Point p{m.x, m.y};
  // Rows cut off by the clip still have zones, so a press outside the list must not reach them.
  if (listArea().contains(p))
    for (const Zone& zone : zones_) {
      if (!zone.rect.contains(p)) continue;
      if (zone.isReset) {
        resetShortcut(table_, zone.id);
        endCapture();
        const CommandDef* command = table_.findCommand(zone.id);
        status_ =
            std::string(command ? command->label : zone.id.c_str()) + " is back to its default";
      } else {
        captureId_ = zone.id;
        captureIndex_ = zone.chordIndex;
        status_.clear();
        // Keys must reach the dialog, not the search field.
        if (ui::Host* h = host()) h->setFocus(nullptr);
      }
      return true;
    }
  // A press that hits no zone cancels the capture, and the dialog still consumes it.
  endCapture();
  return true;
}

void ShortcutsDialog::onMouseMove(const ui::MouseEvent& m) {
  hover_ = {m.x, m.y};
}

bool ShortcutsDialog::onWheel(const ui::MouseEvent& m) {
  // A positive delta moves towards the top, 40 for each unit.
  scroll_ += m.delta * -40;
  clampScroll();
  return true;
}

// While a capture runs every key is consumed, so Escape ends the capture before a second one can
// close the dialog.
bool ShortcutsDialog::onKeyDown(const ui::KeyEvent& key) {
  namespace Key = platform::Key;
  if (captureId_.empty()) {
    if (key.key == Key::Escape) {
      close();
      return true;
    }
    // With text in the search field, Enter is left unhandled here and doesn't close the dialog.
    if (key.key == Key::Enter && search_->text().empty()) {
      close();
      return true;
    }
    return false;
  }
  // Key code 0 can't form a chord; it is swallowed and the capture goes on.
  if (key.key == 0) return true;
  if (key.key == Key::Escape) {
    endCapture();
    return true;
  }
  std::vector<Chord> chords = table_.effectiveChords(captureId_);
  // Removal needs an existing chip and no modifiers; on the add chip, or with a modifier held,
  // these two keys are recorded as a chord like others.
  if ((key.key == Key::Delete || key.key == Key::Backspace) && key.mods == 0 &&
      captureIndex_ >= 0) {
    if (captureIndex_ < static_cast<int>(chords.size()))
      chords.erase(chords.begin() + captureIndex_);
    assignShortcut(table_, captureId_, chords);
    endCapture();
    return true;
  }
  // Keeps the low four modifier bits, the part ShellHost::commandForKey compares: mods 0x13
  // becomes 0x3.
  const Chord chord{key.key, key.mods & 15};
  // A valid index replaces that chord in place; otherwise the chord is appended, unless the
  // command already has it.
  if (captureIndex_ >= 0 && captureIndex_ < static_cast<int>(chords.size()))
    chords[static_cast<std::size_t>(captureIndex_)] = chord;
  else if (std::find(chords.begin(), chords.end(), chord) == chords.end())
    chords.push_back(chord);
  const std::vector<std::string> losers = assignShortcut(table_, captureId_, chords);
  status_.clear();
  // Two losers A and B read as the chord's text, then "was taken from A, B"; with none the status
  // stays empty.
  for (std::size_t i = 0; i < losers.size(); ++i)
    status_ += i == 0 ? chordText(chord) + " was taken from " + losers[i] : ", " + losers[i];
  endCapture();
  return true;
}

} // namespace tarn::app
