// The timeline's menus, the rename editor and the keyframe selection's
// commands and queries.
#include "app/recording_window.h"
#include "timeline_fixture.h"
#include "ui/menu.h"
#include "ui/text_field.h"

namespace tarn::app {
namespace {

// Opens the timeline's menus by simulated right clicks or direct calls, runs the items' actions,
// and checks the labels, the document and the name of the newest history step. The keyframe and
// rename tests call the panel's commands directly instead. Rows, header buttons and marker hits
// are read from the panel as the last paint recorded them, so a test that adds layers, markers or
// open properties paints before it looks them up. Each test starts with three layers, numbered 1
// to 3 in the menus, and no layer selected.
class MenuTest : public testing::LooseTimelineTest {
protected:
  void SetUp() override {
    LooseTimelineTest::SetUp();
    comp = addComp("Main", 30, 1, 10 * core::kTicksPerSecond);
    a = addLayer("A", 0, 10);
    b = addLayer("B", 0, 10);
    c = addLayer("C", 0, 10);
    // Tests that depend on what is selected start from nothing; the rename test, for one, expects
    // Enter to be refused while there is no primary layer.
    context.selecting().clearLayerSelection();
    paint();
  }

  // A missing layer records a failure and answers the first row so the test can go on, which needs
  // at least one painted row. Use the reference at once rather than keeping it over a paint.
  const TimelinePanel::LayerRow& rowOf(core::ObjectId layer) const {
    for (const TimelinePanel::LayerRow& row : panel->layerRows())
      if (row.layer == layer) return row;
    ADD_FAILURE() << "no row for layer " << layer;
    return panel->layerRows().front();
  }
  static gfx::Point centre(const gfx::Rect& r) {
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  // The id must belong to a layer of `comp`, as the lookup's result is dereferenced without a
  // check.
  const core::Layer& layerOf(core::ObjectId id) const {
    return *parts.doc.project.findLayer(comp, id);
  }
  // The menu a right click at the point opens, or null.
  ui::Menu* rightClick(gfx::Point p) {
    // The count taken before the click tells a new menu from one an earlier call left open;
    // without it, back() could answer the old one.
    const std::size_t before = host->host.overlays().size();
    ui::MouseEvent e = press(p.x, p.y);
    e.button = 3;
    EXPECT_TRUE(panel->onMouseDown(e));
    if (host->host.overlays().size() == before) return nullptr;
    // The overlay owns the menu, so the pointer is only borrowed. The cast also gives null when
    // the new overlay is some other widget.
    return dynamic_cast<ui::Menu*>(host->host.overlays().back().widget.get());
  }
  // Skips the mouse and asks for the menu of one cell: column 0 is the blend mode, 1 the matte and
  // 2 the parent.
  ui::Menu* cellMenu(core::ObjectId layer, int column) {
    const std::size_t before = host->host.overlays().size();
    panel->openLayerMenu(rowOf(layer), column);
    if (host->host.overlays().size() == before) return nullptr;
    return dynamic_cast<ui::Menu*>(host->host.overlays().back().widget.get());
  }
  // Separators become "-", so one comparison covers a menu's items, their order and its grouping.
  static std::vector<std::string> labels(const std::vector<ui::MenuItem>& items) {
    std::vector<std::string> out;
    for (const ui::MenuItem& m : items)
      out.push_back(m.separator ? "-" : m.label);
    return out;
  }
  // Looks at the top level only, not in submenus, and answers the first item with that label. A
  // miss records a failure and falls back to the first item, so the menu must not be empty.
  static const ui::MenuItem& find(const ui::Menu& menu, const std::string& label) {
    for (const ui::MenuItem& m : menu.items)
      if (m.label == label) return m;
    ADD_FAILURE() << "no item " << label;
    return menu.items.front();
  }
  // The button is known by its action number, 14, among the header items of the last paint.
  gfx::Point addMarkerButton() const {
    for (const TimelinePanel::HeaderItem& item : panel->headerItems())
      if (item.action == 14) return centre(item.rect);
    ADD_FAILURE() << "no add-marker button";
    return {};
  }
  // Effect 0 means a property of the layer itself, not of one of its effects.
  core::PropertyRef ref(core::ObjectId layer, const std::string& match) const {
    return {comp, layer, 0, match};
  }
  // Every key takes the property's present value, so only the times differ. A failed ASSERT leaves
  // this helper but not the test that called it.
  void setKeys(const core::PropertyRef& r, std::vector<int> frames) {
    const core::Property* p = parts.doc.project.findProperty(r);
    ASSERT_NE(p, nullptr);
    std::vector<core::Keyframe> keys;
    for (int f : frames)
      keys.push_back(core::Keyframe{context.time().frameToTime(f), p->value});
    ASSERT_TRUE(parts.doc.setKeyframes(r, keys, 0));
  }
  // Adds to the key selection rather than replacing it, and does not ask whether a key exists at
  // the frame.
  void select(const core::PropertyRef& r, std::vector<int> frames) {
    for (int f : frames)
      panel->selectKey({r.layer, r.effect, r.match, context.time().frameToTime(f)});
  }

  core::ObjectId comp = 0, a = 0, b = 0, c = 0;
};

TEST_F(MenuTest, TheAddMarkerMenuCountsTheMarkersToDelete) {
  struct Case {
    int markers;
    const char* label;
    bool enabled;
  };
  const Case cases[] = {{0, "Delete All 0 Markers", false},
                        {1, "Delete the Marker", true},
                        {5, "Delete All 5 Markers", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.markers);
    ASSERT_TRUE(parts.doc.setMarkers(comp, {}));
    for (int i = 0; i < k.markers; ++i) {
      // Ten frames apart, the markers get distinct times: the case of five puts them at frames 0,
      // 10, 20, 30 and 40.
      context.time().setFrame(10 * i);
      groups.creation.addMarkerAtPlayhead();
    }
    paint();
    ui::Menu* menu = rightClick(addMarkerButton());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->items.size(), 12u);
    // The escaped bytes are the UTF-8 form of the single ellipsis character, not three dots.
    EXPECT_EQ(menu->items[9].label, "Custom\xE2\x80\xA6");
    EXPECT_TRUE(menu->items[10].separator);
    EXPECT_EQ(menu->items[11].label, k.label);
    EXPECT_EQ(menu->items[11].enabled, k.enabled);
    if (k.markers > 0) {
      // Time 0 is a valid marker time, so a remembered marker is planted there first; the -1 read
      // after the action then proves that deleting cleared it.
      parts.marks.setLastMarkerTime(0);
      menu->items[11].action();
      EXPECT_TRUE(context.time().activeCompData()->markers.empty());
      EXPECT_EQ(parts.marks.lastMarkerTime(), -1);
      EXPECT_EQ(parts.doc.history().back().name, "Delete All Markers");
    }
  }
  // A colour picked there is what new markers get.
  ui::Menu* menu = rightClick(addMarkerButton());
  ASSERT_NE(menu, nullptr);
  find(*menu, "Green").action();
  EXPECT_EQ(parts.preferences.markerColor(), (std::array<double, 4>{0.3, 0.86, 0.43, 1.0}));
}

TEST_F(MenuTest, MarkerColoursAreTickedWithinAHundredth) {
  struct Case {
    core::Color colour;
    const char* ticked; // null: none
  };
  // The first two colours differ mainly in red, 0.951 against 0.97, and that step of 0.019 is
  // enough to lose the tick.
  const Case cases[] = {{{0.951, 0.27, 0.275, 1}, "Red"},
                        {{0.97, 0.27, 0.27, 1}, nullptr},
                        {{1, 1, 1, 0.2}, "White"}, // alpha is not compared
                        {{0.3, 0.52, 1.0, 1}, "Blue"}};
  for (const Case& k : cases) {
    std::vector<ui::MenuItem> items = panel->markerColorItems(
        k.colour, [](core::Color) {}, {}, false);
    // Ten items here against twelve in the button's menu, which adds a separator and the delete
    // item after them.
    ASSERT_EQ(items.size(), 10u);
    std::vector<std::string> ticked;
    for (const ui::MenuItem& m : items)
      if (m.checked) ticked.push_back(m.label);
    // Comparing the whole list also catches a second tick, not just a wrong or missing one.
    EXPECT_EQ(ticked, k.ticked ? std::vector<std::string>{k.ticked} : std::vector<std::string>{});
  }
}

TEST_F(MenuTest, AMarkerMenuSelectsTheMarkerAndDeletesIt) {
  context.time().setFrame(90);
  groups.creation.addMarkerAtPlayhead();
  // With the playhead back at frame 0, the time of frame 90 checked below has to come from the
  // marker, not from the playhead.
  context.time().setFrame(0);
  paint();
  ASSERT_EQ(panel->markerHits().size(), 1u);
  ui::Menu* menu = rightClick(centre(panel->markerHits()[0].rect));
  ASSERT_NE(menu, nullptr);
  const core::Time t = context.time().frameToTime(90);
  EXPECT_EQ(parts.marks.lastMarkerTime(), t);
  EXPECT_EQ(labels(menu->items), (std::vector<std::string>{"Color", "Delete Marker"}));
  EXPECT_EQ(menu->items[1].shortcut, "Del");
  ASSERT_EQ(menu->items[0].submenu.size(), 10u);
  menu->items[0].submenu[4].action(); // Green
  EXPECT_NEAR(context.time().activeCompData()->markers[0].color.g, 0.86, 1e-9);
  EXPECT_EQ(parts.doc.history().back().name, "Marker Color");
  // Runs from the same open menu after the recolouring, so the delete action must still find the
  // marker once its colour has changed.
  menu->items[1].action();
  EXPECT_TRUE(context.time().activeCompData()->markers.empty());
  EXPECT_EQ(parts.marks.lastMarkerTime(), -1);
}

TEST_F(MenuTest, RightClickSelectsAnUnselectedLayerAloneAndKeepsASelection) {
  context.selecting().selectLayer(a, false, false);
  context.selecting().selectLayer(b, true, false);
  ASSERT_NE(rightClick({300, centre(rowOf(a).row).y}), nullptr);
  EXPECT_EQ(context.selecting().selectedLayers(), (std::vector<core::ObjectId>{a, b}));
  // Layer c is outside the selection of a and b, so the click replaces both with c; the click on
  // a, which was inside it, left both selected.
  ASSERT_NE(rightClick({300, centre(rowOf(c).row).y}), nullptr);
  EXPECT_EQ(context.selecting().selectedLayers(), std::vector<core::ObjectId>{c});
}

TEST_F(MenuTest, TheLayerMenuDropsNewRowsAndDoubledSeparators) {
  const auto sep = ui::MenuItem::makeSeparator;
  ui::MenuItem rename, newSolid, newX;
  rename.label = "Rename";
  newSolid.label = "New Solid";
  newX.label = "New X";
  auto window = std::make_unique<testing::RecordingWindow>(quiet.windowSlot());
  // Without the two "New" rows this reads "-", "-", "Rename", "-", "-". The doubled separators
  // fold into one and the trailing ones go, which leaves "-", "Rename" after the panel's own Copy
  // and New Layer.
  window->menus["Layer"] = {newSolid, sep(), sep(), rename, sep(), newX, sep()};
  ui::Menu* menu = rightClick({300, centre(rowOf(a).row).y});
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(labels(menu->items),
            (std::vector<std::string>{"Copy", "-", "New Layer", "-", "Rename"}));
  EXPECT_FALSE(menu->items[2].submenu.empty());
  EXPECT_EQ(window->menusAsked, std::vector<std::string>{"Layer"});
  window.reset();
  // Empty space: Paste, disabled with nothing copied.
  menu = rightClick({300, panel->rowsRect().bottom - 4});
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(labels(menu->items), (std::vector<std::string>{"Paste", "-", "New Layer"}));
  EXPECT_FALSE(menu->items[0].enabled);
}

TEST_F(MenuTest, APropertyRowOpensItsOwnMenuNotTheLayers) {
  context.selecting().selectLayer(a, false, false);
  panel->showProperties('T', false);
  paint();
  ASSERT_FALSE(panel->propertyRows().empty());
  ui::Menu* menu = rightClick(centre(panel->propertyRows()[0].rect));
  ASSERT_NE(menu, nullptr);
  // "New Layer" stands in both the layer menu and the empty-space menu, so its absence shows that
  // neither was opened.
  for (const ui::MenuItem& m : menu->items)
    EXPECT_NE(m.label, "New Layer");
}

TEST_F(MenuTest, CellMenusApplyToTheSelectionOrTheLayerAlone) {
  ui::Menu* menu = cellMenu(a, 0);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->items.size(), 17u + 5u); // the modes and five separators
  EXPECT_TRUE(menu->items[1].separator);   // after Normal
  EXPECT_TRUE(find(*menu, "Normal").checked);
  context.selecting().selectLayer(a, false, false);
  context.selecting().selectLayer(b, true, false);
  cellMenu(a, 0);
  find(*cellMenu(a, 0), "Multiply").action();
  EXPECT_EQ(layerOf(a).mode, core::BlendMode::Multiply);
  EXPECT_EQ(layerOf(b).mode, core::BlendMode::Multiply);
  EXPECT_EQ(parts.doc.history().back().name, "Layer Mode");
  find(*cellMenu(c, 0), "Screen").action(); // c is outside the selection
  EXPECT_EQ(layerOf(c).mode, core::BlendMode::Screen);
  // Layers a and b are still selected here; a keeping Multiply shows that the menu of an
  // unselected layer changes that layer alone.
  EXPECT_EQ(layerOf(a).mode, core::BlendMode::Multiply);
}

TEST_F(MenuTest, LumaKeepsEachLayersMatteAndNullsCannotBeMattes) {
  const core::ObjectId nul = parts.doc.addNull(comp, "N", 3);
  paint();
  // Gives a and b different mattes, c and none, so that a Luma action which also copied the
  // clicked layer's matte to b would show.
  ASSERT_EQ(parts.doc.setLayersMatte(comp, {a}, c, core::MatteMode::Alpha, 0), 1);
  context.selecting().selectLayer(a, false, false);
  context.selecting().selectLayer(b, true, false);
  ui::Menu* menu = cellMenu(a, 1);
  ASSERT_NE(menu, nullptr);
  // The numbers are positions in the layer stack, counted from 1. Layer 1 is the clicked one and
  // cannot be its own matte; the null stays listed but disabled.
  EXPECT_EQ(labels(menu->items),
            (std::vector<std::string>{"No Matte", "-", "2. B", "3. C", "4. N", "-", "Alpha",
                                      "Alpha Inverted", "Luma", "Luma Inverted"}));
  EXPECT_TRUE(find(*menu, "3. C").checked);
  EXPECT_FALSE(find(*menu, "4. N").enabled);
  find(*menu, "Luma").action();
  EXPECT_EQ(layerOf(a).matte, c);
  EXPECT_EQ(layerOf(b).matte, 0);
  EXPECT_EQ(layerOf(a).matteMode, core::MatteMode::Luma);
  EXPECT_EQ(parts.doc.history().back().name, "Track Matte");
  (void)nul;
}

TEST_F(MenuTest, TheParentMenuLeavesOutDescendantsAndKeepsNumbers) {
  const core::ObjectId d = addLayer("D", 0, 10);
  paint();
  // Builds a chain in which a is the parent of b, and b of c. Offering b or c as a parent of a
  // would close a loop, so only D is left, still under its stack number 4.
  ASSERT_EQ(parts.doc.setLayersParent(comp, {b}, a, 0), 1);
  ASSERT_EQ(parts.doc.setLayersParent(comp, {c}, b, 0), 1);
  ui::Menu* menu = cellMenu(a, 2);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(labels(menu->items), (std::vector<std::string>{"None", "-", "4. D"}));
  menu = cellMenu(c, 2);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(labels(menu->items), (std::vector<std::string>{"None", "-", "1. A", "2. B", "4. D"}));
  EXPECT_TRUE(find(*menu, "2. B").checked);
  find(*menu, "4. D").action();
  EXPECT_EQ(layerOf(c).parent, d);
  EXPECT_EQ(parts.doc.history().back().name, "Parent");
}

TEST_F(MenuTest, DeletingKeysNamesTheStepByHowManyWereSelected) {
  const core::PropertyRef opacity = ref(a, "transform.opacity");
  const core::PropertyRef rotation = ref(b, "transform.rotation");
  setKeys(opacity, {0, 10, 20});
  setKeys(rotation, {0, 10});
  select(opacity, {10});
  panel->deleteSelectedKeys();
  EXPECT_EQ(parts.doc.history().back().name, "Delete Keyframe");
  EXPECT_EQ(parts.doc.project.findProperty(opacity)->keys.size(), 2u);
  // Relies on the first deletion having emptied the key selection: exactly two keys are now
  // selected, one in each property, and both must go in a single history step.
  select(opacity, {0});
  select(rotation, {10});
  const std::size_t steps = parts.doc.history().size();
  panel->deleteSelectedKeys();
  EXPECT_EQ(parts.doc.history().size(), steps + 1);
  EXPECT_EQ(parts.doc.history().back().name, "Delete Keyframes");
  EXPECT_EQ(parts.doc.project.findProperty(opacity)->keys.size(), 1u);
  EXPECT_EQ(parts.doc.project.findProperty(rotation)->keys.size(), 1u);
  EXPECT_TRUE(panel->keySelection().empty());
}

TEST_F(MenuTest, ApplyCurveCountsSegmentsBetweenSelectedNeighbours) {
  const core::PropertyRef opacity = ref(a, "transform.opacity");
  const core::PropertyRef rotation = ref(b, "transform.rotation");
  setKeys(opacity, {0, 10, 20});
  setKeys(rotation, {0, 10, 20});
  const core::EaseHandle out{0.42, 0.0}, in{0.58, 1.0};
  // Two selected keys with an unselected one between them: nothing.
  select(opacity, {0, 20});
  const std::size_t steps = parts.doc.history().size();
  EXPECT_EQ(panel->applyCurve(out, in), 0);
  EXPECT_EQ(parts.doc.history().size(), steps);
  panel->clearKeySelection();
  select(opacity, {0, 10, 20});
  select(rotation, {10, 20});
  // Opacity gives two segments, 0 to 10 and 10 to 20, and rotation one, 10 to 20, which makes 3.
  EXPECT_EQ(panel->applyCurve(out, in), 3);
  EXPECT_EQ(parts.doc.history().back().name, "Apply Curve");
  const auto& keys = parts.doc.project.findProperty(opacity)->keys;
  EXPECT_EQ(keys[0].out, core::Interpolation::Bezier);
  // A segment is stored on both its ends: the out handle on its left key and the in handle on its
  // right key.
  EXPECT_DOUBLE_EQ(keys[0].easeOut.x, 0.42);
  EXPECT_DOUBLE_EQ(keys[1].easeIn.x, 0.58);
  // Rotation's key at frame 0 was not selected, so the segment from 0 to 10 keeps its
  // interpolation.
  EXPECT_NE(parts.doc.project.findProperty(rotation)->keys[0].out, core::Interpolation::Bezier);
}

TEST_F(MenuTest, SelectionQueriesGroupByTheTextOfLayerEffectAndKey) {
  // Layers 3 and 12 need not exist, as the selection stores plain references. Time 20 goes in
  // before 5 to show that the times come back sorted.
  panel->selectKey({3, 0, "transform.opacity", 20});
  panel->selectKey({12, 0, "transform.opacity", 9});
  panel->selectKey({3, 0, "transform.opacity", 5});
  const std::vector<core::KeySelection> list = panel->selectedKeysByProperty();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ref.layer, 12); // "12:" sorts before "3:"
  EXPECT_EQ(list[1].ref.layer, 3);
  EXPECT_EQ(list[1].times, (std::vector<core::Time>{5, 20}));
  // Setting a selection of another composition leaves it empty.
  std::vector<core::KeySelection> other = list;
  for (core::KeySelection& s : other)
    s.ref.comp = comp + 1000;
  // Only the composition differs from the list just read, so the empty result shows both that
  // foreign entries are dropped and that the call replaces the three keys selected before.
  panel->setSelectedKeys(other);
  EXPECT_TRUE(panel->keySelection().empty());
  std::vector<core::KeySelection> mine = list;
  for (core::KeySelection& s : mine)
    s.ref.comp = comp;
  panel->setSelectedKeys(mine);
  EXPECT_EQ(panel->keySelection().size(), 3u);
}

TEST_F(MenuTest, SelectedKeysCopyTheKeyframesSortedWithTheirEffect) {
  context.selecting().selectLayer(a, false, false);
  groups.creation.addEffect("tarn.gaussianBlur");
  const core::Layer& layer = layerOf(a);
  ASSERT_EQ(layer.effects.size(), 1u);
  const core::EffectInstance& fx = layer.effects[0];
  ASSERT_FALSE(fx.params.empty());
  // Holds its own copies of the effect's id and the parameter's name, so it stays usable after
  // setKeys edits the document.
  const core::PropertyRef param{comp, a, fx.id, fx.params[0].match.str()};
  setKeys(param, {5, 15});
  setKeys(ref(a, "transform.opacity"), {1});
  select(param, {15, 5});
  select(ref(a, "transform.opacity"), {1, 2}); // 2 has no key and is skipped
  const std::vector<KeyTrack> tracks = panel->selectedKeys();
  ASSERT_EQ(tracks.size(), 2u);
  // The layer's own property comes before the effect's, although it was selected last. Its effect
  // key is empty, while the effect's track carries the name of the effect's kind besides the
  // instance id in its ref.
  EXPECT_EQ(tracks[0].ref.effect, 0);
  EXPECT_TRUE(tracks[0].effectKey.empty());
  EXPECT_EQ(tracks[0].keys.size(), 1u);
  EXPECT_EQ(tracks[1].effectKey, "tarn.gaussianBlur");
  ASSERT_EQ(tracks[1].keys.size(), 2u);
  EXPECT_LT(tracks[1].keys[0].t, tracks[1].keys[1].t);
}

TEST_F(MenuTest, RenameEditsTheNameInPlaceAndAnEmptyTextKeepsIt) {
  ui::KeyEvent enter;
  enter.key = ui::kKeyEnter;
  EXPECT_FALSE(panel->onKeyDown(enter)); // no primary layer
  EXPECT_EQ(panel->renameField(), nullptr);
  context.selecting().selectLayer(b, false, false);
  EXPECT_TRUE(panel->onKeyDown(enter));
  ASSERT_NE(panel->renameField(), nullptr);
  EXPECT_EQ(panel->renameLayer(), b);
  paint();
  const gfx::Rect name = rowOf(b).name;
  EXPECT_FLOAT_EQ(panel->renameField()->bounds.left, name.left - 4);
  // Calls the commit handler directly, as if the text had been cleared and confirmed.
  panel->renameField()->onCommit("");
  EXPECT_EQ(layerOf(b).name, "B");
  // The field is expected to be gone only after the next paint, so paint before checking that the
  // editor has closed.
  paint();
  EXPECT_EQ(panel->renameField(), nullptr);
  panel->startRename(b);
  panel->renameField()->onCommit("Backdrop");
  EXPECT_EQ(layerOf(b).name, "Backdrop");
  EXPECT_EQ(parts.doc.history().back().name, "Rename Layer");
  EXPECT_EQ(panel->layerAt(centre(rowOf(c).row)), c);
  // A point in the ruler lies on no row, and 0 is the answer for no layer.
  EXPECT_EQ(panel->layerAt({10, panel->rulerRect().top + 2}), 0);
}

} // namespace
} // namespace tarn::app
