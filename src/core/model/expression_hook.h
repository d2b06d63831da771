#pragma once
// The process-wide hook through which the expression engine evaluates a
// property's expression, and the thread's current project that evaluation
// reads to know where a property lives.
#include "core/base/time.h"
#include "core/base/value.h"

#include <functional>
#include <memory>
#include <optional>

namespace tarn::core {

struct Project;
struct PropertyRef;
struct Property;

// Runs the property's expression at a time on the calling thread's own
// engine; empty when the expression fails or gives nothing usable. Must be
// callable from any thread and from inside another evaluation.
using ExpressionEvaluator =
    std::function<std::optional<Value>(const Project&, const PropertyRef&, const Property&, Time)>;

// Installs the hook, replacing any earlier one; an empty function removes it.
// Safe against concurrent readers.
void setExpressionEvaluator(ExpressionEvaluator evaluator);
// The installed hook, or null. It stays valid while the caller runs it, even
// if another thread replaces it meanwhile.
const ExpressionEvaluator* expressionEvaluator();

// The project that the calling thread is evaluating, or null.
const Project* currentProject();

// Sets the thread's current project for its lifetime and restores the
// previous one afterwards (also when an exception passes). Scopes nest.
class CurrentProjectScope {
public:
  explicit CurrentProjectScope(const Project* project);
  ~CurrentProjectScope();
  CurrentProjectScope(const CurrentProjectScope&) = delete;
  CurrentProjectScope& operator=(const CurrentProjectScope&) = delete;

private:
  const Project* previous_;
};

} // namespace tarn::core
