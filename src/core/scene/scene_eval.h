#pragma once
// What every part of scene building shares: the calling thread's evaluation
// state, typed property readers with defaults, layer timing, the plug-in
// effect hooks, footage frame ranges and two small tests.
#include "core/base/matrix.h"
#include "core/base/time.h"
#include "core/base/value.h"
#include "core/model/project.h"
#include "core/scene/scene_effect.h"

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::core {

struct LayerBuild;

// A property present with a value of a kind that the reader cannot accept.
// It ends the frame being built; the caller reports it.
class ValueKindError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Per-thread state of scene building; all zero when a thread starts.
struct EvalThreadState {
  Time subframeOffset = 0;       // sample time − frame centre during a motion-blur sample
  std::int32_t precompDepth = 0; // nested composition frames being built
  std::int32_t timeSampleDepth = 0;
  bool offsetCopyActive = false;
  // The colour corrector's "before" view: graded layers are drawn with only
  // their input transform and tone mapping. Set by the frame request.
  bool showingBefore = false;
  // Compositions whose frames are being built on this thread, outermost
  // first: a layer whose source is among them would build itself again.
  std::vector<const CompData*> compStack;
};

EvalThreadState& evalThreadState();

// Sets one field of the thread state for a scope and restores it on every
// exit, exceptions included.
template <class T> class ScopedValue {
public:
  ScopedValue(T& slot, T value) : slot_(slot), saved_(slot) { slot_ = std::move(value); }
  ~ScopedValue() { slot_ = std::move(saved_); }
  ScopedValue(const ScopedValue&) = delete;
  ScopedValue& operator=(const ScopedValue&) = delete;

private:
  T& slot_;
  T saved_;
};

// The evaluated value of a property at t (keys, expression, modifiers),
// for the project that the build installed on this thread.
Value sceneValueAt(const Property& p, Time t);

// Readers of the layer's contents and transform lists: the default when the
// property is missing or holds another kind.
double contentNumber(const Layer& layer, std::string_view key, Time t, double def);
Vec2 contentPoint(const Layer& layer, std::string_view key, Time t, Vec2 def);
Color contentColor(const Layer& layer, std::string_view key, Time t, Color def);
bool contentBool(const Layer& layer, std::string_view key, Time t, bool def);
std::int64_t contentInt(const Layer& layer, std::string_view key, Time t, std::int64_t def);
std::string contentText(const Layer& layer, std::string_view key, Time t, std::string def);
// Z position and Z point of interest include the depth that modifiers of
// the matching 2D point give.
double transformNumber(const Layer& layer, std::string_view key, Time t, double def);
Vec2 transformPoint(const Layer& layer, std::string_view key, Time t, Vec2 def);
// The same readers for the layer of a build, through its explicit evaluation
// context: what scene building calls.
double contentNumber(const LayerBuild& b, std::string_view key, Time t, double def);
Vec2 contentPoint(const LayerBuild& b, std::string_view key, Time t, Vec2 def);
Color contentColor(const LayerBuild& b, std::string_view key, Time t, Color def);
bool contentBool(const LayerBuild& b, std::string_view key, Time t, bool def);
std::int64_t contentInt(const LayerBuild& b, std::string_view key, Time t, std::int64_t def);
std::string contentText(const LayerBuild& b, std::string_view key, Time t, std::string def);
double transformNumber(const LayerBuild& b, std::string_view key, Time t, double def);
Vec2 transformPoint(const LayerBuild& b, std::string_view key, Time t, Vec2 def);
// Renderer settings from keyframes alone (no expression, no modifier).
double compRendererNumber(const CompData& comp, std::string_view key, Time t, double def);
std::int64_t compRendererInt(const CompData& comp, std::string_view key, Time t, std::int64_t def);

// A number that becomes a count, index or seed: a non-finite value (from an
// expression) reads as the default, so no integer conversion ever sees it.
double finiteOr(double v, double def);
// Clamped and truncated towards zero.
std::int32_t clampedInt(double v, double lo, double hi);

// in ≤ t − subframeOffset < out.
bool layerActiveAt(const Layer& layer, Time t);
// t itself outside a motion-blur sample; else t kept inside the layer's span.
Time layerSampleTime(const Layer& layer, Time t);

// Offsets (seconds from the evaluation time) at which a plug-in effect needs
// the picture beneath its layer.
using PluginEffectHook = std::function<std::vector<double>(const SceneEffect&)>;
// A snapshot of the hooks by prefix, in byte order of the prefixes.
std::map<std::string, PluginEffectHook> pluginEffectHooks();
// Replaces an earlier hook of the same prefix. Safe while frames are built:
// a build keeps the hooks it started with.
void registerPluginEffectHook(std::string prefix, PluginEffectHook hook);
// The first non-empty hook whose prefix begins `match`; null when none. The
// pointer stays valid until exit.
const PluginEffectHook* findPluginEffectHook(std::string_view match);

struct FrameRange {
  std::int64_t first = 0;
  std::int64_t last = -1;
};
// The frames of a footage item that a footage layer uses.
FrameRange footageFrameRange(const Layer& layer, const FootageData& footage);

struct FootageStart {
  ObjectId layerId = 0;
  std::string path;
  std::string proxyPath;
  std::int64_t startFrame = 0;
  std::int64_t firstFrame = 0;
  std::int64_t lastFrame = 0;
};
// Visible video footage layers whose in point lies in (from, to], in layer order.
std::vector<FootageStart> upcomingFootageStarts(const Project& project, ObjectId compId, Time from,
                                                Time to);

bool isMaskEffect(std::string_view match);
// No perspective: the last row is exactly (0, 0, 1).
bool isAffine(const Mat3& m);

} // namespace tarn::core
