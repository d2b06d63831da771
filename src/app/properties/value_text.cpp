/*
 * Turns property values into the text that rows and boxes show, and defines the frames in which
 * points and mask sizes read as fractions. valueText formats by the kind of value and, for
 * numbers, by key. componentText puts fractions in front of that, and boxText puts layer names and
 * file names in front of it, both falling back to valueText. pointSpaceFrame, maskSizeFrame and
 * fromFraction also serve commitTypedText, so changing a frame changes both what is shown and what
 * a typed number writes. Nothing is cached; layer sizes are read at the current time on each call.
 */
#include "app/properties/value_text.h"

#include "app/state/panel_context.h"
#include "core/base/material_keys.h"
#include "core/editing/menus.h"
#include "core/editing/slider_range.h"
#include "core/model/effect_def.h"
#include "core/model/evaluate.h"
#include "core/model/layer_size.h"
#include "core/model/modifier_table.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace tarn::app {
namespace {

// Fixed decimals without the C locale, so every machine shows the same text.
std::string fixed(double v, int decimals) {
  // The largest double has 309 digits before the point; with a sign, the point and the 12 decimals
  // allowed here that makes 323 characters, so 400 are enough.
  std::array<char, 400> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed,
                                 std::clamp(decimals, 0, 12));
  if (res.ec != std::errc()) return "0";
  return std::string(buf.data(), res.ptr);
}

// Zero gets a plus as well: 0 reads "+0.0" and 3 reads "+3.0" with one decimal.
std::string signedFixed(double v, int decimals) {
  std::string s = fixed(v, decimals);
  return s.empty() || s[0] == '-' ? s : "+" + s;
}

bool oneOf(std::string_view key, std::initializer_list<std::string_view> keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Texts are kept to the 47 characters a row's number buffer holds.
std::string bounded(std::string s) {
  if (s.size() > 47) s.resize(47);
  return s;
}

// The first rule that matches wins, so order matters: a precision set by the definition, then the
// fixed key lists, and last the step of the slider. A key added to a list has no effect while its
// definition sets a precision.
std::string numberText(std::string_view key, const core::Property& property, double v) {
  const core::ParamDef* def = core::findParamDef(key);
  // A definition's unit belongs to the value whether or not it fixes the decimals:
  // a plug-in percentage without its own precision still reads "100.0 %".
  const char* unit = def && def->suffix ? def->suffix : "";
  if (def && def->precision >= 0) return fixed(v, def->precision) + unit;
  if (oneOf(key,
            {"renderer.samples", "renderer.bounces", "physics.startFrame", "geometry.bevelSegments",
             "time.freezeFrame", "shake.holdFrames", "audio.holdFrames", "particles.count",
             "motion.start", "motion.endFrame", "motion.duration", "particles.seed"}))
    return fixed(v, 0);
  // Modifier settings that count frames are shown whole, like the frame keys above.
  if (const auto mk = core::parseModifierParamKey(key);
      mk && core::isModifierFrameParam(mk->setting))
    return fixed(v, 0);
  if (key == "audio.levels") return signedFixed(v, 1) + " dB";
  if (oneOf(key,
            {"particles.turbulence.speed", "material.roughness", "material.metallic",
             "light.shadowStrength", "light.shadowSoftness", "material.emission.shadowStrength",
             "material.emission.shadowSoftness", "physics.friction", "physics.bounciness",
             "physics.density", "physics.gravityScale", "physics.airResistance",
             "physics.world.timeScale", "physics.world.gravity"}))
    return fixed(v, 2);
  // These values are stored as percentages already, so 45 reads "45 %"; nothing is multiplied by
  // 100.
  if (oneOf(key, {"transform.opacity", "audio.smoothing", "audio.release", "proximity.falloff",
                  "polyline.progress", "particles.sizeRandom", "particles.softEdge",
                  "particles.depthFade", "voice.amount", "material.layerSize"}))
    return fixed(v, 0) + " %";
  if (oneOf(key, {"trim.start", "trim.end", "time.speed"})) return fixed(v, 1) + " %";
  if (oneOf(key,
            {"transform.rotation", "transform.rotationX", "transform.rotationY", "trim.offset"}))
    return fixed(v, 1) + "°";
  // Decimals follow the slider's step, so that one step is visible in the text: 0.001 gives three,
  // 0.01 two, 0.1 or more one. The limits lie between the powers of ten, so a step that isn't
  // exact in binary still falls on the right side.
  const double step = core::propertySliderRange(property).step;
  if (step < 0.005) return fixed(v, 3) + unit;
  if (step < 0.05) return fixed(v, 2) + unit;
  return fixed(v, 1) + unit;
}

// "material.slot.N.name" and "material.edge.name" read as "material.name".
std::string baseMaterialKey(std::string_view key) {
  std::int32_t slot = 0;
  std::string_view rest;
  // Example: "material.slot.2.roughness" becomes "material.roughness". A key that ends right after
  // its prefix has no name to move and stays as it is.
  if (core::splitSlotMatch(key, slot, rest) && !rest.empty())
    return "material." + std::string(rest);
  constexpr std::string_view edge = "material.edge.";
  if (key.substr(0, edge.size()) == edge && key.size() > edge.size())
    return "material." + std::string(key.substr(edge.size()));
  return std::string(key);
}

std::string valueTextForKey(std::string_view key, const core::Property& property,
                            const core::Value& value, int component) {
  // One branch per kind of value, chosen at compile time. The last else takes whatever is left and
  // treats it as a path, so a new kind in core::Value needs its own branch above it.
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, double>) {
          return numberText(key, property, v);
        } else if constexpr (std::is_same_v<T, core::Vec2>) {
          const double c = component == 0 ? v.x : v.y;
          return key == "transform.scale" ? fixed(c, 1) + " %" : fixed(c, 1);
        } else if constexpr (std::is_same_v<T, core::Color>) {
          return "Color";
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "On" : "Off";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          const auto options = core::menuOptions(key);
          // The negative test has to come before the cast to unsigned. A number outside the
          // options is shown as itself, so 5 with two options reads "5".
          if (v >= 0 && static_cast<std::uint64_t>(v) < options.size())
            return options[static_cast<std::size_t>(v)];
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else {
          // Component 0 is the summary, such as "4 points · closed"; components from 1 are single
          // coordinates.
          if (component <= 0)
            return std::to_string(v.vertices.size()) + " points · " +
                   (v.closed ? "closed" : "open");
          // A vertex that doesn't exist gives empty text, where componentValue alone would return
          // 0 and look like a real coordinate.
          if (static_cast<std::size_t>((component - 1) / 3) >= v.vertices.size()) return {};
          return fixed(componentValue(value, component), 1);
        }
      },
      value);
}

// Empty for id 0 and for a layer the composition doesn't hold, so each caller can put its own word
// in place. The index counts from 0, the shown number from 1.
std::string numberedLayer(const core::Project& project, core::ObjectId comp, std::int64_t id) {
  if (id == 0) return {};
  const int index = project.layerIndex(comp, id);
  if (index < 0) return {};
  return std::to_string(index + 1) + ". " + project.findLayer(comp, id)->name;
}

std::string fileName(std::string_view path) {
  // Both separators count on every platform, so a path saved on Windows still shows its last part
  // elsewhere.
  const auto slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

} // namespace

std::string valueText(const core::Property& property, const core::Value& value, int component) {
  const std::string& key = property.match.str();
  if (std::holds_alternative<double>(value)) {
    // Only numbers are formatted under the shared material name, so a slot's roughness follows the
    // same rule as "material.roughness". Other kinds keep their full key.
    const std::string base = baseMaterialKey(key);
    if (base != key) return bounded(valueTextForKey(base, property, value, component));
  }
  return bounded(valueTextForKey(key, property, value, component));
}

// Path components are numbered as in withComponent: 4 is vertex 1, coordinate x. The two have to
// change together, or an edit would land on another coordinate than the one shown. Values without
// numbers and vertices out of range give 0.
double componentValue(const core::Value& value, int component) {
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* p = std::get_if<core::Vec2>(&value)) return component == 0 ? p->x : p->y;
  if (const auto* path = std::get_if<core::Path>(&value)) {
    if (component < 1) return 0;
    const auto vertex = static_cast<std::size_t>((component - 1) / 3);
    if (vertex >= path->vertices.size()) return 0;
    const core::PathVertex& pv = path->vertices[vertex];
    switch ((component - 1) % 3) {
    case 0:
      return pv.x;
    case 1:
      return pv.y;
    default:
      return pv.z;
    }
  }
  return 0;
}

// The scale counts once because its axes share a box. A path counts 0 although componentValue can
// read its coordinates, so this is no bound for vertex components.
int componentCount(const core::Property& property) {
  switch (core::valueKind(property.value)) {
  case core::ValueKind::Vec2:
    return property.match.str() == "transform.scale" ? 1 : 2;
  case core::ValueKind::Color:
  case core::ValueKind::Path:
    return 0;
  default:
    return 1;
  }
}

std::optional<PointFrame> pointSpaceFrame(const PanelContext& ctx, const core::PropertyRef& ref,
                                          const core::Property& property) {
  if (!std::holds_alternative<core::Vec2>(property.value)) return std::nullopt;
  // Space 1 measures against the whole composition and space 2 against the layer's content box,
  // which may start away from 0. Any other space gives no frame, and the point is shown in its
  // plain coordinates.
  const int space = core::pointSpace(property);
  if (space == 1) {
    const core::CompData* comp = ctx.doc().project.findComp(ref.comp);
    if (!comp) return std::nullopt;
    return PointFrame{0, 0, static_cast<double>(comp->width), static_cast<double>(comp->height)};
  }
  if (space == 2) {
    const core::Layer* layer = ctx.doc().project.findLayer(ref.comp, ref.layer);
    if (!layer) return std::nullopt;
    const core::Time t = ctx.time().currentTime();
    const core::Vec2 origin = core::contentOrigin(ctx.doc().project, *layer, t);
    const core::Vec2 size = core::layerSize(ctx.doc().project, *layer, t);
    return PointFrame{origin.x, origin.y, size.x, size.y};
  }
  return std::nullopt;
}

std::optional<core::Vec2> maskSizeFrame(const PanelContext& ctx, const core::PropertyRef& ref) {
  // "grid.size" isn't among these although it can be linked: it is shown and typed in its stored
  // units.
  if (ref.match != "rectMask.size" && ref.match != "circleMask.size") return std::nullopt;
  const core::Layer* layer = ctx.doc().project.findLayer(ref.comp, ref.layer);
  if (!layer) return std::nullopt;
  const core::Vec2 size = core::layerSize(ctx.doc().project, *layer, ctx.time().currentTime());
  // Sides are held to at least 1 because componentText divides by them; commitTypedText multiplies
  // by the same held size, so shown and typed fractions agree.
  return core::Vec2{std::max(1.0, size.x), std::max(1.0, size.y)};
}

// The vertical axis is turned over, so 0 is the bottom edge and 1 the top. In a 1920 by 1080 frame
// at the origin, x 480 reads 0.25 and y 270 reads 1 - 0.25 = 0.75.
double toFraction(const PointFrame& frame, int component, double coordinate) {
  if (component == 0) return (coordinate - frame.ox) / std::max(1.0, frame.w);
  return 1 - (coordinate - frame.oy) / std::max(1.0, frame.h);
}

// The way back from toFraction, with the same turned axis: 0.75 of a height of 1080 gives (1 -
// 0.75) * 1080 = 270.
double fromFraction(const PointFrame& frame, int component, double fraction) {
  if (component == 0) return frame.ox + fraction * frame.w;
  return frame.oy + (1 - fraction) * frame.h;
}

bool isSpatialModifierSetting(const PanelContext& ctx, const core::PropertyRef& ref) {
  const auto mk = core::parseModifierParamKey(ref.match);
  if (!mk) return false;
  if (mk->setting == "proximity.radius") return true;
  if (!core::isModifierValueParam(mk->setting)) return false;
  // A modifier's value setting is spatial only if the property it modifies is, so the host is
  // looked up on the same layer. Without a host the answer is no.
  core::PropertyRef owner = ref;
  owner.match = mk->match;
  const core::Property* p = ctx.doc().project.findProperty(owner);
  return p && core::isSpatialPointProperty(*p);
}

std::string componentText(const PanelContext& ctx, const core::PropertyRef& ref,
                          const core::Property& property, const core::Value& value, int component) {
  // Modifier settings are settled first and show their stored number with three decimals; no frame
  // is applied to them.
  if (isSpatialModifierSetting(ctx, ref)) return fixed(componentValue(value, component), 3);
  if (const auto* p = std::get_if<core::Vec2>(&value)) {
    // A size is an extent, not a position, so its vertical part isn't turned over: a height of 300
    // on a layer 1200 high reads "0.250".
    if (const auto size = maskSizeFrame(ctx, ref))
      return fixed(component == 0 ? p->x / size->x : p->y / size->y, 3);
    if (const auto frame = pointSpaceFrame(ctx, ref, property))
      return fixed(toFraction(*frame, component, component == 0 ? p->x : p->y), 3);
  }
  return valueText(property, value, component);
}

// valueMenuItems and boxText both branch on this, so a key accepted here gets a menu of layers and
// a box that shows a layer's name at the same time.
bool isLayerPickerKey(std::string_view key) {
  if (key == "particles.layer" || key == "physics.ropeStartLayer" ||
      key == "physics.ropeEndLayer" || core::isMaterialLayerProperty(key))
    return true;
  const core::ParamDef* def = core::findParamDef(key);
  return def && def->layerPicker;
}

// Covers the plain preset, the edge preset and the preset of each slot, such as
// "material.slot.2.preset".
bool isMaterialPresetKey(std::string_view key) {
  if (key == "material.preset" || key == "material.edge.preset") return true;
  std::int32_t slot = 0;
  std::string_view rest;
  return core::splitSlotMatch(key, slot, rest) && rest == "preset";
}

bool isTextChoice(const core::Property& property) {
  if (!std::holds_alternative<std::string>(property.value)) return false;
  const core::ParamDef* def = core::findParamDef(property.match.str());
  // A string property whose definition lists no keys is free text, not a choice.
  return def && !def->menuKeys.empty();
}

std::string hexText(const core::Color& colour) {
  const auto channel = [](double c) {
    // NaN is tested first because clamp passes it through and lround has no defined result for it.
    // Values beyond 1 read as FF, and 0.5 gives 127.5, rounded to 128, so "80". Alpha isn't part
    // of the text.
    const double v = std::isnan(c) ? 0.0 : std::clamp(c, 0.0, 1.0);
    return static_cast<int>(std::lround(v * 255));
  };
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s = "#";
  for (int c : {channel(colour.r), channel(colour.g), channel(colour.b)}) {
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

std::string boxText(const PanelContext& ctx, const core::PropertyRef& ref,
                    const core::Property& property, const core::Value& value) {
  const std::string& key = property.match.str();
  const auto* id = std::get_if<std::int64_t>(&value);
  // A value that isn't an integer counts as id 0 and so reads as no layer.
  const std::int64_t layerId = id ? *id : 0;
  if (isLayerPickerKey(key)) {
    if (std::string s = numberedLayer(ctx.doc().project, ref.comp, layerId); !s.empty()) return s;
    const core::ParamDef* def = core::findParamDef(key);
    return def && def->noneLabel ? def->noneLabel : "None";
  }
  if (key == "polyline.layer" || key == "proximity.target") {
    std::string s = numberedLayer(ctx.doc().project, ref.comp, layerId);
    return s.empty() ? "None" : s;
  }
  if (const auto mk = core::parseModifierParamKey(key); mk && mk->setting == "track.layer") {
    // The layer has to pass the same test as in the tracker menu. A stored id that no longer
    // passes reads "None", although the property still holds it.
    const bool accepted = layerId != 0 && core::isTrackSourceLayer(ctx.doc().project, ref.comp,
                                                                   layerId, ref.layer, mk->match);
    std::string s = accepted ? numberedLayer(ctx.doc().project, ref.comp, layerId) : std::string();
    return s.empty() ? "None" : s;
  }
  if (key == "audio.layer") {
    std::string s = numberedLayer(ctx.doc().project, ref.comp, layerId);
    // The same words as the menu's first entry, which stores 0.
    return s.empty() ? "Comp Audio" : s;
  }
  const bool preset = isMaterialPresetKey(key);
  if (key == "light.hdri" || key == "model.file" || preset) {
    const auto* path = std::get_if<std::string>(&value);
    std::string name = fileName(path ? *path : std::string());
    if (key == "light.hdri" || preset) {
      // Only the last extension goes, so "sky.v2.hdr" reads "sky.v2". A model file keeps its
      // extension.
      if (const auto dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
    }
    if (preset) {
      // A preset's name ends at its first underscore: "Oak_4K.zip" loses its extension above and
      // then reads "Oak".
      if (const auto cut = name.find('_'); cut != std::string::npos) name.resize(cut);
    }
    // Tested after the cuts, since they can use up the whole name, as with a preset file that
    // starts with an underscore.
    if (name.empty()) return preset ? "None" : "Choose…";
    return name;
  }
  return valueText(property, value, 0);
}

} // namespace tarn::app
