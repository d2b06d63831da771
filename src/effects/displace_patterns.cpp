/*
 * Computes how far a sample point is pushed by each pattern mode, one point at a time or for a
 * whole row. patternDisplacement picks a field function by mode and feeds it the parameter block.
 * patternDisplacementRow runs the same formulas over many points, taking shared sines, cosines and
 * noise rows out of the loop, and refuses the modes it cannot batch. Some formulas exist twice, so
 * a change to Wave, to Wobble's angle, or to the Turbulence noise must be made in both forms to
 * keep them equal. The scratch buffers and the shard cache are thread_local, so threads share no
 * mutable state here.
 */
#include "effects/displace_fields.h"

#include "effects/pattern_noise.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tarn::effects::displace {

namespace {

using pattern::hash3;
using pattern::simplex3;

constexpr float TAU = 6.2831853f;

// Expects t in 0 … 1, which the callers arrange first; the cubic leaves that range outside it. The
// slope is zero at both ends, so ramps join without a kink: 0.25 gives 0.15625.
float smooth01(float t) {
  return t * t * (3.0f - 2.0f * t);
}

// fmax and fmin (a NaN operand gives the other) and a clamp with NaN giving
// lo, as plain comparisons: no library calls in the per-sample fields.
float maxf(float a, float b) {
  return (a > b || b != b) ? a : b;
}
float minf(float a, float b) {
  return (a < b || b != b) ? a : b;
}
float clampf(float v, float lo, float hi) {
  return v > lo ? (v < hi ? v : hi) : lo;
}

// Sums the pushes of the bubbles of the 3 × 3 grid cells round (x, y), one hashed bubble to a
// cell. Overlapping bubbles simply add up.
Vec bubbles(float x, float y, float z, float seed, bool soft, bool swirl) {
  Vec sum;
  const float fx = std::floor(x), fy = std::floor(y);
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) {
      const float gx = fx + float(i), gy = fy + float(j);
      const float h1 = hash3(gx, gy, 3.7f, seed), h2 = hash3(gx, gy, 9.1f, seed),
                  h3 = hash3(gx, gy, 5.3f, seed);
      // The centre circles its cell's middle with z and is back where it began after one whole
      // unit. The two hashed phases differ, so the path is in general an ellipse.
      const float cx = gx + 0.5f + 0.35f * std::sin(TAU * z + TAU * h1);
      const float cy = gy + 0.5f + 0.35f * std::cos(TAU * z + TAU * h2);
      const float r = 0.75f + 0.45f * h3;
      const float vx = x - cx, vy = y - cy;
      const float d = std::sqrt(vx * vx + vy * vy);
      // Beyond the rim the bubble has no effect. At the centre the push tends to zero anyway, and
      // leaving it out keeps d = 0 from dividing zero by zero below.
      if (d >= r || d < 0.0001f) continue;
      const float t = d / r;
      const float a = 2.0f * hash3(gx, gy, 7.9f, seed) - 1.0f;
      const float q = 1.0f - t * t;
      // Both profiles are zero at the centre and at the rim, so a bubble has no visible edge step;
      // the soft one also flattens out at the rim. At t = 0.5 they give 0.73 (soft) and 0.56.
      const float w = soft ? t * q * q * 2.6f : t * q * 1.5f;
      const float k = a * w / d;
      if (swirl) {
        // The offset turned by a quarter turn: points circle the centre instead of moving to or
        // from it, and the sign of k picks the sense.
        sum.x += -vy * k;
        sum.y += vx * k;
      } else {
        sum.x += vx * k;
        sum.y += vy * k;
      }
    }
  return sum;
}

// Band borders of the glitch rows move by up to half a band.
float glitchJit(float k, float b, float v, float lane, float g, float seed) {
  // The shift hangs on the border number k, not on the band asking, so the two bands that meet at
  // a border agree on it. A larger v also drives the values outward: t = 0.5, v = 1, b = 40 turns
  // a into 0.75 and gives 14.7.
  const float t = 2.0f * hash3(k, lane, g, seed) - 1.0f;
  float a = std::fabs(t);
  a = a + (a * (2.0f - a) - a) * v;
  if (t < 0) a = -a;
  return 0.5f * a * v * b * 0.98f;
}

// Finds the band holding y. As a border moves by less than half a band, looking at the two borders
// of the unshifted band k is enough, and the answer is k or a direct neighbour.
float glitchRow(float y, float b, float v, float lane, float g, float seed) {
  const float k = std::floor(y / b);
  if (y < k * b + glitchJit(k, b, v, lane, g, seed)) return k - 1.0f;
  if (y >= (k + 1.0f) * b + glitchJit(k + 1.0f, b, v, lane, g, seed)) return k + 1.0f;
  return k;
}

float noise1(float n) {
  return 2.0f * pattern::fract1(std::sin(12.9898f * n) * 43758.5453f) - 1.0f;
}

// One wave shape at the cycle count cyc. Taking the floor away keeps c in 0 … 1 for negative
// counts too: −0.25 gives 0.75. Shapes 0 to 6 repeat each cycle; the noise shapes use the cycle's
// number and so do not.
float waveValue(int type, float cyc) {
  const float c = cyc - std::floor(cyc);
  switch (type) {
  case 0:
    return std::sin(TAU * c);
  case 1:
    return c < 0.5f ? 1.0f : -1.0f;
  case 2:
    // A triangle in step with the sine: 0 at c = 0, 1 at 0.25 and −1 at 0.75.
    return 1.0f - 4.0f * std::fabs(pattern::fract1(c + 0.25f) - 0.5f);
  case 3:
    return 2.0f * c - 1.0f;
  case 4: {
    if (c < 0.5f) {
      // q runs from −1 to 1 over each half cycle, drawing an arch above zero and then one below.
      // The maxf keeps a rounding error at the ends from reaching the square root as a negative
      // number.
      const float q = 4.0f * (c - 0.25f);
      return std::sqrt(maxf(0.0f, 1.0f - q * q));
    }
    const float q = 4.0f * (c - 0.75f);
    return -std::sqrt(maxf(0.0f, 1.0f - q * q));
  }
  case 5: {
    const float q = 2.0f * c - 1.0f;
    return 2.0f * std::sqrt(maxf(0.0f, 1.0f - q * q)) - 1.0f;
  }
  case 6: {
    if (c < 0.5f) {
      // The arches of case 4 turned inside out: 1 at the ends of the half cycle and 0 in its
      // middle, with a jump to −1 at c = 0.5.
      const float q = 4.0f * (c - 0.25f);
      return 1.0f - std::sqrt(maxf(0.0f, 1.0f - q * q));
    }
    const float q = 4.0f * (c - 0.75f);
    return -(1.0f - std::sqrt(maxf(0.0f, 1.0f - q * q)));
  }
  case 7:
    return noise1(std::floor(cyc));
  default: {
    // Blends the values of two neighbouring cycles. At a whole count f is 0 and the value is
    // noise1(n) itself, so the curve has no jumps.
    const float n = std::floor(cyc);
    const float f = smooth01(cyc - n);
    return noise1(n) * (1.0f - f) + noise1(n + 1.0f) * f;
  }
  }
}

Vec turbulence(const Block& u, float px, float py) {
  const float lx = (px - u.cx) / u.size, ly = (py - u.cy) / u.size;
  // sub packs two choices: 1 is kind 1 with ridged noise, 7 the same kind with plain noise. For
  // the bubble kinds the second choice picks the soft profile.
  const int kind = u.sub % 6;
  const bool smoother = u.sub >= 6;
  const auto N = [&](float a, float b, float seed) {
    return fbmS(a, b, u.z, seed, u.octf, !smoother);
  };
  switch (kind) {
  case 0:
    // The two axes read the noise at far-apart places and with different seeds, so that x and y do
    // not move in step.
    return {u.amt * N(lx + 311.7f, ly + 137.3f, u.sb),
            u.amt * N(lx + 61.3f, ly + 47.7f, u.sb + 60)};
  case 1:
  case 2: {
    // Differences of the noise across ±e stand for its gradient, not divided by 2e. Kind 1 pushes
    // along the gradient; kind 2 turns it by a quarter turn, so points move along the noise's
    // contours.
    const float e = 0.35f;
    const float gx = N(lx + e, ly, u.sb) - N(lx - e, ly, u.sb);
    const float gy = N(lx, ly + e, u.sb) - N(lx, ly - e, u.sb);
    if (kind == 1) return {u.amt * gx, u.amt * gy};
    return {-u.amt * gy, u.amt * gx};
  }
  case 3:
  case 4: {
    const Vec b = bubbleFbm(1.5f * lx, 1.5f * ly, u.z, u.sb, u.octf, smoother, kind == 4);
    return {u.amt * 1.4f * b.x, u.amt * 1.4f * b.y};
  }
  default: {
    const float v = N(lx + 311.7f, ly + 137.3f, u.sb);
    return {u.amt * v * std::cos(u.direction), u.amt * v * std::sin(u.direction)};
  }
  }
}

Vec ripple(const Block& u, float px, float py, float W1, float H1) {
  const float rx = px - u.cx, ry = py - u.cy;
  // The lower bound lets the exact centre through without a division by zero; rx and ry are 0
  // there, so the result is 0.
  const float q = maxf(std::sqrt(rx * rx + ry * ry), 0.001f);
  const float lambda = u.size;
  const float R = maxf(0.5f * minf(W1, H1), 1.0f);
  // Fades the ripple in over the first quarter wavelength, since the direction of the push flips
  // across the centre. With lambda 40 it reaches full strength 10 pixels out.
  const float m = minf(q / (0.25f * lambda), 1.0f);
  const float envelope = std::exp(-u.falloff * q / R);
  // Raising z by one moves the rings outward by one wavelength. The envelope has dropped to
  // exp(−falloff) at distance R, half the shorter side.
  const float shift = u.amt * std::sin(TAU / lambda * q - TAU * u.z) * smooth01(m) * envelope;
  return {shift * rx / q, shift * ry / q};
}

Vec glitch(const Block& u, float py) {
  // Only the whole part of z counts: the picture holds still between whole numbers and is drawn
  // anew at each. The push depends on py alone, so a whole row moves together.
  const float g = std::floor(u.z), bh = u.size;
  float offset = 0;
  {
    const float shift = hash3(g, 41.7f, 0, u.sb) * bh;
    const float row = glitchRow(py + shift, bh, u.blockVar, 91.3f, g, u.sb);
    if (hash3(row, g, 3.1f, u.sb) < u.density)
      offset = (2.0f * hash3(row, g, 7.7f, u.sb) - 1.0f) * u.amt;
  }
  {
    // A second layer of bands 3.7 times as tall, passing a lower density threshold but moving up
    // to 1.5 times as far. It adds to the first layer, each with its own hash constants.
    const float shift = hash3(g, 55.3f, 0, u.sb) * bh * 3.7f;
    const float row = glitchRow(py + shift, bh * 3.7f, u.blockVar, 97.1f, g, u.sb);
    if (hash3(row, g, 13.3f, u.sb) < u.density * 0.4f)
      offset += (2.0f * hash3(row, g, 17.9f, u.sb) - 1.0f) * u.amt * 1.5f;
  }
  const float row = std::floor(py / u.jitterSize);
  offset += (2.0f * hash3(row, g, 23.1f, u.sb) - 1.0f) * u.fineJitter;
  return {offset, 0};
}

Vec wave(const Block& u, float px, float py) {
  const float ca = std::cos(u.direction), sa = std::sin(u.direction);
  // The cycle runs across the direction while the push runs along it: at direction 0 the phase
  // grows with py and the points move in x.
  const float cyc = (-px * sa + py * ca) / u.size + u.z;
  const float wv = waveValue(u.sub, cyc);
  return {ca * wv * u.amt, sa * wv * u.amt};
}

// The hashed values of one shard cell: its feature point, its move, its tilt
// and the direction of the tilt. They depend on the cell and the seed alone.
struct ShardCell {
  float ptx, pty, moveX, moveY, tilt, nx, ny;
  // Where the feature point lies in the frame, mapped back from the log-polar
  // space: it depends on the cell and the frame alone.
  float featureX, featureY;
};

ShardCell shardCell(float gi, float gj, float seed, float size, float W1, float H1) {
  const float angle = hash3(gi, gj, 27.1f, seed) * TAU;
  // Filled by position, so the order here must follow the fields of ShardCell.
  ShardCell c{gi + hash3(gi, gj, 3.7f, seed),
              gj + hash3(gi, gj, 9.1f, seed),
              2.0f * hash3(gi, gj, 7.7f, seed) - 1.0f,
              2.0f * hash3(gi, gj, 13.3f, seed) - 1.0f,
              2.0f * hash3(gi, gj, 21.7f, seed) - 1.0f,
              std::cos(angle),
              std::sin(angle),
              0,
              0};
  const float cx = 0.5f * W1, cy = 0.5f * H1;
  const float R = maxf(0.5f * minf(W1, H1), 1.0f);
  const float aR = 0.25f * R;
  const float fx = c.ptx, fy = c.pty;
  const float wl = maxf(std::sqrt(fx * fx + fy * fy), 0.0001f);
  // The inverse of rho in shatter; aR and the factor aR + 0.5 R must stay the same in both. With R
  // = 400, a radius of 100 maps to 300 · ln 2 ≈ 208, and this brings it back to 100.
  const float back = aR * (std::exp(wl * size / (aR + 0.5f * R)) - 1.0f);
  c.featureX = cx + fx / wl * back;
  c.featureY = cy + fy / wl * back;
  return c;
}

// The 3 × 3 cells round the last block asked for on this thread: neighbouring
// samples nearly always share them, and the values are the same as hashed
// afresh.
const ShardCell* shardBlock(float bx, float by, float seed, float size, float W1, float H1) {
  thread_local float last[6] = {};
  thread_local bool filled = false;
  thread_local ShardCell cells[9];
  const float key[6] = {bx, by, seed, size, W1, H1};
  if (!filled || std::memcmp(key, last, sizeof key) != 0) {
    filled = true;
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i)
        cells[(j + 1) * 3 + (i + 1)] = shardCell(bx + float(i), by + float(j), seed, size, W1, H1);
    std::memcpy(last, key, sizeof key);
  }
  return cells;
}

Vec shatter(const Block& u, float px, float py, float W1, float H1) {
  const float cx = 0.5f * W1, cy = 0.5f * H1;
  const float vx = px - cx, vy = py - cy;
  const float r = maxf(std::sqrt(vx * vx + vy * vy), 0.001f);
  const float R = maxf(0.5f * minf(W1, H1), 1.0f);
  const float aR = 0.25f * R;
  // The logarithm makes shards small near the centre and larger outward. Radially, a cell of size
  // 60 covers about 20 pixels at the centre and 100 at distance R.
  const float rho = std::log(1.0f + r / aR) * (aR + 0.5f * R);
  const float qx = vx / r * rho / u.size, qy = vy / r * rho / u.size;
  const ShardCell* cells = shardBlock(std::floor(qx), std::floor(qy), u.sb, u.size, W1, H1);
  float best = INFINITY;
  // Index 4 is the cell the sample lies in; it stands if no distance compares as nearer, as with
  // NaN.
  int nearest = 4;
  for (int c = 0; c < 9; ++c) { // j = −1 … 1, i = −1 … 1: strictly nearer wins
    const float d2 =
        (cells[c].ptx - qx) * (cells[c].ptx - qx) + (cells[c].pty - qy) * (cells[c].pty - qy);
    const bool nearer = d2 < best;
    best = nearer ? d2 : best;
    nearest = nearer ? c : nearest;
  }
  const ShardCell* near = &cells[nearest];
  Vec d{near->moveX * u.amt, near->moveY * u.amt};
  const float featureX = near->featureX, featureY = near->featureY;
  const float tilt = near->tilt * u.zDist;
  const float nx = near->nx, ny = near->ny;
  // Grows with the distance from the feature point along (nx, ny), so a shard is stretched or
  // squeezed about that point. With zDist 0 it moves as a rigid piece.
  const float along = tilt * ((px - featureX) * nx + (py - featureY) * ny);
  d.x += along * nx;
  d.y += along * ny;
  return d;
}

Vec smear(const Block& u, float px, float py) {
  const float ex = u.endX - u.cx, ey = u.endY - u.cy;
  // When start and end coincide, the bound avoids dividing by zero; dx and dy are then 0 and
  // nothing moves.
  const float L = maxf(std::sqrt(ex * ex + ey * ey), 1.0f);
  const float dx = ex / L, dy = ey / L;
  const float a = clampf((px - u.cx) * dx + (py - u.cy) * dy, 0.0f, L);
  const float qx = u.cx + dx * a, qy = u.cy + dy * a;
  const float dist = std::sqrt((px - qx) * (px - qx) + (py - qy) * (py - qy));
  const float k = dist / (0.5f * u.size);
  const float s = maxf(u.softness, 0.05f);
  // Full weight up to k = 1 − s, then a smooth fall to 0 at the brush rim. With size 100 and
  // softness 0.5 that is full within 25 pixels, half at 37.5 and none from 50.
  const float weight = k >= 1.0f ? 0.0f : 1.0f - smooth01(clampf((k - (1.0f - s)) / s, 0.0f, 1.0f));
  // Grows with the square of the way along the stroke, up to amt percent of its length: amt 50 and
  // L 200 give 25 pixels halfway and 100 at the end.
  const float pull = u.amt * 0.01f * a * a / L;
  return {-pull * weight * dx, -pull * weight * dy};
}

// Wobble's offset of a point (dx, dy) from the centre, turned by the
// angle's sine and cosine (wx, wy) as the direction picks them.
Vec wobbleBy(const Block& u, float dx, float dy, float wx, float wy) {
  // Here amt is a share of the distance from the centre, not pixels. Case 1 shears, case 2 moves
  // points at right angles to their offset, and the rest, 3 included, stretch each axis.
  switch (u.sub) {
  case 1:
    return {dy * u.amt * wx, dx * u.amt * wy};
  case 2:
    return {-dy * u.amt * wx, dx * u.amt * wx};
  default:
    return {dx * u.amt * wx, dy * u.amt * wy};
  }
}

Vec wobble(const Block& u, float px, float py, float W1, float H1) {
  const float cx = 0.5f * W1, cy = 0.5f * H1;
  const float dx = px - cx, dy = py - cy;
  float theta = TAU * u.z;
  // The phase lags with distance from the centre, by 2.5 radians at half the shorter side, so the
  // outer parts follow the inner ones.
  if (u.sub == 3) theta -= std::sqrt(dx * dx + dy * dy) / maxf(0.5f * minf(W1, H1), 1.0f) * 2.5f;
  const float wx = u.dir == 0 ? std::sin(theta) : std::cos(theta);
  const float wy = u.dir == 0 ? std::cos(theta) : std::sin(theta);
  return wobbleBy(u, dx, dy, wx, wy);
}

} // namespace

// Octaves of 2.5 give weights 1, 1 and 0.5 on amplitudes 1, 0.5 and 0.25, so a rising count fades
// the next octave in without a jump. At most ten are summed; zero or fewer gives 0. Dividing by
// norm keeps the result in −1 … 1.
float fbmS(float x, float y, float z, float seed, float octaves, bool ridged) {
  float sum = 0, norm = 0;
  for (int o = 0; o < 10 && octaves - float(o) > 0.0f; ++o) {
    const float w = minf(octaves - float(o), 1.0f);
    const float f = float(1 << o), amp = std::ldexp(1.0f, -o);
    float p = simplex3(x * f + 19.19f * float(o), y * f + 7.77f * float(o),
                       z * (1.0f + 0.35f * float(o)), seed + 17.0f * float(o));
    // Folds the noise so that its zero crossings become crests: p = 0 gives 0.7, and p = ±1 falls
    // just below −1 and is clamped. The 0.0144, which is 0.12 squared, rounds the crease at zero.
    if (ridged) p = 1.0f - 2.0f * (std::sqrt(p * p + 0.0144f) - 0.12f) - 0.3f;
    p = clampf(p, -1.0f, 1.0f);
    sum += amp * w * p;
    norm += amp * w;
  }
  return sum / maxf(norm, 0.0001f);
}

// The octave scheme of fbmS, but without a clamp on each octave, since a sum of overlapping
// bubbles has no fixed bound of 1.
Vec bubbleFbm(float x, float y, float z, float seed, float octaves, bool soft, bool swirl) {
  Vec sum;
  float norm = 0;
  for (int o = 0; o < 10 && octaves - float(o) > 0.0f; ++o) {
    const float w = minf(octaves - float(o), 1.0f);
    const float f = float(1 << o), amp = std::ldexp(1.0f, -o);
    const Vec b = bubbles(x * f + 19.19f * float(o), y * f + 7.77f * float(o),
                          z * (1.0f + 0.35f * float(o)), seed + 17.0f * float(o), soft, swirl);
    sum.x += amp * w * b.x;
    sum.y += amp * w * b.y;
    norm += amp * w;
  }
  const float n = maxf(norm, 0.0001f);
  return {sum.x / n, sum.y / n};
}

namespace {

// fbmS at the points (x[e], y) of one row, each with the operations of one
// point.
void fbmSRow(const float* x, float y, float z, float seed, float octaves, bool ridged, int n,
             float* out) {
  thread_local std::vector<float> at, p;
  at.resize(std::size_t(n));
  p.resize(std::size_t(n));
  std::fill(out, out + n, 0.0f);
  float norm = 0;
  for (int o = 0; o < 10 && octaves - float(o) > 0.0f; ++o) {
    const float w = minf(octaves - float(o), 1.0f);
    const float f = float(1 << o), amp = std::ldexp(1.0f, -o);
    const float shift = 19.19f * float(o);
    for (int e = 0; e < n; ++e)
      at[std::size_t(e)] = x[e] * f + shift;
    pattern::simplexRow(at.data(), y * f + 7.77f * float(o), z * (1.0f + 0.35f * float(o)),
                        seed + 17.0f * float(o), n, p.data());
    // In fbmS the product groups as (amp * w) * p, so taking this factor out of the loop leaves
    // the rounding as it is there.
    const float aw = amp * w;
    for (int e = 0; e < n; ++e) {
      float v = p[std::size_t(e)];
      if (ridged) v = 1.0f - 2.0f * (std::sqrt(v * v + 0.0144f) - 0.12f) - 0.3f;
      out[e] += aw * clampf(v, -1.0f, 1.0f);
    }
    norm += amp * w;
  }
  const float divisor = maxf(norm, 0.0001f);
  for (int e = 0; e < n; ++e)
    out[e] /= divisor;
}

// Turbulence's noise kinds for the points (px[e], py) of one row.
void turbulenceRow(const Block& u, const float* px, float py, int n, Vec* out) {
  // c is N's scratch for the shifted coordinates, so a result must go to one of the other buffers.
  thread_local std::vector<float> lx, a, b, c, d;
  for (auto* v : {&lx, &a, &b, &c, &d})
    v->resize(std::size_t(n));
  for (int e = 0; e < n; ++e)
    lx[std::size_t(e)] = (px[e] - u.cx) / u.size;
  const float ly = (py - u.cy) / u.size;
  const int kind = u.sub % 6;
  const bool ridged = u.sub < 6;
  const auto N = [&](float shift, float y, float seed, std::vector<float>& into) {
    for (int e = 0; e < n; ++e)
      c[std::size_t(e)] = lx[std::size_t(e)] + shift;
    fbmSRow(c.data(), y, u.z, seed, u.octf, ridged, n, into.data());
  };
  if (kind == 0) {
    N(311.7f, ly + 137.3f, u.sb, a);
    N(61.3f, ly + 47.7f, u.sb + 60, b);
    for (int e = 0; e < n; ++e)
      out[e] = {u.amt * a[std::size_t(e)], u.amt * b[std::size_t(e)]};
  } else if (kind == 1 || kind == 2) {
    const float h = 0.35f;
    N(h, ly, u.sb, a);
    N(-h, ly, u.sb, b);
    // b is free for the next noise row only once it has been taken off a; the y differences below
    // reuse it.
    for (int e = 0; e < n; ++e)
      a[std::size_t(e)] -= b[std::size_t(e)]; // gx
    N(0.0f, ly + h, u.sb, b);
    N(0.0f, ly - h, u.sb, d);
    for (int e = 0; e < n; ++e) {
      const float gx = a[std::size_t(e)], gy = b[std::size_t(e)] - d[std::size_t(e)];
      out[e] = kind == 1 ? Vec{u.amt * gx, u.amt * gy} : Vec{-u.amt * gy, u.amt * gx};
    }
  } else {
    // Kind 5: the caller has already turned away the bubble kinds 3 and 4.
    N(311.7f, ly + 137.3f, u.sb, a);
    const float cosd = std::cos(u.direction), sind = std::sin(u.direction);
    for (int e = 0; e < n; ++e)
      out[e] = {u.amt * a[std::size_t(e)] * cosd, u.amt * a[std::size_t(e)] * sind};
  }
}

} // namespace

bool patternDisplacementRow(const Block& u, const float* px, float py, int n, float W1, float H1,
                            Vec* out) {
  // The fields of plain arithmetic and a few library calls run over the
  // whole row; Wobble's angle, the same for every point but Jello's, is turned
  // into its sine and cosine once.
  if (u.mode == 9 && u.sub != 3) {
    const float theta = TAU * u.z;
    const float wx = u.dir == 0 ? std::sin(theta) : std::cos(theta);
    const float wy = u.dir == 0 ? std::cos(theta) : std::sin(theta);
    const float cx = 0.5f * W1, cy = 0.5f * H1;
    for (int i = 0; i < n; ++i)
      out[i] = wobbleBy(u, px[i] - cx, py - cy, wx, wy);
    return true;
  }
  if (u.mode == 9) {
    for (int i = 0; i < n; ++i)
      out[i] = wobble(u, px[i], py, W1, H1);
    return true;
  }
  if (u.mode == 6) {
    for (int i = 0; i < n; ++i)
      out[i] = smear(u, px[i], py);
    return true;
  }
  // Neighbouring points mostly fall in the same block of cells, so shardBlock's cache spares most
  // of the hashing along the row.
  if (u.mode == 5) {
    for (int i = 0; i < n; ++i)
      out[i] = shatter(u, px[i], py, W1, H1);
    return true;
  }
  if (u.mode == 2) {
    for (int i = 0; i < n; ++i)
      out[i] = ripple(u, px[i], py, W1, H1);
    return true;
  }
  if (u.mode == 4) { // Wave: the direction's cosine and sine once for the row
    const float ca = std::cos(u.direction), sa = std::sin(u.direction);
    for (int i = 0; i < n; ++i) {
      const float wv = waveValue(u.sub, (-px[i] * sa + py * ca) / u.size + u.z);
      out[i] = {ca * wv * u.amt, sa * wv * u.amt};
    }
    return true;
  }
  const int kind = u.sub % 6;
  // Glitch, the bubble kinds and unknown modes leave here before anything is written; the caller
  // must then ask patternDisplacement for each point.
  if (u.mode != 0 || kind == 3 || kind == 4) return false;
  turbulenceRow(u, px, py, n, out);
  return true;
}

Vec patternDisplacement(const Block& u, float px, float py, float W1, float H1) {
  switch (u.mode) {
  case 0:
    return turbulence(u, px, py);
  case 2:
    return ripple(u, px, py, W1, H1);
  case 3:
    return glitch(u, py);
  case 4:
    return wave(u, px, py);
  case 5:
    return shatter(u, px, py, W1, H1);
  case 6:
    return smear(u, px, py);
  case 9:
    return wobble(u, px, py, W1, H1);
  // Modes without a field here leave the point where it is.
  default:
    return {};
  }
}

} // namespace tarn::effects::displace
