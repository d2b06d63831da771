/*
 * Checks how values and properties turn into JSON and back, and pins what reading tolerates,
 * refuses or passes over. valueFromJsonText and propertyFromJson build something new and throw on
 * input they cannot use, while applyProperty and applyPropertyList change existing properties in
 * place and leave them as they were when a record does not fit. mergeXY works on properties in
 * memory, without JSON. Most tests build their own data; the menu test also needs the test
 * catalogue, which it installs before it applies a record.
 */
#include "core/io/json_records.h"
#include "core/io/property_record.h"
#include "core/project_file_test_util.h"
#include "test_json.h"

#include <gtest/gtest.h>

namespace tarn::core {
namespace {

using testing::installTestCatalogue;

// rfind with position 0 can match at index 0 alone, so the prefix is anchored to the start and the
// rest of the string is not searched.
bool startsWith(const std::string& s, std::string_view prefix) {
  return s.rfind(prefix, 0) == 0;
}

TEST(ValueRecord, EncodingsWriteInTheirFileForm) {
  Path path;
  path.vertices.push_back({0, 0, 0, 0, 0, 0, 0});
  // The seventh number is written when it is not zero: the expected text has six numbers for the
  // first vertex and seven for this one. Reading has to fill in the missing zero, or the
  // comparison on the way back fails.
  path.vertices.push_back({1, 2, 3, 4, 5, 6, 0.5});
  struct Case {
    Value value;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {Vec2{10, 20}, "[10.0,20.0]"},
      {Color{1, 0, 0.5, 1}, "[1.0,0.0,0.5,1.0]"},
      {true, "true"},
      {std::int64_t{7}, "7"},
      {std::string("h\xc3\xa9"), "\"h\xc3\xa9\""},
      {path, "{\"closed\":false,\"v\":[[0.0,0.0,0.0,0.0,0.0,0.0],[1.0,2.0,3.0,4.0,5.0,6.0,0.5]]}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valueToJsonText(c.value), c.text);
    // The kind is passed in because the text does not carry it: an array of four numbers does not
    // say that it is a colour.
    EXPECT_EQ(valueFromJsonText(c.text, valueKind(c.value)), c.value) << c.text;
  }
}

TEST(ValueRecord, ReadingAcceptsAndRefuses) {
  // Surplus elements are dropped, here the 30. Too few are an error, as "[10]" shows further down.
  EXPECT_EQ(valueFromJsonText("[10, 20, 30]", ValueKind::Vec2), Value(Vec2{10, 20}));
  // Fractions are cut towards zero, so -2.9 gives -2; rounding down would give -3.
  EXPECT_EQ(valueFromJsonText("2.9", ValueKind::Enum), Value(std::int64_t{2}));
  EXPECT_EQ(valueFromJsonText("-2.9", ValueKind::Enum), Value(std::int64_t{-2}));
  // Integers beyond 64 bits saturate instead of wrapping.
  EXPECT_EQ(valueFromJsonText("1e300", ValueKind::Enum),
            Value(std::numeric_limits<std::int64_t>::max()));
  // This is the largest unsigned 64-bit number. Cast straight to a signed one it would turn into
  // -1, so it has to be clamped to the signed maximum.
  EXPECT_EQ(valueFromJsonText("18446744073709551615", ValueKind::Enum),
            Value(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(valueFromJsonText("true", ValueKind::Bool), Value(true));
  // Compares the variant's index, so it checks which alternative was read and not the vertices. A
  // path without "closed" is accepted, while one without "v" is refused below.
  EXPECT_EQ(valueFromJsonText("{\"v\":[[1,2,0,0,0,0]]}", ValueKind::Path).index(), 6u);

  // The message parts stop before the JSON library's error number, which pins the class of failure
  // but not its exact wording.
  const struct {
    const char* text;
    ValueKind kind;
    const char* messagePart;
  } failures[] = {
      {"[10]", ValueKind::Vec2, "[json.exception.out_of_range"},
      {"[10", ValueKind::Vec2, "[json.exception.parse_error"},
      {"1", ValueKind::Bool, "[json.exception.type_error"},
      {"true", ValueKind::Float, "[json.exception.type_error"},
      {"\"x\"", ValueKind::Float, "[json.exception.type_error"},
      {"{\"closed\":true}", ValueKind::Path, "[json.exception.out_of_range"},
      {"1", static_cast<ValueKind>(9), "unknown value type"},
  };
  for (const auto& f : failures) {
    try {
      // The library's own exceptions do not derive from std::runtime_error. One that got out
      // unwrapped would miss the handler below and fail the test, so this also proves that the
      // error was rethrown with the "invalid value: " prefix.
      valueFromJsonText(f.text, f.kind);
      ADD_FAILURE() << f.text << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(startsWith(e.what(), std::string("invalid value: ") + f.messagePart)) << e.what();
    }
  }
}

TEST(PropertyRecord, PlainPropertyHasOnlyTheFourMembers) {
  // Bounds, keys, expression and modifiers that are not set are left out, not written as null or
  // empty. Comparing the whole text catches any extra member.
  const Json j = propertyToJson(makeProperty("transform.opacity", "Opacity", 100.0));
  EXPECT_EQ(testing::dumpJson(j),
            R"({"match":"transform.opacity","name":"Opacity","type":"float","value":100.0})");
}

TEST(PropertyRecord, KeysWriteHandlesOnlyWhenNotDefault) {
  Property p = makeProperty("a", "A", 0.0, 0.0, 10.0);
  p.keys.push_back({0, 5.0});
  Keyframe k{705600000, 6.0, Interpolation::Bezier};
  // Two thirds has no exact decimal form. It is written with enough digits to read back as the
  // same double, which the equality at the end of the test depends on.
  k.easeIn = {0.5, 2.0 / 3.0};
  p.keys.push_back(k);
  p.expression = "value";
  // The flag is written here because there is an expression to switch off; the next test shows the
  // case without one.
  p.expressionEnabled = false;
  const Json j = propertyToJson(p);
  EXPECT_EQ(testing::dumpJson(j["keys"][0]), R"({"out":"linear","t":0,"v":5.0})");
  EXPECT_EQ(testing::dumpJson(j["keys"][1]),
            R"({"easeIn":[0.5,0.6666666666666666],"out":"bezier","t":705600000,"v":6.0})");
  EXPECT_EQ(j["min"], 0.0);
  EXPECT_EQ(j["max"], 10.0);
  EXPECT_EQ(j["expressionEnabled"], false);
  EXPECT_EQ(propertyFromJson(j), p);
}

TEST(PropertyRecord, SwitchedOffEmptyExpressionIsNotKept) {
  Property p = makeProperty("a", "A", 1.0);
  p.expressionEnabled = false;
  const Json j = propertyToJson(p);
  EXPECT_FALSE(j.contains("expressionEnabled"));
  // The flag was not written, so reading falls back to enabled: the property does not come back
  // equal to the one saved.
  EXPECT_TRUE(propertyFromJson(j).expressionEnabled);
}

TEST(PropertyRecord, KeysAreSortedStablyAndHandlesReadLeniently) {
  const Json j = testing::parseJson(R"({"match":"a","type":"float","value":0,"keys":[
      {"t":705600000,"v":1,"out":"Bezier","easeIn":[0.2]},
      {"t":0,"v":2,"out":"hold"},
      {"t":705600000,"v":3,"out":"bezier","easeOut":[0.1,0.9]}]})");
  // The record lists its keys at 1 s, 0 and 1 s. Sorting moves the middle one to the front and
  // must leave the other two in their order.
  const Property p = propertyFromJson(j);
  ASSERT_EQ(p.keys.size(), 3u);
  EXPECT_EQ(p.keys[0].v, Value(2.0));
  EXPECT_EQ(p.keys[0].out, Interpolation::Hold);
  // Equal times keep the file's order, so the next save is identical.
  EXPECT_EQ(p.keys[1].v, Value(1.0));
  EXPECT_EQ(p.keys[1].out, Interpolation::Linear); // case matters
  EXPECT_EQ(p.keys[1].easeIn, kDefaultEaseIn);     // one element: default
  EXPECT_EQ(p.keys[2].v, Value(3.0));
  EXPECT_EQ(p.keys[2].easeOut, (EaseHandle{0.1, 0.9}));

  // A handle with too few elements falls back to the default, but one of the right length holding
  // a non-number fails the whole record. The library's type_error comes through unwrapped here,
  // unlike in valueFromJsonText.
  const Json bad = testing::parseJson(
      R"({"match":"a","type":"float","value":0,"keys":[{"t":0,"v":1,"easeIn":[0.2,"x"]}]})");
  EXPECT_THROW(propertyFromJson(bad), Json::type_error);
}

TEST(PropertyRecord, UnknownTypeFailsNewAndIsIgnoredByUpdate) {
  // Type names are matched by case, so "Float" is unknown although "float" is valid.
  const Json j = testing::parseJson(R"({"match":"a","type":"Float","value":3})");
  try {
    propertyFromJson(j);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "unknown property type");
  }
  Property p = makeProperty("a", "A", 1.0);
  applyProperty(p, j);
  EXPECT_EQ(p.value, Value(1.0));
}

TEST(PropertyRecord, KindMismatchChangesNothing) {
  Property p = makeProperty("transform.position", "Position", Vec2{1, 2});
  p.expression = "keep";
  // The mismatch must stop the whole record and not just its value; otherwise the empty expression
  // would replace "keep".
  applyProperty(p,
                testing::parseJson(
                    R"({"match":"transform.position","type":"float","value":3,"expression":""})"));
  EXPECT_EQ(p.value, Value(Vec2{1, 2}));
  EXPECT_EQ(p.expression, "keep");
}

TEST(PropertyRecord, UpdateKeepsNameBoundsAndKey) {
  Property p = makeProperty("x", "Mine", 1.0, 0.0, 5.0);
  // The record's key is not compared here: one for "y" still updates "x". Matching keys to
  // properties is the job of applyPropertyList.
  applyProperty(p,
                testing::parseJson(
                    R"({"match":"y","name":"Theirs","type":"float","value":9,"min":-1,"max":99})"));
  EXPECT_EQ(p.match, "x");
  EXPECT_EQ(p.name, "Mine");
  EXPECT_EQ(p.min, 0.0);
  EXPECT_EQ(p.max, 5.0);
  // The new value is not clamped to the bounds that were kept: 9 stays although max is 5.
  EXPECT_EQ(p.value, Value(9.0));
}

TEST(PropertyRecord, MenuIndexBecomesKeyText) {
  installTestCatalogue();
  // The menu runs fast, good, best from index 0, as the two keyframes below confirm. An index
  // outside it goes to the nearest end, so 7 gives best and -2 gives fast; 1.9 is cut to 1, and a
  // text that is no menu key ends as fast.
  const struct {
    const char* value;
    const char* expected;
  } cases[] = {{"7", "best"}, {"1", "good"}, {"-2", "fast"}, {"1.9", "good"}, {"\"zz\"", "fast"}};
  for (const auto& c : cases) {
    Property p = makeProperty("qlxtest.mode", "Mode", std::string("good"));
    applyProperty(
        p, testing::parseJson(std::string(R"({"match":"qlxtest.mode","type":"enum","value":)") +
                              c.value + R"(,"keys":[{"t":0,"v":0},{"t":1,"v":2}]})"));
    EXPECT_EQ(p.value, Value(std::string(c.expected))) << c.value;
    ASSERT_EQ(p.keys.size(), 2u);
    EXPECT_EQ(p.keys[0].v, Value(std::string("fast")));
    EXPECT_EQ(p.keys[1].v, Value(std::string("best")));
  }
  // Without menu keys in the catalogue an index cannot become text.
  Property plain = makeProperty("no.such.param", "X", std::string("a"));
  applyProperty(plain, testing::parseJson(R"({"match":"no.such.param","type":"enum","value":1})"));
  EXPECT_EQ(plain.value, Value(std::string("a")));
}

// Short lists are scanned, long ones matched through an index: both reach
// every property of a record's key and refuse a record without one.
TEST(PropertyRecord, ListUpdateByKey) {
  for (int fillers : {0, 40}) {
    // Two entries share the key "a" with another between them, so an update that stopped at the
    // first match would leave list[2] at 1.0.
    std::vector<Property> list = {makeProperty("a", "A", 1.0), makeProperty("b", "B", 1.0),
                                  makeProperty("a", "A2", 1.0)};
    for (int i = 0; i < fillers; ++i)
      list.push_back(makeProperty("f" + std::to_string(i), "F", 1.0));
    // The record for "zz" matches nothing and is skipped; the size check shows that it is not
    // added to the list.
    applyPropertyList(
        list,
        testing::parseJson(
            R"([{"match":"a","type":"float","value":4},{"match":"zz","type":"float","value":5}])"));
    ASSERT_EQ(list.size(), 3u + fillers);
    EXPECT_EQ(list[0].value, Value(4.0)) << fillers;
    EXPECT_EQ(list[1].value, Value(1.0)) << fillers;
    EXPECT_EQ(list[2].value, Value(4.0)) << fillers;
    for (int i = 0; i < fillers; ++i)
      EXPECT_EQ(list[3 + i].value, Value(1.0)) << fillers;
    // A null Json counts as no records and must not throw.
    applyPropertyList(list, Json());
    EXPECT_THROW(applyPropertyList(list, testing::parseJson(R"([{"type":"float","value":4}])")),
                 Json::out_of_range);
    // Both list lengths run this check, so the scan and the index have to refuse a key of the
    // wrong type with the same message.
    try {
      applyPropertyList(list, testing::parseJson(R"([{"match":5,"type":"float","value":4}])"));
      ADD_FAILURE() << "a number as key was accepted";
    } catch (const Json::type_error& e) {
      EXPECT_NE(std::string(e.what()).find("type must be string, but is number"), std::string::npos)
          << e.what();
    }
  }
}

TEST(PropertyRecord, ModifiersRoundTrip) {
  Property p = makeProperty("transform.rotation", "Rotation", 0.0);
  Modifier m;
  m.type = "shake";
  m.enabled = false;
  // A setting is itself a property, so records can nest to any depth; the next test builds on
  // this.
  m.settings.push_back(makeProperty("shake.amplitude", "Amplitude", 10.0));
  p.modifiers.push_back(m);
  const Json j = propertyToJson(p);
  EXPECT_EQ(j["modifiers"][0]["enabled"], false);
  EXPECT_EQ(j["modifiers"][0]["settings"][0]["match"], "shake.amplitude");
  const Property back = propertyFromJson(j);
  ASSERT_EQ(back.modifiers.size(), 1u);
  EXPECT_EQ(back.modifiers[0].type, "shake");
  EXPECT_FALSE(back.modifiers[0].enabled);
  // setting() gives a pointer, so a null must end the test here, before the next line reads
  // through it.
  ASSERT_NE(back.modifiers[0].setting("shake.amplitude"), nullptr);
  EXPECT_EQ(back.modifiers[0].setting("shake.amplitude")->value, Value(10.0));
}

TEST(PropertyRecord, DeeplyNestedModifiersDoNotExhaustTheStack) {
  std::string open;
  std::string close;
  // Each pass opens one property holding one modifier and its settings, and adds the matching
  // closing brackets. The result is 20000 nested levels around a plain property.
  for (int i = 0; i < 20000; ++i) {
    open +=
        R"({"match":"shake.amplitude","type":"float","value":1,"modifiers":[{"type":"shake","settings":[)";
    close += "]}]}";
  }
  const Json j =
      testing::parseJson(open + R"({"match":"shake.amplitude","type":"float","value":2})" + close);
  const Property p = propertyFromJson(j);
  int depth = 0;
  for (const Property* q = &p; !q->modifiers.empty();
       q = q->modifiers[0].setting("shake.amplitude"))
    ++depth;
  // Reading succeeds but keeps a limited number of levels. The lower bound rules out passing by
  // dropping the modifiers altogether.
  EXPECT_GE(depth, 1);
  EXPECT_LE(depth, 8);
}

TEST(PropertyRecord, MergeXYCombinesKeyTimes) {
  Property x = makeProperty("grid.width", "W", 10.0);
  x.keys = {{0, 10.0}, {705600000, 20.0, Interpolation::Hold}};
  Property y = makeProperty("grid.height", "H", 5.0);
  y.keys = {{705600000, 30.0, Interpolation::Bezier}, {2 * 705600000LL, 50.0}};
  Property target = makeProperty("grid.size", "Size", std::string("old"));
  // The result has a key at each time found in either input: 0, 1 s and 2 s. An axis without a key
  // there takes its value from its own keys: at 0, y already has 30 from its first key, and at 2
  // s, x still has 20. The target's value becomes the pair at the first key, so y's own 5 is not
  // used, and its old text gives way to a Vec2.
  mergeXY(target, &x, &y);
  ASSERT_EQ(target.keys.size(), 3u);
  EXPECT_EQ(target.value, Value(Vec2{10, 30}));
  EXPECT_EQ(target.keys[1].out, Interpolation::Hold); // x's key wins at 1 s
  EXPECT_EQ(target.keys[1].v, Value(Vec2{20, 30}));
  EXPECT_EQ(target.keys[2].v, Value(Vec2{20, 50}));
  Property alone = makeProperty("grid.size", "Size", Vec2{});
  // With one input missing its axis is filled with 100, not with zero or the target's own value.
  mergeXY(alone, &x, nullptr);
  EXPECT_EQ(alone.value, Value(Vec2{10, 100}));
}

} // namespace
} // namespace tarn::core
