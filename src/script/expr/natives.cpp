/*
 * Implements the functions that expression scripts call to read the project, draw random numbers
 * and convert points. Each native gets its engine and innermost frame from envOf, reads its
 * arguments and hands its result back through the call. Property natives take a reference text,
 * which resolveArg turns into a property; lookups by name or index return ids or keys that other
 * natives accept. Random state, noise seed and posterize rate live on the frame, so they belong to
 * one evaluation. A native returns true when it is done, even without a result, and false when an
 * argument could not be converted.
 */
#include "script/expr/natives.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/numeric.h"
#include "core/model/effect_queries.h"
#include "core/model/evaluate.h"
#include "core/model/layer_size.h"
#include "core/model/layer_transform.h"
#include "script/js/context.h"

namespace tarn::expr {

// Rounds to the nearest frame, so a time slightly off a frame boundary still gives that frame's
// number: 0.5 s at 30 fps is 15. The number comes from the frame's real time, not the posterized
// one.
std::int64_t seedFrameNumber(const EvalFrame& frame) {
  return core::saturateToInt64(std::round(core::toSeconds(frame.time) * frame.fps));
}

// The random state mixes the reference with the frame number, so a property draws a new sequence
// on each frame. The noise seed comes from the reference alone and stays the same over time.
void seedFrame(EvalFrame& frame) {
  std::uint64_t h = hashText(frame.refText());
  std::uint64_t f = static_cast<std::uint64_t>(seedFrameNumber(frame));
  // The low bit is forced on because the xorshift in nextRandom would stay at zero forever if it
  // started there.
  frame.randomState = mix64(mix64(f + 1) ^ h) | 1;
  frame.noiseSeed = static_cast<double>(mix64(h) % 10007);
  frame.seeded = true;
}

double nextRandom(EvalFrame& frame) {
  if (!frame.seeded) seedFrame(frame);
  std::uint64_t x = frame.randomState;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  frame.randomState = x;
  // The top 53 bits, as many as a double holds exactly, are scaled by 2^-53, so the result lies in
  // [0, 1) and never reaches 1.
  return static_cast<double>((x * 0x2545F4914F6CDD1Dull) >> 11) * 0x1.0p-53;
}

void reseed(EvalFrame& frame, double seed, bool timeless) {
  // Seeds count to three decimals: 1.2345 becomes 1234, the same as 1.234.
  double scaled = std::trunc(seed * 1000.0);
  std::int64_t n = std::numeric_limits<std::int64_t>::min();
  // Converting a double outside the int64 range is undefined, so such seeds, and NaN, which fails
  // both comparisons, keep the minimum value set above.
  if (scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)
    n = static_cast<std::int64_t>(scaled);
  std::uint64_t un = static_cast<std::uint64_t>(n);
  // Timeless seeding uses 0 in place of the frame number, giving the same sequence on every frame.
  // One is added otherwise, so that frame 0 differs from timeless.
  std::uint64_t c = timeless ? 0 : static_cast<std::uint64_t>(seedFrameNumber(frame)) + 1;
  std::uint64_t h = hashText(frame.refText());
  frame.randomState = mix64(mix64(un + 7) ^ h ^ mix64(c)) | 1;
  // The frame number is left out here in both modes, so the noise seed changes with the seed and
  // the reference but not with time.
  frame.noiseSeed = static_cast<double>(mix64(h ^ un) % 10007);
  frame.seeded = true;
}

namespace {

// Maps 0 to 0, 0.5 to 0.5 and 1 to 1 with zero slope at both ends, so neighbouring noise cells
// join without a visible crease.
double fade(double t) {
  return t * t * t * (t * (t * 6 - 15) + 10);
}

// Hashes a lattice point to one of twelve directions and returns the dot product of that direction
// with the offset (dx, dy, dz). The choice depends on the point alone, so cells that share a
// corner agree on it and the noise is continuous. The products are unsigned so that they may wrap.
double corner(std::int64_t i, std::int64_t j, std::int64_t k, double dx, double dy, double dz) {
  std::uint64_t key = (static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull) ^
                      (static_cast<std::uint64_t>(j) * 0xC2B2AE3D27D4EB4Full) ^
                      (static_cast<std::uint64_t>(k) * 0x165667B19E3779F9ull);
  switch (mix64(key) % 12) {
  case 0:
    return dx + dy;
  case 1:
    return -dx + dy;
  case 2:
    return dx - dy;
  case 3:
    return -dx - dy;
  case 4:
    return dx + dz;
  case 5:
    return -dx + dz;
  case 6:
    return dx - dz;
  case 7:
    return -dx - dz;
  case 8:
    return dy + dz;
  case 9:
    return -dy + dz;
  case 10:
    return dy - dz;
  default:
    return -dy - dz;
  }
}

double lerp(double a, double b, double t) {
  return a + (b - a) * t;
}

} // namespace

// Blends the contributions of the eight corners around the point, first along x, then y, then z.
// At whole-number coordinates the offsets and weights are 0, so the result is 0 there. The same
// input gives the same output in any frame; variation has to come from the coordinates.
double gradientNoise(double x, double y, double z) {
  double fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
  // Cells are numbered within ±2^62, so the neighbour cell (index + 1)
  // always exists; coordinates farther out share the last cell.
  auto cell = [](double f) { return core::saturateToInt64(std::clamp(f, -0x1p62, 0x1p62)); };
  std::int64_t i = cell(fx), j = cell(fy), k = cell(fz);
  double dx = x - fx, dy = y - fy, dz = z - fz;
  double u = fade(dx), v = fade(dy), w = fade(dz);
  double x00 = lerp(corner(i, j, k, dx, dy, dz), corner(i + 1, j, k, dx - 1, dy, dz), u);
  double x10 =
      lerp(corner(i, j + 1, k, dx, dy - 1, dz), corner(i + 1, j + 1, k, dx - 1, dy - 1, dz), u);
  double x01 =
      lerp(corner(i, j, k + 1, dx, dy, dz - 1), corner(i + 1, j, k + 1, dx - 1, dy, dz - 1), u);
  double x11 = lerp(corner(i, j + 1, k + 1, dx, dy - 1, dz - 1),
                    corner(i + 1, j + 1, k + 1, dx - 1, dy - 1, dz - 1), u);
  double r = lerp(lerp(x00, x10, v), lerp(x01, x11, v), w);
  // Infinite or NaN coordinates have no cell: give the lattice value.
  if (!std::isfinite(r)) return 0;
  return std::clamp(r, -1.0, 1.0);
}

namespace {

// Both pointers are non-null in an Env that envOf returns. The engine keeps its frames in a
// vector, whose elements may move when it grows, so nGet and nVel read what they need from the
// frame before they start a nested evaluation.
struct Env {
  NativeHost* engine;
  EvalFrame* frame;
};

// The engine and its innermost frame; none outside an evaluation, where
// every native returns undefined.
std::optional<Env> envOf(js::Call& call) {
  // The opaque pointer must have been stored as a NativeHost*, because a cast from void* does not
  // adjust the address for another type.
  auto* engine = static_cast<NativeHost*>(call.opaque());
  if (!engine) return std::nullopt;
  EvalFrame* frame = engine->innermost();
  if (!frame) return std::nullopt;
  return Env{engine, frame};
}

// Drops the fraction and clamps to the int64 range. A failed conversion is not reported here, so
// callers check call.failed() before they rely on the id.
core::ObjectId idArg(js::Call& call, unsigned i) {
  return static_cast<core::ObjectId>(core::saturateToInt64(std::trunc(call.number(i))));
}

// Truncates toward zero: 2.9 picks entry 2, and 0.5 becomes 0, which callers refuse because
// indexes start at 1.
std::int32_t indexArg(js::Call& call, unsigned i) {
  return core::saturateToInt32(std::trunc(call.number(i)));
}

double idNumber(core::ObjectId id) {
  return static_cast<double>(static_cast<std::int64_t>(id));
}

void returnCoreValue(js::Call& call, const core::Value& v) {
  switch (core::valueKind(v)) {
  case core::ValueKind::Float:
    call.returnNumber(std::get<double>(v));
    return;
  case core::ValueKind::Vec2: {
    const auto& p = std::get<core::Vec2>(v);
    call.returnNumbers({p.x, p.y});
    return;
  }
  case core::ValueKind::Color: {
    const auto& c = std::get<core::Color>(v);
    call.returnNumbers({c.r, c.g, c.b, c.a});
    return;
  }
  case core::ValueKind::Bool:
    call.returnNumber(std::get<bool>(v) ? 1 : 0);
    return;
  case core::ValueKind::Enum:
    // Menu values are stored from 0 but scripts count from 1, so a stored 0 goes out as 1.
    call.returnNumber(static_cast<double>(std::get<std::int64_t>(v)) + 1);
    return;
  case core::ValueKind::String:
    call.returnText(std::get<std::string>(v));
    return;
  case core::ValueKind::Path:
    // Scripts receive null for a path, not its points.
    call.returnNull();
    return;
  }
}

// The text is kept as the script wrote it, for isSelf to compare. The property pointer leads into
// the project and is good only while the project is unchanged.
struct Resolved {
  std::string text;
  core::PropertyRef ref;
  const core::Property* property;
};

// Whether the argument names the property being evaluated, by the same text.
bool isSelf(const Resolved& r, EvalFrame& frame) {
  // "01:2:0:key" parses to the same ids as "1:2:0:key" but is a different text, so it counts as
  // another property.
  return r.ref == frame.ref && r.text == frame.refText();
}

// Unreadable text, a malformed reference and an unknown property all give nullopt, so callers
// cannot tell them apart.
std::optional<Resolved> resolveArg(js::Call& call, const EvalFrame& frame, unsigned i) {
  std::optional<std::string> text = call.text(i);
  if (!text) return std::nullopt;
  std::optional<core::PropertyRef> ref = parseRef(*text);
  if (!ref) return std::nullopt;
  const core::Property* property = frame.project->findProperty(*ref);
  if (!property) return std::nullopt;
  return Resolved{std::move(*text), std::move(*ref), property};
}

bool hasExpression(const core::Property& p) {
  return p.expressionEnabled && !p.expression.empty();
}

// ---- the natives ----

bool nTime(js::Call& call) {
  auto env = envOf(call);
  if (!env) return true;
  double seconds = core::toSeconds(env->frame->time);
  double rate = env->frame->posterizeFps;
  // Rounds down to the start of the posterize step: at rate 10, 0.37 s becomes 0.3. The small
  // addition keeps a time that arithmetic left just below a step, such as 2.9999999999 steps, from
  // falling to the step before.
  call.returnNumber(rate > 0 ? std::floor(rate * seconds + 1e-9) / rate : seconds);
  return true;
}

bool nRef(js::Call& call) {
  if (auto env = envOf(call)) call.returnText(env->frame->refText());
  return true;
}

bool nCompId(js::Call& call) {
  if (auto env = envOf(call)) call.returnNumber(idNumber(env->frame->ref.comp));
  return true;
}

bool nLayerId(js::Call& call) {
  if (auto env = envOf(call)) call.returnNumber(idNumber(env->frame->ref.layer));
  return true;
}

bool nGet(js::Call& call) {
  auto env = envOf(call);
  if (!env) return true;
  std::optional<Resolved> r = resolveArg(call, *env->frame, 0);
  if (!r) return call.fail("Property doesn't exist");
  double seconds = call.number(1);
  if (call.failed()) return false;
  core::Time t = core::secondsToTime(seconds);
  const core::Project& project = *env->frame->project;
  core::Value value;
  if (isSelf(*r, *env->frame)) {
    // Reading its own property gives the keyed value, without modifiers. Evaluating here would run
    // the same expression again from inside itself.
    value = r->property->keyframeValueAt(t);
  } else if (hasExpression(*r->property)) {
    // Another property's expression runs through the engine at the requested time, which need not
    // be the frame's time.
    Result nested = env->engine->evaluate(project, r->ref, t);
    // The nested error text is passed on, so the script sees the original cause. A result with
    // neither value nor error gets the general message.
    if (!nested.value)
      return call.fail(nested.error.empty() ? "Error in a referenced expression" : nested.error);
    value = core::applyModifiers(project, r->ref, *r->property, t, *nested.value);
  } else {
    value = core::applyModifiers(project, r->ref, *r->property, t, r->property->keyframeValueAt(t));
  }
  returnCoreValue(call, value);
  return true;
}

bool nVel(js::Call& call) {
  auto env = envOf(call);
  if (!env) return true;
  std::optional<Resolved> r = resolveArg(call, *env->frame, 0);
  if (!r) return call.fail("Property doesn't exist");
  double seconds = call.number(1);
  if (call.failed()) return false;
  std::optional<core::Value> velocity;
  if (!isSelf(*r, *env->frame) && hasExpression(*r->property)) {
    // Half a frame either side, then the slope of a straight line through both.
    double d = 0.5 / env->frame->fps;
    const core::Project& project = *env->frame->project;
    Result before = env->engine->evaluate(project, r->ref, core::secondsToTime(seconds - d));
    if (!before.value) return call.fail("Error in a referenced expression");
    Result after = env->engine->evaluate(project, r->ref, core::secondsToTime(seconds + d));
    if (!after.value) return call.fail("Error in a referenced expression");
    // Copying the property keeps its other settings for velocityAt. The expression and modifiers
    // are cleared because the two sampled values already are the finished result.
    core::Property line = *r->property;
    line.expression.clear();
    line.modifiers.clear();
    core::Keyframe a, b;
    a.t = 0;
    a.v = *before.value;
    b.t = core::secondsToTime(2 * d);
    b.v = *after.value;
    line.keys = {a, b};
    // The keys sit at 0 and 2d, so the middle of the line, d, stands for the requested time.
    velocity = line.velocityAt(core::secondsToTime(d));
  } else {
    velocity = r->property->velocityAt(core::secondsToTime(seconds));
  }
  if (velocity)
    returnCoreValue(call, *velocity);
  else
    call.returnNumber(0);
  return true;
}

bool nHas(js::Call& call) {
  auto env = envOf(call);
  if (!env) return true;
  // Answers false where __get would fail, so a script can test a reference first.
  call.returnBool(resolveArg(call, *env->frame, 0).has_value());
  return true;
}

bool nNumKeys(js::Call& call) {
  auto env = envOf(call);
  if (!env) return true;
  auto r = resolveArg(call, *env->frame, 0);
  // An unknown property counts as having no keys and is not an error.
  call.returnNumber(r ? static_cast<double>(r->property->keys.size()) : 0);
  return true;
}

// Keyframe i (from 1) of the property named by argument 0, or null.
const core::Keyframe* keyArg(js::Call& call, const EvalFrame& frame) {
  auto r = resolveArg(call, frame, 0);
  std::int32_t i = indexArg(call, 1);
  if (!r || i < 1 || static_cast<std::size_t>(i) > r->property->keys.size()) return nullptr;
  // The pointer leads into the project's own key list, so it outlives the local r.
  return &r->property->keys[static_cast<std::size_t>(i) - 1];
}

bool nKeyTime(js::Call& call) {
  auto env = envOf(call);
  if (!env) return true;
  const core::Keyframe* key = keyArg(call, *env->frame);
  // Tested before the null key, so that a failed index conversion is not replaced by the message
  // about an invalid index.
  if (call.failed()) return false;
  if (!key) return call.fail("Invalid key index");
  call.returnNumber(core::toSeconds(key->t));
  return true;
}

bool nKeyValue(js::Call& call) {
  auto env = envOf(call);
  if (!env) return true;
  const core::Keyframe* key = keyArg(call, *env->frame);
  if (call.failed()) return false;
  if (!key) return call.fail("Invalid key index");
  returnCoreValue(call, key->v);
  return true;
}

bool nLayer(js::Call& call) {
  auto env = envOf(call);
  if (!env) return true;
  const core::CompData* comp = env->frame->project->findComp(idArg(call, 0));
  if (call.failed()) return false;
  core::ObjectId found = 0;
  if (comp) {
    // A number is a position counted from 1; anything else is taken as a name, and the first layer
    // with that name wins. An unknown composition, index or name gives id 0 and leaves the
    // reaction to the script.
    if (call.kind(1) == js::Kind::Number) {
      std::int32_t i = indexArg(call, 1);
      if (i >= 1 && static_cast<std::size_t>(i) <= comp->layers.size())
        found = comp->layers[static_cast<std::size_t>(i) - 1].id;
    } else {
      std::string name = call.text(1).value_or("");
      for (const core::Layer& layer : comp->layers) {
        if (layer.name == name) {
          found = layer.id;
          break;
        }
      }
    }
  }
  call.returnNumber(idNumber(found));
  return true;
}

bool nLayerInfo(js::Call& call) {
  auto env = envOf(call);
  if (!env) return true;
  core::ObjectId comp = idArg(call, 0), layerId = idArg(call, 1);
  if (call.failed()) return false;
  const core::Project& project = *env->frame->project;
  const core::Layer* layer = project.findLayer(comp, layerId);
  if (!layer) return call.fail("Layer doesn't exist");
  core::Vec2 size = core::layerSize(project, *layer, env->frame->time);
  // Times go out in seconds, and the index has one added because __layer counts from 1. Width and
  // height are those at the frame's time.
  call.returnObject({
      {"name", layer->name},
      {"index", static_cast<double>(project.layerIndex(comp, layerId) + 1)},
      {"inPoint", core::toSeconds(layer->in)},
      {"outPoint", core::toSeconds(layer->out)},
      {"startTime", core::toSeconds(layer->start)},
      {"width", size.x},
      {"height", size.y},
      {"parent", idNumber(layer->parent)},
      {"enabled", layer->visible},
  });
  return true;
}

bool nComp(js::Call& call) {
  auto env = envOf(call);
  if (!env) return true;
  // Without an argument the answer is the composition that holds the evaluated property.
  if (call.count() == 0) {
    call.returnNumber(idNumber(env->frame->ref.comp));
    return true;
  }
  std::string name = call.text(0).value_or("");
  core::ObjectId found = 0;
  for (const core::Item& item : env->frame->project->items) {
    // Items that are not compositions are passed over, even when their name matches.
    if (item.comp() && item.name == name) {
      found = item.id;
      break;
    }
  }
  call.returnNumber(idNumber(found));
  return true;
}

bool nCompInfo(js::Call& call) {
  auto env = envOf(call);
  if (!env) return true;
  core::ObjectId id = idArg(call, 0);
  if (call.failed()) return false;
  const core::Item* item = env->frame->project->findItem(id);
  if (!item || !item->comp()) return call.fail("Comp doesn't exist");
  const core::CompData& comp = *item->comp();
  double rate =
      comp.frameRate.den != 0 ? static_cast<double>(comp.frameRate.num) / comp.frameRate.den : 0;
  call.returnObject({
      {"name", item->name},
      {"width", static_cast<double>(comp.width)},
      {"height", static_cast<double>(comp.height)},
      {"duration", core::toSeconds(comp.duration)},
      {"frameDuration", 1.0 / rate},
      {"numLayers", static_cast<double>(comp.layers.size())},
      {"bgColor", std::vector<double>{comp.background.r, comp.background.g, comp.background.b,
                                      comp.background.a}},
  });
  return true;
}

bool nEffect(js::Call& call) {
  auto env = envOf(call);
  if (!env) return true;
  core::ObjectId comp = idArg(call, 0), layerId = idArg(call, 1);
  if (call.failed()) return false;
  const core::Layer* layer = env->frame->project->findLayer(comp, layerId);
  core::ObjectId found = 0;
  if (layer) {
    // As in __layer, a number is a position from 1, anything else is a name, and 0 means not
    // found.
    if (call.kind(2) == js::Kind::Number) {
      std::int32_t i = indexArg(call, 2);
      if (i >= 1 && static_cast<std::size_t>(i) <= layer->effects.size())
        found = layer->effects[static_cast<std::size_t>(i) - 1].id;
    } else {
      std::string name = call.text(2).value_or("");
      for (const core::EffectInstance& e : layer->effects) {
        if (core::effectDisplayName(e) == name) {
          found = e.id;
          break;
        }
      }
      // The effect's own identifier is tried only after no display name matched, so an effect
      // displayed under another's identifier is found first.
      if (found == 0) {
        for (const core::EffectInstance& e : layer->effects) {
          if (e.effect == name) {
            found = e.id;
            break;
          }
        }
      }
    }
  }
  call.returnNumber(idNumber(found));
  return true;
}

bool nEffectParam(js::Call& call) {
  auto env = envOf(call);
  if (!env) return true;
  core::ObjectId comp = idArg(call, 0), layerId = idArg(call, 1), effectId = idArg(call, 2);
  if (call.failed()) return false;
  const core::Layer* layer = env->frame->project->findLayer(comp, layerId);
  const core::EffectInstance* effect = layer ? layer->findEffect(effectId) : nullptr;
  std::string key;
  if (effect) {
    // The result is the parameter's match key, the last part of a reference text. A number picks
    // by position from 1, whatever the parameter is called.
    if (call.kind(3) == js::Kind::Number) {
      std::int32_t i = indexArg(call, 3);
      if (i >= 1 && static_cast<std::size_t>(i) <= effect->params.size())
        key = effect->params[static_cast<std::size_t>(i) - 1].match;
    } else {
      std::string name = call.text(3).value_or("");
      const core::Property* hit = nullptr;
      for (const core::Property& p : effect->params) {
        if (p.name == name) {
          hit = &p;
          break;
        }
      }
      // The displayed name has priority; findIn then tries the same text on the parameter list.
      if (!hit) hit = core::findIn(effect->params, name);
      if (hit) key = hit->match;
    }
  }
  // The text is empty when the layer, effect or parameter was not found.
  call.returnText(key);
  return true;
}

bool nRandom(js::Call& call) {
  if (auto env = envOf(call)) call.returnNumber(nextRandom(*env->frame));
  return true;
}

bool nSeedRandom(js::Call& call) {
  auto env = envOf(call);
  if (!env) return true;
  double seed = call.number(0);
  if (call.failed()) return false;
  // Restarts the frame's sequence, so later draws no longer depend on how many came before. The
  // second argument chooses timeless seeding.
  reseed(*env->frame, seed, call.boolean(1));
  return true;
}

bool nSeed(js::Call& call) {
  auto env = envOf(call);
  if (!env) return true;
  // Without this, reading the seed before any draw would return the initial 0. A frame that
  // __seedRandom has already seeded keeps its seed.
  if (!env->frame->seeded) seedFrame(*env->frame);
  call.returnNumber(env->frame->noiseSeed);
  return true;
}

bool nNoise(js::Call& call) {
  auto env = envOf(call);
  if (!env) return true;
  double x = call.number(0), y = call.number(1), z = call.number(2);
  if (call.failed()) return false;
  call.returnNumber(gradientNoise(x, y, z));
  return true;
}

bool nPosterize(js::Call& call) {
  auto env = envOf(call);
  if (!env) return true;
  double rate = call.number(0);
  if (call.failed()) return false;
  // Zero, negative and NaN rates switch posterizing off. The rate takes effect in later __time
  // calls, so a script must set it before it reads the time.
  env->frame->posterizeFps = rate > 0 ? rate : 0;
  return true;
}

bool nToComp(js::Call& call) {
  auto env = envOf(call);
  if (!env) return true;
  core::ObjectId comp = idArg(call, 0), layerId = idArg(call, 1);
  std::optional<std::vector<double>> point = call.numbers(2);
  double seconds = call.number(3);
  if (call.failed()) return false;
  // Two coordinates are the minimum; a third is optional and entries beyond it are ignored.
  if (!point || point->size() < 2) return call.fail("toComp / fromComp need a point [x, y]");
  core::Mat4 m =
      core::layerMatrix(*env->frame->project, comp, layerId, core::secondsToTime(seconds));
  // With the fifth argument true the matrix is inverted, and the point goes from composition space
  // into the layer's space.
  if (call.boolean(4)) m = m.inverse();
  const auto& a = m.m;
  // A two-part point is placed at z = 0 and comes back with two parts; a three-part point comes
  // back with three.
  double x = (*point)[0], y = (*point)[1], z = point->size() > 2 ? (*point)[2] : 0;
  std::vector<double> out{a[0] * x + a[1] * y + a[2] * z + a[3],
                          a[4] * x + a[5] * y + a[6] * z + a[7]};
  if (point->size() > 2) out.push_back(a[8] * x + a[9] * y + a[10] * z + a[11]);
  call.returnNumbers(out);
  return true;
}

bool nSourceRect(js::Call& call) {
  auto env = envOf(call);
  if (!env) return true;
  core::ObjectId comp = idArg(call, 0), layerId = idArg(call, 1);
  double seconds = call.number(2);
  if (call.failed()) return false;
  const core::Project& project = *env->frame->project;
  const core::Layer* layer = project.findLayer(comp, layerId);
  if (!layer) return call.fail("Layer doesn't exist");
  // Uses the time the script passes, whereas __layerInfo measures at the frame's time.
  core::Time t = core::secondsToTime(seconds);
  core::Vec2 origin = core::contentOrigin(project, *layer, t);
  core::Vec2 size = core::layerSize(project, *layer, t);
  // The origin is the top left corner of the content box relative to the layer's origin, so left
  // and top can be negative.
  call.returnObject({{"top", origin.y}, {"left", origin.x}, {"width", size.x}, {"height", size.y}});
  return true;
}

// The length is the declared argument count and does not force a call to match it: __comp declares
// 1 but also handles none.
struct NativeRow {
  const char* name;
  unsigned length;
  js::NativeFunction fn;
};

// Scripts reach the natives by these names, so a renamed entry must be renamed in the scripts that
// call it. Arguments are read by position inside each function; a change there belongs with the
// count here.
constexpr NativeRow kNatives[] = {
    {"__time", 0, nTime},
    {"__ref", 0, nRef},
    {"__compId", 0, nCompId},
    {"__layerId", 0, nLayerId},
    {"__get", 2, nGet},
    {"__vel", 2, nVel},
    {"__has", 1, nHas},
    {"__numKeys", 1, nNumKeys},
    {"__keyTime", 2, nKeyTime},
    {"__keyValue", 2, nKeyValue},
    {"__layer", 2, nLayer},
    {"__layerInfo", 2, nLayerInfo},
    {"__comp", 1, nComp},
    {"__compInfo", 1, nCompInfo},
    {"__effect", 3, nEffect},
    {"__effectParam", 4, nEffectParam},
    {"__random", 0, nRandom},
    {"__seedRandom", 2, nSeedRandom},
    {"__seed", 0, nSeed},
    {"__noise", 3, nNoise},
    {"__posterize", 1, nPosterize},
    {"__toComp", 5, nToComp},
    {"__sourceRect", 3, nSourceRect},
};

} // namespace

// Defines the table's functions in one context, so a thread's engine needs its own call. The
// functions hold no state of their own and find their engine through the call's opaque pointer.
void registerNatives(js::Context& context) {
  for (const NativeRow& row : kNatives)
    context.defineNative(row.name, row.length, row.fn);
}

} // namespace tarn::expr
