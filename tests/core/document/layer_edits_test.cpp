/*
 * Drives the document's edits on a small hand-built project and checks the layers, values, refusal
 * reasons, notices and undo steps that result. emptyDoc builds that project in memory with fixed
 * item ids, and the tests then call edits on the returned Document and read the outcome back
 * through small lookup helpers. Some tests write to the project directly to set up a state such as
 * physics or a damaged time; those writes go round the history, so step counts taken with them
 * still hold. Effect rows and the model hook are shared by the whole process, so they are
 * registered once or reset. The last part runs a table of edits against a prepared fixture, a new
 * one for each row.
 */
#include "core/document/document.h"
#include "core/document/edit_support.h"
#include "core/document/layer_edits.h"
#include "core/model/effect_def.h"
#include "core/model/effect_rules.h"
#include "core/model/layer_rules.h"
#include "core/model/layer_transform.h"
#include "core/model/model_materials.h"
#include "core/model/transform_sets.h"
#include "core/one_step.h"
#include "effects/catalog/catalogue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace tarn::core {
namespace {

// Times in the tests are written in seconds and turned into the integer ticks of Time here, so
// expected values go through the same conversion as the inputs.
Time layerEditsSec(double s) {
  return secondsToTime(s);
}

// These ids are the ones emptyDoc gives its items. New ids start at 100 there, so nothing an edit
// creates can collide with them, and small numbers such as 77 or 99 can stand for something that
// does not exist.
constexpr ObjectId kComp = 1;
constexpr ObjectId kVideo = 2; // 10 s, 30 fps, picture and sound
constexpr ObjectId kSound = 3; // sound only
constexpr ObjectId kInner = 4; // a composition to nest

// Rows of the effects these tests add; the retime row carries the retime
// parameters, the other one each kind of computed default.
void registerTestEffects() {
  // The definitions go into a table shared by the whole process, while emptyDoc runs for nearly
  // every test. The static initialiser makes the registration happen on the first call and turns
  // the later calls into nothing.
  static const bool once = [] {
    std::vector<EffectDef> defs;
    EffectDef retime;
    retime.match = "tarn.retime";
    retime.name = "Retime";
    retime.params = {sliderParam("time.speed", "Speed", 100, 1, 1000, 1),
                     menuParam("time.curve", "Curve", {"None", "Custom"}, 0),
                     checkboxParam("time.reverse", "Reverse", false),
                     checkboxParam("time.freeze", "Freeze", false),
                     sliderParam("time.freezeFrame", "Freeze Frame", 0, 0, 1e9, 0)};
    defs.push_back(retime);
    EffectDef points;
    points.match = "test.points";
    points.name = "Points";
    // The default is a fraction of the layer rather than a pixel position, and layerPoint asks for
    // it to be worked out when the effect is added. On a 200 × 100 solid, (0.5, 0.5) becomes (0,
    // 0), because a solid's origin is its middle.
    ParamDef centre = pointParam("test.centre", "Centre", {0.5, 0.5});
    centre.layerPoint = true;
    ParamDef above = compPointParam("test.above", "Above");
    above.compPoint = true;
    ParamDef shadow = compPointParam("realShadow.compPosition", "Shadow");
    shadow.compPoint = true;
    ParamDef on = checkboxParam("test.on", "On", false);
    // The stored default is off, yet the box comes up ticked on a layer that makes its own
    // picture. ComputedDefaultsAndRules sees true on a solid and false on a video clip.
    on.onForGenerated = true;
    points.params = {centre, above, shadow, on};
    defs.push_back(points);
    EffectDef threeD;
    threeD.match = "test.threeD";
    // This row and the text row below have no parameters: they are there for their kind alone, so
    // that a flat solid can be shown to refuse both.
    threeD.kind = EffectKind::threeD;
    defs.push_back(threeD);
    EffectDef text;
    text.match = "test.text";
    text.kind = EffectKind::text;
    defs.push_back(text);
    // The rules have to be added while the list is still here, since the next call moves it away.
    effects::addEffectRules(defs);
    addBuiltInEffectDefs(std::move(defs));
    // Real effects come from the catalogue with their rules; a bare row of the
    // same id would hide their parameters from every later test.
    effects::installCatalogue();
    return true;
  }();
  (void)once;
}

// Builds the project by hand rather than through edits, so a new document has no steps from its
// setup. Main keeps the default size, which the tests rely on being 1920 × 1080, and lasts 10 s,
// the same as the video. A test that needs a longer layer, as after slowing a clip down, raises
// the duration first.
Document emptyDoc() {
  registerTestEffects();
  Project p;
  CompData c;
  c.duration = layerEditsSec(10);
  p.items.push_back(Item{kComp, "Main", 0, c});
  FootageData video;
  video.path = "/media/clip.mov";
  video.width = 1920;
  video.height = 1080;
  video.video = true;
  video.audio = true;
  video.duration = layerEditsSec(10);
  p.items.push_back(Item{kVideo, "clip.mov", 0, video});
  FootageData sound;
  sound.path = "/media/voice.wav";
  sound.audio = true;
  sound.audioOnly = true;
  sound.duration = layerEditsSec(8);
  p.items.push_back(Item{kSound, "voice.wav", 0, sound});
  CompData inner;
  inner.width = 640;
  inner.height = 360;
  p.items.push_back(Item{kInner, "Inner", 0, inner});
  // Must stay above the ids set by hand, which are 1 to 4 here and 50 in one later test, or an
  // edit would hand out an id already in use.
  p.nextId = 100;
  return Document(std::move(p));
}

// The layer must exist in Main, as the pointer is not checked. The result refers into the document
// itself, so it follows later changes to that layer; take it again after an edit that adds or
// removes layers, because the list may have moved.
const Layer& layerOf(const Document& d, ObjectId id) {
  return *d.project.findLayer(kComp, id);
}
const CompData& comp(const Document& d) {
  return *d.project.findComp(kComp);
}

// Reads the stored value and not the animated one: for a property with keys, look at the keys
// instead. Effect id 0 in the reference means a property of the layer itself. The property must
// exist, as the pointer is not checked.
Value valueOf(const Document& d, ObjectId layer, std::string_view key) {
  return d.project.findProperty({kComp, layer, 0, std::string(key)})->value;
}

// std::get throws when the property holds another kind of value, so a wrong kind fails the test
// instead of being converted.
double number(const Document& d, ObjectId layer, std::string_view key) {
  return std::get<double>(valueOf(d, layer, key));
}

Vec2 point(const Document& d, ObjectId layer, std::string_view key) {
  return std::get<Vec2>(valueOf(d, layer, key));
}

// ---- new layers ----

TEST(NewLayers, DefaultsInAFullHdComposition) {
  // The expected sizes follow the 1920 × 1080 composition: 378 is 0.35 of the height, the radius
  // 189 is half of that, and the model's 540 is half the height. A change of the default
  // composition size would change these numbers.
  Document d = emptyDoc();
  const ObjectId prim = d.addPrimitive(kComp, 0, "Box", 0);
  EXPECT_EQ(number(d, prim, "geometry.width"), 378);
  EXPECT_EQ(number(d, prim, "geometry.height"), 378);
  EXPECT_EQ(number(d, prim, "geometry.boxDepth"), 378);
  EXPECT_EQ(number(d, prim, "geometry.radius"), 189);
  EXPECT_EQ(number(d, prim, "geometry.tubeRadius"), 64);

  const ObjectId model = d.addModel(kComp, "Model", "/m/robot.glb", 0);
  EXPECT_EQ(number(d, model, "model.size"), 540);
  EXPECT_EQ(std::get<std::string>(valueOf(d, model, "model.file")), "/m/robot.glb");

  // Zoom, focus distance and the distance in front of the composition plane are the same number,
  // so the camera looks at the centre of the plane at z = 0 and has it in focus.
  const ObjectId cam = d.addCamera(kComp, "Camera", 0);
  EXPECT_NEAR(number(d, cam, "camera.zoom"), 2666.66, 0.01);
  EXPECT_NEAR(number(d, cam, "camera.dof.focus"), 2666.66, 0.01);
  EXPECT_NEAR(number(d, cam, "transform.positionZ"), -2666.66, 0.01);
  EXPECT_EQ(point(d, cam, "transform.pointOfInterest"), (Vec2{960, 540}));

  // The light is set off from the centre it points at: x is 0.6 of 1920, y is 0.35 of 1080 and z
  // is -0.45 of 1080. The near comparisons leave room for rounding in those products.
  const ObjectId light = d.addLight(kComp, "Light", 1, 0);
  EXPECT_NEAR(point(d, light, "transform.position").x, 1152, 1e-9);
  EXPECT_NEAR(point(d, light, "transform.position").y, 378, 1e-9);
  EXPECT_NEAR(number(d, light, "transform.positionZ"), -486, 1e-9);
  EXPECT_EQ(point(d, light, "transform.pointOfInterest"), (Vec2{960, 540}));
  EXPECT_EQ(number(d, light, "transform.pointOfInterestZ"), 0);

  const ObjectId particles = d.addParticles(kComp, "Particles", 0);
  EXPECT_EQ(number(d, particles, "particles.space.width"), 1920);
  EXPECT_EQ(number(d, particles, "particles.space.height"), 1080);
  EXPECT_EQ(number(d, particles, "particles.space.depth"), 1920);

  for (ObjectId id : {prim, model, cam, light, particles})
    EXPECT_TRUE(layerOf(d, id).threeD);
  EXPECT_EQ(point(d, prim, "transform.anchorPoint"), (Vec2{0, 0}));
  EXPECT_EQ(point(d, prim, "transform.position"), (Vec2{960, 540}));
}

TEST(NewLayers, ThreeDLayerSwitchesTheFlatRendererInOneStep) {
  Document d = emptyDoc();
  // Layer 0 and effect 0 address a property of the composition itself. Value 2 is the flat 2.5D
  // renderer and 0 the rasterizer, as the notice below shows.
  const PropertyRef engine{kComp, 0, 0, "renderer.engine"};
  ASSERT_TRUE(d.setValue(engine, std::int64_t{2}, 0));
  // The renderer is given a key as well as a value. A switch that changed the value and left the
  // key would still give 2 when evaluated, so the switch has to clear the keys too, and undo has
  // to bring them back.
  ASSERT_TRUE(d.setKeyframe(engine, layerEditsSec(1), std::int64_t{2}));
  // The items alone are kept for comparison, not the whole project: undo does not give back the
  // ids that were used, so nextId differs afterwards.
  const auto before = d.project.items;
  const auto steps = d.history().size();

  // Particles and cameras do not need the rasterizer.
  d.addParticles(kComp, "P", 0);
  d.addCamera(kComp, "C", 0);
  EXPECT_EQ(std::get<std::int64_t>(d.project.findProperty(engine)->value), 2);
  EXPECT_TRUE(d.notice().empty());

  const ObjectId light = d.addLight(kComp, "L", 2, 0);
  const Property& e = *d.project.findProperty(engine);
  EXPECT_EQ(std::get<std::int64_t>(e.value), 0);
  EXPECT_TRUE(e.keys.empty());
  EXPECT_EQ(
      d.notice(),
      "Renderer switched to Tarn's Rasterizer: 3D models, 3D Shapes and lights need it (Tarn's "
      "2.5D draws flat layers and particles only)");
  // Three steps were added: particles, camera and light. The change of renderer is no step of its
  // own but the second change inside "New Light", which is why a single undo takes back both the
  // light and the switch.
  EXPECT_EQ(d.history().size(), steps + 3);
  EXPECT_EQ(d.history().back().name, "New Light");
  EXPECT_EQ(d.history().back().changes.size(), 2u);

  ASSERT_TRUE(d.undo());
  EXPECT_EQ(std::get<std::int64_t>(d.project.findProperty(engine)->value), 2);
  EXPECT_EQ(d.project.findProperty(engine)->keys.size(), 1u);
  EXPECT_FALSE(d.project.findLayer(kComp, light));
  d.undo();
  d.undo();
  EXPECT_EQ(d.project.items, before);
}

// A refused edit says why, once; the reason is not left for a later edit.
TEST(Values, RefusalsCarryTheirReason) {
  Document d = emptyDoc();
  const ObjectId s = d.addSolid(kComp, "S", {1, 1, 1, 1}, {10, 10}, 0);
  struct Case {
    const char* what;
    PropertyRef ref;
    Value value;
    std::string reason;
  };
  const Case cases[] = {
      {"wrong kind",
       {kComp, s, 0, "transform.opacity"},
       std::string("x"),
       "\"Opacity\" takes a number"},
      {"point for a number",
       {kComp, s, 0, "transform.rotation"},
       Vec2{1, 2},
       "\"Rotation\" takes a number"},
      {"missing",
       {kComp, s, 0, "transform.nothing"},
       1.0,
       "there is no property \"transform.nothing\" there"},
  };
  // Both ways of writing a value must give the same reason. takeRefusal hands the reason over and
  // empties it, so the second call has to return an empty string; otherwise a later edit could be
  // blamed for this one.
  for (const Case& c : cases) {
    const auto steps = d.history().size();
    EXPECT_FALSE(d.setValue(c.ref, c.value, 0)) << c.what;
    EXPECT_EQ(d.takeRefusal(), c.reason) << c.what;
    EXPECT_EQ(d.takeRefusal(), "") << c.what;
    EXPECT_FALSE(d.setKeyframe(c.ref, 0, c.value)) << c.what;
    EXPECT_EQ(d.takeRefusal(), c.reason) << c.what;
    EXPECT_EQ(d.history().size(), steps) << c.what;
  }
  EXPECT_TRUE(d.setValue({kComp, s, 0, "transform.opacity"}, 50.0, 0));
  EXPECT_EQ(d.takeRefusal(), "");
}

// The reverse of the switch above. Adding a light changes the renderer by itself, but asking for
// the flat renderer while a light is present is refused, since carrying it out would leave the
// light undrawn.
TEST(NewLayers, SettingFlatRendererWithALightIsRefusedWithANotice) {
  Document d = emptyDoc();
  d.addLight(kComp, "L", 0, 0);
  const auto steps = d.history().size();
  EXPECT_FALSE(d.setValue({kComp, 0, 0, "renderer.engine"}, std::int64_t{2}, 0));
  EXPECT_EQ(
      d.notice(),
      "Tarn's 2.5D draws flat layers only. This comp has 3D models, 3D Shapes or lights: they need "
      "Tarn's Rasterizer or Raytracer.");
  EXPECT_EQ(d.history().size(), steps);
}

TEST(NewLayers, NonFiniteNumbersAreRefusedWithAReason) {
  Document d = emptyDoc();
  const ObjectId n = d.addNull(kComp, "N", 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* match;
    Value value;
  } cases[] = {{"transform.rotation", nan},
               {"transform.rotation", -inf},
               {"transform.position", Vec2{1, nan}}};
  for (const auto& c : cases) {
    const PropertyRef ref{kComp, n, 0, c.match};
    const Project before = d.project;
    const std::size_t steps = d.history().size();
    // The notice is emptied first, so the text found after setValue must come from this case and
    // not from the one before.
    d.clearNotice();
    EXPECT_FALSE(d.setValue(ref, c.value, 0)) << c.match;
    EXPECT_NE(d.notice().find("not a finite number"), std::string::npos) << d.notice();
    EXPECT_FALSE(d.setKeyframe(ref, layerEditsSec(1), c.value)) << c.match;
    // The first key is good and the second is not. The whole list has to be refused, since keeping
    // the good half would leave an animation nobody asked for; the comparison with the earlier
    // project would show it.
    EXPECT_FALSE(d.setKeyframes(ref, {{0, valueOf(d, n, c.match)}, {layerEditsSec(1), c.value}}, 0))
        << c.match;
    EXPECT_EQ(d.project, before);
    EXPECT_EQ(d.history().size(), steps);
  }
  EXPECT_TRUE(d.setValue({kComp, n, 0, "transform.rotation"}, 45.0, 0));
}

TEST(NewLayers, IndexPlacementAndRefusals) {
  Document d = emptyDoc();
  for (int i = 0; i < 3; ++i)
    d.addNull(kComp, "N", 0);
  // Indexes outside the list are brought to its ends: with three layers present, 99 becomes 3,
  // after the last, and -1 becomes 0.
  const ObjectId last = d.addSolid(kComp, "S", {1, 0, 0, 1}, {100, 100}, 99);
  EXPECT_EQ(d.project.layerIndex(kComp, last), 3);
  const ObjectId first = d.addSolid(kComp, "S", {1, 0, 0, 1}, {100, 100}, -1);
  EXPECT_EQ(d.project.layerIndex(kComp, first), 0);

  // Three ways to be refused: a text layer asked for through addShape, a path without vertices,
  // and a composition that does not exist. A refused edit must use up neither an id nor a step, so
  // both counters are noted before.
  const ObjectId next = d.project.nextId;
  const auto steps = d.history().size();
  EXPECT_EQ(d.addShape(kComp, LayerKind::Text, "T", {1, 1}, 0), 0);
  EXPECT_EQ(d.addPathLayer(kComp, "P", Path{}, 0), 0);
  EXPECT_EQ(d.addNull(77, "N", 0), 0);
  EXPECT_EQ(d.project.nextId, next);
  EXPECT_EQ(d.history().size(), steps);

  // A new layer takes nextId, and undo does not hand it out again.
  const ObjectId n = d.addNull(kComp, "N", 0);
  EXPECT_EQ(n, next);
  d.undo();
  EXPECT_EQ(d.addNull(kComp, "N", 0), next + 1);
}

TEST(NewLayers, TimePlacement) {
  Document d = emptyDoc();
  // The playhead stands at 2 s, but in a composition of fixed length it does not matter: the null
  // covers the full 0 to 10 s.
  d.playhead = layerEditsSec(2);
  const ObjectId fixed = d.addNull(kComp, "N", 0);
  EXPECT_EQ(layerOf(d, fixed).in, 0);
  EXPECT_EQ(layerOf(d, fixed).out, layerEditsSec(10));

  // With an automatic duration the solid begins at the playhead and lasts 5 s, so 2 s to 7 s, and
  // its start moves along. A camera still covers the composition from 0, so there is a view before
  // the playhead too.
  d.project.findComp(kComp)->autoDuration = true;
  const ObjectId solid = d.addSolid(kComp, "S", {1, 1, 1, 1}, {10, 10}, 0);
  EXPECT_EQ(layerOf(d, solid).in, layerEditsSec(2));
  EXPECT_EQ(layerOf(d, solid).out, layerEditsSec(7));
  EXPECT_EQ(layerOf(d, solid).start, layerEditsSec(2));
  const ObjectId cam = d.addCamera(kComp, "C", 0);
  EXPECT_EQ(layerOf(d, cam).in, 0);
  EXPECT_EQ(layerOf(d, cam).out, comp(d).duration);
}

TEST(NewLayers, DrawnPathsMoveIntoLayerSpace) {
  Document d = emptyDoc();
  Path path;
  // The points are given in composition space and stored relative to (960, 540): x goes from 1060
  // to 100. The handles of the second vertex are offsets from that vertex, so they must not be
  // shifted, and outY stays 4.
  path.vertices = {PathVertex{960, 540}, PathVertex{1060, 540, 1, 2, 3, 4, 5}};
  path.closed = true;
  const ObjectId closed = d.addPathLayer(kComp, "P", path, 0);
  const Path stored = std::get<Path>(valueOf(d, closed, "shape.path"));
  EXPECT_EQ(stored.vertices[0].x, 0);
  EXPECT_EQ(stored.vertices[1].x, 100);
  EXPECT_EQ(stored.vertices[1].outY, 4);
  EXPECT_EQ(std::get<bool>(valueOf(d, closed, "shape.fill")), true);
  EXPECT_EQ(std::get<bool>(valueOf(d, closed, "shape.stroke")), false);
  // The same points left open: an open path has no inside to fill, so it starts out stroked and
  // unfilled, the reverse of the closed one.
  path.closed = false;
  const ObjectId open = d.addPathLayer(kComp, "P", path, 0);
  EXPECT_EQ(std::get<bool>(valueOf(d, open, "shape.fill")), false);
  EXPECT_EQ(std::get<bool>(valueOf(d, open, "shape.stroke")), true);
}

// ---- layers of project items ----

TEST(ItemLayers, VideoWithSoundBecomesALinkedPair) {
  Document d = emptyDoc();
  // Longer than the 10 s clip, so that the ends checked below come from the clip and not from the
  // composition.
  d.project.findComp(kComp)->duration = layerEditsSec(30);
  const ObjectId picture = d.addLayer(kComp, kVideo, 0);
  ASSERT_NE(picture, 0);
  const Layer& p = layerOf(d, picture);
  // The sound goes directly below the picture. The links have to name each other, because edits
  // such as splitting find the partner through them, and the audio levels belong to the sound
  // layer alone.
  const Layer& s = d.project.findComp(kComp)->layers.at(1);
  EXPECT_EQ(p.streams, LayerStreams::Picture);
  EXPECT_EQ(s.streams, LayerStreams::Sound);
  EXPECT_EQ(p.link, s.id);
  EXPECT_EQ(s.link, p.id);
  EXPECT_EQ(p.out, layerEditsSec(10));
  EXPECT_EQ(s.sourceOut, layerEditsSec(10));
  EXPECT_FALSE(p.contentProperty("audio.levels"));
  EXPECT_TRUE(s.contentProperty("audio.levels"));
  EXPECT_EQ(d.history().back().name, "Add Layer");
}

TEST(ItemLayers, DurationsSolidsAndRefusals) {
  Document d = emptyDoc();
  // The 10 s clip is cut to the 5 s composition. The source end is cut as well, since at normal
  // speed the layer's span and its source range have the same length.
  d.project.findComp(kComp)->duration = layerEditsSec(5);
  const ObjectId clipped = d.addLayer(kComp, kVideo, 0);
  EXPECT_EQ(layerOf(d, clipped).out, layerEditsSec(5));
  EXPECT_EQ(layerOf(d, clipped).sourceOut, layerEditsSec(5));

  // Unlike video footage, a nested composition stays one layer and carries its audio levels
  // itself. Its anchor is the middle of 640 × 360, while the solid below has its origin in the
  // middle and so keeps the anchor (0, 0).
  const ObjectId nested = d.addLayer(kComp, kInner, 0);
  EXPECT_EQ(layerOf(d, nested).kind, LayerKind::Comp);
  EXPECT_TRUE(layerOf(d, nested).contentProperty("audio.levels"));
  EXPECT_EQ(point(d, nested, "transform.anchorPoint"), (Vec2{320, 180}));

  d.project.items.push_back(Item{50, "Red", 0, SolidData{{1, 0, 0, 1}, 400, 300}});
  const ObjectId solid = d.addLayer(kComp, 50, 0);
  EXPECT_EQ(layerOf(d, solid).kind, LayerKind::Solid);
  EXPECT_EQ(point(d, solid, "solid.size"), (Vec2{400, 300}));
  EXPECT_EQ(point(d, solid, "transform.anchorPoint"), (Vec2{0, 0}));

  const auto steps = d.history().size();
  // A composition may not contain itself, directly or through others. The direct case comes first;
  // then Inner is made to hold Main by hand, so that adding Inner to Main would close the circle.
  // Drawing or measuring such a circle would have no end.
  EXPECT_EQ(d.addLayer(kComp, kComp, 0), 0);
  d.project.findComp(kInner)->layers.push_back(Layer{});
  d.project.findComp(kInner)->layers.back().kind = LayerKind::Comp;
  d.project.findComp(kInner)->layers.back().source = kComp;
  EXPECT_EQ(d.addLayer(kComp, kInner, 0), 0); // Inner holds Main
  EXPECT_EQ(d.history().size(), steps);
}

// ---- parenting, mattes, links ----

TEST(Parenting, KeepsTheLayerWhereItIs) {
  Document d = emptyDoc();
  const ObjectId parent = d.addNull(kComp, "Parent", 0);
  const ObjectId child = d.addNull(kComp, "Child", 0);
  // The child has to keep its place on screen, so its position is rewritten in the parent's space:
  // (100, 50) less (40, 10) is (60, 40). The parent is not scaled, so the child's scale of 80
  // stays as it is.
  d.setValue({kComp, parent, 0, "transform.position"}, Vec2{40, 10}, 0);
  d.setValue({kComp, child, 0, "transform.position"}, Vec2{100, 50}, 0);
  d.setValue({kComp, child, 0, "transform.scale"}, Vec2{80, 80}, 0);
  ASSERT_TRUE(d.setLayerParent(kComp, child, parent, 0));
  EXPECT_EQ(d.history().back().name, "Parent");
  EXPECT_EQ(point(d, child, "transform.position"), (Vec2{60, 40}));
  EXPECT_EQ(point(d, child, "transform.scale"), (Vec2{80, 80}));

  // Parent 0 means no parent. The conversion runs the other way and must arrive at the first
  // position again; the small tolerance allows for the rounding of a trip through two matrices.
  ASSERT_TRUE(d.setLayerParent(kComp, child, 0, 0));
  EXPECT_EQ(d.history().back().name, "Unparent");
  EXPECT_NEAR(point(d, child, "transform.position").x, 100, 1e-9);
  EXPECT_NEAR(point(d, child, "transform.position").y, 50, 1e-9);
}

TEST(Parenting, TurnedAndScaledParents) {
  Document d = emptyDoc();
  const ObjectId parent = d.addNull(kComp, "Parent", 0);
  const ObjectId child = d.addNull(kComp, "Child", 0);
  // With the parent at the origin and turned by 90°, the child's rotation becomes 10 - 90 = -80,
  // and its position (100, 0) is turned back by 90° into (0, -100).
  d.setValue({kComp, parent, 0, "transform.position"}, Vec2{0, 0}, 0);
  d.setValue({kComp, parent, 0, "transform.rotation"}, 90.0, 0);
  d.setValue({kComp, child, 0, "transform.position"}, Vec2{100, 0}, 0);
  d.setValue({kComp, child, 0, "transform.rotation"}, 10.0, 0);
  ASSERT_TRUE(d.setLayerParent(kComp, child, parent, 0));
  EXPECT_NEAR(number(d, child, "transform.rotation"), -80, 1e-9);
  EXPECT_NEAR(point(d, child, "transform.position").x, 0, 1e-9);
  EXPECT_NEAR(point(d, child, "transform.position").y, -100, 1e-9);
  // On screen nothing moved.
  const Mat4 w = layerMatrix(d.project, kComp, child, 0);
  // Entries 3 and 7 are the x and y shift: the matrix is stored row by row, with the shift at the
  // end of each row.
  EXPECT_NEAR(w.m[3], 100, 1e-9);
  EXPECT_NEAR(w.m[7], 0, 1e-9);

  const ObjectId big = d.addNull(kComp, "Half", 0);
  const ObjectId other = d.addNull(kComp, "Other", 0);
  // A parent at half size would halve the child on screen, so the child's own scale is doubled
  // from 100 to 200 to make up for it.
  d.setValue({kComp, big, 0, "transform.scale"}, Vec2{50, 50}, 0);
  ASSERT_TRUE(d.setLayerParent(kComp, other, big, 0));
  EXPECT_NEAR(point(d, other, "transform.scale").x, 200, 1e-9);
  EXPECT_NEAR(point(d, other, "transform.scale").y, 200, 1e-9);
}

// 3D layers and cameras keep their world placement (position and
// orientation) when they move under a turned, shifted parent.
TEST(Parenting, ThreeDLayersAndCamerasKeepTheirWorldPlacement) {
  Document d = emptyDoc();
  const ObjectId parent = d.addNull(kComp, "Parent", 0);
  d.setLayerThreeD(kComp, parent, true, 0);
  // The parent is shifted and turned about two axes, and the cube and the camera have turns of
  // their own, so subtracting angles one by one would not give the right result. The conversion
  // has to go through the full matrices.
  d.setValue({kComp, parent, 0, "transform.position"}, Vec2{300, 200}, 0);
  d.setValue({kComp, parent, 0, "transform.rotation"}, 30.0, 0);
  d.setValue({kComp, parent, 0, "transform.rotationY"}, 20.0, 0);
  const ObjectId cube = d.addSolid(kComp, "Cube", {1, 1, 1, 1}, {100, 100}, 0);
  d.setLayerThreeD(kComp, cube, true, 0);
  d.setValue({kComp, cube, 0, "transform.rotationX"}, 15.0, 0);
  d.setValue({kComp, cube, 0, "transform.positionZ"}, 120.0, 0);
  const ObjectId cam = d.addCamera(kComp, "Camera", 0);
  d.setValue({kComp, cam, 0, "transform.rotation"}, 10.0, 0);

  for (ObjectId id : {cube, cam}) {
    const Mat4 before = layerMatrix(d.project, kComp, id, 0);
    ASSERT_TRUE(d.setLayerParent(kComp, id, parent, 0));
    const Mat4 after = layerMatrix(d.project, kComp, id, 0);
    // Twelve entries are the three upper rows, which hold rotation, scale and shift. The fourth
    // row does not depend on the placement.
    for (int i = 0; i < 12; ++i)
      EXPECT_NEAR(after.m[i], before.m[i], 1e-6) << id << " entry " << i;
  }
}

TEST(Parenting, KeyedPositionConvertsEveryKey) {
  Document d = emptyDoc();
  const ObjectId parent = d.addNull(kComp, "Parent", 0);
  const ObjectId child = d.addNull(kComp, "Child", 0);
  d.setValue({kComp, parent, 0, "transform.position"}, Vec2{40, 10}, 0);
  const PropertyRef pos{kComp, child, 0, "transform.position"};
  // The edit is made at 0.5 s, between the keys, yet both keys have to be converted; changing just
  // the value at that time would bend the movement. Each key loses the parent's (40, 10): (0, 0)
  // becomes (-40, -10) and (100, 100) becomes (60, 90).
  d.setKeyframes(pos, {Keyframe{0, Vec2{0, 0}}, Keyframe{layerEditsSec(1), Vec2{100, 100}}}, 0);
  ASSERT_TRUE(d.setLayerParent(kComp, child, parent, layerEditsSec(0.5)));
  const auto& keys = d.project.findProperty(pos)->keys;
  EXPECT_EQ(keys[0].v, (Value{Vec2{-40, -10}}));
  EXPECT_EQ(keys[1].v, (Value{Vec2{60, 90}}));
}

TEST(Parenting, Refusals) {
  Document d = emptyDoc();
  const ObjectId a = d.addNull(kComp, "A", 0);
  const ObjectId b = d.addNull(kComp, "B", 0);
  const ObjectId c = d.addSolid(kComp, "C", {1, 1, 1, 1}, {10, 10}, 0);
  d.setLayerParent(kComp, b, a, 0);
  const auto steps = d.history().size();
  EXPECT_FALSE(d.setLayerParent(kComp, a, a, 0));
  EXPECT_FALSE(d.setLayerParent(kComp, a, b, 0)); // b is a's child
  EXPECT_FALSE(d.setLayerParent(kComp, a, 99, 0));
  // Set directly, without a step, since only the effect of physics on parenting matters here and
  // the step count is compared below.
  d.project.findLayer(kComp, c)->physics = true;
  EXPECT_FALSE(d.setLayerParent(kComp, c, a, 0));
  EXPECT_EQ(d.history().size(), steps);
  // The result counts the layers that end up with the asked parent, not the ones that changed: a
  // can't be its own parent, c has physics, and b counts although nothing is done to it.
  EXPECT_EQ(d.setLayersParent(kComp, {a, b, c}, a, 0), 1); // only b, already parented, succeeds
}

TEST(Mattes, HidesTheMatteAndRefusesSoundOnly) {
  Document d = emptyDoc();
  const ObjectId matte = d.addSolid(kComp, "Matte", {1, 1, 1, 1}, {10, 10}, 0);
  const ObjectId user = d.addSolid(kComp, "User", {1, 1, 1, 1}, {10, 10}, 0);
  const ObjectId voice = d.addLayer(kComp, kSound, 0);
  // A matte needs a picture, so the sound layer can't be one, and a layer can't be its own matte.
  EXPECT_FALSE(d.setLayerMatte(kComp, user, voice, MatteMode::Alpha, 0));
  EXPECT_FALSE(d.setLayerMatte(kComp, user, user, MatteMode::Alpha, 0));
  ASSERT_TRUE(d.setLayerMatte(kComp, user, matte, MatteMode::Luma, 0));
  EXPECT_EQ(d.history().back().name, "Track Matte");
  EXPECT_FALSE(layerOf(d, matte).visible);
  EXPECT_EQ(layerOf(d, user).matte, matte);

  // An empty matte with a mode given changes the mode and leaves the matte layer as it is. That
  // lets a mode be set on several layers that have different mattes.
  EXPECT_EQ(d.setLayersMatte(kComp, {user}, std::nullopt, MatteMode::LumaInverted, 0), 1);
  EXPECT_EQ(layerOf(d, user).matte, matte);
  EXPECT_EQ(layerOf(d, user).matteMode, MatteMode::LumaInverted);
  // Two undos take back the mode change and then the matte. The matte layer is visible again after
  // the second, so hiding it belongs to the step that set the matte.
  d.undo();
  d.undo();
  EXPECT_TRUE(layerOf(d, matte).visible);
  EXPECT_EQ(layerOf(d, user).matte, 0);
}

TEST(Links, RelinkingAndUnlinking) {
  Document d = emptyDoc();
  const ObjectId a = d.addNull(kComp, "A", 0);
  const ObjectId b = d.addNull(kComp, "B", 0);
  const ObjectId c = d.addNull(kComp, "C", 0);
  // Links are pairs. When a is linked to b, its former partner c must lose its link as well, or c
  // would go on naming a layer that no longer names it.
  ASSERT_TRUE(d.linkLayers(kComp, a, c));
  ASSERT_TRUE(d.linkLayers(kComp, a, b));
  EXPECT_EQ(layerOf(d, a).link, b);
  EXPECT_EQ(layerOf(d, b).link, a);
  EXPECT_EQ(layerOf(d, c).link, 0);
  EXPECT_FALSE(d.linkLayers(kComp, a, a));

  // Makes a one-sided link by hand: a names b while b names c. Unlinking a may clear the partner's
  // link only when that link points back to a, so b keeps naming c.
  d.project.findLayer(kComp, b)->link = c; // b now names another layer
  ASSERT_TRUE(d.unlinkLayer(kComp, a));
  EXPECT_EQ(layerOf(d, a).link, 0);
  EXPECT_EQ(layerOf(d, b).link, c);
  EXPECT_FALSE(d.unlinkLayer(kComp, a));
}

// ---- switches and timing ----

TEST(LayerSwitches, RefusalsAndClamps) {
  Document d = emptyDoc();
  const ObjectId cam = d.addCamera(kComp, "C", 0);
  const ObjectId model = d.addModel(kComp, "M", "", 0);
  const ObjectId solid = d.addSolid(kComp, "S", {1, 1, 1, 1}, {10, 10}, 0);
  // Cut to 3 s so that the fade below, with 5 s asked, cannot fit.
  d.setLayerInOut(kComp, solid, 0, layerEditsSec(3));
  const auto steps = d.history().size();
  EXPECT_FALSE(d.setLayerAdjustment(kComp, cam, true));
  EXPECT_FALSE(d.setLayerThreeD(kComp, model, false, 0));
  d.project.findLayer(kComp, solid)->physics = true;
  EXPECT_FALSE(d.setLayerThreeD(kComp, solid, true, 0));
  d.project.findLayer(kComp, solid)->physics = false;
  // Two kinds of no step are covered: the refused switches above, and this shift by zero, which
  // succeeds but changes nothing and so must not be recorded.
  EXPECT_TRUE(d.shiftLayerTime(kComp, solid, 0));
  EXPECT_EQ(d.history().size(), steps);

  // The fade-in of 5 s is held to the layer's 3 s, which leaves 0 of the 1 s fade-out, and the
  // last two numbers are held to -1 and 1.
  ASSERT_TRUE(d.setLayerFade(kComp, solid, false, LayerFade{5, 1, 3, -3}));
  EXPECT_EQ(layerOf(d, solid).pictureFade, (LayerFade{3, 0, 1, -1}));
  // The request is limited before it is compared with the stored fade, so the same request again
  // finds nothing to change, returns false and adds no step.
  EXPECT_FALSE(d.setLayerFade(kComp, solid, false, LayerFade{5, 1, 3, -3}));
  EXPECT_EQ(d.history().size(), steps + 1);
}

// Every refused edit tells its caller why, and records nothing.
TEST(Edits, RefusalsCarryTheirReason) {
  Document d = emptyDoc();
  const ObjectId a = d.addNull(kComp, "A", 0);
  const ObjectId cam = d.addCamera(kComp, "C", 0);
  const ObjectId model = d.addModel(kComp, "M", "", 0);
  const ObjectId solid = d.addSolid(kComp, "S", {1, 1, 1, 1}, {10, 10}, 0);
  const ObjectId adjustment = d.addSolid(kComp, "Adj", {1, 1, 1, 1}, {10, 10}, 0);
  ASSERT_TRUE(d.setLayerAdjustment(kComp, adjustment, true));
  const ObjectId voice = d.addLayer(kComp, kSound, 0);
  const PropertyRef opacity{kComp, solid, 0, "transform.opacity"};
  Document::CompSettings tooWide;
  tooWide.width = 0;
  Document::CompSettings noRate;
  noRate.frameRate = {0, 1};
  struct Case {
    const char* what;
    std::function<bool()> edit;
    std::string reason;
  };
  // Rows run against one shared document, so an edit that was wrongly accepted could also upset
  // the rows after it. The modifier index is counted from 0 while its message counts from 1, so
  // index 2 is reported as number 3.
  const Case cases[] = {
      {"own parent", [&] { return d.setLayerParent(kComp, a, a, 0); },
       "a layer can't be its own ancestor"},
      {"missing parent", [&] { return d.setLayerParent(kComp, a, 99, 0); },
       "the parent is not a layer of this composition"},
      {"parent of physics",
       [&] {
         // Physics is on just for this call. The matte, trim and expression rows use the same
         // solid and have to meet the reason they are about.
         d.project.findLayer(kComp, solid)->physics = true;
         const bool ok = d.setLayerParent(kComp, solid, a, 0);
         d.project.findLayer(kComp, solid)->physics = false;
         return ok;
       },
       "a layer with physics moves on its own: it takes no parent"},
      {"own matte", [&] { return d.setLayerMatte(kComp, solid, solid, MatteMode::Alpha, 0); },
       "a layer can't be its own track matte"},
      {"sound matte", [&] { return d.setLayerMatte(kComp, solid, voice, MatteMode::Alpha, 0); },
       "a track matte and its layer both need a picture"},
      {"model flat", [&] { return d.setLayerThreeD(kComp, model, false, 0); },
       "this kind of layer is always 3D"},
      {"adjustment 3D", [&] { return d.setLayerThreeD(kComp, adjustment, true, 0); },
       "an adjustment layer stays 2D"},
      {"camera adjustment", [&] { return d.setLayerAdjustment(kComp, cam, true); },
       "a camera or light can't be an adjustment layer"},
      {"empty trim",
       [&] { return d.setLayerInOut(kComp, solid, layerEditsSec(2), layerEditsSec(2)); },
       "the trim would leave nothing of the layer"},
      {"inverted work area",
       [&] { return d.setWorkArea(kComp, layerEditsSec(3), layerEditsSec(1)); },
       "the work area must end after it starts, inside the composition"},
      {"no pixels", [&] { return d.setCompSettings(kComp, tooWide); },
       "a composition is 1 to 16384 pixels a side"},
      {"no frame rate", [&] { return d.setCompSettings(kComp, noRate); },
       "a composition needs a frame rate above 0"},
      {"expression on a setting",
       [&] {
         return d.setExpression({kComp, solid, 0, "material.surface"}, "1");
       },
       "\"material.surface\" takes no expression"},
      {"unknown modifier", [&] { return d.addModifier(opacity, "nope"); },
       "there is no modifier called \"nope\""},
      {"missing modifier", [&] { return d.removeModifier(opacity, 2); },
       "\"Opacity\" has no modifier number 3"},
      {"proxy for sound", [&] { return d.setFootageProxy(kSound, "/media/p.mov", "s"); },
       "only video footage takes a proxy"},
  };
  for (const Case& c : cases) {
    const auto steps = d.history().size();
    const auto revision = d.revision();
    // Empties whatever reason may be left, so the one read after the edit was set by that edit.
    d.takeRefusal();
    EXPECT_FALSE(c.edit()) << c.what;
    EXPECT_EQ(d.takeRefusal(), c.reason) << c.what;
    EXPECT_EQ(d.notice(), c.reason) << c.what;
    EXPECT_EQ(d.history().size(), steps) << c.what;
    // The revision is compared as well as the history: a refusal that left no step but still
    // counted as a change would be caught here.
    EXPECT_EQ(d.revision(), revision) << c.what;
  }
}

// Moves whose times would leave the range of Time are refused with a
// message, leaving the layer, its keys and the history as they were.
TEST(LayerSwitches, TimesThatWouldLeaveTheRangeAreRefused) {
  constexpr Time kMax = std::numeric_limits<Time>::max();
  Document d = emptyDoc();
  const ObjectId solid = d.addSolid(kComp, "S", {1, 1, 1, 1}, {10, 10}, 0);
  ASSERT_TRUE(d.setKeyframes({kComp, solid, 0, "transform.rotation"},
                             {Keyframe{0, 0.0}, Keyframe{layerEditsSec(1), 90.0}}, 0));
  // The solid ends at 10 s, so the last of the three moves is too far by a single tick. It guards
  // the exact edge of the check, while the first two overshoot by 10 s and 5 s.
  for (const Time delta : {kMax, kMax - layerEditsSec(5), kMax - layerEditsSec(10) + 1}) {
    const Project before = d.project;
    const std::size_t steps = d.history().size();
    // Here the refusal is an exception rather than a false result. It is caught by hand so that
    // its message can be read, and a move that does not throw is reported as a failure.
    try {
      d.shiftLayerTime(kComp, solid, delta);
      ADD_FAILURE() << "moved by " << delta;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("beyond the range"), std::string::npos) << e.what();
    }
    EXPECT_EQ(d.project, before);
    EXPECT_EQ(d.history().size(), steps);
  }
  // The largest move that fits is made, and the keys keep their order.
  const Time room = kMax - layerOf(d, solid).out;
  ASSERT_TRUE(d.shiftLayerTime(kComp, solid, room));
  EXPECT_EQ(layerOf(d, solid).out, kMax);
  const auto& keys = d.project.findProperty({kComp, solid, 0, "transform.rotation"})->keys;
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_LT(keys[0].t, keys[1].t);

  // New layers at a playhead too late to hold them.
  d.project.findComp(kComp)->autoDuration = true;
  // With an automatic duration new layers start at the playhead, and one tick before the end of
  // Time there is no room for a layer. The count afterwards shows that nothing was left half
  // added, including the sound half of a video.
  d.playhead = kMax - 1;
  const std::size_t layers = comp(d).layers.size();
  EXPECT_THROW(d.addNull(kComp, "N", 0), std::runtime_error);
  EXPECT_THROW(d.addLayer(kComp, kVideo, 0), std::runtime_error);
  EXPECT_EQ(comp(d).layers.size(), layers);
}

TEST(LayerSwitches, TrimNearTheEndOfTimeKeepsTheSourceEnd) {
  // A damaged file can start a layer so late that its source would end past
  // the range of Time; the source end then lies beyond any out point.
  constexpr Time kMax = std::numeric_limits<Time>::max();
  Document d = emptyDoc();
  const ObjectId sound = d.addLayer(kComp, kSound, 0); // 8 s of sound
  ASSERT_NE(sound, 0);
  // The sound lasts 8 s but starts 5 s before the end of Time, so its source would end 3 s past
  // what Time can hold. Start plus length must not be allowed to wrap to a negative time, which
  // would look like a source that ended long ago.
  const Time start = kMax - layerEditsSec(5);
  d.mutateLayer(kComp, sound, [&](Layer& l) {
    l.start = l.in = start;
    l.out = kMax;
    return true;
  });
  // The in point moves by 1 s and the out point is asked for where it already is. It has to stay
  // there, as the source reaches beyond it.
  ASSERT_TRUE(d.setLayerInOut(kComp, sound, start + layerEditsSec(1), kMax)) << d.notice();
  EXPECT_EQ(layerOf(d, sound).in, start + layerEditsSec(1));
  EXPECT_EQ(layerOf(d, sound).out, kMax);
}

TEST(LayerSwitches, LongerCompositionExtendsALateStartingLayer) {
  // The sound's end lies past the range of Time, so it does not hold the
  // layer back when the composition grows.
  constexpr Time kMax = std::numeric_limits<Time>::max();
  Document d = emptyDoc();
  const ObjectId sound = d.addLayer(kComp, kSound, 0);
  ASSERT_NE(sound, 0);
  // The layer is made to end exactly where the composition ends. Such a layer follows when the
  // composition grows from 10 s to 20 s, unless its source runs out, and here the source end is
  // out of reach.
  d.mutateLayer(kComp, sound, [&](Layer& l) {
    l.start = kMax - layerEditsSec(5);
    l.in = 0;
    l.out = comp(d).duration;
    return true;
  });
  Document::CompSettings s;
  s.duration = comp(d).duration + layerEditsSec(10);
  ASSERT_TRUE(d.setCompSettings(kComp, s)) << d.notice();
  EXPECT_EQ(layerOf(d, sound).out, s.duration);
}

TEST(LayerSwitches, DamagedTimesAtTheEndsOfTheRange) {
  // Times a damaged file can hold: spans and offsets between them leave the
  // range of Time. Edits of such layers must neither overflow nor treat a
  // span of centuries as empty.
  constexpr Time kMax = std::numeric_limits<Time>::max();
  constexpr Time kMin = std::numeric_limits<Time>::min();
  // From kMin + 5 to kMax - 5 is more than kMax ticks, so a plain out minus in overflows. The rows
  // combine such spans with starts and source points at either end of the range, once for video
  // and once for sound.
  struct Case {
    const char* what;
    ObjectId item;
    Time start, in, out, sourceIn;
  } cases[] = {
      {"video over all of time", kVideo, kMin + 5, kMin + 5, kMax - 5, 0},
      {"video starting at the end", kVideo, kMax - 5, kMin + 5, kMax - 5, kMax - 5},
      {"sound over all of time", kSound, kMin + 5, kMin + 5, kMax - 5, kMin + 5},
      {"sound starting at the end", kSound, kMax - 5, kMin + 5, kMax - 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Document d = emptyDoc();
    const ObjectId id = d.addLayer(kComp, c.item, 0);
    ASSERT_NE(id, 0);
    d.mutateLayer(kComp, id, [&](Layer& l) {
      l.start = c.start;
      l.in = c.in;
      l.out = c.out;
      l.sourceIn = c.sourceIn;
      // The source range is damaged on purpose too: with a source in of 0 both ends are 0, and
      // with one near kMax the end comes before the beginning. The link is cleared so that the
      // sound partner of a video has no part in what follows.
      l.sourceOut = c.sourceIn / 2;
      l.link = 0;
      return true;
    });
    // The layer lasts centuries: a one-second fade fits.
    ASSERT_TRUE(d.setLayerFade(kComp, id, false, LayerFade{1, 1, 0, 0}));
    EXPECT_EQ(layerOf(d, id).pictureFade.fadeIn, 1);
    EXPECT_EQ(layerOf(d, id).pictureFade.fadeOut, 1);
    // Retiming, trimming and splitting either happen or are refused; a trim
    // or a split leaves layers that end after they begin, and a retimed
    // layer's start stays its in point less its source in point, held at
    // the ends of the range instead of wrapping round.
    const auto startHolds = [&](ObjectId layer) {
      const Layer& l = layerOf(d, layer);
      EXPECT_EQ(l.start, saturatingSub(l.in, l.sourceIn));
    };
    ASSERT_NE(d.retimeEffect(kComp, id, true), 0) << d.notice();
    startHolds(id);
    // Trimming and splitting may refuse such layers, so the checks run only when the edit reports
    // success; splitLayer returns 0 when it refuses.
    if (d.setLayerInOut(kComp, id, c.in + layerEditsSec(1), c.out - layerEditsSec(1))) {
      EXPECT_LT(layerOf(d, id).in, layerOf(d, id).out);
      startHolds(id);
    }
    if (const ObjectId right = d.splitLayer(kComp, id, c.in + layerEditsSec(2))) {
      EXPECT_LT(layerOf(d, id).in, layerOf(d, id).out);
      EXPECT_LT(layerOf(d, right).in, layerOf(d, right).out);
      startHolds(id);
      startHolds(right);
    }
  }
}

TEST(LayerSwitches, ThreeDCapturesTheFlatPlacement) {
  Document d = emptyDoc();
  const ObjectId s = d.addSolid(kComp, "S", {1, 1, 1, 1}, {10, 10}, 0);
  // The solid moves from x = 0 to 100 in one second. Switching to 3D at 0.5 s captures the flat
  // placement at that moment, x = 50, which is entry 2 of the captured matrix.
  d.setKeyframes({kComp, s, 0, "transform.position"},
                 {Keyframe{0, Vec2{0, 0}}, Keyframe{layerEditsSec(1), Vec2{100, 0}}}, 0);
  ASSERT_TRUE(d.setLayerThreeD(kComp, s, true, layerEditsSec(0.5)));
  ASSERT_TRUE(layerOf(d, s).bakedPlace);
  EXPECT_EQ(layerOf(d, s).bakedPlace->m[2], 50);
  ASSERT_TRUE(d.setLayerThreeD(kComp, s, true, layerEditsSec(1)));
  EXPECT_EQ(layerOf(d, s).bakedPlace->m[2], 50); // already 3D: kept
  // Going back to 2D drops the captured placement, so the next switch captures anew: at 1 s x is
  // 100. Without this the layer would come back with the old 50.
  d.setLayerThreeD(kComp, s, false, 0);
  EXPECT_FALSE(layerOf(d, s).bakedPlace);
  d.setLayerThreeD(kComp, s, true, layerEditsSec(1));
  EXPECT_EQ(layerOf(d, s).bakedPlace->m[2], 100);
}

TEST(LayerSwitches, TrimmingFootage) {
  Document d = emptyDoc();
  d.project.findComp(kComp)->duration = layerEditsSec(30);
  // Despite its name this layer is sound. Shifted by 2 s, its 8 s of source cover 2 s to 10 s. The
  // trim to 1–19 s is therefore held to 2–10 s, and one to 12–14 s, which lies wholly outside, is
  // refused.
  const ObjectId still = d.addLayer(kComp, kSound, 0); // sound-only: 8 s of source, not retimable
  d.shiftLayerTime(kComp, still, layerEditsSec(2));
  ASSERT_TRUE(d.setLayerInOut(kComp, still, layerEditsSec(1), layerEditsSec(19)));
  EXPECT_EQ(layerOf(d, still).in, layerEditsSec(2));
  EXPECT_EQ(layerOf(d, still).out, layerEditsSec(10));
  EXPECT_FALSE(d.setLayerInOut(kComp, still, layerEditsSec(12), layerEditsSec(14)));
}

TEST(LayerSwitches, MoveLayerAndMoveLayers) {
  Document d = emptyDoc();
  std::vector<ObjectId> ids;
  for (int i = 0; i < 5; ++i)
    ids.push_back(d.addNull(kComp, "N", i));
  auto order = [&d] {
    std::vector<ObjectId> o;
    for (const Layer& l : comp(d).layers)
      o.push_back(l.id);
    return o;
  };
  // The moved layers arrive together and keep their order among themselves, in one step, so a
  // single undo restores the list.
  ASSERT_TRUE(d.moveLayers(kComp, {ids[1], ids[3]}, 0));
  EXPECT_EQ(order(), (std::vector<ObjectId>{ids[1], ids[3], ids[0], ids[2], ids[4]}));
  EXPECT_EQ(d.history().back().name, "Move Layers");
  d.undo();
  EXPECT_EQ(order(), ids);

  const auto steps = d.history().size();
  // Moving a layer to the index it already has succeeds but records no step. Targets out of range
  // go to the ends: -5 to the front, 1000 to the back.
  EXPECT_TRUE(d.moveLayer(kComp, ids[2], 2));
  EXPECT_EQ(d.history().size(), steps);
  d.moveLayer(kComp, ids[2], -5);
  EXPECT_EQ(order().front(), ids[2]);
  d.moveLayer(kComp, ids[2], 1000);
  EXPECT_EQ(order().back(), ids[2]);
}

// ---- values ----

TEST(Values, ClampKindAndKeys) {
  Document d = emptyDoc();
  const ObjectId s = d.addSolid(kComp, "S", {1, 1, 1, 1}, {10, 10}, 0);
  const PropertyRef opacity{kComp, s, 0, "transform.opacity"};
  // A number beyond the property's range is limited, 150 to 100, whereas a value of the wrong kind
  // is refused: there is no nearest right value for a colour.
  ASSERT_TRUE(d.setValue(opacity, 150.0, 0));
  EXPECT_EQ(number(d, s, "transform.opacity"), 100);
  const auto steps = d.history().size();
  EXPECT_FALSE(d.setValue(opacity, Color{1, 0, 0, 1}, 0));
  EXPECT_EQ(d.history().size(), steps);

  d.setKeyframes(opacity,
                 {Keyframe{0, 10.0, Interpolation::Hold}, Keyframe{layerEditsSec(1), 20.0}}, 0);
  // Once a property has keys, setValue works on the key at the given time. At 0 s it changes the
  // existing key, limited to 100, and leaves that key's Hold alone; at 2 s, where there is no key,
  // it adds a third one.
  ASSERT_TRUE(d.setValue(opacity, 150.0, 0));
  const auto& keys = d.project.findProperty(opacity)->keys;
  EXPECT_EQ(keys[0].v, Value{100.0});
  EXPECT_EQ(keys[0].out, Interpolation::Hold);
  d.setValue(opacity, 30.0, layerEditsSec(2));
  EXPECT_EQ(d.project.findProperty(opacity)->keys.size(), 3u);
}

TEST(Values, ThreeDPartnerGetsAKey) {
  Document d = emptyDoc();
  const ObjectId s = d.addSolid(kComp, "S", {1, 1, 1, 1}, {10, 10}, 0);
  const PropertyRef pos{kComp, s, 0, "transform.position"};
  const PropertyRef z{kComp, s, 0, "transform.positionZ"};
  d.setKeyframes(pos, {Keyframe{0, Vec2{0, 0}}, Keyframe{layerEditsSec(2), Vec2{10, 10}}}, 0);
  d.setKeyframes(z, {Keyframe{0, 0.0}, Keyframe{layerEditsSec(2), 100.0}}, 0);
  // While the layer is 2D a position key stands alone. In 3D the position is split over two
  // properties, so a key in x and y also puts one in z, with the value z has there: 1.5 s of 2 s
  // on the way from 0 to 100 is 75. Without it a later z edit could shift the path at this time.
  d.setValue(pos, Vec2{5, 5}, layerEditsSec(1));
  EXPECT_EQ(d.project.findProperty(z)->keys.size(), 2u); // 2D layer: no partner
  d.setLayerThreeD(kComp, s, true, 0);
  d.setValue(pos, Vec2{5, 5}, layerEditsSec(1.5));
  const Property& zp = *d.project.findProperty(z);
  ASSERT_EQ(zp.keys.size(), 3u);
  EXPECT_EQ(zp.keys[1].t, layerEditsSec(1.5));
  EXPECT_NEAR(std::get<double>(zp.keys[1].v), 75, 1e-9);
}

TEST(Values, KeyframeEdits) {
  Document d = emptyDoc();
  const ObjectId s = d.addSolid(kComp, "S", {1, 1, 1, 1}, {10, 10}, 0);
  const PropertyRef rot{kComp, s, 0, "transform.rotation"};
  // Given out of order and with two keys at 1 s. The list is sorted by time and the later entry
  // wins for a shared time, which leaves 3 at 1 s and 1 at 2 s.
  ASSERT_TRUE(d.setKeyframes(rot,
                             {Keyframe{layerEditsSec(2), 1.0}, Keyframe{layerEditsSec(1), 2.0},
                              Keyframe{layerEditsSec(1), 3.0}},
                             0));
  auto keys = d.project.findProperty(rot)->keys;
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].v, Value{3.0});
  EXPECT_EQ(keys[1].t, layerEditsSec(2));

  // Turning animation off keeps the value shown at the given time: 1.5 s lies halfway between 3
  // and 1, so 2 stays. Doing so again succeeds but adds no step.
  ASSERT_TRUE(d.setAnimated(rot, false, layerEditsSec(1.5)));
  EXPECT_TRUE(d.project.findProperty(rot)->keys.empty());
  EXPECT_EQ(number(d, s, "transform.rotation"), 2.0);
  const auto steps = d.history().size();
  EXPECT_TRUE(d.setAnimated(rot, false, 0));
  EXPECT_EQ(d.history().size(), steps);

  ASSERT_TRUE(d.setKeyframe(rot, layerEditsSec(3), 7.0));
  // Removing the last key must not make the property jump: its value 7 becomes the fixed value. A
  // second removal finds no key and returns false.
  ASSERT_TRUE(d.removeKeyframe(rot, layerEditsSec(3)));
  EXPECT_TRUE(d.project.findProperty(rot)->keys.empty());
  EXPECT_EQ(number(d, s, "transform.rotation"), 7.0);
  EXPECT_FALSE(d.removeKeyframe(rot, layerEditsSec(3)));
}

TEST(Values, MaterialTextureLayerIsHidden) {
  Document d = emptyDoc();
  const ObjectId texture = d.addSolid(kComp, "Tex", {1, 1, 1, 1}, {10, 10}, 0);
  const ObjectId s = d.addSolid(kComp, "S", {1, 1, 1, 1}, {10, 10}, 0);
  d.project.findLayer(kComp, s)->material.push_back(
      makeProperty("material.layer", "Texture", std::int64_t{0}));
  // A layer used as a texture is hidden like a track matte. Hiding belongs to the same step as the
  // value, so a single undo shows it again and clears the reference.
  ASSERT_TRUE(d.setValue({kComp, s, 0, "material.layer"}, std::int64_t{texture}, 0));
  EXPECT_FALSE(layerOf(d, texture).visible);
  d.undo();
  EXPECT_TRUE(layerOf(d, texture).visible);
  EXPECT_EQ(std::get<std::int64_t>(valueOf(d, s, "material.layer")), 0);
}

// An effect instance put on a layer directly, with the given parameters.
ObjectId putEffect(Document& d, ObjectId layer, const char* effect, std::vector<Property> params) {
  // Goes round addEffect, so no defaults are worked out and no rules are asked: the effect has
  // exactly the parameters given, which lets a test choose starting values. It therefore has to
  // take its id from nextId itself.
  EffectInstance e;
  e.id = d.project.nextId++;
  e.effect = effect;
  e.params = std::move(params);
  d.mutateLayer(kComp, layer, [&e](Layer& l) {
    l.effects.push_back(e);
    return true;
  });
  return e.id;
}

TEST(Values, SeparateBlurAxesTakeTheAmountOnlyWhenUntouched) {
  for (bool touched : {false, true}) {
    Document d = emptyDoc();
    const ObjectId s = d.addSolid(kComp, "S", {1, 1, 1, 1}, {10, 10}, 0);
    const ObjectId fx = putEffect(d, s, "tarn.gaussianBlur",
                                  {makeProperty("amount", "Amount", 12.0),
                                   makeProperty("blur.separate", "Separate", false),
                                   makeProperty("blur.amountX", "X", touched ? 3.0 : 0.0),
                                   makeProperty("blur.amountY", "Y", 0.0)});
    // Turning on separate axes copies the amount, keys included, into X and Y, so the picture does
    // not change. That holds only while both axes are still 0: with X at 3, Y stays at 0 without
    // keys. The copy takes value and keys but not the label, so Y keeps its name.
    d.setKeyframe({kComp, s, fx, "amount"}, layerEditsSec(1), 20.0);
    ASSERT_TRUE(d.setValue({kComp, s, fx, "blur.separate"}, true, 0));
    const Property& y = *d.project.findProperty({kComp, s, fx, "blur.amountY"});
    EXPECT_EQ(y.keys.size(), touched ? 0u : 1u);
    EXPECT_EQ(y.value, Value{touched ? 0.0 : 12.0});
    EXPECT_EQ(y.name, "Y");
    d.undo();
    EXPECT_EQ(d.project.findProperty({kComp, s, fx, "blur.amountY"})->value, Value{0.0});
  }
}

TEST(Values, RealShadowPointFollowsTheLightChoice) {
  Document d = emptyDoc();
  const ObjectId s = d.addSolid(kComp, "S", {1, 1, 1, 1}, {10, 10}, 0);
  d.setValue({kComp, s, 0, "transform.position"}, Vec2{100, 50}, 0);
  const ObjectId fx =
      putEffect(d, s, "tarn.realShadow",
                {makeProperty("realShadow.light", "Light", std::int64_t{0}),
                 makeProperty("realShadow.position", "Position", Vec2{0, 0}),
                 makeProperty("realShadow.compPosition", "Comp Position", Vec2{130, 70})});
  // The shadow's point exists in two spaces, and the light choice decides which one is in use.
  // Going from 0 to a light converts the composition point (130, 70) into the layer's space: less
  // the layer's (100, 50), that is (30, 20). Light 77 does not exist; leaving 0 is enough.
  ASSERT_TRUE(d.setValue({kComp, s, fx, "realShadow.light"}, std::int64_t{77}, 0));
  EXPECT_EQ(d.project.findProperty({kComp, s, fx, "realShadow.position"})->value,
            (Value{Vec2{30, 20}}));
  // The layer is moved to the origin first, so the way back has to use its present position: (30,
  // 20) plus (0, 0), and not the (130, 70) it started from.
  d.setValue({kComp, s, 0, "transform.position"}, Vec2{0, 0}, 0);
  ASSERT_TRUE(d.setValue({kComp, s, fx, "realShadow.light"}, std::int64_t{0}, 0));
  EXPECT_EQ(d.project.findProperty({kComp, s, fx, "realShadow.compPosition"})->value,
            (Value{Vec2{30, 20}}));
}

// A plug-in row takes part through its definition alone: it says where it
// may be added and what follows a change of one of its parameters.
TEST(Effects, PluginRowsBringTheirOwnRules) {
  static const bool once = [] {
    EffectDef row;
    row.match = "ofx.test.mirror";
    row.params = {sliderParam("ofx.test.left", "Left", 0, 0, 100, 1),
                  sliderParam("ofx.test.right", "Right", 0, 0, 100, 1)};
    // The two checks differ in when they count: admits decides whether the effect may be added to
    // a layer, fitCheck whether one already there can work now. An empty result from fitCheck
    // means that it can; otherwise the text is the reason shown.
    row.admits = [](const Project&, const Layer& layer) { return layer.kind == LayerKind::Solid; };
    row.fitCheck = [](const EffectPlace& place) -> std::optional<const char*> {
      if (place.layer.adjustment) return "Mirror needs a picture.";
      return std::nullopt;
    };
    // When left is set, the same value follows into right. The follow-up is handed back as data
    // rather than written here, so the document can record it in the same step as the change that
    // caused it.
    row.reactions.emplace_back(
        "ofx.test.left", [](const Project&, const PropertyRef& ref, const Value& v, Time) {
          return std::vector<ParamFollowUp>{
              {{ref.comp, ref.layer, ref.effect, "ofx.test.right"}, std::nullopt, v}};
        });
    std::vector<EffectDef> defs{row};
    addEffectDefs(std::move(defs));
    return true;
  }();
  (void)once;
  Document d = emptyDoc();
  const ObjectId s = d.addSolid(kComp, "S", {1, 1, 1, 1}, {10, 10}, 0);
  const ObjectId n = d.addNull(kComp, "N", 0);
  EXPECT_TRUE(d.effectAllowed(kComp, s, "ofx.test.mirror"));
  EXPECT_FALSE(d.effectAllowed(kComp, n, "ofx.test.mirror"));
  const ObjectId fx = d.addEffect(kComp, s, "ofx.test.mirror");
  ASSERT_NE(fx, 0);
  const std::size_t steps = d.history().size();
  ASSERT_TRUE(d.setValue({kComp, s, fx, "ofx.test.left"}, 40.0, 0));
  EXPECT_EQ(d.history().size(), steps + 1); // one step with its follow-up
  EXPECT_EQ(d.project.findProperty({kComp, s, fx, "ofx.test.right"})->value, Value{40.0});
  // A copy, so that the adjustment switch below is tried without changing the document.
  Layer adjustment = *d.project.findLayer(kComp, s);
  EXPECT_FALSE(
      effectUnavailableReason(d.project, adjustment, *adjustment.findEffect(fx), 0, nullptr));
  adjustment.adjustment = true;
  EXPECT_STREQ(
      *effectUnavailableReason(d.project, adjustment, *adjustment.findEffect(fx), 0, nullptr),
      "Mirror needs a picture.");
}

TEST(Effects, RemovingTheLastTrackerCutsTrackModifiersLoose) {
  Document d = emptyDoc();
  const ObjectId tracked = d.addSolid(kComp, "Tracked", {1, 1, 1, 1}, {10, 10}, 0);
  const ObjectId follower = d.addSolid(kComp, "Follower", {1, 1, 1, 1}, {10, 10}, 0);
  // Two trackers sit on the same layer. A follower may keep its target while one of them is left,
  // so removing the first changes nothing and removing the second clears the reference.
  const ObjectId first = putEffect(d, tracked, "tarn.tracker", {});
  const ObjectId second = putEffect(d, tracked, "tarn.tracker", {});
  Modifier track;
  track.type = "track";
  track.settings = {makeProperty("track.layer", "Layer", std::int64_t{tracked})};
  // The target is keyed as well as set. Clearing the value alone would leave the key naming a
  // layer without a tracker, so the keys have to go too.
  track.settings[0].keys = {Keyframe{0, std::int64_t{tracked}}};
  d.mutateLayer(kComp, follower, [&track](Layer& l) {
    l.transformProperty("transform.position")->modifiers.push_back(track);
    return true;
  });
  // Looks the setting up again on each call and returns a copy, because removals and undo may
  // replace the layer's contents.
  auto target = [&] {
    return *layerOf(d, follower)
                .transformProperty("transform.position")
                ->modifiers[0]
                .setting("track.layer");
  };
  ASSERT_TRUE(d.removeEffect(kComp, tracked, first));
  EXPECT_EQ(target().value, Value{std::int64_t{tracked}});
  ASSERT_TRUE(d.removeEffect(kComp, tracked, second));
  EXPECT_EQ(target().value, Value{std::int64_t{0}});
  EXPECT_TRUE(target().keys.empty());
  d.undo();
  EXPECT_EQ(target().value, Value{std::int64_t{tracked}});
}

TEST(Values, SameModelFileKeepsTheSlotSettings) {
  // Stands in for reading model files: "/b.glb" has two materials, other paths one, and the first
  // has roughness 0.25. The hook is shared by the process, so it is emptied at the end of the
  // test.
  setModelMaterialsHook([](const std::string& path) {
    std::vector<ModelMaterialInfo> list(path == "/b.glb" ? 2 : 1);
    list[0].roughness = 0.25;
    return list;
  });
  Document d = emptyDoc();
  const ObjectId model = d.addModel(kComp, "Robot", "/a.glb", 0);
  const PropertyRef rough{kComp, model, 0, "material.slot.0.roughness"};
  ASSERT_TRUE(d.project.findProperty(rough));
  EXPECT_EQ(d.project.findProperty(rough)->value, Value{0.25});
  ASSERT_TRUE(d.setValue(rough, 0.9, 0));

  const auto steps = d.history().size();
  // Naming the same file again must not rebuild the material slots, or the user's 0.9 would fall
  // back to 0.25. Another file does rebuild them: slot 0 takes its 0.25 and slot 1 appears, and
  // one undo takes back both.
  ASSERT_TRUE(d.setValue({kComp, model, 0, "model.file"}, std::string("/a.glb"), 0));
  EXPECT_EQ(d.project.findProperty(rough)->value, Value{0.9});
  EXPECT_EQ(d.history().size(), steps);

  ASSERT_TRUE(d.setValue({kComp, model, 0, "model.file"}, std::string("/b.glb"), 0));
  EXPECT_EQ(d.project.findProperty(rough)->value, Value{0.25});
  EXPECT_TRUE(d.project.findProperty({kComp, model, 0, "material.slot.1.roughness"}));
  d.undo();
  EXPECT_EQ(d.project.findProperty(rough)->value, Value{0.9});
  EXPECT_FALSE(d.project.findProperty({kComp, model, 0, "material.slot.1.roughness"}));
  setModelMaterialsHook({});
}

// ---- effects and retime ----

TEST(Effects, ComputedDefaultsAndRules) {
  Document d = emptyDoc();
  const ObjectId s = d.addSolid(kComp, "S", {1, 1, 1, 1}, {200, 100}, 0);
  // Moved to the origin so that the expected composition points depend on the effect's defaults
  // and the solid's size, not on where new layers happen to be placed.
  d.setValue({kComp, s, 0, "transform.position"}, Vec2{0, 0}, 0);
  const ObjectId e = d.addEffect(kComp, s, "test.points");
  ASSERT_NE(e, 0);
  auto param = [&](const char* key) { return d.project.findProperty({kComp, s, e, key})->value; };
  EXPECT_EQ(param("test.centre"), (Value{Vec2{0, 0}}));
  EXPECT_EQ(param("test.above"), (Value{Vec2{0, -200}}));
  EXPECT_EQ(param("realShadow.compPosition"), (Value{Vec2{-190, -80}}));
  EXPECT_EQ(param("test.on"), Value{true});

  const ObjectId clip = d.addLayer(kComp, kVideo, 0);
  const ObjectId onClip = d.addEffect(kComp, clip, "test.points");
  EXPECT_EQ(d.project.findProperty({kComp, clip, onClip, "test.on"})->value, Value{false});

  const auto steps = d.history().size();
  EXPECT_EQ(d.addEffect(kComp, s, "test.threeD"), 0);
  EXPECT_EQ(d.addEffect(kComp, s, "test.text"), 0);
  EXPECT_EQ(d.addEffect(kComp, s, "ofx.unknown"), 0);
  // Being allowed and being added are two questions: no rule speaks against an unknown effect, so
  // effectAllowed says yes, but addEffect has no definition to build it from and returns 0.
  EXPECT_TRUE(d.effectAllowed(kComp, s, "ofx.unknown"));
  EXPECT_EQ(d.addEffect(kComp, s, "tarn.retime"), 0); // no time line
  EXPECT_EQ(d.history().size(), steps);
}

TEST(Effects, StackOrderNamesAndSwitches) {
  Document d = emptyDoc();
  const ObjectId s = d.addSolid(kComp, "S", {1, 1, 1, 1}, {10, 10}, 0);
  const ObjectId a = d.addEffect(kComp, s, "test.points");
  const ObjectId b = d.addEffect(kComp, s, "test.points");
  const ObjectId c = d.addEffect(kComp, s, "test.points");
  // Targets are held to the ends of the stack. Unlike moveLayer, moveEffect returns false when the
  // effect is already at the asked place, and renaming to the same name does so too.
  ASSERT_TRUE(d.moveEffect(kComp, s, a, 99));
  EXPECT_EQ(layerOf(d, s).effects.back().id, a);
  ASSERT_TRUE(d.moveEffect(kComp, s, a, -5));
  EXPECT_EQ(layerOf(d, s).effects.front().id, a);
  EXPECT_FALSE(d.moveEffect(kComp, s, a, 0));
  ASSERT_TRUE(d.renameEffect(kComp, s, b, "Mine"));
  EXPECT_FALSE(d.renameEffect(kComp, s, b, "Mine"));
  ASSERT_TRUE(d.setEffectEnabled(kComp, s, c, false));
  EXPECT_EQ(d.history().back().name, "Disable Effect");
  ASSERT_TRUE(d.removeEffect(kComp, s, c));
  EXPECT_FALSE(d.removeEffect(kComp, s, c));
  EXPECT_EQ(layerOf(d, s).effects.size(), 2u);
}

TEST(Retime, SpeedFreezeAndFrames) {
  Document d = emptyDoc();
  d.project.findComp(kComp)->duration = layerEditsSec(30);
  const ObjectId clip = d.addLayer(kComp, kVideo, 0);
  const ObjectId fx = d.retimeEffect(kComp, clip, true);
  ASSERT_NE(fx, 0);
  // Asking for the retime effect again returns the one that is there, while adding a second by
  // name is refused: two speeds on one clip would have no clear meaning.
  EXPECT_EQ(d.retimeEffect(kComp, clip, true), fx);
  EXPECT_EQ(d.addEffect(kComp, clip, "tarn.retime"), 0);
  auto ref = [&](const char* key) { return PropertyRef{kComp, clip, fx, key}; };

  // The clip keeps its 10 s of source and the layer's length gives way: 10 s at 200 percent last 5
  // s, at 50 percent 20 s. The composition was set to 30 s so that it does not cut the longer one.
  ASSERT_TRUE(d.setValue(ref("time.speed"), 200.0, 0));
  EXPECT_EQ(d.history().back().name, "Retime");
  EXPECT_EQ(layerOf(d, clip).out, layerEditsSec(5));
  EXPECT_EQ(layerOf(d, clip).start, -layerOf(d, clip).sourceIn);
  d.setValue(ref("time.speed"), 50.0, 0);
  EXPECT_EQ(layerOf(d, clip).out, layerEditsSec(20));
  EXPECT_FALSE(d.setKeyframe(ref("time.speed"), 0, 80.0)); // never animated

  // Speed 100: composition second 1.4 shows source frame 42.
  d.setValue(ref("time.speed"), 100.0, 0);
  ASSERT_TRUE(d.setValue(ref("time.freeze"), true, layerEditsSec(1.4)));
  EXPECT_EQ(d.project.findProperty(ref("time.freezeFrame"))->value, Value{42.0});
  EXPECT_EQ(layerOf(d, clip).out, layerEditsSec(10));

  struct Case {
    // The clip has 10 s × 30 = 300 frames, numbered 0 to 299, so 1e9 is held to 299 and -3 to 0. A
    // fraction is rounded to the nearest frame, 12.6 to 13.
    double asked, stored;
  } cases[] = {{1e9, 299}, {-3, 0}, {12.6, 13}};
  for (const Case& c : cases) {
    d.setValue(ref("time.freezeFrame"), c.asked, 0);
    EXPECT_EQ(d.project.findProperty(ref("time.freezeFrame"))->value, Value{c.stored}) << c.asked;
  }
  d.setValue(ref("time.freeze"), false, 0);
  d.setValue(ref("time.speed"), 200.0, 0);
  EXPECT_EQ(layerOf(d, clip).out, layerEditsSec(5));
}

TEST(Retime, TrimKeepsTheSourceInsideTheFootage) {
  Document d = emptyDoc();
  const ObjectId clip = d.addLayer(kComp, kVideo, 0);
  const ObjectId fx = d.retimeEffect(kComp, clip, true);
  d.setValue({kComp, clip, fx, "time.speed"}, 200.0, 0);
  // Out at 6 s would play source up to 12 s of 10: the out point comes 1 s earlier.
  ASSERT_TRUE(d.setLayerInOut(kComp, clip, layerEditsSec(1), layerEditsSec(6)));
  const Layer& l = layerOf(d, clip);
  EXPECT_EQ(l.in, layerEditsSec(1));
  EXPECT_EQ(l.out, layerEditsSec(5));
  EXPECT_EQ(l.sourceIn, layerEditsSec(2));
  EXPECT_EQ(l.sourceOut, layerEditsSec(10));
  EXPECT_EQ(l.start, layerEditsSec(-1));
  EXPECT_EQ(d.history().back().name, "Trim Layer");
  // Less than one footage frame left: refused.
  EXPECT_FALSE(d.setLayerInOut(kComp, clip, layerEditsSec(4.99), layerEditsSec(5)));
}

TEST(Retime, SoundOnlyLayerTakesItsSpanAsRange) {
  Document d = emptyDoc();
  const ObjectId voice = d.addLayer(kComp, kSound, 0);
  EXPECT_EQ(layerOf(d, voice).out, layerEditsSec(8));
  // The sound is 8 s long in a 10 s composition. Adding the effect must give it the source range 0
  // to 8 s and leave its length unchanged, as the speed is still 100.
  ASSERT_NE(d.addEffect(kComp, voice, "tarn.retime"), 0);
  EXPECT_EQ(layerOf(d, voice).sourceIn, 0);
  EXPECT_EQ(layerOf(d, voice).sourceOut, layerEditsSec(8));
  EXPECT_EQ(layerOf(d, voice).out, layerEditsSec(8));
}

TEST(Retime, CurveHandlesAreLimited) {
  Document d = emptyDoc();
  const ObjectId clip = d.addLayer(kComp, kVideo, 0);
  // Both coordinates of a handle are held between 0 and 1: -0.2 becomes 0 and 1.4 becomes 1.
  ASSERT_TRUE(d.setRetimeCurve(kComp, clip, {-0.2, 1.4}, {0.5, 0.5}));
  EXPECT_EQ(layerOf(d, clip).retimeCurve[0], (EaseHandle{0, 1}));
}

// ---- split, ripple delete, removal ----

TEST(Split, FadesAndRetimedSource) {
  Document d = emptyDoc();
  d.project.findComp(kComp)->duration = layerEditsSec(30);
  const ObjectId clip = d.addLayer(kComp, kVideo, 0);
  const ObjectId fx = d.retimeEffect(kComp, clip, true);
  d.setValue({kComp, clip, fx, "time.speed"}, 200.0, 0);
  d.setLayerFade(kComp, clip, false, LayerFade{1, 2, 0, 0});
  // A cut at either end of the layer would leave an empty piece, so it is refused with 0. At
  // double speed the clip ends at 5 s.
  EXPECT_EQ(d.splitLayer(kComp, clip, 0), 0);
  EXPECT_EQ(d.splitLayer(kComp, clip, layerEditsSec(5)), 0);
  // One second of the layer is 2 s of source here, so the right piece starts 2 s further into the
  // clip, exactly where the left one stops. The fades go with the outer ends: the left piece keeps
  // the fade-in, the right one the fade-out, and the cut itself has none.
  const ObjectId right = d.splitLayer(kComp, clip, layerEditsSec(1));
  ASSERT_NE(right, 0);
  const Layer& l = layerOf(d, clip);
  const Layer& r = layerOf(d, right);
  EXPECT_EQ(r.sourceIn, l.sourceIn + layerEditsSec(2));
  EXPECT_EQ(l.sourceOut, r.sourceIn);
  EXPECT_EQ(l.pictureFade.fadeIn, 1);
  EXPECT_EQ(l.pictureFade.fadeOut, 0);
  EXPECT_EQ(r.pictureFade.fadeIn, 0);
  EXPECT_EQ(r.pictureFade.fadeOut, 2);
  // The copied effects need ids of their own, since references name an effect by its id. The right
  // piece goes directly above the left one.
  EXPECT_NE(r.effects[0].id, l.effects[0].id);
  EXPECT_EQ(d.project.layerIndex(kComp, right) + 1, d.project.layerIndex(kComp, clip));
}

TEST(Split, SeveralTimesWithALinkedPartner) {
  Document d = emptyDoc();
  const ObjectId picture = d.addLayer(kComp, kVideo, 0);
  const auto pieces =
      d.splitLayers(kComp, picture, {layerEditsSec(5), layerEditsSec(2), layerEditsSec(8)});
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(layerOf(d, pieces[0]).in, layerEditsSec(2));
  EXPECT_EQ(layerOf(d, pieces[2]).in, layerEditsSec(8));
  EXPECT_EQ(comp(d).layers.size(), 8u);
  for (ObjectId id : pieces) {
    const Layer& partner = layerOf(d, layerOf(d, id).link);
    EXPECT_EQ(partner.link, id);
    EXPECT_EQ(partner.in, layerOf(d, id).in);
  }
}

TEST(Split, RippleDelete) {
  struct Case {
    double a, b;
    bool hasAfter;
  } cases[] = {{2, 4, true}, {4, 2, true}, {5, 12, false}};
  for (const Case& c : cases) {
    Document d = emptyDoc();
    const ObjectId s = d.addSolid(kComp, "S", {1, 1, 1, 1}, {10, 10}, 0);
    // Cutting 2–4 s from a 10 s layer leaves 0–2 s and a second piece whose 4–10 s move up to 2–8
    // s. The ends may be given either way round. In the last row the cut reaches past the end, so
    // nothing is left behind it: the layer just ends at 5 s and the result is 0.
    const ObjectId after = d.rippleDelete(kComp, s, layerEditsSec(c.a), layerEditsSec(c.b));
    EXPECT_EQ(d.history().back().name, "Ripple Delete");
    if (!c.hasAfter) {
      EXPECT_EQ(after, 0);
      EXPECT_EQ(layerOf(d, s).out, layerEditsSec(5));
      continue;
    }
    ASSERT_NE(after, 0);
    EXPECT_EQ(layerOf(d, s).in, 0);
    EXPECT_EQ(layerOf(d, s).out, layerEditsSec(2));
    EXPECT_EQ(layerOf(d, after).in, layerEditsSec(2));
    EXPECT_EQ(layerOf(d, after).out, layerEditsSec(8));
    EXPECT_EQ(comp(d).layers.size(), 2u);
  }
}

TEST(Removal, ClearsParentsAndMattes) {
  Document d = emptyDoc();
  const ObjectId parent = d.addNull(kComp, "P", 0);
  const ObjectId child = d.addSolid(kComp, "C", {1, 1, 1, 1}, {10, 10}, 0);
  d.setValue({kComp, parent, 0, "transform.position"}, Vec2{40, 10}, 0);
  d.setLayerParent(kComp, child, parent, 0);
  const ObjectId user = d.addSolid(kComp, "U", {1, 1, 1, 1}, {10, 10}, 0);
  d.setLayerMatte(kComp, user, child, MatteMode::Luma, 0);
  const Mat4 before = layerMatrix(d.project, kComp, child, 0);
  // The child loses its parent but must not move, so its transform is converted before the
  // reference goes; the matrix is compared with the one from before.
  ASSERT_TRUE(d.removeLayer(kComp, parent));
  EXPECT_EQ(layerOf(d, child).parent, 0);
  EXPECT_EQ(layerMatrix(d.project, kComp, child, 0), before);
  ASSERT_TRUE(d.removeLayer(kComp, child));
  // Removing the matte clears the reference but leaves the mode, so a new matte picked later is
  // used as Luma again.
  EXPECT_EQ(layerOf(d, user).matte, 0);
  EXPECT_EQ(layerOf(d, user).matteMode, MatteMode::Luma);
  EXPECT_FALSE(d.removeLayer(kComp, child));
}

// ---- joint lines ----

EffectInstance jointOn(ObjectId id, const char* effect, std::int64_t line) {
  // Makes a joint effect by hand. The order of the parameters matters: ownerWithJoint writes the
  // target by its index 1. Only a rope has a length, which is why it is added last and moves
  // nothing.
  EffectInstance e;
  e.id = id;
  const bool rope = std::string_view(effect) == "tarn.physicsRope";
  const std::string p = rope ? "joint.rope." : "joint.spring.";
  e.effect = effect;
  e.params = {makeProperty(p + "to", "To", std::int64_t{0}),
              makeProperty(p + "target", "Target", Vec2{0, 0}),
              makeProperty(p + "line", "Line", line)};
  if (rope) e.params.push_back(makeProperty("joint.rope.length", "Length", 100.0));
  return e;
}

ObjectId ownerWithJoint(Document& d, const char* name, const char* effect, Vec2 target) {
  // The rectangle is placed at the composition centre, (960, 540), so a target of (960, 840) lies
  // 300 straight below it. The line setting starts at 0, and the tests turn it on through
  // setValue, which is what makes the line layer appear.
  const ObjectId owner = d.addShape(kComp, LayerKind::Rectangle, name, {50, 50}, 0);
  const ObjectId fx = d.project.nextId++;
  EffectInstance e = jointOn(fx, effect, 0);
  e.params[1].value = target;
  d.mutateLayer(kComp, owner, [&e](Layer& l) {
    l.effects.push_back(e);
    return true;
  });
  return owner;
}

TEST(JointLines, SpringLineFollowsItsOwner) {
  Document d = emptyDoc();
  d.addNull(kComp, "Other", 0);
  const ObjectId box = ownerWithJoint(d, "Box", "tarn.physicsSpring", {960, 840});
  const ObjectId fx = layerOf(d, box).effects[0].id;
  ASSERT_TRUE(d.setValue({kComp, box, fx, "joint.spring.line"}, std::int64_t{1}, 0));
  // The new line goes directly below its owner: box at 0, line at 1, the null at 2. lineOf and
  // lineEffect tie it to one joint of one layer, which is how a later synchronisation finds it
  // again.
  ASSERT_EQ(comp(d).layers.size(), 3u);
  const Layer& line = comp(d).layers[1];
  EXPECT_EQ(comp(d).layers[0].id, box);
  EXPECT_EQ(line.name, "Box Spring Line");
  EXPECT_EQ(line.lineOf, box);
  EXPECT_EQ(line.lineEffect, fx);
  const Path path = std::get<Path>(line.contentProperty("shape.path")->value);
  ASSERT_EQ(path.vertices.size(), 2u);
  EXPECT_EQ(path.vertices[1].y - path.vertices[0].y, 300);

  // Deleting the line asks for no line, so none comes back.
  ASSERT_TRUE(d.removeLayer(kComp, line.id));
  EXPECT_EQ(
      std::get<std::int64_t>(d.project.findProperty({kComp, box, fx, "joint.spring.line"})->value),
      0);
  EXPECT_EQ(comp(d).layers.size(), 2u);
  d.undo();
  EXPECT_EQ(comp(d).layers.size(), 3u);
}

TEST(JointLines, RopeTargetLengthAndSag) {
  EXPECT_DOUBLE_EQ(ropeTargetLength(100, 100), 103.5);
  // Halving the second argument changes nothing: the result is 103.5 both times, a little more
  // than the first argument. That slack is what lets a rope hang.
  EXPECT_DOUBLE_EQ(ropeTargetLength(100, 50), 103.5);

  Document d = emptyDoc();
  const ObjectId ball = ownerWithJoint(d, "Ball", "tarn.physicsRope", {1060, 540});
  const ObjectId fx = layerOf(d, ball).effects[0].id;
  ASSERT_TRUE(d.setValue({kComp, ball, fx, "joint.rope.line"}, std::int64_t{2}, 0));
  const Layer& line = comp(d).layers[1];
  EXPECT_EQ(line.name, "Ball Rope Line");
  EXPECT_TRUE(line.physics);
  const Path path = std::get<Path>(line.contentProperty("shape.path")->value);
  // With 33 points, 16 is the middle one. Owner and target are at the same height, 100 apart, so a
  // middle that lies lower than the first point shows the sag.
  ASSERT_EQ(path.vertices.size(), 33u);
  EXPECT_GT(path.vertices[16].y, path.vertices[0].y + 5); // sags downwards
  // Here the rope ends at a fixed point and the value is 1; the next test ties it to a layer and
  // gets 2.
  EXPECT_EQ(std::get<std::int64_t>(line.contentProperty("physics.ropeEnd")->value), 1);
  EXPECT_EQ(std::get<std::int64_t>(line.contentProperty("physics.ropeStartLayer")->value), ball);
}

TEST(JointLines, PlainLinesLosePhysicsAndRopesAttachToTheirTarget) {
  Document d = emptyDoc();
  const ObjectId box = ownerWithJoint(d, "Box", "tarn.physicsSpring", {960, 840});
  const ObjectId spring = layerOf(d, box).effects[0].id;
  d.setValue({kComp, box, spring, "joint.spring.line"}, std::int64_t{1}, 0);
  const ObjectId line = comp(d).layers[1].id;
  // Physics is switched on by hand on a plain line. Synchronising has to switch it off again,
  // since the plain line is drawn between its two ends and must not move on its own.
  d.project.findLayer(kComp, line)->physics = true;
  d.syncJointLines(kComp);
  EXPECT_FALSE(layerOf(d, line).physics);

  // Index 99 puts the anchor at the bottom, so it does not come between the ball at 0 and its rope
  // at 1.
  const ObjectId anchor = d.addNull(kComp, "Anchor", 99);
  const ObjectId ball = ownerWithJoint(d, "Ball", "tarn.physicsRope", {0, 0});
  const ObjectId rope = layerOf(d, ball).effects[0].id;
  d.setValue({kComp, ball, rope, "joint.rope.to"}, std::int64_t{anchor}, 0);
  d.setValue({kComp, ball, rope, "joint.rope.line"}, std::int64_t{2}, 0);
  const Layer& ropeLine = comp(d).layers[1];
  EXPECT_EQ(ropeLine.lineOf, ball);
  EXPECT_EQ(std::get<std::int64_t>(ropeLine.contentProperty("physics.ropeEnd")->value), 2);
  EXPECT_EQ(std::get<std::int64_t>(ropeLine.contentProperty("physics.ropeEndLayer")->value),
            anchor);

  // Turning the line off removes it at the next synchronisation.
  d.setValue({kComp, ball, rope, "joint.rope.line"}, std::int64_t{0}, 0);
  for (const Layer& l : comp(d).layers)
    EXPECT_NE(l.lineOf, ball);
}

TEST(JointLines, DuplicateLinesAreRemoved) {
  Document d = emptyDoc();
  const ObjectId box = ownerWithJoint(d, "Box", "tarn.physicsSpring", {960, 840});
  const ObjectId fx = layerOf(d, box).effects[0].id;
  d.setValue({kComp, box, fx, "joint.spring.line"}, std::int64_t{1}, 0);
  const ObjectId first = comp(d).layers[1].id;
  // The copy carries the same lineOf and lineEffect as the original, so for a moment one joint has
  // two lines. The synchronisation keeps the first in layer order and removes the other.
  const auto copies = d.duplicateLayers(kComp, {first});
  // The copy stands before the original; it is the one that stays.
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(d.project.findLayer(kComp, copies[0]));
  EXPECT_FALSE(d.project.findLayer(kComp, first));
}

// ---- copies ----

TEST(Copies, UniqueNames) {
  struct Case {
    const char* name;
    std::vector<const char*> others;
    const char* expected;
  } cases[] = {
      {"Solid", {}, "Solid 2"},
      {"Solid 1", {"Solid 4"}, "Solid 5"},
      {"Layer 10", {"Layer 3"}, "Layer 11"},
      {"2024", {}, "2024 2"},
      {"Title 2b", {}, "Title 2b 2"},
      {"Solid 1", {"Solid 1x"}, "Solid 2"},
  };
  // A number after a space counts as a running number, and the result is one more than the highest
  // in the series: 1 and 4 give 5, and 10 with 3 gives 11, compared as numbers. "2024" has no text
  // before it and "2b" is not a number, so both are whole names that get a 2. "Solid 1x" does not
  // belong to the series of "Solid 1".
  for (const Case& c : cases) {
    CompData comp;
    Layer l;
    l.name = c.name;
    comp.layers.push_back(l);
    for (const char* o : c.others) {
      l.name = o;
      comp.layers.push_back(l);
    }
    EXPECT_EQ(uniqueLayerName(comp, c.name), c.expected) << c.name;
  }
}

TEST(Copies, DuplicateKeepsOuterReferencesAndFollowsInnerOnes) {
  Document d = emptyDoc();
  const ObjectId outer = d.addNull(kComp, "Outer", 0);
  const ObjectId parent = d.addNull(kComp, "Solid 1", 0);
  const ObjectId child = d.addNull(kComp, "Solid 2", 0);
  d.setLayerParent(kComp, parent, outer, 0);
  d.setLayerParent(kComp, child, parent, 0);
  // References between copied layers must lead to the copies, while a reference to a layer outside
  // the set stays: the child's copy hangs on the parent's copy, and that one still on Outer.
  const auto copies = d.duplicateLayers(kComp, {child, parent});
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(d.history().back().name, "Duplicate Layers");
  // In composition order: child's copy first.
  const Layer& childCopy = layerOf(d, copies[0]);
  const Layer& parentCopy = layerOf(d, copies[1]);
  EXPECT_EQ(childCopy.parent, parentCopy.id);
  EXPECT_EQ(parentCopy.parent, outer);
  // Both names are worked out from the layers as they were before the edit: the highest number is
  // 2, so both copies become "Solid 3".
  EXPECT_EQ(childCopy.name, "Solid 3");
  EXPECT_EQ(parentCopy.name, "Solid 3");
  EXPECT_EQ(d.project.layerIndex(kComp, copies[0]) + 1, d.project.layerIndex(kComp, child));
}

TEST(Copies, PasteMapsItemsAndClearsForeignReferences) {
  Document d = emptyDoc();
  Layer pasted;
  // The layer and its effect have the same id on purpose, so that the fresh ids must tell them
  // apart. Parent 77 is not among the pasted layers and has to be cleared, since in this project
  // that id could belong to something else.
  pasted.id = 5;
  pasted.name = "Pasted";
  pasted.kind = LayerKind::Footage;
  pasted.source = 900;
  pasted.parent = 77;
  pasted.effects.emplace_back().id = 5;
  pasted.effects.back().effect = "test.points";
  FootageData same;
  // The item is recognised by its path: source 900 is mapped to the clip that is already there,
  // and no second footage item is made.
  same.path = "/media/clip.mov";
  const std::vector<Item> items = {Item{900, "clip", 0, same}};
  const auto before = d.project.items.size();
  const auto ids = d.pasteLayers(kComp, {pasted}, items, 50);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(d.project.items.size(), before); // the footage was already there
  const Layer& l = layerOf(d, ids[0]);
  EXPECT_EQ(l.source, kVideo);
  EXPECT_EQ(l.parent, 0);
  EXPECT_NE(l.effects[0].id, l.id);
  EXPECT_EQ(d.history().back().name, "Paste Layer");
  const auto again = d.pasteLayers(kComp, {pasted}, items, 0);
  EXPECT_NE(again[0], ids[0]);
}

TEST(Copies, PastedCompositionGetsFreshLayerAndEffectIds) {
  Document d = emptyDoc();
  const ObjectId existing = d.addNull(kComp, "N", 0);
  CompData inner;
  Layer a;
  a.id = existing; // the same id as a layer already in the project
  a.effects.emplace_back().id = existing + 1;
  a.effects.back().effect = "test.points";
  Layer b;
  b.id = existing + 2;
  b.parent = existing;
  inner.layers = {a, b};
  Layer pasted;
  pasted.id = 1;
  pasted.kind = LayerKind::Comp;
  pasted.source = 500;
  // The ids inside the pasted composition clash with the project's. Everything in it has to be
  // renumbered from here on, with the reference from b to a following, and nextId must end up
  // above them all so that later edits do not repeat one.
  const ObjectId firstFresh = d.project.nextId;
  d.pasteLayers(kComp, {pasted}, {Item{500, "Pre-comp", 9, inner}}, 0);

  const Item& added = d.project.items.back();
  ASSERT_TRUE(added.comp());
  EXPECT_EQ(added.parent, 0);
  const auto& layers = added.comp()->layers;
  EXPECT_GE(layers[0].id, firstFresh);
  EXPECT_GE(layers[1].id, firstFresh);
  EXPECT_GE(layers[0].effects[0].id, firstFresh);
  EXPECT_EQ(layers[1].parent, layers[0].id);
  EXPECT_GT(d.project.nextId, layers[1].id);
  EXPECT_GT(d.project.nextId, layers[0].effects[0].id);
  EXPECT_EQ(layerOf(d, d.project.findComp(kComp)->layers[0].id).source, added.id);
}

TEST(Copies, InsertDropsCompositionsThatWouldHoldThemselves) {
  Document d = emptyDoc();
  Layer self;
  self.kind = LayerKind::Comp;
  self.source = kComp;
  const auto steps = d.history().size();
  // The only layer given would put Main inside itself. It is dropped, and since nothing is left to
  // insert there is no step either.
  EXPECT_TRUE(d.insertLayerCopies(kComp, {self}, 0).empty());
  EXPECT_EQ(d.history().size(), steps);
}

// ---- every edit kind: one step; undo and redo restore exactly ----

struct Fixture {
  Document doc = emptyDoc();
  ObjectId solid = 0, null = 0, clip = 0, text = 0, fx = 0, retime = 0;
  // Holds what the edits in the table need: the 3D text for the switch back to 2D and for physics,
  // a linked video with a retime effect for trimming and splitting, and a second effect on the
  // solid so that the first can move. The history is cleared last, so the edit under test starts
  // from an empty one.
  Fixture() {
    doc.project.findComp(kComp)->duration = layerEditsSec(30);
    solid = doc.addSolid(kComp, "Solid 1", {1, 0, 0, 1}, {100, 100}, 0);
    null = doc.addNull(kComp, "Null", 0);
    clip = doc.addLayer(kComp, kVideo, 0);
    text = doc.addTextLayer(kComp, "Title", "Hello", 40, 0);
    doc.setLayerThreeD(kComp, text, true, 0);
    fx = doc.addEffect(kComp, solid, "test.points");
    doc.addEffect(kComp, solid, "test.points");
    retime = doc.retimeEffect(kComp, clip, true);
    doc.setLayerFade(kComp, solid, false, LayerFade{1, 1, 0, 0});
    doc.clearHistory();
  }
};

TEST(EditKinds, OneStepAndExactUndoRedo) {
  struct Case {
    const char* step;
    std::function<void(Fixture&)> edit;
    std::function<void(Fixture&)> prepare =
        {}; // state put in place before the edit, outside any step
  };
  const std::vector<Case> cases = {
      {"New Solid",
       [](Fixture& f) {
         f.doc.addSolid(kComp, "S", {1, 1, 1, 1}, {10, 10}, 1);
       }},
      {"New Adjustment Layer", [](Fixture& f) { f.doc.addAdjustmentLayer(kComp, "A", 0); }},
      {"New Null Object", [](Fixture& f) { f.doc.addNull(kComp, "N", 0); }},
      {"New Text Layer", [](Fixture& f) { f.doc.addTextLayer(kComp, "T", "x", 12, 0); }},
      {"New Star",
       [](Fixture& f) {
         f.doc.addShape(kComp, LayerKind::Star, "S", {5, 5}, 0);
       }},
      {"New Shape Layer",
       [](Fixture& f) {
         Path p;
         p.vertices.resize(3);
         f.doc.addPathLayer(kComp, "P", p, 0);
       }},
      {"New Polyline 3D",
       [](Fixture& f) {
         Path p;
         p.vertices.resize(2);
         f.doc.addPolyline3D(kComp, "P", p, 0);
       }},
      {"New 3D Shape", [](Fixture& f) { f.doc.addPrimitive(kComp, 1, "B", 0); }},
      {"New 3D Model", [](Fixture& f) { f.doc.addModel(kComp, "M", "/x.glb", 0); }},
      {"New Particles", [](Fixture& f) { f.doc.addParticles(kComp, "P", 0); }},
      {"New Camera", [](Fixture& f) { f.doc.addCamera(kComp, "C", 0); }},
      {"New Light", [](Fixture& f) { f.doc.addLight(kComp, "L", 0, 0); }},
      {"Add Layer", [](Fixture& f) { f.doc.addLayer(kComp, kVideo, 0); }},
      {"Paste Layers",
       [](Fixture& f) {
         f.doc.insertLayerCopies(kComp, {f.doc.project.findComp(kComp)->layers}, 0);
       }},
      {"Duplicate Layer", [](Fixture& f) { f.doc.duplicateLayers(kComp, {f.solid}); }},
      {"Rename Layer", [](Fixture& f) { f.doc.renameLayer(kComp, f.solid, "Other"); }},
      {"Hide Layer", [](Fixture& f) { f.doc.setLayerVisible(kComp, f.solid, false); }},
      {"Adjustment Layer", [](Fixture& f) { f.doc.setLayerAdjustment(kComp, f.solid, true); }},
      {"Audio Off", [](Fixture& f) { f.doc.setLayerAudioEnabled(kComp, f.clip, false); }},
      {"Layer Mode",
       [](Fixture& f) {
         f.doc.setLayersBlendMode(kComp, {f.solid, f.null}, BlendMode::Screen);
       }},
      {"3D Layer",
       [](Fixture& f) { f.doc.setLayerThreeD(kComp, f.solid, true, layerEditsSec(1)); }},
      {"Physics On", [](Fixture& f) { f.doc.setLayerPhysics(kComp, f.text, true); }},
      {"Fade",
       [](Fixture& f) {
         f.doc.setLayerFade(kComp, f.solid, true, LayerFade{2, 0, 0.5, 0});
       }},
      {"Move Layer", [](Fixture& f) { f.doc.shiftLayerTime(kComp, f.solid, layerEditsSec(1)); }},
      {"Trim Layer",
       [](Fixture& f) { f.doc.setLayerInOut(kComp, f.clip, layerEditsSec(1), layerEditsSec(4)); }},
      {"Move Layers",
       [](Fixture& f) {
         f.doc.moveLayers(kComp, {f.solid, f.null}, 0);
       }},
      {"Parent", [](Fixture& f) { f.doc.setLayerParent(kComp, f.solid, f.null, 0); }},
      {"Track Matte",
       [](Fixture& f) { f.doc.setLayerMatte(kComp, f.solid, f.text, MatteMode::Luma, 0); }},
      {"Link Layers", [](Fixture& f) { f.doc.linkLayers(kComp, f.solid, f.null); }},
      {"Unlink Layers", [](Fixture& f) { f.doc.unlinkLayer(kComp, f.clip); }},
      {"Change Value",
       [](Fixture& f) {
         f.doc.setValue({kComp, f.solid, 0, "transform.rotation"}, 45.0, 0);
       }},
      {"Add Keyframe",
       [](Fixture& f) {
         f.doc.setKeyframe({kComp, f.solid, 0, "transform.rotation"}, layerEditsSec(1), 5.0);
       }},
      {"Edit Keyframes",
       [](Fixture& f) {
         f.doc.setKeyframes({kComp, f.solid, 0, "transform.rotation"},
                            {Keyframe{0, 1.0}, Keyframe{layerEditsSec(1), 2.0}}, 0);
       }},
      {"Enable Keyframes",
       [](Fixture& f) {
         f.doc.setAnimated({kComp, f.solid, 0, "transform.scale"}, true, layerEditsSec(2));
       }},
      {"Add Effect", [](Fixture& f) { f.doc.addEffect(kComp, f.null, "test.points"); }},
      {"Delete Effect", [](Fixture& f) { f.doc.removeEffect(kComp, f.clip, f.retime); }},
      {"Move Effect", [](Fixture& f) { f.doc.moveEffect(kComp, f.solid, f.fx, 1); }},
      {"Rename Effect", [](Fixture& f) { f.doc.renameEffect(kComp, f.solid, f.fx, "Mine"); }},
      {"Disable Effect",
       [](Fixture& f) { f.doc.setEffectEnabled(kComp, f.clip, f.retime, false); }},
      {"Retime",
       [](Fixture& f) {
         f.doc.setValue({kComp, f.clip, f.retime, "time.speed"}, 300.0, 0);
       }},
      {"Retime Curve",
       [](Fixture& f) {
         f.doc.setRetimeCurve(kComp, f.clip, {0.5, 0}, {0.5, 1});
       }},
      {"Split Layer",
       [](Fixture& f) {
         // Two cuts on a clip whose sound is linked make several new layers, and they still have
         // to be one step.
         f.doc.splitLayers(kComp, f.clip, {layerEditsSec(2), layerEditsSec(4)});
       }},
      {"Ripple Delete",
       [](Fixture& f) { f.doc.rippleDelete(kComp, f.solid, layerEditsSec(2), layerEditsSec(4)); }},
      {"Delete Layer", [](Fixture& f) { f.doc.removeLayer(kComp, f.null); }},
      {"Paste Layer",
       [](Fixture& f) {
         // The source 700 exists only in the items given along, so pasting has to add the
         // composition to the project as well, within the same step.
         Layer l;
         l.kind = LayerKind::Comp;
         l.source = 700;
         f.doc.pasteLayers(kComp, {l}, {Item{700, "Clipboard Comp", 0, CompData{}}}, 0);
       }},
      {"Unparent", [](Fixture& f) { f.doc.setLayerParent(kComp, f.solid, 0, layerEditsSec(1)); },
       [](Fixture& f) { f.doc.project.findLayer(kComp, f.solid)->parent = f.null; }},
      {"Remove Track Matte",
       [](Fixture& f) { f.doc.setLayersMatte(kComp, {f.solid}, ObjectId{0}, std::nullopt, 0); },
       [](Fixture& f) { f.doc.project.findLayer(kComp, f.solid)->matte = f.text; }},
      {"Delete Keyframe",
       [](Fixture& f) {
         f.doc.removeKeyframe({kComp, f.solid, 0, "transform.rotation"}, 0);
       },
       [](Fixture& f) {
         // The key is put in directly, so the history does not yet know of it and deleting it is
         // the one step recorded.
         f.doc.project.findLayer(kComp, f.solid)->transformProperty("transform.rotation")->keys = {
             Keyframe{0, 9.0}};
       }},
      {"2D Layer", [](Fixture& f) { f.doc.setLayerThreeD(kComp, f.text, false, 0); }},
  };
  for (const Case& c : cases) {
    // A new fixture for each row, so that no edit sees what another one left behind.
    Fixture f;
    if (c.prepare) c.prepare(f);
    SCOPED_TRACE(c.step);
    // Taken after prepare, so that the state made there is not mistaken for the edit's work. The
    // last check is needed because an edit that was refused or did nothing would leave these items
    // as they are.
    const auto before = f.doc.project.items;
    expectOneStep(f.doc, c.step, [&] { c.edit(f); });
    EXPECT_FALSE(f.doc.project.items == before);
  }
}

} // namespace
} // namespace tarn::core
