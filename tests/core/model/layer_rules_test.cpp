/*
 * Asks the model's rules four questions: whether a property of a layer counts, why it is locked,
 * why an effect cannot be used on a layer, and which class number a layer's row gets. The tests
 * start from a layer with its kind's default properties, write a value through the pointer a
 * lookup returns and ask again, so that a changed answer comes from that value. Effect rules also
 * read a catalogue shared by the program, which has to be filled before the first question about
 * an effect. Reasons are compared word for word, so a new wording in the rules has to be repeated
 * here.
 */
#include "core/model/effect_def.h"
#include "core/model/layer_rules.h"
#include "core/model/property_rules.h"
#include "core/model/property_sets.h"
#include "core/model/transform_sets.h"
#include "effects/catalog/catalogue.h"

#include <gtest/gtest.h>

namespace tarn::core {
namespace {

// Fills all three property lists from the kind's defaults. The tests write straight through the
// pointers that contentProperty and materialProperty return, which works only for keys the
// defaults contain.
Layer of(LayerKind kind) {
  Layer l;
  l.kind = kind;
  l.contents = defaultContentProperties(kind);
  l.material = defaultMaterialProperties(kind);
  l.transform = defaultTransformProperties({100, 100}, {1920, 1080});
  return l;
}

// Searches contents, then material, then transform, and the first hit is judged. A key in none of
// them is judged as a stand-alone property with the number 0, so a rule can also be asked about a
// row the layer does not hold.
bool active(const Layer& l, const char* key) {
  const Property* p = l.contentProperty(key);
  if (!p) p = l.materialProperty(key);
  if (!p) p = l.transformProperty(key);
  const Property probe = p ? *p : makeProperty(key, key, 0.0);
  return isPropertyActive(l, probe, 0);
}

TEST(PropertyActivity, PrimitivesLightsAndPhysics) {
  Layer prim = of(LayerKind::Primitive);
  // A negative shape index must give the same rows as shape 7: radius and segments, but no width,
  // height, box depth or tube.
  for (std::int64_t shape : {7, -1}) {
    prim.contentProperty("geometry.shape")->value = shape;
    EXPECT_FALSE(active(prim, "geometry.width"));
    EXPECT_FALSE(active(prim, "geometry.boxDepth"));
    EXPECT_FALSE(active(prim, "geometry.height"));
    EXPECT_TRUE(active(prim, "geometry.radius"));
    EXPECT_TRUE(active(prim, "geometry.segments"));
    EXPECT_FALSE(active(prim, "geometry.tubeRadius"));
  }
  prim.contentProperty("geometry.shape")->value = std::int64_t{4};
  EXPECT_TRUE(active(prim, "geometry.tubeRadius"));

  Layer light = of(LayerKind::Light);
  // Works because light.type is the first default property of a light. If that order changes,
  // another row is removed and the missing type is no longer tested.
  light.contents.erase(light.contents.begin()); // no light.type: a point light
  EXPECT_FALSE(active(light, "light.coneAngle"));
  EXPECT_TRUE(active(light, "light.range"));
  EXPECT_FALSE(active(light, "light.hdri"));

  Layer text = of(LayerKind::Text);
  // The physics rows look at the layer's own switch first, then at the body type: spin counts
  // until the type becomes 1. A text layer has no rope, so the rope's start layer stays off
  // throughout.
  text.physics = true;
  EXPECT_FALSE(active(text, "physics.ropeStartLayer"));
  EXPECT_TRUE(active(text, "physics.spin"));
  text.contentProperty("physics.bodyType")->value = std::int64_t{1};
  EXPECT_FALSE(active(text, "physics.spin"));
  // Three conditions build on each other here: the layer's physics switch, the rope switch, and a
  // rope start of 2, which alone brings in the start layer. Once the layer is a rope line, spin no
  // longer counts.
  Layer rope = of(LayerKind::Shape);
  EXPECT_FALSE(active(rope, "physics.rope")); // physics off
  rope.physics = true;
  rope.contentProperty("physics.rope")->value = true;
  EXPECT_TRUE(isRopeLine(rope));
  EXPECT_FALSE(active(rope, "physics.spin"));
  EXPECT_FALSE(active(rope, "physics.ropeStartLayer"));
  rope.contentProperty("physics.ropeStart")->value = std::int64_t{2};
  EXPECT_TRUE(active(rope, "physics.ropeStartLayer"));
}

TEST(PropertyActivity, MaterialRows) {
  Layer text = of(LayerKind::Text);
  struct Case {
    std::int64_t surface;
    // The expected answer for material.layerPosition at this surface.
    bool layerRows;
  } cases[] = {{1, true}, {0, false}, {2, false}};
  for (const Case& c : cases) {
    text.materialProperty("material.surface")->value = c.surface;
    EXPECT_EQ(active(text, "material.layerPosition"), c.layerRows) << c.surface;
  }
  Layer null = of(LayerKind::Null);
  // Gives the null a text layer's material rows with surface 1, the very setup that is active on
  // text above. The refusal can then only come from the layer's kind.
  null.material = defaultMaterialProperties(LayerKind::Text);
  null.materialProperty("material.surface")->value = std::int64_t{1};
  EXPECT_FALSE(active(null, "material.layerPosition")); // a null cannot have depth

  Layer model = of(LayerKind::Model);
  // The slot's colour has a row and a value, yet stays inactive until the same slot's base row is
  // 1.
  model.material.push_back(makeProperty("material.slot.0.color", "Color", Color{1, 1, 1, 1}));
  model.material.push_back(makeProperty("material.slot.0.preset", "Preset", std::string()));
  EXPECT_FALSE(active(model, "material.slot.0.color"));
  // The base row has to stay active at 0, or nothing could turn the slot on. It is passed directly
  // because the model has no such row yet.
  EXPECT_TRUE(
      isPropertyActive(model, makeProperty("material.slot.0.base", "Texture", std::int64_t{0}), 0));
  model.material.push_back(makeProperty("material.slot.0.base", "Texture", std::int64_t{1}));
  EXPECT_TRUE(active(model, "material.slot.0.color"));
  // Turning the base on does not wake the whole slot: preset and name stay inactive.
  EXPECT_FALSE(active(model, "material.slot.0.preset"));
  EXPECT_FALSE(active(model, "material.slot.0.name"));

  // Edge rows need an extruded layer with a separate edge.
  Layer rect = of(LayerKind::Rectangle);
  EXPECT_FALSE(active(rect, "material.edge.color"));
  rect.contentProperty("geometry.depth")->value = 10.0;
  rect.materialProperty("material.separateEdge")->value = true;
  EXPECT_TRUE(active(rect, "material.edge.color"));
  // The edge's layer row needs more than depth and a separate edge, so it stays off where the edge
  // colour is already on.
  EXPECT_FALSE(active(rect, "material.edge.layer"));
}

// A stored value of another type is neither converted nor allowed to throw: the rule goes on with
// the property's default. Files can hold such values, and these rules run on whatever was loaded.
TEST(PropertyActivity, StrictBoolReadsOfTheWrongKindUseTheDefault) {
  Project p;
  FootageData svg;
  svg.path = "logo.svg";
  p.items.push_back(Item{3, "logo", 0, svg});
  Layer footage;
  footage.kind = LayerKind::Footage;
  footage.source = 3;
  // Adds the SVG rows to a layer that was built by hand with empty lists. It finds the SVG through
  // source 3, the item's id, and without it the write to svg.originalColor below would go through
  // a null pointer.
  ensureSvgLayerProperties(p, footage);
  EXPECT_FALSE(active(footage, "shape.fillColor"));
  footage.contentProperty("svg.originalColor")->value = false;
  EXPECT_TRUE(active(footage, "shape.fillColor"));
  footage.contentProperty("svg.originalColor")->value = std::string("damaged");
  EXPECT_NO_THROW(active(footage, "shape.fillColor"));
  EXPECT_FALSE(active(footage, "shape.fillColor")); // default: the file's own colours
  // An empty reason is not the same as null: the property does not count, but there is no text to
  // show for it. Null means that the property is free to use.
  EXPECT_STREQ(propertyLockReason(footage, "shape.fillColor", 0, nullptr), "");

  Layer particles = of(LayerKind::Particles);
  // A number other than zero does not pass for true in a switch, and neither does the whole number
  // 1 for the camera below. Both switches fall back to off.
  particles.contentProperty("particles.glow")->value = 3.0;
  EXPECT_FALSE(active(particles, "particles.glowSize"));
  Layer camera = of(LayerKind::Camera);
  camera.contentProperty("camera.dof.enable")->value = std::int64_t{1};
  EXPECT_FALSE(active(camera, "camera.dof.amount"));
  Layer rect = of(LayerKind::Rectangle);
  // Text in place of a depth reads as no extrusion, not as an error.
  rect.contentProperty("geometry.depth")->value = std::string("deep");
  EXPECT_FALSE(hasExtrusionAt(rect, 0));
}

TEST(PropertyLocks, JointLinesAndTheFlatRenderer) {
  Layer line = of(LayerKind::Shape);
  // Marks the shape as the line of a joint. From then on the reason depends on the property:
  // opacity stays free, while position, path and fill each get their own text.
  line.lineOf = 5;
  EXPECT_EQ(propertyLockReason(line, "transform.opacity", 0, nullptr), nullptr);
  EXPECT_STREQ(propertyLockReason(line, "transform.position", 0, nullptr),
               "A joint's line lies where its joint is: only its Opacity counts.");
  EXPECT_STREQ(propertyLockReason(line, "shape.path", 0, nullptr),
               "Drawn by a physics joint (its Line): change it there.");
  EXPECT_STREQ(propertyLockReason(line, "shape.fill", 0, nullptr),
               "A joint's line is a stroke: it has nothing to fill.");

  CompData flat;
  flat.renderer = defaultRendererProperties();
  // Engine 2 is the 2.5D renderer that the texts below speak of.
  flat.rendererProperty("renderer.engine")->value = std::int64_t{2};
  Layer text = of(LayerKind::Text);
  text.threeD = true;
  // A 3D effect on the layer does not lift the locks: depth and roughness stay refused under the
  // flat renderer.
  text.effects.push_back(EffectInstance{9, "tarn.emission3d", "", true, {}, ""});
  EXPECT_STREQ(propertyLockReason(text, "geometry.depth", 0, &flat),
               "Tarn's 2.5D draws layers flat. Switch the comp to Tarn's Rasterizer to extrude.");
  EXPECT_STREQ(propertyLockReason(text, "material.roughness", 0, &flat),
               "Tarn's 2.5D has no lights: layers show their own colours.");
  // With no comp there is no renderer to name, so the same property is inactive with an empty
  // reason instead of the text about lights.
  EXPECT_STREQ(propertyLockReason(text, "material.roughness", 0, nullptr), "");
  EXPECT_EQ(propertyLockReason(text, "text.size", 0, nullptr), nullptr);
  EXPECT_STREQ(propertyGroupName("trim.start"), "Trim Paths");
  EXPECT_STREQ(propertyGroupName("particles.color"), "Color");
  // A key that belongs to no group gives null, so callers have to test the result before using it
  // as text.
  EXPECT_EQ(propertyGroupName("physics.world.gravity"), nullptr);
  EXPECT_STREQ(propertyGroupName("light.castShadows"), "Shadows");
}

// Catalogue rows the applicability rules look at, registered once.
void registerTestEffects() {
  // The id doubles as the name. The kind matters most, since the general rules for picture, text,
  // physics and 3D effects go by it.
  auto row = [](const char* id, EffectKind kind) {
    EffectDef d;
    d.match = id;
    d.name = id;
    d.kind = kind;
    return d;
  };
  std::vector<EffectDef> defs = {
      row("tarn.retime", EffectKind::picture),
      row("tarn.glass3d", EffectKind::threeD),
      row("tarn.emission3d", EffectKind::threeD),
      row("tarn.ballScatter", EffectKind::threeD),
      row("tarn.physicsAttractor", EffectKind::physics),
      row("tarn.physicsPin", EffectKind::physics),
      row("tarn.soundThing", EffectKind::sound),
      row("tarn.pictureThing", EffectKind::picture),
      row("tarn.textThing", EffectKind::text),
      row("tarn.aiMask", EffectKind::picture),
  };
  // The rules of single effects come with the catalogue.
  effects::addEffectRules(defs);
  // Has to come last: the list is moved away here, so rules attached afterwards would not reach
  // the catalogue.
  addBuiltInEffectDefs(std::move(defs));
}

TEST(EffectUnavailableReason, Cases) {
  // Must run before the first question. An id that is not in the catalogue gets no reason at all,
  // so with an empty catalogue the cases that expect a text would fail.
  registerTestEffects();
  Project p;
  FootageData sound;
  sound.audioOnly = true;
  FootageData svg;
  svg.path = "a.svg";
  p.items = {Item{1, "s", 0, sound}, Item{2, "svg", 0, svg}};
  CompData raster, flat, ray;
  // The three comps start out alike and differ in the engine alone: raster keeps the default, flat
  // gets 2 and ray gets 1.
  for (CompData* c : {&raster, &flat, &ray})
    c->renderer = defaultRendererProperties();
  flat.rendererProperty("renderer.engine")->value = std::int64_t{2};
  ray.rendererProperty("renderer.engine")->value = std::int64_t{1};

  Layer soundLayer;
  soundLayer.kind = LayerKind::Footage;
  soundLayer.source = 1;
  soundLayer.streams = LayerStreams::Sound;
  Layer text3D = of(LayerKind::Text);
  text3D.threeD = true;
  // Copied after threeD was set, so the depth of 10 really extrudes this layer, while text3D stays
  // flat in 3D space.
  Layer deepText = text3D;
  deepText.contentProperty("geometry.depth")->value = 10.0;
  Layer particles = of(LayerKind::Particles);
  particles.threeD = true;
  Layer null = of(LayerKind::Null);
  null.threeD = true;
  Layer svgLayer;
  svgLayer.kind = LayerKind::Footage;
  svgLayer.source = 2;

  // Some rows fix which reason wins when several apply. The null with a joint has physics off as
  // well, but is told about its kind, and particles under 2.5D are told about their own glow.
  // Extruded text refuses a picture effect in raster and accepts it in flat, because 2.5D draws
  // the layer flat anyway.
  struct Case {
    const char* what;
    const Layer* layer;
    const char* effect;
    // Null leaves out the objections that depend on a renderer: glass is refused in raster but
    // available with no comp.
    const CompData* comp;
    const char* reason; // null: available
  } cases[] = {
      {"unknown id", &soundLayer, "tarn.nothing", nullptr, nullptr},
      {"sound on sound", &soundLayer, "tarn.soundThing", nullptr, nullptr},
      {"picture on sound", &soundLayer, "tarn.pictureThing", nullptr,
       "This layer is sound only: picture effects need a picture."},
      {"retime on sound", &soundLayer, "tarn.retime", nullptr, nullptr},
      {"retime on text", &text3D, "tarn.retime", nullptr,
       "Retime works on video and sound layers."},
      {"glass in raster", &text3D, "tarn.glass3d", &raster,
       "3D Glass works in Tarn's Raytracer only. Switch the comp to it to see the glass."},
      {"glass, no comp", &text3D, "tarn.glass3d", nullptr, nullptr},
      {"glass in ray", &text3D, "tarn.glass3d", &ray, nullptr},
      {"glow on particles in 2.5D", &particles, "tarn.emission3d", &flat,
       "Particles glow with their own Enable Glow."},
      {"picture on deep text", &deepText, "tarn.pictureThing", &raster,
       "Extruded, it has no flat picture: 2D effects work on flat layers. Set Extrude Depth to 0 "
       "to use it."},
      {"picture on flat text", &text3D, "tarn.pictureThing", &raster, nullptr},
      {"picture on deep text in 2.5D", &deepText, "tarn.pictureThing", &flat, nullptr},
      {"attractor on a null", &null, "tarn.physicsAttractor", &flat, nullptr},
      {"attractor on text", &text3D, "tarn.physicsAttractor", nullptr,
       "Forces work from a null: put it on a null layer."},
      {"joint, physics off", &text3D, "tarn.physicsPin", nullptr,
       "Turn the layer's Physics on (next to 3D) to use it."},
      {"joint on a null", &null, "tarn.physicsPin", nullptr,
       "Physics effects work on shape, text and SVG layers."},
      {"text effect on a null", &null, "tarn.textThing", nullptr,
       "Text effects work on text layers."},
      {"ai mask on svg", &svgLayer, "tarn.aiMask", nullptr,
       "AI Mask finds objects in videos and pictures: use it on a video or image layer."},
      {"ball scatter on flat text", &text3D, "tarn.ballScatter", &raster, nullptr},
      {"ball scatter on deep text", &deepText, "tarn.ballScatter", &raster,
       "Ball Scatter breaks a flat picture into balls. Set Extrude Depth to 0 to use it."},
  };
  for (const Case& c : cases) {
    const EffectInstance fx{1, c.effect, "", true, {}, ""};
    const auto r = effectUnavailableReason(p, *c.layer, fx, 0, c.comp);
    if (c.reason) {
      // Stops the test here when there is no reason, because the next line reads the optional's
      // value.
      ASSERT_TRUE(r.has_value()) << c.what;
      EXPECT_STREQ(*r, c.reason) << c.what;
    } else {
      EXPECT_FALSE(r.has_value()) << c.what << ": " << (r ? *r : "");
    }
  }
  // With physics on, the joint gets past the switch that stopped text3D above and meets the next
  // condition, the text's letters. Setting them to 1 clears the last objection.
  Layer joint = of(LayerKind::Text);
  joint.physics = true;
  const EffectInstance pin{1, "tarn.physicsPin", "", true, {}, ""};
  EXPECT_STREQ(*effectUnavailableReason(p, joint, pin, 0, nullptr),
               "Joints hold whole layers: set the text's Letters to Rigid to use it.");
  joint.contentProperty("physics.letters")->value = std::int64_t{1};
  EXPECT_FALSE(effectUnavailableReason(p, joint, pin, 0, nullptr).has_value());
}

TEST(LayerClass, RowColours) {
  Project p;
  Layer adjustment = of(LayerKind::Solid);
  // Adjustment outranks the kind, so this solid gets 5. In the same way a text layer that plays
  // only sound gets the sound class 2, not that of text.
  adjustment.adjustment = true;
  EXPECT_EQ(layerClass(p, adjustment), 5);
  Layer soundText = of(LayerKind::Text);
  soundText.streams = LayerStreams::Sound;
  EXPECT_EQ(layerClass(p, soundText), 2);
  EXPECT_EQ(layerClass(p, of(LayerKind::Star)), 7);
  // A kind outside the known values, as a newer or damaged file may hold, still gets a class. The
  // default property functions called by of() have to cope with it too.
  EXPECT_EQ(layerClass(p, of(static_cast<LayerKind>(40))), 1);
}

} // namespace
} // namespace tarn::core
