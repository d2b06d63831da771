/*
 * Finds the entries of a menu property by trying rules in turn and returning a copy of the first
 * match. The fixed table comes first, then keys recognised by their shape, then plug-in menus, and
 * last the menus of rig pins and effect definitions. An earlier rule therefore hides a later one
 * for the same key. The tables are statics built on first use, and the fixed one takes some of its
 * lists from the analysis options.
 */
#include "core/editing/menus.h"

#include "core/base/material_keys.h"
#include "core/base/property_keys.h"
#include "core/editing/analysis_options.h"
#include "core/editing/param_menu.h"
#include "core/model/modifier_math.h"
#include "core/model/property_sets.h"
#include "core/model/rig_pin.h"

#include <utility>

namespace tarn::core {

namespace {

using List = std::vector<std::string>;

// Several keys may share one list. Because a property stores the index of its entry, reordering or
// inserting entries changes what existing values mean; new ones belong at the end.
struct FixedMenu {
  std::vector<std::string_view> keys;
  List entries;
};

// The keys are views, so each must point at text that outlives this static table, as string
// literals do. The entries are copies owned by the table.
const std::vector<FixedMenu>& fixedMenus() {
  static const std::vector<FixedMenu> menus = {
      {{keys::geometryShape}, primitiveShapes()},
      {{keys::rendererQuality}, {"Preview", "Final"}},
      {{keys::rendererDenoiser}, {"AI", "Fast", "Off"}},
      {{keys::textAlign}, {"Left", "Center", "Right"}},
      {{keys::lightType}, {"Directional", "Spot", "Point", "Environment"}},
      {{keys::physicsBodyType}, {"Dynamic", "Static"}},
      {{keys::physicsShape}, {"Exact", "Box", "Circle"}},
      {{keys::physicsLetters}, {"Separate", "Rigid"}},
      {{"physics.world.quality"}, {"Fast", "Standard", "High"}},
      {{"particles.color.mode", keys::materialColorMode}, {"Solid", "Gradient"}},
      {{keys::materialSurface, "material.edge.surface"}, {"Color", "Layer", "Preset"}},
      {{keys::geometryBevelProfile}, {"Round", "Angular", "Concave"}},
      {{"camera.dof.range"}, {"Both Sides", "Behind Focus Only", "In Front of Focus Only"}},
      {{"camera.dof.type"}, {"Gaussian", "Bokeh"}},
      {{keys::rendererEngine}, {"Tarn's Rasterizer", "Tarn's Raytracer", "Tarn's 2.5D"}},
      {{keys::rendererAa}, {"1x (preview)", "2x (fast)", "4x (final)", "8x (ultra)"}},
      {{keys::rendererToneMap}, {"None", "Filmic", "Reinhard"}},
      {{"time.interpolation"}, {"Off", "Frame Blend", "Optical Flow"}},
      {{keys::timeCurve}, {"None", "Custom"}},
      {{keys::shapeLineCap}, {"Flat", "Round", "Square"}},
      {{keys::shapeStrokeColorMode}, {"Solid", "Gradient"}},
      {{keys::shapeLineStyle}, {"Solid", "Dashed", "Dotted"}},
      {{"audio.band"}, {"Full", "Bass", "Mids", "Highs"}},
      {{"bounce.style"}, {"Elastic", "Floor"}},
      {{"proximity.mode"}, {"Add", "Push Away"}},
      {{"joint.spring.line"}, {"None", "Straight", "Coil"}},
      {{"joint.rope.line"}, {"None", "Straight", "Rope"}},
      {{"joint.weld.line"}, {"None", "Straight"}},
      {{"force.attractor.mode"}, {"Attract", "Repel"}},
      {{"force.attractor.falloff", "force.explosion.falloff"}, {"None", "Linear", "Smooth"}},
      {{keys::physicsRopeStart, keys::physicsRopeEnd},
       {"Free", "Pinned to Comp", "Attached to Layer"}},
      {{"motion.curve"}, motionCurveNames()},
      {{"captions.model"}, transcriptionModels()},
      {{"voice.model"}, voiceIsolationModels()},
      {{"captions.split"}, captionSplitModes()},
      {{"captions.language"}, captionLanguageNames()},
  };
  return menus;
}

const List& slotBaseMenu() {
  static const List m = {"Original", "Color", "Layer", "Preset"};
  return m;
}

const List& oneFrameFromMenu() {
  static const List m = {"Start", "End"};
  return m;
}

const List& emptyMenu() {
  static const List m;
  return m;
}

} // namespace

std::vector<std::string> menuOptions(std::string_view key) {
  for (const FixedMenu& m : fixedMenus())
    for (std::string_view k : m.keys)
      if (k == key) return m.entries;
  std::int32_t slot = 0;
  std::string_view rest;
  // rest is read only after the split succeeds. The slot number plays no part, so the base of
  // every slot offers the same four entries.
  if (splitSlotMatch(key, slot, rest) && rest == "base") return slotBaseMenu();
  if (key.starts_with("oneFrame.") && key.ends_with(".from")) return oneFrameFromMenu();

  // Only the key is known here, so the provider is asked with effect id 0. Without an answer the
  // search goes on to the rules below.
  if (key.starts_with("ofx.")) {
    if (std::optional<ParamMenu> menu = pluginParamMenu(0, key)) return std::move(menu->labels);
  }
  if (const ParamDef* pin = findRigPinParamDef(key); pin && !pin->menu.empty()) return pin->menu;
  // A definition that has the key but no menu does not end the search; the first one with entries
  // wins.
  for (const EffectDef& def : effectDefs())
    for (const ParamDef& p : def.params)
      if (p.match == key && !p.menu.empty()) return p.menu;
  return emptyMenu();
}

const std::vector<BlendMode>& allBlendModes() {
  static const std::vector<BlendMode> modes = [] {
    std::vector<BlendMode> m;
    // The loop includes its upper bound and casts each number, so it needs Luminosity to stay the
    // last enumerator and the values to run from 0 without gaps. A mode placed after it would be
    // left out.
    for (std::uint32_t i = 0; i <= static_cast<std::uint32_t>(BlendMode::Luminosity); ++i)
      m.push_back(static_cast<BlendMode>(i));
    return m;
  }();
  return modes;
}

} // namespace tarn::core
