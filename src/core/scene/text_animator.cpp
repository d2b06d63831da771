/*
 * Cuts a text into units and works out, for one moment, how far each unit is from its resting
 * state. splitUnits numbers the units by word and line; evaluate ranks them for the in side and
 * then the out side, turns rank into a start frame, that into progress, and progress into an
 * amount through inAmount or outAmount. An amount of 0 leaves a unit at rest and 1 puts it fully
 * at the channel's value. Both sides write to the same states, so clamping waits until the end.
 */
#include "core/scene/text_animator.h"

#include "core/model/qta_setup.h"
#include "core/model/text_style.h"

#include <algorithm>
#include <cmath>

namespace tarn::core::qta {

namespace {

enum Follower : std::int32_t {
  Letter = 0,
  Word = 1,
  Line = 2,
  RandomLetter = 3,
  RandomWord = 4,
  InOutLetter = 5,
  OutInLetter = 6,
};

// Ticks per second. At 30 frames a second, one frame is 23,520,000 ticks.
constexpr double kTicks = 705'600'000.0;

std::int32_t groupCount(const TextUnits& u, std::int32_t follower) {
  if (follower == Word || follower == RandomWord) return u.wordCount;
  if (follower == Line) return u.lineCount;
  return std::int32_t(u.units.size());
}

std::int32_t groupIndex(const Unit& unit, std::int32_t g, std::int32_t follower) {
  if (follower == Word || follower == RandomWord) return unit.word;
  if (follower == Line) return unit.line;
  return g;
}

// Rank of each unit in the side's order; −1 for units the side leaves alone.
std::vector<double> ranks(const TextUnits& u, const Side& side, std::int32_t seed) {
  const std::int32_t o = side.follower;
  const std::int32_t v = groupCount(u, o);
  std::vector<std::int32_t> perm;
  if (o == RandomLetter || o == RandomWord) perm = shuffledOrder(v, seed);
  // Middle of the one-based positions. With five letters c is 3, so InOutLetter gives ranks 2, 1,
  // 0, 1, 2 and OutInLetter gives 0, 1, 2, 1, 0.
  const double c = (v + 1) / 2.0;
  std::vector<double> D(u.units.size(), -1);
  for (std::size_t g = 0; g < u.units.size(); ++g) {
    const std::int32_t I = groupIndex(u.units[g], std::int32_t(g), o);
    // Whitespace has no word, so it keeps −1 in the word orders; in the letter and line orders it
    // is ranked like any other unit.
    if (I < 0) continue;
    if (o == RandomLetter || o == RandomWord) {
      D[g] = std::size_t(I) < perm.size() ? perm[std::size_t(I)] : -1;
    } else if (o == InOutLetter) {
      D[g] = std::fabs(I + 1 - c);
    } else if (o == OutInLetter) {
      D[g] = (v - 1) / 2.0 - std::fabs(I + 1 - c);
    } else if (side.delayPer != 0 && o == Word && std::size_t(I) < u.wordStarts.size()) {
      // With delayPer set, a word waits for the letters before it, not the words: in "ab cde" the
      // second word ranks 2 instead of 1.
      D[g] = u.wordStarts[std::size_t(I)];
    } else if (side.delayPer != 0 && o == Line && std::size_t(I) < u.lineStarts.size()) {
      D[g] = u.lineStarts[std::size_t(I)];
    } else {
      D[g] = I;
    }
  }
  return D;
}

void applyChannel(int i, const Channel& ch, double A, CompSize comp, UnitState& s) {
  const double K = ch.value;
  switch (i) {
  case 0:
    s.opacity *= (100 + A * (K - 100)) / 100;
    break;
  case 1:
    s.x += A * K * comp.width;
    break;
  case 2:
    s.y -= A * K * comp.height;
    break;
  case 3:
    s.size *= (100 + A * (100 * K - 100)) / 100;
    break;
  case 4:
    s.rotX += K * A;
    break;
  case 5:
    s.rotY += K * A;
    break;
  case 6:
    s.rotZ += K * A;
    break;
  case 7: {
    // The cosine curves can take A below 0, which would push the colour away from its target.
    const double m = std::min(std::max(A, 0.0), 1.0);
    s.color.r += (ch.color.r - s.color.r) * m;
    s.color.g += (ch.color.g - s.color.g) * m;
    s.color.b += (ch.color.b - s.color.b) * m;
    break;
  }
  case 8:
    s.blur += K * A;
    break;
  case 9:
    s.z += A * K * comp.width;
    break;
  default:
    break;
  }
}

} // namespace

// Line breaks close a word but make no unit, so unit offsets can skip bytes. The start lists count
// letters without whitespace: "ab c", a line feed and "d" give word starts 0, 2, 3 and line starts
// 0, 3. Empty text has no units but still one line.
TextUnits splitUnits(std::string_view text) {
  TextUnits u;
  u.lineStarts.push_back(0);
  std::int32_t line = 0, word = -1, letters = 0;
  bool open = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == 10) {
      ++line;
      u.lineStarts.push_back(letters);
      open = false;
      ++i;
    } else if (b == 13) {
      open = false;
      ++i;
    } else if (b == 32 || b == 9) {
      u.units.push_back({i, 1, -1, line});
      open = false;
      ++i;
    } else {
      // The UTF-8 lead byte gives the length; a stray continuation byte becomes a unit of its own.
      const std::size_t len = (b & 0xE0) == 0xC0   ? 2
                              : (b & 0xF0) == 0xE0 ? 3
                              : (b & 0xF8) == 0xF0 ? 4
                                                   : 1;
      if (!open) {
        open = true;
        u.wordStarts.push_back(letters);
        ++word;
      }
      u.units.push_back({i, 0, word, line});
      ++letters;
      i += len;
    }
  }
  u.wordCount = word + 1;
  u.lineCount = line + 1;
  return u;
}

double inAmount(double p, std::int32_t curve, double k, double w, bool appearance) {
  if (appearance) {
    if (p <= 0) return 1;
    if (p >= 1) return 0;
    if (curve == 1 || k < 0.0001) return 1 - p;
    // Shifted and scaled so the decay is exactly 1 at p = 0 and 0 at p = 1. At k = 0 this would be
    // 0 / 0, hence the straight line above.
    return (std::exp(-k * p) - std::exp(-k)) / (1 - std::exp(-k));
  }
  if (p <= 0) return 1;
  if (curve == 1) return std::max(0.0, 1 - p);
  if (curve == 2) return std::exp(-k * p);
  return std::cos(w * p) * std::exp(-k * p);
}

double outAmount(double p, std::int32_t curve, double k, double w, bool appearance) {
  if (appearance) {
    if (p <= 0) return 0;
    if (p >= 1) return 1;
    if (curve == 1 || k < 0.0001) return p;
    return (std::exp(-k * (1 - p)) - std::exp(-k)) / (1 - std::exp(-k));
  }
  if (curve == 1) return p <= 0 ? 0 : std::min(p, 1.0);
  // The in curve run backwards: from p = 1 on, m is 0 and the amount holds at 1, while before p =
  // 0 the curve's tail still counts.
  const double m = std::max(0.0, 1 - p);
  if (curve == 2) return std::exp(-k * m);
  return std::cos(w * m) * std::exp(-k * m);
}

std::vector<std::int32_t> shuffledOrder(std::int32_t n, std::int32_t seed) {
  if (n <= 0) return {};
  std::vector<std::int32_t> perm(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i)
    perm[std::size_t(i)] = i;
  std::int64_t b = std::int64_t(seed) * 7919 + 12345;
  for (std::int32_t i = n - 1; i >= 1; --i) {
    // After one step b stays below 2^31 in size, so the product fits easily in 64 bits.
    b = (b * 16807) % 2147483647;
    auto j = std::int64_t(std::floor(double(b) / 2147483647.0 * (i + 1)));
    j = std::clamp<std::int64_t>(j, 0, i); // a negative seed must not index outside
    std::swap(perm[std::size_t(i)], perm[std::size_t(j)]);
  }
  return perm;
}

std::vector<UnitState> evaluate(const Layer& layer, const TextUnits& units, Time time,
                                Rational frameRate, std::int32_t seed, Color textColor,
                                CompSize comp, const std::vector<StyleRun>* runs) {
  const std::size_t n = units.units.size();
  std::vector<UnitState> states(n);
  for (std::size_t g = 0; g < n; ++g) {
    states[g].color = textColor;
    if (runs)
      if (auto c = charStyleAt(*runs, std::size_t(units.units[g].offset)).color)
        states[g].color = *c;
  }
  if (!layer.textAnimator) return states;
  const double fps = frameRate.den != 0 ? double(frameRate.num) / frameRate.den : 0;
  // Tick differences in double: a file's extreme times may not subtract in 64 bits.
  const double f = fps * (double(time) - double(layer.in)) / kTicks;
  for (int sideIndex = 0; sideIndex < 2; ++sideIndex) {
    const bool in = sideIndex == 0;
    const Side& side = in ? layer.textAnimator->in : layer.textAnimator->out;
    if (!side.isActive()) continue;
    const std::vector<double> D = ranks(units, side, seed);
    std::vector<double> E(n, 0);
    for (std::size_t g = 0; g < n; ++g)
      E[g] = D[g] * side.delay;
    if (in && side.spoken && side.follower == Word && !layer.spokenWords.empty()) {
      // Spoken word times are in ticks from the layer's start.
      const auto J = layer.spokenWords.size();
      // Rebases the spoken times to the in point, which f counts from.
      const double shift = double(layer.start) - double(layer.in);
      // Rank of the last timed word. Words after it have no time of their own and follow it at the
      // side's delay.
      const double L = side.delayPer != 0 && J - 1 < units.wordStarts.size()
                           ? units.wordStarts[J - 1]
                           : double(J - 1);
      for (std::size_t g = 0; g < n; ++g) {
        const std::int32_t K = units.units[g].word;
        if (K < 0) continue;
        if (std::size_t(K) < J)
          E[g] = fps * (layer.spokenWords[std::size_t(K)] + shift) / kTicks;
        else
          E[g] = fps * (layer.spokenWords[J - 1] + shift) / kTicks + side.delay * (D[g] - L);
      }
    }
    double S = 0;
    if (!in) {
      double maxE = 0, maxDur = 0;
      for (std::size_t g = 0; g < n; ++g)
        if (D[g] >= 0) maxE = std::max(maxE, E[g]);
      for (const Channel& ch : side.params)
        if (ch.on) maxDur = std::max(maxDur, ch.duration);
      // Starts the out side so that its latest unit and longest channel finish one frame before
      // the out point. With 100 frames, maxE 20 and maxDur 10, S is 69: the last unit starts at 89
      // and ends at 99. A layer too short for this starts leaving at its in point.
      S = std::max(0.0, fps * (double(layer.out) - double(layer.in)) / kTicks - 1 - maxE - maxDur);
    }
    for (int i = 0; i < kChannelCount; ++i) {
      const Channel& ch = side.params[std::size_t(i)];
      if (!ch.on || (i == 9 && !layer.threeD)) continue;
      // Keeps a zero duration from dividing by zero; it becomes a jump.
      const double d = std::max(ch.duration, 0.0001);
      const bool appearance = isAppearanceChannel(i);
      for (std::size_t g = 0; g < n; ++g) {
        if (D[g] < 0) continue;
        const double p = (f - S - E[g]) / d;
        const double A = in ? inAmount(p, ch.curve, ch.damping, ch.frequency, appearance)
                            : outAmount(p, ch.curve, ch.damping, ch.frequency, appearance);
        applyChannel(i, ch, A, comp, states[g]);
      }
    }
  }
  for (UnitState& s : states) {
    s.opacity = std::min(std::max(s.opacity, 0.0), 1.0);
    s.blur = std::max(s.blur, 0.0);
  }
  return states;
}

} // namespace tarn::core::qta
