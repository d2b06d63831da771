/*
 * Turns depths into circle radii, builds two successively halved copies of the picture, gathers
 * blurred light on each of the three levels and blends them back into the caller's buffer. Lens
 * gives the radii in full-resolution pixels; TileGrid turns them into a search radius, from which
 * gatherRow picks the levels that serve a cell and composeRow the mix. The steps in dofCPU depend
 * on their order: optional gap filling, circles, tiles, halving, per-cell tables, gathers, then
 * composition, which overwrites colours the gathers read. Rows can run in parallel because each
 * writes only its own pixels. smoothDepthOfField is a separate pass using the same lens.
 */
#include "q3d/depth_of_field.h"

#include "q3d/display_transform.h"
#include "q3d/parallel.h"
#include "q3d/raster_switches.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace tarn::q3d {
namespace {

constexpr float pi = 3.14159265358979323846f;
constexpr float noSurface = 1e29f;
constexpr std::int32_t tileSide = 16;

// A NaN depth fails the comparison and so counts as empty, just like a depth beyond the bound.
bool hasSurface(float depth) {
  return depth < noSurface;
}

float saturate(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

// Has zero slope at 0 and 1, so the level blends start and stop without a visible kink. It expects
// t already clamped, since outside 0..1 the cubic turns back.
float smoothstep01(float t) {
  return t * t * (3.0f - 2.0f * t);
}

// The lens of one run, scaled to the picture's height.
struct Lens {
  float focus;
  // The radius that a surface far beyond the focus tends to, because |z - focus| / z approaches 1
  // there.
  float blurPx;
  // Takes effect mainly close to the camera, where |z - focus| / z grows steeply as z shrinks.
  float maxBlurPx;
  // 1 keeps everything nearer than the focus sharp, 2 everything beyond it; other values blur both
  // sides.
  std::int32_t mode;

  Lens(const Camera& camera, std::int32_t height) {
    // The factor is 1 / 1080, so the camera's settings are pixels in a picture 1080 rows high: a
    // blurAmount of 20 stays 20 there and becomes 10 at height 540.
    const float k = static_cast<float>(height) * 0.0009259259f;
    focus = camera.focusDistance;
    blurPx = k * camera.blurAmount;
    maxBlurPx = k * camera.maxBlur;
    mode = camera.dofMode;
  }

  // The result is a radius in full-resolution pixels, at coarse levels too. With focus 10 and
  // blurPx 20, a surface at 20 gets 10 * 20 / 20 = 10 pixels and one at 5 gets 5 * 20 / 5 = 20,
  // before the cap.
  float coc(float z) const {
    if (!hasSurface(z)) return 0.0f;
    if (mode == 1 && z < focus) return 0.0f;
    if (mode == 2 && z > focus) return 0.0f;
    const float c = std::min(std::fabs(z - focus) * blurPx / std::max(z, 0.001f), maxBlurPx);
    return c > 0.0f ? c : 0.0f; // negative settings and NaN alike
  }
};

// The debug pixel outlives a call, so a variable removed between renders
// keeps the last pixel it named.
std::atomic<std::int32_t> lastDebugX{-1}, lastDebugY{-1};

// One resolution of the picture, with cells of scale × scale full pixels. The coc and reachTable
// values stay in full pixels at every level, so they compare directly with each other and with the
// tile grid.
struct Level {
  std::int32_t width = 0, height = 0, scale = 1;
  // Points at the caller's buffer on level 0 and at ownColour on the others. A copied coarse Level
  // would still point into the storage of the one it was copied from.
  const float* colour = nullptr; // RGBA
  std::vector<float> ownColour;  // storage of the coarse levels
  std::vector<float> depth;
  std::vector<float> coc;
  std::vector<float> share;      // of each cell's circle that stays inside the cell
  std::vector<float> result;     // RGBA, zero where the level does not serve
  std::vector<float> reachTable; // cell distance of every offset of the search square, in pixels
};

// No level looks further than 16.5 cells.
constexpr std::int32_t searchCells = 17;
constexpr std::int32_t searchSide = 2 * searchCells + 1;

// The part of a circle's light that lands in one cell of the given area. A circle smaller than the
// cell keeps all of it; a radius of 2 on level 0 gives 1 / 12.57, about 0.08.
float ownShare(float area, float coc) {
  return std::min(1.0f, area / std::max(3.14159265358979323846f * coc * coc, area));
}

// The per-cell values the gathers read over and over.
void prepareLevel(Level& level) {
  // Must run after the level's coc is filled, because the shares are derived from it. The distance
  // table depends on the scale alone and saves a square root per visited neighbour.
  const float fs = static_cast<float>(level.scale);
  const float area = fs * fs;
  level.share.resize(level.coc.size());
  for (std::size_t i = 0; i < level.coc.size(); ++i)
    level.share[i] = ownShare(area, level.coc[i]);
  level.reachTable.resize(static_cast<std::size_t>(searchSide) * searchSide);
  for (std::int32_t dy = -searchCells; dy <= searchCells; ++dy)
    for (std::int32_t dx = -searchCells; dx <= searchCells; ++dx)
      level.reachTable[static_cast<std::size_t>(dy + searchCells) * searchSide + dx + searchCells] =
          std::sqrt(static_cast<float>(dx * dx + dy * dy)) * fs;
}

// The largest circle per 16-pixel tile, then grown over the tiles that
// circle can reach.
struct TileGrid {
  std::int32_t across = 0, down = 0;
  std::vector<float> dilated;

  float at(std::int32_t x, std::int32_t y) const {
    return dilated[static_cast<std::size_t>(y) * across + x];
  }

  // Bilinear between tile centres, indices clamped to the grid.
  float lookup(std::int32_t x, std::int32_t y) const {
    // This is (x + 0.5) / 16 - 0.5, the pixel centre measured from the first tile's centre. Pixel
    // 0 gives -0.47, so both indices clamp to tile 0 and the interpolation returns that tile's own
    // value.
    const float fx = static_cast<float>(x) * 0.0625f - 0.46875f;
    const float fy = static_cast<float>(y) * 0.0625f - 0.46875f;
    const float flx = std::floor(fx), fly = std::floor(fy);
    const float tx = fx - flx, ty = fy - fly;
    const auto x0 = static_cast<std::int32_t>(flx), y0 = static_cast<std::int32_t>(fly);
    const std::int32_t xa = std::clamp(x0, 0, across - 1), xb = std::clamp(x0 + 1, 0, across - 1);
    const std::int32_t ya = std::clamp(y0, 0, down - 1), yb = std::clamp(y0 + 1, 0, down - 1);
    const float top = at(xa, ya) + (at(xb, ya) - at(xa, ya)) * tx;
    const float bottom = at(xa, yb) + (at(xb, yb) - at(xa, yb)) * tx;
    return top + (bottom - top) * ty;
  }
};

TileGrid buildTiles(const std::vector<float>& coc, std::int32_t w, std::int32_t h,
                    float maxBlurPx) {
  TileGrid g;
  // Rounded up so a partial tile at the right or bottom edge still gets an entry: a width of 17
  // needs 2 tiles.
  g.across = (w + tileSide - 1) / tileSide;
  g.down = (h + tileSide - 1) / tileSide;
  std::vector<float> tiles(static_cast<std::size_t>(g.across) * g.down, 0.0f);
  float largest = 0;
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      float& t = tiles[static_cast<std::size_t>(y / tileSide) * g.across + x / tileSide];
      t = std::max(t, coc[static_cast<std::size_t>(y) * w + x]);
      largest = std::max(largest, t);
    }
  // A tile's circle reaches tiles closer than its radius / 16 + 1, so no
  // search needs to go further than the largest circle allows, nor beyond
  // the grid.
  const float reachOfMax = std::ceil(std::max(maxBlurPx, 0.0f) / tileSide) + 1.0f;
  const float reachOfLargest = std::ceil(largest / tileSide) + 1.0f;
  const float limit = static_cast<float>(std::max(g.across, g.down));
  // With a largest circle of 20 and a higher cap, r is ceil(1.25) + 1 = 3. The grid size also
  // bounds the float before it becomes an integer, so a huge blur setting cannot overflow the
  // conversion.
  const auto r = static_cast<std::int32_t>(std::min({reachOfMax, reachOfLargest, limit}));
  // The grown values go to a second array because the loop must read the original maxima; growing
  // in place would spread a circle again from tiles it had merely reached.
  g.dilated.assign(tiles.size(), 0.0f);
  for (std::int32_t ty = 0; ty < g.down; ++ty)
    for (std::int32_t tx = 0; tx < g.across; ++tx) {
      float best = tiles[static_cast<std::size_t>(ty) * g.across + tx];
      for (std::int32_t dy = -r; dy <= r; ++dy) {
        const std::int32_t y = ty + dy;
        if (y < 0 || y >= g.down) continue;
        for (std::int32_t dx = -r; dx <= r; ++dx) {
          const std::int32_t x = tx + dx;
          if (x < 0 || x >= g.across) continue;
          const float v = tiles[static_cast<std::size_t>(y) * g.across + x];
          // The gap between two tiles is one less than their index distance, so direct neighbours
          // have reach 0 and take any positive circle, while a tile two steps away needs a circle
          // above 16.
          const auto reach = static_cast<float>(std::max(std::abs(dx), std::abs(dy)) - 1);
          if (v > reach * tileSide) best = std::max(best, v);
        }
      }
      g.dilated[static_cast<std::size_t>(ty) * g.across + tx] = best;
    }
  return g;
}

// Level n + 1 from level n: the mean colour and the nearest depth of each
// 2 × 2 block, indices clamped at the last row and column.
void halve(const Level& from, Level& to, const Lens& lens) {
  // Rounding up keeps the last odd column or row: 5 columns become 3, and the third cell reads
  // column 4 twice. Each cell therefore sums four samples and the factor 0.25 holds at the edges
  // too.
  to.width = (from.width + 1) / 2;
  to.height = (from.height + 1) / 2;
  to.scale = from.scale * 2;
  const std::size_t n = static_cast<std::size_t>(to.width) * to.height;
  to.ownColour.assign(n * 4, 0.0f);
  to.depth.assign(n, 0.0f);
  to.coc.assign(n, 0.0f);
  for (std::int32_t y = 0; y < to.height; ++y)
    for (std::int32_t x = 0; x < to.width; ++x) {
      const std::int32_t xs[2] = {2 * x, std::min(2 * x + 1, from.width - 1)};
      const std::int32_t ys[2] = {2 * y, std::min(2 * y + 1, from.height - 1)};
      float sum[4] = {0, 0, 0, 0};
      float nearest = 0;
      bool first = true;
      for (std::int32_t sy : ys)
        for (std::int32_t sx : xs) {
          const std::size_t s = static_cast<std::size_t>(sy) * from.width + sx;
          for (int c = 0; c < 4; ++c)
            sum[c] += from.colour[s * 4 + c];
          // Taking the nearest depth makes a cell a surface as soon as one of its four pixels is,
          // so thin foreground objects survive the halving.
          nearest = first ? from.depth[s] : std::min(nearest, from.depth[s]);
          first = false;
        }
      const std::size_t d = static_cast<std::size_t>(y) * to.width + x;
      for (int c = 0; c < 4; ++c)
        to.ownColour[d * 4 + c] = sum[c] * 0.25f;
      to.depth[d] = nearest;
      // The circle is computed again from the chosen depth, not averaged, so that depth and circle
      // of a cell describe the same surface.
      to.coc[d] = lens.coc(nearest);
    }
  // Set only after ownColour has its final size, since resizing could move the storage.
  to.colour = to.ownColour.data();
}

// The ranges are wider than the blends in composeRow, which run from 12 to 16 and from 26 to 32. A
// cell outside its range stays zero, so the overlap keeps zeros out of the interpolation when
// neighbouring cells have somewhat different radii.
bool levelServes(std::int32_t level, float rg) {
  if (level == 0) return rg <= 24.0f;
  if (level == 1) return rg >= 4.0f && rg <= 40.0f;
  return rg >= 18.0f;
}

// Read-only state shared by all rows of a run. It refers to the options and the tile grid without
// owning them, so both must outlive the parallel loops.
struct Run {
  std::int32_t width, height;
  Lens lens;
  const DofOptions& options;
  const TileGrid& tiles;
};

// One row of cells of one level: what reaches each cell from its
// neighbours, with the light its own blur hides filled in.
void gatherRow(const Run& run, std::int32_t levelIndex, Level& level, std::int32_t j) {
  const std::int32_t s = level.scale;
  const float fs = static_cast<float>(s);
  const float half = fs * 0.5f;
  for (std::int32_t i = 0; i < level.width; ++i) {
    // The full-resolution pixel nearest the cell's centre, clamped because the last cell of an
    // odd-sized picture can extend past the edge.
    const std::int32_t cx = std::min(i * s + s / 2, run.width - 1);
    const std::int32_t cy = std::min(j * s + s / 2, run.height - 1);
    const std::size_t cell = static_cast<std::size_t>(j) * level.width + i;
    const float dc = level.depth[cell];
    const float cocC = level.coc[cell];
    // composeRow uses the same formula per pixel. Changing one without the other would make it
    // blend in levels that did not serve at that place.
    const float rg = std::max(run.tiles.lookup(cx, cy), std::min(cocC, run.lens.maxBlurPx));
    if (!levelServes(levelIndex, rg)) continue;
    // The radius in cells, plus half a cell for the cell's own extent. The cap of 16 makes n at
    // most 17, equal to searchCells, which keeps every index into reachTable in range.
    const float rL = std::min(16.0f, rg / fs) + 0.5f;
    const auto n = static_cast<std::int32_t>(std::ceil(rL));
    const bool surface = hasSurface(dc);
    const float ownC = surface ? level.share[cell] : 0.0f;
    const float a = saturate(level.colour[cell * 4 + 3]);
    float acc[4] = {0, 0, 0, 0};
    float rec = 0, miss = 0;
    const float reach = fs * rL;
    for (std::int32_t dy = -n; dy <= n; ++dy) {
      const std::int32_t y = j + dy;
      if (y < 0 || y >= level.height) continue;
      const std::size_t rowStart = static_cast<std::size_t>(y) * level.width;
      // Points at the entry for dx = 0 of this row, so negative dx down to -searchCells indexes
      // backwards within the same row of the table.
      const float* distances = level.reachTable.data() +
                               static_cast<std::size_t>(dy + searchCells) * searchSide +
                               searchCells;
      const std::int32_t xFrom = std::max(-n, -i), xTo = std::min(n, level.width - 1 - i);
      for (std::int32_t dx = xFrom; dx <= xTo; ++dx) {
        // The cell's own light is left out here; composeRow adds it from the sharp full-resolution
        // pixel.
        if (dx == 0 && dy == 0) continue;
        const float d = distances[dx];
        if (d > reach) continue;
        const std::size_t other = rowStart + static_cast<std::size_t>(i + dx);
        const float u = level.depth[other];
        if (!hasSurface(u)) continue;
        const float v = level.coc[other];
        // The edge of the neighbour's circle is softened over one cell. On level 0 with a circle
        // of 3, a distance of 2.5 counts fully, 3 counts half and 3.5 not at all.
        const float w = saturate((half + v - d) / fs);
        float weight = w > 0.0f ? level.share[other] * w : 0.0f;
        // For an opaque centre with circle 1 and a farther neighbour with circle 4, a quarter of
        // the weight passes and the other three quarters are booked as miss. The 0.001 margin
        // keeps cells of one surface from hiding each other.
        if (surface && dc + 0.001f < u) {
          // Behind a sharper centre: only the share its blur lets past.
          const float y2 = (1.0f - a + saturate(cocC / std::max(v, 0.001f)) * a) * weight;
          miss += weight - y2;
          weight = y2;
        }
        if (weight > 0.0f) {
          const float* c = level.colour + other * 4;
          for (int k = 0; k < 4; ++k)
            acc[k] += weight * c[k];
          rec += weight;
        }
        // The centre gives light away to this place in proportion to its own circle. Where a
        // nearer or sharper neighbour returns less than that, the difference would darken the
        // cell, so it is booked as miss as well.
        if (surface && (u < dc - 0.001f || cocC > v))
          miss += std::max(saturate((half + cocC - d) / fs) * ownC - weight, 0.0f);
      }
    }
    if (miss > 0.0f && !run.options.noFill) {
      // Missing light is assumed to look like the light that did arrive: with rec 0.6, a gathered
      // red of 0.3 and miss 0.2, the fill is 0.5 and red becomes 0.4. When almost nothing arrived
      // the division would amplify noise, so the cell's own colour stands in.
      float fill[4];
      for (int c = 0; c < 4; ++c)
        fill[c] = rec > 0.05f ? acc[c] / rec : level.colour[cell * 4 + c];
      for (int c = 0; c < 4; ++c)
        acc[c] += miss * fill[c];
    }
    // A level prints only if the debug pixel is one of its cell centres. Away from the edges,
    // pixel (6, 6) matches a cell on levels 0 and 2 but not on level 1, whose centres are at odd
    // coordinates.
    if (cx == run.options.debugX && cy == run.options.debugY && run.options.trace)
      std::fprintf(run.options.trace,
                   "[dof] L%d cell(%d,%d) dc=%.4f cocC=%.3f Rg=%.3f rL=%.2f rec=%.3f ownC=%.3f "
                   "miss=%.3f acc=(%.3f %.3f %.3f %.3f)\n",
                   levelIndex, i, j, dc, cocC, rg, rL, rec, ownC, miss, acc[0], acc[1], acc[2],
                   acc[3]);
    for (int c = 0; c < 4; ++c)
      level.result[cell * 4 + c] = acc[c];
  }
}

// A level's result between its cell centres, indices clamped.
void sampleLevel(const Level& level, float u, float v, float out[4]) {
  // Cell centres lie at half-integers in u and v, hence the shift by 0.5 before splitting into
  // index and fraction.
  const float fx = u - 0.5f, fy = v - 0.5f;
  const float flx = std::floor(fx), fly = std::floor(fy);
  const float tx = fx - flx, ty = fy - fly;
  const auto x0 = static_cast<std::int32_t>(flx), y0 = static_cast<std::int32_t>(fly);
  const std::int32_t xa = std::clamp(x0, 0, level.width - 1);
  const std::int32_t xb = std::clamp(x0 + 1, 0, level.width - 1);
  const std::int32_t ya = std::clamp(y0, 0, level.height - 1);
  const std::int32_t yb = std::clamp(y0 + 1, 0, level.height - 1);
  const float* r = level.result.data();
  auto at = [&](std::int32_t x, std::int32_t y, int c) {
    return r[(static_cast<std::size_t>(y) * level.width + x) * 4 + c];
  };
  for (int c = 0; c < 4; ++c) {
    const float top = at(xa, ya, c) + (at(xb, ya, c) - at(xa, ya, c)) * tx;
    const float bottom = at(xa, yb, c) + (at(xb, yb, c) - at(xa, yb, c)) * tx;
    out[c] = top + (bottom - top) * ty;
  }
}

void composeRow(const Run& run, const Level* levels, float* colour, const RenderSettings& settings,
                bool display, std::int32_t y) {
  const Level& l0 = levels[0];
  for (std::int32_t x = 0; x < run.width; ++x) {
    const std::size_t p = static_cast<std::size_t>(y) * run.width + x;
    float* px = colour + p * 4;
    // Copied first because the row is overwritten in place.
    const float centre[4] = {px[0], px[1], px[2], px[3]};
    const float dc = l0.depth[p];
    const float cocC = l0.coc[p];
    const float rg = std::max(run.tiles.lookup(x, y), std::min(cocC, run.lens.maxBlurPx));
    float out[4] = {centre[0], centre[1], centre[2], centre[3]};
    // When neither the search radius nor the pixel's own circle reaches half a pixel, the colour
    // passes through unblurred and the coarse levels are not sampled; the display transform below
    // still applies.
    if (rg >= 0.5f || cocC >= 0.5f) {
      float r1[4], r2[4];
      // This is (x + 0.5) / 2, the pixel centre in units of level 1 cells; level 2 uses the same
      // form with 4.
      sampleLevel(levels[1], static_cast<float>(x) * 0.5f + 0.25f,
                  static_cast<float>(y) * 0.5f + 0.25f, r1);
      sampleLevel(levels[2], static_cast<float>(x) * 0.25f + 0.125f,
                  static_cast<float>(y) * 0.25f + 0.125f, r2);
      // A radius of 14 mixes levels 0 and 1 equally, and 29 mixes that result equally with level
      // 2. Below 12 only level 0 counts, and above 32 only level 2.
      const float wv = smoothstep01(saturate((rg - 12.0f) / 4.0f));
      const float xv = smoothstep01(saturate((rg - 26.0f) / 6.0f));
      float t = 0.0f;
      if (hasSurface(dc)) {
        // The pixel's own share must match the single cell each gather skipped, which covers 1, 4
        // or 16 pixels. A circle of 4 has an area of about 50, giving shares of 0.02, 0.08 and
        // 0.32, mixed with the same blend weights as the levels.
        const float A = pi * cocC * cocC;
        const float t0 = std::min(1.0f, 1.0f / std::max(A, 1.0f));
        const float t1 = std::min(1.0f, 4.0f / std::max(A, 4.0f));
        const float t2 = std::min(1.0f, 16.0f / std::max(A, 16.0f));
        const float t01 = t0 + (t1 - t0) * wv;
        t = t01 + (t2 - t01) * xv;
      }
      for (int c = 0; c < 4; ++c) {
        const float r0 = l0.result[p * 4 + c];
        const float r01 = r0 + (r1[c] - r0) * wv;
        out[c] = r01 + (r2[c] - r01) * xv + t * centre[c];
      }
      if (out[3] > 1.0f) {
        // Held in a copy because the loop also divides out[3], which would change the divisor if
        // it were read again. Colour and alpha shrink together, so the straight colour is kept.
        const float inv = out[3];
        for (float& c : out)
          c /= inv;
      }
    }
    const float alpha = out[3];
    // The tone curve is not linear, so it needs the colour without alpha; the result is multiplied
    // by alpha again afterwards. Zero alpha gives black instead of a division by zero.
    const vec3 straight =
        alpha > 0.0f ? vec3{out[0] / alpha, out[1] / alpha, out[2] / alpha} : vec3{0, 0, 0};
    if (x == run.options.debugX && y == run.options.debugY && run.options.trace)
      std::fprintf(run.options.trace,
                   "[dof] compose dc=%.4f cocC=%.3f Rg=%.3f centre=(%.3f %.3f %.3f %.3f) "
                   "c=(%.3f %.3f %.3f %.3f) col=(%.3f %.3f %.3f)\n",
                   dc, cocC, rg, centre[0], centre[1], centre[2], centre[3], out[0], out[1], out[2],
                   out[3], straight.x, straight.y, straight.z);
    if (display) {
      const vec3 shown = displayTransform(straight, settings);
      px[0] = shown.x * alpha;
      px[1] = shown.y * alpha;
      px[2] = shown.z * alpha;
      px[3] = alpha;
    } else {
      for (int c = 0; c < 4; ++c)
        px[c] = out[c];
    }
  }
}

// Holes of up to four pixels between two blurred, opaque pixels on a line
// (the cracks between a blurred object's triangles) take their mean.
void gapFillRow(std::int32_t w, std::int32_t h, const Lens& lens, const std::vector<float>& source,
                const float* depth, float* colour, std::vector<float>& depthCopy, std::int32_t y) {
  // Four directions are enough because each one is searched both backwards and forwards.
  static constexpr std::int32_t dirs[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
  auto usable = [&](std::int32_t x, std::int32_t yy) {
    if (x < 0 || x >= w || yy < 0 || yy >= h) return false;
    const std::size_t q = static_cast<std::size_t>(yy) * w + x;
    return source[q * 4 + 3] >= 0.9f && hasSurface(depth[q]) && lens.coc(depth[q]) >= 1.0f;
  };
  for (std::int32_t x = 0; x < w; ++x) {
    const std::size_t p = static_cast<std::size_t>(y) * w + x;
    const float ownAlpha = source[p * 4 + 3];
    // Written as a negation so that a NaN alpha is skipped as well.
    if (!(ownAlpha < 0.98f)) continue;
    bool filled = false;
    for (const auto& dir : dirs) {
      // The end points are b + f pixels apart, at most 5, so at most 4 pixels lie between them.
      // The first usable pair wins, which makes the result depend on the order of dirs and of
      // these loops.
      for (std::int32_t b = 1; b <= 4 && !filled; ++b)
        for (std::int32_t f = 1; f <= 5 - b && !filled; ++f) {
          const std::int32_t x1 = x - b * dir[0], y1 = y - b * dir[1];
          const std::int32_t x2 = x + f * dir[0], y2 = y + f * dir[1];
          if (!usable(x1, y1) || !usable(x2, y2)) continue;
          const std::size_t q1 = static_cast<std::size_t>(y1) * w + x1;
          const std::size_t q2 = static_cast<std::size_t>(y2) * w + x2;
          const float a1 = source[q1 * 4 + 3], a2 = source[q2 * 4 + 3];
          // The straight mean of both ends is laid behind what the pixel already holds. For an
          // empty pixel between reds of 0.8 and 0.4 this gives 0.6; the divisors are at least 0.9
          // because of usable.
          for (int c = 0; c < 3; ++c)
            colour[p * 4 + c] =
                source[p * 4 + c] +
                (source[q1 * 4 + c] / a1 + source[q2 * 4 + c] / a2) * (1.0f - ownAlpha) * 0.5f;
          colour[p * 4 + 3] = 1.0f;
          // An empty pixel needs a depth or it would get no circle and stay sharp. The farther end
          // is taken, and a pixel that has a surface keeps its own depth.
          if (!hasSurface(depth[p])) depthCopy[p] = std::max(depth[q1], depth[q2]);
          filled = true;
        }
      if (filled) break;
    }
  }
}

} // namespace

// Goes through the same Lens as the blur, so callers get exactly the radius that dofCPU works
// with.
float circleOfConfusion(float depth, const Camera& camera, std::int32_t height) {
  return Lens(camera, height).coc(depth);
}

DofOptions dofOptionsFromEnvironment() {
  DofOptions o;
  o.gapFill = std::getenv("Q3D_DOF_GAPFILL") != nullptr;
  o.noFill = rasterSwitches().noDofFill;
  if (const char* text = std::getenv("Q3D_DEBUG_DOF")) {
    int x = -1, y = -1;
    // Both numbers must parse. A text such as "120" resets the pixel to -1, which matches no pixel
    // and so turns the trace off.
    if (std::sscanf(text, "%d,%d", &x, &y) == 2) {
      lastDebugX = x;
      lastDebugY = y;
    } else {
      lastDebugX = -1;
      lastDebugY = -1;
    }
  }
  o.debugX = lastDebugX;
  o.debugY = lastDebugY;
  return o;
}

void dofCPU(float* colour, const float* depth, std::int32_t width, std::int32_t height,
            const Camera& camera, const RenderSettings& settings, bool display) {
  dofCPU(colour, depth, width, height, camera, settings, display, dofOptionsFromEnvironment());
}

void dofCPU(float* colour, const float* depth, std::int32_t width, std::int32_t height,
            const Camera& camera, const RenderSettings& settings, bool display,
            const DofOptions& options) {
  // Null buffers or an empty size leave the picture untouched, without the display transform
  // either.
  if (!colour || !depth || width <= 0 || height <= 0) return;
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  Level levels[3];
  Level& l0 = levels[0];
  l0.width = width;
  l0.height = height;
  l0.scale = 1;
  l0.colour = colour;
  // A copy, because the gap filling assigns depths to filled holes while the caller's array stays
  // const.
  l0.depth.assign(depth, depth + n);
  const Lens lens(camera, height);

  if (options.gapFill) {
    // Reads a copy and the caller's depth; writes each row's own pixels.
    const std::vector<float> source(colour, colour + n * 4);
    parallelFor(
        height,
        [&](std::int32_t y) {
          gapFillRow(width, height, lens, source, depth, colour, l0.depth, y);
        },
        options.threads);
  }

  // Comes after the gap filling so that filled pixels get a circle from their new depth.
  l0.coc.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    l0.coc[i] = lens.coc(l0.depth[i]);
  const TileGrid tiles = buildTiles(l0.coc, width, height, lens.maxBlurPx);
  const Run gather{width, height, lens, options, tiles};

  halve(levels[0], levels[1], lens);
  // Level 2 is made from level 1, so the two calls cannot be swapped or run side by side.
  halve(levels[1], levels[2], lens);
  for (Level& level : levels)
    prepareLevel(level);
  for (std::int32_t L = 0; L < 3; ++L) {
    Level& level = levels[L];
    // Cleared before the gather because cells a level does not serve are skipped, not written.
    level.result.assign(static_cast<std::size_t>(level.width) * level.height * 4, 0.0f);
    parallelFor(
        level.height, [&](std::int32_t j) { gatherRow(gather, L, level, j); }, options.threads);
  }
  // May start only when all gathers are done: it writes to the buffer that level 0 reads its
  // neighbours from.
  parallelFor(
      height, [&](std::int32_t y) { composeRow(gather, levels, colour, settings, display, y); },
      options.threads);
}

void smoothDepthOfField(float* colour, const float* depth, std::int32_t width, std::int32_t height,
                        const Camera& camera, std::int32_t threads) {
  if (!colour || !depth || width <= 0 || height <= 0) return;
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // The tent reads this copy because other rows may already have been overwritten.
  const std::vector<float> source(colour, colour + n * 4);
  const Lens lens(camera, height);
  std::vector<float> coc(n);
  for (std::size_t i = 0; i < n; ++i)
    coc[i] = lens.coc(depth[i]);
  // The weights sum to 1, so applying them across and down keeps the brightness: 0.25 for the
  // centre, 0.125 for each side and 0.0625 for each corner.
  static constexpr float tent[3] = {0.25f, 0.5f, 0.25f};
  parallelFor(
      height,
      [&](std::int32_t y) {
        for (std::int32_t x = 0; x < width; ++x) {
          const std::size_t p = static_cast<std::size_t>(y) * width + x;
          float mc = 0;
          if (hasSurface(depth[p])) {
            mc = coc[p];
          } else {
            // An empty pixel has no circle of its own and takes the largest around it, so the
            // softening also covers the outer side of a blurred edge.
            for (std::int32_t dy = -1; dy <= 1; ++dy)
              for (std::int32_t dx = -1; dx <= 1; ++dx) {
                const std::int32_t sx = std::clamp(x + dx, 0, width - 1);
                const std::int32_t sy = std::clamp(y + dy, 0, height - 1);
                mc = std::max(mc, coc[static_cast<std::size_t>(sy) * width + sx]);
              }
          }
          // The strength rises from 0 at a circle of 1 pixel through one half at 2 to full at 3.
          const float f = saturate((mc - 1.0f) * 0.5f);
          if (!(f > 0.0f)) continue;
          float t[4] = {0, 0, 0, 0};
          for (std::int32_t dy = -1; dy <= 1; ++dy)
            for (std::int32_t dx = -1; dx <= 1; ++dx) {
              const std::int32_t sx = std::clamp(x + dx, 0, width - 1);
              const std::int32_t sy = std::clamp(y + dy, 0, height - 1);
              const float k = tent[dy + 1] * tent[dx + 1];
              const std::size_t q = static_cast<std::size_t>(sy) * width + sx;
              for (int c = 0; c < 4; ++c)
                t[c] += k * source[q * 4 + c];
            }
          for (int c = 0; c < 4; ++c)
            colour[p * 4 + c] = source[p * 4 + c] + (t[c] - source[p * 4 + c]) * f;
        }
      },
      threads);
}

} // namespace tarn::q3d
