// Pointer, wheel and key input of the panel: hover, presses, drags, group and
// list state, the inline value editor, and the calls of the node callbacks
// they make. Every callback goes through uiEvent; the control shows its new
// value once the script has stored it and rendered again.
#include "app/extensions/script_panel.h"

#include "app/state/commands.h"
#include "core/base/numeric.h"
#include "ui/color_picker.h"
#include "ui/host.h"
#include "ui/input.h"
#include "ui/menu.h"
#include "ui/text_field.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

namespace tarn::app {
namespace {

using json = nlohmann::json;
using Node = ScriptPanel::Node;

// Pixels per unit of wheel delta, subtracted from the scroll position: a delta of -2 moves the
// content on by 80.
constexpr float kWheelStep = 40;

bool shift(int mods) {
  return (mods & ui::kModShift) != 0;
}
bool ctrl(int mods) {
  return (mods & ui::kModCtrl) != 0;
}
bool alt(int mods) {
  return (mods & ui::kModAlt) != 0;
}

// The control part of a node's row; buttons and checkboxes draw their label
// inside.
gfx::Rect controlOf(const Node& node) {
  // Pop-ups, the inline editor and the slider's drag all measure from this rectangle, so it has to
  // agree with what is painted as the control.
  const bool labelled =
      hasProp(node.props, "label") && node.type != "button" && node.type != "checkbox";
  return controlRect(node.rect, labelled);
}

// The pointer relative to the node's top-left corner.
json localPoint(const Node& node, float x, float y) {
  // Not limited to the node: a drag that has left it reports negative or overly large coordinates.
  return {{"x", x - node.rect.left}, {"y", y - node.rect.top}};
}

// A decimal number at the start of the text, without the locale; none when
// the text does not begin with one.
std::optional<double> leadingNumber(const std::string& text) {
  double value = 0;
  // Text after the number is ignored, so "12.5px" gives 12.5, while " 5" and "+5" give none
  // because from_chars skips neither blanks nor a plus sign. It does read "inf" and "nan", hence
  // the test for a finite value.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data() || !std::isfinite(value)) return std::nullopt;
  return value;
}

gfx::Rect windowOf(const ui::Host& host) {
  return gfx::Rect::makeWH(host.width(), host.height());
}

} // namespace

float ScriptPanel::listScroll(const std::string& key) const {
  // Looks up without inserting, which keeps the method const; a list that was never scrolled is at
  // 0.
  const auto found = listScroll_.find(key);
  return found == listScroll_.end() ? 0.0f : found->second;
}

void ScriptPanel::openDragGroup(const Node& node, bool named) {
  // When a group is open already the drag joins it, and dragGroupOpen_ stays as it was, so
  // closeDragGroup does not end a group that someone else began.
  if (context_.doc().groupDepth() > 0) return;
  const std::string label = named ? textProp(node.props, "label") : std::string();
  context_.doc().beginUndoGroup(label.empty() ? manifest_.name : "Change " + label);
  dragGroupOpen_ = true;
}

// Sets the pointer state directly, without hit testing, callbacks or an undo group.
void ScriptPanel::showPointer(std::string hovered, std::string pressed, std::string dragged,
                              std::int32_t handle, gfx::Point at) {
  hoverKey_ = std::move(hovered);
  pressedKey_ = std::move(pressed);
  dragKey_ = std::move(dragged);
  curveHandle_ = handle;
  mouse_ = at;
}

void ScriptPanel::closeDragGroup() {
  // Ends only a group that openDragGroup began, and only while one is still open. The flag is
  // cleared either way, so a second call does nothing.
  if (dragGroupOpen_ && context_.doc().groupDepth() > 0) context_.doc().endUndoGroup();
  dragGroupOpen_ = false;
}

bool ScriptPanel::onMouseDown(const ui::MouseEvent& e) {
  if (e.button == 3) {
    openMenu({e.x, e.y});
    return true;
  }
  // Reading the script's properties and calling its handlers can throw; the error ends in
  // failElements instead of leaving the event handler.
  try {
    press(e);
  } catch (const std::exception& error) {
    failElements(error);
  }
  return true;
}

void ScriptPanel::press(const ui::MouseEvent& e) {
  const Node* node = nodeAt({e.x, e.y});
  const bool takesKeys = node && node->type == "canvas" &&
                         (!callbackOf(node->props, "onKeyDown").is_null() ||
                          !callbackOf(node->props, "onKeyUp").is_null());
  // A press on another kind of node, or on empty space, takes the keys away from the canvas that
  // had them.
  keyFocusKey_ = takesKeys ? node->key : std::string();
  if (!node || !boolProp(node->props, "enabled", true)) return;
  pressedKey_ = node->key;
  clickCount_ = e.clicks;
  const std::string& type = node->type;
  const json& props = node->props;
  const auto change = [&](json value) {
    uiEvent(callbackOf(props, "onChange"), json::array({std::move(value)}));
  };

  if (type == "group") {
    groupOpen_[node->key] = !groupIsOpen(*node);
    layout();
  } else if (type == "checkbox") {
    change(!boolProp(props, "value", false));
  } else if (type == "dropdown") {
    openDropdown(*node);
  } else if (type == "color") {
    openColorPicker(*node);
  } else if (type == "tabs") {
    const std::size_t n = arrayProp(props, "options").size();
    if (n == 0) return;
    const double width = node->rect.width() / static_cast<double>(n);
    // For three tabs over 300 pixels, x = 250 gives 2. The right edge itself gives 3, which the
    // clamp below brings back to the last tab.
    const std::int64_t index = core::saturateToInt64((e.x - node->rect.left) / width);
    change(clampBetween<std::int64_t>(index, 0, static_cast<std::int64_t>(n) - 1));
  } else if (type == "list") {
    // The 2 is the inset above the first row, half of the 4 that onWheel adds to the content's
    // height. A press below the last row makes no call.
    const double row = std::trunc((e.y - node->rect.top - 2 + listScroll_[node->key]) / kListRow);
    if (row >= 0 && row < static_cast<double>(arrayProp(props, "items").size()))
      change(static_cast<std::int64_t>(row));
  } else if (type == "curve") {
    curvePress(*node, {e.x, e.y});
  } else if (type == "canvas") {
    dragKey_ = node->key;
    evictCanvas(node->key);
    // Opened before the script is called, so edits made by "onMouseDown" fall into the same undo
    // step as those of the moves and the release.
    openDragGroup(*node, false);
    json point = localPoint(*node, e.x, e.y);
    point["button"] = e.button;
    point["shift"] = shift(e.mods);
    point["ctrl"] = ctrl(e.mods);
    point["clicks"] = e.clicks;
    uiEvent(callbackOf(props, "onMouseDown"), json::array({std::move(point)}), true);
  } else if (type == "number" && e.clicks == 2) {
    // Has to be tested before the general "number" case, or the second click would start another
    // drag instead of opening the editor.
    openEditor(*node);
  } else if (type == "slider" || type == "number") {
    dragKey_ = node->key;
    dragStart_ = {e.x, e.y};
    // A number field is dragged relative to this value and dragStart_, not to the previous move,
    // so rounding by the script does not add up along the way.
    dragStartValue_ = numberProp(props, "value", 0);
    openDragGroup(*node, true);
    // Applied at once, so a slider jumps to the pointer on the press. A number field has not moved
    // yet and reports a change only if its value lies outside its bounds.
    drag(*node, e);
  }
}

void ScriptPanel::openDropdown(const Node& node) {
  ui::Host* h = ui::Widget::host();
  if (!h) return;
  const json::array_t& options = arrayProp(node.props, "options");
  // Without a value the index is -1, which matches no option, so no item is checked.
  const std::int64_t value = core::saturateToInt64(numberProp(node.props, "value", -1));
  // The menu belongs to the host and can still be open when the panel is gone; the failed lock
  // then stops the action before it touches the panel.
  const std::weak_ptr<bool> panel = alive_;
  std::vector<ui::MenuItem> items;
  for (std::size_t i = 0; i < options.size(); ++i) {
    ui::MenuItem item;
    item.label = valueText(options[i]);
    item.checked = static_cast<std::int64_t>(i) == value;
    // Looked up again when picked: a render in between numbers the
    // callbacks anew.
    item.action = [this, panel, key = node.key, i] {
      if (!panel.lock()) return;
      if (const Node* now = findNode(key))
        uiEvent(callbackOf(now->props, "onChange"), json::array({static_cast<std::int64_t>(i)}));
    };
    items.push_back(std::move(item));
  }
  auto menu = std::make_unique<ui::Menu>(std::move(items));
  menu->showBelow(controlOf(node), windowOf(*h));
  h->pushOverlay(std::move(menu), false);
}

void ScriptPanel::openColorPicker(const Node& node) {
  ui::Host* h = ui::Widget::host();
  if (!h) return;
  // A value that does not read as a colour starts the picker at opaque white. Each byte is scaled
  // to 0 to 1, so 0x80FF0000 gives red 1 and alpha 128 / 255, about 0.5.
  const std::uint32_t argb = parseColor(propValue(node.props, "value"), 0xFFFFFFFFu);
  const auto channel = [argb](int shift) {
    return static_cast<float>((argb >> shift) & 0xFF) / 255;
  };
  const gfx::Color4f initial{channel(16), channel(8), channel(0), channel(24)};
  // One group spans the whole pick. onMouseUp leaves it open for a colour node, and the picker's
  // second callback closes it.
  openDragGroup(node, true);
  // The picker may outlive the panel, whose destructor then closes the
  // pick's group; its actions do nothing after that.
  const std::weak_ptr<bool> panel = alive_;
  auto picker = std::make_unique<ui::ColorPicker>(
      initial,
      [this, panel, key = node.key](gfx::Color4f c) {
        if (!panel.lock()) return;
        // Found by key on every change, because the script may have rendered new nodes since the
        // picker opened.
        if (const Node* now = findNode(key))
          uiEvent(callbackOf(now->props, "onChange"),
                  json::array({json::array({c.r, c.g, c.b, c.a})}), true);
      },
      [this, panel] {
        if (panel.lock()) closeDragGroup();
      });
  picker->showBelow(controlOf(node), windowOf(*h));
  h->pushOverlay(std::move(picker), false);
}

void ScriptPanel::openEditor(const Node& node) {
  if (editor_) retired_.push_back(editor_);
  editorKey_ = node.key;
  // Decimals are cut to a whole number, 2.9 to 2, and saturated, since a plain cast of a huge
  // value to an integer would be undefined.
  const std::string text =
      formatNumber(numberProp(node.props, "value", 0),
                   core::saturateToInt32(std::trunc(numberProp(node.props, "decimals", 1))));
  const std::weak_ptr<bool> panel = alive_;
  auto field = std::make_unique<ui::TextField>(
      text,
      [this, panel, key = node.key](const std::string& typed) {
        if (panel.lock()) submitEditor(key, typed);
      },
      [this, panel] {
        if (panel.lock()) retireEditor();
      });
  editor_ = addChild(std::move(field));
  editor_->setBounds(controlOf(node));
  editor_->focus();
  // The press has done its work by opening the editor; with the key cleared the release finds no
  // pressed node.
  pressedKey_.clear();
}

void ScriptPanel::submitEditor(const std::string& key, const std::string& typed) {
  const Node* node = findNode(key);
  // Parsed before the field is retired, as the text comes from that field. Text without a leading
  // number just closes the editor and leaves the value alone.
  const std::optional<double> number = leadingNumber(typed);
  // The editor goes before the call, which may render anew.
  retireEditor();
  if (!node || !number) return;
  try {
    // Crossed bounds from a script give the upper one, never undefined.
    const double value = clampBetween(*number, numberProp(node->props, "min", -1e300),
                                      numberProp(node->props, "max", 1e300));
    uiEvent(callbackOf(node->props, "onChange"), json::array({value}));
  } catch (const std::exception& error) {
    failElements(error);
  }
}

void ScriptPanel::retireEditor() {
  // This runs inside the field's own callbacks, so destroying the field here would pull it out
  // from under the code that is still running. It is parked in retired_ instead.
  if (editor_) retired_.push_back(editor_);
  editor_ = nullptr;
  editorKey_.clear();
}

void ScriptPanel::onMouseMove(const ui::MouseEvent& e) {
  mouse_ = {e.x, e.y};
  try {
    // While a drag runs, hoverKey_ stays as it was and moves go to the dragged node wherever the
    // pointer is. A node that has vanished from the latest render gets nothing.
    if (dragKey_.empty()) {
      const Node* node = nodeAt(mouse_);
      hoverKey_ = node ? node->key : std::string();
      return;
    }
    if (const Node* node = findNode(dragKey_)) drag(*node, e);
  } catch (const std::exception& error) {
    failElements(error);
  }
}

void ScriptPanel::drag(const Node& node, const ui::MouseEvent& e) {
  const json& props = node.props;
  const auto change = [&](double value) {
    uiEvent(callbackOf(props, "onChange"), json::array({value}), true);
  };
  if (node.type == "slider") {
    const gfx::Rect c = controlOf(node);
    const float left = c.left + 6;
    // The track starts 6 pixels in and ends 62 before the control's right edge. At least one pixel
    // remains, so the division below has a positive divisor on a very narrow panel too.
    const float width = std::max(c.right - 62 - left, 1.0f);
    const double f = clampBetween((e.x - left) / static_cast<double>(width), 0.0, 1.0);
    const double min = numberProp(props, "min", 0);
    const double max = numberProp(props, "max", 1);
    // Rounds to the shown decimals: a quarter of the way from 0 to 9 is 2.25, scaled by 10 to
    // 22.5, rounded to 23 and reported as 2.3.
    const double scale = std::pow(10.0, numberProp(props, "decimals", 1));
    const double raw = min + f * (max - min);
    // Far too many (or too few) decimals overflow the scale: there is nothing
    // to round to, and rounding would turn the value into NaN.
    const double scaled = raw * scale;
    const double value = std::isfinite(scaled) && scale > 0 ? std::round(scaled) / scale : raw;
    // Moves that round to the stored value make no call, so a slow drag does not flood the script.
    if (value != numberProp(props, "value", min)) change(value);
  } else if (node.type == "number") {
    const double decimals = numberProp(props, "decimals", 1);
    // Without a "step" one pixel changes the last shown decimal: 2 decimals give 0.01.
    const double step = numberProp(props, "step", std::pow(10.0, -decimals));
    // From 5 with a step of 0.1, 30 pixels to the right give 8, or 35 with Shift. Pressing Shift
    // midway rescales the whole distance since the press, so the value jumps.
    const double moved = dragStartValue_ + (e.x - dragStart_.x) * step * (shift(e.mods) ? 10 : 1);
    const double value =
        clampBetween(moved, numberProp(props, "min", -1e300), numberProp(props, "max", 1e300));
    if (value != numberProp(props, "value", 0)) change(value);
  } else if (node.type == "curve") {
    curveMove(node, {e.x, e.y}, e.mods);
  } else if (node.type == "canvas") {
    const json callback = callbackOf(props, "onMouseMove");
    if (callback.is_null()) return;
    evictCanvas(node.key);
    json point = localPoint(node, e.x, e.y);
    point["shift"] = shift(e.mods);
    point["ctrl"] = ctrl(e.mods);
    uiEvent(callback, json::array({std::move(point)}), true);
  }
}

void ScriptPanel::onMouseUp(const ui::MouseEvent& e) {
  bool colorPick = false;
  // The release callbacks run before closeDragGroup, so what a canvas changes in "onMouseUp" still
  // belongs to the drag's undo step.
  if (const Node* node = dragKey_.empty() ? nullptr : findNode(dragKey_))
    if (node->type == "canvas")
      uiEvent(callbackOf(node->props, "onMouseUp"), json::array({localPoint(*node, e.x, e.y)}),
              true);
  // Looked up only after the canvas callback, which may have led to new nodes.
  if (const Node* node = pressedKey_.empty() ? nullptr : findNode(pressedKey_)) {
    colorPick = node->type == "color";
    // A button counts as clicked only if the pointer is still over it at the release, so sliding
    // off cancels the click.
    if (node->type == "button" && node->rect.contains({e.x, e.y}))
      uiEvent(callbackOf(node->props, "onClick"), json::array({{{"clicks", clickCount_}}}));
  }
  // A colour pick's group lasts until its picker closes.
  if (!colorPick) closeDragGroup();
  dragKey_.clear();
  pressedKey_.clear();
}

bool ScriptPanel::onWheel(const ui::MouseEvent& e) {
  try {
    const Node* node = nodeAt({e.x, e.y});
    if (node && node->type == "list") {
      // Content height less the visible height. It is negative for a list that fits, and the upper
      // bound of 0 then holds the list at its top.
      const float most = static_cast<float>(arrayProp(node->props, "items").size()) * kListRow + 4 -
                         node->rect.height();
      float& scroll = listScroll_[node->key];
      scroll = clampBetween(scroll - e.delta * kWheelStep, 0.0f, std::max(most, 0.0f));
      // The list keeps the wheel even at its ends, so the panel does not start to scroll under it.
      // A canvas without "onWheel" does let the panel scroll.
      return true;
    }
    if (node && node->type == "canvas") {
      const json callback = callbackOf(node->props, "onWheel");
      if (!callback.is_null()) {
        json point = localPoint(*node, e.x, e.y);
        point["delta"] = e.delta;
        uiEvent(callback, json::array({std::move(point)}));
        return true;
      }
    }
    scrollY_ -= e.delta * kWheelStep;
    layout();
  } catch (const std::exception& error) {
    failElements(error);
  }
  return true;
}

bool ScriptPanel::sendCanvasKey(const ui::KeyEvent& e, const std::string& name) {
  if (keyFocusKey_.empty()) return false;
  const Node* node = findNode(keyFocusKey_);
  if (!node) return false;
  const json callback = callbackOf(node->props, name);
  if (callback.is_null()) return false;
  const json key = {{"key", keyName(e.key)},
                    {"shift", shift(e.mods)},
                    {"ctrl", ctrl(e.mods)},
                    {"alt", alt(e.mods)},
                    {"repeat", e.repeat}};
  std::string answer;
  uiEvent(callback, json::array({key}), false, &answer);
  // Only the answer "true" claims the key. Otherwise onKeyDown goes on to its own handling and
  // onKeyUp reports the key as unused.
  return answer == "true";
}

bool ScriptPanel::onKeyDown(const ui::KeyEvent& e) {
  if (sendCanvasKey(e, "onKeyDown")) return true;
  if (e.key != ui::kKeyEnter) return false;
  for (const auto& [key, field] : textFields_) {
    if (!field->isFocused()) continue;
    const Node* node = findNode(key);
    if (!node) continue;
    uiEvent(callbackOf(node->props, "onSubmit"), json::array({field->text()}));
    // Leaves the loop straight after the call, which may render anew and change textFields_ while
    // it is being walked.
    return true;
  }
  return false;
}

bool ScriptPanel::onKeyUp(const ui::KeyEvent& e) {
  return sendCanvasKey(e, "onKeyUp");
}

void ScriptPanel::onHover(bool entered) {
  if (entered) return;
  // Only the hover is forgotten; dragKey_ stays, so a drag that leaves the panel carries on until
  // the release.
  hoverKey_.clear();
  mouse_ = {-1, -1};
}

} // namespace tarn::app
