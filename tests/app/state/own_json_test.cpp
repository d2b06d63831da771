#include "app/state/own_json.h"

#include <gtest/gtest.h>

#include <string>

namespace tarn::app {
namespace {

using nlohmann::json;

// The writer makes the JSON library's own text, at every indentation, for
// every kind of value, so files keep their form.
TEST(OwnJson, WritesWhatTheJsonLibraryWrites) {
  const char* const documents[] = {
      "null",
      "3.25",
      "\"caf\xC3\xA9 \\\" \\n \\u0001\"",
      "[]",
      "{}",
      "[1, [], {}, [2, [3]], {\"a\": {\"b\": []}}]",
      R"({"z": 1, "a": [true, false, null, -4, 18446744073709551615, 1e300], "m": {"": "x"}})",
      R"({"/w/Film.tarn": {"active": 7, "comps": [3, 7]}, "/w/A.tarn": {"active": 0, "comps": []}})",
  };
  for (const char* text : documents) {
    const json value = json::parse(text);
    for (int indent : {-1, 0, 1, 2, 4}) {
      SCOPED_TRACE(std::string(text) + " indent " + std::to_string(indent));
      EXPECT_EQ(boundedDump(value, indent, 1 << 20, json::error_handler_t::strict),
                value.dump(indent));
    }
  }
  // Text that is not UTF-8 follows the handler given.
  const json bad = json::array({std::string("a\xFF")});
  EXPECT_EQ(boundedDump(bad, 1, 100, json::error_handler_t::replace),
            bad.dump(1, ' ', false, json::error_handler_t::replace));
  EXPECT_THROW(boundedDump(bad, 1, 100, json::error_handler_t::strict), json::type_error);
}

TEST(OwnJson, StopsAtItsBoundAndNeverRecurses) {
  const json value = json::parse(R"({"a": [1, 2, 3]})");
  const std::string full = value.dump(2);
  EXPECT_EQ(boundedDump(value, 2, full.size(), json::error_handler_t::strict), full);
  EXPECT_EQ(boundedDump(value, 2, full.size() - 1, json::error_handler_t::strict), std::nullopt);

  // 200,000 levels: the JSON library's own writer would overflow the stack.
  json deep = json::array();
  for (int i = 0; i < 200000; ++i) {
    json outer = json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  const std::optional<std::string> compact =
      boundedDump(deep, -1, 1 << 20, json::error_handler_t::strict);
  ASSERT_TRUE(compact.has_value());
  EXPECT_EQ(compact->size(), 400002u);
  // Indented, it would be 40 GB: refused at the bound instead.
  EXPECT_EQ(boundedDump(deep, 2, 8 << 20, json::error_handler_t::strict), std::nullopt);
}

TEST(OwnJson, ParsesOnlyShallowStrictJson) {
  EXPECT_EQ(parseOwnJson(R"({"a": [1]})", 2), json::parse(R"({"a": [1]})"));
  EXPECT_EQ(parseOwnJson(R"({"a": [[1]]})", 2), std::nullopt);
  EXPECT_EQ(parseOwnJson(R"({"a": 1} // note)", 4), std::nullopt);
  EXPECT_EQ(parseOwnJson(R"({"a": )", 4), std::nullopt);
  EXPECT_EQ(parseOwnJson(std::string(200000, '[') + std::string(200000, ']'), 256), std::nullopt);
}

} // namespace
} // namespace tarn::app
