/*
 * Checks how the application state selects layers and items, edits the selected layers and manages
 * composition tabs, with no window involved. Each test sets the selection, playhead or tabs
 * directly, calls the editing entry points that the interface would use, then reads back the
 * selection, status line, undo history and project. Two fixtures build on StateTest: one with a
 * single composition of four stacked layers, one with three open compositions. The calls within a
 * test run on one shared state, so their order matters. Compositions run at 30 frames per second,
 * which is what turns frame numbers into the seconds noted beside them.
 */
#include "state_fixture.h"

#include <algorithm>

namespace tarn::app::testing {
namespace {

using Ids = std::vector<core::ObjectId>;

// One active composition with four solids. addLayer() puts each new layer at the bottom, so a, b,
// c, d is also the order from top to bottom, and selectedLayers() is expected to answer in that
// order. Every layer spans 0 to 5 s unless a test trims it.
class SelectionTest : public StateTest {
protected:
  SelectionTest() {
    comp = addComp("Main");
    a = addLayer("A");
    b = addLayer("B");
    c = addLayer("C");
    d = addLayer("D");
  }
  core::ObjectId comp = 0, a = 0, b = 0, c = 0, d = 0;
};

TEST_F(SelectionTest, ClicksTogglesRangesAndLinks) {
  // Letters stand for the layers A … D (top to bottom); 'x' for an id that
  // is no layer of the composition.
  struct Case {
    const char* what;
    char primary;
    const char* multi;
    char clicked;
    // toggle and range belong to the click; linked is a view option that is set before it.
    bool toggle, range, linked;
    const char* selected; // selectedLayers() afterwards, in layer order
    char newPrimary;
  };
  // An empty multi list still leaves the primary selected, so toggling C with primary A gives A
  // and C. "DBA" is deliberately out of layer order: removing B leaves D and A, reported as "AD".
  // With primary x there is no row to start a range from, so the primary moves to C alone and A,
  // still selected before the click, is no longer reported.
  const Case cases[] = {
      {"plain click replaces", 'A', "AB", 'C', false, false, false, "C", 'C'},
      {"toggling the only selected layer empties", 'B', "", 'B', true, false, false, "", '0'},
      {"toggle-removing keeps the lowest remaining as primary", 'A', "DBA", 'B', true, false, false,
       "AD", 'D'},
      {"toggle adds and makes primary", 'A', "", 'C', true, false, false, "AC", 'C'},
      {"range from the primary", 'B', "", 'D', false, true, false, "BCD", 'D'},
      {"range upwards keeps what was selected", 'D', "DA", 'B', false, true, false, "ABCD", 'B'},
      {"range from a primary outside moves only the primary", 'x', "xA", 'C', false, true, false,
       "C", 'C'},
      {"linked click selects the partner", '0', "", 'A', false, false, true, "AC", 'A'},
      {"unlinked click ignores the partner", '0', "", 'A', false, false, false, "A", 'A'},
      {"linked toggle-add brings the partner", 'B', "", 'A', true, false, true, "ABC", 'A'},
      {"linked toggle-remove does not follow links", 'A', "AC", 'A', true, false, true, "C", 'C'},
  };
  const auto id = [&](char ch) -> core::ObjectId {
    switch (ch) {
    case 'A':
      return a;
    case 'B':
      return b;
    case 'C':
      return c;
    case 'D':
      return d;
    case 'x':
      return 9999;
    // The '0' of the table ends here: id 0 means that no layer is selected.
    default:
      return 0;
    }
  };
  const auto ids = [&](const char* text) {
    Ids out;
    for (const char* p = text; *p; ++p)
      out.push_back(id(*p));
    return out;
  };
  // The link between A and C stays in place for all the cases. Only the linked option varies, so
  // "unlinked click ignores the partner" really has a partner to ignore.
  state->doc().linkLayers(comp, a, c);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    state->viewOptions().setLinkedSelection(k.linked);
    // Primary and list are both overwritten for each case, so nothing carries over from the
    // previous click. The primary goes first because the next line reads it back.
    state->selection().setSelectedLayer(id(k.primary));
    state->selection().setLayerSelection(state->selection().selectedLayer(), ids(k.multi));
    state->selecting().selectLayer(id(k.clicked), k.toggle, k.range);
    EXPECT_EQ(state->selecting().selectedLayers(), ids(k.selected));
    EXPECT_EQ(state->selection().selectedLayer(), id(k.newPrimary));
  }
}

TEST_F(SelectionTest, SelectAllAndItems) {
  // With no primary, selecting everything has to choose one, and the top layer is expected.
  state->selection().setSelectedLayer(0);
  state->selecting().selectAllLayers();
  EXPECT_EQ(state->selecting().selectedLayers(), (Ids{a, b, c, d}));
  EXPECT_EQ(state->selection().selectedLayer(), a);

  state->selection().setSelectedLayer(c);
  state->selecting().selectAllLayers();
  EXPECT_EQ(state->selection().selectedLayer(), c) << "a selected primary stays";

  // Items follow the same rule and come back in project order.
  const core::ObjectId first = state->doc().project.items.front().id;
  const core::ObjectId last = state->doc().project.items.back().id;
  state->selection().setSelectedItem(last);
  // The list is passed in reverse, so getting first, last back shows that the order comes from the
  // project and not from the list.
  state->selection().setItemSelection(state->selection().selectedItem(), {last, first});
  EXPECT_EQ(state->selecting().selectedItems(), (Ids{first, last}));
  state->selection().setItemSelection(state->selection().selectedItem(), {first});
  EXPECT_EQ(state->selecting().selectedItems(), (Ids{last}))
      << "a list without the primary does not count";
  EXPECT_FALSE(state->selecting().isItemSelected(first));
  EXPECT_FALSE(state->selecting().isItemSelected(0));
}

TEST_F(SelectionTest, SplitOutsideEveryLayerRefusesWithoutAStep) {
  // The layer now ends at 2 s while the playhead goes to 3 s, so there is nothing to cut.
  state->doc().setLayerInOut(comp, a, 0, core::secondsToTime(2));
  state->selecting().selectLayer(a, false, false);
  state->time().setFrame(90); // 3 s
  // Both the number of steps and the latest label are kept, since a refused split must neither add
  // a step nor rename the last one.
  const std::size_t steps = state->doc().history().size();
  const std::string last = state->undoLabel();
  state->layerEdits().splitSelectedLayers();
  EXPECT_EQ(state->statusLine().text(), "The current time is not inside the selected layer");
  EXPECT_EQ(state->doc().history().size(), steps);
  EXPECT_EQ(state->undoLabel(), last);

  state->selecting().clearLayerSelection();
  state->layerEdits().splitSelectedLayers();
  EXPECT_EQ(state->statusLine().text(), "Select a layer to split");
}

TEST_F(SelectionTest, SplittingLinkedLayersLinksTheirSecondPieces) {
  state->doc().linkLayers(comp, a, c);
  state->viewOptions().setLinkedSelection(true);
  state->selecting().selectLayer(a, false, false);
  // Selecting A brought in its partner C. Without both, the split below would yield one piece and
  // there would be no pair to link.
  ASSERT_EQ(state->selecting().selectedLayers(), (Ids{a, c}));
  state->time().setFrame(60);
  state->layerEdits().splitSelectedLayers();
  EXPECT_EQ(state->undoLabel(), "Split Layers");
  // After the split the selection holds the new second pieces, not the originals. Both start at
  // the cut, frame 60 / 30 = 2 s, and link to each other instead of to the first halves.
  const Ids pieces = state->selection().layerSelection();
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(state->selection().selectedLayer(), pieces.back());
  const core::Layer* y = state->doc().project.findLayer(comp, pieces[0]);
  const core::Layer* z = state->doc().project.findLayer(comp, pieces[1]);
  ASSERT_TRUE(y && z);
  EXPECT_EQ(y->link, z->id);
  EXPECT_EQ(z->link, y->id);
  EXPECT_EQ(y->in, core::secondsToTime(2));
}

TEST_F(SelectionTest, RippleDeleteCountsOnlyFramesInsideTheLayer) {
  state->doc().setLayerInOut(comp, b, core::secondsToTime(1), core::secondsToTime(3));
  // With ripple cut on, deleting takes two clicks: the first marks where the cut starts, the
  // second makes the cut up to the playhead.
  state->layerEdits().setRippleCut(true);

  state->time().setFrame(15); // 0.5 s: before the layer
  state->layerEdits().rippleDelete(b);
  EXPECT_EQ(state->statusLine().text(), "The playhead is not inside this layer");
  EXPECT_EQ(state->marks().rippleLayer(), 0);

  state->time().setFrame(45); // 1.5 s
  state->layerEdits().rippleDelete(b);
  EXPECT_EQ(state->statusLine().text(),
            "Cut start marked: move the playhead, then click the layer again");
  // A second click at the same frame would cut nothing. It is refused but the mark survives, as
  // the click at 4 s still cuts from 1.5 s.
  state->layerEdits().rippleDelete(b);
  EXPECT_EQ(state->statusLine().text(), "Move the playhead to where the cut should end");

  state->time().setFrame(120); // 4 s: past the layer's out point at 3 s
  const std::size_t steps = state->doc().history().size();
  state->layerEdits().rippleDelete(b);
  // Inside the layer only from 1.5 s to 3 s: 45 frames, not the 75 between the clicks.
  EXPECT_EQ(state->statusLine().text(), "Ripple Delete: 45 frames cut out");
  EXPECT_EQ(state->doc().history().size(), steps + 1);
  EXPECT_EQ(state->undoLabel(), "Ripple Delete");
  // The playhead lands where the cut began, frame 45, and the mark is cleared so the next click
  // starts afresh.
  EXPECT_EQ(state->playback().frame(), 45);
  EXPECT_EQ(state->marks().rippleLayer(), 0);
}

TEST_F(SelectionTest, PrecompNamesCountExistingOnes) {
  // The expected number is a count plus one: two of these names count, giving 3. The highest
  // number plus one would give 4, and the first free number 2.
  for (const char* name : {"Pre-comp 1", "Pre-comp 3", "Pre-comp", "pre-comp 9"})
    state->doc().createComp(name, 100, 100, core::Rational{30, 1}, core::kTicksPerSecond,
                            core::Color{0, 0, 0, 1}, 0, false);
  state->navigation().setActiveComp(comp);
  state->selecting().selectLayer(b, false, false);
  state->layerEdits().precomposeSelected();
  EXPECT_EQ(state->statusLine().text(), "Pre-composed into Pre-comp 3");
  // The new layer is found through the selection and its item through the layer's source. A search
  // by name would be ambiguous, because another "Pre-comp 3" exists already.
  const core::Layer* layer =
      state->doc().project.findLayer(comp, state->selection().selectedLayer());
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->kind, core::LayerKind::Comp);
  const core::Item* made = state->doc().project.findItem(layer->source);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->name, "Pre-comp 3");

  state->selecting().clearLayerSelection();
  state->layerEdits().precomposeSelected();
  EXPECT_EQ(state->statusLine().text(), "Select a layer to pre-compose");
  // Layer A shows a solid, so there is no composition to dissolve.
  state->selecting().selectLayer(a, false, false);
  state->layerEdits().dissolveSelectedPrecomp();
  EXPECT_EQ(state->statusLine().text(), "Select a precomp layer to dissolve");
}

TEST_F(SelectionTest, DeletingSelectedLayersIsOneNamedStep) {
  state->viewOptions().setLinkedSelection(false);
  state->selecting().selectLayer(b, false, false);
  // The toggle adds D to B. Deleting both leaves two of four layers, and a single undo must bring
  // back both.
  state->selecting().selectLayer(d, true, false);
  state->layerEdits().deleteSelectedLayers();
  EXPECT_EQ(state->undoLabel(), "Delete Layers");
  EXPECT_EQ(state->selection().selectedLayer(), 0);
  EXPECT_EQ(state->doc().project.findComp(comp)->layers.size(), 2u);
  state->undo();
  EXPECT_EQ(state->doc().project.findComp(comp)->layers.size(), 4u);
}

// Three compositions opened in turn, so the tabs stand in the order of comps and the last one is
// active. In openComp() the second argument asks for the composition being left to go on the back
// stack, and the third is the time to open at.
class TabsTest : public StateTest {
protected:
  TabsTest() {
    for (const char* name : {"One", "Two", "Three"})
      comps.push_back(addComp(name));
    for (core::ObjectId id : comps)
      state->layerEdits().openComp(id, false, 0);
  }
  Ids comps;
};

TEST_F(TabsTest, ClosingTabs) {
  struct Case {
    const char* what;
    int active;         // index into comps
    int closed;         // index into comps
    int expectedActive; // -1: none
    std::size_t tabsLeft;
  };
  const Case cases[] = {
      {"an inactive tab leaves the active one", 0, 2, 0, 2},
      {"the active middle tab gives way to the next", 1, 1, 2, 2},
      {"the active last tab gives way to the new last", 2, 2, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case closed a tab, so all three are put back first.
    state->navigation().setOpenedComps(comps);
    state->layerEdits().openComp(comps[static_cast<std::size_t>(c.active)], false, 0);
    state->layerEdits().closeComp(comps[static_cast<std::size_t>(c.closed)]);
    EXPECT_EQ(state->navigation().openedComps().size(), c.tabsLeft);
    EXPECT_EQ(state->navigation().activeComp(), comps[static_cast<std::size_t>(c.expectedActive)]);
  }

  state->navigation().setOpenedComps({comps[0]});
  state->layerEdits().openComp(comps[0], false, 0);
  // Selection and playback are given values that closing the last tab has to reset.
  state->selection().setSelectedLayer(77);
  state->playback().setPlaying(true);
  state->layerEdits().closeComp(comps[0]);
  EXPECT_EQ(state->navigation().activeComp(), 0) << "closing the last tab leaves no composition";
  EXPECT_EQ(state->selection().selectedLayer(), 0);
  EXPECT_FALSE(state->playback().playing());
}

TEST_F(TabsTest, DeletingAnOpenCompositionClosesItsTab) {
  state->layerEdits().openComp(comps[1], false, 0);
  // Two was the active middle tab, so Three takes over, as when a tab is closed by hand.
  state->layerEdits().deleteItem(comps[1]);
  EXPECT_EQ(state->navigation().openedComps(), (Ids{comps[0], comps[2]}));
  EXPECT_EQ(state->navigation().activeComp(), comps[2]);
  EXPECT_EQ(state->doc().project.findItem(comps[1]), nullptr);
  EXPECT_EQ(state->statusLine().text(), "Deleted Two \xC2\xB7 Ctrl+Z brings it back");
  EXPECT_EQ(state->undoLabel(), "Delete Item");
}

TEST_F(TabsTest, NavigatingIntoANestAndBack) {
  state->layerEdits().openComp(comps[0], false, 0);
  // Going back selects this layer, because its source is the composition being left. Opening at 2
  // s puts the playhead on frame 60.
  const core::ObjectId nest = state->doc().addLayer(comps[0], comps[1], 0);
  state->layerEdits().openComp(comps[1], true, core::secondsToTime(2));
  EXPECT_EQ(state->navigation().backStack(), (Ids{comps[0]}));
  EXPECT_EQ(state->playback().frame(), 60);
  state->layerEdits().goBack();
  EXPECT_EQ(state->navigation().activeComp(), comps[0]);
  EXPECT_EQ(state->selection().selectedLayer(), nest)
      << "the layer that holds the composition just left";
  EXPECT_TRUE(state->navigation().backStack().empty());
  EXPECT_EQ(state->playback().frame(), 60) << "going back keeps the playhead";
}

TEST_F(TabsTest, TidyingDropsCompositionsTheProjectNoLongerHas) {
  // An id beyond those handed out, standing for a tab whose composition has gone.
  const core::ObjectId gone = comps[2] + 1000;
  state->navigation().setOpenedComps({comps[0], gone, comps[2]});
  state->navigation().setActiveComp(comps[1]);
  state->navigation().tidyTabs(state->doc().project);
  EXPECT_EQ(state->navigation().openedComps(), (Ids{comps[0], comps[2], comps[1]}))
      << "the active composition joins the tabs";

  state->layerEdits().openComp(comps[0], false, 0);
  state->layerEdits().openComp(comps[1], true, 0);
  state->layerEdits().openComp(comps[2], true, 0);
  ASSERT_EQ(state->navigation().backStack(), (Ids{comps[0], comps[1]}));
  // Removed on the document itself rather than through deleteItem(), so the test can call the back
  // stack's tidying on its own. Of One and Two, only One remains.
  ASSERT_GE(state->doc().removeItem(comps[1]), 0);
  state->navigation().tidyBackStack(state->doc().project);
  EXPECT_EQ(state->navigation().backStack(), (Ids{comps[0]}));
}

} // namespace
} // namespace tarn::app::testing
