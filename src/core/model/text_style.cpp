/*
 * Resolves a text layer's style at a time, keeps per-character style runs in step with edits, and
 * measures text. Runs are half-open byte ranges into UTF-8 text, and bytes outside them have an
 * empty style. The editing functions finish in truncateStyleRuns, which drops empty runs and joins
 * equal neighbours. Measuring goes through installable hooks, with a rough estimate or an empty
 * result when none is set.
 */
#include "core/model/text_style.h"

#include "core/base/hook.h"
#include "core/base/property_keys.h"
#include "core/model/evaluate.h"
#include "core/model/layer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace tarn::core {

namespace {

Hook<TextMetricsHook>& metricsHook() {
  static Hook<TextMetricsHook> h;
  return h;
}

Hook<GlyphBoxesHook>& glyphHook() {
  static Hook<GlyphBoxesHook> h;
  return h;
}

// Passing an empty function removes the hook and brings back the built-in fallback.
template <class F> void install(Hook<F>& hook, F f) {
  if (f)
    hook.set(std::move(f));
  else
    hook.reset();
}

// The field keeps its default when the property is missing or its value has another type.
template <class T>
void readInto(const Project* project, const Layer& layer, std::string_view key, Time t, T& field) {
  const Property* p = layer.contentProperty(key);
  if (!p) return;
  const Value v = valueIn(project, *p, t);
  if (const T* x = std::get_if<T>(&v)) field = *x;
}

} // namespace

void setTextMetricsHook(TextMetricsHook hook) {
  install(metricsHook(), std::move(hook));
}
void setGlyphBoxesHook(GlyphBoxesHook hook) {
  install(glyphHook(), std::move(hook));
}

TextStyle textStyleAt(const Layer& layer, Time t) {
  return textStyleAt(currentProject(), layer, t);
}

TextStyle textStyleAt(const Project* project, const Layer& layer, Time t) {
  TextStyle s;
  readInto(project, layer, keys::textSource, t, s.text);
  readInto(project, layer, keys::textFont, t, s.font);
  readInto(project, layer, keys::textStyle, t, s.style);
  readInto(project, layer, keys::textSize, t, s.size);
  readInto(project, layer, keys::textTracking, t, s.tracking);
  readInto(project, layer, keys::textLineSpacing, t, s.lineSpacing);
  readInto(project, layer, keys::textAlign, t, s.align);
  s.runs = layer.charStyles;
  // Must follow the reading of the text, which may be shorter at this time than the runs reach.
  // Only the copy is cut; the layer's own runs stay whole.
  truncateStyleRuns(s.runs, s.text.size());
  return s;
}

CharStyle charStyleAt(const std::vector<StyleRun>& runs, std::size_t offset) {
  for (const StyleRun& r : runs)
    if (r.begin <= offset && offset < r.end) return r.style;
  return {};
}

void splitRunAt(std::vector<StyleRun>& runs, std::size_t o) {
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // An offset on a run's edge needs no split. Splitting 2–8 at 5 gives 2–5 and 5–8, and the
    // search stops there because runs are expected not to overlap.
    if (runs[i].begin < o && o < runs[i].end) {
      StyleRun tail = runs[i];
      tail.begin = o;
      runs[i].end = o;
      runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
      return;
    }
  }
}

// Expects runs ordered by begin, since joining looks only at the last run kept. With n = 6, a run
// 4–9 becomes 4–6 and a run 7–9 is dropped.
void truncateStyleRuns(std::vector<StyleRun>& runs, std::size_t n) {
  std::vector<StyleRun> out;
  out.reserve(runs.size());
  for (StyleRun r : runs) {
    r.end = std::min(r.end, n);
    if (r.begin >= r.end || r.style.isEmpty()) continue;
    if (!out.empty() && out.back().end == r.begin && out.back().style == r.style) {
      out.back().end = r.end;
      continue;
    }
    out.push_back(std::move(r));
  }
  runs = std::move(out);
}

// Gaps in the range get empty runs so that the edit reaches unstyled text too. With one run 0–4
// and the range 2–6, the pieces are 0–2, 2–4 and a new 4–6, and the last two are edited.
void editCharStyles(std::vector<StyleRun>& runs, std::size_t a, std::size_t b,
                    const std::function<void(CharStyle&)>& edit) {
  if (a >= b) return;
  splitRunAt(runs, a);
  splitRunAt(runs, b);
  std::vector<StyleRun> out;
  std::size_t cursor = a;
  for (const StyleRun& r : runs) {
    if (r.end > a && r.begin < b) {
      if (r.begin > cursor) out.push_back({cursor, r.begin, {}});
      out.push_back(r);
      cursor = r.end;
    } else {
      out.push_back(r);
    }
  }
  if (cursor < b) out.push_back({cursor, b, {}});
  // The filler for the final gap was appended after runs that begin beyond the range, so the order
  // has to be restored.
  std::stable_sort(out.begin(), out.end(),
                   [](const StyleRun& x, const StyleRun& y) { return x.begin < y.begin; });
  // After the two splits no run straddles a or b, so this test selects exactly the range.
  if (edit)
    for (StyleRun& r : out)
      if (r.begin >= a && r.end <= b) edit(r.style);
  runs = std::move(out);
  // The largest size sets no limit; the call is only there to join equal runs and drop fillers
  // still without a style.
  truncateStyleRuns(runs, std::numeric_limits<std::size_t>::max());
}

// Treats the edit as one replaced stretch between the longest common start and end. From "abcd" to
// "abXcd", p is 2, oldEnd 2 and newEnd 3, so one byte was inserted at 2.
void remapCharStyles(std::vector<StyleRun>& runs, std::string_view oldText,
                     std::string_view newText) {
  if (runs.empty() || oldText == newText) return;
  const std::size_t n = std::min(oldText.size(), newText.size());
  std::size_t p = 0;
  while (p < n && oldText[p] == newText[p])
    ++p;
  // Two different characters can share leading bytes, so the start moves back to a character
  // boundary.
  while (p > 0 && p < oldText.size() && isUtf8Continuation(static_cast<unsigned char>(oldText[p])))
    --p;
  std::size_t s = 0;
  // The bound n - p keeps the common end from overlapping the common start, as it would when "aa"
  // becomes "aaa".
  while (s < n - p && oldText[oldText.size() - 1 - s] == newText[newText.size() - 1 - s])
    ++s;
  // Shortens the common end until it begins on a whole character.
  while (s > 0 && isUtf8Continuation(static_cast<unsigned char>(oldText[oldText.size() - s])))
    --s;
  const std::size_t oldEnd = oldText.size() - s;
  const std::size_t newEnd = newText.size() - s;

  CharStyle inherited;
  // Replacement text takes the style of the first byte it replaces. A pure insertion takes that of
  // the character before it, or of the first character when it is at the start.
  if (p < oldEnd) {
    inherited = charStyleAt(runs, p);
  } else {
    std::size_t q = p > 0 ? p - 1 : 0;
    while (q > 0 && isUtf8Continuation(static_cast<unsigned char>(oldText[q])))
      --q;
    inherited = charStyleAt(runs, q);
  }

  // Called only with x at or past oldEnd, so the unsigned subtraction cannot wrap.
  const auto shift = [&](std::size_t x) { return x - oldEnd + newEnd; };
  std::vector<StyleRun> out;
  for (StyleRun r : runs) {
    // Offsets up to p stay, those inside the replaced stretch collapse to p, and later ones move
    // by the change in length. A run around the whole stretch therefore grows or shrinks with it.
    std::size_t a = r.begin <= p ? r.begin : (r.begin < oldEnd ? p : shift(r.begin));
    const std::size_t c = r.end <= p ? r.end : (r.end < oldEnd ? p : shift(r.end));
    // A run that began inside the changed part keeps only its characters after it.
    if (r.begin >= p && r.begin < oldEnd && r.end > oldEnd) a = newEnd;
    if (a >= c) continue;
    r.begin = a;
    r.end = c;
    out.push_back(std::move(r));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const StyleRun& x, const StyleRun& y) { return x.begin < y.begin; });
  runs = std::move(out);
  // Overwrites whatever the moved runs left on the new text, even with an empty style. A pure
  // deletion has p equal to newEnd and nothing to style.
  if (p < newEnd) editCharStyles(runs, p, newEnd, [&](CharStyle& st) { st = inherited; });
  truncateStyleRuns(runs, newText.size());
}

double maxTextSize(const TextStyle& style) {
  double m = style.size;
  for (const StyleRun& r : style.runs)
    if (r.style.size) m = std::max(m, *r.style.size);
  return m;
}

double maxBaselineShift(const TextStyle& style) {
  double m = 0;
  // Compares magnitudes, so a shift of −6 counts as 6.
  for (const StyleRun& r : style.runs)
    if (r.style.baselineShift) m = std::max(m, std::abs(*r.style.baselineShift));
  return m;
}

TextMetrics measureText(const TextStyle& style) {
  if (const TextMetricsHook* hook = metricsHook().get()) return (*hook)(style);
  TextMetrics m;
  m.lineCount = 0;
  std::size_t start = 0;
  // Empty text still counts as one line, and a trailing line feed adds an empty last line.
  while (true) {
    const std::size_t lf = style.text.find('\n', start);
    const std::size_t len = (lf == std::string::npos ? style.text.size() : lf) - start;
    // The length is in bytes, so a character of several bytes counts more than once in the
    // estimate.
    const double n = static_cast<double>(len);
    // Tracking applies between units, hence n - 1. Four bytes at size 100 with tracking 50 give 15
    // + 220 = 235.
    const double w =
        std::max(n - 1, 0.0) * style.tracking / 1000 * style.size + style.size * n * 0.55;
    m.width = std::max(m.width, w);
    ++m.lineCount;
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  m.ascent = 0.8 * style.size;
  m.descent = 0.2 * style.size;
  m.lineAdvance = 1.2 * style.size * style.lineSpacing / 100;
  return m;
}

std::vector<GlyphBox> glyphBoxes(const TextStyle& style) {
  if (const GlyphBoxesHook* hook = glyphHook().get()) return (*hook)(style);
  return {};
}

} // namespace tarn::core
