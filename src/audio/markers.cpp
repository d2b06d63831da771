/*
 * Finds kicks, snares, hi-hats, bass notes, beats and drops in stereo sound. analyzeMarkers mixes
 * to mono, turns filtered bands into loudness curves in decibels, one value per 10 ms hop, and
 * takes their rises; peaks in those rises become onsets that are sorted into kinds. The combined
 * rises yield tempo and beats, and long averages of loudness before and after each point yield
 * drops. selectMarkers then thins a finished analysis by kind, strength and spacing, so a new
 * sensitivity needs no new analysis.
 */
#include "audio/markers.h"

#include "core/base/log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <numeric>

namespace tarn::audio {

namespace {

// Length of one envelope step. The lags and windows below are plain hop counts that rely on it,
// 100 to a second, so changing it alone would shift all of them.
constexpr double kHopSeconds = 0.01;

// Mean of values[lo … hi) through prefix sums (prefix[i] = sum of the first i).
double rangeMean(const std::vector<double>& prefix, std::size_t lo, std::size_t hi) {
  return hi > lo ? (prefix[hi] - prefix[lo]) / static_cast<double>(hi - lo) : 0;
}

std::vector<double> prefixSums(const std::vector<double>& v) {
  // One entry longer than the input, so that the sum of any range, including one that reaches the
  // end, is a single subtraction.
  std::vector<double> p(v.size() + 1, 0.0);
  for (std::size_t i = 0; i < v.size(); ++i)
    p[i + 1] = p[i] + v[i];
  return p;
}

double maxOf(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// Ratio of the level that remains 120 … 210 ms after an onset to its rise;
// false when the onset is too small or too late to tell.
bool sustain(const std::vector<double>& e, int r, double& ratio) {
  const int n = static_cast<int>(e.size());
  const double before = r >= 3 ? e[r - 3] : e[0];
  double peak = e[r];
  for (int i = r; i < std::min(r + 4, n); ++i)
    peak = std::max(peak, e[i]);
  const int lo = r + 12;
  const int hi = std::min(r + 21, n);
  // ratio is left untouched on false, so callers must test the result before they read it.
  if (lo >= hi || peak - before < 0.5) return false;
  double sum = 0;
  for (int i = lo; i < hi; ++i)
    sum += e[i];
  // Near 1 the level holds, near 0 it has fallen back. With -40 dB before, a peak of -10 and a
  // later mean of -34, the ratio is 6 / 30 = 0.2.
  ratio = (sum / (hi - lo) - before) / (peak - before);
  return true;
}

void tempoAndBeats(const std::vector<double>& c, MarkerAnalysis& out) {
  const int n = static_cast<int>(c.size());
  const double mean = std::accumulate(c.begin(), c.end(), 0.0) / std::max(n, 1);
  // Without the mean removed, the products below would be large at every lag and hide the periodic
  // part.
  std::vector<double> d(c.size());
  for (int i = 0; i < n; ++i)
    d[i] = c[i] - mean;
  int period = 0;
  double best = 0;
  // Autocorrelation over lags of 0.3 to 1 second, that is 200 down to 60 beats a minute.
  for (int lag = 30; lag <= 100; ++lag) {
    double a = 0;
    for (int t = lag; t < n; ++t)
      a += d[t] * d[t - lag];
    // Prior centred on 120 beats a minute, one octave wide.
    const double l2 = std::log2(lag / 50.0);
    // Lag 50 has weight 1 and lag 100, an octave away, about 0.61. This settles ties between a
    // tempo and its half or double in favour of the one nearer 120.
    const double weighted = a * std::exp(-0.5 * l2 * l2);
    if (weighted > 0 && weighted > best) {
      best = weighted;
      period = lag;
    }
  }
  // No lag correlates positively, as in silence or very short input: there is neither tempo nor
  // beats.
  if (period == 0) return;
  out.bpm = 60 / (period * kHopSeconds);

  // Dynamic programming: score[t] is the value of the best chain of beats that ends at hop t, and
  // back[t] is the beat before it, or -1 where the chain starts.
  std::vector<double> score(c.size());
  std::vector<int> back(c.size(), -1);
  for (int t = 0; t < n; ++t) {
    // The previous beat lies between half a period and two periods back. As period is at least 30,
    // hi stays below t, so the scores read are already final and the logarithm's argument is
    // positive.
    const int lo = std::max(t - 2 * period, 0);
    const int hi = t - period / 2;
    double top = 0;
    int from = -1;
    for (int l = lo; l <= hi; ++l) {
      const double x = std::log(static_cast<double>(t - l) / period);
      // A gap of exactly one period costs nothing. With a period of 50, a gap of 55 costs about
      // 0.9 and one of 100 about 48, so the chain leaves the tempo only for strong onsets.
      const double s = score[l] - 100 * x * x;
      if (from < 0 || s > top) {
        top = s;
        from = l;
      }
    }
    score[t] = from >= 0 ? c[t] + top : c[t];
    back[t] = from;
  }
  // The chain must end within the last period, so the beats run to the end of the sound.
  const int first = n > period ? n - period : 0;
  int last = first;
  for (int t = first; t < n; ++t)
    if (score[t] > score[last]) last = t;
  const double cmax = std::max(maxOf(c), 1e-6);
  // Walks the chain backwards, so the beats are added latest first; analyzeMarkers sorts them
  // afterwards. Strengths lie between 1 and 2.
  for (int e = last; e >= 0; e = back[e])
    out.hits.push_back({e * kHopSeconds, Beat, 1 + c[e] / cmax});
}

void findDrops(const std::vector<double>& full, const std::vector<double>& low,
               const std::vector<MarkerHit>& kicks, MarkerAnalysis& out) {
  const int n = static_cast<int>(full.size());
  // The loop below needs 400 hops before a point and 201 from it on, so 601 is the shortest length
  // with a point to test.
  if (n <= 600) return;
  const std::vector<double> pf = prefixSums(full);
  const std::vector<double> pl = prefixSums(low);
  std::vector<double> f(full.size()), lo(full.size());
  for (int i = 0; i < n; ++i) {
    // Smooths over 51 hops, about half a second, with the window cut short at both ends.
    const std::size_t a = static_cast<std::size_t>(std::max(i - 25, 0));
    const std::size_t b = static_cast<std::size_t>(std::min(i + 26, n));
    f[i] = rangeMean(pf, a, b);
    lo[i] = rangeMean(pl, a, b);
  }
  const double loudest = quantile(f, 0.9);
  const std::vector<double> sf = prefixSums(f);
  const std::vector<double> sl = prefixSums(lo);
  std::vector<std::pair<int, double>> candidates;
  for (int t = 400; t <= n - 201; ++t) {
    // Compares the stretch from 4 to 0.5 seconds before t with the 2 seconds after it. The last
    // half second before t counts on neither side.
    const double before = rangeMean(sf, t - 400, t - 50);
    const double lowBefore = rangeMean(sl, t - 400, t - 50);
    const double after = rangeMean(sf, t, t + 200);
    const double lowAfter = rangeMean(sl, t, t + 200);
    // The smaller of the two gains decides, with 3 dB granted to the low band. Lows up by 8 and
    // the whole up by 10 give min(11, 10) = 10.
    const double r = std::min(lowAfter - lowBefore + 3, after - before);
    if (debugMarkersEnabled() && t % 100 == 0) {
      char line[200];
      std::snprintf(
          line, sizeof line,
          "drop %.1f s: before %.1f after %.1f lowBefore %.1f lowAfter %.1f loudest %.1f r %.1f",
          t * kHopSeconds, before, after, lowBefore, lowAfter, loudest, r);
      core::logLine("markers", line);
    }
    // The whole must gain more than 2.5 dB, the lows may lose less than 0.5 dB, and the part after
    // t must come within 15 dB of the loud passages. Candidates are added in time order, which
    // placeDrops relies on.
    if (r > 2.5 && after > loudest - 15) candidates.push_back({t, r});
  }
  const std::vector<MarkerHit> drops = placeDrops(candidates, kicks);
  out.hits.insert(out.hits.end(), drops.begin(), drops.end());
}

} // namespace

std::vector<double> bandEnvelope(const std::vector<double>& mono, int rate,
                                 const std::vector<BandSection>& sections) {
  const long hop = std::lround(rate * kHopSeconds);
  // Below 50 samples a second a hop rounds to no samples at all, and the division for the number
  // of hops would be by zero.
  if (hop < 1) return {};
  struct Section {
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  };
  // Second-order filters run in series, each fed by the one before. Their state carries over from
  // hop to hop, so hops must be processed in order. With no sections the result is the plain
  // loudness.
  std::vector<Section> cascade;
  for (const BandSection& s : sections) {
    const double w = 2 * std::numbers::pi * s.freq / rate;
    // Dividing by the square root of 2 gives each section a Butterworth response, flat up to its
    // corner.
    const double alpha = std::sin(w) / 1.4142;
    const double a0 = 1 + alpha;
    const double cw = std::cos(w);
    Section q{};
    if (s.highPass) {
      q.b0 = q.b2 = (1 + cw) / 2 / a0;
      q.b1 = -(1 + cw) / a0;
    } else {
      q.b0 = q.b2 = (1 - cw) / 2 / a0;
      q.b1 = (1 - cw) / a0;
    }
    q.a1 = -2 * cw / a0;
    q.a2 = (1 - alpha) / a0;
    cascade.push_back(q);
  }
  // Samples left over after the last whole hop are ignored.
  const std::size_t hops = mono.size() / static_cast<std::size_t>(hop);
  std::vector<double> out(hops);
  for (std::size_t h = 0; h < hops; ++h) {
    double sum = 0;
    for (long i = 0; i < hop; ++i) {
      double x = mono[h * static_cast<std::size_t>(hop) + static_cast<std::size_t>(i)];
      for (Section& q : cascade) {
        const double y = q.b0 * x + q.b1 * q.x1 + q.b2 * q.x2 - q.a1 * q.y1 - q.a2 * q.y2;
        q.x2 = q.x1;
        q.x1 = x;
        q.y2 = q.y1;
        q.y1 = y;
        x = y;
      }
      sum += x * x;
    }
    // Mean power in decibels. The small term keeps the logarithm finite, so digital silence reads
    // -120.
    out[h] = 10 * std::log10(sum / static_cast<double>(hop) + 1e-12);
  }
  return out;
}

void floorBelowPeak(std::vector<double>& envelope) {
  // Keeps noise near silence from looking like an onset: with a peak of -10 the floor is -60, and
  // a step from -120 to -58 counts as 2 dB instead of 62.
  const double floor = maxOf(envelope) - 50;
  for (double& v : envelope)
    v = std::max(v, floor);
}

// Measures against the highest of up to n earlier values, so a short dip does not make a new
// onset. With n = 3, the values -40, -30, -38, -28 end in a rise of 2, not 10.
std::vector<double> rise(const std::vector<double>& envelope, int n) {
  std::vector<double> out(envelope.size(), 0.0);
  for (std::size_t i = 1; i < envelope.size(); ++i) {
    double before = envelope[i - 1];
    for (int k = 2; k <= n && static_cast<std::size_t>(k) <= i; ++k)
      before = std::max(before, envelope[i - k]);
    out[i] = std::max(0.0, envelope[i] - before);
  }
  return out;
}

// Takes its own copy because nth_element reorders it. The index is rounded down and kept to the
// last element: four values at 0.75 give index 3, the largest.
double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  const double at = std::floor(static_cast<double>(values.size()) * q);
  const std::size_t k = std::min(values.size() - 1, at > 0 ? static_cast<std::size_t>(at) : 0);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

std::vector<std::pair<int, double>> pickOnsets(const std::vector<double>& onset,
                                               const std::vector<double>& envelope,
                                               double threshold) {
  const int n = static_cast<int>(onset.size());
  const double loudest = maxOf(envelope);
  const std::vector<double> prefix = prefixSums(onset);
  std::vector<std::pair<int, double>> out;
  for (int i = 0; i < n; ++i) {
    const double h = onset[i];
    if (h < threshold || envelope[i] < loudest - 45) continue;
    bool peak = true;
    for (int j = -4; j <= 4 && peak; ++j) {
      if (j == 0 || i + j < 0 || i + j >= n) continue;
      const double o = onset[i + j];
      // Of equal values within four hops the earliest wins, so a plateau gives one onset and not
      // several.
      if (o > h || (o == h && j < 0)) peak = false;
    }
    if (!peak) continue;
    const int lo = std::max(0, i - 75);
    const int hi = std::min(i + 76, n);
    // The peak must also stand out from the 1.5 seconds around it: where the mean rise is 2, it
    // has to exceed 3.5. This keeps busy passages from filling up with onsets.
    if (!(h > 1.5 * rangeMean(prefix, lo, hi) + 0.5)) continue;
    // Moves up to three hops back to where the rise began. For a peak of 10 with 4 and then 2
    // before it, the onset moves one hop, since 2 is under 30 percent. The hop returned is this
    // one, not the peak.
    int m = i;
    while (m > 0 && m > i - 3 && onset[m - 1] >= 0.3 * h)
      --m;
    double top = envelope[m];
    for (int k = m; k < std::min(m + 4, n); ++k)
      top = std::max(top, envelope[k]);
    const double base = m >= 3 ? envelope[m - 3] : envelope[0];
    // A rise in mean-square power.
    out.push_back({m, std::max(0.0, std::pow(10.0, top / 10) - std::pow(10.0, base / 10))});
  }
  return out;
}

void normalizeKind(std::vector<MarkerHit>& hits, int kind) {
  std::vector<double> strengths;
  for (const MarkerHit& h : hits)
    if (h.kind == kind) strengths.push_back(h.strength);
  // The 75th percentile becomes 1, so one set of thresholds in selectMarkers fits loud and quiet
  // recordings alike. The lower bound avoids a division by zero.
  const double q = std::max(quantile(strengths, 0.75), 1e-6);
  for (MarkerHit& h : hits)
    if (h.kind == kind) h.strength /= q;
}

std::vector<MarkerHit> placeDrops(const std::vector<std::pair<int, double>>& candidates,
                                  const std::vector<MarkerHit>& kicks) {
  std::vector<std::pair<int, double>> byStrength = candidates;
  std::stable_sort(byStrength.begin(), byStrength.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<int> accepted;
  std::vector<MarkerHit> drops;
  for (const auto& [t, r] : byStrength) {
    // Strongest first, so a weaker candidate within 8 seconds of an accepted one gives way.
    // Distances use the original hop, not the adjusted time.
    const bool near = std::any_of(accepted.begin(), accepted.end(),
                                  [t = t](int a) { return std::abs(t - a) < 800; });
    if (near) continue;
    accepted.push_back(t);
    int at = t;
    for (const auto& [h, rh] : candidates) {
      // Moves to the earliest candidate of nearly equal strength in the second before: for t =
      // 1000 and r = 10, a candidate at 930 with 9.2 is taken.
      if (h >= t - 100 && h < t && rh >= 0.9 * r) {
        at = h;
        break;
      }
    }
    double time = at * kHopSeconds;
    // Snaps to the nearest kick closer than 0.35 seconds, and otherwise keeps the time.
    double bestDistance = 0.35;
    double snapped = time;
    for (const MarkerHit& k : kicks) {
      const double distance = std::fabs(k.time - time);
      if (distance < bestDistance) {
        bestDistance = distance;
        snapped = k.time;
      }
    }
    drops.push_back({snapped, Drop, r / 6});
  }
  return drops;
}

MarkerAnalysis analyzeMarkers(const std::vector<float>& samples, int rate) {
  MarkerAnalysis out;
  const std::size_t frames = samples.size() / 2;
  // Less than a second of sound gives an empty analysis. rate is tested first, so the cast sees
  // only positive values.
  if (rate < 1 || frames < static_cast<std::size_t>(rate)) return out;
  std::vector<double> mono(frames);
  for (std::size_t i = 0; i < frames; ++i)
    mono[i] = (static_cast<double>(samples[2 * i]) + samples[2 * i + 1]) * 0.5;

  std::vector<double> low = bandEnvelope(mono, rate, {{false, 110}, {false, 110}});
  std::vector<double> bass = bandEnvelope(mono, rate, {{true, 45}, {false, 300}, {false, 300}});
  std::vector<double> snare = bandEnvelope(mono, rate, {{true, 1500}, {true, 1500}, {false, 5000}});
  std::vector<double> hat = bandEnvelope(mono, rate, {{true, 7000}, {true, 7000}});
  // This curve is not floored below, so findDrops sees quiet passages at their true level.
  const std::vector<double> full = bandEnvelope(mono, rate, {});
  for (std::vector<double>* e : {&low, &bass, &snare, &hat})
    floorBelowPeak(*e);

  const std::vector<double> riseLow = rise(low, 3);
  const std::vector<double> riseBass = rise(bass, 4);
  const std::vector<double> riseSnare = rise(snare, 2);
  const std::vector<double> riseHat = rise(hat, 2);

  std::vector<MarkerHit> kicks;
  double ratio = 0;
  // A kick has to die away quickly; an onset that sustain cannot judge is not counted as one.
  for (const auto& [r, s] : pickOnsets(riseLow, low, 3))
    if (sustain(low, r, ratio) && ratio < 0.5) kicks.push_back({r * kHopSeconds, Kick, s});
  out.hits = kicks;
  // The reverse of the kick test: an onset counts as bass unless it is measured to die away, so
  // one too late or too small to judge stays in.
  for (const auto& [r, s] : pickOnsets(riseBass, bass, 3))
    if (!(sustain(bass, r, ratio) && ratio <= 0.6)) out.hits.push_back({r * kHopSeconds, Bass, s});
  // Snare and hi-hat are told apart by their rises at the same hop, and both can be marked: 5
  // against 8 passes here, as 5 is at least 4.8, and passes the hi-hat test too.
  for (const auto& [r, s] : pickOnsets(riseSnare, snare, 3))
    if (riseSnare[r] >= 0.6 * riseHat[r]) out.hits.push_back({r * kHopSeconds, Snare, s});
  for (const auto& [r, s] : pickOnsets(riseHat, hat, 3))
    if (riseHat[r] > riseSnare[r]) out.hits.push_back({r * kHopSeconds, HiHat, s});

  std::vector<double> combined(riseLow.size());
  for (std::size_t i = 0; i < combined.size(); ++i)
    combined[i] = riseLow[i] + riseSnare[i] + 0.5 * riseHat[i];
  tempoAndBeats(combined, out);
  findDrops(full, low, kicks, out);
  // Beats and drops are left out because their strengths already have a fixed scale that
  // selectMarkers counts on.
  for (int kind : {Kick, Snare, HiHat, Bass})
    normalizeKind(out.hits, kind);
  std::sort(out.hits.begin(), out.hits.end(),
            [](const MarkerHit& a, const MarkerHit& b) { return a.time < b.time; });
  return out;
}

std::vector<MarkerHit> selectMarkers(const MarkerAnalysis& analysis,
                                     const std::array<bool, 6>& enabled, double sensitivity,
                                     double minGap) {
  const double s = std::clamp(sensitivity, 0.0, 1.0);
  std::vector<MarkerHit> result;
  for (int kind = Kick; kind <= Drop; ++kind) {
    // Kinds serve as indices here, so they must run without gaps from Kick at 1 to Drop at 6.
    if (!enabled[kind - 1]) continue;
    // At sensitivity 0, 0.5 and 1 the bar is 1, 0.6 and 0.2, and for drops 2, 1.25 and 0.5. Drop
    // strength is the gain over 6, so 1.25 means 7.5 dB. Beats all pass.
    const double threshold = kind == Beat ? 0 : kind == Drop ? 2 - 1.5 * s : 1 - 0.8 * s;
    std::vector<MarkerHit> hits;
    for (const MarkerHit& h : analysis.hits)
      if (h.kind == kind && h.strength >= threshold) hits.push_back(h);
    std::stable_sort(hits.begin(), hits.end(), [](const MarkerHit& a, const MarkerHit& b) {
      return a.strength > b.strength;
    });
    std::vector<MarkerHit> kept;
    // Strong hits claim their place first, and only kept hits crowd others. With a gap of 0.2,
    // falling strengths at 1.0, 1.1 and 1.25 seconds keep the first and last. Kinds do not crowd
    // each other.
    for (const MarkerHit& h : hits) {
      const bool crowded = std::any_of(kept.begin(), kept.end(), [&](const MarkerHit& k) {
        return std::fabs(k.time - h.time) < minGap;
      });
      if (!crowded) kept.push_back(h);
    }
    result.insert(result.end(), kept.begin(), kept.end());
  }
  // Being stable, this leaves hits of equal time in the order of their kinds.
  std::stable_sort(result.begin(), result.end(),
                   [](const MarkerHit& a, const MarkerHit& b) { return a.time < b.time; });
  return result;
}

const char* markerKindName(int kind) {
  switch (kind) {
  case Kick:
    return "Kick";
  case Snare:
    return "Snare";
  case HiHat:
    return "Hi-Hat";
  case Bass:
    return "Bass";
  case Beat:
    return "Beats";
  case Drop:
    return "Drops";
  default:
    return "";
  }
}

core::Color markerKindColor(int kind) {
  switch (kind) {
  case Kick:
    return {0.95, 0.27, 0.27, 1};
  case Snare:
    return {1, 0.58, 0.16, 1};
  case HiHat:
    return {1, 0.86, 0.22, 1};
  case Bass:
    return {0.66, 0.42, 1, 1};
  case Beat:
    return {0.3, 0.52, 1, 1};
  case Drop:
    return {0.3, 0.86, 0.43, 1};
  default:
    return {1, 1, 1, 1};
  }
}

bool debugMarkersEnabled() {
  // Read once, on the first call; later changes to the environment have no effect. The variable
  // counts as set even when it is empty.
  static const bool enabled = std::getenv("TARN_DEBUG_MARKERS") != nullptr;
  return enabled;
}

} // namespace tarn::audio
