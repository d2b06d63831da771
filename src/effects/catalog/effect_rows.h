#pragma once
// The table format of the built-in effect rows.
//
// Each category file holds its rows as constant data: one `ParamRow` array
// per effect and one `EffectRow` array for the file, made with the small
// constexpr factories below (one per kind word, plus chained settings). One
// builder (`toParamDef` in catalogue.cpp) turns a `ParamRow` into a
// `core::ParamDef`, so a row reads like the table it comes from:
//
//   constexpr ParamRow kMosaic[] = {
//       layer("mosaic.map", "Blur Map"),
//       slider("mosaic.size", "Block Size", 20, 1, 2000, 1).step(0.5).suffix(" px")
//           .visibleIf("!mosaic.separate"),
//   };
//
// Steps and visibility conditions are written in their final form; the
// builder adds only the common mask parameters. Menu entries are one text
// with the entries separated by "|".
#include "core/model/effect_def.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarn::effects {

enum class ParamKind : std::uint8_t {
  slider,
  angle,
  checkbox,
  menu,
  colour,
  point,
  scaledPoint,
  size,
  compPoint,
  layer,
  text,
  font,
  fontStyle,
  gradient,
  maskMode,
  floatValue,
  pointValue,
  physicsAffects,
  connectTo,
  flareOccluder,
  displacePinning,
  path,
};

struct ParamRow {
  ParamKind kind = ParamKind::floatValue;
  const char* key = "";
  const char* label = "";
  // Number, bool (0/1), menu index, point (x, y) or colour (r, g, b, a).
  double value[4] = {0, 0, 0, 0};
  // Text default, or the menu entries joined by "|".
  const char* text = nullptr;
  bool hasRange = false;
  // Only a lower bound ("at least").
  bool hasMinOnly = false;
  double min = 0;
  double max = 0;
  std::int32_t precision = -1;
  std::int32_t pointMode = 0;
  double stepValue = 0;
  const char* suffixText = nullptr;
  const char* groupPath = nullptr;
  const char* condition = nullptr;
  const char* pairKey = nullptr;
  const char* pairText = nullptr;
  const char* styleOf = nullptr;
  bool isPairEnd = false;
  bool isLogScale = false;
  std::int32_t altDefaultIndex = -1;
  const char* noneText = nullptr;
  bool physicsOnly = false;
  // A menu whose entries come from a fixed option list, read when the row is built.
  const std::vector<std::string>& (*entriesFrom)() = nullptr;

  constexpr ParamRow step(double s) const {
    ParamRow r = *this;
    r.stepValue = s;
    return r;
  }
  constexpr ParamRow suffix(const char* s) const {
    ParamRow r = *this;
    r.suffixText = s;
    return r;
  }
  constexpr ParamRow group(const char* g) const {
    ParamRow r = *this;
    r.groupPath = g;
    return r;
  }
  constexpr ParamRow visibleIf(const char* c) const {
    ParamRow r = *this;
    r.condition = c;
    return r;
  }
  constexpr ParamRow pair(const char* highKey, const char* pairLabel) const {
    ParamRow r = *this;
    r.pairKey = highKey;
    r.pairText = pairLabel;
    return r;
  }
  constexpr ParamRow pairEnd() const {
    ParamRow r = *this;
    r.isPairEnd = true;
    return r;
  }
  constexpr ParamRow logScale() const {
    ParamRow r = *this;
    r.isLogScale = true;
    return r;
  }
  constexpr ParamRow altDefault(std::int32_t index) const {
    ParamRow r = *this;
    r.altDefaultIndex = index;
    return r;
  }
  constexpr ParamRow noneEntry(const char* label) const {
    ParamRow r = *this;
    r.noneText = label;
    return r;
  }
  constexpr ParamRow physicsLayersOnly() const {
    ParamRow r = *this;
    r.physicsOnly = true;
    return r;
  }
  // Bounds and decimals of the plain value kinds (float value, point value),
  // which no builder sets.
  constexpr ParamRow range(double low, double high) const {
    ParamRow r = *this;
    r.hasRange = true;
    r.hasMinOnly = false;
    r.min = low;
    r.max = high;
    return r;
  }
  constexpr ParamRow atLeast(double low) const {
    ParamRow r = *this;
    r.hasRange = false;
    r.hasMinOnly = true;
    r.min = low;
    return r;
  }
  constexpr ParamRow decimals(std::int32_t p) const {
    ParamRow r = *this;
    r.precision = p;
    return r;
  }
};

struct EffectRow {
  const char* match;
  const char* name;
  const char* category;
  core::EffectKind kind;
  bool renders;
  // Place among the built-in rows, counted from 1; the catalogue is sorted by it.
  int position;
  std::span<const ParamRow> params;
};

namespace rows {

constexpr ParamRow make(ParamKind kind, const char* key, const char* label) {
  ParamRow r;
  r.kind = kind;
  r.key = key;
  r.label = label;
  return r;
}

constexpr ParamRow slider(const char* key, const char* label, double def, double min, double max,
                          std::int32_t precision) {
  ParamRow r = make(ParamKind::slider, key, label);
  r.value[0] = def;
  r.hasRange = true;
  r.min = min;
  r.max = max;
  r.precision = precision;
  return r;
}
constexpr ParamRow angle(const char* key, const char* label, double def = 0) {
  ParamRow r = make(ParamKind::angle, key, label);
  r.value[0] = def;
  return r;
}
constexpr ParamRow checkbox(const char* key, const char* label, bool on) {
  ParamRow r = make(ParamKind::checkbox, key, label);
  r.value[0] = on ? 1 : 0;
  return r;
}
constexpr ParamRow menu(const char* key, const char* label, const char* entries, int def) {
  ParamRow r = make(ParamKind::menu, key, label);
  r.text = entries;
  r.value[0] = def;
  return r;
}
// A menu filled from an option list (the analysis features' models, languages
// and voices), so the row and the list never disagree.
constexpr ParamRow listMenu(const char* key, const char* label,
                            const std::vector<std::string>& (*entries)(), int def) {
  ParamRow r = make(ParamKind::menu, key, label);
  r.entriesFrom = entries;
  r.value[0] = def;
  return r;
}
constexpr ParamRow colour(const char* key, const char* label, double red, double green, double blue,
                          double alpha) {
  ParamRow r = make(ParamKind::colour, key, label);
  r.value[0] = red;
  r.value[1] = green;
  r.value[2] = blue;
  r.value[3] = alpha;
  return r;
}
constexpr ParamRow point(const char* key, const char* label, double x, double y) {
  ParamRow r = make(ParamKind::point, key, label);
  r.value[0] = x;
  r.value[1] = y;
  return r;
}
constexpr ParamRow scaledPoint(const char* key, const char* label, double x, double y) {
  ParamRow r = point(key, label, x, y);
  r.kind = ParamKind::scaledPoint;
  return r;
}
constexpr ParamRow size(const char* key, std::int32_t pointMode, double x, double y) {
  ParamRow r = point(key, "Size", x, y);
  r.kind = ParamKind::size;
  r.pointMode = pointMode;
  return r;
}
constexpr ParamRow compPoint(const char* key, const char* label) {
  return make(ParamKind::compPoint, key, label);
}
constexpr ParamRow layer(const char* key, const char* label) {
  return make(ParamKind::layer, key, label);
}
constexpr ParamRow text(const char* key, const char* label, const char* def) {
  ParamRow r = make(ParamKind::text, key, label);
  r.text = def;
  return r;
}
constexpr ParamRow font(const char* key, const char* label, const char* family) {
  ParamRow r = text(key, label, family);
  r.kind = ParamKind::font;
  return r;
}
constexpr ParamRow fontStyle(const char* key, const char* label, const char* style,
                             const char* fontKey) {
  ParamRow r = text(key, label, style);
  r.kind = ParamKind::fontStyle;
  r.styleOf = fontKey;
  return r;
}
constexpr ParamRow gradient(const char* key, const char* label, const char* stops) {
  ParamRow r = text(key, label, stops);
  r.kind = ParamKind::gradient;
  return r;
}
// The shape masks' "Mode" menu; its key follows from the effect's match.
constexpr ParamRow maskMode() {
  return make(ParamKind::maskMode, "", "Mode");
}
constexpr ParamRow floatValue(const char* key, const char* label, double def) {
  ParamRow r = make(ParamKind::floatValue, key, label);
  r.value[0] = def;
  return r;
}
constexpr ParamRow pointValue(const char* key, const char* label, double x, double y) {
  ParamRow r = point(key, label, x, y);
  r.kind = ParamKind::pointValue;
  return r;
}
// An empty open path.
constexpr ParamRow path(const char* key, const char* label) {
  return make(ParamKind::path, key, label);
}
constexpr ParamRow physicsAffects(const char* key) {
  return make(ParamKind::physicsAffects, key, "Affects");
}
constexpr ParamRow connectTo(const char* key) {
  return make(ParamKind::connectTo, key, "Connect To");
}
constexpr ParamRow flareOccluder() {
  return make(ParamKind::flareOccluder, "flare.occluder", "Occluder");
}
constexpr ParamRow displacePinning() {
  return make(ParamKind::displacePinning, "displace.pinning", "Pinning");
}

inline constexpr core::EffectKind picture = core::EffectKind::picture;
inline constexpr core::EffectKind layerStyle = core::EffectKind::layerStyle;
inline constexpr core::EffectKind threeD = core::EffectKind::threeD;
inline constexpr core::EffectKind sound = core::EffectKind::sound;
inline constexpr core::EffectKind physics = core::EffectKind::physics;
inline constexpr core::EffectKind textKind = core::EffectKind::text;

} // namespace rows

// Turns one table row into its definition (the shape masks' "Mode" needs the
// effect's match).
core::ParamDef toParamDef(const ParamRow& row, const char* effectMatch);
core::EffectDef toEffectDef(const EffectRow& row);

} // namespace tarn::effects
