#include "core/base/json_depth.h"

#include <gtest/gtest.h>

#include <string>

namespace tarn::core {
namespace {

std::string nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonDepth, CountsBracketsOutsideStringsOnly) {
  struct Case {
    std::string text;
    int limit;
    bool within;
  } cases[] = {
      {"", 1, true},
      {"{\"a\":[1,2]}", 2, true},
      {"{\"a\":[1,2]}", 1, false},
      {nested(256), 256, true},
      {nested(257), 256, false},
      // Brackets inside strings, escaped quotes included, are text.
      {"[\"[[[[\"]", 1, true},
      {"[\"\\\"[[[[\"]", 1, true},
      {"[\"\\\\\",[[]]]", 2, false},
      // A truncated file still has its depth judged as far as it goes.
      {std::string(100000, '{'), 256, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(jsonNestingWithin(c.text, c.limit), c.within)
        << c.text.substr(0, 40) << " / " << c.limit;
}

} // namespace
} // namespace tarn::core
