/*
 * Checks the variant value type: its kinds and their names, mixing two values, scaled differences
 * and equality. Mixing and differences treat unsuitable pairs differently: mixing returns the
 * first value, while a difference comes back empty.
 */
#include "core/base/value.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarn::core {
namespace {

TEST(ValueKinds, NamesRoundTripExactly) {
  for (int i = 0; i < 7; ++i) {
    auto kind = static_cast<ValueKind>(i);
    EXPECT_EQ(valueKindFromName(valueKindName(kind)), kind);
  }
  EXPECT_EQ(valueKindFromName("vec2"), ValueKind::Vec2);
  for (const char* bad : {"Vec2", "number", "", "float "}) EXPECT_FALSE(valueKindFromName(bad).has_value()) << bad;
  // Kinds outside 0 to 6, on either side, are named "float", whereas an unknown name gives no kind
  // at all.
  EXPECT_EQ(valueKindName(static_cast<ValueKind>(7)), "float");
  EXPECT_EQ(valueKindName(static_cast<ValueKind>(-1)), "float");
}

// The kind follows from which alternative the variant holds, so reordering the alternatives would
// change the kinds. A default value is the number 0.
TEST(ValueKinds, VariantOrderIsTheStoredKindIndex) {
  EXPECT_EQ(valueKind(Value{}), ValueKind::Float);
  EXPECT_EQ(std::get<double>(Value{}), 0.0);
  EXPECT_EQ(valueKind(Value(Vec2{})), ValueKind::Vec2);
  EXPECT_EQ(valueKind(Value(Color{})), ValueKind::Color);
  EXPECT_EQ(valueKind(Value(true)), ValueKind::Bool);
  EXPECT_EQ(valueKind(Value(std::int64_t{3})), ValueKind::Enum);
  EXPECT_EQ(valueKind(Value(std::string("a"))), ValueKind::String);
  EXPECT_EQ(valueKind(Value(Path{})), ValueKind::Path);
}

// The factor may leave 0 to 1: 10 + (20 - 10) * 1.5 = 25. Kinds that can't be blended, or that
// differ, give the first value even at 0.99.
TEST(MixValues, InterpolatesWithoutClampingOrKeepsTheFirst) {
  struct Case {
    const char* what;
    Value a, b;
    double t;
    Value expected;
  } cases[] = {
      {"number quarter", 10.0, 20.0, 0.25, 12.5},
      {"number beyond end", 10.0, 20.0, 1.5, 25.0},
      {"number before start", 10.0, 20.0, -1.0, 0.0},
      {"number with point", 10.0, Vec2{1, 2}, 0.5, 10.0},
      {"texts", std::string("A"), std::string("B"), 0.99, std::string("A")},
      {"bools", false, true, 0.99, false},
      {"enums", std::int64_t{1}, std::int64_t{5}, 0.5, std::int64_t{1}},
      {"points", Vec2{0, 10}, Vec2{10, 30}, 0.5, Vec2{5, 20}},
      {"colours mix alpha too", Color{0, 0, 0, 0}, Color{1, 1, 1, 1}, 0.5, Color{0.5, 0.5, 0.5, 0.5}},
  };
  for (const auto& c : cases) EXPECT_EQ(mixValues(c.a, c.b, c.t), c.expected) << c.what;
}

// All seven numbers of a vertex mix alike. Paths that differ in vertex count or in being closed
// have no vertex-by-vertex match, so the first comes back unchanged.
TEST(MixValues, PathsMixVertexByVertexOnlyWhenTheyMatch) {
  Path a{{{0, 0, 0, 0, 0, 0, 0}, {10, 0, -1, 0, 1, 0, 4}}, false};
  Path b{{{10, 20, 2, 2, 4, 4, 2}, {30, 0, -3, 0, 3, 0, 8}}, false};
  Path mid = std::get<Path>(mixValues(a, b, 0.5));
  ASSERT_EQ(mid.vertices.size(), 2u);
  EXPECT_EQ(mid.vertices[0], (PathVertex{5, 10, 1, 1, 2, 2, 1}));
  EXPECT_EQ(mid.vertices[1], (PathVertex{20, 0, -2, 0, 2, 0, 6}));

  Path closed = b;
  closed.closed = true;
  EXPECT_EQ(std::get<Path>(mixValues(a, closed, 0.5)), a);
  Path shorter = b;
  shorter.vertices.pop_back();
  EXPECT_EQ(std::get<Path>(mixValues(a, shorter, 0.5)), a);
}

// The difference is second minus first, times the factor: (4 - 1) * 2 = 6 and (6 - 2) * 2 = 8.
// Colours aren't clamped, so alpha can reach 2.
TEST(ValueDelta, DefinedForNumbersPointsAndColoursOnly) {
  EXPECT_EQ(valueDelta(Vec2{1, 2}, Vec2{4, 6}, 2), Value(Vec2{6, 8}));
  EXPECT_EQ(valueDelta(1.0, 4.0, 0.5), Value(1.5));
  EXPECT_EQ(valueDelta(Color{0, 0, 0, 0}, Color{1, 0.5, 0.25, 1}, 2), Value(Color{2, 1, 0.5, 2}));
  EXPECT_FALSE(valueDelta(true, false, 1));
  EXPECT_FALSE(valueDelta(std::string("a"), std::string("b"), 1));
  EXPECT_FALSE(valueDelta(1.0, Vec2{1, 1}, 1));
  EXPECT_FALSE(valueDelta(Path{}, Path{}, 1));
  EXPECT_FALSE(valueDelta(std::int64_t{1}, std::int64_t{2}, 1));
}

// Equality follows floating-point rules, so a value holding NaN differs even from itself.
TEST(Color, NanComponentIsNeverEqual) {
  Color c{0, std::nan(""), 0, 1};
  EXPECT_FALSE(c == c);
  EXPECT_TRUE((Color{0, 0.5, 0, 1} == Color{0, 0.5, 0, 1}));
  EXPECT_FALSE(Value(std::nan("")) == Value(std::nan("")));
}

} // namespace
} // namespace tarn::core
