/*
 * Checks that SharedText behaves like a string in comparisons, hashing and searches while its
 * copies share one block of characters. Sharing is observed by comparing data() pointers, since
 * equal contents alone would not prove it. Texts obtained through lasting() are also shared
 * between separate calls with the same characters.
 */
#include "core/base/shared_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarn::core {
namespace {

TEST(SharedText, ComparesWithEveryKindOfText) {
  struct Case {
    const char* a;
    const char* b;
  };
  const Case cases[] = {{"", ""},
                        {"", "a"},
                        {"transform.position", "transform.position"},
                        {"transform.position", "transform.positionZ"},
                        {"b", "a"},
                        {"short", "shore"}};
  for (const Case& c : cases) {
    const SharedText t(c.a);
    const std::string s(c.b);
    const std::string_view v(c.b);
    // The expected answers come from string_view, so equality and order must match it for each
    // pair, including empty texts and one text that is a prefix of the other.
    const bool same = std::string_view(c.a) == v;
    const bool less = std::string_view(c.a) < v;
    EXPECT_EQ(t == SharedText(c.b), same) << c.a << " / " << c.b;
    EXPECT_EQ(t == SharedText::lasting(c.b), same) << c.a << " / " << c.b;
    EXPECT_EQ(t == s, same);
    EXPECT_EQ(t == v, same);
    EXPECT_EQ(t == c.b, same);
    EXPECT_EQ(c.b == t, same);
    EXPECT_EQ(s != t, !same);
    EXPECT_EQ(t < SharedText(c.b), less);
    EXPECT_EQ(t < v, less);
    // Equal hashes let a SharedText and a string_view of the same characters land on the same
    // entry of a hash table.
    EXPECT_EQ(std::hash<SharedText>{}(t), std::hash<std::string_view>{}(c.a));
  }
}

TEST(SharedText, ReadsLikeAString) {
  const SharedText t = std::string("material.slot.2.color");
  EXPECT_EQ(t.size(), 21u);
  EXPECT_TRUE(t.starts_with("material."));
  EXPECT_TRUE(t.ends_with(".color"));
  EXPECT_EQ(t.find('.'), 8u);
  // The dots sit at 8, 13 and 15, so the first is found at 8, the last at 15, and the slot number
  // is the single character at 14.
  EXPECT_EQ(t.rfind('.'), 15u);
  EXPECT_EQ(t.substr(14, 1), "2");
  EXPECT_EQ(t.compare(0, 8, "material"), 0);
  EXPECT_EQ("\"" + t + "\"", "\"material.slot.2.color\"");
  EXPECT_EQ(t + ".x", "material.slot.2.color.x");
  const std::string& s = t;
  EXPECT_EQ(s, "material.slot.2.color");
  EXPECT_STREQ(t.c_str(), "material.slot.2.color");
  EXPECT_TRUE(SharedText().empty());
  EXPECT_TRUE(SharedText(std::string()).empty());
}

TEST(SharedText, CopiesShareAndAssignmentsReplaceOnlyTheirOwn) {
  SharedText a = std::string("a key longer than a short string");
  SharedText b = a;
  EXPECT_EQ(a.data(), b.data()); // shared, not copied
  b = "other";
  EXPECT_EQ(a, "a key longer than a short string");
  EXPECT_EQ(b, "other");
  SharedText& self = a;
  // Self-assignment must not let go of the text before taking it again.
  a = self;
  EXPECT_EQ(a, "a key longer than a short string");
  SharedText c = std::move(a);
  EXPECT_EQ(c, "a key longer than a short string");
  EXPECT_TRUE(a.empty()); // NOLINT: a moved-from text is empty
  c = std::move(b);
  EXPECT_EQ(c, "other");
}

TEST(SharedText, LastingTextsAreOnePerText) {
  const std::string key = "transform.anchorPoint";
  const SharedText a = SharedText::lasting(key);
  const SharedText b = SharedText::lasting(std::string_view(key));
  // The two calls receive different argument types and still end at the same characters in memory.
  EXPECT_EQ(a.data(), b.data());
  EXPECT_EQ(a, key);
  EXPECT_NE(SharedText::lasting("transform.scale").data(), a.data());
}

// Copies made and dropped on many threads at once leave the text intact.
TEST(SharedText, CopiesOnManyThreadsKeepTheText) {
  const SharedText shared = std::string("a key longer than a short string");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&shared] {
      // Each round makes two copies, drops one by assignment and the other at the end of the
      // scope. Losing track of a single holder over these 80,000 rounds could free the text while
      // `shared` still uses it.
      for (int i = 0; i < 20000; ++i) {
        SharedText copy = shared;
        SharedText other = copy;
        copy = SharedText();
      }
    });
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(shared, "a key longer than a short string");
}

} // namespace
} // namespace tarn::core
