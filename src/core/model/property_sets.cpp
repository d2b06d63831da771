/*
 * Supplies the default property lists for each layer kind and answers questions about a layer's
 * surface, extrusion and model slots. Lists are built from shared static sets and returned as
 * copies, with their order being the order of the rows. The ensure and sync functions alter an
 * existing layer: one fits out SVG footage, one adds the edge material, one rebuilds model slots.
 * Properties are tied together by key strings, so the key builders and the key splitters have to
 * agree on the same prefixes.
 */
#include "core/model/property_sets.h"

#include "core/base/material_keys.h"
#include "core/base/numeric.h"
#include "core/base/property_keys.h"
#include "core/model/effect_def.h"
#include "core/model/evaluate.h"
#include "core/model/project.h"

#include <algorithm>
#include <cmath>

namespace tarn::core {

namespace {

constexpr Color kWhite{1, 1, 1, 1};
// Marks a missing bound, so an entry with one number after the value has a minimum and no maximum.
constexpr std::optional<double> none = std::nullopt;

Property entry(const char* key, const char* name, Value v, std::optional<double> min = none,
               std::optional<double> max = none) {
  return makeProperty(key, name, std::move(v), min, max);
}

// The index is stored as a 64-bit integer because readers ask for exactly that alternative; a
// plain int or a double would read as the wrong kind.
Value menu(std::int64_t index) {
  return Value{index};
}
// 0 stands for no layer chosen; isPropertyActive relies on this for the particle layer.
Value layerRef() {
  return Value{std::int64_t{0}};
}
// Builds the std::string explicitly, so the value holds the alternative that text reads look for.
Value text(const char* s) {
  return Value{std::string(s)};
}

// The two vectors must be different objects, since inserting a vector's own range into itself is
// not allowed.
void append(std::vector<Property>& to, const std::vector<Property>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// One bit for each kind, so a row can name several kinds at once: 1 + 2 + 4 + 8 gives 15 for all
// four.
enum ShapeKinds : unsigned { kRect = 1, kEllipse = 2, kShape = 4, kStar = 8, kAllFour = 15 };

struct ShapeRow {
  unsigned kinds;
  Property p;
};

// One table for four kinds keeps their shared rows in step. A key may appear twice under different
// names, as the stroke colour does, only because the kind masks do not overlap; otherwise a layer
// would receive the key twice.
const std::vector<ShapeRow>& shapeRows() {
  static const std::vector<ShapeRow> rows = {
      {kShape, entry(keys::shapePath, "Path", Path{})},
      {kShape, entry(keys::shapeSmooth, "Smooth", false)},
      {kRect | kEllipse | kStar, entry(keys::shapeSize, "Size", Vec2{640, 360})},
      {kRect, entry("shape.roundness", "Roundness", 0.0, 0, 100)},
      {kStar, entry(keys::shapeStarPoints, "Points", 5.0, 3, 200)},
      {kStar, entry(keys::shapeStarInnerRadius, "Inner Radius", 50.0, 0, 100)},
      {kStar, entry(keys::shapeStarOuterRound, "Outer Roundness", 0.0, 0, 100)},
      {kStar, entry(keys::shapeStarInnerRound, "Inner Roundness", 0.0, 0, 100)},
      {kAllFour, entry(keys::shapeFill, "Fill", true)},
      {kAllFour, entry(keys::shapeFillColor, "Fill Color", kWhite)},
      {kAllFour, entry(keys::shapeStroke, "Stroke", false)},
      {kShape, entry(keys::shapeStrokeColorMode, "Stroke Color", menu(0))},
      {kShape, entry(keys::shapeStrokeColor, "Solid Color", kWhite)},
      {kShape,
       entry(keys::shapeStrokeGradient, "Gradient", text("0 0.2 0.55 1 1;1 1 0.35 0.65 1"))},
      {kRect | kEllipse | kStar, entry(keys::shapeStrokeColor, "Stroke Color", kWhite)},
      {kAllFour, entry(keys::shapeStrokeWidth, "Stroke Width", 4.0, 0)},
      {kShape, entry(keys::shapeLineCap, "Line Cap", menu(0))},
      {kShape, entry(keys::shapeLineStyle, "Line Style", menu(0))},
      {kShape, entry(keys::shapeDashLength, "Dash Length", 20.0, 0)},
      {kShape, entry(keys::shapeGapLength, "Gap Length", 15.0, 0)},
      {kAllFour, entry("shape.softEdge", "Soft Edge", 0.0, 0)},
      {kAllFour, entry("trim.start", "Start", 0.0, 0, 100)},
      {kAllFour, entry("trim.end", "End", 100.0, 0, 100)},
      {kAllFour, entry("trim.offset", "Offset", 0.0)},
  };
  return rows;
}

// A kind outside the four gets 0, which matches no row of the table.
unsigned shapeBit(LayerKind kind) {
  switch (kind) {
  case LayerKind::Rectangle:
    return kRect;
  case LayerKind::Ellipse:
    return kEllipse;
  case LayerKind::Shape:
    return kShape;
  case LayerKind::Star:
    return kStar;
  default:
    return 0;
  }
}

} // namespace

// Depth starts at 0, so a layer that receives this set is flat until the depth is raised.
const std::vector<Property>& geometryProperties() {
  static const std::vector<Property> set = {
      entry(keys::geometryDepth, "Extrude Depth", 0.0, 0),
      entry("geometry.bevelWidth", "Bevel Width", 4.0, 0),
      entry("geometry.bevelDepth", "Bevel Depth", 4.0, 0),
      entry(keys::geometryBevelSegments, "Bevel Segments", 8.0, 1, 24),
      entry(keys::geometryBevelProfile, "Bevel Profile", menu(0)),
  };
  return set;
}

// The set holds both rope and body settings, and it is attached whether or not physics is on;
// physicsRow picks the rows that apply.
const std::vector<Property>& physicsProperties() {
  static const std::vector<Property> set = {
      entry(keys::physicsRope, "Rope", false),
      entry(keys::physicsLetters, "Letters", menu(0)),
      entry(keys::physicsRopeLink, "Link Length", 12.0, 3, 500),
      entry(keys::physicsRopeStiffness, "Stiffness", 0.0, 0, 100),
      entry(keys::physicsRopeStart, "Start", menu(0)),
      entry(keys::physicsRopeStartLayer, "Start Layer", layerRef()),
      entry(keys::physicsRopeEnd, "End", menu(0)),
      entry(keys::physicsRopeEndLayer, "End Layer", layerRef()),
      entry(keys::physicsBodyType, "Body Type", menu(0)),
      entry(keys::physicsShape, "Collision Shape", menu(0)),
      entry(keys::physicsDensity, "Density", 1.0, 0.01, 100),
      entry(keys::physicsFriction, "Friction", 0.4, 0, 1),
      entry(keys::physicsBounciness, "Bounciness", 0.3, 0, 1),
      entry(keys::physicsStartFrame, "Start Frame", 0.0, 0),
      entry(keys::physicsVelocity, "Initial Velocity", Vec2{0, 0}),
      entry(keys::physicsSpin, "Initial Spin", 0.0),
      entry(keys::physicsAirResistance, "Air Resistance", 0.0, 0, 20),
      entry(keys::physicsFixedRotation, "Fixed Rotation", false),
      entry(keys::physicsGravityScale, "Gravity Scale", 1.0, -10, 10),
  };
  return set;
}

// The original colour switch doubles as the mark of an SVG layer: isExtrudable and the row rules
// look for its presence. It starts on, which leaves the fill colour row inactive until it is
// turned off.
const std::vector<Property>& svgLayerProperties() {
  static const std::vector<Property> set = {
      entry("svg.originalColor", "Original Color", true),
      entry(keys::shapeFillColor, "Fill Color", kWhite),
  };
  return set;
}

// The position is the number stored in the shape property and tested in isPropertyActive.
// Inserting a name in the middle would shift the later shapes in saved values and in those tests;
// a new name at the end would get 7.
const std::vector<std::string>& primitiveShapes() {
  static const std::vector<std::string> names = {"Cube",  "Sphere",  "Cylinder", "Cone",
                                                 "Torus", "Capsule", "Pyramid"};
  return names;
}

// Returns a fresh copy that the caller may change. A kind with no contents gives an empty list,
// not an error.
std::vector<Property> defaultContentProperties(LayerKind kind) {
  std::vector<Property> out;
  switch (kind) {
  case LayerKind::Solid:
    out = {entry(keys::solidColor, "Color", kWhite),
           entry(keys::solidSize, "Size", Vec2{1920, 1080})};
    break;
  case LayerKind::Text:
    out = {
        entry(keys::textSource, "Source Text", text("Text")),
        entry(keys::textFont, "Font", text("Arial")),
        entry(keys::textStyle, "Style", text("Regular")),
        entry(keys::textSize, "Size", 96.0, 1),
        entry(keys::textColor, "Color", kWhite),
        entry(keys::textTracking, "Tracking", 0.0),
        entry(keys::textLineSpacing, "Line Spacing", 100.0, 0),
        entry(keys::textAlign, "Alignment", menu(1)),
    };
    append(out, geometryProperties());
    append(out, physicsProperties());
    break;
  case LayerKind::Camera:
    // Zoom and focus distance start at the same number, 2666.7.
    out = {
        entry(keys::cameraZoom, "Zoom", 2666.7, 1),
        entry("camera.dof.enable", "Enable Depth Blur", false),
        entry("camera.dof.type", "Blur Type", menu(1)),
        entry("camera.dof.range", "Blur Range", menu(0)),
        entry("camera.dof.focus", "Focus Distance", 2666.7, 1),
        entry("camera.dof.amount", "Blur Amount", 20.0, 0, 500),
    };
    break;
  case LayerKind::Light:
    // Type 2 leaves the cone rows and the environment rows inactive and the range row active at
    // first.
    out = {
        entry(keys::lightType, "Light Type", menu(2)),
        entry(keys::lightIntensity, "Intensity", 1.0, 0, 1000),
        entry("light.color", "Color", kWhite),
        entry(keys::lightSize, "Size", 5.0, 0, 120),
        entry(keys::lightConeAngle, "Cone Angle", 35.0, 1, 170),
        entry(keys::lightConeSoftness, "Cone Softness", 0.3, 0, 1),
        entry(keys::lightRange, "Range", 4000.0, 1),
        entry(keys::lightHdri, "HDRI", text("Studio 2.exr")),
        entry(keys::lightEnvRotation, "Rotation", 0.0),
        entry(keys::lightShowBackground, "Show Background", false),
        entry("light.castShadows", "Cast Shadows", true),
        entry(keys::lightShadowSoftness, "Shadow Softness", 1.0, 0, 8),
        entry(keys::lightShadowStrength, "Shadow Strength", 0.6, 0, 1),
    };
    break;
  case LayerKind::Model:
    out = {entry(keys::modelFile, "Model File", text("")),
           entry(keys::modelSize, "Model Size", 600.0, 0)};
    break;
  case LayerKind::Primitive:
    // Every shape carries all the size rows, so switching shape keeps the values of the rows that
    // go inactive.
    out = {
        entry(keys::geometryShape, "Shape", menu(0)),
        entry(keys::geometryWidth, "Width", 400.0, 0),
        entry(keys::geometryHeight, "Height", 400.0, 0),
        entry(keys::geometryBoxDepth, "Depth", 400.0, 0),
        entry(keys::geometryRadius, "Radius", 200.0, 0),
        entry(keys::geometryTubeRadius, "Tube Radius", 70.0, 0),
        entry(keys::geometrySegments, "Segments", 48.0, 3, 256),
    };
    break;
  case LayerKind::Particles:
    // With no particle layer, colour mode 0 and glow off, the plain colour row starts active while
    // the gradient and the two glow settings do not.
    out = {
        entry("particles.count", "Count", 300.0, 0, 100000),
        entry("particles.size", "Size", 12.0, 0),
        entry("particles.sizeRandom", "Size Random", 50.0, 0, 100),
        entry("particles.softEdge", "Soft Edge", 0.0, 0, 100),
        entry("particles.depthFade", "Depth Fade", 0.0, 0, 100),
        entry("particles.glow", "Enable Glow", false),
        entry("particles.glowIntensity", "Glow Intensity", 1.0, 0),
        entry("particles.glowSize", "Glow Size", 64.0, 2, 1000),
        entry("particles.layer", "Particle Layer", layerRef()),
        entry("particles.seed", "Seed", 1.0, 0),
        entry("particles.color.mode", "Color Mode", menu(0)),
        entry("particles.color", "Color", kWhite),
        entry("particles.color.gradient", "Gradient", text("0 1 0.45 0.1 1;1 1 0.9 0.35 1")),
        entry("particles.space.width", "Width", 1920.0, 0),
        entry("particles.space.height", "Height", 1080.0, 0),
        entry("particles.space.depth", "Depth", 1920.0, 0),
        entry("particles.turbulence.amount", "Amount", 60.0, 0),
        entry("particles.turbulence.size", "Size", 400.0, 1),
        entry("particles.turbulence.speed", "Speed", 0.3),
    };
    break;
  case LayerKind::Polyline3D:
    // Shares path and trim keys with the flat shapes but receives no extrusion or physics rows.
    // Its line cap starts at 1, where a shape's starts at 0.
    out = {
        entry(keys::shapePath, "Path", Path{}),
        entry(keys::shapeSmooth, "Smooth", false),
        entry("polyline3d.thickness", "Thickness", 50.0, 0),
        entry(keys::shapeLineCap, "Line Cap", menu(1)),
        entry("trim.start", "Start", 0.0, 0, 100),
        entry("trim.end", "End", 100.0, 0, 100),
        entry("trim.offset", "Offset", 0.0),
    };
    break;
  case LayerKind::Rectangle:
  case LayerKind::Ellipse:
  case LayerKind::Shape:
  case LayerKind::Star: {
    // A row is taken when its mask shares a bit with the kind. For a star the bit is 8: the size
    // row has 1 + 2 + 8 = 11 and is kept, while the path row has 4 and is skipped.
    const unsigned bit = shapeBit(kind);
    for (const ShapeRow& row : shapeRows())
      if (row.kinds & bit) out.push_back(row.p);
    append(out, geometryProperties());
    append(out, physicsProperties());
    break;
  }
  default:
    break; // footage, comp, null and unknown kinds carry no contents
  }
  return out;
}

// Judges by the extension alone and never opens the file. "logo.v2.SVG" passes because the last
// dot counts; "svg" without a dot does not.
bool isSvgPath(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = path.substr(dot + 1);
  if (ext.size() != 3) return false;
  // Lowers ASCII letters only, so the result does not depend on the locale and bytes outside ASCII
  // pass unchanged.
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(ext[0]) == 's' && lower(ext[1]) == 'v' && lower(ext[2]) == 'g';
}

// Can be run again on the same layer without doubling rows: each group is added only when one key
// that marks it is missing. Footage that is not an SVG still, or whose item is not found, is left
// as it was.
void ensureSvgLayerProperties(const Project& project, Layer& layer) {
  if (layer.kind != LayerKind::Footage) return;
  const Item* item = project.findItem(layer.source);
  const FootageData* footage = item ? item->footage() : nullptr;
  if (!footage || footage->video || !isSvgPath(footage->path)) return;
  // Testing the switch alone is enough, since the fill colour is added together with it.
  if (!layer.contentProperty("svg.originalColor")) append(layer.contents, svgLayerProperties());
  // An SVG layer keeps its fill colour but none of these other paint rows, so they are removed
  // even if the layer already carried them.
  std::erase_if(layer.contents, [](const Property& p) {
    return p.match == keys::shapeFill || p.match == keys::shapeStroke ||
           p.match == keys::shapeStrokeColor || p.match == keys::shapeStrokeWidth ||
           p.match == "shape.softEdge";
  });
  if (!layer.contentProperty(keys::geometryDepth)) append(layer.contents, geometryProperties());
  if (!layer.contentProperty(keys::physicsBodyType)) append(layer.contents, physicsProperties());
  // Must come before the edge material is added. Done the other way round, the list would no
  // longer be empty and the general surface rows would be left out.
  if (layer.material.empty()) layer.material = defaultMaterialProperties(LayerKind::Footage);
  ensureEdgeMaterial(layer);
}

// ---- materials ----

bool isExtrudableKind(LayerKind kind) {
  // Looks at the kind only. Footage is left out because just its SVG layers can be extruded, and
  // isExtrudable needs the layer's contents to tell them apart.
  return kind == LayerKind::Text || kind == LayerKind::Rectangle || kind == LayerKind::Ellipse ||
         kind == LayerKind::Shape || kind == LayerKind::Star;
}

namespace {

// The texture group with the given key prefix ("material." or "material.edge.").
std::vector<Property> textureGroup(const std::string& prefix) {
  // The surface entry has to stay first in the list: addSurfaceParts takes it by position and puts
  // the colours right after it.
  auto k = [&](const char* suffix) { return prefix + suffix; };
  return {
      makeProperty(k("surface"), "Texture", menu(0)),
      makeProperty(k("layer"), "Layer", layerRef()),
      makeProperty(k("layerSize"), "Size", 100.0, 0.1),
      makeProperty(k("layerPosition"), "Position", Vec2{0, 0}),
      makeProperty(k("layerRotation"), "Rotation", 0.0),
      makeProperty(k("preset"), "Preset", text("")),
      makeProperty(k("presetTiling"), "Tiling", 1.0, 0.01, 100),
      makeProperty(k("presetNormal"), "Normal Strength", 1.0, 0, 4),
  };
}

// Builds the run of rows as surface, then colours, then the rest of the texture group, then
// roughness and metallic. The prefix decides whether it describes the main surface or the edge; an
// empty colour list simply leaves no gap.
void addSurfaceParts(std::vector<Property>& out, const std::string& prefix,
                     std::vector<Property> colours) {
  std::vector<Property> group = textureGroup(prefix);
  out.push_back(group[0]);
  append(out, colours);
  // Starts at the second entry because the first has already been placed ahead of the colours.
  out.insert(out.end(), group.begin() + 1, group.end());
  out.push_back(makeProperty(prefix + "roughness", "Roughness", 0.4, 0, 1));
  out.push_back(makeProperty(prefix + "metallic", "Metallic", 0.0, 0, 1));
}

} // namespace

std::vector<Property> defaultMaterialProperties(LayerKind kind) {
  std::vector<Property> out;
  // Placed first in every list that is not empty.
  const Property lit = entry(keys::materialLit, "Affected by Lights", true);
  switch (kind) {
  // A model starts with this single row; the rows for its materials depend on the file and come
  // from syncModelMaterialSlots.
  case LayerKind::Model:
    return {lit};
  case LayerKind::Comp:
    return {lit, entry(keys::materialRoughness, "Roughness", 0.4, 0, 1),
            entry(keys::materialMetallic, "Metallic", 0.0, 0, 1)};
  // Footage gets no colour row and no edge rows. For an SVG the edge rows are added later by
  // ensureEdgeMaterial.
  case LayerKind::Footage:
    out.push_back(lit);
    addSurfaceParts(out, "material.", {});
    return out;
  case LayerKind::Primitive:
    out.push_back(lit);
    addSurfaceParts(out, "material.", {entry(keys::materialColor, "Color", kWhite)});
    return out;
  case LayerKind::Polyline3D:
    out.push_back(lit);
    addSurfaceParts(
        out, "material.",
        {entry(keys::materialColorMode, "Color", menu(0)),
         entry(keys::materialColor, "Solid Color", kWhite),
         entry(keys::materialGradient, "Gradient", text("0 0.2 0.55 1 1;1 1 0.35 0.65 1"))});
    return out;
  case LayerKind::Text:
  case LayerKind::Rectangle:
  case LayerKind::Ellipse:
  case LayerKind::Shape:
  case LayerKind::Star:
    out.push_back(lit);
    // Only the edge gets a colour here. The main surface of these kinds is added without one, as
    // their contents already hold a colour.
    out.push_back(entry(keys::materialSeparateEdge, "Separate Edge Material", false));
    addSurfaceParts(out, "material.", {});
    addSurfaceParts(out, "material.edge.", {entry("material.edge.color", "Color", kWhite)});
    return out;
  default:
    return out; // null, camera, light, solid, particles and unknown kinds
  }
}

// Succeeds only if something follows the prefix: "material.edge.color" gives "color", while the
// bare prefix fails. On failure rest is left untouched; on success it points into key and must not
// outlive it.
bool splitEdgeMatch(std::string_view key, std::string_view& rest) {
  constexpr std::string_view prefix = "material.edge.";
  if (key.size() <= prefix.size() || key.substr(0, prefix.size()) != prefix) return false;
  rest = key.substr(prefix.size());
  return true;
}

// Slot 2 with "base" gives "material.slot.2.base", the form that splitSlotMatch takes apart again.
std::string slotMatch(std::int32_t slot, std::string_view suffix) {
  return "material.slot." + formatInt(slot) + "." + std::string(suffix);
}

// Maps an edge or slot key to the plain material key with the same ending, so
// "material.edge.roughness" becomes "material.roughness". Other keys come back unchanged. The
// second split is tried only when the first fails, so rest holds the part from whichever matched.
std::string baseMaterialMatch(std::string_view key) {
  std::string_view rest;
  std::int32_t slot = 0;
  if (splitEdgeMatch(key, rest) || splitSlotMatch(key, slot, rest))
    return "material." + std::string(rest);
  return std::string(key);
}

// Starts a slot from what the model file says: name, colour, roughness and metallic come from
// info, the rest are fixed defaults. The name is kept as a property so that materialGroupName can
// use it in the heading, though slotRow never shows it as a row.
std::vector<Property> slotProperties(std::int32_t slot, const ModelMaterialInfo& info) {
  auto k = [&](const char* suffix) { return slotMatch(slot, suffix); };
  // NaN is caught first because std::clamp would hand it back unchanged. Other values are brought
  // into the range of the row: 1.7 becomes 1 and -0.2 becomes 0.
  auto unit = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); };
  return {
      makeProperty(k("name"), "Name", info.name),
      makeProperty(k("base"), "Texture", menu(0)),
      makeProperty(k("color"), "Color", info.color),
      makeProperty(k("layer"), "Layer", layerRef()),
      makeProperty(k("layerSize"), "Size", 100.0, 0.1),
      makeProperty(k("layerPosition"), "Position", Vec2{0, 0}),
      makeProperty(k("layerRotation"), "Rotation", 0.0),
      makeProperty(k("preset"), "Preset", text("")),
      makeProperty(k("presetTiling"), "Tiling", 1.0, 0.01, 100),
      makeProperty(k("presetNormal"), "Normal Strength", 1.0, 0, 4),
      makeProperty(k("roughness"), "Roughness", unit(info.roughness), 0, 1),
      makeProperty(k("metallic"), "Metallic", unit(info.metallic), 0, 1),
  };
}

// The separate edge switch marks the whole edge set as present, so a second call does nothing. The
// switch and the edge rows therefore have to be added together.
void ensureEdgeMaterial(Layer& layer) {
  if (layer.materialProperty(keys::materialSeparateEdge)) return;
  // Rectangle stands in for any of the extrudable kinds, whose default lists all hold the switch
  // and the edge rows. This list must stay alive while separate points into it.
  const std::vector<Property> defaults = defaultMaterialProperties(LayerKind::Rectangle);
  const Property* separate = findIn(defaults, keys::materialSeparateEdge);
  auto lit = std::find_if(layer.material.begin(), layer.material.end(),
                          [](const Property& p) { return p.match == keys::materialLit; });
  // Goes right behind the lights switch, as in the default lists, or to the front if that switch
  // is missing. The insertion may move the vector's storage, so the lit iterator must not be used
  // after this line.
  layer.material.insert(lit == layer.material.end() ? layer.material.begin() : lit + 1, *separate);
  for (const Property& p : defaults)
    if (p.match.starts_with("material.edge.")) layer.material.push_back(p);
}

// Null means the row has no heading of its own. The returned texts are literals, so callers need
// not free or copy them.
const char* propertyGroupName(std::string_view key) {
  if (key.starts_with("trim.")) return "Trim Paths";
  if (key.starts_with("geometry.")) return "Geometry";
  // Tests the exact key as well as the dotted prefix, so the colour row lands under the same
  // heading as its mode and gradient.
  if (key == "particles.color" || key.starts_with("particles.color.")) return "Color";
  // World settings share the physics prefix but are not a layer's physics, so they are kept out of
  // this heading.
  if (key.starts_with("physics.") && !key.starts_with("physics.world.")) return "Physics";
  if (key.starts_with("particles.space.")) return "Space";
  if (key.starts_with("particles.turbulence.")) return "Turbulence";
  if (key.starts_with("camera.dof.")) return "Depth Blur";
  // This prefix has no closing dot, so it also takes keys in which more letters follow directly.
  if (key.starts_with("light.shadow") || key == "light.castShadows") return "Shadows";
  if (key.starts_with("material.emission.")) return "Shadows";
  return nullptr;
}

// The pointer is either a literal or an interned string, so the caller does not own it. It can
// also be null, by way of propertyGroupName.
const char* materialGroupName(const Layer& layer, std::string_view key) {
  std::string_view rest;
  if (splitEdgeMatch(key, rest)) return "Edge";
  std::int32_t slot = 0;
  const bool isSlot = splitSlotMatch(key, slot, rest);
  if (!isSlot) {
    // The two switches concern the layer as a whole, so they are kept out from under the Surface
    // heading.
    if (key.starts_with("material.") && key != keys::materialLit &&
        key != keys::materialSeparateEdge)
      return "Surface";
    return propertyGroupName(key);
  }
  // Used when the slot has no name or an empty one. People see slots counted from 1, so slot 0
  // reads "1. Material"; the sum is done in 64 bits so that the largest slot number cannot
  // overflow.
  std::string name = "Material";
  // Reads the stored value directly, with no time involved, so the heading does not follow an
  // animated name.
  if (const Property* p = layer.materialProperty(slotMatch(slot, "name")))
    if (const std::string* s = std::get_if<std::string>(&p->value); s && !s->empty()) name = *s;
  // The pool is locked and only grows, so handed-out pointers stay valid.
  return internString(formatInt(static_cast<std::int64_t>(slot) + 1) + ". " + name);
}

// ---- a layer's material list ----

std::int32_t materialSlotCount(const Layer& layer) {
  // Holds the highest slot number plus one, not the number of slots found: a layer with slots 0
  // and 4 gives 5. At INT32_MAX the addition is skipped because it would overflow.
  std::int32_t count = 0;
  for (const Property& p : layer.material) {
    std::int32_t slot = 0;
    std::string_view rest;
    if (splitSlotMatch(p.match, slot, rest) && slot >= count)
      count = slot == INT32_MAX ? slot : slot + 1;
  }
  return count;
}

std::int64_t surfaceModeAt(const Layer& layer, Time t, bool edge) {
  return surfaceModeAt(currentProject(), layer, t, edge);
}

// The result is always 0, 1 or 2, which lets callers compare without a range check. A stored 7
// reads as 2 and -1 as 0; a missing property or a value that is not an integer reads as 0.
std::int64_t surfaceModeAt(const Project* project, const Layer& layer, Time t, bool edge) {
  const Property* p =
      layer.materialProperty(edge ? "material.edge.surface" : keys::materialSurface);
  if (!p) return 0;
  const Value v = valueIn(project, *p, t);
  const std::int64_t* i = std::get_if<std::int64_t>(&v);
  return i ? std::clamp<std::int64_t>(*i, 0, 2) : 0;
}

// Asks about the main surface only; edgeRow does its own check for the edge. Mode 2 with an empty
// preset name does not count, so roughness and metallic keep their effect until a preset is
// picked.
bool usesMaterialPresetAt(const Layer& layer, Time t) {
  if (surfaceModeAt(layer, t, false) != 2) return false;
  const Property* p = layer.materialProperty(keys::materialPreset);
  if (!p) return false;
  const Value v = propertyValueAt(*p, t);
  const std::string* s = std::get_if<std::string>(&v);
  return s && !s->empty();
}

// Says that the layer could be extruded, not that it is: hasExtrusionAt looks at the depth.
// Footage qualifies once it carries the SVG switch.
bool isExtrudable(const Layer& layer) {
  return isExtrudableKind(layer.kind) ||
         (layer.kind == LayerKind::Footage && layer.contentProperty("svg.originalColor"));
}

bool hasExtrusionAt(const Layer& layer, Time t) {
  return hasExtrusionAt(currentProject(), layer, t);
}

// Looks at the depth alone, whatever the layer's kind, so callers that care about the kind also
// ask isExtrudable. An animated depth can make the answer change over time.
bool hasExtrusionAt(const Project* project, const Layer& layer, Time t) {
  const Property* p = layer.contentProperty(keys::geometryDepth);
  if (!p) return false;
  // A damaged value counts as no extrusion rather than failing while the interface paints.
  const Value v = valueIn(project, *p, t);
  const double* d = std::get_if<double>(&v);
  return d && *d > 0;
}

// Rebuilds the slot rows from the model file and leaves the other material rows alone. Whatever
// the old slot rows held, edits included, is discarded, so call it when the file has changed and
// not as a routine refresh.
void syncModelMaterialSlots(Layer& layer) {
  if (layer.kind != LayerKind::Model) return;
  // Clears the old slots first, so a file with fewer materials leaves none behind and no key ends
  // up twice.
  std::erase_if(layer.material,
                [](const Property& p) { return p.match.starts_with("material.slot."); });
  std::string path;
  // Takes the stored path, not one evaluated at a time. With no file property the path stays empty
  // and is still passed on.
  if (const Property* file = layer.contentProperty(keys::modelFile))
    path = std::get<std::string>(file->value);
  const std::vector<ModelMaterialInfo> materials = modelMaterials(path);
  // The position in the material list becomes the slot number, and materials from
  // kMaxMaterialSlots on get no rows. The limit is an int, hence the cast for the comparison with
  // an unsigned index.
  for (std::size_t i = 0; i < materials.size() && i < static_cast<std::size_t>(kMaxMaterialSlots);
       ++i)
    append(layer.material, slotProperties(static_cast<std::int32_t>(i), materials[i]));
}

} // namespace tarn::core
