// Split text with a stand-in glyph layout, and baking physics with a
// stand-in simulation.
#include "core/document/document.h"
#include "core/model/physics.h"
#include "core/model/text_style.h"
#include "core/model/text_units.h"

#include <gtest/gtest.h>

namespace tarn::core {
namespace {

Time splitSec(double s) {
  return secondsToTime(s);
}

// Every byte is a glyph 10 px wide on the first line.
std::vector<GlyphBox> monospaced(const TextStyle& style) {
  // Spaces get no box yet still take up their 10 px, so byte i always starts at x = 10 * i. In "Hi
  // there" the t at byte 3 starts at 30.
  std::vector<GlyphBox> boxes;
  for (std::size_t i = 0; i < style.text.size(); ++i)
    if (style.text[i] != ' ') boxes.push_back(GlyphBox{i, 10.0 * i, 10, 0, 0, 0, 0, 0, false});
  return boxes;
}

// The hook is global, so the destructor installs an empty one. Without that, a later test that
// counts on having no glyph layout would still see this one.
struct HookScope {
  explicit HookScope(GlyphBoxesHook hook) { setGlyphBoxesHook(std::move(hook)); }
  ~HookScope() { setGlyphBoxesHook({}); }
};

TEST(TextUnitRanges, LettersWordsAndLineBreaks) {
  using R = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(textUnitRanges("Hi there", false), (R{{0, 2}, {3, 8}}));
  EXPECT_EQ(textUnitRanges("Hi there", true).size(), 7u);
  EXPECT_EQ(textUnitRanges("ab\ncd", false), (R{{0, 2}, {3, 5}}));
  // Ranges are byte offsets, but a letter is a whole UTF-8 sequence: each é takes two bytes and
  // the t one, giving 0–2, 2–3 and 3–5.
  EXPECT_EQ(textUnitRanges("\xC3\xA9t\xC3\xA9", true), (R{{0, 2}, {2, 3}, {3, 5}}));
  EXPECT_EQ(textUnitRanges("word", false).size(), 1u);
}

TEST(SplitText, WordsBecomeLayersAndTheTextLayerGoes) {
  HookScope hook(monospaced);
  Document doc;
  const ObjectId comp =
      doc.createComp("Main", 1920, 1080, {25, 1}, splitSec(10), Color{0, 0, 0, 1}, 0, false);
  const ObjectId text = doc.addTextLayer(comp, "T", "Hi there", 50, 0);
  // The bold run covers exactly the bytes of "there". After the split it must be rebased to 0–5 on
  // that piece and be absent from the other.
  doc.changeCharStyle(
      comp, text, {{3, 8}}, [](CharStyle& s) { s.style = "Bold"; }, "Bold");
  EXPECT_EQ(splitUnitCount(*doc.project.findLayer(comp, text), false), 2u);
  // A full copy of the items, so the comparison after the undo covers the whole project tree and
  // not just the text layer.
  const std::vector<Item> before = doc.project.items;
  const std::size_t steps = doc.history().size();

  const std::vector<ObjectId> pieces = doc.splitText(comp, {text}, false);
  ASSERT_EQ(pieces.size(), 2u);
  ASSERT_EQ(doc.history().size(), steps + 1);
  EXPECT_EQ(doc.history().back().name, "Split into Words");
  EXPECT_EQ(doc.project.findLayer(comp, text), nullptr);
  const Layer& hi = *doc.project.findLayer(comp, pieces[0]);
  const Layer& there = *doc.project.findLayer(comp, pieces[1]);
  EXPECT_EQ(hi.name, "T Hi");
  EXPECT_EQ(there.name, "T there");
  EXPECT_EQ(there.contentProperty("text.source")->value, Value{std::string("there")});
  EXPECT_TRUE(hi.charStyles.empty());
  ASSERT_EQ(there.charStyles.size(), 1u);
  EXPECT_EQ(there.charStyles[0].begin, 0u);
  EXPECT_EQ(there.charStyles[0].end, 5u);
  // Each piece stands where its word stood: the anchors differ by the word's
  // offset within the line, the positions by the same amount.
  const auto pos = [](const Layer& l) {
    return std::get<Vec2>(l.transformProperty("transform.position")->value);
  };
  // "there" spans 30 to 80 px, so its centre is 55; "Hi" spans 0 to 20, so its centre is 10.
  EXPECT_DOUBLE_EQ(pos(there).x - pos(hi).x, 55 - 10);

  ASSERT_TRUE(doc.undo());
  EXPECT_EQ(doc.project.items, before);
}

TEST(SplitText, NoGlyphsKeepsTheTextLayer) {
  Document doc; // no glyph layout installed
  const ObjectId comp =
      doc.createComp("Main", 1920, 1080, {25, 1}, splitSec(10), Color{0, 0, 0, 1}, 0, false);
  const ObjectId text = doc.addTextLayer(comp, "T", "Hi there", 50, 0);
  const ObjectId one = doc.addTextLayer(comp, "W", "word", 50, 1);
  const std::size_t steps = doc.history().size();
  EXPECT_TRUE(doc.splitText(comp, {text, one}, false).empty());
  EXPECT_NE(doc.project.findLayer(comp, text), nullptr);
  EXPECT_EQ(doc.history().size(), steps);
  EXPECT_TRUE(doc.splitText(comp, {one}, false).empty()); // a single word is not split
}

struct SimulationScope {
  explicit SimulationScope(PhysicsSimulation s) {
    setPhysicsSimulation(std::make_shared<PhysicsSimulation>(std::move(s)));
  }
  ~SimulationScope() { setPhysicsSimulation(nullptr); }
};

TEST(BakePhysics, StraightMotionThinsToTwoKeys) {
  Document doc;
  const ObjectId comp =
      doc.createComp("Main", 1920, 1080, {25, 1}, splitSec(2), Color{0, 0, 0, 1}, 0, false);
  const ObjectId body = doc.addSolid(comp, "Box", Color{1, 1, 1, 1}, {100, 100}, 0);
  doc.mutateLayer(comp, body, [](Layer& l) {
    l.physics = true;
    return true;
  });
  // The layer already has its physics flag set here, so the zero comes from there being no
  // simulation installed.
  EXPECT_EQ(doc.bakePhysics(comp, {body}), 0); // nothing simulated: no step
  const std::size_t steps = doc.history().size();

  PhysicsSimulation sim;
  int asked = 0;
  // Position and rotation are linear in time, so every key between the first and the last is
  // redundant. Other layers get no pose.
  sim.bodyPose = [body, &asked](ObjectId id, Time t) -> std::optional<PhysicsPose> {
    if (id != body) return std::nullopt;
    ++asked;
    const double s = static_cast<double>(t) / kTicksPerSecond;
    return PhysicsPose{100 + 30 * s, 50 - 10 * s, 45 * s};
  };
  // Declared after asked and therefore destroyed first: the callback holds a reference to asked
  // and must be uninstalled before that variable goes.
  SimulationScope scope(std::move(sim));
  EXPECT_EQ(doc.bakePhysics(comp, {body}), 1);
  // Two seconds at 25 frames per second, both ends included. One pose per frame serves both
  // position and rotation.
  EXPECT_EQ(asked, 51); // frames 0 … 50
  ASSERT_EQ(doc.history().size(), steps + 1);
  EXPECT_EQ(doc.history().back().name, "Bake Physics");
  const Layer& l = *doc.project.findLayer(comp, body);
  const Property& pos = *l.transformProperty("transform.position");
  ASSERT_EQ(pos.keys.size(), 2u);
  EXPECT_EQ(pos.keys[0].t, 0);
  EXPECT_EQ(pos.keys[1].t, splitSec(2));
  // At 2 s the pose is 100 + 30 * 2 and 50 - 10 * 2.
  EXPECT_EQ(pos.keys[1].v, Value{(Vec2{160, 30})});
  EXPECT_EQ(l.transformProperty("transform.rotation")->keys.size(), 2u);
  // Once the keys carry the motion the layer leaves the simulation. The flag and the keys belong
  // to one step, so a single undo brings back both.
  EXPECT_FALSE(l.physics);
  ASSERT_TRUE(doc.undo());
  EXPECT_TRUE(doc.project.findLayer(comp, body)->physics);
  EXPECT_TRUE(
      doc.project.findLayer(comp, body)->transformProperty("transform.position")->keys.empty());
}

} // namespace
} // namespace tarn::core
