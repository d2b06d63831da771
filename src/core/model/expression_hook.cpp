/*
 * Keeps one evaluator slot for the whole process and, for each thread, a pointer to its current
 * project, which nested scopes save and restore.
 */
#include "core/model/expression_hook.h"

#include "core/base/hook.h"

#include <utility>

namespace tarn::core {

namespace {

// Built on first use, so code running during static initialisation can already install an
// evaluator.
Hook<ExpressionEvaluator>& evaluatorHook() {
  static Hook<ExpressionEvaluator> h;
  return h;
}

thread_local const Project* tCurrentProject = nullptr;

} // namespace

void setExpressionEvaluator(ExpressionEvaluator evaluator) {
  if (evaluator)
    evaluatorHook().set(std::move(evaluator));
  else
    evaluatorHook().reset();
}

const ExpressionEvaluator* expressionEvaluator() {
  return evaluatorHook().get();
}

const Project* currentProject() {
  return tCurrentProject;
}

CurrentProjectScope::CurrentProjectScope(const Project* project) : previous_(tCurrentProject) {
  tCurrentProject = project;
}

// Scopes must end in reverse order of creation, on the thread that opened them.
CurrentProjectScope::~CurrentProjectScope() {
  tCurrentProject = previous_;
}

} // namespace tarn::core
