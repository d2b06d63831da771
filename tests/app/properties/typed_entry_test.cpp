// Typed numbers and texts becoming values: locale-free reading, fractions,
// linked sizes, the selection and the undo steps they make.
#include "app/loose_parts.h"
#include "app/properties/typed_entry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace tarn::app {
namespace {

// Follows typed text on its way into a document. Plain tests call the free functions that read a
// number, strip a unit and put a number into one part of a value. The fixture tests then go
// through commitTypedText, which reads the text, works out the new value and stores it. They take
// the history size before a commit and compare it afterwards, so a commit that makes no step, or
// more than one, fails as surely as a wrong value. The fixture's layer lives in its comp, and
// references pair the two ids.
TEST(ParseTypedNumber, ReadsTheLeadingNumberWithoutTheLocale) {
  struct Case {
    const char* text;
    std::optional<double> expected;
  };
  // A comma counts as the decimal point, and whatever follows the number is ignored: "  -2.5e1xyz"
  // reads as -2.5 times 10, so -25. A second sign, a word such as "nan", or a number too large for
  // a double gives no value at all, so infinity can't get into a property. The expected numbers
  // are exact in binary, which lets them be compared with plain equality.
  const Case cases[] = {
      {"1,5", 1.5},
      {"50 %", 50},
      {"  -2.5e1xyz", -25},
      {"+3.0 dB", 3},
      {".5", 0.5},
      {"\t7", 7},
      {"-0,25", -0.25},
      {"12.50 px", 12.5},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"--1", std::nullopt},
      {"+-1", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"-inf", std::nullopt},
      {"1e999", std::nullopt},
      {"-1e999", std::nullopt},
      {"infinity", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parseTypedNumber(c.text), c.expected) << c.text;
}

TEST(TypedEntry, UnitsLeaveTheStartingText) {
  // The sign and the trailing zeros stay, so the text keeps the precision it was shown with. A
  // text without a number leaves nothing.
  EXPECT_EQ(withoutUnit("45 %"), "45");
  EXPECT_EQ(withoutUnit("+3.0 dB"), "+3.0");
  EXPECT_EQ(withoutUnit("12.50 px"), "12.50");
  EXPECT_EQ(withoutUnit("90.0°"), "90.0");
  EXPECT_EQ(withoutUnit("Color"), "");
}

TEST(TypedEntry, WithComponentReplacesOnePart) {
  // Scale has a single number box, so the typed 20 replaces both 50 and 70. Position has two, and
  // component 1 touches y alone.
  EXPECT_EQ(withComponent("transform.scale", core::Vec2{50, 70}, 0, 20),
            core::Value(core::Vec2{20, 20}));
  EXPECT_EQ(withComponent("transform.position", core::Vec2{50, 70}, 1, 20),
            core::Value(core::Vec2{50, 20}));
  EXPECT_EQ(withComponent("transform.opacity", 3.0, 0, 20), core::Value(20.0));
  core::Path path;
  path.vertices.resize(2);
  core::Path expected = path;
  expected.vertices[1].z = 4;
  // Component 0 of a path stands for the whole path, and the coordinates count from 1, three to a
  // vertex. 1 + 3 + 2 = 6 gives (6 - 1) / 3 = vertex 1 with remainder 2, its z.
  EXPECT_EQ(withComponent("shape.path", path, 1 + 3 + 2, 4), core::Value(expected));
  // 1 + 3 * 2 = 7 would be vertex 2, but the path has just vertices 0 and 1, so it comes back
  // unchanged.
  EXPECT_EQ(withComponent("shape.path", path, 1 + 3 * 2, 4), core::Value(path));
  // A text has no numeric part to replace and comes back as it was.
  EXPECT_EQ(withComponent("text.source", std::string("a"), 0, 4), core::Value(std::string("a")));
}

class TypedEntryTest : public testing::LooseTest {
protected:
  void SetUp() override {
    comp = addComp("Main");
    layer = addLayer("Solid");
  }
  // Reads at time 0, the time at which these tests also write. A missing property yields a default
  // value instead of a null dereference.
  core::Value valueOf(const core::PropertyRef& ref) const {
    const core::Property* p = ctx.doc().project.findProperty(ref);
    return p ? p->keyframeValueAt(0) : core::Value();
  }
  // An effect id of 0 addresses a property of the layer itself.
  core::PropertyRef layerRef(core::ObjectId l, const char* key) const { return {comp, l, 0, key}; }
  core::PropertyRef effectRef(core::ObjectId l, core::ObjectId effect, const char* key) const {
    return {comp, l, effect, key};
  }

  core::ObjectId comp = 0, layer = 0;
};

TEST_F(TypedEntryTest, NumbersReachTheirComponentAsOneNamedStep) {
  struct Case {
    const char* key;
    core::Value start;
    int component;
    const char* text;
    core::Value expected;
  };
  // Positions are typed as fractions of the comp, with y counted from the bottom edge. In this
  // 1920 by 1080 comp, 0.25 becomes x = 0.25 * 1920 = 480, or y = (1 - 0.25) * 1080 = 810. The
  // other coordinate must stay where it was.
  const Case cases[] = {
      {"transform.rotation", 0.0, 0, "1,5", 1.5},
      {"transform.opacity", 100.0, 0, "50", 50.0},
      {"transform.opacity", 100.0, 0, "50 %", 50.0},
      {"transform.position", core::Vec2{960, 540}, 0, "0.25", core::Vec2{480, 540}},
      {"transform.position", core::Vec2{960, 540}, 1, "0.25", core::Vec2{960, 810}},
  };
  for (const Case& c : cases) {
    const core::PropertyRef ref = layerRef(layer, c.key);
    // The property may already hold the start value, in which case a false return from setValue is
    // accepted.
    ASSERT_TRUE(ctx.doc().setValue(ref, c.start, 0) || valueOf(ref) == c.start);
    // Counted after the start value is set, so that the setup's own step isn't taken for the
    // commit's.
    const std::size_t steps = ctx.doc().history().size();
    EXPECT_TRUE(commitTypedText(ctx, ref, c.component, c.text, 0)) << c.key << " " << c.text;
    EXPECT_EQ(valueOf(ref), c.expected) << c.key << " " << c.text;
    ASSERT_EQ(ctx.doc().history().size(), steps + 1);
    EXPECT_EQ(ctx.doc().history().back().name,
              "Change " + ctx.doc().project.findProperty(ref)->name.str());
  }
}

TEST_F(TypedEntryTest, TextThatIsNoFiniteNumberChangesNothing) {
  const core::PropertyRef ref = layerRef(layer, "transform.rotation");
  // A start other than 0 shows up a rejected text that was stored as 0.
  ASSERT_TRUE(ctx.doc().setValue(ref, 30.0, 0));
  const std::size_t steps = ctx.doc().history().size();
  for (const char* text : {"nan", "inf", "-inf", "1e999", "abc", ""}) {
    EXPECT_FALSE(commitTypedText(ctx, ref, 0, text, 0)) << text;
    EXPECT_EQ(valueOf(ref), core::Value(30.0)) << text;
  }
  // One comparison after the loop covers all six texts, since a step made by any of them would
  // remain in the history.
  EXPECT_EQ(ctx.doc().history().size(), steps);
}

TEST_F(TypedEntryTest, LinkedSizesKeepTheirProportion) {
  const core::ObjectId grid = ctx.doc().addEffect(comp, layer, "tarn.grid");
  ASSERT_NE(grid, 0);
  const core::PropertyRef size = effectRef(layer, grid, "grid.size");
  ASSERT_TRUE(ctx.doc().setValue(effectRef(layer, grid, "grid.sizeLinked"), true, 0));
  struct Case {
    core::Vec2 start;
    int component;
    const char* text;
    core::Vec2 expected;
  };
  // The other side is scaled by the same factor as the typed one: 200 / 100 = 2 turns 50 into 100,
  // and 25 / 50 = 0.5 turns 100 into 50.
  const Case cases[] = {
      {{100, 50}, 0, "200", {200, 100}},
      {{100, 50}, 1, "25", {50, 25}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ctx.doc().setValue(size, c.start, 0));
    EXPECT_TRUE(commitTypedText(ctx, size, c.component, c.text, 0));
    EXPECT_EQ(valueOf(size), core::Value(c.expected)) << c.start.x << " " << c.text;
  }
  // From a first component of 0 (a drag's start, below this size's range)
  // the other side takes the typed number itself.
  const core::Property* p = ctx.doc().project.findProperty(size);
  // The start is handed over as an argument, not stored first. A factor of 200 / 0 would not be
  // finite, hence the separate rule.
  EXPECT_EQ(applyComponent(ctx, size, *p, 0, 0, 200, core::Vec2{0, 50}),
            core::Value(core::Vec2{200, 200}));
  // Unlinked, the other side stays.
  ASSERT_TRUE(ctx.doc().setValue(effectRef(layer, grid, "grid.sizeLinked"), false, 0));
  // The loop left {50, 25} behind, so a known start is needed again.
  ASSERT_TRUE(ctx.doc().setValue(size, core::Vec2{100, 50}, 0));
  EXPECT_TRUE(commitTypedText(ctx, size, 0, "200", 0));
  EXPECT_EQ(valueOf(size), core::Value(core::Vec2{200, 50}));
}

TEST_F(TypedEntryTest, MaskSizesTakeFractionsOfTheLayer) {
  // The solid's size differs from the comp's, which tells the two frames apart: 0.2 of the layer
  // is 200, while 0.2 of the comp's width would be 384.
  const core::ObjectId item = ctx.doc().createSolid("Wide", core::Color{0, 0, 1, 1}, 1000, 500);
  const core::ObjectId wide = ctx.doc().addLayer(comp, item, 0);
  const core::ObjectId mask = ctx.doc().addEffect(comp, wide, "tarn.rectMask");
  ASSERT_NE(mask, 0);
  const core::PropertyRef size = effectRef(wide, mask, "rectMask.size");
  // Unlinked first, or typing one side would move the other as well.
  ASSERT_TRUE(ctx.doc().setValue(effectRef(wide, mask, "rectMask.sizeLinked"), false, 0));
  const core::Value before = valueOf(size);
  ASSERT_TRUE(std::holds_alternative<core::Vec2>(before));
  EXPECT_TRUE(commitTypedText(ctx, size, 0, "0.2", 0));
  EXPECT_EQ(valueOf(size), core::Value(core::Vec2{200, std::get<core::Vec2>(before).y}));
  EXPECT_TRUE(commitTypedText(ctx, size, 1, "0.5", 0));
  // 0.5 * 500 = 250 for y, while x keeps the 200 from the commit before.
  EXPECT_EQ(valueOf(size), core::Value(core::Vec2{200, 250}));
}

TEST_F(TypedEntryTest, LayerPropertiesReachTheSelectionEffectParametersDoNot) {
  const core::ObjectId second = addLayer("Second");
  const core::ObjectId third = addLayer("Third");
  ctx.selection().setLayerSelection(ctx.selection().selectedLayer(), {layer, second, third});
  // The edited layer is the middle one of the three, so the value has to reach layers on both
  // sides of it.
  ctx.selection().setSelectedLayer(second);
  const std::size_t steps = ctx.doc().history().size();
  EXPECT_TRUE(commitTypedText(ctx, layerRef(second, "transform.rotation"), 0, "45", 0));
  for (core::ObjectId l : {layer, second, third})
    EXPECT_EQ(valueOf(layerRef(l, "transform.rotation")), core::Value(45.0)) << l;
  // Three layers change, yet a single undo takes all of it back.
  EXPECT_EQ(ctx.doc().history().size(), steps + 1);

  const core::ObjectId gridA = ctx.doc().addEffect(comp, layer, "tarn.grid");
  const core::ObjectId gridB = ctx.doc().addEffect(comp, second, "tarn.grid");
  const core::PropertyRef a = effectRef(layer, gridA, "grid.size");
  const core::PropertyRef b = effectRef(second, gridB, "grid.size");
  const core::Value bBefore = valueOf(b);
  // All three layers are still selected here, and the second one has the same effect, so a spread
  // to the selection would show in b.
  EXPECT_TRUE(commitTypedText(ctx, a, 1, "77", 0));
  // Only y is compared, so the result doesn't depend on whether the sizes are linked by default.
  EXPECT_EQ(std::get<core::Vec2>(valueOf(a)).y, 77);
  EXPECT_EQ(valueOf(b), bBefore);

  // Outside a multi-selection the edit stays on its layer.
  ctx.selection().setLayerSelection(ctx.selection().selectedLayer(), {layer});
  EXPECT_TRUE(commitTypedText(ctx, layerRef(layer, "transform.rotation"), 0, "10", 0));
  // The second layer still has the 45 it took as part of the selection.
  EXPECT_EQ(valueOf(layerRef(second, "transform.rotation")), core::Value(45.0));
}

TEST_F(TypedEntryTest, ATextLayerNamedAfterItsTextFollowsIt) {
  const core::ObjectId text = ctx.doc().addTextLayer(comp, "Hello", "Hello", 60, 0);
  const core::ObjectId other = ctx.doc().addTextLayer(comp, "Title", "Hello", 60, 0);
  ASSERT_NE(text, 0);
  const core::PropertyRef ref = layerRef(text, "text.source");
  struct Case {
    core::ObjectId layer;
    const char* typed;
    const char* expectedName;
  };
  // The order matters: the second case starts with the name that the first one left. The third
  // layer is called "Title" while its text is "Hello", so name and text already differ before the
  // edit.
  const Case cases[] = {
      {text, "Hello world", "Hello world"},
      {text, "", "Hello world"}, // an emptied text keeps the name
      {other, "Bye", "Title"},   // a name of its own stays
  };
  for (const Case& c : cases) {
    const core::PropertyRef r = layerRef(c.layer, "text.source");
    const std::size_t steps = ctx.doc().history().size();
    EXPECT_TRUE(commitTypedText(ctx, r, 0, c.typed, 0));
    EXPECT_EQ(valueOf(r), core::Value(std::string(c.typed)));
    EXPECT_EQ(ctx.doc().project.findLayer(comp, c.layer)->name, c.expectedName);
    // The new text and the new name belong to the same step, so undo can't separate them.
    ASSERT_EQ(ctx.doc().history().size(), steps + 1);
    EXPECT_EQ(ctx.doc().history().back().name,
              "Edit " + ctx.doc().project.findProperty(r)->name.str());
  }
  (void)ref;
}

TEST_F(TypedEntryTest, AMissingPropertyTakesNothing) {
  const std::size_t steps = ctx.doc().history().size();
  // First a layer id that doesn't exist, then a key that the existing layer doesn't have. Both are
  // refused before a step is made.
  EXPECT_FALSE(commitTypedText(ctx, layerRef(layer + 1000, "transform.rotation"), 0, "5", 0));
  EXPECT_FALSE(commitTypedText(ctx, layerRef(layer, "no.such"), 0, "5", 0));
  EXPECT_EQ(ctx.doc().history().size(), steps);
}

} // namespace
} // namespace tarn::app
