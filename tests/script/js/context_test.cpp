#include "script/js/context.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "script/js/utf8.h"

#include "cpu_time.h"

namespace tarn::js {
namespace {

using namespace std::chrono_literals;

std::string evalText(Context& cx, const std::string& src) {
  auto v = cx.evaluate(src, "test.js");
  if (!v) return "threw " + cx.lastException().text;
  return v->text().value_or("<no text>");
}

TEST(JsContext, EvaluatesUnderAFileNameAndReportsErrors) {
  Context cx;
  EXPECT_EQ(evalText(cx, "var a = 2; a * 21"), "42");
  // Globals persist between scripts of one context.
  EXPECT_EQ(evalText(cx, "a + 1"), "3");

  struct Case {
    const char* source;
    const char* text;
    bool isError;
  };
  const Case cases[] = {
      {"throw new TypeError('bad thing')", "TypeError: bad thing", true},
      {"throw new Error('')", "Error", true},
      {"throw 5", "5", false},
      {"throw 'plain text'", "plain text", false},
      {"null.x", "TypeError: null has no properties", true},
      {"undefinedName + 1", "ReferenceError: undefinedName is not defined", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_FALSE(cx.evaluate(c.source, "test.js"));
    EXPECT_EQ(cx.lastException().text, c.text);
    EXPECT_EQ(cx.lastException().isError, c.isError);
  }
  EXPECT_FALSE(cx.evaluate("1 +", "test.js"));
  EXPECT_EQ(cx.lastException().text.rfind("SyntaxError: ", 0), 0u) << cx.lastException().text;
}

TEST(JsContext, StackNamesTheFileAndLine) {
  Context cx;
  ASSERT_FALSE(
      cx.evaluate("function inner() {\n  throw new Error('boom');\n}\ninner();", "some file"));
  const Exception& e = cx.lastException();
  EXPECT_EQ(e.text, "Error: boom");
  EXPECT_NE(e.stack.find("inner@some file:2:"), std::string::npos) << e.stack;
}

// A script that does not compile has no stack at all, so the place the
// engine found the fault must come with the exception; a thrown error names
// where it was made, whichever way the script was run.
TEST(JsContext, ErrorsCarryTheirFileAndLine) {
  struct Case {
    const char* source;
    bool shared;
    const char* textPrefix;
    const char* fileName;
    int line;
    int column; // -1: not checked (where in the line a run-time error points)
  };
  const Case cases[] = {
      {"var o = {\n  a: 1,\n  ,\n};", false, "SyntaxError: ", "ext/main.js", 3, 3},
      {"var o = {\n  a: 1,\n  ,\n};", true, "SyntaxError: ", "ext/main.js", 3, 3},
      {"\n\nnull.x;", false, "TypeError: ", "ext/main.js", 3, -1},
      {"function f() {\n  throw new Error('x');\n}\nf();", false, "Error: x", "ext/main.js", 2, -1},
      {"throw 5;", false, "5", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Context cx;
    const auto result = c.shared ? cx.evaluateShared(c.source, "ext/main.js")
                                 : cx.evaluate(c.source, "ext/main.js");
    ASSERT_FALSE(result);
    const Exception& e = cx.lastException();
    EXPECT_EQ(e.text.rfind(c.textPrefix, 0), 0u) << e.text;
    EXPECT_EQ(e.fileName, c.fileName);
    EXPECT_EQ(e.line, c.line);
    if (c.column >= 0) {
      EXPECT_EQ(e.column, c.column);
    }
  }
}

// A shared script runs alike in every context, on any thread, whether it was
// compiled there or read back from the process's copy; its functions keep
// their source and file name, and a new text under the same name replaces it.
TEST(JsContext, SharedScriptsRunAlikeOnEveryThread) {
  const std::string source = "var lib = { twice: function (x) {\n  return x * 2;\n} };\n"
                             "var s = 'f\u00e9'; lib.twice(21) + s + lib.twice.toString().length";
  auto runShared = [](const std::string& src, const char* name) {
    std::string out;
    std::thread([&] {
      Context cx;
      auto v = cx.evaluateShared(src, name);
      out = v ? v->text().value_or("<no text>") : "threw " + cx.lastException().text;
    }).join();
    return out;
  };
  Context plain;
  const std::string expected = evalText(plain, source);
  ASSERT_EQ(expected.rfind("42f\u00e9", 0), 0u) << expected;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(runShared(source, "shared-a.js"), expected) << "run " << i;
  EXPECT_EQ(runShared("'replaced'", "shared-a.js"), "replaced");
  EXPECT_EQ(runShared(source, "shared-a.js"), expected);

  Context cx;
  ASSERT_TRUE(cx.evaluateShared("function thrower() {\n  throw new Error('boom');\n}", "lib.js"));
  Context again;
  ASSERT_TRUE(
      again.evaluateShared("function thrower() {\n  throw new Error('boom');\n}", "lib.js"));
  ASSERT_FALSE(again.evaluate("thrower()", "test.js"));
  EXPECT_NE(again.lastException().stack.find("thrower@lib.js:2:"), std::string::npos)
      << again.lastException().stack;
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(cx.evaluateShared("1 +", "broken.js"));
    EXPECT_EQ(cx.lastException().text.rfind("SyntaxError: ", 0), 0u) << cx.lastException().text;
  }
}

TEST(JsContext, CallsWithThisUndefined) {
  Context cx;
  auto fn = cx.evaluate("(function (a, b) { 'use strict'; return [this === undefined, a + b]; })",
                        "f.js");
  ASSERT_TRUE(fn);
  EXPECT_TRUE(fn->isFunction());
  Value args[] = {cx.number(2), cx.number(5)};
  auto r = cx.call(*fn, args);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text(), "true,7");
  // Calling something that is not a function fails with the engine's text.
  auto bad = cx.call(cx.number(1));
  EXPECT_FALSE(bad);
  EXPECT_EQ(cx.lastException().text.rfind("TypeError: ", 0), 0u);
}

bool sumWithMagic(Call& call) {
  double sum = call.magic();
  for (unsigned i = 0; i < call.count(); ++i)
    sum += call.number(i);
  if (call.failed()) return false;
  int* counter = static_cast<int*>(call.opaque());
  if (counter) ++*counter;
  call.returnNumber(sum);
  return true;
}

bool describe(Call& call) {
  call.returnObject({{"name", std::string("layer")},
                     {"index", 3.0},
                     {"on", true},
                     {"size", std::vector<double>{4, 5}}});
  return true;
}

bool failWith(Call& call) {
  auto text = call.text(0);
  return call.fail(text.value_or(""));
}

bool throwsCpp(Call&) {
  throw std::runtime_error("from C++");
}

TEST(JsContext, NativesHaveLengthMagicAndOpaquePointer) {
  Context cx;
  int counter = 0;
  cx.setOpaque(&counter);
  cx.defineNative("sum", 3, sumWithMagic, 100);
  cx.defineNative("sum2", 1, sumWithMagic, 200);
  cx.defineNative("describe", 0, describe);
  cx.defineNative("failWith", 1, failWith);
  cx.defineNative("throwsCpp", 0, throwsCpp);
  EXPECT_EQ(evalText(cx, "sum.length + ',' + sum2.length"), "3,1");
  EXPECT_EQ(evalText(cx, "sum(1, 2) + ',' + sum2(1)"), "103,201");
  EXPECT_EQ(counter, 2);
  EXPECT_EQ(
      evalText(cx,
               "var d = describe(); [d.name, d.index, d.on, d.size[1], Object.keys(d)].join(';')"),
      "layer;3;true;5;name,index,on,size");
  // A conversion that throws inside a native passes its exception on.
  EXPECT_EQ(evalText(cx, "sum({ valueOf() { throw new RangeError('no number'); } })"),
            "threw RangeError: no number");
  EXPECT_EQ(evalText(cx, "try { failWith('caught me') } catch (e) { e.name + '|' + e.message }"),
            "Error|caught me");
  EXPECT_EQ(evalText(cx, "throwsCpp()"), "threw Error: from C++");

  // Messages are never formats, and are cut at 255 bytes on a character boundary.
  EXPECT_EQ(evalText(cx, "failWith('%s%d%n%%')"), "threw Error: %s%d%n%%");
  ASSERT_FALSE(cx.evaluate("failWith('a' + '\\u00e9'.repeat(200))", "t.js"));
  std::string msg = cx.lastException().text.substr(std::string("Error: ").size());
  EXPECT_EQ(msg.size(), 255u); // 'a' + 127 two-byte characters; the 128th would cross 255
  EXPECT_EQ(
      msg, "a" + [] {
        std::string s;
        for (int i = 0; i < 127; ++i)
          s += "\xC3\xA9";
        return s;
      }());
}

TEST(JsContext, ValuesSurviveGarbageCollection) {
  Context cx;
  auto obj = cx.evaluate(
      "({ list: [1, 2, 3], f(x) { 'use strict'; return this === undefined ? x * 2 : -1; } }).f",
      "t.js");
  auto arr = cx.evaluate("[1.5, true, 3]", "t.js");
  ASSERT_TRUE(obj && arr);
  cx.collectGarbage();
  ASSERT_TRUE(cx.evaluate(
      "var junk = []; for (var i = 0; i < 100000; i++) junk.push({i: i}); junk = null;", "t.js"));
  cx.collectGarbage();
  Value arg[] = {cx.number(21)};
  auto r = cx.call(*obj, arg);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->number(), 42);
  EXPECT_EQ(arr->numbers(), (std::vector<double>{1.5, 1, 3}));
  Value copy = *arr;
  arr.reset();
  cx.collectGarbage();
  EXPECT_EQ(copy.length(), 3u);
}

TEST(JsContext, ValueKindsAndNumbers) {
  Context cx;
  struct Case {
    const char* source;
    Kind kind;
    std::optional<std::vector<double>> numbers;
  };
  const Case cases[] = {
      {"undefined", Kind::Undefined, std::nullopt},
      {"null", Kind::Null, std::nullopt},
      {"true", Kind::Boolean, std::nullopt},
      {"1.5", Kind::Number, std::nullopt},
      {"'x'", Kind::String, std::nullopt},
      {"({})", Kind::Object, std::nullopt},
      {"(function () {})", Kind::Function, std::nullopt},
      {"[]", Kind::Array, std::vector<double>{}},
      {"[1, false]", Kind::Array, std::vector<double>{1, 0}},
      {"[1, NaN]", Kind::Array, std::nullopt},
      {"[1, 1/0]", Kind::Array, std::nullopt},
      {"[1, '2']", Kind::Array, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    auto v = cx.evaluate(c.source, "t.js");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->kind(), c.kind);
    EXPECT_EQ(v->numbers(), c.numbers);
  }
  // A conversion to text that throws gives no text.
  auto bad = cx.evaluate("({ toString() { throw 1; } })", "t.js");
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->text());
}

TEST(JsContext, HandleOutlivingItsContextIsUndefined) {
  Value kept;
  {
    Context cx;
    kept = *cx.evaluate("[1, 2]", "t.js");
    EXPECT_TRUE(kept.isArray());
  }
  EXPECT_TRUE(kept.isUndefined());
  EXPECT_FALSE(kept.numbers());
}

TEST(JsContext, DeepRecursionIsAnErrorNotACrash) {
  Context cx;
  EXPECT_EQ(evalText(cx, "function f(n) { return f(n + 1) + 1; } f(0)"),
            "threw InternalError: too much recursion");
  EXPECT_EQ(evalText(cx, "1 + 1"), "2");
}

// A thread with a small stack: the quota must shrink to fit it.
TEST(JsContext, DeepRecursionOnASmallStack) {
  std::string result;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1u << 20);
  pthread_t thread;
  auto body = [](void* p) -> void* {
    auto* out = static_cast<std::string*>(p);
    Context cx;
    *out = evalText(cx, "function f(n) { return [f(n + 1)]; } f(0)");
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &result), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(result, "threw InternalError: too much recursion");
}

TEST(JsContext, HeapLimitEndsARunawayScript) {
  std::string first, second;
  std::thread t([&] {
    Options options;
    options.heapLimitBytes = 12u << 20;
    Context cx(options);
    first = evalText(cx, "var a = []; while (true) a.push({ n: a.length, s: 'x' + a.length });");
    second = evalText(cx, "a = null; 6 * 7");
  });
  t.join();
  EXPECT_EQ(first.rfind("threw ", 0), 0u) << first;
  EXPECT_NE(first.find("out of memory"), std::string::npos) << first;
  EXPECT_EQ(second, "42");
}

// Each context is held to what its own code keeps: one holding most of its
// limit leaves another on the same thread free to use its own share, and the
// one that goes over its limit is the one stopped.
TEST(JsContext, EachContextIsHeldToItsOwnMemory) {
  std::vector<std::string> results;
  std::thread t([&] {
    Options options;
    options.heapLimitBytes = 48u << 20;
    Context heavy(options), light(options);
    // The deadlines arm the checks that measure memory while code runs.
    const auto later = std::chrono::steady_clock::now() + 10min;
    heavy.setDeadline(later);
    light.setDeadline(later);
    // One mebibyte per array.
    const std::string mebibyte = "new Float64Array(131072).fill(1)";
    results.push_back(evalText(heavy, "var kept = []; for (var i = 0; i < 36; ++i) kept.push(" +
                                          mebibyte + "); kept.length"));
    // Together past either limit, each well inside its own; busy long enough
    // to be measured many times.
    const std::string busy = "var end = Date.now() + 150, n = 0;"
                             "while (Date.now() < end) { n += new Float64Array(16).length; }";
    results.push_back(evalText(light, "var mine = []; for (var i = 0; i < 20; ++i) mine.push(" +
                                          mebibyte + ");" + busy + " mine.length"));
    results.push_back(evalText(heavy, "for (;;) kept.push(" + mebibyte + ");"));
    // What the stopped one still holds is its own: the other goes on.
    results.push_back(evalText(light, busy + " mine.length"));
  });
  t.join();
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0], "36");
  EXPECT_EQ(results[1], "20");
  EXPECT_EQ(results[2], "threw InternalError: out of memory");
  EXPECT_EQ(results[3], "20");
}

bool callBack(Call& call) {
  auto r = call.context().call(call.arg(0));
  if (!r) return call.fail(call.context().lastException().text);
  call.returnValue(*r);
  return true;
}

TEST(JsContext, DeadlineInterruptsEvenThroughCatchAndNatives) {
  Context cx;
  cx.defineNative("callBack", 1, callBack);
  const char* loops[] = {
      "while (true) {}",
      "for (;;) { try { while (true) {} } catch (e) {} }",
      "for (;;) { try { callBack(function () { for (;;) {} }); } catch (e) {} } 'escaped'",
  };
  for (const char* src : loops) {
    SCOPED_TRACE(src);
    auto start = std::chrono::steady_clock::now();
    const auto startCpu = tarn::testing::threadCpuTime();
    cx.setDeadline(start + 100ms);
    auto r = cx.evaluate(src, "loop.js");
    cx.clearDeadline();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(r);
    EXPECT_EQ(cx.lastException().text, "InternalError: interrupted");
    // Never early by the wall clock; soon after by the thread's own time,
    // which other programs on the machine do not stretch.
    EXPECT_GE(took, 100ms);
    EXPECT_LT(tarn::testing::threadCpuTime() - startCpu, 2s);
    EXPECT_EQ(evalText(cx, "'next ' + 1"), "next 1");
  }
  // Without a deadline nothing is interrupted.
  EXPECT_EQ(evalText(cx, "var n = 0; for (var i = 0; i < 1000000; i++) n += i; n"), "499999500000");
}

// The watchdog sleeps once nothing has been armed for a while and polls
// while evaluations keep coming; a deadline is kept in both cases.
TEST(JsContext, DeadlineHoldsAfterIdleAndAfterManyShortRuns) {
  Context cx;
  auto interruptedWithin = [&cx] {
    auto start = std::chrono::steady_clock::now();
    const auto startCpu = tarn::testing::threadCpuTime();
    cx.setDeadline(start + 50ms);
    auto r = cx.evaluate("while (true) {}", "loop.js");
    cx.clearDeadline();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(r);
    EXPECT_EQ(cx.lastException().text, "InternalError: interrupted");
    EXPECT_GE(took, 50ms);
    EXPECT_LT(tarn::testing::threadCpuTime() - startCpu, 2s);
  };
  interruptedWithin();
  std::this_thread::sleep_for(400ms);
  interruptedWithin();
  for (int i = 0; i < 2000; ++i) {
    cx.setDeadline(std::chrono::steady_clock::now() + 1s);
    cx.clearDeadline();
  }
  interruptedWithin();
}

TEST(JsContext, PromiseJobsRunThroughOurQueue) {
  Context cx;
  ASSERT_TRUE(cx.evaluate(
      "var log = []; Promise.resolve(1).then(v => log.push('a' + v)).then(() => log.push('b'));"
      "Promise.resolve(2).then(v => log.push('c' + v)); log.push('sync');",
      "p.js"));
  EXPECT_EQ(evalText(cx, "log.join()"), "sync");
  EXPECT_TRUE(cx.runJobs());
  EXPECT_EQ(evalText(cx, "log.join()"), "sync,a1,c2,b");
}

TEST(JsContext, LenientUtf8AndNoWebAssembly) {
  Context cx;
  EXPECT_EQ(evalText(cx, "'\xFF' + 'a'"), "\xEF\xBF\xBD"
                                          "a");
  EXPECT_EQ(cx.text("b\xC3").text(), "b\xEF\xBF\xBD");
  EXPECT_EQ(evalText(cx, "'\\ud800x'"), "\xEF\xBF\xBDx"); // a lone surrogate comes out replaced
  EXPECT_EQ(evalText(cx, "typeof WebAssembly"), "undefined");
}

TEST(JsContext, ContextsOfOneThreadAreSeparate) {
  Context a;
  Context b;
  ASSERT_TRUE(a.evaluate("var shared = 'a';", "a.js"));
  EXPECT_EQ(evalText(b, "typeof shared"), "undefined");
  // A deadline of one context does not stop the other.
  a.setDeadline(std::chrono::steady_clock::now() - 1s);
  EXPECT_EQ(evalText(b, "var n = 0; for (var i = 0; i < 3000000; i++) n++; n"), "3000000");
  a.clearDeadline();
}

TEST(JsContext, ContextsOnManyThreads) {
  constexpr int kThreads = 6;
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &results] {
      Context cx;
      std::string last;
      for (int i = 0; i < 50; ++i)
        last = evalText(cx, "var s = 0; for (var k = 0; k <= " + std::to_string(t) +
                                "00; k++) s += k; s");
      results[t] = last;
    });
  }
  for (auto& th : threads)
    th.join();
  for (int t = 0; t < kThreads; ++t) {
    long n = t * 100L;
    EXPECT_EQ(results[t], std::to_string(n * (n + 1) / 2));
  }
}

TEST(JsUtf8, SanitizeAndCut) {
  struct Case {
    std::string in, out;
  };
  const Case sanitize[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFFz", "a\xEF\xBF\xBDz"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // cut short
  };
  for (const Case& c : sanitize)
    EXPECT_EQ(sanitizeUtf8(c.in), c.out) << c.in;
  EXPECT_EQ(cutUtf8("abc", 255), "abc");
  EXPECT_EQ(cutUtf8("ab\xC3\xA9", 3), "ab");
  EXPECT_EQ(cutUtf8("ab\xC3\xA9", 4), "ab\xC3\xA9");
  EXPECT_EQ(cutUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 7), "\xF0\x9F\x98\x80");
}

} // namespace
} // namespace tarn::js
