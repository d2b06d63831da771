// The ten displacement effects: one class told apart by a mode fixed at
// construction, one gather pass that reads the layer at nine displaced
// points per pixel on display-encoded values, with pinning towards the
// frame's edges and a rule for what lies outside the frame.
#include "effects/cpu_bridge.h"
#include "effects/displace_fields.h"
#include "effects/pattern_common.h"
#include "effects/pattern_effects.h"
#include "effects/pattern_noise.h"
#include "gpu/context.h"

#include <mutex>
#include <numbers>
#include <vector>

namespace tarn::effects {

namespace {

using namespace pattern;
using displace::Block;
using displace::Vec;

// The values index kPrefixes, are passed as the mode to makeDisplace and reach the kernel in
// Block::mode, so a reordering has to be made in all of these together.
enum Mode { Turbulence = 0, Fisheye, Ripple, Glitch, Wave, Shatter, Smear, Swipe, Squeeze, Wobble };

const char* const kPrefixes[10] = {"turbulence.", "fisheye.", "ripple.", "glitchDisplace.",
                                   "wave.",       "shatter.", "smear.",  "swipe.",
                                   "squeeze.",    "wobble."};

// These modes compute directly where each point reads from, in normalised frame coordinates,
// instead of adding a displacement field. They ignore the pinning and edge settings, never enlarge
// the layer, and are the ones that offer blur and chroma.
bool isInverseMap(int mode) {
  return mode == Fisheye || mode == Swipe || mode == Squeeze;
}

// The bilinear read of the frame at the texel whose floor is (fx, fy), with
// weights wx, wy towards the next texels.
k::V4 frameGather(const Block& u, const Tex& src, float fx, float fy, float wx, float wy) {
  // Indices are widened to 64 bits so that x0 + 1 can't overflow when the conversion yields the
  // largest 32-bit value.
  const std::int64_t x0 = gpu::cpu::toI32(fx), y0 = gpu::cpu::toI32(fy);
  const std::int64_t lastX = std::max(u.w - 1, 0), lastY = std::max(u.h - 1, 0);
  // Clamps to the frame first, then shifts by the frame's origin and clamps to the texture. With w
  // = 100 and ox = 10, index -3 reads column 10 and index 120 reads column 109.
  const auto column = [&](std::int64_t i) {
    i = (i < 0 ? 0 : (i > lastX ? lastX : i)) + u.ox;
    return int(i < 0 ? 0 : (i >= src.width ? src.width - 1 : i));
  };
  const auto row = [&](std::int64_t j) {
    j = (j < 0 ? 0 : (j > lastY ? lastY : j)) + u.oy;
    return int(j < 0 ? 0 : (j >= src.height ? src.height - 1 : j));
  };
  const int c0 = column(x0), c1 = column(x0 + 1);
  const float* r0 = reinterpret_cast<const float*>(src.row(row(y0)));
  const float* r1 = reinterpret_cast<const float*>(src.row(row(y0 + 1)));
  const k::V4 top = k::load4(r0 + 4 * c0) * (1.0f - wx) + k::load4(r0 + 4 * c1) * wx;
  const k::V4 bottom = k::load4(r1 + 4 * c0) * (1.0f - wx) + k::load4(r1 + 4 * c1) * wx;
  return top * (1.0f - wy) + bottom * wy;
}

// The frame's texels, read bilinearly with its edge texels repeated; every
// index is kept inside the frame and then inside the texture, so no read
// leaves the source whatever the coordinates (NaN included).
k::V4 frameSample(const Block& u, const Tex& src, float su, float sv) {
  const float ix = su * float(u.w) - 0.5f;
  // Frame coordinates run upwards while texture rows run downwards, hence the flip. With h = 100,
  // sv = 1 gives -0.5, half a texel above the top row, and sv = 0 gives 99.5, half a texel below
  // the bottom one.
  const float iy = float(u.h - 1) - (sv * float(u.h) - 0.5f);
  const float fx = std::floor(ix), fy = std::floor(iy);
  float wx = ix - fx, wy = iy - fy;
  // The negated test also catches NaN, which arises from NaN or infinite coordinates, and falls
  // back to the floor texel alone.
  if (!(wx >= 0.0f && wx <= 1.0f)) wx = 0;
  if (!(wy >= 0.0f && wy <= 1.0f)) wy = 0;
  return frameGather(u, src, fx, fy, wx, wy);
}

// Applies the edge mode to a normalised sample point; false when the point
// falls outside under Canvas (a transparent sample).
bool edgeRule(int edge, float& su, float& sv) {
  // Folds t into 0..1 with a period of 2: 1.25 becomes 0.75, and -0.25 becomes 1.75 and then 0.25.
  const auto mirror = [](float t) {
    const float kk = t - 2.0f * std::floor(t / 2.0f);
    return kk > 1.0f ? 2.0f - kk : kk;
  };
  // Edge 0 rejects outside points, and NaN too since its comparisons fail; 1 wraps, 3 mirrors and
  // all other values clamp. sampleFour repeats these cases for four lanes, so a change here
  // belongs there as well.
  switch (edge) {
  case 0:
    return su >= 0.0f && su <= 1.0f && sv >= 0.0f && sv <= 1.0f;
  case 1:
    su = su - std::floor(su);
    sv = sv - std::floor(sv);
    return true;
  case 3:
    su = mirror(su);
    sv = mirror(sv);
    return true;
  default:
    su = gpu::cpu::clamp(su, 0.0f, 1.0f);
    sv = gpu::cpu::clamp(sv, 0.0f, 1.0f);
    return true;
  }
}

// Inverts the bulge numerically: it looks for the (u, v) whose own offset (du, dv) lands on the
// query point, using eight damped steps that start at the query. For s = 0.45 at (0.75, 0.5), the
// first du is about 0.095, so u moves to about 0.684 while v stays at 0.5. The offsets vanish on
// the frame's border, which keeps it fixed.
Vec fishInv(float qu, float qv, float s) {
  float u = qu, v = qv;
  for (int i = 0; i < 8; ++i) {
    // Both offsets are computed before either coordinate moves, so each step uses one consistent
    // point. fisheyeMoves must keep the same order to give the same result.
    const float du = 9.0f * s * u * (1 - u) * (2 * u - 1) * v * (1 - v);
    const float dv = 9.0f * s * v * (1 - v) * (2 * v - 1) * u * (1 - u);
    u = gpu::cpu::clamp(u + 0.7f * ((qu - du) - u), 0.0f, 1.0f);
    v = gpu::cpu::clamp(v + 0.7f * ((qv - dv) - v), 0.0f, 1.0f);
  }
  return {u, v};
}

Vec swipeUV(float qu, float qv, float s, int dir) {
  // Distance from the side the swipe starts at, so one formula serves all four directions; the
  // switch below turns it back into a coordinate.
  const float a = dir == 0 ? qu : dir == 1 ? 1 - qu : dir == 2 ? qv : 1 - qv;
  // For positive s, b solves s * b * b + b = a: with s = 1, a = 0.75 gives b = 0.5. Negative s
  // arises when spectral() spreads the bend past zero, and uses a + |s| * a * a, which can exceed
  // 1 and is left to the edge rule. Near zero b stays a, avoiding the division by s.
  float b = a;
  if (s > 0.0001f)
    b = (std::sqrt(1 + 4 * s * a) - 1) / (2 * s);
  else if (s < -0.0001f)
    b = a + (-s) * a * a;
  switch (dir) {
  case 0:
    return {b, qv};
  case 1:
    return {1 - b, qv};
  case 2:
    return {qu, b};
  default:
    return {qu, 1 - b};
  }
}

// Works on the signed distance from the middle, so both halves behave alike. The added term a * (1
// - a)^2 is zero at the middle and at the borders, which therefore stay put. For s = 1 and q =
// 0.75, a = 0.5 becomes 0.625 and the point reads from 0.8125.
Vec squeezeUV(float qu, float qv, float s, int dir) {
  const float q = dir == 0 ? qu : qv;
  const float c = 2 * q - 1;
  const float a = gpu::cpu::min(std::fabs(c), 1.0f);
  const float m = 1 - a;
  float h = a + s * a * m * m;
  if (c < 0) h = -h;
  const float out = 0.5f + 0.5f * h;
  return dir == 0 ? Vec{out, qv} : Vec{qu, out};
}

// Call it only for modes accepted by isInverseMap; any other mode falls through to the squeeze.
Vec uvFor(const Block& u, float qu, float qv, float s) {
  if (u.mode == Fisheye) return fishInv(qu, qv, s);
  if (u.mode == Swipe) return swipeUV(qu, qv, s, u.dir);
  return squeezeUV(qu, qv, s, u.dir);
}

// A parabola that is 1 at its centre and reaches 0 at a distance of 0.45. With centre 0.1, ts =
// 0.325 gives 0.75.
float bandWeight(float ts, float centre) {
  const float q = (ts - centre) / 0.45f;
  return gpu::cpu::max(1.0f - q * q, 0.0f);
}

// Fisheye, Swipe and Squeeze with chroma or blur: the colour gathered along
// a spread of bends, red from one end and blue from the other.
float4 spectral(const Block& u, const Tex& src, float qu, float qv) {
  const float ca = std::fabs(u.chroma);
  const float spread = ca + u.blur;
  const float sigma = u.chroma < 0 ? -1.0f : 1.0f;
  // Share of the spread that tints the taps. With blur alone it is 0, all weights are equal and
  // the result is a colourless average. The caller comes here only when chroma or blur exceeds
  // 0.001, so spread is not zero.
  const float cf = ca / spread;
  const int n = std::clamp(u.cs, 2, 100);
  float4 sum{}, weights{};
  for (int kk = 0; kk < n; ++kk) {
    const float ts = float(kk) / float(n - 1);
    // Varies the bend evenly around its set value. With bend 0.45, chroma 1 and no blur, s runs
    // from 0.135 to 0.765; a negative chroma runs it the other way and so swaps the red and blue
    // ends.
    const float s = u.bend * (1 + sigma * spread * 0.7f * (2 * ts - 1));
    Vec at = uvFor(u, qu, qv, s);
    float4 c{};
    if (edgeRule(u.edge, at.x, at.y)) c = k::toFloat4(frameSample(u, src, at.x, at.y));
    const float wr = cf * bandWeight(ts, 0.1f) + (1 - cf);
    const float wg = cf * bandWeight(ts, 0.5f) + (1 - cf);
    const float wb = cf * bandWeight(ts, 0.9f) + (1 - cf);
    // Alpha is weighted by the sum of the three colour weights, so it averages over the whole
    // spread rather than following one colour.
    const float4 w{wr, wg, wb, wr + wg + wb};
    sum += c * w;
    weights += w;
  }
  return sum / gpu::cpu::max(weights, float4{0.0001f, 0.0001f, 0.0001f, 0.0001f});
}

// Smooth step from 0 at the frame's edge to 1 at 0.3 of the frame inwards; 0.15 gives 0.5.
// pinRamp4 is the same curve for four lanes.
float pinRamp(float v) {
  const float s = gpu::cpu::clamp(v / 0.3f, 0.0f, 1.0f);
  return s * s * (3 - 2 * s);
}

using pattern::F4;
using pattern::I4;

// A NaN lane fails the first comparison and becomes lo, so what comes out lies between lo and hi.
F4 clamp4(F4 v, float lo, float hi) {
  return v > lo ? (v < hi ? v : F4{} + hi) : F4{} + lo;
}

// fishInv on four points of one row, lane for lane; the moves from each
// point to where it reads.
void fisheyeMoves(const Block& b, const float* px, float py, float W1, float H1, Vec* moves) {
  // Reads four columns from px and writes four moves, even when fewer samples remain in the row.
  // The caller's arrays therefore need slack after the last sample.
  F4 x;
  for (int l = 0; l < 4; ++l)
    x[l] = px[l];
  const F4 qu = x / W1;
  const F4 qv = F4{} + py / H1;
  const float s = b.bend;
  F4 u = qu, v = qv;
  for (int i = 0; i < 8; ++i) {
    const F4 du = 9.0f * s * u * (1 - u) * (2 * u - 1) * v * (1 - v);
    const F4 dv = 9.0f * s * v * (1 - v) * (2 * v - 1) * u * (1 - u);
    u = clamp4(u + 0.7f * ((qu - du) - u), 0.0f, 1.0f);
    v = clamp4(v + 0.7f * ((qv - dv) - v), 0.0f, 1.0f);
  }
  // Returned as the distance from the point to its target, because sampleFour adds the move back
  // to the point.
  for (int l = 0; l < 4; ++l)
    moves[l] = {u[l] * W1 - px[l], v[l] * H1 - py};
}

F4 pinRamp4(F4 v) {
  const F4 s = clamp4(v / 0.3f, 0.0f, 1.0f);
  return s * s * (3 - 2 * s);
}

// Whether the frame lies inside the texture, so frame texels are texture
// texels without clamping.
bool frameInTexture(const Block& u, const Tex& src) {
  // A frame needs two texels each way, since a bilinear read also takes the next one.
  return u.w >= 2 && u.h >= 2 && u.ox >= 0 && u.oy >= 0 && std::int64_t(u.ox) + u.w <= src.width &&
         std::int64_t(u.oy) + u.h <= src.height;
}

// Four samples of one row at columns px displaced by (dx, dy): pinning, the
// edge mode and the frame read, lane for lane the operations of one sample.
void sampleFour(const Block& u, const Tex& src, F4 px, float py, F4 dx, F4 dy, float W1, float H1,
                k::V4 (&c)[4]) {
  // Pin 1 fades each axis only near its own two edges, so points may still slide along a border.
  // Pin 2 fades both axes near any edge. At nx = 0.15 and mid-height, pin 1 halves dx and leaves
  // dy whole, while pin 2 halves both.
  if (u.pin == 1 || u.pin == 2) {
    const F4 nx = px / W1;
    const float ny = py / H1;
    const F4 across = pinRamp4(nx) * pinRamp4(1 - nx);
    const float down = pinRamp(ny) * pinRamp(1 - ny);
    if (u.pin == 1) {
      dx *= across;
      dy *= down;
    } else {
      dx *= across * down;
      dy *= across * down;
    }
  }
  // Dividing by the frame size less one puts the first pixel centre at 0 and the last at 1.
  F4 su = (px + dx) / W1, sv = (py + dy) / H1;
  I4 visible = su == su || su != su; // every lane
  switch (u.edge) {
  case 0:
    visible = su >= 0.0f && su <= 1.0f && sv >= 0.0f && sv <= 1.0f;
    break;
  case 1:
    su = su - pattern::floor4(su);
    sv = sv - pattern::floor4(sv);
    break;
  case 3: {
    const auto mirror = [](F4 t) {
      const F4 kk = t - 2.0f * pattern::floor4(t / 2.0f);
      return kk > 1.0f ? 2.0f - kk : kk;
    };
    su = mirror(su);
    sv = mirror(sv);
    break;
  }
  default:
    su = clamp4(su, 0.0f, 1.0f);
    sv = clamp4(sv, 0.0f, 1.0f);
    break;
  }
  const F4 ix = su * float(u.w) - 0.5f;
  const F4 iy = float(u.h - 1) - (sv * float(u.h) - 0.5f);
  const F4 fx = pattern::floor4(ix), fy = pattern::floor4(iy);
  F4 wx = ix - fx, wy = iy - fy;
  wx = wx >= 0.0f && wx <= 1.0f ? wx : F4{};
  wy = wy >= 0.0f && wy <= 1.0f ? wy : F4{};
  // Four reads well inside a frame that lies inside the texture need no
  // clamping: the texels frameGather would find, read straight.
  const float innerX = float(u.w - 2), innerY = float(u.h - 2);
  // The upper limit is w - 2, leaving room for the neighbour texel at fx + 1. NaN fails these
  // tests, so it goes the clamped way.
  const I4 inside = visible & (fx >= 0.0f) & (fx <= innerX) & (fy >= 0.0f) & (fy <= innerY);
  if (frameInTexture(u, src) && inside[0] && inside[1] && inside[2] && inside[3]) {
    // Converting floats to integers is sound only after the test above has shown all four lanes to
    // be in range.
    const I4 cx = __builtin_convertvector(fx, I4) + u.ox,
             cy = __builtin_convertvector(fy, I4) + u.oy;
    for (int l = 0; l < 4; ++l) {
      const float* r0 = reinterpret_cast<const float*>(src.row(cy[l]) + cx[l]);
      const float* r1 = reinterpret_cast<const float*>(src.row(cy[l] + 1) + cx[l]);
      const k::V4 top = k::load4(r0) * (1.0f - wx[l]) + k::load4(r0 + 4) * wx[l];
      const k::V4 bottom = k::load4(r1) * (1.0f - wx[l]) + k::load4(r1 + 4) * wx[l];
      c[l] = top * (1.0f - wy[l]) + bottom * wy[l];
    }
    return;
  }
  // One lane near the border sends all four through the clamping read. Lanes rejected by the
  // Canvas rule become transparent black but still count in the average of nine, which softens the
  // cut edge.
  for (int l = 0; l < 4; ++l)
    c[l] = visible[l] ? frameGather(u, src, fx[l], fy[l], wx[l], wy[l]) : k::V4{};
}

// Renders columns x0 to x1 of row y. Pixels outside the frame are copied; the others average a 3
// by 3 grid of samples. Inverse maps with chroma or blur go through spectral(), and everything
// else finds its moves for a whole sample row and then reads the picture in groups of four.
void displaceKernel(const KernelArgs& args, int y, int x0, int x1) {
  const Block& u = args.uniform<Block>(2);
  const Tex src = Tex::of(args, 0);
  if (y >= src.height) return;
  x1 = std::min(x1, src.width);
  float4* out = args.row<float4>(1, y);
  // Kept at 1 or more because positions are divided by them, even for a frame one pixel wide.
  const float W1 = float(std::max(u.w - 1, 1)), H1 = float(std::max(u.h - 1, 1));
  const bool spread = isInverseMap(u.mode) && (std::fabs(u.chroma) > 0.001f || u.blur > 0.001f);
  const bool rowInside = y >= u.oy && std::int64_t(y) < std::int64_t(u.oy) + u.h;
  const float fy = float(u.h - 1 - (y - u.oy));
  float py[3];
  // Sample rows sit at -1/3, 0 and +1/3 of a pixel around the pixel's centre, counted upwards from
  // the bottom of the frame.
  for (int j = 0; j < 3; ++j)
    py[j] = fy + (float(j) + 0.5f) / 3 - 0.5f;
  // Glitch moves whole rows: its displacement depends on the sample's row
  // alone, so the row's three are found once for the span.
  Vec rowShift[3];
  const bool byRow = u.mode == Glitch && rowInside;
  if (byRow)
    for (int j = 0; j < 3; ++j)
      rowShift[j] = displace::patternDisplacement(u, 0.0f, py[j], W1, H1);
  const std::int64_t first = std::max<std::int64_t>(x0, u.ox);
  const std::int64_t last = std::min<std::int64_t>(x1, std::int64_t(u.ox) + u.w);
  for (int x = x0; x < x1; ++x)
    if (!rowInside || x < first || x >= last) out[x] = src.at(x, y);
  if (!rowInside || first >= last) return;
  const int count = int(last - first), n = count * 3;
  if (spread) {
    for (std::int64_t x = first; x < last; ++x) {
      const float fx = float(x - u.ox);
      k::V4 sum{};
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
          const float4 c = spectral(u, src, (fx + (float(i) + 0.5f) / 3 - 0.5f) / W1, py[j] / H1);
          sum += k::V4{c.x, c.y, c.z, c.w};
        }
      out[x] = k::toFloat4(sum / 9.0f);
    }
    return;
  }
  // The span's sample columns and their displacements, row by row: fields
  // with a batched form four at a time, the others one by one.
  thread_local std::vector<float> columns;
  thread_local std::vector<Vec> moves;
  thread_local std::vector<k::V4> sums;
  // The sample count is a multiple of three but is handled in fours. With 3 pixels n is 9, and the
  // last group reads entries 8 to 11, so four spare entries follow the real ones.
  columns.resize(std::size_t(n) + 4);
  moves.resize(std::size_t(n) + 4);
  // The sums must start at zero for each call, unlike the other two buffers, whose entries are
  // overwritten before use.
  sums.assign(std::size_t(count), k::V4{});
  for (int x = 0; x < count; ++x)
    for (int i = 0; i < 3; ++i)
      columns[std::size_t(x * 3 + i)] = float(first + x - u.ox) + (float(i) + 0.5f) / 3 - 0.5f;
  for (int i = n; i < n + 4; ++i)
    columns[std::size_t(i)] = columns[std::size_t(n - 1)];
  for (int j = 0; j < 3; ++j) {
    if (byRow) {
      std::fill(moves.begin(), moves.end(), rowShift[j]);
    } else if (u.mode == Swipe || u.mode == Squeeze) {
      // The row's inverse maps in one loop, the mode and direction fixed.
      const float qv = py[j] / H1;
      // Taking the map as a template argument lets the compiler build one tight loop per mode
      // instead of choosing the mode for each sample.
      const auto movesBy = [&](auto map) {
        for (int i = 0; i < n; ++i) {
          const float px = columns[std::size_t(i)];
          const Vec at = map(px / W1);
          moves[std::size_t(i)] = {at.x * W1 - px, at.y * H1 - py[j]};
        }
      };
      if (u.mode == Swipe)
        movesBy([&](float qu) { return swipeUV(qu, qv, u.bend, u.dir); });
      else
        movesBy([&](float qu) { return squeezeUV(qu, qv, u.bend, u.dir); });
    } else if (!displace::patternDisplacementRow(u, columns.data(), py[j], n, W1, H1,
                                                 moves.data())) {
      // Reached when the field has no batched form. The single calls must receive the same column
      // and row values as the batch would.
      for (int i = 0; i < n; ++i) {
        const float px = columns[std::size_t(i)];
        // Takes four samples at once; adding 3 here and 1 in the loop header moves on to the next
        // group. The last group may write into the spare entries, which are refilled below.
        if (u.mode == Fisheye && i % 4 == 0) {
          fisheyeMoves(u, &columns[std::size_t(i)], py[j], W1, H1, &moves[std::size_t(i)]);
          i += 3;
          continue;
        }
        if (isInverseMap(u.mode)) {
          const Vec at = uvFor(u, px / W1, py[j] / H1, u.bend);
          moves[std::size_t(i)] = {at.x * W1 - px, at.y * H1 - py[j]};
        } else {
          moves[std::size_t(i)] = displace::patternDisplacement(u, px, py[j], W1, H1);
        }
      }
    }
    for (int i = n; i < n + 4; ++i)
      moves[std::size_t(i)] = moves[std::size_t(n - 1)];
    for (int at = 0; at < n; at += 4) {
      F4 px, dx, dy;
      for (int l = 0; l < 4; ++l) {
        px[l] = columns[std::size_t(at + l)];
        dx[l] = moves[std::size_t(at + l)].x;
        dy[l] = moves[std::size_t(at + l)].y;
      }
      k::V4 c[4];
      // The spare lanes of the last group are computed but not added. Three neighbouring samples
      // share a pixel, so lanes 4, 5, 6 and 7 go to pixels 1, 1, 2 and 2.
      sampleFour(u, src, px, py[j], dx, dy, W1, H1, c);
      // Each pixel adds its samples in the same order as one at a time.
      for (int l = 0; l < 4 && at + l < n; ++l)
        sums[std::size_t((at + l) / 3)] += c[l];
    }
  }
  for (int x = 0; x < count; ++x)
    out[first + x] = k::toFloat4(sums[std::size_t(x)] / 9.0f);
}

double num(const core::SceneEffect& e, const std::string& key, double fallback) {
  return numberParam(e, key.c_str(), fallback);
}

class Displace final : public Effect {
public:
  Displace(gpu::Context& context, int mode)
      : context_(&context), mode_(mode), pool_(context), convert_(context) {
    // All ten modes share one kernel, so it is registered once per process; the mode in the
    // uniform block selects the field.
    static std::once_flag once;
    std::call_once(once, [] {
      addPixelKernel("displace", {kSampled, kStorage, uniformSlot(sizeof(Block))}, displaceKernel);
    });
    pipeline_ =
        kernelPipeline(context, "// displace 2: nine samples through the edge mode", "displace");
  }

  // encode() needs the layer's rectangle, matrix and adjustment flag to find the frame.
  bool wantsLayerContext() override { return true; }

  // Turns reach() from layer pixels into texture pixels, rounded up and capped at 4000. encode()
  // grows a rectangular frame by the same amount, so the two formulas must stay alike.
  int padding(const core::SceneEffect& e, double scale) override {
    return core::saturateToInt32(std::ceil(std::min(4000.0, reach(e) * scale)));
  }

  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures&) override {
    const int K = source.width(), L = source.height();
    // The layer's frame: centred in the padded texture, or the layer context's
    // rectangle when it runs as an adjustment or reaches past the texture.
    std::int64_t w0 = std::min<std::int64_t>(
        K, std::max<std::int64_t>(1, core::saturateToInt64(std::ceil(scale * e.boundsWidth))));
    std::int64_t h0 = std::min<std::int64_t>(
        L, std::max<std::int64_t>(1, core::saturateToInt64(std::ceil(scale * e.boundsHeight))));
    std::int64_t ox0 = (K - w0) / 2, oy0 = (L - h0) / 2;
    double left = e.boundsX, top = e.boundsY, width = e.boundsWidth, height = e.boundsHeight;
    bool rectFrame = false;
    if (e.layerRect[2] > 0) {
      const Affine m = Affine::of(e.layerMatrix);
      const double rl = e.layerRect[0], rt = e.layerRect[1];
      const double rr = rl + e.layerRect[2], rb = rt + e.layerRect[3];
      const double X0 = m.x(rl, rt), Y0 = m.y(rl, rt), X1 = m.x(rr, rb), Y1 = m.y(rr, rb);
      // Half a pixel of tolerance keeps a layer that merely rounds past the texture on the
      // ordinary centred path.
      if (e.isAdjustment || X0 < -0.5 || Y0 < -0.5 || X1 > K + 0.5 || Y1 > L + 0.5) {
        rectFrame = true;
        ox0 = roundToInt(X0);
        oy0 = roundToInt(Y0);
        w0 = std::max<std::int64_t>(1, roundToInt(X1 - X0));
        h0 = std::max<std::int64_t>(1, roundToInt(Y1 - Y0));
        left = rl;
        top = rt;
        width = e.layerRect[2];
        height = e.layerRect[3];
      }
    }
    const double r = reach(e);
    const bool grows = r > 0 && !e.isAdjustment;
    std::int64_t ox = ox0, oy = oy0, fw = w0, fh = h0;
    // The centred case simply takes the whole texture, whose size already includes the padding.
    // The rectangle case grows by b on each side instead: a width of 100 with b = 20 becomes 140
    // and ox moves left by 20.
    if (grows && !rectFrame) {
      ox = 0, oy = 0, fw = K, fh = L;
    } else if (grows) {
      const std::int64_t b = core::saturateToInt64(std::ceil(std::min(4000.0, r * scale)));
      ox -= b, oy -= b, fw += 2 * b, fh += 2 * b;
    }
    Block u;
    u.ox = clamp32(ox);
    u.oy = clamp32(oy);
    u.w = clamp32(fw);
    u.h = clamp32(fh);
    u.mode = mode_;

    const std::int64_t pinning = menuParam(e, "displace.pinning", 1);
    // Choice 3 lets the layer grow. The values set here remain in force when it can't, as with an
    // adjustment layer or zero reach; otherwise the grows test below replaces them.
    if (pinning == 3) {
      u.pin = 1;
      u.edge = 2;
    } else {
      u.pin = std::int32_t(std::clamp<std::int64_t>(pinning, 0, 2));
      u.edge =
          u.pin != 0
              ? 2
              : std::int32_t(std::clamp<std::int64_t>(menuParam(e, "displace.edges", 2), 0, 3));
    }
    // A growing layer has nothing to hold at its edges: samples move freely, and those that leave
    // the frame are transparent.
    if (grows) u.pin = u.edge = 0;

    // A point parameter in layer pixels, into frame pixels (y up).
    const std::string prefix = kPrefixes[mode_];
    // Scales from the layer's size to the ungrown frame, then adds the shift to the grown one. A
    // point 50 into a 100 wide layer with w0 = 200 gives 99.5 plus ox0 - ox. It reads u.h, so the
    // frame must be set before it is called.
    const auto point = [&](const char* name, double fx, double fy, float& X, float& Y) {
      const core::Vec2 p =
          pointParam(e, (prefix + name).c_str(), {left + fx * width, top + fy * height});
      X = float((p.x - left) / std::max(1.0, width) * double(w0 - 1) + double(ox0 - ox));
      Y = float(double(u.h - 1) -
                (double(h0 - 1) * (p.y - top) / std::max(1.0, height) + double(oy0 - oy)));
    };
    const auto p = [&](const char* name, double fallback) {
      return num(e, prefix + name, fallback);
    };
    const auto menu = [&](const char* name, std::int64_t fallback) {
      return menuParam(e, (prefix + name).c_str(), fallback);
    };
    // Rounds the seed to a whole number first, so 1.2 and 1 give the same pattern; seed 1 becomes
    // 68.31.
    const auto seedBase = [&](double seed) { return float(std::floor(seed + 0.5) * 57.31 + 11); };
    const double t = e.layerTime;
    const double radians = std::numbers::pi / 180;
    bool noOp = false;
    // Each case loads only the fields its mode uses and decides whether the effect changes
    // anything. Lengths are multiplied by scale, and angles become turns or radians. The fallbacks
    // for strengths also appear in reach() and must agree with it.
    switch (mode_) {
    case Turbulence:
      u.sub = std::int32_t(std::clamp<std::int64_t>(menu("displacement", 0), 0, 11));
      u.amt = float(p("amount", 50) * scale);
      u.size = float(std::max(2.0, p("size", 10) * 10) * scale);
      point("offset", 0.5, 0.5, u.cx, u.cy);
      u.octf = float(clampTo(p("complexity", 1), 1, 10));
      u.z = float(p("evolution", 0) / 360 + p("speed", 0) * t);
      u.sb = seedBase(p("seed", 0));
      u.direction = float(p("direction", 0) * radians);
      noOp = std::fabs(u.amt) < 0.000001f;
      break;
    case Fisheye: {
      const double b = clampTo(p("bend", 50), -100, 100);
      // The two signs have different limits: a bend of 50 gives 0.225 and -50 gives -0.29.
      u.bend = float(b / 100 * (b < 0 ? 0.58 : 0.45));
      noOp = std::fabs(u.bend) < 0.000001f;
      break;
    }
    case Ripple:
      u.amt = float(p("strength", 15) * scale);
      u.size = float(std::max(5.0, p("wavelength", 300)) * scale);
      point("center", 0.5, 0.5, u.cx, u.cy);
      u.z = float(p("phase", 0) / 360 + p("speed", 1) * t);
      u.falloff = float(p("falloff", 0));
      noOp = std::fabs(u.amt) < 0.000001f;
      break;
    case Glitch:
      u.amt = float(p("strength", 50) * scale);
      u.size = float(std::max(4.0, p("blockSize", 200)) * scale);
      u.blockVar = float(clampTo(p("blockVariation", 0), 0, 1));
      u.density = float(clampTo(p("density", 0.4), 0, 1));
      u.fineJitter = float(std::max(0.0, p("jitter", 5)) * scale);
      u.jitterSize = float(std::max(1.0, p("jitterSize", 3)) * scale);
      u.z = float(p("phase", 0) / 360 + p("speed", 8) * t);
      u.sb = seedBase(p("seed", 0));
      // Either part alone moves pixels, so both have to be zero before the effect can be skipped.
      noOp = std::fabs(u.amt) < 0.000001f && std::fabs(u.fineJitter) < 0.000001f;
      break;
    case Wave:
      u.sub = std::int32_t(std::clamp<std::int64_t>(menu("type", 0), 0, 8));
      u.amt = float(p("height", 30) * scale);
      u.size = float(std::max(1.0, p("width", 40)) * scale);
      u.direction = float(p("direction", 90) * radians);
      u.z = float(p("phase", 0) / 360 + p("speed", 1) * t);
      noOp = std::fabs(u.amt) < 0.000001f;
      break;
    case Shatter:
      u.amt = float(p("distortion", 20) * scale);
      u.zDist = float(p("zDistortion", 0) / 100 * 0.6);
      u.size = float(std::max(10.0, p("shardSize", 700)) * scale);
      u.sb = seedBase(p("seed", 0));
      noOp = std::fabs(u.amt) < 0.000001f && std::fabs(u.zDist) < 0.000001f;
      break;
    case Smear:
      point("start", 0.35, 0.5, u.cx, u.cy);
      point("end", 0.65, 0.5, u.endX, u.endY);
      // Not multiplied by scale: this is a percentage of the distance from start to end, as the
      // 0.01 in reach() shows, and those points are scaled already.
      u.amt = float(p("strength", 100));
      u.size = float(std::max(10.0, p("thickness", 150)) * scale);
      u.softness = float(clampTo(p("softness", 0.5), 0, 1));
      noOp = std::fabs(u.amt) < 0.000001f;
      break;
    case Swipe:
      u.dir = std::int32_t(std::clamp<std::int64_t>(menu("direction", 0), 0, 3));
      u.bend = float(2 * std::max(0.0, p("strength", 50)) / 100);
      noOp = std::fabs(u.bend) < 0.000001f;
      break;
    case Squeeze:
      u.dir = menu("direction", 0) == 1 ? 1 : 0;
      u.bend = float(2 * clampTo(p("strength", 50), 0, 140) / 100);
      noOp = std::fabs(u.bend) < 0.000001f;
      break;
    default: // Wobble
      u.sub = std::int32_t(std::clamp<std::int64_t>(menu("type", 0), 0, 3));
      u.dir = menu("direction", 0) == 1 ? 1 : 0;
      u.amt = float(p("strength", 50) * 0.003);
      u.z = float(p("speed", 1) * t + p("phase", 0) / 360);
      noOp = std::fabs(u.amt) < 0.000001f;
      break;
    }
    // Runs after the grows test, so these modes always end up unpinned with clamped edges,
    // whatever the user picked.
    if (isInverseMap(mode_)) {
      u.pin = 0;
      u.edge = 2;
      u.blur = float(clampTo(p("blur", 0), 0, 1));
      u.chroma = float(clampTo(p("chroma", 0), -1, 1));
      u.cs = std::int32_t(std::clamp<std::int64_t>(
          core::saturateToInt64(std::trunc(p("samples", 50) + 0.5)), 2, 100));
    }
    // Copies the source untouched, which saves the kernel pass and both conversions.
    if (noOp) {
      copyWhole(encoder, source, destination);
      return;
    }
    const wgpu::Texture display = pool_.get(0, K, L), moved = pool_.get(1, K, L);
    convert_.encode(encoder, source, display, 0, false);
    run(*context_, encoder, pipeline_,
        {Binding(display), Binding(moved), uniformBinding(*context_, u)}, moved);
    convert_.encode(encoder, moved, destination, 2, false);
  }

  // Layer pixels the displacement can reach past the layer: only when it
  // may resize the layer.
  double reach(const core::SceneEffect& e) const {
    // Only pinning choice 3 may enlarge the layer, so all else reports 0, which also keeps grows
    // false in encode().
    if (isInverseMap(mode_) || menuParam(e, "displace.pinning", 1) != 3) return 0;
    const std::string prefix = kPrefixes[mode_];
    const auto p = [&](const char* name, double fallback) {
      return num(e, prefix + name, fallback);
    };
    double r = 0;
    switch (mode_) {
    case Turbulence:
      r = std::fabs(p("amount", 50)) * 2;
      break;
    case Ripple:
      r = std::fabs(p("strength", 15));
      break;
    case Glitch:
      r = std::fabs(p("strength", 50)) * 2.5 + std::fabs(p("jitter", 5));
      break;
    case Wave:
      r = std::fabs(p("height", 30));
      break;
    case Shatter:
      r = p("shardSize", 700) * (p("zDistortion", 0) / 100 * 0.6) + std::fabs(p("distortion", 20));
      break;
    case Smear: {
      const core::Vec2 s = pointParam(e, "smear.start", {0, 0});
      const core::Vec2 f = pointParam(e, "smear.end", {0, 0});
      r = std::fabs(p("strength", 100)) * 0.01 * std::hypot(f.x - s.x, f.y - s.y);
      break;
    }
    case Wobble: {
      const double b = std::fabs(p("strength", 50)) * 0.003;
      // The half diagonal times the extra magnification. Strength 50 gives b = 0.15 and a factor
      // of about 0.176, so a 200 by 150 layer reaches about 24 pixels with the 1.1 margin. The cap
      // at 0.9 keeps the divisor from reaching zero.
      r = std::hypot(e.boundsWidth, e.boundsHeight) * 0.5 * (1 / (1 - std::min(0.9, b)) - 1) * 1.1;
      break;
    }
    default:
      break;
    }
    return std::isnan(r) ? 0.0 : r;
  }

private:
  // Limits values to half the 32-bit range, so that adding an origin and a size still fits in 32
  // bits.
  static std::int32_t clamp32(std::int64_t v) {
    return std::int32_t(std::clamp<std::int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
  }

  gpu::Context* context_;
  int mode_;
  WorkTextures pool_;
  DisplayConvert convert_;
  wgpu::ComputePipeline pipeline_;
};

} // namespace

// The mode is clamped because it indexes the ten entries of kPrefixes. The effect keeps a pointer
// to the context, which must outlive it.
std::unique_ptr<Effect> makeDisplace(gpu::Context& context, int mode) {
  return std::make_unique<Displace>(context, std::clamp(mode, 0, 9));
}

} // namespace tarn::effects
