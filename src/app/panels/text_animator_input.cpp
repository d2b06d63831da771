// The Text Animator panel's pointer and key input and every edit it makes:
// all writes go through the document's text animator change, one named step.
#include "app/panels/text_animator_panel.h"
#include "app/state/window_services.h"
#include "core/io/qta_presets.h"
#include "ui/button.h"
#include "ui/color_picker.h"
#include "ui/host.h"
#include "ui/menu.h"
#include "ui/text_field.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

namespace tarn::app {
namespace {

namespace qta = core::qta;
using Id = TextAnimatorPanel::Id;
using RowKind = TextAnimatorPanel::RowKind;

// The index in params of the channel whose colour the swatch shows and edits.
constexpr int kColorChannel = 7;
constexpr char kStep[] = "Text Animator";
constexpr char kPresetStep[] = "Text Animator Preset";

// A number at the start of typed text, as C's strtod reads one (blanks, a
// sign, decimal or hexadecimal digits, an exponent; the rest ignored), but
// the same on every machine. Empty when no character forms a finite number.
std::optional<double> leadingNumber(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
    ++at;
  bool negative = false;
  // The sign is taken by hand because from_chars accepts no leading plus, and the hexadecimal
  // prefix can only be recognised once the sign is out of the way.
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  const char* begin = text.data() + at;
  const char* end = text.data() + text.size();
  double v = 0;
  bool read = false;
  // from_chars doesn't accept the "0x" prefix itself, so it is skipped here: "0x1A" gives 26. When
  // no hexadecimal digit follows, read stays false and the decimal attempt below reads just the
  // "0".
  if (end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
    const auto res = std::from_chars(begin + 2, end, v, std::chars_format::hex);
    read = res.ec == std::errc() || res.ec == std::errc::result_out_of_range;
    if (res.ec == std::errc::result_out_of_range) return std::nullopt;
  }
  if (!read) {
    const auto res = std::from_chars(begin, end, v, std::chars_format::general);
    if (res.ec != std::errc()) return std::nullopt;
  }
  // from_chars also accepts words such as "inf" and "nan", which must not reach a setting.
  if (!std::isfinite(v)) return std::nullopt;
  return negative ? -v : v;
}

std::string trimBlanks(const std::string& s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const std::size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

std::string asciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

gfx::Rect windowRect(const ui::Host& host) {
  return {0, 0, host.width(), host.height()};
}

} // namespace

// ---- edits ----

void TextAnimatorPanel::change(const std::function<void(qta::Side&)>& edit,
                               const std::string& name) {
  // The side is read once, before the document runs the edit, so every selected layer is changed
  // on the same side. With no text layer selected, nothing is written and no step is made.
  const bool out = isOut();
  const std::vector<core::ObjectId> ids = selectedTextLayers();
  if (ids.empty()) return;
  context_.doc().changeTextAnimator(
      context_.activeComp(), ids, [&](qta::Setup& setup) { edit(out ? setup.out : setup.in); },
      name);
}

void TextAnimatorPanel::setValue(Id id, double value) {
  // Captured by value in the edits below, so they write to the channel shown now. The clamp keeps
  // the index within the ten channels.
  const auto c = static_cast<std::size_t>(std::clamp(channel_[side_], 0, 9));
  std::function<void(qta::Side&)> edit;
  switch (id) {
  case Id::Delay:
    edit = [value](qta::Side& s) { s.delay = value; };
    break;
  case Id::Start:
    edit = [value, c](qta::Side& s) { s.params[c].value = value; };
    break;
  case Id::Duration:
    // The lower limit of 1 is applied here so that it holds for typed values as well as dragged
    // ones.
    edit = [value, c](qta::Side& s) { s.params[c].duration = std::max(1.0, value); };
    break;
  case Id::Damping:
    edit = [value, c](qta::Side& s) { s.params[c].damping = value; };
    break;
  case Id::Frequency:
    edit = [value, c](qta::Side& s) { s.params[c].frequency = value; };
    break;
  default:
    // The other rows carry no number, so they leave without making a step.
    return;
  }
  change(edit, kStep);
}

void TextAnimatorPanel::removeAnimator() {
  const std::vector<core::ObjectId> ids = selectedTextLayers();
  if (ids.empty()) {
    context_.status().setStatus("Select the text layer(s) to clean up");
    return;
  }
  const int n = context_.doc().removeTextAnimator(context_.activeComp(), ids);
  if (n == 0)
    context_.status().setStatus("Nothing to remove");
  else if (n == 1)
    context_.status().setStatus("Text Animator removed from 1 layer");
  else
    context_.status().setStatus("Text Animator removed from " + std::to_string(n) + " layers");
}

// ---- menus and the colour picker ----

void TextAnimatorPanel::openDropdown(const Row& row) {
  ui::Host* h = host();
  if (!h) return;
  // With differing values in the selection no item is checked, as none would be true for all
  // layers. The Parameter menu is exempt because it picks the channel to show, which belongs to
  // the panel and not to the layers.
  const bool mixed = row.id != Id::Parameter && isMixed(row.id);
  const qta::Side s = firstSide();
  const int c = std::clamp(channel_[side_], 0, 9);
  std::vector<ui::MenuItem> items;
  auto choices = [&](const std::vector<std::string>& labels, int current,
                     std::function<void(qta::Side&, int)> set) {
    for (std::size_t i = 0; i < labels.size(); ++i) {
      ui::MenuItem item;
      item.label = labels[i];
      item.checked = !mixed && static_cast<int>(i) == current;
      // The action runs after this method has returned, so it holds its own copies of set and i.
      // It goes through change, which looks up the selection at the moment of the choice.
      item.action = [this, set, i] {
        change([&](qta::Side& x) { set(x, static_cast<int>(i)); }, kStep);
      };
      items.push_back(std::move(item));
    }
  };
  const auto cc = static_cast<std::size_t>(c);
  switch (row.id) {
  case Id::Follower:
    choices(qta::orderNames(), s.follower, [](qta::Side& x, int i) { x.follower = i; });
    break;
  case Id::DelayPer:
    choices({"per Follower", "per Letter"}, s.delayPer,
            [](qta::Side& x, int i) { x.delayPer = i; });
    break;
  case Id::Curve:
    // Curves are stored counting from 1 while menu items count from 0: a stored curve of 3 checks
    // item 2, and choosing item 2 stores 3 again.
    choices(qta::curveNames(isOut(), c), s.params[cc].curve - 1,
            [cc](qta::Side& x, int i) { x.params[cc].curve = i + 1; });
    break;
  case Id::Parameter: {
    const std::vector<qta::Setup> setups = selectedSetups();
    const int shown = side_;
    for (int index : qta::channelOrder()) {
      ui::MenuItem item;
      item.label = std::string(qta::channelLabel(index));
      item.checked = index == c;
      const auto at = static_cast<std::size_t>(index);
      // An item is marked on only if every selected layer has that channel on. The empty test is
      // needed because all_of is true for an empty list.
      item.on = !setups.empty() &&
                std::all_of(setups.begin(), setups.end(),
                            [&](const qta::Setup& x) { return shownSide(x).params[at].on; });
      // Switches only the panel's view, so it writes nothing to the document. The side is
      // captured, which keeps the choice with the side the menu was opened for.
      item.action = [this, shown, index] { channel_[shown] = index; };
      items.push_back(std::move(item));
    }
    break;
  }
  default:
    return;
  }
  auto menu = std::make_unique<ui::Menu>(std::move(items));
  menu->showBelow(row.valueRect, windowRect(*h));
  h->pushOverlay(std::move(menu), false);
}

void TextAnimatorPanel::openColorPicker(const Row& row) {
  ui::Host* h = host();
  if (!h) return;
  const std::vector<qta::Setup> setups = selectedSetups();
  gfx::Color4f start{0, 0, 0, 1};
  if (!setups.empty()) {
    const core::Color& c = shownSide(setups.front()).params[kColorChannel].color;
    start = {static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b), 1};
  }
  // The picker can report many colours, and the group gathers them into one undo step. If a group
  // is already open, the edits join it, and colorGroupOpen_ stays unset so that closing the picker
  // doesn't end a group it didn't begin.
  if (context_.doc().groupDepth() <= 0) {
    context_.doc().beginUndoGroup("Text Animator Color");
    colorGroupOpen_ = true;
  }
  auto picker = std::make_unique<ui::ColorPicker>(
      start,
      [this](gfx::Color4f picked) {
        change(
            [picked](qta::Side& s) {
              // Alpha is fixed at 1, both here and in the starting colour, so whatever alpha the
              // picker reports is dropped.
              s.params[kColorChannel].color = {picked.r, picked.g, picked.b, 1};
            },
            kStep);
      },
      [this] {
        if (colorGroupOpen_) context_.doc().endUndoGroup();
        colorGroupOpen_ = false;
      });
  picker->showBelow(row.valueRect, windowRect(*h));
  h->pushOverlay(std::move(picker), false);
}

// ---- typed entry ----

void TextAnimatorPanel::startEdit(const Row& row) {
  // The field starts empty when the selected layers differ, rather than showing one layer's value
  // as if all shared it. Leaving it empty changes nothing, since commitEdit finds no number in it.
  valueField_->setText(isMixed(row.id) ? std::string() : valueText(row.id));
  valueField_->setBounds(row.valueRect);
  valueField_->visible = true;
  valueField_->focus();
}

void TextAnimatorPanel::commitEdit(bool apply) {
  if (editRow_ == -1) return;
  const int index = editRow_;
  // Cleared before the field is hidden and the focus moved, so a further call made during those
  // steps returns at the first line and can't apply the value twice.
  editRow_ = -1;
  valueField_->visible = false;
  if (ui::Host* h = host(); h && valueField_->isFocused()) h->setFocus(nullptr);
  // The row index was remembered when editing began, so it is checked against the present rows
  // before use.
  if (!apply || index < 0 || index >= static_cast<int>(rows_.size())) return;
  std::string text = valueField_->text();
  // Accepts a decimal comma: "1,5" becomes "1.5", as leadingNumber reads only the point.
  std::replace(text.begin(), text.end(), ',', '.');
  if (const std::optional<double> v = leadingNumber(text))
    setValue(rows_[static_cast<std::size_t>(index)].id, *v);
}

// ---- pointer and keys ----

bool TextAnimatorPanel::onMouseDown(const ui::MouseEvent& e) {
  // A press anywhere first applies the value still being typed, before the press itself can change
  // the channel, the side or the rows' meaning.
  commitEdit(true);
  const gfx::Point p{e.x, e.y};
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const Row& row = rows_[i];
    if (!row.enabled || row.kind == RowKind::Header) continue;
    // A toggle answers on its whole row, the other kinds only on their value.
    if (!(row.kind == RowKind::Toggle ? row.rect : row.valueRect).contains(p)) continue;
    switch (row.kind) {
    case RowKind::Dropdown:
      openDropdown(row);
      break;
    case RowKind::Number: {
      const std::vector<qta::Setup> setups = selectedSetups();
      // Only the start is recorded here. onMouseMove turns the press into a drag, and onMouseUp
      // opens the text field if it never became one.
      pressRow_ = static_cast<int>(i);
      pressX_ = e.x;
      // The drag starts from the first selected layer's value, and every selected layer then
      // receives the same result.
      pressValue_ = setups.empty() ? 0 : valueOf(shownSide(setups.front()), row.id);
      dragging_ = false;
      break;
    }
    case RowKind::Toggle: {
      // With a mixed selection allOn is false, so the first press turns the setting on for all
      // layers and the next turns it off.
      const bool on = !allOn(row.id);
      const auto c = static_cast<std::size_t>(std::clamp(channel_[side_], 0, 9));
      const bool spoken = row.id == Id::SpokenTiming;
      change(
          [on, c, spoken](qta::Side& s) {
            if (spoken)
              s.spoken = on;
            else
              s.params[c].on = on;
          },
          kStep);
      break;
    }
    case RowKind::Swatch:
      openColorPicker(row);
      break;
    case RowKind::Header:
      break;
    }
    return true;
  }
  if (selectedTextLayers().empty()) return false;
  for (const PresetButton& button : presetButtons_)
    if (button.rect.contains(p)) {
      presetPress(button);
      return true;
    }
  return false;
}

void TextAnimatorPanel::presetPress(const PresetButton& button) {
  const bool out = isOut();
  if (library_[side_] == 1) {
    // A button's index counts within the filtered list for the current side, and the list's entry
    // is the position in userPresets_. Both steps are needed to reach the right preset.
    const std::vector<int> list = userPresetIndices();
    if (button.index < 0 || button.index >= static_cast<int>(list.size())) return;
    const qta::Side parsed = qta::parseSide(
        userPresets_[static_cast<std::size_t>(list[static_cast<std::size_t>(button.index)])].data,
        out);
    // A user preset replaces the whole side, so no earlier setting of that side remains. The other
    // side isn't touched.
    change([&parsed](qta::Side& s) { s = parsed; }, kPresetStep);
    return;
  }
  const auto& names = qta::presetNames(out);
  if (button.index < 0 || button.index >= static_cast<int>(names.size())) return;
  const std::string& name = names[static_cast<std::size_t>(button.index)];
  change(
      [&](qta::Side& s) {
        // applyPresetName works on a full setup, while the edit receives one side. The side is
        // placed in a temporary setup, changed there and copied back, so nothing the preset does
        // to the other half reaches the document.
        qta::Setup setup{qta::Side{}, qta::Side{}};
        (out ? setup.out : setup.in) = s;
        qta::applyPresetName(setup, out, name);
        s = out ? setup.out : setup.in;
      },
      kPresetStep);
}

void TextAnimatorPanel::onMouseMove(const ui::MouseEvent& e) {
  hover_ = {e.x, e.y};
  if (pressRow_ < 0 || pressRow_ >= static_cast<int>(rows_.size())) return;
  const float dx = e.x - pressX_;
  if (!dragging_) {
    // Movement of up to 2 still counts as a click, so a slightly unsteady press opens the text
    // field instead of changing the value.
    if (std::abs(dx) <= 2) return;
    dragging_ = true;
    context_.services().beginRelativeMouse();
    // Gathers all values of the drag into one undo step. dragGroupOpen_ records that the group was
    // begun here, so onMouseUp ends only its own.
    if (context_.doc().groupDepth() <= 0) {
      context_.doc().beginUndoGroup(kStep);
      dragGroupOpen_ = true;
    }
  }
  const Id id = rows_[static_cast<std::size_t>(pressRow_)].id;
  const ValueRange r = rangeOf(id);
  const bool shift = (e.mods & ui::kModShift) != 0, ctrl = (e.mods & ui::kModCtrl) != 0;
  const double speed = shift ? 10 : ctrl ? 0.1 : 1;
  const double quantum = ctrl ? r.step * 0.1 : r.step;
  // Computed from the press value and the total distance, so rounding doesn't add up between
  // moves. With a step of 1, a start of 50 and 13 to the right, the result is 63, with Shift 180
  // and with Ctrl 51.3. Ctrl also makes the rounding ten times finer, or its small changes would
  // be rounded away.
  double v = std::round((dx * r.step * speed + pressValue_) / quantum) * quantum;
  v = std::clamp(v, r.min, r.max);
  setValue(id, v);
}

void TextAnimatorPanel::onMouseUp(const ui::MouseEvent&) {
  // A release without a drag is a click on the number, which opens it for typing. dragging_ is
  // left as it is, because the next press on a number resets it.
  if (pressRow_ >= 0 && pressRow_ < static_cast<int>(rows_.size()) && !dragging_) {
    startEdit(rows_[static_cast<std::size_t>(pressRow_)]);
    editRow_ = pressRow_;
  }
  if (dragGroupOpen_) context_.doc().endUndoGroup();
  pressRow_ = -1;
  dragGroupOpen_ = false;
}

bool TextAnimatorPanel::onWheel(const ui::MouseEvent& e) {
  scroll_ =
      std::clamp(scroll_ - e.delta * 40, 0.0f, std::max(0.0f, contentHeight_ - bounds.height()));
  return true;
}

void TextAnimatorPanel::onHover(bool insidePanel) {
  // Moves the remembered pointer far outside any row, so that no row counts as hovered after the
  // pointer has left.
  if (!insidePanel) hover_ = {-1e9f, -1e9f};
}

int TextAnimatorPanel::cursorAt(gfx::Point p) const {
  // During a press the number cursor stays, even when the pointer leaves the row it started on.
  if (pressRow_ >= 0) return 1;
  for (const Row& row : rows_)
    if (row.enabled && row.kind == RowKind::Number && row.valueRect.contains(p)) return 1;
  return 0;
}

bool TextAnimatorPanel::onKeyDown(const ui::KeyEvent& k) {
  if (k.key != ui::kKeyEnter && k.key != ui::kKeyEscape) return false;
  // Name entry comes before value entry. The key counts as handled even when commitName refuses
  // the name, in which case the entry stays open for another try.
  if (nameEntry_) {
    if (k.key == ui::kKeyEnter)
      commitName();
    else
      nameEntry_ = false;
    return true;
  }
  if (editRow_ >= 0) {
    commitEdit(k.key == ui::kKeyEnter);
    return true;
  }
  return false;
}

// ---- the User library ----

void TextAnimatorPanel::loadUserPresets() {
  TextAnimatorLibrary loaded = loadPresetLibrary(context_.status().productDir());
  userPresets_ = std::move(loaded.presets);
  libraryNames_[0] = std::move(loaded.names[0]);
  libraryNames_[1] = std::move(loaded.names[1]);
}

void TextAnimatorPanel::saveUserPresets() {
  TextAnimatorLibrary library_;
  // Copied, not moved, because the panel goes on using its own lists after the save.
  library_.presets = userPresets_;
  library_.names[0] = libraryNames_[0];
  library_.names[1] = libraryNames_[1];
  std::string error;
  // The library stays changed in memory; the log keeps why the file did not.
  if (!savePresetLibrary(context_.status().productDir(), library_, &error))
    context_.status().log("Text Animator: couldn't save the user presets: " + error);
}

void TextAnimatorPanel::startNameEntry(bool rename) {
  if (selectedSetups().empty()) {
    context_.status().setStatus("Select a text layer first");
    return;
  }
  nameEntry_ = true;
  renaming_ = rename;
  // A position in the filtered list for this side, not in userPresets_, and negative when no user
  // preset is current. It therefore goes through indices before userPresets_ is read.
  const int current = currentUserPreset();
  const std::vector<int> indices = userPresetIndices();
  nameField_->setText(
      rename && current >= 0
          ? userPresets_[static_cast<std::size_t>(indices[static_cast<std::size_t>(current)])].name
          : std::string());
  nameField_->focus();
}

void TextAnimatorPanel::commitName() {
  const std::string name = trimBlanks(nameField_->text());
  // Each early return from here on leaves nameEntry_ set, so the user can correct the name. It is
  // cleared only once the library has changed.
  if (name.empty()) return;
  const std::string lower = asciiLower(name);
  // Compared in lower case, so "Reset" and "RESET" are refused too. The comparison with existing
  // presets further down is exact, so "Soft" and "soft" can exist side by side.
  if (lower == "default" || lower == "reset") {
    context_.status().setStatus("\"" + name + "\" is reserved");
    return;
  }
  const std::vector<qta::Setup> setups = selectedSetups();
  if (setups.empty()) return;
  const std::vector<int> indices = userPresetIndices();
  int same = -1;
  for (std::size_t p = 0; p < indices.size(); ++p)
    if (userPresets_[static_cast<std::size_t>(indices[p])].name == name) same = static_cast<int>(p);
  if (renaming_) {
    const int current = currentUserPreset();
    if (current < 0) return;
    // A match with the preset being renamed is allowed, so confirming an unchanged name isn't
    // reported as a clash.
    if (same >= 0 && same != current) {
      context_.status().setStatus("A preset named \"" + name + "\" already exists");
      return;
    }
    userPresets_[static_cast<std::size_t>(indices[static_cast<std::size_t>(current)])].name = name;
  } else {
    std::string data = qta::formatSide(shownSide(setups.front()), isOut());
    // Saving under an existing name on this side overwrites that preset's data in place and keeps
    // its position; a new name is added at the end.
    if (same < 0)
      userPresets_.push_back({isOut(), name, std::move(data)});
    else
      userPresets_[static_cast<std::size_t>(indices[static_cast<std::size_t>(same)])].data =
          std::move(data);
  }
  nameEntry_ = false;
  saveUserPresets();
}

void TextAnimatorPanel::deleteUserPreset() {
  const int current = currentUserPreset();
  const std::vector<int> indices = userPresetIndices();
  if (current < 0 || current >= static_cast<int>(indices.size())) return;
  // Erasing shifts the later presets down by one, so indices is out of date after this line and
  // must be fetched again before further use.
  userPresets_.erase(userPresets_.begin() + indices[static_cast<std::size_t>(current)]);
  saveUserPresets();
}

} // namespace tarn::app
