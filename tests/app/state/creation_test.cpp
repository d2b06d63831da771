#include "app/recorded_dialogs.h"
#include "app/recording_window.h"
#include "core/model/property_sets.h"
#include "state_fixture.h"
#include "ui/menu.h"

namespace tarn::app::testing {
namespace {

class CreationTest : public StateTest {
protected:
  CreationTest() { comp = addComp("Main"); }

  // The id must exist in the current comp, because the result is dereferenced unchecked. Tests
  // that reassign comp make this look in the new composition.
  const core::Layer& layer(core::ObjectId id) { return *state->doc().project.findLayer(comp, id); }
  const core::CompData& compData() { return *state->doc().project.findComp(comp); }

  // Describes one second of footage without writing a file at the path. Sound alone gets size 0 by
  // 0 and audioOnly; a clip with both flags would keep its 64 by 64 picture and not be audioOnly.
  core::ObjectId footageLayer(const std::string& name, bool video, bool sound) {
    core::FootageData f;
    f.path = dir.file(name);
    f.width = video ? 64 : 0;
    f.height = video ? 64 : 0;
    f.video = video;
    f.duration = core::kTicksPerSecond;
    f.audio = sound;
    f.audioOnly = sound && !video;
    const core::ObjectId item = state->doc().importFootage(name, f);
    return state->doc().addLayer(comp, item, 0);
  }

  // The number of entries in the undo history. Tests compare it before and after a command, so the
  // setup steps do not matter.
  std::size_t steps() const { return state->doc().history().size(); }

  core::ObjectId comp = 0;
};

// When several rules could refuse, the first one decides the message. A 2D adjustment layer is
// told that adjustment layers are always 2D, not to switch on its 3D, because that advice could
// not help.
TEST_F(CreationTest, ApplicabilityRulesInOrder) {
  const core::ObjectId solid2D = addLayer("Flat");
  const core::ObjectId solid3D = addLayer("Deep");
  state->doc().setLayerThreeD(comp, solid3D, true, 0);
  const core::ObjectId adjust = state->doc().addAdjustmentLayer(comp, "Adj", 0);
  const core::ObjectId adjust3D = state->doc().addAdjustmentLayer(comp, "Adj3D", 0);
  // Set straight on the layer. The refusal must come from the kind of layer, even if its 3D flag
  // says otherwise.
  state->doc().project.findLayer(comp, adjust3D)->threeD = true;
  const core::ObjectId text = state->doc().addTextLayer(comp, "Words", "Words", 40, 0);
  const core::ObjectId null = state->doc().addNull(comp, "Null 1", 0);
  const core::ObjectId shapeOn =
      state->doc().addShape(comp, core::LayerKind::Rectangle, "Box", core::Vec2{10, 10}, 0);
  // Only this shape gets Physics. Its twin below keeps the default, so the joint cases differ in
  // that flag alone.
  state->doc().project.findLayer(comp, shapeOn)->physics = true;
  const core::ObjectId shapeOff =
      state->doc().addShape(comp, core::LayerKind::Rectangle, "Box off", core::Vec2{10, 10}, 0);
  const core::ObjectId video = footageLayer("clip.mp4", true, false);
  const core::ObjectId sound = footageLayer("song.wav", false, true);

  struct Case {
    const char* what;
    core::ObjectId layer;
    const char* effect;
    bool applies;
    // The loop clears the line before each check, so an empty text means the check wrote nothing.
    const char* message; // the status line afterwards; "" when untouched
  };
  // Refusals come in pairs with an accepted case where possible. The last two rows show that an
  // unknown effect or a missing layer is let through silently: the check refuses only when a rule
  // is known to be broken.
  const Case cases[] = {
      {"3D effect on an adjustment layer", adjust, "tarn.bender3d", false,
       "3D Bender works on 3D layers: adjustment layers are always 2D"},
      {"3D effect on a 3D adjustment layer", adjust3D, "tarn.bender3d", false,
       "3D Bender works on 3D layers: adjustment layers are always 2D"},
      {"Ball Scatter on a 2D adjustment layer", adjust, "tarn.ballScatter", false,
       "Ball Scatter works on 3D layers: adjustment layers are always 2D"},
      {"3D effect on a 2D layer", solid2D, "tarn.bender3d", false,
       "3D Bender works on 3D layers only (switch on the layer's 3D)"},
      {"3D effect on a 3D layer", solid3D, "tarn.bender3d", true, ""},
      {"text effect off a text layer", solid2D, "tarn.textWave", false,
       "Wave works on text layers only"},
      {"text effect on a text layer", text, "tarn.textWave", true, ""},
      {"force off a null", shapeOn, "tarn.physicsAttractor", false,
       "Attractor (Null) goes on a null layer (Null Object in the toolbar or New Layer)"},
      {"force on a null", null, "tarn.physicsExplosion", true, ""},
      {"joint on a shape without Physics", shapeOff, "tarn.physicsPin", false,
       "Pin works on shape, text and SVG layers (with Physics on)"},
      {"joint on a solid", solid2D, "tarn.physicsSpring", false,
       "Spring works on shape, text and SVG layers (with Physics on)"},
      {"joint on a shape with Physics", shapeOn, "tarn.physicsPin", true, ""},
      {"retime on a solid", solid2D, "tarn.retime", false,
       "Retime works on video and sound layers only"},
      {"retime on sound", sound, "tarn.retime", true, ""},
      {"auto cut on sound", sound, "tarn.autoCut", false, "Auto Cut works on video layers only"},
      {"auto cut on video", video, "tarn.autoCut", true, ""},
      {"sound effect on video", video, "tarn.reverb", false, "Reverb works on sound layers only"},
      {"sound effect on sound", sound, "tarn.reverb", true, ""},
      {"picture effect anywhere", solid2D, "tarn.gaussianBlur", true, ""},
      {"unknown effect", solid2D, "tarn.noSuchEffect", true, ""},
      {"missing layer", 9999, "tarn.bender3d", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state->statusLine().clear();
    // Asking whether an effect applies must not edit anything, so the history has to keep its
    // length even for accepted effects.
    const std::size_t before = steps();
    EXPECT_EQ(state->creation().checkEffectApplies(c.layer, c.effect), c.applies);
    EXPECT_EQ(state->statusLine().text(), c.message);
    EXPECT_EQ(steps(), before);
  }
  // Accepted or refused, the question must not switch a layer to 3D; that is left to actually
  // adding the effect.
  EXPECT_FALSE(layer(adjust).threeD);
  EXPECT_FALSE(layer(solid2D).threeD);
}

// Footage is treated differently from an adjustment layer here: instead of refusing, the command
// switches the flat clip to 3D and adds the effect, with both changes in a single undo step.
TEST_F(CreationTest, BallScatterOnAFlatFootageLayerTurnsIt3DInOneStep) {
  const core::ObjectId clip = footageLayer("clip.mp4", true, false);
  state->selection().setSelectedLayer(clip);
  testing::RecordingWindow window(*state);
  const std::size_t before = steps();

  state->creation().addEffect("tarn.ballScatter");

  EXPECT_TRUE(layer(clip).threeD);
  ASSERT_EQ(layer(clip).effects.size(), 1u);
  EXPECT_EQ(layer(clip).effects[0].effect, "tarn.ballScatter");
  // Two changes but one new entry. If they were separate, the single undo below would take back
  // just one of them.
  EXPECT_EQ(steps(), before + 1);
  EXPECT_EQ(state->undoLabel(), "Add Effect");
  EXPECT_EQ(state->statusLine().text(), "Applied Ball Scatter");
  // The status line has already moved on to the Applied message, so the earlier notice is looked
  // up in the log, where it carries a status prefix.
  const auto notice =
      std::find(logLines.begin(), logLines.end(),
                "status: clip.mp4 is 3D now: Ball Scatter puts its balls in 3D space");
  EXPECT_NE(notice, logLines.end());
  EXPECT_EQ(window.panelsShown, std::vector<std::string>{"effectControls"});

  // One undo must bring back both the 2D flag and the empty effect list.
  state->undo();
  EXPECT_FALSE(layer(clip).threeD);
  EXPECT_TRUE(layer(clip).effects.empty());
}

TEST_F(CreationTest, RefusedOrUnselectedEffectsLeaveNoStep) {
  const core::ObjectId solid = addLayer("Flat");
  // Covers both attempts that follow: no layer selected, and a sound effect on a solid.
  const std::size_t before = steps();
  // Id 0 means no layer is selected.
  state->selection().setSelectedLayer(0);
  state->creation().addEffect("tarn.gaussianBlur");
  EXPECT_EQ(state->statusLine().text(), "Select a layer first");

  state->selection().setSelectedLayer(solid);
  state->creation().addEffect("tarn.reverb");
  EXPECT_EQ(state->statusLine().text(), "Reverb works on sound layers only");
  EXPECT_EQ(steps(), before);
  EXPECT_TRUE(layer(solid).effects.empty());

  // Given a layer directly, the command selects it after adding.
  const core::ObjectId other = addLayer("Other");
  // Counted again because setting up the second layer may have added to the history.
  const std::size_t withOther = steps();
  state->creation().addEffectToLayer(other, "tarn.gaussianBlur");
  EXPECT_EQ(state->selection().selectedLayer(), other);
  EXPECT_EQ(layer(other).effects.size(), 1u);
  EXPECT_EQ(state->statusLine().text(), "Applied Gaussian Blur");
  EXPECT_EQ(steps(), withOther + 1);
}

// Adding a mask puts the viewer straight into drawing it, and adding rigging afterwards takes that
// state over. The two halves must run in this order, as the last check needs a drawing in progress
// to end.
TEST_F(CreationTest, AMaskEffectStartsDrawingAndRiggingShowsSetup) {
  const core::ObjectId solid = addLayer("Flat");
  state->selection().setSelectedLayer(solid);
  state->creation().addEffect("tarn.polyMask");
  ASSERT_EQ(layer(solid).effects.size(), 1u);
  // The id given to the new effect; the viewer and the edit target must both point at exactly this
  // one.
  const core::ObjectId mask = layer(solid).effects[0].id;
  EXPECT_EQ(state->viewerTools().maskDrawLayer(), solid);
  EXPECT_EQ(state->viewerTools().maskDrawEffect(), mask);
  EXPECT_EQ(state->viewerTools().tool(), 7);
  EXPECT_EQ(state->targeting().editTarget(solid), (AppState::TargetKey{3, mask}));

  // Both switches are turned on first, so finding them off later proves that adding the rig resets
  // them.
  state->viewerTools().setRigAnimate(true);
  state->viewerTools().setRigBones(true);
  state->creation().addEffect("tarn.rigging");
  EXPECT_FALSE(state->viewerTools().rigAnimate());
  EXPECT_FALSE(state->viewerTools().rigBones());
  EXPECT_EQ(state->viewerTools().tool(), 0);
  // Searching backwards from position 0 can match only at the start, so this compares the
  // beginning of the message and leaves the rest free.
  EXPECT_EQ(state->statusLine().text().rfind("Rigging - Setup:", 0), 0u);
  // The mask stopped being the target, so drawing it ended.
  EXPECT_EQ(state->viewerTools().maskDrawEffect(), 0u);
}

// Each kind has its own count, and the next number is that count plus one. Two solids and two
// adjustment layers give Solid 3, not Solid 5.
TEST_F(CreationTest, NumbersCountLayersOfTheKind) {
  state->creation().addSolid();
  // Kept so that this solid can be removed later, leaving a gap at the low end of the numbers.
  const core::ObjectId firstSolid = state->selection().selectedLayer();
  state->creation().addSolid();
  state->creation().addAdjustmentLayer();
  EXPECT_EQ(layer(state->selection().selectedLayer()).name, "Adjustment Layer 1");
  state->creation().addAdjustmentLayer();
  EXPECT_EQ(layer(state->selection().selectedLayer()).name, "Adjustment Layer 2");
  state->creation().addSolid();
  EXPECT_EQ(layer(state->selection().selectedLayer()).name, "Solid 3");
  EXPECT_EQ(state->undoLabel(), "New Solid");
  // Leaves Solid 2 and Solid 3. Two solids remain, so the next one is again Solid 3, and two
  // layers now share a name.
  state->doc().removeLayer(comp, firstSolid);
  state->creation().addSolid();
  // Counts, not the largest number: two solids remain, so 3 again.
  EXPECT_EQ(layer(state->selection().selectedLayer()).name, "Solid 3");
  EXPECT_EQ(layer(state->selection().selectedLayer()).kind, core::LayerKind::Solid);
  // New layers go on top, which is the front of the list.
  EXPECT_EQ(compData().layers.front().id, state->selection().selectedLayer());

  state->creation().addNull();
  EXPECT_EQ(layer(state->selection().selectedLayer()).name, "Null 1");
  state->creation().addCamera();
  state->creation().addCamera();
  EXPECT_EQ(layer(state->selection().selectedLayer()).name, "Camera 2");
  state->creation().addLight();
  EXPECT_EQ(layer(state->selection().selectedLayer()).name, "Light 1");
  EXPECT_EQ(state->undoLabel(), "New Light");
}

// Unlike solids, these take the largest number found after the name and add one, so Particles 7
// and Particles 2 lead to 8 where counting would give 3.
TEST_F(CreationTest, ParticlesAndShapesNumberAfterTheLargestSuffix) {
  struct Case {
    const char* what;
    std::vector<std::string> existing;
    const char* next;
  };
  // The text after the name is read as far as its digits go: 12b counts as 12, and xyz as 0. A
  // name with nothing after the word has no number to offer.
  const Case cases[] = {
      {"none", {}, "Particles 1"},
      {"after 7", {"Particles 7", "Particles 2"}, "Particles 8"},
      {"a word suffix counts 0", {"Particles xyz"}, "Particles 1"},
      {"leading digits count", {"Particles 12b"}, "Particles 13"},
      {"a short name is ignored", {"Particles"}, "Particles 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh composition for every case keeps the numbers of one case out of the next. It is
    // stored in comp so that layer() looks there too.
    comp = addComp("C");
    for (const std::string& name : c.existing)
      state->doc().addParticles(comp, name, 0);
    // Empties the list of selected layers, so the check at the end shows that the command itself
    // put the new layer in it.
    state->selection().setLayerSelection(state->selection().selectedLayer(), {});
    state->creation().addParticles();
    EXPECT_EQ(layer(state->selection().selectedLayer()).name, c.next);
    EXPECT_EQ(state->selection().layerSelection(),
              std::vector<core::ObjectId>{state->selection().selectedLayer()});
  }

  comp = addComp("Shapes");
  // The 4 in this name makes the next number 5. The word of the new name comes from the shape
  // table, at the same index that is passed to the command.
  state->doc().addPrimitive(comp, 1, "Sphere 4", 0);
  state->creation().addPrimitive(1);
  EXPECT_EQ(layer(state->selection().selectedLayer()).name, core::primitiveShapes()[1] + " 5");
  EXPECT_EQ(state->undoLabel(), "New 3D Shape");
}

// The name and the undo label use the menu's word, so an Ellipse layer is called Circle 1. The
// anchor of the check is the layer's position, which must be half the composition's width and
// height.
TEST_F(CreationTest, ShapesFromTheMenuAreCentredAndNamedByTheirWord) {
  const core::CompData& c = compData();
  struct Case {
    core::LayerKind kind;
    const char* name;
    const char* step;
    core::Vec2 size;
  };
  const Case cases[] = {
      {core::LayerKind::Rectangle, "Rectangle 1", "New Rectangle", {640, 360}},
      {core::LayerKind::Ellipse, "Circle 1", "New Circle", {360, 360}},
      {core::LayerKind::Star, "Star 1", "New Star", {360, 360}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Making the shape and placing it must count as one step together.
    const std::size_t before = steps();
    state->creation().addShapeLayerCentred(k.kind);
    const core::Layer& l = layer(state->selection().selectedLayer());
    EXPECT_EQ(l.name, k.name);
    EXPECT_EQ(l.kind, k.kind);
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(state->undoLabel(), k.step);
    const core::Property* position = l.transformProperty("transform.position");
    ASSERT_NE(position, nullptr);
    // The position can hold other value types, so the pointer is checked before x and y are read.
    const auto* at = std::get_if<core::Vec2>(&position->value);
    ASSERT_NE(at, nullptr);
    EXPECT_DOUBLE_EQ(at->x, c.width / 2.0);
    EXPECT_DOUBLE_EQ(at->y, c.height / 2.0);
  }
}

// Placing text at a point does not open it for typing. The flag of addTextLayer decides that, and
// the window records which layer it was asked to edit.
TEST_F(CreationTest, TextLayerSitsAtThePointWithCaptionSize) {
  testing::RecordingWindow window(*state);
  state->creation().addTextLayerAt(core::Vec2{100, 200});
  const core::Layer& l = layer(state->selection().selectedLayer());
  EXPECT_EQ(l.name, "Text");
  EXPECT_EQ(l.kind, core::LayerKind::Text);
  EXPECT_EQ(state->undoLabel(), "New Text Layer");
  const auto* at = std::get_if<core::Vec2>(&l.transformProperty("transform.position")->value);
  ASSERT_NE(at, nullptr);
  EXPECT_DOUBLE_EQ(at->x, 100);
  EXPECT_DOUBLE_EQ(at->y, 200);
  // Still empty after the first layer, so the single entry expected below belongs to the second
  // one.
  EXPECT_TRUE(window.textEdits.empty());
  state->creation().addTextLayer(true);
  EXPECT_EQ(window.textEdits, std::vector<core::ObjectId>{state->selection().selectedLayer()});
}

TEST_F(CreationTest, NothingIsMadeWithoutAComposition) {
  // Id 0 leaves no composition active. Each command below must then return without a history step
  // and without selecting anything.
  state->navigation().setActiveComp(0);
  const std::size_t before = steps();
  state->creation().addSolid();
  state->creation().addNull();
  state->creation().addParticles();
  state->creation().addTextLayer(false);
  state->creation().addShapeLayerCentred(core::LayerKind::Star);
  state->creation().addPrimitive(0);
  state->creation().addMarkerAtPlayhead();
  EXPECT_EQ(steps(), before);
  EXPECT_EQ(state->selection().selectedLayer(), 0u);

  for (const ui::MenuItem& item : state->creation().newLayerItems()) {
    SCOPED_TRACE(item.label);
    // Says two things at once: real entries are disabled, while the separator, which cannot be
    // chosen, stays enabled.
    EXPECT_EQ(item.enabled, item.separator);
  }
  for (const ui::MenuItem& item : state->creation().primitiveItems())
    EXPECT_FALSE(item.enabled);
}

TEST_F(CreationTest, NewLayerMenuRunsItsCommands) {
  std::vector<ui::MenuItem> items = state->creation().newLayerItems();
  // The count includes the separator, which sits at index 7 with an empty label. The indices used
  // below depend on this order.
  ASSERT_EQ(items.size(), 13u);
  const char* labels[] = {
      "Text", "Solid",  "Rectangle", "Ellipse",  "Star",      "Null Object", "Adjustment Layer",
      "",     "Camera", "Light",     "3D Shape", "3D Model…", "Particles"};
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].label, labels[i]);
    EXPECT_TRUE(items[i].enabled);
  }
  EXPECT_TRUE(items[7].separator);
  ASSERT_EQ(items[10].submenu.size(), core::primitiveShapes().size());
  // The entry labelled Ellipse makes a layer called Circle, since the menu label and the layer
  // name differ.
  items[3].action();
  EXPECT_EQ(layer(state->selection().selectedLayer()).name, "Circle 1");
  // The submenu follows the order of the shape table, so index 2 means the same shape in both.
  items[10].submenu[2].action();
  EXPECT_EQ(layer(state->selection().selectedLayer()).name, core::primitiveShapes()[2] + " 1");

  RecordedFileDialogs dialogs;
  {
    // Lent for this block only. The recorder is declared outside, so it outlives the loan and can
    // be read afterwards.
    const Lend<FileDialogs> lent = state->lend(dialogs);
    items[11].action();
  }
  ASSERT_EQ(dialogs.files.size(), 1u);
  // The model entry asks for one file at a time, with its own dialog kind.
  EXPECT_EQ(dialogs.files[0].kind, 6);
  EXPECT_FALSE(dialogs.files[0].allowMany);
  ASSERT_EQ(dialogs.files[0].filters.size(), 1u);
  // Name and pattern are joined so that one comparison covers both; the pattern lists its
  // extensions separated by a semicolon.
  EXPECT_EQ(dialogs.files[0].filters[0].name + "=" + dialogs.files[0].filters[0].pattern,
            "glTF model=glb;gltf");
}

TEST_F(CreationTest, NewCompositionAndMarkers) {
  // Moved off the start so that frame 0 after the command shows the playhead was reset.
  state->time().setFrame(30);
  testing::RecordingWindow window(*state);
  // Changes just the size of the current defaults; the new composition must then take its width
  // from them.
  core::Document::CompSettings defaults = state->dialogs().newCompDefaults();
  defaults.width = 640;
  defaults.height = 360;
  state->dialogs().setNewCompDefaults(defaults);
  // Read before the command, because the default name uses the number of project items plus one,
  // whatever kind those items are.
  const std::size_t items = state->doc().project.items.size();
  state->creation().newComp();
  const core::CompData* made = state->time().activeCompData();
  ASSERT_NE(made, nullptr);
  EXPECT_NE(state->navigation().activeComp(), comp);
  // The dialog state remembers both the composition that was active before and the one just made.
  EXPECT_EQ(state->dialogs().compBeforeNew(), comp);
  EXPECT_EQ(state->dialogs().lastNewComp(), state->navigation().activeComp());
  EXPECT_EQ(state->selection().selectedItem(), state->navigation().activeComp());
  EXPECT_EQ(state->doc().project.findItem(state->navigation().activeComp())->name,
            "Comp " + std::to_string(items + 1));
  EXPECT_EQ(made->width, 640);
  EXPECT_EQ(state->playback().frame(), 0);
  EXPECT_EQ(state->undoLabel(), "New Composition");
  // The settings panel is requested exactly once, after the composition already exists.
  EXPECT_EQ(window.panelsShown, std::vector<std::string>{"@compsettings"});

  state->time().setFrame(15);
  state->preferences().setNewMarkerColor({1, 0, 0, 1});
  state->creation().addMarkerAtPlayhead();
  state->creation().addMarkerAtPlayhead(); // the same time again replaces it
  // Uses the same conversion from frame to time as the playhead, so the comparison is exact.
  const core::Time t = state->time().frameToTime(15);
  // Two markers were added at frame 15 and one remains.
  ASSERT_EQ(state->time().activeCompData()->markers.size(), 1u);
  EXPECT_EQ(state->time().activeCompData()->markers[0].t, t);
  EXPECT_DOUBLE_EQ(state->time().activeCompData()->markers[0].color.g, 0);
  // The time of the newest marker is also remembered outside the composition's own list.
  EXPECT_EQ(state->marks().lastMarkerTime(), t);
  EXPECT_EQ(state->undoLabel(), "Add Marker");
}

} // namespace
} // namespace tarn::app::testing
