/*
 * Exercises the double-underscore functions that expressions are built on, and the engine around
 * them: property references, reads between properties, random numbers and noise, the compile
 * cache, the time limit and the hook through which the model evaluates. Most checks go through
 * run() on a fixture project and unpack the result with two small helpers. The engine belongs to
 * the thread, so tests that count cache entries, try to change the runtime or run into the time
 * limit start a thread of their own and join it at once. Random results are compared exactly,
 * because the same property and frame must repeat the same numbers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "core/base/thread_pool.h"
#include "core/model/expression_hook.h"
#include "core/model/project.h"
#include "cpu_time.h"
#include "fixture.h"
#include "script/expr/engine.h"
#include "script/expr/natives.h"

namespace tarn::expr::test {
namespace {

// A fatal assertion can't be used in a function that returns a value, so a failed run is recorded
// and NAN handed back. NAN equals nothing and lies in no range, so the caller's equality or range
// check fails as well.
double number(const Result& r) {
  EXPECT_TRUE(r.value) << r.error;
  if (!r.value || !std::holds_alternative<double>(*r.value)) return NAN;
  return std::get<double>(*r.value);
}

// The placeholder is a text that no case expects, so a result of another type fails the caller's
// comparison.
std::string text(const Result& r) {
  EXPECT_TRUE(r.value) << r.error;
  if (!r.value || !std::holds_alternative<std::string>(*r.value)) return "<no text>";
  return std::get<std::string>(*r.value);
}

// A reference is written as three numbers and a key joined by colons. The first three colons
// separate the parts and later ones belong to the key, so "1:2:3:a:b" has the key "a:b".
TEST(ExprRefs, TextBothWays) {
  EXPECT_EQ(refText({12, 34, 0, "transform.position"}), "12:34:0:transform.position");
  EXPECT_EQ(refText({1, 2, 3, "a:b"}), "1:2:3:a:b");
  struct Case {
    const char* text;
    std::optional<core::PropertyRef> ref;
  };
  // Parsing is lenient about digits but not about the number of parts. In "x:7abc:5:" the first
  // part has no digits and becomes 0, the second stops at 7, and the empty key is accepted.
  // "1:2:key" has too few colons and gives nothing.
  const Case cases[] = {
      {"12:34:0:transform.position", core::PropertyRef{12, 34, 0, "transform.position"}},
      {"1:2:3:key:with:colons", core::PropertyRef{1, 2, 3, "key:with:colons"}},
      {"x:7abc:5:", core::PropertyRef{0, 7, 5, ""}},
      {"-1:0:0:k", core::PropertyRef{static_cast<core::ObjectId>(-1), 0, 0, "k"}},
      {"1:2:key", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parseRef(c.text), c.ref) << c.text;
}

// Lookups by name or index answer 0 or an empty string when nothing matches, while reads of a
// missing property, layer or composition throw.
TEST(ExprNatives, LookupsAndKeyframes) {
  core::Project project = makeFixture();
  // Every case runs on the text property, so several answers can be joined into one string and
  // compared at once.
  struct Case {
    const char* text;
    const char* expected;
  };
  // The type of an argument matters: __layer(1, 1) takes an index, while '1' is a name that no
  // layer has. A key index of 1.9 is cut to 1. Id 3 is an item, but a solid rather than a
  // composition, so __compInfo refuses it. A point sent through __toComp keeps its number of
  // components and comes back unchanged when the layer is unknown. Noise is 0 wherever all the
  // coordinates are whole numbers.
  const Case cases[] = {
      {"[__compId(), __layerId(), __ref()].join()", "1,10,1:10:0:test.text"},
      {"__comp() + ',' + __comp('Main Comp') + ',' + __comp('Other Comp') + ',' + __comp('Nope')",
       "1,1,2,0"},
      {"__layer(1, 1) + ',' + __layer(1, '1') + ',' + __layer(1, 'Title') + ',' + __layer(1, 5) + "
       "',' + __layer(1, 6) + ',' + __layer(77, 1)",
       "10,0,11,14,0,0"},
      {"__effect(1, 10, 'tarn.sliderControl') + ',' + __effect(1, 10, 'Speed') + ',' + __effect(1, "
       "10, 2) + ',' + "
       "__effect(1, 10, 'Angle Control') + ',' + __effect(1, 99, 1)",
       "20,20,21,22,0"},
      {"__effectParam(1, 10, 20, 'Slider') + ',' + __effectParam(1, 10, 20, 1) + ',' + "
       "JSON.stringify(__effectParam(1, 10, 20, 'x'))",
       "slider,slider,\"\""},
      {"__has('1:10:0:test.keyed') + ',' + __has('1:10:0:nope') + ',' + __has('garbage')",
       "true,false,false"},
      {"__numKeys('1:10:0:test.keyed') + ',' + __numKeys('1:10:0:nope')", "2,0"},
      {"__keyTime('1:10:0:test.keyed', 2) + ',' + __keyValue('1:10:0:test.keyed', 1.9)", "1,0"},
      {"try { __keyValue('1:10:0:test.keyed', 0) } catch (e) { e.message }", "Invalid key index"},
      {"try { __keyValue('1:10:0:test.keyed', 3) } catch (e) { e.message }", "Invalid key index"},
      {"try { __get('1:10:0:nope', 0) } catch (e) { e.message }", "Property doesn't exist"},
      {"try { __layerInfo(1, 99) } catch (e) { e.message }", "Layer doesn't exist"},
      {"try { __compInfo(3) } catch (e) { e.message }", "Comp doesn't exist"},
      {"try { __sourceRect(1, 99, 0) } catch (e) { e.message }", "Layer doesn't exist"},
      {"try { __toComp(1, 10, 5, 0, false) } catch (e) { e.message }",
       "toComp / fromComp need a point [x, y]"},
      {"JSON.stringify(__toComp(1, 99, [1, 2, 3], 0, false))", "[1,2,3]"},
      {"__toComp(1, 10, [0, 0, 5], 0, false).length + ',' + __toComp(1, 10, [0, 0], 0, "
       "false).length",
       "3,2"},
      {"JSON.stringify(__layerInfo(1, 12))",
       "{\"name\":\"Child\",\"index\":3,\"inPoint\":0,\"outPoint\":10,\"startTime\":0,\"width\":"
       "100,\"height\":100,"
       "\"parent\":10,\"enabled\":true}"},
      {"JSON.stringify(__sourceRect(1, 10, 0))",
       "{\"top\":-50,\"left\":-100,\"width\":200,\"height\":100}"},
      {"__noise(0, 0, 0) + ',' + __noise(3, -2, 5) + ',' + __noise(-7, 1, 0)", "0,0,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text(run(project, kText, c.text)), c.expected);
  }
}

// Text evaluated straight in the script context has no property, time or project behind it. The
// natives must notice that and give undefined instead of reading a frame that isn't there.
TEST(ExprNatives, NativesOutsideAnEvaluationReturnUndefined) {
  Engine& engine = threadEngine();
  auto v = engine.context().evaluate("[typeof __time(), typeof __ref(), typeof __get('1:10:0:x', "
                                     "0), typeof __random(), typeof __layerInfo(1, 1)].join()",
                                     "probe");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->text(), "undefined,undefined,undefined,undefined,undefined");
}

TEST(ExprNatives, ReadingOtherProperties) {
  core::Project project = makeFixture();
  core::Property* a = project.findProperty(solidRef(kOtherA));
  a->expression = "10 * time";
  // Another property with an expression is evaluated; one's own reference reads the keys.
  EXPECT_NEAR(number(run(project, kNumber, "__get('1:10:0:test.a', 0.5)", 0)), 5, 1e-9);
  // The text sits on the keyed property and reads that same property. It gets 2.5 from the keys at
  // 0.25 s, where evaluating the expression again would recurse.
  EXPECT_NEAR(number(run(project, kKeyed, "__get(__ref(), 0.25)", 0)), 2.5, 1e-9);
  EXPECT_NEAR(number(run(project, kNumber, "__vel('1:10:0:test.a', 0.5)", 0)), 10, 1e-6);

  a->expression = "throw new Error('broken')";
  Result viaGet = run(project, kNumber, "__get('1:10:0:test.a', 0)");
  EXPECT_EQ(viaGet.error, "Error: Error: broken (line 1) (line 1)");
  Result viaVel = run(project, kNumber, "__vel('1:10:0:test.a', 0)");
  // A velocity read reports a general sentence without the inner message. A value read falls back
  // to the same sentence when the inner message is empty, as with throw '' below.
  EXPECT_EQ(viaVel.error, "Error: Error in a referenced expression (line 1)");
  a->expression = "throw ''";
  EXPECT_EQ(run(project, kNumber, "__get('1:10:0:test.a', 0)").error,
            "Error: Error in a referenced expression (line 1)");

  // Two expressions reading each other nest until the limit; every level
  // passes the cycle's message on as it is.
  a->expression = "__get('1:10:0:test.b', time)";
  // test.a reads test.b, and run() makes test.b read test.a. The exact comparison below shows that
  // no level adds a type or line to the message, unlike the ordinary failure above.
  Result cycle = run(project, kOtherB, "__get('1:10:0:test.a', time) + 1");
  EXPECT_FALSE(cycle.value);
  EXPECT_EQ(cycle.error, "The expression refers to itself (a cycle of expressions)");
  // Read at the last level that still has room, the refusal shows whole.
  core::Property* b = project.findProperty(solidRef(kOtherB));
  b->expression = "__get('1:10:0:test.b', time)"; // reads itself: its keys, no cycle
  // run() puts this text on test.b itself, so the read gives the property's plain 0 and the sum is
  // 1.
  EXPECT_EQ(number(run(project, kOtherB, "__get('1:10:0:test.b', time) + 1")), 1);
  // The next evaluation on the thread is unaffected.
  EXPECT_EQ(number(run(project, kNumber, "3")), 3);
}

TEST(ExprNatives, VelocityOfAnExpressionAtAnyFrameRate) {
  // The slope is 10 per second and must not depend on the length of a frame. 1.3 s is frame 31.2
  // at 24 frames a second, 32.5 at 25 and 78 at 60, so times on and between frames are covered.
  for (int rate : {24, 25, 60}) {
    core::Project project = makeFixture();
    project.findComp(kMainComp)->frameRate = {rate, 1};
    project.findProperty(solidRef(kOtherA))->expression = "10 * time";
    EXPECT_NEAR(number(run(project, kNumber, "__vel('1:10:0:test.a', 1.3)")), 10, 1e-6) << rate;
  }
}

TEST(ExprNatives, RandomNumbersAndSeeds) {
  core::Project project = makeFixture();
  // Draws three numbers in one evaluation and joins them as text, so that one comparison covers
  // the whole start of a sequence.
  auto draws = [&](const std::string& prefix, double seconds) {
    return text(
        run(project, kText, prefix + "[__random(), __random(), __random()].join()", seconds));
  };
  std::string base = draws("", 1);
  EXPECT_EQ(draws("", 1), base);
  EXPECT_NE(draws("", 1.04), base); // the next frame at 25 fps
  // Seeds this close together count as the same seed.
  EXPECT_EQ(draws("seedRandom(5); ", 1), draws("seedRandom(5.0004); ", 1));
  // Calling seedRandom changes the sequence even with 0, although the check on __seed() below
  // shows that the seed number itself stays as it was.
  EXPECT_NE(draws("seedRandom(0); ", 1), base);
  // With true as the second argument the sequence no longer depends on the time, so 1 s and 2 s
  // agree. Without it, the next line requires them to differ.
  EXPECT_EQ(draws("seedRandom(3, true); ", 1), draws("seedRandom(3, true); ", 2));
  EXPECT_NE(draws("seedRandom(3); ", 1), draws("seedRandom(3); ", 2));
  EXPECT_EQ(text(run(project, kText, "seedRandom(0); '' + __seed()")),
            text(run(project, kText, "'' + __seed()")));

  // Checks the ranges over 2000 rounds inside one evaluation. random and __random exclude their
  // upper end, while gaussRandom may reach both 0 and 1. The steps of 0.37 and 0.11 keep most
  // noise samples away from whole coordinates, where the answer would be 0 and prove nothing.
  Result ranges = run(project, kText,
                      "var ok = true; for (var i = 0; i < 2000; i++) {"
                      "  var r = random(10), g = gaussRandom(), a = random([10, 20]), u = "
                      "__random(), n = __noise(i * 0.37, i * 0.11, 3.3);"
                      "  ok = ok && r >= 0 && r < 10 && g >= 0 && g <= 1 && a.length == 2 && a[1] "
                      "< 20 && u >= 0 && u < 1"
                      "       && n >= -1 && n <= 1; }"
                      "'' + ok");
  EXPECT_EQ(text(ranges), "true");

  // The frame's sequence is its own: two frames with the same state give the same numbers.
  EvalFrame f1, f2;
  f1.ref = f2.ref = {1, 10, 0, "x"};
  f1.time = f2.time = core::secondsToTime(2);
  f1.fps = f2.fps = 30;
  // The property, time and frame rate are filled in before seeding, because a sequence depends on
  // where and when it is drawn.
  seedFrame(f1);
  seedFrame(f2);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(nextRandom(f1), nextRandom(f2));
}

// Random numbers, seeds and wiggles are part of a saved project's look: the
// same property at the same frame draws the same numbers in every version.
TEST(ExprNatives, RandomLooksStayTheSameAcrossVersions) {
  struct Case {
    const char* key;
    const char* expression;
    double seconds;
    double expected;
  };
  // Rows at three times show what depends on the time. random() differs at each of them,
  // seedRandom(4, true) repeats 0.859 throughout, and __seed() stays 6053. Noise at time 0 is
  // sampled at a whole coordinate and is exactly 0.
  const Case cases[] = {
      {"test.number", "random()", 0, 0.31313385236695745},
      {"test.number", "random()", 0.52, 0.069272555908947209},
      {"test.number", "random()", 1.3, 0.26420279301071559},
      {"test.number", "random(100) + gaussRandom()", 0, 32.260726569218996},
      {"test.number", "random(100) + gaussRandom()", 0.52, 7.2739045140159559},
      {"test.number", "random(100) + gaussRandom()", 1.3, 26.967510849725297},
      {"test.number", "seedRandom(4, true); random()", 0, 0.85907582654048265},
      {"test.number", "seedRandom(4, true); random()", 0.52, 0.85907582654048265},
      {"test.number", "seedRandom(4, true); random()", 1.3, 0.85907582654048265},
      {"test.number", "seedRandom(7); random(5)", 0, 1.1189839928680767},
      {"test.number", "seedRandom(7); random(5)", 0.52, 1.2779721541778439},
      {"test.number", "seedRandom(7); random(5)", 1.3, 3.100011540281276},
      {"test.number", "__seed()", 0, 6053},
      {"test.number", "__seed()", 0.52, 6053},
      {"test.number", "__seed()", 1.3, 6053},
      {"test.number", "noise(time * 3) * 50", 0, 0},
      {"test.number", "noise(time * 3) * 50", 0.52, 10.880109363199999},
      {"test.number", "noise(time * 3) * 50", 1.3, -0.38520000000002441},
      {"test.keyed", "wiggle(2, 30)", 0, 0},
      {"test.keyed", "wiggle(2, 30)", 0.52, 4.0180664319999995},
      {"test.keyed", "wiggle(2, 30)", 1.3, 4.2860800000000046},
      {"test.a", "wiggle(3, 10, 2)", 0, 0.68460000000000021},
      {"test.a", "wiggle(3, 10, 2)", 0.52, -0.16957825077370869},
      {"test.a", "wiggle(3, 10, 2)", 1.3, 0.13645889279999879},
  };
  core::Project project = makeFixture();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.expression + " at " + std::to_string(c.seconds));
    // An exact comparison of doubles, for which the constants carry enough digits. A mismatch
    // means that saved projects would look different, so these numbers shouldn't simply be updated
    // to suit new code.
    EXPECT_EQ(number(run(project, c.key, c.expression, c.seconds)), c.expected);
  }
}

TEST(ExprNatives, WiggleDiffersByPropertyAndRepeats) {
  core::Project project = makeFixture();
  double w1 = number(run(project, kOtherA, "wiggle(2, 30)", 1.3));
  double w2 = number(run(project, kOtherA, "wiggle(2, 30)", 1.3));
  // Both properties hold 0 without keys, so a difference can come only from which property is
  // asked.
  double other = number(run(project, kOtherB, "wiggle(2, 30)", 1.3));
  EXPECT_EQ(w1, w2);
  EXPECT_NE(w1, other);
  // The base value is 0, so the result is the wiggle alone and stays within its amplitude of 30.
  EXPECT_LE(std::abs(w1), 30);
}

// Coordinates far outside the lattice's range (where a cell index would
// overflow when its neighbour is taken) share the last cell; built with the
// undefined-behaviour sanitizer, this also catches the overflow itself.
TEST(ExprNatives, NoiseAtHugeCoordinates) {
  // 9.3e18 lies just above 2^63, the first value too large for a signed 64-bit integer. 2^62 +
  // 2^61 would still fit, yet it already shares the last cell, because the limit is at 2^62.
  const double huge[] = {1e30, 9.3e18, 0x1p63, 0x1p62 + 0x1p61, 1e300};
  for (double x : huge) {
    EXPECT_EQ(gradientNoise(x, 0.5, 0.25), gradientNoise(0x1p62, 0.5, 0.25)) << x;
    // The negative side has a limit of its own at -2^62, and two large coordinates at once must
    // work too.
    EXPECT_EQ(gradientNoise(0.5, -x, x), gradientNoise(0.5, -0x1p62, 0x1p62)) << x;
    EXPECT_LE(std::abs(gradientNoise(0.3, x, 0.7)), 1.0) << x;
  }
  EXPECT_EQ(gradientNoise(std::nan(""), 0, 0), 0);
  core::Project project = makeFixture();
  // Reaches the same extremes through the script functions, by frequency, amplitude, octaves or a
  // direct coordinate.
  for (const char* e :
       {"wiggle(1, 1, 100)", "wiggle(1e30, 1)", "wiggle(1, 1e30)", "noise(1e300)"}) {
    const double v = number(run(project, kOtherA, e, 1.0));
    // number() gives NAN for a failed run, so an error fails here as well as an infinite value.
    EXPECT_TRUE(std::isfinite(v)) << e;
  }
}

// The same expressions give the same values on several threads at once.
TEST(ExprThreads, SameValuesOnEveryThread) {
  const std::vector<std::pair<std::string, std::string>> exprs = {
      {kPointKey, "wiggle(2, 30)"},      {kKeyed, "valueAtTime(time / 2) + wiggle(5, 2, 3)"},
      {kKeyed, "loopOut('pingpong')"},   {kNumber, "random(100) + gaussRandom()"},
      {kNumber, "noise(time * 3) * 50"}, {kNumber, "seedRandom(4, true); random()"},
  };
  // Every caller builds its own project, because run() writes the expression into it. The engine
  // comes from the calling thread, so nothing that changes is shared.
  auto compute = [&exprs](std::vector<double>& out) {
    core::Project project = makeFixture();
    for (const auto& [key, text] : exprs) {
      // Forty frames at 25 a second reach 1.56 s, past the last key at 1 s, so that loopOut really
      // loops.
      for (int frame = 0; frame < 40; ++frame) {
        Result r = run(project, key, text, frame / 25.0);
        if (!r.value) {
          // Keeps a place for the failed frame so that later values don't shift. The check on the
          // reference below rejects NAN.
          out.push_back(NAN);
        } else if (auto* d = std::get_if<double>(&*r.value)) {
          out.push_back(*d);
        } else if (auto* p = std::get_if<core::Vec2>(&*r.value)) {
          // A point adds two numbers per frame, so a full run yields 80 for the point expression
          // and 40 for each of the other five, 280 in total.
          out.push_back(p->x);
          out.push_back(p->y);
        }
      }
    }
  };
  std::vector<double> reference;
  compute(reference);
  ASSERT_FALSE(reference.empty());
  constexpr int kThreads = 4;
  // Sized before the threads start, so that each one writes to its own vector and the outer one
  // isn't reallocated meanwhile.
  std::vector<std::vector<double>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] { compute(results[t]); });
  for (auto& th : threads)
    th.join();
  // And on the pool's threads, whose engines were made ahead of time.
  core::setParallelThreadCount(kThreads);
  ASSERT_TRUE(prepareThreadEngines());
  std::vector<std::vector<double>> pooled(kThreads);
  // With a grain of 1, the start of the range is taken as the one slot to fill. A slot left out
  // would stay empty and fail the size check below.
  core::parallelFor(kThreads, 1, [&](std::int64_t begin, std::int64_t) {
    compute(pooled[static_cast<std::size_t>(begin)]);
  });
  core::setParallelThreadCount(0);
  // Afterwards the indices 0 to 3 in the messages mean the separate threads and 4 to 7 the pool's
  // runs.
  results.insert(results.end(), pooled.begin(), pooled.end());
  for (std::size_t t = 0; t < results.size(); ++t) {
    ASSERT_EQ(results[t].size(), reference.size()) << "thread " << t;
    for (std::size_t i = 0; i < reference.size(); ++i) {
      // NAN isn't equal to itself, so without this check a failed reference would look like a
      // difference between threads.
      ASSERT_FALSE(std::isnan(reference[i])) << i;
      ASSERT_EQ(results[t][i], reference[i]) << "thread " << t << " value " << i;
    }
  }
}

TEST(ExprCache, FlushesAfterTheLimitButNotDuringAnEvaluation) {
  // A new thread brings a new engine with an empty cache, which the exact counts below rely on.
  std::thread([] {
    core::Project project = makeFixture();
    Engine& engine = threadEngine();
    const std::string outer = "__get('1:10:0:test.b', time) + 1";
    // Leaves the outer text on test.a and in the cache. test.b still holds a plain 0, so the sum
    // is 1.
    EXPECT_EQ(number(run(project, kOtherA, outer)), 1);
    // Each number makes a text not seen before and adds one entry. The condition lets the cache go
    // one past the limit, the state in which the next new outermost text empties it.
    for (int i = 0; engine.cacheSize() <= kCompileCacheLimit; ++i) {
      ASSERT_EQ(number(run(project, kNumber, std::to_string(i) + " + 0.5")), i + 0.5);
    }
    EXPECT_EQ(engine.cacheSize(), kCompileCacheLimit + 1);
    // Cached functions are rooted: a collection between evaluations keeps them.
    engine.context().collectGarbage();
    // The outer text is cached; the inner one is new and compiles while the
    // outer evaluation runs, so the cache must not be emptied then.
    project.findProperty(solidRef(kOtherB))->expression = "41";
    EXPECT_EQ(number(threadEngine().evaluate(project, solidRef(kOtherA), 0)), 42);
    // One entry more than before, for the inner "41"; the outer text was found in the cache.
    EXPECT_EQ(engine.cacheSize(), kCompileCacheLimit + 2);
    // The next new outermost text empties it.
    EXPECT_EQ(number(run(project, kNumber, "'fresh' && 7")), 7);
    // Emptying comes before the new text is stored, so that text is the one entry left.
    EXPECT_EQ(engine.cacheSize(), 1u);
    // The outer text and "41" are no longer cached and must compile again with the same result.
    EXPECT_EQ(number(threadEngine().evaluate(project, solidRef(kOtherA), 0)), 42);
  }).join();
}

// An expression from a file cannot change the runtime for later ones.
TEST(ExprRuntime, ExpressionsCannotChangeTheRuntime) {
  // With an engine of its own, this thread can't pass a changed runtime on to other tests.
  std::thread([] {
    core::Project project = makeFixture();
    const double before = number(run(project, kOtherA, "wiggle(2, 30) + linear(0.5, 0, 10)", 1.3));
    // Each text tries to replace something the runtime or its parser uses, then ends in 1. A
    // refused change must therefore either pass silently or throw where the text catches it.
    const char* attacks[] = {
        "wiggle = function () { return 0; }; $bm_sum = null; linear = null; 1",
        "try { Object.defineProperty(globalThis, 'time', { value: 99 }); } catch (e) {} 1",
        "__get = function () { return 0; }; __noise = null; __Prop.prototype.value = 5; 1",
        "try { acorn.parse = null; } catch (e) {} try { acorn.Parser.prototype.parse = null; } "
        "catch (e) {} 1",
        "try { String.prototype.charCodeAt = function () { return 0; }; } catch (e) {} 1",
        "try { Array.isArray = function () { return false; }; Math.floor = null; } catch (e) {} 1",
        "try { globalThis.Math = null; String = null; } catch (e) {} 1",
        "try { Object.prototype.type = 'Literal'; } catch (e) {} 1",
        "try { Object.prototype.toString = function () { return 'x'; }; } catch (e) {} 1",
        "try { Error.prototype.message = 'changed'; } catch (e) {} 1",
    };
    for (const char* attack : attacks) {
      SCOPED_TRACE(attack);
      Result r = run(project, kNumber, attack);
      EXPECT_TRUE(r.value) << r.error;
    }
    // New texts still compile and the runtime gives what it gave before.
    EXPECT_EQ(number(run(project, kOtherA, "wiggle(2, 30) + linear(0.5, 0, 10) + 0", 1.3)), before);
    EXPECT_EQ(number(run(project, kNumber, "time + Math.floor(1.5)", 2)), 3);
    // An untouched runtime gives the usual object text, an empty message and "1,2", hence the two
    // bars side by side.
    EXPECT_EQ(text(run(project, kText, "({}) + '|' + new Error().message + '|' + [1, 2]")),
              "[object Object]||1,2");
  }).join();
}

// The only slow test: an endless loop ends after the time limit. The limit
// is on the wall clock, so that is what cannot end early; whether it ended in
// time is measured in the evaluating thread's CPU time, which a busy machine
// does not stretch.
TEST(ExprDeadline, EndlessLoopStopsAfterTwoSeconds) {
  std::thread([] {
    core::Project project = makeFixture();
    // The loop is entered through a nested evaluation and caught at every
    // level it passes: nothing may escape the limit.
    project.findProperty(solidRef(kOtherA))->expression = "for (;;) {}";
    const auto start = std::chrono::steady_clock::now();
    const auto startCpu = tarn::testing::threadCpuTime();
    // The outer loop would catch an ordinary error from the inner one and start again. The run
    // ends only if the stop can't be caught by the script.
    Result r =
        run(project, kNumber, "for (;;) { try { __get('1:10:0:test.a', 0); } catch (e) {} }");
    const auto took = std::chrono::steady_clock::now() - start;
    const auto busy = tarn::testing::threadCpuTime() - startCpu;
    EXPECT_EQ(r.error, "The expression took too long (endless loop?)");
    // Slightly under two seconds, to leave room for the granularity of the clocks.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(busy, std::chrono::milliseconds(4000));
    // The stop must not stay in force: the same engine has to run the next expression normally.
    EXPECT_EQ(number(run(project, kNumber, "6 * 7")), 42);
  }).join();
}

TEST(ExprHook, InstallEvaluatesThroughTheModelAndStoresErrors) {
  install();
  const core::ExpressionEvaluator* installed = core::expressionEvaluator();
  // Checks both that a hook is registered and that it holds a function before it is called below.
  ASSERT_TRUE(installed && *installed);
  const core::ExpressionEvaluator& hook = *installed;
  core::Project project = makeFixture();
  core::Property* p = project.findProperty(solidRef(kNumber));
  p->expression = "time * 2";
  // Calls the hook as the model would, with the property itself passed along. At 1.5 s the
  // expression gives 3.
  std::optional<core::Value> v = hook(project, solidRef(kNumber), *p, core::secondsToTime(1.5));
  ASSERT_TRUE(v);
  EXPECT_EQ(std::get<double>(*v), 3);
  EXPECT_EQ(lastError(solidRef(kNumber)), "");

  p->expression = "nope(";
  // The hook returns no value on failure, and the message has to be fetched through lastError()
  // under the same reference.
  EXPECT_FALSE(hook(project, solidRef(kNumber), *p, 0));
  EXPECT_EQ(lastError(solidRef(kNumber)).rfind("SyntaxError: ", 0), 0u);
  // Nested failures are not stored under the property that was read.
  project.findProperty(solidRef(kOtherA))->expression = "throw new Error('inner')";
  p->expression = "__get('1:10:0:test.a', 0)";
  // The failure starts in test.a but belongs to the property that was asked for. Its message
  // carries the inner text, and test.a has no entry.
  EXPECT_FALSE(hook(project, solidRef(kNumber), *p, 0));
  EXPECT_EQ(lastError(solidRef(kOtherA)), "");
  EXPECT_NE(lastError(solidRef(kNumber)).find("inner"), std::string::npos);
  // An empty expression removes the entry.
  p->expression = "";
  EXPECT_FALSE(hook(project, solidRef(kNumber), *p, 0));
  EXPECT_EQ(lastError(solidRef(kNumber)), "");
}

} // namespace
} // namespace tarn::expr::test
