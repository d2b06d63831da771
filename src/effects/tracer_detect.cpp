#include "effects/tracer_detect.h"

#include "core/base/numeric.h"
#include "core/base/thread_pool.h"
#include "effects/tracer_blur.h"
#include "effects/tracer_params.h"
#include "effects/tracer_pool.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

namespace tarn::effects::tracer {

namespace {

float resolutionOf(const TRParams& p) {
  return std::isnan(p.resolution) ? 0.001f : std::clamp(p.resolution, 0.001f, 1.0f);
}

int findRoot(int* parent, int label) {
  while (parent[label] != label) {
    const int grand = parent[parent[label]];
    parent[label] = grand;
    label = grand;
  }
  return label;
}

// Strips of columns labelled apart, about two per thread taking part, each
// a whole number of 64 columns wide (the last may be narrower) so that in
// grids of whole cache lines no two strips share a line of the mask,
// luminance or labels. On one thread one strip spans the grid, whose rows
// are then read in order.
struct Strips {
  int width = 0, step = 1, count = 0;
  int first(int strip) const {
    return int(std::min<std::int64_t>(width, std::int64_t(strip) * step));
  }
};

// About `perThread` strips per thread (one strip on one thread).
Strips stripsOf(int width, int threads, int perThread) {
  if (threads == 1) return {width, std::max(width, 1), 1};
  const int parts = perThread * threads;
  const int step = std::max(1, (width + parts - 1) / parts + 63) / 64 * 64;
  return {width, step, (width + step - 1) / step};
}

// Marks the values within lo … hi, sixteen at a time (the two arrays do not
// overlap).
void bandRow(const float* __restrict values, std::uint8_t* __restrict mask, int count, float lo,
             float hi) {
  for (int j = 0; j < count; ++j)
    mask[j] = (values[j] >= lo) & (values[j] <= hi);
}

// A run of neighbouring cells of the mask in one row of a strip: cells
// first … end − 1 of the row, all of one label.
struct Run {
  int row = 0, first = 0, end = 0, label = 0;
};

// The place of the first non-zero byte of eight read from memory.
int firstNonZeroByte(std::uint64_t eight) {
  if constexpr (std::endian::native == std::endian::little)
    return std::countr_zero(eight) / 8;
  else
    return std::countl_zero(eight) / 8;
}

// The first cell from j on (before last) outside the run of mask cells
// (each 0 or 1) that j is in, eight at a time.
int runEnd(const std::uint8_t* cells, int j, int last) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  for (; j + 8 <= last; j += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, cells + j, sizeof eight);
    if (eight != kOnes) return j + firstNonZeroByte(eight ^ kOnes);
  }
  while (j < last && cells[j])
    ++j;
  return j;
}

// Two-pass labelling's first pass over columns first … last − 1, rows from
// the top, a run of the mask's cells at a time, with four-neighbour
// connection: a run takes the label of the first run above that it touches
// and joins it with the others it touches. The strip's runs are kept in row
// order; only cells of the mask get a label, and none where `labels` is
// null (a single strip has no edges to join). Touches only labels, parents
// and compact identifiers of the strip.
void labelStrip(const std::uint8_t* mask, int* labels, int* parent, int* compact, int lowW,
                int lowH, int first, int last, std::vector<Run>& runs) {
  runs.clear();
  // The runs of the row above: runs[above … aboveEnd − 1].
  std::size_t above = 0, aboveEnd = 0;
  for (int i = 0; i < lowH; ++i) {
    const std::size_t row = std::size_t(i) * std::size_t(lowW);
    const std::uint8_t* cells = mask + row;
    const std::size_t rowStart = runs.size();
    for (int j = first; j < last;) {
      if (!cells[j]) {
        // Most of the grid lies outside the band: eight cells at a time.
        std::uint64_t eight = 1;
        if (j + 8 <= last) std::memcpy(&eight, cells + j, sizeof eight);
        j += eight ? std::max(1, firstNonZeroByte(eight)) : 8;
        continue;
      }
      const int start = j;
      j = runEnd(cells, j, last);
      // Runs above that end before this one starts touch no later run.
      while (above < aboveEnd && runs[above].end <= start)
        ++above;
      int label = 0;
      for (std::size_t k = above; k < aboveEnd && runs[k].first < j; ++k) {
        const int other = runs[k].label;
        if (!label) {
          label = other;
          continue;
        }
        const int rootAbove = findRoot(parent, other), root = findRoot(parent, label);
        if (rootAbove != root) parent[rootAbove] = root;
      }
      if (!label) {
        label = int(row + std::size_t(start)) + 1;
        parent[label] = label;
        compact[label] = 0;
      }
      if (labels)
        std::fill(labels + row + std::size_t(start), labels + row + std::size_t(j), label);
      runs.push_back({i, start, j, label});
    }
    above = rowStart;
    aboveEnd = runs.size();
  }
}

// Joins the pieces that touch across the edges between strips.
void joinStrips(const std::uint8_t* mask, const int* labels, int* parent, int lowW, int lowH,
                const Strips& strips) {
  for (int strip = 1; strip < strips.count; ++strip) {
    const int j = strips.first(strip);
    for (int i = 0; i < lowH; ++i) {
      const std::size_t at = std::size_t(i) * std::size_t(lowW) + std::size_t(j);
      if (!mask[at] || !mask[at - 1]) continue;
      const int a = findRoot(parent, labels[at - 1]), b = findRoot(parent, labels[at]);
      if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
  }
}

// True when every sum of `count` floats of magnitudes within least … most
// (zeros aside) is exact in double, so that sums in any grouping equal the
// row order's. Each such float is a whole multiple of the unit in the last
// place of `least`, and every partial sum stays below count × most: exact
// while that fits in the double's 53 bits (one bit kept as margin for the
// product's rounding).
bool sumsAreExact(int count, float least, float most) {
  if (most == 0) return true;
  if (!std::isfinite(most) || !(least > 0)) return false;
  int exponent = 0;
  std::frexp(least, &exponent); // least lies in [2^(exponent − 1), 2^exponent)
  const int unit = std::max(exponent - 1, std::numeric_limits<float>::min_exponent - 1) -
                   (std::numeric_limits<float>::digits - 1);
  return double(count) * double(most) < std::ldexp(1.0, unit + 52);
}

// Takes a value's magnitude into the least (non-zero) and greatest.
void widen(float& low, float& high, float value) {
  const float magnitude = std::fabs(value);
  high = std::max(high, magnitude);
  if (magnitude > 0) low = std::min(low, magnitude);
}

double sumInOrder(double sum, const float* values, int n) {
  for (int k = 0; k < n; ++k)
    sum += values[k];
  return sum;
}

// For sums that cannot round: four running sums side by side, so no
// addition waits on the one before it.
double sumAnyOrder(double sum, const float* values, int n) {
  double lanes[4] = {0, 0, 0, 0};
  int k = 0;
  for (; k + 4 <= n; k += 4)
    for (int lane = 0; lane < 4; ++lane)
      lanes[lane] += values[k + lane];
  for (; k < n; ++k)
    lanes[0] += values[k];
  return sum + ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3]));
}

// The cells of one piece that a strip labelled, measured in row order.
// Positions are summed as integers, exact in any order; the luminance sum is
// a double whose additions may round, so the piece also keeps the least
// (non-zero) and greatest magnitude it added, to tell whether its sum joined
// with others in another order still gives the row order's bits.
struct Piece {
  int root = 0;  // the piece's label once its strip is labelled
  int blob = -1; // its blob once the strips are joined
  int count = 0;
  std::int64_t sumX = 0, sumY = 0;
  double sumLum = 0;
  float least = std::numeric_limits<float>::infinity(), most = 0;
  int minX = 1 << 30, minY = 1 << 30, maxX = -(1 << 30), maxY = -(1 << 30);
  std::size_t first = 0; // the cell met first in row order

  // Adds cells first … end − 1 of row i, whose luminances start at `lum`.
  void addRun(int i, int first, int end, const float* lum) {
    const int n = end - first;
    count += n;
    sumX += std::int64_t(n) * (first + end - 1) / 2;
    sumY += std::int64_t(n) * i;
    minX = std::min(minX, first);
    maxX = std::max(maxX, end - 1);
    minY = std::min(minY, i);
    maxY = std::max(maxY, i);
    // The least and greatest magnitudes first, four lanes apart (their
    // order does not matter: no value of the band is NaN).
    float low[4] = {least, least, least, least}, high[4] = {most, most, most, most};
    int k = 0;
    for (; k + 4 <= n; k += 4)
      for (int lane = 0; lane < 4; ++lane)
        widen(low[lane], high[lane], lum[k + lane]);
    for (; k < n; ++k)
      widen(low[0], high[0], lum[k]);
    least = std::min(std::min(low[0], low[1]), std::min(low[2], low[3]));
    most = std::max(std::max(high[0], high[1]), std::max(high[2], high[3]));
    sumLum =
        sumsAreExact(count, least, most) ? sumAnyOrder(sumLum, lum, n) : sumInOrder(sumLum, lum, n);
  }
  // Adds another piece of the same blob; the luminance sum is left to the
  // caller.
  void join(const Piece& o) {
    count += o.count;
    sumX += o.sumX;
    sumY += o.sumY;
    least = std::min(least, o.least);
    most = std::max(most, o.most);
    minX = std::min(minX, o.minX);
    maxX = std::max(maxX, o.maxX);
    minY = std::min(minY, o.minY);
    maxY = std::max(maxY, o.maxY);
    first = std::min(first, o.first);
  }
};

// Measures the pieces a strip labelled from its runs, in row order; a
// root's compact identifier becomes its piece's index + 1. Touches only the
// strip's parents and compact identifiers.
void measureStrip(const std::vector<Run>& runs, int* parent, int* compact, const float* lum,
                  int lowW, std::vector<Piece>& pieces) {
  pieces.clear();
  // Runs in a row and the next mostly share a label: its piece is looked up
  // once per series of them.
  int lastLabel = 0;
  Piece* piece = nullptr;
  for (const Run& run : runs) {
    const std::size_t row = std::size_t(run.row) * std::size_t(lowW);
    if (run.label != lastLabel) {
      lastLabel = run.label;
      const int root = findRoot(parent, lastLabel);
      int& id = compact[std::size_t(root)];
      if (!id) {
        pieces.emplace_back();
        pieces.back().root = root;
        pieces.back().first = row + std::size_t(run.first);
        id = int(pieces.size());
      }
      piece = &pieces[std::size_t(id - 1)];
    }
    piece->addRun(run.row, run.first, run.end, lum + row + std::size_t(run.first));
  }
}

// The luminance of a blob's cells (those whose label's root is `root`)
// summed in row order over its box, for blobs whose pieces' sums could round
// differently when joined.
double sumInRowOrder(const std::uint8_t* mask, const int* labels, int* parent, const float* lum,
                     int lowW, int root, const Piece& box) {
  double sum = 0;
  int lastLabel = 0;
  bool inBlob = false;
  for (int i = box.minY; i <= box.maxY; ++i)
    for (int j = box.minX; j <= box.maxX; ++j) {
      const std::size_t at = std::size_t(i) * std::size_t(lowW) + std::size_t(j);
      if (!mask[at]) continue;
      if (labels[at] != lastLabel) {
        lastLabel = labels[at];
        inBlob = findRoot(parent, lastLabel) == root;
      }
      if (inBlob) sum += lum[at];
    }
  return sum;
}

// Memory kept from one call to the next, grown when a grid needs more; its
// contents are not kept.
template <class T> class Buffer {
public:
  // Starts on a cache line, so that strips of whole lines share none.
  T* get(std::size_t n) {
    if (n > size_) {
      data_.reset(static_cast<T*>(::operator new[](n * sizeof(T), std::align_val_t(64))));
      size_ = n;
    }
    return data_.get();
  }

private:
  struct Free {
    void operator()(T* p) const { ::operator delete[](p, std::align_val_t(64)); }
  };
  std::unique_ptr<T, Free> data_;
  std::size_t size_ = 0;
};

// The grid's working memory, kept between frames so that a frame pays
// neither the allocations nor the page faults of fresh memory.
struct Scratch {
  Buffer<float> lum, across, down;
  Buffer<int> labels, parent, compact, columnOf;
  Buffer<std::uint8_t> mask;
  std::vector<std::vector<Run>> runs;
  std::vector<std::vector<Piece>> pieces;
};

// One scratch waits for the next call; calls at the same time as it is in
// use make their own. Grids of more cells than a 2048 × 2048 one are not
// kept, so a single large frame does not hold its memory for good.
class ScratchShelf {
public:
  std::unique_ptr<Scratch> take() {
    std::lock_guard guard(lock_);
    return kept_ ? std::move(kept_) : std::make_unique<Scratch>();
  }
  void giveBack(std::unique_ptr<Scratch> scratch, std::size_t cells) {
    if (cells > std::size_t(2048) * 2048) return;
    std::lock_guard guard(lock_);
    if (!kept_) kept_ = std::move(scratch);
  }

private:
  std::mutex lock_;
  std::unique_ptr<Scratch> kept_;
};

ScratchShelf& shelf() {
  static ScratchShelf instance;
  return instance;
}

} // namespace

GridSize gridSize(int w, int h, const TRParams& params) {
  const float f = resolutionOf(params);
  GridSize g;
  g.lowW = int(std::floor(float(w) * f));
  g.lowH = int(std::floor(float(h) * f));
  if (g.lowW < 2) g.lowW = 1;
  if (g.lowH < 2) g.lowH = 1;
  g.sx = float(w) / float(g.lowW);
  g.sy = float(h) / float(g.lowH);
  return g;
}

Detection detectBlobs(const float* red, const float* green, const float* blue, int w, int h,
                      const float* lowGrid, const TRParams& params) {
  Detection out;
  const float f = resolutionOf(params);
  const GridSize g = gridSize(w, h, params);
  out.grid = g;
  const int lowW = g.lowW, lowH = g.lowH;
  const std::size_t cells = std::size_t(lowW) * std::size_t(lowH);
  const int radius = core::saturateToInt32(double(params.blur) * 0.5 * double(f) + 0.5);
  const float lo = std::min(params.threshMin, params.threshMax);
  const float hi = std::max(params.threshMin, params.threshMax);
  // A grid this small is labelled and measured on the calling thread alone:
  // in less time than the pool's wake-ups and the passing of the grid
  // between the threads' caches would cost.
  const bool alone = cells < kCellsSplitAcrossThreads;
  std::unique_ptr<Scratch> scratch = shelf().take();
  // Scratch of the grid's size, written whole before it is read, so it is
  // not cleared first: the luminance, and the blur's rows blurred across.
  float* const lum = scratch->lum.get(cells);
  float* const across = radius >= 1 ? scratch->across.get(cells) : nullptr;
  // The band's cells, in memory of the scratch's alignment while the strips
  // write it; copied out at the end.
  std::uint8_t* const mask = scratch->mask.get(cells);
  // A cell's label names the cell that started its piece (its index + 1),
  // so strips label apart without sharing a counter; parents are kept for
  // those cells alone. Labels are read only to join strips, so a grid worked
  // alone, in one strip, keeps none.
  int* const labels = alone ? nullptr : scratch->labels.get(cells);
  int* const parent = scratch->parent.get(cells + 1);
  // Per root, its piece's index + 1 in the strip's pieces; set to 0 where
  // its label starts.
  int* const compact = scratch->compact.get(cells + 1);
  const int threads = threadsTakingPart();
  const Strips strips = stripsOf(lowW, alone ? 1 : threads, 2);
  // Two stages, as one job on the pool or in turn on this thread: the
  // luminance of each row with its blur across; then, per strip of columns,
  // the blur down with the band test, the strip's labelling and its
  // measuring. The blur takes the very steps of blurPlane, in the same order
  // for every value. A grid labelled in one strip still shares the first
  // stage among the pool's threads when it is large enough to repay their
  // wake-up (its reads of the planes wait on memory and split cleanly), and
  // when this thread is not part of other parallel work, whose threads are
  // then busy with rows of their own.
  const bool shared =
      threads > 1 &&
      (!alone || (cells >= kCellsSampledAcrossThreads && !core::insideParallelWork()));
  const bool rowsShared = shared && alone;
  const int rowPieces = shared ? std::min((lowH + 3) / 4, 4 * threads) : 1;
  // Where the blur down writes, and the measuring reads, the cells' values.
  // When other threads sampled the rows, into memory that this thread alone
  // writes: the luminance's lines are still held in the other threads'
  // caches, and writing over them would fetch each one first.
  float* const values = rowsShared && across ? scratch->down.get(cells) : lum;
  // The picture's column under each grid column, worked out once.
  int* const columnOf = scratch->columnOf.get(std::size_t(lowW));
  if (red)
    for (int j = 0; j < lowW; ++j)
      columnOf[j] = std::min(int(float(j) * g.sx), w - 1);
  const auto sampleRow = [&](int i) {
    float* row = lum + std::size_t(i) * std::size_t(lowW);
    if (red) {
      const int py = std::min(int(float(i) * g.sy), h - 1);
      const std::size_t line = std::size_t(py) * std::size_t(w);
      const float *r = red + line, *gr = green + line, *b = blue + line;
      const int* px = columnOf;
      for (int j = 0; j < lowW; ++j)
        row[j] = 0.2126f * r[px[j]] + 0.7152f * gr[px[j]] + 0.0722f * b[px[j]];
    } else {
      const float* texel = lowGrid + std::size_t(i) * std::size_t(lowW) * 4;
      for (int j = 0; j < lowW; ++j, texel += 4)
        row[j] = 0.2126f * texel[0] + 0.7152f * texel[1] + 0.0722f * texel[2];
    }
  };
  // Four rows of the planes read side by side: twelve streams of reads in
  // flight rather than three, so the waits on memory overlap.
  const auto sampleFour = [&](int i) {
    const float* from[4][3];
    float* to[4];
    for (int k = 0; k < 4; ++k) {
      const int py = std::min(int(float(i + k) * g.sy), h - 1);
      const std::size_t line = std::size_t(py) * std::size_t(w);
      from[k][0] = red + line;
      from[k][1] = green + line;
      from[k][2] = blue + line;
      to[k] = lum + std::size_t(i + k) * std::size_t(lowW);
    }
    const int* px = columnOf;
    for (int j = 0; j < lowW; ++j) {
      const int x = px[j];
      for (int k = 0; k < 4; ++k)
        to[k][j] = 0.2126f * from[k][0][x] + 0.7152f * from[k][1][x] + 0.0722f * from[k][2][x];
    }
  };
  // Rows are sampled and blurred across four at a time, the four blurs side
  // by side.
  const auto rowRange = [&](int firstRow, int endRow) {
    for (int i = firstRow; i < endRow; i += 4) {
      const int n = std::min(4, endRow - i);
      if (red && n == 4)
        sampleFour(i);
      else
        for (int k = 0; k < n; ++k)
          sampleRow(i + k);
      const std::size_t at = std::size_t(i) * std::size_t(lowW);
      if (across) {
        boxBlurLines(lum + at, across + at, n, lowW, std::size_t(lowW), radius);
      } else if (rowsShared) {
        // Unblurred values are final: their band test is done here too, so
        // that only the mask passes to the labelling thread.
        bandRow(lum + at, mask + at, n * lowW, lo, hi);
      }
    }
  };
  // A piece is a whole number of groups of four rows (the last group may be
  // shorter).
  const auto rows = [&](int piece) {
    int firstGroup = 0, endGroup = 0;
    chunkRange((lowH + 3) / 4, rowPieces, piece, firstGroup, endGroup);
    rowRange(4 * firstGroup, std::min(lowH, 4 * endGroup));
  };
  // Each strip's pieces, measured while the strip is still in the cache.
  std::vector<std::vector<Piece>>& pieces = scratch->pieces;
  std::vector<std::vector<Run>>& runs = scratch->runs;
  pieces.resize(std::size_t(strips.count));
  runs.resize(std::size_t(strips.count));
  const auto labelAndMeasure = [&](int strip) {
    const int first = strips.first(strip), last = strips.first(strip + 1);
    // The strip's lists are held in locals while they grow: the lists of
    // neighbouring strips lie side by side, and growing them in place would
    // pass their shared cache lines between threads at every run.
    std::vector<Run> stripRuns = std::move(runs[std::size_t(strip)]);
    std::vector<Piece> stripPieces = std::move(pieces[std::size_t(strip)]);
    labelStrip(mask, labels, parent, compact, lowW, lowH, first, last, stripRuns);
    measureStrip(stripRuns, parent, compact, values, lowW, stripPieces);
    runs[std::size_t(strip)] = std::move(stripRuns);
    pieces[std::size_t(strip)] = std::move(stripPieces);
  };
  const auto columns = [&](int strip) {
    const int first = strips.first(strip), last = strips.first(strip + 1);
    if (across) blurColumns(across, values, lowW, lowH, radius, first, last);
    if (across || !rowsShared)
      for (int i = 0; i < lowH; ++i) {
        const std::size_t at = std::size_t(i) * std::size_t(lowW) + std::size_t(first);
        bandRow(values + at, mask + at, last - first, lo, hi);
      }
    labelAndMeasure(strip);
  };
  if (rowsShared) {
    // Only the rows: a blur down split into strips among the threads reads
    // every strip's rows from other threads' caches, a line at a time, which
    // costs more than this thread reading them in order.
    runRanges(rowPieces, [&](int first, int last) {
      for (int piece = first; piece < last; ++piece)
        rows(piece);
    });
    columns(0);
  } else if (shared) {
    runStages({{rowPieces, rows}, {strips.count, columns}});
  } else {
    rows(0);
    columns(0);
  }
  joinStrips(mask, labels, parent, lowW, lowH, strips);

  // The pieces of one blob joined: first the pieces whose root is the
  // blob's, then the others, found through their root's compact identifier
  // in the strip of its cell.
  std::vector<Piece> joined;
  std::vector<int> pieceCount;
  const auto pieceOf = [&](int root) -> Piece& {
    const int column = (root - 1) % lowW;
    return pieces[std::size_t(column / strips.step)][std::size_t(compact[std::size_t(root)] - 1)];
  };
  for (auto& stripPieces : pieces)
    for (Piece& piece : stripPieces)
      if (findRoot(parent, piece.root) == piece.root) {
        piece.blob = int(joined.size());
        joined.push_back(piece);
        pieceCount.push_back(1);
      }
  for (auto& stripPieces : pieces)
    for (Piece& piece : stripPieces) {
      if (piece.blob >= 0) continue;
      piece.blob = pieceOf(findRoot(parent, piece.root)).blob;
      Piece& blob = joined[std::size_t(piece.blob)];
      blob.join(piece);
      ++pieceCount[std::size_t(piece.blob)];
    }
  // A blob within one strip has its row-order sum already; one spread over
  // several adds its pieces' sums when no addition can round, else adds its
  // cells again in row order.
  for (auto& stripPieces : pieces)
    for (const Piece& piece : stripPieces) {
      Piece& blob = joined[std::size_t(piece.blob)];
      if (pieceCount[std::size_t(piece.blob)] == 1 || piece.root == blob.root) continue;
      if (sumsAreExact(blob.count, blob.least, blob.most)) blob.sumLum += piece.sumLum;
    }
  for (std::size_t k = 0; k < joined.size(); ++k) {
    Piece& blob = joined[k];
    if (pieceCount[k] > 1 && !sumsAreExact(blob.count, blob.least, blob.most))
      blob.sumLum = sumInRowOrder(mask, labels, parent, values, lowW, blob.root, blob);
  }

  const float inv = 1.0f / f;
  for (const Piece& a : joined) {
    Blob blob;
    blob.area = float(a.count) * inv * inv;
    blob.cx = float(double(a.sumX) / a.count) * inv;
    blob.cy = float(double(a.sumY) / a.count) * inv;
    blob.x0 = float(a.minX) * inv;
    blob.y0 = float(a.minY) * inv;
    blob.x1 = float(a.maxX + 1) * inv;
    blob.y1 = float(a.maxY + 1) * inv;
    blob.w = float(a.maxX - a.minX + 1) * inv;
    blob.h = float(a.maxY - a.minY + 1) * inv;
    blob.value = float(a.sumLum / a.count);
    out.blobs.push_back(blob);
  }
  // Largest first; equal areas in the order a row-order pass meets them, so
  // results repeat on any number of strips.
  std::vector<std::size_t> order(joined.size());
  for (std::size_t k = 0; k < order.size(); ++k)
    order[k] = k;
  const std::size_t keep = std::min(order.size(), std::size_t(std::max(0, params.blobCount)));
  std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(keep), order.end(),
                    [&](std::size_t a, std::size_t b) {
                      if (out.blobs[a].area != out.blobs[b].area)
                        return out.blobs[a].area > out.blobs[b].area;
                      return joined[a].first < joined[b].first;
                    });
  std::vector<Blob> sorted(keep);
  for (std::size_t k = 0; k < keep; ++k)
    sorted[k] = out.blobs[order[k]];
  out.blobs = std::move(sorted);
  out.mask.assign(mask, mask + cells);
  shelf().giveBack(std::move(scratch), cells);
  return out;
}

void dropSmallBlobs(std::vector<Blob>& blobs, int boxWidth, float minBlobSize) {
  if (!(minBlobSize > 0)) return;
  const float side = float(boxWidth) * minBlobSize;
  const float least = side * side;
  std::erase_if(blobs, [least](const Blob& b) { return b.area < least; });
}

} // namespace tarn::effects::tracer
