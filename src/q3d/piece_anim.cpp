/*
 * Computes where each part of a text mesh is at a given time. pieceDelays turns the follower mode
 * into one delay per part, through shuffledOrder or staggerOffsets where the mode needs them;
 * animatePieces adds the animation's start and evaluates the channels. The in pass writes a part's
 * state first and the out pass bends that result towards its own values, so their order matters.
 * No state is kept between calls, and the random orders come from the seed alone.
 */
#include "q3d/piece_anim.h"
#include "q3d/hash_mix.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tarn::q3d {

namespace {

using hashing::mix;
using hashing::mixFloat;
using hashing::mixInt;

// Group numbers past this are no text's words or lines; such a list staggers
// nothing rather than allocating for every number up to it.
constexpr std::int32_t kMaxGroups = 1 << 24;

} // namespace

// Moves from `value` to `target`, with x the time since the start in durations. Up to the start,
// or when x is NaN, the result is `value`.
float AnimChannel::in(float target, float start, float time, bool noOvershoot) const {
  if (!enabled) return target;
  const float x = (time - start) / std::max(duration, 0.001f);
  if (!(x > 0)) return value;
  // The cosine of the higher curves can turn negative and carry the result past the target, so
  // callers that forbid this get the plain exponential.
  const std::int32_t mode = noOvershoot && curve > 1 ? 1 : curve;
  if (mode == 0) return x >= 1 ? target : value + (target - value) * x;
  const float g = std::exp(-x * damping);
  // Approaches the target without being cut off at x = 1: with damping 5 it has covered 1 -
  // exp(-5) = 0.993 of the way there.
  if (mode == 1) return value + (1 - g) * (target - value);
  return value + (1 - std::cos(x * frequency) * g) * (target - value);
}

float AnimChannel::out(float current, float start, float time, bool noOvershoot) const {
  if (!enabled) return current;
  const float x = (time - start) / std::max(duration, 0.001f);
  if (!(x > 0)) return current;
  const std::int32_t mode = noOvershoot && curve > 1 ? 1 : curve;
  if (mode == 0) return x >= 1 ? value : current + (value - current) * x;
  // Runs the in curve backwards over the time that is left. With curve 1, damping 5, current 1 and
  // value 0, x = 0.5 gives 1 - exp(-2.5) = 0.918; from x = 1 on, y is 0 and the result is exactly
  // `value`.
  const float y = std::max(1 - x, 0.0f);
  const float g = std::exp(-y * damping);
  const float l = mode == 1 ? 1 - g : 1 - std::cos(y * frequency) * g;
  return value + l * (current - value);
}

float hash01(double x) {
  // The large factor makes small changes of x swing the fraction widely; taking floor away keeps
  // it non-negative for negative sines too.
  const double y = std::sin(x * 12.9898) * 43758.5453;
  const auto r = static_cast<float>(y - std::floor(y));
  // A fraction just below 1 may round up to 1 as a float.
  return r < 1.0f ? r : std::nextafter(1.0f, 0.0f);
}

std::vector<std::int32_t> shuffledOrder(std::int32_t n, std::int32_t seed) {
  std::vector<std::int32_t> order(static_cast<std::size_t>(std::max(n, 0)));
  for (std::int32_t i = 0; i < n; ++i)
    order[static_cast<std::size_t>(i)] = i;
  // A Fisher-Yates shuffle from the top: slot i swaps with some j in 0..i, so the list stays a
  // permutation. With i = 4 and r = 0.5, j is floor(2.5) = 2.
  for (std::int32_t i = n - 1; i >= 1; --i) {
    const double r = hash01(i * 0.61803398875 + seed);
    const auto j = std::min<std::int64_t>(i, static_cast<std::int64_t>(std::floor(r * (i + 1))));
    std::swap(order[static_cast<std::size_t>(i)], order[static_cast<std::size_t>(j)]);
  }
  return order;
}

std::vector<float> staggerOffsets(const std::vector<std::int32_t>& groupOfItem, float spacing,
                                  bool shuffle, std::int32_t seed) {
  std::vector<float> offsets(groupOfItem.size(), 0.0f);
  std::int32_t groups = 0;
  // Items with a negative group belong to none: they are not counted and keep offset 0.
  for (std::int32_t g : groupOfItem)
    groups = std::max(groups, g >= 0 ? g + 1 : 0);
  if (groups == 0 || groups > kMaxGroups) return offsets;
  std::vector<std::int64_t> count(static_cast<std::size_t>(groups), 0);
  for (std::int32_t g : groupOfItem)
    if (g >= 0) ++count[static_cast<std::size_t>(g)];
  std::vector<std::int32_t> order;
  if (shuffle) {
    order = shuffledOrder(groups, seed + 2);
  } else {
    order.resize(static_cast<std::size_t>(groups));
    for (std::int32_t g = 0; g < groups; ++g)
      order[static_cast<std::size_t>(g)] = g;
  }
  std::vector<float> start(static_cast<std::size_t>(groups), 0.0f);
  std::int64_t before = 0;
  // `spacing` counts per item, not per group: groups of 5, 3 and 4 items at spacing 0.1 start at
  // 0, 0.5 and 0.8 when taken in order. A group number without items adds no wait.
  for (std::int32_t g : order) {
    start[static_cast<std::size_t>(g)] = static_cast<float>(before) * spacing;
    before += count[static_cast<std::size_t>(g)];
  }
  for (std::size_t i = 0; i < groupOfItem.size(); ++i)
    if (groupOfItem[i] >= 0) offsets[i] = start[static_cast<std::size_t>(groupOfItem[i])];
  return offsets;
}

std::vector<float> pieceDelays(const ObjectAnim& anim, const Mesh& mesh) {
  const std::size_t n = mesh.partPivots.size();
  std::vector<float> delays(n, 0.0f);
  if (n == 0) return delays;
  // Word and line numbers are used only when there is one per part; otherwise the word modes fall
  // back to single letters.
  const bool grouped = mesh.partWord.size() == n && mesh.partLine.size() == n;
  auto inOrder = [&] {
    for (std::size_t i = 0; i < n; ++i)
      delays[i] = static_cast<float>(i) * anim.delay;
  };
  auto atRandom = [&] {
    const std::vector<std::int32_t> order =
        shuffledOrder(static_cast<std::int32_t>(n), anim.seed + 1);
    // order[i] serves as the rank of part i. Being a permutation, it gives each multiple of the
    // delay from 0 to n - 1 to exactly one part.
    for (std::size_t i = 0; i < n; ++i)
      delays[i] = static_cast<float>(order[i]) * anim.delay;
  };
  switch (anim.follower) {
  case 1:
    inOrder();
    break;
  case 2:
    if (grouped)
      delays = staggerOffsets(mesh.partWord, anim.delay, false, anim.seed);
    else
      inOrder();
    break;
  case 3:
    // Without lines to go by, every letter starts at once.
    if (grouped) delays = staggerOffsets(mesh.partLine, anim.delay, false, anim.seed);
    break;
  case 4:
    atRandom();
    break;
  case 5:
    if (grouped)
      delays = staggerOffsets(mesh.partWord, anim.delay, true, anim.seed);
    else
      atRandom();
    break;
  default:
    break;
  }
  return delays;
}

std::vector<PieceState> animatePieces(const ObjectAnim& in, const ObjectAnim& out, const Mesh& mesh,
                                      float time) {
  const std::size_t n = mesh.partPivots.size();
  std::vector<PieceState> states(n);
  const std::vector<float> delaysIn =
      in.follower != 0 ? pieceDelays(in, mesh) : std::vector<float>();
  const std::vector<float> delaysOut =
      out.follower != 0 ? pieceDelays(out, mesh) : std::vector<float>();
  for (std::size_t i = 0; i < n; ++i) {
    PieceState& s = states[i];
    if (in.follower != 0) {
      // The part's own start time, shared by all its channels so that they move together.
      const float b = delaysIn[i] + in.start;
      s.opacity = in.opacity.in(1, b, time, true);
      s.offset = {in.x.in(0, b, time, false), in.y.in(0, b, time, false),
                  in.z.in(0, b, time, false)};
      s.rotation = {in.rotX.in(0, b, time, false), in.rotY.in(0, b, time, false),
                    in.rotZ.in(0, b, time, false)};
      s.scale = in.scale.in(1, b, time, false);
    }
    if (out.follower != 0) {
      const float b = delaysOut[i] + out.start;
      // The out channels take what the in pass left as their current value, so an out animation
      // that begins early continues from the half-finished state. With the in animation off, they
      // start from PieceState's defaults.
      s.opacity = out.opacity.out(s.opacity, b, time, true);
      s.offset = {out.x.out(s.offset.x, b, time, false), out.y.out(s.offset.y, b, time, false),
                  out.z.out(s.offset.z, b, time, false)};
      s.rotation = {out.rotX.out(s.rotation.x, b, time, false),
                    out.rotY.out(s.rotation.y, b, time, false),
                    out.rotZ.out(s.rotation.z, b, time, false)};
      s.scale = out.scale.out(s.scale, b, time, false);
    }
    // Still needed without overshoot, because a channel's own `value` may lie outside 0..1.
    s.opacity = std::clamp(s.opacity, 0.0f, 1.0f);
  }
  return states;
}

std::uint64_t partAnimationHash(const ObjectAnim& in, const ObjectAnim& out) {
  std::uint64_t h = 41242;
  for (const ObjectAnim* anim : {&in, &out}) {
    h = mixInt(h, anim->follower);
    h = mixFloat(h, anim->delay);
    h = mixFloat(h, anim->start);
    h = mixInt(h, anim->seed);
    // The order of mixing is fixed. A new field that affects animatePieces has to be mixed in here
    // as well, or records differing only in it would hash alike.
    for (const AnimChannel* c : {&anim->opacity, &anim->x, &anim->y, &anim->z, &anim->rotX,
                                 &anim->rotY, &anim->rotZ, &anim->scale}) {
      h = mix(h, c->enabled ? 1 : 0);
      h = mixInt(h, c->curve);
      h = mixFloat(h, c->duration);
      h = mixFloat(h, c->value);
      h = mixFloat(h, c->damping);
      h = mixFloat(h, c->frequency);
    }
  }
  return h;
}

} // namespace tarn::q3d
