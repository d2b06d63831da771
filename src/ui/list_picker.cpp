/*
 * Narrows a list of strings by a search text, paints the rows in view and hands the chosen one to
 * a callback. The constructor and the search field both go through filter(), which rebuilds shown
 * and resets scroll and hot; row indexes in the other methods refer to shown, not items. Mouse and
 * keys move hot or scroll, and a click or Enter ends in pick(), which closes the popup before it
 * reports. Painting takes preview faces from a cache, so a row is shaped again only when its face
 * changes.
 */
#include "ui/list_picker.h"

#include "gfx/canvas.h"
#include "ui/host.h"
#include "ui/painter.h"
#include "ui/text_field.h"
#include "ui/text_paint.h"
#include "ui/theme.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

namespace tarn::ui {

namespace {

constexpr float kPreviewSize = 14;
// Points per unit of wheel delta: one unit moves the list by 40, a row and a third.
constexpr float kWheelStep = 40;
constexpr float kTextInset = 12;

std::string lowered(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 0x7F are where char is signed.
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The code point at `at` of clean UTF-8, moving `at` past it.
char32_t nextCodePoint(std::string_view s, std::size_t& at) {
  // Needs `at` inside the string. The bytes C3 A9 give length 2, the lead's low bits 3, then 3 <<
  // 6 | 0x29 = 0xE9. A sequence cut short by the end still advances by its full length, so `at`
  // may pass the size; callers loop on `at < size`.
  const auto lead = static_cast<unsigned char>(s[at]);
  const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t c = len == 1 ? lead : lead & (0xFF >> (len + 1));
  for (std::size_t i = 1; i < len && at + i < s.size(); ++i)
    c = (c << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
  at += len;
  return c;
}

} // namespace

ListPicker::ListPicker(std::vector<std::string> entries, std::string currentValue,
                       std::function<void(const std::string&)> pickFn, Preview previewFn)
    : items(std::move(entries)), current(std::move(currentValue)), onPick(std::move(pickFn)),
      preview(std::move(previewFn)) {
  auto field =
      std::make_unique<SearchField>("Search", [this](const std::string& text) { filter(text); });
  // The child list owns the field; search is a plain pointer to it.
  search = static_cast<SearchField*>(addChild(std::move(field)));
  filter({});
  // Comes after filter(), which sets scroll to 0. It leaves four rows of context above the current
  // entry: index 10 gives 300 - 120 = 180, and indexes up to 4 stay at 0.
  for (std::size_t i = 0; i < shown.size(); ++i)
    if (shown[i] == current) scroll = std::max(0.0f, kRowHeight * static_cast<float>(i) - 120);
}

ListPicker::~ListPicker() = default;

void ListPicker::placeBelow(const gfx::Rect& anchor, const gfx::Rect& window) {
  const float h = std::min(window.height() - 16, kMaxHeight);
  float y = anchor.bottom + 6;
  // Without room below, the popup slides up, over the anchor if need be. With the window's bottom
  // at 600 and the anchor's at 300, 306 + 440 passes 592, so y becomes 152.
  if (y + h > window.bottom - 8) y = std::max(8.0f, window.bottom - 8 - h);
  const float x = std::min(anchor.left, window.right - kWidth - 8);
  setBounds({x, y, x + kWidth, y + h});
}

void ListPicker::filter(std::string_view text) {
  const std::string query = lowered(text);
  shown.clear();
  for (const std::string& entry : items)
    if (query.empty() || lowered(entry).find(query) != std::string::npos) shown.push_back(entry);
  scroll = 0;
  hot = shown.empty() ? -1 : 0;
}

gfx::Rect ListPicker::listArea() const {
  // The top 48 points hold the search field, which layout() ends at 40. At full height 386 points
  // remain for rows.
  return {bounds.left + 6, bounds.top + 48, bounds.right - 6, bounds.bottom - 6};
}

int ListPicker::rowAt(gfx::Point p) const {
  const gfx::Rect area = listArea();
  if (!area.contains(p)) return -1;
  // With scroll 45, a point 20 below the area's top gives 65 / 30, so row 2.
  const float row = std::floor((p.y - area.top + scroll) / kRowHeight);
  // Written as a negation so that NaN is refused too, before the cast to int.
  if (!(row >= 0 && row < static_cast<float>(shown.size()))) return -1;
  return static_cast<int>(row);
}

void ListPicker::pick(int index) {
  if (index < 0 || index >= static_cast<int>(shown.size())) return;
  // The host may free this picker once it has closed; the callback gets
  // copies that outlive it.
  const std::string chosen = shown[static_cast<std::size_t>(index)];
  const auto callback = onPick;
  if (Host* h = host()) h->closeOverlay(this);
  if (callback) callback(chosen);
}

void ListPicker::layout() {
  if (!search) return;
  search->setBounds({bounds.left + 10, bounds.top + 10, bounds.right - 10, bounds.top + 40});
  if (host()) search->focus();
}

std::shared_ptr<const ShapedText> ListPicker::previewText(const std::string& entry,
                                                          const render::TypefaceRef& face) {
  // A kept null text is a hit as well: it means this face was already found to lack a glyph.
  if (auto it = shaped_.find(entry); it != shaped_.end() && it->second.face == face)
    return it->second.text;
  auto made = std::make_shared<ShapedText>();
  std::string storage;
  made->text.assign(sanitizeUtf8(entry, storage));
  // A face that lacks a letter of its own name would show boxes: the row
  // falls back to the interface font instead.
  const std::string_view s = made->text;
  for (std::size_t at = 0; at < s.size();) {
    const char32_t c = nextCodePoint(s, at);
    // Glyph 0 is the font's missing glyph. A space draws nothing, so its absence does not count.
    if (c != U' ' && face->glyphFor(c) == 0) {
      shaped_.insert_or_assign(entry, Shaped{face, nullptr});
      return nullptr;
    }
  }
  made->font = {face, kPreviewSize};
  if (!s.empty()) {
    TextRun run{face, 0, s.size(), 0, {}};
    render::ShapeRequest request;
    request.text = s;
    request.begin = 0;
    request.end = s.size();
    request.size = kPreviewSize;
    run.advance = face->shape(request, run.glyphs);
    made->width = run.advance;
    made->runs.push_back(std::move(run));
  }
  shaped_.insert_or_assign(entry, Shaped{face, made});
  return made;
}

void ListPicker::paint(Painter& painter) {
  const Theme& t = theme();
  gfx::Canvas& canvas = painter.canvas();
  painter.fillPopup(bounds, 12);
  const gfx::Rect area = listArea();
  const int saved = canvas.save();
  canvas.clipRect(area);
  const int count = static_cast<int>(shown.size());
  const int first = std::max(0, static_cast<int>(scroll / kRowHeight));
  // The 2 covers the rows cut at both ends. With scroll 45 and height 386, first is 1 and last is
  // 15; row 14 starts at 375 and still shows.
  const int last = std::min(count, first + static_cast<int>(area.height() / kRowHeight) + 2);
  for (int i = first; i < last; ++i) {
    const std::string& entry = shown[static_cast<std::size_t>(i)];
    const float top = area.top + kRowHeight * static_cast<float>(i) - scroll;
    const gfx::Rect row{area.left, top, area.right, top + kRowHeight};
    if (i == hot)
      painter.fillRoundRect(row, 7, t.control);
    else if (entry == current)
      painter.fillRoundRect(row, 7, t.selection);
    // Stays null without a preview function, a face or a needed glyph; the row is then drawn in
    // the interface font.
    std::shared_ptr<const ShapedText> inFace;
    if (preview)
      if (render::TypefaceRef face = preview(entry)) inFace = previewText(entry, face);
    if (inFace) {
      const render::FontMetrics fm = inFace->font.typeface->metrics(kPreviewSize);
      const float baseline = (row.top + row.bottom) / 2 + (fm.ascent - fm.descent) / 2;
      paintShapedText(canvas, painter.caches(), inFace, {row.left + kTextInset, baseline},
                      toColor4f(t.text));
    } else {
      painter.drawText(entry, {row.left + kTextInset, row.top, row.right - kTextInset, row.bottom},
                       font_role::Regular, t.text);
    }
  }
  if (shown.empty())
    painter.drawText("No match",
                     {area.left + kTextInset, area.top, area.right - kTextInset, area.bottom},
                     font_role::Regular, t.text3);
  // The clip must go before the children paint, since the search field lies above the list area.
  canvas.restoreToCount(saved);
  Widget::paint(painter);
}

bool ListPicker::onMouseDown(const MouseEvent& m) {
  if (const int row = rowAt({m.x, m.y}); row >= 0) pick(row);
  return true;
}

void ListPicker::onMouseMove(const MouseEvent& m) {
  if (const int row = rowAt({m.x, m.y}); row >= 0) hot = row;
}

bool ListPicker::onWheel(const MouseEvent& m) {
  // A step that is no number would leave the scroll at NaN for good.
  if (!std::isfinite(m.delta)) return true;
  const float content = kRowHeight * static_cast<float>(shown.size());
  const float limit = std::max(0.0f, content - listArea().height());
  // A positive delta moves towards the top. Twenty rows over a 386-point area stop at 600 - 386 =
  // 214; a list that fits stays at 0.
  scroll = std::clamp(scroll - m.delta * kWheelStep, 0.0f, limit);
  return true;
}

void ListPicker::scrollIntoView() {
  const float top = kRowHeight * static_cast<float>(hot);
  const float height = listArea().height();
  if (top < scroll) scroll = top;
  // Scrolls just far enough to show the whole row: hot 15 ends at 480, so a 386-point area scrolls
  // to 94.
  if (top + kRowHeight > scroll + height) scroll = top + kRowHeight - height;
}

bool ListPicker::onKeyDown(const KeyEvent& k) {
  const int count = static_cast<int>(shown.size());
  switch (k.key) {
  case kKeyEnter:
    if (hot >= 0 && hot < count) pick(hot);
    return true;
  case kKeyUp:
  case kKeyDown:
    if (count > 0) {
      // Stops at the first and last rows rather than wrapping.
      hot = std::clamp(hot + (k.key == kKeyUp ? -1 : 1), 0, count - 1);
      scrollIntoView();
    }
    return true;
  default:
    return false;
  }
}

} // namespace tarn::ui
