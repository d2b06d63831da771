// Mixing a plan: direct rendering of plain layers, and effect chains that
// run on across blocks and warm up again after a jump.
#include "audio/mix_plan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TARN_MIX_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TARN_MIX_CLONES
#endif

namespace tarn::audio {

namespace {

constexpr double kRate = kSampleRate;
constexpr int kChunk = 480;

// Index and fraction of a composition second in an entry's control tables.
struct ControlPoint {
  std::size_t k;
  double frac;
};

ControlPoint controlPoint(const MixEntry& e, double tau, std::size_t count) {
  const double u = std::max((tau - e.from) / e.step, 0.0);
  const double f = std::floor(u);
  // Signed conversions: the unsigned ones are slow on the baseline x86-64.
  const auto last = static_cast<std::int64_t>(count) - 1;
  const std::int64_t k = f >= static_cast<double>(last) ? last : static_cast<std::int64_t>(f);
  return {static_cast<std::size_t>(k), u - static_cast<double>(k)};
}

template <class T> double lookup(const MixEntry& e, const std::vector<T>& table, double tau) {
  if (table.empty()) return 0;
  const ControlPoint p = controlPoint(e, tau, table.size());
  const double a = table[p.k];
  if (p.k + 1 < table.size()) return a + (static_cast<double>(table[p.k + 1]) - a) * p.frac;
  return a;
}

// i / kRate for the frames of a block, read from a table: the division is
// the dearest step of the rows below, and the table holds its exact results.
constexpr int kFrameTable = 2048;
struct FrameSecondsTable {
  double values[kFrameTable];
  constexpr FrameSecondsTable() : values() {
    for (int i = 0; i < kFrameTable; ++i)
      values[i] = i / kRate;
  }
};
constexpr FrameSecondsTable kFrameSeconds;

// Calls place(i, base + i / kRate) for i in [from, to), from ≥ 0: two plain
// loops, the table's and the division's, so each vectorises.
template <class Place>
[[gnu::always_inline]] inline void forFrames(double base, int from, int to, Place place) {
  const int split = std::clamp(kFrameTable, from, std::max(from, to));
  for (int i = from; i < split; ++i)
    place(i, base + kFrameSeconds.values[i]);
  for (int i = split; i < to; ++i)
    place(i, base + i / kRate);
}

// The same sums as lookup() and renderDirect's frame positions, over whole
// rows, so that wider vectors can carry them.

// lookup() at every second base + i / kRate for i in [from, to), into
// values[i − from] (the table not empty, its indices within 32 bits).
TARN_MIX_CLONES void lookupRow(const MixEntry& e, const std::vector<float>& table, double base,
                               int from, int to, double* values) {
  std::int32_t index[kChunk];
  double fraction[kChunk];
  const auto last = static_cast<std::int32_t>(table.size()) - 1;
  forFrames(base, from, to, [&](int i, double tau) {
    const double u = std::max((tau - e.from) / e.step, 0.0);
    const double f = std::floor(u);
    const std::int32_t k = f >= static_cast<double>(last) ? last : static_cast<std::int32_t>(f);
    index[i - from] = k;
    fraction[i - from] = u - static_cast<double>(k);
  });
  // The control point only moves forward, a few times a row at most: the
  // frames between two moves share their two table values.
  const float* v = table.data();
  const int count = to - from;
  for (int j = 0; j < count;) {
    const std::int32_t k = index[j];
    int end = j + 1;
    while (end < count && index[end] == k)
      ++end;
    const double a = v[k];
    if (k < last) {
      const double b = v[k + 1];
      for (int m = j; m < end; ++m)
        values[m] = a + (b - a) * fraction[m];
    } else {
      for (int m = j; m < end; ++m)
        values[m] = a;
    }
    j = end;
  }
}

// The source frame heard at second base + i / kRate for i in [from, to),
// into index[i − from], or −1 outside the clip's `frames` (below 2^31).
TARN_MIX_CLONES void sourceRow(double base, int from, int to, double start, std::int64_t frames,
                               std::int32_t* index) {
  const double end = static_cast<double>(frames);
  forFrames(base, from, to, [&](int i, double tau) {
    const double d = std::floor((tau - start) * kRate + 0.000001);
    index[i - from] = d < 0 || d >= end ? -1 : static_cast<std::int32_t>(d);
  });
}

// out += src × gain, frame by frame for `count` interleaved frames.
TARN_MIX_CLONES void addScaled(float* out, const float* src, const double* gains, int count) {
  for (int j = 0; j < count; ++j) {
    out[2 * j] += static_cast<float>(src[2 * j] * gains[j]);
    out[2 * j + 1] += static_cast<float>(src[2 * j + 1] * gains[j]);
  }
}

// out += src for `count` interleaved frames.
TARN_MIX_CLONES void addRun(float* out, const float* src, int count) {
  for (int j = 0; j < 2 * count; ++j)
    out[j] += src[j];
}

// Whether the row names `count` source frames one after another.
TARN_MIX_CLONES bool consecutive(const std::int32_t* index, int count) {
  if (count <= 0 || index[0] < 0) return false;
  std::int32_t off = 0; // any bit set: not one run
  for (int j = 0; j < count; ++j)
    off |= index[j] ^ (index[0] + j);
  return off == 0;
}

constexpr auto kMaxRow = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

bool rowsFit(const MixEntry& e, std::int64_t frames) {
  return static_cast<std::size_t>(frames) < kMaxRow && e.gains.size() < kMaxRow;
}

// A second as a position in samples. Block starts and layer edges that lie
// on whole samples carry rounding in their seconds; snapping them back makes
// an edge fall on the same frame whichever block holds it.
double samplePosition(double seconds) {
  const double s = seconds * kRate;
  const double whole = std::nearbyint(s);
  return std::fabs(s - whole) < 1e-4 ? whole : s;
}

// The first frame of a block at second t (position pt) at or after second x.
double firstFrameFrom(double pt, double x) {
  return std::ceil(samplePosition(x) - pt);
}

struct VoiceView {
  const Clip* clip = nullptr;
  std::int64_t first = 0;
  std::int64_t end = 0;
};

// One channel's sample of source frame d, blended with the voice there.
inline float sourceSample(const Clip& clip, const VoiceView& voice, std::int64_t d, int c,
                          double amount) {
  const float s = clip.samples[static_cast<std::size_t>(2 * d + c)];
  if (!voice.clip || d < voice.first || d >= voice.end) return s;
  const float v = voice.clip->samples[static_cast<std::size_t>(2 * (d - voice.first) + c)];
  return static_cast<float>(s + (v - s) * amount);
}

// Adds the entry's sound from block start t into n frames, with or without
// its gain.
void renderDirect(const MixEntry& e, double t, int n, float* out, bool withGain) {
  if (!e.clip || !e.clip->ready.load()) return;
  const Clip& clip = *e.clip;
  const std::int64_t frames = clip.frameCount();
  if (frames == 0) return;
  VoiceView voice;
  if (e.voice && e.voice->ready.load() && !e.voice->failed && !e.voice->samples.empty() &&
      !e.amounts.empty()) {
    voice.clip = e.voice.get();
    voice.first = e.voice->startFrame;
    voice.end = voice.first + e.voice->frameCount();
  }
  // Both ends held within the block before they become ints: a layer hours
  // away lies more frames off than an int holds.
  const double pt = samplePosition(t);
  const double first = std::min(std::max(firstFrameFrom(pt, e.from), 0.0), double(n));
  const double last = std::max(std::min(firstFrameFrom(pt, e.to), double(n)), 0.0);
  if (!(first < last)) return;
  if (!voice.clip && e.sourceTimes.empty() && rowsFit(e, frames)) {
    // Plain sound: the same sums by rows.
    const float* s = clip.samples.data();
    std::int32_t index[kChunk];
    double gains[kChunk];
    for (int from = static_cast<int>(first); from < static_cast<int>(last); from += kChunk) {
      const int to = std::min(from + kChunk, static_cast<int>(last));
      sourceRow(t, from, to, e.start, frames, index);
      // Mostly the row plays one stretch of the clip, frame after frame.
      const bool run = consecutive(index, to - from);
      if (!withGain) {
        // A gain of 1 leaves each sample as it is.
        if (run) {
          addRun(out + 2 * from, s + 2 * static_cast<std::ptrdiff_t>(index[0]), to - from);
          continue;
        }
        for (int i = from; i < to; ++i) {
          const std::int32_t d = index[i - from];
          if (d < 0) continue;
          out[2 * i] += s[2 * d];
          out[2 * i + 1] += s[2 * d + 1];
        }
        continue;
      }
      if (!e.gains.empty())
        lookupRow(e, e.gains, t, from, to, gains);
      else
        std::fill(gains, gains + (to - from), 0.0);
      if (run) {
        addScaled(out + 2 * from, s + 2 * static_cast<std::ptrdiff_t>(index[0]), gains, to - from);
        continue;
      }
      for (int i = from; i < to; ++i) {
        const std::int32_t d = index[i - from];
        if (d < 0) continue;
        const double gain = gains[i - from];
        out[2 * i] += static_cast<float>(s[2 * d] * gain);
        out[2 * i + 1] += static_cast<float>(s[2 * d + 1] * gain);
      }
    }
    return;
  }
  for (int i = static_cast<int>(first); i < static_cast<int>(last); ++i) {
    const double tau = t + i / kRate;
    const double gain = withGain ? lookup(e, e.gains, tau) : 1.0;
    const double amount = voice.clip ? lookup(e, e.amounts, tau) : 0.0;
    if (e.sourceTimes.empty()) {
      const double d = std::floor((tau - e.start) * kRate + 0.000001);
      if (d < 0 || d >= static_cast<double>(frames)) continue;
      const auto di = static_cast<std::int64_t>(d);
      for (int c = 0; c < 2; ++c)
        out[2 * i + c] += static_cast<float>(sourceSample(clip, voice, di, c, amount) * gain);
    } else {
      const double p = lookup(e, e.sourceTimes, tau) * kRate;
      const double ef = std::floor(p);
      if (!(ef >= 0) || ef + 1 >= static_cast<double>(frames)) continue;
      const auto ei = static_cast<std::int64_t>(ef);
      for (int c = 0; c < 2; ++c) {
        const float a = sourceSample(clip, voice, ei, c, amount);
        const float b = sourceSample(clip, voice, ei + 1, c, amount);
        out[2 * i + c] += static_cast<float>((a + (b - a) * (p - ef)) * gain);
      }
    }
  }
}

// Asks for the first stretch of samples an entry plays in the block at t
// while the entry before it mixes: each layer reads its clip a block at a
// time, too little for the processor to fetch ahead by itself, and every
// read would otherwise wait on memory.
void prefetchSource(const MixEntry& e, double t, int n) {
  if (!e.clip || !e.sourceTimes.empty() || !e.clip->ready.load()) return;
  const Clip& clip = *e.clip;
  const std::int64_t frames = clip.frameCount();
  const double d = std::floor((std::max(t, e.from) - e.start) * kRate);
  if (!(d >= 0 && d < static_cast<double>(frames))) return;
  const auto first = static_cast<std::int64_t>(d);
  const std::int64_t count = std::min<std::int64_t>(std::min(n, kChunk), frames - first);
  const float* at = clip.samples.data() + 2 * first;
  // Sixteen floats to a cache line.
  for (std::int64_t f = 0; f < 2 * count; f += 16)
    __builtin_prefetch(at + f, 0, 2);
}

int chainLatency(const EffectChainState& chain) {
  int frames = 0;
  for (const auto& p : chain.processors)
    if (p) frames += p->latency();
  return frames;
}

// The entry's parameter values at control point k, for processor i.
const std::vector<float>& chunkParams(const MixEntry& e, EffectChainState& chain, std::size_t i,
                                      std::size_t k) {
  const auto& tables = e.effects[i].params;
  std::vector<float>& values = chain.params[i];
  values.resize(tables.size());
  for (std::size_t v = 0; v < tables.size(); ++v)
    values[v] = tables[v].empty() ? 0.0f : tables[v][std::min(k, tables[v].size() - 1)];
  return values;
}

// Adds `heard` frames of a chunk at second c with the entry's gains.
void addChunk(const MixEntry& e, double c, const float* chunk, int heard, float* out) {
  const std::size_t points = e.gains.size();
  std::array<double, kChunk> gains;
  if (points == 0)
    std::fill(gains.begin(), gains.begin() + std::max(heard, 0), 0.0);
  else if (points < kMaxRow)
    lookupRow(e, e.gains, c, 0, heard, gains.data());
  else
    for (int j = 0; j < heard; ++j)
      gains[j] = lookup(e, e.gains, c + j / kRate);
  if (heard > 0) addScaled(out, chunk, gains.data(), heard);
}

// Runs the entry through its chain from g0 to g1, adding the result with the
// entry's gain into `out` when there is one.
void renderEffects(const MixEntry& e, EffectChainState& chain, double g0, double g1, float* out,
                   int outFrames) {
  const int latency = chainLatency(chain);
  const long long total = std::llround((g1 - g0) * kRate);
  std::array<float, 2 * kChunk> scratch;
  const std::size_t points = e.gains.size();
  for (long long done = 0; done < total; done += kChunk) {
    const int frames = static_cast<int>(std::min<long long>(kChunk, total - done));
    const double c = g0 + static_cast<double>(done) / kRate;
    std::fill(scratch.begin(), scratch.begin() + 2 * frames, 0.0f);
    renderDirect(e, c + latency / kRate, frames, scratch.data(), false);
    const std::size_t k = points ? controlPoint(e, c, points).k : 0;
    for (std::size_t i = 0; i < e.effects.size() && i < chain.processors.size(); ++i) {
      SoundProcessor* p = chain.processors[i].get();
      if (p) p->process(scratch.data(), frames, chunkParams(e, chain, i, k));
    }
    if (!out) continue;
    const int heard = static_cast<int>(std::min<long long>(frames, outFrames - done));
    addChunk(e, c, scratch.data(), heard, out + 2 * done);
    if (heard < frames) return;
  }
}

// renderEffects for two entries whose chains hold the same effects over the
// same span, chunk by chunk side by side: each processor that can takes
// both sounds at once. Each entry gets the sums it would alone, and the
// first is added before the second, so the mix keeps its bits.
void renderEffectsPair(const MixEntry& a, EffectChainState& chainA, const MixEntry& b,
                       EffectChainState& chainB, double g0, double g1, float* out, int outFrames) {
  const int latency = chainLatency(chainA);
  const long long total = std::llround((g1 - g0) * kRate);
  std::array<float, 2 * kChunk> scratchA, scratchB;
  const std::size_t pointsA = a.gains.size(), pointsB = b.gains.size();
  const std::size_t effects = std::min(
      {a.effects.size(), b.effects.size(), chainA.processors.size(), chainB.processors.size()});
  for (long long done = 0; done < total; done += kChunk) {
    const int frames = static_cast<int>(std::min<long long>(kChunk, total - done));
    const double c = g0 + static_cast<double>(done) / kRate;
    std::fill(scratchA.begin(), scratchA.begin() + 2 * frames, 0.0f);
    std::fill(scratchB.begin(), scratchB.begin() + 2 * frames, 0.0f);
    renderDirect(a, c + latency / kRate, frames, scratchA.data(), false);
    renderDirect(b, c + latency / kRate, frames, scratchB.data(), false);
    const std::size_t kA = pointsA ? controlPoint(a, c, pointsA).k : 0;
    const std::size_t kB = pointsB ? controlPoint(b, c, pointsB).k : 0;
    for (std::size_t i = 0; i < effects; ++i) {
      SoundProcessor* p = chainA.processors[i].get();
      SoundProcessor* q = chainB.processors[i].get();
      const std::vector<float>* valuesA = p ? &chunkParams(a, chainA, i, kA) : nullptr;
      const std::vector<float>* valuesB = q ? &chunkParams(b, chainB, i, kB) : nullptr;
      if (p && q &&
          p->processPair(*q, scratchA.data(), scratchB.data(), frames, *valuesA, *valuesB))
        continue;
      if (p) p->process(scratchA.data(), frames, *valuesA);
      if (q) q->process(scratchB.data(), frames, *valuesB);
    }
    const int heard = static_cast<int>(std::min<long long>(frames, outFrames - done));
    addChunk(a, c, scratchA.data(), heard, out + 2 * done);
    addChunk(b, c, scratchB.data(), heard, out + 2 * done);
    if (heard < frames) return;
  }
}

bool sameSignature(const std::string& signature, const std::vector<MixEffect>& effects) {
  std::size_t at = 0;
  for (const MixEffect& fx : effects) {
    if (signature.compare(at, fx.id.size(), fx.id) != 0) return false;
    at += fx.id.size();
    if (at >= signature.size() || signature[at] != '|') return false;
    ++at;
  }
  return at == signature.size();
}

// Makes the processors for a new or changed chain; true when it changed.
bool adoptSignature(EffectChainState& chain, const std::vector<MixEffect>& effects) {
  if (sameSignature(chain.signature, effects)) return false;
  chain.signature.clear();
  chain.processors.clear();
  chain.params.clear();
  for (const MixEffect& fx : effects) {
    chain.signature += fx.id;
    chain.signature += '|';
    chain.processors.push_back(makeProcessor(fx.id));
    chain.params.emplace_back(fx.params.size(), 0.0f);
  }
  return true;
}

EffectChainState& chainFor(MixState& state, const MixEntry& e) {
  auto& slot = state.chains[e.key];
  if (!slot) slot = std::make_unique<EffectChainState>();
  return *slot;
}

// An entry's chain ready to play its part of a block from g to end, into
// the block from frame `offset` on; no chain where the entry is silent.
struct EffectRun {
  EffectChainState* chain = nullptr;
  double g = 0, end = 0;
  long long offset = 0;
};

// Makes or changes the entry's chain and warms it up after a jump. The
// chain then counts as having heard everything before g, so asking again
// for the same block starts no second warm-up.
EffectRun startEffects(const MixEntry& e, double t, int n, double blockEnd, MixState& st) {
  if (!e.clip || !e.clip->ready.load() || e.clip->samples.empty()) return {};
  // The chain starts on the block's frame grid, at the first frame the
  // layer sounds, so its chunks see the same frames in any block size.
  const double pt = samplePosition(t);
  const double first = std::max(firstFrameFrom(pt, e.from), 0.0);
  const double g = first > 0 ? (pt + first) / kRate : t;
  const double end = std::min(e.to + e.tail, blockEnd);
  if (first >= n || g >= end) return {};
  EffectChainState& chain = chainFor(st, e);
  const bool changed = adoptSignature(chain, e.effects);
  if (changed || std::fabs(chain.lastEnd - g) > 1 / 96000.0) {
    for (auto& p : chain.processors)
      if (p) p->reset();
    const double warm = std::max(g - std::min(e.tail, 10.0), e.from - chainLatency(chain) / kRate);
    if (warm < g) renderEffects(e, chain, warm, g, nullptr, 0);
  }
  chain.lastEnd = g;
  return {&chain, g, end, static_cast<long long>(first)};
}

} // namespace

void MixState::prepare(const MixPlan& plan) {
  for (const MixEntry& e : plan.entries) {
    if (e.effects.empty()) continue;
    EffectChainState& chain = chainFor(*this, e);
    // A changed chain starts again from a reset at its next block.
    if (adoptSignature(chain, e.effects)) chain.lastEnd = -1e9;
  }
}

void MixPlan::mix(double t, int n, float* out, MixState* state) const {
  if (n <= 0 || !out) return;
  std::fill(out, out + 2 * static_cast<std::size_t>(n), 0.0f);
  MixState temporary;
  MixState& st = state ? *state : temporary;
  const double blockEnd = t + n / kRate;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const MixEntry& e = entries[i];
    if (i + 1 < entries.size()) prefetchSource(entries[i + 1], t, n);
    if (e.effects.empty()) {
      renderDirect(e, t, n, out, true);
      continue;
    }
    const EffectRun run = startEffects(e, t, n, blockEnd, st);
    if (!run.chain) continue;
    // The next entry goes alongside when its chain holds the same effects
    // over the same span.
    if (i + 1 < entries.size() && !entries[i + 1].effects.empty() && entries[i + 1].key != e.key) {
      const MixEntry& next = entries[i + 1];
      const EffectRun other = startEffects(next, t, n, blockEnd, st);
      if (other.chain && other.chain != run.chain && other.g == run.g && other.end == run.end &&
          other.offset == run.offset && other.chain->signature == run.chain->signature &&
          chainLatency(*other.chain) == chainLatency(*run.chain)) {
        if (i + 2 < entries.size()) prefetchSource(entries[i + 2], t, n);
        renderEffectsPair(e, *run.chain, next, *other.chain, run.g, run.end, out + 2 * run.offset,
                          n - static_cast<int>(run.offset));
        run.chain->lastEnd = run.end;
        other.chain->lastEnd = run.end;
        ++i;
        continue;
      }
    }
    renderEffects(e, *run.chain, run.g, run.end, out + 2 * run.offset,
                  n - static_cast<int>(run.offset));
    run.chain->lastEnd = run.end;
  }
}

bool MixPlan::voicesPending() const {
  for (const MixEntry& e : entries)
    if (e.voice && !e.voice->ready.load()) return true;
  return false;
}

} // namespace tarn::audio
