#pragma once
// The hook through which the project model evaluates property expressions.
// The expression engine installs it once at start-up; until then it is empty
// and properties keep their keyed values.
#include "core/project.h"
#include "core/property.h"
#include "core/time.h"
#include "core/value.h"

#include <functional>
#include <optional>

namespace tarn::core {

// Evaluates one property's expression on the calling thread; empty when the
// expression fails or gives nothing usable. Callable from any thread and from
// inside another evaluation on the same thread.
using ExpressionEvaluator =
    std::function<std::optional<Value>(const Project&, const PropertyRef&, const Property&, Time)>;

// The process-wide holder. Written once before other threads start, then
// only read.
const ExpressionEvaluator& expressionEvaluator();
void setExpressionEvaluator(ExpressionEvaluator evaluator);

} // namespace tarn::core
