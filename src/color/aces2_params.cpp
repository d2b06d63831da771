/*
 * Builds the transform's parameter set, largely by numerical search through the colour model, and
 * keeps it for the life of the process. buildParams derives the appearance blocks and tone scale
 * first, because the scalar settings, the gamut corners and the tables depend on them. The corner
 * hues of two gamuts then shape the hue table, and the cusps are found at its entries. The cusp
 * table's third column holds hues until the search range has been measured; only then does
 * makeUpperHullGamma overwrite it.
 */
#include "color/aces2_params.h"

#include <cmath>

namespace tarn::aces2 {

namespace {

// Unit-cube corners in hue order: red, yellow, green, cyan, blue, magenta.
constexpr std::array<Float3, 6> kCubeCorners{Float3{1, 0, 0}, Float3{1, 1, 0}, Float3{0, 1, 0},
                                             Float3{0, 1, 1}, Float3{0, 0, 1}, Float3{1, 0, 1}};

// Every bisection here halves a float interval, so it ends long before this;
// the bound only guards against a comparison that never settles.
constexpr int kMaxBisections = 200;

Float3 scaled(const Float3& v, float k) {
  return {v[0] * k, v[1] * k, v[2] * k};
}

Float3 jmhToRgbWith(float j, float m, float h, const JMhParams& b) {
  const float hr = degToRad(h);
  return aabToRgb(jmToAab(j, m, std::cos(hr), std::sin(hr), b), b);
}

Float3 rgbToJMhWith(const Float3& rgb, const JMhParams& b) {
  return aabToJMh(rgbToAab(rgb, b), b);
}

// Rotates to start at the smallest hue (the first on ties) and wraps.
Corners wrapCorners(const std::array<Float3, 6>& rgb, const std::array<Float3, 6>& jmh) {
  std::size_t first = 0;
  for (std::size_t i = 1; i < 6; ++i)
    if (jmh[i][2] < jmh[first][2]) first = i;
  Corners c;
  for (std::size_t i = 0; i < 6; ++i) {
    c.rgb[i + 1] = rgb[(first + i) % 6];
    c.jmh[i + 1] = jmh[(first + i) % 6];
  }
  // The rotated corners sit at 1 to 6. The copies at 0 and 7, shifted by a full turn, let a hue
  // below the first corner or above the last still fall between two neighbours.
  c.rgb[0] = c.rgb[6];
  c.jmh[0] = c.jmh[6];
  c.jmh[0][2] -= 360;
  c.rgb[7] = c.rgb[1];
  c.jmh[7] = c.jmh[1];
  c.jmh[7][2] += 360;
  return c;
}

// The corners scaled until their lightness reaches the top of the output range.
Corners reachCorners(const JMhParams& reach, float limitJMax, float forwardLimit) {
  // Inverts J = 100 · A^cz once, so the loop can compare the achromatic signal directly without
  // computing J for each sample.
  const float target = std::pow(limitJMax / 100, 1 / modelGamma);
  std::array<Float3, 6> rgb, jmh;
  for (std::size_t i = 0; i < 6; ++i) {
    float lower = 0, upper = forwardLimit;
    for (int step = 0; step < kMaxBisections && upper - lower > 0.001f; ++step) {
      const float mid = (lower + upper) / 2;
      const float a = rgbToAab(scaled(kCubeCorners[i], mid), reach)[0];
      if (a < target) {
        lower = mid;
      } else {
        upper = mid;
        if (a == target) break;
      }
    }
    // upper is the end that met the target, so the corner does not fall short of it unless even
    // forwardLimit was too dark.
    rgb[i] = scaled(kCubeCorners[i], upper);
    jmh[i] = rgbToJMhWith(rgb[i], reach);
  }
  return wrapCorners(rgb, jmh);
}

Corners displayCorners(const JMhParams& limit, float peak) {
  std::array<Float3, 6> rgb, jmh;
  for (std::size_t i = 0; i < 6; ++i) {
    rgb[i] = scaled(kCubeCorners[i], peak / 100);
    jmh[i] = rgbToJMhWith(rgb[i], limit);
  }
  return wrapCorners(rgb, jmh);
}

struct CuspSearch {
  // -1 matches no edge, so the first search starts from fraction 0.
  int edge = -1;
  float fraction = 0;
};

Float3 edgePoint(const Float3& a, const Float3& b, float r) {
  return {a[0] + (b[0] - a[0]) * r, a[1] + (b[1] - a[1]) * r, a[2] + (b[2] - a[2]) * r};
}

// The display gamut's cusp at hue h: a corner, or a point on the cube edge
// between two corners found by bisection. Hues rise from entry to entry, so
// the search resumes where the previous one ended on the same edge.
Float3 displayCusp(float h, const Corners& c, const JMhParams& limit, CuspSearch& state) {
  int i = 1;
  for (int k = 1; k < 8; ++k) {
    if (c.jmh[std::size_t(k)][2] > h) {
      i = k;
      break;
    }
  }
  const Float3& before = c.jmh[std::size_t(i - 1)];
  // A hue exactly on a corner needs no search and leaves the state untouched.
  if (before[2] == h) return before;
  const Float3& from = c.rgb[std::size_t(i - 1)];
  const Float3& to = c.rgb[std::size_t(i)];
  const float hueAfter = c.jmh[std::size_t(i)][2];
  // Reusing the last fraction as the lower bound is valid only while the caller's hues ascend; a
  // smaller hue on the same edge would lie outside the interval.
  float lower = state.edge == i ? state.fraction : 0;
  float upper = 1;
  for (int step = 0; step < kMaxBisections && upper - lower > 1e-7f; ++step) {
    const float r = (lower + upper) / 2;
    const float sampleHue = rgbToJMhWith(edgePoint(from, to, r), limit)[2];
    // Sampled hues lie in [0, 360] while the end corners are shifted, so both tests handle the
    // wrap. On an edge from 330 to 380, a sample of 10 is below 330 and counts as past the target.
    // On the edge from -30 to 20, a sample of 350 is not below 20 and counts as before it.
    if (before[2] > sampleHue || (sampleHue < hueAfter && h < sampleHue))
      upper = r;
    else
      lower = r;
  }
  const float r = (lower + upper) / 2;
  state = {i, r};
  return rgbToJMhWith(edgePoint(from, to, r), limit);
}

// Copies values unshifted, which suits quantities that repeat around the circle; the hue table
// needs its own wrap with ±360.
void wrapColumn(HueTable& t) {
  t[0] = t[360];
  t[361] = t[1];
  t[362] = t[2];
}

} // namespace

ToneScale makeToneScale(float n) {
  ToneScale t;
  t.n = n;
  t.nR = 100;
  t.g = 1.15f;
  t.t1 = 0.04f;
  const float c = 0.18f, wG = 0.14f;
  const float rHit = 128 + 768 * std::log(n / 100) / std::log(100.0f);
  const float m0 = n / t.nR;
  // The positive root of x² / (x + t1) = m0. For n = 100, m0 is 1 and m1 is about 1.0385. gIp
  // below solves the same equation for cT.
  const float m1 = (m0 + std::sqrt(m0 * (m0 + 4 * t.t1))) / 2;
  const float u = std::pow((rHit / m1) / (rHit / m1 + 1), t.g);
  const float m = m1 / u;
  const float wI = std::log2(n / 100);
  t.cT = 0.10013f * (1 + wI * wG);
  const float gIp = (t.cT + std::sqrt(t.cT * (t.cT + 4 * t.t1))) / 2;
  // Undoes the curve m · (x / (x + 1))^g at gIp: q is x / (x + 1), and x = -q / (q - 1) is scaled
  // by m1.
  const float q = std::pow(gIp / m, 1 / t.g);
  const float gIpp2 = -m1 * q / (q - 1);
  const float w2 = c / gIpp2;
  t.s2 = 100 * w2 * m1;
  // With w2 in the denominator the curve has to be normalised again, so that m2 times the powered
  // ratio is still m1 at rHit.
  t.u2 = std::pow((rHit / m1) / (rHit / m1 + w2), t.g);
  t.m2 = m1 / t.u2;
  t.forwardLimit = 8 * rHit;
  t.inverseLimit = n / (t.u2 * t.nR);
  t.logPeak = std::log10(n / t.nR);
  return t;
}

HueTable makeReachTable(const JMhParams& reach, float limitJMax) {
  HueTable t{};
  for (int i = 0; i < 360; ++i) {
    const float hue = float(i);
    const auto outside = [&](float m) {
      return anyBelowZero(jmhToRgbWith(limitJMax, m, hue, reach));
    };
    float low = 0, high = 50;
    // Coarse steps of 50 bracket the first colourfulness at which a channel goes negative. The
    // walk stops at 1300 without testing that value, so 1300 caps the result.
    while (high < 1300 && !outside(high)) {
      low = high;
      high += 50;
    }
    for (int step = 0; step < kMaxBisections && high - low > 0.01f; ++step) {
      const float mid = (low + high) / 2;
      if (outside(mid))
        high = mid;
      else
        low = mid;
    }
    t[std::size_t(i + 1)] = high;
  }
  wrapColumn(t);
  return t;
}

HueTable buildHueTable(const std::vector<float>& hues) {
  HueTable t{};
  const std::size_t n = hues.size();
  if (n == 0) {
    for (int i = 1; i <= 360; ++i)
      t[std::size_t(i)] = float(i - 1);
  } else {
    // Each corner hue is given a table index near its whole degree; indices
    // that collide are pushed apart so every run has at least one entry.
    std::vector<int> index(n);
    // Unless the first corner is exactly 0, its index is at least 1, leaving entry 1 for hue 0. A
    // first hue of 0.3 rounds to 0 but gets index 1, so entry 1 holds 0 and entry 2 holds 0.3.
    int minimum = hues[0] == 0 ? 0 : 1;
    int previous = -1;
    for (std::size_t j = 0; j < n; ++j) {
      int k = std::min(std::max(int(std::round(hues[j])), minimum), 359);
      if (k == previous) {
        // With a gap before the predecessor, the predecessor moves down: indices 10, 20, 20 become
        // 10, 19, 20. Without one, or for the second corner, the current index moves up: 20, 20
        // becomes 20, 21.
        if (j < 2 || index[j - 1] == index[j - 2] + 1)
          ++k;
        else
          --index[j - 1];
      }
      index[j] = std::min(k, 359);
      previous = k;
      minimum = k;
    }
    // Runs of equal steps between the corner hues; each corner hue lands on
    // the entry after its predecessor's run.
    const auto fill = [&](int first, int count, float from, float to) {
      for (int k = 0; k < count; ++k)
        t[std::size_t(first + k)] = from + float(k) * (to - from) / float(count);
    };
    // With hues[0] = 20.2 and index 20, entries 1 to 20 step by 1.01 from 0 to 19.19, and the next
    // run begins with 20.2 at entry 21. A count of 0 writes nothing and never divides.
    fill(1, index[0], 0, hues[0]);
    for (std::size_t j = 1; j < n; ++j)
      fill(index[j - 1] + 1, index[j] - index[j - 1], hues[j - 1], hues[j]);
    fill(index[n - 1] + 1, 360 - index[n - 1], hues[n - 1], 360);
  }
  t[0] = t[360] - 360;
  t[361] = t[1] + 360;
  t[362] = t[2] + 360;
  return t;
}

CuspTable buildCuspTable(const HueTable& hues, const Corners& display, const JMhParams& limit) {
  CuspTable t{};
  CuspSearch state;
  // Runs in ascending hue order because displayCusp carries its state from one entry to the next.
  for (std::size_t i = 1; i <= 360; ++i) {
    const Float3 cusp = displayCusp(hues[i], display, limit, state);
    t[i] = {cusp[0], cusp[1] * 1.0324f, hues[i]};
  }
  t[0] = {t[360].j, t[360].m, hues[0]};
  t[361] = {t[1].j, t[1].m, hues[361]};
  t[362] = {t[2].j, t[2].m, hues[362]};
  return t;
}

bool evaluateGammaFit(const CuspEntry& cusp, float hue, const std::array<Float3, 5>& tests,
                      float gammaTopInv, const Params& p) {
  const float peak = p.tone.n / 100;
  for (const Float3& test : tests) {
    const float m = gamutBoundary(cusp.j, cusp.m, p.limitJMax, gammaTopInv, p.lowerHullGammaInv,
                                  test[0], test[1], test[2]);
    const float j = test[0] + test[1] * m;
    const Float3 rgb = jmhToRgbWith(j, m, hue, p.limit);
    // One channel above the peak is enough for a point to count as outside. The negated form also
    // rejects a point whose channels are all NaN.
    if (!(rgb[0] > peak || rgb[1] > peak || rgb[2] > peak)) return false;
  }
  return true;
}

void makeUpperHullGamma(const HueTable& hues, CuspTable& cusps, const Params& p) {
  constexpr std::array<float, 5> positions{0.01f, 0.1f, 0.5f, 0.8f, 0.99f};
  for (std::size_t i = 1; i <= 360; ++i) {
    // Taken by value, since the entry's third column is replaced below. buildParams passes p.cusps
    // as cusps, so p's own table changes during this loop, and only its other fields may be relied
    // on here.
    const CuspEntry cusp = cusps[i];
    const float threshold = focusThreshold(cusp.j, p.limitJMax);
    const float fj = focusJ(cusp.j, p.midJ, p.limitJMax);
    std::array<Float3, 5> tests;
    for (std::size_t k = 0; k < 5; ++k) {
      // For a cusp at 60 and a limit of 100, position 0.5 tests lightness 80. The intersections
      // and slope do not depend on gamma, so they are computed once, before the search.
      const float jt = cusp.j + positions[k] * (p.limitJMax - cusp.j);
      const float gain = focusGain(jt, threshold, p.limitJMax, p.focusDist);
      const float ji = solveJIntersect(jt, cusp.m, fj, p.limitJMax, gain);
      const float slope = compressionSlope(ji, fj, p.limitJMax, gain);
      const float jic = solveJIntersect(cusp.j, cusp.m, fj, p.limitJMax, gain);
      tests[k] = {ji, slope, jic};
    }
    const auto fits = [&](float gamma) {
      return evaluateGammaFit(cusp, hues[i], tests, 1 / gamma, p);
    };
    float low = 0, high = 0.4f;
    // Brackets the smallest fitting gamma in steps of 0.4. The bisection then keeps high on the
    // fitting side, unless the walk ended at its cap without a fit.
    while (high < 5 && !fits(high)) {
      low = high;
      high += 0.4f;
    }
    for (int step = 0; step < kMaxBisections && high - low >= 1e-5f; ++step) {
      const float mid = (low + high) / 2;
      if (fits(mid))
        high = mid;
      else
        low = mid;
    }
    cusps[i].gammaTopInv = 1 / high;
  }
  cusps[0].gammaTopInv = cusps[360].gammaTopInv;
  cusps[361].gammaTopInv = cusps[1].gammaTopInv;
  cusps[362].gammaTopInv = cusps[2].gammaTopInv;
}

Params buildParams() {
  Params p{};
  p.input = makeJMhParams(color::primaries::ap0);
  p.limit = makeJMhParams(color::primaries::rec709);
  p.tone = makeToneScale(100);
  const JMhParams reach = makeJMhParams(color::primaries::ap1);

  p.limitJMax = yToJ(p.tone.n, p.input);
  p.modelGammaInv = 1 / modelGamma;
  p.reach = makeReachTable(reach, p.limitJMax);

  // Zero at a peak of 100, which leaves compr at 2.4, sat at 1.3, focusDist at 1.35 and the lower
  // hull gamma at 1.14.
  const float lp = p.tone.logPeak;
  p.compr = 2.4f + 7.92f * lp;
  p.sat = std::max(0.2f, 1.3f - 0.897f * lp);
  p.satThr = 0.5f / p.tone.n;
  p.chromaCompressScale = std::pow(0.03379f * p.tone.n, 0.30596f) - 0.45135f;
  p.midJ = yToJ(100 * p.tone.cT, p.input);
  p.focusDist = 1.35f + 2.3625f * lp;
  p.lowerHullGammaInv = 1 / (1.14f + 0.07f * lp);

  const Corners reachC = reachCorners(reach, p.limitJMax, p.tone.forwardLimit);
  const Corners displayC = displayCorners(p.limit, p.tone.n);
  std::vector<float> cornerHues;
  for (std::size_t i = 1; i <= 6; ++i) {
    cornerHues.push_back(reachC.jmh[i][2]);
    cornerHues.push_back(displayC.jmh[i][2]);
  }
  // buildHueTable needs ascending hues. Equal ones would produce a run of identical entries, and
  // hueParams would divide by their zero difference.
  std::sort(cornerHues.begin(), cornerHues.end());
  cornerHues.erase(std::unique(cornerHues.begin(), cornerHues.end()), cornerHues.end());
  p.hues = buildHueTable(cornerHues);

  p.cusps = buildCuspTable(p.hues, displayC, p.limit);
  int lower = 0, upper = 1;
  for (int i = 1; i <= 360; ++i) {
    // Repeats the starting index of hueParams, reading the hue still stored in the third column,
    // so this loop must precede makeUpperHullGamma. Entry 25 with hue 22.4 gives guess 23, an
    // offset of 2, and raises upper to at least 3.
    const int guess = int(std::floor(p.cusps[std::size_t(i)].gammaTopInv)) + 1;
    lower = std::min(lower, i - guess);
    upper = std::max(upper, i - guess + 1);
  }
  p.hueSearchLower = lower;
  p.hueSearchUpper = upper;
  makeUpperHullGamma(p.hues, p.cusps, p);
  return p;
}

const Params& params() {
  static const Params built = buildParams();
  return built;
}

} // namespace tarn::aces2
