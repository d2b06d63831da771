/*
 * Turns a plug-in's modifier entry into a definition with settings, and runs its modify() on
 * property values. evaluateModifier() finds the entry by the modifier's type; runModify() then
 * packs the value, the settings at the current time and the keys into one argument record and
 * makes the guarded call. During that call the plug-in can call back into sample() to read the
 * property at other times. The record and what it points to belong to runModify()'s frame, so they
 * are valid only until modify() returns. Whatever fails on the way, the incoming value is returned
 * unchanged.
 */
#include "plugins/qlx/modifiers.h"

#include "plugins/qlx/entries.h"
#include "plugins/qlx/guard.h"
#include "plugins/qlx/host_api.h"
#include "plugins/qlx/registry_state.h"

#include <chrono>
#include <cmath>
#include <cstddef>
#include <memory>

namespace tarn::qlx {

namespace {

bool nonZero(double v) {
  return v != 0 || std::isnan(v);
}

// The argument record with what the sampling callback needs after it.
struct ModifyCall {
  // Must stay the first member: sample() gets a pointer to this and casts it back to the whole
  // ModifyCall.
  ModifyArgs args{};
  const core::Property* property = nullptr;
  double offset = 0; // property time in seconds minus the plug-in's time
};

// Fills one or two components. A number leaves the second at 0, and a value that is neither number
// nor point gives zeros.
void writeComponents(const core::Value& value, std::int32_t count, double* out) {
  out[0] = 0;
  if (count > 1) out[1] = 0;
  if (const auto* d = std::get_if<double>(&value)) {
    out[0] = *d;
  } else if (const auto* p = std::get_if<core::Vec2>(&value)) {
    out[0] = p->x;
    if (count > 1) out[1] = p->y;
  }
}

// The plug-in calls this, so no exception may leave it; after one, an output not yet reached keeps
// what it held.
void sample(const ModifyArgs* args, double t, double* value, double* velocity) noexcept {
  if (!args) return;
  try {
    const auto* call = reinterpret_cast<const ModifyCall*>(args);
    const core::Time at = core::secondsToTime(t + call->offset);
    if (value) writeComponents(call->property->keyframeValueAt(at), args->count, value);
    if (velocity) {
      const std::optional<core::Value> rate = call->property->velocityAt(at);
      writeComponents(rate ? *rate : core::Value(0.0), args->count, velocity);
    }
  } catch (...) {
  }
}

// A few settings and keys live on the stack; more go to the heap. Only the
// elements in use are made: clearing all N slots cost more than filling
// the few a modifier has.
template <class T, std::size_t N> class SmallList {
public:
  explicit SmallList(std::size_t n) : size_(n) {
    if (n > N)
      heap_.resize(n);
    else
      std::uninitialized_value_construct_n(local(), n);
  }
  // Uses the same size test as the constructor: with N = 8, eight elements live in storage_ and
  // are destroyed here, nine live in heap_, which destroys its own.
  ~SmallList() {
    if (size_ <= N) std::destroy_n(local(), size_);
  }
  // A member-wise copy would duplicate the raw bytes of live objects and destroy them twice.
  SmallList(const SmallList&) = delete;
  SmallList& operator=(const SmallList&) = delete;
  T* data() { return size_ > N ? heap_.data() : local(); }
  std::size_t size() const { return size_; }

private:
  T* local() { return reinterpret_cast<T*>(storage_); }

  std::size_t size_;
  alignas(T) std::byte storage_[N * sizeof(T)];
  std::vector<T> heap_;
};

} // namespace

core::ModifierDef makeModifierDef(const Entry& entry) {
  core::ModifierDef def;
  def.type = entry.id;
  def.label = entry.displayName();
  def.mask = static_cast<std::int32_t>(entry.modifier.fits & 3u);
  for (const ParamDesc& param : entry.params) {
    const std::string key = paramKey(entry.id, param.id);
    const std::string name = param.name ? param.name : "";
    if (param.kind == TARN_PARAM_CHECKBOX) {
      def.settings.push_back(core::makeProperty(key, name, nonZero(param.value[0])));
      continue;
    }
    std::optional<double> min, max;
    // Min and max both 0 mean no limits. If either differs, both apply: 0 and 100 give a range
    // that starts at 0.
    if (nonZero(param.min) || nonZero(param.max)) {
      min = param.min;
      max = param.max;
    }
    def.settings.push_back(core::makeProperty(key, name, param.value[0], min, max));
    if (param.kind == TARN_PARAM_VALUE) def.pointSettings.push_back(key);
  }
  return def;
}

core::Value evaluateModifier(const core::Modifier& modifier, const core::Property& property,
                             core::Value value, const core::ModifierTime& time) {
  const Entry* entry = findModifierEntry(modifier.type);
  if (!entry) return value;
  return runModify(*entry, modifier, property, std::move(value), time);
}

core::Value runModify(const Entry& entry, const core::Modifier& modifier,
                      const core::Property& property, core::Value value,
                      const core::ModifierTime& time) {
  double components[2] = {0, 0};
  std::int32_t count = 0;
  if (const auto* d = std::get_if<double>(&value)) {
    count = 1;
    components[0] = *d;
  } else if (const auto* p = std::get_if<core::Vec2>(&value)) {
    count = 2;
    components[0] = p->x;
    components[1] = p->y;
  } else {
    return value;
  }
  Bundle& bundle = *entry.bundle;
  // Set by reportCrash(); from then on all modifiers of this bundle pass values through.
  if (bundle.crashed.load()) return value;

  const std::size_t settingCount = modifier.settings.size();
  // Holds the evaluated settings, while the list below only points to them or into the modifier.
  // Neither list changes size after this, so those pointers stay valid through the call.
  SmallList<core::Value, 8> settingValues(settingCount);
  SmallList<ScopeParam, 8> settings(settingCount);
  for (std::size_t i = 0; i < settingCount; ++i) {
    const core::Property& setting = modifier.settings[i];
    const bool scaled = count == 2 && std::holds_alternative<core::Vec2>(setting.value);
    // A setting without keys or scale is its own value: read where it is.
    const core::Value* read = &setting.value;
    if (!setting.keys.empty() || scaled) {
      core::Value& v = settingValues.data()[i];
      v = setting.keyframeValueAt(time.t);
      // Point settings are scaled only when the modified value is itself a point: (10, 20) with
      // pointScale (2, 0.5) reaches the plug-in as (20, 10).
      if (auto* point = std::get_if<core::Vec2>(&v); point && count == 2) {
        point->x *= time.pointScale.x;
        point->y *= time.pointScale.y;
      }
      read = &v;
    }
    settings.data()[i] = {std::string_view(setting.match), read};
  }
  ParamScope scope;
  scope.entry = &entry;
  scope.params = settings.data();
  scope.paramCount = settingCount;

  ModifyCall call;
  call.property = &property;
  // With the property at 5 s and the plug-in's clock at 2 s the offset is 3. A key at 4 s is then
  // handed over as 1 s, and sample() asked for 1 s reads the property at 4 s.
  call.offset = core::toSeconds(time.t) - time.seconds;
  SmallList<ModifyKey, 16> keys(property.keys.size());
  for (std::size_t i = 0; i < property.keys.size(); ++i) {
    const core::Keyframe& key = property.keys[i];
    ModifyKey& out = keys.data()[i];
    out = {core::toSeconds(key.t) - call.offset, {0, 0}, 0};
    writeComponents(key.v, 2, out.value);
  }
  ModifyArgs& args = call.args;
  args.size = sizeof(ModifyArgs);
  args.host = hostApi();
  args.params = &scope;
  args.count = count;
  args.values = components;
  args.time = time.seconds;
  args.duration = time.duration;
  args.frameRate = time.fps;
  args.seed = time.seed;
  args.keys = keys.data();
  args.keyCount = static_cast<std::int32_t>(keys.size());
  args.sample = sample;

  const auto modify = entry.modifier.modify;
  std::int32_t result = 0;
  const auto start = std::chrono::steady_clock::now();
  unsigned long code = 0;
  {
    BundleCall running(&bundle);
    code = guarded([&result, modify, &args] { result = modify(&args); });
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (code != 0) {
    bundle.reportCrash("modify", code, 0, entry.displayName());
    // Returns the original rather than components, which the plug-in may have half written.
    return value;
  }
  const auto ns = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
  entry.calls.fetch_add(1, std::memory_order_relaxed);
  entry.totalNs.fetch_add(ns, std::memory_order_relaxed);
  std::uint64_t most = entry.maxNs.load(std::memory_order_relaxed);
  // A failed exchange reloads most, so the loop ends once this time is stored or another thread
  // has stored one at least as long.
  while (ns > most && !entry.maxNs.compare_exchange_weak(most, ns, std::memory_order_relaxed)) {
  }
  if (result != 0) return value;
  // One NaN or infinite component discards the whole result, so a point is never half modified.
  for (std::int32_t i = 0; i < count; ++i)
    if (!std::isfinite(components[i])) return value;
  if (count == 1) return components[0];
  return core::Vec2{components[0], components[1]};
}

} // namespace tarn::qlx
