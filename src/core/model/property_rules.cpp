/*
 * Decides, for a layer at a given time, which property rows apply and which are locked. Both
 * public decisions are ordered chains of tests where the first match answers, so a narrow rule has
 * to stand ahead of a broader one that would also take its key. isPropertyActive hands physics,
 * model slot and edge keys to helpers and treats an unclaimed key as active, while
 * propertyLockReason treats an unclaimed key as editable. The answers depend on the values of
 * sibling properties at that time, and nothing here changes the layer.
 */
#include "core/model/property_rules.h"

#include "core/base/material_keys.h"
#include "core/base/property_keys.h"
#include "core/model/evaluate.h"
#include "core/model/layer_rules.h"
#include "core/model/property_sets.h"

namespace tarn::core {

namespace {

// A bool read that the rows paint from: a value of another kind reads as the
// property's default instead of failing while the interface paints.
bool boolAt(const Property* p, Time t, bool fallback) {
  // A missing property gives false whatever the fallback says; the fallback covers only a value of
  // the wrong kind.
  if (!p) return false;
  const Value v = propertyValueAt(*p, t);
  const bool* b = std::get_if<bool>(&v);
  return b ? *b : fallback;
}

// The default matters for switches that count as on when damaged: svg.originalColor is read with
// true, so a value of another kind keeps the original colours.
bool contentBool(const Layer& l, std::string_view key, Time t, bool wrongKindDefault = false) {
  return boolAt(l.contentProperty(key), t, wrongKindDefault);
}

bool materialBool(const Layer& l, std::string_view key, Time t) {
  return boolAt(l.materialProperty(key), t, false);
}

// The last test looks for the depth property itself, not for a depth above zero, so SVG footage
// that was given geometry rows passes while it is still flat.
bool canHaveDepth(const Layer& l) {
  return isNative3DKind(l.kind) || isExtrudableKind(l.kind) ||
         l.contentProperty(keys::geometryDepth);
}

bool isIn(std::string_view key, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys)
    if (k == key) return true;
  return false;
}

// Without a comp the renderer cannot be asked, and the layer's glass counts by itself; with one,
// engine 1 is required too.
bool hasGlass(const Layer& l, const CompData* comp, Time t) {
  return hasActive3DGlass(l) && (!comp || rendererEngineAt(*comp, t) == 1);
}

// An empty result means the key is not a physics key and the caller goes on with its other rules;
// false is a final answer.
std::optional<bool> physicsRow(const Layer& l, std::string_view key, Time t) {
  if (!key.starts_with("physics.")) return std::nullopt;
  // With physics off on the layer, every physics row is inactive, including the ones that would
  // switch it to a rope.
  if (!l.physics) return false;
  if (key == keys::physicsRope) return l.kind == LayerKind::Shape;
  if (key == keys::physicsLetters) return l.kind == LayerKind::Text;
  const bool rope = isRopeLine(l);
  if (isIn(key, {keys::physicsRopeLink, keys::physicsRopeStiffness, keys::physicsRopeStart,
                 keys::physicsRopeEnd}))
    return rope;
  // The layer reference counts only while the matching end's menu stands at 2; at 0 or 1 this row
  // is inactive even on a rope.
  if (key == keys::physicsRopeStartLayer)
    return rope && contentIntegerAt(l, keys::physicsRopeStart, t, 0) == 2;
  if (key == keys::physicsRopeEndLayer)
    return rope && contentIntegerAt(l, keys::physicsRopeEnd, t, 0) == 2;
  // For a body that is not a rope, the motion rows need body type 0. The remaining physics rows,
  // such as friction and bounciness, stay active for any type.
  if (!rope) {
    if (isIn(key, {keys::physicsVelocity, keys::physicsSpin, keys::physicsStartFrame,
                   keys::physicsAirResistance, keys::physicsFixedRotation,
                   keys::physicsGravityScale, keys::physicsDensity}))
      return contentIntegerAt(l, keys::physicsBodyType, t, 0) == 0;
    return true;
  }
  // A rope drops these four rows and keeps the others, so velocity and density stay active on it
  // without a look at the body type.
  return !isIn(key, {keys::physicsBodyType, keys::physicsShape, keys::physicsFixedRotation,
                     keys::physicsSpin});
}

bool slotRow(const Layer& l, std::int32_t slot, std::string_view rest, Time t) {
  if (rest == "name") return false;
  // Tested ahead of the base so that emission settings follow the slot's own emission switch
  // alone, even when base is 0.
  if (rest == "emissionStrength" || rest.starts_with("bloom.") || rest.starts_with("emission."))
    return materialBool(l, slotMatch(slot, "emission"), t);
  // A preset chosen for the whole layer replaces what each slot would supply, so these rows go
  // inactive whatever the slot's base is.
  if (isIn(rest, {"base", "color", "layer", "preset", "roughness", "metallic"}) &&
      usesMaterialPresetAt(l, t))
    return false;
  const Property* base = l.materialProperty(slotMatch(slot, "base"));
  // Stays empty when the base is missing or not an integer. Only the base row is then active,
  // which leaves a way to set it again.
  std::optional<std::int64_t> b;
  if (base) {
    const Value v = propertyValueAt(*base, t);
    if (const std::int64_t* i = std::get_if<std::int64_t>(&v)) b = *i;
  }
  if (!b) return rest == "base";
  // Base 3 takes its look from the preset, so color, roughness and metallic are all inactive here.
  if (*b == 3) return isIn(rest, {"base", "preset", "presetTiling", "presetNormal"});
  if (*b == 0) return rest == "base";
  if (rest == "presetTiling" || rest == "presetNormal" || rest == "preset") return false;
  if (rest == "color") return *b == 1;
  if (rest.starts_with("layer")) return *b == 2;
  // What is left, such as roughness and metallic, is active for a base other than 0 and 3. With
  // base 2, for example, layer and roughness are active and color is not.
  return true;
}

bool edgeRow(const Layer& l, std::string_view rest, Time t) {
  // Without a separate edge in effect, no edge row applies, whatever values the rows hold.
  if (!hasSeparateEdge(l, t)) return false;
  const std::int64_t e = surfaceModeAt(l, t, true);
  if (rest == "emissionStrength" || rest.starts_with("bloom.") || rest.starts_with("emission."))
    return materialBool(l, "material.edge.emission", t);
  if (rest == "color") return e == 0;
  if (rest.starts_with("layer")) return e == 1;
  if (isIn(rest, {"preset", "presetTiling", "presetNormal"})) return e == 2;
  if (rest == "roughness" || rest == "metallic") {
    const Property* preset = l.materialProperty("material.edge.preset");
    std::string name;
    if (preset) {
      const Value v = propertyValueAt(*preset, t);
      if (const std::string* s = std::get_if<std::string>(&v)) name = *s;
    }
    // Choosing mode 2 is not enough to retire roughness and metallic: while the preset name is
    // empty they still apply.
    return !(e == 2 && !name.empty());
  }
  return true;
}

} // namespace

bool hasSeparateEdge(const Layer& layer, Time t) {
  return hasSeparateEdge(currentProject(), layer, t);
}

// The switch counts only on a layer that is extruded at this time. A layer with the switch on but
// a depth of 0 reads as having no separate edge, and animating the depth above 0 brings the edge
// back.
bool hasSeparateEdge(const Project* project, const Layer& layer, Time t) {
  if (!isExtrudable(layer) || !hasExtrusionAt(project, layer, t)) return false;
  const Property* p = layer.materialProperty(keys::materialSeparateEdge);
  if (!p) return false;
  const Value v = valueIn(project, *p, t);
  const bool* b = std::get_if<bool>(&v);
  return b && *b;
}

// The order of the tests carries meaning. Primitive geometry, for instance, must be settled before
// the general geometry rule, which would otherwise tie a primitive's size rows to threeD.
bool isPropertyActive(const Layer& l, const Property& p, Time t) {
  const std::string& key = p.match;
  // SVG fill.
  if (l.kind == LayerKind::Footage && key == keys::shapeFillColor &&
      l.contentProperty("svg.originalColor"))
    return !contentBool(l, "svg.originalColor", t, true);
  // Physics.
  if (auto r = physicsRow(l, key, t)) return *r;
  // Primitive geometry.
  if (l.kind == LayerKind::Primitive && key.starts_with("geometry.")) {
    // The numbers line up with the positions in primitiveShapes: 0 Cube and 6 Pyramid are sized by
    // width, height and depth. For 4, Torus, the radius, tube radius and segments rows are active
    // and the width and height rows are not.
    const std::int64_t s = contentIntegerAt(l, keys::geometryShape, t, 0);
    const bool boxLike = s == 0 || s == 6;
    if (key == keys::geometryWidth || key == keys::geometryBoxDepth) return boxLike;
    if (key == keys::geometryHeight) return boxLike || s == 2 || s == 3 || s == 5;
    if (key == keys::geometryTubeRadius) return s == 4;
    if (key == keys::geometryRadius || key == keys::geometrySegments) return !boxLike;
    return true;
  }
  // Surface source rows.
  if (key == keys::materialSurface) {
    if (!canHaveDepth(l)) return false;
    return !(l.kind == LayerKind::Footage && !l.contentProperty("svg.originalColor"));
  }
  if (key == keys::materialSeparateEdge) return isExtrudable(l) && hasExtrusionAt(l, t);
  if (key == keys::materialPreset) return canHaveDepth(l) && surfaceModeAt(l, t, false) == 2;
  if (isIn(key, {keys::materialLayer, "material.layerSize", "material.layerPosition",
                 "material.layerRotation"}))
    return canHaveDepth(l) && surfaceModeAt(l, t, false) == 1;
  // Extrusion of flat kinds.
  if (key.starts_with("geometry.")) return l.threeD;
  // Particles.
  if (l.kind == LayerKind::Particles) {
    if (key == "particles.glowIntensity" || key == "particles.glowSize")
      return contentBool(l, "particles.glow", t);
    if (isIn(key, {"particles.color", "particles.softEdge", "particles.color.mode",
                   "particles.color.gradient"})) {
      // A particle layer reference other than 0 makes all four rows inactive, before the colour
      // mode is considered.
      if (contentIntegerAt(l, "particles.layer", t, 0) != 0) return false;
      const std::int64_t mode = contentIntegerAt(l, "particles.color.mode", t, 0);
      if (key == "particles.color") return mode == 0;
      if (key == "particles.color.gradient") return mode == 1;
      return true;
    }
  }
  // Colour rows of the surface.
  if (isIn(key, {keys::materialColor, keys::materialColorMode, keys::materialGradient})) {
    if (surfaceModeAt(l, t, false) != 0) return false;
    if (l.kind == LayerKind::Polyline3D && key != keys::materialColorMode) {
      std::int64_t mode = 0;
      if (const Property* m = l.materialProperty(keys::materialColorMode)) {
        const Value v = propertyValueAt(*m, t);
        if (const std::int64_t* i = std::get_if<std::int64_t>(&v)) mode = *i;
      }
      // A mode other than 1 shows the solid colour, so exactly one of the two rows is active even
      // for an unexpected number.
      return key == keys::materialColor ? mode != 1 : mode == 1;
    }
  }
  // A solid's colour, unless it is an adjustment layer.
  if (key == keys::solidColor) return !l.adjustment;
  // Depth blur settings follow its switch.
  if (key.starts_with("camera.dof.") && key != "camera.dof.enable")
    return contentBool(l, "camera.dof.enable", t);
  // Lights.
  if (key.starts_with("light.")) {
    if (key == keys::lightType || key == keys::lightIntensity) return true;
    // The fallback 2 is the same light type that defaultContentProperties gives a new light.
    const std::int64_t type = contentIntegerAt(l, keys::lightType, t, 2);
    if (isIn(key, {keys::lightHdri, keys::lightEnvRotation, keys::lightShowBackground}))
      return type == 3;
    // Past this point type 3 has no more rows: it keeps type, intensity and the three environment
    // rows above.
    if (type == 3) return false;
    if (key == keys::lightConeAngle || key == keys::lightConeSoftness) return type == 1;
    if (key == keys::lightRange) return type != 0;
    return true;
  }
  // Strokes.
  if (key == keys::shapeDashLength || key == keys::shapeGapLength)
    return contentIntegerAt(l, keys::shapeLineStyle, t, 0) != 0;
  if (l.kind == LayerKind::Shape && key == keys::shapeStrokeColor)
    return contentIntegerAt(l, keys::shapeStrokeColorMode, t, 0) != 1;
  if (l.kind == LayerKind::Shape && key == keys::shapeStrokeGradient)
    return contentIntegerAt(l, keys::shapeStrokeColorMode, t, 0) == 1;
  if (key == keys::shapeLineCap) return contentIntegerAt(l, keys::shapeLineStyle, t, 0) != 2;
  // Model slots.
  std::int32_t slot = 0;
  // Views into the property's own key, so it is usable only while p is alive.
  std::string_view rest;
  if (splitSlotMatch(key, slot, rest)) return slotRow(l, slot, rest, t);
  // Edge.
  if (splitEdgeMatch(key, rest)) return edgeRow(l, rest, t);
  // Other material rows.
  if (key.starts_with("material.")) {
    if (key == keys::materialEmissionStrength || key.starts_with("material.bloom.") ||
        key.starts_with("material.emission."))
      return hasActive3DGlow(l);
    if (key == "material.presetTiling" || key == "material.presetNormal")
      return surfaceModeAt(l, t, false) == 2;
    // A preset in use wins over the original switch tested next; without a preset, that switch
    // alone decides.
    if (isIn(key, {keys::materialRoughness, keys::materialMetallic, "material.original"}) &&
        usesMaterialPresetAt(l, t))
      return false;
    if (key == keys::materialRoughness || key == keys::materialMetallic)
      return !materialBool(l, "material.original", t);
  }
  return true;
}

const char* propertyLockReason(const Layer& layer, std::string_view key, Time t,
                               const CompData* comp) {
  // Non-null but empty, so callers must test the pointer to learn of a lock and the text to learn
  // if there is something to show.
  static constexpr const char* kNone = "";
  // A lineOf other than 0 marks a line that belongs to a joint. Keys not caught in this block
  // still go through the general rules below.
  if (layer.lineOf != 0) {
    static constexpr const char* kDrawn = "Drawn by a physics joint (its Line): change it there.";
    if (key == keys::shapePath) return kDrawn;
    if (isRopeLine(layer) &&
        isIn(key, {keys::physicsRope, keys::physicsRopeStart, keys::physicsRopeEnd,
                   keys::physicsRopeStartLayer, keys::physicsRopeEndLayer, keys::physicsStartFrame,
                   keys::physicsVelocity}))
      return kDrawn;
    if (key.starts_with("transform.") && key != keys::transformOpacity)
      return "A joint's line lies where its joint is: only its Opacity counts.";
    if (key == keys::shapeFill || key == keys::shapeFillColor)
      return "A joint's line is a stroke: it has nothing to fill.";
  }
  if (layer.kind == LayerKind::Footage && key == keys::shapeFillColor &&
      layer.contentProperty("svg.originalColor") &&
      contentBool(layer, "svg.originalColor", t, true))
    return kNone;
  // Needs a comp to know the renderer; with none, these two messages are never given.
  if (comp && layer.threeD && rendererEngineAt(*comp, t) == 2) {
    if (key.starts_with("geometry."))
      return "Tarn's 2.5D draws layers flat. Switch the comp to Tarn's Rasterizer to extrude.";
    if (key.starts_with("material."))
      return "Tarn's 2.5D has no lights: layers show their own colours.";
  }
  // Glow is checked before glass and locks more: roughness, preset rows and metallic, where glass
  // leaves roughness editable.
  const bool glow = hasActive3DGlow(layer);
  if (glow && isIn(key, {keys::materialRoughness, keys::materialMetallic, keys::materialLit,
                         keys::materialPreset, "material.presetTiling", "material.presetNormal"}))
    return kNone;
  const bool glass = hasGlass(layer, comp, t);
  if (glass && (key == keys::materialMetallic || key == keys::materialLit)) return kNone;
  std::int32_t slot = 0;
  std::string_view rest;
  // Slot and edge rows carry their own keys, so the same locks are repeated on the part after the
  // prefix.
  if (splitSlotMatch(key, slot, rest)) {
    if (glow && (rest == "roughness" || rest == "metallic")) return kNone;
    if (glass && rest == "metallic") return kNone;
  }
  if (splitEdgeMatch(key, rest)) {
    if (glow && (rest == "roughness" || rest == "metallic" || rest == "preset")) return kNone;
    if (glass && rest == "metallic") return kNone;
  }
  return nullptr;
}

} // namespace tarn::core
