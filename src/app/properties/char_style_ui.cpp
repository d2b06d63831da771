/*
 * Shows and edits the per-character overrides of a text layer for the characters marked in the
 * viewer. beginFrame empties the list of value boxes, paint fills it again, and mouseDown looks
 * presses up in it, so a press can only land on rows painted since then. Font, style and colour
 * presses open overlays; a numeric press waits until mouseMove turns it into a scrub or mouseUp
 * turns it into a typed field. Displayed values come from summarize, which lays the character runs
 * over the layer's base style, and edits go back to the document under a step name.
 */
#include "app/properties/char_style_ui.h"

#include "app/properties/property_ui.h"
#include "app/properties/row_style.h"
#include "app/properties/typed_entry.h"
#include "app/properties/value_text.h"
#include "app/state/panel_context.h"
#include "app/state/window_services.h"
#include "core/model/text_style.h"
#include "text/font_library.h"
#include "ui/color_picker.h"
#include "ui/host.h"
#include "ui/icons.h"
#include "ui/list_picker.h"
#include "ui/menu.h"
#include "ui/painter.h"
#include "ui/text_field.h"
#include "ui/text_paint.h"
#include "ui/widget.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace tarn::app {
namespace {

using namespace row_style;

// Indexed by Kind, so the order must match the enum and the names in stepName.
constexpr const char* kLabels[] = {"Font", "Style", "Size", "Color", "Tracking", "Baseline Shift"};

// Fixed notation with one digit, independent of the locale: 12.34 gives "12.3". A number too long
// for the 64 characters, such as 1e100, makes to_chars fail and shows as "0.0".
std::string oneDecimal(double v) {
  std::array<char, 64> buf{};
  const auto res =
      std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, 1);
  return res.ec == std::errc() ? std::string(buf.data(), res.ptr) : std::string("0.0");
}

// The marking belongs to one text layer at a time, so both the layer and a non-empty list have to
// match before a row counts as editable.
bool hasSelection(const PanelContext& ctx, core::ObjectId layer) {
  return ctx.textMarking().markedTextLayer() == layer &&
         !ctx.textMarking().markedCharacters().empty();
}

// Negative offsets are raised to 0 before the cast, since -1 would otherwise turn into a huge
// unsigned position. The ends are not cut to the text length here.
std::vector<std::pair<std::uint64_t, std::uint64_t>> selectionRanges(const PanelContext& ctx) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const CharRange& r : ctx.textMarking().markedCharacters())
    out.emplace_back(static_cast<std::uint64_t>(std::max(0, r.start)),
                     static_cast<std::uint64_t>(std::max(0, r.end)));
  return out;
}

bool sameColour(const core::Color& a, const core::Color& b) {
  // Compared exactly; a NaN component never matches.
  return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

} // namespace

CharStyleUi::CharStyleUi(ui::Widget* hostWidget) : host_(hostWidget) {}

CharStyleUi::~CharStyleUi() {
  // The field stays the host's child; its callbacks must not reach this object.
  if (editor_) {
    editor_->onCommit = nullptr;
    editor_->onCancel = nullptr;
  }
}

// A kind outside 0 to 5 gets the general name instead of reading past the array.
const char* CharStyleUi::stepName(int kind) {
  static constexpr const char* names[] = {"Change Character Font",     "Change Character Style",
                                          "Change Character Size",     "Change Character Color",
                                          "Change Character Tracking", "Change Baseline Shift"};
  return kind >= 0 && kind < 6 ? names[kind] : "Change Character Style";
}

// Gathers what a character falls back to where it has no override, read at the current time so
// that animated values match the playhead. A missing layer or one that is not text gives nullopt,
// which callers treat as nothing to do.
std::optional<CharStyleUi::Base> CharStyleUi::baseStyle(const PanelContext& ctx,
                                                        core::ObjectId layer) {
  const core::Layer* l = ctx.doc().project.findLayer(ctx.activeComp(), layer);
  if (!l || l->kind != core::LayerKind::Text) return std::nullopt;
  const core::Time t = ctx.time().currentTime();
  const core::TextStyle s = core::textStyleAt(*l, t);
  Base base;
  base.text = s.text;
  base.font = s.font;
  base.style = s.style;
  base.size = s.size;
  base.tracking = s.tracking;
  base.runs = s.runs;
  // The colour is looked up as a content property of its own. Without that property, or when it
  // holds another type of value, the white default of Base stays.
  if (const core::Property* colour = l->contentProperty("text.color")) {
    const core::Value v = colour->keyframeValueAt(t);
    if (const auto* c = std::get_if<core::Color>(&v)) base.color = *c;
  }
  return base;
}

bool CharStyleUi::hasOverride(const core::CharStyle& style, int kind) {
  switch (kind) {
  case Font:
    return style.font.has_value();
  case Style:
    return style.style.has_value();
  case Size:
    return style.size.has_value();
  case Colour:
    return style.color.has_value();
  case Tracking:
    return style.tracking.has_value();
  case BaselineShift:
    return style.baselineShift.has_value();
  default:
    return false;
  }
}

// Override first, then the layer's own value. Base has no baseline shift, so a character without
// one counts as 0, as does a kind that is not numeric.
double CharStyleUi::numberOf(const core::CharStyle& style, const Base& base, int kind) {
  switch (kind) {
  case Size:
    return style.size.value_or(base.size);
  case Tracking:
    return style.tracking.value_or(base.tracking);
  case BaselineShift:
    return style.baselineShift.value_or(0);
  default:
    return 0;
  }
}

// Size is kept at 0.1 or more. The test is written so that a NaN, for which the comparison is
// false, also becomes 0.1. Tracking and baseline shift may be negative and are stored as given;
// other kinds leave the style alone.
void CharStyleUi::setNumber(core::CharStyle& style, int kind, double v) {
  if (kind == Size)
    style.size = v > 0.1 ? v : 0.1;
  else if (kind == Tracking)
    style.tracking = v;
  else if (kind == BaselineShift)
    style.baselineShift = v;
}

void CharStyleUi::setColor(core::CharStyle& style, const core::Color& colour) {
  style.color = colour;
}

// Walks the marked characters and merges their effective values into one row. With no marking on
// this layer, or no base style, the result keeps its defaults and seen stays false.
CharStyleUi::Summary CharStyleUi::summarize(const PanelContext& ctx, core::ObjectId layer,
                                            int kind) {
  Summary s;
  if (!hasSelection(ctx, layer)) return s;
  const std::optional<Base> base = baseStyle(ctx, layer);
  if (!base) return s;
  const std::size_t length = base->text.size();
  for (const CharRange& range : ctx.textMarking().markedCharacters()) {
    const std::size_t begin = static_cast<std::size_t>(std::max(0, range.start));
    // Positions are byte offsets into the text. Cutting the end to its length keeps a range that
    // outlasts a shortened text from reading beyond it, and a range starting past the end simply
    // runs no loop.
    const std::size_t end = std::min(static_cast<std::size_t>(std::max(0, range.end)), length);
    for (std::size_t i = begin; i < end; ++i) {
      // An "é" stored as C3 A9 is thus counted once, at C3. Line breaks are skipped because they
      // show no styling, so a marked break cannot turn a row to "Mixed".
      const auto byte = static_cast<unsigned char>(base->text[i]);
      // Continuation bytes belong to the character before them.
      if ((byte >= 0x80 && byte <= 0xBF) || byte == '\n') continue;
      const core::CharStyle cs = core::charStyleAt(base->runs, i);
      // One overridden character is enough to mark the whole row, even when its value equals the
      // inherited one.
      if (hasOverride(cs, kind)) s.overridden = true;
      double number = 0;
      std::string text;
      core::Color colour{0, 0, 0, 1};
      if (kind == Font)
        text = cs.font.value_or(base->font);
      else if (kind == Style)
        text = cs.style.value_or(base->style);
      else if (kind == Colour)
        colour = cs.color.value_or(base->color);
      else
        number = numberOf(cs, *base, kind);
      // The first counted character sets the reference that the later ones are compared with.
      if (!s.seen) {
        s.seen = true;
        s.number = number;
        s.text = text;
        s.color = colour;
        continue;
      }
      // Only the variable for this kind was filled; the other two hold the same defaults for each
      // character and never differ. The small tolerance stops rounding noise from showing as
      // "Mixed".
      if (std::abs(number - s.number) > 1e-9 || text != s.text || !sameColour(colour, s.color))
        s.mixed = true;
    }
  }
  return s;
}

// The runs are taken by value, so a caller can pass the same snapshot again and again and each
// result starts from the untouched original.
std::vector<core::StyleRun>
CharStyleUi::applyToSelection(const PanelContext& ctx, std::vector<core::StyleRun> runs,
                              const std::function<void(core::CharStyle&)>& edit) {
  for (const CharRange& r : ctx.textMarking().markedCharacters())
    core::editCharStyles(runs, static_cast<std::size_t>(std::max(0, r.start)),
                         static_cast<std::size_t>(std::max(0, r.end)), edit);
  return runs;
}

// The host owns the field and editor_ only points at it, so the pointer is cleared together with
// the removal. Row and done flag are reset too, or the next field would start out as finished.
void CharStyleUi::dropEditor() {
  if (editor_ && host_) host_->removeChild(static_cast<ui::Widget*>(editor_));
  editor_ = nullptr;
  editorRow_ = {};
  editorDone_ = false;
}

void CharStyleUi::beginFrame() {
  // The field's callbacks only raise editorDone_. Taking the field down here, at the next frame,
  // avoids removing it while its own callback is still running.
  if (editorDone_ && editor_) dropEditor();
  rows_.clear();
}

// Lays out six rows, plus a hint line above them when nothing is marked. With a row height of 20
// it returns 120 or 140, and the caller needs that to place what follows.
float CharStyleUi::paint(ui::Painter& painter, const PanelContext& ctx, core::ObjectId layer,
                         const gfx::Rect& area, float rowHeight, float indent, float valueX) {
  const bool sel = hasSelection(ctx, layer);
  float y = area.top;
  const float labelX = area.left + indent + 24;
  if (!sel) {
    const float room = area.right - area.left - indent - 30;
    painter.drawText(ui::elideText("Mark characters in the viewer with Style", kFontRegular,
                                   std::max(0.0f, room)),
                     {labelX, y, area.right - 6, y + rowHeight}, kFontRegular, themeColour(cDim));
    y += rowHeight;
  }
  for (int kind = 0; kind < 6; ++kind) {
    const Summary s = summarize(ctx, layer, kind);
    const gfx::Rect labelBox{labelX, y, valueX - 6, y + rowHeight};
    painter.drawText(ui::elideText(kLabels[kind], kFontRegular, std::max(0.0f, labelBox.width())),
                     labelBox, kFontRegular, themeColour(sel ? cText2 : cFaint));
    std::string t;
    if (!sel)
      t = "\u2013";
    else if (s.mixed)
      t = "Mixed";
    else if (kind == Font || kind == Style)
      t = s.text;
    else if (kind == Colour)
      t = hexText(s.color);
    else
      t = oneDecimal(s.number);
    // Faint without a marking, the value colour for an override, dim for an inherited value.
    const int v = !sel ? cFaint : s.overridden ? cValue : cDim;
    gfx::Rect box;
    if (kind == Font || kind == Style) {
      // The box is 180 wide, shrinks to stay 8 short of the right edge, but never gets narrower
      // than 60. With valueX 100 and a right edge of 240 it ends at 232; with a right edge of 150
      // it ends at 160.
      box = {valueX, y + 2, std::max(std::min(valueX + 180, area.right - 8), valueX + 60),
             y + rowHeight - 2};
      painter.fillRoundRect(box, 6, themeColour(sel && box.contains(hover_) ? cBoxHover : cBox));
      painter.drawText(ui::elideText(t, kFontRegular, std::max(0.0f, box.width() - 26)),
                       {box.left + 6, box.top, box.right - 6, box.bottom}, kFontRegular,
                       themeColour(!sel           ? cFaint
                                   : s.overridden ? cText
                                                  : cDim));
      ui::drawIcon(painter, ui::Icon::ChevronDown,
                   {box.right - 20, box.top, box.right - 4, box.bottom},
                   themeColour(sel ? cDim : cFaint), 10);
    } else if (kind == Colour) {
      box = {valueX, y + 4, valueX + 30, y + rowHeight - 4};
      painter.fillRoundRect(box, 6,
                            sel && !s.mixed ? colourWord(s.color, true) : themeColour(cBox));
      painter.strokeRoundRect(box, 6, themeColour(sel && box.contains(hover_) ? cDim : cOutline),
                              1);
      painter.drawText(t, {box.right + 8, y, box.right + 88, y + rowHeight}, kFontMono,
                       themeColour(v));
    } else {
      const float cellW = std::max(44.0f, ui::textWidth(t, kFontMono) + 14);
      box = {valueX, y + 3, valueX + cellW, y + rowHeight - 3};
      // The open field takes the place of the painted value. Its bounds are set again on each
      // paint so that it follows the row when the panel scrolls or resizes.
      if (editor_ && editorRow_.layer == layer && editorRow_.kind == kind) {
        static_cast<ui::Widget*>(editor_)->setBounds(
            {valueX, y + 3, valueX + std::max(64.0f, cellW + 16), y + rowHeight - 3});
      } else {
        // A row being scrubbed stays lit even when the pointer has left its box.
        const bool lit = sel && ((dragging_ && active_.layer == layer && active_.kind == kind) ||
                                 box.contains(hover_));
        painter.fillRoundRect(box, 6, themeColour(lit ? cBoxHover : cBox));
        painter.drawText(t, {box.left + 7, box.top, box.right - 7, box.bottom}, kFontMono,
                         themeColour(v), ui::Align::Right);
      }
    }
    // Rows are recorded only while characters are marked, which is what makes the greyed rows
    // ignore presses.
    if (sel) rows_.push_back({layer, kind, box});
    y += rowHeight;
  }
  return y - area.top;
}

// Returns true once a row is hit, so the host does not offer the press to its other rows. Numeric
// rows change nothing yet: whether this is a scrub or a click is decided by later movement.
bool CharStyleUi::mouseDown(const PanelContext& ctx, const ui::MouseEvent& e) {
  if (e.button != 1) return false;
  const auto row = std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) {
    return r.rect.contains({e.x, e.y});
  });
  if (row == rows_.end()) return false;
  const Row hit = *row;
  if (hit.kind == Font) {
    openFontPicker(ctx, hit);
  } else if (hit.kind == Style) {
    openStyleMenu(ctx, hit);
  } else if (hit.kind == Colour) {
    openColorPicker(ctx, hit);
  } else if (const core::Layer* l = ctx.doc().project.findLayer(ctx.activeComp(), hit.layer)) {
    pressed_ = true;
    dragging_ = false;
    active_ = hit;
    pressX_ = e.x;
    // The scrub computes each step from these runs, not from the document's current ones.
    runsAtPress_ = l->charStyles;
  }
  return true;
}

void CharStyleUi::mouseMove(const PanelContext& ctx, const ui::MouseEvent& e) {
  if (pressed_) {
    // Movement under 3 units still counts as a click. The undo group opens only past that point,
    // so a plain click leaves no group behind.
    if (std::abs(e.x - pressX_) < 3) return;
    pressed_ = false;
    dragging_ = true;
    ctx.services().beginRelativeMouse();
    ctx.doc().beginUndoGroup(stepName(active_.kind));
  } else if (!dragging_) {
    return;
  }
  const std::optional<Base> base = baseStyle(ctx, active_.layer);
  // Leaving here keeps the undo group open; mouseUp closes it because dragging_ is still set.
  if (!base) return;
  // Shift wins over Ctrl here.
  const double factor = (e.mods & ui::kModShift) ? 10.0 : (e.mods & ui::kModCtrl) ? 0.1 : 1.0;
  // Ten units to the right add 5 to size or baseline shift and 20 to tracking; with Shift that is
  // 50 and 200, with Ctrl 0.5 and 2.
  const double rate = active_.kind == Tracking ? 2.0 : 0.5;
  const double delta = (e.x - pressX_) * rate * factor;
  const int kind = active_.kind;
  const Base b = *base;
  // The full delta is applied to the runs from the press, so moves do not add up twice and
  // dragging back restores the start values, even after size has hit its lower limit. Each style
  // keeps its own starting number, so mixed values shift together and stay different.
  std::vector<core::StyleRun> runs = applyToSelection(ctx, runsAtPress_, [&](core::CharStyle& cs) {
    setNumber(cs, kind, numberOf(cs, b, kind) + delta);
  });
  ctx.doc().setCharStyles(ctx.activeComp(), active_.layer, std::move(runs), stepName(kind));
}

// Ends a scrub by closing its undo group, or turns an unmoved press into typed entry. Either way
// the press state is cleared, so later moves do nothing.
void CharStyleUi::mouseUp(const PanelContext& ctx) {
  if (dragging_) {
    ctx.doc().endUndoGroup();
  } else if (pressed_) {
    const Row row = active_;
    pressed_ = false;
    startEdit(ctx, row);
  }
  pressed_ = dragging_ = false;
  active_ = {};
  pressX_ = 0;
  runsAtPress_.clear();
}

// Opens the field over the row's value box, replacing one that is still open. Differing values
// start it empty, since no single number would be right for all of them.
void CharStyleUi::startEdit(const PanelContext& ctx, const Row& row) {
  if (editor_) dropEditor();
  if (!host_) return;
  const Summary s = summarize(ctx, row.layer, row.kind);
  editorRow_ = row;
  auto field = std::make_unique<ui::TextField>(
      s.mixed ? std::string() : oneDecimal(s.number),
      [this, ctx](const std::string& text) { commitEdit(ctx, text); },
      [this] { editorDone_ = true; });
  // The raw pointer has to be taken before the field is moved into the host.
  editor_ = field.get();
  host_->addChild(std::move(field));
  static_cast<ui::Widget*>(editor_)->setBounds(
      {row.rect.left, row.rect.top, row.rect.left + std::max(64.0f, row.rect.width() + 16),
       row.rect.bottom});
  static_cast<ui::Widget*>(editor_)->focus();
}

// The done flag is set before parsing, so rejected text closes the field as well. The number
// replaces the value of the marked characters; it is not added to it.
void CharStyleUi::commitEdit(const PanelContext& ctx, const std::string& text) {
  editorDone_ = true;
  // Text that is no finite number ("nan", "inf", "1e999") changes nothing.
  const std::optional<double> v = parseTypedNumber(text);
  if (!v) return;
  const int kind = editorRow_.kind;
  const double value = *v;
  ctx.doc().changeCharStyle(
      ctx.activeComp(), editorRow_.layer, selectionRanges(ctx),
      [kind, value](core::CharStyle& cs) { setNumber(cs, kind, value); }, stepName(kind));
}

// One undo group spans the picker's life, so dragging through many colours becomes a single step.
// It opens only after the checks above it have passed, because the picker's closing callback is
// what ends it.
void CharStyleUi::openColorPicker(const PanelContext& ctx, const Row& row) {
  ui::Host* h = host_ ? host_->host() : nullptr;
  const core::Layer* l = ctx.doc().project.findLayer(ctx.activeComp(), row.layer);
  if (!h || !h->root() || !l) return;
  const Summary s = summarize(ctx, row.layer, row.kind);
  // Each colour is applied to this copy instead of to the result of the previous one.
  const std::vector<core::StyleRun> snapshot = l->charStyles;
  ctx.doc().beginUndoGroup(stepName(Colour));
  const core::ObjectId layer = row.layer;
  auto picker = std::make_unique<ui::ColorPicker>(
      gfx::Color4f{float(s.color.r), float(s.color.g), float(s.color.b), float(s.color.a)},
      [ctx, layer, snapshot](gfx::Color4f c) {
        const core::Color colour{c.r, c.g, c.b, c.a};
        ctx.doc().setCharStyles(
            ctx.activeComp(), layer,
            applyToSelection(ctx, snapshot, [&](core::CharStyle& cs) { setColor(cs, colour); }),
            stepName(Colour));
      },
      [ctx] { ctx.doc().endUndoGroup(); });
  picker->showBelow(row.rect, h->root()->bounds);
  h->pushOverlay(std::move(picker), false);
}

// The callbacks hold copies of the context and layer id but not this object, so they do not depend
// on it staying alive. The font library is held by reference and must outlive the picker.
void CharStyleUi::openFontPicker(const PanelContext& ctx, const Row& row) {
  ui::Host* h = host_ ? host_->host() : nullptr;
  if (!h || !h->root()) return;
  const Summary s = summarize(ctx, row.layer, Font);
  render::FontLibrary& library = render::fontsOf(services::currentServices());
  const core::ObjectId layer = row.layer;
  auto picker = std::make_unique<ui::ListPicker>(
      library.families(), s.mixed ? std::string() : s.text,
      [ctx, &library, layer](const std::string& family) {
        pickFont(ctx, layer, family, library.styles(family));
      },
      [&library](const std::string& family) { return library.typeface(family, "Regular"); });
  picker->placeBelow(row.rect, h->root()->bounds);
  h->pushOverlay(std::move(picker), false);
}

void CharStyleUi::pickFont(const PanelContext& ctx, core::ObjectId layer, const std::string& family,
                           const std::vector<std::string>& styles) {
  const std::optional<Base> base = baseStyle(ctx, layer);
  if (!base) return;
  const bool hasRegular = std::find(styles.begin(), styles.end(), "Regular") != styles.end();
  // For a family with only "Light" and "Bold", a character in "Italic" becomes "Light", while one
  // in "Bold" is left alone. An empty style list also gives "Regular".
  const std::string fallback =
      hasRegular || styles.empty() ? std::string("Regular") : styles.front();
  const std::string inherited = base->style;
  ctx.doc().changeCharStyle(
      ctx.activeComp(), layer, selectionRanges(ctx),
      [&](core::CharStyle& cs) {
        cs.font = family;
        // The inherited style is checked as well, because the layer's own style may not exist in
        // the new family. An override is written only when it is missing there.
        const std::string current = cs.style.value_or(inherited);
        // A style the new family has stays as it is, inherited or not.
        if (std::find(styles.begin(), styles.end(), current) == styles.end()) cs.style = fallback;
      },
      stepName(Font));
}

void CharStyleUi::openStyleMenu(const PanelContext& ctx, const Row& row) {
  ui::Host* h = host_ ? host_->host() : nullptr;
  const std::optional<Base> base = baseStyle(ctx, row.layer);
  if (!h || !h->root() || !base || !hasSelection(ctx, row.layer)) return;
  const Summary s = summarize(ctx, row.layer, row.kind);
  // hasSelection was checked above, so front() has an element. The first marked character decides
  // which family's styles are listed, even when the marking spans several fonts.
  const std::size_t first =
      static_cast<std::size_t>(std::max(0, ctx.textMarking().markedCharacters().front().start));
  const std::string family = core::charStyleAt(base->runs, first).font.value_or(base->font);
  std::vector<ui::MenuItem> items;
  const core::ObjectId layer = row.layer;
  for (const std::string& style : render::fontsOf(services::currentServices()).styles(family)) {
    ui::MenuItem item;
    item.label = style;
    // No item is ticked while the marked characters differ in style.
    item.checked = !s.mixed && style == s.text;
    item.action = [ctx, layer, style] {
      ctx.doc().changeCharStyle(
          ctx.activeComp(), layer, selectionRanges(ctx),
          [&](core::CharStyle& cs) { cs.style = style; }, stepName(Style));
    };
    items.push_back(std::move(item));
  }
  auto menu = std::make_unique<ui::Menu>(std::move(items));
  menu->showBelow(row.rect, h->root()->bounds);
  h->pushOverlay(std::move(menu), false);
}

// A marking on another layer must not lend its ranges to this one, so the list is left empty then,
// which stands for the whole text. Assigning a default CharStyle drops all overrides at once, and
// the characters show the layer's own style again.
void CharStyleUi::reset(const PanelContext& ctx, core::ObjectId layer) {
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges =
      ctx.textMarking().markedTextLayer() == layer
          ? selectionRanges(ctx)
          : std::vector<std::pair<std::uint64_t, std::uint64_t>>{};
  ctx.doc().changeCharStyle(
      ctx.activeComp(), layer, ranges, [](core::CharStyle& cs) { cs = core::CharStyle{}; },
      "Reset Character Styling");
}

} // namespace tarn::app
