// Every field of the evaluated scene's records is either fed to the scene
// hash or named here with the reason it is not. A field added to a record
// fails the count check until it gets a row, and a row whose field is not
// fed fails until the hash feeds it or the row says why it need not.
#include "core/scene/scene_hash.h"
#include "field_count.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tarn::core::hash_coverage {
namespace {

using testing::fieldCount;
using tarn::testing::bump;

// Each change makes a value differ from the fixture's, whatever it held.
void bump(Color& c) {
  // One channel stands for the whole colour: green alone moves, so a hash that mixed in only some
  // channels would have to include this one to pass. The inner call picks the scalar bump brought
  // in by the using-declaration above.
  bump(c.g);
}
void bump(Vec2& p) {
  bump(p.y);
}
void bump(Vec3& p) {
  bump(p.z);
}
// A single entry stands for the whole matrix, here and for Mat4. The fixture writes entries 2 and
// 3 of its matrices, so the bumped ones, 5 and 7, are entries it leaves at their defaults.
void bump(Mat3& m) {
  bump(m.m[5]);
}
void bump(Mat4& m) {
  bump(m.m[7]);
}
// Appending a vertex works for an empty path as well as a filled one. The fixture's polylinePath
// goes from two vertices to three, and its path from one to two.
void bump(Path& p) {
  p.vertices.push_back({3, 4, 0, 0, 0, 0, 1});
}
// This plain overload wins over the vector template further down, so a gradient gains a new, fixed
// stop instead of a repeat of its last one.
void bump(std::vector<GradientStop>& s) {
  s.push_back({0.5, {0.2, 0.3, 0.4, 1}});
}
// A record as a whole: one of its fed fields.
void bump(SceneCamera& c) {
  // The field chosen in each of these overloads must itself have a fed row in that record's own
  // table. If zoom were no longer hashed, the rows that change a whole camera would fail along
  // with zoom's own row.
  bump(c.zoom);
}
void bump(SceneRenderSettings& r) {
  bump(r.exposure);
}
void bump(SceneMaterial& m) {
  bump(m.roughness);
}
void bump(ScenePaint& p) {
  bump(p.strokeWidth);
}
void bump(SceneText& t) {
  bump(t.size);
}
void bump(SceneRigSettings& r) {
  bump(r.blend);
}
void bump(SceneLayer& l) {
  bump(l.opacity);
}
void bump(SceneFrame& f) {
  bump(f.width);
}
// A shared record: another one, changed.
template <class T> void bump(std::shared_ptr<const T>& p) {
  // The pointee is copied and the pointer replaced, never written through: copying a SceneFrame
  // copies its shared pointers, so the changed frame and the base still point at the same record.
  // A null pointer is changed too, into a default record with one field bumped.
  auto other = std::make_shared<T>(p ? *p : T{});
  // This call sees only the overloads declared above the template, plus those in the namespaces of
  // T itself. A bump for a new record type held by a shared pointer therefore has to be written
  // above this point.
  bump(*other);
  p = other;
}
// Presence itself is flipped, so the value inside is not touched. The fixture's ballScatter is
// engaged, so its row empties it, and the hash must tell an absent record from a present one.
template <class T> void bump(std::optional<T>& o) {
  if (o)
    o.reset();
  else
    o.emplace();
}
// The list grows by a copy of its last element, so the change shows only if the hash reflects the
// extra element, equal though it is to its neighbour. The fixture's single light becomes two
// identical ones. The empty check is needed because back() on an empty vector is undefined.
template <class T> void bump(std::vector<T>& list) {
  list.push_back(list.empty() ? T{} : list.back());
}
// The layer to repeat is read through the const interface of the list, and the copy is then
// appended. The fixture's one layer becomes two with the same id, 4, and the hash must still
// differ.
void bump(SceneLayers& list) {
  list.push_back(list.empty() ? SceneLayer{} : std::as_const(list).back());
}
// The first element stands for the whole array, so N must be at least 1.
template <class T, std::size_t N> void bump(std::array<T, N>& a) {
  bump(a[0]);
}

// One field of a record: its name, a change of it, and why a change may
// leave the hash as it was ("" when it must not).
template <class R> struct Field {
  // Shown in failure messages and looked up in Place::unfed, so the spelling must agree with any
  // exception that refers to it.
  std::string name;
  // Edits the record in place; expectCovered hands it a record inside a throwaway copy of the
  // frame.
  std::function<void(R&)> change;
  // A non-empty reason reverses the check: the hash must then stay the same when the field
  // changes.
  std::string unfed;
};

// R and V are deduced from the member pointer, and V selects the bump overload at compile time, so
// a field of a type with no bump stops the build. A member inherited from a base deduces the base
// as R, which is why such fields cannot be listed in the derived record's table.
template <class R, class V> Field<R> fed(const char* name, V R::*member) {
  return {name, [member](R& r) { bump(r.*member); }, ""};
}
// The field is still changed, so the claim that it is not hashed is tested and not just noted. The
// reason must not be empty, since an empty string marks a fed field. Whether the reason itself
// holds depends on scene evaluation and the renderer, and has to be kept true by hand.
template <class R, class V> Field<R> unfed(const char* name, V R::*member, const char* why) {
  return {name, [member](R& r) { bump(r.*member); }, why};
}

// Builds a material with its fields set explicitly. Only the red channel depends on shade, which
// keeps the layer's three materials apart: 0.9 for the main one, 0.7 for the slot and 0.8 for the
// edge.
SceneMaterial fullMaterial(double shade) {
  SceneMaterial m;
  m.lit = false;
  m.original = false;
  m.roughness = 0.3;
  m.metallic = 0.2;
  m.glass = true;
  m.refraction = 1.4;
  m.aberration = 0.1;
  m.color = {shade, 0.5, 0.25, 1};
  m.gradient = {{0, {1, 0, 0, 1}}};
  m.preset = "brushed";
  m.presetTiling = 2;
  m.presetNormal = 0.5;
  m.emission = true;
  m.emissionStrength = 2;
  m.emissionScale = 1.5;
  m.bloomRadius = 30;
  m.emissionCastShadows = false;
  m.emissionShadowSoftness = 2;
  m.emissionShadowStrength = 0.4;
  m.source = 2;
  // A real pointee, so the layer row compares two present layers that differ in opacity, not a
  // null pointer with a present one.
  m.layer = std::make_shared<const SceneLayer>();
  m.layerSize = 80;
  m.layerRotation = 10;
  m.layerPosition = {4, 5};
  return m;
}

// A frame whose records are all present, so every field is reachable: a 3D
// layer with an edge, a slot, a ball scatter, a deformer, an instance, a pin,
// a text run, a plug-in effect with a link, and one light.
SceneFrame fullFrame() {
  SceneFrame f;
  f.time = 100;
  f.width = 640;
  f.height = 360;
  f.background = {0.1, 0.2, 0.3, 1};
  SceneLayer l;
  l.id = 4;
  // The kind is text, yet the same layer also carries geometry, particle, model and footage
  // values. The rows for those fields must change the hash under this one kind.
  l.kind = std::int32_t(SceneKind::Text);
  l.source = 9;
  l.footagePath = "/clips/a.mov";
  l.proxyPath = "/clips/a_proxy.mov";
  l.video = true;
  l.svgRecolor = true;
  l.frame = 12;
  l.firstFrame = 2;
  l.lastFrame = 40;
  l.frameBlend = 0.25;
  l.interpolation = 1;
  l.skipDuplicates = true;
  l.color = {0.5, 0.5, 0.5, 1};
  l.origin = {1, 2};
  l.size = {300, 200};
  l.matrix.m[2] = 10;
  l.flatMatrix.m[2] = 11;
  l.threeD = true;
  l.world.m[3] = 20;
  // The ballScatter place dereferences this optional without a check, so it has to be engaged
  // here.
  l.ballScatter.emplace();
  l.material = fullMaterial(0.9);
  // At least one element is required here and in deformers, runs, fontMorphs, unitStates, effects,
  // instances, pins, layers and lights, because the tables below index element 0 of each directly.
  l.slotMaterials = {fullMaterial(0.7)};
  l.separateEdge = true;
  l.edgeMaterial = fullMaterial(0.8);
  l.geometryShape = 2;
  l.polylinePath.vertices = {{0, 0, 0, 0, 0, 0, 0}, {10, 10, 0, 0, 0, 0, 5}};
  l.particleCount = 100;
  l.particleGradient = {{0, {1, 1, 1, 1}}};
  l.particleSource = std::make_shared<const SceneLayer>();
  l.deformers = {SceneDeformer{1, 0.5, 2, 0.1, 0.3}};
  l.modelFile = "/models/a.glb";
  l.modelSize = 50;
  l.opacity = 0.8;
  l.blendMode = 3;
  l.matte = std::make_shared<const SceneLayer>();
  l.matteMode = 1;
  l.paint.strokeGradient = {{0, {0, 1, 0, 1}}};
  l.path.vertices = {{1, 1, 0, 0, 0, 0, 0}};
  l.text.text = "Hello";
  l.text.runs = {StyleRun{0, 2, CharStyle{"Serif", "Bold", 20.0, 1.0, 2.0, Color{1, 0, 0, 1}}}};
  l.text.fontMorphs = {FontMorph{"Serif", "Bold", 0.5}};
  l.text.tabularTemplate = "00:00";
  l.text.unitStates = {qta::UnitState{}};
  // Built through a non-const pointer so that the units can be resized before the text takes it.
  auto units = std::make_shared<qta::TextUnits>();
  // Five units, one for each letter of "Hello". The textUnits row later works on a copy with six.
  units->units.resize(5);
  l.text.textUnits = units;
  l.text.camera = std::make_shared<const SceneCamera>();
  SceneEffect fx;
  fx.id = 7;
  fx.match = "qlx.test";
  fx.params = {{"test.amount", 0.5}};
  fx.links = {{"test.layer", std::make_shared<const SceneLayer>()}};
  // One effect is placed in the run so that its row starts from a filled list; appending a second
  // must leave the hash alone.
  fx.maskRun = {SceneEffect{}};
  l.effects = {fx};
  l.adjustment = false;
  l.nested = std::make_shared<const SceneFrame>();
  l.instances = {SceneInstance{}};
  l.rigSelection = 1;
  l.pins = {LayerPin{}};
  // The layer is copied into the frame here, so anything set on l after this line would not reach
  // the fixture.
  f.layers = {l};
  f.camera.id = 3;
  f.lights = {SceneLight{}};
  return f;
}

// A record inside the fixture frame.
template <class R> struct Place {
  // Prefix of the failure message, as in "edgeMaterial.lit".
  std::string name;
  // Finds the record in whichever frame it is given, and must return a reference into that frame.
  // A reference to anything else would leave the hash as it was and make the fed rows fail.
  std::function<R&(SceneFrame&)> at;
  std::map<std::string, std::string> unfed; // fields fed elsewhere but not here
};

// Checks the table's length against the record's field count, then hashes one changed frame for
// each pair of place and field and compares it with the untouched fixture. Three places and 24
// material fields make 72 comparisons.
template <class R>
void expectCovered(const char* type, const std::vector<Field<R>>& fields,
                   const std::vector<Place<R>>& places) {
  // A base class takes one row of the count: SceneText has nine rows, one of them for TextStyle.
  // The check does not stop the test, so the listed fields are still tried when the count is off.
  EXPECT_EQ(fields.size(), fieldCount<R>())
      << type << " has a field the table below does not list: feed it in scene_hash.cpp, or "
      << "give it a row saying why a change of it cannot change a picture";
  const SceneFrame base = fullFrame();
  const std::uint64_t before = sceneFrameHash(base);
  for (const Place<R>& place : places)
    for (const Field<R>& field : fields) {
      // A fresh copy for every field, so that one change cannot hide behind another made earlier.
      SceneFrame changed = base;
      field.change(place.at(changed));
      // An exception holds for this place alone. With "lit", the row has no reason of its own, so
      // material.lit must change the hash, while edgeMaterial.lit is found in that place's map and
      // must not.
      const auto exception = place.unfed.find(field.name);
      const bool unfedHere = !field.unfed.empty() || exception != place.unfed.end();
      const std::string what = place.name + "." + field.name;
      // Both directions are checked, so a reason cannot outlive its truth: once the hash starts
      // feeding an excused field, the equality fails and asks for the reason to be dropped.
      if (unfedHere)
        EXPECT_EQ(sceneFrameHash(changed), before) << what << " is now fed: drop its reason";
      else
        EXPECT_NE(sceneFrameHash(changed), before) << what << " is not fed to the scene hash";
    }
}

// The fixture has exactly one layer, and the layer-level places go through it. Its signature fits
// Place::at, so the Layer test passes it directly.
SceneLayer& layer(SceneFrame& f) {
  return f.layers[0];
}

// The rows for layers, camera, lights and render show only that a change somewhere inside reaches
// the frame's hash. The tables for the records themselves then go through them field by field.
TEST(SceneHashCoverage, FrameCameraLightsAndRenderSettings) {
  expectCovered<SceneFrame>(
      "SceneFrame",
      {unfed("time", &SceneFrame::time, "the picture follows from the layers evaluated at it"),
       fed("width", &SceneFrame::width), fed("height", &SceneFrame::height),
       fed("background", &SceneFrame::background), fed("layers", &SceneFrame::layers),
       fed("camera", &SceneFrame::camera), fed("lights", &SceneFrame::lights),
       fed("render", &SceneFrame::render), fed("quickPreview", &SceneFrame::quickPreview),
       fed("customView", &SceneFrame::customView)},
      {{"frame", [](SceneFrame& f) -> SceneFrame& { return f; }, {}}});
  // The zoom row here also backs the frame's camera row, which changes the camera through its
  // zoom.
  expectCovered<SceneCamera>(
      "SceneCamera",
      {fed("id", &SceneCamera::id), fed("matrix", &SceneCamera::matrix),
       fed("view", &SceneCamera::view), fed("zoom", &SceneCamera::zoom),
       fed("centerX", &SceneCamera::centerX), fed("centerY", &SceneCamera::centerY),
       fed("position", &SceneCamera::position), fed("dofEnabled", &SceneCamera::dofEnabled),
       fed("dofRange", &SceneCamera::dofRange), fed("dofTypeFlag", &SceneCamera::dofTypeFlag),
       fed("dofFocus", &SceneCamera::dofFocus), fed("dofAmount", &SceneCamera::dofAmount)},
      {{"camera", [](SceneFrame& f) -> SceneCamera& { return f.camera; }, {}}});
  // The light is default-constructed, and apart from the type row itself, each row runs with the
  // default type. The cone, shadow and environment fields must therefore be hashed under that one
  // type, with no skipping by kind of light.
  expectCovered<SceneLight>(
      "SceneLight",
      {fed("id", &SceneLight::id), fed("type", &SceneLight::type),
       fed("position", &SceneLight::position), fed("direction", &SceneLight::direction),
       fed("color", &SceneLight::color), fed("intensity", &SceneLight::intensity),
       fed("size", &SceneLight::size), fed("coneAngle", &SceneLight::coneAngle),
       fed("coneSoftness", &SceneLight::coneSoftness), fed("range", &SceneLight::range),
       fed("castShadows", &SceneLight::castShadows),
       fed("shadowSoftness", &SceneLight::shadowSoftness),
       fed("shadowStrength", &SceneLight::shadowStrength), fed("hdri", &SceneLight::hdri),
       fed("envRotation", &SceneLight::envRotation),
       fed("showBackground", &SceneLight::showBackground)},
      {{"light", [](SceneFrame& f) -> SceneLight& { return f.lights[0]; }, {}}});
  // The fixture leaves these settings at their defaults, so each row moves one setting away from
  // its default. The frame's render row relies on exposure being fed.
  expectCovered<SceneRenderSettings>(
      "SceneRenderSettings",
      {fed("engine", &SceneRenderSettings::engine),
       fed("antialias", &SceneRenderSettings::antialias),
       fed("samples", &SceneRenderSettings::samples), fed("bounces", &SceneRenderSettings::bounces),
       fed("denoise", &SceneRenderSettings::denoise),
       fed("exposure", &SceneRenderSettings::exposure),
       fed("highQuality", &SceneRenderSettings::highQuality),
       fed("denoiser", &SceneRenderSettings::denoiser),
       fed("toneMap", &SceneRenderSettings::toneMap),
       fed("viewport", &SceneRenderSettings::viewport)},
      {{"render", [](SceneFrame& f) -> SceneRenderSettings& { return f.render; }, {}}});
}

// Goes through the layer's direct fields. Rows for nested records such as material, paint, text or
// effects change one part or the length of a list, and the tests after this one take those records
// apart. The frame range is excused while the frame is not: moving firstFrame from 2 must keep the
// hash, moving frame from 12 must change it.
TEST(SceneHashCoverage, Layer) {
  using L = SceneLayer;
  expectCovered<L>(
      "SceneLayer",
      {fed("id", &L::id),
       fed("kind", &L::kind),
       fed("source", &L::source),
       fed("footagePath", &L::footagePath),
       fed("proxyPath", &L::proxyPath),
       fed("video", &L::video),
       fed("svgRecolor", &L::svgRecolor),
       fed("frame", &L::frame),
       unfed("firstFrame", &L::firstFrame, "bounds the frames decoded ahead, not the one shown"),
       unfed("lastFrame", &L::lastFrame, "bounds the frames decoded ahead, not the one shown"),
       fed("frameBlend", &L::frameBlend),
       fed("interpolation", &L::interpolation),
       fed("skipDuplicates", &L::skipDuplicates),
       fed("color", &L::color),
       fed("origin", &L::origin),
       fed("size", &L::size),
       fed("matrix", &L::matrix),
       unfed("flatMatrix", &L::flatMatrix,
             "follows from the layer's transform, which the matrix and world carry; the "
             "keys that read it alone add it themselves"),
       fed("threeD", &L::threeD),
       fed("world", &L::world),
       fed("ballScatter", &L::ballScatter),
       fed("material", &L::material),
       fed("slotMaterials", &L::slotMaterials),
       fed("separateEdge", &L::separateEdge),
       fed("edgeMaterial", &L::edgeMaterial),
       fed("geometryShape", &L::geometryShape),
       fed("width", &L::width),
       fed("height", &L::height),
       fed("boxDepth", &L::boxDepth),
       fed("radius", &L::radius),
       fed("tubeRadius", &L::tubeRadius),
       fed("segments", &L::segments),
       fed("polylinePath", &L::polylinePath),
       fed("thickness", &L::thickness),
       fed("polylineCap", &L::polylineCap),
       fed("polylineTrimStart", &L::polylineTrimStart),
       fed("polylineTrimEnd", &L::polylineTrimEnd),
       fed("polylineTrimOffset", &L::polylineTrimOffset),
       fed("particleCount", &L::particleCount),
       fed("spaceWidth", &L::spaceWidth),
       fed("spaceHeight", &L::spaceHeight),
       fed("spaceDepth", &L::spaceDepth),
       fed("particleSize", &L::particleSize),
       fed("sizeRandom", &L::sizeRandom),
       fed("particleColor", &L::particleColor),
       fed("particleGradient", &L::particleGradient),
       fed("particleSoftEdge", &L::particleSoftEdge),
       fed("depthFade", &L::depthFade),
       fed("glowIntensity", &L::glowIntensity),
       fed("glowSize", &L::glowSize),
       fed("turbulence", &L::turbulence),
       fed("turbulenceSize", &L::turbulenceSize),
       fed("turbulenceSpeed", &L::turbulenceSpeed),
       fed("seed", &L::seed),
       fed("localTime", &L::localTime),
       fed("particleSource", &L::particleSource),
       fed("depth", &L::depth),
       fed("bevelWidth", &L::bevelWidth),
       fed("bevelDepth", &L::bevelDepth),
       fed("bevelSegments", &L::bevelSegments),
       fed("bevelProfile", &L::bevelProfile),
       fed("deformers", &L::deformers),
       fed("modelFile", &L::modelFile),
       fed("modelSize", &L::modelSize),
       fed("opacity", &L::opacity),
       fed("blendMode", &L::blendMode),
       fed("matte", &L::matte),
       fed("matteMode", &L::matteMode),
       fed("paint", &L::paint),
       fed("path", &L::path),
       fed("trimStart", &L::trimStart),
       fed("trimEnd", &L::trimEnd),
       fed("trimOffset", &L::trimOffset),
       fed("text", &L::text),
       fed("effects", &L::effects),
       fed("adjustment", &L::adjustment),
       fed("nested", &L::nested),
       fed("instances", &L::instances),
       fed("rigSelection", &L::rigSelection),
       fed("pins", &L::pins),
       fed("rigSettings", &L::rigSettings)},
      {{"layer", layer, {}}});
}

// One table serves three places, because the same record type is hashed differently depending on
// where it stands. The layer's own material must feed all 24 fields, the edge material 20 and the
// slot material 21; the difference between the last two is emissionScale, excused only for the
// edge. A field added to the material needs one row, plus an exception for each place that leaves
// it out.
TEST(SceneHashCoverage, MaterialsWhereverTheyStand) {
  using M = SceneMaterial;
  // These reasons are given per place and not through unfed(), which would excuse the field in the
  // layer's own material too.
  const char* copied = "copied from the layer's own material, which is fed";
  const char* unset = "scene evaluation leaves it at its default here";
  expectCovered<M>("SceneMaterial",
                   {fed("lit", &M::lit),
                    fed("original", &M::original),
                    fed("roughness", &M::roughness),
                    fed("metallic", &M::metallic),
                    fed("glass", &M::glass),
                    fed("refraction", &M::refraction),
                    fed("aberration", &M::aberration),
                    fed("color", &M::color),
                    fed("gradient", &M::gradient),
                    fed("preset", &M::preset),
                    fed("presetTiling", &M::presetTiling),
                    fed("presetNormal", &M::presetNormal),
                    fed("emission", &M::emission),
                    fed("emissionStrength", &M::emissionStrength),
                    fed("emissionScale", &M::emissionScale),
                    fed("bloomRadius", &M::bloomRadius),
                    fed("emissionCastShadows", &M::emissionCastShadows),
                    fed("emissionShadowSoftness", &M::emissionShadowSoftness),
                    fed("emissionShadowStrength", &M::emissionShadowStrength),
                    fed("source", &M::source),
                    fed("layer", &M::layer),
                    fed("layerSize", &M::layerSize),
                    fed("layerRotation", &M::layerRotation),
                    fed("layerPosition", &M::layerPosition)},
                   {{"material", [](SceneFrame& f) -> M& { return layer(f).material; }, {}},
                    {"edgeMaterial",
                     [](SceneFrame& f) -> M& { return layer(f).edgeMaterial; },
                     {{"lit", copied},
                      {"original", unset},
                      {"gradient", unset},
                      {"emissionScale", "the 3D engine sets it on its own copy"}}},
                    {"slotMaterials[0]",
                     [](SceneFrame& f) -> M& { return layer(f).slotMaterials[0]; },
                     {{"lit", copied}, {"original", unset}, {"gradient", unset}}}});
}

// Covers the smaller records a layer holds. The Layer test sees them only as wholes, so a field
// left out of the hash inside one of them would show up here and not there.
TEST(SceneHashCoverage, LayerParts) {
  expectCovered<SceneBallScatter>(
      "SceneBallScatter",
      {fed("grid", &SceneBallScatter::grid), fed("size", &SceneBallScatter::size),
       fed("vanish", &SceneBallScatter::vanish), fed("priority", &SceneBallScatter::priority),
       fed("mode", &SceneBallScatter::mode), fed("scatter", &SceneBallScatter::scatter),
       fed("x", &SceneBallScatter::x), fed("y", &SceneBallScatter::y),
       fed("z", &SceneBallScatter::z), fed("seed", &SceneBallScatter::seed),
       fed("displace", &SceneBallScatter::displace), fed("property", &SceneBallScatter::property),
       fed("axis", &SceneBallScatter::axis), fed("offset", &SceneBallScatter::offset)},
      {{"ballScatter",
        [](SceneFrame& f) -> SceneBallScatter& { return *layer(f).ballScatter; },
        {}}});
  // Reached through the fixture's single deformer, whose five values are all set explicitly.
  expectCovered<SceneDeformer>(
      "SceneDeformer",
      {fed("mode", &SceneDeformer::mode), fed("amount", &SceneDeformer::amount),
       fed("size", &SceneDeformer::size), fed("evolution", &SceneDeformer::evolution),
       fed("smoothness", &SceneDeformer::smoothness)},
      {{"deformers[0]",
        [](SceneFrame& f) -> SceneDeformer& { return layer(f).deformers[0]; },
        {}}});
  // The fixture sets only the stroke gradient, so the fill, stroke and dash rows run with the
  // default switches: the colours and lengths must be hashed whatever those switches hold. The
  // gradient row takes the list from one stop to two.
  expectCovered<ScenePaint>(
      "ScenePaint",
      {fed("roundness", &ScenePaint::roundness), fed("fill", &ScenePaint::fill),
       fed("fillColor", &ScenePaint::fillColor), fed("stroke", &ScenePaint::stroke),
       fed("strokeColor", &ScenePaint::strokeColor),
       fed("strokeGradient", &ScenePaint::strokeGradient),
       fed("strokeWidth", &ScenePaint::strokeWidth), fed("lineCap", &ScenePaint::lineCap),
       fed("lineStyle", &ScenePaint::lineStyle), fed("dashLength", &ScenePaint::dashLength),
       fed("gapLength", &ScenePaint::gapLength), fed("softEdge", &ScenePaint::softEdge)},
      {{"paint", [](SceneFrame& f) -> ScenePaint& { return layer(f).paint; }, {}}});
  // The instance is a default one, so color and colorBlend must count under the default value of
  // hasColor.
  expectCovered<SceneInstance>(
      "SceneInstance",
      {fed("matrix", &SceneInstance::matrix), fed("opacity", &SceneInstance::opacity),
       fed("copy", &SceneInstance::copy), fed("hasColor", &SceneInstance::hasColor),
       fed("color", &SceneInstance::color), fed("colorBlend", &SceneInstance::colorBlend)},
      {{"instances[0]",
        [](SceneFrame& f) -> SceneInstance& { return layer(f).instances[0]; },
        {}}});
  expectCovered<LayerPin>(
      "LayerPin",
      {fed("rest", &LayerPin::rest), fed("position", &LayerPin::position),
       fed("type", &LayerPin::type), fed("pin", &LayerPin::pin), fed("parent", &LayerPin::parent),
       fed("flag", &LayerPin::flag)},
      {{"pins[0]", [](SceneFrame& f) -> LayerPin& { return layer(f).pins[0]; }, {}}});
  // The layer's rigSettings row changes the record through blend, so blend has to stay a fed
  // field.
  expectCovered<SceneRigSettings>(
      "SceneRigSettings",
      {fed("stiffness", &SceneRigSettings::stiffness),
       fed("iterations", &SceneRigSettings::iterations), fed("preview", &SceneRigSettings::preview),
       fed("blend", &SceneRigSettings::blend)},
      {{"rigSettings",
        [](SceneFrame& f) -> SceneRigSettings& { return layer(f).rigSettings; },
        {}}});
}

// Works from the outside in: the style base, the text record, then the runs, font morphs and unit
// states it holds. The lists are bumped whole in the outer tables and field by field in their own.
TEST(SceneHashCoverage, Text) {
  // The style's own fields are reached through the text's base.
  expectCovered<TextStyle>(
      "TextStyle",
      {fed("text", &TextStyle::text), fed("font", &TextStyle::font),
       fed("style", &TextStyle::style), fed("size", &TextStyle::size),
       fed("tracking", &TextStyle::tracking), fed("lineSpacing", &TextStyle::lineSpacing),
       fed("align", &TextStyle::align), fed("runs", &TextStyle::runs),
       fed("fontMorphs", &TextStyle::fontMorphs), fed("tabular", &TextStyle::tabular),
       fed("tabularTemplate", &TextStyle::tabularTemplate)},
      {{"text", [](SceneFrame& f) -> TextStyle& { return layer(f).text; }, {}}});
  // The inherited part gets a handwritten row because &SceneText::size is a pointer to a member of
  // TextStyle, and fed() would build a row for the wrong record from it. Size stands for the whole
  // base.
  expectCovered<SceneText>(
      "SceneText",
      {{"TextStyle", [](SceneText& t) { bump(t.size); }, ""}, // each field has its own row above
       fed("color", &SceneText::color),
       fed("ascent", &SceneText::ascent),
       fed("unitStates", &SceneText::unitStates),
       {"textUnits",
        [](SceneText& t) {
          // The units are shared with the base frame, so they are copied before one is added,
          // taking the copy from five to six. The pointer is dereferenced unchecked and relies on
          // the fixture having set it. The row is written by hand because there is no bump for
          // TextUnits in this table's overloads.
          auto more = std::make_shared<qta::TextUnits>(*t.textUnits);
          more->units.emplace_back();
          t.textUnits = more;
        },
        ""},
       fed("pivotGroup", &SceneText::pivotGroup),
       fed("overhang", &SceneText::overhang),
       fed("cameraZoom", &SceneText::cameraZoom),
       unfed("camera", &SceneText::camera,
             "a copy of the frame's camera, which is fed; the layer's own matrix and the "
             "camera zoom carry what it places")},
      {{"text", [](SceneFrame& f) -> SceneText& { return layer(f).text; }, {}}});
  // Reaches the style inside the fixture's single run, where all the fields are set explicitly,
  // the size to 20 and the baseline shift to 2.
  expectCovered<CharStyle>(
      "CharStyle",
      {fed("font", &CharStyle::font), fed("style", &CharStyle::style),
       fed("size", &CharStyle::size), fed("tracking", &CharStyle::tracking),
       fed("baselineShift", &CharStyle::baselineShift), fed("color", &CharStyle::color)},
      {{"runs[0].style",
        [](SceneFrame& f) -> CharStyle& { return layer(f).text.runs[0].style; },
        {}}});
  // The style row is handwritten because CharStyle has no bump overload above. It goes through
  // size, which the CharStyle table has already shown to be fed on its own.
  expectCovered<StyleRun>(
      "StyleRun",
      {fed("begin", &StyleRun::begin),
       fed("end", &StyleRun::end),
       {"style", [](StyleRun& r) { bump(r.style.size); }, ""}},
      {{"runs[0]", [](SceneFrame& f) -> StyleRun& { return layer(f).text.runs[0]; }, {}}});
  expectCovered<FontMorph>(
      "FontMorph",
      {fed("font", &FontMorph::font), fed("style", &FontMorph::style),
       fed("weight", &FontMorph::weight)},
      {{"fontMorphs[0]",
        [](SceneFrame& f) -> FontMorph& { return layer(f).text.fontMorphs[0]; },
        {}}});
  using U = qta::UnitState;
  // The unit state is a default one, so each row shows that a first departure from the defaults
  // reaches the hash.
  expectCovered<U>(
      "UnitState",
      {fed("opacity", &U::opacity), fed("x", &U::x), fed("y", &U::y), fed("z", &U::z),
       fed("size", &U::size), fed("rotX", &U::rotX), fed("rotY", &U::rotY), fed("rotZ", &U::rotZ),
       fed("color", &U::color), fed("blur", &U::blur)},
      {{"unitStates[0]", [](SceneFrame& f) -> U& { return layer(f).text.unitStates[0]; }, {}}});
}

// Of the 25 fields, 13 must change the hash and 12 must not. Eight of the excused ones are filled
// in by the renderer, and the other four repeat values hashed elsewhere in the frame. If scene
// evaluation began to set one of the eight to something that affects the picture, the hash would
// have to feed it and its row would become a fed one.
TEST(SceneHashCoverage, Effect) {
  using E = SceneEffect;
  const char* renderer = "the renderer fills it on its own copy while drawing";
  expectCovered<E>(
      "SceneEffect",
      {fed("id", &E::id),
       fed("match", &E::match),
       fed("params", &E::params),
       fed("boundsWidth", &E::boundsWidth),
       fed("boundsHeight", &E::boundsHeight),
       fed("boundsX", &E::boundsX),
       fed("boundsY", &E::boundsY),
       fed("layerTime", &E::layerTime),
       fed("frameRate", &E::frameRate),
       fed("sinceIn", &E::sinceIn),
       fed("layerDuration", &E::layerDuration),
       unfed("layerMatrix", &E::layerMatrix, renderer),
       unfed("layerCenter", &E::layerCenter, renderer),
       unfed("layerRect", &E::layerRect, renderer),
       fed("links", &E::links),
       unfed("maskRun", &E::maskRun, "copies of the layer's next effects, which are fed"),
       unfed("layerRotation", &E::layerRotation, renderer),
       unfed("backdropRect", &E::backdropRect, renderer),
       fed("compToLayer", &E::compToLayer),
       unfed("neededRect", &E::neededRect, renderer),
       unfed("outsideUnread", &E::outsideUnread, renderer),
       unfed("hasFrame", &E::hasFrame, renderer),
       unfed("isAdjustment", &E::isAdjustment, "copied from the layer's own switch, which is fed"),
       unfed("compWidth", &E::compWidth, "the composition's size, which the frame feeds"),
       unfed("compHeight", &E::compHeight, "the composition's size, which the frame feeds")},
      {{"effects[0]", [](SceneFrame& f) -> E& { return layer(f).effects[0]; }, {}}});
}

} // namespace
} // namespace tarn::core::hash_coverage
