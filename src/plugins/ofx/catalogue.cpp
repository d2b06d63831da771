/*
 * Turns described plug-in records into effect catalogue rows and connects those rows to the host.
 * The install call keeps the records and picks one version per id under the registry's lock, then
 * builds each row from a layer picker per clip followed by the converted parameters. Slider hints
 * gathered on the way travel in one list beside the rows to core::addEffectDefs. The callbacks are
 * registered after the rows are added, and the menu and visibility ones answer only for names that
 * begin with the shared prefix.
 */
#include "plugins/ofx/catalogue.h"

#include "core/base/numeric.h"
#include "core/editing/param_menu.h"
#include "core/editing/param_visibility.h"
#include "core/scene/scene_eval.h"
#include "effects/registry.h"
#include "platform/log.h"
#include "plugins/ofx/effect.h"
#include "plugins/ofx/registry.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>

namespace tarn::ofx {

namespace {

constexpr const char* kPrefix = "ofx.";
constexpr double kFrameWidth = 1920, kFrameHeight = 1080; // pixels of a non-normalised default

// Plug-ins say "unlimited" with huge values; those give no limit.
bool usableLimit(double v) {
  // NaN, both infinities and anything from 1e15 up in size are refused, on the negative side too;
  // the definition then keeps the limit it started with.
  return std::isfinite(v) && std::fabs(v) < 1e15;
}

double component(const std::vector<double>& values, std::size_t i, double fallback) {
  // Plug-ins may give fewer values than a parameter has components, so a missing one takes the
  // fallback instead of being read past the end.
  return i < values.size() ? values[i] : fallback;
}

std::int32_t digitsPrecision(const ParamInfo& p) {
  // A negative digit count falls back to 3 and large ones stop at 6: -1 gives 3, 2 stays 2, 9
  // gives 6.
  return p.digits < 0 ? 3 : std::min(p.digits, 6);
}

// Reads the first component only. Each limit is taken on its own, but a slider hint needs both
// ends usable. The hint is filed under def.match, so the caller must have set that key before
// calling.
void applyNumberLimits(core::ParamDef& def, const ParamInfo& p, bool integer,
                       std::vector<core::SliderHint>& hints) {
  if (!p.min.empty() && usableLimit(p.min[0])) def.min = p.min[0];
  if (!p.max.empty() && usableLimit(p.max[0])) def.max = p.max[0];
  def.precision = integer ? 0 : digitsPrecision(p);
  if (!p.displayMin.empty() && !p.displayMax.empty() && usableLimit(p.displayMin[0]) &&
      usableLimit(p.displayMax[0]))
    hints.push_back({def.match, p.displayMin[0], p.displayMax[0]});
}

core::Vec2 pointDefault(const ParamInfo& p) {
  const double x = component(p.defaults, 0, 0.5), y = component(p.defaults, 1, 0.5);
  // OpenFX points have y up; the catalogue's fractions run from the top left.
  if (p.normalisedDefault) return {x, 1 - y};
  // With the y axis flipped, a default of (480, 270) pixels becomes (0.25, 0.75).
  return {x / kFrameWidth, 1 - y / kFrameHeight};
}

core::Value menuDefault(const ParamInfo& p) {
  // Without options the upper bound below would be -1, and std::clamp requires the lower bound not
  // to exceed the upper.
  if (p.options.empty()) return std::int64_t(0);
  // The default arrives as a double, so it is saturated before it is clamped to the list. With
  // four options, 9 gives index 3 and -2 gives index 0.
  const std::int64_t index = core::saturateToInt64(component(p.defaults, 0, 0));
  return std::clamp<std::int64_t>(index, 0, std::int64_t(p.options.size()) - 1);
}

// Gives exactly one key per option: surplus enum values are cut off, and missing or empty ones
// take the option's own text. Values {"a"} with options {"A", "B"} give {"a", "B"}.
std::vector<std::string> menuKeys(const ParamInfo& p) {
  std::vector<std::string> keys = p.enumValues;
  keys.resize(p.options.size());
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i].empty()) keys[i] = p.options[i];
  return keys;
}

// Binary, index and id together identify a record, so installing the same list twice adds nothing,
// while the same id found in two binaries is kept twice.
bool alreadyDescribed(const std::vector<PluginInfo>& list, const PluginInfo& r) {
  return std::any_of(list.begin(), list.end(), [&](const PluginInfo& p) {
    return p.binary == r.binary && p.index == r.index && p.id == r.id;
  });
}

// Clips come first, then parameters in the plug-in's order, with each Z companion directly behind
// the parameter it completes. A parameter type without a catalogue form is left out of the row.
core::EffectDef makeRow(const PluginInfo& plugin, std::vector<core::SliderHint>& hints) {
  core::EffectDef row;
  row.match = effectId(plugin.id);
  row.name = plugin.label.empty() ? plugin.id : plugin.label;
  row.category = "OFX";
  row.renders = true;
  row.kind = core::EffectKind::picture;
  for (const ClipInfo& clip : plugin.clips) {
    core::ParamDef layer;
    layer.match = clipKey(plugin.id, clip.name);
    layer.label = clip.label;
    layer.defaultValue = std::int64_t(0); // no layer
    layer.layerPicker = true;
    row.params.push_back(std::move(layer));
  }
  for (const ParamInfo& param : plugin.params) {
    std::optional<core::ParamDef> def = makeParamDef(plugin, param, hints);
    if (!def) continue;
    // Read before the move below, because a moved-from definition can no longer be relied on.
    const bool hasCompanion = def->companion != nullptr;
    row.params.push_back(std::move(*def));
    if (hasCompanion) row.params.push_back(makeZParamDef(plugin, param, hints));
  }
  return row;
}

void registerCallbacks() {
  effects::Registry::addExternal(
      kPrefix,
      [](gpu::Context& context, const std::string& id) -> std::unique_ptr<effects::Effect> {
        // The record is looked up when an effect is created, not when the callback is registered,
        // so one registration serves all plug-ins. An id without a record gives no effect.
        std::optional<PluginInfo> info = pluginForEffect(id);
        if (!info) return nullptr;
        return std::make_unique<OfxEffect>(context, std::move(*info));
      });
  core::registerPluginEffectHook(kPrefix, neededSeconds);
  core::setParamMenuProvider(
      [](std::uint64_t effect, std::string_view key) -> std::optional<core::ParamMenu> {
        if (!key.starts_with(kPrefix)) return std::nullopt;
        return findParamMenu(effect, key);
      });
  core::setParamVisibilityProvider(
      [](const core::EffectInstance& instance, std::string_view key) -> std::optional<bool> {
        if (!instance.effect.starts_with(kPrefix)) return std::nullopt;
        return findParamVisibility(instance, key);
      });
  installOverlayHost();
}

} // namespace

// The order of the tests matters, because one OpenFX type can have several meanings. Fractions of
// width or height are taken out before the plain numbers, and positions and sizes before the plain
// 2D and 3D types; tested later, they would be handled as ordinary values.
std::optional<core::ParamDef> makeParamDef(const PluginInfo& plugin, const ParamInfo& p,
                                           std::vector<core::SliderHint>& hints) {
  core::ParamDef def;
  def.match = paramKey(plugin.id, p.name);
  def.label = p.label.empty() ? p.name : p.label;
  if (!p.group.empty()) def.group = core::internString(p.group);
  if (p.secret) def.visibleIf = "never";
  const std::string& t = p.type;
  const SpatialKind spatial = spatialKind(t, p);
  if (spatial == SpatialKind::FractionOfWidth || spatial == SpatialKind::FractionOfHeight) {
    // Kept as the fraction the plug-in gave and made canonical with each
    // layer's size; its limits are canonical, so none applies here.
    def.defaultValue = component(p.defaults, 0, 0);
    // A fraction needs at least three decimals to be useful: 1 digit is raised to 3, while 5 stays
    // 5.
    def.precision = std::max(digitsPrecision(p), 3);
  } else if (t == "OfxParamTypeDouble" || t == "OfxParamTypeInteger") {
    def.defaultValue = component(p.defaults, 0, 0);
    applyNumberLimits(def, p, t == "OfxParamTypeInteger", hints);
    // Must follow applyNumberLimits, which sets the precision from the plug-in's digits and would
    // otherwise overwrite this one.
    if (t == "OfxParamTypeDouble" && p.doubleType == "OfxParamDoubleTypeAngle") def.precision = 1;
  } else if (t == "OfxParamTypeBoolean") {
    def.defaultValue = component(p.defaults, 0, 0) != 0; // NaN counts as true
  } else if (t == "OfxParamTypeChoice") {
    def.defaultValue = menuDefault(p);
    def.menu = p.options;
    // The order list is used only when it has one entry per option; with any other length, values
    // and options could not be paired.
    if (p.choiceOrder.size() == p.options.size() && !p.options.empty())
      def.menuValues = p.choiceOrder;
  } else if (t == "OfxParamTypeStrChoice") {
    def.defaultValue = p.defaultText;
    def.menu = p.options;
    def.menuKeys = menuKeys(p);
  } else if (t == "OfxParamTypeRGB" || t == "OfxParamTypeRGBA") {
    // Missing colour components become 0, but a missing alpha becomes 1, so an incomplete default
    // stays opaque. RGB is given alpha 1 whatever its list holds.
    def.defaultValue = core::Color{component(p.defaults, 0, 0), component(p.defaults, 1, 0),
                                   component(p.defaults, 2, 0),
                                   t == "OfxParamTypeRGBA" ? component(p.defaults, 3, 1) : 1.0};
  } else if (spatial == SpatialKind::Position) {
    def.defaultValue = pointDefault(p);
    def.layerPoint = true;
  } else if ((spatial == SpatialKind::Size && p.normalisedDefault) ||
             spatial == SpatialKind::NormalisedSize) {
    // A size given as fractions of the project: each layer's own size in
    // canonical pixels when the effect is added.
    def.defaultValue = core::Vec2{component(p.defaults, 0, 0), component(p.defaults, 1, 0)};
    def.pointMode = 1;
    def.precision = digitsPrecision(p);
  } else if (t == "OfxParamTypeDouble2D" || t == "OfxParamTypeInteger2D" ||
             t == "OfxParamTypeDouble3D" || t == "OfxParamTypeInteger3D") {
    // A Vec2 has room for two components. The third of a 3D parameter lives in a companion
    // definition, which makeRow requests when it sees the companion key set here.
    def.defaultValue = core::Vec2{component(p.defaults, 0, 0), component(p.defaults, 1, 0)};
    const bool integer = t == "OfxParamTypeInteger2D" || t == "OfxParamTypeInteger3D";
    def.precision = integer ? 0 : digitsPrecision(p);
    if (t == "OfxParamTypeDouble3D" || t == "OfxParamTypeInteger3D")
      def.companion = core::internString(paramKeyZ(plugin.id, p.name));
  } else if (t == "OfxParamTypeString") {
    def.defaultValue = p.defaultText;
  } else if (t == "OfxParamTypePushButton") {
    def.defaultValue = std::int64_t(0);
    def.button = true;
  } else if (t == "OfxParamTypeCustom") {
    def.defaultValue = p.defaultText;
    def.visibleIf = "never";
  } else {
    return std::nullopt;
  }
  return def;
}

// Describes component index 2 of a 3D parameter. Its key comes from the same paramKeyZ call that
// makeParamDef uses for the companion name, and the two must stay equal for the pair to find each
// other.
core::ParamDef makeZParamDef(const PluginInfo& plugin, const ParamInfo& p,
                             std::vector<core::SliderHint>& hints) {
  core::ParamDef def;
  def.match = paramKeyZ(plugin.id, p.name);
  def.label = (p.label.empty() ? p.name : p.label) + " Z";
  if (!p.group.empty()) def.group = core::internString(p.group);
  def.defaultValue = component(p.defaults, 2, 0);
  // A list with fewer than three entries says nothing about Z, so no limit is taken from it.
  if (p.min.size() >= 3 && usableLimit(p.min[2])) def.min = p.min[2];
  if (p.max.size() >= 3 && usableLimit(p.max[2])) def.max = p.max[2];
  def.precision = p.type == "OfxParamTypeInteger3D" ? 0 : digitsPrecision(p);
  if (p.displayMin.size() >= 3 && p.displayMax.size() >= 3 && usableLimit(p.displayMin[2]) &&
      usableLimit(p.displayMax[2]))
    hints.push_back({def.match, p.displayMin[2], p.displayMax[2]});
  def.isCompanion = true;
  return def;
}

namespace {

// A renderer bridge of another host that presents itself as a plug-in; it
// is never kept, listed or installed.
constexpr std::string_view kExcludedId = "com.blackmagicdesign.DaVinciResolveOpenFXRenderer";

// Major decides before minor, so 2.0 is newer than 1.9. Equal versions are not newer in either
// direction, which is what lets the first of equals stay.
bool newer(const PluginInfo& a, const PluginInfo& b) {
  if (a.versionMajor != b.versionMajor) return a.versionMajor > b.versionMajor;
  return a.versionMinor > b.versionMinor;
}

// For each id among the usable records, the one to install: the highest
// major version, the highest minor within it, the first of equals.
std::map<std::string, const PluginInfo*> newestById(const std::vector<PluginInfo>& records) {
  // Holds pointers into the caller's vector, so the map is valid only while that vector lives and
  // is not resized.
  std::map<std::string, const PluginInfo*> newest;
  for (const PluginInfo& record : records) {
    if (!record.usable() || record.id == kExcludedId) continue;
    // A first look-up creates a null slot, which the next line takes as "nothing chosen yet".
    const PluginInfo*& slot = newest[record.id];
    if (!slot || newer(record, *slot)) slot = &record;
  }
  return newest;
}

} // namespace

// Can be called again: records already kept and effects already installed are skipped, and the
// result counts only the rows added by this call.
int install(const std::vector<PluginInfo>& records) {
  std::vector<core::EffectDef> rows;
  std::vector<core::SliderHint> hints;
  std::vector<std::string> older;
  {
    HostRegistry& r = hostRegistry();
    // Covers the registry's lists while they are read and extended; it is released before the
    // logging, the catalogue update and the callback registration.
    std::lock_guard lock(r.mutex);
    for (const PluginInfo& record : records)
      if (record.id != kExcludedId && !alreadyDescribed(r.describedPlugins, record))
        r.describedPlugins.push_back(record);
    const std::map<std::string, const PluginInfo*> newest = newestById(records);
    for (const PluginInfo& record : records) {
      if (!record.usable() || record.id == kExcludedId) continue;
      // Addresses are compared, not versions, so exactly one record per id gets through even among
      // equals. The look-up cannot throw, since newestById filters the records by the same two
      // conditions.
      if (const PluginInfo* chosen = newest.at(record.id); chosen != &record) {
        if (newer(*chosen, record)) older.push_back(record.id); // equals: the first one stays
        continue;
      }
      // Older versions have been passed over by now, so turning an id off does not bring back its
      // 1.0 in place of 2.0.
      if (r.disabledIds.contains(record.id)) continue;
      const std::string id = effectId(record.id);
      if (r.installedEffects.contains(id) || core::findEffectDef(id)) continue;
      rows.push_back(makeRow(record, hints));
      // Entered at once, so a later record that leads to the same effect id fails the check above.
      r.installedEffects.emplace(id, record);
    }
  }
  for (const std::string& id : older)
    platform::log("OFX: older version of " + id + " not installed");
  std::stable_sort(
      rows.begin(), rows.end(),
      [](const core::EffectDef& a, const core::EffectDef& b) { return a.name < b.name; });
  // Counted here because the next line moves the rows away.
  const int added = int(rows.size());
  core::addEffectDefs(std::move(rows), hints);
  registerCallbacks();
  return added;
}

} // namespace tarn::ofx
