#include "core/model/modifier_eval.h"

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/model/modifier_table.h"

namespace tarn::core {
namespace {

// Published snapshots: readers load the current one without a lock; a writer
// copies, changes and publishes under its lock. Snapshots are never freed,
// so a reader in the middle of a walk is never left with a dangling map.
template <typename T> class Published {
public:
  explicit Published(T initial) {
    versions_.push_back(std::make_unique<const T>(std::move(initial)));
    current_.store(versions_.back().get(), std::memory_order_release);
  }
  const T& read() const { return *current_.load(std::memory_order_acquire); }
  template <typename Edit> void write(Edit edit) {
    std::lock_guard lock(writer_);
    auto next = std::make_unique<T>(*current_.load(std::memory_order_acquire));
    edit(*next);
    versions_.push_back(std::move(next));
    current_.store(versions_.back().get(), std::memory_order_release);
  }

private:
  std::mutex writer_;
  std::vector<std::unique_ptr<const T>> versions_;
  std::atomic<const T*> current_{nullptr};
};

using Registry = std::map<std::string, ModifierEvaluator, std::less<>>;

Published<Registry>& registry() {
  static Published<Registry> store([] {
    Registry r;
    for (auto& [type, evaluator] : builtInModifierEvaluators()) r[type] = std::move(evaluator);
    return r;
  }());
  return store;
}

Published<SoundLevelHook>& soundHook() {
  static Published<SoundLevelHook> store{SoundLevelHook{}};
  return store;
}

const ModifierEvaluator* findEvaluator(const Registry& r, std::string_view type) {
  for (const auto& [prefix, evaluator] : r) {
    if (evaluator && type.substr(0, prefix.size()) == prefix && type.size() >= prefix.size()) return &evaluator;
  }
  return nullptr;
}

} // namespace

void registerModifierEvaluator(std::string prefix, ModifierEvaluator evaluator) {
  registry().write([&](Registry& r) { r[std::move(prefix)] = std::move(evaluator); });
}

void setSoundLevelHook(SoundLevelHook hook) {
  soundHook().write([&](SoundLevelHook& h) { h = std::move(hook); });
}

std::optional<double> soundLevel(const Project& project, ObjectId comp, ObjectId layer, std::int32_t band, Time t) {
  const SoundLevelHook& hook = soundHook().read();
  if (!hook) return std::nullopt;
  return hook(project, comp, layer, band, t);
}

Value evaluateModifiers(const Property& property, const Value& value, const ModifierTime& time) {
  if (!canHaveModifiers(property)) return value;
  const Registry& r = registry().read();
  Value current = value;
  for (const Modifier& m : property.modifiers) {
    if (!m.enabled) continue;
    if (const ModifierEvaluator* evaluator = findEvaluator(r, m.type))
      current = (*evaluator)(m, property, std::move(current), time);
  }
  return property.clampToRange(current);
}

std::optional<Property> zModifierProperty(const Property& position, const Property& zProperty, double scaleX) {
  if (position.modifiers.empty()) return std::nullopt;
  Property made = zProperty;
  made.modifiers.clear();
  made.expression.clear();
  const double widthScale = std::abs(scaleX);
  for (const Modifier& m : position.modifiers) {
    if (!m.enabled || m.type == "track" || m.type == "polyline") continue;
    Modifier z;
    z.type = m.type;
    z.enabled = true;
    for (const Property& s : m.settings) {
      if (isZCompanionKey(s.match)) continue;
      if (isPointValueSetting(s.match) && std::holds_alternative<Vec2>(s.value)) {
        if (const Property* companion = m.setting(zCompanionKey(s.match))) {
          Property taken = *companion;
          taken.match = s.match;
          z.settings.push_back(std::move(taken));
        } else {
          Property zero = s;
          zero.value = 0.0;
          zero.keys.clear();
          z.settings.push_back(std::move(zero));
        }
        continue;
      }
      Property copy = s;
      if (copy.match == "shake.amplitude" && scaleX != 1) {
        if (auto* d = std::get_if<double>(&copy.value)) *d *= widthScale;
        for (Keyframe& k : copy.keys)
          if (auto* d = std::get_if<double>(&k.v)) *d *= widthScale;
      }
      z.settings.push_back(std::move(copy));
    }
    made.modifiers.push_back(std::move(z));
  }
  if (made.modifiers.empty()) return std::nullopt;
  return made;
}

} // namespace tarn::core
