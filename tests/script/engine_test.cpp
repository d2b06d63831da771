#include "cpu_time.h"
#include "fixture.h"
#include "script/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <unistd.h>

namespace tarn::script::testing {
namespace {

TEST(Engine, PreludeStartsAndRepliesReachScripts) {
  Fixture f;
  Engine engine(f.api);
  ASSERT_TRUE(engine.startResult.ok) << engine.startResult.message;
  RunResult r = engine.run("var info = tarn.call('app.info', {});\n"
                           "var nothing = tarn.call('app.log', {text: 'x'});\n"
                           "var bare = __tarn_call('app.log', '{\"text\":\"y\"}');\n"
                           "if (info.version !== '1.0.6') throw new Error('bad info');\n"
                           "if (nothing !== undefined) throw new Error('null must be undefined');\n"
                           "if (bare !== '') throw new Error('raw null must be empty');\n",
                           "a.js", 5);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(f.host.logged, (std::vector<std::string>{"x", "y"}));
}

TEST(Engine, FailuresCarryTheirLine) {
  Fixture f;
  Engine engine(f.api);
  struct Case {
    const char* script;
    const char* message;
    int line;
  } cases[] = {
      {"var a = 1;\nvar b = 2;\nthrow new Error('boom');", "Error: boom (line 3)", 3},
      {"throw 'plain';", "plain", 0},
      {"\n\ntarn.call('comp.info.x', {});", "Error: unknown command comp.info.x (line 3)", 3},
      {"__tarn_call('app.info');", "TypeError: __tarn_call(command, args) (line 1)", 1},
      // A script that does not compile never ran, yet its fault has a line.
      {"var o = {\n  a: 1,\n  ,\n};", "SyntaxError: expected property name, got ',' (line 3)", 3},
      // A fault in code the script compiles itself is found through the stack.
      {"var a = 1;\neval('{ a: 1, , }');", "SyntaxError: expected expression, got ',' (line 2)", 2},
  };
  for (const Case& c : cases) {
    RunResult r = engine.run(c.script, "s.js", 5);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.line, c.line);
  }
}

TEST(Engine, EndlessLoopStopsAtItsLimitAndTheEngineGoesOn) {
  Fixture f;
  Engine engine(f.api);
  auto start = std::chrono::steady_clock::now();
  RunResult r = engine.run("while (true) {}", "loop.js", 1.5);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message.rfind("the script ran longer than 1 s and was stopped", 0), 0u) << r.message;
  EXPECT_GE(seconds, 1.4);
  EXPECT_TRUE(engine.run("var ok = 1;", "after.js", 5).ok);
  // A call that runs out has no line suffix.
  engine.run("function spin() { for (;;) {} }", "fn.js", 5);
  r = engine.call("spin", {}, nullptr, 0.3);
  EXPECT_EQ(r.message, "the script ran longer than 0 s and was stopped");
}

// Resident memory now, from /proc (the peak of getrusage would keep what
// earlier tests of this process used).
double residentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  double total = 0, resident = 0;
  statm >> total >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Typed arrays and array elements count toward the script's memory limit as
// much as the garbage-collected heap: such scripts end with an out-of-memory
// error well before their time limit, the process keeps its memory within
// about twice the limit, and the next run works.
TEST(Engine, MemoryLimitCoversTypedArraysAndArrayElements) {
  const char* scripts[] = {
      // Filled, so that every page is really in use.
      "var kept = []; for (;;) kept.push(new Float64Array(1e7).fill(1.5));",
      "var kept = []; for (var i = 0; ; ++i) kept.push(i + 0.5);",
  };
  const double limitMb = static_cast<double>(kScriptHeapLimitBytes >> 20);
  // The time limit is on the wall clock, which a busy machine stretches many
  // times over; it is set far off so that only the memory limit can end the
  // run. Ending well in time is measured in CPU time, which it does not.
  const int timeLimit = 1200;
#if defined(__SANITIZE_ADDRESS__)
  // The address checker's allocator makes the growth several times slower.
  const auto cpuBound = std::chrono::seconds(500);
#else
  const auto cpuBound = std::chrono::seconds(50);
#endif
  for (const char* script : scripts) {
    Fixture f;
    {
      Engine engine(f.api);
      const auto startCpu = tarn::testing::processCpuTime();
      RunResult r = engine.run(script, "memory.js", timeLimit);
      const auto busy = tarn::testing::processCpuTime() - startCpu;
      EXPECT_FALSE(r.ok) << script;
      EXPECT_EQ(r.message, "the script used more than 512 MB of memory and was stopped") << script;
      EXPECT_LT(busy, cpuBound) << script;
      // What the script kept is still referenced here, so this is its peak.
      EXPECT_LT(residentMegabytes(), 2 * limitMb) << script;
    }
    // The next run, on a fresh engine as every script gets, has its memory
    // (and the same far-off time limit: what is checked here is memory).
    RunResult next = runScript(f.api, "var after = new Float64Array(1e7).fill(1).length;",
                               "after.js", "", timeLimit, true);
    EXPECT_TRUE(next.ok) << next.message;
  }
}

TEST(Engine, CallsRepliesAndUndefinedNames) {
  Fixture f;
  Engine engine(f.api);
  RunResult r = engine.call("nothing", {}, nullptr, 1);
  EXPECT_EQ(r.message, "nothing isn't defined");
  ASSERT_TRUE(engine
                  .run("function echo(a, b) { return a + '|' + b.length; }\nfunction none() {}\n"
                       "function bad() { throw new Error('x'); }",
                       "lib.js", 5)
                  .ok);
  std::string reply = "unchanged";
  EXPECT_TRUE(engine.call("echo", {"é", std::string("a\0b", 3)}, &reply, 1).ok);
  EXPECT_EQ(reply, "é|3");
  EXPECT_TRUE(engine.call("none", {}, &reply, 1).ok);
  EXPECT_EQ(reply, "");
  r = engine.call("bad", {}, nullptr, 1);
  EXPECT_EQ(r.message, "Error: x (line 3)");
}

TEST(Engine, NativesAndTheirExceptions) {
  Fixture f;
  Engine engine(f.api);
  engine.define("twice", [](const std::vector<std::string>& a) { return a.at(0) + a.at(0); });
  engine.define("std", [](const std::vector<std::string>&) -> std::string {
    throw std::runtime_error("std");
  });
  engine.define("odd", [](const std::vector<std::string>&) -> std::string { throw 42; });
  RunResult r = engine.run("if (twice('ab') !== 'abab') throw new Error('twice');\n"
                           "var m1 = ''; try { std(); } catch (e) { m1 = e.message; }\n"
                           "var m2 = ''; try { odd(); } catch (e) { m2 = e.message; }\n"
                           "if (m1 !== 'std') throw new Error('m1 ' + m1);\n"
                           "if (m2 !== 'the native odd failed') throw new Error('m2 ' + m2);\n",
                           "n.js", 5);
  EXPECT_TRUE(r.ok) << r.message;
}

TEST(Engine, LongMessagesAreCutOnACharacterBoundary) {
  Fixture f;
  Engine engine(f.api);
  std::string text(150, '\0');
  for (std::size_t i = 0; i < 150; ++i)
    text[i] = i % 2 ? '\xa9' : '\xc3'; // 75 × "©"... as é-like pairs
  engine.define("fail",
                [&](const std::vector<std::string>&) -> std::string { throw Error(text + text); });
  std::string reply;
  ASSERT_TRUE(
      engine.run("function f() { try { fail(); } catch (e) { return e.message; } }", "m.js", 5).ok);
  ASSERT_TRUE(engine.call("f", {}, &reply, 1).ok);
  EXPECT_LE(reply.size(), 255u);
  EXPECT_EQ(reply.size() % 2, 0u); // whole two-byte characters only
  EXPECT_EQ(reply, (text + text).substr(0, reply.size()));
}

TEST(Engine, NestedRunKeepsTheOuterDeadline) {
  Fixture f;
  Engine engine(f.api);
  engine.define("inner", [&](const std::vector<std::string>&) {
    RunResult r = engine.run("var t = Date.now(); while (Date.now() - t < 200) {}", "inner.js", 60);
    return std::string(r.ok ? "ok" : "stopped");
  });
  // The thread's CPU time, which other work on the machine does not stretch.
  const auto start = tarn::testing::threadCpuTime();
  RunResult r = engine.run("for (;;) { inner(); }", "outer.js", 1);
  EXPECT_FALSE(r.ok);
  EXPECT_LT(tarn::testing::threadCpuTime() - start, std::chrono::seconds(5));
}

TEST(Engine, InterruptedCallInsideAnUndoGroupLeavesTheDepth) {
  Fixture f;
  Engine engine(f.api);
  ASSERT_TRUE(
      engine
          .run("function stuck() { tarn.call('undo.begin', {name: 'G'}); for (;;) {} }", "p.js", 5)
          .ok);
  f.doc.beginUndoGroup("Panel");
  RunResult r = engine.call("stuck", {}, nullptr, 0.2);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(f.doc.groupDepth(), 1);
  f.doc.endUndoGroup();
  EXPECT_EQ(f.doc.groupDepth(), 0);
}

TEST(Engine, ARunOrCallCannotCloseTheGroupItsCallerHolds) {
  Fixture f;
  Engine engine(f.api);
  ASSERT_TRUE(engine
                  .run("function closeIt() { tarn.call('undo.end', {}); }\n"
                       "function own() { tarn.call('undo.begin', {}); tarn.call('undo.end', {}); }",
                       "p.js", 5)
                  .ok);
  f.doc.beginUndoGroup("Drag");
  RunResult r = engine.call("closeIt", {}, nullptr, 5);
  EXPECT_EQ(r.message, "Error: no undo group is open (line 1)");
  EXPECT_EQ(f.doc.groupDepth(), 1);
  // Levels the call opens itself it may close.
  r = engine.call("own", {}, nullptr, 5);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(f.doc.groupDepth(), 1);
  // Code run at the top level is held to the same.
  r = engine.run("tarn.call('undo.end', {});", "q.js", 5);
  EXPECT_EQ(r.message, "Error: no undo group is open (line 1)");
  EXPECT_EQ(f.doc.groupDepth(), 1);
  f.doc.endUndoGroup();
  EXPECT_EQ(f.api.undoBaseDepth, 0);
}

TEST(RunScript, OneUndoStepAndRollBack) {
  struct Case {
    const char* script;
    bool rollBack;
    bool ok;
    const char* name; // expected layer name afterwards
    std::size_t steps;
  } cases[] = {
      {"tarn.call('layer.set', {comp: 1, layer: 3, name: 'A'}); tarn.call('layer.set', {comp: 1, "
       "layer: 3, "
       "visible: false});",
       true, true, "A", 1},
      {"tarn.call('layer.set', {comp: 1, layer: 3, name: 'A'}); throw new Error('x');", true, false,
       "Ctrl", 0},
      {"tarn.call('layer.set', {comp: 1, layer: 3, name: 'A'}); throw new Error('x');", false,
       false, "A", 1},
      {"tarn.call('undo.begin', {}); tarn.call('layer.set', {comp: 1, layer: 3, name: 'A'});", true,
       true, "A", 1},
  };
  for (const Case& c : cases) {
    Fixture f;
    RunResult r = runScript(f.api, c.script, "s.js", "My Script", 5, c.rollBack);
    EXPECT_EQ(r.ok, c.ok) << r.message;
    EXPECT_EQ(f.doc.project.findLayer(kComp, kNullLayer)->name, c.name) << c.script;
    EXPECT_EQ(f.doc.history().size(), c.steps) << c.script;
    if (c.steps) {
      EXPECT_EQ(f.lastStepName(), "My Script");
    }
    EXPECT_EQ(f.doc.groupDepth(), 0);
    EXPECT_EQ(f.api.undoGroupName, "");
  }
}

TEST(RunScript, InsideAnOpenGroupJoinsItAndClosesOnlyItsOwnLevels) {
  Fixture f;
  f.doc.beginUndoGroup("Drag");
  RunResult r = runScript(f.api, "tarn.call('undo.begin', {}); tarn.call('undo.begin', {});",
                          "s.js", "Script", 5, true);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(f.doc.groupDepth(), 1);
  // The script cannot close the group it did not open.
  r = runScript(f.api, "tarn.call('undo.end', {});", "s.js", "Script", 5, true);
  EXPECT_EQ(r.message, "Error: no undo group is open (line 1)");
  EXPECT_EQ(f.doc.groupDepth(), 1);
}

TEST(RunScript, UndoInsideTheRunsGroup) {
  Fixture f;
  f.run("layer.set", {{"comp", kComp}, {"layer", kNullLayer}, {"name", "Before"}});
  RunResult r = runScript(f.api,
                          "tarn.call('layer.set', {comp: 1, layer: 3, name: 'During'});\n"
                          "if (tarn.call('undo.undo', {}) !== true) throw new Error('no undo');\n"
                          "tarn.call('undo.begin', {});\n"
                          "tarn.call('undo.undo', {});\n",
                          "u.js", "Run", 5, false);
  EXPECT_EQ(r.message, "Error: undo isn't possible inside tarn.undoGroup (line 4)");
  EXPECT_EQ(f.doc.project.findLayer(kComp, kNullLayer)->name, "Before");
  f.doc.beginUndoGroup("Other");
  EXPECT_EQ(f.error("undo.undo"), "undo isn't possible while an undo group is open");
  f.doc.endUndoGroup();
}

// A run that fails and is rolled back leaves the history exactly as it was,
// even when the script moved through it with undo and redo first.
TEST(RunScript, RollBackRestoresTheHistoryAfterUndoAndRedo) {
  const char* scripts[] = {
      "tarn.call('layer.set', {comp: 1, layer: 3, name: 'During'});\n"
      "tarn.call('undo.undo', {});\n"
      "tarn.call('undo.undo', {});\n"
      "throw new Error('x');",
      "tarn.call('undo.undo', {});\n"
      "tarn.call('undo.redo', {});\n"
      "tarn.call('layer.set', {comp: 1, layer: 3, name: 'During'});\n"
      "throw new Error('x');",
      "tarn.call('undo.undo', {}); tarn.call('undo.undo', {}); tarn.call('undo.redo', {});\n"
      "throw new Error('x');",
  };
  for (const char* script : scripts) {
    Fixture f;
    f.run("layer.set", {{"comp", kComp}, {"layer", kNullLayer}, {"name", "First"}});
    f.run("layer.set", {{"comp", kComp}, {"layer", kNullLayer}, {"visible", false}});
    ASSERT_TRUE(f.doc.undo()); // one step waits on the redo stack
    const core::Project project = f.doc.project;
    const std::size_t history = f.doc.history().size();
    const std::size_t redo = f.doc.redoStack().size();
    const auto done = f.doc.doneCount();
    const auto undone = f.doc.undoneCount();
    RunResult r = runScript(f.api, script, "u.js", "Run", 5, true);
    EXPECT_FALSE(r.ok) << script;
    EXPECT_EQ(f.doc.project.items, project.items) << script;
    EXPECT_EQ(f.doc.history().size(), history) << script;
    EXPECT_EQ(f.doc.redoStack().size(), redo) << script;
    EXPECT_EQ(f.doc.doneCount(), done) << script;
    EXPECT_EQ(f.doc.undoneCount(), undone) << script;
    EXPECT_EQ(f.doc.groupDepth(), 0);
    // The steps are the user's own: undo and redo still work on them.
    ASSERT_TRUE(f.doc.redo()) << script;
    EXPECT_FALSE(f.doc.project.findLayer(kComp, kNullLayer)->visible) << script;
    ASSERT_TRUE(f.doc.undo());
    ASSERT_TRUE(f.doc.undo());
    EXPECT_NE(f.doc.project.findLayer(kComp, kNullLayer)->name, "First") << script;
  }
}

TEST(RunScript, ProjectOpenReplacingTheDocumentEndsCleanly) {
  Fixture f;
  f.api.filesAllowed = true;
  f.host.onOpen = [&] { f.doc = core::Document(core::Project{}); };
  RunResult r = runScript(
      f.api, "tarn.call('project.open', {path: '/x/p.tarn'}); tarn.call('project.items', {});",
      "o.js", "Script", 5, true);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(f.doc.groupDepth(), 0);
  EXPECT_TRUE(f.doc.project.items.empty());
}

// A failed run never puts the project it started with back over one that
// the script opened, even when it took a snapshot for undo before.
TEST(RunScript, RollBackLeavesAnOpenedProjectAlone) {
  Fixture f;
  f.api.filesAllowed = true;
  core::Project opened = fixtureProject();
  opened.findLayer(kComp, kNullLayer)->name = "Opened";
  f.host.onOpen = [&] { f.doc = core::Document(opened); };
  RunResult r = runScript(f.api,
                          "tarn.call('layer.set', {comp: 1, layer: 3, name: 'During'});\n"
                          "tarn.call('undo.undo', {});\n"
                          "tarn.call('project.open', {path: '/x/p.tarn'});\n"
                          "tarn.call('undo.begin', {});\n"
                          "tarn.call('layer.set', {comp: 1, layer: 2, name: 'Edited'});\n"
                          "throw new Error('x');\n",
                          "o.js", "Script", 5, true);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(f.doc.project.findLayer(kComp, kNullLayer)->name, "Opened");
  EXPECT_EQ(f.doc.project.findLayer(kComp, kSolidLayer)->name, "Edited");
  EXPECT_EQ(f.doc.groupDepth(), 0);
}

// The run's group goes with the Document a script replaces by opening a
// project; the script's own groups on the new one must still open and close.
TEST(RunScript, UndoGroupsWorkAfterOpeningAProject) {
  Fixture f;
  f.api.filesAllowed = true;
  f.host.onOpen = [&] { f.doc = core::Document(fixtureProject()); };
  RunResult r = runScript(f.api,
                          "tarn.call('project.open', {path: '/x/p.tarn'});\n"
                          "tarn.undoGroup('Rename', function () {\n"
                          "  tarn.call('layer.set', {comp: 1, layer: 3, name: 'Opened'});\n"
                          "});\n"
                          "tarn.call('undo.begin', {});\n"
                          "tarn.call('undo.undo', {});\n",
                          "o.js", "Script", 5, false);
  EXPECT_EQ(r.message, "Error: undo isn't possible inside tarn.undoGroup (line 6)");
  EXPECT_EQ(f.doc.project.findLayer(kComp, kNullLayer)->name, "Opened");
  EXPECT_EQ(f.doc.groupDepth(), 0);
  ASSERT_FALSE(f.doc.history().empty());
  EXPECT_EQ(f.doc.history().front().name, "Rename");
}

} // namespace
} // namespace tarn::script::testing
