/*
 * Supplies the pixel work of the point tracker, from image resampling to corner picking and flow.
 * buildTrackPyramid takes the gradients of an image, stores both as a level, shrinks the image and
 * repeats; trackPointLK then walks two such pyramids from the coarsest shared level to the finest,
 * refining one displacement. Reads past a border give the nearest edge pixel, and several loops
 * have a direct path for interior pixels beside a clamped one, so a change to one usually needs
 * the same change in the other. Nothing is kept between calls.
 */
#include "core/scene/track_image.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "core/base/numeric.h"
#include "core/model/tracker_data.h"

// The window and row loops are built for AVX2 too, picked at run time.
#define TARN_TRACK_CLONES __attribute__((target_clones("avx2", "default")))

namespace tarn::core {
namespace {

// Keeps a coordinate where floor() and the clamped reads behave (NaN too).
double tameCoordinate(double v, std::int32_t size) {
  // The negated comparison is also true for NaN, which therefore ends up at −1. Stopping one pixel
  // outside loses nothing, since both columns read from there clamp to the same edge pixel.
  if (!(v >= -1.0)) return -1.0;
  if (!(v <= double(size))) return double(size);
  return v;
}

// Sums of gradient products over a window, forming a symmetric 2 × 2 matrix. Its determinant falls
// to zero when the window is flat or all its gradients lie along one line.
struct Tensor {
  double sxx = 0, syy = 0, sxy = 0;
  double det() const { return sxx * syy - sxy * sxy; }
};

// The weights add up to 1, so filtering leaves a flat area at its brightness.
constexpr double kTaps[5] = {1.0 / 16, 4.0 / 16, 6.0 / 16, 4.0 / 16, 1.0 / 16};

constexpr int kWindow = 7; // half width of the 15 × 15 flow window

// Nearest pixel, kept far from the 64-bit limits so window offsets around it
// cannot overflow (reads are clamped into the image anyway).
std::int64_t pixelIndex(double v) {
  constexpr double kLimit = 1e15;
  return saturateToInt64(std::round(std::clamp(v, -kLimit, kLimit)));
}

// One interior row of the 3-10-3 derivatives.
TARN_TRACK_CLONES void gradientRow(const float* up, const float* mid, const float* down, float* gx,
                                   float* gy, std::size_t stride) {
  // The first and last columns are left unwritten because they lack a neighbour; trackGradients
  // fills them. On a ramp rising by 1 per column each difference is 2, giving (6 + 20 + 6) / 32 =
  // 1.
  for (std::size_t x = 1; x + 1 < stride; ++x) {
    const double a = up[x - 1], b = up[x], c = up[x + 1], d = mid[x - 1], f = mid[x + 1];
    const double p = down[x - 1], q = down[x], r = down[x + 1];
    gx[x] = float((3 * (c - a) + 10 * (f - d) + 3 * (r - p)) / 32);
    gy[x] = float((3 * (p - a) + 10 * (q - b) + 3 * (r - c)) / 32);
  }
}

// One row of 2 × 2 means from the two input rows starting at `top`.
TARN_TRACK_CLONES void halveRow(const float* top, std::size_t stride, float* out,
                                std::size_t width) {
  // Reads 2 × width floats from each of two rows, so the caller must ensure that the image is at
  // least two pixels in both directions.
  const float* bottom = top + stride;
  for (std::size_t x = 0; x < width; ++x) {
    const double sum = double(top[2 * x]) + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1];
    out[x] = float(sum / 4);
  }
}

// One output row of the vertical 1-4-6-4-1 pass over five input rows.
TARN_TRACK_CLONES void filterRows(const float* const rows[5], float* out, std::size_t width) {
  // The row pointers may repeat, as they do at the top and bottom of an image. The sum runs in
  // double and is rounded to float once.
  for (std::size_t x = 0; x < width; ++x) {
    double sum = kTaps[0] * rows[0][x];
    for (int k = 1; k < 5; ++k)
      sum += kTaps[k] * rows[k][x];
    out[x] = float(sum);
  }
}

} // namespace

double sampleTrackImage(const TrackImage& image, double x, double y) {
  if (!image.valid()) return 0.0;
  x = tameCoordinate(x, image.width);
  y = tameCoordinate(y, image.height);
  const double fx = std::floor(x), fy = std::floor(y);
  const std::int64_t ix = std::int64_t(fx), iy = std::int64_t(fy);
  const double ax = x - fx, ay = y - fy;
  double p00, p10, p01, p11;
  // The direct path needs the right and lower neighbours to exist as well, hence the + 1 in both
  // upper bounds.
  if (ix >= 0 && iy >= 0 && ix + 1 < image.width && iy + 1 < image.height) {
    const float* row =
        image.pixels.data() + std::size_t(iy) * std::size_t(image.width) + std::size_t(ix);
    p00 = row[0];
    p10 = row[1];
    p01 = row[image.width];
    p11 = row[image.width + 1];
  } else {
    // At x = −0.5 the columns −1 and 0 both clamp to column 0, so the blend returns the edge value
    // whatever the weight.
    p00 = image.at(ix, iy);
    p10 = image.at(ix + 1, iy);
    p01 = image.at(ix, iy + 1);
    p11 = image.at(ix + 1, iy + 1);
  }
  // Blends along x in both rows, then between the rows. With p00 = 10, p10 = 20 and ax = 0.25, top
  // is 12.5.
  const double top = p00 + (p10 - p00) * ax;
  const double bottom = p01 + (p11 - p01) * ax;
  return top + (bottom - top) * ay;
}

TrackImage cropTrackImage(const TrackImage& image, std::int64_t x0, std::int64_t y0, std::int32_t w,
                          std::int32_t h) {
  if (w <= 0 || h <= 0 || !image.valid()) return {};
  TrackImage out(w, h);
  // Columns inside the image are copied as runs; only the edge-extended
  // columns on either side are read clamped.
  const std::int64_t inFirst = std::clamp<std::int64_t>(-x0, 0, w);
  // The lower bound inFirst keeps the run from having negative length when the crop misses the
  // image. For a width of 10, x0 = −2 and w = 5, inFirst is 2 and inEnd is 5: two columns repeat
  // the edge and three are copied from source columns 0 to 2.
  const std::int64_t inEnd = std::clamp<std::int64_t>(std::int64_t(image.width) - x0, inFirst, w);
  for (std::int32_t i = 0; i < h; ++i) {
    float* dst = out.pixels.data() + std::size_t(i) * std::size_t(w);
    const std::int64_t y = std::clamp<std::int64_t>(y0 + i, 0, image.height - 1);
    const float* src = image.pixels.data() + std::size_t(y) * std::size_t(image.width);
    for (std::int64_t j = 0; j < inFirst; ++j)
      dst[j] = image.at(x0 + j, y);
    // The test also avoids forming source pointers outside the row when there is nothing to copy.
    if (inEnd > inFirst) std::copy(src + (x0 + inFirst), src + (x0 + inEnd), dst + inFirst);
    for (std::int64_t j = inEnd; j < w; ++j)
      dst[j] = image.at(x0 + j, y);
  }
  return out;
}

TrackGradients trackGradients(const TrackImage& image) {
  TrackGradients g;
  if (!image.valid()) return g;
  g.gx = TrackImage(image.width, image.height);
  g.gy = TrackImage(image.width, image.height);
  const std::size_t stride = std::size_t(image.width);
  for (std::int32_t y = 0; y < image.height; ++y) {
    // Inside the image the neighbours are read directly; the same sums as
    // the clamped reads at the border below.
    if (y > 0 && y + 1 < image.height && image.width > 2) {
      const float* up = image.pixels.data() + std::size_t(y - 1) * stride;
      const float* mid = up + stride;
      const float* down = mid + stride;
      float* gx = g.gx.pixels.data() + std::size_t(y) * stride;
      float* gy = g.gy.pixels.data() + std::size_t(y) * stride;
      gradientRow(up, mid, down, gx, gy, stride);
    }
    // Must match the condition of the direct path above, because it decides which pixels the loop
    // below leaves to gradientRow.
    const bool inner = y > 0 && y + 1 < image.height && image.width > 2;
    // On inner rows x jumps from 0 straight to the last column, so only the two border pixels are
    // computed here; other rows visit every column. For a width of 100 the inner visits are 0 and
    // 99.
    for (std::int32_t x = 0; x < image.width; x = (inner && x == 0) ? image.width - 1 : x + 1) {
      // At a border one neighbour clamps onto the pixel itself, so the difference spans one pixel
      // instead of two: a unit ramp gives 0.5 there, not 1.
      const double a = image.at(x - 1, y - 1), b = image.at(x, y - 1), c = image.at(x + 1, y - 1);
      const double d = image.at(x - 1, y), f = image.at(x + 1, y);
      const double p = image.at(x - 1, y + 1), q = image.at(x, y + 1), r = image.at(x + 1, y + 1);
      const std::size_t at = std::size_t(y) * std::size_t(image.width) + std::size_t(x);
      g.gx.pixels[at] = float((3 * (c - a) + 10 * (f - d) + 3 * (r - p)) / 32);
      g.gy.pixels[at] = float((3 * (p - a) + 10 * (q - b) + 3 * (r - c)) / 32);
    }
  }
  return g;
}

TrackImage halveTrackImage(const TrackImage& image) {
  if (!image.valid()) return {};
  // An odd last row or column is dropped: a width of 5 gives 2 output columns made from input
  // columns 0 to 3.
  TrackImage out(std::max(image.width / 2, 1), std::max(image.height / 2, 1));
  if (image.width >= 2 && image.height >= 2) {
    // Every 2 × 2 block lies inside the image: rows are read directly.
    const std::size_t stride = std::size_t(image.width);
    for (std::int32_t y = 0; y < out.height; ++y)
      halveRow(image.pixels.data() + std::size_t(2 * y) * stride, stride,
               out.pixels.data() + std::size_t(y) * std::size_t(out.width), std::size_t(out.width));
    return out;
  }
  // Reached only when one side is a single pixel. The clamped read then counts that pixel twice,
  // so dividing by 4 still gives a proper mean.
  for (std::int32_t y = 0; y < out.height; ++y) {
    for (std::int32_t x = 0; x < out.width; ++x) {
      const double sum = double(image.at(2 * x, 2 * y)) + image.at(2 * x + 1, 2 * y) +
                         image.at(2 * x, 2 * y + 1) + image.at(2 * x + 1, 2 * y + 1);
      out.pixels[std::size_t(y) * std::size_t(out.width) + std::size_t(x)] = float(sum / 4);
    }
  }
  return out;
}

TrackImage cropHalvedTrackImage(const TrackImage& image, std::int64_t x0, std::int64_t y0,
                                std::int32_t w, std::int32_t h) {
  if (w <= 0 || h <= 0 || !image.valid()) return {};
  const std::int64_t halfWidth = std::max(image.width / 2, 1);
  const std::int64_t halfHeight = std::max(image.height / 2, 1);
  TrackImage out(w, h);
  // With a side of one pixel the second row or column of a block does not exist, so the clamped
  // reads are needed.
  const bool inside = image.width >= 2 && image.height >= 2;
  const std::size_t stride = std::size_t(image.width);
  for (std::int32_t i = 0; i < h; ++i) {
    // Clamping happens in half-size coordinates, before doubling, as it would when cropping an
    // already halved image. For an image 5 pixels wide, hx stops at 1 and column 4 is never read.
    const std::int64_t hy = std::clamp<std::int64_t>(y0 + i, 0, halfHeight - 1);
    float* dst = out.pixels.data() + std::size_t(i) * std::size_t(w);
    const float* top = image.pixels.data() + std::size_t(2 * hy) * stride;
    for (std::int32_t j = 0; j < w; ++j) {
      const std::int64_t hx = std::clamp<std::int64_t>(x0 + j, 0, halfWidth - 1);
      // The same sum, in the same order, as halving the whole frame.
      const double sum =
          inside ? double(top[2 * hx]) + top[2 * hx + 1] + top[stride + std::size_t(2 * hx)] +
                       top[stride + std::size_t(2 * hx) + 1]
                 : double(image.at(2 * hx, 2 * hy)) + image.at(2 * hx + 1, 2 * hy) +
                       image.at(2 * hx, 2 * hy + 1) + image.at(2 * hx + 1, 2 * hy + 1);
      dst[j] = float(sum / 4);
    }
  }
  return out;
}

TrackImage downsampleTrackImage(const TrackImage& image) {
  if (!image.valid()) return {};
  // The horizontal pass halves only the width; the full height is kept for the vertical pass.
  TrackImage wide(std::max(image.width / 2, 1), image.height);
  for (std::int32_t y = 0; y < wide.height; ++y) {
    const float* src = image.pixels.data() + std::size_t(y) * std::size_t(image.width);
    float* dst = wide.pixels.data() + std::size_t(y) * std::size_t(wide.width);
    for (std::int32_t j = 0; j < wide.width; ++j) {
      double sum = 0;
      // Output j is centred on input 2j and needs inputs 2j − 2 to 2j + 2. Because of this
      // centring a point at x lies at x / 2 one level down, with no half-pixel offset, which
      // trackPointLK relies on when it scales coordinates.
      if (j >= 1 && 2 * j + 2 < image.width) {
        const float* p = src + (2 * j - 2);
        for (int k = 0; k < 5; ++k)
          sum += kTaps[k] * p[k];
      } else {
        // For j = 0 the taps read columns 0, 0, 0, 1 and 2, so the edge pixel gets 11/16 of the
        // weight.
        for (int k = 0; k < 5; ++k)
          sum += kTaps[k] * image.at(2 * j - 2 + k, y);
      }
      dst[j] = float(sum);
    }
  }
  // The vertical pass runs along whole rows, each output row a weighted sum
  // of five input rows with the same sums as a pixel-by-pixel walk.
  TrackImage out(wide.width, std::max(image.height / 2, 1));
  const std::size_t width = std::size_t(out.width);
  for (std::int32_t i = 0; i < out.height; ++i) {
    const float* rows[5];
    for (int k = 0; k < 5; ++k) {
      // Clamping the row index repeats the edge rows, as the clamped reads do in the horizontal
      // pass.
      const std::int32_t y = std::clamp(2 * i - 2 + k, 0, wide.height - 1);
      rows[k] = wide.pixels.data() + std::size_t(y) * width;
    }
    filterRows(rows, out.pixels.data() + std::size_t(i) * width, width);
  }
  return out;
}

TrackPyramid buildTrackPyramid(TrackImage image, int n) {
  TrackPyramid pyramid;
  if (!image.valid() || n < 1) return pyramid;
  TrackImage current = std::move(image);
  while (true) {
    // Gradients and size are taken before the image is moved into its level. They are measured
    // afresh on each level, so they are in that level's own pixels.
    TrackGradients g = trackGradients(current);
    const bool small = current.width <= 23 || current.height <= 23;
    pyramid.push_back(TrackLevel{std::move(current), std::move(g.gx), std::move(g.gy)});
    // The size test comes after storing, so even a tiny image gives one level. With n = 4, a 100 ×
    // 60 image gives 100 × 60, 50 × 30 and 25 × 15, then stops.
    if (small || int(pyramid.size()) >= n) break;
    // Reads the stored copy, since current has been moved from.
    current = downsampleTrackImage(pyramid.back().image);
  }
  return pyramid;
}

std::vector<Vec2> detectTrackFeatures(const TrackLevel& level, const TrackSample& pose,
                                      double boxWidth, double boxHeight, Vec2 origin,
                                      int maxCount) {
  std::vector<Vec2> features;
  if (!level.gx.valid() || !level.gy.valid() || maxCount <= 0) return features;
  const double s = pose.scale;
  const double theta = pose.rotation * std::numbers::pi / 180.0;
  const double hw = s * boxWidth / 2, hh = s * boxHeight / 2;
  // Half the box diagonal: a square reaching this far from the centre covers the box at any
  // rotation.
  const double g = std::hypot(hw, hh);
  // A NaN or infinite pose would make the grid bounds below meaningless.
  if (!std::isfinite(g) || !std::isfinite(pose.x) || !std::isfinite(pose.y) ||
      !std::isfinite(theta))
    return features;
  const double cs = std::cos(theta), sn = std::sin(theta);

  struct Candidate {
    Vec2 p;
    double score;
  };
  std::vector<Candidate> candidates;
  // The walk is bounded by the crop the level holds: candidates outside it
  // would only read edge-extended pixels.
  const double steps = std::floor(2 * g / 2);
  // Grid points are 2 pixels apart and their number grows with the square of steps, so an
  // oversized box returns no features rather than walking millions of points.
  if (steps > 4096) return features;
  for (double iy = 0; iy <= steps; ++iy) {
    const double y = pose.y - g + 2 * iy;
    for (double ix = 0; ix <= steps; ++ix) {
      const double x = pose.x - g + 2 * ix;
      const double dx = x - pose.x, dy = y - pose.y;
      // Turns the offset into the box's own axes and drops points within 3 pixels of its sides,
      // the half width of the 7 × 7 window summed below. A box under 6 pixels in either direction
      // yields nothing.
      if (std::abs(dx * cs + dy * sn) > hw - 3 || std::abs(dy * cs - dx * sn) > hh - 3) continue;
      // The pose is in frame coordinates; subtracting the origin gives pixels of the level.
      const std::int64_t cx = pixelIndex(x - origin.x);
      const std::int64_t cy = pixelIndex(y - origin.y);
      Tensor t;
      // The direct path also needs both gradient images to be the same size, because one offset
      // and stride index the two.
      if (cx >= 3 && cy >= 3 && cx + 3 < level.gx.width && cy + 3 < level.gx.height &&
          level.gy.width == level.gx.width && level.gy.height == level.gx.height) {
        const std::size_t stride = std::size_t(level.gx.width);
        const std::size_t first = std::size_t(cy - 3) * stride + std::size_t(cx - 3);
        for (int v = 0; v < 7; ++v) {
          const float* rx = level.gx.pixels.data() + first + std::size_t(v) * stride;
          const float* ry = level.gy.pixels.data() + first + std::size_t(v) * stride;
          for (int u = 0; u < 7; ++u) {
            const double gx = rx[u], gy = ry[u];
            t.sxx += gx * gx;
            t.syy += gy * gy;
            t.sxy += gx * gy;
          }
        }
      } else {
        for (std::int64_t v = cy - 3; v <= cy + 3; ++v) {
          for (std::int64_t u = cx - 3; u <= cx + 3; ++u) {
            const double gx = level.gx.at(u, v), gy = level.gy.at(u, v);
            t.sxx += gx * gx;
            t.syy += gy * gy;
            t.sxy += gx * gy;
          }
        }
      }
      const double half = (t.sxx + t.syy) / 2;
      // The smaller eigenvalue of the matrix, high only where gradients vary in two directions.
      // With sxx = 5, syy = 3 and sxy = 0, half is 4, the root is 1 and the score is 3; a straight
      // edge scores about 0. The max guards the root against a slightly negative rounding result.
      const double score = half - std::sqrt(std::max(0.0, half * half - t.det()));
      candidates.push_back({{x, y}, score});
    }
  }
  if (candidates.empty()) return features;
  // A stable sort keeps equal scores in scan order, so the choice is repeatable.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  // Features must beat 2 % of the best score; the absolute minimum stops a flat image from
  // offering noise as corners.
  const double threshold = std::max(1e-7, 0.02 * candidates.front().score);
  for (const Candidate& c : candidates) {
    // Scores only fall from here on, so the first one too low ends the search.
    if (!(c.score > threshold) || int(features.size()) >= maxCount) break;
    bool crowded = false;
    for (const Vec2& f : features) {
      const double ddx = f.x - c.p.x, ddy = f.y - c.p.y;
      // Compares squared distances. Stronger points are already in the list, so the weaker of two
      // close points is dropped.
      if (ddx * ddx + ddy * ddy < 36.0) {
        crowded = true;
        break;
      }
    }
    if (!crowded) features.push_back(c.p);
  }
  return features;
}

namespace {

constexpr int kSide = 2 * kWindow + 1;
// Window rows are kept 16 floats apart so each row is two 8-wide vectors; the
// last column is padding, zero in the gradient windows and never summed.
constexpr int kStride = 16;
constexpr int kCount = kSide * kStride;

// Whether the window around (x, y), one column wider than the padding needs,
// lies inside the image so its pixels can be read without clamping.
bool interiorWindow(const TrackImage& image, double fx, double fy) {
  // windowMismatch reads 16 columns plus a right neighbour, up to fx + 9, while rows reach only fy
  // + 8; hence the different margins. NaN fails the comparisons and takes the clamped path.
  return fx - kWindow >= 0 && fy - kWindow >= 0 && fx + kWindow + 2 < double(image.width) &&
         fy + kWindow + 1 < double(image.height) && image.valid();
}

// Reads the flow window centred on (x, y) in float. The window moves as a
// whole, so inside the image one set of bilinear weights serves every pixel
// and no read needs clamping; near the edges each pixel is read clamped.
void sampleWindow(const TrackImage& image, double x, double y, float* out) {
  const double fx = std::floor(x), fy = std::floor(y);
  if (interiorWindow(image, fx, fy)) {
    const float ax = float(x - fx), ay = float(y - fy);
    // The four weights sum to 1. For ax = 0.25 and ay = 0.5 they are 0.375, 0.125, 0.375 and
    // 0.125.
    const float w00 = (1 - ax) * (1 - ay), w10 = ax * (1 - ay), w01 = (1 - ax) * ay, w11 = ax * ay;
    const std::size_t stride = std::size_t(image.width);
    const float* row =
        image.pixels.data() + (std::size_t(fy) - kWindow) * stride + std::size_t(fx) - kWindow;
    for (int v = 0; v < kSide; ++v, row += stride, out += kStride) {
      const float* next = row + stride;
      for (int u = 0; u < kSide; ++u)
        out[u] = w00 * row[u] + w10 * row[u + 1] + w01 * next[u] + w11 * next[u + 1];
      // windowMismatch multiplies the padding column too, so it must hold a defined value.
      out[kSide] = 0;
    }
    return;
  }
  for (int v = -kWindow; v <= kWindow; ++v, out += kStride) {
    for (int u = -kWindow; u <= kWindow; ++u)
      out[u + kWindow] = float(sampleTrackImage(image, x + u, y + v));
    out[kSide] = 0;
  }
}

// The right-hand side of the 2 × 2 system that trackPointLK solves for each step.
struct Mismatch {
  float bx = 0, by = 0;
};

// Column sums of a window's padded rows, added up over the real columns.
Mismatch addColumns(const float* sx, const float* sy) {
  Mismatch m;
  for (int u = 0; u < kSide; ++u) {
    m.bx += sx[u];
    m.by += sy[u];
  }
  return m;
}

// The gradient-weighted difference between window `ia` of the first image and
// the window of `image` around (x, y), sampled and summed in one pass; each
// column keeps its own sum so the rows run 8 wide.
TARN_TRACK_CLONES Mismatch windowMismatch(const TrackImage& image, double x, double y,
                                          const float* ia, const float* ga, const float* ha) {
  float sx[kStride] = {}, sy[kStride] = {};
  const double fx = std::floor(x), fy = std::floor(y);
  if (interiorWindow(image, fx, fy)) {
    const float ax = float(x - fx), ay = float(y - fy);
    const float w00 = (1 - ax) * (1 - ay), w10 = ax * (1 - ay), w01 = (1 - ax) * ay, w11 = ax * ay;
    const std::size_t stride = std::size_t(image.width);
    const float* row =
        image.pixels.data() + (std::size_t(fy) - kWindow) * stride + std::size_t(fx) - kWindow;
    for (int v = 0; v < kSide; ++v, row += stride) {
      const float* next = row + stride;
      const int at = v * kStride;
      // Runs over the padding column to fill whole vectors. The gradient windows are zero there,
      // and addColumns leaves that column out.
      for (int u = 0; u < kStride; ++u) {
        const float b = w00 * row[u] + w10 * row[u + 1] + w01 * next[u] + w11 * next[u + 1];
        // First image minus second: this sign makes the solved step an addition to the
        // displacement.
        const float e = ia[at + u] - b;
        sx[u] += ga[at + u] * e;
        sy[u] += ha[at + u] * e;
      }
    }
    return addColumns(sx, sy);
  }
  float ib[kCount];
  // Near an edge the window is sampled into a buffer first, then summed in the same way.
  sampleWindow(image, x, y, ib);
  for (int v = 0; v < kSide; ++v) {
    const int at = v * kStride;
    for (int u = 0; u < kStride; ++u) {
      const float e = ia[at + u] - ib[at + u];
      sx[u] += ga[at + u] * e;
      sy[u] += ha[at + u] * e;
    }
  }
  return addColumns(sx, sy);
}

} // namespace

std::optional<Vec2> trackPointLK(const TrackPyramid& a, const TrackPyramid& b, Vec2 point,
                                 Vec2 guess) {
  if (a.empty() || b.empty()) return std::nullopt;
  // Levels are matched by index, so the walk starts at the coarsest level both pyramids have.
  const int top = int(std::min(a.size(), b.size())) - 1;
  // The guess shrinks to the coarsest level's pixels: with three levels, 8 becomes 2.
  double gx = guess.x / double(1 << top), gy = guess.y / double(1 << top);
  alignas(32) float ia[kCount], ga[kCount], ha[kCount];
  for (int level = top; level >= 0; --level) {
    const TrackLevel& la = a[std::size_t(level)];
    const TrackLevel& lb = b[std::size_t(level)];
    const double scale = 1.0 / double(1 << level);
    const double px = point.x * scale, py = point.y * scale;
    // The window of the first image and its gradients stay fixed for the whole level, so the
    // matrix is summed once and only the second image is sampled again in each iteration.
    sampleWindow(la.image, px, py, ia);
    sampleWindow(la.gx, px, py, ga);
    sampleWindow(la.gy, px, py, ha);
    Tensor t;
    for (int v = 0; v < kSide; ++v) {
      for (int u = 0; u < kSide; ++u) {
        const int k = v * kStride + u;
        t.sxx += double(ga[k]) * ga[k];
        t.syy += double(ha[k]) * ha[k];
        t.sxy += double(ga[k]) * ha[k];
      }
    }
    const double det = t.det();
    // Too little texture at any level, not just the finest, gives up the point. The negated test
    // also rejects NaN.
    if (!(det >= 1e-9)) return std::nullopt;
    double rx = 0, ry = 0;
    for (int iteration = 0; iteration < 20; ++iteration) {
      const Mismatch m = windowMismatch(lb.image, px + gx + rx, py + gy + ry, ia, ga, ha);
      // Solves the 2 × 2 system by Cramer's rule. With sxx = 4, syy = 2, sxy = 0, bx = 2 and by =
      // 1, det is 8 and both steps are 0.5.
      const double dx = (t.syy * m.bx - t.sxy * m.by) / det;
      const double dy = (t.sxx * m.by - t.sxy * m.bx) / det;
      rx += dx;
      ry += dy;
      if (!(std::isfinite(rx) && std::isfinite(ry))) return std::nullopt;
      // Stops once a step is shorter than 0.01 pixel of this level. Using up all 20 iterations is
      // not a failure; the last estimate is kept.
      if (dx * dx + dy * dy < 1e-4) break;
    }
    if (!(std::isfinite(rx) && std::isfinite(ry))) return std::nullopt;
    if (level > 0) {
      // One pixel here is two on the next finer level: 2 from above plus a refinement of 0.5
      // carries down as 5.
      gx = (gx + rx) * 2;
      gy = (gy + ry) * 2;
    } else {
      gx += rx;
      gy += ry;
    }
  }
  return Vec2{gx, gy};
}

} // namespace tarn::core
