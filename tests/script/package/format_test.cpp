/*
 * Pins the building blocks of the package format: canonical JSON, the content key made from an id,
 * compression with a stated size, and the rule for extension ids. The tests share no state and
 * need no order.
 */
#include "script/package/format.h"

#include <gtest/gtest.h>

#include "script/package/format_json.h"

namespace tarn::pkg {
namespace {

TEST(PackageFormat, CanonicalJsonIsCompactSortedAndEscapesOnlyControls) {
  // The raw string leaves the escapes to the JSON parser. U+007F and U+00E9 come out as plain
  // bytes, as only quotes, backslashes and characters below 0x20 are escaped. The number is 2^64 -
  // 1, which a double could not hold exactly.
  json value = json::parse(R"({ "b": [1, 2, {"z": true, "a": null}], "a": "x/y\u007f\u00e9",
                               "c": "\"\\\b\f\n\r\t\u0001\u001f", "d": 18446744073709551615 })");
  EXPECT_EQ(canonical(value),
            "{\"a\":\"x/y\x7f\xc3\xa9\",\"b\":[1,2,{\"a\":null,\"z\":true}],"
            "\"c\":\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\",\"d\":18446744073709551615}");
  // Built in memory because the parser would already reject these bytes.
  json broken = json::object();
  broken["name"] = std::string("\xff\xfe");
  EXPECT_THROW(canonical(broken), json::type_error);
}

TEST(PackageFormat, ContentKeyFollowsTheIdOnly) {
  Secret a = contentKey("com.me.tool");
  Secret b = contentKey("com.me.tool");
  Secret c = contentKey("com.me.tool2");
  ASSERT_EQ(a.size(), 32u);
  EXPECT_EQ(a.view(), b.view());
  EXPECT_NE(a.view(), c.view());
  EXPECT_EQ(contentKey("").size(), 32u);
}

TEST(PackageFormat, InflateWantsExactlyTheStatedSize) {
  std::string text(100000, 'a');
  for (std::size_t i = 0; i < text.size(); i += 7)
    text[i] = static_cast<char>('a' + i % 26);
  std::string packed = deflate(text);
  ASSERT_FALSE(packed.empty());
  EXPECT_LT(packed.size(), text.size());
  std::string out;
  EXPECT_TRUE(inflate(packed, text.size(), out));
  EXPECT_EQ(out, text);
  // One byte too few or too many fails, so the stated size is an exact promise and not just a
  // limit.
  EXPECT_FALSE(inflate(packed, text.size() - 1, out));
  EXPECT_FALSE(inflate(packed, text.size() + 1, out));
  EXPECT_FALSE(inflate(packed.substr(0, packed.size() / 2), text.size(), out));
  EXPECT_FALSE(inflate("not zlib", 3, out));
  std::string empty = deflate("");
  EXPECT_TRUE(inflate(empty, 0, out));
  EXPECT_TRUE(out.empty());
}

TEST(PackageFormat, ExtensionIdsThatAreSafeFileNames) {
  // An id starts with a letter or digit, and a dot may be neither doubled nor last.
  const std::pair<const char*, bool> cases[] = {
      {"com.yourname.tool", true},
      {"A1_b-c.d", true},
      {"7zip", true},
      {"", false},
      {".hidden", false},
      {"_tool", false},
      {"-tool", false},
      {"a..b", false},
      {"a.", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"a b", false},
      {"caf\xc3\xa9", false},
      {"a:b", false},
  };
  for (const auto& [id, valid] : cases)
    EXPECT_EQ(isValidExtensionId(id), valid) << id;
}

} // namespace
} // namespace tarn::pkg
