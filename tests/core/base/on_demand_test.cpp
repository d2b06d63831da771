// Binding a library's functions on demand: all of them or none, with the
// library or function that failed named.
#include "core/base/on_demand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::core {
namespace {

TEST(OnDemand, BindsEveryFunctionOrNoneAndNamesWhatFailed) {
  struct Row {
    std::vector<const char*> libraries;
    std::vector<const char*> functions;
    bool bound;
    std::string errorStart; // what the error begins with
  };
  const std::vector<Row> rows = {
      {{"libm.so.6"}, {"cos", "sqrt"}, true, ""},
      // Looked up in every library opened: the last one first, then the others.
      {{"libm.so.6", "libz.so.1"}, {"cos", "zlibVersion"}, true, ""},
      {{"libm.so.6"},
       {"cos", "tarn_no_such_function"},
       false,
       "couldn't find tarn_no_such_function in libm.so.6"},
      {{"libtarn-no-such-library.so.1"},
       {"cos"},
       false,
       "couldn't load libtarn-no-such-library.so.1: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.functions.back());
    std::vector<void*> slots(row.functions.size(), nullptr);
    std::vector<OnDemandFunction> functions;
    for (std::size_t i = 0; i < row.functions.size(); ++i)
      functions.push_back({row.functions[i], &slots[i]});
    std::string error;
    EXPECT_EQ(bindOnDemand(row.libraries.data(), row.libraries.size(), functions.data(),
                           functions.size(), &error),
              row.bound);
    EXPECT_EQ(error.substr(0, row.errorStart.size()), row.errorStart);
    for (void* slot : slots)
      EXPECT_EQ(slot != nullptr, row.bound);
  }
}

TEST(OnDemand, ABoundSlotCallsTheLibrarysFunction) {
  void* slot = nullptr;
  const char* libraries[] = {"libm.so.6"};
  const OnDemandFunction functions[] = {{"hypot", &slot}};
  ASSERT_TRUE(bindOnDemand(libraries, 1, functions, 1, nullptr));
  const auto hypotFunction = reinterpret_cast<double (*)(double, double)>(slot);
  EXPECT_EQ(hypotFunction(3.0, 4.0), 5.0);
}

} // namespace
} // namespace tarn::core
