// Composite edits built from other edits: pre-compose and dissolve,
// captions and voice-overs, saved layer sets, character styles and text
// animators.
#include "core/document/document.h"
#include "core/model/transform_sets.h"
#include "core/one_step.h"

#include <gtest/gtest.h>

namespace tarn::core {
namespace {

// These tests run edits that a Document builds out of several smaller ones and check the project
// that results. A test fills a small document, mostly clears the history so that setup leaves no
// steps, and hands the edit to expectOneStep with the name its step should have. It then looks
// compositions, layers and items up again by id and often undoes the step. Calls that must be
// refused are checked through their result (0, false or an empty list), several of them also
// through a history that has not grown. The helpers return documents by value, so no state passes
// from one test to the next.
Time compositeSec(double s) {
  return secondsToTime(s);
}

// Composition 1 of 1920 × 1080, fixed 10 s, with null layers 10 … 13.
Document fourLayers() {
  // The counter is set before anything is created, so the composition takes id 100. The tests that
  // use this helper write that id as a literal.
  Document doc;
  doc.project.nextId = 100;
  const ObjectId comp =
      doc.createComp("Main", 1920, 1080, {25, 1}, compositeSec(10), Color{0, 0, 0, 1}, 0, false);
  EXPECT_EQ(comp, 100);
  // The loop index goes in as both the name suffix and the stack position, so N0 to N3 end up at
  // indices 0 to 3.
  for (int i = 0; i < 4; ++i)
    doc.addNull(comp, "N" + std::to_string(i), i);
  // Without this the setup steps would stay in the history, and the size checks at the end of the
  // test would count them.
  doc.clearHistory();
  return doc;
}

// Copies the ids in stack order, so a single comparison checks which layers are there and how they
// are ordered.
std::vector<ObjectId> layerIds(const CompData& c) {
  std::vector<ObjectId> ids;
  for (const Layer& l : c.layers)
    ids.push_back(l.id);
  return ids;
}

// Moves two of four layers into a new composition, with one parent link and one matte link that
// each cross the new border. Then it checks undo and the refused calls.
TEST(Precompose, MovesLayersInStackOrderAndCutsCrossingReferences) {
  Document doc = fourLayers();
  const std::vector<ObjectId> before = layerIds(*doc.project.findComp(100));
  ASSERT_EQ(before.size(), 4u);
  // Layer at index 0 is parented to the one at index 1, which moves; the one
  // at index 3 uses the one at index 2 as its matte and moves without it.
  doc.mutateLayer(100, before[0], [&](Layer& l) {
    l.parent = before[1];
    return true;
  });
  doc.mutateLayer(100, before[3], [&](Layer& l) {
    l.matte = before[2];
    return true;
  });
  doc.clearHistory();

  ObjectId inner = 0;
  expectOneStep(doc, "Pre-compose", [&] {
    // The list is out of stack order and names one layer twice. The new composition must still
    // hold each of the two layers once, in the order they had in the stack.
    inner = doc.precompose(100, {before[3], before[1], before[3]}, "Pre");
  });
  ASSERT_NE(inner, 0);
  const CompData& outer = *doc.project.findComp(100);
  const CompData& pre = *doc.project.findComp(inner);
  // The parentheses around the braced vector are needed: the preprocessor would otherwise split
  // the macro's arguments at the commas inside the braces.
  EXPECT_EQ(layerIds(pre), (std::vector<ObjectId>{before[1], before[3]}));
  EXPECT_EQ(pre.width, 1920);
  EXPECT_EQ(pre.frameRate, (Rational{25, 1}));
  EXPECT_EQ(pre.duration, compositeSec(10));
  // Four layers less the two moved plus the one that shows the new composition makes three. That
  // layer takes index 1, the place of the topmost layer that moved.
  ASSERT_EQ(outer.layers.size(), 3u);
  EXPECT_EQ(outer.layers[1].kind, LayerKind::Comp);
  EXPECT_EQ(outer.layers[1].source, inner);
  // Its parent now lives in another composition, where a layer of this one can't refer to it, so
  // the link is cleared to 0.
  EXPECT_EQ(outer.layers[0].parent, 0);
  // Index 1 in here is the former before[3]. Its matte, before[2], stayed outside, so this link is
  // cut from the other side.
  EXPECT_EQ(pre.layers[1].matte, 0);

  ASSERT_TRUE(doc.undo());
  // The composition is looked up again instead of going through the references above, since undo
  // takes the inner composition out of the project.
  EXPECT_EQ(layerIds(*doc.project.findComp(100)), before);
  EXPECT_EQ(doc.project.findComp(100)->layers[0].parent, before[1]);
  EXPECT_EQ(doc.project.findItem(inner), nullptr);

  EXPECT_EQ(doc.precompose(100, {}, "X"), 0);
  // One unknown id refuses the whole call, although before[0] alone would be a valid selection.
  EXPECT_EQ(doc.precompose(100, {before[0], 9999}, "X"), 0);
  // Undo took the one step out of the history and the two refused calls added none, so the size is
  // back at zero.
  EXPECT_EQ(doc.history().size(), 0u);
}

// Outer composition 1 shows composition 2 through layer 50, which starts at
// 2 s and is trimmed to 3 s … 5 s. Composition 2 holds spans 0–4 s and 4–8 s.
Document trimmedPrecomp(std::vector<ObjectId>& innerIds) {
  Document doc;
  // The outer composition becomes 10 and the inner one 11. The Dissolve tests write both numbers
  // as literals, so the creation order below matters as well.
  doc.project.nextId = 10;
  const ObjectId outer =
      doc.createComp("Main", 1920, 1080, {25, 1}, compositeSec(10), Color{0, 0, 0, 1}, 0, false);
  const ObjectId inner =
      doc.createComp("Inner", 1920, 1080, {25, 1}, compositeSec(10), Color{0, 0, 0, 1}, 0, false);
  // Elements of a braced list are evaluated from left to right, so A is in the stack before B is
  // inserted at index 1.
  innerIds = {doc.addNull(inner, "A", 0), doc.addNull(inner, "B", 1)};
  doc.setLayerInOut(inner, innerIds[0], 0, compositeSec(4));
  doc.setLayerInOut(inner, innerIds[1], compositeSec(4), compositeSec(8));
  const ObjectId layer = doc.addLayer(outer, inner, 0);
  EXPECT_NE(layer, 0);
  // The shift has to come before the trim. In the other order the trimmed span of 3 s to 5 s would
  // itself be moved by 2 s.
  doc.shiftLayerTime(outer, layer, compositeSec(2));
  doc.setLayerInOut(outer, layer, compositeSec(3), compositeSec(5));
  doc.clearHistory();
  return doc;
}

// Dissolves the layer in its plain state: centred, without effects, and the sole user of the inner
// composition.
TEST(Dissolve, IntersectsSpansAndDropsTheUnusedComposition) {
  std::vector<ObjectId> innerIds;
  Document doc = trimmedPrecomp(innerIds);
  const ObjectId pre = doc.project.findComp(10)->layers[0].id;
  // A leftover entry shows that a successful call empties the list before it reports, so callers
  // may reuse one vector.
  std::vector<std::string> lost{"stale"};
  std::vector<ObjectId> placed;
  expectOneStep(doc, "Dissolve Pre-comp", [&] { placed = doc.dissolvePrecomp(10, pre, &lost); });
  EXPECT_TRUE(lost.empty());
  // With the 2 s offset, A covers 2 s to 6 s of outer time and B covers 6 s to 10 s. The trimmed
  // layer shows 3 s to 5 s, so A is cut to that span and B, which lies outside it, is dropped.
  ASSERT_EQ(placed.size(), 1u);
  const CompData& outer = *doc.project.findComp(10);
  ASSERT_EQ(outer.layers.size(), 1u); // neutral placement: no null
  EXPECT_EQ(outer.layers[0].id, placed[0]);
  EXPECT_EQ(outer.layers[0].in, compositeSec(3));
  EXPECT_EQ(outer.layers[0].out, compositeSec(5));
  // No other layer shows composition 11, so the same step takes it out of the project.
  EXPECT_EQ(doc.project.findItem(11), nullptr);
}

// Gives the layer properties that can't be passed on to the layers inside and a position off the
// centre, then checks what is reported and what is kept.
TEST(Dissolve, ReportsWhatIsLostAndCarriesAMovedPlacementOnANull) {
  std::vector<ObjectId> innerIds;
  Document doc = trimmedPrecomp(innerIds);
  const ObjectId pre = doc.project.findComp(10)->layers[0].id;
  doc.mutateLayer(10, pre, [](Layer& l) {
    findIn(l.transform, "transform.opacity")->value = 50.0;
    // The composition's centre is (960, 540), so this placement is no longer neutral and needs a
    // null to carry it.
    findIn(l.transform, "transform.position")->value = Vec2{100, 100};
    l.effects.push_back(EffectInstance{77, "tarn.gaussianBlur", "", true, {}, ""});
    l.mode = BlendMode::Screen;
    return true;
  });
  // A second layer shows the inner composition, so it stays.
  doc.addLayer(10, 11, 1);
  doc.clearHistory();
  std::vector<std::string> lost;
  const std::vector<ObjectId> placed = doc.dissolvePrecomp(10, pre, &lost);
  // The list follows an order of its own, not the one in which the lambda set the values: opacity
  // was set first but is named second.
  EXPECT_EQ(lost, (std::vector<std::string>{"effects", "opacity", "blend mode"}));
  const CompData& outer = *doc.project.findComp(10);
  // The result lists the layers taken from inside. The null that carries the placement is created
  // too, but isn't among them.
  ASSERT_EQ(placed.size(), 1u);
  const Layer& null = outer.layers[0];
  EXPECT_EQ(null.kind, LayerKind::Null);
  EXPECT_EQ(null.name, "Inner");
  EXPECT_EQ(findIn(null.transform, "transform.position")->value, Value{(Vec2{100, 100})});
  // The placed layer hangs on the null, so the moved position still reaches it through parenting.
  EXPECT_EQ(doc.project.findLayer(10, placed[0])->parent, null.id);
  EXPECT_NE(doc.project.findItem(11), nullptr);

  std::vector<std::string> untouched{"keep"};
  // A null layer shows no composition, so the call is refused. Unlike a successful call, it leaves
  // the caller's list as it was.
  EXPECT_TRUE(doc.dissolvePrecomp(10, null.id, &untouched).empty());
  EXPECT_EQ(untouched, std::vector<std::string>{"keep"});
}

// ---- captions and voice-overs ----

TEST(Captions, OneTextLayerPerCaptionInCaptionOrder) {
  Document doc;
  const ObjectId comp =
      doc.createComp("Main", 1920, 1080, {25, 1}, compositeSec(10), Color{0, 0, 0, 1}, 0, false);
  // Layer names are limited to 48 bytes. This text is one byte over, while the 48-character
  // caption below just fits.
  const std::string long49(49, 'a');
  // 44 bytes, a two-byte character and 10 more bytes make 56, so this name has to be shortened
  // right where the character sits.
  std::string multibyte(44, 'b');
  multibyte += "\xC3\xA9"; // é across bytes 44 and 45
  multibyte += std::string(10, 'c');
  const std::vector<Caption> captions{
      {"Hello\nworld", compositeSec(1), compositeSec(3), {compositeSec(1), compositeSec(2)}},
      {long49, compositeSec(3), compositeSec(4), {}},
      {std::string(48, 'x'), compositeSec(4), compositeSec(5), {}},
      {multibyte, compositeSec(5), compositeSec(6), {}}};
  std::vector<ObjectId> ids;
  expectOneStep(doc, "Generate Captions", [&] { ids = doc.addCaptionLayers(comp, captions); });
  ASSERT_EQ(ids.size(), 4u);
  const CompData& c = *doc.project.findComp(comp);
  EXPECT_EQ(layerIds(c), ids);
  const Layer& first = c.layers[0];
  // The layer name turns the line break into a space, while the text itself keeps it.
  EXPECT_EQ(first.name, "Hello world");
  EXPECT_EQ(first.contentProperty("text.source")->value, Value{std::string("Hello\nworld")});
  EXPECT_EQ(first.contentProperty("text.size")->value, Value{97.0});
  EXPECT_EQ(first.in, compositeSec(1));
  EXPECT_EQ(first.out, compositeSec(3));
  // The word times are handed on unchanged, as times in the composition and not relative to the
  // layer's start.
  EXPECT_EQ(first.spokenWords, (std::vector<double>{static_cast<double>(compositeSec(1)),
                                                    static_cast<double>(compositeSec(2))}));
  // The ellipsis takes three bytes in UTF-8, so 45 letters and the ellipsis fill the 48 bytes
  // exactly.
  EXPECT_EQ(c.layers[1].name, std::string(45, 'a') + "\u2026");
  EXPECT_EQ(c.layers[2].name, std::string(48, 'x'));
  // A cut after 45 bytes would leave half of the two-byte character behind, so the cut moves back
  // to byte 44.
  EXPECT_EQ(c.layers[3].name, std::string(44, 'b') + "\u2026");
  EXPECT_TRUE(doc.addCaptionLayers(comp, {}).empty());
  // An empty caption list and an unknown composition both give an empty result.
  EXPECT_TRUE(doc.addCaptionLayers(999, captions).empty());
}

// The text starts at 4 s, not at 0, so a sound placed at the composition's start would be noticed.
TEST(Captions, VoiceoverSitsBeforeTheSpokenLayerAndStartsWithIt) {
  Document doc;
  const ObjectId comp =
      doc.createComp("Main", 1920, 1080, {25, 1}, compositeSec(10), Color{0, 0, 0, 1}, 0, false);
  const ObjectId text = doc.addTextLayer(comp, "Line", "Hi", 50, 0);
  doc.setLayerInOut(comp, text, compositeSec(4), compositeSec(10));
  // The count is taken first because a refused call must not leave an imported sound behind in the
  // project.
  const std::size_t items = doc.project.items.size();
  EXPECT_EQ(doc.addVoiceoverLayer(comp, text, "/tmp/v/voice.wav", 0, "Hi"), 0);
  EXPECT_EQ(doc.addVoiceoverLayer(comp, 999, "/tmp/v/voice.wav", 2.5, "Hi"), 0);
  EXPECT_EQ(doc.project.items.size(), items);

  ObjectId sound = 0;
  expectOneStep(doc, "Generate AI Voiceover", [&] {
    sound = doc.addVoiceoverLayer(comp, text, "/tmp/v/voice.wav", 2.5, "Hi there");
  });
  ASSERT_NE(sound, 0);
  const CompData& c = *doc.project.findComp(comp);
  EXPECT_EQ(layerIds(c), (std::vector<ObjectId>{sound, text}));
  const Layer& l = c.layers[0];
  EXPECT_EQ(l.name, "Hi there");
  EXPECT_EQ(l.in, compositeSec(4));
  // The end comes from the sound's length, 4 s + 2.5 s = 6.5 s, and not from the text layer, which
  // runs on to 10 s.
  EXPECT_EQ(l.out, compositeSec(6.5));
  // The item is named after the file, the layer after the spoken text.
  EXPECT_EQ(doc.project.findItem(l.source)->name, "voice.wav");
}

// ---- saved layer sets ----

LayerSet savedSet() {
  // Builds a set that stands alone: its root composition 1, the footage 2 and the nested
  // composition 3, all with ids that mean something inside the set alone. Several references lead
  // out of it on purpose.
  LayerSet set;
  Item comp;
  comp.id = 1;
  comp.name = "Set";
  CompData c;
  c.width = 1280;
  c.height = 720;
  Layer clip;
  clip.id = 5;
  clip.kind = LayerKind::Footage;
  clip.source = 2;
  clip.out = compositeSec(5);
  clip.transform = defaultTransformProperties({100, 100}, {1280, 720});
  // Copying the clip gives the other layers the same span and the same centred position, (640,
  // 360) in a 1280 × 720 frame.
  Layer nested = clip;
  nested.id = 6;
  nested.kind = LayerKind::Comp;
  nested.source = 3;
  // The parent is the clip's id within the set, so the insert has to translate it to the clip's
  // new id.
  nested.parent = 5;
  Layer solid = clip;
  solid.id = 7;
  solid.kind = LayerKind::Solid;
  solid.source = 0;
  solid.parent = 42; // not saved with the set
  // The size equals the set's own frame, which makes this a full-frame solid that should be
  // refitted on insert.
  solid.contents.push_back(makeProperty("solid.size", "Size", Vec2{1280, 720}));
  c.layers = {clip, nested, solid};
  comp.data = c;
  Item footage;
  footage.id = 2;
  footage.name = "clip";
  FootageData f;
  f.path = "/media/clip.mp4";
  f.video = true;
  footage.data = f;
  Item inner;
  inner.id = 3;
  inner.name = "Inner";
  // Item 9 isn't part of the set, so the inserted copy has to end up at the top level.
  inner.parent = 9;
  CompData ic;
  Layer in;
  in.id = 5; // ids inside the set are the set's own
  in.kind = LayerKind::Footage;
  in.source = 2;
  ic.layers = {in};
  inner.data = ic;
  set.items = {comp, footage, inner};
  set.nextId = 10;
  set.comp = 1;
  return set;
}

// Inserts the same set twice to separate what is shared between the copies from what is made anew.
TEST(LayerSets, SecondInsertReusesFootageAndRenamesTheNestedComposition) {
  Document doc;
  doc.project.nextId = 100;
  const ObjectId comp =
      doc.createComp("Main", 1920, 1080, {25, 1}, compositeSec(10), Color{0, 0, 0, 1}, 0, false);
  const LayerSet set = savedSet();
  std::vector<ObjectId> first;
  // Index 99 lies far past the end of an empty stack and is still accepted.
  expectOneStep(doc, "Add Saved Layers", [&] { first = doc.insertLayerSet(comp, set, 99); });
  ASSERT_EQ(first.size(), 3u);
  const std::vector<ObjectId> second = doc.insertLayerSet(comp, set, 0);
  ASSERT_EQ(second.size(), 3u);

  int footage = 0;
  std::vector<std::string> comps;
  for (const Item& i : doc.project.items) {
    if (i.footage()) ++footage;
    if (i.comp()) comps.push_back(i.name);
  }
  // Two inserts, with a clip layer and a nested composition using the footage in both, still share
  // a single footage item.
  EXPECT_EQ(footage, 1);
  // The nested composition is copied per insert and the second copy gets a free name. The set's
  // root, named Set, is missing here because its layers are inserted, not the item.
  EXPECT_EQ(comps, (std::vector<std::string>{"Main", "Inner", "Inner 2"}));

  const CompData& c = *doc.project.findComp(comp);
  EXPECT_EQ(layerIds(c),
            (std::vector<ObjectId>{second[0], second[1], second[2], first[0], first[1], first[2]}));
  const Layer* clip = doc.project.findLayer(comp, first[0]);
  const Layer* nested = doc.project.findLayer(comp, first[1]);
  const Layer* solid = doc.project.findLayer(comp, first[2]);
  // An unparented layer goes from the centre of the small frame, (640, 360), to the centre of this
  // one.
  EXPECT_EQ(findIn(clip->transform, "transform.position")->value, Value{(Vec2{960, 540})});
  EXPECT_EQ(nested->parent, first[0]);
  EXPECT_EQ(findIn(nested->transform, "transform.position")->value,
            Value{(Vec2{640, 360})}); // moves with its parent
  EXPECT_EQ(solid->parent, 0);
  EXPECT_EQ(solid->contentProperty("solid.size")->value, Value{(Vec2{1920, 1080})});
  const Item* innerCopy = doc.project.findItem(nested->source);
  ASSERT_NE(innerCopy, nullptr);
  EXPECT_EQ(innerCopy->parent, 0);
  // References inside the nested copy are translated too, and lead to the same footage item as the
  // clip layer.
  EXPECT_EQ(innerCopy->comp()->layers[0].source, clip->source);
  EXPECT_NE(innerCopy->comp()->layers[0].id, 5);

  LayerSet empty = set;
  // The root id names no item of the set, so there is nothing to insert.
  empty.comp = 77;
  EXPECT_TRUE(doc.insertLayerSet(comp, empty, 0).empty());
}

// ---- character styles and text animators ----

TEST(TextEdits, StyleRangesAreLimitedToTheText) {
  Document doc;
  const ObjectId comp =
      doc.createComp("Main", 1920, 1080, {25, 1}, compositeSec(10), Color{0, 0, 0, 1}, 0, false);
  const ObjectId text = doc.addTextLayer(comp, "T", "abcdefgh", 50, 0);
  const ObjectId solid = doc.addNull(comp, "N", 1);
  doc.clearHistory();
  const auto bold = [](CharStyle& s) { s.style = "Bold"; };
  // The text has 8 characters, so nothing of the range 9 to 12 is left after limiting it.
  EXPECT_FALSE(doc.changeCharStyle(comp, text, {{9, 12}}, bold, "Bold"));
  // Despite its name, this variable holds a null layer, which has no text to style.
  EXPECT_FALSE(doc.changeCharStyle(comp, solid, {}, bold, "Bold"));
  EXPECT_TRUE(doc.history().empty());
  expectOneStep(doc, "Bold", [&] {
    EXPECT_TRUE(doc.changeCharStyle(comp, text, {{5, 999}}, bold, "Bold"));
  });
  const auto& runs = doc.project.findLayer(comp, text)->charStyles;
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].begin, 5u);
  EXPECT_EQ(runs[0].end, 8u);
  // The range is bold already, so the call reports no change.
  EXPECT_FALSE(doc.changeCharStyle(comp, text, {{5, 8}}, bold, "Bold"));

  // Runs without overrides are dropped, so this list equals the current one.
  std::vector<StyleRun> same = runs;
  same.push_back(StyleRun{0, 2, CharStyle{}});
  EXPECT_FALSE(doc.setCharStyles(comp, text, same, "Styles"));
  // An empty list takes all the styles away, and since a run was present this counts as a change.
  expectOneStep(doc, "Styles", [&] { EXPECT_TRUE(doc.setCharStyles(comp, text, {}, "Styles")); });
}

TEST(TextEdits, AnimatorsCountTextLayersAndRecordOnlyChanges) {
  Document doc;
  const ObjectId comp =
      doc.createComp("Main", 1920, 1080, {25, 1}, compositeSec(10), Color{0, 0, 0, 1}, 0, false);
  const ObjectId a = doc.addTextLayer(comp, "A", "a", 50, 0);
  const ObjectId b = doc.addTextLayer(comp, "B", "b", 50, 1);
  const ObjectId n = doc.addNull(comp, "N", 2);
  qta::Setup setup = qta::defaultSetup();
  // A value other than the default lets the comparison after undo tell this setup from a freshly
  // made one.
  setup.in.delay = 9;
  doc.mutateLayer(comp, b, [&setup](Layer& l) {
    l.textAnimator = setup;
    return true;
  });
  doc.clearHistory();
  expectOneStep(doc, "Apply Text Animator", [&] {
    // The result counts the text layers reached, so b is included although it already has this
    // very setup. The null isn't.
    EXPECT_EQ(doc.applyTextAnimator(comp, {a, b, n}, setup), 2);
  });
  // Layer a alone is recorded, as nothing changed on b.
  EXPECT_EQ(doc.history().back().changes.size(), 1u);
  // Here an unchanged layer isn't counted, unlike in applyTextAnimator above.
  EXPECT_EQ(doc.changeTextAnimator(
                comp, {a}, [](qta::Setup&) {}, "Nothing"),
            0);
  EXPECT_EQ(doc.changeTextAnimator(
                comp, {n}, [](qta::Setup& s) { s.in.delay = 1; }, "X"),
            0);
  EXPECT_EQ(doc.history().size(), 1u);
  expectOneStep(doc, "Remove Text Animator", [&] {
    EXPECT_EQ(doc.removeTextAnimator(comp, {a, n}), 1);
  });
  // The animator is gone by now, so this adds no step and the undo below reverses the removal
  // before it.
  EXPECT_EQ(doc.removeTextAnimator(comp, {a}), 0);
  ASSERT_TRUE(doc.undo());
  EXPECT_EQ(doc.project.findLayer(comp, a)->textAnimator, setup);
}

} // namespace
} // namespace tarn::core

namespace tarn::core {
namespace {

// Lengthens the composition from 5 s to 6 s under a layer that plays at double speed and ran to
// the old end.
TEST(CompositionSettings, RetimedLayerFollowsTheNewEndThroughItsSource) {
  Document doc;
  const ObjectId comp =
      doc.createComp("Main", 1920, 1080, {25, 1}, compositeSec(5), Color{0, 0, 0, 1}, 0, false);
  FootageData f;
  f.path = "/media/clip.mp4";
  f.video = true;
  f.width = 1920;
  f.height = 1080;
  f.rate = Rational{25, 1};
  f.duration = compositeSec(20);
  const ObjectId clip = doc.importFootage("clip", f);
  const ObjectId layer = doc.addLayer(comp, clip, 0);
  // At 200 % the 5 s on the timeline show 10 s of the clip.
  doc.mutateLayer(comp, layer, [](Layer& l) {
    l.effects.push_back(EffectInstance{
        900, "tarn.retime", "", true, {makeProperty("time.speed", "Speed", 200.0)}, ""});
    l.sourceOut = compositeSec(10);
    return true;
  });
  // A copy, not a reference, because it is compared after the layer has been edited and again
  // after undo.
  const Layer before = *doc.project.findLayer(comp, layer);
  ASSERT_EQ(before.out, compositeSec(5));

  Document::CompSettings s;
  s.frameRate = Rational{25, 1};
  s.duration = compositeSec(6);
  ASSERT_TRUE(doc.setCompSettings(comp, s));
  const Layer& after = *doc.project.findLayer(comp, layer);
  EXPECT_EQ(after.out, compositeSec(6));
  // One more second on the timeline uses two seconds of the clip at 200 %, so the source end goes
  // from 10 s to 12 s, well within the 20 s clip.
  EXPECT_EQ(after.sourceOut, before.sourceOut + compositeSec(2));
  ASSERT_TRUE(doc.undo());
  EXPECT_EQ(*doc.project.findLayer(comp, layer), before);
}

// A retimed layer that cannot follow leaves the new settings without a
// refusal of its own to show.
TEST(CompositionSettings, RetimedLayerThatCannotFollowLeavesNoNotice) {
  Document doc;
  const ObjectId comp =
      doc.createComp("Main", 1920, 1080, {25, 1}, compositeSec(5), Color{0, 0, 0, 1}, 0, false);
  FootageData f;
  f.path = "/media/clip.mp4";
  f.video = true;
  f.width = 1920;
  f.height = 1080;
  f.rate = Rational{25, 1};
  f.duration = compositeSec(20);
  const ObjectId layer = doc.addLayer(comp, doc.importFootage("clip", f), 0);
  // Less than a frame of the clip's end is left to play.
  doc.mutateLayer(comp, layer, [](Layer& l) {
    l.effects.push_back(EffectInstance{
        900, "tarn.retime", "", true, {makeProperty("time.speed", "Speed", 200.0)}, ""});
    // Only 0.01 s of the clip remains, while a frame at 25 frames a second lasts 0.04 s.
    l.sourceIn = compositeSec(19.99);
    l.sourceOut = compositeSec(20);
    return true;
  });
  doc.clearNotice();
  // Taking the refusal here discards what the setup may have left, so the checks at the end see
  // the result of setCompSettings alone.
  doc.takeRefusal();
  Document::CompSettings s;
  s.frameRate = Rational{25, 1};
  s.duration = compositeSec(6);
  ASSERT_TRUE(doc.setCompSettings(comp, s));
  EXPECT_EQ(doc.project.findComp(comp)->duration, compositeSec(6));
  // The settings go through as a whole while this layer keeps its old end.
  EXPECT_EQ(doc.project.findLayer(comp, layer)->out, compositeSec(5));
  EXPECT_EQ(doc.notice(), "");
  EXPECT_EQ(doc.takeRefusal(), "");
}

} // namespace
} // namespace tarn::core
