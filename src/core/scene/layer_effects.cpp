// The layer's effect stack in the scene: evaluated effects with their
// computed parameters and pictures at other times, the 3D effects, the
// copies of Duplicate effects, mask runs and the colour grade.
#include "core/scene/scene_frame.h"

#include "core/base/numeric.h"
#include "core/base/time_key.h"
#include "core/model/effect_def.h"
#include "core/model/grade_select.h"
#include "core/model/layer_rules.h"
#include "core/model/retime.h"
#include "core/scene/duplicate.h"
#include "core/scene/layer_build.h"
#include "core/scene/mask_cache.h"
#include "core/scene/scene_eval.h"
#include "core/scene/tracker_params.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace tarn::core {

namespace {

// Upper limit on the combined copies of a layer. Three Duplicate effects of 20 copies each would
// give 20, then 400, then 8000; the last step stops at 1000.
constexpr std::size_t kMaxInstances = 1000;
// In seconds. Offsets closer than this count as equal, and an offset this close to zero counts as
// no offset.
constexpr double kSameOffset = 0.000000001;

double clampTo(double v, double lo, double hi) {
  return std::min(std::max(v, lo), hi);
}

// Frames per second as a plain number, 30000/1001 giving about 29.97. A zero denominator gives 0
// instead of a division by zero, so users of the rate must accept 0.
double fps(const CompData& comp) {
  return comp.frameRate.den != 0 ? double(comp.frameRate.num) / comp.frameRate.den : 0;
}

// t shifted by an offset in seconds; none when the offset is not finite or
// the result leaves the range of times.
std::optional<Time> shifted(Time t, double seconds) {
  // Checked in floating point first, because converting a double beyond the 64-bit range to an
  // integer is undefined. 9.2e18 lies just below 2^63, about 9.223e18.
  const double ticks = seconds * double(kTicksPerSecond);
  if (!std::isfinite(ticks) || std::fabs(ticks) >= 9.2e18) return std::nullopt;
  Time out = 0;
  // Both numbers can fit and their sum still not, so the addition is checked too.
  if (__builtin_add_overflow(t, secondsToTime(seconds), &out)) return std::nullopt;
  return out;
}

// Plain evaluation for Duplicate and 3D effects, without the layer links and time samples that
// generalEffect adds.
ParamList evaluateParams(const LayerBuild& b, const EffectInstance& e, Time t) {
  ParamList list;
  list.reserve(e.params.size());
  for (const Property& p : e.params)
    list.emplace_back(p.match, layerValueAt(b, p, t));
  return list;
}

// True for layers whose Duplicate effects are ignored: adjustment layers, nulls and layers drawn
// as 3D objects. The last answer depends on the time, so it is asked anew in each evaluation.
bool isDuplicateSkipped(const LayerBuild& b, const SceneLayer& sl) {
  return sl.adjustment || sl.kind == std::int32_t(SceneKind::Null) ||
         isDrawnAs3DObject(b.layer, b.project, b.t, &b.comp);
}

// The part shared by ordinary effects and the colour grade. It copies the layer's size, origin and
// adjustment flag, so those must already be set in `sl`. layerTime is measured from the layer's
// start, whereas generalEffect measures sinceIn from the in point.
SceneEffect baseEffect(const LayerBuild& b, const SceneLayer& sl, ObjectId id, std::string match) {
  SceneEffect fx;
  fx.id = id;
  fx.match = std::move(match);
  fx.boundsWidth = sl.size.x;
  fx.boundsHeight = sl.size.y;
  fx.boundsX = sl.origin.x;
  fx.boundsY = sl.origin.y;
  fx.layerTime = secondsBetween(b.layer.start, b.t);
  fx.frameRate = fps(b.comp);
  fx.isAdjustment = sl.adjustment;
  return fx;
}

// When a parameter picks another layer of the composition, builds that layer and links it under
// the parameter's key. Zero means no layer, and a layer never links itself this way. Two layers
// that pick each other would recurse without end, so the depth limit stops it: links are made at
// depths 0, 1 and 2, and a layer built at depth 3 makes none.
void addLayerReferences(const LayerBuild& b, const Property& p, const Value& v, SceneEffect& fx) {
  const ParamDef* def = findParamDef(fx.match, p.match);
  const auto* id = std::get_if<std::int64_t>(&v);
  if (!def || !def->layerPicker || !id || *id == 0 || *id == b.layer.id || b.depth >= 3) return;
  for (const Layer& other : b.comp.layers)
    if (other.id == *id)
      fx.links.emplace_back(p.match, std::make_shared<const SceneLayer>(sceneLayer(
                                         b.project, b.comp, other, b.t, b.depth + 1, b.camera)));
}

// The times, as seconds relative to now, at which an effect wants to see its input. A Stop Motion
// hold of 0 gives an empty list because the current picture is already the held one. Other effects
// answer through their registered hook, and without a hook they need no samples.
std::vector<double> sampleOffsets(const SceneEffect& fx) {
  if (fx.match == "tarn.stopMotion") {
    const double hold = stopMotionHoldOffset(fx);
    return hold != 0 ? std::vector<double>{hold} : std::vector<double>{};
  }
  if (fx.match == "tarn.dataMosh") {
    const PluginEffectHook& hook = dataMoshTimesHook();
    return hook ? hook(fx) : std::vector<double>{};
  }
  const PluginEffectHook* hook = findPluginEffectHook(fx.match);
  return hook && *hook ? (*hook)(fx) : std::vector<double>{};
}

// The cheap question asked before sampleOffsets, which may run a hook. A Stop Motion or Data Mosh
// effect says yes here even if its list of offsets then turns out empty.
bool takesTimeSamples(const SceneEffect& fx) {
  if (fx.match == "tarn.stopMotion" || fx.match == "tarn.dataMosh") return true;
  const PluginEffectHook* hook = findPluginEffectHook(fx.match);
  return hook && *hook;
}

// How far a copy's content reaches beyond this layer's content box.
double reachOf(const SceneLayer& sl, const SceneLayer& copy) {
  // Takes the copy's pixels to the composition and from there back into this layer's pixels, so
  // both boxes can be compared in one space.
  const Mat3 P = sl.matrix.inverse() * copy.matrix;
  const double x0 = copy.origin.x, y0 = copy.origin.y;
  const double x1 = x0 + copy.size.x, y1 = y0 + copy.size.y;
  const Vec2 corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  // Starting from 0 means a copy that lies inside the box adds nothing. With a box from 0 to 100
  // and corners landing at -20 and 90, the reach is 20.
  double reach = 0;
  for (const Vec2& c : corners) {
    const Vec2 q = P.map(c);
    reach = std::max({reach, sl.origin.x - q.x, q.x - (sl.origin.x + sl.size.x), sl.origin.y - q.y,
                      q.y - (sl.origin.y + sl.size.y)});
  }
  return reach;
}

// Links the effect's input at other times, each under the time key of its offset, so a reader
// finds a sample by the same key. Data Mosh also gets its parameters as they were at that time,
// named time key, "/", parameter key. Must run after the effect's current parameters are filled
// in, since the hooks read them from `fx`.
void addTimeSamples(const LayerBuild& b, const SceneLayer& sl, const EffectInstance& e,
                    SceneEffect& fx) {
  const bool stopMotion = fx.match == "tarn.stopMotion";
  const bool mosh = fx.match == "tarn.dataMosh";
  EvalThreadState& state = evalThreadState();
  double reach = 0;
  // A sample is itself built by the layer code and comes back here. The depth counter must be 0,
  // so effects inside a sample take no samples of their own and the work does not multiply.
  if (!b.layer.threeD && b.depth < 3 && state.timeSampleDepth == 0 && takesTimeSamples(fx)) {
    for (const double offset : sampleOffsets(fx)) {
      const std::optional<Time> at = shifted(b.t, offset);
      if (!at) continue; // a time no frame can have
      const std::string key = timeKey(offset);
      // Held for this one iteration, covering the parameter reads and the build of the sample.
      ScopedValue<std::int32_t> sampling(state.timeSampleDepth, state.timeSampleDepth + 1);
      // An adjustment layer has no picture of its own to sample. Its sample is a stand-alone layer
      // of the composition's size that holds the composition's frame at the shifted time, built
      // with this layer's id.
      if (sl.adjustment) {
        if (mosh)
          for (const Property& p : e.params)
            fx.params.emplace_back(key + "/" + p.match, layerValueAt(b, p, *at));
        auto below = std::make_shared<SceneLayer>();
        below->id = b.layer.id;
        below->kind = std::int32_t(SceneKind::Comp);
        below->size = {double(b.comp.width), double(b.comp.height)};
        below->nested = std::make_shared<const SceneFrame>(
            compSceneFrame(b.project, b.comp, *at, std::nullopt, b.layer.id));
        fx.links.emplace_back(key, std::move(below));
        continue;
      }
      // For other layers the sample is the layer itself, built again at the shifted time.
      auto copy = std::make_shared<SceneLayer>(
          sceneLayer(b.project, b.comp, b.layer, *at, b.depth + 1, b.camera));
      auto own = std::find_if(copy->effects.begin(), copy->effects.end(),
                              [&](const SceneEffect& other) { return other.id == fx.id; });
      // The copy has already evaluated this effect at its own time, so those values are reused.
      // They must be read before the erase below, which removes the effect they belong to.
      if (mosh && own != copy->effects.end())
        for (const auto& [k, v] : own->params)
          fx.params.emplace_back(key + "/" + k, v);
      // Keeps just the effects ahead of this one, so the sample shows what enters the effect. With
      // blur, Stop Motion, glow in the stack, a Stop Motion sample keeps the blur. When the effect
      // is not found nothing is erased.
      copy->effects.erase(own, copy->effects.end());
      if (stopMotion) {
        if (copy->kind == std::int32_t(SceneKind::None)) continue;
        // A held frame keeps the position it had at its own time and may stick out of the layer's
        // present box. The other effects get samples placed where the layer is now.
        reach = std::max(reach, reachOf(sl, *copy));
      } else {
        copy->matrix = sl.matrix;
        copy->world = sl.world;
      }
      // The sample becomes a full-strength, unmatted picture. Opacity, blending and matte stay
      // with `sl`, and a layer at 0.5 does not carry that factor in its sample as well.
      copy->opacity = 1;
      copy->blendMode = 0;
      copy->matte.reset();
      fx.links.emplace_back(key, std::move(copy));
    }
  }
  // Written for every Stop Motion effect, also when no sample was taken, in which case it is 0.
  if (stopMotion) fx.params.emplace_back("stopMotion.@reach", std::min(reach, 8000.0));
}

// The latest op that has a mask for this frame in the cache drives the
// kernel; the viewer's picking overlay follows one layer at a time.
void addAiMaskParams(SceneEffect& fx, ObjectId layerId, std::int64_t frame) {
  std::string prompts, ops;
  // Moves a text parameter out of the effect: the value is kept locally and the entry removed, so
  // the effect carries the derived "@" values instead of the raw text. A value of another kind is
  // removed too and leaves the text empty. Returning straight after the erase matters, as the
  // iterator is no longer valid.
  auto take = [&](std::string_view key, std::string& into) {
    for (auto it = fx.params.begin(); it != fx.params.end(); ++it)
      if (it->first == key) {
        if (const auto* s = std::get_if<std::string>(&it->second)) into = *s;
        fx.params.erase(it);
        return;
      }
  };
  take("aiMask.prompts", prompts);
  take("aiMask.ops", ops);
  std::optional<aimask::Op> found;
  // A negative frame means there is no footage frame to look up. findOp takes the cache's lock and
  // may read an index from disk.
  if (frame >= 0) found = aimask::findOp(aimask::parseOps(ops), frame);
  fx.params.emplace_back("aiMask.@key", found ? found->key : std::string());
  fx.params.emplace_back("aiMask.@frame", found ? frame : std::int64_t(-1));
  fx.params.emplace_back("aiMask.@ready", found.has_value());
  fx.params.emplace_back("aiMask.@overlay", frame >= 0 && layerId == aimask::overlayLayer());
  // Tells that prompts or ops were entered, whether or not a mask is ready; "@ready" answers the
  // second question.
  fx.params.emplace_back("aiMask.@picked", !prompts.empty() || !ops.empty());
}

// The footage frame the layer shows, or -1 when it is not footage. Footage without video gets the
// caller's value: the AI mask passes 0, so a still has a mask at frame 0, while the tracker passes
// -1 and treats it as having no frame.
std::int64_t footageFrameOr(const LayerBuild& b, const SceneLayer& sl, std::int64_t noVideo) {
  if (sl.kind != std::int32_t(SceneKind::Footage)) return -1;
  const FootageData* f = footageOf(b.project, b.layer);
  return f && f->video ? sl.frame : noVideo;
}

// Gives the effect the way from composition pixels back to layer pixels, as the inverse of the
// layer's placement. 3D layers use their flat matrix. Entries 6 to 8 of the matrix are not read,
// so it has to be affine.
void place(const LayerBuild& b, const SceneLayer& sl, SceneEffect& fx) {
  const Mat3& m = b.layer.threeD ? sl.flatMatrix : sl.matrix;
  const Affine2D inv = Affine2D{m.m[0], m.m[3], m.m[1], m.m[4], m.m[2], m.m[5]}.inverse();
  fx.compToLayer = {inv.a, inv.b, inv.c, inv.d, inv.e, inv.f};
  fx.compWidth = b.comp.width;
  fx.compHeight = b.comp.height;
}

// Builds one ordinary effect in a fixed order: current parameters, then time samples, then the
// mask and tracker values, which rewrite or extend the finished list.
SceneEffect generalEffect(const LayerBuild& b, const SceneLayer& sl, const EffectInstance& e) {
  SceneEffect fx = baseEffect(b, sl, e.id, e.effect);
  fx.sinceIn = secondsBetween(b.layer.in, b.t);
  fx.layerDuration = secondsBetween(b.layer.in, b.layer.out);
  fx.params.reserve(e.params.size());
  for (const Property& p : e.params) {
    Value v = layerValueAt(b, p, b.t);
    // Reads the value before the next line moves it away.
    addLayerReferences(b, p, v, fx);
    fx.params.emplace_back(p.match, std::move(v));
  }
  if (fx.match == "tarn.dataMosh") {
    // Frames since the in point, rounded because rate times seconds is seldom whole: 25 fps and 2
    // s give 50. Both values are added before addTimeSamples, whose hook receives the effect.
    fx.params.emplace_back("@mosh.frame", std::round(fx.frameRate * fx.sinceIn));
    fx.params.emplace_back("@mosh.revision", double(b.project.revision));
  }
  addTimeSamples(b, sl, e, fx);
  if (fx.match == "tarn.aiMask") addAiMaskParams(fx, b.layer.id, footageFrameOr(b, sl, 0));
  if (fx.match == "tarn.tracker") addTrackerParams(fx, footageFrameOr(b, sl, -1), sl.frameBlend);
  place(b, sl, fx);
  return fx;
}

// Accepts a real bool only. A number 1 stored under the key gives the default, unlike paramNumber,
// which converts between the two.
bool readFlag(const ParamList& p, std::string_view key, bool def) {
  const Value* v = findParam(p, key);
  const auto* flag = v ? std::get_if<bool>(v) : nullptr;
  return flag ? *flag : def;
}

// Reads the Ball Scatter settings and forces them into range. Choices stored as doubles are
// saturated to 32 bits, since a plain cast of a huge value would be undefined.
SceneBallScatter ballScatter(const ParamList& p) {
  SceneBallScatter s;
  s.grid = clampTo(paramNumber(p, "ballScatter.grid", 8), 1, 200);
  s.size = clampTo(paramNumber(p, "ballScatter.size", 1), 0, 2);
  // Stored as a percentage, used as a fraction: 50 becomes 0.5.
  s.vanish = clampTo(paramNumber(p, "ballScatter.vanish", 0) / 100, 0, 1);
  s.priority = saturateToInt32(paramNumber(p, "ballScatter.priority", 0));
  s.mode = saturateToInt32(paramNumber(p, "ballScatter.mode", 0));
  s.scatter = std::max(paramNumber(p, "ballScatter.scatter", 0), 0.0);
  s.x = readFlag(p, "ballScatter.x", true);
  s.y = readFlag(p, "ballScatter.y", true);
  s.z = readFlag(p, "ballScatter.z", true);
  s.seed = paramNumber(p, "ballScatter.seed", 0);
  s.displace = paramNumber(p, "ballScatter.displace", 0);
  s.property = saturateToInt32(paramNumber(p, "ballScatter.property", 0));
  s.axis = saturateToInt32(paramNumber(p, "ballScatter.axis", 2));
  s.offset = clampTo(paramNumber(p, "ballScatter.offset", 0), -1, 1);
  return s;
}

// Only the deforming 3D effects named here shape the geometry; any other 3D
// effect adds nothing until what it does in the scene is defined.
std::optional<SceneDeformer> deformer(const EffectInstance& e, const ParamList& p,
                                      double localTime) {
  SceneDeformer d;
  if (e.effect == "tarn.sphere") {
    // The choice arrives as a number, so anything above 0.5 selects the second projection. Modes 0
    // and 1 belong to the bender, 2 to the displacement, 3 and 4 to the sphere.
    d.mode = paramNumber(p, "sphere.projection", 0) > 0.5 ? 4 : 3;
    d.amount = clampTo(paramNumber(p, "sphere.amount", 100), 0, 100);
  } else if (e.effect == "tarn.bender3d") {
    d.mode = paramNumber(p, "bender3d.mode", 0) > 0.5 ? 1 : 0;
    d.amount = paramNumber(p, "bender3d.amount", 90);
  } else if (e.effect == "tarn.displace3d") {
    d.mode = 2;
    // The default of 15 becomes 54.
    d.amount = paramNumber(p, "displace3d.amount", 15) * 3.6;
    d.size = std::max(paramNumber(p, "displace3d.size", 1), 0.02);
    d.smoothness = clampTo(paramNumber(p, "displace3d.smoothness", 0.2), 0, 1);
    // The speed adds to the set evolution over the seconds since the layer's start: evolution 10
    // with speed 2 after 3 s gives 16.
    d.evolution = paramNumber(p, "displace3d.evolution", 0) +
                  paramNumber(p, "displace3d.speed", 0) * localTime;
  } else {
    return std::nullopt;
  }
  // Amounts near zero would leave the shape as it is, so no deformer is made. Negative amounts
  // count by their size, and the negated comparison also rejects a NaN.
  if (!(std::fabs(d.amount) > 0.01)) return std::nullopt;
  return d;
}

// Turns a 3D effect into scene data instead of an entry in the effect list. The first Ball Scatter
// wins; `scattered` lives in the caller so later ones are ignored. Deformers are appended in stack
// order.
void consume3DEffect(const LayerBuild& b, SceneLayer& sl, const EffectInstance& e,
                     bool& scattered) {
  if (e.effect == "tarn.emission3d" || e.effect == "tarn.glass3d") return; // over the materials
  const ParamList params = evaluateParams(b, e, b.t);
  if (e.effect == "tarn.ballScatter") {
    if (!scattered && sl.kind != std::int32_t(SceneKind::Particles))
      sl.ballScatter = ballScatter(params);
    scattered = true;
    return;
  }
  if (auto d = deformer(e, params, secondsBetween(b.layer.start, b.t))) sl.deformers.push_back(*d);
}

struct Instance {
  Affine2D transform;
  double opacity = 1;
  double timeOffset = 0;
  bool hasColor = false;
  Color color{0, 0, 0, 1};
  std::int32_t colorBlend = 0;
};

// Multiplies the copy lists of all Duplicate effects, in stack order: 3 copies followed by 4 give
// 12. Each later effect repeats the whole result so far, so its transform is applied after the
// earlier one and opacities multiply (0.5 and 0.5 give 0.25). An empty list leaves no instances at
// all.
std::vector<Instance> combine(const std::vector<std::vector<DuplicateCopy>>& lists) {
  std::vector<Instance> current(1);
  for (const auto& list : lists) {
    std::vector<Instance> next;
    next.reserve(std::min(kMaxInstances, list.size() * current.size()));
    for (const DuplicateCopy& q : list)
      for (const Instance& r : current) {
        if (next.size() >= kMaxInstances) break;
        Instance n;
        n.transform = compose(q.transform, r.transform);
        n.opacity = q.opacity * r.opacity;
        n.timeOffset = r.timeOffset + q.timeOffset;
        n.hasColor = q.hasColor || r.hasColor;
        // Colours are not mixed: the later effect's colour and blend mode replace the earlier
        // pair, which survives only where the later copy has none.
        n.color = q.hasColor ? q.color : r.color;
        n.colorBlend = q.hasColor ? q.colorBlend : r.colorBlend;
        next.push_back(n);
      }
    current = std::move(next);
  }
  return current;
}

void addInstances(const LayerBuild& b, SceneLayer& sl,
                  const std::vector<std::vector<DuplicateCopy>>& lists) {
  EvalThreadState& state = evalThreadState();
  std::vector<std::pair<double, std::shared_ptr<const SceneLayer>>> cache;
  // Returns the layer at an offset, built once however many copies share it. A failed offset is
  // stored as null too, so it is not tried again.
  auto copyAt = [&](double offset) -> std::shared_ptr<const SceneLayer> {
    for (const auto& [o, copy] : cache)
      if (std::fabs(o - offset) <= kSameOffset) return copy;
    std::shared_ptr<const SceneLayer> made;
    if (const std::optional<Time> at = shifted(b.t, offset)) {
      // While this copy is built, addLayerEffects leaves out its Duplicate instances. Without the
      // flag each copy would expand into copies again.
      ScopedValue<bool> copying(state.offsetCopyActive, true);
      auto copy = std::make_shared<SceneLayer>(
          sceneLayer(b.project, b.comp, b.layer, *at, b.depth + 1, b.camera));
      copy->instances.clear();
      copy->matte.reset();
      made = std::move(copy);
    }
    cache.emplace_back(offset, made);
    return made;
  };
  const std::vector<Instance> instances = combine(lists);
  sl.instances.reserve(instances.size());
  for (const Instance& in : instances) {
    SceneInstance rec;
    rec.matrix = toMat3(in.transform);
    rec.opacity = in.opacity;
    rec.hasColor = in.hasColor;
    rec.color = in.color;
    rec.colorBlend = in.colorBlend;
    // Copies without an offset reuse the layer's own picture and leave rec.copy empty. At depth 3
    // the offset is ignored, but the copy is still added.
    if (std::fabs(in.timeOffset) > kSameOffset && b.depth < 3) {
      std::shared_ptr<const SceneLayer> copy = copyAt(in.timeOffset);
      if (!copy || copy->kind == std::int32_t(SceneKind::None)) continue;
      // The layer may have moved between the two times. Multiplied by sl.matrix, this gives
      // copy->matrix times the Duplicate transform, so the copy sits where the layer was at its
      // own time.
      if (!b.layer.threeD && !copy->threeD)
        rec.matrix = sl.matrix.inverse() * copy->matrix * rec.matrix;
      // The instance opacity is relative to the layer's: a copy at 0.4 under a layer at 0.8 gives
      // 0.5. The floor avoids a division by zero, and the clamp keeps the ratio from passing 1.
      rec.opacity *= clampTo(copy->opacity / std::max(sl.opacity, 0.000001), 0, 1);
      rec.copy = std::move(copy);
    }
    sl.instances.push_back(std::move(rec));
  }
}

// Gathers neighbouring mask effects into the first of them. For blur, A, B, C, glow with A to C
// masks, A receives copies of B and C. B and C stay in the list, marked as already part of a run.
void addMaskRuns(std::vector<SceneEffect>& effects) {
  std::size_t j = 0;
  while (j < effects.size()) {
    if (!isMaskEffect(effects[j].match)) {
      ++j;
      continue;
    }
    std::size_t i = j + 1;
    while (i < effects.size() && isMaskEffect(effects[i].match))
      ++i;
    for (std::size_t k = j + 1; k < i; ++k) {
      // The copy is taken before the mark is added, so entries in maskRun do not carry
      // "masks.@inRun".
      effects[j].maskRun.push_back(effects[k]);
      effects[k].params.emplace_back("masks.@inRun", true);
    }
    j = i;
  }
}

// Presents the layer's grade as one more effect, so it goes through the same list as the others.
// The "before" view is a per-thread setting and can change which grade is used.
SceneEffect gradeEffect(const LayerBuild& b, const SceneLayer& sl) {
  const grade::Grade g = effectiveGrade(b.layer, evalThreadState().showingBefore);
  // "GRADE" in the five high bytes keeps the id apart from every effect id.
  SceneEffect fx = baseEffect(b, sl, b.layer.id ^ 0x4752414445000000, "tarn.grade");
  fx.isAdjustment = sl.adjustment;
  const FootageData* f =
      b.layer.kind == LayerKind::Footage ? footageOf(b.project, b.layer) : nullptr;
  const bool video = f && f->video;
  auto& p = fx.params;
  p.emplace_back("grade.input", gradeInputFor(b.project, b.layer, g.input));
  p.emplace_back("grade.legal", video && f->legalRange);
  // Video of unknown depth counts as 10 bits; everything that is not video counts as 8.
  p.emplace_back("grade.bitDepth", std::int64_t(video ? (f->bitDepth > 0 ? f->bitDepth : 10) : 8));
  p.emplace_back("grade.exposure", g.exposure);
  p.emplace_back("grade.contrast", g.contrast);
  p.emplace_back("grade.pivot", g.pivot);
  p.emplace_back("grade.saturation", g.saturation);
  p.emplace_back("grade.hue", g.hue);
  p.emplace_back("grade.blackPoint", g.blackPoint);
  p.emplace_back("grade.whitePoint", g.whitePoint);
  p.emplace_back("grade.temperature", g.temperature);
  p.emplace_back("grade.tint", g.tint);
  p.emplace_back("grade.toneMapping", std::int64_t(g.toneMapping));
  p.emplace_back("grade.warpHues", std::int64_t(g.mesh.hues));
  p.emplace_back("grade.warpRings", std::int64_t(g.mesh.rings));
  for (std::size_t k = 0; k < g.mesh.points.size(); ++k) {
    const grade::WarpPoint& w = g.mesh.points[k];
    // Points that were not moved are left out, so an index missing from the list stands for a hue
    // shift of 0 and a scale of 1.
    if (w.hueShift == 0 && w.scale == 1) continue;
    p.emplace_back("grade.warpH" + std::to_string(k), w.hueShift);
    p.emplace_back("grade.warpS" + std::to_string(k), w.scale);
  }
  const std::pair<const char*, const grade::Wheel*> wheels[] = {
      {"lift", &g.lift}, {"gamma", &g.gamma}, {"gain", &g.gain}, {"offset", &g.offset}};
  for (const auto& [name, w] : wheels) {
    p.emplace_back(std::string("grade.") + name + "X", w->x);
    p.emplace_back(std::string("grade.") + name + "Y", w->y);
    p.emplace_back(std::string("grade.") + name + "M", w->master);
  }
  place(b, sl, fx);
  return fx;
}

} // namespace

// Sorts the enabled effects by kind: Duplicates become copy lists, 3D effects become scene data,
// the rest become list entries. Instances, mask runs and the grade follow once the whole stack has
// been read. The layer's size, origin, matrix and opacity must be set in `sl` beforehand.
void addLayerEffects(const LayerBuild& b, SceneLayer& sl) {
  std::vector<std::vector<DuplicateCopy>> copyLists;
  bool scattered = false;
  for (const EffectInstance& e : b.layer.effects) {
    if (!e.enabled || e.effect == "tarn.rigging") continue;
    if (e.effect == "tarn.duplicate") {
      if (!isDuplicateSkipped(b, sl))
        copyLists.push_back(duplicateCopies(evaluateParams(b, e, b.t), fps(b.comp)));
      continue;
    }
    // An effect without a definition falls through and is still added as an ordinary effect. Known
    // ones are dropped if they do not render, or if they are 3D effects on a 2D layer.
    if (const EffectDef* def = findEffectDef(e.effect)) {
      if (!def->renders || def->kind == EffectKind::sound) continue;
      if (def->kind == EffectKind::threeD) {
        if (b.layer.threeD) consume3DEffect(b, sl, e, scattered);
        continue;
      }
    }
    sl.effects.push_back(generalEffect(b, sl, e));
  }
  // Done once after the loop because the lists of all Duplicates have to be combined.
  if (!copyLists.empty() && !evalThreadState().offsetCopyActive) addInstances(b, sl, copyLists);
  addMaskRuns(sl.effects);
  if (needsGradePass(b.project, b.layer, evalThreadState().showingBefore))
    sl.effects.insert(sl.effects.begin(), gradeEffect(b, sl));
}

} // namespace tarn::core
