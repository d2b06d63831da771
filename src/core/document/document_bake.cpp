// Bake physics: the simulation's motion of chosen layers becomes keyframes,
// sampled once per composition frame and thinned by a tolerance.
#include "core/document/document.h"

#include "core/base/property_keys.h"
#include "core/model/layer_rules.h"
#include "core/model/layer_transform.h"
#include "core/model/physics.h"
#include "core/model/text_style.h"
#include "core/model/text_units.h"

#include <cmath>
#include <numbers>

namespace tarn::core {

namespace {

// Turns simulated motion into keyframes in two phases: every frame of the chosen layers is sampled
// first, and edits start only afterwards, so the tracks hold the motion as it was before the bake.
// bakePhysics gathers rope and whole-body tracks, then opens the undo group and calls bakeLetters,
// which samples its text layers before it splits them into pieces. Position and rotation samples
// pass through thinnedKeys, while rope paths get a key for each sampled frame. Finally a baked
// layer either leaves the simulation or, when dynamic bodies outside the selection remain, stays
// in it with body type 1.
struct Sample {
  double t = 0; // seconds
  double v[2] = {0, 0};
};

// times[i] belongs to poses[i]; a frame for which the simulation has no pose is missing from both,
// so the track can have gaps.
struct BodyTrack {
  ObjectId layer = 0;
  std::vector<Time> times;
  std::vector<PhysicsPose> poses;
};

// Each path is already in the layer's own coordinates. A track enters the list only with at least
// one sample, which lets the writer call front() unchecked.
struct RopeTrack {
  ObjectId layer = 0;
  std::vector<std::pair<Time, Path>> samples;
};

// unit indexes the text units of the source layer, and rest is the letter's resting point in that
// layer's coordinates. The three vectors grow together, one entry for each time in
// LetterLayer::times.
struct LetterTrack {
  std::int64_t unit = 0;
  Vec2 rest;
  std::vector<double> seconds;
  std::vector<Vec2> positions;
  std::vector<double> rotations;
};

struct LetterLayer {
  ObjectId layer = 0;
  std::vector<Time> times;
  std::vector<LetterTrack> letters;
};

// i · den · ticks / num in wide integers, so long compositions never wrap.
Time frameTick(std::int64_t i, Rational r) {
  // Multiplying before dividing keeps fractional rates exact up to the final truncation, and
  // working from i stops error from adding up. At 30000/1001, frame 30 lies at 30 · 1001 / 30000 =
  // 1.001 seconds.
  const __int128 v = static_cast<__int128>(i) * r.den * kTicksPerSecond / r.num;
  return static_cast<Time>(v);
}

// The composition frames within the layer's span.
std::vector<Time> frameTimes(const CompData& c, const Layer& l) {
  const Rational r = c.frameRate;
  if (r.num < 1 || r.den < 1) return {};
  const double fps = static_cast<double>(r.num) / r.den;
  // The 1e-9 slack keeps a time that sits on a frame from slipping to its neighbour through
  // rounding. At 30 fps a layer from 1 s to 2 s gives frames 30 to 60, so the frame at the out
  // point is sampled too.
  const double lastFrame = std::floor(fps * toSeconds(c.duration) + 1e-9);
  const double first = std::max(0.0, std::ceil(toSeconds(l.in) * fps - 1e-9));
  const double last = std::min(std::ceil(toSeconds(l.out) * fps - 1e-9), lastFrame);
  std::vector<Time> out;
  // A damaged span of billions of frames would never finish sampling.
  constexpr double kMaxFrames = 10'000'000;
  // Written as a negation so that a NaN bound also ends here. An empty result makes the callers
  // leave the layer out of the bake.
  if (!(first <= last) || last - first > kMaxFrames) return out;
  for (double i = first; i <= last; ++i)
    out.push_back(frameTick(static_cast<std::int64_t>(i), r));
  return out;
}

// Ramer–Douglas–Peucker over time: marks the samples that stay.
void thin(const std::vector<Sample>& s, int components, double tolerance, std::size_t b,
          std::size_t z, std::vector<bool>& keep, int depth) {
  while (b + 1 < z) {
    double worst = -1;
    std::size_t m = b + 1;
    for (std::size_t i = b + 1; i < z; ++i) {
      const double span = s[z].t - s[b].t;
      // With values 0, 5, 2 at seconds 0, 1, 2, the middle sample has u = 0.5 and a line value of
      // 1. Its error of 4 exceeds a tolerance of 0.25, so it stays.
      const double u = span != 0 ? (s[i].t - s[b].t) / span : 0;
      double d = 0;
      for (int c = 0; c < components; ++c) {
        const double e = s[i].v[c] - (s[b].v[c] + (s[z].v[c] - s[b].v[c]) * u);
        d += e * e;
      }
      if (d > worst) {
        worst = d;
        m = i;
      }
    }
    // worst is a squared distance, hence the root. An error equal to the tolerance still counts as
    // close enough.
    if (std::sqrt(worst) <= tolerance) return;
    keep[m] = true;
    // The left half recurses, the right half loops; depth is bounded by the
    // sample count, which the frame grid bounds.
    thin(s, components, tolerance, b, m, keep, depth + 1);
    b = m;
  }
}

// s and times must match index by index, since the key takes its exact tick from times and not
// from the rounded seconds. The first and last samples always stay, and a single sample gives a
// single key.
std::vector<Keyframe> thinnedKeys(const std::vector<Sample>& s, const std::vector<Time>& times,
                                  int components, double tolerance) {
  std::vector<Keyframe> keys;
  if (s.empty()) return keys;
  std::vector<bool> keep(s.size(), false);
  keep.front() = keep.back() = true;
  thin(s, components, tolerance, 0, s.size() - 1, keep, 0);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!keep[i]) continue;
    Keyframe k;
    k.t = times[i];
    k.v = components == 2 ? Value{Vec2{s[i].v[0], s[i].v[1]}} : Value{s[i].v[0]};
    keys.push_back(std::move(k));
  }
  return keys;
}

// A body type that is missing or not an integer counts as dynamic, the same as a stored 0.
bool isDynamicBody(const Layer& l) {
  if (!l.physics) return false;
  const Property* p = l.contentProperty(keys::physicsBodyType);
  const std::int64_t* v = p ? std::get_if<std::int64_t>(&p->value) : nullptr;
  return !v || *v == 0;
}

} // namespace

// Returns the number of ropes, letter pieces and bodies baked. Ids that are not found, have
// physics off or yield no samples are passed over.
int Document::bakePhysics(ObjectId compId, const std::vector<ObjectId>& ids) {
  const CompData* comp = project.findComp(compId);
  if (!comp) return 0;

  std::vector<RopeTrack> ropes;
  std::vector<BodyTrack> bodies;
  for (ObjectId id : ids) {
    const Layer* l = project.findLayer(compId, id);
    if (!l || !l->physics || textPhysicsPerLetter(*l)) continue;
    const std::vector<Time> times = frameTimes(*comp, *l);
    if (isRopeLine(*l)) {
      RopeTrack track{id, {}};
      for (Time t : times) {
        const auto points = physicsRopePoints(id, t);
        if (!points) continue;
        const Mat4 w = layerMatrix(project, compId, id, t);
        // Drops the z row and column of the layer matrix, leaving a 2D transform with the
        // translation from m[3] and m[7]. Its inverse brings the simulated points back into layer
        // space, because the layer's own transform still applies to the stored path.
        const Mat3 flat{{w.m[0], w.m[1], w.m[3], w.m[4], w.m[5], w.m[7], 0, 0, 1}};
        track.samples.emplace_back(t, physicsRopePath(*points, flat.inverse()));
      }
      if (!track.samples.empty()) ropes.push_back(std::move(track));
    } else {
      BodyTrack track{id, {}, {}};
      for (Time t : times)
        if (const auto pose = physicsBodyPose(id, t)) {
          track.times.push_back(t);
          track.poses.push_back(*pose);
        }
      if (!track.times.empty()) bodies.push_back(std::move(track));
    }
  }

  // Must be settled before bakeLetters runs: that call adds layers whose ids are not in the list,
  // and they would be counted as outsiders here.
  bool otherDynamic = false;
  for (const Layer& l : comp->layers)
    if (std::find(ids.begin(), ids.end(), l.id) == ids.end() && isDynamicBody(l))
      otherDynamic = true;

  UndoGroup g(*this, "Bake Physics");
  int count = bakeLetters(compId, ids, otherDynamic);

  for (const RopeTrack& track : ropes) {
    const PropertyRef ref{compId, track.layer, 0, keys::shapePath};
    const Property* p = project.findProperty(ref);
    if (!p) continue;
    const Time first = track.samples.front().first;
    // Keys before the first sample survive; those from there on are replaced by the samples. The
    // list is built apart because p points at the property that setKeyframes rewrites.
    std::vector<Keyframe> keys;
    for (const Keyframe& k : p->keys)
      if (k.t < first) keys.push_back(k);
    for (const auto& [t, path] : track.samples) {
      Keyframe k;
      k.t = t;
      k.v = path;
      keys.push_back(std::move(k));
    }
    setKeyframes(ref, std::move(keys), first);
    {
      const KeepNotice keep(*this);
      setLayerPhysics(compId, track.layer, false);
    }
    ++count;
  }

  // Looks the layer up again on each call, since earlier edits may have moved it in memory. A
  // layer without the property is left as it is.
  const auto writeTrack = [&](ObjectId layer, const char* key, const std::vector<Time>& times,
                              const std::vector<Sample>& samples, int components, double tolerance,
                              bool keepEarlier) {
    const PropertyRef ref{compId, layer, 0, key};
    const Layer* l = project.findLayer(compId, layer);
    const Property* p = l ? l->transformProperty(key) : nullptr;
    if (!p || times.empty()) return;
    std::vector<Keyframe> keys;
    if (keepEarlier)
      for (const Keyframe& k : p->keys)
        if (k.t < times.front()) keys.push_back(k);
    for (Keyframe& k : thinnedKeys(samples, times, components, tolerance))
      keys.push_back(std::move(k));
    setKeyframes(ref, std::move(keys), times.front());
  };

  for (const BodyTrack& track : bodies) {
    std::vector<Sample> position, rotation;
    for (std::size_t i = 0; i < track.times.size(); ++i) {
      const double t = toSeconds(track.times[i]);
      position.push_back(Sample{t, {track.poses[i].x, track.poses[i].y}});
      rotation.push_back(Sample{t, {track.poses[i].rotation, 0}});
    }
    // Position may stray by 0.25 units, measured across x and y together, and rotation by 0.1
    // degrees.
    writeTrack(track.layer, keys::transformPosition, track.times, position, 2, 0.25, true);
    writeTrack(track.layer, keys::transformRotation, track.times, rotation, 1, 0.1, true);
  }
  for (const BodyTrack& track : bodies) {
    if (otherDynamic)
      setValue(PropertyRef{compId, track.layer, 0, keys::physicsBodyType}, Value{std::int64_t{1}},
               0);
    else {
      const KeepNotice keep(*this);
      setLayerPhysics(compId, track.layer, false);
    }
  }
  count += static_cast<int>(bodies.size());
  return count;
}

// Returns the number of pieces made, not of text layers. Sampling covers all layers before the
// first one is split.
int Document::bakeLetters(ObjectId compId, const std::vector<ObjectId>& ids, bool otherDynamic) {
  const CompData* comp = project.findComp(compId);
  if (!comp) return 0;
  std::vector<LetterLayer> layers;
  for (ObjectId id : ids) {
    const Layer* l = project.findLayer(compId, id);
    if (!l || !textPhysicsPerLetter(*l) || !l->physics) continue;
    const std::vector<PhysicsLetter> letters = physicsLetters(project, *l);
    if (letters.empty()) continue;
    LetterLayer ll{id, {}, {}};
    for (const PhysicsLetter& p : letters)
      ll.letters.push_back(LetterTrack{p.unit, p.rest, {}, {}, {}});
    for (Time t : frameTimes(*comp, *l)) {
      ll.times.push_back(t);
      // The layer matrix is the same for all letters in a frame, so it is computed at most once,
      // and only if some letter has no simulated pose.
      std::optional<Mat4> world;
      for (LetterTrack& track : ll.letters) {
        PhysicsPose pose;
        if (const auto simulated = physicsLetterPose(id, track.unit, t)) {
          pose = *simulated;
        } else {
          if (!world) world = layerMatrix(project, compId, id, t);
          const auto& m = world->m;
          // An unsimulated letter rides along with its layer: its rest point goes through the
          // matrix, and its angle is that of the transformed x axis. This fallback is why each
          // letter has a sample for every frame.
          pose.x = m[0] * track.rest.x + m[1] * track.rest.y + m[3];
          pose.y = m[4] * track.rest.x + m[5] * track.rest.y + m[7];
          pose.rotation = std::atan2(m[4], m[0]) * 180.0 / std::numbers::pi;
        }
        // Never a jump of a whole turn between frames.
        if (!track.rotations.empty()) {
          // Takes the equivalent angle nearest to the previous one: after 179, a pose of -179
          // differs by -358, whose remainder is 2, so 181 is stored. Without this, interpolation
          // would spin the letter backwards.
          const double p = track.rotations.back();
          pose.rotation = p + std::remainder(pose.rotation - p, 360.0);
        }
        track.seconds.push_back(toSeconds(t));
        track.positions.push_back(Vec2{pose.x, pose.y});
        track.rotations.push_back(pose.rotation);
      }
    }
    if (!ll.times.empty()) layers.push_back(std::move(ll));
  }

  int count = 0;
  for (const LetterLayer& ll : layers) {
    const Layer* T = project.findLayer(compId, ll.layer);
    if (!T) continue;
    // Text and name are copied because T may no longer be valid once pieces are added to the
    // composition.
    const std::string text = textStyleAt(*T, T->in).text;
    const std::string name = T->name;
    const std::vector<TextUnit> units = textUnits(text).units;
    for (const LetterTrack& track : ll.letters) {
      if (track.unit < 0 || static_cast<std::size_t>(track.unit) >= units.size()) continue;
      const std::size_t u = static_cast<std::size_t>(track.unit);
      const std::size_t start = units[u].offset;
      // A unit ends where the next begins, the last one at the end of the text. With offsets 0, 1,
      // 4 in six bytes, unit 1 covers bytes 1 to 4 and unit 2 bytes 4 to 6.
      const std::size_t end = u + 1 < units.size() ? units[u + 1].offset : text.size();
      const ObjectId n = createTextPiece(compId, ll.layer, text, start, end,
                                         name + " " + text.substr(start, end - start));
      if (n == 0) continue;
      removeTextAnimator(compId, {n});
      const PropertyRef anchor{compId, n, 0, keys::transformAnchorPoint};
      // Animation is removed first so that one fixed anchor holds for the whole time. The anchor
      // becomes the piece's own rest point, asked for anew because the piece is laid out as a
      // separate layer, and the sampled positions describe that point.
      setAnimated(anchor, false, 0);
      const Layer* made = project.findLayer(compId, n);
      const std::vector<PhysicsLetter> own =
          made ? physicsLetters(project, *made) : std::vector<PhysicsLetter>{};
      setValue(anchor, Value{own.empty() ? Vec2{0, 0} : own.front().rest}, 0);

      std::vector<Sample> position, rotation;
      for (std::size_t i = 0; i < track.seconds.size(); ++i) {
        position.push_back(Sample{track.seconds[i], {track.positions[i].x, track.positions[i].y}});
        rotation.push_back(Sample{track.seconds[i], {track.rotations[i], 0}});
      }
      // Unlike for bodies, no earlier keys are carried over: the sampled track becomes the whole
      // animation of the piece.
      setKeyframes(PropertyRef{compId, n, 0, keys::transformPosition},
                   thinnedKeys(position, ll.times, 2, 0.25), ll.times.front());
      setKeyframes(PropertyRef{compId, n, 0, keys::transformRotation},
                   thinnedKeys(rotation, ll.times, 1, 0.1), ll.times.front());
      if (otherDynamic)
        setValue(PropertyRef{compId, n, 0, keys::physicsBodyType}, Value{std::int64_t{1}}, 0);
      else {
        const KeepNotice keep(*this);
        setLayerPhysics(compId, n, false);
      }
      ++count;
    }
    // The source goes last, since each createTextPiece call above refers to it by id.
    removeLayer(compId, ll.layer);
  }
  return count;
}

} // namespace tarn::core
