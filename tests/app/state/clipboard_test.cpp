/*
 * Checks what copy, cut and paste do to the document, the selection, the undo label and the status
 * line when the clipboard holds layers, keyframes or layer pieces. Each test starts from one
 * composition with layers A and B, puts something on the clipboard, moves the playhead and pastes.
 * Selected keys and pieces reach the copy command through a RecordingWindow built on the same
 * state, while layers come from the state's own selection. Later steps depend on the clipboard and
 * selection left by earlier ones, so the order of calls within a test matters.
 */
#include "app/recording_window.h"
#include "core/base/property_keys.h"
#include "state_fixture.h"

namespace tarn::app::testing {
namespace {

using Ids = std::vector<core::ObjectId>;

class ClipboardTest : public StateTest {
protected:
  ClipboardTest() {
    comp = addComp("Main");
    a = addLayer("A");
    b = addLayer("B");
  }

  // The 0 fills the place where an effect property carries its effect id, as blurOfA does further
  // down, so this names a property of the layer itself.
  core::PropertyRef opacity(core::ObjectId layer) const {
    return core::PropertyRef{comp, layer, 0, core::keys::transformOpacity};
  }

  // A property that cannot be found gives an empty list, the same answer as a property without
  // keys.
  std::vector<core::Time> keyTimes(const core::PropertyRef& ref) const {
    std::vector<core::Time> times;
    if (const core::Property* p = state->doc().project.findProperty(ref))
      for (const core::Keyframe& k : p->keys)
        times.push_back(k.t);
    return times;
  }

  // Every key gets the same value, so tests tell keys apart by time. The effect key stays empty
  // for a layer's own property and names the kind of effect otherwise.
  AppState::KeyTrack track(const core::PropertyRef& ref, std::vector<double> seconds,
                           core::Value value, std::string effectKey = {}) const {
    AppState::KeyTrack t{ref, std::move(effectKey), {}};
    for (double s : seconds)
      t.keys.push_back(core::Keyframe{core::secondsToTime(s), value});
    return t;
  }

  // Counts in the active composition, which must exist because the pointer is used unchecked.
  std::size_t layerCount() const { return state->time().activeCompData()->layers.size(); }

  core::ObjectId comp = 0, a = 0, b = 0;
};

// A starts at 2 s and B at 3 s. With the playhead at 4 s both move by 2 s, so the copies start at
// 4 s and 5 s.
TEST_F(ClipboardTest, CopiedLayersLandWithTheirEarliestInPointOnThePlayhead) {
  state->doc().setLayerInOut(comp, a, core::secondsToTime(2), core::secondsToTime(4));
  state->doc().setLayerInOut(comp, b, core::secondsToTime(3), core::secondsToTime(5));
  state->viewOptions().setLinkedSelection(false);
  state->selecting().selectLayer(a, false, false);
  state->selecting().selectLayer(b, true, false);
  ASSERT_TRUE(state->copyPaste().copy());
  EXPECT_EQ(state->statusLine().text(), "Copied 2 layers");
  // Taken before the paste, to show that both copies reuse the items their originals already have.
  const std::size_t items = state->doc().project.items.size();

  // Frame 120 is 4 s here, that is 30 frames per second.
  state->time().setFrame(120);
  const core::Time playhead = core::secondsToTime(4);
  state->copyPaste().paste();
  EXPECT_EQ(state->undoLabel(), "Paste Layers");
  // Pasting replaces the selection with the new layers, in the order A, B. The checks below reach
  // the copies through it.
  ASSERT_EQ(state->selection().layerSelection().size(), 2u);
  EXPECT_EQ(state->selection().selectedLayer(), state->selection().layerSelection().front());
  const core::Layer* first =
      state->doc().project.findLayer(comp, state->selection().layerSelection()[0]);
  const core::Layer* second =
      state->doc().project.findLayer(comp, state->selection().layerSelection()[1]);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->in, playhead);
  EXPECT_EQ(second->in, playhead + core::kTicksPerSecond) << "spacing between layers is kept";
  EXPECT_EQ(state->doc().project.items.size(), items) << "same project: no items brought along";
}

TEST_F(ClipboardTest, LayersFromAnotherProjectBringTheirItems) {
  state->selecting().selectLayer(a, false, false);
  ASSERT_TRUE(state->copyPaste().copyLayers());
  EXPECT_EQ(state->statusLine().text(), "Copied 1 layer");
  ASSERT_EQ(state->copyPaste().clipboard().items().size(), 1u);
  // Copied into a string of its own, so the name can still be compared after the project is reset
  // and the clipboard used.
  const std::string solidName = state->copyPaste().clipboard().items().front().name;

  // The clipboard has to survive this reset. The item count is read after it, so the one extra
  // item can only come from the paste.
  state->resetToMainComp();
  const std::size_t before = state->doc().project.items.size();
  state->copyPaste().paste();
  EXPECT_EQ(state->undoLabel(), "Paste Layer");
  EXPECT_EQ(state->doc().project.items.size(), before + 1);
  const core::Layer* pasted = state->doc().project.findLayer(state->navigation().activeComp(),
                                                             state->selection().selectedLayer());
  ASSERT_NE(pasted, nullptr);
  // The pasted layer's source must resolve in the project it now lives in; an id carried over
  // without its item would find nothing.
  const core::Item* source = state->doc().project.findItem(pasted->source);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->name, solidName);
}

TEST_F(ClipboardTest, NestedCompositionsBringWhatTheirLayersNeed) {
  // The new composition becomes the active one, so Deep is added inside it. The test then has to
  // switch back to Main before nesting Inner there.
  const core::ObjectId inner = addComp("Inner");
  addLayer("Deep");
  state->navigation().setActiveComp(comp);
  const core::ObjectId nest = state->doc().addLayer(comp, inner, 0);
  state->selecting().selectLayer(nest, false, false);
  ASSERT_TRUE(state->copyPaste().copyLayers());
  // One layer was copied, yet two items are needed: Inner as its source, and the item behind the
  // layer within Inner. The containing composition comes first.
  ASSERT_EQ(state->copyPaste().clipboard().items().size(), 2u);
  EXPECT_EQ(state->copyPaste().clipboard().items()[0].id, inner);
  EXPECT_EQ(state->copyPaste().clipboard().items()[1].name, "Deep");
}

// B has keys at 2 s and 4 s. The copied keys at 1 s and 1.5 s move by 3 s, so the first replaces
// the key at 4 s and the second lands at 4.5 s, while the key at 2 s stays.
TEST_F(ClipboardTest, KeyframesPasteAtThePlayheadReplacingKeysThere) {
  state->doc().setKeyframe(opacity(b), core::secondsToTime(4), core::Value(10.0));
  state->doc().setKeyframe(opacity(b), core::secondsToTime(2), core::Value(20.0));
  // Copying layers first, then keys: only the keys stay.
  state->selecting().selectLayer(a, false, false);
  ASSERT_TRUE(state->copyPaste().copyLayers());
  testing::RecordingWindow window(*state);
  // Layer A is still selected, so this also shows that selected keys go before selected layers
  // when copying.
  window.selectedKeys = {track(opacity(a), {1.0, 1.5}, core::Value(50.0))};
  ASSERT_TRUE(state->copyPaste().copy());
  EXPECT_EQ(state->statusLine().text(), "Copied 2 keyframes");
  EXPECT_TRUE(state->copyPaste().clipboard().layers().empty());

  // The keys were taken from A, but the selected layer decides where they go.
  state->selecting().selectLayer(b, false, false);
  state->time().setFrame(120); // 4 s
  // A stale layer left on the clipboard would raise this count on paste.
  const std::size_t layers = layerCount();
  state->copyPaste().paste();
  EXPECT_EQ(layerCount(), layers);
  EXPECT_EQ(state->undoLabel(), "Paste Keyframes");
  EXPECT_EQ(keyTimes(opacity(b)),
            (std::vector<core::Time>{core::secondsToTime(2), core::secondsToTime(4),
                                     core::secondsToTime(4.5)}));
  const core::Property* p = state->doc().project.findProperty(opacity(b));
  EXPECT_EQ(std::get<double>(p->keys[1].v), 50.0) << "the key at 4 s was replaced";
}

TEST_F(ClipboardTest, KeyframesOnlyGoWhereTheyFit) {
  // B gets the same effect twice, and blurB1 is the first of the two. That lets the first case
  // tell the first match from a later one.
  const core::ObjectId blurA = state->doc().addEffect(comp, a, "tarn.gaussianBlur");
  const core::ObjectId blurB1 = state->doc().addEffect(comp, b, "tarn.gaussianBlur");
  state->doc().addEffect(comp, b, "tarn.gaussianBlur");
  ASSERT_TRUE(blurA && blurB1);
  const core::ObjectId plain = addLayer("Plain");
  struct Case {
    const char* what;
    AppState::KeyTrack track;
    // An empty list leaves no layer selected, which sends the keys back to the layer they came
    // from.
    Ids targets;
    std::optional<core::PropertyRef> landed; // where the key must appear
    const char* status;
  };
  const core::PropertyRef blurOfA{comp, a, blurA, "amount"};
  const Case cases[] = {
      {"effect keys go to the first effect of that kind",
       track(blurOfA, {1}, core::Value(5.0), "tarn.gaussianBlur"),
       {b},
       core::PropertyRef{comp, b, blurB1, "amount"},
       ""},
      {"a layer without that effect is skipped",
       track(blurOfA, {1}, core::Value(5.0), "tarn.gaussianBlur"),
       {plain},
       std::nullopt,
       "Nothing to paste the keyframes into: select a layer with that property"},
      {"a colour does not go onto a number",
       track(opacity(a), {1}, core::Value(core::Color{1, 0, 0, 1})),
       {b},
       std::nullopt,
       "Nothing to paste the keyframes into: select a layer with that property"},
      {"no selection: the track's own layer",
       track(opacity(a), {1}, core::Value(30.0)),
       {},
       opacity(a),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Successful cases expect an empty status line, so the message of the case before must go
    // first.
    state->statusLine().clear();
    // Filled directly, without a copy, so each case controls the exact track and effect key.
    state->copyPaste().clipboard().holdKeyframes({c.track});
    state->selecting().clearLayerSelection();
    for (core::ObjectId id : c.targets)
      state->selecting().selectLayer(id, true, false);
    // Frame 60 is 2 s, so the single key at 1 s must turn up at 2 s.
    state->time().setFrame(60);
    // Compared after a refused paste: an unchanged revision shows the document was not touched at
    // all.
    const std::int64_t revision = state->doc().revision();
    state->copyPaste().paste();
    EXPECT_EQ(state->statusLine().text(), c.status);
    if (c.landed) {
      // One key exactly. The two successful cases write to different properties, so neither sees
      // the other's key.
      EXPECT_EQ(keyTimes(*c.landed), std::vector<core::Time>{core::secondsToTime(2)});
    } else {
      EXPECT_EQ(state->doc().revision(), revision) << "nothing changed";
    }
  }
}

TEST_F(ClipboardTest, PiecesAreCountedAndRefusalsSummed) {
  core::LayerPieces pieces;
  // Default-made entries are enough here, since the message depends on how many there are of each
  // kind.
  pieces.effects.resize(2);
  pieces.properties.resize(1);
  pieces.textAnimator.emplace();
  state->copyPaste().copyPieces(pieces);
  EXPECT_EQ(state->statusLine().text(), "Copied 2 effects, 1 property and the Text Animator");
  state->copyPaste().copyPieces(core::LayerPieces{});
  EXPECT_EQ(state->statusLine().text(), "Copied 2 effects, 1 property and the Text Animator")
      << "empty pieces change nothing";

  // Three effect ids made up for this test, such as test.missingOne, so that the paste has three
  // refusals to report.
  core::LayerPieces refused;
  for (const char* name : {"One", "Two", "Three"}) {
    core::EffectInstance e;
    e.effect = std::string("test.missing") + name;
    e.name = name;
    refused.effects.push_back(e);
  }
  state->copyPaste().copyPieces(refused);
  state->selecting().selectLayer(a, false, false);
  state->copyPaste().paste();
  // The suffix is 13 characters long, so finding it at size minus 13 means the text ends with it.
  // Three refusals leave one spelled out and two counted.
  EXPECT_EQ(state->statusLine().text().find(" (and 2 more)"),
            state->statusLine().text().size() - 13)
      << state->statusLine().text();

  // The refused pieces are still on the clipboard. Unlike keyframes, pieces have no layer of their
  // own to fall back on.
  state->selecting().clearLayerSelection();
  state->copyPaste().paste();
  EXPECT_EQ(state->statusLine().text(), "Select the layers to paste onto");
}

TEST_F(ClipboardTest, CutDeletesLayersButNeverPieces) {
  core::LayerPieces pieces;
  pieces.expressions.resize(3);
  testing::RecordingWindow window(*state);
  // Layer A is selected as well, so the pieces must win over it, and both layers must still be
  // there afterwards.
  window.pieces = pieces;
  state->selecting().selectLayer(a, false, false);
  state->copyPaste().cut();
  EXPECT_EQ(state->statusLine().text(), "Copied 3 expressions");
  EXPECT_EQ(layerCount(), 2u);

  // With no pieces offered, the same cut now falls through to the selected layer: it goes on the
  // clipboard and is then deleted.
  window.pieces.reset();
  state->copyPaste().cut();
  EXPECT_EQ(state->undoLabel(), "Delete Layer");
  EXPECT_EQ(layerCount(), 1u);
  EXPECT_EQ(state->copyPaste().clipboard().layers().size(), 1u);

  // A is gone by now, so B is the one layer left, and selecting it gives a wrong cut something to
  // delete.
  window.selectedKeys = {track(opacity(b), {1}, core::Value(1.0))};
  state->selecting().selectLayer(b, false, false);
  state->copyPaste().cut();
  // Removing the keys is handed to the window, which counts the requests; the document itself is
  // not checked for it.
  EXPECT_EQ(window.keyDeletes, 1);
  EXPECT_EQ(layerCount(), 1u) << "cutting keys keeps the layer";
}

} // namespace
} // namespace tarn::app::testing
