// Item, marker, composition settings, expression, modifier, rig pin and
// grade edits of the Document: their steps, refusals, undo and redo.
#include "core/document/document.h"
#include "core/model/modifier_table.h"
#include "core/model/rig_pin.h"
#include "core/model/transform_sets.h"
#include "core/one_step.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarn::core {
namespace {

// These tests cover edits to items, markers, composition settings, expressions, modifiers, rig
// pins and grades. Many write items straight into doc.project, which records no step, and then
// call the Document's edits on them. Three outcomes are kept apart throughout: a change that adds
// a named step, a valid call that changes nothing and adds none, and a refusal. What a call
// returns in the second case differs between edits, so the tests check result and history
// separately. Calls inside an undo group are expected to merge into one change.
Time projectEditsSec(double s) {
  return secondsToTime(s);
}

// The default CompData is 1920 × 1080 and 5 s long. The marker, resize and work area tests rely on
// these values without setting them.
Item compItem(ObjectId id, std::string name, ObjectId parent = 0) {
  Item i;
  i.id = id;
  i.name = std::move(name);
  i.parent = parent;
  i.data = CompData{};
  return i;
}

Item folderItem(ObjectId id, std::string name, ObjectId parent = 0) {
  Item i;
  i.id = id;
  i.name = std::move(name);
  i.parent = parent;
  i.data = FolderData{};
  return i;
}

// The transform is made for 100 × 100 content in a 1920 × 1080 frame, so the layer starts at the
// centre, (960, 540).
Layer layerOf(ObjectId id, LayerKind kind, ObjectId source, double outSec = 5) {
  Layer l;
  l.id = id;
  l.name = "L" + std::to_string(id);
  l.kind = kind;
  l.source = source;
  l.out = projectEditsSec(outSec);
  l.transform = defaultTransformProperties({100, 100}, {1920, 1080});
  return l;
}

// ---- items ----

TEST(ProjectItemEdits, DuplicateNamesCountPastTakenCompositions) {
  Document doc;
  doc.project.items = {compItem(1, "Intro"), compItem(2, "Intro (1)"), compItem(3, "Intro (2)"),
                       compItem(4, "Shot (a)"), compItem(5, "(1)")};
  Item footage;
  footage.id = 6;
  footage.name = "Intro (3)"; // footage never blocks a composition name
  footage.data = FootageData{};
  doc.project.items.push_back(footage);
  // Items were put in by hand, so the counter has to be moved past their ids by hand too.
  doc.project.nextId = 10;
  struct Case {
    ObjectId source;
    const char* expected;
  };
  // The cases build on one another. "Intro (2)" is cut back to "Intro", and with 1 and 2 taken it
  // becomes "Intro (3)", which leaves 4 for the next. "(a)" is no number and "(1)" has no name
  // before it, so these two names are kept whole.
  const Case cases[] = {{3, "Intro (3)"}, {1, "Intro (4)"}, {4, "Shot (a) (1)"}, {5, "(1) (1)"}};
  for (const Case& c : cases) {
    ObjectId id = 0;
    expectOneStep(doc, "Duplicate Composition", [&] { id = doc.duplicateComp(c.source); });
    const Item* copy = doc.project.findItem(id);
    ASSERT_NE(copy, nullptr) << c.expected;
    EXPECT_EQ(copy->name, c.expected);
  }
  EXPECT_EQ(doc.duplicateComp(6), 0); // footage
  EXPECT_EQ(doc.duplicateComp(99), 0);
}

// A copied layer needs a new id, so references between layers must be translated to the new ids,
// not copied.
TEST(ProjectItemEdits, DuplicateKeepsParentingInsideTheCopy) {
  Document doc;
  Item c = compItem(1, "Main", 7);
  Layer parent = layerOf(2, LayerKind::Null, 0);
  Layer child = layerOf(3, LayerKind::Null, 0);
  child.parent = 2;
  Layer orphan = layerOf(4, LayerKind::Null, 0);
  orphan.matte = 99; // not in the composition: cleared in the copy
  c.comp()->layers = {parent, child, orphan};
  doc.project.items = {folderItem(7, "F"), c};
  doc.project.nextId = 20;
  const ObjectId id = doc.duplicateComp(1);
  const Item* copy = doc.project.findItem(id);
  ASSERT_NE(copy, nullptr);
  // The copy stays in the folder of its source.
  EXPECT_EQ(copy->parent, 7);
  const auto& layers = copy->comp()->layers;
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_NE(layers[0].id, 2);
  EXPECT_EQ(layers[1].parent, layers[0].id);
  EXPECT_EQ(layers[2].matte, 0);
}

TEST(ProjectItemEdits, DeletingAFolderTakesNestedItemsAndTheLayersShowingThem) {
  Document doc;
  Item footage;
  footage.id = 4;
  footage.name = "clip";
  footage.parent = 3;
  footage.data = FootageData{};
  // Folder 2 holds folder 3, which holds the clip 4 and the composition 5. Main stays outside and
  // shows both of them, so its layers 10 and 12 lose their source.
  Item main = compItem(1, "Main");
  main.comp()->layers = {layerOf(10, LayerKind::Footage, 4), layerOf(11, LayerKind::Solid, 0),
                         layerOf(12, LayerKind::Comp, 5)};
  Item inner = compItem(5, "Inner", 3);
  inner.comp()->layers = {layerOf(13, LayerKind::Footage, 4)}; // goes with its composition
  doc.project.items = {main, folderItem(2, "Top"), folderItem(3, "Sub", 2), footage, inner};
  doc.project.nextId = 50;

  int removed = 0;
  expectOneStep(doc, "Delete Item", [&] { removed = doc.removeItem(2); });
  // The result counts layers taken out of compositions that remain, here 10 and 12. Layer 13
  // vanishes together with its own composition and isn't counted.
  EXPECT_EQ(removed, 2);
  ASSERT_EQ(doc.project.items.size(), 1u);
  ASSERT_EQ(doc.project.findComp(1)->layers.size(), 1u);
  EXPECT_EQ(doc.project.findComp(1)->layers[0].id, 11);
  // Undo gives the items and layers back in their old order.
  ASSERT_TRUE(doc.undo());
  ASSERT_EQ(doc.project.items.size(), 5u);
  const std::vector<ObjectId> order{1, 2, 3, 4, 5};
  // Items 2 to 5 were taken out after item 1. Comparing position by position shows that they
  // return to their places, not just to the list.
  for (std::size_t i = 0; i < order.size(); ++i)
    EXPECT_EQ(doc.project.items[i].id, order[i]);
  const auto& layers = doc.project.findComp(1)->layers;
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[0].id, 10);
  EXPECT_EQ(layers[2].id, 12);
  // An unknown item gives -1, which can't be mistaken for a count of removed layers.
  EXPECT_EQ(doc.removeItem(77), -1);
}

TEST(ProjectItemEdits, MoveItemsSkipsCyclesAndEndsOnLoopedChains) {
  Document doc;
  doc.project.items = {folderItem(1, "A"), folderItem(2, "B", 1), folderItem(3, "C", 2),
                       compItem(4, "X", 1)};
  // A into its own grandchild: skipped; X already in A: skipped.
  EXPECT_EQ(doc.moveItems({1, 4}, 1), 0);
  EXPECT_TRUE(doc.history().empty());
  // A holds B and B holds C, so moving A into C would close a ring and is skipped. X goes there,
  // and the result counts it alone.
  EXPECT_EQ(doc.moveItems({1, 4}, 3), 1);
  EXPECT_EQ(doc.project.findItem(4)->parent, 3);
  EXPECT_EQ(doc.moveItems({4}, 99), 0); // no such folder

  // A damaged file whose folders form a ring: the walk must end.
  Document ring;
  // A and B name each other as parent, so a walk up from the target folder never reaches the top
  // level by itself.
  ring.project.items = {folderItem(1, "A", 2), folderItem(2, "B", 1), compItem(3, "X")};
  EXPECT_EQ(ring.moveItems({3}, 1), 1);
  EXPECT_EQ(ring.project.findItem(3)->parent, 1);
}

TEST(ProjectItemEdits, NewItemsTakeConsecutiveIdsThatUndoNeverGivesBack) {
  Document doc;
  doc.project.nextId = 5;
  const ObjectId a = doc.createSolid("Red", Color{1, 0, 0, 1}, 400, 300);
  const ObjectId b = doc.importFootage("pic", "/tmp/pic.png", 640, 480);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 6);
  EXPECT_EQ(doc.history().back().name, "Import");
  const FootageData* f = doc.project.findItem(b)->footage();
  ASSERT_NE(f, nullptr);
  // A picture is imported as a still. The rate checked below is filled in by this overload, since
  // the caller gives no rate.
  EXPECT_FALSE(f->video);
  EXPECT_EQ(f->width, 640);
  EXPECT_EQ(f->rate, (Rational{30, 1}));
  ASSERT_TRUE(doc.undo());
  ASSERT_TRUE(doc.undo());
  EXPECT_TRUE(doc.project.items.empty());
  // Undo removes the items but leaves the counter at 7, so ids 5 and 6 are never handed out a
  // second time.
  EXPECT_EQ(doc.project.nextId, 7);
  EXPECT_EQ(doc.createFolder("F", 12345), 7);
  // The requested parent 12345 doesn't exist, so the folder goes to the top level.
  EXPECT_EQ(doc.project.findItem(7)->parent, 0);
}

TEST(ProjectItemEdits, NewIdsStopAtTheIdLimit) {
  Document doc;
  // Leaves room for one more id: kIdLimit - 1 is still given out, the limit itself isn't.
  doc.project.nextId = kIdLimit - 1;
  EXPECT_EQ(doc.createFolder("last", 0), kIdLimit - 1);
  // A full copy, so the comparison after the failure covers items and counter alike: the throw
  // must come before anything is changed.
  const Project before = doc.project;
  const std::size_t steps = doc.history().size();
  // Written as try and catch instead of EXPECT_THROW because the message is checked too.
  try {
    doc.createFolder("one too many", 0);
    ADD_FAILURE() << "a new id past the limit was given";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no room for new ids"), std::string::npos) << e.what();
  }
  EXPECT_EQ(doc.project, before);
  EXPECT_EQ(doc.history().size(), steps);
  // The counter must not wrap around to a negative number.
  EXPECT_GT(doc.project.nextId, 0);
}

TEST(ProjectItemEdits, CreateCompRefusesSettingsWithoutFramesOrPixels) {
  struct Case {
    int w, h;
    Rational rate;
    Time duration;
    bool ok;
  };
  // One valid set of values, then one fault at a time: no width, negative height, a zero on either
  // side of the frame rate, no duration, and a width that is too large.
  const Case cases[] = {
      {1920, 1080, {30, 1}, projectEditsSec(5), true},
      {0, 1080, {30, 1}, projectEditsSec(5), false},
      {1920, -4, {30, 1}, projectEditsSec(5), false},
      {1920, 1080, {0, 1}, projectEditsSec(5), false},
      {1920, 1080, {30, 0}, projectEditsSec(5), false},
      {1920, 1080, {30, 1}, 0, false},
      {20000, 1080, {30, 1}, projectEditsSec(5), false},
  };
  for (const Case& c : cases) {
    // A new document for each case lets the history size be read as simply one or zero.
    Document doc;
    const ObjectId id =
        doc.createComp("C", c.w, c.h, c.rate, c.duration, Color{0, 0, 0, 1}, 2, true);
    EXPECT_EQ(id != 0, c.ok) << c.w << "x" << c.h << " " << c.rate.num << "/" << c.rate.den;
    EXPECT_EQ(doc.history().size(), c.ok ? 1u : 0u);
    if (!c.ok) continue;
    const CompData* comp = doc.project.findComp(id);
    EXPECT_TRUE(comp->autoDuration);
    // The renderer number is kept as a property of the composition, as a 64-bit integer.
    EXPECT_EQ(comp->rendererProperty("renderer.engine")->value, Value{std::int64_t{2}});
  }
}

TEST(ProjectItemEdits, RenameReplaceProxyAndReplaceItems) {
  Document doc;
  Item f;
  f.id = 1;
  f.name = "clip";
  FootageData data;
  data.path = "/a.mp4";
  data.video = true;
  data.proxy = "/a_proxy.mp4";
  data.proxyStamp = "s";
  f.data = data;
  doc.project.items = {f};
  doc.project.nextId = 2;

  // The name is the same, so nothing is recorded, yet the call returns true: the result says that
  // the item could be renamed, not that it changed.
  EXPECT_TRUE(doc.renameItem(1, "clip"));
  EXPECT_TRUE(doc.history().empty());
  doc.beginUndoGroup("Typing");
  EXPECT_TRUE(doc.renameItem(1, "c"));
  EXPECT_TRUE(doc.renameItem(1, "cl"));
  doc.endUndoGroup();
  ASSERT_EQ(doc.history().size(), 1u);
  // Both renames touch the same item, so the group keeps a single change that leads from "clip" to
  // "cl".
  EXPECT_EQ(doc.history().back().changes.size(), 1u);

  FootageData same = data;
  // The new data arrives without a proxy. As the path is unchanged the old proxy is kept, which
  // makes the result equal to what is there.
  same.proxy.clear();
  EXPECT_TRUE(doc.replaceFootage(1, same, ""));
  EXPECT_EQ(doc.history().size(), 1u); // same path keeps the proxy: nothing changed
  FootageData other = data;
  other.path = "/b.mp4";
  expectOneStep(doc, "Replace Footage", [&] { EXPECT_TRUE(doc.replaceFootage(1, other, "")); });
  // The proxy belonged to the old path, so it goes when the path changes. The empty name argument
  // leaves the item's name alone.
  EXPECT_EQ(doc.project.findItem(1)->footage()->proxy, "");
  EXPECT_EQ(doc.project.findItem(1)->name, "cl");

  expectOneStep(doc, "Attach Proxy", [&] { EXPECT_TRUE(doc.setFootageProxy(1, "/p.mp4", "t")); });
  expectOneStep(doc, "Detach Proxy", [&] { EXPECT_TRUE(doc.setFootageProxy(1, "", "t")); });
  // The stamp describes a proxy, so detaching clears it even though the call passes one.
  EXPECT_EQ(doc.project.findItem(1)->footage()->proxyStamp, "");

  // The same items and the same counter are no change. Here, unlike with renameItem, that gives
  // false.
  EXPECT_FALSE(doc.replaceItems(doc.project.items, doc.project.nextId, "Replay"));
  expectOneStep(doc, "Replay", [&] { EXPECT_TRUE(doc.replaceItems({}, 40, "Replay")); });
  EXPECT_EQ(doc.project.nextId, 40);
  ASSERT_TRUE(doc.undo());
  // This edit sets the counter itself, so undo puts the old one back. Undoing the creation of an
  // item doesn't.
  EXPECT_EQ(doc.project.nextId, 2);
}

// ---- markers ----

Document markerDoc() {
  Document doc;
  doc.project.items = {compItem(1, "Main")};
  return doc;
}

TEST(MarkerEdits, ClampSortAndKeepTheFirstOfEqualTimes) {
  Document doc = markerDoc();
  const Color red{1, 0, 0, 1}, blue{0, 0, 1, 1}, green{0, 1, 0, 1};
  expectOneStep(doc, "Markers", [&] {
    EXPECT_TRUE(
        doc.setMarkers(1, {Marker{projectEditsSec(9), red}, Marker{projectEditsSec(2), blue},
                           Marker{projectEditsSec(-1), green}, Marker{projectEditsSec(2), red},
                           Marker{projectEditsSec(5), green}}));
  });
  const auto& m = doc.project.findComp(1)->markers;
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].t, 0);
  EXPECT_EQ(m[1].t, projectEditsSec(2));
  EXPECT_EQ(m[1].color, blue);
  EXPECT_EQ(m[2].t, projectEditsSec(5)); // 9 s clamped to the end, then the first at 5 s wins
  EXPECT_EQ(m[2].color, red);
}

TEST(MarkerEdits, SingleEditsAndTheirRefusals) {
  Document doc = markerDoc();
  const Color red{1, 0, 0, 1}, blue{0, 0, 1, 1};
  expectOneStep(doc, "Add Marker", [&] { EXPECT_TRUE(doc.addMarker(1, projectEditsSec(1), red)); });
  // This marker carries extra values after its colour, so the next check can tell replacing it
  // from merely recolouring it.
  doc.setMarkers(1, {Marker{projectEditsSec(1), red, 7, 3}});
  expectOneStep(doc, "Add Marker",
                [&] { EXPECT_TRUE(doc.addMarker(1, projectEditsSec(1), blue)); });
  ASSERT_EQ(doc.project.findComp(1)->markers.size(), 1u);
  // Adding at a time already taken replaces the marker as a whole: the colour is new and the 7 and
  // 3 are back to 0.
  EXPECT_EQ(doc.project.findComp(1)->markers[0], (Marker{projectEditsSec(1), blue, 0, 0}));

  const std::size_t steps = doc.history().size();
  // Removing a marker that isn't there succeeds quietly, while colouring one that isn't there is
  // refused. Neither adds a step.
  EXPECT_TRUE(doc.removeMarker(1, projectEditsSec(3)));
  EXPECT_FALSE(doc.setMarkerColor(1, projectEditsSec(3), red));
  EXPECT_TRUE(doc.setMarkerColor(1, projectEditsSec(1), blue)); // already that colour
  EXPECT_EQ(doc.history().size(), steps);
  expectOneStep(doc, "Marker Color",
                [&] { EXPECT_TRUE(doc.setMarkerColor(1, projectEditsSec(1), red)); });
  expectOneStep(doc, "Delete All Markers", [&] { EXPECT_TRUE(doc.clearMarkers(1)); });
  EXPECT_TRUE(doc.clearMarkers(1));
  // Two steps were added, the colour and the deletion. Clearing an empty list isn't a third.
  EXPECT_EQ(doc.history().size(), steps + 2);

  Document notComp;
  // The item exists but is a folder, so it has no markers to edit.
  notComp.project.items = {folderItem(1, "F")};
  EXPECT_FALSE(notComp.addMarker(1, 0, red));
  EXPECT_FALSE(notComp.setMarkers(1, {}));
}

TEST(MarkerEdits, AutoMarkersReplaceOnlyTheirSource) {
  Document doc = markerDoc();
  const Color c{1, 1, 1, 1};
  // The third value is the marker's source: 0 for the user's own, 5 and 6 for two sources of
  // automatic ones.
  doc.setMarkers(1, {Marker{projectEditsSec(1), c, 0, 0}, Marker{projectEditsSec(2), c, 5, 1},
                     Marker{projectEditsSec(3), c, 6, 1}});
  expectOneStep(doc, "Auto Markers", [&] {
    // The new markers say 99, but the source given to the call, 5, is what gets stored.
    EXPECT_TRUE(doc.replaceAutoMarkers(
        1, 5, {Marker{projectEditsSec(1), c, 99, 2}, Marker{projectEditsSec(4), c, 99, 2}}));
  });
  const auto& m = doc.project.findComp(1)->markers;
  // The old marker of source 5 at 2 s is gone and the new one at 1 s gave way to the user's. That
  // leaves 1 s, 3 s and 4 s.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].source, 0); // the user's marker at 1 s wins over the new one
  EXPECT_EQ(m[1].source, 6);
  EXPECT_EQ(m[2], (Marker{projectEditsSec(4), c, 5, 2}));
  EXPECT_TRUE(doc.replaceAutoMarkers(1, 5, {}));
  // An empty list removes what source 5 had. The markers of source 0 and 6 stay.
  EXPECT_EQ(doc.project.findComp(1)->markers.size(), 2u);
}

TEST(MarkerEdits, DragsInOneGroupMergeIntoOneChange) {
  Document doc = markerDoc();
  doc.beginUndoGroup("Drag Marker");
  // Stands for a drag that writes the whole marker list at every move. Undo must then go back to
  // the state before the first one.
  for (int i = 1; i <= 4; ++i)
    doc.setMarkers(1, {Marker{projectEditsSec(i), Color{1, 1, 1, 1}}});
  doc.endUndoGroup();
  ASSERT_EQ(doc.history().size(), 1u);
  EXPECT_EQ(doc.history()[0].changes.size(), 1u);
  ASSERT_TRUE(doc.undo());
  EXPECT_TRUE(doc.project.findComp(1)->markers.empty());
}

// ---- composition settings ----

TEST(CompositionSettings, TextFormReadsAndPrintsBack) {
  // The fields are width, height, rate as numerator and denominator, duration, automatic duration,
  // then red, green and blue. 3528000000 stands for 5 s, so a second has 705600000 units.
  const Document::CompSettings grey =
      compSettingsFromText("1280 720 25 1 3528000000 0 0.5 0.5 0.5");
  EXPECT_EQ(grey.width, 1280);
  EXPECT_EQ(grey.height, 720);
  EXPECT_EQ(grey.frameRate, (Rational{25, 1}));
  EXPECT_EQ(grey.duration, projectEditsSec(5));
  EXPECT_FALSE(grey.autoDuration);
  EXPECT_EQ(grey.background, (Color{0.5, 0.5, 0.5, 1}));
  // Colours are printed with six decimals, so 0.5 comes back as 0.500000 and the text differs from
  // the input while the settings don't.
  EXPECT_EQ(compSettingsToText(grey), "1280 720 25 1 3528000000 0 0.500000 0.500000 0.500000");
  EXPECT_EQ(compSettingsToText(Document::CompSettings{}),
            "1920 1080 30 1 3528000000 0 0.000000 0.000000 0.000000");

  const Document::CompSettings defaults{};
  // Text with any bad field gives the defaults as a whole, never a mixture. The cases are: empty,
  // no width, zero denominator, no duration, one field short, a letter for a number, and a width
  // over the limit.
  const char* bad[] = {"",
                       "0 720 25 1 3528000000 0 0 0 0",
                       "1280 720 25 0 3528000000 0 0 0 0",
                       "1280 720 25 1 0 0 0 0 0",
                       "1280 720 25 1 3528000000 0 0 0",
                       "1280 x 25 1 5 0 0 0 0",
                       "16385 720 25 1 3528000000 0 0 0 0"};
  for (const char* text : bad)
    EXPECT_EQ(compSettingsFromText(text), defaults) << text;
  const Document::CompSettings bright = compSettingsFromText("640 480 24000 1001 100 1 2 -1 0.25");
  EXPECT_TRUE(bright.autoDuration);
  // Colours out of range are limited instead of refused: 2 becomes 1 and -1 becomes 0.
  EXPECT_EQ(bright.background, (Color{1, 0, 0.25, 1}));
}

TEST(CompositionSettings, ResizeMovesUnparentedLayersAndRefitsFullFrameSolids) {
  Document doc;
  Item main = compItem(1, "Main");
  CompData& c = *main.comp();
  Layer moving = layerOf(10, LayerKind::Null, 0);
  // Animated positions have to be moved key by key, and the resting value along with them, so this
  // layer has both.
  findIn(moving.transform, "transform.position")->keys = {
      Keyframe{0, Vec2{0, 0}}, Keyframe{projectEditsSec(1), Vec2{100, 50}}};
  Layer child = layerOf(11, LayerKind::Null, 0);
  // A parented layer moves with its parent. Shifting it as well would move it twice.
  child.parent = 10;
  Layer full = layerOf(12, LayerKind::Solid, 0);
  // This size equals the old frame, which is what marks a solid as full-frame. The 500 × 500 one
  // below doesn't and keeps its size.
  full.contents.push_back(makeProperty("solid.size", "Size", Vec2{1920, 1080}));
  Layer small = layerOf(13, LayerKind::Solid, 0);
  small.contents.push_back(makeProperty("solid.size", "Size", Vec2{500, 500}));
  c.layers = {moving, child, full, small};
  c.workAreaStart = projectEditsSec(1);
  c.workAreaEnd = projectEditsSec(3);
  doc.project.items = {main};

  Document::CompSettings s;
  s.width = 1280;
  s.height = 720;
  expectOneStep(doc, "Composition Settings", [&] { EXPECT_TRUE(doc.setCompSettings(1, s)); });
  const CompData& after = *doc.project.findComp(1);
  EXPECT_EQ(after.width, 1280);
  const Property* pos = findIn(after.layers[0].transform, "transform.position");
  // Layers shift by half the change in size: (1280 - 1920) / 2 = -320 and (720 - 1080) / 2 = -180.
  // So (0, 0) becomes (-320, -180), and the resting (960, 540) becomes (640, 360).
  EXPECT_EQ(pos->keys[0].v, Value{(Vec2{-320, -180})});
  EXPECT_EQ(pos->keys[1].v, Value{(Vec2{-220, -130})});
  EXPECT_EQ(pos->value, Value{(Vec2{640, 360})});
  EXPECT_EQ(findIn(after.layers[1].transform, "transform.position")->value,
            Value{(Vec2{960, 540})});
  EXPECT_EQ(findIn(after.layers[2].contents, "solid.size")->value, Value{(Vec2{1280, 720})});
  EXPECT_EQ(findIn(after.layers[3].contents, "solid.size")->value, Value{(Vec2{500, 500})});
  EXPECT_EQ(after.workAreaStart, projectEditsSec(1)); // a part of the composition stays
  EXPECT_EQ(after.workAreaEnd, projectEditsSec(3));

  // Each refused value is tried alone: the width is put right again before the frame rate is
  // broken.
  s.width = 0;
  EXPECT_FALSE(doc.setCompSettings(1, s));
  s.width = 1280;
  s.frameRate.den = 0;
  EXPECT_FALSE(doc.setCompSettings(1, s));
}

TEST(CompositionSettings, LongerDurationExtendsLayersThatRanToTheEnd) {
  Document doc;
  Item clip;
  clip.id = 2;
  clip.name = "clip";
  FootageData f;
  f.audio = true;
  f.audioOnly = true;
  f.duration = projectEditsSec(8);
  clip.data = f;
  Item main = compItem(1, "Main");
  // The first two layers end with the 5 s composition, the third 1 s before it. An end that
  // matches the composition's is what makes a layer follow.
  main.comp()->layers = {layerOf(10, LayerKind::Footage, 2, 5), layerOf(11, LayerKind::Solid, 0, 5),
                         layerOf(12, LayerKind::Solid, 0, 4)};
  main.comp()->workAreaEnd = projectEditsSec(5);
  doc.project.items = {main, clip};

  Document::CompSettings s;
  s.duration = projectEditsSec(10);
  ASSERT_TRUE(doc.setCompSettings(1, s));
  const CompData& c = *doc.project.findComp(1);
  // It would follow to 10 s, but its sound is 8 s long and it stops there.
  EXPECT_EQ(c.layers[0].out, projectEditsSec(8)); // the end of its footage
  EXPECT_EQ(c.layers[1].out, projectEditsSec(10));
  EXPECT_EQ(c.layers[2].out, projectEditsSec(4));
  // The old end equalled the full 5 s. Storing 0 in its place avoids leaving a fixed end at 5 s in
  // a composition that now lasts 10 s.
  EXPECT_EQ(c.workAreaEnd, 0); // it covered the whole composition
  EXPECT_EQ(doc.history().size(), 1u);

  s.duration = projectEditsSec(3); // shorter: no layer changes
  ASSERT_TRUE(doc.setCompSettings(1, s));
  EXPECT_EQ(doc.project.findComp(1)->layers[1].out, projectEditsSec(10));
}

TEST(CompositionSettings, WorkAreaClampsAndRefusesEmptySpans) {
  Document doc = markerDoc();
  EXPECT_FALSE(doc.setWorkArea(1, projectEditsSec(3), projectEditsSec(2)));
  EXPECT_FALSE(doc.setWorkArea(1, projectEditsSec(7), projectEditsSec(9))); // both clamp to 5 s
  // There is no composition 2 in this document.
  EXPECT_FALSE(doc.setWorkArea(2, 0, projectEditsSec(1)));
  doc.beginUndoGroup("Drag Work Area");
  EXPECT_TRUE(doc.setWorkArea(1, projectEditsSec(-1), projectEditsSec(2)));
  EXPECT_TRUE(doc.setWorkArea(1, projectEditsSec(1), projectEditsSec(9)));
  doc.endUndoGroup();
  ASSERT_EQ(doc.history().size(), 1u);
  EXPECT_EQ(doc.history()[0].changes.size(), 1u);
  // -1 s was limited to 0 in the first call and 9 s to 5 s in the second. The merged change holds
  // the last span.
  EXPECT_EQ(doc.project.findComp(1)->workAreaStart, projectEditsSec(1));
  EXPECT_EQ(doc.project.findComp(1)->workAreaEnd, projectEditsSec(5));
  // Setting the span it already has is accepted without a step.
  EXPECT_TRUE(doc.setWorkArea(1, projectEditsSec(1), projectEditsSec(5)));
  EXPECT_EQ(doc.history().size(), 1u);
}

// ---- expressions and modifiers ----

Document propertyDoc() {
  // Two solids, 10 and 11, above two layers, 12 and 13, that play the same sound. The second sound
  // layer makes the choice of a default audio layer visible.
  Document doc;
  Item main = compItem(1, "Main");
  Layer top = layerOf(10, LayerKind::Solid, 0);
  Item sound;
  sound.id = 2;
  sound.name = "voice";
  FootageData f;
  f.audio = true;
  f.audioOnly = true;
  f.duration = projectEditsSec(5);
  sound.data = f;
  main.comp()->layers = {top, layerOf(11, LayerKind::Solid, 0), layerOf(12, LayerKind::Footage, 2),
                         layerOf(13, LayerKind::Footage, 2)};
  doc.project.items = {main, sound};
  return doc;
}

// The result of the lookup is dereferenced directly, so the reference has to name a property that
// exists.
const Property& prop(const Document& doc, const PropertyRef& ref) {
  return *doc.project.findProperty(ref);
}

TEST(ExpressionEdits, WritingSwitchesOnAndRemovingKeepsTheSwitch) {
  Document doc = propertyDoc();
  const PropertyRef opacity{1, 10, 0, "transform.opacity"};
  doc.mutateProperty(opacity, [](Property& p) {
    // The switch starts off so that the first expression written can be seen to turn it on.
    p.expressionEnabled = false;
    return true;
  });
  // There is no expression to remove, so this changes nothing.
  EXPECT_FALSE(doc.setExpression(opacity, ""));
  expectOneStep(doc, "Change Expression", [&] { EXPECT_TRUE(doc.setExpression(opacity, "50")); });
  EXPECT_TRUE(prop(doc, opacity).expressionEnabled);
  EXPECT_FALSE(doc.setExpression(opacity, "50"));
  expectOneStep(doc, "Disable Expression",
                [&] { EXPECT_TRUE(doc.setExpressionEnabled(opacity, false)); });
  EXPECT_FALSE(doc.setExpressionEnabled(opacity, false));
  // The expression was switched off just before. Writing over an existing one leaves that choice
  // alone, unlike the first write.
  EXPECT_TRUE(doc.setExpression(opacity, "60"));
  EXPECT_FALSE(prop(doc, opacity).expressionEnabled); // replacing keeps the user's switch
  expectOneStep(doc, "Remove Expression", [&] { EXPECT_TRUE(doc.setExpression(opacity, "")); });
  EXPECT_EQ(prop(doc, opacity).expression, "");
  EXPECT_FALSE(doc.setExpression(PropertyRef{1, 10, 0, "transform.none"}, "1"));
}

TEST(ModifierEdits, AddRemoveSwitchAndRefusals) {
  Document doc = propertyDoc();
  const PropertyRef pos{1, 10, 0, "transform.position"};
  const PropertyRef opacity{1, 10, 0, "transform.opacity"};
  EXPECT_FALSE(doc.addModifier(pos, "noSuchType"));
  EXPECT_TRUE(doc.history().empty());
  EXPECT_FALSE(doc.addModifier(opacity, "track")); // does not fit
  EXPECT_TRUE(doc.history().empty());
  EXPECT_FALSE(
      doc.addModifier(PropertyRef{1, 10, 0, "transform.position#0/shake.amplitude"}, "shake"));

  expectOneStep(doc, "Add Shake", [&] { EXPECT_TRUE(doc.addModifier(pos, "shake")); });
  expectOneStep(doc, "Add Audio Reactivity",
                [&] { EXPECT_TRUE(doc.addModifier(pos, "audioReactivity")); });
  ASSERT_EQ(prop(doc, pos).modifiers.size(), 2u);
  // Both 12 and 13 have sound, and the new modifier picks the upper one. The value is a layer id,
  // not an index.
  EXPECT_EQ(prop(doc, pos).modifiers[1].setting("audio.layer")->value, Value{std::int64_t{12}});

  // A new modifier is enabled from the start, so switching it on changes nothing.
  EXPECT_FALSE(doc.setModifierEnabled(pos, 0, true));
  expectOneStep(doc, "Disable Modifier",
                [&] { EXPECT_TRUE(doc.setModifierEnabled(pos, 0, false)); });
  EXPECT_FALSE(doc.removeModifier(pos, 2));
  expectOneStep(doc, "Remove Modifier", [&] { EXPECT_TRUE(doc.removeModifier(pos, 0)); });
  ASSERT_EQ(prop(doc, pos).modifiers.size(), 1u);
  // Modifiers are addressed by index, so after the first is removed the second one moves down to
  // 0.
  EXPECT_EQ(prop(doc, pos).modifiers[0].type, "audioReactivity");
}

TEST(ModifierEdits, OneFrameEntriesAreNumberedPastTheLargest) {
  Document doc = propertyDoc();
  const PropertyRef opacity{1, 10, 0, "transform.opacity"};
  ASSERT_TRUE(doc.addModifier(opacity, "oneFrame"));
  // Looks the property up anew at each call, so it shows the state after the latest edit.
  const auto entries = [&] { return oneFrameIndices(prop(doc, opacity).modifiers[0]); };
  ASSERT_EQ(entries(), (std::vector<std::int64_t>{1}));
  EXPECT_FALSE(doc.removeOneFrame(opacity, 0, 1)); // the last entry stays
  expectOneStep(doc, "Add Frame", [&] { EXPECT_TRUE(doc.addOneFrame(opacity, 0)); });
  EXPECT_EQ(entries(), (std::vector<std::int64_t>{1, 2}));
  EXPECT_FALSE(doc.removeOneFrame(opacity, 0, 7));
  expectOneStep(doc, "Remove Frame", [&] { EXPECT_TRUE(doc.removeOneFrame(opacity, 0, 1)); });
  EXPECT_EQ(entries(), (std::vector<std::int64_t>{2}));
  EXPECT_TRUE(doc.addOneFrame(opacity, 0));
  // Number 1 is free again but isn't reused: the new entry takes the largest number plus one, 2 +
  // 1 = 3.
  EXPECT_EQ(entries(), (std::vector<std::int64_t>{2, 3}));
  // There is no modifier at index 1 yet. Once a shake is added there, the call is refused again
  // because that type has no such entries.
  EXPECT_FALSE(doc.addOneFrame(opacity, 1));
  ASSERT_TRUE(doc.addModifier(opacity, "shake"));
  EXPECT_FALSE(doc.addOneFrame(opacity, 1));
}

TEST(ModifierEdits, NoOneFrameEntryPastTheLargestNumber) {
  // A file can number an entry with the largest 64-bit number; there is no
  // number after it, so no entry is added.
  Document doc = propertyDoc();
  const PropertyRef opacity{1, 10, 0, "transform.opacity"};
  ASSERT_TRUE(doc.addModifier(opacity, "oneFrame"));
  constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
  doc.mutateProperty(opacity, [](Property& p) {
    // The entry is written through mutateProperty because addOneFrame counts up by one and could
    // never get there in a test.
    for (Property& s : oneFrameParams(kLast, p))
      p.modifiers[0].settings.push_back(std::move(s));
    return true;
  });
  ASSERT_EQ(oneFrameIndices(prop(doc, opacity).modifiers[0]),
            (std::vector<std::int64_t>{1, kLast}));
  const Property before = prop(doc, opacity);
  const std::size_t steps = doc.history().size();
  EXPECT_FALSE(doc.addOneFrame(opacity, 0));
  // Adding one to the largest value would overflow a signed integer, so the call has to refuse
  // before it computes a number, leaving property and history untouched.
  EXPECT_EQ(prop(doc, opacity), before);
  EXPECT_EQ(doc.history().size(), steps);
}

// ---- rig pins ----

TEST(RigPinEdits, NumbersAreReusedParentsFreedAndTypesLimited) {
  Document doc = propertyDoc();
  doc.mutateLayer(1, 10, [](Layer& l) {
    l.effects.push_back(EffectInstance{77, "tarn.rigging", "", true, {}, ""});
    l.effects.push_back(EffectInstance{78, "tarn.gaussianBlur", "", true, {}, ""});
    return true;
  });
  // Finds the parameter anew by its name each time, because adding and removing pins changes the
  // list that holds it. It gives null once a pin is gone.
  const auto param = [&](int pin, const char* setting) {
    return doc.project.findLayer(1, 10)->findEffect(77)->param(rigPinMatch(pin, setting));
  };
  // The result is the number of the new pin. The type 7 asked for here is limited to 3, and the -2
  // further down to 0.
  EXPECT_EQ(doc.addRigPin(1, 10, 77, {1, 2}, {3, 4}, 0, 7), 0);
  EXPECT_EQ(doc.history().back().name, "Add Pin");
  EXPECT_EQ(param(0, "type")->value, Value{std::int64_t{3}});
  EXPECT_EQ(param(0, "rest")->value, Value{(Vec2{1, 2})});
  EXPECT_EQ(param(0, "position")->value, Value{(Vec2{3, 4})});
  EXPECT_EQ(doc.addRigPin(1, 10, 77, {}, {}, 0, -2), 1);
  EXPECT_EQ(param(1, "type")->value, Value{std::int64_t{0}});
  EXPECT_EQ(doc.addRigPin(1, 10, 77, {}, {}, 0, 0), 2);
  EXPECT_EQ(doc.addRigPin(1, 10, 78, {}, {}, 0, 0), -1); // not the rigging effect

  doc.mutateLayer(1, 10, [](Layer& l) {
    // Makes pin 2 a child of pin 0, so that deleting pin 0 leaves a reference that has to be dealt
    // with.
    l.findEffect(77)->param(rigPinMatch(2, "parent"))->value = std::int64_t{0};
    return true;
  });
  expectOneStep(doc, "Delete Pin", [&] { EXPECT_TRUE(doc.removeRigPin(1, 10, 77, 0)); });
  EXPECT_EQ(param(0, "position"), nullptr);
  // -1 means no parent. Pin 2 itself stays and keeps its number, as pins aren't renumbered.
  EXPECT_EQ(param(2, "parent")->value, Value{std::int64_t{-1}});
  EXPECT_FALSE(doc.removeRigPin(1, 10, 77, 0));
  // The lowest free number is taken. This is why a parent link to a deleted pin must be cleared:
  // it would otherwise attach to the new pin 0.
  EXPECT_EQ(doc.addRigPin(1, 10, 77, {}, {}, 0, 0), 0);
}

TEST(RigPinEdits, PinOneLeavesPinTenAndTheSixtyFifthIsRefused) {
  Document doc = propertyDoc();
  EffectInstance rig{77, "tarn.rigging", "", true, {}, ""};
  // Fills the effect with pins 0 to 63 before it goes onto the layer, which avoids 64 separate
  // edits.
  for (int n = 0; n < 64; ++n)
    for (Property& p : rigPinParams(n, {}, 0))
      rig.params.push_back(std::move(p));
  doc.mutateLayer(1, 10, [&rig](Layer& l) {
    l.effects.push_back(rig);
    return true;
  });
  const std::size_t steps = doc.history().size();
  // 64 pins are the most an effect takes, so -1 comes back and no step is added.
  EXPECT_EQ(doc.addRigPin(1, 10, 77, {}, {}, 0, 0), -1);
  EXPECT_EQ(doc.history().size(), steps);
  ASSERT_TRUE(doc.removeRigPin(1, 10, 77, 1));
  const EffectInstance& e = *doc.project.findLayer(1, 10)->findEffect(77);
  EXPECT_EQ(e.param(rigPinMatch(1, "position")), nullptr);
  // Pins 10 and 19 begin with the same digit as pin 1, so a removal that compared just the start
  // of the names would take them along.
  EXPECT_NE(e.param(rigPinMatch(10, "position")), nullptr);
  EXPECT_NE(e.param(rigPinMatch(19, "type")), nullptr);
}

// ---- grades ----

TEST(GradeEdits, OnlyGradableLayersAndOnlyRealChanges) {
  Document doc = propertyDoc();
  Item clip;
  clip.id = 3;
  clip.name = "video";
  FootageData f;
  f.video = true;
  f.duration = projectEditsSec(5);
  clip.data = f;
  doc.project.items.push_back(clip);
  doc.mutateLayer(1, 11, [](Layer& l) {
    l.kind = LayerKind::Footage;
    l.source = 3;
    return true;
  });
  doc.clearHistory();

  // A solid, a video layer, a layer with sound alone and an id that doesn't exist. Only the second
  // can take a grade.
  const std::vector<ObjectId> layers{10, 11, 12, 99};
  // An exposure of 0 is what a layer without a grade already has, so the call counts nothing and
  // records no step.
  EXPECT_EQ(doc.changeGrade(
                1, layers, [](grade::Grade& g) { g.exposure = 0; }, "Exposure"),
            0);
  EXPECT_TRUE(doc.history().empty());
  expectOneStep(doc, "Exposure", [&] {
    EXPECT_EQ(doc.changeGrade(
                  1, layers, [](grade::Grade& g) { g.exposure = 0.5; }, "Exposure"),
              1);
  });
  // Built from a default grade, so the comparison also shows that no other value was touched.
  grade::Grade expected;
  expected.exposure = 0.5;
  EXPECT_EQ(doc.project.findLayer(1, 11)->grade, expected);
  EXPECT_FALSE(doc.project.findLayer(1, 10)->grade.has_value()); // a solid takes no grade
}

TEST(GradeEdits, PresetsKeepTheInputAndAddTheirEffectsOnce) {
  Document doc = propertyDoc();
  Item clip;
  clip.id = 3;
  clip.name = "video";
  FootageData f;
  f.video = true;
  clip.data = f;
  doc.project.items.push_back(clip);
  doc.mutateLayer(1, 11, [](Layer& l) {
    l.kind = LayerKind::Footage;
    l.source = 3;
    l.grade = grade::Grade{};
    l.grade->input = "logc3";
    return true;
  });
  doc.mutateLayer(1, 10, [](Layer& l) {
    // As an adjustment layer a solid does take a grade, which a plain one doesn't.
    l.adjustment = true;
    return true;
  });
  doc.project.nextId = 100;
  ColorPreset preset;
  preset.grade = grade::Grade{};
  preset.grade->input = "rec709";
  preset.grade->saturation = 0.5;
  preset.effects = {EffectInstance{5, "tarn.gaussianBlur", "", true, {}, ""}};

  expectOneStep(doc, "Apply CC", [&] {
    // The adjustment layer and the video layer are counted, the sound layer isn't.
    EXPECT_EQ(doc.applyColorPreset(1, {10, 11, 12}, preset), 2);
  });
  // The preset brings its own input, rec709, but the layer keeps the one it had. A layer without a
  // grade gets "auto", not the preset's value.
  EXPECT_EQ(doc.project.findLayer(1, 11)->grade->input, "logc3");
  EXPECT_EQ(doc.project.findLayer(1, 11)->grade->saturation, 0.5);
  EXPECT_EQ(doc.project.findLayer(1, 10)->grade->input, "auto");
  ASSERT_EQ(doc.project.findLayer(1, 11)->effects.size(), 1u);
  // Both layers receive a copy of the preset's effect, and each copy needs an id of its own.
  EXPECT_NE(doc.project.findLayer(1, 11)->effects[0].id,
            doc.project.findLayer(1, 10)->effects[0].id);

  const std::size_t steps = doc.history().size();
  // The layer is still counted although it has everything already. The effect isn't added a second
  // time and the history stays as it is.
  EXPECT_EQ(doc.applyColorPreset(1, {11}, preset), 1);
  EXPECT_EQ(doc.project.findLayer(1, 11)->effects.size(), 1u);
  EXPECT_EQ(doc.history().size(), steps); // nothing new to record
}

} // namespace
} // namespace tarn::core
