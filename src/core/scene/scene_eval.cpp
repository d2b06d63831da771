#include "core/scene/scene_eval.h"

#include "core/base/hook.h"
#include "core/base/numeric.h"
#include "core/model/evaluate.h"
#include "core/model/expression_hook.h"
#include "core/model/retime.h"
#include "core/scene/layer_build.h"

#include <algorithm>
#include <cmath>

namespace tarn::core {

EvalThreadState& evalThreadState() {
  thread_local EvalThreadState state;
  return state;
}

// The one place where scene building asks for a property's value, so the
// evaluation entry can change without touching the readers.
Value sceneValueAt(const Property& p, Time t) {
  return propertyValueAt(p, t);
}

namespace {

template <class T> const T* valueIn(const Property* p, Time t, Value& holder) {
  if (!p) return nullptr;
  holder = sceneValueAt(*p, t);
  return std::get_if<T>(&holder);
}

template <class T> T read(const Property* p, Time t, T def) {
  Value holder;
  const T* v = valueIn<T>(p, t, holder);
  return v ? *v : def;
}

template <class T> T keyed(const Property* p, Time t, T def) {
  if (!p) return def;
  const Value v = p->keyframeValueAt(t);
  const T* x = std::get_if<T>(&v);
  return x ? *x : def;
}

} // namespace

double contentNumber(const Layer& layer, std::string_view key, Time t, double def) {
  return read<double>(layer.contentProperty(key), t, def);
}
Vec2 contentPoint(const Layer& layer, std::string_view key, Time t, Vec2 def) {
  return read<Vec2>(layer.contentProperty(key), t, def);
}
Color contentColor(const Layer& layer, std::string_view key, Time t, Color def) {
  return read<Color>(layer.contentProperty(key), t, def);
}
bool contentBool(const Layer& layer, std::string_view key, Time t, bool def) {
  return read<bool>(layer.contentProperty(key), t, def);
}
std::int64_t contentInt(const Layer& layer, std::string_view key, Time t, std::int64_t def) {
  return read<std::int64_t>(layer.contentProperty(key), t, def);
}
std::string contentText(const Layer& layer, std::string_view key, Time t, std::string def) {
  const Property* p = layer.contentProperty(key);
  if (!p) return def;
  Value v = sceneValueAt(*p, t);
  if (std::string* s = std::get_if<std::string>(&v)) return std::move(*s);
  return def;
}

double transformNumber(const Layer& layer, std::string_view key, Time t, double def) {
  const Property* p = layer.transformProperty(key);
  Value holder;
  const double* d = valueIn<double>(p, t, holder);
  if (!d) return def;
  if (key == "transform.positionZ" || key == "transform.pointOfInterestZ")
    return *d + zModifierOffset(layer, *p, t);
  return *d;
}

Vec2 transformPoint(const Layer& layer, std::string_view key, Time t, Vec2 def) {
  return read<Vec2>(layer.transformProperty(key), t, def);
}

namespace {

template <class T> T readIn(const LayerBuild& b, const Property* p, Time t, T def) {
  if (!p) return def;
  Value v = layerValueAt(b, *p, t);
  if (T* x = std::get_if<T>(&v)) return std::move(*x);
  return def;
}

} // namespace

double contentNumber(const LayerBuild& b, std::string_view key, Time t, double def) {
  return readIn<double>(b, b.layer.contentProperty(key), t, def);
}
Vec2 contentPoint(const LayerBuild& b, std::string_view key, Time t, Vec2 def) {
  return readIn<Vec2>(b, b.layer.contentProperty(key), t, def);
}
Color contentColor(const LayerBuild& b, std::string_view key, Time t, Color def) {
  return readIn<Color>(b, b.layer.contentProperty(key), t, def);
}
bool contentBool(const LayerBuild& b, std::string_view key, Time t, bool def) {
  return readIn<bool>(b, b.layer.contentProperty(key), t, def);
}
std::int64_t contentInt(const LayerBuild& b, std::string_view key, Time t, std::int64_t def) {
  return readIn<std::int64_t>(b, b.layer.contentProperty(key), t, def);
}
std::string contentText(const LayerBuild& b, std::string_view key, Time t, std::string def) {
  return readIn<std::string>(b, b.layer.contentProperty(key), t, std::move(def));
}

double transformNumber(const LayerBuild& b, std::string_view key, Time t, double def) {
  const Property* p = b.layer.transformProperty(key);
  if (!p) return def;
  const Value v = layerValueAt(b, *p, t);
  const double* d = std::get_if<double>(&v);
  if (!d) return def;
  if (key == "transform.positionZ" || key == "transform.pointOfInterestZ")
    return *d + zModifierOffset(b.project, b.layer, *p, t);
  return *d;
}

Vec2 transformPoint(const LayerBuild& b, std::string_view key, Time t, Vec2 def) {
  return readIn<Vec2>(b, b.layer.transformProperty(key), t, def);
}

double compRendererNumber(const CompData& comp, std::string_view key, Time t, double def) {
  return keyed<double>(comp.rendererProperty(key), t, def);
}
std::int64_t compRendererInt(const CompData& comp, std::string_view key, Time t, std::int64_t def) {
  return keyed<std::int64_t>(comp.rendererProperty(key), t, def);
}

double finiteOr(double v, double def) {
  return std::isfinite(v) ? v : def;
}

std::int32_t clampedInt(double v, double lo, double hi) {
  // NaN fails every comparison; it takes the low end rather than reaching the cast.
  const double c = v >= lo ? std::min(v, hi) : lo;
  return saturateToInt32(std::trunc(c));
}

bool layerActiveAt(const Layer& layer, Time t) {
  const Time s = t - evalThreadState().subframeOffset;
  return layer.in <= s && s < layer.out;
}

Time layerSampleTime(const Layer& layer, Time t) {
  if (evalThreadState().subframeOffset == 0) return t;
  return std::clamp(t, layer.in, std::max(layer.in, layer.out - 1));
}

// ---- plug-in effect hooks ----

namespace {

using HookMap = std::map<std::string, PluginEffectHook>;

Hook<HookMap>& hookMap() {
  static Hook<HookMap> h;
  return h;
}

} // namespace

std::map<std::string, PluginEffectHook> pluginEffectHooks() {
  const HookMap* m = hookMap().get();
  return m ? *m : HookMap{};
}

void registerPluginEffectHook(std::string prefix, PluginEffectHook hook) {
  hookMap().update([&](HookMap& m) { m[std::move(prefix)] = std::move(hook); });
}

const PluginEffectHook* findPluginEffectHook(std::string_view match) {
  const HookMap* m = hookMap().get();
  if (!m) return nullptr;
  for (const auto& [prefix, hook] : *m)
    if (hook && match.starts_with(prefix)) return &hook;
  return nullptr;
}

// ---- footage ranges ----

namespace {

double rateOf(const FootageData& f) {
  return f.rate.den != 0 ? static_cast<double>(f.rate.num) / f.rate.den : 0.0;
}

} // namespace

FrameRange footageFrameRange(const Layer& layer, const FootageData& footage) {
  const std::int64_t n = footage.frameCount();
  if (layer.sourceOut <= layer.sourceIn) return {0, n - 1};
  const double fps = rateOf(footage);
  FrameRange r;
  r.first = std::clamp<std::int64_t>(
      saturateToInt64(finiteOr(std::floor(toSeconds(layer.sourceIn) * fps + 1e-6), 0)), 0, n - 1);
  r.last = std::clamp<std::int64_t>(
      saturateToInt64(finiteOr(std::ceil(toSeconds(layer.sourceOut) * fps - 1e-6), 0)) - 1, r.first,
      n - 1);
  return r;
}

std::vector<FootageStart> upcomingFootageStarts(const Project& project, ObjectId compId, Time from,
                                                Time to) {
  std::vector<FootageStart> out;
  const CompData* comp = project.findComp(compId);
  if (!comp) return out;
  for (const Layer& layer : comp->layers) {
    if (layer.kind != LayerKind::Footage || !layer.visible || layer.streams == LayerStreams::Sound)
      continue;
    if (!(layer.in > from && layer.in <= to)) continue;
    const Item* item = project.findItem(layer.source);
    const FootageData* f = item ? item->footage() : nullptr;
    if (!f || !f->video || f->audioOnly) continue;
    const std::int64_t n = f->frameCount();
    const double position = sourceTime(project, layer, layer.in) * rateOf(*f);
    FootageStart s;
    s.layerId = layer.id;
    s.path = f->path;
    s.proxyPath = f->proxy;
    s.startFrame = std::clamp<std::int64_t>(
        saturateToInt64(finiteOr(std::floor(position + 1e-6), 0)), 0, n - 1);
    const FrameRange range = footageFrameRange(layer, *f);
    s.firstFrame = range.first;
    s.lastFrame = range.last;
    out.push_back(std::move(s));
  }
  return out;
}

bool isMaskEffect(std::string_view match) {
  return match == "tarn.rectMask" || match == "tarn.circleMask" || match == "tarn.polyMask";
}

bool isAffine(const Mat3& m) {
  return m.m[6] == 0 && m.m[7] == 0 && m.m[8] == 1;
}

} // namespace tarn::core
