/*
 * Checks the two pieces of state that evaluation relies on: the current project, which a scope
 * sets and puts back, and the installed expression evaluator. Both tests expect to start from
 * null, so a test that left either one set would make them fail.
 */
#include "core/model/expression_hook.h"
#include "core/model/project.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tarn::core {
namespace {

TEST(CurrentProjectScope, NestsAndRestoresEvenWhenAnExceptionPasses) {
  Project a, b;
  EXPECT_EQ(currentProject(), nullptr);
  {
    CurrentProjectScope outer(&a);
    EXPECT_EQ(currentProject(), &a);
    try {
      CurrentProjectScope inner(&b);
      EXPECT_EQ(currentProject(), &b);
      throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(currentProject(), &a);
  }
  EXPECT_EQ(currentProject(), nullptr);
}

TEST(ExpressionEvaluatorHook, InstallReplaceAndRemove) {
  EXPECT_EQ(expressionEvaluator(), nullptr);
  setExpressionEvaluator(
      [](const Project&, const PropertyRef&, const Property&, Time) { return Value{1.0}; });
  auto first = expressionEvaluator();
  ASSERT_NE(first, nullptr);
  setExpressionEvaluator(
      [](const Project&, const PropertyRef&, const Property&, Time) { return Value{2.0}; });
  Project p;
  Property prop;
  // The pointer taken before the replacement still runs the first hook.
  EXPECT_EQ((*first)(p, PropertyRef{}, prop, 0), Value{1.0});
  EXPECT_EQ((*expressionEvaluator())(p, PropertyRef{}, prop, 0), Value{2.0});
  // An empty function counts as removal: the getter then returns null, not a pointer to something
  // that cannot be called.
  setExpressionEvaluator({});
  EXPECT_EQ(expressionEvaluator(), nullptr);
}

} // namespace
} // namespace tarn::core
