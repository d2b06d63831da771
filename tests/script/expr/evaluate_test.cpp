/*
 * Runs expression texts against properties of the fixture's solid and checks the converted value
 * or the exact error message. Most tests hand a table of cases to one runner, which builds a
 * project, puts a text on a property, evaluates it at a given time and compares the outcome. The
 * property matters as much as the text, because its value type decides how a script result is
 * converted. A table shares one project, so a row's expression stays on its property while later
 * rows run. The remaining tests call the engine step by step, where the order of evaluations or
 * the exact form of an error counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fixture.h"
#include "script/expr/engine.h"

namespace tarn::expr::test {
namespace {

using core::Value;

// Compares numbers, points and colours component by component within 1e-9, so that results such as
// 134 / 255 or a colour's round trip through HSL don't fail on rounding. The assertion on the
// index returns from this helper alone: a type mismatch fails the row, and the rows after it still
// run.
void expectSame(const Value& actual, const Value& expected) {
  ASSERT_EQ(actual.index(), expected.index());
  auto near = [](double a, double b) { EXPECT_NEAR(a, b, 1e-9); };
  // The alternatives are known to be equal by now, so the type found in the expected value can be
  // read from the actual one with std::get without a throw.
  if (auto* d = std::get_if<double>(&expected))
    near(std::get<double>(actual), *d);
  else if (auto* p = std::get_if<core::Vec2>(&expected)) {
    near(std::get<core::Vec2>(actual).x, p->x);
    near(std::get<core::Vec2>(actual).y, p->y);
  } else if (auto* c = std::get_if<core::Color>(&expected)) {
    const auto& a = std::get<core::Color>(actual);
    near(a.r, c->r);
    near(a.g, c->g);
    near(a.b, c->b);
    near(a.a, c->a);
  } else {
    // Flags, menu indices and text have no rounding to forgive and must match exactly.
    EXPECT_EQ(actual, expected);
  }
}

// One row of a table: the solid's property, the expression text, the time in seconds and the
// outcome.
struct Case {
  std::string key;
  const char* text;
  double seconds;
  // Left empty when the evaluation has to fail. A double, a bool and a 64-bit integer are
  // different outcomes here, so menu rows spell out std::int64_t.
  std::optional<Value> value;
  // Compared where no value is expected; a row with a value requires an empty error instead.
  const char* error = "";
};

// Building the project once per table keeps rows cheap, but a row must not count on another
// property being without an expression if an earlier row set one there.
void runTable(const std::vector<Case>& cases) {
  core::Project project = makeFixture();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " on " + c.key);
    Result r = run(project, c.key, c.text, c.seconds);
    if (c.value) {
      // Guards the dereference below. It also leaves the function, so the first row that
      // unexpectedly gives no value ends its table.
      ASSERT_TRUE(r.value) << r.error;
      EXPECT_EQ(r.error, "");
      expectSame(*r.value, *c.value);
    } else {
      EXPECT_FALSE(r.value);
      EXPECT_EQ(r.error, c.error);
    }
  }
}

// A plain number joins a vector sum in the first component, so [1, 2] + 5 is (6, 2), while a
// product or quotient scales every component. The value of a script is that of its last statement,
// or of a top-level return that comes earlier. A function body gets no such treatment: g() holds
// the statement 5 without a return, gives undefined, and the number property refuses it.
TEST(ExprEvaluate, VectorArithmeticAndStatements) {
  runTable({
      {kPointKey, "value + [10, 0]", 0, core::Vec2{13, 4}},
      {kPointKey, "[1, 2] + 5", 0, core::Vec2{6, 2}},
      {kPointKey, "[2, 4] * 0.5", 0, core::Vec2{1, 2}},
      {kPointKey, "0.5 * [2, 4]", 0, core::Vec2{1, 2}},
      {kPointKey, "[1, 2] * [3, 4, 5]", 0, core::Vec2{3, 8}},
      {kPointKey, "8 / [2, 4]", 0, core::Vec2{4, 2}},
      {kPointKey, "[5, 5] - value", 0, core::Vec2{2, 1}},
      {kText, "'a' + [1, 2]", 0, Value{std::string("a1,2")}},
      {kNumber, "-5", 0, 5.0 * -1},
      {kPointKey, "-position", 0, core::Vec2{-960, -540}},
      {kPointKey, "var x = [1, 2]; x += [1, 1]; x", 0, core::Vec2{2, 3}},
      {kPointKey, "var y = [4, 4]; y /= 2; y", 0, core::Vec2{2, 2}},
      {kNumber, "1; 2", 0, 2.0},
      {kNumber, "if (time < 1) 3; else 4", 0, 3.0},
      {kNumber, "if (time < 1) 3; else 4", 2, 4.0},
      {kNumber, "function f() { 5; } 6", 0, 6.0},
      {kNumber, "function g() { 5; } g()", 0, std::nullopt,
       "Expression result must be a number (of dimension 1)"},
      {kNumber, "'use strict'; 7", 0, 7.0},
      {kNumber, "return 8; 9", 0, 8.0},
      {kNumber, "1 // a comment on the last line", 0, 1.0},
      {kNumber, "position[0]", 0, 960.0},
      {kNumber, "position.length", 0, 2.0},
      {kText, "typeof thisProperty[5] + ',' + typeof position[5]", 0,
       Value{std::string("undefined,undefined")}},
      {kNumber, "var o = {a: 1}; var {a} = o; ({a}).a + 2", 0, 3.0},
      {kNumber, "[1, 2, 3].map(x => x * 2)[2]", 0, 6.0},
      {kNumber, "`${1 + 1}` * 3", 0, 6.0},
      {kNumber, "2 ** 3 % 5", 0, 3.0},
      // The dialect is the whole language, the built-ins locked against changes
      // included.
      {kNumber,
       "class A { constructor(v) { this.v = v; } get twice() { return this.v * 2; } } new "
       "A(4).twice",
       0, 8.0},
      {kNumber, "/a+b/u.test('aab') ? 1 : 0", 0, 1.0},
      {kNumber, "var o = {p: {q: 5}}; o?.p?.q ?? 0", 0, 5.0},
      {kNumber, "Math.max(...[1, 7, 3]) + [...'abc'].length", 0, 10.0},
      {kNumber, "new Map([[1, 2]]).get(1) + JSON.parse('[3]')[0]", 0, 5.0},
      {kNumber, "var s = 0; for (const x of [1, 2, 3]) s += x; s", 0, 6.0},
      {kText, "var o = {}; o.toString = function () { return 'own'; }; o + ''", 0,
       Value{std::string("own")}},
      {kText, "function E() {} E.prototype.toString = function () { return 'mine'; }; '' + new E()",
       0, Value{std::string("mine")}},
      {kText, "var e = new Error('m'); e.name = 'Custom'; '' + e", 0,
       Value{std::string("Custom: m")}},
  });
}

TEST(ExprEvaluate, RuntimeLibrary) {
  // Some rows pin edges. nearestKey(0.5) lies midway between two keys and picks the earlier. At 25
  // frames a second, 3661.5 s ends in 12.5 frames, shown as 12. posterizeTime(8) takes 0.3 s back
  // to 2 / 8 = 0.25 for the rest of the expression, and a rate of zero or less leaves the time
  // alone. In a hex colour of eight digits the first pair is alpha.
  runTable({
      {kNumber, "key(0)", 0, std::nullopt,
       "Error: Invalid key index 0 (the property has 0 keyframes) (line 1)"},
      {kKeyed, "key(3)", 0, std::nullopt,
       "Error: Invalid key index 3 (the property has 2 keyframes) (line 1)"},
      {kKeyed, "key(2).value + key(2).time + key(2).index", 0, 13.0},
      {kNumber, "nearestKey(1)", 0, std::nullopt, "Error: The property has no keyframes (line 1)"},
      {kKeyed, "nearestKey(0.5).index", 0, 1.0},
      {kKeyed, "nearestKey(0.6).index", 0, 2.0},
      {kKeyed, "loopOut()", 1.5, 5.0},
      {kKeyed, "loopOut('cycle')", 1.25, 2.5},
      {kKeyed, "loopOut('pingpong')", 1.5, 5.0},
      {kKeyed, "loopOut('pingpong')", 1.25, 7.5},
      {kKeyed, "loopOut('offset')", 1.5, 15.0},
      {kKeyed, "loopOut('continue')", 1.5, 15.0},
      {kKeyed, "loopOut('cycle')", 0.5, 5.0},
      {kKeyed, "loopOutDuration('cycle', 0.5)", 1.25, 7.5},
      {kSingle, "loopOut('offset')", 3, 7.0},
      {kSingle, "loopIn('pingpong')", 0, 7.0},
      {kKeyed, "valueAtTime(0.25)", 0, 2.5},
      {kKeyed, "velocity", 0.5, 10.0},
      {kKeyed, "speedAtTime(0.5)", 0, 10.0},
      {kNumber, "linear(time, 0, 2, 0, 100)", 3, 100.0},
      {kNumber, "linear(time, 0, 2, 0, 100)", 0.5, 25.0},
      {kNumber, "ease(0.5, 0, 10)", 0, 5.0},
      {kNumber, "easeIn(0.5, 0, 8)", 0, 3.0},
      {kPointKey, "linear(0.5, [0, 0], [10, 20])", 0, core::Vec2{5, 10}},
      {kText, "timeToTimecode(3661.5)", 0, Value{std::string("01:01:01:12")}},
      {kText, "timeToTimecode(-1)", 0, Value{std::string("-00:00:01:00")}},
      {kNumber, "timeToFrames()", 2, 50.0},
      {kNumber, "framesToTime(50)", 0, 2.0},
      {kColorKey, "hexToRgb('#3A86FF')", 0, core::Color{58 / 255.0, 134 / 255.0, 1, 1}},
      {kColorKey, "hexToRgb('0x80ff0000')", 0, core::Color{1, 0, 0, 128 / 255.0}},
      {kColorKey, "hslToRgb(rgbToHsl([0.2, 0.4, 0.6, 0.5]))", 0, core::Color{0.2, 0.4, 0.6, 0.5}},
      {kNumber, "length([3, 4])", 0, 5.0},
      {kNumber, "length([4, 6], [1, 2])", 0, 5.0},
      {kNumber, "dot([1, 2], [3, 4, 5])", 0, 11.0},
      {kPointKey, "normalize([0, 5])", 0, core::Vec2{0, 1}},
      {kPointKey, "clamp([-5, 50], 0, [10, 20])", 0, core::Vec2{0, 20}},
      {kNumber, "clamp(15, [0, 0], [10, 10])", 0, 10.0},
      {kNumber, "cross([1, 0, 0], [0, 1, 0])[2]", 0, 1.0},
      {kNumber, "radiansToDegrees(degreesToRadians(45))", 0, 45.0},
      {kNumber, "colorDepth", 0, 32.0},
      {kNumber, "posterizeTime(8); time", 0.3, 0.25},
      {kNumber, "posterizeTime(0); time", 0.3, 0.3},
      {kNumber, "posterizeTime(-4); time", 0.3, 0.3},
  });
}

// Layers count from 1 in the order of the fixture's list, so index 2 is the title. 'Slider
// Control' finds the slider without a name of its own, which holds 0, and adding Speed's 5 gives
// 5. The match name 'tarn.sliderControl' finds the first slider, Speed, so that row gives 5 + 5.
TEST(ExprEvaluate, LayersCompositionsAndEffects) {
  // In the point rows the solid's origin lands at (960 - 100, 540 - 50) = (860, 490). The child
  // has the same transform and hangs on the solid, so the shift applies twice and gives (1720,
  // 980).
  runTable({
      {kNumber, "thisComp.layer('Null 1')", 0, std::nullopt,
       "Error: Layer named 'Null 1' is missing (line 1)"},
      {kNumber, "thisComp.layer(99)", 0, std::nullopt,
       "Error: Layer index 99 out of range (line 1)"},
      {kNumber, "comp()", 0, std::nullopt, "Error: Comp named 'undefined' is missing (line 1)"},
      {kNumber, "comp('Other Comp').width", 0, 1920.0},
      {kNumber, "var l = thisLayer; thisComp.layer(l) === l ? 1 : 0", 0, 1.0},
      {kText, "thisComp.layer(2).name + '/' + thisComp.layer('Child').parent.name", 0,
       Value{std::string("Title/Solid")}},
      {kNumber, "thisComp.layer('Title').index", 0, 2.0},
      {kText, "thisComp.layer('Title').text.sourceText", 0, Value{std::string("Hi there")}},
      {kNumber, "text", 0, std::nullopt, "Error: Layer is not a text layer (line 1)"},
      {kNumber, "parent", 0, std::nullopt, "Error: Layer has no parent (line 1)"},
      {kNumber, "hasParent ? 1 : 0", 0, 0.0},
      {kNumber, "thisComp.layer('Child').hasParent ? 1 : 0", 0, 1.0},
      {kNumber, "pointOfInterest", 0, std::nullopt,
       "Error: Property 'pointOfInterest' doesn't exist on this layer (line 1)"},
      {kNumber, "thisLayer.content()", 0, std::nullopt,
       "Error: content() is not supported yet (line 1)"},
      {kNumber, "width + height * 1000", 0, 100200.0},
      {kNumber, "thisComp.layer('Null').width", 0, 100.0},
      {kNumber, "thisComp.numLayers + thisComp.frameDuration", 0, 5.04},
      {kColorKey, "thisComp.bgColor", 0, core::Color{0.1, 0.2, 0.3, 1}},
      {kText, "thisComp.name + ' ' + name + ' ' + index", 0,
       Value{std::string("Main Comp Solid 1")}},
      {kNumber, "outPoint - inPoint + startTime", 0, 10.0},
      {kNumber, "thisLayer.active && thisLayer.enabled ? 1 : 0", 0, 1.0},
      {kNumber, "transform.opacity + opacity", 0, 200.0},
      {kNumber, "rotation + zRotation + xRotation + zPosition", 0, 0.0},
      {kNumber, "effect('Speed')('Slider') * 2", 0, 10.0},
      {kNumber, "effect('Missing Control')('Slider')", 0, std::nullopt,
       "Error: Effect named 'Missing Control' is missing or does not exist (line 1)"},
      {kNumber, "effect('Slider Control')('Slider') + effect('Speed')('Slider')", 0, 5.0},
      {kNumber, "effect('tarn.sliderControl')(1) + effect(1)('slider')", 0, 10.0},
      {kNumber, "effect('Checkbox Control')('Checkbox') == 1 ? 100 : 0", 0, 0.0},
      {kNumber, "effect('Checkbox Control')('Nope')", 0, std::nullopt,
       "Error: Effect parameter 'Nope' doesn't exist (line 1)"},
      {kColorKey, "effect('Color Control')('Color')", 0, core::Color{1, 0, 0, 1}},
      {kNumber, "sourceRectAtTime().width + sourceRectAtTime().left", 0, 100.0},
      // The solid sits at the composition centre with its anchor at its own centre.
      {kPointKey, "toComp([0, 0])", 0, core::Vec2{860, 490}},
      {kPointKey, "fromComp(toComp([7, 9]))", 0, core::Vec2{7, 9}},
      {kPointKey, "thisComp.layer('Child').toWorld([0, 0])", 0, core::Vec2{1720, 980}},
  });
}

// Pins how a script result becomes the property's type. A number property unwraps [5] but refuses
// two components and infinity. A point drops extra components and refuses missing ones; NaN isn't
// counted, so [1, NaN] is reported as dimension 1. A colour of three components gets alpha 1. Text
// accepts null as "null" but refuses undefined, and a toString that throws ends in the same
// refusal.
TEST(ExprEvaluate, ResultConversion) {
  const std::string& menu = menuKey();
  // menuKey() gives an empty string when the catalogue has no fitting parameter, and the menu rows
  // would then say nothing.
  ASSERT_FALSE(menu.empty());
  // Scripts count menu entries from 1 and the stored value counts from 0. With three entries, 2.4
  // rounds to 2 and is stored as 1, 2.5 rounds to 3 and is stored as 2, and 0 and 9 are held to
  // the first and last entry.
  runTable({
      {kNumber, "[5]", 0, 5.0},
      {kNumber, "[1, 2]", 0, std::nullopt, "Expression result must be a number (of dimension 1)"},
      {kNumber, "1 / 0", 0, std::nullopt, "Expression result must be a number (of dimension 1)"},
      {kNumber, "'12'", 0, std::nullopt, "Expression result must be a number (of dimension 1)"},
      {kNumber, "true", 0, 1.0},
      {kPointKey, "5", 0, std::nullopt, "Expression result must be of dimension 2, not 1"},
      {kPointKey, "[]", 0, std::nullopt, "Expression result must be of dimension 2, not 0"},
      {kPointKey, "[1, 2, 3]", 0, core::Vec2{1, 2}},
      {kPointKey, "[1, NaN]", 0, std::nullopt, "Expression result must be of dimension 2, not 1"},
      {kPointKey, "['3', true]", 0, core::Vec2{3, 1}},
      {kColorKey, "[1, 0.5, 0]", 0, core::Color{1, 0.5, 0, 1}},
      {kColorKey, "[1, 0.5]", 0, std::nullopt, "Expression result must be a colour of dimension 4"},
      {kBool, "0", 0, false},
      {kBool, "2", 0, true},
      {kBool, "'x'", 0, std::nullopt, "Expression result must be a number (0 or 1)"},
      {menu, "0", 0, Value{std::int64_t{0}}},
      {menu, "1", 0, Value{std::int64_t{0}}},
      {menu, "2.4", 0, Value{std::int64_t{1}}},
      {menu, "2.5", 0, Value{std::int64_t{2}}},
      {menu, "9", 0, Value{std::int64_t{2}}},
      {menu, "value", 0, Value{std::int64_t{0}}},
      {kText, "var a = 1", 0, std::nullopt, "Expression result must be text"},
      {kText, "null", 0, Value{std::string("null")}},
      {kText, "value + '!'", 0, Value{std::string("hello!")}},
      {kText, "({ toString() { throw 1; } })", 0, std::nullopt, "Expression result must be text"},
      {kPath, "1", 0, std::nullopt, "Expressions on paths aren't supported yet"},
  });
}

// "value" is answered without running the engine for plain numbers; it must
// agree with the engine's own answer ("value + 0" still runs it) for every
// kind of property and at times between frames.
TEST(ExprEvaluate, IdentityAgreesWithTheEngine) {
  core::Project project = makeFixture();
  // Text stays out because "value + 0" would append a character to it, and the path because paths
  // refuse expressions.
  const std::vector<std::string> keys = {kKeyed, kSingle, kPointKey, kColorKey,
                                         kBool,  kNumber, menuKey()};
  for (const std::string& key : keys) {
    // A frame lasts 0.04 s, so 0.5 s is frame 12.5 and 0.77 s is frame 19.25. 2.5 s lies after the
    // last key of both keyed properties.
    for (double seconds : {0.0, 0.3333333333, 0.5, 0.77, 1.0 / 3.0 + 1e-12, 2.5}) {
      SCOPED_TRACE(key + " at " + std::to_string(seconds));
      const Result engine = run(project, key, "value + 0", seconds);
      const Result identity = run(project, key, "value", seconds);
      ASSERT_TRUE(identity.value) << identity.error;
      ASSERT_TRUE(engine.value) << engine.error;
      // Compared without expectSame's tolerance: even a rounding difference between the two ways
      // has to fail.
      EXPECT_EQ(*identity.value, *engine.value);
    }
  }
}

TEST(ExprEvaluate, ErrorTexts) {
  core::Project project = makeFixture();
  Result syntax = run(project, kNumber, "1 +");
  EXPECT_FALSE(syntax.value);
  // rfind with position 0 asks whether the text starts with the prefix. The rest of the message is
  // left open.
  EXPECT_EQ(syntax.error.rfind("SyntaxError: ", 0), 0u) << syntax.error;
  EXPECT_EQ(syntax.error.find("(line"), std::string::npos) << syntax.error;

  // The failing statement stands on the second line of the expression's own text, so whatever the
  // engine puts around that text must not shift the count.
  Result second = run(project, kNumber, "var a = 1;\nnull.x");
  EXPECT_EQ(second.error, "TypeError: null has no properties (line 2)");
  // A thrown value that isn't an Error object is shown as it is, with no type in front and no line
  // after it.
  Result thrown = run(project, kNumber, "throw 'plain'");
  EXPECT_EQ(thrown.error, "plain");

  // An empty expression or a missing property gives nothing at all.
  Result empty = run(project, kNumber, "");
  EXPECT_FALSE(empty.value);
  EXPECT_EQ(empty.error, "");
  // Calls the engine directly because run() answers a missing property with an error text of its
  // own.
  Result missing = threadEngine().evaluate(project, solidRef("no.such"), 0);
  EXPECT_FALSE(missing.value);
  EXPECT_EQ(missing.error, "");
  // An empty text counts as no expression before the type is looked at, so the refusal given for
  // paths doesn't appear here.
  Result emptyPath = run(project, kPath, "");
  EXPECT_EQ(emptyPath.error, "");
}

TEST(ExprEvaluate, DeepRecursionIsAnError) {
  core::Project project = makeFixture();
  // The addition after the inner call keeps every level waiting on the stack, so the recursion
  // really uses it up.
  Result r = run(project, kNumber, "function f(n) { return f(n + 1) + 1; } f(0)");
  EXPECT_FALSE(r.value);
  EXPECT_NE(r.error.find("too much recursion"), std::string::npos) << r.error;
  // Deep nesting in the text itself stops the parser, not the process.
  std::string nested = std::string(100000, '(') + "1" + std::string(100000, ')');
  Result deep = run(project, kNumber, nested);
  EXPECT_FALSE(deep.value);
  EXPECT_NE(deep.error, "");
  // Both failures happened on this thread's engine, which has to remain usable for the next
  // expression.
  Result next = run(project, kNumber, "41 + 1");
  ASSERT_TRUE(next.value);
  expectSame(*next.value, 42.0);
}

} // namespace
} // namespace tarn::expr::test
