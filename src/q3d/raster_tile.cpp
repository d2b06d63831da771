#include "q3d/raster_tile.h"

#include "q3d/display_transform.h"
#include "q3d/environment.h"
#include "q3d/parallel.h"
#include "q3d/raster_math.h"
#include "q3d/scan_convert.h"
#include "q3d/shade_sample.h"
#include "q3d/tile_borders.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace tarn::q3d {
namespace {

constexpr double kEmptyDepth = 1e30;
constexpr std::uint32_t kNoTriangle = std::numeric_limits<std::uint32_t>::max();
constexpr int kFragments = 6;
constexpr std::size_t kShareList = 16;

struct RasterSample {
  double depth = kEmptyDepth;
  std::uint32_t triangle = kNoTriangle;
  float b1 = 0, b2 = 0;
};

struct RasterFragment {
  double depth = 0;
  float r = 0, g = 0, b = 0, a = 0;
  std::int32_t mergeGroup = -1;
  std::int32_t nearestGroup = -1;
  float cap = 0;
  std::int32_t bloomGroup = -1;
};

// A blended sample waiting for its colour: the sample and its depth.
struct FragmentCandidate {
  std::size_t sample = 0;
  double depth = 0;
};

// A worker's buffers, kept from tile to tile so no tile allocates.
struct TileScratch {
  std::vector<RasterSample> samples;
  std::vector<vec4> colour;
  std::vector<RasterFragment> fragments;
  std::vector<std::uint8_t> counts;
  std::vector<vec4> bloom;
  std::vector<double> frontDepth;
  std::vector<std::uint32_t> transparent;
  std::vector<vec4> across; // the resolve's sums across, per sample row and pixel column
  std::vector<float> acrossWeight;
  std::vector<float> acrossNearest;
  std::vector<double> nearest; // gathered from the tiles' rings
  std::vector<std::int32_t> sideColumns;
  // The points the tile hands to the shading at once and their colours;
  // per sample, which point's colour it takes.
  std::vector<ShadePoint> points;
  std::vector<vec4> shaded;
  std::vector<std::uint32_t> pointOf;
  std::vector<FragmentCandidate> candidates; // one per point, while blending
};

TileScratch& scratch() {
  thread_local TileScratch s;
  return s;
}

struct ShareEntry {
  std::uint32_t triangle = 0;
  float distance = 0;
  std::size_t sample = 0;
  std::uint32_t point = 0; // in the tile's batch
  vec4 colour;
};

// Blended fragments shaded at once, bounding the candidates a tile holds.
constexpr std::size_t kFragmentBatch = 1024;

// The colours of `count` points, through the context's batch or one call a
// point.
void shadePoints(const TileContext& ctx, const ShadePoint* points, std::size_t count, vec4* out) {
  const RTri* tris = ctx.tris->data();
  if (ctx.shadeBatch) {
    ctx.shadeBatch(*ctx.frame, tris, points, count, out);
    return;
  }
  for (std::size_t i = 0; i < count; ++i)
    out[i] = ctx.shade(*ctx.frame, tris[points[i].triangle], points[i].b1, points[i].b2);
}

template <class T> T vertexAt(const std::vector<T>& list, std::uint32_t i) {
  return i < list.size() ? list[i] : T{};
}

// Four lanes of one colour, so a filter tap weighs all four channels in one
// multiply and one add; each lane rounds as the scalar arithmetic does.
using Lanes = float __attribute__((vector_size(16)));

Lanes lanesOf(const vec4& c) {
  Lanes v;
  std::memcpy(&v, &c, sizeof v);
  return v;
}

vec4 vec4Of(const Lanes& v) {
  return {v[0], v[1], v[2], v[3]};
}

// A filter's taps of weight above 0 as samples from a pixel's first, in
// increasing order (at most 8 samples a side and a margin of 16 each way),
// and their weights added in that order.
constexpr int kMaxTaps = 8 + 2 * 16;
struct Taps {
  std::int32_t count = 0;
  std::int32_t offset[kMaxTaps] = {};
  float weight[kMaxTaps] = {};
  float total = 0;
};

// The geometry of one tile.
struct Tile {
  std::int32_t s = 1, K = 0, M = 0, T = 0;
  std::int32_t reach = 0; // of the filter's weights past a pixel, at most M
  std::int32_t x0 = 0, y0 = 0, bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
  Taps taps; // within the reach
  std::size_t at(std::int32_t x, std::int32_t y) const {
    return static_cast<std::size_t>(M + y - y0) * static_cast<std::size_t>(K) +
           static_cast<std::size_t>(M + x - x0);
  }
  bool inside(std::int32_t x, std::int32_t y) const {
    return x >= bx0 && x < bx1 && y >= by0 && y < by1;
  }
};

double planeDepth(const RTri& t, double xs, double ys) {
  return -(t.planeA * xs + t.planeB * ys + t.planeC);
}

// The sample's position with the sheared offsets (in 1/256 steps, one per
// row or column within a pixel).
struct SamplePattern {
  std::int32_t s = 1;
  bool powerOfTwo = true;
  double offset[8] = {};
  explicit SamplePattern(std::int32_t samplesPerSide)
      : s(samplesPerSide), powerOfTwo((samplesPerSide & (samplesPerSide - 1)) == 0) {
    for (std::int32_t k = 0; k < s && k < 8; ++k)
      offset[k] = sampleOffset(s, k) / 256.0;
  }
  // v mod s taken upwards; the usual sample counts need no division.
  std::int32_t phase(std::int32_t v) const {
    return powerOfTwo ? (v & (s - 1)) : ((v % s) + s) % s;
  }
  void position(std::int32_t x, std::int32_t y, double& xs, double& ys) const {
    xs = x + 0.5 + offset[phase(y)];
    ys = y + 0.5 + offset[phase(x)];
  }
};

bool perspectiveWeights(const RTri& t, float e0, float e1, float e2, float& b1, float& b2) {
  const float d = e0 * t.iw[0] + e1 * t.iw[1] + e2 * t.iw[2];
  if (!(d != 0.0f)) return false;
  b1 = e1 * t.iw[1] / d;
  b2 = e2 * t.iw[2] / d;
  return true;
}

// The point of the triangle nearest to p (2D), by the vertex, edge and
// interior regions.
void closestPoint(const double px[3], const double py[3], double& x, double& y) {
  const double ax = px[0], ay = py[0], bx = px[1], by = py[1], cx = px[2], cy = py[2];
  const double abx = bx - ax, aby = by - ay, acx = cx - ax, acy = cy - ay;
  const double apx = x - ax, apy = y - ay;
  const double d1 = abx * apx + aby * apy, d2 = acx * apx + acy * apy;
  if (d1 <= 0 && d2 <= 0) {
    x = ax, y = ay;
    return;
  }
  const double bpx = x - bx, bpy = y - by;
  const double d3 = abx * bpx + aby * bpy, d4 = acx * bpx + acy * bpy;
  if (d3 >= 0 && d4 <= d3) {
    x = bx, y = by;
    return;
  }
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) {
    const double v = d1 / (d1 - d3);
    x = ax + v * abx, y = ay + v * aby;
    return;
  }
  const double cpx = x - cx, cpy = y - cy;
  const double d5 = abx * cpx + aby * cpy, d6 = acx * cpx + acy * cpy;
  if (d6 >= 0 && d5 <= d6) {
    x = cx, y = cy;
    return;
  }
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) {
    const double w = d2 / (d2 - d6);
    x = ax + w * acx, y = ay + w * acy;
    return;
  }
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
    const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    x = bx + w * (cx - bx), y = by + w * (cy - by);
    return;
  }
  // Inside: p stays where it is.
}

} // namespace

void centreWeights(const RTri& t, double cx, double cy, float sampleB1, float sampleB2, float& b1,
                   float& b2) {
  b1 = sampleB1, b2 = sampleB2;
  const double px[3] = {t.sx[0], t.sx[1], t.sx[2]};
  const double py[3] = {t.sy[0], t.sy[1], t.sy[2]};
  const double area = (px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]);
  if (!(area != 0.0)) return;
  auto weights = [&](double x, double y, double& l0, double& l1, double& l2) {
    l1 = ((x - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (y - py[0])) / area;
    l2 = ((px[1] - px[0]) * (y - py[0]) - (x - px[0]) * (py[1] - py[0])) / area;
    l0 = 1.0 - l1 - l2;
  };
  double l0, l1, l2;
  weights(cx, cy, l0, l1, l2);
  if (l0 < 0 || l1 < 0 || l2 < 0) {
    closestPoint(px, py, cx, cy);
    weights(cx, cy, l0, l1, l2);
  }
  const double d = l0 * t.iw[0] + l1 * t.iw[1] + l2 * t.iw[2];
  if (!(d > 1e-12)) return;
  b1 = static_cast<float>(l1 * t.iw[1] / d);
  b2 = static_cast<float>(l2 * t.iw[2] / d);
}

// How far past its own pixels a tile has to draw: the margin's samples of
// weight 0 (the Blackman-Harris filter's outer pixel, for one) reach no
// owned pixel, so they are neither drawn nor shaded. Whole pixels, so every
// pixel drawn keeps all of its samples and shades as it would in full.
std::int32_t resolveReach(const float* filter, std::int32_t s, std::int32_t margin) {
  if (!filter) return margin;
  std::int32_t reach = 0;
  for (std::int32_t j = -margin; j < 0; ++j)
    if (filter[j + margin] > 0) reach = std::max(reach, -j);
  for (std::int32_t j = s; j < s + margin; ++j)
    if (filter[j + margin] > 0) reach = std::max(reach, j - s + 1);
  return std::min(margin, (reach + s - 1) / s * s);
}

namespace {

vec3 displayed(const vec3& c, const RenderSettings& s) {
  const vec3 t = toneMap(c, s.toneMap);
  return {encodeChannel(t.x, s.encoding), encodeChannel(t.y, s.encoding),
          encodeChannel(t.z, s.encoding)};
}

void printPixel(const Frame& frame, const std::vector<RTri>& tris, const Tile& tile,
                const std::vector<RasterSample>& samples, const std::vector<ShareEntry>& list,
                std::int32_t px, std::int32_t py) {
  const std::int32_t s = tile.s;
  for (std::int32_t y = py * s; y < py * s + s; ++y)
    for (std::int32_t x = px * s; x < px * s + s; ++x) {
      if (!tile.inside(x, y)) continue;
      const RasterSample& smp = samples[tile.at(x, y)];
      if (smp.triangle == kNoTriangle) {
        std::fprintf(stderr, "[pixel %d,%d] sample %d,%d: empty\n", px, py, x, y);
        continue;
      }
      const RTri& t = tris[smp.triangle];
      const float w0 = 1 - smp.b1 - smp.b2;
      const vec3 n0 = vertexAt(frame.normals, t.v0), n1 = vertexAt(frame.normals, t.v1),
                 n2 = vertexAt(frame.normals, t.v2);
      const vec3 n = n0 * w0 + n1 * smp.b1 + n2 * smp.b2;
      const ShareEntry* e = nullptr;
      for (const ShareEntry& entry : list)
        if (entry.triangle == smp.triangle) e = &entry;
      std::fprintf(stderr,
                   "[pixel %d,%d] sample %d,%d: tri %u mat %u flipped %d depth %.9f "
                   "b=(%.3f %.3f %.3f) |N|=%.3f N=(%.2f %.2f %.2f) n0=(%.2f %.2f %.2f) "
                   "n1=(%.2f %.2f %.2f) n2=(%.2f %.2f %.2f) "
                   "scr=(%.2f,%.2f)(%.2f,%.2f)(%.2f,%.2f) shared=%d col=(%.3f %.3f %.3f)\n",
                   px, py, x, y, smp.triangle, t.material, t.flipped ? 1 : 0, smp.depth, w0, smp.b1,
                   smp.b2, length(n), n.x, n.y, n.z, n0.x, n0.y, n0.z, n1.x, n1.y, n1.z, n2.x, n2.y,
                   n2.z, t.sx[0], t.sy[0], t.sx[1], t.sy[1], t.sx[2], t.sy[2], e ? 1 : 0,
                   e ? e->colour.x : -1.0f, e ? e->colour.y : -1.0f, e ? e->colour.z : -1.0f);
    }
}

} // namespace

namespace {

// Tile `index`'s geometry; the extended bounds reach as far as the filter
// does, or stay on the tile's own samples.
Tile tileOf(const TileContext& ctx, std::int32_t index, bool ownOnly) {
  const Frame& frame = *ctx.frame;
  Tile tile;
  tile.s = std::max(frame.samplesPerSide, 1);
  tile.T = ctx.tileSize;
  tile.M = ctx.margin;
  tile.K = tile.T + 2 * tile.M;
  tile.x0 = (index % ctx.tilesX) * tile.T;
  tile.y0 = (index / ctx.tilesX) * tile.T;
  tile.reach = resolveReach(ctx.filter, tile.s, tile.M);
  if (ctx.filter && tile.s + 2 * tile.reach <= kMaxTaps)
    for (std::int32_t k = -tile.reach; k < tile.s + tile.reach; ++k) {
      const float w = ctx.filter[k + tile.M];
      if (!(w > 0)) continue;
      tile.taps.offset[tile.taps.count] = k;
      tile.taps.weight[tile.taps.count++] = w;
      tile.taps.total += w;
    }
  const std::int32_t drawn = ownOnly ? 0 : tile.reach;
  tile.bx0 = std::max(0, tile.x0 - drawn);
  tile.by0 = std::max(0, tile.y0 - drawn);
  tile.bx1 = std::min(tile.x0 + tile.T + drawn, frame.rasterWidth);
  tile.by1 = std::min(tile.y0 + tile.T + drawn, frame.rasterHeight);
  return tile;
}

// Whether the filter of the pixels starting at sample column ux reaches the
// samples of the tile to the left or right.
bool waitsAcross(const Tile& tile, std::int32_t ux, const Frame& frame) {
  return (tile.x0 > 0 && ux - tile.reach < tile.x0) ||
         (tile.x0 + tile.T < frame.rasterWidth && ux + tile.s + tile.reach > tile.x0 + tile.T);
}

// Whether the filter of the pixel starting at sample (ux, uy) reaches the
// samples of a neighbouring tile.
bool waitsForNeighbours(const Tile& tile, std::int32_t ux, std::int32_t uy, const Frame& frame) {
  return waitsAcross(tile, ux, frame) || (tile.y0 > 0 && uy - tile.reach < tile.y0) ||
         (tile.y0 + tile.T < frame.rasterHeight && uy + tile.s + tile.reach > tile.y0 + tile.T);
}

// The nearest depth a sample gives the resolve: its surface's, or that of
// a mostly opaque blended fragment in front when it counts; 1e30 for none.
double sampleNearest(const RasterSample& smp, const TileScratch& buf, std::size_t i,
                     bool fragmentsCount) {
  double nearest = kEmptyDepth;
  if (smp.triangle != kNoTriangle) nearest = std::min(nearest, smp.depth);
  if (fragmentsCount && buf.frontDepth[i] != 0) nearest = std::min(nearest, buf.frontDepth[i]);
  return nearest;
}

// The resolve's sum across sample row y for the pixel column starting at
// sample ux; taps past the filter's reach weigh 0 and are not visited.
template <class ColourAt, class NearestAt>
void sumAcross(const TileContext& ctx, const Tile& tile, std::int32_t ux, std::int32_t y,
               const ColourAt& colourAt, const NearestAt& nearestAt, vec4& sumOut, float& weightOut,
               float& nearestOut) {
  // A column whose reach lies within the drawn samples takes every tap.
  if (tile.taps.count > 0 && ux - tile.reach >= tile.bx0 && ux + tile.s + tile.reach <= tile.bx1) {
    Lanes sum{0, 0, 0, 0};
    double nearest = kEmptyDepth;
    const std::size_t first = tile.at(ux, y);
    for (std::int32_t t = 0; t < tile.taps.count; ++t) {
      const std::size_t i = first + static_cast<std::size_t>(tile.taps.offset[t]);
      sum += lanesOf(colourAt(i)) * tile.taps.weight[t];
      if (ctx.depthWanted) nearest = std::min(nearest, nearestAt(i));
    }
    sumOut = vec4Of(sum);
    weightOut = tile.taps.total;
    nearestOut = nearest < kEmptyDepth ? static_cast<float>(-1.0 / nearest) : 1e30f;
    return;
  }
  vec4 sum{0, 0, 0, 0};
  float weight = 0;
  double nearest = kEmptyDepth;
  for (std::int32_t k = std::max(-tile.reach, tile.bx0 - ux);
       k < tile.s + tile.reach && ux + k < tile.bx1; ++k) {
    const float w = ctx.filter[k + tile.M];
    if (!(w > 0)) continue;
    const std::size_t i = tile.at(ux + k, y);
    const vec4& c = colourAt(i);
    sum = {sum.x + c.x * w, sum.y + c.y * w, sum.z + c.z * w, sum.w + c.w * w};
    weight += w;
    if (!ctx.depthWanted) continue;
    // Depths are −1/w, below 0 for everything in front of the camera: the
    // smallest is the nearest, turned into a distance once below.
    nearest = std::min(nearest, nearestAt(i));
  }
  sumOut = sum;
  weightOut = weight;
  nearestOut = nearest < kEmptyDepth ? static_cast<float>(-1.0 / nearest) : 1e30f;
}

// sumAcross without depth for `count` pixel columns of one sample row whose
// taps all lie in the drawn samples, the first column's first sample at
// `first`: the same products added in the same order.
void sumWholeColumns(const vec4* first, std::int32_t s, const Taps& taps, std::int32_t count,
                     vec4* sums, float* weights, float* nearest) {
  for (std::int32_t col = 0; col < count; ++col) {
    const vec4* c = first + static_cast<std::ptrdiff_t>(col) * s;
    Lanes sum{0, 0, 0, 0};
    for (std::int32_t t = 0; t < taps.count; ++t)
      sum += lanesOf(c[taps.offset[t]]) * taps.weight[t];
    sums[col] = vec4Of(sum);
    weights[col] = taps.total;
    nearest[col] = 1e30f;
  }
}

// The sums across filtered down into output pixel `out`, whose samples
// start at row uy; acrossAt(y, sum, weight, nearest) gives row y's.
template <class AcrossAt>
void sumDown(const TileContext& ctx, const Tile& tile, std::int32_t uy, std::size_t out,
             const AcrossAt& acrossAt) {
  // A pixel whose reach lies within the drawn rows takes every tap.
  if (tile.taps.count > 0 && uy - tile.reach >= tile.by0 && uy + tile.s + tile.reach <= tile.by1) {
    Lanes sum{0, 0, 0, 0};
    float weight = 0;
    float nearest = 1e30f;
    for (std::int32_t t = 0; t < tile.taps.count; ++t) {
      const float w = tile.taps.weight[t];
      vec4 c;
      float rowWeight, rowNearest;
      acrossAt(uy + tile.taps.offset[t], c, rowWeight, rowNearest);
      sum += lanesOf(c) * w;
      weight += rowWeight * w;
      nearest = std::min(nearest, rowNearest);
    }
    const Lanes o = weight > 0 ? sum / weight : Lanes{0, 0, 0, 0};
    std::memcpy(ctx.colour + out * 4, &o, sizeof o);
    if (ctx.depthWanted && ctx.depth) ctx.depth[out] = nearest;
    return;
  }
  float sum[4] = {0, 0, 0, 0};
  float weight = 0;
  float nearest = 1e30f;
  for (std::int32_t j = std::max(-tile.reach, tile.by0 - uy);
       j < tile.s + tile.reach && uy + j < tile.by1; ++j) {
    const float w = ctx.filter[j + tile.M];
    if (!(w > 0)) continue;
    vec4 c;
    float rowWeight, rowNearest;
    acrossAt(uy + j, c, rowWeight, rowNearest);
    sum[0] += c.x * w, sum[1] += c.y * w, sum[2] += c.z * w, sum[3] += c.w * w;
    weight += rowWeight * w;
    nearest = std::min(nearest, rowNearest);
  }
  float* o = ctx.colour + out * 4;
  for (int c = 0; c < 4; ++c)
    o[c] = weight > 0 ? sum[c] / weight : 0.0f;
  if (ctx.depthWanted && ctx.depth) ctx.depth[out] = nearest;
}

// sumDown over the sums across that the tile keeps in `buf`, `rowSpan` a
// row, for its column `col`.
void sumDownKept(const TileContext& ctx, const Tile& tile, const TileScratch& buf,
                 std::size_t rowSpan, std::int32_t col, std::int32_t uy, std::size_t out) {
  sumDown(ctx, tile, uy, out, [&](std::int32_t y, vec4& sum, float& weight, float& nearest) {
    const std::size_t i =
        static_cast<std::size_t>(tile.M + y - tile.y0) * rowSpan + static_cast<std::size_t>(col);
    sum = buf.across[i];
    weight = buf.acrossWeight[i];
    nearest = buf.acrossNearest[i];
  });
}

// Leaves the tile's ring of finished samples for the pixels near its edges.
void keepRing(const TileContext& ctx, const Tile& tile, std::int32_t index, const TileScratch& buf,
              bool fragmentsCount) {
  TileBorders& borders = *ctx.borders;
  const std::int32_t G = borders.ring();
  if (G == 0) return;
  const bool depth = borders.depth();
  auto keep = [&](std::int32_t y, std::int32_t xa, std::int32_t xb) {
    for (std::int32_t x = xa; x < xb; ++x) {
      const std::size_t from = tile.at(x, y);
      const std::size_t to = borders.at(index, x - tile.x0, y - tile.y0);
      borders.colour()[to] = buf.colour[from];
      if (depth)
        borders.nearest()[to] = sampleNearest(buf.samples[from], buf, from, fragmentsCount);
    }
  };
  for (std::int32_t y = tile.by0; y < tile.by1; ++y) {
    if (y >= tile.y0 + G && y < tile.y0 + tile.T - G) {
      keep(y, tile.bx0, std::min(tile.x0 + G, tile.bx1));
      keep(y, std::max(tile.x0 + tile.T - G, tile.bx0), tile.bx1);
    } else {
      keep(y, tile.bx0, tile.bx1);
    }
  }
}

} // namespace

std::vector<float> resolveFilter(std::int32_t samplesPerSide, std::int32_t filter, bool box) {
  const std::int32_t s = std::max(samplesPerSide, 1);
  const std::int32_t e = filterMargin(s, filter);
  std::vector<float> w(static_cast<std::size_t>(s + 2 * e), 0.0f);
  constexpr double pi = 3.14159265358979323846;
  for (std::int32_t i = -e; i < s + e; ++i) {
    const double x = (i + 0.5) / s - 0.5;
    double v = 0;
    if (box) {
      v = i >= 0 && i < s ? 1 : 0;
    } else if (filter == 1) {
      if (std::fabs(x) < 1.5)
        v = 0.35875 - 0.48829 * std::cos(2.0943952 * x + pi) +
            0.14128 * std::cos(4.1887903 * x + 2 * pi) - 0.01168 * std::cos(2 * pi * x + 3 * pi);
    } else if (std::fabs(x) <= 1) {
      v = std::exp(-2 * x * x);
    }
    w[static_cast<std::size_t>(i + e)] = static_cast<float>(std::max(v, 0.0));
  }
  return w;
}

namespace {

// What every step of one tile's run reads: the frame, its triangles, the
// switches and the tile's geometry. A step takes its own const copy of the
// geometry: stores into the sample buffers could otherwise alias it through
// the reference and make every sample reload it.
struct TileRun {
  const TileContext& ctx;
  const Frame& frame;
  const std::vector<RTri>& tris;
  const RasterSwitches& sw;
  Tile tile;
  SamplePattern pattern;
  std::size_t area = 0; // the tile's samples, margin included
};

// Sizes the tile's sample and colour buffers and clears the samples it
// draws, the only ones read; the colours need no clearing, since every
// drawn sample gets its colour (or 0) before anything reads it.
void clearDrawnSamples(const TileRun& run, std::vector<RasterSample>& samples,
                       std::vector<vec4>& colour) {
  const Tile tile = run.tile;
  samples.resize(run.area);
  colour.resize(run.area);
  for (std::int32_t y = tile.by0; y < tile.by1; ++y) {
    const auto row = samples.begin() + static_cast<std::ptrdiff_t>(tile.at(tile.bx0, y));
    std::fill(row, row + (tile.bx1 - tile.bx0), RasterSample{});
  }
}

// Opaque visibility: the nearest opaque triangle at each drawn sample of the
// tile's bin, with its weights there (alpha-tested ones where their base
// colour is opaque enough). The blended triangles are listed for later.
void drawOpaqueSamples(const TileRun& run, std::int32_t index, std::vector<RasterSample>& samples,
                       std::vector<std::uint32_t>& transparent) {
  const Frame& frame = run.frame;
  const std::vector<RTri>& tris = run.tris;
  const Tile tile = run.tile;
  const SamplePattern pattern = run.pattern;
  const std::int32_t s = tile.s;
  transparent.clear();
  const std::vector<std::uint32_t> noBin;
  const std::vector<std::uint32_t>& bin =
      static_cast<std::size_t>(index) < run.ctx.bins->size() ? (*run.ctx.bins)[index] : noBin;
  for (const std::uint32_t ti : bin) {
    if (ti >= tris.size()) continue;
    const RTri& t = tris[ti];
    if (t.material >= frame.materials.size()) continue;
    const FrameMaterial& fm = frame.materials[t.material];
    if (fm.transparent) {
      transparent.push_back(ti);
      continue;
    }
    const bool alphaTest = fm.material.alphaMode == 1 && fm.baseColorMap != nullptr;
    const double bias = t.flipped ? 1.0 - 1e-7 : 1.0;
    float lod = 0;
    if (alphaTest && !fm.baseColorMap->levels.empty()) {
      const TextureLevel& l0 = fm.baseColorMap->levels[0];
      lod = 0.5f * std::log2(static_cast<float>(l0.width) * static_cast<float>(l0.height)) +
            run.sw.lodBias + t.lod;
    }
    rasterTriangle(t.sx, t.sy, s, tile.bx0, tile.by0, tile.bx1 - 1, tile.by1 - 1,
                   [&](std::int32_t x, std::int32_t y, float e0, float e1, float e2) {
                     double xs, ys;
                     pattern.position(x, y, xs, ys);
                     const double depth = planeDepth(t, xs, ys) * bias;
                     RasterSample& smp = samples[tile.at(x, y)];
                     if (smp.depth <= depth) return;
                     float b1 = 0, b2 = 0;
                     if (!perspectiveWeights(t, e0, e1, e2, b1, b2)) return;
                     if (alphaTest) {
                       const float b0 = 1 - b1 - b2;
                       const vec2 u0 = vertexAt(frame.uvs, t.v0), u1 = vertexAt(frame.uvs, t.v1),
                                  u2 = vertexAt(frame.uvs, t.v2);
                       const vec2 uv = applyUvTransform(
                           {u0.x * b0 + u1.x * b1 + u2.x * b2, u0.y * b0 + u1.y * b1 + u2.y * b2},
                           fm.material);
                       const float alpha =
                           fm.baseColorMap->sample(uv.x, uv.y, lod).w * fm.material.opacity;
                       if (!(alpha >= fm.material.alphaCutoff)) return;
                     }
                     smp.depth = depth;
                     smp.triangle = ti;
                     smp.b1 = b1;
                     smp.b2 = b2;
                   });
  }
}

// The sample of a pixel nearest its centre (the first in row order among
// equals), as offsets within the pixel.
void centreSample(std::int32_t s, std::int32_t& nearestX, std::int32_t& nearestY) {
  const double half = s / 2.0;
  nearestX = 0, nearestY = 0;
  float best = std::numeric_limits<float>::infinity();
  for (std::int32_t ly = 0; ly < s; ++ly)
    for (std::int32_t lx = 0; lx < s; ++lx) {
      const double dx = lx + 0.5 - half, dy = ly + 0.5 - half;
      const auto d2 = static_cast<float>(dx * dx + dy * dy);
      if (d2 < best) best = d2, nearestX = lx, nearestY = ly;
    }
}

// The one triangle all of pixel (px, py)'s samples show, or kNoTriangle when
// they differ or the pixel is not whole in the drawn samples.
std::uint32_t oneTriangle(const Tile& tile, const std::vector<RasterSample>& samples,
                          std::int32_t px, std::int32_t py) {
  const std::int32_t s = tile.s;
  if (px * s < tile.bx0 || px * s + s > tile.bx1 || py * s < tile.by0 || py * s + s > tile.by1)
    return kNoTriangle;
  const std::uint32_t first = samples[tile.at(px * s, py * s)].triangle;
  for (std::int32_t y = py * s; y < py * s + s; ++y) {
    const RasterSample* row = samples.data() + tile.at(px * s, y);
    for (std::int32_t x = 0; x < s; ++x)
      if (row[x].triangle != first) return kNoTriangle;
  }
  return first;
}

// The pixel the switches ask to trace, with its shared points.
struct TracedPixel {
  std::vector<ShareEntry> list;
  std::int32_t x = -1, y = -1;
};

// The points to shade, once per pixel and triangle where it can be shared:
// where all of a pixel's samples show one triangle, the sample nearest the
// centre stands for them. Fills `points` and, per drawn sample, `pointOf`;
// returns the number of points.
std::uint32_t gatherShadePoints(const TileRun& run, const std::vector<RasterSample>& samples,
                                std::vector<ShadePoint>& points,
                                std::vector<std::uint32_t>& pointOf, TracedPixel& traced) {
  const std::vector<RTri>& tris = run.tris;
  const RasterSwitches& sw = run.sw;
  const Tile tile = run.tile;
  const std::int32_t s = tile.s;
  std::vector<ShareEntry> list;
  list.reserve(kShareList);
  // A sample adds at most one point of its own and a pixel's shared points
  // are at most its samples, so the tile's points fit in twice its area.
  const std::size_t pointRoom = std::max(2 * run.area, kFragmentBatch);
  if (points.size() < pointRoom) points.resize(pointRoom);
  pointOf.resize(run.area);
  std::uint32_t pointCount = 0;
  const auto addPoint = [&](std::uint32_t triangle, float b1, float b2) {
    points[pointCount] = {triangle, b1, b2};
    return pointCount++;
  };
  const double half = s / 2.0;
  std::int32_t nearestX, nearestY;
  centreSample(s, nearestX, nearestY);
  for (std::int32_t py = tile.by0 / s; py <= (tile.by1 - 1) / s; ++py)
    for (std::int32_t px = tile.bx0 / s; px <= (tile.bx1 - 1) / s; ++px) {
      const double cx = px * s + half, cy = py * s + half;
      const bool isTraced = px == sw.pixelX && py == sw.pixelY;
      if (const std::uint32_t only =
              sw.noShare || isTraced ? kNoTriangle : oneTriangle(tile, samples, px, py);
          only != kNoTriangle) {
        const RasterSample& near = samples[tile.at(px * s + nearestX, py * s + nearestY)];
        const RTri& t = tris[only];
        float b1, b2;
        centreWeights(t, cx, cy, near.b1, near.b2, b1, b2);
        const std::uint32_t point = addPoint(only, b1, b2);
        for (std::int32_t y = py * s; y < py * s + s; ++y)
          std::fill_n(pointOf.data() + tile.at(px * s, y), s, point);
        continue;
      }
      list.clear();
      for (std::int32_t y = py * s; y < py * s + s; ++y)
        for (std::int32_t x = px * s; x < px * s + s; ++x) {
          if (!tile.inside(x, y)) continue;
          const std::size_t k = tile.at(x, y);
          const RasterSample& smp = samples[k];
          if (smp.triangle == kNoTriangle) continue;
          const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
          const auto d2 = static_cast<float>(dx * dx + dy * dy);
          auto found = std::find_if(list.begin(), list.end(), [&](const ShareEntry& e) {
            return e.triangle == smp.triangle;
          });
          if (found == list.end()) {
            if (list.size() < kShareList) list.push_back({smp.triangle, d2, k, 0, {}});
          } else if (d2 < found->distance) {
            found->distance = d2;
            found->sample = k;
          }
        }
      for (ShareEntry& e : list) {
        const RTri& t = tris[e.triangle];
        float b1, b2;
        centreWeights(t, cx, cy, samples[e.sample].b1, samples[e.sample].b2, b1, b2);
        e.point = addPoint(e.triangle, b1, b2);
      }
      if (isTraced) traced.list = list, traced.x = px, traced.y = py;
      for (std::int32_t y = py * s; y < py * s + s; ++y)
        for (std::int32_t x = px * s; x < px * s + s; ++x) {
          if (!tile.inside(x, y)) continue;
          const std::size_t k = tile.at(x, y);
          const RasterSample& smp = samples[k];
          if (smp.triangle == kNoTriangle) continue;
          const ShareEntry* shared = nullptr;
          if (!sw.noShare)
            for (const ShareEntry& e : list)
              if (e.triangle == smp.triangle) shared = &e;
          pointOf[k] = shared ? shared->point : addPoint(smp.triangle, smp.b1, smp.b2);
        }
    }
  return pointCount;
}

// Each drawn sample's colour: its point's, times the frame's opacity, over
// the environment's background where it is shown; 0 where nothing is drawn
// and no background.
void colourOpaqueSamples(const TileRun& run, const std::vector<RasterSample>& samples,
                         const std::vector<vec4>& shaded, const std::vector<std::uint32_t>& pointOf,
                         std::vector<vec4>& colour) {
  const Frame& frame = run.frame;
  const Tile tile = run.tile;
  const Environment* env = run.ctx.environment;
  const bool background = env && env->enabled && env->showBackground;
  for (std::int32_t y = tile.by0; y < tile.by1; ++y)
    for (std::int32_t x = tile.bx0; x < tile.bx1; ++x) {
      const std::size_t k = tile.at(x, y);
      vec4& c = colour[k];
      if (samples[k].triangle == kNoTriangle) {
        c = {0, 0, 0, 0};
      } else {
        c = shaded[pointOf[k]];
        if (frame.opacity >= 1) continue;
        c = {c.x * frame.opacity, c.y * frame.opacity, c.z * frame.opacity, c.w * frame.opacity};
      }
      if (!background) continue;
      vec3 bg = env->backgroundColor;
      if (!env->solidBackground) {
        bg = {0, 0, 0};
        if (frame.environment) {
          const float nx = static_cast<float>((x + 0.5) * 2.0 / frame.rasterWidth - 1.0);
          const float ny = static_cast<float>((y + 0.5) * 2.0 / frame.rasterHeight - 1.0);
          const vec4 p = frame.invViewProj * vec4{nx, ny, 1, 1};
          const vec3 dir = normalize(vec3{p.x / p.w, p.y / p.w, p.z / p.w} - frame.cameraPosition);
          bg = frame.environment->radiance(dir, env->backgroundBlur, frame.envRotation) *
               (frame.envIntensity * env->backgroundIntensity);
        }
      }
      const float keep = 1 - c.w;
      c = {c.x + bg.x * keep, c.y + bg.y * keep, c.z + bg.z * keep, 1};
    }
}

// A shaded candidate joins its sample's fragments, in the order the
// triangles reached it: into its object's slot when the material fades
// whole, else a free slot or the farthest one when it is nearer.
void placeFragment(const TileRun& run, const FragmentCandidate& f, std::uint32_t ti, vec4 c,
                   RasterFragment* fragments, std::uint8_t* counts) {
  const Frame& frame = run.frame;
  if (!(c.w > 0.002f)) return;
  const FrameMaterial& fm = frame.materials[run.tris[ti].material];
  const bool wholeFade = fm.material.fade;
  if (frame.opacity < 1)
    c = {c.x * frame.opacity, c.y * frame.opacity, c.z * frame.opacity, c.w * frame.opacity};
  const std::int32_t nearest = wholeFade ? fm.objectOrdinal : -1;
  const std::int32_t merge = wholeFade ? fm.objectKey : -1;
  RasterFragment* slots = fragments + f.sample * kFragments;
  std::uint8_t& count = counts[f.sample];
  RasterFragment* target = nullptr;
  if (nearest >= 0)
    for (int i = 0; i < count; ++i)
      if (slots[i].nearestGroup == nearest) {
        target = &slots[i];
        break;
      }
  if (!target) {
    if (count < kFragments) {
      target = &slots[count++];
      target->depth = kEmptyDepth * 2; // any arrival is nearer
    } else {
      target = &slots[0];
      for (int i = 1; i < kFragments; ++i)
        if (slots[i].depth > target->depth) target = &slots[i];
    }
  }
  if (!(f.depth < target->depth)) return;
  *target = {f.depth, c.x, c.y, c.z, c.w, merge, nearest, c.w, fm.bloomGroup};
}

// The blended triangles' fragments in front of each drawn sample's opaque
// surface, shaded kFragmentBatch at a time through the tile's point and
// colour buffers, the six nearest kept per sample.
void gatherFragments(const TileRun& run, const std::vector<RasterSample>& samples,
                     const std::vector<std::uint32_t>& transparent, std::vector<ShadePoint>& points,
                     std::vector<vec4>& shaded, std::vector<FragmentCandidate>& candidates,
                     std::vector<RasterFragment>& fragments, std::vector<std::uint8_t>& counts) {
  const Tile tile = run.tile;
  const SamplePattern pattern = run.pattern;
  fragments.assign(run.area * kFragments, RasterFragment{});
  counts.assign(run.area, 0);
  const auto placeWaiting = [&] {
    shadePoints(run.ctx, points.data(), candidates.size(), shaded.data());
    for (std::size_t i = 0; i < candidates.size(); ++i)
      placeFragment(run, candidates[i], points[i].triangle, shaded[i], fragments.data(),
                    counts.data());
    candidates.clear();
  };
  candidates.clear();
  for (const std::uint32_t ti : transparent) {
    const RTri& t = run.tris[ti];
    rasterTriangle(t.sx, t.sy, tile.s, tile.bx0, tile.by0, tile.bx1 - 1, tile.by1 - 1,
                   [&](std::int32_t x, std::int32_t y, float e0, float e1, float e2) {
                     double xs, ys;
                     pattern.position(x, y, xs, ys);
                     const double depth = planeDepth(t, xs, ys);
                     if (std::isnan(depth)) return;
                     const std::size_t k = tile.at(x, y);
                     if (samples[k].depth <= depth) return;
                     float b1 = 0, b2 = 0;
                     if (!perspectiveWeights(t, e0, e1, e2, b1, b2)) return;
                     points[candidates.size()] = {ti, b1, b2};
                     candidates.push_back({k, depth});
                     if (candidates.size() == kFragmentBatch) placeWaiting();
                   });
  }
  placeWaiting();
}

// Each sample's fragments composited farthest first over its colour, the
// layers of one object merged first (never more opaque than its most
// opaque layer). With `bloom`, the glowing fragments' colours are summed
// per sample with their group; with `frontDepth`, the nearest mostly
// opaque fragment's depth is kept per sample.
void compositeFragments(const TileRun& run, std::vector<RasterFragment>& fragments,
                        const std::vector<std::uint8_t>& counts, std::vector<vec4>& colour,
                        std::vector<vec4>* bloom, std::vector<double>* frontDepth) {
  if (bloom) bloom->assign(run.area, vec4{0, 0, 0, 0});
  if (frontDepth) frontDepth->assign(run.area, 0.0);
  RasterFragment kept[kFragments];
  for (std::size_t k = 0; k < run.area; ++k) {
    const int count = counts[k];
    if (count == 0) continue;
    RasterFragment* f = fragments.data() + k * kFragments;
    if (frontDepth) {
      double nearest = 0;
      for (int i = 0; i < count; ++i)
        if (f[i].a >= 0.5f && (nearest == 0 || f[i].depth < nearest)) nearest = f[i].depth;
      (*frontDepth)[k] = nearest;
    }
    auto farthestFirst = [](const RasterFragment& a, const RasterFragment& b) {
      return a.depth > b.depth;
    };
    std::stable_sort(f, f + count, farthestFirst);
    int keptCount = 0;
    for (int i = 0; i < count; ++i) {
      RasterFragment* same = nullptr;
      if (f[i].mergeGroup >= 0)
        for (int j = 0; j < keptCount; ++j)
          if (kept[j].mergeGroup == f[i].mergeGroup) same = &kept[j];
      if (!same) {
        kept[keptCount++] = f[i];
        continue;
      }
      // This layer over the kept one, never more opaque than the most
      // opaque single layer of the object.
      const RasterFragment& top = f[i];
      const float keep = 1 - top.a;
      float r = top.r + keep * same->r, g = top.g + keep * same->g, b = top.b + keep * same->b;
      float a = top.a + keep * same->a;
      const float cap = std::max(same->cap, top.cap);
      if (a > cap && a > 0) {
        const float scale = cap / a;
        r *= scale, g *= scale, b *= scale;
        a = cap;
      }
      same->r = r, same->g = g, same->b = b, same->a = a;
      same->cap = cap;
      same->depth = top.depth;
    }
    std::stable_sort(kept, kept + keptCount, farthestFirst);
    vec4& c = colour[k];
    for (int i = 0; i < keptCount; ++i) {
      const RasterFragment& q = kept[i];
      if (bloom && q.bloomGroup >= 0) {
        vec4& acc = (*bloom)[k];
        acc = {acc.x + q.r, acc.y + q.g, acc.z + q.b,
               std::max(acc.w, static_cast<float>(q.bloomGroup + 1))};
      }
      const float keep = 1 - q.a;
      c = {keep * c.x + q.r, keep * c.y + q.g, keep * c.z + q.b, keep * c.w + q.a};
    }
  }
}

// The display transform per sample. Samples of one pixel mostly share
// their colour, so pixel by pixel a result is reused for an input equal,
// bit for bit, to one of the last two transformed.
void toDisplay(const TileRun& run, std::vector<vec4>& colour) {
  const Tile tile = run.tile;
  const RenderSettings& settings = run.ctx.settings;
  const std::int32_t s = tile.s;
  vec4 lastIn[2] = {{-1, -1, -1, -1}, {-1, -1, -1, -1}}; // alpha −1 never matches
  vec4 lastOut[2];
  const auto same = [](const vec4& a, const vec4& b) {
    return std::memcmp(&a, &b, sizeof(vec4)) == 0;
  };
  for (std::int32_t py = tile.by0 / s; py <= (tile.by1 - 1) / s; ++py)
    for (std::int32_t px = tile.bx0 / s; px <= (tile.bx1 - 1) / s; ++px)
      for (std::int32_t y = std::max(py * s, tile.by0); y < std::min(py * s + s, tile.by1); ++y) {
        const std::int32_t xa = std::max(px * s, tile.bx0);
        const std::int32_t xb = std::min(px * s + s, tile.bx1);
        vec4* row = colour.data() + tile.at(xa, y);
        for (std::int32_t x = 0; x < xb - xa; ++x) {
          vec4& c = row[x];
          if (!(c.w > 0)) {
            c.x = c.y = c.z = 0;
          } else if (same(c, lastIn[0])) {
            c = lastOut[0];
          } else if (same(c, lastIn[1])) {
            c = lastOut[1];
          } else {
            lastIn[1] = lastIn[0];
            lastOut[1] = lastOut[0];
            lastIn[0] = c;
            const vec3 d = displayed(vec3{c.x, c.y, c.z} * (settings.exposure / c.w), settings);
            c = {d.x * c.w, d.y * c.w, d.z * c.w, c.w};
            lastOut[0] = c;
          }
        }
      }
}

// The resolve's first pass: each drawn sample row filtered across for
// every owned pixel column into buf.across (and its weights and nearest
// depths), `rowSpan` columns a row. With shared borders the columns whose
// filter reaches a side neighbour are left to resolveTileBorders.
void sumRowsAcross(const TileRun& run, TileScratch& buf, bool fragmentsCount, std::int32_t cols,
                   std::size_t rowSpan) {
  const TileContext& ctx = run.ctx;
  const Tile tile = run.tile;
  const std::int32_t s = tile.s;
  buf.across.resize(static_cast<std::size_t>(tile.K) * rowSpan);
  buf.acrossWeight.resize(buf.across.size());
  buf.acrossNearest.resize(buf.across.size());
  const auto colourAt = [&](std::size_t i) -> const vec4& { return buf.colour[i]; };
  const auto nearestAt = [&](std::size_t i) {
    return sampleNearest(buf.samples[i], buf, i, fragmentsCount);
  };
  std::int32_t colFirst = 0, colEnd = cols;
  if (ctx.borders) {
    while (colFirst < cols && waitsAcross(tile, tile.x0 + colFirst * s, run.frame))
      ++colFirst;
    while (colEnd > colFirst && waitsAcross(tile, tile.x0 + (colEnd - 1) * s, run.frame))
      --colEnd;
  }
  // Without depth, the columns whose taps all lie in the drawn samples are
  // summed a row at a time.
  std::int32_t wholeFirst = colFirst, wholeEnd = colFirst;
  if (!ctx.depthWanted && tile.taps.count > 0) {
    while (wholeFirst < colEnd && tile.x0 + wholeFirst * s - tile.reach < tile.bx0)
      ++wholeFirst;
    wholeEnd = wholeFirst;
    while (wholeEnd < colEnd && tile.x0 + wholeEnd * s + s + tile.reach <= tile.bx1)
      ++wholeEnd;
  }
  for (std::int32_t y = tile.by0; y < tile.by1; ++y) {
    const std::size_t r = static_cast<std::size_t>(tile.M + y - tile.y0) * rowSpan;
    const auto across = [&](std::int32_t col) {
      sumAcross(ctx, tile, tile.x0 + col * s, y, colourAt, nearestAt,
                buf.across[r + static_cast<std::size_t>(col)],
                buf.acrossWeight[r + static_cast<std::size_t>(col)],
                buf.acrossNearest[r + static_cast<std::size_t>(col)]);
    };
    for (std::int32_t col = colFirst; col < wholeFirst; ++col)
      across(col);
    if (wholeEnd > wholeFirst)
      sumWholeColumns(buf.colour.data() + tile.at(tile.x0 + wholeFirst * s, y), s, tile.taps,
                      wholeEnd - wholeFirst, buf.across.data() + r + wholeFirst,
                      buf.acrossWeight.data() + r + wholeFirst,
                      buf.acrossNearest.data() + r + wholeFirst);
    for (std::int32_t col = std::max(wholeEnd, wholeFirst); col < colEnd; ++col)
      across(col);
  }
}

// Output pixel `out`'s bloom from its samples at (ux, uy): the glowing
// surfaces' colours and the blended fragments' sums (`bloom`, when
// accumulated), in display form, with the brightest one's group.
void resolveBloom(const TileRun& run, const Tile& tile, const TileScratch& buf,
                  const std::vector<vec4>* bloom, std::int32_t ux, std::int32_t uy,
                  std::size_t out) {
  const TileContext& ctx = run.ctx;
  const RenderSettings& settings = ctx.settings;
  const std::int32_t s = tile.s;
  const float ss2 = static_cast<float>(s * s);
  vec3 linear{0, 0, 0}, display{0, 0, 0};
  float brightest = 0, id = 0;
  for (std::int32_t y = uy; y < uy + s; ++y)
    for (std::int32_t x = ux; x < ux + s; ++x) {
      if (!tile.inside(x, y)) continue;
      const std::size_t i = tile.at(x, y);
      if (bloom && (*bloom)[i].w > 0) {
        const vec4& a = (*bloom)[i];
        linear = linear + vec3{a.x, a.y, a.z};
        if (a.x + a.y + a.z > brightest) {
          brightest = a.x + a.y + a.z;
          id = a.w;
        }
      }
      if (buf.samples[i].triangle == kNoTriangle) continue;
      const FrameMaterial& fm = run.frame.materials[run.tris[buf.samples[i].triangle].material];
      if (fm.bloomGroup < 0) continue;
      const vec3 glow =
          vec3{buf.colour[i].x, buf.colour[i].y, buf.colour[i].z} * fm.material.bloomIntensity;
      if (ctx.keepLinear)
        linear = linear + glow;
      else
        display = display + glow;
      if (glow.x + glow.y + glow.z > brightest) {
        brightest = glow.x + glow.y + glow.z;
        id = static_cast<float>(fm.bloomGroup + 1);
      }
    }
  if (brightest > 0)
    display = display + displayed(linear * (settings.exposure / ss2), settings) * ss2;
  float* b = ctx.bloom + out * 4;
  b[0] = display.x / ss2, b[1] = display.y / ss2, b[2] = display.z / ss2;
  b[3] = id;
}

// Resolves the tile's owned pixels into the frame's colour (and depth and
// bloom); with shared borders those whose filter reaches a neighbour's
// samples wait until every tile has run. The filter is separable: each
// sample row is first filtered across for every owned column, then those
// sums down. Outside the extended bounds nothing counts, so a border pixel
// is normalised by what exists.
void resolveOwnedPixels(const TileRun& run, TileScratch& buf, bool fragmentsCount,
                        const std::vector<vec4>* bloom) {
  const TileContext& ctx = run.ctx;
  const Tile tile = run.tile;
  const std::int32_t s = tile.s;
  const std::int32_t px0 = tile.x0 / s, py0 = tile.y0 / s;
  const std::int32_t pixelsPerSide = tile.T / s;
  const std::int32_t W = run.frame.width, H = run.frame.height;
  const std::int32_t cols = std::max(0, std::min(pixelsPerSide, W - px0));
  const std::size_t rowSpan = static_cast<std::size_t>(cols);
  sumRowsAcross(run, buf, fragmentsCount, cols, rowSpan);
  for (std::int32_t row = 0; row < pixelsPerSide && py0 + row < H; ++row)
    for (std::int32_t col = 0; col < cols; ++col) {
      const std::int32_t px = px0 + col, py = py0 + row;
      const std::int32_t ux = tile.x0 + col * s, uy = tile.y0 + row * s;
      const std::size_t out = static_cast<std::size_t>(py) * W + px;
      if (!ctx.borders || !waitsForNeighbours(tile, ux, uy, run.frame))
        sumDownKept(ctx, tile, buf, rowSpan, col, uy, out);
      if (ctx.bloomWanted && ctx.bloom) resolveBloom(run, tile, buf, bloom, ux, uy, out);
    }
}

} // namespace

void rasterTile(const TileContext& ctx, std::int32_t index) {
  if (ctx.options && ctx.options->cancel && ctx.options->cancel->load()) {
    if (ctx.aborted) ctx.aborted->exchange(true);
    return;
  }
  const RasterSwitches& sw = ctx.switches ? *ctx.switches : rasterSwitches();
  // With shared borders the tile draws its own samples alone.
  const Tile tile = tileOf(ctx, index, ctx.borders != nullptr);
  const TileRun run{ctx,
                    *ctx.frame,
                    *ctx.tris,
                    sw,
                    tile,
                    SamplePattern(tile.s),
                    static_cast<std::size_t>(tile.K) * static_cast<std::size_t>(tile.K)};
  TileScratch& buf = scratch();

  clearDrawnSamples(run, buf.samples, buf.colour);
  drawOpaqueSamples(run, index, buf.samples, buf.transparent);

  TracedPixel traced;
  const std::uint32_t pointCount =
      gatherShadePoints(run, buf.samples, buf.points, buf.pointOf, traced);
  if (buf.shaded.size() < buf.points.size()) buf.shaded.resize(buf.points.size());
  shadePoints(ctx, buf.points.data(), pointCount, buf.shaded.data());
  if (traced.x >= 0) {
    for (ShareEntry& e : traced.list)
      e.colour = buf.shaded[e.point];
    printPixel(run.frame, run.tris, tile, buf.samples, traced.list, traced.x, traced.y);
  }
  colourOpaqueSamples(run, buf.samples, buf.shaded, buf.pointOf, buf.colour);

  const bool blended = !buf.transparent.empty();
  const bool bloomAcc = blended && ctx.bloomWanted;
  const bool frontDepth = blended && ctx.depthWanted;
  if (blended) {
    gatherFragments(run, buf.samples, buf.transparent, buf.points, buf.shaded, buf.candidates,
                    buf.fragments, buf.counts);
    compositeFragments(run, buf.fragments, buf.counts, buf.colour, bloomAcc ? &buf.bloom : nullptr,
                       frontDepth ? &buf.frontDepth : nullptr);
  }

  if (!ctx.keepLinear) toDisplay(run, buf.colour);

  const bool counts = frontDepth && !ctx.keepLinear;
  if (ctx.borders) keepRing(ctx, tile, index, buf, counts);
  resolveOwnedPixels(run, buf, counts, bloomAcc ? &buf.bloom : nullptr);
}

void resolveTileBorders(const TileContext& ctx, std::int32_t index) {
  if (!ctx.borders || ctx.borders->ring() == 0) return;
  if (ctx.aborted && ctx.aborted->load()) return;
  const Frame& frame = *ctx.frame;
  const TileBorders& borders = *ctx.borders;
  const Tile tile = tileOf(ctx, index, false);
  const std::int32_t s = tile.s, T = tile.T, G = borders.ring();
  const std::size_t area = static_cast<std::size_t>(tile.K) * static_cast<std::size_t>(tile.K);
  TileScratch& buf = scratch();
  buf.colour.resize(area);
  if (ctx.depthWanted) buf.nearest.resize(area);

  // Gather what the waiting pixels read: the tile's own ring and the rings
  // of its neighbours around it, one neighbour's run of a row at a time.
  const bool depth = ctx.depthWanted && borders.depth();
  // Samples xa .. xb − 1 of row y, all in the ring of one tile, lie side by
  // side both there and here.
  auto copyRun = [&](std::int32_t owner, std::int32_t tx, std::int32_t ly, std::int32_t y,
                     std::int32_t xa, std::int32_t xb) {
    if (xb <= xa) return;
    const std::size_t from = borders.at(owner, xa - tx * T, ly);
    const std::size_t to = tile.at(xa, y);
    const auto n = static_cast<std::size_t>(xb - xa);
    std::copy_n(borders.colour() + from, n, buf.colour.data() + to);
    if (depth) std::copy_n(borders.nearest() + from, n, buf.nearest.data() + to);
  };
  auto gather = [&](std::int32_t y, std::int32_t xa, std::int32_t xb) {
    const std::int32_t ty = y / T, ly = y - ty * T;
    const bool wholeRow = borders.inRing(G, ly); // a row of the ring's top or bottom band
    for (std::int32_t tx = xa / T; xa < xb; ++tx) {
      const std::int32_t end = std::min(xb, (tx + 1) * T);
      const std::int32_t owner = ty * ctx.tilesX + tx;
      if (wholeRow) {
        copyRun(owner, tx, ly, y, xa, end);
      } else {
        copyRun(owner, tx, ly, y, xa, std::min(end, tx * T + G));
        copyRun(owner, tx, ly, y, std::max(xa, tx * T + T - G), end);
      }
      xa = end;
    }
  };
  const auto bandRow = [&](std::int32_t y) { return y < tile.y0 + G || y >= tile.y0 + T - G; };
  for (std::int32_t y = tile.by0; y < tile.by1; ++y) {
    if (bandRow(y)) {
      gather(y, tile.bx0, tile.bx1);
    } else {
      gather(y, tile.bx0, std::min(tile.x0 + G, tile.bx1));
      gather(y, std::max(tile.x0 + T - G, tile.bx0), tile.bx1);
    }
  }

  // The sums across where the waiting pixels read them: every column in
  // the rows near the top and bottom edges, the columns near the side
  // edges in every row.
  const auto colourAt = [&](std::size_t i) -> const vec4& { return buf.colour[i]; };
  const auto nearestAt = [&](std::size_t i) { return buf.nearest[i]; };
  const std::int32_t px0 = tile.x0 / s, py0 = tile.y0 / s;
  const std::int32_t pixelsPerSide = T / s;
  const std::int32_t W = frame.width, H = frame.height;
  const std::int32_t cols = std::max(0, std::min(pixelsPerSide, W - px0));
  const auto rowSpan = static_cast<std::size_t>(cols);
  buf.across.resize(static_cast<std::size_t>(tile.K) * rowSpan);
  buf.acrossWeight.resize(buf.across.size());
  buf.acrossNearest.resize(buf.across.size());
  std::vector<std::int32_t>& sideCols = buf.sideColumns;
  sideCols.clear();
  for (std::int32_t col = 0; col < cols; ++col)
    if (waitsAcross(tile, tile.x0 + col * s, frame)) sideCols.push_back(col);
  auto across = [&](std::int32_t y, std::int32_t col) {
    const std::size_t i =
        static_cast<std::size_t>(tile.M + y - tile.y0) * rowSpan + static_cast<std::size_t>(col);
    sumAcross(ctx, tile, tile.x0 + col * s, y, colourAt, nearestAt, buf.across[i],
              buf.acrossWeight[i], buf.acrossNearest[i]);
  };
  for (std::int32_t y = tile.by0; y < tile.by1; ++y) {
    if (bandRow(y)) {
      for (std::int32_t col = 0; col < cols; ++col)
        across(y, col);
    } else {
      for (const std::int32_t col : sideCols)
        across(y, col);
    }
  }

  for (std::int32_t row = 0; row < pixelsPerSide && py0 + row < H; ++row)
    for (std::int32_t col = 0; col < cols; ++col) {
      const std::int32_t ux = tile.x0 + col * s, uy = tile.y0 + row * s;
      if (!waitsForNeighbours(tile, ux, uy, frame)) continue;
      const std::size_t out = static_cast<std::size_t>(py0 + row) * W + (px0 + col);
      sumDownKept(ctx, tile, buf, rowSpan, col, uy, out);
    }
}

void rasterTiles(const TileContext& ctx, std::int32_t tilesY, std::int32_t threads) {
  const std::int32_t tilesX = ctx.tilesX;
  const std::int32_t count = tilesX * tilesY;
  if (count <= 0) return;
  if (!ctx.borders || ctx.borders->ring() == 0) {
    parallelFor(
        count, [&](std::int32_t i) { rasterTile(ctx, i); }, threads);
    return;
  }
  // A tile's waiting pixels read the samples within the filter's reach of
  // it: the tiles `around` steps away in each direction.
  const Tile first = tileOf(ctx, 0, false);
  const std::int32_t around = std::max<std::int32_t>(1, (first.reach + first.T - 1) / first.T);
  const auto neighbourhood = [&](std::int32_t index, auto&& visit) {
    const std::int32_t tx = index % tilesX, ty = index / tilesX;
    for (std::int32_t y = std::max(0, ty - around); y <= std::min(tilesY - 1, ty + around); ++y)
      for (std::int32_t x = std::max(0, tx - around); x <= std::min(tilesX - 1, tx + around); ++x)
        visit(y * tilesX + x);
  };
  // Per tile, how many of the tiles it reads (itself among them) have yet
  // to run.
  std::vector<std::atomic<std::int32_t>> waiting(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t n = 0;
    neighbourhood(i, [&](std::int32_t) { ++n; });
    waiting[static_cast<std::size_t>(i)].store(n, std::memory_order_relaxed);
  }
  parallelFor(
      count,
      [&](std::int32_t i) {
        rasterTile(ctx, i);
        neighbourhood(i, [&](std::int32_t j) {
          // The last to arrive sees every ring it needs (acquire) and every
          // other arrival made its own ring visible first (release).
          if (waiting[static_cast<std::size_t>(j)].fetch_sub(1, std::memory_order_acq_rel) == 1)
            resolveTileBorders(ctx, j);
        });
      },
      threads);
}

} // namespace tarn::q3d
