#include "core/scene/scene_cache.h"
#include "core/scene/scene_frame.h"
#include "core/scene/scene_hash.h"
#include "scene_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace tarn::core {
namespace {

using namespace test;

Layer rectangle(ObjectId id, Vec2 at) {
  Layer l = makeLayer(id, LayerKind::Rectangle);
  setContent(l, "shape.size", Vec2{40, 30});
  setTransform(l, "transform.position", at);
  setTransform(l, "transform.opacity", 100.0);
  return l;
}

// Three rectangles: 2 still, 3 moving over the first ten seconds, 4 with an
// expression on its opacity, which is evaluated every time.
Project threeRectangles() {
  Layer still = rectangle(2, {100, 100});
  Layer moving = rectangle(3, {300, 200});
  moving.transformProperty("transform.position")->keys = {Keyframe{0, Vec2{300, 200}},
                                                          Keyframe{sec(10), Vec2{900, 600}}};
  Layer scripted = rectangle(4, {500, 300});
  scripted.transform.back() = exprProp("transform.opacity", 100, "50");
  return oneComp({still, moving, scripted});
}

// The two upper layers made 3D at depths `z0` (the top one) and `z1`.
void inDepth(Project& p, double z0, double z1) {
  for (std::size_t i = 0; i < 2; ++i) {
    Layer& l = compOf(p).layers[i];
    l.threeD = true;
    setTransform(l, "transform.positionZ", i == 0 ? z0 : z1);
  }
}

std::uint64_t plainHash(const Project& p, Time t) {
  return sceneFrameHash(sceneFrame(p, 1, t));
}

TEST(SceneCache, EditedLayersAreEvaluatedAgainAndTheHashFollowsTheContent) {
  const NumberExpressions numbers;
  struct Case {
    const char* what;
    std::function<void(Project&)> edit;
    Time t;
    std::uint64_t evaluated; // of the three layers
    bool hashChanges;
  };
  const Case cases[] = {
      {"nothing", [](Project&) {}, sec(1), 1, false},
      {"another time", [](Project&) {}, sec(2), 2, true},
      {"the still layer's opacity",
       [](Project& p) { compOf(p).layers[0].transformProperty("transform.opacity")->value = 60.0; },
       sec(1), 2, true},
      {"the still layer's name", [](Project& p) { compOf(p).layers[0].name = "Renamed"; }, sec(1),
       2, false},
      {"the moving layer's last key",
       [](Project& p) {
         compOf(p).layers[1].transformProperty("transform.position")->keys[1].v = Vec2{0, 0};
       },
       sec(1), 2, true},
      {"the expression", [](Project& p) { compOf(p).layers[2].transform.back().expression = "30"; },
       sec(1), 1, true},
      {"the composition's size", [](Project& p) { compOf(p).width = 1280; }, sec(1), 3, true},
      {"a layer hidden", [](Project& p) { compOf(p).layers[0].visible = false; }, sec(1), 1, true},
      {"a layer at no opacity, left out of the frame",
       [](Project& p) { compOf(p).layers[1].transformProperty("transform.opacity")->value = 0.0; },
       sec(1), 2, true},
      // Sorted by depth, 3D layers stand in the frame in another order than
      // they were built in: one of these two orders does.
      {"3D layers, the lower one far", [](Project& p) { inDepth(p, 0, 4000); }, sec(1), 3, true},
      {"3D layers, the upper one far", [](Project& p) { inDepth(p, 4000, 0); }, sec(1), 3, true},
  };
  const Project base = threeRectangles();
  const std::uint64_t baseHash = plainHash(base, sec(1));
  for (const Case& c : cases) {
    SceneCache cache;
    ASSERT_EQ(cache.evaluate(base, 1, sec(1), false).hash, baseHash);
    ASSERT_EQ(cache.counts().evaluated, 3u);
    Project edited = base;
    c.edit(edited);
    const EvaluatedScene e = cache.evaluate(edited, 1, c.t, false);
    EXPECT_EQ(cache.counts().evaluated - 3, c.evaluated) << c.what;
    // Exactly the frame and the hash the builder gives without records.
    EXPECT_EQ(e.hash, plainHash(edited, c.t)) << c.what;
    EXPECT_EQ(e.hash, sceneFrameHash(*e.scene)) << c.what;
    EXPECT_EQ(e.hash != baseHash, c.hashChanges) << c.what;
  }
}

TEST(SceneCache, AnUndoneEditHashesAsBefore) {
  SceneCache cache;
  Project p = oneComp({rectangle(2, {100, 100}), rectangle(3, {200, 100})});
  const std::uint64_t before = cache.evaluate(p, 1, sec(1), false).hash;
  Property& opacity = *compOf(p).layers[1].transformProperty("transform.opacity");
  opacity.value = 20.0;
  const std::uint64_t edited = cache.evaluate(p, 1, sec(1), false).hash;
  opacity.value = 100.0;
  EXPECT_NE(edited, before);
  EXPECT_EQ(cache.evaluate(p, 1, sec(1), false).hash, before);
  EXPECT_EQ(cache.counts().evaluated, 4u); // both once, then the edited one twice
}

TEST(SceneCache, AFrameOfRecordsTakesItsHashAgain) {
  SceneCache cache;
  Project p = oneComp({rectangle(2, {100, 100}), rectangle(3, {200, 100})});
  const std::uint64_t first = cache.evaluate(p, 1, sec(1), false).hash;
  // Another time, nothing moves: no layer is evaluated and nothing is fed.
  const EvaluatedScene again = cache.evaluate(p, 1, sec(3), false);
  EXPECT_EQ(again.hash, first);
  EXPECT_EQ(cache.counts().evaluated, 2u);
  EXPECT_EQ(cache.counts().hashReused, 1u);
  // The frame's own fields are not in the records: a new background is hashed.
  compOf(p).background = {0.5, 0, 0, 1};
  const EvaluatedScene coloured = cache.evaluate(p, 1, sec(3), false);
  EXPECT_EQ(coloured.hash, plainHash(p, sec(3)));
  EXPECT_NE(coloured.hash, first);
  EXPECT_EQ(cache.counts().hashReused, 1u);
  // So are pins moved to rest after the build, which records never carry.
  int calls = 0;
  cache.evaluate(p, 1, sec(3), false, [&](SceneFrame&) { ++calls; });
  EXPECT_EQ(calls, 1);
}

TEST(SceneCache, ChangingABuiltFrameLeavesItsRecordsAsBuilt) {
  SceneCache cache;
  const Project p = oneComp({rectangle(2, {100, 100}), rectangle(3, {200, 100})});
  const EvaluatedScene first = cache.evaluate(p, 1, sec(1), false);
  // Frames share their layers with the records: a copy written to must not
  // reach either.
  SceneFrame changed = *first.scene;
  changed.layers[0].opacity = 0.25;
  const double width = first.scene->layers.back().size.x;
  changed.layers.back().size.x = width + 10;
  EXPECT_EQ(first.scene->layers[0].opacity, 1.0);
  EXPECT_EQ(first.scene->layers.back().size.x, width);
  const EvaluatedScene again = cache.evaluate(p, 1, sec(1), false);
  EXPECT_EQ(cache.counts().evaluated, 2u); // the second frame came from the records
  EXPECT_EQ(again.hash, plainHash(p, sec(1)));
  EXPECT_EQ(sceneFrameHash(*again.scene), again.hash);
  EXPECT_NE(sceneFrameHash(changed), again.hash);
}

// An edit history told by the test: each revision names what it touched.
class ToldHistory final : public EditHistory {
public:
  std::uint64_t id() const override { return 1; }
  std::int64_t revision() const override { return std::int64_t(touches_.size()); }
  bool changedSince(std::int64_t since,
                    std::vector<std::pair<ObjectId, ObjectId>>& out) const override {
    for (std::size_t r = std::size_t(since); r < touches_.size(); ++r)
      out.insert(out.end(), touches_[r].begin(), touches_[r].end());
    return true;
  }
  void edit(std::vector<std::pair<ObjectId, ObjectId>> touched) {
    touches_.push_back(std::move(touched));
  }

private:
  std::vector<std::vector<std::pair<ObjectId, ObjectId>>> touches_;
};

// After an edit the layers it did not touch are taken from their records
// without a look at them, wherever the edit left them in the stack; what
// it touched is compared or built again, and every frame is what a fresh
// build gives. The other view's records take the same slots, yet the view
// shown before serves again from its own.
TEST(SceneCache, UntouchedLayersServeWhereverAnEditLeavesThem) {
  std::vector<Layer> layers;
  for (ObjectId id = 2; id < 32; ++id)
    layers.push_back(rectangle(id, {double(10 * id), 100}));
  Project p = oneComp(layers);
  SceneCache cache;
  ToldHistory history;
  const auto check = [&](const char* what, bool before, std::uint64_t evaluated,
                         std::uint64_t compared) {
    const SceneCache::Counts was = cache.counts();
    const EvaluatedScene scene = cache.evaluate(p, 1, sec(1), before, {}, &history);
    EXPECT_EQ(scene.hash, sceneFrameHash(sceneFrame(p, 1, sec(1), before))) << what;
    EXPECT_EQ(cache.counts().evaluated - was.evaluated, evaluated) << what;
    EXPECT_EQ(cache.counts().compared - was.compared, compared) << what;
  };
  check("the first build", false, 30, 0);
  check("nothing changed", false, 0, 0);
  // Twelve layers in the middle of the stack go at once, more than a build
  // looks ahead for the next layer it knows.
  CompData& comp = compOf(p);
  std::vector<std::pair<ObjectId, ObjectId>> removed;
  for (auto it = comp.layers.begin() + 9; it != comp.layers.begin() + 21; ++it)
    removed.emplace_back(1, it->id);
  comp.layers.erase(comp.layers.begin() + 9, comp.layers.begin() + 21);
  history.edit(removed);
  check("twelve layers removed", false, 0, 0);
  // The bottom layer goes to the top (compared, as the edit names it) and
  // another one changes in place (built again).
  std::rotate(comp.layers.begin(), comp.layers.end() - 1, comp.layers.end());
  comp.layers[5].transformProperty("transform.position")->value = Vec2{5, 5};
  history.edit({{1, comp.layers[0].id}, {1, comp.layers[5].id}});
  check("one moved to the top, one changed in place", false, 1, 1);
  check("nothing changed since", false, 0, 0);
  check("the other view", true, 18, 0);
  check("back to the first view", false, 0, 0);
}

} // namespace
} // namespace tarn::core
