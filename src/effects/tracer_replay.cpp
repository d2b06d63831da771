#include "effects/tracer_replay.h"

#include "core/base/numeric.h"
#include "core/base/thread_pool.h"
#include "effects/image_kernels.h"
#include "effects/tracer_coverage.h"
#include "effects/tracer_pool.h"
#include "gpu/kernel.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace tarn::effects::tracer {

namespace {

using gpu::cpu::BindingKind;
using gpu::cpu::BindingSlot;
using gpu::cpu::KernelArgs;
using gpu::cpu::TextureFormat;

// Bindings of "tracer-sample".
enum { kSampleSource = 0, kSampleGrid = 1, kSampleParams = 2 };
// Bindings of "tracer-draw".
enum {
  kDrawFootage = 0,
  kDrawOps = 1,
  kDrawRowStart = 2,
  kDrawRowSpans = 3,
  kDrawAux = 4,
  kDrawTarget = 5,
  kDrawParams = 6,
};

void sampleKernel(const KernelArgs& args, int y, int x0, int x1) {
  const SampleParams& u = args.uniform<SampleParams>(kSampleParams);
  if (y >= u.lowH || u.inW < 1 || u.inH < 1) return;
  const int row = std::min(u.inH - 1, int(float(y) * u.sy));
  const int sourceY = u.oy + row;
  if (sourceY < 0 || sourceY >= args.height(kSampleSource)) return;
  const float* source = args.row<const float>(kSampleSource, sourceY);
  float* grid = args.row<float>(kSampleGrid, y);
  for (int x = x0; x < std::min(x1, u.lowW); ++x) {
    const int sourceX = u.ox + std::min(u.inW - 1, int(float(x) * u.sx));
    if (sourceX < 0 || sourceX >= args.width(kSampleSource)) continue;
    std::copy(source + 4 * sourceX, source + 4 * sourceX + 4, grid + 4 * x);
  }
}

// Bindings of "tracer-sample-linear".
enum { kLinearSource = 0, kLinearGrid = 1, kLinearParams = 2 };

// "tracer-sample" over the display-convert pass's output, read from the
// linear source instead: only the sampled texels are converted, by the
// pass's own row function (each texel's value does not depend on its
// neighbours), so no display-form frame is written to be read once.
void sampleLinearKernel(const KernelArgs& args, int y, int x0, int x1) {
  using gpu::cpu::float4;
  const SampleParams& u = args.uniform<SampleParams>(kLinearParams);
  if (y >= u.lowH || u.inW < 1 || u.inH < 1) return;
  const int sourceY = u.oy + std::min(u.inH - 1, int(float(y) * u.sy));
  if (sourceY < 0 || sourceY >= args.height(kLinearSource)) return;
  const int end = std::min(x1, u.lowW);
  if (x0 >= end) return;
  // The source columns of the grid's columns are the same in every row:
  // found once per dispatch on each thread, those outside the source left
  // out.
  thread_local std::uint64_t columnsFor = 0;
  thread_local std::vector<std::pair<int, int>> columns; // grid column, source column
  if (columnsFor != args.dispatch) {
    columns.clear();
    for (int x = 0; x < u.lowW; ++x) {
      const int sourceX = u.ox + std::min(u.inW - 1, int(float(x) * u.sx));
      if (sourceX >= 0 && sourceX < args.width(kLinearSource)) columns.emplace_back(x, sourceX);
    }
    columnsFor = args.dispatch;
  }
  const auto first = std::lower_bound(columns.begin(), columns.end(), std::make_pair(x0, INT_MIN));
  const auto last = std::lower_bound(first, columns.end(), std::make_pair(end, INT_MIN));
  const std::size_t n = std::size_t(last - first);
  if (n == 0) return;
  thread_local std::vector<float4> picked, converted;
  if (picked.size() < n) {
    picked.resize(n);
    converted.resize(n);
  }
  const float4* source = args.row<const float4>(kLinearSource, sourceY);
  for (std::size_t k = 0; k < n; ++k)
    picked[k] = source[first[std::ptrdiff_t(k)].second];
  img::displayPremultipliedRow(picked.data(), converted.data(), int(n));
  float4* grid = args.row<float4>(kLinearGrid, y);
  for (std::size_t k = 0; k < n; ++k)
    grid[first[std::ptrdiff_t(k)].first] = converted[k];
}

// The side data of one op, or null when the list would be read past its end.
const float* auxOf(const float* aux, std::size_t auxCount, std::uint32_t at, std::size_t count) {
  if (at > auxCount || count > auxCount - at) return nullptr;
  return aux + at;
}

void applyOp(const Op& op, const coverage::LineGeom& line, float* d, int x, int y, const float* aux,
             std::size_t auxCount, const float* footageRow) {
  const float px = float(x) + 0.5f, py = float(y) + 0.5f;
  float c = 0;
  switch (op.kind) {
  case kOpLine:
    c = coverage::line(line, px, py);
    break;
  case kOpBoxes: {
    const auto count = std::size_t(std::max(0.0f, std::min(op.a[0], 8.0f)));
    const float* pieces = auxOf(aux, auxCount, op.aux, 4 * count);
    if (!pieces) return;
    c = coverage::boxes(pieces, int(count), x, y);
    break;
  }
  case kOpDot:
    c = coverage::dot(op.a[0], op.a[1], op.a[2], px, py);
    break;
  case kOpRing:
    c = coverage::ring(op.a[0], op.a[1], op.a[2], op.a[3], px, py);
    break;
  case kOpGlyph: {
    const int left = int(op.a[0]), top = int(op.a[1]);
    const int width = int(op.a[2]), height = int(op.a[3]);
    const int column = x - left, row = y - top;
    if (column < 0 || row < 0 || column >= width || row >= height) return;
    const float* mask = auxOf(aux, auxCount, op.aux, std::size_t(width) * std::size_t(height));
    if (!mask) return;
    c = mask[std::size_t(row) * std::size_t(width) + std::size_t(column)];
    break;
  }
  case kOpInvert:
  case kOpWindow:
    if (x < int(op.a[0]) || x > int(op.a[2]) || y < int(op.a[1]) || y > int(op.a[3])) return;
    if (op.kind == kOpInvert) {
      for (int k = 0; k < 3; ++k)
        d[k] = std::max(0.0f, d[3] - d[k]);
    } else {
      std::copy(footageRow, footageRow + 4, d);
    }
    return;
  default:
    return;
  }
  if (!(c > 0)) return;
  const float a = op.col[3] * c;
  if (a <= 1e-6f) return;
  coverage::over(d, op.col[0], op.col[1], op.col[2], a);
}

// A line op prepared once per dispatch on each thread, with the bounds of
// the pixels of a row it can reach. Both conditions of line() (along the
// line and across it) are linear in q, the pixel centre's x minus the line's
// start, so each bounds q to qy · slope + [low, high] for the row's qy.
struct PreparedLine {
  coverage::LineGeom g;
  bool alongFixed = false, acrossFixed = false; // a condition q does not change
  double alongSlope = 0, alongLow = 0, alongHigh = 0;
  double acrossSlope = 0, acrossLow = 0, acrossHigh = 0;
  double margin = 0; // room for the float rounding of line(), grows with the coordinates
};

PreparedLine prepareLine(const Op& op, int canvasWidth, int canvasHeight) {
  PreparedLine p;
  p.g = coverage::prepareLine(op.a[0], op.a[1], op.a[2], op.a[3], op.b[0]);
  if (p.g.empty) return p;
  const double m = 0.05 + 1e-5 * (std::fabs(double(op.a[0])) + std::fabs(double(op.a[1])) +
                                  std::fabs(double(op.a[2])) + std::fabs(double(op.a[3])) +
                                  double(canvasWidth) + double(canvasHeight) + 32.0);
  const double nx = p.g.nx, ny = p.g.ny, reach = double(p.g.half) + 0.5 + m;
  p.margin = m;
  // Along: −m ≤ q·nx + qy·ny ≤ length + m.
  p.alongFixed = std::fabs(nx) < 1e-9;
  if (!p.alongFixed) {
    p.alongSlope = -ny / nx;
    p.alongLow = std::min(-m / nx, (double(p.g.length) + m) / nx);
    p.alongHigh = std::max(-m / nx, (double(p.g.length) + m) / nx);
  }
  // Across: |q·ny − qy·nx| ≤ half + 0.5 + m.
  p.acrossFixed = std::fabs(ny) < 1e-9;
  if (!p.acrossFixed) {
    p.acrossSlope = nx / ny;
    p.acrossLow = -reach / std::fabs(ny);
    p.acrossHigh = reach / std::fabs(ny);
  }
  return p;
}

const PreparedLine* prepareLines(std::uint64_t dispatch, const Op* ops, std::size_t count,
                                 int canvasWidth, int canvasHeight) {
  thread_local std::uint64_t preparedFor = 0;
  thread_local std::vector<PreparedLine> lines;
  if (preparedFor != dispatch || lines.size() != count) {
    lines.assign(count, PreparedLine{});
    for (std::size_t i = 0; i < count; ++i)
      if (ops[i].kind == kOpLine) lines[i] = prepareLine(ops[i], canvasWidth, canvasHeight);
    preparedFor = dispatch;
  }
  return lines.data();
}

// The pixels first … last of the n from column x of row y that the line may
// cover: every pixel line() gives more than 0 is among them. The whole run
// when the bounds are not numbers.
void lineColumns(const PreparedLine& p, int x, int y, int n, int& first, int& last) {
  const coverage::LineGeom& g = p.g;
  const double qy = double(y) + 0.5 - double(g.y0);
  double lo = -HUGE_VAL, hi = HUGE_VAL;
  bool none = false;
  if (p.alongFixed) {
    const double s = qy * double(g.ny);
    none = s < -p.margin || s > double(g.length) + p.margin;
  } else {
    lo = qy * p.alongSlope + p.alongLow;
    hi = qy * p.alongSlope + p.alongHigh;
  }
  if (p.acrossFixed) {
    const double d = std::fabs(qy * double(g.nx));
    none = none || d > double(g.half) + 0.5 + p.margin;
  } else {
    lo = std::max(lo, qy * p.acrossSlope + p.acrossLow);
    hi = std::min(hi, qy * p.acrossSlope + p.acrossHigh);
  }
  first = 0;
  last = n - 1;
  if (std::isnan(lo) || std::isnan(hi)) return;
  // Pixel k has q = x + k + 0.5 − x0.
  const double shift = double(x) + 0.5 - double(g.x0);
  const double kLow = std::ceil(lo - shift), kHigh = std::floor(hi - shift);
  if (none || kLow > kHigh || kLow > double(n - 1) || kHigh < 0) {
    first = 1;
    last = 0;
    return;
  }
  if (kLow > 0) first = int(kLow);
  if (kHigh < double(n - 1)) last = int(kHigh);
}

// Applies a line to the canvas columns first … last of row cy, whose pixel
// at canvas column c is values + 4 (c − first).
void applyLine(const Op& op, const PreparedLine& line, float* values, int first, int last, int cy) {
  if (line.g.empty) return;
  int k0 = 0, k1 = -1;
  lineColumns(line, first, cy, last - first + 1, k0, k1);
  if (k0 > k1) return;
  coverage::lineRow(line.g, op.col[0], op.col[1], op.col[2], op.col[3], values + 4 * k0, first + k0,
                    first + k1, cy);
}

// A glyph's mask row over the canvas columns first … last of row cy.
void applyGlyph(const Op& op, float* values, int first, int last, int cy, const float* aux,
                std::size_t auxCount) {
  const int left = int(op.a[0]), top = int(op.a[1]);
  const int width = int(op.a[2]), height = int(op.a[3]);
  const int row = cy - top;
  if (row < 0 || row >= height || width <= 0) return;
  const float* mask = auxOf(aux, auxCount, op.aux, std::size_t(width) * std::size_t(height));
  if (!mask) return;
  const float* maskRow = mask + std::size_t(row) * std::size_t(width);
  // Columns in 64 bits: left + width may pass the int range.
  const std::int64_t from = std::max<std::int64_t>(first, left);
  const std::int64_t to = std::min<std::int64_t>(last, std::int64_t(left) + width - 1);
  for (std::int64_t x = from; x <= to; ++x) {
    const float c = maskRow[x - left];
    if (!(c > 0)) continue;
    const float a = op.col[3] * c;
    if (a > 1e-6f) coverage::over(values + 4 * (x - first), op.col[0], op.col[1], op.col[2], a);
  }
}

// A boxes op over the canvas columns first … last of row cy, visiting only
// the columns its pieces overlap in this row (an outline leaves the inside
// of its box alone), each once.
void applyBoxes(const Op& op, float* values, int first, int last, int cy, const float* aux,
                std::size_t auxCount) {
  const auto count = std::size_t(std::max(0.0f, std::min(op.a[0], 8.0f)));
  const float* pieces = auxOf(aux, auxCount, op.aux, 4 * count);
  if (!pieces) return;
  std::pair<int, int> spans[8];
  int spanCount = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const float* piece = pieces + 4 * i;
    if (!coverage::pieceInRow(piece, cy)) continue;
    int a = 0, b = 0;
    coverage::pieceColumns(piece, a, b);
    a = std::max(a, first);
    b = std::min(b, last);
    if (a <= b) spans[spanCount++] = {a, b};
  }
  // At most 8 spans: a plain insertion sort.
  for (int k = 1; k < spanCount; ++k)
    for (int j = k; j > 0 && spans[j] < spans[j - 1]; --j)
      std::swap(spans[j], spans[j - 1]);
  int next = first;
  for (int k = 0; k < spanCount; ++k) {
    for (int x = std::max(next, spans[k].first); x <= spans[k].second; ++x) {
      const float c = coverage::boxes(pieces, int(count), x, cy);
      if (!(c > 0)) continue;
      const float a = op.col[3] * c;
      if (a > 1e-6f) coverage::over(values + 4 * (x - first), op.col[0], op.col[1], op.col[2], a);
    }
    next = std::max(next, spans[k].second + 1);
  }
}

// The footage of one row in display form, pixel x at texels() + 4x for x <
// width: the texture's row as it is, or the linear row converted by the
// display-convert pass's row function over the canvas columns on first use.
class FootageRow {
public:
  static FootageRow display(const float* row, int width) {
    FootageRow f;
    f.texels_ = row;
    f.width_ = row ? width : 0;
    return f;
  }
  static FootageRow linear(const gpu::cpu::float4* row, int width, int from, int to) {
    FootageRow f;
    f.linear_ = row;
    f.width_ = row ? width : 0;
    f.from_ = from;
    f.to_ = std::min(to, f.width_);
    return f;
  }
  bool present() const { return width_ > 0; }
  int width() const { return width_; }
  // Writes the display texels of columns from … from + n − 1 to out.
  void copy(int from, int n, float* out) {
    if (linear_) {
      img::displayPremultipliedRow(linear_ + from, reinterpret_cast<gpu::cpu::float4*>(out), n);
      return;
    }
    std::copy(texels_ + 4 * from, texels_ + 4 * (from + n), out);
  }
  // The display row; columns converted from a linear row are those of the
  // canvas that lie in the texture.
  const float* texels() {
    if (texels_ || !linear_) return texels_;
    thread_local std::vector<gpu::cpu::float4> converted;
    if (converted.size() < std::size_t(width_)) converted.resize(std::size_t(width_));
    if (from_ < to_)
      img::displayPremultipliedRow(linear_ + from_, converted.data() + from_, to_ - from_);
    texels_ = reinterpret_cast<const float*>(converted.data());
    return texels_;
  }

private:
  const float* texels_ = nullptr;
  const gpu::cpu::float4* linear_ = nullptr;
  int width_ = 0, from_ = 0, to_ = 0;
};

// The canvas columns of row y: from … to − 1 of x0 … x1 − 1, empty when the
// row lies outside the canvas.
void canvasSpan(const DrawParams& u, int y, int x0, int x1, int& from, int& to) {
  const int cy = y - u.oy;
  const bool rowInside = cy >= 0 && cy < u.ch;
  from = rowInside ? std::clamp(u.ox, x0, x1) : x1;
  to = rowInside ? std::clamp(u.ox + u.cw, from, x1) : x1;
}

// Draws the pixels x0 … x1 − 1 (x1 ≤ W) of row y < H into out, pixel x at
// out + 4x.
void drawRow(const KernelArgs& args, const DrawParams& u, int y, int x0, int x1, float* out,
             FootageRow& footage) {
  const Op* ops = args.bufferData<const Op>(kDrawOps);
  const std::size_t opCount = args.bufferSize(kDrawOps) / sizeof(Op);
  const float* aux = args.bufferData<const float>(kDrawAux);
  const std::size_t auxCount = args.bufferSize(kDrawAux) / 4;
  const int cy = y - u.oy;
  const int footageWidth = footage.width();
  static const float kClear[4] = {0, 0, 0, 0};
  // The row's pixels inside the canvas; everything else is transparent.
  int from = x1, to = x1;
  canvasSpan(u, y, x0, x1, from, to);
  std::fill(out + 4 * x0, out + 4 * from, 0.0f);
  std::fill(out + 4 * to, out + 4 * x1, 0.0f);
  if (from >= to) return;
  const int n = to - from;
  float* values = out + 4 * from; // canvas column c at values + 4 (c − cFirst)
  const int cFirst = from - u.ox, cLast = to - 1 - u.ox;

  if (u.base == kBaseMask) {
    const int row = std::clamp(int(float(cy) * (float(u.lowH) / float(u.ch))), 0, u.lowH - 1);
    for (int k = 0; k < n; ++k) {
      const int column =
          std::clamp(int(float(cFirst + k) * (float(u.lowW) / float(u.cw))), 0, u.lowW - 1);
      const std::size_t at =
          std::size_t(u.maskAt) + std::size_t(row) * std::size_t(u.lowW) + std::size_t(column);
      const float v = u.maskAt >= 0 && at < auxCount ? aux[at] : 0.0f;
      float* d = values + 4 * k;
      d[0] = d[1] = d[2] = v;
      d[3] = 1;
    }
    return;
  }
  // The footage where there is some and it is the base, else clear.
  const int copied = u.base == kBaseFootage && footage.present()
                         ? std::clamp(std::min(to, footageWidth) - from, 0, n)
                         : 0;
  if (copied > 0) footage.copy(from, copied, values);
  std::fill(values + 4 * copied, values + 4 * n, 0.0f);

  // Every op of the tile row, in recording order, over the columns of its
  // tiles in this row: each pixel still sees the ops of its own tile in
  // that order, and an op crossing many tiles is prepared once per row.
  const PreparedLine* lines = prepareLines(args.dispatch, ops, opCount, u.cw, u.ch);
  const coverage::LineGeom none;
  const auto* rowStart = args.bufferData<const std::uint32_t>(kDrawRowStart);
  const std::size_t rowStartCount = args.bufferSize(kDrawRowStart) / 4;
  const auto* spans = args.bufferData<const TileSpan>(kDrawRowSpans);
  const std::size_t spanCount = args.bufferSize(kDrawRowSpans) / sizeof(TileSpan);
  const std::size_t ty = std::size_t(cy / 16);
  if (ty + 1 >= rowStartCount || u.tilesX < 1) return;
  const std::uint32_t lastTile = std::uint32_t(u.tilesX - 1);
  const std::size_t end = std::min<std::size_t>(rowStart[ty + 1], spanCount);
  for (std::size_t t = rowStart[ty]; t < end; ++t) {
    const TileSpan& span = spans[t];
    if (span.op >= opCount || span.first > std::min(span.last, lastTile)) continue;
    // Tile columns in 64 bits: 16 times one may pass the int range.
    const std::int64_t left = std::int64_t(span.first) * 16;
    const std::int64_t right = std::int64_t(std::min(span.last, lastTile)) * 16 + 15;
    const int first = int(std::max<std::int64_t>(left, cFirst));
    const int last = int(std::min<std::int64_t>(right, cLast));
    if (first > last) continue;
    const Op& op = ops[span.op];
    float* at = values + 4 * (first - cFirst);
    if (op.kind == kOpLine) {
      applyLine(op, lines[span.op], at, first, last, cy);
      continue;
    }
    if (op.kind == kOpGlyph) {
      applyGlyph(op, at, first, last, cy, aux, auxCount);
      continue;
    }
    if (op.kind == kOpBoxes) {
      applyBoxes(op, at, first, last, cy, aux, auxCount);
      continue;
    }
    const float* texels = op.kind == kOpWindow ? footage.texels() : nullptr;
    for (int c = first; c <= last; ++c) {
      const int tx = c + u.ox;
      const float* here = texels && tx < footageWidth ? texels + 4 * tx : kClear;
      applyOp(op, none, at + 4 * (c - first), c, cy, aux, auxCount, here);
    }
  }
}

void drawKernel(const KernelArgs& args, int y, int x0, int x1) {
  const DrawParams& u = args.uniform<DrawParams>(kDrawParams);
  x1 = std::min(x1, u.W);
  if (y >= u.H || x0 >= x1) return;
  FootageRow footage = FootageRow::display(
      y < args.height(kDrawFootage) ? args.row<const float>(kDrawFootage, y) : nullptr,
      args.width(kDrawFootage));
  drawRow(args, u, y, x0, x1, args.row<float>(kDrawTarget, y), footage);
}

// Draws row y into a buffer of its thread and converts it from there into
// the target by the conversion's own row function, so the drawn frame does
// not go through memory before its conversion.
template <class Footage>
void drawConverted(const KernelArgs& args, int y, int x0, int x1, const Footage& footageOf) {
  const DrawParams& u = args.uniform<DrawParams>(kDrawParams);
  x1 = std::min(x1, u.W);
  if (y >= u.H || x0 >= x1) return;
  thread_local std::vector<gpu::cpu::float4> row;
  if (row.size() < std::size_t(x1)) row.resize(std::size_t(x1));
  int from = x1, to = x1;
  canvasSpan(u, y, x0, x1, from, to);
  FootageRow footage = footageOf(y, from, to);
  drawRow(args, u, y, x0, x1, reinterpret_cast<float*>(row.data()), footage);
  img::fromDisplayPremultipliedRow(row.data() + x0, args.row<gpu::cpu::float4>(kDrawTarget, y) + x0,
                                   x1 - x0);
}

// The display-convert pass, "tracer-draw" and the conversion back to linear
// work pixels in one: each row's footage is converted where it is drawn, so
// neither the display-form footage nor the drawn frame goes through memory,
// and the pool wakes once.
void convertDrawKernel(const KernelArgs& args, int y, int x0, int x1) {
  drawConverted(args, y, x0, x1, [&](int row, int from, int to) {
    return FootageRow::linear(row < args.height(kDrawFootage)
                                  ? args.row<const gpu::cpu::float4>(kDrawFootage, row)
                                  : nullptr,
                              args.width(kDrawFootage), from, to);
  });
}

// Bindings "tracer-convert-draw-rows" adds.
enum { kRowsDisplay = 7, kRowsParams = 8 };

// "tracer-convert-draw" where some rows of the footage were converted
// beforehand, by the same row function: those are read as they are.
void convertDrawRowsKernel(const KernelArgs& args, int y, int x0, int x1) {
  const ConvertedRows& rows = args.uniform<ConvertedRows>(kRowsParams);
  if (y >= rows.first && y < rows.last && y < args.height(kRowsDisplay)) {
    drawConverted(args, y, x0, x1, [&](int row, int, int) {
      return FootageRow::display(args.row<const float>(kRowsDisplay, row),
                                 args.width(kRowsDisplay));
    });
    return;
  }
  convertDrawKernel(args, y, x0, x1);
}

} // namespace

namespace {

// The tile columns first … last op i can touch in tile row ty, its pixel
// bounds clamped to cx0 … cx1: a line only along its stroke, a boxes op
// only from its first piece to its last there, any other op over its whole
// bounds. False when it touches none.
bool tileColumns(const Recorder& r, std::size_t i, int ty, int cx0, int cx1, int& first,
                 int& last) {
  const Op& op = r.ops[i];
  const int rowTop = ty * 16, rowBottom = rowTop + 15;
  if (op.kind == kOpLine) {
    double xa = 0, xb = 0;
    if (!coverage::lineReach(op.a[0], op.a[1], op.a[2], op.a[3], op.b[0], float(rowTop) + 0.5f,
                             float(rowBottom) + 0.5f, xa, xb))
      return false;
    const int a = std::max(cx0, core::saturateToInt32(std::ceil(xa - 0.5)));
    const int b = std::min(cx1, core::saturateToInt32(std::floor(xb - 0.5)));
    if (a > b) return false;
    first = a / 16;
    last = b / 16;
    return true;
  }
  if (op.kind == kOpBoxes) {
    const auto count = std::size_t(std::max(0.0f, std::min(op.a[0], 8.0f)));
    const float* pieces = auxOf(r.aux.data(), r.aux.size(), op.aux, 4 * count);
    if (!pieces) return false;
    int least = INT_MAX, greatest = INT_MIN;
    for (std::size_t k = 0; k < count; ++k) {
      const float* piece = pieces + 4 * k;
      if (!(double(piece[1]) < double(rowBottom) + 1.0 && double(piece[3]) > double(rowTop)))
        continue;
      int a = 0, b = 0;
      coverage::pieceColumns(piece, a, b);
      a = std::max(a, cx0);
      b = std::min(b, cx1);
      if (a > b) continue;
      least = std::min(least, a);
      greatest = std::max(greatest, b);
    }
    if (least > greatest) return false;
    first = least / 16;
    last = greatest / 16;
    return true;
  }
  first = cx0 / 16;
  last = cx1 / 16;
  return true;
}

} // namespace

namespace {
// Stages on the row pool, or one after another on this thread inside
// parallel work (such as the draw list made while the other threads
// convert the footage), where waking the row pool would only take turns
// from it.
void runPieces(const std::vector<Stage>& stages) {
  if (!core::insideParallelWork()) {
    runStages(stages);
    return;
  }
  for (const Stage& stage : stages)
    for (int i = 0; i < stage.pieces; ++i)
      stage.run(i);
}
} // namespace

DrawLists binOps(const Recorder& recorder, int W, int H, int ox, int oy, int cw, int ch) {
  return binOps(Recorder(recorder), W, H, ox, oy, cw, ch);
}

namespace {
DrawLists binInto(Recorder&& recorder, int W, int H, int ox, int oy, int cw, int ch, Glyphs glyphs,
                  float* auxOut);
} // namespace

DrawLists binOps(Recorder&& recorder, int W, int H, int ox, int oy, int cw, int ch, Glyphs glyphs) {
  return binInto(std::move(recorder), W, H, ox, oy, cw, ch, glyphs, nullptr);
}

DrawLists binOps(Recorder&& recorder, int W, int H, int ox, int oy, int cw, int ch, float* auxOut) {
  return binInto(std::move(recorder), W, H, ox, oy, cw, ch, Glyphs::Later, auxOut);
}

namespace {

// The side data's floats ahead of the glyph masks: the recorder's, the mask
// base, or a single 0 when there would be nothing at all.
std::size_t leadingAux(const Recorder& r) {
  const std::size_t n = r.aux.size() + (r.base == kBaseMask ? r.mask.size() : 0);
  return n == 0 && r.glyphs.empty() ? 1 : n;
}

} // namespace

std::size_t auxFloats(const Recorder& recorder) {
  std::size_t n = leadingAux(recorder);
  for (const GlyphMask& g : recorder.glyphs)
    n += g.count;
  return n;
}

namespace {

DrawLists binInto(Recorder&& recorder, int W, int H, int ox, int oy, int cw, int ch, Glyphs glyphs,
                  float* auxOut) {
  DrawLists lists;
  DrawParams& u = lists.params;
  u.W = W;
  u.H = H;
  u.ox = ox;
  u.oy = oy;
  u.cw = cw;
  u.ch = ch;
  const int tilesX = (std::max(cw, 0) + 15) / 16, tilesY = (std::max(ch, 0) + 15) / 16;
  u.tilesX = tilesX;
  u.base = recorder.base;
  u.lowW = recorder.maskWidth;
  u.lowH = recorder.maskHeight;
  // Each op's tile columns per tile row in recording order, found once
  // (they are the costly part) by pieces of the list on the pool, then
  // counted per tile row and placed piece after piece: every tile row lists
  // its ops in recording order.
  const std::size_t opCount = std::min(recorder.ops.size(), recorder.bounds.size());
  const int pieces = int(std::min<std::size_t>(opCount, 32));
  std::vector<std::vector<std::pair<std::uint32_t, TileSpan>>> found(
      std::size_t(std::max(pieces, 1))); // tile row, span
  // With an output for the side data, its glyph masks (most of it) are
  // copied there by further pieces of the same job, one after another from
  // the end of the leading side data in recording order, so the workers
  // wake once for both.
  const std::size_t glyphCount = auxOut ? recorder.glyphs.size() : 0;
  const int copyPieces = int(std::min<std::size_t>(glyphCount, 16));
  std::vector<std::size_t> glyphAt(glyphCount + 1, leadingAux(recorder));
  for (std::size_t i = 0; i < glyphCount; ++i)
    glyphAt[i + 1] = glyphAt[i] + recorder.glyphs[i].count;
  runPieces({{pieces + copyPieces, [&](int piece) {
                int first = 0, last = 0;
                if (piece >= pieces) {
                  chunkRange(int(glyphCount), copyPieces, piece - pieces, first, last);
                  for (int i = first; i < last; ++i) {
                    const GlyphMask& g = recorder.glyphs[std::size_t(i)];
                    std::copy(g.coverage, g.coverage + g.count, auxOut + glyphAt[std::size_t(i)]);
                  }
                  return;
                }
                chunkRange(int(opCount), pieces, piece, first, last);
                auto& into = found[std::size_t(piece)];
                for (std::size_t i = std::size_t(first); i < std::size_t(last); ++i) {
                  const auto& b = recorder.bounds[i];
                  // Bounds clamped to the canvas; an op off the canvas
                  // reaches no tile.
                  const int x0 = std::max(b[0], 0), y0 = std::max(b[1], 0);
                  const int x1 = std::min(b[2], cw - 1), y1 = std::min(b[3], ch - 1);
                  if (x1 < x0 || y1 < y0) continue;
                  for (int ty = y0 / 16; ty <= y1 / 16; ++ty) {
                    int a = 0, e = 0;
                    if (tileColumns(recorder, i, ty, x0, x1, a, e))
                      into.push_back(
                          {std::uint32_t(ty),
                           TileSpan{std::uint32_t(i), std::uint32_t(a), std::uint32_t(e)}});
                  }
                }
              }}});
  std::vector<std::uint32_t> count(std::size_t(tilesY) + 1, 0);
  for (const auto& piece : found)
    for (const auto& entry : piece)
      ++count[std::size_t(entry.first) + 1];
  for (std::size_t t = 1; t < count.size(); ++t)
    count[t] += count[t - 1];
  lists.rowStart = count;
  lists.rowSpans.assign(std::max<std::size_t>(1, count.back()), TileSpan{});
  for (const auto& piece : found)
    for (const auto& [row, span] : piece)
      lists.rowSpans[count[row]++] = span;
  // The side data and the ops are the recorder's own, moved rather than
  // copied.
  lists.aux = std::move(recorder.aux);
  u.maskAt = u.depthAt = u.guideAt = std::int32_t(lists.aux.size());
  if (recorder.base == kBaseMask)
    lists.aux.insert(lists.aux.end(), recorder.mask.begin(), recorder.mask.end());
  if (lists.aux.empty() && recorder.glyphs.empty()) lists.aux.push_back(0);
  lists.ops = std::move(recorder.ops);
  // The glyph masks follow; a place past 32 bits is left out of reach, so
  // its op draws nothing.
  const std::size_t glyphsAt = lists.aux.size();
  for (const GlyphMask& g : recorder.glyphs) {
    if (g.op >= lists.ops.size()) continue;
    Op& op = lists.ops[g.op];
    const std::size_t at = glyphsAt + op.aux;
    op.aux = at + g.count <= std::numeric_limits<std::uint32_t>::max()
                 ? std::uint32_t(at)
                 : std::numeric_limits<std::uint32_t>::max();
  }
  if (glyphs == Glyphs::InAux) {
    lists.aux.reserve(glyphsAt + recorder.glyphFloats);
    for (const GlyphMask& g : recorder.glyphs)
      lists.aux.insert(lists.aux.end(), g.coverage, g.coverage + g.count);
  } else {
    lists.glyphs = std::move(recorder.glyphs);
    lists.heldMasks = std::move(recorder.heldMasks);
  }
  if (lists.ops.empty()) lists.ops.emplace_back();
  if (auxOut) std::copy(lists.aux.begin(), lists.aux.end(), auxOut);
  return lists;
}

} // namespace

std::size_t auxFloats(const DrawLists& lists) {
  std::size_t n = lists.aux.size();
  for (const GlyphMask& g : lists.glyphs)
    n += g.count;
  return n;
}

void writeAux(const DrawLists& lists, float* out) {
  std::copy(lists.aux.begin(), lists.aux.end(), out);
  // The masks lie one after another from the end of aux, in recording order.
  std::vector<std::size_t> at(lists.glyphs.size() + 1, lists.aux.size());
  for (std::size_t i = 0; i < lists.glyphs.size(); ++i)
    at[i + 1] = at[i] + lists.glyphs[i].count;
  const int pieces = int(std::min<std::size_t>(lists.glyphs.size(), 16));
  runStages({{pieces, [&](int piece) {
                int first = 0, last = 0;
                chunkRange(int(lists.glyphs.size()), pieces, piece, first, last);
                for (int i = first; i < last; ++i) {
                  const GlyphMask& g = lists.glyphs[std::size_t(i)];
                  std::copy(g.coverage, g.coverage + g.count, out + at[std::size_t(i)]);
                }
              }}});
}

void registerTracerKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    const BindingSlot sampled{BindingKind::SampledTexture, TextureFormat::RGBA32Float, 0};
    const BindingSlot storage{BindingKind::StorageTexture, TextureFormat::RGBA32Float, 0};
    const BindingSlot buffer{BindingKind::StorageBuffer, TextureFormat::Undefined, 4};
    gpu::cpu::KernelDef sample;
    sample.label = "tracer-sample";
    sample.bindings = {
        sampled,
        storage,
        {BindingKind::UniformBuffer, TextureFormat::Undefined, sizeof(SampleParams)}};
    sample.pixel = sampleKernel;
    gpu::cpu::KernelDef sampleLinear = sample;
    sampleLinear.label = "tracer-sample-linear";
    sampleLinear.pixel = sampleLinearKernel;
    gpu::cpu::registerKernel(std::move(sample));
    gpu::cpu::registerKernel(std::move(sampleLinear));
    gpu::cpu::KernelDef draw;
    draw.label = "tracer-draw";
    draw.bindings = {sampled,
                     {BindingKind::StorageBuffer, TextureFormat::Undefined, sizeof(Op)},
                     buffer,
                     {BindingKind::StorageBuffer, TextureFormat::Undefined, sizeof(TileSpan)},
                     buffer,
                     storage,
                     {BindingKind::UniformBuffer, TextureFormat::Undefined, sizeof(DrawParams)}};
    draw.pixel = drawKernel;
    gpu::cpu::KernelDef convertDraw = draw;
    gpu::cpu::registerKernel(std::move(draw));
    convertDraw.label = "tracer-convert-draw";
    convertDraw.pixel = convertDrawKernel;
    gpu::cpu::KernelDef convertDrawRows = convertDraw;
    gpu::cpu::registerKernel(std::move(convertDraw));
    convertDrawRows.label = "tracer-convert-draw-rows";
    convertDrawRows.bindings.push_back(sampled);
    convertDrawRows.bindings.push_back(
        {BindingKind::UniformBuffer, TextureFormat::Undefined, sizeof(ConvertedRows)});
    convertDrawRows.pixel = convertDrawRowsKernel;
    gpu::cpu::registerKernel(std::move(convertDrawRows));
  });
}

} // namespace tarn::effects::tracer
