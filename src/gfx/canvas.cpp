#include "gfx/canvas.h"

#include "core/base/gaussian.h"
#include "gfx/colour.h"
#include "gfx/coverage.h"
#include "gfx/dash.h"
#include "gfx/draw_target.h"
#include "gfx/flatten.h"
#include "gfx/parallel.h"
#include "gfx/path_ops.h"
#include "gfx/shape_cache.h"
#include "gfx/stored_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace tarn::gfx {

struct CanvasClip {
  IRect bounds;
  // Antialiased or non-rectangular clips: coverage over (at least) bounds.
  std::shared_ptr<const CoverageMask> mask;
  // When the mask is that of one antialiased device rectangle: the
  // rectangle, so rectangles drawn within take the exact area of both
  // rather than the product of two edge coverages.
  bool exact = false;
  Rect rect;
  // When the mask is that of one convex device polygon: the polygon, so
  // paths drawn within are cut to it and keep one edge where theirs and the
  // clip's coincide, rather than the product of two coverages.
  std::shared_ptr<const Polyline> convex;
};

struct Canvas::Layer {
  IRect bounds;                   // empty when the layer has no pixels
  std::shared_ptr<Pixels> pixels; // RGBA32F over bounds, made at the first need
  Paint paint;
  float sigmaX = 0, sigmaY = 0; // the image filter's blur in device pixels
  // The layer's one draw so far, kept instead of drawn while its pixels are
  // not made: restore can then lay each row down as soon as it is drawn.
  std::unique_ptr<Fill> only;
  // Draws into the layer take the clip's coverage, so restore lays it down
  // within the clip's bounds alone; otherwise the draws take only its bounds
  // and restore the coverage. Either way the coverage counts once.
  bool clippedInside = false;
};

struct Canvas::SaveRecord {
  Matrix3 matrix;
  Clip clip;
  bool startsLayer = false;
};

// What a draw covers in device space: an axis-aligned rectangle with
// analytic coverage, or a coverage mask.
struct Canvas::Geometry {
  IRect bounds;
  bool isRect = false;
  Rect rect;
  bool antiAlias = false;
  std::shared_ptr<const CoverageMask> mask;
  // Where the mask lies: its own bounds moved by this (a kept mask drawn
  // elsewhere).
  int maskDx = 0, maskDy = 0;
  // Already cut by the clip's coverage (a layer whose draws took it).
  bool clipped = false;
  // Images drawn 1:1 at an integer offset are read straight from their pixels.
  const Pixels* direct = nullptr;
  int directDx = 0, directDy = 0;
  // The owner of the direct pixels, so that a draw of them may wait.
  std::shared_ptr<const void> directOwner;
  // Where the direct pixels hold any ink, when their image has worked it
  // out (owned by directOwner).
  const Image::InkRuns* ink = nullptr;
};

// What a fill works out once for all its rows.
struct Canvas::Fill {
  Geometry g;
  Paint paint;
  IRect area;
  BlenderRef blender;
  std::shared_ptr<const CoverageMask> clipMask;
  Matrix3 deviceToShader;
  float alpha = 1;
  Color4f solid;
  // A rectangle's coverage is a product of a column and a row factor.
  std::vector<float> columns;
  bool allColumns = true;
  // A middle row's (row factor 1) covered columns, and whether all of them
  // are wholly covered: the same for every such row, worked out once.
  int middleFrom = 0, middleTo = 0;
  bool middleFull = false;
  bool inPlace = false;
  // One colour through a blender that works pixel by pixel: over a clear
  // row every pixel's blend is the same, worked out once.
  bool pixelwiseColour = false;
  float colourOverClear[4] = {};
  // One colour over or in place of an interface surface's stored values
  // (SrcOver or Src): laid on the bytes in one pass, in their channel order.
  bool storedSolid = false;
  bool storedSource = false;
  float storedColour[4] = {};
  // A rectangle of one colour on an interface surface: its columns'
  // coverage as the bytes its rows blend with, from the first covered column
  // to the last (middle rows are all alike).
  std::vector<std::uint8_t> columnBytes;
  int columnsFrom = 0, columnsTo = 0;
  // An interface image drawn 1:1 onto an interface surface of the same
  // channel order: its bytes laid on the surface's without widening.
  bool storedImage = false;
};

// Scratch rows of one thread's share of a fill; made only when a row needs them.
struct Canvas::FillRows {
  std::vector<float> cov, src, dst, out;
  // A colour's row is the same on every row, unless a filter changes it.
  bool solidRow = false;
  // Ready for another fill; the vectors keep their storage.
  void reuse() { solidRow = false; }
};

// A draw onto the surface waiting in the batch: a fill, or a layer with one
// draw (`inner`) laid down row by row through the fill.
struct Canvas::Batched {
  std::unique_ptr<Fill> fill;
  std::unique_ptr<Fill> inner;
  IRect layerBounds;
};

// A kept mask's coverage cut by a clip's, as a draw of it under that clip
// works each pixel's coverage out and takes it to a byte.
struct Canvas::KeptCut {
  std::shared_ptr<const CoverageMask> mask, clip;
  int dx = 0, dy = 0;
  IRect area;
  std::shared_ptr<const CoverageMask> cut;
};

// Scratch of one thread's rows of one batched draw.
struct Canvas::BatchRows {
  FillRows fill, inner;
  std::vector<float> line; // the layer's row: zeros, and zeros again after each row
  // Pixels of the line (from the inner fill's left) a fill that writes
  // without reading left in it: cleared only where the next row's does not
  // write over them.
  std::pair<int, int> left{0, 0};
  void reuse() {
    fill.reuse();
    inner.reuse();
    line.clear();
    left = {0, 0};
  }
};

namespace {

// Scratch rows each thread keeps from one fill to the next. A paint runs
// hundreds of fills, and allocating their rows each time made the interface
// thread wait for the heap's lock whenever another thread held it. Leases
// nest (a thread that waits for its bands runs others meanwhile) and end in
// the reverse order, so each takes the next rows of its thread's stack.
long long pixelsOf(const IRect& r) {
  return static_cast<long long>(r.width()) * r.height();
}

template <class Rows> class KeptRows {
public:
  explicit KeptRows(std::size_t count) : kept_(stack()), first_(taken()) {
    taken() += count;
    while (kept_.size() < taken())
      kept_.emplace_back();
    for (std::size_t k = first_; k < first_ + count; ++k)
      kept_[k].reuse();
  }
  ~KeptRows() {
    taken() = first_;
    // What a fill of many draws took beyond this goes back to the heap.
    constexpr std::size_t kKeep = 16;
    while (kept_.size() > std::max(first_, kKeep))
      kept_.pop_back();
  }
  KeptRows(const KeptRows&) = delete;
  KeptRows& operator=(const KeptRows&) = delete;
  Rows& operator[](std::size_t k) { return kept_[first_ + k]; }

private:
  // A deque: rows already lent stay where they are as the stack grows.
  static std::deque<Rows>& stack() {
    thread_local std::deque<Rows> rows;
    return rows;
  }
  static std::size_t& taken() {
    thread_local std::size_t count = 0;
    return count;
  }
  std::deque<Rows>& kept_;
  std::size_t first_;
};

} // namespace

// The pixels draws land in: the top layer, else the surface, or one row of
// a layer that is laid down row by row.
class Canvas::Target {
public:
  IRect bounds;
  Pixels* pixels = nullptr;
  Layer* layer = nullptr;
  // The row of every y, from bounds.left: all +0 when a fill row starts, but
  // where a colour's fill that writes without reading left pixels (batchRow).
  float* line = nullptr;

  // Float pixels at (x, y) to blend in place, or null when the format needs conversion.
  float* direct(int x, int y) const {
    if (line) return line + static_cast<std::size_t>(x - bounds.left) * 4;
    if (layer)
      return reinterpret_cast<float*>(layer->pixels->row(y - bounds.top)) +
             static_cast<std::size_t>(x - bounds.left) * 4;
    if (pixels->info.format == PixelFormat::RGBA32F)
      return reinterpret_cast<float*>(pixels->row(y)) + static_cast<std::size_t>(x) * 4;
    return nullptr;
  }
};

namespace {

IRect wholeOf(const DrawTarget& surface) {
  return IRect::makeWH(surface.width(), surface.height());
}

#define TARN_CANVAS_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))

// The blend's result let in by each pixel's coverage, value by value:
// d + (out − d) · c, four pixels a step in this processor's widest vectors.
TARN_CANVAS_CLONES void mixByCoverage(float* d, const float* out, const float* cov, int n) {
  using Floats = float __attribute__((vector_size(64)));
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    Floats dv, ov;
    std::memcpy(&dv, d + i * 4, sizeof dv);
    std::memcpy(&ov, out + i * 4, sizeof ov);
    const float c0 = cov[i], c1 = cov[i + 1], c2 = cov[i + 2], c3 = cov[i + 3];
    const Floats c = {c0, c0, c0, c0, c1, c1, c1, c1, c2, c2, c2, c2, c3, c3, c3, c3};
    dv = dv + (ov - dv) * c;
    std::memcpy(d + i * 4, &dv, sizeof dv);
  }
  for (; i < n; ++i)
    for (int k = 0; k < 4; ++k)
      d[i * 4 + k] = d[i * 4 + k] + (out[i * 4 + k] - d[i * 4 + k]) * cov[i];
}

// A pixel's value let in by coverage c over +0, as mixByCoverage works it
// out: +0 + (v − +0) · c; eight pixels a step where all eight are covered
// whole. Without coverage, v itself.
TARN_CANVAS_CLONES void coverColourRow(float* d, const float* value, const float* cov, int n) {
  using Pixel = float __attribute__((vector_size(16)));
  using Eight = float __attribute__((vector_size(32)));
  const Pixel clear{};
  Pixel v;
  std::memcpy(&v, value, sizeof v);
  const Pixel whole = cov ? clear + (v - clear) * 1.0f : v;
  float run[32];
  for (int k = 0; k < 8; ++k)
    std::memcpy(run + k * 4, &whole, sizeof whole);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    bool all = !cov;
    if (cov) {
      Eight c;
      std::memcpy(&c, cov + i, sizeof c);
      const auto ones = c == 1.0f;
      std::uint64_t lanes[4];
      std::memcpy(lanes, &ones, sizeof lanes);
      all = (lanes[0] & lanes[1] & lanes[2] & lanes[3]) == ~std::uint64_t{0};
    }
    if (all) {
      std::memcpy(d + static_cast<std::size_t>(i) * 4, run, sizeof run);
      continue;
    }
    for (int k = i; k < i + 8; ++k) {
      const Pixel p = clear + (v - clear) * cov[k];
      std::memcpy(d + static_cast<std::size_t>(k) * 4, &p, sizeof p);
    }
  }
  for (; i < n; ++i) {
    const Pixel p = cov ? clear + (v - clear) * cov[i] : v;
    std::memcpy(d + static_cast<std::size_t>(i) * 4, &p, sizeof p);
  }
}

// A mask's coverage of row y from x = left on, as mask / 255 (0 outside the
// mask), into cov or multiplied into it: loops without a test per pixel, so
// they run in vectors.
void maskCoverage(const CoverageMask& mask, int y, int left, int width, float* cov, bool multiply) {
  int from = 0, to = 0; // the mask's columns on this row
  const std::uint8_t* row = nullptr;
  if (y >= mask.bounds.top && y < mask.bounds.bottom) {
    from = std::clamp(mask.bounds.left - left, 0, width);
    to = std::clamp(mask.bounds.right - left, from, width);
    row = mask.row(y) + (left + from - mask.bounds.left);
  }
  const float outside = 0 / 255.0f;
  auto put = [&](int i, float c) { cov[i] = multiply ? cov[i] * c : c; };
  for (int i = 0; i < from; ++i)
    put(i, outside);
  if (multiply)
    for (int k = 0; k < to - from; ++k)
      cov[from + k] *= row[k] / 255.0f;
  else
    for (int k = 0; k < to - from; ++k)
      cov[from + k] = row[k] / 255.0f;
  for (int i = to; i < width; ++i)
    put(i, outside);
}

float rectCoverage1D(float lo, float hi, int pixel, bool antiAlias) {
  const float p0 = static_cast<float>(pixel), p1 = p0 + 1;
  if (!antiAlias) {
    const float c = p0 + 0.5f;
    return c >= lo && c < hi ? 1.0f : 0.0f;
  }
  return std::max(0.0f, std::min(hi, p1) - std::max(lo, p0));
}

// The columns [from, to) of the `width` from `left` on whose pixels lie
// wholly within [lo, hi): their coverage is 1 whether sampled by area or by
// centre. Empty when the edges are too far out for whole floats.
std::pair<int, int> insideColumns(float lo, float hi, int left, int width) {
  constexpr double kWhole = 1 << 23;
  if (!(std::abs(lo) < kWhole && std::abs(hi) < kWhole) || std::abs(left) > (1 << 22) ||
      width > (1 << 22))
    return {0, 0};
  const int from = std::clamp(static_cast<int>(std::ceil(lo)) - left, 0, width);
  const int to = std::clamp(static_cast<int>(std::floor(hi)) - left, from, width);
  return {from, to};
}

// Pixels whose centres lie inside r.
IRect centresInside(const Rect& r) {
  auto edge = [](float v) {
    const double e = std::ceil(static_cast<double>(v) - 0.5);
    return static_cast<int>(std::min(std::max(e, -1073741824.0), 1073741824.0));
  };
  if (r.isEmpty()) return {};
  return {edge(r.left), edge(r.top), edge(r.right), edge(r.bottom)};
}

Rect boundsOf(const Polylines& lines) {
  Rect r{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const Polyline& l : lines)
    for (Point p : l.points) {
      r.left = std::min(r.left, p.x);
      r.top = std::min(r.top, p.y);
      r.right = std::max(r.right, p.x);
      r.bottom = std::max(r.bottom, p.y);
    }
  return r;
}

BlenderRef blenderOf(const Paint& p) {
  return p.blender ? p.blender : modeBlender(p.blendMode);
}

float clampedAlpha(float a) {
  return std::isnan(a) ? 0.0f : std::min(std::max(a, 0.0f), 1.0f);
}

// Draws of at most this many pixels go straight down on this thread; larger
// ones take the general fill, whose rows the row runner may share out.
bool smallArea(const IRect& a) {
  return static_cast<long long>(a.width()) * a.height() <= (1LL << 16);
}

// A premultiplied colour in the stored channel order of the surface.
void storedColourOf(const Color4f& solid, bool bgra, float out[4]) {
  const float rgba[4] = {solid.r, solid.g, solid.b, solid.a};
  for (int k = 0; k < 4; ++k)
    out[k] = rgba[bgra && k != 1 && k != 3 ? 2 - k : k];
}

// n pixels from x0 of row y of an interface image drawn 1:1 (its pixel
// (x, y) lands on (x + dx, y + dy)) onto an interface surface, each let in
// by its coverage (null: all 1). With ink runs, covering, only the runs
// with ink are laid down: a transparent pixel leaves what lies below.
void layStoredImageRow(const Pixels& image, int dx, int dy, const Image::InkRuns* ink, bool source,
                       int y, int x0, int n, const float* cov, Pixels& pixels) {
  std::uint8_t* to =
      reinterpret_cast<std::uint8_t*>(pixels.row(y)) + static_cast<std::size_t>(x0) * 4;
  const std::uint8_t* from = reinterpret_cast<const std::uint8_t*>(image.row(y - dy)) +
                             static_cast<std::size_t>(x0 - dx) * 4;
  if (!ink || source) {
    blendImageStoredRow(to, from, n, cov, source);
    return;
  }
  const auto iy = static_cast<std::size_t>(y - dy);
  const int ix = x0 - dx;
  for (std::uint32_t k = ink->rowStart[iy]; k < ink->rowStart[iy + 1]; ++k) {
    const int a = std::max(ink->runs[k].begin, ix) - ix;
    const int b = std::min(ink->runs[k].end, ix + n) - ix;
    if (a < b)
      blendImageStoredRow(to + static_cast<std::size_t>(a) * 4,
                          from + static_cast<std::size_t>(a) * 4, b - a, cov ? cov + a : nullptr,
                          false);
  }
}

// Multiplies coverage by a clip mask, row by row; outside the clip's
// bounds nothing is covered.
std::shared_ptr<const CoverageMask> intersectMasks(CoverageMask mask, const CoverageMask* clip) {
  auto out = std::make_shared<CoverageMask>(std::move(mask));
  if (!clip) return out;
  const IRect b = out->bounds;
  const auto w = static_cast<std::size_t>(b.width());
  const int from = std::clamp(clip->bounds.left, b.left, b.right);
  const int to = std::clamp(clip->bounds.right, from, b.right);
  for (int y = b.top; y < b.bottom; ++y) {
    std::uint8_t* row = out->alpha.data() + static_cast<std::size_t>(y - b.top) * w;
    if (y < clip->bounds.top || y >= clip->bounds.bottom || from == to) {
      std::memset(row, 0, w);
      continue;
    }
    const std::uint8_t* c = clip->row(y) + (from - clip->bounds.left);
    std::memset(row, 0, static_cast<std::size_t>(from - b.left));
    for (int x = from; x < to; ++x) {
      std::uint8_t& a = row[x - b.left];
      a = static_cast<std::uint8_t>((a * c[x - from] + 127) / 255);
    }
    std::memset(row + (to - b.left), 0, static_cast<std::size_t>(b.right - to));
  }
  return out;
}

// The rectangle a single contour outlines when its corners lie on whole
// pixels and its sides along the axes: it covers whole pixels only, so a clip
// by it is its bounds alone.
bool pixelAlignedRect(const Polylines& lines, IRect& rect) {
  if (lines.size() != 1) return false;
  std::vector<Point> p = lines[0].points;
  if (p.size() == 5 && p[4].x == p[0].x && p[4].y == p[0].y) p.pop_back();
  if (p.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    const Point a = p[i], b = p[(i + 1) % 4];
    if (a.x != std::floor(a.x) || a.y != std::floor(a.y)) return false;
    if ((a.x == b.x) == (a.y == b.y)) return false; // each side along exactly one axis
  }
  const float left = std::min({p[0].x, p[1].x, p[2].x, p[3].x});
  const float right = std::max({p[0].x, p[1].x, p[2].x, p[3].x});
  const float top = std::min({p[0].y, p[1].y, p[2].y, p[3].y});
  const float bottom = std::max({p[0].y, p[1].y, p[2].y, p[3].y});
  for (const Point& c : p)
    if ((c.x != left && c.x != right) || (c.y != top && c.y != bottom)) return false;
  if (!(std::abs(left) < 1e8f && std::abs(right) < 1e8f && std::abs(top) < 1e8f &&
        std::abs(bottom) < 1e8f))
    return false;
  rect = {int(left), int(top), int(right), int(bottom)};
  return true;
}

// Twice the signed area of a closed polygon (positive counter-clockwise in y-down space).
double signedArea2(const std::vector<Point>& p) {
  double a = 0;
  for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
    a += double(p[j].x) * p[i].y - double(p[i].x) * p[j].y;
  return a;
}

// Whether a closed polygon turns one way only (collinear points allowed).
bool isConvex(const std::vector<Point>& p) {
  if (p.size() < 3) return false;
  int sign = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Point a = p[i], b = p[(i + 1) % p.size()], c = p[(i + 2) % p.size()];
    const double z = double(b.x - a.x) * (c.y - b.y) - double(b.y - a.y) * (c.x - b.x);
    if (z == 0) continue;
    const int s = z > 0 ? 1 : -1;
    if (sign != 0 && s != sign) return false;
    sign = s;
  }
  return sign != 0;
}

// Each closed contour cut to a convex polygon (Sutherland–Hodgman): inside
// the polygon every point keeps its winding, so any fill rule still holds.
Polylines cutToConvex(const Polylines& lines, const Polyline& convex) {
  const std::vector<Point>& c = convex.points;
  const double orientation = signedArea2(c) > 0 ? 1.0 : -1.0;
  Polylines out;
  std::vector<Point> in, next;
  for (const Polyline& line : lines) {
    in = line.points;
    for (std::size_t e = 0; e < c.size() && !in.empty(); ++e) {
      const Point a = c[e], b = c[(e + 1) % c.size()];
      const auto side = [&](Point p) {
        return orientation * (double(b.x - a.x) * (p.y - a.y) - double(b.y - a.y) * (p.x - a.x));
      };
      next.clear();
      for (std::size_t i = 0; i < in.size(); ++i) {
        const Point p = in[i], q = in[(i + 1) % in.size()];
        const double sp = side(p), sq = side(q);
        if (sp >= 0) next.push_back(p);
        if ((sp >= 0) != (sq >= 0)) {
          const float t = float(sp / (sp - sq));
          next.push_back({p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t});
        }
      }
      std::swap(in, next);
    }
    if (in.size() >= 3) out.push_back({in, true});
  }
  return out;
}

// Whether laying a layer down with this paint leaves the pixels below alone
// where the layer is transparent, so its draws may take the clip's coverage
// themselves: no filter that spreads or recolours nothing into something,
// and a blend under which a clear source changes nothing.
bool keepsDestination(const Paint& paint) {
  if (paint.imageFilter || paint.colorFilter) return false;
  if (paint.blender) return paint.blender->name() == "blend modes";
  switch (paint.blendMode) {
  case BlendMode::SrcOver:
  case BlendMode::Screen:
  case BlendMode::DstOver:
  case BlendMode::DstOut:
  case BlendMode::Dst:
    return true;
  default:
    return false;
  }
}

} // namespace

Canvas::Canvas(DrawTarget& surface) : surface_(surface) {
  storedColours_ =
      surface.transfer() == Transfer::AsStored &&
      (surface.format() == PixelFormat::RGBA8 || surface.format() == PixelFormat::BGRA8);
  if (storedColours_) shapes_ = std::make_unique<ShapeCache>(kInterfaceShapeLimits);
  SaveRecord base;
  base.clip.bounds = IRect::makeWH(surface.width(), surface.height());
  stack_.push_back(std::move(base));
}

Canvas::~Canvas() = default;

Canvas::Target Canvas::target() {
  Target t;
  if (!layers_.empty()) {
    t.layer = layers_.back().get();
    materialize(*t.layer);
    t.bounds = t.layer->bounds;
  } else {
    // Puts the waiting draws down first: a draw that cannot wait comes after them.
    t.pixels = &surface_.pixelsForWrite();
    t.bounds = wholeOf(surface_);
  }
  return t;
}

int Canvas::save() {
  const int count = getSaveCount();
  SaveRecord r = stack_.back();
  r.startsLayer = false;
  stack_.push_back(std::move(r));
  return count;
}

int Canvas::saveLayer(const Rect* bounds, const Paint* paint) {
  const int count = save();
  SaveRecord& top = stack_.back();
  auto layer = std::make_unique<Layer>();
  if (paint) layer->paint = *paint;
  const float scale = top.matrix.maxScale();
  if (paint && paint->imageFilter) {
    layer->sigmaX = paint->imageFilter->sigmaX * scale;
    layer->sigmaY = paint->imageFilter->sigmaY * scale;
  }
  IRect area = top.clip.bounds;
  if (bounds && top.matrix.isAffine()) {
    Rect device = top.matrix.mapRect(*bounds);
    // Blurred content spreads past the bounds it was drawn in.
    const float spread =
        3 * std::max(std::min(std::max(layer->sigmaX, layer->sigmaY), kMaxBlurSigma), 0.0f);
    device = device.outset(std::isnan(spread) ? 0.0f : spread);
    area = area.intersect(roundOut(device));
  }
  // The pixels are made when a draw needs them (see fillGeometry).
  const bool usable = !area.isEmpty() && validImageInfo({area.width(), area.height()});
  layer->bounds = usable ? area : IRect{};
  layer->clippedInside = top.clip.mask && keepsDestination(layer->paint);
  if (!layer->clippedInside) {
    top.clip.mask = nullptr;
    top.clip.exact = false;
    top.clip.convex = nullptr;
  }
  layers_.push_back(std::move(layer));
  top.startsLayer = true;
  return count;
}

void Canvas::restore() {
  if (stack_.size() <= 1) return;
  const bool layer = stack_.back().startsLayer;
  stack_.pop_back();
  if (!layer) return;
  std::unique_ptr<Layer> done = std::move(layers_.back());
  layers_.pop_back();
  compositeLayer(*done, stack_.back());
}

int Canvas::getSaveCount() const {
  return static_cast<int>(stack_.size());
}

void Canvas::restoreToCount(int count) {
  while (getSaveCount() > std::max(count, 1))
    restore();
}

void Canvas::translate(float dx, float dy) {
  concat(Matrix3::makeTranslate(dx, dy));
}
void Canvas::scale(float sx, float sy) {
  concat(Matrix3::makeScale(sx, sy));
}
void Canvas::rotate(float degrees) {
  concat(Matrix3::makeRotate(degrees));
}
void Canvas::concat(const Matrix3& m) {
  stack_.back().matrix = stack_.back().matrix * m;
}
void Canvas::setMatrix(const Matrix3& m) {
  stack_.back().matrix = m;
}
const Matrix3& Canvas::getTotalMatrix() const {
  return stack_.back().matrix;
}
IRect Canvas::getDeviceClipBounds() const {
  return stack_.back().clip.bounds;
}
bool Canvas::isClipRect() const {
  return !stack_.back().clip.mask;
}
bool Canvas::clipCoversAfterConverting() const {
  const Clip& clip = stack_.back().clip;
  return !clip.mask || !clip.convex;
}
std::shared_ptr<const Canvas::Clip> Canvas::currentClip() const {
  return std::make_shared<const Clip>(stack_.back().clip);
}
void Canvas::setClip(const Clip& clip) {
  stack_.back().clip = clip;
}

void Canvas::clipRect(const Rect& r, bool antiAlias) {
  Clip& clip = stack_.back().clip;
  const Matrix3& m = stack_.back().matrix;
  if (!antiAlias && m.isScaleTranslate()) {
    const Rect device = m.mapRect(r);
    clip.bounds = clip.bounds.intersect(centresInside(device));
    if (clip.bounds.isEmpty()) clip.bounds = {};
    return;
  }
  const bool rectSoFar = !clip.mask || clip.exact;
  Rect within = clip.exact ? clip.rect
                           : Rect{float(clip.bounds.left), float(clip.bounds.top),
                                  float(clip.bounds.right), float(clip.bounds.bottom)};
  clipPath(Path().addRect(r), antiAlias);
  if (rectSoFar && clip.mask && m.isScaleTranslate()) {
    const Rect device = m.mapRect(r);
    within = {std::max(within.left, device.left), std::max(within.top, device.top),
              std::min(within.right, device.right), std::min(within.bottom, device.bottom)};
    clip.exact = within.left < within.right && within.top < within.bottom;
    clip.rect = within;
  }
}

void Canvas::clipPath(const Path& path, bool antiAlias) {
  Clip& clip = stack_.back().clip;
  const Polylines lines = flattenForFill(path, stack_.back().matrix);
  IRect area = clip.bounds;
  if (!path.isInverseFillType()) area = area.intersect(roundOut(boundsOf(lines)));
  if (area.isEmpty()) {
    clip.bounds = {};
    clip.mask = nullptr;
    clip.convex = nullptr;
    return;
  }
  IRect rect;
  const bool aligned = !path.isInverseFillType() && pixelAlignedRect(lines, rect);
  if (aligned && !clip.mask) {
    clip.bounds = area.intersect(rect);
    if (clip.bounds.isEmpty()) clip.bounds = {};
    return;
  }
  if (aligned) {
    // Whole pixels of a clip that has coverage: what lies inside keeps its
    // coverage as it is, what lies outside goes. The bounds alone say so,
    // as for a clip by pixel centres: every draw keeps within them, and the
    // mask is shared as it is instead of copied (a panel's body in its card
    // would copy the card's coverage at every paint).
    clip.bounds = area;
    clip.exact = false;
    clip.convex = nullptr;
    return;
  }
  const bool onlyThis = !clip.mask;
  const bool convex = lines.size() == 1 && isConvex(lines.front().points);
  clip.mask = intersectMasks(convex && !path.isInverseFillType()
                                 ? bandedCoverage(lines, path.fillType(), area, antiAlias)
                                 : rasterize(lines, path.fillType(), area, antiAlias),
                             clip.mask.get());
  clip.bounds = area;
  clip.exact = false;
  clip.convex = nullptr;
  if (onlyThis && antiAlias && !path.isInverseFillType() && convex)
    clip.convex = std::make_shared<const Polyline>(lines.front());
}

void Canvas::clear(const Color4f& srgb) {
  Paint p;
  p.color = srgb;
  p.blendMode = BlendMode::Src;
  drawPaint(p);
}

void Canvas::drawPaint(const Paint& paint) {
  Geometry g;
  g.bounds = stack_.back().clip.bounds;
  g.isRect = true;
  g.rect = {static_cast<float>(g.bounds.left), static_cast<float>(g.bounds.top),
            static_cast<float>(g.bounds.right), static_cast<float>(g.bounds.bottom)};
  fillGeometry(g, paint);
}

void Canvas::drawRect(const Rect& r, const Paint& paint) {
  // A filled rectangle under a matrix without rotation is its device
  // rectangle, as drawShape would find: the many small fills of a panel
  // build no path.
  const Matrix3& m = stack_.back().matrix;
  if (paint.style == PaintStyle::Fill && m.isScaleTranslate() && !(paint.maskBlurSigma > 0) &&
      std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) &&
      std::isfinite(r.bottom)) {
    if (stack_.back().clip.bounds.isEmpty()) return;
    const Rect device = m.mapRect(r);
    if (drawStoredRect(device, paint.antiAlias, paint)) return;
    Geometry g;
    g.antiAlias = paint.antiAlias;
    g.isRect = true;
    g.rect = device;
    g.bounds = roundOut(g.rect);
    fillGeometry(g, paint);
    return;
  }
  drawShape(Path().addRect(r), paint, &r);
}

void Canvas::drawRRect(const Rect& r, float rx, float ry, const Paint& paint) {
  drawShape(Path().addRRect(r, rx, ry), paint, nullptr);
}

void Canvas::drawOval(const Rect& r, const Paint& paint) {
  drawShape(Path().addOval(r), paint, nullptr);
}

void Canvas::drawPath(const Path& path, const Paint& paint) {
  drawShape(path, paint, nullptr);
}

namespace {

// The area a paint fills for a path: the path itself, or the outline of its
// (dashed) stroke, with the path too for StrokeAndFill.
Path filledShape(const Path& source, const Paint& paint, float resScale) {
  if (paint.style == PaintStyle::Fill) return source;
  Path stroked = source;
  Path dashed;
  if (!paint.dashIntervals.empty() &&
      dashPath(source, paint.dashIntervals, paint.dashPhase, &dashed, resScale))
    stroked = std::move(dashed);
  Path outline = strokeToPath(stroked, paint.stroke, resScale);
  if (paint.style == PaintStyle::StrokeAndFill) {
    const Path both[2] = {source, outline};
    outline = unionPaths(both, kDefaultTolerance / resScale);
  }
  return outline;
}

float resolutionScale(const Matrix3& m) {
  return std::max(m.maxScale(), 1e-3f);
}

// A mask moved so far that its bounds pass ±2^30 draws nothing: its pixel
// places would no longer fit an int.
bool offsetStaysInRange(const IRect& b, int dx, int dy) {
  constexpr long long kLimit = 1LL << 30;
  return std::llabs(static_cast<long long>(b.left) + dx) <= kLimit &&
         std::llabs(static_cast<long long>(b.right) + dx) <= kLimit &&
         std::llabs(static_cast<long long>(b.top) + dy) <= kLimit &&
         std::llabs(static_cast<long long>(b.bottom) + dy) <= kLimit;
}

} // namespace

void Canvas::drawShape(const Path& source, const Paint& paint, const Rect* asRect) {
  const Matrix3& m = stack_.back().matrix;
  const Clip& clip = stack_.back().clip;
  if (clip.bounds.isEmpty() || !source.isFinite()) return;
  const float resScale = resolutionScale(m);
  const bool rect = asRect != nullptr && paint.style == PaintStyle::Fill;

  const float sigma = std::isnan(paint.maskBlurSigma)
                          ? 0.0f
                          : std::min(paint.maskBlurSigma * resScale, kMaxBlurSigma);
  Geometry g;
  g.antiAlias = paint.antiAlias;
  if (rect && m.isScaleTranslate() && !(sigma > 0)) {
    g.isRect = true;
    g.rect = m.mapRect(*asRect);
    g.bounds = roundOut(g.rect);
    fillGeometry(g, paint);
    return;
  }

  ShapeCache* const shapes = clip.mask ? nullptr : shapeCache();
  const ShapeSetting setting{m, clip.bounds};
  if (shapes) {
    if (const std::optional<ShapeCoverage> kept = shapes->find(source, paint, setting)) {
      g.mask = kept->mask;
      g.bounds = kept->area;
      fillGeometry(g, paint);
      return;
    }
  }

  const Path shape = filledShape(source, paint, resScale);
  Polylines lines = flattenForFill(shape, m);
  // Within one convex clip an antialiased fill takes the area of both at once.
  const bool cut =
      clip.mask && clip.convex && paint.antiAlias && !(sigma > 0) && !shape.isInverseFillType();
  if (cut) lines = cutToConvex(lines, *clip.convex);
  IRect area = clip.bounds;
  const int spread = core::blurRadius(sigma);
  if (!shape.isInverseFillType()) {
    const IRect pathBounds = roundOut(boundsOf(lines));
    area = area.intersect({pathBounds.left - spread, pathBounds.top - spread,
                           pathBounds.right + spread, pathBounds.bottom + spread});
  }
  if (area.isEmpty()) return;
  if (sigma > 0) {
    g.mask = blurredCoverage(lines, shape.fillType(), area, sigma, paint.antiAlias);
  } else {
    g.mask =
        std::make_shared<CoverageMask>(rasterize(lines, shape.fillType(), area, paint.antiAlias));
    g.clipped = cut;
  }
  g.bounds = area;
  if (shapes) shapes->keep(source, paint, setting, {g.mask, area});
  fillGeometry(g, paint);
}

namespace {

// The float plane a small blurred mask is worked in, kept by each thread
// that blurs one: a shadow's plane is about half a megabyte, whose fresh
// pages cost more than its blur (several milliseconds on a busy machine,
// on the interface thread). Larger planes are made and freed each time.
constexpr std::size_t kKeptBlurPlane = std::size_t{1} << 19; // floats (2 MiB)

struct BlurPlane {
  std::vector<float> kept;
  bool inUse = false; // a blur this thread runs for another while it waits
};

} // namespace

std::shared_ptr<CoverageMask> blurredCoverage(const Polylines& lines, PathFillType fill,
                                              const IRect& area, float sigma, bool antiAlias) {
  // Rasterise over the area grown by the blur's reach, blur, keep the area.
  const int spread = core::blurRadius(sigma);
  const IRect grown{area.left - spread, area.top - spread, area.right + spread,
                    area.bottom + spread};
  CoverageMask wide = rasterize(lines, fill, grown, antiAlias);
  thread_local BlurPlane plane;
  std::vector<float> own;
  const bool keep = !plane.inUse && wide.alpha.size() <= kKeptBlurPlane;
  std::vector<float>& buffer = keep ? plane.kept : own;
  buffer.resize(wide.alpha.size());
  struct Hold {
    BlurPlane& plane;
    bool held;
    ~Hold() {
      if (held) plane.inUse = false;
    }
  } hold{plane, keep};
  if (keep) plane.inUse = true;
  float* f = buffer.data();
  for (std::size_t i = 0; i < wide.alpha.size(); ++i)
    f[i] = wide.alpha[i] / 255.0f;
  gaussianBlur(f, grown.width(), grown.height(), 1, sigma, sigma);
  auto mask = std::make_shared<CoverageMask>();
  mask->bounds = area;
  mask->alpha.resize(static_cast<std::size_t>(area.width()) *
                     static_cast<std::size_t>(area.height()));
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x) {
      const float v =
          f[static_cast<std::size_t>(y - grown.top) * static_cast<std::size_t>(grown.width()) +
            static_cast<std::size_t>(x - grown.left)];
      mask->alpha[static_cast<std::size_t>(y - area.top) * static_cast<std::size_t>(area.width()) +
                  static_cast<std::size_t>(x - area.left)] =
          static_cast<std::uint8_t>(std::min(std::max(v, 0.0f), 1.0f) * 255.0f + 0.5f);
    }
  return mask;
}

std::shared_ptr<CoverageMask> blurredPathMask(const Path& path, const Matrix3& matrix,
                                              float sigma) {
  if (!path.isFinite() || path.isInverseFillType()) return nullptr;
  sigma = std::isnan(sigma) ? 0.0f : std::min(std::max(sigma, 0.0f), kMaxBlurSigma);
  const Polylines lines = flattenForFill(path, matrix);
  const int spread = core::blurRadius(sigma);
  const IRect bounds = roundOut(boundsOf(lines));
  const IRect area{bounds.left - spread, bounds.top - spread, bounds.right + spread,
                   bounds.bottom + spread};
  if (area.isEmpty() || !validImageInfo({area.width(), area.height()})) return nullptr;
  if (!(sigma > 0))
    return std::make_shared<CoverageMask>(rasterize(lines, path.fillType(), area, true));
  return blurredCoverage(lines, path.fillType(), area, sigma, true);
}

std::shared_ptr<CoverageMask> shapeCoverage(const Path& path, const Paint& paint,
                                            const Matrix3& matrix, const IRect* within) {
  if (!path.isFinite() || path.isInverseFillType() || !matrix.isAffine() ||
      (paint.maskBlurSigma > 0))
    return nullptr;
  const Path shape = filledShape(path, paint, resolutionScale(matrix));
  if (shape.isInverseFillType()) return nullptr;
  const Polylines lines = flattenForFill(shape, matrix);
  IRect area = roundOut(boundsOf(lines));
  if (within) area = area.intersect(*within);
  if (area.isEmpty() || !validImageInfo({area.width(), area.height()})) return nullptr;
  return std::make_shared<CoverageMask>(rasterize(lines, shape.fillType(), area, paint.antiAlias));
}

IRect shapeCoverageBounds(const Path& path, const Paint& paint, const Matrix3& matrix) {
  if (!path.isFinite() || path.isInverseFillType() || !matrix.isAffine() ||
      (paint.maskBlurSigma > 0))
    return {};
  const Path shape = filledShape(path, paint, resolutionScale(matrix));
  if (shape.isInverseFillType()) return {};
  const IRect area = roundOut(boundsOf(flattenForFill(shape, matrix)));
  if (area.isEmpty() || !validImageInfo({area.width(), area.height()})) return {};
  return area;
}

void Canvas::drawLine(Point p0, Point p1, const Paint& paint) {
  Paint stroke = paint;
  stroke.style = PaintStyle::Stroke;
  drawShape(Path().moveTo(p0).lineTo(p1), stroke, nullptr);
}

void Canvas::drawVertices(const Vertices& v, BlendMode vertexMode, const Paint& paint) {
  const SaveRecord& state = stack_.back();
  const std::size_t count =
      v.indices.empty() ? v.positions.size() / 3 * 3 : v.indices.size() / 3 * 3;
  if (count == 0 || state.clip.bounds.isEmpty()) return;
  const bool useColours = vertexMode == BlendMode::Dst || vertexMode == BlendMode::Modulate;
  if (useColours && v.colours.size() != v.positions.size()) return;

  // Device positions; a corner at or behind the eye drops its triangles.
  std::vector<Point> device(v.positions.size());
  std::vector<bool> usable(v.positions.size());
  Rect bounds{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (std::size_t i = 0; i < v.positions.size(); ++i) {
    const auto h = state.matrix.mapHomogeneous(v.positions[i]);
    usable[i] = h[2] > kNearW && std::isfinite(h[0]) && std::isfinite(h[1]);
    if (!usable[i]) continue;
    device[i] = {h[0] / h[2], h[1] / h[2]};
    bounds = {std::min(bounds.left, device[i].x), std::min(bounds.top, device[i].y),
              std::max(bounds.right, device[i].x), std::max(bounds.bottom, device[i].y)};
  }
  const IRect area = roundOut(bounds).intersect(state.clip.bounds).intersect(target().bounds);
  if (area.isEmpty()) return;
  auto pixels = Pixels::make({area.width(), area.height()});
  if (!pixels) return;
  auto mask = std::make_shared<CoverageMask>();
  mask->bounds = area;
  mask->alpha.assign(
      static_cast<std::size_t>(area.width()) * static_cast<std::size_t>(area.height()), 0);

  std::vector<Color4f> linear;
  if (useColours)
    for (const Color4f& c : v.colours)
      linear.push_back(workingColour(c));
  const Color4f paintColour = workingColour(paint.color);

  for (std::size_t t = 0; t < count; t += 3) {
    std::size_t k[3];
    bool ok = true;
    for (int j = 0; j < 3; ++j) {
      k[j] = v.indices.empty() ? t + static_cast<std::size_t>(j)
                               : v.indices[t + static_cast<std::size_t>(j)];
      ok = ok && k[j] < v.positions.size() && usable[k[j]];
    }
    if (!ok) continue;
    const Point a = device[k[0]], b = device[k[1]], c = device[k[2]];
    const float area2 = cross(b - a, c - a);
    if (!(std::abs(area2) > 0)) continue;
    // A centre on an edge belongs to one of the two triangles sharing it:
    // the one that runs the edge downwards (or leftwards when level).
    const float sign = area2 > 0 ? 1.0f : -1.0f;
    auto owns = [sign](Point from, Point to) {
      const Point d = (to - from) * sign;
      return d.y > 0 || (d.y == 0 && d.x < 0);
    };
    const bool own0 = owns(b, c), own1 = owns(c, a), own2 = owns(a, b);
    const IRect box = roundOut({std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}),
                                std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y})})
                          .intersect(area);
    for (int y = box.top; y < box.bottom; ++y)
      for (int x = box.left; x < box.right; ++x) {
        const Point p{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f};
        // Barycentric weights; the centre is inside when all share the sign of the area.
        const float w0 = cross(c - b, p - b) / area2, w1 = cross(a - c, p - c) / area2;
        const float w2 = 1 - w0 - w1;
        const float e2 = cross(b - a, p - a) / area2;
        if (w0 < 0 || w1 < 0 || e2 < 0 || (w0 == 0 && !own0) || (w1 == 0 && !own1) ||
            (e2 == 0 && !own2))
          continue;
        float* out = reinterpret_cast<float*>(pixels->row(y - area.top)) +
                     static_cast<std::size_t>(x - area.left) * 4;
        Color4f col = paintColour;
        if (useColours) {
          const Color4f &c0 = linear[k[0]], &c1 = linear[k[1]], &c2 = linear[k[2]];
          col = {c0.r * w0 + c1.r * w1 + c2.r * w2, c0.g * w0 + c1.g * w1 + c2.g * w2,
                 c0.b * w0 + c1.b * w1 + c2.b * w2, c0.a * w0 + c1.a * w1 + c2.a * w2};
          if (vertexMode == BlendMode::Modulate)
            col = {col.r * paintColour.r, col.g * paintColour.g, col.b * paintColour.b,
                   col.a * paintColour.a};
        }
        out[0] = col.r, out[1] = col.g, out[2] = col.b, out[3] = col.a;
        mask->alpha[static_cast<std::size_t>(y - area.top) *
                        static_cast<std::size_t>(area.width()) +
                    static_cast<std::size_t>(x - area.left)] = 255;
      }
  }

  Geometry g;
  g.bounds = area;
  g.mask = std::move(mask);
  Paint p = paint;
  if (useColours || !paint.shader) {
    // The mesh's own colours are the source; the paint adds alpha (already
    // in them for Modulate), its filter and its blend.
    g.direct = pixels.get();
    g.directDx = area.left;
    g.directDy = area.top;
    g.directOwner = pixels;
    p.shader = nullptr;
    if (vertexMode == BlendMode::Modulate || !useColours) p.color.a = 1;
  }
  fillGeometry(g, p);
}

void Canvas::drawImage(const ImageRef& image, float x, float y, SamplingOptions sampling,
                       const Paint* paint) {
  if (!image) return;
  const Rect src =
      Rect::makeWH(static_cast<float>(image->width()), static_cast<float>(image->height()));
  drawImageRect(image, src, Rect::makeXYWH(x, y, src.width(), src.height()), sampling, paint,
                false);
}

void Canvas::drawImageRect(const ImageRef& image, const Rect& src, const Rect& dst,
                           SamplingOptions sampling, const Paint* paint, bool strict) {
  if (!image || src.isEmpty() || dst.isEmpty()) return;
  Paint p = paint ? *paint : Paint();
  p.style = PaintStyle::Fill;
  p.maskBlurSigma = paint ? paint->maskBlurSigma : 0;
  const Matrix3 local = Matrix3::makeRectToRect(src, dst);
  const IRect subset = roundOut(src);
  // The image's alpha is the paint's alpha: only the colour's alpha counts.
  p.color = {0, 0, 0, paint ? paint->color.a : 1.0f};

  const Matrix3 total = stack_.back().matrix * local;
  const bool oneToOne = total.isAffine() && total[0] == 1 && total[1] == 0 && total[3] == 0 &&
                        total[4] == 1 && total[2] == std::floor(total[2]) &&
                        total[5] == std::floor(total[5]) && std::abs(total[2]) < 1e8f &&
                        std::abs(total[5]) < 1e8f;
  const IRect whole = IRect::makeWH(image->width(), image->height());
  const IRect srcPixels = roundOut(src);
  if (oneToOne && !(p.maskBlurSigma > 0) && srcPixels.intersect(whole) == srcPixels &&
      src == Rect{float(srcPixels.left), float(srcPixels.top), float(srcPixels.right),
                  float(srcPixels.bottom)}) {
    // Texel centres land on pixel centres: every filter gives the texel itself.
    p.shader = nullptr;
    const Rect rect = stack_.back().matrix.mapRect(dst);
    const IRect bounds = roundOut(rect);
    const Pixels& texels = image->pixels();
    const ImageInfo& info = surface_.info();
    const bool whole = rect.left == std::floor(rect.left) && rect.top == std::floor(rect.top) &&
                       rect.right == std::floor(rect.right) &&
                       rect.bottom == std::floor(rect.bottom);
    if (whole && smallArea(bounds) && clampedAlpha(p.color.a) >= 1 &&
        texels.info.format == info.format && texels.info.transfer == Transfer::AsStored &&
        texels.info.alpha == AlphaType::Premul &&
        (info.format == PixelFormat::BGRA8 || info.format == PixelFormat::RGBA8)) {
      if (Pixels* pixels = plainStoredPixels(p)) {
        // Every row and column covered whole: each row as runFill lays it.
        const IRect area = bounds.intersect(stack_.back().clip.bounds).intersect(wholeOf(surface_));
        if (area.isEmpty()) return;
        const int dx = static_cast<int>(total[2]), dy = static_cast<int>(total[5]);
        const bool source = p.blendMode == BlendMode::Src;
        // A narrow picture (a symbol) goes down in whole rows of blocks, whose
        // empty ones are skipped: for its few short runs of ink that costs
        // less than a call each, and gives the same bytes.
        constexpr int kNarrow = 64;
        const Image::InkRuns* ink = area.width() <= kNarrow ? nullptr : image->inkRunsIfBuilt();
        if (!ink) {
          blendImageStoredRows(reinterpret_cast<std::uint8_t*>(pixels->row(area.top)) +
                                   static_cast<std::size_t>(area.left) * 4,
                               pixels->info.rowBytes(),
                               reinterpret_cast<const std::uint8_t*>(texels.row(area.top - dy)) +
                                   static_cast<std::size_t>(area.left - dx) * 4,
                               texels.info.rowBytes(), area.height(), area.width(), source);
          return;
        }
        for (int y = area.top; y < area.bottom; ++y)
          layStoredImageRow(texels, dx, dy, ink, source, y, area.left, area.width(), nullptr,
                            *pixels);
        return;
      }
    }
    Geometry g;
    g.isRect = true;
    g.rect = rect;
    g.bounds = bounds;
    g.direct = &image->pixels();
    g.directDx = static_cast<int>(total[2]);
    g.directDy = static_cast<int>(total[5]);
    g.directOwner = image;
    g.ink = image->inkRunsIfBuilt();
    fillGeometry(g, p);
    return;
  }
  // Only the mip levels this draw reads are built.
  p.shader = makeImageShader(image, TileMode::Clamp, TileMode::Clamp, sampling, local,
                             strict ? &subset : nullptr, lowestMipLevel(total, sampling));
  drawShape(Path().addRect(dst), p, &dst);
}

Color4f Canvas::workingColour(const Color4f& srgb) const {
  if (!storedColours_) return linearPremulFromSrgb(srgb);
  const auto unit = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
  return Color4f{unit(srgb.r), unit(srgb.g), unit(srgb.b), unit(srgb.a)}.premul();
}

void Canvas::drawMask(std::shared_ptr<const CoverageMask> mask, const Paint& paint, int dx,
                      int dy) {
  if (!mask || mask->bounds.isEmpty()) return;
  const IRect& b = mask->bounds;
  if (!offsetStaysInRange(b, dx, dy)) return;
  const IRect bounds{b.left + dx, b.top + dy, b.right + dx, b.bottom + dy};
  if (Pixels* pixels = smallArea(bounds) ? plainStoredPixels(paint) : nullptr) {
    // Its rows in one call, as runFill lays a mask alone.
    const IRect area = bounds.intersect(stack_.back().clip.bounds).intersect(wholeOf(surface_));
    if (area.isEmpty()) return;
    float colour[4];
    storedColourOf(workingColour(paint.color), pixels->info.format == PixelFormat::BGRA8, colour);
    blendSolidStoredMaskRows(reinterpret_cast<std::uint8_t*>(pixels->row(area.top)) +
                                 static_cast<std::size_t>(area.left) * 4,
                             pixels->info.rowBytes(), area.height(), area.width(), colour,
                             mask->row(area.top - dy) + (area.left - bounds.left),
                             static_cast<std::size_t>(b.width()),
                             paint.blendMode == BlendMode::Src);
    return;
  }
  Geometry g;
  g.bounds = bounds;
  g.maskDx = dx;
  g.maskDy = dy;
  g.mask = std::move(mask);
  Paint p = paint;
  p.maskBlurSigma = 0;
  fillGeometry(g, p);
}

void Canvas::drawKeptMask(std::shared_ptr<const CoverageMask> mask, const Paint& paint, int dx,
                          int dy) {
  const Clip& clip = stack_.back().clip;
  // Only a one-colour draw onto the stored bytes takes its coverage to a
  // byte per pixel; elsewhere the coverage stays a float.
  const bool stored = storedColours_ && surface_.info().alpha == AlphaType::Premul &&
                      layers_.empty() && !paint.shader && !paint.colorFilter && !paint.blender &&
                      (paint.blendMode == BlendMode::SrcOver || paint.blendMode == BlendMode::Src);
  if (!mask || mask->bounds.isEmpty() || !clip.mask || !stored) {
    drawMask(std::move(mask), paint, dx, dy);
    return;
  }
  const IRect& b = mask->bounds;
  if (!offsetStaysInRange(b, dx, dy)) return;
  const IRect area = IRect{b.left + dx, b.top + dy, b.right + dx, b.bottom + dy}
                         .intersect(clip.bounds)
                         .intersect(wholeOf(surface_));
  if (area.isEmpty()) return;
  std::shared_ptr<const CoverageMask> cut;
  for (const KeptCut& k : keptCuts_)
    if (k.mask == mask && k.clip == clip.mask && k.dx == dx && k.dy == dy && k.area == area)
      cut = k.cut;
  if (!cut) {
    auto made = std::make_shared<CoverageMask>();
    made->bounds = area;
    const auto w = static_cast<std::size_t>(area.width());
    made->alpha.resize(w * static_cast<std::size_t>(area.height()));
    std::vector<float> cov(w);
    for (int y = area.top; y < area.bottom; ++y) {
      maskCoverage(*mask, y - dy, area.left - dx, area.width(), cov.data(), false);
      maskCoverage(*clip.mask, y, area.left, area.width(), cov.data(), true);
      std::uint8_t* row = made->alpha.data() + static_cast<std::size_t>(y - area.top) * w;
      for (std::size_t i = 0; i < w; ++i) {
        float v = cov[i] * 255.0f + 0.5f;
        v = v > 0 ? v : 0.0f;
        v = v < 255 ? v : 255.0f;
        row[i] = static_cast<std::uint8_t>(static_cast<int>(v));
      }
    }
    cut = made;
    // A few shadows under a few bars and cards: the oldest goes first.
    constexpr std::size_t kMaxKeptCuts = 16;
    if (keptCuts_.size() >= kMaxKeptCuts) keptCuts_.erase(keptCuts_.begin());
    keptCuts_.push_back({std::move(mask), clip.mask, dx, dy, area, cut});
  }
  Geometry g;
  g.bounds = area;
  g.mask = std::move(cut);
  g.clipped = true;
  Paint p = paint;
  p.maskBlurSigma = 0;
  fillGeometry(g, p);
}

Pixels* Canvas::plainStoredPixels(const Paint& paint) {
  if (!storedColours_ || surface_.info().alpha != AlphaType::Premul || !layers_.empty() ||
      batching_ || stack_.back().clip.mask)
    return nullptr;
  if (paint.blender || paint.shader || paint.colorFilter ||
      (paint.blendMode != BlendMode::SrcOver && paint.blendMode != BlendMode::Src))
    return nullptr;
  return &surface_.pixelsForWrite();
}

// A one-colour rectangle whose rows are all covered whole, laid down as
// runFill lays the middle rows of one: false (nothing drawn) when it does
// not suit, so that the general fill draws it.
bool Canvas::drawStoredRect(const Rect& rect, bool antiAlias, const Paint& paint) {
  const IRect bounds = roundOut(rect);
  constexpr int kMaxColumns = 2048;
  if (!smallArea(bounds) || bounds.width() > kMaxColumns) return false;
  Pixels* pixels = plainStoredPixels(paint);
  if (!pixels) return false;
  const IRect area = bounds.intersect(stack_.back().clip.bounds).intersect(wholeOf(surface_));
  if (area.isEmpty()) return true;
  if (rectCoverage1D(rect.top, rect.bottom, area.top, antiAlias) < 1 ||
      rectCoverage1D(rect.top, rect.bottom, area.bottom - 1, antiAlias) < 1)
    return false;
  // Each column's coverage, and its byte, as prepareFill works them out.
  const int left = area.left, width = area.width();
  float columns[kMaxColumns];
  std::uint8_t bytes[kMaxColumns];
  const auto [inFrom, inTo] = insideColumns(rect.left, rect.right, left, width);
  std::fill(columns + inFrom, columns + inTo, 1.0f);
  std::fill(bytes + inFrom, bytes + inTo, std::uint8_t{255});
  bool allColumns = true;
  const auto edge = [&](int i) {
    columns[i] = rectCoverage1D(rect.left, rect.right, left + i, antiAlias);
    allColumns = allColumns && columns[i] >= 1;
    float v = columns[i] * 255.0f + 0.5f;
    v = v > 0 ? v : 0.0f;
    v = v < 255 ? v : 255.0f;
    bytes[i] = static_cast<std::uint8_t>(static_cast<int>(v));
  };
  for (int i = 0; i < inFrom; ++i)
    edge(i);
  for (int i = inTo; i < width; ++i)
    edge(i);
  int from = 0, to = width;
  while (from < to && columns[from] <= 0)
    ++from;
  while (to > from && columns[to - 1] <= 0)
    --to;
  if (from >= to) return true;
  float colour[4];
  storedColourOf(workingColour(paint.color), pixels->info.format == PixelFormat::BGRA8, colour);
  const bool source = paint.blendMode == BlendMode::Src;
  auto* first = reinterpret_cast<std::uint8_t*>(pixels->row(area.top)) +
                static_cast<std::size_t>(left + from) * 4;
  if (area.height() >= 2)
    blendSolidStoredRows(first, pixels->info.rowBytes(), area.height(), to - from, colour,
                         allColumns ? nullptr : bytes + from, source);
  else if (allColumns)
    blendSolidStoredRow(first, to - from, colour, nullptr, source);
  else
    blendSolidStoredMaskRow(first, to - from, colour, bytes + from, source);
  return true;
}

void Canvas::fillGeometry(const Geometry& g, const Paint& paint) {
  // The first draw into a layer is kept rather than drawn while the layer
  // has no pixels, unless it reads pixels that may not outlive the call.
  if (!layers_.empty() && !g.direct && layerDrawsKept_) {
    Layer& top = *layers_.back();
    if (!top.pixels && !top.only) {
      auto fill = std::make_unique<Fill>();
      if (prepareFill(g, paint, top.bounds, *fill)) top.only = std::move(fill);
      return;
    }
  }
  if (layers_.empty() && batching_ && (!g.direct || g.directOwner)) {
    Batched item;
    item.fill = std::make_unique<Fill>();
    if (prepareFill(g, paint, wholeOf(surface_), *item.fill)) batch_.push_back(std::move(item));
    return;
  }
  const Target t = target();
  Fill fill;
  if (prepareFill(g, paint, t.bounds, fill)) runFill(fill, t);
}

void Canvas::setBatching(bool on, bool sharedReadAfter) {
  if (!on) flush();
  // Pixels shared with another owner are read without the surface knowing.
  batching_ = on && (sharedReadAfter || !surface_.wrapped());
}

void Canvas::flush() {
  flush(RowsDone{});
}

void Canvas::flush(const RowsDone& rowsDone) {
  if (flushing_) return;
  if (batch_.empty()) {
    batchLayerBytes_ = 0;
    return;
  }
  flushing_ = true;
  const std::vector<Batched> items = std::move(batch_);
  batch_.clear();
  batchLayerBytes_ = 0;
  Target t;
  t.pixels = &surface_.pixelsForWrite();
  t.bounds = wholeOf(surface_);
  int top = items.front().fill->area.top, bottom = items.front().fill->area.bottom;
  long long pixels = 0;
  for (const Batched& item : items) {
    top = std::min(top, item.fill->area.top);
    bottom = std::max(bottom, item.fill->area.bottom);
    pixels += pixelsOf(item.fill->area);
  }
  // One pass over the rows: each row takes every draw in order, so every
  // pixel meets the same operations in the same order as drawn one by one,
  // and a row is still in the cache when the next draw comes to it.
  forRows(bottom - top, pixels, [&](int begin, int end) {
    KeptRows<BatchRows> rows(items.size());
    // Only the draws meeting this band are asked about its rows: many small
    // draws each meet few bands.
    std::vector<std::size_t> meeting;
    for (std::size_t k = 0; k < items.size(); ++k) {
      const IRect& a = items[k].fill->area;
      if (a.top < top + end && a.bottom > top + begin) meeting.push_back(k);
    }
    for (int y = top + begin; y < top + end; ++y) {
      for (const std::size_t k : meeting) {
        const IRect& a = items[k].fill->area;
        if (y >= a.top && y < a.bottom) batchRow(items[k], y, t, rows[k]);
      }
      if (rowsDone) rowsDone(*t.pixels, y, y + 1);
    }
  });
  flushing_ = false;
}

void Canvas::batchRow(const Batched& item, int y, const Target& t, BatchRows& rows) {
  if (!item.inner) {
    fillRow(*item.fill, y, t, rows.fill);
    return;
  }
  const Fill& inner = *item.inner;
  if (rows.line.empty())
    rows.line.assign(static_cast<std::size_t>(item.layerBounds.width()) * 4, 0.0f);
  Target into;
  into.bounds = item.layerBounds;
  into.line = rows.line.data();
  const std::size_t at = static_cast<std::size_t>(inner.area.left - item.layerBounds.left);
  const auto clear = [&](int from, int to) {
    if (from < to)
      std::fill(rows.line.begin() + static_cast<std::ptrdiff_t>((at + std::size_t(from)) * 4),
                rows.line.begin() + static_cast<std::ptrdiff_t>((at + std::size_t(to)) * 4), 0.0f);
  };
  // A colour's fill writes its pixels without reading them; what it left
  // in the row before and does not write now is cleared here.
  const bool writesOnly = inner.pixelwiseColour;
  std::pair<int, int> drawn{0, 0};
  if (y >= inner.area.top && y < inner.area.bottom) drawn = fillRow(inner, y, into, rows.inner);
  if (writesOnly) {
    const auto [k0, k1] = rows.left;
    if (drawn.first < drawn.second) {
      clear(k0, std::min(k1, drawn.first));
      clear(std::max(k0, drawn.second), k1);
    } else {
      clear(k0, k1);
    }
  }
  fillRow(*item.fill, y, t, rows.fill, rows.line.data());
  if (writesOnly)
    rows.left = drawn;
  else
    clear(drawn.first, drawn.second);
}

bool Canvas::prepareFill(const Geometry& g, const Paint& paint, const IRect& targetBounds,
                         Fill& f) const {
  const SaveRecord& state = stack_.back();
  f.area = g.bounds.intersect(state.clip.bounds).intersect(targetBounds);
  if (f.area.isEmpty()) return false;
  if (paint.shader && !paint.shader->isConstant() && !g.direct) {
    if (!(state.matrix * paint.shader->localMatrix()).invert(&f.deviceToShader))
      return false; // a collapsed matrix draws nothing
  }
  f.g = g;
  f.paint = paint;
  f.blender = blenderOf(paint);
  f.clipMask = g.clipped ? nullptr : state.clip.mask;
  if (f.clipMask && state.clip.exact && g.isRect && g.antiAlias) {
    // A rectangle within one clip rectangle covers their intersection.
    const Rect& c = state.clip.rect;
    f.g.rect = {std::max(g.rect.left, c.left), std::max(g.rect.top, c.top),
                std::min(g.rect.right, c.right), std::min(g.rect.bottom, c.bottom)};
    if (!(f.g.rect.left < f.g.rect.right && f.g.rect.top < f.g.rect.bottom)) return false;
    f.clipMask = nullptr;
  }
  f.alpha = clampedAlpha(paint.color.a);
  f.solid = workingColour(paint.color);
  const int left = f.area.left, width = f.area.width();
  if (g.isRect) {
    f.columns.resize(static_cast<std::size_t>(width));
    // Columns wholly inside the rectangle cover 1 however it is sampled;
    // only those at its edges are worked out one by one.
    const auto [inFrom, inTo] = insideColumns(f.g.rect.left, f.g.rect.right, left, width);
    std::fill(f.columns.begin() + inFrom, f.columns.begin() + inTo, 1.0f);
    const auto edge = [&](int i) {
      f.columns[static_cast<std::size_t>(i)] =
          rectCoverage1D(f.g.rect.left, f.g.rect.right, left + i, g.antiAlias);
      f.allColumns = f.allColumns && f.columns[static_cast<std::size_t>(i)] >= 1;
    };
    for (int i = 0; i < inFrom; ++i)
      edge(i);
    for (int i = inTo; i < width; ++i)
      edge(i);
    int from = 0, to = width;
    while (from < to && f.columns[static_cast<std::size_t>(from)] <= 0)
      ++from;
    while (to > from && f.columns[static_cast<std::size_t>(to - 1)] <= 0)
      --to;
    f.middleFrom = from;
    f.middleTo = to;
    f.middleFull = std::all_of(f.columns.begin() + from, f.columns.begin() + to,
                               [](float c) { return c >= 1; });
  }
  f.inPlace = g.direct && g.direct->info.format == PixelFormat::RGBA32F && f.alpha >= 1 &&
              !paint.colorFilter;
  f.pixelwiseColour = !g.direct && !paint.shader && !paint.colorFilter && f.blender->pixelwise();
  const ImageInfo& info = surface_.info();
  const bool storedTarget = storedColours_ && info.alpha == AlphaType::Premul && layers_.empty();
  const bool plainBlend = !paint.blender && (paint.blendMode == BlendMode::SrcOver ||
                                             paint.blendMode == BlendMode::Src);
  if (storedTarget && plainBlend && g.direct && f.alpha >= 1 && !paint.colorFilter &&
      !paint.blender && g.direct->info.format == info.format &&
      g.direct->info.transfer == Transfer::AsStored && g.direct->info.alpha == AlphaType::Premul &&
      (info.format == PixelFormat::BGRA8 || info.format == PixelFormat::RGBA8)) {
    f.storedImage = true;
    f.storedSource = paint.blendMode == BlendMode::Src;
  }
  if (storedTarget && plainBlend && !g.direct && !paint.shader && !paint.colorFilter) {
    f.storedSolid = true;
    f.storedSource = paint.blendMode == BlendMode::Src;
    const bool bgra = info.format == PixelFormat::BGRA8;
    const float rgba[4] = {f.solid.r, f.solid.g, f.solid.b, f.solid.a};
    for (int k = 0; k < 4; ++k)
      f.storedColour[k] = rgba[bgra && k != 1 && k != 3 ? 2 - k : k];
  }
  if (f.storedSolid && g.isRect) {
    f.columnsFrom = f.middleFrom;
    f.columnsTo = f.middleTo;
    if (!f.allColumns) {
      // The rounding blendSolidStoredRow gives float coverage: 255 for the
      // whole columns inside.
      f.columnBytes.resize(static_cast<std::size_t>(width));
      const auto [inFrom, inTo] = insideColumns(f.g.rect.left, f.g.rect.right, left, width);
      std::fill(f.columnBytes.begin() + inFrom, f.columnBytes.begin() + inTo, std::uint8_t{255});
      const auto edge = [&](int i) {
        float v = f.columns[static_cast<std::size_t>(i)] * 255.0f + 0.5f;
        v = v > 0 ? v : 0.0f;
        v = v < 255 ? v : 255.0f;
        f.columnBytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<int>(v));
      };
      for (int i = 0; i < inFrom; ++i)
        edge(i);
      for (int i = inTo; i < width; ++i)
        edge(i);
    }
  }
  if (f.pixelwiseColour) {
    const float zero[4] = {0, 0, 0, 0};
    const float colour[4] = {f.solid.r, f.solid.g, f.solid.b, f.solid.a};
    f.blender->blendRow(colour, zero, f.colourOverClear, 1);
  }
  return true;
}

void Canvas::runFill(const Fill& fill, const Target& t) {
  const Geometry& g = fill.g;
  // A one-colour rectangle straight onto an interface surface: its middle
  // rows, alike, go down in one call.
  const bool rectRows = fill.storedSolid && g.isRect && !fill.clipMask && t.pixels && !t.layer &&
                        !t.line && fill.columnsFrom < fill.columnsTo;
  // A mask alone over an interface surface (text, kept shapes): its rows
  // go down in one call, as fillRow would lay each.
  const bool maskRows =
      fill.storedSolid && !g.isRect && g.mask && !fill.clipMask && t.pixels && !t.layer && !t.line;
  // An interface image onto an interface surface, whole columns (drawn 1:1).
  const bool imageRows = fill.storedImage && g.isRect && !fill.clipMask && fill.allColumns &&
                         t.pixels && !t.layer && !t.line;
  forRows(fill.area.height(), pixelsOf(fill.area), [&](int begin, int end) {
    if (maskRows) {
      const CoverageMask& m = *g.mask;
      const int mLeft = m.bounds.left + g.maskDx;
      const int y0 = std::max(fill.area.top + begin, m.bounds.top + g.maskDy);
      const int y1 = std::min(fill.area.top + end, m.bounds.bottom + g.maskDy);
      const int from = std::max(fill.area.left, mLeft);
      const int to = std::min(fill.area.right, m.bounds.right + g.maskDx);
      if (y0 < y1 && from < to)
        blendSolidStoredMaskRows(reinterpret_cast<std::uint8_t*>(t.pixels->row(y0)) +
                                     static_cast<std::size_t>(from) * 4,
                                 t.pixels->info.rowBytes(), y1 - y0, to - from, fill.storedColour,
                                 m.row(y0 - g.maskDy) + (from - mLeft),
                                 static_cast<std::size_t>(m.bounds.width()), fill.storedSource);
      return;
    }
    KeptRows<FillRows> kept(1);
    FillRows& rows = kept[0];
    if (imageRows) {
      // Rows the image covers whole skip fillRow's tests.
      for (int y = fill.area.top + begin; y < fill.area.top + end; ++y) {
        if (rectCoverage1D(g.rect.top, g.rect.bottom, y, g.antiAlias) >= 1)
          storedImageRow(fill, y, fill.area.left, fill.area.width(), nullptr, *t.pixels);
        else
          fillRow(fill, y, t, rows);
      }
      return;
    }
    for (int y = fill.area.top + begin; y < fill.area.top + end;) {
      int last = y;
      while (rectRows && last < fill.area.top + end &&
             rectCoverage1D(g.rect.top, g.rect.bottom, last, g.antiAlias) >= 1)
        ++last;
      if (last - y < 2) {
        fillRow(fill, y, t, rows);
        ++y;
        continue;
      }
      auto* first = reinterpret_cast<std::uint8_t*>(t.pixels->row(y)) +
                    static_cast<std::size_t>(fill.area.left + fill.columnsFrom) * 4;
      blendSolidStoredRows(first, t.pixels->info.rowBytes(), last - y,
                           fill.columnsTo - fill.columnsFrom, fill.storedColour,
                           fill.allColumns ? nullptr : fill.columnBytes.data() + fill.columnsFrom,
                           fill.storedSource);
      y = last;
    }
  });
}

// n pixels from x0 of row y of an interface image's fill onto an interface
// surface, each let in by its coverage (null: all 1).
void Canvas::storedImageRow(const Fill& f, int y, int x0, int n, const float* cov, Pixels& pixels) {
  const Geometry& g = f.g;
  layStoredImageRow(*g.direct, g.directDx, g.directDy, g.ink, f.storedSource, y, x0, n, cov,
                    pixels);
}

// One row of a fill. `directLine`, when given, holds the source's float
// pixels of row y from g.directDx on, in place of g.direct.
std::pair<int, int> Canvas::fillRow(const Fill& f, int y, const Target& t, FillRows& s,
                                    const float* directLine) {
  const Geometry& g = f.g;
  const Paint& paint = f.paint;
  const CoverageMask* clipMask = f.clipMask.get();
  const int left = f.area.left, width = f.area.width();
  const auto sized = [&](std::vector<float>& v) {
    v.resize(static_cast<std::size_t>(width) * 4);
    return v.data();
  };
  if (f.storedSolid && t.pixels && !t.layer && !t.line && !directLine && g.isRect && !clipMask &&
      rectCoverage1D(g.rect.top, g.rect.bottom, y, g.antiAlias) >= 1) {
    // A middle row of a rectangle: its columns' coverage, worked out once.
    const int from = f.columnsFrom, to = f.columnsTo;
    if (from >= to) return {0, 0};
    std::uint8_t* px = reinterpret_cast<std::uint8_t*>(t.pixels->row(y)) +
                       static_cast<std::size_t>(left + from) * 4;
    if (f.allColumns)
      blendSolidStoredRow(px, to - from, f.storedColour, nullptr, f.storedSource);
    else
      blendSolidStoredMaskRow(px, to - from, f.storedColour, f.columnBytes.data() + from,
                              f.storedSource);
    return {from, to};
  }
  if (f.storedSolid && t.pixels && !t.layer && !t.line && !directLine && !g.isRect && !clipMask) {
    // A mask alone over an interface surface: its bytes are the coverage.
    const CoverageMask& m = *g.mask;
    const int my = y - g.maskDy, mLeft = m.bounds.left + g.maskDx;
    if (my < m.bounds.top || my >= m.bounds.bottom) return {0, 0};
    const int from = std::max(left, mLeft), to = std::min(left + width, m.bounds.right + g.maskDx);
    if (from >= to) return {0, 0};
    blendSolidStoredMaskRow(reinterpret_cast<std::uint8_t*>(t.pixels->row(y)) +
                                static_cast<std::size_t>(from) * 4,
                            to - from, f.storedColour, m.row(my) + (from - mLeft), f.storedSource);
    return {from - left, to - left};
  }
  // Coverage of the geometry, then of the clip.
  const float cy = g.isRect ? rectCoverage1D(g.rect.top, g.rect.bottom, y, g.antiAlias) : 1.0f;
  int i0 = 0, i1 = width;
  bool full = g.isRect && !clipMask && cy >= 1 && f.allColumns;
  const float* cover = s.cov.data();
  if (!full && g.isRect && !clipMask && cy == 1.0f) {
    // A middle row's coverage is its columns' own (1 × c is c, bit for bit):
    // nothing to work out per row.
    cover = f.columns.data();
    i0 = f.middleFrom;
    i1 = f.middleTo;
    if (i0 == i1) return {0, 0};
    full = f.middleFull;
  } else if (!full) {
    s.cov.resize(static_cast<std::size_t>(width));
    float* cov = s.cov.data();
    if (g.isRect)
      for (int i = 0; i < width; ++i)
        cov[i] = cy * f.columns[static_cast<std::size_t>(i)];
    else
      maskCoverage(*g.mask, y - g.maskDy, left - g.maskDx, width, cov, false);
    if (clipMask) maskCoverage(*clipMask, y, left, width, cov, true);
    while (i0 < i1 && s.cov[static_cast<std::size_t>(i0)] <= 0)
      ++i0;
    while (i1 > i0 && s.cov[static_cast<std::size_t>(i1 - 1)] <= 0)
      --i1;
    if (i0 == i1) return {0, 0};
    full = true;
    for (int i = i0; i < i1 && full; ++i)
      full = s.cov[static_cast<std::size_t>(i)] >= 1;
    cover = s.cov.data();
  }
  const int x0 = left + i0, n = i1 - i0;
  if (f.storedImage && t.pixels && !t.layer && !t.line && !directLine) {
    storedImageRow(f, y, x0, n, full ? nullptr : cover + i0, *t.pixels);
    return {i0, i1};
  }
  if (f.storedSolid && t.pixels && !t.layer && !t.line && !directLine) {
    blendSolidStoredRow(reinterpret_cast<std::uint8_t*>(t.pixels->row(y)) +
                            static_cast<std::size_t>(x0) * 4,
                        n, f.storedColour, full ? nullptr : cover + i0, f.storedSource);
    return {i0, i1};
  }
  if (t.line && f.pixelwiseColour && !directLine) {
    // Written without reading what the row held (see batchRow).
    // Each pixel's blend is the colour's over +0, and the coverage lets it
    // in as the mix does: the bits of drawing it pixel by pixel.
    coverColourRow(t.direct(x0, y), f.colourOverClear, full ? nullptr : cover + i0, n);
    return {i0, i1};
  }

  // Shading, blend and mix of the columns [a, b).
  const auto span = [&](int a, int b) {
    const int x0 = left + a, n = b - a;
    // Shading, then the paint's alpha. Float pixels drawn as they are are
    // read in place rather than copied.
    const float* source = nullptr;
    bool oneColour = false;
    if (f.inPlace) {
      source = directLine ? directLine + static_cast<std::size_t>(x0 - g.directDx) * 4
                          : reinterpret_cast<const float*>(g.direct->row(y - g.directDy)) +
                                static_cast<std::size_t>(x0 - g.directDx) * 4;
    } else if (directLine || g.direct || paint.shader) {
      source = sized(s.src);
      if (directLine)
        std::memcpy(s.src.data(), directLine + static_cast<std::size_t>(x0 - g.directDx) * 4,
                    static_cast<std::size_t>(n) * 16);
      else if (g.direct)
        g.direct->loadRow(y - g.directDy, x0 - g.directDx, n, s.src.data());
      else
        paint.shader->shadeRow(f.deviceToShader, y, x0, n, s.src.data());
      if (f.alpha < 1)
        for (int i = 0; i < n * 4; ++i)
          s.src[static_cast<std::size_t>(i)] *= f.alpha;
    } else {
      source = sized(s.src);
      if (!s.solidRow) {
        for (int i = 0; i < width; ++i) {
          s.src[static_cast<std::size_t>(i) * 4 + 0] = f.solid.r;
          s.src[static_cast<std::size_t>(i) * 4 + 1] = f.solid.g;
          s.src[static_cast<std::size_t>(i) * 4 + 2] = f.solid.b;
          s.src[static_cast<std::size_t>(i) * 4 + 3] = f.solid.a;
        }
        s.solidRow = !paint.colorFilter;
      }
      oneColour = !paint.colorFilter;
    }
    if (paint.colorFilter) paint.colorFilter->filterRow(s.src.data(), n);

    // Blend, mixed with the destination by coverage.
    float* direct = t.direct(x0, y);
    float* d = direct ? direct : sized(s.dst);
    if (!direct) {
      if (t.pixels) t.pixels->loadRow(y, x0, n, d);
    }
    const auto blend = [&](float* out) {
      if (oneColour)
        f.blender->blendColourRow(source, d, out, n);
      else
        f.blender->blendRow(source, d, out, n);
    };
    if (full) {
      blend(d);
    } else {
      blend(sized(s.out));
      mixByCoverage(d, s.out.data(), cover + a, n);
    }
    if (!direct && t.pixels) t.pixels->storeRow(y, x0, n, d);
  };
  if (full || g.isRect) {
    span(i0, i1);
    return {i0, i1};
  }
  // An outline's row (a ring, a frame) leaves long stretches uncovered
  // between its edges: those are neither shaded nor blended. Each pixel
  // still takes the operations it took in one span.
  constexpr int kGap = 16;
  int start = i0;
  for (int j = i0; j < i1;) {
    if (s.cov[static_cast<std::size_t>(j)] > 0) {
      ++j;
      continue;
    }
    int z = j;
    while (z < i1 && s.cov[static_cast<std::size_t>(z)] <= 0)
      ++z;
    if (z - j >= kGap) {
      span(start, j);
      start = z;
    }
    j = z;
  }
  span(start, i1);
  return {i0, i1};
}

void Canvas::materialize(Layer& layer) {
  if (layer.pixels || layer.bounds.isEmpty()) return;
  layer.pixels = Pixels::make({layer.bounds.width(), layer.bounds.height()});
  const std::unique_ptr<Fill> only = std::move(layer.only);
  if (!layer.pixels) {
    layer.bounds = {};
    return;
  }
  if (!only) return;
  Target t;
  t.layer = &layer;
  t.bounds = layer.bounds;
  runFill(*only, t);
}

// The paint and geometry a layer goes down with: an image drawn 1:1 through
// the layer's paint, under the clip in force when it was saved (now the top
// of the stack).
namespace {
Paint layerPaint(const Paint& paint) {
  Paint p = paint;
  p.shader = nullptr;
  p.imageFilter = nullptr;
  p.maskBlurSigma = 0;
  p.style = PaintStyle::Fill;
  p.color = {0, 0, 0, paint.color.a};
  return p;
}
} // namespace

void Canvas::compositeLayer(Layer& layer, const SaveRecord& below) {
  if (layer.bounds.isEmpty()) return;
  const bool filtered = layer.sigmaX > 0 || layer.sigmaY > 0 ||
                        (layer.paint.imageFilter && layer.paint.imageFilter->colorFilter);
  if (layer.only && !filtered) return compositeOneFill(layer);
  materialize(layer);
  if (!layer.pixels) return;
  const int w = layer.bounds.width(), h = layer.bounds.height();
  float* rgba = reinterpret_cast<float*>(layer.pixels->bytes.data());
  if (layer.sigmaX > 0 || layer.sigmaY > 0) gaussianBlur(rgba, w, h, 4, layer.sigmaX, layer.sigmaY);
  if (layer.paint.imageFilter && layer.paint.imageFilter->colorFilter) {
    const ColorFilter& cf = *layer.paint.imageFilter->colorFilter;
    forRows(h, static_cast<long long>(w) * h, [&](int begin, int end) {
      for (int y = begin; y < end; ++y)
        cf.filterRow(rgba + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 4, w);
    });
  }
  (void)below;
  const Paint p = layerPaint(layer.paint);
  Geometry g;
  g.isRect = true;
  g.bounds = layer.bounds;
  g.rect = {float(layer.bounds.left), float(layer.bounds.top), float(layer.bounds.right),
            float(layer.bounds.bottom)};
  g.direct = layer.pixels.get();
  g.directDx = layer.bounds.left;
  g.directDy = layer.bounds.top;
  g.directOwner = layer.pixels;
  g.clipped = layer.clippedInside;
  // A waiting layer keeps its buffer from the pool, so the next layer would
  // take fresh pages: waiting layers hold at most a frame's worth.
  if (layers_.empty() && batching_) {
    const std::size_t bytes = layer.pixels->bytes.size();
    const std::size_t frame =
        std::size_t(surface_.width()) * std::size_t(surface_.height()) * 4 * sizeof(float);
    if (batchLayerBytes_ + bytes > frame) flush();
    batchLayerBytes_ += bytes;
  }
  fillGeometry(g, p);
}

// A layer holding one draw goes down row by row: each row of the layer is
// drawn into a row buffer of zeros and laid down at once, with the same
// operations on the same values as drawing the whole layer first, so the
// same bits, without a layer-sized buffer written and read back.
void Canvas::compositeOneFill(Layer& layer) {
  Batched item;
  item.inner = std::move(layer.only);
  item.layerBounds = layer.bounds;
  item.fill = std::make_unique<Fill>();
  Geometry g;
  g.isRect = true;
  g.bounds = layer.bounds;
  g.rect = {float(layer.bounds.left), float(layer.bounds.top), float(layer.bounds.right),
            float(layer.bounds.bottom)};
  g.directDx = layer.bounds.left;
  g.directDy = layer.bounds.top;
  g.clipped = layer.clippedInside;
  Fill& outer = *item.fill;
  const bool waits = layers_.empty() && batching_;
  Target t;
  if (!waits) t = target();
  if (!prepareFill(g, layerPaint(layer.paint), waits ? wholeOf(surface_) : t.bounds, outer)) return;
  outer.inPlace = outer.alpha >= 1 && !outer.paint.colorFilter;
  if (waits) {
    batch_.push_back(std::move(item));
    return;
  }
  forRows(outer.area.height(), pixelsOf(outer.area), [&](int begin, int end) {
    KeptRows<BatchRows> kept(1);
    for (int y = outer.area.top + begin; y < outer.area.top + end; ++y)
      batchRow(item, y, t, kept[0]);
  });
}

} // namespace tarn::gfx
