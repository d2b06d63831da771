// Marking characters of a text layer on the picture for the character-style
// rows: a press marks a glyph, a double click a word or a run of blanks, a
// triple click a line; Shift extends, Ctrl adds. Nothing here changes the
// project.
#include "app/viewer/edit_space.h"
#include "app/viewer/path_paint.h"
#include "app/viewer/viewer_panel.h"

#include "app/state/commands.h"
#include "core/scene/scene_frame.h"
#include "gfx/canvas.h"
#include "text/font_library.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarn::app {

namespace {

using Lines = std::vector<render::FontLibrary::Line>;

// hitText compares a scene layer's kind with this number, so it has to stay equal to what the
// scene gives text layers, or presses on text would miss.
constexpr int kTextSceneKind = 7;

// Offsets beyond the 32-bit range stop at its maximum; a plain cast could turn them negative.
std::int32_t toOffset(std::size_t v) {
  return static_cast<std::int32_t>(
      std::min<std::size_t>(v, std::numeric_limits<std::int32_t>::max()));
}

// A carriage return or a non-ASCII space counts as a word character here.
bool isBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

// Word class of the character at i: blanks or not; the end of the text is
// not blank.
bool blankAt(const std::string& text, std::size_t i) {
  return i < text.size() && isBlank(static_cast<unsigned char>(text[i]));
}

// UTF-8 continuation bytes. Offsets in this code count bytes, so the two steppers below use this
// to land on the first byte of a character.
bool continuation(unsigned char c) {
  return c >= 0x80 && c <= 0xbf;
}

// Takes at least one step back, then skips continuation bytes. With the bytes 61 c3 a9, position 3
// goes to 2, which is a continuation byte, and ends at 1. At 0 it stays at 0.
std::size_t previousChar(const std::string& text, std::size_t i) {
  if (i == 0) return 0;
  --i;
  while (i > 0 && continuation(static_cast<unsigned char>(text[i])))
    --i;
  return i;
}

// The mirror step: in the bytes 61 c3 a9, position 1 goes to 3. The result stops at the text's
// size, so a loop that calls it comes to an end.
std::size_t nextChar(const std::string& text, std::size_t i) {
  if (i >= text.size()) return text.size();
  ++i;
  while (i < text.size() && continuation(static_cast<unsigned char>(text[i])))
    ++i;
  return i;
}

// The text as it stands at the current time. A missing property and a value that is not a string
// both give an empty string, so callers clamp their offsets to its size.
std::string sourceText(const PanelContext& ctx, core::ObjectId layer) {
  const core::Property* p =
      ctx.doc().project.findProperty({ctx.activeComp(), layer, 0, "text.source"});
  if (!p) return {};
  const core::Value v = p->keyframeValueAt(ctx.time().currentTime());
  const auto* s = std::get_if<std::string>(&v);
  return s ? *s : std::string{};
}

// Later carets overwrite earlier ones, so they must be in rising index order. With carets at
// indices 0, 1 and 3, offset 2 takes the x of index 1. An offset before the first caret gets that
// caret's x; a line without carets gives 0.
double caretX(const render::FontLibrary::Line& line, std::size_t offset) {
  double x = line.carets.empty() ? 0 : line.carets.front().x;
  for (const render::FontLibrary::Caret& c : line.carets)
    if (c.index <= offset) x = c.x;
  return x;
}

} // namespace

// Turning the mode on binds it to the selected layer with no ranges and takes the keyboard focus
// for markingKey. Turning it off stores layer 0, which paintMarkedRanges skips, and ends a text
// drag in progress; other drags are left alone.
void ViewerPanel::setMarkingText(bool on) {
  ctx_.textMarking().setMarkingText(on);
  ctx_.textMarking().setMarkedText(on ? ctx_.selection().selectedLayer() : 0, {});
  if (on)
    focus();
  else if (dragMode_ == kDragText)
    dragMode_ = kDragNone;
}

// The point is taken back into layer space, so a rotated layer is tested against its own rectangle
// and not against the upright box around it.
bool ViewerPanel::hitText(core::ObjectId layer, gfx::Point p) const {
  const core::SceneFrame viewed = viewScene();
  const std::optional<LayerView> view = layerToView(viewed, layer);
  if (!view || view->layer->kind != kTextSceneKind) return false;
  const std::optional<core::Mat3> fromView = invertLayerMap(view->layerToView);
  if (!fromView) return false;
  const core::Vec2 q = fromView->map({p.x, p.y});
  const core::Vec2 o = view->layer->origin, s = view->layer->size;
  // The margin is 8 view pixels turned into layer units: at scale 2 it is 4 units. The lower bound
  // keeps a scale of zero from dividing.
  const double m = 8 / std::max(view->layerToView.scaleAt(o), 1e-6);
  return q.x >= o.x - m && q.x <= o.x + s.x + m && q.y >= o.y - m && q.y <= o.y + s.y + m;
}

// Finds the line, then the nearest glyph on it, and returns that glyph's byte range. A point
// outside the text still gets its nearest glyph, which lets a drag run past the edges. Without a
// view, an inverse map or lines the range is a default one.
CharRange ViewerPanel::glyphRangeAt(core::ObjectId layer, gfx::Point p) const {
  const core::SceneFrame scene = viewScene();
  const std::optional<LayerView> view = layerToView(scene, layer);
  if (!view) return {};
  const std::optional<core::Mat3> fromView = invertLayerMap(view->layerToView);
  if (!fromView) return {};
  const core::Vec2 q = fromView->map({p.x, p.y});
  const core::SceneLayer& l = *view->layer;
  const Lines lines = render::fontsOf(services::currentServices()).lines(l.text);
  if (lines.empty()) return {};
  // Moves the point into the lines' own coordinates, where line.y is a baseline counted from the
  // first one. paintMarkedRanges adds the same offsets back, so the two must change together.
  const double y = q.y - (l.text.ascent + l.origin.y), x = q.x - l.origin.x;
  // The last line stands unless the loop finds an earlier one, so a point below the text picks it.
  std::size_t pick = lines.size() - 1;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const double bottom = lines[i].y + lines[i].descent;
    const double nextTop = lines[i + 1].y - lines[i + 1].ascent;
    // The border between two lines lies halfway across the gap: with a bottom at 5 and the next
    // top at 9, y = 6 picks the upper line and y = 8 goes on.
    if ((bottom + nextTop) / 2 > y) {
      pick = i;
      break;
    }
  }
  const render::FontLibrary::Line& line = lines[pick];
  // A glyph lies between two carets, so a line with fewer has none and yields an empty range at
  // its start.
  if (line.carets.size() < 2) return {toOffset(line.start), toOffset(line.start)};
  double best = std::numeric_limits<double>::infinity();
  CharRange out;
  for (std::size_t i = 0; i + 1 < line.carets.size(); ++i) {
    // The x of the carets may fall as the index rises, as in right-to-left text, so the edges are
    // put in order first.
    const double a = std::min(line.carets[i].x, line.carets[i + 1].x);
    const double b = std::max(line.carets[i].x, line.carets[i + 1].x);
    const double d = x < a ? a - x : x > b ? x - b : 0;
    // The strict comparison keeps the earlier glyph when the point is equally far from two, as on
    // their shared edge.
    if (d < best) {
      best = d;
      out = {toOffset(line.carets[i].index), toOffset(line.carets[i + 1].index)};
    }
  }
  return out;
}

// Leaves the ranges sorted, non-empty and separated by gaps: {3,5}, {0,3}, {7,7}, {8,9} becomes
// {0,5}, {8,9}.
void ViewerPanel::normaliseRanges(std::vector<CharRange>& ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const CharRange& a, const CharRange& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  std::vector<CharRange> out;
  for (const CharRange& r : ranges) {
    if (r.start >= r.end) continue;
    // Touching ranges merge as well as overlapping ones. The maximum matters when one lies inside
    // another: {0,9} and {2,4} must still end at 9.
    if (!out.empty() && r.start <= out.back().end)
      out.back().end = std::max(out.back().end, r.end);
    else
      out.push_back(r);
  }
  ranges = std::move(out);
}

// Returns true on every path, so no press goes further while this handles it. A miss changes the
// layer or drops the marks; a hit builds a range and starts the drag.
bool ViewerPanel::pressMarking(const ui::MouseEvent& e) {
  const gfx::Point p{e.x, e.y};
  if (!hitText(ctx_.selection().selectedLayer(), p)) {
    const core::ObjectId picked = hitLayerBounds(p);
    if (picked != 0 && picked != ctx_.selection().selectedLayer()) {
      ctx_.selecting().selectLayer(picked, false, false);
      const core::Layer* layer = ctx_.doc().project.findLayer(ctx_.activeComp(), picked);
      // Another text layer keeps the mode on and starts with no marks, while any other kind of
      // layer ends the mode.
      if (layer && layer->kind == core::LayerKind::Text)
        ctx_.textMarking().setMarkedText(picked, {});
      else
        setMarkingText(false);
    } else {
      // Neither the text nor another layer was hit: the marks go, but the mode and its layer stay.
      ctx_.textMarking().setMarkedText(ctx_.textMarking().markedTextLayer(), {});
    }
    return true;
  }
  focus();
  const std::string text = sourceText(ctx_, ctx_.selection().selectedLayer());
  CharRange r = glyphRangeAt(ctx_.selection().selectedLayer(), p);
  // The offsets come from the laid-out text and the string from the project, so both ends are
  // clamped before they index it.
  std::size_t start = std::min<std::size_t>(std::size_t(std::max(r.start, 0)), text.size());
  std::size_t end = std::min<std::size_t>(std::size_t(std::max(r.end, 0)), text.size());
  if (e.clicks == 2) {
    // The class of the pressed glyph's first character decides the run. In "ab  cd" a press on b
    // gives 0 to 2, and one on the first blank gives 2 to 4.
    const bool blank = blankAt(text, start);
    // Grows over characters of the same class, never over a line break.
    while (start > 0) {
      const std::size_t before = previousChar(text, start);
      // The line break needs its own test because blankAt counts it as a blank.
      if (text[before] == '\n' || blankAt(text, before) != blank) break;
      start = before;
    }
    while (end < text.size() && text[end] != '\n' && blankAt(text, end) == blank)
      end = nextChar(text, end);
  } else if (e.clicks >= 3) {
    // Single-byte steps are enough here, since a line break byte never occurs inside a multi-byte
    // UTF-8 character.
    while (start > 0 && text[start - 1] != '\n')
      --start;
    const std::size_t newline = text.find('\n', start);
    end = newline == std::string::npos ? text.size() : newline;
  }
  r = {toOffset(start), toOffset(end)};
  std::vector<CharRange> ranges = ctx_.textMarking().markedCharacters();
  textAddRange_ = (e.mods & ui::kModCtrl) != 0;
  // Shift spans from the anchor to the pressed range and leaves the anchor as it was, so a later
  // Shift press pivots on it too. With the anchor 2 to 3, a press on 7 to 8 gives 2 to 8, and then
  // one on 0 to 1 gives 0 to 3.
  if ((e.mods & ui::kModShift) && !ranges.empty()) {
    CharRange& last = ranges.back();
    last = {std::min<std::int32_t>(
                r.start, toOffset(std::size_t(std::max<std::int64_t>(textAnchorStart_, 0)))),
            std::max<std::int32_t>(
                r.end, toOffset(std::size_t(std::max<std::int64_t>(textAnchorEnd_, 0))))};
  } else {
    // The anchor is the whole word or line after a double or triple click, so dragging back cannot
    // shrink the mark below it.
    textAnchorStart_ = r.start;
    textAnchorEnd_ = r.end;
    if (!textAddRange_) ranges.clear();
    ranges.push_back(r);
  }
  normaliseRanges(ranges);
  ctx_.textMarking().setMarkedText(ctx_.selection().selectedLayer(), std::move(ranges));
  dragMode_ = kDragText;
  return true;
}

void ViewerPanel::dragMarking(const ui::MouseEvent& e) {
  const CharRange r = glyphRangeAt(ctx_.textMarking().markedTextLayer(), {e.x, e.y});
  std::vector<CharRange> ranges = ctx_.textMarking().markedCharacters();
  // With Ctrl, the range left by the previous move is the one that contains the anchor; it is
  // removed and rebuilt, otherwise merging would never let it shrink. Anchor 4 to 5, marked 4 to
  // 9: moving back to glyph 5 to 6 leaves 4 to 6.
  if (textAddRange_)
    std::erase_if(ranges, [&](const CharRange& c) {
      return c.start <= textAnchorStart_ && c.end >= textAnchorEnd_;
    });
  else
    ranges.clear();
  ranges.push_back({static_cast<std::int32_t>(std::min<std::int64_t>(r.start, textAnchorStart_)),
                    static_cast<std::int32_t>(std::max<std::int64_t>(r.end, textAnchorEnd_))});
  normaliseRanges(ranges);
  ctx_.textMarking().setMarkedText(ctx_.textMarking().markedTextLayer(), std::move(ranges));
}

// True means the key is used up. Escape works in two steps: the first clears the marks, and the
// next, with none left, ends the mode.
bool ViewerPanel::markingKey(const ui::KeyEvent& e) {
  if (!ctx_.textMarking().markingText()) return false;
  if (e.key == ui::kKeyEscape) {
    if (!ctx_.textMarking().markedCharacters().empty())
      ctx_.textMarking().setMarkedText(ctx_.textMarking().markedTextLayer(), {});
    else
      setMarkingText(false);
    return true;
  }
  // Characters are marked: Delete must not take the whole layer with it.
  if (ctx_.commandTable().shortcutMatches("edit.delete", e.key, e.mods)) return true;
  if (e.key == ui::letterKey('A') && (e.mods & ui::kModCtrl)) {
    if (ctx_.doc().project.findProperty(
            {ctx_.activeComp(), ctx_.selection().selectedLayer(), 0, "text.source"})) {
      // An empty text gives the range 0 to 0, which normaliseRanges drops, so nothing is marked.
      std::vector<CharRange> all{
          {0, toOffset(sourceText(ctx_, ctx_.selection().selectedLayer()).size())}};
      normaliseRanges(all);
      ctx_.textMarking().setMarkedText(ctx_.selection().selectedLayer(), std::move(all));
    }
    return true;
  }
  return false;
}

void ViewerPanel::paintMarkedRanges(ui::Painter& painter, const core::SceneFrame& scene) {
  // The ranges are offsets into the marked layer's text, so nothing is drawn once another layer is
  // selected.
  if (!ctx_.textMarking().markingText() || ctx_.textMarking().markedTextLayer() == 0 ||
      ctx_.textMarking().markedTextLayer() != ctx_.selection().selectedLayer() ||
      ctx_.textMarking().markedCharacters().empty())
    return;
  const std::optional<LayerView> view = layerToView(scene, ctx_.textMarking().markedTextLayer());
  if (!view) return;
  const core::SceneLayer& l = *view->layer;
  const Lines lines = render::fontsOf(services::currentServices()).lines(l.text);
  const core::Mat3& m = view->layerToView;
  const double top = l.text.ascent + l.origin.y;
  gfx::Path marks;
  for (const CharRange& r : ctx_.textMarking().markedCharacters()) {
    if (r.start >= r.end) continue;
    const auto start = std::size_t(std::max(r.start, 0)), end = std::size_t(std::max(r.end, 0));
    for (const render::FontLibrary::Line& line : lines) {
      // A line that ends exactly where the range starts is let through, for the sake of a marked
      // line break. For a line from 0 to 3 and the range 3 to 4, both x values are equal and the
      // strip below stands for the break.
      if (!(line.start < end && line.end >= start)) continue;
      double x0 = caretX(line, std::max(start, line.start));
      double x1 = caretX(line, std::min(end, line.end));
      // A range without width that ends within the line shows nothing; one that runs on past the
      // line's end gets a strip 2 units wide.
      if (x1 <= x0 && end <= line.end) continue;
      if (x1 - x0 < 2) x1 = x0 + 2;
      const double y0 = top + line.y - line.ascent, y1 = top + line.y + line.descent;
      x0 += l.origin.x;
      x1 += l.origin.x;
      // Mapping the corners one by one lets the mark follow a rotated or skewed layer.
      const gfx::Point quad[4] = {mapToWindow(m, {x0, y0}), mapToWindow(m, {x1, y0}),
                                  mapToWindow(m, {x1, y1}), mapToWindow(m, {x0, y1})};
      marks.addPoly(quad, true);
    }
  }
  if (marks.isEmpty()) return;
  const std::uint32_t accent = ui::theme().accent;
  gfx::Paint fill;
  fill.antiAlias = true;
  // Replaces the accent's alpha with 0x50, about a third, so the text shows through the fill.
  fill.color = ui::toColor4f((accent & 0x00ffffffu) | 0x50000000u);
  painter.canvas().drawPath(marks, fill);
  painter.canvas().drawPath(marks, strokePaint(accent, 1.5f));
}

} // namespace tarn::app
