#include "core/io/json_records.h"
#include "test_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::core {
namespace {

// How texts were read before the fast reader: the library alone, with the
// nesting bound in its callback.
Json libraryReading(std::string_view text) {
  return tarn::testing::parseJsonWithDepthBound(text, kMaxJsonDepth);
}

// Equal values of equal JSON types at every level (the library's own
// comparison takes 1 and 1u, or 1 and 1.0, as equal).
void expectSame(const Json& a, const Json& b, const std::string& where) {
  ASSERT_EQ(a.type(), b.type()) << where;
  if (a.is_number_float()) {
    EXPECT_EQ(std::signbit(a.get<double>()), std::signbit(b.get<double>())) << where;
  }
  if (a.is_array()) {
    ASSERT_EQ(a.size(), b.size()) << where;
    for (std::size_t i = 0; i < a.size(); ++i)
      expectSame(a[i], b[i], where + "/" + std::to_string(i));
    return;
  }
  if (a.is_object()) {
    ASSERT_EQ(a.size(), b.size()) << where;
    for (auto it = a.begin(); it != a.end(); ++it) {
      ASSERT_TRUE(b.contains(it.key())) << where << "/" << it.key();
      expectSame(it.value(), b.at(it.key()), where + "/" + it.key());
    }
    return;
  }
  EXPECT_EQ(a, b) << where;
}

// A text past the size that gets a parser of its own: more than a megabyte.
std::string large() {
  std::string text = "[";
  for (int i = 0; i < 60000; ++i)
    text += "{\"i\": " + std::to_string(i) + ", \"x\": -" + std::to_string(i) +
            ".25, \"s\": \"n\u00e9\"},";
  return text + "null]";
}

std::string nested(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

// Every text reads as the library read it, to the type of each number, and
// every refused text is refused with the library's message.
TEST(JsonText, ReadsAsTheLibraryReads) {
  const std::vector<std::string> texts = {
      R"({"b": [1, -2, 3.5, true, false, null], "a": {"x": "y"}})",
      R"({"a": 1, "a": 2})",
      R"([0, -0, -0.0, 0.0, 1e2, 1E-2, 1.0])",
      R"([9223372036854775807, 9223372036854775808, 18446744073709551615, -9223372036854775808])",
      R"([18446744073709551616, -9223372036854775809, 123456789012345678901234567890])",
      R"(["\u00e9\u0000x", "\ud83d\ude00", "tab\there", ""])",
      "  \n{\"k\": []}\t ",
      "\xEF\xBB\xBF{\"bom\": 1}",
      R"([1e308, 2.2250738585072014e-308, 4.9e-324, 0.1, 3.141592653589793])",
      nested(256),
      "{",
      "[1,]",
      "{\"a\" 1}",
      "\"\xff\"",
      "[1e999]",
      "[NaN]",
      "{} x",
      "",
      nested(257),
      "{\"a\": " + nested(300) + "}",
      nested(1100),
      large(),
      large() + ",",
  };
  for (const std::string& text : texts) {
    const std::string shown = text.substr(0, 80);
    std::string expectedError;
    Json expected;
    try {
      expected = libraryReading(text);
    } catch (const std::exception& e) {
      expectedError = e.what();
    }
    std::string error;
    Json read;
    try {
      read = parseJsonText(text);
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, expectedError) << shown;
    if (expectedError.empty() && error.empty()) expectSame(read, expected, shown);
  }
}

TEST(JsonText, NestingBeyondTheBoundIsRefusedWithItsMessage) {
  EXPECT_NO_THROW(parseJsonText(nested(kMaxJsonDepth)));
  for (int levels : {kMaxJsonDepth + 1, 2000}) {
    try {
      parseJsonText(nested(levels));
      ADD_FAILURE() << levels << " levels were read";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "invalid JSON: nesting deeper than 256 levels");
    }
  }
}

// Every length the comparison treats apart (bytes, two 4-byte or two 8-byte
// loads, the library), with one byte changed at each place in turn.
TEST(JsonText, SameTextSeesADifferenceAtEveryPlace) {
  for (std::size_t n = 0; n <= 24; ++n) {
    const std::string a = std::string("abcdefghijklmnopqrstuvwxyz").substr(0, n);
    std::string b = a;
    EXPECT_TRUE(sameText(a, b)) << n;
    for (std::size_t i = 0; i < n; ++i) {
      b[i] = static_cast<char>(b[i] ^ 0x20);
      EXPECT_FALSE(sameText(a, b)) << n << " at " << i;
      b[i] = a[i];
    }
    EXPECT_FALSE(sameText(a, a + "x")) << n;
    EXPECT_FALSE(sameText(a + "x", a)) << n;
  }
}

} // namespace
} // namespace tarn::core
