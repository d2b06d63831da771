/*
 * Turns the static parameter and effect tables into the definitions that the core registry holds.
 * Rows from all categories are gathered as pointers, sorted and checked by position, then
 * converted one by one, each parameter being built by kind first and given its optional extras
 * second. Rules of single effects are applied last, over the complete list. The only state kept
 * here is the flag that limits registration to one successful run.
 */
#include "effects/catalog/catalogue.h"

#include "effects/catalog/category_rows.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>

namespace tarn::effects {

namespace {

// Cuts the text at each bar and keeps empty pieces: "A||B" gives "A", "" and "B". Null or empty
// text gives an empty list, not one empty entry.
std::vector<std::string> splitEntries(const char* entries) {
  std::vector<std::string> out;
  if (entries == nullptr || *entries == '\0') return out;
  std::string_view rest(entries);
  for (;;) {
    const std::size_t bar = rest.find('|');
    // At the last piece `bar` is npos, and `substr(0, npos)` takes all that is left, so the piece
    // is stored before the loop ends.
    out.emplace_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  return out;
}

// Float and point values carry only the bounds and decimals their row gives.
core::ParamDef plainValue(const ParamRow& r, core::Value def) {
  core::ParamDef p;
  p.match = r.key;
  p.label = r.label;
  p.defaultValue = std::move(def);
  p.precision = r.precision;
  // A row with only a minimum sets `min` and leaves `max` as `ParamDef` initialises it; a row with
  // neither flag leaves both untouched.
  if (r.hasRange || r.hasMinOnly) p.min = r.min;
  if (r.hasRange) p.max = r.max;
  return p;
}

// Picks the core helper for the row's kind. The slots of `r.value` are read by kind: one number
// for a slider, two for a point, four for a colour. `effectMatch` matters only to the mask mode
// parameter.
core::ParamDef build(const ParamRow& r, const char* effectMatch) {
  const double* v = r.value;
  const char* text = r.text != nullptr ? r.text : "";
  switch (r.kind) {
  case ParamKind::slider:
    return core::sliderParam(r.key, r.label, v[0], r.min, r.max, r.precision);
  case ParamKind::angle:
    return core::angleParam(r.key, r.label, v[0], nullptr);
  case ParamKind::checkbox:
    return core::checkboxParam(r.key, r.label, v[0] != 0);
  case ParamKind::menu:
    // A row's entry function takes precedence over its text. The raw `r.text` may be null here
    // because `splitEntries` accepts that.
    return core::menuParam(r.key, r.label,
                           r.entriesFrom != nullptr ? r.entriesFrom() : splitEntries(r.text),
                           static_cast<std::int64_t>(v[0]));
  case ParamKind::colour:
    return core::colorParam(r.key, r.label, core::Color{v[0], v[1], v[2], v[3]});
  case ParamKind::point:
    return core::pointParam(r.key, r.label, core::Vec2{v[0], v[1]});
  case ParamKind::scaledPoint:
    return core::scaledPointParam(r.key, r.label, core::Vec2{v[0], v[1]});
  case ParamKind::size:
    return core::sizeParam(r.key, r.pointMode, core::Vec2{v[0], v[1]});
  case ParamKind::compPoint:
    return core::compPointParam(r.key, r.label);
  case ParamKind::layer:
    return core::layerParam(r.key, r.label);
  case ParamKind::text:
    return core::textParam(r.key, r.label, text);
  case ParamKind::font:
    return core::fontFamilyParam(r.key, r.label, text);
  case ParamKind::fontStyle:
    return core::fontStyleParam(r.key, r.label, text, r.styleOf);
  case ParamKind::gradient:
    return core::gradientParam(r.key, r.label, text);
  case ParamKind::maskMode:
    return core::maskModeParam(effectMatch);
  case ParamKind::floatValue:
    return plainValue(r, v[0]);
  case ParamKind::pointValue:
    return plainValue(r, core::Vec2{v[0], v[1]});
  case ParamKind::path: {
    core::ParamDef p;
    p.match = r.key;
    p.label = r.label;
    p.defaultValue = core::Path{};
    return p;
  }
  case ParamKind::physicsAffects:
    return core::physicsAffectsParam(r.key);
  case ParamKind::connectTo:
    return core::connectToParam(r.key);
  case ParamKind::flareOccluder:
    return core::flareOccluderParam();
  case ParamKind::displacePinning:
    return core::displacePinningParam();
  }
  // Reached when a kind has no case above, so a new `ParamKind` needs its own case before a table
  // may use it.
  throw std::logic_error("unknown parameter kind in the effect tables");
}

} // namespace

// The extras go on after `build`, so they also reach the ready-made definitions, and each is
// applied only if the row sets it.
core::ParamDef toParamDef(const ParamRow& row, const char* effectMatch) {
  core::ParamDef p = build(row, effectMatch);
  // Prefabricated definitions bring their own group; a row's group overrides it.
  if (row.groupPath != nullptr) p = core::withGroup(std::move(p), row.groupPath);
  if (row.stepValue > 0) p = core::withStep(std::move(p), row.stepValue);
  if (row.suffixText != nullptr) p = core::withSuffix(std::move(p), row.suffixText);
  if (row.condition != nullptr) p = core::withVisibleIf(std::move(p), row.condition);
  if (row.pairKey != nullptr) p = core::withPair(std::move(p), row.pairKey, row.pairText);
  if (row.isPairEnd) p = core::withPairEnd(std::move(p));
  if (row.isLogScale) p = core::withLogScale(std::move(p));
  // Index 0 is a valid alternative default, so a negative number stands for "not set".
  if (row.altDefaultIndex >= 0) p.altDefault = row.altDefaultIndex;
  if (row.noneText != nullptr) p.noneLabel = row.noneText;
  if (row.physicsOnly) p.physicsLayersOnly = true;
  return p;
}

core::EffectDef toEffectDef(const EffectRow& row) {
  core::EffectDef def;
  def.match = row.match;
  def.name = row.name;
  def.category = row.category;
  def.renders = row.renders;
  def.kind = row.kind;
  // The extra room is for the mask parameters added after the loop; it only saves a reallocation.
  def.params.reserve(row.params.size() + 4);
  for (const ParamRow& p : row.params)
    def.params.push_back(toParamDef(p, row.match));
  core::addCommonMaskParams(def);
  return def;
}

std::vector<const EffectRow*> builtInRows() {
  // Plain data only: building the rows never calls back into the registry.
  const std::span<const EffectRow> parts[] = {
      blurSharpenRows(),       stylizeRows(),        tracerRows(),
      colorChannelDepthRows(), generatorLightRows(), glitchRows(),
      distortRepeatRows(),     maskTrackingRows(),   timeRows(),
      layerStyleRows(),        textRows(),           soundRows(),
      elements3dRows(),        physicsRows(),        expressionControlRows(),
  };
  std::vector<const EffectRow*> rows;
  for (const auto& part : parts)
    for (const EffectRow& r : part)
      rows.push_back(&r);
  return sortByPosition(std::move(rows));
}

// Sorting first puts equal positions side by side, so comparing each row with the one before finds
// every duplicate: 1, 2, 2 throws at the third row.
std::vector<const EffectRow*> sortByPosition(std::vector<const EffectRow*> rows) {
  std::sort(rows.begin(), rows.end(),
            [](const EffectRow* a, const EffectRow* b) { return a->position < b->position; });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int pos = rows[i]->position;
    if (pos < 1 || pos > kBuiltInRowCount || (i > 0 && rows[i - 1]->position == pos))
      throw std::logic_error(std::string("effect table position clash at ") + rows[i]->match);
  }
  return rows;
}

std::vector<core::EffectDef> builtInEffectDefs() {
  std::vector<core::EffectDef> defs;
  for (const EffectRow* r : builtInRows())
    defs.push_back(toEffectDef(*r));
  addEffectRules(defs);
  return defs;
}

// If building the definitions throws, `call_once` leaves the flag unset and the next call tries
// again. Threads that arrive during the first call wait for it to finish.
void installCatalogue() {
  static std::once_flag once;
  std::call_once(once, [] { core::addBuiltInEffectDefs(builtInEffectDefs()); });
}

} // namespace tarn::effects
