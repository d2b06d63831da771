// The row model: which rows an open layer shows, the property-reveal
// letters, twirls and the records of layers out of view.
#include "timeline_fixture.h"

#include "core/io/qta_presets.h"
#include "core/model/effect_def.h"
#include "core/model/layer_rules.h"

namespace tarn::app {
namespace {

using Keys = std::vector<std::string>;

// Drives the timeline panel through its own calls, not the mouse, and checks which rows, headings
// and bars come out. A test changes layers or the panel's open state, calls paint, then reads the
// row lists, because the rows reflect the state as of the last paint; isLayerOpen and the expanded
// sets answer at once. Two separate states open a layer, the twirled tree and the rows revealed by
// a letter, and many tests turn on how one gives way to the other. The text animator summary is
// tested apart, with no panel.
class RowModelTest : public testing::LooseTimelineTest {
protected:
  void SetUp() override {
    LooseTimelineTest::SetUp();
    comp = addComp("Main");
    a = addLayer("A");
    b = addLayer("B");
  }

  core::ObjectId comp = 0, a = 0, b = 0;
};

TEST_F(RowModelTest, RevealLettersToggleAndAdd) {
  context.selecting().selectLayer(a, false, false);
  struct Step {
    char letter;
    bool add;
    Keys shown; // rows of layer a after the step; empty: closed
  };
  // The steps share one panel, so each starts from the rows the step before left. P alone opens
  // and then closes; S with add joins position and, pressed again, takes only scale away; T
  // without add replaces what is shown.
  const Step steps[] = {
      {'P', false, {"transform.position"}}, {'P', false, {}},
      {'P', false, {"transform.position"}}, {'S', true, {"transform.position", "transform.scale"}},
      {'S', true, {"transform.position"}},  {'T', false, {"transform.opacity"}},
      {'Q', false, {"transform.opacity"}}, // no such letter: nothing changes
  };
  for (const Step& s : steps) {
    panel->showProperties(s.letter, s.add);
    paint();
    EXPECT_EQ(rowKeys(a), s.shown) << s.letter << s.add;
    EXPECT_EQ(panel->isLayerOpen(a), !s.shown.empty()) << s.letter;
    EXPECT_FALSE(panel->isLayerOpen(b));
    // A layer closed by its letter may have no entry at all, but an entry left behind with nothing
    // in it is wrong.
    if (auto it = panel->revealed().find(a); it != panel->revealed().end()) {
      EXPECT_FALSE(it->second.empty());
    }
  }
}

// One letter on a mixed selection is worked out layer by layer: only b is 3D, so only b gets the X
// and Y axes, listed ahead of the plain rotation.
TEST_F(RowModelTest, RotationShowsTheDepthAxesOnlyIn3D) {
  ASSERT_TRUE(parts.doc.setLayerThreeD(comp, b, true, 0));
  context.selecting().selectAllLayers();
  panel->showProperties('R', false);
  paint();
  EXPECT_EQ(rowKeys(a), (Keys{"transform.rotation"}));
  EXPECT_EQ(rowKeys(b), (Keys{"transform.rotationX", "transform.rotationY", "transform.rotation"}));
}

TEST_F(RowModelTest, NothingSelectedAppliesToEveryLayerAndAnimatedMayBeEmpty) {
  context.selecting().clearLayerSelection();
  // One key is enough to make a property animated. The 0 after the layer is the effect id, as the
  // property belongs to the layer itself.
  ASSERT_TRUE(parts.doc.setKeyframe({comp, b, 0, "transform.opacity"}, 0, 50.0));
  panel->showProperties('U', false);
  paint();
  // Nothing of a is animated: it is open with no rows.
  EXPECT_TRUE(panel->isLayerOpen(a));
  EXPECT_TRUE(rowKeys(a).empty());
  EXPECT_EQ(rowKeys(b), (Keys{"transform.opacity"}));
  // Stops the test here if a row is missing, since the next check indexes both rows.
  ASSERT_EQ(panel->layerRows().size(), 2u);
  // b's row follows a's row directly: a has nothing under it.
  EXPECT_FLOAT_EQ(panel->layerRows()[1].row.top, panel->layerRows()[0].row.bottom);
}

TEST_F(RowModelTest, RevealingClosesTheTwirledTreeAndTheSameLetterClosesAll) {
  context.selecting().selectLayer(a, false, false);
  panel->toggleLayer(a);
  panel->toggleGroup(std::to_string(a) + ":Transform");
  paint();
  // More than three rows prove that the whole group was showing, so the single row further down is
  // a real narrowing.
  EXPECT_GT(rowKeys(a).size(), 3u);
  panel->showProperties('P', false);
  // Revealing must take the layer out of the twirled set. If it stayed there, the second P would
  // fall back to the tree instead of closing the layer.
  EXPECT_EQ(panel->expandedLayers().count(a), 0u);
  paint();
  EXPECT_EQ(rowKeys(a), (Keys{"transform.position"}));
  panel->showProperties('P', false);
  EXPECT_FALSE(panel->isLayerOpen(a));
}

TEST_F(RowModelTest, TwirledAndRevealedShowsOnlyTheRevealedRows) {
  context.selecting().selectLayer(a, false, false);
  // The order matters: revealing after the twirl would close the tree, as the test above shows,
  // and the two states would never meet.
  panel->showProperties('S', false);
  panel->openLayer(a); // both at once, as after a twirl state kept by hand
  panel->setGroupOpen(std::to_string(a) + ":Transform", true);
  paint();
  EXPECT_EQ(rowKeys(a), (Keys{"transform.scale"}));
  EXPECT_TRUE(headings().empty());
}

// Groups are keyed by layer id and name, such as "7:Transform" for a layer with id 7, so closing a
// layer can forget its own groups and leave those of others.
TEST_F(RowModelTest, CollapsingALayerClosesItsGroups) {
  const std::string transform = std::to_string(a) + ":Transform";
  panel->toggleLayer(a);
  panel->toggleGroup(transform);
  panel->toggleGroup(std::to_string(b) + ":Transform"); // another layer's group stays
  panel->toggleLayer(a);
  EXPECT_FALSE(panel->isLayerOpen(a));
  // Opened a second time on purpose: a group still remembered as open would now bring its rows
  // back.
  panel->toggleLayer(a);
  paint();
  EXPECT_EQ(panel->expandedGroups().count(transform), 0u);
  EXPECT_EQ(panel->expandedGroups().count(std::to_string(b) + ":Transform"), 1u);
  EXPECT_TRUE(rowKeys(a).empty());
  // The twirl of a revealed layer only drops what was revealed.
  panel->showProperties('T', false);
  // The layer was twirled open before T revealed its opacity, so this also shows that the tree
  // does not return once the reveal is dropped.
  panel->toggleLayer(a);
  EXPECT_FALSE(panel->isLayerOpen(a));
}

TEST_F(RowModelTest, RowsOutOfViewKeepTheirRecordsWithEmptyBars) {
  for (int i = 0; i < 40; ++i)
    addLayer("L" + std::to_string(i));
  paint();
  const core::CompData* data = context.time().activeCompData();
  // Layers out of view keep a record, so index i means the same layer in both lists.
  ASSERT_EQ(panel->layerRows().size(), data->layers.size());
  for (std::size_t i = 0; i < panel->layerRows().size(); ++i) {
    const TimelinePanel::LayerRow& row = panel->layerRows()[i];
    EXPECT_EQ(row.layer, data->layers[i].id);
    // Rows are 22 points high after a gap of 1 point: row 3 starts 1 + 66 = 67 points below the
    // top of the area.
    EXPECT_FLOAT_EQ(row.row.top, panel->rowsRect().top + 1 + 22.0f * i);
    // Judged by the top edge, so a row cut by the lower edge still counts as in view and needs its
    // bar.
    const bool below = row.row.top >= panel->rowsRect().bottom;
    EXPECT_EQ(row.bar.isEmpty(), below) << i;
    if (below) {
      EXPECT_TRUE(row.name.isEmpty()) << i;
    }
  }
  // The height has room for one row more than there are layers: 42 layers give 1 + 22 * 43 = 947
  // points.
  EXPECT_FLOAT_EQ(panel->contentHeight(), 1 + 22.0f * (data->layers.size() + 1));
}

TEST_F(RowModelTest, TransformRowsFollowTheLayersDepth) {
  ASSERT_TRUE(parts.doc.setLayerThreeD(comp, b, true, 0));
  for (core::ObjectId id : {a, b}) {
    panel->toggleLayer(id);
    panel->toggleGroup(std::to_string(id) + ":Transform");
  }
  paint();
  const Keys flat = rowKeys(a), deep = rowKeys(b);
  for (const char* key : {"transform.positionZ", "transform.rotationX", "transform.rotationY"})
    EXPECT_EQ(std::count(flat.begin(), flat.end(), key), 0) << key;
  // Even on the 3D layer the Z position gets no row of its own, unlike the X rotation.
  EXPECT_EQ(std::count(deep.begin(), deep.end(), "transform.positionZ"), 0);
  EXPECT_EQ(std::count(deep.begin(), deep.end(), "transform.rotationX"), 1);
  // The Z value shares the Position row.
  for (const PropertyUi::Row& row : panel->propertyRows())
    if (row.ref.layer == b && row.ref.match == "transform.position") {
      EXPECT_EQ(row.partner.match, "transform.positionZ");
    }
}

TEST_F(RowModelTest, ASoundOnlyLayerStartsWithAudioAndHasNoTransform) {
  core::FootageData sound;
  sound.path = dir.str() + "/tone.wav";
  sound.audio = true;
  sound.audioOnly = true;
  // Durations are counted in ticks, so this is five seconds.
  sound.duration = 5 * core::kTicksPerSecond;
  const core::ObjectId item = parts.doc.importFootage("tone.wav", sound);
  const core::ObjectId layer = parts.doc.addLayer(comp, item, 0);
  // An id of 0 means that no layer was added.
  ASSERT_NE(layer, 0);
  panel->toggleLayer(layer);
  paint();
  const Keys keys = headings();
  // front() on an empty list is undefined, so the test has to stop here if nothing was painted.
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.front(), std::to_string(layer) + ":Audio");
  EXPECT_EQ(std::count(keys.begin(), keys.end(), std::to_string(layer) + ":Transform"), 0);
}

// The locked rows take room but leave no record, so the height of the reason can't be read
// directly. It is what remains of the distance from the heading to the Opacity row once the rows
// between them are taken off.
TEST_F(RowModelTest, ALockedTransformShowsItsReasonOnceAndRecordsNoLockedRow) {
  parts.doc.project.findLayer(comp, a)->lineOf = b; // drawn by a joint: only Opacity counts
  panel->toggleLayer(a);
  panel->toggleGroup(std::to_string(a) + ":Transform");
  paint();
  EXPECT_EQ(rowKeys(a), (Keys{"transform.opacity"}));
  // The reason takes room once, under the first row: the rows after it
  // follow one another 22 points apart.
  const float heading = panel->groupHeaders().front().rect.bottom;
  const core::Layer* layer = parts.doc.project.findLayer(comp, a);
  // Counts the transform properties that get a line on this flat layer; the depth axes get none.
  std::size_t shown = 0;
  for (const core::Property& p : layer->transform)
    if (!core::isDepthAxisProperty(p.match)) ++shown;
  const float opacityTop = panel->propertyRows().front().rect.top;
  // The place of Opacity among those lines, which is also the number of locked lines above it.
  std::size_t opacityIndex = 0;
  for (const core::Property& p : layer->transform) {
    if (core::isDepthAxisProperty(p.match)) continue;
    if (p.match == "transform.opacity") break;
    ++opacityIndex;
  }
  // With Opacity at index 4, for example, 88 points of rows would be taken off and the rest would
  // be the reason.
  const float reason = opacityTop - heading - 22.0f * opacityIndex;
  EXPECT_GT(reason, 0);
  // The upper limit catches a reason repeated under the locked rows, as each repeat would add its
  // height again.
  EXPECT_LT(reason, 60);
  // Opacity must come last, so that every locked line lies inside the measured stretch.
  EXPECT_EQ(opacityIndex + 1, shown);
}

TEST_F(RowModelTest, TheTwoAndAHalfDEngineHidesGeometryAndMaterial) {
  const core::ObjectId text = parts.doc.addTextLayer(comp, "Title", "Hi", 60, 0);
  ASSERT_TRUE(parts.doc.setLayerThreeD(comp, text, true, 0));
  panel->toggleLayer(text);
  paint();
  const std::string geometry = std::to_string(text) + ":Geometry";
  const std::string material = std::to_string(text) + ":Material";
  Keys keys = headings();
  // Both headings must be there first, or their absence after the engine changes would prove
  // nothing.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), geometry), 1);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), material), 1);
  // The engine is a property of the composition, so the layer and effect ids are both 0.
  ASSERT_TRUE(parts.doc.setValue({comp, 0, 0, "renderer.engine"}, std::int64_t{2}, 0));
  paint();
  keys = headings();
  EXPECT_EQ(std::count(keys.begin(), keys.end(), geometry), 0);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), material), 0);
}

TEST(TextAnimatorSummary, NamesTheOrderAndTheChannelsOfActiveSides) {
  // Finds a channel by its label, so the test does not depend on the order of the channels; -1 if
  // no channel has it.
  const auto channel = [](std::string_view label) {
    for (int i = 0; i < core::qta::kChannelCount; ++i)
      if (core::qta::channelLabel(i) == label) return i;
    return -1;
  };
  const std::vector<std::string>& orders = core::qta::orderNames();
  const auto letter = std::find(orders.begin(), orders.end(), "Letter");
  ASSERT_NE(letter, orders.end());
  core::qta::Setup setup;
  // A follower is the index of its name in the list of orders.
  setup.in.follower = static_cast<std::int32_t>(letter - orders.begin());
  // Every channel is cleared on both sides first, so the summary can name only those switched on
  // below.
  for (auto& c : setup.in.params)
    c.on = false;
  for (auto& c : setup.out.params)
    c.on = false;
  // A missing label gives -1, which the cast below would turn into a huge index.
  ASSERT_GE(channel("Opacity"), 0);
  ASSERT_GE(channel("X Position"), 0);
  setup.in.params[static_cast<std::size_t>(channel("Opacity"))].on = true;
  setup.in.params[static_cast<std::size_t>(channel("X Position"))].on = true;
  setup.out.follower = core::qta::kFollowerNone;
  setup.out.params[0].on = true; // off: shows nothing
  // Channels are named in index order, not in the order they were switched on, so the expected
  // text depends on which index is lower.
  const std::string expected = channel("Opacity") < channel("X Position")
                                   ? "In: Letter \u00b7 Opacity, X Position"
                                   : "In: Letter \u00b7 X Position, Opacity";
  EXPECT_EQ(textAnimatorSummary(setup), expected);
  // The channels of this side stay on; having no follower is enough to silence it, and with both
  // sides silent the text is empty.
  setup.in.follower = core::qta::kFollowerNone;
  EXPECT_EQ(textAnimatorSummary(setup), "");
}

// Adds an effect whose parameters lie outside a group, in "Outer" and in "Outer/Inner", where the
// slash nests one group in another. The static is set up once per process, so later calls do not
// add the definition again.
void registerGroupedEffect() {
  static const bool once = [] {
    core::EffectDef def;
    def.match = "test.timelineGroups";
    def.name = "Grouped";
    def.category = "Test";
    def.params.push_back(core::sliderParam("tg.free", "Free", 1, 0, 10, 1));
    def.params.push_back(core::sliderParam("tg.outer", "Outer Amount", 1, 0, 10, 1, "Outer"));
    def.params.push_back(core::sliderParam("tg.inner", "Inner Amount", 1, 0, 10, 1, "Outer/Inner"));
    // The menu and the colour have no group and follow the nested ones, so the rows have to return
    // to the effect's own level.
    def.params.push_back(core::menuParam("tg.menu", "Kind", {"One", "Two"}, 0));
    def.params.push_back(core::colorParam("tg.color", "Tint", {1, 0.5, 0, 1}));
    std::vector<core::EffectDef> defs;
    defs.push_back(std::move(def));
    core::addEffectDefs(std::move(defs));
    return true;
  }();
  (void)once;
}

TEST_F(RowModelTest, EffectGroupsNestAndACollapsedEffectShowsItsHeadingOnly) {
  registerGroupedEffect();
  const core::ObjectId fx = parts.doc.addEffect(comp, a, "test.timelineGroups");
  ASSERT_NE(fx, 0);
  const std::string layerKey = std::to_string(a) + ":";
  // An effect's group key is the layer id, the effect id and the group's path, joined by colons.
  const std::string outer = layerKey + std::to_string(fx) + ":Outer";
  const std::string inner = layerKey + std::to_string(fx) + ":Outer/Inner";
  panel->toggleLayer(a);
  panel->toggleGroup(layerKey + "Effects");
  struct Case {
    bool outerOpen, innerOpen;
    Keys rows;
    Keys groups; // effect group headings shown
  };
  // The second case is the telling one: Inner is open inside a closed Outer, so neither its
  // heading nor its row shows.
  const Case cases[] = {
      {false, false, {"tg.free", "tg.menu", "tg.color"}, {outer}},
      {false, true, {"tg.free", "tg.menu", "tg.color"}, {outer}},
      {true, false, {"tg.free", "tg.outer", "tg.menu", "tg.color"}, {outer, inner}},
      {true, true, {"tg.free", "tg.outer", "tg.inner", "tg.menu", "tg.color"}, {outer, inner}},
  };
  for (const Case& c : cases) {
    // Set rather than toggled, because the panel still holds the state of the case before.
    panel->setGroupOpen(outer, c.outerOpen);
    panel->setGroupOpen(inner, c.innerOpen);
    paint();
    Keys rows;
    for (const PropertyUi::Row& row : panel->propertyRows())
      if (row.ref.effect == fx) rows.push_back(row.ref.match);
    Keys groups;
    // Finding the prefix at position 0 means the key starts with it, which keeps Outer and
    // Outer/Inner and drops the layer's other headings.
    for (const std::string& key : headings())
      if (key.rfind(layerKey + std::to_string(fx) + ":Outer", 0) == 0) groups.push_back(key);
    EXPECT_EQ(rows, c.rows) << c.outerOpen << c.innerOpen;
    EXPECT_EQ(groups, c.groups) << c.outerOpen << c.innerOpen;
  }
  // Both groups are still open from the last case, so it is the collapsed effect alone that hides
  // the rows.
  panel->toggleEffect(fx);
  paint();
  ASSERT_EQ(panel->effectRows().size(), 1u);
  EXPECT_EQ(panel->effectRows()[0].effect, fx);
  for (const PropertyUi::Row& row : panel->propertyRows())
    EXPECT_NE(row.ref.effect, fx);
}

} // namespace
} // namespace tarn::app
