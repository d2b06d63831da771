#include "core/model/expression_hook.h"

#include <atomic>
#include <utility>

namespace tarn::core {

namespace {

std::atomic<std::shared_ptr<const ExpressionEvaluator>>& holder() {
  static std::atomic<std::shared_ptr<const ExpressionEvaluator>> h;
  return h;
}

thread_local const Project* tCurrentProject = nullptr;

} // namespace

void setExpressionEvaluator(ExpressionEvaluator evaluator) {
  auto fresh =
      evaluator ? std::make_shared<const ExpressionEvaluator>(std::move(evaluator)) : nullptr;
  holder().store(std::move(fresh));
}

std::shared_ptr<const ExpressionEvaluator> expressionEvaluator() {
  return holder().load();
}

const Project* currentProject() {
  return tCurrentProject;
}

CurrentProjectScope::CurrentProjectScope(const Project* project) : previous_(tCurrentProject) {
  tCurrentProject = project;
}

CurrentProjectScope::~CurrentProjectScope() {
  tCurrentProject = previous_;
}

} // namespace tarn::core
