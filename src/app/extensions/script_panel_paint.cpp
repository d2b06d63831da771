// Drawing the panel: the laid-out element tree through the interface's
// painter, the view of an extension that stopped, and the "Loading" text
// before its first tree; with how a script's colours are read and numbers
// shown.
#include "app/extensions/script_panel.h"

#include "core/base/numeric.h"
#include "gfx/canvas.h"
#include "ui/icons.h"
#include "ui/painter.h"
#include "ui/text_paint.h"
#include "ui/theme.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace tarn::app {
namespace {

using json = nlohmann::json;
using Node = ScriptPanel::Node;

// The theme colours a script may name.
struct NamedColour {
  std::string_view name;
  // A pointer to the member rather than a colour, so parseColor reads the value from the theme in
  // force at each call.
  std::uint32_t ui::Theme::*field;
};
constexpr NamedColour kNamedColours[] = {
    {"window", &ui::Theme::window},     {"panel", &ui::Theme::panel},
    {"raised", &ui::Theme::raised},     {"control", &ui::Theme::control},
    {"hairline", &ui::Theme::hairline}, {"selection", &ui::Theme::selection},
    {"text", &ui::Theme::text},         {"text2", &ui::Theme::text2},
    {"text3", &ui::Theme::text3},       {"accent", &ui::Theme::accent},
    {"onAccent", &ui::Theme::onAccent}, {"value", &ui::Theme::value},
    {"keyframe", &ui::Theme::colour26}, {"danger", &ui::Theme::danger},
};

// Replaces the alpha instead of scaling it: 0xff336699 with 0x60 becomes 0x60336699. The alpha has
// to lie within 0 to 255, as nothing masks it.
std::uint32_t withAlpha(std::uint32_t argb, std::uint32_t alpha) {
  return (argb & 0x00ffffffu) | alpha << 24;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The hexadecimal number at the start of the text, up to its first other
// character.
std::uint32_t leadingHex(std::string_view text) {
  // "12g456" stops at the g and gives 0x12, and a text with no leading digit gives 0.
  std::uint32_t value = 0;
  for (const char c : text) {
    const int digit = hexDigit(c);
    if (digit < 0) break;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

// Takes a share from 0 to 1 to a byte, rounding to nearest: 0.5 gives 127.5 + 0.5, so 128. A value
// outside the range is clamped first; one that is no number throws, so parseColor checks the types
// beforehand.
std::uint32_t channel(const json& value) {
  return static_cast<std::uint32_t>(clampBetween(value.get<double>(), 0.0, 1.0) * 255 + 0.5);
}

// Script numbers can be larger than an int holds, and a plain cast of such a double is undefined,
// so they saturate instead.
int whole(double value) {
  return core::saturateToInt32(value);
}

int decimalsOf(const json& props) {
  return whole(numberProp(props, "decimals", 1));
}

float middle(const gfx::Rect& r) {
  return (r.top + r.bottom) * 0.5f;
}

// The box places the text and the width decides where it is cut, so a caller can keep a margin
// inside the box without shifting the text.
void drawElided(ui::Painter& painter, std::string_view text, const gfx::Rect& box, int role,
                std::uint32_t argb, ui::Align align, float width) {
  painter.drawText(ui::elideText(text, role, width), box, role, argb, align);
}

ui::Align alignOf(const json& props) {
  const std::string align = textProp(props, "align");
  if (align == "center") return ui::Align::Center;
  if (align == "right") return ui::Align::Right;
  return ui::Align::Left;
}

// The fill is settled in steps that override one another: first the style with its hover colour,
// then the darkening while pressed, then the disabled look. Reordering them would let a disabled
// button show its style's colour.
void paintButton(ui::Painter& painter, const ScriptPanel& panel, const Node& node, bool hovered,
                 bool enabled) {
  const ui::Theme& t = ui::theme();
  const gfx::Rect& r = node.rect;
  std::string style = textProp(node.props, "style");
  if (style.empty()) style = "secondary";
  // Leaving the button with the pointer still held down draws it released again.
  const bool pressed = panel.pressedKey() == node.key && hovered;
  const bool selected = boolProp(node.props, "selected", false);
  const bool chip = style == "chip";

  // A ghost button has no fill until the pointer is over it.
  std::optional<std::uint32_t> fill;
  if (style == "primary")
    fill = t.accent;
  else if (style == "inverse")
    fill = t.contrast;
  else if (style == "ghost")
    fill = hovered ? std::optional(t.hover) : std::nullopt;
  else if (chip)
    fill = selected ? t.control : hovered ? t.hover : t.raised;
  else
    fill = hovered ? t.controlHover : t.control;
  if (pressed) {
    const std::uint32_t base = fill.value_or(t.control);
    // Alpha is kept and each colour byte goes down to 85 percent, so 200 becomes 170.
    std::uint32_t darker = base & 0xff000000u;
    for (int shift = 0; shift < 24; shift += 8)
      darker |= static_cast<std::uint32_t>(std::lround(((base >> shift) & 0xffu) * 0.85)) << shift;
    fill = darker;
  }
  // Applies to every style, so even a ghost button gets a fill while it is disabled.
  if (!enabled) fill = withAlpha(t.control, 0x60);
  if (fill) painter.fillRoundRect(r, 8, *fill);
  if (selected) painter.strokeRoundRect(r, 8, withAlpha(t.accent, 0xa0), 1);

  std::uint32_t ink = t.text;
  if (!enabled)
    ink = t.textDisabled;
  else if (style == "primary")
    ink = t.onAccent;
  else if (style == "inverse")
    ink = t.onContrast;
  else if (chip && !selected)
    ink = t.text2;
  const std::string label = textProp(node.props, "label");
  if (chip)
    drawElided(painter, label, {r.left + 8, r.top, r.right - 8, r.bottom}, 4, ink, ui::Align::Left,
               r.width() - 12);
  else
    drawElided(painter, label, r, 1, ink, ui::Align::Center, r.width() - 12);
}

void paintList(ui::Painter& painter, const ScriptPanel& panel, const Node& node, bool hovered) {
  const ui::Theme& t = ui::theme();
  const gfx::Rect& r = node.rect;
  painter.fillRoundRect(r, 6, t.raised);
  const json::array_t& items = arrayProp(node.props, "items");
  // Rows count from 0, so the default of -1 selects none.
  const int selected = whole(numberProp(node.props, "value", -1));
  const float scroll = panel.listScroll(node.key);
  gfx::Canvas& canvas = painter.canvas();
  canvas.save();
  // Rows at the two ends may be partly scrolled out and would otherwise be drawn over the frame's
  // edge and beyond.
  canvas.clipRect({r.left + 2, r.top + 2, r.right - 2, r.bottom - 2}, true);
  // Rows wholly above the frame are not visited.
  const double skipped = std::floor((scroll - 2) / ScriptPanel::kListRow);
  // If rows were 20 high, a scroll of 65 would give floor(63 / 20) = 3: row 2 ends 3 above the
  // frame and row 3 is the first in sight. The bound by the item count keeps the cast in range and
  // draws no rows when the scroll lies past the end.
  const std::size_t first =
      skipped > 0 ? static_cast<std::size_t>(std::min<double>(skipped, double(items.size()))) : 0;
  for (std::size_t i = first; i < items.size(); ++i) {
    const float top = r.top + 2 + ScriptPanel::kListRow * static_cast<float>(i) - scroll;
    const gfx::Rect row{r.left + 2, top, r.right - 2, top + ScriptPanel::kListRow};
    // Rows only go further down from here, so the rest is out of sight too; a long list costs no
    // more than its visible rows.
    if (row.top >= r.bottom) break;
    if (row.bottom <= r.top) continue;
    // The selected row keeps its colour under the pointer, as the hover test comes second.
    if (static_cast<int>(i) == selected)
      painter.fillRoundRect(row, 5, t.selection);
    else if (hovered && row.contains(panel.mouse()))
      painter.fillRoundRect(row, 5, t.hover);
    drawElided(painter, valueText(items[i]), {row.left + 8, row.top, row.right - 8, row.bottom}, 0,
               t.text, ui::Align::Left, row.width() - 16);
  }
  canvas.restore();
}

void paintSlider(ui::Painter& painter, const ScriptPanel& panel, const Node& node,
                 const gfx::Rect& c, bool hovered) {
  const ui::Theme& t = ui::theme();
  const double min = numberProp(node.props, "min", 0);
  const double max = numberProp(node.props, "max", 1);
  const double v = numberProp(node.props, "value", min);
  const float mid = middle(c);
  const gfx::Rect box{c.right - 52, c.top, c.right, c.bottom};
  // The track ends 10 units before the number's box, which takes the last 52 units of the control.
  const gfx::Rect track{c.left + 6, mid - 2, c.right - 62, mid + 2};
  // The knob's place along the track from 0 to 1: 2.5 between 0 and 10 gives 0.25. An empty or
  // reversed range puts it at the left end and avoids dividing by zero. The number beside the
  // track shows the value unclamped.
  const float f =
      min < max ? static_cast<float>(clampBetween((v - min) / (max - min), 0.0, 1.0)) : 0.0f;
  const float knob = track.left + f * track.width();
  painter.fillRoundRect(track, 2, t.raised);
  if (f > 0) painter.fillRoundRect({track.left, track.top, knob, track.bottom}, 2, t.accent);
  // The drag key keeps the knob enlarged when the pointer strays off the slider during a drag.
  const bool active = panel.dragKey() == node.key || hovered;
  painter.fillCircle(knob, mid, active ? 7 : 6, t.text);
  painter.drawText(formatNumber(v, decimalsOf(node.props)), box, 5, t.value, ui::Align::Right);
}

// Fills only a strip 54 high along the bottom, drawn after the tree, so whatever tree was painted
// stays visible above it.
void paintCrashView(ui::Painter& painter, const ScriptPanel& panel) {
  const ui::Theme& t = ui::theme();
  const gfx::Rect& b = panel.bounds;
  const gfx::Rect box{b.left + 10, b.bottom - 64, b.right - 10, b.bottom - 10};
  painter.fillRoundRect(box, 8, withAlpha(t.danger, 0x30));
  painter.strokeRoundRect(box, 8, withAlpha(t.danger, 0xa0), 1);
  const bool developer = panel.developerMode();
  const std::string first =
      developer ? panel.stopMessage() : "This extension stopped: " + panel.stopMessage();
  drawElided(painter, first, {box.left + 8, box.top + 4, box.right - 8, box.top + 26}, 4, t.text,
             ui::Align::Left, box.width() - 16);
  // The developer's hint names the item menuItems adds, so the two wordings should change
  // together.
  painter.drawText(developer ? "Right-click \u25B8 Reload Extension"
                             : "See Developer \u25B8 Show Log Files",
                   {box.left + 8, box.top + 26, box.right - 8, box.bottom - 4}, 4, t.text3);
}

} // namespace

// Takes a theme colour's name, "#rrggbb", "#rrggbbaa", or an array of three or more numbers from 0
// to 1; anything else gives the fallback. Names are compared exactly, capitals included.
std::uint32_t parseColor(const json& value, std::uint32_t fallback) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    for (const NamedColour& named : kNamedColours)
      if (text == named.name) return ui::theme().*named.field;
    if (!text.empty() && text[0] == '#') {
      const std::uint32_t hex = leadingHex(std::string_view(text).substr(1));
      if (text.size() == 7) return 0xff000000u | hex;
      // The script writes alpha last and the result holds it first: "#11223380" reads as
      // 0x11223380 and becomes 0x80112233.
      if (text.size() == 9) return (hex & 0xffu) << 24 | hex >> 8;
    }
    return fallback;
  }
  if (value.is_array() && value.size() > 2) {
    // Elements after the fourth are ignored, and three alone mean opaque: [1, 0.5, 0] gives
    // 0xffff8000.
    const std::size_t n = std::min<std::size_t>(value.size(), 4);
    for (std::size_t i = 0; i < n; ++i)
      if (!value[i].is_number()) return fallback;
    const std::uint32_t alpha = n == 4 ? channel(value[3]) : 255;
    return alpha << 24 | channel(value[0]) << 16 | channel(value[1]) << 8 | channel(value[2]);
  }
  return fallback;
}

std::string formatNumber(double value, int decimals) {
  // Written without the C locale, as "%.*f" would in the "C" one.
  char text[400];
  // The buffer holds the longest case: a double has at most 309 digits before the point, and the
  // clamp allows 6 after it, plus a sign and the point. Thus 3.14159 with 2 decimals gives "3.14".
  const auto done = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed,
                                  clampBetween(decimals, 0, 6));
  return done.ec == std::errc() ? std::string(text, done.ptr) : std::string();
}

void ScriptPanel::paint(ui::Painter& painter) {
  // Retired widgets leave the panel before anything is rendered or painted in this pass.
  for (ui::Widget* w : retired_)
    removeChild(w);
  retired_.clear();
  // A new tree has no rectangles until layout has run, and paintNode draws from them, so the two
  // calls belong together in this order.
  if (needsRender_) {
    render();
    layout();
  }
  gfx::Canvas& canvas = painter.canvas();
  const int saved = canvas.save();
  canvas.clipRect(bounds, true);
  if (hasTree_) {
    try {
      paintNode(painter, root_);
    } catch (const std::exception& e) {
      // An exception can leave saves open inside the tree, such as the one in paintList. This
      // drops them but keeps the panel's own save and clip, which the rest of the paint still
      // needs.
      canvas.restoreToCount(saved + 1);
      failElements(e);
    }
  }
  const ui::Theme& t = ui::theme();
  if (!stopMessage_.empty())
    paintCrashView(painter, *this);
  else if (!hasTree_)
    painter.drawText("Loading " + manifest_.name + "\u2026", bounds, 4, t.text3, ui::Align::Center);
  ui::Panel::paint(painter);
  canvas.restoreToCount(saved);
}

void ScriptPanel::paintNode(ui::Painter& painter, const Node& node) {
  const gfx::Rect& r = node.rect;
  const std::string& type = node.type;
  const bool container = type == "column" || type == "row" || type == "group";
  // Containers are walked even when they lie out of sight, and each child is tested on its own;
  // other nodes are skipped when empty or wholly outside the panel.
  if (!container && (r.isEmpty() || r.bottom < bounds.top || r.top > bounds.bottom)) return;
  const ui::Theme& t = ui::theme();
  // A node without a key must not match, or all such nodes would light up while hoverKey_ is
  // empty.
  const bool hovered = !node.key.empty() && node.key == hoverKey_;
  const bool enabled = boolProp(node.props, "enabled", true);

  gfx::Rect c = r;
  // Buttons and checkboxes draw their "label" themselves. For the others it takes the left part of
  // the node, and c becomes what remains for the control.
  if (hasProp(node.props, "label") && type != "button" && type != "checkbox") {
    const gfx::Rect label = labelRect(r, true);
    drawElided(painter, textProp(node.props, "label"), label, 0, t.text2, ui::Align::Left,
               label.width());
    c = controlRect(r, true);
  }
  const float mid = middle(r);

  if (type == "column" || type == "row") {
    for (const Node& child : node.children)
      paintNode(painter, child);
  } else if (type == "group") {
    // The same strip hitIn answers for the group, so the highlight covers exactly what reacts to
    // the pointer.
    const gfx::Rect header{r.left, r.top, r.right, r.top + ScriptPanel::kGroupHeader};
    if (hovered) painter.fillRoundRect(header, 8, t.hover);
    const bool open = groupIsOpen(node);
    ui::drawIcon(painter, open ? ui::Icon::ChevronDown : ui::Icon::ChevronRight,
                 {r.left, r.top, r.left + 18, r.top + ScriptPanel::kGroupHeader}, t.text3, 12);
    painter.drawText(textProp(node.props, "title"), {r.left + 20, r.top, r.right, header.bottom}, 1,
                     t.text);
    // The children of a closed group have to be skipped here, because containers are not dropped
    // for an empty rectangle.
    if (open)
      for (const Node& child : node.children)
        paintNode(painter, child);
  } else if (type == "label") {
    const int role = fontRoleFor(propValue(node.props, "font"), 0);
    drawElided(painter, textProp(node.props, "text"), r, role,
               parseColor(propValue(node.props, "color"), t.text), alignOf(node.props), r.width());
  } else if (type == "separator") {
    painter.drawLine(r.left, mid, r.right, mid, t.hairline, 1);
  } else if (type == "button") {
    paintButton(painter, *this, node, hovered, enabled);
  } else if (type == "checkbox") {
    const gfx::Rect box{r.left + 1, mid - 7, r.left + 15, mid + 7};
    const bool value = boolProp(node.props, "value", false);
    if (enabled)
      painter.drawCheckbox(box, value, hovered);
    else
      painter.drawCheckboxOutline(box, value);
    painter.drawText(textProp(node.props, "label"), {box.right + 7, r.top, r.right, r.bottom}, 0,
                     enabled ? t.text : t.textDisabled);
  } else if (type == "dropdown") {
    painter.fillRoundRect(c, 6, hovered ? t.controlHover : t.raised);
    const json::array_t& options = arrayProp(node.props, "options");
    const int index = whole(numberProp(node.props, "value", 0));
    // An index outside the options leaves the field blank. The text gives up 30 units of width: 8
    // on the left and 22 for the arrow.
    if (index >= 0 && static_cast<std::size_t>(index) < options.size())
      drawElided(painter, valueText(options[static_cast<std::size_t>(index)]),
                 {c.left + 8, c.top, c.right - 22, c.bottom}, 0, t.text, ui::Align::Left,
                 c.width() - 30);
    ui::drawIcon(painter, ui::Icon::ChevronDown, {c.right - 22, c.top, c.right - 4, c.bottom},
                 t.text3, 12);
  } else if (type == "text") {
    // Only the background; the text belongs to the field that layout places over this same control
    // rectangle.
    painter.fillRoundRect(c, 6, t.raised);
  } else if (type == "color") {
    painter.fillRoundRect(c, 6, hovered ? t.controlHover : t.raised);
    // Inset by 4 so that the frame, which shows the hover, stays visible around the swatch. A
    // value that cannot be read shows as opaque white.
    painter.fillRoundRect({c.left + 4, c.top + 4, c.right - 4, c.bottom - 4}, 4,
                          parseColor(propValue(node.props, "value"), 0xffffffffu));
  } else if (type == "tabs") {
    painter.fillRoundRect(r, 8, t.raised);
    const json::array_t& options = arrayProp(node.props, "options");
    const int active = whole(numberProp(node.props, "value", 0));
    // Tabs share the width equally, 100 each for three in 300, whatever their texts; the lower
    // bound of 1 avoids dividing by zero when there are no options.
    const float g = r.width() / static_cast<float>(std::max<std::size_t>(options.size(), 1));
    for (std::size_t i = 0; i < options.size(); ++i) {
      const float left = r.left + static_cast<float>(i) * g;
      const gfx::Rect tab{left + 2, r.top + 2, left + g - 2, r.bottom - 2};
      const bool on = static_cast<int>(i) == active;
      if (on) painter.fillRoundRect(tab, 6, t.control);
      drawElided(painter, valueText(options[i]), tab, 1, on ? t.text : t.text2, ui::Align::Center,
                 g - 10);
    }
  } else if (type == "list") {
    paintList(painter, *this, node, hovered);
  } else if (type == "progress") {
    painter.fillRoundRect({r.left, mid - 3, r.right, mid + 3}, 3, t.raised);
    // The value is a share from 0 to 1, clamped so the bar cannot run past its track.
    const float f = static_cast<float>(clampBetween(numberProp(node.props, "value", 0), 0.0, 1.0));
    if (f > 0)
      painter.fillRoundRect({r.left, mid - 3, r.left + f * r.width(), mid + 3}, 3, t.accent);
  } else if (type == "number") {
    const bool lit = hovered || (!node.key.empty() && node.key == dragKey_);
    painter.fillRoundRect(c, 6, lit ? t.controlHover : t.raised);
    // The number is left out while this node's key is the editor's, so that it does not show along
    // with the text being edited.
    if (node.key != editorKey_)
      painter.drawText(formatNumber(numberProp(node.props, "value", 0), decimalsOf(node.props)),
                       {c.left + 8, c.top, c.right - 8, c.bottom}, 5, t.value);
  } else if (type == "slider") {
    paintSlider(painter, *this, node, c, hovered);
  } else if (type == "image") {
    paintImage(painter, node);
  } else if (type == "canvas") {
    paintCanvas(painter, node);
  } else if (type == "curve") {
    paintCurve(painter, node);
  }
}

void ScriptPanel::paintImage(ui::Painter& painter, const Node& node) {
  const gfx::Rect& r = node.rect;
  const gfx::ImageRef picture = loadImage(textProp(node.props, "src"));
  if (!picture) {
    // Moved in by half a unit so that the outline, 1 wide, falls wholly inside the node.
    painter.strokeRoundRect({r.left + 0.5f, r.top + 0.5f, r.right - 0.5f, r.bottom - 0.5f}, 8,
                            ui::theme().hairline, 1);
    return;
  }
  gfx::Rect box = r;
  // A "width" narrows the picture from the right but cannot widen it past the node, the same limit
  // measure applies when it works out the height.
  if (const json& width = propValue(node.props, "width"); width.is_number())
    box.right = box.left + std::min(width.get<float>(), r.width());
  const float pw = static_cast<float>(picture->width());
  const float ph = static_cast<float>(picture->height());
  gfx::Rect dst = box;
  const std::string fit = textProp(node.props, "fit"); // "contain" unless said
  if (fit != "fill") {
    // A picture 200 by 100 in a box 100 by 100 has sx 0.5 and sy 1. "contain" takes 0.5 and leaves
    // 25 free above and below; "cover" takes 1 and runs 50 over on each side. Any unknown word
    // counts as "contain".
    const float sy = box.height() / ph, sx = box.width() / pw;
    const float s = fit == "cover" ? std::max(sy, sx) : std::min(sy, sx);
    const float w = pw * s, h = ph * s;
    const float x = (box.left + box.right - w) * 0.5f, y = (box.top + box.bottom - h) * 0.5f;
    dst = {x, y, x + w, y + h};
  }
  gfx::Paint paint;
  paint.setAlphaf(static_cast<float>(clampBetween(numberProp(node.props, "opacity", 1), 0.0, 1.0)));
  gfx::Canvas& canvas = painter.canvas();
  canvas.save();
  // Clipping to the box, not to dst, cuts off what "cover" lets run over; the rounded corners are
  // therefore the box's as well, and a "contain" picture smaller than the box may not reach them.
  painter.clipRoundRect(box, static_cast<float>(numberProp(node.props, "radius", 0)));
  canvas.drawImageRect(picture, gfx::Rect::makeWH(pw, ph), dst, gfx::SamplingOptions::mipmapped(),
                       &paint);
  canvas.restore();
}

} // namespace tarn::app
