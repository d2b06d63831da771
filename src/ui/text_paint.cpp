#include "ui/text_paint.h"

#include "gfx/canvas.h"
#include "gfx/coverage.h"
#include "gfx/image.h"
#include "ui/paint_caches.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <mutex>
#include <unordered_map>

namespace tarn::ui {

namespace {

// The length of the valid UTF-8 sequence at p (n bytes left), 0 when none starts there.
std::size_t validSequence(const unsigned char* p, std::size_t n) {
  const unsigned char b = p[0];
  if (b < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F; // surrogates are not characters
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F; // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (len > n) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (std::size_t i = 2; i < len; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return len;
}

// The code point at `at` of clean text, moving `at` past it.
char32_t decode(std::string_view s, std::size_t& at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
  const std::size_t len = validSequence(p, s.size() - at);
  if (len <= 1) {
    ++at;
    return len == 1 ? p[0] : 0xFFFD;
  }
  char32_t c = p[0] & (0xFF >> (len + 1));
  for (std::size_t i = 1; i < len; ++i)
    c = (c << 6) | (p[i] & 0x3F);
  at += len;
  return c;
}

bool ascii(std::string_view s) {
  unsigned char any = 0;
  for (const char ch : s)
    any |= static_cast<unsigned char>(ch);
  return any < 0x80;
}

bool rightToLeft(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFF);
}

// A run reads right to left when its first letter belongs to such a script.
bool runIsRightToLeft(std::string_view s, std::size_t begin, std::size_t end) {
  for (std::size_t at = begin; at < end;) {
    const char32_t c = decode(s, at);
    if (c < 0x80 && !((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) continue;
    return rightToLeft(c);
  }
  return false;
}

void shapeRun(TextRun& run, std::string_view text, float size) {
  render::ShapeRequest request;
  request.text = text;
  request.begin = run.begin;
  request.end = run.end;
  request.size = size;
  request.rightToLeft = runIsRightToLeft(text, run.begin, run.end);
  run.advance = run.face->shape(request, run.glyphs);
}

std::shared_ptr<ShapedText> shapeUncached(std::string_view text, FontRole role) {
  auto shaped = std::make_shared<ShapedText>();
  shaped->font = uiFont(role);
  std::string storage;
  const std::string_view clean = sanitizeUtf8(text, storage);
  shaped->text.assign(clean);
  const render::TypefaceRef& face = shaped->font.typeface;
  if (!face || clean.empty()) return shaped;
  const std::string_view s = shaped->text;
  if (ascii(s)) {
    shaped->runs.push_back({face, 0, s.size(), 0, {}});
  } else {
    for (std::size_t at = 0; at < s.size();) {
      const std::size_t begin = at;
      const char32_t c = decode(s, at);
      render::TypefaceRef chosen = face;
      // A space stays in the run before it when that face has one, so a
      // phrase in a fallback script is shaped (and ordered) as one run.
      const bool space = c == U' ' || c == 0xA0;
      if (space && !shaped->runs.empty() && shaped->runs.back().face->glyphFor(c) != 0)
        chosen = shaped->runs.back().face;
      else if (face->glyphFor(c) == 0)
        if (render::TypefaceRef other = fallbackFace(face, c)) chosen = std::move(other);
      if (!shaped->runs.empty() && shaped->runs.back().face == chosen)
        shaped->runs.back().end = at;
      else
        shaped->runs.push_back({std::move(chosen), begin, at, 0, {}});
    }
  }
  for (TextRun& run : shaped->runs) {
    shapeRun(run, s, shaped->font.size);
    shaped->width += run.advance;
  }
  return shaped;
}

// Texts made from the loaded faces, by a key that starts with their role.
// They stay with the process, as the faces they are made from do: layout
// measures text (textWidth, elideText) far from any paint and its owner, and
// an entry is a function of its key and the role's face alone (checked at
// each find, so faces loaded again make it again), so no caller can tell
// whose call made it. Bounded by its count, and guarded: any thread may
// measure.
template <class Value> class FaceTextCache {
public:
  explicit FaceTextCache(std::size_t most) : most_(most) {}

  // The kept value for `key` if `current` still holds for it, else `make()`
  // kept in its place.
  template <class Current, class Make>
  Value find(std::string key, const Current& current, const Make& make) {
    {
      std::lock_guard lock(mutex_);
      if (auto it = entries_.find(key); it != entries_.end() && current(it->second))
        return it->second;
    }
    Value made = make();
    std::lock_guard lock(mutex_);
    if (entries_.size() >= most_) entries_.clear();
    entries_.insert_or_assign(std::move(key), made);
    return made;
  }

private:
  std::mutex mutex_;
  std::unordered_map<std::string, Value> entries_;
  const std::size_t most_;
};

// A cache key: the role, then `room`'s bytes (if any), then the text.
std::string textKey(FontRole role, std::string_view text, const float* room = nullptr) {
  std::string key;
  key.reserve(sizeof role + (room ? sizeof *room : 0) + text.size());
  key.append(reinterpret_cast<const char*>(&role), sizeof role);
  if (room) key.append(reinterpret_cast<const char*>(room), sizeof *room);
  key.append(text);
  return key;
}

// Shaped text by (role, text).
FaceTextCache<std::shared_ptr<const ShapedText>>& shapedTextCache() {
  static FaceTextCache<std::shared_ptr<const ShapedText>> c(8192);
  return c;
}

// A glyph's coverage at a device size and quarter-pixel phase, kept in the
// painter's caches.
std::shared_ptr<const render::GlyphBitmap> glyphBitmap(PaintCaches& caches,
                                                       const render::TypefaceRef& face, int size64,
                                                       std::uint32_t glyph, int phase) {
  if (auto kept = caches.findGlyph(face.get(), size64, glyph, phase)) return kept;
  auto bitmap = std::make_shared<render::GlyphBitmap>();
  face->rasterize(glyph, static_cast<float>(size64) / 64.0f, static_cast<float>(phase) / 4.0f,
                  *bitmap);
  caches.keepGlyph(face, size64, glyph, phase, bitmap);
  return bitmap;
}

// Glyphs as outlines: for matrices the rasteriser's cache does not serve.
void paintOutlines(gfx::Canvas& canvas, const ShapedText& shaped, gfx::Point origin,
                   const gfx::Paint& paint) {
  float pen = origin.x;
  for (const TextRun& run : shaped.runs) {
    gfx::Path all;
    for (const render::ShapedGlyph& g : run.glyphs) {
      gfx::Path p = run.face->outline(g.glyph, shaped.font.size);
      p.transform(gfx::Matrix3::makeTranslate(pen + g.x, origin.y + g.y));
      all.addPath(p);
    }
    canvas.drawPath(all, paint);
    pen += run.advance;
  }
}

// The coverage of a whole line with its pen starting (fx, fy) into the device
// pixel at the origin, glyphs at quarter-pixel phases; null when no glyph
// has ink.
std::shared_ptr<const gfx::CoverageMask> composeLine(PaintCaches& caches, const ShapedText& shaped,
                                                     int size64, float sx, float sy, float fx,
                                                     float fy) {
  struct Placed {
    std::shared_ptr<const render::GlyphBitmap> bitmap;
    int x, y;
  };
  std::vector<Placed> placed;
  gfx::IRect bounds{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  double pen = fx;
  for (const TextRun& run : shaped.runs) {
    for (const render::ShapedGlyph& g : run.glyphs) {
      const double x = pen + static_cast<double>(g.x) * sx;
      const double whole = std::floor(x);
      const int phase = std::clamp(static_cast<int>(std::floor((x - whole) * 4)), 0, 3);
      auto bitmap = glyphBitmap(caches, run.face, size64, g.glyph, phase);
      const double y = std::round(fy + static_cast<double>(g.y) * sy);
      if (bitmap->coverage.empty() || !(std::abs(whole) < 1e7 && std::abs(y) < 1e7)) continue;
      const int gx = static_cast<int>(whole) + bitmap->left;
      const int gy = static_cast<int>(y) + bitmap->top;
      bounds = {std::min(bounds.left, gx), std::min(bounds.top, gy),
                std::max(bounds.right, gx + bitmap->width),
                std::max(bounds.bottom, gy + bitmap->height)};
      placed.push_back({std::move(bitmap), gx, gy});
    }
    pen += static_cast<double>(run.advance) * sx;
  }
  if (placed.empty() || !gfx::validImageInfo({bounds.width(), bounds.height()})) return nullptr;
  auto mask = std::make_shared<gfx::CoverageMask>();
  mask->bounds = bounds;
  mask->alpha.assign(
      static_cast<std::size_t>(bounds.width()) * static_cast<std::size_t>(bounds.height()), 0);
  for (const Placed& p : placed) {
    const render::GlyphBitmap& b = *p.bitmap;
    for (int y = 0; y < b.height; ++y) {
      const std::uint8_t* src =
          b.coverage.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(b.width);
      std::uint8_t* dst = mask->alpha.data() +
                          static_cast<std::size_t>(p.y + y - bounds.top) *
                              static_cast<std::size_t>(bounds.width()) +
                          static_cast<std::size_t>(p.x - bounds.left);
      // Overlapping glyphs add up, as their coverage would when drawn apart.
      for (int i = 0; i < b.width; ++i)
        dst[i] = static_cast<std::uint8_t>(std::min(255, dst[i] + src[i]));
    }
  }
  return mask;
}

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
// Prefixes whose estimated cut lies this many ems inside or outside the room
// are taken to fit or not without shaping them: the shape of a cut prefix
// differs from its place in the whole line only at the cut (the last letter's
// form, a broken ligature, kerning against the ellipsis).
constexpr float kCutMarginEms = 2;
// Widths are not monotonic near the cut (an Arabic letter alone is wider
// than joined to the next), so every candidate within the margin is tried
// from the longest down, one character at a time. Only a margin holding more
// characters than this (a run of zero-width marks) is bisected first.
constexpr std::size_t kLinearCandidates = 32;
// Texts up to this long are shaped whole to be cut; longer ones from their
// start only.
constexpr std::size_t kPrefixBytes = 2048;

// The width of the first `keep` bytes of clean text followed by the
// ellipsis, as drawn; the candidates are not kept in the shape cache.
float elidedWidth(std::string_view clean, std::size_t keep, FontRole role) {
  std::string candidate;
  candidate.reserve(keep + kEllipsis.size());
  candidate.append(clean.substr(0, keep)).append(kEllipsis);
  return shapeUncached(candidate, role)->width;
}

// Where each character of the shaped line starts (bytes) and the pen's place
// there in the whole line, plus the end: the estimate of every cut.
struct Cuts {
  std::vector<std::size_t> offset;
  std::vector<double> pen;
};

Cuts cutsOf(const ShapedText& shaped) {
  const std::string_view s = shaped.text;
  // Each glyph's advance goes to the character its cluster starts at. The
  // difference of neighbouring glyph positions telescopes over a cluster, so
  // mark offsets cancel out and kerning stays in.
  std::vector<float> advanceAt(s.size(), 0.0f);
  for (const TextRun& run : shaped.runs) {
    const std::vector<render::ShapedGlyph>& g = run.glyphs;
    for (std::size_t i = 0; i < g.size(); ++i) {
      const float next = i + 1 < g.size() ? g[i + 1].x : run.advance;
      if (g[i].cluster < s.size()) advanceAt[g[i].cluster] += next - g[i].x;
    }
  }
  Cuts cuts;
  cuts.offset.reserve(s.size() + 1);
  cuts.pen.reserve(s.size() + 1);
  double pen = 0;
  for (std::size_t at = 0; at < s.size();) {
    cuts.offset.push_back(at);
    cuts.pen.push_back(pen);
    const std::size_t start = at;
    decode(s, at);
    for (std::size_t b = start; b < at; ++b)
      pen += advanceAt[b];
  }
  cuts.offset.push_back(s.size());
  cuts.pen.push_back(pen);
  return cuts;
}

// The longest prefix (in characters) that fits with the ellipsis, found
// among [lo, hi) where lo is taken to fit and everything from hi on not to.
std::size_t longestFit(std::string_view clean, const Cuts& cuts, std::size_t lo, std::size_t hi,
                       FontRole role, float maxWidth) {
  const auto fits = [&](std::size_t k) {
    return elidedWidth(clean, cuts.offset[k], role) <= maxWidth;
  };
  for (;;) {
    while (hi - lo > kLinearCandidates) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (fits(mid))
        lo = mid;
      else
        hi = mid;
    }
    for (std::size_t k = hi - 1; k > lo; --k)
      if (fits(k)) return k;
    if (lo == 0 || fits(lo)) return lo;
    // The estimate was wrong about lo: search below it.
    hi = lo;
    lo = 0;
  }
}

// The shaped line a cut is searched in, or null when the whole text fits.
// A long text is shaped from its start only, in prefixes doubling from
// kPrefixBytes until one passes the room by two margins: advances never
// take the pen back, so nothing after it can fit, and a name of any length
// costs what the room can show.
std::shared_ptr<const ShapedText> lineToCut(std::string_view text, FontRole role, float maxWidth,
                                            double margin) {
  for (std::size_t bytes = kPrefixBytes;; bytes *= 2) {
    if (bytes >= text.size()) {
      std::shared_ptr<const ShapedText> whole = shapeText(text, role);
      if (maxWidth >= whole->width) return nullptr;
      return whole;
    }
    // Cut before a character, not inside one.
    std::size_t end = bytes;
    for (int back = 0; back < 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back)
      --end;
    std::shared_ptr<const ShapedText> prefix = shapeText(text.substr(0, end), role);
    if (prefix->width > maxWidth + 2 * margin) return prefix;
  }
}

} // namespace

std::string_view sanitizeUtf8(std::string_view text, std::string& storage) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t at = 0;
  while (at < n) {
    const std::size_t len = validSequence(p + at, n - at);
    if (len == 0) break;
    at += len;
  }
  if (at == n) return text;
  storage.assign(text.substr(0, at));
  while (at < n) {
    const std::size_t len = validSequence(p + at, n - at);
    if (len == 0) {
      storage += "\xEF\xBF\xBD";
      ++at;
    } else {
      storage.append(text.substr(at, len));
      at += len;
    }
  }
  return storage;
}

std::shared_ptr<const ShapedText> shapeText(std::string_view text, FontRole role) {
  const render::TypefaceRef face = uiFont(role).typeface;
  return shapedTextCache().find(
      textKey(role, text),
      [&](const std::shared_ptr<const ShapedText>& kept) { return kept->font.typeface == face; },
      [&] { return shapeUncached(text, role); });
}

float textWidth(std::string_view text, FontRole role) {
  return shapeText(text, role)->width;
}

namespace {
std::atomic<std::uint64_t> gElided{0};

// Shortened texts by (role, room, text), with the face and size they were
// measured in: panels shorten the same names to the same rooms paint after
// paint, and each shortening shapes several candidates.
struct ElidedText {
  render::TypefaceRef face;
  float size = 0;
  std::string shown;
};

FaceTextCache<ElidedText>& elidedTextCache() {
  static FaceTextCache<ElidedText> c(4096);
  return c;
}

std::string elideUncached(std::string_view text, FontRole role, float maxWidth);
} // namespace

std::uint64_t elideCount() {
  return gElided.load(std::memory_order_relaxed);
}

const std::string& ElidedLabel::shortened(std::string_view text, FontRole role, float maxWidth) {
  const Font font = uiFont(role);
  // NaN widths never compare equal, so they are made again each time, as before.
  if (made_ && role == role_ && font.typeface.get() == face_ && font.size == size_ &&
      maxWidth == width_ && text == text_)
    return shown_;
  shown_ = elideText(text, role, maxWidth);
  text_.assign(text);
  role_ = role;
  face_ = font.typeface.get();
  size_ = font.size;
  width_ = maxWidth;
  made_ = true;
  return shown_;
}

std::string elideText(std::string_view text, FontRole role, float maxWidth) {
  gElided.fetch_add(1, std::memory_order_relaxed);
  // No prefix is narrower than nothing: a negative or NaN room keeps none.
  if (!(maxWidth >= 0)) return std::string(kEllipsis);
  const Font font = uiFont(role);
  return elidedTextCache()
      .find(
          textKey(role, text, &maxWidth),
          [&](const ElidedText& kept) {
            return kept.face == font.typeface && kept.size == font.size;
          },
          [&] {
            return ElidedText{font.typeface, font.size, elideUncached(text, role, maxWidth)};
          })
      .shown;
}

namespace {
std::string elideUncached(std::string_view text, FontRole role, float maxWidth) {
  const double margin = kCutMarginEms * static_cast<double>(uiFont(role).size);
  const std::shared_ptr<const ShapedText> line = lineToCut(text, role, maxWidth, margin);
  if (!line) return std::string(text);
  // The line's glyphs say where each cut would fall; only the candidates
  // near the room are shaped.
  const std::string_view clean = line->text;
  const Cuts cuts = cutsOf(*line);
  const double ellipsis = textWidth(kEllipsis, role);
  std::size_t hi = cuts.offset.size();
  while (hi > 0 && cuts.pen[hi - 1] + ellipsis > maxWidth + margin)
    --hi;
  if (hi <= 1) return std::string(kEllipsis);
  std::size_t lo = 0;
  while (lo + 1 < hi && cuts.pen[lo + 1] + ellipsis <= maxWidth - margin)
    ++lo;
  const std::size_t keep = longestFit(clean, cuts, lo, hi, role, maxWidth);
  if (keep == 0) return std::string(kEllipsis);
  std::string out(clean.substr(0, cuts.offset[keep]));
  out += kEllipsis;
  return out;
}
} // namespace

void paintShapedText(gfx::Canvas& canvas, PaintCaches& caches,
                     const std::shared_ptr<const ShapedText>& text, gfx::Point origin,
                     const gfx::Color4f& colour) {
  if (!text) return;
  const ShapedText& shaped = *text;
  if (shaped.runs.empty() || !(colour.a > 0)) return;
  gfx::Paint paint;
  paint.color = colour;
  paint.antiAlias = true;
  const gfx::Matrix3& m = canvas.getTotalMatrix();
  const float sx = m[0], sy = m[4];
  const int size64 =
      static_cast<int>(std::lround(std::clamp(shaped.font.size * sy, 0.0f, 2048.0f) * 64));
  if (!m.isScaleTranslate() || !(sx > 0) || std::abs(sx - sy) > 1e-4f * sx || size64 < 32 ||
      size64 > 1024 * 64)
    return paintOutlines(canvas, shaped, origin, paint);
  const double deviceX = static_cast<double>(origin.x) * sx + m[2];
  const double deviceY = static_cast<double>(origin.y) * sy + m[5];
  if (!(std::abs(deviceX) < 1e8 && std::abs(deviceY) < 1e8)) return;
  const double ix = std::floor(deviceX), iy = std::floor(deviceY);
  const float fx = static_cast<float>(deviceX - ix), fy = static_cast<float>(deviceY - iy);
  // A label painted where it was last frame reuses its composed line.
  const PaintCaches::LineKey key{text.get(), size64, sx, sy, fx, fy};
  bool found = false;
  std::shared_ptr<const gfx::CoverageMask> mask = caches.findLine(key, found);
  if (!found) {
    mask = composeLine(caches, shaped, size64, sx, sy, fx, fy);
    caches.keepLine(key, text, mask);
  }
  if (!mask) return;
  const int dx = static_cast<int>(ix), dy = static_cast<int>(iy);
  canvas.drawMask(std::move(mask), paint, dx, dy);
}

} // namespace tarn::ui
