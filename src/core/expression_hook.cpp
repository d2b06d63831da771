/*
 * Keeps the process-wide evaluator in a function-local static, built empty on first use, so early
 * readers find an empty function.
 */
#include "core/expression_hook.h"

#include <utility>

namespace tarn::core {
namespace {

ExpressionEvaluator& holder() {
  static ExpressionEvaluator evaluator;
  return evaluator;
}

} // namespace

const ExpressionEvaluator& expressionEvaluator() { return holder(); }

void setExpressionEvaluator(ExpressionEvaluator evaluator) { holder() = std::move(evaluator); }

} // namespace tarn::core
