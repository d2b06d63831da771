// Building a mix plan from the project: the one place where the sound code
// reads the project, so mixing later needs no locks and no evaluation.
#include "audio/mix_plan.h"

#include "core/base/numeric.h"
#include "core/model/effect_def.h"
#include "core/model/effect_queries.h"
#include "core/model/layer_size.h"
#include "core/model/project.h"
#include "core/model/retime.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarn::audio {

namespace {

// Flattens a composition tree into a list of mix entries, one for each stretch of footage sound
// that can be heard. The walk goes down through nested compositions, carrying a time offset and a
// clipping window in the top composition's seconds, while a chain records the layers passed on the
// way. At each footage layer, gains, effect parameters and retimed source positions are sampled on
// one shared grid of control points. The finished entries hold plain numbers, so keyframes are
// read here and not during mixing.
constexpr double kTicks = static_cast<double>(core::kTicksPerSecond);

// Seconds to ticks, rounded half away from zero; outside the 64-bit range
// (or NaN) the smallest value.
core::Time ticks(double seconds) {
  const double v = seconds * kTicks;
  // Adding the half on the side of the sign makes both directions alike: 2.5 gives 3 and -2.5
  // gives -3. The range test must come before the cast, which is undefined for a value that does
  // not fit.
  const double r = v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5);
  if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18))
    return std::numeric_limits<core::Time>::min();
  return static_cast<core::Time>(r);
}

double seconds(core::Time t) {
  return static_cast<double>(t) / kTicks;
}

// A composition layer or the layer itself on the way down to a sound.
struct Link {
  const core::Layer* layer;
  const core::Property* levels;
  // Where time zero of the composition holding the layer falls, in the top composition's seconds.
  // Subtracting it from a mix time gives the time in which the layer's in, out and keyframes are
  // read.
  double offset;
};

// The state of one traversal. The chain must hold the path from the top down to the current layer
// whenever gains() runs, so composition() pushes a link before going deeper and pops it
// afterwards.
struct Walk {
  const core::Project& project;
  Library& library;
  std::vector<Link> chain;
  std::vector<MixEntry> result;

  void composition(core::ObjectId id, double a, double lo, double hi, int depth);
  void footage(const core::Layer& layer, const core::FootageData& f, core::ObjectId comp, double a,
               double from, double to, double hi);
  void gains(MixEntry& e, std::size_t count);
  void voice(MixEntry& e, const core::Layer& layer, const std::string& path, double a,
             std::size_t count);
  void effects(MixEntry& e, const core::Layer& layer, double a, std::size_t count);
};

// The extra point puts the last one at or beyond the end of the span: 2.5 steps round up to 3 and
// give 4 points, numbered 0 to 3.
std::size_t controlCount(double from, double to) {
  return static_cast<std::size_t>(std::max(1.0, std::ceil((to - from) / kControlStep) + 1));
}

// A number as the sound code reads it: checkbox 0 or 1, menu index as is.
std::optional<float> soundValue(const core::Value& v) {
  if (const double* d = std::get_if<double>(&v)) return static_cast<float>(*d);
  if (const bool* b = std::get_if<bool>(&v)) return *b ? 1.0f : 0.0f;
  if (const std::int64_t* i = std::get_if<std::int64_t>(&v)) return static_cast<float>(*i);
  return std::nullopt;
}

// Effects that effects() leaves out of the processor list; voice isolation is handled by voice()
// instead.
bool passesOver(std::string_view id) {
  return id == "tarn.voiceIsolation" || id == "tarn.aiCaptions" || id == "tarn.autoMarker";
}

// An inner window can only shrink. Take a composition layer with start 2, in 3 and out 8 at the
// top: its content gets offset 2 and window 3 to 8, so an inner layer from 0 to 4 lands on 2 to 6
// and is cut to 3 to 6. The depth limit also ends the walk if compositions contain each other.
void Walk::composition(core::ObjectId id, double a, double lo, double hi, int depth) {
  const core::CompData* comp = project.findComp(id);
  if (!comp || depth > core::kMaxCompDepth) return;
  for (const core::Layer& layer : comp->layers) {
    if (!layer.audio || layer.streams == core::LayerStreams::Picture) continue;
    const double from = std::max(seconds(layer.in) + a, lo);
    const double to = std::min(seconds(layer.out) + a, hi);
    if (!(from < to)) continue;
    chain.push_back({&layer, layer.contentProperty("audio.levels"), a});
    if (layer.kind == core::LayerKind::Comp) {
      composition(layer.source, a + seconds(layer.start), from, to, depth + 1);
    } else if (const core::Item* item = project.findItem(layer.source)) {
      const core::FootageData* f = item->footage();
      if (f && f->audio) footage(layer, *f, id, a, from, to, hi);
    }
    chain.pop_back();
  }
}

void Walk::footage(const core::Layer& layer, const core::FootageData& f, core::ObjectId comp,
                   double a, double from, double to, double hi) {
  MixEntry e;
  e.clip = library.clip(f.path);
  e.path = f.path;
  e.start = seconds(layer.start) + a;
  e.from = from;
  e.to = to;
  // The sampled arrays share this count, so index j means the same moment in each of them.
  const std::size_t count = controlCount(from, to);
  gains(e, count);
  voice(e, layer, f.path, a, count);
  effects(e, layer, a, count);
  // The key mixes the layer, its composition and the offset in whole microseconds, so a layer
  // reached again at another offset gets a different key, barring a hash collision, while
  // rebuilding an unchanged plan gives the same one.
  if (!e.effects.empty()) {
    // Effects ring on after the layer ends, but not past the composition
    // span that holds it.
    e.tail = std::min(e.tail, std::max(hi - to, 0.0));
    std::uint64_t h = 0x14650fb0739d0383ull;
    for (std::int64_t word : {layer.id, comp, static_cast<std::int64_t>(std::llround(a * 1e6))})
      h = (h ^ static_cast<std::uint64_t>(word)) * 0x100000001b3ull;
    e.key = h;
  }
  const core::RetimeSettings r = core::retimeSettings(layer);
  const bool identity = r.speed == 100 && !r.curve && !r.reverse && !r.freeze;
  // Source times are filled only for a layer whose retiming changes something. This must follow
  // gains(), because the loop overwrites some of the gains with silence.
  if (isRetimable(project, layer) && !identity) {
    e.sourceTimes.resize(count);
    for (std::size_t j = 0; j < count; ++j) {
      const core::Time local = ticks(from + static_cast<double>(j) * kControlStep - a);
      e.sourceTimes[j] = core::sourceTime(project, layer, local);
      // A frozen or nearly stopped picture is silent.
      if (std::fabs(core::retimeRate(project, layer, local)) < 0.01) e.gains[j] = 0;
    }
  }
  result.push_back(std::move(e));
}

// Levels along the chain are decibels and add up, while fades are factors and multiply: -6 and -14
// dB with a fade of 0.5 give 0.1 * 0.5 = 0.05. A missing or non-numeric level counts as 0 dB.
void Walk::gains(MixEntry& e, std::size_t count) {
  e.gains.resize(count);
  for (std::size_t j = 0; j < count; ++j) {
    const double t = e.from + static_cast<double>(j) * kControlStep;
    double sum = 0;
    double fade = 1;
    for (const Link& link : chain) {
      // Each link has its own offset, so one mix time becomes a different local time at each level
      // of nesting.
      const core::Time local = ticks(t - link.offset);
      if (link.levels) {
        const core::Value v = link.levels->keyframeValueAt(local);
        if (const double* d = std::get_if<double>(&v)) sum += *d;
      }
      fade *= core::fadeFactor(link.layer->soundFade, link.layer->in, link.layer->out, local, true);
    }
    // At -96 dB or less the gain becomes exactly zero.
    e.gains[j] = sum <= -96 ? 0.0f : static_cast<float>(std::pow(10.0, sum / 20) * fade);
  }
}

void Walk::voice(MixEntry& e, const core::Layer& layer, const std::string& path, double a,
                 std::size_t count) {
  const core::EffectInstance* fx = core::findEffectByMatch(layer, "tarn.voiceIsolation", 0, true);
  if (!fx) return;
  // The model is read once from the stored value, not from keyframes, so it holds for the whole
  // entry.
  int model = 0;
  if (const core::Property* p = fx->param("voice.model")) {
    if (const auto* i = std::get_if<std::int64_t>(&p->value))
      model = static_cast<int>(std::clamp<std::int64_t>(*i, INT32_MIN, INT32_MAX));
    else if (const auto* d = std::get_if<double>(&p->value))
      model = core::saturateToInt32(*d);
  }
  // Retiming can reach source material outside the layer's plain span, so the stretch to isolate
  // comes from the source times actually visited.
  const auto [lo, hi] = valueRange(project, layer, ticks(e.from - a), ticks(e.to - a));
  e.voice = library.isolated(path, model, lo, hi, true);
  e.amounts.assign(count, 1.0f);
  const core::Property* amount = fx->param("voice.amount");
  if (!amount) return;
  for (std::size_t j = 0; j < count; ++j) {
    const core::Value v =
        amount->keyframeValueAt(ticks(e.from + static_cast<double>(j) * kControlStep - a));
    // Percent to a share: 40 gives 0.4 and 150 is held at 1. Points without a number keep the full
    // amount set above.
    if (const double* d = std::get_if<double>(&v))
      e.amounts[j] = static_cast<float>(std::clamp(*d / 100, 0.0, 1.0));
  }
}

void Walk::effects(MixEntry& e, const core::Layer& layer, double a, std::size_t count) {
  for (const core::EffectInstance& fx : layer.effects) {
    if (!fx.enabled || passesOver(fx.effect)) continue;
    const core::EffectDef* def = core::findEffectDef(fx.effect);
    if (!def || def->kind != core::EffectKind::sound) continue;
    MixEffect m;
    m.id = fx.effect;
    // One row per catalogue parameter, in catalogue order, because the processors look parameters
    // up by index.
    m.params.assign(def->params.size(), std::vector<float>(count, 0.0f));
    for (std::size_t p = 0; p < def->params.size(); ++p) {
      const float fallback = soundValue(def->params[p].defaultValue).value_or(0.0f);
      const core::Property* prop = fx.param(def->params[p].match);
      if (!prop) {
        // An instance from an older or damaged file may lack a parameter: it
        // plays at the catalogue default, since 0 Hz or 0 s would make the
        // filters produce NaN and silence the whole mix.
        std::fill(m.params[p].begin(), m.params[p].end(), fallback);
        continue;
      }
      for (std::size_t j = 0; j < count; ++j) {
        const core::Time local = ticks(e.from + static_cast<double>(j) * kControlStep - a);
        const std::optional<float> v = soundValue(prop->keyframeValueAt(local));
        // So does a value that is no number, or one past the float range: as
        // an infinity it would turn the processors' state into NaN.
        m.params[p][j] = v && std::isfinite(*v) ? *v : fallback;
      }
    }
    std::vector<float> values(m.params.size());
    // The tail depends on the parameters, so it is estimated at every tenth control point and the
    // longest is kept, each estimate capped at 30 seconds. Several effects do not add up: 2 s and
    // 5 s give 5 s. footage() later trims the result to the composition's window.
    for (std::size_t j = 0; j < count; j += 10) {
      for (std::size_t p = 0; p < m.params.size(); ++p)
        values[p] = m.params[p][j];
      e.tail = std::max(e.tail, std::min(processorTail(m.id, values), 30.0));
    }
    e.effects.push_back(std::move(m));
  }
}

} // namespace

// Starts the walk at offset 0 with the composition's full duration as the window. An unknown
// composition gives an empty plan.
std::vector<MixEntry> collectSources(const core::Project& project, core::ObjectId comp,
                                     Library& library) {
  Walk walk{project, library, {}, {}};
  const core::CompData* top = project.findComp(comp);
  if (!top) return {};
  walk.composition(comp, 0, 0, seconds(top->duration), 0);
  return std::move(walk.result);
}

// The smallest and largest source time between two local times, given in either order. Sampling
// the way between them matters because a retiming curve may turn around there, leaving the
// extremes away from the ends.
std::pair<double, double> valueRange(const core::Project& project, const core::Layer& layer,
                                     core::Time t0, core::Time t1) {
  const double lo = seconds(std::min(t0, t1));
  const double hi = seconds(std::max(t0, t1));
  const double span = hi - lo;
  // About ten samples a second: 2.55 s gives 25 steps and 26 samples. At least one step keeps the
  // division by n valid for an empty span, and above 400 s the steps grow longer instead of more
  // numerous.
  const double steps = std::clamp(std::trunc(span * 10), 1.0, 4000.0);
  const int n = static_cast<int>(steps);
  double smallest = 1e300;
  double largest = -1e300;
  for (int i = 0; i <= n; ++i) {
    const double s = core::sourceTime(project, layer, ticks(lo + span * i / n));
    smallest = std::min(smallest, s);
    largest = std::max(largest, s);
  }
  return {smallest, largest};
}

} // namespace tarn::audio
