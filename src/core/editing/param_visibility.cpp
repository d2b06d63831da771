/*
 * Decides whether a parameter's row is shown. isParamVisible takes the provider's answer if there
 * is one, then the rig pin rule, then the condition text of the parameter's definition.
 * conditionHolds splits that text into clauses and evaluate judges each against the instance's
 * values at the given time. A row without a definition or condition is shown.
 */
#include "core/editing/param_visibility.h"

#include "core/base/hook.h"
#include "core/base/numeric.h"
#include "core/model/effect_def.h"
#include "core/model/project.h"
#include "core/model/rig_pin.h"

namespace tarn::core {

namespace {

Hook<ParamVisibilityProvider>& providerHook() {
  static Hook<ParamVisibilityProvider> h;
  return h;
}

// Reduces a value to the number that conditions compare. An enum gives its index, a bool 0 or 1, a
// string 1 unless it is empty, and other kinds 0, so a bare "key" clause fails for them.
double asNumber(const Value& v) {
  switch (valueKind(v)) {
  case ValueKind::Float:
    return std::get<double>(v);
  case ValueKind::Enum:
    return static_cast<double>(std::get<std::int64_t>(v));
  case ValueKind::Bool:
    return std::get<bool>(v) ? 1 : 0;
  case ValueKind::String:
    return std::get<std::string>(v).empty() ? 0 : 1;
  default:
    return 0;
  }
}

// Any non-empty piece of "a|b|c" equal to x. Pieces that are not numbers
// match nothing.
bool listHas(std::string_view list, double x) {
  for (;;) {
    const std::size_t bar = list.find('|');
    const std::string_view piece = list.substr(0, bar);
    if (!piece.empty()) {
      const auto n = parseNumber(piece);
      if (n && *n == x) return true;
    }
    if (bar == std::string_view::npos) return false;
    list.remove_prefix(bar + 1);
  }
}

// The third state keeps an undecided clause apart from a failed one. With a plain bool, negating
// an undecided clause would turn its pass into a failure.
enum class Clause { satisfied, unsatisfied, skipped };

Clause evaluate(std::string_view clause, const EffectInstance& instance, Time t, const Layer* layer,
                const Project* project) {
  if (clause == "@text") {
    if (layer == nullptr) return Clause::skipped;
    return layer->kind == LayerKind::Text ? Clause::satisfied : Clause::unsatisfied;
  }
  if (clause == "@picture") {
    if (layer == nullptr || project == nullptr) return Clause::skipped;
    return project->isSoundOnly(*layer) ? Clause::unsatisfied : Clause::satisfied;
  }
  // Without "=", eq is npos and substr takes the whole clause as the name. An empty clause or one
  // such as "=3" has no name and is skipped.
  const std::size_t eq = clause.find('=');
  const std::string_view name = clause.substr(0, eq);
  if (name.empty()) return Clause::skipped;
  const Property* prop = instance.param(name);
  if (prop == nullptr) return Clause::skipped;
  const double x = asNumber(prop->keyframeValueAt(t));
  const bool holds = eq == std::string_view::npos ? x != 0 : listHas(clause.substr(eq + 1), x);
  return holds ? Clause::satisfied : Clause::unsatisfied;
}

} // namespace

void setParamVisibilityProvider(ParamVisibilityProvider provider) {
  if (provider)
    providerHook().set(std::move(provider));
  else
    providerHook().reset();
}

bool conditionHolds(std::string_view condition, const EffectInstance& instance, Time t,
                    const Layer* layer, const Project* project) {
  if (condition.empty()) return true;
  if (condition == "never") return false;
  for (;;) {
    const std::size_t amp = condition.find('&');
    std::string_view clause = condition.substr(0, amp);
    const bool negated = !clause.empty() && clause.front() == '!';
    if (negated) clause.remove_prefix(1);
    const Clause c = evaluate(clause, instance, t, layer, project);
    // A clause fails when its result equals its negation flag. For "mode=1|2&!@text" with mode 2
    // on a text layer, the first clause is satisfied and not negated, so the loop goes on; the
    // second is satisfied but negated, so the result is false.
    if (c != Clause::skipped && (c == Clause::satisfied) == negated) return false;
    if (amp == std::string_view::npos) return true;
    condition.remove_prefix(amp + 1);
  }
}

bool isParamVisible(const EffectInstance& instance, std::string_view match, Time t,
                    const Layer* layer, const Project* project) {
  if (const ParamVisibilityProvider* provider = providerHook().get())
    if (const auto answer = (*provider)(instance, match)) return *answer;
  if (findRigPinParamDef(match) != nullptr) return isRigPinSettingShown(instance, match, t);
  // The instance's own effect is searched first, so that its definition wins where another effect
  // uses the same parameter key.
  const ParamDef* def = findParamDef(instance.effect, match);
  if (def == nullptr) def = findParamDef(match);
  if (def == nullptr || def->visibleIf == nullptr) return true;
  return conditionHolds(def->visibleIf, instance, t, layer, project);
}

} // namespace tarn::core
