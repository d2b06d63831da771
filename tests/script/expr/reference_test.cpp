#include "script/expr/reference.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fixture.h"

namespace tarn::expr::test {
namespace {

TEST(ExprReference, CategoriesAndGrouping) {
  const auto& categories = referenceCategories();
  const auto& entries = referenceCatalogue();
  ASSERT_EQ(categories.size(), 13u);
  ASSERT_EQ(entries.size(), 95u);
  const std::map<std::string, std::size_t> counts = {
      {"Time & Value", 10},      {"Keyframes", 3},      {"Wiggle, Smooth & Loop", 7},
      {"Interpolation", 4},      {"Random & Noise", 4}, {"Layer", 17},
      {"Transform", 10},         {"Comp", 11},          {"Space", 5},
      {"Vector Math", 12},       {"Color", 3},          {"Time Conversion", 4},
      {"Expression Controls", 5}};
  // Entries of one category stand together, in the category list's order.
  std::size_t at = 0;
  for (const char* category : categories) {
    ASSERT_TRUE(counts.count(category)) << category;
    std::size_t n = 0;
    while (at < entries.size() && std::string(entries[at].category) == category) {
      ++n;
      ++at;
    }
    EXPECT_EQ(n, counts.at(category)) << category;
  }
  EXPECT_EQ(at, entries.size());
  for (const ReferenceEntry& e : entries) {
    EXPECT_NE(std::string(e.description), "") << e.name;
    EXPECT_NE(std::string(e.signature), "") << e.name;
  }
}

// Every name but the controls is something the runtime defines.
TEST(ExprReference, NamesExistInTheRuntime) {
  js::Context& cx = threadEngine().context();
  for (const ReferenceEntry& e : referenceCatalogue()) {
    if (std::string(e.category) == "Expression Controls") continue;
    std::string probe =
        std::string(
            "(function (n) { return Object.getOwnPropertyDescriptor(globalThis, n) !== undefined") +
        " || n in __Layer.prototype || n in __Comp.prototype || n in __Prop.prototype; })('" +
        e.name + "')";
    auto v = cx.evaluate(probe, "probe");
    ASSERT_TRUE(v) << cx.lastException().text;
    EXPECT_TRUE(v->truthy()) << e.name;
  }
}

// Every example runs on a property that suits it.
TEST(ExprReference, EveryExampleEvaluates) {
  core::Project project = makeFixture();
  const std::vector<core::PropertyRef> candidates = {
      solidRef(kKeyed),
      solidRef(kPointKey),
      solidRef(kColorKey),
      solidRef(kText),
      {kMainComp, kChild, 0, "transform.rotation"},
      {kMainComp, kTitle, 0, "text.source"},
      {kMainComp, kCamera, 0, "transform.position"},
  };
  for (const ReferenceEntry& e : referenceCatalogue()) {
    std::string errors;
    bool ok = false;
    for (const core::PropertyRef& ref : candidates) {
      project.findProperty(ref)->expression = e.example;
      Result r = threadEngine().evaluate(project, ref, core::secondsToTime(1.5));
      if (r.value) {
        ok = true;
        break;
      }
      errors += "\n  " + ref.match + ": " + r.error;
    }
    EXPECT_TRUE(ok) << e.name << ": " << e.example << errors;
  }
}

} // namespace
} // namespace tarn::expr::test
