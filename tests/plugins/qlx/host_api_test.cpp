/*
 * Tests the function table that plug-ins call back into, and the thread pool behind its
 * parallelFor. ScopeFixture supplies the parameter scope the getters read, and Counts records
 * which loop indices ran. The pool tests check waiting, nesting and failure; a BundleCall around a
 * run tells the pool whose code it is running, so that a fault can be charged to that bundle.
 */
#include "plugins/qlx/guard.h"
#include "plugins/qlx/host_api.h"
#include "plugins/qlx/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace tarn::qlx {
namespace {

// A scope over one entry's parameters, as the host fills it for a call.
struct ScopeFixture {
  Entry entry;
  std::vector<std::pair<std::string, core::Value>> values;
  std::vector<ScopeParam> params;
  ParamScope scope;

  // The parameters are built from the member, not from the moved-from argument, so anything in
  // them that refers to the values stays valid as long as the fixture.
  explicit ScopeFixture(std::vector<std::pair<std::string, core::Value>> v) : values(std::move(v)) {
    entry.id = "qlx.a.fx";
    params = scopeParams(values);
    scope.entry = &entry;
    scope.params = params.data();
    scope.paramCount = params.size();
  }
};

// Holds two traps for the lookup: a longer entry id that starts like this one, and a second
// "number" of 8. Both must lose to the first, 2.5. The fixture is built in place in the caller; a
// copy would leave scope.entry pointing at the source's entry.
ScopeFixture kinds() {
  return ScopeFixture({{"qlx.a.fx/number", 2.5},
                       {"qlx.a.fx/negative", -2.5},
                       {"qlx.a.fx/on", true},
                       {"qlx.a.fx/menu", std::int64_t{4}},
                       {"qlx.a.fx/point", core::Vec2{3, 4}},
                       {"qlx.a.fx/colour", core::Color{0.5, 0.5, 0.5, 0.5}},
                       {"qlx.a.fx/dark", core::Color{-0.25, 0, 1, 1}},
                       {"qlx.a.fx/text", std::string("7")},
                       {"qlx.a.fxx/number", 9.0},
                       {"qlx.a.fx/number", 8.0}});
}

// A number is read as it is, a checkbox as 0 or 1 and a menu as its index. Points, colours, texts
// (even "7") and missing ids read as 0. getInt rounds halves away from zero, so 2.5 gives 3 and
// -2.5 gives -3.
TEST(QlxHostApi, NumbersFollowTheNumberRule) {
  ScopeFixture f = kinds();
  const HostApi* host = hostApi();
  // Plug-ins reach the functions by their offsets in this table, so its size is pinned to show up
  // an accidental change of layout.
  EXPECT_EQ(host->size, 88u);
  EXPECT_STREQ(host->versionText, "1.0.0");
  struct Case {
    const char* id;
    double number;
    std::int64_t integer;
  } cases[] = {{"number", 2.5, 3}, {"negative", -2.5, -3}, {"on", 1, 1},   {"menu", 4, 4},
               {"point", 0, 0},    {"colour", 0, 0},       {"text", 0, 0}, {"missing", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(host->getNumber(&f.scope, c.id), c.number);
    EXPECT_EQ(host->getInt(&f.scope, c.id), c.integer);
  }
  EXPECT_EQ(host->getNumber(nullptr, "number"), 0);
  EXPECT_EQ(host->getNumber(&f.scope, nullptr), 0);
}

// Stored colours are display encoded. By default the sRGB curve is undone, so 0.5 becomes about
// 0.214 and a negative channel becomes 0, while alpha passes unchanged. With display set, the
// stored numbers come back as they are, -0.25 included.
TEST(QlxHostApi, ColoursAreLinearUnlessDisplayEncoded) {
  ScopeFixture f = kinds();
  float rgba[4];
  hostApi()->getColor(&f.scope, "colour", rgba);
  EXPECT_NEAR(rgba[0], 0.214, 0.001);
  EXPECT_NEAR(rgba[2], 0.214, 0.001);
  EXPECT_EQ(rgba[3], 0.5f);
  hostApi()->getColor(&f.scope, "dark", rgba);
  EXPECT_EQ(rgba[0], 0.0f);
  EXPECT_EQ(rgba[2], 1.0f);
  f.scope.display = 1;
  hostApi()->getColor(&f.scope, "colour", rgba);
  EXPECT_EQ(rgba[0], 0.5f);
  hostApi()->getColor(&f.scope, "dark", rgba);
  EXPECT_EQ(rgba[0], -0.25f);
  hostApi()->getColor(&f.scope, "number", rgba);
  // The array still held -0.25, 0, 1 and 1 from the call before, so a sum of 0 shows that a
  // parameter of the wrong kind overwrites it with zeros.
  EXPECT_EQ(rgba[0] + rgba[1] + rgba[2] + rgba[3], 0.0f);
}

// getPoint applies the scope's matrix: x is 2*3 + 10 = 16 and y is 2*4 + 20 = 28. getValues
// ignores the matrix and gives 3 and 4.
TEST(QlxHostApi, PointsAreMappedAndValuesAreRaw) {
  ScopeFixture f = kinds();
  f.scope.m0 = 2;
  f.scope.m3 = 2;
  f.scope.m4 = 10;
  f.scope.m5 = 20;
  double xy[2];
  hostApi()->getPoint(&f.scope, "point", xy);
  EXPECT_EQ(xy[0], 16);
  EXPECT_EQ(xy[1], 28);
  hostApi()->getPoint(&f.scope, "number", xy);
  EXPECT_EQ(xy[0] + xy[1], 0);
  double values[3] = {5, 5, 5};
  hostApi()->getValues(&f.scope, "point", values, 2);
  EXPECT_EQ(values[0], 3);
  EXPECT_EQ(values[1], 4);
  // Only the two values asked for are written; the third keeps its 5.
  EXPECT_EQ(values[2], 5);
  hostApi()->getValues(&f.scope, "number", values, 3);
  EXPECT_EQ(values[0], 2.5);
  EXPECT_EQ(values[1], 0);
  EXPECT_EQ(values[2], 0);
  values[0] = 5;
  // A count of 0 must write nothing, which the 5 set just before makes visible.
  hostApi()->getValues(&f.scope, "number", values, 0);
  EXPECT_EQ(values[0], 5);
}

TEST(QlxHostApi, NoWebGpuEntryPoints) {
  EXPECT_EQ(hostApi()->wgpuGetProcAddress({"wgpuDeviceCreateBuffer", 22}), nullptr);
}

// Atomic because several workers count at once. There are 1000 slots, so a loop using countIndex
// must not run past that count.
struct Counts {
  std::atomic<int> calls[1000] = {};
  std::atomic<int> total{0};
};

void countIndex(std::int32_t index, void* user) {
  auto* counts = static_cast<Counts*>(user);
  counts->calls[index].fetch_add(1);
  counts->total.fetch_add(1);
}

// With no workers the caller does all the work itself. A count of zero or less, or a null body,
// returns without running anything. Reading the totals straight after run, with no other wait, is
// what shows that run blocks until the last index is done.
TEST(QlxPool, EachIndexRunsOnceAndTheCallWaitsForAll) {
  for (unsigned workers : {0u, 1u, 3u}) {
    SCOPED_TRACE(workers);
    Pool pool(workers);
    struct Case {
      std::int32_t count;
      bool body;
      int calls;
    } cases[] = {{0, true, 0}, {-4, true, 0}, {5, false, 0}, {1, true, 1}, {1000, true, 1000}};
    for (const Case& c : cases) {
      Counts counts;
      pool.run(c.count, c.body ? countIndex : nullptr, &counts);
      EXPECT_EQ(counts.total.load(), c.calls) << c.count;
      for (int i = 0; i < c.calls; ++i)
        ASSERT_EQ(counts.calls[i].load(), 1) << i;
    }
  }
}

// A lone index is not handed to a worker even though two are there. A default thread id stands for
// no thread, so the check also fails if the body never ran.
TEST(QlxPool, ASingleIndexRunsOnTheCaller) {
  Pool pool(2);
  std::thread::id ran;
  pool.run(
      1,
      [](std::int32_t, void* user) {
        *static_cast<std::thread::id*>(user) = std::this_thread::get_id();
      },
      &ran);
  EXPECT_EQ(ran, std::this_thread::get_id());
}

struct Nested {
  Pool* pool = nullptr;
  std::mutex mutex;
  // One list per outer index. They need no lock because the inner loop stays on the thread of its
  // outer body, so no two threads append to the same list.
  std::vector<std::vector<std::int32_t>> orders = std::vector<std::vector<std::int32_t>>(8);
  std::vector<std::vector<std::thread::id>> threads = std::vector<std::vector<std::thread::id>>(8);
  std::int32_t outer = 0;
};

TEST(QlxPool, ALoopInsideALoopRunsInlineInOrder) {
  Pool pool(3);
  Nested nested;
  nested.pool = &pool;
  pool.run(
      8,
      [](std::int32_t outer, void* user) {
        auto* n = static_cast<Nested*>(user);
        struct Inner {
          Nested* n;
          std::int32_t outer;
        } inner{n, outer};
        n->pool->run(
            50,
            [](std::int32_t i, void* u) {
              auto* in = static_cast<Inner*>(u);
              in->n->orders[in->outer].push_back(i);
              in->n->threads[in->outer].push_back(std::this_thread::get_id());
            },
            &inner);
      },
      &nested);
  // The indices 0 to 49 in order, all on one thread, show that the inner call was neither split up
  // nor passed on.
  for (int outer = 0; outer < 8; ++outer) {
    ASSERT_EQ(nested.orders[outer].size(), 50u);
    for (int i = 0; i < 50; ++i)
      EXPECT_EQ(nested.orders[outer][i], i);
    for (const std::thread::id& t : nested.threads[outer])
      EXPECT_EQ(t, nested.threads[outer][0]);
  }
}

TEST(QlxPool, AFailingBodyTurnsItsBundleOffAndTheCallReturns) {
  takeMessages();
  Bundle bundle;
  bundle.info.name = "Looper";
  Pool pool(3);
  Counts counts;
  {
    // The scope ends before the checks, so the bundle is named as the caller only while its loop
    // runs.
    BundleCall call(&bundle);
    pool.run(
        1000,
        [](std::int32_t index, void* user) {
          if (index == 5) throw std::runtime_error("fault");
          // Slow enough that the fault stops indices not yet begun.
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          countIndex(index, user);
        },
        &counts);
  }
  EXPECT_TRUE(bundle.crashed);
  // Index 5 starts early and each other body sleeps 200 microseconds, so few of the 1000 can
  // finish before the fault stops the rest. The limit of 500 leaves room for slow scheduling.
  EXPECT_LT(counts.total.load(), 500) << "the job's other indices are skipped";
  std::vector<HostMessage> reported;
  for (HostMessage& m : takeMessages())
    if (m.plugin == "Looper") reported.push_back(m);
  ASSERT_EQ(reported.size(), 1u);
  // A C++ exception leaving a body is reported once, with this fixed code, however many threads
  // were at work.
  EXPECT_EQ(reported[0].text,
            "crashed (parallelFor, code 0xE06D7363) and is turned off until the next start");
  // Nothing of a turned-off bundle runs again.
  Counts later;
  {
    BundleCall call(&bundle);
    pool.run(100, countIndex, &later);
  }
  EXPECT_EQ(later.total.load(), 0);
}

TEST(QlxPool, TheSharedPoolServesTheHostTable) {
  Counts counts;
  hostApi()->parallelFor(1000, countIndex, &counts);
  EXPECT_EQ(counts.total.load(), 1000);
  // The calling thread works too, so one worker fewer than the cores is enough.
  // hardware_concurrency may return 0; without the max, the unsigned subtraction would wrap round.
  EXPECT_EQ(pool().workers(), std::max(std::thread::hardware_concurrency(), 1u) - 1);
}

} // namespace
} // namespace tarn::qlx
