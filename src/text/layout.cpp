// Text layout: lines, segments of one character style, runs of one face,
// script and direction, glyph placement with tracking, tabular digits,
// baseline shift and alignment, and the shaped-text cache.
#include "text/font_library.h"
#include "text/itemize.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace tarn::render {

namespace {

// Tested before inserting, so 513 entries can exist before the cache is emptied.
constexpr std::size_t kMaxShapedEntries = 512;

// The length in front marks where the text ends, whatever characters it holds: "ab" becomes
// "2:ab".
void putText(std::string& key, std::string_view text) {
  key += std::to_string(text.size());
  key += ':';
  key += text;
}

void putNumber(std::string& key, double v) {
  // Room for the largest double in fixed notation (309 digits before the
  // point): a shorter buffer fails the conversion and leaves no digits.
  char buffer[336];
  // to_chars ignores the locale. Six decimals mean that values closer than that share a key: 12.5
  // becomes "12.500000;".
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 6);
  key.append(buffer, r.ptr);
  key += ';';
}

// The attributes that influence shaping or placement. Colour is absent, so segments that differ
// only in colour compare equal and merge.
struct SegmentAttrs {
  std::string font;
  std::string style;
  double size = 0;
  double tracking = 0;
  double shift = 0;
  bool operator==(const SegmentAttrs&) const = default;
};

// A run's own value wins over the base style; baseline shift has no base value and starts from 0.
SegmentAttrs attrsAt(const core::TextStyle& style, std::size_t offset) {
  const core::CharStyle cs = core::charStyleAt(style.runs, offset);
  return {cs.font.value_or(style.font), cs.style.value_or(style.style),
          cs.size.value_or(style.size), cs.tracking.value_or(style.tracking),
          cs.baselineShift.value_or(0.0)};
}

struct Segment {
  std::size_t begin, end; // within the line
  SegmentAttrs attrs;
};

// A shaped item waiting for placement. penStart sums the plain advances before it; tracking and
// digit padding are added only when the glyphs are placed.
struct Run {
  TypefaceRef face;
  float size = 0;
  float penStart = 0;
  std::size_t segmentStart = 0; // within the line
  std::size_t textStart = 0; // the run's bytes within the segment (clusters count from the segment)
  float tracking = 0;
  float shift = 0;
  std::vector<ShapedGlyph> glyphs;
};

// A line measured on its own, with x from its left edge and y from its baseline; alignment and
// stacking come after all lines are known.
struct LineResult {
  std::size_t start = 0, end = 0;
  double ascent = 0, descent = 0, leading = 0, width = 0;
  std::vector<FontLibrary::Glyph> glyphs;
  std::vector<FontLibrary::Caret> carets;
};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The widest digit of the face, for tabular cells.
float widestDigit(const Typeface& face, float size) {
  // Stays 0 when the face has no digits, which switches tabular cells off for that run.
  float d = 0;
  for (char32_t c = '0'; c <= '9'; ++c)
    if (std::uint32_t g = face.glyphFor(c)) d = std::max(d, face.advance(g, size));
  return d;
}

} // namespace

// A field that begins to influence the layout must be added here, or two different styles would
// share one cached result. The letters mark which kind of field follows.
std::string layoutKey(const core::TextStyle& s) {
  std::string key;
  key.reserve(s.text.size() + s.font.size() + s.style.size() + 96);
  key += 'H';
  putText(key, s.text);
  putText(key, s.font);
  putText(key, s.style);
  putNumber(key, s.size);
  putNumber(key, s.tracking);
  putNumber(key, s.lineSpacing);
  key += std::to_string(s.align);
  key += ';';
  if (s.tabular) key += 'T';
  key += 'W';
  putText(key, s.tabularTemplate);
  // Morph entries are written in list order because they are blended one after another, so order
  // changes the result.
  for (const core::FontMorph& m : s.fontMorphs) {
    key += 'M';
    putText(key, m.font);
    putText(key, m.style);
    putNumber(key, m.weight);
  }
  for (const core::StyleRun& r : s.runs) {
    const core::CharStyle& c = r.style;
    if (!c.font && !c.style && !c.size && !c.tracking && !c.baselineShift) continue; // colour only
    key += 'R';
    key += std::to_string(r.begin) + '-' + std::to_string(r.end) + ';';
    // 's' and 'u' tell a set value from an unset one, so an explicit empty name differs from no
    // override.
    auto optText = [&key](const std::optional<std::string>& v) {
      if (v) {
        key += 's';
        putText(key, *v);
      } else {
        key += 'u';
      }
    };
    auto optNumber = [&key](const std::optional<double>& v) {
      if (v) {
        key += 's';
        putNumber(key, *v);
      } else {
        key += 'u';
      }
    };
    optText(c.font);
    optText(c.style);
    optNumber(c.size);
    optNumber(c.tracking);
    optNumber(c.baselineShift);
  }
  return key;
}

// Looks in the cache, builds without the lock, then looks again. The lock must be free while
// building, since both builders lock mutex_ themselves and can call layout again.
std::shared_ptr<const FontLibrary::Shaped> FontLibrary::layout(const core::TextStyle& style) {
  const std::string key = layoutKey(style);
  {
    std::lock_guard lock(mutex_);
    if (auto it = shapedCache_.find(key); it != shapedCache_.end()) return it->second;
  }
  std::shared_ptr<const Shaped> made =
      style.fontMorphs.empty() ? layoutPlain(style) : morphLayout(style);
  std::lock_guard lock(mutex_);
  // Another thread may have finished the same style first; returning its result lets callers share
  // one object.
  if (auto it = shapedCache_.find(key); it != shapedCache_.end())
    return it->second; // made meanwhile
  // Clearing drops only the cache's references; layouts still held by callers live on.
  if (shapedCache_.size() > kMaxShapedEntries) shapedCache_.clear();
  shapedCache_.emplace(key, made);
  return made;
}

// Works in stages: split into lines, cut lines into segments, shape the segments into runs, place
// the glyphs, then stack and align the lines once the widest is known.
std::shared_ptr<const FontLibrary::Shaped> FontLibrary::layoutPlain(const core::TextStyle& style) {
  const std::string& text = style.text;
  // Lines at "\n", each losing one trailing "\r".
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  // Yields at least one span, even for empty text, and a final "\n" adds an empty line; front()
  // and back() below rely on that. "a\r\nb" gives 0 to 1 and 3 to 4.
  for (std::size_t start = 0;;) {
    const std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string::npos ? text.size() : nl;
    if (end > start && text[end - 1] == '\r') --end;
    spans.emplace_back(start, end);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }

  // Locks for the one lookup only, as matchTypeface requires.
  auto faceFor = [this](const SegmentAttrs& a) {
    std::lock_guard lock(mutex_);
    return matchTypeface(a.font, a.style);
  };

  std::vector<LineResult> lines;
  lines.reserve(spans.size());
  std::vector<ShapedGlyph> shapedGlyphs;
  for (std::size_t lineNo = 0; lineNo < spans.size(); ++lineNo) {
    LineResult line;
    line.start = spans[lineNo].first;
    line.end = spans[lineNo].second;
    const std::string_view lineText(text.data() + line.start, line.end - line.start);

    // Segments: neighbouring boundaries with equal shaping attributes merge.
    std::vector<std::size_t> bounds = {0, lineText.size()};
    // Only boundaries strictly inside this line cut it; a run that spans the whole line adds none.
    for (const core::StyleRun& r : style.runs)
      for (std::size_t b : {r.begin, r.end})
        if (b > line.start && b < line.end) bounds.push_back(b - line.start);
    std::sort(bounds.begin(), bounds.end());
    // An empty line starts with 0 twice and keeps a single 0 here, so it gets no segments.
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    std::vector<Segment> segments;
    // A colour-only run over bytes 2 to 4 of "abcdef" gives the bounds 0, 2, 4, 6, but the equal
    // attributes merge back into one segment 0 to 6, so kerning and ligatures are not broken by
    // it.
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
      SegmentAttrs a = attrsAt(style, line.start + bounds[k]);
      if (!segments.empty() && segments.back().attrs == a)
        segments.back().end = bounds[k + 1];
      else
        segments.push_back({bounds[k], bounds[k + 1], std::move(a)});
    }

    // An empty line still needs height and a caret, so it takes the metrics of the style at its
    // offset.
    if (segments.empty()) {
      const SegmentAttrs a = attrsAt(style, line.start);
      if (TypefaceRef face = faceFor(a)) {
        const FontMetrics m = face->metrics(static_cast<float>(std::max(0.1, a.size)));
        line.ascent = m.ascent;
        line.descent = m.descent;
        line.leading = m.leading;
      }
      line.carets.push_back({line.end, 0});
      lines.push_back(std::move(line));
      continue;
    }

    std::vector<Run> runs;
    float pen = 0;
    for (const Segment& seg : segments) {
      TypefaceRef face = faceFor(seg.attrs);
      // Without a face the segment's text yields no glyphs and adds no width.
      if (!face) continue;
      const float size = static_cast<float>(std::max(0.1, seg.attrs.size));
      const FontMetrics m = face->metrics(size);
      // Only the segment's own face counts: fallback faces leave the line metrics.
      line.ascent = std::max<double>(line.ascent, m.ascent);
      line.descent = std::max<double>(line.descent, m.descent);
      line.leading = std::max<double>(line.leading, m.leading);
      // Tracking is in thousandths of the font size: 50 at size 40 adds 2 units after each glyph.
      const float trackingPx = static_cast<float>(seg.attrs.tracking / 1000 * seg.attrs.size);
      const std::string_view segText = lineText.substr(seg.begin, seg.end - seg.begin);
      const FontStyle wanted = face->style();
      // fallbackFor takes the lock itself, so none may be held across this call.
      const auto items =
          itemize(segText, face, [this, wanted](char32_t c) { return fallbackFor(c, wanted); });
      for (const TextItem& item : items) {
        // The request carries the whole segment with the item's range, so clusters count from the
        // segment and need segmentStart added later.
        ShapeRequest request{segText,     item.begin, item.end,     item.rightToLeft,
                             item.script, size,       style.tabular};
        Run run;
        run.face = item.face;
        run.size = size;
        run.penStart = pen;
        run.segmentStart = seg.begin;
        run.tracking = trackingPx;
        run.shift = static_cast<float>(seg.attrs.shift);
        pen += item.face->shape(request, run.glyphs);
        runs.push_back(std::move(run));
      }
    }

    std::size_t runGlyphs = 0;
    for (const Run& run : runs)
      runGlyphs += run.glyphs.size();
    line.glyphs.reserve(runGlyphs);
    line.carets.reserve(runGlyphs + 1);
    // Placement: tracking after each glyph, digits centred in equal cells.
    float t = 0, p = 0, w = 0;
    for (const Run& run : runs) {
      // Measured per run, because a fallback face or another size has digits of another width.
      const float d = style.tabular ? widestDigit(*run.face, run.size) : 0;
      for (const ShapedGlyph& g : run.glyphs) {
        float c = 0;
        const std::size_t at = run.segmentStart + g.cluster;
        if (d > 0 && at < lineText.size() && isDigit(lineText[at])) {
          // With a widest digit of 10 and an advance of 6, e is 4: this glyph shifts by p - c = 2
          // and later ones by the full 4, which centres it in a cell of 10.
          const float e = std::max(0.0f, d - g.advance);
          p += e;
          c = e / 2;
        }
        FontLibrary::Glyph glyph;
        glyph.x = t + run.penStart + g.x + p - c;
        // y points down, so a positive baseline shift raises the glyph.
        glyph.y = g.y - run.shift;
        glyph.advance = g.advance;
        glyph.index = line.start + at;
        glyph.line = static_cast<std::int32_t>(lineNo);
        glyph.outline = run.face->outline(g.glyph, run.size);
        line.carets.push_back({static_cast<std::size_t>(glyph.index), glyph.x});
        line.glyphs.push_back(std::move(glyph));
        t += run.tracking;
        w = run.tracking;
      }
    }
    // The tracking after the last glyph is taken back: three glyphs at tracking 2 leave t = 6 and
    // w = 2, so only the two gaps count. Strong negative tracking is held at 0.
    line.width = std::max(0.0f, pen + t - w + p);
    line.carets.push_back({line.end, line.width});
    // Right-to-left runs deliver their clusters out of byte order. The stable sort lets the first
    // placed glyph of a cluster provide its caret.
    std::stable_sort(line.carets.begin(), line.carets.end(),
                     [](const Caret& a, const Caret& b) { return a.index < b.index; });
    line.carets.erase(
        std::unique(line.carets.begin(), line.carets.end(),
                    [](const Caret& a, const Caret& b) { return a.index == b.index; }),
        line.carets.end());
    lines.push_back(std::move(line));
  }

  // Baselines.
  std::vector<double> baselines(lines.size(), 0.0);
  // Line spacing is a percentage of the natural distance: descent 4, leading 2 and next ascent 14
  // at 150 give 20 × 1.5 = 30.
  for (std::size_t i = 1; i < lines.size(); ++i)
    baselines[i] =
        baselines[i - 1] +
        (lines[i - 1].descent + lines[i - 1].leading + lines[i].ascent) * style.lineSpacing / 100;

  auto out = std::make_shared<Shaped>();
  std::size_t glyphCount = 0;
  for (const LineResult& l : lines)
    glyphCount += l.glyphs.size();
  out->glyphs.reserve(glyphCount);
  for (const LineResult& l : lines)
    out->width = std::max(out->width, l.width);
  // The template reserves room for the widest expected text, so the box keeps its width while
  // shorter text changes. Clearing the template in the copy ends the recursion after one level.
  if (!style.tabularTemplate.empty()) {
    core::TextStyle widest = style;
    widest.text = style.tabularTemplate;
    widest.tabularTemplate.clear();
    widest.fontMorphs.clear();
    out->width = std::max(out->width, layout(widest)->width);
  }
  // With a template the lines go to the right edge whatever align says. Otherwise 0 is left, 2 is
  // right and other values centre: a line of 60 in a width of 100 moves by 0, 40 or 20.
  const double factor = !style.tabularTemplate.empty() ? 1.0
                        : style.align == 0             ? 0.0
                        : style.align == 2             ? 1.0
                                                       : 0.5;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    LineResult& l = lines[i];
    const double offset = (out->width - l.width) * factor;
    const float dx = static_cast<float>(offset), dy = static_cast<float>(baselines[i]);
    for (FontLibrary::Glyph& g : l.glyphs) {
      g.x += dx;
      g.y += dy;
      // Each outline is copied into the text's path once, at its final place.
      if (!g.outline.isEmpty()) out->path.addPath(g.outline, gfx::Matrix3::makeTranslate(g.x, g.y));
      out->glyphs.push_back(std::move(g));
    }
    // Carets move by the same offset as the glyphs, or they would drift from the text in aligned
    // lines.
    for (Caret& c : l.carets)
      c.x += offset;
    out->lines.push_back({l.start, l.end, std::move(l.carets), baselines[i], l.ascent, l.descent});
  }
  out->lineCount = lines.size();
  out->ascent = lines.front().ascent;
  out->descent = lines.back().descent;
  // For several lines this is the average distance between baselines; a single line reports the
  // distance a following line like it would have.
  out->lineHeight = lines.size() >= 2 ? baselines.back() / static_cast<double>(lines.size() - 1)
                                      : (lines[0].ascent + lines[0].descent + lines[0].leading) *
                                            style.lineSpacing / 100;
  return out;
}

} // namespace tarn::render
